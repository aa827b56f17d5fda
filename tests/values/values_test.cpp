// The value rules of dialtrove_values.h: one kind table, one answer to "has a range" that the
// description file's writer and reader share, values as text and JSON that read back as they
// were (floats by their shortest text), range checks and clamping, and the name and text limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "description_fixture.h"
#include "dialtrove_values.h"

namespace dialtrove {
namespace test {

namespace {

CtrlPlusInfo described(uint32_t in_type, const ValueSlot& in_min, const ValueSlot& in_max) {
    CtrlPlusInfo info = plus("c", in_type, ValueSlot{}, in_min, in_max);
    if (in_type == CtrlType::Int || in_type == CtrlType::Float) info.value[0] = 0.0f;
    return info;
}

class ValuesTest : public DescriptionTest {};

}  // namespace

TEST(KindTable, NamesCodesAndNumbersComeFromOneTable) {
    std::string listed;
    for (const KindInfo& kind : all_kinds()) {
        uint32_t type = 0;
        ASSERT_TRUE(kind_from_name(kind.name, &type)) << kind.name;
        EXPECT_EQ(type, kind.type);
        EXPECT_STREQ(kind_name(kind.type), kind.name);
        EXPECT_EQ(component_count(kind.type), kind.count);
        listed += (listed.empty() ? "" : ", ") + std::string(kind.name);
    }
    EXPECT_EQ(all_kinds().size(), 10u);
    EXPECT_EQ(listed, kind_names());
    EXPECT_EQ(kind_name(7), nullptr);
    EXPECT_EQ(kind_label(7), "kind 7");
    uint32_t type = 0;
    EXPECT_FALSE(kind_from_name("Float", &type));
}

// One answer for every kind, which the description file's writer follows: it writes MIN and MAX
// exactly for a description that has a range, and its reader finds the same range again.
TEST_F(ValuesTest, HasRangeGivesOneAnswerThatTheDescriptionFileKeeps) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        uint32_t type;
        ValueSlot min;
        ValueSlot max;
        bool ranged;
    };
    const std::vector<Case> cases = {
        {CtrlType::Bool, slot({1.0f}), slot({0.0f}), false},    // flags never have a range
        {CtrlType::Event, slot({0.0f}), slot({1.0f}), false},
        {CtrlType::Text, slot({1.0f}), slot({2.0f}), false},     // nor has a text
        {CtrlType::Float, slot({-0.0f}), slot({0.0f}), false},   // -0.0 is no limit of a scalar
        {CtrlType::Float, slot({0.0f}), slot({nan}), true},      // NaN is one
        {CtrlType::Int, slot({0.0f}), slot({5.0f}), true},
        {CtrlType::Vec2f, slot({-0.0f, 0.0f}), slot({0.0f, 0.0f}), true},  // any byte of a vector
        {CtrlType::Vec3f, slot({}), slot({}), false},
        {CtrlType::Color, byte_slot({0, 0, 0, 0}), byte_slot({0, 0, 0, 255}), true},
        {CtrlType::Colorf, slot({0, 0, 0, 0}), slot({1, 1, 1, 1}), true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ", " + kind_label(cases[i].type));
        CtrlPlusInfo info = described(cases[i].type, cases[i].min, cases[i].max);
        EXPECT_EQ(has_range(info), cases[i].ranged);
        EXPECT_EQ(format_min(info) == "-", !cases[i].ranged);
        if (std::isnan(cases[i].max[0])) continue;  // a NaN limit is not written to a file
        const std::string name = new_name("range");
        ASSERT_TRUE(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{info}));
        std::string path;
        ASSERT_TRUE(registered_path(name, &path));
        const std::string text = read_file_bytes(path);
        EXPECT_EQ(text.find("\"MIN\"") != std::string::npos, cases[i].ranged) << text;
        std::vector<CtrlPlusInfo> read;
        std::string why_not;
        ASSERT_TRUE(read_control_plus_info(name.c_str(), &read, &why_not)) << why_not;
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(has_range(read[0]), cases[i].ranged);
    }
}

TEST(ValueText, FloatsAreWrittenInTheShortestTextThatReadsBackTheSame) {
    const std::vector<std::pair<float, std::string>> cases = {
        {0.1f, "0.1"}, {0.75f, "0.75"}, {-1.0f, "-1"}, {1e10f, "1e+10"}, {16777216.0f, "16777216"},
        {3.4028235e38f, "3.4028235e+38"}, {1.17549435e-38f, "1.1754944e-38"}, {1.0f / 3.0f, "0.33333334"},
    };
    for (const auto& entry : cases) {
        const std::string text = format_float(entry.first);
        EXPECT_EQ(text, entry.second);
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), entry.first) << text;
        // The same number in JSON.
        EXPECT_EQ(value_json_text(CtrlType::Float, slot({entry.first}), ""), entry.second);
    }
}

