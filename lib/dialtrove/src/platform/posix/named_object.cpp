// Windows keeps named kernel objects per logon session and discards each one when its last
// handle closes. Here the same lifetime is built from POSIX shared-memory objects:
// - every object is "/vantrell-<uid>-<name>" ('/' in the name written "%2F", '%' "%25"), mode 0600;
// - every holder keeps a shared flock on its descriptor, so a holder that dies lets go by itself;
// - the last holder to close (its exclusive non-blocking flock succeeds) unlinks the object;
// - an object found on which an exclusive flock succeeds has no holder left: it is stale
//   (its last holder died) and is made anew, zeroed;
// - one per-user lock file in a folder only the user can write serialises these steps, so
//   nobody joins an object being removed.
// /dev/shm is shared by every user, so any name can be taken by somebody else first: an object
// is joined only when it belongs to the calling user and grants nothing to others. A squatted
// name then costs its channel, never the user's data.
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

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/posix/posix_objects.h"

namespace dialtrove {
namespace sys {
namespace posix {

namespace {

const char kObjectPrefix[] = "vantrell-";
// Where the system keeps POSIX shared-memory objects; read only to find stale ones.
const char kSharedMemoryFolder[] = "/dev/shm";
// A sweep leaves alone what was changed this recently: its maker may be a peer that does not
// take the namespace lock and has not taken its hold yet.
constexpr time_t kSweepMinAgeSeconds = 10;

bool has_no_holder(int in_fd) { return flock(in_fd, LOCK_EX | LOCK_NB) == 0; }

std::string uid_text() { return std::to_string(getuid()); }

// The checks of is_private on a stat record, for descriptors and for folders alike.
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
    return true;
}

// Notes a failed system call by its error: no room for what ran out, a name the system does not
// take, and otherwise the call and its error text.
void note_errno(int in_error, const std::string& in_call) {
    switch (in_error) {
        case ENOSPC:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case EFBIG:
            note_refusal(Refusal::NoRoom, in_call + ": " + std::strerror(in_error));
            break;
        case ENAMETOOLONG:
        case EINVAL:
            note_refusal(Refusal::BadName, in_call + ": " + std::strerror(in_error));
            break;
        default:
            note_refusal(Refusal::Other, in_call + ": " + std::strerror(in_error));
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

// The folder of the namespace lock: $XDG_RUNTIME_DIR when it is set and private to the user,
// else /tmp/vantrell-<uid>, made 0700 when missing and used only when it is the user's own
// private folder (not a link). False with *out_reason when neither can be had.
bool lock_folder(std::string* out_folder, std::string* out_reason) {
    struct stat info {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string unused;
    if (runtime != nullptr && runtime[0] == '/' && lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        is_private_record(info, &unused)) {
        *out_folder = runtime;
        return true;
    }
    const std::string folder = "/tmp/" + std::string(kObjectPrefix) + uid_text();
    if (mkdir(folder.c_str(), 0700) == 0) {
        chmod(folder.c_str(), 0700);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        *out_reason = folder + ": " + std::strerror(errno);
        return false;
    }
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *out_reason = folder + " is not a folder";
        return false;
    }
    if (!is_private_record(info, out_reason)) {
        *out_reason = folder + " is " + *out_reason;
        return false;
    }
    *out_folder = folder;
    return true;
}

// Opens the lock file, checked to be the user's own; -1 when it cannot be had (logged).
int open_lock_file() {
    std::string folder;
    std::string reason;
    if (!lock_folder(&folder, &reason)) {
        print_log("[Error] NamespaceLock()- no private folder for the lock: %s", reason.c_str());
        note_refusal(Refusal::Foreign, "no private folder for this user's namespace lock: " + reason);
        return -1;
    }
    const std::string path = folder + "/" + kObjectPrefix + uid_text() + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        print_log("[Error] NamespaceLock()- %s: %s", path.c_str(), std::strerror(errno));
        note_errno(errno, "open(" + path + ")");
        return -1;
    }
    struct stat info {};
    if (!is_private(fd, &info, &reason)) {
        print_log("[Error] NamespaceLock()- %s is %s: refused", path.c_str(), reason.c_str());
        note_refusal(Refusal::Foreign, "this user's namespace lock " + path + " is " + reason);
        ::close(fd);
        return -1;
    }
    // A umask that took the owner's bits would lock the next opener out.
    if ((info.st_mode & 07777) != 0600) fchmod(fd, 0600);
    return fd;
}

// Makes the object with in_size bytes, all zero, and reserves them: ftruncate alone reserves
// nothing, and a page that the system cannot supply later ends the process with SIGBUS.
int make_fresh(const std::string& in_object, uint32_t in_size) {
    const int fd = shm_open(in_object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        print_log("[Error] NamedObject::make(%s)- %s", in_object.c_str(), std::strerror(errno));
        note_errno(errno, "shm_open(" + in_object + ")");
        return -1;
    }
    fchmod(fd, 0600);  // the umask may have taken bits away; none may be added
    int error = ftruncate(fd, static_cast<off_t>(in_size)) == 0 ? 0 : errno;
    if (error == 0 && in_size > 0) error = posix_fallocate(fd, 0, static_cast<off_t>(in_size));
    if (error != 0) {
        print_log("[Error] NamedObject::make(%s, %u)- no room in %s: %s", in_object.c_str(), in_size,
                  kSharedMemoryFolder, std::strerror(error));
        note_refusal(Refusal::NoRoom, "no room in " + std::string(kSharedMemoryFolder) + " for " + in_object + " (" +
                                          std::to_string(in_size) + " bytes): " + std::strerror(error));
        shm_unlink(in_object.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

// "vantrell-<uid>-": the start of every object name of the calling user.
std::string user_prefix() { return std::string(kObjectPrefix) + uid_text() + "-"; }

bool has_passed(const timespec& in_deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > in_deadline.tv_sec || (now.tv_sec == in_deadline.tv_sec && now.tv_nsec >= in_deadline.tv_nsec);
}

}  // namespace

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

NamespaceLock::NamespaceLock(uint32_t in_timeout_ms) : m_fd(open_lock_file()) {
    if (m_fd < 0) return;
    // flock has no time-out: it is tried without blocking until the deadline, a little
    // later each time.
    const timespec deadline = deadline_after(in_timeout_ms);
    long pause_ns = 20000;
    for (;;) {
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) return;
        if ((errno != EWOULDBLOCK && errno != EINTR) || has_passed(deadline)) break;
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
        if (pause_ns < 2000000) pause_ns *= 2;
    }
    print_log("[Error] NamespaceLock()- not obtained within %u ms: another process of this user holds it",
              in_timeout_ms);
    note_refusal(Refusal::NamespaceLocked, "this user's namespace lock was not obtained within " +
                                               std::to_string(in_timeout_ms) +
                                               " ms: another process of this user holds it (stopped or stuck?)");
    ::close(m_fd);
    m_fd = -1;
}

NamespaceLock::~NamespaceLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the lock
}

bool join_object(NamedObject* out_object, const char* in_name, uint32_t in_size, uint32_t in_min_size,
                 Join in_join, bool* out_fresh) {
    const std::string object = object_name(in_name);
    *out_fresh = false;

    int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno != ENOENT) {
        // EACCES: somebody else's object that does not let us in.
        const int error = errno;
        print_log("[Error] NamedObject::join(%s)- %s: refused", object.c_str(), std::strerror(error));
        if (error == EACCES)
            note_refusal(Refusal::Foreign, "the object " + object + " is " + foreign_owner_of(object) + ": refused");
        else
            note_errno(error, "shm_open(" + object + ")");
        return false;
    }
    if (fd >= 0) {
        struct stat info {};
        std::string reason;
        if (!is_private(fd, &info, &reason)) {
            print_log("[Error] NamedObject::join(%s)- %s: refused", object.c_str(), reason.c_str());
            note_refusal(Refusal::Foreign, "the object " + object + " is " + foreign_record(info) + ": refused");
            ::close(fd);
            return false;
        }
        if (has_no_holder(fd)) {
            // Left behind by a holder that died: it is gone as far as everybody else knows.
            shm_unlink(object.c_str());
            ::close(fd);
            fd = -1;
        } else if (info.st_size < static_cast<off_t>(in_min_size)) {
            print_log("[Error] NamedObject::join(%s)- %lld bytes, fewer than the %u it needs: refused",
                      object.c_str(), static_cast<long long>(info.st_size), in_min_size);
            note_refusal(Refusal::Damaged, "the object " + object + " has " + std::to_string(info.st_size) +
                                               " bytes, fewer than the " + std::to_string(in_min_size) + " it needs");
            ::close(fd);
            return false;
        }
    }
    if (fd < 0) {
        if (in_join == Join::ExistingOnly) {
            note_refusal(Refusal::Missing, "no object " + object);
            return false;
        }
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
    // If the lock cannot be had, the object is only left, never removed; the next sweep
    // removes it when nobody holds it any more.
    NamespaceLock guard(kLeaveLockTimeoutMs);
    if (guard.held() && has_no_holder(in_object->fd)) shm_unlink(in_object->object.c_str());
    ::close(in_object->fd);
    in_object->fd = -1;
}

void sweep_stale_objects() {
    DIR* folder = opendir(kSharedMemoryFolder);
    if (folder == nullptr) return;
    const std::string prefix = user_prefix();
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string object = "/" + std::string(entry->d_name);
        const int fd = shm_open(object.c_str(), O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        // Only the user's own objects are touched, and only those that nobody holds.
        struct stat info {};
        std::string reason;
        if (is_private(fd, &info, &reason) && info.st_mtime + kSweepMinAgeSeconds < now && has_no_holder(fd))
            shm_unlink(object.c_str());
        ::close(fd);
    }
    closedir(folder);
}

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
