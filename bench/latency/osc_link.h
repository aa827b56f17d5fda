// OSC over UDP loopback: one message "/dialtrove" of N floats (N = the controls the channel
// carries), encoded and decoded by liblo. The sockets are our own, bound to 127.0.0.1, because
// liblo's servers bind every interface; liblo does all the OSC work (lo_message_serialise,
// lo_message_deserialise). Float 0 carries the sequence number. Linux only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace bench {

class OscLink {
public:
    static constexpr const char* kName = "OSC";

    explicit OscLink(uint32_t in_floats);
    ~OscLink();
    OscLink(const OscLink&) = delete;
    OscLink& operator=(const OscLink&) = delete;

    bool open_controller(const std::string& in_name, uint32_t in_capacity);
    std::string peer_argument() const;  // the controller's port
    bool open_publisher(const std::string& in_name, uint32_t in_capacity, const std::string& in_argument);
    std::string ready_argument() const;  // the publisher's port
    bool connect(const std::string& in_ready_argument);

    bool send(uint32_t in_sequence);
    bool poll(uint32_t* out_sequence);
    bool answer();

private:
    bool open_socket();
    bool send_floats(const std::vector<float>& in_values);

    uint32_t m_floats;
    int m_fd = -1;
    int m_port = 0;
    int m_peer_port = 0;
    std::vector<float> m_sent;
    std::vector<float> m_received;
    std::vector<unsigned char> m_packet;
};

}  // namespace bench
}  // namespace dialtrove
