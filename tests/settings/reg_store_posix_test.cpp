// Where the Linux store keeps its database, with which modes, and what a damaged or
// unreachable database does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

TEST_F(StoreFileTest, ADamagedDatabaseFailsReadsAndTakesNoWrites) {
    ScopedEnv xdg("XDG_CONFIG_HOME", folder.c_str());
    // Makes the folder and a valid database first, so that the damage below hits a file the store
    // has already used.
    pre_var.set_int("i", 1);
    const std::string file = folder + "/Vantrell/registry.sqlite3";
    // A run of one letter lacks the header that SQLite expects, so the file is not taken for a
    // database.
    const std::string garbage(8192, 'G');
    {
        std::ofstream damaged(file, std::ios::binary | std::ios::trunc);
        damaged << garbage;
    }
    int32_t number = 5;
    std::string text = "kept";
    EXPECT_FALSE(pre_var.get_int("i", &number));
    // A failed read must leave the caller's variable alone, so a default put there beforehand
    // survives.
    EXPECT_EQ(number, 5);
    EXPECT_FALSE(pre_var.get_string("t", &text));
    pre_var.set_int("i", 2);
    pre_var.set_string("t", "text");
    pre_var.delete_value("i");
    pre_var.delete_key();
    delete_all_keys();
    // Comparing the whole content shows that neither the writes nor the deletes replaced or
    // repaired the file.
    EXPECT_EQ(contents_of(file), garbage);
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
