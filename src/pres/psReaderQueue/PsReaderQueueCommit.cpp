// The commit side of the unkeyed reader queue: one entry through every
// filter into the application queue, and the two walks over a writer's
// pending entries (the first-relevant walk and the in-order commit walk)
// with coherent sets held until they are known to be complete.
#include "pres/generationCount.hpp"
#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueWireI.h"

namespace {

using namespace pavo::pres::psq;
using pavo::reda::snIsUnknown;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Writer = PRESPsReaderQueueRemoteWriterQueue;
using Sn = REDASequenceNumber;

constexpr int32_t kDurableStorageService = 1;

int compareSn(const Sn &a, const Sn &b) {
    return REDASequenceNumber_compare(&a, &b);
}

int32_t sampleCount(const Entry *e) {
    return REDAInlineList_getSize(&e->sampleList);
}

Sample *firstSampleOf(Entry *e) {
    return reinterpret_cast<Sample *>(REDAInlineList_getFirst(&e->sampleList));
}

Sample *lastSampleOf(Entry *e) {
    return reinterpret_cast<Sample *>(REDAInlineList_getLast(&e->sampleList));
}

Entry *entryOf(REDASkiplistNode *node) {
    return static_cast<Entry *>(node->userData);
}

// An unknown set number marks an entry outside any coherent set, so this test has to come before
// set numbers are used to decide on holding or dropping an entry.
bool inCoherentSet(const Entry *e) {
    return !snIsUnknown(e->coherentSetInfo.coherentSetSn);
}

void setZero(int32_t *out) {
    if (out != nullptr) {
        *out = 0;
    }
}

// The lost and rejected outputs of a commit, accumulated over its entries.
struct Outcome {
    // The pointers may each be null, for a caller that does not want that output. A reason has
    // meaning only beside a count above zero, as clear() resets the counts and leaves the reasons
    // as they were.
    int32_t *lostCount;
    int32_t *lostReason;
    int32_t *rejectedCount;
    int32_t *rejectedReason;

    void clear() const {
        setZero(lostCount);
        setZero(rejectedCount);
    }
    // A count of zero or less returns before the reason is written, so the reason left at the end
    // is that of the last real loss and not of a later step that lost nothing.
    void lose(int32_t n, int32_t reason) const {
        if (n <= 0) {
            return;
        }
        if (lostCount != nullptr) {
            *lostCount += n;
        }
        if (lostReason != nullptr) {
            *lostReason = reason;
        }
    }
    void add(int32_t lost, int32_t lostWhy, int32_t rejected, int32_t rejectedWhy) const {
        lose(lost, lostWhy);
        if (rejected > 0) {
            if (rejectedCount != nullptr) {
                *rejectedCount += rejected;
            }
            if (rejectedReason != nullptr) {
                *rejectedReason = rejectedWhy;
            }
        }
    }
};

void raiseCommitted(Queue *q, PRESReaderQueueVirtualWriter *vw, const Sn &sn) {
    if (vw != nullptr && !snIsUnknown(sn)) {
        PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(q->virtualReader, vw, &sn);
    }
}

// Takes one sample out of its entry and the queue's counts.
void removeSample(Queue *q, Sample *s) {
    // The loops in this code fetch the first or last sample again after this call and test the
    // list's size, so they rely on the sample having left the entry's sampleList here.
    PRESPsReaderQueue_returnQueueSample(q, s);
    --q->totalSampleCount;
}

// The counter is chosen by pointer to member, so one null test on cacheStatus covers all the
// statistics. A queue without a cacheStatus keeps none.
void countStatus(Queue *q, int64_t PRESPsDataReaderCacheStatus::*counter, int64_t n) {
    if (q->base.cacheStatus != nullptr) {
        q->base.cacheStatus->*counter += n;
    }
}

void unlinkPolled(Queue *q, Entry *e) {
    // The unread mark moves on while polledNext still holds the successor. After the links are
    // cleared below, the mark would become null and hide the entries behind this one.
    if (q->firstUnreadEntry == e) {
        q->firstUnreadEntry = e->polledNext;
    }
    (e->polledPrevious != nullptr ? e->polledPrevious->polledNext : q->polledFirst) = e->polledNext;
    (e->polledNext != nullptr ? e->polledNext->polledPrevious : q->polledLast) = e->polledPrevious;
    e->polledNext = e->polledPrevious = nullptr;
    e->removed = 1;
}

// Only the links, the removed flag and the unread mark change here. polledCount and the read and
// unread entry counts belong to the caller, as link() shows.
void appendPolled(Queue *q, Entry *e) {
    e->polledPrevious = q->polledLast;
    e->polledNext = nullptr;
    (q->polledLast != nullptr ? q->polledLast->polledNext : q->polledFirst) = e;
    q->polledLast = e;
    e->removed = 0;
    // A mark already set points at an older entry and stays there. The new entry takes it only
    // when no entry held it.
    if (q->firstUnreadEntry == nullptr) {
        q->firstUnreadEntry = e;
    }
}

// Every filter of one entry, then its link into the application queue.
struct Commit {
    Queue *q;
    Outcome out;
    Entry *e;
    const MOXNtpTime *receptionTime;
    const MOXNtpTime *now;
    Writer *w;
    // Both numbers start as unknown and stay so for an entry without samples, in which case
    // recordCommitted does nothing.
    Sn lastVirtualSn{-1, 0xFFFFFFFFu};
    Sn lastSn{-1, 0xFFFFFFFFu};
    // Set when this commit brings the instance back to alive, so that link() also reports the
    // state change to the query conditions, after it has reported the new entry.
    bool stateChanged = false;
    uint32_t *changed = nullptr; // the changed query-condition words

    const PRESPsReaderQueueProperty &p() const { return q->property; }

