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
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

namespace {

const char kObjectPrefix[] = "vantrell-";
const char kMailslotBase[] = "\\\\.\\mailslot\\";

// A per-user base folder: the variable when it holds an absolute path (a relative one is
// ignored, so that the location never depends on the working folder), else $HOME/<fallback>.
// Empty when neither can be found.
std::string xdg_folder(const char* in_variable, const char* in_fallback_below_home) {
    const char* xdg = std::getenv(in_variable);
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/" + in_fallback_below_home;
    return std::string();
}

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
    uid_t owner_uid = 0;  // the user whose knocks count: the one the address is named after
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
    doorbell->owner_uid = getuid();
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

bool doorbell_has_reader(const char* in_path) {
    sockaddr_un address;
    const socklen_t address_length = doorbell_address(in_path, &address);
    if (address_length == 0) return false;
    // Connecting a datagram socket only checks that the address is bound; nothing is sent.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = connect(fd, reinterpret_cast<const sockaddr*>(&address), address_length) == 0;
    ::close(fd);
    return bound;
}

namespace {

// Knocks taken per system call: one call drains a usual queue.
constexpr unsigned kDrainBatch = 16;

// Room for one knock and the credentials that come with it.
struct KnockSlot {
    // A datagram longer than the buffer is cut and its rest discarded, so every message counts
    // as one, whatever its size.
    char buffer[8];
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
};

bool is_from_user(const msghdr& in_message, uid_t in_uid) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&in_message); header != nullptr;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&in_message), header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        if (credentials.uid == in_uid) return true;
    }
    return false;
}

