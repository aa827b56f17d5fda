// A publisher's run through the calls of ndtp_editor.h, between real processes: a publisher on
// ndtpPublisherOpen that starts again while an editor on ndtpEditorOpen stays, the editor's set
// while no program runs (stored), and the new run's resume.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "loaded_plugin.h"
#include "ndtp_editor.h"
#include "test_support.h"

using namespace dialtrove::test;

namespace {

// The calls of ndtp_editor.h this test uses, looked up as a host looks them up.
struct EditorCalls {
    // Members are initialised in the order they are declared, so this reference must stay above
    // the function pointers, whose initialisers all look their export up through it.
    DynamicLibrary& library = plugin().library;
    // The pointer types come from the header's own declarations, so a changed signature reaches
    // the calls below at compile time. The quoted name is checked only at run time, through
    // complete().
    decltype(&ndtpPublisherOpen) publisher_open = library.function<decltype(&ndtpPublisherOpen)>("ndtpPublisherOpen");
    decltype(&ndtpPublisherPoll) publisher_poll = library.function<decltype(&ndtpPublisherPoll)>("ndtpPublisherPoll");
    decltype(&ndtpPublisherResume) publisher_resume =
        library.function<decltype(&ndtpPublisherResume)>("ndtpPublisherResume");
    decltype(&ndtpPublisherClose) publisher_close = library.function<decltype(&ndtpPublisherClose)>("ndtpPublisherClose");
    decltype(&ndtpEditorOpen) editor_open = library.function<decltype(&ndtpEditorOpen)>("ndtpEditorOpen");
    decltype(&ndtpEditorUpdate) editor_update = library.function<decltype(&ndtpEditorUpdate)>("ndtpEditorUpdate");
    decltype(&ndtpEditorClose) editor_close = library.function<decltype(&ndtpEditorClose)>("ndtpEditorClose");
    decltype(&ndtpSetLogCallback) set_log_callback =
        library.function<decltype(&ndtpSetLogCallback)>("ndtpSetLogCallback");
    // Has to be true before any of the pointers is called: a null one among them makes it false. A
    // pointer added above needs its own term here.
    bool complete() const {
        return set_log_callback && publisher_open && publisher_poll && publisher_resume && publisher_close && editor_open && editor_update &&
               editor_close;
    }
};

// The record is zeroed first, so whatever is not set here stays zero, and copying at most one byte
// less than the name field leaves a terminating zero even for a name that is too long.
NdtpControlRecord float_record(const std::string& in_name, float in_value) {
    NdtpControlRecord record;
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.name, in_name.c_str(), sizeof record.name - 1);
    record.type = NDTP_TYPE_FLOAT;
    std::memcpy(record.slots.value, &in_value, sizeof in_value);
    // The maximum of 100 lies above every value used here, the largest being 9.
    const float high = 100.0f;
    std::memcpy(record.slots.max, &high, sizeof high);
    return record;
}

// Gives "gain=5 steps=2" for two records and an empty string for none. The default stream format
// prints 5.0f as "5", and the expected strings in the test rely on that.
std::string describe(const NdtpControlRecord* in_records, uint32_t in_count) {
    std::ostringstream text;
    for (uint32_t i = 0; i < in_count; ++i) {
        float value;
        std::memcpy(&value, in_records[i].slots.value, sizeof value);
        text << (i == 0 ? "" : " ") << in_records[i].name << "=" << value;
    }
    return text.str();
}

// Child: publishes gain (default 1) and steps (default 2) on channel args[0] through
// ndtpPublisherOpen, says "published", and answers "poll" (the values polled, or "none"),
// "resume" (the values resumed) until "quit".
DIALTROVE_CHILD_ROLE(run_c_publisher) {
    EditorCalls calls;
    // Exit code 10 means a missing export and 11 a failed open, so the two can be told apart in
    // the parent.
    if (!calls.complete()) return 10;
    // Standard output carries the lines to the parent, not the library's log.
    calls.set_log_callback([](const char*, void*) {}, nullptr, nullptr);
    const NdtpControlRecord descriptions[] = {float_record("gain", 1.0f), float_record("steps", 2.0f)};
    NdtpPublisher* publisher = nullptr;
    NdtpStatus status;
    if (calls.publisher_open(args.at(0).c_str(), 4, descriptions, 2, nullptr, &publisher, &status) != NDTP_STATUS_OK)
        return 11;
    tell_parent("published");
    for (;;) {
        const std::string line = wait_for_parent();
        // Four records match the capacity given to publisher_open. The array and both counters are
        // made anew for each request, so no answer carries over from the one before.
        NdtpControlRecord values[4];
        uint32_t count = 0;
        uint32_t changed = 0;
        if (line == "poll") {
            calls.publisher_poll(publisher, values, 4, &count, &changed, &status);
            tell_parent(changed ? describe(values, count) : "none");
        } else if (line == "resume") {
            const uint32_t code = calls.publisher_resume(publisher, values, 4, &count, &status);
            // On failure the status text goes back in place of the values, so the parent's failed
            // comparison shows the reason.
            tell_parent(code == NDTP_STATUS_OK ? describe(values, count) : status.text);
        } else {
            // Any other line ends the loop, "quit" included.
            break;
        }
    }
    calls.publisher_close(publisher);
    return 0;
}

}  // namespace

// One editor stays open across two publisher processes on the same channel, with one update made
// between them.
TEST(RunExports, ARestartedPublisherTakesOnlyItsRunsValuesAndResumesTheLastOnesOnPurpose) {
    EditorCalls calls;
    ASSERT_TRUE(calls.complete());
    const std::string name = unique_name("dt_run");
    NdtpEditor* editor = nullptr;
    NdtpStatus status;
    {
        // The editor is declared outside this block, so it outlives the first publisher.
        ChildProcess first("run_c_publisher", {name});
        ASSERT_EQ(first.read_line(), "published");
        ASSERT_EQ(calls.editor_open(name.c_str(), 0, &editor, &status), NDTP_STATUS_OK) << status.text;
        const NdtpControlRecord gain = float_record("gain", 5.0f);
        ASSERT_EQ(calls.editor_update(editor, &gain, 1, nullptr, &status), NDTP_STATUS_OK) << status.text;
        first.send_line("poll");
        // Only gain was set, yet the poll also gives steps with its published value 2.
        EXPECT_EQ(first.read_line(), "gain=5 steps=2");
        first.send_line("quit");
        EXPECT_EQ(first.wait(), 0);
    }
    const NdtpControlRecord steps = float_record("steps", 9.0f);
    EXPECT_EQ(calls.editor_update(editor, &steps, 1, nullptr, &status), NDTP_STATUS_STORED);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the text free.
    EXPECT_EQ(std::string(status.text).rfind("stored; no program is running on channel '" + name + "' to take it", 0),
              0u)
        << status.text;

    ChildProcess second("run_c_publisher", {name});
    ASSERT_EQ(second.read_line(), "published");
    const NdtpControlRecord gain = float_record("gain", 7.0f);
    ASSERT_EQ(calls.editor_update(editor, &gain, 1, nullptr, &status), NDTP_STATUS_OK) << status.text;
    second.send_line("poll");
    EXPECT_EQ(second.read_line(), "gain=7") << "the stored steps=9 is the earlier run's";
    // Resuming brings in the stored steps=9, while gain keeps the 7 set during this run, not the 5
    // of the first.
    second.send_line("resume");
    EXPECT_EQ(second.read_line(), "gain=7 steps=9");
    second.send_line("quit");
    EXPECT_EQ(second.wait(), 0);
    calls.editor_close(editor);
}
