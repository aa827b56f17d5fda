// Helpers shared by the benchmark programs: a monotonic clock, names unique per run, records
// to send, a private folder for files, and a peer process that runs this program in a role.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialtrove.h"

namespace dialtrove {
namespace bench {

// Nanoseconds on a monotonic clock.
int64_t now_ns();

// A name that no earlier or parallel run uses: prefix, process id and a counter.
std::string unique_name(const std::string& in_prefix);

// in_count Float records named "c0", "c1", ... with value i and bounds 0 and 1000000.
std::vector<ControlRecord> make_records(uint32_t in_count);
std::vector<CtrlInfo> make_infos(uint32_t in_count);
std::vector<Ctrl> make_ctrls(uint32_t in_count);

// A fresh folder of our own below the system's temporary folder, removed with all it holds
// by the destructor. On Linux it also stands for the user's data and configuration folders
// (XDG_DATA_HOME, XDG_CONFIG_HOME), so that nothing reaches the developer's real ones.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct PeerImpl;

// This program started again with in_args; its standard input and output are pipes from and
// to us. The destructor kills it if it still runs. A peer dies with its parent (Linux) or sees
// its input end when the parent is gone (both systems), so an interrupted run leaves no process.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& in_args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return m_impl != nullptr; }
    // The next line the peer printed, without its line end; empty after in_timeout_ms.
    std::string read_line(int in_timeout_ms);
    // One line to the peer's standard input; false when it cannot be written.
    bool send_line(const std::string& in_line);
    // Waits for the peer to end; its exit code, or -1 when it had to be killed.
    int wait(int in_timeout_ms);

private:
    PeerImpl* m_impl;
    std::string m_pending;
};

// In a peer: one line to the parent, flushed at once.
void tell_parent(const std::string& in_line);
// In a peer: waits for the parent's next line, without its line end; false when the input
// ended (the parent is gone).
bool read_parent_line(std::string* out_line);
// Lets this process open as many descriptors as the system allows it (the soft limit raised to
// the hard one), for cases that hold a thousand channels.
void raise_descriptor_limit();
// Keeps this process from outliving its parent where the system allows it.
void end_with_parent();
// Two processors for the two sides of a run, so that the scheduler does not move them mid-run:
// of those this process may use, the two that were idle longest over a fifth of a second. False
// where fewer than two are available, or on Windows, where Wine's scheduler decides.
bool choose_processors(int* out_controller, int* out_peer);
// Keeps this process on one processor; a negative number leaves it free.
void pin_to_processor(int in_processor);
// The placement of two processors: the median time, in nanoseconds, that one cache line takes to
// go from a thread on in_first to a thread on in_second and back (two threads of this process
// pinned there, passing a counter). On a virtual machine it tells whether the two sit near each
// other on the host (tens of ns) or far (hundreds), which changes every cross-process figure.
// -1 where the system cannot pin threads (Windows under Wine).
double line_round_trip_ns(int in_first, int in_second);
// Processor time this process has used so far (user and system), in seconds.
double process_cpu_seconds();

}  // namespace bench
}  // namespace dialtrove
