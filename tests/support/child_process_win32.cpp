#include <windows.h>

#include <thread>

#include "child_process_impl.h"
#include "win32_command_line.h"

namespace dialtrove {
namespace test {

struct ChildProcess::Impl {
    PROCESS_INFORMATION process{};
    HANDLE to_child = nullptr;
    HANDLE from_child = nullptr;
    bool ended = false;
};

std::string self_path() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

namespace {

// A start that fails is tried again a few times, a fifth of a second apart: a Wine prefix that is
// still settling after it was made (its first session booting) must not fail a test. Wine's
// loader itself waits for the prefix's boot in every new process. The last failure's code is
// reported.
constexpr int kStartAttempts = 5;
constexpr DWORD kStartPauseMs = 200;

// Whether a start that failed with in_error may work when tried again. A program or folder that
// is not there, or a file that is no program, stays so; every other failure, refused access
// included, may be the settling prefix and is tried again.
bool start_may_work_later(DWORD in_error) {
    return in_error != ERROR_FILE_NOT_FOUND && in_error != ERROR_PATH_NOT_FOUND && in_error != ERROR_BAD_EXE_FORMAT;
}

}  // namespace

ChildProcess::Impl* start_process(const std::string& in_path, const std::vector<std::string>& in_args,
                                  bool in_merge_stderr, unsigned long* out_error) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in_read = nullptr, child_in_write = nullptr;
    HANDLE child_out_read = nullptr, child_out_write = nullptr;
    if (!CreatePipe(&child_in_read, &child_in_write, &inheritable, 0)) {
        *out_error = GetLastError();
        return nullptr;
    }
    if (!CreatePipe(&child_out_read, &child_out_write, &inheritable, 0)) {
        *out_error = GetLastError();
        CloseHandle(child_in_read);
        CloseHandle(child_in_write);
        return nullptr;
    }
    // Our ends stay in this process.
    SetHandleInformation(child_in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(child_out_read, HANDLE_FLAG_INHERIT, 0);

    std::string command = build_command_line(in_path, in_args);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in_read;
    startup.hStdOutput = child_out_write;
    startup.hStdError = in_merge_stderr ? child_out_write : GetStdHandle(STD_ERROR_HANDLE);

    auto* child = new ChildProcess::Impl;
    BOOL ok = FALSE;
    for (int attempt = 0; attempt < kStartAttempts && !ok; ++attempt) {
        if (attempt > 0) Sleep(kStartPauseMs);
        // CreateProcessA may write into the command line, so each attempt gets a fresh copy.
        std::string line = command;
        ok = CreateProcessA(in_path.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &child->process);
        if (!ok) {
            *out_error = GetLastError();
            if (!start_may_work_later(*out_error)) break;
        }
    }
    CloseHandle(child_in_read);
    CloseHandle(child_out_write);
    if (!ok) {
        CloseHandle(child_in_write);
        CloseHandle(child_out_read);
        delete child;
        return nullptr;
    }
    child->to_child = child_in_write;
    child->from_child = child_out_read;
    return child;
}

ReadStatus read_output(ChildProcess::Impl* in_child, std::string* out_text, std::chrono::milliseconds in_timeout) {
    const auto deadline = std::chrono::steady_clock::now() + in_timeout;
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(in_child->from_child, nullptr, 0, nullptr, &available, nullptr)) return ReadStatus::Closed;
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
            if (!ReadFile(in_child->from_child, buffer, want, &got, nullptr) || got == 0) return ReadStatus::Closed;
            out_text->append(buffer, got);
            return ReadStatus::Data;
        }
        if (std::chrono::steady_clock::now() >= deadline) return ReadStatus::TimedOut;
        Sleep(1);
    }
}

void write_input(ChildProcess::Impl* in_child, const std::string& in_text) {
    DWORD written = 0;
    WriteFile(in_child->to_child, in_text.data(), static_cast<DWORD>(in_text.size()), &written, nullptr);
}

void close_input_of(ChildProcess::Impl* in_child) {
    if (!in_child->to_child) return;
    CloseHandle(in_child->to_child);
    in_child->to_child = nullptr;
}

int wait_process(ChildProcess::Impl* in_child, std::chrono::milliseconds in_timeout) {
    if (WaitForSingleObject(in_child->process.hProcess, static_cast<DWORD>(in_timeout.count())) != WAIT_OBJECT_0) {
        kill_process(in_child);
        return -1;
    }
    in_child->ended = true;
    DWORD code = 0;
    GetExitCodeProcess(in_child->process.hProcess, &code);
    return static_cast<int>(code);
}

void kill_process(ChildProcess::Impl* in_child) {
    if (in_child->ended) return;
    TerminateProcess(in_child->process.hProcess, 137);
    WaitForSingleObject(in_child->process.hProcess, 10000);
    in_child->ended = true;
}

// Console control events reach only processes that share a console with the sender, which a
// child with piped standard handles under a test runner does not have.
bool interrupt_process(ChildProcess::Impl*) { return false; }

void close_process(ChildProcess::Impl* in_child) {
    if (in_child->to_child) CloseHandle(in_child->to_child);
    if (in_child->from_child) CloseHandle(in_child->from_child);
    if (in_child->process.hProcess) CloseHandle(in_child->process.hProcess);
    if (in_child->process.hThread) CloseHandle(in_child->process.hThread);
    delete in_child;
}

}  // namespace test
}  // namespace dialtrove
