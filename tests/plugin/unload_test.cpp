// Unloading the plugin after one of its calls was refused: the library is gone from the process
// once the host unloads it, and a thread that made the refused call ends normally afterwards, on
// the thread that made the call and on another one.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dialtrove_editor.h"
#include "dynamic_library.h"
#include "ndtp_editor.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// One flag that one thread raises and another waits for.
class Signal {
public:
    void raise() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_raised = true;
        m_changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_raised; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

void keep_quiet(const char*, void*) {}

}  // namespace

// Child: loads the plugin, has a publish on channel args[0] refused (the parent holds it) on
// the main thread or on a worker (args[1]), unloads the plugin from the main thread while the
// worker still runs, and lets the worker end. Says "refused=R unloaded=U".
DIALTROVE_CHILD_ROLE(unload_after_refused_publish) {
    const std::string path = self_folder() + DIALTROVE_PLUGIN_FROM_TESTS;
    auto library = std::make_unique<DynamicLibrary>(path);
    if (!library->loaded()) {
        tell_parent("not loaded: " + library->error());
        return 1;
    }
    const auto set_log = library->function<decltype(&ndtpSetLogCallback)>("ndtpSetLogCallback");
    const auto init = library->function<decltype(&ndtpInitLib)>("ndtpInitLib");
    const auto term = library->function<decltype(&ndtpTermLib)>("ndtpTermLib");
    const auto create = library->function<decltype(&ndtpCreateHandle)>("ndtpCreateHandle");
    const auto destroy = library->function<decltype(&ndtpDestroyHandle)>("ndtpDestroyHandle");
    const auto publish = library->function<decltype(&ndtpCreateGetter)>("ndtpCreateGetter");
    set_log(keep_quiet, nullptr, nullptr);  // standard output carries the line to the parent
    uint32_t refused = 99;
    const auto refuse = [&] {
        NdtpControlRecord record;
        std::memset(&record, 0, sizeof record);
        std::strcpy(record.name, "gain");
        record.type = NDTP_TYPE_FLOAT;
        uint32_t handle = 0;
        init(0);
        create(args.at(0).c_str(), 4, &handle);
        refused = publish(handle, &record, 1);
        destroy(handle);
        term();
        set_log(nullptr, nullptr, nullptr);
    };
    bool still_loaded = true;
    if (args.at(1) == "worker") {
        Signal done;
        Signal unloaded;
        std::thread worker([&] {
            refuse();
            done.raise();
            unloaded.wait();
        });
        done.wait();
        library->unload();
        still_loaded = DynamicLibrary::is_in_process(path);
        unloaded.raise();
        worker.join();
    } else {
        refuse();
        library->unload();
        still_loaded = DynamicLibrary::is_in_process(path);
    }
    tell_parent("refused=" + std::to_string(refused) + " unloaded=" + (still_loaded ? "0" : "1"));
    return 0;
}

TEST(UnloadTest, ThePluginUnloadsAfterARefusedPublishAndItsThreadEnds) {
    LogCapture quiet;  // the parent's own probes of the channel stay out of the output
    for (const char* thread : {"main", "worker"}) {
        SCOPED_TRACE(thread);
        const std::string name = unique_name("unload");
        Dialtrove holder;
        ASSERT_TRUE(open_publisher(name, 4, &holder).ok());
        CtrlPlusInfo gain;
        gain.name = "gain";
        gain.type = CtrlType::Float;
        ASSERT_TRUE(holder.create_getter(std::vector<CtrlPlusInfo>{gain}));

        ChildProcess child("unload_after_refused_publish", {name, thread});
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.read_line(), "refused=0 unloaded=1");
        // A process that hangs as its worker ends is killed, and gives -1.
        EXPECT_EQ(child.wait(std::chrono::seconds(20)), 0);
    }
}
