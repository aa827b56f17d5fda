// The optional members that tell an editor how to show a control (LABEL, GROUP, UNIT, STEP,
// DESCRIPTION, OPTIONS, READONLY): written and read back by the reader of every kind, refused
// when no editor could show them, and skipped by the scalar reader, which reads a file with them
// control for control as the same file without them.
#include <sstream>

#include "description_fixture.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Joins the seven members that meta() sets into one line, so that two sets of metadata compare as
// strings and a failing check prints both readably. Options keep their list order, which makes
// that order part of the comparison. Label Quality in group render with step 2 and two options
// reads "Quality | render |  |  | 2 | settable | low=0 medium=1". The stream prints six
// significant digits, so steps that differ only beyond those count as equal.
std::string describe(const ControlMeta& in_meta) {
    std::ostringstream text;
    text << in_meta.label << " | " << in_meta.group << " | " << in_meta.unit << " | " << in_meta.description << " | "
         << in_meta.step << " | " << (in_meta.read_only ? "read-only" : "settable") << " |";
    for (const ControlOption& option : in_meta.options) text << ' ' << option.name << '=' << option.value;
    return text.str();
}

// The comparison covers two elements of the value, the first element of each limit and the
// metadata. The describe() in plus_reader_test.cpp compares four elements of each slot by their
// bits instead, and leaves the metadata out.
std::string describe(const CtrlPlusInfo& in_entry) {
    std::ostringstream text;
    text << in_entry.name << " | " << in_entry.type << " | " << in_entry.text << " | " << in_entry.value[0] << ' '
         << in_entry.value[1] << " | " << in_entry.min[0] << " | " << in_entry.max[0] << " | " << describe(in_entry.meta);
    return text.str();
}

// No metadata goes into this line, so a list read from a file with metadata can equal the list
// read from the same file without it.
std::string describe(const CtrlInfo& in_entry) {
    std::ostringstream text;
    text << in_entry.name << " | " << in_entry.type << " | " << in_entry.value << " | " << in_entry.min << " | "
         << in_entry.max << " | " << in_entry.text;
    return text.str();
}

// The describe() overloads must stay above this template. Argument-dependent lookup does not
// search this unnamed namespace when the template is instantiated, so an overload declared further
// down would not be found. Comparing the resulting vectors also catches a missing, extra or
// misplaced control.
template <typename Entry>
std::vector<std::string> describe_list(const std::vector<Entry>& in_list) {
    std::vector<std::string> result;
    for (const auto& entry : in_list) result.push_back(describe(entry));
    return result;
}

// The defaults stand for a member that is not given: empty strings, no options, settable, and a
// step of 0. Zero can mean "no step" because the reader refuses a STEP that is not above 0.
ControlMeta meta(const std::string& in_label, const std::string& in_group, const std::string& in_unit = "",
                 const std::string& in_description = "", float in_step = 0.0f,
                 std::vector<ControlOption> in_options = {}, bool in_read_only = false) {
    ControlMeta result;
    result.label = in_label;
    result.group = in_group;
    result.unit = in_unit;
    result.description = in_description;
    result.step = in_step;
    result.options = std::move(in_options);
    result.read_only = in_read_only;
    return result;
}

// Takes the entry by value and returns the changed copy, so a call can wrap plus() directly inside
// an initializer list.
CtrlPlusInfo with(CtrlPlusInfo in_entry, ControlMeta in_meta) {
    in_entry.meta = std::move(in_meta);
    return in_entry;
}

