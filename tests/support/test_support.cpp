/*
 * Gives tests unique names, captured log lines and child processes driven over pipes. A role
 * registers itself by name at static initialization; ChildProcess starts this same program with
 * that name, and run_role looks it up in the child. Parent and child then exchange text lines,
 * with output not yet handed out kept in m_pending. The captured log lines are process-wide state
 * behind one mutex.
 */
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

#include "child_process_impl.h"
#include "dialutils.h"

namespace dialtrove {
namespace test {

std::string unique_name(const std::string& in_prefix) {
    static std::atomic<unsigned> counter{0};
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // The counter separates names made within the same clock tick, also across threads, since its
    // increment is atomic.
    return in_prefix + "_" + std::to_string(current_process_id()) + "_" + std::to_string(ticks % 1000000007) + "_" +
           std::to_string(counter++);
}

namespace {

std::mutex g_log_mutex;
std::vector<std::string> g_log_lines;

void capture_log(const char* in_text) {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    g_log_lines.emplace_back(in_text);
}

}  // namespace

// Emptying comes before installing the callback, so lines from an earlier capture do not show up
// in this one. The store is shared, so a second capture alive at the same time would clear the
// first one's lines.
LogCapture::LogCapture() {
    clear();
    set_log_callback(capture_log);
}

LogCapture::~LogCapture() { set_log_callback(nullptr); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    return g_log_lines;
}

// Matches a whole line, not a part of one. It searches a copy, so the mutex is not held during the
// comparison.
bool LogCapture::contains(const std::string& in_text) const {
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& line) { return line == in_text; });
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(g_log_mutex);
    g_log_lines.clear();
}

namespace {

// A local static is built on first use, so registrars in other source files can add roles during
// static initialization, whatever order those files are initialized in.
std::map<std::string, RoleFunction>& roles() {
    static std::map<std::string, RoleFunction> table;
    return table;
}

}  // namespace

// Registering a name twice keeps the later function.
RoleRegistrar::RoleRegistrar(const char* in_name, RoleFunction in_function) { roles()[in_name] = in_function; }

void tell_parent(const std::string& in_line) {
    std::fputs((in_line + "\n").c_str(), stdout);
    // Standard output to a pipe is normally buffered in full, so without the flush the parent
    // could wait for a line still held here.
    std::fflush(stdout);
}

std::string wait_for_parent() {
    std::string line;
    std::getline(std::cin, line);
    return line;
}

// Expects at least three arguments: for "prog --child-role echo a b" the role is "echo" and it
// receives "a" and "b". The role's return value is passed back to the caller.
int run_role(int argc, char** argv) {
    const auto found = roles().find(argv[2]);
    if (found == roles().end()) {
        std::fprintf(stderr, "unknown child role %s\n", argv[2]);
        return 99;
    }
    std::vector<std::string> args(argv + 3, argv + argc);
    return found->second(args);
}

ChildProcess::ChildProcess(const std::string& in_role, const std::vector<std::string>& in_args) {
    std::vector<std::string> args{"--child-role", in_role};
    args.insert(args.end(), in_args.begin(), in_args.end());
    m_impl = start_process(self_path(), args, false, &m_start_error);
}

std::unique_ptr<ChildProcess> ChildProcess::program(const std::string& in_path,
                                                    const std::vector<std::string>& in_args,
                                                    bool in_merge_stderr) {
    // The default constructor is private, so std::make_unique could not call it.
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->m_impl = start_process(in_path, in_args, in_merge_stderr, &child->m_start_error);
    return child;
}

ChildProcess::~ChildProcess() {
    if (m_impl) {
        kill_process(m_impl);
        close_process(m_impl);
    }
}

bool ChildProcess::started() const { return m_impl != nullptr; }

// Serves a line from m_pending first and reads more only when no newline is there. With
// "one\r\ntw" pending it returns "one" and keeps "tw" for the next call. A closed output or a
// child that never started also gives an empty string with m_timed_out set.
std::string ChildProcess::read_line(std::chrono::milliseconds in_timeout) {
    m_timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    for (;;) {
        const auto end = m_pending.find('\n');
        if (end != std::string::npos) {
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_impl || now >= deadline) break;
        // Each read gets only the time left, so output arriving in pieces cannot stretch the total
        // wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const ReadStatus status = read_output(m_impl, &m_pending, left);
        if (status == ReadStatus::Closed) break;
    }
    m_timed_out = true;
    return std::string();
}

std::string ChildProcess::read_all(std::chrono::milliseconds in_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    while (m_impl) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (read_output(m_impl, &m_pending, left) == ReadStatus::Closed) break;
    }
    // Includes what earlier read_line calls left pending, and leaves m_pending empty. At the
    // deadline it returns what has arrived so far.
    std::string all;
    all.swap(m_pending);
    all.erase(std::remove(all.begin(), all.end(), '\r'), all.end());
    return all;
}

void ChildProcess::send_line(const std::string& in_line) {
    if (m_impl) write_input(m_impl, in_line + "\n");
}

void ChildProcess::close_input() {
    if (m_impl) close_input_of(m_impl);
}

int ChildProcess::wait(std::chrono::milliseconds in_timeout) {
    if (!m_impl) return -1;
    return wait_process(m_impl, in_timeout);
}

void ChildProcess::kill() {
    if (m_impl) kill_process(m_impl);
}

bool ChildProcess::interrupt() { return m_impl != nullptr && interrupt_process(m_impl); }

}  // namespace test
}  // namespace dialtrove
