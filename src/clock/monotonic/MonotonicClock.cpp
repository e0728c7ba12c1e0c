// The monotonic clock over CLOCK_MONOTONIC.
#include "clock/clock_clock.h"

#include "log/ClockLog.h"
#include "log/log_common.h"
#include "monotonic/MonotonicClockImpl.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <ctime>

namespace {

// Reads CLOCK_MONOTONIC, whose value has no fixed relation to the date, and converts seconds and
// nanoseconds to seconds with a 32-bit binary fraction. Creation asks the system for the
// resolution once and stores it with a frequency derived from it; later queries for resolution and
// call period answer from the object, while reading the time uses none of its fields.
constexpr int kSub = MOX_CLOCK_SUBMODULE_MASK_MONOTONIC;

void logOs(const char *call, int error) {
    char text[128];
    MOXClockLog_exception(kSub, &MOX_LOG_OS_FAILURE_sXs, call, static_cast<unsigned>(error),
                          MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

void fromTimespec(MOXNtpTime *out, const timespec &ts) {
    out->sec = ts.tv_sec;
    // The factor is 2^61 / 10^9 rounded down, so with the shift by 29 this is ns * 2^32 / 10^9
    // without a division. For 500000000 ns it gives 2147483647, one unit below half a second. The
    // product stays below 2^61 for any valid tv_nsec, so 64 bits are enough.
    out->frac = static_cast<uint32_t>((static_cast<uint64_t>(ts.tv_nsec) * 0x89705F41ull) >> 29);
}

int monotonicGetTime(MOXClock *, MOXNtpTime *out) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        logOs("clock_gettime", errno);
        return 0;
    }
    fromTimespec(out, ts);
    // The output is already written at this point, so callers must go by the return value.
    if (out->sec < 0) {
        MOXClockLog_exception(kSub, &CLOCK_LOG_NEGATIVE_NOW_xX, static_cast<unsigned int>(out->sec),
                              out->frac);
        return 0;
    }
    return 1;
}

int monotonicGetResolution(MOXClock *self, MOXNtpTime *out) {
    *out = reinterpret_cast<MOXMonotonicClock *>(self)->resolution;
    return 1;
}

int monotonicGetRequiredCallPeriod(MOXClock *self, MOXNtpTime *out) {
    const auto *clock = reinterpret_cast<MOXMonotonicClock *>(self);
    // The period ends one second before the epoch range does.
    out->sec = clock->epochRange.sec - 1;
    out->frac = clock->epochRange.frac;
    return 1;
}

int monotonicReset(MOXClock *) {
    return 1;
}

} // namespace

int32_t MOXMonotonicClockI_frequency(const timespec &resolution) {
    // Also keeps zero out of the division below. A resolution of 1 ns gives 1000000000, which
    // still fits in 32 bits; 4000000 ns gives 250.
    if (resolution.tv_sec != 0 || resolution.tv_nsec <= 0) {
        return 0;
    }
    return static_cast<int32_t>(1000000000L / resolution.tv_nsec);
}

extern "C" {

int MOXMonotonicClockUtility_isSupported(void) {
    return 1;
}

MOXClock *MOXMonotonicClock_new(void) {
    MOXMonotonicClock *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXMonotonicClock);
    if (self == nullptr) {
        MOXClockLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXMonotonicClock)));
        return nullptr;
    }
    timespec resolution;
    if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) {
        logOs("clock_getres", errno);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->parent.getTime = monotonicGetTime;
    self->parent.getResolution = monotonicGetResolution;
    self->parent.getRequiredCallPeriod = monotonicGetRequiredCallPeriod;
    self->parent.reset = monotonicReset;
    self->epochRange = MOXNtpTime MOX_NTP_TIME_INFINITE;
    fromTimespec(&self->resolution, resolution);
    self->frequency = MOXMonotonicClockI_frequency(resolution);
    MOXClockLog_local(kSub, &CLOCK_LOG_INIT_xXd, static_cast<unsigned int>(self->epochRange.sec),
                      self->epochRange.frac, self->frequency);
    return &self->parent;
}

void MOXMonotonicClock_delete(MOXClock *clock) {
    if (clock == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<MOXMonotonicClock *>(clock);
    *self = MOXMonotonicClock{};
    MOXOsapiHeap_freeStructure(self);
}

} // extern "C"
