/*
 * Builds the JSON text for control values, reports, fired events, descriptions, channels and
 * preset names. Each function that returns a string fills a buffer of its own through a JsonWriter
 * and passes the finished text through utf8_json, so calls share no state. The helpers write into
 * a document the caller has already opened, and the caller must write the key before a helper that
 * writes a bare value. Control values, defaults, bounds and reports all go through
 * write_value_json, which keeps their form alike everywhere.
 */
#include "value_json.h"

#include "kinds.h"
#include "value_text.h"
#include "utf8_json.h"

namespace dialtrove {
namespace tool {

namespace {

// The members every control object starts with.
void write_name_and_kind(JsonWriter& io_writer, const std::string& in_name, uint32_t in_type) {
    // read_value_array in save_file.cpp refuses an entry without "name", "kind" and "value", so
    // changing these spellings would stop printed values from loading again.
    io_writer.Key("name");
    io_writer.String(in_name.c_str());
    io_writer.Key("kind");
    io_writer.String(kind_label(in_type).c_str());
}

// Writes one complete object; the caller supplies the array around it, or none for a single value.
void write_value_object(JsonWriter& io_writer, const CtrlPlus& in_value) {
    io_writer.StartObject();
    write_name_and_kind(io_writer, in_value.name, in_value.type);
    io_writer.Key("value");
    write_value_json(io_writer, in_value.type, in_value.value, in_value.text);
    io_writer.EndObject();
}

// A control without a range gets null, so "min" and "max" are present for every control and a
// reader need not test for the keys. A bound has no text of its own, hence the empty string.
void write_bound(JsonWriter& io_writer, const CtrlPlusInfo& in_info, const ValueSlot& in_slot) {
    if (has_range(in_info)) write_value_json(io_writer, in_info.type, in_slot, std::string());
    else io_writer.Null();
}

// The metadata members that are given, after the range: what an editor needs to label, group,
// explain and step the control.
void write_meta(JsonWriter& io_writer, const ControlMeta& in_meta) {
    // An empty text leaves out its key altogether instead of writing an empty string. The explicit
    // length keeps a zero byte inside the text from cutting it short.
    auto text = [&](const char* in_key, const std::string& in_text) {
        if (in_text.empty()) return;
        io_writer.Key(in_key);
        io_writer.String(in_text.c_str(), static_cast<rapidjson::SizeType>(in_text.size()));
    };
    text("label", in_meta.label);
    text("group", in_meta.group);
    text("unit", in_meta.unit);
    // A step of 0 counts as not given. Widening the float keeps its exact value, so 0.1f reaches
    // the writer as about 0.1000000015, not 0.1.
    if (in_meta.step != 0.0f) {
        io_writer.Key("step");
        io_writer.Double(static_cast<double>(in_meta.step));
    }
    text("description", in_meta.description);
    if (!in_meta.options.empty()) {
        io_writer.Key("options");
        io_writer.StartArray();
        for (const ControlOption& option : in_meta.options) {
            io_writer.StartObject();
            io_writer.Key("name");
            io_writer.String(option.name.c_str(), static_cast<rapidjson::SizeType>(option.name.size()));
            io_writer.Key("value");
            io_writer.Int(option.value);
            io_writer.EndObject();
        }
        io_writer.EndArray();
    }
    // Written only when true, so a reader has to take a missing key as false.
    if (in_meta.read_only) {
        io_writer.Key("read_only");
        io_writer.Bool(true);
    }
}

}  // namespace

void write_value_json(JsonWriter& io_writer, uint32_t in_type, const ValueSlot& in_slot, const std::string& in_text) {
    // The library's JSON of the value, as it stands; the type only tells the writer whether a
    // string stands where a key must.
    const std::string json = value_json_text(in_type, in_slot, in_text);
    // RawValue neither checks nor escapes what it gets, so json must be one complete JSON value;
    // the writer still adds the comma or colon that belongs before it.
    io_writer.RawValue(json.c_str(), json.size(),
                       in_type == CtrlType::Text ? rapidjson::kStringType : rapidjson::kNumberType);
}

std::string value_json(const CtrlPlus& in_value) {
    // The writer keeps a reference to the buffer, so the buffer is declared first and outlives it.
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    write_value_object(writer, in_value);
    return utf8_json(buffer.GetString());
}

// An empty list gives an empty array, not an empty text.
std::string values_json(const std::vector<CtrlPlus>& in_values) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (const auto& value : in_values) write_value_object(writer, value);
    writer.EndArray();
    return utf8_json(buffer.GetString());
}

// Joins three lists by index alone: entry i of the values, descriptions and reports must concern
// the same control, since names are not compared. Shorter descriptions or reported flags only
// leave out the extra members. read_value_array ignores "reported" and "read_only", so this output
// can be loaded like the plain form.
std::string values_json(const std::vector<CtrlPlus>& in_values, const std::vector<CtrlPlusInfo>& in_descriptions,
                        const Reports& in_reports) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (size_t i = 0; i < in_values.size(); ++i) {
        const CtrlPlus& value = in_values[i];
        writer.StartObject();
        write_name_and_kind(writer, value.name, value.type);
        writer.Key("value");
        write_value_json(writer, value.type, value.value, value.text);
        // The size test must come first, as the flags may be fewer than the values. Where a flag
        // is set, in_reports.values must have an entry at the same index, because that access is
        // not checked.
        if (i < in_reports.reported.size() && in_reports.reported[i]) {
            const CtrlPlus& reported = in_reports.values[i];
            writer.Key("reported");
            write_value_json(writer, reported.type, reported.value, reported.text);
        }
        if (i < in_descriptions.size() && in_descriptions[i].meta.read_only) {
            writer.Key("read_only");
            writer.Bool(true);
        }
        writer.EndObject();
    }
    writer.EndArray();
    return utf8_json(buffer.GetString());
}

