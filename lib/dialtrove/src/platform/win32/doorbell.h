// What the Windows doorbell promises beyond platform.h, for its own tests.
#pragma once

namespace dialtrove {
namespace sys {
namespace win32 {

// A drain reads at most this many messages, so that it returns whatever writers do. Under Wine
// a mailslot whose reader pauses holds about 280 knocks: one drain still empties such a queue.
constexpr int kMaxKnocksPerDrain = 512;
// A drain that passes over this many knocks older than the last one it reported (without one
// to report) takes the queue for one that was full, where a knock may have been cancelled, and
// reports one.
constexpr int kFullQueueHint = 64;

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
