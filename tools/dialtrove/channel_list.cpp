#include "channel_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "channel_access.h"
#include "dialtrove.h"
#include "dialtrove/block_bytes.h"
#include "dialtrove/control_info_file.h"
#include "platform/platform.h"
#include "system.h"

namespace dialtrove {
namespace tool {

namespace {

constexpr const char* kDescriptionExtension = ".json";

// The folder the library's writer keeps description files in: the folder of any name's file.
bool description_folder(std::filesystem::path* out_folder) {
    std::string path;
    if (!control_info_path("x", &path)) return false;
    *out_folder = std::filesystem::u8path(path).parent_path();
    return true;
}

// The channel names that have a description file, in name order. A file is named after the
// channel name as the library folds it (on Linux with A to Z lowered), while the channel's
// named objects keep the name as it is, and on Linux names that differ only in case are two
// channels that share one file. So a file stands for every channel whose objects exist under a
// name folded to the file's, and for the file's own name when there is none (a channel whose
// objects are gone).
std::vector<std::string> described_names() {
    std::vector<std::string> names;
    std::filesystem::path folder;
    if (!description_folder(&folder)) return names;
    const std::vector<std::string> object_names = sys::channel_object_names();
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const std::filesystem::path file = it->path().filename();
        if (file.extension() != kDescriptionExtension) continue;
        const std::string stem = file.stem().u8string();
        if (!is_channel_file_name(stem.c_str())) continue;
        const std::string folded = dialtrove::sys::file_name_of_key_name(stem);
        bool found = false;
        for (const auto& name : object_names) {
            if (dialtrove::sys::file_name_of_key_name(name) != folded || !is_channel_file_name(name.c_str())) continue;
            names.push_back(name);
            found = true;
        }
        if (!found) names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

bool publisher_present(const std::string& in_name) {
    Knocker doorbell;
    if (doorbell.init((in_name + "_knocker").c_str()) != 0) return false;
    return doorbell.has_reader();
}

ChannelEntry probe_channel(const std::string& in_name) {
    ChannelEntry entry;
    entry.name = in_name;
    entry.live = publisher_present(in_name);
    SharedMemory getter;
    if (getter.open((in_name + "_getter").c_str()) != 0) return entry;
    segment_capacity_range(getter.mapped_size(), &entry.capacity_min, &entry.capacity_max);
    uint32_t count = 0;
    if (getter.mapped_size() >= kBlockHeaderSize && published_count(getter, &count)) entry.published = count;
    SharedMemory setter;
    if (setter.open((in_name + "_setter").c_str()) != 0) return entry;
    if (const uint8_t* bytes = setter.lock()) {
        entry.values_set = setter.mapped_size() >= kBlockHeaderSize && read_u32(bytes, kDataMarkOffset) == BlockMark;
        setter.unlock();
    }
    return entry;
}

std::vector<std::string> live_channel_names() {
    std::vector<std::string> names;
    for (const auto& name : described_names())
        if (publisher_present(name)) names.push_back(name);
    return names;
}

std::vector<ChannelEntry> find_channels(bool in_include_gone) {
    std::vector<ChannelEntry> channels;
    // Without the gone ones, only channels with a publisher have their segments opened.
    for (const auto& name : in_include_gone ? described_names() : live_channel_names()) {
        ChannelEntry entry = probe_channel(name);
        if (entry.live || in_include_gone) channels.push_back(entry);
    }
    return channels;
}

}  // namespace tool
}  // namespace dialtrove
