// A local reader's topic queries: the selection, creation (also before the
// reader is enabled), enabling with a queue of the main queue's kind and one
// remote writer queue per compatible topic-query session, deletion (a queue
// with samples on loan is deleted by the last finish), the walks and
// lookups, and the hooks of the layer above.
#include <cstring>

#include "PsReaderI.h"
#include "PsServiceLinkI.h"
#include "PsServiceReaderI.h"
#include "commend/commend_readerStatistics.h"
#include "commend/commend_service.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psReaderQueue.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_topic.h"
#include "pres/readerResourceLimits.hpp"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {
namespace {

using pavo::pres::psReader::hasKeyedMainQueue;

constexpr int kNameLength = 255;
constexpr int kReaderCursor = 1;
constexpr int kMatchCursor = 0;
constexpr int kRemoteWriterCursor = 0;
// The reason of a missing remote writer queue that attachOne forgives: the session is then left
// without a queue, and the enable goes on.
constexpr int32_t kQueueOutOfResources = 3;
// The reader resource limit word of the maximum number of topic queries
// (negative: unlimited).
constexpr int kMaxTopicQueriesWord = 35;

const char *const kTopicQuery = "topic query";
const char *const kReaderTableName = "pres psReader";

const char *rrwTable() {
    return tableName(PRES_PS_SERVICE_TABLE_RRW);
}
// The reason is optional throughout: a caller that does not want it passes NULL.
void setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The cast holds as long as a reader begins with its local endpoint.
PRESLocalEndpoint *endpointOf(PRESPsReader *reader) {
    return reinterpret_cast<PRESLocalEndpoint *>(reader);
}
PRESPsService *serviceOf(const PRESLocalEndpoint *e) {
    return reinterpret_cast<PRESPsService *>(e->head.service);
}

// A record without an endpoint counts as state 3 and is refused like a destroyed one. Code behind
// this test may therefore follow rw->endpoint without a null check of its own, as the enable does
// to reach the topic.
bool destroyed(const PRESPsServiceReaderRW *rw) {
    const int32_t state = rw->endpoint != nullptr ? rw->endpoint->head.entity.state : 3;
    return state == 2 || state == 3;
}
bool refuseDestroyed(const PRESPsServiceReaderRW *rw) {
    if (destroyed(rw)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTableName);
        return true;
    }
    return false;
}

// This id picks the reader's records out of the match table and, through hasKeyedMainQueue,
// decides which of the two queue types a topic query's queue is cast to. Enable, walk and delete
// must derive it the same way, or a queue would be used as the wrong type.
uint32_t readerOid(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint != nullptr ? rw->endpoint->head.entity.guid.objectId : 0;
}

// The list links are embedded in the topic query, and the cast holds only while node is its first
// member. The same goes for the queue info below.
PRESTopicQuery *fromNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESTopicQuery *>(node);
}
PRESReaderQueueTopicQueryQueueInfo *infoFromNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESReaderQueueTopicQueryQueueInfo *>(node);
}

// At most one of the two pointers is set, by the enable that made the queue. NULL means that no
// queue has been made yet, which is how enable and delete tell whether there is one to make or to
// take down.
PRESReaderQueue *baseOf(const PRESTopicQuery &tq) {
    if (tq.unkeyedQueue != nullptr) {
        return &tq.unkeyedQueue->base;
    }
    return tq.keyedQueue != nullptr ? &tq.keyedQueue->base : nullptr;
}

// Both queue kinds begin with their PRESReaderQueue.
bool hasLoans(const PRESReaderQueue *queue, bool keyed) {
    return keyed ? PRESCstReaderCollator_hasOutstandingLoans(
                       reinterpret_cast<const PRESCstReaderCollator *>(queue)) != 0
                 : PRESPsReaderQueue_hasOutstandingLoans(
                       reinterpret_cast<const PRESPsReaderQueue *>(queue)) != 0;
}
// The pointer does not reveal its kind, so keyed has to be the value the queue was made under.
void deleteQueue(PRESReaderQueue *queue, bool keyed, REDAWorker *worker) {
    if (keyed) {
        PRESCstReaderCollator_delete(reinterpret_cast<PRESCstReaderCollator *>(queue), worker);
    } else {
        PRESPsReaderQueue_delete(reinterpret_cast<PRESPsReaderQueue *>(queue), worker);
    }
}

// Unlinks the info of a topic-query queue from the reader's list and
// deletes the queue.
void dropQueueInfo(PRESPsServiceReaderRW *rw, PRESReaderQueueTopicQueryQueueInfo *info, bool keyed,
                   REDAWorker *worker) {
    // The info is reached through the queue and is not touched once the queue is deleted: the
    // pointer is taken first, the node unlinked second, and the queue deleted last.
    PRESReaderQueue *queue = info->queue;
    // List and count change together; an info that is on no list was not counted and leaves the
    // count alone.
    if (info->node.list != nullptr) {
        REDAInlineList_removeNodeEA(&rw->topicQueryQueueList, &info->node);
        --rw->topicQueryQueueCount;
    }
    deleteQueue(queue, keyed, worker);
}

struct Clocks {
    MOXNtpTime timestamp{};
    MOXNtpTime internal{};
};
// Reads the participant's clock once, so that the steps of one enable or delete share the same
// pair of times. Without a participant or a clock the timestamp stays zero, and the internal time
// is derived from that.
Clocks readClocks(const PRESPsService *me) {
    Clocks c;
    const PRESParticipant *participant = me->parent.participant;
    if (participant != nullptr && participant->clock != nullptr) {
        (void)participant->clock->getTime(participant->clock, &c.timestamp);
    }
    c.internal = internalClockTime(me, c.timestamp);
    return c;
}

