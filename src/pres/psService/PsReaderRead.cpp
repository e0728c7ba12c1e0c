// Read and take of a local reader: every form walks the reader's main queue
// (keyed or unkeyed by the entity-kind table) and then its topic queries'
// queues in creation order inside the reader record's exclusive area, then brings the read, query
// and index conditions up to date and resets the data-available statuses. Returning a loan, the key
// and handle operations and copying loaned samples out.
#include <bit>
#include <cstring>

#include "PsReadConditionI.h"
#include "PsReaderI.h"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "pavo/bytes.hpp"
#include "pres/instanceHandle.hpp"
#include "pres/pres_identity.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_typePlugin.h"

extern "C" {

// Index of the lowest set bit by (x & -x) % 37; the powers of two 2^0 ..
// 2^31 all leave different remainders modulo 37.
const int8_t PRESPsReaderBitToIndex[37] = {-1, 0,  1,  26, 2,  23, 27, -1, 3,  16, 24, 30, 28,
                                           11, -1, 13, 4,  7,  17, -1, 25, 22, 31, 15, 29, 10,
                                           12, 6,  -1, 21, 14, 9,  5,  20, 8,  19, 18};

} // extern "C"

namespace pavo::pres::psReader {

namespace {

// Callers may pass null when they do not want the reason.
void setReason(int32_t *failReason, int32_t value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// Separates the GUID that names the main queue from one that must be looked up among the topic
// queries.
bool isAllZero(const PRESOctetGuid *guid) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(guid);
    for (size_t i = 0; i < sizeof(PRESOctetGuid); ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Bit 0 of the stream selection reads the main queue, bit 1 the
// topic-query queues.
bool selects(int32_t streamSelection, bool main) {
    // The plain read and take pass -1, which has every bit set and so selects both kinds of queue.
    const uint32_t bit = main ? PRES_PS_READER_STREAM_LIVE : PRES_PS_READER_STREAM_TOPIC_QUERY;
    return (static_cast<uint32_t>(streamSelection) & bit) != 0;
}

// In all walks a null topic query stands for the main queue. The result can be null too, for a
// reader without a queue or a topic query without one, and callers have to test it.
void *queueOf(const PRESPsServiceReaderRW *rw, const PRESTopicQuery *tq) {
    return tq == nullptr ? rw->queue : PRESTopicQuery_getQueue(tq);
}

// Supplies the limit that replaces a requested maximum of -1. Without a queue it is 0, which
// full() treats as already reached.
int32_t maxSamplesPerRead(const PRESPsServiceReaderRW *rw, bool keyed) {
    if (rw->queue == nullptr) {
        return 0;
    }
    return keyed ? keyedQueue(rw)->property.maxSamplesPerRead
                 : unkeyedQueue(rw)->property.maxSamplesPerRead;
}

// Gives a pair of loan arrays back to the main queue's pool and clears the caller's pointers, so a
// second call with the same pointers does nothing.
void returnArrays(PRESPsServiceReaderRW *rw, bool keyed, void ***data,
                  PRESLoanedSampleInfo ***infos) {
    if (*data == nullptr && *infos == nullptr) {
        return;
    }
    if (rw->queue != nullptr) {
        if (keyed) {
            PRESCstReaderCollator_returnSampleArrays(keyedQueue(rw), infos, data);
        } else {
            PRESPsReaderQueue_returnSampleArrays(unkeyedQueue(rw), infos, data);
        }
    }
    *data = nullptr;
    *infos = nullptr;
}

// What the queue calls of one read or take report: the read-condition
// state and the query-condition changes. Kept apart from the call's
// arguments, whose address then never leaves the call, so that they stay
// in registers instead of being stored and read back around each queue
// call.
struct ReadState {
    // One instance serves all queue calls of a walk. It is used as the reader's state only when
    // there are no topic queries; otherwise refreshAllConditions works the state out anew.
    uint32_t readConditionState = 0;
    QueryConditionChanges changes;
};

// The arguments of one read or take call and the state its queue calls
// report into.
struct ReadCall {
    // The record, valid while the caller's ReaderArea is in scope; a ReadCall must not outlive
    // that object.
    PRESPsServiceReaderRW *const area;
    ReadState &state;
    int32_t *failReason;
    void ***data;
    int32_t *dataCount;
    PRESLoanedSampleInfo ***infos;
    int32_t *infoCount;
    bool take;
    // A request of -1 is replaced in begin() by the queue's configured limit. Any other negative
    // value counts as no limit in full().
    int32_t maxSamples;
    int32_t sampleMask;
    int32_t viewMask;
    int32_t instanceMask;
    int32_t streamSelection;
    int32_t queryConditionIndex;
    REDAWorker *worker;
    // Set after construction by the all-samples form only. The instance reads have no parameter
    // for it and ignore it.
    const PRESReaderQueueIndexCondition *indexCondition = nullptr;

    // The masks come in the order sample, view, instance. They are copied, so callers may pass a
    // braced list that is gone once the constructor returns.
    ReadCall(const ReaderArea &reader, ReadState &state, int32_t *failReason, void ***data,
             int32_t *dataCount, PRESLoanedSampleInfo ***infos, int32_t *infoCount, int take,
             int32_t maxSamples, const int32_t (&masks)[3], int32_t streamSelection,
             int32_t queryConditionIndex, REDAWorker *worker)
        : area(reader.area()), state(state), failReason(failReason), data(data),
          dataCount(dataCount), infos(infos), infoCount(infoCount), take(take != 0),
          maxSamples(maxSamples), sampleMask(masks[0]), viewMask(masks[1]), instanceMask(masks[2]),
          streamSelection(streamSelection), queryConditionIndex(queryConditionIndex),
          worker(worker), keyed(hasKeyedMainQueue(reader.objectId())) {}

    // Fixes the class behind every void queue pointer of this reader. Topic-query queues are cast
    // by the same flag as the main queue, so they must be of the same kind.
    bool keyed;

    PRESPsServiceReaderRW *rw() const { return area; }

    // Steps shared by every form once the area is held (the queue kind is
    // known from the start): the counts, the maximum. With topic queries
    // every queue appends to one pair of arrays, taken from the main queue's
    // pool here.
    [[gnu::always_inline]] bool begin() {
        *dataCount = 0;
        *infoCount = 0;
        // Word 0 is a bit mask telling which of the following 32 words hold a change, so clearing
        // it alone invalidates them all.
        state.changes.words[0] = 0;
        if (maxSamples == -1) {
            maxSamples = maxSamplesPerRead(rw(), keyed);
        }
        // Without topic queries nothing is borrowed here and the array pointers stay null when the
        // main queue is called.
        if (rw()->topicQueryCount > 0 && rw()->queue != nullptr) {
            const int ok =
                keyed ? PRESCstReaderCollator_getSampleArrays(keyedQueue(rw()), infos, data)
                      : PRESPsReaderQueue_getSampleArrays(unkeyedQueue(rw()), infos, data);
            if (ok == 0) {
                PRESLog_warn(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "data/info array");
                return false;
            }
        }
        return true;
    }

    // infoCount runs on across queues. With a maximum of 10, a main queue that gave 6 samples lets
    // the walk continue, and one that gave 10 ends it.
    bool full() const { return maxSamples >= 0 && *infoCount >= maxSamples; }

    // Returns false so that a caller can write "ok or failQueue(...)" and both log and pass on the
    // failure in one expression.
    static bool failQueue(const char *operation) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, operation);
        return false;
    }

    // The main queue, then the topic-query queues in creation order, until
    // the maximum is reached.
    bool readAll() {
        // Starts with a null topic query, the main queue. nextQueuedTopicQuery given null then
        // yields the first topic query.
        for (const PRESTopicQuery *tq = nullptr;;) {
            void *queue = queueOf(rw(), tq);
            // A missing queue ends the walk as a success with whatever was read so far.
            if (queue == nullptr) {
                return true;
            }
            // A queue that is not selected is passed over but does not end the walk: with only bit
            // 1 set the main queue is skipped and the topic queries' queues are still read.
            if (selects(streamSelection, tq == nullptr) && !readQueue(queue)) {
                return false;
            }
            // Tested before moving on, so a later queue is never called once the maximum has been
            // reached.
            if (full()) {
                return true;
            }
            tq = nextQueuedTopicQuery(rw(), tq);
            if (tq == nullptr) {
                return true;
            }
        }
    }

    // Each call gets the same arrays and counts, so a queue adds its samples behind those of the
    // queues before it.
    bool readQueue(void *queue) {
        if (keyed) {
            // The common body of the collator's read and take, called at once.
            const int ok = PRESCstReaderCollator_readOrTake(
                static_cast<PRESCstReaderCollator *>(queue), failReason, nullptr, data, dataCount,
                infos, infoCount, maxSamples, nullptr, sampleMask, viewMask, instanceMask,
                queryConditionIndex, indexCondition, &state.readConditionState, state.changes.words,
                take ? 1 : 0, worker);
            return ok != 0 || failQueue(take ? "collator take" : "collator read");
        }
        auto *q = static_cast<PRESPsReaderQueue *>(queue);
        const int ok =
            take ? PRESPsReaderQueue_take(q, failReason, data, dataCount, infos, infoCount,
                                          maxSamples, sampleMask, viewMask, instanceMask,
                                          queryConditionIndex, indexCondition,
                                          &state.readConditionState, state.changes.words, worker)
                 : PRESPsReaderQueue_read(q, failReason, data, dataCount, infos, infoCount,
                                          maxSamples, sampleMask, viewMask, instanceMask,
                                          queryConditionIndex, indexCondition,
                                          &state.readConditionState, state.changes.words, worker);
        return ok != 0 || failQueue(take ? "queue take" : "queue read");
    }

    // One instance in the queues from start's on (NULL: the main queue),
    // in that queue alone when onlyFirst; *found is set when a queue has
    // the instance.
    bool readInstance(const PRESInstanceHandle *handle, bool *found,
                      const PRESTopicQuery *start = nullptr, bool onlyFirst = false) {
        // The caller must pass a start that has a queue if it expects something to be read, since
        // a missing queue returns success without touching *found.
        for (const PRESTopicQuery *tq = start;;) {
            void *queue = queueOf(rw(), tq);
            if (queue == nullptr) {
                return true;
            }
            // *found is only ever set, never cleared, so after the walk it says whether at least
            // one visited queue knew the instance.
            if (!readInstanceIn(queue, tq == nullptr, handle, found)) {
                return false;
            }
            if (onlyFirst || full()) {
                return true;
            }
            tq = nextQueuedTopicQuery(rw(), tq);
            if (tq == nullptr) {
                return true;
            }
        }
    }

    // A keyed PRES_RETURN_NO_INSTANCE is no failure.
    bool readInstanceIn(void *queue, bool main, const PRESInstanceHandle *handle, bool *found) {
        if (keyed) {
            auto *q = static_cast<PRESCstReaderCollator *>(queue);
            // A keyed queue outside the selection is still asked whether it knows the instance. An
            // instance present only there then gives an empty result instead of
            // PRES_RETURN_NO_INSTANCE.
            if (!selects(streamSelection, main)) {
                if (PRESCstReaderCollator_isInstanceRegistered(q, handle)) {
                    *found = true;
                }
                return true;
            }
            // Kept local to tell a missing instance from a real failure. The caller's reason is
            // set only after all queues have been tried.
            int32_t instanceReason = 0;
            const int ok = take ? PRESCstReaderCollator_takeInstance(
                                      q, failReason, &instanceReason, data, dataCount, infos,
                                      infoCount, maxSamples, handle, sampleMask, viewMask,
                                      instanceMask, queryConditionIndex, &state.readConditionState,
                                      state.changes.words, worker)
                                : PRESCstReaderCollator_readInstance(
                                      q, failReason, &instanceReason, data, dataCount, infos,
                                      infoCount, maxSamples, handle, sampleMask, viewMask,
                                      instanceMask, queryConditionIndex, &state.readConditionState,
                                      state.changes.words, worker);
            if (ok != 0) {
                *found = true;
                return true;
            }
            // A missing instance returns true with *found unchanged, so the walk goes on to the
            // next queue; every other reason is logged and ends the call.
            return instanceReason == PRES_RETURN_NO_INSTANCE || failQueue("collator readInstance");
        }
        // Nothing to look up here: an unkeyed reader has one instance, and the caller that checks
        // found starts it as true.
        if (!selects(streamSelection, main)) {
            return true;
        }
        auto *q = static_cast<PRESPsReaderQueue *>(queue);
        const int ok = take ? PRESPsReaderQueue_takeInstance(
                                  q, failReason, data, dataCount, infos, infoCount, maxSamples,
                                  sampleMask, viewMask, instanceMask, queryConditionIndex, handle,
                                  &state.readConditionState, state.changes.words, worker)
                            : PRESPsReaderQueue_readInstance(
                                  q, failReason, data, dataCount, infos, infoCount, maxSamples,
                                  sampleMask, viewMask, instanceMask, queryConditionIndex, handle,
                                  &state.readConditionState, state.changes.words, worker);
        return ok != 0 || failQueue(take ? "queue takeInstance" : "queue readInstance");
    }

    // The refresh and reset every successful form ends with; an empty
    // result gives its arrays back.
    int succeed() {
        // Must come after the last queue call, since it uses the state and changes those calls
        // reported.
        refreshConditions(rw(), state.readConditionState, state.changes, worker);
        resetDataAvailable(rw(), worker);
        // With samples in the result the arrays stay with the caller as a loan until
        // PRESPsReader_finish. With none, both pointers become null and there is nothing to give
        // back.
        if (*infoCount == 0) {
            returnArrays(rw(), keyed, data, infos);
        }
        return 1;
    }
    // Leaves the conditions and data-available statuses as they were; only the arrays and the
    // counts are undone.
    int fail() {
        returnArrays(rw(), keyed, data, infos);
        *dataCount = 0;
        *infoCount = 0;
        return 0;
    }
};

// The event listener index of the reader retry-commit event.
constexpr int kReaderRetryCommitListener = 25;

// Posts the retry of the commits the keyed queue rejected for lack of
// resources: at once, keyed by the reader and the topic query (all zero for
// the main queue) so that at most one is pending per queue.
bool postRetryCommit(PRESLocalEndpoint *reader, const MIGRtpsGuid &topicQueryGuid) {
    PRESPsService *me = serviceOf(reader);
    // The facade may be null, and so may its generator. Both cases end in the failure branch
    // below.
    MOXEventGenerator *generator = me->facade != nullptr ? me->facade->eventGenerator : nullptr;
    // The event's key is built at the front of its storage: the reader's reference, then the topic
    // query's GUID. The rest stays zero, so no undefined bytes are handed over.
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    const REDAWeakReference &self = reader->head.selfReference;
    std::memcpy(storage, &self, sizeof(self));
    // The bytes copied are measured with one GUID type and the key length with the other, so the
    // two sizes have to agree.
    static_assert(sizeof(MIGRtpsGuid) == sizeof(PRESOctetGuid));
    std::memcpy(storage + sizeof(self), &topicQueryGuid, sizeof(topicQueryGuid));
    constexpr int kKeyLength = static_cast<int>(sizeof(REDAWeakReference) + sizeof(PRESOctetGuid));
    MOXEventActivityContextStorage activity{};
    activity.entityWord = static_cast<int32_t>(reader->head.entity.guid.objectId);
    activity.entry.record.kind = MOX_OSAPI_ACTIVITY_KIND_ACTIVITY;
    activity.entry.record.format = "FINSIH DR";
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    const auto *listener =
        reinterpret_cast<const MOXEventListener *>(&me->eventListeners[kReaderRetryCommitListener]);
    // The generator is tested first, so a missing one is reported exactly like a refused post. The
    // false result makes PRESPsReader_finish stop its walk.
    if (generator == nullptr ||
        !generator->postEvent(generator, &zero, &zero, listener, storage, kKeyLength, &activity)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "reader retry commit event");
        return false;
    }
    return true;
}

} // namespace

