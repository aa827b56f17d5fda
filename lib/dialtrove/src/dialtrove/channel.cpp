// The channel on raw record arrays: whole blocks move between the local copy and a segment,
// one copy per lock. Every copy is bounded by the local block, by the bytes the segment really
// maps and by this channel's capacity, so that a peer that made the segment with another
// capacity, or wrote a wrong count, cannot make us read or write outside any buffer.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "block_bytes.h"
#include "dialtrove.h"

namespace dialtrove {

Dialtrove::Dialtrove() : m_name{}, m_buffer(nullptr), m_buf_size(0), m_count(0), m_knock_pending(false) {}

Dialtrove::~Dialtrove() { release(); }

int Dialtrove::init(std::string name, uint32_t count) {
    assert(m_buffer == nullptr);  // an open channel is released before it is opened again
    // A name that Windows would read as a path out of the mailslot folder is refused on every
    // system, before anything is made.
    if (!is_contained_object_name(name.c_str())) {
        m_knocker.init((name + "_knocker").c_str());  // refuses the name and logs why
        return -1;
    }
    m_count = count;
    m_buf_size = uint64_t{kRecordSize} * count + kBlockHeaderSize;
    m_buffer = new (std::nothrow) uint8_t[m_buf_size];
    if (m_buffer == nullptr || m_getter.create((name + "_getter").c_str(), m_buf_size) < 0 ||
        m_setter.create((name + "_setter").c_str(), m_buf_size) < 0 || m_knocker.init((name + "_knocker").c_str()) < 0) {
        release();
        return -1;
    }
    std::memset(m_buffer, 0, m_buf_size);
    std::strncpy(m_name, name.c_str(), MaxNumName);
    m_name[MaxNumName] = '\0';
    return 0;
}

void Dialtrove::release() {
    if (m_buffer != nullptr) {
        delete[] m_buffer;
        m_buffer = nullptr;
    }
    // Also after a failed allocation in init, which had set the size already.
    m_buf_size = 0;
    m_knock_pending = false;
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

uint32_t Dialtrove::begin_getter_block(uint32_t in_num) {
    write_u32(m_buffer, kGetterMarkOffset, BlockMark);
    write_u32(m_buffer, kDataMarkOffset, BlockMark);
    const uint32_t count = std::min(in_num, records_fitting(m_getter));
    write_u32(m_buffer, kCountOffset, count);
    return count;
}

uint32_t Dialtrove::begin_setter_block(uint32_t in_num) {
    write_u32(m_buffer, kDataMarkOffset, BlockMark);
    const uint32_t count = std::min(in_num, records_fitting(m_setter));
    write_u32(m_buffer, kCountOffset, count);
    return count;
}

uint32_t Dialtrove::local_count() const { return std::min(read_u32(m_buffer, kCountOffset), m_count); }

ControlRecord* Dialtrove::local_record(uint32_t in_index) const {
    return reinterpret_cast<ControlRecord*>(m_buffer + kBlockHeaderSize + uint64_t{kRecordSize} * in_index);
}

// ---- Block helpers ---------------------------------------------------------------------------

uint8_t* Dialtrove::lock_segment(SharedMemory& in_segment) {
    uint8_t* segment = in_segment.lock();
    // A writer that ended while holding the lock may have left the block half written. It is
    // marked in the segment itself, so that no reader in any process takes it for good until
    // the next whole write replaces the mark.
    if (segment != nullptr && in_segment.last_lock_abandoned() && in_segment.mapped_size() >= kBlockHeaderSize)
        write_u32(segment, kDataMarkOffset, TornMark);
    return segment;
}

bool Dialtrove::take_doorbell() {
    // Another live publisher holds the doorbell: its descriptions stay, since values would go to
    // it and not to this object (Knocker::create has logged why). The holder may republish.
    return m_knocker.is_created() || m_knocker.create() == 0;
}

bool Dialtrove::knocks_waiting() {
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
    const uint8_t* segment = lock_segment(m_getter);
    if (segment == nullptr) return false;
    const bool published = m_getter.mapped_size() >= kBlockHeaderSize && read_u32(segment, kGetterMarkOffset) == BlockMark;
    m_getter.unlock();
    return published;
}

bool Dialtrove::store_block(SharedMemory& in_segment) { return store_block_from(0, in_segment); }

bool Dialtrove::store_block_from(uint64_t in_offset, SharedMemory& in_segment) {
    if (m_buffer == nullptr) return false;
    uint8_t* segment = lock_segment(in_segment);
    if (segment == nullptr) return false;
    const uint64_t end = std::min(m_buf_size, in_segment.mapped_size());
    if (end > in_offset) std::memcpy(segment + in_offset, m_buffer + in_offset, end - in_offset);
    in_segment.unlock();
    return true;
}

bool Dialtrove::load_block(SharedMemory& in_segment) { return load_block_result(in_segment) == LoadResult::Loaded; }

Dialtrove::LoadResult Dialtrove::load_block_result(SharedMemory& in_segment) {
    if (m_buffer == nullptr) return LoadResult::NotWritten;
    const uint8_t* segment = lock_segment(in_segment);
    if (segment == nullptr) return LoadResult::LockFailed;
    const uint64_t mapped = in_segment.mapped_size();
    const uint32_t mark = mapped < kBlockHeaderSize ? 0 : read_u32(segment, kDataMarkOffset);
    if (mark != BlockMark) {
        in_segment.unlock();
        if (mark == TornMark)
            print_log("[Warning] Dialtrove::load_block(%s)- left half written by a writer that ended; not read "
                      "until the next whole write.",
                      in_segment.name());
        return LoadResult::NotWritten;
    }
    std::memcpy(m_buffer, segment, std::min(m_buf_size, mapped));
    in_segment.unlock();
    // Only records that were copied, and that this channel has room for, count.
    write_u32(m_buffer, kCountOffset, std::min(read_u32(m_buffer, kCountOffset), records_fitting(in_segment)));
    return LoadResult::Loaded;
}

void Dialtrove::copy_records_out(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) const {
    const uint32_t n = std::min(num, local_count());
    std::memcpy(out_p_ary, local_record(0), uint64_t{kRecordSize} * n);
    if (out_num != nullptr) *out_num = n;
}

bool Dialtrove::write_getter_block(const ControlRecord* in_p_ary, uint32_t num) {
    const uint32_t count = begin_getter_block(num);
    std::memcpy(local_record(0), in_p_ary, uint64_t{kRecordSize} * count);
    return store_block(m_getter);
}

bool Dialtrove::write_setter_block(const ControlRecord* in_p_ary, uint32_t num) {
    if (!is_getter_published()) return false;
    const uint32_t count = begin_setter_block(num);
    std::memcpy(local_record(0), in_p_ary, uint64_t{kRecordSize} * count);
    // The first 128 bytes (the getter mark among them) belong to the getter side.
    return store_block_from(kDataMarkOffset, m_setter);
}

// ---- Raw operations --------------------------------------------------------------------------

bool Dialtrove::create_getter(const ControlRecord* in_p_ary, uint32_t num) {
    if (m_buffer == nullptr || !take_doorbell()) return false;
    return write_getter_block(in_p_ary, num);
}

bool Dialtrove::find_getter(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);
    if (!load_block(m_getter)) return false;
    copy_records_out(out_p_ary, num, out_num);
    return true;
}

bool Dialtrove::set_controls(const ControlRecord* in_p_ary, uint32_t num) {
    if (m_buffer == nullptr || !write_setter_block(in_p_ary, num)) return false;
    // Rung after the setter segment is unlocked, so that a woken reader finds the values.
    return m_knocker.knock() == 0;
}

bool Dialtrove::get_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);
    if (!load_block(m_setter)) return false;
    copy_records_out(out_p_ary, num, out_num);
    return true;
}

bool Dialtrove::check_controls(ControlRecord* out_p_ary, uint32_t num, uint32_t* out_num) {
    assert(out_p_ary != nullptr);  // before the doorbell is drained
    if (!knocks_waiting()) return false;
    const LoadResult read = load_block_result(m_setter);
    if (read == LoadResult::Loaded) copy_records_out(out_p_ary, num, out_num);
    return settle_knocks(read);
}

}  // namespace dialtrove
