// list, get, set and watch: the controller's role, as an editor takes it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "channel_list.h"
#include "kinds.h"
#include "system.h"
#include "value_json.h"
#include "value_text.h"
#include "verbs.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

// Names in a table come from the publishers: their control characters are shown escaped, so
// that every row stays one line.
void print_table(std::vector<std::vector<std::string>> in_rows) {
    for (auto& row : in_rows)
        for (auto& cell : row) cell = escape_controls(cell);
    std::vector<size_t> widths;
    for (const auto& row : in_rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : in_rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        print_line(line);
    }
}

// The metadata columns that some control fills, after the range, in the description file's
// order; a channel without metadata lists as it always did. The description comes last, since
// it is the longest.
void add_meta_columns(const std::vector<CtrlPlusInfo>& in_descriptions, std::vector<std::vector<std::string>>* io_rows) {
    auto options_text = [](const ControlMeta& in_meta) {
        std::string text;
        for (const ControlOption& option : in_meta.options)
            text += (text.empty() ? "" : ",") + option.name + "=" + std::to_string(option.value);
        return text;
    };
    auto read_only = [](const ControlMeta& in_meta) { return std::string(in_meta.read_only ? "yes" : ""); };
    auto step = [](const ControlMeta& in_meta) {
        return in_meta.step != 0.0f ? format_float(in_meta.step) : std::string();
    };
    struct Column {
        const char* title;
        std::function<std::string(const ControlMeta&)> cell;
    };
    const Column columns[] = {
        {"LABEL", [](const ControlMeta& m) { return m.label; }},
        {"GROUP", [](const ControlMeta& m) { return m.group; }},
        {"UNIT", [](const ControlMeta& m) { return m.unit; }},
        {"STEP", step},
        {"OPTIONS", options_text},
        {"READONLY", read_only},
        {"DESCRIPTION", [](const ControlMeta& m) { return m.description; }},
    };
    for (const Column& column : columns) {
        std::vector<std::string> cells;
        bool any = false;
        for (const CtrlPlusInfo& info : in_descriptions) {
            cells.push_back(column.cell(info.meta));
            any = any || !cells.back().empty();
        }
        if (!any) continue;
        (*io_rows)[0].push_back(column.title);
        for (size_t i = 0; i < cells.size(); ++i) (*io_rows)[i + 1].push_back(cells[i].empty() ? "-" : cells[i]);
    }
}

// One value per published control: the one set for the running publisher, or its default; then
// what a peer wrote for names that are not published.
std::vector<CtrlPlus> with_defaults(const std::vector<CtrlPlus>& in_set, const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::vector<CtrlPlus> shown;
    for (const CtrlPlus& fallback : default_values(in_descriptions)) {
        const auto set = std::find_if(in_set.begin(), in_set.end(), [&](const CtrlPlus& in_value) {
            return in_value.name == fallback.name && in_value.type == fallback.type;
        });
        shown.push_back(set != in_set.end() ? *set : fallback);
    }
    for (const CtrlPlus& value : in_set) {
        if (std::none_of(shown.begin(), shown.end(), [&](const CtrlPlus& in_value) { return in_value.name == value.name; }))
            shown.push_back(value);
    }
    return shown;
}

// The values in the setter segment, or the defaults (with a note) when none were set yet.
// Values set for an earlier run of the publisher are not the running program's: each published
// control shows the value set for this run or its default, and a note names what was left.
std::vector<CtrlPlus> values_or_defaults(Dialtrove& io_channel, const ChannelOptions& in_options,
                                         const std::vector<CtrlPlusInfo>& in_descriptions) {
    std::vector<CtrlPlus> values;
    if (!io_channel.get_controls(values)) {
        print_note("no values set on channel '" + in_options.name + "' yet; these are the defaults");
        return default_values(in_descriptions);
    }
    std::vector<CtrlPlus> left;
    if (!io_channel.get_left(left)) left.clear();
    // What an earlier run left, where it differs from what this run shows.
    std::string left_names;
    for (const CtrlPlus& fallback : default_values(in_descriptions)) {
        auto same = [&](const CtrlPlus& in_value) { return in_value.name == fallback.name && in_value.type == fallback.type; };
        const auto was = std::find_if(left.begin(), left.end(), same);
        if (std::none_of(values.begin(), values.end(), same) && was != left.end() &&
            value_line(*was) != value_line(fallback))
            left_names += (left_names.empty() ? "" : ", ") + value_line(*was);
    }
    const std::vector<CtrlPlus> shown = with_defaults(values, in_descriptions);
    if (!left_names.empty()) {
        print_note("the last run on channel '" + in_options.name + "' left " + left_names +
                   "; its program does not use them ('dialtrove publish --resume' takes them)");
    }
    return shown;
}

}  // namespace

