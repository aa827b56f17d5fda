// Where the description file lives, its registration, the names and paths that are refused,
// and write failures.
#include <filesystem>
#include <fstream>
#include <cctype>
#include <set>

#include "description_fixture.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

const std::vector<CtrlInfo> kOneInfo = {{"enabled", "", CtrlType::Bool, 1.0f, 0.0f, 0.0f}};

std::set<std::string> folder_listing(const std::string& in_folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(in_folder, error))
        names.insert(entry.path().string());
    return names;
}

std::string maker_folder() {
    const std::string library = expected_library_folder();
    return library.substr(0, library.rfind(expected_separator()));
}

}  // namespace

TEST_F(DescriptionTest, OpenRegistersAnEmptyFileBeforeAnythingIsWritten) {
    const std::string name = new_name();
    ControlInfoFile* p = open_control_info(name.c_str());
    ASSERT_NE(p, nullptr);

    const std::string expected_path = expected_file_path(name);
    RegStore store;
    store.init(("Dialtrove\\" + name).c_str());
    EXPECT_STREQ(store.key_path(), ("Software\\Vantrell\\Dialtrove\\" + name).c_str());
    std::string path;
    ASSERT_TRUE(store.get_string("control_info", &path));
    EXPECT_EQ(path, expected_path);
    int32_t count = 0;
    ASSERT_TRUE(store.get_int("control_info_cnt_korvash", &count));
    EXPECT_EQ(count, static_cast<int32_t>(expected_path.size() + 1));
    ASSERT_TRUE(std::filesystem::is_regular_file(expected_path));
    EXPECT_EQ(std::filesystem::file_size(expected_path), 0u);

    // Until the writer is done the file is no document.
    std::vector<CtrlInfo> list;
    EXPECT_FALSE(read_control_info(name.c_str(), &list));
    close_control_info(p);
    EXPECT_EQ(std::filesystem::file_size(expected_path), 0u);
}

TEST_F(DescriptionTest, OpenEmptiesAnExistingFileAndKeepsTheFolders) {
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), kOneInfo));
    const std::string other = new_name();
    ASSERT_TRUE(write_control_info(other.c_str(), kOneInfo));

    ControlInfoFile* p = open_control_info(name.c_str());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::filesystem::file_size(expected_file_path(name)), 0u);
    close_control_info(p);
    EXPECT_EQ(read_file_bytes(expected_file_path(other)).empty(), false);
}

TEST_F(DescriptionTest, FolderInPlaceOfTheFileFailsWithoutRegistering) {
    const std::string name = new_name();
    std::filesystem::create_directories(expected_file_path(name));
    EXPECT_EQ(open_control_info(name.c_str()), nullptr);
    EXPECT_FALSE(write_control_info(name.c_str(), kOneInfo));
    std::string path;
    EXPECT_FALSE(registered_path(name, &path));
    std::filesystem::remove(expected_file_path(name));
}

TEST_F(DescriptionTest, CloseOfNullDoesNothing) { close_control_info(nullptr); }

