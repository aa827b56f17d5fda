// What the description-file tests need from the system: the folder the library is expected to
// use (computed here independently), the text line end, and a way to make writes fail.
#pragma once

#include <string>

namespace dialtrove {
namespace test {

// The library folder that description files are expected in, without a trailing separator:
// <machine data folder> + "Vantrell" + "Dialtrove". On Linux the machine data folder is a
// private temporary folder of this test run (XDG_DATA_HOME, and XDG_CONFIG_HOME for the
// settings store, point into it; child processes inherit both).
std::string expected_library_folder();
char expected_separator();

// The line end of a file written in text mode.
std::string text_line_end();

// Puts something at in_path that accepts opening for writing but fails every write (a link to
// a full device). False, with the reason, when this system offers no such thing.
bool make_always_full_file(const std::string& in_path, std::string* out_reason);
// Removes what make_always_full_file made.
void remove_always_full_file(const std::string& in_path);

}  // namespace test
}  // namespace dialtrove
