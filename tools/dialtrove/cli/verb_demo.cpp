// demo: both roles on a fresh channel, the controller in a second process started from this
// program, and the publisher printing what it receives.
#include <chrono>
#include <thread>

#include "kinds.h"
#include "system.h"
#include "verbs.h"
#include "wording.h"

namespace dialtrove {
namespace tool {

namespace {

// How long the demo waits for its controller, which needs well under a second per step.
constexpr uint32_t kControllerTimeoutMs = 30000;

// Fills component 0 only of the value and its bounds, so it suits one-number kinds; the text,
// colour and vector controls are built by hand in demo_controls().
CtrlPlusInfo scalar(const char* in_name, uint32_t in_type, float in_value, float in_min, float in_max) {
    CtrlPlusInfo info;
    info.name = in_name;
    info.type = in_type;
    info.value[0] = in_value;
    info.min[0] = in_min;
    info.max[0] = in_max;
    return info;
}

// demo_steps() refers to these controls by name, and its last step relies on the upper bound of
// gain, so a renamed control or a changed range needs the steps changed too.
std::vector<CtrlPlusInfo> demo_controls() {
    std::vector<CtrlPlusInfo> controls{
        scalar("enabled", CtrlType::Bool, 1.0f, 0.0f, 0.0f),
        scalar("gain", CtrlType::Float, 0.5f, 0.0f, 2.0f),
        scalar("count", CtrlType::Int, 3.0f, 0.0f, 10.0f),
    };
    CtrlPlusInfo label;
    label.name = "label";
    label.type = CtrlType::Text;
    label.text = "hello";
    controls.push_back(label);

    CtrlPlusInfo tint;
    tint.name = "tint";
    tint.type = CtrlType::Color;
    const uint8_t orange[4] = {255, 128, 0, 255};
    // A colour is written through color_bytes() as four bytes in the value's own storage, not as
    // one float per component.
    for (int i = 0; i < 4; ++i) color_bytes(tint.value)[i] = orange[i];
    controls.push_back(tint);

    CtrlPlusInfo offset;
    offset.name = "offset";
    offset.type = CtrlType::Vec2f;
    offset.min[0] = offset.min[1] = -1.0f;
    offset.max[0] = offset.max[1] = 1.0f;
    controls.push_back(offset);
    return controls;
}

// What the controller does, one set per step; the last one is refused for its range.
const std::vector<std::vector<std::string>>& demo_steps() {
    // Static, because the function returns a reference that has to outlive the call.
    static const std::vector<std::vector<std::string>> steps{
        {"gain=0.75"},
        {"enabled=false", "count=7"},
        {"label=tuned from another process", "tint=#3366FF"},
        {"offset=0.5,-0.25"},
        {"gain=5"},
    };
    return steps;
}

std::string joined(const std::vector<std::string>& in_parts) {
    std::string text;
    for (const auto& part : in_parts) text += (text.empty() ? "" : " ") + part;
    return text;
}

// Polls as the publisher until the controller has ended, then once more for its last set.
Outcome publish_while_child_runs(Dialtrove& io_channel, ValueTracker& io_tracker, sys::Child* in_child,
                                 uint32_t in_interval_ms) {
    // One deadline covers the whole run, pauses included: the controller sleeps before each of its
    // five steps, so a pause of 6000 ms alone uses up the 30000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControllerTimeoutMs);
    int exit_code = 0;
    while (!sys::wait_child(in_child, 0, &exit_code)) {
        // An interrupt counts as success here and may leave the child running; run_demo() ends it
        // and picks the closing message.
        if (sys::interrupt_requested()) return success();
        if (std::chrono::steady_clock::now() >= deadline)
            return failure(ExitChannelFailed, "the demo's controller did not finish in time");
        poll_changes(io_channel, io_tracker, "publisher: received ");
        std::this_thread::sleep_for(std::chrono::milliseconds(in_interval_ms));
    }
    poll_changes(io_channel, io_tracker, "publisher: received ");
    // The exit code means something only once wait_child() has returned true; a failing one
    // becomes the demo's own outcome code.
    if (exit_code != ExitOk)
        return failure(exit_code, "the demo's controller failed with exit code " + std::to_string(exit_code));
    return success();
}

}  // namespace

// The controls are published before the second process starts, because that process opens the
// channel and reads their descriptions at once.
Outcome run_demo(uint32_t in_capacity, uint32_t in_interval_ms, uint32_t in_pause_ms) {
    ChannelOptions options;
    // The process id and up to six final digits of the clock count keep runs apart: a count of
    // 123456789 adds 456789.
    options.name = "dialtrove_demo_" + std::to_string(sys::process_id()) + "_" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
    options.capacity = in_capacity;
    Dialtrove channel;
    Outcome outcome = open_publisher(options, &channel);
    if (!outcome.ok()) return outcome;
    const std::vector<CtrlPlusInfo> controls = demo_controls();
    if (!channel.create_getter(controls))
        return failure(ExitChannelFailed, "cannot publish the demo's controls: the segment stayed locked; try again");
    print_line("publisher: published " + count_of(controls.size(), "control") + " on channel '" + options.name + "'");

    ValueTracker tracker;
    // The defaults are the baseline for the first poll, so that what prints is what the controller
    // changed.
    tracker.remember(default_values(controls));
    sys::Child* child =
        sys::start_self({"demo-controller", options.name, "--capacity", std::to_string(options.capacity), "--pause",
                         std::to_string(in_pause_ms)});
    if (child == nullptr) return failure(ExitChannelFailed, "cannot start the demo's second process");
    outcome = publish_while_child_runs(channel, tracker, child, in_interval_ms);
    // Reached after success, timeout, interrupt and failure alike; a return added between the
    // start and this call would skip it.
    sys::end_child(child);
    if (outcome.ok()) print_line(sys::interrupt_requested() ? "demo: interrupted" : "demo: done");
    return outcome;
}

Outcome run_demo_controller(const ChannelOptions& in_options, uint32_t in_pause_ms) {
    Dialtrove channel;
    std::vector<CtrlPlusInfo> descriptions;
    Outcome outcome = open_controller(in_options, &channel, &descriptions);
    if (!outcome.ok()) return outcome;
    std::string found;
    for (const auto& info : descriptions) found += (found.empty() ? "" : ", ") + info.name + " (" + kind_label(info.type) + ")";
    print_line("controller: found " + found);
    for (const auto& step : demo_steps()) {
        if (sys::interrupt_requested()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(in_pause_ms));
        print_line("controller: set " + joined(step));
        // Clamping is off, so gain=5 is refused against the maximum of 2 instead of being set to
        // 2.
        outcome = set_values(channel, in_options, descriptions, step, false);
        // A range refusal is part of the show and the loop goes on; any other failure ends the
        // process with that outcome.
        if (outcome.code == ExitOutOfRange) print_line("controller: refused: " + outcome.message);
        else if (!outcome.ok()) return outcome;
    }
    // Not the last outcome, which still holds the expected refusal and would make the publisher
    // report a failed controller.
    return success();
}

}  // namespace tool
}  // namespace dialtrove
