// The doorbell on Windows: a mailslot, "\\.\mailslot\<name>", that one handle reads and any
// process writes to. The system queues the messages, so a knock needs no lock.
// - The holder (the publisher) makes the mailslot with a read time-out of 0: a read of an empty
//   mailslot returns at once, so an idle poll is one read and never waits. Only one handle can
//   hold a name, so making it fails while another process holds the doorbell.
// - A knock is one message of 8 bytes that says when it was rung (the performance counter, one
//   clock for the whole machine). A drain reports one knock and stops at the first that was rung
//   after its last report; a knock rung before that announced values the caller has read
//   already, and is taken without counting. A message of any other size or form is a plain
//   knock, as peers of the first version send.
// - A ringer does not keep its writer open between knocks: under Wine an open writer keeps the
//   name after its reader closed it, and a publisher that starts again could not take it.
// - Under Wine a mailslot is a datagram socket with room for a few hundred messages, and a write
//   to a full one would wait for the reader: the write is overlapped and cancelled, and a full
//   queue already holds a knock the reader will see. NtWriteFile spares the round trip to
//   wineserver that WriteFile's completion report costs there.
// Why a mailslot: it is the doorbell that hosts and peers of every version ring by name; the
// Linux doorbell (linux/doorbell.cpp) gives the same promises with a counter in shared memory.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "dialutils.h"
#include "platform/platform.h"
#include "platform/win32/doorbell.h"
#include "platform/win32/handles.h"
#include "platform/win32/refusal.h"

