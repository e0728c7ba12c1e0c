// The timed events that finish what a local reader's queue could not finish
// at once: committing samples held back for an instance that was full,
// sending the application acknowledgements the queue collected, and
// committing a virtual writer or a virtual sample whose availability wait
// ran out. What the queue commits goes to the reader's notification.
#include <cstddef>
#include <cstring>

#include "PsServiceReaderI.h"
#include "commend/commend_facade.h"
#include "commend/commend_service.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psTopicQuery.h"

namespace pavo::pres::psService {

namespace {

// The event thread's own cursors on the reader and subscriber tables.
constexpr int kRetryCommitCursor = 4;
constexpr int kAppAckCursor = 5;
constexpr int kAvailabilityCursor = 6;
// Indexes cursors.readerGroup, the subscriber table's array, whereas the three constants above
// index cursors.reader. The numbers are therefore separate and must not be swapped between the two
// arrays.
constexpr int kGroupAvailabilityCursor = 1;
// Only a samples-per-instance rejection can go away with a finish.
constexpr int32_t kRejectedSamplesPerInstance = 3;

// Bytes the retry event carries in its storage. The handler copies them out by size, so the layout
// must match what was stored when the event was posted.
struct RetryCommitStorage {
    REDAWeakReference reader;
    // All four words zero selects the reader's main queue. Any other value names the topic query
    // whose own keyed queue is to be retried.
    MIGRtpsGuid topicQueryGuid;
};

// Storage shared by the endpoint, initial data and data availability events. It names a record
// rather than pointing at a queue, so each firing looks the target up again and copes with one
// that has gone.
struct AvailabilityStorage {
    // Refers to a subscriber record when groupScope is nonzero, else to a reader record. Resolving
    // it through the cursor of the other table would be wrong.
    REDAWeakReference target;
    unsigned char zero[16];
    uint64_t groupScope;
    // Read under group scope alone. For a reader target the kind is worked out from the reader's
    // object id instead.
    uint64_t keyed;
    // Nonzero means the virtual writer is waiting for its endpoints, zero that it is waiting for
    // its initial data. The data availability handler does not look at it.
    uint64_t lost;
};

// Copies the bytes instead of casting the pointer, so the storage needs no particular alignment
// and no aliasing rule is broken. T must be trivially copyable, and the storage must hold at least
// sizeof(T) bytes.
template <typename T> T storageAs(const void *storage) {
    T value{};
    std::memcpy(&value, storage, sizeof(value));
    return value;
}

// Works only for a listener that sits at the very start of a PRESPsServiceEventListener, because
// the cast applies no offset. The service is that structure's data pointer.
PRESPsService *serviceOfListener(const MOXEventListener *listener) {
    return static_cast<PRESPsService *>(
        reinterpret_cast<const PRESPsServiceEventListener *>(listener)->data);
}

bool isZero(const MIGRtpsGuid &g) {
    return g.hostId == 0 && g.appId == 0 && g.instanceId == 0 && g.objectId == 0;
}

// The time a wait that began at start runs out.
MOXNtpTime deadlineOf(const MOXNtpTime &start, const MOXNtpTime &timeout) {
    return MOXNtpTime_sumI(start, timeout);
}

// Strict comparison, with the fraction deciding when the seconds are equal. Equal times give
// false, so a wait whose deadline is exactly now counts as run out: for a deadline of 15 s, now =
// 15 s is expired.
bool earlier(const MOXNtpTime &a, const MOXNtpTime &b) {
    return a.sec < b.sec || (a.sec == b.sec && a.frac < b.frac);
}

// The external clock is the internal one: the facade keeps one.
MOXNtpTime externalTime(const MOXNtpTime &now) {
    return now;
}

// A reader's record opened for modification through one of the event
// thread's cursors; NULL after logging.
class ReaderRecord {
  public:
    // Each step depends on the one before: open the cursor, go to the reference, then take the
    // writable area. A failure at any step leaves rw_ null, which is the one sign of failure
    // callers need to test. With quietGoto a reference that no longer resolves is logged at the
    // local level instead of as an exception.
    ReaderRecord(PRESPsService *me, int index, const REDAWeakReference &reader, bool quietGoto,
                 REDAWorker *worker)
        : cursor_(me->cursors.reader[index], tableName(PRES_PS_SERVICE_TABLE_READER), worker) {
        if (!cursor_) {
            return;
        }
        if (!cursor_.gotoReference(&reader)) {
            if (quietGoto) {
                PRESLog_local(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, cursor_.table());
            } else {
                PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, cursor_.table());
            }
            return;
        }
        rw_ = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor_.table());
        }
    }
    PRESPsServiceReaderRW *get() const { return rw_; }
    // Also covers a null record and a null endpoint, so once this returns true a handler may read
    // rw->endpoint without testing it again.
    bool enabled() const {
        return rw_ != nullptr && rw_->endpoint != nullptr && rw_->endpoint->head.entity.state == 1;
    }
    const char *table() const { return cursor_.table(); }

  private:
    // The record's area was reached through this cursor, so the two are kept in one object.
    // Handlers hold the ReaderRecord for as long as they use the pointer from get().
    ServiceCursor cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
};

