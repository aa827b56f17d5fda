// The OSC codec and the mapping of controls onto OSC and the OSCQuery namespace, in-process.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "osc_codec.h"
#include "osc_controls.h"

namespace dialtrove {
namespace tool {
namespace {

// The expectations here do not stop the caller: on a failed decode the error text is logged and
// whatever list there is comes back. That is why tests check the number of messages with ASSERT
// before they index into it.
std::vector<osc::Message> decode_ok(const std::string& in_packet) {
    std::vector<osc::Message> messages;
    std::string error;
    EXPECT_TRUE(osc::decode_packet(reinterpret_cast<const uint8_t*>(in_packet.data()), in_packet.size(), &messages, &error))
        << error;
    return messages;
}

// The counterpart for packets that must be refused. Besides returning the reason, it holds the
// decoder to leaving the output list empty, so messages read before the fault was found may not
// leak out.
std::string decode_error(const std::string& in_packet) {
    std::vector<osc::Message> messages;
    std::string error;
    EXPECT_FALSE(osc::decode_packet(reinterpret_cast<const uint8_t*>(in_packet.data()), in_packet.size(), &messages, &error));
    EXPECT_TRUE(messages.empty());
    return error;
}

// Elements are copied as they are, with no padding added, so each must already be a multiple of 4
// long, as encoded messages and other bundles are. An empty list gives the bare 16-byte header.
std::string bundle(const std::vector<std::string>& in_elements) {
    // The explicit length keeps the NUL after "#bundle"; built from the literal alone, the string
    // would stop at 7 characters and shift all that follows.
    std::string packet("#bundle\0", 8);
    packet += std::string("\0\0\0\0\0\0\0\1", 8);  // "immediately"
    for (const auto& element : in_elements) {
        // The size goes out in big-endian order, high byte first, whatever the host uses: an
        // element of 20 bytes is preceded by 00 00 00 14.
        const uint32_t size = static_cast<uint32_t>(element.size());
        packet += static_cast<char>(size >> 24);
        packet += static_cast<char>(size >> 16);
        packet += static_cast<char>(size >> 8);
        packet += static_cast<char>(size);
        packet += element;
    }
    return packet;
}

TEST(OscCodec, MessagesRoundTripWithEveryTagTheServerWrites) {
    osc::Message message;
    message.address = "/demo/gain";
    // The two flags are carried by their tags alone and take no argument bytes. The packet is
    // therefore 12 bytes of address, 8 of tags, 4 for the float, 4 for the integer, 8 for "hello"
    // and 4 for the colour.
    message.arguments = {osc::Argument::float32(0.75f), osc::Argument::int32(-7), osc::Argument::string("hello"),
                         osc::Argument::flag(true), osc::Argument::flag(false), osc::Argument::color(255, 128, 0, 9)};
    const std::string packet = osc::encode_message(message);
    ASSERT_EQ(packet.size() % 4, 0u);
    // The address padded to 12 bytes, then ",fisTFr" padded to 8.
    EXPECT_EQ(packet.substr(0, 20), std::string("/demo/gain\0\0,fisTFr\0", 20));
    const auto messages = decode_ok(packet);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].address, "/demo/gain");
    EXPECT_EQ(messages[0].tags(), "fisTFr");
    EXPECT_FLOAT_EQ(static_cast<float>(messages[0].arguments[0].number), 0.75f);
    EXPECT_EQ(messages[0].arguments[1].integer, -7);
    EXPECT_EQ(messages[0].arguments[2].bytes, "hello");
    // The colour's bytes stay in the order red, green, blue, alpha. The length is given because
    // the third byte is zero and would otherwise end the expected string.
    EXPECT_EQ(messages[0].arguments[5].bytes, std::string("\xff\x80\x00\x09", 4));
    // A string whose length is a multiple of four still gets a whole word of NULs.
    message.arguments = {osc::Argument::string("four")};
    // 12 bytes of address, 4 for ",s" with its padding, and 8 for "four", whose terminating NUL
    // needs a second word.
    EXPECT_EQ(osc::encode_message(message).size(), 12u + 4u + 8u);
    // An address must start with '/'. The encoder reports a message it cannot write by returning
    // an empty string, so callers have to check for that before sending.
    message.address = "no-slash";
    EXPECT_TRUE(osc::encode_message(message).empty());
}

TEST(OscCodec, ReadsTheWiderTagsAndOldMessagesWithoutTypeTags) {
    // h, d, blob, S, N, I, and an old-style message that ends after its address.
    std::string packet("/a\0\0,hdbSNI\0", 12);
    // The argument for h: a 64-bit integer, high byte first, with the value 5.
    packet += std::string("\0\0\0\0\0\0\0\x05", 8);
    double value = 2.5;
    uint64_t bits;
    // Copying the bits into an integer lets the loop below emit them from the highest byte (shift
    // 56) to the lowest (shift 0), so the packet is the same on hosts of either byte order.
    std::memcpy(&bits, &value, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) packet += static_cast<char>(bits >> shift);
    // A blob's size counts its data only: 3 for "xyz", with one padding byte after it that must
    // not show up in the decoded bytes.
    packet += std::string("\0\0\0\x03xyz\0", 8);
    packet += std::string("sym\0", 4);
    auto messages = decode_ok(packet);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].tags(), "hdbSNI");
    EXPECT_EQ(messages[0].arguments[0].integer, 5);
    EXPECT_EQ(messages[0].arguments[1].number, 2.5);
    EXPECT_EQ(messages[0].arguments[2].bytes, "xyz");
    EXPECT_EQ(messages[0].arguments[3].bytes, "sym");
    // "/old" is four characters long, so its NULs fill a whole second word and the packet is 8
    // bytes. Ending there, with no tag string at all, counts as a message without arguments and
    // not as an error.
    messages = decode_ok(std::string("/old\0\0\0\0", 8));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].arguments.empty());
}

