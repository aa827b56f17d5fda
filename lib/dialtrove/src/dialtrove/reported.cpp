// Reported values: the publisher's fourth segment ("_reported"), which only the publisher writes.
// It holds a control block of the usual layout (the header, then one record per reported control,
// each name, kind and value as a setter record) and, past the records, one mark byte per published
// control (bit 0: read-only). The header also carries a sequence number that every write raises
// and the number of records the segment was made for, which places the marks. A write marks the
// block torn first and whole last, like the other segments, so a publisher that ends in the middle
// of a report leaves a block that every reader refuses.
//
// The publisher keeps every value reported so far and writes them all in one copy, so a report of
// some controls never hides what an earlier report said of others. Editors learn that a channel
// has the segment from a mark in the getter block's header, so that a channel without one costs
// them no failed open.
#include <algorithm>
#include <cstring>

#include "block_bytes.h"
#include "channel_names.h"
#include "dialtrove.h"
#include "reported.h"

namespace dialtrove {

namespace {

uint64_t reported_size(uint32_t in_room) { return kBlockHeaderSize + uint64_t{kRecordSize} * in_room + in_room; }

std::string record_name(const ControlRecord& in_record) {
    return std::string(in_record.name, strnlen(in_record.name, sizeof in_record.name));
}

}  // namespace

bool Dialtrove::write_reported_hint(uint32_t in_hint) {
    uint8_t* getter = lock_segment(m_getter);
    if (getter == nullptr) return false;
    if (m_getter.mapped_size() >= kBlockHeaderSize) write_u32(getter, kReportedHintOffset, in_hint);
    m_getter.unlock();
    return true;
}

void Dialtrove::clear_stale_reported_hint() {
    // A publisher that ended without letting go (it crashed) left its hint; this publisher
    // reports nothing yet, so editors must not show the old program's values as its own.
    if (m_reported != nullptr && m_reported->segment.is_open()) return;
    if (m_getter.glance_u32(kReportedHintOffset) == kReportedHint) write_reported_hint(0);
}

void Dialtrove::release_reported() {
    if (m_reported == nullptr) return;
    // The hint goes with the publisher that wrote it; an editor that still holds the segment
    // keeps what it read.
    if (m_reported->segment.is_open() && m_knocker.is_created() && m_getter.is_open()) write_reported_hint(0);
    m_reported.reset();
}

Dialtrove::Reported* Dialtrove::reported_segment(bool in_make) {
    if (m_buffer == nullptr) return nullptr;
    if (m_reported == nullptr) m_reported.reset(new Reported);
    Reported& reported = *m_reported;
    if (reported.segment.is_open()) {
        if (in_make) {
            if (!reported.hinted) reported.hinted = write_reported_hint(kReportedHint);
        } else if (m_getter.glance_u32(kReportedHintOffset) != kReportedHint) {
            // The publisher that reported has gone, or one that reports nothing took its place.
            reported.segment.close();
            reported.cached = false;
            return nullptr;
        }
        return &reported;
    }
    const std::string name = channel_names::reported(m_name);
    if (in_make) {
        if (reported.segment.create(name.c_str(), reported_size(m_count)) != 0) return nullptr;
        if (reported.segment.mapped_size() < reported_size(m_count)) {
            print_log("[Error] Dialtrove::report_controls(%s)- the segment is smaller than this channel's capacity "
                      "needs; not used.",
                      name.c_str());
            reported.segment.close();
            return nullptr;
        }
        // A segment that an earlier publisher made (editors kept it) goes on with its sequence,
        // so that no editor takes a new report for the one it read last.
        reported.sequence = reported.segment.glance_u32(kReportedSequenceOffset);
        // Without the getter's lock now, the hint is written at the next report.
        reported.hinted = write_reported_hint(kReportedHint);
        return &reported;
    }
    if (m_getter.glance_u32(kReportedHintOffset) != kReportedHint) return nullptr;
    const auto now = std::chrono::steady_clock::now();
    if (reported.failed && now - reported.failed_at < std::chrono::seconds(1)) return nullptr;
    if (reported.segment.open(name.c_str()) != 0) {
        reported.failed = true;
        reported.failed_at = now;
        return nullptr;
    }
    reported.failed = false;
    reported.cached = false;
    return &reported;
}

bool Dialtrove::write_reported() {
    Reported& reported = *m_reported;
    SharedMemory& segment = reported.segment;
    uint8_t* bytes = lock_segment(segment);
    if (bytes == nullptr) return false;
    // The publisher made the segment for its own capacity; a joined one of another size is refused.
    const uint64_t mapped = segment.mapped_size();
    if (mapped < reported_size(m_count)) {
        segment.unlock();
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(reported.values.size(), m_count));
    // The torn mark is seen before anything else of the write, and the whole mark after all of
    // it: a reader that glances at the mark and the sequence without the lock (read_reported_block)
    // then never takes a block being written for the one it read.
    __atomic_store_n(reinterpret_cast<uint32_t*>(bytes + kDataMarkOffset), TornMark, __ATOMIC_RELAXED);
    __atomic_thread_fence(__ATOMIC_RELEASE);
    // An empty vector's data() may be null, which memcpy must not get even for no bytes.
    if (count > 0) std::memcpy(bytes + kBlockHeaderSize, reported.values.data(), uint64_t{kRecordSize} * count);
    uint8_t* marks = bytes + kBlockHeaderSize + uint64_t{kRecordSize} * m_count;
    const size_t marked = std::min<size_t>(reported.marks.size(), m_count);
    if (marked > 0) std::memcpy(marks, reported.marks.data(), marked);
    std::memset(marks + marked, 0, m_count - marked);
    write_u32(bytes, kCountOffset, count);
    __atomic_store_n(reinterpret_cast<uint32_t*>(bytes + kReportedSequenceOffset), ++reported.sequence,
                     __ATOMIC_RELEASE);
    write_u32(bytes, kReportedRoomOffset, m_count);
    __atomic_store_n(reinterpret_cast<uint32_t*>(bytes + kDataMarkOffset), BlockMark, __ATOMIC_RELEASE);
    segment.unlock();
    signal_change();
    return !segment.is_damaged();
}

bool Dialtrove::is_damaged() const {
    return m_getter.is_damaged() || m_setter.is_damaged() || (m_reported != nullptr && m_reported->segment.is_damaged());
}

void Dialtrove::index_published(const std::vector<CtrlPlusInfo>* in_typed) {
    if (m_reported == nullptr) {
        // Nothing reported or marked yet: nothing to carry over, and nothing is made unless marked.
        bool any_mark = false;
        if (in_typed != nullptr)
            for (const CtrlPlusInfo& info : *in_typed) any_mark = any_mark || info.meta.read_only;
        if (!any_mark) return;
        m_reported.reset(new Reported);
    }
    Reported& reported = *m_reported;
    const uint32_t count = static_cast<uint32_t>(m_published.size());
    reported.index.clear();
    for (uint32_t i = 0; i < count; ++i) reported.index.emplace(record_name(m_published[i]), i);
    // Values of controls still published with the same kind stay; the others go.
    std::vector<ControlRecord> kept;
    std::vector<uint32_t> place(count, 0);
    for (const ControlRecord& value : reported.values) {
        const auto found = reported.index.find(record_name(value));
        if (found == reported.index.end() || m_published[found->second].type != value.type) continue;
        kept.push_back(value);
        place[found->second] = static_cast<uint32_t>(kept.size());
    }
    reported.values.swap(kept);
    reported.place.swap(place);
    reported.marks.assign(count, 0);
    bool any_mark = false;
    if (in_typed != nullptr) {
        for (uint32_t i = 0; i < count && i < in_typed->size(); ++i) {
            reported.marks[i] = (*in_typed)[i].meta.read_only ? kReadOnlyMark : 0;
            any_mark = any_mark || (*in_typed)[i].meta.read_only;
        }
    }
    if (!reported.segment.is_open() && !any_mark) return;
    if (reported_segment(true) != nullptr) write_reported();
}

bool Dialtrove::report_controls(const ControlRecord* in_p_ary, uint32_t num) {
    if (m_buffer == nullptr || !m_knocker.is_created() || m_published.empty() || (in_p_ary == nullptr && num > 0))
        return false;
    if (m_reported == nullptr) {
        m_reported.reset(new Reported);
        index_published(nullptr);
    }
    Reported& reported = *m_reported;
    // As every write of records, a report reads at most the channel's capacity of them, whatever
    // count the caller gives: nothing is read past that, nor allocated for it.
    num = std::min(num, m_count);
    // Every record is checked before anything changes, so that a refused report reports nothing.
    std::vector<uint32_t> places(num);
    for (uint32_t i = 0; i < num; ++i) {
        const std::string name = record_name(in_p_ary[i]);
        const auto found = reported.index.find(name);
        if (found == reported.index.end() || m_published[found->second].type != in_p_ary[i].type) {
            print_log("[Warning] Dialtrove::report_controls(%s)- '%s' is %s; nothing reported.", m_name, name.c_str(),
                      found == reported.index.end() ? "not published" : "published with another kind");
            return false;
        }
        places[i] = found->second;
    }
    if (reported_segment(true) == nullptr) return false;
    for (uint32_t i = 0; i < num; ++i) {
        ControlRecord record = in_p_ary[i];
        if (record.type == CtrlType::Text) record.text[kMaxTextLength] = '\0';
        uint32_t& at = reported.place[places[i]];
        if (at == 0) {
            reported.values.push_back(record);
            at = static_cast<uint32_t>(reported.values.size());
        } else {
            reported.values[at - 1] = record;
        }
    }
    return write_reported();
}

bool Dialtrove::set_read_only(const char* in_name, bool in_read_only) {
    if (m_buffer == nullptr || in_name == nullptr || !m_knocker.is_created() || m_published.empty()) return false;
    if (m_reported == nullptr) {
        m_reported.reset(new Reported);
        index_published(nullptr);
    }
    Reported& reported = *m_reported;
    const auto found = reported.index.find(in_name);
    if (found == reported.index.end()) return false;
    reported.marks[found->second] = in_read_only ? kReadOnlyMark : 0;
    return reported_segment(true) != nullptr && write_reported();
}

Dialtrove::ReportedRead Dialtrove::read_reported_block(std::vector<ControlRecord>* out_values,
                                                       std::vector<uint8_t>* out_marks, bool in_fresh) {
    Reported* reported = reported_segment(m_knocker.is_created() && m_reported != nullptr &&
                                          m_reported->segment.is_open());
    if (reported == nullptr) {
        // The getter's hint says whether the publisher has the segment: without it there is
        // nothing to read; with it, a segment that cannot be joined is unreadable, not absent.
        if (m_buffer == nullptr || m_getter.glance_u32(kReportedHintOffset) != kReportedHint) return ReportedRead::None;
        return ReportedRead::Damaged;
    }
    SharedMemory& segment = reported->segment;
    // Nothing reported since the last read (the block whole, its sequence the same): that read
    // stands, without the lock. The mark is looked at first: a write that began before shows it
    // torn, and one that ended since shows a new sequence.
    if (reported->cached && !in_fresh && !segment.is_damaged()) {
        const uint8_t* glance = segment.shared_bytes(0, kBlockHeaderSize);
        if (glance != nullptr &&
            __atomic_load_n(reinterpret_cast<const uint32_t*>(glance + kDataMarkOffset), __ATOMIC_ACQUIRE) == BlockMark &&
            __atomic_load_n(reinterpret_cast<const uint32_t*>(glance + kReportedSequenceOffset), __ATOMIC_ACQUIRE) ==
                reported->cached_sequence) {
            if (out_values != nullptr) *out_values = reported->cached_values;
            if (out_marks != nullptr) *out_marks = reported->cached_marks;
            return ReportedRead::Read;
        }
    }
    reported->cached = false;
    const uint8_t* bytes = lock_segment(segment);
    if (bytes == nullptr) return segment.is_damaged() ? ReportedRead::Damaged : ReportedRead::LockFailed;
    const uint64_t mapped = segment.mapped_size();
    const uint32_t mark = mapped < kBlockHeaderSize ? 0 : read_u32(bytes, kDataMarkOffset);
    const uint32_t room = mark == BlockMark ? read_u32(bytes, kReportedRoomOffset) : 0;
    // Everything read is bounded by what the segment maps, whatever its header says.
    if (mark != BlockMark || reported_size(room) > mapped) {
        segment.unlock();
        if (mark == TornMark)
            print_log("[Warning] Dialtrove::get_reported(%s)- left half written by a publisher that ended; not read "
                      "until its next report.",
                      segment.name());
        return ReportedRead::Damaged;
    }
    const uint32_t count = std::min(read_u32(bytes, kCountOffset), room);
    reported->cached_values.resize(count);
    if (count > 0) std::memcpy(reported->cached_values.data(), bytes + kBlockHeaderSize, uint64_t{kRecordSize} * count);
    const uint8_t* marks = bytes + kBlockHeaderSize + uint64_t{kRecordSize} * room;
    reported->cached_marks.assign(marks, marks + room);
    reported->cached_sequence = read_u32(bytes, kReportedSequenceOffset);
    segment.unlock();
    if (segment.is_damaged()) return ReportedRead::Damaged;
    reported->cached = true;
    if (out_values != nullptr) *out_values = reported->cached_values;
    if (out_marks != nullptr) *out_marks = reported->cached_marks;
    return ReportedRead::Read;
}

bool Dialtrove::read_reported(std::vector<ControlRecord>* out_values, std::vector<uint8_t>* out_marks) {
    return read_reported_block(out_values, out_marks) == ReportedRead::Read;
}

bool Dialtrove::get_reported(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    // Straight from the block last read, which the read keeps (or takes again when a report came).
    if (out_p_ary == nullptr || !read_reported(nullptr, nullptr) || m_reported == nullptr) return false;
    const std::vector<ControlRecord>& values = m_reported->cached_values;
    if (values.empty()) return false;
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(values.size(), num));
    std::memcpy(out_p_ary, values.data(), uint64_t{kRecordSize} * count);
    if (out_num != nullptr) *out_num = count;
    return true;
}

