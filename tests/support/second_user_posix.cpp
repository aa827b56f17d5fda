/*
 * Adds a temporary system account and makes shared-memory objects under its identity. The
 * constructor records the account's ids, or a reason when it has none; make_object needs those ids
 * and switches to them in a forked child, so the test process keeps its own identity.
 */
#include "second_user_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace dialtrove {
namespace test {

SecondUser::SecondUser() : m_name("dtu" + std::to_string(getpid()) + std::to_string(time(nullptr) % 100000)) {
    if (geteuid() != 0) {
        m_why_not = "needs root to add a second user";
        return;
    }
    // useradd waits for nobody: another process adding a user at the same moment makes it
    // fail, so it is tried a few times.
    const std::string command = "useradd -M -N -s /usr/sbin/nologin " + m_name + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
    // The user database decides, not the exit code of the last try.
    const passwd* entry = getpwnam(m_name.c_str());
    if (entry == nullptr) {
        m_why_not = "useradd did not add " + m_name;
        return;
    }
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    m_added = true;
}

SecondUser::~SecondUser() {
    if (!m_added) return;
    const std::string command = "userdel " + m_name + " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 20 && std::system(command.c_str()) != 0; ++attempt) usleep(100000);
}

bool SecondUser::make_object(const std::string& in_object, long in_size, mode_t in_mode) const {
    if (!m_added) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // The group goes first: after setuid the child lacks the privilege to change it.
        if (setgid(m_gid) != 0 || setuid(m_uid) != 0) _exit(1);
        // Otherwise the inherited mask would cut in_mode, for example 0666 to 0644 under 022.
        umask(0);
        const int fd = shm_open(in_object.c_str(), O_RDWR | O_CREAT | O_EXCL, in_mode);
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(fd >= 0 && ftruncate(fd, in_size) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace test
}  // namespace dialtrove
