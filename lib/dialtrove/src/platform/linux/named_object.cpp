// Windows keeps named kernel objects per logon session and discards each one when its last
// handle closes. Here the same lifetime is built from POSIX shared-memory objects, without any
// lock that all of a user's objects share:
// - every object is "/vantrell-<uid>-<name>" ('/' in the name written "%2F", '%' "%25"), mode 0600;
// - every holder keeps a shared flock on its descriptor, so a holder that dies lets go by itself;
// - an object is made whole (sized, reserved, its content set up) as an unnamed file, held, and
//   only then given its name with link(), which fails when the name is taken: nobody ever finds
//   an object that is not ready, and of two makers one wins and the other joins;
// - removing takes an exclusive flock (only when nobody else holds the object) and unlinks the
//   name only while it still names that object; a joiner that took its hold checks that the name
//   still names the object it opened, and starts again when it does not, so nobody keeps an
//   object that was removed under it;
// - an object found on which an exclusive flock succeeds has no holder left: it is stale (its
//   last holder died) and is removed and made anew.
// /dev/shm is shared by every user, so any name can be taken by somebody else first: an object
// is joined only when it belongs to the calling user and grants nothing to others. A squatted
// name then costs its channel, never the user's data nor any other channel.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <utility>

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {
namespace posix {

namespace {

const char kObjectPrefix[] = "vantrell-";
// Where the system keeps POSIX shared-memory objects (shm_open opens the file of the same name
// there); objects are made, linked and found there by path.
const char kSharedMemoryFolder[] = "/dev/shm";
// A sweep leaves alone what was changed this recently: its maker may be a peer that made it
// by name and has not taken its hold yet.
constexpr time_t kSweepMinAgeSeconds = 10;
// Entries of the shared-memory folder that one sweep looks at, however many there are, and how
// often a process sweeps at most: what is left of a crash goes soon enough, and making many
// channels in a row costs no more than making one.
// Only entries of this user count: what others keep there (any number of them) is passed over on
// its name alone, up to kSweepForeignBatch entries a sweep, so that it never hides a crashed
// channel from the user's short-lived processes.
constexpr int kSweepBatch = 64;
constexpr int kSweepForeignBatch = 4096;
constexpr time_t kSweepIntervalSeconds = 1;

// A lock of one process's threads that a forked child never finds held for ever: it keeps the
// id of the process whose thread holds it. fork() copies only the calling thread, so a child
// that finds another process's id there inherited the lock from a thread it does not have, and
// takes it over. (A std::mutex held by another thread at the fork stays held in the child.)
class ProcessLock {
public:
    bool try_lock() {
        const pid_t self = getpid();
        pid_t seen = m_holder.load(std::memory_order_relaxed);
        for (;;) {
            if (seen == self) return false;  // a thread of this process holds it
            if (m_holder.compare_exchange_weak(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
        }
    }
    void lock() {
        while (!try_lock()) {
            const timespec pause{0, 50000};
            nanosleep(&pause, nullptr);
        }
    }
    void unlock() { m_holder.store(0, std::memory_order_release); }

private:
    std::atomic<pid_t> m_holder{0};
};

// One descriptor kept in reserve for leaving objects: a process at its descriptor limit must
// still be able to open an object by name once more to remove it (leave_object), or its objects
// would stay in /dev/shm after it gave them up. Opened with the first object; given up for a
// moment, under spare_lock, when an open for leaving finds no descriptor free.
std::atomic<int> g_spare_fd{-1};
ProcessLock g_spare_lock;

void keep_spare_descriptor() {
    if (g_spare_fd.load(std::memory_order_relaxed) >= 0) return;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    int none = -1;
    if (!g_spare_fd.compare_exchange_strong(none, fd)) ::close(fd);
}

bool has_no_holder(int in_fd) { return flock(in_fd, LOCK_EX | LOCK_NB) == 0; }

std::string uid_text() { return std::to_string(getuid()); }

// The checks of is_private on a stat record.
bool is_private_record(const struct stat& in_info, std::string* out_reason) {
    if (in_info.st_uid != geteuid()) {
        *out_reason = "owned by user " + std::to_string(in_info.st_uid);
        return false;
    }
    if ((in_info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(in_info.st_mode & 07777));
        *out_reason = std::string("open to other users (mode ") + mode + ")";
        return false;
    }
    if (!S_ISREG(in_info.st_mode)) {
        *out_reason = "not a regular file";
        return false;
    }
    return true;
}

// Notes a failed system call by its error: no room for what ran out, a name the system does not
// take, and otherwise the call and its error text.
void note_errno(RefusalReason* io_refusal, int in_error, const std::string& in_call) {
    switch (in_error) {
        case ENOSPC:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EFBIG:
            note_refusal(io_refusal, Refusal::NoRoom, in_call + ": " + error_text(in_error));
            break;
        case ENAMETOOLONG:
        case EINVAL:
            note_refusal(io_refusal, Refusal::BadName, in_call + ": " + error_text(in_error));
            break;
        default:
            note_refusal(io_refusal, Refusal::Other, in_call + ": " + error_text(in_error));
    }
}

// Why an object is not the user's own, with its mode when another user owns it (so that the
// reader sees what that user let others do).
std::string foreign_record(const struct stat& in_info) {
    std::string reason;
    if (is_private_record(in_info, &reason)) return "not open to this user";
    if (in_info.st_uid == geteuid()) return reason;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(in_info.st_mode & 07777));
    return reason + " (mode " + mode + ")";
}

// The same for an object that we may not even open, as far as its entry in the folder tells.
std::string foreign_owner_of(const std::string& in_object) {
    struct stat info {};
    const std::string path = std::string(kSharedMemoryFolder) + in_object;
    if (lstat(path.c_str(), &info) != 0) return "not open to this user";
    return foreign_record(info);
}

// Keeps which object the name named when it was joined, to find it again after its descriptor
// was closed.
void remember_identity(NamedObject* io_object) {
    struct stat info {};
    if (fstat(io_object->fd.get(), &info) != 0) return;
    io_object->dev = info.st_dev;
    io_object->ino = info.st_ino;
}

// True when the path still names the very object of the stat record (it was not removed, nor
// removed and made anew, since the record was read).
bool names_object(const std::string& in_path, const struct stat& in_info) {
    struct stat now {};
    return lstat(in_path.c_str(), &now) == 0 && now.st_dev == in_info.st_dev && now.st_ino == in_info.st_ino;
}

// Removes the name while it names the object held exclusively through in_fd.
void unlink_if_named(const std::string& in_path, int in_fd) {
    struct stat info {};
    if (fstat(in_fd, &info) == 0 && names_object(in_path, info)) unlink(in_path.c_str());
}

// Makes an unnamed object of in_size bytes, all zero, reserves them (ftruncate alone reserves
// nothing, and a page that the system cannot supply later ends the process with SIGBUS), lets
// in_prepare set up its content and takes the shared hold. -1 on failure (logged).
Descriptor make_unnamed(const std::string& in_object, uint32_t in_size, Prepare in_prepare,
                        RefusalReason* io_refusal) {
    Descriptor made(::open(kSharedMemoryFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!made.valid()) {
        const int error = errno;
        print_log("[Error] NamedObject::make(%s)- open(O_TMPFILE) in %s: %s", in_object.c_str(), kSharedMemoryFolder,
                  std::strerror(error));
        note_errno(io_refusal, error, "open(" + std::string(kSharedMemoryFolder) + ", O_TMPFILE) for " + in_object);
        return Descriptor();
    }
    const int fd = made.get();
    fchmod(fd, 0600);  // the umask may have taken bits away; none may be added
    int error = ftruncate(fd, static_cast<off_t>(in_size)) == 0 ? 0 : errno;
    if (error == 0 && in_size > 0) error = posix_fallocate(fd, 0, static_cast<off_t>(in_size));
    if (error != 0) {
        print_log("[Error] NamedObject::make(%s, %u)- no room in %s: %s", in_object.c_str(), in_size,
                  kSharedMemoryFolder, std::strerror(error));
        note_refusal(io_refusal, Refusal::NoRoom, "no room in " + std::string(kSharedMemoryFolder) + " for " + in_object + " (" +
                                          std::to_string(in_size) + " bytes): " + std::strerror(error));
        return Descriptor();
    }
    if ((in_prepare != nullptr && !in_prepare(fd)) || flock(fd, LOCK_SH) != 0) {
        print_log("[Error] NamedObject::make(%s)- its content could not be set up: %s", in_object.c_str(),
                  std::strerror(errno));
        note_errno(io_refusal, errno, "setting up " + in_object);
        return Descriptor();
    }
    return made;
}

// Gives the unnamed object its name; fails with EEXIST when the name is taken. Linking a
// descriptor needs a capability that most processes lack, so its /proc path is linked instead.
bool give_name(int in_fd, const std::string& in_path) {
    if (linkat(in_fd, "", AT_FDCWD, in_path.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(in_fd);
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, in_path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// "vantrell-<uid>-": the start of every object name of the calling user.
std::string user_prefix() { return std::string(kObjectPrefix) + uid_text() + "-"; }

bool has_passed(const timespec& in_deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > in_deadline.tv_sec || (now.tv_sec == in_deadline.tv_sec && now.tv_nsec >= in_deadline.tv_nsec);
}

}  // namespace

std::string error_text(int in_error) {
    const char* name = nullptr;
    switch (in_error) {
        case EMFILE: name = "EMFILE"; break;
        case ENFILE: name = "ENFILE"; break;
        case ENOSPC: name = "ENOSPC"; break;
        case ENOMEM: name = "ENOMEM"; break;
        case EFBIG: name = "EFBIG"; break;
        case EACCES: name = "EACCES"; break;
        case EPERM: name = "EPERM"; break;
        case ELOOP: name = "ELOOP"; break;
        case ENOENT: name = "ENOENT"; break;
        case EEXIST: name = "EEXIST"; break;
        case EINVAL: name = "EINVAL"; break;
        case ENAMETOOLONG: name = "ENAMETOOLONG"; break;
        case EAGAIN: name = "EAGAIN"; break;
        case EINTR: name = "EINTR"; break;
        case EIO: name = "EIO"; break;
        case ENXIO: name = "ENXIO"; break;
        case EROFS: name = "EROFS"; break;
        default: break;
    }
    std::string text = name != nullptr ? std::string(name) + " (" + std::strerror(in_error) + ")"
                                       : std::string(std::strerror(in_error)) + " (errno " + std::to_string(in_error) + ")";
    return text;
}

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

std::string name_of_object_file(const std::string& in_file) {
    const std::string prefix = user_prefix();
    if (in_file.compare(0, prefix.size(), prefix) != 0) return std::string();
    std::string name;
    for (size_t i = prefix.size(); i < in_file.size(); ++i) {
        if (in_file.compare(i, 3, "%2F") == 0) {
            name += '/';
            i += 2;
        } else if (in_file.compare(i, 3, "%25") == 0) {
            name += '%';
            i += 2;
        } else {
            name += in_file[i];
        }
    }
    return name;
}

std::vector<std::string> object_names_of_user() {
    std::vector<std::string> names;
    DIR* folder = opendir(kSharedMemoryFolder);
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = name_of_object_file(entry->d_name);
        if (!name.empty()) names.push_back(name);
    }
    closedir(folder);
    return names;
}

bool is_private(int in_fd, struct stat* out_info, std::string* out_reason) {
    if (fstat(in_fd, out_info) != 0) {
        *out_reason = std::strerror(errno);
        return false;
    }
    return is_private_record(*out_info, out_reason);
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

bool init_robust_shared_mutex(pthread_mutex_t* out_mutex, int in_type) {
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                    pthread_mutexattr_settype(&attributes, in_type) == 0 &&
                    pthread_mutex_init(out_mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

int lock_robust(pthread_mutex_t* in_mutex, uint32_t in_timeout_ms) {
    // A free mutex is taken without reading the clock; only a busy one needs the deadline.
    int result = pthread_mutex_trylock(in_mutex);
    if (result == EBUSY) {
        const timespec deadline = deadline_after(in_timeout_ms);
        do {
            result = pthread_mutex_clocklock(in_mutex, CLOCK_MONOTONIC, &deadline);
        } while (result == EINTR);
    }
    if (result == EOWNERDEAD) pthread_mutex_consistent(in_mutex);
    return result;
}

namespace {
std::atomic<uint32_t> g_join_timeout_ms{kJoinTimeoutMs};
}  // namespace

uint32_t join_timeout_ms() { return g_join_timeout_ms.load(std::memory_order_relaxed); }

void set_join_timeout_ms(uint32_t in_timeout_ms) { g_join_timeout_ms.store(in_timeout_ms, std::memory_order_relaxed); }

bool join_object(NamedObject* out_object, const char* in_name, uint32_t in_size, uint32_t in_min_size,
                 Join in_join, bool* out_fresh, Prepare in_prepare, RefusalReason* io_refusal) {
    const std::string object = object_name(in_name);
    const std::string path = kSharedMemoryFolder + object;
    *out_fresh = false;
    keep_spare_descriptor();
    // Only a holder that is removing the object holds it exclusively, for one unlink; a wait
    // this long means that the holder is stopped. It is tried again a little later each time.
    const uint32_t timeout_ms = join_timeout_ms();
    const timespec deadline = deadline_after(timeout_ms);
    long pause_ns = 20000;
    for (;;) {
        Descriptor opened(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!opened.valid()) {
            if (errno != ENOENT) {
                // EACCES: somebody else's object that does not let us in; ELOOP: a link.
                const int error = errno;
                print_log("[Error] NamedObject::join(%s)- open: %s: refused", object.c_str(), std::strerror(error));
                if (error == EACCES || error == ELOOP)
                    note_refusal(io_refusal, Refusal::Foreign,
                                 "the object " + object + " is " + foreign_owner_of(object) + ": refused");
                else
                    note_errno(io_refusal, error, "open(" + path + ")");
                return false;
            }
            if (in_join == Join::ExistingOnly) {
                note_refusal(io_refusal, Refusal::Missing, "no object " + object);
                return false;
            }
            Descriptor made = make_unnamed(object, in_size, in_prepare, io_refusal);
            if (!made.valid()) return false;
            if (give_name(made.get(), path)) {
                out_object->fd = std::move(made);
                out_object->object = object;
                out_object->owner = getpid();
                remember_identity(out_object);
                *out_fresh = true;
                return true;
            }
            const int error = errno;
            made.reset();  // unnamed, it goes with its descriptor
            if (error != EEXIST) {
                print_log("[Error] NamedObject::make(%s)- linkat: %s", object.c_str(), std::strerror(error));
                note_errno(io_refusal, error, "linkat(" + path + ")");
                return false;
            }
            continue;  // another process named its object first: that one is joined
        }
        const int fd = opened.get();
        struct stat info {};
        std::string reason;
        if (!is_private(fd, &info, &reason)) {
            print_log("[Error] NamedObject::join(%s)- %s: refused", object.c_str(), reason.c_str());
            note_refusal(io_refusal, Refusal::Foreign, "the object " + object + " is " + foreign_record(info) + ": refused");
            return false;
        }
        if (has_no_holder(fd)) {
            // Left behind by a holder that died: it is gone as far as everybody else knows.
            unlink_if_named(path, fd);
            continue;
        }
        if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
            if (!names_object(path, info)) {  // removed after it was opened
                continue;
            }
            if (info.st_size < static_cast<off_t>(in_min_size)) {
                print_log("[Error] NamedObject::join(%s)- %lld bytes, fewer than the %u it needs: refused",
                          object.c_str(), static_cast<long long>(info.st_size), in_min_size);
                note_refusal(io_refusal, Refusal::Damaged, "the object " + object + " has " + std::to_string(info.st_size) +
                                                   " bytes, fewer than the " + std::to_string(in_min_size) +
                                                   " it needs");
                return false;
            }
            out_object->fd = std::move(opened);
            out_object->object = object;
            out_object->owner = getpid();
            remember_identity(out_object);
            return true;
        }
        opened.reset();  // its last holder is removing it this moment
        if (has_passed(deadline)) {
            print_log("[Error] NamedObject::join(%s)- flock: held for removal by a process that did not finish "
                      "within %u ms",
                      object.c_str(), timeout_ms);
            note_refusal(io_refusal, Refusal::NamespaceLocked, "the object " + object +
                                                       " is held for removal by a process that did not finish within " +
                                                       std::to_string(timeout_ms) + " ms (stopped?)");
            return false;
        }
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 2000000) pause_ns *= 2;
    }
}

void hold_by_mapping(NamedObject* io_object) { io_object->fd.reset(); }

namespace {

// Opens the object again by name for leaving it; valid only while the name still names it.
// At the descriptor limit the spare descriptor makes room for this one open.
Descriptor reopen_for_leaving(const std::string& in_path, const NamedObject& in_object) {
    const auto open_again = [&] {
        return Descriptor(::open(in_path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    };
    Descriptor again = open_again();
    int error = again.valid() ? 0 : errno;
    if (error == EMFILE || error == ENFILE) {
        g_spare_lock.lock();
        const int spare = g_spare_fd.exchange(-1);
        if (spare >= 0) {
            ::close(spare);
            again = open_again();
            error = again.valid() ? 0 : errno;
            // The slot that the spare gave up goes back to it once this open is closed: the
            // caller closes it before anything else of this thread opens a descriptor.
        }
        g_spare_lock.unlock();
    }
    if (!again.valid()) {
        if (error != ENOENT)
            print_log("[Error] NamedObject::leave(%s)- open: %s; the object stays until a later sweep", in_object.object.c_str(),
                      error_text(error).c_str());
        return again;
    }
    struct stat info {};
    if (fstat(again.get(), &info) != 0 || info.st_dev != in_object.dev || info.st_ino != in_object.ino)
        return Descriptor();
    return again;
}

}  // namespace

void leave_object(NamedObject* in_object) {
    // A forked child shares its parent's descriptors, mappings and their locks: it only closes
    // its own copy, and neither asks whether it was the last holder nor removes anything.
    const std::string path = kSharedMemoryFolder + in_object->object;
    if (in_object->owner == getpid()) {
        // Held by a mapping, which is gone now: the object is opened again by name, and only
        // while the name still names it.
        if (!in_object->fd.valid()) in_object->fd = reopen_for_leaving(path, *in_object);
        if (in_object->fd.valid() && has_no_holder(in_object->fd.get())) unlink_if_named(path, in_object->fd.get());
    }
    in_object->fd.reset();
    keep_spare_descriptor();
}

void sweep_some_stale_objects() {
    // The folder stays open between sweeps, so that each one goes on where the last stopped. A
    // sweep that finds another thread sweeping leaves it to that one.
    static ProcessLock sweep_lock;
    // Closed when the library is unloaded or the process ends, not left to leak.
    static struct OpenFolder {
        DIR* dir = nullptr;
        ~OpenFolder() {
            if (dir != nullptr) closedir(dir);
        }
    } open_folder;
    DIR*& folder = open_folder.dir;
    static pid_t folder_owner = 0;
    static timespec last_sweep{};
    if (!sweep_lock.try_lock()) return;
    struct Unlock {
        ProcessLock& lock;
        ~Unlock() { lock.unlock(); }
    } unlock{sweep_lock};
    timespec now_monotonic{};
    clock_gettime(CLOCK_MONOTONIC, &now_monotonic);
    if (folder != nullptr && folder_owner == getpid() && now_monotonic.tv_sec - last_sweep.tv_sec < kSweepIntervalSeconds)
        return;
    last_sweep = now_monotonic;
    if (folder != nullptr && folder_owner != getpid()) {
        closedir(folder);  // a forked child's copy, whose position its parent shares
        folder = nullptr;
    }
    if (folder == nullptr) {
        folder = opendir(kSharedMemoryFolder);
        if (folder == nullptr) return;
        folder_owner = getpid();
    }
    const std::string prefix = user_prefix();
    const time_t now = time(nullptr);
    int passed_over = 0;
    for (int looked = 0; looked < kSweepBatch && passed_over < kSweepForeignBatch;) {
        const dirent* entry = readdir(folder);
        if (entry == nullptr) {
            rewinddir(folder);
            return;
        }
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
            ++passed_over;
            continue;
        }
        ++looked;
        // Another user's object is passed over on its stat record, without opening it.
        struct stat info {};
        if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != geteuid() ||
            !S_ISREG(info.st_mode) || info.st_mtime + kSweepMinAgeSeconds >= now)
            continue;
        const Descriptor fd(openat(dirfd(folder), entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) continue;
        std::string reason;
        // Only the user's own objects are touched, and only those that nobody holds.
        if (is_private(fd.get(), &info, &reason) && has_no_holder(fd.get()))
            unlink_if_named(std::string(kSharedMemoryFolder) + "/" + entry->d_name, fd.get());
    }
}

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
