// Small pieces of the tool's wording: counts with the right noun, and arguments of a suggested
// command quoted so that the command can be pasted into a shell as it stands.
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace tool {

// "1 control", "2 controls": in_noun takes an "s" unless the count is one.
std::string count_of(size_t in_count, const std::string& in_noun);

// The argument as a shell reads it back: unchanged when it holds only letters, digits and
// -_.,:/=@%+, else quoted (single quotes on Linux, double quotes on Windows).
std::string shell_quote(const std::string& in_argument);

}  // namespace tool
}  // namespace dialtrove