void ReaderArea::reportCannotModify() {
    PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, kReaderTable);
}

void ReaderArea::reportNotEnabled() {
    PRESLog_exception(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, kReaderTable);
}

// Reaches the record through the worker's cursor for this table. Success is visible only in rw_,
// which is set at the end and not touched on failure.
void ReaderArea::openWithCursor(REDAWorker *worker, int cursorIndex) {
    pavo::reda::ModifiedRecord record{};
    // The cursor is built inside a member and not a local, so it stays open as long as the
    // ReaderArea that hands out the record.
    cursor_.emplace(serviceOf(endpoint_)->cursors.reader[cursorIndex], kReaderTable, worker,
                    endpoint_->head.selfReference, record);
    if (record.area == nullptr) {
        // The two failures told apart here get their own messages; a failure at another step adds
        // none at this level.
        if (record.failed == pavo::reda::ModifyStep::gotoReference) {
            cursor_->logGotoReferenceFailure();
        } else if (record.failed == pavo::reda::ModifyStep::modify) {
            reportCannotModify();
        }
        return;
    }
    rw_ = static_cast<PRESPsServiceReaderRW *>(record.area);
}

REDAExclusiveArea *ReaderArea::recordArea() const {
    if (rw_ == nullptr) {
        return nullptr;
    }
    // When the area was entered directly it is known already; otherwise the cursor that opened the
    // record has to name it.
    return entered_ != nullptr ? entered_ : REDACursor_getRecordEAFnc(cursor_->get());
}

