// A publisher's run and the values an earlier run left: at its first publish a publisher sets
// aside what the setter block holds, readers of the block see only what was set for the running
// program, and the publisher may take the values left on purpose (resume).
#include <algorithm>
#include <cstring>

#include "block_bytes.h"
#include "dialtrove.h"
#include "setter_left.h"

namespace dialtrove {

namespace {

bool is_event(const ControlRecord& in_record) { return in_record.type == CtrlType::Event; }

bool names_any(const std::vector<ControlRecord>& in_records, const ControlRecord& in_record) {
    return std::any_of(in_records.begin(), in_records.end(),
                       [&](const ControlRecord& in_other) { return setter_left::same_name(in_other, in_record); });
}

// Writes a whole setter block under the lock the caller holds: torn first, the records, the values
// left after them, the count, whole last.
void write_setter_block(uint8_t* io_segment, uint32_t in_fitting, const std::vector<ControlRecord>& in_records,
                        const std::vector<ControlRecord>& in_left) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(in_records.size(), in_fitting));
    write_u32(io_segment, kDataMarkOffset, TornMark);
    if (count > 0) std::memcpy(setter_left::record_at(io_segment, 0), in_records.data(), uint64_t{kRecordSize} * count);
    setter_left::put(io_segment, in_fitting, count, in_left);
    write_u32(io_segment, kCountOffset, count);
    write_u32(io_segment, kDataMarkOffset, BlockMark);
}

}  // namespace

bool Dialtrove::set_aside_earlier_run() {
    uint8_t* segment = lock_segment(m_setter);
    if (segment == nullptr) {
        print_log("[Warning] Dialtrove::create_getter(%s)- the setter segment stayed locked; the values set for an "
                  "earlier run were not set aside.",
                  m_setter.name());
        return false;
    }
    // Never written, or left torn (nothing whole to set aside): the run starts as it is.
    if (m_setter.mapped_size() < kBlockHeaderSize || read_u32(segment, kDataMarkOffset) != BlockMark) {
        m_setter.unlock();
        return true;
    }
    const uint32_t fitting = records_fitting(m_setter);
    const uint32_t count = std::min(read_u32(segment, kCountOffset), fitting);
    std::vector<ControlRecord> earlier;
    setter_left::take(segment, fitting, count, &earlier);
    // The last run's values first, then what runs before it left for other controls. Events stay
    // in the block, false and with every fire taken (their counts go on for the editors), since a
    // trigger of an earlier run is no value to resume.
    std::vector<ControlRecord> kept;
    std::vector<ControlRecord> left;
    for (uint32_t i = 0; i < count; ++i) {
        ControlRecord record = *setter_left::record_at(segment, i);
        if (is_event(record)) {
            const float off = 0.0f;
            std::memcpy(record.slots.value, &off, sizeof off);
            std::memcpy(record.slots.reserved, &kTriggerTakenMark, sizeof kTriggerTakenMark);
            setter_left::set_fires(&record, setter_left::fires(record), setter_left::fires(record));
            kept.push_back(record);
        } else if (!names_any(left, record)) {
            left.push_back(record);
        }
    }
    for (const ControlRecord& record : earlier)
        if (!is_event(record) && !names_any(left, record)) left.push_back(record);
    write_setter_block(segment, fitting, kept, left);
    m_setter.unlock();
    return true;
}

Dialtrove::LoadResult Dialtrove::read_setter(std::vector<ControlRecord>* out_records, std::vector<ControlRecord>* out_left) {
    if (m_buffer == nullptr) return LoadResult::NotWritten;
    uint8_t* segment = lock_segment(m_setter);
    if (segment == nullptr) return LoadResult::LockFailed;
    if (m_setter.mapped_size() < kBlockHeaderSize || read_u32(segment, kDataMarkOffset) != BlockMark) {
        m_setter.unlock();
        return LoadResult::NotWritten;
    }
    const uint32_t fitting = records_fitting(m_setter);
    const uint32_t count = std::min(read_u32(segment, kCountOffset), fitting);
    if (out_records != nullptr) {
        const ControlRecord* first = setter_left::record_at(segment, 0);
        out_records->assign(first, first + count);
    }
    if (out_left != nullptr) setter_left::take(segment, fitting, count, out_left);
    m_setter.unlock();
    return LoadResult::Loaded;
}

bool Dialtrove::resume_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    if (m_buffer == nullptr || !m_knocker.is_created()) return false;
    uint8_t* segment = lock_segment(m_setter);
    if (segment == nullptr) return false;
    if (m_setter.mapped_size() < kBlockHeaderSize || read_u32(segment, kDataMarkOffset) != BlockMark) {
        const bool torn = m_setter.mapped_size() >= kBlockHeaderSize && read_u32(segment, kDataMarkOffset) == TornMark;
        m_setter.unlock();
        if (torn) return false;
        if (out_num != nullptr) *out_num = 0;
        return true;
    }
    const uint32_t fitting = records_fitting(m_setter);
    const uint32_t count = std::min(read_u32(segment, kCountOffset), fitting);
    std::vector<ControlRecord> records(setter_left::record_at(segment, 0), setter_left::record_at(segment, 0) + count);
    std::vector<ControlRecord> left;
    setter_left::take(segment, fitting, count, &left);
    if (!left.empty()) {
        for (const ControlRecord& record : left)
            if (!is_event(record) && !names_any(records, record) && records.size() < fitting) records.push_back(record);
        write_setter_block(segment, fitting, records, {});
    }
    m_setter.unlock();
    const uint32_t given = static_cast<uint32_t>(std::min<uint64_t>(records.size(), num));
    if (given > 0) std::memcpy(out_p_ary, records.data(), uint64_t{kRecordSize} * given);
    if (out_num != nullptr) *out_num = given;
    return true;
}

uint32_t Dialtrove::fires_of(const ControlRecord& in_polled) {
    float value;
    std::memcpy(&value, in_polled.slots.value, sizeof value);
    if (in_polled.type != CtrlType::Event || value == 0.0f) return 0;
    return setter_left::pending_fires(in_polled);
}

}  // namespace dialtrove
