// Finding the channels of this user: every channel whose description file the library's writer
// registered, probed for a publisher that still holds its doorbell, for its capacity, the
// controls it publishes and whether a controller has set values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace tool {

struct ChannelEntry {
    std::string name;
    // The capacity the channel's segments were made with. Windows maps whole pages, so there the
    // segment tells only a range (capacity_min < capacity_max); Linux tells it exactly. Both 0
    // when the segments are gone.
    uint32_t capacity_min = 0;
    uint32_t capacity_max = 0;
    uint32_t published = 0;   // controls in the getter segment (0 when nothing is published)
    bool values_set = false;  // a controller has written the setter segment
    bool live = false;        // a publisher holds the channel's doorbell now
};

// The channels of this user in name order: those with a live publisher, and with
// in_include_gone also those whose publisher is gone.
std::vector<ChannelEntry> find_channels(bool in_include_gone);

// The names of the channels of this user whose publisher holds the doorbell now, in name
// order; cheaper than find_channels, which also opens each channel's segments.
std::vector<std::string> live_channel_names();

// The largest capacity that the channel's getter segment maps alike (the exact one on Linux;
// see ChannelEntry), or 0 when the segment is gone.
uint32_t largest_capacity(const std::string& in_name);

// True when a publisher holds the channel's doorbell now. Rings nothing.
bool publisher_present(const std::string& in_name);

}  // namespace tool
}  // namespace dialtrove