Outcome run_list(const ChannelOptions& in_options, bool in_json) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    // The channel works without a description file; then its controls have no metadata.
    read_channel_meta(channel, in_options.name, &descriptions);
    if (in_json) {
        print_line(descriptions_json(descriptions));
        return success();
    }
    std::vector<std::vector<std::string>> rows{{"NAME", "KIND", "DEFAULT", "MIN", "MAX"}};
    for (const auto& info : descriptions) {
        rows.push_back({info.name, kind_label(info.type), format_value(info.type, info.value, info.text),
                        format_min(info), format_max(info)});
    }
    add_meta_columns(descriptions, &rows);
    print_table(rows);
    return success();
}

Outcome run_get(const ChannelOptions& in_options, bool in_json) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    read_channel_meta(channel, in_options.name, &descriptions);
    const std::vector<CtrlPlus> values = values_or_defaults(channel, in_options, descriptions);
    const Reports reports = read_reports(channel, descriptions);
    // A channel with monitors says when its program reports nothing for them yet; one without
    // reports or monitors prints what it always printed.
    const bool monitors = std::any_of(descriptions.begin(), descriptions.end(),
                                      [](const CtrlPlusInfo& in_info) { return in_info.meta.read_only; });
    if (monitors && !reports.any())
        print_note("the program on channel '" + in_options.name + "' reports no values yet");
    if (in_json) {
        print_line(values_json(values, descriptions, reports));
        return success();
    }
    for (const auto& value : values) print_line(value_line(value));
    for (const auto& value : reports.list()) print_line(reported_line(value));
    return success();
}

namespace {

// Writes the values as a whole block, in the published order, when they name every published
// control: what a torn block held then no longer matters.
Outcome write_whole_block(Dialtrove& io_channel, const ChannelOptions& in_options,
                          const std::vector<CtrlPlus>& in_changes) {
    std::vector<CtrlPlusInfo> published;
    std::vector<CtrlPlus> whole;
    if (io_channel.find_getter(published)) {
        for (const auto& info : published) {
            const auto given = std::find_if(in_changes.begin(), in_changes.end(),
                                            [&](const CtrlPlus& in_change) { return in_change.name == info.name; });
            if (given == in_changes.end()) break;
            whole.push_back(*given);
        }
    }
    if (published.empty() || whole.size() != published.size())
        return failure(ExitDamaged, "the values of channel '" + in_options.name +
                                        "' were left half written by a program that ended while writing them, so "
                                        "nothing was changed; give every control a value to write them whole again, "
                                        "e.g. 'dialtrove load " + in_options.name + " FILE' with a saved file");
    if (!io_channel.set_controls(whole))
        return failure(ExitChannelFailed, "cannot deliver the values to channel '" + in_options.name +
                                              "': its publisher is not listening or its segment stayed locked");
    print_note("the values of channel '" + in_options.name + "' had been left half written; all of them were written again");
    return success();
}

}  // namespace

