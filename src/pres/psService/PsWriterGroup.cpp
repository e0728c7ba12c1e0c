// The publisher as the outer layer sees it: its lock, the walk of its
// writers, coherent changes across all its writers (the end writes and
// sends an end-of-set sample for each), and the suspension count.
#include <cstring>

#include "PsGroupAccessI.h"
#include "PsReaderWriterI.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_writerHistoryDriver.h"
#include "reda/sequenceNumber.hpp"

namespace pavo::pres::psService {

namespace {

// The worker's cursors this file uses; the application's own writes go
// through others.
constexpr int kGroupCursor = 2;
// Shared by forEachWriter and the iterator given to the outer layer, so both take the same cursor
// slot of a worker.
constexpr int kWriterWalkCursor = 1;

const char *writerTableName() {
    return tableName(PRES_PS_SERVICE_TABLE_WRITER);
}

// Reads the group without a test, so callers must know it to be non-null.
PRESPsService *serviceOf(const PRESPsWriterGroup *group) {
    return reinterpret_cast<PRESPsService *>(group->head.service);
}

// The publisher's record with its read-write area open for the scope.
class PublisherRecord : public GroupRecord<PRESPsServiceWriterGroupRW> {
  public:
    // A null group is passed on as a null head and not dereferenced, so the entry points can open
    // the record before they have tested the group.
    PublisherRecord(PRESPsWriterGroup *group, REDAWorker *worker)
        : GroupRecord(group != nullptr ? &group->head : nullptr, PRES_PS_SERVICE_TABLE_WRITER_GROUP,
                      kGroupCursor, worker) {}
    // Goes through rw(), so ask for it only after the record is known to be open; the callers here
    // test enabled() first.
    PRESPsWriterGroup *group() const { return static_cast<PRESPsWriterGroup *>(rw()->group); }
};

// Calls perWriter(cursor, rw) for every writer record of the publisher, the
// area open; false from perWriter stops the walk with false. A record whose
// key or area cannot be had fails the walk (logged).
template <typename F>
bool forEachWriter(PRESPsService *me, uint32_t groupOid, REDAWorker *worker, F &&perWriter) {
    ServiceCursor writers(me->cursors.writer[kWriterWalkCursor], writerTableName(), worker);
    if (!writers) {
        return false;
    }
    // Object id 0 places the start at or before the publisher's first writer. A publisher without
    // writers makes the walk end at once with true.
    const PRESPsServiceLocalEndpointKey start{groupOid, 0};
    for (bool more = writers.gotoLargerOrEqual(&start); more; more = writers.gotoNext()) {
        const auto *key = writers.key<PRESPsServiceLocalEndpointKey>();
        if (key == nullptr) {
            return false;
        }
        // Writers are sorted by publisher, so the first record of another one ends the walk.
        if (key->groupOid != groupOid) {
            break;
        }
        auto *rw = writers.modify<PRESPsServiceWriterRW>(true);
        if (rw == nullptr) {
            PRESLog_exception(kSubmodule, &PRES_LOG_PS_SERVICE_CANNOT_MODIFY_s, writerTableName());
            return false;
        }
        // The verdict is kept until the area is closed, so a stopped walk leaves no record open
        // either.
        const bool ok = perWriter(writers.get(), rw);
        writers.finishModify();
        if (!ok) {
            return false;
        }
    }
    return true;
}

// A writer whose endpoint is not set counts as not enabled, which keeps callers from following a
// null endpoint.
bool isEnabled(const PRESPsServiceWriterRW *rw) {
    return rw->endpoint != nullptr && rw->endpoint->head.entity.state == 1;
}

// The end of a coherent set for the writers of one publisher: the end-of-set
// sample of each writer asked of its history (waiting while the history has
// no room) and sent as a write sends its samples.
class CoherentSetEnd {
  public:
    CoherentSetEnd(PRESPsService *me, PRESPsWriterGroup *group, int *failReason, REDAWorker *worker)
        : me_(me), group_(group), failReason_(failReason), worker_(worker) {}
    // The destructor returns a semaphore and finishes its cursor, so a copy would do both twice.
    CoherentSetEnd(const CoherentSetEnd &) = delete;
    CoherentSetEnd &operator=(const CoherentSetEnd &) = delete;
    ~CoherentSetEnd() { releaseSemaphore(); }

