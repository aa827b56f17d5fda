// The reader of every kind and the writer to a path: one grammar for what is written and what
// is read, the descriptions that are refused with the reason, and the odd ones accepted.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include "description_fixture.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// The expected value for a DEFAULT of null. NaN is unequal even to itself, so it can only be
// checked through the bits that describe() prints.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Every field, the slots as the bytes of their first four floats (enough for every kind).
std::string describe(const CtrlPlusInfo& in_entry) {
    std::ostringstream text;
    text << in_entry.name << " | " << in_entry.type << " | " << in_entry.text;
    // Unused elements are compared as well, so the reader must leave them with the same bits as
    // the expected entry, not just fill the ones its kind uses. The limits are treated the same
    // way, which makes a range that appears or disappears visible.
    for (const ValueSlot* slot : {&in_entry.value, &in_entry.min, &in_entry.max}) {
        text << " |";
        for (size_t i = 0; i < 4; ++i) {
            uint32_t bits = 0;
            // The decimal number is there for the person reading a failure, and the bits make the
            // comparison exact: 1 prints as 1/3f800000. Bits tell -0 from 0, let equal NaNs match,
            // and show colour bytes that mean nothing as a float. Copying with memcpy avoids the
            // undefined behaviour of reading a float through an integer pointer.
            std::memcpy(&bits, &(*slot)[i], sizeof bits);
            text << ' ' << (*slot)[i] << '/' << std::hex << bits << std::dec;
        }
    }
    return text.str();
}

// Comparing these vectors checks the number and order of the controls along with their contents.
std::vector<std::string> describe_list(const std::vector<CtrlPlusInfo>& in_list) {
    std::vector<std::string> result;
    for (const auto& entry : in_list) result.push_back(describe(entry));
    return result;
}

// One entry of every kind, with and without ranges, as the project's example file has them.
std::vector<CtrlPlusInfo> example_list() {
    // The project's example file must read as exactly this list, so a control added, moved or
    // changed here must be changed there too. Ranges appear on a float, an int, a vector and a
    // float colour. The tint is built from bytes and fog from floats, since the two colour kinds
    // store their components differently.
    return {
        plus("enabled", CtrlType::Bool, slot({1.0f})),
        plus("jump", CtrlType::Event, slot({0.0f})),
        plus("gain", CtrlType::Float, slot({0.5f}), slot({0.0f}), slot({2.0f})),
        plus("label", CtrlType::Text, {}, {}, {}, "hello"),
        plus("count", CtrlType::Int, slot({3.0f}), slot({0.0f}), slot({10.0f})),
        plus("offset", CtrlType::Vec2f, slot({0.25f, -1.0f}), slot({-1.0f, -1.0f}), slot({1.0f, 1.0f})),
        plus("position", CtrlType::Vec3f, slot({0.0f, 1.5f, -2.0f})),
        plus("rotation", CtrlType::Vec4f, slot({0.0f, 0.0f, 0.0f, 1.0f})),
        plus("tint", CtrlType::Color, byte_slot({255, 128, 0, 255})),
        plus("fog", CtrlType::Colorf, slot({0.5f, 0.5f, 0.5f, 1.0f}), slot({0.0f, 0.0f, 0.0f, 0.0f}),
             slot({1.0f, 1.0f, 1.0f, 1.0f})),
    };
}

// The caller separates several objects with commas. The argument is not checked, so document("1")
// gives an INPUTS array holding a bare number, which one of the refusals below relies on.
std::string document(const std::string& in_objects) { return R"({"CREDIT": "c", "INPUTS": [)" + in_objects + "]}"; }

}  // namespace

// The entries are compared by the bits of their slots, so a writer that rounds a number in its
// text, or a reader that parses it slightly off, fails here even when both print alike.
TEST_F(DescriptionTest, EveryKindRoundTripsThroughTheWritersAndTheReaders) {
    const std::vector<CtrlPlusInfo> written = example_list();

    // By channel name: registered, and found again through the registration.
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), written));
    std::vector<CtrlPlusInfo> by_name;
    std::string error;
    ASSERT_TRUE(read_control_plus_info(name.c_str(), &by_name, &error)) << error;
    EXPECT_EQ(describe_list(by_name), describe_list(written));

    // By path: the same document, byte for byte, and no registration.
    const ScratchFolder folder("dialtrove_plus");
    const std::string path = folder.file("saved.json");
    ASSERT_TRUE(write_control_info_file(path.c_str(), written));
    // The first file is the one the writer by name left in the description folder. Since whole
    // files are compared, line ends and indentation included, a change of layout in one writer has
    // to reach the other.
    EXPECT_EQ(read_file_bytes(path), read_file_bytes(expected_file_path(name)));
    std::vector<CtrlPlusInfo> by_path;
    ASSERT_TRUE(read_control_plus_info_file(path.c_str(), &by_path, &error)) << error;
    EXPECT_EQ(describe_list(by_path), describe_list(written));
}

