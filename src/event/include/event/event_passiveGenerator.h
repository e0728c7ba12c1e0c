/* event/event_passiveGenerator.h: an event generator without a thread. Events
 * are posted from any thread; they fire only when the owner calls fire, on
 * the caller's thread. At most one fire runs at a time per generator, and
 * neither fire nor postEvent may run concurrently with delete. */
#ifndef event_passiveGenerator_h
#define event_passiveGenerator_h
#include "clock/clock_clock.h"
#include "event/event_generator.h"
#include "reda/reda_fastBuffer.h"
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;

struct MOXEventPassiveGeneratorProperty {
    struct REDAFastBufferPoolGrowthProperty eventGrowth;
    struct MOXNtpTime eventTimeout; /* time-based logging threshold; infinite: off */
};
#define MOX_EVENT_PASSIVE_GENERATOR_PROPERTY_DEFAULT                                               \
    {                                                                                              \
        {100, -1, -1}, {                                                                           \
            0xFFFFFFFFll, 0                                                                        \
        }                                                                                          \
    }

struct MOXEventPassiveGenerator {
    MOXEventGeneratorPostEventFunction postEvent;
    struct REDAFastBufferPool *eventPool;
    struct REDAInlineList pending;
    struct REDAInlineList firing;
    struct MOXOsapiSemaphore *mutex;
    struct MOXClock *clock;
    struct MOXEventPassiveGeneratorProperty property;
    struct MOXEventGeneratorIdentity identity;
};

/* identity: three words, or NULL. */
PAVO_EXPORT struct MOXEventPassiveGenerator *
MOXEventPassiveGenerator_new(struct MOXClock *clock,
                             const struct MOXEventPassiveGeneratorProperty *property,
                             const int32_t *identity);
PAVO_EXPORT void MOXEventPassiveGenerator_delete(struct MOXEventPassiveGenerator *self);
PAVO_EXPORT int MOXEventPassiveGenerator_postEvent(
    struct MOXEventGenerator *generator, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, const struct MOXEventListener *listener, const void *storage,
    int storageLength, const struct MOXEventActivityContextStorage *activity);
/* One firing pass: 1 when complete, 0 when a mutex operation failed. */
PAVO_EXPORT int MOXEventPassiveGenerator_fire(struct MOXEventPassiveGenerator *self,
                                              struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