    // Two walks over the same writers: the first flushes all batches, the second ends the set for
    // each writer. The result is 1 for the caller only if both walks reached all writers and no
    // step failed.
    bool run() {
        // Every writer leaves the set, also those after a failure (of a
        // flush or of an earlier writer's end): the set is over, the depth
        // already lowered.
        bool ok = flushBatches();
        const bool walked = forEachWriter(me_, group_->head.entity.guid.objectId, worker_,
                                          [&](REDACursor *cursor, PRESPsServiceWriterRW *rw) {
                                              // Cleared before anything that can fail, and for
                                              // writers that are not enabled as well, since
                                              // beginCoherentChanges sets it on those too.
                                              rw->inGroupCoherentSection = 0;
                                              // After a failure the remaining writers only have
                                              // their flag cleared; no further end-of-set sample
                                              // is asked for.
                                              if (ok && isEnabled(rw)) {
                                                  ok = endForWriter(cursor, rw);
                                              }
                                              // True even when endForWriter failed, because false
                                              // would stop the walk and leave later writers marked
                                              // as inside the set. The failure travels in ok
                                              // instead.
                                              return true;
                                          });
        return walked && ok;
    }

  private:
    // A batch in progress goes out before the end of the set, each waiting
    // for room from the same start.
    bool flushBatches() {
        // Taken once before the walk: time spent waiting for the first writer counts against the
        // ones after it.
        const MOXNtpTime start = serviceNow(me_);
        return forEachWriter(
            me_, group_->head.entity.guid.objectId, worker_,
            [&](REDACursor *cursor, PRESPsServiceWriterRW *rw) {
                // Writers that are not enabled, have no history or have no batch in progress have
                // nothing to send, and they count as done.
                if (!isEnabled(rw) || rw->historyDriver == nullptr ||
                    PRESWriterHistoryDriver_getBatchInProgress(rw->historyDriver, nullptr) ==
                        nullptr) {
                    return true;
                }
                int reason = PRES_RETURN_ERROR;
                if (PRESPsWriter_flushBatchWithCursor(&reason, me_, rw, cursor, 1, 1, &start,
                                                      worker_)) {
                    return true;
                }
                // A timeout is an expected outcome and is reported through failReason. Other
                // failures are logged, and failReason keeps the general error that the entry point
                // set.
                if (reason == PRES_RETURN_TIMEOUT) {
                    setFailReason(failReason_, PRES_RETURN_TIMEOUT);
                } else {
                    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "flush batch");
                }
                return false;
            });
    }

