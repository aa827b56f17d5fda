// Description files on Windows: reading only files on a disk, without blocking and (when
// asked) without following a reparse point, and replacing a file whole through a renamed
// temporary file.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/temporary_name.h"
#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace dialtrove {
namespace sys {

namespace {

std::string reason_of(DWORD in_error) {
    switch (in_error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return "no such file";
        case ERROR_ACCESS_DENIED: return "permission denied";
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return "no space left on the disk";
        case ERROR_WRITE_PROTECT: return "the disk is write-protected";
        case ERROR_SHARING_VIOLATION: return "the file is in use";
        default: return "system error " + std::to_string(in_error);
    }
}

bool fail(std::string* out_reason, const std::string& in_reason) {
    if (out_reason != nullptr) *out_reason = in_reason;
    return false;
}

// A name for the temporary file beside in_path; a name in use is retried (CREATE_NEW).
std::string temporary_path(const std::string& in_path, unsigned in_attempt) {
    return temporary_path_beside(in_path, in_attempt, "\\/");
}

}  // namespace

bool read_regular_file(const char* in_path, bool in_follow_link, uint64_t in_max_bytes, std::string* out_content,
                       std::string* out_reason) {
    // Opening does not block for a pipe or a device; ReadFile could, so the kind of the open
    // object is checked first. FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (in_follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const win32::Handle file(CreateFileA(in_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.valid()) return fail(out_reason, reason_of(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info)) {
        return fail(out_reason, "not a regular file");
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return fail(out_reason, "a folder, not a file");
    }
    if (!in_follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return fail(out_reason, "a symbolic link, which is not followed");
    }
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > in_max_bytes) {
        return fail(out_reason, "larger than " + std::to_string(in_max_bytes) + " bytes");
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            return fail(out_reason, reason_of(error));
        }
        if (got == 0) break;
        content.append(buffer, got);
        if (content.size() > in_max_bytes) {
            return fail(out_reason, "larger than " + std::to_string(in_max_bytes) + " bytes");
        }
    }
    *out_content = std::move(content);
    return true;
}

bool replace_file(const char* in_path, const std::string& in_content, std::string* out_reason) {
    std::string temporary;
    win32::Handle file;
    // CREATE_NEW: the temporary file is always new, never something planted there.
    for (unsigned attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = temporary_path(in_path, attempt);
        file.reset(CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && GetLastError() != ERROR_FILE_EXISTS) return fail(out_reason, reason_of(GetLastError()));
    }
    if (!file.valid()) return fail(out_reason, "no free name for a temporary file");

    bool ok = true;
    DWORD error = 0;
    const char* p = in_content.data();
    size_t left = in_content.size();
    while (ok && left > 0) {
        const DWORD chunk = left > 1u << 20 ? 1u << 20 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file.get(), p, chunk, &written, nullptr) || written == 0) {
            ok = false;
            error = GetLastError();
        }
        p += written;
        left -= written;
    }
    // On the disk before the rename makes the bytes the file.
    if (ok && !FlushFileBuffers(file.get())) {
        ok = false;
        error = GetLastError();
    }
    // Closed before the rename, which an open handle without delete sharing would refuse.
    file.reset();
    // MoveFileEx replaces a link at the path itself, not its target; it refuses a folder there.
    if (ok && !MoveFileExA(temporary.c_str(), in_path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileA(temporary.c_str());
        return fail(out_reason, reason_of(error));
    }
    return true;
}

const char* text_line_end() { return "\r\n"; }

// The file system already takes "Game" and "game" for one file, as the registry takes them for
// one key.
std::string file_name_of_key_name(const std::string& in_name) { return in_name; }

bool same_file_name(const std::string& in_a, const std::string& in_b) {
    if (in_a.size() != in_b.size()) return false;
    for (size_t i = 0; i < in_a.size(); ++i) {
        char a = in_a[i];
        char b = in_b[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return false;
    }
    return true;
}

std::vector<std::string> regular_file_names(const char* in_folder) {
    std::vector<std::string> names;
    // The narrow call, as every other call of this layer: names in the ANSI code page.
    const std::string pattern = std::string(in_folder) + "\\*";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0)
            names.push_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

}  // namespace sys
}  // namespace dialtrove