TEST(OscCodec, BundlesGiveTheirMessagesInOrderAndNestedOnes) {
    osc::Message first{"/a/one", {osc::Argument::int32(1)}};
    osc::Message second{"/a/two", {osc::Argument::int32(2)}};
    osc::Message third{"/a/three", {}};
    // The nested bundle sits between two plain messages, so the expected order shows that its
    // content is placed where the bundle stood and not after the outer messages.
    const std::string packet =
        bundle({osc::encode_message(first), bundle({osc::encode_message(second)}), osc::encode_message(third)});
    const auto messages = decode_ok(packet);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].address, "/a/one");
    EXPECT_EQ(messages[1].address, "/a/two");
    EXPECT_EQ(messages[2].address, "/a/three");
    // A bundle of nothing but its header is valid: decoding succeeds and gives no messages.
    EXPECT_TRUE(decode_ok(bundle({})).empty());
}

TEST(OscCodec, RefusesMalformedPacketsWithAReason) {
    // A valid packet of 20 bytes: 8 of address, 4 of tags, 4 for the float and 4 for "xy". Several
    // cases below are this packet with one thing changed.
    const std::string good = osc::encode_message({"/a/b", {osc::Argument::float32(1.0f), osc::Argument::string("xy")}});
    struct Case {
        const char* what;
        std::string packet;
        const char* reason;
    };
    std::string deep = osc::encode_message({"/x", {}});
    // The loop wraps the message kMaxBundleDepth + 1 times, one level more than allowed. Each
    // level is well formed, so depth is the one thing left to refuse.
    for (int i = 0; i < osc::kMaxBundleDepth + 1; ++i) deep = bundle({deep});
    // The blob claims 0x7fffffff bytes in a packet of 12. Rounding that size up to a multiple of 4
    // no longer fits a signed 32-bit integer, so the bounds check has to hold for such sizes too.
    std::string bad_blob("/a\0\0,b\0\0\x7f\xff\xff\xff", 12);
    std::string bad_element = bundle({good});
    // Byte 19 is the low byte of the first element's size: 8 bytes of marker and 8 of time tag
    // come first, then the size in bytes 16 to 19. It goes from 20 to 24 while only 20 bytes
    // follow.
    bad_element[19] = static_cast<char>(bad_element[19] + 4);  // the element claims 4 more bytes
    // Each packet that is not about alignment keeps a length that is a multiple of 4, otherwise
    // the alignment check would answer first and hide the fault meant. That is why the cut
    // argument loses 4 bytes, the trailing bytes number 4, and the bundle without its time tag is
    // 12 long.
    const Case cases[] = {
        {"empty", std::string(), "multiple of 4"},
        {"not aligned", good.substr(0, good.size() - 1), "multiple of 4"},
        {"cut in an argument", good.substr(0, good.size() - 4), "past the end"},
        {"no NUL in the address", std::string("/abc"), "NUL-terminated"},
        {"no leading slash", std::string("abc\0,\0\0\0", 8), "neither a message"},
        {"tags without comma", std::string("/a\0\0ff\0\0", 8), "do not start with ','"},
        {"unknown tag", std::string("/a\0\0,q\0\0", 8), "'q'"},
        {"bytes after the arguments", good + std::string("\0\0\0\0", 4), "bytes are left"},
        {"a blob larger than the packet", bad_blob, "past the end"},
        {"a bundle element past its end", bad_element, "past the end of the bundle"},
        {"bundles nested too deep", deep, "nest deeper"},
        {"a bundle without its time tag", std::string("#bundle\0\0\0\0\0", 12), "time tag"},
    };
    // Only a fragment of the reason is searched for, so the wording around it may change, but
    // these fragments must stay in the decoder's messages.
    for (const auto& c : cases) EXPECT_NE(decode_error(c.packet).find(c.reason), std::string::npos) << c.what;
}

