// The channel on raw record arrays, in one process: two Dialtrove objects on one name play
// publisher and controller; a SharedMemory or Knocker of the same names looks at what crossed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dialtrove.h"
#include "log_lines.h"
#include "records.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Builds in_count records named c0, c1, ... whose values rise by one from in_first:
// float_records(2, 20.0f) gives c0 = 20 and c1 = 21. Tests pass a different in_first for each
// write, so a value read back shows both which write it came from and which index it had.
std::vector<ControlRecord> float_records(uint32_t in_count, float in_first) {
    std::vector<ControlRecord> records;
    for (uint32_t i = 0; i < in_count; ++i) records.push_back(float_record("c" + std::to_string(i), in_first + i));
    return records;
}

// The copy through memcpy works at an offset of any alignment. Nothing checks the range: in_bytes
// must hold at least in_offset + 4 bytes.
uint32_t u32_at(const uint8_t* in_bytes, uint32_t in_offset) {
    uint32_t value;
    std::memcpy(&value, in_bytes + in_offset, sizeof value);
    return value;
}

// Looks at a channel's segment through a SharedMemory of its own.
class SegmentView {
public:
    // in_size counts one 256-byte header and 256 bytes for each record of the capacity, so a
    // channel of capacity 2 is viewed with 3 * 256.
    SegmentView(const std::string& in_name, uint64_t in_size) { m_segment.create(in_name.c_str(), in_size); }
    // Copies the whole mapping under the segment's lock, so the bytes come from one moment between
    // writes and can be examined after the lock is let go. The result is empty when the lock
    // cannot be had.
    std::vector<uint8_t> bytes() {
        std::vector<uint8_t> copy;
        const uint8_t* bytes = m_segment.lock();
        if (bytes == nullptr) return copy;
        copy.assign(bytes, bytes + m_segment.mapped_size());
        m_segment.unlock();
        return copy;
    }

private:
    SharedMemory m_segment;
};

// GoogleTest builds a new fixture for each test, so every test starts with unopened channels and
// its own unique name, and no objects of an earlier test are joined by accident.
class ChannelTest : public ::testing::Test {
protected:
    // Publisher and controller on one name and capacity.
    void open_both(uint32_t in_capacity) {
        ASSERT_EQ(publisher.init(name, in_capacity), 0);
        ASSERT_EQ(controller.init(name, in_capacity), 0);
    }
    // Publishes c0, c1, ... with the values 0, 1, ... . This also makes the publisher the holder
    // of the doorbell; until that has happened, set_controls of the controller fails, so tests
    // call this before they set anything.
    void publish(uint32_t in_count) {
        const auto descriptions = float_records(in_count, 0.0f);
        ASSERT_TRUE(publisher.create_getter(descriptions.data(), in_count));
    }

    std::string name = unique_name("dt_ch");
    Dialtrove publisher;
    Dialtrove controller;
    // 99 is more than any test here stores, so a count that is still 99 after a failed read shows
    // that the read left the caller's variable alone.
    uint32_t count = 99;
};

// Child: joins segment args[0] of args[1] bytes, takes its lock, marks the block torn as every
// writer does first, and starts a block of args[2] records but writes only the first args[3] of
// them (values 100, 101, ...), then waits with the lock held for the parent to kill it: a writer
// that dies in the middle of its copy.
DIALTROVE_CHILD_ROLE(dying_writer) {
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    const uint32_t claimed = static_cast<uint32_t>(std::stoul(args.at(2)));
    const auto written = float_records(static_cast<uint32_t>(std::stoul(args.at(3))), 100.0f);
    // The torn mark goes in before the count and the records. Whatever point the writer dies at
    // after this, the block no longer carries BlockMark and readers can refuse it.
    std::memcpy(bytes + kDataMarkOffset, &TornMark, sizeof TornMark);
    std::memcpy(bytes + kCountOffset, &claimed, sizeof claimed);
    // With the arguments "4" and "2" the header now claims four records while only the first two,
    // 100 and 101, are new; the last two slots keep what they held before. This is the mixture
    // that a reader must not be given.
    std::memcpy(bytes + kBlockHeaderSize, written.data(), written.size() * sizeof(ControlRecord));
    tell_parent("half written");
    wait_for_parent();
    return 0;
}

