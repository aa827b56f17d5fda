// What the Linux system layer's files share: the names of the per-user objects, the lock that
// serialises making and removing them, and the lifetime and ownership rules that make them
// behave like Windows' named kernel objects of one logon session (see named_object.cpp).
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {
namespace posix {

// "/vantrell-<uid>-<name>", with the characters that a POSIX object name cannot hold escaped.
std::string object_name(const char* in_name);
// The name back from a file in /dev/shm that object_name made for this user ("vantrell-<uid>-"
// and the escaped name, without the leading '/'); empty for any other file.
std::string name_of_object_file(const std::string& in_file);
// The names of every object of this user that exists now, in the folder's order.
std::vector<std::string> object_names_of_user();

// A per-user base folder: the variable when it holds an absolute path (a relative one is
// ignored, so that the location never depends on the working folder), else $HOME/<fallback>.
// Empty when neither can be found.
std::string xdg_folder(const char* in_variable, const char* in_fallback_below_home);

// Makes the folder and any missing folder above it, each new one 0700. True when it exists.
bool make_private_folders(const std::string& in_folder);

// True when the open descriptor is owned by the calling user and grants nothing to group or
// others; otherwise false with *out_reason saying what is wrong. *out_info receives the
// descriptor's stat record, so that the caller need not ask for it again.
bool is_private(int in_fd, struct stat* out_info, std::string* out_reason);

// An error as POSIX names it, with the system's text: "EMFILE (Too many open files)".
std::string error_text(int in_error);

// The monotonic time in_timeout_ms from now.
timespec deadline_after(uint32_t in_timeout_ms);

// Initialises a process-shared, robust mutex of the given pthread type in shared memory.
bool init_robust_shared_mutex(pthread_mutex_t* out_mutex, int in_type);
// Locks a robust mutex, waiting at most in_timeout_ms; a mutex whose holder died is made
// consistent (the result is then EOWNERDEAD and the caller holds it). The pthread result.
int lock_robust(pthread_mutex_t* in_mutex, uint32_t in_timeout_ms);

// How long a joiner waits for an object that its last holder is removing. Removing holds the
// object exclusively for one unlink, so a wait this long means that the remover is stopped;
// only that one object is kept from its joiners.
constexpr uint32_t kJoinTimeoutMs = 1000;
// The wait in force: kJoinTimeoutMs, unless a test of a stopped remover shortened it for its
// process (so that it does not wait a whole second).
uint32_t join_timeout_ms();
void set_join_timeout_ms(uint32_t in_timeout_ms);

// One open descriptor, closed when its owner goes or takes another; moved, never copied.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int in_fd) : m_fd(in_fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& io_other) noexcept : m_fd(io_other.release()) {}
    Descriptor& operator=(Descriptor&& io_other) noexcept {
        if (this != &io_other) reset(io_other.release());
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Hands the descriptor over without closing it.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (closing releases its flocks) and keeps in_fd instead.
    void reset(int in_fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = in_fd;
    }

private:
    int m_fd = -1;
};

// A named object held by this process: its descriptor carries our shared flock.
struct NamedObject {
    Descriptor fd;
    std::string object;
    pid_t owner = 0;  // the process that joined it; a forked child holds it only through its parent
    dev_t dev = 0;    // which object the name named when it was joined
    ino_t ino = 0;
    bool held_by_this_process() const { return owner == getpid(); }
};

// Closes the object's descriptor once it is mapped: the mapping keeps the open file, and with it
// the shared flock, for as long as it lasts, so a held object costs no descriptor. leave_object,
// called after the mapping is gone, opens it again by name to ask whether it was the last holder.
void hold_by_mapping(NamedObject* io_object);

enum class Join { CreateIfMissing, ExistingOnly };

// Sets up the content of an object being made (a mutex in it, say) before anybody can find it.
using Prepare = bool (*)(int in_fd);

// Opens the object and takes our shared hold on it. A new object has in_size bytes, all zero,
// reserved in memory, and in_prepare (when not null) has set it up before it got its name; an
// existing one must be private to the user and at least in_min_size bytes long, and is refused
// otherwise (logged, and the reason noted in *out_refusal when not null). *out_fresh tells
// whether it was made by this call.
bool join_object(NamedObject* out_object, const char* in_name, uint32_t in_size, uint32_t in_min_size,
                 Join in_join, bool* out_fresh, Prepare in_prepare = nullptr, RefusalReason* out_refusal = nullptr);

// Drops our hold; the last holder removes the object.
void leave_object(NamedObject* in_object);

// The SIGBUS guard of the library's own shared views (view_guard.cpp). guard_view enters a view
// that was just mapped (installing the handler the first time); null when the table is full
// (the view is then unguarded). A fault inside a guarded view replaces the whole view with
// private zero pages and marks it damaged; the touch that faulted goes on over the zeros.
// unguard_view (or unguard_view_at, by the view's address) comes before the view is unmapped.
struct ViewGuard;
ViewGuard* guard_view(void* in_view, size_t in_size);
void unguard_view(ViewGuard* in_guard);
void unguard_view_at(const void* in_view);
// True once a fault hit the view: what was read from it since is zeros, and writes went nowhere.
bool view_damaged(const ViewGuard* in_guard);
// The word behind view_damaged, for a check on every copy; a word that stays 0 for null.
const volatile int* damage_flag(const ViewGuard* in_guard);

// At most once a second per process: looks at the next few entries of this user in the
// shared-memory folder (a fixed number, from where the last sweep of this process stopped; other
// names are passed over without counting, up to a larger fixed number) and removes those that no
// process holds (left by processes that died). Its cost does not grow with the objects there. A
// thread that finds another sweeping skips its sweep; a forked child never waits on its parent's.
void sweep_some_stale_objects();

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
