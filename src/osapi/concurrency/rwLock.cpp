// Reader-writer lock over the POSIX one, with wall-clock deadlines.
#include "osapi/osapi_rwLock.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"

#include <cerrno>
#include <pthread.h>

// Wraps a POSIX reader-writer lock and turns the error numbers of its calls into concurrency
// codes. A lock call without a limit blocks in the plain POSIX call; a finite time-out first
// becomes an absolute time in deadline() and then goes to the timed call. A successful write lock
// sets writerHeld, which the write unlock requires and clears before it releases the lock. Read
// holds leave no mark, so each caller must match its unlock to the kind of hold it has.
struct MOXOsapiRWLock {
    int32_t writerHeld; // written only by the thread that holds the write hold
    pthread_rwlock_t lock;
};

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_RW_LOCK;

// Absolute wall-clock deadline of a finite time-out; false when the clock failed.
bool deadline(timespec *out, const MOXNtpTime *timeout) {
    MOXNtpTime now;
    // The timed POSIX lock calls measure their deadline on CLOCK_REALTIME, so a monotonic reading
    // would not serve here.
    if (!MOXOsapiUtility_getTime(&now)) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                       "%s", "current time");
        return false;
    }
    MOXNtpTime end;
    MOXNtpTime_add(end, now, *timeout);
    int64_t sec = end.sec;
    uint64_t ns = (static_cast<uint64_t>(end.frac) << 29) / 0x89705F41ull;
    // Rounds up so that the deadline is never early: a fraction of 0x80000000 gives 500000000 with
    // a remainder, hence 500000001 ns. Only 0 and the divisor itself divide evenly.
    if (end.frac != 0 && end.frac != 0x89705F41u) {
        ++ns;
    }
    if (ns >= 1000000000ull && sec <= 0xFFFFFFFEll) {
        ++sec;
        ns = 0;
    }
    // Keeps the seconds within a signed 32-bit count. A clock at 1700000000 plus a time-out of
    // 4000000000 s would give 5700000000 and is cut to 2147483647.
    if (sec > 0x7FFFFFFF) {
        sec = 0x7FFFFFFF;
    }
    // Reached with a full second only when the seconds were too high for the carry above. POSIX
    // rejects a tv_nsec of 1000000000 with EINVAL, so the largest valid value is used.
    if (ns >= 1000000000ull) {
        ns = 999999999ull;
    }
    out->tv_sec = static_cast<time_t>(sec);
    out->tv_nsec = static_cast<long>(ns);
    return true;
}

// 0xFFFFFFFF seconds or more counts as no limit. A zero time-out is finite: the timed call still
// gets a lock that is free at once, and otherwise times out.
bool isUnlimited(const MOXNtpTime *t) {
    return t == nullptr || t->sec > 0xFFFFFFFEll;
}

} // namespace

