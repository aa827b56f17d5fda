// save, load and preset: keeping what was tuned, in files of the save format.
#include <utility>

#include "kinds.h"
#include "presets.h"
#include "save_file.h"
#include "value_json.h"
#include "verbs.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

// The save-format entries of a channel joined as controller: its descriptions with the values
// set (the defaults where nothing is set yet).
Outcome channel_entries(const ChannelOptions& in_options, std::vector<CtrlPlusInfo>* out_entries) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    const Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    // The saved file keeps the labels, groups and other metadata of the channel's own file.
    read_channel_meta(channel, in_options.name, &descriptions);
    std::vector<CtrlPlus> values;
    if (!channel.get_controls(values))
        print_note("no values set on channel '" + in_options.name + "' yet; saving the defaults");
    *out_entries = saved_entries(descriptions, values);
    return success();
}

// Sends the values a file gave, checked as set checks its assignments. Events are checked but
// not sent (check_restored_values).
Outcome load_values(const ChannelOptions& in_options, std::vector<CtrlPlus> in_values, const std::string& in_source,
                    bool in_clamp) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    std::vector<std::string> clamped;
    std::vector<CtrlPlus> changes = std::move(in_values);
    outcome = check_restored_values(descriptions, in_source, in_clamp, &changes, &clamped);
    if (!outcome.ok()) return outcome;
    // A saved file holds every control, its monitors too; they are the program's to report.
    read_channel_meta(channel, in_options.name, &descriptions);
    std::vector<std::string> left_out;
    leave_out_read_only(descriptions, &changes, &left_out);
    if (!left_out.empty()) {
        std::string names;
        for (const std::string& name : left_out) names += (names.empty() ? "" : ", ") + name;
        print_note("left out " + count_of(left_out.size(), "read-only control") + " of " + in_source +
                   ", which its program reports: " + names);
    }
    if (changes.empty()) {
        print_note(in_source + " names no control to set; nothing was sent");
        return success();
    }
    outcome = send_changes(channel, in_options, changes, clamped);
    if (outcome.ok())
        print_note("set " + count_of(changes.size(), "control") + " on channel '" + in_options.name + "' from " + in_source);
    return outcome;
}

}  // namespace

Outcome run_save(const ChannelOptions& in_options, const std::string& in_path) {
    std::vector<CtrlPlusInfo> entries;
    Outcome outcome = channel_entries(in_options, &entries);
    if (!outcome.ok()) return outcome;
    outcome = write_save_file(in_path, entries);
    if (outcome.ok() && in_path != "-")
        print_note("saved " + count_of(entries.size(), "control") + " of channel '" + in_options.name + "' to '" +
                   in_path + "'");
    return outcome;
}

Outcome run_load(const ChannelOptions& in_options, const std::string& in_path, bool in_clamp) {
    std::vector<CtrlPlus> values;
    const Outcome outcome = read_values_file(in_path, &values);
    if (!outcome.ok()) return outcome;
    return load_values(in_options, values, "file '" + in_path + "'", in_clamp);
}

Outcome run_preset(const PresetOptions& in_options) {
    const std::string& channel = in_options.channel.name;
    const std::string source = "preset '" + in_options.preset + "'";
    if (in_options.action == PresetAction::List) {
        std::vector<std::string> names;
        const Outcome outcome = list_presets(channel, &names);
        if (!outcome.ok()) return outcome;
        if (in_options.json) {
            print_line(presets_json(names));
            return success();
        }
        if (names.empty()) print_note("channel '" + channel + "' has no presets yet");
        for (const auto& name : names) print_line(name);
        return success();
    }
    if (in_options.action == PresetAction::Delete) {
        const Outcome outcome = delete_preset(channel, in_options.preset);
        if (outcome.ok()) print_note("deleted " + source + " of channel '" + channel + "'");
        return outcome;
    }
    if (in_options.action == PresetAction::Save) {
        // The names are checked before the channel is asked.
        std::string path;
        Outcome outcome = preset_path(channel, in_options.preset, &path);
        if (!outcome.ok()) return outcome;
        std::vector<CtrlPlusInfo> entries;
        outcome = channel_entries(in_options.channel, &entries);
        if (!outcome.ok()) return outcome;
        outcome = save_preset(channel, in_options.preset, entries);
        if (outcome.ok()) print_note("saved " + source + " of channel '" + channel + "'");
        return outcome;
    }
    std::vector<CtrlPlus> values;
    const Outcome outcome = read_preset(channel, in_options.preset, &values);
    if (!outcome.ok()) return outcome;
    return load_values(in_options.channel, values, source, in_options.clamp);
}

}  // namespace tool
}  // namespace dialtrove
