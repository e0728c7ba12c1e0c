// What a reader queue committed, made observable: the read, query and index
// condition triggers (tagged while the listeners run, woken after), data
// available and data on readers, sample rejected and sample lost, and the
// re-commit of what a keyed queue held back. Also the two actions on the
// session matches of a remote writer whose traffic resumes (liveliness and
// historical data) and the historical-data check of one match.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "PsReadConditionI.h"
#include "PsServiceReaderCallbacksI.h"
#include "osapi/osapi_semaphore.h"
#include "pavo/atomic.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_instanceStateRequest.h"
#include "reda/objectPerWorker.hpp"

namespace pavo::pres::readerCallbacks {

// stateSetOf views the committal record's word array as this struct. If either of the two grows
// alone, the build stops here instead of letting that cast reach past the array.
static_assert(sizeof(PRESQueryConditionStateSet) ==
              sizeof(PRESReaderQueueComittalInfo::queryConditionStates));
static_assert(PRES_READER_QUEUE_QUERY_CONDITION_STATE_WORDS ==
              PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS);

namespace {

using psReader::keyedQueue;
using psReader::unkeyedQueue;

// The result aliases the record: clearing a bit of changedMask or storing a state through it
// changes info itself. updateAllConditions relies on that to consume the reported slots, and
// recommit to clear them.
PRESQueryConditionStateSet &stateSetOf(PRESReaderQueueComittalInfo &info) {
    return *reinterpret_cast<PRESQueryConditionStateSet *>(info.queryConditionStates);
}

uint32_t objectIdOf(const PRESPsServiceReaderRW *rw) {
    return rw->endpoint->head.entity.guid.objectId;
}

bool statisticsOn() {
    return PRESLog_isEnabled(0x200, 8) && pavo::loadAcquire(PRES_STAT_PER_WORKER) != nullptr;
}

// The member pointer picks the time to write, so one function serves the start and the end of a
// delivery. With no statistics record, facade or clock the field stays as it was, and a failed
// clock read is ignored too.
void stamp(PRESPsService *me, MOXNtpTime PRESWorkerStat::*field, PRESWorkerStat *stat) {
    if (stat == nullptr || me->facade == nullptr || me->facade->clock == nullptr) {
        return;
    }
    MOXClock *clock = me->facade->clock;
    (void)clock->getTime(clock, &(stat->*field));
}

// With topic queries the changed slots take the reader's states, which join
// every queue's.
[[gnu::noinline]] void readerQueryStates(PRESPsServiceReaderRW *rw,
                                         PRESQueryConditionStateSet &reported) {
    // fresh receives the states of the whole reader, but its mask is not used: the queue's own
    // report decides which slots are looked at. With reported.changedMask 0b10100, m &= m - 1
    // drops the lowest bit on each turn, so slots 2 and 4 are copied and the other states stay as
    // they were.
    PRESQueryConditionStateSet fresh{};
    PRESReadCondition_getQueryConditionState(rw, &fresh.changedMask,
                                             reinterpret_cast<int32_t *>(fresh.states));
    for (uint32_t m = reported.changedMask; m != 0; m &= m - 1) {
        const int32_t slot = readCondition::lowestSlot(m);
        reported.states[slot] = fresh.states[slot];
    }
}

// The unkeyed queue's commits report the changed slots alone: their states
// are the queue's.
[[gnu::noinline]] void unkeyedQueueQueryStates(const PRESPsReaderQueue *queue,
                                               PRESQueryConditionStateSet &reported) {
    // Word 0 is skipped and slot n is read from word 1 + n. With only bit 3 set in the mask,
    // words[4] goes to states[3].
    uint32_t words[PRES_PS_READER_QUEUE_QUERY_CONDITION_WORDS] = {};
    PRESPsReaderQueue_getQueryConditionState(queue, words);
    for (uint32_t m = reported.changedMask; m != 0; m &= m - 1) {
        const int32_t slot = readCondition::lowestSlot(m);
        reported.states[slot] = words[1 + slot];
    }
}

// updateConditions past its test that nothing moves.
[[gnu::noinline]] bool updateAllConditions(PRESPsServiceReaderRW *rw,
                                           PRESReaderQueueComittalInfo &info, REDAWorker *worker) {
    bool tagged = false;
    // info holds the outcome of one queue. With topic queries the reader has more than one, so the
    // state has to come from the reader as a whole; taking info's would let one queue's state hide
    // another's.
    rw->readConditionState.current =
        rw->topicQueryCount > 0 ? static_cast<uint32_t>(PRESReadCondition_getReadConditionState(rw))
                                : info.readConditionStates;
    // Only an update that moves something can tag a condition.
    if (rw->readConditionState.interest != 0 &&
        !psReader::triggersSettled(rw->readConditionState)) {
        (void)readCondition::updateTriggers(&rw->readConditionList, &rw->readConditionState, -1,
                                            true, worker);
        tagged = true;
    }
    // The slots' states must be current before the loop below reads them. A keyed queue without
    // topic queries takes neither branch, as its states are used as the record holds them. The
    // cast to the unkeyed queue type depends on the test for kind 0.
    PRESQueryConditionStateSet &reported = stateSetOf(info);
    if (rw->topicQueryCount > 0) {
        readerQueryStates(rw, reported);
    } else if (info.kind == 0 && reported.changedMask != 0 && info.queue != nullptr) {
        unkeyedQueueQueryStates(static_cast<PRESPsReaderQueue *>(info.queue), reported);
    }
    // The slots are consumed: each turn clears the lowest bit in the record itself, so the mask
    // ends at 0 and a second update with the same record does not repeat them. Mask 0b101 handles
    // slot 0, then slot 2.
    while (reported.changedMask != 0) {
        const int32_t slot = readCondition::lowestSlot(reported.changedMask);
        PRESConditionTriggerState &state = rw->queryConditionStates[slot];
        state.current = reported.states[slot];
        if (!psReader::triggersSettled(state)) {
            (void)readCondition::updateTriggers(&rw->queryConditionList, &state, slot, true,
                                                worker);
            tagged = true;
        }
        reported.changedMask &= reported.changedMask - 1;
    }
    if (rw->indexConditionCount != 0 &&
        PRESPsReader_updateIndexConditionChangesDelayedFnc(rw, worker) != 0) {
        tagged = true;
    }
    return tagged;
}

} // namespace

// Brings the reader's conditions up to date with one committal record and tags those affected,
// without waking a waiter. True tells the caller to put the record on its wakeup list; false means
// that this pass owes no wakeup.
bool updateConditions(PRESPsServiceReaderRW *rw, PRESReaderQueueComittalInfo &info,
                      REDAWorker *worker) {
    // Without topic queries, reported query slots and index conditions, a
    // read state that leaves the read conditions as they are (a keyed
    // queue's retry that committed nothing, say) moves nothing.
    if ((static_cast<uint32_t>(rw->topicQueryCount) | stateSetOf(info).changedMask |
         static_cast<uint32_t>(rw->indexConditionCount)) == 0) {
        PRESConditionTriggerState &read = rw->readConditionState;
        read.current = info.readConditionStates;
        if (read.interest == 0 || psReader::triggersSettled(read)) {
            return false;
        }
    }
    return updateAllConditions(rw, info, worker);
}

namespace {

void deliverRejected(PRESPsService *me, PRESPsServiceReaderRW *rw,
                     const PRESReaderQueueComittalInfo &info, REDAWorker *worker) {
    // s is the status kept in the reader's record, and both counts are only added to here: 3
    // rejections after an earlier 2 take totalCount from 2 to 5.
    PRESPsServiceSampleRejectedStatus &s = rw->status.sampleRejected;
    psReader::addStatusCount(s.totalCount, info.rejectedSampleCount);
    psReader::addStatusCount(s.totalCountChange, info.rejectedSampleCount);
    s.lastReason = info.lastRejectedReason;
    PRESInstanceHandle &h = s.lastInstanceHandle;
    std::memcpy(h.keyHash, info.rejectedInstanceKeyHash.value, sizeof(h.keyHash));
    h.length = info.rejectedInstanceKeyHash.length;
    uint32_t attributes = 0;
    std::memcpy(&attributes, rw->endpoint->securityAttributes, sizeof(attributes));
    // The comparison is with the whole mask, so both bits are needed for kind 2. A key-protected
    // bit without the valid bit still gives kind 1.
    constexpr uint32_t kProtectedKey =
        PRES_ENDPOINT_SECURITY_ATTRIBUTES_VALID | PRES_ENDPOINT_SECURITY_ATTRIBUTES_KEY_PROTECTED;
    h.kind = (attributes & kProtectedKey) == kProtectedKey ? 2 : 1;
    (void)psReader::deliverReaderStatus(me, rw, s, PRES_STATUS_SAMPLE_REJECTED,
                                        psReader::kSampleRejectedMetric, worker);
}

void deliverLost(PRESPsService *me, PRESPsServiceReaderRW *rw,
                 const PRESReaderQueueComittalInfo &info, REDAWorker *worker) {
    PRESPsServiceSampleLostStatus &s = rw->status.sampleLost;
    psReader::addStatusCount(s.totalCount, info.lostSampleCount);
    psReader::addStatusCount(s.totalCountChange, info.lostSampleCount);
    s.lastReason = info.lastLostReason;
    (void)psReader::deliverReaderStatus(me, rw, s, PRES_STATUS_SAMPLE_LOST,
                                        psReader::kSampleLostMetric, worker);
}

// What a keyed queue committed on retry goes into the record. Under group
// scope the outputs reach the record only through copies that start
// cleared. A queue with nothing to retry commits, loses and rejects nothing
// and reports its read-condition states; the record is given that outcome
// without the call, and false says so.
bool recommit(PRESPsServiceReaderRW *rw, PRESReaderQueueComittalInfo &info, bool unordered,
              const MOXNtpTime *given, const MOXNtpTime *converted, REDAWorker *worker) {
    // The record's own queue is retried when the access scope is below 2 or the session is
    // unordered; otherwise it is the reader's keyed queue, whatever queue the record names. The
    // test for retry work has to look at the same queue as the call that follows.
    const bool own = rw->groupPresentation.presentation.accessScope < 2 || unordered;
    const PRESCstReaderCollator *queue =
        own ? static_cast<const PRESCstReaderCollator *>(info.queue) : keyedQueue(rw);
    if (PRESCstReaderCollator_hasRetryWork(queue) == 0) {
        // Without these writes the record would still hold the counts of the pass just delivered,
        // and the last update of the conditions would work from old read states. The reasons and
        // the key hash may stay, because they are read only when their count is not zero.
        info.dataAvailable = 0;
        info.lostSampleCount = 0;
        info.rejectedSampleCount = 0;
        info.readConditionStates = queue->readConditionStates;
        stateSetOf(info).changedMask = 0;
        return false;
    }
    if (own) {
        info.dataAvailable = PRESCstReaderCollator_retryCommittal(
            static_cast<PRESCstReaderCollator *>(info.queue), &info.lostSampleCount,
            &info.lastLostReason, &info.rejectedSampleCount, &info.lastRejectedReason,
            &info.rejectedInstanceKeyHash, converted, given, &info.readConditionStates,
            info.queryConditionStates, worker);
        return true;
    }
    PRESReaderQueueComittalInfo copy{};
    copy.rejectedInstanceKeyHash.length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
    const int committed = PRESCstReaderCollator_retryCommittal(
        keyedQueue(rw), &copy.lostSampleCount, &copy.lastLostReason, &copy.rejectedSampleCount,
        &copy.lastRejectedReason, &copy.rejectedInstanceKeyHash, converted, given,
        &copy.readConditionStates, copy.queryConditionStates, worker);
    // The outputs are copied one by one because copy is blank in its list nodes, owner and queue.
    // Assigning it whole would wipe the record's links while the notification loop still has it in
    // the committal list.
    info.dataAvailable = committed;
    info.lostSampleCount = copy.lostSampleCount;
    info.lastLostReason = copy.lastLostReason;
    info.rejectedSampleCount = copy.rejectedSampleCount;
    info.lastRejectedReason = copy.lastRejectedReason;
    info.rejectedInstanceKeyHash = copy.rejectedInstanceKeyHash;
    info.readConditionStates = copy.readConditionStates;
    std::copy(std::begin(copy.queryConditionStates), std::end(copy.queryConditionStates),
              info.queryConditionStates);
    return true;
}

// Subtracting the member's offset leads from the node back to its record. The committal list needs
// no such step, as the notification loop takes that node's address for the record's.
PRESReaderQueueComittalInfo *infoOfWakeupNode(REDAInlineListNode *node) {
    return reinterpret_cast<PRESReaderQueueComittalInfo *>(
        reinterpret_cast<char *>(node) - offsetof(PRESReaderQueueComittalInfo, wakeupNode));
}

// The committal records of one notification whose readers' tagged
// conditions are woken after every listener, in the order they were found.
// A record is listed once, here or by a notification this one runs inside
// (which wakes it after its own listeners); the first, most often the only
// one, is only marked listed rather than linked.
class Wakeups {
  public:
    void add(PRESReaderQueueComittalInfo &info) {
        // A non-null list pointer marks a record as listed, the unlinked first one included. It
        // keeps a keyed record that tags conditions on several retries from being woken more than
        // once.
        if (info.wakeupNode.list != nullptr) {
            return;
        }
        if (first_ == nullptr) {
            first_ = &info;
            info.wakeupNode.list = &rest_;
        } else {
            REDAInlineList_addNodeToBackEA(&rest_, &info.wakeupNode);
        }
    }
    // f(info) for each, first to last; none is listed after.
    template <typename F> void each(F f) {
        if (first_ == nullptr) {
            return;
        }
        f(*first_);
        // The mark is cleared by hand because this record was never linked into rest_. Left set,
        // it would point at a Wakeups object that is gone after the notification, and a later add
        // would take the record for listed.
        first_->wakeupNode.list = nullptr;
        first_ = nullptr;
        while (REDAInlineListNode *node = REDAInlineList_getFirst(&rest_)) {
            f(*infoOfWakeupNode(node));
            REDAInlineList_removeNodeEA(&rest_, node);
        }
    }

