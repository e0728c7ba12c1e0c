/* What the reliable writer's sources share (private to the module). */
#ifndef SrWriterServiceImpl_h
#define SrWriterServiceImpl_h
#include <cstring>

#include "commend/commend_srWriterService.h"
#include "event/event_jobDispatcher.h"
#include "mig/heldMessage.hpp"
#include "reda/reda_sequenceNumber.h"
#include "reda/sequenceNumber.hpp"
#include "rtps_wire/wire.hpp"
#include "srw/SrCursor.h"

struct REDASkiplist;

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

// Posts an event of the listener at time with snooze 0, keyed by the first
// keyLength bytes of storage.
bool postAt(COMMENDSrWriterService *service, const COMMENDSrWriterServiceEventListener &listener,
            const MOXNtpTime &time, const void *storage, int keyLength);

// The facade clock's time, or {0, 0} when it cannot be read.
MOXNtpTime now(const COMMENDSrWriterService *service);

// Ends the writer's current message, joining it to the writer's held
// message when it has one; a message joined while no flush is pending posts
// the flush event.
bool finishHeld(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
                REDAWorker *worker);
// The plain DATA of sample to every reader, written straight into the
// writer's held message after a begin for its destinations, its flush
// posted as finishHeld posts it; size is the DATA's. false when it cannot go
// that way (nothing was done): add it and finish as usual.
bool joinHeldData(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
                  uint32_t writerObjectId, MIGGeneratorSample *sample, int32_t encapsulationIndex,
                  int32_t &size, REDAWorker *worker);
// The message begun for destinations and the DATA joined as joinHeldData
// joins it, in one step (HeldMessage_beginAndJoinData): joined, begun only
// (add and finish as usual), or nothing done (begin, add and finish as
// usual).
pavo::mig::HeldJoin beginAndJoinHeldData(COMMENDSrWriterService *service,
                                         COMMENDSrWriterServiceWriterRW &writer,
                                         const REDAWeakReference *destinations, int count,
                                         uint32_t writerObjectId, MIGGeneratorSample *sample,
                                         int32_t encapsulationIndex, int32_t &size,
                                         REDAWorker *worker);
// Sends what the writer holds, before anything else of the writer goes out.
void sendHeld(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
              REDAWorker *worker);
// The flush event of a writer's held message (storage: the writer's weak
// reference); rescheduled shortly while the writer keeps adding.
int onHeldMessageEvent(const MOXEventListener *listener, MOXNtpTime *newTime, MOXNtpTime *newSnooze,
                       const MOXNtpTime *now, const MOXNtpTime *, const MOXNtpTime *, void *storage,
                       REDAWorker *worker);

// Before anything of the writer goes out: a message of a write still going
// out from the writer's send slot goes first.
inline void awaitSend(COMMENDSrWriterServiceWriterRW &writer) {
    pavo::mig::HeldMessage_awaitTaken(writer.sendSlot);
}

// Posts the full-window HEARTBEAT event of a writer whose send window the
// write just filled, unless it is posted: it announces the window to the
// readers that have not answered, 10 ms on (or the period in force when
// shorter) and then twice as long each time, while nothing is
// acknowledged, until the periodic heartbeat takes over.
void armFullWindowHeartbeat(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
                            const MOXNtpTime &now);
// Its event (storage: the writer's weak reference).
int onFullWindowHeartbeatEvent(const MOXEventListener *listener, MOXNtpTime *newTime,
                               MOXNtpTime *newSnooze, const MOXNtpTime *now, const MOXNtpTime *,
                               const MOXNtpTime *, void *storage, REDAWorker *worker);

using pavo::reda::snCompare;

inline MOXNtpTime minimum(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) <= 0 ? a : b;
}

// Counts the first kind of the mask in a destination's statistics.
void countForDestination(COMMENDWriterServiceMatchedDestinationStatistics &s, uint32_t kind,
                         int64_t bytes);

// Counts one pushed sample of the given size, and its piggyback HEARTBEAT, for
// the writer and the destination whose stats-locator area is given (may be
// NULL), as COMMENDSrWriterService_updateWriteStatistics does for each
// locator it finds.
void countWriteForLocator(COMMENDSrWriterServiceWriterRW *writerRW, void *statsLocator,
                          int64_t bytes, bool withHeartbeat);
// The same write counted for each remote reader of the array. A writer's
// write that holds the service's tables' area (heldArea, with its worker)
// reaches the records without moving the cursor.
void countWriteForReaders(COMMENDSrWriterServiceWriterRW *writerRW, int64_t bytes,
                          REDACursor *remoteReaderCursor, int32_t remoteReaderCount,
                          const REDAWeakReference *remoteReaderWRs, bool withHeartbeat,
                          const REDAExclusiveArea *heldArea = nullptr,
                          const REDAWorker *worker = nullptr);

