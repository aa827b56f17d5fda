// The channel on raw record arrays. A block moves between the caller's array and a segment in
// one copy under the segment's lock: the header and the records that the count covers, nothing
// past them (those bytes carry no meaning), so the cost follows the controls sent, not the
// capacity. Every copy is bounded by the bytes the segment really maps and by this channel's
// capacity, so that a peer that made the segment with another capacity, or wrote a wrong count,
// cannot make us read or write outside any buffer.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "block_bytes.h"
#include "channel_names.h"
#include "dialtrove.h"
#include "platform/platform.h"
#include "reported.h"
#include "setter_left.h"

namespace dialtrove {

Dialtrove::Dialtrove() : m_name{}, m_buf_size(0), m_count(0), m_knock_pending(false),
      m_getter_published(false), m_run_started(false) {}

Dialtrove::~Dialtrove() { release(); }

int Dialtrove::init(std::string name, uint32_t count, sys::RefusalReason* out_refusal) {
    assert(m_buffer == nullptr);  // an open channel is released before it is opened again
    // The doorbell's name is checked first (too long, or read by Windows as a path out of the
    // mailslot folder; logged), so that nothing is made for a refused name.
    if (m_knocker.init(channel_names::doorbell(name).c_str()) < 0) return -1;
    m_count = count;
    m_buf_size = uint64_t{kRecordSize} * count + kBlockHeaderSize;
    // Not a vector: a failed allocation is an init that fails (-1), and only new (std::nothrow)
    // reports one without an exception, under AddressSanitizer too.
    m_buffer.reset(new (std::nothrow) uint8_t[m_buf_size]);
    if (m_buffer == nullptr || m_getter.create(channel_names::getter(name).c_str(), m_buf_size, out_refusal) < 0 ||
        m_setter.create(channel_names::setter(name).c_str(), m_buf_size, out_refusal) < 0) {
        release();
        return -1;
    }
    std::memset(m_buffer.get(), 0, m_buf_size);
    m_waker = sys::open_change_waker(channel_names::wake(name).c_str());
    std::strncpy(m_name, name.c_str(), MaxNumName);
    m_name[MaxNumName] = '\0';
    return 0;
}

void Dialtrove::release() {
    m_buffer.reset();
    // Also after a failed allocation in init, which had set the size already.
    m_buf_size = 0;
    m_knock_pending = false;
    m_getter_published = false;
    m_run_started = false;
    release_reported();
    // A publisher letting go is news to the editors that wait: woken once the doorbell is
    // given up, they find it gone.
    if (m_knocker.is_created()) {
        m_knocker.close_slot();
        signal_change();
    }
    sys::close_change_waker(m_waker);
    m_waker = nullptr;
    m_published.clear();
    m_getter.close();
    m_setter.close();
    m_knocker.close();
}

// ---- Local block -----------------------------------------------------------------------------

uint32_t Dialtrove::records_fitting(const SharedMemory& in_segment) const {
    const uint64_t mapped = in_segment.mapped_size();
    if (mapped < kBlockHeaderSize) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(m_count, (mapped - kBlockHeaderSize) / kRecordSize));
}

uint32_t Dialtrove::local_count() const { return std::min(read_u32(m_buffer.get(), kCountOffset), m_count); }

ControlRecord* Dialtrove::local_record(uint32_t in_index) const {
    return reinterpret_cast<ControlRecord*>(m_buffer.get() + kBlockHeaderSize + uint64_t{kRecordSize} * in_index);
}

// ---- Block helpers ---------------------------------------------------------------------------

