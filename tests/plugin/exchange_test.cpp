// The exchange between two real processes through the exports: a publisher child and the
// test process as controller, a capacity mismatch between them, and a raw peer that uses
// only the system's calls and the documented names and layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "raw_peer.h"
#include "records.h"
#include "test_support.h"

using namespace dialtrove::test;

namespace {

const uint8_t kMarkBytes[4] = {0xEF, 0xBE, 0x0D, 0xF0};

// Records c0, c1, ... with values in_first, in_first + 1, ...
std::vector<NdtpControlRecord> float_records(uint32_t in_count, float in_first, const char* in_prefix = "c") {
    std::vector<NdtpControlRecord> records;
    for (uint32_t i = 0; i < in_count; ++i)
        records.push_back(float_record<NdtpControlRecord>(in_prefix + std::to_string(i), in_first + i, -1.0f, 100.0f + i));
    return records;
}

// "result count name=value ..." for what an operation gave.
std::string describe(uint32_t in_result, uint32_t in_count, const std::vector<NdtpControlRecord>& in_records) {
    std::ostringstream text;
    text << in_result << " " << in_count;
    for (uint32_t i = 0; in_result == 1 && i < in_count; ++i) text << " " << in_records[i].name << "=" << value_of(in_records[i]);
    return text.str();
}

// Child: publishes `count` descriptions on channel `name` of capacity `capacity`, then answers
// "poll N" (check_controls into room for N), "get N" (get_controls), "publish N" (publishes
// N descriptions p0, p1, ... again; answers the result), "report N" (reports c0, c1, ... as N,
// N + 1, ...; answers the result) and "mark NAME" (marks NAME read-only; answers the result)
// until "quit".
DIALTROVE_CHILD_ROLE(publisher) {
    LoadedPlugin& p = plugin();
    if (!p.complete()) return 10;
    const std::string name = args.at(0);
    const auto capacity = static_cast<uint32_t>(std::stoul(args.at(1)));
    const auto count = static_cast<uint32_t>(std::stoul(args.at(2)));
    uint32_t handle = 0;
    if (p.init_lib(0) != 0 || p.create_handle(name.c_str(), capacity, &handle) != 0) return 11;
    const auto descriptions = float_records(count, 0.0f);
    if (p.create_getter(handle, descriptions.data(), count) != 1) return 12;
    tell_parent("published");
    for (;;) {
        std::istringstream command(wait_for_parent());
        std::string verb;
        command >> verb;
        if (verb == "mark") {
            std::string control;
            command >> control;
            tell_parent(std::to_string(p.set_read_only(handle, control.c_str(), 1)));
            continue;
        }
        uint32_t room = 0;
        command >> room;
        if (verb == "report") {
            const auto now = float_records(count, static_cast<float>(room));
            tell_parent(std::to_string(p.report_controls(handle, now.data(), count)));
            continue;
        }
        if (verb == "publish") {
            const auto again = float_records(room, 0.0f, "p");
            tell_parent(std::to_string(p.create_getter(handle, again.data(), room)));
            continue;
        }
        if (verb != "poll" && verb != "get") break;
        std::vector<NdtpControlRecord> out(room);
        uint32_t got = 0;
        const uint32_t result = verb == "poll" ? p.check_controls(handle, out.data(), room, &got)
                                               : p.get_controls(handle, out.data(), room, &got);
        tell_parent(describe(result, got, out));
    }
    p.term_lib();
    return 0;
}

class ExchangeTest : public PluginTest {
protected:
    // A raw peer, from the documented names and layout alone, reads the getter, writes the
    // setter and rings; in_reporting: while the publisher reports all its values and has marked
    // c1 read-only, which such a peer does not know of and must see nothing of.
    void raw_exchange(bool in_reporting);

    std::string ask(ChildProcess& in_child, const std::string& in_command) {
        in_child.send_line(in_command);
        return in_child.read_line();
    }

    std::string name = unique_name("dt_ex");
};

uint32_t read_u32(const uint8_t* in_bytes) {
    uint32_t value;
    std::memcpy(&value, in_bytes, sizeof value);
    return value;
}

void write_u32(uint8_t* out_bytes, uint32_t in_value) { std::memcpy(out_bytes, &in_value, sizeof in_value); }

}  // namespace

