#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "system.h"
#include "win32_command_line.h"

namespace dialtrove {
namespace tool {
namespace sys {

namespace {

std::atomic<bool> g_interrupted{false};

// Runs on a thread of its own that the console starts; the main loop sees the flag.
BOOL WINAPI on_console_event(DWORD in_event) {
    if (in_event == CTRL_C_EVENT || in_event == CTRL_BREAK_EVENT) {
        g_interrupted = true;
        return TRUE;
    }
    return FALSE;
}

std::string self_path() {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

}  // namespace

// A started program: its process and thread handles, which the record owns and closes when it
// goes (CreateProcess fills both, or neither when it fails).
struct Child {
    PROCESS_INFORMATION process{};
    bool ended = false;
    int exit_code = -1;

    Child() = default;
    ~Child() {
        if (process.hThread != nullptr) CloseHandle(process.hThread);
        if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

void install_interrupt_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupt_requested() { return g_interrupted; }

unsigned long process_id() { return GetCurrentProcessId(); }

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
    return std::string(name, size);
}

namespace {

// in_path null: the system looks for the program of the command line's first word on PATH.
Child* create_child(const char* in_path, std::string in_command) {
    // The child writes to the same standard handles, whether they are a console or pipes.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    auto* child = new Child;
    if (!CreateProcessA(in_path, &in_command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child->process)) {
        child->process = PROCESS_INFORMATION{};  // nothing was opened
        delete child;
        return nullptr;
    }
    return child;
}

}  // namespace

Child* start_self(const std::vector<std::string>& in_args) {
    const std::string path = self_path();
    if (path.empty()) return nullptr;
    return create_child(path.c_str(), build_command_line(path, in_args));
}

Child* start_program(const std::string& in_program, const std::vector<std::string>& in_args) {
    return create_child(nullptr, build_command_line(in_program, in_args));
}

bool wait_child(Child* in_child, uint32_t in_timeout_ms, int* out_exit_code) {
    if (!in_child->ended) {
        if (WaitForSingleObject(in_child->process.hProcess, in_timeout_ms) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        GetExitCodeProcess(in_child->process.hProcess, &code);
        in_child->ended = true;
        in_child->exit_code = static_cast<int>(code);
    }
    *out_exit_code = in_child->exit_code;
    return true;
}

void end_child(Child* in_child) {
    if (in_child == nullptr) return;
    if (!in_child->ended) {
        // A child on the same console has had the Ctrl-C too; give it time to release.
        if (WaitForSingleObject(in_child->process.hProcess, 2000) != WAIT_OBJECT_0) {
            TerminateProcess(in_child->process.hProcess, 130);
            WaitForSingleObject(in_child->process.hProcess, 5000);
        }
    }
    delete in_child;
}

}  // namespace sys
}  // namespace tool
}  // namespace dialtrove
