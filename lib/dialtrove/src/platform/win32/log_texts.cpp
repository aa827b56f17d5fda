// The words of the primitives' log lines on Windows: the Win32 calls, exactly as hosts have
// always read them.
#include "platform/platform.h"

namespace dialtrove {
namespace sys {

const char* log_text(LogText in_text) {
    switch (in_text) {
        case LogText::CreateMapping: return "CreateFileMappingA";
        case LogText::OpenMapping: return "OpenFileMappingA";
        case LogText::MapView: return "MapViewOfFile";
        case LogText::OpenMutex: return "CreateMutexA";
        case LogText::CreateDoorbell: return "CreateMailslotA()";
        case LogText::FindDoorbell: return "CreateFileA()";
        case LogText::WriteKnock: return "WriteFile()";
        case LogText::AlreadyOpen: return "is creaetd or opened.";
    }
    return "";
}

}  // namespace sys
}  // namespace dialtrove