TEST_F(ExchangeTest, DescriptionsAndValuesCrossBetweenTwoProcesses) {
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    // Nobody published yet: nothing is stored and nobody is rung.
    auto values = float_records(3, 10.0f);
    EXPECT_EQ(p.set_controls(handle, values.data(), 3), 0u);

    ChildProcess publisher("publisher", {name, "4", "3"});
    ASSERT_EQ(publisher.read_line(), "published");
    EXPECT_EQ(ask(publisher, "get 4"), "0 0");
    EXPECT_EQ(ask(publisher, "poll 4"), "0 0");

    std::vector<NdtpControlRecord> found(4);
    uint32_t count = 0;
    ASSERT_EQ(p.find_getter(handle, found.data(), 4, &count), 1u);
    ASSERT_EQ(count, 3u);
    const auto descriptions = float_records(3, 0.0f);
    EXPECT_EQ(std::memcmp(found.data(), descriptions.data(), 3 * sizeof(NdtpControlRecord)), 0);

    // A burst of three rings costs one successful poll, which sees the last values.
    for (float first : {10.0f, 20.0f, 30.0f}) {
        values = float_records(3, first);
        EXPECT_EQ(p.set_controls(handle, values.data(), 3), 1u);
    }
    EXPECT_EQ(ask(publisher, "poll 4"), "1 3 c0=30 c1=31 c2=32");
    EXPECT_EQ(ask(publisher, "poll 4"), "0 0");
    EXPECT_EQ(ask(publisher, "get 4"), "1 3 c0=30 c1=31 c2=32");

    values = float_records(3, 40.0f);
    EXPECT_EQ(p.set_controls(handle, values.data(), 3), 1u);
    EXPECT_EQ(ask(publisher, "poll 2"), "1 2 c0=40 c1=41");
    EXPECT_EQ(ask(publisher, "poll 2"), "0 0");

    publisher.send_line("quit");
    ASSERT_EQ(publisher.wait(), 0);

    // The publisher is gone: the values are still stored, but nobody could be rung.
    values = float_records(3, 50.0f);
    EXPECT_EQ(p.set_controls(handle, values.data(), 3), 0u);
    std::vector<NdtpControlRecord> stored(4);
    ASSERT_EQ(p.get_controls(handle, stored.data(), 4, &count), 1u);
    EXPECT_EQ(describe(1, count, stored), "1 3 c0=50 c1=51 c2=52");
}

TEST_F(ExchangeTest, ASecondPublisherIsRefusedWhileAnotherProcessHoldsTheDoorbell) {
    ChildProcess publisher("publisher", {name, "4", "3"});
    ASSERT_EQ(publisher.read_line(), "published");
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    const auto mine = float_records(2, 5.0f, "m");
    EXPECT_EQ(p.create_getter(handle, mine.data(), 2), 0u);

    // The first publisher's descriptions stay and its values still reach it.
    std::vector<NdtpControlRecord> found(4);
    uint32_t count = 0;
    ASSERT_EQ(p.find_getter(handle, found.data(), 4, &count), 1u);
    EXPECT_EQ(describe(1, count, found), "1 3 c0=0 c1=1 c2=2");
    const auto values = float_records(3, 7.0f);
    EXPECT_EQ(p.set_controls(handle, values.data(), 3), 1u);
    EXPECT_EQ(ask(publisher, "poll 4"), "1 3 c0=7 c1=8 c2=9");

    // The holder may publish again; once it is gone, another process may publish.
    EXPECT_EQ(ask(publisher, "publish 2"), "1");
    ASSERT_EQ(p.find_getter(handle, found.data(), 4, &count), 1u);
    EXPECT_EQ(describe(1, count, found), "1 2 p0=0 p1=1");
    publisher.send_line("quit");
    ASSERT_EQ(publisher.wait(), 0);
    EXPECT_EQ(p.create_getter(handle, mine.data(), 2), 1u);
    ASSERT_EQ(p.find_getter(handle, found.data(), 4, &count), 1u);
    EXPECT_EQ(describe(1, count, found), "1 2 m0=5 m1=6");
}

