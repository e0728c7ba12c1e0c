/* event/event_activeGenerator.h: an event generator with its own event thread.
 * The thread sleeps on the given timer until the earliest pending event is
 * due (never longer than maxEventInterval), fires due events and sleeps
 * again; a posting of an earlier event wakes it. The creator's order is:
 * shutdown, wait for onStopped, delete, then delete the timer. The clock,
 * timer, listener and worker factory stay the creator's. */
#ifndef event_activeGenerator_h
#define event_activeGenerator_h
#include "clock/clock_clock.h"
#include "event/event_generator.h"
#include "event/event_timer.h"
#include "osapi/osapi_threadFactory.h"
#include "reda/reda_fastBuffer.h"
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;
struct REDAWorkerFactory;

#define MOX_EVENT_STATE_CREATED 0
#define MOX_EVENT_STATE_RUNNING 1
#define MOX_EVENT_STATE_STOPPING 4
#define MOX_EVENT_STATE_STOPPED 8

#define MOX_EVENT_PARTICIPANT_NAME_SIZE 8

struct MOXEventActiveGeneratorProperty {
    struct REDAFastBufferPoolGrowthProperty eventGrowth;
    struct MOXNtpTime eventTimeout; /* time-based logging threshold; infinite: off */
    struct MOXEventThreadSettings thread;
    char participantName[MOX_EVENT_PARTICIPANT_NAME_SIZE];
    int32_t keepEarliestTime; /* 1: a keyed reposting only moves a pending time earlier */
    struct MOXNtpTime maxEventInterval;
};

struct MOXEventActiveGenerator;
struct MOXEventActiveGeneratorThread {
    struct MOXEventActiveGenerator *generator;
    struct REDAWorker *worker;
    void *thread; /* the thread factory's handle */
};

struct MOXEventActiveGenerator {
    MOXEventGeneratorPostEventFunction postEvent;
    struct REDAFastBufferPool *eventPool;
    struct REDAInlineList pending;
    struct REDAInlineList firing;
    struct MOXNtpTime nextWakeup;
    struct MOXOsapiSemaphore *mutex;
    struct MOXClock *clock;
    int32_t isFiring;
    struct MOXEventTimer *timer;
    int32_t state; /* read and written atomically */
    struct MOXOsapiThreadFactory *threadFactory;
    int32_t ownsThreadFactory;
    struct MOXEventActiveGeneratorThread *thread;
    struct REDAWorkerFactory *workerFactory;
    struct MOXEventActiveObjectListener *threadListener;
    struct MOXEventActiveGeneratorProperty property;
    struct MOXOsapiSemaphore *startSemaphore;
    struct MOXEventGeneratorIdentity identity;
};

/* threadName NULL: "kVo", five characters of the participant name, "####",
 * "Evt". identity: three words, or NULL. Returns once the thread runs. */
PAVO_EXPORT struct MOXEventActiveGenerator *
MOXEventActiveGenerator_new(const char *threadName, struct REDAWorkerFactory *workerFactory,
                            struct MOXClock *clock, struct MOXEventTimer *timer,
                            struct MOXEventActiveObjectListener *listener,
                            const struct MOXEventActiveGeneratorProperty *property,
                            struct MOXOsapiThreadFactory *threadFactory, const int32_t *identity);
PAVO_EXPORT int MOXEventActiveGenerator_postEvent(
    struct MOXEventGenerator *generator, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, const struct MOXEventListener *listener, const void *storage,
    int storageLength, const struct MOXEventActivityContextStorage *activity);
/* Asks the thread to stop and returns; 1 also when it has already stopped. */
PAVO_EXPORT int MOXEventActiveGenerator_shutdown(struct MOXEventActiveGenerator *self,
                                                 struct REDAWorker *worker);
/* Refused while the thread may run (running or stopping). NULL is ignored. */
PAVO_EXPORT void MOXEventActiveGenerator_delete(struct MOXEventActiveGenerator *self);
PAVO_EXPORT void *MOXEventActiveGeneratorThread_loop(void *thread);

PAVO_END_C_DECLS
#endif
