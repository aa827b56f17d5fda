// SharedMemory: one named segment, mapped whole, with the named mutex (name + "_mutex") that
// guards it, on both systems through the seam of platform.h.
// - create makes the segment (or opens it when it exists, keeping the size it was made with) and
//   open joins an existing one; both map the whole segment once and open the mutex, so lock and
//   unlock only wait for the mutex and allocate nothing.
// - lock waits at most LockTimeoutMs (67 ms) and counts: a holder may lock again, and only the
//   last unlock gives the mutex back. A mutex whose holder died is taken all the same and used,
//   since its new owner must give it back; last_lock_abandoned tells the caller that what the
//   dead holder wrote may be half done.
// - glance_u32 reads one aligned word without the lock, for a look that needs no consistent copy.
// - On Windows the log lines are the ones hosts have always seen, word for word (their spellings
//   too); the words that name the system's calls come from the system layer (sys::log_text), so
//   on Linux they name its POSIX calls. The system layer logs nothing of these operations itself.
#include <cassert>
#include <cstring>
#include <string>

#include "dialutils.h"
#include "platform/platform.h"

namespace dialtrove {

namespace {

// The size as the log lines show it: its low 32 bits as a signed number.
int32_t size_for_log(uint64_t in_size) { return static_cast<int32_t>(static_cast<uint32_t>(in_size)); }

void copy_name(char (&out_name)[SharedMemory::MaxNumName + 1], const char* in_name) {
    std::strncpy(out_name, in_name, SharedMemory::MaxNumName);
    // strncpy writes no terminator when the name fills the room. A longer name is cut in this copy
    // only; the system calls get the caller's full text.
    out_name[SharedMemory::MaxNumName] = '\0';
}

}  // namespace

SharedMemory::SharedMemory()
    : m_name{}, m_p_buffer(nullptr), m_size(0), m_h_map(nullptr), m_h_mtx(nullptr), m_cnt_lock(0),
      m_mapped_size(0), m_lock_abandoned(false), m_damage_logged(false), m_p_damaged(nullptr) {}

SharedMemory::~SharedMemory() { close(); }

int SharedMemory::create(const char* in_name, uint64_t in_size, sys::RefusalReason* out_refusal) {
    assert(in_name != nullptr && in_size != 0);
    const int32_t log_size = size_for_log(in_size);
    if (is_open()) {
        print_log("[Warning] SharedMemory::create(%s, %d)- %s", in_name, log_size, sys::log_text(sys::LogText::AlreadyOpen));
        return 0;
    }
    // The system takes a 32-bit size here; a larger one would silently lose its high bits.
    if (in_size > UINT32_MAX) {
        print_log("[Error] SharedMemory::create(%s, %d)- size must be below 4 GiB.", in_name, log_size);
        return -1;
    }

    m_h_map = sys::create_mapping(in_name, static_cast<uint32_t>(in_size), out_refusal);
    if (m_h_map == nullptr) {
        print_log("[Error] SharedMemory::create(%s, %d)- %s Failed.", in_name, log_size,
                  sys::log_text(sys::LogText::CreateMapping));
        return -1;
    }
    if (map_and_open_mutex("create", in_name, in_size, out_refusal) != 0) return -1;
    m_size = in_size;
    return 0;
}

int SharedMemory::open(const char* in_name, sys::RefusalReason* out_refusal) {
    assert(in_name != nullptr);
    if (is_open()) {
        print_log("[Warning] SharedMemory::open(%s)- %s", in_name, sys::log_text(sys::LogText::AlreadyOpen));
        return 0;
    }
    m_h_map = sys::open_mapping(in_name, out_refusal);
    if (m_h_map == nullptr) {
        print_log("[Error] SharedMemory::open(%s)- %s Failed.", in_name, sys::log_text(sys::LogText::OpenMapping));
        return -1;
    }
    if (map_and_open_mutex("open", in_name, 0, out_refusal) != 0) return -1;
    m_size = 0;
    return 0;
}

// The steps that create and open share once the mapping is held: map the whole segment, open
// the mutex, remember the name. On failure everything is closed again.
int SharedMemory::map_and_open_mutex(const char* in_operation, const char* in_name, uint64_t in_size,
                                     sys::RefusalReason* out_refusal) {
    const bool is_create = std::strcmp(in_operation, "create") == 0;
    m_p_buffer = sys::map_view(m_h_map, &m_mapped_size, out_refusal);
    m_p_damaged = sys::mapping_damage_flag(m_h_map);
    if (m_p_buffer == nullptr) {
        if (is_create)
            print_log("[Error] SharedMemory::create(%s, %d) - %s Failed. buffer is NULL", in_name,
                      size_for_log(in_size), sys::log_text(sys::LogText::MapView));
        else
            print_log("[Error] SharedMemory::open(%s) - %s Failed. buffer is NULL", in_name,
                      sys::log_text(sys::LogText::MapView));
        close();
        return -1;
    }
    const std::string mtx_name = std::string(in_name) + "_mutex";
    m_h_mtx = sys::open_mutex(mtx_name.c_str(), out_refusal);
    if (m_h_mtx == nullptr) {
        if (is_create)
            print_log("[Error] SharedMemory::create(%s, %d) - %s Failed.", in_name, size_for_log(in_size),
                      sys::log_text(sys::LogText::OpenMutex));
        else
            print_log("[Error] SharedMemory::open(%s) - %s Failed.", in_name, sys::log_text(sys::LogText::OpenMutex));
        close();
        return -1;
    }
    copy_name(m_name, in_name);
    return 0;
}

uint8_t* SharedMemory::lock() {
    if (m_cnt_lock < 0) {
        print_log("[Error] SharedMemory::lock() - m_cnt_lock < 0.");
        return nullptr;
    }
    if (m_h_mtx == nullptr) {
        print_log("[Error] SharedMemory::lock() - m_h_mtx == NULL.");
        return nullptr;
    }
    if (m_p_buffer == nullptr) {
        print_log("[Error] SharedMemory::lock() - m_p_buffer == NULL.");
        return nullptr;
    }
    if (is_damaged()) return nullptr;
    if (m_cnt_lock > 0) {
        ++m_cnt_lock;
        return m_p_buffer;
    }
    bool abandoned = false;
    switch (sys::wait_mutex(m_h_mtx, LockTimeoutMs)) {
        case sys::WaitResult::Obtained:
            break;
        // The previous holder died while holding the mutex: we own it now, so we must use it
        // (and later give it back) rather than report failure while keeping it. The caller
        // learns it through last_lock_abandoned.
        case sys::WaitResult::Abandoned:
            print_log("[Warning] SharedMemory::lock(%s) - the last holder ended without unlocking; what it was "
                      "writing may be half done.",
                      m_name);
            abandoned = true;
            break;
        case sys::WaitResult::TimedOut:
        case sys::WaitResult::Failed:
            return nullptr;
    }
    m_lock_abandoned = abandoned;
    m_cnt_lock = 1;
    return m_p_buffer;
}

// The relaxed atomic load gives one whole 32-bit value but no ordering with the bytes around it.
// With 4096 mapped bytes, offset 4092 is the last that fits; 4094 or 4096 gives 0, which a stored
// 0 also gives.
uint32_t SharedMemory::glance_u32(uint64_t in_offset) const {
    if (m_p_buffer == nullptr || in_offset % 4 != 0 || in_offset + 4 > m_mapped_size) return 0;
    // A damaged view reads as zeros: no check needed.
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(m_p_buffer + in_offset), __ATOMIC_RELAXED);
}