    // Asks the history for the end-of-set samples and repeats that after each wait, until the
    // samples are there, the wait fails or the history reports something other than outstanding
    // loans.
    bool endForWriter(REDACursor *cursor, PRESPsServiceWriterRW *rw) {
        const PRESOriginalWriterInfo *original = nullptr;
        // The number is taken before the loop, so a retry after a wait uses the same one and
        // leaves no gap. groupMode_ stays set for the rest of the walk: a later writer that does
        // not number in the group is given the info last filled in.
        if (numbersInGroup(rw)) {
            groupInfo_.writerGuid = group_->head.entity.guid;
            groupInfo_.sequenceNumber = nextGroupSn(group_);
            groupMode_ = true;
        }
        if (groupMode_) {
            original = &groupInfo_;
        }
        PRESPsServiceWriterWritePath &w = rw->writePath;
        int count = 0;
        for (;;) {
            const MOXNtpTime now = serviceNow(me_);
            int reason = 0;
            // Set anew in each round, because the call can change count. A writer with no sessions
            // still uses one slot, so a sessionCount of 0 asks for 1.
            count = w.sessionCount > 0 ? w.sessionCount : 1;
            if (PRESWriterHistoryDriver_endCoherentChanges(
                    rw->historyDriver, &reason, w.sampleArray, &count, w.sessionIds, w.firstSnArray,
                    w.thirdSnArray, original, worker_)) {
                return send(rw, count, now);
            }
            // Outstanding loans are the only reason worth waiting for; any other failure would
            // only come back.
            if (reason != kCodeOutstandingLoans) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                                  "collator endCoherentChanges");
                return false;
            }
            PRESLog_warn(kSubmodule, &MOX_LOG_ANY_s, "unexpected outstanding loans");
            if (!block(cursor, rw, now)) {
                return false;
            }
        }
    }

    // Waits for room in the writer's history, at most its max blocking time
    // from the first wait of this call. The writer's area is left while
    // waiting and taken again; false on expiry (PRES_RETURN_TIMEOUT) or when
    // the writer went away.
    bool block(REDACursor *cursor, PRESPsServiceWriterRW *rw, const MOXNtpTime &now) {
        // Obtained at the first wait and kept for all later waits and writers of this call. An end
        // that never has to wait takes no semaphore at all.
        if (semaphore_ == nullptr) {
            REDACursor *stack[1] = {};
            int depth = 0;
            semaphore_ = PRESPsReaderWriter_obtainSemaphore(me_, &semaphoreCursor_, unblockRequest_,
                                                            stack, &depth, worker_);
            if (semaphore_ == nullptr) {
                PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                          tableName(PRES_PS_SERVICE_TABLE_SEMAPHORE));
                // A cursor may have been handed over although no semaphore was. It is finished and
                // nulled here, so releaseSemaphore in the destructor leaves it alone.
                if (semaphoreCursor_ != nullptr) {
                    REDACursor_finish(semaphoreCursor_);
                    semaphoreCursor_ = nullptr;
                }
                return false;
            }
            // Set only together with the semaphore, so later waits are measured from the first
            // one.
            blockStart_ = now;
        }
        int reason = PRES_RETURN_ERROR;
        if (!PRESPsReaderWriter_blockWriter(me_, &reason, cursor, rw, semaphore_, unblockRequest_,
                                            &blockStart_, &now, worker_)) {
            // Only an expired wait changes the caller's reason; otherwise the general error set at
            // the entry stays.
            if (reason == PRES_RETURN_TIMEOUT) {
                setFailReason(failReason_, PRES_RETURN_TIMEOUT);
            }
            return false;
        }
        return true;
    }

    // Each sample that the history handed out is finished, sent or not. With three samples and a
    // failure at slot 1, slots 0 and 1 are tried, slot 2 is not sent, and all three are finished.
    bool send(PRESPsServiceWriterRW *rw, int count, const MOXNtpTime &now) {
        PRESPsServiceWriterWritePath &w = rw->writePath;
        bool ok = true;
        for (int slot = 0; slot < count; ++slot) {
            PAVO_WriterHistory_Sample *sample = w.sampleArray[slot];
            if (sample == nullptr) {
                // Sessions without a sample leave their slot null.
                continue;
            }
            if (ok) {
                ok = sendOne(rw, slot, now);
            }
            PRESWriterHistoryDriver_finish(rw->historyDriver, sample, &now, worker_);
            // The array belongs to the writer and is used again, so no pointer to a finished
            // sample may stay in it.
            w.sampleArray[slot] = nullptr;
        }
        return ok;
    }

    bool sendOne(PRESPsServiceWriterRW *rw, int slot, const MOXNtpTime &now) {
        PRESPsServiceWriterWritePath &w = rw->writePath;
        // Starts at zero, and a value still zero after the write means that no reliable number was
        // given out.
        REDASequenceNumber reliableSn{0, 0};
        if (!PRESPsWriter_writeCommend(me_, &reliableSn, nullptr, rw, slot, 0, nullptr, &now,
                                       worker_)) {
            return false;
        }
        // With the anonymous service's bit set, with a writer that is not reliable, or with no
        // reliable number, there is no unacknowledged number to update, and the send is complete.
        if ((w.commendServiceMask & kAnonymousWriterService) != 0 ||
            rw->reliability.kind != kReliableWriter || pavo::reda::snIsZero(reliableSn)) {
            return true;
        }
        // The history and the sample slots are kept per session, so the id at the same slot tells
        // which session the number belongs to.
        if (!PRESPsService_firstUnackedSnChanged(me_, nullptr, rw, &reliableSn, w.sessionIds[slot],
                                                 0, 0, worker_)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s, "srw update first uancked sn");
            return false;
        }
        return true;
    }

    void releaseSemaphore() {
        if (semaphoreCursor_ == nullptr) {
            return;
        }
        // The semaphore is returned through its cursor, so this comes before the cursor is
        // finished. A failure is only logged, and the cursor is finished all the same.
        if (semaphore_ != nullptr &&
            !PRESPsReaderWriter_returnSemaphore(semaphoreCursor_, worker_)) {
            PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_REMOVE_RECORD_FAILURE_s,
                              tableName(PRES_PS_SERVICE_TABLE_SEMAPHORE));
        }
        REDACursor_finish(semaphoreCursor_);
        semaphoreCursor_ = nullptr;
    }

    PRESPsService *me_;
    PRESPsWriterGroup *group_;
    int *failReason_;
    REDAWorker *worker_;
    // Handed to the history by address and shared by the writers of one walk, which is why it is a
    // member and not a local of endForWriter.
    PRESOriginalWriterInfo groupInfo_{};
    bool groupMode_ = false;
    MOXOsapiSemaphore *semaphore_ = nullptr;
    REDACursor *semaphoreCursor_ = nullptr;
    // Filled when the semaphore is obtained and passed unchanged to each wait of this call.
    unsigned char unblockRequest_[sizeof(REDAWeakReference)] = {};
    // Has a meaning only once semaphore_ is set.
    MOXNtpTime blockStart_{};
};

} // namespace

} // namespace pavo::pres::psService

