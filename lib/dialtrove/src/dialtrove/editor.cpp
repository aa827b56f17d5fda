// The editor's side of a channel: finding channels, joining one without making its objects,
// snapshots, changes and waiting; and the publisher's join with the same reasons. The reasons
// of the system come with the refused call itself: each join fills a reason that it owns.
#include "dialtrove_editor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "block_bytes.h"
#include "channel_names.h"
#include "control_info_file.h"
#include "platform/platform.h"

namespace dialtrove {

namespace {

// The longest that wait() sleeps between two looks at the channel: a change through the library
// wakes it at once, and what a peer writes without waking is seen at the next look.
constexpr uint32_t kWaitPollMs = 10;
// How often read() tries for descriptions that stay the same around the read of the values.
constexpr int kSnapshotTries = 8;
// The dot belongs to the constant because std::filesystem's extension() returns it too. The
// comparison in described_names is exact, so a file that ends in ".JSON" is passed over.
constexpr const char* kDescriptionExtension = ".json";

// The product is formed in 64 bits, so even the largest 32-bit capacity cannot wrap round to a
// small size. The size of capacity 0 is the header alone, which the code below uses as the least
// size a usable segment can have.
uint64_t block_size(uint32_t in_capacity) { return uint64_t{kRecordSize} * in_capacity + kBlockHeaderSize; }

ChannelStatus status_of(ChannelError in_code, const std::string& in_message) {
    return ChannelStatus{in_code, in_message};
}

ChannelStatus no_channel(const std::string& in_name) {
    return status_of(ChannelError::NoChannel, "no channel '" + in_name + "': nothing is published under that name");
}

// The reason the platform layer gave for the call that just failed, as a status about the channel.
ChannelStatus refused(const std::string& in_name, const sys::RefusalReason& reason,
                      ChannelError in_otherwise = ChannelError::System) {
    const std::string prefix = "cannot open channel '" + in_name + "': ";
    switch (reason.kind) {
        case sys::Refusal::None:
            if (in_otherwise == ChannelError::NoChannel) return no_channel(in_name);
            return status_of(in_otherwise, prefix + "the system refused its named objects");
        case sys::Refusal::Missing:
            return status_of(ChannelError::NoChannel,
                             "no channel '" + in_name + "': nothing is published under that name");
        case sys::Refusal::NamespaceLocked:
            return status_of(ChannelError::NamespaceLocked, prefix + reason.detail);
        case sys::Refusal::Foreign:
            return status_of(ChannelError::ForeignObject, prefix + reason.detail);
        case sys::Refusal::Damaged:
            return status_of(ChannelError::Damaged, prefix + reason.detail);
        case sys::Refusal::NoRoom:
            return status_of(ChannelError::NoRoom, prefix + reason.detail);
        case sys::Refusal::BadName:
            return status_of(ChannelError::BadName, prefix + reason.detail);
        case sys::Refusal::Held:
            return status_of(ChannelError::Busy,
                             "channel '" + in_name + "' already has a publisher" +
                                 (channel_names_share_doorbell_across_case()
                                      ? " (or a channel whose name differs from it only in case, which this system "
                                        "does not tell apart)"
                                      : ""));
        case sys::Refusal::Other:
            break;
    }
    return status_of(ChannelError::System, prefix + reason.detail);
}


// What stands in the way of the case rule of channel_names_share_doorbell_across_case, said
// beside a refusal.
const char* const kCaseNote =
    "a channel whose name differs from it only in case is published, and this system does not tell channel names "
    "apart by case; use the spelling its publisher uses";

// The capacities whose segments map to in_mapped_size bytes: one on Linux, a range on Windows.
void capacity_range(uint64_t in_mapped_size, uint32_t* out_lowest, uint32_t* out_highest) {
    // A mapping smaller than the header would make the subtraction below wrap to a huge number.
    // The result 0 and 0 tells callers that no capacity can be derived.
    if (in_mapped_size < block_size(0)) {
        *out_lowest = *out_highest = 0;
        return;
    }
    // The highest capacity is the number of whole records behind the header. With an assumed
    // header of 64 bytes, records of 100 and sizes rounded up to 4096, a mapping of 8192 gives
    // (8192 - 64) / 100 = 81.
    const uint64_t highest = (in_mapped_size - kBlockHeaderSize) / kRecordSize;
    // Steps down while one record less would still map to the same size. In the example above,
    // capacity 41 needs 4164 bytes and maps to 8192, but 40 needs 4064 and maps to 4096, so the
    // range is 41 to 81. Where sizes are not rounded, the first test fails and both ends stay
    // equal.
    uint64_t lowest = highest;
    while (lowest > 0 && sys::mapped_size_for(block_size(static_cast<uint32_t>(lowest - 1))) == in_mapped_size) --lowest;
    *out_lowest = static_cast<uint32_t>(lowest);
    *out_highest = static_cast<uint32_t>(highest);
}

// The segments keep the size they were made with; two capacities conflict exactly when their
// segments map to different sizes.
ChannelStatus check_capacity(const std::string& in_name, const SharedMemory& in_segment, uint32_t in_capacity) {
    // Compares mapped sizes rather than capacities, because the segment tells no more than its
    // size. Where sizes are rounded, a capacity that differs from the publisher's can pass here,
    // which is why open_controller also checks the number of controls.
    const uint64_t mapped = in_segment.mapped_size();
    if (mapped == sys::mapped_size_for(block_size(in_capacity))) return ChannelStatus{};
    // Without room for the header there is no capacity to name, so this case is told apart before
    // the message about a mismatch is built.
    if (mapped < block_size(0))
        return status_of(ChannelError::Damaged, "channel '" + in_name + "' has a damaged segment");
    uint32_t lowest = 0;
    uint32_t highest = 0;
    // The message names the capacities that would have been accepted: a single number when just
    // one fits the mapped size, otherwise the range, so the caller can pick a value that works.
    capacity_range(mapped, &lowest, &highest);
    const std::string made = lowest == highest ? "capacity " + std::to_string(highest)
                                               : "a capacity from " + std::to_string(lowest) + " to " +
                                                     std::to_string(highest);
    return status_of(ChannelError::CapacityMismatch,
                     "channel '" + in_name + "' was made with " + made + ", not " + std::to_string(in_capacity));
}

// The number of controls published in the getter segment, read under its lock.
enum class Published { Yes, No, LockFailed };
// Tells three outcomes apart, since a segment can exist without a published list in it and a
// failed lock says nothing about either. *out_count is written before the mark is judged, so it
// has a meaning for the caller only with Published::Yes.
Published published_count(SharedMemory& in_getter, uint32_t* out_count) {
    // The size is checked before the lock and the reads, so the mark and the count are not fetched
    // from a mapping too short for the header.
    if (in_getter.mapped_size() < kBlockHeaderSize) return Published::No;
    const uint8_t* bytes = in_getter.lock();
    if (bytes == nullptr) return Published::LockFailed;
    // The mark and the count are both copied while the lock is held, so they belong to the same
    // state of the block. The comparison after unlock() works on the copies.
    const uint32_t mark = read_u32(bytes, kGetterMarkOffset);
    *out_count = read_u32(bytes, kCountOffset);
    in_getter.unlock();
    return mark == BlockMark ? Published::Yes : Published::No;
}

// Two slots hold the same bytes. Not ==: a number that is none (NaN) equals nothing, not even
// itself, so a description or value holding one would look changed at every read.
bool same_slot(const ValueSlot& in_a, const ValueSlot& in_b) { return std::memcmp(in_a.data(), in_b.data(), kSlotSize) == 0; }

bool same_entry(const CtrlPlus& in_a, const CtrlPlus& in_b) {
    return in_a.name == in_b.name && in_a.type == in_b.type && in_a.text == in_b.text && same_slot(in_a.value, in_b.value);
}

bool same_entry(const CtrlPlusInfo& in_a, const CtrlPlusInfo& in_b) {
    return in_a.name == in_b.name && in_a.type == in_b.type && in_a.text == in_b.text && same_slot(in_a.value, in_b.value) &&
           same_slot(in_a.min, in_b.min) && same_slot(in_a.max, in_b.max);
}

// Compares position by position, so the same entries in another order count as a change. Snapshots
// depend on this, because their values, reported values and marks are matched to the descriptions
// by index.
template <class Entry>
bool same_list(const std::vector<Entry>& in_a, const std::vector<Entry>& in_b) {
    // Equal sizes are needed before the loop, which indexes in_b by the length of in_a.
    if (in_a.size() != in_b.size()) return false;
    for (size_t i = 0; i < in_a.size(); ++i)
        if (!same_entry(in_a[i], in_b[i])) return false;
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
    std::string any_path;
    if (!control_info_path("x", &any_path)) return names;
    // The folder and its file names in the system layer's own encoding, the one the channels'
    // named objects are made with (on Windows the ANSI code page): a stem is the name of the
    // channel's objects, whatever letters it holds.
    const size_t separator = any_path.find_last_of(sys::path_separator());
    if (separator == std::string::npos) return names;
    const std::string folder = any_path.substr(0, separator);
    std::vector<std::string> object_channels;
    for (const std::string& object : sys::named_object_names()) {
        std::string channel;
        if (channel_names::channel_of(object, &channel)) object_channels.push_back(channel);
    }
    const std::string extension = kDescriptionExtension;
    for (const std::string& file : sys::regular_file_names(folder.c_str())) {
        if (file.size() <= extension.size() ||
            !sys::same_file_name(file.substr(file.size() - extension.size()), extension))
            continue;
        const std::string stem = file.substr(0, file.size() - extension.size());
        if (!is_channel_file_name(stem.c_str())) continue;
        const std::string folded = sys::file_name_of_key_name(stem);
        bool found = false;
        for (const auto& name : object_channels) {
            if (sys::file_name_of_key_name(name) != folded || !is_channel_file_name(name.c_str())) continue;
            names.push_back(name);
            found = true;
        }
        if (!found) names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// What the channel's segments tell; left as they are when a segment is gone.
void read_segments(ChannelSummary* io_entry) {
    SharedMemory getter;
    if (getter.open(channel_names::getter(io_entry->name).c_str()) != 0) return;
    // The range comes from the size alone, so it is filled in even when the segment holds no
    // published list.
    capacity_range(getter.mapped_size(), &io_entry->capacity_min, &io_entry->capacity_max);
    uint32_t count = 0;
    // The count is taken over just for a marked block; in the other two outcomes the entry keeps
    // the value it came with.
    if (published_count(getter, &count) == Published::Yes) io_entry->published = count;
    SharedMemory setter;
    if (setter.open(channel_names::setter(io_entry->name).c_str()) != 0) return;
    // A setter that cannot be locked leaves values_set as it was. Inside, the size test stands
    // before the read and short-circuits, so the mark is not read from a mapping shorter than the
    // header.
    if (const uint8_t* bytes = setter.lock()) {
        io_entry->values_set = setter.mapped_size() >= kBlockHeaderSize && read_u32(bytes, kDataMarkOffset) == BlockMark;
        setter.unlock();
    }
}

// The values of a snapshot: the value set for each description, or its default.
std::vector<CtrlPlus> values_for(const std::vector<CtrlPlusInfo>& in_descriptions, const std::vector<CtrlPlus>& in_set) {
    // The result has one value per description, in the same order, so index i means the same
    // control in both lists.
    std::vector<CtrlPlus> values;
    values.reserve(in_descriptions.size());
    for (const CtrlPlusInfo& description : in_descriptions) {
        // Name and kind must both match. A value left from a time when the name stood for another
        // kind, say a float that is now a color, is passed over and the new default takes its
        // place.
        const auto found = std::find_if(in_set.begin(), in_set.end(), [&](const CtrlPlus& in_entry) {
            return in_entry.name == description.name && in_entry.type == description.type;
        });
        if (found != in_set.end()) {
            values.push_back(*found);
        } else {
            CtrlPlus value;
            value.name = description.name;
            value.type = description.type;
            value.text = description.text;
            value.value = description.value;
            values.push_back(value);
        }
    }
    return values;
}

}  // namespace

// ---- Reasons -------------------------------------------------------------------------------------

const char* channel_error_name(ChannelError in_code) {
    switch (in_code) {
        case ChannelError::None: return "none";
        case ChannelError::BadName: return "bad-name";
        case ChannelError::NameTooLong: return "name-too-long";
        case ChannelError::NoChannel: return "no-channel";
        case ChannelError::Busy: return "busy";
        case ChannelError::CapacityMismatch: return "capacity-mismatch";
        case ChannelError::NamespaceLocked: return "namespace-locked";
        case ChannelError::ForeignObject: return "foreign-object";
        case ChannelError::Damaged: return "damaged";
        case ChannelError::NoRoom: return "no-room";
        case ChannelError::UnknownControl: return "unknown-control";
        case ChannelError::WrongKind: return "wrong-kind";
        case ChannelError::LockFailed: return "lock-failed";
        case ChannelError::NoReader: return "no-reader";
        case ChannelError::ReadOnly: return "read-only";
        case ChannelError::System: return "system";
        case ChannelError::Stored: return "stored";
    }
    return "system";
}

size_t max_channel_name_length() { return channel_names::max_length(); }

ChannelStatus check_channel_name(const std::string& in_name) {
    if (in_name.empty()) return status_of(ChannelError::BadName, "the channel name is empty");
    if (in_name.size() > max_channel_name_length()) {
        return status_of(ChannelError::NameTooLong, "the channel name has " + std::to_string(in_name.size()) +
                                                        " bytes, but at most " +
                                                        std::to_string(max_channel_name_length()) + " fit");
    }
    if (holds_control_character(in_name.c_str()))
        return status_of(ChannelError::BadName, "the channel name holds a control character");
    if (!is_contained_object_name(in_name.c_str()))
        return status_of(ChannelError::BadName, "the channel name '" + in_name + "' holds '/', '\\', ':' or \"..\"");
    return ChannelStatus{};
}

// ---- Finding channels ----------------------------------------------------------------------------

bool channel_names_share_doorbell_across_case() { return sys::same_file_name("A", "a"); }

// Looks at the doorbell without calling create(), the step by which open_publisher claims it. A
// bad name and a doorbell that cannot be initialised both count as no publisher. The answer holds
// for the moment of the call; a publisher may come or go right after it.
bool publisher_present(const std::string& in_name) {
    if (!check_channel_name(in_name).ok()) return false;
    Knocker doorbell;
    if (doorbell.init(channel_names::doorbell(in_name).c_str()) != 0) return false;
    return doorbell.has_reader();
}

std::vector<std::string> live_channel_names() {
    std::vector<std::string> names;
    for (const auto& name : described_names())
        if (publisher_present(name)) names.push_back(name);
    return names;
}

std::vector<ChannelSummary> list_channels(bool in_include_gone) {
    std::vector<ChannelSummary> channels;
    for (const auto& name : described_names()) {
        ChannelSummary entry;
        entry.name = name;
        // The names come from described_names, so each entry here has a description file, or
        // shares one with a name that folds to the same file name.
        entry.described = true;
        entry.live = publisher_present(name);
        // Without the gone ones, only channels with a publisher have their segments opened.
        if (!entry.live && !in_include_gone) continue;
        read_segments(&entry);
        channels.push_back(entry);
    }
    return channels;
}

bool channel_capacity(const std::string& in_name, uint32_t* out_lowest, uint32_t* out_highest) {
    *out_lowest = *out_highest = 0;
    if (!check_channel_name(in_name).ok()) return false;
    SharedMemory getter;
    if (getter.open(channel_names::getter(in_name).c_str()) != 0) return false;
    capacity_range(getter.mapped_size(), out_lowest, out_highest);
    // False means that no capacity of at least 1 could be derived: the segment is shorter than its
    // header or has no room for a single record. The outputs were set to 0 at the start, so they
    // are defined on the early returns too.
    return *out_highest > 0 || *out_lowest > 0;
}

// ---- Joining -----------------------------------------------------------------------------------

ChannelStatus open_controller(const std::string& in_name, uint32_t in_capacity, Dialtrove* out_channel,
                              uint32_t* out_capacity) {
    ChannelStatus status = check_channel_name(in_name);
    if (!status.ok()) return status;
    sys::RefusalReason reason;
    // Held until the channel has joined, so that the segments cannot vanish in between.
    SharedMemory getter;
    if (getter.open(channel_names::getter(in_name).c_str(), &reason) != 0) {
        // The doorbell of this spelling has a holder while its segments are missing: the
        // publisher spells the name in another case.
        if (channel_names_share_doorbell_across_case() && publisher_present(in_name))
            return status_of(ChannelError::NoChannel, "no channel '" + in_name + "' in that spelling: " + kCaseNote);
        return refused(in_name, reason, ChannelError::NoChannel);
    }
    uint32_t capacity = in_capacity;
    if (capacity == 0) {
        uint32_t lowest = 0;
        capacity_range(getter.mapped_size(), &lowest, &capacity);
        if (capacity == 0) return status_of(ChannelError::Damaged, "channel '" + in_name + "' has a damaged segment");
    }
    status = check_capacity(in_name, getter, capacity);
    if (!status.ok()) return status;
    uint32_t count = 0;
    switch (published_count(getter, &count)) {
        case Published::Yes:
            break;
        case Published::No:
            return no_channel(in_name);
        case Published::LockFailed:
            return status_of(ChannelError::LockFailed,
                             "cannot open channel '" + in_name + "': its getter segment stayed locked");
    }
    if (count > capacity) {
        const std::string controls = std::to_string(count) + (count == 1 ? " control" : " controls");
        return status_of(ChannelError::CapacityMismatch, "channel '" + in_name + "' publishes " + controls +
                                                             ", more than capacity " + std::to_string(capacity));
    }
    sys::RefusalReason join_reason;
    if (out_channel->init(in_name, capacity, &join_reason) != 0) return refused(in_name, join_reason);
    if (out_capacity != nullptr) *out_capacity = capacity;
    return ChannelStatus{};
}

ChannelStatus open_publisher(const std::string& in_name, uint32_t in_capacity, Dialtrove* out_channel) {
    ChannelStatus status = check_channel_name(in_name);
    if (!status.ok()) return status;
    sys::RefusalReason reason;
    Knocker doorbell;
    if (doorbell.init(channel_names::doorbell(in_name).c_str()) != 0) return refused(in_name, reason);
    if (doorbell.create(&reason) != 0) return refused(in_name, reason, ChannelError::Busy);
    // Segments that a controller or an earlier publisher still holds keep their size.
    SharedMemory existing;
    sys::RefusalReason existing_reason;
    if (existing.open(channel_names::getter(in_name).c_str(), &existing_reason) == 0) {
        status = check_capacity(in_name, existing, in_capacity);
        if (!status.ok()) return status;
    } else if (existing_reason.kind != sys::Refusal::Missing) {
        return refused(in_name, existing_reason);
    }
    // The channel takes the doorbell itself when it publishes.
    doorbell.close();
    sys::RefusalReason join_reason;
    if (out_channel->init(in_name, in_capacity, &join_reason) != 0) return refused(in_name, join_reason);
    return ChannelStatus{};
}

// ---- ChannelEditor -------------------------------------------------------------------------------

namespace {

ChannelStatus read_only_refusal(const std::string& in_channel, const std::string& in_control) {
    return status_of(ChannelError::ReadOnly, "control '" + in_control + "' of channel '" + in_channel +
                                                 "' is read-only: its program reports it and takes no value for it");
}

// The reported values and read-only marks, one entry per description. A reported value whose name
// the descriptions lack, or of another kind, is left out.
void take_reported(Dialtrove& io_channel, const std::vector<CtrlPlusInfo>& in_descriptions,
                   ChannelSnapshot* out_snapshot) {
    // The three lists get the length of the descriptions and share their index. Each reported
    // value starts as the control's default with its mark at false, so an entry the publisher has
    // not reported is still a complete value of the right kind.
    const size_t count = in_descriptions.size();
    out_snapshot->reported.assign(count, false);
    out_snapshot->reported_values.resize(count);
    out_snapshot->read_only.assign(count, false);
    for (size_t i = 0; i < count; ++i) {
        CtrlPlus& value = out_snapshot->reported_values[i];
        value.name = in_descriptions[i].name;
        value.type = in_descriptions[i].type;
        value.text = in_descriptions[i].text;
        value.value = in_descriptions[i].value;
        out_snapshot->read_only[i] = in_descriptions[i].meta.read_only;
    }
    std::vector<bool> marks;
    // The marks of the file and of the channel are joined by "or": the channel can add a read-only
    // mark but not lift one the file sets. If the marks cannot be read, or are fewer than the
    // descriptions, the file's marks stand for the rest.
    if (io_channel.get_read_only(marks)) {
        for (size_t i = 0; i < count && i < marks.size(); ++i) out_snapshot->read_only[i] = out_snapshot->read_only[i] || marks[i];
    }
    std::vector<CtrlPlus> reported;
    if (!io_channel.get_reported(reported)) return;
    // The comparison needs the name, which the move may empty, so the loop breaks right after the
    // match and the entry is not looked at again.
    for (CtrlPlus& entry : reported) {
        for (size_t i = 0; i < count; ++i) {
            if (in_descriptions[i].name != entry.name || in_descriptions[i].type != entry.type) continue;
            out_snapshot->reported_values[i] = std::move(entry);
            out_snapshot->reported[i] = true;
            break;
        }
    }
}

}  // namespace

struct ChannelEditor::State {
    std::string name;
    uint32_t capacity = 0;
    Dialtrove channel;
    bool open = false;
    // What the last read or wait saw, to tell what changed.
    ChannelSnapshot last;
    bool have_last = false;
    // Set by interrupt(), taken by the wait it ends.
    std::atomic<bool> interrupted{false};
    // The fires of others that the last wait() saw, one name per fire.
    std::vector<std::string> fired;
    // Each event's fire count as the last read saw it, and whether a fire waited; and the fires
    // of this editor's own updates that no read has seen yet.
    struct EventCount {
        std::string name;
        uint32_t fires = 0;
        bool waiting = false;
    };
    std::vector<EventCount> fire_counts;
    // The counts that the last wait() (or the first read) counted fires up to.
    std::vector<EventCount> counts_seen;
    bool have_counts = false;
    std::vector<std::pair<std::string, uint32_t>> own_fires;
    // The fires of others between the counts of two reads, own fires taken out.
    void count_fires(const std::vector<EventCount>& in_before) {
        for (const EventCount& now : fire_counts) {
            const auto was = std::find_if(in_before.begin(), in_before.end(),
                                          [&](const EventCount& in_entry) { return in_entry.name == now.name; });
            const uint32_t before = was == in_before.end() ? 0 : was->fires;
            const bool waited = was != in_before.end() && was->waiting;
            uint32_t fires = now.fires - before;
            // A count that went back (a peer that writes the numbers as zero, a block written
            // again) tells only that a fire waits now.
            if (now.fires < before || fires > (1u << 20)) fires = now.waiting ? 1 : 0;
            if (fires == 0 && now.waiting && !waited) fires = 1;
            for (auto& own : own_fires) {
                if (own.first != now.name) continue;
                const uint32_t mine = std::min(own.second, fires);
                own.second -= mine;
                fires -= mine;
            }
            fired.insert(fired.end(), fires, now.name);
        }
        own_fires.erase(std::remove_if(own_fires.begin(), own_fires.end(),
                                       [](const std::pair<std::string, uint32_t>& in_own) { return in_own.second == 0; }),
                        own_fires.end());
    }
    // What wait() last found in the blocks themselves, and the change count then: while neither
    // changes, a look is a copy of the records and no snapshot (wait's looks cost next to nothing).
    std::vector<ControlRecord> raw_getter, raw_setter, raw_reported, raw_scratch;
    uint32_t raw_getter_count = 0, raw_setter_count = 0, raw_reported_count = 0;
    bool raw_present = false, have_raw = false;
    uint32_t looked_count = 0;
    // The channel's doorbell, asked whether the publisher is there; it keeps what it found
    // between two questions, so that a wait's looks ask without a system call.
    Knocker doorbell;
    bool present() { return doorbell.reader_present(); }
};

ChannelEditor::ChannelEditor() : m_state(new State) {}

ChannelEditor::~ChannelEditor() = default;

ChannelStatus ChannelEditor::open(const std::string& in_name, uint32_t in_capacity) {
    close();
    uint32_t capacity = 0;
    const ChannelStatus status = open_controller(in_name, in_capacity, &m_state->channel, &capacity);
    if (!status.ok()) return status;
    m_state->name = in_name;
    m_state->capacity = capacity;
    m_state->doorbell.init(channel_names::doorbell(in_name).c_str());
    m_state->open = true;
    return status;
}

namespace {

// The block's records as they are now in *out_records (out_count of them; 0 when unreadable), and
// whether they are the same as in_before's first in_before_count.
template <class Read>
bool same_records(Read in_read, uint32_t in_room, std::vector<ControlRecord>* io_scratch,
                  std::vector<ControlRecord>* io_kept, uint32_t* io_kept_count) {
    io_scratch->resize(std::max<uint32_t>(in_room, 1));
    uint32_t count = 0;
    if (!in_read(io_scratch->data(), in_room, &count)) count = 0;
    const bool same = count == *io_kept_count &&
                      (count == 0 || std::memcmp(io_scratch->data(), io_kept->data(), uint64_t{kRecordSize} * count) == 0);
    std::swap(*io_scratch, *io_kept);
    *io_kept_count = count;
    return same;
}

}  // namespace

bool ChannelEditor::blocks_unchanged() {
    State& state = *m_state;
    Dialtrove& channel = state.channel;
    const uint32_t room = state.capacity;
    const bool getter_same = same_records(
        [&](ControlRecord* out, uint32_t num, uint32_t* out_num) { return channel.find_getter(out, num, out_num); },
        room, &state.raw_scratch, &state.raw_getter, &state.raw_getter_count);
    const bool setter_same = same_records(
        [&](ControlRecord* out, uint32_t num, uint32_t* out_num) { return channel.get_controls(out, num, out_num); },
        room, &state.raw_scratch, &state.raw_setter, &state.raw_setter_count);
    const bool reported_same = same_records(
        [&](ControlRecord* out, uint32_t num, uint32_t* out_num) { return channel.get_reported(out, num, out_num); },
        room, &state.raw_scratch, &state.raw_reported, &state.raw_reported_count);
    const bool present = state.present();
    const bool same =
        state.have_raw && getter_same && setter_same && reported_same && present == state.raw_present;
    state.raw_present = present;
    state.have_raw = true;
    return same;
}

void ChannelEditor::close() {
    if (!m_state->open) return;
    m_state->channel.release();
    m_state->name.clear();
    m_state->capacity = 0;
    m_state->open = false;
    m_state->last = ChannelSnapshot{};
    m_state->have_last = false;
    m_state->fired.clear();
    m_state->fire_counts.clear();
    m_state->counts_seen.clear();
    m_state->have_counts = false;
    m_state->own_fires.clear();
    m_state->have_raw = false;
    m_state->doorbell.close();
}

bool ChannelEditor::is_open() const { return m_state->open; }

const std::string& ChannelEditor::name() const { return m_state->name; }

uint32_t ChannelEditor::capacity() const { return m_state->capacity; }

// Gives direct access to the channel. Values written through it skip the file's read-only marks
// that update() checks, and they are not noted as the editor's own, so the next wait() can report
// them as a change.
Dialtrove& ChannelEditor::channel() { return m_state->channel; }

const std::vector<std::string>& ChannelEditor::fired() const { return m_state->fired; }

ChannelStatus ChannelEditor::read(ChannelSnapshot* out_snapshot) {
    if (!m_state->open) return status_of(ChannelError::NoChannel, "no channel is open");
    const std::string& name = m_state->name;
    Dialtrove& channel = m_state->channel;
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        std::vector<CtrlPlusInfo> before;
        if (!channel.find_getter(before)) {
            if (channel.is_damaged())
                return status_of(ChannelError::Damaged, "channel '" + name +
                                                            "' has a segment that another process cut under it");
            if (attempt + 1 < kSnapshotTries) continue;
            return status_of(ChannelError::LockFailed,
                             "cannot read channel '" + name + "': its descriptions are not readable now");
        }
        std::vector<CtrlPlus> set;
        std::vector<uint32_t> fire_counts;
        const bool values_set = channel.get_controls(set, &fire_counts);
        std::vector<CtrlPlus> left;
        if (values_set && !channel.get_left(left)) left.clear();
        std::vector<CtrlPlusInfo> after;
        if (!channel.find_getter(after) || !same_list(before, after)) continue;
        // The metadata comes from the registered description file, read again only when the
        // descriptions change.
        if (m_state->have_last && same_list(m_state->last.descriptions, after)) {
            for (size_t i = 0; i < after.size(); ++i) after[i].meta = m_state->last.descriptions[i].meta;
        } else {
            read_control_meta(name.c_str(), &after);
        }
        ChannelSnapshot snapshot;
        take_reported(channel, after, &snapshot);
        snapshot.values = values_for(after, set);
        snapshot.left.assign(after.size(), false);
        snapshot.left_values = values_for(after, left);
        for (size_t i = 0; i < after.size(); ++i) {
            auto of = [&](const CtrlPlus& in_entry) { return in_entry.name == after[i].name && in_entry.type == after[i].type; };
            snapshot.left[i] = std::any_of(left.begin(), left.end(), of) && std::none_of(set.begin(), set.end(), of);
        }
        m_state->fire_counts.clear();
        for (size_t i = 0; i < set.size() && i < fire_counts.size(); ++i) {
            if (set[i].type != CtrlType::Event) continue;
            m_state->fire_counts.push_back({set[i].name, fire_counts[i], set[i].value[0] != 0.0f});
        }
        if (!m_state->have_counts) {
            m_state->counts_seen = m_state->fire_counts;
            m_state->have_counts = true;
        }
        snapshot.descriptions = std::move(after);
        snapshot.values_set = values_set;
        snapshot.publisher_present = m_state->present();
        m_state->last = snapshot;
        m_state->have_last = true;
        if (out_snapshot != nullptr) *out_snapshot = std::move(snapshot);
        return ChannelStatus{};
    }
    return status_of(ChannelError::LockFailed,
                     "cannot read channel '" + name + "': its descriptions changed during every read");
}

ChannelStatus ChannelEditor::update(const std::vector<CtrlPlus>& in_changes, std::string* out_name,
                                    std::vector<ChannelError>* out_each) {
    std::string named;
    const ChannelStatus status = update_named(in_changes, &named);
    if (out_name != nullptr && !named.empty()) *out_name = named;
    if (out_each == nullptr) return status;
    switch (status.code) {
        case ChannelError::UnknownControl:
        case ChannelError::WrongKind:
        case ChannelError::ReadOnly: {
            // Every change is judged, not only the first refused one, against the descriptions
            // that the refusal was judged by.
            out_each->assign(in_changes.size(), ChannelError::None);
            const ChannelSnapshot& last = m_state->last;
            for (size_t c = 0; c < in_changes.size(); ++c) {
                const auto found = std::find_if(
                    last.descriptions.begin(), last.descriptions.end(),
                    [&](const CtrlPlusInfo& in_description) { return in_description.name == in_changes[c].name; });
                if (found == last.descriptions.end()) {
                    (*out_each)[c] = ChannelError::UnknownControl;
                    continue;
                }
                const size_t index = static_cast<size_t>(found - last.descriptions.begin());
                if (found->type != in_changes[c].type) {
                    (*out_each)[c] = ChannelError::WrongKind;
                } else if (found->meta.read_only || (index < last.read_only.size() && last.read_only[index])) {
                    (*out_each)[c] = ChannelError::ReadOnly;
                }
            }
            // The one the channel named is refused whatever the snapshot said.
            for (size_t c = 0; c < in_changes.size(); ++c) {
                if (in_changes[c].name == named && (*out_each)[c] == ChannelError::None)
                    (*out_each)[c] = status.code;
            }
            break;
        }
        case ChannelError::None:
        case ChannelError::NoReader:
        case ChannelError::Stored:
            // Written: every change was taken.
            out_each->assign(in_changes.size(), ChannelError::None);
            break;
        default:
            out_each->assign(in_changes.size(), status.code);
            break;
    }
    return status;
}

ChannelStatus ChannelEditor::update_named(const std::vector<CtrlPlus>& in_changes, std::string* out_name) {
    if (!m_state->open) return status_of(ChannelError::NoChannel, "no channel is open");
    const std::string& name = m_state->name;
    std::string control;
    // Controls marked read-only only in the description file are refused here; those marked in
    // the channel are refused by update_controls itself.
    if (!m_state->have_last) read(nullptr);
    for (const CtrlPlus& change : in_changes) {
        const std::vector<CtrlPlusInfo>& known = m_state->last.descriptions;
        for (size_t i = 0; i < known.size(); ++i) {
            if (known[i].name != change.name || !known[i].meta.read_only) continue;
            if (out_name != nullptr) *out_name = change.name;
            return read_only_refusal(name, change.name);
        }
    }
    switch (m_state->channel.update_controls(in_changes, &control)) {
        case Dialtrove::UpdateResult::Updated:
            expect_own_changes(in_changes);
            return ChannelStatus{};
        case Dialtrove::UpdateResult::NoReader:
            expect_own_changes(in_changes);
            return status_of(ChannelError::Stored,
                             "stored; no program is running on channel '" + name +
                                 "' to take it (the next program to publish it starts from its defaults and takes "
                                 "these values only if it resumes the last run's values)");
        case Dialtrove::UpdateResult::NotOpen:
            return status_of(ChannelError::Damaged, "channel '" + name + "' has a damaged setter segment");
        case Dialtrove::UpdateResult::NotPublished:
            return no_channel(name);
        case Dialtrove::UpdateResult::UnknownControl:
            if (out_name != nullptr) *out_name = control;
            return status_of(ChannelError::UnknownControl,
                             "channel '" + name + "' publishes no control '" + control + "'");
        case Dialtrove::UpdateResult::WrongKind:
            if (out_name != nullptr) *out_name = control;
            return status_of(ChannelError::WrongKind,
                             "control '" + control + "' of channel '" + name + "' is of another kind");
        case Dialtrove::UpdateResult::LockFailed:
            return status_of(ChannelError::LockFailed,
                             "cannot write to channel '" + name + "': its segment stayed locked");
        case Dialtrove::UpdateResult::ReadOnly:
            if (out_name != nullptr) *out_name = control;
            return read_only_refusal(name, control);
        case Dialtrove::UpdateResult::MarksLocked:
            return status_of(ChannelError::LockFailed, "cannot write to channel '" + name +
                                                           "': its read-only marks stayed locked, so whether '" +
                                                           control + "' may be set is unknown; nothing was changed");
        case Dialtrove::UpdateResult::MarksDamaged:
            return status_of(ChannelError::Damaged, "cannot write to channel '" + name +
                                                        "': its read-only marks are damaged (left half written or "
                                                        "garbled), so whether '" + control +
                                                        "' may be set is unknown; nothing was changed");
        case Dialtrove::UpdateResult::Damaged:
            if (m_state->channel.is_damaged())
                return status_of(ChannelError::Damaged, "channel '" + name +
                                                            "' has a segment that another process cut under it; "
                                                            "nothing was changed");
            return status_of(ChannelError::Damaged, "the values of channel '" + name +
                                                        "' were left half written by a writer that ended; nothing "
                                                        "was changed until a whole write replaces them");
    }
    return status_of(ChannelError::System, "cannot write to channel '" + name + "'");
}

void ChannelEditor::expect_own_changes(const std::vector<CtrlPlus>& in_changes) {
    // What the setter block holds now, as far as this editor knows: its changes on what it saw
    // last. wait() then reports only what differs from that: the changes of others, and an
    // event that the publisher took meanwhile (update_controls clears a taken trigger).
    for (const CtrlPlus& change : in_changes) {
        if (change.type != CtrlType::Event || change.value[0] == 0.0f) continue;
        auto own = std::find_if(m_state->own_fires.begin(), m_state->own_fires.end(),
                                [&](const std::pair<std::string, uint32_t>& in_own) { return in_own.first == change.name; });
        if (own == m_state->own_fires.end()) m_state->own_fires.push_back({change.name, 1});
        else ++own->second;
    }
    if (!m_state->have_last) return;
    for (CtrlPlus& value : m_state->last.values) {
        const auto named = std::find_if(in_changes.begin(), in_changes.end(),
                                        [&](const CtrlPlus& in_change) { return in_change.name == value.name; });
        if (named != in_changes.end()) {
            // As the record carries it back: a text (cut to its field) or the numbers.
            value.type = named->type;
            value.text = named->type == CtrlType::Text ? named->text.substr(0, kMaxTextLength) : std::string();
            value.value = named->type == CtrlType::Text ? ValueSlot{} : named->value;
        }
    }
    m_state->last.values_set = true;
}

uint32_t ChannelEditor::wait(uint32_t in_timeout_ms, ChannelSnapshot* out_snapshot) {
    if (!m_state->open) return ChannelEvent::None;
    if (!m_state->have_last) read(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_timeout_ms);
    m_state->fired.clear();
    for (;;) {
        // Taken before the look: a change during it ends the sleep after it at once.
        const uint32_t seen = m_state->channel.change_count();
        // A snapshot is read when the count moved (a change through the library) or when the
        // blocks or the publisher's presence differ from the last look (a peer that does not
        // wake, a publisher that ended without letting go).
        const bool unchanged = blocks_unchanged() && seen == m_state->looked_count;
        m_state->looked_count = seen;
        uint32_t events = ChannelEvent::None;
        if (!unchanged) {
            const ChannelSnapshot before = m_state->last;
            ChannelSnapshot now = before;
            if (read(&now).ok()) {
                m_state->count_fires(m_state->counts_seen);
                m_state->counts_seen = m_state->fire_counts;
                if (!m_state->fired.empty()) events |= ChannelEvent::EventFired;
            } else {
                // Descriptions that cannot be read now still leave the publisher's coming and going.
                now.publisher_present = m_state->present();
                m_state->last.publisher_present = now.publisher_present;
            }
            if (!same_list(before.descriptions, now.descriptions)) events |= ChannelEvent::DescriptionsChanged;
            if (before.values_set != now.values_set || !same_list(before.values, now.values))
                events |= ChannelEvent::ValuesChanged;
            if (before.reported != now.reported || !same_list(before.reported_values, now.reported_values))
                events |= ChannelEvent::ReportedChanged;
            if (before.publisher_present && !now.publisher_present) events |= ChannelEvent::PublisherGone;
            if (!before.publisher_present && now.publisher_present) events |= ChannelEvent::PublisherBack;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (events != ChannelEvent::None || left <= std::chrono::steady_clock::duration::zero() ||
            m_state->interrupted.exchange(false)) {
            if (out_snapshot != nullptr) *out_snapshot = m_state->last;
            return events;
        }
        // Woken by a change through the library, by interrupt(), or for the next look.
        const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        m_state->channel.wait_for_change(seen, static_cast<uint32_t>(std::min<int64_t>(left_ms, kWaitPollMs)));
    }
}

void ChannelEditor::interrupt() {
    m_state->interrupted = true;
    m_state->channel.interrupt_wait();
}

}  // namespace dialtrove