namespace {

ControlRecord* segment_record(uint8_t* in_segment, uint32_t in_index) {
    return reinterpret_cast<ControlRecord*>(in_segment + kBlockHeaderSize + uint64_t{kRecordSize} * in_index);
}

bool is_event_on(const ControlRecord& in_record) {
    float value;
    std::memcpy(&value, in_record.slots.value, sizeof value);
    return in_record.type == CtrlType::Event && value != 0.0f;
}

bool is_trigger_taken(const ControlRecord& in_record) {
    return std::memcmp(in_record.slots.reserved, &kTriggerTakenMark, sizeof kTriggerTakenMark) == 0;
}

void set_trigger_taken(ControlRecord* io_record, bool in_taken) {
    const uint32_t mark = in_taken ? kTriggerTakenMark : 0;
    std::memcpy(io_record->slots.reserved, &mark, sizeof mark);
}

bool same_event(const ControlRecord& in_a, const ControlRecord& in_b) {
    return in_a.type == CtrlType::Event && in_b.type == CtrlType::Event &&
           std::strncmp(in_a.name, in_b.name, sizeof in_a.name) == 0;
}

// Puts the new record of an event, from a whole setter write, in place of the old record at the
// same position. A trigger that the publisher has not taken yet stays set (with its fires) when
// the new record gives the same event as false; an event given as true is a new fire, unless it
// is the record written back as it was read (the taken one still true, as a peer's poll leaves
// it, or the waiting one with its fire count unchanged). A writer that counted its fire (a fire
// count above the old one) keeps its count; any other fire adds one.
void place_setter_event(ControlRecord* io_place, const ControlRecord& in_new, bool in_had_old) {
    using namespace setter_left;
    ControlRecord old;
    std::memcpy(&old, io_place, kRecordSize);
    std::memcpy(io_place, &in_new, kRecordSize);
    const bool same = in_had_old && same_event(old, in_new);
    const uint32_t old_fires = same ? fires(old) : 0;
    const uint32_t old_taken = same ? taken_fires(old) : 0;
    const bool waiting = same && is_event_on(old) && !is_trigger_taken(old);
    if (!is_event_on(in_new)) {
        if (waiting) {
            std::memcpy(io_place->slots.value, old.slots.value, sizeof old.slots.value);
            set_fires(io_place, old_fires, old_taken);
        } else {
            set_fires(io_place, old_fires, old_fires);
        }
        set_trigger_taken(io_place, false);
        return;
    }
    if (same && is_event_on(old) && is_trigger_taken(old) && is_trigger_taken(in_new)) return;
    set_trigger_taken(io_place, false);
    const uint32_t counted = fires(in_new) - old_fires;
    const bool fresh = fires(in_new) == 0 && taken_fires(in_new) == 0;
    uint32_t now = old_fires + 1;
    if (counted != 0 && counted <= kMostFiresPending) now = fires(in_new);
    else if (waiting && !fresh) now = old_fires;  // the waiting trigger written back as read
    set_fires(io_place, now, old_taken);
}

}  // namespace

void Dialtrove::take_triggers(const SharedMemory& in_segment, uint8_t* io_bytes, ControlRecord* io_copy,
                              uint32_t in_copied) const {
    const uint32_t count = std::min(read_u32(io_bytes, kCountOffset), records_fitting(in_segment));
    const float off = 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        // The records copied are looked at in the caller's copy, which is the same as the
        // segment's and already in this processor's cache: the segment is touched only where
        // an event is on. Records the caller had no room for are looked at in the segment.
        const ControlRecord& seen = i < in_copied ? io_copy[i] : *segment_record(io_bytes, i);
        if (!is_event_on(seen)) continue;
        if (!is_trigger_taken(seen)) {
            // Taken: false in the segment from now on, so that a reader sees no lasting true and
            // a block written back as read fires nothing; the fires it stood for are counted.
            ControlRecord* record = segment_record(io_bytes, i);
            const uint32_t fires = setter_left::taken_fires(*record) + setter_left::pending_fires(*record);
            if (i < in_copied) setter_left::set_fires(&io_copy[i], fires, setter_left::taken_fires(*record));
            setter_left::set_fires(record, fires, fires);
            set_trigger_taken(record, true);
            std::memcpy(record->slots.value, &off, sizeof off);
        } else if (i < in_copied) {
            std::memcpy(io_copy[i].slots.value, &off, sizeof off);  // taken by an earlier poll
        }
    }
}

uint8_t* Dialtrove::lock_segment(SharedMemory& in_segment) {
    // A lock taken over from a holder that ended says nothing about the block: a writer marks
    // the block torn before it changes it (write_block), so only a writer cut short leaves the
    // mark, and a reader that died leaves the block as it was.
    return in_segment.lock();
}

sys::ChangeWord* Dialtrove::change_word() const {
    return reinterpret_cast<sys::ChangeWord*>(m_getter.shared_bytes(kChangeWordOffset, sizeof(sys::ChangeWord)));
}

void Dialtrove::signal_change() {
    if (sys::ChangeWord* word = change_word()) sys::raise_change(m_waker, word);
}

uint32_t Dialtrove::change_count() const {
    const sys::ChangeWord* word = change_word();
    return word == nullptr ? 0 : sys::change_count(word);
}

void Dialtrove::wait_for_change(uint32_t in_seen, uint32_t in_timeout_ms) {
    sys::ChangeWord* word = change_word();
    if (word == nullptr) return;
    sys::sleep_while_unchanged(m_waker, word, in_seen, in_timeout_ms);
}

void Dialtrove::interrupt_wait() {
    if (sys::ChangeWord* word = change_word()) sys::interrupt_sleep(m_waker, word);
}

