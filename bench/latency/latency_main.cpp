// Two-process latency of one update, for the library and for its baselines.
//
// The controller (this process) sets the controls; the publisher (this program again, in the
// role "publisher") polls, and on seeing them sends them back on a second channel; one-way
// latency is half the round trip. Updates leave on a fixed schedule, one every `interval`, and
// each round trip is counted from the time its update was due, not from when it left: a stall
// delays the updates behind it and every one of them counts it (no coordinated omission).
//
//   dialtrove_latency [--exchanges N] [--capacity C] [--path library|floor|shmfloor|OSC|idle]
//                                            the table for this system, or some of its rows
//   dialtrove_latency publisher LINK NAME CAPACITY ARG CPU    (the peer role)
//
// The paths of one capacity run side by side, taking turns in blocks, on one schedule. With
// DIALTROVE_BENCH_PIN set, the controller and the publishers stay on processors of their own.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "floor_link.h"
#include "library_link.h"
#ifndef _WIN32
#define DIALTROVE_BENCH_SHM_FLOOR 1
#else
#define DIALTROVE_BENCH_SHM_FLOOR 0
#endif
#if DIALTROVE_BENCH_OSC
#include "osc_link.h"
#endif

namespace dialtrove {
namespace bench {
namespace {

constexpr uint32_t kControls = 64;
constexpr uint32_t kStopSequence = 0xFFFFFF;  // exact as a float, for OSC
constexpr uint32_t kWarmupExchanges = 2000;
constexpr int64_t kMinIntervalNs = 20000;
constexpr int64_t kAnswerTimeoutNs = 2000000000;  // then the update is sent again
constexpr int kMaxResends = 3;
constexpr int64_t kPeerIdleNs = 10000000000;  // a peer that hears nothing this long ends
constexpr int64_t kRestAfterNs = 50000000;    // a peer that hears nothing this long rests
constexpr uint32_t kBlockExchanges = 1000;    // measured updates per turn of a path
constexpr uint32_t kWakeExchanges = 50;       // unmeasured ones before each turn

struct Result {
    bool ok = false;
    std::string failure;
    int64_t interval_ns = 0;
    uint32_t exchanges = 0;
    uint32_t resends = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0;  // one-way, microseconds
};

// ---- Peer role -----------------------------------------------------------------------------

// Polls without pause while updates come; after kRestAfterNs without one it polls once a
// millisecond, so that the publishers of the paths not being measured leave the machine (and,
// under Wine, wineserver) to the one that is. Each block of updates begins with unmeasured
// exchanges that wake it up.
template <class Link>
int serve(Link& link) {
    int64_t last_heard = now_ns();
    for (uint32_t spins = 0;; ++spins) {
        uint32_t sequence = 0;
        if (link.poll(&sequence)) {
            while (!link.answer()) {
            }
            if (sequence == kStopSequence) return 0;
            last_heard = now_ns();
        } else if ((spins & 0xFF) == 0) {
            const int64_t quiet = now_ns() - last_heard;
            if (quiet > kPeerIdleNs) return 2;
            if (quiet > kRestAfterNs) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

template <class Link>
int run_publisher(const std::string& in_name, uint32_t in_capacity, const std::string& in_argument) {
    Link link(std::min(kControls, in_capacity));
    if (!link.open_publisher(in_name, in_capacity, in_argument)) {
        tell_parent("failed");
        return 1;
    }
    tell_parent("ready " + link.ready_argument());
    return serve(link);
}

// ---- Controller ----------------------------------------------------------------------------

// Sends one update and spins until its answer; false when it never came.
template <class Link>
bool exchange(Link& link, uint32_t in_sequence, uint32_t* io_resends) {
    for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
        if (attempt > 0) ++*io_resends;
        const int64_t sent = now_ns();
        // A refused send (a lock not obtained in time) is tried again at once; the time counts.
        while (!link.send(in_sequence)) {
            if (now_ns() - sent > kAnswerTimeoutNs) break;
        }
        uint32_t got = 0;
        while (now_ns() - sent < kAnswerTimeoutNs) {
            if (link.poll(&got) && got == in_sequence) return true;
        }
    }
    return false;
}

double microseconds(int64_t in_ns) { return static_cast<double>(in_ns) / 1000.0; }

// The value below which the given share of the sorted samples lies.
int64_t percentile(const std::vector<int64_t>& in_sorted, double in_share) {
    const size_t index = std::min(in_sorted.size() - 1, static_cast<size_t>(in_share * in_sorted.size()));
    return in_sorted[index];
}

// One path of one capacity: its controller's side and its running publisher. The measuring
// loop sees a path only through these two functions.
struct Path {
    const char* name = "";
    std::string failure;  // empty while the path works
    // Sends one update and waits for its answer; false when it never came.
    std::function<bool(uint32_t in_sequence, uint32_t* io_resends)> exchange;
    // Asks the publisher to end and waits for it.
    std::function<void()> stop;
    uint32_t sequence = 0;
    uint32_t resends = 0;
    std::vector<int64_t> trips;
};

template <class Link>
struct OpenLink {
    explicit OpenLink(uint32_t in_controls) : link(in_controls) {}
    Link link;
    std::unique_ptr<PeerProcess> peer;
};

template <class Link>
Path open_path(uint32_t in_capacity, int in_peer_processor) {
    Path path;
    path.name = Link::kName;
    const std::string name = unique_name(std::string("dtbench_") + Link::kName);
    auto open = std::make_shared<OpenLink<Link>>(std::min(kControls, in_capacity));
    if (!open->link.open_controller(name, in_capacity)) {
        path.failure = "cannot open the controller's side";
        return path;
    }
    open->peer = std::make_unique<PeerProcess>(std::vector<std::string>{
        "publisher", Link::kName, name, std::to_string(in_capacity), open->link.peer_argument(),
        std::to_string(in_peer_processor)});
    const std::string ready = open->peer->read_line(20000);
    if (ready.rfind("ready ", 0) != 0 || !open->link.connect(ready.substr(6))) {
        path.failure = "the publisher did not start (" + ready + ")";
        return path;
    }
    path.exchange = [open](uint32_t in_sequence, uint32_t* io_resends) {
        return exchange(open->link, in_sequence, io_resends);
    };
    path.stop = [open] {
        uint32_t resends = 0;
        exchange(open->link, kStopSequence, &resends);
        open->peer->wait(5000);
    };
    return path;
}

// Back to back: the median round trip of the path.
int64_t warm_up(Path& io_path) {
    std::vector<int64_t> trips;
    trips.reserve(kWarmupExchanges);
    for (uint32_t i = 0; i < kWarmupExchanges; ++i) {
        const int64_t start = now_ns();
        if (!io_path.exchange(++io_path.sequence, &io_path.resends)) {
            io_path.failure = "no answer during the warm-up";
            return 0;
        }
        trips.push_back(now_ns() - start);
    }
    std::sort(trips.begin(), trips.end());
    return percentile(trips, 0.5);
}

// One block of the path: a few unmeasured exchanges to wake its publisher, then in_count
// updates on the schedule, each round trip counted from when its update was due.
void run_block(Path& io_path, uint32_t in_count, int64_t in_interval_ns) {
    for (uint32_t i = 0; i < kWakeExchanges && io_path.failure.empty(); ++i)
        if (!io_path.exchange(++io_path.sequence, &io_path.resends)) io_path.failure = "no answer";
    const int64_t start = now_ns() + in_interval_ns;
    for (uint32_t i = 0; i < in_count && io_path.failure.empty(); ++i) {
        const int64_t due = start + int64_t{i} * in_interval_ns;
        while (now_ns() < due) {
        }
        if (!io_path.exchange(++io_path.sequence, &io_path.resends)) {
            io_path.failure = "no answer to update " + std::to_string(io_path.trips.size());
            return;
        }
        io_path.trips.push_back(now_ns() - due);
    }
}

Result summarise(Path& io_path, int64_t in_interval_ns) {
    Result result;
    result.interval_ns = in_interval_ns;
    result.resends = io_path.resends;
    if (!io_path.failure.empty() || io_path.trips.empty()) {
        result.failure = io_path.failure.empty() ? "not run" : io_path.failure;
        return result;
    }
    std::vector<int64_t>& trips = io_path.trips;
    std::sort(trips.begin(), trips.end());
    // One-way is half the round trip.
    result.p50 = microseconds(percentile(trips, 0.5)) / 2;
    result.p99 = microseconds(percentile(trips, 0.99)) / 2;
    result.p999 = microseconds(percentile(trips, 0.999)) / 2;
    result.max = microseconds(trips.back()) / 2;
    result.exchanges = static_cast<uint32_t>(trips.size());
    result.ok = true;
    return result;
}

// Measures every path of one capacity. The paths take turns in blocks of kBlockExchanges
// updates, so that a change in the machine's load during the run meets all of them alike. All
// paths follow one schedule: twice the slowest median round trip of the warm-up, at least
// kMinIntervalNs, so that a path is idle when its next update is due.
std::vector<Result> measure_paths(std::vector<Path>& io_paths, uint32_t in_exchanges) {
    int64_t slowest = 0;
    for (Path& path : io_paths)
        if (path.failure.empty()) slowest = std::max(slowest, warm_up(path));
    const int64_t interval = (std::max(kMinIntervalNs, 2 * slowest) + 999) / 1000 * 1000;
    for (uint32_t done = 0; done < in_exchanges; done += kBlockExchanges) {
        const uint32_t count = std::min(kBlockExchanges, in_exchanges - done);
        for (Path& path : io_paths)
            if (path.failure.empty()) run_block(path, count, interval);
    }
    std::vector<Result> results;
    for (Path& path : io_paths) {
        results.push_back(summarise(path, interval));
        if (path.stop) path.stop();
    }
    return results;
}

// ---- Idle poll -----------------------------------------------------------------------------

constexpr int kIdleRounds = 10;
constexpr int64_t kIdleBatchNs = 20000000;  // about 20 ms per batch

// Nanoseconds per call over one batch of in_calls.
template <class Call>
double ns_per_call(Call in_call, int in_calls) {
    const int64_t start = now_ns();
    for (int i = 0; i < in_calls; ++i) in_call();
    return static_cast<double>(now_ns() - start) / in_calls;
}

// Calls per batch, so that a batch lasts about kIdleBatchNs (a poll costs far more under Wine).
template <class Call>
int batch_size(Call in_call) {
    const double per_call = std::max(1.0, ns_per_call(in_call, 1000));
    return static_cast<int>(std::max(1000.0, static_cast<double>(kIdleBatchNs) / per_call));
}

void print_idle_poll() {
    const std::string name = unique_name("dtbench_idle");
    Dialtrove channel;
    std::vector<ControlRecord> records = make_records(kControls);
    FloorLink floor(kControls);
    if (channel.init(name, kControls) != 0 || !channel.create_getter(records.data(), kControls) ||
        !floor.open_controller(name + "_floor", kControls)) {
        std::printf("idle poll: cannot open the channels\n");
        return;
    }
    floor.connect("-");
#if DIALTROVE_BENCH_SHM_FLOOR
    ShmFloorLink shm_floor(kControls);
    if (!shm_floor.open_controller(name + "_shmfloor", kControls)) {
        std::printf("idle poll: cannot open the shared-memory floor\n");
        return;
    }
    shm_floor.connect("-");
    const auto load = [&] { shm_floor.counter_changed(); };
    double atomic_load = 1e18;
#endif
    uint32_t got = 0;
    // Batches of the two alternate, so that a disturbance of the machine meets both alike; the
    // best batch of each is the least disturbed one.
    const auto poll = [&] { channel.check_controls(records.data(), kControls, &got); };
    const auto receive = [&] { floor.empty_receive(); };
    const int calls = batch_size(poll);
    double library = 1e18;
    double empty = 1e18;
    for (int round = 0; round < kIdleRounds; ++round) {
        library = std::min(library, ns_per_call(poll, calls));
        empty = std::min(empty, ns_per_call(receive, calls));
#if DIALTROVE_BENCH_SHM_FLOOR
        atomic_load = std::min(atomic_load, ns_per_call(load, calls));
#endif
    }
    std::printf("Idle poll (nothing waiting), ns per call, best of %d alternating batches of %d calls:\n",
                kIdleRounds, calls);
    std::printf("  %-34s %8.0f\n", "check_controls", library);
    std::printf("  %-34s %8.0f\n", "one empty receive (floor)", empty);
#if DIALTROVE_BENCH_SHM_FLOOR
    std::printf("  %-34s %8.1f\n", "one atomic load (shmfloor)", atomic_load);
    std::printf("  %-34s %8.1f\n", "check_controls / atomic load", library / atomic_load);
#endif
    std::printf("  %-34s %8.2f\n\n", "check_controls / empty receive", library / empty);
}

// ---- Table -----------------------------------------------------------------------------------

struct Options {
    uint32_t exchanges = 20000;
    uint32_t capacity = 0;  // 0: every capacity
    std::string path;       // empty: every path
};

bool wanted(const Options& in_options, const char* in_path) {
    return in_options.path.empty() || in_options.path == in_path;
}

void print_row(uint32_t in_capacity, const char* in_path, const Result& in_result, const std::string& in_ratio) {
    if (!in_result.ok) {
        std::printf("%8u  %-8s  failed: %s\n", in_capacity, in_path, in_result.failure.c_str());
        return;
    }
    std::printf("%8u  %-8s %8.2f %8.2f %8.2f %9.2f %9.0f%s%s\n", in_capacity, in_path, in_result.p50, in_result.p99,
                in_result.p999, in_result.max, microseconds(in_result.interval_ns), in_ratio.empty() ? "" : "  ",
                in_ratio.c_str());
}

std::string ratio_text(const char* in_label, const Result& in_top, const Result& in_bottom) {
    if (!in_top.ok || !in_bottom.ok) return std::string();
    char text[96];
    std::snprintf(text, sizeof text, "%s %.2f (p99 %.2f)", in_label, in_top.p50 / in_bottom.p50,
                  in_top.p99 / in_bottom.p99);
    return text;
}

const Result* find_result(const std::vector<Path>& in_paths, const std::vector<Result>& in_results, const char* in_name) {
    for (size_t i = 0; i < in_paths.size(); ++i)
        if (std::strcmp(in_paths[i].name, in_name) == 0) return &in_results[i];
    return nullptr;
}

void print_capacity(uint32_t in_capacity, const std::vector<Path>& in_paths, const std::vector<Result>& in_results) {
    const Result* library = find_result(in_paths, in_results, LibraryLink::kName);
    for (size_t i = 0; i < in_paths.size(); ++i) {
        const char* name = in_paths[i].name;
        std::string ratio;
        if (library != nullptr && std::strcmp(name, FloorLink::kName) == 0)
            ratio = ratio_text("library/floor", *library, in_results[i]);
#if DIALTROVE_BENCH_SHM_FLOOR
        else if (library != nullptr && std::strcmp(name, ShmFloorLink::kName) == 0)
            ratio = ratio_text("library/shmfloor", *library, in_results[i]);
#endif
        else if (library != nullptr && std::strcmp(name, LibraryLink::kName) != 0)
            ratio = ratio_text((std::string(name) + "/library").c_str(), in_results[i], *library);
        print_row(in_capacity, name, in_results[i], ratio);
    }
}

int run_table(const Options& in_options) {
    int controller_processor = -1;
    int peer_processor = -1;
    if (std::getenv("DIALTROVE_BENCH_PIN") != nullptr && choose_processors(&controller_processor, &peer_processor)) {
        pin_to_processor(controller_processor);
        std::printf("Controller on processor %d, publishers on processor %d.\n\n", controller_processor,
                    peer_processor);
    }
    if ((in_options.path.empty() && in_options.capacity == 0) || in_options.path == "idle") print_idle_poll();
    if (in_options.path == "idle") return 0;
    std::printf("One-way latency of one update of %u controls, microseconds (half the round trip).\n", kControls);
    std::printf("%u updates per row, one every `interval` microseconds, each counted from when it was due;\n",
                in_options.exchanges);
    std::printf("the paths of a capacity take turns in blocks of %u:\n\n", kBlockExchanges);
    std::printf("%8s  %-8s %8s %8s %8s %9s %9s  %s\n", "capacity", "path", "p50", "p99", "p99.9", "max",
                "interval", "ratio of p50");
    for (uint32_t capacity : {8u, 64u, 1024u}) {
        if (in_options.capacity != 0 && in_options.capacity != capacity) continue;
        std::vector<Path> paths;
        if (wanted(in_options, LibraryLink::kName)) paths.push_back(open_path<LibraryLink>(capacity, peer_processor));
        if (wanted(in_options, FloorLink::kName)) paths.push_back(open_path<FloorLink>(capacity, peer_processor));
#if DIALTROVE_BENCH_SHM_FLOOR
        if (wanted(in_options, ShmFloorLink::kName))
            paths.push_back(open_path<ShmFloorLink>(capacity, peer_processor));
#endif
#if DIALTROVE_BENCH_OSC
        if (wanted(in_options, OscLink::kName)) paths.push_back(open_path<OscLink>(capacity, peer_processor));
#endif
        const std::vector<Result> results = measure_paths(paths, in_options.exchanges);
        print_capacity(capacity, paths, results);
        std::fflush(stdout);
    }
    std::printf("\n");
    return 0;
}

int run_peer(int argc, char** argv) {
    end_with_parent();
    if (argc < 7) return 1;
    pin_to_processor(std::atoi(argv[6]));
    const std::string link = argv[2];
    const std::string name = argv[3];
    const auto capacity = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const std::string argument = argv[5];
    if (link == LibraryLink::kName) return run_publisher<LibraryLink>(name, capacity, argument);
    if (link == FloorLink::kName) return run_publisher<FloorLink>(name, capacity, argument);
#if DIALTROVE_BENCH_SHM_FLOOR
    if (link == ShmFloorLink::kName) return run_publisher<ShmFloorLink>(name, capacity, argument);
#endif
#if DIALTROVE_BENCH_OSC
    if (link == OscLink::kName) return run_publisher<OscLink>(name, capacity, argument);
#endif
    return 1;
}

}  // namespace
}  // namespace bench
}  // namespace dialtrove

int main(int argc, char** argv) {
    using namespace dialtrove::bench;
    if (argc > 1 && std::strcmp(argv[1], "publisher") == 0) return run_peer(argc, argv);
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--exchanges")
            options.exchanges = static_cast<uint32_t>(std::max(1ul, std::strtoul(value, nullptr, 10)));
        else if (option == "--capacity")
            options.capacity = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else if (option == "--path")
            options.path = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    return run_table(options);
}
