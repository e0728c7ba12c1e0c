/* event/event_generator.h: the event generator interface that code posts timed
 * events on, the listener an event calls when it fires, the event record and
 * the helpers that both generators use under their mutex. Also the thread
 * settings and the thread listener of the runtime threads. */
#ifndef event_generator_h
#define event_generator_h
#include "osapi/osapi_context.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_thread.h"
#include "osapi/osapi_time.h"
#include "reda/reda_inlineList.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAFastBufferPool;

#define MOX_EVENT_STORAGE_SIZE 64
#define MOX_EVENT_ACTIVITY_PARAM_COUNT 5

/* Called when an event fires, without the generator's lock. On entry *newTime
 * is {0, 0} and *newSnooze the event's snooze; a nonzero result reschedules
 * the event at *newTime with *newSnooze, 0 drops it. storage is the event's
 * own 64 bytes and may be written. */
struct MOXEventListener;
typedef int (*MOXEventListenerOnEventFunction)(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
struct MOXEventListener {
    MOXEventListenerOnEventFunction onEvent;
};

/* An activity-context entry that travels with an event: the record and room
 * for its parameter values, so that the copy outlives the poster's frame. */
struct MOXEventActivityContextEntry {
    struct MOXOsapiActivityContextRecord record;
    void *params[MOX_EVENT_ACTIVITY_PARAM_COUNT];
};

struct MOXEventActivityContextStorage {
    int32_t entityWord; /* fourth word of the generator's identity while firing */
    struct MOXEventActivityContextEntry entry;
};

struct MOXEvent {
    struct REDAInlineListNode node;
    struct MOXNtpTime fireTime; /* time + snooze, saturating */
    struct MOXNtpTime time;
    struct MOXNtpTime snooze;
    const struct MOXEventListener *listener;
    unsigned char storage[MOX_EVENT_STORAGE_SIZE];
    int32_t isValid;       /* 0: dropped after its current firing; atomic */
    int32_t storageLength; /* leading storage bytes that form the key; <= 0: none */
    struct MOXEventActivityContextStorage activityStorage;
};

/* The interface every generator record begins with. storage points at 64
 * readable bytes, all copied; storageLength (0..64) of them form the key: a
 * posting with a key replaces the pending event with the same listener and
 * key. time is absolute in the generator's clock; {0, 0} means at once. */
struct MOXEventGenerator;
typedef int (*MOXEventGeneratorPostEventFunction)(
    struct MOXEventGenerator *generator, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, const struct MOXEventListener *listener, const void *storage,
    int storageLength, const struct MOXEventActivityContextStorage *activity);
struct MOXEventGenerator {
    MOXEventGeneratorPostEventFunction postEvent;
};

/* Settings of a runtime thread. */
struct MOXEventThreadSettings {
    int32_t priority;
    int32_t stackSize;
    int32_t options;
    struct MOXOsapiCpuBitmap cpuBitmap;
};
#define MOX_EVENT_THREAD_OPTIONS_DEFAULT 0x12

/* Told when a runtime thread starts and stops; the owner is the generator or
 * the active database. Any member may be NULL. */
typedef void (*MOXEventActiveObjectListenerFunction)(void *owner, void *param,
                                                     struct REDAWorker *worker);
struct MOXEventActiveObjectListener;
typedef void (*MOXEventActiveObjectListenerBeforeCleanupFunction)(
    struct MOXEventActiveObjectListener *listener, struct REDAWorker *worker);
struct MOXEventActiveObjectListener {
    MOXEventActiveObjectListenerFunction onStopped;
    void *stoppedParam;
    MOXEventActiveObjectListenerFunction onStarted;
    void *startedParam;
    /* used by the active database only */
    MOXEventActiveObjectListenerBeforeCleanupFunction onBeforeCleanup;
};

/* A generator's own identity entry: a GUID-like value whose fourth word each
 * firing event sets, and the entity record that shows it (format NULL when
 * the generator has no identity). */
struct MOXEventGeneratorIdentity {
    int32_t value[4];
    struct MOXOsapiActivityContextRecord entry;
    void *entryParams[1];
};

/* Helpers, called with the generator's mutex held. */
PAVO_EXPORT struct MOXEvent *MOXEventGenerator_createEvent(
    struct REDAFastBufferPool *pool, const struct MOXNtpTime *time, const struct MOXNtpTime *snooze,
    const struct MOXEventListener *listener, const void *storage, int storageLength,
    const struct MOXEventActivityContextStorage *activity);
PAVO_EXPORT void MOXEventGenerator_destroyEvent(struct REDAFastBufferPool *pool,
                                                struct MOXEvent *event);
PAVO_EXPORT struct MOXEvent *
MOXEventGenerator_findEventInListEA(struct REDAInlineList *list,
                                    const struct MOXEventListener *listener, const void *storage,
                                    int storageLength);
PAVO_EXPORT void MOXEventGenerator_setEventStorage(struct MOXEvent *event, const void *storage);
PAVO_EXPORT void
MOXEventGenerator_setActivityContextStorage(struct MOXEvent *event,
                                            const struct MOXEventActivityContextStorage *activity);
PAVO_EXPORT void MOXEventGenerator_setEventTime(struct MOXEvent *event,
                                                const struct MOXNtpTime *time,
                                                const struct MOXNtpTime *snooze);

PAVO_END_C_DECLS
#endif