Outcome send_changes(Dialtrove& io_channel, const ChannelOptions& in_options, const std::vector<CtrlPlus>& in_changes,
                     const std::vector<std::string>& in_clamped) {
    std::string refused;
    switch (io_channel.update_controls(in_changes, &refused)) {
        case Dialtrove::UpdateResult::Updated:
            break;
        case Dialtrove::UpdateResult::NotPublished:
            return failure(ExitNoChannel, "channel '" + in_options.name +
                                              "' has nothing published any more; start its publisher again");
        case Dialtrove::UpdateResult::UnknownControl:
        case Dialtrove::UpdateResult::WrongKind:
            return failure(ExitUnknownControl, "control '" + refused + "' is no longer published as it was on channel '" +
                                                   in_options.name + "' (its publisher changed); run the command again");
        case Dialtrove::UpdateResult::NoReader:
            return failure(ExitStored, "stored; no program is running on channel '" + in_options.name +
                                           "' to take it; the next program that publishes it starts from its "
                                           "defaults and takes this only with 'dialtrove publish --resume'");
        case Dialtrove::UpdateResult::LockFailed:
        case Dialtrove::UpdateResult::NotOpen:
            return failure(ExitChannelFailed, "cannot deliver the values to channel '" + in_options.name +
                                                  "': its segment stayed locked; try again");
        case Dialtrove::UpdateResult::ReadOnly:
            return failure(ExitReadOnly, "control '" + refused + "' of channel '" + in_options.name +
                                             "' is read-only: its program reports its value and takes none; "
                                             "set another control");
        case Dialtrove::UpdateResult::MarksLocked:
            return failure(ExitChannelFailed, "cannot write to channel '" + in_options.name +
                                                  "': its read-only marks stayed locked, so whether '" + refused +
                                                  "' may be set is unknown; nothing was changed; try again");
        case Dialtrove::UpdateResult::MarksDamaged:
            return failure(ExitDamaged, "cannot write to channel '" + in_options.name +
                                            "': its read-only marks are damaged (left half written or garbled), so "
                                            "whether '" + refused + "' may be set is unknown; nothing was changed");
        case Dialtrove::UpdateResult::Damaged: {
            // What the block held is unknown; only a value for every control can replace it whole.
            const Outcome whole = write_whole_block(io_channel, in_options, in_changes);
            if (!whole.ok()) return whole;
            break;
        }
    }
    for (const auto& value : in_changes) {
        if (std::find(in_clamped.begin(), in_clamped.end(), value.name) != in_clamped.end())
            print_note(value.name + " clamped to " + format_value(value.type, value.value, value.text));
    }
    return success();
}

Outcome set_values(Dialtrove& io_channel, const ChannelOptions& in_options,
                   const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<std::string>& in_assignments,
                   bool in_clamp) {
    std::vector<CtrlPlus> changes;
    std::vector<std::string> clamped;
    Outcome outcome = parse_assignments(in_descriptions, in_assignments, in_clamp, &changes, &clamped);
    if (!outcome.ok()) return outcome;
    outcome = refuse_read_only(in_descriptions, in_options.name, changes);
    if (!outcome.ok()) return outcome;
    // Only the named controls change, under the setter segment's lock: another editor's change
    // to other controls stays, and events not named are sent as false.
    return send_changes(io_channel, in_options, changes, clamped);
}

Outcome run_set(const SetOptions& in_options) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options.channel, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    read_channel_meta(channel, in_options.channel.name, &descriptions);
    return set_values(channel, in_options.channel, descriptions, in_options.assignments, in_options.clamp);
}

