// The per-user folders: the XDG base folders and the machine data folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {

namespace posix {

std::string xdg_folder(const char* in_variable, const char* in_fallback_below_home) {
    const char* xdg = std::getenv(in_variable);
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/" + in_fallback_below_home;
    return std::string();
}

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
}  // namespace posix

// ---- Machine data folder -----------------------------------------------------------------------

bool machine_data_folder(std::string* out_path) {
    *out_path = posix::xdg_folder("XDG_DATA_HOME", ".local/share");
    if (out_path->empty()) return false;
    while (out_path->size() > 1 && out_path->back() == '/') out_path->pop_back();
    return true;
}

bool make_folder(const char* in_path) {
    // Everything made here is private to the user (0700), as the base directory convention
    // asks: description files tell what a program exposes. A folder that exists is kept as it is.
    if (mkdir(in_path, 0700) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    // A fresh account may lack ~/.local/share, while Windows' base folder always exists.
    return posix::make_private_folders(in_path);
}

char path_separator() { return '/'; }

bool user_data_folder(std::string* out_path) { return machine_data_folder(out_path); }

bool make_private_folders(const std::string& in_path) { return posix::make_private_folders(in_path); }

}  // namespace sys
}  // namespace dialtrove
