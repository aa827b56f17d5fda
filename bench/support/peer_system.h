// The system side of the benchmark helpers: peer_system_posix.cpp and peer_system_win32.cpp.
#pragma once

#include <string>
#include <vector>

#include "bench_support.h"

namespace dialtrove {
namespace bench {

unsigned long current_process_id();
void set_environment(const char* in_name, const std::string& in_value);

// Starts this program with in_args and a pipe from its standard output; null on failure.
PeerImpl* start_peer(const std::vector<std::string>& in_args);
// Writes in_text to the peer's standard input; false when it cannot.
bool write_input(PeerImpl* in_peer, const std::string& in_text);
// Appends what the peer printed; false when nothing came within in_timeout_ms or it closed.
bool read_output(PeerImpl* in_peer, std::string* out_text, int in_timeout_ms);
// Waits for the peer to end, kills it after in_timeout_ms, frees everything. Its exit code, or
// -1 when it was killed.
int finish_peer(PeerImpl* in_peer, int in_timeout_ms);

}  // namespace bench
}  // namespace dialtrove