// A NULL source gives a NULL copy and is no failure. As NULL is also returned when the heap is
// exhausted, *ok tells the two apart; it is written on failure only, so the caller sets it to true
// beforehand.
char *copyString(const char *source, bool *ok) {
    if (source == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(source);
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, length) || copy == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                          static_cast<int>(length));
        *ok = false;
        return nullptr;
    }
    // The terminator is copied too: for "abc" the length is 3 and 4 bytes are written, so the
    // allocation must leave room for one byte more than the length it is given.
    std::memcpy(copy, source, length + 1);
    return copy;
}

void freeString(char **s) {
    if (*s != nullptr) {
        MOXOsapiHeap_freeString(*s);
        *s = nullptr;
    }
}

// The remote writer queues the topic-query sessions of a reader feed into
// one topic query's queue: made at enable, given back at delete.
class SessionWalk {
  public:
    SessionWalk(PRESPsService *me, PRESPsServiceReaderRW *rw, PRESTopicQuery *tq,
                const Clocks &clocks, REDAWorker *worker)
        : me_(me), rw_(rw), tq_(tq), clocks_(clocks), worker_(worker),
          matches_(me->cursors.readerMatch[kMatchCursor], rrwTable(), worker),
          keyed_(hasKeyedMainQueue(readerOid(rw))) {}

    bool attach();
    bool detach(bool giveBack);

  private:
    bool begin() const { return matches_ && matches_.lock(); }
    // The next match of this reader that is a topic-query session; NULL at
    // the end (or *failed on a missing key).
    bool next(bool *failed, const PRESPsServiceMatchingRO **ro);
    bool attachOne(const PRESPsServiceMatchingKey &key, const PRESPsServiceMatchingRO &ro,
                   PRESPsServiceMatchingRW &m, ServiceCursor &writers);
    void *getQueue(const MIGRtpsGuid &writerGuid, const PRESPsServiceRemoteWriterRO &ro,
                   const PRESPsServiceRemoteWriterRW &w, int32_t *reason);
    bool commitUpTo(void *queue, const MIGRtpsGuid &writerGuid);

    PRESPsService *me_;
    PRESPsServiceReaderRW *rw_;
    PRESTopicQuery *tq_;
    Clocks clocks_;
    REDAWorker *worker_;
    ServiceCursor matches_;
    bool keyed_;
    // The cursor is rewound once in the life of the object, so an object serves one attach or one
    // detach; a second walk would go on from where the first one ended.
    bool started_ = false;
};

// The table holds the matches of other readers too, so the walk passes over all its records and
// keeps those with this reader's object id. It does not look at matchKind: attach and detach test
// that themselves.
bool SessionWalk::next(bool *failed, const PRESPsServiceMatchingRO **ro) {
    *failed = false;
    if (!started_) {
        REDACursor_gotoTopFnc(matches_.get());
        started_ = true;
    }
    const uint32_t oid = readerOid(rw_);
    while (matches_.gotoNext()) {
        const auto *key = matches_.key<PRESPsServiceMatchingKey>();
        // A missing key ends the walk early, and *failed keeps the caller from taking this for the
        // normal end of the table.
        if (key == nullptr) {
            *failed = true;
            return false;
        }
        if (key->localObjectId != oid) {
            continue;
        }
        *ro = matches_.readOnly<PRESPsServiceMatchingRO>();
        if (*ro == nullptr) {
            continue;
        }
        return true;
    }
    return false;
}

// Asks the topic query's own queue, not the reader's main queue, for a remote writer queue, and
// passes on what the remote writer announced. NULL comes with a cause in *reason, by which
// attachOne tells a full queue from a real failure.
void *SessionWalk::getQueue(const MIGRtpsGuid &writerGuid, const PRESPsServiceRemoteWriterRO &ro,
                            const PRESPsServiceRemoteWriterRW &w, int32_t *reason) {
    constexpr int32_t kTopicQuerySession = 1;
    if (!keyed_) {
        // The unkeyed queue takes the presentation in the collator's form, so the three settings
        // are copied over; the keyed call below takes the remote writer's own structure.
        const PRESCstReaderCollatorPresentation presentation{ro.presentation.accessScope,
                                                             ro.presentation.coherentAccess,
                                                             ro.presentation.orderedAccess, 0};
        return PRESPsReaderQueue_getRemoteWriterQueue(
            tq_->unkeyedQueue, reason, nullptr, &writerGuid, &ro.virtualGuid, &ro.groupVirtualGuid,
            &w.lifespan, &ro.durability, ro.service.kind, &ro.publicationName, &presentation,
            &w.property.properties, ro.vendorId, &ro.productVersion, kTopicQuerySession, worker_);
    }
    return PRESCstReaderCollator_getRemoteWriterQueue(
        tq_->keyedQueue, reason, nullptr, &writerGuid, ro.groupObjectId, &ro.virtualGuid,
        &ro.groupVirtualGuid, &w.lifespan, &ro.durability, &ro.service.kind, &ro.publicationName,
        &ro.presentation, &w.property.properties, &ro.dataRepresentation, ro.vendorId,
        &ro.productVersion, kTopicQuerySession, worker_);
}