  private:
    PRESReaderQueueComittalInfo *first_ = nullptr;
    REDAInlineList rest_{};
};

void logActionFailure(int reason, const char *what) {
    // PRES_RETURN_NOT_FOUND comes from the lookup of the remote writer, which has logged it
    // already, so only other failures are raised as exceptions.
    if (reason != PRES_RETURN_NOT_FOUND) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, what);
    }
}

// One session match's share of an action; false (logged) for an unknown
// action.
bool applyAction(PRESPsService *me, PRESPsServiceReaderRW *rw, PRESPsServiceMatchingRW *m,
                 int32_t action, REDAWorker *worker) {
    const uint32_t objectId = objectIdOf(rw);
    switch (action) {
    case PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS:
        if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_NOT_ALIVE) {
            PRESPsServiceHelper_activateMatchingRemoteWriterQueues(
                me, pavo::pres::entityKind(objectId), m, rw, worker);
            m->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
        }
        return true;
    case PRES_PS_SERVICE_MATCH_ACTION_HISTORICAL_DATA:
        // The order of these tests counts. targetPassed is asked again because
        // refreshNextCommittalSn may have moved the match on, and awaitsHistoricalData is read
        // only after a successful refresh. A match still short of its target adds one to the count
        // that giveHistoricalData takes down.
        if (m->state == PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE && !targetPassed(*m) &&
            refreshNextCommittalSn(m, objectId) && m->awaitsHistoricalData != 0 &&
            !targetPassed(*m)) {
            ++rw->historicalDataPendingCount;
        }
        return true;
    default:
        PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "action",
                          static_cast<int>(action));
        return false;
    }
}

} // namespace

