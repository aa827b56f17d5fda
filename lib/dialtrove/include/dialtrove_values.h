// The value rules of Dialtrove, once for every program: the control kinds and their names, which
// descriptions have a range, how values are typed and shown as text and as JSON (numbers as the
// shortest text that reads back as the same float), range checks and clamping, and the limits of
// names and texts. The tool, its front ends and the C interface (ndtp_editor.h) all use these.
// A failure is a ValueStatus: a code and one line naming the control and what to give instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove.h"

namespace dialtrove {

// ---- Limits ------------------------------------------------------------------------------------
// kMaxNameLength (15) and kMaxTextLength (235), the bytes of a control name and of a text, are
// in dialtrove.h beside the record they come from.

// The capacity a publisher takes when it is given none.
constexpr uint32_t kDefaultCapacity = 64;
// The largest capacity a publisher is made with.
constexpr uint32_t kMaxCapacity = 1u << 20;
// Ints travel as floats, which hold every whole number up to 2^24 exactly.
constexpr int32_t kLargestExactInt = 16777216;

// ---- Kinds -------------------------------------------------------------------------------------

struct KindInfo {
    uint32_t type;     // CtrlType code
    const char* name;  // as the description file spells it: "bool", "float", "vec3f", ...
    int count;         // numbers in a value: 1 for the scalar kinds (Text too), 2 to 4 for vectors
                       // and Colorf, 4 bytes for Color
};

// Every kind, in the order messages list them.
const std::vector<KindInfo>& all_kinds();
// The kind of a code, or null for one the library does not know.
const KindInfo* find_kind(uint32_t in_type);

// The kind's name, or null.
const char* kind_name(uint32_t in_type);
// The kind's name, or "kind <code>" for a code the library does not know.
std::string kind_label(uint32_t in_type);
bool kind_from_name(const std::string& in_name, uint32_t* out_type);
// Every kind name, comma-separated, for messages.
const char* kind_names();

bool is_known_kind(uint32_t in_type);
// Numbers carried in a slot: 1 for scalars, 2 to 4 for vectors and Colorf, 4 bytes for Color.
int component_count(uint32_t in_type);
bool is_vector_kind(uint32_t in_type);  // Vec2f, Vec3f, Vec4f, Colorf: floats
bool is_flag_kind(uint32_t in_type);    // Bool, Event
// Whether a description of this kind can limit its values: Float, Int, the vectors and colours.
bool kind_has_range(uint32_t in_type);

inline uint8_t* color_bytes(ValueSlot& in_slot) { return reinterpret_cast<uint8_t*>(in_slot.data()); }
inline const uint8_t* color_bytes(const ValueSlot& in_slot) { return reinterpret_cast<const uint8_t*>(in_slot.data()); }

// True when the description limits its values. Flags and Text never do; Float and Int when the
// first float of min or max is not 0.0 (so -0.0 counts as none and NaN as a range); the vector and
// colour kinds when any byte of their numbers in min or max is not zero.
bool has_range(const CtrlPlusInfo& in_info);

// True when two values of one kind are equal in what the kind uses of them.
bool same_value(uint32_t in_type, const ValueSlot& in_a, const std::string& in_text_a, const ValueSlot& in_b,
                const std::string& in_text_b);

// ---- Statuses -------------------------------------------------------------------------------------

// The numbers follow ChannelError's, so that one code names either in the C interface.
enum class ValueError : uint32_t {
    None = 0,
    BadValue = 64,     // not a value of the control's kind
    OutOfRange = 65,   // outside the description's range
    TooLong = 66,      // a control name over kMaxNameLength or a text over kMaxTextLength bytes
    UnknownKind = 67,  // a kind code or name the library does not know
};

struct ValueStatus {
    ValueError code = ValueError::None;
    std::string message;  // one line naming the control and what to give; empty when ok
    bool ok() const { return code == ValueError::None; }
};

// "none", "bad-value", "out-of-range", "too-long", "unknown-kind".
const char* value_error_name(ValueError in_code);

// Whether a name fits a control record: not empty (BadValue), at most kMaxNameLength bytes
// (TooLong), no control character and no '=' (BadValue; the description file refuses both).
ValueStatus check_control_name(const std::string& in_name);
// Whether a text fits a control's record: at most kMaxTextLength bytes (TooLong) and no NUL byte,
// which would cut it short there (BadValue).
ValueStatus check_text(const std::string& in_name, const std::string& in_text);

// ---- Values as text ---------------------------------------------------------------------------------

// The shortest decimal text that reads back as the same float ("0.75", "-1", "1e+10").
std::string format_float(float in_value);

// A text with its control characters shown as \n, \r, \t or \xNN, so that it stays on one line;
// with in_escape_backslash a backslash as \\ too.
std::string escape_controls(const std::string& in_text, bool in_escape_backslash = false);

// A value in the form it is typed: true/false, a number, the text itself (escaped as
// escape_controls with backslashes), "x,y[,z[,w]]", "#RRGGBBAA" for Color, "r,g,b,a" for Colorf.
std::string format_value(uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text);

// The minimum or maximum of a description as typed, or "-" when it has no range.
std::string format_min(const CtrlPlusInfo& in_info);
std::string format_max(const CtrlPlusInfo& in_info);

// Reads in_text as a value of in_info's kind into out_value (its slot, or its text for Text),
// named and typed as in_info. Fails with BadValue, or as check_text for a text.
ValueStatus parse_value(const CtrlPlusInfo& in_info, const std::string& in_text, CtrlPlus* out_value);

// Checks a value against its description's range. Outside it, the value is clamped into the
// range when in_clamp is set (and *out_clamped becomes true); otherwise OutOfRange. A bound that
// is no number (NaN) does not limit its side.
ValueStatus check_range(const CtrlPlusInfo& in_info, bool in_clamp, CtrlPlus* io_value, bool* out_clamped);

// ---- Values as JSON ------------------------------------------------------------------------------------

// The value alone as JSON: a number (the shortest float text; null for one that is no number),
// true/false, a string, or an array (Color as four integers 0 to 255).
std::string value_json_text(uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text);

// Reads the JSON text in_json (one value, as value_json_text writes it) as a value of in_info's
// kind into out_value, named and typed as in_info: BadValue (its text says which shape the kind
// takes), or as check_text for a text. An Int must be whole and within kLargestExactInt.
ValueStatus parse_value_json(const CtrlPlusInfo& in_info, const std::string& in_json, CtrlPlus* out_value);

// What a value of the kind looks like in JSON, for messages: "a number", "true or false", ...
const char* json_value_shape(uint32_t in_type);

}  // namespace dialtrove