// Removes the remote reader the cursor stands on (see
// COMMENDSrWriterService_removeRemoteReaderWithCursor); false when its record
// could not be read or removed.
bool removeRemoteReaderAt(COMMENDSrWriterService *service, const COMMENDSrWriterServiceWriterRO *ro,
                          COMMENDSrWriterServiceWriterRW *writer, REDACursor *readers,
                          REDACursor *locators, REDACursor *stats, REDAWorker *worker);
// The writer's waiters for every reader's acknowledgement, when it has any,
// told through the sample listener the lowest number a reader that
// acknowledges still owes (see COMMENDSrWriterService_getReadersLowestUnackedSn):
// after a reader's acknowledgement moved, or a reader left or went inactive.
void tellAcknowledgementWaiters(COMMENDSrWriterService *service,
                                const COMMENDSrWriterServiceWriterRO &ro,
                                const COMMENDSrWriterServiceWriterRW &writer, uint32_t writerOid,
                                REDAWorker *worker);
// The slot after the facade: COMMENDSrWriterService_getReadersLowestUnackedSn.
int getReadersLowestUnackedSn(COMMENDWriterService *service, REDASequenceNumber *lowestUnackedSn,
                              REDASequenceNumber *lastSn, int32_t waiterChange,
                              const REDAWeakReference *writer, REDAWorker *worker);
// Slot 3: the generic arguments of the table (see
// COMMENDSrWriterServiceRemoteReaderResults) to COMMENDSrWriterService_assertRemoteReader.
int assertRemoteReaderSlot(COMMENDWriterService *service, void *results,
                           const REDAWeakReference *writer, const MIGRtpsGuid *readerGuid,
                           const void *readerSettings, const void *readerLocators,
                           REDAWorker *worker);
int removeRemoteReader(COMMENDWriterService *service, uint32_t writerOid,
                       const MIGRtpsGuid *readerGuid, REDAWorker *worker);
int invalidateRemoteReaderFilter(COMMENDWriterService *service, uint32_t writerOid,
                                 const MIGRtpsGuid *readerGuid, REDAWorker *worker);

// The data of a locator record's job agent.
struct AgentAttribute {
    COMMENDSrWriterService *service;
    REDAWeakReference locator;
};
static_assert(sizeof(AgentAttribute) <= 64);

// The dispatcher copies a whole job area from the job information and the
// instance data it is given: a storage record goes in one of these.
struct JobArea {
    unsigned char bytes[MOX_EVENT_JOB_DISPATCHER_ATTRIBUTE_SIZE];
};
template <class T> JobArea jobArea(const T &storage) {
    static_assert(sizeof(T) <= sizeof(JobArea));
    JobArea area{};
    std::memcpy(area.bytes, &storage, sizeof storage);
    return area;
}

// Only a writer that sends through jobs sends DATA_FRAG, and so repairs
// fragments.
inline bool fragmentRepairSupported(const COMMENDSrWriterServiceWriterRO &ro) {
    return ro.localWriter.tokenBucket != nullptr;
}
// The priority a job of the sample takes on the locator's agent: the
// writer's publicationPriority, or what the flow controller's priority
// function makes of it (key is the storage).
const void *jobPriority(COMMENDSrWriterService *service, const COMMENDSrWriterServiceWriterRW &w,
                        const COMMENDWriterServiceLocatorRW &locator,
                        const MIGGeneratorSample &sample,
                        COMMENDWriterServiceJobDispatcherPriorityKey &key);
// Removes the job agent of a locator record whose last reader left (an
// asynchronous writer's); false when the dispatcher refuses.
bool removeJobAgent(COMMENDSrWriterService *service, COMMENDWriterServiceLocatorRW &locator,
                    REDAWorker *worker);
// Drops the reader's add of the destination in the network sender (through
// the writer's destination group unless the destination is unicast and the
// reader has groups); false when the destination is gone.
bool releaseDestination(COMMENDSrWriterService *service, const REDAWeakReference &destination,
                        const COMMENDSrWriterServiceWriterRW &writer,
                        const COMMENDSrWriterServiceRemoteReaderRW &reader, REDAWorker *worker);

// ---- jobs of an asynchronous writer ----
// The writer's three job groups (logged on failure).
bool assertJobGroups(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
                     const REDAWeakReference &writerWR, int32_t maxJobs);
// Removes the groups the writer has; false when the dispatcher refuses one.
bool removeJobGroups(COMMENDSrWriterService *service, COMMENDSrWriterServiceWriterRW &writer,
                     REDAWorker *worker);
