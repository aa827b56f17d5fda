// The channel on typed lists: entries are converted to and from the records of the local block,
// which then moves with the same block helpers as the raw arrays, so either kind of operation
// reads what the other wrote. The entry types differ only in which numbers they carry; the
// per-type steps are the put_numbers/take_numbers overloads, everything else is written once.
// update_controls changes named records of the setter block in one hold of its lock.
#include <algorithm>
#include <cstring>

#include "block_bytes.h"
#include "dialtrove.h"
#include "setter_left.h"

namespace dialtrove {

namespace {

// An all-zero record: reading its numbers gives an entry's numbers their zero value.
const ControlRecord kBlankRecord{};

// ---- Numbers, per entry type -----------------------------------------------------------------

void put_float(uint8_t* out_slot, float in_value) { std::memcpy(out_slot, &in_value, sizeof in_value); }

float take_float(const uint8_t* in_slot) {
    float value;
    std::memcpy(&value, in_slot, sizeof value);
    return value;
}

void put_slot(uint8_t* out_slot, const ValueSlot& in_slot) { std::memcpy(out_slot, in_slot.data(), kSlotSize); }

void take_slot(const uint8_t* in_slot, ValueSlot& out_slot) { std::memcpy(out_slot.data(), in_slot, kSlotSize); }

// Only the bytes an entry carries are written; the rest of the record keeps what it held.
void put_numbers(const Ctrl& in_entry, ControlRecord& out_record) { put_float(out_record.slots.value, in_entry.value); }

void put_numbers(const CtrlInfo& in_entry, ControlRecord& out_record) {
    put_float(out_record.slots.value, in_entry.value);
    put_float(out_record.slots.min, in_entry.min);
    put_float(out_record.slots.max, in_entry.max);
}

void put_numbers(const CtrlPlus& in_entry, ControlRecord& out_record) { put_slot(out_record.slots.value, in_entry.value); }

void put_numbers(const CtrlPlusInfo& in_entry, ControlRecord& out_record) {
    put_slot(out_record.slots.value, in_entry.value);
    put_slot(out_record.slots.min, in_entry.min);
    put_slot(out_record.slots.max, in_entry.max);
}

void take_numbers(const ControlRecord& in_record, Ctrl& out_entry) { out_entry.value = take_float(in_record.slots.value); }

void take_numbers(const ControlRecord& in_record, CtrlInfo& out_entry) {
    out_entry.value = take_float(in_record.slots.value);
    out_entry.min = take_float(in_record.slots.min);
    out_entry.max = take_float(in_record.slots.max);
}

void take_numbers(const ControlRecord& in_record, CtrlPlus& out_entry) { take_slot(in_record.slots.value, out_entry.value); }

void take_numbers(const ControlRecord& in_record, CtrlPlusInfo& out_entry) {
    take_slot(in_record.slots.value, out_entry.value);
    take_slot(in_record.slots.min, out_entry.min);
    take_slot(in_record.slots.max, out_entry.max);
}

// ---- Whole entries ---------------------------------------------------------------------------

// Copies at most the field's size less one byte and zeroes the rest, so the field always ends
// with a zero byte and carries nothing of what it held before.
template <size_t Size>
void put_text_field(char (&out_field)[Size], const std::string& in_text) {
    std::memset(out_field, 0, Size);
    std::memcpy(out_field, in_text.data(), std::min(in_text.size(), Size - 1));
}

// The characters up to the first zero byte, or the whole field when it has none.
template <size_t Size>
void take_text_field(const char (&in_field)[Size], std::string& out_text) {
    out_text.assign(in_field, static_cast<size_t>(std::find(in_field, in_field + Size, '\0') - in_field));
}

bool is_text(uint32_t in_type) { return in_type == CtrlType::Text; }

template <class Entry>
void put_entry(const Entry& in_entry, ControlRecord& out_record) {
    put_text_field(out_record.name, in_entry.name);
    out_record.type = in_entry.type;
    if (is_text(in_entry.type))
        put_text_field(out_record.text, in_entry.text);  // the text covers the number slots
    else
        put_numbers(in_entry, out_record);
}

// Fills every field of the entry but its text, which the caller keeps empty for numbers.
template <class Entry>
void take_entry(const ControlRecord& in_record, Entry& out_entry) {
    take_text_field(in_record.name, out_entry.name);
    out_entry.type = in_record.type;
    if (is_text(in_record.type)) {
        take_text_field(in_record.text, out_entry.text);
        take_numbers(kBlankRecord, out_entry);  // a Text control has no numbers
    } else {
        take_numbers(in_record, out_entry);
    }
}

// ---- Changing named controls ----------------------------------------------------------------

// The value record of a control that was never set: its published default.
void put_default(const CtrlPlusInfo& in_info, ControlRecord& out_record) {
    std::memset(&out_record, 0, sizeof out_record);
    put_text_field(out_record.name, in_info.name);
    out_record.type = in_info.type;
    if (is_text(in_info.type))
        put_text_field(out_record.text, in_info.text);
    else
        put_slot(out_record.slots.value, in_info.value);
}

bool has_name(const ControlRecord& in_record, const std::string& in_name) {
    const size_t length =
        static_cast<size_t>(std::find(in_record.name, in_record.name + sizeof in_record.name, '\0') - in_record.name);
    return length == in_name.size() && std::memcmp(in_record.name, in_name.data(), length) == 0;
}

bool same_name(const ControlRecord& in_a, const ControlRecord& in_b) {
    return std::strncmp(in_a.name, in_b.name, sizeof in_a.name) == 0;
}

const CtrlPlusInfo* find_published(const std::vector<CtrlPlusInfo>& in_published, const std::string& in_name) {
    for (const auto& info : in_published)
        if (info.name == in_name) return &info;
    return nullptr;
}

// True when one of in_entries (published descriptions or changes) names in_record.
template <class Entry>
bool names_record(const std::vector<Entry>& in_entries, const ControlRecord& in_record) {
    return std::any_of(in_entries.begin(), in_entries.end(),
                       [&](const Entry& in_entry) { return has_name(in_record, in_entry.name); });
}

// Where the value of control in_name goes among the first *io_count of in_records (room for
// in_room): its own record; else a new record at the end; else the record of a control that is no
// longer published, or the second record of a name that appears twice. Since the publisher
// publishes at most the capacity, one of these exists unless the two sides' capacities differ;
// then in_room is returned. A record that is taken over starts all zero.
uint32_t place_of(ControlRecord* in_records, uint32_t* io_count, uint32_t in_room, const std::string& in_name,
                  const std::vector<CtrlPlusInfo>& in_published) {
    const uint32_t count = *io_count;
    for (uint32_t i = 0; i < count; ++i)
        if (has_name(in_records[i], in_name)) return i;
    uint32_t place = in_room;
    if (count < in_room) {
        place = (*io_count)++;
    } else {
        for (uint32_t i = 0; i < count && place == in_room; ++i)
            if (!names_record(in_published, in_records[i])) place = i;
        for (uint32_t i = 1; i < count && place == in_room; ++i)
            for (uint32_t j = 0; j < i && place == in_room; ++j)
                if (same_name(in_records[i], in_records[j])) place = i;
    }
    if (place < in_room) std::memset(&in_records[place], 0, sizeof in_records[place]);
    return place;
}

}  // namespace

// ---- Shared steps ----------------------------------------------------------------------------

// The typed writes fill the local block and hand it to the raw operation, which makes its checks
// (doorbell, published descriptions) only then. A refused write thus leaves new records in the
// local block, which is harmless: it is scratch that every read loads again before it is read.
template <class Entry>
uint32_t Dialtrove::fill_local_records(const std::vector<Entry>& in_list) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(in_list.size(), m_count));
    for (uint32_t i = 0; i < count; ++i) put_entry(in_list[i], *local_record(i));
    return count;
}

