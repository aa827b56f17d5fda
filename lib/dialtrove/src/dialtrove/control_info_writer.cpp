// The description file's writers: a CtrlInfo or CtrlPlusInfo list becomes one JSON document,
// written event by event through the open file's PrettyWriter.
#include <cmath>
#include <cstring>

#include "dialtrove/control_info_file.h"

namespace dialtrove {

namespace {

using Writer = ControlInfoFile::Writer;

const char kCredit[] = "Dialtrove by Vantrell - https://vantrell.example";

// A float as a JSON number. NaN and the infinities have no number form: RapidJSON would write
// the separator and then nothing, so they become null and the file stays valid JSON.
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

void write_header(ControlInfoFile* p) {
    Writer& writer = *p->m_p_writer;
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
void write_footer(ControlInfoFile* p) {
    p->m_p_writer->EndArray();
    p->m_p_writer->EndObject();
}

// ---- Vector and colour kinds -----------------------------------------------------------------

void write_floats(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot, size_t in_count) {
    Writer& writer = *p->m_p_writer;
    writer.Key(in_key);
    writer.StartArray();
    for (size_t i = 0; i < in_count; ++i) write_number(writer, in_slot[i]);
    writer.EndArray();
}

void write_vec2f(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot) { write_floats(p, in_key, in_slot, 2); }
void write_vec3f(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot) { write_floats(p, in_key, in_slot, 3); }
void write_vec4f(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot) { write_floats(p, in_key, in_slot, 4); }
void write_colorf(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot) { write_floats(p, in_key, in_slot, 4); }

// Color keeps four unsigned bytes at the start of the slot.
void write_color(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot) {
    uint8_t bytes[4];
    std::memcpy(bytes, in_slot.data(), sizeof bytes);
    Writer& writer = *p->m_p_writer;
    writer.Key(in_key);
    writer.StartArray();
    for (uint8_t byte : bytes) writer.Int(byte);
    writer.EndArray();
}

// Raw bytes against zero, so -0.0 counts as a range here, unlike the scalar test.
bool has_range(const CtrlPlusInfo& in_entry, size_t in_bytes) {
    static const uint8_t vec_zero[kSlotSize] = {};
    return std::memcmp(in_entry.min.data(), vec_zero, in_bytes) != 0 ||
           std::memcmp(in_entry.max.data(), vec_zero, in_bytes) != 0;
}

struct VectorKind {
    uint32_t type;
    const char* type_name;
    void (*emit)(ControlInfoFile* p, const char* in_key, const ValueSlot& in_slot);
    size_t range_bytes;
};

const VectorKind kVectorKinds[] = {
    {CtrlType::Vec2f, "vec2f", write_vec2f, 8},   {CtrlType::Vec3f, "vec3f", write_vec3f, 12},
    {CtrlType::Vec4f, "vec4f", write_vec4f, 16},  {CtrlType::Color, "color", write_color, 4},
    {CtrlType::Colorf, "colorf", write_colorf, 16},
};

const VectorKind* find_vector_kind(uint32_t in_type) {
    for (const VectorKind& kind : kVectorKinds)
        if (kind.type == in_type) return &kind;
    return nullptr;
}

// ---- Scalar kinds ----------------------------------------------------------------------------

const char* scalar_type_name(uint32_t in_type) {
    switch (in_type) {
        case CtrlType::Bool: return "bool";
        case CtrlType::Event: return "event";
        case CtrlType::Float: return "float";
        case CtrlType::Text: return "text";
        case CtrlType::Int: return "int";
        default: return nullptr;
    }
}

// The numbers of a scalar entry: one float each, from a CtrlInfo field or a slot's start.
struct ScalarValues {
    float value;
    float min;
    float max;
};

void write_scalar_entry(ControlInfoFile* p, const std::string& in_name, uint32_t in_type, const ScalarValues& in_values,
                        const std::string& in_text) {
    Writer& writer = *p->m_p_writer;
    writer.StartObject();
    writer.Key("NAME");
    writer.String(in_name.c_str());
    writer.Key("TYPE");
    writer.String(scalar_type_name(in_type));
    writer.Key("DEFAULT");
    // The scalar range test compares floats, so -0.0 counts as zero and NaN as a range.
    const bool ranged = in_values.min != 0.0f || in_values.max != 0.0f;
    switch (in_type) {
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
    writer.EndObject();
}

void write_vector_entry(ControlInfoFile* p, const CtrlPlusInfo& in_entry, const VectorKind& in_kind) {
    Writer& writer = *p->m_p_writer;
    writer.StartObject();
    writer.Key("NAME");
    writer.String(in_entry.name.c_str());
    writer.Key("TYPE");
    writer.String(in_kind.type_name);
    in_kind.emit(p, "DEFAULT", in_entry.value);
    if (has_range(in_entry, in_kind.range_bytes)) {
        in_kind.emit(p, "MIN", in_entry.min);
        in_kind.emit(p, "MAX", in_entry.max);
    }
    writer.EndObject();
}

// Entries of a kind the file has no name for are left out, as the CtrlInfo writer leaves out
// everything above Int.
void write_entry(ControlInfoFile* p, const CtrlInfo& in_entry) {
    if (in_entry.type > CtrlType::Int || scalar_type_name(in_entry.type) == nullptr) return;
    write_scalar_entry(p, in_entry.name, in_entry.type, {in_entry.value, in_entry.min, in_entry.max}, in_entry.text);
}

void write_entry(ControlInfoFile* p, const CtrlPlusInfo& in_entry) {
    if (scalar_type_name(in_entry.type) != nullptr) {
        write_scalar_entry(p, in_entry.name, in_entry.type, {in_entry.value[0], in_entry.min[0], in_entry.max[0]},
                           in_entry.text);
    } else if (const VectorKind* kind = find_vector_kind(in_entry.type)) {
        write_vector_entry(p, in_entry, *kind);
    }
}

template <typename Entry>
bool write_document(const char* in_name, const std::vector<Entry>& in_list) {
    if (in_list.empty()) return false;
    ControlInfoFile* p = open_control_info(in_name);
    if (p == nullptr) return false;
    write_header(p);
    for (const Entry& entry : in_list) write_entry(p, entry);
    write_footer(p);
    // A write that failed on the way (a full disk, a folder that vanished) shows in the stream.
    return close_control_info_checked(p);
}

}  // namespace

bool write_control_info(const char* name, const std::vector<CtrlInfo>& list) { return write_document(name, list); }

bool write_control_info(const char* name, const std::vector<CtrlPlusInfo>& list) { return write_document(name, list); }

}  // namespace dialtrove
