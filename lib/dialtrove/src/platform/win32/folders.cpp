// Windows machine data folder: the shell's common application-data folder.
#include <windows.h>
#include <shlobj.h>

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

}  // namespace sys
}  // namespace dialtrove
