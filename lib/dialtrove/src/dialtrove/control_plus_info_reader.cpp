// The reader of description files of every kind: the whole document is parsed into a tree
// (the iterative parser, so nesting costs heap, never stack), then each input object is
// checked and turned into a CtrlPlusInfo. It reads every document the writers write, vectors
// and colours included, and refuses descriptions that no control could work with. Each
// failure gives one line that names the file, the control and what is wrong.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "dialtrove/control_info_file.h"

namespace dialtrove {

namespace {

using Value = rapidjson::Value;

// The whole string counts: "float" followed by an escaped NUL is no kind.
const ControlKind* find_kind_named(const Value& in_name) {
    uint32_t type = 0;
    if (!kind_from_name(std::string(in_name.GetString(), in_name.GetStringLength()), &type)) return nullptr;
    return find_kind(type);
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
    bool read_meta(const Value& in_input, CtrlPlusInfo* io_info, std::string* out_error) const;
    bool read_line(const Value& in_input, const char* in_key, std::string* out_text, std::string* out_error) const;
    bool read_step(const Value& in_value, const CtrlPlusInfo& in_info, float* out_step, std::string* out_error) const;
    bool read_options(const Value& in_value, const CtrlPlusInfo& in_info, std::vector<ControlOption>* out_options,
                      std::string* out_error) const;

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
    if (!has_range(in_info)) {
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

// A metadata text: a string on one line (a line break would break the listings and the
// editor's tooltips). Absent, it stays empty.
bool InputReader::read_line(const Value& in_input, const char* in_key, std::string* out_text,
                            std::string* out_error) const {
    const auto member = in_input.FindMember(in_key);
    if (member == in_input.MemberEnd()) return true;
    if (!member->value.IsString()) return bad(std::string(in_key) + " must be a string", out_error);
    std::string text(member->value.GetString(), member->value.GetStringLength());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return bad(std::string(in_key) + " must be one line, without line breaks or other control characters",
                       out_error);
    }
    *out_text = std::move(text);
    return true;
}

// A positive number in the control's own number form: a whole number for int and color (whose
// steps are whole), any number within the float range for the float kinds.
bool InputReader::read_step(const Value& in_value, const CtrlPlusInfo& in_info, float* out_step,
                            std::string* out_error) const {
    switch (in_info.type) {
        case CtrlType::Bool:
        case CtrlType::Event:
        case CtrlType::Text: return bad("a " + std::string(m_kind->name) + " control has no STEP", out_error);
        case CtrlType::Int:
        case CtrlType::Color:
            if (!in_value.IsInt() || in_value.GetInt() < 1) return bad("STEP must be a whole number above 0", out_error);
            *out_step = static_cast<float>(in_value.GetInt());
            return true;
        default: break;
    }
    if (!in_value.IsNumber() || !(in_value.GetDouble() > 0.0)) return bad("STEP must be a number above 0", out_error);
    if (!read_float(in_value, "STEP", false, out_step, out_error)) return false;
    // A number so small that it rounds to zero as a float would step nothing.
    if (!(*out_step > 0.0f)) return bad("STEP must be a number above 0", out_error);
    return true;
}

// "NAME=VALUE, NAME=VALUE, ...": each option a name and its value; a name without "=VALUE"
// takes the value after the option before it (0 for the first), so "off, low, high" is 0, 1, 2.
// Names are trimmed of spaces, not empty, free of ',' and '=', and each appears once.
bool InputReader::read_options(const Value& in_value, const CtrlPlusInfo& in_info,
                               std::vector<ControlOption>* out_options, std::string* out_error) const {
    if (in_info.type != CtrlType::Int) return bad("only an int control has OPTIONS", out_error);
    if (!in_value.IsString())
        return bad("OPTIONS must be a string of named values, such as \"off=0, low=1, high=2\"", out_error);
    const std::string text(in_value.GetString(), in_value.GetStringLength());
    auto trim = [](std::string in_part) {
        const size_t first = in_part.find_first_not_of(' ');
        if (first == std::string::npos) return std::string();
        return in_part.substr(first, in_part.find_last_not_of(' ') - first + 1);
    };
    std::vector<ControlOption> options;
    std::set<std::string> names;
    int64_t next = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = part.find('=');
        ControlOption option;
        option.name = trim(part.substr(0, equals));
        const std::string shown = "option " + std::to_string(options.size() + 1) + " of OPTIONS";
        if (option.name.empty())
            return bad(shown + " has no name (options are \"NAME=VALUE\" separated by commas)", out_error);
        for (char c : option.name) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) return bad("OPTIONS must be one line", out_error);
        }
        int64_t value = next;
        if (equals != std::string::npos) {
            const std::string number = trim(part.substr(equals + 1));
            char* stop = nullptr;
            const long long parsed = number.empty() ? 0 : std::strtoll(number.c_str(), &stop, 10);
            if (number.empty() || *stop != '\0')
                return bad("the value of option '" + option.name + "' in OPTIONS must be a whole number", out_error);
            value = parsed;
        }
        if (value < INT32_MIN || value > INT32_MAX)
            return bad("the value of option '" + option.name +
                           "' in OPTIONS is beyond the int range (-2147483648 to 2147483647)",
                       out_error);
        option.value = static_cast<int32_t>(value);
        if (has_range(in_info.min[0], in_info.max[0]) &&
            (static_cast<float>(option.value) < in_info.min[0] || static_cast<float>(option.value) > in_info.max[0]))
            return bad("the value of option '" + option.name + "' in OPTIONS (" + std::to_string(option.value) +
                           ") lies outside the range " + number_text(in_info.min[0]) + " to " +
                           number_text(in_info.max[0]),
                       out_error);
        if (!names.insert(option.name).second)
            return bad("option '" + option.name + "' appears twice in OPTIONS", out_error);
        next = value + 1;
        options.push_back(std::move(option));
    }
    *out_options = std::move(options);
    return true;
}

