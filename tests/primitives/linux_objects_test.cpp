// The Linux backend tried the way an adversary or a bad day tries it: another local user who
// takes names first, a /dev/shm too small for a channel, careless same-user peers, processes
// that die or stop while they hold a lock, and channels whose holders crashed.
// Cases that need root (a second user, a private mount namespace) run as root and are skipped
// with the reason otherwise; everything they make lives in a private mount namespace, a
// private folder or a user removed again, so no other run on the machine sees it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <setjmp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialtrove.h"
#include "dialtrove_editor.h"
#include "dialutils.h"
#include "platform/linux/posix_objects.h"
#include "platform/platform.h"
#include "raw_peer.h"
#include "scoped_env.h"
#include "second_user_posix.h"
#include "log_lines.h"
#include "test_support.h"

using namespace dialtrove;
using namespace dialtrove::test;

namespace {

// Exit code of a child role that could not set up what its case needs.
constexpr int kCannotRun = 77;

bool exists(const std::string& in_path) {
    struct stat info {};
    return lstat(in_path.c_str(), &info) == 0;
}

// Makes a shared-memory object as a careless or hostile peer would: mode, size, and whether
// it keeps a shared flock (so that the library takes it for a live object). Returns the
// descriptor (closed by the caller), or -1.
int plant_object(const std::string& in_object, mode_t in_mode, off_t in_size, bool in_hold) {
    const int fd = shm_open(in_object.c_str(), O_RDWR | O_CREAT | O_EXCL, in_mode);
    if (fd < 0) return -1;
    fchmod(fd, in_mode);
    if (ftruncate(fd, in_size) != 0 || (in_hold && flock(fd, LOCK_SH) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<ControlRecord> float_records(uint32_t in_count) {
    std::vector<ControlRecord> records(in_count);
    for (uint32_t i = 0; i < in_count; ++i) {
        records[i] = ControlRecord{};
        std::snprintf(records[i].name, sizeof records[i].name, "f%u", i);
        records[i].type = static_cast<uint32_t>(CtrlType::Float);
    }
    return records;
}

// A private mount namespace with its own small /dev/shm and /tmp: what the child does there is
// gone when it ends. False when the system does not allow it (not root, or no namespaces).
bool enter_private_mounts(const std::string& in_shm_size) {
    if (unshare(CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + in_shm_size + ",mode=1777";
    return mount("tmpfs", "/dev/shm", "tmpfs", 0, options.c_str()) == 0 &&
           mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m,mode=1777") == 0;
}

// In a child: runs in_work as user in_uid in a forked process and waits until it has done it;
// the process then stays (holding what it made) until the returned pid is killed.
template <typename Work>
pid_t as_other_user(uid_t in_uid, gid_t in_gid, Work in_work) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        if (setgid(in_gid) != 0 || setuid(in_uid) != 0) _exit(1);
        // It ends with the child that made it, however that ends. Set after the change of user,
        // which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(1);
        const char done = in_work() ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char done = 'n';
    const bool ok = read(ready[0], &done, 1) == 1 && done == 'y';
    close(ready[0]);
    if (!ok && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void end_process(pid_t in_pid) {
    if (in_pid <= 0) return;
    kill(in_pid, SIGCONT);
    kill(in_pid, SIGKILL);
    waitpid(in_pid, nullptr, 0);
}

// Every log line of a child goes to its parent, one per line, after "log: ".
void forward_log(const char* in_text) { tell_parent(std::string("log: ") + in_text); }

// Reads a child's lines until it ends: its exit code, and its log lines into *out_log.
int finish(ChildProcess& io_child, std::vector<std::string>* out_log) {
    for (;;) {
        const std::string line = io_child.read_line();
        if (line.empty()) break;
        if (line.rfind("log: ", 0) == 0) out_log->push_back(line.substr(5));
    }
    return io_child.wait();
}

bool any_contains(const std::vector<std::string>& in_lines, const std::string& in_text) {
    for (const std::string& line : in_lines)
        if (line.find(in_text) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& in_lines) {
    std::string text;
    for (const std::string& line : in_lines) text += line + "\n";
    return text;
}

// ---- Child roles ----------------------------------------------------------------------------

// Child, in a private mount namespace with a /dev/shm of args[0]: makes a channel of capacity
// args[1] and publishes and sets all of it. Exit 0 when every step worked, 2 when init failed.
DIALTROVE_CHILD_ROLE(channel_on_small_shm) {
    if (!enter_private_mounts(args.at(0))) return kCannotRun;
    set_log_callback(forward_log);
    const auto capacity = static_cast<uint32_t>(std::stoul(args.at(1)));
    Dialtrove publisher;
    if (publisher.init("small_shm", capacity) < 0) return 2;
    const std::vector<ControlRecord> records = float_records(capacity);
    Dialtrove controller;
    if (!publisher.create_getter(records.data(), capacity) || controller.init("small_shm", capacity) < 0 ||
        !controller.set_controls(records.data(), capacity))
        return 3;
    return 0;
}

// Child, in a private mount namespace: another user (uid args[2], gid args[3]) first makes
// object args[0] (mode 0666, size args[1], holding it; a lock file is held exclusively), or,
// given args[4], the folder args[4] with the file args[0] in it, held; or, when args[0] is
// "junk", args[1] empty objects named as this user's objects are named. Then this user makes
// channel "squatted", publishes and sets. Exit 0 when the channel works, 2 when an init failed,
// 3 when publishing failed, 4 when the controller's set_controls failed, 5 when the other
// user's objects were touched.
DIALTROVE_CHILD_ROLE(channel_after_squatter) {
    if (!enter_private_mounts("16m")) return kCannotRun;
    set_log_callback(forward_log);
    const uid_t uid = static_cast<uid_t>(std::stoul(args.at(2)));
    const gid_t gid = static_cast<gid_t>(std::stoul(args.at(3)));
    const std::string object = args.at(0);
    const off_t size = std::stol(args.at(1));
    const std::string folder = args.size() > 4 ? args.at(4) : std::string();
    const std::string junk_prefix = "/vantrell-" + std::to_string(getuid()) + "-junk";
    // The fallback folder is the one in question: the runtime folder must not stand in for it.
    if (!folder.empty()) unsetenv("XDG_RUNTIME_DIR");
    const pid_t squatter = as_other_user(uid, gid, [&] {
        if (object == "junk") {
            for (off_t i = 0; i < size; ++i) {
                const int fd = plant_object(junk_prefix + std::to_string(i), 0600, 0, false);
                if (fd < 0) return false;
                close(fd);
            }
            return true;
        }
        if (!folder.empty()) {
            // A folder where the lock file once was, and a file in it that is held.
            if (mkdir(folder.c_str(), 0777) != 0) return false;
            chmod(folder.c_str(), 0777);
            const int fd = open((folder + object).c_str(), O_RDWR | O_CREAT, 0666);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        }
        const int fd = plant_object(object, 0666, size, true);
        // A lock file is held exclusively, as a process inside it would hold it.
        const bool is_lock = object.size() > 5 && object.compare(object.size() - 5, 5, ".lock") == 0;
        return fd >= 0 && (!is_lock || flock(fd, LOCK_EX) == 0);
    });
    if (squatter < 0) return kCannotRun;
    int result = 0;
    for (int round = 0; round < (object == "junk" ? 20 : 1) && result == 0; ++round) {
        Dialtrove publisher;
        Dialtrove controller;
        const std::vector<ControlRecord> records = float_records(4);
        if (publisher.init("squatted", 4) < 0)
            result = 2;
        else if (!publisher.create_getter(records.data(), 4))
            result = 3;
        else if (controller.init("squatted", 4) < 0)
            result = 2;
        else if (!controller.set_controls(records.data(), 4))
            result = 4;
    }
    if (object == "junk" && result == 0) {
        for (off_t i = 0; i < size; ++i)
            if (!exists("/dev/shm" + junk_prefix + std::to_string(i))) result = 5;
    }
    end_process(squatter);
    return result;
}

// Child: holds object args[0] of this user exclusively, as its last holder does for the moment
// of removing it, and says so; the parent then stops or kills it.
DIALTROVE_CHILD_ROLE(remover_of_object) {
    const int fd = shm_open(args.at(0).c_str(), O_RDWR, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    tell_parent(std::to_string(getpid()));
    wait_for_parent();
    return 0;
}

// Child: with XDG_RUNTIME_DIR set to args[1] (or unset for "-"), makes and gives up channel
// args[0] args[2] times, each time looking in its own maps for a mapping of an object that was
// removed while it held it. Prints "<failed inits> <such mappings>".
DIALTROVE_CHILD_ROLE(channel_cycles) {
    if (args.at(1) == "-")
        unsetenv("XDG_RUNTIME_DIR");
    else
        setenv("XDG_RUNTIME_DIR", args.at(1).c_str(), 1);
    const std::string object = "/dev/shm/vantrell-" + std::to_string(getuid()) + "-" + args.at(0);
    const int cycles = std::stoi(args.at(2));
    const std::vector<ControlRecord> records = float_records(2);
    // The two take turns at the doorbell: a publish refused while the other holds it is logged.
    set_log_callback([](const char*) {});
    int failed = 0;
    int removed = 0;
    for (int i = 0; i < cycles; ++i) {
        Dialtrove channel;
        if (channel.init(args.at(0), 2) < 0) {
            ++failed;
            continue;
        }
        channel.create_getter(records.data(), 2);
        FILE* maps = std::fopen("/proc/self/maps", "r");
        char line[512];
        while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr)
            if (std::strstr(line, object.c_str()) != nullptr && std::strstr(line, "(deleted)") != nullptr) ++removed;
        if (maps != nullptr) std::fclose(maps);
    }
    tell_parent(std::to_string(failed) + " " + std::to_string(removed));
    return 0;
}

// Child: publishes channel args[0] (capacity 4), then args[1] times forks a process that gives
// up the inherited channel (as release, ndtpDestroyHandle or ndtpTermLib at its exit do) and
// ends; after each it says "forked" and, told "poll", polls for up to 5 s for the value the
// parent set, answering "got" or "lost".
DIALTROVE_CHILD_ROLE(forking_publisher) {
    Dialtrove channel;
    const std::vector<ControlRecord> records = float_records(4);
    if (channel.init(args.at(0), 4) != 0 || !channel.create_getter(records.data(), 4)) return 1;
    const int rounds = std::stoi(args.at(1));
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            channel.release();
            _exit(0);
        }
        if (child < 0 || waitpid(child, nullptr, 0) != child) return 2;
        tell_parent("forked");
        if (wait_for_parent() != "poll") return 3;
        ControlRecord out[4];
        uint32_t count = 0;
        bool got = false;
        for (int i = 0; i < 5000 && !got; ++i) {
            got = channel.check_controls(out, 4, &count);
            if (!got) usleep(1000);
        }
        tell_parent(got ? "got" : "lost");
    }
    return 0;
}

// Child: with at most args[1] descriptors, publishes channels args[0]_0, _1, ... until one
// fails, and prints how many worked; its log goes to the parent.
DIALTROVE_CHILD_ROLE(channels_until_no_descriptors) {
    set_log_callback(forward_log);
    const rlimit limit{std::stoul(args.at(1)), std::stoul(args.at(1))};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kCannotRun;
    std::vector<std::unique_ptr<Dialtrove>> channels;
    const std::vector<ControlRecord> records = float_records(2);
    for (int i = 0; i < 10000; ++i) {
        auto channel = std::make_unique<Dialtrove>();
        if (channel->init(args.at(0) + "_" + std::to_string(i), 2) != 0 || !channel->create_getter(records.data(), 2))
            break;
        channels.push_back(std::move(channel));
    }
    tell_parent(std::to_string(channels.size()));
    return 0;
}

// Child: a controller of channel args[0]_0 is opened first; then, with at most args[1]
// descriptors, channels args[0]_0, _1, ... are published until one fails. The controller then
// sets values (its first knock needs a descriptor too), and every channel is given up.
DIALTROVE_CHILD_ROLE(channels_released_at_descriptor_limit) {
    set_log_callback(forward_log);
    const std::vector<ControlRecord> records = float_records(2);
    Dialtrove controller;
    if (controller.init(args.at(0) + "_0", 2) != 0) return 1;
    const rlimit limit{std::stoul(args.at(1)), std::stoul(args.at(1))};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return kCannotRun;
    std::vector<std::unique_ptr<Dialtrove>> channels;
    for (int i = 0; i < 10000; ++i) {
        auto channel = std::make_unique<Dialtrove>();
        if (channel->init(args.at(0) + "_" + std::to_string(i), 2) != 0 || !channel->create_getter(records.data(), 2))
            break;
        channels.push_back(std::move(channel));
    }
    tell_parent("made " + std::to_string(channels.size()));
    tell_parent(controller.set_controls(records.data(), 2) ? "set" : "not set");
    channels.clear();
    controller.release();
    return 0;
}

// Child, in a private mount namespace: leaves a channel object as a crashed process leaves it
// (a minute old, nobody holding it), then args[0] files of another user (uid 65534) above it,
// and then, as a fresh process, makes one channel. Exit 0 when that removed the crashed one,
// 2 when it is still there.
DIALTROVE_CHILD_ROLE(sweep_past_foreign_entries) {
    if (!enter_private_mounts("16m")) return kCannotRun;
    const std::string crashed = "/vantrell-" + std::to_string(getuid()) + "-crashed_getter";
    const int fd = plant_object(crashed, 0600, 4096, false);
    if (fd < 0) return kCannotRun;
    const timespec when[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    futimens(fd, when);
    close(fd);
    for (int i = 0; i < std::stoi(args.at(0)); ++i) {
        const int other = plant_object("/other-user-file-" + std::to_string(i), 0600, 0, false);
        if (other < 0 || fchown(other, 65534, 65534) != 0) return kCannotRun;
        close(other);
    }
    Dialtrove channel;
    if (channel.init("fresh", 4) != 0) return 1;
    return exists("/dev/shm" + crashed) ? 2 : 0;
}

// Child: cuts the object of this user named args[0] (as object_name makes it) to args[1] bytes,
// as a careless or hostile peer of the same user may.
DIALTROVE_CHILD_ROLE(object_cutter) {
    const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + args.at(0);
    const int fd = shm_open(object.c_str(), O_RDWR, 0600);
    if (fd < 0) return 1;
    const int result = ftruncate(fd, std::stol(args.at(1)));
    close(fd);
    return result == 0 ? 0 : 2;
}

// Child: a host with a SIGBUS handler of its own (installed before the library's), which
// counts what reaches it and jumps back out of a fault. It makes channel args[0] and a file of
// its own mapped and cut; then a fault in its own mapping and a SIGBUS it sends itself must
// reach its handler, and a fault in the channel's cut setter must not. Exit 0 when all of that
// holds; the digit says which step failed otherwise.
sigjmp_buf g_host_jump;
volatile sig_atomic_t g_host_bus_errors = 0;
void host_bus_handler(int, siginfo_t* in_info, void*) {
    ++g_host_bus_errors;
    if (in_info->si_code > 0) siglongjmp(g_host_jump, 1);  // a fault: the touch is not done again
}
DIALTROVE_CHILD_ROLE(host_with_bus_handler) {
    struct sigaction action {};
    action.sa_sigaction = host_bus_handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGBUS, &action, nullptr) != 0) return kCannotRun;
    Dialtrove publisher;
    const std::vector<ControlRecord> records = float_records(4);
    if (publisher.init(args.at(0), 4) != 0 || !publisher.create_getter(records.data(), 4)) return 1;
    // The host's own shared file, cut under its mapping.
    char path[] = "/tmp/dt_host_bus_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0 || ftruncate(fd, 8192) != 0) return kCannotRun;
    unlink(path);
    auto* own = static_cast<volatile uint8_t*>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (own == MAP_FAILED || ftruncate(fd, 0) != 0) return kCannotRun;
    if (sigsetjmp(g_host_jump, 1) == 0) {
        own[4096] = 1;
        return 2;  // the touch of a cut page went on: not possible
    }
    if (g_host_bus_errors != 1) return 3;
    raise(SIGBUS);
    if (g_host_bus_errors != 2) return 4;
    // The channel's setter, cut: the library's guard takes the fault, the host sees nothing.
    const std::string setter = "/vantrell-" + std::to_string(getuid()) + "-" + args.at(0) + "_setter";
    const int setter_fd = shm_open(setter.c_str(), O_RDWR, 0600);
    if (setter_fd < 0 || ftruncate(setter_fd, 0) != 0) return kCannotRun;
    close(setter_fd);
    ControlRecord out[4];
    uint32_t count = 0;
    if (sigsetjmp(g_host_jump, 1) != 0) return 5;  // the fault reached the host's handler
    if (publisher.get_controls(out, 4, &count)) return 6;
    if (g_host_bus_errors != 2) return 7;
    return 0;
}

// Child: makes channel args[0] of capacity 4 and publishes on it (which takes the getter's
// mutex and copies into the segment). Exit 0 when both worked, 2 when init failed, 3 when
// publishing failed; its log goes to the parent. args[1], when given, is how long a join waits
// for an object held for removal, in milliseconds.
DIALTROVE_CHILD_ROLE(channel_init) {
    if (args.size() > 1) sys::posix::set_join_timeout_ms(static_cast<uint32_t>(std::stoul(args[1])));
    set_log_callback(forward_log);
    Dialtrove channel;
    if (channel.init(args.at(0), 4) < 0) return 2;
    const std::vector<ControlRecord> records = float_records(4);
    return channel.create_getter(records.data(), 4) ? 0 : 3;
}

// Child: holds the doorbells args[1..] and never reads them, until the parent ends it.
DIALTROVE_CHILD_ROLE(paused_publishers) {
    std::vector<Knocker> knockers(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        if (knockers[i].init(args[i].c_str()) != 0 || knockers[i].create() != 0) return 1;
    tell_parent("holding");
    wait_for_parent();
    return 0;
}

// Child: holds the doorbells args[..]; "read" answers with one letter per doorbell, in order:
// 'k' when knocks were waiting, 's' when not. Any other line ends it.
DIALTROVE_CHILD_ROLE(doorbells_reader) {
    std::vector<Knocker> knockers(args.size());
    for (size_t i = 0; i < args.size(); ++i)
        if (knockers[i].init(args[i].c_str()) != 0 || knockers[i].create() != 0) return 1;
    tell_parent("holding");
    while (wait_for_parent() == "read") {
        std::string answer;
        for (Knocker& knocker : knockers) answer += knocker.read_slot_once() ? 'k' : 's';
        tell_parent(answer);
    }
    return 0;
}

// Child: makes the doorbell args[0], knocks args[1] times itself and leaves without reading,
// killed (args[2] "die") or closing properly.
DIALTROVE_CHILD_ROLE(bell_knocked_and_left) {
    Knocker knocker;
    if (knocker.init(args.at(0).c_str()) != 0 || knocker.create() != 0) return 1;
    for (int i = 0; i < std::stoi(args.at(1)); ++i) knocker.knock();
    if (args.at(2) == "die") raise(SIGKILL);
    return 0;
}

bool can_use_mount_namespaces(std::string* out_why_not) {
    if (geteuid() != 0) {
        *out_why_not = "needs root for a private mount namespace with a small /dev/shm";
        return false;
    }
    return true;
}

class LinuxObjectsTest : public ::testing::Test {
protected:
    std::string name = unique_name("dt_lx");
};

}  // namespace

// ---- Space ----------------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, AChannelTooLargeForDevShmFailsAtInitAndSaysWhy) {
    std::string why_not;
    if (!can_use_mount_namespaces(&why_not)) GTEST_SKIP() << why_not;
    struct Case {
        const char* label;
        const char* shm_size;
        const char* capacity;
        int exit_code;
    };
    const Case cases[] = {
        {"fits", "1m", "64", 0},
        {"1 MiB, capacity 8192 (two 2 MiB segments)", "1m", "8192", 2},
        {"4 MiB, capacity 12288 (the second segment does not fit)", "4m", "12288", 2},
    };
    for (const Case& c : cases) {
        ChildProcess child("channel_on_small_shm", {c.shm_size, c.capacity});
        std::vector<std::string> log;
        const int code = finish(child, &log);
        if (code == kCannotRun) GTEST_SKIP() << "the system refused a private mount namespace (unshare -m)";
        EXPECT_EQ(code, c.exit_code) << c.label << "\n" << joined(log);
        if (c.exit_code == 2) {
            EXPECT_TRUE(any_contains(log, "no room in /dev/shm")) << c.label << "\n" << joined(log);
            EXPECT_TRUE(any_contains(log, kCreateMappingFailed)) << c.label;
        }
    }
}

// ---- Other users ----------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, ObjectsThatAnotherUserMadeFirstAreRefused) {
    std::string why_not;
    if (!can_use_mount_namespaces(&why_not)) GTEST_SKIP() << why_not;
    SecondUser other;
    if (!other.ready()) GTEST_SKIP() << other.why_not();
    const std::string prefix = "/vantrell-" + std::to_string(getuid()) + "-squatted";
    struct Case {
        const char* label;
        std::string object;
        const char* size;
        int exit_code;
        const char* line;
    };
    const Case cases[] = {
        {"getter segment", prefix + "_getter", "2048", 2, "owned by user"},
        {"getter mutex", prefix + "_getter_mutex", "64", 2, "owned by user"},
        {"setter segment", prefix + "_setter", "2048", 2, "owned by user"},
        {"setter mutex", prefix + "_setter_mutex", "64", 2, "owned by user"},
        // The publisher cannot take its doorbell, so it publishes nothing: values would never
        // reach it, and the other user's doorbell is not rung.
        {"doorbell", prefix + "_knocker", "128", 3, "owned by user"},
    };
    for (const Case& c : cases) {
        ChildProcess child("channel_after_squatter",
                           {c.object, c.size, std::to_string(other.uid()), std::to_string(other.gid())});
        std::vector<std::string> log;
        const int code = finish(child, &log);
        if (code == kCannotRun) GTEST_SKIP() << "the system refused a private mount namespace or a second user";
        EXPECT_EQ(code, c.exit_code) << c.label << "\n" << joined(log);
        EXPECT_TRUE(any_contains(log, c.line)) << c.label << "\n" << joined(log);
    }
}

TEST_F(LinuxObjectsTest, WhatAnotherUserMadeBeforehandNeitherBlocksNorIsTouched) {
    std::string why_not;
    if (!can_use_mount_namespaces(&why_not)) GTEST_SKIP() << why_not;
    SecondUser other;
    if (!other.ready()) GTEST_SKIP() << other.why_not();
    const std::string uid = std::to_string(getuid());
    struct Case {
        const char* label;
        std::vector<std::string> args;
    };
    const std::string ids[] = {std::to_string(other.uid()), std::to_string(other.gid())};
    const Case cases[] = {
        // Where a per-user lock once was, held by the other user: nothing waits for it.
        {"lock object in /dev/shm", {"/vantrell-" + uid + ".lock", "0", ids[0], ids[1]}},
        {"folder /tmp/vantrell-<uid>", {"/vantrell-" + uid + ".lock", "0", ids[0], ids[1], "/tmp/vantrell-" + uid}},
        // Objects named as this user's are, which the sweep passes over and never removes.
        {"3000 objects named as this user's", {"junk", "3000", ids[0], ids[1]}},
    };
    for (const Case& c : cases) {
        ChildProcess child("channel_after_squatter", c.args);
        std::vector<std::string> log;
        const int code = finish(child, &log);
        if (code == kCannotRun) GTEST_SKIP() << "the system refused a private mount namespace or a second user";
        EXPECT_EQ(code, 0) << c.label << "\n" << joined(log);
    }
}

// ---- Careless peers of the same user ------------------------------------------------------

TEST_F(LinuxObjectsTest, ObjectsTooSmallOrOpenToOthersAreRefusedWhenJoined) {
    struct Case {
        const char* label;
        const char* suffix;
        mode_t mode;
        off_t size;
        const char* line;
    };
    const Case cases[] = {
        {"mutex object of 0 bytes", "_getter_mutex", 0600, 0, "fewer than"},
        {"segment smaller than its header", "_getter", 0600, 64, "fewer than"},
        {"segment open to others", "_setter", 0666, 4096, "open to other users (mode 0666)"},
        {"mutex open to the group", "_setter_mutex", 0660, 64, "open to other users (mode 0660)"},
    };
    for (const Case& c : cases) {
        const std::string channel = name + "_" + std::to_string(&c - cases);
        const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + channel + c.suffix;
        const int fd = plant_object(object, c.mode, c.size, true);
        ASSERT_GE(fd, 0) << c.label << ": " << std::strerror(errno);
        ChildProcess child("channel_init", {channel});
        std::vector<std::string> log;
        EXPECT_EQ(finish(child, &log), 2) << c.label << "\n" << joined(log);
        EXPECT_TRUE(any_contains(log, c.line)) << c.label << "\n" << joined(log);
        shm_unlink(object.c_str());
        close(fd);
    }
}

// ---- Bounded waits --------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, AProcessStoppedWhileRemovingAnObjectHoldsUpThatChannelAlone) {
    // The getter of a channel whose last holder stopped in the moment it removes the object.
    const std::string held = name + "_held";
    const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + held + "_getter";
    const int fd = plant_object(object, 0600, 4096, false);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    Dialtrove earlier;
    ASSERT_EQ(earlier.init(name + "_earlier", 4), 0);
    for (const char* how : {"stopped", "killed"}) {
        ChildProcess remover("remover_of_object", {object});
        const pid_t pid = static_cast<pid_t>(std::stol(remover.read_line()));
        ASSERT_GT(pid, 0);
        if (std::string(how) == "stopped") {
            kill(pid, SIGSTOP);
            // The victim gives up after 100 ms rather than the second a program waits.
            ChildProcess victim("channel_init", {held, "100"});
            std::vector<std::string> log;
            EXPECT_EQ(finish(victim, &log), 2) << how;
            EXPECT_TRUE(any_contains(log, "held for removal by a process that did not finish within 100 ms"))
                << joined(log);
            // Every other channel is made and given up as usual meanwhile.
            ChildProcess other("channel_init", {name + "_other"});
            std::vector<std::string> other_log;
            EXPECT_EQ(finish(other, &other_log), 0) << joined(other_log);
            {
                LogCapture leave_log;
                earlier.release();
                EXPECT_TRUE(leave_log.lines().empty()) << leave_log.lines().front();
            }
            kill(pid, SIGCONT);
            remover.kill();
            remover.wait();
        } else {
            remover.kill();
            remover.wait();
            ChildProcess victim("channel_init", {held});
            std::vector<std::string> log;
            EXPECT_EQ(finish(victim, &log), 0) << how << "\n" << joined(log);
        }
    }
    shm_unlink(object.c_str());
}

TEST_F(LinuxObjectsTest, EveryProcessOfTheUserSharesTheChannelWhateverItsRuntimeFolder) {
    // Two processes that disagree about XDG_RUNTIME_DIR (a desktop login beside an ssh, cron or
    // sudo one) make and give up one channel as fast as they can. None may end up holding an
    // object that the other removed, and no init may fail.
    char folder_template[] = "/tmp/dt_lx_runtime_XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    const std::string cycles = "3000";
    ChildProcess desktop("channel_cycles", {name, folder, cycles});
    ChildProcess remote("channel_cycles", {name, "-", cycles});
    EXPECT_EQ(desktop.read_line(std::chrono::seconds(120)), "0 0");
    EXPECT_EQ(remote.read_line(std::chrono::seconds(120)), "0 0");
    EXPECT_EQ(desktop.wait(), 0);
    EXPECT_EQ(remote.wait(), 0);
    rmdir(folder.c_str());
}

// ---- Descriptors --------------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, APublishedChannelKeepsOneDescriptorAndRunningOutSaysSo) {
    // 64 descriptors: the test program's own few, then one per published channel (its
    // doorbell); segments and mutexes are held by their mappings alone.
    ChildProcess child("channels_until_no_descriptors", {name, "64"});
    std::vector<std::string> log;
    std::string made;
    for (;;) {
        const std::string line = child.read_line();
        if (line.empty()) break;
        if (line.rfind("log: ", 0) == 0)
            log.push_back(line.substr(5));
        else
            made = line;
    }
    const int code = child.wait();
    if (code == kCannotRun) GTEST_SKIP() << "setrlimit refused";
    ASSERT_EQ(code, 0);
    EXPECT_GE(std::stoi(made), 45) << joined(log);
    EXPECT_TRUE(any_contains(log, "Too many open files")) << joined(log);
    // What the child made went with it; its objects are removed by the next sweeps or joins.
    for (int i = 0; i < std::stoi(made) + 1; ++i)
        for (const char* suffix : {"_getter", "_getter_mutex", "_setter", "_setter_mutex", "_knocker"})
            shm_unlink(("/vantrell-" + std::to_string(getuid()) + "-" + name + "_" + std::to_string(i) + suffix).c_str());
}

TEST_F(LinuxObjectsTest, ChannelsGivenUpAtTheDescriptorLimitLeaveNothingAndSayWhy) {
    for (const char* limit : {"64", "256"}) {
        const std::string prefix = name + "_" + limit;
        ChildProcess child("channels_released_at_descriptor_limit", {prefix, limit});
        std::vector<std::string> log;
        std::vector<std::string> said;
        for (;;) {
            const std::string line = child.read_line();
            if (line.empty()) break;
            (line.rfind("log: ", 0) == 0 ? log : said).push_back(line.rfind("log: ", 0) == 0 ? line.substr(5) : line);
        }
        const int code = child.wait();
        if (code == kCannotRun) GTEST_SKIP() << "setrlimit refused";
        ASSERT_EQ(code, 0) << joined(log);
        ASSERT_EQ(said.size(), 2u) << joined(said);
        // The knock that found no descriptor says so in POSIX terms.
        if (said[1] == "not set") EXPECT_TRUE(any_contains(log, "EMFILE")) << joined(log);
        // Every object of every channel went with the channel.
        const std::string start = "vantrell-" + std::to_string(getuid()) + "-" + prefix + "_";
        std::vector<std::string> left;
        if (DIR* folder = opendir("/dev/shm")) {
            while (const dirent* entry = readdir(folder))
                if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0) left.push_back(entry->d_name);
            closedir(folder);
        }
        EXPECT_TRUE(left.empty()) << limit << ": " << said[0] << ", left " << joined(left);
        for (const std::string& file : left) shm_unlink(("/" + file).c_str());
    }
}

