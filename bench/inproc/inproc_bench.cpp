// In-process costs of the channel operations, the string hash and the description file.
// Each channel case runs on a channel of the given capacity holding that many controls; the
// publisher and the controller are two objects in this process. Linux: Google Benchmark;
// Windows: the stand-in of mini_benchmark.h with the same cases.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#if DIALTROVE_BENCH_GOOGLE
#include <benchmark/benchmark.h>
#else
#include "mini_benchmark.h"
#endif

#include "bench_support.h"
#include "dialtrove.h"
#include "floor_link.h"
#include "ndtp.h"
#include "peer_system.h"

namespace dialtrove {
namespace bench {
namespace {

constexpr uint32_t kExportCapacity = 8;

// Both sides of one channel, published and holding values: what a poll finds in a host.
class ChannelPair {
public:
    explicit ChannelPair(uint32_t in_capacity)
        : m_capacity(in_capacity), m_records(make_records(in_capacity)), m_out(in_capacity) {
        const std::string name = unique_name("dtbench_inproc");
        m_ok = publisher.init(name, in_capacity) == 0 && controller.init(name, in_capacity) == 0 &&
               publisher.create_getter(m_records.data(), in_capacity) &&
               controller.set_controls(m_records.data(), in_capacity) && drain();
    }
    bool ok() const { return m_ok; }
    // Takes every waiting knock, so that the doorbell's queue never fills.
    bool drain() { return publisher.check_controls(m_out.data(), m_capacity, &m_got); }

    ControlRecord* records() { return m_records.data(); }
    ControlRecord* out() { return m_out.data(); }
    uint32_t capacity() const { return m_capacity; }
    uint32_t* got() { return &m_got; }

    Dialtrove publisher;
    Dialtrove controller;

private:
    uint32_t m_capacity;
    std::vector<ControlRecord> m_records;
    std::vector<ControlRecord> m_out;
    uint32_t m_got = 0;
    bool m_ok = false;
};

uint32_t capacity_of(const benchmark::State& in_state) { return static_cast<uint32_t>(in_state.range(0)); }

#define REQUIRE_CHANNEL(pair, state)                        \
    if (!(pair).ok()) {                                     \
        (state).SkipWithError("cannot open the channel");   \
        return;                                             \
    }

// ---- Idle poll -------------------------------------------------------------------------------

void raw_check_controls_idle(benchmark::State& state) {
    ChannelPair pair(64);
    REQUIRE_CHANNEL(pair, state);
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.check_controls(pair.out(), 64, pair.got()));
}
BENCHMARK(raw_check_controls_idle);

void typed_check_controls_idle(benchmark::State& state) {
    ChannelPair pair(64);
    REQUIRE_CHANNEL(pair, state);
    std::vector<Ctrl> list;
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.check_controls(list));
}
BENCHMARK(typed_check_controls_idle);

// The floor of an idle poll: one non-blocking receive on an empty doorbell of the system.
void floor_empty_receive(benchmark::State& state) {
    FloorLink floor(64);
    if (!floor.open_controller(unique_name("dtbench_floor"), 64)) {
        state.SkipWithError("cannot open the floor's doorbell");
        return;
    }
    floor.connect("-");
    for (auto _ : state) benchmark::DoNotOptimize(floor.empty_receive());
}
BENCHMARK(floor_empty_receive);

// The same idle poll through the host interface, on this many registered channels in turn:
// ndtpCheckControls finds the channel by its handle first.
void export_check_controls_idle(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    ndtpInitLib(0);
    std::vector<uint32_t> handles;
    std::vector<NdtpControlRecord> records(kExportCapacity);
    const std::vector<ControlRecord> described = make_records(kExportCapacity);
    std::memcpy(records.data(), described.data(), sizeof(NdtpControlRecord) * kExportCapacity);
    for (size_t i = 0; i < count; ++i) {
        uint32_t handle = 0;
        const std::string name = unique_name("dtbench_export");
        if (ndtpCreateHandle(name.c_str(), kExportCapacity, &handle) > 1 ||
            ndtpCreateGetter(handle, records.data(), kExportCapacity) != 1) {
            state.SkipWithError("cannot publish through the exports");
            ndtpTermLib();
            return;
        }
        handles.push_back(handle);
    }
    uint32_t got = 0;
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ndtpCheckControls(handles[next], records.data(), kExportCapacity, &got));
        if (++next == count) next = 0;
    }
    ndtpTermLib();
}
BENCHMARK(export_check_controls_idle)->Arg(1)->Arg(16);

