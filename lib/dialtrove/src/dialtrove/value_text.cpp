// Values as a person types and reads them, one form per kind: true/false for the flags (1 and 0
// read too), whole numbers for Int (floats on the channel, exact up to 2^24), the shortest
// decimal that reads back as the same float, "x,y[,z[,w]]" for the vectors, "#RRGGBB[AA]" (or
// four bytes "r,g,b,a") for Color, "r,g,b,a" for Colorf, and texts with their control
// characters escaped. A value is formatted as it is typed, so what is shown reads back as typed.
// Checks against the published range clamp only when asked, and a bound that is no number
// (NaN) does not limit its side. Failures are ValueStatus refusals with a line that says what
// to type instead.
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dialtrove_values.h"

namespace dialtrove {

namespace {

ValueStatus value_failure(ValueError in_code, std::string in_message) {
    return ValueStatus{in_code, std::move(in_message)};
}

bool is_control_character(char in_c) { return static_cast<unsigned char>(in_c) < 0x20 || in_c == 0x7f; }

std::vector<std::string> split_commas(const std::string& in_text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = in_text.find(',', start);
        parts.push_back(in_text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// A decimal number: an optional sign, digits with an optional fraction (or a fraction alone), and
// an optional exponent. Hex numbers, "inf" and "nan" are not numbers a person types here.
bool is_decimal_number(const std::string& in_text) {
    size_t i = 0;
    auto digits = [&]() {
        const size_t start = i;
        while (i < in_text.size() && in_text[i] >= '0' && in_text[i] <= '9') ++i;
        return i - start;
    };
    if (i < in_text.size() && (in_text[i] == '-' || in_text[i] == '+')) ++i;
    size_t count = digits();
    if (i < in_text.size() && in_text[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0) return false;
    if (i < in_text.size() && (in_text[i] == 'e' || in_text[i] == 'E')) {
        ++i;
        if (i < in_text.size() && (in_text[i] == '-' || in_text[i] == '+')) ++i;
        if (digits() == 0) return false;
    }
    return i == in_text.size();
}

// Rounded to the nearest float: a number too small for one becomes 0 or the nearest tiny float,
// as any float arithmetic rounds it; one beyond the largest float (about 3.4e38) is refused.
bool parse_float(const std::string& in_text, float* out_value) {
    if (!is_decimal_number(in_text)) return false;
    const float value = std::strtof(in_text.c_str(), nullptr);
    if (!std::isfinite(value)) return false;
    *out_value = value;
    return true;
}

bool parse_long(const std::string& in_text, long in_min, long in_max, long* out_value) {
    if (in_text.empty() || std::isspace(static_cast<unsigned char>(in_text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(in_text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || value < in_min || value > in_max) return false;
    *out_value = value;
    return true;
}

bool parse_flag(const std::string& in_text, float* out_value) {
    if (in_text == "true" || in_text == "1") *out_value = 1.0f;
    else if (in_text == "false" || in_text == "0") *out_value = 0.0f;
    else return false;
    return true;
}

bool parse_floats(const std::string& in_text, int in_count, ValueSlot* out_slot) {
    const std::vector<std::string> parts = split_commas(in_text);
    if (static_cast<int>(parts.size()) != in_count) return false;
    for (int i = 0; i < in_count; ++i)
        if (!parse_float(parts[static_cast<size_t>(i)], &(*out_slot)[static_cast<size_t>(i)])) return false;
    return true;
}

int hex_digit(char in_c) {
    if (in_c >= '0' && in_c <= '9') return in_c - '0';
    if (in_c >= 'a' && in_c <= 'f') return in_c - 'a' + 10;
    if (in_c >= 'A' && in_c <= 'F') return in_c - 'A' + 10;
    return -1;
}

// "#RRGGBB" (opaque) or "#RRGGBBAA".
bool parse_hex_color(const std::string& in_text, uint8_t* out_bytes) {
    if (in_text.size() != 7 && in_text.size() != 9) return false;
    out_bytes[3] = 255;
    for (size_t i = 0; i + 1 < in_text.size(); i += 2) {
        const int high = hex_digit(in_text[i + 1]);
        const int low = i + 2 < in_text.size() ? hex_digit(in_text[i + 2]) : -1;
        if (high < 0 || low < 0) return false;
        out_bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

bool parse_color(const std::string& in_text, ValueSlot* out_slot) {
    uint8_t* bytes = color_bytes(*out_slot);
    if (!in_text.empty() && in_text[0] == '#') return parse_hex_color(in_text, bytes);
    const std::vector<std::string> parts = split_commas(in_text);
    if (parts.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        long component = 0;
        if (!parse_long(parts[i], 0, 255, &component)) return false;
        bytes[i] = static_cast<uint8_t>(component);
    }
    return true;
}

const char* value_hint(uint32_t in_type) {
    switch (in_type) {
        case CtrlType::Bool:
        case CtrlType::Event:
            return "give true, false, 1 or 0";
        case CtrlType::Float:
            return "give a number, e.g. 0.5";
        case CtrlType::Int:
            return "give a whole number between -16777216 and 16777216, e.g. 3";
        case CtrlType::Vec2f:
            return "give 2 numbers separated by commas, e.g. 0.5,-1";
        case CtrlType::Vec3f:
            return "give 3 numbers separated by commas, e.g. 0.5,-1,2";
        case CtrlType::Vec4f:
            return "give 4 numbers separated by commas, e.g. 0.5,-1,2,0";
        case CtrlType::Color:
            return "give #RRGGBB, #RRGGBBAA or r,g,b,a with each from 0 to 255, e.g. #FF8000";
        case CtrlType::Colorf:
            return "give 4 numbers r,g,b,a separated by commas, e.g. 1,0.5,0,1";
        default:
            return "give a number";
    }
}

bool parse_slot(uint32_t in_type, const std::string& in_text, ValueSlot* out_slot) {
    if (is_flag_kind(in_type)) return parse_flag(in_text, &(*out_slot)[0]);
    if (in_type == CtrlType::Int) {
        long value = 0;
        if (!parse_long(in_text, -kLargestExactInt, kLargestExactInt, &value)) return false;
        (*out_slot)[0] = static_cast<float>(value);
        return true;
    }
    if (in_type == CtrlType::Color) return parse_color(in_text, out_slot);
    if (is_vector_kind(in_type)) return parse_floats(in_text, component_count(in_type), out_slot);
    // Float, and any code the library does not know, is one number.
    return parse_float(in_text, &(*out_slot)[0]);
}

// One component of a slot as a number, whatever the kind keeps there.
float component(uint32_t in_type, const ValueSlot& in_slot, int in_index) {
    if (in_type == CtrlType::Color) return color_bytes(in_slot)[in_index];
    return in_slot[static_cast<size_t>(in_index)];
}

void set_component(uint32_t in_type, ValueSlot* io_slot, int in_index, float in_value) {
    if (in_type == CtrlType::Color) color_bytes(*io_slot)[in_index] = static_cast<uint8_t>(in_value);
    else (*io_slot)[static_cast<size_t>(in_index)] = in_value;
}

std::string format_int(float in_value) {
    if (!(std::fabs(in_value) < 2147483648.0f)) return format_float(in_value);
    return std::to_string(static_cast<int32_t>(in_value));
}

std::string format_hex_color(const ValueSlot& in_slot) {
    const uint8_t* bytes = color_bytes(in_slot);
    char text[10];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string format_bound(const CtrlPlusInfo& in_info, const ValueSlot& in_slot) {
    if (!has_range(in_info)) return "-";
    return format_value(in_info.type, in_slot, std::string());
}

}  // namespace

std::string escape_controls(const std::string& in_text, bool in_escape_backslash) {
    std::string shown;
    for (const char c : in_text) {
        if (c == '\\' && in_escape_backslash) shown += "\\\\";
        else if (!is_control_character(c)) shown += c;
        else if (c == '\n') shown += "\\n";
        else if (c == '\r') shown += "\\r";
        else if (c == '\t') shown += "\\t";
        else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            shown += escape;
        }
    }
    return shown;
}

const char* value_error_name(ValueError in_code) {
    switch (in_code) {
        case ValueError::None: return "none";
        case ValueError::BadValue: return "bad-value";
        case ValueError::OutOfRange: return "out-of-range";
        case ValueError::TooLong: return "too-long";
        case ValueError::UnknownKind: return "unknown-kind";
    }
    return "bad-value";
}

ValueStatus check_control_name(const std::string& in_name) {
    if (in_name.empty()) return value_failure(ValueError::BadValue, "a control name is empty");
    if (in_name.size() > kMaxNameLength) {
        return value_failure(ValueError::TooLong, "the control name '" + escape_controls(in_name) + "' has " +
                                                      std::to_string(in_name.size()) + " bytes, but at most " +
                                                      std::to_string(kMaxNameLength) + " fit");
    }
    for (const char c : in_name) {
        if (is_control_character(c) || c == '=')
            return value_failure(ValueError::BadValue,
                                 "the control name '" + escape_controls(in_name) + "' holds a control character or '='");
    }
    return ValueStatus{};
}

std::string format_float(float in_value) {
    // to_chars without a format gives the shortest text that reads back as the same float,
    // in fixed or scientific notation, whichever is shorter: "10", "200", "0.1", "1e+10".
    char text[32];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, in_value);
    return std::string(text, result.ptr);
}

std::string format_value(uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text) {
    if (in_type == CtrlType::Text) return escape_controls(in_text, true);
    if (is_flag_kind(in_type)) return in_slot[0] > 0.0f ? "true" : "false";
    if (in_type == CtrlType::Int) return format_int(in_slot[0]);
    if (in_type == CtrlType::Color) return format_hex_color(in_slot);
    std::string text = format_float(in_slot[0]);
    for (int i = 1; i < component_count(in_type); ++i) text += "," + format_float(in_slot[static_cast<size_t>(i)]);
    return text;
}

std::string format_min(const CtrlPlusInfo& in_info) { return format_bound(in_info, in_info.min); }
std::string format_max(const CtrlPlusInfo& in_info) { return format_bound(in_info, in_info.max); }

ValueStatus check_text(const std::string& in_name, const std::string& in_text) {
    if (in_text.size() > kMaxTextLength) {
        return value_failure(ValueError::TooLong, "the text for control '" + in_name + "' has " +
                                                      std::to_string(in_text.size()) + " bytes, but at most " +
                                                      std::to_string(kMaxTextLength) + " fit; shorten it");
    }
    if (in_text.find('\0') != std::string::npos) {
        return value_failure(ValueError::BadValue, "the text for control '" + in_name +
                                         "' holds a NUL byte, which a text on the channel cannot carry; leave it out");
    }
    return ValueStatus{};
}

ValueStatus parse_value(const CtrlPlusInfo& in_info, const std::string& in_text, CtrlPlus* out_value) {
    out_value->name = in_info.name;
    out_value->type = in_info.type;
    if (in_info.type == CtrlType::Text) {
        const ValueStatus status = check_text(in_info.name, in_text);
        if (!status.ok()) return status;
        out_value->text = in_text;
        return ValueStatus{};
    }
    ValueSlot slot = out_value->value;
    if (!parse_slot(in_info.type, in_text, &slot)) {
        return value_failure(ValueError::BadValue, "'" + in_text + "' is not a valid " + kind_label(in_info.type) +
                                         " value for control '" + in_info.name + "'; " + value_hint(in_info.type));
    }
    out_value->text.clear();
    out_value->value = slot;
    return ValueStatus{};
}

ValueStatus check_range(const CtrlPlusInfo& in_info, bool in_clamp, CtrlPlus* io_value, bool* out_clamped) {
    *out_clamped = false;
    if (!has_range(in_info)) return ValueStatus{};
    for (int i = 0; i < component_count(in_info.type); ++i) {
        const float low = component(in_info.type, in_info.min, i);
        const float high = component(in_info.type, in_info.max, i);
        const float value = component(in_info.type, io_value->value, i);
        // A bound that is no number (NaN) does not limit its side.
        if ((std::isnan(low) || value >= low) && (std::isnan(high) || value <= high)) continue;
        if (!in_clamp) {
            return value_failure(ValueError::OutOfRange,
                                 "value " + format_value(in_info.type, io_value->value, std::string()) +
                                     " for control '" + in_info.name + "' is outside its range " +
                                     format_min(in_info) + " to " + format_max(in_info));
        }
        set_component(in_info.type, &io_value->value, i, value < low ? low : high);
        *out_clamped = true;
    }
    return ValueStatus{};
}

}  // namespace dialtrove
