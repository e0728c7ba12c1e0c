// The system (wall) clock, and the high-resolution clock that forwards to it.
#include "clock/clock_clock.h"

#include "log/ClockLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"

namespace {

// Serves wall time from the osapi layer and returns that call's own result. Creation fills the
// operation table and the constants of the object, and no operation changes them afterwards, so a
// reset has nothing to do.
constexpr int kSub = MOX_CLOCK_SUBMODULE_MASK_SYSTEM;

int systemGetTime(MOXClock *, MOXNtpTime *out) {
    return MOXOsapiUtility_getTime(out);
}

// Leaves out untouched, so a caller must not use it after the 0.
int systemGetResolution(MOXClock *, MOXNtpTime *) {
    return 0;
}

int systemGetRequiredCallPeriod(MOXClock *self, MOXNtpTime *out) {
    const auto *clock = reinterpret_cast<MOXSystemClock *>(self);
    // The call period is one second shorter than the epoch range.
    out->sec = clock->epochRange.sec - 1;
    out->frac = clock->epochRange.frac;
    return 1;
}

int systemReset(MOXClock *) {
    return 1;
}

} // namespace

extern "C" {

MOXClock *MOXSystemClock_new(void) {
    MOXSystemClock *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXSystemClock);
    if (self == nullptr) {
        MOXClockLog_exception(kSub, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(MOXSystemClock)));
        return nullptr;
    }
    self->parent.getTime = systemGetTime;
    self->parent.getResolution = systemGetResolution;
    self->parent.getRequiredCallPeriod = systemGetRequiredCallPeriod;
    self->parent.reset = systemReset;
    self->epochRange = MOXNtpTime MOX_NTP_TIME_INFINITE;
    self->resolution.sec = 0;
    // In units of 2^-32 s, 4294 is just under one microsecond, in line with the frequency of
    // 1000000 set next.
    self->resolution.frac = 4294;
    self->frequency = 1000000;
    MOXClockLog_local(kSub, &CLOCK_LOG_INIT_xXd, static_cast<unsigned int>(self->epochRange.sec),
                      self->epochRange.frac, self->frequency);
    return &self->parent;
}

void MOXSystemClock_delete(MOXClock *clock) {
    if (clock == nullptr) {
        return;
    }
    // Only a pointer from MOXSystemClock_new may come here, since the cast relies on parent being
    // the first member of this structure.
    auto *self = reinterpret_cast<MOXSystemClock *>(clock);
    *self = MOXSystemClock{};
    MOXOsapiHeap_freeStructure(self);
}

} // extern "C"
