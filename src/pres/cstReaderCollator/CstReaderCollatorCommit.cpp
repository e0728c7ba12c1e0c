// The commit side of the keyed reader queue: a remote writer's held entries
// become visible in sequence-number order, coherent sets only once they are
// complete (or have ended) and fit the instance limits; the protocol's
// commit and loss notices move the queue on; queues that stopped are retried.
#include "cstReaderCollator/CstReaderCollatorI.h"
#include "log/PresLog.h"
#include "osapi/osapi_time.h"
#include "pres/pres_psReaderQueue.h"

using pavo::pres::collator::kSubmodule;
using pavo::pres::collator::nextSn;
using pavo::pres::collator::sampleCountOf;
using pavo::pres::collator::snCompare;
using pavo::pres::collator::snIsUnknown;
using pavo::pres::collator::withinAbove;

namespace {

using Entry = PRESCstReaderCollatorEntry;
using Sample = PRESCstReaderCollatorSample;
using Keyed = PRESCstReaderCollatorKeyedEntry;
using Registered = PRESCstReaderCollatorRegisteredKeyedEntry;
using Writer = PRESCstReaderCollatorRemoteWriterQueue;

constexpr int32_t kKeepLast = 0;
constexpr int32_t kExclusive = 1;
constexpr int32_t kGroupScope = 2;
constexpr int32_t kDisposed = 2;

Entry *entryOf(const REDASkiplistNode *node) {
    return static_cast<Entry *>(node->userData);
}

REDASkiplistNode *firstHeld(const Writer *w) {
    return w->entries.head->forward[0];
}

bool inSet(const Entry *e) {
    return !snIsUnknown(e->coherentSetSequenceNumber);
}

// Another physical writer (a relay) also delivers the virtual writer's
// samples: numbers this one gave up may still come from it.
bool carriedByAnother(const PRESReaderQueueVirtualWriter *vw, const Writer *w) {
    for (const REDASkiplistNode *node = vw->physicalWriters.head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        const auto *pw = static_cast<const PRESReaderQueuePhysicalWriter *>(node->userData);
        if (pavo::pres::collator::compareGuid(pw->guid, w->writerGuid) != 0) {
            return true;
        }
    }
    return false;
}

bool isZero(const MOXNtpTime &t) {
    return t.sec == 0 && t.frac == 0;
}

// b is the number right after a (no wrap at the top).
bool isSuccessor(const REDASequenceNumber &a, const REDASequenceNumber &b) {
    const int64_t x = REDASequenceNumber_toInt64(&a);
    return x != INT64_MAX && REDASequenceNumber_toInt64(&b) == x + 1;
}

void copyReadConditionStates(const PRESCstReaderCollator *c, uint32_t *out) {
    if (out != nullptr) {
        *out = c->readConditionStates;
    }
}

// The sets the scanned held entries show to have ended raise the ended-set
// mark; the scan stops where more() says. Returns the last scanned entry.
template <typename More> Entry *raiseEndedSetMark(Writer *w, More more) {
    bool ended = false;
    REDASequenceNumber lastEnded{};
    REDASequenceNumber previous = pavo::pres::collator::kSnUnknown;
    Entry *last = nullptr;
    for (REDASkiplistNode *node = firstHeld(w); node != nullptr; node = node->forward[0]) {
        Entry *e = entryOf(node);
        if (!more(e)) {
            break;
        }
        if (!snIsUnknown(previous) && snCompare(e->coherentSetSequenceNumber, previous) != 0) {
            ended = true;
            lastEnded = previous;
        }
        previous = e->coherentSetSequenceNumber;
        last = e;
    }
    if (ended && snCompare(lastEnded, w->endedSetMark) > 0) {
        w->endedSetMark = lastEnded;
    }
    return last;
}

// One walk over a writer's held entries (the commit walk or the advance).
struct Walk {
    PRESCstReaderCollator *c;
    Writer *w;
    int32_t *lostReason;
    int32_t *rejectedReason;
    MIGRtpsKeyHash *rejectedKeyHash;
    const MOXNtpTime *receptionTimestamp;
    const MOXNtpTime *receptionTime;
    uint32_t *readConditionStates;
    uint32_t *queryConditionStates;
    REDAWorker *worker;