// Only what the session sends from now on reaches the topic query's queue.
bool SessionWalk::commitUpTo(void *queue, const MIGRtpsGuid &writerGuid) {
    // The reliability decides both the service asked and the reference by which that service knows
    // this reader. The two must come from the same side, since each service has its own reference
    // in the record.
    const bool reliable = rw_->reliability.kind == 2;
    COMMENDReaderService *service =
        reliable ? me_->reliableReaderService : me_->bestEffortReaderService;
    const REDAWeakReference *self =
        reliable ? &rw_->reliableServiceReader : &rw_->bestEffortServiceReader;
    COMMENDMatchedPublicationStatistics statistics{};
    if (service == nullptr || service->getMatchedPublicationStatistics == nullptr ||
        !service->getMatchedPublicationStatistics(service, &statistics, &writerGuid, self, 0,
                                                  worker_)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          reliable ? "srr getMatchedPublicationStatistics"
                                   : "_ber getMatchedPublicationStatistics");
        return false;
    }
    REDASequenceNumber last{};
    // The statistics are an array of words; memcpy takes the sequence number out of them without
    // an aliasing or alignment problem.
    std::memcpy(&last, &statistics.words[COMMEND_MATCHED_PUBLICATION_STAT_LAST_SN], sizeof(last));
    // The position is one past the last number: when the statistics say 41, the new queue is
    // committed up to 42. This is done before attachOne links the queue to the match, so the queue
    // has its starting point when the match record first shows it.
    const REDASequenceNumber upTo = pavo::reda::snPlusOne(last);
    int32_t lost = 0;
    int32_t lostReason = 0;
    int32_t rejected = 0;
    int32_t rejectedReason = 0;
    // Both commit calls want places for their counts, reasons and states. Nothing is read back
    // from them here; the function fails only when the statistics cannot be had.
    uint32_t readStates = 0;
    uint32_t queryStates[PRES_QUERY_CONDITION_SLOT_MAX] = {};
    if (keyed_) {
        MIGRtpsKeyHash rejectedKey{};
        (void)PRESCstReaderCollator_commitData(
            tq_->keyedQueue, &lost, &lostReason, &rejected, &rejectedReason, &rejectedKey,
            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue), &upTo, 0,
            &clocks_.timestamp, &clocks_.internal, &readStates, queryStates, worker_);
    } else {
        (void)PRESPsReaderQueue_commitData(
            tq_->unkeyedQueue, &lost, &lostReason, &rejected, &rejectedReason,
            static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue), &upTo, 0, &clocks_.timestamp,
            &clocks_.internal, &readStates, queryStates, worker_);
    }
    return true;
}

bool SessionWalk::attachOne(const PRESPsServiceMatchingKey &key, const PRESPsServiceMatchingRO &ro,
                            PRESPsServiceMatchingRW &m, ServiceCursor &writers) {
    // A remote writer whose record can no longer be reached is passed over with a log and counts
    // as success, so one departed writer does not keep the topic query from being enabled for the
    // others.
    if (!writers.gotoReference(&ro.remoteEndpoint)) {
        PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                      remoteWriterTable());
        return true;
    }
    const auto *wro = writers.readOnly<PRESPsServiceRemoteWriterRO>();
    auto *wrw = static_cast<PRESPsServiceRemoteWriterRW *>(
        REDACursor_modifyReadWriteArea(writers.get(), nullptr));
    if (wro == nullptr || wrw == nullptr) {
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, remoteWriterTable());
        return false;
    }
    int32_t reason = 0;
    // The lifespan and the properties are handed over as pointers into the remote writer's
    // read-write area, so that area stays modified until the queue has been made.
    void *queue = getQueue(key.remoteGuid, *wro, *wrw, &reason);
    bool ok = true;
    if (queue == nullptr) {
        // Running out of room is a limit and not an error: it is logged as a warning, ok stays
        // true, and the walk goes on to the next session.
        if (reason == kQueueOutOfResources) {
            PRESLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remoteWriterQueue");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "remoteWriterQueue");
            ok = false;
        }
    } else if (!commitUpTo(queue, key.remoteGuid)) {
        ok = false;
    } else {
        PRESPsServiceRemoteWriterQueueNode *node = nullptr;
        // The match record keeps a list of nodes that each point to one remote writer queue. This
        // node comes from the heap and is freed by detach, unlike ownQueueNode, which is part of
        // the record itself.
        if (!MOXOsapiHeap_allocateStructure(&node, struct PRESPsServiceRemoteWriterQueueNode) ||
            node == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "remoteWriterQueue node");
            ok = false;
        } else {
            *node = PRESPsServiceRemoteWriterQueueNode{};
            node->queue = queue;
            REDAInlineList_addNodeToBackEA(&m.remoteWriterQueueList, &node->node);
        }
    }
    writers.finishModify();
    return ok;
}