bool Dialtrove::get_read_only(std::vector<bool>& out_flags) {
    std::vector<ControlRecord> published(m_count);
    uint32_t count = 0;
    if (m_buffer == nullptr || !find_getter(published.data(), m_count, &count)) return false;
    std::vector<uint8_t> marks;
    if (!read_reported(nullptr, &marks)) marks.clear();
    out_flags.assign(count, false);
    for (uint32_t i = 0; i < count && i < marks.size(); ++i) out_flags[i] = (marks[i] & kReadOnlyMark) != 0;
    return true;
}

Dialtrove::UpdateResult Dialtrove::refuses_read_only(const std::vector<CtrlPlus>& in_changes,
                                                     const std::vector<CtrlPlusInfo>& in_published,
                                                     std::string* out_name) {
    if (in_changes.empty()) return UpdateResult::Updated;
    std::vector<uint8_t> marks;
    // Marks that cannot be read say nothing: the update fails closed, never writing a control
    // that may be read-only. Read under the lock, as the write that follows is.
    switch (read_reported_block(nullptr, &marks, true)) {
        case ReportedRead::Read:
            break;
        case ReportedRead::None:
            return UpdateResult::Updated;
        case ReportedRead::LockFailed:
            if (out_name != nullptr) *out_name = in_changes.front().name;
            return UpdateResult::MarksLocked;
        case ReportedRead::Damaged:
            if (out_name != nullptr) *out_name = in_changes.front().name;
            return UpdateResult::MarksDamaged;
    }
    for (const CtrlPlus& change : in_changes) {
        for (size_t i = 0; i < in_published.size() && i < marks.size(); ++i) {
            if (in_published[i].name != change.name || (marks[i] & kReadOnlyMark) == 0) continue;
            if (out_name != nullptr) *out_name = change.name;
            return UpdateResult::ReadOnly;
        }
    }
    return UpdateResult::Updated;
}

}  // namespace dialtrove