bool Dialtrove::take_doorbell() {
    // Another live publisher holds the doorbell: its descriptions stay, since values would go to
    // it and not to this object (Knocker::create has logged why). The holder may republish.
    return m_knocker.is_created() || m_knocker.create() == 0;
}

void Dialtrove::restore_torn_getter() {
    // One load without the lock on every poll; the lock only when the block looks torn (a
    // writer that is busy this moment shows the mark too, and is waited for).
    if (m_published.empty() || !m_knocker.is_created() || m_getter.glance_u32(kDataMarkOffset) != TornMark) return;
    const uint8_t* segment = lock_segment(m_getter);
    if (segment == nullptr) return;
    if (read_u32(segment, kDataMarkOffset) == TornMark) {
        print_log("[Warning] Dialtrove::check_controls(%s)- the published descriptions were left half written by a "
                  "writer that ended; published again from this publisher's copy.",
                  m_getter.name());
        write_block(m_getter, m_published.data(), static_cast<uint32_t>(m_published.size()));
    }
    m_getter.unlock();
}

bool Dialtrove::knocks_waiting() {
    restore_torn_getter();
    if (m_knocker.read_slot_once()) m_knock_pending = true;
    return m_knock_pending;
}

bool Dialtrove::settle_knocks(LoadResult in_read) {
    // Only a lock that could not be taken keeps the knocks: the values are there, just not
    // reachable yet. A block that is not written (or left torn) is reported by the next knock.
    if (in_read != LoadResult::LockFailed) m_knock_pending = false;
    return in_read == LoadResult::Loaded;
}

bool Dialtrove::is_getter_published() {
    // Nothing takes the mark away while this object holds the segment, so one sighting is
    // enough: later value writes take no lock of the getter segment.
    if (m_getter_published) return true;
    const uint8_t* segment = lock_segment(m_getter);
    if (segment == nullptr) return false;
    m_getter_published = m_getter.mapped_size() >= kBlockHeaderSize && read_u32(segment, kGetterMarkOffset) == BlockMark;
    m_getter.unlock();
    if (m_getter.is_damaged()) m_getter_published = false;
    return m_getter_published;
}

bool Dialtrove::write_block(SharedMemory& in_segment, const ControlRecord* in_records, uint32_t in_num) {
    const bool is_getter = &in_segment == &m_getter;
    uint8_t* segment = lock_segment(in_segment);
    if (segment == nullptr) return false;
    if (in_segment.mapped_size() < kBlockHeaderSize) {  // only a foreign maker could make it so small
        in_segment.unlock();
        return false;
    }
    const uint32_t count = std::min(in_num, records_fitting(in_segment));
    // The setter's triggers are judged against the records of the old block.
    const uint32_t old_count = !is_getter && read_u32(segment, kDataMarkOffset) == BlockMark
                                   ? std::min(read_u32(segment, kCountOffset), records_fitting(in_segment))
                                   : 0;
    // Marked torn before anything else changes: should this process end in the middle of the
    // copy, every reader refuses the block instead of taking half of it.
    write_u32(segment, kDataMarkOffset, TornMark);
    if (is_getter) {
        std::memcpy(segment + kBlockHeaderSize, in_records, uint64_t{kRecordSize} * count);
    } else {
        // Values an earlier run left stay, after the new records, for the controls this write
        // does not give (a header without them costs one load).
        std::vector<ControlRecord> left;
        const bool any_left = setter_left::any(segment);
        if (any_left) {
            setter_left::take(segment, records_fitting(in_segment), old_count, &left);
            setter_left::drop_named(&left, in_records, count);
        }
        // Only a new event's record depends on the old one at its place (any other record
        // replaces what was there whole), so the records between two events go in one copy,
        // and the old block is read only where an event goes: a block without events costs
        // one copy, as the getter's does.
        uint32_t run = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (in_records[i].type != CtrlType::Event) continue;
            std::memcpy(segment_record(segment, run), in_records + run, uint64_t{kRecordSize} * (i - run));
            place_setter_event(segment_record(segment, i), in_records[i], i < old_count);
            run = i + 1;
        }
        std::memcpy(segment_record(segment, run), in_records + run, uint64_t{kRecordSize} * (count - run));
        if (any_left) setter_left::put(segment, records_fitting(in_segment), count, left);
    }
    // The first 128 bytes of the setter segment (where the getter mark would be) are never written.
    if (is_getter) write_u32(segment, kGetterMarkOffset, BlockMark);
    write_u32(segment, kCountOffset, count);
    write_u32(segment, kDataMarkOffset, BlockMark);  // a whole write: a torn mark is replaced
    in_segment.unlock();
    if (in_segment.is_damaged()) return false;  // cut during the copy: the write went nowhere
    if (is_getter) m_getter_published = true;
    return true;
}

