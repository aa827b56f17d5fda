// Finding the channels of this user, through the library's editor interface: every channel
// whose description file is registered, with whether its publisher is there, its capacity, the
// controls it publishes and whether a controller has set values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove_editor.h"

namespace dialtrove {
namespace tool {

using ChannelEntry = ChannelSummary;

// The channels of this user in name order: those with a live publisher, and with
// in_include_gone also those whose publisher is gone.
inline std::vector<ChannelEntry> find_channels(bool in_include_gone) { return list_channels(in_include_gone); }

using dialtrove::live_channel_names;
using dialtrove::publisher_present;

// The largest capacity that the channel's getter segment maps alike (the exact one on Linux;
// see ChannelSummary), or 0 when the segment is gone.
uint32_t largest_capacity(const std::string& in_name);

}  // namespace tool
}  // namespace dialtrove
