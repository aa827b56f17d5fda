// The ten exports in one process: result codes, the handle registry and its cache, and the
// error texts, all through the library loaded at run time.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dialutils.h"
#include "loaded_plugin.h"
#include "raw_peer.h"
#include "test_support.h"

using namespace dialtrove::test;

namespace {

constexpr uint32_t kNotInitialized = NDTP_ERROR_LIB_NOT_INITIALIZED;
constexpr uint32_t kHandleInvalid = NDTP_ERROR_HANDLE_INVALID;
constexpr uint32_t kArgumentInvalid = NDTP_ERROR_ARGUMENT_INVALID;
constexpr uint32_t kInitFailed = NDTP_ERROR_INIT_FAILED;
constexpr uint32_t kHandleTaken = NDTP_ERROR_HANDLE_TAKEN;

// Child: owns a top-level window where the system has them, then initialises the library,
// whose window search reports what it found on standard output.
DIALTROVE_CHILD_ROLE(window_owner) {
    (void)args;
    const bool has_window = raw_create_top_level_window();
    tell_parent(has_window ? "window" : "no window");
    LoadedPlugin& p = plugin();
    if (!p.complete() || p.init_lib(0) != 0) return 1;
    p.term_lib();
    return 0;
}

// The cases start the library themselves: its start is among what they test.
class ExportsTest : public PluginTest {
protected:
    ExportsTest() : PluginTest(false) {}

    // Creates a channel of a fresh name and returns its handle.
    uint32_t create(uint32_t in_capacity = 4) {
        uint32_t handle = 0;
        EXPECT_EQ(p.create_handle(unique_name("dt_x").c_str(), in_capacity, &handle), 0u);
        return handle;
    }

    NdtpControlRecord records[4] = {};
    uint32_t count = 0;
};

// Each of the five channel operations, called with a handle and an array that may be null.
struct ChannelOperation {
    const char* name;
    std::function<uint32_t(LoadedPlugin&, uint32_t, NdtpControlRecord*, uint32_t*)> call;
};

std::vector<ChannelOperation> channel_operations() {
    return {
        {"set_controls", [](LoadedPlugin& p, uint32_t h, NdtpControlRecord* a, uint32_t*) { return p.set_controls(h, a, 4); }},
        {"create_getter", [](LoadedPlugin& p, uint32_t h, NdtpControlRecord* a, uint32_t*) { return p.create_getter(h, a, 4); }},
        {"get_controls", [](LoadedPlugin& p, uint32_t h, NdtpControlRecord* a, uint32_t* n) { return p.get_controls(h, a, 4, n); }},
        {"check_controls", [](LoadedPlugin& p, uint32_t h, NdtpControlRecord* a, uint32_t* n) { return p.check_controls(h, a, 4, n); }},
        {"find_getter", [](LoadedPlugin& p, uint32_t h, NdtpControlRecord* a, uint32_t* n) { return p.find_getter(h, a, 4, n); }},
    };
}

}  // namespace

TEST_F(ExportsTest, EveryExportButThreeNeedsTheLibraryInitialised) {
    for (const auto& operation : channel_operations())
        EXPECT_EQ(operation.call(p, 1, records, &count), kNotInitialized) << operation.name;
    uint32_t handle = 77;
    EXPECT_EQ(p.create_handle("abc", 8, &handle), kNotInitialized);
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(p.destroy_handle(1), kNotInitialized);

    char text[64];
    p.get_error_string(kNotInitialized, text, sizeof text);
    EXPECT_STREQ(text, "Error: Lib is not initialized.");
}

TEST_F(ExportsTest, InitAndTermCanBeRepeated) {
    EXPECT_EQ(p.init_lib(0), 0u);
    EXPECT_EQ(p.init_lib(12345), 1u);
    p.term_lib();
    p.term_lib();
    EXPECT_EQ(p.init_lib(0), 0u);
}

TEST_F(ExportsTest, TheHandleIsTheHashOfTheNameAndASecondCreateFindsTheChannel) {
    ASSERT_EQ(p.init_lib(0), 0u);
    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle("abc", 8, &handle), 0u);
    EXPECT_EQ(handle, 1851675622u);
    handle = 0;
    EXPECT_EQ(p.create_handle("abc", 2, &handle), 1u);
    EXPECT_EQ(handle, 1851675622u);
    EXPECT_EQ(p.destroy_handle(1851675622u), 0u);

    // The channel is not made again: it keeps its first capacity of 8 records.
    const std::string name = unique_name("dt_x");
    ASSERT_EQ(p.create_handle(name.c_str(), 8, &handle), 0u);
    NdtpControlRecord descriptions[8] = {};
    ASSERT_EQ(p.create_getter(handle, descriptions, 8), 1u);
    uint32_t again = 0;
    EXPECT_EQ(p.create_handle(name.c_str(), 2, &again), 1u);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(p.create_handle(name.c_str(), 3, nullptr), 1u);
    NdtpControlRecord found[8];
    ASSERT_EQ(p.find_getter(handle, found, 8, &count), 1u);
    EXPECT_EQ(count, 8u);
}

