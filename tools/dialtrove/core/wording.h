// Small pieces of the tool's wording: counts with the right noun, arguments of a suggested
// command quoted so that the command can be pasted into a shell as it stands, and control
// characters shown as escapes; the lines and notes the tool prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dialtrove {
namespace tool {

// "1 control", "2 controls": in_noun takes an "s" unless the count is one.
std::string count_of(size_t in_count, const std::string& in_noun);

// The argument as a shell reads it back: unchanged when it holds only letters, digits and
// -_.,:/=@%+, else quoted (single quotes on Linux, double quotes on Windows).
std::string shell_quote(const std::string& in_argument);

// in_text with each control character (below 0x20, and DEL) written as \n, \r, \t or \xNN, so
// that a name or a text from elsewhere stays on its line and cannot move the terminal's cursor.
// With in_escape_backslash a backslash becomes \\ too, so that an escape and the same
// characters typed differ.
std::string escape_controls(const std::string& in_text, bool in_escape_backslash = false);
// Whether in_text holds such a character (a NUL byte included).
bool has_control_characters(const std::string& in_text);

// The one of in_known that in_word was most likely meant to be: the same but for case, or a
// slip of a letter or two (one for short words), for "did you mean" notes; empty when none is.
std::string closest_word(const std::string& in_word, const std::vector<std::string>& in_known);
// " (did you mean 'gain'?)" for that word, or nothing.
std::string did_you_mean(const std::string& in_word, const std::vector<std::string>& in_known);

// Shared by the verbs and the front ends: one line on standard output, flushed at once for
// pipes, and a note ("dialtrove: ...", its control characters escaped) on standard error.
void print_line(const std::string& in_line);
void print_note(const std::string& in_note);

}  // namespace tool
}  // namespace dialtrove