// No statistics record: the given time is now, the converted time the
// external one.
bool notify(PRESPsService *me, REDAInlineList *committal, const MOXNtpTime &now,
            const MOXNtpTime &external, int topicQuery, REDAWorker *worker) {
    if (!PRESPsService_readerNotifyOfReaderQueueChanges(me, committal, nullptr, &now, &external,
                                                        topicQuery, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "notify reader queue changes");
        return false;
    }
    return true;
}

// ---- the virtual writer list of an availability event ----

class AvailabilityTarget {
  public:
    // Resolves the event's target to its virtual writer list, either through the subscriber's
    // record or through the reader's. Whatever goes wrong, list() stays null, and the handlers
    // then return 0 without scheduling another firing.
    AvailabilityTarget(PRESPsService *me, const AvailabilityStorage &s, REDAWorker *worker)
        : groupScope_(s.groupScope != 0),
          cursor_(groupScope_ ? me->cursors.readerGroup[kGroupAvailabilityCursor]
                              : me->cursors.reader[kAvailabilityCursor],
                  tableName(groupScope_ ? PRES_PS_SERVICE_TABLE_READER_GROUP
                                        : PRES_PS_SERVICE_TABLE_READER),
                  worker) {
        if (!cursor_) {
            return;
        }
        if (!cursor_.gotoReference(&s.target)) {
            PRESLog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, cursor_.table());
            return;
        }
        void *rw = REDACursor_modifyReadWriteArea(cursor_.get(), nullptr);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, cursor_.table());
            return;
        }
        // The void area is cast according to the table the cursor was opened on. The same flag
        // chose both, so the cast matches the record.
        if (groupScope_) {
            group(static_cast<PRESPsServiceReaderGroupRW *>(rw), s.keyed != 0);
        } else {
            reader(static_cast<PRESPsServiceReaderRW *>(rw));
        }
    }
    PRESReaderQueueVirtualWriterList *list() const { return list_; }
    bool keyed() const { return keyed_; }

  private:
    void group(PRESPsServiceReaderGroupRW *rw, bool keyed) {
        auto *head = static_cast<PRESGroupHead *>(rw->group);
        // A missing or not enabled group ends quietly with a null list, unlike a reader in the
        // same condition, which is logged with a warning.
        if (head == nullptr || head->entity.state != kGroupEnabled) {
            return;
        }
        list_ = static_cast<PRESReaderQueueVirtualWriterList *>(rw->groupObject.virtualWriterList);
        if (list_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "reader queue");
        }
        keyed_ = keyed;
    }
    void reader(PRESPsServiceReaderRW *rw) {
        if (rw->endpoint == nullptr || rw->endpoint->head.entity.state != 1) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, cursor_.table());
            return;
        }
        if (rw->queue == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "reader queue");
            return;
        }
        // The queue is an untyped pointer whose real type follows from the reader's kind. This one
        // flag therefore picks both the cast and the accessor here, and later the matching commit
        // function.
        keyed_ = keyedReaderKind(rw->endpoint->head.entity.guid.objectId);
        list_ = keyed_ ? PRESCstReaderCollator_getVirtualWriterList(
                             static_cast<PRESCstReaderCollator *>(rw->queue))
                       : PRESPsReaderQueue_getVirtualWriterList(
                             static_cast<PRESPsReaderQueue *>(rw->queue));
        if (list_ == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "virtual writer queue");
        }
    }

    // Must stay declared before cursor_. Members are initialised in declaration order, and the
    // initialiser of cursor_ reads this flag to choose its table.
    bool groupScope_;
    ServiceCursor cursor_;
    PRESReaderQueueVirtualWriterList *list_ = nullptr;
    bool keyed_ = false;
};

