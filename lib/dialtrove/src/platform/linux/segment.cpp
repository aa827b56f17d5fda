// Named segments and their mutexes: shared-memory objects with the lifetime rules of
// named_object.cpp. A mutex is an object that holds one pthread_mutex_t.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {

using posix::Join;
using posix::NamedObject;

namespace {

// The least that a joined segment must hold: the control block's header, which every peer
// reads. A shorter one (a careless peer's) would be read past its end.
constexpr uint32_t kMinJoinedSegmentSize = 256;

}  // namespace

// ---- Named segment ---------------------------------------------------------------------------

struct Mapping : NamedObject {
    posix::ViewGuard* guard = nullptr;  // of its view, while mapped
};

Mapping* create_mapping(const char* in_name, uint32_t in_size, RefusalReason* out_refusal) {
    auto* map = new (std::nothrow) Mapping;
    if (map == nullptr) return nullptr;
    bool fresh = false;
    // A channel is being made: a few of the objects that dead processes left are removed first,
    // so that the leak of crashes stays bounded. Its own stale objects go as they are joined.
    posix::sweep_some_stale_objects();
    if (!posix::join_object(map, in_name, in_size, kMinJoinedSegmentSize, Join::CreateIfMissing, &fresh, nullptr,
                            out_refusal)) {
        delete map;
        return nullptr;
    }
    return map;
}

Mapping* open_mapping(const char* in_name, RefusalReason* out_refusal) {
    auto* map = new (std::nothrow) Mapping;
    if (map == nullptr) return nullptr;
    bool fresh = false;
    if (!posix::join_object(map, in_name, 0, kMinJoinedSegmentSize, Join::ExistingOnly, &fresh, nullptr, out_refusal)) {
        delete map;
        return nullptr;
    }
    return map;
}

uint8_t* map_view(Mapping* in_map, uint64_t* out_size, RefusalReason*) {
    struct stat info {};
    if (fstat(in_map->fd.get(), &info) != 0 || info.st_size <= 0) return nullptr;
    const auto size = static_cast<size_t>(info.st_size);
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, in_map->fd.get(), 0);
    if (view == MAP_FAILED) return nullptr;
    posix::hold_by_mapping(in_map);
    in_map->guard = posix::guard_view(view, size);
    *out_size = size;
    return static_cast<uint8_t*>(view);
}

void unmap_view(uint8_t* in_view, uint64_t in_size) {
    posix::unguard_view_at(in_view);
    munmap(in_view, static_cast<size_t>(in_size));
}

const volatile int* mapping_damage_flag(const Mapping* in_map) { return posix::damage_flag(in_map->guard); }

void close_mapping(Mapping* in_map) {
    posix::leave_object(in_map);
    delete in_map;
}

uint64_t mapped_size_for(uint64_t in_size) { return in_size; }

std::vector<std::string> named_object_names() { return posix::object_names_of_user(); }

// ---- Named mutex -----------------------------------------------------------------------------

struct Mutex : NamedObject {
    pthread_mutex_t* p_mutex = nullptr;
    posix::ViewGuard* guard = nullptr;  // of the mapping of p_mutex
};

namespace {

// Sets up the mutex of an object being made. Recursive so that one thread may take it through
// two objects, as a Windows mutex allows; robust so that a holder's death hands it on.
bool prepare_mutex(int in_fd) {
    void* view = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, in_fd, 0);
    if (view == MAP_FAILED) return false;
    const bool ok = posix::init_robust_shared_mutex(static_cast<pthread_mutex_t*>(view), PTHREAD_MUTEX_RECURSIVE);
    munmap(view, sizeof(pthread_mutex_t));
    return ok;
}

}  // namespace

Mutex* open_mutex(const char* in_name, RefusalReason* out_refusal) {
    auto* mutex = new (std::nothrow) Mutex;
    if (mutex == nullptr) return nullptr;
    // The mutex is set up before the object gets its name, so an opener never finds one that
    // is not ready.
    bool fresh = false;
    constexpr auto kSize = static_cast<uint32_t>(sizeof(pthread_mutex_t));
    if (!posix::join_object(mutex, in_name, kSize, kSize, Join::CreateIfMissing, &fresh, prepare_mutex, out_refusal)) {
        delete mutex;
        return nullptr;
    }
    void* view = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, mutex->fd.get(), 0);
    if (view == MAP_FAILED) {
        posix::leave_object(mutex);
        delete mutex;
        return nullptr;
    }
    mutex->p_mutex = static_cast<pthread_mutex_t*>(view);
    mutex->guard = posix::guard_view(view, kSize);
    posix::hold_by_mapping(mutex);
    return mutex;
}

WaitResult wait_mutex(Mutex* in_mutex, uint32_t in_timeout_ms) {
    // A mutex whose object was cut under it is no longer the one the peers share.
    if (posix::view_damaged(in_mutex->guard)) return WaitResult::Failed;
    const int result = posix::lock_robust(in_mutex->p_mutex, in_timeout_ms);
    if ((result == 0 || result == EOWNERDEAD) && posix::view_damaged(in_mutex->guard)) return WaitResult::Failed;
    switch (result) {
        case 0:
            return WaitResult::Obtained;
        case EOWNERDEAD:
            return WaitResult::Abandoned;
        case ETIMEDOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

void release_mutex(Mutex* in_mutex) { pthread_mutex_unlock(in_mutex->p_mutex); }

void close_mutex(Mutex* in_mutex) {
    posix::unguard_view(in_mutex->guard);
    munmap(in_mutex->p_mutex, sizeof(pthread_mutex_t));
    posix::leave_object(in_mutex);
    delete in_mutex;
}
}  // namespace sys
}  // namespace dialtrove
