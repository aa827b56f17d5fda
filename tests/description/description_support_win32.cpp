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

std::string expected_file_stem(const std::string& in_name) { return in_name; }

std::string text_line_end() { return "\r\n"; }

namespace {

using UnixFileName = char*(__cdecl*)(const wchar_t*);

// Under Wine a Windows path has a Unix path, and a Unix program can be started directly.
bool run_unix_command(std::string in_command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, &in_command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 20000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// The Unix path of a Windows path under Wine; empty outside Wine.
std::string unix_path_of(const std::string& in_path) {
    // Through void (*)(): the one function pointer type that converts to any other unwarned.
    const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (unix_file_name == nullptr) return "";
    const std::wstring wide_path(in_path.begin(), in_path.end());
    char* unix_path = unix_file_name(wide_path.c_str());
    if (unix_path == nullptr) return "";
    const std::string result = unix_path;
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
}

// Wine shows a link to a device with no file attributes, but it opens.
bool opens_existing(const std::string& in_path) {
    const HANDLE file = CreateFileA(in_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

}  // namespace

bool make_always_full_file(const std::string& in_path, std::string* out_reason) {
    // Windows has no device that accepts a file open and then fails every write; Wine, which
    // runs these tests, reaches Linux's /dev/full through a symbolic link made from Linux.
    const std::string unix_path = unix_path_of(in_path);
    if (unix_path.empty()) {
        *out_reason = "no full device on Windows outside Wine, where Linux's /dev/full serves";
        return false;
    }
    // Wine splits the command line as Windows does, so the path goes in double quotes.
    const bool started = run_unix_command("/bin/ln -s /dev/full \"" + unix_path + "\"");
    // Wine does not let a Windows process wait for a Unix one; the link shows up shortly.
    bool linked = false;
    for (int i = 0; started && !linked && i < 200; ++i) {
        linked = opens_existing(in_path);
        if (!linked) Sleep(10);
    }
    if (!linked) {
        *out_reason = "could not link " + in_path + " to /dev/full through Wine";
        return false;
    }
    return true;
}

// Wine neither lists nor deletes a link to a device, so Linux removes it.
ShortDataFolder::ShortDataFolder()
    : m_reason("Windows' machine data folder is fixed; with it the path limit refuses long names first") {}

ShortDataFolder::~ShortDataFolder() {}

void remove_always_full_file(const std::string& in_path) {
    const std::string unix_path = unix_path_of(in_path);
    if (unix_path.empty() || !run_unix_command("/bin/rm -f \"" + unix_path + "\"")) return;
    for (int i = 0; i < 200 && opens_existing(in_path); ++i) Sleep(10);
}

bool special_file_is_replaceable() { return false; }

FileHold::FileHold(const std::string& in_path)
    : m_handle(CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}
FileHold::~FileHold() {
    if (held()) CloseHandle(m_handle);
}
bool FileHold::held() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
bool held_file_is_replaceable() { return false; }

bool make_link(const std::string& in_link, const std::string& in_target, std::string* out_reason) {
    const std::string unix_link = unix_path_of(in_link);
    const std::string unix_target = unix_path_of(in_target);
    if (unix_link.empty() || unix_target.empty()) {
        *out_reason = "links are made through Linux, which only Wine offers";
        return false;
    }
    run_unix_command("/bin/ln -s \"" + unix_target + "\" \"" + unix_link + "\"");
    for (int i = 0; i < 200; ++i) {
        if (GetFileAttributesA(in_link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(10);
    }
    *out_reason = "could not link " + in_link + " through Wine";
    return false;
}

bool links_show_as_links() { return false; }

bool make_fifo(const std::string& in_path, std::string* out_reason) {
    const std::string unix_path = unix_path_of(in_path);
    if (unix_path.empty()) {
        *out_reason = "FIFOs are made through Linux, which only Wine offers";
        return false;
    }
    run_unix_command("/usr/bin/mkfifo \"" + unix_path + "\"");
    // Wine shows a FIFO with no attributes; opened for reading it answers without waiting.
    for (int i = 0; i < 200; ++i) {
        const HANDLE fifo = CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        if (fifo != INVALID_HANDLE_VALUE) {
            CloseHandle(fifo);
            return true;
        }
        Sleep(10);
    }
    *out_reason = "could not make a FIFO at " + in_path + " through Wine";
    return false;
}

void remove_special_file(const std::string& in_path) {
    const std::string unix_path = unix_path_of(in_path);
    if (unix_path.empty() || !run_unix_command("/bin/rm -f \"" + unix_path + "\"")) return;
    // Wine does not let a Windows process wait for a Unix one; the entry goes shortly.
    for (int i = 0; i < 200; ++i) {
        const HANDLE entry = CreateFileA(in_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (entry == INVALID_HANDLE_VALUE) return;
        CloseHandle(entry);
        Sleep(10);
    }
}

WaitingPipe::WaitingPipe(const std::string&)
    : m_path("\\\\.\\pipe\\dialtrove-waiting-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(GetTickCount())) {
    // A server instance that is never written: a client that reads it would wait.
    const HANDLE pipe = CreateNamedPipeA(m_path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096,
                                         0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
        m_reason = "cannot make the named pipe " + m_path;
        return;
    }
    m_handle = pipe;
    m_ready = true;
}

WaitingPipe::~WaitingPipe() {
    if (m_ready) CloseHandle(m_handle);
}

std::string expected_store_folder() { return std::string(); }

std::string use_fresh_store(const std::string&) { return std::string(); }

namespace {

std::string registration_key(const std::string& in_name) { return "Software\\Vantrell\\Dialtrove\\" + in_name; }

}  // namespace

UnwritableRegistration::UnwritableRegistration(const std::string& in_name) : m_saved(registration_key(in_name)) {
    // A volatile link key whose target lies under a root that does not exist: opening the key
    // fails, and so does creating it, so no value can be written there.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, m_saved.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        m_reason = "cannot make the registry link " + m_saved;
        return;
    }
    const wchar_t target[] = L"\\Registry\\NoSuchRoot\\Nowhere";
    const LONG set = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                                    sizeof target - sizeof(wchar_t));
    RegCloseKey(key);
    m_ready = set == ERROR_SUCCESS;
    if (!m_ready) m_reason = "cannot point the registry link " + m_saved + " anywhere";
}

UnwritableRegistration::~UnwritableRegistration() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, m_saved.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        RegDeleteKeyA(key, "");
        RegCloseKey(key);
    }
}

bool enter_private_mounts(std::string* out_reason) {
    *out_reason = "Windows has no mount namespaces, so no small or read-only disk can be made for one process";
    return false;
}

bool mount_small_disk(const std::string&, size_t, std::string* out_reason) {
    *out_reason = "no mounts on Windows";
    return false;
}

bool fill_disk(const std::string&, std::string* out_reason) {
    *out_reason = "no mounts on Windows";
    return false;
}

bool make_mount_read_only(const std::string&, std::string* out_reason) {
    *out_reason = "no mounts on Windows";
    return false;
}

}  // namespace test
}  // namespace dialtrove
