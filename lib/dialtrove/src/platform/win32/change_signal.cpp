// Windows change signal: a named semaphore beside the shared words. A sleeper counts itself in
// the words, looks at the count once more, and waits on the semaphore; a change raises the count
// and, when the words say that somebody sleeps, releases the semaphore once per sleeper. A
// release that finds its sleeper already awake (its time-out came first) leaves a permit that
// ends a later sleep early, which only costs that sleeper one more look.
#include <windows.h>

#include <climits>
#include <new>
#include <string>

#include "platform/platform.h"

namespace dialtrove {
namespace sys {

struct ChangeWaker {
    std::string name;
    HANDLE semaphore = nullptr;  // opened at the first sleep or the first wake that needs it
    HANDLE interrupt = nullptr;  // this object's own, automatic reset
};

namespace {

HANDLE semaphore_of(ChangeWaker* in_waker, bool in_make) {
    if (in_waker->semaphore == nullptr)
        in_waker->semaphore = in_make ? CreateSemaphoreA(nullptr, 0, LONG_MAX, in_waker->name.c_str())
                                      : OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, in_waker->name.c_str());
    return in_waker->semaphore;
}

}  // namespace

ChangeWaker* open_change_waker(const char* in_name) {
    ChangeWaker* waker = new (std::nothrow) ChangeWaker;
    if (waker == nullptr) return nullptr;
    waker->name = in_name;
    waker->interrupt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return waker;
}

void close_change_waker(ChangeWaker* in_waker) {
    if (in_waker == nullptr) return;
    if (in_waker->semaphore != nullptr) CloseHandle(in_waker->semaphore);
    if (in_waker->interrupt != nullptr) CloseHandle(in_waker->interrupt);
    delete in_waker;
}

uint32_t change_count(const ChangeWord* in_word) { return __atomic_load_n(&in_word->count, __ATOMIC_ACQUIRE); }

void raise_change(ChangeWaker* in_waker, ChangeWord* in_word) {
    __atomic_fetch_add(&in_word->count, 1, __ATOMIC_SEQ_CST);
    const uint32_t sleepers = __atomic_load_n(&in_word->sleepers, __ATOMIC_SEQ_CST);
    if (sleepers == 0 || in_waker == nullptr) return;
    // No semaphore means no sleeper made one: a count that a peer left behind.
    const HANDLE semaphore = semaphore_of(in_waker, false);
    if (semaphore != nullptr) ReleaseSemaphore(semaphore, static_cast<LONG>(sleepers < 1024 ? sleepers : 1024), nullptr);
}

void sleep_while_unchanged(ChangeWaker* in_waker, ChangeWord* in_word, uint32_t in_seen, uint32_t in_timeout_ms) {
    const HANDLE semaphore = in_waker == nullptr ? nullptr : semaphore_of(in_waker, true);
    if (semaphore == nullptr || in_waker->interrupt == nullptr) {
        Sleep(in_timeout_ms);  // no semaphore to be had: the caller's looks are all there is
        return;
    }
    __atomic_fetch_add(&in_word->sleepers, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&in_word->count, __ATOMIC_SEQ_CST) == in_seen) {
        const HANDLE handles[2] = {semaphore, in_waker->interrupt};
        WaitForMultipleObjects(2, handles, FALSE, in_timeout_ms);
    }
    uint32_t sleepers = __atomic_load_n(&in_word->sleepers, __ATOMIC_RELAXED);
    while (sleepers != 0 && !__atomic_compare_exchange_n(&in_word->sleepers, &sleepers, sleepers - 1, true,
                                                         __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
}

void interrupt_sleep(ChangeWaker* in_waker, ChangeWord*) {
    if (in_waker != nullptr && in_waker->interrupt != nullptr) SetEvent(in_waker->interrupt);
}

}  // namespace sys
}  // namespace dialtrove