// This reads a file that no writer in the test produced, so a mistake shared by writer and reader,
// which a round trip would miss, can show up here.
TEST_F(DescriptionTest, TheProjectsExampleFileReadsAsItsEntries) {
    std::vector<CtrlPlusInfo> list;
    std::string error;
    ASSERT_TRUE(read_control_plus_info_file(DIALTROVE_EXAMPLE_CONTROLS, &list, &error)) << error;
    EXPECT_EQ(describe_list(list), describe_list(example_list()));
}

// The old content is 100000 characters, far longer than the new document. A writer that only
// overwrote the start of the file would leave a tail of x behind, and the reader would refuse the
// result as invalid JSON.
TEST_F(DescriptionTest, WriterToAPathReplacesTheFileWhole) {
    const ScratchFolder folder("dialtrove_plus");
    const std::string path = folder.write("preset.json", std::string(100000, 'x'));
    const std::vector<CtrlPlusInfo> one = {plus("a", CtrlType::Bool, slot({1.0f}))};
    ASSERT_TRUE(write_control_info_file(path.c_str(), one));
    std::vector<CtrlPlusInfo> list;
    ASSERT_TRUE(read_control_plus_info_file(path.c_str(), &list));
    EXPECT_EQ(describe_list(list), describe_list(one));
    // Only the file itself is left in the folder: the temporary file became it.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        ++entries;
        EXPECT_EQ(entry.path().filename().string(), "preset.json");
    }
    // The count rules out an empty folder, for which the loop above would check nothing. It has to
    // come before taken.json is created below, as that would be a second entry.
    EXPECT_EQ(entries, 1u);

    EXPECT_FALSE(write_control_info_file(path.c_str(), {})) << "an empty list";
    EXPECT_FALSE(write_control_info_file(nullptr, one));
    EXPECT_EQ(describe_list(list), describe_list(one));
    // A folder in the file's place stays, and the write fails.
    std::filesystem::create_directory(folder.file("taken.json"));
    EXPECT_FALSE(write_control_info_file(folder.file("taken.json").c_str(), one));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("taken.json")));
}

