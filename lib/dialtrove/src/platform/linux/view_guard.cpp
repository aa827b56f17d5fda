// The guard of shared views against a cut object. A peer of the same user may shrink the object
// behind a mapping (ftruncate), and the next touch of a page past its new end raises SIGBUS,
// which ends the process by default. The library keeps the address range of each of its own
// views in a table that its SIGBUS handler reads; a fault inside one of them puts private zero
// pages in place of the whole view (mmap with MAP_FIXED), marks the view damaged and returns,
// so the touch is done again on the zeros and the code that touched it goes on. The code then
// asks whether the view is damaged after its copy, and refuses what it read. Every other SIGBUS
// (not a fault, or a fault elsewhere) goes to the handler that was installed before, or to the
// default action, exactly as if this handler were not there.
//
// Nothing here costs a copy anything: the table is written when a view is mapped or unmapped,
// and a copy only reads one word afterwards.
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "dialutils.h"
#include "platform/linux/posix_objects.h"

namespace dialtrove {
namespace sys {
namespace posix {

struct ViewGuard {
    // The range [begin, end) once set; end 0 is a free slot, 1 a slot being filled.
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    // Set by the signal handler of the thread that faulted, read by every copy: a plain word.
    volatile sig_atomic_t damaged = 0;
};

namespace {

static_assert(std::atomic<uintptr_t>::is_always_lock_free,
              "a signal handler reads the table");

// Views held at one time: five per channel in use is about 3,000 channels. A view mapped while
// the table is full is not guarded (logged once).
constexpr size_t kSlots = 16384;
ViewGuard g_slots[kSlots];
std::atomic<size_t> g_slots_used{0};  // every slot ever taken is below this
std::atomic<size_t> g_next_slot{0};   // where the search for a free slot starts
std::atomic<bool> g_full_logged{false};

struct sigaction g_previous {};
std::atomic<int> g_installed{0};  // 0 no, 1 being installed, 2 installed

void pass_on(int in_signal, siginfo_t* in_info, void* in_context) {
    const struct sigaction& previous = g_previous;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        if (previous.sa_sigaction != nullptr) previous.sa_sigaction(in_signal, in_info, in_context);
        return;
    }
    if (previous.sa_handler == SIG_IGN && in_info->si_code <= 0) return;  // a sent signal, ignored
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // The default action: a fault is raised again by the same touch once this returns; a
        // signal that was sent is sent again and is delivered then.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(SIGBUS, &fallback, nullptr);
        if (in_info->si_code <= 0) raise(SIGBUS);
        return;
    }
    previous.sa_handler(in_signal);
}

void on_bus_error(int in_signal, siginfo_t* in_info, void* in_context) {
    const int saved_errno = errno;
    // Only a fault that the kernel raised (si_code > 0) has an address to look at.
    if (in_info != nullptr && in_info->si_code > 0) {
        const auto address = reinterpret_cast<uintptr_t>(in_info->si_addr);
        const size_t used = g_slots_used.load(std::memory_order_acquire);
        for (size_t i = 0; i < used; ++i) {
            ViewGuard& slot = g_slots[i];
            const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            const uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (begin == 0 || end <= 1 || address < begin || address >= end) continue;
            void* zeros = mmap(reinterpret_cast<void*>(begin), end - begin, PROT_READ | PROT_WRITE,
                               MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (zeros == MAP_FAILED) break;  // nothing to put there: the fault is not survivable
            slot.damaged = 1;
            errno = saved_errno;
            return;
        }
    }
    errno = saved_errno;
    pass_on(in_signal, in_info, in_context);
}

void install_handler() {
    int expected = 0;
    if (!g_installed.compare_exchange_strong(expected, 1)) return;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
    g_installed.store(2);
}

uintptr_t page_end(uintptr_t in_address) {
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return (in_address + page - 1) / page * page;
}

}  // namespace

ViewGuard* guard_view(void* in_view, size_t in_size) {
    if (in_view == nullptr || in_size == 0) return nullptr;
    install_handler();
    // From where the last view was entered: the slots before it are mostly taken.
    const size_t start = g_next_slot.load(std::memory_order_relaxed);
    for (size_t n = 0; n < kSlots; ++n) {
        const size_t i = (start + n) % kSlots;
        ViewGuard& slot = g_slots[i];
        uintptr_t free_end = 0;
        if (slot.end.load(std::memory_order_relaxed) != 0 ||
            !slot.end.compare_exchange_strong(free_end, 1, std::memory_order_acq_rel))
            continue;
        g_next_slot.store((i + 1) % kSlots, std::memory_order_relaxed);
        size_t used = g_slots_used.load();
        while (used < i + 1 && !g_slots_used.compare_exchange_weak(used, i + 1)) {
        }
        slot.damaged = 0;
        const auto begin = reinterpret_cast<uintptr_t>(in_view);
        slot.begin.store(begin, std::memory_order_release);
        slot.end.store(page_end(begin + in_size), std::memory_order_release);
        return &slot;
    }
    if (!g_full_logged.exchange(true))
        print_log("[Warning] ViewGuard::guard(%zu)- more views than the guard's %zu slots; a cut object behind a "
                  "view mapped now ends the process with SIGBUS.",
                  in_size, kSlots);
    return nullptr;
}

void unguard_view(ViewGuard* in_guard) {
    if (in_guard == nullptr) return;
    in_guard->begin.store(0, std::memory_order_release);
    in_guard->end.store(0, std::memory_order_release);
    // A freed slot is the next one tried, so that the slots in use stay packed at the start.
    const auto index = static_cast<size_t>(in_guard - g_slots);
    if (index < g_next_slot.load(std::memory_order_relaxed)) g_next_slot.store(index, std::memory_order_relaxed);
}

void unguard_view_at(const void* in_view) {
    const auto begin = reinterpret_cast<uintptr_t>(in_view);
    const size_t used = g_slots_used.load(std::memory_order_acquire);
    for (size_t i = 0; i < used; ++i)
        if (g_slots[i].begin.load(std::memory_order_relaxed) == begin && g_slots[i].end.load() > 1) {
            unguard_view(&g_slots[i]);
            return;
        }
}

bool view_damaged(const ViewGuard* in_guard) { return in_guard != nullptr && in_guard->damaged != 0; }

const volatile int* damage_flag(const ViewGuard* in_guard) {
    static const volatile sig_atomic_t never = 0;
    return in_guard != nullptr ? &in_guard->damaged : &never;
}

}  // namespace posix
}  // namespace sys
}  // namespace dialtrove