bool SharedMemory::note_damage() const {
    if (!m_damage_logged)
        print_log("[Error] SharedMemory::lock(%s) - the segment was cut by another process; refused as damaged until "
                  "it is opened again.",
                  m_name);
    m_damage_logged = true;
    return true;
}

uint8_t* SharedMemory::shared_bytes(uint64_t in_offset, uint64_t in_length) const {
    if (m_p_buffer == nullptr || is_damaged() || in_offset + in_length > m_mapped_size) return nullptr;
    return m_p_buffer + in_offset;
}

void SharedMemory::unlock() {
    --m_cnt_lock;
    if (m_cnt_lock == 0 && m_h_mtx != nullptr) sys::release_mutex(m_h_mtx);
}

void SharedMemory::close() {
    m_name[0] = '\0';
    m_size = 0;
    m_damage_logged = false;
    m_p_damaged = nullptr;
    if (m_h_mtx != nullptr) {
        sys::close_mutex(m_h_mtx);
        m_h_mtx = nullptr;
    }
    if (m_p_buffer != nullptr) {
        sys::unmap_view(m_p_buffer, m_mapped_size);
        m_p_buffer = nullptr;
        m_mapped_size = 0;
    }
    if (m_h_map != nullptr) {
        sys::close_mapping(m_h_map);
        m_h_map = nullptr;
    }
}

}  // namespace dialtrove
