// The writers: whole files compared byte for byte with the expected documents.
#include <cmath>
#include <limits>

#include "description_fixture.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// JSON has no literal for NaN or infinity, so the cases below use these two to fix what is written
// instead: null for floats, a number in range for ints, and false for a bool.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInfinity = std::numeric_limits<float>::infinity();

CtrlInfo info(const std::string& in_name, uint32_t in_type, float in_value, float in_min = 0.0f, float in_max = 0.0f,
              const std::string& in_text = "") {
    CtrlInfo entry;
    entry.name = in_name;
    entry.text = in_text;
    entry.type = in_type;
    entry.value = in_value;
    entry.min = in_min;
    entry.max = in_max;
    return entry;
}

// Starts at the brace without the indentation before it, so the user of this text has to put eight
// spaces in front. The spaces inside the literal are part of the comparison.
const char kExampleInputs[] = R"({
            "NAME": "enabled",
            "TYPE": "bool",
            "DEFAULT": true
        })";

}  // namespace

// Covers the four parts of the format that vary by type. The gain entry has a minimum of 0 but
// still gets MIN, because a nonzero maximum brings in both keys. The other entries have a zero
// range and get neither. The int 3.7 is written as 3.
TEST_F(DescriptionTest, CtrlInfoExampleFileByteForByte) {
    const std::string name = new_name();
    const std::vector<CtrlInfo> list = {
        info("enabled", CtrlType::Bool, 1.0f),
        info("gain", CtrlType::Float, 0.5f, 0.0f, 2.0f),
        info("count", CtrlType::Int, 3.7f),
        info("label", CtrlType::Text, 0.0f, 0.0f, 0.0f, "hello"),
    };
    ASSERT_TRUE(write_control_info(name.c_str(), list));
    // The credit is spliced in from kCredit, so the raw literal begins with the quote that closes
    // it. Indentation, key order and the absence of a final line break all count in the
    // comparison.
    const std::string expected = std::string("{\n    \"CREDIT\": \"") + kCredit + R"(",
    "DESCRIPTION": "Dialtrove",
    "CATEGORIES": [
        "Parameter adjustment"
    ],
    "INPUTS": [
        {
            "NAME": "enabled",
            "TYPE": "bool",
            "DEFAULT": true
        },
        {
            "NAME": "gain",
            "TYPE": "float",
            "DEFAULT": 0.5,
            "MIN": 0.0,
            "MAX": 2.0
        },
        {
            "NAME": "count",
            "TYPE": "int",
            "DEFAULT": 3
        },
        {
            "NAME": "label",
            "TYPE": "text",
            "DEFAULT": "hello"
        }
    ]
})";
    EXPECT_EQ(read_file_bytes(expected_file_path(name)), with_line_ends(expected));
}

// A color is written as four integers taken from the bytes of its slot, a vec2f as two floats, one
// element to a line. The tint has no range, so its object ends after DEFAULT.
TEST_F(DescriptionTest, CtrlPlusInfoExampleFileByteForByte) {
    const std::string name = new_name();
    const std::vector<CtrlPlusInfo> list = {
        plus("tint", CtrlType::Color, byte_slot({255, 128, 0, 255})),
        plus("offset", CtrlType::Vec2f, slot({0.25f, -1.0f}), slot({-1.0f, -1.0f}), slot({1.0f, 1.0f})),
    };
    ASSERT_TRUE(write_control_info(name.c_str(), list));
    const std::string expected = std::string("{\n    \"CREDIT\": \"") + kCredit + R"(",
    "DESCRIPTION": "Dialtrove",
    "CATEGORIES": [
        "Parameter adjustment"
    ],
    "INPUTS": [
        {
            "NAME": "tint",
            "TYPE": "color",
            "DEFAULT": [
                255,
                128,
                0,
                255
            ]
        },
        {
            "NAME": "offset",
            "TYPE": "vec2f",
            "DEFAULT": [
                0.25,
                -1.0
            ],
            "MIN": [
                -1.0,
                -1.0
            ],
            "MAX": [
                1.0,
                1.0
            ]
        }
    ]
})";
    EXPECT_EQ(read_file_bytes(expected_file_path(name)), with_line_ends(expected));
}

