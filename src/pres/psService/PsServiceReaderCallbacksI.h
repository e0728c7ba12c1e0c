// What the pub/sub service's reader callbacks share (private to the
// module): the reader sample and activity listeners the reader services
// call, the notification of what the reader queues committed, the two match
// actions of a remote writer whose traffic resumes, and the cursors and
// records they all use.
#ifndef pres_psService_PsServiceReaderCallbacksI_h
#define pres_psService_PsServiceReaderCallbacksI_h
#include <cstdint>

#include "PsReaderI.h"
#include "commend/commend_listener.h"
#include "osapi/activityScope.hpp"
#include "pres/pres_common.h"
#include "reda/sequenceNumber.hpp"

extern "C" {

// ---- the listener records' operations ----
int PRESPsService_readerSampleListenerOnNewData(
    struct COMMENDReaderSampleListener *listener, void *window,
    const struct REDASequenceNumber *commitBound, int *keepReservation,
    struct MIGGeneratorSample *sample, int32_t missingCount, const MOXNtpTime *now,
    const void *remoteWriter, struct REDAWorker *worker);
int PRESPsService_readerSampleListenerOnNewDataAnon(struct COMMENDReaderSampleListener *listener,
                                                    void *, const struct REDASequenceNumber *,
                                                    int *, struct MIGGeneratorSample *sample,
                                                    int32_t, const MOXNtpTime *now,
                                                    const void *reader, struct REDAWorker *worker);
void PRESPsService_readerSampleListenerOnLostData(struct COMMENDReaderSampleListener *listener,
                                                  const void *lostBound, int32_t missingCount,
                                                  const MOXNtpTime *now, uint32_t extraLostCount,
                                                  const void *remoteWriter,
                                                  struct REDAWorker *worker);
void PRESPsService_readerSampleListenerOnCommitData(struct COMMENDReaderSampleListener *listener,
                                                    const void *window, int32_t missingCount,
                                                    const MOXNtpTime *now, const void *remoteWriter,
                                                    struct REDAWorker *worker);
int32_t
PRESPsService_readerSampleListenerOnGetFreeCount(struct COMMENDReaderSampleListener *listener,
                                                 const void *remoteWriter,
                                                 struct REDAWorker *worker);
int PRESPsService_readerSampleListenerOnGetAppAck(struct COMMENDReaderSampleListener *listener,
                                                  const void *remoteWriter,
                                                  struct MIGRtpsAppAck *appAck,
                                                  struct REDAWorker *worker);
int PRESPsService_readerSampleListenerOnAppAckConf(struct COMMENDReaderSampleListener *listener,
                                                   const void *remoteWriter,
                                                   const struct MIGRtpsAppAck *confirmation,
                                                   const MOXNtpTime *now,
                                                   struct REDAWorker *worker);
void PRESPsService_readerSampleListenerOnHbVirtual(struct COMMENDReaderSampleListener *listener,
                                                   const struct MIGRtpsWriterInfoList *list,
                                                   const MOXNtpTime *now, const void *remoteWriter,
                                                   struct REDAWorker *worker);
void PRESPsService_readerActivityListenerOnRemoteWriterInactive(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    struct REDAWorker *worker);
void PRESPsService_readerActivityListenerOnRemoteWriterActive(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    struct REDAWorker *worker);
int PRESPsService_readerActivityListenerOnStateRequest(
    struct COMMENDReaderActivityListener *listener, MOXNtpTime *requestTime, MOXNtpTime *snooze,
    const MOXNtpTime *now, const void *matchCookie, struct REDAWorker *worker);
int PRESPsService_readerActivityListenerOnFirstHeartbeat(
    struct COMMENDReaderActivityListener *listener, const void *matchCookie,
    const struct REDASequenceNumber *lastSn, struct REDAWorker *worker);

// ---- notification: PRESPsService_readerNotifyOfReaderQueueChanges (pres_psService.h) ----

// The actions on every session match of one remote writer for a reader.
#define PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS 0
#define PRES_PS_SERVICE_MATCH_ACTION_HISTORICAL_DATA 1
// *sessionCount -1 reads it from the remote writer's record and writes it
// back. 1 when a session match is reported in the reader's statuses; 0 with
// *failReason (PRES_RETURN_NOT_FOUND for a writer whose record is gone).
int PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
    struct PRESPsService *service, int *failReason, int32_t *sessionCount,
    struct PRESPsServiceReaderRW *reader, const struct MIGRtpsGuid *remoteWriterGuid,
    const struct REDAWeakReference *remoteWriter, int32_t action, struct REDAWorker *worker);
