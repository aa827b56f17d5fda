#include "library_log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialutils.h"

namespace dialtrove {
namespace tool {

namespace {

void drop_message(const char*) {}

// One line per message, whatever line ends the library put in it.
void print_message(const char* in_text) {
    std::string line(in_text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(stderr, "dialtrove: library: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

void install_library_log() {
    const char* wanted = std::getenv("DIALTROVE_LOG");
    const bool shown = wanted != nullptr && wanted[0] != '\0' && std::strcmp(wanted, "0") != 0;
    set_log_callback(shown ? print_message : drop_message);
}

}  // namespace tool
}  // namespace dialtrove