// Works in three steps: the read conditions, the query conditions marked in changes, then the
// index conditions. The caller must hold the record's area, since all of them live in the record.
void refreshAllConditions(PRESPsServiceReaderRW *rw, uint32_t readConditionState,
                          QueryConditionChanges &changes, REDAWorker *worker) {
    // Without topic queries the main queue's own answers are the reader's.
    rw->readConditionState.current =
        rw->topicQueryCount > 0 ? static_cast<uint32_t>(PRESReadCondition_getReadConditionState(rw))
                                : readConditionState;
    // No trigger is updated without a worker.
    const bool triggers = worker != nullptr;
    // With no interest registered the trigger pass is skipped; the current state above has been
    // stored either way.
    if (triggers && rw->readConditionState.interest != 0) {
        readCondition::applyTriggers(rw->readConditionList, rw->readConditionState, -1, worker);
    }
    // What single queues reported is replaced as a whole. One queue may have become empty while
    // another still holds matching samples, so only a fresh look at all of them gives the right
    // state.
    if (rw->topicQueryCount > 0) {
        // Over every queue, not only those the call visited.
        int32_t states[32] = {};
        PRESReadCondition_getQueryConditionState(rw, &changes.words[0], states);
        for (int i = 0; i < 32; ++i) {
            changes.words[1 + i] = static_cast<uint32_t>(states[i]);
        }
    }
    // Visits the set bits from the lowest up. A mask of 18 (binary 10010) gives index 1 and then
    // index 4, after which it is zero.
    uint32_t pending = changes.words[0];
    while (pending != 0) {
        // Isolates the lowest set bit: 18 & -18 is 2. The subtraction is unsigned, so it wraps by
        // definition.
        const uint32_t lowest = pending & (0u - pending);
        const int index = std::countr_zero(lowest);
        pending &= ~lowest;
        PRESConditionTriggerState &slot = rw->queryConditionStates[index];
        // The states start at word 1, behind the mask, so index 4 is found in word 5. The slot is
        // stored even without a worker, and only the trigger update is left out.
        slot.current = changes.words[1 + index];
        if (triggers) {
            readCondition::applyTriggers(rw->queryConditionList, slot, index, worker);
        }
    }
    // Marks the changes as used, so the same object cannot apply them a second time.
    changes.words[0] = 0;
    if (rw->indexConditionCount != 0) {
        PRESPsReader_updateIndexConditionChangesFnc(rw, worker);
    }
}

