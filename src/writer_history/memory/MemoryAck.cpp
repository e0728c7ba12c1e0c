// The in-memory writer history's acknowledgement bookkeeping: the counts of
// samples not yet reclaimable, the order rule for not-alive entries, what
// becomes of a reclaimable sample, the lowest durable virtual sample, and
// the protocol acknowledgement slots.
#include <cstring>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using VirtualSample = WriterHistoryMemoryVirtualSampleInfo;
using Info = WriterHistoryMemorySessionSampleInfo;

// A time passed by the caller wins over the clock, so one operation can judge all its samples
// against the same moment. With neither a given time nor a usable clock the result is zero time,
// not an error.
MOXNtpTime nowOf(const WhHistory *h, const MOXNtpTime *given) {
    MOXNtpTime t{0, 0};
    if (given != nullptr) {
        return *given;
    }
    if (h->clock != nullptr && h->clock->getTime != nullptr) {
        h->clock->getTime(h->clock, &t);
    }
    return t;
}

// A range test, so it holds as long as the not-alive kinds are numbered without a gap between
// these two enumerators.
bool notAlive(const WhEntry *e) {
    return e->kind >= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER &&
           e->kind <= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE;
}

// Three independent acknowledgements must all be complete: the protocol one, counted in sessions,
// and the durable and application ones. An entry that no session waits for any more can still fail
// here because of a single durable acknowledgement.
bool fullyAcked(const WhEntry *e) {
    return e->protocolUnackedSessionCount == 0 && e->durUnackedCount == 0 &&
           e->appUnackedCount == 0;
}

// Walks the whole list on each call, so the callers first try to answer from the entry's own
// counters and come here when just part of the entry's samples qualify.
int virtualSampleCount(const WhEntry *e, bool (*which)(const VirtualSample *)) {
    int n = 0;
    for (REDAInlineListNode *v = REDAInlineList_getFirst(&e->virtualSampleInfoList); v != nullptr;
         v = v->next) {
        n += which(whOwnerOf<VirtualSample>(v)) ? 1 : 0;
    }
    return n;
}

// The exact opposite of eitherUnacked: for one entry the two counts add up to the length of its
// virtual sample list. The counters rely on this when they split an entry into a reclaimable and a
// waiting part.
bool bothAcked(const VirtualSample *v) {
    return v->isAppAcked && v->isDurAcked;
}
bool eitherUnacked(const VirtualSample *v) {
    return !v->isAppAcked || !v->isDurAcked;
}

// The slots are untyped and may be null, so the loops over them test the result before using it.
WhEntry *entryOfSlot(const WhSample *s, int i) {
    return static_cast<WhEntry *>(s->entries[i]);
}

// Marks a session sample of session acknowledged and counts its entries'
// sessions down.
void acknowledgeSessionSample(WhHistory *h, WriterHistorySession &session, WhSample *s,
                              bool reclaimableNow) {
    // Taken before the flags change, so that a second acknowledgement of the same sample counts
    // nothing down twice. A sample acknowledged earlier while its keep duration still ran gives
    // false here, and is counted out on the call that sets keepDurationElapsed.
    const bool wasReclaimable = s->acknowledged && s->keepDurationElapsed;
    s->acknowledged = 1;
    // The mark only moves forward. An acknowledgement that arrives late for a lower number leaves
    // it where it is, since changeFirstNonReclaimableSn starts its walk just after it.
    if (snLess(session.lastAutoAckedSn, s->generatorSample.sn)) {
        session.lastAutoAckedSn = s->generatorSample.sn;
    }
    if (reclaimableNow) {
        s->keepDurationElapsed = 1;
    }
    if (wasReclaimable || !s->keepDurationElapsed) {
        return;
    }
    // The end of a coherent set takes no part in the session's count, so nothing is subtracted for
    // it. Its entries still go through the loop below.
    if (s->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        --session.nonReclaimableSampleCount;
        WriterHistoryMemory_noteNonReclaimableMove(h);
    }
    for (int i = 0; i < s->entryLength; ++i) {
        WhEntry *e = entryOfSlot(s, i);
        if (e == nullptr || e->protocolUnackedSessionCount == 0) {
            continue;
        }
        // For an entry held by two sessions the first acknowledgement takes the count from 2 to 1
        // and stops there; the second takes it to 0, and just then do the history and instance
        // counters move. The -1 asks the counter routine to work out for itself how many samples
        // became reclaimable, since durable or application acknowledgements may still be open.
        if (--e->protocolUnackedSessionCount == 0 &&
            e->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET && !e->removed) {
            WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, -1);
        }
    }
}