namespace {

// Writes a list of one entry under in_name and compares the whole file with the document
// whose only input object has the members in_object.
template <class Entry>
void expect_single_entry_document(const std::string& in_name, const char* in_what, const Entry& in_entry,
                                  const char* in_object) {
    // ASSERT_TRUE leaves only this helper, not the test that called it, so the cases after a
    // failed write still run. The label is streamed into both checks because the cases share these
    // lines.
    ASSERT_TRUE(write_control_info(in_name.c_str(), std::vector<Entry>{in_entry})) << in_what;
    // The caller's text holds just the member lines, without a line break at the end. The braces
    // and their eight spaces are added here.
    EXPECT_EQ(read_file_bytes(expected_file_path(in_name)),
              expected_document({std::string("        {\n") + in_object + "\n        }"}))
        << in_what;
}

}  // namespace

// Fixes how each scalar type is spelled in the file, one entry to a document, so that a mismatch
// points at one rule.
TEST_F(DescriptionTest, CtrlInfoEntriesAsWritten) {
    struct Case {
        const char* what;
        CtrlInfo entry;
        const char* object;
    };
    // A bool is true only above zero, which makes -1 and NaN false. MIN and MAX appear together
    // when either float differs from zero, and -0.0 counts as zero. The int test looks at the
    // floats before truncation: a range of 0.5 to 0 is written, though both ends come out as 0.
    // Ints drop the fraction toward zero and are clamped, so -1e10 gives -2147483648. A float is
    // printed with the digits of its double, hence 0.10000000149011612 for 0.1f. Bool, event and
    // text entries take no range.
    const Case cases[] = {
        {"bool above zero", info("b", CtrlType::Bool, 0.5f), R"(            "NAME": "b",
            "TYPE": "bool",
            "DEFAULT": true)"},
        {"bool zero", info("b", CtrlType::Bool, 0.0f), R"(            "NAME": "b",
            "TYPE": "bool",
            "DEFAULT": false)"},
        {"bool negative", info("b", CtrlType::Bool, -1.0f), R"(            "NAME": "b",
            "TYPE": "bool",
            "DEFAULT": false)"},
        {"bool NaN", info("b", CtrlType::Bool, kNaN), R"(            "NAME": "b",
            "TYPE": "bool",
            "DEFAULT": false)"},
        {"event, range ignored", info("e", CtrlType::Event, 1.0f, 1.0f, 2.0f), R"(            "NAME": "e",
            "TYPE": "event",
            "DEFAULT": true)"},
        {"float without range", info("f", CtrlType::Float, 2.0f), R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": 2.0)"},
        {"float, range by max alone", info("f", CtrlType::Float, -1.0f, 0.0f, 2.0f), R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": -1.0,
            "MIN": 0.0,
            "MAX": 2.0)"},
        {"float -0.0 counts as no range", info("f", CtrlType::Float, -0.0f, -0.0f, -0.0f), R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": -0.0)"},
        {"float digits of the double", info("f", CtrlType::Float, 0.1f), R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": 0.10000000149011612)"},
        {"float NaN and infinities as null", info("f", CtrlType::Float, kNaN, -kInfinity, kInfinity),
         R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": null,
            "MIN": null,
            "MAX": null)"},
        {"int truncated toward zero", info("i", CtrlType::Int, 2.9f, -3.7f, 3.7f), R"(            "NAME": "i",
            "TYPE": "int",
            "DEFAULT": 2,
            "MIN": -3,
            "MAX": 3)"},
        {"int negative truncated", info("i", CtrlType::Int, -2.9f), R"(            "NAME": "i",
            "TYPE": "int",
            "DEFAULT": -2)"},
        {"int range tested on the floats", info("i", CtrlType::Int, 1.0f, 0.5f, 0.0f), R"(            "NAME": "i",
            "TYPE": "int",
            "DEFAULT": 1,
            "MIN": 0,
            "MAX": 0)"},
        {"int clamped to 32 bits, NaN as 0", info("i", CtrlType::Int, kNaN, -1e10f, kInfinity), R"(            "NAME": "i",
            "TYPE": "int",
            "DEFAULT": 0,
            "MIN": -2147483648,
            "MAX": 2147483647)"},
        {"text escaped, range ignored",
         info("q\"b\\s/", CtrlType::Text, 1.0f, 1.0f, 1.0f, std::string("\b\t\n\f\r\x01\x1f\x7f\xC3\xA9")),
         R"(            "NAME": "q\"b\\s/",
            "TYPE": "text",
            "DEFAULT": "\b\t\n\f\r\u0001\u001F)"
         "\x7f\xC3\xA9\""},
        {"name and text cut at a NUL", info(std::string("ab\0cd", 5), CtrlType::Text, 0.0f, 0.0f, 0.0f,
                                            std::string("x\0y", 3)),
         R"(            "NAME": "ab",
            "TYPE": "text",
            "DEFAULT": "x")"},
        {"long name whole", info("a_name_longer_than_fifteen", CtrlType::Bool, 1.0f), R"(            "NAME": "a_name_longer_than_fifteen",
            "TYPE": "bool",
            "DEFAULT": true)"},
    };
    // Each case gets its own name and therefore its own file. For the NUL case the strings are
    // built with explicit lengths, 5 and 3, because a plain literal would already end at the NUL
    // and the writer's own cut would go untested.
    for (const auto& c : cases) expect_single_entry_document(new_name(), c.what, c.entry, c.object);
}