    int32_t lostCount = 0;
    int32_t rejectedCount = 0;
    bool stopped = false;
    int available = 0;
    // The entry is in no held list: its commit only gives back its count.
    bool unheld = false;
    bool haveCommittable = false;
    REDASequenceNumber lastCommittable{};
    bool haveUncommittable = false;
    REDASequenceNumber lastUncommittable{};

    const PRESCstReaderCollatorProperty &p() const { return c->property; }
    bool coherent(const Entry *e) const { return p().presentation.coherentAccess && inSet(e); }

    void lose(int32_t reason, int32_t n) {
        lostCount += n;
        if (lostReason != nullptr) {
            *lostReason = reason;
        }
    }
    void stop(const Entry *e) {
        w->nextCommittalSequenceNumber = e->sequenceNumber;
        stopped = true;
    }
    void drop(Entry *e, int32_t n) {
        PRESCstReaderCollatorRemoteWriterQueue_removeEntry(w, e, n);
        w->countedSampleCount -= n;
        c->totalSampleCount -= sampleCountOf(e);
        PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
    }

    void commit(Entry *e, int32_t n) {
        if (p().virtualWriterMode == 2 && c->virtualWriterList != nullptr) {
            // Committed by its virtual writer, once, in virtual order.
            int returned = 0;
            available |= PRESCstReaderCollator_addCollatorEntryToVirtualWriterQueue(
                c, w, e, &returned, &lostCount, lostReason, &rejectedCount, rejectedReason,
                rejectedKeyHash, receptionTimestamp, receptionTime, readConditionStates,
                queryConditionStates, worker);
            if (returned) {
                drop(e, n);
            }
            return;
        }
        int32_t failReason = 0;
        int returnEntry = 0;
        int dataAvailable = 0;
        int lost = 0;
        int32_t entryLostReason = 0;
        int rejected = 0;
        int32_t entryRejectedReason = 0;
        MIGRtpsKeyHash entryRejectedKeyHash{};
        const int result = PRESCstReaderCollator_addCollatorEntryToPolled(
            c, &failReason, &returnEntry, &dataAvailable, &lost, &entryLostReason, &rejected,
            &entryRejectedReason, &entryRejectedKeyHash, e, receptionTimestamp, receptionTime, w,
            nullptr, readConditionStates, queryConditionStates, worker);
        available |= dataAvailable;
        if (rejected) {
            rejectedCount += n;
            if (rejectedReason != nullptr) {
                *rejectedReason = entryRejectedReason;
            }
            if (rejectedKeyHash != nullptr) {
                *rejectedKeyHash = entryRejectedKeyHash;
            }
        }
        if (result == 1) {
            if (lost) {
                lose(entryLostReason, n);
            }
            if (unheld) {
                w->heldSampleCount -= n;
            } else {
                PRESCstReaderCollatorRemoteWriterQueue_removeEntry(w, e, n);
            }
            w->countedSampleCount -= n;
            if (returnEntry) {
                c->totalSampleCount -= sampleCountOf(e);
                PRESCstReaderCollator_returnCollatorEntry(c, e, worker);
            }
            return;
        }
        // Held: it may still be committed, so nothing is lost yet.
        if (failReason == 2 || coherent(e)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
        } else {
            PRESLog_warn(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "to polled");
        }
        stop(e);
    }

    // An entry whose turn has come.
    void handle(REDASkiplistNode *node, Entry *e, int32_t n) {
        const bool set = coherent(e);
        if (set) {
            if (e->coherentSetState == 0) {
                PRESCstReaderCollatorRemoteWriterQueue_processCoherentSetSamples(w, node);
            }
            if (e->coherentSetState == 1 && p().presentation.dropIncompleteCoherentSet &&
                p().presentation.accessScope != kGroupScope) {
                lose(4, n);
                drop(e, n);
                return;
            }
        }
        if (stopped) {
            return;
        }
        if (!set) {
            commit(e, n);
            return;
        }
        const REDASequenceNumber &k = e->coherentSetSequenceNumber;
        if (snCompare(k, w->endedSetMark) > 0) {
            stop(e); // the set may still grow
        } else if (haveCommittable && snCompare(k, lastCommittable) <= 0) {
            commit(e, n);
        } else if (haveUncommittable && snCompare(k, lastUncommittable) == 0) {
            lose(5, n);
            drop(e, n);
        } else {
            int32_t failReason = 0;
            if (PRESCstReaderCollator_isSetCommittable(c, &failReason, w, e, node, receptionTime,
                                                       readConditionStates, worker)) {
                haveCommittable = true;
                lastCommittable = k;
                commit(e, n);
            } else if (failReason == 2) {
                stop(e);
            } else {
                haveUncommittable = true;
                lastUncommittable = k;
                lose(5, n);
                drop(e, n);
            }
        }
    }

