// The system side of the benchmark helpers: peer_system_posix.cpp and peer_system_win32.cpp.
#pragma once

#include <cstdint>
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

// Objects beside a channel, as other channels and other users leave them. Linux: in_count
// shared-memory objects named as this user's objects are (vantrell-<uid>-*), held by this
// process as live channels hold theirs, or, with in_foreign, owned by another user (needs
// root). Windows: in_count named file mappings; there is no foreign case. The destructor
// removes them.
class OtherObjects {
public:
    OtherObjects(int in_count, bool in_foreign);
    ~OtherObjects();
    OtherObjects(const OtherObjects&) = delete;
    OtherObjects& operator=(const OtherObjects&) = delete;
    // Empty when every object was made, else why not.
    const std::string& why_not() const { return m_why_not; }

private:
    std::vector<std::string> m_names;
    std::vector<intptr_t> m_handles;
    std::string m_why_not;
};

}  // namespace bench
}  // namespace dialtrove
