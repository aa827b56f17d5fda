// RegStore on both systems: what it stores, what it reads back, what it refuses, and how it
// behaves with other programs and processes using the same keys.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "dialutils.h"
#include "raw_store.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// RegStore puts this same prefix before the subkey given to init, so the tests hand bare subkeys
// to the store and prefixed paths to the raw_ functions.
const std::string kBase = "Software\\Vantrell\\";

// Each value is cut to its low byte. A zero byte is kept like any other, because the string
// carries its own length.
std::string bytes_of(std::initializer_list<unsigned> in_bytes) {
    std::string result;
    for (unsigned byte : in_bytes) result += static_cast<char>(byte);
    return result;
}

// Lowest byte first, the order in which a DWORD is stored: 0x12345678 becomes 78 56 34 12. The top
// byte needs no mask, since the shift leaves nothing above it.
std::string dword_bytes(uint32_t in_value) {
    return bytes_of({in_value & 0xFF, (in_value >> 8) & 0xFF, (in_value >> 16) & 0xFF, in_value >> 24});
}

// Child: writes in_count integers named <prefix>0, <prefix>1, ... to the subkey, starting
// when the parent says "go".
DIALTROVE_CHILD_ROLE(write_many) {
    RegStore pre_var;
    pre_var.init(args.at(0).c_str());
    const int count = std::stoi(args.at(2));
    // The store is bound before "ready" is sent, so once the parent lets go only the writes remain
    // to be done, and those of two such children overlap.
    tell_parent("ready");
    wait_for_parent();
    for (int i = 0; i < count; ++i) pre_var.set_int((args.at(1) + std::to_string(i)).c_str(), i);
    return 0;
}

// Child: rewrites one text again and again, alternating a short and a long text, then sets
// "finished".
DIALTROVE_CHILD_ROLE(rewrite_text) {
    RegStore pre_var;
    pre_var.init(args.at(0).c_str());
    const std::string texts[2] = {args.at(1), args.at(2)};
    const int count = std::stoi(args.at(3));
    tell_parent("ready");
    // Even rounds write the first text and odd rounds the second, so each write replaces the text
    // of the round before with the other one.
    for (int i = 0; i < count; ++i) pre_var.set_string("control_info", texts[i % 2]);
    // Set after the last text: a reader that polls this flag keeps reading for as long as texts
    // are still being written.
    pre_var.set_bool("finished", true);
    return 0;
}

// Every test works below a first component of its own, removed afterwards.
class RegStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pre_var.init(subkey.c_str()), 0); }
    // Deleting the first component takes "inner" and every sibling a test made below it. Keys
    // under another first component are out of its reach and have to be removed by the test that
    // makes them.
    void TearDown() override { raw_delete_tree(kBase + top); }

    // Members are initialised in the order they are declared, and subkey and key_path are built
    // from the ones above them, so this order has to stay.
    std::string top = unique_name("RegStoreTest");
    std::string subkey = top + "\\inner";
    std::string key_path = kBase + subkey;
    RegStore pre_var;
};

}  // namespace

TEST_F(RegStoreTest, BindingBuildsTheKeyPathAndTouchesNothing) {
    EXPECT_TRUE(pre_var.is_init());
    EXPECT_EQ(std::string(pre_var.key_path()), key_path);
    EXPECT_FALSE(raw_key_exists(kBase + top));

    RegStore fresh;
    EXPECT_FALSE(fresh.is_init());
    EXPECT_STREQ(fresh.key_path(), "");
    fresh.init("one");
    fresh.init("two");
    EXPECT_STREQ(fresh.key_path(), "Software\\Vantrell\\two");
    fresh.uninit();
    EXPECT_FALSE(fresh.is_init());
}

