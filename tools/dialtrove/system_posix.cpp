/*
 * Starts further copies of the tool as child processes, turns stop signals into a flag that loops
 * can poll, and finds channels by their files under /dev/shm. A child goes from start_self through
 * wait_child to end_child, which frees it. Child keeps the exit code between those calls, because
 * the system hands out a process's status only once. interrupt_requested reports nothing until
 * install_interrupt_handler has run.
 */
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/posix_objects.h"
#include "system.h"

extern char** environ;

namespace dialtrove {
namespace tool {
namespace sys {

namespace {

// Nothing here sets this back to 0, so after one signal interrupt_requested stays true for the
// rest of the run.
volatile sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

std::string self_path() {
    char path[PATH_MAX] = {};
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty string, which start_self turns into nullptr.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// An object's name back from its file name: object_name writes '/' as %2F and '%' as %25.
std::string unescaped_object_name(const std::string& in_escaped) {
    std::string name;
    // A single pass from left to right, so decoded text is not decoded again: "a%252Fb" becomes
    // "a%2Fb", not "a/b".
    for (size_t i = 0; i < in_escaped.size(); ++i) {
        if (in_escaped.compare(i, 3, "%2F") == 0) {
            name += '/';
            i += 2;
        } else if (in_escaped.compare(i, 3, "%25") == 0) {
            name += '%';
            i += 2;
        } else {
            name += in_escaped[i];
        }
    }
    return name;
}

// The text must be longer than the ending, so an object named just "_getter" does not yield an
// empty channel name.
bool ends_with(const std::string& in_text, const std::string& in_end) {
    return in_text.size() > in_end.size() && in_text.compare(in_text.size() - in_end.size(), in_end.size(), in_end) == 0;
}

}  // namespace

struct Child {
    pid_t pid = -1;
    bool reaped = false;
    int exit_code = -1;
};

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool interrupt_requested() { return g_interrupted != 0; }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

Child* start_self(const std::vector<std::string>& in_args) {
    const std::string path = self_path();
    if (path.empty()) return nullptr;
    std::vector<std::string> all{path};
    all.insert(all.end(), in_args.begin(), in_args.end());
    // These pointers reach into the strings of all, so all must be complete before the first one
    // is taken and must outlive the spawn call.
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    auto* child = new Child;
    if (posix_spawn(&child->pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        delete child;
        return nullptr;
    }
    return child;
}

// A timeout of 0 still looks once. On false, out_exit_code is left unwritten and the caller still
// owns the child.
bool wait_child(Child* in_child, uint32_t in_timeout_ms, int* out_exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_timeout_ms);
    while (!in_child->reaped) {
        int status = 0;
        const pid_t got = waitpid(in_child->pid, &status, WNOHANG);
        if (got == in_child->pid) {
            in_child->reaped = true;
            // A child ended by a signal reports 128 plus its number, as shells do: SIGKILL, 9,
            // gives 137.
            in_child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (got < 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    *out_exit_code = in_child->exit_code;
    return true;
}

void end_child(Child* in_child) {
    if (in_child == nullptr) return;
    if (!in_child->reaped) {
        // SIGINT first, so that the child releases the channel as on Ctrl-C.
        kill(in_child->pid, SIGINT);
        int code = 0;
        // After SIGKILL the blocking waitpid collects the child, so that no zombie stays behind.
        if (!wait_child(in_child, 2000, &code)) {
            kill(in_child->pid, SIGKILL);
            waitpid(in_child->pid, nullptr, 0);
        }
    }
    delete in_child;
}

uint64_t mapped_size_for(uint64_t in_size) { return in_size; }

std::vector<std::string> channel_object_names() {
    // A channel's doorbell is the object "<channel>_knocker", its getter segment
    // "<channel>_getter"; no other object of a channel ends so.
    const std::string prefix = dialtrove::sys::posix::object_name("").substr(1);
    std::vector<std::string> names;
    std::error_code error;
    // An error ends the loop and keeps the names found so far. A channel with both objects present
    // is added twice.
    for (std::filesystem::directory_iterator it("/dev/shm", error), end; !error && it != end; it.increment(error)) {
        const std::string file = it->path().filename().string();
        if (file.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string object = unescaped_object_name(file.substr(prefix.size()));
        for (const std::string suffix : {"_knocker", "_getter"})
            if (ends_with(object, suffix)) names.push_back(object.substr(0, object.size() - suffix.size()));
    }
    return names;
}

// The library's description files and the tool's presets share the base folder on Linux.
bool user_data_folder(std::string* out_path) { return dialtrove::sys::machine_data_folder(out_path); }

bool make_private_folders(const std::string& in_path) { return dialtrove::sys::posix::make_private_folders(in_path); }

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
