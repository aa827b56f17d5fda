// publish: the publisher's role, as a tuned application takes it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "system.h"
#include "verbs.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

std::string fired_line(const std::string& in_event) { return escape_controls(in_event) + " fired"; }

bool poll_changes(Dialtrove& io_channel, ValueTracker& io_tracker, const std::string& in_prefix) {
    std::vector<CtrlPlus> values;
    std::vector<std::string> fired;
    if (!io_channel.check_controls(values, &fired)) return false;
    // An event is a trigger, not a value: each fire is one line, and its true or false none.
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const CtrlPlus& in_value) { return in_value.type == CtrlType::Event; }),
                 values.end());
    for (const auto& event : fired) print_line(in_prefix + fired_line(event));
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
                                            std::to_string(info.name.size()) + " bytes, but at most " +
                                            std::to_string(kMaxNameLength) + " fit; shorten it");
        }
        if (info.text.size() > kMaxTextLength) {
            return failure(ExitTooLong, "description file '" + in_path + "': the text of control '" + info.name +
                                            "' has " + std::to_string(info.text.size()) + " bytes, but at most " +
                                            std::to_string(kMaxTextLength) + " fit; shorten it");
        }
    }
    *out_list = std::move(list);
    return success();
}

namespace {

// The lines of standard input, read on a thread of their own so that the publisher goes on
// polling while it waits for them. The thread may still wait for a line when the tool ends; it
// holds its own share of the state.
struct InputLines {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool ended = false;
    uint64_t read = 0;  // lines taken so far, to name a line in a note
};

std::shared_ptr<InputLines> read_input_lines() {
    auto state = std::make_shared<InputLines>();
    std::thread([state] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->lines.push_back(std::move(line));
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
    }).detach();
    return state;
}

// Reports the lines that arrived since the last look, as one report: each line NAME=VALUE as
// 'set' takes it. A line that is wrong gets one note and is left out; a blank line is skipped.
// True once standard input has ended and every line is reported.
bool report_input(Dialtrove& io_channel, const PublishOptions& in_options, const std::vector<CtrlPlusInfo>& in_descriptions,
                  InputLines& io_input) {
    std::deque<std::string> lines;
    bool ended = false;
    {
        std::lock_guard<std::mutex> lock(io_input.mutex);
        lines.swap(io_input.lines);
        ended = io_input.ended;
    }
    std::vector<CtrlPlus> report;
    for (const std::string& line : lines) {
        const uint64_t number = ++io_input.read;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        std::vector<CtrlPlus> changes;
        const Outcome outcome = parse_reported(in_descriptions, {line}, &changes);
        if (!outcome.ok()) {
            print_note("standard input, line " + std::to_string(number) + ": " + outcome.message + "; line skipped");
            continue;
        }
        // A later line for the same control replaces an earlier one of this report.
        for (CtrlPlus& change : changes) {
            auto same = std::find_if(report.begin(), report.end(),
                                     [&](const CtrlPlus& in_entry) { return in_entry.name == change.name; });
            if (same != report.end()) *same = std::move(change);
            else report.push_back(std::move(change));
        }
    }
    if (!report.empty() && !io_channel.report_controls(report)) {
        print_note("cannot report values on channel '" + in_options.channel.name +
                   "': its reported segment could not be made or stayed locked");
    }
    return ended;
}

}  // namespace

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
    ValueTracker tracker;
    tracker.remember(default_values(descriptions));
    // The values an earlier run left, taken on purpose; without --resume the run starts from
    // the defaults and they stay aside.
    std::vector<CtrlPlus> resumed;
    if (in_options.resume && !channel.resume_controls(resumed)) {
        return failure(ExitChannelFailed, "cannot resume the values on channel '" + in_options.channel.name +
                                              "': its segment stayed locked; try again");
    }
    print_note("published " + count_of(descriptions.size(), "control") + " on channel '" +
               in_options.channel.name + "'; waiting for changes (Ctrl-C to stop)");
    if (in_options.resume) {
        resumed.erase(std::remove_if(resumed.begin(), resumed.end(),
                                     [](const CtrlPlus& in_value) { return in_value.type == CtrlType::Event; }),
                      resumed.end());
        // Those that differ from the defaults, which the run would have started from anyway.
        const std::vector<CtrlPlus> changed = tracker.changes(resumed);
        print_note("resumed " + count_of(changed.size(), "value") + " that the last run left");
        for (const auto& value : changed) print_line(value_line(value));
    }

    std::shared_ptr<InputLines> input;
    if (in_options.report) input = read_input_lines();
    while (!sys::interrupt_requested()) {
        if (input && report_input(channel, in_options, descriptions, *input)) {
            print_note("standard input ended; channel '" + in_options.channel.name +
                       "' stays published with the values reported (Ctrl-C to stop)");
            input.reset();
        }
        if (poll_changes(channel, tracker, "") && in_options.once) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(in_options.interval_ms));
    }
    // Leaving the scope releases the channel: its segments and doorbell are given up.
    return success();
}

}  // namespace tool
}  // namespace dialtrove
