// Taking a role on a channel from the tool, through the library's editor interface, with the
// checks a person needs: that something is published under the name, that nobody else
// publishes it, and that the capacity matches; each refusal worded with what to do about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "dialtrove_editor.h"
#include "controls.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

struct ChannelOptions {
    std::string name;
    uint32_t capacity = 64;
};

// Checks a channel name as the library does, worded as for any verb: for a verb that names
// channels before it joins them (serve).
Outcome check_channel_argument(const std::string& in_name);

// Joins the channel as its publisher, refusing a name that another publisher holds
// (ExitBusy) and segments made with another capacity (ExitCapacity).
Outcome open_publisher(const ChannelOptions& in_options, Dialtrove* out_channel);

// Joins a published channel as its controller and reads its descriptions. Refuses a name with
// nothing published (ExitNoChannel) and a capacity that does not match (ExitCapacity); it never
// creates a channel's segments.
Outcome open_controller(const ChannelOptions& in_options, Dialtrove* out_channel,
                        std::vector<CtrlPlusInfo>* out_descriptions);

// Opens a published channel in an editor, without creating any of its objects: the refusals of
// open_controller, in its words. A capacity of 0 takes the channel's own.
Outcome open_editor(const ChannelOptions& in_options, ChannelEditor* out_editor);

// Fills the descriptions' metadata from the channel's registered description file (a channel
// works without one) and marks read-only the controls that the publisher marks so in the
// channel itself: either makes a control read-only.
void read_channel_meta(Dialtrove& io_channel, const std::string& in_name, std::vector<CtrlPlusInfo>* io_descriptions);

// What the channel's publisher reports, matched to the descriptions (none reported when it
// reports nothing).
Reports read_reports(Dialtrove& io_channel, const std::vector<CtrlPlusInfo>& in_descriptions);

}  // namespace tool
}  // namespace dialtrove
