// The reader: round trips through the writer, the documents it refuses, and the odd documents
// it accepts, each with what it appends to the caller's list.
#include <cfloat>
#include <cmath>
#include <sstream>

#include "description_fixture.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// The text comes last here, though it is the second member of CtrlInfo, so that entries without
// text can leave it out along with the range. The initializer goes by position, so a change in the
// order of the struct's members has to be matched here.
CtrlInfo info(const std::string& in_name, uint32_t in_type, float in_value, float in_min = 0.0f, float in_max = 0.0f,
              const std::string& in_text = "") {
    return CtrlInfo{in_name, in_text, in_type, in_value, in_min, in_max};
}

std::string describe(const CtrlInfo& in_entry) {
    std::ostringstream text;
    text << in_entry.name << " | " << in_entry.type << " | " << in_entry.value << " | " << in_entry.min << " | "
         << in_entry.max << " | " << in_entry.text;
    return text.str();
}

// Keeps the list order, so comparing two results checks count, order and fields at once, and a
// failed EXPECT_EQ prints readable text.
std::vector<std::string> describe_list(const std::vector<CtrlInfo>& in_list) {
    std::vector<std::string> result;
    for (const auto& entry : in_list) result.push_back(describe(entry));
    return result;
}

// A list that holds an entry already: reading appends after it and never clears it.
const CtrlInfo kHeld = {"held", "", CtrlType::Float, 9.0f, 0.0f, 0.0f};

// The objects are pasted in unchecked, so a case can pass broken JSON. The closing brackets still
// follow it: an object cut off after "NAME": runs straight into them.
std::string inputs(const std::string& in_objects) { return R"({"CREDIT": "c", "INPUTS": [)" + in_objects + "]}"; }

// An entry that reads without error, put first in many cases. Finding kReadA in the list shows
// that reading got past this object before it stopped; true is read as 1.0 and the absent range as
// 0.
const std::string kBoolA = R"({"NAME": "a", "TYPE": "bool", "DEFAULT": true})";
const CtrlInfo kReadA = {"a", "", CtrlType::Bool, 1.0f, 0.0f, 0.0f};

// {"a": {"a": ... 1 ... }}, in_depth objects deep.
std::string nested_objects(int in_depth) {
    // Built with a loop and a fill, not by recursion, so the helper itself copes with 100000
    // levels. A depth of 2 gives {"a": {"a": 1}}.
    std::string text;
    for (int i = 0; i < in_depth; ++i) text += R"({"a": )";
    return text + "1" + std::string(in_depth, '}');
}

// Here what labels a failure and appended lists only the entries expected after kHeld. Refused
// documents fill it too, because entries completed before the error stay in the list.
struct DocumentCase {
    const char* what;
    std::string document;
    std::vector<CtrlInfo> appended;
};

}  // namespace

TEST_F(DescriptionTest, RoundTripThroughWriterAndReader) {
    const std::string name = new_name();
    // Several entries hold more than the file keeps for their type, such as a range on a bool or
    // fractions on an int, so the list read back differs from this one on purpose.
    const std::vector<CtrlInfo> written = {
        info("enabled", CtrlType::Bool, 0.5f, 3.0f, 4.0f),
        info("fire", CtrlType::Event, 0.0f),
        info("gain", CtrlType::Float, 0.1f, -2.5f, 1e-7f),
        info("plain", CtrlType::Float, -0.0f),
        info("count", CtrlType::Int, 3.7f, -10.2f, 10.9f),
        info("label", CtrlType::Text, 5.0f, 1.0f, 2.0f, "he said \"hi\"\n\\ \xC3\xA9"),
    };
    ASSERT_TRUE(write_control_info(name.c_str(), written));
    std::vector<CtrlInfo> list = {kHeld};
    ASSERT_TRUE(read_control_info(name.c_str(), &list));
    // The bool 0.5 comes back as 1.0 and loses its range 3 to 4. The int drops its fractions
    // toward zero, so 3.7, -10.2 and 10.9 become 3, -10 and 10. The text entry keeps its string,
    // quotes, line break and UTF-8 bytes included, but not its numbers.
    const std::vector<CtrlInfo> expected = {
        kHeld,
        info("enabled", CtrlType::Bool, 1.0f),
        info("fire", CtrlType::Event, 0.0f),
        info("gain", CtrlType::Float, 0.1f, -2.5f, 1e-7f),
        info("plain", CtrlType::Float, -0.0f),
        info("count", CtrlType::Int, 3.0f, -10.0f, 10.0f),
        info("label", CtrlType::Text, 0.0f, 0.0f, 0.0f, "he said \"hi\"\n\\ \xC3\xA9"),
    };
    EXPECT_EQ(describe_list(list), describe_list(expected));
    // Index 4 is "plain", since kHeld takes index 0.
    EXPECT_TRUE(std::signbit(list[4].value));  // -0.0 stays negative
}

