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
// - Each ringer (a channel's knocker) keeps the doorbell it rang mapped, so a knock is one
//   atomic add and one try, with no lookup and no lock shared with other channels. The mapping
//   is checked against the name only when the try does not show a live holder: the doorbell
//   may have been given up and made anew since.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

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

// What the holder's mutex tells about the doorbell, without a system call.
enum class HolderSign {
    Alive,  // a live thread holds the mutex (or the calling thread: the holder rings its own doorbell)
    Gone,   // the word says that nobody holds the doorbell
    Ask,    // the mutex was free: the holder's thread ended, or the holder let go in another thread
};

HolderSign holder_sign(DoorbellState* in_state) {
    if (in_state->held.load() != 1) return HolderSign::Gone;
    const int result = pthread_mutex_trylock(&in_state->holder_lock);
    if (result == EBUSY || result == EDEADLK) return HolderSign::Alive;
    // Got it: given back at once.
    if (result == EOWNERDEAD) pthread_mutex_consistent(&in_state->holder_lock);
    if (result == 0 || result == EOWNERDEAD) pthread_mutex_unlock(&in_state->holder_lock);
    return HolderSign::Ask;
}

// True when somebody holds the doorbell: the holder's mutex, and the write lock where the
// mutex leaves it open.
bool has_holder(DoorbellState* in_state, int in_fd) {
    switch (holder_sign(in_state)) {
        case HolderSign::Alive:
            return true;
        case HolderSign::Gone:
            return false;
        case HolderSign::Ask:
            break;
    }
    return has_write_lock_holder(in_fd);
}

// Opens the doorbell object for knocking: it must exist, be the user's own and be whole. A
// doorbell being made or a foreign one is not rung. The descriptor (not valid when refused);
// *out_info gets its stat record.
posix::Descriptor open_for_knocking(const std::string& in_object, struct stat* out_info) {
    posix::Descriptor fd(shm_open(in_object.c_str(), O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        // No such object is a doorbell nobody holds; anything else is said as it is.
        if (errno != ENOENT)
            print_log("[Error] Doorbell::knock(%s)- shm_open: %s", in_object.c_str(), posix::error_text(errno).c_str());
        return fd;
    }
    std::string reason;
    if (!posix::is_private(fd.get(), out_info, &reason) || out_info->st_size < kDoorbellSize) {
        if (!reason.empty()) print_log("[Error] Doorbell::knock(%s)- %s: refused", in_object.c_str(), reason.c_str());
        return posix::Descriptor();
    }
    return fd;
}

// Release order: the holder that sees the new count sees the values written before.
void add_knock(DoorbellState* in_state) { in_state->count.fetch_add(1, std::memory_order_release); }

}  // namespace

// ---- Doorbell --------------------------------------------------------------------------------

struct Doorbell : posix::NamedObject {
    DoorbellState* p_state = nullptr;
    posix::ViewGuard* guard = nullptr;  // of p_state's mapping
    bool holds_lock = false;  // the holder mutex, taken by this object's creating thread
    uint64_t seen = 0;        // the count at the last poll (or when the doorbell was taken)
};

namespace {

// Gives up what create_doorbell took, in the reverse order.
void let_go(Doorbell* in_doorbell) {
    if (in_doorbell->p_state != nullptr) {
        // A forked child holds its parent's doorbell only through the parent's descriptor: it
        // leaves the word and the mutex to the parent, which still holds the doorbell.
        if (in_doorbell->held_by_this_process()) in_doorbell->p_state->held.store(0);
        // From another thread than the one that took it this fails (EPERM); the word above
        // already tells every knocker, and the write lock goes with the descriptor.
        if (in_doorbell->holds_lock && in_doorbell->held_by_this_process() && !posix::view_damaged(in_doorbell->guard))
            pthread_mutex_unlock(&in_doorbell->p_state->holder_lock);
        posix::unguard_view(in_doorbell->guard);
        munmap(in_doorbell->p_state, kDoorbellSize);
    }
    // Closing the descriptor gives up the write lock with the shared hold.
    posix::leave_object(in_doorbell);
    delete in_doorbell;
}

// Sets up the holder mutex of a doorbell being made: robust so that the holder's death hands
// it on, error-checking so that the holder's own try reports EDEADLK instead of EBUSY.
bool prepare_doorbell(int in_fd) {
    DoorbellState* state = map_state(in_fd);
    if (state == nullptr) return false;
    const bool ok = posix::init_robust_shared_mutex(&state->holder_lock, PTHREAD_MUTEX_ERRORCHECK);
    munmap(state, kDoorbellSize);
    return ok;
}

}  // namespace

