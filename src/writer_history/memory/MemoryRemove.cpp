// The in-memory writer history's removals: the drop strategies that make
// room, the removal of an entry and of an instance, the release of an
// unlinked entry, and the return of a session sample's loan.
#include <cstring>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "reda/fastBuffer.hpp"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using VirtualSample = WriterHistoryMemoryVirtualSampleInfo;
// The result that says a loan stands in the way. removeInstanceEntry returns it after the instance
// has already left the lists, so its caller treats it as progress and not as a failure; the drops
// return it when room could not be made.
constexpr int kLoanedEntries = 103;

// The caller's time wins over the clock, so a caller that passes one gets the same instant
// throughout its call. With neither a given time nor a clock function the result is zero.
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

// An end-of-set marker sits in entryList among the samples but has no part in the sample counts:
// the removals skip countOut for it, and the drop walks step over it since removing it would gain
// no room.
bool isMarker(const WhEntry *e) {
    return e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
}

// Any of the three counts still above zero keeps the entry, whatever its kind. Once they are zero,
// writes and markers may go; the remaining kinds, such as an unregister, may go only if the
// history agrees that the instance no longer needs them.
bool reclaimable(WhHistory *h, WhEntry *e) {
    if (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0 || e->appUnackedCount != 0) {
        return false;
    }
    return e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE || isMarker(e) ||
           WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e) != 0;
}

// Releases the virtual samples of an entry that leaves (step 9 a to d).
void releaseVirtualSamples(WhHistory *h, WhEntry *e, bool returnToPool) {
    // Taking the first node until there is none leaves the list empty. The node is unlinked before
    // its owner can go back to the pool, where its links would no longer be valid.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&e->virtualSampleInfoList)) {
        REDAInlineList_removeNodeEA(&e->virtualSampleInfoList, n);
        auto *vs = whOwnerOf<VirtualSample>(n);
        if (h->virtualWriterInfoListExists &&
            WriterHistoryMemory_removeVirtualWriterInfo(h, vs, nullptr) != 0) {
            // A failure here is logged and the loop goes on, so that the entry does not leave with
            // virtual samples still attached.
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                      "Virtual writer information list upon removing sample\n");
        }
        // Without a virtual writer list there is nothing to take it out of.
        if (h->virtualWriterList != nullptr) {
            WriterHistoryMemory_unregisterVirtualSample(h, vs, nullptr);
        }
        // The entry's own virtual sample did not come from this pool and must not be returned to
        // it. Markers pass returnToPool as false and return none.
        if (returnToPool && !WriterHistoryMemory_isOwnVirtualSample(e, vs)) {
            pavo::reda::poolReturn(h->virtualSampleInfoPool, vs);
        }
    }
}

