// Windows named segment and mutex: a paging-file mapping and a kernel mutex. Handles travel
// through the seam as opaque pointers; the system discards each object when its last handle closes.
#include <windows.h>

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/win32/handles.h"
#include "platform/win32/refusal.h"

namespace dialtrove {
namespace sys {

using win32::as_handle;
using win32::as_object;

// ---- Named segment ---------------------------------------------------------------------------

Mapping* create_mapping(const char* in_name, uint32_t in_size, RefusalReason* out_refusal) {
    HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, in_size, in_name);
    // Read at once: ERROR_ALREADY_EXISTS says that an existing mapping was opened, and that it
    // kept the size it was made with; that is not worth a line. Any other code beside a mapping
    // is logged as hosts have always seen it.
    const DWORD status = GetLastError();
    if (map == nullptr) {
        win32::note_last_error(out_refusal, "CreateFileMappingA", in_name, status);
    } else if (status != ERROR_SUCCESS && status != ERROR_ALREADY_EXISTS) {
        print_log("[Warning] SharedMemory::create(%s, %d) - CreateFileMappingA Error = %ld (0x%x)\n", in_name,
                  static_cast<int32_t>(in_size), static_cast<long>(status), static_cast<unsigned>(status));
    }
    return as_object<Mapping>(map);
}

Mapping* open_mapping(const char* in_name, RefusalReason* out_refusal) {
    HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, in_name);
    if (map == nullptr) win32::note_last_error(out_refusal, "OpenFileMappingA", in_name, GetLastError());
    return as_object<Mapping>(map);
}

uint8_t* map_view(Mapping* in_map, uint64_t* out_size, RefusalReason* out_refusal) {
    void* view = MapViewOfFile(as_handle(in_map), FILE_MAP_ALL_ACCESS, 0, 0, 0);
    if (view == nullptr) {
        win32::note_last_error(out_refusal, "MapViewOfFile", "a segment", GetLastError());
        return nullptr;
    }
    // The view covers the whole section, rounded up to whole pages. Only committed pages may
    // be touched: a peer that made the section with SEC_RESERVE commits what it chooses, and
    // reserved memory faults when read. The first region is the run of pages from the start
    // that share one state; when it is not committed, nothing can be used.
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(view, &info, sizeof info) == 0 || info.State != MEM_COMMIT) {
        note_refusal(out_refusal, Refusal::Damaged, "a segment whose first page is not committed cannot be used");
        UnmapViewOfFile(view);
        return nullptr;
    }
    *out_size = info.RegionSize;
    return static_cast<uint8_t*>(view);
}

void unmap_view(uint8_t* in_view, uint64_t) { UnmapViewOfFile(in_view); }

// The seam hands back the handle that create_mapping or open_mapping gave; a Handle takes it
// and closes it.
void close_mapping(Mapping* in_map) { win32::Handle closing(as_handle(in_map)); }

uint64_t mapped_size_for(uint64_t in_size) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const uint64_t page = info.dwPageSize;
    return (in_size + page - 1) / page * page;
}

// A section cannot be made smaller while it is mapped (nor ever: its size is fixed when it is
// made), so a view never loses its pages under the process.
const volatile int* mapping_damage_flag(const Mapping*) {
    static const volatile int never = 0;
    return &never;
}

// Windows keeps no list of named objects that a user program may read; the description
// files keep each channel name as it is, so nothing else is needed.
std::vector<std::string> named_object_names() { return {}; }

// ---- Named mutex -----------------------------------------------------------------------------

Mutex* open_mutex(const char* in_name, RefusalReason* out_refusal) {
    // Not initially owned; an existing mutex of this name is opened instead.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, in_name);
    if (mutex == nullptr) win32::note_last_error(out_refusal, "CreateMutexA", in_name, GetLastError());
    return as_object<Mutex>(mutex);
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

void close_mutex(Mutex* in_mutex) { win32::Handle closing(as_handle(in_mutex)); }

}  // namespace sys
}  // namespace dialtrove
