// What the Linux system layer's files share: the names of the per-user objects, the lock that
// serialises making and removing them, and the lifetime rules that make them behave like
// Windows' named kernel objects (see named_object.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace dialtrove {
namespace sys {
namespace posix {

// "vantrell-<uid>-": the start of every object name of the calling user.
std::string user_prefix();

// "/vantrell-<uid>-<name>", with the characters that a POSIX object name cannot hold escaped.
std::string object_name(const char* in_name);

// A per-user base folder: the variable when it holds an absolute path (a relative one is
// ignored, so that the location never depends on the working folder), else $HOME/<fallback>.
// Empty when neither can be found.
std::string xdg_folder(const char* in_variable, const char* in_fallback_below_home);

// Makes the folder and any missing folder above it, each new one 0700. True when it exists.
bool make_private_folders(const std::string& in_folder);

// The monotonic time in_timeout_ms from now.
timespec deadline_after(uint32_t in_timeout_ms);

// Holds the per-user lock that serialises creating, joining and removing named objects.
class NamespaceLock {
public:
    NamespaceLock();
    ~NamespaceLock();
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A named object held by this process: its descriptor carries our shared flock.
struct NamedObject {
    int fd = -1;
    std::string object;
};

enum class Join { CreateIfMissing, ExistingOnly };

// Opens the object and takes our shared hold on it; the caller holds the namespace lock.
// *out_fresh tells whether it was made by this call (all zero, in_size bytes).
bool join_object(NamedObject* out_object, const char* in_name, uint32_t in_size, Join in_join, bool* out_fresh);

// Drops our hold; the last holder removes the object.
void leave_object(NamedObject* in_object);

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
