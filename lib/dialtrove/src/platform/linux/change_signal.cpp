// Linux change signal: a futex on the count word of the shared mapping. The mapping is a file of
// /dev/shm mapped shared, so the kernel keys the futex on the file and the offset, and every
// process that maps the segment sleeps on, and wakes, the same futex.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <new>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

// An interrupt raises the count like a change (see interrupt_sleep); nothing else is kept.
struct ChangeWaker {};

namespace {

long futex(uint32_t* in_word, int in_operation, uint32_t in_value, const timespec* in_timeout) {
    return syscall(SYS_futex, in_word, in_operation, in_value, in_timeout, nullptr, 0);
}

}  // namespace

ChangeWaker* open_change_waker(const char*) { return new (std::nothrow) ChangeWaker; }

void close_change_waker(ChangeWaker* in_waker) { delete in_waker; }

uint32_t change_count(const ChangeWord* in_word) { return __atomic_load_n(&in_word->count, __ATOMIC_ACQUIRE); }

void raise_change(ChangeWaker*, ChangeWord* in_word) {
    // Both sequentially consistent: either the sleeper's count of itself comes first and this
    // sees it, or its futex wait comes after the raise and finds the count changed.
    __atomic_fetch_add(&in_word->count, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&in_word->sleepers, __ATOMIC_SEQ_CST) != 0) futex(&in_word->count, FUTEX_WAKE, INT_MAX, nullptr);
}

void sleep_while_unchanged(ChangeWaker*, ChangeWord* in_word, uint32_t in_seen, uint32_t in_timeout_ms) {
    __atomic_fetch_add(&in_word->sleepers, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&in_word->count, __ATOMIC_SEQ_CST) == in_seen) {
        timespec timeout{};
        timeout.tv_sec = static_cast<time_t>(in_timeout_ms / 1000);
        timeout.tv_nsec = static_cast<long>(in_timeout_ms % 1000) * 1000000L;
        // Returns at once when the count is no longer in_seen, at a wake, a signal or the time-out.
        futex(&in_word->count, FUTEX_WAIT, in_seen, &timeout);
    }
    // A peer that wrote the whole header over (docs/hosts.md) may have put 0 here meanwhile:
    // never below 0, so that the next raise does not think somebody sleeps for ever.
    uint32_t sleepers = __atomic_load_n(&in_word->sleepers, __ATOMIC_RELAXED);
    while (sleepers != 0 && !__atomic_compare_exchange_n(&in_word->sleepers, &sleepers, sleepers - 1, true,
                                                         __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
}

void interrupt_sleep(ChangeWaker* in_waker, ChangeWord* in_word) {
    // A futex wakes by address, not by sleeper: raising the count is what makes certain that
    // a sleeper about to wait does not wait. The other sleepers of the channel look once and
    // find nothing new.
    raise_change(in_waker, in_word);
}

}  // namespace sys
}  // namespace dialtrove
