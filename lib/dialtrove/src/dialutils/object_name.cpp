#include <cstring>

#include "dialutils.h"

namespace dialtrove {

bool is_contained_object_name(const char* in_name) {
    if (in_name == nullptr) return false;
    // Win32 path handling reads '/' and '\' as separators, ".." as a step up and ':' as a drive
    // or a stream: "\\.\mailslot\a/../../../C:/x_knocker" names a file on disk.
    return std::strpbrk(in_name, "/\\:") == nullptr && std::strstr(in_name, "..") == nullptr;
}

bool holds_control_character(const char* in_name) {
    if (in_name == nullptr) return false;
    for (const char* p = in_name; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
    return false;
}

}  // namespace dialtrove
