/*
 * Joins a named channel as publisher or controller once its name and segments have been checked,
 * and turns each refusal into an Outcome with an exit code and a remedy. Both paths check the name
 * first, then compare the getter segment's mapped size with the requested capacity, and only then
 * call init on the channel. System failures are explained by the library's last log line, kept in
 * a string shared by the whole file, so capture_library_log has to run before the open functions
 * for that reason to appear.
 */
#include "channel_access.h"


#include "dialtrove/block_bytes.h"
#include "system.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

// A doorbell path holds 87 bytes: its prefix and "_knocker" leave 66 for the name.
constexpr size_t kMaxChannelName = 66;

std::string g_last_log;

// Copies the text, so the line outlives the callback; each new line replaces the one before.
void keep_log_line(const char* in_text) { g_last_log = in_text; }

// Widens to 64 bits before multiplying, so a large capacity does not wrap in 32 bits. Capacity 0
// gives the bare header, the least size accepted as a block.
uint64_t block_size(uint32_t in_capacity) { return uint64_t{kRecordSize} * in_capacity + kBlockHeaderSize; }

// Counts bytes, not characters: 66 pass and 67 are refused, so a name with accented UTF-8 letters
// reaches the limit sooner. A backslash passes here; system_failure mentions it if init fails.
Outcome check_name(const std::string& in_name) {
    if (in_name.empty()) return failure(ExitUsage, "the channel name is empty; give the name the publisher uses");
    if (in_name.size() > kMaxChannelName) {
        return failure(ExitTooLong, "the channel name has " + std::to_string(in_name.size()) +
                                        " bytes, but at most " + std::to_string(kMaxChannelName) +
                                        " fit; choose a shorter name");
    }
    return success();
}

Outcome no_channel(const std::string& in_name) {
    return failure(ExitNoChannel, "no channel '" + in_name +
                                      "': nothing is published under that name; start its publisher first "
                                      "(for instance: dialtrove publish " + shell_quote(in_name) +
                                      " --from FILE.json) and use the same name");
}

Outcome system_failure(const std::string& in_name) {
    std::string reason = last_library_log();
    if (reason.empty()) reason = "the system refused its named objects";
    return failure(ExitChannelFailed, "cannot open channel '" + in_name + "': " + reason +
                                          "; check the name (no backslash) and that the system has room");
}

// The segments keep the size they were made with. The system maps a segment in whole units (pages
// on Windows, bytes on Linux), so two capacities conflict exactly when their segments map to
// different sizes; within one unit the copies are bounded by the mapping and lose nothing.
Outcome check_segment_capacity(const SharedMemory& in_segment, const ChannelOptions& in_options) {
    const uint64_t mapped = in_segment.mapped_size();
    if (mapped == sys::mapped_size_for(block_size(in_options.capacity))) return success();
    // Tested before the range is worked out: segment_capacity_range gives 0 and 0 for so small a
    // segment, and the advice would become --capacity 0.
    if (mapped < block_size(0))
        return failure(ExitCapacity, "channel '" + in_options.name + "' has a damaged segment; restart its programs");
    uint32_t lowest = 0;
    uint32_t highest = 0;
    segment_capacity_range(mapped, &lowest, &highest);
    const std::string made = lowest == highest
                                 ? "capacity " + std::to_string(highest)
                                 : "a capacity from " + std::to_string(lowest) + " to " + std::to_string(highest);
    const std::string fix = lowest == highest ? "pass --capacity " + std::to_string(highest)
                                              : "pass the capacity its publisher uses";
    return failure(ExitCapacity, "channel '" + in_options.name + "' was made with " + made + ", not " +
                                     std::to_string(in_options.capacity) + "; " + fix +
                                     " (every program on a channel uses one capacity)");
}

}  // namespace

