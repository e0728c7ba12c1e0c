// A private event generator with its own thread, shared by reference count.
#include <cstring>

#include "common/CommonSubmodule.h"
#include "event/event_timer.h"
#include "log/PresLog.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pres/pres_eventThread.h"

namespace {

// The generator's thread may still run: neither it nor what it uses (the
// timer it sleeps on, the stop listener and semaphore in this record) may go.
bool mayStillRun(const MOXEventActiveGenerator *generator) {
    // The acquire load keeps the deletes in PRESEventThread_finalize from being ordered before
    // this read. Only the two states below hold them back; a generator in some other state can be
    // deleted.
    const int32_t state = pavo::loadAcquire(generator->state);
    return state == MOX_EVENT_STATE_RUNNING || state == MOX_EVENT_STATE_STOPPING;
}

} // namespace

extern "C" {

// Must run before the first PRESEventThread_initialize, which takes a non-null generator for a
// finished setup, and before PRESEventThread_finalize, which deletes each pointer that is not
// null. The listener and the event callback keep their old content; initialize fills both before
// the generator is created.
void PRESEventThread_zero(struct PRESEventThread *thread) {
    thread->referenceCount = 0;
    thread->smartTimer = nullptr;
    thread->generator = nullptr;
    thread->stoppedSemaphore = nullptr;
    thread->storageLength = 0;
}

// Builds the parts in order of dependence: timer and semaphore first, then the listener, then the
// generator that is handed them. The record must stay at one address from here on, because the
// generator is given pointers into it.
int PRESEventThread_initialize(struct PRESEventThread *thread, const char *threadName,
                               struct REDAWorkerFactory *workerFactory, struct MOXClock *clock,
                               struct MOXOsapiThreadFactory *threadFactory,
                               const struct MOXEventActiveGeneratorProperty *threadProperty,
                               MOXEventListenerOnEventFunction onEvent,
                               const int32_t *activityContext, int32_t storageLength,
                               struct REDAWorker *) {
    // A second call changes nothing: its arguments are ignored and the count stays as it was, so a
    // further user has to call PRESEventThread_increaseReferenceCount.
    if (thread->generator != nullptr) {
        return 1;
    }
    thread->smartTimer = MOXEventSmartTimer_new();
    if (thread->smartTimer == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "timer");
        // Finalize also undoes a half-built record, as it skips the members that are still null.
        PRESEventThread_finalize(thread);
        return 0;
    }
    thread->stoppedSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (thread->stoppedSemaphore == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "binary semaphore");
        PRESEventThread_finalize(thread);
        return 0;
    }
    // The record's own address travels in the listener, and PRESEventThread_onStoppedEvent uses it
    // to find the semaphore. The semaphore therefore has to exist before the generator does.
    thread->stoppedListener = MOXEventActiveObjectListener{PRESEventThread_onStoppedEvent, thread,
                                                           nullptr, nullptr, nullptr};
    thread->onEvent.onEvent = onEvent;
    thread->generator = MOXEventActiveGenerator_new(threadName, workerFactory, clock,
                                                    thread->smartTimer, &thread->stoppedListener,
                                                    threadProperty, threadFactory, activityContext);
    if (thread->generator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "event generator");
        PRESEventThread_finalize(thread);
        return 0;
    }
    // The length is stored as given; the post functions check its range on each call. The count of
    // 1 is the caller's own reference.
    thread->storageLength = storageLength;
    thread->referenceCount = 1;
    return 1;
}

// Returns 1 when the generator accepts the event and 0 otherwise.
int PRESEventThread_postEvent(struct PRESEventThread *thread, const struct MOXNtpTime *time,
                              const struct MOXNtpTime *snooze, const void *storage,
                              const struct MOXEventActivityContextStorage *activity) {
    // Refuses without logging. The range check must come before the memcpy below: a negative
    // length cast to size_t would become huge, and one over MOX_EVENT_STORAGE_SIZE would overrun
    // the block.
    if (thread->generator == nullptr || thread->storageLength < 0 ||
        thread->storageLength > MOX_EVENT_STORAGE_SIZE) {
        return 0;
    }
    // The generator copies a whole storage block; the caller's holds only
    // storageLength octets.
    unsigned char block[MOX_EVENT_STORAGE_SIZE] = {};
    // Null storage is allowed and posts a block of zeros, still with storageLength as its length.
    if (storage != nullptr) {
        std::memcpy(block, storage, static_cast<size_t>(thread->storageLength));
    }
    auto *generator = reinterpret_cast<MOXEventGenerator *>(thread->generator);
    return thread->generator->postEvent(generator, time, snooze, &thread->onEvent, block,
                                        thread->storageLength, activity)
               ? 1
               : 0;
}