// ---- Forked children --------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, AForkedChildThatGivesUpTheChannelLeavesItsParentsChannelAlone) {
    ChildProcess publisher("forking_publisher", {name, "50"});
    Dialtrove editor;
    ASSERT_EQ(editor.init(name, 4), 0);
    const std::vector<ControlRecord> values = float_records(4);
    for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(publisher.read_line(), "forked") << round;
        ControlRecord out[4];
        uint32_t count = 0;
        EXPECT_TRUE(editor.find_getter(out, 4, &count)) << round;
        EXPECT_TRUE(editor.set_controls(values.data(), 4)) << round;
        publisher.send_line("poll");
        ASSERT_EQ(publisher.read_line(), "got") << round;
    }
    EXPECT_EQ(publisher.wait(), 0);
}

// fork() copies only the calling thread: a lock that another thread held at that moment stays
// held in the child, and the child's first channel must not wait on it for ever.
TEST_F(LinuxObjectsTest, ChildrenForkedWhileAnotherThreadMakesChannelsNeverHang) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own allocator takes a lock that it does not reset in a forked child: a
    // child forked while the maker thread allocates hangs in its first allocation, before any
    // of the library's code runs (every such child's backtrace ends in its allocator's lock).
    GTEST_SKIP() << "the sanitizer's allocator is not safe to use in a child forked beside another thread";
