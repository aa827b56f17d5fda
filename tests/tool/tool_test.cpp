// The dialtrove tool, run as a separate program: a publisher and a controller in two processes,
// what list, get and watch print, and the message and exit code of every mistake.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"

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

struct ToolRun {
    int code;
    std::string output;
};

// Runs the tool to its end; with in_merge_stderr its standard error is part of the output.
ToolRun run_tool(const std::vector<std::string>& in_args, bool in_merge_stderr = false) {
    auto child = ChildProcess::program(kTool, in_args, in_merge_stderr);
    if (!child->started()) return {-1, "the tool did not start"};
    ToolRun run;
    run.output = child->read_all();
    run.code = child->wait();
    return run;
}

// Stops a long-running verb as Ctrl-C does, so that it releases the channel's named objects;
// killing is the fallback where no interrupt can be sent (the system then frees them itself).
void stop(ChildProcess& io_child) {
    if (!io_child.interrupt() || io_child.wait(std::chrono::seconds(5)) != 0) io_child.kill();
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
        m_descriptions = write_file("controls.json", kDescriptions);
        m_channel = unique_name("tool");
    }
    void TearDown() override {
        if (m_publisher) stop(*m_publisher);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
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
    std::unique_ptr<ChildProcess> m_publisher;
};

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
    ASSERT_EQ(run_tool({"set", m_channel, "tintf=0,1,0.5,1", "quat=1,2,3,4", "fire=1", "label=two\nlines"}).code, 0);
    // Each value stays on its line: control characters of a text are shown escaped.
    const ToolRun get = run_tool({"get", m_channel});
    ASSERT_EQ(get.code, 0);
    EXPECT_EQ(get.output,
              "enabled = true\nfire = true\ngain = 0.5\nlabel = two\\nlines\ncount = 7\noffset = 0.25,-1\n"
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

    auto watch = ChildProcess::program(kTool, {"watch", m_channel, "--json"});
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
        {{"set", m_channel, "label=" + std::string(236, 'x')}, 7, "has 236 characters, but at most 235 fit"},
        {{"set", m_channel, "sixteen_letters_=1"}, 7, "has 16 characters, but names have at most 15"},
        {{"publish", unique_name("file"), "--from", missing}, 8, "cannot read description file"},
        {{"publish", unique_name("file"), "--from", invalid}, 8, "is not valid JSON at line 1, column 29"},
        {{"publish", unique_name("file"), "--from", bad_kind}, 8, "TYPE must be one of bool, event"},
        {{"publish", unique_name("file"), "--from", long_name}, 7, "control name 'sixteen_letters_' has 16"},
        {{"publish", unique_name("file"), "--from", no_value_fits}, 8, "('a'): MIN (2) is greater than MAX (1)"},
        {{"publish", unique_name("file"), "--from", no_controls}, 8, "describes no controls"},
        {{"get", m_channel, "--capacity", "200"}, 9, "was made with"},
        {{"publish", m_channel, "--from", m_descriptions}, 10, "already has a publisher"},
        {{"set", m_channel, "gain"}, 2, "'gain' is not an assignment; write NAME=VALUE"},
        {{"set", m_channel}, 2, "see 'dialtrove set --help'"},
        {{"list", m_channel, "--capacity", "lots"}, 2, "--capacity"},
        {{"frobnicate"}, 2, "unknown verb 'frobnicate'"},
    };
    for (const auto& each : cases) {
        const ToolRun run = run_tool(each.args, true);
        EXPECT_EQ(run.code, each.code) << each.args[0] << " " << each.message;
        EXPECT_EQ(run.output.rfind("dialtrove: ", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(each.message), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
    // With --clamp the value outside the range is brought into it.
    ASSERT_EQ(run_tool({"set", m_channel, "gain=2.5", "--clamp"}).code, 0);
    EXPECT_NE(run_tool({"get", m_channel}).output.find("gain = 2\n"), std::string::npos);
}

TEST_F(ToolTest, InterruptedPublisherReleasesTheChannel) {
    start_publisher();
    ASSERT_EQ(run_when_published({"list", m_channel}).code, 0);
    if (!m_publisher->interrupt()) GTEST_SKIP() << "this system cannot send Ctrl-C to a child without a console";
    EXPECT_EQ(m_publisher->wait(), 0);
    // Nobody holds the channel any more, so its segments are gone.
    EXPECT_EQ(run_tool({"list", m_channel}).code, 3);
}

TEST_F(ToolTest, DemoShowsTheExchangeBetweenTwoProcesses) {
    const ToolRun demo = run_tool({"demo"});
    EXPECT_EQ(demo.code, 0) << demo.output;
    EXPECT_NE(demo.output.find("controller: set gain=0.75\npublisher: received gain = 0.75\n"), std::string::npos)
        << demo.output;
    EXPECT_NE(demo.output.find("publisher: received offset = 0.5,-0.25\n"), std::string::npos) << demo.output;
    EXPECT_NE(demo.output.find("demo: done\n"), std::string::npos) << demo.output;
}

}  // namespace