// Gives each compatible topic-query session matched with the reader a remote writer queue in the
// topic query's queue. The match table is locked first, then the remote writer cursor is opened
// and reused for every match. It stops at the first real failure and leaves the queues made so far
// linked, where a later detach finds them.
bool SessionWalk::attach() {
    if (!begin()) {
        return false;
    }
    ServiceCursor writers(me_->cursors.remoteWriter[kRemoteWriterCursor], remoteWriterTable(),
                          worker_);
    if (!writers) {
        return false;
    }
    bool failed = false;
    const PRESPsServiceMatchingRO *ro = nullptr;
    while (next(&failed, &ro)) {
        const auto *key = matches_.key<PRESPsServiceMatchingKey>();
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches_.get(), nullptr));
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, rrwTable());
            return false;
        }
        // Ordinary matches and incompatible sessions count as done. The tests short-circuit, so
        // attachOne runs only for a session of kind 1 that is compatible.
        const bool ok =
            ro->matchKind != 1 || m->isCompatible == 0 || attachOne(*key, *ro, *m, writers);
        // The area is finished before the result is looked at, so a failed session does not leave
        // its record modified.
        matches_.finishModify();
        if (!ok) {
            return false;
        }
    }
    // next returns false at the end of the table and on a missing key alike; the flag separates
    // the two.
    return !failed;
}

// Takes the topic query's nodes out of the matches and returns their queues. Nodes already removed
// are not met again, so after a failure halfway a second detach handles just the rest.
bool SessionWalk::detach(bool giveBack) {
    if (!begin()) {
        return false;
    }
    const PRESReaderQueue *own = baseOf(*tq_);
    bool failed = false;
    const PRESPsServiceMatchingRO *ro = nullptr;
    while (next(&failed, &ro)) {
        // Compatibility is not asked here, unlike in attach: a session that has become
        // incompatible since then may still hold a node of this topic query, and it has to go as
        // well.
        if (ro->matchKind != 1) {
            continue;
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches_.get(), nullptr));
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, rrwTable());
            return false;
        }
        REDAInlineListNode *n = REDAInlineList_getFirst(&m->remoteWriterQueueList);
        while (n != nullptr && own != nullptr) {
            // The successor is read before the node can be unlinked and freed.
            REDAInlineListNode *following = REDAInlineListNode_getNext(n);
            auto *node = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(n);
            // One match can carry queues of several topic queries. Each remote writer queue points
            // back to the queue it belongs to, and comparing that with own picks the right nodes.
            // The record's embedded ownQueueNode is excluded first, because it is not a heap node
            // and must not be freed.
            const bool ours =
                node != &m->ownQueueNode &&
                (keyed_ ? &static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(node->queue)
                                  ->collator->base == own
                        : &static_cast<PRESPsReaderQueueRemoteWriterQueue *>(node->queue)
                                  ->readerQueue->base == own);
            if (ours) {
                REDAInlineList_removeNodeEA(&m->remoteWriterQueueList, n);
                // The remote writer queue goes back to its owner while the node still points to it
                // and before deleteTopicQuery deletes that owner.
                if (giveBack) {
                    uint32_t readStates = 0;
                    uint32_t queryStates[PRES_QUERY_CONDITION_SLOT_MAX] = {};
                    if (keyed_) {
                        (void)PRESCstReaderCollator_returnRemoteWriterQueue(
                            tq_->keyedQueue,
                            static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(node->queue),
                            &readStates, queryStates, &clocks_.timestamp, &clocks_.internal, 0,
                            worker_);
                    } else {
                        (void)PRESPsReaderQueue_returnRemoteWriterQueue(
                            tq_->unkeyedQueue,
                            static_cast<PRESPsReaderQueueRemoteWriterQueue *>(node->queue),
                            &readStates, queryStates, nullptr, nullptr, worker_);
                    }
                }
                MOXOsapiHeap_freeStructure(node);
            }
            n = following;
        }
        matches_.finishModify();
    }
    return !failed;
}

// The deletion of one topic query under the reader's area; force (the
// reader itself goes) deletes the queue even with samples on loan.
bool deleteTopicQuery(PRESPsService *me, PRESPsServiceReaderRW *rw, PRESTopicQuery *tq, bool force,
                      REDAWorker *worker) {
    const Clocks clocks = readClocks(me);
    const bool keyed = hasKeyedMainQueue(readerOid(rw));
    if (baseOf(*tq) != nullptr) {
        SessionWalk walk(me, rw, tq, clocks, worker);
        // The match records point to remote writer queues inside the queue, so they are stripped
        // before it is deleted. If that fails, a normal deletion stops here and can be tried
        // again, while a forced one carries on.
        if (!walk.detach(true) && !force) {
            return false;
        }
    }
    if (PRESReaderQueue *queue = baseOf(*tq); queue != nullptr) {
        PRESReaderQueueTopicQueryQueueInfo *info = PRESReaderQueue_getTopicQueryQueueInfo(queue);
        // With samples on loan the topic query goes but its queue stays in topicQueryQueueList,
        // marked. PRESPsService_deletePendingTopicQueryQueuesEA drops it once the loans are back.
        // Until then topicQueryQueueCount may be higher than topicQueryCount.
        if (!force && hasLoans(queue, keyed)) {
            info->pendingDelete = 1;
        } else {
            dropQueueInfo(rw, info, keyed, worker);
        }
        tq->unkeyedQueue = nullptr;
        tq->keyedQueue = nullptr;
    }
    if (tq->node.list != nullptr) {
        REDAInlineList_removeNodeEA(&rw->topicQueryList, &tq->node);
        --rw->topicQueryCount;
    }
    PRESTopicQuerySelection_finalize(&tq->selection);
    // The layer above hears of the end after the topic query has left the list and before its
    // memory is freed. A topic query without a user object is not reported.
    if (tq->userObject != nullptr && me->entityFinalizeListener != nullptr &&
        me->entityFinalizeListener->onTopicQueryFinalize.callback != nullptr) {
        me->entityFinalizeListener->onTopicQueryFinalize.callback(
            me->entityFinalizeListener->onTopicQueryFinalize.data, tq->userObject);
    }
    MOXOsapiHeap_freeStructure(tq);
    return true;
}