Dialtrove::LoadResult Dialtrove::read_block(SharedMemory& in_segment, uint8_t* out_header, ControlRecord* out_records,
                                            uint32_t in_room, uint32_t* out_count, bool in_take_triggers) {
    if (m_buffer == nullptr) return LoadResult::NotWritten;
    uint8_t* segment = lock_segment(in_segment);
    if (segment == nullptr) return in_segment.is_damaged() ? LoadResult::Damaged : LoadResult::LockFailed;
    const uint32_t mark = in_segment.mapped_size() < kBlockHeaderSize ? 0 : read_u32(segment, kDataMarkOffset);
    if (mark != BlockMark) {
        in_segment.unlock();
        if (in_segment.is_damaged()) return LoadResult::Damaged;
        if (mark == TornMark)
            print_log("[Warning] Dialtrove::load_block(%s)- left half written by a writer that ended; not read "
                      "until the next whole write.",
                      in_segment.name());
        return LoadResult::NotWritten;
    }
    // Only records that the segment maps, that this channel has room for and that the caller
    // has room for are copied.
    const uint32_t count = std::min({read_u32(segment, kCountOffset), records_fitting(in_segment), in_room});
    if (out_header != nullptr) std::memcpy(out_header, segment, kBlockHeaderSize);
    std::memcpy(out_records, segment + kBlockHeaderSize, uint64_t{kRecordSize} * count);
    if (in_take_triggers) {
        take_triggers(in_segment, segment, out_records, count);
    } else if (&in_segment == &m_setter) {
        // A trigger that a peer's poll took stays true in the segment: it reads as false, as one
        // the library took, so that the block written back fires nothing.
        for (uint32_t i = 0; i < count; ++i) {
            if (!is_event_on(out_records[i]) || !is_trigger_taken(out_records[i])) continue;
            const float off = 0.0f;
            std::memcpy(out_records[i].slots.value, &off, sizeof off);
        }
    }
    in_segment.unlock();
    // Cut during the copy: what came is zeros of this process, not the block.
    if (in_segment.is_damaged()) return LoadResult::Damaged;
    *out_count = count;
    return LoadResult::Loaded;
}

Dialtrove::LoadResult Dialtrove::load_block(SharedMemory& in_segment, bool in_take_triggers) {
    uint32_t count = 0;
    const LoadResult loaded = read_block(in_segment, m_buffer.get(), local_record(0), m_count, &count, in_take_triggers);
    if (loaded == LoadResult::Loaded) write_u32(m_buffer.get(), kCountOffset, count);
    return loaded;
}

Dialtrove::LoadResult Dialtrove::read_records(SharedMemory& in_segment, ControlRecord* out_p_ary, uint32_t num,
                                              uint32_t* out_num, bool in_take_triggers) {
    uint32_t count = 0;
    const LoadResult loaded = read_block(in_segment, nullptr, out_p_ary, num, &count, in_take_triggers);
    if (loaded == LoadResult::Loaded && out_num != nullptr) *out_num = count;
    return loaded;
}

// ---- Raw operations --------------------------------------------------------------------------

bool Dialtrove::create_getter(const ControlRecord* in_p_ary, uint32_t num) {
    if (m_buffer == nullptr || !take_doorbell()) return false;
    // A run begins: before its descriptions are out, what the setter block holds goes aside as
    // an earlier run's, so that no editor builds on it for this program.
    if (!m_run_started) m_run_started = set_aside_earlier_run();
    if (!write_block(m_getter, in_p_ary, num)) return false;
    m_published.assign(in_p_ary, in_p_ary + std::min(num, records_fitting(m_getter)));
    clear_stale_reported_hint();
    index_published(nullptr);
    signal_change();
    return true;
}

bool Dialtrove::find_getter(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);
    return read_records(m_getter, out_p_ary, num, out_num) == LoadResult::Loaded;
}

bool Dialtrove::set_controls(const ControlRecord* in_p_ary, uint32_t num) {
    if (m_buffer == nullptr || !is_getter_published() || !write_block(m_setter, in_p_ary, num)) return false;
    // Rung after the setter segment is unlocked, so that a woken reader finds the values.
    const bool rung = m_knocker.knock() == 0;
    signal_change();
    return rung;
}

bool Dialtrove::get_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);
    return read_records(m_setter, out_p_ary, num, out_num) == LoadResult::Loaded;
}

bool Dialtrove::check_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);  // before the doorbell is drained
    if (!knocks_waiting()) return false;
    return settle_knocks(read_records(m_setter, out_p_ary, num, out_num, true));
}

}  // namespace dialtrove
