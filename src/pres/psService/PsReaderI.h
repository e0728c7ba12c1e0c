// What the local reader's sources share (private to the module): the
// reader record's area held for one operation, the main queue by entity
// kind, and the condition refresh and status reset after a read.
#ifndef pres_psService_PsReaderI_h
#define pres_psService_PsReaderI_h
#include <algorithm>
#include <cstdint>
#include <optional>

#include "PsServiceI.h"
#include "pavo/bytes.hpp"
#include "pres/entityKind.hpp"
#include "pres/pres_condition.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReadCondition.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psTopicQuery.h"

namespace pavo::pres::psReader {

using psService::kReaderTable;
using psService::kReliable;
using psService::kSubmodule;
using psService::ServiceCursor;

inline PRESLocalEndpoint *endpointOf(PRESPsReader *reader) {
    return reinterpret_cast<PRESLocalEndpoint *>(reader);
}
inline const PRESLocalEndpoint *endpointOf(const PRESPsReader *reader) {
    return reinterpret_cast<const PRESLocalEndpoint *>(reader);
}
inline PRESPsService *serviceOf(const PRESLocalEndpoint *e) {
    return reinterpret_cast<PRESPsService *>(e->head.service);
}

// The reader's record with its read-write area modified (its exclusive area
// entered) until the scope ends. A failed start, goto or modify is logged
// and leaves area() NULL; a reader that is not enabled is logged ("%s
// already destroyed", or quiet when asked) and leaves enabled() false with
// the area held.
//
// A reader's record is removed only under its own area, the one its status
// condition is bound to: the record is reached by its reference inside that
// area, without a cursor. A reference that no longer resolves (or a record
// in another area) takes the worker's cursor, which logs.
class ReaderArea {
  public:
    // cursorIndex picks one of the worker's cursors on the reader table: the
    // intake uses others than read and take.
    ReaderArea(PRESPsReader *reader, REDAWorker *worker, bool logNotEnabled = true,
               int cursorIndex = 0);
    ReaderArea(const ReaderArea &) = delete;
    ReaderArea &operator=(const ReaderArea &) = delete;

    PRESPsServiceReaderRW *area() const { return rw_; }
    bool enabled() const { return rw_ != nullptr && enabled_; }
    PRESLocalEndpoint *endpoint() const { return endpoint_; }
    uint32_t objectId() const { return endpoint_->head.entity.guid.objectId; }
    // The area the record is guarded by (NULL with area()).
    REDAExclusiveArea *recordArea() const;

  private:
    // The failures' messages, out of the inlined path.
    [[gnu::cold]] static void reportCannotModify();
    [[gnu::cold]] static void reportNotEnabled();
    // The cursor's way, for a record not reached in its area.
    [[gnu::noinline]] void openWithCursor(REDAWorker *worker, int cursorIndex);