extern "C" {

// An error number without a case of its own becomes the general ERROR, so the caller can no longer
// tell which it was.
MOXOsapiConcurrencyErrorCode MOXOsapiConcurrencyErrorCode_fromErrno(int error) {
    switch (error) {
    case 0:
        return MOX_OSAPI_CONCURRENCY_OK;
    case ETIMEDOUT:
        return MOX_OSAPI_CONCURRENCY_TIMEOUT;
    case EAGAIN:
        return MOX_OSAPI_CONCURRENCY_AGAIN;
    case EINVAL:
        return MOX_OSAPI_CONCURRENCY_INVALID;
    case ENOMEM:
        return MOX_OSAPI_CONCURRENCY_NO_MEMORY;
    case EPERM:
        return MOX_OSAPI_CONCURRENCY_NOT_PERMITTED;
    case EBUSY:
        return MOX_OSAPI_CONCURRENCY_BUSY;
    case EDEADLK:
        return MOX_OSAPI_CONCURRENCY_DEADLOCK;
    case EFAULT:
        return MOX_OSAPI_CONCURRENCY_FAULT;
    default:
        return MOX_OSAPI_CONCURRENCY_ERROR;
    }
}

// Semaphore status has only three outcomes here: whatever is neither OK nor TIMEOUT is reported as
// ERROR.
MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_fromSemaphoreStatus(int status) {
    if (status == MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return MOX_OSAPI_CONCURRENCY_OK;
    }
    if (status == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT) {
        return MOX_OSAPI_CONCURRENCY_TIMEOUT;
    }
    return MOX_OSAPI_CONCURRENCY_ERROR;
}

MOXOsapiRWLock *MOXOsapiRWLock_new(void) {
    MOXOsapiRWLock *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXOsapiRWLock);
    if (self == nullptr) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                       "no space on heap for structure of size %lu bytes.",
                                       static_cast<unsigned long>(sizeof(MOXOsapiRWLock)));
        return nullptr;
    }
    self->writerHeld = 0;
    // Null attributes give the POSIX defaults. On failure there is no lock to destroy, so only the
    // memory is released.
    const int rc = pthread_rwlock_init(&self->lock, nullptr);
    if (rc != 0) {
        char text[128];
        MOXOsapiLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE,
            "read/write lock with error %#X (%s)", static_cast<unsigned>(rc),
            MOXOsapiUtility_getErrorString(text, sizeof(text), rc));
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void MOXOsapiRWLock_delete(MOXOsapiRWLock *self) {
    if (self == nullptr) {
        return;
    }
    // The caller must make sure that nobody holds or waits for the lock. If the destroy call
    // reports an error, the structure is kept and the error logged.
    const int rc = pthread_rwlock_destroy(&self->lock);
    if (rc != 0) {
        char text[128];
        MOXOsapiLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE,
            "read/write lock with error %#X (%s)", static_cast<unsigned>(rc),
            MOXOsapiUtility_getErrorString(text, sizeof(text), rc));
        return;
    }
    MOXOsapiHeap_freeStructure(self);
}

MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_lockReadLock(MOXOsapiRWLock *self,
                                                         const MOXNtpTime *timeout) {
    if (isUnlimited(timeout)) {
        return MOXOsapiConcurrencyErrorCode_fromErrno(pthread_rwlock_rdlock(&self->lock));
    }
    timespec ts;
    // When the clock cannot be read, the call returns ERROR without having tried the lock.
    if (!deadline(&ts, timeout)) {
        return MOX_OSAPI_CONCURRENCY_ERROR;
    }
    return MOXOsapiConcurrencyErrorCode_fromErrno(pthread_rwlock_timedrdlock(&self->lock, &ts));
}

// POSIX has one unlock for both kinds of hold, and writerHeld is not looked at here. A write hold
// released this way would leave the flag at 1, so it must go through unlockWriteLock.
MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_unlockReadLock(MOXOsapiRWLock *self) {
    return MOXOsapiConcurrencyErrorCode_fromErrno(pthread_rwlock_unlock(&self->lock));
}

MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_lockWriteLock(MOXOsapiRWLock *self,
                                                          const MOXNtpTime *timeout) {
    int rc;
    if (isUnlimited(timeout)) {
        rc = pthread_rwlock_wrlock(&self->lock);
    } else {
        timespec ts;
        if (!deadline(&ts, timeout)) {
            return MOX_OSAPI_CONCURRENCY_ERROR;
        }
        rc = pthread_rwlock_timedwrlock(&self->lock, &ts);
    }
    if (rc == 0) {
        // Set only once the lock is held, so a failed or timed-out attempt leaves the flag alone.
        // Relaxed order is enough because the lock itself orders the data it guards.
        pavo::storeRelaxed(self->writerHeld, 1);
    }
    return MOXOsapiConcurrencyErrorCode_fromErrno(rc);
}

MOXOsapiConcurrencyErrorCode MOXOsapiRWLock_unlockWriteLock(MOXOsapiRWLock *self) {
    // Catches an unlock while no writer holds the lock, for instance a second unlock in a row. The
    // flag says that there is a writer, not which thread it is.
    if (pavo::loadRelaxed(self->writerHeld) == 0) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub, &MOX_LOG_PRECONDITION_TEMPLATE,
                                       "%s", "no writer is holding the lock");
        return MOX_OSAPI_CONCURRENCY_ERROR;
    }
    // Cleared while the lock is still held. Done after the unlock, it could wipe out the mark that
    // the next writer had just set.
    pavo::storeRelaxed(self->writerHeld, 0);
    return MOXOsapiConcurrencyErrorCode_fromErrno(pthread_rwlock_unlock(&self->lock));
}

} // extern "C"
