// Changing named controls under the setter segment's lock: what is refused, what the block
// becomes, and two editors in two processes that change different controls at the same time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "log_lines.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;
using UpdateResult = Dialtrove::UpdateResult;

namespace {

ValueSlot slot_of(float in_first) {
    ValueSlot slot{};
    slot[0] = in_first;
    slot[1] = in_first + 0.5f;  // the rest of the slot travels too
    return slot;
}

CtrlPlusInfo info(const std::string& in_name, uint32_t in_type, float in_default, const std::string& in_text = "") {
    return {in_name, in_text, in_type, slot_of(in_default), slot_of(-100.0f), slot_of(100.0f)};
}

CtrlPlus value(const std::string& in_name, uint32_t in_type, float in_value, const std::string& in_text = "") {
    return {in_name, in_text, in_type, slot_of(in_value)};
}

std::vector<CtrlPlusInfo> published_controls() {
    return {info("gain", CtrlType::Float, 0.5f), info("steps", CtrlType::Int, 3.0f),
            info("title", CtrlType::Text, 0.0f, "hello"), info("fire", CtrlType::Event, 1.0f),
            info("tint", CtrlType::Vec4f, 0.25f)};
}

// "name=first float" (or "name='text'") for each entry, in order, to compare whole blocks.
template <class Entry>
std::string describe(const std::vector<Entry>& in_entries) {
    std::string text;
    for (const auto& entry : in_entries) {
        if (!text.empty()) text += ' ';
        text += entry.name + "=";
        if (entry.type == CtrlType::Text)
            text += "'" + entry.text + "'";
        else
            text += std::to_string(entry.value[0]).substr(0, 4) + "/" + std::to_string(entry.value[1]).substr(0, 4);
    }
    return text;
}

std::string name_of(UpdateResult in_result) {
    switch (in_result) {
        case UpdateResult::Updated:
            return "Updated";
        case UpdateResult::NotOpen:
            return "NotOpen";
        case UpdateResult::NotPublished:
            return "NotPublished";
        case UpdateResult::UnknownControl:
            return "UnknownControl";
        case UpdateResult::WrongKind:
            return "WrongKind";
        case UpdateResult::LockFailed:
            return "LockFailed";
        case UpdateResult::NoReader:
            return "NoReader";
        case UpdateResult::Damaged:
            return "Damaged";
        case UpdateResult::ReadOnly:
            return "ReadOnly";
        case UpdateResult::MarksLocked:
            return "MarksLocked";
        case UpdateResult::MarksDamaged:
            return "MarksDamaged";
    }
    return "?";
}

class UpdateControlsTest : public ::testing::Test {
protected:
    void open_both(uint32_t in_capacity, const std::vector<CtrlPlusInfo>& in_published = published_controls()) {
        ASSERT_EQ(publisher.init(name, in_capacity), 0);
        ASSERT_EQ(editor.init(name, in_capacity), 0);
        ASSERT_TRUE(publisher.create_getter(in_published));
    }
    std::string values() {
        std::vector<CtrlPlus> current;
        return editor.get_controls(current) ? describe(current) : "(not set)";
    }
    bool rung() {
        std::vector<CtrlPlus> received;
        return publisher.check_controls(received);
    }