    // Records the entry's last numbers as committed, for a dropped entry (null argument) as well
    // as a linked one. A filtered sample is thereby finished with, and a later copy of it counts
    // as a duplicate. An entry that has no virtual writer records nothing.
    void recordCommitted(Entry *entry) {
        if (e->virtualWriter != nullptr && !snIsUnknown(lastVirtualSn)) {
            PRESPsReaderQueue_updateLastCommitedSn(q, entry, e->virtualWriter, &lastVirtualSn,
                                                   w != nullptr ? w->virtualWriter : nullptr,
                                                   &lastSn);
        }
    }
    // The common exit for an entry that fails a filter. Samples trimmed earlier have already left
    // totalSampleCount through removeSample, so just those still in the entry are subtracted, and
    // this must happen before the entry is returned. The entry must not be used afterwards.
    int drop() {
        recordCommitted(nullptr);
        q->totalSampleCount -= sampleCount(e);
        PRESPsReaderQueue_returnQueueEntry(q, e);
        return 0;
    }
    // Removes the samples from the front while pred holds; true when the
    // entry still has one.
    template <class Pred> bool trimFront(Pred pred, int64_t PRESPsDataReaderCacheStatus::*counter) {
        for (Sample *s = firstSampleOf(e); s != nullptr; s = firstSampleOf(e)) {
            if (!pred(s)) {
                break;
            }
            removeSample(q, s);
            if (counter != nullptr) {
                countStatus(q, counter, 1);
            }
        }
        return sampleCount(e) > 0;
    }
    // Fails only when all the conditions hold together: directCommunication is 0, the kind is 2 or
    // 3, and a known writer has another writerKind than the one exempted. An entry without a
    // writer passes.
    bool durabilityPasses() const {
        const PRESDurabilityQosPolicy &d = p().durability;
        return !(d.directCommunication == 0 && (d.kind == 2 || d.kind == 3) && w != nullptr &&
                 w->writerKind != kDurableStorageService);
    }
    bool virtualDuplicates();
    void acknowledgeCarrier(const Sn &sn) const;
    bool ownershipPasses();
    bool contentFilterPasses();
    bool timeFilterPasses();
    void becomeAlive();
    void link();
    int run();
};

// Acknowledges the carrying writer's own numbers from one past the last committed up to sn. With 7
// committed and sn 10, the range is 8 to 10; with sn 6 it is empty and nothing is sent on. The
// writer w must not be null, which virtualDuplicates has checked before calling.
void Commit::acknowledgeCarrier(const Sn &sn) const {
    PRESReaderQueueVirtualWriter *own = w->virtualWriter;
    if (p().reliability.acknowledgmentKind == 0 || own == nullptr || snIsUnknown(sn)) {
        return;
    }
    Sn first = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(q->virtualReader, own);
    REDASequenceNumber_plusplus(&first);
    if (compareSn(first, sn) <= 0 &&
        !PRESPsReaderQueue_acknowledgeVirtualSamples(q, own, nullptr, &first, &sn, nullptr)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                          "automatically acknowledge duplicate sample");
    }
}

// Finds the entry's virtual writer and trims the samples this reader already committed from it.
// False means that no sample is left, or that the virtual writer could not be had; run() drops the
// entry in both cases.
bool Commit::virtualDuplicates() {
    PRESReaderQueueVirtualWriterList *list = q->virtualWriterList;
    if (list == nullptr || w == nullptr) {
        return true;
    }
    // An entry carrying another, non-zero virtual GUID was relayed for a different origin and
    // needs that origin's virtual writer. A zero GUID, or the writer's own, uses the one the
    // writer already has.
    if (!sameGuid(e->virtualGuid, w->virtualGuid) && !isZero(e->virtualGuid)) {
        int32_t failCode = 0;
        e->virtualWriter = PRESReaderQueueVirtualWriterList_assertVirtualWriter(
            list, q->virtualReader, &failCode, &e->virtualGuid, 1);
        if (e->virtualWriter == nullptr) {
            // Code 3 is accounted as a loss with its own reason and logged as a warning. Other
            // failures are logged as an exception and add nothing to the lost count.
            if (failCode == 3) {
                out.lose(sampleCount(e), PRES_PS_READER_QUEUE_LOST_VIRTUAL_WRITER_LIMIT);
                PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
            } else {
                PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
            }
            return false;
        }
    } else {
        e->virtualWriter = w->virtualWriter;
    }
    PRESReaderQueueVirtualWriter *vw = e->virtualWriter;
    if (vw == nullptr) {
        return true;
    }
    // This reader's own number: a copy another reader of a shared list
    // committed is no duplicate here.
    const Sn last = PRESReaderQueueVirtualReader_getLastCommittedVirtualSn(q->virtualReader, vw);
    // The loop relies on ascending numbers within the entry. With 12 as the last committed number
    // and samples 11, 12 and 13, the first two are removed and 13 stops the loop.
    for (Sample *s = firstSampleOf(e); s != nullptr; s = firstSampleOf(e)) {
        if (compareSn(s->originalWriterSn, last) > 0) {
            break;
        }
        // The writer's own virtual writer counts physical numbers. With
        // application acknowledgement those up to the copy are used up now:
        // the writer waits for every sample it sent, and the copy's number
        // would be skipped once the mark passes it.
        if (vw != w->virtualWriter) {
            // This must come before the raise below: the range to acknowledge starts one past the
            // last committed number, so raising that number first would leave the range empty.
            acknowledgeCarrier(s->sequenceNumber);
            raiseCommitted(q, w->virtualWriter, s->sequenceNumber);
        }
        removeSample(q, s);
        countStatus(q, &PRESPsDataReaderCacheStatus::virtualDuplicateDroppedSampleCount, 1);
    }
    return sampleCount(e) > 0;
}

// Applies only to ownershipKind 1, where an entry passes if its writer is the owner, can become
// the owner, or, with virtualOwnership 1, carries the owner's virtual GUID.
bool Commit::ownershipPasses() {
    if (p().ownershipKind != 1 || w == nullptr) {
        return true;
    }
    // The writer's strength and deadline mark are refreshed even if the entry is then dropped. The
    // strength must be stored first, as a takeover below copies ownerStrength from the writer.
    w->ownershipStrength = e->ownershipStrength;
    w->missedDeadline = 0;
    // An all-zero ownerGuid means that there is no owner yet, so it must not count as a match;
    // such a queue goes on to the shouldBeOwner test.
    if (sameGuid(q->ownerGuid, w->writerGuid) && !isZero(q->ownerGuid)) {
        if (e->ownershipStrength == q->ownerStrength) {
            return true;
        }
        // The owner has become weaker, so another writer may now outrank it. Ownership is worked
        // out again before this entry is judged, and the entry is dropped if its writer lost the
        // ownership in the process.
        if (e->ownershipStrength < q->ownerStrength && q->hasFiniteDeadline) {
            PRESPsReaderQueue_recalculateOwnership(q, 0);
            if (!sameGuid(q->ownerGuid, w->writerGuid)) {
                countStatus(q, &PRESPsDataReaderCacheStatus::counter8, sampleCount(e));
                return false;
            }
        }
        q->ownerStrength = e->ownershipStrength;
        return true;
    }
    if (PRESPsReaderQueue_shouldBeOwner(q, w)) {
        q->ownerGuid = w->writerGuid;
        q->ownerVirtualGuid = w->virtualGuid;
        q->ownerStrength = w->ownershipStrength;
        return true;
    }
    // Another writer that relays the owner's virtual GUID may pass its samples without taking
    // ownership, so the owner fields stay as they are.
    if (p().virtualOwnership == 1 && sameGuid(e->virtualGuid, q->ownerVirtualGuid)) {
        return true;
    }
    countStatus(q, &PRESPsDataReaderCacheStatus::counter8, sampleCount(e));
    return false;
}