// The match's remote writer queues count in their queues again.
void PRESPsServiceHelper_activateMatchingRemoteWriterQueues(struct PRESPsService *service,
                                                            uint32_t readerKind,
                                                            struct PRESPsServiceMatchingRW *match,
                                                            struct PRESPsServiceReaderRW *reader,
                                                            struct REDAWorker *worker);

} // extern "C"

namespace pavo::pres::readerCallbacks {

using psService::kSubmodule;
using psService::ServiceCursor;

// The worker cursors the callbacks take, apart from read and take (which a
// listener they call may run) and from the condition operations.
constexpr int kReaderCursor = 5;
constexpr int kMatchCursor = 1;
constexpr int kActionMatchCursor = 2;
constexpr int kRemoteWriterCursor = 1;
constexpr int kActionRemoteWriterCursor = 2;

inline bool invalid(int32_t state) {
    return (static_cast<uint32_t>(state) & PRES_PS_SERVICE_MATCHING_ENTITY_STATE_INVALID) != 0;
}

using pavo::reda::snIsUnknown;
using pavo::reda::snLess;

// The match's remote writer queue in the reader's main queue refreshes the
// match's next number to commit; false without one. Inline, with the check
// below: every reception makes both.
inline bool refreshNextCommittalSn(PRESPsServiceMatchingRW *match, uint32_t readerObjectId) {
    if (pavo::pres::isUnkeyed(readerObjectId)) {
        if (match->readerQueueRemoteWriterQueue == nullptr) {
            return false;
        }
        (void)PRESPsReaderQueueRemoteWriterQueue_getNextCommittalSn(
            static_cast<const PRESPsReaderQueueRemoteWriterQueue *>(
                match->readerQueueRemoteWriterQueue),
            &match->nextExpectedSn);
        return true;
    }
    if (match->collatorRemoteWriterQueue == nullptr) {
        return false;
    }
    // Read in place (the record is public).
    match->nextExpectedSn = static_cast<const PRESCstReaderCollatorRemoteWriterQueue *>(
                                match->collatorRemoteWriterQueue)
                                ->nextCommittalSequenceNumber;
    return true;
}

// A historical-data target is passed once it is known and below the next
// number to commit.
inline bool targetPassed(const PRESPsServiceMatchingRW &m) {
    return !snIsUnknown(m.historicalDataEndSn) && snLess(m.historicalDataEndSn, m.nextExpectedSn);
}

// One writer fewer awaited: the waiting thread is released at 0; false
// (logged) when the release failed.
bool giveHistoricalData(PRESPsServiceReaderRW *reader);

// The historical-data check of a match that did not just come alive: the
// reader's count of awaited writers goes down once this writer's historical
// data is committed, and the waiting thread is released at 0.
inline void checkHistoricalData(PRESPsServiceReaderRW *reader, PRESPsServiceMatchingRW *match) {
    if (targetPassed(*match) ||
        !refreshNextCommittalSn(match, reader->endpoint->head.entity.guid.objectId)) {
        return;
    }
    if (match->awaitsHistoricalData != 0 && targetPassed(*match)) {
        (void)giveHistoricalData(reader);
    }
}

// What a queue reported (its read-condition state and query-condition
// change set in info) goes into the reader's condition states and the
// delayed condition updates run; true when a condition may have been
// tagged (the caller wakes the reader's tagged conditions after).
bool updateConditions(PRESPsServiceReaderRW *reader, PRESReaderQueueComittalInfo &info,
                      REDAWorker *worker);

// The match came alive: the reader's liveliness status and the log line.
void reportBecameActive(PRESPsService *service, PRESPsServiceReaderRW *reader,
                        const MIGRtpsGuid &remoteWriter, REDAWorker *worker);

// The two actions with their failure messages (none for a writer that is
// gone); false on failure.
bool reviveMatches(PRESPsService *service, PRESPsServiceReaderRW *reader, int32_t *sessionCount,
                   const MIGRtpsGuid &remoteWriter, const REDAWeakReference *remoteWriterRecord,
                   REDAWorker *worker);
bool awaitHistoricalData(PRESPsService *service, PRESPsServiceReaderRW *reader,
                         int32_t sessionCount, const MIGRtpsGuid &remoteWriter,
                         const REDAWeakReference *remoteWriterRecord, REDAWorker *worker);

// The match record a reader service names by the reference in its listener
// argument: key, read-only area and read-write area (modified) while the
// scope lives; rw() NULL after a failure, which is logged: a record that is
// gone at gotoLevel, a missing key or area as "!getKey %s" and
// "!getReadOnlyArea %s" (detailed) or "!get %s".
//
// inHeldArea: the caller may be a reader service that calls inside the area
// its listener argument names after the reference (the reliable one receives
// inside the reader's record area, which guards the match): when the worker
// holds that area, the record is reached there without a cursor, as the
// match's removal runs only under it. Anything else takes the cursor.
class MatchRecord {
  public:
    MatchRecord(PRESPsService *service, const void *listenerArgument, int gotoLevel, bool detailed,
                REDAWorker *worker, bool inHeldArea = false);
    MatchRecord(const MatchRecord &) = delete;
    MatchRecord &operator=(const MatchRecord &) = delete;

