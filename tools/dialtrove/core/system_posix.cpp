/*
 * Turns interrupt signals into a flag that loops can poll, and runs child programs through
 * posix_spawn. start_self and start_program each build an argument list and pass it to
 * spawn_child, which hands back a Child record. The caller polls that record with wait_child and
 * must give it to end_child, which frees it.
 */
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "system.h"

extern char** environ;

namespace dialtrove {
namespace tool {
namespace sys {

namespace {

// The language lets a signal handler write this type, and volatile makes polling loops read it
// afresh; nothing here clears it again.
volatile sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

std::string self_path() {
    char path[PATH_MAX] = {};
    // readlink adds no ending zero, so the returned length marks the end; a failure gives an empty
    // path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

struct Child {
    pid_t pid = -1;
    // Once waitpid has collected the child, the system may reuse its pid, so a reaped record is
    // never waited on or signalled again.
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

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

namespace {

Child* spawn_child(const std::string& in_program, std::vector<std::string> in_all, bool in_search_path) {
    std::vector<char*> argv;
    // The pointers lead into in_all, this function's own copy, which must stay unchanged until the
    // spawn call returns.
    for (auto& arg : in_all) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    auto* child = new Child;
    const int failed = in_search_path
                           ? posix_spawnp(&child->pid, in_program.c_str(), nullptr, nullptr, argv.data(), environ)
                           : posix_spawn(&child->pid, in_program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        delete child;
        return nullptr;
    }
    return child;
}

}  // namespace

Child* start_self(const std::vector<std::string>& in_args) {
    const std::string path = self_path();
    if (path.empty()) return nullptr;
    std::vector<std::string> all{path};
    all.insert(all.end(), in_args.begin(), in_args.end());
    return spawn_child(path, all, false);
}

Child* start_program(const std::string& in_program, const std::vector<std::string>& in_args) {
    std::vector<std::string> all{in_program};
    all.insert(all.end(), in_args.begin(), in_args.end());
    return spawn_child(in_program, all, true);
}

bool wait_child(Child* in_child, uint32_t in_timeout_ms, int* out_exit_code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(in_timeout_ms);
    while (!in_child->reaped) {
        int status = 0;
        const pid_t got = waitpid(in_child->pid, &status, WNOHANG);
        if (got == in_child->pid) {
            in_child->reaped = true;
            // A child ended by a signal reports as a shell would: SIGKILL, signal 9, gives 128 + 9
            // = 137.
            in_child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (got < 0 || std::chrono::steady_clock::now() >= deadline) {
            // waitpid gives 0 while the child runs, so a timeout of 0 checks just once;
            // out_exit_code stays untouched here.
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
        if (!wait_child(in_child, 2000, &code)) {
            // SIGKILL cannot be caught, so the blocking waitpid can follow; it collects the child
            // and leaves no zombie.
            kill(in_child->pid, SIGKILL);
            waitpid(in_child->pid, nullptr, 0);
        }
    }
    delete in_child;
}

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
