/*
 * Runs a child program with pipes on its standard input and output and follows it from spawn to
 * exit. start_process fills an Impl that the other functions share: read_output and write_input
 * use its pipe ends, while wait_process and kill_process collect the exit status through reap. The
 * system hands that status out only once, so reap records it and later calls answer from the
 * record. close_process only closes the pipes and frees the record, so the child has to be waited
 * for or killed before it.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

#include "child_process_impl.h"

extern char** environ;

namespace dialtrove {
namespace test {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    bool reaped = false;
    int exit_code = -1;
};

std::string self_path() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

ChildProcess::Impl* start_process(const std::string& in_path, const std::vector<std::string>& in_args,
                                  bool in_merge_stderr, unsigned long* out_error) {
    int input[2];
    int output[2];
    // Close-on-exec keeps these descriptors out of the programs started here; the copies made by
    // dup2 below do not carry the flag and survive. Otherwise a child started later could hold
    // this one's input open and keep it from seeing the end.
    if (pipe2(input, O_CLOEXEC) != 0) {
        *out_error = static_cast<unsigned long>(errno);
        return nullptr;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        *out_error = static_cast<unsigned long>(errno);
        close(input[0]);
        close(input[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (in_merge_stderr) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);

    std::vector<std::string> all{in_path};
    all.insert(all.end(), in_args.begin(), in_args.end());
    std::vector<char*> argv;
    // argv points into these strings, so the vector has to be complete before the first pointer is
    // taken.
    for (auto& arg : all) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    auto* child = new ChildProcess::Impl;
    const int result = posix_spawn(&child->pid, in_path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    // While our own copy of the write end stayed open, read_output would never see the child's
    // output end.
    close(output[1]);
    if (result != 0) {
        *out_error = static_cast<unsigned long>(result);
        close(input[1]);
        close(output[0]);
        delete child;
        return nullptr;
    }
    child->to_child = input[1];
    child->from_child = output[0];
    return child;
}

ReadStatus read_output(ChildProcess::Impl* in_child, std::string* out_text, std::chrono::milliseconds in_timeout) {
    if (in_child->from_child < 0) return ReadStatus::Closed;
    pollfd entry{in_child->from_child, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(in_timeout.count()));
    if (ready == 0) return ReadStatus::TimedOut;
    // A wait interrupted by a signal counts as a timeout, so the caller can simply ask again.
    if (ready < 0) return errno == EINTR ? ReadStatus::TimedOut : ReadStatus::Closed;
    char buffer[4096];
    const ssize_t got = read(in_child->from_child, buffer, sizeof buffer);
    if (got <= 0) return ReadStatus::Closed;
    out_text->append(buffer, static_cast<size_t>(got));
    return ReadStatus::Data;
}

void write_input(ChildProcess::Impl* in_child, const std::string& in_text) {
    if (in_child->to_child < 0) return;
    signal(SIGPIPE, SIG_IGN);
    (void)!write(in_child->to_child, in_text.data(), in_text.size());
}

void close_input_of(ChildProcess::Impl* in_child) {
    if (in_child->to_child < 0) return;
    close(in_child->to_child);
    in_child->to_child = -1;
}

namespace {

bool reap(ChildProcess::Impl* in_child, int in_flags) {
    if (in_child->reaped) return true;
    int status = 0;
    if (waitpid(in_child->pid, &status, in_flags) != in_child->pid) return false;
    in_child->reaped = true;
    // A child ended by a signal has no exit code and is recorded as -1.
    in_child->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

}  // namespace

int wait_process(ChildProcess::Impl* in_child, std::chrono::milliseconds in_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    while (!reap(in_child, WNOHANG)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_process(in_child);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return in_child->exit_code;
}

void kill_process(ChildProcess::Impl* in_child) {
    if (in_child->reaped) return;
    ::kill(in_child->pid, SIGKILL);
    // Flags of 0 make this wait block until the killed child is collected, so no zombie stays
    // behind.
    reap(in_child, 0);
}

bool interrupt_process(ChildProcess::Impl* in_child) {
    // Once the child is reaped, the system may give its pid to another process, which must not get
    // the signal.
    return !in_child->reaped && ::kill(in_child->pid, SIGINT) == 0;
}

void close_process(ChildProcess::Impl* in_child) {
    if (in_child->to_child >= 0) close(in_child->to_child);
    if (in_child->from_child >= 0) close(in_child->from_child);
    delete in_child;
}

}  // namespace test
}  // namespace dialtrove
