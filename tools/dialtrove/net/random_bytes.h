// What serve needs from the system beside system.h, one implementation file per system: random
// bytes for the per-run token.
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace tool {
namespace sys {

// Fills out_bytes with bytes from the system's random source; false when it cannot be read.
bool random_bytes(unsigned char* out_bytes, size_t in_count);

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
