// Description files on Linux: reading only regular files, without blocking and (when asked)
// without following a final link, and replacing a file whole through a renamed temporary file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/common/temporary_name.h"
#include "platform/platform.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {

namespace {

std::string reason_of(int in_errno) {
    switch (in_errno) {
        case ENOENT: return "no such file";
        case ELOOP: return "a symbolic link, which is not followed";
        case EISDIR: return "a folder, not a file";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOSPC: return "no space left on the disk";
        case EROFS: return "the file system is read-only";
        default: return std::strerror(in_errno);
    }
}

bool fail(std::string* out_reason, const std::string& in_reason) {
    if (out_reason != nullptr) *out_reason = in_reason;
    return false;
}

// Writes every byte; false (errno set) when the disk refuses some.
bool write_all(int in_fd, const std::string& in_content) {
    const char* p = in_content.data();
    size_t left = in_content.size();
    while (left > 0) {
        const ssize_t written = ::write(in_fd, p, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// A name for the temporary file beside in_path; a name in use is retried (O_EXCL).
std::string temporary_path(const std::string& in_path, unsigned in_attempt) {
    return temporary_path_beside(in_path, in_attempt, "/");
}

}  // namespace

bool read_regular_file(const char* in_path, bool in_follow_link, uint64_t in_max_bytes, std::string* out_content,
                       std::string* out_reason) {
    // O_NONBLOCK: opening a FIFO for reading then returns at once instead of waiting for a
    // writer; the kind check below refuses it before any read.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (in_follow_link ? 0 : O_NOFOLLOW);
    const posix::Descriptor file(::open(in_path, flags));
    if (!file.valid()) return fail(out_reason, reason_of(errno));
    const int fd = file.get();
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return fail(out_reason, S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file");
    if (static_cast<uint64_t>(info.st_size) > in_max_bytes)
        return fail(out_reason, "larger than " + std::to_string(in_max_bytes) + " bytes");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            return fail(out_reason, reason_of(error));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<size_t>(got));
        // A file that grows while it is read is held to the same limit.
        if (content.size() > in_max_bytes)
            return fail(out_reason, "larger than " + std::to_string(in_max_bytes) + " bytes");
    }
    *out_content = std::move(content);
    return true;
}

bool replace_file(const char* in_path, const std::string& in_content, std::string* out_reason) {
    const std::string path = in_path;
    std::string temporary;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW: the temporary file is always new, never something planted there.
    // Mode 0600: what a program writes here (its controls, its presets) is the user's alone.
    for (unsigned attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporary_path(path, attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return fail(out_reason, reason_of(errno));
    }
    if (fd < 0) return fail(out_reason, "no free name for a temporary file");

    // The bytes must be on the disk before the rename makes them the file: otherwise a crash
    // could leave a renamed but empty file in place of the good one.
    bool ok = write_all(fd, in_content) && fsync(fd) == 0;
    int error = ok ? 0 : errno;
    // Closed by hand rather than by a Descriptor: a close that fails (a write-back the file
    // system reports late, as NFS does) means that the bytes may not be the file's, so its
    // error is checked before the rename.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // rename replaces a link or a FIFO at the path itself; it refuses a folder there.
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(out_reason, reason_of(error));
    }
    // Makes the rename itself durable; a folder that cannot be synced changes nothing above.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const posix::Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.valid()) fsync(folder_fd.get());
    return true;
}

const char* text_line_end() { return "\n"; }

// Linux file names are case-sensitive while the store is not: "Game" and "game" share one
// registration, so they share one file too, as they do on Windows.
std::string file_name_of_key_name(const std::string& in_name) {
    std::string result = in_name;
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool same_file_name(const std::string& in_a, const std::string& in_b) { return in_a == in_b; }

std::vector<std::string> regular_file_names(const char* in_folder) {
    std::vector<std::string> names;
    DIR* folder = opendir(in_folder);
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder)) {
        struct stat info {};
        if (fstatat(dirfd(folder), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) names.push_back(entry->d_name);
    }
    closedir(folder);
    return names;
}

}  // namespace sys
}  // namespace dialtrove
