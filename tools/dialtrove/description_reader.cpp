/*
 * Reads a JSON description file into a list of controls and stops at the first problem with a
 * message that says where it is. The file is loaded whole and parsed, then each element of
 * "INPUTS" goes to its own InputReader, which reads the name first, then the kind, then the values
 * whose form depends on that kind. Names are compared across elements afterwards, since one reader
 * sees only its own element. The caller's list is replaced only when the whole file has been
 * accepted.
 */
#include "description_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "kinds.h"

namespace dialtrove {
namespace tool {

namespace {

// The writer has no JSON number for a NaN or an infinity and writes null in its place; null is
// read back as NaN, the one float that says "no number".
bool read_number(const rapidjson::Value& in_value, float* out_value) {
    // A JSON number is read as a double and narrowed, so 0.1 becomes the nearest float. Other
    // types return false and leave *out_value alone, and the caller words the error.
    if (in_value.IsNull()) *out_value = std::numeric_limits<float>::quiet_NaN();
    else if (in_value.IsNumber()) *out_value = static_cast<float>(in_value.GetDouble());
    else return false;
    return true;
}

bool read_whole_file(const std::string& in_path, std::string* out_content, std::string* out_reason) {
    // Binary mode keeps the bytes as they are on disk, so the parser's error offset fits the
    // content that line_and_column counts through.
    std::FILE* file = std::fopen(in_path.c_str(), "rb");
    if (file == nullptr) {
        *out_reason = std::strerror(errno);
        return false;
    }
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out_content->append(buffer, got);
    // fread returns 0 both at the end of the file and on an error. ferror tells them apart and has
    // to be asked before fclose, after which the stream may no longer be used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *out_reason = "read error";
    return !failed;
}

std::string line_and_column(const std::string& in_content, size_t in_offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < in_offset && i < in_content.size(); ++i) {
        if (in_content[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Reads the members of one element of "INPUTS"; every failure names the file and the element.
class InputReader {
public:
    // Keeps a reference to the path, so the string must outlive the reader.
    InputReader(const std::string& in_path, size_t in_index) : m_path(in_path), m_index(in_index) {}

    Outcome read(const rapidjson::Value& in_input, CtrlPlusInfo* out_info);

private:
    // The control's name is added once it is known: a problem with NAME itself shows only
    // "INPUTS[2]", a later one "INPUTS[2] ('gain')".
    Outcome bad(const std::string& in_problem) const {
        std::string where = "INPUTS[" + std::to_string(m_index) + "]";
        if (!m_name.empty()) where += " ('" + m_name + "')";
        return failure(ExitBadFile, "description file '" + m_path + "': " + where + ": " + in_problem + "; fix the file");
    }
    Outcome read_slot(const rapidjson::Value& in_value, const char* in_key, uint32_t in_type, ValueSlot* out_slot) const;
    Outcome read_numbers(const rapidjson::Value& in_value, const char* in_key, uint32_t in_type,
                         ValueSlot* out_slot) const;

    const std::string& m_path;
    size_t m_index;
    // Empty until read has accepted NAME; bad uses that to decide whether to show it.
    std::string m_name;
};

Outcome InputReader::read_numbers(const rapidjson::Value& in_value, const char* in_key, uint32_t in_type,
                                  ValueSlot* out_slot) const {
    const int count = component_count(in_type);
    // The wording is made once, because a wrong length and a wrong element get the same answer.
    const std::string expected = std::string(in_key) + " must be an array of " + std::to_string(count) +
                                 (in_type == CtrlType::Color ? " integers from 0 to 255" : " numbers");
    // The length must match exactly; a shorter array is not filled up and a longer one is not cut.
    if (!in_value.IsArray() || in_value.Size() != static_cast<rapidjson::SizeType>(count)) return bad(expected);
    for (rapidjson::SizeType i = 0; i < in_value.Size(); ++i) {
        const rapidjson::Value& element = in_value[i];
        if (in_type == CtrlType::Color) {
            // IsUint turns away negative numbers and fractions, and the comparison sets the upper
            // limit: 255 passes, while 256, -1 and 0.5 are refused. Null is refused too, unlike in
            // the float arrays.
            if (!element.IsUint() || element.GetUint() > 255) return bad(expected);
            // Colour components are written as bytes through color_bytes, not as floats, so the
            // slot must be read back the same way.
            color_bytes(*out_slot)[i] = static_cast<uint8_t>(element.GetUint());
        } else {
            if (!read_number(element, &(*out_slot)[i])) return bad(expected);
        }
    }
    return success();
}

Outcome InputReader::read_slot(const rapidjson::Value& in_value, const char* in_key, uint32_t in_type,
                               ValueSlot* out_slot) const {
    // Flags, whole numbers and single floats use the first element of the slot; the remaining
    // kinds are arrays and go to read_numbers.
    if (is_flag_kind(in_type)) {
        if (!in_value.IsBool()) return bad(std::string(in_key) + " must be true or false");
        (*out_slot)[0] = in_value.GetBool() ? 1.0f : 0.0f;
        return success();
    }
    if (in_type == CtrlType::Int) {
        // A whole number must be written as one: 3 is accepted, but RapidJSON stores 3.0 as a
        // double, for which IsInt is false. Null is let through and becomes NaN, and read_number
        // is called only for null.
        if (in_value.IsInt()) (*out_slot)[0] = static_cast<float>(in_value.GetInt());
        else if (!in_value.IsNull() || !read_number(in_value, &(*out_slot)[0]))
            return bad(std::string(in_key) + " must be a whole number");
        return success();
    }
    if (in_type == CtrlType::Float) {
        if (!read_number(in_value, &(*out_slot)[0])) return bad(std::string(in_key) + " must be a number");
        return success();
    }
    return read_numbers(in_value, in_key, in_type, out_slot);
}

Outcome InputReader::read(const rapidjson::Value& in_input, CtrlPlusInfo* out_info) {
    // FindMember may be called only on an object, so this test has to come first.
    if (!in_input.IsObject()) return bad("each input must be an object");
    const auto name = in_input.FindMember("NAME");
    if (name == in_input.MemberEnd() || !name->value.IsString() || name->value.GetStringLength() == 0)
        return bad("NAME must be a non-empty string");
    m_name = name->value.GetString();
    // Built directly instead of through bad, because a name that is too long has its own exit
    // code, ExitTooLong.
    if (m_name.size() > kMaxNameLength) {
        return failure(ExitTooLong, "description file '" + m_path + "': control name '" + m_name + "' has " +
                                        std::to_string(m_name.size()) + " characters, but at most " +
                                        std::to_string(kMaxNameLength) + " fit; shorten it");
    }
    const auto type = in_input.FindMember("TYPE");
    uint32_t kind = 0;
    // The tests run from left to right and stop at the first that fails, so the value is read as a
    // string only when it is one.
    if (type == in_input.MemberEnd() || !type->value.IsString() || !kind_from_name(type->value.GetString(), &kind))
        return bad(std::string("TYPE must be one of ") + kind_names());
    *out_info = CtrlPlusInfo{};
    // The reset above leaves min and max at their initial values when the file gives none.
    out_info->name = m_name;
    out_info->type = kind;

    const auto fallback = in_input.FindMember("DEFAULT");
    if (fallback == in_input.MemberEnd()) return bad("DEFAULT is missing");
    if (kind == CtrlType::Text) {
        if (!fallback->value.IsString()) return bad("DEFAULT must be a string");
        // The length comes from the parser, so a NUL inside the text does not end it early, and
        // the limit below counts bytes.
        out_info->text.assign(fallback->value.GetString(), fallback->value.GetStringLength());
        if (out_info->text.size() > kMaxTextLength) {
            return failure(ExitTooLong, "description file '" + m_path + "': the text of control '" + m_name +
                                            "' has " + std::to_string(out_info->text.size()) +
                                            " characters, but at most " + std::to_string(kMaxTextLength) +
                                            " fit; shorten it");
        }
        // A text control is finished here; MIN and MAX in its element are not looked at.
        return success();
    }
    Outcome outcome = read_slot(fallback->value, "DEFAULT", kind, &out_info->value);
    if (!outcome.ok()) return outcome;

    const auto min = in_input.FindMember("MIN");
    const auto max = in_input.FindMember("MAX");
    const bool has_min = min != in_input.MemberEnd();
    const bool has_max = max != in_input.MemberEnd();
    // Both or neither: one limit alone is refused, and without either the control is accepted as
    // it is.
    if (has_min != has_max) return bad("MIN and MAX must be given together");
    if (!has_min) return success();
    if (is_flag_kind(kind)) return bad("a " + kind_label(kind) + " control has no MIN and MAX");
    // The limits are read like DEFAULT, so they must have the same form: a kind with three
    // components needs arrays of three for MIN and MAX too.
    outcome = read_slot(min->value, "MIN", kind, &out_info->min);
    if (!outcome.ok()) return outcome;
    return read_slot(max->value, "MAX", kind, &out_info->max);
}

}  // namespace

Outcome read_description_file(const std::string& in_path, std::vector<CtrlPlusInfo>* out_list) {
    std::string content;
    std::string reason;
    if (!read_whole_file(in_path, &content, &reason))
        return failure(ExitBadFile, "cannot read description file '" + in_path + "': " + reason + "; check the path");

    rapidjson::Document document;
    // The length is passed along, so the parser works on exactly the bytes that were read.
    document.Parse(content.c_str(), content.size());
    if (document.HasParseError()) {
        return failure(ExitBadFile, "description file '" + in_path + "' is not valid JSON at " +
                                        line_and_column(content, document.GetErrorOffset()) + ": " +
                                        rapidjson::GetParseError_En(document.GetParseError()) + " Fix the file.");
    }
    // The order matters: HasMember needs an object, and operator[] needs a member that exists.
    if (!document.IsObject() || !document.HasMember("INPUTS") || !document["INPUTS"].IsArray()) {
        return failure(ExitBadFile, "description file '" + in_path +
                                        "' has no \"INPUTS\" array of controls; give a file as the library's "
                                        "description writer makes it");
    }
    const rapidjson::Value& inputs = document["INPUTS"];
    if (inputs.Empty())
        return failure(ExitBadFile, "description file '" + in_path + "' describes no controls; add some to \"INPUTS\"");

    // Sized ahead so that each reader fills its own entry in place, in the order of the file. It
    // stays local, so a failure at any element leaves *out_list as it was.
    std::vector<CtrlPlusInfo> list(inputs.Size());
    std::set<std::string> names;
    for (rapidjson::SizeType i = 0; i < inputs.Size(); ++i) {
        InputReader reader(in_path, i);
        const Outcome outcome = reader.read(inputs[i], &list[i]);
        if (!outcome.ok()) return outcome;
        // insert reports false for a name already in the set, so with "gain" at positions 0 and 2
        // the error comes at position 2. Unique names matter because controls are looked up by
        // name, where a second one would never be found.
        if (!names.insert(list[i].name).second) {
            return failure(ExitBadFile, "description file '" + in_path + "': control name '" + list[i].name +
                                            "' appears twice; give each control its own name");
        }
    }
    *out_list = std::move(list);
    return success();
}

}  // namespace tool
}  // namespace dialtrove
