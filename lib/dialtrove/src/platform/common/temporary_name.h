// The name of the temporary file that a whole-file replacement writes beside its target. The
// same on every system; the system files differ only in how they create and rename it.
#pragma once

#include <cstdint>
#include <string>

namespace dialtrove {
namespace sys {

// A path in the folder of in_path for a temporary file: a leading dot, so that it does not show
// among the descriptions, and no longer than in_path's own name (4 characters at least), so that
// it fits wherever the file's path does (Windows paths hold 259 characters). The calling
// process's id, a per-process counter and in_attempt are mixed into base-36 digits; the caller
// creates the file exclusively and asks again with the next attempt when the name is in use.
// in_separators lists the characters that end a folder in a path.
std::string temporary_path_beside(const std::string& in_path, unsigned in_attempt, const char* in_separators);

}  // namespace sys
}  // namespace dialtrove