// Commits what the virtual writer holds, as its wait ran out, and notifies.
bool commitVirtualWriter(PRESPsService *me, bool keyed, PRESReaderQueueVirtualWriter *vw,
                         const MOXNtpTime &now, REDAWorker *worker) {
    const MOXNtpTime external = externalTime(now);
    // The commit functions demand these outputs, but nothing below reads them. The notification is
    // given the writer's own committal list instead.
    int32_t lostCount = 0;
    int32_t lostReason = 0;
    int32_t rejectedCount = 0;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedKeyHash{};
    uint32_t readConditionState = 0;
    uint32_t queryConditionChanges[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS] = {};
    if (keyed) {
        int stop = 0;
        (void)PRESCstReaderCollator_commitVirtualWriter(
            nullptr, vw, &stop, &lostCount, &lostReason, &rejectedCount, &rejectedReason,
            &rejectedKeyHash, &external, &now, &readConditionState, queryConditionChanges, worker);
    } else {
        (void)PRESPsReaderQueue_commitVirtualWriter(
            nullptr, &lostCount, &lostReason, &rejectedCount, &rejectedReason, vw, &external, &now,
            &readConditionState, queryConditionChanges, worker);
    }
    // The 0 says the change does not belong to a topic query, since this path works on the list of
    // the reader or the subscriber.
    return notify(me, &vw->committal, now, external, 0, worker);
}

// Handles at most one expired writer per firing, then returns 1 with newTime set to the deadline
// of the next one. With a 5 s timeout, waits begun at 10 s and 11 s and now = 16 s, the first
// (deadline 15 s) is committed and newTime becomes 16 s, which is already due. It returns 0 when
// no writer waits, the target is gone or the notification fails.
int virtualWriterAvailability(const MOXEventListener *listener, MOXNtpTime *newTime,
                              MOXNtpTime *newSnooze, const MOXNtpTime &now, const void *storage,
                              REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    const auto s = storageAs<AvailabilityStorage>(storage);
    const AvailabilityTarget target(me, s, worker);
    PRESReaderQueueVirtualWriterList *list = target.list();
    if (list == nullptr) {
        return 0;
    }
    const bool endpointWait = s.lost != 0;
    // Looks at the head of the list alone. As all waits in a list share one timeout, this relies
    // on the writer that began waiting earliest being first.
    const auto first = [&] {
        return endpointWait
                   ? PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInEndpointAvailabilityTimeoutList(
                         list)
                   : PRESReaderQueueVirtualWriterList_getFirstVirtualWriterInInitialDataAvailabilityTimeoutList(
                         list);
    };
    // The timeout, the start time and the list must all belong to the same kind of wait, so all
    // three are chosen by endpointWait.
    const MOXNtpTime timeout =
        endpointWait ? *PRESReaderQueueVirtualWriterList_getEndpointAvailabilityTimeout(list)
                     : *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list);
    const auto start = [&](const PRESReaderQueueVirtualWriter *vw) {
        return endpointWait ? vw->endpointWaitStart : vw->initialDataWaitStart;
    };
    PRESReaderQueueVirtualWriter *vw = first();
    if (vw == nullptr) {
        return 0;
    }
    // When the event fires before the deadline nothing is committed. The same writer is then found
    // again below and its unchanged deadline is returned as the next time.
    if (!earlier(now, deadlineOf(start(vw), timeout))) {
        if (endpointWait) {
            // The end of the endpoint wait settles the initial data wait too. Both flags have to
            // be set before samples of this writer can be committed by the data availability
            // handler.
            vw->endpointAvailable = 1;
            vw->initialDataAvailable = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromEndpointAvailabilityTimeoutList(
                list, vw);
        } else {
            // Leaves endpointAvailable as it is, because running out of time for initial data says
            // nothing about the endpoints.
            vw->initialDataAvailable = 1;
            PRESReaderQueueVirtualWriterList_removeVirtualWriterFromInitialDataAvailabilityTimeoutList(
                list, vw);
        }
        if (!commitVirtualWriter(me, target.keyed(), vw, now, worker)) {
            return 0;
        }
    }
    // Asks for the head again, since an expired writer was removed above. Without that removal the
    // same writer would come back here with a deadline already past.
    vw = first();
    if (vw == nullptr) {
        return 0;
    }
    *newTime = deadlineOf(start(vw), timeout);
    *newSnooze = MOXNtpTime MOX_NTP_TIME_ZERO;
    return 1;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Retries the samples a keyed queue rejected for a full instance and publishes the outcome through