TEST_F(ExchangeTest, ACapacityMismatchBetweenTheProcessesStaysInsideEveryBuffer) {
    const struct {
        uint32_t publisher;
        uint32_t controller;
    } cases[] = {{8, 2}, {2, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE("publisher " + std::to_string(c.publisher) + ", controller " + std::to_string(c.controller));
        const std::string channel = unique_name("dt_mm");
        ChildProcess publisher("publisher", {channel, std::to_string(c.publisher), std::to_string(c.publisher)});
        ASSERT_EQ(publisher.read_line(), "published");

        uint32_t handle = 0;
        ASSERT_EQ(p.create_handle(channel.c_str(), c.controller, &handle), 0u);
        std::vector<NdtpControlRecord> found(8);
        uint32_t count = 0;
        ASSERT_EQ(p.find_getter(handle, found.data(), 8, &count), 1u);
        EXPECT_EQ(count, 2u);  // the smaller of the two capacities

        const auto values = float_records(c.controller, 100.0f);
        EXPECT_EQ(p.set_controls(handle, values.data(), c.controller), 1u);
        EXPECT_EQ(ask(publisher, "poll 8"), "1 2 c0=100 c1=101");

        publisher.send_line("quit");
        EXPECT_EQ(publisher.wait(), 0);
        EXPECT_EQ(p.destroy_handle(handle), 0u);
    }
}

TEST_F(ExchangeTest, ARawPeerReadsTheGetterWritesTheSetterAndRingsTheDoorbell) { raw_exchange(false); }

TEST_F(ExchangeTest, ARawPeerThatKnowsOnlyTheFirstObjectsSeesTheSameWhileThePublisherReports) {
    raw_exchange(true);
}

void ExchangeTest::raw_exchange(bool in_reporting) {
    ChildProcess publisher("publisher", {name, "4", "2"});
    ASSERT_EQ(publisher.read_line(), "published");
    if (in_reporting) {
        EXPECT_EQ(ask(publisher, "report 50"), "1");
        EXPECT_EQ(ask(publisher, "mark c1"), "1");
    }

    RawSegment getter;
    ASSERT_TRUE(getter.open(name + "_getter"));
    ASSERT_GE(getter.size(), 5u * 256);
    ASSERT_TRUE(getter.lock());
    EXPECT_EQ(std::memcmp(getter.bytes() + 0, kMarkBytes, 4), 0);
    EXPECT_EQ(std::memcmp(getter.bytes() + 128, kMarkBytes, 4), 0);
    EXPECT_EQ(read_u32(getter.bytes() + 132), 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(getter.bytes() + 256), "c0");
    EXPECT_EQ(read_u32(getter.bytes() + 256 + 16), NDTP_TYPE_FLOAT);
    EXPECT_STREQ(reinterpret_cast<const char*>(getter.bytes() + 512), "c1");
    // The whole block is what the first version wrote, but for the hint and the editors' change
    // count (with its sleepers, bytes 64 to 71), fields the first version kept zero.
    const auto published = float_records(2, 0.0f);
    EXPECT_EQ(std::memcmp(getter.bytes() + 256, published.data(), 2 * sizeof(NdtpControlRecord)), 0);
    for (size_t at = 4; at < 256; ++at) {
        const bool field = (at >= 64 && at < 72) || (at >= 128 && at < 136) || (in_reporting && at >= 136 && at < 140);
        if (field) continue;
        EXPECT_EQ(getter.bytes()[at], 0) << "header byte " << at;
    }
    EXPECT_EQ(read_u32(getter.bytes() + 136), in_reporting ? 0x52455054u : 0u);
    getter.unlock();

    RawSegment setter;
    ASSERT_TRUE(setter.open(name + "_setter"));
    ASSERT_GE(setter.size(), 5u * 256);
    const auto values = float_records(4, 7.0f, "r");
    auto write_setter_block = [&](uint32_t in_count) {
        ASSERT_TRUE(setter.lock());
        std::memcpy(setter.bytes() + 128, kMarkBytes, 4);
        write_u32(setter.bytes() + 132, in_count);
        std::memcpy(setter.bytes() + 256, values.data(), 4 * sizeof(NdtpControlRecord));
        setter.unlock();
        ASSERT_TRUE(raw_send_doorbell_message(name + "_knocker", 8));
    };

    write_setter_block(2);
    EXPECT_EQ(ask(publisher, "poll 4"), "1 2 r0=7 r1=8");
    EXPECT_EQ(ask(publisher, "poll 4"), "0 0");

    // A corrupt count is bounded by the reader's room and by its capacity.
    write_setter_block(0xFFFFFFFFu);
    EXPECT_EQ(ask(publisher, "poll 3"), "1 3 r0=7 r1=8 r2=9");
    ASSERT_TRUE(raw_send_doorbell_message(name + "_knocker", 8));
    EXPECT_EQ(ask(publisher, "poll 8"), "1 4 r0=7 r1=8 r2=9 r3=10");

    ASSERT_TRUE(getter.lock());
    write_u32(getter.bytes() + 132, 0xFFFFFFFFu);
    getter.unlock();
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    std::vector<NdtpControlRecord> found(8);
    uint32_t count = 0;
    ASSERT_EQ(p.find_getter(handle, found.data(), 8, &count), 1u);
    EXPECT_EQ(count, 4u);
    // The raw set of the first version writes a read-only control like any other.
    EXPECT_EQ(ask(publisher, "get 8"), "1 4 r0=7 r1=8 r2=9 r3=10");

    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

TEST_F(ExchangeTest, ARawPeerReadsWhatThePublisherReportsByTheDocumentedLayout) {
    ChildProcess publisher("publisher", {name, "4", "3"});
    ASSERT_EQ(publisher.read_line(), "published");
    RawReport report;
    // A publisher that has not reported has no reported segment, and says so nowhere.
    ASSERT_TRUE(raw_read_reported(name, &report));
    EXPECT_FALSE(report.hinted);
    RawSegment absent;
    EXPECT_FALSE(absent.open(name + "_reported"));

    ASSERT_EQ(ask(publisher, "report 20"), "1");
    ASSERT_TRUE(raw_read_reported(name, &report));
    ASSERT_TRUE(report.hinted);
    ASSERT_TRUE(report.segment);
    ASSERT_TRUE(report.whole) << std::hex << report.data_mark;
    EXPECT_EQ(report.room, 4u);
    EXPECT_EQ(report.count, 3u);
    const uint32_t first_sequence = report.sequence;
    const auto expected = float_records(3, 20.0f);
    ASSERT_EQ(report.records.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(std::memcmp(report.records[i].data(), &expected[i], sizeof(NdtpControlRecord)), 0);
    }
    EXPECT_EQ(report.marks, std::vector<uint8_t>(4, 0));

    // A mark is bit 0 of the byte at the control's place in the getter block; each write raises
    // the sequence; the records follow the latest report.
    ASSERT_EQ(ask(publisher, "mark c2"), "1");
    ASSERT_EQ(ask(publisher, "report 30"), "1");
    ASSERT_TRUE(raw_read_reported(name, &report));
    ASSERT_TRUE(report.whole);
    EXPECT_EQ(report.sequence, first_sequence + 2);
    EXPECT_EQ(report.marks, (std::vector<uint8_t>{0, 0, 1, 0}));
    ASSERT_EQ(report.records.size(), 3u);
    float value = 0;
    std::memcpy(&value, report.records[2].data() + 20, sizeof value);
    EXPECT_EQ(value, 32.0f);

    // What the raw peer reads is what the library's editor reads.
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    std::vector<NdtpControlRecord> got(4);
    uint32_t count = 0;
    ASSERT_EQ(p.get_reported(handle, got.data(), 4, &count), 1u);
    ASSERT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(report.records[i].data(), &got[i], sizeof(NdtpControlRecord)), 0);

    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

// A host that starts again while a controller keeps the channel open starts from its defaults:
// an update of one control delivers that control alone, not what was set for the earlier run,
// and neither the poll nor ndtpGetControls gives the earlier run's values.
TEST_F(ExchangeTest, ARestartedHostReceivesOnlyWhatIsSetForItsRun) {
    uint32_t handle = 0;
    {
        ChildProcess first("publisher", {name, "4", "2"});
        ASSERT_EQ(first.read_line(), "published");
        ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
        const auto gain = float_records(1, 5.0f);
        ASSERT_EQ(p.update_controls(handle, gain.data(), 1), 1u);
        EXPECT_EQ(ask(first, "poll 4"), "1 2 c0=5 c1=1");
        first.send_line("quit");
        EXPECT_EQ(first.wait(), 0);
    }
    // No program runs: the values are stored, not delivered.
    auto other = float_records(2, 9.0f);
    ASSERT_EQ(p.update_controls(handle, &other[1], 1), 0u);

    ChildProcess second("publisher", {name, "4", "2"});
    ASSERT_EQ(second.read_line(), "published");
    std::vector<NdtpControlRecord> out(4);
    uint32_t got = 99;
    ASSERT_EQ(p.get_controls(handle, out.data(), 4, &got), 1u);
    EXPECT_EQ(got, 0u) << "nothing is set for this run yet";
    EXPECT_EQ(ask(second, "get 4"), "1 0");
    const auto count = float_records(1, 7.0f);
    ASSERT_EQ(p.update_controls(handle, count.data(), 1), 1u);
    EXPECT_EQ(ask(second, "poll 4"), "1 1 c0=7");
    // A whole raw set still writes what it is given.
    const auto whole = float_records(2, 3.0f);
    ASSERT_EQ(p.set_controls(handle, whole.data(), 2), 1u);
    EXPECT_EQ(ask(second, "poll 4"), "1 2 c0=3 c1=4");
    second.send_line("quit");
    EXPECT_EQ(second.wait(), 0);
}
