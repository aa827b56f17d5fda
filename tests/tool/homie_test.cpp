// The Homie mapping of the mqtt bridge without a broker: ids, the description document, and the
// payloads both ways for every kind.
#include <gtest/gtest.h>

#include <cstring>

#include <rapidjson/document.h>

#include "controls.h"
#include "homie.h"
#include "kinds.h"
#include "outcome.h"

using namespace dialtrove;
using namespace dialtrove::tool;
using namespace dialtrove::tool::mqtt;

namespace {

// Exercises the Homie mapping as plain function calls, with no connection involved. Small builders
// make control descriptions; describe_device turns a list of them into one JSON document and a
// lookup from node and property id to the control's place in the list. homie_payload renders a
// value as text, and parse_homie_payload reads text back against the control's description and its
// current value. One test runs these two as a round trip, another gives the parser input it must
// refuse. The tests share no state, so they can run in any order.
CtrlPlusInfo info(const std::string& in_name, uint32_t in_type, std::vector<float> in_value = {},
                  std::vector<float> in_min = {}, std::vector<float> in_max = {}) {
    CtrlPlusInfo entry;
    entry.name = in_name;
    entry.type = in_type;
    for (size_t i = 0; i < in_value.size(); ++i) entry.value[i] = in_value[i];
    for (size_t i = 0; i < in_min.size(); ++i) entry.min[i] = in_min[i];
    for (size_t i = 0; i < in_max.size(); ++i) entry.max[i] = in_max[i];
    return entry;
}

// The default 1 is the number of the option "medium", so the payload has to be the option's name
// and not the number.
CtrlPlusInfo quality() {
    CtrlPlusInfo entry = info("quality", CtrlType::Int, {1}, {0}, {2});
    entry.meta.options = {{"low", 0}, {"medium", 1}, {"high", 2}};
    return entry;
}

CtrlPlusInfo tint() {
    CtrlPlusInfo entry = info("tint", CtrlType::Color);
    const uint8_t bytes[4] = {255, 128, 0, 7};
    // The four channels are single bytes laid over the storage of the value floats, so they are
    // copied in and not assigned to slots. The last one, 7, is an alpha unlike 0 or 255, so a lost
    // alpha shows up.
    std::memcpy(entry.value.data(), bytes, 4);
    return entry;
}

}  // namespace

