// The reported segment's state in a channel, where the reported segment keeps what the usual
// block header has no place for, and the mark in the getter block's header that tells editors the
// channel has a reported segment. Offsets are from the start of a block; every number is a
// little-endian u32.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dialtrove.h"

namespace dialtrove {

// In the reported block's header: raised by every write, and the records the segment was made for
// (the mark bytes follow that many records).
constexpr uint32_t kReportedSequenceOffset = 136;
constexpr uint32_t kReportedRoomOffset = 140;
// A mark byte's bit for a control that editors show and never set.
constexpr uint8_t kReadOnlyMark = 0x01;
// In the getter block's header: kReportedHint while the publisher has a reported segment.
constexpr uint32_t kReportedHintOffset = 136;
constexpr uint32_t kReportedHint = 0x52455054;  // "TPER" in memory order

struct Dialtrove::Reported {
    SharedMemory segment;
    // The publisher's side: published name -> published place, the records reported so far in the
    // order they were first reported, each published place's position among them (+1; 0: none),
    // and the marks.
    std::unordered_map<std::string, uint32_t> index;
    std::vector<ControlRecord> values;
    std::vector<uint32_t> place;
    std::vector<uint8_t> marks;
    uint32_t sequence = 0;
    // The publisher's side: the getter's header carries its hint (written under the getter's
    // lock, which may not have been had when the segment was made).
    bool hinted = false;
    // The editor's side: the last block read and its sequence, so that a reader that asks again
    // and again takes the lock only once per report (a reader that held the lock in a loop would
    // keep the publisher's report waiting).
    bool cached = false;
    uint32_t cached_sequence = 0;
    std::vector<ControlRecord> cached_values;
    std::vector<uint8_t> cached_marks;
    // The editor's side: when a join last failed, so that a stale hint costs one try a second.
    std::chrono::steady_clock::time_point failed_at{};
    bool failed = false;
};

}  // namespace dialtrove
