// A reusable barrier of two turnstiles: the last arrival opens the way in,
// the last leaver closes it and opens the way out.
#include "osapi/osapi_barrier.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_SEMAPHORE;
constexpr int kOk = MOX_OSAPI_SEMAPHORE_STATUS_OK;

struct BarrierReport {
    static void takeFailed() { MOXOsapiLog_exception(kSub, &MOX_LOG_SEMAPHORE_TAKE_FAILURE); }
    static void giveFailed() { MOXOsapiLog_exception(kSub, &MOX_LOG_SEMAPHORE_GIVE_FAILURE); }
};
// The barrier's mutex for the scope; status() is the take's.
using BarrierLock = pavo::osapi::SemaphoreGuard<BarrierReport>;

// The turnstiles are signalled, not held: taken and given one by one.
int take(MOXOsapiSemaphore *s) {
    const int status = MOXOsapiSemaphore_take(s, nullptr);
    if (status != kOk) {
        BarrierReport::takeFailed();
    }
    return status;
}

int give(MOXOsapiSemaphore *s) {
    const int status = MOXOsapiSemaphore_give(s);
    if (status != kOk) {
        BarrierReport::giveFailed();
    }
    return status;
}

// Closes the way out and opens the way in (or the reverse): take one, give the other.
int swapTurnstiles(MOXOsapiSemaphore *toClose, MOXOsapiSemaphore *toOpen) {
    int status = take(toClose);
    if (status == kOk) {
        status = give(toOpen);
    }
    return status;
}

// Pass a turnstile: take it and give it back at once.
int pass(MOXOsapiSemaphore *turnstile) {
    int status = take(turnstile);
    if (status == kOk) {
        status = give(turnstile);
    }
    return status;
}

int32_t loadCount(const MOXOsapiBarrier *self) {
    return pavo::loadRelaxed(self->currentWaitCount);
}

void storeCount(MOXOsapiBarrier *self, int32_t value) {
    pavo::storeRelaxed(self->currentWaitCount, value);
}

// The result of a step under the mutex and the give that ends it: the step's
// failure first, then the give's.
int endStep(BarrierLock &lock, int result) {
    const int status = lock.release() ? kOk : MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    if (result != kOk) {
        return status == kOk ? result : MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return status;
}

// Counts one more arrival; the last one opens the way in.
int arrive(MOXOsapiBarrier *self) {
    BarrierLock lock(self->mutex);
    if (!lock.ok()) {
        return lock.status();
    }
    storeCount(self, loadCount(self) + 1);
    int result = kOk;
    if (loadCount(self) == self->size) {
        result = swapTurnstiles(self->secondTurnstile, self->firstTurnstile);
    }
    return endStep(lock, result);
}

// Counts one leaver; the last one closes the way in and opens the way out.
int leave(MOXOsapiBarrier *self) {
    BarrierLock lock(self->mutex);
    if (!lock.ok()) {
        return lock.status();
    }
    storeCount(self, loadCount(self) - 1);
    int result = kOk;
    if (loadCount(self) == 0) {
        result = swapTurnstiles(self->firstTurnstile, self->secondTurnstile);
    }
    return endStep(lock, result);
}

} // namespace

extern "C" {

void MOXOsapiBarrier_finalize(MOXOsapiBarrier *self) {
    if (self == nullptr) {
        return;
    }
    if (self->firstTurnstile != nullptr) {
        MOXOsapiSemaphore_delete(self->firstTurnstile);
        self->firstTurnstile = nullptr;
    }
    if (self->secondTurnstile != nullptr) {
        MOXOsapiSemaphore_delete(self->secondTurnstile);
        self->secondTurnstile = nullptr;
    }
    if (self->mutex != nullptr) {
        MOXOsapiSemaphore_delete(self->mutex);
        self->mutex = nullptr;
    }
}

MOXOsapiBarrier *MOXOsapiBarrier_new(int32_t size) {
    MOXOsapiBarrier *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXOsapiBarrier);
    if (self == nullptr) {
        MOXOsapiLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXOsapiBarrier)));
        return nullptr;
    }
    bool ok = true;
    if (size < 2) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_INVALID_s, "barrier size. It must be a number >= 2");
        ok = false;
    } else {
        self->size = size;
        const MOXOsapiSemaphoreProperty closed = {0, 0};
        const MOXOsapiSemaphoreProperty open = {0, 1};
        const char *failed = nullptr;
        if ((self->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr)) ==
            nullptr) {
            failed = "mutex";
        } else if ((self->firstTurnstile = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY,
                                                                 &closed)) == nullptr) {
            failed = "first MOXOsapiSemaphore";
        } else if ((self->secondTurnstile =
                        MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, &open)) == nullptr) {
            failed = "second MOXOsapiSemaphore";
        }
        if (failed != nullptr) {
            MOXLog_printMessage(MOX_LOG_BIT_EXCEPTION, MODULE_OSAPI, "MOXOsapiBarrier_initialize",
                                &MOX_LOG_CREATION_FAILURE_s, failed);
            MOXOsapiBarrier_finalize(self);
            ok = false;
        }
    }
    if (!ok) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_INIT_FAILURE_s, "MOXOsapiBarrier");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void MOXOsapiBarrier_delete(MOXOsapiBarrier *self) {
    if (self == nullptr) {
        return;
    }
    MOXOsapiBarrier_finalize(self);
    MOXOsapiHeap_freeStructure(self);
}

int MOXOsapiBarrier_wait(MOXOsapiBarrier *self) {
    int status = arrive(self);
    if (status != kOk) {
        return status;
    }
    if ((status = pass(self->firstTurnstile)) != kOk) {
        return status;
    }
    if ((status = leave(self)) != kOk) {
        return status;
    }
    return pass(self->secondTurnstile);
}

int MOXOsapiBarrier_setSize(MOXOsapiBarrier *self, int32_t size) {
    BarrierLock lock(self->mutex);
    if (!lock.ok()) {
        return lock.status();
    }
    int result = kOk;
    const int32_t waiting = loadCount(self);
    if (size > self->size || waiting < size) {
        self->size = size;
    } else if (waiting == size) {
        self->size = size;
        result = swapTurnstiles(self->secondTurnstile, self->firstTurnstile);
    } else {
        MOXOsapiLog_exception(kSub, &MOX_LOG_ANY_s,
                              "current number of threads waiting is bigger than the new size");
        result = MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    if (!lock.release()) {
        return MOX_OSAPI_SEMAPHORE_STATUS_ERROR;
    }
    return result;
}

int32_t MOXOsaopiBarrier_getCurrentWaitCount(const MOXOsapiBarrier *self) {
    return loadCount(self);
}

} // extern "C"
