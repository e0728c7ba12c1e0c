/* What the reliable writer's sources share (private to the module). */
#ifndef SrWriterServiceImpl_h
#define SrWriterServiceImpl_h
#include "commend/commend_srWriterService.h"
#include "srw/SrCursor.h"

namespace pavo::commend::srw {

inline constexpr int kSubmodule = COMMEND_SUBMODULE_MASK_SRW;

// The storage of the periodic and late-joiner heartbeat events: the writer's
// weak reference and its heartbeat epoch, both part of the event's key.
struct HeartbeatStorage {
    REDAWeakReference writer;
    int32_t epoch;
};
inline constexpr int kHeartbeatKeyLength = 20;
static_assert(sizeof(REDAWeakReference) == 16);

// Posts (or replaces) the writer's heartbeat event at time with snooze 0.
bool postHeartbeat(COMMENDSrWriterService *service, const REDAWeakReference &writer, int32_t epoch,
                   const MOXNtpTime &time);

// The facade clock's time, or {0, 0} when it cannot be read.
MOXNtpTime now(const COMMENDSrWriterService *service);

// The smaller of two durations.
inline MOXNtpTime minimum(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) <= 0 ? a : b;
}

int setWriterProperty(COMMENDWriterService *service, const REDAWeakReference *writer,
                      const void *property, REDAWorker *worker);

} // namespace pavo::commend::srw

#endif