// Each refusal must leave an error that a caller can put in one line of its own: it starts with
// the file, gives the control where there is one, and then states the problem. The caller's list
// must survive the failure.
TEST_F(DescriptionTest, DescriptionsThatCannotWorkAreRefusedWithTheControlAndTheProblem) {
    struct Case {
        const char* what;
        std::string document;
        // A fragment that must occur somewhere in the error. Some cases include the position and
        // name of the control, while others give only the words that matter to them.
        std::string message;
    };
    // Lines and columns count from 1: in the first document the quote that opens "TYPE", where a
    // comma was due, is character 29. Vector elements count from 0, so 3.0 in [0.0, 0.0, 3.0] is
    // element 2. Limits are compared with each other before DEFAULT is compared with them: 1.5
    // fits neither MIN 2 nor MAX 1, yet the message is about the limits. An int refuses 2.0
    // because of how it is written. TYPE is compared over its full length, so "float" followed by
    // a NUL and more is no kind. A line break in a name is printed as \x0A.
    const Case cases[] = {
        {"not JSON", R"({ "INPUTS": [ { "NAME": "a" "TYPE": "float" } ] })", "is not valid JSON at line 1, column 29"},
        {"not JSON, line 3", "{\n  \"INPUTS\": [\n    x ] }", "is not valid JSON at line 3, column 5: Invalid value"},
        {"not an object", "[1]", "is not a JSON object"},
        {"no inputs", R"({"CREDIT": "c"})", "has no \"INPUTS\" array of controls"},
        {"input not an object", document("1"), "INPUTS[0]: each input must be an object"},
        {"no name", document(R"({"TYPE": "bool", "DEFAULT": true})"), "INPUTS[0]: NAME must be a non-empty string"},
        {"name with =", document(R"({"NAME": "a=b", "TYPE": "bool", "DEFAULT": true})"),
         "INPUTS[0] ('a=b'): NAME must not contain '='"},
        {"name with a line break", document(R"({"NAME": "a\nb", "TYPE": "bool", "DEFAULT": true})"),
         "INPUTS[0] ('a\\x0Ab'): NAME must not contain a line break"},
        {"name with a carriage return", document(R"({"NAME": "a\rb", "TYPE": "bool", "DEFAULT": true})"),
         "NAME must not contain a line break"},
        {"unknown kind", document(R"({"NAME": "a", "TYPE": "double", "DEFAULT": 1})"),
         "('a'): TYPE must be one of bool, event, float, text, int, vec2f, vec3f, vec4f, color, colorf"},
        {"a kind with more after an escaped NUL", document(R"({"NAME": "a", "TYPE": "float\u0000x", "DEFAULT": 1.0})"),
         "('a'): TYPE must be one of"},
        {"no default", document(R"({"NAME": "a", "TYPE": "float"})"), "('a'): DEFAULT is missing"},
        {"MIN alone", document(R"({"NAME": "a", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0})"),
         "('a'): MIN and MAX must be given together"},
        {"float MIN above MAX", document(R"({"NAME": "gain", "TYPE": "float", "DEFAULT": 1.5, "MIN": 2.0, "MAX": 1.0})"),
         "('gain'): MIN (2) is greater than MAX (1), so no value fits"},
        {"int MIN above MAX", document(R"({"NAME": "n", "TYPE": "int", "DEFAULT": 0, "MIN": 5, "MAX": -5})"),
         "('n'): MIN (5) is greater than MAX (-5)"},
        {"vector MIN above MAX",
         document(R"({"NAME": "v", "TYPE": "vec2f", "DEFAULT": [0.0, 0.0], "MIN": [0.0, 1.0], "MAX": [1.0, 0.5]})"),
         "('v'): MIN element 1 (1) is greater than MAX element 1 (0.5)"},
        {"colour MIN above MAX",
         document(R"({"NAME": "c", "TYPE": "color", "DEFAULT": [9, 9, 9, 9], "MIN": [9, 9, 9, 9], "MAX": [8, 9, 9, 9]})"),
         "('c'): MIN element 0 (9) is greater than MAX element 0 (8)"},
        {"float default outside", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 2.5, "MIN": 0.0, "MAX": 2.0})"),
         "('g'): DEFAULT (2.5) lies outside the range 0 to 2"},
        {"int default outside", document(R"({"NAME": "n", "TYPE": "int", "DEFAULT": -1, "MIN": 0, "MAX": 10})"),
         "('n'): DEFAULT (-1) lies outside the range 0 to 10"},
        {"vector default outside",
         document(R"({"NAME": "v", "TYPE": "vec3f", "DEFAULT": [0.0, 0.0, 3.0], "MIN": [0.0, 0.0, 0.0],
                      "MAX": [1.0, 1.0, 1.0]})"),
         "('v'): DEFAULT element 2 (3) lies outside the range 0 to 1"},
        {"float beyond its range", document(R"({"NAME": "big", "TYPE": "float", "DEFAULT": 1e39})"),
         "('big'): DEFAULT is beyond the float range"},
        {"negative float beyond its range",
         document(R"({"NAME": "big", "TYPE": "float", "DEFAULT": 0.0, "MIN": -1e39, "MAX": 1.0})"),
         "('big'): MIN is beyond the float range"},
        {"vector element beyond the float range",
         document(R"({"NAME": "v", "TYPE": "vec2f", "DEFAULT": [0.0, 4e38]})"), "('v'): DEFAULT is beyond the float range"},
        {"int beyond its range", document(R"({"NAME": "n", "TYPE": "int", "DEFAULT": 2147483648})"),
         "('n'): DEFAULT is beyond the int range"},
        {"int as a fraction", document(R"({"NAME": "n", "TYPE": "int", "DEFAULT": 2.0})"),
         "('n'): DEFAULT must be a whole number"},
        {"flag as a number", document(R"({"NAME": "f", "TYPE": "bool", "DEFAULT": 1})"),
         "('f'): DEFAULT must be true or false"},
        {"flag with a range", document(R"({"NAME": "f", "TYPE": "event", "DEFAULT": false, "MIN": 0, "MAX": 1})"),
         "('f'): a event control has no MIN and MAX"},
        {"text with a range", document(R"({"NAME": "t", "TYPE": "text", "DEFAULT": "", "MIN": 0, "MAX": 1})"),
         "('t'): a text control has no MIN and MAX"},
        {"text as a number", document(R"({"NAME": "t", "TYPE": "text", "DEFAULT": 1})"),
         "('t'): DEFAULT must be a string"},
        {"colour component too large", document(R"({"NAME": "c", "TYPE": "color", "DEFAULT": [0, 0, 256, 0]})"),
         "('c'): DEFAULT must be an array of 4 integers from 0 to 255"},
        {"vector of the wrong size", document(R"({"NAME": "v", "TYPE": "vec3f", "DEFAULT": [0.0, 1.0]})"),
         "('v'): DEFAULT must be an array of 3 numbers"},
        {"a limit without a number", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 0.0, "MIN": null, "MAX": 1.0})"),
         "('g'): MIN must be a number"},
        {"a name twice",
         document(R"({"NAME": "a", "TYPE": "bool", "DEFAULT": true}, {"NAME": "a", "TYPE": "int", "DEFAULT": 1})"),
         "INPUTS[1] ('a'): the name appears twice"},
    };
    const ScratchFolder folder("dialtrove_plus");
    const std::vector<CtrlPlusInfo> held = {plus("held", CtrlType::Float, slot({9.0f}))};
    for (const Case& each : cases) {
        const std::string path = folder.write("refused.json", each.document);
        // Starts each case from a list with content, so a reader that cleared or partly filled it
        // before finding the problem would be caught. The repeated name is the sharpest case, as
        // its first control is valid.
        std::vector<CtrlPlusInfo> list = held;
        std::string error;
        EXPECT_FALSE(read_control_plus_info_file(path.c_str(), &list, &error)) << each.what;
        // Searching backwards from position 0 can only match at the very start, so this checks
        // that the error begins with the file's path.
        EXPECT_EQ(error.rfind("description file '" + path + "'", 0), 0u) << each.what << ": " << error;
        EXPECT_NE(error.find(each.message), std::string::npos) << each.what << ": " << error;
        // The path, the control's name and the parser's own message all go into the error, and
        // none may bring a line break with it.
        EXPECT_EQ(error.find('\n'), std::string::npos) << each.what << ": one line";
        EXPECT_NE(error.back(), '.') << each.what << ": the caller ends the line";
        EXPECT_EQ(describe_list(list), describe_list(held)) << each.what << ": the list is untouched";
    }
}