    void finish(int *stoppedOut) const {
        if (!stopped) {
            w->nextCommittalSequenceNumber = w->inOrderMark;
        }
        if (stoppedOut != nullptr) {
            *stoppedOut = stopped ? 1 : 0;
        }
        copyReadConditionStates(c, readConditionStates);
    }
};

void store(int32_t *out, int32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

// Scratch chain of the instances a set touches.
struct SetCheck {
    Registered *chain = nullptr;

    void add(Registered *r, bool created) {
        if (r->setCommitChained) {
            return;
        }
        r->setCommitChained = 1;
        r->setCommitCreated = created ? 1 : 0;
        r->setCommitCount = 0;
        r->setCommitNext = chain;
        chain = r;
    }
};

// What follows a coherent set for its completeness test: the next set's
// number, or a plain sample's number, and how far above the set's last
// sample it may lie.
struct SetFollower {
    REDASequenceNumber sn;
    int64_t within;
};

// The completeness test of the set whose first held entry is node. Its
// follower is the held entry after the set unless given: a DATA not held
// (refused) may follow the set instead.
void decideSet(Writer *w, REDASkiplistNode *node, const SetFollower *given) {
    Entry *first = entryOf(node);
    const REDASequenceNumber k = first->coherentSetSequenceNumber;
    if (snCompare(k, w->endedSetMark) > 0) {
        return;
    }
    if (snCompare(k, w->incompleteSetBound) < 0) {
        first->coherentSetState = 1;
        return;
    }
    bool complete = true;
    bool seen = false;
    REDASequenceNumber last{};
    Entry *lastOfSet = first;
    REDASkiplistNode *after = node;
    for (; after != nullptr && snCompare(entryOf(after)->coherentSetSequenceNumber, k) == 0;
         after = after->forward[0]) {
        lastOfSet = entryOf(after);
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&lastOfSet->samples); sn != nullptr;
             sn = sn->next) {
            const REDASequenceNumber &number = reinterpret_cast<Sample *>(sn)->sequenceNumber;
            if (complete) {
                complete = seen ? isSuccessor(last, number) : snCompare(number, k) == 0;
            }
            seen = true;
            last = number;
        }
    }
    complete = complete && seen;
    if (complete && given != nullptr) {
        complete = withinAbove(last, given->sn, given->within);
    } else if (complete) {
        const Entry *following = after != nullptr ? entryOf(after) : lastOfSet;
        if (!inSet(following)) {
            const Sample *s = pavo::pres::collator::firstSampleOf(following);
            const REDASequenceNumber &g =
                s != nullptr ? s->sequenceNumber : following->sequenceNumber;
            complete =
                withinAbove(last, g, pavo::pres::collator::carriesAnything(following) ? 2 : 1);
        } else {
            complete = withinAbove(last, following->coherentSetSequenceNumber, 2);
        }
    }
    for (REDASkiplistNode *n = node;
         n != nullptr && snCompare(entryOf(n)->coherentSetSequenceNumber, k) == 0;
         n = n->forward[0]) {
        entryOf(n)->coherentSetState = complete ? 2 : 1;
    }
}

} // namespace