// The reader's record on a cursor of the worker, its area modified unless
// asked not to (the table locked first when asked).
class ReaderRecord {
  public:
    ReaderRecord(PRESLocalEndpoint *e, REDAWorker *worker, bool lockTable, bool modify = true)
        : cursor_(serviceOf(e)->cursors.reader[kReaderCursor], kReaderTableName, worker) {
        // A failure in any step of the constructor leaves area() NULL, so callers test that alone
        // and not each cause. The table lock, when asked for, comes before the record is sought.
        if (!cursor_ || (lockTable && !cursor_.lock())) {
            return;
        }
        if (!cursor_.gotoReference(&e->head.selfReference)) {
            cursor_.logGotoReferenceFailure();
            return;
        }
        // Set before the area is modified: with modify false the object ends here with a usable
        // cursor() and a NULL area().
        positioned_ = true;
        if (!modify) {
            return;
        }
        rw_ = static_cast<PRESPsServiceReaderRW *>(
            REDACursor_modifyReadWriteArea(cursor_.get(), nullptr));
        if (rw_ == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTableName);
        }
    }
    PRESPsServiceReaderRW *area() const { return rw_; }
    REDACursor *cursor() const { return positioned_ ? cursor_.get() : nullptr; }

  private:
    ServiceCursor cursor_;
    PRESPsServiceReaderRW *rw_ = nullptr;
    bool positioned_ = false;
};

// The limit is read from the reader's own resource limits, so it can differ from reader to reader.
int32_t maxTopicQueries(const PRESPsServiceReaderRW *rw) {
    return pavo::pres::readerLimitWord(rw->readerResourceLimits, kMaxTopicQueriesWord);
}

} // namespace

// For a reader that is going away. Forced deletions do not return false and each one unlinks the
// head of the list, so the first loop ends with an empty list whatever else fails.
void releaseTopicQueries(PRESPsService *me, PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryList)) {
        (void)deleteTopicQuery(me, rw, fromNode(n), true, worker);
    }
    const bool keyed = hasKeyedMainQueue(readerOid(rw));
    // What is left are queues whose topic queries were deleted earlier while samples were on loan.
    // They go now, loans or not.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryQueueList)) {
        dropQueueInfo(rw, infoFromNode(n), keyed, worker);
    }
}

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// Gives the selection a state that copy and finalize can work on: both free the strings they find,
// so memory that was not set up must not reach them.
void PRESTopicQuerySelection_initialize(struct PRESTopicQuerySelection *selection) {
    selection->filterClassName = nullptr;
    selection->filterExpression = nullptr;
    PRESSequenceString_initialize(&selection->filterParameters);
    selection->kind = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT;
}

// Replaces the selection in destination, which must be initialized and must not share strings with
// source, because each old string is freed before the new one is copied. On failure destination
// holds a mix of new and old parts but no dangling string, so it can still be finalized.
int PRESTopicQuerySelection_copy(struct PRESTopicQuerySelection *destination,
                                 const struct PRESTopicQuerySelection *source) {
    bool ok = true;
    freeString(&destination->filterClassName);
    destination->filterClassName = copyString(source->filterClassName, &ok);
    if (!ok) {
        return 0;
    }
    freeString(&destination->filterExpression);
    destination->filterExpression = copyString(source->filterExpression, &ok);
    if (!ok) {
        return 0;
    }
    if (!PRESSequenceString_copy(&destination->filterParameters, &source->filterParameters)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy StringSeq");
        return 0;
    }
    destination->kind = source->kind;
    return 1;
}

// The strings become NULL when freed, so they are not freed twice if the selection is finalized
// again.
void PRESTopicQuerySelection_finalize(struct PRESTopicQuerySelection *selection) {
    freeString(&selection->filterClassName);
    freeString(&selection->filterExpression);
    PRESSequenceString_finalize(&selection->filterParameters);
}

void *PRESTopicQuery_getUserObject(const struct PRESTopicQuery *topicQuery) {
    return topicQuery->userObject;
}

void PRESTopicQuery_setUserObject(struct PRESTopicQuery *topicQuery, void *userObject) {
    topicQuery->userObject = userObject;
}

const struct PRESOctetGuid *PRESTopicQuery_getGuid(const struct PRESTopicQuery *topicQuery) {
    return &topicQuery->guid;
}

const struct PRESTopicQuerySelection *
PRESTopicQuery_getSelection(const struct PRESTopicQuery *topicQuery) {
    return &topicQuery->selection;
}

// The caller gets an untyped pointer and has to know from the reader whether it is the keyed or
// the unkeyed kind. It is NULL until the enable has made the queue.
void *PRESTopicQuery_getQueue(const struct PRESTopicQuery *topicQuery) {
    if (topicQuery->unkeyedQueue != nullptr) {
        return topicQuery->unkeyedQueue;
    }
    return topicQuery->keyedQueue;
}

int PRESTopicQuery_isEnabled(const struct PRESTopicQuery *topicQuery) {
    return topicQuery->enabled;
}

// Follows the list link without taking anything, so the caller must hold the reader's area while
// others may change the list. Topic queries not yet enabled are returned too.
struct PRESTopicQuery *PRESTopicQuery_getNextTopicQuery(const struct PRESTopicQuery *topicQuery) {
    REDAInlineListNode *n = REDAInlineListNode_getNext(&topicQuery->node);
    return n != nullptr ? fromNode(n) : nullptr;
}

