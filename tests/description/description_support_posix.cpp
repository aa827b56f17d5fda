#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "description_support.h"

namespace dialtrove {
namespace test {

namespace {

const char kFolderVariable[] = "DIALTROVE_TEST_PRIVATE_FOLDER";

int remove_entry(const char* in_path, const struct stat*, int, struct FTW*) { return std::remove(in_path); }

// Made before any test runs: the settings store and the data folder of this run live in one
// temporary folder, removed at the end. A child process finds it in its environment.
class PrivateFolders {
public:
    PrivateFolders() {
        if (const char* inherited = std::getenv(kFolderVariable)) {
            m_root = inherited;
        } else {
            char pattern[] = "/tmp/dialtrove-description-XXXXXX";
            if (mkdtemp(pattern) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            m_root = pattern;
            m_owned = true;
            setenv(kFolderVariable, m_root.c_str(), 1);
        }
        setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    }
    ~PrivateFolders() {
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

std::string text_line_end() { return "\n"; }

bool make_always_full_file(const std::string& in_path, std::string* out_reason) {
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

}  // namespace test
}  // namespace dialtrove
