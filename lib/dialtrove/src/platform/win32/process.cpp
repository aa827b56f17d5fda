// Windows process id and the top-level windows of the desktop.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace dialtrove {
namespace sys {

using win32::as_handle;
using win32::as_object;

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

}  // namespace sys
}  // namespace dialtrove