// Takes one off the count that applyAction raised for each waiting match. Only the step to 0 gives
// the semaphore: with three pending, the first two calls just return true and the third gives it.
// Calls have to pair with the increments, since a count already at 0 would step past it. False
// means that giving failed.
bool giveHistoricalData(PRESPsServiceReaderRW *rw) {
    if (--rw->historicalDataPendingCount == 0 && rw->historicalDataSemaphore != nullptr &&
        MOXOsapiSemaphore_give(rw->historicalDataSemaphore) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        PRESLog_exception(kSubmodule, &MOX_LOG_SEMAPHORE_GIVE_FAILURE);
        return false;
    }
    return true;
}

void reportBecameActive(PRESPsService *me, PRESPsServiceReaderRW *rw, const MIGRtpsGuid &remote,
                        REDAWorker *worker) {
    PRESPsService_changeReaderLivelinessStatus(me, rw, &remote,
                                               PRES_PS_SERVICE_LIVELINESS_BECAME_ACTIVE, worker);
    PRESLog_local(kSubmodule, &PRES_LOG_PS_SERVICE_LIVELINESS_CHANGE_sssxxxx, "local reader",
                  "BECAME_ACTIVE", "remote writer", remote.hostId, remote.appId, remote.instanceId,
                  remote.objectId);
}