    std::string name = unique_name("dt_up");
    Dialtrove publisher;
    Dialtrove editor;
};

// Child: on channel args[0], sets control args[1] (a Float) to each number the parent sends with
// update_controls, answering "done" or the result's name, until "quit".
DIALTROVE_CHILD_ROLE(editor) {
    Dialtrove channel;
    if (channel.init(args.at(0), 4) != 0) return 1;
    for (;;) {
        const std::string line = wait_for_parent();
        if (line.empty() || line == "quit") break;
        const UpdateResult result = channel.update_controls({value(args.at(1), CtrlType::Float, std::stof(line))});
        tell_parent(result == UpdateResult::Updated ? "done" : name_of(result));
    }
    return 0;
}

// Child: an editor of channel args[0] (which publishes "gain" and the event "fire"). For each
// number the parent sends it answers "done" after: with args[1] "fire", an update that sets the
// trigger; "update", an update of gain to the number; "whole", a whole write of gain (the number)
// and fire (false), as an editor that sends every control does.
DIALTROVE_CHILD_ROLE(trigger_editor) {
    Dialtrove channel;
    if (channel.init(args.at(0), 4) != 0) return 1;
    const std::string mode = args.at(1);
    for (;;) {
        const std::string line = wait_for_parent();
        if (line.empty() || line == "quit") break;
        const float number = std::stof(line);
        bool ok = false;
        if (mode == "fire")
            ok = channel.update_controls({value("fire", CtrlType::Event, 1.0f)}) == UpdateResult::Updated;
        else if (mode == "update")
            ok = channel.update_controls({value("gain", CtrlType::Float, number)}) == UpdateResult::Updated;
        else
            ok = channel.set_controls(std::vector<CtrlPlus>{value("gain", CtrlType::Float, number),
                                                            value("fire", CtrlType::Event, 0.0f)});
        tell_parent(ok ? "done" : "failed");
    }
    return 0;
}

// Child: takes the lock of segment args[0] (of args[1] bytes), marks the block torn as every
// writer does first, overwrites the name of its first record as a write cut short would, and
// waits with the lock held for the parent to kill it.
DIALTROVE_CHILD_ROLE(dying_value_writer) {
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    std::memcpy(bytes + kDataMarkOffset, &TornMark, sizeof TornMark);
    std::memcpy(bytes + kBlockHeaderSize, "half", 5);
    tell_parent("half written");
    wait_for_parent();
    return 0;
}

}  // namespace

TEST_F(UpdateControlsTest, RefusedChangesNameTheControlAndChangeNothing) {
    open_both(8);
    const struct {
        std::vector<CtrlPlus> changes;
        UpdateResult expected;
        const char* named;
    } cases[] = {
        {{value("nope", CtrlType::Float, 1.0f)}, UpdateResult::UnknownControl, "nope"},
        {{value("gain", CtrlType::Int, 1.0f)}, UpdateResult::WrongKind, "gain"},
        // A good change before a bad one is not written either.
        {{value("gain", CtrlType::Float, 0.9f), value("steps", CtrlType::Float, 4.0f)}, UpdateResult::WrongKind, "steps"},
        {{value("gain", CtrlType::Float, 0.9f), value("gain_but_longer", CtrlType::Float, 1.0f)},
         UpdateResult::UnknownControl, "gain_but_longer"},
        {{value("gain_and_longer", CtrlType::Float, 1.0f)}, UpdateResult::UnknownControl, "gain_and_longer"},
    };
    for (const auto& c : cases) {
        std::string named = "(untouched)";
        EXPECT_EQ(name_of(editor.update_controls(c.changes, &named)), name_of(c.expected)) << c.named;
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(values(), "(not set)") << c.named;
        EXPECT_FALSE(rung()) << c.named;
        EXPECT_EQ(name_of(editor.update_controls(c.changes)), name_of(c.expected)) << "without out_name";
    }

    // A channel that is not open, and one whose descriptions were never published.
    Dialtrove closed;
    EXPECT_EQ(name_of(closed.update_controls({value("gain", CtrlType::Float, 1.0f)})), "NotOpen");
    Dialtrove unpublished;
    ASSERT_EQ(unpublished.init(unique_name("dt_up_none"), 8), 0);
    EXPECT_EQ(name_of(unpublished.update_controls({value("gain", CtrlType::Float, 1.0f)})), "NotPublished");
}

TEST_F(UpdateControlsTest, StartsFromTheDefaultsThenKeepsTheRestOfTheBlock) {
    open_both(8);
    // Nothing set yet: the published defaults, with the one change; an event not named is false.
    EXPECT_EQ(name_of(editor.update_controls({value("gain", CtrlType::Float, 0.9f)})), "Updated");
    EXPECT_EQ(values(), "gain=0.90/1.40 steps=3.00/3.50 title='hello' fire=0.00/1.50 tint=0.25/0.75");
    EXPECT_TRUE(rung());
    EXPECT_FALSE(rung());

    // A block that another writer set whole, with a control that is no longer published: its
    // order and its other records stay; a published control it lacks is added at the end.
    ASSERT_TRUE(editor.set_controls(std::vector<CtrlPlus>{value("steps", CtrlType::Int, 7.0f),
                                                          value("old", CtrlType::Float, 5.0f),
                                                          value("fire", CtrlType::Event, 1.0f)}));
    EXPECT_TRUE(rung());
    EXPECT_EQ(name_of(editor.update_controls(
                  {value("title", CtrlType::Text, 0.0f, "new title"), value("steps", CtrlType::Int, 8.0f)})),
              "Updated");
    EXPECT_EQ(values(), "steps=8.00/8.50 old=5.00/5.50 fire=0.00/1.50 title='new title'");
    // A named event is set as given; the last of two changes of one control wins.
    EXPECT_EQ(name_of(editor.update_controls({value("fire", CtrlType::Event, 1.0f), value("tint", CtrlType::Vec4f, 2.0f),
                                              value("tint", CtrlType::Vec4f, 3.0f)})),
              "Updated");
    EXPECT_EQ(values(), "steps=8.00/8.50 old=5.00/5.50 fire=1.00/1.50 title='new title' tint=3.00/3.50");
    EXPECT_TRUE(rung());
}