// Scalar controls, every one with metadata of every member its kind can have, between controls
// without any: the scalar reader must read all of them.
std::vector<CtrlPlusInfo> scalar_list_with_meta() {
    // The order matters: the test of published descriptions takes gain by its index, 3. The
    // options of quality skip from 2 to 10, which lies exactly on its MAX, and count has an option
    // of -3 that is allowed because the control has no range. Controls with no metadata stand at
    // both ends, so the first and last entries are read next to ones that have it.
    return {
        plus("first", CtrlType::Bool, slot({1.0f})),
        with(plus("enabled", CtrlType::Bool, slot({1.0f})),
             meta("Enabled", "camera", "", "Turns the camera on \"and off\"", 0.0f, {}, true)),
        with(plus("jump", CtrlType::Event, slot({0.0f})), meta("Jump!", "player/moves", "", "One jump")),
        with(plus("gain", CtrlType::Float, slot({0.5f}), slot({0.0f}), slot({2.0f})),
             meta("Master gain, in a label longer than any name", "audio/mix", "dB", "How loud", 0.05f)),
        with(plus("step1", CtrlType::Float, slot({1.0f})), meta("", "", "m", "", 1.0f)),
        with(plus("label", CtrlType::Text, {}, {}, {}, "hello"), meta("Title", "ui", "", "Shown on top")),
        with(plus("quality", CtrlType::Int, slot({1.0f}), slot({0.0f}), slot({10.0f})),
             meta("Quality", "render", "", "", 2.0f, {{"low", 0}, {"medium", 1}, {"high", 2}, {"ultra", 10}})),
        with(plus("count", CtrlType::Int, slot({-3.0f})), meta("", "", "items", "", 0.0f, {{"none", -3}})),
        plus("last", CtrlType::Float, slot({0.25f})),
    };
}

// Works on its own copy, so the caller can keep the list with metadata and compare the two.
// Everything but the metadata stays as it was.
std::vector<CtrlPlusInfo> without_meta(std::vector<CtrlPlusInfo> in_list) {
    for (CtrlPlusInfo& entry : in_list) entry.meta = ControlMeta();
    return in_list;
}

// Wraps control objects, already separated by commas, in the smallest full document these tests
// use. An empty argument gives an empty INPUTS array.
std::string document(const std::string& in_objects) { return R"({"CREDIT": "c", "INPUTS": [)" + in_objects + "]}"; }

}  // namespace

