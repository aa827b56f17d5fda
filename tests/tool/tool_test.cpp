// The dialtrove tool, run as a separate program: a publisher and a controller in two processes,
// what list, get and watch print, and the message and exit code of every mistake.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifdef _WIN32
#include <windows.h>
// Leftovers of 16-bit Windows that would take ordinary names.
#undef far
#undef near
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "dialtrove.h"
#include "dialtrove/control_info_file.h"
#include "ndtp.h"
#include "platform/platform.h"
#include "scoped_env.h"
#include "test_support.h"
#ifndef _WIN32
#include "second_user_posix.h"
#endif

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

const char* const kTool = DIALTROVE_TOOL_PATH;

// One control of each kind, as the library's description writer lays it out (it writes a NaN
// as null).
const char* const kDescriptions = R"({
    "CREDIT": "test",
    "DESCRIPTION": "Dialtrove",
    "CATEGORIES": [
        "Parameter adjustment"
    ],
    "INPUTS": [
        {
            "NAME": "enabled",
            "TYPE": "bool",
            "DEFAULT": true
        },
        {
            "NAME": "fire",
            "TYPE": "event",
            "DEFAULT": false
        },
        {
            "NAME": "gain",
            "TYPE": "float",
            "DEFAULT": 0.5,
            "MIN": 0.0,
            "MAX": 2.0
        },
        {
            "NAME": "label",
            "TYPE": "text",
            "DEFAULT": "hello"
        },
        {
            "NAME": "count",
            "TYPE": "int",
            "DEFAULT": 3,
            "MIN": 0,
            "MAX": 10
        },
        {
            "NAME": "offset",
            "TYPE": "vec2f",
            "DEFAULT": [
                0.25,
                -1.0
            ],
            "MIN": [
                -1.0,
                -1.0
            ],
            "MAX": [
                1.0,
                1.0
            ]
        },
        {
            "NAME": "pos",
            "TYPE": "vec3f",
            "DEFAULT": [
                1.0,
                2.0,
                3.0
            ]
        },
        {
            "NAME": "quat",
            "TYPE": "vec4f",
            "DEFAULT": [
                null,
                0.0,
                0.0,
                1.0
            ]
        },
        {
            "NAME": "tint",
            "TYPE": "color",
            "DEFAULT": [
                255,
                128,
                0,
                255
            ]
        },
        {
            "NAME": "tintf",
            "TYPE": "colorf",
            "DEFAULT": [
                1.0,
                0.5,
                0.0,
                1.0
            ]
        }
    ]
})";

// One float control, for the smallest channels.
const char* const kOneControl = R"({ "INPUTS": [ { "NAME": "gain", "TYPE": "float", "DEFAULT": 0.5 } ] })";

void set_environment(const char* in_name, const std::string& in_value) {
#ifdef _WIN32
    _putenv_s(in_name, in_value.c_str());
#else
    setenv(in_name, in_value.c_str(), 1);
#endif
}

// Removes the description file that a publisher registered for a channel, and its
// registration. On Linux both live in this test's own folders anyway; on Windows they are
// machine- and user-wide.
void forget_description(const std::string& in_name) {
    std::string path;
    // The path in the library's own encoding (the ANSI code page on Windows), as the narrow
    // call takes it.
    if (dialtrove::control_info_path(in_name.c_str(), &path)) std::remove(path.c_str());
    if (dialtrove::sys::ValueKey* key = dialtrove::sys::open_value_key("Software\\Vantrell\\Dialtrove",
                                                                      dialtrove::sys::KeyAccess::All)) {
        dialtrove::sys::delete_value_tree(key, in_name.c_str());
        dialtrove::sys::close_value_key(key);
    }
}

// The argument as the tool quotes it in a suggested command.
std::string quoted(const std::string& in_argument) {
#ifdef _WIN32
    return "\"" + in_argument + "\"";
#else
    return "'" + in_argument + "'";
#endif
}

