// osapi/futex.hpp: sleeping on a 32-bit word that the threads of this
// process share, and waking the threads asleep on it. The building block of
// locks that take and give with one atomic step when uncontended and reach
// the kernel only when a thread has to wait.
#ifndef osapi_futex_hpp
#define osapi_futex_hpp
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace pavo::osapi {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// Sleeps while the word holds expected. Returns on a wake-up, an
// interruption, or at once when the word holds something else: the caller
// reads the word again and decides.
inline void sleepOnWord(std::atomic<uint32_t> &word, uint32_t expected) {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected,
                  nullptr, nullptr, 0);
}

// Wakes up to count threads asleep on the word.
inline void wakeOnWord(std::atomic<uint32_t> &word, int count) {
    (void)syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, count,
                  nullptr, nullptr, 0);
}

// The contended take of a lock word (0 free, 1 held, 2 held with a thread
// asleep on it), after its one-step take failed: up to spins pauses taking
// it only while nobody sleeps on it (so the give that follows needs no
// wake), then sleeps until an exchange to 2 finds it free. The give is an
// exchange to 0 that wakes one sleeper when the word did not say 1.
inline void takeContendedWord(std::atomic<uint32_t> &word, int spins) {
    for (int spin = 0; spin < spins; ++spin) {
        __builtin_ia32_pause();
        uint32_t seen = word.load(std::memory_order_relaxed);
        if (seen == 2u) {
            break;
        }
        if (seen == 0u && word.compare_exchange_weak(seen, 1u, std::memory_order_acquire,
                                                     std::memory_order_relaxed)) {
            return;
        }
    }
    while (word.exchange(2u, std::memory_order_acquire) != 0u) {
        sleepOnWord(word, 2u);
    }
}

} // namespace pavo::osapi

#endif
