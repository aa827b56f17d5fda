// Shared test helpers: names unique per run, log capture, and child processes that re-launch
// the test program itself in a named role.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dialtrove {
namespace test {

// A name no earlier or parallel run uses: prefix, process id, time and a counter.
std::string unique_name(const std::string& in_prefix);

// Collects every log text while it lives (the log callback is process-wide).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& in_text) const;
    void clear();
};

// A role is a function that runs in a child process: argv holds the arguments given to start.
using RoleFunction = int (*)(const std::vector<std::string>& in_args);

struct RoleRegistrar {
    RoleRegistrar(const char* in_name, RoleFunction in_function);
};

#define DIALTROVE_CHILD_ROLE(role_name)                                                  \
    static int role_name##_role(const std::vector<std::string>& args);                  \
    static ::dialtrove::test::RoleRegistrar role_name##_registrar(#role_name, role_name##_role); \
    static int role_name##_role(const std::vector<std::string>& args)

// In a child role: tell the parent something (one line on standard output) or wait for a line
// from it (standard input).
void tell_parent(const std::string& in_line);
std::string wait_for_parent();

// Runs the role named by argv, or the tests when there is none.
int run_tests_or_role(int argc, char** argv);

class ChildProcess {
public:
    // Starts this test program again in role in_role with in_args; its standard input and
    // output are pipes to this process.
    explicit ChildProcess(const std::string& in_role, const std::vector<std::string>& in_args = {});
    // Starts another program with the given arguments, with the same pipes. With
    // in_merge_stderr its standard error goes into the same pipe as its standard output.
    static std::unique_ptr<ChildProcess> program(const std::string& in_path, const std::vector<std::string>& in_args,
                                                 bool in_merge_stderr = false);
    ~ChildProcess();  // kills the child if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const;
    // The system's error code when the start failed (errno on Linux, GetLastError on
    // Windows); 0 when the child started.
    unsigned long start_error() const { return m_start_error; }
    // Reads the next line the child printed; empty with timed_out() true after the time-out.
    std::string read_line(std::chrono::milliseconds in_timeout = std::chrono::seconds(20));
    bool timed_out() const { return m_timed_out; }
    // Everything the child printed until it closed its output.
    std::string read_all(std::chrono::milliseconds in_timeout = std::chrono::seconds(20));
    void send_line(const std::string& in_line);
    // Closes the child's standard input: it reads the end of its input.
    void close_input();
    // Waits for the child to end; its exit code, or -1 when it had to be killed.
    int wait(std::chrono::milliseconds in_timeout = std::chrono::seconds(20));
    void kill();
    // Asks the child to stop as Ctrl-C does (SIGINT). False where the system offers no such
    // request for a child without a console (Windows).
    bool interrupt();

    struct Impl;

private:
    ChildProcess() = default;
    Impl* m_impl = nullptr;  // owned; freed by the system side
    std::string m_pending;
    bool m_timed_out = false;
    unsigned long m_start_error = 0;
};

// Path of the running test program.
std::string self_path();

}  // namespace test
}  // namespace dialtrove
