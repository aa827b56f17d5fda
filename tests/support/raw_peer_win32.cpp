#include <windows.h>

#include <vector>

#include "raw_peer.h"

namespace dialtrove {
namespace test {

bool raw_send_doorbell_message(const std::string& in_name, size_t in_size) {
    const std::string path = "\\\\.\\mailslot\\" + in_name;
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    std::vector<char> message(in_size, 'x');
    DWORD written = 0;
    const BOOL ok = WriteFile(writer, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
    CloseHandle(writer);
    return ok && written == in_size;
}

}  // namespace test
}  // namespace dialtrove