// Runs after each successful read or take, also one that returned nothing: looking at the data is
// what resets the status.
void resetDataAvailable(PRESPsServiceReaderRW *rw, REDAWorker *worker) {
    // Cleared before the endpoint is checked, so the record's own flag goes down even when there
    // is no endpoint to notify.
    rw->dataAvailable = 0;
    PRESLocalEndpoint *e = rw->endpoint;
    if (e == nullptr) {
        return;
    }
    // A status that is not active needs no reset (and no trip through the
    // condition's area); the reset itself looks again under that area.
    const auto resetIfActive = [worker](PRESStatusCondition &condition, uint32_t bit) {
        if ((pavo::loadRelaxed(condition.activeStatuses) & bit) != 0) {
            (void)PRESStatusCondition_reset_trigger(&condition, bit, worker);
        }
    };
    resetIfActive(e->head.entity.statusCondition, PRES_STATUS_DATA_AVAILABLE);
    // The group's status covers all its readers, so reading from this one clears the pending mark
    // and the data-on-readers status for the whole group.
    if (auto *group = static_cast<PRESPsReaderGroup *>(e->head.group); group != nullptr) {
        group->dataOnReadersPending = 0;
        resetIfActive(group->head.entity.statusCondition, PRES_STATUS_DATA_ON_READERS);
    }
}

} // namespace pavo::pres::psReader

using pavo::pres::psReader::ReadCall;
using pavo::pres::psReader::ReaderArea;
using pavo::pres::psReader::ReadState;

