#include "save_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "controls.h"
#include "dialutils.h"
#include "json_input.h"
#include "kinds.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

Outcome bad_entry(const std::string& in_source, rapidjson::SizeType in_index, const std::string& in_problem) {
    return failure(ExitBadFile, "file '" + in_source + "', entry " + std::to_string(in_index + 1) + ": " + in_problem +
                                    "; give a file that 'dialtrove save' or 'dialtrove get --json' wrote");
}

// One value of a 'get --json' entry into its slot or text, by kind, as the library reads a
// value's JSON. A text is taken as it is here: whether it fits its control is checked with the
// other values, with its own exit code.
bool read_json_value(const rapidjson::Value& in_value, CtrlPlus* io_entry) {
    if (io_entry->type == CtrlType::Text) {
        if (!in_value.IsString()) return false;
        io_entry->text.assign(in_value.GetString(), in_value.GetStringLength());
        return true;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (!in_value.Accept(writer)) return false;
    CtrlPlusInfo kind;
    kind.name = io_entry->name;
    kind.type = io_entry->type;
    CtrlPlus parsed;
    if (!parse_value_json(kind, std::string(buffer.GetString(), buffer.GetSize()), &parsed).ok()) return false;
    io_entry->value = parsed.value;
    io_entry->text = parsed.text;
    return true;
}

Outcome refused(const std::string& in_reason) {
    return failure(ExitBadFile, in_reason + "; give a file that 'dialtrove save' or 'dialtrove get --json' wrote");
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
                             "the value of '" + value.name + "' must be " + json_value_shape(value.type) +
                                 " for its kind");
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