// Runs in the child process. The parent passes the channel name as the only argument, and the exit
// code tells it whether the write succeeded.
DIALTROVE_CHILD_ROLE(write_description) {
    const std::vector<CtrlInfo> list = {info("from_child", CtrlType::Int, 42.0f, 1.0f, 99.0f)};
    return write_control_info(args.at(0).c_str(), list) ? 0 : 1;
}

TEST_F(DescriptionTest, AnotherProcessFindsTheFileByTheChannelName) {
    const std::string name = new_name();
    ChildProcess child("write_description", {name});
    ASSERT_TRUE(child.started()) << "system error " << child.start_error();
    // Waiting for the exit code before reading means the child has finished writing, so the read
    // cannot race with it.
    ASSERT_EQ(child.wait(), 0);
    std::vector<CtrlInfo> list;
    ASSERT_TRUE(read_control_info(name.c_str(), &list));
    EXPECT_EQ(describe_list(list), describe_list({info("from_child", CtrlType::Int, 42.0f, 1.0f, 99.0f)}));
}

TEST_F(DescriptionTest, ReadFailsWithoutARegisteredFile) {
    // One list goes through the failing reads below, so the single check at the end proves that
    // none of them added to it or cleared it.
    std::vector<CtrlInfo> list = {kHeld};
    EXPECT_FALSE(read_control_info(new_name().c_str(), &list)) << "no key";

    // The channel's key exists here and holds control_info, but that value alone must not count as
    // a registered file.
    const std::string without_companion = new_name();
    RegStore store;
    store.init(("Dialtrove\\" + without_companion).c_str());
    store.set_int("control_info", 5);
    EXPECT_FALSE(read_control_info(without_companion.c_str(), &list)) << "a value without its companion";

    // The path is registered but no document is written to it, so the lookup succeeds and opening
    // the file is what fails.
    const std::string missing_file = new_name();
    register_path(missing_file, expected_file_path(missing_file));
    EXPECT_FALSE(read_control_info(missing_file.c_str(), &list)) << "no file";

    EXPECT_FALSE(read_control_info(missing_file.c_str(), nullptr)) << "no list";
    EXPECT_EQ(describe_list(list), describe_list({kHeld}));
}