// the queue's committal info. It returns 0 on every path and leaves the time outputs alone;
// whether a retry is still wanted is kept in the queue's own flag.
int PRESPsService_onReaderRetryCommitEvent(const struct MOXEventListener *listener,
                                           struct MOXNtpTime *, struct MOXNtpTime *,
                                           const struct MOXNtpTime *now, const struct MOXNtpTime *,
                                           const struct MOXNtpTime *, void *storage,
                                           struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    const auto s = storageAs<RetryCommitStorage>(storage);
    const ReaderRecord record(me, kRetryCommitCursor, s.reader, false, worker);
    PRESPsServiceReaderRW *rw = record.get();
    if (rw == nullptr) {
        return 0;
    }
    // Has to come before the object id is read below, because it is what proves the endpoint
    // pointer is not null.
    if (!record.enabled()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, record.table());
        return 0;
    }
    const bool topicQuery = !isZero(s.topicQueryGuid);
    // An unkeyed reader has no instances to be full, and its queue is not a collator, so the cast
    // that follows would be wrong for it.
    if (!keyedReaderKind(rw->endpoint->head.entity.guid.objectId) || rw->queue == nullptr) {
        return 0;
    }
    auto *collator = static_cast<PRESCstReaderCollator *>(rw->queue);
    // A topic query keeps its samples in a separate collator, so the retry, its flag and its
    // committal info must all come from that one rather than from the main queue.
    if (topicQuery) {
        PRESOctetGuid guid{};
        PRESOctetGuid_from_mig_guid(&guid, &s.topicQueryGuid);
        const PRESTopicQuery *tq = PRESPsReader_findTopicQuery(rw, &guid);
        if (tq == nullptr || tq->keyedQueue == nullptr) {
            // The topic query (or its queue) is gone.
            PRESLog_warn(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "TopicQuery");
            return 0;
        }
        collator = tq->keyedQueue;
    }
    // The retry may have been dealt with since the event was posted. A cleared flag means nothing
    // is pending, and the committal info is left untouched.
    if (!PRESCstReaderCollator_getRetryCommitForRejectedSamples(collator)) {
        return 0;
    }
    const MOXNtpTime external = externalTime(*now);
    int32_t lostCount = 0;
    int32_t lostReason = 0;
    int32_t rejectedCount = 0;
    int32_t rejectedReason = 0;
    MIGRtpsKeyHash rejectedKeyHash{};
    uint32_t readConditionState = 0;
    uint32_t queryConditionChanges[PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS] = {};
    const int committed = PRESCstReaderCollator_retryCommittal(
        collator, &lostCount, &lostReason, &rejectedCount, &rejectedReason, &rejectedKeyHash,
        &external, now, &readConditionState, queryConditionChanges, worker);
    // Another try is worthwhile only while instances are still full. Two rejections with last
    // reason 3 keep the flag set; no rejections, or a different last reason, clear it below.
    const bool keepRetry = rejectedCount > 0 && rejectedReason == kRejectedSamplesPerInstance;
    PRESReaderQueueComittalInfo *info = PRESCstReaderCollator_getCommittalInfo(collator);
    // The notification reads the committal list and not these local variables, so every result is
    // copied into the info record before notify is called.
    info->dataAvailable = committed;
    info->lostSampleCount = lostCount;
    info->lastLostReason = lostReason;
    info->rejectedSampleCount = rejectedCount;
    info->lastRejectedReason = rejectedReason;
    info->rejectedInstanceKeyHash = rejectedKeyHash;
    info->readConditionStates = readConditionState;
    std::memcpy(info->queryConditionStates, queryConditionChanges, sizeof(queryConditionChanges));
    REDAInlineList *list = PRESCstReaderCollator_getCommittalInfoList(collator);
    // The info node is embedded in the collator's info record and may already be linked. Adding it
    // only to an empty list avoids linking the same node twice, which would corrupt the list.
    if (REDAInlineList_getFirst(list) == nullptr) {
        REDAInlineList_addNodeToBackEA(list, &info->node);
    }
    // A failed notification returns before the reset, so the retry flag stays set.
    if (!notify(me, list, *now, external, topicQuery ? 1 : 0, worker)) {
        return 0;
    }
    if (!keepRetry) {
        PRESCstReaderCollator_resetRetryCommitForRejectedSamples(collator);
    }
    return 0;
}

