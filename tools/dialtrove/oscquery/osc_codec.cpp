// The OSC 1.0 codec of oscquery: packets read from bytes that any process on the network may
// send, and messages written.
// - Reading goes front to back through one Reader that checks the room left before every read,
//   and every length, alignment (4 bytes) and type tag: a packet that is not whole OSC is refused
//   with a reason, never read past its end. Bundles nest at most kMaxBundleDepth levels and a
//   packet carries at most kMaxMessagesPerPacket messages, so a small packet cannot cost much.
// - Writing puts each argument's tag and its bytes, padded to 4, behind the address.
// - Address patterns (*, ?, [set], {a,b}) are matched on positions, each (pattern, address)
//   position tried at most once, so that a pattern of many '*' takes time in proportion to the
//   two lengths multiplied, never more.
// Nothing here knows of channels: osc_controls.cpp maps arguments onto controls, and the fuzz
// target and osc_test reach the codec through the oscquery library alone.
#include "osc_codec.h"

#include <cstring>

namespace dialtrove {
namespace tool {
namespace osc {

namespace {

// Reads the packet front to back; every read checks the room left first.
class Reader {
public:
    Reader(const uint8_t* in_data, size_t in_size) : m_data(in_data), m_size(in_size) {}

    size_t left() const { return m_size - m_at; }
    bool done() const { return m_at == m_size; }

    bool u32(uint32_t* out_value) {
        if (left() < 4) return false;
        const uint8_t* p = m_data + m_at;
        *out_value = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        m_at += 4;
        return true;
    }

    bool u64(uint64_t* out_value) {
        uint32_t high = 0, low = 0;
        if (left() < 8 || !u32(&high) || !u32(&low)) return false;
        *out_value = (uint64_t(high) << 32) | low;
        return true;
    }

    // A NUL-terminated string padded with NULs to a multiple of four bytes.
    bool string(std::string* out_text) {
        const void* end = std::memchr(m_data + m_at, 0, left());
        if (end == nullptr) return false;
        const size_t length = static_cast<const uint8_t*>(end) - (m_data + m_at);
        const size_t padded = (length + 4) & ~size_t(3);
        if (padded > left()) return false;
        out_text->assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += padded;
        return true;
    }

    // A 32-bit size, then that many bytes padded to a multiple of four.
    bool blob(std::string* out_bytes) {
        uint32_t size = 0;
        if (!u32(&size)) return false;
        const size_t padded = (size_t(size) + 3) & ~size_t(3);
        if (size > left() || padded > left()) return false;
        out_bytes->assign(reinterpret_cast<const char*>(m_data + m_at), size);
        m_at += padded;
        return true;
    }

    bool bytes(size_t in_count, std::string* out_bytes) {
        if (in_count > left()) return false;
        out_bytes->assign(reinterpret_cast<const char*>(m_data + m_at), in_count);
        m_at += in_count;
        return true;
    }

