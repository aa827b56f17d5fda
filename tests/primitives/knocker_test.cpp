/*
 * Exercises the Knocker doorbell from both sides: a holder that takes it with init then create and
 * drains it with read_slot_once, and others that knock or probe. Child roles play the second
 * process, and lines sent between parent and child fix the order of steps, so the tests need no
 * sleeps. A parent must read "holding" before it relies on the child having the doorbell.
 * LogCapture checks accompany many results, because staying silent is part of the contract in
 * several cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "dialutils.h"
#include "raw_peer.h"
#include "log_lines.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Child: knocks N times on the doorbell.
DIALTROVE_CHILD_ROLE(knock_times) {
    Knocker knocker;
    // The exit code tells the parent which step failed: 1 for init, 2 for a knock.
    if (knocker.init(args.at(0).c_str()) != 0) return 1;
    for (int i = 0; i < std::stoi(args.at(1)); ++i)
        if (knocker.knock() != 0) return 2;
    return 0;
}

// Child: holds the doorbell and answers the parent's commands: "read" reports whether knocks
// were waiting, "close" gives the doorbell up, "bye" ends. With args[1] "on_ended_thread" the
// doorbell is taken on a thread that ends before the commands are served.
DIALTROVE_CHILD_ROLE(doorbell_holder) {
    Knocker knocker;
    // Stays -1 when init fails, so the single check after the take covers a failed init and a
    // failed create alike.
    int created = -1;
    const auto take = [&] {
        if (knocker.init(args.at(0).c_str()) == 0) created = knocker.create();
    };
    if (args.size() > 1 && args.at(1) == "on_ended_thread")
        std::thread(take).join();
    else
        take();
    if (created != 0) return 1;
    tell_parent("holding");
    for (;;) {
        const std::string command = wait_for_parent();
        if (command == "read") {
            // Reading drains, so a second "read" with no knock in between answers "silent".
            tell_parent(knocker.read_slot_once() ? "knocked" : "silent");
        } else if (command == "close") {
            knocker.close();
            tell_parent("closed");
        } else {
            return 0;
        }
    }
}

// Child: holds the doorbell, then calls init or create again; a debug build must stop there.
DIALTROVE_CHILD_ROLE(doorbell_held_again) {
    Knocker knocker;
    if (knocker.init(args.at(0).c_str()) != 0 || knocker.create() != 0) return 1;
    if (args.at(1) == "init")
        knocker.init(args.at(0).c_str());
    else
        knocker.create();
    // Reached only when the repeated call did not stop the process; the parent expects a non-zero
    // result, so 0 makes its test fail.
    return 0;
}

class KnockerTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so every test calls unique_name itself;
    // children can learn the name only through their arguments.
    std::string name = unique_name("dt_bell");
};

}  // namespace

TEST_F(KnockerTest, KnocksFromAnotherProcessAreDrainedAtOnce) {
    Knocker reader;
    ASSERT_EQ(reader.init(name.c_str()), 0);
    ASSERT_EQ(reader.create(), 0);
    EXPECT_TRUE(reader.is_created());
    EXPECT_FALSE(reader.read_slot_once());

    ChildProcess knocker("knock_times", {name, "3"});
    // Waiting for the child's exit puts all three knocks before the read, so the result does not
    // depend on timing.
    ASSERT_EQ(knocker.wait(), 0);
    EXPECT_TRUE(reader.read_slot_once());
    // False here proves that one call consumed all three knocks; a read that took one message at a
    // time would still find two.
    EXPECT_FALSE(reader.read_slot_once());
}

TEST_F(KnockerTest, AKnockNeedsAHolder) {
    Knocker knocker;
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    {
        // The inner scope ends this capture before the next one starts, so the expected line
        // cannot upset the later check for an empty log.
        LogCapture log;
        EXPECT_EQ(knocker.knock(), -1);
        EXPECT_EQ(log.lines(), std::vector<std::string>{kNoHolderLine});
    }
    ChildProcess holder("doorbell_holder", {name});
    ASSERT_EQ(holder.read_line(), "holding");
    LogCapture log;
    // No second init: a knock that found no holder must leave the knocker usable.
    EXPECT_EQ(knocker.knock(), 0);
    holder.send_line("read");
    EXPECT_EQ(holder.read_line(), "knocked");
    holder.send_line("read");
    EXPECT_EQ(holder.read_line(), "silent");
    EXPECT_TRUE(log.lines().empty());
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(KnockerTest, AProbeTellsWhetherAnotherProcessHoldsTheDoorbellAndRingsNothing) {
    Knocker probe;
    EXPECT_FALSE(probe.has_reader());  // before init
    ASSERT_EQ(probe.init(name.c_str()), 0);
    EXPECT_FALSE(probe.has_reader());
    ChildProcess holder("doorbell_holder", {name});
    ASSERT_EQ(holder.read_line(), "holding");
    LogCapture log;
    EXPECT_TRUE(probe.has_reader());
    EXPECT_TRUE(probe.has_reader());
    holder.send_line("read");
    // "silent" after two successful probes shows that neither left a knock behind.
    EXPECT_EQ(holder.read_line(), "silent");
    holder.send_line("close");
    ASSERT_EQ(holder.read_line(), "closed");
    // The holder process is still running, so this answer comes from its close and not from its
    // death.
    EXPECT_FALSE(probe.has_reader());
    EXPECT_TRUE(log.lines().empty());
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(KnockerTest, OnlyOneHolderAtATime) {
    ChildProcess holder("doorbell_holder", {name});
    ASSERT_EQ(holder.read_line(), "holding");

    Knocker second;
    ASSERT_EQ(second.init(name.c_str()), 0);
    {
        LogCapture log;
        EXPECT_EQ(second.create(), -1);
        EXPECT_FALSE(second.is_created());
        EXPECT_TRUE(log.contains(kDoorbellHeldLine));
    }
    holder.send_line("close");
    ASSERT_EQ(holder.read_line(), "closed");
    // Works without another init, so the refused create must have kept the name.
    EXPECT_EQ(second.create(), 0);
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(KnockerTest, TheHolderMayRingItsOwnDoorbellAndReopenAfterCloseSlot) {
    Knocker knocker;
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    ASSERT_EQ(knocker.create(), 0);
    EXPECT_EQ(knocker.knock(), 0);
    EXPECT_TRUE(knocker.read_slot_once());
    knocker.close_slot();
    EXPECT_FALSE(knocker.is_created());
    // close_slot gives up the doorbell but keeps the path, which is what lets the next create
    // succeed without init.
    EXPECT_STRNE(knocker.path(), "");
    EXPECT_EQ(knocker.create(), 0);
}

TEST_F(KnockerTest, AnOversizedMessageDoesNotStopTheDrain) {
    Knocker reader;
    ASSERT_EQ(reader.init(name.c_str()), 0);
    ASSERT_EQ(reader.create(), 0);
    ASSERT_TRUE(raw_send_doorbell_message(name, 300));
    // The small message sits between two larger ones; a drain that stopped early would leave
    // something for the second read, which must be false.
    ASSERT_TRUE(raw_send_doorbell_message(name, 8));
    ASSERT_TRUE(raw_send_doorbell_message(name, 5000));
    EXPECT_TRUE(reader.read_slot_once());
    EXPECT_FALSE(reader.read_slot_once());
}

TEST_F(KnockerTest, ReadingWithoutHoldingGivesFalseSilently) {
    Knocker knocker;
    LogCapture log;
    EXPECT_FALSE(knocker.read_slot_once());
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    EXPECT_FALSE(knocker.read_slot_once());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KnockerTest, InitChecksTheName) {
    struct Case {
        const char* label;
        const char* name;
        int result;
        const char* line;  // expected log line, or null for none
    };
    const std::string longest(74, 'm');  // a path of 87 characters
    // One character past the limit: 74 characters give a path of 87, so the prefix takes 13 and
    // this name would need 88.
    const std::string too_long(75, 'm');
    const Case cases[] = {
        {"null", nullptr, -1, "[Error] Knocker::init()- in_name == NULL"},
        {"empty", "", -1, "[Error] Mailslot::init()- in_name == \"\""},
        {"74 characters", longest.c_str(), 0, nullptr},
        {"75 characters", too_long.c_str(), -1, "[Error] Knocker::init(" /* prefix */},
        // Names that Windows would read as a path out of the mailslot folder.
        {"slash", "a/b", -1, "[Error] Knocker::init(a/b)- in_name holds '/', '\\', ':' or \"..\""},
        {"backslash", "a\\b", -1, "[Error] Knocker::init(a\\b)- in_name holds"},
        {"colon", "C:b", -1, "[Error] Knocker::init(C:b)- in_name holds"},
        {"two dots", "a..b", -1, "[Error] Knocker::init(a..b)- in_name holds"},
        {"a step up", "a/../../../C:/users/Public/victim", -1, "[Error] Knocker::init(a/../../../C:/users"},
        {"dots apart", ".a.b.", 0, nullptr},
    };
    for (const auto& c : cases) {
        Knocker knocker;
        LogCapture log;
        EXPECT_EQ(knocker.init(c.name), c.result) << c.label;
        if (c.line == nullptr) {
            EXPECT_TRUE(log.lines().empty()) << c.label;
            // Rows without an expected line all have a real name, so building a string from it is
            // valid; the null name takes the other branch.
            EXPECT_EQ(std::string(knocker.path()), std::string(g_cstr_base_mail_path) + c.name) << c.label;
        } else {
            // Must be an ASSERT, since the next check indexes the first line.
            ASSERT_EQ(log.lines().size(), 1u) << c.label;
            // rfind with position 0 matches only at the start, so this is a prefix test and the
            // table may shorten its texts.
            EXPECT_EQ(log.lines()[0].rfind(c.line, 0), 0u) << c.label << ": " << log.lines()[0];
            EXPECT_STREQ(knocker.path(), "") << c.label;
        }
    }
}

TEST_F(KnockerTest, CreateAndKnockNeedInit) {
    Knocker knocker;
    LogCapture log;
    EXPECT_EQ(knocker.create(), -1);
    EXPECT_EQ(knocker.knock(), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[Error] Knocker::create()- Please call Knocker::init()",
                               "[Error] Knocker::knock()- Please call Mailslot::init()",
                           }));
}

#ifndef NDEBUG
TEST_F(KnockerTest, DebugBuildsStopAtInitOrCreateWhileHolding) {
    for (const char* which : {"init", "create"}) {
        // The stop ends the whole process, so it has to happen in a child.
        ChildProcess child("doorbell_held_again", {name, which});
        EXPECT_NE(child.wait(), 0) << which;
        // Both rounds use the same name, and a child stopped midway does not reach its normal
        // cleanup, so the leftover is cleared before "create" runs.
        raw_remove_dead_doorbell(name);
    }
}
#endif