// Success is not enough here: the list must also hold exactly the expected entries, down to the
// bits of their slots.
TEST_F(DescriptionTest, OddButWorkableDescriptionsAreAccepted) {
    struct Case {
        const char* what;
        std::string document;
        std::vector<CtrlPlusInfo> read;
    };
    // A null DEFAULT is read as NaN, although null is refused for a limit. When MIN and MAX are
    // both 0 the control has no range, so a DEFAULT of 5 is not outside it; limits of -0.0 count
    // as 0 too and must come back with the bits of a control without a range. A text ends at an
    // escaped NUL. Int values are held as floats, so the limit 2147483647 becomes the nearest
    // float, 2147483648, while -2147483648 is exact. Members the reader does not know, even nested
    // ones, are skipped.
    const Case cases[] = {
        {"an integer for a float", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 1, "MIN": 0, "MAX": 2})"),
         {plus("g", CtrlType::Float, slot({1.0f}), slot({0.0f}), slot({2.0f}))}},
        {"integers in a vector", document(R"({"NAME": "v", "TYPE": "vec2f", "DEFAULT": [1, -2]})"),
         {plus("v", CtrlType::Vec2f, slot({1.0f, -2.0f}))}},
        {"null, the writer's NaN", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": null})"),
         {plus("g", CtrlType::Float, slot({kNaN}))}},
        {"a zero range is no range", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 5.0, "MIN": 0.0, "MAX": 0.0})"),
         {plus("g", CtrlType::Float, slot({5.0f}))}},
        {"a zero range of negative zeros", document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 5.0, "MIN": -0.0,
                                                         "MAX": -0.0})"),
         {plus("g", CtrlType::Float, slot({5.0f}))}},
        {"a text up to an escaped NUL", document(R"({"NAME": "t", "TYPE": "text", "DEFAULT": "ab\u0000cd"})"),
         {plus("t", CtrlType::Text, {}, {}, {}, "ab")}},
        {"the edges of the ranges",
         document(R"({"NAME": "f", "TYPE": "float", "DEFAULT": 3.4028234663852886e38, "MIN": -3.4028234663852886e38,
                      "MAX": 3.4028234663852886e38},
                     {"NAME": "i", "TYPE": "int", "DEFAULT": -2147483648, "MIN": -2147483648, "MAX": 2147483647})"),
         {plus("f", CtrlType::Float, slot({FLT_MAX}), slot({-FLT_MAX}), slot({FLT_MAX})),
          plus("i", CtrlType::Int, slot({-2147483648.0f}), slot({-2147483648.0f}), slot({2147483647.0f}))}},
        {"a default on the edge of its range",
         document(R"({"NAME": "g", "TYPE": "float", "DEFAULT": 2.0, "MIN": 0.0, "MAX": 2.0})"),
         {plus("g", CtrlType::Float, slot({2.0f}), slot({0.0f}), slot({2.0f}))}},
        {"a long name and other members", document(R"({"NAME": "sixteen_letters_", "TYPE": "bool", "DEFAULT": false,
                                                        "NOTE": [1, {"x": 2}]})"),
         {plus("sixteen_letters_", CtrlType::Bool, slot({0.0f}))}},
        {"no inputs", document(""), {}},
    };
    const ScratchFolder folder("dialtrove_plus");
    for (const Case& each : cases) {
        const std::string path = folder.write("odd.json", each.document);
        // The list starts with an unrelated entry that a successful read must replace, not add to.
        // This matters most for the document with no inputs, which must succeed and leave the list
        // empty, although the writer refuses to write an empty list.
        std::vector<CtrlPlusInfo> list = {plus("held", CtrlType::Bool, {})};
        std::string error;
        EXPECT_TRUE(read_control_plus_info_file(path.c_str(), &list, &error)) << each.what << ": " << error;
        EXPECT_EQ(describe_list(list), describe_list(each.read)) << each.what;
    }
}