Doorbell* create_doorbell(const char* in_name, RefusalReason* out_refusal) {
    auto* doorbell = new (std::nothrow) Doorbell;
    if (doorbell == nullptr) return nullptr;
    bool fresh = false;
    if (!posix::join_object(doorbell, in_name, kDoorbellSize, kDoorbellSize,
                            posix::Join::CreateIfMissing, &fresh, prepare_doorbell, out_refusal)) {
        delete doorbell;
        return nullptr;
    }
    flock lock = whole_file_lock(F_WRLCK);
    if (fcntl(doorbell->fd.get(), F_OFD_SETLK, &lock) != 0) {
        // EAGAIN: another process holds this doorbell.
        if (errno == EAGAIN || errno == EACCES)
            note_refusal(out_refusal, Refusal::Held, "another process holds the doorbell " + doorbell->object);
        else
            note_refusal(out_refusal, Refusal::Other, "fcntl(" + doorbell->object + ", F_OFD_SETLK): " + std::strerror(errno));
        delete doorbell;  // closes its descriptor
        return nullptr;
    }
    doorbell->p_state = map_state(doorbell->fd.get());
    if (doorbell->p_state == nullptr) {
        let_go(doorbell);
        return nullptr;
    }
    doorbell->guard = posix::guard_view(doorbell->p_state, kDoorbellSize);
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

// ---- Ringer ----------------------------------------------------------------------------------

struct Ringer {
    std::string object;                 // the doorbell's object name
    DoorbellState* p_state = nullptr;   // the doorbell last rung, mapped; null before the first knock
    posix::ViewGuard* guard = nullptr;  // of that mapping
    dev_t device = 0;                   // and which object that mapping is
    ino_t inode = 0;
};

namespace {

void unmap_rung(Ringer* in_ringer) {
    posix::unguard_view(in_ringer->guard);
    in_ringer->guard = nullptr;
    if (in_ringer->p_state != nullptr) munmap(in_ringer->p_state, kDoorbellSize);
    in_ringer->p_state = nullptr;
}

}  // namespace

Ringer* open_ringer(const char* in_name) {
    auto* ringer = new (std::nothrow) Ringer;
    if (ringer == nullptr) return nullptr;
    try {
        ringer->object = posix::object_name(in_name);
    } catch (...) {
        delete ringer;
        return nullptr;
    }
    return ringer;
}

KnockResult ring(Ringer* in_ringer) {
    if (in_ringer->p_state != nullptr) {
        add_knock(in_ringer->p_state);
        // A doorbell cut under the mapping took the knock nowhere: the name decides again.
        if (posix::view_damaged(in_ringer->guard))
            unmap_rung(in_ringer);
        else if (holder_sign(in_ringer->p_state) == HolderSign::Alive)
            return KnockResult::Delivered;
    }
    // The first knock, or the mapped doorbell shows no live holder's thread: it may have been
    // given up and made anew, so the name decides.
    struct stat info {};
    const posix::Descriptor fd = open_for_knocking(in_ringer->object, &info);
    if (!fd.valid()) {
        unmap_rung(in_ringer);
        return KnockResult::NoReader;
    }
    const bool same = in_ringer->p_state != nullptr && info.st_dev == in_ringer->device && info.st_ino == in_ringer->inode;
    if (!same) {
        unmap_rung(in_ringer);
        in_ringer->p_state = map_state(fd.get());
        if (in_ringer->p_state == nullptr) return KnockResult::NoReader;
        in_ringer->guard = posix::guard_view(in_ringer->p_state, kDoorbellSize);
        in_ringer->device = info.st_dev;
        in_ringer->inode = info.st_ino;
        add_knock(in_ringer->p_state);
    }
    return has_holder(in_ringer->p_state, fd.get()) ? KnockResult::Delivered : KnockResult::NoReader;
}

bool ringer_has_reader(Ringer* in_ringer) {
    if (in_ringer->p_state != nullptr && holder_sign(in_ringer->p_state) == HolderSign::Alive) return true;
    // As ring: the name decides, and the doorbell it names is kept for the next question.
    struct stat info {};
    const posix::Descriptor fd = open_for_knocking(in_ringer->object, &info);
    if (!fd.valid()) {
        unmap_rung(in_ringer);
        return false;
    }
    if (in_ringer->p_state == nullptr || info.st_dev != in_ringer->device || info.st_ino != in_ringer->inode) {
        unmap_rung(in_ringer);
        in_ringer->p_state = map_state(fd.get());
        if (in_ringer->p_state == nullptr) return false;
        in_ringer->device = info.st_dev;
        in_ringer->inode = info.st_ino;
    }
    return has_holder(in_ringer->p_state, fd.get());
}

void close_ringer(Ringer* in_ringer) {
    if (in_ringer == nullptr) return;
    unmap_rung(in_ringer);
    delete in_ringer;
}

KnockResult knock_doorbell(const char* in_name) {
    Ringer* ringer = open_ringer(in_name);
    if (ringer == nullptr) return KnockResult::NoReader;
    const KnockResult result = ring(ringer);
    close_ringer(ringer);
    return result;
}

bool doorbell_has_reader(const char* in_name) {
    const std::string object = posix::object_name(in_name);
    struct stat info {};
    const posix::Descriptor fd = open_for_knocking(object, &info);
    if (!fd.valid()) return false;
    DoorbellState* state = map_state(fd.get());
    posix::ViewGuard* guard = state != nullptr ? posix::guard_view(state, kDoorbellSize) : nullptr;
    const bool held = state != nullptr && has_holder(state, fd.get()) && !posix::view_damaged(guard);
    posix::unguard_view(guard);
    if (state != nullptr) munmap(state, kDoorbellSize);
    return held;
}

int drain_doorbell(Doorbell* in_doorbell) {
    const uint64_t count = in_doorbell->p_state->count.load(std::memory_order_acquire);
    if (count == in_doorbell->seen) return 0;
    // A doorbell cut under the holder's mapping reads as zeros: it cannot be queried any more.
    if (posix::view_damaged(in_doorbell->guard)) return -1;
    const uint64_t knocks = count - in_doorbell->seen;
    in_doorbell->seen = count;
    return knocks > 0x7fffffff ? 0x7fffffff : static_cast<int>(knocks);
}

void close_doorbell(Doorbell* in_doorbell) { let_go(in_doorbell); }

}  // namespace sys
}  // namespace dialtrove