// Child: takes the lock of segment args[0] (args[1] bytes), marks its block torn as a writer
// does before it changes anything, and waits with the lock held for the parent to kill it.
DIALTROVE_CHILD_ROLE(torn_block_writer) {
    dialtrove::SharedMemory segment;
    if (segment.create(args.at(0).c_str(), std::stoull(args.at(1))) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    std::memcpy(bytes + dialtrove::kDataMarkOffset, &dialtrove::TornMark, sizeof dialtrove::TornMark);
    dialtrove::test::tell_parent("torn");
    dialtrove::test::wait_for_parent();
    return 0;
}

// Child: a host that publishes two controls through the exported functions, with the
// description file written as a host writes it, until the parent says "bye".
DIALTROVE_CHILD_ROLE(exports_publisher) {
    const std::string& name = args.at(0);
    std::vector<dialtrove::CtrlPlusInfo> controls(2);
    controls[0].name = "speed";
    controls[0].type = dialtrove::CtrlType::Float;
    controls[0].value[0] = 1.0f;
    controls[1].name = "on";
    controls[1].type = dialtrove::CtrlType::Bool;
    if (!dialtrove::write_control_info(name.c_str(), controls)) return 1;
    NdtpControlRecord records[2];
    std::memset(records, 0, sizeof records);
    for (size_t i = 0; i < controls.size(); ++i) {
        std::strcpy(records[i].name, controls[i].name.c_str());
        records[i].type = controls[i].type;
        std::memcpy(records[i].slots.value, controls[i].value.data(), sizeof records[i].slots.value);
    }
    uint32_t handle = 0;
    ndtpInitLib(0);
    if (ndtpCreateHandle(name.c_str(), 16, &handle) > 1 || ndtpCreateGetter(handle, records, 2) != 1) return 2;
    dialtrove::test::tell_parent("published");
    dialtrove::test::wait_for_parent();
    ndtpDestroyHandle(handle);
    ndtpTermLib();
    return 0;
}

// Child: a host that publishes two controls whose names hold control characters, through the
// exported functions and without a description file, until the parent says "bye".
DIALTROVE_CHILD_ROLE(control_character_publisher) {
    NdtpControlRecord records[2];
    std::memset(records, 0, sizeof records);
    std::strcpy(records[0].name, "bell\a");
    records[0].type = dialtrove::CtrlType::Float;
    std::strcpy(records[1].name, "two\nlines");
    records[1].type = dialtrove::CtrlType::Int;
    uint32_t handle = 0;
    ndtpInitLib(0);
    if (ndtpCreateHandle(args.at(0).c_str(), 64, &handle) > 1 || ndtpCreateGetter(handle, records, 2) != 1) return 2;
    dialtrove::test::tell_parent("published");
    dialtrove::test::wait_for_parent();
    ndtpDestroyHandle(handle);
    ndtpTermLib();
    return 0;
}

// Child: a host that publishes a float "g\xC4in" and a text "label" whose default holds the
// bytes FF FE (neither is UTF-8), through the exported functions, until the parent says "bye".
DIALTROVE_CHILD_ROLE(non_utf8_publisher) {
    NdtpControlRecord records[2];
    std::memset(records, 0, sizeof records);
    std::strcpy(records[0].name, "g\xC4in");
    records[0].type = dialtrove::CtrlType::Float;
    std::strcpy(records[1].name, "label");
    records[1].type = dialtrove::CtrlType::Text;
    std::strcpy(records[1].text, "\xFF\xFEtext");
    uint32_t handle = 0;
    ndtpInitLib(0);
    if (ndtpCreateHandle(args.at(0).c_str(), 64, &handle) > 1 || ndtpCreateGetter(handle, records, 2) != 1) return 2;
    dialtrove::test::tell_parent("published");
    dialtrove::test::wait_for_parent();
    ndtpDestroyHandle(handle);
    ndtpTermLib();
    return 0;
}

// Child: a host that publishes "speed" (float) and "level" (float, read-only) on channel args[0]
// until the parent says "bye". With args[1] "channel" it marks "level" in the channel itself and
// its description file says nothing of it; with "file" only its description file says
// "READONLY" and the channel carries no mark.
DIALTROVE_CHILD_ROLE(monitor_host) {
    const std::string& name = args.at(0);
    const bool in_channel = args.at(1) == "channel";
    std::vector<dialtrove::CtrlPlusInfo> controls(2);
    controls[0].name = "speed";
    controls[0].type = dialtrove::CtrlType::Float;
    controls[1].name = "level";
    controls[1].type = dialtrove::CtrlType::Float;
    controls[1].meta.read_only = !in_channel;
    if (!dialtrove::write_control_info(name.c_str(), controls)) return 1;
    std::vector<dialtrove::ControlRecord> records(2);
    std::memset(records.data(), 0, records.size() * sizeof records[0]);
    for (size_t i = 0; i < controls.size(); ++i) {
        std::strcpy(records[i].name, controls[i].name.c_str());
        records[i].type = controls[i].type;
    }
    dialtrove::Dialtrove channel;
    if (channel.init(name, 64) != 0 || !channel.create_getter(records.data(), 2)) return 2;
    if (in_channel && !channel.set_read_only("level", true)) return 3;
    dialtrove::test::tell_parent("published");
    dialtrove::test::wait_for_parent();
    return 0;
}

// Child: joins the reported segment args[0] as a careless peer: "hold" keeps its lock until the
// parent says anything, "torn" leaves its block marked torn. Says "done".
DIALTROVE_CHILD_ROLE(reported_meddler) {
    dialtrove::SharedMemory segment;
    if (segment.open(args.at(0).c_str()) != 0) return 1;
    uint8_t* bytes = segment.lock();
    if (bytes == nullptr) return 2;
    if (args.at(1) == "torn") std::memcpy(bytes + dialtrove::kDataMarkOffset, &dialtrove::TornMark, 4);
    if (args.at(1) != "hold") segment.unlock();
    dialtrove::test::tell_parent("done");
    if (args.at(1) == "hold") {
        dialtrove::test::wait_for_parent();
        segment.unlock();
    }
    return 0;
}

struct ToolRun {
    int code;
    std::string output;
};

// Runs a program to its end; with in_merge_stderr its standard error is part of the output.
ToolRun run_tool_at(const std::string& in_program, const std::vector<std::string>& in_args,
                    bool in_merge_stderr = false) {
    auto child = ChildProcess::program(in_program, in_args, in_merge_stderr);
    if (!child->started()) return {-1, "the tool did not start: system error " + std::to_string(child->start_error())};
    ToolRun run;
    run.output = child->read_all();
    run.code = child->wait();
    return run;
}

ToolRun run_tool(const std::vector<std::string>& in_args, bool in_merge_stderr = false) {
    return run_tool_at(kTool, in_args, in_merge_stderr);
}

// Stops a long-running verb as Ctrl-C does, so that it releases the channel's named objects;
// killing is the fallback where no interrupt can be sent (the system then frees them itself).
void stop(ChildProcess& io_child) {
    if (!io_child.interrupt() || io_child.wait(std::chrono::seconds(5)) != 0) io_child.kill();
}

std::string repeated(const std::string& in_piece, int in_times) {
    std::string text;
    for (int i = 0; i < in_times; ++i) text += in_piece;
    return text;
}

bool parses_as_json(const std::string& in_text) {
    rapidjson::Document document;
    document.Parse(in_text.c_str());
    return !document.HasParseError();
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::filesystem::temp_directory_path() / unique_name("dialtrove_tool");
        std::filesystem::create_directories(m_folder);
        // The tool's files (description files and the settings store on Linux, presets on both)
        // go to this test's folder; child processes inherit the variables.
        set_environment("XDG_DATA_HOME", (m_folder / "data").string());
        set_environment("XDG_CONFIG_HOME", (m_folder / "config").string());
        set_environment("LOCALAPPDATA", (m_folder / "local").string());
        m_descriptions = write_file("controls.json", kDescriptions);
        m_channel = channel_name("tool");
    }
    void TearDown() override {
        if (m_publisher) stop(*m_publisher);
        for (auto& process : m_others) stop(*process);
        m_others.clear();
        // A host of the exports ends when told, releasing its channel.
        if (m_host) {
            m_host->send_line("bye");
            m_host->wait();
        }
        for (const auto& name : m_channels) forget_description(name);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // A fresh channel name; its description file is removed at the end.
    std::string channel_name(const std::string& in_prefix) {
        m_channels.push_back(unique_name(in_prefix));
        return m_channels.back();
    }

    // A long-running program, stopped at the end as Ctrl-C stops it (also when a check failed
    // first), so that it releases the channel's named objects.
    ChildProcess& keep(std::unique_ptr<ChildProcess> in_child) {
        m_others.push_back(std::move(in_child));
        return *m_others.back();
    }

    // A publisher of another channel, stopped at the end.
    ChildProcess& start_other_publisher(const std::string& in_channel, const std::string& in_file,
                                        bool in_merge_stderr = false) {
        return keep(ChildProcess::program(kTool, {"publish", in_channel, "--from", in_file}, in_merge_stderr));
    }

    std::string write_file(const std::string& in_name, const std::string& in_content) {
        const std::filesystem::path path = m_folder / in_name;
        // Text mode, as the writer writes: CR LF line ends on Windows.
        std::ofstream(path) << in_content;
        return path.string();
    }

    void start_publisher(const std::vector<std::string>& in_extra = {}) {
        std::vector<std::string> args{"publish", m_channel, "--from", m_descriptions};
        args.insert(args.end(), in_extra.begin(), in_extra.end());
        m_publisher = ChildProcess::program(kTool, args);
        ASSERT_TRUE(m_publisher->started());
    }

    // Runs a controller verb once the publisher has published (until then it finds no channel).
    ToolRun run_when_published(const std::vector<std::string>& in_args) {
        ToolRun run{-1, ""};
        for (int attempt = 0; attempt < 200; ++attempt) {
            run = run_tool(in_args);
            if (run.code != 3) return run;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return run;
    }

    std::filesystem::path m_folder;
    std::string m_descriptions;
    std::string m_channel;
    std::vector<std::string> m_channels;
    std::unique_ptr<ChildProcess> m_publisher;
    std::vector<std::unique_ptr<ChildProcess>> m_others;
    std::unique_ptr<ChildProcess> m_host;
};

const rapidjson::Value* find_named(const rapidjson::Document& in_array, const std::string& in_name) {
    for (const auto& entry : in_array.GetArray())
        if (entry.IsObject() && entry.HasMember("name") && in_name == entry["name"].GetString()) return &entry;
    return nullptr;
}

TEST_F(ToolTest, PublishOnceReceivesWhatSetSendsFromAnotherProcess) {
    start_publisher({"--once"});
    const ToolRun set = run_when_published(
        {"set", m_channel, "gain=0.75", "label=tuned live", "tint=#112233", "offset=0.5,-0.25", "enabled=false"});
    ASSERT_EQ(set.code, 0) << set.output;

    const std::string received = m_publisher->read_all();
    EXPECT_EQ(m_publisher->wait(), 0);
    EXPECT_EQ(received,
              "enabled = false\ngain = 0.75\nlabel = tuned live\noffset = 0.5,-0.25\ntint = #112233FF\n");
}

TEST_F(ToolTest, ListAndGetShowWhatWasPublishedAndSet) {
    start_publisher();
    const ToolRun list = run_when_published({"list", m_channel});
    ASSERT_EQ(list.code, 0) << list.output;
    EXPECT_NE(list.output.find("NAME     KIND    DEFAULT    MIN    MAX\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("gain     float   0.5        0      2\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("offset   vec2f   0.25,-1    -1,-1  1,1\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("tint     color   #FF8000FF  -      -\n"), std::string::npos) << list.output;

    ASSERT_EQ(run_tool({"set", m_channel, "count=7", "pos=1,2,3.5"}).code, 0);
    // A later set starts from the values already set.
    ASSERT_EQ(run_tool({"set", m_channel, "tintf=0,1,0.5,1", "quat=1,2,3,4", "label=two\nlines"}).code, 0);
    // Each value stays on its line: control characters of a text are shown escaped.
    const ToolRun get = run_tool({"get", m_channel});
    ASSERT_EQ(get.code, 0);
    EXPECT_EQ(get.output,
              "enabled = true\nfire = false\ngain = 0.5\nlabel = two\\nlines\ncount = 7\noffset = 0.25,-1\n"
              "pos = 1,2,3.5\nquat = 1,2,3,4\ntint = #FF8000FF\ntintf = 0,1,0.5,1\n");
}

TEST_F(ToolTest, JsonOutputParsesAndCarriesTheValues) {
    start_publisher();
    const ToolRun list = run_when_published({"list", m_channel, "--json"});
    ASSERT_EQ(list.code, 0);
    rapidjson::Document controls;
    controls.Parse(list.output.c_str());
    ASSERT_FALSE(controls.HasParseError()) << list.output;
    ASSERT_TRUE(controls.IsArray());
    ASSERT_EQ(controls.Size(), 10u);
    EXPECT_STREQ(controls[2]["name"].GetString(), "gain");
    EXPECT_DOUBLE_EQ(controls[2]["max"].GetDouble(), 2.0);
    EXPECT_EQ(controls[8]["default"][1].GetInt(), 128);
    EXPECT_TRUE(controls[7]["default"][0].IsNull());

    ChildProcess* watch = &keep(ChildProcess::program(kTool, {"watch", m_channel, "--json"}));
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1.25"}).code, 0);
    // The first reading shows every value, then each change on a line of its own.
    std::string line;
    for (int i = 0; i < 11 && line.find("1.25") == std::string::npos; ++i) {
        line = watch->read_line();
        ASSERT_TRUE(parses_as_json(line)) << line;
    }
    EXPECT_EQ(line, R"({"name":"gain","kind":"float","value":1.25})");
    stop(*watch);

    const ToolRun get = run_tool({"get", m_channel, "--json"});
    ASSERT_EQ(get.code, 0);
    EXPECT_TRUE(parses_as_json(get.output)) << get.output;
    EXPECT_NE(get.output.find(R"({"name":"offset","kind":"vec2f","value":[0.25,-1]})"), std::string::npos);
}

// The tool reads its file with the library's reader: what it publishes from the project's
// example file is, entry for entry and byte for byte, the list the library reads from it.
TEST_F(ToolTest, PublishesTheExampleFileAsTheLibrarysReaderReadsIt) {
    m_descriptions = DIALTROVE_EXAMPLE_CONTROLS;
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    std::vector<CtrlPlusInfo> read;
    std::string error;
    ASSERT_TRUE(read_control_plus_info_file(DIALTROVE_EXAMPLE_CONTROLS, &read, &error)) << error;
    Dialtrove channel;
    ASSERT_EQ(channel.init(m_channel, 64), 0);
    std::vector<CtrlPlusInfo> published;
    ASSERT_TRUE(channel.find_getter(published));
    channel.release();
    ASSERT_EQ(published.size(), read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(read[i].name);
        EXPECT_EQ(published[i].name, read[i].name);
        EXPECT_EQ(published[i].type, read[i].type);
        EXPECT_EQ(published[i].text, read[i].text);
        EXPECT_EQ(std::memcmp(published[i].value.data(), read[i].value.data(), sizeof read[i].value), 0);
        EXPECT_EQ(std::memcmp(published[i].min.data(), read[i].min.data(), sizeof read[i].min), 0);
        EXPECT_EQ(std::memcmp(published[i].max.data(), read[i].max.data(), sizeof read[i].max), 0);
    }
}

TEST_F(ToolTest, EveryMistakeGivesOneLineAndItsExitCode) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    const std::string missing = (m_folder / "missing.json").string();
    const std::string invalid = write_file("invalid.json", "{ \"INPUTS\": [ { \"NAME\": \"a\" \"TYPE\": \"float\" } ] }");
    const std::string bad_kind =
        write_file("kind.json", R"({ "INPUTS": [ { "NAME": "a", "TYPE": "double", "DEFAULT": 1 } ] })");
    const std::string long_name =
        write_file("name.json", R"({ "INPUTS": [ { "NAME": "sixteen_letters_", "TYPE": "bool", "DEFAULT": true } ] })");
    const std::string no_value_fits = write_file(
        "range.json", R"({ "INPUTS": [ { "NAME": "a", "TYPE": "float", "DEFAULT": 1.5, "MIN": 2.0, "MAX": 1.0 } ] })");
    const std::string no_controls = write_file("empty.json", R"({ "INPUTS": [] })");
    const std::string spaced = unique_name("no such") + " channel";

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"list", unique_name("none")}, 3, "nothing is published under that name"},
        {{"set", m_channel, "gian=1"}, 4, "no control 'gian' on this channel; known controls: enabled, fire, gain"},
        {{"set", m_channel, "gain=loud"}, 5, "'loud' is not a valid float value for control 'gain'"},
        {{"set", m_channel, "count=2.5"}, 5, "is not a valid int value"},
        {{"set", m_channel, "enabled=yes"}, 5, "give true, false, 1 or 0"},
        {{"set", m_channel, "pos=1,2"}, 5, "give 3 numbers separated by commas"},
        {{"set", m_channel, "tint=#12345"}, 5, "is not a valid color value"},
        {{"set", m_channel, "gain=2.5"}, 6, "value 2.5 for control 'gain' is outside its range 0 to 2"},
        {{"set", m_channel, "offset=0,3"}, 6, "outside its range -1,-1 to 1,1"},
        {{"set", m_channel, "label=" + std::string(236, 'x')}, 7, "has 236 bytes, but at most 235 fit"},
        // 118 letters of two bytes each in UTF-8: 236 bytes.
        {{"set", m_channel, "label=" + repeated("\xC3\xA9", 118)}, 7, "has 236 bytes, but at most 235 fit"},
        {{"set", m_channel, "sixteen_letters_=1"}, 7, "has 16 bytes, but names have at most 15"},
        {{"list", std::string(67, 'c')}, 7, "the channel name has 67 bytes, but at most 66 fit"},
        {{"set", m_channel, "gain=1", "count=2", "gain=0.5"}, 2, "control 'gain' is named twice; give each control once"},
        {{"list", spaced}, 3, "(for instance: dialtrove publish " + quoted(spaced) + " --from FILE.json)"},
        {{"publish", unique_name("file"), "--from", m_descriptions, "--capacity", "1"}, 9,
         "has 10 controls, more than --capacity 1; pass --capacity 10"},
        {{"publish", unique_name("file"), "--from", missing}, 8, "cannot read description file"},
        {{"publish", unique_name("file"), "--from", invalid}, 8, "is not valid JSON at line 1, column 29"},
        {{"publish", unique_name("file"), "--from", bad_kind}, 8, "TYPE must be one of bool, event"},
        {{"publish", unique_name("file"), "--from", long_name}, 7, "control name 'sixteen_letters_' has 16"},
        {{"publish", unique_name("file"), "--from", no_value_fits}, 8, "('a'): MIN (2) is greater than MAX (1)"},
        {{"publish", unique_name("file"), "--from", no_controls}, 8, "describes no controls"},
        {{"get", m_channel, "--capacity", "200"}, 9, "was made with"},
        {{"publish", m_channel, "--from", m_descriptions}, 10, "already has a publisher"},
        {{"set", m_channel, "gain"}, 2, "'gain' is not an assignment; write NAME=VALUE"},
        {{"set", m_channel}, 2, "no NAME=VALUE given; give one or more, e.g. gain=0.5; see 'dialtrove set --help'"},
        {{"get"}, 2, "dialtrove: the channel name is missing; give it after the verb; see 'dialtrove get --help'"},
        {{"list", m_channel, "--capacity", "lots"}, 2,
         "dialtrove: option --capacity takes a whole number from 1 to 1048576, not 'lots'; see 'dialtrove list --help'"},
        {{"watch", m_channel, "--interval"}, 2, "dialtrove: option --interval needs a value; see 'dialtrove watch --help'"},
        {{"get", m_channel, "--bogus"}, 2, "dialtrove: unknown option '--bogus'; see 'dialtrove get --help'"},
        {{"get", m_channel, "more", "args"}, 2, "dialtrove: unexpected argument 'more args'; the verb takes no more"},
        {{"publish", m_channel}, 2, "dialtrove: option --from is missing; see 'dialtrove publish --help'"},
        {{"frobnicate"}, 2, "unknown verb 'frobnicate'"},
        {{"serve", "--listen", "bogus:1"}, 2,
         "--listen 'bogus:1': 'bogus' is not an address; only addresses (127.0.0.1, [::1], 0.0.0.0) and localhost "
         "are taken"},
        {{"serve", "--listen", "127.0.0.1:70000"}, 2, "'70000' is not a port from 0 to 65535"},
        {{"--frobnicate"}, 2, "dialtrove: unknown option '--frobnicate'; give a verb first"},
        {{}, 2, "dialtrove: no verb given; the verbs are publish"},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args, true);
        EXPECT_EQ(run.code, each.code) << each.message;
        EXPECT_EQ(run.output.rfind("dialtrove: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(each.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
    // With --clamp the value outside the range is brought into it.
    ASSERT_EQ(run_tool({"set", m_channel, "gain=2.5", "--clamp"}).code, 0);
    EXPECT_NE(run_tool({"get", m_channel}).output.find("gain = 2\n"), std::string::npos);
}

// An int with named values and a monitor: the names that list and the page show are values
// set takes; a mistake of a verb, an option or a control name is answered with the one meant.
const char* const kWithOptions = R"({ "INPUTS": [
    { "NAME": "quality", "TYPE": "int", "DEFAULT": 3, "MIN": 0, "MAX": 10, "OPTIONS": "low=0, medium=3, high=10" },
    { "NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0, "MAX": 2 },
    { "NAME": "fps", "TYPE": "float", "DEFAULT": 0, "MIN": 0, "MAX": 240, "READONLY": true }
] })";

TEST_F(ToolTest, OptionNamesAreValuesAndMistakesNameWhatWasMeant) {
    m_descriptions = write_file("options.json", kWithOptions);
    ChildProcess& publisher =
        keep(ChildProcess::program(kTool, {"publish", m_channel, "--from", m_descriptions, "--report"}, true));
    ASSERT_EQ(publisher.read_line(), "dialtrove: published 3 controls on channel '" + m_channel +
                                         "'; waiting for changes (Ctrl-C to stop)");
    ASSERT_EQ(run_tool({"set", m_channel, "quality=high"}).code, 0);
    EXPECT_NE(run_tool({"get", m_channel}).output.find("quality = 10\n"), std::string::npos);
    ASSERT_EQ(run_tool({"set", m_channel, "quality=Low"}).code, 0);
    EXPECT_NE(run_tool({"get", m_channel}).output.find("quality = 0\n"), std::string::npos);

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"set", m_channel, "quality=best"}, 5,
         "'best' is not a valid int value for control 'quality'; give one of low (0), medium (3), high (10), or a "
         "whole number from 0 to 10"},
        {{"set", m_channel, "quality=11"}, 6, "outside its range 0 to 10; give a value in the range, or add --clamp; "
                                              "it takes one of low (0), medium (3), high (10)"},
        {{"set", m_channel, "Gain=1"}, 4, "known controls: quality, gain, fps (did you mean 'gain'?)"},
        {{"set", m_channel, "gian=1"}, 4, "(did you mean 'gain'?)"},
        {{"lsit", m_channel}, 2, "unknown verb 'lsit' (did you mean 'list'?); the verbs are"},
        {{"publish", m_channel, "--form", m_descriptions}, 2, "unknown option '--form' (did you mean '--from'?)"},
        {{"publish", m_channel, "-from", m_descriptions}, 2, "unknown option '-from' (did you mean '--from'?)"},
        {{"watch", m_channel, "--intervall", "5"}, 2,
         "unknown option '--intervall' (did you mean '--interval'?); see 'dialtrove watch --help'"},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args, true);
        EXPECT_EQ(run.code, each.code) << each.message;
        EXPECT_NE(run.output.find(each.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }

    // A report says what the program uses, in the range or not.
    publisher.send_line("fps=300");
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (run_tool({"get", m_channel}).output.find("reported: fps = 300\n") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(run_tool({"get", m_channel}).output.find("reported: fps = 300\n"), std::string::npos);

    // set's help ends with the exit codes, as every verb's does.
    EXPECT_NE(run_tool({"set", "--help"}).output.find("Exit codes: 0 done"), std::string::npos);
}

// The shapes that serve's API shares: a channel's capacity, and the presets as an object.
TEST_F(ToolTest, ChannelsAndPresetListInJsonHaveTheShapesOfTheHttpApi) {
    start_publisher({"--capacity", "300"});
    ASSERT_EQ(run_when_published({"preset", "save", m_channel, "warm", "--capacity", "300"}).code, 0);
    EXPECT_EQ(run_tool({"preset", "list", m_channel, "--json"}).output, "{\"presets\":[\"warm\"]}\n");
    const ToolRun channels = run_tool({"channels", "--json"});
    rapidjson::Document list;
    list.Parse(channels.output.c_str());
    ASSERT_TRUE(list.IsArray()) << channels.output;
    bool found = false;
    for (const auto& entry : list.GetArray()) {
        if (std::string(entry["name"].GetString()) != m_channel) continue;
        found = true;
        EXPECT_EQ(entry["capacity"].GetUint(), entry["capacity_max"].GetUint());
        EXPECT_GE(entry["capacity"].GetUint(), 300u);
    }
    EXPECT_TRUE(found) << channels.output;
}

// The exit codes the help names are the ones docs/cli.md's table explains, no more and no fewer.
TEST(ToolDocs, TheExitCodeTableListsEveryCodeOfTheHelp) {
    const ToolRun help = run_tool({"--help"});
    ASSERT_EQ(help.code, 0);
    const size_t footer = help.output.find("Exit codes:");
    ASSERT_NE(footer, std::string::npos) << help.output;
    std::vector<int> helped;
    std::string text = help.output.substr(footer + 11);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find_first_of(",.", start);
        const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t digits = item.find_first_of("0123456789");
        if (digits != std::string::npos) helped.push_back(std::atoi(item.c_str() + digits));
        if (end == std::string::npos || text[end] == '.') break;
        start = end + 1;
    }
    std::ifstream doc(DIALTROVE_CLI_DOC);
    ASSERT_TRUE(doc) << DIALTROVE_CLI_DOC;
    std::vector<int> documented;
    bool in_section = false;
    for (std::string row; std::getline(doc, row);) {
        if (row.rfind("## ", 0) == 0) in_section = row == "## Errors and exit codes";
        if (!in_section || row.rfind("| ", 0) != 0) continue;
        const std::string cell = row.substr(2, row.find(" |", 2) - 2);
        if (!cell.empty() && cell.find_first_not_of("0123456789") == std::string::npos) documented.push_back(std::stoi(cell));
    }
    EXPECT_FALSE(helped.empty());
    EXPECT_EQ(documented, helped);
}