extern "C" {

void PRESCstReaderCollatorRemoteWriterQueue_processCoherentSetSamples(Writer *w,
                                                                      REDASkiplistNode *node) {
    decideSet(w, node, nullptr);
}

int PRESCstReaderCollator_isSetCommittable(PRESCstReaderCollator *c, int32_t *failReason, Writer *w,
                                           Entry *entry, REDASkiplistNode *node,
                                           const MOXNtpTime *receptionTime,
                                           uint32_t * /*readConditionStates*/, REDAWorker *worker) {
    store(failReason, 0);
    const PRESCstReaderCollatorProperty &p = c->property;
    if (p.history.kind == kKeepLast) {
        return 1;
    }
    const REDASequenceNumber k = entry->coherentSetSequenceNumber;
    // Instances made only for the check must not take another's place.
    Keyed *const replacement = c->pendingReplacement;
    SetCheck check;
    PRESCstReaderCollatorSerializationCache cache{};
    for (REDASkiplistNode *n = node;
         n != nullptr && snCompare(entryOf(n)->coherentSetSequenceNumber, k) == 0;
         n = n->forward[0]) {
        Entry *e = entryOf(n);
        if (!e->validData && (e->lifecycleBits & kDisposed) == 0) {
            continue;
        }
        int created = 0;
        int registered = 0;
        Keyed *instance = PRESCstReaderCollator_assertInstance(c, &created, &registered, e, nullptr,
                                                               receptionTime, nullptr, 1, worker);
        if (instance == nullptr || instance->registeredEntry == nullptr) {
            continue;
        }
        Registered *r = instance->registeredEntry;
        check.add(r, registered != 0);
        if (p.ownershipKind == kExclusive && !r->setCommitCreated &&
            !PRESCstReaderCollatorRemoteWriterQueue_shouldBeOwner(w, instance)) {
            continue;
        }
        if (!e->validData) {
            ++r->setCommitCount;
            continue;
        }
        if (!e->directedToThisReader) {
            continue;
        }
        if (!isZero(p.minimumSeparation) && r->setCommitCount != 0 && !isZero(r->lastDataTime) &&
            MOXNtpTime_compare(MOXNtpTime_sumI(r->lastDataTime, p.minimumSeparation),
                               *receptionTime) > 0) {
            continue;
        }
        const PRESReaderContentFilterPolicy *filter = c->contentFilterPolicy;
        if (filter == nullptr || !filter->enabled) {
            ++r->setCommitCount;
            continue;
        }
        for (REDAInlineListNode *sn = REDAInlineList_getFirst(&e->samples); sn != nullptr;
             sn = sn->next) {
            if (PRESCstReaderCollator_contentFilterSample(c, instance, e,
                                                          reinterpret_cast<Sample *>(sn), &cache) ==
                PRES_READER_QUEUE_FILTER_SIGNATURE_PASSED) {
                ++r->setCommitCount;
            }
        }
    }
    PRESCstReaderCollator_returnSerializationCache(c, &cache);

    int32_t reason = 0;
    const int32_t limit = p.maxSamplesPerInstance;
    Registered *r = check.chain;
    while (r != nullptr) {
        Registered *next = r->setCommitNext;
        const int32_t count = r->setCommitCount;
        if (count != 0 && reason == 0 && limit >= 0) {
            const int64_t after = int64_t{count} + r->sampleCounts[1];
            if (count > limit || count < 0) {
                reason = 1;
            } else if (after > limit && !PRESCstReaderCollator_pruneByInstance(
                                            c, r, receptionTime,
                                            static_cast<int32_t>(after - limit), nullptr, worker)) {
                reason = 2;
            }
        }
        r->setCommitCount = 0;
        r->setCommitChained = 0;
        r->setCommitNext = nullptr;
        if (r->setCommitCreated) {
            r->setCommitCreated = 0;
            int32_t removeReason = 0;
            if (!PRESCstReaderCollator_removeInstance(c, r->instance, !p.keepMinimumInstanceState,
                                                      &removeReason, worker)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_REMOVE_FAILURE_s, "instance");
            }
        }
        r = next;
    }
    c->pendingReplacement = replacement;
    store(failReason, reason);
    return reason == 0 ? 1 : 0;
}

