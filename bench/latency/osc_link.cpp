/*
 * Sends a vector of floats as one OSC message over a non-blocking loopback UDP socket and polls
 * for the reply. Each side binds a port and passes its number to the other as text: the publisher
 * takes the controller's from its argument, the controller takes the publisher's through connect,
 * which must come before its first send. poll leaves the decoded floats in m_received and answer
 * sends them back, so a publisher polls successfully before it answers. Sending and receiving
 * share m_packet, so one object serves one thread at a time.
 */
#include "osc_link.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace dialtrove {
namespace bench {

namespace {

const char kPath[] = "/dialtrove";
// Above the largest UDP payload, so recv never cuts a datagram short.
constexpr size_t kMaxPacket = 65536;

sockaddr_in loopback(int in_port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(in_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// in_floats must be at least 1, because send writes element 0 and poll reads it.
OscLink::OscLink(uint32_t in_floats) : m_floats(in_floats), m_sent(in_floats), m_received(in_floats) {
    for (uint32_t i = 0; i < in_floats; ++i) m_sent[i] = static_cast<float>(i);
    m_packet.resize(kMaxPacket);
}

OscLink::~OscLink() {
    if (m_fd >= 0) close(m_fd);
}

bool OscLink::open_socket() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) return false;
    // Port 0 makes the system pick a free port; getsockname then reads back which one.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    return true;
}

bool OscLink::open_controller(const std::string&, uint32_t) { return open_socket(); }

std::string OscLink::peer_argument() const { return std::to_string(m_port); }

bool OscLink::open_publisher(const std::string&, uint32_t, const std::string& in_argument) {
    m_peer_port = std::atoi(in_argument.c_str());
    return open_socket();
}

std::string OscLink::ready_argument() const { return std::to_string(m_port); }

bool OscLink::connect(const std::string& in_ready_argument) {
    m_peer_port = std::atoi(in_ready_argument.c_str());
    // atoi yields 0 for text that is no number, so such a reply counts as failure.
    return m_peer_port > 0;
}

bool OscLink::send_floats(const std::vector<float>& in_values) {
    lo_message message = lo_message_new();
    for (float value : in_values) lo_message_add_float(message, value);
    // lo_message_serialise replaces size with the encoded length. For 8 floats that is 12 bytes of
    // path, 12 of type tags and 32 of values, 56 in all.
    size_t size = m_packet.size();
    const bool encoded = lo_message_serialise(message, kPath, m_packet.data(), &size) != nullptr;
    lo_message_free(message);
    if (!encoded) return false;
    const sockaddr_in target = loopback(m_peer_port);
    return sendto(m_fd, m_packet.data(), size, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
           static_cast<ssize_t>(size);
}

bool OscLink::send(uint32_t in_sequence) {
    // A float holds each whole number exactly up to 16777216, the range in which the sequence
    // number survives the trip.
    m_sent[0] = static_cast<float>(in_sequence);
    return send_floats(m_sent);
}

bool OscLink::answer() { return send_floats(m_received); }

bool OscLink::poll(uint32_t* out_sequence) {
    const ssize_t got = recv(m_fd, m_packet.data(), m_packet.size(), MSG_DONTWAIT);
    if (got <= 0) return false;
    int result = 0;
    lo_message message = lo_message_deserialise(m_packet.data(), static_cast<size_t>(got), &result);
    if (message == nullptr) return false;
    const char* types = lo_message_get_types(message);
    lo_arg** args = lo_message_get_argv(message);
    const int count = lo_message_get_argc(message);
    // A message with another count or type is used up and reported as if nothing had arrived.
    bool ok = count == static_cast<int>(m_floats);
    for (int i = 0; ok && i < count; ++i) {
        ok = types[i] == LO_FLOAT;
        if (ok) m_received[static_cast<size_t>(i)] = args[i]->f;
    }
    lo_message_free(message);
    if (!ok) return false;
    *out_sequence = static_cast<uint32_t>(m_received[0]);
    return true;
}

}  // namespace bench
}  // namespace dialtrove