// An entry not directed to this reader fails even when no filter is set. Otherwise samples are
// judged one by one, and the entry passes if at least one is left.
bool Commit::contentFilterPasses() {
    if (!e->directedToThisReader) {
        return false;
    }
    const PRESReaderContentFilterPolicy *filter = q->contentFilter;
    if (filter == nullptr || !filter->enabled) {
        return true;
    }
    // The samples are all evaluated before any is removed. An evaluation that fails thus drops the
    // whole entry with no sample counted as filtered. A result of 0 stands for not evaluated yet,
    // so earlier results are reused.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
         n = n->next) {
        auto *s = reinterpret_cast<Sample *>(n);
        if (s->filterResult != 0) {
            continue;
        }
        s->filterResult = PRESPsReaderQueue_evaluateSample(q, filter, s, nullptr, nullptr);
        if (s->filterResult == 0) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "The sample couldn't be evaluated");
            return false;
        }
    }
    REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList);
    while (n != nullptr) {
        // The successor is read before the removal, since the node's links cannot be relied on
        // once its sample has been returned.
        REDAInlineListNode *next = n->next;
        auto *s = reinterpret_cast<Sample *>(n);
        if (s->filterResult == 2) {
            removeSample(q, s);
            countStatus(q, &PRESPsDataReaderCacheStatus::counter9, 1);
        }
        n = next;
    }
    return sampleCount(e) > 0;
}

// Lets at most one sample through per minimumSeparation. The window is measured from
// lastFilterTime, which link() moves, so an entry dropped here does not extend it.
bool Commit::timeFilterPasses() {
    const MOXNtpTime zero MOX_NTP_TIME_ZERO;
    if (MOXNtpTime_compare(p().minimumSeparation, zero) == 0) {
        return true;
    }
    // A zero lastFilterTime means that nothing has been linked yet, so the first entry passes.
    // With a last time of 10 s and a separation of 2 s, an entry at 11 s is dropped and one at 12
    // s passes.
    if (MOXNtpTime_compare(q->lastFilterTime, zero) != 0) {
        MOXNtpTime bound{};
        MOXNtpTime_add(bound, q->lastFilterTime, p().minimumSeparation);
        if (MOXNtpTime_compare(*now, bound) < 0) {
            countStatus(q, &PRESPsDataReaderCacheStatus::timeBasedFilterDroppedSampleCount,
                        sampleCount(e));
            return false;
        }
    }
    // The samples of one entry share a single arrival time, so they cannot be separated from each
    // other. They are removed from the back until just the first remains.
    while (sampleCount(e) > 1) {
        removeSample(q, lastSampleOf(e));
        countStatus(q, &PRESPsDataReaderCacheStatus::timeBasedFilterDroppedSampleCount, 1);
    }
    return true;
}

// Puts the entry at the end of the application queue and updates what later commits compare
// against: the filter time, the last source timestamp and the source GUID. polledCount counts
// samples, while notReadEntryCount counts entries.
void Commit::link() {
    const int32_t n = sampleCount(e);
    // The entry keeps the generation counts of its arrival. run() must therefore call becomeAlive
    // first, as that may advance them.
    e->disposedGeneration = q->disposedGenerationCount;
    e->noWritersGeneration = q->noWritersGenerationCount;
    appendPolled(q, e);
    q->polledCount += n;
    q->lastFilterTime = *now;
    q->lastSampleTime = *now;
    const Sample *last = lastSampleOf(e);
    if (last != nullptr && last->hasSourceTimestamp) {
        q->lastSourceTimestamp = last->sourceTimestamp;
        q->lastSourceGuid = e->virtualGuid;
    }
    e->receptionTime = *receptionTime;
    e->filterTime = *now;
    e->receptionSequenceNumber = q->receptionSequenceNumber++;
    if (n > 0) {
        ++q->notReadEntryCount;
    }
    // The query conditions are told after the entry is linked and stamped, and a change of
    // instance state is reported after the entry itself.
    queryConditionsCommit(q, e, changed);
    if (stateChanged) {
        queryConditionsStateChanged(q, changed);
    }
    indexCommittedEntry(q, e);
}