// The optional members that tell an editor how to show the control.
bool InputReader::read_meta(const Value& in_input, CtrlPlusInfo* io_info, std::string* out_error) const {
    ControlMeta& meta = io_info->meta;
    if (!read_line(in_input, "LABEL", &meta.label, out_error) || !read_line(in_input, "GROUP", &meta.group, out_error) ||
        !read_line(in_input, "UNIT", &meta.unit, out_error) ||
        !read_line(in_input, "DESCRIPTION", &meta.description, out_error))
        return false;
    if (!meta.group.empty()) {
        // Folders in a path, each with a name: no leading, trailing or doubled '/'.
        if (meta.group.front() == '/' || meta.group.back() == '/' || meta.group.find("//") != std::string::npos)
            return bad("GROUP must be folder names separated by '/', such as \"camera/lens\"", out_error);
    }
    const auto step = in_input.FindMember("STEP");
    if (step != in_input.MemberEnd() && !read_step(step->value, *io_info, &meta.step, out_error)) return false;
    const auto options = in_input.FindMember("OPTIONS");
    if (options != in_input.MemberEnd() && !read_options(options->value, *io_info, &meta.options, out_error))
        return false;
    const auto read_only = in_input.FindMember("READONLY");
    if (read_only != in_input.MemberEnd()) {
        if (!read_only->value.IsBool()) return bad("READONLY must be true or false", out_error);
        meta.read_only = read_only->value.GetBool();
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
    if (type == in_input.MemberEnd() || !type->value.IsString() || (m_kind = find_kind_named(type->value)) == nullptr)
        return bad(std::string("TYPE must be one of ") + kind_names(), out_error);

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
        if (!read_meta(in_input, &info, out_error)) return false;
        *out_info = std::move(info);
        return true;
    }
    if (!read_slot(fallback->value, "DEFAULT", false, &info.value, out_error)) return false;
    if (has_min) {
        if (!read_slot(min->value, "MIN", true, &info.min, out_error)) return false;
        if (!read_slot(max->value, "MAX", true, &info.max, out_error)) return false;
        if (!check_range(info, out_error)) return false;
    }
    if (!read_meta(in_input, &info, out_error)) return false;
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

bool read_control_meta(const char* name, std::vector<CtrlPlusInfo>* list, std::string* out_error) {
    if (list == nullptr) return report(out_error, "no list to read into");
    for (CtrlPlusInfo& entry : *list) entry.meta = ControlMeta();
    std::vector<CtrlPlusInfo> described;
    if (!read_control_plus_info(name, &described, out_error)) return false;
    std::map<std::string, const CtrlPlusInfo*> by_name;
    for (const CtrlPlusInfo& entry : described) by_name.emplace(entry.name, &entry);
    for (CtrlPlusInfo& entry : *list) {
        const auto found = by_name.find(entry.name);
        if (found != by_name.end() && found->second->type == entry.type) entry.meta = found->second->meta;
    }
    return true;
}

}  // namespace dialtrove
