// What serve needs from the system beside system.h, one implementation file per system: whether
// a channel's publisher is there, and random bytes for the per-run token.
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace tool {
namespace sys {

// True when some program holds the doorbell of channel in_channel, that is, its publisher runs.
// It only looks: the doorbell is neither rung nor taken, so a publisher that starts meanwhile
// is not disturbed.
bool publisher_present(const std::string& in_channel);

// Fills out_bytes with bytes from the system's random source; false when it cannot be read.
bool random_bytes(unsigned char* out_bytes, size_t in_count);

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
