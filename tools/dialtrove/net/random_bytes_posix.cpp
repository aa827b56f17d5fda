/*
 * Fills the caller's buffer from getrandom, looping because one call may deliver fewer bytes than
 * asked or be interrupted by a signal before it delivers any.
 */
#include <sys/random.h>

#include <cerrno>

#include "random_bytes.h"

namespace dialtrove {
namespace tool {
namespace web {

bool random_bytes(unsigned char* out_bytes, size_t in_count) {
    size_t filled = 0;
    while (filled < in_count) {
        const ssize_t got = getrandom(out_bytes + filled, in_count - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
