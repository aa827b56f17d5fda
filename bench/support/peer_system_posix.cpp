// Linux side of the benchmark helpers: posix_spawn with a pipe, poll for reads.
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "peer_system.h"

// Runs a second copy of the running program with pipes on its standard input and output, picks and
// pins processors, and makes shared-memory objects for a run to live beside. A peer's life is
// start_peer, any number of write_input and read_output calls, then one finish_peer, which frees
// the PeerImpl. choose_processors ranks processors by idle time from /proc/stat and then lets
// line_round_trip_ns decide between the best of them. Failures come back as null, false, -1 or a
// text; nothing here throws on its own account.
extern char** environ;

namespace dialtrove {
namespace bench {

// The names are from the peer's view: out_fd is our read end of its standard output, in_fd our
// write end of its standard input. start_peer fills all three fields, and finish_peer closes both
// descriptors and reaps the pid.
struct PeerImpl {
    pid_t pid = -1;
    int out_fd = -1;
    int in_fd = -1;
};

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }

// The 1 replaces a value that is already set. start_peer passes environ on, so a peer sees the
// change only if it is started afterwards.
void set_environment(const char* in_name, const std::string& in_value) { setenv(in_name, in_value.c_str(), 1); }

void end_with_parent() {
    // The request must come before the check below: the signal is sent only for a parent that dies
    // after this call, so the check catches one that died earlier.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) _exit(1);  // the parent is gone already
}

namespace {

// The idle time of every processor so far, in clock ticks, from /proc/stat; -1 where unknown.
std::vector<long long> idle_ticks() {
    // Indexed by processor number. Entries with no line in /proc/stat, or all of them when it
    // cannot be opened, stay -1.
    std::vector<long long> idle(CPU_SETSIZE, -1);
    std::ifstream stat("/proc/stat");
    std::string line;
    while (std::getline(stat, line)) {
        int cpu = -1;
        long long user = 0, nice = 0, system = 0, idle_time = 0, iowait = 0;
        // A line counts only when all six fields parse, and the range check keeps the index inside
        // the vector. Time spent waiting for I/O is added, since the processor is free then too.
        if (std::sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle_time,
                        &iowait) == 6 &&
            cpu >= 0 && cpu < CPU_SETSIZE)
            idle[static_cast<size_t>(cpu)] = idle_time + iowait;
    }
    return idle;
}

}  // namespace

bool choose_processors(int* out_controller, int* out_peer) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) return false;
    // The two processors that were idle longest over a fifth of a second, so that neither side
    // shares its processor with a busy program; the last ones when /proc/stat says nothing.
    const std::vector<long long> before = idle_ticks();
    // The counters run from boot, so only the difference between two readings tells how idle a
    // processor is now.
    usleep(200000);
    const std::vector<long long> after = idle_ticks();
    std::vector<std::pair<long long, int>> ranked;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        const size_t i = static_cast<size_t>(cpu);
        // An unknown reading ranks as 0, the same as fully busy.
        const long long idle = before[i] < 0 || after[i] < 0 ? 0 : after[i] - before[i];
        ranked.emplace_back(idle, cpu);
    }
    // Most idle first, and the higher number first among equals. With processors 0 to 7 and no
    // readings, every idle time is 0 and the order is 7, 6, 5 and so on.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& in_a, const auto& in_b) {
        return in_a.first != in_b.first ? in_a.first > in_b.first : in_a.second > in_b.second;
    });
    // Of the idlest few, the two nearest each other: on a virtual machine two processors may
    // sit on one part of the host or on two, and a cross-process exchange costs several times
    // more between far ones, so runs that took any idle pair would not agree.
    const size_t candidates = std::min<size_t>(ranked.size(), 6);
    // The two idlest are the answer unless a measurement below replaces them, so both outputs are
    // set even when every trip comes back as -1.
    double best = -1;
    *out_peer = ranked[0].second;
    *out_controller = ranked[1].second;
    // Six candidates make at most 15 pairs, tried with the idler ones first.
    for (size_t a = 0; a < candidates; ++a) {
        for (size_t b = a + 1; b < candidates; ++b) {
            const double trip = line_round_trip_ns(ranked[b].second, ranked[a].second);
            // A later pair must be more than a fifth faster to win, so that noise does not
            // displace an idler pair: against a best of 100 ns, 85 changes nothing and 79 takes
            // over.
            if (trip > 0 && (best < 0 || trip < best * 0.8)) {
                best = trip;
                *out_peer = ranked[a].second;
                *out_controller = ranked[b].second;
            }
        }
    }
    return true;
}

