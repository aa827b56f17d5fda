// Noting why a named-object call was refused, into the reason its caller owns.
#include "platform/platform.h"

namespace dialtrove {
namespace sys {

void note_refusal(RefusalReason* io_refusal, Refusal in_kind, const std::string& in_detail) {
    if (io_refusal == nullptr || io_refusal->kind != Refusal::None) return;
    io_refusal->kind = in_kind;
    io_refusal->detail = in_detail;
}

}  // namespace sys
}  // namespace dialtrove
