// The reader of description files of every kind: the whole document is parsed into a tree
// (the iterative parser, so nesting costs heap, never stack), then each input object is
// checked and turned into a CtrlPlusInfo. It reads every document the writers write, vectors
// and colours included, and refuses descriptions that no control could work with. Each
// failure gives one line that names the file, the control and what is wrong.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "dialtrove/control_info_file.h"

namespace dialtrove {

namespace {

using Value = rapidjson::Value;

// The kinds as the messages list them, in the table's order.
std::string kind_names() {
    std::string names;
    for (const ControlKind& kind : kControlKinds) {
        if (!names.empty()) names += ", ";
        names += kind.name;
    }
    return names;
}

// The whole string counts: "float" followed by an escaped NUL is no kind.
const ControlKind* find_kind(const Value& in_name) {
    const std::string name(in_name.GetString(), in_name.GetStringLength());
    for (const ControlKind& kind : kControlKinds)
        if (name == kind.name) return &kind;
    return nullptr;
}

std::string line_and_column(const std::string& in_text, size_t in_offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < in_offset && i < in_text.size(); ++i) {
        if (in_text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A number as a message shows it: integers without a fraction, others with up to 9 digits.
std::string number_text(float in_value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(in_value));
    return buffer;
}

// Why a non-empty name cannot stand for a control, or null: the command line sets NAME=VALUE,
// so '=' cannot be part of a name, and a line break or other control character would break
// every listing of one control per line.
const char* name_problem(const std::string& in_name) {
    for (char c : in_name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '=') return "NAME must not contain '=', which separates a name from its value on the command line";
        if (byte < 0x20 || byte == 0x7F) return "NAME must not contain a line break or other control character";
    }
    return nullptr;
}

// Reads the input objects of one document; every failure names the element and the control.
class InputReader {
public:
    explicit InputReader(const std::string& in_where) : m_where(in_where) {}

    bool read(const Value& in_input, size_t in_index, CtrlPlusInfo* out_info, std::string* out_error);

private:
    bool bad(const std::string& in_problem, std::string* out_error) const {
        std::string where = "INPUTS[" + std::to_string(m_index) + "]";
        if (!m_name.empty()) where += " ('" + m_name + "')";
        *out_error = m_where + ": " + where + ": " + in_problem;
        return false;
    }
    bool read_float(const Value& in_value, const char* in_key, bool in_null_allowed, float* out_value,
                    std::string* out_error) const;
    bool read_slot(const Value& in_value, const char* in_key, bool in_is_limit, ValueSlot* out_slot,
                   std::string* out_error) const;
    bool check_range(CtrlPlusInfo& in_info, std::string* out_error) const;

