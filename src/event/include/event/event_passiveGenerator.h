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

/* Called after each successful posting, under the generator's mutex (so it
 * must not call the generator): lets the thread that fires the events wait
 * for work instead of polling. */
typedef void (*MOXEventPassiveGeneratorPostHook)(void *param);
struct MOXEventPassiveGenerator {
    MOXEventGeneratorPostEventFunction postEvent;
    struct REDAFastBufferPool *eventPool;
    struct REDAInlineList pending;
    struct REDAInlineList firing;
    struct MOXOsapiSemaphore *mutex;
    struct MOXClock *clock;
    struct MOXEventPassiveGeneratorProperty property;
    struct MOXEventGeneratorIdentity identity;
    /* Of MOXEventPassiveGenerator_setPostHook; NULL: none. */
    MOXEventPassiveGeneratorPostHook postHook;
    void *postHookParam;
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
/* Sets the hook called after each posting; NULL removes it. Once this
 * returns, an old hook is not running and is not called again. 1 when done,
 * 0 when a mutex operation failed. */
PAVO_EXPORT int MOXEventPassiveGenerator_setPostHook(struct MOXEventPassiveGenerator *self,
                                                     MOXEventPassiveGeneratorPostHook hook,
                                                     void *param);
/* The earliest time at which a pending event falls due (in the generator's
 * clock), in *next: 1 when an event is pending, 0 when none is (or a mutex
 * operation failed; *next is then INFINITE). */
PAVO_EXPORT int MOXEventPassiveGenerator_getNextTime(struct MOXEventPassiveGenerator *self,
                                                     struct MOXNtpTime *next);

PAVO_END_C_DECLS
#endif
