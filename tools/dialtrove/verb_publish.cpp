// publish: the publisher's role, as a tuned application takes it.
#include <chrono>
#include <cstdio>
#include <thread>

#include "system.h"
#include "verbs.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

void print_line(const std::string& in_line) {
    std::fputs(in_line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A note names channels, controls and files that may come from elsewhere: their control
// characters are shown escaped, so that the note stays one line.
void print_note(const std::string& in_note) {
    std::fprintf(stderr, "dialtrove: %s\n", escape_controls(in_note).c_str());
}

bool poll_changes(Dialtrove& io_channel, ValueTracker& io_tracker, const std::string& in_prefix) {
    std::vector<CtrlPlus> values;
    if (!io_channel.check_controls(values)) return false;
    for (const auto& value : io_tracker.changes(values)) print_line(in_prefix + value_line(value));
    return true;
}

// The library's reader judges the file; the tool adds what the channel itself needs: at least
// one control, and names and texts short enough that the shared block does not cut them.
Outcome read_descriptions(const std::string& in_path, std::vector<CtrlPlusInfo>* out_list) {
    std::vector<CtrlPlusInfo> list;
    std::string error;
    if (!read_control_plus_info_file(in_path.c_str(), &list, &error)) {
        const bool unreadable = error.rfind("cannot read", 0) == 0;
        return failure(ExitBadFile, error + (unreadable ? "; check the path" : "; fix the file"));
    }
    if (list.empty())
        return failure(ExitBadFile, "description file '" + in_path + "' describes no controls; add some to \"INPUTS\"");
    for (const CtrlPlusInfo& info : list) {
        if (info.name.size() > kMaxNameLength) {
            return failure(ExitTooLong, "description file '" + in_path + "': control name '" + info.name + "' has " +
                                            std::to_string(info.name.size()) + " characters, but at most " +
                                            std::to_string(kMaxNameLength) + " fit; shorten it");
        }
        if (info.text.size() > kMaxTextLength) {
            return failure(ExitTooLong, "description file '" + in_path + "': the text of control '" + info.name +
                                            "' has " + std::to_string(info.text.size()) + " characters, but at most " +
                                            std::to_string(kMaxTextLength) + " fit; shorten it");
        }
    }
    *out_list = std::move(list);
    return success();
}

Outcome run_publish(const PublishOptions& in_options) {
    std::vector<CtrlPlusInfo> descriptions;
    Outcome outcome = read_descriptions(in_options.from, &descriptions);
    if (!outcome.ok()) return outcome;
    if (descriptions.size() > in_options.channel.capacity) {
        return failure(ExitCapacity, "description file '" + in_options.from + "' has " +
                                         count_of(descriptions.size(), "control") + ", more than --capacity " +
                                         std::to_string(in_options.channel.capacity) + "; pass --capacity " +
                                         std::to_string(descriptions.size()) + " or more, on every side");
    }
    Dialtrove channel;
    outcome = open_publisher(in_options.channel, &channel);
    if (!outcome.ok()) return outcome;
    // Registered like the description file of any program, so that 'dialtrove channels' finds
    // the channel; the channel itself works without it. Written once the channel is ours (a
    // refused second publisher leaves the first one's file alone) and before it is published,
    // so that whoever sees the channel published finds the file complete.
    if (!write_control_info(in_options.channel.name.c_str(), descriptions)) {
        print_note("could not register the description file of channel '" + in_options.channel.name +
                   "'; 'dialtrove channels' will not list it");
    }
    if (!channel.create_getter(descriptions)) {
        return failure(ExitChannelFailed, "cannot publish on channel '" + in_options.channel.name +
                                              "': its segment stayed locked; try again");
    }
    print_note("published " + count_of(descriptions.size(), "control") + " on channel '" +
               in_options.channel.name + "'; waiting for changes (Ctrl-C to stop)");

    ValueTracker tracker;
    tracker.remember(default_values(descriptions));
    while (!sys::interrupt_requested()) {
        if (poll_changes(channel, tracker, "") && in_options.once) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(in_options.interval_ms));
    }
    // Leaving the scope releases the channel: its segments and doorbell are given up.
    return success();
}

}  // namespace tool
}  // namespace dialtrove
