// How soon an editor that waits on a channel (ChannelEditor::wait) sees a change, and what it
// costs while nothing changes.
//
// This process publishes a channel; one editor process (this program again, in the role
// "editor") waits on it. First the editor waits while nothing changes and says how much
// processor time that took. Then this process makes changes, one every few milliseconds: values
// set (set_controls, as a controller does) and then values reported (report_controls, as the
// publisher's program does). The editor notes on the common monotonic clock when each wait
// returned with the change, and sends the times back at the end; the latency of a change is
// from just before the call that made it to the return of the wait that saw it.
//
//   dialtrove_wake [--changes N]     the table
//   dialtrove_wake editor NAME       (the editor's role)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "dialtrove.h"
#include "dialtrove_editor.h"

namespace dialtrove {
namespace bench {
namespace {

constexpr uint32_t kControls = 8;
constexpr int kIdleMs = 3000;                // the editor's idle wait
constexpr int64_t kChangeIntervalNs = 12000000;  // between two changes: longer than a look, so each is seen
constexpr int kReplyMs = 30000;

std::vector<CtrlPlusInfo> descriptions() {
    std::vector<CtrlPlusInfo> list;
    for (uint32_t i = 0; i < kControls; ++i) {
        CtrlPlusInfo info;
        info.name = "c" + std::to_string(i);
        info.type = CtrlType::Float;
        info.max[0] = 1e7f;
        list.push_back(info);
    }
    return list;
}

std::vector<CtrlPlus> values_with(float in_first) {
    std::vector<CtrlPlus> list;
    for (const CtrlPlusInfo& info : descriptions()) {
        CtrlPlus value;
        value.name = info.name;
        value.type = info.type;
        list.push_back(value);
    }
    list[0].value[0] = in_first;
    return list;
}

// ---- The editor --------------------------------------------------------------------------------

// Waits on the channel: first kIdleMs with nothing changing ("idle SECONDS_OF_CPU"), then for
// changes, noting when each new value of the first control (set, then reported) was seen, until
// the value -1 of each. Then "seen set|reported SEQUENCE TIME" lines and "end".
int run_editor(const std::string& in_name) {
    ChannelEditor editor;
    if (!editor.open(in_name).ok() || !editor.read(nullptr).ok()) {
        tell_parent("failed");
        return 1;
    }
    tell_parent("ready");
    const double cpu_before = process_cpu_seconds();
    const int64_t idle_end = now_ns() + int64_t{kIdleMs} * 1000000;
    uint32_t idle_events = 0;
    while (now_ns() < idle_end)
        idle_events |= editor.wait(static_cast<uint32_t>(std::max<int64_t>(1, (idle_end - now_ns()) / 1000000)));
    const double cpu_idle = process_cpu_seconds() - cpu_before;
    tell_parent("idle " + std::to_string(cpu_idle) + " " + std::to_string(idle_events));
    std::vector<std::pair<float, int64_t>> set_seen, reported_seen;
    float last_set = 0, last_reported = 0;
    bool set_done = false, reported_done = false;
    while (!(set_done && reported_done)) {
        ChannelSnapshot snapshot;
        const uint32_t events = editor.wait(kReplyMs, &snapshot);
        const int64_t now = now_ns();
        if (events == ChannelEvent::None || snapshot.values.empty()) return 2;
        const float set = snapshot.values[0].value[0];
        if ((events & ChannelEvent::ValuesChanged) && set != last_set) {
            last_set = set;
            if (set < 0) set_done = true;
            else set_seen.emplace_back(set, now);
        }
        const float reported = snapshot.reported.empty() || !snapshot.reported[0] ? 0 : snapshot.reported_values[0].value[0];
        if ((events & ChannelEvent::ReportedChanged) && reported != last_reported) {
            last_reported = reported;
            if (reported < 0) reported_done = true;
            else reported_seen.emplace_back(reported, now);
        }
    }
    for (const auto& seen : set_seen)
        tell_parent("seen set " + std::to_string(static_cast<long>(seen.first)) + " " + std::to_string(seen.second));
    for (const auto& seen : reported_seen)
        tell_parent("seen reported " + std::to_string(static_cast<long>(seen.first)) + " " +
                    std::to_string(seen.second));
    tell_parent("end");
    return 0;
}

// ---- The publisher and the table -------------------------------------------------------------------

double microseconds(int64_t in_ns) { return static_cast<double>(in_ns) / 1000.0; }

void print_row(const char* in_path, std::vector<int64_t> in_latencies, uint32_t in_sent) {
    if (in_latencies.empty()) {
        std::printf("  %-28s no change seen\n", in_path);
        return;
    }
    std::sort(in_latencies.begin(), in_latencies.end());
    const auto at = [&](double in_share) {
        return microseconds(in_latencies[std::min(in_latencies.size() - 1, static_cast<size_t>(in_share * in_latencies.size()))]);
    };
    std::printf("  %-28s %10.1f %10.1f %10.1f %8zu of %u\n", in_path, at(0.5), at(0.99), microseconds(in_latencies.back()),
                in_latencies.size(), in_sent);
}

int run_table(uint32_t in_changes) {
    const std::string name = unique_name("dtbench_wake");
    ScratchFolder folder;  // the description file goes here, not into the user's folder
    Dialtrove publisher;
    if (publisher.init(name, kControls) != 0 || !publisher.create_getter(descriptions()) ||
        !write_control_info(name.c_str(), descriptions())) {
        std::printf("wake: cannot publish the channel\n");
        return 1;
    }
    PeerProcess editor({"editor", name});
    if (editor.read_line(kReplyMs) != "ready") {
        std::printf("wake: the editor did not open the channel\n");
        return 1;
    }
    // The publisher's own poll drains its doorbell, as a publisher would, so knocks do not pile up.
    std::vector<CtrlPlus> drained;
    const std::string idle = editor.read_line(kIdleMs + kReplyMs);
    double idle_cpu = -1;
    unsigned idle_events = 0;
    std::sscanf(idle.c_str(), "idle %lf %u", &idle_cpu, &idle_events);

    std::vector<int64_t> set_sent(in_changes + 1), reported_sent(in_changes + 1);
    const auto pace = [](int64_t in_due) {
        while (now_ns() < in_due) std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    int64_t due = now_ns();
    for (uint32_t i = 1; i <= in_changes + 1; ++i) {
        due += kChangeIntervalNs;
        pace(due);
        const float value = i <= in_changes ? static_cast<float>(i) : -1.0f;
        if (i <= in_changes) set_sent[i] = now_ns();
        publisher.set_controls(values_with(value));
        publisher.check_controls(drained);
    }
    for (uint32_t i = 1; i <= in_changes + 1; ++i) {
        due += kChangeIntervalNs;
        pace(due);
        const float value = i <= in_changes ? static_cast<float>(i) : -1.0f;
        if (i <= in_changes) reported_sent[i] = now_ns();
        publisher.report_controls(std::vector<CtrlPlus>{values_with(value)[0]});
    }
    std::vector<int64_t> set_latency, reported_latency;
    for (std::string line = editor.read_line(kReplyMs); line != "end" && !line.empty(); line = editor.read_line(kReplyMs)) {
        std::istringstream words(line);
        std::string seen, path;
        long sequence = 0;
        long long time = 0;
        words >> seen >> path >> sequence >> time;
        if (sequence < 1 || sequence > static_cast<long>(in_changes)) continue;
        if (path == "set") set_latency.push_back(time - set_sent[static_cast<size_t>(sequence)]);
        if (path == "reported") reported_latency.push_back(time - reported_sent[static_cast<size_t>(sequence)]);
    }
    editor.wait(5000);
    std::printf("An editor waiting on a channel (ChannelEditor::wait): one change every %.0f ms, microseconds\n",
                static_cast<double>(kChangeIntervalNs) / 1e6);
    std::printf("from the call that made the change to the return of the wait that saw it:\n\n");
    std::printf("  %-28s %10s %10s %10s %14s\n", "path", "p50", "p99", "max", "changes seen");
    print_row("set -> editor wait", set_latency, in_changes);
    print_row("report -> editor wait", reported_latency, in_changes);
    std::printf("\n  editor's processor time while it waited %d s with nothing changing: %.3f s (%.2f %% of one processor)%s\n\n",
                kIdleMs / 1000, idle_cpu, idle_cpu < 0 ? 0.0 : 100.0 * idle_cpu / (kIdleMs / 1000.0),
                idle_events == 0 ? "" : " (it saw a change meanwhile)");
    return 0;
}

}  // namespace
}  // namespace bench
}  // namespace dialtrove

int main(int argc, char** argv) {
    using namespace dialtrove::bench;
    if (argc > 2 && std::strcmp(argv[1], "editor") == 0) {
        end_with_parent();
        return run_editor(argv[2]);
    }
    uint32_t changes = 200;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--changes") == 0) changes = static_cast<uint32_t>(std::max(1l, std::atol(argv[i + 1])));
    return run_table(changes);
}
