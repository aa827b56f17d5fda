// Direct access to the per-user value store, as another program would have it, without
// RegStore: the registry's own calls on Windows (raw_store_win32.cpp), the SQLite database on
// Linux (raw_store_posix.cpp). Key paths are full paths below the current user's hive.
#pragma once

#include <cstdint>
#include <string>

namespace dialtrove {
namespace test {

// The registry's type codes.
constexpr uint32_t RawText = 1;    // REG_SZ
constexpr uint32_t RawBinary = 3;  // REG_BINARY
constexpr uint32_t RawDword = 4;   // REG_DWORD

// Whether a text and its companion change in one step for every reader. On Windows they are two
// registry writes, and a reader between them may fail to read the text (never read half of it).
extern const bool g_text_changes_with_companion;

struct RawValue {
    bool found = false;
    uint32_t type = 0;
    std::string bytes;
};

// Writes value in_name of key in_key_path, creating the key and every key above it.
bool raw_write(const std::string& in_key_path, const std::string& in_name, uint32_t in_type,
               const std::string& in_bytes);
RawValue raw_read(const std::string& in_key_path, const std::string& in_name);
bool raw_key_exists(const std::string& in_key_path);
// Deletes the key with everything below it.
void raw_delete_tree(const std::string& in_key_path);
// Makes the following writes (of this process and of children started later) begin on a store
// that does not exist yet, where the system allows it: on Linux a new, empty configuration
// folder inside the run's own; on Windows nothing, as the hive is always there.
void start_on_missing_store();

}  // namespace test
}  // namespace dialtrove
