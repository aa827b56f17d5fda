// Values as JSON, for scripts and web pages: numbers as numbers (the shortest text that reads
// back as the same float), flags as true/false, texts as strings, vectors and colours as arrays
// (Color as four integers 0 to 255). Written and read with RapidJSON, which stays inside.
#include <cmath>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "dialtrove_values.h"

namespace dialtrove {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// JSON has no form for NaN or an infinity, so both become null. read_number turns null back into
// NaN, so an infinity does not survive a round trip.
void write_float(Writer& io_writer, float in_value) {
    if (!std::isfinite(in_value)) {
        io_writer.Null();
        return;
    }
    const std::string text = format_float(in_value);
    // RawValue copies the characters unchecked, so the text must already be a valid JSON number;
    // format_float gives forms such as 0.1 or 1e+10. Writing the float as a double instead would
    // show 0.1f as 0.10000000149011612.
    io_writer.RawValue(text.c_str(), text.size(), rapidjson::kNumberType);
}

// The bound keeps the cast within int32_t, since converting a larger float is undefined. NaN fails
// the comparison too and ends as null through write_float. The cast drops a fraction, so 2.7 is
// written as 2.
void write_int(Writer& io_writer, float in_value) {
    if (std::fabs(in_value) < 2147483648.0f) io_writer.Int(static_cast<int32_t>(in_value));
    else write_float(io_writer, in_value);
}

// A number as a float; null stands for one that is no number (the writer writes NaN so).
bool read_number(const rapidjson::Value& in_value, float* out_number) {
    if (in_value.IsNull()) {
        *out_number = std::nanf("");
        return true;
    }
    if (!in_value.IsNumber()) return false;
    const double number = in_value.GetDouble();
    // The limit is the largest float, tested while the number is still a double, because a cast
    // from beyond it is undefined. 1e39 is refused, while 1e-50 passes and becomes 0.
    if (!(std::fabs(number) <= 3.4028234663852886e38)) return false;
    *out_number = static_cast<float>(number);
    return true;
}

// Fills the slot in place, so a refusal can leave it half written: for a Vec3f, [1,2,"x"] stores 1
// and 2 before it fails. Callers must drop the slot on false.
bool read_slot(const rapidjson::Value& in_value, uint32_t in_type, ValueSlot* io_slot) {
    ValueSlot& slot = *io_slot;
    if (is_flag_kind(in_type)) {
        if (!in_value.IsBool()) return false;
        slot[0] = in_value.GetBool() ? 1.0f : 0.0f;
        return true;
    }
    if (in_type == CtrlType::Int) {
        if (!in_value.IsNumber()) return false;
        const double number = in_value.GetDouble();
        // The test is on the value, not the spelling: 3.0 passes as 3 and 3.5 is refused.
        if (number != std::floor(number) || std::fabs(number) > kLargestExactInt) return false;
        slot[0] = static_cast<float>(number);
        return true;
    }
    if (in_type == CtrlType::Color) {
        if (!in_value.IsArray() || in_value.Size() != 4) return false;
        for (rapidjson::SizeType i = 0; i < 4; ++i) {
            // IsUint looks at how the number was parsed, so 1.0 is refused here as well as -1 and
            // 256.
            if (!in_value[i].IsUint() || in_value[i].GetUint() > 255) return false;
            color_bytes(slot)[i] = static_cast<uint8_t>(in_value[i].GetUint());
        }
        return true;
    }
    if (is_vector_kind(in_type)) {
        const auto count = static_cast<rapidjson::SizeType>(component_count(in_type));
        if (!in_value.IsArray() || in_value.Size() != count) return false;
        // A null component is accepted as NaN, so [1,null,3] fills a Vec3f.
        for (rapidjson::SizeType i = 0; i < count; ++i)
            if (!read_number(in_value[i], &slot[i])) return false;
        return true;
    }
    return read_number(in_value, &slot[0]);
}

}  // namespace

std::string value_json_text(uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    if (in_type == CtrlType::Text) {
        writer.String(in_text.c_str(), static_cast<rapidjson::SizeType>(in_text.size()));
    } else if (is_flag_kind(in_type)) {
        // Zero, negative numbers and NaN all come out as false, as in format_value.
        writer.Bool(in_slot[0] > 0.0f);
    } else if (in_type == CtrlType::Int) {
        write_int(writer, in_slot[0]);
    } else if (in_type == CtrlType::Color) {
        writer.StartArray();
        for (int i = 0; i < 4; ++i) writer.Uint(color_bytes(in_slot)[i]);
        writer.EndArray();
    } else if (is_vector_kind(in_type)) {
        writer.StartArray();
        for (int i = 0; i < component_count(in_type); ++i) write_float(writer, in_slot[static_cast<size_t>(i)]);
        writer.EndArray();
    } else {
        write_float(writer, in_slot[0]);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Completes the refusal in parse_value_json. The limits are plain text, so they must be changed
// together with the tests in read_slot. The default covers every code that read_slot reads as one
// number.
const char* json_value_shape(uint32_t in_type) {
    switch (in_type) {
        case CtrlType::Text:
            return "a string";
        case CtrlType::Bool:
        case CtrlType::Event:
            return "true or false";
        case CtrlType::Int:
            return "a whole number from -16777216 to 16777216";
        case CtrlType::Color:
            return "an array of four integers from 0 to 255";
        case CtrlType::Vec2f:
            return "an array of 2 numbers";
        case CtrlType::Vec3f:
            return "an array of 3 numbers";
        case CtrlType::Vec4f:
        case CtrlType::Colorf:
            return "an array of 4 numbers";
        default:
            return "a number";
    }
}

ValueStatus parse_value_json(const CtrlPlusInfo& in_info, const std::string& in_json, CtrlPlus* out_value) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseStopWhenDoneFlag>(in_json.c_str(), in_json.size());
    const ValueStatus refused{ValueError::BadValue, "the JSON value for control '" + in_info.name + "' must be " +
                                                        json_value_shape(in_info.type)};
    if (document.HasParseError()) return refused;
    // Built apart and moved out only at the end, so a refusal leaves out_value untouched;
    // parse_value, by contrast, sets name and type before it checks.
    CtrlPlus value;
    value.name = in_info.name;
    value.type = in_info.type;
    if (in_info.type == CtrlType::Text) {
        if (!document.IsString()) return refused;
        value.text.assign(document.GetString(), document.GetStringLength());
        const ValueStatus status = check_text(in_info.name, value.text);
        if (!status.ok()) return status;
    } else if (!read_slot(document, in_info.type, &value.value)) {
        return refused;
    }
    *out_value = std::move(value);
    return ValueStatus{};
}

}  // namespace dialtrove
