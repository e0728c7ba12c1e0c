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

// Counts the first kind of the mask in a destination's statistics.
void countForDestination(COMMENDWriterServiceMatchedDestinationStatistics &s, uint32_t kind,
                         int64_t bytes);

// Removes the remote reader the cursor stands on (see
// COMMENDSrWriterService_removeRemoteReaderWithCursor); false when its record
// could not be read or removed.
bool removeRemoteReaderAt(COMMENDSrWriterService *service, const COMMENDSrWriterServiceWriterRO *ro,
                          COMMENDSrWriterServiceWriterRW *writer, REDACursor *readers,
                          REDACursor *locators, REDACursor *stats, REDAWorker *worker);
int removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                       const MIGRtpsGuid *readerGuid, REDAWorker *worker);
int invalidateRemoteReaderFilter(COMMENDWriterService *service, uint32_t writerOid,
                                 const MIGRtpsGuid *readerGuid, REDAWorker *worker);

int setWriterProperty(COMMENDWriterService *service, const REDAWeakReference *writer,
                      const void *property, REDAWorker *worker);

// The statistics slots: a get copies out (and with clear zeroes the change
// counters), a set copies over; by locator a get adds every equivalent
// destination's counters to the caller's record.
int getLocalWriterStatistics(COMMENDWriterService *service, void *statistics,
                             const REDAWeakReference *writer, int clear, REDAWorker *worker);
int setLocalWriterStatistics(COMMENDWriterService *service, void *statistics,
                             const REDAWeakReference *writer, int unused, REDAWorker *worker);
int getMatchedSubscriptionStatistics(COMMENDWriterService *service, void *statistics,
                                     const MIGRtpsGuid *reader, const REDAWeakReference *writer,
                                     int clear, REDAWorker *worker);
int setMatchedSubscriptionStatistics(COMMENDWriterService *service, void *statistics,
                                     const MIGRtpsGuid *reader, const REDAWeakReference *writer,
                                     int unused, REDAWorker *worker);
int getMatchedSubscriptionStatisticsByLocator(COMMENDWriterService *service, void *statistics,
                                              const MOXNetioLocator *locator,
                                              const REDAWeakReference *writer, int clear,
                                              REDAWorker *worker);
int setMatchedSubscriptionStatisticsByLocator(COMMENDWriterService *service, void *statistics,
                                              const MOXNetioLocator *locator,
                                              const REDAWeakReference *writer, int unused,
                                              REDAWorker *worker);

} // namespace pavo::commend::srw

#endif