// Two threads pass a counter back and forth: the caller stores odd numbers, the echo thread
// answers each with the next even one. Both spin without sleeping, so the two processors must
// differ for the figure to mean anything.
double line_round_trip_ns(int in_first, int in_second) {
    if (in_first < 0 || in_second < 0) return -1;
    const auto pin_thread = [](int in_cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(in_cpu, &one);
        return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
    };
    constexpr long kTrips = 3000;
    constexpr long kWarmTrips = 1000;
    // Aligned to 64 bytes so that the counter does not straddle two cache lines. It is static,
    // hence shared by all callers: two calls must not overlap.
    alignas(64) static std::atomic<long> line{0};
    std::vector<double> rounds;
    for (int round = 0; round < 5; ++round) {
        line.store(0);
        // Started before the caller pins itself, because a new thread inherits its creator's
        // affinity.
        std::thread echo([&] {
            pin_thread(in_second);
            for (long i = 1; i < 2 * kTrips; i += 2) {
                while (line.load(std::memory_order_acquire) != i) {
                }
                line.store(i + 1, std::memory_order_release);
            }
        });
        cpu_set_t before;
        pthread_getaffinity_np(pthread_self(), sizeof before, &before);
        pin_thread(in_first);
        // The first trips wait for the echo thread to start on its processor: not timed.
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < 2 * kTrips; i += 2) {
            // At i = 2000 the 1000 warm-up trips are over and the clock starts again, which leaves
            // 2000 timed trips. If those take 200000 ns, the round counts as 100 ns.
            if (i == 2 * kWarmTrips) start = std::chrono::steady_clock::now();
            line.store(i + 1, std::memory_order_release);
            while (line.load(std::memory_order_acquire) != i + 2) {
            }
        }
        const auto took = std::chrono::steady_clock::now() - start;
        echo.join();
        // Gives the caller its old affinity back; otherwise it would stay on in_first after the
        // measurement.
        pthread_setaffinity_np(pthread_self(), sizeof before, &before);
        rounds.push_back(std::chrono::duration<double, std::nano>(took).count() / (kTrips - kWarmTrips));
    }
    std::sort(rounds.begin(), rounds.end());
    // The median of five rounds, so one or two disturbed rounds do not move the result.
    return rounds[rounds.size() / 2];
}