    const uint8_t* here() const { return m_data + m_at; }
    void skip(size_t in_count) { m_at += in_count; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

float float_from_bits(uint32_t in_bits) {
    float value;
    std::memcpy(&value, &in_bits, sizeof value);
    return value;
}

bool decode_argument(char in_tag, Reader& io_reader, Argument* out_argument, std::string* out_error) {
    out_argument->tag = in_tag;
    uint32_t word = 0;
    uint64_t wide = 0;
    bool ok = true;
    switch (in_tag) {
    case 'i':
        ok = io_reader.u32(&word);
        out_argument->integer = static_cast<int32_t>(word);
        break;
    case 'c':
        ok = io_reader.u32(&word);
        out_argument->integer = word;
        break;
    case 'f':
        ok = io_reader.u32(&word);
        out_argument->number = float_from_bits(word);
        break;
    case 'h':
        ok = io_reader.u64(&wide);
        out_argument->integer = static_cast<int64_t>(wide);
        break;
    case 't':
        ok = io_reader.u64(&wide);
        out_argument->integer = static_cast<int64_t>(wide);
        break;
    case 'd': {
        ok = io_reader.u64(&wide);
        double value;
        std::memcpy(&value, &wide, sizeof value);
        out_argument->number = value;
        break;
    }
    case 's':
    case 'S':
        ok = io_reader.string(&out_argument->bytes);
        break;
    case 'b':
        ok = io_reader.blob(&out_argument->bytes);
        break;
    case 'r':
    case 'm':
        ok = io_reader.bytes(4, &out_argument->bytes);
        break;
    case 'T':
    case 'F':
    case 'N':
    case 'I':
        break;
    default:
        *out_error = std::string("the type tag '") + in_tag + "' is not one this server reads";
        return false;
    }
    if (!ok) *out_error = std::string("the argument of type '") + in_tag + "' runs past the end of the packet";
    return ok;
}

bool decode_message(Reader& io_reader, Message* out_message, std::string* out_error) {
    if (!io_reader.string(&out_message->address)) {
        *out_error = "the address is not a NUL-terminated, padded string";
        return false;
    }
    if (out_message->address.empty() || out_message->address[0] != '/') {
        *out_error = "the address does not start with '/'";
        return false;
    }
    // Old senders leave the type tags out of a message without arguments.
    if (io_reader.done()) return true;
    std::string tags;
    if (!io_reader.string(&tags) || tags.empty() || tags[0] != ',') {
        *out_error = "the type tags of " + out_message->address + " do not start with ','";
        return false;
    }
    for (size_t i = 1; i < tags.size(); ++i) {
        Argument argument;
        if (!decode_argument(tags[i], io_reader, &argument, out_error)) {
            *out_error = out_message->address + ": " + *out_error;
            return false;
        }
        out_message->arguments.push_back(std::move(argument));
    }
    if (!io_reader.done()) {
        *out_error = out_message->address + ": bytes are left after the arguments its type tags name";
        return false;
    }
    return true;
}

bool decode_element(const uint8_t* in_data, size_t in_size, int in_depth, std::vector<Message>* io_messages,
                    std::string* out_error) {
    static const char kBundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    if (in_size == 0 || in_size % 4 != 0) {
        *out_error = "the packet's size, " + std::to_string(in_size) + " bytes, is not a positive multiple of 4";
        return false;
    }
    Reader reader(in_data, in_size);
    if (in_size >= 8 && std::memcmp(in_data, kBundle, 8) == 0) {
        if (in_depth >= kMaxBundleDepth) {
            *out_error = "bundles nest deeper than " + std::to_string(kMaxBundleDepth) + " levels";
            return false;
        }
        uint64_t time_tag = 0;
        reader.skip(8);
        if (!reader.u64(&time_tag)) {
            *out_error = "the bundle ends before its time tag";
            return false;
        }
        while (!reader.done()) {
            uint32_t size = 0;
            if (!reader.u32(&size) || size > reader.left()) {
                *out_error = "a bundle element's size runs past the end of the bundle";
                return false;
            }
            if (!decode_element(reader.here(), size, in_depth + 1, io_messages, out_error)) return false;
            reader.skip(size);
        }
        return true;
    }
    if (in_data[0] != '/') {
        *out_error = "the packet is neither a message (starting with '/') nor a bundle";
        return false;
    }
    if (io_messages->size() >= kMaxMessagesPerPacket) {
        *out_error = "the packet carries more than " + std::to_string(kMaxMessagesPerPacket) + " messages";
        return false;
    }
    Message message;
    if (!decode_message(reader, &message, out_error)) return false;
    io_messages->push_back(std::move(message));
    return true;
}

void put_u32(std::string* io_out, uint32_t in_value) {
    io_out->push_back(static_cast<char>(in_value >> 24));
    io_out->push_back(static_cast<char>(in_value >> 16));
    io_out->push_back(static_cast<char>(in_value >> 8));
    io_out->push_back(static_cast<char>(in_value));
}

void put_u64(std::string* io_out, uint64_t in_value) {
    put_u32(io_out, static_cast<uint32_t>(in_value >> 32));
    put_u32(io_out, static_cast<uint32_t>(in_value));
}

void put_string(std::string* io_out, const std::string& in_text) {
    io_out->append(in_text.c_str());  // up to a NUL inside, as a reader would take it
    io_out->append(4 - (io_out->size() % 4), '\0');
}

void pad(std::string* io_out) {
    while (io_out->size() % 4 != 0) io_out->push_back('\0');
}

// Matching works on positions: the state (pattern index, address index) is tried at most once,
// so that a pattern of many '*' takes time in proportion to the two lengths multiplied.
class Matcher {
public:
    Matcher(const std::string& in_pattern, const std::string& in_address)
        : m_pattern(in_pattern), m_address(in_address), m_failed((in_pattern.size() + 1) * (in_address.size() + 1), 0) {}

    bool match(size_t in_p, size_t in_a) {
        uint8_t& failed = m_failed[in_p * (m_address.size() + 1) + in_a];
        if (failed) return false;
        const bool matched = step(in_p, in_a);
        if (!matched) failed = 1;
        return matched;
    }

private:
    bool step(size_t in_p, size_t in_a) {
        if (in_p == m_pattern.size()) return in_a == m_address.size();
        const char c = m_pattern[in_p];
        const bool more = in_a < m_address.size();
        const char a = more ? m_address[in_a] : '\0';
        // OSC 1.1's path-traversal wildcard: "//" stands for '/' followed by any number of
        // whole parts and their '/', so "//gain" reaches /gain, /demo/gain and /demo/lens/gain.
        if (c == '/' && in_p + 1 < m_pattern.size() && m_pattern[in_p + 1] == '/') {
            if (!more || a != '/') return false;
            for (size_t at = in_a; at < m_address.size(); ++at)
                if (m_address[at] == '/' && match(in_p + 1, at)) return true;
            return false;
        }
        switch (c) {
        case '*':
            // Zero characters, or one more that is not '/' and the same star again.
            if (match(in_p + 1, in_a)) return true;
            return more && a != '/' && match(in_p, in_a + 1);
        case '?':
            return more && a != '/' && match(in_p + 1, in_a + 1);
        case '[': {
            size_t at = in_p + 1;
            bool negate = false;
            if (at < m_pattern.size() && m_pattern[at] == '!') {
                negate = true;
                ++at;
            }
            bool found = false;
            bool any = false;
            for (; at < m_pattern.size() && m_pattern[at] != ']'; ++at) {
                any = true;
                const char low = m_pattern[at];
                if (at + 2 < m_pattern.size() && m_pattern[at + 1] == '-' && m_pattern[at + 2] != ']') {
                    const char high = m_pattern[at + 2];
                    if (a >= low && a <= high) found = true;
                    at += 2;
                } else if (a == low) {
                    found = true;
                }
            }
            if (at >= m_pattern.size() || !any) return false;  // no closing ']', or an empty set
            return more && a != '/' && found != negate && match(at + 1, in_a + 1);
        }
        case '{': {
            const size_t close = m_pattern.find('}', in_p);
            if (close == std::string::npos) return false;
            size_t start = in_p + 1;
            while (start <= close) {
                size_t end = m_pattern.find(',', start);
                if (end == std::string::npos || end > close) end = close;
                const size_t length = end - start;
                if (m_address.compare(in_a, length, m_pattern, start, length) == 0 && in_a + length <= m_address.size() &&
                    m_address.find('/', in_a) >= in_a + length && match(close + 1, in_a + length))
                    return true;
                start = end + 1;
            }
            return false;
        }
        case ']':
        case '}':
            return false;
        default:
            return more && a == c && match(in_p + 1, in_a + 1);
        }
    }

    const std::string& m_pattern;
    const std::string& m_address;
    std::vector<uint8_t> m_failed;
};

}  // namespace

Argument Argument::int32(int32_t in_value) {
    Argument argument;
    argument.tag = 'i';
    argument.integer = in_value;
    return argument;
}

Argument Argument::float32(float in_value) {
    Argument argument;
    argument.tag = 'f';
    argument.number = in_value;
    return argument;
}

Argument Argument::string(std::string in_text) {
    Argument argument;
    argument.tag = 's';
    argument.bytes = std::move(in_text);
    return argument;
}

Argument Argument::flag(bool in_value) {
    Argument argument;
    argument.tag = in_value ? 'T' : 'F';
    return argument;
}

Argument Argument::impulse() {
    Argument argument;
    argument.tag = 'I';
    return argument;
}

Argument Argument::color(uint8_t in_r, uint8_t in_g, uint8_t in_b, uint8_t in_a) {
    Argument argument;
    argument.tag = 'r';
    argument.bytes = {static_cast<char>(in_r), static_cast<char>(in_g), static_cast<char>(in_b), static_cast<char>(in_a)};
    return argument;
}

bool Argument::is_number() const { return tag == 'i' || tag == 'h' || tag == 'c' || tag == 'f' || tag == 'd'; }

double Argument::as_number() const { return tag == 'f' || tag == 'd' ? number : static_cast<double>(integer); }

std::string Message::tags() const {
    std::string tags;
    for (const auto& argument : arguments) tags += argument.tag;
    return tags;
}

bool decode_packet(const uint8_t* in_data, size_t in_size, std::vector<Message>* out_messages, std::string* out_error) {
    std::vector<Message> messages;
    if (!decode_element(in_data, in_size, 0, &messages, out_error)) return false;
    *out_messages = std::move(messages);
    return true;
}

std::string encode_message(const Message& in_message) {
    if (in_message.address.empty() || in_message.address[0] != '/' ||
        in_message.address.find('\0') != std::string::npos)
        return std::string();
    std::string out;
    put_string(&out, in_message.address);
    put_string(&out, "," + in_message.tags());
    for (const auto& argument : in_message.arguments) {
        switch (argument.tag) {
        case 'i':
        case 'c':
            put_u32(&out, static_cast<uint32_t>(argument.integer));
            break;
        case 'h':
        case 't':
            put_u64(&out, static_cast<uint64_t>(argument.integer));
            break;
        case 'f': {
            const float value = static_cast<float>(argument.number);
            uint32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            put_u32(&out, bits);
            break;
        }
        case 'd': {
            uint64_t bits;
            std::memcpy(&bits, &argument.number, sizeof bits);
            put_u64(&out, bits);
            break;
        }
        case 's':
        case 'S':
            put_string(&out, argument.bytes);
            break;
        case 'b':
            put_u32(&out, static_cast<uint32_t>(argument.bytes.size()));
            out += argument.bytes;
            pad(&out);
            break;
        case 'r':
        case 'm':
            if (argument.bytes.size() != 4) return std::string();
            out += argument.bytes;
            break;
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        default:
            return std::string();
        }
    }
    return out;
}

bool is_pattern(const std::string& in_address) {
    return in_address.find_first_of("*?[]{}") != std::string::npos || in_address.find("//") != std::string::npos;
}

constexpr size_t kLongestMatched = 1024;

bool pattern_matches(const std::string& in_pattern, const std::string& in_address) {
    // The table of tried states grows with both lengths; an address is a served control's path
    // and a pattern fits in one datagram, but a pattern far longer than any path cannot match.
    if (in_pattern.size() > kLongestMatched || in_address.size() > kLongestMatched) return false;
    Matcher matcher(in_pattern, in_address);
    return matcher.match(0, 0);
}

}  // namespace osc
}  // namespace tool
}  // namespace dialtrove