extern "C" {

namespace {

// The body of every all-samples form, inlined into read and take so that
// the application's common calls make no further call of their own.
[[gnu::always_inline]] inline int
readOrTake(PRESPsReader *reader, int32_t *failReason, void ***dataArray, int32_t *dataCount,
           PRESLoanedSampleInfo ***infoArray, int32_t *infoCount, int take, int32_t maxSamples,
           int32_t sampleStateMask, int32_t viewStateMask, int32_t instanceStateMask,
           int32_t streamSelection, int32_t queryConditionIndex,
           const PRESReaderQueueIndexCondition *indexCondition, REDAWorker *worker) {
    *dataArray = nullptr;
    *infoArray = nullptr;
    // Declared before the call state and released by scope: none of the returns below leaves the
    // area explicitly, and the record must stay held through succeed() or fail().
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    ReadState state;
    // The braced masks are a temporary array that lives until the constructor has finished, which
    // is enough because it copies the three values.
    ReadCall call(area, state, failReason, dataArray, dataCount, infoArray, infoCount, take,
                  maxSamples, {sampleStateMask, viewStateMask, instanceStateMask}, streamSelection,
                  queryConditionIndex, worker);
    call.indexCondition = indexCondition;
    // begin() has to run first: it resets the counts the queues add to and fetches the shared
    // arrays. If it fails, fail() copes with arrays that are still null.
    if (!call.begin()) {
        return call.fail();
    }
    if (!call.readAll()) {
        return call.fail();
    }
    return call.succeed();
}

} // namespace

int PRESPsReader_readOrTakeI(struct PRESPsReader *reader, int32_t *failReason, void ***dataArray,
                             int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                             int32_t *infoCount, int take, int32_t maxSamples,
                             int32_t sampleStateMask, int32_t viewStateMask,
                             int32_t instanceStateMask, int32_t streamSelection,
                             int32_t queryConditionIndex,
                             const struct PRESReaderQueueIndexCondition *indexCondition,
                             struct REDAWorker *worker) {
    // The general form, where the caller chooses the stream selection, the query condition and the
    // index condition that the plain read and take fix to defaults.
    return readOrTake(reader, failReason, dataArray, dataCount, infoArray, infoCount, take,
                      maxSamples, sampleStateMask, viewStateMask, instanceStateMask,
                      streamSelection, queryConditionIndex, indexCondition, worker);
}

int PRESPsReader_read(struct PRESPsReader *reader, int32_t *failReason, void ***dataArray,
                      int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                      int32_t *infoCount, int32_t maxSamples, int32_t sampleStateMask,
                      int32_t viewStateMask, int32_t instanceStateMask, struct REDAWorker *worker) {
    // The first -1 selects all streams, the second is the query condition index, and null means no
    // index condition.
    return readOrTake(reader, failReason, dataArray, dataCount, infoArray, infoCount, 0, maxSamples,
                      sampleStateMask, viewStateMask, instanceStateMask, -1, -1, nullptr, worker);
}

int PRESPsReader_take(struct PRESPsReader *reader, int32_t *failReason, void ***dataArray,
                      int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                      int32_t *infoCount, int32_t maxSamples, int32_t sampleStateMask,
                      int32_t viewStateMask, int32_t instanceStateMask, struct REDAWorker *worker) {
    return readOrTake(reader, failReason, dataArray, dataCount, infoArray, infoCount, 1, maxSamples,
                      sampleStateMask, viewStateMask, instanceStateMask, -1, -1, nullptr, worker);
}

int PRESPsReader_readOrTakeInstanceI(struct PRESPsReader *reader, int32_t *failReason,
                                     int32_t *instanceFailReason, void ***dataArray,
                                     int32_t *dataCount, struct PRESLoanedSampleInfo ***infoArray,
                                     int32_t *infoCount, int take, int32_t maxSamples,
                                     const struct PRESInstanceHandle *instanceHandle,
                                     const struct PRESOctetGuid *topicQueryGuid,
                                     int32_t sampleStateMask, int32_t viewStateMask,
                                     int32_t instanceStateMask, int32_t streamSelection,
                                     int32_t queryConditionIndex, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    // Set before anything can fail, so an early return already carries a reason. It is not changed
    // on success, so it means something only when the call returns 0.
    setReason(instanceFailReason, PRES_RETURN_ERROR);
    *dataArray = nullptr;
    *infoArray = nullptr;
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    ReadState state;
    ReadCall call(area, state, failReason, dataArray, dataCount, infoArray, infoCount, take,
                  maxSamples, {sampleStateMask, viewStateMask, instanceStateMask}, streamSelection,
                  queryConditionIndex, worker);
    if (!call.begin()) {
        return call.fail();
    }
    // A topic query GUID starts at its queue (an all-zero one at the main
    // queue) and reads that queue alone; a topic query not enabled has none.
    const PRESTopicQuery *start = nullptr;
    // There are three cases: no GUID reads the instance from all queues, an all-zero GUID from the
    // main queue only, and any other GUID from that topic query's queue only.
    if (topicQueryGuid != nullptr && !isAllZero(topicQueryGuid)) {
        // Looked up with the area held, since the topic queries belong to the record and the
        // pointer found is used for the read below.
        start = PRESPsReader_findTopicQuery(area.area(), topicQueryGuid);
        if (start == nullptr) {
            setReason(instanceFailReason, PRES_RETURN_BAD_PARAMETER);
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "no such topic query");
            return call.fail();
        }
    }
    // An unkeyed reader's single instance always exists.
    bool found = !call.keyed;
    // The mere presence of a GUID limits the read to one queue, even when it is all zero and start
    // stays null.
    const bool onlyFirst = topicQueryGuid != nullptr;
    // Found keeps its starting value here, so a keyed reader ends with PRES_RETURN_NO_INSTANCE and
    // an unkeyed one with an empty success.
    if (start != nullptr && PRESTopicQuery_getQueue(start) == nullptr) {
        // Nothing to read.
    } else if (!call.readInstance(instanceHandle, &found, start, onlyFirst)) {
        return call.fail();
    }
    // Reached only when every queue call went through without a real failure. An instance that
    // exists but has no matching samples does not come here; it succeeds with zero counts.
    if (!found) {
        PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "collator no such instance");
        setReason(instanceFailReason, PRES_RETURN_NO_INSTANCE);
        return call.fail();
    }
    return call.succeed();
}

int PRESPsReader_readInstance(struct PRESPsReader *reader, int32_t *failReason,
                              int32_t *instanceFailReason, void ***dataArray, int32_t *dataCount,
                              struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
                              const struct PRESOctetGuid *topicQueryGuid, int32_t sampleStateMask,
                              int32_t viewStateMask, int32_t instanceStateMask,
                              struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeInstanceI(reader, failReason, instanceFailReason, dataArray,
                                            dataCount, infoArray, infoCount, 0, maxSamples,
                                            instanceHandle, topicQueryGuid, sampleStateMask,
                                            viewStateMask, instanceStateMask, -1, -1, worker);
}

int PRESPsReader_takeInstance(struct PRESPsReader *reader, int32_t *failReason,
                              int32_t *instanceFailReason, void ***dataArray, int32_t *dataCount,
                              struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                              int32_t maxSamples, const struct PRESInstanceHandle *instanceHandle,
                              const struct PRESOctetGuid *topicQueryGuid, int32_t sampleStateMask,
                              int32_t viewStateMask, int32_t instanceStateMask,
                              struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeInstanceI(reader, failReason, instanceFailReason, dataArray,
                                            dataCount, infoArray, infoCount, 1, maxSamples,
                                            instanceHandle, topicQueryGuid, sampleStateMask,
                                            viewStateMask, instanceStateMask, -1, -1, worker);
}