TEST_F(UpdateControlsTest, AFullBlockGivesUpRecordsOfUnpublishedAndRepeatedNames) {
    open_both(5);
    // Five records, the capacity: "old" is not published and "steps" appears twice.
    ASSERT_TRUE(editor.set_controls(std::vector<CtrlPlus>{
        value("gain", CtrlType::Float, 1.0f), value("old", CtrlType::Float, 2.0f), value("steps", CtrlType::Int, 3.0f),
        value("steps", CtrlType::Int, 4.0f), value("title", CtrlType::Text, 0.0f, "t")}));
    EXPECT_EQ(name_of(editor.update_controls({value("fire", CtrlType::Event, 1.0f), value("tint", CtrlType::Vec4f, 6.0f)})),
              "Updated");
    EXPECT_EQ(values(), "gain=1.00/1.50 fire=1.00/1.50 steps=3.00/3.50 tint=6.00/6.50 title='t'");
}

TEST_F(UpdateControlsTest, ABlockThatADyingWriterLeftHalfWrittenIsNotBuiltOn) {
    open_both(8);
    ASSERT_EQ(name_of(editor.update_controls({value("steps", CtrlType::Int, 7.0f)})), "Updated");
    ChildProcess writer("dying_value_writer", {name + "_setter", std::to_string(9 * 256)});
    ASSERT_EQ(writer.read_line(), "half written");
    writer.kill();
    writer.wait();
    LogCapture log;
    // Refused, not built on defaults: that would undo every value tuned before.
    EXPECT_EQ(name_of(editor.update_controls({value("gain", CtrlType::Float, 0.9f)})), "Damaged");
    EXPECT_TRUE(log.contains("[Warning] Dialtrove::update_controls(" + name +
                             "_setter)- the values were left half written by a writer that ended; not changed until "
                             "a whole write (set_controls) replaces them."));
    EXPECT_EQ(values(), "(not set)");
    EXPECT_FALSE(rung());
    // A whole write replaces the torn block, and updates build on it again.
    ASSERT_TRUE(editor.set_controls(std::vector<CtrlPlus>{value("gain", CtrlType::Float, 0.7f),
                                                          value("steps", CtrlType::Int, 7.0f)}));
    EXPECT_EQ(name_of(editor.update_controls({value("gain", CtrlType::Float, 0.9f)})), "Updated");
    EXPECT_EQ(values(), "gain=0.90/1.40 steps=7.00/7.50");
}

TEST_F(UpdateControlsTest, WithThePublisherGoneTheValuesAreStoredButNobodyIsRung) {
    open_both(8);
    publisher.release();
    LogCapture log;
    EXPECT_EQ(name_of(editor.update_controls({value("steps", CtrlType::Int, 9.0f)})), "NoReader");
    EXPECT_TRUE(log.contains(kNoHolderLine));
    EXPECT_EQ(values(), "gain=0.50/1.00 steps=9.00/9.50 title='hello' fire=0.00/1.50 tint=0.25/0.75");
}

