#include "kinds.h"

#include <cstring>

namespace dialtrove {
namespace tool {

namespace {

struct KindEntry {
    uint32_t type;
    const char* name;
};

constexpr KindEntry kKinds[] = {
    {CtrlType::Bool, "bool"},   {CtrlType::Event, "event"}, {CtrlType::Float, "float"},
    {CtrlType::Text, "text"},   {CtrlType::Int, "int"},     {CtrlType::Vec2f, "vec2f"},
    {CtrlType::Vec3f, "vec3f"}, {CtrlType::Vec4f, "vec4f"}, {CtrlType::Color, "color"},
    {CtrlType::Colorf, "colorf"},
};

// Bytes of a slot that carry the value of a kind.
size_t meaningful_bytes(uint32_t in_type) {
    if (in_type == CtrlType::Color) return 4;
    return sizeof(float) * static_cast<size_t>(component_count(in_type));
}

bool slot_bytes_zero(const ValueSlot& in_slot, size_t in_bytes) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(in_slot.data());
    for (size_t i = 0; i < in_bytes; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

}  // namespace

const char* kind_name(uint32_t in_type) {
    for (const auto& kind : kKinds)
        if (kind.type == in_type) return kind.name;
    return nullptr;
}

std::string kind_label(uint32_t in_type) {
    const char* name = kind_name(in_type);
    return name != nullptr ? name : "kind " + std::to_string(in_type);
}

bool kind_from_name(const std::string& in_name, uint32_t* out_type) {
    for (const auto& kind : kKinds) {
        if (in_name == kind.name) {
            *out_type = kind.type;
            return true;
        }
    }
    return false;
}

const char* kind_names() { return "bool, event, float, text, int, vec2f, vec3f, vec4f, color, colorf"; }

bool is_known_kind(uint32_t in_type) { return kind_name(in_type) != nullptr; }

int component_count(uint32_t in_type) {
    switch (in_type) {
        case CtrlType::Vec2f:
            return 2;
        case CtrlType::Vec3f:
            return 3;
        case CtrlType::Vec4f:
        case CtrlType::Color:
        case CtrlType::Colorf:
            return 4;
        default:
            return 1;
    }
}

bool is_vector_kind(uint32_t in_type) {
    return in_type == CtrlType::Vec2f || in_type == CtrlType::Vec3f || in_type == CtrlType::Vec4f ||
           in_type == CtrlType::Colorf;
}

bool is_flag_kind(uint32_t in_type) { return in_type == CtrlType::Bool || in_type == CtrlType::Event; }

bool has_range(const CtrlPlusInfo& in_info) {
    if (is_flag_kind(in_info.type) || in_info.type == CtrlType::Text) return false;
    if (in_info.type == CtrlType::Float || in_info.type == CtrlType::Int)
        return in_info.min[0] != 0.0f || in_info.max[0] != 0.0f;
    const size_t bytes = meaningful_bytes(in_info.type);
    return !slot_bytes_zero(in_info.min, bytes) || !slot_bytes_zero(in_info.max, bytes);
}

bool same_value(uint32_t in_type, const ValueSlot& in_a, const std::string& in_text_a, const ValueSlot& in_b,
                const std::string& in_text_b) {
    if (in_type == CtrlType::Text) return in_text_a == in_text_b;
    return std::memcmp(in_a.data(), in_b.data(), meaningful_bytes(in_type)) == 0;
}

}  // namespace tool
}  // namespace dialtrove
