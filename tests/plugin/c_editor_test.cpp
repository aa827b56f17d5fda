// The C editor interface (ndtp_editor.h) between real processes: a publisher and an editor
// written in C (c_editor_peer.c), each in its own process, and the dialtrove tool finding the C
// publisher without being given its name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "description_fixture.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

namespace {

const char* const kPeer = DIALTROVE_C_EDITOR_PEER_PATH;
const char* const kTool = DIALTROVE_TOOL_PATH;

// The lines the child prints until it ends, or until in_until (which is kept).
std::vector<std::string> lines_of(ChildProcess& io_child, const std::string& in_until = std::string()) {
    std::vector<std::string> lines;
    for (;;) {
        const std::string line = io_child.read_line(std::chrono::seconds(30));
        if (line.empty()) break;
        lines.push_back(line);
        if (line == in_until) break;
    }
    return lines;
}

bool has_line(const std::vector<std::string>& in_lines, const std::string& in_line) {
    for (const auto& line : in_lines)
        if (line == in_line) return true;
    return false;
}

std::string joined(const std::vector<std::string>& in_lines) {
    std::string text;
    for (const auto& line : in_lines) text += line + "\n";
    return text;
}

// The capacity an editor joined with, from its line "PREFIX ok N": the publisher's 64 on Linux;
// on Windows, whose segments are whole pages, the largest capacity of the same size (64 to 79).
bool joined_default_capacity(const std::vector<std::string>& in_lines, const std::string& in_prefix) {
    for (const auto& line : in_lines) {
        if (line.compare(0, in_prefix.size() + 4, in_prefix + " ok ") != 0) continue;
        const unsigned long capacity = std::stoul(line.substr(in_prefix.size() + 4));
#ifdef _WIN32
        return capacity >= 64 && capacity <= 79;
#else
        return capacity == 64;
#endif
    }
    return false;
}

class CEditorTest : public DescriptionTest {};

}  // namespace

TEST_F(CEditorTest, ACPublisherIsFoundJoinedReadSetAndFollowedByACEditor) {
    const std::string name = new_name("c_editor");
    auto publisher = ChildProcess::program(kPeer, {"publish", name});
    ASSERT_TRUE(publisher->started());
    // A second publisher of the channel in the same process is refused as busy.
    EXPECT_EQ(publisher->read_line(), "second busy null");
    ASSERT_EQ(publisher->read_line(), "ready");

    // Found by the tool without its name: the C publisher registered its description file.
    auto channels = ChildProcess::program(kTool, {"channels", "--json"});
    const std::string listed = channels->read_all();
    EXPECT_EQ(channels->wait(), 0);
    EXPECT_NE(listed.find("\"" + name + "\""), std::string::npos) << listed;

    auto editor = ChildProcess::program(kPeer, {"edit", name});
    std::vector<std::string> lines = lines_of(*editor, "waiting-fire");
    // Another editor fires an event; the first sees the fire by name.
    auto firing = ChildProcess::program(kPeer, {"fire", name});
    EXPECT_EQ(firing->read_line(), "fire ok");
    EXPECT_EQ(firing->wait(), 0);
    for (const std::string& line : lines_of(*editor)) lines.push_back(line);
    EXPECT_EQ(editor->wait(), 0) << joined(lines);
    const std::string all = joined(lines);
    // A capacity that is not the channel's is refused; 0 takes the channel's own (the
    // publisher's default, 64).
    EXPECT_TRUE(has_line(lines, "capacity8 capacity-mismatch null")) << all;
    EXPECT_TRUE(joined_default_capacity(lines, "open")) << all;
    EXPECT_TRUE(has_line(lines, "read ok count=5 present=1")) << all;
    // The snapshot carries the description file's metadata and the publisher's marks and reports.
    EXPECT_TRUE(has_line(lines, "control speed label=Speed unit=m/s read_only=0 reported=0 step=0.5 options=0 -=-1"))
        << all;
    EXPECT_TRUE(has_line(lines, "control fps label= unit= read_only=1 reported=1 step=0 options=0 -=-1")) << all;
    EXPECT_TRUE(has_line(lines, "control mode label= unit= read_only=0 reported=0 step=0 options=2 run=1")) << all;
    // Each change has its own status; the first refusal names its control, and nothing is written.
    EXPECT_TRUE(has_line(lines, "refused read-only control=fps each=ok,read-only,unknown-control")) << all;
    EXPECT_NE(all.find("refused-text control 'fps' of channel '" + name + "' is read-only"), std::string::npos) << all;
    EXPECT_TRUE(has_line(lines, "update ok")) << all;
    EXPECT_TRUE(has_line(lines, "reported 7.5")) << all;
    EXPECT_TRUE(has_line(lines, "fired 1 jump")) << all;
    EXPECT_TRUE(has_line(lines, "stop ok")) << all;
    EXPECT_TRUE(has_line(lines, "gone yes present=0")) << all;
    // A change after the publisher went is stored, and says that nobody took it.
    EXPECT_TRUE(has_line(lines, "after stored")) << all;
    EXPECT_EQ(publisher->wait(), 0);
}