// Takes the record and not the reader, so the caller must already hold its area. All queues are
// treated as keyed collators, so it may be called only for keyed readers.
void PRESPsReader_getNextInstanceHandle(struct PRESPsServiceReaderRW *rw,
                                        struct PRESInstanceHandle *nextHandle,
                                        const struct PRESInstanceHandle *previousHandle) {
    // The result is set to nil first; if no queue has a later instance the caller sees kind 0,
    // which means the end.
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    *nextHandle = nil;
    if (rw == nullptr) {
        return;
    }
    // The smallest candidate over the queues.
    for (const PRESTopicQuery *tq = nullptr;;) {
        auto *queue = static_cast<PRESCstReaderCollator *>(pavo::pres::psReader::queueOf(rw, tq));
        if (queue == nullptr) {
            return;
        }
        PRESInstanceHandle candidate = nil;
        // Each queue is asked for its own successor of the same previous handle; the comparison
        // below then picks the nearest one.
        PRESCstReaderCollator_getNextInstanceHandle(queue, &candidate, previousHandle);
        // Handles are ordered by length first and by key bytes second. Of two 16-byte hashes
        // starting with 01 and 02, the first wins; equal handles from two queues keep the earlier
        // copy. The queues have to order their handles the same way, or an instance could be
        // passed over between calls.
        if (candidate.kind != 0 &&
            (nextHandle->kind == 0 || candidate.length < nextHandle->length ||
             (candidate.length == nextHandle->length && candidate.length != 0 &&
              std::memcmp(candidate.keyHash, nextHandle->keyHash,
                          static_cast<size_t>(candidate.length)) < 0))) {
            *nextHandle = candidate;
        }
        tq = pavo::pres::psReader::nextQueuedTopicQuery(rw, tq);
        if (tq == nullptr) {
            return;
        }
    }
}

int PRESPsReader_readOrTakeNextInstanceI(struct PRESPsReader *reader, int32_t *failReason,
                                         void ***dataArray, int32_t *dataCount,
                                         struct PRESLoanedSampleInfo ***infoArray,
                                         int32_t *infoCount, int take, int32_t maxSamples,
                                         const struct PRESInstanceHandle *previousHandle,
                                         int32_t sampleStateMask, int32_t viewStateMask,
                                         int32_t instanceStateMask, int32_t streamSelection,
                                         int32_t queryConditionIndex, struct REDAWorker *worker) {
    *dataArray = nullptr;
    *infoArray = nullptr;
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    ReadState state;
    ReadCall call(area, state, failReason, dataArray, dataCount, infoArray, infoCount, take,
                  maxSamples, {sampleStateMask, viewStateMask, instanceStateMask}, streamSelection,
                  queryConditionIndex, worker);
    if (!call.begin()) {
        return call.fail();
    }
    // An unkeyed reader keeps the caller's handle as it is. A keyed one replaces it with the first
    // instance after it.
    PRESInstanceHandle next = *previousHandle;
    if (call.keyed) {
        PRESPsReader_getNextInstanceHandle(area.area(), &next, previousHandle);
    }
    // Instances without matching samples are passed over. If A has none and B has two, the first
    // round leaves the count at 0, the second makes it 2 and the loop ends. No further instance
    // ends it as well.
    while (*dataCount == 0 && (!call.keyed || next.kind != 0)) {
        call.state.changes.words[0] = 0;
        // Required by readInstance but not evaluated: an instance that no queue knows just yields
        // no samples and the loop goes on.
        bool found = false;
        if (!call.readInstance(&next, &found)) {
            return call.fail();
        }
        // There is only one instance to try, and the loop condition would stay true for as long as
        // it gave no samples.
        if (!call.keyed) {
            break;
        }
        // The copy is needed because the function clears its output before it reads the previous
        // handle. Passing next for both would lose the position and start over.
        const PRESInstanceHandle previous = next;
        PRESPsReader_getNextInstanceHandle(area.area(), &next, &previous);
    }
    // Running out of instances is a success with zero counts and null arrays, not an error.
    return call.succeed();
}

int PRESPsReader_readNextInstance(struct PRESPsReader *reader, int32_t *failReason,
                                  void ***dataArray, int32_t *dataCount,
                                  struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                  int32_t maxSamples,
                                  const struct PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, dataArray, dataCount, infoArray, infoCount, 0, maxSamples,
        previousHandle, sampleStateMask, viewStateMask, instanceStateMask, -1, -1, worker);
}

int PRESPsReader_takeNextInstance(struct PRESPsReader *reader, int32_t *failReason,
                                  void ***dataArray, int32_t *dataCount,
                                  struct PRESLoanedSampleInfo ***infoArray, int32_t *infoCount,
                                  int32_t maxSamples,
                                  const struct PRESInstanceHandle *previousHandle,
                                  int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeNextInstanceI(
        reader, failReason, dataArray, dataCount, infoArray, infoCount, 1, maxSamples,
        previousHandle, sampleStateMask, viewStateMask, instanceStateMask, -1, -1, worker);
}

