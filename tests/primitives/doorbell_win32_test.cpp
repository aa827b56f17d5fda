// The Windows doorbell against peers that use the system's own calls: a peer that floods it,
// one that keeps a writer open, a reader that pauses, a process that holds object names.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dialtrove.h"
#include "dialutils.h"
#include "platform/platform.h"
#include "platform/win32/doorbell.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

std::string mailslot_path(const std::string& in_name) { return std::string(g_cstr_base_mail_path) + in_name; }

// A writer opened the way docs/hosts.md tells peers to open one.
HANDLE open_peer_writer(const std::string& in_name) {
    return CreateFileA(mailslot_path(in_name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Child: args name, threads, messages per thread. Each thread keeps its own writer open and
// writes its messages as fast as the system takes them (a full queue makes its write wait).
// Says "done" when every message was written; exit code 1 when a writer failed.
DIALTROVE_CHILD_ROLE(doorbell_flooder) {
    const int threads = std::stoi(args.at(1));
    const int per_thread = std::stoi(args.at(2));
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            HANDLE writer = open_peer_writer(args.at(0));
            if (writer == INVALID_HANDLE_VALUE) {
                failures[t] = 1;
                return;
            }
            const char message[8] = {};
            for (int i = 0; i < per_thread; ++i) {
                DWORD written = 0;
                if (!WriteFile(writer, message, sizeof message, &written, nullptr)) failures[t] = 1;
            }
            CloseHandle(writer);
        });
    }
    for (auto& writer : writers) writer.join();
    for (int failure : failures)
        if (failure != 0) return 1;
    tell_parent("done");
    wait_for_parent();
    return 0;
}

// Child: opens a writer on the doorbell, as a peer that keeps it, and holds it until told.
DIALTROVE_CHILD_ROLE(doorbell_writer_keeper) {
    HANDLE writer = open_peer_writer(args.at(0));
    if (writer == INVALID_HANDLE_VALUE) return 1;
    tell_parent("open");
    if (wait_for_parent() == "write") {
        const char message[8] = {};
        DWORD written = 0;
        tell_parent(WriteFile(writer, message, sizeof message, &written, nullptr) ? "written" : "failed");
        wait_for_parent();
    }
    CloseHandle(writer);
    return 0;
}

// Child: holds a mutex of the given name until told.
DIALTROVE_CHILD_ROLE(name_holder) {
    HANDLE mutex = CreateMutexA(nullptr, FALSE, args.at(0).c_str());
    if (mutex == nullptr) return 1;
    tell_parent("held");
    wait_for_parent();
    CloseHandle(mutex);
    return 0;
}

class DoorbellWin32Test : public ::testing::Test {
protected:
    std::string name = unique_name("dt_bell");
};

}  // namespace

TEST_F(DoorbellWin32Test, APollReturnsWhileAPeerFloodsAndEveryKnockIsTaken) {
    sys::Doorbell* doorbell = sys::create_doorbell(name.c_str());
    ASSERT_NE(doorbell, nullptr);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2500;
    ChildProcess flooder("doorbell_flooder", {name, std::to_string(kThreads), std::to_string(kPerThread)});

    // Poll until the peer has written everything and a poll finds the doorbell empty. Each
    // poll takes a bounded number of messages; together they take every one.
    int total = 0;
    int largest = 0;
    int polls = 0;
    bool done = false;
    for (;;) {
        const int taken = sys::drain_doorbell(doorbell);
        ASSERT_GE(taken, 0);
        ++polls;
        total += taken;
        if (taken > largest) largest = taken;
        if (done && taken == 0) break;
        if (!done) {
            const std::string line = flooder.read_line(std::chrono::milliseconds(1));
            if (!line.empty()) {
                ASSERT_EQ(line, "done");
                done = true;
            }
        }
    }
    EXPECT_LE(largest, sys::win32::kMaxKnocksPerDrain);
    EXPECT_EQ(total, kThreads * kPerThread);
    EXPECT_GT(polls, 1);
    flooder.send_line("bye");
    EXPECT_EQ(flooder.wait(), 0);
    sys::close_doorbell(doorbell);
}

TEST_F(DoorbellWin32Test, AKnockNeverWaitsForAReaderThatStoppedPolling) {
    Knocker reader;
    ASSERT_EQ(reader.init(name.c_str()), 0);
    ASSERT_EQ(reader.create(), 0);
    // The reader pauses (a breakpoint, a loading screen) while an editor keeps knocking: more
    // knocks than Wine's mailslot holds. Every knock returns at once and counts as delivered.
    constexpr int kKnocks = 1000;
    ChildProcess knocker("knock_times", {name, std::to_string(kKnocks)});
    ASSERT_EQ(knocker.wait(), 0);

    // The reader wakes: the queue empties within a few polls.
    int rung = 0;
    while (reader.read_slot_once()) {
        ++rung;
        ASSERT_LE(rung, kKnocks / sys::win32::kMaxKnocksPerDrain + 1);
    }
    EXPECT_GE(rung, 1);
    // And it rings again.
    EXPECT_EQ(reader.knock(), 0);
    EXPECT_TRUE(reader.read_slot_once());
}

