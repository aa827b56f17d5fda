// list, get, set and watch: the controller's role, as an editor takes it.
#include <algorithm>
#include <chrono>
#include <thread>

#include "kinds.h"
#include "system.h"
#include "value_json.h"
#include "value_text.h"
#include "verbs.h"

namespace dialtrove {
namespace tool {

namespace {

// Two passes, since a column's width is known only after every row has been measured. The widths
// grow to the longest row, so rows may differ in length.
void print_table(const std::vector<std::vector<std::string>>& in_rows) {
    std::vector<size_t> widths;
    for (const auto& row : in_rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : in_rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Pads to the column width plus a gap of two: "NAME" in a column 10 wide gets 10 - 4 +
            // 2 = 8 spaces. The last cell gets none, so lines carry no padding at the end.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        print_line(line);
    }
}

// The values in the setter segment, or the defaults (with a note) when none were set yet.
std::vector<CtrlPlus> values_or_defaults(Dialtrove& io_channel, const ChannelOptions& in_options,
                                         const std::vector<CtrlPlusInfo>& in_descriptions, bool in_quiet) {
    // The note goes to stderr through print_note, so output piped from get holds values only.
    // set_values asks for quiet, as there the defaults are just a starting point.
    std::vector<CtrlPlus> values;
    if (io_channel.get_controls(values)) return values;
    if (!in_quiet) print_note("no values set on channel '" + in_options.name + "' yet; these are the defaults");
    return default_values(in_descriptions);
}

}  // namespace

Outcome run_list(const ChannelOptions& in_options, bool in_json) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    if (in_json) {
        print_line(descriptions_json(descriptions));
        return success();
    }
    // The header is an ordinary first row, so its labels count towards the column widths too.
    std::vector<std::vector<std::string>> rows{{"NAME", "KIND", "DEFAULT", "MIN", "MAX"}};
    for (const auto& info : descriptions) {
        rows.push_back({info.name, kind_label(info.type), format_value(info.type, info.value, info.text),
                        format_min(info), format_max(info)});
    }
    print_table(rows);
    return success();
}

Outcome run_get(const ChannelOptions& in_options, bool in_json) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    const std::vector<CtrlPlus> values = values_or_defaults(channel, in_options, descriptions, false);
    if (in_json) {
        print_line(values_json(values));
        return success();
    }
    for (const auto& value : values) print_line(value_line(value));
    return success();
}

// Works on a channel the caller has already opened. The assignments are laid over the full list of
// current values, and that whole list is sent, so controls not named in them go out with the value
// they had. A bad assignment returns before anything is sent.
Outcome set_values(Dialtrove& io_channel, const ChannelOptions& in_options,
                   const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<std::string>& in_assignments,
                   bool in_clamp) {
    std::vector<CtrlPlus> values =
        current_values(in_descriptions, values_or_defaults(io_channel, in_options, in_descriptions, true));
    std::vector<std::string> clamped;
    const Outcome outcome = apply_assignments(in_descriptions, in_assignments, in_clamp, &values, &clamped);
    if (!outcome.ok()) return outcome;
    if (!io_channel.set_controls(values)) {
        // set_controls only says that it failed, so the library's last log text tells the two
        // causes apart. This depends on the wording "Knocker::knock": if the library changes it, a
        // missing publisher would be reported as a locked segment.
        const bool no_reader = last_library_log().find("Knocker::knock") != std::string::npos;
        return failure(ExitChannelFailed,
                       "cannot deliver the values to channel '" + in_options.name + "': " +
                           (no_reader ? "its publisher is not listening (the values are stored for it); check that it still runs"
                                      : "its segment stayed locked; try again"));
    }
    // Reached only after delivery, so a clamp is not announced for values that failed to go out.
    // Walking the values rather than the clamped names gives the notes in control order, with the
    // value actually sent.
    for (const auto& value : values) {
        if (std::find(clamped.begin(), clamped.end(), value.name) != clamped.end())
            print_note(value.name + " clamped to " + format_value(value.type, value.value, value.text));
    }
    return success();
}

Outcome run_set(const SetOptions& in_options) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options.channel, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    return set_values(channel, in_options.channel, descriptions, in_options.assignments, in_options.clamp);
}

// Reads with get_controls, where the publisher's poll_changes uses check_controls. The tracker
// starts empty here, while run_publish first has it remember the defaults.
Outcome run_watch(const ChannelOptions& in_options, bool in_json, uint32_t in_interval_ms) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    print_note("watching channel '" + in_options.name + "' (Ctrl-C to stop)");
    ValueTracker tracker;
    while (!sys::interrupt_requested()) {
        std::vector<CtrlPlus> values;
        // A failed read, such as when no values are set yet, is not an error: the loop tries again
        // after the interval.
        if (channel.get_controls(values)) {
            for (const auto& value : tracker.changes(values)) print_line(in_json ? value_json(value) : value_line(value));
        }
        // The stop flag is looked at once per round, so with an interval of 500 Ctrl-C can take
        // about half a second to end the watch.
        std::this_thread::sleep_for(std::chrono::milliseconds(in_interval_ms));
    }
    return success();
}

}  // namespace tool
}  // namespace dialtrove