// Runs the filters in a fixed order, and the first that leaves no sample ends the commit through
// drop(). Returns 1 if the entry was linked and 0 if it was returned to the queue, after which the
// caller must not touch it.
int Commit::run() {
    out.clear();
    // An entry for another topic query leaves without going through drop(), so its numbers are not
    // recorded as committed.
    if (e->otherTopicQuery) {
        q->totalSampleCount -= sampleCount(e);
        PRESPsReaderQueue_returnQueueEntry(q, e);
        return 0;
    }
    if (q->base.topicQueryMode == 2) {
        PRESReaderQueueSampleTopicQueryInfo info{
            0, firstSampleOf(e) != nullptr ? firstSampleOf(e)->expectedTopicQuerySampleCount : -1};
        PRESReaderQueue_processTopicQuerySample(&q->base, &info, &e->virtualGuid);
    }
    // The last numbers are taken before any filter trims the entry. Were they read later, a
    // trimmed tail would not be recorded and the samples could be taken again.
    if (const Sample *last = lastSampleOf(e); last != nullptr) {
        lastVirtualSn = last->originalWriterSn;
        lastSn = last->sequenceNumber;
    }
    if (!durabilityPasses() || !virtualDuplicates()) {
        return drop();
    }
    // State 1 is the verdict of decideSet that the set is incomplete. An entry that reaches this
    // point with it is lost when incomplete sets are to be dropped.
    if (inCoherentSet(e) && e->coherentSetInfo.state == 1 &&
        p().presentation.dropIncompleteCoherentSet == 1) {
        out.lose(sampleCount(e), PRES_PS_READER_QUEUE_LOST_INCOMPLETE_COHERENT_SET);
        return drop();
    }
    // An equal timestamp counts as old too. A sample without a source timestamp cannot be
    // compared, so it stops the trimming.
    if (p().filterOldSamples && !trimFront(
                                    [this](const Sample *s) {
                                        return s->hasSourceTimestamp &&
                                               MOXNtpTime_compare(s->sourceTimestamp,
                                                                  q->lastSourceTimestamp) <= 0;
                                    },
                                    nullptr)) {
        return drop();
    }
    if (!ownershipPasses()) {
        return drop();
    }
    // This trim has no condition in front of it and fails on an empty entry, and the later filters
    // let an entry pass only with a sample left. So link() gets at least one sample.
    if (!trimFront([](const Sample *s) { return s->ownsUserSample == 0; }, nullptr)) {
        return drop();
    }
    if (!contentFilterPasses() || !timeFilterPasses()) {
        return drop();
    }
    // Under this order a sample without a source timestamp cannot be placed and is removed from
    // the front, unlike in the filterOldSamples trim above, where it stays.
    if (p().destinationOrder.kind == 1 &&
        !trimFront(
            [this](const Sample *s) {
                return !s->hasSourceTimestamp ||
                       !PRESPsReaderQueue_isNewerSample(
                           q, w, s, receptionTime, &p().destinationOrder.sourceTimestampTolerance);
            },
            nullptr)) {
        return drop();
    }
    if (q->instanceState != PRES_INSTANCE_STATE_ALIVE) {
        PRESPsReaderQueue_becomeAlive(q);
        stateChanged = true;
    }
    link();
    // Pruning follows the link so that the new samples count towards the depth, and it takes the
    // oldest entries first.
    PRESPsReaderQueue_pruneHistory(q);
    // The expiry is counted from filterTime, which link() has just set: an entry filtered at 10 s
    // with a lifespan of 5 s expires at 15 s. Without a writer or a finite lifespan it does not
    // expire.
    if (w == nullptr || !isFinite(w->lifespan)) {
        e->lifespan = MOXNtpTime MOX_NTP_TIME_INFINITE;
        e->lifespanExpiry = MOXNtpTime MOX_NTP_TIME_INFINITE;
    } else {
        e->lifespan = w->lifespan;
        MOXNtpTime_add(e->lifespanExpiry, e->filterTime, w->lifespan);
    }
    recordCommitted(e);
    if (p().reliability.acknowledgmentKind != 0) {
        e->autoAcknowledge = 1;
    }
    return 1;
}

// One walk over a writer's pending entries.
struct Walk {
    // A walk takes pending entries from the front of the writer's list. result collects the return
    // values of the commits by OR, so it is non-zero once one entry was committed.
    Queue *q;
    Outcome out;
    Writer *w;
    const MOXNtpTime *receptionTime;
    const MOXNtpTime *now;
    uint32_t *changed;
    REDAWorker *worker;
    int result = 0;

    const PRESCstReaderCollatorPresentation &presentation() const {
        return q->property.presentation;
    }
    // The head node holds no entry. Its level 0 link leads to the lowest pending number, and
    // following forward[0] visits the entries in ascending order, which the walks' early stops
    // depend on.
    REDASkiplistNode *first() const { return w->entrySkiplist.head->forward[0]; }

    // Takes the entry out of the pending list and the writer's counts.
    void unlinkPending(Entry *e) {
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(&w->entrySkiplist, e);
        if (node == nullptr) {
            PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "node");
        } else {
            REDASkiplist_deleteNode(&w->entrySkiplist, node);
        }
        w->pendingSampleCount -= sampleCount(e);
    }
    // Removes an entry without committing it, so the samples leave the pending, writer and queue
    // totals at once. The count is taken first, as the entry is gone after the last call. No
    // virtual number is recorded for it.
    void discard(Entry *e) {
        const int32_t n = sampleCount(e);
        unlinkPending(e);
        w->sampleCount -= n;
        q->totalSampleCount -= n;
        PRESPsReaderQueue_returnQueueEntry(q, e);
    }
    void commit(Entry *e) {
        unlinkPending(e);
        hand(e);
    }
    // An entry out of the pending list and its count to the application
    // queue (or its virtual writer's queue).
    void hand(Entry *e) {
        int32_t lost = 0;
        int32_t lostWhy = 0;
        int32_t rejected = 0;
        int32_t rejectedWhy = 0;
        int ok = 0;
        // Each entry's call clears its word: the walk reports every slot.
        uint32_t slots = 0;
        if (q->property.virtualWriterMode == 2) {
            // Still counted for the writer while parked as a virtual sample.
            ok = PRESPsReaderQueue_addQueueEntryToVirtualWriterQueue(
                q, &lost, &lostWhy, &rejected, &rejectedWhy, w, e, receptionTime, now, nullptr,
                &slots, worker);
        } else {
            // Subtracted before the call, because the commit may trim the entry or return it, and
            // its size could then no longer be read.
            w->sampleCount -= sampleCount(e);
            ok = PRESPsReaderQueue_addQueueEntryToPolled(q, &lost, &lostWhy, &rejected,
                                                         &rejectedWhy, e, receptionTime, now, w,
                                                         nullptr, &slots, worker);
        }
        if (changed != nullptr) {
            *changed |= slots;
        }
        // The entry's results arrive in local counts since addQueueEntryToPolled clears its
        // outputs at the start. Handing it the walk's own pointers would erase the losses of
        // earlier entries.
        out.add(lost, lostWhy, rejected, rejectedWhy);
        result |= ok;
    }
    // Raises lastClosedCoherentSetSn over the pending entries up to limit
    // (inclusive); a NULL limit walks them all.
    void trackClosedSets(const Sn *limit, const Sn *runStart) {
        Sn current{-1, 0xFFFFFFFFu};
        Sn closed{-1, 0xFFFFFFFFu};
        Sn running = runStart != nullptr ? *runStart : Sn{};
        for (REDASkiplistNode *n = first(); n != nullptr; n = n->forward[0]) {
            const Entry *e = entryOf(n);
            if (limit != nullptr && compareSn(e->sequenceNumber, *limit) > 0) {
                break;
            }
            // From runStart on, numbers must follow without a gap. With runStart 10 and entries 8,
            // 10, 11 and 13, the scan stops before 13: the missing 12 might still belong to the
            // set of 11.
            if (runStart != nullptr && compareSn(e->sequenceNumber, *runStart) >= 0) {
                if (compareSn(e->sequenceNumber, running) != 0) {
                    break;
                }
                REDASequenceNumber_plusplus(&running);
            }
            const Sn &set = e->coherentSetInfo.coherentSetSn;
            if (compareSn(set, current) != 0 && !snIsUnknown(current)) {
                closed = current;
            }
            current = set;
        }
        // Moves forward only, since setClosed treats all set numbers up to this one as closed.
        if (!snIsUnknown(closed) && (snIsUnknown(w->lastClosedCoherentSetSn) ||
                                     compareSn(closed, w->lastClosedCoherentSetSn) > 0)) {
            w->lastClosedCoherentSetSn = closed;
        }
    }
    bool setClosed(const Entry *e) const {
        return !snIsUnknown(w->lastClosedCoherentSetSn) &&
               compareSn(e->coherentSetInfo.coherentSetSn, w->lastClosedCoherentSetSn) <= 0;
    }
    // Decision b: false when the walk must stop at this entry.
    bool coherent(REDASkiplistNode *node, bool *handled) {
        Entry *e = entryOf(node);
        *handled = false;
        // State 0 is undecided, 1 incomplete and 2 complete. The test may leave 0 when the end of
        // the set is not known yet, and is then tried again on a later walk.
        if (e->coherentSetInfo.state == 0) {
            PRESPsReaderQueueRemoteWriterQueue_processCoherentSetSamples(w, node);
        }
        if (e->coherentSetInfo.state == 1 && presentation().dropIncompleteCoherentSet == 1 &&
            presentation().accessScope != 2) {
            // The entry is returned to the queue here, and handled tells the caller to fetch the
            // first node again instead of committing it.
            out.lose(sampleCount(e), PRES_PS_READER_QUEUE_LOST_INCOMPLETE_COHERENT_SET);
            discard(e);
            *handled = true;
            return true;
        }
        // The set may still grow, so the walk waits at this entry. nextCommittalSn rises no
        // further than the entry's own number, which marks it as not yet committed.
        if (e->coherentSetInfo.state != 1 && !setClosed(e)) {
            raiseNext(e->sequenceNumber);
            return false;
        }
        return true;
    }
    void raiseNext(const Sn &sn) {
        if (compareSn(sn, w->nextCommittalSn) > 0) {
            w->nextCommittalSn = sn;
        }
    }
    void firstRelevant(const Sn &sn, bool lost);
    void commitRun(const Sn &sn);
};