template <class Entry>
bool Dialtrove::write_getter_list(const std::vector<Entry>& in_list) {
    if (m_buffer == nullptr) return false;  // no local block to fill
    return create_getter(local_record(0), fill_local_records(in_list));
}

template <class Entry>
bool Dialtrove::write_setter_list(const std::vector<Entry>& in_list) {
    if (m_buffer == nullptr) return false;  // no local block to fill
    return set_controls(local_record(0), fill_local_records(in_list));
}

template <class Entry>
Dialtrove::LoadResult Dialtrove::read_entries(SharedMemory& in_segment, std::vector<Entry>& out_list,
                                              bool in_take_triggers) {
    const LoadResult loaded = load_block(in_segment, in_take_triggers);
    if (loaded != LoadResult::Loaded) return loaded;
    const uint32_t count = local_count();
    out_list.clear();
    out_list.reserve(count);
    Entry scratch;
    for (uint32_t i = 0; i < count; ++i) {
        take_entry(*local_record(i), scratch);
        out_list.push_back(scratch);
        scratch.text.clear();
    }
    return LoadResult::Loaded;
}

template <class Entry>
bool Dialtrove::read_list(SharedMemory& in_segment, std::vector<Entry>& out_list) {
    return read_entries(in_segment, out_list) == LoadResult::Loaded;
}

template <class Entry>
bool Dialtrove::check_list(std::vector<Entry>& out_list) {
    if (m_buffer == nullptr) return false;
    // Unlike the raw check, a typed poll makes this object the doorbell's reader if it is not.
    take_doorbell();
    if (!knocks_waiting()) return false;
    return settle_knocks(read_entries(m_setter, out_list, true));
}

