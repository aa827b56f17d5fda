// What the tool knows about each control kind: its name, how many numbers its slot carries,
// whether a description has a range, and how two values of a kind compare.
#pragma once

#include <cstdint>
#include <string>

#include "dialtrove.h"

namespace dialtrove {
namespace tool {

// The kind's name as the description file spells it ("float", "vec3f", ...), or null.
const char* kind_name(uint32_t in_type);
// The kind's name, or "kind <code>" for a code the tool does not know.
std::string kind_label(uint32_t in_type);
bool kind_from_name(const std::string& in_name, uint32_t* out_type);
// Every kind name, comma-separated, for messages.
const char* kind_names();

bool is_known_kind(uint32_t in_type);
// Numbers carried in a slot: 1 for scalars, 2 to 4 for vectors and Colorf, 4 bytes for Color.
int component_count(uint32_t in_type);
bool is_vector_kind(uint32_t in_type);  // Vec2f, Vec3f, Vec4f, Colorf: floats
bool is_flag_kind(uint32_t in_type);    // Bool, Event

inline uint8_t* color_bytes(ValueSlot& in_slot) { return reinterpret_cast<uint8_t*>(in_slot.data()); }
inline const uint8_t* color_bytes(const ValueSlot& in_slot) { return reinterpret_cast<const uint8_t*>(in_slot.data()); }

// True when the description limits its values: Float and Int when min or max is not 0.0, the
// vector and colour kinds when the meaningful bytes of min or max are not all zero. Flags and
// Text never have a range.
bool has_range(const CtrlPlusInfo& in_info);

// True when two values of one kind are equal in what the kind uses of them.
bool same_value(uint32_t in_type, const ValueSlot& in_a, const std::string& in_text_a, const ValueSlot& in_b,
                const std::string& in_text_b);

}  // namespace tool
}  // namespace dialtrove
