#include "save_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "controls.h"
#include "dialutils.h"
#include "json_input.h"
#include "kinds.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

// Ints travel as floats, which hold every whole number up to 2^24 exactly.
constexpr double kLargestExactInt = 16777216.0;

Outcome bad_entry(const std::string& in_source, rapidjson::SizeType in_index, const std::string& in_problem) {
    return failure(ExitBadFile, "file '" + in_source + "', entry " + std::to_string(in_index + 1) + ": " + in_problem +
                                    "; give a file that 'dialtrove save' or 'dialtrove get --json' wrote");
}

bool read_number(const rapidjson::Value& in_value, float* out_number) {
    if (in_value.IsNull()) {
        // The writers write a number that is none (NaN) as null.
        *out_number = std::nanf("");
        return true;
    }
    if (!in_value.IsNumber()) return false;
    const double number = in_value.GetDouble();
    if (!(std::fabs(number) <= 3.4028234663852886e38)) return false;
    *out_number = static_cast<float>(number);
    return true;
}

// One value of a 'get --json' entry into its slot or text, by kind.
bool read_json_value(const rapidjson::Value& in_value, CtrlPlus* io_entry) {
    const uint32_t type = io_entry->type;
    ValueSlot& slot = io_entry->value;
    if (type == CtrlType::Text) {
        if (!in_value.IsString()) return false;
        io_entry->text.assign(in_value.GetString(), in_value.GetStringLength());
        return true;
    }
    if (is_flag_kind(type)) {
        if (!in_value.IsBool()) return false;
        slot[0] = in_value.GetBool() ? 1.0f : 0.0f;
        return true;
    }
    if (type == CtrlType::Int) {
        if (!in_value.IsNumber()) return false;
        const double number = in_value.GetDouble();
        if (number != std::floor(number) || std::fabs(number) > kLargestExactInt) return false;
        slot[0] = static_cast<float>(number);
        return true;
    }
    if (type == CtrlType::Color) {
        if (!in_value.IsArray() || in_value.Size() != 4) return false;
        for (rapidjson::SizeType i = 0; i < 4; ++i) {
            if (!in_value[i].IsUint() || in_value[i].GetUint() > 255) return false;
            color_bytes(slot)[i] = static_cast<uint8_t>(in_value[i].GetUint());
        }
        return true;
    }
    if (is_vector_kind(type)) {
        const auto count = static_cast<rapidjson::SizeType>(component_count(type));
        if (!in_value.IsArray() || in_value.Size() != count) return false;
        for (rapidjson::SizeType i = 0; i < count; ++i)
            if (!read_number(in_value[i], &slot[i])) return false;
        return true;
    }
    return read_number(in_value, &slot[0]);
}

Outcome refused(const std::string& in_reason) {
    return failure(ExitBadFile, in_reason + "; give a file that 'dialtrove save' or 'dialtrove get --json' wrote");
}

const char* value_shape(uint32_t in_type) {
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

// The array that 'get --json' prints.
Outcome read_value_array(const rapidjson::Document& in_document, const std::string& in_source,
                         std::vector<CtrlPlus>* out_values) {
    std::vector<CtrlPlus> values;
    for (rapidjson::SizeType i = 0; i < in_document.Size(); ++i) {
        const rapidjson::Value& entry = in_document[i];
        if (!entry.IsObject() || !entry.HasMember("name") || !entry["name"].IsString() || !entry.HasMember("kind") ||
            !entry["kind"].IsString() || !entry.HasMember("value"))
            return bad_entry(in_source, i, "not an object with \"name\", \"kind\" and \"value\"");
        CtrlPlus value;
        value.name.assign(entry["name"].GetString(), entry["name"].GetStringLength());
        if (!kind_from_name(entry["kind"].GetString(), &value.type))
            return bad_entry(in_source, i, "\"kind\" must be one of " + std::string(kind_names()));
        if (!read_json_value(entry["value"], &value))
            return bad_entry(in_source, i,
                             "the value of '" + value.name + "' must be " + value_shape(value.type) + " for its kind");
        values.push_back(value);
    }
    *out_values = values;
    return success();
}

// The file that a save to in_path replaces: in_path itself, or the file its symbolic links lead
// to, so that a link stays a link and the new file takes its target's place (written beside the
// target and renamed over it, whole as ever). Only a regular file, or nothing yet, is replaced:
// a FIFO, a device or a folder is refused before anything is written.
Outcome file_to_replace(const std::string& in_path, std::string* out_target) {
    namespace fs = std::filesystem;
    fs::path path = fs::u8path(in_path);
    std::error_code error;
    for (int links = 0;; ++links) {
        const fs::file_status status = fs::symlink_status(path, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return failure(ExitBadFile, "cannot write '" + in_path + "': " + error.message());
        if (!fs::is_symlink(status)) {
            if (fs::exists(status) && !fs::is_regular_file(status)) {
                const char* kind = fs::is_directory(status) ? "a folder"
                                   : fs::is_fifo(status)    ? "a FIFO"
                                   : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
                                                                                                  : "not a regular file";
                return failure(ExitBadFile, "cannot write '" + in_path + "': it is " + kind +
                                                ", and save writes only regular files (- writes to standard output)");
            }
            break;
        }
        if (links == 40)
            return failure(ExitBadFile, "cannot write '" + in_path + "': it leads through too many symbolic links");
        const fs::path next = fs::read_symlink(path, error);
        if (error) return failure(ExitBadFile, "cannot write '" + in_path + "': " + error.message());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    *out_target = path.u8string();
    return success();
}

}  // namespace

std::vector<CtrlPlusInfo> saved_entries(const std::vector<CtrlPlusInfo>& in_descriptions,
                                        const std::vector<CtrlPlus>& in_values) {
    std::vector<CtrlPlusInfo> entries = in_descriptions;
    const std::vector<CtrlPlus> current = current_values(in_descriptions, in_values);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type == CtrlType::Event) continue;
        entries[i].value = current[i].value;
        entries[i].text = current[i].text;
    }
    return entries;
}

