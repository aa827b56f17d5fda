#include <windows.h>
#include <shlobj.h>

#include <string>

#include "description_support.h"

namespace dialtrove {
namespace test {

std::string expected_library_folder() {
    char folder[MAX_PATH] = "";
    SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
    return std::string(folder) + "\\Vantrell\\Dialtrove";
}

char expected_separator() { return '\\'; }

std::string text_line_end() { return "\r\n"; }

namespace {

using UnixFileName = char*(__cdecl*)(const wchar_t*);

// Under Wine a Windows path has a Unix path, and a Unix program can be started directly.
bool run_unix_link(const std::string& in_unix_path) {
    std::string command = "/bin/ln -s /dev/full '" + in_unix_path + "'";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 20000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

bool make_always_full_file(const std::string& in_path, std::string* out_reason) {
    // Windows has no device that accepts a file open and then fails every write; Wine, which
    // runs these tests, reaches Linux's /dev/full through a symbolic link made from Linux.
    const auto unix_file_name =
        reinterpret_cast<UnixFileName>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name"));
    if (unix_file_name == nullptr) {
        *out_reason = "no full device on Windows outside Wine, where /dev/full serves";
        return false;
    }
    const std::wstring wide_path(in_path.begin(), in_path.end());
    char* unix_path = unix_file_name(wide_path.c_str());
    if (unix_path == nullptr) {
        *out_reason = "Wine gives no Unix path for " + in_path;
        return false;
    }
    const bool started = run_unix_link(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    if (!started || GetFileAttributesA(in_path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *out_reason = "could not link " + in_path + " to /dev/full through Wine";
        return false;
    }
    return true;
}

}  // namespace test
}  // namespace dialtrove
