// The primitives' log lines as each system words them: Windows keeps the texts that hosts have
// always read (Win32 calls, and "creaetd"); Linux names its own POSIX calls.
#pragma once

#include <string>

namespace dialtrove {
namespace test {

#ifdef _WIN32
inline const char* const kNoHolderLine = "[WARNING] Knocker::knock()- CreateFileA() is Failed";
inline const char* const kDoorbellHeldLine = "[Error] Knocker::create()- CreateMailslotA() is Failed.";
inline const char* const kCreateMappingFailed = "CreateFileMappingA Failed.";
inline std::string open_failed_line(const std::string& in_name) {
    return "[Error] SharedMemory::open(" + in_name + ")- OpenFileMappingA Failed.";
}
inline const char* const kAlreadyOpen = "is creaetd or opened.";
#else
inline const char* const kNoHolderLine = "[WARNING] Knocker::knock()- fcntl(F_OFD_GETLK) (no holder) is Failed";
inline const char* const kDoorbellHeldLine = "[Error] Knocker::create()- fcntl(F_OFD_SETLK) is Failed.";
inline const char* const kCreateMappingFailed = "open(O_TMPFILE)/linkat Failed.";
inline std::string open_failed_line(const std::string& in_name) {
    return "[Error] SharedMemory::open(" + in_name + ")- open Failed.";
}
inline const char* const kAlreadyOpen = "is created or opened.";
#endif

}  // namespace test
}  // namespace dialtrove