// Each kind: typed text and JSON read back as the value they came from.
TEST(ValueText, EveryKindReadsBackWhatItWrites) {
    struct Case {
        uint32_t type;
        std::string text;  // as typed and as formatted
        std::string json;
    };
    const std::vector<Case> cases = {
        {CtrlType::Bool, "true", "true"},
        {CtrlType::Event, "false", "false"},
        {CtrlType::Float, "0.1", "0.1"},
        {CtrlType::Int, "-16777216", "-16777216"},
        {CtrlType::Text, "a\\tb", "\"a\\tb\""},
        {CtrlType::Vec2f, "0.5,-1", "[0.5,-1]"},
        {CtrlType::Vec3f, "1,2,3", "[1,2,3]"},
        {CtrlType::Vec4f, "1,2,3,4", "[1,2,3,4]"},
        {CtrlType::Color, "#FF8000C0", "[255,128,0,192]"},
        {CtrlType::Colorf, "1,0.5,0,1", "[1,0.5,0,1]"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(kind_label(entry.type));
        const CtrlPlusInfo info = described(entry.type, ValueSlot{}, ValueSlot{});
        CtrlPlus value;
        // A text is typed as itself: its tab is a tab.
        const std::string typed = entry.type == CtrlType::Text ? "a\tb" : entry.text;
        ASSERT_TRUE(parse_value(info, typed, &value).ok());
        EXPECT_EQ(format_value(entry.type, value.value, value.text), entry.text);
        EXPECT_EQ(value_json_text(entry.type, value.value, value.text), entry.json);
        CtrlPlus from_json;
        ASSERT_TRUE(parse_value_json(info, entry.json, &from_json).ok());
        EXPECT_TRUE(same_value(entry.type, value.value, value.text, from_json.value, from_json.text));
    }
}

TEST(ValueText, RefusalsNameTheControlAndTheirCode) {
    struct Case {
        uint32_t type;
        std::string text;
        bool json;
        ValueError code;
    };
    const std::vector<Case> cases = {
        {CtrlType::Int, "1.5", false, ValueError::BadValue},
        {CtrlType::Int, "16777217", false, ValueError::BadValue},
        {CtrlType::Bool, "yes", false, ValueError::BadValue},
        {CtrlType::Vec3f, "1,2", false, ValueError::BadValue},
        {CtrlType::Color, "#GG0000", false, ValueError::BadValue},
        {CtrlType::Float, "nan", false, ValueError::BadValue},
        {CtrlType::Text, std::string(236, 'x'), false, ValueError::TooLong},
        {CtrlType::Text, std::string("a\0b", 3), false, ValueError::BadValue},
        {CtrlType::Int, "1.5", true, ValueError::BadValue},
        {CtrlType::Color, "[256,0,0,0]", true, ValueError::BadValue},
        {CtrlType::Bool, "1", true, ValueError::BadValue},
        {CtrlType::Text, "\"" + std::string(236, 'x') + "\"", true, ValueError::TooLong},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(kind_label(entry.type) + " " + entry.text.substr(0, 20));
        CtrlPlusInfo info = described(entry.type, ValueSlot{}, ValueSlot{});
        info.name = "knob";
        CtrlPlus value;
        const ValueStatus status =
            entry.json ? parse_value_json(info, entry.text, &value) : parse_value(info, entry.text, &value);
        EXPECT_EQ(status.code, entry.code);
        EXPECT_NE(status.message.find("'knob'"), std::string::npos) << status.message;
    }
    EXPECT_EQ(check_control_name(std::string(16, 'n')).code, ValueError::TooLong);
    EXPECT_EQ(check_control_name("a=b").code, ValueError::BadValue);
    EXPECT_EQ(check_control_name("a\tb").code, ValueError::BadValue);
    EXPECT_TRUE(check_control_name(std::string(15, 'n')).ok());
}

TEST(ValueText, ARangeRefusesOrClampsEachComponent) {
    CtrlPlusInfo info = described(CtrlType::Vec2f, slot({0.0f, -1.0f}), slot({1.0f, 1.0f}));
    info.name = "pos";
    CtrlPlus value;
    ASSERT_TRUE(parse_value(info, "2,-3", &value).ok());
    bool clamped = false;
    const ValueStatus refused = check_range(info, false, &value, &clamped);
    EXPECT_EQ(refused.code, ValueError::OutOfRange);
    EXPECT_EQ(refused.message, "value 2,-3 for control 'pos' is outside its range 0,-1 to 1,1");
    EXPECT_FALSE(clamped);
    EXPECT_TRUE(check_range(info, true, &value, &clamped).ok());
    EXPECT_TRUE(clamped);
    EXPECT_EQ(format_value(info.type, value.value, ""), "1,-1");
    // Without a range nothing is out of it.
    CtrlPlusInfo open = described(CtrlType::Float, ValueSlot{}, ValueSlot{});
    ASSERT_TRUE(parse_value(open, "1e30", &value).ok());
    EXPECT_TRUE(check_range(open, false, &value, &clamped).ok());
}

}  // namespace test
}  // namespace dialtrove