    const std::string& m_where;
    size_t m_index = 0;
    std::string m_name;
    const ControlKind* m_kind = nullptr;
};

// A float from any JSON number within the float range. The writers write a NaN or an infinity
// as null, which reads back as NaN ("no number"); a limit must be a number.
bool InputReader::read_float(const Value& in_value, const char* in_key, bool in_null_allowed, float* out_value,
                             std::string* out_error) const {
    if (in_value.IsNull() && in_null_allowed) {
        *out_value = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    if (!in_value.IsNumber()) return bad(std::string(in_key) + " must be a number", out_error);
    const double number = in_value.GetDouble();
    const float rounded = static_cast<float>(number);
    // Rounded to nearest, a number far beyond the float range would become an infinity.
    if (std::isinf(rounded))
        return bad(std::string(in_key) + " is beyond the float range (" + number_text(-FLT_MAX) + " to " +
                       number_text(FLT_MAX) + ")",
                   out_error);
    *out_value = rounded;
    return true;
}

bool InputReader::read_slot(const Value& in_value, const char* in_key, bool in_is_limit, ValueSlot* out_slot,
                            std::string* out_error) const {
    const std::string key = in_key;
    switch (m_kind->type) {
        case CtrlType::Bool:
        case CtrlType::Event:
            if (!in_value.IsBool()) return bad(key + " must be true or false", out_error);
            (*out_slot)[0] = in_value.GetBool() ? 1.0f : 0.0f;
            return true;
        case CtrlType::Int:
            if (!in_value.IsInt()) {
                if (in_value.IsInt64() || in_value.IsUint64())
                    return bad(key + " is beyond the int range (-2147483648 to 2147483647)", out_error);
                return bad(key + " must be a whole number", out_error);
            }
            (*out_slot)[0] = static_cast<float>(in_value.GetInt());
            return true;
        case CtrlType::Float: return read_float(in_value, in_key, !in_is_limit, &(*out_slot)[0], out_error);
        default: break;
    }
    const int count = m_kind->count;
    const bool color = m_kind->type == CtrlType::Color;
    const std::string expected =
        key + " must be an array of " + std::to_string(count) + (color ? " integers from 0 to 255" : " numbers");
    if (!in_value.IsArray() || in_value.Size() != static_cast<rapidjson::SizeType>(count))
        return bad(expected, out_error);
    for (rapidjson::SizeType i = 0; i < in_value.Size(); ++i) {
        const Value& element = in_value[i];
        if (color) {
            if (!element.IsUint() || element.GetUint() > 255) return bad(expected, out_error);
            reinterpret_cast<uint8_t*>(out_slot->data())[i] = static_cast<uint8_t>(element.GetUint());
        } else if (!read_float(element, in_key, !in_is_limit, &(*out_slot)[i], out_error)) {
            return false;
        }
    }
    return true;
}

// The range counts as the channel counts it: Float and Int when MIN or MAX differs from 0.0,
// the other kinds when any byte of their numbers does. A description whose MIN lies above its
// MAX, or whose DEFAULT lies outside the range, describes a control that no value can satisfy.
bool InputReader::check_range(CtrlPlusInfo& in_info, std::string* out_error) const {
    const int count = m_kind->count;
    const bool color = m_kind->type == CtrlType::Color;
    auto component = [&](const ValueSlot& in_slot, int in_i) -> float {
        return color ? static_cast<float>(reinterpret_cast<const uint8_t*>(in_slot.data())[in_i]) : in_slot[in_i];
    };
    // Without a range the limits are plain zeros, as the writer (which then writes none) and
    // the channel see them: -0.0 for a scalar limit reads as 0.0.
    if (!has_range(*m_kind, in_info)) {
        if (m_kind->type == CtrlType::Float || m_kind->type == CtrlType::Int) in_info.min[0] = in_info.max[0] = 0.0f;
        return true;
    }
    for (int i = 0; i < count; ++i) {
        const std::string which = count > 1 ? " element " + std::to_string(i) : "";
        const float min = component(in_info.min, i);
        const float max = component(in_info.max, i);
        if (min > max) {
            return bad("MIN" + which + " (" + number_text(min) + ") is greater than MAX" + which + " (" +
                           number_text(max) + "), so no value fits",
                       out_error);
        }
        const float value = component(in_info.value, i);
        if (value < min || value > max) {
            return bad("DEFAULT" + which + " (" + number_text(value) + ") lies outside the range " + number_text(min) +
                           " to " + number_text(max),
                       out_error);
        }
    }
    return true;
}

bool InputReader::read(const Value& in_input, size_t in_index, CtrlPlusInfo* out_info, std::string* out_error) {
    m_index = in_index;
    m_name.clear();
    if (!in_input.IsObject()) return bad("each input must be an object", out_error);
    const auto name = in_input.FindMember("NAME");
    if (name == in_input.MemberEnd() || !name->value.IsString() || name->value.GetStringLength() == 0)
        return bad("NAME must be a non-empty string", out_error);
    m_name.assign(name->value.GetString(), name->value.GetStringLength());
    if (const char* problem = name_problem(m_name)) {
        // The name itself may be what breaks a line; the message shows it escaped.
        std::string shown;
        for (char c : m_name) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
                shown += escaped;
            } else {
                shown += c;
            }
        }
        m_name = shown;
        return bad(problem, out_error);
    }
    const auto type = in_input.FindMember("TYPE");
    if (type == in_input.MemberEnd() || !type->value.IsString() || (m_kind = find_kind(type->value)) == nullptr)
        return bad("TYPE must be one of " + kind_names(), out_error);

    CtrlPlusInfo info;
    info.name = m_name;
    info.type = m_kind->type;
    const auto fallback = in_input.FindMember("DEFAULT");
    if (fallback == in_input.MemberEnd()) return bad("DEFAULT is missing", out_error);
    const auto min = in_input.FindMember("MIN");
    const auto max = in_input.FindMember("MAX");
    const bool has_min = min != in_input.MemberEnd();
    const bool has_max = max != in_input.MemberEnd();
    if (has_min != has_max) return bad("MIN and MAX must be given together", out_error);
    const bool unranged_kind = m_kind->type == CtrlType::Bool || m_kind->type == CtrlType::Event ||
                               m_kind->type == CtrlType::Text;
    if (has_min && unranged_kind) return bad("a " + std::string(m_kind->name) + " control has no MIN and MAX", out_error);