    PRESLocalEndpoint *endpoint_;
    REDAExclusiveArea *entered_ = nullptr;
    // Left after the cursor's scope, were both used.
    pavo::reda::EnteredRecord record_;
    std::optional<ServiceCursor> cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    bool enabled_ = false;
};

// Inline: every read, take and finish starts here.
[[gnu::always_inline]] inline ReaderArea::ReaderArea(PRESPsReader *reader, REDAWorker *worker,
                                                     bool logNotEnabled, int cursorIndex)
    : endpoint_(endpointOf(reader)) {
    REDAExclusiveArea *area = endpoint_->head.entity.statusCondition.parent.exclusiveArea;
    record_.open(endpoint_->head.selfReference, area, worker);
    if (record_.area() != nullptr) {
        entered_ = area;
        rw_ = static_cast<PRESPsServiceReaderRW *>(record_.area());
    } else {
        openWithCursor(worker, cursorIndex);
        if (rw_ == nullptr) {
            return;
        }
    }
    enabled_ = rw_->endpoint != nullptr && rw_->endpoint->head.entity.state == 1;
    if (!enabled_ && logNotEnabled) {
        reportNotEnabled();
    }
}

// The GUID a publication (remote writer) handle carries as four big-endian
// words.
inline MIGRtpsGuid guidOfHandle(const PRESInstanceHandle &handle) {
    uint32_t w[4];
    for (int i = 0; i < 4; ++i) {
        w[i] = pavo::load<uint32_t>(handle.keyHash + 4 * i, pavo::ByteOrder::Big);
    }
    return MIGRtpsGuid{w[0], w[1], w[2], w[3]};
}

// Whether the reader's destruction has begun (state 2) or finished (3).
inline bool beingDestroyed(const PRESPsServiceReaderRW *rw) {
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 3;
    return state == 2 || state == 3;
}

// A listener call for the reader, for its scope: the service goes on using
// the reader's queue and records after the call, so a destroy the listener
// asks for is refused while it runs. Under the reader's record area.
class ListenerCall {
  public:
    explicit ListenerCall(PRESPsServiceReaderRW *rw) : rw_(rw) { ++rw_->listenerCallDepth; }
    ~ListenerCall() { --rw_->listenerCallDepth; }
    ListenerCall(const ListenerCall &) = delete;
    ListenerCall &operator=(const ListenerCall &) = delete;