// Both writers get the same list, and what the reader returns must match it entry for entry. The
// vector and colour kinds are added here and not in scalar_list_with_meta(), because the scalar
// reader's test expects one entry back for each control of that list.
TEST_F(DescriptionTest, MetadataRoundTripsThroughTheWritersAndTheReaderOfEveryKind) {
    std::vector<CtrlPlusInfo> written = scalar_list_with_meta();
    // A step is also allowed on vectors and colours: offset has 0.125, which a float holds
    // exactly, and tint has the whole number 5. The fog control has none and must come back with a
    // step of 0.
    written.push_back(with(plus("offset", CtrlType::Vec2f, slot({0.25f, -1.0f}), slot({-1.0f, -1.0f}), slot({1.0f, 1.0f})),
                           meta("Offset", "camera/lens", "m", "Where the lens sits", 0.125f)));
    written.push_back(with(plus("tint", CtrlType::Color, byte_slot({255, 128, 0, 255})), meta("Tint", "", "", "", 5.0f)));
    written.push_back(with(plus("fog", CtrlType::Colorf, slot({0.5f, 0.5f, 0.5f, 1.0f})), meta("Fog", "world")));

    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), written));
    std::vector<CtrlPlusInfo> by_name;
    std::string error;
    ASSERT_TRUE(read_control_plus_info(name.c_str(), &by_name, &error)) << error;
    EXPECT_EQ(describe_list(by_name), describe_list(written));

    const ScratchFolder folder("dialtrove_meta");
    const std::string path = folder.file("saved.json");
    ASSERT_TRUE(write_control_info_file(path.c_str(), written));
    std::vector<CtrlPlusInfo> by_path;
    ASSERT_TRUE(read_control_plus_info_file(path.c_str(), &by_path, &error)) << error;
    EXPECT_EQ(describe_list(by_path), describe_list(written));

    // The members come after the kind's numbers, in one order, and only those that are given.
    const std::string text = read_file_bytes(path);
    // The expected text runs unbroken from NAME to the closing brace, so it also proves what is
    // absent: quality has no unit or description, and an empty UNIT or DESCRIPTION written anyway
    // would break the match. The file is read as raw bytes, which is why the line ends of the
    // literal are converted first.
    EXPECT_NE(text.find(with_line_ends(R"(            "NAME": "quality",
            "TYPE": "int",
            "DEFAULT": 1,
            "MIN": 0,
            "MAX": 10,
            "LABEL": "Quality",
            "GROUP": "render",
            "STEP": 2,
            "OPTIONS": "low=0, medium=1, high=2, ultra=10"
        })")),
              std::string::npos)
        << text;
    // The form of STEP follows the kind of the control: the float step1 writes 1.0, where the int
    // quality above writes 2. Its empty label, empty group and missing range leave no members
    // behind.
    EXPECT_NE(text.find(with_line_ends(R"(            "NAME": "step1",
            "TYPE": "float",
            "DEFAULT": 1.0,
            "UNIT": "m",
            "STEP": 1.0
        })")),
              std::string::npos)
        << text;
    // READONLY follows DESCRIPTION directly, so the step of 0 and the empty options of this
    // control wrote nothing in between. The quotes inside the description must be escaped, or the
    // string would end early.
    EXPECT_NE(text.find(with_line_ends(R"(            "DESCRIPTION": "Turns the camera on \"and off\"",
            "READONLY": true
        })")),
              std::string::npos)
        << text;

    // A list without metadata writes the file it always wrote.
    const std::string plain = folder.file("plain.json");
    // The search below is case-sensitive, so the control that is itself named label does not match
    // LABEL.
    ASSERT_TRUE(write_control_info_file(plain.c_str(), without_meta(written)));
    EXPECT_EQ(read_file_bytes(plain).find("LABEL"), std::string::npos);
}

