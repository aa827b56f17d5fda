// Where the library's diagnostic messages go while the tool runs: they are the library's own
// account of what it tried (a missing object is one such message when a channel is simply not
// published yet), so by default they are dropped and the tool's one-line reasons stand alone;
// with DIALTROVE_LOG set (to anything but "" or "0") each message is one line on standard error,
// "dialtrove: library: TEXT". Standard output never gets them. The library's own default (standard
// output, without line ends) stays as hosts know it.
#pragma once

namespace dialtrove {
namespace tool {

void install_library_log();

}  // namespace tool
}  // namespace dialtrove
