// Two-process latency of one update, for the library and for its baselines, and the rate of
// updates one editor can send one publisher.
//
// The controller (this process) sets the controls; one publisher process (this program again,
// in the role "publisher") serves every path of a capacity: it polls the path it is told to
// serve and, on seeing an update, sends it back on a second channel; one-way latency is half
// the round trip. Updates leave on a fixed schedule, one every `interval`, and each round trip
// is counted from the time its update was due, not from when it left: a stall delays the
// updates behind it and every one of them counts it (no coordinated omission).
//
//   dialtrove_latency [--exchanges N] [--capacity C] [--path library|reported|floor|shmfloor|OSC|idle|saturated]
//                                            the tables for this system, or some of their rows
//   dialtrove_latency publisher CAPACITY CPU (the peer role; it takes its orders on its input)
//
// The paths of one capacity take short turns on one schedule, served by the same publisher
// process, which waits for its next order (no polling) between turns, so that a change of the
// placement during the run meets every path alike. The controller and the publisher stay on
// processors of their own: the two idlest when the run starts, or DIALTROVE_BENCH_CPUS=C,P;
// DIALTROVE_BENCH_PIN=0 leaves them to the scheduler. Each capacity's rows say where the two were
// and how far apart (a cache line's round trip between the two processors, before and after).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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
// The publisher answers this update and then waits for its next order: the end of a block.
constexpr uint32_t kRestSequence = 0xFFFFFF;  // exact as a float, for OSC
constexpr uint32_t kWarmupExchanges = 2000;
constexpr int64_t kMinIntervalNs = 20000;
constexpr int64_t kAnswerTimeoutNs = 2000000000;  // then the update is sent again
constexpr int kMaxResends = 3;
constexpr int64_t kPeerIdleNs = 10000000000;  // a publisher told to serve that hears nothing this long ends
constexpr uint32_t kBlockExchanges = 100;     // measured updates per turn of a path
constexpr uint32_t kWakeExchanges = 20;       // unmeasured ones before each turn
constexpr int64_t kSaturationNs = 1000000000; // how long the editor sends without pause
constexpr int kPeerReplyMs = 20000;           // how long an order's answer may take

struct Result {
    bool ok = false;
    std::string failure;
    int64_t interval_ns = 0;
    uint32_t exchanges = 0;
    uint32_t resends = 0;
    double p50 = 0, p99 = 0, p999 = 0, max = 0;  // one-way, microseconds
    std::vector<double> block_p50;               // one-way p50 of each measured block, microseconds
};

double microseconds(int64_t in_ns) { return static_cast<double>(in_ns) / 1000.0; }

// The value below which the given share of the sorted samples lies.
template <class T>
T percentile(const std::vector<T>& in_sorted, double in_share) {
    const size_t index = std::min(in_sorted.size() - 1, static_cast<size_t>(in_share * in_sorted.size()));
    return in_sorted[index];
}

// ---- Publisher role ------------------------------------------------------------------------

// Polls without pause until the rest update, answering each update; after an unexpectedly
// long silence (the controller is gone) it ends the process.
template <class Link>
void serve(Link& link) {
    int64_t last_heard = now_ns();
    for (uint32_t spins = 0;; ++spins) {
        uint32_t sequence = 0;
        if (link.poll(&sequence)) {
            while (!link.answer()) {
            }
            if (sequence == kRestSequence) return;
            last_heard = now_ns();
        } else if ((spins & 0xFF) == 0 && now_ns() - last_heard > kPeerIdleNs) {
            std::exit(2);
        }
    }
}

// Polls without pause and counts the polls that found an update, until the rest update, which
// is answered and not counted.
template <class Link>
uint64_t saturate(Link& link) {
    uint64_t seen = 0;
    int64_t last_heard = now_ns();
    for (uint32_t spins = 0;; ++spins) {
        uint32_t sequence = 0;
        if (link.poll(&sequence)) {
            if (sequence == kRestSequence) {
                while (!link.answer()) {
                }
                return seen;
            }
            ++seen;
            last_heard = now_ns();
        } else if ((spins & 0xFF) == 0 && now_ns() - last_heard > kPeerIdleNs) {
            std::exit(2);
        }
    }
}

// The publisher's side of one path, behind the orders the publisher takes.
struct ServedLink {
    std::function<void()> serve;
    std::function<uint64_t()> saturate;
};