// Belongs before awaitHistoricalData, whose action passes over matches that are not ALIVE, while
// this one revives those that are NOT_ALIVE. A sessionCount of -1 is replaced by the writer's real
// count, which can be handed on to spare a second lookup.
bool reviveMatches(PRESPsService *me, PRESPsServiceReaderRW *rw, int32_t *sessionCount,
                   const MIGRtpsGuid &remote, const REDAWeakReference *record, REDAWorker *worker) {
    int reason = PRES_RETURN_ERROR;
    if (!PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
            me, &reason, sessionCount, rw, &remote, record, PRES_PS_SERVICE_MATCH_ACTION_LIVELINESS,
            worker)) {
        logActionFailure(reason, "update liveliness for valid local reader remote writer matches");
        return false;
    }
    return true;
}

bool awaitHistoricalData(PRESPsService *me, PRESPsServiceReaderRW *rw, int32_t sessionCount,
                         const MIGRtpsGuid &remote, const REDAWeakReference *record,
                         REDAWorker *worker) {
    int reason = PRES_RETURN_ERROR;
    if (!PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
            me, &reason, &sessionCount, rw, &remote, record,
            PRES_PS_SERVICE_MATCH_ACTION_HISTORICAL_DATA, worker)) {
        logActionFailure(reason,
                         "trigger wait for historical data for valid local reader remote writer "
                         "matches");
        return false;
    }
    return true;
}

} // namespace pavo::pres::readerCallbacks

