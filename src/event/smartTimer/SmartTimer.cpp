// The smart timer: a binary semaphore of one word. The owner sleeps on the
// word (a futex) until a deadline of the monotonic clock; a wake-up stores 1
// in it and enters the kernel only when the owner is asleep on it, so the
// posting thread of an event pays one atomic exchange when the event thread
// is awake or already woken.
#include "event/event_timer.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "log/EventLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"

namespace {

constexpr int kSubmodule = MOX_EVENT_SUBMODULE_MASK_SMART_TIMER;

constexpr uint32_t kIdle = 0;
constexpr uint32_t kKept = 1;
constexpr uint32_t kAsleep = 2;

// One wait never spans more than a year; the owner's caller plans again then.
constexpr int64_t kMaxWaitSec = 31535999;

struct MOXEventSmartTimer *selfOf(struct MOXEventTimer *timer) {
    return reinterpret_cast<struct MOXEventSmartTimer *>(timer);
}

// The deadline: now + duration on the monotonic clock, rounded up to the
// nanosecond. False when the clock cannot be read.
bool deadlineOf(timespec &out, const MOXNtpTime &duration) {
    if (clock_gettime(CLOCK_MONOTONIC, &out) != 0) {
        return false;
    }
    const int64_t sec = duration.sec > kMaxWaitSec ? kMaxWaitSec : duration.sec;
    const uint64_t ns =
        ((static_cast<uint64_t>(duration.frac) * 1000000000ull) + 0xFFFFFFFFull) >> 32;
    out.tv_sec += static_cast<time_t>(sec);
    out.tv_nsec += static_cast<long>(ns);
    if (out.tv_nsec >= 1000000000l) {
        out.tv_sec += 1;
        out.tv_nsec -= 1000000000l;
    }
    return true;
}

// Sleeps while the word holds kAsleep, at most until the deadline. Returns
// the errno of the call, 0 when woken.
int waitOnWord(uint32_t &word, const timespec &deadline) {
    if (syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, kAsleep, &deadline, nullptr,
                FUTEX_BITSET_MATCH_ANY) == 0) {
        return 0;
    }
    return errno;
}

} // namespace

extern "C" {

struct MOXEventTimer *MOXEventSmartTimer_new(void) {
    struct MOXEventSmartTimer *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXEventSmartTimer);
    if (self == nullptr) {
        MOXEventLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              (int)sizeof(struct MOXEventSmartTimer));
        return nullptr;
    }
    self->parent.start = MOXEventSmartTimer_start;
    self->parent.sleep = MOXEventSmartTimer_sleep;
    self->parent.wakeup = MOXEventSmartTimer_wakeup;
    self->semaphore = nullptr;
    self->wakeState = kIdle;
    return &self->parent;
}

void MOXEventSmartTimer_delete(struct MOXEventTimer *timer) {
    if (timer == nullptr) {
        return;
    }
    auto *self = selfOf(timer);
    self->parent = MOXEventTimer{};
    MOXOsapiHeap_freeStructure(self);
}

int MOXEventSmartTimer_start(struct MOXEventTimer *) {
    return 1;
}

int MOXEventSmartTimer_sleep(struct MOXEventTimer *timer, const struct MOXNtpTime *duration) {
    auto *self = selfOf(timer);
    uint32_t &word = self->wakeState;
    const bool zero = duration->sec < 0 || (duration->sec == 0 && duration->frac == 0);
    uint32_t expected = kIdle;
    // A kept wake-up ends the sleep at once and is used up by it, as is one
    // found by a sleep of no length.
    if (zero || !pavo::compareExchange(word, expected, kAsleep)) {
        pavo::exchange(word, kIdle);
        return 1;
    }
    timespec deadline;
    if (!deadlineOf(deadline, *duration)) {
        pavo::exchange(word, kIdle);
        MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
    for (;;) {
        const int error = waitOnWord(word, deadline);
        if (pavo::loadAcquire(word) != kAsleep) {
            break; // woken: the word holds kKept
        }
        if (error == ETIMEDOUT) {
            break;
        }
        if (error != 0 && error != EINTR && error != EAGAIN) {
            pavo::exchange(word, kIdle);
            MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
            return 0;
        }
    }
    // Timed out or woken: either way the wake-up, if one came, is used up by
    // this return, and the owner's next pass sees what its poster did first.
    pavo::exchange(word, kIdle);
    return 1;
}

int MOXEventSmartTimer_wakeup(struct MOXEventTimer *timer) {
    auto *self = selfOf(timer);
    // A wake-up is kept already: the owner has not used it up yet, so the pass
    // that follows its use takes the generator's lock after this poster gave
    // it. Any number of wake-ups before a sleep count as one.
    if (pavo::loadAcquire(self->wakeState) == kKept) {
        return 1;
    }
    if (pavo::exchange(self->wakeState, kKept) == kAsleep &&
        syscall(SYS_futex, &self->wakeState, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) < 0) {
        MOXEventLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return 0;
    }
    return 1;
}

} // extern "C"