    const PRESPsServiceMatchingKey *key() const { return key_; }
    const PRESPsServiceMatchingRO *ro() const { return ro_; }
    PRESPsServiceMatchingRW *rw() const { return rw_; }
    // The record's area, held while rw() is set: the reader's own, as the
    // link makes every match under its reader's area.
    REDAExclusiveArea *area() const {
        if (rw_ == nullptr) {
            return nullptr;
        }
        return heldArea_ != nullptr ? heldArea_ : REDACursor_getRecordEAFnc(cursor_->get());
    }

  private:
    // The record through the worker's cursor of the table.
    void openWithCursor(PRESPsService *service, const REDAWeakReference &reference, int gotoLevel,
                        bool detailed, REDAWorker *worker);

    // Left after the cursor's scope, were both used (the cursor is only
    // taken when the record was not reached in the area).
    pavo::reda::EnteredRecord entered_;
    std::optional<ServiceCursor> cursor_;
    REDAExclusiveArea *heldArea_ = nullptr;
    const PRESPsServiceMatchingKey *key_ = nullptr;
    const PRESPsServiceMatchingRO *ro_ = nullptr;
    PRESPsServiceMatchingRW *rw_ = nullptr;
};

// A local reader's record by its weak reference, its area modified while
// the scope lives; rw() NULL after a failure ("!goto WR %s", "cannot
// modify %s ...", "%s already destroyed" for a reader that is not enabled,
// each logged with the reader table's name).
class ReaderRecord {
  public:
    ReaderRecord(PRESPsService *service, const REDAWeakReference &reader, REDAWorker *worker);
    ReaderRecord(const ReaderRecord &) = delete;
    ReaderRecord &operator=(const ReaderRecord &) = delete;

    PRESPsServiceReaderRW *rw() const { return rw_; }
    uint32_t objectId() const { return rw_->endpoint->head.entity.guid.objectId; }

  private:
    ServiceCursor cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
};

// "%g{Entity=%s,Domain=%d}" of a local endpoint (class word "DR" or "DW")
// and "LIVELINESS CHANGE" on the worker's activity context (the thread's
// when the worker has none) while the scope lives.
class LivelinessActivity {
  public:
    LivelinessActivity(PRESPsService *me, uint32_t localObjectId, const char *classWord,
                       REDAWorker *worker);
    LivelinessActivity(const LivelinessActivity &) = delete;
    LivelinessActivity &operator=(const LivelinessActivity &) = delete;

  private:
    static constexpr const char *kEntity = "%g{Entity=%s,Domain=%d}";
    pavo::osapi::ContextScope scope_;
    uint32_t guid_[4] = {};
    int32_t domainId_ = 0;
    void *entityParams_[3] = {};
    MOXOsapiActivityContextRecord entity_{};
    MOXOsapiActivityContextRecord activity_{};
};

// The service of a listener record (its data word).
template <typename L> PRESPsService *serviceOf(const L *listener) {
    return listener != nullptr ? static_cast<PRESPsService *>(listener->data) : nullptr;
}

} // namespace pavo::pres::readerCallbacks

#endif
