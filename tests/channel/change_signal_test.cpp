// Waiting for a change of a channel: every change made through the library in another process
// ends a wait that would otherwise last a minute, and an interrupt from another thread ends one
// that no change ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "dialtrove_editor.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

namespace {

CtrlPlus float_entry(const std::string& in_name, float in_value) {
    CtrlPlus entry;
    entry.name = in_name;
    entry.type = CtrlType::Float;
    entry.value[0] = in_value;
    return entry;
}

std::vector<CtrlPlusInfo> published(const std::string& in_second) {
    CtrlPlusInfo gain;
    gain.name = "gain";
    gain.type = CtrlType::Float;
    gain.max[0] = 10.0f;
    CtrlPlusInfo second = gain;
    second.name = in_second;
    return {gain, second};
}

// Child: the publisher of channel args[0] and a second editor of it. On each line from the parent
// it makes one change and answers "done": "set" writes every value, "update" changes one through
// the editor, "report" reports one, "publish" publishes other descriptions; "quit" lets go of the
// channel and ends.
DIALTROVE_CHILD_ROLE(changing_publisher) {
    set_log_callback([](const char*) {});
    Dialtrove channel;
    Dialtrove other_editor;
    if (!open_publisher(args.at(0), 4, &channel).ok() || !channel.create_getter(published("level")) ||
        !open_controller(args.at(0), 0, &other_editor).ok())
        return 1;
    tell_parent("ready");
    for (float value = 1.0f;; value += 1.0f) {
        const std::string line = wait_for_parent();
        bool done = false;
        if (line == "set")
            done = channel.set_controls(std::vector<CtrlPlus>{float_entry("gain", value), float_entry("level", value)});
        else if (line == "update")
            done = other_editor.update_controls({float_entry("gain", value)}) == Dialtrove::UpdateResult::Updated;
        else if (line == "report")
            done = channel.report_controls(std::vector<CtrlPlus>{float_entry("gain", value)});
        else if (line == "publish")
            done = channel.create_getter(published("depth" + std::to_string(static_cast<int>(value))));
        else
            return 0;
        tell_parent(done ? "done" : "failed");
    }
}

}  // namespace

TEST(ChangeSignal, EveryChangeInAnotherProcessEndsAWait) {
    const std::string name = unique_name("dt_wake");
    ChildProcess publisher("changing_publisher", {name});
    ASSERT_EQ(publisher.read_line(), "ready");
    Dialtrove editor;
    ASSERT_TRUE(open_controller(name, 0, &editor).ok());
    for (const char* change : {"set", "update", "report", "publish", "quit"}) {
        SCOPED_TRACE(change);
        const uint32_t seen = editor.change_count();
        const auto start = std::chrono::steady_clock::now();
        publisher.send_line(change);
        // Without a wake this sleeps for the whole minute (nothing here looks at the channel).
        while (editor.change_count() == seen && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            editor.wait_for_change(seen, 60000);
        EXPECT_NE(editor.change_count(), seen);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        if (std::string(change) != "quit") EXPECT_EQ(publisher.read_line(), "done");
    }
    EXPECT_EQ(publisher.wait(), 0);
}

TEST(ChangeSignal, AnInterruptFromAnotherThreadEndsAWaitThatNoChangeEnds) {
    const std::string name = unique_name("dt_wake");
    ChildProcess publisher("changing_publisher", {name});
    ASSERT_EQ(publisher.read_line(), "ready");
    Dialtrove editor;
    ASSERT_TRUE(open_controller(name, 0, &editor).ok());
    std::atomic<bool> sleeping{false};
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
        const uint32_t seen = editor.change_count();
        sleeping = true;
        const auto start = std::chrono::steady_clock::now();
        editor.wait_for_change(seen, 60000);
        took = std::chrono::steady_clock::now() - start;
    });
    while (!sleeping) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    editor.interrupt_wait();
    waiter.join();
    EXPECT_LT(took, std::chrono::seconds(30));
    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

}  // namespace test
}  // namespace dialtrove
