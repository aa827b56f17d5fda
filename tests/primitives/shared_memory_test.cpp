#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "dialutils.h"
#include "log_lines.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;
using std::chrono::milliseconds;

namespace {

// Fits in 32 bits and is large enough for the offsets used below, 5 and 100.
constexpr uint64_t kSize = 4096;

// Child: joins the segment, writes one byte at an offset under the lock, and waits.
DIALTROVE_CHILD_ROLE(segment_writer) {
    SharedMemory segment;
    // The size comes from the parent, so a test can let this child be the first creator with a
    // size of its own, such as 256.
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    bytes[100] = static_cast<uint8_t>(std::stoi(args.at(2)));
    // Unlock before reporting: the parent takes the lock as soon as it reads the line.
    segment.unlock();
    tell_parent("written");
    // Staying alive keeps the segment open. If the child were the only holder and ended here, its
    // byte would be gone before the parent looked.
    wait_for_parent();
    return 0;
}

// Child: holds the segment's lock until the parent says otherwise (or kills it).
DIALTROVE_CHILD_ROLE(lock_holder) {
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), kSize) != 0) return 1;
    if (segment.lock() == nullptr) return 2;
    tell_parent("held");
    // Killing the child during this wait leaves the mutex held by a dead process, which the
    // abandoned-lock test needs.
    wait_for_parent();
    segment.unlock();
    tell_parent("released");
    // The second wait keeps the process and its handle alive after the unlock, so the parent's
    // next lock succeeds because of the unlock and not because the process ended.
    wait_for_parent();
    return 0;
}

// Child: tries the lock once and reports.
DIALTROVE_CHILD_ROLE(lock_probe) {
    // This has to run in another process: the thread that already holds the lock may take it
    // again, so a try from there would not show whether it is held.
    SharedMemory segment;
    if (segment.create(args.at(0).c_str(), kSize) != 0) return 1;
    uint8_t* bytes = segment.lock();
    tell_parent(bytes != nullptr ? "locked" : "busy");
    if (bytes != nullptr) segment.unlock();
    return 0;
}

// The framework builds a new fixture for each test, so each one works on its own segment name and
// finds no segment left by another.
class SharedMemoryTest : public ::testing::Test {
protected:
    std::string name = unique_name("dt_seg");
};

}  // namespace

TEST_F(SharedMemoryTest, TwoProcessesCreatingOneNameShareItsBytes) {
    LogCapture log;
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    // 171 is above 127, so the comparison below also shows that the byte comes back unsigned.
    ChildProcess child("segment_writer", {name, std::to_string(kSize), "171"});
    ASSERT_EQ(child.read_line(), "written");

    uint8_t* bytes = segment.lock();
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[100], 171);
    segment.unlock();
    child.send_line("bye");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SharedMemoryTest, AFreshSegmentReadsAsZero) {
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    EXPECT_EQ(segment.size(), kSize);
    ASSERT_GE(segment.mapped_size(), kSize);
    const uint8_t* bytes = segment.lock();
    ASSERT_NE(bytes, nullptr);
    // The loop runs to the mapped size, which may be larger than the size asked for, so the tail
    // of the last page is checked too.
    for (uint64_t i = 0; i < segment.mapped_size(); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    segment.unlock();
}

TEST_F(SharedMemoryTest, AnExistingSegmentKeepsTheSizeItWasMadeWith) {
    // The child must come first, as the first creator fixes the size. Its write at offset 100
    // still lies inside the 256 bytes.
    ChildProcess child("segment_writer", {name, "256", "7"});
    ASSERT_EQ(child.read_line(), "written");

    LogCapture log;
    SharedMemory segment;
    // Asking for more than the segment has is no error: the call succeeds without a log line, and
    // only mapped_size tells the caller how much can be used.
    ASSERT_EQ(segment.create(name.c_str(), 65536), 0);
    EXPECT_TRUE(log.lines().empty());
    // The mapping covers the first creator's size (Windows rounds it up to whole pages).
    EXPECT_GE(segment.mapped_size(), 256u);
    EXPECT_LT(segment.mapped_size(), 65536u);
    child.send_line("bye");
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(SharedMemoryTest, OpenJoinsAnExistingSegmentAndFailsForAnUnknownOne) {
    LogCapture log;
    SharedMemory unknown;
    EXPECT_EQ(unknown.open(name.c_str()), -1);
    EXPECT_FALSE(unknown.is_open());
    EXPECT_TRUE(log.contains(open_failed_line(name)));

    SharedMemory creator;
    ASSERT_EQ(creator.create(name.c_str(), kSize), 0);
    creator.lock()[5] = 42;
    creator.unlock();
    SharedMemory joiner;
    ASSERT_EQ(joiner.open(name.c_str()), 0);
    EXPECT_EQ(joiner.size(), 0u);
    EXPECT_EQ(joiner.lock()[5], 42);
    joiner.unlock();
}

TEST_F(SharedMemoryTest, CreateOrOpenOnAnOpenObjectWarnsAndChangesNothing) {
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    LogCapture log;
    EXPECT_EQ(segment.create(name.c_str(), kSize), 0);
    EXPECT_EQ(segment.open(name.c_str()), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Warning] SharedMemory::create(" + name + ", 4096)- " + std::string(kAlreadyOpen),
                               "[Warning] SharedMemory::open(" + name + ")- " + std::string(kAlreadyOpen),
                           }));
    EXPECT_EQ(segment.size(), kSize);
    EXPECT_STREQ(segment.name(), name.c_str());
}

