/* pres/pres_eventThread.h: a private event generator with a thread of its
 * own, for presentation activities that must not run on the participant's
 * event thread (identity events, batch flushing, topic-query publication).
 * Several users of one owner share it by reference count.
 *
 * The owner zeroes the record, the first user initializes it and later ones
 * increase the count. When the last user leaves, the owner calls shutdown,
 * waitForShutdown and finalize. The reference count is a plain integer: the
 * owner serializes its changes. */
#ifndef pres_eventThread_h
#define pres_eventThread_h
#include "event/event_activeGenerator.h"
#include "event/event_generator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
struct MOXOsapiSemaphore;
struct MOXOsapiThreadFactory;
struct REDAWorker;
struct REDAWorkerFactory;

struct PRESEventThread {
    int32_t referenceCount;
    struct MOXEventTimer *smartTimer;
    /* tells the record when the generator's thread has stopped */
    struct MOXEventActiveObjectListener stoppedListener;
    /* the one listener every posted event runs */
    struct MOXEventListener onEvent;
    struct MOXEventActiveGenerator *generator;
    /* given when the generator's thread has stopped */
    struct MOXOsapiSemaphore *stoppedSemaphore;
    /* octets of event storage carried (and matched) by every posted event */
    int32_t storageLength;
};

PAVO_EXPORT void PRESEventThread_zero(struct PRESEventThread *thread);
/* Creates the timer, the semaphore and the generator with its thread named
 * threadName; returns 1, at once when the record is initialized already. A
 * failure leaves the record finalized and returns 0. clock, threadFactory
 * (NULL: the default one), threadProperty (NULL: the generator's defaults)
 * and activityContext (the generator's identity, three words, or NULL) stay
 * the caller's. */
PAVO_EXPORT int
PRESEventThread_initialize(struct PRESEventThread *thread, const char *threadName,
                           struct REDAWorkerFactory *workerFactory, struct MOXClock *clock,
                           struct MOXOsapiThreadFactory *threadFactory,
                           const struct MOXEventActiveGeneratorProperty *threadProperty,
                           MOXEventListenerOnEventFunction onEvent, const int32_t *activityContext,
                           int32_t storageLength, struct REDAWorker *worker);
/* Posts an event running onEvent with a copy of storageLength octets of
 * storage; an event with equal storage replaces the pending one. Any thread. */
PAVO_EXPORT int PRESEventThread_postEvent(struct PRESEventThread *thread,
                                          const struct MOXNtpTime *time,
                                          const struct MOXNtpTime *snooze, const void *storage,
                                          const struct MOXEventActivityContextStorage *activity);
/* The same with a whole event storage block (MOX_EVENT_STORAGE_SIZE octets)
 * carried: only its first storageLength octets are matched, so a pending
 * event is replaced by one of the same key whatever the rest holds. */
PAVO_EXPORT int
PRESEventThread_postEventBlock(struct PRESEventThread *thread, const struct MOXNtpTime *time,
                               const struct MOXNtpTime *snooze, const unsigned char *block,
                               const struct MOXEventActivityContextStorage *activity);
PAVO_EXPORT void PRESEventThread_increaseReferenceCount(struct PRESEventThread *thread);
/* 1 when the last user left. */
PAVO_EXPORT int PRESEventThread_decreaseReference(struct PRESEventThread *thread);
PAVO_EXPORT int32_t PRESEventThread_getReferenceCount(const struct PRESEventThread *thread);
/* Asks the generator's thread to stop; 1 also when there is no generator. */
PAVO_EXPORT int PRESEventThread_shutdown(struct PRESEventThread *thread, struct REDAWorker *worker);
/* Waits up to timeout for the thread to stop: 1 when it stopped (or there is
 * nothing to wait for, or no timeout), 0 when the time ran out. */
PAVO_EXPORT int PRESEventThread_waitForShutdown(struct PRESEventThread *thread,
                                                const struct MOXNtpTime *timeout);
/* The generator's stop listener. */
PAVO_EXPORT void PRESEventThread_onStoppedEvent(void *generator, void *thread,
                                                struct REDAWorker *worker);
/* Deletes the generator, the timer and the semaphore: 1, and the record may
 * be initialized again. While the generator's thread may still run (a
 * shutdown wait that timed out) everything is kept, logged, and 0 returned;
 * finalize again once the thread has stopped. */
PAVO_EXPORT int PRESEventThread_finalize(struct PRESEventThread *thread);

PAVO_END_C_DECLS
#endif
