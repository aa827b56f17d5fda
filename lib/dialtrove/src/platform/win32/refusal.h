// Turns the error of a failed Win32 call on a named object into the reason the classes above
// hand on (platform.h): what ran out, a name taken by another user's object or of another kind,
// a name Windows does not take, and otherwise the call and the system's text for its error.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {
namespace win32 {

// Notes it in *io_refusal (nothing for null).
void note_last_error(RefusalReason* io_refusal, const char* in_call, const char* in_name, DWORD in_error);

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