// An acknowledged entry removed whole, its instance too unless batching
// keeps it. 0 or 2.
int removeEntryWhole(WhPlugin *self, int *changed, WhHistory *h, WhEntry *e,
                     int allowInstanceRemoval, REDAWorker *worker) {
    if (h->removeEntryFnc(self, changed, h, e, allowInstanceRemoval, 1, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The reclaimable entries of a session sample go on to ackSample (or
// straight to their removal). 0 or 2.
int ackEntriesOf(WhPlugin *self, int *changed, WhHistory *h, WhSample *s, const MOXNtpTime &now,
                 REDAWorker *worker) {
    // A history that keeps no acknowledged sample and whose samples never
    // expire removes each reclaimable entry whole, as ackSample would: the
    // removal is called here, without ackSample's general steps.
    const bool removeWhole =
        !h->_property.keepAcknowledgedSamples && MOXNtpTime_isInfinite(h->_property.lifespan);
    // Under batching the instance stays even when its last entry goes; ackSample makes the same
    // choice for its own removals.
    const int allowInstanceRemoval = h->_property.batchingEnabled ? 0 : 1;
    for (int i = 0; i < s->entryLength; ++i) {
        WhEntry *e = entryOfSlot(s, i);
        // Counts are checked again here because the protocol acknowledgement just given may not
        // have been the last one the entry needs. Such an entry stays until a later
        // acknowledgement completes it.
        if (e == nullptr || e->removed || !fullyAcked(e)) {
            continue;
        }
        // A not-alive entry must not go before earlier samples of its instance. The call does more
        // than answer: when something is ahead, it queues the entry on the instance's pending
        // list.
        if (notAlive(e) && !WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e)) {
            continue;
        }
        // A local flag per entry, because ackSample resets its output to 0 at the start. Passing
        // changed straight through would let a later entry that changed nothing wipe out the 1 of
        // an earlier one.
        int entryChanged = 0;
        const int rc =
            removeWhole ? removeEntryWhole(self, &entryChanged, h, e, allowInstanceRemoval, worker)
                        : WriterHistoryMemoryPlugin_ackSample(self, &entryChanged, h, e, nullptr,
                                                              &now, worker);
        if (rc != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "ack virtual sample");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (entryChanged && changed != nullptr) {
            *changed = 1;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

void reclaimPending(WhHistory *h, WhEntry *e, int n, const WhEntry *leaving);

// A volatile session (the one answering topic queries) keeps nothing its
// readers acknowledged: the entries of an acknowledged session sample leave
// it, whatever the history keeps for the live sessions. The last one to go
// takes the sample out of the session. 0 or 2.
int leaveVolatileSession(WhHistory *h, WhSample *s, REDAWorker *worker) {
    for (int i = 0; i < s->entryLength; ++i) {
        WhEntry *e = entryOfSlot(s, i);
        if (e == nullptr) {
            continue;
        }
        if (WriterHistoryMemoryPlugin_removeEntryFromSessionSample(h, e, s, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "Entry from session with id %d\n", s->sessionIndex);
            WhMemoryException(&MOX_LOG_REMOVE_FAILURE_s,
                              "acknowledged sample from volatile session");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The first sample of the session at or after sn. A history that keeps no
// acknowledged sample takes them from the front of the list, so the first
// one listed is mostly the answer and needs no search.
WhSample *firstSampleFrom(WhHistory *h, const WriterHistorySession &session, int sessionId,
                          const REDASequenceNumber &sn) {
    // An empty session ends the search at once, and null is what stops the caller's walk.
    const REDASkiplistNode *first = skiplistFirst(&session.sampleList);
    if (first == nullptr) {
        return nullptr;
    }
    // The front sample answers only if it is not below sn. With 12 in front and sn 10 it is
    // returned directly; with 8 in front it lies before the range, so the search by number below
    // has to find the answer.
    if (!h->_property.keepAcknowledgedSamples) {
        auto *s = static_cast<WhSample *>(first->userData);
        if (!snLess(s->generatorSample.sn, sn)) {
            return s;
        }
    }
    WhSample *s = nullptr;
    WriterHistorySessionManager_findSampleBySn(h->sessionManager, &s, &sn, sessionId, nullptr);
    return s;
}

} // namespace

void WriterHistoryMemoryPlugin_increaseUnackSampleCounters(WhHistory *h, WhEntry *e,
                                                           WhInstance *instance, int n) {
    // The history, the entry and the instance grow by the same n. The entry's own share must be
    // kept exact, since decreaseUnackSampleCounters caps what it subtracts by it and subtracts
    // precisely that share when the entry leaves.
    h->nonReclaimableSampleCount += n;
    WriterHistoryMemory_noteNonReclaimableMove(h);
    e->countedNonReclaimable += n;
    if (instance != nullptr) {
        instance->nonReclaimableSampleCount += n;
    }
    // A session sample counts the samples of the entry that wait for
    // application acknowledgement: each of them is marked once.
    const int waiting = n < e->appUnackedCount ? n : e->appUnackedCount;
    // With n = 4 and three samples awaiting application acknowledgement, waiting is 3, and that
    // number is added to each session sample that holds the entry. With none waiting the list is
    // not walked.
    if (waiting > 0) {
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList);
             l != nullptr; l = l->next) {
            if (WhSample *s = whOwnerOf<Info>(l)->sessionSample) {
                WriterHistorySessionManager_increaseAppAckNonReclaimableSampleCount(
                    h->sessionManager, s, waiting);
            }
        }
    }
}

// The sign of n selects the mode. -1 means an acknowledgement arrived and the amount is worked out
// here; anything below -1 means the entry leaves the history; zero or more is an amount the caller
// already knows. The entry's lists and acknowledgement counts must still be intact, because the
// amount is derived from them.
void WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(WhHistory *h, WhEntry *e, int n) {
    if (n < -1 && WriterHistoryMemory_leavesNoCount(e)) {
        return;
    }
    const bool hasVirtual = REDAInlineList_getSize(&e->virtualSampleInfoList) > 0;
    // An entry that leaves (-2) counts out whole when it waited behind
    // earlier samples, and is never queued to wait.
    const bool removal = n < -1;
    // Being linked in a list is itself the flag for waiting behind earlier samples; no separate
    // boolean is kept.
    const bool pending = e->notAliveNode.node.list != nullptr;
    if (n == -1) {
        // While a session has yet to acknowledge, none of the samples can be reclaimed, so an
        // acknowledgement of another sort moves no count yet.
        if (e->protocolUnackedSessionCount != 0 || !hasVirtual) {
            n = 0;
        } else if (fullyAcked(e)) {
            // For an entry of 5 samples, complete acknowledgement gives 5. If durable and
            // application acknowledgements have both arrived for just 2 of them, the branch below
            // gives 2.
            n = e->sampleCount;
        } else {
            n = virtualSampleCount(e, bothAcked);
        }
    } else if (n < -1) {
        // Here n becomes the number of samples that later not-alive entries still count as ahead
        // of them: the whole entry while a session waits, otherwise those lacking an
        // acknowledgement. With 5 samples of which 2 have both, that is 3. It must follow the same
        // rule as samplesAheadOf.
        if (e->protocolUnackedSessionCount != 0) {
            n = e->sampleCount;
        } else if (!hasVirtual) {
            n = 0;
        } else {
            n = virtualSampleCount(e, eitherUnacked);
        }
    }
    // The later pending entries counted only the samples of it that were
    // not acknowledged; a pending entry's own count is not among them.
    const int ahead = n;
    if (removal) {
        // What leaves is exactly what the entry still has in the count.
        n = e->countedNonReclaimable;
        // Unlinked before the entry goes, since the pending list would otherwise keep pointing
        // into an entry that has left. It also keeps reclaimPending below from visiting the entry
        // itself.
        if (pending) {
            REDAInlineList_removeNodeEA(e->notAliveNode.node.list, &e->notAliveNode.node);
        }
    }
    WhInstance *instance = e->instance;
    // Never more than the entry still has in the count.
    n = n > e->countedNonReclaimable ? e->countedNonReclaimable : n;
    // The order of the tests matters, as the last one can queue the entry. A removal and an alive
    // entry never reach it, and neither does a call with nothing to subtract. A not-alive entry
    // that has to wait keeps its share in all the counters; reclaimPending takes it out when the
    // entry is released.
    const bool subtract =
        removal || !notAlive(e) || (n > 0 && WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e));
    if (subtract) {
        e->countedNonReclaimable -= n;
        h->nonReclaimableSampleCount -= n;
        WriterHistoryMemory_noteNonReclaimableMove(h);
        if (instance != nullptr) {
            instance->nonReclaimableSampleCount -= n;
        }
    }
    // Two different amounts can apply. A leaving entry passes on what others counted ahead of
    // them, which may differ from the share it still had in the counters; an acknowledged one
    // passes on the amount just worked out.
    if (instance != nullptr && REDAInlineList_getSize(&instance->pendingNotAliveEntries) > 0) {
        reclaimPending(h, e, removal ? ahead : n, removal ? e : nullptr);
    }
}

namespace {

// The samples written earlier to p's instance that are not acknowledged yet;
// leaving is an entry on its way out, which no longer counts.
int samplesAheadOf(const WhEntry *p, const WhEntry *leaving) {
    // The walk stops at p, so it takes the instance's entry list to be in writing order. It
    // recomputes the number from the entries' present state and changes nothing.
    int ahead = 0;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&p->instance->entryList);
         n != nullptr && whOwnerOf<WhEntry>(n) != p; n = n->next) {
        const WhEntry *earlier = whOwnerOf<WhEntry>(n);
        if (earlier == leaving) {
            continue;
        }
        if (earlier->protocolUnackedSessionCount != 0) {
            ahead += earlier->sampleCount;
        } else if (earlier->durUnackedCount > 0 || earlier->appUnackedCount > 0) {
            // The durable and application counts can't simply be added, since one sample may lack
            // both. With 4 samples, 1 lacking the durable and 2 the application acknowledgement,
            // the answer is 2 or 3 depending on overlap, so the list is walked. If either count
            // reaches 4, the whole entry is waiting and no walk is needed.
            ahead += earlier->durUnackedCount >= earlier->sampleCount ||
                             earlier->appUnackedCount >= earlier->sampleCount
                         ? earlier->sampleCount
                         : virtualSampleCount(earlier, eitherUnacked);
        }
    }
    return ahead;
}

// n samples of e became reclaimable (or leave with it): the pending entries
// behind it wait for that many fewer. A count that reaches 0 is checked
// against the entries themselves before the entry goes, since a released
// entry's own samples were not always among those counted behind it.
void reclaimPending(WhHistory *h, WhEntry *e, int n, const WhEntry *leaving) {
    WhInstance *instance = e->instance;
    // Also the end of the recursion for an entry that brings no samples along.
    if (instance == nullptr || n <= 0) {
        return;
    }
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&instance->pendingNotAliveEntries);
         node != nullptr;) {
        REDAInlineListNode *next = node->next;
        WhEntry *p = whOwnerOf<WhEntry>(node);
        // Entries at or before e never counted it as ahead, so their numbers must not move.
        if (p->samplesAheadCount > 0 && snLess(e->sn, p->sn)) {
            p->samplesAheadCount -= n;
            // Say p waits for 3 and 3 are released: the count falls to 0 and is then recomputed.
            // If the entries still show 2 unacknowledged samples, p goes on waiting with 2; only
            // when the recount is 0 too is it released.
            if (p->samplesAheadCount <= 0) {
                p->samplesAheadCount = samplesAheadOf(p, leaving);
            }
            if (p->samplesAheadCount <= 0) {
                p->samplesAheadCount = 0;
                // The share is taken out of the entry before the totals are lowered, so a later
                // decrease or removal of p finds 0 and can't subtract it again. That zero is also
                // what lets canNotAliveEntryBeReclaim answer 1 for p from now on once no session
                // waits for it.
                const int counted = p->countedNonReclaimable;
                p->countedNonReclaimable = 0;
                h->nonReclaimableSampleCount -= counted;
                WriterHistoryMemory_noteNonReclaimableMove(h);
                instance->nonReclaimableSampleCount -= counted;
                // Unlinking comes before the recursive call, which walks the same list. Each level
                // has removed one node, so the recursion can't go deeper than the number of
                // entries that were pending.
                REDAInlineList_removeNodeEA(&instance->pendingNotAliveEntries, node);
                reclaimPending(h, p, p->sampleCount, leaving);
                // The nested call may have unlinked the node saved as next, so the walk begins
                // again at the head instead of following a stale pointer.
                next = REDAInlineList_getFirst(&instance->pendingNotAliveEntries);
            }
        }
        node = next;
    }
}

} // namespace

// Not a plain question: when earlier samples of the instance are unacknowledged, it stores how
// many in samplesAheadCount and puts the entry on the pending list. From then on the answer is 0
// until reclaimPending or a removal unlinks it, so a caller that gets 0 need not remember the
// entry.
int WriterHistoryMemory_canNotAliveEntryBeReclaim(WhHistory *, WhEntry *e) {
    WhInstance *instance = e->instance;
    if (instance == nullptr) {
        return 1;
    }
    // An entry already queued keeps its running count. Counting again here would disturb what
    // reclaimPending has been subtracting from.
    if (e->notAliveNode.node.list != nullptr) {
        return 0;
    }
    if (e->countedNonReclaimable == 0 && e->protocolUnackedSessionCount == 0) {
        return 1; // already counted out: it waits for nothing
    }
    // Starts from zero because the loop adds up. Two earlier entries, one of 3 samples that a
    // session still waits for and one of 4 with a single durable acknowledgement open, give 3 + 1
    // = 4.
    e->samplesAheadCount = 0;
    int result = 1;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entryList);
         n != nullptr && whOwnerOf<WhEntry>(n) != e; n = n->next) {
        const WhEntry *earlier = whOwnerOf<WhEntry>(n);
        int add = 0;
        if (earlier->protocolUnackedSessionCount != 0) {
            add = earlier->sampleCount;
        } else if (earlier->durUnackedCount > 0 || earlier->appUnackedCount > 0) {
            add = earlier->durUnackedCount >= earlier->sampleCount ||
                          earlier->appUnackedCount >= earlier->sampleCount
                      ? earlier->sampleCount
                      : virtualSampleCount(earlier, eitherUnacked);
        }
        // The loop doesn't stop at the first entry in the way, since the full sum is needed for
        // the countdown. The entry is linked once, at the first such find.
        if (add > 0) {
            e->samplesAheadCount += add;
            if (e->notAliveNode.node.list == nullptr) {
                REDAInlineList_addNodeToBackEA(&instance->pendingNotAliveEntries,
                                               &e->notAliveNode.node);
            }
            result = 0;
        }
    }
    return result;
}