// Child: takes the lock of segment args[0] of args[1] bytes and waits with it, writing nothing,
// for the parent to kill it: a reader (find_getter, get_controls) that dies inside its copy.
DIALTROVE_CHILD_ROLE(dying_reader) {
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    // The block is not touched after the lock is taken, so its BlockMark stays. That is the one
    // difference from dying_writer that readers can go by when they find the lock abandoned.
    if (segment.lock() == nullptr) return 2;
    tell_parent("reading");
    wait_for_parent();
    return 0;
}

// Child: holds the lock of segment args[0] of args[1] bytes until the parent says "release".
DIALTROVE_CHILD_ROLE(lock_holder) {
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    if (segment.lock() == nullptr) return 2;
    tell_parent("held");
    wait_for_parent();
    // The unlock comes before the message, so a parent that has read "released" can poll at once
    // and find the lock free.
    segment.unlock();
    tell_parent("released");
    // Staying alive until the next line keeps the release an ordinary unlock; the lock is not
    // given up by the end of the process.
    wait_for_parent();
    return 0;
}

}  // namespace

TEST_F(ChannelTest, CapacityZeroStoresAndReadsNoRecords) {
    open_both(0);
    const auto records = float_records(3, 1.0f);
    EXPECT_TRUE(publisher.create_getter(records.data(), 3));
    // 256 bytes are the header alone, which is the whole segment at capacity 0. The three records
    // offered are cut to a stored count of 0.
    EXPECT_EQ(u32_at(SegmentView(name + "_getter", 256).bytes().data(), kCountOffset), 0u);
    ControlRecord out[1];
    EXPECT_TRUE(controller.find_getter(out, 1, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(controller.set_controls(records.data(), 3));
    // find_getter has just set count to 0, so it is put back to 99 to show that check_controls
    // writes the second 0 itself.
    count = 99;
    // A set of no records is still a whole write with a knock, so the poll succeeds and reports
    // zero records.
    EXPECT_TRUE(publisher.check_controls(out, 1, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(ChannelTest, SetControlsStoresAtMostTheCapacityAndReadsNoMoreOfTheArray) {
    open_both(3);
    publish(3);
    // Room for exactly three records, but five are claimed: only three may be read.
    const auto values = float_records(3, 5.0f);
    EXPECT_TRUE(controller.set_controls(values.data(), 5));
    // The stored count is the smaller of the claimed 5 and the capacity 3, so a reader is never
    // told of records that were not copied.
    EXPECT_EQ(u32_at(SegmentView(name + "_setter", 4 * 256).bytes().data(), kCountOffset), 3u);
}

TEST_F(ChannelTest, ReadersCopyTheSmallerOfTheirRoomAndTheStoredCount) {
    open_both(8);
    publish(8);
    const auto values = float_records(5, 10.0f);
    ASSERT_TRUE(controller.set_controls(values.data(), 5));
    const struct {
        uint32_t room;
        uint32_t expected;
    } cases[] = {{2, 2}, {5, 5}, {9, 5}};
    // Five records are stored in a channel of capacity 8. Room for 2 gives 2, room for 5 gives 5,
    // and room for 9, more than even the capacity, still gives 5. get_controls needs no knock, so
    // the same values can be read again in each round.
    for (const auto& c : cases) {
        std::vector<ControlRecord> out(c.room);  // exactly the room claimed
        ASSERT_TRUE(publisher.get_controls(out.data(), c.room, &count)) << c.room;
        EXPECT_EQ(count, c.expected) << c.room;
        EXPECT_EQ(std::memcmp(out.data(), values.data(), c.expected * sizeof(ControlRecord)), 0) << c.room;
        EXPECT_TRUE(publisher.get_controls(out.data(), c.room, nullptr));  // the count is optional
    }
}

TEST_F(ChannelTest, SetControlsBeforeAnyGetterWritesNothingAndRingsNobody) {
    ASSERT_EQ(controller.init(name, 2), 0);
    // The test holds the doorbell in the publisher's place, so that a knock sent by mistake would
    // have somewhere to arrive and be seen.
    Knocker doorbell;
    ASSERT_EQ(doorbell.init((name + "_knocker").c_str()), 0);
    ASSERT_EQ(doorbell.create(), 0);

    const auto values = float_records(2, 1.0f);
    EXPECT_FALSE(controller.set_controls(values.data(), 2));
    EXPECT_FALSE(doorbell.read_slot_once());
    // Not even a mark or a count may be written: the refusal has to come before the setter segment
    // is touched.
    for (uint8_t byte : SegmentView(name + "_setter", 3 * 256).bytes()) ASSERT_EQ(byte, 0);
}

TEST_F(ChannelTest, ReadersFailOnUnwrittenSegmentsAndLeaveTheOutputAlone) {
    open_both(2);
    ControlRecord out[2];
    // The pattern fills the output so that the byte check at the end notices a partial copy by any
    // of the failed reads.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(controller.find_getter(out, 2, &count));
    EXPECT_FALSE(publisher.get_controls(out, 2, &count));
    // Publishing writes the getter segment only. The setter still has no BlockMark, so both ways
    // of reading values go on failing after it.
    publish(2);
    EXPECT_FALSE(publisher.get_controls(out, 2, &count));
    EXPECT_FALSE(publisher.check_controls(out, 2, &count));
    EXPECT_EQ(count, 99u);
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(out)[i], 0xAB);
}

TEST_F(ChannelTest, AFewSetsBetweenTwoPollsCostOnePollWithTheLastValues) {
    open_both(2);
    publish(2);
    const auto first = float_records(2, 1.0f);
    const auto second = float_records(2, 20.0f);
    ASSERT_TRUE(controller.set_controls(first.data(), 2));
    ASSERT_TRUE(controller.set_controls(second.data(), 2));

    ControlRecord out[2];
    // One poll takes up all the knocks waiting and then reads the segment once. The segment keeps
    // only the latest write, so c1 is 20 + 1 = 21 and the first set is never seen.
    ASSERT_TRUE(publisher.check_controls(out, 2, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(value_of(out[1]), 21.0f);
    // The values are still in the segment, but check_controls reports only news, and no knock is
    // left. get_controls, which does not look at the doorbell, reads them again.
    EXPECT_FALSE(publisher.check_controls(out, 2, &count));
    ASSERT_TRUE(publisher.get_controls(out, 2, &count));
    EXPECT_EQ(value_of(out[0]), 20.0f);
    // The controller never published, so it holds no doorbell to poll.
    EXPECT_FALSE(controller.check_controls(out, 2, &count));
}

TEST_F(ChannelTest, TheBlockLayoutInBothSegments) {
    open_both(2);
    publish(2);
    const auto values = float_records(1, 3.0f);
    ASSERT_TRUE(controller.set_controls(values.data(), 1));

    const auto getter = SegmentView(name + "_getter", 3 * 256).bytes();
    EXPECT_EQ(u32_at(getter.data(), kGetterMarkOffset), BlockMark);
    EXPECT_EQ(u32_at(getter.data(), kDataMarkOffset), BlockMark);
    EXPECT_EQ(u32_at(getter.data(), kCountOffset), 2u);
    // The first 256 bytes are the header and the next 256 are c0, so the record of c1, which
    // begins with its name, starts at byte 512.
    EXPECT_STREQ(reinterpret_cast<const char*>(getter.data() + 256 + 256), "c1");

    const auto setter = SegmentView(name + "_setter", 3 * 256).bytes();
    // Only the getter carries a mark in front of the data mark; in the setter everything before
    // kDataMarkOffset stays zero.
    for (uint32_t i = 0; i < kDataMarkOffset; ++i) ASSERT_EQ(setter[i], 0) << i;
    EXPECT_EQ(u32_at(setter.data(), kDataMarkOffset), BlockMark);
    EXPECT_EQ(u32_at(setter.data(), kCountOffset), 1u);
    EXPECT_EQ(std::memcmp(setter.data() + 256, values.data(), sizeof(ControlRecord)), 0);
}

TEST_F(ChannelTest, WithThePublishersDoorbellGoneValuesAreStoredButTheSetFails) {
    open_both(2);
    publish(2);
    publisher.release();
    LogCapture log;
    const auto values = float_records(2, 4.0f);
    // False here means that nobody was told, not that nothing was written. The values are stored
    // before the doorbell is rung, as the read below shows, so a caller must not take a failed set
    // for an unchanged segment.
    EXPECT_FALSE(controller.set_controls(values.data(), 2));
    EXPECT_TRUE(log.contains(kNoHolderLine));
    ControlRecord out[2];
    ASSERT_TRUE(controller.get_controls(out, 2, &count));
    EXPECT_EQ(value_of(out[1]), 5.0f);
}

TEST_F(ChannelTest, ASecondPublisherIsRefusedWhileTheFirstHoldsTheDoorbell) {
    open_both(2);
    publish(2);
    Dialtrove second;
    // Joining the names is open to any number of channels. The claim to be the publisher is made
    // in create_getter, which is why init succeeds here and the calls below are refused.
    ASSERT_EQ(second.init(name, 2), 0);
    const auto other = float_records(1, 9.0f);
    const std::vector<CtrlInfo> other_list{{"x", "", CtrlType::Float, 9.0f, 0.0f, 10.0f}};
    LogCapture log;
    EXPECT_FALSE(second.create_getter(other.data(), 1));
    EXPECT_FALSE(second.create_getter(other_list));
    EXPECT_TRUE(log.contains(kDoorbellHeldLine));
    // The first publisher's descriptions stay, and its values still reach it.
    ControlRecord out[2];
    // The refused calls offered one record, so two records with c1 still in place show that the
    // doorbell is claimed before the getter segment is written.
    ASSERT_TRUE(controller.find_getter(out, 2, &count));
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(out[1].name, "c1");
    const auto values = float_records(2, 1.0f);
    ASSERT_TRUE(controller.set_controls(values.data(), 2));
    // The second channel polls first on purpose: without the doorbell it gets nothing, and it must
    // not use up the knock that the publisher finds on the next line.
    EXPECT_FALSE(second.check_controls(out, 2, &count));
    EXPECT_TRUE(publisher.check_controls(out, 2, &count));

    // The holder republishes as often as it likes; once it is gone, the second may publish.
    EXPECT_TRUE(publisher.create_getter(other.data(), 1));
    EXPECT_TRUE(publisher.create_getter(other_list));
    // Releasing the channel gives up the doorbell, which lets the second one claim it. From then
    // on the controller's knocks reach the second channel without the controller being opened
    // again.
    publisher.release();
    EXPECT_TRUE(second.create_getter(other.data(), 1));
    ASSERT_TRUE(controller.set_controls(values.data(), 2));
    EXPECT_TRUE(second.check_controls(out, 2, &count));
}

TEST_F(ChannelTest, ABlockLeftHalfWrittenByAWriterThatDiedIsReadByNobodyUntilTheNextWholeWrite) {
    open_both(4);
    publish(4);
    const auto first = float_records(4, 1.0f);
    ASSERT_TRUE(controller.set_controls(first.data(), 4));
    // The same steps run on both segments. The types of the member pointers pick the raw
    // overloads, and the writer is the side entitled to write that segment: the controller for the
    // values, the publisher, as holder of the doorbell, for the descriptions.
    const struct {
        const char* segment;
        bool (Dialtrove::*read)(ControlRecord*, uint32_t, uint32_t*);
        Dialtrove* writer;
        bool (Dialtrove::*write)(const ControlRecord*, uint32_t);
    } cases[] = {
        {"_setter", &Dialtrove::get_controls, &controller, &Dialtrove::set_controls},
        {"_getter", &Dialtrove::find_getter, &publisher, &Dialtrove::create_getter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        const std::string segment = name + c.segment;
        ChildProcess writer("dying_writer", {segment, std::to_string(5 * 256), "4", "2"});
        ASSERT_EQ(writer.read_line(), "half written");
        writer.kill();
        writer.wait();

        // Whoever takes the lock first marks the block; every reader after it refuses it, with a line.
        LogCapture log;
        ControlRecord out[4];
        std::memset(out, 0xAB, sizeof out);
        count = 99;
        // The first read meets the abandoned lock; the other two get the lock in the ordinary way
        // and have only the torn mark to go by. check_controls is kept out of this loop because a
        // poll by the publisher would mend the getter segment.
        for (Dialtrove* reader : {&publisher, &controller, &publisher}) EXPECT_FALSE((reader->*c.read)(out, 4, &count));
        EXPECT_EQ(count, 99u);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(out)[0], 0xAB);
        EXPECT_TRUE(log.contains("[Warning] SharedMemory::lock(" + segment +
                                 ") - the last holder ended without unlocking; what it was writing may be half done."));
        EXPECT_TRUE(log.contains("[Warning] Dialtrove::load_block(" + segment +
                                 ")- left half written by a writer that ended; not read until the next whole write."));
        // A peer sees no BlockMark, so it refuses the block too.
        EXPECT_EQ(u32_at(SegmentView(segment, 5 * 256).bytes().data(), kDataMarkOffset), TornMark);

        const auto whole = float_records(4, 50.0f);
        // A whole write needs nothing from the torn block, so it brings the segment back into use.
        // Its values 50 to 53 cannot be confused with the dead writer's 100 and 101.
        ASSERT_TRUE((c.writer->*c.write)(whole.data(), 4));
        for (Dialtrove* reader : {&publisher, &controller}) {
            ASSERT_TRUE((reader->*c.read)(out, 4, &count));
            EXPECT_EQ(count, 4u);
            EXPECT_EQ(std::memcmp(out, whole.data(), sizeof out), 0);
        }
    }
}

TEST_F(ChannelTest, AReaderThatDiesHoldingTheLockLeavesTheBlockWhole) {
    open_both(8);
    publish(8);
    const auto tuned = float_records(8, 100.0f);
    ASSERT_TRUE(controller.set_controls(tuned.data(), 8));
    ControlRecord out[8];
    // Takes up the knock of the first set, so that each poll in the loop below can succeed only
    // through the update of its own round.
    ASSERT_TRUE(publisher.check_controls(out, 8, &count));
    for (int round = 0; round < 20; ++round) {
        for (const char* suffix : {"_getter", "_setter"}) {
            SCOPED_TRACE(std::string(suffix) + " round " + std::to_string(round));
            ChildProcess reader("dying_reader", {name + suffix, std::to_string(9 * 256)});
            ASSERT_EQ(reader.read_line(), "reading");
            reader.kill();
            reader.wait();
            // Every read still finds the block, and an update keeps what was tuned.
            ASSERT_TRUE(controller.find_getter(out, 8, &count));
            EXPECT_EQ(count, 8u);
            ASSERT_TRUE(controller.get_controls(out, 8, &count));
            EXPECT_EQ(std::memcmp(out, tuned.data(), sizeof out), 0);
            CtrlPlus change;
            change.name = "c0";
            change.type = CtrlType::Float;
            // c0 already holds 100, so the expected values stay the same in every round. The
            // update still counts as Updated and still knocks.
            change.value[0] = 100.0f;
            ASSERT_EQ(controller.update_controls({change}), Dialtrove::UpdateResult::Updated);
            ASSERT_TRUE(publisher.check_controls(out, 8, &count));
            ASSERT_EQ(count, 8u);
            // The descriptions were published with the values 0 to 7. Finding 100 to 107 shows
            // that an update of c0 alone started from the tuned values and carried the other seven
            // along.
            for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(value_of(out[i]), 100.0f + i) << i;
        }
    }
}

TEST_F(ChannelTest, ThePublisherPublishesAgainWhatAWriterThatDiedLeftTorn) {
    open_both(4);
    publish(4);
    const auto published = float_records(4, 0.0f);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Another process writing the getter segment (a second publisher, say) dies inside its write.
        ChildProcess writer("dying_writer", {name + "_getter", std::to_string(5 * 256), "4", "2"});
        ASSERT_EQ(writer.read_line(), "half written");
        writer.kill();
        writer.wait();
        ControlRecord out[4];
        // The controller cannot mend the descriptions, it can only refuse them; they stay
        // unreadable until the publisher polls.
        EXPECT_FALSE(controller.find_getter(out, 4, &count));
        // The publisher's next poll puts its own descriptions back.
        LogCapture log;
        // Mending the getter is a side effect of the poll. No values have been set, so the poll
        // still returns false, and a host sees no difference between this and a poll without news.
        EXPECT_FALSE(publisher.check_controls(out, 4, &count));
        EXPECT_TRUE(log.contains("[Warning] Dialtrove::check_controls(" + name +
                                 "_getter)- the published descriptions were left half written by a writer that "
                                 "ended; published again from this publisher's copy."));
        ASSERT_TRUE(controller.find_getter(out, 4, &count));
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(std::memcmp(out, published.data(), sizeof out), 0);
    }
}

TEST_F(ChannelTest, APollThatFindsTheSetterLockedKeepsTheKnockForTheNextPoll) {
    open_both(2);
    publish(2);
    // The raw poll and the typed one share the pending knock.
    const struct {
        const char* label;
        std::function<bool(uint32_t*)> poll;
    } cases[] = {
        {"raw", [&](uint32_t* out_count) {
             ControlRecord out[2];
             return publisher.check_controls(out, 2, out_count);
         }},
        {"typed", [&](uint32_t* out_count) {
             std::vector<Ctrl> out;
             // The count is passed on only after a successful poll, so the typed case leaves 99 in
             // place on failure just as the raw one does.
             const bool got = publisher.check_controls(out);
             if (got) *out_count = static_cast<uint32_t>(out.size());
             return got;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto values = float_records(2, 7.0f);
        // The set has to come before the holder starts: it needs the setter's lock itself, and its
        // knock must already be waiting when the lock is taken.
        ASSERT_TRUE(controller.set_controls(values.data(), 2));
        ChildProcess holder("lock_holder", {name + "_setter", std::to_string(3 * 256)});
        ASSERT_EQ(holder.read_line(), "held");
        count = 99;
        EXPECT_FALSE(c.poll(&count));  // the knock is drained, the values are out of reach
        EXPECT_FALSE(c.poll(&count));  // still out of reach, still pending
        EXPECT_EQ(count, 99u);
        holder.send_line("release");
        ASSERT_EQ(holder.read_line(), "released");
        EXPECT_TRUE(c.poll(&count));  // no new knock: the pending one is read
        EXPECT_EQ(count, 2u);
        // The pending knock is good for one successful read; after that the poll is back to
        // waiting for a new one.
        EXPECT_FALSE(c.poll(&count));
        holder.send_line("bye");
        EXPECT_EQ(holder.wait(), 0);
    }
}

TEST_F(ChannelTest, AWriteCopiesTheHeaderAndTheCountedRecordsOnly) {
    open_both(8);
    const auto records = float_records(2, 3.0f);
    const std::vector<CtrlInfo> infos{{"c0", "", CtrlType::Float, 3.0f, 0.0f, 1.0f}, {"c1", "", CtrlType::Float, 4.0f, 0.0f, 1.0f}};
    const std::vector<Ctrl> values{{"c0", "", CtrlType::Float, 3.0f}, {"c1", "", CtrlType::Float, 4.0f}};
    // The order matters: set_controls fails until descriptions have been published, so a case that
    // writes the getter comes first.
    const struct {
        const char* label;
        const char* segment;
        std::function<bool()> write;
    } cases[] = {
        {"raw descriptions", "_getter", [&] { return publisher.create_getter(records.data(), 2); }},
        {"raw values", "_setter", [&] { return controller.set_controls(records.data(), 2); }},
        {"typed descriptions", "_getter", [&] { return publisher.create_getter(infos); }},
        {"typed values", "_setter", [&] { return controller.set_controls(values); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A peer fills the records past the two that are written; the write leaves them alone.
        SharedMemory segment;
        ASSERT_EQ(segment.create((name + c.segment).c_str(), 9 * 256), 0);
        uint8_t* bytes = segment.lock();
        ASSERT_NE(bytes, nullptr);
        // The two records to be written end at byte 3 * 256, header included. The pattern covers
        // the other six of the eight slots, up to 9 * 256.
        std::memset(bytes + 3 * 256, 0xCD, 6 * 256);
        segment.unlock();

        ASSERT_TRUE(c.write());
        const auto after = SegmentView(name + c.segment, 9 * 256).bytes();
        EXPECT_EQ(u32_at(after.data(), kDataMarkOffset), BlockMark);
        EXPECT_EQ(u32_at(after.data(), kCountOffset), 2u);
        EXPECT_STREQ(reinterpret_cast<const char*>(after.data() + 2 * 256), "c1");
        // A write that copied all eight slots, or cleared the unused ones, would change some of
        // these bytes. Readers are kept away from them by the stored count of 2.
        for (uint32_t i = 3 * 256; i < 9 * 256; ++i) ASSERT_EQ(after[i], 0xCD) << i;
    }
}

TEST_F(ChannelTest, ALongNameNamesTheObjectsWholeButIsKeptTo63Characters) {
    // Pads the name to 66 characters, three more than name() keeps.
    const std::string long_name = name + std::string(66 - name.size(), 'z');
    ASSERT_EQ(publisher.init(long_name, 1), 0);
    EXPECT_EQ(std::string(publisher.name()), long_name.substr(0, 63));
    publish(1);
    SharedMemory whole;
    EXPECT_EQ(whole.open((long_name + "_getter").c_str()), 0);
    LogCapture log;
    SharedMemory cut;
    // No object exists under the shortened name. If the objects were named by it, two channels
    // whose names differ only after the 63rd character would share their segments.
    EXPECT_EQ(cut.open((long_name.substr(0, 63) + "_getter").c_str()), -1);
}

TEST_F(ChannelTest, AnEmptyOrFailedObjectRefusesEveryOperation) {
    LogCapture log;
    Dialtrove failed;
    // 80 characters are refused, while the 66 of the test above are accepted, so the limit on a
    // name lies above what name() can show.
    EXPECT_EQ(failed.init(std::string(80, 'n'), 2), -1);
    Dialtrove released;
    ASSERT_EQ(released.init(name, 2), 0);
    released.release();
    // A second release has nothing left to let go of and must do no harm.
    released.release();
    Dialtrove fresh;
    const auto records = float_records(2, 1.0f);
    ControlRecord out[2];
    for (Dialtrove* channel : {&failed, &released, &fresh}) {
        EXPECT_FALSE(channel->create_getter(records.data(), 2));
        EXPECT_FALSE(channel->set_controls(records.data(), 2));
        EXPECT_FALSE(channel->find_getter(out, 2, &count));
        EXPECT_FALSE(channel->get_controls(out, 2, &count));
        EXPECT_FALSE(channel->check_controls(out, 2, &count));
    }
    // One check covers all nine reads, three on each of the three channels: not one of them wrote
    // a count.
    EXPECT_EQ(count, 99u);
    // A released object can be opened again.
    EXPECT_EQ(released.init(name, 2), 0);
    EXPECT_TRUE(released.create_getter(records.data(), 2));
}

TEST_F(ChannelTest, ACorruptCountOrASmallerSegmentIsBoundedByCapacityAndMapping) {
    // The segments are made by a channel of capacity 2; a channel of capacity 8 joins them.
    ASSERT_EQ(publisher.init(name, 2), 0);
    ASSERT_EQ(controller.init(name, 8), 0);
    const auto values = float_records(8, 1.0f);
    ASSERT_TRUE(publisher.create_getter(values.data(), 2));
    // The controller's own capacity would allow eight records, but the segment it joined was made
    // for two. The write has to keep to the mapping as well as to the capacity.
    ASSERT_TRUE(controller.set_controls(values.data(), 8));

    std::vector<ControlRecord> out(8);
    ASSERT_TRUE(publisher.check_controls(out.data(), 8, &count));
    EXPECT_EQ(count, 2u);

    SharedMemory setter;
    ASSERT_EQ(setter.create((name + "_setter").c_str(), 3 * 256), 0);
    uint8_t* bytes = setter.lock();
    ASSERT_NE(bytes, nullptr);
    // The largest count the field can hold. A reader that trusted it would copy far past the end
    // of the segment.
    const uint32_t corrupt = 0xFFFFFFFFu;
    std::memcpy(bytes + kCountOffset, &corrupt, sizeof corrupt);
    setter.unlock();
    ASSERT_TRUE(publisher.get_controls(out.data(), 8, &count));
    // The stored count is now useless as a limit, so the publisher's capacity of 2 decides,
    // although the caller has room for 8.
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(controller.get_controls(out.data(), 8, &count));
    // For the controller the limit is the smaller of its capacity and what the mapping holds. The
    // mapping may be larger than the size asked for, so only the upper bound of 8 is checked.
    EXPECT_LE(count, 8u);
}

#ifndef NDEBUG
// Child: breaks one precondition of the channel; a debug build must stop it there.
DIALTROVE_CHILD_ROLE(broken_precondition) {
    Dialtrove channel;
    const std::string& which = args.at(1);
    if (which == "init twice") {
        if (channel.init(args.at(0), 1) != 0) return 1;
        channel.init(args.at(0), 1);
    } else if (which == "find_getter") {
        channel.find_getter(nullptr, 0, nullptr);
    } else if (which == "get_controls") {
        channel.get_controls(nullptr, 0, nullptr);
    } else if (which == "check_controls") {
        channel.check_controls(nullptr, 0, nullptr);
    }
    // Reached when no check stopped the child. The exit code 0 is what makes the parent's
    // expectation fail.
    return 0;
}

// Each broken call runs in a child process, because the check that stops it ends the whole process
// and would take the test run with it. Under NDEBUG assertions are compiled out, so the test and
// its child exist in debug builds only.
TEST_F(ChannelTest, DebugBuildsStopAtABrokenPrecondition) {
    for (const char* which : {"init twice", "find_getter", "get_controls", "check_controls"}) {
        ChildProcess child("broken_precondition", {name, which});
        EXPECT_NE(child.wait(), 0) << which;
    }
    // Joining the names again sweeps the objects that the stopped child left behind.
    ASSERT_EQ(publisher.init(name, 1), 0);
}
#endif

TEST_F(ChannelTest, ANameThatWindowsReadsAsAPathIsRefusedBeforeAnythingIsMade) {
    struct Case {
        std::string name;
        int result;
    };
    const Case cases[] = {
        {name + "/x", -1},
        {name + "\\x", -1},
        {name + ":x", -1},
        {name + "..x", -1},
        {"a/../../../" + name, -1},
        {name + ".x.", 0},  // single dots stay inside one name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture starts before init, so the first line it holds is the first thing init
        // reported; the lines of the later open come after it.
        LogCapture log;
        Dialtrove channel;
        EXPECT_EQ(channel.init(c.name, 2), c.result);
        SharedMemory getter;
        // The same result is expected of both calls: after a refused init there is no getter
        // segment to open, and after the accepted name with single dots there is one.
        EXPECT_EQ(getter.open((c.name + "_getter").c_str()), c.result);
        if (c.result != 0) {
            ASSERT_FALSE(log.lines().empty());
            // rfind with position 0 can match only at the start, so this asks whether the line
            // begins with the text. That the line comes from Knocker::init shows the name is
            // turned down at the doorbell, before a segment is made.
            EXPECT_EQ(log.lines()[0].rfind("[Error] Knocker::init(" + c.name + "_knocker)- in_name holds", 0), 0u)
                << log.lines()[0];
        }
    }
}