// Has "reported" where value_json has "value", so a reader can tell a program's report from a set
// value by the key.
std::string reported_json(const CtrlPlus& in_value) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    write_name_and_kind(writer, in_value.name, in_value.type);
    writer.Key("reported");
    write_value_json(writer, in_value.type, in_value.value, in_value.text);
    writer.EndObject();
    return utf8_json(buffer.GetString());
}

// An event is named by its string alone, so the kind is fixed here and "fired" stands in place of
// a value.
std::string fired_json(const std::string& in_event) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    write_name_and_kind(writer, in_event, CtrlType::Event);
    writer.Key("fired");
    writer.Bool(true);
    writer.EndObject();
    return utf8_json(buffer.GetString());
}

// "default", "min" and "max" appear for each control, while the metadata after them appears only
// where given; a reader must allow for missing keys there.
std::string descriptions_json(const std::vector<CtrlPlusInfo>& in_descriptions) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (const auto& info : in_descriptions) {
        writer.StartObject();
        write_name_and_kind(writer, info.name, info.type);
        writer.Key("default");
        write_value_json(writer, info.type, info.value, info.text);
        writer.Key("min");
        write_bound(writer, info, info.min);
        writer.Key("max");
        write_bound(writer, info, info.max);
        write_meta(writer, info.meta);
        writer.EndObject();
    }
    writer.EndArray();
    return utf8_json(buffer.GetString());
}

std::string channels_json(const std::vector<ChannelEntry>& in_channels) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartArray();
    for (const auto& entry : in_channels) {
        writer.StartObject();
        writer.Key("name");
        writer.String(entry.name.c_str(), static_cast<rapidjson::SizeType>(entry.name.size()));
        // The capacity to join with, as serve's API gives it: the exact one on Linux, the
        // largest that maps alike on Windows; the range beside it.
        writer.Key("capacity");
        // The same number goes out twice: a range of 60 to 64 gives capacity 64, capacity_min 60
        // and capacity_max 64.
        writer.Uint(entry.capacity_max);
        writer.Key("capacity_min");
        writer.Uint(entry.capacity_min);
        writer.Key("capacity_max");
        writer.Uint(entry.capacity_max);
        writer.Key("controls");
        writer.Uint(entry.published);
        writer.Key("values_set");
        writer.Bool(entry.values_set);
        writer.Key("live");
        writer.Bool(entry.live);
        writer.EndObject();
    }
    writer.EndArray();
    return utf8_json(buffer.GetString());
}

// Wraps the names in an object, in the order given: names a and b give {"presets":["a","b"]}, and
// no names give {"presets":[]}.
std::string presets_json(const std::vector<std::string>& in_names) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("presets");
    writer.StartArray();
    for (const auto& name : in_names) writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.EndArray();
    writer.EndObject();
    return utf8_json(buffer.GetString());
}

}  // namespace tool
}  // namespace dialtrove
