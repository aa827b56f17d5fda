// Reported values and read-only marks: what a publisher reports reaches every editor whole, merged
// with what it reported before; only the publisher reports; a publisher that never reports makes
// nothing new; a set of a read-only control is refused; and a publisher that ends in the middle of
// a report leaves a block that every reader refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialtrove.h"
#include "dialtrove_editor.h"
#include "records.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Eight floats c0..c7 and one int, n.
std::vector<ControlRecord> descriptions() {
    std::vector<ControlRecord> list;
    for (int i = 0; i < 8; ++i) list.push_back(make_record("c" + std::to_string(i), CtrlType::Float, 0.0f));
    list.push_back(make_record("n", CtrlType::Int, 0.0f));
    return list;
}

std::vector<ControlRecord> all_at(float in_value) {
    std::vector<ControlRecord> list;
    for (int i = 0; i < 8; ++i) list.push_back(make_record("c" + std::to_string(i), CtrlType::Float, in_value));
    return list;
}

CtrlPlus change(const std::string& in_name, uint32_t in_type, float in_value) {
    CtrlPlus entry;
    entry.name = in_name;
    entry.type = in_type;
    entry.value[0] = in_value;
    return entry;
}

// Opening serves as the probe: 0 means that a segment of this name could be joined. The capture is
// in place before the open, because a failure is an expected answer here.
bool segment_exists(const std::string& in_name) {
    SharedMemory segment;
    LogCapture quiet;
    return segment.open(in_name.c_str()) == 0;
}