// Unlike PRESEventThread_postEvent, this needs a non-null block with MOX_EVENT_STORAGE_SIZE
// readable octets, since all of them are copied whatever storageLength is.
int PRESEventThread_postEventBlock(struct PRESEventThread *thread, const struct MOXNtpTime *time,
                                   const struct MOXNtpTime *snooze, const unsigned char *block,
                                   const struct MOXEventActivityContextStorage *activity) {
    if (thread->generator == nullptr || thread->storageLength < 0 ||
        thread->storageLength > MOX_EVENT_STORAGE_SIZE) {
        return 0;
    }
    unsigned char copy[MOX_EVENT_STORAGE_SIZE];
    std::memcpy(copy, block, sizeof(copy));
    auto *generator = reinterpret_cast<MOXEventGenerator *>(thread->generator);
    return thread->generator->postEvent(generator, time, snooze, &thread->onEvent, copy,
                                        thread->storageLength, activity)
               ? 1
               : 0;
}

void PRESEventThread_increaseReferenceCount(struct PRESEventThread *thread) {
    ++thread->referenceCount;
}

// Returns 1 only to the caller that drops the last reference: a count of 2 becomes 1 and gives 0,
// the next call makes it 0 and gives 1. Nothing is stopped or freed here.
int PRESEventThread_decreaseReference(struct PRESEventThread *thread) {
    return thread->referenceCount-- == 1 ? 1 : 0;
}

int32_t PRESEventThread_getReferenceCount(const struct PRESEventThread *thread) {
    return thread->referenceCount;
}

// Releases nothing, even on success; that is left to PRESEventThread_finalize once the generator's
// state allows it. A record with no generator counts as already shut down.
int PRESEventThread_shutdown(struct PRESEventThread *thread, struct REDAWorker *worker) {
    if (thread->generator == nullptr) {
        return 1;
    }
    if (!MOXEventActiveGenerator_shutdown(thread->generator, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, "event generator");
        return 0;
    }
    return 1;
}

// Blocks until PRESEventThread_onStoppedEvent gives the semaphore. A successful take uses up that
// give, so a second wait would run to its timeout unless another give follows. With a null timeout
// it returns 1 without waiting.
int PRESEventThread_waitForShutdown(struct PRESEventThread *thread,
                                    const struct MOXNtpTime *timeout) {
    if (thread->generator == nullptr || thread->stoppedSemaphore == nullptr || timeout == nullptr) {
        return 1;
    }
    switch (MOXOsapiSemaphore_take(thread->stoppedSemaphore, timeout)) {
    case MOX_OSAPI_SEMAPHORE_STATUS_OK:
        return 1;
    // Nothing is released on a timeout, so the caller can wait again.
    case MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT:
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "wait for shutdown timed out");
        return 0;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_TAKE_FAILURE);
        return 0;
    }
}

// The give comes last because a waiter it wakes may go on to finalize the record, so the record
// must not be touched after it succeeds.
void PRESEventThread_onStoppedEvent(void *, void *thread, struct REDAWorker *) {
    auto *self = static_cast<PRESEventThread *>(thread);
    if (MOXOsapiSemaphore_give(self->stoppedSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
    }
}

// The generator goes first because it uses the timer, the listener and the semaphore. If it may
// still run, nothing at all is freed and the call can be repeated later. Each pointer is nulled
// after its delete, so a second call does nothing and the record can be initialized again. The
// reference count is not consulted.
int PRESEventThread_finalize(struct PRESEventThread *thread) {
    if (thread->generator != nullptr) {
        if (mayStillRun(thread->generator)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "finalize event thread: its thread has not stopped");
            return 0;
        }
        MOXEventActiveGenerator_delete(thread->generator);
        thread->generator = nullptr;
    }
    if (thread->smartTimer != nullptr) {
        MOXEventSmartTimer_delete(thread->smartTimer);
        thread->smartTimer = nullptr;
    }
    if (thread->stoppedSemaphore != nullptr) {
        MOXOsapiSemaphore_delete(thread->stoppedSemaphore);
        thread->stoppedSemaphore = nullptr;
    }
    return 1;
}

} // extern "C"
