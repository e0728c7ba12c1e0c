/* clock/clock_clock.h: the clock interface and its system (wall), monotonic,
 * high-resolution and mock implementations. A pointer to any clock is a
 * MOXClock; each operation takes the clock itself first. Reading a system,
 * monotonic or high-resolution clock is safe from any thread; a mock clock is
 * not synchronised (its driver serialises its calls). */
#ifndef clock_clock_h
#define clock_clock_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXClock;
/* 1 when a time was written, 0 on failure. */
typedef int (*MOXClockGetTimeFunction)(struct MOXClock *self, struct MOXNtpTime *out);
/* 1 with the resolution, 0 when not available. */
typedef int (*MOXClockGetResolutionFunction)(struct MOXClock *self, struct MOXNtpTime *out);
/* 1 with the longest interval at which the clock must be read. */
typedef int (*MOXClockGetRequiredCallPeriodFunction)(struct MOXClock *self, struct MOXNtpTime *out);
typedef int (*MOXClockResetFunction)(struct MOXClock *self);

struct MOXClock {
    MOXClockGetTimeFunction getTime;
    MOXClockGetResolutionFunction getResolution;
    MOXClockGetRequiredCallPeriodFunction getRequiredCallPeriod;
    MOXClockResetFunction reset;
};

struct MOXSystemClock {
    struct MOXClock parent;
    struct MOXNtpTime epochRange;
    struct MOXNtpTime resolution;
    int32_t frequency;
};

struct MOXMonotonicClock {
    struct MOXClock parent;
    struct MOXNtpTime epochRange;
    struct MOXNtpTime resolution;
    int32_t frequency;
};

struct MOXHighResolutionClock {
    struct MOXClock parent;
    struct MOXClock *systemClock;
};

#define MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM 0
#define MOX_MOCK_CLOCK_INTERNAL_KIND_MONOTONIC 1
#define MOX_MOCK_CLOCK_INTERNAL_KIND_HIGH_RESOLUTION 2

/* Only getTime is filled: give a mock clock only to users that call nothing else. */
struct MOXMockClock {
    struct MOXClock parent;
    struct MOXNtpTime stoppedTime;
    struct MOXClock *internalClock;
    int32_t stopped;
    struct MOXNtpTime offset;
    int32_t internalClockKind;
};

struct MOXMockClockProperty {
    int32_t stopped;           /* non-zero creates the clock stopped */
    int32_t internalClockKind; /* MOX_MOCK_CLOCK_INTERNAL_KIND_* */
};

PAVO_EXPORT struct MOXClock *MOXSystemClock_new(void);
PAVO_EXPORT void MOXSystemClock_delete(struct MOXClock *self);
PAVO_EXPORT struct MOXClock *MOXMonotonicClock_new(void);
PAVO_EXPORT void MOXMonotonicClock_delete(struct MOXClock *self);
PAVO_EXPORT int MOXMonotonicClockUtility_isSupported(void);
PAVO_EXPORT struct MOXClock *MOXHighResolutionClock_new(void);
PAVO_EXPORT void MOXHighResolutionClock_delete(struct MOXClock *self);

PAVO_EXPORT struct MOXMockClock *MOXMockClock_new(const struct MOXMockClockProperty *property);
PAVO_EXPORT void MOXMockClock_delete(struct MOXMockClock *self);
/* 1 when it was stopped and now runs, 0 when it was running. */
PAVO_EXPORT int MOXMockClock_start(struct MOXMockClock *self);
PAVO_EXPORT int MOXMockClock_stop(struct MOXMockClock *self);
/* Moves the clock by delta at once, keeping its running or stopped state. */
PAVO_EXPORT int MOXMockClock_advance(struct MOXMockClock *self, const struct MOXNtpTime *delta);
PAVO_EXPORT int MOXMockClock_advanceSeconds(struct MOXMockClock *self, int64_t seconds);
/* Only while stopped; 0 when the clock is running. */
PAVO_EXPORT int MOXMockClock_setTime(struct MOXMockClock *self, const struct MOXNtpTime *time);

/* The cost of one read, in units of 2^-16 s. 1 or 0. */
PAVO_EXPORT int MOXClock_getTimeOverhead(struct MOXClock *self, struct MOXNtpTime *out);
/* Spin units of a calibrated busy loop per microsecond. 1 or 0. */
PAVO_EXPORT int MOXClock_getSpinPerMicrosecond(struct MOXClock *self, uint64_t *out);

PAVO_END_C_DECLS
#endif
