// Windows system layer: the kernel's own named objects. Handles travel through the seam as
// opaque pointers; every object is discarded by the system when its last handle closes.
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

namespace {

HANDLE as_handle(const void* in_object) { return const_cast<HANDLE>(in_object); }

template <typename T>
T* as_object(HANDLE in_handle) {
    return static_cast<T*>(in_handle);
}

}  // namespace

// ---- Named segment ---------------------------------------------------------------------------

Mapping* create_mapping(const char* in_name, uint32_t in_size, long* out_status) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, in_size, in_name);
    // Read at once: ERROR_ALREADY_EXISTS (183) says that an existing mapping was opened, and
    // that it kept the size it was made with.
    *out_status = static_cast<long>(GetLastError());
    return as_object<Mapping>(map);
}

Mapping* open_mapping(const char* in_name) {
    return as_object<Mapping>(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, in_name));
}

uint8_t* map_view(Mapping* in_map, uint64_t* out_size) {
    void* view = MapViewOfFile(as_handle(in_map), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) return nullptr;
    // The view covers the whole section, rounded up to whole pages.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) == 0) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    *out_size = info.RegionSize;
    return static_cast<uint8_t*>(view);
}

void unmap_view(uint8_t* in_view, uint64_t) { UnmapViewOfFile(in_view); }

void close_mapping(Mapping* in_map) { CloseHandle(as_handle(in_map)); }

// ---- Named mutex -----------------------------------------------------------------------------

Mutex* open_mutex(const char* in_name) {
    // Not initially owned; an existing mutex of this name is opened instead.
    return as_object<Mutex>(CreateMutexA(nullptr, FALSE, in_name));
}

WaitResult wait_mutex(Mutex* in_mutex, uint32_t in_timeout_ms) {
    switch (WaitForSingleObject(as_handle(in_mutex), in_timeout_ms)) {
        case WAIT_OBJECT_0:
            return WaitResult::Obtained;
        case WAIT_ABANDONED:
            return WaitResult::Abandoned;
        case WAIT_TIMEOUT:
            return WaitResult::TimedOut;
        default:
            return WaitResult::Failed;
    }
}

void release_mutex(Mutex* in_mutex) { ReleaseMutex(as_handle(in_mutex)); }

void close_mutex(Mutex* in_mutex) { CloseHandle(as_handle(in_mutex)); }

// ---- Doorbell --------------------------------------------------------------------------------

Doorbell* create_doorbell(const char* in_path) {
    // Any message size; a read time-out of 2 ms. Fails while another handle holds the name.
    HANDLE slot = CreateMailslotA(in_path, 0, 2, nullptr);
    return slot == INVALID_HANDLE_VALUE ? nullptr : as_object<Doorbell>(slot);
}

KnockResult knock_doorbell(const char* in_path) {
    // OPEN_EXISTING fails while nobody holds the mailslot: the knock is then lost.
    HANDLE writer = CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return KnockResult::NoReader;
    const char message[8] = {'k', 'n', 'o', 'c', 'k', 0, 0, 0};
    DWORD written = 0;
    const BOOL ok = WriteFile(writer, message, sizeof message, &written, nullptr);
    CloseHandle(writer);
    return ok ? KnockResult::Delivered : KnockResult::WriteFailed;
}

bool doorbell_has_reader(const char* in_path) {
    // Opening the client side succeeds exactly while a holder has the mailslot; no message is
    // written.
    HANDLE writer = CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    CloseHandle(writer);
    return true;
}

