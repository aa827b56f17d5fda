#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

bool raw_send_doorbell_message(const std::string& in_name, size_t in_size) {
    // The documented address: abstract namespace, "vantrell-<uid>-<name>".
    const std::string address = "vantrell-" + std::to_string(getuid()) + "-" + in_name;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path + 1, address.data(), address.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    std::vector<char> message(in_size, 'x');
    const ssize_t sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&target), length);
    close(fd);
    return sent == static_cast<ssize_t>(in_size);
}

}  // namespace test
}  // namespace dialtrove