// Reading by name can fail at three points, each with its own message: the name cannot be a file
// name, no file is registered for it, or the registered file lies outside the description folder.
TEST_F(DescriptionTest, ReadByNameNeedsAValidNameAndARegisteredFileInTheFolder) {
    std::vector<CtrlPlusInfo> list;
    std::string error;
    EXPECT_FALSE(read_control_plus_info("a/b", &list, &error));
    EXPECT_NE(error.find("'a/b' cannot name a description file"), std::string::npos) << error;
    EXPECT_FALSE(is_valid_description_name("a/b"));
    EXPECT_TRUE(is_valid_description_name("a b"));
    // Windows reserves these device names in any letter case and also with an extension, so a file
    // cannot be given one. The superscript digits 1 to 3 count as well, here once as the single
    // byte B9 and once as the UTF-8 pair C2 B3.
    for (const char* device : {"NUL", "com1", "COM\xB9", "LPT\xC2\xB3.json"}) EXPECT_FALSE(is_valid_description_name(device)) << device;

    // This name is valid, so the failure comes from the missing registration, and the error quotes
    // the channel.
    const std::string unregistered = new_name();
    EXPECT_FALSE(read_control_plus_info(unregistered.c_str(), &list, &error));
    EXPECT_NE(error.find("no description file is registered for channel '" + unregistered + "'"), std::string::npos)
        << error;

    // A registration that points out of the folder is not followed there.
    const ScratchFolder folder("dialtrove_plus");
    // The document itself is valid, so only its place can be the reason for the refusal. Reading
    // it by path further down proves that.
    const std::string outside = folder.write("outside.json", document(R"({"NAME": "a", "TYPE": "bool", "DEFAULT": true})"));
    const std::string elsewhere = new_name();
    register_path(elsewhere, outside);
    EXPECT_FALSE(read_control_plus_info(elsewhere.c_str(), &list, &error));
    EXPECT_NE(error.find("is not in the description folder"), std::string::npos) << error;
    // The folder rule applies to registrations only. A caller who passes a path has chosen the
    // file, so the same document is read from outside the folder.
    EXPECT_TRUE(read_control_plus_info_file(outside.c_str(), &list, &error)) << "the same file by its path: " << error;

    EXPECT_FALSE(read_control_plus_info(new_name().c_str(), nullptr, &error));
    EXPECT_FALSE(read_control_plus_info_file("", &list, &error));
}