// The library's messages stay off standard output; asked for, each is its own line on standard
// error before the tool's one-line reason.
TEST_F(ToolTest, LibraryMessagesAreLinesOnStandardErrorWhenAsked) {
    const std::string missing = unique_name("none");
    for (const char* wanted : {"0", "1"}) {
        const ScopedEnv log("DIALTROVE_LOG", wanted);
        const bool shown = std::string(wanted) == "1";
        const ToolRun quiet = run_tool({"get", missing});
        EXPECT_EQ(quiet.code, 3);
        EXPECT_EQ(quiet.output, "");
        const ToolRun run = run_tool({"get", missing}, true);
        EXPECT_EQ(run.code, 3);
        std::vector<std::string> lines;
        for (size_t start = 0; start < run.output.size();) {
            const size_t end = run.output.find('\n', start);
            ASSERT_NE(end, std::string::npos) << "every line ends: " << run.output;
            lines.push_back(run.output.substr(start, end - start));
            start = end + 1;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("dialtrove: no channel '" + missing + "'", 0), 0u) << run.output;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind("dialtrove: library: [", 0), 0u) << lines[i];
        EXPECT_EQ(lines.size() > 1, shown) << run.output;
    }
}

// A channel whose named object stands in the way: publish and list name the object and why,
// in the system's own terms, on one line with exit code 1.
void expect_cause_named(const std::string& in_channel, const std::string& in_descriptions,
                        const std::vector<std::string>& in_parts) {
    const std::vector<std::vector<std::string>> runs{{"publish", in_channel, "--from", in_descriptions},
                                                     {"list", in_channel}};
    for (const auto& args : runs) {
        const ToolRun run = run_tool(args, true);
        EXPECT_EQ(run.code, 1) << args[0] << ": " << run.output;
        EXPECT_EQ(run.output.rfind("dialtrove: cannot open channel '" + in_channel + "': ", 0), 0u) << run.output;
        for (const auto& part : in_parts) EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
}

#ifndef _WIN32
TEST_F(ToolTest, AGetterThatAnotherUserMadeFirstIsNamedAsTheCause) {
    SecondUser other;
    if (!other.ready()) GTEST_SKIP() << other.why_not();
    const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + m_channel + "_getter";
    struct Removal {
        std::string object;
        ~Removal() { shm_unlink(object.c_str()); }
    } removal{object};
    ASSERT_TRUE(other.make_object(object, 16640, 0644));
    expect_cause_named(m_channel, m_descriptions,
                       {object, "owned by user " + std::to_string(other.uid()), "mode 0644", "; remove that object"});
}

TEST_F(ToolTest, AnObjectThatAStoppedProcessHoldsForRemovalIsNamedAsTheCause) {
    // The getter segment, held exclusively as its last holder holds it while removing it, by a
    // process that was stopped at that moment (a debugger, Ctrl-Z).
    const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + m_channel + "_getter";
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 16640), 0);
    close(fd);
    struct Holder {
        std::string object;
        pid_t pid = -1;
        ~Holder() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            shm_unlink(object.c_str());
        }
    } holder{object};
    holder.pid = fork();
    ASSERT_GE(holder.pid, 0);
    if (holder.pid == 0) {
        const int held = shm_open(object.c_str(), O_RDWR, 0600);
        if (held < 0 || flock(held, LOCK_EX) != 0) _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder.pid, &status, WUNTRACED), holder.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    expect_cause_named(m_channel, m_descriptions,
                       {object, "held for removal by a process that did not finish", "; continue or end that process"});
}
#else
TEST_F(ToolTest, AGetterNameThatAnotherKindOfObjectTookIsNamedAsTheCause) {
    // Windows keeps one namespace for every kind of named object: a mutex can take the name
    // that the getter segment needs.
    HANDLE squatter = CreateMutexA(nullptr, FALSE, (m_channel + "_getter").c_str());
    ASSERT_NE(squatter, nullptr);
    expect_cause_named(m_channel, m_descriptions, {m_channel + "_getter", "taken by another kind of object"});
    CloseHandle(squatter);
}
#endif

TEST_F(ToolTest, InterruptedPublisherReleasesTheChannel) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    if (!m_publisher->interrupt()) GTEST_SKIP() << "this system cannot send Ctrl-C to a child without a console";
    EXPECT_EQ(m_publisher->wait(), 0);
    // Nobody holds the channel any more, so its segments are gone.
    EXPECT_EQ(run_tool({"list", m_channel}).code, 3);
}

TEST_F(ToolTest, DemoShowsTheExchangeBetweenTwoProcesses) {
    // Without the pauses for a reader, the two processes' lines may interleave in any order,
    // but every value arrives after it was set.
    const ToolRun demo = run_tool({"demo", "--pause", "0"});
    EXPECT_EQ(demo.code, 0) << demo.output;
    const size_t set = demo.output.find("controller: set gain=0.75\n");
    ASSERT_NE(set, std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("publisher: received gain = 0.75\n", set), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("publisher: received offset = 0.5,-0.25\n"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("demo: done\n"), std::string::npos) << demo.output;
}

TEST_F(ToolTest, ValuesPrintAsTheyAreTyped) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    struct Case {
        std::string assignment;
        std::string line;
    };
    // Numbers in the fewest digits that read back as the same float; a backslash doubled, so
    // that a real tab and the two characters \t differ.
    const std::vector<Case> cases{
        {"pos=10,200,0.1", "pos = 10,200,0.1\n"},
        {"pos=1e10,-0.000001,16777216", "pos = 1e+10,-1e-06,16777216\n"},
        {"gain=0.3", "gain = 0.3\n"},
        {"count=10", "count = 10\n"},
        {"label=a\\tb", "label = a\\\\tb\n"},
        {"label=a\tb", "label = a\\tb\n"},
        {"label=C:\\temp\\", "label = C:\\\\temp\\\\\n"},
    };
    for (const auto& each : cases) {
        ASSERT_EQ(run_tool({"set", m_channel, each.assignment}).code, 0) << each.assignment;
        const ToolRun get = run_tool({"get", m_channel});
        EXPECT_NE(get.output.find(each.line), std::string::npos) << each.assignment << ":\n" << get.output;
    }
    ASSERT_EQ(run_tool({"set", m_channel, "pos=10,200,0.1"}).code, 0);
    const ToolRun json = run_tool({"get", m_channel, "--json"});
    EXPECT_NE(json.output.find(R"({"name":"pos","kind":"vec3f","value":[10,200,0.1]})"), std::string::npos)
        << json.output;
}

