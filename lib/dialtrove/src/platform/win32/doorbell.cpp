// Windows doorbell: a mailslot that one handle reads and any process writes to.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32/doorbell.h"
#include "platform/win32/handles.h"

namespace dialtrove {
namespace sys {

using win32::as_handle;
using win32::as_object;
using win32::kMaxKnocksPerDrain;

Doorbell* create_doorbell(const char* in_path) {
    // Any message size; a read time-out of 0, so that a read of an empty mailslot returns at
    // once and one read is the whole of an idle poll. Fails while another handle holds the name.
    HANDLE slot = CreateMailslotA(in_path, 0, 0, nullptr);
    return slot == INVALID_HANDLE_VALUE ? nullptr : as_object<Doorbell>(slot);
}

namespace {

using NtWriteFileFunction = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, void*, const void*, ULONG, LARGE_INTEGER*,
                                          ULONG*);
constexpr LONG kStatusPending = 0x103;  // STATUS_PENDING

// kernel32's WriteFile on an overlapped handle reports every completion to the handle's
// completion port, and under Wine that report is one more round trip to wineserver, even for a
// handle without a port. NtWriteFile without an APC context is the same write without the
// report. Looked up once; ntdll is in every process.
NtWriteFileFunction nt_write_file() {
    static const auto function = reinterpret_cast<NtWriteFileFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtWriteFile")));
    return function;
}

}  // namespace

KnockResult knock_doorbell(const char* in_path) {
    // Read and write sharing, so that other writers may hold the mailslot at the same moment
    // (two editors, or a peer that keeps its writer open). OPEN_EXISTING fails while nobody
    // holds the mailslot: the knock is then lost. Overlapped, so that a write never waits.
    HANDLE writer = CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return KnockResult::NoReader;
    const char message[8] = {'k', 'n', 'o', 'c', 'k', 0, 0, 0};
    // The record serves as the write's status block, as WriteFile uses it. No event: the writer
    // handle itself is signalled when the write ends.
    OVERLAPPED overlapped{};
    LARGE_INTEGER offset{};
    bool ok = false;
    bool pending = false;
    if (NtWriteFileFunction write = nt_write_file()) {
        const LONG status = write(writer, nullptr, nullptr, nullptr, &overlapped, message, sizeof message, &offset,
                                  nullptr);
        ok = status >= 0 && status != kStatusPending;
        pending = status == kStatusPending;
    } else {
        ok = WriteFile(writer, message, sizeof message, nullptr, &overlapped) != 0;
        pending = !ok && GetLastError() == ERROR_IO_PENDING;
    }
    if (pending) {
        // Under Wine a mailslot is a datagram socket with room for a few hundred messages, and a
        // write to a full one waits until the reader drains it, for ever if the reader pauses.
        // A full queue holds a knock already, so the reader will see one: cancel the write and
        // count the knock as delivered. The wait only lets the cancelled write finish with
        // `overlapped`; it does not wait for the reader.
        CancelIoEx(writer, &overlapped);
        DWORD written = 0;
        GetOverlappedResult(writer, &overlapped, &written, TRUE);
        ok = true;
    }
    CloseHandle(writer);
    return ok ? KnockResult::Delivered : KnockResult::WriteFailed;
}

bool doorbell_has_reader(const char* in_path) {
    // Opening the client side succeeds exactly while a holder has the mailslot; no message is
    // written. Shared as the knocks are, so that a probe never makes a knock fail; a writer that
    // shares less still shows that the mailslot exists.
    HANDLE writer = CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(writer);
    return true;
}

namespace {

// Reads the message at the head of the queue whole, however long it is. Windows refuses to
// read part of a mailslot message (ERROR_INSUFFICIENT_BUFFER) and leaves it at the head.
bool read_long_message(HANDLE in_slot) {
    DWORD next_size = 0;
    if (!GetMailslotInfo(in_slot, nullptr, &next_size, nullptr, nullptr) || next_size == MAILSLOT_NO_MESSAGE)
        return false;
    std::vector<char> message(next_size);
    DWORD got = 0;
    return ReadFile(in_slot, message.data(), next_size, &got, nullptr) != 0;
}

}  // namespace

int drain_doorbell(Doorbell* in_doorbell) {
    HANDLE slot = as_handle(in_doorbell);
    // Plain reads, no overlapped record and no event: with a read time-out of 0 a read never
    // waits. The loop ends at the first empty read or after kMaxKnocksPerDrain messages, so a
    // peer that keeps writing cannot hold the poll; what it left waits for the next poll.
    char message[8];
    int taken = 0;
    while (taken < kMaxKnocksPerDrain) {
        DWORD got = 0;
        if (ReadFile(slot, message, sizeof message, &got, nullptr)) {
            ++taken;
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_INSUFFICIENT_BUFFER && read_long_message(slot)) {
            ++taken;
            continue;
        }
        // ERROR_SEM_TIMEOUT: nothing waits. Anything else: the doorbell cannot be read.
        return error == ERROR_SEM_TIMEOUT || taken > 0 ? taken : -1;
    }
    return taken;
}

void close_doorbell(Doorbell* in_doorbell) { CloseHandle(as_handle(in_doorbell)); }

}  // namespace sys
}  // namespace dialtrove