// Steps 1 to 5 of both removals. 0 or 2.
int unlinkEntry(WhPlugin *self, WhHistory *h, WhEntry *e, int notifyDriver, REDAWorker *worker) {
    // Counts out what the entry still holds in the count (nothing once it
    // was reclaimable: an acknowledged entry makes no call).
    if (!isMarker(e) && !WriterHistoryMemory_leavesNoCount(e)) {
        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, -2);
    }
    // This step runs while the entry is still in entryList, and on failure the function returns
    // before anything is unlinked.
    if (h->writerDepthInForce &&
        WriterHistoryMemory_updateInstanceLowestDurableVirtualSampleOnRemovingEntry(h, e, worker) !=
            0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Lowest durable virtual sample count\n");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // A node's list pointer is null when it is in no list. The same test guards the unlinking
    // throughout these removals, so an entry that has already left a list can pass through again.
    if (e->historyNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(&h->entryList, &e->historyNode.node);
    }
    // The callback must come before removeEntryFromSessions, because it is handed the session
    // sample that the entry still refers to. Only writes are announced; the first session's sample
    // stands for the entry, and an entry without one is passed over silently.
    if (notifyDriver && e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
        h->callbacks.onRemoveSample != nullptr) {
        WriterHistoryMemorySessionSampleInfo *first =
            WriterHistoryMemoryEntry_getFirstSessionSampleInfo(e);
        if (first != nullptr && first->sessionSample != nullptr &&
            h->callbacks.onRemoveSample(&h->callbacks, first->sessionSample, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                      "Virtual sample, on_remove_sample callback error\n");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    WriterHistoryMemory_releaseAppAckCounts(h, e);
    if (WriterHistoryMemoryPlugin_removeEntryFromSessions(self, h, e, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%d session samples\n",
                                  e->sampleCount);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// entryCount counts samples and not entries: removing a batch of 5 from a count of 12 leaves 7. It
// reads sampleCount from the entry, so it must run before the entry goes back to the pool.
void countOut(WhHistory *h, WhEntry *e) {
    h->entryCount -= e->sampleCount;
    // The statistic is unsigned, so a count below zero is shown as 0 and does not wrap to a huge
    // number.
    h->statistics->sampleCount = static_cast<uint32_t>(h->entryCount < 0 ? 0 : h->entryCount);
}

// The state of one attempt to make room. Progress is read from how far entryCount has fallen since
// start, not from a tally of removals, so samples that leave by another path during the attempt
// count too. With start 10, count 3 and entryCount now 8, two have gone, needed() is 1, and done()
// holds from 7 down.
struct Drop {
    WhPlugin *self;
    WhHistory *h;
    int start;
    int count;
    WhInstance *written;
    REDAWorker *worker;
    bool done() const { return start - h->entryCount >= count; }
    // Negative when a whole entry took more samples than were asked for; take() treats that as
    // nothing to do.
    int needed() const { return count - (start - h->entryCount); }
    // Removes e; 0 or 2.
    int remove(WhEntry *e, int allowInstanceRemoval) {
        int released = 0;
        // The call goes through the history's function pointer, so the keyed and the
        // single-instance removal can both serve here. The released flag is dropped because
        // progress is read from entryCount.
        return h->removeEntryFnc(self, &released, h, e, allowInstanceRemoval, 1, worker);
    }
    // Removes the first n samples of e, or e when that is all of it. 0 or 2.
    int take(WhEntry *e, int n, int allowInstanceRemoval) {
        // Zero is an ordinary request: a share that must leave an instance its last sample offers
        // 0 for an entry of one sample.
        if (n <= 0) {
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        // With 3 samples wanted from an entry of 5, only the group's front goes and the entry
        // stays listed; with 5 or more wanted, the entry goes as a whole.
        if (n < e->sampleCount) {
            if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(h, e, n, nullptr, worker) !=
                0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample from group entry\n");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            return PAVO_WRITER_HISTORY_RETCODE_OK;
        }
        return remove(e, allowInstanceRemoval);
    }
    // The instance being written must outlive the drop, since the caller is about to add to it.
    // Entries of other instances may take their emptied instance along.
    int allowFor(const WhEntry *e) const { return e->instance != written ? 1 : 0; }
};

// Walks entryList oldest first, removing the entries pick accepts, until
// done. 0 or 2.
template <typename Pick> int walk(Drop &d, REDAInlineList *list, bool byInstance, Pick pick) {
    // The need is tested before each entry, so the walk takes no more entries than it must.
    for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr && !d.done();) {
        // The successor is read first because the removal may hand e, with its node, back to the
        // pool.
        REDAInlineListNode *next = n->next;
        WhEntry *e = byInstance ? whOwnerOf<WhEntry>(n) : whOwnerOf<WhEntry>(n);
        if (!isMarker(e) && pick(e)) {
            if (d.remove(e, d.allowFor(e)) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
        n = next;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The answer when room is short although not every sample waits for acknowledgement, or when the
// walks have run and still fell short.
int loaned() {
    WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                        "loaned entry\n");
    return kLoanedEntries;
}

// The answer when the policy forbids dropping what is left; acknowledgements have to arrive before
// there is room.
int full() {
    WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                        "writer history full\n");
    return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
}

// Steps 1 to 3 of both drops: prune, keep durations, and whether reclaimable
// samples may go. 0 or 2.
int prepareDrop(WhPlugin *self, WhHistory *h, const MOXNtpTime *now, bool *canDropReclaimable,
                REDAWorker *worker) {
    // Expired samples go first, as they are of no more use and may already make enough room. The
    // out value is ignored here because the drop reads its progress from entryCount.
    int pruned = 0;
    if (WriterHistoryMemoryPlugin_pruneExpiredSamples(self, &pruned, h, now, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    int changed = 0;
    // Both passes must be finished before the flag below is worked out, since it compares counts
    // that removals change.
    if (WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(self, &changed, h, now,
                                                                         worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *canDropReclaimable =
        !(WriterHistorySessionManager_hasAckDisabledReader(h->sessionManager, -1) &&
          h->entryCount == h->nonReclaimableSampleCount);
    // The flag is false only when both parts hold: a reader without acknowledgements exists and
    // every sample counts as non-reclaimable. With such a reader, 5 samples of which 5 are
    // non-reclaimable give false, and 5 of which 4 are give true.
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

// Removes an entry from the sessions, the history and its instance, then returns its memory. After
// a success e must not be used again unless it is a marker. *released becomes 1 only when the
// record went back to the pool. allowInstanceRemoval lets the last unregister entry take its
// instance along. An error can leave the entry partly unlinked, as nothing is rolled back.
int WriterHistoryMemoryPlugin_removeEntry(WhPlugin *self, int *released, WhHistory *h, WhEntry *e,
                                          int allowInstanceRemoval, int notifyDriver,
                                          REDAWorker *worker) {
    if (released != nullptr) {
        *released = 0;
    }
    if (unlinkEntry(self, h, e, notifyDriver, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // A marker has no share in the instance or the sample counts, so it stops here. It is flagged
    // as removed but its record is not returned, which is why *released stays 0.
    if (isMarker(e)) {
        e->removed = 1;
        releaseVirtualSamples(h, e, false);
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WhInstance *instance = e->instance;
    if (e->instanceNode.node.list != nullptr) {
        // The node itself names its list, so the code need not know which instance or state list
        // holds the entry.
        REDAInlineList_removeNodeEA(e->instanceNode.node.list, &e->instanceNode.node);
    }
    if (e->notAliveNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(e->notAliveNode.node.list, &e->notAliveNode.node);
    }
    e->removed = 1;
    if (instance != nullptr) {
        // The count must fall before the two tests below, which both ask whether this was the
        // instance's last sample.
        instance->sampleCount -= e->sampleCount;
        // An instance that has just become empty is queued by its state. The null test on the
        // node's list prevents adding it twice, and a removed instance must not be put back into
        // any list.
        if (h->_property.emptyInstanceListsEnabled && instance->sampleCount == 0 &&
            instance->emptyNode.node.list == nullptr && !instance->removed) {
            // Disposed is tested first: an instance that is both disposed and registered goes to
            // the disposed list.
            REDAInlineList *to = instance->base.disposed     ? &h->emptyDisposedInstanceList
                                 : instance->base.registered ? &h->emptyAliveInstanceList
                                                             : &h->emptyUnregisteredInstanceList;
            REDAInlineList_addNodeToBackEA(to, &instance->emptyNode.node);
        }
        // The instance goes only with its last unregister entry, and only if it was not registered
        // again meanwhile. The instance held in addingInstance is spared because it is still in
        // use. One that was queued as empty just above is taken off that list again by
        // removeInstanceEntry.
        if ((e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER ||
             e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE) &&
            allowInstanceRemoval && instance->sampleCount == 0 && !instance->base.registered &&
            !instance->removed && instance != h->addingInstance) {
            const int rc = WriterHistoryMemoryPlugin_removeInstanceEntry(h, instance, worker);
            // A lent instance has already been taken out of the lists and only its record waits,
            // so the entry's removal can carry on.
            if (rc != 0 && rc != kLoanedEntries) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                          "Instance with key hash %s\n", "(removed entry)");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
    }
    // The counts and the virtual samples need the entry's fields, so both steps come before the
    // return to the pool.
    countOut(h, e);
    releaseVirtualSamples(h, e, true);
    pavo::reda::poolReturn(h->entryPool, e);
    if (released != nullptr) {
        *released = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The counterpart of removeEntry for a history with one instance. It takes the same arguments so
// that it fits the same function pointer, but ignores allowInstanceRemoval: it queues no empty
// instance and removes none. Markers and *released are treated as in removeEntry.
int WriterHistoryMemoryPlugin_removeSingleInstanceEntry(WhPlugin *self, int *released, WhHistory *h,
                                                        WhEntry *e, int, int notifyDriver,
                                                        REDAWorker *worker) {
    if (released != nullptr) {
        *released = 0;
    }
    if (unlinkEntry(self, h, e, notifyDriver, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    e->removed = 1;
    if (isMarker(e)) {
        releaseVirtualSamples(h, e, false);
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // An entry may have no instance here, in which case only the history's own count changes.
    if (e->instance != nullptr) {
        e->instance->sampleCount -= e->sampleCount;
    }
    countOut(h, e);
    releaseVirtualSamples(h, e, true);
    pavo::reda::poolReturn(h->entryPool, e);
    if (released != nullptr) {
        *released = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Takes the instance out of the lookup structures, the counts and the state lists, then finalizes
// and releases its record. If the instance is lent, the last part is put off and kLoanedEntries is
// returned; the caller must then regard the instance as gone although its memory remains.
int WriterHistoryMemoryPlugin_removeInstanceEntry(WhHistory *h, WhInstance *instance,
                                                  REDAWorker *worker) {
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(h->keyedList, instance);
    // An instance that is not listed is refused before anything has changed, so the counts below
    // cannot fall twice for the same one.
    if (node == nullptr) {
        WhMemoryLog(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_FAILURE_s,
                    "instance not listed");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    REDAHashedSkiplist_deleteNode(h->keyedList, node);
    forgetFound(h, instance);
    // The second index holds the same instance under another order and must lose it too, or it
    // would point to a released record.
    if (h->keyedListBySnInitialized) {
        REDASkiplist_deleteNode(&h->keyedListBySn,
                                REDASkiplist_removeNodeEA(&h->keyedListBySn, instance));
    }
    // The shortcut pointer is cleared so that it does not outlive the record.
    if (h->singleInstanceEntry == instance) {
        h->singleInstanceEntry = nullptr;
    }
    // The count falls for lent instances as well; those are tallied in removedLentInstanceCount
    // until their record can go.
    --h->instanceCount;
    // The flag matters while the record waits for its loan: removeEntry reads it and then neither
    // queues the instance as empty nor removes it again.
    instance->removed = 1;
    // Out of every list at once, also while lent; only the record waits.
    if (REDAInlineList *list = instance->stateNode.node.list) {
        PAVO_WriterHistory_Statistics *s = h->statistics;
        // The statistic to lower is chosen by the list the node is really in, not by the
        // instance's state flags, so each counter stays in step with its list.
        if (list == &h->aliveInstanceList) {
            --s->aliveInstanceCount;
        } else if (list == &h->disposedInstanceList) {
            --s->disposedInstanceCount;
        } else if (list == &h->unregisteredInstanceList) {
            --s->unregisteredInstanceCount;
        }
        REDAInlineList_removeNodeEA(list, &instance->stateNode.node);
    }
    if (instance->purgeNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(instance->purgeNode.node.list, &instance->purgeNode.node);
    }
    if (instance->emptyNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(instance->emptyNode.node.list, &instance->emptyNode.node);
    }
    // Responses to instance-state requests from before now are complete
    // snapshots: the instance left the lists they are made of (also while
    // its record waits for a loan).
    if (h->_property.instanceStateResponsesEnabled) {
        WriterHistorySessionManager *m = h->sessionManager;
        for (int s = 0; s < m->sessionCount; ++s) {
            // The number recorded is the one before the session's counter: with the counter at 8,
            // it is 7.
            const REDASequenceNumber last = snMinusOne(*m->sessions[s].snCounter);
            WriterHistorySessionManager_setLastInstanceRemovalSn(m, s, &last);
        }
    }
    // The borrower still reads the record, so neither finalizeInstance nor the release may happen
    // yet.
    if (instance->loanCount >= 1) {
        ++h->removedLentInstanceCount;
        return kLoanedEntries;
    }
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    if (h->callbacks.finalizeInstance != nullptr) {
        const int rc = h->callbacks.finalizeInstance(&h->callbacks, &instance->base, worker);
        if (rc != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "%s",
                                      "Instance with key hash\n");
            // The failure is reported to the caller, but the record is released all the same,
            // since the instance is already out of every list.
            result = rc;
        }
    }
    WriterHistoryMemory_releaseInstance(h, instance);
    return result;
}

// Gives back an entry whose removal may already have been partly done. Each unlinking step checks
// whether the node is still listed, so it does not matter how far the earlier removal went. A
// failure to clear the sessions is logged only, and the result is OK in every case.
int WriterHistoryMemoryPlugin_returnEntry(WhPlugin *self, WhHistory *h, WhEntry *e,
                                          REDAWorker *worker) {
    if (WriterHistoryMemoryPlugin_removeEntryFromSessions(self, h, e, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Session samples\n");
    }
    if (e->historyNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(&h->entryList, &e->historyNode.node);
    }
    if (e->instanceNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(e->instanceNode.node.list, &e->instanceNode.node);
    }
    if (e->notAliveNode.node.list != nullptr) {
        REDAInlineList_removeNodeEA(e->notAliveNode.node.list, &e->notAliveNode.node);
    }
    releaseVirtualSamples(h, e, true);
    // An entry flagged as removed is not counted out here, since a second subtraction would pull
    // entryCount below the samples really held.
    if (!e->removed) {
        countOut(h, e);
    }
    REDAFastBufferPool_returnBuffer(h->entryPool, e);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Ends one loan of a session sample and then lets go whatever the loan was holding back. It may
// first acknowledge the sample, then it visits the sample's entries to expire, return or remove
// them, and at the end it releases the sample itself if no entry and no loan remains. *roomMade
// tells the caller whether a waiting write may find room.
int WriterHistoryMemoryPlugin_returnSampleLoan(WhPlugin *self, int *roomMade,
                                               PAVO_WriterHistory_Handle handle, WhSample *sample,
                                               const MOXNtpTime *nowIn, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    const PAVO_WriterHistory_Property &p = h->_property;
    int dummy = 0;
    // The reference always has a target, so the code below can set room without asking whether the
    // caller wanted it.
    int &room = roomMade != nullptr ? *roomMade : dummy;
    room = 0;
    // A sample that is not lent is refused before the count is touched, which keeps loanCount from
    // going negative.
    if (sample == nullptr || sample->loanCount <= 0) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "session sample not lent");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    --sample->loanCount;
    WriterHistorySession &session = h->sessionManager->sessions[sample->sessionIndex];
    if (p.acknowledgeOnLoanReturn) {
        // The old state must be read before the flags are set, because the counters may fall only
        // on the first change to reclaimable. For a sample lent twice, the first return takes the
        // session's count from 5 to 4; the second finds both flags set and leaves it at 4.
        const bool wasReclaimable = sample->acknowledged && sample->keepDurationElapsed;
        sample->keepDurationElapsed = 1;
        if (!sample->acknowledged) {
            sample->acknowledged = 1;
            // Loans can come back in any order and the mark only moves forward: if 7 is returned
            // before 5, it stays at 7.
            if (snLess(session.lastAutoAckedSn, sample->generatorSample.sn)) {
                session.lastAutoAckedSn = sample->generatorSample.sn;
            }
        }
        if (!wasReclaimable) {
            // Markers and samples that are outside the session have no share in its
            // non-reclaimable count.
            if (!sample->notInSession &&
                sample->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                --session.nonReclaimableSampleCount;
                WriterHistoryMemory_noteNonReclaimableMove(h);
            }
            for (int i = 0; i < sample->entryLength; ++i) {
                auto *e = static_cast<WhEntry *>(sample->entries[i]);
                // An entry that waits for no session is passed over, so the count cannot drop
                // below zero.
                if (e == nullptr || e->protocolUnackedSessionCount <= 0) {
                    continue;
                }
                // The history's counters change only when the last session is satisfied. An entry
                // waiting for 2 sessions goes to 1 on the first and changes nothing else; the
                // second brings it to 0 and counts it out.
                if (--e->protocolUnackedSessionCount == 0 && !isMarker(e) && !e->removed) {
                    WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, -1);
                }
            }
        }
    }
    // The time only tells a finite lifespan's expiry: without one, no clock
    // is read for a loan given without the time.
    const MOXNtpTime now = MOXNtpTime_isInfinite(p.lifespan) ? MOXNtpTime{0, 0} : nowOf(h, nowIn);
    // No entry refers to the sample any more, so only loans kept it. If others are still out, the
    // last of them to return does the cleanup.
    if (sample->entryNonNullCount == 0) {
        if (sample->loanCount == 0) {
            // The sample has to leave the session before it is finalized and returned, or the
            // session would still list it.
            if (!sample->notInSession) {
                WriterHistorySessionManager_removeSample(h->sessionManager, sample);
            }
            if (h->callbacks.finalizeSample != nullptr &&
                h->callbacks.finalizeSample(&h->callbacks, sample, worker) != 0) {
                WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize sample");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            if (!WriterHistorySessionManager_returnSample(h->sessionManager, sample)) {
                WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "return session sample");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // With batching, an entry's removal must not take its instance along.
    const int allow = p.batchingEnabled ? 0 : 1;
    // The sample is held while its entries go, which may release it.
    ++sample->loanCount;
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    // Slots can be null where an entry has already gone. The loop ends at the first error, but the
    // hold on the sample is still given back below.
    for (int i = 0; i < sample->entryLength && result == 0; ++i) {
        auto *e = static_cast<WhEntry *>(sample->entries[i]);
        if (e == nullptr) {
            continue;
        }
        // Markers skip the lifespan test and follow acknowledgement alone: one goes when nothing
        // waits for it, unless the history keeps acknowledged samples.
        if (isMarker(e)) {
            if (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0 ||
                e->appUnackedCount != 0 || e->removed || p.keepAcknowledgedSamples) {
                continue;
            }
            if (h->removeEntryFnc(self, &room, h, e, allow, 1, worker) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample\n");
                result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            continue;
        }
        // Stays 0 unless the entry is a listed write with a finite lifespan and no iteration is
        // open. As in pruneExpiredSamples, expiry waits for an open iteration to end.
        const int expired =
            e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE && !e->removed &&
                    h->sampleIterationCount == 0 && !MOXNtpTime_isInfinite(p.lifespan)
                ? WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(h, e, &now)
                : 0;
        // With 5 samples and 5 expired the whole entry goes. With 2 expired, only the front 2 are
        // cut below and the remaining 3 go through the later tests.
        if (expired >= e->sampleCount) {
            if (h->removeEntryFnc(self, &room, h, e, allow, 1, worker) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample\n");
                result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            continue;
        }
        if (expired > 0 && WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(
                               h, e, expired, nullptr, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                      "Virtual sample from group entry\n");
            result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            continue;
        }
        // The entry was removed while the loan was out and only its record waited. It is back in
        // the pool after this call, so nothing below may touch it.
        if (e->removed) {
            WriterHistoryMemoryPlugin_returnEntry(self, h, e, worker);
            room = 1;
            continue;
        }
        // The answer is kept in a variable because e may be gone once the removal below has run.
        const bool canGo = reclaimable(h, e);
        // For historyKind 0 without acknowledgement on return, a drop may also take unacknowledged
        // samples, so the mere end of the loan can make room. Otherwise only a reclaimable entry
        // counts.
        if ((p.historyKind == 0 && !p.acknowledgeOnLoanReturn) || canGo) {
            room = 1;
        }
        // When acknowledged samples are kept, the entry stays here and room is merely announced; a
        // later drop takes it when the space is needed.
        if (canGo && !p.keepAcknowledgedSamples) {
            if (h->removeEntryFnc(self, &room, h, e, allow, 1, worker) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample\n");
                result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            room = 1;
        }
    }
    --sample->loanCount;
    // The extra loan kept the removals above from releasing the sample, so if they took its last
    // entry the release falls to this function.
    if (sample->loanCount == 0 && sample->entryNonNullCount == 0) {
        if (!sample->notInSession) {
            WriterHistorySessionManager_removeSample(h->sessionManager, sample);
        }
        if (h->callbacks.finalizeSample != nullptr) {
            h->callbacks.finalizeSample(&h->callbacks, sample, worker);
        }
        WriterHistorySessionManager_returnSample(h->sessionManager, sample);
    }
    return result;
}

// Tries to make room for count samples by going from the least harmful removals to the most
// harmful, stopping as soon as enough are gone. *done is 1 only if the need was met; otherwise the
// result tells whether loans or missing acknowledgements are the obstacle. instance is the one
// being written and batchSampleGroup, which may be null, the group being added.
int WriterHistoryMemoryPlugin_dropSamples(WhPlugin *self, int *done, void *batchSampleGroup,
                                          WhHistory *h, int count, WhInstance *instance,
                                          const MOXNtpTime *now, REDAWorker *worker) {
    *done = 0;
    const PAVO_WriterHistory_Property &p = h->_property;
    // Built before prepareDrop so that start is the count before pruning. If 2 samples are needed
    // and pruning removes 2, the drop is already done.
    Drop d{self, h, h->entryCount, count, instance, worker};
    bool canDrop = true;
    if (prepareDrop(self, h, now, &canDrop, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    auto finish = [&]() {
        *done = 1;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    if (d.done()) {
        return finish();
    }
    auto isReclaimable = [&](WhEntry *e) { return reclaimable(h, e); };
    // Walks a list oldest first, taking from the entries pick accepts as
    // many samples as share allows (the rest of the need at most).
    auto takeWalk = [&](REDAInlineList *list, auto pick, auto share, int allow) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(list); n != nullptr && !d.done();) {
            REDAInlineListNode *next = n->next;
            WhEntry *e = whOwnerOf<WhEntry>(n);
            if (!isMarker(e) && pick(e)) {
                const int want = share(e);
                // The smaller of the offer and the remaining need is taken: an entry offering 5
                // when 3 are needed loses 3. A negative allow means that the entry's own instance
                // decides, through allowFor.
                if (d.take(e, want < d.needed() ? want : d.needed(),
                           allow < 0 ? d.allowFor(e) : allow) != 0) {
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
            }
            n = next;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    auto whole = [](WhEntry *e) { return e->sampleCount; };
    // This kind gives up reclaimable samples only; an unacknowledged one is not dropped to make
    // room.
    if (p.historyKind == 1) {
        if (p.keepAcknowledgedSamples && canDrop &&
            takeWalk(&h->entryList, isReclaimable, whole, -1) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (d.done()) {
            return finish();
        }
        // With 10 samples and 10 non-reclaimable, the history is full until acknowledgements come.
        // With 8 non-reclaimable, 2 could have gone but were held back, which is reported as
        // loaned.
        return h->entryCount != h->nonReclaimableSampleCount ? loaned() : full();
    }
    // With this flag set nothing beyond the pruning above is given up, and the shortage is
    // reported as loaned.
    if (h->keepLastAlwaysFits) {
        return loaned();
    }
    if (p.keepAcknowledgedSamples) {
        // The written instance pays first, and may lose its last reclaimable sample because a new
        // one is about to arrive. It is itself protected from removal by the 0 passed as allow.
        if (canDrop) {
            // (a) the written instance's own reclaimable entries.
            if (instance != nullptr &&
                takeWalk(&instance->entryList, isReclaimable, whole, 0) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            // (b) other reclaimable entries, each instance keeping one sample.
            if (takeWalk(
                    &h->entryList,
                    [&](WhEntry *e) { return reclaimable(h, e) && e->instance != nullptr; },
                    [](WhEntry *e) {
                        // An entry of 3 samples offers 3 if its instance has 5, but 2 if its
                        // instance has only those 3. The instance's count is read afresh for each
                        // entry, so earlier removals in the same walk are taken into account.
                        return e->sampleCount < e->instance->sampleCount ? e->sampleCount
                                                                         : e->sampleCount - 1;
                    },
                    -1) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
        // The group being added gives up its own front, keeping one.
        auto *group = static_cast<PRESWriterHistoryDriverBatchSampleGroup *>(batchSampleGroup);
        if (!d.done() && group != nullptr && group->sampleCount > 1) {
            // With 4 samples needed and a group of 3, n is 2 and the newest sample of the group
            // survives.
            const int n = d.needed() < group->sampleCount - 1 ? d.needed() : group->sampleCount - 1;
            if (WriterHistoryMemoryPlugin_removeSamplesFromGroup(h, group, n) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            // The group's samples are not part of the fall in entryCount, so the need is lowered
            // instead: a count of 4 with 2 taken from the group becomes 2.
            d.count -= n;
        }
    }
    if (d.done()) {
        return finish();
    }
    // A negative limit means no limit. With maxSamples 10 and maxInstances 20, or no instance
    // limit, there is not room for one sample per instance, so an instance may have to lose its
    // last one.
    if (p.batchingEnabled ||
        (p.maxSamples >= 0 && (p.maxInstances < 0 || p.maxSamples < p.maxInstances))) {
        // Accepts an entry if its instance has samples in other entries, or if it belongs to the
        // written instance, which gets a new sample anyway. Instances are matched by key hash,
        // where 0 means equal.
        auto keepsOne = [&](WhEntry *e) {
            return e->instance != nullptr &&
                   (e->sampleCount < e->instance->sampleCount ||
                    WriterHistoryMemoryKeyedEntry_compare(&e->instance->base.keyHash,
                                                          &instance->base.keyHash) == 0);
        };
        // Three walks of growing cost: entries whose instance keeps a sample, then reclaimable
        // entries, then any entry. acknowledgeOnLoanReturn switches off the first and the third,
        // as they do not look at acknowledgement. Unlike takeWalk, these remove entries whole and
        // may overshoot the need.
        if (!p.acknowledgeOnLoanReturn && walk(d, &h->entryList, false, keepsOne) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (p.keepAcknowledgedSamples && canDrop &&
            walk(d, &h->entryList, false, isReclaimable) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (!p.acknowledgeOnLoanReturn &&
            walk(d, &h->entryList, false, [](WhEntry *) { return true; }) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return d.done() ? finish() : loaned();
    }
    // Under this property an unacknowledged sample may not be replaced, so all that is left is to
    // name the obstacle.
    if (p.acknowledgeOnLoanReturn) {
        return h->entryCount == h->nonReclaimableSampleCount ? full() : loaned();
    }
    // Replaces samples whether acknowledged or not, but without the final walk over any entry: an
    // instance other than the written one does not lose its last sample here.
    if (p.replaceUnackedSamplesWhenFull) {
        if (walk(d, &h->entryList, false, [&](WhEntry *e) {
                return e->instance != nullptr &&
                       (e->sampleCount < e->instance->sampleCount ||
                        WriterHistoryMemoryKeyedEntry_compare(&e->instance->base.keyHash,
                                                              &instance->base.keyHash) == 0);
            }) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return d.done() ? finish() : loaned();
    }
    return full();
}

// The same steps as dropSamples for a history with one instance. There are no other instances to
// spare, so entries go whole and oldest first, and the group argument is ignored.
int WriterHistoryMemoryPlugin_dropSingleInstanceSamples(WhPlugin *self, int *done, void *,
                                                        WhHistory *h, int count,
                                                        WhInstance *instance, const MOXNtpTime *now,
                                                        REDAWorker *worker) {
    *done = 0;
    const PAVO_WriterHistory_Property &p = h->_property;
    // No written instance is recorded, since allowFor is not used here: the walk below passes 0
    // for the instance removal itself.
    Drop d{self, h, h->entryCount, count, nullptr, worker};
    bool canDrop = true;
    if (prepareDrop(self, h, now, &canDrop, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    auto finish = [&]() {
        *done = 1;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    if (d.done()) {
        return finish();
    }
    auto isReclaimable = [&](WhEntry *e) { return reclaimable(h, e); };
    // An entry that claims more samples than the instance holds is passed over: one of 3 is
    // refused when the instance has 2. Without an instance, any entry fits.
    auto fits = [&](WhEntry *e) {
        return instance == nullptr || e->sampleCount <= instance->sampleCount;
    };
    // The successor is read before the removal, which may return the entry, and the need is tested
    // again before each step.
    auto removeWhole = [&](auto pick) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList);
             n != nullptr && !d.done();) {
            REDAInlineListNode *next = n->next;
            WhEntry *e = whOwnerOf<WhEntry>(n);
            if (!isMarker(e) && pick(e) && d.remove(e, 0) != 0) {
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            n = next;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    // As in dropSamples, this kind stops at reclaimable entries and then reports which obstacle is
    // left.
    if (p.historyKind == 1) {
        if (p.keepAcknowledgedSamples && canDrop && removeWhole(isReclaimable) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (d.done()) {
            return finish();
        }
        return h->entryCount != h->nonReclaimableSampleCount ? loaned() : full();
    }
    if (h->keepLastAlwaysFits) {
        return loaned();
    }
    if (p.keepAcknowledgedSamples && canDrop &&
        removeWhole([&](WhEntry *e) { return reclaimable(h, e) && fits(e); }) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (d.done()) {
        return finish();
    }
    if (p.acknowledgeOnLoanReturn) {
        return h->entryCount == h->nonReclaimableSampleCount ? full() : loaned();
    }
    // Only here can entries that still wait for acknowledgement be given up, oldest first.
    if (p.replaceUnackedSamplesWhenFull) {
        if (removeWhole(fits) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return d.done() ? finish() : loaned();
    }
    return full();
}

// Removes what has outlived its time: first by the autopurge delay, then by the samples' lifespan.
// Both drops call it before they give up anything else. *pruned is set when an entry was released
// or a batch was shortened.
int WriterHistoryMemoryPlugin_pruneExpiredSamples(WhPlugin *self, int *pruned,
                                                  PAVO_WriterHistory_Handle handle,
                                                  const MOXNtpTime *nowIn, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *pruned = 0;
    // An open iteration may stand on any entry, so nothing is removed until it ends; that is a
    // success with *pruned at 0.
    if (h->sampleIterationCount > 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const MOXNtpTime now = nowOf(h, nowIn);
    // Autopurge does not depend on the lifespan and so has to run before the early return for an
    // infinite one.
    WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(self, pruned, h, &now, 1, worker);
    if (MOXNtpTime_isInfinite(h->_property.lifespan)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    bool removedAny = false;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhEntry *e = whOwnerOf<WhEntry>(n);
        // The entry's own time decides where the walk stops: the end-of-set
        // marker has no virtual sample to count.
        const MOXNtpTime limit = MOXNtpTime_differenceI(now, h->_property.lifespan);
        // With a lifespan of 10 seconds and now at 100, the limit is 90: an entry received at 91
        // ends the walk, one received at exactly 90 is still examined. Stopping here relies on
        // entryList being ordered oldest first.
        if (MOXNtpTime_compareI(e->receptionTimestamp, limit) > 0) {
            break;
        }
        // Entries of other kinds are stepped over and do not end the walk.
        if (e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
            const int expired = WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(h, e, &now);
            if (expired >= e->sampleCount) {
                int released = 0;
                if (h->removeEntryFnc(self, &released, h, e, h->_property.batchingEnabled ? 0 : 1,
                                      1, worker) != 0) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                              "Virtual sample\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                // Once a whole entry has gone, a partly expired batch found later in this walk is
                // left untouched.
                removedAny = true;
                *pruned = *pruned || released;
            } else if (expired > 0 && !removedAny) {
                // A batch whose newest samples live on loses its expired front.
                if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(h, e, expired, nullptr,
                                                                         worker) != 0) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                              "Virtual sample from group entry\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                *pruned = 1;
                // The batch still has living samples at its end, so the entries after it are left
                // for a later call.
                return PAVO_WRITER_HISTORY_RETCODE_OK;
            }
        }
        n = next;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