int drain_doorbell(Doorbell* in_doorbell) {
    HANDLE slot = as_handle(in_doorbell);
    DWORD next_size = 0;
    DWORD waiting = 0;
    if (!GetMailslotInfo(slot, nullptr, &next_size, &waiting, nullptr)) return -1;
    if (next_size == MAILSLOT_NO_MESSAGE) return 0;

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"Mailslot::read_slot_once()");
    if (event == nullptr) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;

    char small[8];
    std::vector<char> large;
    int taken = 0;
    do {
        // A message longer than the usual 8 bytes cannot be read in part: it would stay at the
        // head of the queue. Read each message whole, into room of its own size.
        char* buffer = small;
        if (next_size > sizeof small) {
            large.resize(next_size);
            buffer = large.data();
        }
        const DWORD room = next_size > sizeof small ? next_size : static_cast<DWORD>(sizeof small);
        if (!ReadFile(slot, buffer, room, nullptr, &overlapped)) break;
        ++taken;
    } while (GetMailslotInfo(slot, nullptr, &next_size, &waiting, nullptr) && waiting != 0 &&
             next_size != MAILSLOT_NO_MESSAGE);
    CloseHandle(event);
    return taken;
}

void close_doorbell(Doorbell* in_doorbell) { CloseHandle(as_handle(in_doorbell)); }

// ---- Process and windows ---------------------------------------------------------------------

uint32_t current_process_id() { return GetCurrentProcessId(); }

namespace {

struct WindowVisit {
    WindowVisitor visitor;
    void* param;
};

BOOL CALLBACK visit_window(HWND in_window, LPARAM in_visit) {
    const auto* visit = reinterpret_cast<const WindowVisit*>(in_visit);
    return visit->visitor(as_object<Window>(in_window), visit->param) ? TRUE : FALSE;
}

}  // namespace

void enum_windows(WindowVisitor in_visitor, void* in_param) {
    WindowVisit visit{in_visitor, in_param};
    // Its result says only whether the visitor stopped early; nobody needs that.
    EnumWindows(visit_window, reinterpret_cast<LPARAM>(&visit));
}

uint32_t window_process_id(Window* in_window) {
    DWORD window_id = 0;
    GetWindowThreadProcessId(static_cast<HWND>(as_handle(in_window)), &window_id);
    return window_id;
}

// ---- Per-user value store ----------------------------------------------------------------------

// The registry itself, below HKEY_CURRENT_USER. An open key travels as its HKEY.

namespace {

HKEY as_hkey(ValueKey* in_key) { return reinterpret_cast<HKEY>(in_key); }

ValueKey* as_value_key(LONG in_status, HKEY in_key) {
    // Only a zero status with a real key counts as open.
    return in_status == ERROR_SUCCESS && in_key != nullptr ? reinterpret_cast<ValueKey*>(in_key) : nullptr;
}

}  // namespace

ValueKey* open_value_key(const char* in_path, KeyAccess in_access) {
    const REGSAM access = in_access == KeyAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, in_path, 0, access, &key);
    return as_value_key(status, key);
}

ValueKey* create_value_key(const char* in_path) {
    // Creates every missing key on the path; no class, security attributes or disposition.
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, in_path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return as_value_key(status, key);
}

void flush_value_key(ValueKey* in_key) { RegFlushKey(as_hkey(in_key)); }

void close_value_key(ValueKey* in_key) { RegCloseKey(as_hkey(in_key)); }

bool query_value(ValueKey* in_key, const char* in_name, ValueType* out_type, void* out_data, uint32_t* io_size) {
    DWORD type = 0;
    DWORD size = *io_size;
    // A value larger than the room fails with ERROR_MORE_DATA.
    const LONG status = RegQueryValueExA(as_hkey(in_key), in_name, nullptr, &type, static_cast<BYTE*>(out_data), &size);
    if (status != ERROR_SUCCESS) return false;
    *out_type = static_cast<ValueType>(type);
    *io_size = size;
    return true;
}

void set_value(ValueKey* in_key, const char* in_name, ValueType in_type, const void* in_data, uint32_t in_size) {
    RegSetValueExA(as_hkey(in_key), in_name, 0, static_cast<DWORD>(in_type), static_cast<const BYTE*>(in_data),
                   in_size);
}

void delete_value(ValueKey* in_key, const char* in_name) { RegDeleteValueA(as_hkey(in_key), in_name); }

void delete_value_tree(ValueKey* in_key, const char* in_subkey) {
    // An empty subkey name makes RegDeleteTreeA empty the key itself.
    RegDeleteTreeA(as_hkey(in_key), in_subkey[0] != '\0' ? in_subkey : nullptr);
}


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