// Slot 6: the generic arguments of the table to COMMENDSrWriterService_write.
int writeSlot(COMMENDWriterService *service, int32_t *firstUnackedSnOut,
              const REDAWeakReference *writer, void *historyFirstSn, void *historyFirstVirtualSn,
              void *sample, const void *now, const void *jobDeadline, void **filterStatus,
              REDAWorker *worker);

// ---- heartbeats ----
// The heartbeat submessage kind of the writer: 2 HEARTBEAT_BATCH, 3
// HEARTBEAT_SESSION, 1 HEARTBEAT.
inline int heartbeatKindOf(const COMMENDSrWriterServiceWriterRW &w) {
    return w.batching ? 2 : (w.sessions ? 3 : 1);
}
// A session writer sends a reader that reads no session submessages (one
// of another product) the plain HEARTBEAT and DATA: its regular numbers
// are the session's. A batching writer has no plain form of its batches.
inline bool plainFormsFor(const COMMENDSrWriterServiceWriterRW &w,
                          const COMMENDSrWriterServiceRemoteReaderRW *reader) {
    return w.sessions != 0 && w.batching == 0 && reader != nullptr && reader->plainSubmessages != 0;
}
// The heartbeat kind of a submessage to that one reader.
inline int heartbeatKindFor(const COMMENDSrWriterServiceWriterRW &w,
                            const COMMENDSrWriterServiceRemoteReaderRW *reader) {
    return plainFormsFor(w, reader) ? 1 : heartbeatKindOf(w);
}
// A session writer's sample to a unicast locator whose readers all read
// the plain forms goes as DATA, with the plain HEARTBEAT.
inline bool plainLocator(const COMMENDSrWriterServiceWriterRW &w, bool isMulticast,
                         const COMMENDWriterServiceLocatorRW &l) {
    return w.sessions != 0 && w.batching == 0 && !isMulticast && l.refcount > 0 &&
           l.plainReaderCount >= l.refcount;
}
// The statistics counters of samples, in the local writer's and the matched
// readers' pairs: a count and a byte pair per kind, each with its change.
inline constexpr int kStatPushed = 0;
inline constexpr int kStatFiltered = 1;
inline constexpr int kStatHeartbeats = 2;
inline constexpr int kStatPulled = 3;
inline void countSample(int64_t *pairs, int kind, int64_t bytes) {
    pairs[4 * kind] += 1;
    pairs[4 * kind + 1] += 1;
    pairs[4 * kind + 2] += bytes;
    pairs[4 * kind + 3] += bytes;
}
// One heartbeat of 32 bytes in the writer's statistics and, when given, the
// reader's matched statistics (totals and changes).
void countHeartbeatSent(COMMENDSrWriterServiceWriterRW &writer,
                        COMMENDSrWriterServiceRemoteReaderRW *reader);
// Slot 8: one liveliness HEARTBEAT (final and liveliness) to every reader of
// the writer's destination group; 1 without sending when nobody is matched.
int assertLiveliness(COMMENDWriterService *service, const REDAWeakReference *writer,
                     REDAWorker *worker);

// ---- a sample's inline QoS ----
using pavo::rtps::kFlagInlineQos;
// The size of the sample's inline QoS buffer (its pool's buffer size).
uint32_t inlineQosCapacity(const MIGGeneratorSample &sample);
// Cuts a longer inline QoS back to the history's own base octets of
// parameters and closes them with a sentinel (restoreInlineQos decides).
void cutInlineQos(MIGGeneratorSample *sample, int32_t base);
// Cuts the inline QoS back to the history's own parameters and closes them
// with a sentinel, in the stream's byte order. In line: every locator of a
// write restores it, and most have nothing to cut.
inline void restoreInlineQos(MIGGeneratorSample *sample) {
    const int32_t base = sample->inlineQosBaseLength;
    if (base == 0) {
        sample->inlineQosLength = 0;
        sample->inlineQos.length = 0;
        sample->flags = static_cast<uint8_t>(sample->flags & ~kFlagInlineQos);
    } else if (sample->inlineQos.pointer != nullptr && sample->inlineQosLength > base + 4) {
        cutInlineQos(sample, base);
    }
}
// Readies the sample's inline QoS for parameters after the history's own:
// a buffer from its pool when it has none; false (logged) when there is none.
bool prepareInlineQos(MIGGeneratorSample &sample);
// Writes a ContentFilterInfo parameter (one result word, count signatures)
// and a sentinel after the history's parameters and raises the inline-QoS
// flag; false (logged) when it does not fit the buffer, with nothing
// written.
bool writeContentFilterInfo(MIGGeneratorSample &sample, uint32_t resultWord, uint32_t count,
                            const unsigned char (*signatures)[16]);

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
