/*
 * Joins channels through the library and turns each ChannelStatus into an Outcome with an exit
 * code and a message that says what to do next. The openers and the name check all pass their
 * status through refusal, which maps ChannelError::None to success, so callers only test ok(). The
 * two readers at the end work on a channel that is already joined and treat missing data as
 * nothing to add.
 */
#include "channel_access.h"

#include "dialtrove_editor.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

// Serves both the library's own NoChannel and a channel that opened but has no descriptions. The
// name is shell-quoted because the message offers a command to copy.
Outcome no_channel(const std::string& in_name) {
    return failure(ExitNoChannel, "no channel '" + in_name +
                                      "': nothing is published under that name; start its publisher first "
                                      "(for instance: dialtrove publish " + shell_quote(in_name) +
                                      " --from FILE.json) and use the same name");
}

// What a person can do about a channel the library refused, after its one-line reason.
std::string remedy(const ChannelStatus& in_status) {
    // Each text starts with "; " because it is appended to the library's reason; a code without
    // advice adds nothing.
    switch (in_status.code) {
        case ChannelError::NamespaceLocked:
            return "; continue or end that process (for instance one stopped with Ctrl-Z)";
        case ChannelError::ForeignObject:
            return "; remove that object or choose another channel name";
        case ChannelError::NoRoom:
            return "; free some room or pass a smaller --capacity";
        case ChannelError::Damaged:
            return "; restart its programs";
        case ChannelError::BadName:
            return "; choose another channel name";
        case ChannelError::LockFailed:
            return "; try again";
        default:
            return "";
    }
}

// The tool's wording and exit code for a refusal of the library.
Outcome refusal(const ChannelStatus& in_status, const ChannelOptions& in_options) {
    const std::string& name = in_options.name;
    switch (in_status.code) {
        case ChannelError::None:
            return success();
        case ChannelError::BadName:
            if (name.empty()) return failure(ExitUsage, "the channel name is empty; give the name the publisher uses");
            // A name that moves the cursor or splits a line would reach every message, file name
            // and HTTP header that shows it: a mistake of the command line, like an empty one.
            if (has_control_characters(name)) {
                // The name is escaped because the message would otherwise print the very
                // characters it refuses.
                return failure(ExitUsage, "the channel name '" + escape_controls(name) +
                                              "' holds a control character; choose a name of printable characters");
            }
            return failure(ExitChannelFailed, "cannot open channel '" + name + "': " + in_status.message +
                                                  remedy(in_status));
        case ChannelError::NameTooLong:
            return failure(ExitTooLong, in_status.message + "; choose a shorter name");
        // The search text must match the library's wording. If that changes, the hint about the
        // other spelling is lost and the user is told to start a publisher instead.
        case ChannelError::NoChannel:
            // The library knows when another spelling of the name is published.
            if (in_status.message.find(" in that spelling: ") != std::string::npos)
                return failure(ExitNoChannel, in_status.message);
            return no_channel(name);
        case ChannelError::Busy:
            return failure(ExitBusy, "channel '" + name + "' already has a publisher" +
                                         (channel_names_share_doorbell_across_case()
                                              ? " (or one whose name differs only in case, which Windows does not "
                                                "tell apart)"
                                              : "") +
                                         "; stop it first or choose another channel name");
        case ChannelError::CapacityMismatch: {
            // Both stay 0 if the lookup fills in nothing, which leads to the general advice.
            // Bounds of 64 and 64 give "pass --capacity 64"; 32 and 64 name no single capacity, so
            // the general advice is used there too.
            uint32_t lowest = 0;
            uint32_t highest = 0;
            channel_capacity(name, &lowest, &highest);
            const std::string fix = lowest == highest && highest > 0 ? "pass --capacity " + std::to_string(highest)
                                                                     : "pass the capacity its publisher uses";
            return failure(ExitCapacity,
                           in_status.message + "; " + fix + " (every program on a channel uses one capacity)");
        }
        case ChannelError::Damaged:
            // The 8 is the length of "channel " with its space. Damage reported in that form exits
            // with ExitCapacity; any other damage leaves the switch and exits with
            // ExitChannelFailed, with the same remedy.
            if (in_status.message.compare(0, 8, "channel ") == 0)
                return failure(ExitCapacity, in_status.message + remedy(in_status));
            break;
        default:
            break;
    }
    return failure(ExitChannelFailed, in_status.message + remedy(in_status));
}

}  // namespace

Outcome check_channel_argument(const std::string& in_name) {
    // The capacity of 0 is a filler: refusal reads only the name from these options.
    return refusal(check_channel_name(in_name), ChannelOptions{in_name, 0});
}

Outcome open_publisher(const ChannelOptions& in_options, Dialtrove* out_channel) {
    return refusal(dialtrove::open_publisher(in_options.name, in_options.capacity, out_channel), in_options);
}

Outcome open_controller(const ChannelOptions& in_options, Dialtrove* out_channel,
                        std::vector<CtrlPlusInfo>* out_descriptions) {
    const Outcome outcome =
        refusal(dialtrove::open_controller(in_options.name, in_options.capacity, out_channel), in_options);
    if (!outcome.ok()) return outcome;
    // Opening can succeed while no descriptions are found. To the user that is the same as nothing
    // published, so it gets the same message and exit code.
    if (!out_channel->find_getter(*out_descriptions)) return no_channel(in_options.name);
    return success();
}

Outcome open_editor(const ChannelOptions& in_options, ChannelEditor* out_editor) {
    return refusal(out_editor->open(in_options.name, in_options.capacity), in_options);
}

// The i-th mark belongs to the i-th description, so the list must still be in the order
// find_getter gave. Marks only ever set read_only, which keeps a true that came from the file.
// With three descriptions and two marks, the third keeps what the file said; if the marks cannot
// be read, all of them do.
void read_channel_meta(Dialtrove& io_channel, const std::string& in_name, std::vector<CtrlPlusInfo>* io_descriptions) {
    read_control_meta(in_name.c_str(), io_descriptions);
    std::vector<bool> marks;
    if (!io_channel.get_read_only(marks)) return;
    for (size_t i = 0; i < io_descriptions->size() && i < marks.size(); ++i)
        if (marks[i]) (*io_descriptions)[i].meta.read_only = true;
}

Reports read_reports(Dialtrove& io_channel, const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::vector<CtrlPlus> records;
    // Cleared on failure so that no partly filled list is matched; the descriptions are then
    // matched against no records.
    if (!io_channel.get_reported(records)) records.clear();
    return match_reports(in_descriptions, records);
}

}  // namespace tool
}  // namespace dialtrove