// An entry is appended when its object closes, not when the whole document has been accepted. A
// later error makes the read return false but does not take earlier entries back.
TEST_F(DescriptionTest, RefusedDocumentsKeepWhatWasAppendedBefore) {
    // The kind of a value must suit the entry's current type, and the spelling of a number decides
    // its kind: 2 is refused for a float and 2.0 for an int. This holds under unknown keys too, as
    // with "STEP": 1 in a float entry. In the case with the value before its type, 1.5 arrives
    // while the type is still the bool left by the entry before, so it is refused.
    const DocumentCase cases[] = {
        {"empty file", "", {}},
        {"white space only", " \n\t ", {}},
        {"cut off", inputs(kBoolA + R"(, {"NAME": )"), {kReadA}},
        {"trailing content", inputs(kBoolA) + " x", {kReadA}},
        {"two root values", inputs(kBoolA) + " {}", {kReadA}},
        {"comment", inputs(kBoolA) + " /* note */", {kReadA}},
        {"trailing comma", inputs(kBoolA + ","), {kReadA}},
        {"NaN literal", inputs(kBoolA + R"(, {"NAME": "f", "TYPE": "float", "DEFAULT": NaN})"), {kReadA}},
        {"vec2f", inputs(kBoolA + R"(, {"NAME": "v", "TYPE": "vec2f", "DEFAULT": [1.0, 2.0]})"), {kReadA}},
        {"vec3f", inputs(kBoolA + R"(, {"NAME": "v", "TYPE": "vec3f"})"), {kReadA}},
        {"vec4f", inputs(kBoolA + R"(, {"NAME": "v", "TYPE": "vec4f"})"), {kReadA}},
        {"color", inputs(kBoolA + R"(, {"NAME": "c", "TYPE": "color"})"), {kReadA}},
        {"colorf", inputs(kBoolA + R"(, {"NAME": "c", "TYPE": "colorf"})"), {kReadA}},
        {"type names match case", inputs(R"({"NAME": "b", "TYPE": "Bool"})"), {}},
        {"float from an integer literal", inputs(R"({"NAME": "f", "TYPE": "float", "DEFAULT": 2})"), {}},
        {"int from a fraction", inputs(R"({"NAME": "i", "TYPE": "int", "DEFAULT": 2.0})"), {}},
        {"int from an exponent", inputs(R"({"NAME": "i", "TYPE": "int", "MIN": 1e2})"), {}},
        {"bool from a number", inputs(R"({"NAME": "b", "TYPE": "bool", "DEFAULT": 1})"), {}},
        {"text from a number", inputs(R"({"NAME": "t", "TYPE": "text", "DEFAULT": 1})"), {}},
        {"float from a string", inputs(R"({"NAME": "f", "TYPE": "float", "DEFAULT": "1.0"})"), {}},
        {"int from a flag", inputs(R"({"NAME": "i", "TYPE": "int", "DEFAULT": true})"), {}},
        {"wrong kind under an unknown key", inputs(R"({"NAME": "f", "TYPE": "float", "STEP": 1})"), {}},
        {"value before its type takes the previous type",
         inputs(kBoolA + R"(, {"NAME": "f", "DEFAULT": 1.5, "TYPE": "float"})"), {kReadA}},
        {"unclosed deep nesting", inputs(std::string(100000, '[')), {}},
    };
    for (const auto& c : cases) {
        // A new name for each case keeps a document from being found under the name of an earlier
        // one.
        const std::string name = new_name();
        register_document(name, c.document);
        std::vector<CtrlInfo> list = {kHeld};
        EXPECT_FALSE(read_control_info(name.c_str(), &list)) << c.what;
        std::vector<CtrlInfo> expected = {kHeld};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(describe_list(list), describe_list(expected)) << c.what;
    }
}

// The plain reader has no place for a vector, so it fails at the vec2f entry, yet the two scalar
// entries before it remain in the list.
TEST_F(DescriptionTest, VectorEntryStopsAFileWrittenFromCtrlPlusInfo) {
    const std::string name = new_name();
    std::vector<CtrlPlusInfo> written(3);
    written[0].name = "enabled";
    written[0].type = CtrlType::Bool;
    written[0].value[0] = 1.0f;
    written[1].name = "gain";
    written[1].type = CtrlType::Float;
    written[1].value[0] = 0.5f;
    written[2].name = "offset";
    written[2].type = CtrlType::Vec2f;
    ASSERT_TRUE(write_control_info(name.c_str(), written));
    std::vector<CtrlInfo> list;
    EXPECT_FALSE(read_control_info(name.c_str(), &list));
    EXPECT_EQ(describe_list(list), describe_list({info("enabled", CtrlType::Bool, 1.0f), info("gain", CtrlType::Float, 0.5f)}));
}

