// Windows doorbell: a mailslot that one handle reads and any process writes to.
#include <windows.h>

#include <vector>

#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace dialtrove {
namespace sys {

using win32::as_handle;
using win32::as_object;

// ---- Doorbell --------------------------------------------------------------------------------

Doorbell* create_doorbell(const char* in_path) {
    // Any message size; a read time-out of 2 ms. Fails while another handle holds the name.
    HANDLE slot = CreateMailslotA(in_path, 0, 2, nullptr);
    return slot == INVALID_HANDLE_VALUE ? nullptr : as_object<Doorbell>(slot);
}

KnockResult knock_doorbell(const char* in_path) {
    // OPEN_EXISTING fails while nobody holds the mailslot: the knock is then lost. Writers share
    // writing too: with FILE_SHARE_READ alone, a knock whose open overlaps another writer's
    // (two editors ringing at once) fails with ERROR_SHARING_VIOLATION and is lost.
    HANDLE writer = CreateFileA(in_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return KnockResult::NoReader;
    const char message[8] = {'k', 'n', 'o', 'c', 'k', 0, 0, 0};
    DWORD written = 0;
    const BOOL ok = WriteFile(writer, message, sizeof message, &written, nullptr);
    CloseHandle(writer);
    return ok ? KnockResult::Delivered : KnockResult::WriteFailed;
}

int drain_doorbell(Doorbell* in_doorbell) {
    HANDLE slot = as_handle(in_doorbell);
    DWORD next_size = 0;
    DWORD waiting = 0;
    if (!GetMailslotInfo(slot, nullptr, &next_size, &waiting, nullptr)) return -1;
    if (next_size == MAILSLOT_NO_MESSAGE) return 0;

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"Mailslot::read_slot_once()");
    if (event == nullptr) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;

    char small[8];
    std::vector<char> large;
    int taken = 0;
    do {
        // A message longer than the usual 8 bytes cannot be read in part: it would stay at the
        // head of the queue. Read each message whole, into room of its own size.
        char* buffer = small;
        if (next_size > sizeof small) {
            large.resize(next_size);
            buffer = large.data();
        }
        const DWORD room = next_size > sizeof small ? next_size : static_cast<DWORD>(sizeof small);
        if (!ReadFile(slot, buffer, room, nullptr, &overlapped)) break;
        ++taken;
    } while (GetMailslotInfo(slot, nullptr, &next_size, &waiting, nullptr) && waiting != 0 &&
             next_size != MAILSLOT_NO_MESSAGE);
    CloseHandle(event);
    return taken;
}

void close_doorbell(Doorbell* in_doorbell) { CloseHandle(as_handle(in_doorbell)); }

}  // namespace sys
}  // namespace dialtrove