TEST_F(CEditorTest, AnEditorsJoinOfAnUnpublishedChannelLeavesNothingForThePublisher) {
    const std::string name = new_name("c_fresh");
    auto peer = ChildProcess::program(kPeer, {"fresh", name});
    const std::vector<std::string> lines = lines_of(*peer);
    EXPECT_EQ(peer->wait(), 0);
    const std::string all = joined(lines);
    EXPECT_TRUE(has_line(lines, "editor no-channel")) << all;
    EXPECT_TRUE(has_line(lines, "present ok 0")) << all;
    EXPECT_TRUE(has_line(lines, "publisher ok ")) << all;
    EXPECT_TRUE(joined_default_capacity(lines, "joined")) << all;
}

TEST_F(CEditorTest, ChannelNamesWithControlCharactersAreRefusedByEveryCall) {
    const std::string prefix = unique_name("c_names");
    for (const char* name : {"\t", "\n", "\x7f"}) track(prefix + name + "x");
    auto peer = ChildProcess::program(kPeer, {"names", prefix});
    const std::vector<std::string> lines = lines_of(*peer);
    EXPECT_EQ(peer->wait(), 0);
    const std::string all = joined(lines);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(has_line(lines, "name" + std::to_string(i) +
                                        " publisher=bad-name editor=bad-name check=bad-name create=0xDEAD0003"))
            << all;
    }
}

TEST_F(CEditorTest, TheLogCallbackTakesTheLinesAndNullRestoresStandardOutput) {
    auto peer = ChildProcess::program(kPeer, {"log"});
    const std::vector<std::string> lines = lines_of(*peer);
    EXPECT_EQ(peer->wait(), 0);
    const std::string all = joined(lines);
    EXPECT_TRUE(has_line(lines, "create 0xDEAD0003")) << all;
    EXPECT_TRUE(has_line(lines, "logged yes")) << all;
    EXPECT_NE(all.find("line [Error] Knocker::init("), std::string::npos) << all;
    // Without a callback, the line goes to standard output unchanged, without a line end.
    EXPECT_NE(all.find("default:[Error] Knocker::init("), std::string::npos) << all;
}

TEST_F(CEditorTest, TheValueRulesAreTheLibrarysOwn) {
    auto peer = ChildProcess::program(kPeer, {"values"});
    const std::vector<std::string> lines = lines_of(*peer);
    EXPECT_EQ(peer->wait(), 0);
    const std::vector<std::string> expected = {
        "kind bool components=1 range=0 vector=0 flag=1",
        "kind vec3f components=3 range=1 vector=1 flag=0",
        "kind text components=0 range=0 vector=0 flag=0",
        "kind7 unknown-kind",
        "colorf 610",
        "Float unknown-kind",
        "bool range=0",
        "float range=1",
        "text 0.1",
        "json 0.1",
        "parse bad-value control=gain",
        "range out-of-range value 2 for control 'gain' is outside its range 0 to 1",
        "clamped ok 1 1",
        "small too-long",
        "color #FF8000C0",
        "color-json bad-value",
    };
    EXPECT_EQ(lines, expected) << joined(lines);
}

}  // namespace test
}  // namespace dialtrove
