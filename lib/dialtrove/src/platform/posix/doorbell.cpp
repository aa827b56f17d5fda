// The doorbell: a small shared-memory object of the user, "/vantrell-<uid>-<name>", that holds
// a knock counter. A knock adds one to it; the holder's poll compares it with the count it saw
// last, so an idle poll is one atomic load and no system call.
// - The holder keeps the object's usual shared flock (its lifetime, named_object.cpp) and an
//   open-file-description write lock (F_OFD_SETLK) on it for as long as it holds the doorbell:
//   the write lock makes it the only holder, and the kernel drops both when it dies.
// - A knocker adds to the counter first and only then asks whether the write lock is held
//   (F_OFD_GETLK): the question never delays the holder seeing the knock, and a knock nobody
//   holds is reported as "no reader".
// - Each process keeps the doorbells it rang mapped, so a knock is one atomic add and one query.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

const char kMailslotBase[] = "\\\\.\\mailslot\\";
// One cache line: the counter at offset 0, the rest zero.
constexpr uint32_t kDoorbellSize = 64;
// Doorbells a process keeps mapped for knocking; the oldest is let go beyond that.
constexpr size_t kKnockCacheSize = 16;

// The doorbell's own name: the mailslot path without its base.
const char* doorbell_name(const char* in_path) {
    const size_t base_length = sizeof kMailslotBase - 1;
    return std::strncmp(in_path, kMailslotBase, base_length) == 0 ? in_path + base_length : in_path;
}

flock whole_file_lock(short in_type) {
    flock lock{};
    lock.l_type = in_type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

KnockCount* map_counter(int in_fd) {
    void* view = mmap(nullptr, kDoorbellSize, PROT_READ | PROT_WRITE, MAP_SHARED, in_fd, 0);
    return view == MAP_FAILED ? nullptr : static_cast<KnockCount*>(view);
}

// True when a process holds the doorbell's write lock.
bool has_holder(int in_fd) {
    flock query = whole_file_lock(F_WRLCK);
    if (fcntl(in_fd, F_OFD_GETLK, &query) != 0) return false;
    return query.l_type != F_UNLCK;
}

// A doorbell this process rings.
struct RungDoorbell {
    std::string path;
    int fd = -1;
    KnockCount* p_count = nullptr;
};

void release(RungDoorbell* in_rung) {
    munmap(in_rung->p_count, kDoorbellSize);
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
    if (!posix::is_private(fd, &reason) || fstat(fd, &info) != 0 || info.st_size < kDoorbellSize) {
        if (!reason.empty()) print_log("[Error] Doorbell::knock(%s)- %s: refused", object.c_str(), reason.c_str());
        ::close(fd);
        return false;
    }
    KnockCount* count = map_counter(fd);
    if (count == nullptr) {
        ::close(fd);
        return false;
    }
    *out_rung = RungDoorbell{in_path, fd, count};
    return true;
}

// The doorbells this process keeps mapped, newest last. One thread at a time may use it.
std::mutex g_knock_cache_mutex;
std::vector<RungDoorbell> g_knock_cache;

}  // namespace

// ---- Doorbell --------------------------------------------------------------------------------

struct Doorbell : posix::NamedObject {
    KnockCount* p_count = nullptr;
    uint64_t seen = 0;  // the count at the last poll (or when the doorbell was taken)
};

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
    doorbell->p_count = fcntl(doorbell->fd, F_OFD_SETLK, &lock) == 0 ? map_counter(doorbell->fd) : nullptr;
    if (doorbell->p_count == nullptr) {
        // EAGAIN: another process holds this doorbell.
        ::close(doorbell->fd);
        delete doorbell;
        return nullptr;
    }
    // Knocks from before this holder took the doorbell are not its concern.
    doorbell->seen = doorbell->p_count->load(std::memory_order_acquire);
    return doorbell;
}

KnockResult knock_doorbell(const char* in_path) {
    std::lock_guard<std::mutex> cache_guard(g_knock_cache_mutex);
    size_t index = 0;
    while (index < g_knock_cache.size() && g_knock_cache[index].path != in_path) ++index;
    // A doorbell kept from an earlier knock may have been given up and made anew since: when
    // it has no holder, it is opened again by name once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (index == g_knock_cache.size()) {
            RungDoorbell rung;
            if (!open_for_knocking(in_path, &rung)) return KnockResult::NoReader;
            if (g_knock_cache.size() == kKnockCacheSize) {
                release(&g_knock_cache.front());
                g_knock_cache.erase(g_knock_cache.begin());
            }
            g_knock_cache.push_back(rung);
            index = g_knock_cache.size() - 1;
            attempt = 1;  // a doorbell opened just now is not opened again
        }
        RungDoorbell& rung = g_knock_cache[index];
        // Release order: the holder that sees the new count sees the values written before.
        rung.p_count->fetch_add(1, std::memory_order_release);
        if (has_holder(rung.fd)) return KnockResult::Delivered;
        release(&rung);
        g_knock_cache.erase(g_knock_cache.begin() + static_cast<std::ptrdiff_t>(index));
        index = g_knock_cache.size();
    }
    return KnockResult::NoReader;
}

bool doorbell_has_reader(const char* in_path) {
    RungDoorbell rung;
    if (!open_for_knocking(in_path, &rung)) return false;
    const bool held = has_holder(rung.fd);
    release(&rung);
    return held;
}

int drain_doorbell(Doorbell* in_doorbell) {
    const uint64_t count = in_doorbell->p_count->load(std::memory_order_acquire);
    if (count == in_doorbell->seen) return 0;
    const uint64_t knocks = count - in_doorbell->seen;
    in_doorbell->seen = count;
    return knocks > 0x7fffffff ? 0x7fffffff : static_cast<int>(knocks);
}

void close_doorbell(Doorbell* in_doorbell) {
    munmap(in_doorbell->p_count, kDoorbellSize);
    // Closing the descriptor gives up the write lock with the shared hold.
    posix::leave_object(in_doorbell);
    delete in_doorbell;
}

}  // namespace sys
}  // namespace dialtrove
