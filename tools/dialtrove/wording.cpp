#include "wording.h"

#include <cctype>

namespace dialtrove {
namespace tool {

std::string count_of(size_t in_count, const std::string& in_noun) {
    return std::to_string(in_count) + " " + in_noun + (in_count == 1 ? "" : "s");
}

std::string shell_quote(const std::string& in_argument) {
    // An empty argument must be quoted, or the shell would drop it.
    bool plain = !in_argument.empty();
    for (const char c : in_argument) {
        // std::isalnum is undefined for negative values, which a plain char can hold.
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && std::string("-_.,:/=@%+").find(c) == std::string::npos) plain = false;
    }
    if (plain) return in_argument;
#ifdef _WIN32
    // The command interpreter keeps what stands between double quotes; a quote inside is doubled.
    std::string quoted = "\"";
    for (const char c : in_argument) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
#else
    // Nothing is special between single quotes; a single quote itself ends them, is escaped,
    // and they begin again.
    std::string quoted = "'";
    // For example, it's becomes 'it'\''s'.
    for (const char c : in_argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

}  // namespace tool
}  // namespace dialtrove