// Starts behind the given topic query, which need not be enabled itself, and passes over those
// that are not.
struct PRESTopicQuery *
PRESTopicQuery_getNextTopicQueryEnabled(const struct PRESTopicQuery *topicQuery) {
    PRESTopicQuery *next = PRESTopicQuery_getNextTopicQuery(topicQuery);
    while (next != nullptr && next->enabled == 0) {
        next = PRESTopicQuery_getNextTopicQuery(next);
    }
    return next;
}

// Checks the head itself before handing over to the walk, since that walk starts behind the topic
// query it is given. NULL means that the reader has no topic query or none enabled. The caller
// holds the reader's area.
struct PRESTopicQuery *
PRESPsReader_getFirstTopicQueryEnabledEA(const struct PRESPsServiceReaderRW *readerRW) {
    REDAInlineListNode *n = REDAInlineList_getFirst(&readerRW->topicQueryList);
    if (n == nullptr) {
        return nullptr;
    }
    PRESTopicQuery *first = fromNode(n);
    return first->enabled != 0 ? first : PRESTopicQuery_getNextTopicQueryEnabled(first);
}

// Compares all octets of the GUID from the oldest topic query to the newest, enabled or not, and
// returns the first that is equal.
struct PRESTopicQuery *PRESPsReader_findTopicQuery(const struct PRESPsServiceReaderRW *readerRW,
                                                   const struct PRESOctetGuid *guid) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&readerRW->topicQueryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        if (std::memcmp(fromNode(n)->guid.value, guid->value, sizeof(guid->value)) == 0) {
            return fromNode(n);
        }
    }
    return nullptr;
}

// Makes a topic query that is listed but not enabled and has no queue, which is why it works
// before the reader is enabled. The selection is copied, so the caller keeps its own.
struct PRESTopicQuery *
PRESPsReader_createTopicQuery(struct PRESPsReader *reader, const struct PRESOctetGuid *guid,
                              const struct PRESTopicQuerySelection *selection,
                              struct REDAWorker *worker) {
    ReaderRecord record(endpointOf(reader), worker, false);
    PRESPsServiceReaderRW *rw = record.area();
    if (rw == nullptr || refuseDestroyed(rw)) {
        return nullptr;
    }
    // The count includes topic queries that are not enabled. With a maximum of 2 the third
    // creation is refused, with 0 the first one is, and a negative maximum skips the test.
    if (const int32_t maximum = maxTopicQueries(rw);
        maximum >= 0 && rw->topicQueryCount >= maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "TopicQuery", maximum);
        return nullptr;
    }
    PRESTopicQuery *tq = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&tq, struct PRESTopicQuery) || tq == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "TopicQuery");
        return nullptr;
    }
    // Zeroing leaves enabled at 0, both queue pointers NULL and the node on no list, the state
    // that enable and delete take as the starting point.
    std::memset(static_cast<void *>(tq), 0, sizeof(*tq));
    tq->guid = *guid;
    tq->reader = reader;
    PRESTopicQuerySelection_initialize(&tq->selection);
    if (!PRESTopicQuerySelection_copy(&tq->selection, selection)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "copy TopicQuerySelection");
        // A copy that failed halfway may already own a string, so the selection is finalized
        // before the memory goes. The topic query is not in the list yet and needs no unlinking.
        PRESTopicQuerySelection_finalize(&tq->selection);
        MOXOsapiHeap_freeStructure(tq);
        return nullptr;
    }
    // Adding at the back keeps the list in order of creation, the order in which the walks return
    // topic queries and enableAll enables them.
    REDAInlineList_addNodeToBackEA(&rw->topicQueryList, &tq->node);
    ++rw->topicQueryCount;
    return tq;
}