bool published_count(SharedMemory& in_getter, uint32_t* out_count) {
    const uint8_t* bytes = in_getter.lock();
    if (bytes == nullptr) return false;
    // Mark and count are read under one lock, so they belong together. The count is stored even
    // when the mark is absent; use it only after a true result.
    const uint32_t mark = read_u32(bytes, kGetterMarkOffset);
    *out_count = read_u32(bytes, kCountOffset);
    in_getter.unlock();
    return mark == BlockMark;
}

void segment_capacity_range(uint64_t in_mapped_size, uint32_t* out_lowest, uint32_t* out_highest) {
    if (in_mapped_size < block_size(0)) {
        *out_lowest = *out_highest = 0;
        return;
    }
    // Rounds down to whole records, then walks down while one record fewer still maps to the same
    // size. With illustrative sizes of 16 for the header, 256 for a record and 4096 for a page,
    // 8192 mapped bytes give 31 as highest and 16 as lowest, since 15 records need 3856 bytes and
    // fit one page.
    const uint64_t highest = (in_mapped_size - kBlockHeaderSize) / kRecordSize;
    uint64_t lowest = highest;
    while (lowest > 0 && sys::mapped_size_for(block_size(static_cast<uint32_t>(lowest - 1))) == in_mapped_size)
        --lowest;
    *out_lowest = static_cast<uint32_t>(lowest);
    *out_highest = static_cast<uint32_t>(highest);
}

void capture_library_log() { set_log_callback(keep_log_line); }

std::string last_library_log() { return g_last_log; }

Outcome open_publisher(const ChannelOptions& in_options, Dialtrove* out_channel) {
    Outcome outcome = check_name(in_options.name);
    if (!outcome.ok()) return outcome;
    Knocker doorbell;
    if (doorbell.init((in_options.name + "_knocker").c_str()) != 0) return system_failure(in_options.name);
    // Creating the doorbell is the test for another publisher, so a failure here is reported as
    // ExitBusy, while a failed init above is a system failure.
    if (doorbell.create() != 0) {
        return failure(ExitBusy, "channel '" + in_options.name +
                                     "' already has a publisher; stop it first or choose another channel name");
    }
    // Segments that a controller or an earlier publisher still holds keep their size.
    SharedMemory existing;
    // No segment to open means any capacity will do. One that opens stays held until this function
    // returns, so it outlasts the init below.
    if (existing.open((in_options.name + "_getter").c_str()) == 0) {
        outcome = check_segment_capacity(existing, in_options);
        if (!outcome.ok()) return outcome;
    }
    // The channel creates the doorbell itself when it publishes.
    doorbell.close();
    if (out_channel->init(in_options.name, in_options.capacity) != 0) return system_failure(in_options.name);
    return success();
}

Outcome open_controller(const ChannelOptions& in_options, Dialtrove* out_channel,
                        std::vector<CtrlPlusInfo>* out_descriptions) {
    Outcome outcome = check_name(in_options.name);
    if (!outcome.ok()) return outcome;
    // Held until the channel has joined, so that the segments cannot vanish in between.
    SharedMemory getter;
    if (getter.open((in_options.name + "_getter").c_str()) != 0) return no_channel(in_options.name);
    outcome = check_segment_capacity(getter, in_options);
    if (!outcome.ok()) return outcome;
    uint32_t count = 0;
    if (!published_count(getter, &count)) return no_channel(in_options.name);
    // Still needed after the size check: where whole pages are mapped, a smaller capacity can map
    // to the same size and yet be less than the published count.
    if (count > in_options.capacity) {
        return failure(ExitCapacity, "channel '" + in_options.name + "' publishes " + count_of(count, "control") +
                                         ", more than --capacity " + std::to_string(in_options.capacity) +
                                         "; pass the capacity its publisher uses");
    }
    if (out_channel->init(in_options.name, in_options.capacity) != 0) return system_failure(in_options.name);
    // The lock was released after counting, so the block may have changed since; a failed read is
    // reported as no channel too.
    if (!out_channel->find_getter(*out_descriptions)) return no_channel(in_options.name);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