using namespace pavo::pres::psService;

extern "C" {

struct REDAExclusiveArea *PRESPsWriterGroup_getEA(struct PRESPsWriterGroup *group,
                                                  struct REDAWorker *worker) {
    PublisherRecord record(group, worker);
    // The record is closed on return, so the caller gets the area without holding the publisher's
    // record.
    return record.gone() ? nullptr : record.area();
}

// The record is open only while the area is looked up; entering the area happens after that. Each
// successful lock needs its own unlock by the same worker.
int PRESPsWriterGroup_lock(struct PRESPsWriterGroup *group, struct REDAWorker *worker) {
    return enterOrLeaveGroupArea(PRESPsWriterGroup_getEA(group, worker), true, worker) ? 1 : 0;
}

int PRESPsWriterGroup_unlock(struct PRESPsWriterGroup *group, struct REDAWorker *worker) {
    return enterOrLeaveGroupArea(PRESPsWriterGroup_getEA(group, worker), false, worker) ? 1 : 0;
}

struct REDACursor *PRESPsWriterGroup_getPsWriterIterator(struct PRESPsWriterGroup *group,
                                                         int32_t *count,
                                                         struct REDAWorker *worker) {
    if (group == nullptr) {
        return nullptr;
    }
    // Without a count the publisher's record is not opened at all. With one, the record is closed
    // again before the iterator starts.
    if (count != nullptr) {
        PublisherRecord record(group, worker);
        if (record.rw() == nullptr) {
            return nullptr;
        }
        *count = record.rw()->endpointCount;
    }
    return startEndpointIterator(serviceOf(group)->cursors.writer[kWriterWalkCursor],
                                 writerTableName(), worker);
}

void PRESPsWriterGroup_returnPsWriterIterator(struct REDACursor *iterator) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
}

// On success the publisher stays locked until endGetPsWriters, so the two calls must be paired. If
// no iterator can be had, the lock is released here and the caller has nothing to undo; if the
// lock itself fails, *iterator is not written.
int PRESPsWriterGroup_beginGetPsWriters(struct PRESPsWriterGroup *group,
                                        struct REDACursor **iterator, int32_t *count,
                                        struct REDAWorker *worker) {
    if (!PRESPsWriterGroup_lock(group, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESPsWriterGroup_lock");
        return 0;
    }
    *iterator = PRESPsWriterGroup_getPsWriterIterator(group, count, worker);
    if (*iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s,
                          "PRESPsWriterGroup_getPsWriterIterator");
        (void)PRESPsWriterGroup_unlock(group, worker);
        return 0;
    }
    return 1;
}

struct PRESLocalEndpoint *PRESPsWriterGroup_getNextPsWriter(struct PRESPsWriterGroup *group,
                                                            int *failReason,
                                                            struct REDACursor *iterator,
                                                            struct REDAWorker *) {
    // The general error is set first, so it stands for a null argument as well; the shared step
    // may replace it.
    setFailReason(failReason, PRES_RETURN_ERROR);
    if (group == nullptr || iterator == nullptr) {
        return nullptr;
    }
    // The iterator runs on the writer table, so the publisher's object id is passed along to pick
    // out its own writers.
    return nextEndpointOfGroup<PRESPsServiceWriterRW>(
        group->head.entity.guid.objectId, failReason, iterator, writerTableName(),
        [](PRESPsServiceWriterRW *rw) { return rw->endpoint; });
}

int PRESPsWriterGroup_endGetPsWriters(struct PRESPsWriterGroup *group, struct REDACursor *iterator,
                                      struct REDAWorker *worker) {
    // Undoes the steps of beginGetPsWriters in reverse: the iterator goes first, then the lock.
    // The iterator is gone even if the unlock then fails.
    PRESPsWriterGroup_returnPsWriterIterator(iterator);
    if (!PRESPsWriterGroup_unlock(group, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "PRESPsWriterGroup_unLock");
        return 0;
    }
    return 1;
}

