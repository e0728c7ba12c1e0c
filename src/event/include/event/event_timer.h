/* event/event_timer.h: what runtime threads sleep on. sleep is called only by
 * the owning thread; wakeup by any thread at any time. The smart timer sleeps
 * like a binary semaphore, on a word of its own: a wake-up given while nobody
 * sleeps makes the next sleep return at once, and costs one atomic step. The polled timer always
 * sleeps its period and ignores the duration and wake-ups. The creator owns and deletes a timer
 * after the thread that uses it has stopped. */
#ifndef event_timer_h
#define event_timer_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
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
    struct MOXOsapiSemaphore *semaphore; /* unused, NULL; kept for the layout */
    /* The kept wake-up, as one word that sleep and wakeup change atomically:
     * 0 none, 1 a wake-up is kept, 2 the owner sleeps on the word. A wake-up
     * reaches the kernel only when the owner sleeps. */
    uint32_t wakeState;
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