#endif
    constexpr int kForks = 20000;
    std::atomic<bool> stop{false};
    std::thread maker([&] {
        while (!stop.load()) {
            Dialtrove channel;
            channel.init(name + "_thread", 2);
        }
    });
    int hung = 0;
    int failed = 0;
    for (int i = 0; i < kForks; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);  // a hung child ends here
            Dialtrove channel;
            _exit(channel.init(name + "_child", 2) == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop.store(true);
    maker.join();
    EXPECT_EQ(hung, 0) << "of " << kForks;
    EXPECT_EQ(failed, 0) << "of " << kForks;
}

// ---- Doorbell -------------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, AKnockReachesAHealthyPublisherWhateverPausedOnesHaveQueued) {
    std::vector<std::string> paused;
    for (int i = 0; i < 30; ++i) paused.push_back(name + "_p" + std::to_string(i));
    ChildProcess publishers("paused_publishers", paused);
    ASSERT_EQ(publishers.read_line(), "holding");
    Knocker knocker;
    for (const std::string& bell : paused) {
        ASSERT_EQ(knocker.init(bell.c_str()), 0);
        for (int i = 0; i < 40; ++i) EXPECT_EQ(knocker.knock(), 0) << bell;
    }
    const std::string healthy_bell = name + "_healthy";
    ChildProcess healthy("doorbell_holder", {healthy_bell});
    ASSERT_FALSE(healthy.read_line().empty());
    for (int ring = 0; ring < 11; ++ring) {
        ASSERT_EQ(knocker.init(healthy_bell.c_str()), 0);
        EXPECT_EQ(knocker.knock(), 0);
        healthy.send_line("read");
        EXPECT_EQ(healthy.read_line(), "knocked") << "ring " << ring;
    }
    healthy.send_line("bye");
    publishers.send_line("bye");
    EXPECT_EQ(healthy.wait(), 0);
    EXPECT_EQ(publishers.wait(), 0);
}

