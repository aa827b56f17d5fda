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

// For its lifetime, a machine data folder of one character (on Linux the relative folder "d"
// inside this run's private folder, made the working folder meanwhile), so that a channel
// name meets the registry key limit before the path limit. Not active, with the reason, on a
// system whose data folder is fixed.
class ShortDataFolder {
public:
    ShortDataFolder();
    ~ShortDataFolder();
    ShortDataFolder(const ShortDataFolder&) = delete;
    ShortDataFolder& operator=(const ShortDataFolder&) = delete;

    bool active() const { return m_active; }
    const std::string& reason() const { return m_reason; }
    // The data folder as the library sees it.
    const std::string& folder() const { return m_folder; }

private:
    bool m_active = false;
    std::string m_reason;
    std::string m_folder;
    std::string m_saved_data_home;
};

}  // namespace test
}  // namespace dialtrove
