#include <windows.h>
#include <bcrypt.h>

#include "serve_system.h"

namespace dialtrove {
namespace tool {
namespace sys {

bool publisher_present(const std::string& in_channel) {
    // A mailslot's client handle opens only while its server (the publisher) holds the slot;
    // opening it writes nothing.
    const std::string path = "\\\\.\\mailslot\\" + in_channel + "_knocker";
    HANDLE slot = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (slot == INVALID_HANDLE_VALUE) return false;
    CloseHandle(slot);
    return true;
}

bool random_bytes(unsigned char* out_bytes, size_t in_count) {
    return BCryptGenRandom(nullptr, out_bytes, static_cast<ULONG>(in_count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