TEST_F(ToolTest, ChannelsListsTheLivePublishersOfEveryKindButNotAKilledOne) {
    start_publisher();
    const std::string from_exports = channel_name("exports");
    m_host = std::make_unique<ChildProcess>("exports_publisher", std::vector<std::string>{from_exports});
    ASSERT_EQ(m_host->read_line(), "published");
    const std::string killed = channel_name("killed");
    const std::string one_control = write_file("one.json", kOneControl);
    ChildProcess& doomed = start_other_publisher(killed, one_control, true);
    EXPECT_EQ(doomed.read_line(), "dialtrove: published 1 control on channel '" + killed +
                                      "'; waiting for changes (Ctrl-C to stop)");
    ASSERT_EQ(run_when_published({"set", m_channel, "gain=1"}).code, 0);
    doomed.kill();
    doomed.wait();

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> listed;
        std::vector<std::string> not_listed;
    };
    const std::vector<Case> cases{
        {{"channels", "--json"}, {m_channel, from_exports}, {killed}},
        {{"channels", "--json", "--all"}, {m_channel, from_exports, killed}, {}},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args);
        ASSERT_EQ(run.code, 0);
        rapidjson::Document channels;
        channels.Parse(run.output.c_str());
        ASSERT_FALSE(channels.HasParseError()) << run.output;
        ASSERT_TRUE(channels.IsArray()) << run.output;
        for (const auto& name : each.not_listed) EXPECT_EQ(find_named(channels, name), nullptr) << run.output;
        for (const auto& name : each.listed) ASSERT_NE(find_named(channels, name), nullptr) << name << " " << run.output;
        const rapidjson::Value& tool = *find_named(channels, m_channel);
        EXPECT_TRUE(tool["live"].GetBool());
        EXPECT_EQ(tool["controls"].GetUint(), 10u);
        EXPECT_TRUE(tool["values_set"].GetBool());
        EXPECT_LE(tool["capacity_min"].GetUint(), 64u);
        EXPECT_GE(tool["capacity_max"].GetUint(), 64u);
        const rapidjson::Value& host_entry = *find_named(channels, from_exports);
        EXPECT_TRUE(host_entry["live"].GetBool());
        EXPECT_EQ(host_entry["controls"].GetUint(), 2u);
        EXPECT_FALSE(host_entry["values_set"].GetBool());
        EXPECT_LE(host_entry["capacity_min"].GetUint(), 16u);
        EXPECT_GE(host_entry["capacity_max"].GetUint(), 16u);
        if (const rapidjson::Value* gone = find_named(channels, killed)) {
            EXPECT_FALSE((*gone)["live"].GetBool());
        }
    }
    const ToolRun table = run_tool({"channels"});
    EXPECT_EQ(table.output.rfind("NAME ", 0), 0u) << table.output;
    EXPECT_NE(table.output.find(from_exports + "  "), std::string::npos) << table.output;
    EXPECT_EQ(table.output.find(killed), std::string::npos) << table.output;
    m_host->send_line("bye");
    EXPECT_EQ(m_host->wait(), 0);
    m_host.reset();
    // A killed publisher leaves its named objects to the next program on the channel (on
    // Linux; Windows discards them with the process): one more publisher that ends normally
    // removes them.
    ChildProcess& last = start_other_publisher(killed, one_control, true);
    EXPECT_NE(last.read_line().find("published 1 control"), std::string::npos);
}

#ifndef _WIN32
// On Linux the description file of a name with capitals is named with A to Z lowered, and
// channels that differ only in case are still two channels there: each is listed by its own
// name, from the one description file they share.
TEST_F(ToolTest, ChannelsListsANameWithCapitalsByItsOwnName) {
    const std::string capitals = channel_name("MixedCase");
    std::string lowered = capitals;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    m_channels.push_back(lowered);
    const std::string one_control = write_file("one.json", kOneControl);
    for (const auto& name : {capitals, lowered}) {
        ChildProcess& publisher = start_other_publisher(name, one_control, true);
        EXPECT_NE(publisher.read_line().find("published 1 control"), std::string::npos);
    }
    const ToolRun run = run_tool({"channels", "--json"});
    ASSERT_EQ(run.code, 0);
    rapidjson::Document channels;
    channels.Parse(run.output.c_str());
    ASSERT_FALSE(channels.HasParseError()) << run.output;
    ASSERT_TRUE(channels.IsArray()) << run.output;
    for (const auto& name : {capitals, lowered}) {
        const rapidjson::Value* entry = find_named(channels, name);
        ASSERT_NE(entry, nullptr) << name << " " << run.output;
        EXPECT_TRUE((*entry)["live"].GetBool());
        EXPECT_EQ((*entry)["controls"].GetUint(), 1u);
    }
}
#endif

TEST_F(ToolTest, WatchWaitsForThePublisherAndSaysWhenItLeavesAndReturns) {
    ChildProcess* watch = &keep(ChildProcess::program(kTool, {"watch", m_channel, "--wait"}, true));
    const std::string channel = "channel '" + m_channel + "'";
    EXPECT_EQ(watch->read_line(), "dialtrove: waiting for a publisher on " + channel + " (Ctrl-C to stop)");
    start_publisher();
    EXPECT_EQ(watch->read_line(), "dialtrove: watching " + channel + " (Ctrl-C to stop)");
    // Nothing is set yet: it says so rather than saying nothing.
    EXPECT_EQ(watch->read_line(), "dialtrove: no values set on " + channel +
                                      " yet; each value prints as it is set (the defaults: 'dialtrove get " + m_channel +
                                      "')");
    // The first publisher leaves, as on Ctrl-C or when killed; another publishes one control.
    stop(*m_publisher);
    m_publisher.reset();
    EXPECT_EQ(watch->read_line(), "dialtrove: the publisher of " + channel + " left; waiting for it to come back");
    m_descriptions = write_file("one.json", kOneControl);
    start_publisher();
    EXPECT_EQ(watch->read_line(), "dialtrove: a publisher is back on " + channel);
    ASSERT_EQ(run_tool({"set", m_channel, "gain=0.25"}).code, 0);
    EXPECT_EQ(watch->read_line(), "gain = 0.25");
    stop(*watch);
}

// The values a tuning session leaves, and a second set that moves every one of them away.
const std::vector<std::string> kTuned{"gain=1.25", "label=tuned live", "count=7", "offset=0.5,-0.25",
                                      "tint=#112233", "tintf=0,1,0.5,1", "enabled=false", "fire=1"};
const std::vector<std::string> kDetuned{"gain=0.1", "label=other", "count=1", "offset=0,0",
                                        "tint=#000000", "tintf=1,1,1,1", "enabled=true"};

// What get prints after kTuned (the event is a trigger: false in every later reading).
const char* const kTunedLines =
    "enabled = false\nfire = false\ngain = 1.25\nlabel = tuned live\ncount = 7\noffset = 0.5,-0.25\n"
    "pos = 1,2,3\nquat = nan,0,0,1\ntint = #112233FF\ntintf = 0,1,0.5,1\n";

std::vector<std::string> joined(std::vector<std::string> in_first, const std::vector<std::string>& in_rest) {
    in_first.insert(in_first.end(), in_rest.begin(), in_rest.end());
    return in_first;
}

TEST_F(ToolTest, ASetOnValuesLeftHalfWrittenIsRefusedUnlessItGivesEveryControl) {
    start_publisher();
    ASSERT_EQ(run_when_published({"set", m_channel, "gain=1"}).code, 0);
    // A program dies in the middle of writing the values (the tool publishes with capacity 64).
    ChildProcess writer("torn_block_writer", {m_channel + "_setter", std::to_string(65 * 256)});
    ASSERT_EQ(writer.read_line(), "torn");
    writer.kill();
    writer.wait();
    const ToolRun refused = run_tool({"set", m_channel, "gain=1.5"}, true);
    EXPECT_EQ(refused.code, 12) << refused.output;
    EXPECT_NE(refused.output.find("were left half written by a program that ended while writing them, so nothing "
                                  "was changed"),
              std::string::npos)
        << refused.output;
    // A set that gives every control a value writes the whole block again.
    std::vector<std::string> every = kDetuned;
    every.insert(every.end(), {"fire=0", "pos=1,2,3", "quat=1,2,3,4"});
    const ToolRun whole = run_tool(joined({"set", m_channel}, every), true);
    EXPECT_EQ(whole.code, 0) << whole.output;
    EXPECT_NE(whole.output.find("all of them were written again"), std::string::npos) << whole.output;
    EXPECT_EQ(run_tool({"set", m_channel, "gain=1.5"}).code, 0);
}

// An event is a trigger: each fire is one line of publish and of watch, however fast they come
// (the channel counts fires the publisher takes in one poll), and no reading shows a lasting true.
TEST_F(ToolTest, EveryFireOfAnEventIsOneLineOfPublishAndWatch) {
    start_publisher();
    ASSERT_EQ(run_when_published({"set", m_channel, "gain=1"}).code, 0);
    EXPECT_EQ(m_publisher->read_line(), "gain = 1");
    ChildProcess& watch = keep(ChildProcess::program(kTool, {"watch", m_channel, "--interval", "50"}));
    // It first prints every value set, in the published order (the last is tintf).
    std::string first;
    while (!(first = watch.read_line()).empty() && first.rfind("tintf = ", 0) != 0) {
    }
    ASSERT_FALSE(first.empty());
    for (int fire = 0; fire < 10; ++fire) ASSERT_EQ(run_tool({"set", m_channel, "fire=1"}).code, 0) << fire;
    // A value set after the fires marks the end of what they printed.
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1.5"}).code, 0);
    for (ChildProcess* output : {m_publisher.get(), &watch}) {
        int fires = 0;
        std::string line;
        while (!(line = output->read_line()).empty() && line != "gain = 1.5") {
            EXPECT_EQ(line, "fire fired");
            ++fires;
        }
        EXPECT_EQ(line, "gain = 1.5");
        EXPECT_EQ(fires, 10);
    }
    const std::string after = run_tool({"get", m_channel}).output;
    EXPECT_NE(after.find("fire = false\n"), std::string::npos) << after;
}