Outcome run_watch(const WatchOptions& in_options) {
    const ChannelOptions& channel_options = in_options.channel;
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    Outcome outcome = open_controller(channel_options, &channel, &descriptions);
    if (outcome.code == ExitNoChannel && in_options.wait) {
        print_note("waiting for a publisher on channel '" + channel_options.name + "' (Ctrl-C to stop)");
        while (outcome.code == ExitNoChannel && !sys::interrupt_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(in_options.interval_ms));
            if (publisher_present(channel_options.name)) outcome = open_controller(channel_options, &channel, &descriptions);
        }
        if (sys::interrupt_requested()) return success();
    }
    if (!outcome.ok()) return outcome;
    // Asked before the first line, so that a publisher that leaves once a reader has seen
    // that line is reported as leaving, not as never there.
    bool present = publisher_present(channel_options.name);
    print_note("watching channel '" + channel_options.name + "' (Ctrl-C to stop)");
    if (!present) print_note("channel '" + channel_options.name + "' has no publisher now; waiting for one");
    {
        // Nothing would print until a value is set: say so, so that silence reads as waiting.
        std::vector<CtrlPlus> set;
        if (!channel.get_controls(set)) {
            print_note("no values set on channel '" + channel_options.name +
                       "' yet; each value prints as it is set (the defaults: 'dialtrove get " +
                       shell_quote(channel_options.name) + "')");
        }
    }
    ValueTracker tracker;
    ValueTracker reported_tracker;
    // Each event's fire count: every fire is one line, not a lasting true.
    std::map<std::string, uint32_t> fire_counts;
    bool counted = false;
    bool reread_pending = false;
    while (!sys::interrupt_requested()) {
        // The doorbell tells whether a publisher runs; asking rings nothing.
        const bool now_present = publisher_present(channel_options.name);
        if (present && !now_present) {
            print_note("the publisher of channel '" + channel_options.name + "' left; waiting for it to come back");
        } else if (!present && now_present) {
            print_note("a publisher is back on channel '" + channel_options.name + "'");
            reread_pending = true;
        } else if (reread_pending && now_present) {
            // A publisher that comes back may publish other controls. It takes the doorbell just
            // before it writes its descriptions, so they are read one poll later.
            std::vector<CtrlPlusInfo> reread;
            if (channel.find_getter(reread)) descriptions = reread;
            reread_pending = false;
        }
        present = now_present;
        std::vector<CtrlPlus> values;
        std::vector<uint32_t> counts;
        if (channel.get_controls(values, &counts)) {
            std::vector<std::string> fired;
            for (size_t i = 0; i < values.size() && i < counts.size(); ++i) {
                if (values[i].type != CtrlType::Event) continue;
                auto seen = fire_counts.find(values[i].name);
                const uint32_t before = seen == fire_counts.end() ? 0 : seen->second;
                uint32_t fires = counts[i] - before;
                // A count that went back (a peer that writes it as zero) tells one fire, if one waits.
                if (counts[i] < before || fires > (1u << 20)) fires = values[i].value[0] != 0.0f ? 1 : 0;
                if (counted) fired.insert(fired.end(), fires, values[i].name);
                fire_counts[values[i].name] = counts[i];
            }
            // A publisher that started again starts from its defaults: they show as changes.
            values = with_defaults(values, descriptions);
            values.erase(std::remove_if(values.begin(), values.end(),
                                        [](const CtrlPlus& in_value) { return in_value.type == CtrlType::Event; }),
                         values.end());
            for (const auto& event : fired)
                print_line(in_options.json ? fired_json(event) : fired_line(event));
            for (const auto& value : tracker.changes(values))
                print_line(in_options.json ? value_json(value) : value_line(value));
        }
        // Counted from the first look on, whether the values were set then or not.
        counted = true;
        // What the program reports follows the values set, each change once.
        for (const auto& value : reported_tracker.changes(read_reports(channel, descriptions).list()))
            print_line(in_options.json ? reported_json(value) : reported_line(value));
        std::this_thread::sleep_for(std::chrono::milliseconds(in_options.interval_ms));
    }
    return success();
}

Outcome run_channels(bool in_json, bool in_all) {
    const std::vector<ChannelEntry> channels = find_channels(in_all);
    if (in_json) {
        print_line(channels_json(channels));
        return success();
    }
    if (channels.empty()) {
        print_note(in_all ? "no channels found" : "no channel has a publisher now (--all shows those that had one)");
        return success();
    }
    std::vector<std::vector<std::string>> rows{{"NAME", "CAPACITY", "CONTROLS", "VALUES", "PUBLISHER"}};
    for (const auto& entry : channels) {
        std::string capacity = "-";
        if (entry.capacity_max != 0) {
            capacity = std::to_string(entry.capacity_min);
            if (entry.capacity_max != entry.capacity_min) capacity += "-" + std::to_string(entry.capacity_max);
        }
        rows.push_back({entry.name, capacity, std::to_string(entry.published), entry.values_set ? "set" : "defaults",
                        entry.live ? "running" : "gone"});
    }
    print_table(rows);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
