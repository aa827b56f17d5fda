// The description file's reader: the file found through the registry is streamed through
// RapidJSON's event-driven Reader into a handler that fills one scratch entry per input
// object. No document tree is built, and the parse is iterative: a deeply nested document
// costs heap memory, never stack, and so fails or succeeds cleanly.
#include <rapidjson/istreamwrapper.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "dialtrove/control_info_file.h"

namespace dialtrove {

// Receives the parse events. Keys and "TYPE" strings are matched by their hash_string value,
// so matching is case-sensitive. Returning false refuses the document and stops the parse.
class ControlInfoHandler {
public:
    explicit ControlInfoHandler(std::vector<CtrlInfo>* in_p_list)
        : m_p_list(in_p_list),
          m_key(0),
          m_hash_inputs(hash_string("INPUTS")),
          m_hash_name(hash_string("NAME")),
          m_hash_type(hash_string("TYPE")),
          m_hash_default(hash_string("DEFAULT")),
          m_hash_min(hash_string("MIN")),
          m_hash_max(hash_string("MAX")),
          m_hash_bool(hash_string("bool")),
          m_hash_event(hash_string("event")),
          m_hash_float(hash_string("float")),
          m_hash_int(hash_string("int")),
          m_hash_text(hash_string("text")),
          m_in_inputs(false),
          m_in_input(false) {}

    bool Null() { return true; }
    bool Int64(int64_t) { return true; }
    bool Uint64(uint64_t) { return true; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }

    bool Key(const char* in_text, rapidjson::SizeType, bool) {
        m_key = hash_string(in_text);
        return true;
    }

    bool StartArray() {
        if (m_key == m_hash_inputs) m_in_inputs = true;
        return true;
    }

    // The end of any array ends the input list, even one nested inside an input object.
    bool EndArray(rapidjson::SizeType) {
        m_in_inputs = false;
        return true;
    }

    // Every object inside the input list starts a new entry; the type carries over from the
    // previous entry, so it is not reset.
    bool StartObject() {
        if (m_key == 0 || !m_in_inputs) return true;
        m_in_input = true;
        m_ctrl.name.clear();
        m_ctrl.text.clear();
        m_ctrl.value = m_ctrl.min = m_ctrl.max = 0.0f;
        return true;
    }

    bool EndObject(rapidjson::SizeType) {
        if (active()) {
            m_p_list->push_back(m_ctrl);
            m_in_input = false;
        }
        return true;
    }

    bool String(const char* in_text, rapidjson::SizeType, bool) {
        if (!active()) return true;
        if (m_key == m_hash_name) {
            m_ctrl.name = in_text;
        } else if (m_key == m_hash_type) {
            return set_type(hash_string(in_text));
        } else if (m_key == m_hash_default) {
            if (m_ctrl.type != CtrlType::Text) return false;
            m_ctrl.text = in_text;
        }
        return true;
    }

    bool Bool(bool in_flag) {
        if (!active() || m_key != m_hash_default) return true;
        if (m_ctrl.type != CtrlType::Bool && m_ctrl.type != CtrlType::Event) return false;
        m_ctrl.value = in_flag ? 1.0f : 0.0f;
        return true;
    }

    bool Int(int in_number) {
        if (!active()) return true;
        if (m_ctrl.type != CtrlType::Int) return false;
        store_number(static_cast<float>(in_number));
        return true;
    }

    // Taken as signed 32 bits: values above 2147483647 wrap modulo 2^32 (C++20 says so, and
    // every compiler did before).
    bool Uint(unsigned in_number) { return Int(static_cast<int32_t>(in_number)); }

    bool Double(double in_number) {
        if (!active()) return true;
        if (m_ctrl.type != CtrlType::Float) return false;
        // Rounded to nearest as IEEE does; far beyond the float range that is an infinity.
        store_number(static_cast<float>(in_number));
        return true;
    }

private:
    bool active() const { return m_in_inputs && m_in_input; }

    // Only the five scalar kinds can be read into a CtrlInfo.
    bool set_type(uint32_t in_hash) {
        if (in_hash == m_hash_bool)
            m_ctrl.type = CtrlType::Bool;
        else if (in_hash == m_hash_event)
            m_ctrl.type = CtrlType::Event;
        else if (in_hash == m_hash_float)
            m_ctrl.type = CtrlType::Float;
        else if (in_hash == m_hash_int)
            m_ctrl.type = CtrlType::Int;
        else if (in_hash == m_hash_text)
            m_ctrl.type = CtrlType::Text;
        else
            return false;
        return true;
    }

    void store_number(float in_number) {
        if (m_key == m_hash_default)
            m_ctrl.value = in_number;
        else if (m_key == m_hash_min)
            m_ctrl.min = in_number;
        else if (m_key == m_hash_max)
            m_ctrl.max = in_number;
    }

    std::vector<CtrlInfo>* m_p_list;
    CtrlInfo m_ctrl;
    uint32_t m_key;  // hash of the latest key at any depth; 0 before the first
    const uint32_t m_hash_inputs;
    const uint32_t m_hash_name;
    const uint32_t m_hash_type;
    const uint32_t m_hash_default;
    const uint32_t m_hash_min;
    const uint32_t m_hash_max;
    const uint32_t m_hash_bool;
    const uint32_t m_hash_event;
    const uint32_t m_hash_float;
    const uint32_t m_hash_int;
    const uint32_t m_hash_text;
    bool m_in_inputs;  // inside the array under "INPUTS"
    bool m_in_input;   // inside one input object
};

namespace {

// The parse itself, from the file's bytes or from a stream: both give the parser the same
// characters, and the end of input (or a NUL byte) reads as '\0' from either.
template <typename Stream>
bool parse_control_info(Stream& in_stream, std::vector<CtrlInfo>* out_list) {
    ControlInfoHandler handler(out_list);
    rapidjson::Reader reader(nullptr, 256);
    // Strict JSON, one root value. The iterative parser accepts the same documents as the
    // recursive one but keeps its nesting on the heap instead of the call stack.
    const rapidjson::ParseResult result = reader.Parse<rapidjson::kParseIterativeFlag>(in_stream, handler);
    return !result.IsError();
}

}  // namespace

bool read_control_info_stream(std::istream& in_stream, std::vector<CtrlInfo>* out_list) {
    rapidjson::IStreamWrapper wrapped(in_stream);
    return parse_control_info(wrapped, out_list);
}

bool read_control_info(const char* name, std::vector<CtrlInfo>* list) {
    if (list == nullptr || !is_channel_file_name(name)) return false;

    // Only a registered file inside the library folder is read, and only when it is a regular
    // file: a link there is not followed, and a FIFO or device is refused without waiting.
    std::string path;
    std::string document;
    if (!read_registered_control_info(name, &path, &document, nullptr)) return false;
    // The bytes as the file holds them, parsed in place: a CR LF file parses as JSON all the
    // same, and a byte order mark is not skipped (a plain MemoryStream, not an encoded one).
    rapidjson::MemoryStream bytes(document.data(), document.size());
    return parse_control_info(bytes, list);
}

}  // namespace dialtrove