TEST_F(DoorbellWin32Test, KnocksGetThroughWhileAPeerKeepsItsWriterOpen) {
    Knocker reader;
    ASSERT_EQ(reader.init(name.c_str()), 0);
    ASSERT_EQ(reader.create(), 0);
    ChildProcess peer("doorbell_writer_keeper", {name});
    ASSERT_EQ(peer.read_line(), "open");

    // Two library writers besides the peer's: the peer's writer is open all the time, and the
    // knocks of this process come from two Knocker objects.
    Knocker first, second;
    ASSERT_EQ(first.init(name.c_str()), 0);
    ASSERT_EQ(second.init(name.c_str()), 0);
    LogCapture log;
    EXPECT_EQ(first.knock(), 0);
    EXPECT_EQ(second.knock(), 0);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(reader.read_slot_once());
    EXPECT_FALSE(reader.read_slot_once());

    // The peer's own writer still works beside the library's.
    peer.send_line("write");
    EXPECT_EQ(peer.read_line(), "written");
    EXPECT_TRUE(reader.read_slot_once());
    peer.send_line("bye");
    EXPECT_EQ(peer.wait(), 0);
}

TEST_F(DoorbellWin32Test, AnObjectNameHeldByAnotherProcessDoesNotStopThePoll) {
    // Polls once made an event of this one fixed name: a mutex of that name in any process of
    // the session made every poll of every channel fail.
    ChildProcess holder("name_holder", {"Mailslot::read_slot_once()"});
    ASSERT_EQ(holder.read_line(), "held");
    Knocker reader;
    ASSERT_EQ(reader.init(name.c_str()), 0);
    ASSERT_EQ(reader.create(), 0);
    ASSERT_EQ(reader.knock(), 0);
    EXPECT_TRUE(reader.read_slot_once());
    EXPECT_FALSE(reader.read_slot_once());
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(DoorbellWin32Test, AChannelNameCannotSteerTheDoorbellIntoAFile) {
    // Win32 path handling turns "\\.\mailslot\a/../../../C:/users/Public/<file>" into that
    // file: a knock on such a channel would overwrite its first bytes.
    const std::string victim = "C:\\users\\Public\\" + name + "_knocker";
    {
        std::ofstream file(victim, std::ios::binary);
        ASSERT_TRUE(file) << victim;
        file << "untouched";
    }
    const std::string channel_name = "a/../../../C:/users/Public/" + name;
    Dialtrove publisher, controller;
    LogCapture log;
    EXPECT_EQ(publisher.init(channel_name, 1), -1);
    EXPECT_EQ(controller.init(channel_name, 1), -1);
    ControlRecord record{};
    std::strcpy(record.name, "speed");
    EXPECT_FALSE(publisher.create_getter(&record, 1));
    EXPECT_FALSE(controller.set_controls(&record, 1));
    Knocker knocker;
    EXPECT_EQ(knocker.init((channel_name + "_knocker").c_str()), -1);
    EXPECT_EQ(knocker.knock(), -1);

    std::ifstream file(victim, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    file.close();
    EXPECT_EQ(content.str(), "untouched");
    std::remove(victim.c_str());
}

namespace {

// The 8 bytes of a ring stamped at in_ticks, laid out as docs/hosts.md gives them.
std::string stamped_ring(int64_t in_ticks) {
    std::string message(8, '\0');
    for (int i = 0; i < 7; ++i) message[i] = static_cast<char>(static_cast<uint64_t>(in_ticks) >> (8 * i));
    message[7] = static_cast<char>(0xD7);
    return message;
}

// The performance counter now, in 100 ns units.
int64_t ticks_now() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const int64_t ticks = now.QuadPart, per_second = frequency.QuadPart;
    return ticks / per_second * 10000000 + ticks % per_second * 10000000 / per_second;
}

}  // namespace

TEST_F(DoorbellWin32Test, AStampedRingOlderThanTheLastReportIsTakenWithoutBeingCounted) {
    // Each case: a poll has just reported a ring (and its values were read); then a peer writes
    // these messages. A ring stamped before that report announced values already read; every
    // other ring counts, and a stamped one ends its poll.
    struct Case {
        const char* what;
        std::vector<std::string> messages;  // a stamp of "old" or "new" is made below
        std::vector<int> polls;             // what each following poll counts
    };
    const std::string old_ring = "old", new_ring = "new";
    const std::vector<Case> cases = {
        {"stamped before the report", {old_ring}, {0}},
        {"stamped after the report", {new_ring}, {1, 0}},
        {"two stamped before it", {old_ring, old_ring}, {0}},
        {"an old stamp, then a new one", {old_ring, new_ring}, {1, 0}},
        {"two new stamps, both rung before the poll that reports the first", {new_ring, new_ring}, {1, 0}},
        {"eight zero bytes", {std::string(8, '\0')}, {1, 0}},
        {"what older builds write", {std::string("knock\0\0\0", 8)}, {1, 0}},
        {"a longer message", {std::string(12, 'x')}, {1, 0}},
        {"two plain rings", {std::string(8, '\0'), std::string(8, '\0')}, {2, 0}},
        {"a new stamp, then a plain ring", {new_ring, std::string(8, '\0')}, {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bell = unique_name("dt_stamp");
        sys::Doorbell* doorbell = sys::create_doorbell(bell.c_str());
        ASSERT_NE(doorbell, nullptr);
        Knocker knocker;
        ASSERT_EQ(knocker.init(bell.c_str()), 0);
        const int64_t before_report = ticks_now();
        ASSERT_EQ(knocker.knock(), 0);
        ASSERT_EQ(sys::drain_doorbell(doorbell), 1);

        HANDLE writer = open_peer_writer(bell);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        for (const std::string& message : c.messages) {
            const std::string bytes = message == old_ring   ? stamped_ring(before_report)
                                      : message == new_ring ? stamped_ring(ticks_now())
                                                            : message;
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        }
        CloseHandle(writer);
        std::vector<int> counted;
        for (size_t i = 0; i < c.polls.size(); ++i) counted.push_back(sys::drain_doorbell(doorbell));
        EXPECT_EQ(counted, c.polls);
        sys::close_doorbell(doorbell);
    }
}

namespace {

// Child: args name, kind ("old": rings stamped at tick 1, long before any report; "empty":
// messages of 0 bytes), count. Writes that many without ever waiting (a write that finds the
// mailslot full is given up, and the writing stops there), says "done <written>" and waits.
DIALTROVE_CHILD_ROLE(junk_writer) {
    HANDLE writer = CreateFileA(mailslot_path(args.at(0)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return 1;
    const std::string message = args.at(1) == "old" ? stamped_ring(1) : std::string();
    const int count = std::stoi(args.at(2));
    int written = 0;
    for (; written < count; ++written) {
        OVERLAPPED overlapped{};
        if (WriteFile(writer, message.data(), static_cast<DWORD>(message.size()), nullptr, &overlapped)) continue;
        if (GetLastError() != ERROR_IO_PENDING) return 2;
        CancelIoEx(writer, &overlapped);
        DWORD done = 0;
        GetOverlappedResult(writer, &overlapped, &done, TRUE);
        break;
    }
    CloseHandle(writer);
    tell_parent("done " + std::to_string(written));
    wait_for_parent();
    return 0;
}

}  // namespace

TEST_F(DoorbellWin32Test, EverySetThatSucceedsReachesThePublisherWhateverJunkAPeerQueued) {
    // Old-stamped rings up to a full mailslot (a knock that finds it full is cancelled and
    // counted as delivered), and empty messages (which Wine reads as an error).
    struct Case {
        const char* kind;
        const char* count;
        int polls;  // within how many polls the last set arrives
    };
    const Case cases[] = {{"old", "2000", 4}, {"empty", "270", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string channel = unique_name("dt_junk");
        Dialtrove publisher, controller;
        ASSERT_EQ(publisher.init(channel, 1), 0);
        ASSERT_EQ(controller.init(channel, 1), 0);
        ControlRecord record{};
        std::strcpy(record.name, "speed");
        record.type = CtrlType::Float;
        ASSERT_TRUE(publisher.create_getter(&record, 1));
        ASSERT_TRUE(controller.set_controls(&record, 1));
        ControlRecord out{};
        uint32_t count = 0;
        ASSERT_TRUE(publisher.check_controls(&out, 1, &count));  // a report: every later stamp is newer

        ChildProcess junk("junk_writer", {channel + "_knocker", c.kind, c.count});
        const std::string done = junk.read_line();
        ASSERT_EQ(done.rfind("done ", 0), 0u) << done;
        for (float value = 1.0f; value <= 3.0f; value += 1.0f) {
            std::memcpy(record.slots.value, &value, sizeof value);
            ASSERT_TRUE(controller.set_controls(&record, 1)) << value;
        }
        float seen = 0.0f;
        for (int poll = 0; poll < c.polls && seen != 3.0f; ++poll) {
            if (publisher.check_controls(&out, 1, &count)) std::memcpy(&seen, out.slots.value, sizeof seen);
        }
        EXPECT_EQ(seen, 3.0f) << done;
        junk.send_line("bye");
        EXPECT_EQ(junk.wait(), 0);
    }
}
