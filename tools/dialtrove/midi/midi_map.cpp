/*
 * Turns MIDI mappings into JSON text and back, and keeps that text on disk. Reading goes from
 * read_mappings, which checks the file before loading it, through parse_mappings to read_entry,
 * which fills one Mapping from one object; the first problem ends the read and comes back as an
 * Outcome. Writing goes from write_mappings, which takes its text from mappings_document, to a
 * rename into place. Both directions must agree on the keys. learn_into changes only the list in
 * memory, so keeping its result takes a write afterwards.
 */
#include "midi_map.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "dialtrove.h"
#include "dialutils.h"
#include "json_input.h"
#include "wording.h"

namespace dialtrove {
namespace tool {
namespace midi {

namespace {

// A mapping file far larger than any controller's mappings is refused unread.
constexpr std::uintmax_t kMaxMappingBytes = 4u << 20;

Outcome bad_entry(const std::string& in_source, rapidjson::SizeType in_index, const std::string& in_problem) {
    return failure(ExitBadFile, in_source + ", mapping " + std::to_string(in_index + 1) + ": " + in_problem);
}

// Takes a number by its value, so 7.0 passes as 7 and 7.5 is refused; both bounds are allowed. The
// range is checked before the cast because a double too large for an int has no defined
// conversion.
bool whole_number(const rapidjson::Value& in_value, int in_low, int in_high, int* out_number) {
    if (!in_value.IsNumber()) return false;
    const double number = in_value.GetDouble();
    if (number != std::floor(number) || number < in_low || number > in_high) return false;
    *out_number = static_cast<int>(number);
    return true;
}

// Keys may come in any order, so the checks for missing ones wait until the loop ends. An absent
// key keeps the value Mapping starts with, and *out_mapping is written only when the whole entry
// is good.
Outcome read_entry(const rapidjson::Value& in_entry, const std::string& in_source, rapidjson::SizeType in_index,
                   Mapping* out_mapping) {
    if (!in_entry.IsObject()) return bad_entry(in_source, in_index, "not an object");
    Mapping mapping;
    bool have_message = false;
    auto words = [](const char* in_first, const char* in_rest) { return std::string(in_first) + in_rest; };
    for (auto member = in_entry.MemberBegin(); member != in_entry.MemberEnd(); ++member) {
        const std::string key(member->name.GetString(), member->name.GetStringLength());
        const rapidjson::Value& value = member->value;
        auto wrong = [&](const std::string& in_what) {
            return bad_entry(in_source, in_index, "\"" + escape_controls(key) + "\" must be " + in_what);
        };
        if (key == "control") {
            if (!value.IsString() || value.GetStringLength() == 0) return wrong("a control's name");
            mapping.control.assign(value.GetString(), value.GetStringLength());
        } else if (key == "message") {
            if (!value.IsString() || !source_from_word(value.GetString(), &mapping.source))
                return wrong("one of cc, cc14, nrpn, pitchbend, note, program");
            have_message = true;
        } else if (key == "midi_channel") {
            if (!whole_number(value, 0, 16, &mapping.midi_channel)) return wrong("1 to 16 (or 0: any channel)");
        } else if (key == "number") {
            if (!whole_number(value, 0, 16383, &mapping.number)) return wrong("a whole number from 0");
        } else if (key == "range") {
            // The value must be known to be an array of two before its elements are looked at. The
            // ends are stored as given: [1, 0] keeps low 1 and high 0.
            if (!value.IsArray() || value.Size() != 2 || !value[0].IsNumber() || !value[1].IsNumber())
                return wrong("two numbers, [low, high] (high below low inverts)");
            mapping.has_range = true;
            mapping.low = value[0].GetDouble();
            mapping.high = value[1].GetDouble();
        } else if (key == "encoder") {
            if (!value.IsString() || !encoder_from_word(value.GetString(), &mapping.encoder))
                return wrong("one of absolute, relative-twos, relative-offset");
        } else if (key == "curve") {
            if (!value.IsString() || !curve_from_word(value.GetString(), &mapping.curve)) return wrong("linear or log");
        } else if (key == "button") {
            if (!value.IsString() || !button_from_word(value.GetString(), &mapping.button))
                return wrong("toggle or momentary");
        } else if (key == "pickup") {
            if (!value.IsBool()) return wrong("true or false");
            mapping.pickup = value.GetBool();
        } else if (key == "feedback") {
            if (!value.IsBool()) return wrong("true or false");
            mapping.feedback = value.GetBool();
        } else if (key == "step") {
            if (!value.IsNumber() || !(value.GetDouble() > 0.0)) return wrong("a number above 0");
            mapping.step = value.GetDouble();
        } else if (key == "presets") {
            if (!value.IsArray()) return wrong("a list of preset names, one per program number");
            for (const auto& name : value.GetArray()) {
                if (!name.IsString()) return wrong("a list of preset names, one per program number");
                mapping.presets.emplace_back(name.GetString(), name.GetStringLength());
            }
        } else {
            // An unknown key is refused, so a misspelt one cannot quietly leave a setting at its
            // start value. A new key needs a branch above, a place in this text and a line in
            // mappings_document.
            return bad_entry(in_source, in_index,
                             "unknown key \"" + escape_controls(key) + "\"" +
                                 words("; the keys are control, message, midi_channel, number, range, encoder, curve, ",
                                       "button, pickup, feedback, step, presets"));
        }
    }
    if (!have_message) return bad_entry(in_source, in_index, "\"message\" is missing");
    // A program change may stand without a control, since its program number can go with a name in
    // presets instead.
    if (mapping.source != Source::ProgramChange && mapping.control.empty())
        return bad_entry(in_source, in_index, "\"control\" is missing");
    *out_mapping = mapping;
    return success();
}

}  // namespace

// The channel becomes part of a path, so it is checked first. This only puts the path together;
// write_mappings makes the folders.
Outcome mapping_path(const std::string& in_channel, std::string* out_path) {
    if (has_control_characters(in_channel) || !is_valid_description_name(in_channel.c_str()))
        return failure(ExitUsage, "channel name '" + escape_controls(in_channel) +
                                      "' cannot name a mapping file; use letters, digits and -_.");
    std::string base;
    if (!dialtrove::user_data_folder(&base))
        return failure(ExitBadFile, "cannot find this user's data folder for MIDI mappings; check that HOME is set");
    const char separator = dialtrove::path_separator();
    *out_path = base + separator + "Vantrell" + separator + "Dialtrove" + separator + "midi" + separator + in_channel +
                ".json";
    return success();
}

// in_source only words the problems. The caller's list is replaced after the last entry has been
// read, so one bad entry leaves it as it was.
Outcome parse_mappings(const std::string& in_text, const std::string& in_source, std::vector<Mapping>* out_mappings) {
    rapidjson::Document document;
    JsonProblem problem;
    if (!parse_json(in_text, &document, &problem))
        return failure(ExitBadFile, in_source + " is not JSON: " + problem.reason + " (at byte " +
                                        std::to_string(problem.offset) + ")");
    // RapidJSON asserts when a non-object is asked for a member or when [] finds none, so these
    // tests must keep their order. Other members beside "mappings" are ignored.
    if (!document.IsObject() || !document.HasMember("mappings") || !document["mappings"].IsArray())
        return failure(ExitBadFile, in_source + " is not a mapping file: it needs {\"mappings\": [...]}");
    std::vector<Mapping> mappings;
    const auto& list = document["mappings"];
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
        Mapping mapping;
        Outcome outcome = read_entry(list[i], in_source, i, &mapping);
        if (!outcome.ok()) return outcome;
        mappings.push_back(mapping);
    }
    *out_mappings = mappings;
    return success();
}

Outcome read_mappings(const std::string& in_path, std::vector<Mapping>* out_mappings, bool* out_exists) {
    namespace fs = std::filesystem;
    const std::string source = "mapping file '" + in_path + "'";
    std::error_code error;
    const fs::path path = fs::u8path(in_path);
    const fs::file_status status = fs::status(path, error);
    if (out_exists != nullptr) *out_exists = fs::exists(status);
    // A missing file empties the list and succeeds; only out_exists tells it from a file whose
    // list is empty.
    if (!fs::exists(status)) {
        out_mappings->clear();
        return success();
    }
    if (!fs::is_regular_file(status)) return failure(ExitBadFile, source + " is not a regular file");
    // file_size gives the largest possible value when it fails, so a size that cannot be found out
    // is refused too. The limit is 4 << 20 = 4194304 bytes, and a file of exactly that size is
    // read.
    if (fs::file_size(path, error) > kMaxMappingBytes)
        return failure(ExitBadFile, source + " is far larger than any mapping file");
    // Binary mode leaves line ends alone, so the byte offset in a JSON problem matches the file on
    // disk.
    std::ifstream file(path, std::ios::binary);
    if (!file) return failure(ExitBadFile, "cannot read " + source);
    std::ostringstream text;
    text << file.rdbuf();
    return parse_mappings(text.str(), source, out_mappings);
}

// The conditions below decide which keys are left out, and read_entry gives a left-out key the
// value Mapping starts with. If a start value changes there, the matching condition must change
// here, or a mapping would read back different from what was written.
std::string mappings_document(const std::vector<Mapping>& in_mappings) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 2);
    writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    writer.StartObject();
    writer.Key("mappings");
    writer.StartArray();
    for (const Mapping& mapping : in_mappings) {
        writer.StartObject();
        if (!mapping.control.empty()) {
            writer.Key("control");
            writer.String(mapping.control.c_str(), static_cast<rapidjson::SizeType>(mapping.control.size()));
        }
        writer.Key("message");
        writer.String(source_word(mapping.source));
        writer.Key("midi_channel");
        writer.Int(mapping.midi_channel);
        // Neither message is picked out by a number: pitch bend is one per channel, and the number
        // in a program change is its value.
        if (mapping.source != Source::PitchBend && mapping.source != Source::ProgramChange) {
            writer.Key("number");
            writer.Int(mapping.number);
        }
        if (mapping.has_range) {
            writer.Key("range");
            writer.StartArray();
            writer.Double(mapping.low);
            writer.Double(mapping.high);
            writer.EndArray();
        }
        if (mapping.encoder != Encoder::Absolute) {
            writer.Key("encoder");
            writer.String(encoder_word(mapping.encoder));
        }
        if (mapping.curve != Curve::Linear) {
            writer.Key("curve");
            writer.String(curve_word(mapping.curve));
        }
        if (mapping.button != Button::Toggle) {
            writer.Key("button");
            writer.String(button_word(mapping.button));
        }
        if (!mapping.pickup) {
            writer.Key("pickup");
            writer.Bool(false);
        }
        if (!mapping.feedback) {
            writer.Key("feedback");
            writer.Bool(false);
        }
        // read_entry refuses a step that is not above 0, so an unset step must be left out, not
        // written as 0.
        if (mapping.step > 0.0) {
            writer.Key("step");
            writer.Double(mapping.step);
        }
        if (!mapping.presets.empty()) {
            writer.Key("presets");
            writer.StartArray();
            for (const std::string& name : mapping.presets)
                writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
            writer.EndArray();
        }
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

Outcome write_mappings(const std::string& in_path, const std::vector<Mapping>& in_mappings) {
    namespace fs = std::filesystem;
    const fs::path path = fs::u8path(in_path);
    const std::string folder = path.parent_path().u8string();
    if (!folder.empty() && !dialtrove::make_private_folders(folder))
        return failure(ExitBadFile, "cannot make the folder '" + folder + "' for the mapping file");
    // For x.json this is x.json.new in the same folder, because a rename cannot cross file
    // systems. The old mapping file keeps its text until that rename.
    const fs::path temporary = fs::u8path(in_path + ".new");
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        const std::string text = mappings_document(in_mappings);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered text may be handed to the system only at close, so the stream is tested after
        // it. A failed open is caught by the same test.
        file.close();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return failure(ExitBadFile, "cannot write the mapping file '" + in_path + "'");
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return failure(ExitBadFile, "cannot write the mapping file '" + in_path + "': " + error.message());
    }
    return success();
}

// With cutoff on cc 20 and resonance on cc 21 of one MIDI channel, learning cutoff on cc 21 drops
// the first for its control and the second for its message, leaving one mapping. The new mapping
// goes last, whatever place the old one had.
void learn_into(const Mapping& in_mapping, std::vector<Mapping>* io_mappings) {
    std::vector<Mapping> kept;
    for (const Mapping& mapping : *io_mappings) {
        if (same_source(mapping, in_mapping)) continue;
        // Without the test for an empty name, learning a mapping that has no control would drop
        // every other one without a control.
        if (!in_mapping.control.empty() && mapping.control == in_mapping.control) continue;
        kept.push_back(mapping);
    }
    kept.push_back(in_mapping);
    *io_mappings = kept;
}

}  // namespace midi
}  // namespace tool
}  // namespace dialtrove
