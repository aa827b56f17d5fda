// The reason of the last refused named-object call, kept per thread: a null result cannot
// carry it, and each thread's calls are its own.
#include "platform/platform.h"

namespace dialtrove {
namespace sys {

namespace {

thread_local RefusalReason t_refusal;

}  // namespace

const RefusalReason& last_refusal() { return t_refusal; }

void clear_refusal() { t_refusal = RefusalReason{}; }

void note_refusal(Refusal in_kind, const std::string& in_detail) {
    if (t_refusal.kind != Refusal::None) return;
    t_refusal.kind = in_kind;
    t_refusal.detail = in_detail;
}

}  // namespace sys
}  // namespace dialtrove