int PRESCstReaderCollator_commitRemoteWriterQueue(
    PRESCstReaderCollator *c, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash, Writer *w,
    const REDASequenceNumber *commitFrom, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    const REDASequenceNumber from = *commitFrom;
    const PRESCstReaderCollatorProperty &p = c->property;
    // The contiguity rule: below from anything goes; from it on, one
    // unbroken run.
    const auto contiguous = [&from](const Entry *e, REDASequenceNumber &run) {
        if (snCompare(e->sequenceNumber, from) < 0) {
            return true;
        }
        const int order = snCompare(e->sequenceNumber, run);
        if (order > 0) {
            return false;
        }
        if (order == 0) {
            run = nextSn(run);
        }
        return true;
    };
    if (p.presentation.coherentAccess && firstHeld(w) != nullptr) {
        REDASequenceNumber run = from;
        const Entry *last =
            raiseEndedSetMark(w, [&](const Entry *e) { return contiguous(e, run); });
        const Entry *first = entryOf(firstHeld(w));
        const int32_t quota = p.maxSamplesPerRemoteWriter;
        if (inSet(first) && last != nullptr &&
            snCompare(last->coherentSetSequenceNumber, first->coherentSetSequenceNumber) == 0 &&
            quota >= 0 && (w->heldSampleCount >= quota || w->heldSampleCount < 0)) {
            // The set filled the writer's quota: it cannot complete.
            w->incompleteSetBound = nextSn(first->coherentSetSequenceNumber);
        }
    }
    Walk walk{c,
              w,
              lostReason,
              rejectedReason,
              rejectedKeyHash,
              receptionTimestamp,
              receptionTime,
              readConditionStates,
              queryConditionStates,
              worker};
    REDASequenceNumber run = from;
    REDASkiplistNode *node = firstHeld(w);
    while (node != nullptr) {
        REDASkiplistNode *next = node->forward[0];
        Entry *e = entryOf(node);
        if (!contiguous(e, run)) {
            break;
        }
        walk.handle(node, e, sampleCountOf(e));
        node = next;
    }
    if (snCompare(run, w->inOrderMark) > 0) {
        w->inOrderMark = run;
    }
    walk.finish(stopped);
    store(lostCount, walk.lostCount);
    store(rejectedCount, walk.rejectedCount);
    return walk.available;
}

int PRESCstReaderCollator_commitUnheldEntry(
    PRESCstReaderCollator *c, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash, Writer *w,
    Entry *e, const REDASequenceNumber *commitFrom, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, uint32_t *readConditionStates, uint32_t *queryConditionStates,
    REDAWorker *worker) {
    Walk walk{c,
              w,
              lostReason,
              rejectedReason,
              rejectedKeyHash,
              receptionTimestamp,
              receptionTime,
              readConditionStates,
              queryConditionStates,
              worker};
    walk.unheld = true;
    const int32_t n = sampleCountOf(e);
    // The walk's run from commitFrom: the entry at it extends the run.
    REDASequenceNumber run = *commitFrom;
    if (snCompare(e->sequenceNumber, run) == 0) {
        run = nextSn(run);
    }
    walk.commit(e, n);
    if (walk.stopped && REDASkiplist_addNonExistingNodeAtEndEA(&w->entries, e, 0, 0) == nullptr) {
        // Held after all, where the walk would have left it.
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "node");
        w->heldSampleCount -= n;
        return -1;
    }
    if (snCompare(run, w->inOrderMark) > 0) {
        w->inOrderMark = run;
    }
    walk.finish(stopped);
    store(lostCount, walk.lostCount);
    store(rejectedCount, walk.rejectedCount);
    return walk.available;
}

int PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
    PRESCstReaderCollator *c, int *stopped, int32_t *lostCount, int32_t *lostReason,
    int32_t *rejectedCount, int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash, Writer *w,
    const REDASequenceNumber *firstRelevant, const MOXNtpTime *receptionTimestamp,
    const MOXNtpTime *receptionTime, int lost, uint32_t *readConditionStates,
    uint32_t *queryConditionStates, REDAWorker *worker) {
    const REDASequenceNumber f = *firstRelevant;
    const PRESCstReaderCollatorProperty &p = c->property;
    if (p.presentation.coherentAccess) {
        if (lost) {
            w->incompleteSetBound = f; // every set begun before it lost samples
        } else {
            if (snIsUnknown(w->incompleteSetBound)) {
                w->incompleteSetBound = f;
            }
            raiseEndedSetMark(w, [&](const Entry *e) {
                return snCompare(e->sequenceNumber, f) <= 0 ||
                       snCompare(e->sequenceNumber, w->inOrderMark) <= 0;
            });
        }
    }
    Walk walk{c,
              w,
              lostReason,
              rejectedReason,
              rejectedKeyHash,
              receptionTimestamp,
              receptionTime,
              readConditionStates,
              queryConditionStates,
              worker};
    REDASkiplistNode *node = firstHeld(w);
    while (node != nullptr) {
        REDASkiplistNode *next = node->forward[0];
        Entry *e = entryOf(node);
        const int32_t n = sampleCountOf(e);
        const bool belowMark = snCompare(e->sequenceNumber, w->inOrderMark) < 0;
        if (!belowMark && snCompare(e->sequenceNumber, f) >= 0) {
            break;
        }
        if (!belowMark && lost &&
            (!inSet(e) || !p.presentation.coherentAccess ||
             p.presentation.dropIncompleteCoherentSet)) {
            // Received, but behind numbers that are not coming: dropped,
            // and counted here (the protocol counts only what never came).
            walk.lose(PRES_PS_READER_QUEUE_LOST_BY_WRITER, n);
            walk.drop(e, n);
        } else {
            walk.handle(node, e, n);
        }
        node = next;
    }
    if (snCompare(f, w->inOrderMark) > 0) {
        w->inOrderMark = f;
    }
    // Numbers given up with nothing left held below them never reach the
    // application: with application acknowledgement they are used up (and
    // acknowledged) at once. Waiting virtual samples are their virtual
    // writer's business, and so are numbers a relay may still deliver.
    if (lost && !walk.stopped && p.reliability.acknowledgmentKind != 0 &&
        p.virtualWriterMode != 2 && w->virtualWriter != nullptr &&
        c->virtualWriterList != nullptr && snCompare(f, REDASequenceNumber{0, 1}) > 0 &&
        !carriedByAnother(w->virtualWriter, w)) {
        REDASequenceNumber last = f;
        REDASequenceNumber_minusminus(&last);
        PRESCstReaderCollator_updateLastCommitedSn(c, nullptr, w->virtualWriter, nullptr, &last,
                                                   nullptr, nullptr, nullptr);
    }
    walk.finish(stopped);
    store(lostCount, walk.lostCount);
    store(rejectedCount, walk.rejectedCount);
    return walk.available;
}