// The caller holds the reader's area. The queue is made and linked, then filled with the sessions'
// remote writer queues, then the layer above is told, and only after that does the topic query
// count as enabled.
int PRESPsService_enableTopicQueryWithCursor(struct PRESPsService *service, int32_t *failReason,
                                             struct PRESTopicQuery *topicQuery,
                                             struct PRESPsServiceReaderRW *readerRW,
                                             struct REDAWorker *worker) {
    if (refuseDestroyed(readerRW)) {
        return 0;
    }
    // Enabling twice is a success without effect, so PRESPsService_enableAllTopicQueriesWithCursor
    // may run over a list in which some are enabled already.
    if (topicQuery->enabled != 0) {
        setReason(failReason, PRES_RETURN_OK);
        return 1;
    }
    // A topic query whose enable failed after its queue was made is given
    // its remote writer queues and hook again, not a second queue.
    if (baseOf(*topicQuery) == nullptr) {
        // The buffers are one byte larger than the length passed on, 256 against 255, which leaves
        // room for the terminator.
        char topic[kNameLength + 1] = {};
        char type[kNameLength + 1] = {};
        REDAWeakReference topicType = REDA_WEAK_REFERENCE_INVALID;
        PRESParticipant *participant = service->parent.participant;
        if (!localTopicType(participant, readerRW->endpoint->head.topic, &topicType, worker) ||
            !PRESParticipant_copyStringsFromTopicType(participant, topic, kNameLength, type,
                                                      kNameLength, nullptr, &topicType, nullptr,
                                                      worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "topic and type name");
            return 0;
        }
        MIGRtpsGuid guid{};
        PRESOctetGuid_to_mig_guid(&topicQuery->guid, &guid);
        // The queue is told by 1 or 0 whether the selection is a snapshot; any other kind gives 0.
        const int32_t snapshot =
            topicQuery->selection.kind == PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT ? 1 : 0;
        void *queue = PRESPsService_createReaderQueue(service, nullptr, &guid, snapshot, nullptr,
                                                      readerRW, topic, type, worker);
        if (queue == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "Reader queue");
            setReason(failReason, PRES_RETURN_ERROR);
            return 0;
        }
        // The creation returns an untyped pointer, and the reader's kind of main queue decides
        // what it is. Exactly one of the two fields is set.
        if (hasKeyedMainQueue(readerOid(readerRW))) {
            topicQuery->keyedQueue = static_cast<PRESCstReaderCollator *>(queue);
        } else {
            topicQuery->unkeyedQueue = static_cast<PRESPsReaderQueue *>(queue);
        }
        PRESReaderQueueTopicQueryQueueInfo *info =
            PRESReaderQueue_getTopicQueryQueueInfo(baseOf(*topicQuery));
        // The queue is stored and listed before the sessions are attached. If attach fails, a
        // later delete still finds the queue, strips the nodes made so far and deletes it.
        info->pendingDelete = 0;
        REDAInlineList_addNodeToBackEA(&readerRW->topicQueryQueueList, &info->node);
        ++readerRW->topicQueryQueueCount;
        SessionWalk walk(service, readerRW, topicQuery, readClocks(service), worker);
        if (!walk.attach()) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "create remoteWriterQueue");
            setReason(failReason, PRES_RETURN_ERROR);
            return 0;
        }
    }
    // The hook comes last and may refuse by returning 0. A missing listener or hook counts as
    // consent.
    if (const auto *listener =
            static_cast<const PRESPsServiceTopicQueryListener *>(service->topicQueryListener);
        listener != nullptr && listener->onTopicQueryEnabled != nullptr &&
        listener->onTopicQueryEnabled(listener->data, topicQuery->userObject, worker) == 0) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "enable listener notification");
        setReason(failReason, PRES_RETURN_ERROR);
        return 0;
    }
    // Set once everything above has succeeded, so the walks over enabled topic queries do not show
    // one that the hook refused.
    topicQuery->enabled = 1;
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

// Stops at the first failure; the topic queries before it stay enabled. A reader without topic
// queries succeeds. The unnamed string argument is not used.
int PRESPsService_enableAllTopicQueriesWithCursor(struct PRESPsService *service, const char *,
                                                  struct PRESPsServiceReaderRW *readerRW,
                                                  struct REDAWorker *worker) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&readerRW->topicQueryList); n != nullptr;
         n = REDAInlineListNode_getNext(n)) {
        int32_t reason = PRES_RETURN_OK;
        if (!PRESPsService_enableTopicQueryWithCursor(service, &reason, fromNode(n), readerRW,
                                                      worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ENABLE_FAILURE_s, kTopicQuery);
            return 0;
        }
    }
    return 1;
}

// The form for a caller without a cursor: it finds the reader from the topic query itself, locks
// the reader table and holds the area during the enable. The reason is not passed on, just success
// or failure.
int PRESTopicQuery_enable(struct PRESTopicQuery *topicQuery, struct REDAWorker *worker) {
    PRESLocalEndpoint *e = endpointOf(topicQuery->reader);
    ReaderRecord record(e, worker, true);
    if (record.area() == nullptr) {
        return 0;
    }
    int32_t reason = PRES_RETURN_OK;
    if (!PRESPsService_enableTopicQueryWithCursor(serviceOf(e), &reason, topicQuery, record.area(),
                                                  worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ENABLE_FAILURE_s, kTopicQuery);
        return 0;
    }
    return 1;
}

int PRESPsService_deleteTopicQueryWithCursor(struct PRESPsService *service, int32_t *failReason,
                                             struct PRESTopicQuery *topicQuery,
                                             struct PRESPsServiceReaderRW *readerRW,
                                             struct REDAWorker *worker) {
    // The reason starts as an error and turns to OK at the very end, so the early returns need not
    // set it.
    setReason(failReason, PRES_RETURN_ERROR);
    if (refuseDestroyed(readerRW)) {
        return 0;
    }
    if (readerRW->topicQueryCount == 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INCONSISTENT_FAILURE_TEMPLATE, "%s",
                                  "The reader has no topic queries to delete.");
        return 0;
    }
    // Without force, so samples on loan do not make the deletion fail; they just delay the end of
    // the queue.
    if (!deleteTopicQuery(service, readerRW, topicQuery, false, worker)) {
        return 0;
    }
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsReader_deleteTopicQuery(struct PRESPsReader *reader, int32_t *failReason,
                                  struct PRESTopicQuery *topicQuery, struct REDAWorker *worker) {
    // Set here too, because the reader's record may not be reached, and then the cursor form that
    // would set it does not run.
    setReason(failReason, PRES_RETURN_ERROR);
    PRESLocalEndpoint *e = endpointOf(reader);
    ReaderRecord record(e, worker, true);
    if (record.area() == nullptr) {
        return 0;
    }
    if (!PRESPsService_deleteTopicQueryWithCursor(serviceOf(e), failReason, topicQuery,
                                                  record.area(), worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, kTopicQuery);
        return 0;
    }
    return 1;
}

