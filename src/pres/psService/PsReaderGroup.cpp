// The subscriber as the outer layer sees it: its lock, the walk of its
// readers (all of them, those with data in given states, or, under ordered
// group access, in the order of the group's samples), access blocks, the
// data-on-readers status and listener, the deferred notify request and the
// instance handle.
#include <cstring>

#include "PsGroupAccessI.h"
#include "PsReaderI.h"
#include "PsServiceRemoteEndpointI.h"
#include "pres/groupSampleWalk.hpp"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "reda/reda_worker.h"

namespace pavo::pres::psService {

namespace {

// Cursors of the worker this file uses: none of them is held by the calls
// the outer layer makes while it walks the readers (reads use reader 0).
constexpr int kGroupCursor = 2;
constexpr int kReaderIteratorCursor = 2;

const char *readerTableName() {
    return tableName(PRES_PS_SERVICE_TABLE_READER);
}

PRESPsService *serviceOf(const PRESPsReaderGroup *group) {
    return reinterpret_cast<PRESPsService *>(group->head.service);
}

// Both settings are needed: a wide enough scope without ordered access, or the reverse, leaves the
// subscriber with the walk in table order.
bool orderedGroupAccess(const PRESPsReaderGroup *group) {
    const PRESPresentationQosPolicy &p = group->presentation.presentation;
    return p.accessScope >= 2 && p.orderedAccess != 0;
}

// May be NULL; the users below check it before they touch the group's sample list.
PRESReaderQueueVirtualWriterList *virtualWriterListOf(const PRESPsReaderGroup *group) {
    return static_cast<PRESReaderQueueVirtualWriterList *>(group->virtualWriterList);
}

// The subscriber's record with its read-write area open for the scope.
class SubscriberRecord : public GroupRecord<PRESPsServiceReaderGroupRW> {
  public:
    SubscriberRecord(PRESPsReaderGroup *group, REDAWorker *worker)
        : GroupRecord(group != nullptr ? &group->head : nullptr, PRES_PS_SERVICE_TABLE_READER_GROUP,
                      kGroupCursor, worker) {}
    // Reads through rw(), so call it only once rw() is known not to be NULL or the record has been
    // found enabled.
    PRESPsReaderGroup *group() const { return static_cast<PRESPsReaderGroup *>(rw()->group); }
};

// The worker's own iterator over the group's samples, made on first use.
PRESPsReaderQueueGroupSampleIterator *workerIterator(const PRESPsReaderGroup *group,
                                                     REDAWorker *worker) {
    // NULL covers both a group without a per-worker object and a failed creation. The failure is
    // logged here, so callers just undo what they hold and return.
    auto *iterator = group->groupSampleIterators == nullptr
                         ? nullptr
                         : static_cast<PRESPsReaderQueueGroupSampleIterator *>(
                               REDAWorker_assertObject(worker, group->groupSampleIterators));
    if (iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "worker-specific object");
    }
    return iterator;
}

// Only looks: an iterator handed out is the worker's, built then.
bool isWorkerIterator(const PRESPsReaderGroup *group, const void *iterator, REDAWorker *worker) {
    // The outer layer hands back an untyped iterator that is either this worker's sample iterator
    // or a table cursor. Comparing the pointers tells which cast is right.
    return group->groupSampleIterators != nullptr && iterator != nullptr &&
           iterator == REDAWorker_peekObject(worker, group->groupSampleIterators);
}

// The sample itself must not be NULL; a sample without a reader record gives NULL.
PRESPsReader *readerOfSample(const PRESPsReaderQueueGroupSample *sample) {
    const auto *rw = static_cast<const PRESPsServiceReaderRW *>(sample->reader);
    return rw != nullptr ? reinterpret_cast<PRESPsReader *>(rw->endpoint) : nullptr;
}

// The next run of one reader's samples in group order, the iterator left on
// the first sample of the run after it. The steps are the list iterator's
// own, inline: this walk takes one per sample.
PRESPsReader *nextReaderInGroupOrder(const PRESPsReaderGroup *group,
                                     PRESPsReaderQueueGroupSampleIterator *iterator,
                                     int32_t sampleMask, int32_t viewMask, int32_t instanceMask) {
    namespace gs = pavo::pres::groupSamples;
    // Without a virtual writer list there are no group samples to walk, and the caller sees the
    // end of the walk at once.
    if (virtualWriterListOf(group) == nullptr) {
        return nullptr;
    }
    if (iterator->list != nullptr) {
        (void)gs::walk(iterator, sampleMask, viewMask, instanceMask, true);
    }
    PRESPsReaderQueueGroupSample *first = iterator->current;
    if (first == nullptr) {
        return nullptr;
    }
    // The iterator's steps, its current sample stored once at the end.
    const void *owner = first->reader;
    PRESPsReaderQueueGroupSample *p = first;
    // For matching samples of readers A A B A, three calls return A, B and A, so a reader can come
    // up more than once. The inner loop passes over samples that do not match before owners are
    // compared, so a non-matching sample of B between two of A does not split A's run.
    do {
        do {
            p = gs::step(iterator->list, p, sampleMask);
        } while (p != nullptr && !gs::matches(p, sampleMask, viewMask, instanceMask));
    } while (p != nullptr && p->reader == owner);
    // Left on the first matching sample of another run, or NULL at the end of the list, which
    // makes the next call return NULL.
    iterator->current = p;
    return readerOfSample(first);
}

// Brings a reader's queue and conditions up to date and says whether it has
// data in the states of stateBits.
bool hasDataInStates(PRESPsService *me, PRESPsServiceReaderRW *rw, uint32_t stateBits,
                     REDAWorker *worker) {
    const MOXNtpTime now = serviceNow(me);
    // A reader without a queue keeps state 0, so the refresh below sees no states present for it.
    uint32_t state = 0;
    psReader::QueryConditionChanges changes;
    if (rw->queue != nullptr) {
        // The endpoint is used without a check; nextReaderInTable has ruled out NULL before it
        // calls this.
        if (psReader::hasKeyedMainQueue(rw->endpoint->head.entity.guid.objectId)) {
            (void)PRESCstReaderCollator_pruneAndUpdate(psReader::keyedQueue(rw), &now, 0, 1,
                                                       nullptr, 0, nullptr, 0, &state,
                                                       changes.words, worker);
        } else {
            (void)PRESPsReaderQueue_pruneAndUpdate(psReader::unkeyedQueue(rw), &now, 0, 1, nullptr,
                                                   0, nullptr, 0, &state, changes.words, worker);
        }
    }
    // Must come before the test below, which reads the state kept in the reader's record and not
    // the local one.
    psReader::refreshConditions(rw, state, changes, worker);
    return (rw->readConditionState.current & stateBits) != 0;
}

// The next reader of the subscriber in table order through the caller's
// cursor; with the filter, only enabled readers with data in the states.
// Kept out of line: its frame would otherwise burden the group-order walk.
[[gnu::noinline]] PRESPsReader *nextReaderInTable(PRESPsReaderGroup *group, int *failReason,
                                                  REDACursor *cursor, int filter,
                                                  int32_t sampleMask, int32_t viewMask,
                                                  int32_t instanceMask, REDAWorker *worker) {
    PRESPsService *me = serviceOf(group);
    // Converted once before the walk, since the masks are the same for every reader. The stream is
    // fixed to live, so data that is present only in a topic query's stream does not make a reader
    // qualify.
    const uint32_t stateBits = PRESReadCondition_convertMasksToBitsI(
        static_cast<uint32_t>(sampleMask), static_cast<uint32_t>(viewMask),
        static_cast<uint32_t>(instanceMask), PRES_PS_READER_STREAM_LIVE);
    PRESLocalEndpoint *reader = nextEndpointOfGroup<PRESPsServiceReaderRW>(
        group->head.entity.guid.objectId, failReason, cursor, readerTableName(),
        [&](PRESPsServiceReaderRW *rw) -> PRESLocalEndpoint * {
            PRESLocalEndpoint *candidate = rw->endpoint;
            // The order matters: the endpoint must exist before its state is read, and a reader
            // that is not enabled is passed over before its queue is pruned. With filter 0 none of
            // this runs, so the queues and conditions are not brought up to date either.
            if (filter != 0 && (candidate == nullptr || candidate->head.entity.state != 1 ||
                                !hasDataInStates(me, rw, stateBits, worker))) {
                return nullptr;
            }
            return candidate;
        });
    return reinterpret_cast<PRESPsReader *>(reader);
}

// What begin and end of an access block share: an enabled subscriber held
// for the call and, under ordered group access, the worker's iterator.
class AccessBlock {
  public:
    // There are three outcomes. A subscriber that is not enabled ends the call with 0; one without
    // ordered group access ends it with 1, as there is no iterator to manage; otherwise the
    // iterator is handed on, or the result stays 0 when it could not be made.
    AccessBlock(PRESPsReaderGroup *group, int *failReason, REDAWorker *worker)
        : record_(group, worker) {
        // Written before anything can fail and not changed on success, so the return value tells
        // the outcome, not the fail reason.
        setFailReason(failReason, PRES_RETURN_ERROR);
        if (!record_.enabled()) {
            return;
        }
        if (!orderedGroupAccess(group)) {
            result_ = 1;
            return;
        }
        iterator_ = workerIterator(group, worker);
    }
    // The iterator, or NULL when the call ends here with result().
    PRESPsReaderQueueGroupSampleIterator *iterator() const { return iterator_; }
    int result() const { return result_; }