struct PRESInstanceHandle *
PRESPsWriterGroup_getInstanceHandle(const struct PRESPsWriterGroup *group,
                                    struct PRESInstanceHandle *handle) {
    pavo::pres::participant::makeInstanceHandle(handle, group->head.entity.guid);
    return handle;
}

int PRESPsWriterGroup_beginCoherentChanges(struct PRESPsWriterGroup *group, int *failReason,
                                           struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PublisherRecord record(group, worker);
    if (!record.enabled()) {
        return 0;
    }
    PRESPsWriterGroup *g = record.group();
    const PRESPresentationQosPolicy &presentation = g->presentation.presentation;
    // The depth rises before the policy is looked at, so begin and end stay paired for a publisher
    // without coherent access too. Only the step from 0 to 1 starts a set; a nested begin just
    // counts.
    if (++record.rw()->openCoherentSectionCount != 1 || presentation.coherentAccess == 0) {
        return 1;
    }
    // With access scope 2 the set is given the number that follows the group's present one: at 41,
    // the set gets 42. With another scope the number is marked unknown.
    g->groupCoherentSetSn =
        presentation.accessScope == 2 ? pavo::reda::snPlusOne(groupSn(g)) : pavo::reda::kSnUnknown;
    const REDASequenceNumber setSn = g->groupCoherentSetSn;
    return forEachWriter(
               serviceOf(group), g->head.entity.guid.objectId, worker,
               [&](REDACursor *, PRESPsServiceWriterRW *rw) {
                   // Set on writers that are not enabled as well, though their history is not
                   // told; CoherentSetEnd clears it for both.
                   rw->inGroupCoherentSection = 1;
                   if (!isEnabled(rw)) {
                       return true;
                   }
                   return PRESWriterHistoryDriver_beginCoherentChanges(
                              rw->historyDriver,
                              reinterpret_cast<const PAVO_WriterHistory_CoherentSetInfo *>(&setSn),
                              worker) != 0;
               })
               ? 1
               : 0;
}

// Only the end that matches the outermost begin closes the set: after two begins, the first end
// lowers the depth from 2 to 1 and returns 1 with nothing sent.
int PRESPsWriterGroup_endCoherentChanges(struct PRESPsWriterGroup *group, int *failReason,
                                         struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PRESPsWriterGroup *g = nullptr;
    {
        PublisherRecord record(group, worker);
        if (!record.enabled()) {
            return 0;
        }
        int32_t &depth = record.rw()->openCoherentSectionCount;
        // Tested before the decrement, so an end without a begin gets its own reason and the depth
        // cannot go below zero.
        if (depth == 0) {
            setFailReason(failReason, PRES_RETURN_NO_COHERENT_SET);
            return 0;
        }
        // Kept outside the block, as the group is still needed after the publisher's record has
        // been closed.
        g = record.group();
        if (--depth > 0 || g->presentation.presentation.coherentAccess == 0) {
            return 1;
        }
    }
    // The publisher's area is left: the walk takes each writer's in turn and
    // may wait for room in a history.
    CoherentSetEnd end(serviceOf(group), g, failReason, worker);
    return end.run() ? 1 : 0;
}

int PRESPsWriterGroup_suspendPublications(struct PRESPsWriterGroup *group, int *failReason,
                                          struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PublisherRecord record(group, worker);
    if (!record.enabled()) {
        return 0;
    }
    // Calls nest, and only the count changes here: two suspensions need two resumes.
    ++record.rw()->suspendedPublicationCount;
    return 1;
}

int PRESPsWriterGroup_resumePublications(struct PRESPsWriterGroup *group, int *failReason,
                                         struct REDAWorker *worker) {
    setFailReason(failReason, PRES_RETURN_ERROR);
    PublisherRecord record(group, worker);
    if (!record.enabled()) {
        return 0;
    }
    // Tested first, so a resume without a suspension gets its own reason and the count stays at
    // zero.
    if (record.rw()->suspendedPublicationCount == 0) {
        setFailReason(failReason, PRES_RETURN_NO_SUSPEND_PUBLICATIONS_CALL);
        return 0;
    }
    --record.rw()->suspendedPublicationCount;
    return 1;
}

} // extern "C"