int PRESPsReader_readOrTakeNextSampleI(struct PRESPsReader *reader, int32_t *found, void *sample,
                                       struct PRESSampleInfo *info, int take,
                                       struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    *found = 0;
    // This form copies one sample into the caller's memory, so no arrays are borrowed and nothing
    // has to be returned with PRESPsReader_finish.
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    PRESPsServiceReaderRW *rw = area.area();
    uint32_t state = 0;
    QueryConditionChanges changes;
    const bool keyed = hasKeyedMainQueue(area.objectId());
    // The first queue with a sample answers.
    for (const PRESTopicQuery *tq = nullptr; *found == 0;) {
        // The main queue comes first, so a topic query's sample is delivered only when the main
        // queue has none to give.
        void *queue = queueOf(rw, tq);
        if (queue == nullptr) {
            break;
        }
        // Names the queue call for the log line that both kinds share below.
        const char *operation = nullptr;
        int ok = 0;
        if (keyed) {
            auto *q = static_cast<PRESCstReaderCollator *>(queue);
            int hit = 0;
            ok = take ? PRESCstReaderCollator_takeNextSample(q, &hit, sample, info, &state,
                                                             changes.words, worker)
                      : PRESCstReaderCollator_readNextSample(q, &hit, sample, info, &state,
                                                             changes.words, worker);
            *found = hit;
            operation = take ? "collator takeNextSample" : "collator readNextSample";
        } else {
            auto *q = static_cast<PRESPsReaderQueue *>(queue);
            ok = take ? PRESPsReaderQueue_takeNextSample(q, found, sample, info, &state,
                                                         changes.words, worker)
                      : PRESPsReaderQueue_readNextSample(q, found, sample, info, &state,
                                                         changes.words, worker);
            operation = take ? "queue takeNextSample" : "queue readNextSample";
        }
        // Returns before the refresh, so the conditions and statuses stay as they were.
        if (ok == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, operation);
            return 0;
        }
        tq = nextQueuedTopicQuery(rw, tq);
        if (tq == nullptr) {
            break;
        }
    }
    // Also done when no queue had a sample; the call then returns 1 with *found at 0, so callers
    // have to check both.
    refreshConditions(rw, state, changes, worker);
    resetDataAvailable(rw, worker);
    return 1;
}

int PRESPsReader_readNextSample(struct PRESPsReader *reader, int32_t *found, void *sample,
                                struct PRESSampleInfo *info, struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeNextSampleI(reader, found, sample, info, 0, worker);
}

int PRESPsReader_takeNextSample(struct PRESPsReader *reader, int32_t *found, void *sample,
                                struct PRESSampleInfo *info, struct REDAWorker *worker) {
    return PRESPsReader_readOrTakeNextSampleI(reader, found, sample, info, 1, worker);
}

int PRESPsReader_finish(struct PRESPsReader *reader, void **dataArray,
                        struct PRESLoanedSampleInfo **infoArray, int32_t count,
                        int32_t retryRejected, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    // The loan is given back in a fixed order: samples are finished in their queues, then the
    // arrays are returned, then queues waiting for deletion are removed.
    ReaderArea area(reader, worker);
    PRESPsServiceReaderRW *rw = area.area();
    if (rw == nullptr) {
        // The record (and its queues with it) is going away.
        return 0;
    }
    const bool keyed = hasKeyedMainQueue(area.objectId());
    // Finishing samples needs an enabled reader and a non-empty loan. The arrays are returned
    // further down even when this block is skipped.
    if (area.enabled() && rw->queue != nullptr && count > 0 && infoArray != nullptr) {
        ReadState done;
        // The main queue, then every topic-query queue (those pending
        // deletion too) up to the first without a queue; each finishes only
        // its own samples. A queue pending deletion clears the retry for
        // itself and every later one. A retry that cannot be posted ends the
        // walk and leaves the conditions as they are.
        bool retry = retryRejected != 0;
        // Returns true to let the walk continue and false when a needed retry could not be posted.
        // It captures retry by reference, so clearing it for one queue carries over to those after
        // it.
        const auto finishQueue = [&](void *queue, const PRESReaderQueueTopicQueryQueueInfo *info) {
            if (!keyed) {
                (void)PRESPsReaderQueue_finish(static_cast<PRESPsReaderQueue *>(queue), infoArray,
                                               count, &done.readConditionState, done.changes.words,
                                               worker);
                return true;
            }
            if (info != nullptr && info->pendingDelete != 0) {
                retry = false;
            }
            auto *q = static_cast<PRESCstReaderCollator *>(queue);
            PRESCstReaderCollator_finish(q, infoArray, count, &done.readConditionState,
                                         done.changes.words, worker);
            // Evaluated from left to right: once retry is off the queue is not asked about
            // rejected samples, and without any no event is posted.
            return !retry || !PRESCstReaderCollator_getRetryCommitForRejectedSamples(q) ||
                   postRetryCommit(area.endpoint(),
                                   info != nullptr ? info->topicQueryGuid : MIGRtpsGuid{});
        };
        bool refresh = finishQueue(rw->queue, nullptr);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&rw->topicQueryQueueList);
             node != nullptr && refresh; node = REDAInlineListNode_getNext(node)) {
            // The list node is reinterpreted as the entry that contains it, which works only while
            // the node sits at the very start of that structure.
            const auto *info = reinterpret_cast<PRESReaderQueueTopicQueryQueueInfo *>(node);
            if (info->queue == nullptr) {
                break;
            }
            refresh = finishQueue(info->queue, info);
        }
        // The queues have reported the effect of the finished samples into done; applying it waits
        // until the whole walk went through.
        if (refresh) {
            refreshConditions(rw, done.readConditionState, done.changes, worker);
        }
    }
    // returnArrays sets the pointers it is given to null. These local copies take that, as the
    // function received the arrays themselves and not the caller's pointer variables.
    void **data = dataArray;
    PRESLoanedSampleInfo **infos = infoArray;
    // Has to follow the walk above, which still reads the infos to find each queue's samples.
    returnArrays(rw, keyed, &data, &infos);
    // The queues of topic queries deleted while on loan go with their last
    // loan.
    if (rw->topicQueryQueueCount > rw->topicQueryCount) {
        PRESPsService_deletePendingTopicQueryQueuesEA(rw, worker);
    }
    // A reader that is not enabled gets 0, although its arrays have been returned.
    return area.enabled() ? 1 : 0;
}