namespace dialtrove {
namespace sys {

using win32::kFullQueueHint;
using win32::kMaxKnocksPerDrain;

// The reader's side of a mailslot: its handle, and when it last reported a knock.
struct Doorbell {
    win32::Handle slot;
    uint64_t reported_at;  // a stamp's time; 0 before the first report, so that every stamp is new
};

namespace {

// The mailslot of the doorbell in_name.
std::string mailslot_path(const char* in_name) { return std::string(g_cstr_base_mail_path) + in_name; }

// A knock of this library says when it was rung: byte 7 is kStampTag and bytes 0 to 6 hold the
// time in 100 ns units of the performance counter, little-endian, read after the values were
// unlocked. Any other message is a plain knock. The counter is one clock for every process of
// the machine; in 100 ns units 56 bits last 228 years, whatever the counter's frequency.
constexpr uint8_t kStampTag = 0xD7;
constexpr uint64_t kStampMask = (uint64_t{1} << 56) - 1;

uint64_t stamp_now() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<uint64_t>(value.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    constexpr uint64_t kUnitsPerSecond = 10000000;
    return (ticks / frequency * kUnitsPerSecond + ticks % frequency * kUnitsPerSecond / frequency) & kStampMask;
}

// Windows refuses a read of a longer message with this 8-byte buffer (ERROR_INSUFFICIENT_BUFFER)
// and the drain reads it whole as a plain knock. Under Wine a read takes the first 8 bytes of a
// longer message and throws the rest away, so there its first 8 bytes are judged as a knock's.
// (A longer buffer would tell the sizes apart, but under Wine a read that fills less than its
// buffer asks wineserver for the read time-out: one round trip more on every update.)
bool read_stamp(const char* in_message, DWORD in_size, uint64_t* out_stamp) {
    if (in_size != 8 || static_cast<uint8_t>(in_message[7]) != kStampTag) return false;
    uint64_t stamp = 0;
    for (int i = 6; i >= 0; --i) stamp = (stamp << 8) | static_cast<uint8_t>(in_message[i]);
    *out_stamp = stamp;
    return true;
}

}  // namespace

Doorbell* create_doorbell(const char* in_name, RefusalReason* out_refusal) {
    // Any message size; a read time-out of 0, so that a read of an empty mailslot returns at
    // once and one read is the whole of an idle poll. Fails while another handle holds the name.
    const std::string path = mailslot_path(in_name);
    win32::Handle slot(CreateMailslotA(path.c_str(), 0, 0, nullptr));
    if (!slot.valid()) {
        win32::note_last_error(out_refusal, "CreateMailslotA", path.c_str(), GetLastError());
        return nullptr;
    }
    // When the record cannot be made, the mailslot closes with `slot`.
    return new (std::nothrow) Doorbell{std::move(slot), 0};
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

// One knock to the mailslot at in_path.
KnockResult knock_path(const char* in_path) {
    // Read and write sharing, so that other writers may hold the mailslot at the same moment
    // (two editors, or a peer that keeps its writer open). OPEN_EXISTING fails while nobody
    // holds the mailslot: the knock is then lost. Overlapped, so that a write never waits.
    const win32::Handle writer(CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!writer.valid()) return KnockResult::NoReader;
    char message[8];
    const uint64_t stamp = stamp_now();
    for (int i = 0; i < 7; ++i) message[i] = static_cast<char>(stamp >> (8 * i));
    message[7] = static_cast<char>(kStampTag);
    // The record serves as the write's status block, as WriteFile uses it. No event: the writer
    // handle itself is signalled when the write ends.
    OVERLAPPED overlapped{};
    LARGE_INTEGER offset{};
    bool ok = false;
    bool pending = false;
    if (NtWriteFileFunction write = nt_write_file()) {
        const LONG status = write(writer.get(), nullptr, nullptr, nullptr, &overlapped, message, sizeof message, &offset,
                                  nullptr);
        ok = status >= 0 && status != kStatusPending;
        pending = status == kStatusPending;
    } else {
        ok = WriteFile(writer.get(), message, sizeof message, nullptr, &overlapped) != 0;
        pending = !ok && GetLastError() == ERROR_IO_PENDING;
    }
    if (pending) {
        // Under Wine a mailslot is a datagram socket with room for a few hundred messages, and a
        // write to a full one waits until the reader drains it, for ever if the reader pauses.
        // A full queue holds a knock already, so the reader will see one: cancel the write and
        // count the knock as delivered. The wait only lets the cancelled write finish with
        // `overlapped`; it does not wait for the reader.
        CancelIoEx(writer.get(), &overlapped);
        DWORD written = 0;
        GetOverlappedResult(writer.get(), &overlapped, &written, TRUE);
        ok = true;
    }
    return ok ? KnockResult::Delivered : KnockResult::WriteFailed;
}

}  // namespace

// A writer is not kept open between knocks: under Wine an open writer keeps the mailslot's name
// after its reader closed it, so a publisher that starts again could not take its doorbell and
// this writer's knocks would reach nobody. The ringer keeps the path alone.
struct Ringer {
    std::string path;
};

KnockResult knock_doorbell(const char* in_name) { return knock_path(mailslot_path(in_name).c_str()); }

Ringer* open_ringer(const char* in_name) {
    try {
        return new Ringer{mailslot_path(in_name)};
    } catch (...) {
        return nullptr;
    }
}

KnockResult ring(Ringer* in_ringer) { return knock_path(in_ringer->path.c_str()); }

void close_ringer(Ringer* in_ringer) { delete in_ringer; }

bool ringer_has_reader(Ringer* in_ringer) {
    return doorbell_has_reader(in_ringer->path.c_str() + std::strlen(g_cstr_base_mail_path));
}

bool doorbell_has_reader(const char* in_name) {
    // Opening the client side succeeds exactly while a holder has the mailslot; no message is
    // written. Shared as the knocks are, so that a probe never makes a knock fail; a writer that
    // shares less still shows that the mailslot exists.
    const win32::Handle writer(CreateFileA(mailslot_path(in_name).c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!writer.valid()) return GetLastError() == ERROR_SHARING_VIOLATION;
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
    HANDLE slot = in_doorbell->slot.get();
    // Plain reads, no overlapped record and no event: with a read time-out of 0 a read never
    // waits. The loop ends at the first empty read or after kMaxKnocksPerDrain messages, so a
    // peer that keeps writing cannot hold the poll; what it left waits for the next poll.
    //
    // A stamped knock rung before the last reported knock announced values that the caller's
    // read after that report found, so it is taken and not counted. A stamped knock rung after
    // it ends the drain at once: the caller reads the values now, and whatever waits behind it
    // is judged by the next drain. Under Wine a read that finds a message is done in the
    // process and only an empty read costs a round trip to wineserver, so an update is one
    // round trip cheaper than a drain that reads until the mailslot is empty. Plain knocks
    // carry no time: every one counts, and the drain goes on to the next message.
    //
    // A knock that finds the mailslot full is cancelled and counted as delivered by its ringer
    // (knock_doorbell), so a queue that was full may have lost a knock that no stamp shows: a
    // drain that takes kFullQueueHint old-stamped messages or more without counting one counts
    // one all the same. That costs one read of the values, whoever filled the queue.
    //
    // Under Wine a read of a message of 0 bytes fails with ERROR_BROKEN_PIPE but takes the
    // message: it is a plain knock like any other, and the drain goes on.
    char message[8];
    int messages = 0;
    int taken = 0;
    int old_stamps = 0;
    const auto report = [&] {
        ++taken;
        in_doorbell->reported_at = stamp_now();  // before the caller takes the values' lock
    };
    const auto finish = [&] {
        if (taken == 0 && old_stamps >= kFullQueueHint) report();
        return taken;
    };
    while (messages < kMaxKnocksPerDrain) {
        DWORD got = 0;
        if (ReadFile(slot, message, sizeof message, &got, nullptr)) {
            ++messages;
            uint64_t stamp = 0;
            if (!read_stamp(message, got, &stamp)) {
                report();
                continue;
            }
            if (stamp < in_doorbell->reported_at) {
                ++old_stamps;
                continue;
            }
            report();
            return taken;
        }
        const DWORD error = GetLastError();
        if ((error == ERROR_INSUFFICIENT_BUFFER && read_long_message(slot)) || error == ERROR_BROKEN_PIPE) {
            ++messages;
            report();
            continue;
        }
        // ERROR_SEM_TIMEOUT: nothing waits. Anything else: the doorbell cannot be read.
        if (error != ERROR_SEM_TIMEOUT && messages == 0) return -1;
        return finish();
    }
    return finish();
}

// The record's Handle closes the mailslot.
void close_doorbell(Doorbell* in_doorbell) { delete in_doorbell; }

}  // namespace sys
}  // namespace dialtrove