namespace {

// The first-relevant advance and the commit walk from one number; the
// counts of both are added. true when an entry below the in-order mark stays
// held: the queue must be retried. (When only the advance stopped and the
// walk then committed past that entry, nothing is left to retry.)
bool advanceAndCommit(PRESCstReaderCollator *c, int *available, int32_t *lostCount,
                      int32_t *lostReason, int32_t *rejectedCount, int32_t *rejectedReason,
                      MIGRtpsKeyHash *rejectedKeyHash, Writer *w, const REDASequenceNumber &from,
                      int lost, const MOXNtpTime *receptionTimestamp,
                      const MOXNtpTime *receptionTime, uint32_t *readConditionStates,
                      uint32_t *queryConditionStates, REDAWorker *worker) {
    int stoppedAdvance = 0;
    int stoppedWalk = 0;
    int32_t lostAdvance = 0;
    int32_t rejectedAdvance = 0;
    int32_t lostWalk = 0;
    int32_t rejectedWalk = 0;
    *available |= PRESCstReaderCollator_updateRemoteWriterQueueFirstRelevant(
        c, &stoppedAdvance, &lostAdvance, lostReason, &rejectedAdvance, rejectedReason,
        rejectedKeyHash, w, &from, receptionTimestamp, receptionTime, lost, readConditionStates,
        queryConditionStates, worker);
    *available |= PRESCstReaderCollator_commitRemoteWriterQueue(
        c, &stoppedWalk, &lostWalk, lostReason, &rejectedWalk, rejectedReason, rejectedKeyHash, w,
        &from, receptionTimestamp, receptionTime, readConditionStates, queryConditionStates,
        worker);
    *lostCount += lostAdvance + lostWalk;
    *rejectedCount += rejectedAdvance + rejectedWalk;
    if (stoppedAdvance == 0 && stoppedWalk == 0) {
        return false;
    }
    const REDASkiplistNode *first = firstHeld(w);
    return first != nullptr && snCompare(entryOf(first)->sequenceNumber, w->inOrderMark) < 0;
}

int serviceEntryPoint(PRESCstReaderCollator *c, int32_t *lostCount, int32_t *lostReason,
                      int32_t *rejectedCount, int32_t *rejectedReason,
                      MIGRtpsKeyHash *rejectedKeyHash, Writer *w, const REDASequenceNumber &from,
                      int lost, int32_t reservedCount, const MOXNtpTime *receptionTimestamp,
                      const MOXNtpTime *receptionTime, uint32_t *readConditionStates,
                      uint32_t *queryConditionStates, REDAWorker *worker) {
    if (reservedCount != -1) {
        c->totalSampleCount -= w->countedSampleCount;
        w->countedSampleCount = w->virtualQueueSampleCount + w->heldSampleCount + reservedCount;
        c->totalSampleCount += w->countedSampleCount;
    }
    int available = 0;
    int32_t lostTotal = 0;
    int32_t rejectedTotal = 0;
    if (advanceAndCommit(c, &available, &lostTotal, lostReason, &rejectedTotal, rejectedReason,
                         rejectedKeyHash, w, from, lost, receptionTimestamp, receptionTime,
                         readConditionStates, queryConditionStates, worker)) {
        PRESCstReaderCollator_addToRetryList(c, w);
    } else {
        PRESCstReaderCollator_removeFromRetryList(c, w);
    }
    store(lostCount, lostTotal);
    store(rejectedCount, rejectedTotal);
    copyReadConditionStates(c, readConditionStates);
    return available;
}

} // namespace

int PRESCstReaderCollator_commitData(PRESCstReaderCollator *c, int32_t *lostCount,
                                     int32_t *lostReason, int32_t *rejectedCount,
                                     int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash,
                                     Writer *w, const REDASequenceNumber *sequenceNumber,
                                     int32_t reservedCount, const MOXNtpTime *receptionTimestamp,
                                     const MOXNtpTime *receptionTime, uint32_t *readConditionStates,
                                     uint32_t *queryConditionStates, REDAWorker *worker) {
    const REDASequenceNumber from = sequenceNumber == nullptr || snIsUnknown(*sequenceNumber)
                                        ? w->inOrderMark
                                        : *sequenceNumber;
    return serviceEntryPoint(c, lostCount, lostReason, rejectedCount, rejectedReason,
                             rejectedKeyHash, w, from, 0, reservedCount, receptionTimestamp,
                             receptionTime, readConditionStates, queryConditionStates, worker);
}

int PRESCstReaderCollator_lostData(PRESCstReaderCollator *c, int32_t *lostCount,
                                   int32_t *lostReason, int32_t *rejectedCount,
                                   int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash,
                                   Writer *w, const REDASequenceNumber *firstRelevant,
                                   int32_t reservedCount, const MOXNtpTime *receptionTimestamp,
                                   const MOXNtpTime *receptionTime, uint32_t *readConditionStates,
                                   uint32_t *queryConditionStates, REDAWorker *worker) {
    return serviceEntryPoint(c, lostCount, lostReason, rejectedCount, rejectedReason,
                             rejectedKeyHash, w, *firstRelevant, 1, reservedCount,
                             receptionTimestamp, receptionTime, readConditionStates,
                             queryConditionStates, worker);
}