// Works on the record the caller's cursor stands on and leaves the cursor there. The first failure
// ends the walk: topic queries deleted before it are gone, the others remain. An empty list is a
// success.
int PRESPsService_destroyAllTopicQueriesWithCursor(struct PRESPsService *service,
                                                   int32_t *failReason,
                                                   struct REDACursor *readerCursor,
                                                   struct REDAWorker *worker) {
    auto *rw =
        static_cast<PRESPsServiceReaderRW *>(REDACursor_modifyReadWriteArea(readerCursor, nullptr));
    if (rw == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_MODIFY_READ_WRITE_AREA_TEMPLATE,
                                  "From \"%s\" table.", kReaderTableName);
        return 0;
    }
    // The area is left again before returning: a caller walking several
    // readers with the same cursor must not keep each record's area.
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryList);
    while (n != nullptr) {
        // Read first, because a successful deletion frees the topic query that holds the link.
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        int32_t reason = PRES_RETURN_OK;
        if (!PRESPsService_deleteTopicQueryWithCursor(service, &reason, fromNode(n), rw, worker)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, kTopicQuery);
            setReason(failReason, reason);
            (void)REDACursor_finishReadWriteArea(readerCursor);
            return 0;
        }
        n = following;
    }
    (void)REDACursor_finishReadWriteArea(readerCursor);
    setReason(failReason, PRES_RETURN_OK);
    return 1;
}

int PRESPsReader_destroyAllTopicQueries(struct PRESPsReader *reader, int32_t *failReason,
                                        struct REDAWorker *worker) {
    PRESLocalEndpoint *e = endpointOf(reader);
    // The cursor form modifies and leaves the area itself.
    ReaderRecord record(e, worker, true, false);
    // The cursor is tested here instead of the area, which stays NULL by request.
    if (record.cursor() == nullptr) {
        return 0;
    }
    if (!PRESPsService_destroyAllTopicQueriesWithCursor(serviceOf(e), failReason, record.cursor(),
                                                        worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s, kTopicQuery);
        return 0;
    }
    return 1;
}

// Meant for the time after loans have been returned, with the reader's area held. It looks at
// every listed queue, since more than one may be waiting.
void PRESPsService_deletePendingTopicQueryQueuesEA(struct PRESPsServiceReaderRW *readerRW,
                                                   struct REDAWorker *worker) {
    const bool keyed = hasKeyedMainQueue(readerOid(readerRW));
    REDAInlineListNode *n = REDAInlineList_getFirst(&readerRW->topicQueryQueueList);
    while (n != nullptr) {
        REDAInlineListNode *following = REDAInlineListNode_getNext(n);
        PRESReaderQueueTopicQueryQueueInfo *info = infoFromNode(n);
        // Queues of living topic queries have pendingDelete at 0 and are kept even when nothing is
        // on loan. A marked queue with loans left waits for a later call.
        if (info->pendingDelete != 0 && !hasLoans(info->queue, keyed)) {
            dropQueueInfo(readerRW, info, keyed, worker);
        }
        n = following;
    }
}

// Returns the oldest topic query whether enabled or not; PRESPsReader_getFirstTopicQueryEnabledEA
// is the form that skips the others and expects the area to be held already.
struct PRESTopicQuery *PRESPsReader_getFirstTopicQuery(struct PRESPsReader *reader,
                                                       struct REDAWorker *worker) {
    ReaderRecord record(endpointOf(reader), worker, false);
    PRESPsServiceReaderRW *rw = record.area();
    if (rw == nullptr || refuseDestroyed(rw)) {
        return nullptr;
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&rw->topicQueryList);
    return n != nullptr ? fromNode(n) : nullptr;
}

struct PRESTopicQuery *PRESPsReader_getNextTopicQuery(struct PRESPsReader *reader,
                                                      const struct PRESTopicQuery *topicQuery,
                                                      struct REDAWorker *worker) {
    // The area is not needed for the result itself, but holding it keeps the list still while the
    // link is read, and the record shows whether the reader is destroyed.
    ReaderRecord record(endpointOf(reader), worker, false);
    PRESPsServiceReaderRW *rw = record.area();
    if (rw == nullptr || refuseDestroyed(rw)) {
        return nullptr;
    }
    return PRESTopicQuery_getNextTopicQuery(topicQuery);
}

struct PRESTopicQuery *PRESPsReader_lookupTopicQueryByGuid(struct PRESPsReader *reader,
                                                           const struct PRESOctetGuid *guid,
                                                           struct REDAWorker *worker) {
    // PRESPsReader_findTopicQuery expects the reader's area to be held; this takes it for the
    // length of the search. NULL stands for an unknown GUID as well as for a reader that cannot be
    // used.
    ReaderRecord record(endpointOf(reader), worker, false);
    PRESPsServiceReaderRW *rw = record.area();
    if (rw == nullptr || refuseDestroyed(rw)) {
        return nullptr;
    }
    return PRESPsReader_findTopicQuery(rw, guid);
}

// Counts topic queries enabled or not, but not the queues still waiting for loans. A result of 0
// may also mean that the record could not be reached, and a destroyed reader is not refused here.
int32_t PRESPsReader_getTopicQueryCount(struct PRESPsReader *reader, struct REDAWorker *worker) {
    ReaderRecord record(endpointOf(reader), worker, false);
    return record.area() != nullptr ? record.area()->topicQueryCount : 0;
}

} // extern "C"
