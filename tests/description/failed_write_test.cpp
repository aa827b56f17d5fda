// Writes that fail for real: a full disk, a read-only folder, a damaged or unreachable settings
// store. The writer must say so, and a failed write must leave the earlier file as it was.
// Disks are limited in a child process of their own (a private mount namespace on Linux), so
// every mount vanishes with it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "description_fixture.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

const std::vector<CtrlInfo> kSmall = {CtrlInfo{"kept", "", CtrlType::Float, 0.5f, 0.0f, 1.0f}};

// About 300 KB written, more than the small disk holds.
std::vector<CtrlInfo> large_list() {
    std::vector<CtrlInfo> list;
    for (int i = 0; i < 3000; ++i) list.push_back(CtrlInfo{"control" + std::to_string(i), "", CtrlType::Float, 0.25f, 0.0f, 1.0f});
    return list;
}

// What a child saw, in one line: whether the write reported success, whether the channel's
// file read back afterwards and how many entries it had, and how many files other than the
// description and the filler were left in the folder (a temporary file that was not removed).
struct Facts {
    bool skipped = false;
    std::string reason;
    int written = -1;
    int readable = -1;
    int entries = -1;
    int leftovers = -1;
};

std::string facts_line(bool in_written, const std::string& in_name, const std::string& in_folder) {
    std::vector<CtrlPlusInfo> list;
    const bool readable = read_control_plus_info(in_name.c_str(), &list);
    // The writer's temporary files are the ones whose names begin with a dot.
    int leftovers = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(in_folder, error))
        if (entry.path().filename().string().rfind('.', 0) == 0) ++leftovers;
    return "facts " + std::to_string(in_written) + " " + std::to_string(readable) + " " +
           std::to_string(readable ? static_cast<int>(list.size()) : -1) + " " + std::to_string(leftovers);
}

Facts parse_facts(const std::string& in_line) {
    Facts facts;
    if (in_line.rfind("skip ", 0) == 0) {
        facts.skipped = true;
        facts.reason = in_line.substr(5);
        return facts;
    }
    std::istringstream text(in_line);
    std::string word;
    text >> word >> facts.written >> facts.readable >> facts.entries >> facts.leftovers;
    if (word != "facts") facts.reason = "the child said '" + in_line + "'";
    return facts;
}

// Child: args name, "description" or "store", "full" or "read-only". The folder gets a small
// file system of its own; the limit comes after a good write (description) or before any
// write (a full store) or after one (a read-only store, then written under a second name).
DIALTROVE_CHILD_ROLE(write_on_limited_disk) {
    const std::string& name = args.at(0);
    const bool description = args.at(1) == "description";
    const bool full = args.at(2) == "full";
    std::string reason;
    const std::string folder = description ? expected_library_folder() : expected_store_folder();
    std::filesystem::create_directories(folder);
    if (!enter_private_mounts(&reason) || !mount_small_disk(folder, 256 * 1024, &reason)) {
        tell_parent("skip " + reason);
        return 0;
    }
    // The read-only store first takes a registration under another name, so that the one
    // written after the limit is new.
    if (description || !full) {
        const std::string first = description ? name : name + "_first";
        if (!write_control_info(first.c_str(), kSmall)) {
            tell_parent("the good write before the limit failed");
            return 1;
        }
    }
    if (!(full ? fill_disk(folder, &reason) : make_mount_read_only(folder, &reason))) {
        tell_parent("skip " + reason);
        return 0;
    }
    const bool written = write_control_info(name.c_str(), large_list());
    tell_parent(facts_line(written, name, expected_library_folder()));
    return 0;
}

// Child: args name, how the store is damaged after a good write: "header" (its first bytes
// overwritten), "truncated" (cut to 100 bytes) or "link" (a link to a file that is no database
// in its place). Each child works on a store of its own.
DIALTROVE_CHILD_ROLE(write_on_damaged_store) {
    const std::string& name = args.at(0);
    const std::string& how = args.at(1);
    const std::string store = use_fresh_store(how);
    set_log_callback([](const char*) {});  // the recovery's lines, not the facts
    if (!write_control_info(name.c_str(), kSmall)) {
        tell_parent("the good write before the damage failed");
        return 1;
    }
    const std::string store_home = std::filesystem::path(store).parent_path().parent_path().string();
    if (how == "header") {
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.write("this is no database header", 26);
    } else if (how == "truncated") {
        std::filesystem::resize_file(store, 100);
    } else {
        std::filesystem::remove(store);
        std::ofstream(store_home + "/not-a-database.txt") << "plain text, no database\n";
        std::filesystem::create_symlink(store_home + "/not-a-database.txt", store);
    }
    // Written twice: the first meets the damage, the second the fresh store.
    const bool first = write_control_info(name.c_str(), large_list());
    const bool second = write_control_info(name.c_str(), large_list());
    const std::string facts = facts_line(first || second, name, expected_library_folder());
    std::error_code ignored;
    std::filesystem::remove_all(store_home, ignored);
    tell_parent(facts);
    return 0;
}

