// The description file's writers: a CtrlInfo or CtrlPlusInfo list becomes one JSON document,
// written event by event through a PrettyWriter, into the open file or into memory.
#include <cmath>
#include <cstring>

#include <rapidjson/stringbuffer.h>

#include "dialtrove/control_info_file.h"
#include "platform/platform.h"

namespace dialtrove {

namespace {

const char kCredit[] = "Dialtrove by Vantrell - https://vantrell.example";

// A float as a JSON number. NaN and the infinities have no number form: RapidJSON would write
// the separator and then nothing, so they become null and the file stays valid JSON.
template <class Writer>
void write_number(Writer& in_writer, float in_value) {
    if (std::isfinite(in_value))
        in_writer.Double(static_cast<double>(in_value));
    else
        in_writer.Null();
}

// Truncation toward zero, clamped to the 32-bit range (NaN gives 0): a plain conversion of a
// float outside that range is undefined.
int32_t to_int32(float in_value) {
    if (std::isnan(in_value)) return 0;
    if (in_value >= 2147483648.0f) return INT32_MAX;
    if (in_value < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(in_value);
}

template <class Writer>
void write_header(Writer& writer) {
    writer.StartObject();
    writer.Key("CREDIT");
    writer.String(kCredit);
    writer.Key("DESCRIPTION");
    writer.String("Dialtrove");
    writer.Key("CATEGORIES");
    writer.StartArray();
    writer.String("Parameter adjustment");
    writer.EndArray();
    writer.Key("INPUTS");
    writer.StartArray();
}

// Closing the root object ends the document, which flushes the file stream.
template <class Writer>
void write_footer(Writer& writer) {
    writer.EndArray();
    writer.EndObject();
}

// ---- Vector and colour kinds -----------------------------------------------------------------

template <class Writer>
void write_floats(Writer& writer, const char* in_key, const ValueSlot& in_slot, size_t in_count) {
    writer.Key(in_key);
    writer.StartArray();
    for (size_t i = 0; i < in_count; ++i) write_number(writer, in_slot[i]);
    writer.EndArray();
}

// Color keeps four unsigned bytes at the start of the slot.
template <class Writer>
void write_color(Writer& writer, const char* in_key, const ValueSlot& in_slot) {
    uint8_t bytes[4];
    std::memcpy(bytes, in_slot.data(), sizeof bytes);
    writer.Key(in_key);
    writer.StartArray();
    for (uint8_t byte : bytes) writer.Int(byte);
    writer.EndArray();
}

// The floats of the vector kinds and Colorf, or Color's four bytes.
template <class Writer>
void emit(Writer& writer, const ControlKind& in_kind, const char* in_key, const ValueSlot& in_slot) {
    if (in_kind.type == CtrlType::Color)
        write_color(writer, in_key, in_slot);
    else
        write_floats(writer, in_key, in_slot, static_cast<size_t>(in_kind.count));
}

// ---- Metadata --------------------------------------------------------------------------------

// "NAME=VALUE, NAME=VALUE": one string, which the scalar reader skips like any other string
// under a key it does not know (an array or object there would end or split its input list).
std::string options_text(const std::vector<ControlOption>& in_options) {
    std::string text;
    for (const ControlOption& option : in_options) {
        if (!text.empty()) text += ", ";
        text += option.name + "=" + std::to_string(option.value);
    }
    return text;
}

// The members that are given, after the kind's numbers. STEP takes the control's number form
// (a whole number for int and color, a number with a fraction for the float kinds), the only
// numbers the scalar reader accepts in an entry of that kind.
template <class Writer>
void write_meta(Writer& writer, const ControlKind& in_kind, const ControlMeta& in_meta) {
    auto text = [&](const char* in_key, const std::string& in_text) {
        if (in_text.empty()) return;
        writer.Key(in_key);
        writer.String(in_text.c_str());
    };
    text("LABEL", in_meta.label);
    text("GROUP", in_meta.group);
    text("UNIT", in_meta.unit);
    if (in_meta.step != 0.0f) {
        writer.Key("STEP");
        if (in_kind.type == CtrlType::Int || in_kind.type == CtrlType::Color)
            writer.Int(to_int32(in_meta.step));
        else
            write_number(writer, in_meta.step);
    }
    text("DESCRIPTION", in_meta.description);
    text("OPTIONS", options_text(in_meta.options));
    if (in_meta.read_only) {
        writer.Key("READONLY");
        writer.Bool(true);
    }
}

// ---- Scalar kinds ----------------------------------------------------------------------------

// The numbers of a scalar entry: one float each, from a CtrlInfo field or a slot's start.
struct ScalarValues {
    float value;
    float min;
    float max;
};

template <class Writer>
void write_scalar_entry(Writer& writer, const std::string& in_name, const ControlKind& in_kind,
                        const ScalarValues& in_values, const std::string& in_text, const ControlMeta* in_meta) {
    writer.StartObject();
    writer.Key("NAME");
    writer.String(in_name.c_str());
    writer.Key("TYPE");
    writer.String(in_kind.name);
    writer.Key("DEFAULT");
    const bool ranged = has_range(in_values.min, in_values.max);
    switch (in_kind.type) {
        case CtrlType::Bool:
        case CtrlType::Event: writer.Bool(in_values.value > 0.0f); break;
        case CtrlType::Text: writer.String(in_text.c_str()); break;
        case CtrlType::Float:
            write_number(writer, in_values.value);
            if (ranged) {
                writer.Key("MIN");
                write_number(writer, in_values.min);
                writer.Key("MAX");
                write_number(writer, in_values.max);
            }
            break;
        case CtrlType::Int:
            writer.Int(to_int32(in_values.value));
            if (ranged) {
                writer.Key("MIN");
                writer.Int(to_int32(in_values.min));
                writer.Key("MAX");
                writer.Int(to_int32(in_values.max));
            }
            break;
    }
    if (in_meta != nullptr) write_meta(writer, in_kind, *in_meta);
    writer.EndObject();
}

template <class Writer>
void write_vector_entry(Writer& writer, const CtrlPlusInfo& in_entry, const ControlKind& in_kind) {
    writer.StartObject();
    writer.Key("NAME");
    writer.String(in_entry.name.c_str());
    writer.Key("TYPE");
    writer.String(in_kind.name);
    emit(writer, in_kind, "DEFAULT", in_entry.value);
    if (has_range(in_entry)) {
        emit(writer, in_kind, "MIN", in_entry.min);
        emit(writer, in_kind, "MAX", in_entry.max);
    }
    write_meta(writer, in_kind, in_entry.meta);
    writer.EndObject();
}

// Entries of a kind the file has no name for are left out, as the CtrlInfo writer leaves out
// everything above Int.
template <class Writer>
void write_entry(Writer& writer, const CtrlInfo& in_entry) {
    const ControlKind* kind = find_control_kind(in_entry.type);
    if (kind == nullptr || !is_scalar(*kind)) return;
    write_scalar_entry(writer, in_entry.name, *kind, {in_entry.value, in_entry.min, in_entry.max}, in_entry.text,
                       nullptr);
}

template <class Writer>
void write_entry(Writer& writer, const CtrlPlusInfo& in_entry) {
    const ControlKind* kind = find_control_kind(in_entry.type);
    if (kind == nullptr) return;
    if (is_scalar(*kind))
        write_scalar_entry(writer, in_entry.name, *kind, {in_entry.value[0], in_entry.min[0], in_entry.max[0]},
                           in_entry.text, &in_entry.meta);
    else
        write_vector_entry(writer, in_entry, *kind);
}

template <class Writer, typename Entry>
void write_list(Writer& writer, const std::vector<Entry>& in_list) {
    write_header(writer);
    for (const Entry& entry : in_list) write_entry(writer, entry);
    write_footer(writer);
}

// The document is made in memory and replaces the file whole (a temporary file renamed over
// it), so a write that fails (a full disk, a read-only folder) leaves the earlier file as it
// was. The path is registered once the file is in place, and read back: true means that both
// the file and its registration are written.
template <typename Entry>
bool write_document(const char* in_name, const std::vector<Entry>& in_list) {
    if (in_list.empty()) return false;
    std::string path;
    if (!prepare_control_info_file(in_name, &path)) return false;
    if (!sys::replace_file(path.c_str(), control_info_text(in_list), nullptr)) return false;
    return register_control_info(in_name, path);
}

}  // namespace

// The whole document in memory, with the system's text line ends: the writer separates lines
// with "\n" and escapes every control character inside a string, so each "\n" is a line end.
template <typename Entry>
std::string control_info_text(const std::vector<Entry>& in_list) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    write_list(writer, in_list);
    const std::string line_end = sys::text_line_end();
    std::string text;
    text.reserve(buffer.GetSize());
    const char* p = buffer.GetString();
    for (size_t i = 0; i < buffer.GetSize(); ++i) {
        if (p[i] == '\n')
            text += line_end;
        else
            text += p[i];
    }
    return text;
}

template std::string control_info_text(const std::vector<CtrlInfo>& in_list);
template std::string control_info_text(const std::vector<CtrlPlusInfo>& in_list);

std::string control_info_document(const std::vector<CtrlPlusInfo>& list) { return control_info_text(list); }

bool write_control_info(const char* name, const std::vector<CtrlInfo>& list) { return write_document(name, list); }

bool write_control_info(const char* name, const std::vector<CtrlPlusInfo>& list) { return write_document(name, list); }

bool write_control_info_file(const char* path, const std::vector<CtrlPlusInfo>& list) {
    if (path == nullptr || path[0] == '\0' || list.empty()) return false;
    return sys::replace_file(path, control_info_text(list), nullptr);
}

}  // namespace dialtrove
