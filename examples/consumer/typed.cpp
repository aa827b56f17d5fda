// A C++ program on the installed static library: a publisher and a controller on one channel
// (two Dialtrove objects, as two programs would hold them), typed lists both ways, and one
// value kept in the per-user settings store. Exit code 0 when every step gave what it should.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <dialtrove.h>

#ifdef _WIN32
#include <process.h>
#define current_pid() _getpid()
#else
#include <unistd.h>
#define current_pid() getpid()
#endif

using namespace dialtrove;

namespace {

int g_failures = 0;

void expect(const char* in_what, bool in_ok) {
    if (in_ok) return;
    std::printf("FAILED %s\n", in_what);
    ++g_failures;
}

CtrlPlusInfo scalar_info(const char* in_name, uint32_t in_type, float in_default, float in_min, float in_max) {
    CtrlPlusInfo info;
    info.name = in_name;
    info.type = in_type;
    info.value[0] = in_default;
    info.min[0] = in_min;
    info.max[0] = in_max;
    return info;
}

}  // namespace

int main() {
    const std::string suffix = std::to_string(current_pid()) + "_" + std::to_string(std::time(nullptr));
    const std::string channel = "consumer_typed_" + suffix;

    Dialtrove publisher;
    Dialtrove controller;
    expect("publisher init", publisher.init(channel, 8) == 0);
    expect("controller init", controller.init(channel, 8) == 0);

    // The tuned program publishes a Float and an Int (Int values travel as floats).
    const std::vector<CtrlPlusInfo> published = {scalar_info("speed", CtrlType::Float, 1.0f, 0.0f, 10.0f),
                                                 scalar_info("lives", CtrlType::Int, 3.0f, 0.0f, 9.0f)};
    expect("create_getter", publisher.create_getter(published));

    // The editor reads the descriptions and sends a value for one of them.
    std::vector<CtrlPlusInfo> found;
    expect("find_getter", controller.find_getter(found));
    expect("two descriptions", found.size() == 2 && found[0].name == "speed" && found[1].max[0] == 9.0f);
    CtrlPlus speed;
    speed.name = "speed";
    speed.type = CtrlType::Float;
    speed.value[0] = 4.5f;
    expect("set_controls", controller.set_controls(std::vector<CtrlPlus>{speed}));

    // The tuned program's poll gets what was sent.
    std::vector<CtrlPlus> received;
    expect("check_controls", publisher.check_controls(received));
    expect("one value", received.size() == 1 && received[0].name == "speed" && received[0].value[0] == 4.5f);
    for (const CtrlPlus& entry : received) std::printf("  %s = %g\n", entry.name.c_str(), entry.value[0]);
    publisher.release();
    controller.release();

    // The settings store, under a key of this run's own that is removed again.
    RegStore store;
    store.init(("DialtroveConsumer_" + suffix).c_str());
    store.set_float("speed", 4.5f);
    float stored = 0.0f;
    expect("settings store read back", store.get_float("speed", &stored) && stored == 4.5f);
    store.delete_key();
    expect("settings store key removed", !store.get_float("speed", &stored));

    std::printf("channel handle %u\n", static_cast<unsigned>(hash_string(channel.c_str())));
    std::printf("%s\n", g_failures == 0 ? "consumer typed: all steps passed" : "consumer typed: failures");
    return g_failures == 0 ? 0 : 1;
}
