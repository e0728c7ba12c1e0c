/* event/event_timer.h: what runtime threads sleep on. sleep is called only by
 * the owning thread; wakeup by any thread at any time. The smart timer sleeps
 * on a binary semaphore: a wake-up given while nobody sleeps makes the next
 * sleep return at once. The polled timer always sleeps its period and ignores
 * the duration and wake-ups. The creator owns and deletes a timer after the
 * thread that uses it has stopped. */
#ifndef event_timer_h
#define event_timer_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;
struct MOXEventTimer;
/* 1 normal return, 0 failure. */
typedef int (*MOXEventTimerStartFunction)(struct MOXEventTimer *timer);
typedef int (*MOXEventTimerSleepFunction)(struct MOXEventTimer *timer,
                                          const struct MOXNtpTime *duration);
typedef int (*MOXEventTimerWakeupFunction)(struct MOXEventTimer *timer);

struct MOXEventTimer {
    MOXEventTimerStartFunction start;
    MOXEventTimerSleepFunction sleep;
    MOXEventTimerWakeupFunction wakeup;
};

struct MOXEventSmartTimer {
    struct MOXEventTimer parent;
    struct MOXOsapiSemaphore *semaphore;
};

struct MOXEventPolledTimer {
    struct MOXEventTimer parent;
    struct MOXNtpTime period; /* {0, 0x80000000} by default */
};

PAVO_EXPORT struct MOXEventTimer *MOXEventSmartTimer_new(void);
PAVO_EXPORT void MOXEventSmartTimer_delete(struct MOXEventTimer *timer);
PAVO_EXPORT int MOXEventSmartTimer_start(struct MOXEventTimer *timer);
PAVO_EXPORT int MOXEventSmartTimer_sleep(struct MOXEventTimer *timer,
                                         const struct MOXNtpTime *duration);
PAVO_EXPORT int MOXEventSmartTimer_wakeup(struct MOXEventTimer *timer);

PAVO_EXPORT struct MOXEventTimer *MOXEventPolledTimer_new(const struct MOXNtpTime *period);
PAVO_EXPORT void MOXEventPolledTimer_delete(struct MOXEventTimer *timer);
PAVO_EXPORT int MOXEventPolledTimer_start(struct MOXEventTimer *timer);
PAVO_EXPORT int MOXEventPolledTimer_sleep(struct MOXEventTimer *timer,
                                          const struct MOXNtpTime *duration);
PAVO_EXPORT int MOXEventPolledTimer_wakeup(struct MOXEventTimer *timer);

PAVO_END_C_DECLS
#endif