// A publisher that starts again while an editor keeps the channel open starts from its defaults:
// what was set for its earlier run is shown as left, and a set of one control delivers that control
// alone. A set while no publisher runs is stored and says so; --resume takes what was left.
TEST_F(ToolTest, ARestartedPublisherTakesOnlyWhatIsSetForItsRun) {
    auto start = [&](const std::vector<std::string>& in_extra) {
        std::vector<std::string> args{"publish", m_channel, "--from", m_descriptions};
        args.insert(args.end(), in_extra.begin(), in_extra.end());
        m_publisher = ChildProcess::program(kTool, args, true);
        EXPECT_EQ(m_publisher->read_line(),
                  "dialtrove: published 10 controls on channel '" + m_channel + "'; waiting for changes (Ctrl-C to stop)");
    };
    start({});
    // The watch holds the channel's segments while no publisher runs.
    ChildProcess& watch = keep(ChildProcess::program(kTool, {"watch", m_channel}));
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1.5"}).code, 0);
    EXPECT_EQ(m_publisher->read_line(), "gain = 1.5");
    // The watch prints every value of the first set (the others at their defaults), tintf last.
    std::vector<std::string> first;
    while (first.empty() || (!first.back().empty() && first.back().rfind("tintf = ", 0) != 0))
        first.push_back(watch.read_line());
    EXPECT_NE(std::find(first.begin(), first.end(), "gain = 1.5"), first.end());
    stop(*m_publisher);

    const ToolRun stored = run_tool({"set", m_channel, "label=stored"}, true);
    EXPECT_EQ(stored.code, 13) << stored.output;
    EXPECT_EQ(stored.output, "dialtrove: stored; no program is running on channel '" + m_channel +
                                 "' to take it; the next program that publishes it starts from its defaults and "
                                 "takes this only with 'dialtrove publish --resume'\n");

    start({});
    const ToolRun get = run_tool({"get", m_channel}, true);
    EXPECT_NE(get.output.find("dialtrove: the last run on channel '" + m_channel +
                              "' left gain = 1.5, label = stored; its program does not use them"),
              std::string::npos)
        << get.output;
    EXPECT_NE(get.output.find("\ngain = 0.5\nlabel = hello\ncount = 3\n"), std::string::npos) << get.output;
    ASSERT_EQ(run_tool({"set", m_channel, "count=7"}).code, 0);
    ASSERT_EQ(run_tool({"set", m_channel, "enabled=false"}).code, 0);
    // Only what was set for this run reaches it.
    EXPECT_EQ(m_publisher->read_line(), "count = 7");
    EXPECT_EQ(m_publisher->read_line(), "enabled = false");
    // The watch shows the new run's defaults where the earlier run's values were, then its values.
    std::vector<std::string> watched;
    while (watched.empty() || (!watched.back().empty() && watched.back() != "enabled = false"))
        watched.push_back(watch.read_line());
    const auto at = [&](const std::string& in_line) { return std::find(watched.begin(), watched.end(), in_line); };
    EXPECT_NE(at("gain = 0.5"), watched.end());
    EXPECT_LT(at("gain = 0.5"), at("count = 7"));
    EXPECT_EQ(watched.back(), "enabled = false");
    stop(*m_publisher);

    start({"--resume"});
    EXPECT_EQ(m_publisher->read_line(), "dialtrove: resumed 4 values that the last run left");
    std::vector<std::string> resumed;
    for (int i = 0; i < 4; ++i) resumed.push_back(m_publisher->read_line());
    std::sort(resumed.begin(), resumed.end());
    EXPECT_EQ(resumed, (std::vector<std::string>{"count = 7", "enabled = false", "gain = 1.5", "label = stored"}));
    const ToolRun resumed_get = run_tool({"get", m_channel}, true);
    EXPECT_EQ(resumed_get.output.find("left"), std::string::npos) << resumed_get.output;
    EXPECT_NE(resumed_get.output.find("enabled = false\nfire = false\ngain = 1.5\nlabel = stored\ncount = 7\n"),
              std::string::npos)
        << resumed_get.output;
}

// A ranged number that is none (NaN): save writes it as null, and load, which reads what save
// writes, restores it as it is while it checks the other values against their ranges.
TEST_F(ToolTest, ASavedValueThatIsNoNumberLoadsBack) {
    m_descriptions = write_file("nan.json", R"({ "INPUTS": [
        { "NAME": "gain", "TYPE": "float", "DEFAULT": null, "MIN": 0, "MAX": 2 },
        { "NAME": "speed", "TYPE": "float", "DEFAULT": 1, "MIN": 0, "MAX": 2 }
    ] })");
    start_publisher();
    const std::string saved = (m_folder / "nan_saved.json").string();
    ASSERT_EQ(run_when_published({"save", m_channel, saved}).code, 0);
    const ToolRun load = run_tool({"load", m_channel, saved}, true);
    EXPECT_EQ(load.code, 0) << load.output;
    EXPECT_NE(run_tool({"get", m_channel}).output.find("gain = nan\n"), std::string::npos);
    // The value beside it is still checked.
    const std::string wrong = write_file("nan_wrong.json", R"([{"name": "gain", "kind": "float", "value": null},
        {"name": "speed", "kind": "float", "value": 5}])");
    const ToolRun refused = run_tool({"load", m_channel, wrong}, true);
    EXPECT_EQ(refused.code, 6) << refused.output;
    EXPECT_NE(refused.output.find("value 5 for control 'speed' is outside its range 0 to 2"), std::string::npos)
        << refused.output;
}

TEST_F(ToolTest, SaveWritesTheTunedValuesAsDefaultsForPublish) {
    start_publisher();
    ASSERT_EQ(run_when_published(joined({"set", m_channel}, kTuned)).code, 0);
    const std::string saved = (m_folder / "tuned.json").string();
    const ToolRun save = run_tool({"save", m_channel, saved}, true);
    ASSERT_EQ(save.code, 0) << save.output;
    EXPECT_EQ(save.output, "dialtrove: saved 10 controls of channel '" + m_channel + "' to '" + saved + "'\n");
    // A folder that is not there is not made: the save fails and says so.
    const std::filesystem::path nowhere = m_folder / "no folder" / "x.json";
    const ToolRun refused = run_tool({"save", m_channel, nowhere.string()}, true);
    EXPECT_EQ(refused.code, 8) << refused.output;
    EXPECT_NE(refused.output.find("dialtrove: cannot write '" + nowhere.string() + "'"), std::string::npos)
        << refused.output;
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
    const ToolRun to_output = run_tool({"save", m_channel, "-"});
    ASSERT_EQ(to_output.code, 0);
    rapidjson::Document document;
    document.Parse(to_output.output.c_str());
    ASSERT_FALSE(document.HasParseError()) << to_output.output;
    ASSERT_TRUE(document.HasMember("INPUTS"));
    EXPECT_EQ(document["INPUTS"].Size(), 10u);

    // Another program publishes from the saved file and starts from the tuned values.
    m_descriptions = saved;
    stop(*m_publisher);
    m_channel = channel_name("saved");
    start_publisher();
    const ToolRun get = run_when_published({"get", m_channel});
    ASSERT_EQ(get.code, 0);
    EXPECT_EQ(get.output, kTunedLines);
    const ToolRun list = run_tool({"list", m_channel});
    EXPECT_NE(list.output.find("gain     float   1.25 "), std::string::npos) << list.output;
}

// Scalar controls with labels, groups and the other metadata, and one without any.
const char* const kWithMetadata = R"({ "INPUTS": [
    { "NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0.0, "MAX": 2.0, "LABEL": "Master gain",
      "GROUP": "audio/mix", "UNIT": "dB", "STEP": 0.25, "DESCRIPTION": "How loud it plays" },
    { "NAME": "quality", "TYPE": "int", "DEFAULT": 1, "MIN": 0, "MAX": 2, "GROUP": "render",
      "OPTIONS": "low, medium, high" },
    { "NAME": "shown", "TYPE": "bool", "DEFAULT": true, "READONLY": true },
    { "NAME": "plain", "TYPE": "float", "DEFAULT": 1.5 }
] })";

// What the scalar reader of the library reads for a registered channel, one line per control.
std::vector<std::string> scalar_read(const std::string& in_name) {
    std::vector<CtrlInfo> list;
    std::vector<std::string> lines;
    if (!read_control_info(in_name.c_str(), &list)) return {"unreadable"};
    for (const CtrlInfo& info : list)
        lines.push_back(info.name + " " + std::to_string(info.type) + " " + std::to_string(info.value) + " " +
                        std::to_string(info.min) + " " + std::to_string(info.max) + " " + info.text);
    return lines;
}

TEST_F(ToolTest, MetadataTravelsFromTheSourceFileThroughPublishListAndSave) {
    m_descriptions = write_file("meta.json", kWithMetadata);
    start_publisher();
    const ToolRun list = run_when_published({"list", m_channel});
    ASSERT_EQ(list.code, 0) << list.output;
    EXPECT_NE(list.output.find("NAME     KIND   DEFAULT  MIN  MAX  LABEL        GROUP      UNIT  STEP  OPTIONS"
                               "                READONLY  DESCRIPTION\n"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("gain     float  0.5      0    2    Master gain  audio/mix  dB    0.25  -"
                               "                      -         How loud it plays\n"),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("quality  int    1        0    2    -            render     -     -     "
                               "low=0,medium=1,high=2  -         -\n"),
              std::string::npos)
        << list.output;

    const ToolRun json = run_tool({"list", m_channel, "--json"});
    ASSERT_EQ(json.code, 0);
    rapidjson::Document controls;
    controls.Parse(json.output.c_str());
    ASSERT_FALSE(controls.HasParseError()) << json.output;
    ASSERT_EQ(controls.Size(), 4u);
    EXPECT_STREQ(controls[0]["label"].GetString(), "Master gain");
    EXPECT_STREQ(controls[0]["group"].GetString(), "audio/mix");
    EXPECT_STREQ(controls[0]["unit"].GetString(), "dB");
    EXPECT_DOUBLE_EQ(controls[0]["step"].GetDouble(), 0.25);
    EXPECT_STREQ(controls[0]["description"].GetString(), "How loud it plays");
    ASSERT_TRUE(controls[1]["options"].IsArray());
    EXPECT_STREQ(controls[1]["options"][2]["name"].GetString(), "high");
    EXPECT_EQ(controls[1]["options"][2]["value"].GetInt(), 2);
    EXPECT_TRUE(controls[2]["read_only"].GetBool());
    // A control without metadata has only the members it always had.
    EXPECT_EQ(controls[3].MemberCount(), 5u) << json.output;

    // The file publish registered, and the file save writes, keep every member.
    const std::string saved = (m_folder / "saved.json").string();
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1.25"}).code, 0);
    ASSERT_EQ(run_tool({"save", m_channel, saved}).code, 0);
    std::vector<CtrlPlusInfo> source;
    std::vector<CtrlPlusInfo> registered;
    std::vector<CtrlPlusInfo> kept;
    std::string error;
    ASSERT_TRUE(read_control_plus_info_file(m_descriptions.c_str(), &source, &error)) << error;
    ASSERT_TRUE(read_control_plus_info(m_channel.c_str(), &registered, &error)) << error;
    ASSERT_TRUE(read_control_plus_info_file(saved.c_str(), &kept, &error)) << error;
    ASSERT_EQ(registered.size(), source.size());
    ASSERT_EQ(kept.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        SCOPED_TRACE(source[i].name);
        for (const std::vector<CtrlPlusInfo>* written : {&registered, &kept}) {
            const ControlMeta& a = source[i].meta;
            const ControlMeta& b = (*written)[i].meta;
            EXPECT_EQ(a.label + "|" + a.group + "|" + a.unit + "|" + a.description,
                      b.label + "|" + b.group + "|" + b.unit + "|" + b.description);
            EXPECT_EQ(a.step, b.step);
            EXPECT_EQ(a.read_only, b.read_only);
            EXPECT_EQ(a.options.size(), b.options.size());
        }
    }
    EXPECT_EQ(kept[0].value[0], 1.25f);

    // The library's scalar reader reads both files as the same files without metadata.
    for (CtrlPlusInfo& entry : source) entry.meta = ControlMeta();
    for (CtrlPlusInfo& entry : kept) entry.meta = ControlMeta();
    const std::string bare = channel_name("bare");
    const std::string bare_saved = channel_name("baresaved");
    const std::string with_saved = channel_name("saved");
    ASSERT_TRUE(write_control_info(bare.c_str(), source));
    ASSERT_TRUE(write_control_info(bare_saved.c_str(), kept));
    std::string saved_bytes;
    {
        std::ifstream in(saved, std::ios::binary);
        saved_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string with_saved_path;
    ASSERT_TRUE(control_info_path(with_saved.c_str(), &with_saved_path));
    ASSERT_TRUE(write_control_info(with_saved.c_str(), kept));  // makes the folder and the registration
    std::ofstream(std::filesystem::u8path(with_saved_path), std::ios::binary | std::ios::trunc) << saved_bytes;
    EXPECT_EQ(scalar_read(m_channel), scalar_read(bare));
    EXPECT_EQ(scalar_read(with_saved), scalar_read(bare_saved));
    EXPECT_EQ(scalar_read(bare).size(), 4u);
}

// A settable control, a monitor (read-only) and a text, for what the program reports.
const char* const kWithMonitor = R"({ "INPUTS": [
    { "NAME": "gain", "TYPE": "float", "DEFAULT": 0.5, "MIN": 0, "MAX": 2 },
    { "NAME": "fps", "TYPE": "float", "DEFAULT": 0, "MIN": 0, "MAX": 1000, "READONLY": true },
    { "NAME": "state", "TYPE": "text", "DEFAULT": "idle" }
] })";