// Each knocker keeps the doorbell it rang: once found, a live holder's doorbell is rung without
// looking its name up again, however many channels one process writes in turn. Here the names
// are removed while the holder keeps its doorbells, so that a knock that looked them up would
// find nobody.
TEST_F(LinuxObjectsTest, KnockersOfManyChannelsKeepTheirDoorbellsBetweenKnocks) {
    constexpr int kChannels = 40;
    std::vector<std::string> bells;
    for (int i = 0; i < kChannels; ++i) bells.push_back(name + "_c" + std::to_string(i));
    ChildProcess holder("doorbells_reader", bells);
    ASSERT_EQ(holder.read_line(), "holding");
    std::vector<Knocker> knockers(kChannels);
    for (int i = 0; i < kChannels; ++i) {
        ASSERT_EQ(knockers[i].init(bells[i].c_str()), 0);
        EXPECT_EQ(knockers[i].knock(), 0) << i;
    }
    holder.send_line("read");
    EXPECT_EQ(holder.read_line(), std::string(kChannels, 'k'));
    for (const std::string& bell : bells) shm_unlink(("/vantrell-" + std::to_string(getuid()) + "-" + bell).c_str());
    for (int round = 0; round < 3; ++round) {
        // Every other channel, then all of them in turn.
        std::string expected;
        for (int i = 0; i < kChannels; ++i) {
            const bool rung = round == 0 ? i % 2 == 0 : true;
            if (rung) EXPECT_EQ(knockers[i].knock(), 0) << "round " << round << ", channel " << i;
            expected += rung ? 'k' : 's';
        }
        holder.send_line("read");
        EXPECT_EQ(holder.read_line(), expected) << "round " << round;
    }
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(LinuxObjectsTest, AKnockOnTheDoorbellOfADeadPublisherFindsNoReader) {
    ChildProcess holder("doorbell_holder", {name});
    ASSERT_FALSE(holder.read_line().empty());
    Knocker knocker;
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    EXPECT_EQ(knocker.knock(), 0);
    holder.kill();
    holder.wait();
    {
        LogCapture log;
        EXPECT_EQ(knocker.knock(), -1);
        EXPECT_TRUE(log.contains(kNoHolderLine));
    }
    // The dead holder could not remove its doorbell.
    shm_unlink(("/vantrell-" + std::to_string(getuid()) + "-" + name).c_str());
}

TEST_F(LinuxObjectsTest, KnocksBeforeAHolderTookTheDoorbellDoNotCount) {
    for (const char* how : {"die", "close"}) {
        const std::string bell = name + "_" + how;
        ChildProcess earlier("bell_knocked_and_left", {bell, "5", how});
        earlier.wait();
        Knocker reader;
        ASSERT_EQ(reader.init(bell.c_str()), 0);
        ASSERT_EQ(reader.create(), 0) << how;
        EXPECT_FALSE(reader.read_slot_once()) << how;
        EXPECT_EQ(reader.knock(), 0);
        EXPECT_TRUE(reader.read_slot_once()) << how;
    }
}

TEST_F(LinuxObjectsTest, AKnockerReachesTheNextHolderAfterTheFirstLeft) {
    Knocker knocker;
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    for (int holder_number = 0; holder_number < 3; ++holder_number) {
        ChildProcess holder("doorbell_holder", {name});
        ASSERT_FALSE(holder.read_line().empty());
        EXPECT_EQ(knocker.knock(), 0) << holder_number;
        holder.send_line("read");
        EXPECT_EQ(holder.read_line(), "knocked") << holder_number;
        holder.send_line("bye");
        EXPECT_EQ(holder.wait(), 0);
    }
}

TEST_F(LinuxObjectsTest, TheThreadThatTookTheDoorbellMayEndAndAnotherMayGiveItUp) {
    ChildProcess holder("doorbell_holder", {name, "on_ended_thread"});
    ASSERT_EQ(holder.read_line(), "holding");
    Knocker knocker;
    ASSERT_EQ(knocker.init(name.c_str()), 0);
    for (int ring = 0; ring < 2; ++ring) {
        EXPECT_EQ(knocker.knock(), 0) << ring;
        holder.send_line("read");
        EXPECT_EQ(holder.read_line(), "knocked") << ring;
    }
    holder.send_line("close");
    ASSERT_EQ(holder.read_line(), "closed");
    LogCapture log;
    EXPECT_EQ(knocker.knock(), -1);
    EXPECT_TRUE(log.contains(kNoHolderLine));
    holder.send_line("bye");
    EXPECT_EQ(holder.wait(), 0);
}

// ---- Cut objects --------------------------------------------------------------------------------

// A peer of the same user may cut an object of a channel to nothing under the mappings of the
// publisher and its editors: their next touch of it faults (SIGBUS). The library's guard takes
// the fault, and the channel refuses the cut block as damaged; nobody dies.
TEST_F(LinuxObjectsTest, AnObjectCutUnderItsMappingsIsRefusedAsDamagedAndEndsNobody) {
    const std::vector<ControlRecord> records = float_records(4);
    for (const char* cut : {"_setter", "_getter", "_knocker", "_setter_mutex"}) {
        const std::string channel = name + cut;
        Dialtrove publisher;
        Dialtrove controller;
        ASSERT_EQ(publisher.init(channel, 4), 0);
        ASSERT_TRUE(publisher.create_getter(records.data(), 4));
        ASSERT_EQ(controller.init(channel, 4), 0);
        ASSERT_TRUE(controller.set_controls(records.data(), 4));
        ControlRecord out[4];
        uint32_t count = 0;
        ASSERT_TRUE(publisher.check_controls(out, 4, &count)) << cut;
        ChannelEditor editor;
        ASSERT_TRUE(editor.open(channel, 4).ok()) << cut;

        ChildProcess cutter("object_cutter", {channel + cut, "0"});
        ASSERT_EQ(cutter.wait(), 0) << cut;
        LogCapture log;
        const bool set = controller.set_controls(records.data(), 4);
        const bool polled = publisher.check_controls(out, 4, &count);
        const bool read = publisher.get_controls(out, 4, &count);
        const bool found = controller.find_getter(out, 4, &count);
        ChannelSnapshot snapshot;
        const ChannelStatus status = editor.read(&snapshot);
        const std::string what = std::string(cut) + "\n" + joined(log.lines());
        if (std::string(cut) == "_setter") {
            EXPECT_FALSE(set) << what;
            EXPECT_FALSE(read) << what;
            EXPECT_FALSE(polled) << what;
            EXPECT_TRUE(found) << what;
            EXPECT_TRUE(any_contains(log.lines(), "refused as damaged")) << what;
        } else if (std::string(cut) == "_getter") {
            EXPECT_FALSE(found) << what;
            EXPECT_EQ(status.code, ChannelError::Damaged) << what << status.message;
        } else if (std::string(cut) == "_knocker") {
            EXPECT_FALSE(polled) << what;  // the knock went nowhere, and the doorbell is not read
        } else {
            EXPECT_FALSE(set) << what;
            EXPECT_FALSE(read) << what;
        }
    }
}

TEST_F(LinuxObjectsTest, TheGuardPassesEveryOtherBusErrorToTheHostsOwnHandler) {
    ChildProcess host("host_with_bus_handler", {name});
    const int code = host.wait();
    if (code == kCannotRun) GTEST_SKIP() << "could not set up the host's own mapping";
    EXPECT_EQ(code, 0);
}

// ---- Stale objects --------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, MakingAChannelRemovesWhatCrashedChannelsLeft) {
    struct Case {
        const char* label;
        bool held;
        time_t age_seconds;
        bool removed;
    };
    const Case cases[] = {
        {"left by a dead process a minute ago", false, 60, true},
        {"held by a live process", true, 60, false},
        {"made just now (its maker may not hold it yet)", false, 0, false},
    };
    std::vector<int> fds;
    std::vector<std::string> objects;
    for (const Case& c : cases) {
        const std::string object = "/vantrell-" + std::to_string(getuid()) + "-" + name + "_left" +
                                   std::to_string(&c - cases) + "_getter";
        const int fd = plant_object(object, 0600, 4096, c.held);
        ASSERT_GE(fd, 0) << c.label;
        const timespec when[2] = {{time(nullptr) - c.age_seconds, 0}, {time(nullptr) - c.age_seconds, 0}};
        futimens(fd, when);
        if (c.held) {
            fds.push_back(fd);
        } else {
            close(fd);
        }
        objects.push_back(object);
    }
    // A process that makes a segment looks at the next few entries of /dev/shm, where its last
    // look stopped, at most once a second: enough channels a second apart look at all of them.
    size_t entries = 0;
    if (DIR* folder = opendir("/dev/shm")) {
        while (readdir(folder) != nullptr) ++entries;
        closedir(folder);
    }
    const auto removed_all = [&] {
        for (size_t i = 0; i < objects.size(); ++i)
            if (cases[i].removed && exists("/dev/shm" + objects[i])) return false;
        return true;
    };
    for (size_t made = 0; made < entries / 64 + 2 && !removed_all(); ++made) {
        usleep(1100000);
        Dialtrove channel;
        ASSERT_EQ(channel.init(name, 4), 0);
    }
    for (size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ(exists("/dev/shm" + objects[i]), !cases[i].removed) << cases[i].label;
    for (int fd : fds) close(fd);
    for (const std::string& object : objects) shm_unlink(object.c_str());
}

TEST_F(LinuxObjectsTest, AFreshProcessRemovesACrashedChannelWhateverOtherUsersKeepInDevShm) {
    std::string why_not;
    if (!can_use_mount_namespaces(&why_not)) GTEST_SKIP() << why_not;
    for (const char* others : {"0", "100", "1000"}) {
        ChildProcess child("sweep_past_foreign_entries", {others});
        const int code = child.wait();
        if (code == kCannotRun) GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(code, 0) << others << " files of another user";
    }
}

// ---- Folders --------------------------------------------------------------------------------

TEST_F(LinuxObjectsTest, FoldersAndFilesTheBackendMakesArePrivate) {
    // A data folder that exists and is open to all, as ~/.local/share usually is; the settings
    // store goes to a folder of the test as well.
    char base_template[] = "/tmp/dt_lx_folders_XXXXXX";
    ASSERT_NE(mkdtemp(base_template), nullptr);
    const std::string base = base_template;
    chmod(base.c_str(), 0755);
    const std::string data = base + "/share";
    const std::string config = base + "/config";
    ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
    const ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    const ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
    const mode_t previous_umask = umask(022);

    const std::string deep = base + "/a/b/Dialtrove";
    const std::string replaced = base + "/replaced.json";
    EXPECT_TRUE(sys::make_folder(deep.c_str()));
    EXPECT_TRUE(sys::replace_file(replaced.c_str(), "{}", nullptr));
    CtrlInfo gain;
    gain.name = "gain";
    gain.type = CtrlType::Float;
    EXPECT_TRUE(write_control_info(name.c_str(), std::vector<CtrlInfo>{gain}));
    umask(previous_umask);

    struct Case {
        std::string path;
        mode_t mode;
    };
    const Case cases[] = {
        {base + "/a", 0700},
        {base + "/a/b", 0700},
        {deep, 0700},
        {replaced, 0600},
        {data + "/Vantrell", 0700},
        {data + "/Vantrell/Dialtrove", 0700},
        {data + "/Vantrell/Dialtrove/" + name + ".json", 0600},
    };
    for (const Case& c : cases) {
        struct stat info {};
        // No ASSERT here: the folder is removed below whatever happens.
        EXPECT_EQ(stat(c.path.c_str(), &info), 0) << c.path;
        EXPECT_EQ(info.st_mode & 0777, c.mode) << c.path;
    }

    const std::string remove = "rm -rf '" + base + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
}
