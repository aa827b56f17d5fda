// Turns the error of a failed Win32 call on a named object into the reason the classes above
// hand on (platform.h): what ran out, a name taken by another user's object or of another kind,
// a name Windows does not take, and otherwise the call and the system's text for its error.
#pragma once

#include <windows.h>

namespace dialtrove {
namespace sys {
namespace win32 {

void note_last_error(const char* in_call, const char* in_name, DWORD in_error);

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