using namespace pavo::pres::readerCallbacks;

extern "C" {

// Each turn works on the first record of the list, tells the reader's listeners, and unlinks the
// record once its queue has no more to commit. Waiters are woken after the whole list is done, so
// a record has to stay allocated until then although it has left the list. The result is 1 on both
// paths, null arguments included.
int PRESPsService_readerNotifyOfReaderQueueChanges(
    struct PRESPsService *service, struct REDAInlineList *committalList,
    struct PRESWorkerStat *stat, const MOXNtpTime *receptionTime,
    const MOXNtpTime *receptionTimestamp, int unorderedSession, struct REDAWorker *worker) {
    if (service == nullptr || committalList == nullptr) {
        return 1;
    }
    // Decided once for the whole call, so that the start and end times of a delivery are either
    // both asked for or both left out.
    const bool stats = stat != nullptr && statisticsOn();
    // The records whose readers have tagged conditions, woken in the order
    // they were found: the first (most often the only one) without the list.
    Wakeups wakeups;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(committalList); node != nullptr;
         node = REDAInlineList_getFirst(committalList)) {
        // The cast takes the list node to be the first member of the record; moving it within the
        // struct would break this line without a compile error.
        auto &info = *reinterpret_cast<PRESReaderQueueComittalInfo *>(node);
        auto *rw = static_cast<PRESPsServiceReaderRW *>(info.ownerReader);
        if (rw != nullptr && rw->endpoint != nullptr) {
            if (updateConditions(rw, info, worker)) {
                wakeups.add(info);
            }
            if (info.dataAvailable != 0) {
                if (stats) {
                    stamp(service, &PRESWorkerStat::notifyStartTime, stat);
                }
                pavo::pres::psReader::deliverDataAvailable(service, rw, worker);
                if (stats) {
                    stamp(service, &PRESWorkerStat::notifyEndTime, stat);
                }
            }
            if (info.rejectedSampleCount != 0) {
                deliverRejected(service, rw, info, worker);
            }
            if (info.lostSampleCount != 0) {
                deliverLost(service, rw, info, worker);
            }
            // Only a pass that made data available leads to a retry, and that ends the loop for a
            // record. A retry that merely lost or rejected samples returns true with dataAvailable
            // 0: the next turn delivers its counts and then removes the record. Unkeyed readers go
            // through once.
            if (info.dataAvailable != 0 && pavo::pres::isKeyed(objectIdOf(rw))) {
                // The record stays where it is while the queue commits more.
                if (recommit(rw, info, unorderedSession != 0, receptionTime, receptionTimestamp,
                             worker)) {
                    continue;
                }
                // Nothing more to commit: of the pass over that outcome only
                // the conditions' update is left (a listener may have read
                // or taken meanwhile).
                if (rw->endpoint != nullptr && updateConditions(rw, info, worker)) {
                    wakeups.add(info);
                }
            }
        }
        // Unlinking is what moves the loop on, since each turn takes the first node. The continue
        // above skips it so that the same record comes up again.
        REDAInlineList_removeNodeEA(committalList, node);
    }
    // Records are added only after their reader was found non-null, so rw is not tested again.
    // Read and query conditions are woken only with a worker, while index conditions are tried
    // without one too.
    wakeups.each([worker](PRESReaderQueueComittalInfo &info) {
        auto *rw = static_cast<PRESPsServiceReaderRW *>(info.ownerReader);
        if (worker != nullptr) {
            (void)pavo::pres::readCondition::wakeupTagged(&rw->readConditionList,
                                                          &rw->readConditionState, worker);
            (void)pavo::pres::readCondition::wakeupTagged(&rw->queryConditionList,
                                                          rw->queryConditionStates, worker);
        }
        if (rw->indexConditionCount != 0) {
            (void)PRESIndexCondition_wakeupTagged(rw, worker);
        }
    });
    return 1;
}

