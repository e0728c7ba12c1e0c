// The high-resolution clock: a system clock to which it forwards everything.
#include "clock/clock_clock.h"

#include "log/ClockLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

namespace {

// Each operation recovers the wrapper from the clock pointer it is given, takes the system clock
// stored inside and calls the same operation there, passing that inner clock as self. Creation
// builds the inner clock before it fills the operation table, and deletion releases it before the
// wrapper that holds its pointer is cleared.
constexpr int kSub = MOX_CLOCK_SUBMODULE_MASK_HIGH_RESOLUTION;

MOXClock *inner(MOXClock *self) {
    // The cast works because parent is the first member, so the interface and the wrapper share
    // one address.
    return reinterpret_cast<MOXHighResolutionClock *>(self)->systemClock;
}

int hrGetTime(MOXClock *self, MOXNtpTime *out) {
    MOXClock *c = inner(self);
    return c->getTime(c, out);
}

int hrGetResolution(MOXClock *self, MOXNtpTime *out) {
    MOXClock *c = inner(self);
    // The system clock answers 0 here and leaves out unwritten, so users of this clock get no
    // resolution either.
    return c->getResolution(c, out);
}

int hrGetRequiredCallPeriod(MOXClock *self, MOXNtpTime *out) {
    MOXClock *c = inner(self);
    return c->getRequiredCallPeriod(c, out);
}

int hrReset(MOXClock *self) {
    MOXClock *c = inner(self);
    return c->reset(c);
}

} // namespace

extern "C" {

MOXClock *MOXHighResolutionClock_new(void) {
    MOXHighResolutionClock *self = nullptr;
    MOXOsapiHeap_allocateStructure(&self, struct MOXHighResolutionClock);
    if (self == nullptr) {
        MOXClockLog_exception(kSub, &MOX_LOG_MALLOC_FAILURE_d,
                              static_cast<unsigned int>(sizeof(MOXHighResolutionClock)));
        return nullptr;
    }
    self->systemClock = MOXSystemClock_new();
    if (self->systemClock == nullptr) {
        MOXClockLog_exception(kSub, &MOX_LOG_CREATION_FAILURE_s, "sys clock");
        // Only the structure is owned at this point, so freeing it undoes the whole creation.
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->parent.getTime = hrGetTime;
    self->parent.getResolution = hrGetResolution;
    self->parent.getRequiredCallPeriod = hrGetRequiredCallPeriod;
    self->parent.reset = hrReset;
    return &self->parent;
}

void MOXHighResolutionClock_delete(MOXClock *clock) {
    if (clock == nullptr) {
        return;
    }
    auto *self = reinterpret_cast<MOXHighResolutionClock *>(clock);
    MOXSystemClock_delete(self->systemClock);
    *self = MOXHighResolutionClock{};
    MOXOsapiHeap_freeStructure(self);
}

} // extern "C"
