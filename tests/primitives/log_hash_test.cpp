/*
 * Pins down the exact results of hash_string and the text print_log emits. The hash cases compare
 * whole values and then the top bit alone. The log cases read what a LogCapture collected, except
 * the last, which runs a child process with no capture and reads its standard output.
 */
#include <gtest/gtest.h>

#include <string>

#include "dialutils.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

TEST(HashString, KnownValues) {
    struct Case {
        std::string text;
        uint32_t hash;
    };
    // For the last row, 0xE9 as a signed char is -23, or 0xFFFFFFE9 in 32 bits; clearing the top
    // bit gives 0x7FFFFFE9.
    const Case cases[] = {
        {"", 0u},
        {"a", 97u},
        {"abc", 1851675622u},
        {"\xE9", 0x7FFFFFE9u},  // a byte of 0x80 or above counts as negative
    };
    for (const auto& c : cases) EXPECT_EQ(hash_string(c.text.c_str()), c.hash) << c.text;
}

TEST(HashString, TopBitAlwaysClear) {
    for (const char* text : {"INPUTS", "a much longer channel name than usual", "\xFF\xFF\xFF"})
        EXPECT_EQ(hash_string(text) & 0x80000000u, 0u) << text;
}

TEST(PrintLog, FormatsAndHandsTheTextToTheCallbackUnchanged) {
    LogCapture log;
    print_log("[Error] Thing::op(%s, %d)- failed", "abc", -5);
    print_log("no line end");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[Error] Thing::op(abc, -5)- failed");
    EXPECT_EQ(lines[1], "no line end");
}

TEST(PrintLog, CutsLongTextTo2047Characters) {
    LogCapture log;
    const std::string long_text(5000, 'x');
    print_log("%s", long_text.c_str());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], std::string(2047, 'x'));
}

DIALTROVE_CHILD_ROLE(log_to_stdout) {
    print_log("[Warning] %s", args.at(0).c_str());
    // The line end is part of this text, so the joined output shows that print_log adds none.
    print_log("|second\n");
    return 0;
}

TEST(PrintLog, WithoutCallbackWritesToStandardOutput) {
    ChildProcess child("log_to_stdout", {"hello"});
    ASSERT_TRUE(child.started()) << "system error " << child.start_error();
    EXPECT_EQ(child.read_all(), "[Warning] hello|second\n");
    EXPECT_EQ(child.wait(), 0);
}
