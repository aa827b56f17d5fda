// What the tool needs from the system, one implementation file per system: interrupts, its own
// path and process id, and starting itself or another program as a second process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialtrove {
namespace tool {
namespace sys {

// Ctrl-C (and on Linux SIGTERM and SIGHUP) only sets a flag, so that the loops end normally
// and release the channel.
void install_interrupt_handler();
bool interrupt_requested();

unsigned long process_id();
// The machine's host name as the system gives it; "localhost" when it gives none.
std::string host_name();

struct Child;
// Starts this program again with in_args; it shares this process's standard input, output
// and error. Null when it cannot be started.
Child* start_self(const std::vector<std::string>& in_args);
// Starts another program, found on PATH, with in_args; it shares this process's standard
// input, output and error. Null when it cannot be started (it is not installed).
Child* start_program(const std::string& in_program, const std::vector<std::string>& in_args);
// Waits at most in_timeout_ms; true when the child has ended, with its exit code.
bool wait_child(Child* in_child, uint32_t in_timeout_ms, int* out_exit_code);
// Stops the child if it still runs and frees the record.
void end_child(Child* in_child);

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
