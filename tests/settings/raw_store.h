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

}  // namespace test
}  // namespace dialtrove