// The same check for entries that carry slots. The type decides how many elements of a slot are
// used and whether they are read as floats or bytes; the rest of the slot must not affect the
// file.
TEST_F(DescriptionTest, CtrlPlusInfoEntriesAsWritten) {
    // The 7 sits in the third float, outside the two that a vec2f uses. Given as both minimum and
    // maximum, it must not make a range appear.
    const ValueSlot beyond_vec2f = slot({0.0f, 0.0f, 7.0f});
    // Declared again within this test because its entry is a CtrlPlusInfo, while the Case of the
    // test above holds a CtrlInfo.
    struct Case {
        const char* what;
        CtrlPlusInfo entry;
        const char* object;
    };
    // For colors and vectors the range test goes by bytes, over the elements the type uses. A
    // vec2f minimum of -0.0 has its sign bit set, so MIN and MAX are written, whereas a plain
    // float entry treats -0.0 as no range. A color looks at four bytes, so a 9 in the fifth is
    // ignored. One nonzero element is enough to bring in both arrays in full. NaN and infinity
    // become null in place, which keeps the array at its length.
    const Case cases[] = {
        {"scalar kinds use the slot's first float", plus("f", CtrlType::Float, slot({1.5f, 9.0f}), slot({-1.0f}), slot({}))
         , R"(            "NAME": "f",
            "TYPE": "float",
            "DEFAULT": 1.5,
            "MIN": -1.0,
            "MAX": 0.0)"},
        {"color without range", plus("c", CtrlType::Color, byte_slot({0, 0, 0, 1})), R"(            "NAME": "c",
            "TYPE": "color",
            "DEFAULT": [
                0,
                0,
                0,
                1
            ])"},
        {"color range only in its first 4 bytes", plus("c", CtrlType::Color, byte_slot({1, 2, 3, 4}),
                                                        byte_slot({0, 0, 0, 0, 9}), byte_slot({0, 0, 0, 0, 9})),
         R"(            "NAME": "c",
            "TYPE": "color",
            "DEFAULT": [
                1,
                2,
                3,
                4
            ])"},
        {"color range by max", plus("c", CtrlType::Color, byte_slot({1, 2, 3, 4}), byte_slot({}),
                                    byte_slot({0, 0, 0, 255})),
         R"(            "NAME": "c",
            "TYPE": "color",
            "DEFAULT": [
                1,
                2,
                3,
                4
            ],
            "MIN": [
                0,
                0,
                0,
                0
            ],
            "MAX": [
                0,
                0,
                0,
                255
            ])"},
        {"colorf with zero range", plus("c", CtrlType::Colorf, slot({0.5f, 0.25f, 0.0f, 1.0f})), R"(            "NAME": "c",
            "TYPE": "colorf",
            "DEFAULT": [
                0.5,
                0.25,
                0.0,
                1.0
            ])"},
        {"vec2f -0.0 is a range for bytes", plus("v", CtrlType::Vec2f, slot({1.0f, 2.0f}), slot({-0.0f}), slot({})),
         R"(            "NAME": "v",
            "TYPE": "vec2f",
            "DEFAULT": [
                1.0,
                2.0
            ],
            "MIN": [
                -0.0,
                0.0
            ],
            "MAX": [
                0.0,
                0.0
            ])"},
        {"vec2f ignores bytes beyond its two floats", plus("v", CtrlType::Vec2f, slot({1.0f, 2.0f}), beyond_vec2f,
                                                           beyond_vec2f),
         R"(            "NAME": "v",
            "TYPE": "vec2f",
            "DEFAULT": [
                1.0,
                2.0
            ])"},
        {"vec3f with NaN as null", plus("v", CtrlType::Vec3f, slot({kNaN, 0.5f, -kInfinity}), slot({}), slot({0, 0, 1})),
         R"(            "NAME": "v",
            "TYPE": "vec3f",
            "DEFAULT": [
                null,
                0.5,
                null
            ],
            "MIN": [
                0.0,
                0.0,
                0.0
            ],
            "MAX": [
                0.0,
                0.0,
                1.0
            ])"},
        {"vec4f range in its fourth float", plus("v", CtrlType::Vec4f, slot({1, 2, 3, 4}), slot({0, 0, 0, 1}), slot({})),
         R"(            "NAME": "v",
            "TYPE": "vec4f",
            "DEFAULT": [
                1.0,
                2.0,
                3.0,
                4.0
            ],
            "MIN": [
                0.0,
                0.0,
                0.0,
                1.0
            ],
            "MAX": [
                0.0,
                0.0,
                0.0,
                0.0
            ])"},
    };
    // The entry type is deduced from c.entry, so the helper calls the writer with a list of
    // CtrlPlusInfo here.
    for (const auto& c : cases) expect_single_entry_document(new_name(), c.what, c.entry, c.object);
}

