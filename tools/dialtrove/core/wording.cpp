#include "wording.h"

#include <cctype>
#include <cstdio>

namespace dialtrove {
namespace tool {

std::string count_of(size_t in_count, const std::string& in_noun) {
    return std::to_string(in_count) + " " + in_noun + (in_count == 1 ? "" : "s");
}

std::string shell_quote(const std::string& in_argument) {
    bool plain = !in_argument.empty();
    for (const char c : in_argument) {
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
    for (const char c : in_argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

namespace {

bool is_control_character(char in_c) {
    const auto byte = static_cast<unsigned char>(in_c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool has_control_characters(const std::string& in_text) {
    for (const char c : in_text)
        if (is_control_character(c)) return true;
    return false;
}

std::string escape_controls(const std::string& in_text, bool in_escape_backslash) {
    std::string shown;
    for (const char c : in_text) {
        if (c == '\\' && in_escape_backslash) shown += "\\\\";
        else if (!is_control_character(c)) shown += c;
        else if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else if (c == '\t') shown += "\\t";
        else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            shown += escape;
        }
    }
    return shown;
}

void print_line(const std::string& in_line) {
    std::fputs(in_line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A note names channels, controls and files that may come from elsewhere: their control
// characters are shown escaped, so that the note stays one line.
void print_note(const std::string& in_note) {
    std::fprintf(stderr, "dialtrove: %s\n", escape_controls(in_note).c_str());
}

}  // namespace tool
}  // namespace dialtrove
