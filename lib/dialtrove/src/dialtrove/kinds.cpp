// The control kinds: the one table of their codes, names and numbers, the range rule and value
// comparison. A new kind is a row here (and its CtrlType code in dialtrove.h).
#include <cstring>

#include "dialtrove_values.h"

namespace dialtrove {

namespace {

// Bytes of a slot that carry the value of a kind.
size_t meaningful_bytes(uint32_t in_type) {
    // Color has a count of 4 in the table, yet its whole value takes 4 bytes; the formula below
    // would give 16 and let bytes past the value affect comparisons.
    if (in_type == CtrlType::Color) return 4;
    // Vec3f gives 3 * 4 = 12 bytes. An unknown kind gives one float's worth, as component_count
    // falls back to 1.
    return sizeof(float) * static_cast<size_t>(component_count(in_type));
}

bool slot_bytes_zero(const ValueSlot& in_slot, size_t in_bytes) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in_slot.data());
    for (size_t i = 0; i < in_bytes; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

const std::vector<KindInfo>& all_kinds() {
    // Built once, on the first call, and kept until the program ends, so the pointers that
    // find_kind hands out stay valid.
    static const std::vector<KindInfo> kKinds = {
        {CtrlType::Bool, "bool", 1},   {CtrlType::Event, "event", 1}, {CtrlType::Float, "float", 1},
        {CtrlType::Text, "text", 1},   {CtrlType::Int, "int", 1},     {CtrlType::Vec2f, "vec2f", 2},
        {CtrlType::Vec3f, "vec3f", 3}, {CtrlType::Vec4f, "vec4f", 4}, {CtrlType::Color, "color", 4},
        {CtrlType::Colorf, "colorf", 4},
    };
    return kKinds;
}

const KindInfo* find_kind(uint32_t in_type) {
    for (const KindInfo& kind : all_kinds())
        if (kind.type == in_type) return &kind;
    return nullptr;
}

const char* kind_name(uint32_t in_type) {
    const KindInfo* kind = find_kind(in_type);
    return kind != nullptr ? kind->name : nullptr;
}

std::string kind_label(uint32_t in_type) {
    const char* name = kind_name(in_type);
    return name != nullptr ? name : "kind " + std::to_string(in_type);
}

// The match is exact, case included; on false, *out_type is left as it was.
bool kind_from_name(const std::string& in_name, uint32_t* out_type) {
    for (const KindInfo& kind : all_kinds()) {
        if (in_name == kind.name) {
            *out_type = kind.type;
            return true;
        }
    }
    return false;
}

const char* kind_names() {
    // Static because the caller gets a bare pointer into this string, which must outlive the call.
    static const std::string kNames = [] {
        std::string names;
        for (const KindInfo& kind : all_kinds()) names += (names.empty() ? "" : ", ") + std::string(kind.name);
        return names;
    }();
    return kNames.c_str();
}

bool is_known_kind(uint32_t in_type) { return find_kind(in_type) != nullptr; }

int component_count(uint32_t in_type) {
    const KindInfo* kind = find_kind(in_type);
    return kind != nullptr ? kind->count : 1;
}

// Color is left out despite its count of 4, since its value is not four floats.
bool is_vector_kind(uint32_t in_type) {
    return in_type == CtrlType::Vec2f || in_type == CtrlType::Vec3f || in_type == CtrlType::Vec4f ||
           in_type == CtrlType::Colorf;
}

bool is_flag_kind(uint32_t in_type) { return in_type == CtrlType::Bool || in_type == CtrlType::Event; }

bool kind_has_range(uint32_t in_type) {
    // The first test matters: an unknown kind would pass the other two.
    return is_known_kind(in_type) && !is_flag_kind(in_type) && in_type != CtrlType::Text;
}

// All zeros in both bounds means no range, so 0 to 1 is a range and 0 to 0 is not.
bool has_range(const CtrlPlusInfo& in_info) {
    if (!kind_has_range(in_info.type)) return false;
    // Compared as numbers, so a bound of -0.0 counts as zero although its bytes are not all zero.
    if (in_info.type == CtrlType::Float || in_info.type == CtrlType::Int)
        return in_info.min[0] != 0.0f || in_info.max[0] != 0.0f;
    const size_t bytes = meaningful_bytes(in_info.type);
    return !slot_bytes_zero(in_info.min, bytes) || !slot_bytes_zero(in_info.max, bytes);
}

bool same_value(uint32_t in_type, const ValueSlot& in_a, const std::string& in_text_a, const ValueSlot& in_b,
                const std::string& in_text_b) {
    if (in_type == CtrlType::Text) return in_text_a == in_text_b;
    // Bitwise, so 0.0 and -0.0 differ, while a NaN equals an identical NaN. Bytes past the kind's
    // own are ignored: Vec2f compares 8.
    return std::memcmp(in_a.data(), in_b.data(), meaningful_bytes(in_type)) == 0;
}

}  // namespace dialtrove
