// Why a named object was refused, on Windows: the error of a failed Win32 call on a segment, a
// mutex or a mailslot becomes one of the reasons of platform.h (missing, another user's or of
// another kind, no room, a name Windows does not take, held by another process), with the
// system's own text (FormatMessage) for anything else. The classes above hand these reasons on
// and never see an error code; the Linux side judges its own calls the same way in
// named_object.cpp.
#include "platform/win32/refusal.h"

#include <string>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {
namespace win32 {

namespace {

std::string error_text(DWORD in_error) {
    char text[256] = "";
    // Without inserts, since no arguments are passed for placeholders such as %1. A failed lookup
    // returns 0, which leaves the result empty.
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, in_error,
                                        0, text, sizeof text, nullptr);
    std::string result(text, length);
    // System texts end in a full stop and a line break: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ' ||
                               result.back() == '.'))
        result.pop_back();
    if (result.empty()) result = "error " + std::to_string(in_error);
    return result;
}

}  // namespace

void note_last_error(RefusalReason* io_refusal, const char* in_call, const char* in_name, DWORD in_error) {
    const std::string call = std::string(in_call) + "(" + in_name + ")";
    switch (in_error) {
        case ERROR_FILE_NOT_FOUND:
            note_refusal(io_refusal, Refusal::Missing, std::string("no object ") + in_name);
            break;
        case ERROR_ACCESS_DENIED:
            note_refusal(io_refusal, Refusal::Foreign, std::string("the object ") + in_name +
                                               " belongs to another user or does not let this user in: refused");
            break;
        case ERROR_INVALID_HANDLE:
            // The name is taken by an object of another kind (an event, a semaphore...).
            note_refusal(io_refusal, Refusal::Foreign, std::string("the name ") + in_name + " is taken by another kind of object");
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_COMMITMENT_LIMIT:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_DISK_FULL:
            note_refusal(io_refusal, Refusal::NoRoom, "no room for " + call + ": " + error_text(in_error));
            break;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
            note_refusal(io_refusal, Refusal::BadName, call + ": " + error_text(in_error));
            break;
        case ERROR_ALREADY_EXISTS:
            note_refusal(io_refusal, Refusal::Held, std::string("another process holds ") + in_name);
            break;
        default:
            note_refusal(io_refusal, Refusal::Other, call + ": " + error_text(in_error));
    }
}

}  // namespace win32
}  // namespace sys
}  // namespace dialtrove