TEST(HomieTest, IdsHoldOnlyLowerCaseLettersDigitsAndSingleDashes) {
    // Upper case is folded, and a run of other characters becomes one dash, which is dropped at
    // either end: "--a--b--" gives "a-b". Bytes outside ASCII count as such characters too. When
    // nothing is left, the id is "x", so an id is not empty even for "" or "___".
    const std::pair<const char*, const char*> cases[] = {
        {"gain", "gain"},       {"Gain_Main", "gain-main"}, {"camera/lens", "camera-lens"},
        {"--a--b--", "a-b"},    {"", "x"},                  {"\xc3\xa9t\xc3\xa9", "t"},
        {"rig 7", "rig-7"},     {"___", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(homie_id(c.first), c.second) << c.first;
}

TEST(HomieTest, TheDescriptionHasANodePerGroupAndAPropertyPerControl) {
    CtrlPlusInfo gain = info("gain", CtrlType::Float, {0.5f}, {0}, {2});
    gain.meta.group = "audio";
    gain.meta.label = "Gain";
    gain.meta.unit = "dB";
    gain.meta.step = 0.25f;
    CtrlPlusInfo gain_upper = info("Gain", CtrlType::Float, {1}, {}, {});
    gain_upper.meta.group = "Audio";  // folds to the same node, and to the same property id
    CtrlPlusInfo fps = info("fps", CtrlType::Float, {60}, {0}, {240});
    // The order matters below: find answers with positions in this list, and the flags given to
    // describe_device run parallel to it.
    const std::vector<CtrlPlusInfo> controls{gain, gain_upper, info("jump", CtrlType::Event), quality(), tint(),
                                             info("offset", CtrlType::Vec2f), fps};
    // The seventh flag belongs to fps, the seventh control, and is what makes its property not
    // settable.
    const HomieDevice device = describe_device("rig-1", "game", controls, {false, false, false, false, false, false, true});

    rapidjson::Document document;
    document.Parse(device.description.c_str());
    ASSERT_FALSE(document.HasParseError());
    EXPECT_STREQ(document["homie"].GetString(), "5.0");
    EXPECT_EQ(document["version"].GetInt64(), device.version);
    const auto& nodes = document["nodes"];
    ASSERT_TRUE(nodes.HasMember("audio"));
    ASSERT_TRUE(nodes.HasMember("controls"));
    const auto& audio = nodes["audio"]["properties"];
    EXPECT_STREQ(audio["gain"]["name"].GetString(), "Gain");
    // The format is minimum, maximum and step, here from the range 0 to 2 and the step 0.25.
    EXPECT_STREQ(audio["gain"]["format"].GetString(), "0:2:0.25");
    EXPECT_STREQ(audio["gain"]["unit"].GetString(), "dB");
    EXPECT_FALSE(audio["gain-2"].HasMember("format"));  // no range, no step
    const auto& top = nodes["controls"]["properties"];
    EXPECT_FALSE(top["jump"]["retained"].GetBool());
    EXPECT_STREQ(top["quality"]["datatype"].GetString(), "enum");
    EXPECT_STREQ(top["quality"]["format"].GetString(), "low,medium,high");
    EXPECT_STREQ(top["tint"]["datatype"].GetString(), "color");
    EXPECT_STREQ(top["offset"]["datatype"].GetString(), "json");
    EXPECT_FALSE(top["fps"]["settable"].GetBool());
    // The second control whose id folds to "gain" in node "audio" gets the suffix "-2", and find
    // leads back to its position 1. The plain id "gain" exists only in the node of its group, so
    // asking for it under "controls" gives -1.
    EXPECT_EQ(device.find("audio", "gain-2"), 1);
    EXPECT_EQ(device.find("controls", "gain"), -1);

    // The version follows the descriptions: the same ones give the same version, others another.
    EXPECT_EQ(describe_device("rig-1", "game", controls, {}).version,
              describe_device("rig-1", "game", controls, {}).version);
    std::vector<CtrlPlusInfo> changed = controls;
    // One changed maximum is enough to need another version.
    changed[0].max[0] = 3;
    EXPECT_NE(describe_device("rig-1", "game", changed, {}).version, describe_device("rig-1", "game", controls, {}).version);
}

TEST(HomieTest, PayloadsReadBackAsTheValuesTheyShow) {
    CtrlPlusInfo text = info("label", CtrlType::Text);
    text.text = "two\nlines";
    CtrlPlusInfo empty = info("note", CtrlType::Text);
    struct Case {
        CtrlPlusInfo control;
        const char* payload;
    };
    // Both directions use these rows. For fog, the channels 1, 0 and 0.2 are scaled by 255 to 255,
    // 0 and 51, and its alpha does not appear. The line break inside a text is kept as it is.
    const Case cases[] = {
        {info("on", CtrlType::Bool, {1}), "true"},
        {info("off", CtrlType::Bool, {0}), "false"},
        {info("gain", CtrlType::Float, {0.2f}, {0}, {2}), "0.2"},
        {info("count", CtrlType::Int, {-3}, {-5}, {5}), "-3"},
        {quality(), "medium"},
        {tint(), "rgb,255,128,0"},
        {info("fog", CtrlType::Colorf, {1, 0, 0.2f, 1}), "rgb,255,0,51"},
        {info("at", CtrlType::Vec3f, {0.5f, -1, 2}), "[0.5,-1,2]"},
        {text, "two\nlines"},
        {empty, std::string(1, '\0').c_str()},
    };
    for (const Case& c : cases) {
        const std::string shown = homie_payload(c.control, default_value(c.control));
        // An empty text is shown as a single zero byte. The expected string is built with its
        // length, because a C string would end before that byte.
        const std::string expected = c.control.name == "note" ? std::string(1, '\0') : c.payload;
        EXPECT_EQ(shown, expected) << c.control.name;
        CtrlPlus current = default_value(c.control);
        CtrlPlus read;
        const Outcome outcome = parse_homie_payload(c.control, current, shown, &read);
        ASSERT_TRUE(outcome.ok()) << c.control.name << ": " << outcome.message;
        // The value read is compared by rendering it again, so one check serves numbers, options,
        // colours, vectors and texts alike.
        EXPECT_EQ(homie_payload(c.control, read), shown) << c.control.name;
    }
    // A colour's alpha is not in the payload: a set keeps the one the control has.
    CtrlPlus read;
    ASSERT_TRUE(parse_homie_payload(tint(), default_value(tint()), "rgb,1,2,3", &read).ok());
    EXPECT_EQ(color_bytes(read.value)[3], 7);
}

TEST(HomieTest, PayloadsThatAreNoValueOfTheirControlAreRefused) {
    struct Case {
        CtrlPlusInfo control;
        std::string payload;
    };
    // Near misses for each kind: other spellings of true, an option's number in place of its name,
    // a channel above 255, a missing component. 1e40 is valid JSON but too large for a float. The
    // 200 open brackets are broken, deeply nested JSON, which must end in a refusal and not in a
    // crash.
    const Case cases[] = {
        {info("on", CtrlType::Bool), "TRUE"},
        {info("on", CtrlType::Bool), "1"},
        {info("jump", CtrlType::Event), "false"},
        {info("gain", CtrlType::Float), "nan"},
        {info("gain", CtrlType::Float), ""},
        {info("count", CtrlType::Int), "2.5"},
        {quality(), "ultra"},
        {quality(), "1"},
        {tint(), "rgb,256,0,0"},
        {tint(), "hsv,1,2,3"},
        {tint(), "rgb,1,2"},
        {info("at", CtrlType::Vec2f), "[1]"},
        {info("at", CtrlType::Vec2f), "[1,\"a\"]"},
        {info("at", CtrlType::Vec2f), "[1,1e40]"},
        {info("at", CtrlType::Vec2f), std::string(200, '[')},
        {info("label", CtrlType::Text), std::string(300, 'x')},
    };
    for (const Case& c : cases) {
        CtrlPlus read;
        EXPECT_FALSE(parse_homie_payload(c.control, default_value(c.control), c.payload, &read).ok())
            << c.control.name << " " << c.payload.substr(0, 20);
    }
}

TEST(HomieTest, OnlyUtf8PayloadsAreText) {
    EXPECT_TRUE(is_utf8("caf\xc3\xa9 \xf0\x9f\x8e\x9b"));
    // In order: a lead byte with nothing after it, an overlong form, a surrogate, a code point
    // above U+10FFFF, and a sequence cut short.
    for (const char* bytes : {"caf\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(is_utf8(bytes)) << bytes;
}
