// What the web base needs from the system, one implementation file per system: random bytes,
// for a server's per-run token (make_token).
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace tool {
namespace web {

// Fills out_bytes with bytes from the system's random source; false when it cannot be read.
bool random_bytes(unsigned char* out_bytes, size_t in_count);

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