// Settles the pending entries numbered below sn: they are committed, or given up if the writer can
// no longer supply what was missing (lost). The entry numbered sn stays for commitRun.
void Walk::firstRelevant(const Sn &sn, bool lost) {
    const bool coherentAccess = presentation().coherentAccess != 0;
    if (coherentAccess) {
        // A loss moves the start of the complete view up to sn, so decideSet finds sets that began
        // earlier incomplete. Without a loss, the first call alone sets it.
        if (lost || snIsUnknown(w->firstAvailableSn)) {
            w->firstAvailableSn = sn;
        }
        if (!lost) {
            trackClosedSets(&sn, nullptr);
        }
    }
    for (REDASkiplistNode *n = first(); n != nullptr; n = first()) {
        Entry *e = entryOf(n);
        if (compareSn(e->sequenceNumber, sn) >= 0) {
            break;
        }
        // On a loss, an entry in a coherent set survives only if coherent access is on and
        // incomplete sets may be delivered. Other entries below sn are counted as lost by the
        // writer.
        if (lost && (!inCoherentSet(e) || !coherentAccess ||
                     presentation().dropIncompleteCoherentSet == 1)) {
            out.lose(sampleCount(e), PRES_PS_READER_QUEUE_LOST_BY_WRITER);
            discard(e);
            continue;
        }
        if ((lost || coherentAccess) && inCoherentSet(e)) {
            bool handled = false;
            if (!coherent(n, &handled)) {
                // Returns without the final raiseNext(sn), which would move nextCommittalSn past
                // the entry that is still held.
                return;
            }
            if (handled) {
                continue;
            }
        }
        commit(e);
    }
    raiseNext(sn);
}

// Commits what is pending below sn and then the unbroken run that starts at sn. With sn 5 and
// entries 3, 5, 6 and 8, it commits 3, 5 and 6, stops at 8 and leaves nextCommittalSn at 7 or
// higher.
void Walk::commitRun(const Sn &sn) {
    const bool coherentAccess = presentation().coherentAccess != 0;
    if (coherentAccess && first() != nullptr) {
        trackClosedSets(nullptr, &sn);
        // A set as large as the per-writer limit cannot wait for its end.
        Entry *head = entryOf(first());
        // Finds the last entry the commit loop below could reach, by the same gap rule, without
        // removing anything yet.
        Entry *last = head;
        Sn running = sn;
        for (REDASkiplistNode *n = first(); n != nullptr; n = n->forward[0]) {
            Entry *e = entryOf(n);
            if (compareSn(e->sequenceNumber, sn) >= 0) {
                if (compareSn(e->sequenceNumber, running) != 0) {
                    break;
                }
                REDASequenceNumber_plusplus(&running);
            }
            last = e;
        }
        const int32_t limit = q->property.maxSamplesPerRemoteWriter;
        // Applies when the head and the last entry of the run share one set and the pending
        // samples have reached the limit. Moving firstAvailableSn one past the set's number makes
        // decideSet call it incomplete: for set 5 it becomes 6, and 5 is below 6. A negative limit
        // turns this off.
        if (inCoherentSet(head) &&
            compareSn(last->coherentSetInfo.coherentSetSn, head->coherentSetInfo.coherentSetSn) ==
                0 &&
            limit >= 0 && (w->pendingSampleCount >= limit || w->pendingSampleCount < 0)) {
            w->firstAvailableSn = head->coherentSetInfo.coherentSetSn;
            REDASequenceNumber_plusplus(&w->firstAvailableSn);
        }
    }
    Sn running = sn;
    // The first node is fetched anew each time, because committing or discarding has taken the
    // previous one out of the list.
    for (REDASkiplistNode *n = first(); n != nullptr; n = first()) {
        Entry *e = entryOf(n);
        if (compareSn(e->sequenceNumber, sn) >= 0) {
            if (compareSn(e->sequenceNumber, running) != 0) {
                break;
            }
            REDASequenceNumber_plusplus(&running);
        }
        if (coherentAccess && inCoherentSet(e)) {
            bool handled = false;
            if (!coherent(n, &handled)) {
                return;
            }
            if (handled) {
                continue;
            }
        }
        commit(e);
    }
    // running is one past the last number of the run, or sn itself if no entry had that number.
    raiseNext(running);
}

// A count of -1 leaves the totals alone. Otherwise the writer's count is rebuilt and the queue
// total follows by the difference: with writer 6 and queue 20, parts of 1, 2 and 2 give writer 5
// and queue 19.
void accountServiceHeld(Queue *q, Writer *w, int32_t serviceHeldCount) {
    if (serviceHeldCount == -1) {
        return;
    }
    q->totalSampleCount -= w->sampleCount;
    w->sampleCount = w->virtualQueuedCount + w->pendingSampleCount + serviceHeldCount;
    q->totalSampleCount += w->sampleCount;
}