    if (m_kind->type == CtrlType::Text) {
        if (!fallback->value.IsString()) return bad("DEFAULT must be a string", out_error);
        // Up to an escaped NUL, as far as the writer and the channel carry a text.
        info.text = fallback->value.GetString();
        *out_info = std::move(info);
        return true;
    }
    if (!read_slot(fallback->value, "DEFAULT", false, &info.value, out_error)) return false;
    if (has_min) {
        if (!read_slot(min->value, "MIN", true, &info.min, out_error)) return false;
        if (!read_slot(max->value, "MAX", true, &info.max, out_error)) return false;
        if (!check_range(info, out_error)) return false;
    }
    *out_info = std::move(info);
    return true;
}

}  // namespace

bool read_control_plus_info_text(const std::string& in_text, const std::string& in_where,
                                 std::vector<CtrlPlusInfo>* out_list, std::string* out_error) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(in_text.c_str(), in_text.size());
    if (document.HasParseError()) {
        // RapidJSON's texts end in a full stop, which a one-line reason leaves to its caller.
        std::string problem = rapidjson::GetParseError_En(document.GetParseError());
        if (!problem.empty() && problem.back() == '.') problem.pop_back();
        *out_error = in_where + " is not valid JSON at " + line_and_column(in_text, document.GetErrorOffset()) + ": " +
                     problem;
        return false;
    }
    if (!document.IsObject()) {
        *out_error = in_where + " is not a JSON object with an \"INPUTS\" array of controls";
        return false;
    }
    const auto inputs = document.FindMember("INPUTS");
    if (inputs == document.MemberEnd() || !inputs->value.IsArray()) {
        *out_error = in_where + " has no \"INPUTS\" array of controls";
        return false;
    }
    std::vector<CtrlPlusInfo> list(inputs->value.Size());
    std::set<std::string> names;
    InputReader reader(in_where);
    for (rapidjson::SizeType i = 0; i < inputs->value.Size(); ++i) {
        if (!reader.read(inputs->value[i], i, &list[i], out_error)) return false;
        if (!names.insert(list[i].name).second) {
            *out_error = in_where + ": INPUTS[" + std::to_string(i) + "] ('" + list[i].name +
                         "'): the name appears twice; give each control its own name";
            return false;
        }
    }
    *out_list = std::move(list);
    return true;
}

namespace {

bool report(std::string* out_error, const std::string& in_error) {
    if (out_error != nullptr) *out_error = in_error;
    return false;
}

// Parses the text read from in_path; every message names the file.
bool read_document_text(const std::string& in_path, const std::string& in_text, std::vector<CtrlPlusInfo>* out_list,
                        std::string* out_error) {
    std::string error;
    if (!read_control_plus_info_text(in_text, "description file '" + in_path + "'", out_list, &error))
        return report(out_error, error);
    return true;
}

}  // namespace

bool read_control_plus_info_file(const char* path, std::vector<CtrlPlusInfo>* list, std::string* out_error) {
    if (list == nullptr) return report(out_error, "no list to read into");
    if (path == nullptr || path[0] == '\0') return report(out_error, "no description file named");
    // A path the caller names is the caller's choice: a link there is followed.
    std::string text;
    if (!read_control_info_text(path, true, &text, out_error)) return false;
    return read_document_text(path, text, list, out_error);
}

bool read_control_plus_info(const char* name, std::vector<CtrlPlusInfo>* list, std::string* out_error) {
    if (list == nullptr) return report(out_error, "no list to read into");
    if (!is_valid_description_name(name))
        return report(out_error, "'" + std::string(name == nullptr ? "" : name) + "' cannot name a description file");
    // The registered path is only trusted inside the library folder, and a link there is not
    // followed: a registration or a planted link must not make the reader read other files.
    std::string path;
    std::string text;
    if (!read_registered_control_info(name, &path, &text, out_error)) return false;
    return read_document_text(path, text, list, out_error);
}

}  // namespace dialtrove
