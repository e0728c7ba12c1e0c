// A clock that tests move by hand: stopped, it reads a set time; running, it
// reads its internal clock plus an offset.
#include "clock/clock_clock.h"

#include "log/ClockLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

namespace {

// Keeps two pieces of time state: an offset added to the internal clock while running, and a
// stopped time returned while stopped. Stopping stores the current reading, moving the clock adds
// the delta to both, and setting a time is turned into such a move. The mock owns its internal
// clock, which is created and deleted by the same kind.
constexpr int kSub = MOX_CLOCK_SUBMODULE_MASK_SYSTEM;

int mockGetTime(MOXClock *clock, MOXNtpTime *out) {
    auto *self = reinterpret_cast<MOXMockClock *>(clock);
    if (self->stopped) {
        *out = self->stoppedTime;
        return 1;
    }
    self->internalClock->getTime(self->internalClock, out);
    MOXNtpTime_add(*out, *out, self->offset);
    return 1;
}

MOXClock *newInternal(int32_t kind) {
    switch (kind) {
    case MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM:
        return MOXSystemClock_new();
    case MOX_MOCK_CLOCK_INTERNAL_KIND_MONOTONIC:
        return MOXMonotonicClock_new();
    case MOX_MOCK_CLOCK_INTERNAL_KIND_HIGH_RESOLUTION:
        return MOXHighResolutionClock_new();
    // An unknown kind gives null, which MOXMockClock_new handles like a failed creation.
    default:
        return nullptr;
    }
}

void deleteInternal(int32_t kind, MOXClock *clock) {
    // The kind must be the one given to newInternal, since each delete function casts the pointer
    // to its own structure.
    switch (kind) {
    case MOX_MOCK_CLOCK_INTERNAL_KIND_SYSTEM:
        MOXSystemClock_delete(clock);
        break;
    case MOX_MOCK_CLOCK_INTERNAL_KIND_MONOTONIC:
        MOXMonotonicClock_delete(clock);
        break;
    case MOX_MOCK_CLOCK_INTERNAL_KIND_HIGH_RESOLUTION:
        MOXHighResolutionClock_delete(clock);
        break;
    default:
        break;
    }
}

} // namespace

extern "C" {

MOXMockClock *MOXMockClock_new(const MOXMockClockProperty *property) {
    // Without a property the clock starts running over the system clock, kind 0.
    const MOXMockClockProperty prop = property != nullptr ? *property : MOXMockClockProperty{0, 0};
    MOXMockClock *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXMockClock);
    if (self == nullptr) {
        MOXClockLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s", "mock clock");
        return nullptr;
    }
    self->parent.getTime = mockGetTime;
    self->stopped = prop.stopped != 0 ? 1 : 0;
    self->internalClockKind = prop.internalClockKind;
    self->offset = MOXNtpTime MOX_NTP_TIME_ZERO;
    self->internalClock = newInternal(prop.internalClockKind);
    if (self->internalClock == nullptr) {
        MOXClockLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                       "mock clock's internal clock");
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    // Gives a clock created stopped its first reading. The offset is still zero, so nothing has to
    // be added.
    self->internalClock->getTime(self->internalClock, &self->stoppedTime);
    return self;
}

void MOXMockClock_delete(MOXMockClock *self) {
    if (self == nullptr) {
        return;
    }
    deleteInternal(self->internalClockKind, self->internalClock);
    *self = MOXMockClock{};
    MOXOsapiHeap_freeStructure(self);
}

int MOXMockClock_start(MOXMockClock *self) {
    if (!self->stopped) {
        return 0;
    }
    // From here the clock reads its internal clock plus offset, not the stopped time: stopped at
    // 100 s with offset 0 and started 5 s later, it reads 105 s.
    self->stopped = 0;
    return 1;
}

int MOXMockClock_stop(MOXMockClock *self) {
    // Must come before the flag is set, or mockGetTime would return the old stopped time. On a
    // clock already stopped it copies that time onto itself.
    const int result = mockGetTime(&self->parent, &self->stoppedTime);
    self->stopped = 1;
    return result;
}

int MOXMockClock_advance(MOXMockClock *self, const MOXNtpTime *delta) {
    const bool wasRunning = !self->stopped;
    if (wasRunning) {
        MOXMockClock_stop(self);
    }
    // Both values move, so the clock shows the shift whether it is read stopped or running.
    MOXNtpTime_add(self->offset, self->offset, *delta);
    MOXNtpTime_add(self->stoppedTime, self->stoppedTime, *delta);
    if (wasRunning) {
        MOXMockClock_start(self);
    }
    return 1;
}

int MOXMockClock_advanceSeconds(MOXMockClock *self, int64_t seconds) {
    const MOXNtpTime delta = {seconds, 0};
    return MOXMockClock_advance(self, &delta);
}

int MOXMockClock_setTime(MOXMockClock *self, const MOXNtpTime *time) {
    if (!self->stopped) {
        return 0;
    }
    MOXNtpTime delta;
    // Stopped at 100 s and set to 130 s, the delta is 30 s: the stopped time becomes 130 s and the
    // offset grows by 30 s. An earlier time gives a negative delta.
    MOXNtpTime_subtract(delta, *time, self->stoppedTime);
    return MOXMockClock_advance(self, &delta);
}

} // extern "C"
