// The process id; Linux processes own no desktop windows that the library could find.
#include <unistd.h>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

uint32_t current_process_id() { return static_cast<uint32_t>(getpid()); }

// No windows to visit.
void enum_windows(WindowVisitor, void*) {}

uint32_t window_process_id(Window*) { return 0; }

}  // namespace sys
}  // namespace dialtrove