template <class Link>
bool open_served(const std::string& in_name, uint32_t in_capacity, const std::string& in_argument,
                 ServedLink* out_link, std::string* out_ready) {
    auto link = std::make_shared<Link>(std::min(kControls, in_capacity));
    if (!link->open_publisher(in_name, in_capacity, in_argument)) return false;
    *out_ready = link->ready_argument();
    out_link->serve = [link] { serve(*link); };
    out_link->saturate = [link] { return saturate(*link); };
    return true;
}

bool open_served_kind(const std::string& in_kind, const std::string& in_name, uint32_t in_capacity,
                      const std::string& in_argument, ServedLink* out_link, std::string* out_ready) {
    if (in_kind == LibraryLink::kName)
        return open_served<LibraryLink>(in_name, in_capacity, in_argument, out_link, out_ready);
    if (in_kind == ReportLink::kName)
        return open_served<ReportLink>(in_name, in_capacity, in_argument, out_link, out_ready);
    if (in_kind == FloorLink::kName)
        return open_served<FloorLink>(in_name, in_capacity, in_argument, out_link, out_ready);
#if DIALTROVE_BENCH_SHM_FLOOR
    if (in_kind == ShmFloorLink::kName)
        return open_served<ShmFloorLink>(in_name, in_capacity, in_argument, out_link, out_ready);
#endif
#if DIALTROVE_BENCH_OSC
    if (in_kind == OscLink::kName) return open_served<OscLink>(in_name, in_capacity, in_argument, out_link, out_ready);
#endif
    return false;
}

