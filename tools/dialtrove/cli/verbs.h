// The verbs of the tool, each a function that main calls with its parsed options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "channel_access.h"
#include "controls.h"
#include "outcome.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

struct PublishOptions {
    ChannelOptions channel;
    std::string from;
    uint32_t interval_ms = 16;
    bool once = false;
    bool report = false;  // also report the NAME=VALUE lines of standard input
    bool resume = false;  // take the values the last run left
};

struct SetOptions {
    ChannelOptions channel;
    std::vector<std::string> assignments;
    bool clamp = false;
};

struct WatchOptions {
    ChannelOptions channel;
    bool json = false;
    bool wait = false;
    uint32_t interval_ms = 16;
};

enum class PresetAction { Save, Load, List, Delete };

struct PresetOptions {
    PresetAction action = PresetAction::List;
    ChannelOptions channel;
    std::string preset;
    bool clamp = false;
    bool json = false;  // list: {"presets": [names]}, as serve's API answers
};

// Reads a description file for publishing: ExitBadFile when the library's reader refuses it or
// it describes no control, ExitTooLong for a name or text the shared block would cut.
Outcome read_descriptions(const std::string& in_path, std::vector<CtrlPlusInfo>* out_list);

Outcome run_publish(const PublishOptions& in_options);
Outcome run_list(const ChannelOptions& in_options, bool in_json);
Outcome run_get(const ChannelOptions& in_options, bool in_json);
Outcome run_set(const SetOptions& in_options);
Outcome run_watch(const WatchOptions& in_options);
// Every channel with a live publisher (with in_all also those whose publisher is gone).
Outcome run_channels(bool in_json, bool in_all);
// Writes the channel's controls with their values as defaults to a file ("-": standard output).
Outcome run_save(const ChannelOptions& in_options, const std::string& in_path);
// Sets the controls a save file (or 'get --json' output) names; the others keep their values.
Outcome run_load(const ChannelOptions& in_options, const std::string& in_path, bool in_clamp);
Outcome run_preset(const PresetOptions& in_options);
// in_pause_ms: the controller's pause before each step, for a person to follow.
Outcome run_demo(uint32_t in_capacity, uint32_t in_interval_ms, uint32_t in_pause_ms);
// The demo's second process: the controller's side of the demo on the given channel.
Outcome run_demo_controller(const ChannelOptions& in_options, uint32_t in_pause_ms);

// The publisher's poll: when values have arrived, prints each control that changed (with
// in_prefix before it) and returns true.
bool poll_changes(Dialtrove& io_channel, ValueTracker& io_tracker, const std::string& in_prefix);
// "jump fired": the line that shows one fire of an event.
std::string fired_line(const std::string& in_event);

// Sends changes to a channel joined as controller: only the controls named change (under the
// setter segment's lock), every event not named is sent as false. Notes the clamped ones.
Outcome send_changes(Dialtrove& io_channel, const ChannelOptions& in_options, const std::vector<CtrlPlus>& in_changes,
                     const std::vector<std::string>& in_clamped);

// Sets in_assignments on a channel joined as controller; the controls not named keep their values.
Outcome set_values(Dialtrove& io_channel, const ChannelOptions& in_options,
                   const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<std::string>& in_assignments,
                   bool in_clamp);

}  // namespace tool
}  // namespace dialtrove
