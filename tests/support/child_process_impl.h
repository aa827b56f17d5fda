// The system side of ChildProcess: child_process_posix.cpp and child_process_win32.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace dialtrove {
namespace test {

enum class ReadStatus { Data, TimedOut, Closed };

// With in_merge_stderr the child's standard error goes to its output pipe; otherwise it shares ours.
// Null when the child could not be started; *out_error then holds the system's error code.
ChildProcess::Impl* start_process(const std::string& in_path, const std::vector<std::string>& in_args,
                                  bool in_merge_stderr, unsigned long* out_error);
// Appends what the child printed to *out_text, waiting at most in_timeout for something.
ReadStatus read_output(ChildProcess::Impl* in_child, std::string* out_text, std::chrono::milliseconds in_timeout);
void write_input(ChildProcess::Impl* in_child, const std::string& in_text);
void close_input_of(ChildProcess::Impl* in_child);
// The exit code, or -1 when the child did not end in time (it is then killed).
int wait_process(ChildProcess::Impl* in_child, std::chrono::milliseconds in_timeout);
void kill_process(ChildProcess::Impl* in_child);
// Sends the child the interrupt that Ctrl-C sends; false when the system cannot.
bool interrupt_process(ChildProcess::Impl* in_child);
// Closes every handle and frees the record.
void close_process(ChildProcess::Impl* in_child);
unsigned long current_process_id();

int run_role(int argc, char** argv);

}  // namespace test
}  // namespace dialtrove