// Child: publishes the descriptions on channel args[0] (capacity 16), says "ready", then reports
// all eight floats at 1, 2, 3, ... every millisecond until the parent says anything.
DIALTROVE_CHILD_ROLE(reporting_publisher) {
    set_log_callback([](const char*) {});
    Dialtrove channel;
    if (channel.init(args.at(0), 16) != 0) return 1;
    const auto published = descriptions();
    if (!channel.create_getter(published.data(), static_cast<uint32_t>(published.size()))) return 2;
    // The first report, at 0, is made before "ready", so the parent can read reported values as
    // soon as that line arrives.
    if (!channel.report_controls(all_at(0.0f).data(), 8)) return 3;
    tell_parent("ready");
    std::thread stopper([] { wait_for_parent(); });
    stopper.detach();
    // A float holds every whole number in this range exactly, so each step of 1 gives a new,
    // larger value, and the reader can tell reports apart and put them in order.
    for (float value = 1.0f; value < 1e6f; value += 1.0f) {
        if (!channel.report_controls(all_at(value).data(), 8)) return 4;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Child: joins segment args[0] (the reported segment of a capacity-16 channel), takes its lock,
// marks the block torn as every writer does first, writes half a report, and waits with the lock
// held for the parent to kill it: a publisher that ends in the middle of a report.
DIALTROVE_CHILD_ROLE(dying_reporter) {
    SharedMemory segment;
    if (segment.open(args.at(0).c_str()) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    // The mark has to go in before any record. Were the records written first, a writer killed in
    // between would leave a mixed block that looks whole.
    std::memcpy(bytes + kDataMarkOffset, &TornMark, sizeof TornMark);
    const auto half = all_at(77.0f);
    // Four of the eight records become 77 and the other four keep the numbers of the report
    // before, which is the mix a reader must not be given.
    std::memcpy(bytes + kBlockHeaderSize, half.data(), 4 * sizeof(ControlRecord));
    // The line is sent with the lock held and half the records in place, so the parent knows at
    // which point the kill falls.
    tell_parent("half written");
    wait_for_parent();
    return 0;
}

// Child: joins segment args[0] (the reported segment of a capacity-16 channel) as a careless or
// hostile peer: "hold" takes its lock and keeps it until the parent says anything; "torn" leaves
// the block marked torn; "room" writes a room far larger than the segment maps. Says "done"
// once it has.
DIALTROVE_CHILD_ROLE(reported_meddler) {
    SharedMemory segment;
    if (segment.open(args.at(0).c_str()) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    if (args.at(1) == "torn") std::memcpy(bytes + kDataMarkOffset, &TornMark, sizeof TornMark);
    if (args.at(1) == "room") {
        const uint32_t room = 0x00FFFFFF;
        std::memcpy(bytes + 140, &room, sizeof room);
    }
    if (args.at(1) != "hold") segment.unlock();
    tell_parent("done");
    if (args.at(1) == "hold") {
        wait_for_parent();
        segment.unlock();
    }
    return 0;
}

class ReportedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both objects are initialised alike, with the same name and capacity. What sets the
        // publisher apart is the create_getter call below, which the editor never makes.
        ASSERT_EQ(publisher.init(name, 16), 0);
        ASSERT_EQ(editor.init(name, 16), 0);
        const auto published = descriptions();
        ASSERT_TRUE(publisher.create_getter(published.data(), static_cast<uint32_t>(published.size())));
    }
    // An empty list stands both for a refused read and for a read that found no records. Tests
    // that need to tell them apart call get_reported themselves.
    std::vector<ControlRecord> reported(Dialtrove& in_reader) {
        std::vector<ControlRecord> out(16);
        uint32_t count = 0;
        if (!in_reader.get_reported(out.data(), 16, &count)) return {};
        out.resize(count);
        return out;
    }

    std::string name = unique_name("dt_rep");
    Dialtrove publisher;
    Dialtrove editor;
};

}  // namespace

TEST_F(ReportedTest, APublisherThatNeverReportsMakesNothingNew) {
    EXPECT_TRUE(reported(editor).empty());
    std::vector<bool> marks;
    ASSERT_TRUE(editor.get_read_only(marks));
    // One mark for each published control, nine in all. They can be read although no report was
    // ever made.
    EXPECT_EQ(marks, std::vector<bool>(9, false));
    EXPECT_FALSE(segment_exists(name + "_reported"));
    // Sets go through as before.
    EXPECT_EQ(editor.update_controls({change("c1", CtrlType::Float, 5.0f)}), Dialtrove::UpdateResult::Updated);
}

TEST_F(ReportedTest, EachReportKeepsWhatEarlierReportsSaidOfOtherControls) {
    const ControlRecord first[] = {make_record("c0", CtrlType::Float, 1.5f), make_record("n", CtrlType::Int, 7.0f)};
    ASSERT_TRUE(publisher.report_controls(first, 2));
    const ControlRecord second[] = {make_record("c0", CtrlType::Float, 2.5f), make_record("c3", CtrlType::Float, 9.0f)};
    ASSERT_TRUE(publisher.report_controls(second, 2));
    for (Dialtrove* reader : {&editor, &publisher}) {
        const auto got = reported(*reader);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_STREQ(got[0].name, "c0");
        EXPECT_EQ(value_of(got[0]), 2.5f);
        EXPECT_STREQ(got[1].name, "n");
        EXPECT_EQ(value_of(got[1]), 7.0f);
        EXPECT_STREQ(got[2].name, "c3");
        EXPECT_EQ(value_of(got[2]), 9.0f);
    }
    // The values reported are not values set: the setter block is untouched.
    ControlRecord out[16];
    uint32_t count = 0;
    EXPECT_FALSE(editor.get_controls(out, 16, &count));
}

TEST_F(ReportedTest, RefusedReportsChangeNothing) {
    const ControlRecord good[] = {make_record("c0", CtrlType::Float, 1.0f)};
    ASSERT_TRUE(publisher.report_controls(good, 1));
    const struct {
        const char* what;
        ControlRecord record;
        Dialtrove* reporter;
    } cases[] = {
        {"a name not published", make_record("zz", CtrlType::Float, 3.0f), &publisher},
        {"another kind", make_record("c0", CtrlType::Int, 3.0f), &publisher},
        {"an editor, not the publisher", make_record("c0", CtrlType::Float, 3.0f), &editor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ControlRecord both[] = {make_record("c1", CtrlType::Float, 3.0f), c.record};
        EXPECT_FALSE(c.reporter->report_controls(both, 2));
        const auto got = reported(editor);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(value_of(got[0]), 1.0f);
    }
}

TEST_F(ReportedTest, ReadOnlyControlsAreRefusedByEverySetThatChecks) {
    ASSERT_TRUE(publisher.set_read_only("c2", true));
    // A mark needs a published name and has to come from the publisher. The next line tries a name
    // that is published, but from the editor.
    EXPECT_FALSE(publisher.set_read_only("zz", true));
    EXPECT_FALSE(editor.set_read_only("c3", true));
    std::vector<bool> marks;
    ASSERT_TRUE(editor.get_read_only(marks));
    ASSERT_EQ(marks.size(), 9u);
    EXPECT_TRUE(marks[2]);
    EXPECT_FALSE(marks[3]);

    std::string refused;
    // c1 could be set on its own, as the later call shows, but it shares this update with c2. The
    // update is refused as a whole, and the name handed back is that of the control that caused
    // it.
    EXPECT_EQ(editor.update_controls({change("c1", CtrlType::Float, 1.0f), change("c2", CtrlType::Float, 1.0f)},
                                     &refused),
              Dialtrove::UpdateResult::ReadOnly);
    EXPECT_EQ(refused, "c2");
    ControlRecord out[16];
    uint32_t count = 0;
    EXPECT_FALSE(editor.get_controls(out, 16, &count)) << "a refused change writes nothing";
    EXPECT_EQ(editor.update_controls({change("c1", CtrlType::Float, 1.0f)}), Dialtrove::UpdateResult::Updated);

    // Publishing again clears the marks; the typed descriptions carry their own.
    std::vector<CtrlPlusInfo> typed(2);
    typed[0].name = "c0";
    typed[0].type = CtrlType::Float;
    typed[1].name = "fps";
    typed[1].type = CtrlType::Float;
    typed[1].meta.read_only = true;
    ASSERT_TRUE(publisher.create_getter(typed));
    ASSERT_TRUE(editor.get_read_only(marks));
    // The list shrinks from nine marks to two along with the descriptions. The mark on c2 is gone,
    // and fps has the one from its own meta.
    EXPECT_EQ(marks, (std::vector<bool>{false, true}));
    EXPECT_EQ(editor.update_controls({change("fps", CtrlType::Float, 1.0f)}), Dialtrove::UpdateResult::ReadOnly);
}

TEST_F(ReportedTest, TheEditorInterfaceShowsReportsAndRefusesReadOnlySets) {
    ASSERT_TRUE(publisher.set_read_only("n", true));
    const ControlRecord first[] = {make_record("c4", CtrlType::Float, 4.5f)};
    ASSERT_TRUE(publisher.report_controls(first, 1));
    ChannelEditor follower;
    ASSERT_TRUE(follower.open(name).ok());
    ChannelSnapshot snapshot;
    ASSERT_TRUE(follower.read(&snapshot).ok());
    ASSERT_EQ(snapshot.reported.size(), 9u);
    EXPECT_TRUE(snapshot.reported[4]);
    EXPECT_FALSE(snapshot.reported[3]);
    EXPECT_EQ(snapshot.reported_values[4].value[0], 4.5f);
    EXPECT_TRUE(snapshot.read_only[8]);

    const ControlRecord second[] = {make_record("c4", CtrlType::Float, 5.5f)};
    ASSERT_TRUE(publisher.report_controls(second, 1));
    EXPECT_EQ(follower.wait(2000, &snapshot) & ChannelEvent::ReportedChanged, ChannelEvent::ReportedChanged);
    EXPECT_EQ(snapshot.reported_values[4].value[0], 5.5f);

    std::string refused;
    const ChannelStatus status = follower.update({change("n", CtrlType::Int, 2.0f)}, &refused);
    EXPECT_EQ(status.code, ChannelError::ReadOnly);
    EXPECT_EQ(refused, "n");
    EXPECT_NE(status.message.find("read-only"), std::string::npos);
}

TEST(ReportedAcrossProcesses, AnEditorReadsOnlyWholeReportsWhileThePublisherReportsEveryMillisecond) {
    const std::string name = unique_name("dt_repx");
    ChildProcess child("reporting_publisher", {name});
    ASSERT_EQ(child.read_line(), "ready");
    Dialtrove editor;
    ASSERT_EQ(editor.init(name, 16), 0);
    uint32_t reads = 0;
    // The start lies below the 0 of the child's first report, so the first read passes the order
    // check and counts as distinct.
    float last = -1.0f;
    uint32_t distinct = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        ControlRecord out[16];
        uint32_t count = 0;
        // A read that fails is tried again and not counted. The minimum of reads at the end keeps
        // the test from passing when nearly every read fails.
        if (!editor.get_reported(out, 16, &count)) continue;
        ++reads;
        ASSERT_EQ(count, 8u);
        // One report sets all eight to the same number: any difference is a mix of two reports.
        for (uint32_t i = 1; i < count; ++i) ASSERT_EQ(value_of(out[i]), value_of(out[0])) << "read " << reads;
        // Equal values are allowed, because this loop does not pause and may read the same report
        // several times before the next one comes.
        ASSERT_GE(value_of(out[0]), last) << "a report older than one read before";
        if (value_of(out[0]) != last) ++distinct;
        last = value_of(out[0]);
    }
    child.send_line("quit");
    child.kill();
    // The exit code is not compared with anything, since a child that was killed does not end with
    // a code of its own choosing.
    child.wait();
    EXPECT_GT(reads, 100u);
    // Two seconds leave room for at most about 2000 reports a millisecond apart, so 10 distinct
    // values is a low bar that a slow machine can still clear.
    EXPECT_GT(distinct, 10u);
}

TEST(ReportedAcrossProcesses, APublisherThatEndsInsideAReportLeavesItTornForEveryReader) {
    const std::string name = unique_name("dt_rept");
    Dialtrove publisher;
    ASSERT_EQ(publisher.init(name, 16), 0);
    const auto published = descriptions();
    ASSERT_TRUE(publisher.create_getter(published.data(), static_cast<uint32_t>(published.size())));
    // This report has to come before the child starts: the reported segment does not exist until a
    // first report, and the child gives up if it cannot open it.
    ASSERT_TRUE(publisher.report_controls(all_at(1.0f).data(), 8));
    Dialtrove editor;
    ASSERT_EQ(editor.init(name, 16), 0);

    ChildProcess writer("dying_reporter", {name + "_reported"});
    ASSERT_EQ(writer.read_line(), "half written");
    writer.kill();
    writer.wait();
    // The capture starts before the read, because it is the read that logs the warning checked
    // below.
    LogCapture log;
    ControlRecord out[16];
    uint32_t count = 0;
    // The writer died without unlocking, so this read also has to get past a lock whose holder is
    // gone before it can refuse the block.
    EXPECT_FALSE(editor.get_reported(out, 16, &count));
    EXPECT_TRUE(log.contains("[Warning] Dialtrove::get_reported(" + name +
                             "_reported)- left half written by a publisher that ended; not read until its next report."));
    // A whole report makes it readable again.
    ASSERT_TRUE(publisher.report_controls(all_at(2.0f).data(), 8));
    ASSERT_TRUE(editor.get_reported(out, 16, &count));
    EXPECT_EQ(count, 8u);
    // c7 lies in the half that the dead writer never reached, and the count of eight shows that
    // the new report replaced the whole block.
    EXPECT_EQ(value_of(out[7]), 2.0f);
}

TEST(ReportedAcrossProcesses, WhatAPublisherThatDiedReportedIsNotShownAsTheNextPublishersReport) {
    const std::string name = unique_name("dt_repd");
    // The editor is declared outside the inner block so that it outlives the child and keeps its
    // hold on the segments while the next publisher starts.
    Dialtrove editor;
    {
        ChildProcess child("reporting_publisher", {name});
        ASSERT_EQ(child.read_line(), "ready");
        ASSERT_EQ(editor.init(name, 16), 0);
        ControlRecord out[16];
        uint32_t count = 0;
        ASSERT_TRUE(editor.get_reported(out, 16, &count)) << "the editor holds the dead publisher's segment";
        child.kill();  // ends without letting go: its hint stays in the getter's header
        child.wait();
    }
    Dialtrove next;
    // The next publisher uses the same name and capacity as the dead one, so it meets the segments
    // that the editor still holds.
    ASSERT_EQ(next.init(name, 16), 0);
    const auto published = descriptions();
    ASSERT_TRUE(next.create_getter(published.data(), static_cast<uint32_t>(published.size())));
    ControlRecord out[16];
    uint32_t count = 0;
    EXPECT_FALSE(editor.get_reported(out, 16, &count)) << "the next publisher reports nothing yet";
    std::vector<bool> marks;
    ASSERT_TRUE(editor.get_read_only(marks));
    EXPECT_EQ(marks, std::vector<bool>(9, false));
    ASSERT_TRUE(next.report_controls(all_at(3.0f).data(), 8));
    // The editor was not initialised again, so it has to find the new publisher's report through
    // the channel it joined while the first one was alive.
    ASSERT_TRUE(editor.get_reported(out, 16, &count));
    EXPECT_EQ(value_of(out[0]), 3.0f);
}

// Marks that cannot be read say nothing about which controls are read-only: a checked update
// then writes nothing, whatever it names, and says why.
TEST_F(ReportedTest, ACheckedUpdateWritesNothingWhileTheReadOnlyMarksCannotBeRead) {
    ASSERT_TRUE(publisher.set_read_only("c2", true));
    const struct {
        const char* how;
        Dialtrove::UpdateResult result;
    } cases[] = {
        {"hold", Dialtrove::UpdateResult::MarksLocked},
        {"torn", Dialtrove::UpdateResult::MarksDamaged},
        {"room", Dialtrove::UpdateResult::MarksDamaged},
    };
    for (const auto& c : cases) {
        ChildProcess meddler("reported_meddler", {name + "_reported", c.how});
        ASSERT_EQ(meddler.read_line(), "done") << c.how;
        LogCapture quiet;
        for (const char* control : {"c1", "c2"}) {
            std::string refused;
            EXPECT_EQ(editor.update_controls({change(control, CtrlType::Float, 5.0f)}, &refused), c.result)
                << c.how << " " << control;
            EXPECT_EQ(refused, control) << c.how;
        }
        ControlRecord out[16];
        uint32_t count = 0;
        EXPECT_FALSE(editor.get_controls(out, 16, &count)) << c.how << ": nothing was written";
        ChannelEditor checked;
        ASSERT_TRUE(checked.open(name, 16).ok());
        const ChannelStatus status = checked.update({change("c2", CtrlType::Float, 5.0f)});
        EXPECT_EQ(status.code, c.result == Dialtrove::UpdateResult::MarksLocked ? ChannelError::LockFailed
                                                                                : ChannelError::Damaged)
            << c.how << ": " << status.message;
        meddler.send_line("bye");
        EXPECT_EQ(meddler.wait(), 0);
        // The publisher's next mark makes the block whole again.
        ASSERT_TRUE(publisher.set_read_only("c2", true)) << c.how;
        EXPECT_EQ(editor.update_controls({change("c2", CtrlType::Float, 5.0f)}), Dialtrove::UpdateResult::ReadOnly);
    }
    EXPECT_EQ(editor.update_controls({change("c1", CtrlType::Float, 5.0f)}), Dialtrove::UpdateResult::Updated);
}
