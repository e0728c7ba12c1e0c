// Binary, counting and mutex semaphores over one POSIX mutex and condition.
#include "osapi/osapi_semaphore.h"

#include "concurrency/SemaphoreImpl.h"
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <ctime>

// Builds three kinds of semaphore from one structure. The mutex kind uses only the POSIX mutex,
// which stays locked from take to give. The binary and counting kinds hold that mutex just long
// enough to test or change count, and sleep on the condition while count is 0. Finite waits run
// against the monotonic clock: take fixes a deadline once, then sleeps in bounded slices until a
// unit arrives or the deadline passes. The plain take and give serve the mutex kind directly and
// hand the other kinds to the WithLogging forms. A separate process-wide mutex has its own lock
// and unlock calls.
struct MOXOsapiSemaphore {
    int32_t kind;
    pthread_mutex_t mutex;
    // Initialised only for the binary and counting kinds, so a mutex semaphore must never wait on
    // it, signal it or destroy it.
    pthread_cond_t condition;
    // Units free to be taken, read and changed only with the mutex held once the semaphore is
    // built. A binary semaphore keeps it at 0 or 1; the mutex kind leaves it at 0.
    int32_t count;
};

extern "C" {
// Initialised statically, so it can be locked without any set-up call having run first.
pthread_mutex_t gMOXOsapi_GlobalLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_SEMAPHORE;
// One timed wait never spans more than 365 days less one second.
constexpr int64_t kMaxWaitSec = 31535999;

// Takes the error as an argument instead of reading errno, because the pthread calls return their
// error code. The text buffer lives on the stack, so threads that fail at the same time do not
// share it.
void logOsFailure(int logging, const char *call, int error) {
    if (!logging) {
        return;
    }
    char text[128];
    MOXOsapiLog_exception(kSub, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
                          MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

// A null time-out and one of 0xFFFFFFFF seconds or more both mean waiting without a deadline; the
// fraction plays no part.
bool isUnlimited(const MOXNtpTime *t) {
    return t == nullptr || t->sec >= 0xFFFFFFFFll;
}

} // namespace

int MOXOsapiSemaphoreI_readMonotonic(MOXNtpTime *now) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    now->sec = ts.tv_sec;
    // The largest product, 999999999 times the factor, still fits in 64 bits. The shift rounds
    // down: 500000000 ns gives 0x7FFFFFFF, and toTimespec, which rounds up, turns that back into
    // 500000000.
    now->frac = static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_nsec) * 0x89705F41ull) >> 29);
    return 1;
}

MOXNtpTime MOXOsapiSemaphoreI_nextWake(const MOXNtpTime &now, const MOXNtpTime &remaining) {
    MOXNtpTime wake;
    // Whole seconds decide alone: 31535998.5 s left is waited in full, while 31535999.5 s is cut
    // to 31535999 and the caller's loop waits for the rest.
    if (remaining.sec > kMaxWaitSec - 1) {
        const MOXNtpTime step = {kMaxWaitSec, 0};
        MOXNtpTime_add(wake, now, step);
    } else {
        MOXNtpTime_add(wake, now, remaining);
    }
    return wake;
}

void MOXOsapiSemaphoreI_toTimespec(timespec *out, const MOXNtpTime *t) {
    int64_t sec = t->sec;
    uint64_t ns = (static_cast<uint64_t>(t->frac) << 29) / 0x89705F41ull;
    // Rounding up keeps a wait from ending before its deadline. The divisor is odd and twice its
    // value exceeds 32 bits, so the division leaves no remainder only for a fraction of 0 or of
    // the divisor itself; those two must not be raised.
    if (t->frac != 0 && t->frac != 0x89705F41u) {
        ns += 1;
    }
    // A fraction of 0xFFFFFFFF rounds up to 1000000000 ns, which is not a valid tv_nsec, so it
    // becomes one more second.
    if (ns >= 1000000000ull && sec != 0xFFFFFFFFll) {
        sec += 1;
        ns = 0;
    }
    out->tv_sec = static_cast<time_t>(sec);
    out->tv_nsec = static_cast<long>(ns);
}

