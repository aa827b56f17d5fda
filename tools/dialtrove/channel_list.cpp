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

// What the channel's segments tell: the capacity they were made with, the number of controls
// published and whether a controller has set values. Left as they are when a segment is gone.
void read_segments(ChannelEntry* io_entry) {
    SharedMemory getter;
    if (getter.open((io_entry->name + "_getter").c_str()) != 0) return;
    segment_capacity_range(getter.mapped_size(), &io_entry->capacity_min, &io_entry->capacity_max);
    uint32_t count = 0;
    if (getter.mapped_size() >= kBlockHeaderSize && published_count(getter, &count)) io_entry->published = count;
    SharedMemory setter;
    if (setter.open((io_entry->name + "_setter").c_str()) != 0) return;
    if (const uint8_t* bytes = setter.lock()) {
        io_entry->values_set = setter.mapped_size() >= kBlockHeaderSize && read_u32(bytes, kDataMarkOffset) == BlockMark;
        setter.unlock();
    }
}

}  // namespace

bool publisher_present(const std::string& in_name) {
    Knocker doorbell;
    if (doorbell.init((in_name + "_knocker").c_str()) != 0) return false;
    return doorbell.has_reader();
}

uint32_t largest_capacity(const std::string& in_name) {
    SharedMemory getter;
    if (getter.open((in_name + "_getter").c_str()) != 0) return 0;
    uint32_t lowest = 0;
    uint32_t highest = 0;
    segment_capacity_range(getter.mapped_size(), &lowest, &highest);
    return highest;
}

std::vector<std::string> live_channel_names() {
    std::vector<std::string> names;
    for (const auto& name : described_names())
        if (publisher_present(name)) names.push_back(name);
    return names;
}

std::vector<ChannelEntry> find_channels(bool in_include_gone) {
    std::vector<ChannelEntry> channels;
    for (const auto& name : described_names()) {
        ChannelEntry entry;
        entry.name = name;
        entry.live = publisher_present(name);
        // Without the gone ones, only channels with a publisher have their segments opened.
        if (!entry.live && !in_include_gone) continue;
        read_segments(&entry);
        channels.push_back(entry);
    }
    return channels;
}

}  // namespace tool
}  // namespace dialtrove