// ---- Raw records -----------------------------------------------------------------------------

void raw_get_controls(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.get_controls(pair.out(), pair.capacity(), pair.got()));
}
BENCHMARK(raw_get_controls)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

void raw_find_getter(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    for (auto _ : state) benchmark::DoNotOptimize(pair.controller.find_getter(pair.out(), pair.capacity(), pair.got()));
}
BENCHMARK(raw_find_getter)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

// Every set_controls knocks. The doorbell is drained every kDrainEvery calls outside the timing,
// so that a mailslot's queue stays short (the Linux doorbell is a counter and has no queue).
constexpr uint32_t kDrainEvery = 8;

void raw_set_controls(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    uint32_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pair.controller.set_controls(pair.records(), pair.capacity()));
        if (++calls % kDrainEvery == 0) {
            state.PauseTiming();
            pair.drain();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(raw_set_controls)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

void raw_create_getter(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.create_getter(pair.records(), pair.capacity()));
}
BENCHMARK(raw_create_getter)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

// ---- Reported values -------------------------------------------------------------------------

// One report of the first N of a 64-control channel's controls, as a program reports every frame:
// the publisher writes every value reported so far (here the same N each time) and the 64 marks.
constexpr uint32_t kReportCapacity = 64;

void raw_report_controls(benchmark::State& state) {
    ChannelPair pair(kReportCapacity);
    REQUIRE_CHANNEL(pair, state);
    const auto count = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.report_controls(pair.records(), count));
}
BENCHMARK(raw_report_controls)->Arg(8)->Arg(64);

void typed_report_controls(benchmark::State& state) {
    ChannelPair pair(kReportCapacity);
    REQUIRE_CHANNEL(pair, state);
    const std::vector<Ctrl> list = make_ctrls(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.report_controls(list));
}
BENCHMARK(typed_report_controls)->Arg(8)->Arg(64);

// An editor's read of what the publisher reported (N values of the 64).
void raw_get_reported(benchmark::State& state) {
    ChannelPair pair(kReportCapacity);
    REQUIRE_CHANNEL(pair, state);
    const auto count = static_cast<uint32_t>(state.range(0));
    if (!pair.publisher.report_controls(pair.records(), count)) {
        state.SkipWithError("cannot report");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(pair.controller.get_reported(pair.out(), kReportCapacity, pair.got()));
}
BENCHMARK(raw_get_reported)->Arg(8)->Arg(64);

// ---- Typed lists -----------------------------------------------------------------------------

void typed_get_controls(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    std::vector<Ctrl> list;
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.get_controls(list));
}
BENCHMARK(typed_get_controls)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

void typed_find_getter(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    std::vector<CtrlInfo> list;
    for (auto _ : state) benchmark::DoNotOptimize(pair.controller.find_getter(list));
}
BENCHMARK(typed_find_getter)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