// Shared body of commitData and lostData: first the entries below sn, then the run from sn. The
// order keeps commits in sequence, and a loss must move firstAvailableSn before the second walk
// judges any set.
int settle(Queue *q, const Outcome &out, Writer *w, const Sn *sn, int32_t serviceHeldCount,
           bool lost, const MOXNtpTime *receptionTime, const MOXNtpTime *now, uint32_t *stateBits,
           uint32_t *changed, REDAWorker *worker) {
    out.clear();
    if (q == nullptr || w == nullptr || sn == nullptr) {
        return 0;
    }
    accountServiceHeld(q, w, serviceHeldCount);
    // Each walk clears its own outputs on entry, so the two need separate counts that are added up
    // afterwards. If both lost samples, the reason of the second is the one reported.
    int32_t lost1 = 0;
    int32_t lostWhy1 = 0;
    int32_t rej1 = 0;
    int32_t rejWhy1 = 0;
    int32_t lost2 = 0;
    int32_t lostWhy2 = 0;
    int32_t rej2 = 0;
    int32_t rejWhy2 = 0;
    // Both walks OR into the same changed words and neither clears them, so the caller has to zero
    // them beforehand. The status bits are read once, after both.
    int result = PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
        q, &lost1, &lostWhy1, &rej1, &rejWhy1, w, sn, lost ? 1 : 0, receptionTime, now, nullptr,
        changed, worker);
    result |= PRESPsReaderQueue_commitRemoteWriterQueue(
        q, &lost2, &lostWhy2, &rej2, &rejWhy2, w, sn, receptionTime, now, nullptr, changed, worker);
    out.add(lost1, lostWhy1, rej1, rejWhy1);
    out.add(lost2, lostWhy2, rej2, rejWhy2);
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

// What follows a coherent set for its completeness test: the next set's
// number, or a plain sample's number, and how far above the set's last
// sample it may lie.
struct SetFollower {
    Sn sn;
    int64_t within;
};

// The completeness test of the set whose first pending entry is node, once
// the set is known to have ended. Its follower is the pending entry after
// the set unless given: a DATA not held (refused) may follow the set instead.
void decideSet(Writer *w, REDASkiplistNode *node, const SetFollower *given) {
    Entry *head = entryOf(node);
    const Sn set = head->coherentSetInfo.coherentSetSn;
    // A set that began before the reader's complete view is incomplete
    // whether it closed or not: an open set cannot hold the writer forever.
    if (!snIsUnknown(w->firstAvailableSn) && compareSn(set, w->firstAvailableSn) < 0) {
        // Only this entry is marked. As the walk removes it, the next entry of the set comes to
        // the front and gets the same verdict on its turn.
        head->coherentSetInfo.state = 1;
        return;
    }
    if (snIsUnknown(w->lastClosedCoherentSetSn) || compareSn(set, w->lastClosedCoherentSetSn) > 0) {
        return;
    }
    bool complete = true;
    // The first sample of a set carries the set's number, and the rest must follow without a gap.
    // For set 10 with samples 10, 11 and 13, the 13 meets an expected 12 and the set is
    // incomplete.
    Sn expected = set;
    REDASkiplistNode *n = node;
    for (; n != nullptr && compareSn(entryOf(n)->coherentSetInfo.coherentSetSn, set) == 0;
         n = n->forward[0]) {
        for (REDAInlineListNode *s = REDAInlineList_getFirst(&entryOf(n)->sampleList); s != nullptr;
             s = s->next) {
            if (compareSn(reinterpret_cast<Sample *>(s)->sequenceNumber, expected) != 0) {
                complete = false;
            }
            REDASequenceNumber_plusplus(&expected);
        }
    }
    if (complete) {
        // expected is the set's last number plus one.
        Sn lastOfSet = expected;
        REDASequenceNumber_minusminus(&lastOfSet);
        Sn to = set;
        int64_t allowed = 0;
        if (given != nullptr) {
            to = given->sn;
            allowed = given->within;
        } else if (n == nullptr) {
            to = set;
        } else if (!inCoherentSet(entryOf(n))) {
            Sample *f = firstSampleOf(entryOf(n));
            to = f != nullptr ? f->sequenceNumber : entryOf(n)->sequenceNumber;
            allowed = f != nullptr && f->ownsUserSample ? 2 : 1;
        } else {
            to = entryOf(n)->coherentSetInfo.coherentSetSn;
            allowed = 2;
        }
        // Checks that nothing is missing between the set's last sample and its follower. With 12
        // as the last sample and 2 allowed, a following set numbered 14 gives 2 and passes, while
        // 15 gives 3 and makes the set incomplete.
        const int64_t d = REDASequenceNumber_toInt64(&to) - REDASequenceNumber_toInt64(&lastOfSet);
        complete = d >= 0 && d <= allowed;
    }
    const int32_t state = complete ? 2 : 1;
    // The verdict goes to all the set's entries that are pending in a row, so later steps of the
    // walk read it without testing again when the set has already shrunk.
    for (REDASkiplistNode *m = node;
         m != nullptr && compareSn(entryOf(m)->coherentSetInfo.coherentSetSn, set) == 0;
         m = m->forward[0]) {
        entryOf(m)->coherentSetInfo.state = state;
    }
}

} // namespace

