/*
 * Supplies the benchmarks' clock, names, test data and scratch folder, and a line protocol between
 * a parent and its peer process. PeerProcess owns the handle that start_peer returns, collects raw
 * output in m_pending and cuts it into lines; tell_parent and read_parent_line are the peer's ends
 * of the same two pipes. wait gives the handle to finish_peer, which frees it, so afterwards
 * send_line fails and read_line can only return lines already collected.
 */
#include "bench_support.h"
#include "peer_system.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dialtrove {
namespace bench {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string unique_name(const std::string& in_prefix) {
    // One counter serves all prefixes, and it is atomic so that threads never draw the same
    // number. In process 812 the first calls with "a" and "b" give "a_812_0" and "b_812_1".
    static std::atomic<unsigned> counter{0};
    return in_prefix + "_" + std::to_string(current_process_id()) + "_" + std::to_string(counter++);
}

namespace {

void put_float(uint8_t* out_slot, float in_value) { std::memcpy(out_slot, &in_value, sizeof in_value); }

std::string control_name(uint32_t in_index) { return "c" + std::to_string(in_index); }

}  // namespace

std::vector<ControlRecord> make_records(uint32_t in_count) {
    std::vector<ControlRecord> records(in_count);
    for (uint32_t i = 0; i < in_count; ++i) {
        ControlRecord& record = records[i];
        // Zero bytes are also the float 0, so the lower bound needs no line of its own.
        std::memset(&record, 0, sizeof record);
        std::snprintf(record.name, sizeof record.name, "%s", control_name(i).c_str());
        record.type = CtrlType::Float;
        put_float(record.slots.value, static_cast<float>(i));
        put_float(record.slots.max, 1000000.0f);
    }
    return records;
}

std::vector<CtrlInfo> make_infos(uint32_t in_count) {
    std::vector<CtrlInfo> infos(in_count);
    for (uint32_t i = 0; i < in_count; ++i) {
        infos[i].name = control_name(i);
        infos[i].type = CtrlType::Float;
        infos[i].value = static_cast<float>(i);
        infos[i].max = 1000000.0f;
    }
    return infos;
}

std::vector<Ctrl> make_ctrls(uint32_t in_count) {
    std::vector<Ctrl> ctrls(in_count);
    for (uint32_t i = 0; i < in_count; ++i) {
        ctrls[i].name = control_name(i);
        ctrls[i].type = CtrlType::Float;
        ctrls[i].value = static_cast<float>(i);
    }
    return ctrls;
}

ScratchFolder::ScratchFolder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    m_path = (base / unique_name("dialtrove_bench")).string();
    std::filesystem::create_directories(m_path, error);
    // This changes the whole process, so the folder must exist before anything looks these
    // variables up. Peers started later inherit them.
    set_environment("XDG_DATA_HOME", m_path + "/data");
    set_environment("XDG_CONFIG_HOME", m_path + "/config");
}

ScratchFolder::~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

PeerProcess::PeerProcess(const std::vector<std::string>& in_args) : m_impl(start_peer(in_args)) {}

// With no time allowed, a peer that has not ended yet is killed. After an earlier wait the handle
// is null and nothing happens.
PeerProcess::~PeerProcess() { wait(0); }

int PeerProcess::wait(int in_timeout_ms) {
    if (m_impl == nullptr) return -1;
    const int code = finish_peer(m_impl, in_timeout_ms);
    m_impl = nullptr;
    return code;
}

std::string PeerProcess::read_line(int in_timeout_ms) {
    // The deadline covers the whole line, not each read: with 1000 ms allowed and half a line
    // after 400, at most 600 remain for the rest.
    const int64_t deadline = now_ns() + int64_t{in_timeout_ms} * 1000000;
    for (;;) {
        const size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            // One read can bring several lines; those after the first stay for later calls.
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const int64_t left_ms = (deadline - now_ns()) / 1000000;
        if (m_impl == nullptr || left_ms <= 0 || !read_output(m_impl, &m_pending, static_cast<int>(left_ms)))
            return std::string();
    }
}

bool PeerProcess::send_line(const std::string& in_line) {
    return m_impl != nullptr && write_input(m_impl, in_line + "\n");
}

void tell_parent(const std::string& in_line) {
    std::fputs((in_line + "\n").c_str(), stdout);
    // Output to a pipe is held back until the buffer fills, so without the flush the parent would
    // wait for a line still in this process.
    std::fflush(stdout);
}

bool read_parent_line(std::string* out_line) {
    out_line->clear();
    char buffer[256];
    // fgets takes at most 255 characters at a time, so a longer line is joined from pieces until
    // its newline shows up.
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        *out_line += buffer;
        if (!out_line->empty() && out_line->back() == '\n') {
            out_line->pop_back();
            if (!out_line->empty() && out_line->back() == '\r') out_line->pop_back();
            return true;
        }
    }
    return false;
}

}  // namespace bench
}  // namespace dialtrove
