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
#include <vector>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

bool raw_send_doorbell_message(const std::string& in_name, size_t in_size) {
    // The documented address: abstract namespace, "vantrell-<uid>-<name>".
    const std::string address = "vantrell-" + std::to_string(getuid()) + "-" + in_name;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path + 1, address.data(), address.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    std::vector<char> message(in_size, 'x');
    const ssize_t sent = sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&target), length);
    close(fd);
    return sent == static_cast<ssize_t>(in_size);
}

bool raw_create_top_level_window() { return false; }

// ---- Segment, by the documented names -----------------------------------------------------

namespace {

std::string object_name(const std::string& in_name) {
    std::string result = "/vantrell-" + std::to_string(getuid()) + "-";
    for (char c : in_name) result += c == '/' ? std::string("%2F") : c == '%' ? std::string("%25") : std::string(1, c);
    return result;
}

// Joining and leaving are serialised by the per-user lock object.
int take_namespace_lock() {
    const std::string lock_name = "/vantrell-" + std::to_string(getuid()) + ".lock";
    const int fd = shm_open(lock_name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

// Opens an existing object and holds it with a shared flock; -1 when it is absent or stale.
int join_existing(const std::string& in_object) {
    const int guard = take_namespace_lock();
    int fd = shm_open(in_object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        fd = -1;
    }
    if (guard >= 0) close(guard);
    return fd;
}

// Leaves an object; the last holder (its exclusive flock succeeds) removes it.
void leave(int in_fd, const std::string& in_object) {
    if (in_fd < 0) return;
    const int guard = take_namespace_lock();
    if (flock(in_fd, LOCK_EX | LOCK_NB) == 0) shm_unlink(in_object.c_str());
    close(in_fd);
    if (guard >= 0) close(guard);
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