// Documents that are well-formed JSON but not what the writer produces. The reader reacts to keys,
// values and brackets as they come, without checking the overall shape, and these cases pin down
// the results so that a change to it shows up here.
TEST_F(DescriptionTest, OddDocumentsReadAsTheEventsSay) {
    const float kInfinity = std::numeric_limits<float>::infinity();
    // In the nested array case, the bracket that closes ["s"] is taken for the end of the input
    // list, so "b" and "c" are lost. In the nested object case, the inner brace starts a fresh
    // entry: MIN 1.5 is gone, the type float stays, and the inner closing brace appends "inner".
    // What follows in the outer object is ignored. Integers of 32 bits wrap, so 4294967295 reads
    // as -1, while 4294967296 needs 64 bits and is skipped.
    const DocumentCase cases[] = {
        {"empty input list", inputs(""), {}},
        {"root keys ignored whatever their values",
         R"({"CREDIT": 5, "DESCRIPTION": {"NAME": "x", "DEFAULT": 1.0}, "CATEGORIES": [1, 2.5, null, true, {}],
             "INPUTS": [)" + kBoolA + "]}",
         {kReadA}},
        {"type carried over from the previous entry",
         inputs(R"({"NAME": "i", "TYPE": "int", "DEFAULT": 5}, {"NAME": "j", "DEFAULT": 7})"),
         {info("i", CtrlType::Int, 5.0f), info("j", CtrlType::Int, 7.0f)}},
        {"first entry without a type is a bool", inputs(R"({"NAME": "b", "DEFAULT": true})"),
         {info("b", CtrlType::Bool, 1.0f)}},
        {"nested array ends the input list",
         inputs(kBoolA + R"(, {"NAME": "b", "TYPE": "bool", "X": ["s"], "DEFAULT": true}, {"NAME": "c"})"), {kReadA}},
        {"nested object restarts the entry",
         inputs(R"({"NAME": "a", "TYPE": "float", "MIN": 1.5, "SUB": {"NAME": "inner", "DEFAULT": 2.5},
                    "NAME": "late", "DEFAULT": 3.5})"),
         {info("inner", CtrlType::Float, 2.5f)}},
        {"input list at any depth", R"({"META": {"INPUTS": [{"NAME": "deep", "TYPE": "int", "DEFAULT": 1}]}})",
         {info("deep", CtrlType::Int, 1.0f)}},
        {"keys match case", R"({"inputs": [{"NAME": "x"}], "INPUTS": [{"name": "y", "TYPE": "int"}]})",
         {info("", CtrlType::Int, 0.0f)}},
        {"unsigned integers above 2147483647 wrap",
         inputs(R"({"NAME": "i", "TYPE": "int", "DEFAULT": 4294967295, "MIN": 2147483648, "MAX": 2147483647})"),
         {info("i", CtrlType::Int, -1.0f, -2147483648.0f, 2147483647.0f)}},
        {"64-bit integers skipped",
         inputs(R"({"NAME": "i", "TYPE": "int", "DEFAULT": 5, "MIN": -2147483649, "MAX": 4294967296})"),
         {info("i", CtrlType::Int, 5.0f)}},
        {"null ignored anywhere",
         inputs(R"({"NAME": null, "TYPE": null, "DEFAULT": null, "MIN": null}, {"NAME": "n", "TYPE": "float",
                   "DEFAULT": null, "MAX": 1.5})"),
         {info("", CtrlType::Bool, 0.0f), info("n", CtrlType::Float, 0.0f, 0.0f, 1.5f)}},
        {"doubles beyond the float range round",
         inputs(R"({"NAME": "f", "TYPE": "float", "DEFAULT": 1e300, "MIN": -3.4028235e38, "MAX": 3.5e38})"),
         {info("f", CtrlType::Float, kInfinity, -FLT_MAX, kInfinity)}},
        {"strings cut at a NUL", inputs(R"({"NAME": "ab\u0000cd", "TYPE": "text", "DEFAULT": "x\u0000y"})"),
         {info("ab", CtrlType::Text, 0.0f, 0.0f, 0.0f, "x")}},
        {"other strings and flags skipped",
         inputs(R"({"NAME": "e", "TYPE": "event", "NOTE": "n", "FLAG": true, "DEFAULT": false, "MIN": false})"),
         {info("e", CtrlType::Event, 0.0f)}},
        {"deep nesting inside the list", inputs(std::string(100000, '[') + std::string(100000, ']')), {}},
        {"deep nesting of objects", nested_objects(100000), {}},
    };
    // The last two cases nest 100000 levels and must return true, so the reader may not use call
    // stack for every level. The refused cases hold the unclosed counterpart.
    for (const auto& c : cases) {
        const std::string name = new_name();
        register_document(name, c.document);
        std::vector<CtrlInfo> list = {kHeld};
        EXPECT_TRUE(read_control_info(name.c_str(), &list)) << c.what;
        // The held entry comes first here as well, so a case that appends nothing still checks
        // that the list was not cleared.
        std::vector<CtrlInfo> expected = {kHeld};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(describe_list(list), describe_list(expected)) << c.what;
    }
}