TEST_F(DescriptionTest, NamesThatWouldChangeThePathAreRefused) {
    // Make sure both folders exist, so that any file or folder made by a refused name shows.
    const std::string probe = new_name();
    ASSERT_TRUE(write_control_info(probe.c_str(), kOneInfo));
    const std::string unique = new_name("refused");

    const std::vector<std::string> names = {
        "", ".", "..", "../" + unique, "..\\" + unique, unique + "/x", unique + "\\x", "C:" + unique,
        unique + "*", unique + "?", unique + "\"", unique + "<", unique + ">", unique + "|",
        unique + "\x01", unique + "\t", unique + "\x1f",
        // Windows' device names, whatever the case and whatever follows a dot.
        "CON", "prn", "Aux", "NUL", "nul.x", "NUL ", "CONIN$", "conout$", "COM1", "com0", "LPT9",
        // The superscript digits one to three count as digits there, in the single byte of the
        // Windows code pages (0xB9, 0xB2, 0xB3) and in UTF-8 (C2 B9, C2 B2, C2 B3).
        "COM\xB9", "com\xB2", "COM\xB3.txt", "LPT\xB9", "lpt\xB2 ", "LPT\xB3", "COM\xC2\xB9", "lpt\xC2\xB2.x",
        "LPT\xC2\xB3"};
    const auto maker_before = folder_listing(maker_folder());
    for (const auto& name : names) {
        EXPECT_EQ(open_control_info(name.c_str()), nullptr) << name;
        EXPECT_FALSE(write_control_info(name.c_str(), kOneInfo)) << name;
        EXPECT_FALSE(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{CtrlPlusInfo{}})) << name;
        std::vector<CtrlInfo> list;
        EXPECT_FALSE(read_control_info(name.c_str(), &list)) << name;
        std::string path;
        EXPECT_FALSE(registered_path(name, &path)) << name;
    }
    EXPECT_EQ(folder_listing(maker_folder()), maker_before);
}

TEST_F(DescriptionTest, NameOfOddButHarmlessCharactersIsAccepted) {
    // Device names only count as the whole part before the first dot.
    for (const std::string& name : {new_name("with space.dots-and_%+#"), new_name("NUL"), new_name("COM10"),
                                    track(new_name("x") + ".con"), new_name("COM\xB9"), new_name("LPT\xC2\xB9")}) {
        ASSERT_TRUE(write_control_info(name.c_str(), kOneInfo)) << name;
        std::vector<CtrlInfo> list;
        EXPECT_TRUE(read_control_info(name.c_str(), &list)) << name;
        EXPECT_EQ(list.size(), 1u) << name;
        EXPECT_FALSE(read_file_bytes(expected_file_path(name)).empty()) << name;
    }
}

TEST_F(DescriptionTest, PathsOfAtMost259CharactersAreAccepted) {
    const std::string seed = new_name("len");
    const size_t fixed = expected_file_path(seed).size() - seed.size();  // folders, separators, ".json"
    ASSERT_GT(259 - fixed, seed.size());
    const std::string longest = track(seed + std::string(259 - fixed - seed.size(), 'x'));
    ASSERT_EQ(expected_file_path(longest).size(), 259u);
    const std::string too_long = track(longest + "y");

    const auto maker_before = folder_listing(maker_folder());
    EXPECT_EQ(open_control_info(too_long.c_str()), nullptr);
    EXPECT_FALSE(write_control_info(too_long.c_str(), kOneInfo));
    std::vector<CtrlInfo> list;
    EXPECT_FALSE(read_control_info(too_long.c_str(), &list));
    std::string path;
    EXPECT_FALSE(registered_path(too_long, &path));
    EXPECT_EQ(folder_listing(maker_folder()), maker_before);

    ASSERT_TRUE(write_control_info(longest.c_str(), kOneInfo));
    ASSERT_TRUE(registered_path(longest, &path));
    EXPECT_EQ(path, expected_file_path(longest));
    EXPECT_TRUE(read_control_info(longest.c_str(), &list));
    EXPECT_EQ(list.size(), 1u);
}