TEST_F(UpdateControlsTest, ASetterLockHeldByAnotherProcessFailsTheUpdateAndChangesNothing) {
    open_both(8);
    ChildProcess holder("segment_lock_holder", {name + "_setter"});
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(name_of(editor.update_controls({value("gain", CtrlType::Float, 0.9f)})), "LockFailed");
    holder.send_line("release");
    ASSERT_EQ(holder.read_line(), "released");
    EXPECT_EQ(values(), "(not set)");
    EXPECT_FALSE(rung());
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(UpdateControlsTest, TwoEditorsChangingDifferentControlsAtOnceLoseNothing) {
    ASSERT_EQ(publisher.init(name, 4), 0);
    ASSERT_TRUE(publisher.create_getter(
        std::vector<CtrlPlusInfo>{info("left", CtrlType::Float, 0.0f), info("right", CtrlType::Float, 0.0f)}));
    ChildProcess left("editor", {name, "left"});
    ChildProcess right("editor", {name, "right"});
    int lost = 0;
    std::string first_loss;
    for (int round = 1; round <= 200; ++round) {
        // Both editors get their round before either answers, so that their updates overlap.
        left.send_line(std::to_string(round));
        right.send_line(std::to_string(round));
        ASSERT_EQ(left.read_line(), "done") << round;
        ASSERT_EQ(right.read_line(), "done") << round;
        std::vector<CtrlPlus> received;
        ASSERT_TRUE(publisher.check_controls(received)) << round;  // also keeps the doorbell's queue short
        ASSERT_TRUE(publisher.get_controls(received));
        ASSERT_EQ(received.size(), 2u);
        const std::string expected = std::to_string(round);
        const std::string seen = std::to_string(static_cast<int>(received[0].value[0])) + " " +
                                 std::to_string(static_cast<int>(received[1].value[0]));
        if (seen != expected + " " + expected) {
            if (lost++ == 0) first_loss = "round " + expected + ": left right = " + seen;
        }
    }
    EXPECT_EQ(lost, 0) << first_loss;
    left.send_line("quit");
    right.send_line("quit");
    EXPECT_EQ(left.wait(), 0);
    EXPECT_EQ(right.wait(), 0);
}

TEST_F(UpdateControlsTest, ATriggerReachesThePublisherOnceWhateverOtherEditorsWriteBeforeItPolls) {
    ASSERT_EQ(publisher.init(name, 4), 0);
    ASSERT_TRUE(publisher.create_getter(
        std::vector<CtrlPlusInfo>{info("gain", CtrlType::Float, 0.0f), info("fire", CtrlType::Event, 0.0f)}));
    ChildProcess trigger("trigger_editor", {name, "fire"});
    for (const char* other_mode : {"update", "whole"}) {
        SCOPED_TRACE(other_mode);
        ChildProcess other("trigger_editor", {name, other_mode});
        int lost = 0;
        int repeated = 0;
        for (int round = 1; round <= 100; ++round) {
            // One editor sets the trigger, then another writes before the publisher polls.
            trigger.send_line("1");
            ASSERT_EQ(trigger.read_line(), "done") << round;
            other.send_line(std::to_string(round));
            ASSERT_EQ(other.read_line(), "done") << round;
            std::vector<CtrlPlus> received;
            ASSERT_TRUE(publisher.check_controls(received)) << round;
            ASSERT_EQ(received.size(), 2u);
            EXPECT_EQ(received[0].value[0], static_cast<float>(round));
            if (received[1].value[0] != 1.0f) ++lost;
            // The next write without a trigger finds it taken.
            other.send_line(std::to_string(round));
            ASSERT_EQ(other.read_line(), "done") << round;
            ASSERT_TRUE(publisher.check_controls(received)) << round;
            if (received[1].value[0] != 0.0f) ++repeated;
        }
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(repeated, 0);
        other.send_line("quit");
        EXPECT_EQ(other.wait(), 0);
    }
    trigger.send_line("quit");
    EXPECT_EQ(trigger.wait(), 0);
}

// Whole writes of a block where events stand first, in the middle and last, between other
// controls: every value arrives, an untaken trigger stays set through a write that gives it as
// false, and a taken one goes back to false.
TEST_F(UpdateControlsTest, WholeWritesOfEventsAmongOtherControlsKeepEachUntakenTriggerAndEveryValue) {
    const std::vector<CtrlPlusInfo> published{info("fire1", CtrlType::Event, 0.0f), info("gain", CtrlType::Float, 0.0f),
                                              info("fire2", CtrlType::Event, 0.0f), info("steps", CtrlType::Int, 0.0f),
                                              info("fire3", CtrlType::Event, 0.0f)};
    open_both(8, published);
    const auto whole = [](float in_fire1, float in_gain, float in_fire2, float in_steps, float in_fire3) {
        return std::vector<CtrlPlus>{value("fire1", CtrlType::Event, in_fire1), value("gain", CtrlType::Float, in_gain),
                                     value("fire2", CtrlType::Event, in_fire2), value("steps", CtrlType::Int, in_steps),
                                     value("fire3", CtrlType::Event, in_fire3)};
    };
    const auto received = [&]() {
        std::vector<CtrlPlus> list;
        return publisher.check_controls(list) ? describe(list) : "(nothing)";
    };
    struct Step {
        std::vector<std::vector<CtrlPlus>> writes;  // before one poll
        std::string polled;
    };
    const std::vector<Step> steps{
        {{whole(1, 2, 1, 3, 0)}, "fire1=1.00/1.50 gain=2.00/2.50 fire2=1.00/1.50 steps=3.00/3.50 fire3=0.00/0.50"},
        // fire1 and fire2 were taken: given as false they stay false; fire3 is a new trigger.
        {{whole(0, 4, 0, 5, 1)}, "fire1=0.00/0.50 gain=4.00/4.50 fire2=0.00/0.50 steps=5.00/5.50 fire3=1.00/1.50"},
        // An untaken trigger survives a second whole write that gives it as false.
        {{whole(1, 6, 0, 7, 0), whole(0, 8, 0, 9, 0)},
         "fire1=1.00/1.50 gain=8.00/8.50 fire2=0.00/0.50 steps=9.00/9.50 fire3=0.00/0.50"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        for (const auto& write : steps[i].writes) ASSERT_TRUE(editor.set_controls(write)) << i;
        EXPECT_EQ(received(), steps[i].polled) << i;
    }
}

// Fires that come before a poll are counted, and a taken trigger reads false: a raw editor that
// reads the block and writes it back whole (as ndtpGetControls and ndtpSetControls do) fires
// nothing again, however often; one that sets the event true, or a fresh record of a peer that
// writes the reserved bytes as zero, is one fire.
TEST_F(UpdateControlsTest, FiresAreCountedAndABlockWrittenBackAsReadFiresNothing) {
    open_both(8);
    const auto poll_fires = [&]() -> int {
        std::vector<ControlRecord> polled(8);
        uint32_t got = 0;
        if (!publisher.check_controls(polled.data(), 8, &got)) return -1;
        for (uint32_t i = 0; i < got; ++i)
            if (std::string(polled[i].name) == "fire") return static_cast<int>(Dialtrove::fires_of(polled[i]));
        return -2;
    };
    ASSERT_EQ(editor.update_controls({value("fire", CtrlType::Event, 1.0f)}), UpdateResult::Updated);
    ASSERT_EQ(editor.update_controls({value("fire", CtrlType::Event, 1.0f)}), UpdateResult::Updated);
    EXPECT_EQ(poll_fires(), 2);
    std::vector<ControlRecord> records(8);
    uint32_t count = 0;
    for (int write_back = 0; write_back < 3; ++write_back) {
        ASSERT_TRUE(editor.get_controls(records.data(), 8, &count));
        ASSERT_EQ(count, 5u);
        float fire = 1.0f;
        std::memcpy(&fire, records[3].slots.value, sizeof fire);
        EXPECT_EQ(fire, 0.0f) << "taken, it reads false";
        ASSERT_TRUE(editor.set_controls(records.data(), count));
        EXPECT_EQ(poll_fires(), 0) << write_back;
    }
    const float on = 1.0f;
    std::memcpy(records[3].slots.value, &on, sizeof on);
    ASSERT_TRUE(editor.set_controls(records.data(), count));
    EXPECT_EQ(poll_fires(), 1);
    std::memset(records[3].slots.reserved, 0, sizeof records[3].slots.reserved);
    ASSERT_TRUE(editor.set_controls(records.data(), count));
    EXPECT_EQ(poll_fires(), 1);
    std::vector<CtrlPlus> typed;
    std::vector<std::string> fired;
    for (int fire = 0; fire < 3; ++fire)
        ASSERT_EQ(editor.update_controls({value("fire", CtrlType::Event, 1.0f)}), UpdateResult::Updated);
    ASSERT_TRUE(publisher.check_controls(typed, &fired));
    EXPECT_EQ(fired, (std::vector<std::string>{"fire", "fire", "fire"}));
}