Facts run_child(const std::string& in_role, const std::vector<std::string>& in_args) {
    ChildProcess child(in_role, in_args);
    if (!child.started())
        return Facts{false, "the child did not start: system error " + std::to_string(child.start_error())};
    const Facts facts = parse_facts(child.read_line());
    child.wait();
    return facts;
}

}  // namespace

TEST_F(DescriptionTest, AWriteThatFailsOnALimitedDiskSaysSoAndKeepsTheEarlierFile) {
    struct Case {
        const char* where;
        const char* how;
        int readable;  // whether the channel's file reads afterwards
        int entries;   // and then how many entries it has: the earlier file's
    };
    const Case cases[] = {
        {"description", "full", 1, 1},
        {"description", "read-only", 1, 1},
        {"store", "full", 0, -1},
        {"store", "read-only", 0, -1},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::string(each.where) + " " + each.how);
        const Facts facts = run_child("write_on_limited_disk", {new_name(), each.where, each.how});
        if (facts.skipped) GTEST_SKIP() << facts.reason;
        ASSERT_TRUE(facts.reason.empty()) << facts.reason;
        EXPECT_EQ(facts.written, 0) << "the write must report its failure";
        EXPECT_EQ(facts.readable, each.readable);
        EXPECT_EQ(facts.entries, each.entries);
        EXPECT_EQ(facts.leftovers, 0) << "no temporary file stays behind";
    }
}

// A damaged store (garbage in its header, cut short, a link to a text file) is moved aside and
// made anew by the next write, which then registers the file as usual.
TEST_F(DescriptionTest, ADamagedStoreIsMadeAnewAndTakesTheNextWrite) {
    if (expected_store_folder().empty()) GTEST_SKIP() << "the Windows store is the registry, which cannot be damaged";
    for (const char* how : {"header", "truncated", "link"}) {
        SCOPED_TRACE(how);
        const Facts facts = run_child("write_on_damaged_store", {new_name(), how});
        ASSERT_TRUE(facts.reason.empty()) << facts.reason;
        // A write reported as done reads back.
        EXPECT_EQ(facts.written, 1);
        EXPECT_EQ(facts.readable, 1);
    }
}

// Another program holds the file open. Where that stops a rename (Windows, without delete
// sharing) the write fails, says so and leaves the earlier file and no temporary file; where
// it does not (Linux) the write replaces the file and the holder keeps reading the old one.
TEST_F(DescriptionTest, AFileHeldByAnotherProgramIsReplacedWholeOrNotAtAll) {
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), kSmall));
    const FileHold hold(expected_file_path(name));
    ASSERT_TRUE(hold.held());
    const bool written = write_control_info(name.c_str(), large_list());
    EXPECT_EQ(written, held_file_is_replaceable());
    std::vector<CtrlPlusInfo> list;
    ASSERT_TRUE(read_control_plus_info(name.c_str(), &list));
    EXPECT_EQ(list.size(), written ? large_list().size() : kSmall.size());
    for (const auto& entry : std::filesystem::directory_iterator(expected_library_folder()))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << "a temporary file stayed: " << entry.path();
}

// A registration that cannot be written (a store that is no database, a registry key that
// leads nowhere) fails the write even though the file itself was written.
TEST_F(DescriptionTest, AWriteWhoseRegistrationCannotBeWrittenSaysSo) {
    const std::string name = new_name();
    const UnwritableRegistration blocked(name);
    if (!blocked.ready()) GTEST_SKIP() << blocked.reason();
    EXPECT_FALSE(write_control_info(name.c_str(), kSmall));
    EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{CtrlPlusInfo{}}));
    EXPECT_EQ(open_control_info(name.c_str()), nullptr);
    std::vector<CtrlInfo> list;
    EXPECT_FALSE(read_control_info(name.c_str(), &list));
}
