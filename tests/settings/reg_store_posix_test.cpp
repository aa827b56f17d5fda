// Where the Linux store keeps its database, with which modes, and what a damaged or
// unreachable database does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dialutils.h"
#include "raw_store_posix.h"
#include "scoped_env.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Keeps the permission and special bits and drops the file type. A missing path gives 0, which
// matches none of the modes expected below.
unsigned mode_of(const std::string& in_path) {
    struct stat info {};
    if (stat(in_path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Binary mode keeps the bytes as they are; a file that cannot be opened gives an empty string.
std::string contents_of(const std::string& in_path) {
    std::ifstream file(in_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Each test gets a configuration folder of its own below the run's private one.
class StoreFileTest : public ::testing::Test {
protected:
    // Only a name at this point: nothing creates the folder, so a test can check that the store
    // makes it. The run's folder is already set, as fixtures are built after the environment's
    // SetUp.
    std::string folder = run_folder() + "/" + unique_name("home");
    RegStore pre_var;

    // The tests change the environment after this call, so they rely on the store finding its
    // folder when a value is used and not at init.
    void SetUp() override { pre_var.init("Dialtrove\\abc"); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

}  // namespace

TEST_F(StoreFileTest, TheFirstWriteMakesAPrivateDatabaseInTheConfigFolder) {
    struct Case {
        const char* label;
        std::string xdg;   // XDG_CONFIG_HOME, or empty for none
        std::string home;  // HOME
        std::string config;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", folder + "/xdg", folder + "/unused", folder + "/xdg"},
        {"HOME without XDG_CONFIG_HOME", "", folder + "/home", folder + "/home/.config"},
        {"a relative XDG_CONFIG_HOME is ignored", "relative", folder + "/rel", folder + "/rel/.config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A null pointer stands for an unset variable, which is a different case from one set to
        // an empty text.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg.empty() ? nullptr : c.xdg.c_str());
        ScopedEnv home("HOME", c.home.c_str());
        const std::string file = c.config + "/Vantrell/registry.sqlite3";

        std::string text;
        // The read and both deletes have to come before the first write, as the check after them
        // needs a folder that nothing has made yet.
        EXPECT_FALSE(pre_var.get_string("control_info", &text));
        pre_var.delete_value("control_info");
        pre_var.delete_key();
        EXPECT_FALSE(std::filesystem::exists(c.config)) << "reads and deletes make nothing";

        pre_var.set_string("control_info", "/path/abc.json");
        EXPECT_EQ(mode_of(file), 0600u);
        EXPECT_EQ(mode_of(c.config + "/Vantrell"), 0700u);
        // The configuration folder did not exist either, so it too must be made for its owner
        // alone.
        EXPECT_EQ(mode_of(c.config), 0700u);
        EXPECT_TRUE(pre_var.get_string("control_info", &text));
        EXPECT_EQ(text, "/path/abc.json");
    }
}

// A damaged store is moved aside with the time in its name, every row that still reads goes
// into a fresh store in its place, the loss is logged, and registrations work again.
TEST_F(StoreFileTest, ADamagedDatabaseIsMovedAsideAndWhatStillReadsIsKept) {
    struct Case {
        const char* label;
        // What is done to the file of 50 values: bytes overwritten at an offset, or a new size.
        long garbage_at;
        long garbage_size;
        long cut_to;         // -1: not cut; -2: cut to half
        size_t least_kept;   // values that must come back
        bool some_lost;      // the log says that some were lost
    };
    const Case cases[] = {
        {"garbage in its header", 0, 100, -1, 0, true},
        {"cut to 1,000 bytes", 0, 0, 1000, 0, true},
        {"cut to half", 0, 0, -2, 1, true},
        {"garbage in its second page", 4096, 4096, -1, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(folder);
        ScopedEnv xdg("XDG_CONFIG_HOME", folder.c_str());
        const std::string file = folder + "/Vantrell/registry.sqlite3";
        const std::string filler(150, 'v');
        for (int i = 0; i < 50; ++i) pre_var.set_string(("value" + std::to_string(i)).c_str(), filler + std::to_string(i));
        const auto size = static_cast<long>(std::filesystem::file_size(file));
        ASSERT_GT(size, 3 * 4096) << "the values fill several pages";
        if (c.garbage_size > 0) {
            std::fstream damaged(file, std::ios::binary | std::ios::in | std::ios::out);
            damaged.seekp(c.garbage_at);
            damaged << std::string(static_cast<size_t>(c.garbage_size), 'G');
        } else {
            std::filesystem::resize_file(file, static_cast<uintmax_t>(c.cut_to == -2 ? size / 2 : c.cut_to));
        }

        LogCapture log;
        size_t kept = 0;
        std::string text;
        for (int i = 0; i < 50; ++i)
            if (pre_var.get_string(("value" + std::to_string(i)).c_str(), &text) && text == filler + std::to_string(i))
                ++kept;
        EXPECT_GE(kept, c.least_kept);
        // A registration of another channel writes a new key as well.
        RegStore other;
        other.init("Dialtrove\\other");
        other.set_string("control_info", "/path/other.json");
        EXPECT_TRUE(other.get_string("control_info", &text)) << "the fresh store takes writes";
        EXPECT_EQ(text, "/path/other.json");

        // The damaged file is kept aside, named with the time it was moved.
        std::vector<std::string> aside;
        for (const auto& entry : std::filesystem::directory_iterator(folder + "/Vantrell"))
            if (entry.path().filename().string().rfind("registry.sqlite3.damaged-20", 0) == 0)
                aside.push_back(entry.path().filename().string());
        EXPECT_EQ(aside.size(), 1u);
        std::string lines;
        for (const std::string& line : log.lines()) lines += line + "\n";
        EXPECT_NE(lines.find("RegStore::recover(" + file + ")- the store was damaged"), std::string::npos) << lines;
        // Each text is two values (the text and its byte count), and the log counts both.
        EXPECT_NE(lines.find(" values "), std::string::npos) << lines;
        EXPECT_EQ(lines.find("is lost") != std::string::npos, c.some_lost) << lines;
        EXPECT_EQ(mode_of(file), 0600u);
    }
}

TEST_F(StoreFileTest, AnUnreachableDatabaseFailsReadsAndTakesNoWrites) {
    struct Case {
        const char* label;
        std::string blocker;  // a file where a folder should be, or a folder where the file should be
        bool is_folder;
    };
    const Case cases[] = {
        {"a file in place of the folder", folder + "/Vantrell", false},
        {"a folder in place of the database", folder + "/Vantrell/registry.sqlite3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv xdg("XDG_CONFIG_HOME", folder.c_str());
        // Clears what the previous row left: its plain file stands exactly where this row needs a
        // folder.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(c.is_folder ? c.blocker : folder);
        if (!c.is_folder) std::ofstream(c.blocker) << "not a folder";

        pre_var.set_bool("b", true);
        bool flag = false;
        EXPECT_FALSE(pre_var.get_bool("b", &flag));
        // The failed write must not have swapped the blocker for a folder or a database of its
        // own.
        EXPECT_EQ(c.is_folder, std::filesystem::is_directory(c.blocker));
    }
    // With neither variable set there is no path to build, and the calls must fail in the same
    // quiet way as with a blocked one.
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    pre_var.set_bool("b", true);
    bool flag = false;
    EXPECT_FALSE(pre_var.get_bool("b", &flag)) << "no configuration folder at all";
}
