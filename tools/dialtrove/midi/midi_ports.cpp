// What the MIDI seam does the same on every system: choosing a port by name.
#include <cctype>

#include "midi_ports.h"

namespace dialtrove {
namespace tool {
namespace midi {

namespace {

std::string lower(std::string in_text) {
    for (char& c : in_text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return in_text;
}

}  // namespace

int find_port(const std::vector<std::string>& in_names, const std::string& in_wanted) {
    for (size_t i = 0; i < in_names.size(); ++i)
        if (in_names[i] == in_wanted) return static_cast<int>(i);
    int found = -1;
    for (size_t i = 0; i < in_names.size(); ++i) {
        if (lower(in_names[i]).find(lower(in_wanted)) == std::string::npos) continue;
        if (found >= 0) return -1;
        found = static_cast<int>(i);
    }
    return found;
}

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
