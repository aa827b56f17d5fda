// A peer that uses the system's own calls instead of the library, to check what crosses
// between processes: raw_peer_win32.cpp and raw_peer_posix.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace dialtrove {
namespace test {

// Writes one message of in_size bytes to the doorbell of mailslot name in_name
// (the name without the "\\.\mailslot\" prefix). True when the message was sent.
bool raw_send_doorbell_message(const std::string& in_name, size_t in_size);

}  // namespace test
}  // namespace dialtrove