  private:
    PRESPsServiceReaderRW *rw_;
};

// The entity-kind table: the unkeyed queue for the unkeyed kinds, the keyed
// queue for every other.
inline bool hasKeyedMainQueue(uint32_t objectId) {
    return !pavo::pres::isUnkeyed(objectId);
}
inline PRESCstReaderCollator *keyedQueue(const PRESPsServiceReaderRW *rw) {
    return static_cast<PRESCstReaderCollator *>(rw->queue);
}
inline PRESPsReaderQueue *unkeyedQueue(const PRESPsServiceReaderRW *rw) {
    return static_cast<PRESPsReaderQueue *>(rw->queue);
}

// The topic query whose queue a walk over the reader's queues visits after
// tq's (NULL: after the main queue): NULL at the end of the reader's list
// and at a topic query without a queue, which ends the walk.
inline PRESTopicQuery *nextQueuedTopicQuery(const PRESPsServiceReaderRW *rw,
                                            const PRESTopicQuery *tq) {
    REDAInlineListNode *n = tq == nullptr ? REDAInlineList_getFirst(&rw->topicQueryList)
                                          : REDAInlineListNode_getNext(&tq->node);
    auto *next = reinterpret_cast<PRESTopicQuery *>(n);
    return next != nullptr && PRESTopicQuery_getQueue(next) != nullptr ? next : nullptr;
}

// The query-condition change area: word 0 the changed conditions, words 1
// to 32 their new states. A state word is written with its bit and read only
// where the bit is set, so only word 0 starts cleared: every read, take and
// finish makes one, and clearing all 33 words each time is wasted work.
struct QueryConditionChanges {
    QueryConditionChanges() { words[0] = 0; }
    uint32_t words[33];
};

// An update of this trigger state would set, tag or reset no condition:
// what was last applied is what the present states and the interest give.
// The updates make the same test first; callers on the sample path make it
// inline to skip the call.
inline bool triggersSettled(const PRESConditionTriggerState &s) {
    return s.applied == (s.current & s.interest);
}

// Brings the read, query and index conditions up to date from what the
// queue calls reported.
void refreshAllConditions(PRESPsServiceReaderRW *rw, uint32_t readConditionState,
                          QueryConditionChanges &changes, REDAWorker *worker);
// The same; a reader without topic queries, query-condition changes and
// index conditions whose read conditions stay as they are (none, or their
// states neither appeared nor went) only keeps the main queue's state word,
// without a call.
inline void refreshConditions(PRESPsServiceReaderRW *rw, uint32_t readConditionState,
                              QueryConditionChanges &changes, REDAWorker *worker) {
    if ((static_cast<uint32_t>(rw->topicQueryCount) | changes.words[0] |
         static_cast<uint32_t>(rw->indexConditionCount)) == 0) {
        PRESConditionTriggerState &read = rw->readConditionState;
        read.current = readConditionState;
        if (read.interest == 0 || triggersSettled(read)) {
            return;
        }
    }
    refreshAllConditions(rw, readConditionState, changes, worker);
}
// Clears the data-available pending flag and the reader's data-available
// and the subscriber's data-on-readers status bits.
void resetDataAvailable(PRESPsServiceReaderRW *rw, REDAWorker *worker);

// ---- statuses and listeners ----

// The change counts of each status record: zeroed when consumed, put back
// when no listener took them, and whether any is pending.
template <typename T> struct ChangeCounts;
template <> struct ChangeCounts<PRESPsServiceSampleRejectedStatus> {
    static void clear(PRESPsServiceSampleRejectedStatus &s) { s.totalCountChange = 0; }
    static void restore(PRESPsServiceSampleRejectedStatus &s,
                        const PRESPsServiceSampleRejectedStatus &from) {
        s.totalCountChange = from.totalCountChange;
    }
    static bool pending(const PRESPsServiceSampleRejectedStatus &s) {
        return s.totalCountChange != 0;
    }
};
template <> struct ChangeCounts<PRESPsServiceDeadlineMissedStatus> {
    static void clear(PRESPsServiceDeadlineMissedStatus &s) { s.totalCountChange = 0; }
    static void restore(PRESPsServiceDeadlineMissedStatus &s,
                        const PRESPsServiceDeadlineMissedStatus &from) {
        s.totalCountChange = from.totalCountChange;
    }
    static bool pending(const PRESPsServiceDeadlineMissedStatus &s) {
        return s.totalCountChange != 0;
    }
};
template <> struct ChangeCounts<PRESPsServiceIncompatibleQosStatus> {
    static void clear(PRESPsServiceIncompatibleQosStatus &s) { s.totalCountChange = 0; }
    static void restore(PRESPsServiceIncompatibleQosStatus &s,
                        const PRESPsServiceIncompatibleQosStatus &from) {
        s.totalCountChange = from.totalCountChange;
    }
    static bool pending(const PRESPsServiceIncompatibleQosStatus &s) {
        return s.totalCountChange != 0;
    }
};
template <> struct ChangeCounts<PRESPsServiceSampleLostStatus> {
    static void clear(PRESPsServiceSampleLostStatus &s) { s.totalCountChange = 0; }
    static void restore(PRESPsServiceSampleLostStatus &s,
                        const PRESPsServiceSampleLostStatus &from) {
        s.totalCountChange = from.totalCountChange;
    }
    static bool pending(const PRESPsServiceSampleLostStatus &s) { return s.totalCountChange != 0; }
};
template <> struct ChangeCounts<PRESLivelinessChangedStatus> {
    static void clear(PRESLivelinessChangedStatus &s) {
        s.aliveCountChange = 0;
        s.notAliveCountChange = 0;
        s.aliveTransitionChange = 0;
        s.notAliveTransitionChange = 0;
    }
    static void restore(PRESLivelinessChangedStatus &s, const PRESLivelinessChangedStatus &from) {
        s.aliveCountChange = from.aliveCountChange;
        s.notAliveCountChange = from.notAliveCountChange;
        s.aliveTransitionChange = from.aliveTransitionChange;
        s.notAliveTransitionChange = from.notAliveTransitionChange;
    }
    static bool pending(const PRESLivelinessChangedStatus &s) {
        return s.aliveCountChange != 0 || s.notAliveCountChange != 0 ||
               s.aliveTransitionChange != 0 || s.notAliveTransitionChange != 0;
    }
};
template <> struct ChangeCounts<PRESSubscriptionMatchStatus> {
    static void clear(PRESSubscriptionMatchStatus &s) {
        s.totalCountChange = 0;
        s.currentCountChange = 0;
    }
    static void restore(PRESSubscriptionMatchStatus &s, const PRESSubscriptionMatchStatus &from) {
        s.totalCountChange = from.totalCountChange;
        s.currentCountChange = from.currentCountChange;
    }
    static bool pending(const PRESSubscriptionMatchStatus &s) {
        return s.totalCountChange != 0 || s.currentCountChange != 0;
    }
};
template <> struct ChangeCounts<PRESPublicationMatchStatus> {
    static void clear(PRESPublicationMatchStatus &s) {
        s.totalCountChange = 0;
        s.currentCountChange = 0;
    }
    static void restore(PRESPublicationMatchStatus &s, const PRESPublicationMatchStatus &from) {
        s.totalCountChange = from.totalCountChange;
        s.currentCountChange = from.currentCountChange;
    }
    static bool pending(const PRESPublicationMatchStatus &s) {
        return s.totalCountChange != 0 || s.currentCountChange != 0;
    }
};

// The service listener and its mask, read together.
struct ServiceListener {
    const PRESPsServiceListener *listener = nullptr;
    uint32_t mask = 0;
};
ServiceListener serviceListenerOf(PRESPsService *me);

// Calls the listener of the first level (reader, subscriber, service) whose
// mask has the status bit, with the copy: true when one was called. The
// subscription-matched status also looks at the reader's pass-through mask;
// a reader of entity kind 0x3C or 0x3D never reaches the service level. A
// listener called only through the pass-through mask leaves the status not
// delivered (false).
bool callReaderListener(PRESPsService *me, PRESPsServiceReaderRW *rw, uint32_t bit,
                        const void *copy, REDAWorker *worker);

// Data available: the subscriber's data on readers first (unless the reader
// skips it), else the reader's data available through the three levels; the
// pending flags and both status conditions follow.
void deliverDataAvailable(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker);

// The metric kinds the monitoring hook gets with the sample-rejected and
// sample-lost statuses.
constexpr int32_t kSampleRejectedMetric = 1;
constexpr int32_t kSampleLostMetric = 5;

// Calls the monitoring hook, when one is set, with the status copy.
void pushMetric(const void *status, void *endpoint, uint32_t entityCode, int32_t metricKind);

// One delivery of a status record of a reader or writer: copied, its change
// counts zeroed, call(copy) tries the listeners; the status condition is
// woken (a listener took it) or triggered with the change counts put back.
// metricKind -1 reports no metric.
template <typename T, typename Call>
bool deliverStatus(T &record, PRESLocalEndpoint *endpoint, uint32_t bit, uint32_t entityCode,
                   int32_t metricKind, REDAWorker *worker, Call &&call) {
    const T copy = record;
    ChangeCounts<T>::clear(record);
    const bool delivered = call(static_cast<const void *>(&copy));
    (void)PRESStatusCondition_trigger(&endpoint->head.entity.statusCondition, bit,
                                      delivered ? 1 : 0, worker);
    if (metricKind >= 0) {
        pushMetric(&copy, endpoint, entityCode, metricKind);
    }
    if (!delivered) {
        ChangeCounts<T>::restore(record, copy);
    }
    return delivered;
}

// Status counts stay at the largest count rather than wrap.
inline void addStatusCount(int32_t &count, int32_t n) {
    count = static_cast<int32_t>(std::clamp<int64_t>(int64_t{count} + n, INT32_MIN, INT32_MAX));
}

template <typename T>
bool deliverReaderStatus(PRESPsService *me, PRESPsServiceReaderRW *rw, T &record, uint32_t bit,
                         int32_t metricKind, REDAWorker *worker) {
    return deliverStatus(
        record, rw->endpoint, bit, PRES_PS_READER_METRIC_ENTITY, metricKind, worker,
        [&](const void *copy) { return callReaderListener(me, rw, bit, copy, worker); });
}

} // namespace pavo::pres::psReader

#endif