// Applies one action to each session match between a reader and a remote writer. Success needs
// every match to be found and changed and at least one of them to be linked; a failure part way
// leaves the matches already treated as they are. failReason starts as PRES_RETURN_ERROR and
// changes only for a missing writer or on success.
int PRESPsService_updateLocalReaderRemoteWriterMatchesWithAction(
    struct PRESPsService *service, int *failReason, int32_t *sessionCount,
    struct PRESPsServiceReaderRW *reader, const struct MIGRtpsGuid *remoteWriterGuid,
    const struct REDAWeakReference *remoteWriter, int32_t action, struct REDAWorker *worker) {
    using pavo::pres::psService::tableName;
    pavo::pres::psService::setFailReason(failReason, PRES_RETURN_ERROR);
    if (service == nullptr || sessionCount == nullptr || reader == nullptr ||
        remoteWriterGuid == nullptr) {
        return 0;
    }
    // -1 asks for the count to be looked up, and the result is written back for the caller. With a
    // count given, the writer's table is not opened and remoteWriter is not used.
    if (*sessionCount == -1) {
        const char *table = tableName(PRES_PS_SERVICE_TABLE_REMOTE_WRITER);
        ServiceCursor writers(service->cursors.remoteWriter[kActionRemoteWriterCursor], table,
                              worker);
        if (!writers) {
            return 0;
        }
        if (!writers.gotoReference(remoteWriter)) {
            PRESLog_logAt(MOX_LOG_BIT_REMOTE, kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s,
                          table);
            pavo::pres::psService::setFailReason(failReason, PRES_RETURN_NOT_FOUND);
            return 0;
        }
        const auto *w = static_cast<PRESPsServiceRemoteWriterRW *>(
            REDACursor_modifyReadWriteArea(writers.get(), nullptr));
        if (w == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return 0;
        }
        *sessionCount = w->sessionCount;
    }
    const char *table = tableName(PRES_PS_SERVICE_TABLE_RRW);
    ServiceCursor matches(service->cursors.readerMatch[kActionMatchCursor], table, worker);
    if (!matches) {
        return 0;
    }
    const uint32_t readerId = reader->endpoint->head.entity.guid.objectId;
    bool reportable = false;
    for (int32_t i = 0; i < *sessionCount; ++i) {
        // Each session has a match of its own, found under the writer's GUID with the object id
        // changed for session i. A count of 2 looks up sessions 0 and 1, and a missing one ends
        // the call.
        PRESPsServiceMatchingKey key{*remoteWriterGuid, readerId};
        key.remoteGuid.objectId = PRESPsService_getSessionOid(remoteWriterGuid->objectId, i);
        if (!matches.gotoKey(&key)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_GOTO_KEY_FAILURE_s,
                              "look up matched session writer");
            return 0;
        }
        auto *m = static_cast<PRESPsServiceMatchingRW *>(
            REDACursor_modifyReadWriteArea(matches.get(), nullptr));
        if (m == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, table);
            return 0;
        }
        const bool applied = applyAction(service, reader, m, action, worker);
        // m is read before finishModify ends the change, and a failed action is acted on only
        // afterwards, so that an unknown action does not leave the change open.
        reportable = reportable || m->isLinked != 0;
        matches.finishModify();
        if (!applied) {
            return 0;
        }
    }
    if (!reportable) {
        const MIGRtpsGuid &local = reader->endpoint->head.entity.guid;
        PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_ENDPOINT_PAIR_xxxxxxxxs, local.hostId,
                          local.appId, local.instanceId, local.objectId, remoteWriterGuid->hostId,
                          remoteWriterGuid->appId, remoteWriterGuid->instanceId,
                          remoteWriterGuid->objectId, "found reportable match");
        return 0;
    }
    pavo::pres::psService::setFailReason(failReason, PRES_RETURN_OK);
    return 1;
}