// The orders, one line each:
//   open KIND NAME ARGUMENT   opens the publisher's side of a path; answers "ready ARGUMENT" or "failed"
//   serve KIND                serves that path until its rest update
//   saturate KIND             says "saturating", counts updates until the rest update, says "seen N"
//   end                       ends
// Between orders the publisher waits for its input and takes no processor time.
int run_publisher(uint32_t in_capacity) {
    std::vector<std::pair<std::string, ServedLink>> links;
    const auto find = [&](const std::string& in_kind) -> ServedLink* {
        for (auto& entry : links)
            if (entry.first == in_kind) return &entry.second;
        return nullptr;
    };
    std::string line;
    while (read_parent_line(&line)) {
        std::istringstream words(line);
        std::string order, kind;
        words >> order >> kind;
        if (order == "open") {
            std::string name, argument, ready;
            words >> name >> argument;
            ServedLink link;
            if (!open_served_kind(kind, name, in_capacity, argument, &link, &ready)) {
                tell_parent("failed");
                continue;
            }
            links.emplace_back(kind, link);
            tell_parent("ready " + ready);
        } else if (order == "serve" || order == "saturate") {
            ServedLink* link = find(kind);
            if (link == nullptr) return 1;
            if (order == "serve") {
                link->serve();
            } else {
                tell_parent("saturating");
                tell_parent("seen " + std::to_string(link->saturate()));
            }
        } else {
            return 0;
        }
    }
    return 0;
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

// One path of one capacity: its controller's side, served by the capacity's publisher. The
// measuring loop sees a path only through these functions.
struct Path {
    const char* name = "";
    std::string failure;  // empty while the path works
    // Sends one update and waits for its answer; false when it never came.
    std::function<bool(uint32_t in_sequence, uint32_t* io_resends)> exchange;
    // Sends one update without waiting; false when it was refused.
    std::function<bool(uint32_t in_sequence)> send;
    uint32_t sequence = 0;
    uint32_t resends = 0;
    std::vector<int64_t> trips;
    std::vector<double> block_p50;
};

template <class Link>
Path open_path(PeerProcess& io_peer, uint32_t in_capacity) {
    Path path;
    path.name = Link::kName;
    const std::string name = unique_name(std::string("dtbench_") + Link::kName);
    auto link = std::make_shared<Link>(std::min(kControls, in_capacity));
    if (!link->open_controller(name, in_capacity)) {
        path.failure = "cannot open the controller's side";
        return path;
    }
    io_peer.send_line(std::string("open ") + Link::kName + " " + name + " " + link->peer_argument());
    const std::string ready = io_peer.read_line(kPeerReplyMs);
    if (ready.rfind("ready ", 0) != 0 || !link->connect(ready.substr(6))) {
        path.failure = "the publisher did not open it (" + ready + ")";
        return path;
    }
    path.exchange = [link](uint32_t in_sequence, uint32_t* io_resends) {
        return exchange(*link, in_sequence, io_resends);
    };
    path.send = [link](uint32_t in_sequence) { return link->send(in_sequence); };
    return path;
}

// Tells the publisher to serve the path, runs in_body, and sends the rest update that ends the
// turn; false (with the path's failure set) when the publisher stopped answering.
template <class Body>
bool take_turn(PeerProcess& io_peer, Path& io_path, Body in_body) {
    if (!io_peer.send_line(std::string("serve ") + io_path.name)) {
        io_path.failure = "the publisher is gone";
        return false;
    }
    in_body();
    if (!io_path.exchange(kRestSequence, &io_path.resends) && io_path.failure.empty())
        io_path.failure = "no answer to the end of a turn";
    return io_path.failure.empty();
}

// Back to back: the median round trip of the path.
int64_t warm_up(PeerProcess& io_peer, Path& io_path) {
    std::vector<int64_t> trips;
    trips.reserve(kWarmupExchanges);
    take_turn(io_peer, io_path, [&] {
        for (uint32_t i = 0; i < kWarmupExchanges && io_path.failure.empty(); ++i) {
            const int64_t start = now_ns();
            if (!io_path.exchange(++io_path.sequence, &io_path.resends))
                io_path.failure = "no answer during the warm-up";
            else
                trips.push_back(now_ns() - start);
        }
    });
    if (trips.empty()) return 0;
    std::sort(trips.begin(), trips.end());
    return percentile(trips, 0.5);
}

// One turn of the path: a few unmeasured exchanges to wake the publisher, then in_count
// updates on the schedule, each round trip counted from when its update was due.
void run_block(PeerProcess& io_peer, Path& io_path, uint32_t in_count, int64_t in_interval_ns) {
    std::vector<int64_t> block;
    block.reserve(in_count);
    take_turn(io_peer, io_path, [&] {
        for (uint32_t i = 0; i < kWakeExchanges && io_path.failure.empty(); ++i)
            if (!io_path.exchange(++io_path.sequence, &io_path.resends)) io_path.failure = "no answer";
        const int64_t start = now_ns() + in_interval_ns;
        for (uint32_t i = 0; i < in_count && io_path.failure.empty(); ++i) {
            const int64_t due = start + int64_t{i} * in_interval_ns;
            while (now_ns() < due) {
            }
            if (!io_path.exchange(++io_path.sequence, &io_path.resends)) {
                io_path.failure = "no answer to update " + std::to_string(io_path.trips.size() + block.size());
                return;
            }
            block.push_back(now_ns() - due);
        }
    });
    io_path.trips.insert(io_path.trips.end(), block.begin(), block.end());
    if (block.empty()) return;
    std::sort(block.begin(), block.end());
    io_path.block_p50.push_back(microseconds(percentile(block, 0.5)) / 2);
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
    result.block_p50 = io_path.block_p50;
    result.ok = true;
    return result;
}

// Measures every path of one capacity. The paths take turns in blocks of kBlockExchanges
// updates, so that a change in the machine's load during the run meets all of them alike; the
// order of the turns moves on by one path each round, so that no path always follows the
// same one. All paths follow one schedule: twice the slowest median round trip of the
// warm-up, at least kMinIntervalNs, so that a path is idle when its next update is due.
std::vector<Result> measure_paths(PeerProcess& io_peer, std::vector<Path>& io_paths, uint32_t in_exchanges) {
    int64_t slowest = 0;
    for (Path& path : io_paths)
        if (path.failure.empty()) slowest = std::max(slowest, warm_up(io_peer, path));
    const int64_t interval = (std::max(kMinIntervalNs, 2 * slowest) + 999) / 1000 * 1000;
    size_t round = 0;
    for (uint32_t done = 0; done < in_exchanges; done += kBlockExchanges, ++round) {
        const uint32_t count = std::min(kBlockExchanges, in_exchanges - done);
        for (size_t turn = 0; turn < io_paths.size(); ++turn) {
            Path& path = io_paths[(turn + round) % io_paths.size()];
            if (path.failure.empty()) run_block(io_peer, path, count, interval);
        }
    }
    std::vector<Result> results;
    for (Path& path : io_paths) results.push_back(summarise(path, interval));
    return results;
}

// ---- Saturation ------------------------------------------------------------------------------

struct Saturation {
    bool ok = false;
    double seconds = 0;
    uint64_t sets = 0;     // sets that succeeded
    uint64_t refused = 0;  // sets refused (a lock not obtained in time)
    uint64_t seen = 0;     // polls of the publisher that found an update
};

// The editor sets as fast as it can for kSaturationNs while the publisher polls as fast as it
// can; several sets between two polls make one update for the publisher.
Saturation measure_saturation(PeerProcess& io_peer, Path& io_path) {
    Saturation result;
    if (!io_path.failure.empty() || !io_peer.send_line(std::string("saturate ") + io_path.name) ||
        io_peer.read_line(kPeerReplyMs) != "saturating")
        return result;
    uint32_t sequence = 0;
    const int64_t start = now_ns();
    int64_t now = start;
    while (now - start < kSaturationNs) {
        for (int i = 0; i < 64; ++i) {
            sequence = sequence % 0xFFFFF0 + 1;
            if (io_path.send(sequence))
                ++result.sets;
            else
                ++result.refused;
        }
        now = now_ns();
    }
    result.seconds = static_cast<double>(now - start) / 1e9;
    if (!io_path.exchange(kRestSequence, &io_path.resends)) return result;
    const std::string seen = io_peer.read_line(kPeerReplyMs);
    if (seen.rfind("seen ", 0) != 0) return result;
    result.seen = std::strtoull(seen.c_str() + 5, nullptr, 10);
    result.ok = true;
    return result;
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

// ---- Tables ----------------------------------------------------------------------------------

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

// The ratio of the two p50s (and of the p99s), and the spread of the ratio over the blocks:
// block k of one path against block k of the other, which ran in the same round.
std::string ratio_text(const char* in_label, const Result& in_top, const Result& in_bottom) {
    if (!in_top.ok || !in_bottom.ok) return std::string();
    std::vector<double> ratios;
    for (size_t k = 0; k < std::min(in_top.block_p50.size(), in_bottom.block_p50.size()); ++k)
        if (in_bottom.block_p50[k] > 0) ratios.push_back(in_top.block_p50[k] / in_bottom.block_p50[k]);
    char text[160];
    int length = std::snprintf(text, sizeof text, "%s %.2f (p99 %.2f)", in_label, in_top.p50 / in_bottom.p50,
                               in_top.p99 / in_bottom.p99);
    if (!ratios.empty() && length > 0 && static_cast<size_t>(length) < sizeof text) {
        // Of the turns' ratios the middle 80 % and the middle half: a turn that a stall of the
        // machine met alone (one path's turn only) says nothing about the paths.
        std::sort(ratios.begin(), ratios.end());
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      "  turns %.2f-%.2f, middle half %.2f-%.2f", percentile(ratios, 0.1), percentile(ratios, 0.9),
                      percentile(ratios, 0.25), percentile(ratios, 0.75));
    }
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

// The publisher of one capacity, on its processor.
std::unique_ptr<PeerProcess> start_publisher(uint32_t in_capacity, int in_processor) {
    return std::make_unique<PeerProcess>(
        std::vector<std::string>{"publisher", std::to_string(in_capacity), std::to_string(in_processor)});
}

void end_publisher(PeerProcess& io_peer) {
    io_peer.send_line("end");
    io_peer.wait(5000);
}

// Where the two processes run, as a line under a capacity's rows.
std::string placement(int in_controller, int in_peer, double in_before_ns, double in_after_ns) {
    if (in_controller < 0 || in_peer < 0) return "placement: left to the scheduler";
    char text[200];
    if (in_before_ns < 0)
        std::snprintf(text, sizeof text, "placement: controller on processor %d, publisher on %d", in_controller, in_peer);
    else
        std::snprintf(text, sizeof text,
                      "placement: controller on processor %d, publisher on %d; a cache line's round trip between "
                      "them %.0f ns before the rows, %.0f ns after",
                      in_controller, in_peer, in_before_ns, in_after_ns);
    return text;
}

void print_latency(const Options& in_options, int in_controller_processor, int in_peer_processor) {
    std::printf("One-way latency of one update of %u controls, microseconds (half the round trip).\n", kControls);
    std::printf("%u updates per row, one every `interval` microseconds, each counted from when it was due; one\n",
                in_options.exchanges);
    std::printf("publisher process per capacity serves every path, in turns of %u updates. Ratios of p50 (p99),\n",
                kBlockExchanges);
    std::printf("and their spread: the middle 80 %% of the ratios of the turns' p50s, and the middle half of them:\n\n");
    std::printf("%8s  %-8s %8s %8s %8s %9s %9s  %s\n", "capacity", "path", "p50", "p99", "p99.9", "max",
                "interval", "ratios");
    for (uint32_t capacity : {8u, 64u, 1024u}) {
        if (in_options.capacity != 0 && in_options.capacity != capacity) continue;
        const double before = line_round_trip_ns(in_controller_processor, in_peer_processor);
        std::unique_ptr<PeerProcess> peer = start_publisher(capacity, in_peer_processor);
        std::vector<Path> paths;
        if (wanted(in_options, LibraryLink::kName)) paths.push_back(open_path<LibraryLink>(*peer, capacity));
        if (wanted(in_options, ReportLink::kName)) paths.push_back(open_path<ReportLink>(*peer, capacity));
        if (wanted(in_options, FloorLink::kName)) paths.push_back(open_path<FloorLink>(*peer, capacity));
#if DIALTROVE_BENCH_SHM_FLOOR
        if (wanted(in_options, ShmFloorLink::kName)) paths.push_back(open_path<ShmFloorLink>(*peer, capacity));
#endif
#if DIALTROVE_BENCH_OSC
        if (wanted(in_options, OscLink::kName)) paths.push_back(open_path<OscLink>(*peer, capacity));
#endif
        const std::vector<Result> results = measure_paths(*peer, paths, in_options.exchanges);
        end_publisher(*peer);
        print_capacity(capacity, paths, results);
        const double after = line_round_trip_ns(in_controller_processor, in_peer_processor);
        std::printf("%10s%s\n", "", placement(in_controller_processor, in_peer_processor, before, after).c_str());
        std::fflush(stdout);
    }
    std::printf("\n");
}

void print_saturation(const Options& in_options, int in_peer_processor) {
    std::printf("Saturated: one editor sets its controls (all of them, at most %u) without pause for %.0f s, one\n",
                kControls, static_cast<double>(kSaturationNs) / 1e9);
    std::printf("publisher polls without pause (several sets between two polls make one update for it):\n\n");
    std::printf("%8s  %14s  %20s  %14s\n", "capacity", "sets per second", "updates seen per second",
                "sets per update");
    for (uint32_t capacity : {8u, 64u}) {
        if (in_options.capacity != 0 && in_options.capacity != capacity) continue;
        std::unique_ptr<PeerProcess> peer = start_publisher(capacity, in_peer_processor);
        Path path = open_path<LibraryLink>(*peer, capacity);
        const Saturation result = measure_saturation(*peer, path);
        if (!result.ok) {
            std::printf("%8u  failed%s%s\n", capacity, path.failure.empty() ? "" : ": ", path.failure.c_str());
        } else {
            std::printf("%8u  %14.0f  %20.0f  %14.2f%s\n", capacity, static_cast<double>(result.sets) / result.seconds,
                        static_cast<double>(result.seen) / result.seconds,
                        result.seen == 0 ? 0.0 : static_cast<double>(result.sets) / static_cast<double>(result.seen),
                        result.refused == 0 ? "" : ("  (" + std::to_string(result.refused) + " refused)").c_str());
        }
        std::fflush(stdout);
        end_publisher(*peer);
    }
    std::printf("\n");
}

// The two processors: DIALTROVE_BENCH_CPUS=C,P, or the two idlest; none with DIALTROVE_BENCH_PIN=0.
bool processors_for_run(int* out_controller, int* out_peer) {
    const char* pin = std::getenv("DIALTROVE_BENCH_PIN");
    if (pin != nullptr && std::strcmp(pin, "0") == 0) return false;
    const char* fixed = std::getenv("DIALTROVE_BENCH_CPUS");
    if (fixed != nullptr && std::sscanf(fixed, "%d,%d", out_controller, out_peer) == 2) return true;
    return choose_processors(out_controller, out_peer);
}

int run_tables(const Options& in_options) {
    int controller_processor = -1;
    int peer_processor = -1;
    if (processors_for_run(&controller_processor, &peer_processor)) {
        pin_to_processor(controller_processor);
        std::printf("Controller on processor %d, publishers on processor %d (DIALTROVE_BENCH_CPUS=C,P to choose, "
                    "DIALTROVE_BENCH_PIN=0 for none).\n\n",
                    controller_processor, peer_processor);
    } else {
        controller_processor = peer_processor = -1;
    }
    if ((in_options.path.empty() && in_options.capacity == 0) || in_options.path == "idle") print_idle_poll();
    if (in_options.path == "idle") return 0;
    if (in_options.path != "saturated") print_latency(in_options, controller_processor, peer_processor);
    if (in_options.path.empty() || in_options.path == "saturated") print_saturation(in_options, peer_processor);
    return 0;
}

int run_peer(int argc, char** argv) {
    end_with_parent();
    if (argc < 4) return 1;
    pin_to_processor(std::atoi(argv[3]));
    return run_publisher(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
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
    return run_tables(options);
}
