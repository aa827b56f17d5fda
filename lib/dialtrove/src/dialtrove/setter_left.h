// The values an earlier run of a publisher left in the setter segment, and the fire counts of an
// event's record: the byte rules that the channel's writes, the publisher's poll and its run's
// start share (the layout is in dialtrove.h and docs/hosts.md).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "block_bytes.h"
#include "dialtrove.h"

namespace dialtrove {
namespace setter_left {

inline ControlRecord* record_at(uint8_t* in_segment, uint32_t in_index) {
    return reinterpret_cast<ControlRecord*>(in_segment + kBlockHeaderSize + uint64_t{kRecordSize} * in_index);
}

inline const ControlRecord* record_at(const uint8_t* in_segment, uint32_t in_index) {
    return reinterpret_cast<const ControlRecord*>(in_segment + kBlockHeaderSize + uint64_t{kRecordSize} * in_index);
}

inline uint32_t check_of(const uint8_t* in_segment, uint32_t in_base, uint32_t in_count) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](const uint8_t* in_bytes, uint64_t in_size) {
        for (uint64_t i = 0; i < in_size; ++i) hash = (hash ^ in_bytes[i]) * 16777619u;
    };
    mix(reinterpret_cast<const uint8_t*>(&in_base), sizeof in_base);
    mix(reinterpret_cast<const uint8_t*>(&in_count), sizeof in_count);
    mix(reinterpret_cast<const uint8_t*>(record_at(in_segment, in_base)), uint64_t{kRecordSize} * in_count);
    return hash;
}

// True when the segment's header says values are left: one load, no look at the records.
inline bool any(const uint8_t* in_segment) { return read_u32(in_segment, kLeftCountOffset) != 0; }

// The values left, when the header names a whole, unbroken run of records past the block's own
// (in_count of them, of in_fitting that the segment maps); else none.
inline void take(const uint8_t* in_segment, uint32_t in_fitting, uint32_t in_count,
                 std::vector<ControlRecord>* out_left) {
    out_left->clear();
    const uint32_t number = read_u32(in_segment, kLeftCountOffset);
    const uint32_t base = read_u32(in_segment, kLeftBaseOffset);
    if (number == 0 || base < in_count || base > in_fitting || number > in_fitting - base) return;
    if (check_of(in_segment, base, number) != read_u32(in_segment, kLeftCheckOffset)) return;
    const ControlRecord* first = record_at(in_segment, base);
    out_left->assign(first, first + number);
}

// Writes in_left (as many as fit) right after the block's in_count records, and the header words;
// none left writes zeros.
inline void put(uint8_t* io_segment, uint32_t in_fitting, uint32_t in_count, const std::vector<ControlRecord>& in_left) {
    const uint32_t room = in_fitting > in_count ? in_fitting - in_count : 0;
    const uint32_t number = static_cast<uint32_t>(std::min<uint64_t>(in_left.size(), room));
    if (number == 0) {
        write_u32(io_segment, kLeftCountOffset, 0);
        write_u32(io_segment, kLeftBaseOffset, 0);
        write_u32(io_segment, kLeftCheckOffset, 0);
        return;
    }
    std::memcpy(record_at(io_segment, in_count), in_left.data(), uint64_t{kRecordSize} * number);
    write_u32(io_segment, kLeftCountOffset, number);
    write_u32(io_segment, kLeftBaseOffset, in_count);
    write_u32(io_segment, kLeftCheckOffset, check_of(io_segment, in_count, number));
}

inline bool same_name(const ControlRecord& in_a, const ControlRecord& in_b) {
    return std::strncmp(in_a.name, in_b.name, sizeof in_a.name) == 0;
}

// Drops from *io_left every value whose control one of in_records (in_num) names: it is set for
// this run now.
inline void drop_named(std::vector<ControlRecord>* io_left, const ControlRecord* in_records, uint32_t in_num) {
    auto named = [&](const ControlRecord& in_left) {
        for (uint32_t i = 0; i < in_num; ++i)
            if (same_name(in_left, in_records[i])) return true;
        return false;
    };
    io_left->erase(std::remove_if(io_left->begin(), io_left->end(), named), io_left->end());
}

// ---- Fires of an event -----------------------------------------------------------------------

// More fires than this between two polls are taken for bytes a writer left, not for fires.
constexpr uint32_t kMostFiresPending = 1u << 20;

inline uint32_t fires(const ControlRecord& in_record) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&in_record) + kEventFiresOffset, sizeof value);
    return value;
}

inline uint32_t taken_fires(const ControlRecord& in_record) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&in_record) + kEventTakenFiresOffset, sizeof value);
    return value;
}

inline void set_fires(ControlRecord* io_record, uint32_t in_fires, uint32_t in_taken) {
    std::memcpy(reinterpret_cast<uint8_t*>(io_record) + kEventFiresOffset, &in_fires, sizeof in_fires);
    std::memcpy(reinterpret_cast<uint8_t*>(io_record) + kEventTakenFiresOffset, &in_taken, sizeof in_taken);
}

// The fires a trigger not taken yet stands for: its count since the last take, or one when the
// numbers say nothing (a peer that writes the reserved bytes as zero).
inline uint32_t pending_fires(const ControlRecord& in_record) {
    const uint32_t pending = fires(in_record) - taken_fires(in_record);
    return pending == 0 || pending > kMostFiresPending ? 1 : pending;
}

}  // namespace setter_left
}  // namespace dialtrove