int PRESPsReader_getKey(struct PRESPsReader *reader, int32_t *failReason, void *keyHolder,
                        const struct PRESInstanceHandle *handle, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    // The default for every early return below; only a search that finds no instance in any queue
    // replaces it.
    setReason(failReason, PRES_RETURN_ERROR);
    ReaderArea area(reader, worker);
    if (!area.enabled()) {
        return 0;
    }
    // An unkeyed type has no key to deliver, so this is a success that leaves keyHolder untouched.
    if (!pavo::pres::isKeyed(area.objectId())) {
        return 1;
    }
    PRESPsServiceReaderRW *rw = area.area();
    const PRESTypePlugin *plugin = rw->typePlugin;
    if (plugin == nullptr || plugin->getKeyKind == nullptr || rw->queue == nullptr) {
        return 0;
    }
    // Decides how keyHolder is read: kind 1 takes it as an array of 32-bit words, kind 2 passes it
    // on as it is. Every other kind is refused before the queues are searched.
    const int kind = plugin->getKeyKind(nullptr);
    if (kind != 1 && kind != 2) {
        return 0;
    }
    // The first queue that knows the instance answers.
    for (const PRESTopicQuery *tq = nullptr;;) {
        auto *queue = static_cast<PRESCstReaderCollator *>(queueOf(rw, tq));
        if (queue == nullptr) {
            break;
        }
        int32_t code = 0;
        const int ok = kind == 1
                           ? PRESCstReaderCollator_getKeyX(
                                 queue, &code, static_cast<uint32_t *>(keyHolder), handle, worker)
                           : PRESCstReaderCollator_getKey(queue, &code, keyHolder, handle, worker);
        if (ok != 0) {
            return 1;
        }
        // Code 2 is the one failure that lets the search go on to the next queue. Any other code
        // ends it at once, with the reason still PRES_RETURN_ERROR.
        if (code != 2) {
            return 0;
        }
        tq = nextQueuedTopicQuery(rw, tq);
        if (tq == nullptr) {
            break;
        }
    }
    // Reached when the queues ran out without an answer, either because the list ended or because
    // one had no queue.
    PRESLog_warn(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "collator getKey no instance");
    setReason(failReason, PRES_RETURN_NO_INSTANCE);
    return 0;
}

void PRESPsReader_lookupInstance(struct PRESPsReader *reader, const void *keyHolder,
                                 struct PRESInstanceHandle *handle, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    // There is no return value: a handle that is still nil is how the caller learns that the
    // instance is unknown or the lookup was not possible.
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    *handle = nil;
    ReaderArea area(reader, worker);
    if (!area.enabled() || !pavo::pres::isKeyed(area.objectId())) {
        return;
    }
    PRESPsServiceReaderRW *rw = area.area();
    const PRESTypePlugin *plugin = rw->typePlugin;
    if (plugin == nullptr || plugin->getKeyKind == nullptr || rw->queue == nullptr) {
        return;
    }
    const int kind = plugin->getKeyKind(nullptr);
    if (kind != 1 && kind != 2) {
        return;
    }
    // Kind 0 marks a nil handle, so the loop ends with the first queue that fills it in. A later
    // queue cannot overwrite an instance already found.
    for (const PRESTopicQuery *tq = nullptr; handle->kind == 0;) {
        auto *queue = static_cast<PRESCstReaderCollator *>(queueOf(rw, tq));
        if (queue == nullptr) {
            return;
        }
        // The same choice by key kind as in PRESPsReader_getKey, so a holder filled there has the
        // form expected here.
        if (kind == 1) {
            PRESCstReaderCollator_lookupInstanceX(queue, static_cast<const uint32_t *>(keyHolder),
                                                  handle);
        } else {
            PRESCstReaderCollator_lookupInstance(queue, keyHolder, handle);
        }
        tq = nextQueuedTopicQuery(rw, tq);
        if (tq == nullptr) {
            return;
        }
    }
}

void PRESPsReader_getInstanceHandle(const struct PRESPsReader *reader,
                                    struct PRESInstanceHandle *handle) {
    // Gives the handle of the reader itself, made from its GUID, not that of a data instance. It
    // touches only the endpoint and opens no record.
    pavo::pres::guidToHandle(*handle, pavo::pres::psReader::endpointOf(reader)->head.entity.guid);
}

int PRESPsReader_copyToSampleArray(struct PRESPsReader *reader, void *destination,
                                   void ***dataArray, struct PRESLoanedSampleInfo **infoArray,
                                   int32_t sampleSize, int32_t count, struct REDAWorker *worker) {
    using namespace pavo::pres::psReader;
    // Copies out of a loan the caller still holds, so it has to be called before
    // PRESPsReader_finish for the same arrays.
    ReaderArea area(reader, worker, false);
    if (area.area() == nullptr) {
        return 0;
    }
    if (!area.enabled()) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "endpoint not enabled");
        return 0;
    }
    const PRESTypePlugin *plugin = area.area()->typePlugin;
    auto *to = static_cast<char *>(destination);
    for (int32_t i = 0; i < count; ++i) {
        // Samples without valid data are skipped without moving the destination, so the output is
        // packed. With a size of 24 and the second of three samples invalid, the first goes to
        // offset 0 and the third to offset 24.
        if (infoArray[i]->info.validData == 0) {
            continue;
        }
        // Checked per sample, so a count of zero or a loan without valid data succeeds even
        // without a type plugin. When a copy fails, the samples copied before it stay in the
        // destination.
        if (plugin == nullptr || plugin->copySample == nullptr ||
            !plugin->copySample(nullptr, to, (*dataArray)[i])) {
            return 0;
        }
        // sampleSize is the distance between elements in the destination and must match the size
        // of the type that copySample writes.
        to += sampleSize;
    }
    return 1;
}

} // extern "C"