TEST_F(ExportsTest, ANameWhoseHandleAnotherNameHoldsIsRefusedAndNothingIsMadeForIt) {
    ASSERT_EQ(p.init_lib(0), 0u);
    // Two tails of one length whose hashes collide collide behind any common prefix as well.
    const std::string prefix = unique_name("dt_hc") + "_";
    const std::string first = prefix + "audywbdsxjkckua";
    const std::string second = prefix + "audjenamzwzfafw";
    ASSERT_EQ(dialtrove::hash_string(first.c_str()), dialtrove::hash_string(second.c_str()));

    uint32_t handle = 0;
    ASSERT_EQ(p.create_handle(first.c_str(), 4, &handle), 0u);
    NdtpControlRecord descriptions[2] = {};
    std::strcpy(descriptions[0].name, "on_first");
    ASSERT_EQ(p.create_getter(handle, descriptions, 1), 1u);
    uint32_t other = 5;
    EXPECT_EQ(p.create_handle(second.c_str(), 4, &other), kHandleTaken);
    EXPECT_EQ(other, 5u);
    EXPECT_EQ(p.create_handle(second.c_str(), 4, nullptr), kHandleTaken);
    RawSegment missing;
    EXPECT_FALSE(missing.open(second + "_getter"));
    // The first name keeps its channel.
    EXPECT_EQ(p.create_handle(first.c_str(), 4, &other), 1u);
    EXPECT_EQ(other, handle);
    ASSERT_EQ(p.find_getter(handle, records, 4, &count), 1u);
    EXPECT_STREQ(records[0].name, "on_first");

    // Once the first is destroyed, the handle is free for the second name.
    ASSERT_EQ(p.destroy_handle(handle), 0u);
    ASSERT_EQ(p.create_handle(second.c_str(), 4, &other), 0u);
    EXPECT_EQ(other, handle);
    RawSegment made;
    EXPECT_TRUE(made.open(second + "_getter"));
    EXPECT_EQ(p.create_handle(first.c_str(), 4, nullptr), kHandleTaken);
}

TEST_F(ExportsTest, CreateHandleWithoutOutParameterStillCreatesAndANullNameIsRefused) {
    ASSERT_EQ(p.init_lib(0), 0u);
    const std::string name = unique_name("dt_x");
    EXPECT_EQ(p.create_handle(name.c_str(), 4, nullptr), 0u);
    uint32_t handle = 0;
    EXPECT_EQ(p.create_handle(name.c_str(), 4, &handle), 1u);

    handle = 5;
    EXPECT_EQ(p.create_handle(nullptr, 4, &handle), kArgumentInvalid);
    EXPECT_EQ(handle, 5u);
}

TEST_F(ExportsTest, ChannelOperationsCheckHandleBeforeArrayAndArrayBeforeRegistration) {
    ASSERT_EQ(p.init_lib(0), 0u);
    const uint32_t registered = create();
    const uint32_t unregistered = registered ^ 0x1234;  // still non-zero, top bit still clear
    struct Case {
        const char* what;
        uint32_t handle;
        bool null_array;
        uint32_t expected;
    };
    const Case cases[] = {
        {"handle 0, null array", 0, true, kHandleInvalid},
        {"handle 0, valid array", 0, false, kHandleInvalid},
        {"registered, null array", registered, true, kArgumentInvalid},
        {"unregistered, null array", unregistered, true, kArgumentInvalid},
        {"unregistered, valid array", unregistered, false, kHandleInvalid},
    };
    for (const auto& operation : channel_operations()) {
        for (const Case& c : cases) {
            count = 99;
            EXPECT_EQ(operation.call(p, c.handle, c.null_array ? nullptr : records, &count), c.expected)
                << operation.name << ": " << c.what;
            EXPECT_EQ(count, 99u);
        }
    }
}

TEST_F(ExportsTest, AnEmptyNameGivesHandle0WhichOnlyDestroyAccepts) {
    ASSERT_EQ(p.init_lib(0), 0u);
    // The objects of the empty name are named by their suffixes alone: keep that name unique
    // to this test by using it only here.
    uint32_t handle = 99;
    ASSERT_EQ(p.create_handle("", 2, &handle), 0u);
    EXPECT_EQ(handle, 0u);
    for (const auto& operation : channel_operations())
        EXPECT_EQ(operation.call(p, 0, records, &count), kHandleInvalid) << operation.name;
    EXPECT_EQ(p.destroy_handle(0), 0u);
    EXPECT_EQ(p.destroy_handle(0), kHandleInvalid);
}

