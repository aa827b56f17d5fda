// Windows keeps named kernel objects per logon session and discards each one when its last
// handle closes. Here the same lifetime is built from POSIX shared-memory objects:
// - every object is "/vantrell-<uid>-<name>" ('/' in the name written "%2F", '%' "%25"), mode 0600;
// - every holder keeps a shared flock on its descriptor, so a holder that dies lets go by itself;
// - the last holder to close (its exclusive non-blocking flock succeeds) unlinks the object;
// - an object found on which an exclusive flock succeeds has no holder left: it is stale
//   (its last holder died) and is made anew, zeroed;
// - one per-user lock object serialises these steps, so nobody joins an object being removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_objects.h"

namespace dialtrove {
namespace sys {
namespace posix {

namespace {

const char kObjectPrefix[] = "vantrell-";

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

}  // namespace

std::string user_prefix() { return std::string(kObjectPrefix) + std::to_string(getuid()) + "-"; }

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

NamespaceLock::NamespaceLock() {
    const std::string lock_name = "/" + std::string(kObjectPrefix) + std::to_string(getuid()) + ".lock";
    m_fd = shm_open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0) {
        while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

NamespaceLock::~NamespaceLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the lock
}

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

void leave_object(NamedObject* in_object) {
    NamespaceLock guard;  // if it cannot be had, the object is only left, never removed
    if (guard.held() && has_no_holder(in_object->fd)) shm_unlink(in_object->object.c_str());
    ::close(in_object->fd);
    in_object->fd = -1;
}

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
