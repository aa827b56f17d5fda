// The library's own path between the two processes: channel "<name>_a" carries the controller's
// values to the publisher, channel "<name>_b" carries the publisher's answer back. Each side
// publishes the descriptions of the channel it reads, so it holds that channel's doorbell.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "dialtrove.h"

namespace dialtrove {
namespace bench {

class LibraryLink {
public:
    static constexpr const char* kName = "library";

    LibraryLink(uint32_t in_controls) : m_controls(in_controls) {}

    bool open_controller(const std::string& in_name, uint32_t in_capacity) {
        return open(in_name, in_capacity) && m_reverse.create_getter(m_sent.data(), m_controls);
    }
    std::string peer_argument() const { return "-"; }
    bool open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string&) {
        std::swap(m_forward_name, m_reverse_name);
        return open(in_name, in_capacity) && m_reverse.create_getter(m_sent.data(), m_controls);
    }
    std::string ready_argument() const { return "-"; }
    bool connect(const std::string&) { return true; }

    // Controller: one update of all controls, record 0 carrying the sequence number.
    bool send(uint32_t in_sequence) {
        std::memcpy(m_sent[0].slots.value, &in_sequence, sizeof in_sequence);
        return m_forward.set_controls(m_sent.data(), m_controls);
    }
    // Either side: one poll; true when an update arrived, with its sequence number.
    bool poll(uint32_t* out_sequence) {
        uint32_t got = 0;
        if (!m_reverse.check_controls(m_received.data(), static_cast<uint32_t>(m_received.size()), &got) || got == 0)
            return false;
        std::memcpy(out_sequence, m_received[0].slots.value, sizeof *out_sequence);
        m_received_count = got;
        return true;
    }
    // Publisher: sends back what it received last.
    bool answer() { return m_forward.set_controls(m_received.data(), m_received_count); }

private:
    // The channel this side writes is "forward", the one it reads "reverse".
    bool open(const std::string& in_name, uint32_t in_capacity) {
        m_sent = make_records(m_controls);
        m_received.assign(in_capacity == 0 ? 1 : in_capacity, ControlRecord{});
        return m_forward.init(in_name + m_forward_name, in_capacity) == 0 &&
               m_reverse.init(in_name + m_reverse_name, in_capacity) == 0;
    }

    uint32_t m_controls;
    std::string m_forward_name = "_a";
    std::string m_reverse_name = "_b";
    Dialtrove m_forward;
    Dialtrove m_reverse;
    std::vector<ControlRecord> m_sent;
    std::vector<ControlRecord> m_received;
    uint32_t m_received_count = 0;
};

// Values that come back as a report: the controller sets on channel "<name>_a" as on the library
// path, and the publisher of that channel answers by reporting what it received
// (report_controls), which the controller reads as an editor does (get_reported). Its round trip
// is a set one way and a report the other.
class ReportLink {
public:
    static constexpr const char* kName = "reported";

    ReportLink(uint32_t in_controls) : m_controls(in_controls) {}

    bool open_controller(const std::string& in_name, uint32_t in_capacity) { return open(in_name, in_capacity); }
    std::string peer_argument() const { return "-"; }
    bool open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string&) {
        m_publisher = true;
        return open(in_name, in_capacity) && m_channel.create_getter(m_sent.data(), m_controls);
    }
    std::string ready_argument() const { return "-"; }
    bool connect(const std::string&) { return true; }

    bool send(uint32_t in_sequence) {
        std::memcpy(m_sent[0].slots.value, &in_sequence, sizeof in_sequence);
        return m_channel.set_controls(m_sent.data(), m_controls);
    }
    // Publisher: one poll of the values set. Controller: one read of the values reported.
    bool poll(uint32_t* out_sequence) {
        uint32_t got = 0;
        const uint32_t room = static_cast<uint32_t>(m_received.size());
        const bool read = m_publisher ? m_channel.check_controls(m_received.data(), room, &got)
                                      : m_channel.get_reported(m_received.data(), room, &got);
        if (!read || got == 0) return false;
        std::memcpy(out_sequence, m_received[0].slots.value, sizeof *out_sequence);
        m_received_count = got;
        return true;
    }
    // Publisher: reports what it received last.
    bool answer() { return m_channel.report_controls(m_received.data(), m_received_count); }

private:
    bool open(const std::string& in_name, uint32_t in_capacity) {
        m_sent = make_records(m_controls);
        m_received.assign(in_capacity == 0 ? 1 : in_capacity, ControlRecord{});
        return m_channel.init(in_name + "_a", in_capacity) == 0;
    }

    uint32_t m_controls;
    bool m_publisher = false;
    Dialtrove m_channel;
    std::vector<ControlRecord> m_sent;
    std::vector<ControlRecord> m_received;
    uint32_t m_received_count = 0;
};

}  // namespace bench
}  // namespace dialtrove