TEST_F(ToolTest, GetAndWatchShowWhatTheProgramReportsAsItChangesIt) {
    m_descriptions = write_file("monitor.json", kWithMonitor);
    ChildProcess& publisher =
        keep(ChildProcess::program(kTool, {"publish", m_channel, "--from", m_descriptions, "--report"}, true));
    ASSERT_EQ(publisher.read_line(), "dialtrove: published 3 controls on channel '" + m_channel +
                                         "'; waiting for changes (Ctrl-C to stop)");
    // Nothing reported yet: get prints what it always printed, and says so of the monitor.
    const ToolRun before = run_tool({"get", m_channel}, true);
    EXPECT_EQ(before.output, "dialtrove: no values set on channel '" + m_channel + "' yet; these are the defaults\n"
                             "dialtrove: the program on channel '" + m_channel + "' reports no values yet\n"
                             "gain = 0.5\nfps = 0\nstate = idle\n");

    ChildProcess& watch = keep(ChildProcess::program(kTool, {"watch", m_channel, "--interval", "5"}, true));
    EXPECT_EQ(watch.read_line(), "dialtrove: watching channel '" + m_channel + "' (Ctrl-C to stop)");
    EXPECT_EQ(watch.read_line().rfind("dialtrove: no values set on channel '" + m_channel + "' yet", 0), 0u);
    ChildProcess& watch_json = keep(ChildProcess::program(kTool, {"watch", m_channel, "--json"}));
    // The program reports its monitor and a text; a wrong line gets one note and is skipped.
    publisher.send_line("fps=59.5");
    EXPECT_EQ(watch.read_line(), "reported: fps = 59.5");
    EXPECT_EQ(watch_json.read_line(), R"({"name":"fps","kind":"float","reported":59.5})");
    publisher.send_line("fps=fast");
    EXPECT_EQ(publisher.read_line(), "dialtrove: standard input, line 2: 'fast' is not a valid float value for "
                                     "control 'fps'; give a number, e.g. 0.5; line skipped");
    publisher.send_line("");
    publisher.send_line("state=running");
    EXPECT_EQ(watch.read_line(), "reported: state = running");

    const ToolRun get = run_tool({"get", m_channel});
    EXPECT_EQ(get.output, "gain = 0.5\nfps = 0\nstate = idle\nreported: fps = 59.5\nreported: state = running\n");
    const ToolRun json = run_tool({"get", m_channel, "--json"});
    rapidjson::Document values;
    values.Parse(json.output.c_str());
    ASSERT_FALSE(values.HasParseError()) << json.output;
    EXPECT_EQ(values[0].MemberCount(), 3u) << json.output;
    EXPECT_DOUBLE_EQ(values[1]["reported"].GetDouble(), 59.5);
    EXPECT_TRUE(values[1]["read_only"].GetBool());
    EXPECT_STREQ(values[2]["reported"].GetString(), "running");

    // A settable control that the program changes itself: the set shows, then what it uses now.
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1"}).code, 0);
    EXPECT_EQ(publisher.read_line(), "gain = 1");
    // The first values set show whole.
    EXPECT_EQ(watch.read_line(), "gain = 1");
    EXPECT_EQ(watch.read_line(), "fps = 0");
    EXPECT_EQ(watch.read_line(), "state = idle");
    publisher.send_line("gain=0.25");
    EXPECT_EQ(watch.read_line(), "reported: gain = 0.25");
    EXPECT_NE(run_tool({"get", m_channel}).output.find("gain = 1\n"), std::string::npos);

    // The end of its input leaves the channel published, with what was reported.
    publisher.close_input();
    EXPECT_EQ(publisher.read_line(), "dialtrove: standard input ended; channel '" + m_channel +
                                         "' stays published with the values reported (Ctrl-C to stop)");
    EXPECT_EQ(run_tool({"get", m_channel}).output,
              "gain = 1\nfps = 0\nstate = idle\nreported: gain = 0.25\nreported: fps = 59.5\n"
              "reported: state = running\n");
    const ToolRun list = run_tool({"list", m_channel});
    EXPECT_NE(list.output.find("fps    float  0        0    1000  yes\n"), std::string::npos) << list.output;
}

TEST_F(ToolTest, ASetOfAReadOnlyControlIsRefusedWhereverItIsMarked) {
    m_descriptions = write_file("monitor.json", kWithMonitor);
    start_publisher();
    const std::string refusal = "dialtrove: control 'fps' of channel '" + m_channel +
                                "' is read-only: its program reports its value and takes none; set another control\n";
    ToolRun set = run_when_published({"set", m_channel, "gain=1.5", "fps=30"});
    EXPECT_EQ(set.code, 11);
    set = run_tool({"set", m_channel, "gain=1.5", "fps=30"}, true);
    EXPECT_EQ(set.output, refusal);
    // Nothing was sent: the settable control named with it kept its value.
    EXPECT_EQ(run_tool({"get", m_channel}).output, "gain = 0.5\nfps = 0\nstate = idle\n");
    const ToolRun list = run_tool({"list", m_channel, "--json"});
    rapidjson::Document controls;
    controls.Parse(list.output.c_str());
    ASSERT_FALSE(controls.HasParseError()) << list.output;
    EXPECT_TRUE(controls[1]["read_only"].GetBool());
    EXPECT_FALSE(controls[0].HasMember("read_only"));
    // publish marks the monitor in the channel itself, for editors that never read the file.
    {
        Dialtrove editor;
        ASSERT_EQ(editor.init(m_channel, 64), 0);
        std::vector<bool> marks;
        ASSERT_TRUE(editor.get_read_only(marks));
        ASSERT_GE(marks.size(), 3u);
        EXPECT_EQ(std::vector<bool>(marks.begin(), marks.begin() + 3), (std::vector<bool>{false, true, false}));
    }

    // A saved file holds the monitor too: loading it (or a preset of it) sets the others and
    // leaves the monitor to its program.
    ASSERT_EQ(run_tool({"set", m_channel, "gain=1.5"}).code, 0);
    const std::string saved = (m_folder / "saved.json").string();
    ASSERT_EQ(run_tool({"save", m_channel, saved}).code, 0);
    ASSERT_EQ(run_tool({"preset", "save", m_channel, "tuned"}).code, 0);
    ASSERT_EQ(run_tool({"set", m_channel, "gain=0.1"}).code, 0);
    const ToolRun load = run_tool({"load", m_channel, saved}, true);
    EXPECT_EQ(load.code, 0);
    EXPECT_NE(load.output.find("left out 1 read-only control of file '" + saved + "', which its program reports: fps"),
              std::string::npos)
        << load.output;
    EXPECT_EQ(run_tool({"get", m_channel}).output, "gain = 1.5\nfps = 0\nstate = idle\n");
    ASSERT_EQ(run_tool({"set", m_channel, "gain=0.1"}).code, 0);
    EXPECT_EQ(run_tool({"preset", "load", m_channel, "tuned"}).code, 0);
    EXPECT_EQ(run_tool({"get", m_channel}).output, "gain = 1.5\nfps = 0\nstate = idle\n");

    // A host that marks the control in the channel alone, and one whose description file alone
    // says so: both refused, and list shows both marks.
    for (const char* where : {"channel", "file"}) {
        SCOPED_TRACE(where);
        const std::string host = channel_name(std::string("host") + where);
        m_host = std::make_unique<ChildProcess>("monitor_host", std::vector<std::string>{host, where});
        ASSERT_EQ(m_host->read_line(), "published");
        const ToolRun refused = run_tool({"set", host, "level=1"}, true);
        EXPECT_EQ(refused.code, 11);
        EXPECT_NE(refused.output.find("control 'level' of channel '" + host + "' is read-only"), std::string::npos)
            << refused.output;
        EXPECT_EQ(run_tool({"set", host, "speed=2"}).code, 0);
        const ToolRun marks = run_tool({"list", host});
        EXPECT_NE(marks.output.find("level  float  0        -    -    yes\n"), std::string::npos) << marks.output;
        m_host->send_line("bye");
        EXPECT_EQ(m_host->wait(), 0);
        m_host.reset();
    }
}

TEST_F(ToolTest, LoadRestoresWhatSaveOrGetJsonWroteAndLeavesOtherControlsAlone) {
    start_publisher();
    ASSERT_EQ(run_when_published(joined({"set", m_channel}, kTuned)).code, 0);
    const std::string saved = (m_folder / "saved.json").string();
    ASSERT_EQ(run_tool({"save", m_channel, saved}).code, 0);
    const std::string printed = write_file("printed.json", run_tool({"get", m_channel, "--json"}).output);
    for (const std::string& file : {saved, printed}) {
        ASSERT_EQ(run_tool(joined({"set", m_channel}, kDetuned)).code, 0);
        const ToolRun load = run_tool({"load", m_channel, file}, true);
        ASSERT_EQ(load.code, 0) << load.output;
        EXPECT_NE(load.output.find("dialtrove: set 9 controls on channel '" + m_channel + "' from file '"),
                  std::string::npos)
            << load.output;
        EXPECT_EQ(run_tool({"get", m_channel}).output, kTunedLines) << file;
    }
    // A file that names some controls changes only those.
    const std::string partial = write_file("partial.json", R"([{"name":"gain","kind":"float","value":0.75}])");
    ASSERT_EQ(run_tool({"load", m_channel, partial}).code, 0);
    std::string expected = kTunedLines;
    expected.replace(expected.find("gain = 1.25"), 11, "gain = 0.75");
    EXPECT_EQ(run_tool({"get", m_channel}).output, expected);

    // Nothing is sent when any entry is wrong.
    struct Case {
        std::string content;
        std::vector<std::string> extra;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {R"([{"name":"gian","kind":"float","value":1}])", {}, 4, "no control 'gian' on this channel"},
        {R"([{"name":"gain","kind":"float","value":1},{"name":"count","kind":"float","value":1}])", {}, 5,
         "control 'count' is a float there, but the channel publishes it as a int"},
        {R"([{"name":"gain","kind":"float","value":1},{"name":"gain","kind":"float","value":2}])", {}, 5,
         "control 'gain' is named twice"},
        {R"([{"name":"gain","kind":"float","value":5}])", {}, 6, "value 5 for control 'gain' is outside its range 0 to 2"},
        {R"([{"name":"gain","kind":"float","value":"loud"}])", {}, 8, "the value of 'gain' must be a number"},
        {R"([{"name":"label","kind":"text","value":")" + std::string(236, 'x') + R"("}])", {}, 7, "has 236 bytes"},
        {R"({ "INPUTS": [ { "NAME": "gain" "TYPE": "float" } ] })", {}, 8, "line 1"},
        {"", {}, 8, "give a file that 'dialtrove save' or 'dialtrove get --json' wrote"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = write_file("wrong" + std::to_string(i) + ".json", cases[i].content);
        const ToolRun run = run_tool(joined({"load", m_channel, file}, cases[i].extra), true);
        EXPECT_EQ(run.code, cases[i].code) << cases[i].message << ": " << run.output;
        EXPECT_NE(run.output.find(cases[i].message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
    EXPECT_EQ(run_tool({"get", m_channel}).output, expected);
    const std::string far = write_file("far.json", R"([{"name":"gain","kind":"float","value":5}])");
    ASSERT_EQ(run_tool({"load", m_channel, far, "--clamp"}).code, 0);
    EXPECT_NE(run_tool({"get", m_channel}).output.find("gain = 2\n"), std::string::npos);
}

TEST_F(ToolTest, PresetsRoundTripByNameInAPrivateFolder) {
    start_publisher();
    ASSERT_EQ(run_when_published(joined({"set", m_channel}, kTuned)).code, 0);
    ASSERT_EQ(run_tool({"preset", "save", m_channel, "warm"}).code, 0);
    ASSERT_EQ(run_tool(joined({"set", m_channel}, kDetuned)).code, 0);
    ASSERT_EQ(run_tool({"preset", "save", m_channel, "cold"}).code, 0);
    EXPECT_EQ(run_tool({"preset", "list", m_channel}).output, "cold\nwarm\n");
    ASSERT_EQ(run_tool({"preset", "load", m_channel, "warm"}).code, 0);
    EXPECT_EQ(run_tool({"get", m_channel}).output, kTunedLines);

#ifdef _WIN32
    const std::filesystem::path folder = m_folder / "local" / "Vantrell" / "Dialtrove" / "presets" / m_channel;
#else
    const std::filesystem::path folder = m_folder / "data" / "Vantrell" / "Dialtrove" / "presets" / m_channel;
    for (const auto& level : {folder.parent_path(), folder})
        EXPECT_EQ(std::filesystem::status(level).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << level;
#endif
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "warm.json"));
    // A preset is a save file: publish starts from it.
    std::vector<dialtrove::CtrlPlusInfo> entries;
    EXPECT_TRUE(dialtrove::read_control_plus_info_file((folder / "warm.json").string().c_str(), &entries));

    ASSERT_EQ(run_tool({"preset", "delete", m_channel, "warm"}).code, 0);
    EXPECT_EQ(run_tool({"preset", "list", m_channel}).output, "cold\n");

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"preset", "load", m_channel, "warm"}, 8, "no preset 'warm' for channel '" + m_channel + "'; its presets: cold"},
        {{"preset", "delete", m_channel, "warm"}, 8, "no preset 'warm'"},
        {{"preset", "save", m_channel, "../escape"}, 2, "preset name '../escape' cannot name a file"},
        {{"preset", "save", m_channel, "a\\b"}, 2, "cannot name a file"},
        {{"preset", "save", m_channel, "NUL"}, 2, "cannot name a file"},
        {{"preset", "list", "a/b"}, 2, "channel name 'a/b' cannot name a file"},
        {{"preset", "save", m_channel}, 2, "name is missing; see 'dialtrove preset save --help'"},
        {{"preset", "rename", m_channel}, 2, "see 'dialtrove preset --help'"},
        {{"preset", "save", unique_name("none"), "x"}, 3, "nothing is published under that name"},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args, true);
        EXPECT_EQ(run.code, each.code) << each.message << ": " << run.output;
        EXPECT_NE(run.output.find(each.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "escape.json"));
}

