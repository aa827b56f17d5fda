/*
 * Asks the system's preferred generator for the whole count in one call and turns its status into
 * a bool.
 */
#include <windows.h>
#include <bcrypt.h>

#include "random_bytes.h"

namespace dialtrove {
namespace tool {
namespace web {

bool random_bytes(unsigned char* out_bytes, size_t in_count) {
    return BCryptGenRandom(nullptr, out_bytes, static_cast<ULONG>(in_count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace web
}  // namespace tool
}  // namespace dialtrove
