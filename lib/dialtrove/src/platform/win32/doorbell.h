// What the Windows doorbell promises beyond platform.h, for its own tests.
#pragma once

namespace dialtrove {
namespace sys {
namespace win32 {

// A drain reads at most this many messages, so that it returns whatever writers do. Under Wine
// a mailslot whose reader pauses holds about 280 knocks: one drain still empties such a queue.
constexpr int kMaxKnocksPerDrain = 512;

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