// Files from each writer, and hand-written ones in the documented forms with the members in
// other places, read through the scalar reader to the controls of the same file without them.
TEST_F(DescriptionTest, TheScalarReaderReadsAFileWithMetadataAsTheFileWithout) {
    const std::vector<CtrlPlusInfo> with_meta = scalar_list_with_meta();
    const std::vector<CtrlPlusInfo> plain = without_meta(with_meta);
    // The expected list comes from the scalar reader itself, run on the plain file, and not from
    // the written entries. The test thus compares two readings and needs no conversion between the
    // two entry types.
    std::vector<CtrlInfo> expected;
    {
        const std::string name = new_name();
        ASSERT_TRUE(write_control_info(name.c_str(), plain));
        ASSERT_TRUE(read_control_info(name.c_str(), &expected));
        // Without this count, a reader that stopped early in both files at the same control would
        // still give two equal lists.
        ASSERT_EQ(expected.size(), plain.size());
    }
    const ScratchFolder folder("dialtrove_meta");
    const std::string by_path = folder.file("by_path.json");
    ASSERT_TRUE(write_control_info_file(by_path.c_str(), with_meta));

    struct Case {
        const char* writer;
        std::string bytes;  // empty: written by write_control_info under the channel's name
    };
    const Case cases[] = {
        {"write_control_info", ""},
        {"write_control_info_file", read_file_bytes(by_path)},
    };
    for (const Case& each : cases) {
        const std::string name = new_name();
        // The scalar reader is called with a channel name, so bytes saved by path are first
        // registered under a fresh one. The branches can go without braces because GoogleTest's
        // assertion macros are built to stand before an else.
        if (each.bytes.empty())
            ASSERT_TRUE(write_control_info(name.c_str(), with_meta));
        else
            register_document(name, each.bytes);
        std::vector<CtrlInfo> list;
        ASSERT_TRUE(read_control_info(name.c_str(), &list)) << each.writer;
        EXPECT_EQ(describe_list(list), describe_list(expected)) << each.writer;
    }

    // By hand: members before the numbers and after them, a float STEP with a fraction, an int
    // STEP without one, OPTIONS in its short form.
    const std::string by_hand = document(R"(
        {"NAME": "a", "TYPE": "bool", "LABEL": "A", "GROUP": "g/h", "READONLY": false, "DEFAULT": true,
         "DESCRIPTION": "one line", "UNIT": "x"},
        {"NAME": "g", "TYPE": "float", "STEP": 0.5, "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0, "STEP": 1e-1},
        {"NAME": "q", "TYPE": "int", "OPTIONS": "off, low, high", "DEFAULT": 1, "MIN": 0, "MAX": 2, "STEP": 1},
        {"NAME": "t", "TYPE": "text", "DEFAULT": "x", "LABEL": "T", "READONLY": true},
        {"NAME": "z", "TYPE": "event", "DEFAULT": false})");
    // The same five controls in the same order, reduced to NAME, TYPE, DEFAULT and the limits.
    // Changing a number in one document means changing it in the other, since the two readings
    // must be equal.
    const std::string bare = document(R"(
        {"NAME": "a", "TYPE": "bool", "DEFAULT": true},
        {"NAME": "g", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0},
        {"NAME": "q", "TYPE": "int", "DEFAULT": 1, "MIN": 0, "MAX": 2},
        {"NAME": "t", "TYPE": "text", "DEFAULT": "x"},
        {"NAME": "z", "TYPE": "event", "DEFAULT": false})");
    const std::string hand_name = new_name();
    const std::string bare_name = new_name();
    register_document(hand_name, by_hand);
    register_document(bare_name, bare);
    std::vector<CtrlInfo> hand_list;
    std::vector<CtrlInfo> bare_list;
    ASSERT_TRUE(read_control_info(hand_name.c_str(), &hand_list));
    ASSERT_TRUE(read_control_info(bare_name.c_str(), &bare_list));
    // The comparison that follows would also pass if both readings broke off at the same control,
    // so the full count is checked first.
    ASSERT_EQ(bare_list.size(), 5u);
    EXPECT_EQ(describe_list(hand_list), describe_list(bare_list));
    // The reader of every kind reads the hand-written members too (of two STEPs, JSON's reader
    // takes the first).
    std::vector<CtrlPlusInfo> plus_list;
    std::string error;
    ASSERT_TRUE(read_control_plus_info(hand_name.c_str(), &plus_list, &error)) << error;
    ASSERT_EQ(plus_list.size(), 5u);
    // The document gives this control READONLY as false, while meta() leaves it at its default.
    // The two must describe alike, so an explicit false means the same as no member.
    EXPECT_EQ(describe(plus_list[0].meta), describe(meta("A", "g/h", "x", "one line")));
    // Exact equality is enough here because 0.5 has an exact binary form. Taking the second STEP,
    // 1e-1, would fail the check.
    EXPECT_EQ(plus_list[1].meta.step, 0.5f);
    // The short form "off, low, high" numbers its names from 0, giving 0, 1 and 2.
    EXPECT_EQ(describe(plus_list[2].meta), describe(meta("", "", "", "", 1.0f, {{"off", 0}, {"low", 1}, {"high", 2}})));
    EXPECT_TRUE(plus_list[3].meta.read_only);
    EXPECT_TRUE(plus_list[4].meta.empty());
}

// An option without a number takes the value of the one before it plus one, and the first such
// option starts at 0. In "a=5,b, c = -1 ,d" this gives a 5, b 6, c -1 and d 0. Values may go down,
// and spaces around names and numbers are dropped while those inside a name stay.
TEST_F(DescriptionTest, OptionsTakeTheirValuesInOrder) {
    struct Case {
        const char* options;
        std::vector<ControlOption> read;
    };
    // The last two cases sit on the edges of the 32-bit int range. They also show that DEFAULT,
    // which is 0 in the document below, need not be the value of any option.
    const Case cases[] = {
        {"off, low, high", {{"off", 0}, {"low", 1}, {"high", 2}}},
        {"a=5,b, c = -1 ,d", {{"a", 5}, {"b", 6}, {"c", -1}, {"d", 0}}},
        {"Very high quality (slow)=2147483647", {{"Very high quality (slow)", 2147483647}}},
        {"min=-2147483648", {{"min", -2147483648}}},
    };
    const ScratchFolder folder("dialtrove_meta");
    for (const Case& each : cases) {
        // The pieces join into one int control without MIN and MAX, so no range limits the option
        // values. Each case writes the same file name again.
        const std::string path = folder.write(
            "options.json", document(R"({"NAME": "q", "TYPE": "int", "DEFAULT": 0, "OPTIONS": ")" +
                                     std::string(each.options) + "\"}"));
        std::vector<CtrlPlusInfo> list;
        std::string error;
        ASSERT_TRUE(read_control_plus_info_file(path.c_str(), &list, &error)) << each.options << ": " << error;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(describe(list[0].meta), describe(meta("", "", "", "", 0.0f, each.read))) << each.options;
    }
}