extern "C" {

// Takes back the not-alive sample, if one is present, before the instance turns alive. It had been
// counted as one entry, read or not read, so the matching count drops by one.
void PRESPsReaderQueue_becomeAlive(Queue *q) {
    if (q->notAliveSamplePresent) {
        queryConditionsNotAlive(q, -1, nullptr);
        q->notAliveSamplePresent = 0;
        if (q->notAliveGroupSample.sampleNode.list != nullptr && q->virtualWriterList != nullptr) {
            PRESPsReaderQueueGroupSampleList_removeSample(&q->virtualWriterList->groupSampleList,
                                                          &q->notAliveGroupSample);
        }
        if (q->notAliveSampleState == PRES_SAMPLE_STATE_READ) {
            --q->readEntryCount;
        } else {
            --q->notReadEntryCount;
        }
    }
    q->notAliveHasWriter = 0;
    // The old state must be read before it is overwritten below, as it selects which generation
    // count advances. An instance that was in neither not-alive state advances none.
    if (q->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS) {
        pavo::pres::nextGeneration(q->noWritersGenerationCount);
    } else if (q->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED) {
        pavo::pres::nextGeneration(q->disposedGenerationCount);
    }
    q->viewState = PRES_VIEW_STATE_NEW;
    q->instanceState = PRES_INSTANCE_STATE_ALIVE;
    PRESPsReaderQueue_updateInstanceStateInIndexManager(q);
}

// Applies only to historyKind 0. The depth is measured in samples, not entries, so an entry may be
// cut in part: with depth 3, 5 samples queued and 4 of them in the first entry, two go and that
// entry keeps two.
void PRESPsReaderQueue_pruneHistory(Queue *q) {
    if (q->property.historyKind != 0) {
        return;
    }
    while (q->polledCount > q->property.historyDepth && q->polledFirst != nullptr) {
        Entry *e = q->polledFirst;
        // A loaned entry is taken out whole, which can bring polledCount below the depth.
        // totalSampleCount is left alone, because the samples still occupy the queue until the
        // loan ends.
        if (e->loanCount > 0) {
            // On loan: unlinked now, finished when the loan comes back.
            const int32_t n = sampleCount(e);
            for (REDAInlineListNode *node = REDAInlineList_getFirst(&e->sampleList);
                 node != nullptr; node = node->next) {
                queryConditionsLeave(q, reinterpret_cast<Sample *>(node), nullptr);
            }
            unlinkPolled(q, e);
            q->polledCount -= n;
            // An entry counts as read if it has a read sample and as not read if it has an unread
            // one, so a partly read entry is in both counts and must leave both.
            if (e->readSampleCount > 0) {
                --q->readEntryCount;
            }
            if (e->readSampleCount < n) {
                --q->notReadEntryCount;
            }
            continue;
        }
        Sample *s = firstSampleOf(e);
        if (s == nullptr) {
            unlinkPolled(q, e);
            PRESPsReaderQueue_returnQueueEntry(q, e);
            continue;
        }
        const int32_t before = sampleCount(e);
        const bool read = s->sampleState == PRES_SAMPLE_STATE_READ;
        if (!read) {
            countStatus(q, &PRESPsDataReaderCacheStatus::counter11, 1);
        }
        --q->polledCount;
        // The query conditions must see the sample leave while it still exists, so this comes
        // before removeSample.
        queryConditionsLeave(q, s, nullptr);
        s->pruned = 1;
        // Removing the last read sample ends the entry's share in readEntryCount. For an unread
        // one, the test asks if all the others are read: with 3 samples of which 2 are read, 2 >=
        // 2 holds and notReadEntryCount drops.
        if (read) {
            if (--e->readSampleCount == 0) {
                --q->readEntryCount;
            }
        } else if (e->readSampleCount >= before - 1) {
            --q->notReadEntryCount;
        }
        removeSample(q, s);
        if (sampleCount(e) == 0) {
            unlinkPolled(q, e);
            PRESPsReaderQueue_returnQueueEntry(q, e);
        }
    }
}

void PRESPsReaderQueue_linkPolledEntry(Queue *q, Entry *e) {
    appendPolled(q, e);
}

void PRESPsReaderQueue_unlinkPolledEntry(Queue *q, Entry *e) {
    unlinkPolled(q, e);
}

int PRESPsReaderQueue_addQueueEntryToPolled(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                            int32_t *rejectedCount, int32_t *rejectedReason,
                                            Entry *e, const MOXNtpTime *receptionTime,
                                            const MOXNtpTime *now, Writer *w, uint32_t *stateBits,
                                            uint32_t *changedQueryConditions,
                                            REDAWorker * /*worker*/) {
    // With a missing argument nothing is touched, neither the outputs nor the entry, which stays
    // with the caller. The writer may be null; the filters that depend on it then let the entry
    // pass.
    if (q == nullptr || e == nullptr || receptionTime == nullptr || now == nullptr) {
        return 0;
    }
    // The words are cleared for each entry, so a caller that commits several must gather them
    // itself, as Walk::hand does.
    if (changedQueryConditions != nullptr) {
        *changedQueryConditions = 0;
    }
    Commit c{
        q, Outcome{lostCount, lostReason, rejectedCount, rejectedReason}, e, receptionTime, now, w};
    c.changed = changedQueryConditions;
    const int result = c.run();
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return result;
}

void PRESPsReaderQueueRemoteWriterQueue_processCoherentSetSamples(Writer *w,
                                                                  REDASkiplistNode *node) {
    decideSet(w, node, nullptr);
}

int PRESPsReaderQueue_updateRemoteWriterQueueFirstRelevant(
    Queue *q, int32_t *lostCount, int32_t *lostReason, int32_t *rejectedCount,
    int32_t *rejectedReason, Writer *w, const Sn *sn, int32_t lost, const MOXNtpTime *receptionTime,
    const MOXNtpTime *now, uint32_t *stateBits, uint32_t *changedQueryConditions,
    REDAWorker *worker) {
    Walk walk{q,     Outcome{lostCount, lostReason, rejectedCount, rejectedReason},
              w,     receptionTime,
              now,   changedQueryConditions,
              worker};
    // Cleared ahead of the null test, so the counts read zero even when the call does nothing.
    walk.out.clear();
    if (q == nullptr || w == nullptr || sn == nullptr) {
        return 0;
    }
    walk.firstRelevant(*sn, lost != 0);
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return walk.result;
}

int PRESPsReaderQueue_commitRemoteWriterQueue(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                              int32_t *rejectedCount, int32_t *rejectedReason,
                                              Writer *w, const Sn *sn,
                                              const MOXNtpTime *receptionTime,
                                              const MOXNtpTime *now, uint32_t *stateBits,
                                              uint32_t *changedQueryConditions,
                                              REDAWorker *worker) {
    Walk walk{q,     Outcome{lostCount, lostReason, rejectedCount, rejectedReason},
              w,     receptionTime,
              now,   changedQueryConditions,
              worker};
    walk.out.clear();
    if (q == nullptr || w == nullptr || sn == nullptr) {
        return 0;
    }
    walk.commitRun(*sn);
    if (stateBits != nullptr) {
        *stateBits = PRESPsReaderQueue_getStatusBits(q);
    }
    return walk.result;
}

int PRESPsReaderQueue_commitUnpendingEntry(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                           int32_t *rejectedCount, int32_t *rejectedReason,
                                           Writer *w, Entry *e, const Sn *sn,
                                           const MOXNtpTime *receptionTime, const MOXNtpTime *now,
                                           uint32_t *changedQueryConditions, REDAWorker *worker) {
    Walk walk{q,     Outcome{lostCount, lostReason, rejectedCount, rejectedReason},
              w,     receptionTime,
              now,   changedQueryConditions,
              worker};
    walk.out.clear();
    // The walk's run from sn: the entry at it extends the run.
    Sn running = *sn;
    // Compared before the entry is handed over, since it may have been returned by then. With sn
    // 5, an entry numbered 5 moves nextCommittalSn to at least 6, and an entry numbered 4 to at
    // least 5.
    if (compareSn(e->sequenceNumber, running) == 0) {
        REDASequenceNumber_plusplus(&running);
    }
    // The entry was counted as pending but is not taken from the skiplist here, so the count is
    // lowered directly and not through unlinkPending. No test for an open coherent set is made on
    // this path.
    w->pendingSampleCount -= sampleCount(e);
    walk.hand(e);
    walk.raiseNext(running);
    return walk.result;
}

int PRESPsReaderQueue_commitData(Queue *q, int32_t *lostCount, int32_t *lostReason,
                                 int32_t *rejectedCount, int32_t *rejectedReason, Writer *w,
                                 const Sn *sn, int32_t serviceHeldCount,
                                 const MOXNtpTime *receptionTime, const MOXNtpTime *now,
                                 uint32_t *stateBits, uint32_t *changedQueryConditions,
                                 REDAWorker *worker) {
    // Not lost: entries below sn are committed even if numbers between them are missing, except
    // where a coherent set holds the walk.
    return settle(q, Outcome{lostCount, lostReason, rejectedCount, rejectedReason}, w, sn,
                  serviceHeldCount, false, receptionTime, now, stateBits, changedQueryConditions,
                  worker);
}

int PRESPsReaderQueue_lostData(Queue *q, int32_t *lostCount, int32_t *lostReason,
                               int32_t *rejectedCount, int32_t *rejectedReason, Writer *w,
                               const Sn *sn, int32_t serviceHeldCount,
                               const MOXNtpTime *receptionTime, const MOXNtpTime *now,
                               uint32_t *stateBits, uint32_t *changedQueryConditions,
                               REDAWorker *worker) {
    // Lost: entries below sn are given up, or delivered as parts of incomplete sets where the
    // presentation allows it, before the run from sn is committed.
    return settle(q, Outcome{lostCount, lostReason, rejectedCount, rejectedReason}, w, sn,
                  serviceHeldCount, true, receptionTime, now, stateBits, changedQueryConditions,
                  worker);
}

REDAInlineList *PRESPsReaderQueue_getCommittalInfoList(Queue *q) {
    return &q->committalInfoList;
}

PRESReaderQueueComittalInfo *PRESPsReaderQueue_getCommittalInfo(Queue *q) {
    return &q->committalInfo;
}

} // extern "C"