// Drains the list of remote writers with acknowledgements to send, one send per writer. It returns
// 0 on every path and so asks for no further firing.
int PRESPsService_onReaderAppAckSendEvent(const struct MOXEventListener *listener,
                                          struct MOXNtpTime *, struct MOXNtpTime *,
                                          const struct MOXNtpTime *, const struct MOXNtpTime *,
                                          const struct MOXNtpTime *, void *storage,
                                          struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    if (me == nullptr || !me->enabled) {
        return 0;
    }
    const auto reader = storageAs<REDAWeakReference>(storage);
    // The quiet form is used because a reader deleted before its acknowledgement event fires is an
    // ordinary case, not an exception.
    const ReaderRecord record(me, kAppAckCursor, reader, true, worker);
    PRESPsServiceReaderRW *rw = record.get();
    if (rw == nullptr || !record.enabled()) {
        return 0;
    }
    // Kind 0 leaves acknowledgement to the protocol, so there is nothing for the application to
    // send and such an event is logged as unexpected.
    if (rw->reliability.acknowledgmentKind == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "acknowledgment mode is protocol");
        return 0;
    }
    const bool keyed = keyedReaderKind(rw->endpoint->head.entity.guid.objectId);
    if (rw->queue == nullptr) {
        return 0;
    }
    REDAInlineList *list = keyed ? PRESCstReaderCollator_getAckedRemoteWriterList(
                                       static_cast<PRESCstReaderCollator *>(rw->queue))
                                 : PRESPsReaderQueue_getAckedRemoteWriterList(
                                       static_cast<PRESPsReaderQueue *>(rw->queue));
    COMMENDReaderService *srr = me->reliableReaderService;
    // Takes the head afresh each time instead of following a next pointer, because the body
    // unlinks the current node. The loop ends when the list is empty.
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list); node != nullptr;
         node = REDAInlineList_getFirst(list)) {
        const MIGRtpsGuid *writerGuid = nullptr;
        MIGRtpsAppAck *appAck = nullptr;
        if (keyed) {
            // Steps back from the embedded list node to the structure that contains it. The two
            // queue kinds embed the node under different names and offsets, so using the wrong
            // branch would yield a bad pointer.
            auto *q = reinterpret_cast<PRESCstReaderCollatorRemoteWriterQueue *>(
                reinterpret_cast<char *>(node) -
                offsetof(PRESCstReaderCollatorRemoteWriterQueue, appAckNode));
            writerGuid = &q->writerGuid;
            appAck = &q->appAck;
        } else {
            auto *q = reinterpret_cast<PRESPsReaderQueueRemoteWriterQueue *>(
                reinterpret_cast<char *>(node) -
                offsetof(PRESPsReaderQueueRemoteWriterQueue, ackedNode));
            writerGuid = &q->writerGuid;
            appAck = &q->appAck;
        }
        int reason = 0;
        // The guid and the acknowledgement are passed as pointers into the remote writer's queue,
        // not as copies made here. A service without a sendAppAck function is treated like a
        // failed send.
        if (srr == nullptr || srr->sendAppAck == nullptr ||
            !srr->sendAppAck(srr, &reason, &rw->reliableServiceReader, writerGuid, appAck,
                             worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "send acknowledgment");
        }
        // Done after a failed send as well. If the node stayed, the loop would pick it up again
        // without end.
        REDAInlineList_removeNodeEA(list, node);
    }
    return 0;
}

int PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    return virtualWriterAvailability(listener, newTime, newSnooze, *now, storage, worker);
}

// Only forwards. Which of the two waits is handled depends on the lost word in the storage, not on
// which of these two entry points was called.
int PRESPsService_onEndpointAvailabilityTimeoutListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker) {
    return PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
        listener, newTime, newSnooze, now, time, snooze, storage, worker);
}

int PRESPsService_onInitialDataAvailabilityTimeoutListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker) {
    return PRESPsService_onVirtualWriterAvailabilityTimeoutListener(
        listener, newTime, newSnooze, now, time, snooze, storage, worker);
}

// Unlike the virtual writer events, this one works through every expired sample in a single
// firing. It stops at the first one still waiting, whose deadline becomes the next firing time.
int PRESPsService_onDataAvailabilityTimeoutListener(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *,
    const struct MOXNtpTime *, void *storage, struct REDAWorker *worker) {
    PRESPsService *me = serviceOfListener(listener);
    const auto s = storageAs<AvailabilityStorage>(storage);
    const AvailabilityTarget target(me, s, worker);
    PRESReaderQueueVirtualWriterList *list = target.list();
    if (list == nullptr) {
        return 0;
    }
    const MOXNtpTime timeout = *PRESReaderQueueVirtualWriterList_getDataAvailabilityTimeout(list);
    for (PRESReaderQueueVirtualSample *sample =
             PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                 list);
         sample != nullptr;
         sample =
             PRESReaderQueueVirtualWriterList_getFirstVirtualSampleInDataAvailabilityTimeoutList(
                 list)) {
        const MOXNtpTime deadline = deadlineOf(sample->dataWaitStart, timeout);
        // With a 2 s timeout and samples waiting since 10 s and 13 s, at now = 12 s the first is
        // released and the second returns 15 s. Stopping here relies on the list being in order of
        // start time.
        if (earlier(*now, deadline)) {
            *newTime = deadline;
            *newSnooze = MOXNtpTime MOX_NTP_TIME_ZERO;
            return 1;
        }
        // The flag is set and the sample unlinked before the commit, so the commit sees it as
        // available and the loop moves on to a new head.
        sample->dataAvailable = 1;
        PRESReaderQueueVirtualWriterList_removeVirtualSampleFromDataAvailabilityTimeoutList(list,
                                                                                            sample);
        PRESReaderQueueVirtualWriter *vw = sample->virtualWriter;
        // A writer still in one of its own waits is not committed yet. The sample keeps its
        // available mark, and the writer is committed by its own event if that wait runs out.
        if (vw != nullptr && vw->endpointAvailable != 0 && vw->initialDataAvailable != 0 &&
            !commitVirtualWriter(me, target.keyed(), vw, *now, worker)) {
            return 0;
        }
    }
    return 0;
}

} // extern "C"