TEST_F(DescriptionTest, EntriesWithoutAFileKindAreLeftOut) {
    const std::string info_name = new_name();
    // CtrlInfo holds a single float, so a vec2f or a color cannot be written from it and is
    // dropped like the unknown types 5 and 0xFFFFFFFF.
    const std::vector<CtrlInfo> infos = {info("v", CtrlType::Vec2f, 1.0f), info("c", CtrlType::Color, 1.0f),
                                         info("odd", 5, 1.0f), info("big", 0xFFFFFFFFu, 1.0f)};
    // Dropping all entries is not a failure: the write returns true and leaves a complete document
    // with no inputs. Only a list that is empty to begin with is turned down.
    ASSERT_TRUE(write_control_info(info_name.c_str(), infos));
    EXPECT_EQ(read_file_bytes(expected_file_path(info_name)), expected_document({}));

    const std::string plus_name = new_name();
    // The unknown type comes first, so this also shows that the writer goes on to the entries
    // after one it leaves out.
    const std::vector<CtrlPlusInfo> pluses = {plus("odd", 501, slot({1.0f})), plus("b", CtrlType::Bool, slot({1.0f}))};
    ASSERT_TRUE(write_control_info(plus_name.c_str(), pluses));
    EXPECT_EQ(read_file_bytes(expected_file_path(plus_name)), expected_document({std::string("        {\n") + R"(            "NAME": "b",
            "TYPE": "bool",
            "DEFAULT": true)" "\n        }"}));
}

// An empty list returns false in both overloads and has no side effects, whether or not the
// channel already has a file.
TEST_F(DescriptionTest, EmptyListWritesNothingAndKeepsTheOlderFile) {
    const std::string name = new_name();
    EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlInfo>{}));
    EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{}));
    // These checks must come before the first successful write below, which registers the path and
    // creates the file.
    std::string path;
    EXPECT_FALSE(registered_path(name, &path));
    EXPECT_FALSE(path_exists(expected_file_path(name)));

    ASSERT_TRUE(write_control_info(name.c_str(), std::vector<CtrlInfo>{info("enabled", CtrlType::Bool, 1.0f)}));
    // Taken from the disk after the good write, so the last comparison depends only on the file
    // staying the same and not on its format.
    const std::string older = read_file_bytes(expected_file_path(name));
    EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlInfo>{}));
    EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{}));
    EXPECT_EQ(read_file_bytes(expected_file_path(name)), older);
}

// The first document is the longer one, with two entries against one. If the second write did not
// truncate the file, the tail of the first would remain after it and the comparison would fail.
TEST_F(DescriptionTest, SecondWriteReplacesTheFirst) {
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), std::vector<CtrlInfo>{info("first_and_longer", CtrlType::Float, 1.0f),
                                                                      info("more", CtrlType::Bool, 1.0f)}));
    ASSERT_TRUE(write_control_info(name.c_str(), std::vector<CtrlInfo>{info("enabled", CtrlType::Bool, 1.0f)}));
    // The eight spaces supply the indentation that kExampleInputs leaves out before its opening
    // brace.
    EXPECT_EQ(read_file_bytes(expected_file_path(name)), expected_document({std::string("        ") + kExampleInputs}));
}
