// Windows per-user value store: the registry itself, below HKEY_CURRENT_USER.
#include <windows.h>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

// ---- Per-user value store ----------------------------------------------------------------------

// The registry itself, below HKEY_CURRENT_USER. An open key travels as its HKEY.

namespace {

HKEY as_hkey(ValueKey* in_key) { return reinterpret_cast<HKEY>(in_key); }

ValueKey* as_value_key(LONG in_status, HKEY in_key) {
    // Only a zero status with a real key counts as open.
    return in_status == ERROR_SUCCESS && in_key != nullptr ? reinterpret_cast<ValueKey*>(in_key) : nullptr;
}

}  // namespace

ValueKey* open_value_key(const char* in_path, KeyAccess in_access) {
    const REGSAM access = in_access == KeyAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
    HKEY key = nullptr;
    const LONG status = RegOpenKeyExA(HKEY_CURRENT_USER, in_path, 0, access, &key);
    return as_value_key(status, key);
}

ValueKey* create_value_key(const char* in_path) {
    // Creates every missing key on the path; no class, security attributes or disposition.
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_CURRENT_USER, in_path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_ALL_ACCESS, nullptr, &key, nullptr);
    return as_value_key(status, key);
}

void flush_value_key(ValueKey* in_key) { RegFlushKey(as_hkey(in_key)); }

void close_value_key(ValueKey* in_key) { RegCloseKey(as_hkey(in_key)); }

namespace {

ValueType value_type_of(DWORD in_type) {
    switch (in_type) {
        case REG_SZ:
            return ValueType::Text;
        case REG_BINARY:
            return ValueType::Binary;
        case REG_DWORD:
            return ValueType::Dword;
        default:
            return ValueType::Other;
    }
}

DWORD registry_type_of(ValueType in_type) {
    switch (in_type) {
        case ValueType::Text:
            return REG_SZ;
        case ValueType::Dword:
            return REG_DWORD;
        case ValueType::Binary:
        case ValueType::Other:
            break;
    }
    return REG_BINARY;
}

}  // namespace

bool query_value(ValueKey* in_key, const char* in_name, ValueType* out_type, void* out_data, uint32_t* io_size) {
    DWORD type = 0;
    DWORD size = *io_size;
    // A value larger than the room fails with ERROR_MORE_DATA.
    const LONG status = RegQueryValueExA(as_hkey(in_key), in_name, nullptr, &type, static_cast<BYTE*>(out_data), &size);
    if (status != ERROR_SUCCESS) return false;
    *out_type = value_type_of(type);
    *io_size = size;
    return true;
}

void set_value(ValueKey* in_key, const char* in_name, ValueType in_type, const void* in_data, uint32_t in_size) {
    RegSetValueExA(as_hkey(in_key), in_name, 0, registry_type_of(in_type), static_cast<const BYTE*>(in_data), in_size);
}

void delete_value(ValueKey* in_key, const char* in_name) { RegDeleteValueA(as_hkey(in_key), in_name); }

void delete_value_tree(ValueKey* in_key, const char* in_subkey) {
    // An empty subkey name makes RegDeleteTreeA empty the key itself.
    RegDeleteTreeA(as_hkey(in_key), in_subkey[0] != '\0' ? in_subkey : nullptr);
}

}  // namespace sys
}  // namespace dialtrove