// True when a message waits (or the doorbell cannot be read, which the drain then reports).
// A plain receive that only peeks is the cheapest question the system answers, and most polls
// find nothing.
bool may_have_knock(int in_fd) {
    char first;
    for (;;) {
        if (recv(in_fd, &first, sizeof first, MSG_DONTWAIT | MSG_PEEK) >= 0) return true;
        if (errno != EINTR) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

}  // namespace

int drain_doorbell(Doorbell* in_doorbell) {
    if (!may_have_knock(in_doorbell->fd)) return 0;
    KnockSlot slots[kDrainBatch];
    mmsghdr messages[kDrainBatch];
    int taken = 0;
    for (;;) {
        for (unsigned i = 0; i < kDrainBatch; ++i) {
            slots[i].io = iovec{slots[i].buffer, sizeof slots[i].buffer};
            messages[i] = mmsghdr{};
            messages[i].msg_hdr.msg_iov = &slots[i].io;
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = slots[i].control;
            messages[i].msg_hdr.msg_controllen = sizeof slots[i].control;
        }
        const int received = recvmmsg(in_doorbell->fd, messages, kDrainBatch, MSG_DONTWAIT, nullptr);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return taken;
            return taken > 0 ? taken : -1;
        }
        for (int i = 0; i < received; ++i)
            if (is_from_user(messages[i].msg_hdr, in_doorbell->owner_uid)) ++taken;
        // A batch that was not filled emptied the queue.
        if (received < static_cast<int>(kDrainBatch)) return taken;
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

// Linux has no registry: one SQLite database per user stands for the current user's hive,
// ${XDG_CONFIG_HOME:-$HOME/.config}/Vantrell/registry.sqlite3 (folder 0700, file 0600, made by
// the first write). It keeps the registry's key paths, value names, type codes and bytes:
//   registry_keys(path)                          every key that exists, by full path
//   registry_values(key_path, name, type, data)  the values of each key
// Both compare names without regard to ASCII case (COLLATE NOCASE), as the registry does.
// An open key is one connection. A key opened for all access holds a write transaction from
// the open to the flush (or the close), so the writes of one operation appear together; a key
// opened for reading holds a read transaction, so its reads see one state. Every statement
// binds its names and data as parameters.

struct ValueKey {
    sqlite3* db = nullptr;
    std::string path;  // normalised: components joined by '\', no trailing '\'
    enum class Transaction { None, Read, Write } transaction = Transaction::None;
};

namespace {

// Long enough for any other writer to finish: a write waits rather than being lost.
constexpr int kStoreBusyTimeoutMs = 10000;
const char kStoreFolder[] = "Vantrell";
const char kStoreFile[] = "registry.sqlite3";

const char kSchemaSql[] =
    "CREATE TABLE IF NOT EXISTS registry_keys ("
    " path TEXT NOT NULL COLLATE NOCASE PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS registry_values ("
    " key_path TEXT NOT NULL COLLATE NOCASE,"
    " name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (key_path, name));";

// The per-user configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
std::string config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

// Makes the folder and any missing folder above it, each new one 0700. True when it exists.
bool make_private_folders(const std::string& in_folder) {
    for (size_t slash = in_folder.find('/', 1);; slash = in_folder.find('/', slash + 1)) {
        const std::string part = in_folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) == 0)
            chmod(part.c_str(), 0700);  // the umask may have taken bits away
        else if (errno != EEXIST)
            return false;
        if (slash == std::string::npos) break;
    }
    struct stat info {};
    return stat(in_folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The database's path; with in_create, its folder and an empty file 0600 are made when missing.
std::string store_path(bool in_create) {
    const std::string home = config_home();
    if (home.empty()) return std::string();
    const std::string folder = home + "/" + kStoreFolder;
    const std::string path = folder + "/" + kStoreFile;
    if (in_create) {
        if (!make_private_folders(folder)) return std::string();
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            fchmod(fd, 0600);
            ::close(fd);
        } else if (errno != EEXIST) {
            return std::string();
        }
    }
    return path;
}

// Splits a key path at '\' and joins it again without a trailing '\'. False for a path with an
// empty component, which names no key. out_prefixes receives the path of every key on the way.
bool normalise_key_path(const std::string& in_path, std::string* out_path, std::vector<std::string>* out_prefixes) {
    std::string path = in_path;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    out_path->clear();
    if (path.empty()) return true;  // the root of the hive
    for (size_t start = 0;;) {
        const size_t end = path.find('\\', start);
        const size_t length = (end == std::string::npos ? path.size() : end) - start;
        if (length == 0) return false;
        *out_path = path.substr(0, start + length);
        if (out_prefixes != nullptr) out_prefixes->push_back(*out_path);
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// One prepared statement; its texts are constants, everything variable is bound.
class Statement {
public:
    Statement(sqlite3* in_db, const char* in_sql) {
        if (sqlite3_prepare_v2(in_db, in_sql, -1, &m_p_stmt, nullptr) != SQLITE_OK) m_p_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_p_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_p_stmt != nullptr; }
    Statement& text(int in_index, const std::string& in_value) {
        if (m_p_stmt) sqlite3_bind_text(m_p_stmt, in_index, in_value.data(), static_cast<int>(in_value.size()),
                                        SQLITE_TRANSIENT);
        return *this;
    }
    Statement& number(int in_index, int64_t in_value) {
        if (m_p_stmt) sqlite3_bind_int64(m_p_stmt, in_index, in_value);
        return *this;
    }
    Statement& blob(int in_index, const void* in_data, uint32_t in_size) {
        // A zero-length blob, never NULL, for empty data.
        if (m_p_stmt) sqlite3_bind_blob(m_p_stmt, in_index, in_size ? in_data : "", static_cast<int>(in_size),
                                        SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return m_p_stmt ? sqlite3_step(m_p_stmt) : SQLITE_ERROR; }
    sqlite3_stmt* get() const { return m_p_stmt; }

private:
    sqlite3_stmt* m_p_stmt = nullptr;
};

bool run(sqlite3* in_db, const char* in_sql) { return sqlite3_exec(in_db, in_sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool key_exists(ValueKey* in_key, const std::string& in_path) {
    if (in_path.empty()) return true;
    Statement query(in_key->db, "SELECT 1 FROM registry_keys WHERE path = ?1");
    return query.text(1, in_path).step() == SQLITE_ROW;
}

// Ends the key's transaction: kept with COMMIT, or undone.
void end_transaction(ValueKey* in_key, bool in_keep) {
    if (in_key->transaction == ValueKey::Transaction::None) return;
    if (!in_keep || !run(in_key->db, "COMMIT")) run(in_key->db, "ROLLBACK");
    in_key->transaction = ValueKey::Transaction::None;
}

// Makes sure a write transaction is open; a read transaction is ended first, since one that
// another writer has overtaken could not become a write transaction.
bool begin_write(ValueKey* in_key) {
    if (in_key->transaction == ValueKey::Transaction::Write) return true;
    end_transaction(in_key, true);
    // IMMEDIATE takes the write lock at once, waiting out other writers (the busy time-out).
    if (!run(in_key->db, "BEGIN IMMEDIATE")) return false;
    in_key->transaction = ValueKey::Transaction::Write;
    return true;
}

// Write-ahead logging lets readers go on while a writer works; it stays set in the file. The
// switch needs the database to itself and reports busy at once instead of waiting, so it is
// tried again for as long as any other wait would last.
bool use_write_ahead_log(sqlite3* in_db) {
    for (int waited_ms = 0;; waited_ms += 5) {
        const int status = sqlite3_exec(in_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (status == SQLITE_OK) return true;
        if (status != SQLITE_BUSY || waited_ms >= kStoreBusyTimeoutMs) return false;
        sqlite3_sleep(5);
    }
}

void release_key(ValueKey* in_key) {
    end_transaction(in_key, false);
    sqlite3_close_v2(in_key->db);
    delete in_key;
}

// Opens a connection to the database. With in_create the database, its folder and its tables
// are made when missing; without, a missing database fails. Null on failure (for instance a
// file that is not a database).
ValueKey* connect(const std::string& in_path, bool in_create) {
    const std::string file = store_path(in_create);
    if (file.empty()) return nullptr;
    ValueKey* key = new (std::nothrow) ValueKey;
    if (key == nullptr) return nullptr;
    key->path = in_path;
    if (sqlite3_open_v2(file.c_str(), &key->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        release_key(key);
        return nullptr;
    }
    sqlite3_busy_timeout(key->db, kStoreBusyTimeoutMs);
    // A commit is on disk when it returns, the counterpart of the registry's flush.
    bool ok = run(key->db, "PRAGMA synchronous = FULL");
    if (ok && in_create) {
        ok = use_write_ahead_log(key->db) && begin_write(key) && run(key->db, kSchemaSql);
    }
    if (!ok) {
        release_key(key);
        return nullptr;
    }
    return key;
}

// The database path of subkey in_subkey of in_key; false when it names no key.
bool subkey_path(const ValueKey* in_key, const char* in_subkey, std::string* out_path) {
    std::string joined = in_key->path;
    if (in_subkey[0] != '\0') joined += (joined.empty() ? "" : "\\") + std::string(in_subkey);
    return normalise_key_path(joined, out_path, nullptr);
}

}  // namespace

ValueKey* open_value_key(const char* in_path, KeyAccess in_access) {
    std::string path;
    if (!normalise_key_path(in_path, &path, nullptr)) return nullptr;
    ValueKey* key = connect(path, false);
    if (key == nullptr) return nullptr;
    bool ok = false;
    if (in_access == KeyAccess::All) {
        ok = begin_write(key);
    } else if (run(key->db, "BEGIN")) {
        key->transaction = ValueKey::Transaction::Read;
        ok = true;
    }
    // The first read fixes what the read transaction sees; a corrupt database fails here.
    if (!ok || !key_exists(key, path)) {
        release_key(key);
        return nullptr;
    }
    return key;
}

ValueKey* create_value_key(const char* in_path) {
    std::string path;
    std::vector<std::string> prefixes;
    if (!normalise_key_path(in_path, &path, &prefixes)) return nullptr;
    ValueKey* key = connect(path, true);
    if (key == nullptr) return nullptr;
    for (const std::string& prefix : prefixes) {
        Statement insert(key->db, "INSERT OR IGNORE INTO registry_keys (path) VALUES (?1)");
        if (insert.text(1, prefix).step() != SQLITE_DONE) {
            release_key(key);
            return nullptr;
        }
    }
    return key;
}

void flush_value_key(ValueKey* in_key) {
    if (in_key->transaction == ValueKey::Transaction::Write) end_transaction(in_key, true);
}

void close_value_key(ValueKey* in_key) {
    end_transaction(in_key, true);
    sqlite3_close_v2(in_key->db);
    delete in_key;
}

bool query_value(ValueKey* in_key, const char* in_name, ValueType* out_type, void* out_data, uint32_t* io_size) {
    Statement query(in_key->db, "SELECT type, data FROM registry_values WHERE key_path = ?1 AND name = ?2");
    if (query.text(1, in_key->path).text(2, in_name).step() != SQLITE_ROW) return false;
    const int size = sqlite3_column_bytes(query.get(), 1);
    if (size < 0 || static_cast<uint32_t>(size) > *io_size) return false;
    if (size > 0) std::memcpy(out_data, sqlite3_column_blob(query.get(), 1), static_cast<size_t>(size));
    *out_type = static_cast<ValueType>(sqlite3_column_int64(query.get(), 0));
    *io_size = static_cast<uint32_t>(size);
    return true;
}

void set_value(ValueKey* in_key, const char* in_name, ValueType in_type, const void* in_data, uint32_t in_size) {
    if (!begin_write(in_key)) return;
    // A key that another process deleted meanwhile takes no values, as in the registry.
    Statement insert(in_key->db,
                     "INSERT OR REPLACE INTO registry_values (key_path, name, type, data)"
                     " SELECT ?1, ?2, ?3, ?4 WHERE ?1 = '' OR EXISTS (SELECT 1 FROM registry_keys WHERE path = ?1)");
    insert.text(1, in_key->path).text(2, in_name).number(3, static_cast<int64_t>(in_type)).blob(4, in_data, in_size);
    insert.step();
}

void delete_value(ValueKey* in_key, const char* in_name) {
    if (!begin_write(in_key)) return;
    Statement erase(in_key->db, "DELETE FROM registry_values WHERE key_path = ?1 AND name = ?2");
    erase.text(1, in_key->path).text(2, in_name).step();
}

void delete_value_tree(ValueKey* in_key, const char* in_subkey) {
    std::string root;
    if (!subkey_path(in_key, in_subkey, &root) || !begin_write(in_key)) return;
    // Every key below root starts with root + '\' (all keys, for the hive's root).
    const std::string below = root.empty() ? std::string() : root + "\\";
    // The key itself goes too, unless the key's own contents are being emptied.
    const int64_t remove_root = in_subkey[0] != '\0' ? 1 : 0;
    Statement values(in_key->db,
                     "DELETE FROM registry_values WHERE key_path = ?1"
                     " OR substr(key_path, 1, length(?2)) = ?2 COLLATE NOCASE");
    values.text(1, root).text(2, below).step();
    Statement keys(in_key->db,
                   "DELETE FROM registry_keys WHERE (?3 AND path = ?1)"
                   " OR substr(path, 1, length(?2)) = ?2 COLLATE NOCASE");
    keys.text(1, root).text(2, below).number(3, remove_root).step();
}


// ---- Machine data folder -----------------------------------------------------------------------

bool machine_data_folder(std::string* out_path) {
    *out_path = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (out_path->empty()) return false;
    while (out_path->size() > 1 && out_path->back() == '/') out_path->pop_back();
    return true;
}

bool make_folder(const char* in_path) {
    if (mkdir(in_path, 0777) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    // A fresh account may lack ~/.local/share, while Windows' base folder always exists. The
    // missing levels are made private to the user, as the base directory convention asks.
    const std::string path = in_path;
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        if (mkdir(path.substr(0, cut).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return mkdir(in_path, 0777) == 0 || errno == EEXIST;
}

char path_separator() { return '/'; }

}  // namespace sys
}  // namespace dialtrove
