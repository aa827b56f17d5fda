#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "serve_system.h"

namespace dialtrove {
namespace tool {
namespace sys {

bool publisher_present(const std::string& in_channel) {
    // The doorbell is an abstract-namespace datagram socket "vantrell-<uid>-<name>_knocker"
    // (docs/linux-objects.md). Connecting a datagram socket to it sends nothing and succeeds
    // only while a socket is bound there.
    const std::string address = "vantrell-" + std::to_string(getuid()) + "-" + in_channel + "_knocker";
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof target.sun_path) return false;
    std::memcpy(target.sun_path + 1, address.data(), address.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const bool held = connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0;
    ::close(fd);
    return held;
}

bool random_bytes(unsigned char* out_bytes, size_t in_count) {
    size_t filled = 0;
    while (filled < in_count) {
        const ssize_t got = getrandom(out_bytes + filled, in_count - filled, 0);
        // A signal interrupted the call before any bytes came, so it is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
