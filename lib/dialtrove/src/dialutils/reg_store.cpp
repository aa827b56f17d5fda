// RegStore: typed values below "Software\Vantrell\" in the current user's hive. Every operation
// opens its key, does its work and closes it again; nothing is logged.
#include <cstdlib>
#include <cstring>

#include "dialutils.h"
#include "platform/platform.h"

namespace dialtrove {

const char* const g_cstr_base_reg_path = "Software\\Vantrell\\";
const char* const g_cstr_cnt_suffix = "_cnt_korvash";

namespace {

constexpr int MaxNumValueName = 255;
constexpr int MaxNumFirstComponent = 63;

// Copies in_text into out_buf (room for in_max characters and the NUL) behind what is there.
void append_cut(char* out_buf, const char* in_text, size_t in_max) {
    const size_t used = std::strlen(out_buf);
    if (used >= in_max) return;
    std::strncat(out_buf, in_text, in_max - used);
}

// The companion's name, in_name + "_cnt_korvash". False when it would not fit in 255
// characters: a cut name could be another value's name, so such a text is not handled at all.
bool build_companion_name(const char* in_name, char (&out_buf_key_cnt)[MaxNumValueName + 1]) {
    const size_t name_len = std::strlen(in_name);
    const size_t suffix_len = std::strlen(g_cstr_cnt_suffix);
    if (name_len + suffix_len > MaxNumValueName) return false;
    std::memcpy(out_buf_key_cnt, in_name, name_len);
    std::memcpy(out_buf_key_cnt + name_len, g_cstr_cnt_suffix, suffix_len + 1);
    return true;
}

// Reads a value of exactly the variable's size into *out_value, which is left alone otherwise.
// Only the types the typed writers use count (REG_BINARY for flags and floats, REG_DWORD for
// integers), in either direction, so that a float's bits read as an integer and back; a text
// of four bytes is not a number, and a shorter value would leave bytes of the caller's variable
// in the result.
template <typename T>
bool read_fixed(const char* in_key_path, const char* in_name, T* out_value) {
    sys::ValueKey* key = sys::open_value_key(in_key_path, sys::KeyAccess::Read);
    if (key == nullptr) return false;
    sys::ValueType dw_type = sys::ValueType::Binary;
    T data{};
    uint32_t dw_size = sizeof(T);
    const bool ok = sys::query_value(key, in_name, &dw_type, &data, &dw_size) && dw_size == sizeof(T) &&
                    (dw_type == sys::ValueType::Binary || dw_type == sys::ValueType::Dword);
    sys::close_value_key(key);
    if (ok) *out_value = data;
    return ok;
}

}  // namespace

RegStore::RegStore() { m_key_path[0] = '\0'; }

RegStore::~RegStore() {}

int RegStore::init(const char* in_subkey) {
    m_key_path[0] = '\0';
    append_cut(m_key_path, g_cstr_base_reg_path, MaxNumKeyPath);
    append_cut(m_key_path, in_subkey, MaxNumKeyPath);
    return 0;
}

void RegStore::uninit() {
    if (is_init()) m_key_path[0] = '\0';
}

sys::ValueKey* RegStore::open_key() const {
    sys::ValueKey* key = sys::open_value_key(m_key_path, sys::KeyAccess::All);
    if (key != nullptr) return key;
    return sys::create_value_key(m_key_path);
}

bool RegStore::get_bool(const char* in_name, bool* out_value) const {
    if (!is_init()) return false;
    // Any non-zero byte reads as true.
    unsigned char byte = 0;
    if (!read_fixed(m_key_path, in_name, &byte)) return false;
    *out_value = byte != 0;
    return true;
}

bool RegStore::get_float(const char* in_name, float* out_value) const {
    if (!is_init()) return false;
    return read_fixed(m_key_path, in_name, out_value);
}

bool RegStore::get_int(const char* in_name, int32_t* out_value) const {
    if (!is_init()) return false;
    return read_fixed(m_key_path, in_name, out_value);
}

bool RegStore::get_string(const char* in_name, std::string* out_value) const {
    if (!is_init()) return false;
    char buf_key_cnt[MaxNumValueName + 1];
    if (!build_companion_name(in_name, buf_key_cnt)) return false;
    sys::ValueKey* key = sys::open_value_key(m_key_path, sys::KeyAccess::Read);
    if (key == nullptr) return false;

    bool ok = false;
    sys::ValueType dw_type = sys::ValueType::Dword;
    uint32_t dw_str_size = 0;
    uint32_t dw_size = sizeof dw_str_size;
    if (sys::query_value(key, buf_key_cnt, &dw_type, &dw_str_size, &dw_size)) {
        // One byte more than asked, so that even a count of 0 gets a real buffer: a query
        // without a buffer would report success for any value.
        char* p_buffer = static_cast<char*>(std::malloc(static_cast<size_t>(dw_str_size) + 1));
        if (p_buffer != nullptr) {
            uint32_t returned = dw_str_size;
            ok = sys::query_value(key, in_name, &dw_type, p_buffer, &returned);
            if (ok) out_value->assign(p_buffer, strnlen(p_buffer, returned));
            std::free(p_buffer);
        }
    }
    sys::close_value_key(key);
    return ok;
}

void RegStore::set_bool(const char* in_name, bool in_value) const {
    const unsigned char byte = in_value ? 1 : 0;
    write_value(in_name, sys::ValueType::Binary, &byte, 1);
}

void RegStore::set_float(const char* in_name, float in_value) const {
    write_value(in_name, sys::ValueType::Binary, &in_value, sizeof in_value);
}

void RegStore::set_int(const char* in_name, int32_t in_value) const {
    write_value(in_name, sys::ValueType::Dword, &in_value, sizeof in_value);
}

void RegStore::write_value(const char* in_name, sys::ValueType in_type, const void* in_data,
                           uint32_t in_size) const {
    if (!is_init()) return;
    sys::ValueKey* key = open_key();
    if (key == nullptr) return;
    sys::set_value(key, in_name, in_type, in_data, in_size);
    sys::flush_value_key(key);
    sys::close_value_key(key);
}

void RegStore::set_string(const char* in_name, const std::string& in_value) const {
    if (!is_init()) return;
    char buf_key_cnt[MaxNumValueName + 1];
    if (!build_companion_name(in_name, buf_key_cnt)) return;
    sys::ValueKey* key = open_key();
    if (key == nullptr) return;
    // The companion goes first: a reader that sees the new count with the old text still reads
    // the old text when it fits, and fails otherwise.
    const uint32_t dw_size = static_cast<uint32_t>(in_value.size()) + 1;
    sys::set_value(key, buf_key_cnt, sys::ValueType::Dword, &dw_size, sizeof dw_size);
    sys::set_value(key, in_name, sys::ValueType::Text, in_value.c_str(), dw_size);
    sys::flush_value_key(key);
    sys::close_value_key(key);
}

void RegStore::delete_value(const char* in_name) const {
    if (!is_init()) return;
    sys::ValueKey* key = sys::open_value_key(m_key_path, sys::KeyAccess::All);
    if (key == nullptr) return;
    sys::delete_value(key, in_name);
    sys::close_value_key(key);
}

void RegStore::delete_key() const {
    if (!is_init()) return;
    // The first component of the bound subkey, up to its first backslash or slash.
    const char* subkey = m_key_path + std::strlen(g_cstr_base_reg_path);
    const size_t length = std::strcspn(subkey, "\\/");
    // A component too long for the buffer names no key this store deletes. An empty one (a
    // subkey "", "\Third" or "/x") names none either: passed on, it would empty the maker's whole
    // key, every other application's values included.
    if (length == 0 || length > MaxNumFirstComponent) return;
    char buf[MaxNumFirstComponent + 1];
    std::memcpy(buf, subkey, length);
    buf[length] = '\0';

    sys::ValueKey* base = sys::open_value_key(g_cstr_base_reg_path, sys::KeyAccess::Read);
    if (base == nullptr) return;
    sys::delete_value_tree(base, buf);
    sys::close_value_key(base);
}

void delete_all_keys() {
    sys::ValueKey* software = sys::open_value_key("Software\\", sys::KeyAccess::Read);
    if (software == nullptr) return;
    sys::delete_value_tree(software, "Vantrell");
    sys::close_value_key(software);
}

}  // namespace dialtrove