#ifdef DIALTROVE_COMPLETION_PATH
// What bash offers for the words typed so far (the last one being completed), one per line.
std::string completions(const std::vector<std::string>& in_words) {
    const std::string script = std::string("source '") + DIALTROVE_COMPLETION_PATH +
                               "'; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _dialtrove; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> args{"-c", script, "bash", kTool};
    args.insert(args.end(), in_words.begin(), in_words.end());
    return run_tool_at("/bin/bash", args).output;
}
#endif

TEST_F(ToolTest, BashCompletesVerbsOptionsChannelsControlsAndPresets) {
#ifndef DIALTROVE_COMPLETION_PATH
    GTEST_SKIP() << "the bash completion is for Linux";
#else
    start_publisher();
    ASSERT_EQ(run_when_published({"preset", "save", m_channel, "warm"}).code, 0);
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const std::vector<Case> cases{
        {{"se"}, "set\nserve\n"},
        {{"pu"}, "publish\n"},
        {{"preset", "l"}, "load\nlist\n"},
        {{"watch", m_channel, "--w"}, "--wait\n"},
        {{"channels", "--a"}, "--all\n"},
        {{"get", m_channel.substr(0, m_channel.size() - 1)}, m_channel + "\n"},
        {{"set", m_channel, "ga"}, "gain=\n"},
        // A control already named is not offered again, whether bash split the assignment at
        // its "=" or not.
        {{"set", m_channel, "gain=1", "g"}, "\n"},
        {{"set", m_channel, "gain", "=", "1", "g"}, "\n"},
        {{"set", m_channel, "tint=#112233", "ti"}, "tintf=\n"},
        {{"set", "--capacity", "64", m_channel, "gain=1", "ti"}, "tint=\ntintf=\n"},
        {{"preset", "load", m_channel, "w"}, "warm\n"},
        {{"publish", "new"}, "\n"},
        {{"serve", "--l"}, "--listen\n"},
        {{"serve", m_channel, m_channel.substr(0, m_channel.size() - 1)}, m_channel + "\n"},
        {{"midi", m_channel, "--learn", "ga"}, "gain\n"},
        {{"midi", m_channel, "--enc"}, "--encoder\n"},
        {{"midi", m_channel, "--encoder", "relative-t"}, "relative-twos\n"},
        {{"midi", m_channel, "--map", "x.json", "--"}, "--help\n--port\n--output\n--no-feedback\n--map\n--learn\n--encoder\n--api\n--list-ports\n--interval\n"},
        {{"mq"}, "mqtt\n"},
        {{"mqtt", "--broker", "mqtt://h", "--pa"}, "--password-file\n"},
        {{"mqtt", "--broker", "mqtt://h", m_channel, m_channel.substr(0, m_channel.size() - 1)}, m_channel + "\n"},
    };
    for (const auto& each : cases) EXPECT_EQ(completions(each.words), each.offered) << each.words.back();
#endif
}

// Completion of set on a channel of another capacity than 64, with named options and a monitor:
// it asks the channel its capacity, and offers neither the monitor nor the options' names.
TEST_F(ToolTest, BashCompletesOnlyWhatSetTakesAtTheChannelsOwnCapacity) {
#ifndef DIALTROVE_COMPLETION_PATH
    GTEST_SKIP() << "the bash completion is for Linux";
#else
    m_descriptions = write_file("options.json", kWithOptions);
    ChildProcess& publisher =
        keep(ChildProcess::program(kTool, {"publish", m_channel, "--from", m_descriptions, "--capacity", "300"}, true));
    ASSERT_EQ(publisher.read_line(), "dialtrove: published 3 controls on channel '" + m_channel +
                                         "'; waiting for changes (Ctrl-C to stop)");
    EXPECT_EQ(completions({"set", m_channel, "q"}), "quality=\n");
    EXPECT_EQ(completions({"set", m_channel, "g"}), "gain=\n");
    EXPECT_EQ(completions({"set", m_channel, "f"}), "\n") << "a read-only control is not offered";
    EXPECT_EQ(completions({"set", m_channel, "l"}), "\n") << "an option's name is not a control";
#endif
}

// The C host example's set takes the tool's part against the tool's publisher.
TEST_F(ToolTest, TheCHostExampleSetsAsTheToolDoes) {
    start_publisher();
    ASSERT_EQ(run_when_published({"set", m_channel, "label=kept"}).code, 0);
    const ToolRun tuned = run_tool_at(DIALTROVE_HOST_EXAMPLE_PATH, {"set", m_channel, "gain=1.5", "tint=#336699",
                                                                     "offset=0.5,-0.25", "fire=1"});
    ASSERT_EQ(tuned.code, 0) << tuned.output;
    EXPECT_NE(tuned.output.find("  tint = #336699FF\n"), std::string::npos) << tuned.output;
    // The event reaches the publisher once, and reads false from then on.
    std::string line;
    while (!(line = m_publisher->read_line()).empty() && line != "fire fired") {
    }
    EXPECT_EQ(line, "fire fired");
    const std::string expected =
        "enabled = true\nfire = false\ngain = 1.5\nlabel = kept\ncount = 3\noffset = 0.5,-0.25\n"
        "pos = 1,2,3\nquat = nan,0,0,1\ntint = #336699FF\ntintf = 1,0.5,0,1\n";
    EXPECT_EQ(run_tool({"get", m_channel}).output, expected);

    struct Case {
        std::vector<std::string> assignments;
        int code;
    };
    const std::vector<Case> refused{
        {{"gian=1"}, 4},         {{"gain=loud"}, 5},         {{"count=2.5"}, 5},
        {{"offset=0.5"}, 5},     {{"tint=#12345"}, 5},       {{"enabled=yes"}, 5},
        {{"gain=5"}, 6},         {{"offset=0,3"}, 6},        {{"gain=1", "gain=2"}, 2},
        {{"label=" + std::string(236, 'x')}, 7}, {{"gain"}, 2},
    };
    for (const auto& each : refused) {
        const ToolRun run = run_tool_at(DIALTROVE_HOST_EXAMPLE_PATH, joined({"set", m_channel}, each.assignments), true);
        EXPECT_EQ(run.code, each.code) << each.assignments[0] << ": " << run.output;
    }
    // Nothing was sent by the refused sets; the next set lets the event go.
    EXPECT_EQ(run_tool({"get", m_channel}).output, expected);
    ASSERT_EQ(run_tool_at(DIALTROVE_HOST_EXAMPLE_PATH, {"set", m_channel, "count=4"}).code, 0);
    std::string after = expected;
    after.replace(after.find("count = 3"), 9, "count = 4");
    EXPECT_EQ(run_tool({"get", m_channel}).output, after);
}

// The C++ example as the tuned program: the tool sets, it applies; an event acts once; a saved
// file starts it from the tuned values.
TEST_F(ToolTest, TheTunedProgramExampleAppliesWhatTheToolSets) {
    ChildProcess* program = &keep(ChildProcess::program(DIALTROVE_TUNED_PROGRAM_PATH, {m_channel}));
    ASSERT_EQ(program->read_line(), "published 5 controls on channel '" + m_channel + "'");
    const ToolRun channels = run_tool({"channels", "--json"});
    EXPECT_NE(channels.output.find("\"name\":\"" + m_channel + "\""), std::string::npos) << channels.output;
    ASSERT_EQ(run_tool({"set", m_channel, "speed=2.5", "colour=#3366FF", "jump=true"}).code, 0);
    EXPECT_EQ(program->read_line(), "speed is now 2.5");
    EXPECT_EQ(program->read_line(), "colour is now #3366FFFF");
    EXPECT_EQ(program->read_line(), "jump!");
    ASSERT_EQ(run_tool({"set", m_channel, "lives=4"}).code, 0);
    EXPECT_EQ(program->read_line(), "lives is now 4");
    const std::string saved = (m_folder / "tuned.json").string();
    ASSERT_EQ(run_tool({"save", m_channel, saved}).code, 0);
    stop(*program);

    const std::string again = channel_name("again");
    program = &keep(ChildProcess::program(DIALTROVE_TUNED_PROGRAM_PATH, {again, saved}));
    EXPECT_EQ(program->read_line(), "speed is now 2.5");
    EXPECT_EQ(program->read_line(), "lives is now 4");
    EXPECT_EQ(program->read_line(), "colour is now #3366FFFF");
    EXPECT_EQ(program->read_line(), "published 5 controls on channel '" + again + "'");
    stop(*program);
}

