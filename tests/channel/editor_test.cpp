// The editor interface against a real publisher in another process: finding it, joining with
// the channel's own capacity, snapshots, changes seen by a second editor, the publisher going
// and coming back with other descriptions, and the reasons of each refusal.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "description_fixture.h"
#include "dialtrove_editor.h"
#include "test_support.h"

namespace dialtrove {
namespace test {

namespace {

// Two controls; the first has a label in the description file. A second control named "nan"
// has a default that is no number.
std::vector<CtrlPlusInfo> descriptions(const std::string& in_second) {
    const float second = in_second == "nan" ? std::nanf("") : 3.0f;
    std::vector<CtrlPlusInfo> list = {plus("gain", CtrlType::Float, slot({0.5f}), slot({0.0f}), slot({1.0f})),
                                      plus(in_second, CtrlType::Int, slot({second}), slot({0.0f}), slot({10.0f}))};
    list[0].meta.label = "Gain";
    return list;
}

CtrlPlus change(const std::string& in_name, uint32_t in_type, float in_value) {
    CtrlPlus entry;
    entry.name = in_name;
    entry.type = in_type;
    entry.value[0] = in_value;
    return entry;
}

// Child: publishes args[0] with capacity args[1] (second control named args[2]), says "ready",
// and on each line from the parent: "again NAME" publishes again with NAME as the second
// control, "quit" ends.
DIALTROVE_CHILD_ROLE(editor_publisher) {
    set_log_callback([](const char*) {});  // standard output carries the lines to the parent
    Dialtrove channel;
    const ChannelStatus opened = open_publisher(args.at(0), static_cast<uint32_t>(std::stoul(args.at(1))), &channel);
    // The failure goes to the parent as a line, so its comparison with "ready" fails and shows the
    // message instead of a bare exit code.
    if (!opened.ok()) {
        tell_parent("failed " + opened.message);
        return 1;
    }
    // The file is written before the getter, so an editor that finds the descriptions published
    // can already find the label. If the write fails, create_getter is not tried, and the child
    // ends before it says "ready".
    if (!write_control_info(args.at(0).c_str(), descriptions(args.at(2))) ||
        !channel.create_getter(descriptions(args.at(2))))
        return 2;
    tell_parent("ready");
    for (;;) {
        const std::string line = wait_for_parent();
        // The six characters include the space, so "again count" leaves "count" as the name. Any
        // other line, an empty one too, takes the other branch and ends the child.
        if (line.compare(0, 6, "again ") == 0) {
            channel.create_getter(descriptions(line.substr(6)));
            tell_parent("done");
        } else {
            // Returning destroys channel, so this publisher leaves in an orderly way, unlike a
            // child that is killed.
            return 0;
        }
    }
}

// Child: publishes args[0] (capacity 8) with gain, steps and the event fire, says "ready", and
// answers each line: "poll" with what its poll gave ("none" without a ring, else "name=value"
// for each record, then "fired" and one name per fire), "resume" with the values it resumed,
// "quit" ends.
DIALTROVE_CHILD_ROLE(run_publisher) {
    set_log_callback([](const char*) {});
    Dialtrove channel;
    const std::vector<CtrlPlusInfo> published = {
        plus("gain", CtrlType::Float, slot({0.5f}), slot({0.0f}), slot({1.0f})),
        plus("steps", CtrlType::Int, slot({3.0f}), slot({0.0f}), slot({10.0f})),
        plus("fire", CtrlType::Event, slot({0.0f}), slot({0.0f}), slot({1.0f}))};
    if (!open_publisher(args.at(0), 8, &channel).ok() || !write_control_info(args.at(0).c_str(), published) ||
        !channel.create_getter(published))
        return 2;
    tell_parent("ready");
    auto describe = [](const std::vector<CtrlPlus>& in_values) {
        std::string text;
        for (const CtrlPlus& value : in_values)
            text += (text.empty() ? "" : " ") + value.name + "=" + std::to_string(static_cast<int>(value.value[0] * 100));
        return text;
    };
    for (;;) {
        const std::string line = wait_for_parent();
        std::vector<CtrlPlus> values;
        if (line == "poll") {
            std::vector<std::string> fired;
            if (!channel.check_controls(values, &fired)) {
                tell_parent("none");
                continue;
            }
            std::string text = describe(values) + " fired";
            for (const std::string& event : fired) text += " " + event;
            tell_parent(text);
        } else if (line == "resume") {
            tell_parent(channel.resume_controls(values) ? describe(values) : "failed");
        } else {
            return 0;
        }
    }
}

class EditorTest : public DescriptionTest {
protected:
    // gtest builds a new fixture object for each test, so this initialiser runs again for each
    // one.
    std::string name = new_name("dt_ed");
};

}  // namespace

TEST(ChannelNames, AreCheckedLikeTheChannelChecksThem) {
    // The limit and the table below pin the same edge from both sides: 66 characters pass and 67
    // are refused. A change of the limit has to change both.
    EXPECT_EQ(max_channel_name_length(), 66u);
    struct Case {
        std::string name;
        ChannelError code;
    };
    const Case cases[] = {
        {"plain", ChannelError::None},
        {std::string(66, 'a'), ChannelError::None},
        {std::string(67, 'a'), ChannelError::NameTooLong},
        {"", ChannelError::BadName},
        {"a/b", ChannelError::BadName},
        {"a\\b", ChannelError::BadName},
        {"c:x", ChannelError::BadName},
        {"up..", ChannelError::BadName},
        {"tab\there", ChannelError::BadName},
    };
    for (const Case& c : cases) {
        const ChannelStatus status = check_channel_name(c.name);
        EXPECT_EQ(status.code, c.code) << c.name;
        // The message is empty exactly when the code is None, so a refusal without a text fails
        // here as well.
        EXPECT_EQ(status.message.empty(), c.code == ChannelError::None) << c.name;
    }
    EXPECT_STREQ(channel_error_name(ChannelError::NoChannel), "no-channel");
    EXPECT_STREQ(channel_error_name(ChannelError::NamespaceLocked), "namespace-locked");
}

TEST_F(EditorTest, FollowsAPublisherThroughChangesItsGoingAndItsReturn) {
    ChildProcess publisher("editor_publisher", {name, "12", "steps"});
    // "ready" comes after create_getter has succeeded. Listing the channels before this line
    // arrives could miss the channel.
    ASSERT_EQ(publisher.read_line(), "ready");

    const std::vector<ChannelSummary> found = list_channels();
    const auto entry = std::find_if(found.begin(), found.end(), [&](const ChannelSummary& in) { return in.name == name; });
    // This has to be an ASSERT, because the lines below dereference entry, and end() must not be
    // dereferenced.
    ASSERT_NE(entry, found.end());
    EXPECT_TRUE(entry->live);
    EXPECT_TRUE(entry->described);
    // The listing gives a range, not the exact capacity. The 12 that was asked for need only lie
    // within it, ends included.
    EXPECT_LE(entry->capacity_min, 12u);
    EXPECT_GE(entry->capacity_max, 12u);
    EXPECT_EQ(entry->published, 2u);
    EXPECT_FALSE(entry->values_set);
    const std::vector<std::string> live = live_channel_names();
    EXPECT_NE(std::find(live.begin(), live.end(), name), live.end());
    EXPECT_TRUE(publisher_present(name));

    ChannelEditor editor;
    ASSERT_TRUE(editor.open(name).ok());
    // Opened without a capacity, the editor settles on the upper end of the listed range, which
    // may be more than 12.
    EXPECT_EQ(editor.capacity(), entry->capacity_max);
    ChannelSnapshot snapshot;
    ASSERT_TRUE(editor.read(&snapshot).ok());
    // descriptions and values run in parallel, with entry i of both belonging to the same control.
    // The sizes are asserted first because the lines below index into them.
    ASSERT_EQ(snapshot.descriptions.size(), 2u);
    ASSERT_EQ(snapshot.values.size(), 2u);
    EXPECT_FALSE(snapshot.values_set);
    EXPECT_TRUE(snapshot.publisher_present);
    // These two serve the failure text alone: gtest evaluates what is streamed into an EXPECT only
    // when it fails, so the file is not read here on a pass.
    std::vector<CtrlPlusInfo> in_file;
    std::string why_not;
    EXPECT_EQ(snapshot.descriptions[0].meta.label, "Gain")
        << "from the description file: " << read_control_plus_info(name.c_str(), &in_file, &why_not) << " " << why_not;
    EXPECT_TRUE(snapshot.descriptions[1].meta.empty());
    EXPECT_EQ(snapshot.values[0].value[0], 0.5f) << "the default where nothing is set";
    EXPECT_EQ(snapshot.values[1].value[0], 3.0f);

    // Nothing happens: the wait ends at its time-out with nothing seen.
    EXPECT_EQ(editor.wait(30), ChannelEvent::None);

    // An editor's own change is not news to it; a second editor's change is.
    ASSERT_TRUE(editor.update({change("gain", CtrlType::Float, 0.75f)}).ok());
    // The snapshot is filled even when the event is None, which is why the 0.75 written just above
    // can be read from it.
    EXPECT_EQ(editor.wait(50, &snapshot), ChannelEvent::None);
    EXPECT_EQ(snapshot.values[0].value[0], 0.75f);
    ChannelEditor other;
    ASSERT_TRUE(other.open(name, editor.capacity()).ok());
    ASSERT_TRUE(other.update({change("steps", CtrlType::Int, 7.0f)}).ok());
    // The change was made before the wait began, so 5000 is a ceiling and not a delay. The plain
    // comparison also demands that no other event is mixed in.
    EXPECT_EQ(editor.wait(5000, &snapshot), ChannelEvent::ValuesChanged);
    EXPECT_TRUE(snapshot.values_set);
    EXPECT_EQ(snapshot.values[1].value[0], 7.0f);
    EXPECT_EQ(snapshot.values[0].value[0], 0.75f) << "the other editor changed only its own control";

    std::string refused;
    EXPECT_EQ(other.update({change("nope", CtrlType::Int, 1.0f)}, &refused).code, ChannelError::UnknownControl);
    EXPECT_EQ(refused, "nope");
    // gain was published as Float, so naming it as Int is refused for its kind although the name
    // is known.
    EXPECT_EQ(other.update({change("gain", CtrlType::Int, 1.0f)}, &refused).code, ChannelError::WrongKind);
    EXPECT_EQ(refused, "gain");

    publisher.send_line("again count");
    ASSERT_EQ(publisher.read_line(), "done");
    // The result is masked because one wait can return several events joined together, and this
    // step asks about one of them.
    EXPECT_EQ(editor.wait(5000, &snapshot) & ChannelEvent::DescriptionsChanged, ChannelEvent::DescriptionsChanged);
    EXPECT_EQ(snapshot.descriptions[1].name, "count");

    publisher.send_line("quit");
    // Waiting for the exit first means the publisher has already gone when the editor starts to
    // wait for that event.
    EXPECT_EQ(publisher.wait(), 0);
    EXPECT_EQ(editor.wait(5000, &snapshot), ChannelEvent::PublisherGone);
    EXPECT_FALSE(snapshot.publisher_present);
    EXPECT_FALSE(publisher_present(name));
    // Gone, the channel is listed only when asked for.
    const std::vector<ChannelSummary> without = list_channels();
    EXPECT_EQ(std::count_if(without.begin(), without.end(), [&](const ChannelSummary& in) { return in.name == name; }), 0);
    const std::vector<ChannelSummary> with = list_channels(true);
    EXPECT_EQ(std::count_if(with.begin(), with.end(), [&](const ChannelSummary& in) { return in.name == name && !in.live; }),
              1);

    // The editors still hold the segments; a new publisher with the same capacity takes over.
    ChildProcess back("editor_publisher", {name, std::to_string(editor.capacity()), "steps"});
    ASSERT_EQ(back.read_line(), "ready");
    // Masked again: the second control also goes from "count" back to "steps", so a change of
    // descriptions may arrive in the same wait.
    EXPECT_EQ(editor.wait(5000, &snapshot) & ChannelEvent::PublisherBack, ChannelEvent::PublisherBack);
    EXPECT_TRUE(snapshot.publisher_present);
    back.send_line("quit");
    EXPECT_EQ(back.wait(), 0);
}

// A wait of a minute that interrupt() ends: one in progress on another thread, and one that
// starts after the interrupt came.
TEST_F(EditorTest, InterruptEndsTheWaitInProgressOrTheNextOne) {
    ChildProcess publisher("editor_publisher", {name, "4", "steps"});
    ASSERT_EQ(publisher.read_line(), "ready");
    ChannelEditor editor;
    ASSERT_TRUE(editor.open(name).ok());
    const auto timed_wait = [&](uint32_t* out_events) {
        const auto start = std::chrono::steady_clock::now();
        *out_events = editor.wait(60000);
        return std::chrono::steady_clock::now() - start;
    };
    uint32_t events = 99;
    editor.interrupt();
    EXPECT_LT(timed_wait(&events), std::chrono::seconds(30)) << "an interrupt before the wait ends the next one";
    EXPECT_EQ(events, ChannelEvent::None);

    std::atomic<bool> waiting{false};
    std::chrono::steady_clock::duration took{};
    std::thread waiter([&] {
        waiting = true;
        took = timed_wait(&events);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    editor.interrupt();
    waiter.join();
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(events, ChannelEvent::None);
    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

TEST_F(EditorTest, ADefaultThatIsNoNumberReadsAsItselfAndIsNoChange) {
    ChildProcess publisher("editor_publisher", {name, "12", "nan"});
    ASSERT_EQ(publisher.read_line(), "ready");
    ChannelEditor editor;
    ASSERT_TRUE(editor.open(name).ok());
    ChannelSnapshot snapshot;
    const ChannelStatus status = editor.read(&snapshot);
    ASSERT_TRUE(status.ok()) << status.message;
    EXPECT_TRUE(std::isnan(snapshot.values[1].value[0]));
    EXPECT_EQ(editor.wait(50), ChannelEvent::None);
    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

// A publisher that starts again while an editor keeps the channel open: the editor shows its
// defaults and marks what the earlier run left, a merged update delivers only what is set for the
// new run, a set while no program runs says Stored, and the program takes what was left only when
// it resumes it.
TEST_F(EditorTest, ARestartedPublisherStartsFromItsDefaultsAndGetsOnlyWhatIsSetForIt) {
    ChannelEditor editor;
    {
        ChildProcess first("run_publisher", {name});
        ASSERT_EQ(first.read_line(), "ready");
        ASSERT_TRUE(editor.open(name).ok());
        ASSERT_TRUE(editor.update({change("gain", CtrlType::Float, 0.75f)}).ok());
        first.send_line("poll");
        EXPECT_EQ(first.read_line(), "gain=75 steps=300 fire=0 fired");
        first.send_line("quit");
        EXPECT_EQ(first.wait(), 0);
    }
    const ChannelStatus stored = editor.update({change("steps", CtrlType::Int, 7.0f)});
    EXPECT_EQ(stored.code, ChannelError::Stored);
    EXPECT_EQ(stored.message.rfind("stored; no program is running on channel '" + name + "' to take it", 0), 0u)
        << stored.message;
    EXPECT_STREQ(channel_error_name(ChannelError::Stored), "stored");

    ChildProcess second("run_publisher", {name});
    ASSERT_EQ(second.read_line(), "ready");
    ChannelSnapshot snapshot;
    ASSERT_TRUE(editor.read(&snapshot).ok());
    ASSERT_EQ(snapshot.values.size(), 3u);
    EXPECT_EQ(snapshot.values[0].value[0], 0.5f) << "the default, not the earlier run's 0.75";
    EXPECT_EQ(snapshot.values[1].value[0], 3.0f);
    EXPECT_EQ(snapshot.left, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(snapshot.left_values[0].value[0], 0.75f);
    EXPECT_EQ(snapshot.left_values[1].value[0], 7.0f);

    ASSERT_TRUE(editor.update({change("steps", CtrlType::Int, 8.0f)}).ok());
    second.send_line("poll");
    EXPECT_EQ(second.read_line(), "fire=0 steps=800 fired") << "gain is not the new run's";
    ASSERT_TRUE(editor.read(&snapshot).ok());
    EXPECT_EQ(snapshot.left, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(snapshot.values[1].value[0], 8.0f);

    second.send_line("resume");
    EXPECT_EQ(second.read_line(), "fire=0 steps=800 gain=75");
    ASSERT_TRUE(editor.read(&snapshot).ok());
    EXPECT_EQ(snapshot.left, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(snapshot.values[0].value[0], 0.75f) << "resumed, it is this run's value";
    second.send_line("quit");
    EXPECT_EQ(second.wait(), 0);
}

// Each fire is counted: fires that come before the publisher polls reach it as that many, and
// an editor's wait names each fire of the others (not its own), one entry per fire.
TEST_F(EditorTest, EveryFireReachesThePublisherAndTheOtherEditorsOnce) {
    ChildProcess publisher("run_publisher", {name});
    ASSERT_EQ(publisher.read_line(), "ready");
    ChannelEditor watcher;
    ChannelEditor firer;
    ASSERT_TRUE(watcher.open(name).ok());
    ASSERT_TRUE(firer.open(name).ok());
    EXPECT_EQ(watcher.wait(20), ChannelEvent::None);
    for (int round = 0; round < 2; ++round) {
        for (int fire = 0; fire < 10; ++fire) ASSERT_TRUE(firer.update({change("fire", CtrlType::Event, 1.0f)}).ok());
        publisher.send_line("poll");
        EXPECT_EQ(publisher.read_line(), "gain=50 steps=300 fire=100 fired fire fire fire fire fire fire fire fire fire fire");
        publisher.send_line("poll");
        EXPECT_EQ(publisher.read_line(), "none");
        std::vector<std::string> seen;
        while (seen.size() < 10) {
            const uint32_t events = watcher.wait(5000);
            if (events == ChannelEvent::None) break;
            if (events & ChannelEvent::EventFired) seen.insert(seen.end(), watcher.fired().begin(), watcher.fired().end());
        }
        EXPECT_EQ(seen, std::vector<std::string>(10, "fire")) << round;
        // The firer's own fires are not news to it.
        uint32_t own = 0;
        while (const uint32_t events = firer.wait(50)) own |= events;
        EXPECT_EQ(own & ChannelEvent::EventFired, 0u);
        EXPECT_TRUE(firer.fired().empty());
        ChannelSnapshot snapshot;
        ASSERT_TRUE(watcher.read(&snapshot).ok());
        EXPECT_EQ(snapshot.values[2].value[0], 0.0f) << "taken: false, not a lasting true";
    }
    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

TEST(ChannelNameCase, OneRulePerSystem) {
    // Windows: one doorbell for every spelling in case, so one publisher, and an editor told to
    // use its spelling. Linux: two names, two channels.
    const std::string name = unique_name("dt_Case");
    std::string upper = name;
    // toupper is undefined for negative values, hence the cast to unsigned char before the call.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Dialtrove first, second;
    ASSERT_TRUE(open_publisher(name, 4, &first).ok());
    ASSERT_TRUE(first.create_getter(descriptions("steps")));
    const ChannelStatus other = open_publisher(upper, 4, &second);
    ChannelEditor editor;
    if (channel_names_share_doorbell_across_case()) {
        EXPECT_EQ(other.code, ChannelError::Busy) << other.message;
        EXPECT_NE(other.message.find("differs from it only in case"), std::string::npos) << other.message;
        const ChannelStatus opened = editor.open(upper);
        // The same clash of case has two codes: a second publisher gets Busy, an editor gets
        // NoChannel. Both messages carry the same phrase.
        EXPECT_EQ(opened.code, ChannelError::NoChannel);
        EXPECT_NE(opened.message.find("differs from it only in case"), std::string::npos) << opened.message;
    } else {
        EXPECT_TRUE(other.ok()) << other.message;
        // The second channel gets another control name, so that "count" in the snapshot proves the
        // editor reached this channel and not the first, which has "steps".
        EXPECT_TRUE(second.create_getter(descriptions("count")));
        ASSERT_TRUE(editor.open(upper).ok());
        ChannelSnapshot snapshot;
        ASSERT_TRUE(editor.read(&snapshot).ok());
        ASSERT_EQ(snapshot.descriptions.size(), 2u);
        EXPECT_EQ(snapshot.descriptions[1].name, "count");
    }
    // The exact spelling opens in both branches. In the second branch the editor is already open
    // on the other name, so this also covers opening it again.
    EXPECT_TRUE(editor.open(name).ok());
}

TEST_F(EditorTest, RefusalsNameTheirCause) {
    ChannelEditor editor;
    ChannelStatus status = editor.open(name);
    EXPECT_EQ(status.code, ChannelError::NoChannel);
    EXPECT_NE(status.message.find("nothing is published"), std::string::npos) << status.message;
    EXPECT_FALSE(editor.is_open());
    EXPECT_EQ(editor.open("a/b").code, ChannelError::BadName);
    EXPECT_EQ(editor.open(std::string(67, 'x')).code, ChannelError::NameTooLong);

    ChildProcess publisher("editor_publisher", {name, "8", "steps"});
    ASSERT_EQ(publisher.read_line(), "ready");
    status = editor.open(name, 200);
    EXPECT_EQ(status.code, ChannelError::CapacityMismatch);
    EXPECT_NE(status.message.find("not 200"), std::string::npos) << status.message;

    // A second publisher: busy, and nothing of the first one's is touched.
    Dialtrove second;
    status = open_publisher(name, 8, &second);
    EXPECT_EQ(status.code, ChannelError::Busy);
    EXPECT_NE(status.message.find("already has a publisher"), std::string::npos) << status.message;
    // A capacity of 200 would not fit this channel either, yet the answer is Busy: the presence of
    // a publisher decides before the capacity does.
    status = open_publisher(name, 200, &second);
    EXPECT_EQ(status.code, ChannelError::Busy);
    // The same editor object was refused several times above, and those refusals must not keep it
    // from opening now.
    ASSERT_TRUE(editor.open(name, 8).ok());
    ChannelSnapshot snapshot;
    ASSERT_TRUE(editor.read(&snapshot).ok());
    EXPECT_EQ(snapshot.descriptions.size(), 2u);
    publisher.send_line("quit");
    EXPECT_EQ(publisher.wait(), 0);
}

}  // namespace test
}  // namespace dialtrove
