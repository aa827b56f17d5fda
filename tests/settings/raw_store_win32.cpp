// The registry below HKEY_CURRENT_USER, through its own calls. Under Wine this is the build's
// private prefix.
#include <windows.h>

#include <vector>

#include "raw_store.h"

namespace dialtrove {
namespace test {

// As on Linux, raw_store.h must be included above for other files to link to this constant.
const bool g_text_changes_with_companion = false;

bool raw_write(const std::string& in_key_path, const std::string& in_name, uint32_t in_type,
               const std::string& in_bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, in_key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size is passed as given and no terminator is added, so text that should end in a zero
    // byte must bring it along.
    const LONG status = RegSetValueExA(key, in_name.c_str(), 0, in_type,
                                       reinterpret_cast<const BYTE*>(in_bytes.data()),
                                       static_cast<DWORD>(in_bytes.size()));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

RawValue raw_read(const std::string& in_key_path, const std::string& in_name) {
    RawValue result;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, in_key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return result;
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer the call only reports the type and the size in bytes.
    if (RegQueryValueExA(key, in_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The extra byte keeps the buffer from being empty for a value of size 0.
        std::vector<BYTE> data(size + 1);
        // If the value has grown since the first query, this call fails and the result stays "not
        // found". On success size holds the bytes really read, so the extra one is not returned.
        if (RegQueryValueExA(key, in_name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
            result.found = true;
            result.type = type;
            result.bytes.assign(reinterpret_cast<const char*>(data.data()), size);
        }
    }
    RegCloseKey(key);
    return result;
}

bool raw_key_exists(const std::string& in_key_path) {
    HKEY key = nullptr;
    // Opening does not create the key, so asking leaves the registry unchanged.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, in_key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void raw_delete_tree(const std::string& in_key_path) { RegDeleteTreeA(HKEY_CURRENT_USER, in_key_path.c_str()); }

void start_on_missing_store() {}

}  // namespace test
}  // namespace dialtrove
