// Named presets of a channel: save files kept in this user's data folder, one folder per
// channel (Vantrell/Dialtrove/presets/CHANNEL/NAME.json below it), only the user may enter.
// Channel and preset names are checked as the library checks the names of description files,
// so that a name never reaches another folder or a device.
#pragma once

#include <string>
#include <vector>

#include "dialtrove.h"
#include "outcome.h"

namespace dialtrove {
namespace tool {

// The folder of a channel's presets (it may not exist yet). ExitUsage for a channel name that
// cannot name a folder, ExitBadFile when the user's data folder is unknown.
Outcome preset_folder(const std::string& in_channel, std::string* out_folder);

// The file of one preset. ExitUsage for a preset name that cannot name a file.
Outcome preset_path(const std::string& in_channel, const std::string& in_preset, std::string* out_path);

// Writes the entries (see saved_entries) as preset in_preset of the channel, whole or not at
// all; the folders are made as needed, private to the user.
Outcome save_preset(const std::string& in_channel, const std::string& in_preset,
                    const std::vector<CtrlPlusInfo>& in_entries);

// The values that preset in_preset gives. ExitBadFile, naming the presets there are, when the
// channel has no preset of that name.
Outcome read_preset(const std::string& in_channel, const std::string& in_preset, std::vector<CtrlPlus>* out_values);

// The names of the channel's presets in name order (none when it has none).
Outcome list_presets(const std::string& in_channel, std::vector<std::string>* out_names);

// Removes one preset. ExitBadFile when the channel has no preset of that name.
Outcome delete_preset(const std::string& in_channel, const std::string& in_preset);

}  // namespace tool
}  // namespace dialtrove