int PRESCstReaderCollator_retryCommittal(PRESCstReaderCollator *c, int32_t *lostCount,
                                         int32_t *lostReason, int32_t *rejectedCount,
                                         int32_t *rejectedReason, MIGRtpsKeyHash *rejectedKeyHash,
                                         const MOXNtpTime *receptionTimestamp,
                                         const MOXNtpTime *receptionTime,
                                         uint32_t *readConditionStates,
                                         uint32_t *queryConditionStates, REDAWorker *worker) {
    int available = 0;
    int32_t lostTotal = 0;
    int32_t rejectedTotal = 0;
    if (c->virtualWriterList != nullptr) {
        available |= PRESCstReaderCollator_retryVirtualWriters(
            c, &lostTotal, lostReason, &rejectedTotal, rejectedReason, rejectedKeyHash,
            receptionTimestamp, receptionTime, readConditionStates, queryConditionStates, worker);
    }
    Writer *w = c->retryFirst;
    while (w != nullptr) {
        Writer *next = w->retryNext;
        const REDASequenceNumber from = w->inOrderMark;
        if (!advanceAndCommit(c, &available, &lostTotal, lostReason, &rejectedTotal, rejectedReason,
                              rejectedKeyHash, w, from, 0, receptionTimestamp, receptionTime,
                              readConditionStates, queryConditionStates, worker)) {
            PRESCstReaderCollator_removeFromRetryList(c, w);
        }
        w = next;
    }
    store(lostCount, lostTotal);
    store(rejectedCount, rejectedTotal);
    copyReadConditionStates(c, readConditionStates);
    return available;
}

int PRESCstReaderCollator_hasRetryWork(const PRESCstReaderCollator *c) {
    // A virtual writer that stopped waits in the retry list; with none there
    // the virtual writers have nothing to commit again.
    return c->retryFirst != nullptr ||
                   (c->virtualWriterList != nullptr &&
                    REDAInlineList_getFirst(&c->virtualWriterRetryList) != nullptr)
               ? 1
               : 0;
}

} // extern "C"

// A DATA in another coherent set than the writer's last held sample, or in
// none, that follows that sample ends the set the sample is in: the
// ended-set mark rises to it and the set is decided with the DATA as its
// follower, as the commit walk would decide it with the DATA held after it.
// It lets a set be committed when its follower is refused, as the held
// entries alone would never show the set to have ended. The DATA follows
// the sample when it is numbered right after it, or later with every number
// in between given up (below the in-order mark and not held): none of them
// can join the set any more. A DATA whose inline QoS could not be read
// tells nothing, as a DATA of the same set would look the same.
bool pavo::pres::collator::endLastHeldSet(Writer *w, const RefusedData &d) {
    const REDASkiplistNode *lastNode = w->entries.last;
    if (lastNode == nullptr) {
        return false;
    }
    const Entry *last = entryOf(lastNode);
    const REDASequenceNumber &k = last->coherentSetSequenceNumber;
    const bool noSet = snIsUnknown(d.set);
    if (!inSet(last) || snCompare(k, w->endedSetMark) <= 0) {
        return false;
    }
    if (snCompare(k, d.set) == 0) {
        if (!d.neverFits) {
            return false;
        }
        // The set can never be held whole: it ends, and is incomplete.
        const REDASequenceNumber bound = nextSn(k);
        if (snIsUnknown(w->incompleteSetBound) || snCompare(bound, w->incompleteSetBound) > 0) {
            w->incompleteSetBound = bound;
        }
        w->endedSetMark = k;
        return true;
    }
    if (noSet && !d.known) {
        return false;
    }
    const Sample *s = pavo::pres::collator::lastSampleOf(last);
    const REDASequenceNumber &lastSn = s != nullptr ? s->sequenceNumber : last->sequenceNumber;
    const bool follows =
        isSuccessor(lastSn, d.firstSn) ||
        (snCompare(d.firstSn, lastSn) > 0 && snCompare(d.firstSn, w->inOrderMark) <= 0);
    if (!follows) {
        return false;
    }
    w->endedSetMark = k;
    REDASkiplistNode *node = firstHeld(w);
    while (node != nullptr && snCompare(entryOf(node)->coherentSetSequenceNumber, k) != 0) {
        node = node->forward[0];
    }
    if (node != nullptr && entryOf(node)->coherentSetState == 0) {
        // The limits of the commit walk's test: a plain sample may lie two
        // above the set's last sample when it carries anything, else one; a
        // set's number two.
        const SetFollower follower =
            noSet ? SetFollower{d.firstSn, d.carries ? 2 : 1} : SetFollower{d.set, 2};
        decideSet(w, node, &follower);
    }
    return true;
}
