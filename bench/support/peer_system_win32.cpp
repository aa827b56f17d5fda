// Windows side of the benchmark helpers: CreateProcess with an inherited pipe.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "peer_system.h"
#include "win32_command_line.h"

namespace dialtrove {
namespace bench {

// Runs a second copy of the running program with inherited pipes on its standard input and output,
// and makes named file mappings for a run to live beside. start_peer creates the PeerImpl,
// write_input and read_output use its pipe handles, and finish_peer waits, closes all handles and
// deletes it, so it must be the last call. Processor choice, pinning and the descriptor limit do
// nothing here and report that through false or -1 where they return a value.
struct PeerImpl {
    PROCESS_INFORMATION process{};
    HANDLE out_read = nullptr;
    HANDLE in_write = nullptr;
};

unsigned long current_process_id() { return GetCurrentProcessId(); }

// Sets both the process environment, which a peer started later inherits, and the C runtime's
// copy, which getenv reads.
void set_environment(const char* in_name, const std::string& in_value) {
    SetEnvironmentVariableA(in_name, in_value.c_str());
    _putenv_s(in_name, in_value.c_str());
}

// Windows has no parent-death signal: a peer ends on its own once it hears nothing.
void end_with_parent() {}

// Leaves both outputs untouched, so a caller must look at the result first.
bool choose_processors(int*, int*) { return false; }
void pin_to_processor(int) {}

double line_round_trip_ns(int, int) { return -1; }

double process_cpu_seconds() {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
    const auto seconds = [](const FILETIME& in_time) {
        // FILETIME counts steps of 100 ns in two 32-bit halves, 1e7 to the second: a low half of
        // 15000000 with a high half of 0 is 1.5 s.
        return static_cast<double>((uint64_t{in_time.dwHighDateTime} << 32) | in_time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}
void raise_descriptor_limit() {}

PeerImpl* start_peer(const std::vector<std::string>& in_args) {
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return nullptr;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return nullptr;
    // CreatePipe made both ends inheritable; our end is taken out again so that the peer gets only
    // its own.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE in_read = nullptr;
    HANDLE in_write = nullptr;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return nullptr;
    }
    // If the peer inherited this write end, its input would stay open after we close ours and it
    // would never see the end.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);

    std::string command = build_command_line(self, in_args);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    auto* peer = new PeerImpl;
    // TRUE lets the peer inherit the handles named in startup; the null environment gives it a
    // copy of ours.
    const BOOL ok = CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                   &peer->process);
    // Our copies of the peer's ends go whether or not it started. With out_write still open here,
    // read_output could not notice that the peer has closed its output.
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!ok) {
        CloseHandle(out_read);
        CloseHandle(in_write);
        delete peer;
        return nullptr;
    }
    peer->out_read = out_read;
    peer->in_write = in_write;
    return peer;
}

// Repeats until all is written; a write that fails or makes no progress ends it with false, and
// part of the text may have gone out by then.
bool write_input(PeerImpl* in_peer, const std::string& in_text) {
    DWORD done = 0;
    while (done < in_text.size()) {
        DWORD wrote = 0;
        if (!WriteFile(in_peer->in_write, in_text.data() + done, static_cast<DWORD>(in_text.size() - done), &wrote,
                       nullptr) ||
            wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// ReadFile would block on an empty pipe without a time limit, so this peeks every 2 ms and reads
// only once something is there. False stands for silence and for a closed pipe alike.
bool read_output(PeerImpl* in_peer, std::string* out_text, int in_timeout_ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(in_peer->out_read, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available > 0) break;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        if (static_cast<int>(GetTickCount() - start) >= in_timeout_ms) return false;
        Sleep(2);
    }
    char buffer[512];
    DWORD got = 0;
    if (!ReadFile(in_peer->out_read, buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
    out_text->append(buffer, got);
    return true;
}

int finish_peer(PeerImpl* in_peer, int in_timeout_ms) {
    // The end of its input tells a peer that waits for a line to end.
    CloseHandle(in_peer->in_write);
    int code = -1;
    // The cast turns a limit of -1 into INFINITE, a wait without end.
    if (WaitForSingleObject(in_peer->process.hProcess, static_cast<DWORD>(in_timeout_ms)) == WAIT_OBJECT_0) {
        DWORD exit_code = 0;
        if (GetExitCodeProcess(in_peer->process.hProcess, &exit_code)) code = static_cast<int>(exit_code);
    } else {
        // The 1 is the exit code Windows records; the caller still gets -1. Termination is
        // asynchronous, hence the second wait, of at most 5 s.
        TerminateProcess(in_peer->process.hProcess, 1);
        WaitForSingleObject(in_peer->process.hProcess, 5000);
    }
    CloseHandle(in_peer->process.hThread);
    CloseHandle(in_peer->process.hProcess);
    CloseHandle(in_peer->out_read);
    delete in_peer;
    return code;
}

OtherObjects::OtherObjects(int in_count, bool in_foreign) {
    if (in_foreign) {
        m_why_not = "Windows keeps another user's objects apart: no such case";
        return;
    }
    const std::string prefix = unique_name("dtbench_other");
    for (int i = 0; i < in_count; ++i) {
        const std::string name = prefix + "_" + std::to_string(i);
        // INVALID_HANDLE_VALUE asks for memory backed by the paging file, here 256 bytes, with no
        // file on disk.
        HANDLE map = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 256, name.c_str());
        if (map == nullptr) {
            m_why_not = "CreateFileMappingA failed: " + std::to_string(GetLastError());
            return;
        }
        m_handles.push_back(reinterpret_cast<intptr_t>(map));
    }
}

// A mapping's name goes with its last handle, so closing is enough and m_names stays empty here.
OtherObjects::~OtherObjects() {
    for (intptr_t handle : m_handles) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace bench
}  // namespace dialtrove