// Runs each write and then looks at the raw value, bypassing RegStore's own reads. The order of
// the cases matters: those labelled "its companion" write nothing and check the value that the
// text case just before them left behind. Companions count the closing NUL, so "abc" gives 4 and
// an empty text gives 1. The float 1.5 is 0x3FC00000, stored as 00 00 C0 3F.
TEST_F(RegStoreTest, EachWriteStoresTheRegistryTypeAndBytes) {
    struct Case {
        const char* label;
        std::function<void(const RegStore&)> write;
        const char* name;
        uint32_t type;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"flag true", [](const RegStore& s) { s.set_bool("b1", true); }, "b1", RawBinary, bytes_of({1})},
        {"flag false", [](const RegStore& s) { s.set_bool("b0", false); }, "b0", RawBinary, bytes_of({0})},
        {"float", [](const RegStore& s) { s.set_float("f", 1.5f); }, "f", RawBinary, bytes_of({0, 0, 0xC0, 0x3F})},
        {"integer -1", [](const RegStore& s) { s.set_int("i", -1); }, "i", RawDword, bytes_of({0xFF, 0xFF, 0xFF, 0xFF})},
        {"integer", [](const RegStore& s) { s.set_int("j", 0x12345678); }, "j", RawDword, dword_bytes(0x12345678)},
        {"text", [](const RegStore& s) { s.set_string("t", "abc"); }, "t", RawText, std::string("abc", 4)},
        {"its companion", [](const RegStore&) {}, "t_cnt_korvash", RawDword, dword_bytes(4)},
        {"empty text", [](const RegStore& s) { s.set_string("control_info", ""); }, "control_info", RawText,
         std::string(1, '\0')},
        {"its companion", [](const RegStore&) {}, "control_info_cnt_korvash", RawDword, dword_bytes(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.write(pre_var);
        const RawValue stored = raw_read(key_path, c.name);
        ASSERT_TRUE(stored.found);
        EXPECT_EQ(stored.type, c.type);
        EXPECT_EQ(stored.bytes, c.bytes);
    }
}

TEST_F(RegStoreTest, ValuesComeBackAsWritten) {
    const std::vector<bool> flags = {true, false};
    for (bool flag : flags) {
        pre_var.set_bool("flag", flag);
        // Starting from the opposite value shows up a read that reports success without setting
        // the variable.
        bool read = !flag;
        EXPECT_TRUE(pre_var.get_bool("flag", &read));
        EXPECT_EQ(read, flag);
    }
    for (float number : {1.5f, -0.25f, 3.4e38f}) {
        pre_var.set_float("number", number);
        float read = 0;
        EXPECT_TRUE(pre_var.get_float("number", &read));
        EXPECT_EQ(read, number);
    }
    for (int32_t number : {0, -1, INT32_MIN, INT32_MAX}) {
        pre_var.set_int("count", number);
        int32_t read = 7;
        EXPECT_TRUE(pre_var.get_int("count", &read));
        EXPECT_EQ(read, number);
    }
    // All four texts go to one name, so the companion has to follow the length down as well as up:
    // 236 for the 235 characters, then 6 for the five bytes of the last text.
    for (const std::string& text : {std::string(""), std::string("C:\\ProgramData\\Vantrell\\Dialtrove\\a.json"),
                                    std::string(235, 'x'), std::string("\xE9t\xE9 \x01")}) {
        pre_var.set_string("control_info", text);
        std::string read = "old";
        EXPECT_TRUE(pre_var.get_string("control_info", &read));
        EXPECT_EQ(read, text);
    }
}

// A text is returned only when a companion exists and is at least as large as the stored bytes,
// NUL included: 7 bytes beside a companion of 3 are refused, 4 beside 10 are accepted, and no
// companion at all is a refusal. Four-byte numbers are reinterpreted, not converted, so a float's
// bytes can be read as an integer and the other way round.
TEST_F(RegStoreTest, ReadsAcceptValuesOfTheirSizeAndRefuseTheRest) {
    struct Case {
        const char* label;
        const char* name;
        uint32_t type;
        std::string bytes;
    };
    // Written the way another program might have written them.
    const std::vector<Case> stored = {
        {"a 4-byte integer", "four", RawDword, dword_bytes(5)},
        {"a float's bytes", "float", RawBinary, bytes_of({0, 0, 0xC0, 0x3F})},
        {"a flag byte of 2", "two", RawBinary, bytes_of({2})},
        {"a text without companion", "lonely", RawText, std::string("abc", 4)},
        {"a text longer than its companion", "stale", RawText, std::string("abcdef", 7)},
        {"", "stale_cnt_korvash", RawDword, dword_bytes(3)},
        {"a text shorter than its companion", "roomy", RawText, std::string("abc", 4)},
        {"", "roomy_cnt_korvash", RawDword, dword_bytes(10)},
    };
    for (const Case& c : stored) ASSERT_TRUE(raw_write(key_path, c.name, c.type, c.bytes)) << c.name;

    bool flag = false;
    EXPECT_FALSE(pre_var.get_bool("four", &flag)) << "a flag is one byte";
    EXPECT_TRUE(pre_var.get_bool("two", &flag));
    EXPECT_TRUE(flag) << "any non-zero byte is true";

    int32_t number = 0;
    EXPECT_TRUE(pre_var.get_int("float", &number));
    EXPECT_EQ(static_cast<uint32_t>(number), 0x3FC00000u) << "the float's bit pattern";
    float real = 0;
    EXPECT_TRUE(pre_var.get_float("four", &real));
    uint32_t bits = 0;
    // The integer 5 seen as a float is a tiny subnormal number, so the bits are compared instead
    // of the value.
    std::memcpy(&bits, &real, sizeof bits);
    EXPECT_EQ(bits, 5u);

    struct TextCase {
        const char* name;
        bool ok;
        const char* expected;
    };
    for (const TextCase& c : {TextCase{"lonely", false, "unchanged"}, TextCase{"stale", false, "unchanged"},
                              TextCase{"roomy", true, "abc"}, TextCase{"missing", false, "unchanged"}}) {
        SCOPED_TRACE(c.name);
        std::string text = "unchanged";
        EXPECT_EQ(pre_var.get_string(c.name, &text), c.ok);
        EXPECT_EQ(text, c.expected);
    }

    int32_t untouched = 42;
    EXPECT_FALSE(pre_var.get_int("missing", &untouched));
    EXPECT_EQ(untouched, 42);
}

TEST_F(RegStoreTest, ReadsOfAMissingKeyFail) {
    bool flag = true;
    float real = 2;
    int32_t number = 3;
    std::string text = "kept";
    EXPECT_FALSE(pre_var.get_bool("b", &flag));
    EXPECT_FALSE(pre_var.get_float("f", &real));
    EXPECT_FALSE(pre_var.get_int("i", &number));
    EXPECT_FALSE(pre_var.get_string("t", &text));
    EXPECT_EQ(text, "kept");
    pre_var.delete_value("t");
    EXPECT_FALSE(raw_key_exists(key_path)) << "deleting a value creates no key";
}

TEST_F(RegStoreTest, AWriteCreatesTheKeyAndEveryKeyAboveIt) {
    RegStore deep;
    deep.init((subkey + "\\a\\b").c_str());
    deep.set_bool("on", true);
    for (const std::string& path : {kBase + top, key_path, key_path + "\\a", key_path + "\\a\\b"})
        EXPECT_TRUE(raw_key_exists(path)) << path;
    EXPECT_EQ(raw_read(key_path + "\\a\\b", "on").bytes, bytes_of({1}));
}

TEST_F(RegStoreTest, NamesCompareWithoutRegardToCase) {
    pre_var.set_int("Alpha", 1);
    int32_t number = 0;
    EXPECT_TRUE(pre_var.get_int("ALPHA", &number));
    EXPECT_EQ(number, 1);

    RegStore other_case;
    std::string upper = subkey;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    other_case.init(upper.c_str());
    other_case.set_int("alpha", 2);
    EXPECT_TRUE(pre_var.get_int("Alpha", &number));
    EXPECT_EQ(number, 2) << "one key and one value, whatever the case";
}

TEST_F(RegStoreTest, AnUnboundStoreReadsNothingAndChangesNothing) {
    // Written while still bound, so that the calls after uninit have real values they could
    // wrongly read, overwrite or delete.
    pre_var.set_int("i", 1);
    pre_var.set_string("t", "text");
    pre_var.uninit();
    EXPECT_STREQ(pre_var.key_path(), "");

    bool flag = false;
    float real = 0;
    int32_t number = 0;
    std::string text = "kept";
    EXPECT_FALSE(pre_var.get_bool("i", &flag));
    EXPECT_FALSE(pre_var.get_float("i", &real));
    EXPECT_FALSE(pre_var.get_int("i", &number));
    EXPECT_FALSE(pre_var.get_string("t", &text));
    EXPECT_EQ(text, "kept");

    pre_var.set_bool("new_flag", true);
    pre_var.set_float("new_float", 1);
    pre_var.set_int("i", 2);
    pre_var.set_string("t", "other");
    pre_var.delete_value("i");
    pre_var.delete_key();
    EXPECT_EQ(raw_read(key_path, "i").bytes, dword_bytes(1));
    EXPECT_EQ(raw_read(key_path, "t").bytes, std::string("text", 5));
    EXPECT_FALSE(raw_read(key_path, "new_flag").found);
    EXPECT_FALSE(raw_read(key_path, "new_float").found);
    EXPECT_TRUE(raw_key_exists(key_path));
}

TEST_F(RegStoreTest, DeletingATextLeavesItsCompanion) {
    pre_var.set_string("control_info", "path");
    pre_var.delete_value("control_info");
    EXPECT_FALSE(raw_read(key_path, "control_info").found);
    // The 5 is "path" plus its NUL. The leftover companion alone does not make a text, so
    // get_string fails just as for a name never written.
    EXPECT_EQ(raw_read(key_path, "control_info_cnt_korvash").bytes, dword_bytes(5));
    std::string text = "kept";
    EXPECT_FALSE(pre_var.get_string("control_info", &text));
    EXPECT_EQ(text, "kept");
}

// delete_key removes the first component of the bound subkey, not just the bound key: a store
// bound to top\A also takes top\B away. A subkey with no separator is its own first component. The
// neighbour, under a different first component, has to survive.
TEST_F(RegStoreTest, DeleteKeyRemovesTheWholeFirstComponent) {
    struct Case {
        const char* label;
        std::string bound;
        std::string other;  // another key below the same first component
        std::string removed;
    };
    // Lies outside top, so TearDown does not reach it; the loop deletes it itself, which also
    // clears up after a failed delete_key.
    const std::string lone = unique_name("RegStoreLone");
    const std::vector<Case> cases = {
        {"a nested subkey takes its siblings along", top + "\\A", top + "\\B", kBase + top},
        {"a subkey without separator", lone, lone + "\\B", kBase + lone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RegStore a, b;
        a.init(c.bound.c_str());
        b.init(c.other.c_str());
        a.set_string("control_info", "a");
        b.set_int("i", 1);
        RegStore neighbour;
        neighbour.init("DeleteKeyNeighbour");
        neighbour.set_int("stays", 1);

        a.delete_key();
        EXPECT_FALSE(raw_key_exists(c.removed));
        int32_t number = 0;
        EXPECT_TRUE(neighbour.get_int("stays", &number)) << "other keys of the maker stay";
        raw_delete_tree(kBase + "DeleteKeyNeighbour");
        raw_delete_tree(c.removed);
    }
}

TEST_F(RegStoreTest, AnOverlongKeyPathIsCut) {
    const std::string long_subkey = top + "\\" + std::string(300, 'k');
    RegStore cut;
    cut.init(long_subkey.c_str());
    const std::string expected = (kBase + long_subkey).substr(0, RegStore::MaxNumKeyPath);
    EXPECT_EQ(std::string(cut.key_path()), expected);
    cut.set_int("i", 9);
    // Reading raw at the cut path proves the write went there, while get_int shows that reads are
    // cut at the same place.
    EXPECT_EQ(raw_read(expected, "i").bytes, dword_bytes(9));
    int32_t number = 0;
    EXPECT_TRUE(cut.get_int("i", &number));
    EXPECT_EQ(number, 9);
}

TEST_F(RegStoreTest, ATextNameTooLongForItsCompanionIsRefused) {
    // With "_cnt_korvash" (12 characters) a name of 243 fits in 255 characters; 244 does not.
    const std::string fits(243, 'n');
    pre_var.set_string(fits.c_str(), "ok");
    std::string text;
    EXPECT_TRUE(pre_var.get_string(fits.c_str(), &text));
    EXPECT_EQ(text, "ok");

    const std::string too_long(244, 'm');
    // 244 characters leave room for 11 of the suffix, so the cut name ends in "_cnt_korvas".
    // Neither it nor the text may appear: a refused write must not leave one half behind.
    const std::string cut_companion = (too_long + "_cnt_korvash").substr(0, 255);
    pre_var.set_string(too_long.c_str(), "no");
    EXPECT_FALSE(raw_read(key_path, too_long).found);
    EXPECT_FALSE(raw_read(key_path, cut_companion).found);

    // Even beside a value whose name the cut companion name would be.
    ASSERT_TRUE(raw_write(key_path, too_long, RawText, std::string("no", 3)));
    // Companion 3 matches "no" and its NUL, so a reader that cut the companion's name would find a
    // fitting pair. With both values there, only the length of the name is left as a reason to
    // refuse.
    ASSERT_TRUE(raw_write(key_path, cut_companion, RawDword, dword_bytes(3)));
    text = "kept";
    EXPECT_FALSE(pre_var.get_string(too_long.c_str(), &text));
    EXPECT_EQ(text, "kept");
}

TEST_F(RegStoreTest, DeleteKeyWithoutAFirstComponentDeletesNothing) {
    // Another application's value below the maker's key, and one of this test's own.
    const std::string other_app = unique_name("OtherApp");
    RegStore other;
    other.init(other_app.c_str());
    other.set_int("keepB", 2);
    pre_var.set_int("keepA", 1);
    // None of these has any text before its first slash or backslash. If delete_key took the empty
    // component for a name, the path would be the maker's own key and both values set above would
    // be gone.
    for (const char* bound : {"", "\\Third", "/x", "\\", "/"}) {
        SCOPED_TRACE(std::string("bound to '") + bound + "'");
        RegStore store;
        store.init(bound);
        store.delete_key();
        int32_t number = 0;
        EXPECT_TRUE(other.get_int("keepB", &number));
        EXPECT_EQ(number, 2);
        EXPECT_TRUE(pre_var.get_int("keepA", &number));
        EXPECT_EQ(number, 1);
    }
    raw_delete_tree(kBase + other_app);
}

// Size and type both count. The text "1.5" with its NUL has the four bytes of a number and is
// refused because it is text, while a DWORD and four binary bytes are both accepted as integer and
// as float. One binary byte is a flag, and 0, 2, 3 or 5 bytes fit nothing.
TEST_F(RegStoreTest, TypedReadsNeedTheirExactSizeAndANumbersType) {
    struct Case {
        const char* label;
        uint32_t type;
        std::string bytes;
        bool as_bool, as_int, as_float;
    };
    // Written the way another program might have written them.
    const std::vector<Case> cases = {
        {"one binary byte", RawBinary, bytes_of({5}), true, false, false},
        {"two binary bytes", RawBinary, bytes_of({5, 0}), false, false, false},
        {"three binary bytes", RawBinary, bytes_of({5, 0, 0}), false, false, false},
        {"four binary bytes", RawBinary, bytes_of({0, 0, 0xC0, 0x3F}), false, true, true},
        {"five binary bytes", RawBinary, bytes_of({1, 0, 0, 0, 0}), false, false, false},
        {"no bytes", RawBinary, "", false, false, false},
        {"a four-byte integer", RawDword, dword_bytes(7), false, true, true},
        {"a text of four bytes", RawText, std::string("1.5", 4), false, false, false},
        {"a text of one byte", RawText, std::string("", 1), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(raw_write(key_path, "typed", c.type, c.bytes));
        // Filled with a pattern, so that bytes the read did not set would show.
        bool flag = false;
        int32_t number = 0x7F7F7F7F;
        float real = 0;
        std::memcpy(&real, &number, sizeof real);
        EXPECT_EQ(pre_var.get_bool("typed", &flag), c.as_bool);
        EXPECT_EQ(pre_var.get_int("typed", &number), c.as_int);
        EXPECT_EQ(pre_var.get_float("typed", &real), c.as_float);
        if (!c.as_int) {
            EXPECT_EQ(number, 0x7F7F7F7F) << "a refused read leaves the variable alone";
        }
        if (c.as_int) {
            std::string read(4, '\0');
            std::memcpy(&read[0], &number, 4);
            EXPECT_EQ(read, c.bytes) << "the stored bytes, whatever their type";
        }
        if (c.as_bool) {
            EXPECT_TRUE(flag);
        }
    }
}

// 63 characters is the longest first component that delete_key still removes; with 64 it leaves
// the key in place.
TEST_F(RegStoreTest, DeleteKeyIgnoresAFirstComponentTooLongForItsBuffer) {
    struct Case {
        size_t length;
        bool removed;
    };
    for (const Case& c : {Case{63, true}, Case{64, false}}) {
        SCOPED_TRACE(c.length);
        // Pads top with 'c' to the exact length. The subtraction is unsigned, so top has to be no
        // longer than 63 characters.
        const std::string first = top + std::string(c.length - top.size(), 'c');
        RegStore store;
        store.init((first + "\\x").c_str());
        store.set_int("i", 1);
        store.delete_key();
        EXPECT_EQ(raw_key_exists(kBase + first), !c.removed);
        raw_delete_tree(kBase + first);
    }
}

TEST_F(RegStoreTest, TwoProcessesWritingOneKeyLoseNothing) {
    // Both begin on a store that is not there yet, so that they also race to make it.
    start_on_missing_store();
    const int count = 100;
    ChildProcess first("write_many", {subkey, "first_", std::to_string(count)});
    // Different prefixes keep the 200 names apart, so a missing one was lost by the store and not
    // overwritten by the other child.
    ChildProcess second("write_many", {subkey, "second_", std::to_string(count)});
    ASSERT_EQ(first.read_line(), "ready");
    // Both children have to be ready before either gets "go"; otherwise the first could be
    // finished before the second has started.
    ASSERT_EQ(second.read_line(), "ready");
    first.send_line("go");
    second.send_line("go");
    ASSERT_EQ(first.wait(std::chrono::seconds(120)), 0);
    ASSERT_EQ(second.wait(std::chrono::seconds(120)), 0);

    int missing = 0;
    for (const char* prefix : {"first_", "second_"}) {
        for (int i = 0; i < count; ++i) {
            int32_t number = -1;
            if (!pre_var.get_int((prefix + std::to_string(i)).c_str(), &number) || number != i) ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST_F(RegStoreTest, ATextIsNeverReadTornWhileAnotherProcessRewritesIt) {
    const std::string short_text(10, 's');
    const std::string long_text(200, 'L');
    // Stored before the writer starts, so no read can fail merely because there is no text yet.
    pre_var.set_string("control_info", short_text);
    ChildProcess writer("rewrite_text", {subkey, short_text, long_text, "300"});
    ASSERT_EQ(writer.read_line(), "ready");

    int reads = 0;
    int failed = 0;
    int torn = 0;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        std::string text;
        if (pre_var.get_string("control_info", &text)) {
            ++reads;
            // Only the two complete texts are valid. A mix, such as the first 10 characters of the
            // long text, is counted as torn.
            if (text != short_text && text != long_text) ++torn;
        } else {
            ++failed;
        }
        pre_var.get_bool("finished", &finished);
    }
    EXPECT_EQ(writer.wait(std::chrono::seconds(120)), 0);
    EXPECT_TRUE(finished);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0);
    // Refused reads count as errors only where this is set. Elsewhere a reader may meet the long
    // text's 201 bytes beside the short text's companion of 11 and refuse it, which is still no
    // torn text.
    if (g_text_changes_with_companion) {
        EXPECT_EQ(failed, 0) << "no reader sees a companion without its text";
    }
}

// Removes the maker's whole key, so it runs on keys of its own only.
TEST_F(RegStoreTest, DeleteAllKeysRemovesTheMakersKey) {
    pre_var.set_string("control_info", "x");
    RegStore other;
    // A different first component from the fixture's, so deleting only one store's tree would not
    // be enough to pass.
    other.init("Dialtrove\\channel");
    other.set_int("i", 1);
    delete_all_keys();
    EXPECT_FALSE(raw_key_exists("Software\\Vantrell"));
    EXPECT_TRUE(raw_key_exists("Software")) << "only the maker's key goes";
    delete_all_keys();  // nothing left to delete: no effect
}
