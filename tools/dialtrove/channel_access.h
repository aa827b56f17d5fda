// Taking a role on a channel from the tool, with the checks a person needs: that something is
// published under the name, that nobody else publishes it, and that the capacity matches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

struct ChannelOptions {
    std::string name;
    uint32_t capacity = 64;
};

// The capacities whose segments map to in_mapped_size bytes: one on Linux, where the mapping is
// exact, a range on Windows, which maps whole pages. Both 0 for a segment too small for a block.
void segment_capacity_range(uint64_t in_mapped_size, uint32_t* out_lowest, uint32_t* out_highest);

// The number of controls published in the getter segment, read under its lock; false when
// nothing is published (or the lock was not had). The segment holds at least a block header.
bool published_count(SharedMemory& in_getter, uint32_t* out_count);

// Keeps the library's log lines off standard output; the last one explains a system failure.
void capture_library_log();
std::string last_library_log();

// Joins the channel as its publisher, refusing a name that another publisher holds
// (ExitBusy) and segments made with another capacity (ExitCapacity).
Outcome open_publisher(const ChannelOptions& in_options, Dialtrove* out_channel);

// Joins a published channel as its controller and reads its descriptions. Refuses a name with
// nothing published (ExitNoChannel) and a capacity that does not match (ExitCapacity); it never
// creates a channel's segments.
Outcome open_controller(const ChannelOptions& in_options, Dialtrove* out_channel,
                        std::vector<CtrlPlusInfo>* out_descriptions);

}  // namespace tool
}  // namespace dialtrove