Outcome write_save_file(const std::string& in_path, const std::vector<CtrlPlusInfo>& in_entries) {
    if (in_entries.empty()) return failure(ExitBadFile, "the channel publishes no controls; there is nothing to save");
    if (in_path == "-") {
        // The document as the writer makes it, with plain line ends: standard output adds the
        // system's own.
        std::string text = utf8_json(control_info_document(in_entries));
        std::string plain;
        for (size_t i = 0; i < text.size(); ++i)
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) plain += text[i];
        std::fputs(plain.c_str(), stdout);
        if (plain.empty() || plain.back() != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
        return success();
    }
    std::string target;
    Outcome outcome = file_to_replace(in_path, &target);
    if (!outcome.ok()) return outcome;
    if (!write_control_info_file(target.c_str(), in_entries)) {
        return failure(ExitBadFile, "cannot write '" + in_path +
                                        "' (any earlier file there is left as it was); check that its folder exists "
                                        "and may be written");
    }
    return success();
}

namespace {

// What read_values_text and read_values_file share: an array of values as 'get --json' prints
// it (in_source names it in messages), or else a description file, whose errors are the
// reader's (in_where names it there) and which is held to the reader's size limit.
Outcome read_values_document(const std::string& in_text, const std::string& in_source, const std::string& in_where,
                             std::vector<CtrlPlus>* out_values) {
    rapidjson::Document document;
    JsonProblem problem;
    const bool parsed = parse_json(in_text, &document, &problem);
    if (problem.too_deep) return refused("cannot read " + in_where + ": its " + problem.reason);
    if (parsed && document.IsArray()) return read_value_array(document, in_source, out_values);
    if (in_text.size() > kMaxControlInfoBytes)
        return refused("cannot read " + in_where + ": larger than " + std::to_string(kMaxControlInfoBytes) + " bytes");
    std::vector<CtrlPlusInfo> entries;
    std::string error;
    if (!read_control_plus_info_text(in_text, in_where, &entries, &error)) return refused(error);
    *out_values = default_values(entries);
    return success();
}

}  // namespace

Outcome read_values_text(const std::string& in_text, const std::string& in_source, std::vector<CtrlPlus>* out_values) {
    return read_values_document(in_text, in_source, in_source, out_values);
}

Outcome read_values_file(const std::string& in_path, std::vector<CtrlPlus>* out_values) {
    const std::string where = "description file '" + in_path + "'";
    // Read as the library's reader reads a file it is given: only a regular file, so that a
    // pipe or a device never blocks the tool, and a link is followed. An array of values has
    // no size limit; a description file gets the reader's, once the text shows which it is.
    std::string text;
    std::string reason;
    if (!dialtrove::read_regular_file(in_path.c_str(), true, UINT64_MAX, &text, &reason))
        return refused("cannot read " + where + ": " + reason);
    return read_values_document(text, in_path, where, out_values);
}

}  // namespace tool
}  // namespace dialtrove