extern "C" {

// Builds the parts in the order mutex, condition attributes, condition; each failure undoes what
// was built before it and returns null. Without a property the semaphore starts at count 0, so the
// first take of a binary or counting one waits for a give.
MOXOsapiSemaphore *MOXOsapiSemaphore_new(int32_t kind, const MOXOsapiSemaphoreProperty *property) {
    const MOXOsapiSemaphoreProperty prop =
        property != nullptr ? *property : MOXOsapiSemaphoreProperty{0, 0};
    MOXOsapiSemaphore *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXOsapiSemaphore);
    if (self == nullptr) {
        return nullptr;
    }
    self->kind = kind;
    if (kind != MOX_OSAPI_SEMAPHORE_KIND_BINARY && kind != MOX_OSAPI_SEMAPHORE_KIND_COUNTING &&
        kind != MOX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        MOXOsapiLog_fatal(kSub, &MOX_LOG_PRECONDITION_FAILURE);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    pthread_mutexattr_t mattr;
    int rc = pthread_mutexattr_init(&mattr);
    if (rc == 0) {
        rc = pthread_mutex_init(&self->mutex, &mattr);
        pthread_mutexattr_destroy(&mattr);
    }
    if (rc != 0) {
        logOsFailure(1, "pthread_mutex_init", rc);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // The mutex kind is complete here and leaves without a condition, which is why delete tests
    // the kind before destroying one.
    if (kind == MOX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        self->count = 0;
        return self;
    }
    pthread_condattr_t cattr;
    rc = pthread_condattr_init(&cattr);
    if (rc != 0) {
        logOsFailure(1, "pthread_condattr_init", rc);
        pthread_mutex_destroy(&self->mutex);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // The condition must run on the same clock as readMonotonic. With the default wall clock, the
    // absolute times that take passes to the timed wait would be measured against the wrong
    // origin.
    rc = pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    if (rc != 0) {
        logOsFailure(1, "pthread_condattr_setclock", rc);
        pthread_condattr_destroy(&cattr);
        pthread_mutex_destroy(&self->mutex);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    if (kind == MOX_OSAPI_SEMAPHORE_KIND_COUNTING) {
        // A negative start would make every take wait for ever.
        self->count = prop.initialCount > 0 ? prop.initialCount : 0;
    } else {
        // Any start value other than 0 means one free unit: 5 gives 1, and so does -3.
        self->count = prop.initialCount != 0 ? 1 : 0;
    }
    rc = pthread_cond_init(&self->condition, &cattr);
    pthread_condattr_destroy(&cattr);
    if (rc != 0) {
        logOsFailure(1, "pthread_cond_init", rc);
        pthread_mutex_destroy(&self->mutex);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void MOXOsapiSemaphore_delete(MOXOsapiSemaphore *self) {
    if (self == nullptr) {
        return;
    }
    // No thread may be using the semaphore any more. If the mutex cannot be destroyed, the
    // structure stays allocated and the failure is only logged, as the function returns nothing.
    if (pthread_mutex_destroy(&self->mutex) != 0) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_DESTRUCTION_FAILURE_s, "mutex");
        return;
    }
    if (self->kind != MOX_OSAPI_SEMAPHORE_KIND_MUTEX &&
        pthread_cond_destroy(&self->condition) != 0) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_DESTRUCTION_FAILURE_s, "condition");
        return;
    }
    MOXOsapiHeap_freeStructure(self);
}

int MOXOsapiSemaphore_takeWithLogging(MOXOsapiSemaphore *self, const MOXNtpTime *timeout,
                                      int logging) {
    if (self->kind == MOX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        // For a mutex a time-out of exactly zero tries once, and anything else blocks until the
        // lock is free. A busy mutex on the single try comes back as ERROR, not TIMEOUT, with
        // EBUSY in the log if logging is on.
        const bool tryLock = timeout != nullptr && timeout->sec == 0 && timeout->frac == 0;
        const int rc =
            tryLock ? pthread_mutex_trylock(&self->mutex) : pthread_mutex_lock(&self->mutex);
        if (rc != 0) {
            logOsFailure(logging, tryLock ? "pthread_mutex_trylock" : "pthread_mutex_lock", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return MOX_OSAPI_SEMAPHORE_STATUS_OK;
    }

    const bool unlimited = isUnlimited(timeout);
    MOXNtpTime now = {0, 0};
    MOXNtpTime deadline = {0, 0};
    MOXNtpTime remaining = {0, 0};
    if (!unlimited) {
        // The clock is read before the mutex is locked, so time spent getting the mutex counts
        // against the caller's time-out.
        if (!MOXOsapiSemaphoreI_readMonotonic(&now)) {
            logOsFailure(logging, "clock_gettime", errno);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        MOXNtpTime_add(deadline, now, *timeout);
        remaining = *timeout;
    }
    int rc = pthread_mutex_lock(&self->mutex);
    if (rc != 0) {
        logOsFailure(logging, "pthread_mutex_lock", rc);
        return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    // The count is tested again after each wake-up, since a wait may return without a signal or
    // another thread may have taken the unit first. It is also tested before the time-out, so a
    // unit given just as the deadline passes is still taken.
    while (self->count == 0) {
        if (unlimited) {
            rc = pthread_cond_wait(&self->condition, &self->mutex);
            if (rc != 0) {
                pthread_mutex_unlock(&self->mutex);
                logOsFailure(logging, "pthread_cond_wait", rc);
                return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
            }
            continue;
        }
        // A zero time-out ends here on the first pass, which makes it a poll that never sleeps.
        if (remaining.sec < 0 || (remaining.sec == 0 && remaining.frac == 0)) {
            pthread_mutex_unlock(&self->mutex);
            return MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT;
        }
        // Long waits go in slices. With 400 days, or 34560000 s, the first slice ends after
        // 31535999 s and the next covers the remaining 3024001 s.
        const MOXNtpTime wake = MOXOsapiSemaphoreI_nextWake(now, remaining);
        timespec ts;
        MOXOsapiSemaphoreI_toTimespec(&ts, &wake);
        rc = pthread_cond_timedwait(&self->condition, &self->mutex, &ts);
        // ETIMEDOUT may mark only the end of a slice, so it is no result yet; the time left,
        // worked out below, decides.
        if (rc != 0 && rc != ETIMEDOUT) {
            pthread_mutex_unlock(&self->mutex);
            logOsFailure(logging, "pthread_cond_timedwait", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        if (!MOXOsapiSemaphoreI_readMonotonic(&now)) {
            // The unlock and the logging could overwrite errno, so it is saved first.
            const int error = errno;
            pthread_mutex_unlock(&self->mutex);
            logOsFailure(logging, "clock_gettime", error);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        // Measured from the fixed deadline, so early wake-ups do not lengthen the whole wait.
        MOXNtpTime_subtract(remaining, deadline, now);
    }
    // The loop ended with the mutex held and a unit present, so no other taker can claim the same
    // one.
    --self->count;
    rc = pthread_mutex_unlock(&self->mutex);
    if (rc != 0) {
        logOsFailure(logging, "pthread_mutex_unlock", rc);
        return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return MOX_OSAPI_SEMAPHORE_STATUS_OK;
}

int MOXOsapiSemaphore_giveWithLogging(MOXOsapiSemaphore *self, int logging) {
    int rc;
    if (self->kind == MOX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        // POSIX requires the unlocking thread to be the one that locked, so a mutex semaphore
        // cannot be given by another thread, unlike the other two kinds.
        rc = pthread_mutex_unlock(&self->mutex);
        if (rc != 0) {
            logOsFailure(logging, "pthread_mutex_unlock", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return MOX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    rc = pthread_mutex_lock(&self->mutex);
    if (rc != 0) {
        logOsFailure(logging, "pthread_mutex_lock", rc);
        return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    bool signal = true;
    if (self->kind == MOX_OSAPI_SEMAPHORE_KIND_BINARY) {
        // Gives do not add up on a binary semaphore: two before a take leave one unit. Only the
        // step from 0 to 1 needs a signal.
        signal = self->count == 0;
        self->count = 1;
    } else {
        // A counting semaphore signals on each give, not just on the step from 0 to 1. If two
        // threads sleep and two gives come before either wakes, one signal would leave the second
        // thread asleep with a unit free.
        ++self->count;
    }
    if (signal) {
        // Signalled with the mutex held. A taker tests the count and goes to sleep under the same
        // mutex, so the signal cannot fall between the two.
        rc = pthread_cond_signal(&self->condition);
        if (rc != 0) {
            pthread_mutex_unlock(&self->mutex);
            logOsFailure(logging, "pthread_cond_signal", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
    }
    rc = pthread_mutex_unlock(&self->mutex);
    if (rc != 0) {
        logOsFailure(logging, "pthread_mutex_unlock", rc);
        return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return MOX_OSAPI_SEMAPHORE_STATUS_OK;
}

// A mutex taken without a time-out and given back: the exclusive areas' way,
// without the frame of the general case.
int MOXOsapiSemaphore_take(MOXOsapiSemaphore *self, const MOXNtpTime *timeout) {
    if (self->kind == MOX_OSAPI_SEMAPHORE_KIND_MUTEX && timeout == nullptr) {
        const int rc = pthread_mutex_lock(&self->mutex);
        if (rc != 0) {
            logOsFailure(1, "pthread_mutex_lock", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return MOX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    return MOXOsapiSemaphore_takeWithLogging(self, timeout, 1);
}

int MOXOsapiSemaphore_give(MOXOsapiSemaphore *self) {
    if (self->kind == MOX_OSAPI_SEMAPHORE_KIND_MUTEX) {
        const int rc = pthread_mutex_unlock(&self->mutex);
        if (rc != 0) {
            logOsFailure(1, "pthread_mutex_unlock", rc);
            return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
        }
        return MOX_OSAPI_SEMAPHORE_STATUS_OK;
    }
    return MOXOsapiSemaphore_giveWithLogging(self, 1);
}

// Returns the raw pthread error code, 0 for success, and not a semaphore status.
int MOXOsapi_globalLock(pthread_mutex_t *mutex) {
    const int rc = pthread_mutex_lock(mutex);
    if (rc != 0) {
        logOsFailure(1, "MOXOsapi_global_lock", rc);
    }
    return rc;
}

int MOXOsapi_globalUnlock(pthread_mutex_t *mutex) {
    const int rc = pthread_mutex_unlock(mutex);
    if (rc != 0) {
        logOsFailure(1, "MOXOsapi_global_unlock", rc);
    }
    return rc;
}

// The mutex has default attributes and is not recursive: a thread that holds it must not call this
// again before MOXOsapi_global_unlock.
int MOXOsapi_global_lock(void) {
    return MOXOsapi_globalLock(&gMOXOsapi_GlobalLock);
}

int MOXOsapi_global_unlock(void) {
    return MOXOsapi_globalUnlock(&gMOXOsapi_GlobalLock);
}

} // extern "C"
