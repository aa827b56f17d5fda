// Windows data folders: the shell's common application-data folder for the machine, the local one
// for the user.
#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

// ---- Machine data folder -----------------------------------------------------------------------

bool machine_data_folder(std::string* out_path) {
    char path[MAX_PATH] = "";
    // No owner window, no access token, flags 0: the folder's current path.
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path))) return false;
    *out_path = path;
    return true;
}

bool make_folder(const char* in_path) {
    // ERROR_ALREADY_EXISTS (183) is also the answer when a file of that name is in the way.
    return CreateDirectoryA(in_path, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

char path_separator() { return '\\'; }

bool user_data_folder(std::string* out_path) {
    const char* local = std::getenv("LOCALAPPDATA");
    std::string folder;
    if (local != nullptr && local[0] != '\0') {
        folder = local;
    } else {
        char path[MAX_PATH] = "";
        if (FAILED(SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path))) return false;
        folder = path;
    }
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    *out_path = folder;
    return true;
}

bool make_private_folders(const std::string& in_path) {
    // Each level from the first separator after the drive (or share) on.
    for (size_t separator = in_path.find_first_of("\\/", 3);; separator = in_path.find_first_of("\\/", separator + 1)) {
        const std::string part = in_path.substr(0, separator);
        if (!part.empty() && CreateDirectoryA(part.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (separator == std::string::npos) break;
    }
    const DWORD attributes = GetFileAttributesA(in_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace sys
}  // namespace dialtrove
