// Makes a finished JSON document valid UTF-8, for the programs that write JSON with text from
// other programs in it (control names and texts are a peer's bytes, in any encoding). JSON
// must be UTF-8, and a client refuses a whole document for one bad byte. Header-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dialtrove {

// The length of the valid UTF-8 sequence at in_text[in_at] (1 to 4), or 0 when the byte there
// does not begin one: a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short.
inline size_t utf8_sequence_length(const std::string& in_text, size_t in_at) {
    const auto byte = [&](size_t in_offset) { return static_cast<uint8_t>(in_text[in_at + in_offset]); };
    const uint8_t first = byte(0);
    if (first < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;   // no overlong forms
        if (first == 0xED) high = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (in_at + length > in_text.size()) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

// in_json with every byte that is not part of valid UTF-8 replaced by the six characters
// \\xNN (NN its value in upper-case hex): a JSON reader takes them as the four characters
// \xNN of the string, as the tool shows such bytes in text. Such bytes occur only inside
// strings, since a JSON writer makes the rest of the document of ASCII. Valid text is left as
// it is, byte for byte.
inline std::string utf8_json(const std::string& in_json) {
    std::string out;
    out.reserve(in_json.size());
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < in_json.size();) {
        const size_t length = utf8_sequence_length(in_json, at);
        if (length > 0) {
            out.append(in_json, at, length);
            at += length;
            continue;
        }
        const auto bad = static_cast<uint8_t>(in_json[at]);
        out += "\\\\x";
        out += kHex[bad >> 4];
        out += kHex[bad & 0xF];
        ++at;
    }
    return out;
}

}  // namespace dialtrove