TEST_F(SharedMemoryTest, RefusesSizesOf4GiBOrMore) {
    LogCapture log;
    SharedMemory segment;
    EXPECT_EQ(segment.create(name.c_str(), uint64_t{1} << 32), -1);
    // Cut to 32 bits this size would be 4096, a valid one, so the row catches a check made after
    // the value was narrowed.
    EXPECT_EQ(segment.create(name.c_str(), (uint64_t{1} << 32) + 4096), -1);
    EXPECT_FALSE(segment.is_open());
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(SharedMemoryTest, ClosedObjectsRefuseToLockAndCloseHarmlessly) {
    SharedMemory segment;
    LogCapture log;
    // Closing an object that was never opened, and closing it again, must leave no log line.
    segment.close();
    segment.close();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(segment.lock(), nullptr);
    EXPECT_TRUE(log.contains("[Error] SharedMemory::lock() - m_h_mtx == NULL."));
}

TEST_F(SharedMemoryTest, NameIsCutTo63Characters) {
    // The 80 added characters take the name past 63 whatever length the unique part has.
    const std::string long_name = name + std::string(80, 'n');
    SharedMemory segment;
    ASSERT_EQ(segment.create(long_name.c_str(), kSize), 0);
    EXPECT_EQ(std::string(segment.name()), long_name.substr(0, 63));
}

TEST_F(SharedMemoryTest, NestedLocksHoldTheMutexUntilTheLastUnlock) {
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    uint8_t* first = segment.lock();
    ASSERT_NE(first, nullptr);
    // A second lock by the same thread returns at once with the same address; each successful lock
    // needs its own unlock.
    EXPECT_EQ(segment.lock(), first);
    segment.unlock();
    {
        // One unlock has brought the depth from 2 to 1, so another process must still find the
        // mutex taken.
        ChildProcess probe("lock_probe", {name});
        EXPECT_EQ(probe.read_line(), "busy");
        EXPECT_EQ(probe.wait(), 0);
    }
    segment.unlock();
    ChildProcess probe("lock_probe", {name});
    EXPECT_EQ(probe.read_line(), "locked");
    EXPECT_EQ(probe.wait(), 0);
}

TEST_F(SharedMemoryTest, UnlockingMoreThanLockingPoisonsLaterLocks) {
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    ASSERT_NE(segment.lock(), nullptr);
    segment.unlock();
    // The lock count goes 1, 0, -1. Once below zero it makes the next lock fail, so an unpaired
    // unlock shows up there and not at the unlock itself.
    segment.unlock();
    LogCapture log;
    EXPECT_EQ(segment.lock(), nullptr);
    EXPECT_TRUE(log.contains("[Error] SharedMemory::lock() - m_cnt_lock < 0."));
}

TEST_F(SharedMemoryTest, ALockHeldElsewhereTimesOutSilently) {
    ChildProcess holder("lock_holder", {name});
    ASSERT_EQ(holder.read_line(), "held");

    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    LogCapture log;
    // The clock starts after create, so only the lock call is timed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(segment.lock(), nullptr);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait is bounded, not abandoned early.
    EXPECT_GE(waited, milliseconds(60));
    // The upper limit is wide so that a slow machine does not fail the test; it only rules out a
    // wait without end.
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_TRUE(log.lines().empty());

    holder.send_line("release");
    ASSERT_EQ(holder.read_line(), "released");
    // The earlier timeout must leave the object usable: the same one gets the lock once the holder
    // has let go.
    EXPECT_NE(segment.lock(), nullptr);
    segment.unlock();
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(SharedMemoryTest, AHolderThatDiesDoesNotBlockTheNextLock) {
    // Opened before the child starts, so the segment and its mutex outlive the killed process.
    SharedMemory segment;
    ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
    ChildProcess holder("lock_holder", {name});
    ASSERT_EQ(holder.read_line(), "held");
    holder.kill();
    // Waiting for the end makes sure the holder is really gone before the lock is tried.
    holder.wait();

    LogCapture log;
    uint8_t* bytes = segment.lock();
    ASSERT_NE(bytes, nullptr);
    // The taker learns that the holder's writes may be half done, and the log says so.
    EXPECT_TRUE(segment.last_lock_abandoned());
    EXPECT_TRUE(log.contains("[Warning] SharedMemory::lock(" + name +
                             ") - the last holder ended without unlocking; what it was writing may be half done."));
    segment.unlock();
    // The mutex was taken over cleanly and works as before.
    ASSERT_NE(segment.lock(), nullptr);
    // The flag describes the latest lock only, so a normal one clears it.
    EXPECT_FALSE(segment.last_lock_abandoned());
    segment.unlock();
}

TEST_F(SharedMemoryTest, ASegmentIsDiscardedWithItsLastHolder) {
    // Both rounds use the same name, so the second also relies on the first round's segment having
    // gone when its object left scope.
    for (const bool killed : {false, true}) {
        ChildProcess writer("segment_writer", {name, std::to_string(kSize), "99"});
        ASSERT_EQ(writer.read_line(), "written");
        if (killed) {
            writer.kill();
        } else {
            writer.send_line("bye");
            ASSERT_EQ(writer.wait(), 0);
        }
        SharedMemory segment;
        ASSERT_EQ(segment.create(name.c_str(), kSize), 0);
        const uint8_t* bytes = segment.lock();
        ASSERT_NE(bytes, nullptr);
        // The writer stored 99 here; reading 0 shows a new segment and not the old one joined
        // again.
        EXPECT_EQ(bytes[100], 0) << (killed ? "after a kill" : "after a close");
        segment.unlock();
    }
}