// What a hostile or broken file gives: a message and exit code 8 (or the value's own code),
// never a crash, however deep it nests; a document within the nesting limit is read as ever.
TEST_F(ToolTest, DeeplyNestedOrNulHoldingFilesAreRefusedWithAMessage) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    const std::string deep = repeated("[", 100000);
    const std::string deep_value =
        R"([{"name":"gain","kind":"float","value":)" + repeated("[", 100000) + repeated("]", 100000) + "}]";
    const std::string deep_description = R"({"INPUTS":[{"NAME":"gain","TYPE":"float","DEFAULT":0.5,"X":)" +
                                         repeated("{\"a\":", 100000) + "1" + repeated("}", 100000) + "}]}";
    // The outer array and object are two levels: 62 more make the deepest document read.
    const std::string deepest_read =
        R"([{"name":"gain","kind":"float","value":)" + repeated("[", 62) + repeated("]", 62) + "}]";
    struct Case {
        std::string content;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {deep, 8, "its arrays and objects nest deeper than 64 levels; give a file that 'dialtrove save'"},
        {deep_value, 8, "nest deeper than 64 levels"},
        {deep_description, 8, "nest deeper than 64 levels"},
        {deepest_read, 8, "the value of 'gain' must be a number"},
        {R"([{"name":"label","kind":"text","value":"a\u0000b"}])", 5,
         "the text for control 'label' holds a NUL byte"},
        {R"([{"name":"gain\u0000x","kind":"float","value":1}])", 5, "the control name 'gain\\x00x' holds a NUL byte"},
        {std::string("[]\0[{\"name\":\"gain\",\"kind\":\"float\",\"value\":1}]", 44), 8, "give a file that"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = write_file("hostile" + std::to_string(i) + ".json", cases[i].content);
        const ToolRun run = run_tool({"load", m_channel, file}, true);
        EXPECT_EQ(run.code, cases[i].code) << cases[i].message << ": " << run.output;
        EXPECT_NE(run.output.find(cases[i].message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
    // A preset is read the same way.
#ifdef _WIN32
    const std::filesystem::path presets = m_folder / "local" / "Vantrell" / "Dialtrove" / "presets" / m_channel;
#else
    const std::filesystem::path presets = m_folder / "data" / "Vantrell" / "Dialtrove" / "presets" / m_channel;
#endif
    ASSERT_EQ(run_tool({"preset", "save", m_channel, "deep"}).code, 0);
    std::ofstream(presets / "deep.json", std::ios::binary | std::ios::trunc) << deep;
    const ToolRun preset = run_tool({"preset", "load", m_channel, "deep"}, true);
    EXPECT_EQ(preset.code, 8) << preset.output;
    EXPECT_NE(preset.output.find("nest deeper than 64 levels"), std::string::npos) << preset.output;
    // The library's reader judges a file to publish; it parses without recursion too.
    const ToolRun publish = run_tool({"publish", unique_name("deep"), "--from", write_file("deep.json", deep)}, true);
    EXPECT_EQ(publish.code, 8) << publish.output;
    EXPECT_NE(publish.output.find("is not valid JSON"), std::string::npos) << publish.output;
    // Nothing was sent.
    const ToolRun get = run_tool({"get", m_channel});
    EXPECT_NE(get.output.find("gain = 0.5\nlabel = hello\n"), std::string::npos) << get.output;
}

// A channel name with a control character would reach every message, file name and HTTP
// header that shows it: the tool refuses it. Names and texts that come from elsewhere (a
// publisher's controls, a mistyped verb) print with their control characters escaped.
TEST_F(ToolTest, ControlCharactersInNamesAreRefusedOrShownEscaped) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"publish", "uxc\r\nXq", "--from", m_descriptions}, 2,
         "the channel name 'uxc\\r\\nXq' holds a control character; choose a name of printable characters"},
        {{"list", "a\x1b[2Jb"}, 2, "the channel name 'a\\x1B[2Jb' holds a control character"},
        {{"set", "tab\tbed", "gain=1"}, 2, "'tab\\tbed' holds a control character"},
        {{"preset", "list", "del\x7f"}, 2, "cannot name a file"},
        {{"frob\rnicate"}, 2, "unknown verb 'frob\\rnicate'"},
        {{"serve", "fine", "uxc\r\nXq"}, 2, "the channel name 'uxc\\r\\nXq' holds a control character"},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args, true);
        EXPECT_EQ(run.code, each.code) << each.message << ": " << run.output;
        EXPECT_NE(run.output.find(each.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
        EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
    }

    // A host whose control names hold control characters: its records say so, though no
    // description file could.
    m_host = std::make_unique<ChildProcess>("control_character_publisher", std::vector<std::string>{m_channel});
    ASSERT_EQ(m_host->read_line(), "published");
    const ToolRun list = run_tool({"list", m_channel});
    ASSERT_EQ(list.code, 0) << list.output;
    EXPECT_NE(list.output.find("\nbell\\x07    float  0"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("\ntwo\\nlines  int    0"), std::string::npos) << list.output;
    ASSERT_EQ(run_tool({"set", m_channel, "two\nlines=4"}).code, 0);
    EXPECT_EQ(run_tool({"get", m_channel}).output, "bell\\x07 = 0\ntwo\\nlines = 4\n");
    const ToolRun unknown = run_tool({"set", m_channel, "no\nsuch=1"}, true);
    EXPECT_EQ(unknown.code, 4);
    EXPECT_NE(unknown.output.find("no control 'no\\nsuch' on this channel; known controls: bell\\x07, two\\nlines"),
              std::string::npos)
        << unknown.output;
    EXPECT_EQ(unknown.output.find('\n'), unknown.output.size() - 1) << "one line: " << unknown.output;
}

// Numbers are what docs/cli.md says: decimal, with an optional sign, fraction and exponent,
// rounded to the nearest float (so a tiny one becomes 0); no hex, no inf or nan, nothing beyond
// the float range.
TEST_F(ToolTest, NumbersAreTheDecimalsThatTheDocumentationNames) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    struct Case {
        std::string assignment;
        std::string line;  // empty: refused with exit code 5
    };
    const std::vector<Case> cases{
        {"gain=1e-50", "gain = 0\n"},
        {"gain=-1e-50", "gain = -0\n"},
        {"gain=.5", "gain = 0.5\n"},
        {"gain=1.", "gain = 1\n"},
        {"gain=+1.5", "gain = 1.5\n"},
        {"gain=2E-1", "gain = 0.2\n"},
        {"pos=1e-40,3.4028235e+38,-7", "pos = 1e-40,3.4028235e+38,-7\n"},
        {"gain=0x10", ""},
        {"gain=0x1p-2", ""},
        {"gain=inf", ""},
        {"gain=nan", ""},
        {"gain=1e39", ""},
        {"pos=1,2,-1e39", ""},
        {"gain=1e", ""},
        {"gain=.", ""},
        {"gain=--1", ""},
        {"gain= 1", ""},
        {"gain=1 ", ""},
        {"count=0x10", ""},
        {"count=1e3", ""},
    };
    for (const auto& each : cases) {
        const ToolRun set = run_tool({"set", m_channel, each.assignment}, true);
        if (each.line.empty()) {
            EXPECT_EQ(set.code, 5) << each.assignment << ": " << set.output;
            EXPECT_NE(set.output.find("is not a valid"), std::string::npos) << set.output;
            continue;
        }
        ASSERT_EQ(set.code, 0) << each.assignment << ": " << set.output;
        const ToolRun get = run_tool({"get", m_channel});
        EXPECT_NE(get.output.find(each.line), std::string::npos) << each.assignment << ":\n" << get.output;
    }
}

#ifndef _WIN32
// save replaces a file whole; a link stays a link and its target gets the new file, and what
// is no regular file (a FIFO) is refused and left as it was. (Wine shows a Linux link as the
// file it leads to, so a Windows program cannot tell one; this is for Linux.)
TEST_F(ToolTest, SaveWritesThroughLinksAndRefusesAFifo) {
    start_publisher();
    ASSERT_EQ(run_when_published({"set", m_channel, "gain=1.5"}).code, 0);
    const std::filesystem::path target = m_folder / "kept.json";
    std::ofstream(target) << "earlier";
    std::filesystem::create_symlink("kept.json", m_folder / "link.json");
    std::filesystem::create_symlink(m_folder / "link.json", m_folder / "link_to_link.json");
    std::filesystem::create_symlink("new.json", m_folder / "dangling.json");
    auto saved_gain = [](const std::filesystem::path& in_file) {
        std::vector<dialtrove::CtrlPlusInfo> entries;
        if (!dialtrove::read_control_plus_info_file(in_file.string().c_str(), &entries)) return -1.0f;
        for (const auto& entry : entries)
            if (entry.name == "gain") return entry.value[0];
        return -1.0f;
    };
    for (const char* link : {"link.json", "link_to_link.json", "dangling.json"}) {
        const ToolRun save = run_tool({"save", m_channel, (m_folder / link).string()}, true);
        ASSERT_EQ(save.code, 0) << link << ": " << save.output;
        EXPECT_NE(save.output.find("saved 10 controls"), std::string::npos) << save.output;
        EXPECT_TRUE(std::filesystem::is_symlink(m_folder / link)) << link;
    }
    EXPECT_EQ(saved_gain(target), 1.5f);
    EXPECT_EQ(saved_gain(m_folder / "new.json"), 1.5f);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(target)));

    const std::filesystem::path fifo = m_folder / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("pipe", m_folder / "pipe_link.json");
    for (const char* entry : {"pipe", "pipe_link.json"}) {
        const ToolRun save = run_tool({"save", m_channel, (m_folder / entry).string()}, true);
        EXPECT_EQ(save.code, 8) << entry << ": " << save.output;
        EXPECT_NE(save.output.find("': it is a FIFO, and save writes only regular files"), std::string::npos)
            << save.output;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(fifo)));
    const ToolRun folder = run_tool({"save", m_channel, m_folder.string()}, true);
    EXPECT_EQ(folder.code, 8) << folder.output;
    EXPECT_NE(folder.output.find("it is a folder"), std::string::npos) << folder.output;
}
#endif

}  // namespace

// Names and texts are a peer's bytes: JSON that the tool writes is valid UTF-8 all the same,
// each byte that is not UTF-8 shown as the characters \xNN.
TEST_F(ToolTest, JsonOutputIsValidUtf8WhateverBytesAPeerPublished) {
    m_host = std::make_unique<ChildProcess>("non_utf8_publisher", std::vector<std::string>{m_channel});
    ASSERT_EQ(m_host->read_line(), "published");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", m_channel, "--json"}, std::vector<std::string>{"get", m_channel, "--json"}}) {
        const ToolRun run = run_tool(args);
        ASSERT_EQ(run.code, 0) << run.output;
        rapidjson::Document document;
        document.Parse<rapidjson::kParseValidateEncodingFlag>(run.output.c_str());
        ASSERT_FALSE(document.HasParseError()) << args[0] << ": " << run.output;
        ASSERT_TRUE(document.IsArray() && document.Size() == 2) << run.output;
        EXPECT_STREQ(document[0]["name"].GetString(), "g\\xC4in") << run.output;
        if (args[0] == "list") EXPECT_STREQ(document[1]["default"].GetString(), "\\xFF\\xFEtext") << run.output;
    }
}

// A channel name with a letter outside ASCII (Ä, in the bytes the system's narrow calls take:
// UTF-8 on Linux, the ANSI code page on Windows) is listed live by its own name, as its objects
// and its description file name it.
TEST_F(ToolTest, ChannelsListsANameWithALetterOutsideAscii) {
#ifdef _WIN32
    char letter[8];
    BOOL lossy = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, 0, L"\u00C4", 1, letter, sizeof letter, nullptr, &lossy);
    if (length <= 0 || lossy) GTEST_SKIP() << "the ANSI code page has no \u00C4";
    const std::string name = channel_name("wrel") + std::string(letter, static_cast<size_t>(length)) + "n";
    // Its JSON: the byte that is no UTF-8 shown as \xNN.
    static const char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(letter[0]);
    const std::string shown = length == 1 && byte >= 0x80
                                  ? m_channels.back() + "\\x" + kHex[byte >> 4] + kHex[byte & 0xF] + "n"
                                  : name;
#else
    const std::string name = channel_name("wrel") + "\xC3\x84n";
    const std::string shown = name;
#endif
    m_channels.push_back(name);
    ChildProcess& publisher = start_other_publisher(name, write_file("one.json", kOneControl), true);
    EXPECT_NE(publisher.read_line().find("published 1 control"), std::string::npos);
    for (const char* all : {"", "--all"}) {
        std::vector<std::string> args{"channels", "--json"};
        if (all[0] != '\0') args.push_back(all);
        const ToolRun run = run_tool(args);
        ASSERT_EQ(run.code, 0);
        rapidjson::Document channels;
        channels.Parse(run.output.c_str());
        ASSERT_TRUE(!channels.HasParseError() && channels.IsArray()) << run.output;
        const rapidjson::Value* entry = find_named(channels, shown);
        ASSERT_NE(entry, nullptr) << all << " " << run.output;
        EXPECT_TRUE((*entry)["live"].GetBool()) << all << " " << run.output;
    }
}

// While the read-only marks cannot be read, a set may not tell a read-only control from another:
// it writes nothing and exits with the lock's code (1) or the damage's (12).
TEST_F(ToolTest, ASetWritesNothingWhileTheReadOnlyMarksCannotBeRead) {
    m_host = std::make_unique<ChildProcess>("monitor_host", std::vector<std::string>{m_channel, "channel"});
    ASSERT_EQ(m_host->read_line(), "published");
    const struct {
        const char* how;
        int code;
        const char* message;
    } cases[] = {
        {"hold", 1, "its read-only marks stayed locked"},
        {"torn", 12, "its read-only marks are damaged"},
    };
    for (const auto& c : cases) {
        ChildProcess meddler("reported_meddler", {m_channel + "_reported", c.how});
        ASSERT_EQ(meddler.read_line(), "done") << c.how;
        for (const char* assignment : {"level=7", "speed=7"}) {
            const ToolRun set = run_tool({"set", m_channel, assignment}, true);
            EXPECT_EQ(set.code, c.code) << c.how << " " << assignment << ": " << set.output;
            EXPECT_NE(set.output.find(c.message), std::string::npos) << set.output;
        }
        meddler.send_line("bye");
        EXPECT_EQ(meddler.wait(), 0);
        const ToolRun get = run_tool({"get", m_channel});
        EXPECT_EQ(get.output.find("= 7"), std::string::npos) << c.how << ": " << get.output;
    }
}
