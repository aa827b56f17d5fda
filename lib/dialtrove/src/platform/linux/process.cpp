// The process id; Linux processes own no desktop windows that the library could find.
#include <unistd.h>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

bool process_has_window() { return false; }

}  // namespace sys
}  // namespace dialtrove
