#include "dialutils.h"

namespace dialtrove {

uint32_t hash_string(const char* in_text) {
    constexpr uint32_t kSeed = 131313;
    uint32_t hash = 0;
    for (const char* p = in_text; *p != '\0'; ++p) {
        // Each byte counts as a signed number: 0x80..0xFF add the byte minus 256.
        const int32_t byte = static_cast<signed char>(*p);
        hash = hash * kSeed + static_cast<uint32_t>(byte);
    }
    return hash & 0x7FFFFFFFu;
}

}  // namespace dialtrove