  private:
    // Kept as a member so that the subscriber's record stays open while beginAccess or endAccess
    // changes the iterator and the sample list.
    SubscriberRecord record_;
    PRESPsReaderQueueGroupSampleIterator *iterator_ = nullptr;
    int result_ = 0;
};

// The DATA_ON_READERS delivery of callListener: the subscriber's listener,
// else the service's; true when one took it.
bool deliverDataOnReaders(PRESPsService *me, PRESPsServiceReaderGroupRW *rw,
                          PRESPsReaderGroup *group, REDAWorker *worker) {
    // The subscriber's mask decides alone: when it has the bit but no listener is installed, the
    // result is false and the service's listener is not asked.
    if ((rw->listenerMask & PRES_STATUS_DATA_ON_READERS) != 0) {
        auto *listener = static_cast<PRESPsReaderListener *>(rw->listener);
        if (listener == nullptr) {
            return false;
        }
        // A listener without this callback still counts as having taken the status, so
        // callListener does not leave it pending.
        if (listener->onDataOnReaders != nullptr) {
            listener->onDataOnReaders(listener, group, worker);
        }
        return true;
    }
    const psReader::ServiceListener service = psReader::serviceListenerOf(me);
    // A subscriber whose object id ends in the byte 0x3E does not fall back to the service's
    // listener; its own listener, handled above, is still called.
    if (service.listener == nullptr || (service.mask & PRES_STATUS_DATA_ON_READERS) == 0 ||
        (group->head.entity.guid.objectId & 0xFFu) == 0x3E) {
        return false;
    }
    auto *listener = const_cast<PRESPsReaderListener *>(&service.listener->reader);
    if (listener->onDataOnReaders != nullptr) {
        listener->onDataOnReaders(listener, group, worker);
    }
    return true;
}

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

// The record is closed again on return, so only the area's address is handed out and the area is
// not held for the caller. NULL when the subscriber is gone.
struct REDAExclusiveArea *PRESPsReaderGroup_getEA(struct PRESPsReaderGroup *group,
                                                  struct REDAWorker *worker) {
    SubscriberRecord record(group, worker);
    return record.gone() ? nullptr : record.area();
}

int PRESPsReaderGroup_lock(struct PRESPsReaderGroup *group, struct REDAWorker *worker) {
    return enterOrLeaveGroupArea(PRESPsReaderGroup_getEA(group, worker), true, worker) ? 1 : 0;
}

// Looks the area up again through the group instead of remembering it from the lock, so the group
// must still be valid here.
int PRESPsReaderGroup_unlock(struct PRESPsReaderGroup *group, struct REDAWorker *worker) {
    return enterOrLeaveGroupArea(PRESPsReaderGroup_getEA(group, worker), false, worker) ? 1 : 0;
}

struct REDACursor *PRESPsReaderGroup_getPsReaderIterator(struct PRESPsReaderGroup *group,
                                                         int32_t *count,
                                                         struct REDAWorker *worker) {
    if (group == nullptr) {
        return nullptr;
    }
    // The subscriber's record is opened only when a count is wanted, and closed before the cursor
    // is started. The count covers all readers of the subscriber, whatever data they have, so a
    // filtered walk may return fewer.
    if (count != nullptr) {
        SubscriberRecord record(group, worker);
        if (record.rw() == nullptr) {
            return nullptr;
        }
        *count = record.rw()->endpointCount;
    }
    return startEndpointIterator(serviceOf(group)->cursors.reader[kReaderIteratorCursor],
                                 readerTableName(), worker);
}

void PRESPsReaderGroup_returnPsReaderIterator(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

// On success the subscriber stays locked until PRESPsReaderGroup_endGetPsReaders; each failure
// after the lock releases it first.
int PRESPsReaderGroup_beginGetPsReaders(struct PRESPsReaderGroup *group, void **iterator,
                                        int32_t *count, struct REDAWorker *worker) {
    if (!PRESPsReaderGroup_lock(group, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESPsReaderGroup_lock");
        return 0;
    }
    if (orderedGroupAccess(group)) {
        PRESPsReaderQueueGroupSampleIterator *samples = workerIterator(group, worker);
        if (samples == nullptr) {
            (void)PRESPsReaderGroup_unlock(group, worker);
            return 0;
        }
        // The word is the nesting depth counted by beginAccess. Outside an access block it is 0,
        // and even a subscriber with ordered group access gets the table cursor below.
        if (samples->word > 0) {
            PRESReaderQueueVirtualWriterList *list = virtualWriterListOf(group);
            const bool attached = list != nullptr && samples->list != nullptr;
            if (attached) {
                // Remembers where the walk starts, because getNextPsReader moves current.
                // endGetPsReaders puts it back, so a second walk in the same access block begins
                // at the same sample.
                samples->pointerWord = samples->current;
            }
            // Here the count is one of runs, not of readers: the order A A B A has three runs over
            // two readers. The state masks are not known yet, so a walk with masks may give a
            // different number.
            if (count != nullptr) {
                *count = attached ? list->groupSampleList.runCount : 0;
            }
            *iterator = samples;
            return 1;
        }
    }
    REDACursor *cursor = PRESPsReaderGroup_getPsReaderIterator(group, count, worker);
    if (cursor == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESPsReaderGroup_getPsReaderIterator");
        (void)PRESPsReaderGroup_unlock(group, worker);
        return 0;
    }
    *iterator = cursor;
    return 1;
}

struct PRESPsReader *
PRESPsReaderGroup_getNextPsReader(struct PRESPsReaderGroup *group, int *failReason, void *iterator,
                                  int filterByState, int32_t sampleStateMask, int32_t viewStateMask,
                                  int32_t instanceStateMask, struct REDAWorker *worker) {
    // The fail reason is written once: this runs once per run of samples.
    if (group != nullptr && iterator != nullptr && orderedGroupAccess(group) &&
        isWorkerIterator(group, iterator, worker)) {
        // In this form NULL with PRES_RETURN_OK means that the walk has ended and not that it
        // failed.
        setFailReason(failReason, PRES_RETURN_OK);
        return nextReaderInGroupOrder(group,
                                      static_cast<PRESPsReaderQueueGroupSampleIterator *>(iterator),
                                      sampleStateMask, viewStateMask, instanceStateMask);
    }
    // The table walk starts from an error and passes the fail reason on, so NULL arguments are
    // reported as a failure.
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (group == nullptr || iterator == nullptr) {
        return nullptr;
    }
    return nextReaderInTable(group, failReason, static_cast<REDACursor *>(iterator), filterByState,
                             sampleStateMask, viewStateMask, instanceStateMask, worker);
}

// The group must not be NULL, as its presentation policy is read first. The iterator has to be the
// one beginGetPsReaders gave to this same worker; a sample iterator of another worker would be
// taken for a table cursor.
int PRESPsReaderGroup_endGetPsReaders(struct PRESPsReaderGroup *group, void *iterator,
                                      struct REDAWorker *worker) {
    if (orderedGroupAccess(group) && isWorkerIterator(group, iterator, worker)) {
        if (virtualWriterListOf(group) != nullptr) {
            auto *samples = static_cast<PRESPsReaderQueueGroupSampleIterator *>(iterator);
            // Undoes the steps of the walk. Without it the next walk in this access block would
            // start where this one stopped.
            samples->current = static_cast<PRESPsReaderQueueGroupSample *>(samples->pointerWord);
        }
    } else {
        PRESPsReaderGroup_returnPsReaderIterator(static_cast<REDACursor *>(iterator));
    }
    // Done for both kinds of iterator, to match the lock taken in beginGetPsReaders. When it fails
    // the result is 0, but the iterator has already been given back.
    if (!PRESPsReaderGroup_unlock(group, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESPsReaderGroup_unLock");
        return 0;
    }
    return 1;
}

// Access blocks nest per worker: begin, begin, end, end takes the depth through 1, 2, 1, 0. Only
// the first begin places the iterator on the group's samples and only the last end takes it off.
int PRESPsReaderGroup_beginAccess(struct PRESPsReaderGroup *group, int *failReason,
                                  struct REDAWorker *worker) {
    AccessBlock block(group, failReason, worker);
    PRESPsReaderQueueGroupSampleIterator *samples = block.iterator();
    if (samples == nullptr) {
        return block.result();
    }
    PRESReaderQueueVirtualWriterList *list = virtualWriterListOf(group);
    // The increment stands first in the test so that the depth is counted even when there is no
    // list; endAccess relies on that count.
    if (++samples->word == 1 && list != nullptr) {
        PRESPsReaderQueueGroupSampleIterator_begin(samples, &list->groupSampleList);
    }
    return 1;
}

int PRESPsReaderGroup_endAccess(struct PRESPsReaderGroup *group, int *failReason,
                                struct REDAWorker *worker) {
    AccessBlock block(group, failReason, worker);
    PRESPsReaderQueueGroupSampleIterator *samples = block.iterator();
    if (samples == nullptr) {
        return block.result();
    }
    // Checked before the decrement, so an end without a begin is reported and the depth does not
    // drop to -1.
    if (samples->word == 0) {
        setFailReason(failReason, PRES_RETURN_NO_BEGIN_ACCESS_CALL);
        return 0;
    }
    if (--samples->word > 0) {
        return 1;
    }
    PRESReaderQueueVirtualWriterList *list = virtualWriterListOf(group);
    if (list != nullptr) {
        // The node is unlinked only if it is on this very list; removing a node that is not linked
        // there would damage the list.
        if (samples->iteratorNode.list == &list->groupSampleList.iterators) {
            REDAInlineList_removeNodeEA(&list->groupSampleList.iterators, &samples->iteratorNode);
        }
        // With both fields cleared, a walk finds no list to search and no current sample, and so
        // returns no reader until the next outermost beginAccess.
        samples->list = nullptr;
        samples->current = nullptr;
    }
    return 1;
}

// Only reports the pending flag and does not clear it. A subscriber that is gone or not enabled
// reports no change.
uint32_t PRESPsReaderGroup_getStatusChange(struct PRESPsReaderGroup *group,
                                           struct REDAWorker *worker) {
    SubscriberRecord record(group, worker);
    if (record.rw() == nullptr || record.state() != kGroupEnabled) {
        return 0;
    }
    return record.group()->dataOnReadersPending != 0 ? PRES_STATUS_DATA_ON_READERS : 0;
}

int PRESPsReaderGroup_callListener(struct PRESPsReaderGroup *group, int *failReason,
                                   uint32_t statusMask, struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    // An empty mask succeeds before the subscriber is looked up, so this holds even for a group
    // that is NULL or not enabled.
    if (statusMask == 0) {
        return 1;
    }
    SubscriberRecord record(group, worker);
    if (!record.enabled()) {
        return 0;
    }
    // Other statuses are accepted without any action, but only after the subscriber has been found
    // enabled.
    if ((statusMask & PRES_STATUS_DATA_ON_READERS) == 0) {
        return 1;
    }
    PRESPsReaderGroup *g = record.group();
    // The flag is 0 when a listener took the status and 1 when none did, which is what
    // getStatusChange then reports. The listener runs while the record is still open, so it is
    // called with the subscriber's area held.
    g->dataOnReadersPending =
        deliverDataOnReaders(serviceOf(group), record.rw(), g, worker) ? 0 : 1;
    (void)PRESStatusCondition_reset_trigger(&g->head.entity.statusCondition,
                                            PRES_STATUS_DATA_ON_READERS, worker);
    return 1;
}

int PRESPsReaderGroup_notifyPsReaders(struct PRESPsReaderGroup *group, struct REDAWorker *) {
    if (group == nullptr) {
        return 0;
    }
    // The event carries a weak reference instead of the group's pointer, since the subscriber may
    // be gone by the time the event is handled.
    const REDAWeakReference self = group->head.selfReference;
    if (!postServiceEvent(serviceOf(group), kNotifyPsReadersListener, MOXNtpTime MOX_NTP_TIME_ZERO,
                          &self, sizeof(self), static_cast<int>(sizeof(self)), "NOTIFY READERS",
                          false)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_POST_TEMPLATE, "%s",
                                  "Notify Readers event.");
        return 0;
    }
    // Means that the event was posted; the readers' listeners have not necessarily run yet.
    return 1;
}

// Fills the caller's handle from the subscriber's GUID and returns the same pointer. The group
// must not be NULL.
struct PRESInstanceHandle *
PRESPsReaderGroup_getInstanceHandle(const struct PRESPsReaderGroup *group,
                                    struct PRESInstanceHandle *handle) {
    pavo::pres::participant::makeInstanceHandle(handle, group->head.entity.guid);
    return handle;
}

} // extern "C"