void PRESPsServiceHelper_activateMatchingRemoteWriterQueues(struct PRESPsService *service,
                                                            uint32_t readerKind,
                                                            struct PRESPsServiceMatchingRW *match,
                                                            struct PRESPsServiceReaderRW *reader,
                                                            struct REDAWorker *worker) {
    // The kind decides how the untyped queue pointers are read, so it has to fit the reader that
    // owns them: unkeyed writer queues for an unkeyed kind, keyed ones for anything else.
    const bool unkeyed = pavo::pres::isUnkeyed(readerKind);
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&match->remoteWriterQueueList);
         n != nullptr; n = n->next) {
        void *queue = reinterpret_cast<PRESPsServiceRemoteWriterQueueNode *>(n)->queue;
        if (queue == nullptr) {
            continue;
        }
        if (unkeyed) {
            auto *w = static_cast<PRESPsReaderQueueRemoteWriterQueue *>(queue);
            PRESPsReaderQueue_activateRemoteWriterQueue(
                PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), w);
            continue;
        }
        auto *w = static_cast<PRESCstReaderCollatorRemoteWriterQueue *>(queue);
        PRESCstReaderCollator *collator = PRESCstReaderCollatorRemoteWriterQueue_getReaderQueue(w);
        PRESCstReaderCollator_activateRemoteWriterQueue(collator, w);
        if (!PRESCstReaderCollator_keepDetachedWriterState(collator)) {
            continue;
        }
        // The writer's state kept while it was detached: ask for what it
        // holds beyond it.
        REDASequenceNumber sn = w->highestSequenceNumber;
        // Steps the number, held in two halves, back by one and borrows from high when low is 0:
        // high 1 with low 0 becomes high 0 with low at its largest value.
        if (sn.low-- == 0) {
            --sn.high;
        }
        // A highest number of 1 comes out as 0 here, and then no request is scheduled. The result
        // of scheduling is ignored, so the remaining queues are still activated.
        if (sn.high != 0 || sn.low != 0) {
            (void)PRESInstanceStateRequestService_scheduleIstRequestOrDispose(
                service, reader, 1, &w->writerGuid, &match->remoteWriterGuid,
                static_cast<uint32_t>(w->writerInt), &sn, worker);
        }
    }
}

} // extern "C"