void typed_set_controls(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    const std::vector<Ctrl> list = make_ctrls(pair.capacity());
    uint32_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pair.controller.set_controls(list));
        if (++calls % kDrainEvery == 0) {
            state.PauseTiming();
            pair.drain();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(typed_set_controls)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

void typed_create_getter(benchmark::State& state) {
    ChannelPair pair(capacity_of(state));
    REQUIRE_CHANNEL(pair, state);
    const std::vector<CtrlInfo> list = make_infos(pair.capacity());
    for (auto _ : state) benchmark::DoNotOptimize(pair.publisher.create_getter(list));
}
BENCHMARK(typed_create_getter)->Arg(8)->Arg(64)->Arg(1024)->Arg(4096);

// ---- Many channels -------------------------------------------------------------------------------

constexpr uint32_t kPoolCapacity = 8;

// Published channels that live beside a case, each holding its doorbell as a host's channel
// does: made the first time a case needs them and kept to the end of the program, since a
// thousand take a while to make.
class LiveChannels {
public:
    // Makes the first in_count channels where missing; false when one cannot be made.
    bool ensure(size_t in_count) {
        while (m_channels.size() < in_count) {
            auto channel = std::make_unique<Dialtrove>();
            const std::string name = unique_name("dtbench_live");
            if (channel->init(name, kPoolCapacity) != 0 || !channel->create_getter(m_records.data(), kPoolCapacity))
                return false;
            m_channels.push_back(std::move(channel));
            m_names.push_back(name);
        }
        return true;
    }
    const std::string& name(size_t in_index) const { return m_names[in_index]; }
    // One poll of channel in_index; true when values were waiting.
    bool poll(size_t in_index) { return m_channels[in_index]->check_controls(m_out.data(), kPoolCapacity, &m_got); }

private:
    std::vector<std::unique_ptr<Dialtrove>> m_channels;
    std::vector<std::string> m_names;
    std::vector<ControlRecord> m_records = make_records(kPoolCapacity);
    std::vector<ControlRecord> m_out = std::vector<ControlRecord>(kPoolCapacity);
    uint32_t m_got = 0;
};

LiveChannels& live_channels() {
    static LiveChannels channels;
    return channels;
}

#define REQUIRE_LIVE_CHANNELS(count, state)                      \
    if (!live_channels().ensure(count)) {                        \
        (state).SkipWithError("cannot make the live channels");  \
        return;                                                  \
    }

// A publisher's whole life on a channel of capacity 8, beside the given number of published
// channels of the same user: init (segments and mutexes), create_getter (the doorbell and the
// descriptions), release. Items per second: channels made and destroyed.
void create_destroy_beside_live(benchmark::State& state) {
    REQUIRE_LIVE_CHANNELS(static_cast<size_t>(state.range(0)), state);
    const std::string name = unique_name("dtbench_create");
    const std::vector<ControlRecord> records = make_records(kPoolCapacity);
    for (auto _ : state) {
        Dialtrove channel;
        const bool ok = channel.init(name, kPoolCapacity) == 0 && channel.create_getter(records.data(), kPoolCapacity);
        channel.release();
        if (!ok) {
            state.SkipWithError("cannot make the channel");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(create_destroy_beside_live)->Arg(0)->Arg(100)->Arg(1000);

// One frame of a publisher with this many idle channels: one check_controls on each.
void poll_idle_channels(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    REQUIRE_LIVE_CHANNELS(count, state);
    for (size_t i = 0; i < count; ++i) live_channels().poll(i);  // whatever an earlier case left
    for (auto _ : state)
        for (size_t i = 0; i < count; ++i) benchmark::DoNotOptimize(live_channels().poll(i));
}
BENCHMARK(poll_idle_channels)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// An editor that writes this many channels in turn, one set_controls of 8 controls per
// iteration. The channels just written are drained every kDrainEvery sets, outside the timing.
void set_channels_in_turn(benchmark::State& state) {
    const auto count = static_cast<size_t>(state.range(0));
    REQUIRE_LIVE_CHANNELS(count, state);
    std::vector<std::unique_ptr<Dialtrove>> editors;
    const std::vector<ControlRecord> records = make_records(kPoolCapacity);
    for (size_t i = 0; i < count; ++i) {
        editors.push_back(std::make_unique<Dialtrove>());
        // The first set of an editor finds the channel's doorbell; the case measures the later ones.
        if (editors.back()->init(live_channels().name(i), kPoolCapacity) != 0 ||
            !editors.back()->set_controls(records.data(), kPoolCapacity)) {
            state.SkipWithError("cannot open an editor");
            return;
        }
        live_channels().poll(i);
    }
    size_t next = 0;
    uint32_t calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(editors[next]->set_controls(records.data(), kPoolCapacity));
        if (++next == count) next = 0;
        if (++calls % kDrainEvery == 0) {
            state.PauseTiming();
            for (size_t back = 1; back <= std::min<size_t>(kDrainEvery, count); ++back)
                live_channels().poll((next + count - back) % count);
            state.ResumeTiming();
        }
    }
    for (size_t i = 0; i < count; ++i) live_channels().poll(i);
}
BENCHMARK(set_channels_in_turn)->Arg(1)->Arg(16)->Arg(17)->Arg(64)->Arg(256);

// ---- Making a channel ------------------------------------------------------------------------

// Makes a channel of capacity 8 and gives it up again, beside range(0) other objects: held by
// this user's live channels, or left by another user.
void make_channel_beside(benchmark::State& state, bool in_foreign) {
    const OtherObjects others(static_cast<int>(state.range(0)), in_foreign);
    if (!others.why_not().empty()) {
        state.SkipWithError(others.why_not().c_str());
        return;
    }
    const std::string name = unique_name("dtbench_make");
    for (auto _ : state) {
        Dialtrove channel;
        benchmark::DoNotOptimize(channel.init(name, 8));
        channel.release();
    }
}

void channel_init_release(benchmark::State& state) { make_channel_beside(state, false); }
BENCHMARK(channel_init_release)->Arg(0)->Arg(1000)->Arg(10000);

void channel_init_release_foreign(benchmark::State& state) { make_channel_beside(state, true); }
BENCHMARK(channel_init_release_foreign)->Arg(1000)->Arg(10000);

// ---- Hash ------------------------------------------------------------------------------------

// A 15-character control name and a 63-character channel name.
void hash_string_of_length(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'k');
    for (auto _ : state) benchmark::DoNotOptimize(hash_string(text.c_str()));
}
BENCHMARK(hash_string_of_length)->Arg(15)->Arg(63);

// ---- Description file ------------------------------------------------------------------------

// Removes the file and the registration of a channel's description.
void forget_description(const std::string& in_name) {
    RegStore store;
    store.init(("Dialtrove\\" + in_name).c_str());
    std::string path;
    if (store.get_string("control_info", &path)) {
        std::error_code error;
        std::filesystem::remove(path, error);
    }
    store.delete_value("control_info");
    store.delete_value(("control_info" + std::string(g_cstr_cnt_suffix)).c_str());
}

// Writes the file and registers its path, as a publisher does once.
void write_description(benchmark::State& state) {
    const std::string name = unique_name("dtbench_file");
    const std::vector<CtrlInfo> list = make_infos(static_cast<uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(write_control_info(name.c_str(), list));
    forget_description(name);
}
BENCHMARK(write_description)->Arg(64);

// Finds the registered file and reads it into a list.
void read_description(benchmark::State& state) {
    const std::string name = unique_name("dtbench_file");
    if (!write_control_info(name.c_str(), make_infos(static_cast<uint32_t>(state.range(0))))) {
        state.SkipWithError("cannot write the description file");
        return;
    }
    std::vector<CtrlInfo> list;
    for (auto _ : state) {
        list.clear();
        benchmark::DoNotOptimize(read_control_info(name.c_str(), &list));
    }
    forget_description(name);
}
BENCHMARK(read_description)->Arg(64);

}  // namespace
}  // namespace bench
}  // namespace dialtrove

int main(int argc, char** argv) {
    // Files and settings go to a folder of this run, removed at the end (Linux); Wine's
    // prefix is private to the build folder.
    dialtrove::bench::ScratchFolder scratch;
    // The cases with many channels hold thousands of descriptors on Linux.
    dialtrove::bench::raise_descriptor_limit();
#if DIALTROVE_BENCH_GOOGLE
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
#else
    return benchmark::internal::run_all(argc, argv);
#endif
}