// For callers that acknowledged n samples of e by another route. No entry is leaving, so a recount
// includes e itself with whatever it still has open; n of 0 or less does nothing.
void WriterHistoryMemory_reclaimNotAliveEntriesIfPossible(WhHistory *h, WhEntry *e, int n) {
    reclaimPending(h, e, n, nullptr);
}

// Decides the fate of a sample whose acknowledgements are complete, which the caller must have
// established. A null vs stands for the whole entry. Expired samples go first, then the history
// either drops acknowledged samples at once or trims the instance to its durability depth. changed
// reports whether anything was done, and the result is 0 or the error code.
int WriterHistoryMemoryPlugin_ackSample(WhPlugin *self, int *changed, WhHistory *h, WhEntry *entry,
                                        VirtualSample *vs, const MOXNtpTime *now,
                                        REDAWorker *worker) {
    int dummy = 0;
    int &out = changed != nullptr ? *changed : dummy;
    out = 0;
    // A caller may pass just the virtual sample, as it knows its entry. With neither given there
    // is nothing to do, and that counts as success.
    if (entry == nullptr && vs != nullptr) {
        entry = vs->entry;
    }
    if (entry == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Removing the last sample must take the entry with it, so this case is handled as a removal
    // of the whole entry and leaves no empty one behind.
    if (vs != nullptr && entry->sampleCount <= 1) {
        vs = nullptr; // the only sample: the whole entry
    }
    const int allowInstanceRemoval = h->_property.batchingEnabled ? 0 : 1;
    auto removeWhole = [&]() {
        return removeEntryWhole(self, &out, h, entry, allowInstanceRemoval, worker);
    };
    if (entry->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
        // An infinite lifespan (the common case) expires nothing: no call.
        const int expired =
            MOXNtpTime_isInfinite(h->_property.lifespan)
                ? 0
                : WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(h, entry, now);
        // Once all samples have expired the entry goes whole, even in a history that otherwise
        // keeps what was acknowledged.
        if (expired >= entry->sampleCount) {
            return removeWhole();
        }
        if (expired > 0) {
            // The given sample may be among those that go.
            bool among = false;
            // Membership is settled before the removal, because vs may not be touched afterwards
            // if it was one of those removed. Expiry takes the oldest, at the front of the list:
            // with 2 of 5 expired, the first and second nodes are compared.
            int k = 0;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->virtualSampleInfoList);
                 n != nullptr && k < expired; n = n->next, ++k) {
                among = among || whOwnerOf<VirtualSample>(n) == vs;
            }
            if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(h, entry, expired, nullptr,
                                                                     worker) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample from group entry\n");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            out = 1;
            if (among) {
                return PAVO_WRITER_HISTORY_RETCODE_OK;
            }
            // Expiry may have left vs as the sole sample. It then has to be treated as the whole
            // entry, just as at the start.
            if (vs != nullptr && entry->sampleCount <= 1) {
                vs = nullptr;
            }
        }
    }
    // A history that keeps nothing acknowledged ends here; what follows applies when acknowledged
    // samples are kept for late readers.
    if (!h->_property.keepAcknowledgedSamples) {
        if (vs == nullptr) {
            return removeWhole();
        }
        if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(h, entry, 1, vs, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        out = 1;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The marker of a coherent set has no place in the depth rule, so in a keeping history it
    // stays where it is. The output still tells whether an earlier step changed something.
    if (entry->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WhInstance *instance = entry->instance;
    // Trimming starts once the instance holds more samples than the writer depth. With a depth of
    // 10, an instance of 10 samples is left alone and one of 11 is walked.
    if (h->writerDepthInForce && instance != nullptr &&
        instance->sampleCount > h->_property.durabilityWriterDepth) {
        REDAInlineList *list = h->_property.singleInstance ? &h->entryList : &instance->entryList;
        const WhEntry *lowest = instance->lowestDurableVirtualSample != nullptr
                                    ? instance->lowestDurableVirtualSample->entry
                                    : nullptr;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr;) {
            WhEntry *e =
                h->_property.singleInstance ? whOwnerOf<WhEntry>(n) : whOwnerOf<WhEntry>(n);
            // Saved before the removal, which may take the entry and its links away.
            REDAInlineListNode *next = n->next;
            // The history's own list can contain entries that belong to no instance; they are
            // passed over and don't stop the walk.
            if (e->instance == nullptr) {
                n = next;
                continue;
            }
            // From this entry on, samples are within the durable depth and have to stay. With no
            // marker set, the walk runs to the given entry or to the end of the list.
            if (e == lowest) {
                break;
            }
            const bool self_ = e == entry;
            // The walk never goes past the given entry. If that entry still waits for a session or
            // for a durable acknowledgement, it stops without considering it for removal.
            if (self_ && (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0)) {
                break;
            }
            if (fullyAcked(e) &&
                (!notAlive(e) || WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e))) {
                int released = 0;
                if (h->removeEntryFnc(self, &released, h, e, 1, 1, worker) != 0) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                              "Virtual sample\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
            }
            // The given entry may have just been removed, so the loop ends here without looking at
            // it or its successor again.
            if (self_) {
                break;
            }
            n = next;
        }
    }
    // Set whether or not the walk removed an entry, so 1 means that the acknowledgement was taken
    // up, not that space was freed.
    out = 1;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Moves the instance's marker n virtual samples forward, crossing into later entries where needed.
// If it stands on the last sample of an entry and n is 2, it lands on the second sample of the
// next one, provided that entry has two. Running off the end leaves the marker null and ends the
// loop early.
int WriterHistoryMemory_advanceLowestDurableVirtualSample(WhHistory *h, WhInstance *instance,
                                                          int n) {
    for (int i = 0; i < n && instance->lowestDurableVirtualSample != nullptr; ++i) {
        VirtualSample *v = instance->lowestDurableVirtualSample;
        if (REDAInlineListNode *next = v->node.node.next) {
            instance->lowestDurableVirtualSample = whOwnerOf<VirtualSample>(next);
            continue;
        }
        // The first virtual sample of the next entry of the instance.
        WhEntry *e = v->entry;
        // In single-instance mode the entries are chained through the history's list, otherwise
        // through the instance's own. Taking the wrong link would end the search too soon.
        REDAInlineListNode *en =
            h->_property.singleInstance ? e->historyNode.node.next : e->instanceNode.node.next;
        instance->lowestDurableVirtualSample = nullptr;
        for (; en != nullptr; en = en->next) {
            WhEntry *candidate = whOwnerOf<WhEntry>(en);
            // Entries without an instance or without virtual samples can't hold the marker and are
            // skipped.
            if (candidate->instance != nullptr &&
                REDAInlineList_getFirst(&candidate->virtualSampleInfoList) != nullptr) {
                instance->lowestDurableVirtualSample = whOwnerOf<VirtualSample>(
                    REDAInlineList_getFirst(&candidate->virtualSampleInfoList));
                break;
            }
        }
    }
    return 0;
}

// Must run while the entry is still linked, because moving the marker out of it follows the
// entry's own links. Afterwards durableSampleCount no longer includes the entry's samples and the
// marker points past them.
int WriterHistoryMemory_updateInstanceLowestDurableVirtualSampleOnRemovingEntry(WhHistory *h,
                                                                                WhEntry *e,
                                                                                REDAWorker *) {
    WhInstance *instance = e->instance;
    if (instance == nullptr || instance->lowestDurableVirtualSample == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const VirtualSample *first =
        whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList));
    const VirtualSample *last =
        whOwnerOf<VirtualSample>(REDAInlineList_getLast(&e->virtualSampleInfoList));
    if (first == nullptr || last == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const REDASequenceNumber lowest = instance->lowestDurableVirtualSample->sn;
    // The entry lies wholly before the marker, so none of its samples were in the durable count.
    if (snLess(last->sn, lowest)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const int c = REDASequenceNumber_compare(&lowest, &first->sn);
    // The marker lies before the entry, so all its samples count as durable. With the marker at 8
    // and an entry of 10 to 14, the count falls by 5 and the marker stays.
    if (c < 0) {
        instance->durableSampleCount -= e->sampleCount;
    } else if (c == 0) {
        // The marker is on the entry's first sample: for 10 to 14 the count falls by 5 and the
        // marker moves 5 steps, to the first sample of the entry that follows.
        instance->durableSampleCount -= e->sampleCount;
        WriterHistoryMemory_advanceLowestDurableVirtualSample(h, instance, e->sampleCount);
    } else {
        // The marker inside the entry: a 64-bit difference.
        const int64_t k = snToInt64(last->sn) + 1 - snToInt64(lowest);
        // With an entry of 10 to 14 and the marker at 12, k = 14 + 1 - 12 = 3: samples 12, 13 and
        // 14 leave the count, and three steps bring the marker out of the entry. This rests on the
        // numbers within an entry being consecutive.
        instance->durableSampleCount -= static_cast<int32_t>(k);
        WriterHistoryMemory_advanceLowestDurableVirtualSample(h, instance, static_cast<int>(k));
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// One entry at or after its instance's marker is enough for the whole session sample to qualify.
// An entry without an instance has no depth to fall out of and qualifies too. If an instance has
// no marker, its entry decides nothing, and a sample with nothing but such entries gives 0.
int WriterHistoryMemorySessionSample_isSampleAboveLowestDurableVirtualSample(const WhSample *s) {
    for (int i = 0; i < s->entryLength; ++i) {
        const WhEntry *e = entryOfSlot(s, i);
        if (e == nullptr) {
            continue;
        }
        if (e->instance == nullptr) {
            return 1;
        }
        const VirtualSample *lowest = e->instance->lowestDurableVirtualSample;
        if (lowest != nullptr && !snLess(e->sn, lowest->sn)) {
            return 1;
        }
    }
    return 0;
}

// The id -1 asks for the history's total, any other id for one session. The results are written in
// order, so when an id is refused the counts before it have already been filled in. Without a
// session manager there are 0 sessions, and just -1 is accepted.
int WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount(WhPlugin *, int32_t *counts,
                                                            PAVO_WriterHistory_Handle handle, int n,
                                                            const int32_t *ids) {
    WhHistory *h = historyOf(handle);
    // Read once: the stores into counts could otherwise alias them.
    const auto *m = h->sessionManager;
    const int sessions = m != nullptr ? m->sessionCount : 0;
    const int32_t total = h->nonReclaimableSampleCount;
    for (int i = 0; i < n; ++i) {
        const int32_t id = ids[i];
        if (id == -1) {
            counts[i] = total;
        } else if (id >= 0 && id < sessions) {
            counts[i] = m->sessions[id].nonReclaimableSampleCount;
        } else {
            (void)WriterHistoryMemory_refuseSessionId(h, id);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Returns 1 on success and 0 otherwise, unlike the functions that give a history return code.
// counts needs room for two values and is left untouched on 0.
int PAVO_WriterHistory_MemoryPlugin_getNonReclaimableTotalAndFirst(const WhPlugin *plugin,
                                                                   PAVO_WriterHistory_Handle handle,
                                                                   int32_t *counts) {
    const int32_t *total = nullptr;
    const int32_t *first = nullptr;
    if (PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(plugin, handle, &total,
                                                                     &first) == 0) {
        return 0;
    }
    counts[0] = *total;
    counts[1] = *first;
    return 1;
}

// Hands out the addresses of the live counters, so a caller can read them again without a call;
// they are valid no longer than the history and its sessions. Returns 1 with both set, or 0 with
// both null.
int PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(const WhPlugin *plugin,
                                                                 PAVO_WriterHistory_Handle handle,
                                                                 const int32_t **total,
                                                                 const int32_t **first) {
    *total = nullptr;
    *first = nullptr;
    // Comparing the function pointer shows that the plugin is this implementation. That has to be
    // known before the handle is read, since the handle is cast to this implementation's own
    // history type.
    if (plugin == nullptr || plugin->getNonReclaimableSamplesCount !=
                                 WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount) {
        return 0;
    }
    const WhHistory *h = historyOf(handle);
    const auto *m = h->sessionManager;
    if (m == nullptr || m->sessionCount < 1) {
        return 0;
    }
    *total = &h->nonReclaimableSampleCount;
    *first = &m->sessions[0].nonReclaimableSampleCount;
    return 1;
}

const uint64_t *
PAVO_WriterHistory_MemoryPlugin_getNonReclaimableMovesPlace(const WhPlugin *plugin,
                                                            PAVO_WriterHistory_Handle handle) {
    const int32_t *total = nullptr;
    const int32_t *first = nullptr;
    // The addresses themselves are not needed. The call is made for its checks: success means that
    // the handle is of this kind and that a session manager exists to be dereferenced below.
    if (PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(plugin, handle, &total,
                                                                     &first) == 0) {
        return nullptr;
    }
    return &historyOf(handle)->sessionManager->nonReclaimableMoves;
}

int WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount(WhPlugin *, int32_t *counts,
                                                                  PAVO_WriterHistory_Handle handle,
                                                                  int n, const int32_t *ids) {
    WhHistory *h = historyOf(handle);
    for (int i = 0; i < n; ++i) {
        // This count is kept per session and not for the history, so the id for the total is
        // answered with a code of its own rather than as a bad id. Counts before the failing
        // position have been written by then.
        if (ids[i] == -1) {
            return PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
        }
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        counts[i] = h->sessionManager->sessions[ids[i]].appAckNonReclaimableSampleCount;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getFirstNonReclaimableSn(WhPlugin *, REDASequenceNumber *sns,
                                                       MOXNtpTime *times,
                                                       PAVO_WriterHistory_Handle handle, int n,
                                                       const int32_t *ids) {
    WhHistory *h = historyOf(handle);
    // All ids are checked before the first result is stored, so a bad id leaves both output arrays
    // as they were.
    for (int i = 0; i < n; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (ids[i] != -1) {
            WriterHistorySessionManager_getFirstNonReclaimableSn(
                h->sessionManager, &sns[i], times != nullptr ? &times[i] : nullptr, ids[i]);
            continue;
        }
        bool found = false;
        // For the whole history, the first listed entry that can't be reclaimed gives the answer.
        // Entries marked as removed but still linked are passed over.
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&h->entryList); l != nullptr;
             l = l->next) {
            WhEntry *e = whOwnerOf<WhEntry>(l);
            if (e->removed) {
                continue;
            }
            // An entry acknowledged in full can still be the answer if it is not alive and waits
            // for earlier samples. The check may queue it as pending, so this query can alter the
            // instance's list.
            if (!fullyAcked(e) ||
                (notAlive(e) && !WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e))) {
                const VirtualSample *v =
                    whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList));
                // An entry of several samples answers with its first virtual sample, number and
                // time alike; one without any answers with its own.
                sns[i] = v != nullptr ? v->sn : e->sn;
                if (times != nullptr) {
                    times[i] = v != nullptr ? v->receptionTimestamp : e->receptionTimestamp;
                }
                found = true;
                break;
            }
        }
        // Nothing is in the way, so the next number to be written is the answer. It is stored only
        // if the caller came in with the unknown number; any other value passed in is kept, and
        // the time is not set.
        if (!found && snEqual(sns[i], kSnUnknown)) {
            sns[i] = h->nextSn;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

namespace {

// A reader of a durable subscription acknowledged the session up to sn by
// protocol: its subscription learns how far the writer's own samples are
// acknowledged. 0 or 2.
int advanceDurableReader(WhHistory *h, const MIGRtpsGuid *readerGuid, const REDASequenceNumber &sn,
                         REDAWorker *worker) {
    WriterHistoryRemoteReader *reader =
        WriterHistoryRemoteReaderManager_findRemoteReader(h->remoteReaderManager, readerGuid, 0);
    // Readers that acknowledge at application level advance their subscription by another way, and
    // readers without a durable subscription have none to advance. Both are a success with nothing
    // done, as is an unknown reader.
    if (reader == nullptr || !reader->hasDurableSubscription || reader->isAppAck) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The lowest entry sn any session holds at or after sn.
    REDASequenceNumber m = kSnMax;
    bool any = false;
    for (int i = 0; i < h->sessionManager->sessionCount; ++i) {
        WhSample *s = nullptr;
        WriterHistorySessionManager_findSampleBySn(h->sessionManager, &s, &sn, h->sessionIds[i],
                                                   nullptr);
        if (s == nullptr || s->entryNonNullCount == 0) {
            continue;
        }
        // The first occupied slot stands for the session sample, so the search goes on with the
        // next session. If two sessions answer with entries 7 and 9, m becomes 7: the reader's
        // progress can't be put beyond the lowest entry still held.
        for (int k = 0; k < s->entryLength; ++k) {
            if (const WhEntry *e = entryOfSlot(s, k)) {
                if (!any || snLess(e->sn, m)) {
                    m = e->sn;
                }
                any = true;
                break;
            }
        }
    }
    // No session holds anything from sn on, so all that was written so far is behind the reader.
    if (!any) {
        m = h->nextSn;
    }
    int advanced = 0;
    REDASequenceNumberInterval interval{};
    WriterHistoryRemoteReader_updateProtocolAckState(reader, &advanced, &interval, &m);
    // When the reader's state doesn't move there is no new interval to pass on, and both manager
    // updates are spared. Otherwise the subscription is updated first and the writer's durable
    // state after it.
    if (!advanced) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (!WriterHistoryDurableSubscriptionManager_updateDurSubAckState(
            h->durableSubscriptionManager, nullptr, reader, &h->writerGuid, &interval, nullptr,
            worker)) {
        WhMemoryLogTemplate(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                            "Durable subscription application-acknowledgement state\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (!WriterHistoryDurableSubscriptionManager_updateDurAckState(h->durableSubscriptionManager,
                                                                   &h->writerGuid, worker)) {
        WhMemoryLogTemplate(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                            "Durable acknowledgement state\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn(
    WhPlugin *self, int *changed, PAVO_WriterHistory_Handle handle, int32_t sessionId,
    const MIGRtpsGuid *readerGuid, const REDASequenceNumber *sn, const MOXNtpTime *nowIn,
    REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // While someone iterates over the samples, none may be removed under them. The call succeeds
    // with changed 0, and as lastAutoAckedSn hasn't moved, a later call takes up the same samples.
    if (h->sampleIterationCount > 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // One time for the walk, the durable step and the purge, so that all of them judge expiry by
    // the same moment.
    const MOXNtpTime now = nowOf(h, nowIn);
    // The session that answers topic queries is left out, so its acknowledgements don't advance a
    // durable subscription.
    const bool durableStep = readerGuid != nullptr && h->durableSubscriptionManager != nullptr &&
                             h->remoteReaderManager != nullptr &&
                             sessionId != h->topicQuerySessionId;
    if (durableStep && advanceDurableReader(h, readerGuid, *sn, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistorySessionManager *m = h->sessionManager;
    WriterHistorySession &session = m->sessions[sessionId];
    const REDASequenceNumber from = snPlusOne(session.lastAutoAckedSn);
    // The walk takes the samples below sn; each step looks the next one up,
    // since acknowledging may remove the current one.
    // Nothing to look up when every sample below sn was acknowledged already
    // (the common case: the loan return acknowledged the last one).
    WhSample *s = nullptr;
    // sn itself is not acknowledged, just what lies below it. With 10 as the last acknowledged
    // number, from is 11: an sn of 11 leaves nothing to do, while 12 needs a look at sample 11.
    if (snLess(from, *sn) && session.sampleList.count > 0) {
        s = firstSampleFrom(h, session, sessionId, from);
    }
    while (s != nullptr && snLess(s->generatorSample.sn, *sn)) {
        // Copied because s may be given back before the loop needs its number to find the next
        // one.
        const REDASequenceNumber current = s->generatorSample.sn;
        if (!s->acknowledged) {
            // With a reader in the session that has acknowledgements disabled, the sample is
            // marked acknowledged but its keep duration isn't cut short. It then fails the test
            // below and stays until makeSampleReclaimable is called for it.
            acknowledgeSessionSample(h, session, s, session.hasAckDisabledReader == 0);
        }
        if (s->keepDurationElapsed && s->acknowledged) {
            ++s->loanCount; // held while its entries go on
            int rc = ackEntriesOf(self, changed, h, s, now, worker);
            // Applies if ackEntriesOf has left the sample in the session, as happens when the
            // history keeps acknowledged samples.
            if (rc == 0 && session.isVolatile && !s->notInSession) {
                rc = leaveVolatileSession(h, s, worker);
            }
            // Dropped before the error is looked at, so that a failure doesn't leave the sample
            // held for good.
            --s->loanCount;
            if (rc != 0) {
                return rc;
            }
            // All three conditions are needed: no entry refers to it, the session no longer lists
            // it and nobody has it on loan. The callback runs first, while the sample's contents
            // are still there; after returnSample the pointer must not be used.
            if (s->entryNonNullCount == 0 && s->notInSession && s->loanCount == 0) {
                if (h->callbacks.finalizeSample != nullptr) {
                    h->callbacks.finalizeSample(&h->callbacks, s, worker);
                }
                WriterHistorySessionManager_returnSample(m, s);
            }
        }
        s = firstSampleFrom(h, session, sessionId, snPlusOne(current));
    }
    // Durable progress was recorded before the walk; here the entries are brought in line with it.
    // A failure at this point is reported although the acknowledgements made by the walk stand.
    if (durableStep) {
        int durChanged = 0;
        if (WriterHistoryMemoryPlugin_changeNonProtocolAckState(self, h, 0, 0, &durChanged, &now,
                                                                worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "change dur ack state");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (durChanged && changed != nullptr) {
            *changed = 1;
        }
    }
    // Runs even if the walk found nothing, as time alone can make a sample due for purging. It
    // sets changed just as a removal by acknowledgement does.
    int purged = 0;
    WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(self, &purged, h, &now, 1, worker);
    if (purged && changed != nullptr) {
        *changed = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Acknowledges a single sample by its pointer, without regard to those before it, and ends its
// keep duration whatever readers the session has. The sample may be given back before this
// returns, so the caller must not use the pointer afterwards unless it holds a loan of its own.
int WriterHistoryMemoryPlugin_makeSampleReclaimable(WhPlugin *self, int *changed,
                                                    PAVO_WriterHistory_Handle handle, WhSample *s,
                                                    int32_t sessionId, const MOXNtpTime *nowIn,
                                                    REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    // The sample must belong to the session named, since it is that session's count which is
    // lowered. A mismatch changes nothing beyond clearing changed.
    if (s == nullptr || !WriterHistoryMemory_checkSessionId(h, sessionId, false) ||
        s->sessionIndex != sessionId) {
        WhMemoryLog(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "find session sample");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const MOXNtpTime now = nowOf(h, nowIn);
    // Also a sample acknowledged before, whose keep duration had not
    // elapsed, now counts out of the session.
    acknowledgeSessionSample(h, h->sessionManager->sessions[sessionId], s, true);
    // The hold keeps the sample from being given back while its entries are being removed, as that
    // loop still reads its slots.
    ++s->loanCount;
    const int rc = ackEntriesOf(self, changed, h, s, now, worker);
    --s->loanCount;
    // A sample whose entries all went is given back once nobody holds it.
    if (s->entryNonNullCount == 0 && s->notInSession && s->loanCount == 0) {
        if (h->callbacks.finalizeSample != nullptr) {
            h->callbacks.finalizeSample(&h->callbacks, s, worker);
        }
        WriterHistorySessionManager_returnSample(h->sessionManager, s);
    }
    // The sample is released above even if an entry failed, provided no entry is left in it; the
    // error is passed on afterwards.
    return rc;
}

// Gives 1 as soon as one entry of the sample lies at or after its instance's durable marker. It
// has no failure case, and sample must not be null.
int WriterHistoryMemoryPlugin_isSampleWithinDurabilityWriterDepth(WhPlugin *, int *within,
                                                                  const WhSample *sample) {
    *within = WriterHistoryMemorySessionSample_isSampleAboveLowestDurableVirtualSample(sample);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
