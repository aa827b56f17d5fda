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
// The file name (without ".json") expected for a channel name: on Linux with A to Z lowered,
// since the settings store does not tell names apart by case; on Windows the name itself.
std::string expected_file_stem(const std::string& in_name);

// The line end of a file written in text mode.
std::string text_line_end();

// Puts something at in_path that accepts opening for writing but fails every write (a link to
// a full device). False, with the reason, when this system offers no such thing.
bool make_always_full_file(const std::string& in_path, std::string* out_reason);
// Removes what make_always_full_file made.
void remove_always_full_file(const std::string& in_path);
// Whether a file can be renamed over a link to a device or over a FIFO: on Linux it can; Wine
// can neither replace nor delete such an entry, so there a write into its place fails (and
// must say so).
bool special_file_is_replaceable();

// The folder of the per-user settings store on Linux (<XDG_CONFIG_HOME>/Vantrell); empty on
// Windows, whose store is the registry.
std::string expected_store_folder();

// Holds in_path open for reading as another program would, for its lifetime: on Windows
// without sharing deletion, so that nothing can be renamed over the file meanwhile; on Linux a
// plain open, which a rename does not hinder.
class FileHold {
public:
    explicit FileHold(const std::string& in_path);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    bool held() const;

private:
    void* m_handle = nullptr;
    int m_fd = -1;
};
// Whether a file held by a FileHold can be replaced (Linux) or not (Windows).
bool held_file_is_replaceable();

// Makes in_link a symbolic link to in_target (both paths of this system); on Windows through
// Linux under Wine. False with the reason where no link can be made.
bool make_link(const std::string& in_link, const std::string& in_target, std::string* out_reason);
// Whether the system shows such a link as a link (Linux). Wine shows a Linux link as the file
// it points to, so a Windows program cannot tell it from a file.
bool links_show_as_links();
// Makes in_path a FIFO (on Windows through Linux under Wine, where it shows as a pipe).
bool make_fifo(const std::string& in_path, std::string* out_reason);
// Removes what make_link or make_fifo made (Wine cannot delete some of them itself).
void remove_special_file(const std::string& in_path);

// A path whose reading waits for a writer that never comes, while it lives: on Linux a FIFO in
// in_folder, on Windows a named pipe ("\\.\pipe\...") that this process serves.
class WaitingPipe {
public:
    explicit WaitingPipe(const std::string& in_folder);
    ~WaitingPipe();
    WaitingPipe(const WaitingPipe&) = delete;
    WaitingPipe& operator=(const WaitingPipe&) = delete;
    const std::string& path() const { return m_path; }
    bool ready() const { return m_ready; }
    const std::string& reason() const { return m_reason; }

private:
    std::string m_path;
    std::string m_reason;
    bool m_ready = false;
    void* m_handle = nullptr;
};

// Linux: points this process's settings store at a new, empty folder of the run (named after
// in_suffix) and returns the database's path there. Windows: nothing, and an empty path.
std::string use_fresh_store(const std::string& in_suffix);

// For its lifetime, the registration of channel in_name cannot be written: on Windows its
// registry key is a link to a key that cannot exist; on Linux the settings store of this
// process is a folder where its database should be. Not ready, with the reason, where neither
// can be made.
class UnwritableRegistration {
public:
    explicit UnwritableRegistration(const std::string& in_name);
    ~UnwritableRegistration();
    UnwritableRegistration(const UnwritableRegistration&) = delete;
    UnwritableRegistration& operator=(const UnwritableRegistration&) = delete;
    bool ready() const { return m_ready; }
    const std::string& reason() const { return m_reason; }

private:
    bool m_ready = false;
    std::string m_reason;
    std::string m_saved;  // what is restored afterwards
};

// Limits on the disk under a folder, for testing failed writes for real. Each works only in a
// process of its own that called enter_private_mounts first (a child role), so that every
// mount vanishes with that process; each returns false with the reason where it cannot run
// (not root, no mount namespaces, Windows).
bool enter_private_mounts(std::string* out_reason);
// Mounts an empty file system of in_bytes over in_folder (which must exist), hiding what it held.
bool mount_small_disk(const std::string& in_folder, size_t in_bytes, std::string* out_reason);
// Fills the file system under in_folder with a file named "filler" until no byte is left.
bool fill_disk(const std::string& in_folder, std::string* out_reason);
// Makes the mount at in_folder (one made by mount_small_disk) read-only, for root too.
bool make_mount_read_only(const std::string& in_folder, std::string* out_reason);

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
