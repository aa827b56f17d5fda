/*
 * Keeps presets as one JSON file each, in a folder per channel under the user's data folder.
 * Channel and preset names become parts of a path, so preset_folder and preset_folder_and_path
 * check them before joining them, and saving, reading, listing and deleting all get their paths
 * from these two. The content is left to write_save_file and read_values_file; nothing here checks
 * the values against a channel's controls. A preset that is not there is answered with the names
 * of those that are.
 */
#include "presets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dialutils.h"
#include "save_file.h"
#include "system.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

constexpr const char* kPresetExtension = ".json";

Outcome check_name(const std::string& in_name, const char* in_what) {
    // The library's check reads a C string, where a NUL byte would hide what follows it
    // ("a\0/../x" reads as "a"); control characters, NUL among them, name no file here.
    if (!has_control_characters(in_name) && is_valid_description_name(in_name.c_str())) return success();
    return failure(ExitUsage, std::string(in_what) + " '" + in_name +
                                  "' cannot name a file; give a name without separators or \\ / : * ? \" < > | (letters, digits, "
                                  "spaces and -_. do), and not a device name such as CON or NUL");
}

// The outcome of list_presets can be passed over: it fills names only on success, so a failure
// reads like a channel without presets. This text only adds to a message that already reports a
// failure.
std::string presets_listed(const std::string& in_channel) {
    std::vector<std::string> names;
    list_presets(in_channel, &names);
    if (names.empty()) return "channel '" + in_channel + "' has no presets yet";
    std::string listed;
    for (const auto& name : names) listed += (listed.empty() ? "" : ", ") + name;
    return "its presets: " + listed;
}

Outcome no_preset(const std::string& in_channel, const std::string& in_preset) {
    return failure(ExitBadFile, "no preset '" + in_preset + "' for channel '" + in_channel + "'; " +
                                    presets_listed(in_channel) + " (dialtrove preset list " + shell_quote(in_channel) +
                                    ")");
}

}  // namespace

Outcome preset_folder(const std::string& in_channel, std::string* out_folder) {
    // The check comes before the path is built, since a separator in the channel name would lead
    // out of the presets folder.
    Outcome outcome = check_name(in_channel, "channel name");
    if (!outcome.ok()) return outcome;
    std::string base;
    if (!dialtrove::user_data_folder(&base))
        return failure(ExitBadFile, "cannot find this user's data folder for presets; check that HOME is set");
    const char separator = dialtrove::path_separator();
    *out_folder = base + separator + "Vantrell" + separator + "Dialtrove" + separator + "presets" + separator + in_channel;
    return success();
}

namespace {

// The folder of the channel's presets and the path of one preset in it.
Outcome preset_folder_and_path(const std::string& in_channel, const std::string& in_preset, std::string* out_folder,
                               std::string* out_path) {
    // The channel name is checked inside preset_folder and the preset name after it, so with two
    // bad names the channel's is the one reported. *out_folder is already set when the preset name
    // is refused.
    Outcome outcome = preset_folder(in_channel, out_folder);
    if (!outcome.ok()) return outcome;
    outcome = check_name(in_preset, "preset name");
    if (!outcome.ok()) return outcome;
    *out_path = *out_folder + dialtrove::path_separator() + in_preset + kPresetExtension;
    return success();
}

}  // namespace

Outcome preset_path(const std::string& in_channel, const std::string& in_preset, std::string* out_path) {
    std::string folder;
    return preset_folder_and_path(in_channel, in_preset, &folder, out_path);
}

Outcome save_preset(const std::string& in_channel, const std::string& in_preset,
                    const std::vector<CtrlPlusInfo>& in_entries) {
    std::string folder;
    std::string path;
    Outcome outcome = preset_folder_and_path(in_channel, in_preset, &folder, &path);
    if (!outcome.ok()) return outcome;
    // Saving is the one operation here that makes the folder; the others take a missing folder as
    // a channel without presets.
    if (!dialtrove::make_private_folders(folder))
        return failure(ExitBadFile, "cannot make the presets folder '" + folder + "'; check that it may be written");
    return write_save_file(path, in_entries);
}

Outcome read_preset(const std::string& in_channel, const std::string& in_preset, std::vector<CtrlPlus>* out_values) {
    std::string path;
    Outcome outcome = preset_path(in_channel, in_preset, &path);
    if (!outcome.ok()) return outcome;
    std::error_code error;
    // With an error code the test does not throw: a missing file, a missing folder or a directory
    // of that name all come out false and end in no_preset.
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error)) return no_preset(in_channel, in_preset);
    return read_values_file(path, out_values);
}

Outcome list_presets(const std::string& in_channel, std::vector<std::string>* out_names) {
    std::string folder;
    Outcome outcome = preset_folder(in_channel, &folder);
    if (!outcome.ok()) return outcome;
    std::vector<std::string> names;
    std::error_code error;
    // A folder that does not exist sets error at once, so the loop is skipped and the list is
    // empty, yet the call succeeds. Passing error to the iterator and to increment keeps them from
    // throwing for file system errors.
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), error), end; !error && it != end;
         it.increment(error)) {
        // The extension is compared exactly: "warm.json" is listed, "warm.JSON" and "warm.txt" are
        // not.
        if (!it->is_regular_file(error) || it->path().extension() != kPresetExtension) continue;
        // The stem loses only the last extension, so "warm.v2.json" is listed as "warm.v2", the
        // name that preset_path turns back into the same file.
        const std::string name = it->path().stem().u8string();
        if (is_valid_description_name(name.c_str())) names.push_back(name);
    }
    // A directory is read in no particular order; sorting makes the list steady. The order goes by
    // bytes, so "Zoom" comes before "air".
    std::sort(names.begin(), names.end());
    *out_names = names;
    return success();
}

Outcome delete_preset(const std::string& in_channel, const std::string& in_preset) {
    std::string path;
    Outcome outcome = preset_path(in_channel, in_preset, &path);
    if (!outcome.ok()) return outcome;
    std::error_code error;
    // The test must come before the removal, because std::filesystem::remove would also delete an
    // empty directory of that name.
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), error)) return no_preset(in_channel, in_preset);
    if (!std::filesystem::remove(std::filesystem::u8path(path), error))
        return failure(ExitBadFile, "cannot remove preset '" + in_preset + "': " + error.message());
    return success();
}

}  // namespace tool
}  // namespace dialtrove
