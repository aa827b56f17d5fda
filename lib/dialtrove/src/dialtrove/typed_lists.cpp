// The channel on typed lists: entries are converted to and from the records of the local block,
// which then moves with the same block helpers as the raw arrays, so either kind of operation
// reads what the other wrote. The entry types differ only in which numbers they carry; the
// per-type steps are the put_numbers/take_numbers overloads, everything else is written once.
#include <algorithm>
#include <cstring>

#include "dialtrove.h"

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

}  // namespace

// ---- Shared steps ----------------------------------------------------------------------------

template <class Entry>
void Dialtrove::fill_local_records(const std::vector<Entry>& in_list, uint32_t in_count) {
    for (uint32_t i = 0; i < in_count; ++i) put_entry(in_list[i], *local_record(i));
}

template <class Entry>
bool Dialtrove::write_getter_list(const std::vector<Entry>& in_list) {
    if (m_buffer == nullptr) return false;
    // A publisher that cannot get the doorbell still publishes.
    if (!m_knocker.is_created()) m_knocker.create();
    const uint32_t count = begin_getter_block(static_cast<uint32_t>(std::min<uint64_t>(in_list.size(), m_count)));
    fill_local_records(in_list, count);
    return store_block(m_getter);
}

template <class Entry>
bool Dialtrove::write_setter_list(const std::vector<Entry>& in_list) {
    if (m_buffer == nullptr || !is_getter_published()) return false;
    const uint32_t count = begin_setter_block(static_cast<uint32_t>(std::min<uint64_t>(in_list.size(), m_count)));
    fill_local_records(in_list, count);
    // The first 128 bytes (the getter mark among them) belong to the getter side.
    if (!store_block_from(kDataMarkOffset, m_setter)) return false;
    // Rung after the setter segment is unlocked, so that a woken reader finds the values.
    return m_knocker.knock() == 0;
}

template <class Entry>
bool Dialtrove::read_list(SharedMemory& in_segment, std::vector<Entry>& out_list) {
    if (!load_block(in_segment)) return false;
    const uint32_t count = local_count();
    out_list.clear();
    out_list.reserve(count);
    Entry scratch;
    for (uint32_t i = 0; i < count; ++i) {
        take_entry(*local_record(i), scratch);
        out_list.push_back(scratch);
        scratch.text.clear();
    }
    return true;
}

template <class Entry>
bool Dialtrove::check_list(std::vector<Entry>& out_list) {
    if (m_buffer == nullptr) return false;
    // Unlike the raw check, a typed poll makes this object the doorbell's reader if it is not.
    if (!m_knocker.is_created()) m_knocker.create();
    if (!m_knocker.read_slot_once()) return false;
    return read_list(m_setter, out_list);
}

// ---- Typed operations ------------------------------------------------------------------------

bool Dialtrove::set_controls(const std::vector<Ctrl>& in_list) { return write_setter_list(in_list); }
bool Dialtrove::set_controls(const std::vector<CtrlPlus>& in_list) { return write_setter_list(in_list); }

bool Dialtrove::get_controls(std::vector<Ctrl>& out_list) { return read_list(m_setter, out_list); }
bool Dialtrove::get_controls(std::vector<CtrlPlus>& out_list) { return read_list(m_setter, out_list); }

bool Dialtrove::check_controls(std::vector<Ctrl>& out_list) { return check_list(out_list); }
bool Dialtrove::check_controls(std::vector<CtrlPlus>& out_list) { return check_list(out_list); }

bool Dialtrove::create_getter(const std::vector<CtrlInfo>& in_list) { return write_getter_list(in_list); }
bool Dialtrove::create_getter(const std::vector<CtrlPlusInfo>& in_list) { return write_getter_list(in_list); }

bool Dialtrove::find_getter(std::vector<CtrlInfo>& out_list) { return read_list(m_getter, out_list); }
bool Dialtrove::find_getter(std::vector<CtrlPlusInfo>& out_list) { return read_list(m_getter, out_list); }

}  // namespace dialtrove
