// The doorbell: a small shared-memory object of the user, "/vantrell-<uid>-<name>", that holds
// a knock counter. A knock adds one to it; the holder's poll compares it with the count it saw
// last, so an idle poll is one atomic load and no system call.
// - The holder keeps the object's usual shared flock (its lifetime, named_object.cpp) and an
//   open-file-description write lock (F_OFD_SETLK) on it for as long as it holds the doorbell:
//   the write lock makes it the only holder, and the kernel drops both when it dies.
// - The holder's thread also keeps a robust mutex in the object locked, and a word beside it
//   says that the doorbell is held. A knocker adds to the counter first and then tries that
//   mutex: busy means that a live thread holds the doorbell, found without a system call. When
//   the try gets the mutex (the holder's thread ended, or it let go), the write lock decides
//   (F_OFD_GETLK). Neither question delays the holder seeing the knock, and a knock nobody
//   holds is reported as "no reader".
// - Each process keeps the doorbells it rang mapped, so a knock is one atomic add and one try.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/posix/posix_objects.h"

namespace dialtrove {
namespace sys {

namespace {

using KnockCount = std::atomic<uint64_t>;
static_assert(sizeof(KnockCount) == 8 && KnockCount::is_always_lock_free, "the counter is a plain 64-bit word");

// The object's bytes: the counter on a cache line of its own, which the holder's polls read,
// and on the next line what knockers ask about the holder, so that their questions do not
// take the counter's line away from a polling holder.
struct DoorbellState {
    KnockCount count;             // offset 0: knocks ever made
    uint8_t reserved[56];         // zero
    std::atomic<uint32_t> held;   // offset 64: 1 while a holder has the doorbell, else 0
    uint32_t reserved_2;          // zero
    pthread_mutex_t holder_lock;  // offset 72: robust, process-shared, locked by the holder's thread
};
static_assert(offsetof(DoorbellState, held) == 64 && offsetof(DoorbellState, holder_lock) == 72,
              "the documented layout");
static_assert(sizeof(DoorbellState) <= 128, "two cache lines");

constexpr uint32_t kDoorbellSize = 128;
// How long a new holder waits for its mutex: only a knocker's try can hold it, for a moment.
constexpr uint32_t kHolderLockTimeoutMs = 67;
// Doorbells a process keeps mapped for knocking; the oldest is let go beyond that.
constexpr size_t kKnockCacheSize = 16;

// The doorbell's own name: the mailslot path without its base.
const char* doorbell_name(const char* in_path) {
    const size_t base_length = std::strlen(g_cstr_base_mail_path);
    return std::strncmp(in_path, g_cstr_base_mail_path, base_length) == 0 ? in_path + base_length : in_path;
}

flock whole_file_lock(short in_type) {
    flock lock{};
    lock.l_type = in_type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

DoorbellState* map_state(int in_fd) {
    void* view = mmap(nullptr, kDoorbellSize, PROT_READ | PROT_WRITE, MAP_SHARED, in_fd, 0);
    return view == MAP_FAILED ? nullptr : static_cast<DoorbellState*>(view);
}

// True when a process holds the doorbell's write lock.
bool has_write_lock_holder(int in_fd) {
    flock query = whole_file_lock(F_WRLCK);
    if (fcntl(in_fd, F_OFD_GETLK, &query) != 0) return false;
    return query.l_type != F_UNLCK;
}

// True when somebody holds the doorbell. Usually decided by the holder's mutex alone: a try
// that finds it busy (or held by the calling thread, the holder ringing its own doorbell)
// shows a live holder without a system call. A try that gets it (the holder's thread ended, or
// the holder let go in another thread) gives it back, and the write lock decides.
bool has_holder(DoorbellState* in_state, int in_fd) {
    if (in_state->held.load() != 1) return false;
    const int result = pthread_mutex_trylock(&in_state->holder_lock);
    if (result == EBUSY || result == EDEADLK) return true;
    if (result == EOWNERDEAD) pthread_mutex_consistent(&in_state->holder_lock);
    if (result == 0 || result == EOWNERDEAD) pthread_mutex_unlock(&in_state->holder_lock);
    return has_write_lock_holder(in_fd);
}

// A doorbell this process rings.
struct RungDoorbell {
    std::string path;
    int fd = -1;
    DoorbellState* p_state = nullptr;
};

void release(RungDoorbell* in_rung) {
    munmap(in_rung->p_state, kDoorbellSize);
    ::close(in_rung->fd);
}

// Opens the doorbell for knocking: it must exist, be the user's own and be whole. A doorbell
// being made or a foreign one is not rung.
bool open_for_knocking(const char* in_path, RungDoorbell* out_rung) {
    const std::string object = posix::object_name(doorbell_name(in_path));
    const int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string reason;
    struct stat info {};
    if (!posix::is_private(fd, &info, &reason) || info.st_size < kDoorbellSize) {
        if (!reason.empty()) print_log("[Error] Doorbell::knock(%s)- %s: refused", object.c_str(), reason.c_str());
        ::close(fd);
        return false;
    }
    DoorbellState* state = map_state(fd);
    if (state == nullptr) {
        ::close(fd);
        return false;
    }
    *out_rung = RungDoorbell{in_path, fd, state};
    return true;
}

// Adds a knock and tells whether somebody holds the doorbell to hear it. No system call while
// a live thread holds it.
bool ring(const RungDoorbell& in_rung) {
    // Release order: the holder that sees the new count sees the values written before.
    in_rung.p_state->count.fetch_add(1, std::memory_order_release);
    return has_holder(in_rung.p_state, in_rung.fd);
}

// The doorbells this process keeps mapped, newest last. One thread at a time may use it.
std::mutex g_knock_cache_mutex;
std::vector<RungDoorbell> g_knock_cache;

}  // namespace

// ---- Doorbell --------------------------------------------------------------------------------

struct Doorbell : posix::NamedObject {
    DoorbellState* p_state = nullptr;
    bool holds_lock = false;  // the holder mutex, taken by this object's creating thread
    uint64_t seen = 0;        // the count at the last poll (or when the doorbell was taken)
};

namespace {

// Gives up what create_doorbell took, in the reverse order.
void let_go(Doorbell* in_doorbell) {
    if (in_doorbell->p_state != nullptr) {
        in_doorbell->p_state->held.store(0);
        // From another thread than the one that took it this fails (EPERM); the word above
        // already tells every knocker, and the write lock goes with the descriptor.
        if (in_doorbell->holds_lock) pthread_mutex_unlock(&in_doorbell->p_state->holder_lock);
        munmap(in_doorbell->p_state, kDoorbellSize);
    }
    // Closing the descriptor gives up the write lock with the shared hold.
    posix::leave_object(in_doorbell);
    delete in_doorbell;
}

}  // namespace

Doorbell* create_doorbell(const char* in_path) {
    auto* doorbell = new (std::nothrow) Doorbell;
    if (doorbell == nullptr) return nullptr;
    posix::NamespaceLock guard;
    bool fresh = false;
    if (!guard.held() || !posix::join_object(doorbell, doorbell_name(in_path), kDoorbellSize, kDoorbellSize,
                                             posix::Join::CreateIfMissing, &fresh)) {
        delete doorbell;
        return nullptr;
    }
    flock lock = whole_file_lock(F_WRLCK);
    if (fcntl(doorbell->fd, F_OFD_SETLK, &lock) != 0) {
        // EAGAIN: another process holds this doorbell.
        ::close(doorbell->fd);
        delete doorbell;
        return nullptr;
    }
    doorbell->p_state = map_state(doorbell->fd);
    // Robust so that the holder's death hands the mutex on, error-checking so that the holder's
    // own try reports EDEADLK instead of EBUSY.
    if (doorbell->p_state == nullptr ||
        (fresh && !posix::init_robust_shared_mutex(&doorbell->p_state->holder_lock, PTHREAD_MUTEX_ERRORCHECK))) {
        let_go(doorbell);
        return nullptr;
    }
    // A knocker may be trying the mutex this moment: it gives it back at once.
    const int result = posix::lock_robust(&doorbell->p_state->holder_lock, kHolderLockTimeoutMs);
    doorbell->holds_lock = result == 0 || result == EOWNERDEAD;
    if (!doorbell->holds_lock) {
        let_go(doorbell);
        return nullptr;
    }
    // Knocks from before this holder took the doorbell are not its concern; it says that it
    // holds the doorbell only after it has read the count.
    doorbell->seen = doorbell->p_state->count.load(std::memory_order_acquire);
    doorbell->p_state->held.store(1);
    return doorbell;
}

KnockResult knock_doorbell(const char* in_path) {
    std::lock_guard<std::mutex> cache_guard(g_knock_cache_mutex);
    const auto cached = std::find_if(g_knock_cache.begin(), g_knock_cache.end(),
                                     [in_path](const RungDoorbell& in_rung) { return in_rung.path == in_path; });
    if (cached != g_knock_cache.end()) {
        if (ring(*cached)) return KnockResult::Delivered;
        // Kept from an earlier knock, the doorbell may have been given up and made anew since:
        // it is let go and opened again by name, once.
        release(&*cached);
        g_knock_cache.erase(cached);
    }
    RungDoorbell rung;
    if (!open_for_knocking(in_path, &rung)) return KnockResult::NoReader;
    if (!ring(rung)) {
        release(&rung);
        return KnockResult::NoReader;
    }
    // Kept for the next knock; the oldest is let go only for a doorbell that somebody holds.
    if (g_knock_cache.size() == kKnockCacheSize) {
        release(&g_knock_cache.front());
        g_knock_cache.erase(g_knock_cache.begin());
    }
    g_knock_cache.push_back(rung);
    return KnockResult::Delivered;
}

bool doorbell_has_reader(const char* in_path) {
    RungDoorbell rung;
    if (!open_for_knocking(in_path, &rung)) return false;
    const bool held = has_holder(rung.p_state, rung.fd);
    release(&rung);
    return held;
}

int drain_doorbell(Doorbell* in_doorbell) {
    const uint64_t count = in_doorbell->p_state->count.load(std::memory_order_acquire);
    if (count == in_doorbell->seen) return 0;
    const uint64_t knocks = count - in_doorbell->seen;
    in_doorbell->seen = count;
    return knocks > 0x7fffffff ? 0x7fffffff : static_cast<int>(knocks);
}

void close_doorbell(Doorbell* in_doorbell) { let_go(in_doorbell); }

}  // namespace sys
}  // namespace dialtrove