Dialtrove::UpdateResult Dialtrove::update_controls(const std::vector<CtrlPlus>& in_changes, std::string* out_name) {
    if (m_buffer == nullptr) return UpdateResult::NotOpen;
    std::vector<CtrlPlusInfo> published;
    switch (read_entries(m_getter, published)) {
        case LoadResult::Loaded:
            break;
        case LoadResult::LockFailed:
            return UpdateResult::LockFailed;
        case LoadResult::NotWritten:
            return UpdateResult::NotPublished;
        case LoadResult::Damaged:
            return UpdateResult::Damaged;
    }
    if (read_u32(m_buffer.get(), kGetterMarkOffset) != BlockMark) return UpdateResult::NotPublished;
    // Every name is checked before anything is written, so that a refused change changes nothing.
    for (const CtrlPlus& change : in_changes) {
        const CtrlPlusInfo* info = find_published(published, change.name);
        if (info == nullptr || info->type != change.type) {
            if (out_name != nullptr) *out_name = change.name;
            return info == nullptr ? UpdateResult::UnknownControl : UpdateResult::WrongKind;
        }
    }
    const UpdateResult marks = refuses_read_only(in_changes, published, out_name);
    if (marks != UpdateResult::Updated) return marks;

    // Read, change and write in one hold of the lock: no other writer comes in between. The
    // records are changed in the local block, so that nothing is written unless all fit.
    uint8_t* segment = lock_segment(m_setter);
    if (segment == nullptr) return m_setter.is_damaged() ? UpdateResult::Damaged : UpdateResult::LockFailed;
    if (m_setter.mapped_size() < kBlockHeaderSize) {  // only a foreign maker could make it so small
        m_setter.unlock();
        return UpdateResult::NotOpen;
    }
    const uint32_t room = records_fitting(m_setter);
    ControlRecord* records = local_record(0);
    uint32_t count = 0;
    const uint32_t mark = read_u32(segment, kDataMarkOffset);
    if (mark == TornMark) {
        // What the block held is unknown: defaults in its place would undo what was tuned.
        m_setter.unlock();
        print_log("[Warning] Dialtrove::update_controls(%s)- the values were left half written by a writer that "
                  "ended; not changed until a whole write (set_controls) replaces them.",
                  m_setter.name());
        return UpdateResult::Damaged;
    }
    if (mark == BlockMark) {
        count = std::min(read_u32(segment, kCountOffset), room);
        std::memcpy(records, segment + kBlockHeaderSize, uint64_t{kRecordSize} * count);
    } else {
        // Nothing set yet: the update starts from the published defaults, with every event
        // false (a default is no trigger).
        count = static_cast<uint32_t>(std::min<uint64_t>(published.size(), room));
        for (uint32_t i = 0; i < count; ++i) {
            put_default(published[i], records[i]);
            if (records[i].type == CtrlType::Event) put_float(records[i].slots.value, 0.0f);
        }
    }
    // An event that is not named keeps a trigger that the publisher has not taken yet, and goes
    // back to false once it has been taken. One that is named is a new trigger (or false).
    for (uint32_t i = 0; i < count; ++i) {
        if (records[i].type != CtrlType::Event) continue;
        const bool taken = std::memcmp(records[i].slots.reserved, &kTriggerTakenMark, sizeof kTriggerTakenMark) == 0;
        if (names_record(in_changes, records[i]) || taken) std::memset(records[i].slots.reserved, 0, 4);
        if (taken && !names_record(in_changes, records[i])) put_float(records[i].slots.value, 0.0f);
    }
    for (const CtrlPlus& change : in_changes) {
        const uint32_t place = place_of(records, &count, room, change.name, published);
        if (place == room) {
            m_setter.unlock();
            if (out_name != nullptr) *out_name = change.name;
            return UpdateResult::UnknownControl;
        }
        // A fire named adds one to the event's count; false leaves nothing waiting.
        const uint32_t fires = setter_left::fires(records[place]);
        const uint32_t taken = setter_left::taken_fires(records[place]);
        put_entry(change, records[place]);
        if (change.type == CtrlType::Event) {
            if (change.value[0] != 0.0f) setter_left::set_fires(&records[place], fires + 1, taken);
            else setter_left::set_fires(&records[place], fires, fires);
        }
    }
    const bool written = write_block(m_setter, records, count);  // nested in the hold taken above
    m_setter.unlock();
    if (!written && m_setter.is_damaged()) return UpdateResult::Damaged;
    // Rung after the setter segment is unlocked, so that a woken reader finds the values.
    const bool rung = m_knocker.knock() == 0;
    signal_change();
    return rung ? UpdateResult::Updated : UpdateResult::NoReader;
}