TEST(OscCodec, PatternsMatchAsOsc10And11DefineThem) {
    struct Case {
        const char* pattern;
        const char* address;
        bool matches;
    };
    // The pairs pin down the edges. A wildcard does not match '/', and a pattern must cover the
    // whole address. '-' is literal at either end of a bracket set. Alternatives in braces are
    // each tried with what follows, so "{ga,g}in" matches "gin" through its second choice. A
    // pattern with an unclosed or stray bracket matches nothing, not even its own text, and "//"
    // needs a name after it.
    const Case cases[] = {
        {"/demo/gain", "/demo/gain", true},
        {"/demo/gai", "/demo/gain", false},
        {"/demo/*", "/demo/gain", true},
        {"/*/gain", "/demo/gain", true},
        {"/*", "/demo/gain", false},  // '*' stays within one part
        {"/demo/g*n", "/demo/gain", true},
        {"/demo/*a*i*n*", "/demo/gain", true},
        {"/demo/g?in", "/demo/gain", true},
        {"/demo/g?n", "/demo/gain", false},
        {"/demo?gain", "/demo/gain", false},
        {"/demo/[fg]ain", "/demo/gain", true},
        {"/demo/[a-h]ain", "/demo/gain", true},
        {"/demo/[!g]ain", "/demo/gain", false},
        {"/demo/[!a-f]ain", "/demo/gain", true},
        {"/demo/[-g]ain", "/demo/gain", true},
        {"/demo/[g-]ain", "/demo/-ain", true},
        {"/demo/{gain,fog}", "/demo/fog", true},
        {"/demo/{gain,fog}", "/demo/gain", true},
        {"/demo/{gain,fog}", "/demo/ga", false},
        {"/demo/{ga,g}in", "/demo/gin", true},
        {"/{demo,other}/*", "/other/x", true},
        {"/demo/[gain", "/demo/gain", false},    // no closing ']'
        {"/demo/{gain", "/demo/gain", false},    // no closing '}'
        {"/demo/gain]", "/demo/gain]", false},
        // OSC 1.1's "//": any number of whole levels, none too.
        {"//gain", "/gain", true},
        {"//gain", "/demo/gain", true},
        {"//gain", "/demo/camera/lens/gain", true},
        {"//gain", "/demo/again", false},
        {"/demo//fov", "/demo/camera/fov", true},
        {"/demo//fov", "/other/camera/fov", false},
        {"//camera/*", "/demo/camera/fov", true},
        {"//c*/fov", "/demo/camera/fov", true},
        {"//{fov,zoom}", "/demo/camera/zoom", true},
        {"//", "/demo/gain", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(osc::pattern_matches(c.pattern, c.address), c.matches) << c.pattern << " against " << c.address;
    EXPECT_TRUE(osc::is_pattern("/a/*"));
    // "//" makes an address a pattern even when it holds no wildcard character.
    EXPECT_TRUE(osc::is_pattern("//b"));
    EXPECT_FALSE(osc::is_pattern("/a/b"));
    // Many stars against a long address that fails at its end still take a bounded time.
    const std::string stars = "/" + std::string(200, '*') + "x";
    // The address has no 'x', so no way of sharing 300 letters among 200 stars succeeds. A matcher
    // that tried each of them would in effect never return.
    EXPECT_FALSE(osc::pattern_matches(stars, "/" + std::string(300, 'a')));
}

// Range, value and metadata stay at their defaults, which the namespace tests below rely on: a
// control whose min and max were not set is described without a RANGE.
CtrlPlusInfo info_of(const std::string& in_name, uint32_t in_type) {
    CtrlPlusInfo info;
    info.name = in_name;
    info.type = in_type;
    return info;
}

TEST(OscControls, ArgumentsBecomeValuesOfEachKind) {
    using osc::Argument;
    struct Case {
        uint32_t type;
        std::vector<Argument> arguments;
        // Set means the value was filled in, Ignore that the arguments are acceptable but change
        // nothing, and Refuse that they do not fit the control and an error text is given.
        OscInput result;
        std::vector<float> slot;  // the first floats of the slot, or the bytes of a colour
        std::string text;
    };
    // An event fires on no argument, an impulse, true or 1, while 0 and false are ignored and not
    // refused. An Int takes a float only if it is whole: 3.0 passes, 3.5 does not. Its slot is a
    // float, which holds every whole number only up to 16777216, and 20000000 lies above that.
    // Colour parts sent as integers must fit a byte, so 256 is refused. Vectors need exactly as
    // many arguments as they have components.
    const Case cases[] = {
        {CtrlType::Bool, {Argument::flag(true)}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Bool, {Argument::flag(false)}, OscInput::Set, {0.0f}, ""},
        {CtrlType::Bool, {Argument::float32(1.0f)}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Bool, {Argument::int32(0)}, OscInput::Set, {0.0f}, ""},
        {CtrlType::Bool, {}, OscInput::Refuse, {}, ""},
        {CtrlType::Bool, {Argument::string("yes")}, OscInput::Refuse, {}, ""},
        {CtrlType::Event, {}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Event, {Argument::flag(true)}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Event, {Argument::impulse()}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Event, {Argument::int32(1)}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Event, {Argument::float32(1.0f)}, OscInput::Set, {1.0f}, ""},
        {CtrlType::Event, {Argument::float32(0.0f)}, OscInput::Ignore, {}, ""},
        {CtrlType::Event, {Argument::flag(false)}, OscInput::Ignore, {}, ""},
        {CtrlType::Event, {Argument::string("go")}, OscInput::Refuse, {}, ""},
        {CtrlType::Float, {Argument::float32(0.25f)}, OscInput::Set, {0.25f}, ""},
        {CtrlType::Float, {Argument::int32(2)}, OscInput::Set, {2.0f}, ""},
        {CtrlType::Float, {Argument::float32(NAN)}, OscInput::Refuse, {}, ""},
        {CtrlType::Float, {Argument::string("1")}, OscInput::Refuse, {}, ""},
        {CtrlType::Int, {Argument::int32(7)}, OscInput::Set, {7.0f}, ""},
        {CtrlType::Int, {Argument::float32(3.0f)}, OscInput::Set, {3.0f}, ""},
        {CtrlType::Int, {Argument::float32(3.5f)}, OscInput::Refuse, {}, ""},
        {CtrlType::Int, {Argument::int32(20000000)}, OscInput::Refuse, {}, ""},
        {CtrlType::Text, {Argument::string("hi there")}, OscInput::Set, {}, "hi there"},
        {CtrlType::Text, {Argument::string(std::string(236, 'x'))}, OscInput::Refuse, {}, ""},
        {CtrlType::Text, {Argument::float32(1.0f)}, OscInput::Refuse, {}, ""},
        {CtrlType::Vec2f, {Argument::float32(0.5f), Argument::int32(-1)}, OscInput::Set, {0.5f, -1.0f}, ""},
        {CtrlType::Vec3f, {Argument::float32(0.5f), Argument::float32(1.0f)}, OscInput::Refuse, {}, ""},
        {CtrlType::Vec4f,
         {Argument::float32(1), Argument::float32(2), Argument::float32(3), Argument::float32(4)},
         OscInput::Set,
         {1, 2, 3, 4},
         ""},
        {CtrlType::Colorf,
         {Argument::float32(0.1f), Argument::float32(0.2f), Argument::float32(0.3f), Argument::float32(1)},
         OscInput::Set,
         {0.1f, 0.2f, 0.3f, 1.0f},
         ""},
        {CtrlType::Color, {Argument::color(255, 128, 0, 7)}, OscInput::Set, {255, 128, 0, 7}, ""},
        {CtrlType::Color,
         {Argument::int32(1), Argument::int32(2), Argument::int32(3), Argument::int32(255)},
         OscInput::Set,
         {1, 2, 3, 255},
         ""},
        {CtrlType::Color,
         {Argument::int32(1), Argument::int32(2), Argument::int32(3), Argument::int32(256)},
         OscInput::Refuse,
         {},
         ""},
        {CtrlType::Color, {Argument::float32(0.5f)}, OscInput::Refuse, {}, ""},
    };
    for (const auto& c : cases) {
        const CtrlPlusInfo info = info_of("c", c.type);
        CtrlPlus value;
        std::string error;
        const OscInput result = value_from_arguments(info, c.arguments, &value, &error);
        // ASSERT ends the whole test at the first wrong result, since the checks below make sense
        // only for the expected outcome. The kind and argument count in the message tell which
        // case it was.
        ASSERT_EQ(result, c.result) << "kind " << c.type << " with " << c.arguments.size() << " arguments: " << error;
        if (result == OscInput::Refuse) {
            // Every refusal must name the control, here the "c" given to info_of.
            EXPECT_NE(error.find("control 'c'"), std::string::npos) << error;
            continue;
        }
        // An ignored input promises nothing about the value, so there is nothing more to compare.
        if (result != OscInput::Set) continue;
        EXPECT_EQ(value.name, "c");
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.text, c.text);
        // Only the listed entries are compared. For Text the list is empty, and the text check
        // above does the work.
        for (size_t i = 0; i < c.slot.size(); ++i) {
            // A Color packs its four parts as bytes into the first float of the slot, so here the
            // index counts bytes and not floats.
            if (c.type == CtrlType::Color)
                EXPECT_EQ(reinterpret_cast<const uint8_t*>(value.value.data())[i], c.slot[i]);
            else
                EXPECT_FLOAT_EQ(value.value[i], c.slot[i]);
        }
    }
}

TEST(OscControls, ValuesTravelWithTheTagsTheNamespaceNames) {
    const uint32_t kinds[] = {CtrlType::Bool,  CtrlType::Event,  CtrlType::Float, CtrlType::Int,
                              CtrlType::Text,  CtrlType::Vec2f,  CtrlType::Vec3f, CtrlType::Vec4f,
                              CtrlType::Color, CtrlType::Colorf};
    for (const uint32_t kind : kinds) {
        CtrlPlus value;
        value.name = "c";
        value.type = kind;
        // The 1 matters. A bool's declared tag is T, which it sends only when true, and an event
        // reads back as 1, so starting from 0 would break the comparisons below.
        value.value[0] = 1.0f;
        value.text = "t";
        const auto arguments = value_arguments(value);
        std::string tags;
        for (const auto& argument : arguments) tags += argument.tag;
        // The tags actually sent must equal those the namespace declares for the kind, so the
        // encoding and the declaration have to be changed together.
        EXPECT_EQ(tags, osc_type_tags(kind)) << "kind " << kind;
        // What the server sends, it reads back as the same value.
        CtrlPlus again;
        std::string error;
        const OscInput result = value_from_arguments(info_of("c", kind), arguments, &again, &error);
        ASSERT_EQ(result, OscInput::Set) << "kind " << kind << ": " << error;
        // A text travels in its own member and not in the slot, so the slot, set to 1 above, is
        // left out for that kind.
        if (kind == CtrlType::Text) EXPECT_EQ(again.text, value.text);
        else EXPECT_EQ(again.value, value.value) << "kind " << kind;
    }
}

TEST(OscControls, PlainArgumentsAreNumbersAlone) {
    using osc::Argument;
    // Flags become 1 or 0, an impulse 1, and a colour four integers, which makes 1 + 1 + 1 + 4 = 7
    // integers. The float and the string pass through unchanged.
    const std::vector<Argument> plain = plain_arguments(
        {Argument::flag(true), Argument::flag(false), Argument::impulse(), Argument::color(255, 128, 0, 7),
         Argument::float32(0.5f), Argument::string("s")});
    std::string tags;
    for (const auto& argument : plain) tags += argument.tag;
    EXPECT_EQ(tags, "iiiiiiifs");
    const int64_t expected[] = {1, 0, 1, 255, 128, 0, 7};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(plain[i].integer, expected[i]) << i;
}

TEST(OscControls, TheNamespaceDescribesEveryControl) {
    NamespaceChannel channel;
    channel.name = "demo";
    CtrlPlusInfo gain = info_of("gain", CtrlType::Float);
    gain.value[0] = 0.5f;
    gain.max[0] = 2.0f;
    CtrlPlusInfo offset = info_of("offset", CtrlType::Vec2f);
    offset.min[0] = offset.min[1] = -1.0f;
    offset.max[0] = offset.max[1] = 1.0f;
    // No range is set here, so the node is expected to have no RANGE and the clip mode "none".
    CtrlPlusInfo free_float = info_of("free", CtrlType::Float);
    CtrlPlusInfo tint = info_of("tint", CtrlType::Color);
    // Only red (byte 0) and alpha (byte 3) are set, which gives "#FF000080" below: 255 is FF and
    // 128 is 80.
    reinterpret_cast<uint8_t*>(tint.value.data())[0] = 255;
    reinterpret_cast<uint8_t*>(tint.value.data())[3] = 128;
    channel.descriptions = {gain, offset, free_float, tint, info_of("jump", CtrlType::Event),
                            info_of("on", CtrlType::Bool)};
    // The values are filled in the same order as the descriptions, so an index means the same
    // control in both lists.
    for (const auto& info : channel.descriptions) channel.values.push_back(CtrlPlus{info.name, info.text, info.type, info.value});
    // The current value now differs from the 0.5 in the description. The 1.25 expected below shows
    // that VALUE is taken from the values list.
    channel.values[0].value[0] = 1.25f;
    rapidjson::Document document;
    build_namespace({channel}, &document);

    // Comparing the whole JSON text fixes the order of the members and the number format too, so
    // adding an attribute to a node means updating these strings.
    EXPECT_EQ(json_text(*find_node(document, "/demo/gain")),
              R"({"FULL_PATH":"/demo/gain","TYPE":"f","ACCESS":3,"VALUE":[1.25],"RANGE":[{"MIN":0.0,"MAX":2.0}],)"
              R"("CLIPMODE":["both"],"TAGS":["float"]})");
    // A vector has one RANGE entry and one clip mode for each component, matching the letters of
    // its TYPE.
    EXPECT_EQ(json_text(*find_node(document, "/demo/offset")),
              R"({"FULL_PATH":"/demo/offset","TYPE":"ff","ACCESS":3,"VALUE":[0.0,0.0],)"
              R"("RANGE":[{"MIN":-1.0,"MAX":1.0},{"MIN":-1.0,"MAX":1.0}],"CLIPMODE":["both","both"],"TAGS":["vec2f"]})");
    EXPECT_EQ(json_text(*find_node(document, "/demo/free")),
              R"({"FULL_PATH":"/demo/free","TYPE":"f","ACCESS":3,"VALUE":[0.0],"CLIPMODE":["none"],"TAGS":["float"]})");
    EXPECT_EQ(json_text(*find_node(document, "/demo/tint")),
              R"({"FULL_PATH":"/demo/tint","TYPE":"r","ACCESS":3,"VALUE":["#FF000080"],"TAGS":["color"]})");
    // An event is an impulse: it can be sent and has no value to read.
    EXPECT_EQ(json_text(*find_node(document, "/demo/jump")),
              R"({"FULL_PATH":"/demo/jump","TYPE":"I","ACCESS":2,"TAGS":["event"]})");
    // TYPE stays "T" although the value is false: it names the kind, and the state is in VALUE.
    EXPECT_EQ(json_text(*find_node(document, "/demo/on")),
              R"({"FULL_PATH":"/demo/on","TYPE":"T","ACCESS":3,"VALUE":[false],"TAGS":["bool"]})");

    // The root path gives the document itself, not a copy, hence the comparison of addresses.
    EXPECT_EQ(find_node(document, "/"), &document);
    // One trailing slash is tolerated. The lookups further down give null for an unknown name, an
    // empty part in the middle, a step below a control, and a path without its leading slash.
    EXPECT_EQ(find_node(document, "/demo/"), find_node(document, "/demo"));
    // Wrapping the literal in a string makes this compare characters; two char pointers would be
    // compared by address.
    EXPECT_EQ((*find_node(document, "/demo"))["FULL_PATH"].GetString(), std::string("/demo"));
    EXPECT_EQ(find_node(document, "/demo/nothing"), nullptr);
    EXPECT_EQ(find_node(document, "/demo//gain"), nullptr);
    EXPECT_EQ(find_node(document, "/demo/gain/deeper"), nullptr);
    EXPECT_EQ(find_node(document, "demo"), nullptr);
    EXPECT_TRUE(is_known_attribute("VALUE"));
    // Attribute names are case-sensitive.
    EXPECT_FALSE(is_known_attribute("value"));
}

TEST(OscControls, MetadataShowsAsDescriptionUnitOptionsAndAccess) {
    NamespaceChannel channel;
    channel.name = "demo";
    CtrlPlusInfo mode = info_of("mode", CtrlType::Int);
    // Setting only the maximum is enough for a range: the minimum stays 0, giving MIN 0 and MAX 2
    // below.
    mode.max[0] = 2.0f;
    mode.meta.label = "Mode";
    mode.meta.description = "how it runs";
    mode.meta.options = {{"off", 0}, {"slow", 1}, {"fast", 2}};
    CtrlPlusInfo speed = info_of("speed", CtrlType::Vec2f);
    // With a label but no description, the label serves as DESCRIPTION as well. The single unit
    // and step are repeated for both components of the vector.
    speed.meta.label = "Speed";
    speed.meta.unit = "m/s";
    speed.meta.step = 0.1f;
    CtrlPlusInfo level = info_of("level", CtrlType::Float);
    level.meta.read_only = true;
    CtrlPlusInfo choice = info_of("choice", CtrlType::Int);
    // One option and no range: RANGE then holds VALS alone, without MIN and MAX.
    choice.meta.options = {{"a", 5}};
    CtrlPlusInfo fog = info_of("fog", CtrlType::Colorf);
    channel.descriptions = {mode, speed, level, choice, fog};
    for (const auto& info : channel.descriptions) channel.values.push_back(CtrlPlus{info.name, info.text, info.type, info.value});
    // Index 4 is fog, the last description. A third is not exact in a float, so it must print as
    // 0.33333334, while 0.2 and 0.1 must not show the extra digits of their double form.
    channel.values[4].value = {0.2f, 0.1f, 1.0f / 3.0f, 1.0f};
    rapidjson::Document document;
    build_namespace({channel}, &document);
    // The label beside the description, the options' names in the order of VALS.
    EXPECT_EQ(json_text(*find_node(document, "/demo/mode")),
              R"({"FULL_PATH":"/demo/mode","TYPE":"i","ACCESS":3,"VALUE":[0],"RANGE":[{"MIN":0,"MAX":2,"VALS":[0,1,2]}],)"
              R"("CLIPMODE":["both"],"TAGS":["int"],"DESCRIPTION":"how it runs","LABEL":"Mode",)"
              R"("OPTIONS":["off","slow","fast"]})");
    EXPECT_EQ(json_text(*find_node(document, "/demo/speed")),
              R"({"FULL_PATH":"/demo/speed","TYPE":"ff","ACCESS":3,"VALUE":[0.0,0.0],"CLIPMODE":["none","none"],)"
              R"("TAGS":["vec2f"],"DESCRIPTION":"Speed","UNIT":["m/s","m/s"],"LABEL":"Speed","STEP":[0.1,0.1]})");
    // 1 is read only, against the 3 of a control that can be read and set and the 2 of an event.
    EXPECT_EQ((*find_node(document, "/demo/level"))["ACCESS"].GetInt(), 1);
    // Options without a range still name their values.
    EXPECT_EQ(json_text((*find_node(document, "/demo/choice"))["RANGE"]), R"([{"VALS":[5]}])");
    // A colour of four floats says so; its numbers are the shortest that read back as the floats.
    EXPECT_EQ(json_text(*find_node(document, "/demo/fog")),
              R"({"FULL_PATH":"/demo/fog","TYPE":"ffff","ACCESS":3,"VALUE":[0.2,0.1,0.33333334,1.0],)"
              R"("CLIPMODE":["none","none","none","none"],"TAGS":["colorf"],)"
              R"("EXTENDED_TYPE":["color.rgb.r","color.rgb.g","color.rgb.b","color.rgb.a"]})");
    for (const char* name : {"LABEL", "STEP", "GROUP", "OPTIONS", "TAGS", "EXTENDED_TYPE"}) EXPECT_TRUE(is_known_attribute(name));
}

TEST(OscControls, GroupsAreContainersAndEveryControlKeepsItsFlatPath) {
    NamespaceChannel channel;
    channel.name = "game";
    CtrlPlusInfo fov = info_of("fov", CtrlType::Float);
    fov.meta.group = "camera";
    CtrlPlusInfo focus = info_of("focus", CtrlType::Float);
    focus.meta.group = "/camera//lens/";  // empty parts are left out
    // This control has no group itself, so its path /game/camera is also the path of the container
    // that fov and focus need. Both must end up in one node, whichever is added first.
    CtrlPlusInfo camera = info_of("camera", CtrlType::Bool);  // a control named as a group
    CtrlPlusInfo gain = info_of("gain", CtrlType::Float);
    channel.descriptions = {fov, focus, camera, gain};
    for (const auto& info : channel.descriptions) channel.values.push_back(CtrlPlus{info.name, info.text, info.type, info.value});
    rapidjson::Document document;
    build_namespace({channel}, &document);

    // The path is built from the cleaned group parts, so the stray slashes in the group name do
    // not appear in it.
    EXPECT_EQ(control_path("game", focus), "/game/camera/lens/focus");
    // The flat path leaves the group out and needs only the channel and control names.
    EXPECT_EQ(flat_control_path("game", "focus"), "/game/focus");
    EXPECT_EQ(group_parts("/camera//lens/"), (std::vector<std::string>{"camera", "lens"}));
    const rapidjson::Value* container = find_node(document, "/game/camera");
    ASSERT_NE(container, nullptr);
    EXPECT_EQ((*container)["FULL_PATH"].GetString(), std::string("/game/camera"));
    // The container is the bool control too: both share the name.
    EXPECT_EQ((*container)["TYPE"].GetString(), std::string("T"));
    // Children hang under CONTENTS, next to the node's own TYPE, so being a control does not hide
    // the members of the group.
    EXPECT_TRUE((*container)["CONTENTS"].HasMember("fov"));
    // A node that is only a container has nothing to read or set, so its access is 0.
    EXPECT_EQ((*find_node(document, "/game/camera/lens"))["ACCESS"].GetInt(), 0);
    // GROUP shows the cleaned form "camera/lens" and not the text that was set in the metadata.
    EXPECT_EQ(json_text(*find_node(document, "/game/camera/lens/focus")),
              R"({"FULL_PATH":"/game/camera/lens/focus","TYPE":"f","ACCESS":3,"VALUE":[0.0],"CLIPMODE":["none"],)"
              R"("TAGS":["float"],"GROUP":"camera/lens"})");
    EXPECT_NE(find_node(document, "/game/gain"), nullptr);
    EXPECT_EQ(find_node(document, "/game/focus"), nullptr);  // the tree lists each control once
    // Here "//" spans three levels: game, camera and lens. A client can thus address a control by
    // name without knowing its group.
    EXPECT_TRUE(osc::pattern_matches("//focus", control_path("game", focus)));
}

}  // namespace
}  // namespace tool
}  // namespace dialtrove
