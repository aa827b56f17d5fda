#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

namespace {

std::string object_name(const std::string& in_name) {
    std::string result = "/vantrell-" + std::to_string(getuid()) + "-";
    for (char c : in_name) result += c == '/' ? std::string("%2F") : c == '%' ? std::string("%25") : std::string(1, c);
    return result;
}

}  // namespace

void raw_remove_dead_doorbell(const std::string& in_name) { shm_unlink(object_name(in_name).c_str()); }

// The documented doorbell: the object "/vantrell-<uid>-<name>" whose first 8 bytes count the
// knocks; a knock adds one, and reaches a reader when a process holds an OFD write lock on it.
bool raw_send_doorbell_message(const std::string& in_name, size_t) {
    const int fd = shm_open(object_name(in_name).c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat info {};
    void* view = MAP_FAILED;
    if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && info.st_size >= 128)
        view = mmap(nullptr, 128, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    bool held = false;
    if (view != MAP_FAILED) {
        __atomic_fetch_add(static_cast<uint64_t*>(view), 1, __ATOMIC_RELEASE);
        struct flock query {};
        query.l_type = F_WRLCK;
        query.l_whence = SEEK_SET;
        held = fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
        munmap(view, 128);
    }
    close(fd);
    return held;
}

bool raw_create_top_level_window() { return false; }

// ---- Segment, by the documented names -----------------------------------------------------

namespace {

// True when the name still names the object open on in_fd.
bool still_named(const std::string& in_object, int in_fd) {
    struct stat held {};
    struct stat named {};
    return fstat(in_fd, &held) == 0 && stat(("/dev/shm" + in_object).c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Opens an existing object and holds it with a shared flock; -1 when it is absent or stale.
// Its last holder may be removing it this moment: then the name is tried again.
int join_existing(const std::string& in_object) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int fd = shm_open(in_object.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {  // nobody holds it: stale
            close(fd);
            return -1;
        }
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (still_named(in_object, fd)) return fd;
        }
        close(fd);
        usleep(1000);
    }
    return -1;
}

// Leaves an object; the last holder (its exclusive flock succeeds) removes it while the name
// still names it.
void leave(int in_fd, const std::string& in_object) {
    if (in_fd < 0) return;
    if (flock(in_fd, LOCK_EX | LOCK_NB) == 0 && still_named(in_object, in_fd)) shm_unlink(in_object.c_str());
    close(in_fd);
}

}  // namespace

struct RawSegment::Impl {
    std::string segment_object;
    std::string mutex_object;
    int segment_fd = -1;
    int mutex_fd = -1;
    uint8_t* view = nullptr;
    size_t size = 0;
    pthread_mutex_t* mutex = nullptr;
};

RawSegment::~RawSegment() {
    if (m_impl == nullptr) return;
    if (m_impl->mutex != nullptr) munmap(m_impl->mutex, sizeof(pthread_mutex_t));
    if (m_impl->view != nullptr) munmap(m_impl->view, m_impl->size);
    leave(m_impl->mutex_fd, m_impl->mutex_object);
    leave(m_impl->segment_fd, m_impl->segment_object);
    delete m_impl;
}

bool RawSegment::open(const std::string& in_name) {
    m_impl = new Impl;
    m_impl->segment_object = object_name(in_name);
    m_impl->mutex_object = object_name(in_name + "_mutex");
    m_impl->segment_fd = join_existing(m_impl->segment_object);
    m_impl->mutex_fd = join_existing(m_impl->mutex_object);
    if (m_impl->segment_fd < 0 || m_impl->mutex_fd < 0) return false;
    struct stat info {};
    if (fstat(m_impl->segment_fd, &info) != 0 || info.st_size <= 0) return false;
    void* view = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      m_impl->segment_fd, 0);
    if (view == MAP_FAILED) return false;
    m_impl->view = static_cast<uint8_t*>(view);
    m_impl->size = static_cast<size_t>(info.st_size);
    void* mutex = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED, m_impl->mutex_fd, 0);
    if (mutex == MAP_FAILED) return false;
    m_impl->mutex = static_cast<pthread_mutex_t*>(mutex);
    return true;
}

bool RawSegment::lock(uint32_t in_timeout_ms) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += in_timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(in_timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const int result = pthread_mutex_clocklock(m_impl->mutex, CLOCK_MONOTONIC, &deadline);
    if (result == EOWNERDEAD) pthread_mutex_consistent(m_impl->mutex);
    return result == 0 || result == EOWNERDEAD;
}

void RawSegment::unlock() { pthread_mutex_unlock(m_impl->mutex); }

uint8_t* RawSegment::bytes() const { return m_impl->view; }

size_t RawSegment::size() const { return m_impl->size; }

}  // namespace test
}  // namespace dialtrove