// A DATA in another coherent set than the writer's last pending sample, or
// in none, that follows that sample ends the set the sample is in: the set
// becomes the last closed one and is decided with the DATA as its follower,
// as the commit walk would decide it with the DATA pending after it. It
// lets a set be committed when its follower is refused, as the pending
// entries alone would never show the set to have ended. The DATA follows
// the sample when it is numbered right after it, or later but at or below
// committedTo (every number in between given up: none of them can join the
// set any more). A DATA whose inline QoS could not be read tells nothing, as
// a DATA of the same set would look the same. A DATA of the set itself that
// can never fit ends it incomplete: the set is then below the first number
// of the reader's complete view, as a set that fills the per-writer limit.
bool pavo::pres::psq::endLastHeldSet(Writer *w, const pavo::pres::wire::RefusedData &d,
                                     const Sn &committedTo) {
    REDASkiplistNode *lastNode = w->entrySkiplist.last;
    if (lastNode == nullptr) {
        return false;
    }
    Entry *last = entryOf(lastNode);
    const Sn k = last->coherentSetInfo.coherentSetSn;
    // Nothing is left to end when the last entry is in no set or its set is already closed. This
    // also ensures that the assignment further down cannot move lastClosedCoherentSetSn back.
    if (!inCoherentSet(last) || (!snIsUnknown(w->lastClosedCoherentSetSn) &&
                                 compareSn(k, w->lastClosedCoherentSetSn) <= 0)) {
        return false;
    }
    const bool noSet = snIsUnknown(d.set);
    if (compareSn(k, d.set) == 0) {
        if (!d.neverFits) {
            return false;
        }
        // For set 20 the view starts at 21 at the earliest, so decideSet finds 20 below it and
        // marks the set incomplete on the next walk. A higher bound already in place is kept.
        Sn bound = k;
        REDASequenceNumber_plusplus(&bound);
        if (snIsUnknown(w->firstAvailableSn) || compareSn(bound, w->firstAvailableSn) > 0) {
            w->firstAvailableSn = bound;
        }
        return true;
    }
    if (noSet && !d.known) {
        return false;
    }
    const Sample *s = lastSampleOf(last);
    // An entry can hold several samples, so the follower is measured from the last one. The
    // entry's own number stands in when it has none.
    const Sn lastSn = s != nullptr ? s->sequenceNumber : last->sequenceNumber;
    Sn next = lastSn;
    REDASequenceNumber_plusplus(&next);
    // With 12 as the last sample, a DATA numbered 13 follows in any case, while one numbered 15
    // follows only if committedTo is 15 or more.
    const bool follows =
        compareSn(d.firstSn, next) == 0 ||
        (compareSn(d.firstSn, lastSn) > 0 && compareSn(d.firstSn, committedTo) <= 0);
    if (!follows) {
        return false;
    }
    // Must be set before decideSet runs, which otherwise takes the set as still open and returns
    // without a verdict.
    w->lastClosedCoherentSetSn = k;
    // Looks for the first pending entry of the set, because decideSet counts from the set's own
    // number and would find a gap if it started at a later entry.
    REDASkiplistNode *node = w->entrySkiplist.head->forward[0];
    while (node != nullptr && compareSn(entryOf(node)->coherentSetInfo.coherentSetSn, k) != 0) {
        node = node->forward[0];
    }
    // A set that already has a verdict keeps it. The function still returns true then, as the set
    // has now been closed.
    if (node != nullptr && entryOf(node)->coherentSetInfo.state == 0) {
        // The limits of the commit walk's test: a plain sample may lie two
        // above the set's last sample when it has data, else one; a set's
        // number two.
        const SetFollower follower =
            noSet ? SetFollower{d.firstSn, d.carries ? 2 : 1} : SetFollower{d.set, 2};
        decideSet(w, node, &follower);
    }
    return true;
}
