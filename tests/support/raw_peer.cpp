// What a foreign peer reads through the raw segments, by the documented layouts alone (no header
// of the library is used here): the reported segment of a channel.
#include <cstring>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

namespace {

constexpr uint32_t kWhole = 0xF00DBEEF;
constexpr uint32_t kHint = 0x52455054;
constexpr size_t kHeader = 256;
constexpr size_t kRecord = 256;

uint32_t u32_at(const uint8_t* in_bytes, size_t in_offset) {
    uint32_t value;
    std::memcpy(&value, in_bytes + in_offset, sizeof value);
    return value;
}

}  // namespace

bool raw_read_reported(const std::string& in_channel, RawReport* out) {
    *out = RawReport();
    RawSegment getter;
    if (!getter.open(in_channel + "_getter") || getter.size() < kHeader || !getter.lock()) return false;
    out->hinted = u32_at(getter.bytes(), 136) == kHint;
    getter.unlock();
    if (!out->hinted) return true;
    RawSegment reported;
    if (!reported.open(in_channel + "_reported") || reported.size() < kHeader) return true;
    out->segment = true;
    if (!reported.lock()) return false;
    const uint8_t* bytes = reported.bytes();
    out->data_mark = u32_at(bytes, 128);
    out->count = u32_at(bytes, 132);
    out->sequence = u32_at(bytes, 136);
    out->room = u32_at(bytes, 140);
    // Whole, and its room inside what the system maps.
    out->whole = out->data_mark == kWhole && kHeader + (kRecord + 1) * uint64_t{out->room} <= reported.size();
    if (out->whole) {
        const uint32_t count = out->count < out->room ? out->count : out->room;
        out->records.resize(count);
        for (uint32_t i = 0; i < count; ++i) std::memcpy(out->records[i].data(), bytes + kHeader + kRecord * i, kRecord);
        const uint8_t* marks = bytes + kHeader + kRecord * out->room;
        out->marks.assign(marks, marks + out->room);
    }
    reported.unlock();
    return true;
}

}  // namespace test
}  // namespace dialtrove