Dialtrove::UpdateResult Dialtrove::update_controls(const ControlRecord* in_p_ary, uint32_t num, std::string* out_name) {
    // At most the channel's capacity of records is read (and allocated for), as by set_controls.
    num = std::min(num, m_count);
    std::vector<CtrlPlus> changes(num);
    for (uint32_t i = 0; i < num; ++i) take_entry(in_p_ary[i], changes[i]);
    return update_controls(changes, out_name);
}

// ---- Typed operations ------------------------------------------------------------------------

bool Dialtrove::set_controls(const std::vector<Ctrl>& in_list) { return write_setter_list(in_list); }
bool Dialtrove::set_controls(const std::vector<CtrlPlus>& in_list) { return write_setter_list(in_list); }

bool Dialtrove::get_controls(std::vector<Ctrl>& out_list) { return read_list(m_setter, out_list); }
bool Dialtrove::get_controls(std::vector<CtrlPlus>& out_list) { return read_list(m_setter, out_list); }

bool Dialtrove::check_controls(std::vector<Ctrl>& out_list) { return check_list(out_list); }
bool Dialtrove::check_controls(std::vector<CtrlPlus>& out_list) { return check_list(out_list); }

bool Dialtrove::check_controls(std::vector<CtrlPlus>& out_list, std::vector<std::string>* out_fired) {
    if (!check_list(out_list)) return false;
    if (out_fired != nullptr) {
        // The local block still holds the records as the poll copied them, with their counts.
        out_fired->clear();
        for (uint32_t i = 0; i < local_count() && i < out_list.size(); ++i)
            out_fired->insert(out_fired->end(), fires_of(*local_record(i)), out_list[i].name);
    }
    return true;
}

bool Dialtrove::get_controls(std::vector<CtrlPlus>& out_list, std::vector<uint32_t>* out_fire_counts) {
    std::vector<CtrlPlus> list;
    if (read_entries(m_setter, list) != LoadResult::Loaded) return false;
    if (out_fire_counts != nullptr) {
        out_fire_counts->assign(list.size(), 0);
        for (uint32_t i = 0; i < local_count() && i < list.size(); ++i)
            if (list[i].type == CtrlType::Event) (*out_fire_counts)[i] = setter_left::fires(*local_record(i));
    }
    out_list.swap(list);
    return true;
}

bool Dialtrove::resume_controls(std::vector<CtrlPlus>& out_list) {
    if (m_buffer == nullptr) return false;
    uint32_t got = 0;
    if (!resume_controls(local_record(0), m_count, &got)) return false;
    std::vector<CtrlPlus> list(got);
    for (uint32_t i = 0; i < got; ++i) take_entry(*local_record(i), list[i]);
    out_list.swap(list);
    return true;
}

bool Dialtrove::get_left(std::vector<CtrlPlus>& out_list) {
    std::vector<ControlRecord> left;
    if (read_setter(nullptr, &left) != LoadResult::Loaded) return false;
    std::vector<CtrlPlus> list(left.size());
    for (size_t i = 0; i < left.size(); ++i) take_entry(left[i], list[i]);
    out_list.swap(list);
    return true;
}

bool Dialtrove::create_getter(const std::vector<CtrlInfo>& in_list) { return write_getter_list(in_list); }
bool Dialtrove::create_getter(const std::vector<CtrlPlusInfo>& in_list) {
    if (!write_getter_list(in_list)) return false;
    // The raw write has cleared the read-only marks; the descriptions' own go in now.
    index_published(&in_list);
    return true;
}

template <class Entry>
bool Dialtrove::report_list(const std::vector<Entry>& in_list) {
    std::vector<ControlRecord> records(in_list.size());
    for (size_t i = 0; i < in_list.size(); ++i) put_entry(in_list[i], records[i]);
    return report_controls(records.data(), static_cast<uint32_t>(records.size()));
}

bool Dialtrove::report_controls(const std::vector<Ctrl>& in_list) { return report_list(in_list); }
bool Dialtrove::report_controls(const std::vector<CtrlPlus>& in_list) { return report_list(in_list); }

bool Dialtrove::get_reported(std::vector<CtrlPlus>& out_list) {
    std::vector<ControlRecord> records;
    if (!read_reported(&records, nullptr) || records.empty()) return false;
    std::vector<CtrlPlus> list(records.size());
    for (size_t i = 0; i < records.size(); ++i) take_entry(records[i], list[i]);
    out_list.swap(list);
    return true;
}

bool Dialtrove::find_getter(std::vector<CtrlInfo>& out_list) { return read_list(m_getter, out_list); }
bool Dialtrove::find_getter(std::vector<CtrlPlusInfo>& out_list) { return read_list(m_getter, out_list); }

}  // namespace dialtrove