TEST_F(ExportsTest, DestroyingTheNewestChannelClearsTheCacheAndAnOlderOneLeavesIt) {
    ASSERT_EQ(p.init_lib(0), 0u);
    const uint32_t older = create();
    const uint32_t newer = create();
    ASSERT_EQ(p.create_getter(older, records, 1), 1u);
    ASSERT_EQ(p.create_getter(newer, records, 1), 1u);

    // The older one goes: the newest stays reachable through the cache.
    EXPECT_EQ(p.destroy_handle(older), 0u);
    EXPECT_EQ(p.find_getter(older, records, 4, &count), kHandleInvalid);
    EXPECT_EQ(p.find_getter(newer, records, 4, &count), 1u);

    // The newest goes: the cache must not hand out the destroyed object.
    EXPECT_EQ(p.destroy_handle(newer), 0u);
    EXPECT_EQ(p.find_getter(newer, records, 4, &count), kHandleInvalid);
    EXPECT_EQ(p.destroy_handle(newer), kHandleInvalid);
}

TEST_F(ExportsTest, TermLibDestroysOpenChannelsForGood) {
    ASSERT_EQ(p.init_lib(0), 0u);
    const std::string name = unique_name("dt_x");
    uint32_t first = 0;
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &first), 0u);
    const uint32_t second = create();
    ASSERT_EQ(p.create_getter(first, records, 2), 1u);
    p.term_lib();

    ASSERT_EQ(p.init_lib(0), 0u);
    EXPECT_EQ(p.find_getter(first, records, 4, &count), kHandleInvalid);
    EXPECT_EQ(p.set_controls(second, records, 4), kHandleInvalid);
    // The channel was released: its segments went with it, so the name starts afresh.
    ASSERT_EQ(p.create_handle(name.c_str(), 4, &first), 0u);
    EXPECT_EQ(p.find_getter(first, records, 4, &count), 0u);
}

TEST_F(ExportsTest, AFailedChannelInitLeavesNoTrace) {
    ASSERT_EQ(p.init_lib(0), 0u);
    const std::string name = unique_name("dt_x");
    uint32_t handle = 7;
    // A block of 256 x (2^32) bytes can be neither allocated nor mapped.
    EXPECT_EQ(p.create_handle(name.c_str(), 0xFFFFFFFFu, &handle), kInitFailed);
    EXPECT_EQ(handle, 7u);
    // A name too long for the doorbell's path, and one that Windows reads as a path out of the
    // mailslot folder.
    EXPECT_EQ(p.create_handle(std::string(80, 'n').c_str(), 4, &handle), kInitFailed);
    EXPECT_EQ(p.create_handle(("a/../" + name).c_str(), 4, &handle), kInitFailed);

    ASSERT_EQ(p.create_handle(name.c_str(), 4, &handle), 0u);
    EXPECT_EQ(p.create_getter(handle, records, 4), 1u);
}

TEST_F(ExportsTest, ErrorTextsForEveryCode) {
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0xDEAD0000u, "Error: Lib is not initialized."},
        {0xDEAD0001u, "Error: Handle is invalid."},
        {0xDEAD0002u, "Error: Argument is invalid."},
        {0xDEAD0003u, "Error: Failed to initialize the object of Dialtrove."},
        {0xDEAD0004u, "Error: Failed to allocate the memory."},
        {0xDEAD0005u, "Error: Another channel name has the same handle."},
        {0xDEAD0006u, "Error: The control is read-only."},
        {0u, "Error: Unknown Code"},
        {1u, "Error: Unknown Code"},
        {7u, "Error: Unknown Code"},
        {0xDEAD0007u, "Error: Unknown Code"},
    };
    for (const auto& c : cases) {
        char text[64];
        std::memset(text, 'x', sizeof text);
        p.get_error_string(c.code, text, sizeof text);
        EXPECT_STREQ(text, c.text) << std::hex << c.code;
        // The rest of the buffer is filled with NUL bytes.
        for (size_t i = std::strlen(c.text); i < sizeof text; ++i) ASSERT_EQ(text[i], '\0') << i;
    }
}

TEST_F(ExportsTest, ErrorTextsAreCutToTheBufferAndNothingIsWrittenWithoutOne) {
    char text[12];
    std::memset(text, 'x', sizeof text);
    p.get_error_string(0xDEAD0003u, text, 10);
    EXPECT_STREQ(text, "Error: Fa");
    EXPECT_EQ(text[10], 'x');  // not a byte beyond the size given

    std::memset(text, 'x', sizeof text);
    p.get_error_string(0xDEAD0003u, text, 1);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[1], 'x');

    std::memset(text, 'x', sizeof text);
    p.get_error_string(0xDEAD0003u, text, 0);
    EXPECT_EQ(std::string(text, sizeof text), std::string(sizeof text, 'x'));
    p.get_error_string(0xDEAD0003u, nullptr, 64);  // must not crash
}

TEST_F(ExportsTest, InitFindsTheFirstWindowOfTheCallingProcess) {
    ChildProcess child("window_owner");
    const std::string first = child.read_line();
    const std::string rest = child.read_all();
    EXPECT_EQ(child.wait(), 0);
    if (first == "window")
        EXPECT_EQ(rest, "Found HWND !\n");
    else
        EXPECT_EQ(rest, "") << "a process without windows finds none (Linux; Wine without a display)";
}
