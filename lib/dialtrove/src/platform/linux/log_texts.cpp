// The words of the primitives' log lines on Linux: the POSIX calls that make, join, map and ring
// the named objects in /dev/shm (named_object.cpp, segment.cpp, doorbell.cpp).
#include "platform/platform.h"

namespace dialtrove {
namespace sys {

const char* log_text(LogText in_text) {
    switch (in_text) {
        case LogText::CreateMapping: return "open(O_TMPFILE)/linkat";
        case LogText::OpenMapping: return "open";
        case LogText::MapView: return "mmap";
        case LogText::OpenMutex: return "open(O_TMPFILE)/linkat of the mutex";
        case LogText::CreateDoorbell: return "fcntl(F_OFD_SETLK)";
        case LogText::FindDoorbell: return "fcntl(F_OFD_GETLK) (no holder)";
        case LogText::WriteKnock: return "the knock counter's write";
        case LogText::AlreadyOpen: return "is created or opened.";
    }
    return "";
}

}  // namespace sys
}  // namespace dialtrove
