#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

ShortDataFolder::ShortDataFolder() {
    char working[4096];
    if (getcwd(working, sizeof working) == nullptr || chdir(g_private_folders.root().c_str()) != 0) {
        m_reason = std::string("cannot enter the private folder: ") + std::strerror(errno);
        return;
    }
    m_saved_working_folder = working;
    m_saved_data_home = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", folder().c_str(), 1);
    m_active = true;
}

ShortDataFolder::~ShortDataFolder() {
    if (!m_active) return;
    setenv("XDG_DATA_HOME", m_saved_data_home.c_str(), 1);
    if (chdir(m_saved_working_folder.c_str()) != 0) std::perror("chdir");
}

void remove_always_full_file(const std::string& in_path) { unlink(in_path.c_str()); }

}  // namespace test
}  // namespace dialtrove
