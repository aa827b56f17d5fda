/*
 * Gives the description-file tests their Linux surroundings: private data and settings folders,
 * plus files, links and mounts that make reads or writes misbehave on demand. A global object sets
 * the XDG variables during static initialisation, and the functions below derive their paths from
 * its root or from the current environment. Helpers that redirect a variable change the whole
 * process, so those undone by a destructor must be nested, last made first undone. Calls that can
 * fail for system reasons return false or stay not ready, with the errno or error text in the
 * reason.
 */
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "description_support.h"

namespace dialtrove {
namespace test {

namespace {

const char kFolderVariable[] = "DIALTROVE_TEST_PRIVATE_FOLDER";

// Callback for nftw; a nonzero result from std::remove stops the walk, so whatever has not been
// visited yet stays behind.
int remove_entry(const char* in_path, const struct stat*, int, struct FTW*) { return std::remove(in_path); }

// Made before any test runs: the settings store and the data folder of this run live in one
// temporary folder, removed at the end. A child process finds it in its environment.
class PrivateFolders {
public:
    PrivateFolders() {
        // A process that finds the variable shares the parent's root and leaves m_owned false, so
        // a child that exits does not delete folders the parent still uses.
        if (const char* inherited = std::getenv(kFolderVariable)) {
            m_root = inherited;
        } else {
            // mkdtemp writes the final name over the X characters, so this has to be a writable
            // array and not a pointer to a literal.
            char pattern[] = "/tmp/dialtrove-description-XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            m_root = pattern;
            m_owned = true;
            setenv(kFolderVariable, m_root.c_str(), 1);
        }
        // Set in children too: a child starts with the run's usual folders even if its parent had
        // redirected either variable.
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    }
    ~PrivateFolders() {
        // FTW_DEPTH visits a folder after its contents, since only an empty one can be removed;
        // FTW_PHYS keeps the walk from following links out of the root.
        if (m_owned) nftw(m_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    const std::string& root() const { return m_root; }

private:
    std::string m_root;
    bool m_owned = false;
};

PrivateFolders g_private_folders;

}  // namespace

std::string expected_library_folder() { return g_private_folders.root() + "/data/Vantrell/Dialtrove"; }

char expected_separator() { return '/'; }

// Only ASCII letters change, whatever the locale: "Desk_A1" gives "desk_a1", and the bytes of
// UTF-8 characters stay as they are.
std::string expected_file_stem(const std::string& in_name) {
    std::string stem = in_name;
    for (char& c : stem)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return stem;
}

std::string text_line_end() { return "\n"; }

bool make_always_full_file(const std::string& in_path, std::string* out_reason) {
    // Opening the link for writing reaches the device, where each write fails with ENOSPC. symlink
    // fails if in_path already exists, so nothing is overwritten.
    if (symlink("/dev/full", in_path.c_str()) == 0) return true;
    *out_reason = "cannot link " + in_path + " to /dev/full: " + std::strerror(errno);
    return false;
}

// The data folder must be short enough that a name reaches the store's key limit before the
// path limit, so it is a fresh one-letter folder below /tmp (relative folders are ignored).
ShortDataFolder::ShortDataFolder() {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (const char letter : letters) {
        const std::string candidate = std::string("/tmp/") + letter;
        // mkdir tests and claims the name in one step, so two runs at once cannot share a folder.
        // If /tmp/a exists, /tmp/b is tried next.
        if (mkdir(candidate.c_str(), 0700) == 0) {
            m_folder = candidate;
            break;
        }
    }
    if (m_folder.empty()) {
        m_reason = "every one-letter folder below /tmp is taken";
        return;
    }
    m_saved_data_home = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", m_folder.c_str(), 1);
    m_active = true;
}

ShortDataFolder::~ShortDataFolder() {
    if (!m_active) return;
    setenv("XDG_DATA_HOME", m_saved_data_home.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void remove_always_full_file(const std::string& in_path) { unlink(in_path.c_str()); }

bool special_file_is_replaceable() { return true; }

// The descriptor keeps the old file's contents readable after a rename over its path; O_CLOEXEC
// stops started children from holding it too.
FileHold::FileHold(const std::string& in_path) : m_fd(open(in_path.c_str(), O_RDONLY | O_CLOEXEC)) {}
FileHold::~FileHold() {
    if (m_fd >= 0) close(m_fd);
}
bool FileHold::held() const { return m_fd >= 0; }
bool held_file_is_replaceable() { return true; }

bool make_link(const std::string& in_link, const std::string& in_target, std::string* out_reason) {
    if (symlink(in_target.c_str(), in_link.c_str()) == 0) return true;
    *out_reason = "cannot link " + in_link + ": " + std::strerror(errno);
    return false;
}

bool links_show_as_links() { return true; }

bool make_fifo(const std::string& in_path, std::string* out_reason) {
    if (mkfifo(in_path.c_str(), 0600) == 0) return true;
    *out_reason = "cannot make a FIFO at " + in_path + ": " + std::strerror(errno);
    return false;
}

void remove_special_file(const std::string& in_path) { unlink(in_path.c_str()); }

WaitingPipe::WaitingPipe(const std::string& in_folder) : m_path(in_folder + "/waiting.fifo") {
    m_ready = make_fifo(m_path, &m_reason);
}

WaitingPipe::~WaitingPipe() {
    // Unlinks only a FIFO made here; if mkfifo failed because the path existed, that entry is left
    // alone.
    if (m_ready) unlink(m_path.c_str());
}

std::string expected_store_folder() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Vantrell"; }

// Only the variable is changed; no folder is created, and nothing restores the old value. The
// process id separates processes, but the same suffix used twice in one process gives the same
// path.
std::string use_fresh_store(const std::string& in_suffix) {
    const std::string home = g_private_folders.root() + "/config-" + in_suffix + "-" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    return home + "/Vantrell/registry.sqlite3";
}

// The old value is copied in the initialiser, before use_fresh_store overwrites the variable.
UnwritableRegistration::UnwritableRegistration(const std::string&) : m_saved(std::getenv("XDG_CONFIG_HOME")) {
    const std::string store = use_fresh_store("unwritable");
    const std::string folder = store.substr(0, store.rfind('/'));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder where the database should be: nothing can open it (a damaged file would be
    // moved aside and made anew).
    if (!std::filesystem::create_directories(store, error)) {
        m_reason = "cannot make a folder in place of the store: " + error.message();
        return;
    }
    m_ready = true;
}

UnwritableRegistration::~UnwritableRegistration() {
    // The folder to delete is read back from the environment, so XDG_CONFIG_HOME must still name
    // this object's store here, and must be read before it is restored.
    const std::string home = std::getenv("XDG_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", m_saved.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

bool enter_private_mounts(std::string* out_reason) {
    // The new namespace starts as a copy of the mounts, which may still pass changes on to the
    // original; the second call ends that and must come before any mount.
    if (unshare(CLONE_NEWNS) != 0) {
        *out_reason = std::string("cannot make a private mount namespace (needs root): ") + std::strerror(errno);
        return false;
    }
    // Nothing mounted here reaches the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *out_reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool mount_small_disk(const std::string& in_folder, size_t in_bytes, std::string* out_reason) {
    const std::string options = "size=" + std::to_string(in_bytes) + ",mode=0700";
    if (mount("tmpfs", in_folder.c_str(), "tmpfs", 0, options.c_str()) == 0) return true;
    *out_reason = "cannot mount a small file system at " + in_folder + ": " + std::strerror(errno);
    return false;
}

bool fill_disk(const std::string& in_folder, std::string* out_reason) {
    const std::string path = in_folder + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *out_reason = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    // Large blocks first, then single bytes for what is left of the last block.
    static const char block[4096] = {};
    // With 10000 bytes free, two blocks fit and the third write may store only 1808, which ends
    // the first pass without setting errno. The single-byte pass then runs until a write really
    // fails.
    for (size_t size : {sizeof block, size_t{1}}) {
        while (write(fd, block, size) == static_cast<ssize_t>(size)) {
        }
    }
    // Read before close, which may change errno.
    const bool full = errno == ENOSPC;
    close(fd);
    if (!full) *out_reason = "filling " + path + " stopped for another reason: " + std::strerror(errno);
    return full;
}

bool make_mount_read_only(const std::string& in_folder, std::string* out_reason) {
    // MS_REMOUNT changes the existing mount, so in_folder must be a mount point. The kernel
    // refuses while a file there is open for writing.
    if (mount(nullptr, in_folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
    *out_reason = "cannot make " + in_folder + " read-only: " + std::strerror(errno);
    return false;
}

}  // namespace test
}  // namespace dialtrove
