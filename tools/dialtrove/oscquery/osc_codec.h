// Open Sound Control 1.0 packets: messages and bundles read from bytes with every length and
// alignment checked, messages written, and address patterns matched (with OSC 1.1's "//"). Nothing here touches a
// channel; the OSCQuery bridge maps these arguments onto controls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace tool {
namespace osc {

// One argument with its type tag. Numbers of every width land in `integer` or `number`; strings,
// symbols and blobs in `bytes`; a colour or MIDI message in `bytes` as its four bytes in order.
struct Argument {
    char tag = 'N';
    int64_t integer = 0;  // i, h, c, t
    double number = 0.0;  // f, d
    std::string bytes;    // s, S, b, r, m

    static Argument int32(int32_t in_value);
    static Argument float32(float in_value);
    static Argument string(std::string in_text);
    static Argument flag(bool in_value);  // T or F
    static Argument impulse();            // I: a trigger, no data
    static Argument color(uint8_t in_r, uint8_t in_g, uint8_t in_b, uint8_t in_a);

    // i, h, c, f, d: a number.
    bool is_number() const;
    double as_number() const;
};

struct Message {
    std::string address;
    std::vector<Argument> arguments;

    // The type tags without the leading ',' ("ff", "" for none).
    std::string tags() const;
};

// How deeply bundles may nest in one packet, and the most messages one packet may carry.
constexpr int kMaxBundleDepth = 8;
constexpr size_t kMaxMessagesPerPacket = 1024;

// Reads one packet (a message, or a bundle of packets) into its messages in order, bundles
// flattened; their time tags are not kept. False with *out_error one line saying what is wrong,
// and then *out_messages holds none of the packet.
bool decode_packet(const uint8_t* in_data, size_t in_size, std::vector<Message>* out_messages, std::string* out_error);

// The packet of one message; empty when the address does not start with '/' or an argument's tag
// is one this writer does not know.
std::string encode_message(const Message& in_message);

// True when the address holds what makes it a pattern: * ? [ ] { }, or "//".
bool is_pattern(const std::string& in_address);
// True when the pattern matches the address as OSC 1.0 defines it: '?' one character, '*' any
// run of characters, "[abc]" or "[a-z]" one of a set ("[!...]" one outside it), "{foo,bar}" one
// of the strings; none of them crosses a '/'. And as OSC 1.1 adds: "//" matches any number of
// levels ("//gain" is /gain, /a/gain, /a/b/gain). A malformed pattern matches nothing.
bool pattern_matches(const std::string& in_pattern, const std::string& in_address);

}  // namespace osc
}  // namespace tool
}  // namespace dialtrove
