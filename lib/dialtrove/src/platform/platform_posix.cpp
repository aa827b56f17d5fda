// Linux system layer.
//
// Windows keeps named kernel objects per logon session and discards each one when its last
// handle closes. Here the same lifetime is built from POSIX shared-memory objects:
// - every object is "/vantrell-<uid>-<name>" ('/' in the name written "%2F", '%' "%25"), mode 0600;
// - every holder keeps a shared flock on its descriptor, so a holder that dies lets go by itself;
// - the last holder to close (its exclusive non-blocking flock succeeds) unlinks the object;
// - an object found on which an exclusive flock succeeds has no holder left: it is stale
//   (its last holder died) and is made anew, zeroed;
// - one per-user lock object serialises these steps, so nobody joins an object being removed.
// The doorbell is an abstract-namespace datagram socket "vantrell-<uid>-<name>": the binding
// vanishes with its holder, and only one socket can hold an address.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

namespace {

const char kObjectPrefix[] = "vantrell-";
const char kMailslotBase[] = "\\\\.\\mailslot\\";

std::string user_prefix() { return std::string(kObjectPrefix) + std::to_string(getuid()) + "-"; }

// "/vantrell-<uid>-<name>", with the characters that a POSIX object name cannot hold escaped.
std::string object_name(const char* in_name) {
    std::string result = "/" + user_prefix();
    for (const char* p = in_name; *p != '\0'; ++p) {
        if (*p == '/')
            result += "%2F";
        else if (*p == '%')
            result += "%25";
        else
            result += *p;
    }
    return result;
}

// Holds the per-user lock that serialises creating, joining and removing named objects.
class NamespaceLock {
public:
    NamespaceLock() {
        const std::string lock_name = "/" + std::string(kObjectPrefix) + std::to_string(getuid()) + ".lock";
        m_fd = shm_open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~NamespaceLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the lock
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A named object held by this process: its descriptor carries our shared flock.
struct NamedObject {
    int fd = -1;
    std::string object;
};

bool has_no_holder(int in_fd) { return flock(in_fd, LOCK_EX | LOCK_NB) == 0; }

int make_fresh(const std::string& in_object, uint32_t in_size) {
    const int fd = shm_open(in_object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A new object reads as zero bytes, as the system's fresh shared memory does.
    if (ftruncate(fd, static_cast<off_t>(in_size)) != 0) {
        shm_unlink(in_object.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

enum class Join { CreateIfMissing, ExistingOnly };

// Opens the object and takes our shared hold on it; the caller holds the namespace lock.
// *out_fresh tells whether it was made by this call (all zero, in_size bytes).
bool join_object(NamedObject* out_object, const char* in_name, uint32_t in_size, Join in_join, bool* out_fresh) {
    const std::string object = object_name(in_name);
    *out_fresh = false;

    int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 && has_no_holder(fd)) {
        // Left behind by a holder that died: it is gone as far as everybody else knows.
        shm_unlink(object.c_str());
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        if (in_join == Join::ExistingOnly) return false;
        fd = make_fresh(object, in_size);
        if (fd < 0) return false;
        *out_fresh = true;
    }
    if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (*out_fresh) shm_unlink(object.c_str());
        ::close(fd);
        return false;
    }
    out_object->fd = fd;
    out_object->object = object;
    return true;
}

// Drops our hold; the last holder removes the object.
void leave_object(NamedObject* in_object) {
    NamespaceLock guard;  // if it cannot be had, the object is only left, never removed
    if (guard.held() && has_no_holder(in_object->fd)) shm_unlink(in_object->object.c_str());
    ::close(in_object->fd);
    in_object->fd = -1;
}

timespec deadline_after(uint32_t in_timeout_ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += in_timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(in_timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// The abstract socket address of a doorbell path: a leading NUL, then "vantrell-<uid>-<name>".
socklen_t doorbell_address(const char* in_path, sockaddr_un* out_address) {
    const size_t base_length = sizeof kMailslotBase - 1;
    const char* name = std::strncmp(in_path, kMailslotBase, base_length) == 0 ? in_path + base_length : in_path;
    const std::string address = user_prefix() + name;
    std::memset(out_address, 0, sizeof *out_address);
    out_address->sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof out_address->sun_path) return 0;
    std::memcpy(out_address->sun_path + 1, address.data(), address.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
}

// One unbound socket serves every knock of this process, so a knock is a single send.
int sender_socket() {
    static const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

}  // namespace

// ---- Named segment ---------------------------------------------------------------------------

struct Mapping : NamedObject {};

Mapping* create_mapping(const char* in_name, uint32_t in_size, long* out_status) {
    auto* map = new (std::nothrow) Mapping;
    if (map == nullptr) return nullptr;
    NamespaceLock guard;
    bool fresh = false;
    if (!guard.held() || !join_object(map, in_name, in_size, Join::CreateIfMissing, &fresh)) {
        delete map;
        return nullptr;
    }
    *out_status = fresh ? kStatusOk : kStatusAlreadyExists;
    return map;
}

Mapping* open_mapping(const char* in_name) {
    auto* map = new (std::nothrow) Mapping;
    if (map == nullptr) return nullptr;
    NamespaceLock guard;
    bool fresh = false;
    if (!guard.held() || !join_object(map, in_name, 0, Join::ExistingOnly, &fresh)) {
        delete map;
        return nullptr;
    }
    return map;
}

uint8_t* map_view(Mapping* in_map, uint64_t* out_size) {
    struct stat info {};
    if (fstat(in_map->fd, &info) != 0 || info.st_size <= 0) return nullptr;
    const auto size = static_cast<size_t>(info.st_size);
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, in_map->fd, 0);
    if (view == MAP_FAILED) return nullptr;
    *out_size = size;
    return static_cast<uint8_t*>(view);
}

void unmap_view(uint8_t* in_view, uint64_t in_size) { munmap(in_view, static_cast<size_t>(in_size)); }

void close_mapping(Mapping* in_map) {
    leave_object(in_map);
    delete in_map;
}

// ---- Named mutex -----------------------------------------------------------------------------

struct Mutex : NamedObject {
    pthread_mutex_t* p_mutex = nullptr;
};

namespace {

// Process-shared so that every process can take it, robust so that a holder's death hands it
// on, recursive so that one thread may take it through two objects, as a Windows mutex allows.
bool init_shared_mutex(pthread_mutex_t* out_mutex) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                    pthread_mutex_init(out_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

}  // namespace

Mutex* open_mutex(const char* in_name) {
    auto* mutex = new (std::nothrow) Mutex;
    if (mutex == nullptr) return nullptr;
    // The namespace lock is held from creation through initialisation, so an opener never
    // finds a mutex that is not ready.
    NamespaceLock guard;
    bool fresh = false;
    constexpr auto kSize = static_cast<uint32_t>(sizeof(pthread_mutex_t));
    if (!guard.held() || !join_object(mutex, in_name, kSize, Join::CreateIfMissing, &fresh)) {
        delete mutex;
        return nullptr;
    }
    void* view = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, mutex->fd, 0);
    if (view != MAP_FAILED) {
        mutex->p_mutex = static_cast<pthread_mutex_t*>(view);
        if (!fresh || init_shared_mutex(mutex->p_mutex)) return mutex;
        munmap(view, kSize);
    }
    if (fresh) shm_unlink(mutex->object.c_str());
    ::close(mutex->fd);
    delete mutex;
    return nullptr;
}

WaitResult wait_mutex(Mutex* in_mutex, uint32_t in_timeout_ms) {
    const timespec deadline = deadline_after(in_timeout_ms);
    int result;
    do {
        result = pthread_mutex_clocklock(in_mutex->p_mutex, CLOCK_MONOTONIC, &deadline);
    } while (result == EINTR);
    switch (result) {
        case 0:
            return WaitResult::Obtained;
        case EOWNERDEAD:
            pthread_mutex_consistent(in_mutex->p_mutex);
            return WaitResult::Abandoned;
        case ETIMEDOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

void release_mutex(Mutex* in_mutex) { pthread_mutex_unlock(in_mutex->p_mutex); }

void close_mutex(Mutex* in_mutex) {
    munmap(in_mutex->p_mutex, sizeof(pthread_mutex_t));
    leave_object(in_mutex);
    delete in_mutex;
}

// ---- Doorbell --------------------------------------------------------------------------------

struct Doorbell {
    int fd = -1;
};

Doorbell* create_doorbell(const char* in_path) {
    sockaddr_un address;
    const socklen_t address_length = doorbell_address(in_path, &address);
    if (address_length == 0) return nullptr;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // The sender's credentials come with each message, so that knocks of other users are ignored.
    const int enable = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &enable, sizeof enable) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), address_length) != 0) {
        ::close(fd);  // EADDRINUSE: another socket holds this doorbell
        return nullptr;
    }
    auto* doorbell = new (std::nothrow) Doorbell;
    if (doorbell == nullptr) {
        ::close(fd);
        return nullptr;
    }
    doorbell->fd = fd;
    return doorbell;
}

KnockResult knock_doorbell(const char* in_path) {
    sockaddr_un address;
    const socklen_t address_length = doorbell_address(in_path, &address);
    if (address_length == 0) return KnockResult::NoReader;
    const int fd = sender_socket();
    if (fd < 0) return KnockResult::WriteFailed;
    const char message[8] = {'k', 'n', 'o', 'c', 'k', 0, 0, 0};
    ssize_t sent;
    do {
        sent = sendto(fd, message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), address_length);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof message)) return KnockResult::Delivered;
    if (sent < 0 && (errno == ECONNREFUSED || errno == ENOENT)) return KnockResult::NoReader;
    // A full queue means the reader has knocks waiting already: this one adds nothing.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return KnockResult::Delivered;
    return KnockResult::WriteFailed;
}

int drain_doorbell(Doorbell* in_doorbell) {
    const uid_t own_uid = getuid();
    int taken = 0;
    for (;;) {
        // A datagram longer than the buffer is cut and its rest discarded, so the loop always
        // moves on to the next message.
        char buffer[8];
        iovec io{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(in_doorbell->fd, &message, MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return taken;
            return taken > 0 ? taken : -1;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            if (credentials.uid == own_uid) ++taken;
        }
    }
}

void close_doorbell(Doorbell* in_doorbell) {
    ::close(in_doorbell->fd);
    delete in_doorbell;
}

// ---- Process and windows ---------------------------------------------------------------------

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

// A Linux process owns no desktop windows that the library could find.
void enum_windows(WindowVisitor, void*) {}

uint32_t window_process_id(Window*) { return 0; }

// ---- Per-user value store ----------------------------------------------------------------------

// ---- Machine data folder -----------------------------------------------------------------------

}  // namespace sys
}  // namespace dialtrove
