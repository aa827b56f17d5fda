/*
 * Splits the target path at its last separator and replaces the file name with a dot, a tilde and
 * base-36 digits.
 */
#include "platform/common/temporary_name.h"

#include <atomic>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

std::string temporary_path_beside(const std::string& in_path, unsigned in_attempt, const char* in_separators) {
    static std::atomic<unsigned> counter{0};
    const size_t cut = in_path.find_last_of(in_separators);
    const std::string folder = cut == std::string::npos ? std::string() : in_path.substr(0, cut + 1);
    const std::string leaf = cut == std::string::npos ? in_path : in_path.substr(cut + 1);
    uint64_t mixed =
        (static_cast<uint64_t>(current_process_id()) << 20) ^ (static_cast<uint64_t>(counter++) << 8) ^ in_attempt;
    mixed *= 0x9E3779B97F4A7C15ull;
    // The two leading characters count towards the length: a 13-character name gets 11 digits and
    // stays at 13, while names of up to 6 characters get 4 digits, 6 in all.
    const size_t digits = leaf.size() > 6 ? leaf.size() - 2 : 4;
    std::string name = ".~";
    for (size_t i = 0; i < digits; ++i) {
        name += "0123456789abcdefghijklmnopqrstuvwxyz"[mixed % 36];
        mixed = mixed / 36 + (mixed % 36) * 0x100000001B3ull + i;
    }
    return folder + name;
}

}  // namespace sys
}  // namespace dialtrove