double process_cpu_seconds() {
    // RUSAGE_SELF covers all threads of this process, but not its peers.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void pin_to_processor(int in_processor) {
    if (in_processor < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(in_processor, &one);
    // The 0 means the calling thread. Threads it starts later inherit the mask, those already
    // running keep theirs.
    sched_setaffinity(0, sizeof one, &one);
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

PeerImpl* start_peer(const std::vector<std::string>& in_args) {
    int pipe_fds[2];
    int input_fds[2];
    // Close-on-exec keeps the four original descriptors out of the peer. If it inherited the write
    // end of its own input, it would never see that input end.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(input_fds, O_CLOEXEC) != 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 do not carry the close-on-exec flag, so they survive as the peer's
    // standard streams.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);

    std::vector<std::string> args{"/proc/self/exe"};
    args.insert(args.end(), in_args.begin(), in_args.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the spawn is done.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int result = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The peer has its own copies of these ends. Were ours left open, reading its output would
    // never report the end after it exits.
    close(pipe_fds[1]);
    close(input_fds[0]);
    if (result != 0) {
        close(pipe_fds[0]);
        close(input_fds[1]);
        return nullptr;
    }
    auto* peer = new PeerImpl;
    peer->pid = pid;
    peer->out_fd = pipe_fds[0];
    peer->in_fd = input_fds[1];
    return peer;
}

// A pipe may take only part of the text, so the loop goes on from what was written. It can block
// while the pipe is full.
bool write_input(PeerImpl* in_peer, const std::string& in_text) {
    size_t done = 0;
    while (done < in_text.size()) {
        const ssize_t wrote = write(in_peer->in_fd, in_text.data() + done, in_text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Takes one read of at most 512 bytes, which may hold part of a line or several; splitting is the
// caller's work. A closed pipe also wakes poll, and read then returns 0.
bool read_output(PeerImpl* in_peer, std::string* out_text, int in_timeout_ms) {
    pollfd entry{in_peer->out_fd, POLLIN, 0};
    if (poll(&entry, 1, in_timeout_ms) <= 0) return false;
    char buffer[512];
    const ssize_t got = read(in_peer->out_fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    out_text->append(buffer, static_cast<size_t>(got));
    return true;
}

int finish_peer(PeerImpl* in_peer, int in_timeout_ms) {
    // The end of its input tells a peer that waits for a line to end.
    close(in_peer->in_fd);
    int code = -1;
    // Looks every 5 ms: with a limit of 12 it checks at 0, 5, 10 and 15, then kills. A limit of 0
    // still allows one look.
    for (int waited = 0;; waited += 5) {
        int status = 0;
        const pid_t done = waitpid(in_peer->pid, &status, WNOHANG);
        if (done == in_peer->pid) {
            // A peer ended by a signal has no exit code and reports -1, like one killed here.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (waited >= in_timeout_ms) {
            kill(in_peer->pid, SIGKILL);
            // Reaps the killed process, which would otherwise remain as a zombie.
            waitpid(in_peer->pid, &status, 0);
            break;
        }
        usleep(5000);
    }
    close(in_peer->out_fd);
    delete in_peer;
    return code;
}

OtherObjects::OtherObjects(int in_count, bool in_foreign) {
    if (in_foreign && geteuid() != 0) {
        m_why_not = "objects of another user need root";
        return;
    }
    // Held objects need a descriptor each.
    rlimit limit{};
    // 256 descriptors are kept for everything else, so 1000 objects ask for 1256, or the hard
    // limit if that is lower.
    if (!in_foreign && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(in_count) + 256) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(in_count) + 256);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::string prefix = "/vantrell-" + std::to_string(getuid()) + "-" + unique_name("dtbench_other");
    for (int i = 0; i < in_count; ++i) {
        const std::string name = prefix + "_" + std::to_string(i);
        // O_EXCL makes an existing name an error instead of taking over an object that is not
        // ours.
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            m_why_not = "cannot make " + name + ": " + std::strerror(errno);
            return;
        }
        // Recorded before the steps that may fail, so the destructor removes this object too.
        m_names.push_back(name);
        if (in_foreign) {
            // nobody's, as another user's junk would be
            if (fchown(fd, 65534, 65534) != 0) m_why_not = std::string("fchown: ") + std::strerror(errno);
            close(fd);
        } else {
            // The shared lock lasts as long as the descriptor stays open, which is why it is kept
            // in m_handles.
            flock(fd, LOCK_SH);
            m_handles.push_back(fd);
        }
        if (!m_why_not.empty()) return;
    }
}

OtherObjects::~OtherObjects() {
    for (intptr_t fd : m_handles) close(static_cast<int>(fd));
    // Shared-memory names outlive their descriptors, and foreign objects have no descriptor left
    // here, so each is removed by name.
    for (const std::string& name : m_names) shm_unlink(name.c_str());
}

}  // namespace bench
}  // namespace dialtrove
