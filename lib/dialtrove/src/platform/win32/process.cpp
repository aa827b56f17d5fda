// Windows process id and the top-level windows of the desktop.
#include <windows.h>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

// ---- Process and windows ---------------------------------------------------------------------

uint32_t current_process_id() { return GetCurrentProcessId(); }

namespace {

BOOL CALLBACK is_own_window(HWND in_window, LPARAM in_found) {
    DWORD window_id = 0;
    GetWindowThreadProcessId(in_window, &window_id);
    if (window_id != GetCurrentProcessId()) return TRUE;
    *reinterpret_cast<bool*>(in_found) = true;
    return FALSE;  // the first one is enough
}

}  // namespace

bool process_has_window() {
    bool found = false;
    EnumWindows(is_own_window, reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace sys
}  // namespace dialtrove