// Each case adds its members to a control that would be accepted without them, so the refusal can
// only come from those members.
TEST_F(DescriptionTest, MetadataThatNoEditorCouldShowIsRefusedWithTheControlAndTheProblem) {
    struct Case {
        const char* what;
        std::string members;  // added to a control of the kind
        const char* type;
        std::string message;
    };
    // The numeric limits are those of the stored type: 1e-50 is positive as written but becomes 0
    // as a float, so it counts as not above 0, while 1e39 exceeds the largest float, about 3.4e38,
    // and has its own message. Options are counted from 1 in messages, so the gap in "a=1,,b" is
    // option 2. A repeated option is refused for its name, whatever its value. The \n and \t stay
    // JSON escapes in these raw strings and become control characters only when parsed.
    const Case cases[] = {
        {"a label not a string", R"("LABEL": 1)", "float", "LABEL must be a string"},
        {"a description of two lines", R"("DESCRIPTION": "a\nb")", "float", "DESCRIPTION must be one line"},
        {"a unit with a tab", R"("UNIT": "a\tb")", "float", "UNIT must be one line"},
        {"a group with an empty folder", R"("GROUP": "camera//lens")", "float", "GROUP must be folder names"},
        {"a group ending in /", R"("GROUP": "camera/")", "float", "GROUP must be folder names"},
        {"a group starting with /", R"("GROUP": "/camera")", "float", "GROUP must be folder names"},
        {"a step of zero", R"("STEP": 0.0)", "float", "STEP must be a number above 0"},
        {"a negative step", R"("STEP": -1.0)", "float", "STEP must be a number above 0"},
        {"a step too small for a float", R"("STEP": 1e-50)", "float", "STEP must be a number above 0"},
        {"a step beyond the floats", R"("STEP": 1e39)", "float", "STEP is beyond the float range"},
        {"a step as a string", R"("STEP": "0.1")", "float", "STEP must be a number above 0"},
        {"a fraction step of an int", R"("STEP": 0.5)", "int", "STEP must be a whole number above 0"},
        {"a step of a bool", R"("STEP": 1)", "bool", "a bool control has no STEP"},
        {"a step of a text", R"("STEP": 1)", "text", "a text control has no STEP"},
        {"options of a float", R"("OPTIONS": "a=1")", "float", "only an int control has OPTIONS"},
        {"options as an array", R"("OPTIONS": ["a", "b"])", "int", "OPTIONS must be a string of named values"},
        {"an empty option", R"("OPTIONS": "a=1,,b")", "int", "option 2 of OPTIONS has no name"},
        {"empty options", R"("OPTIONS": "")", "int", "option 1 of OPTIONS has no name"},
        {"an option without a number", R"("OPTIONS": "a=x")", "int",
         "the value of option 'a' in OPTIONS must be a whole number"},
        {"an option beyond the ints", R"("OPTIONS": "a=2147483648")", "int",
         "the value of option 'a' in OPTIONS is beyond the int range"},
        {"an option outside the range", R"("OPTIONS": "a=0, b=11", "MIN": 0, "MAX": 10)", "int",
         "the value of option 'b' in OPTIONS (11) lies outside the range 0 to 10"},
        {"an option named twice", R"("OPTIONS": "a, b, a")", "int", "option 'a' appears twice in OPTIONS"},
        {"read-only not a boolean", R"("READONLY": "yes")", "bool", "READONLY must be true or false"},
    };
    const ScratchFolder folder("dialtrove_meta");
    for (const Case& each : cases) {
        const std::string type = each.type;
        // DEFAULT must suit the kind, or the reader would refuse it and hide the problem under
        // test: a bool takes only true or false, and an int takes no number written with a
        // fraction. The int's 0 also lies within the 0 to 10 of the range case.
        const std::string fallback = type == "bool" ? "true" : type == "text" ? "\"x\"" : type == "int" ? "0" : "0.0";
        const std::string path = folder.write(
            "refused.json", document(R"({"NAME": "c", "TYPE": ")" + type + R"(", "DEFAULT": )" + fallback + ", " +
                                     each.members + "}"));
        std::vector<CtrlPlusInfo> list;
        std::string error;
        EXPECT_FALSE(read_control_plus_info_file(path.c_str(), &list, &error)) << each.what;
        // The message must name the control by position and name before the problem, as in
        // "INPUTS[0] ('c'): STEP must be a number above 0". The search allows more text on either
        // side.
        EXPECT_NE(error.find("INPUTS[0] ('c'): " + each.message), std::string::npos) << each.what << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << each.what;
    }
}

// Metadata is matched by name and kind, not by position: enabled is entry 3 of the published list
// but entry 1 of the file. Metadata an entry already carries is replaced or cleared, never kept.
TEST_F(DescriptionTest, PublishedDescriptionsTakeTheirMetadataFromTheChannelsFile) {
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), scalar_list_with_meta()));
    // As a channel publishes them: no metadata of their own, one kind changed since the file
    // was written, one control the file does not know.
    std::vector<CtrlPlusInfo> published = {
        plus("gain", CtrlType::Float, slot({0.5f}), slot({0.0f}), slot({2.0f})),
        plus("quality", CtrlType::Float, slot({1.0f})),
        with(plus("extra", CtrlType::Bool, slot({0.0f})), meta("stale", "old")),
        plus("enabled", CtrlType::Bool, slot({1.0f})),
    };
    std::string error;
    // The call succeeds although two of the four entries find no match in the file. Those end up
    // with empty metadata and are not an error.
    ASSERT_TRUE(read_control_meta(name.c_str(), &published, &error)) << error;
    EXPECT_EQ(describe(published[0].meta), describe(scalar_list_with_meta()[3].meta));
    EXPECT_TRUE(published[1].meta.empty()) << "another kind";
    EXPECT_TRUE(published[2].meta.empty()) << "not in the file";
    EXPECT_TRUE(published[3].meta.read_only);
    EXPECT_EQ(published[3].meta.label, "Enabled");

    const std::string unregistered = new_name();
    // Entry 0 holds gain's metadata from the call above, and the new label marks it as out of
    // date. The failing call must still clear it, so an editor never shows metadata from an
    // earlier file. This differs from read_control_plus_info_file, which leaves the list untouched
    // when it fails.
    published[0].meta.label = "stale";
    EXPECT_FALSE(read_control_meta(unregistered.c_str(), &published, &error));
    EXPECT_NE(error.find("no description file is registered"), std::string::npos) << error;
    EXPECT_TRUE(published[0].meta.empty());
}