TEST_F(DescriptionTest, NamesWhoseRegistryKeyWouldBeCutAreRefused) {
    ShortDataFolder short_folder;
    if (!short_folder.active()) GTEST_SKIP() << short_folder.reason();
    // "Software\Vantrell\Dialtrove\" takes 28 of the store's 255 key path characters.
    const std::string seed = new_name("key");
    const std::string longest = track(seed + std::string(255 - 28 - seed.size(), 'k'));
    const std::string too_long = track(longest + "k");
    const std::string sep(1, expected_separator());
    const std::string longest_path = short_folder.folder() + sep + "Vantrell" + sep + "Dialtrove" + sep + longest + ".json";
    ASSERT_LE(longest_path.size() + 1, 259u);  // the path limit is not what refuses too_long

    EXPECT_EQ(open_control_info(too_long.c_str()), nullptr);
    EXPECT_FALSE(write_control_info(too_long.c_str(), kOneInfo));
    std::vector<CtrlInfo> list;
    EXPECT_FALSE(read_control_info(too_long.c_str(), &list));
    std::string path;
    EXPECT_FALSE(registered_path(longest, &path));  // the key the cut path would have named

    ASSERT_TRUE(write_control_info(longest.c_str(), kOneInfo));
    ASSERT_TRUE(registered_path(longest, &path));
    EXPECT_EQ(path, longest_path);
    EXPECT_FALSE(read_control_info(too_long.c_str(), &list));
    EXPECT_TRUE(read_control_info(longest.c_str(), &list));
    EXPECT_EQ(list.size(), 1u);
}

// A link to a device that fails every write (Linux's /dev/full) stands where the file goes: the
// writer never writes through it. It replaces the link with the file where the system lets it,
// and otherwise reports the failure and leaves the link.
TEST_F(DescriptionTest, ALinkToAFullDeviceInTheFilesPlaceIsReplacedNotWrittenThrough) {
    const std::string name = new_name();
    ASSERT_TRUE(write_control_info(name.c_str(), kOneInfo));  // both folders exist
    std::filesystem::remove(expected_file_path(name));
    std::string reason;
    if (!make_always_full_file(expected_file_path(name), &reason)) GTEST_SKIP() << reason;

    const bool replaceable = special_file_is_replaceable();
    EXPECT_EQ(write_control_info(name.c_str(), kOneInfo), replaceable);
    CtrlPlusInfo color;
    color.name = "tint";
    color.type = CtrlType::Color;
    EXPECT_EQ(write_control_info(name.c_str(), std::vector<CtrlPlusInfo>{color}), replaceable);
    std::vector<CtrlPlusInfo> list;
    EXPECT_EQ(read_control_plus_info(name.c_str(), &list), replaceable);
    if (replaceable) {
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name, "tint");
        EXPECT_FALSE(std::filesystem::is_symlink(expected_file_path(name)));
    }
    remove_always_full_file(expected_file_path(name));
}

// The settings store, like the registry, takes names that differ only in case for one key, so
// they must be one file as well: otherwise the registration names one file while the other
// lies beside it with other controls.
TEST_F(DescriptionTest, NamesThatDifferOnlyInCaseShareOneFileAsTheyShareOneRegistration) {
    const std::string lower = new_name("case");
    std::string upper = lower;
    upper[0] = 'C';
    track(upper);
    const std::vector<CtrlInfo> two(2, kOneInfo[0]);
    std::vector<CtrlInfo> five;
    for (int i = 0; i < 5; ++i) five.push_back(CtrlInfo{"c" + std::to_string(i), "", CtrlType::Int, 1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(write_control_info(upper.c_str(), two));
    ASSERT_TRUE(write_control_info(lower.c_str(), five));

    // One file in the folder for both spellings, and it holds what was written last.
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(expected_library_folder())) {
        std::string leaf = entry.path().filename().string();
        for (char& c : leaf) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (leaf == lower + ".json") files.push_back(entry.path().string());
    }
    ASSERT_EQ(files.size(), 1u);
    for (const std::string& name : {upper, lower}) {
        SCOPED_TRACE(name);
        std::string registered;
        ASSERT_TRUE(registered_path(name, &registered));
        std::vector<CtrlInfo> list;
        EXPECT_TRUE(read_control_info(name.c_str(), &list));
        EXPECT_EQ(list.size(), 5u);
        std::vector<CtrlPlusInfo> plus_list;
        EXPECT_TRUE(read_control_plus_info_file(registered.c_str(), &plus_list));
        EXPECT_EQ(plus_list.size(), 5u);
    }
}
