// The in-memory writer history's iterations and lookups: instances by key
// hash or by number, one session's samples, one sample for a repair, and
// the first and last available sequence numbers.
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

// A null node, meaning the end of a list or a failed search, becomes a null instance, so callers
// need a single check.
WhInstance *instanceAt(const REDASkiplistNode *node) {
    return node == nullptr ? nullptr : static_cast<WhInstance *>(node->userData);
}

// One loan of the iteration given back; an instance that left the table
// while lent goes with its last loan.
void releaseLoan(WhHistory *h, WhInstance *i) {
    // The order of these tests matters, as the count drops in the middle. From 2 loans it falls to
    // 1 and returns; from 1 it falls to 0 and goes on only if the instance has left the table. A
    // null instance or one without loans is left alone.
    if (i == nullptr || i->loanCount <= 0 || --i->loanCount > 0 || !i->removed) {
        return;
    }
    --h->removedLentInstanceCount;
    // The finalize callback still needs the instance's contents, so it runs before the instance is
    // released.
    if (h->callbacks.finalizeInstance != nullptr) {
        h->callbacks.finalizeInstance(&h->callbacks, &i->base, nullptr);
    }
    WriterHistoryMemory_releaseInstance(h, i);
}

// The cursor can hold two loans: the instance last handed out, and a start instance found by begin
// but not handed out yet. Clearing both pointers makes a repeated call harmless, as when end is
// followed by begin.
void releaseCursor(WhHistory *h) {
    releaseLoan(h, h->iterationInstance);
    h->iterationInstance = nullptr;
    releaseLoan(h, h->pendingInstance);
    h->pendingInstance = nullptr;
}

// The first instance after i in the iteration's order (i itself may have
// left the table: it is looked up by its key, never through its node).
REDASkiplistNode *nodeAfter(WhHistory *h, const WhInstance *i, bool bySn) {
    if (bySn) {
        // The search gives the first node not below i. Among 3, 5 and 8, looking for 5 finds its
        // own node and steps on to 8; if 5 has left the list, the search already lands on 8 and no
        // step is taken.
        REDASkiplistNode *n = skiplistLowerBound(&h->keyedListBySn, i);
        if (n != nullptr && h->keyedListBySn.compare(n->userData, i) == 0) {
            n = n->forward[0];
        }
        return n;
    }
    REDAHashedSkiplist *table = h->keyedList;
    // The order by key is bucket by bucket, so the search starts in the bucket of i's own hash; a
    // table without a hash function uses bucket 0.
    const int b = table->hashFunction != nullptr
                      ? table->hashFunction(&i->base.keyHash, table->bucketCount)
                      : 0;
    REDASkiplistNode *n = skiplistLowerBound(table->buckets[b], &i->base.keyHash);
    if (n != nullptr && table->buckets[b]->compare(n->userData, &i->base.keyHash) == 0) {
        n = n->forward[0];
    }
    // When i was the last in its bucket, the iteration goes on with the first node of the next
    // bucket that is not empty. Null after the last bucket means the end.
    for (int next = b + 1; n == nullptr && next < table->bucketCount; ++next) {
        n = table->buckets[next]->head->forward[0];
    }
    return n;
}

REDASkiplistNode *firstNode(WhHistory *h, bool bySn) {
    if (bySn) {
        return skiplistFirst(&h->keyedListBySn);
    }
    // Empty buckets give a null first node and are passed over; the result is null only when the
    // whole table is empty.
    REDASkiplistNode *n = nullptr;
    for (int b = 0; n == nullptr && b < h->keyedList->bucketCount; ++b) {
        n = h->keyedList->buckets[b]->head->forward[0];
    }
    return n;
}

// Places the cursor without handing anything out. A null start means from the beginning; otherwise
// the start instance is looked up and kept pending, so that the first nextInstance returns it and
// not its successor.
int beginInstances(WhHistory *h, const void *start, bool bySn) {
    // A history has a single instance cursor, so starting again ends the previous iteration and
    // gives back its loans, even if end was not called.
    releaseCursor(h);
    // Stays closed until begin succeeds, so after a failed begin nextInstance reports the end and
    // does not walk from an old position.
    h->instanceIterationOpen = 0;
    h->instanceIterationBySn = bySn ? 1 : 0;
    if (bySn && !h->keyedListBySnInitialized) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "instances are not kept by number");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (start == nullptr) {
        h->instanceIterationOpen = 1;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    WhInstance *found = nullptr;
    if (bySn) {
        // A temporary instance carrying just the number serves as the search key for the list
        // ordered by number.
        WhInstance key{};
        key.base.instanceSn = *static_cast<const REDASequenceNumber *>(start);
        found = instanceAt(skiplistFind(&h->keyedListBySn, &key));
    } else if (!h->_property.singleInstance) {
        WriterHistoryMemory_findInstanceEntry(h, &found,
                                              static_cast<const MIGRtpsKeyHash *>(start));
    }
    // On a single-instance history no lookup by key hash is made, so a non-null key hash ends here
    // as not found.
    if (found == nullptr) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "instance not found");
        return PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The loan is taken now, not at the first nextInstance, because the instance may leave the
    // table in between and must stay readable until then.
    ++found->loanCount;
    h->pendingInstance = found;
    h->instanceIterationOpen = 1;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Moves the cursor one instance on and swaps the loans: the next instance is lent before the
// previous one is given back. The end is reported as success with a null instance.
int nextInstance(WhHistory *h, PAVO_WriterHistory_Instance **out) {
    *out = nullptr;
    if (!h->instanceIterationOpen) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const bool bySn = h->instanceIterationBySn != 0;
    WhInstance *previous = h->iterationInstance;
    WhInstance *next = nullptr;
    if (h->pendingInstance != nullptr) {
        // The start instance keeps the loan begin took, unless it left meanwhile.
        next = h->pendingInstance;
        // The loan taken by begin moves on to iterationInstance, so the pending pointer is cleared
        // and the count is not raised again.
        h->pendingInstance = nullptr;
        if (next->removed) {
            WhInstance *gone = next;
            // The start left the table before it was handed out, so its successor takes its place.
            // The successor is found before the loan is given back, as that may release the
            // instance whose key the search uses.
            next = instanceAt(nodeAfter(h, gone, bySn));
            releaseLoan(h, gone);
            if (next != nullptr) {
                ++next->loanCount;
            }
        }
    } else {
        // With no previous instance this is the first step of an iteration without a start.
        // Otherwise previous is still on loan here, so its key can be read even if it has been
        // removed.
        next = instanceAt(previous != nullptr ? nodeAfter(h, previous, bySn) : firstNode(h, bySn));
        if (next != nullptr) {
            ++next->loanCount;
        }
    }
    h->iterationInstance = next;
    // Done last, since giving back the last loan of a removed instance releases it.
    releaseLoan(h, previous);
    if (next == nullptr) {
        // Without closing, the next call would find no previous instance and start over from the
        // first one.
        h->instanceIterationOpen = 0; // at the end
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    *out = &next->base;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

// Iterates in the order of the key table; a null keyHash starts at the first instance.
int WriterHistoryMemoryPlugin_beginInstanceIteration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                     const void *keyHash) {
    return beginInstances(historyOf(handle), keyHash, false);
}

// Iterates by instance number, which works only if the history keeps its list by number; otherwise
// begin fails.
int WriterHistoryMemoryPlugin_beginInstanceIterationBySn(WhPlugin *,
                                                         PAVO_WriterHistory_Handle handle,
                                                         const void *sn) {
    return beginInstances(historyOf(handle), sn, true);
}

// The returned instance is on loan only until the next call that moves, restarts or ends the
// iteration; after that the caller must not rely on it.
int WriterHistoryMemoryPlugin_nextInstance(WhPlugin *, PAVO_WriterHistory_Instance **instance,
                                           PAVO_WriterHistory_Handle handle) {
    return nextInstance(historyOf(handle), instance);
}

// May be called at any point, also after the end was reached or when no iteration is open, as
// there is then nothing to give back.
int WriterHistoryMemoryPlugin_endInstanceIteration(WhPlugin *, PAVO_WriterHistory_Handle handle) {
    WhHistory *h = historyOf(handle);
    releaseCursor(h);
    h->instanceIterationOpen = 0;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_beginSampleIteration(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                                   int32_t sessionId,
                                                   const REDASequenceNumber *startSn) {
    WhHistory *h = historyOf(handle);
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Applied before the cursor is placed, so that the iteration starts from the history as this
    // step leaves it. Its result is not looked at.
    WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(self, nullptr, h, nullptr, 0, nullptr);
    const int rc =
        WriterHistorySessionManager_beginSampleIteration(h->sessionManager, sessionId, startSn);
    // Having no sample is a valid answer: the iteration still counts as open and the code goes
    // back to the caller. Other failures become a plain error and are not counted, so they need no
    // matching end.
    if (rc != PAVO_WRITER_HISTORY_RETCODE_OK && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "begin session sample iteration");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    ++h->sampleIterationCount;
    return rc;
}

// Takes one step in the session's walk, and turns any nonzero result of the session manager into
// an error. The output is cleared first, so a refused session leaves it null.
int WriterHistoryMemoryPlugin_nextSample(WhPlugin *, WhSample **sample,
                                         PAVO_WriterHistory_Handle handle, int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    *sample = nullptr;
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (WriterHistorySessionManager_nextSample(h->sessionManager, sample, sessionId) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "next session sample");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Recognizes the in-memory history by its nextSample function; null or a plugin with a different
// nextSample gives 0. The selecting walks below read the handle as a WhHistory, so they fit only a
// plugin that answers 1.
int PAVO_WriterHistory_MemoryPlugin_walksInOneCall(const WhPlugin *plugin) {
    return plugin != nullptr && plugin->nextSample == WriterHistoryMemoryPlugin_nextSample ? 1 : 0;
}

// Leaves the selection to the session manager, passing select and param through. Unlike
// nextSample, it returns the manager's code unchanged.
int PAVO_WriterHistory_MemoryPlugin_nextSelectedSample(WhPlugin *, WhSample **sample,
                                                       PAVO_WriterHistory_Handle handle,
                                                       int32_t sessionId,
                                                       WriterHistorySampleSelectFnc select,
                                                       void *param) {
    WhHistory *h = historyOf(handle);
    *sample = nullptr;
    // checkSessionId's test alone before the walk, whose arguments go on
    // untouched: the refusal only logs.
    const int count = h->sessionManager != nullptr ? h->sessionManager->sessionCount : 0;
    if (sessionId < 0 || sessionId >= count) {
        (void)WriterHistoryMemory_refuseSessionId(h, sessionId);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return WriterHistorySessionManager_nextSelectedSample(h->sessionManager, sample, sessionId,
                                                          select, param);
}

// Same contract as nextSelectedSample, with runSelect passed on ahead of select and param shared
// by the call.
int PAVO_WriterHistory_MemoryPlugin_nextSelectedSampleInRuns(
    WhPlugin *, WhSample **sample, PAVO_WriterHistory_Handle handle, int32_t sessionId,
    WriterHistorySampleRunSelectFnc runSelect, WriterHistorySampleSelectFnc select, void *param) {
    WhHistory *h = historyOf(handle);
    *sample = nullptr;
    // checkSessionId's test alone before the walk, whose arguments go on
    // untouched: the refusal only logs.
    const int count = h->sessionManager != nullptr ? h->sessionManager->sessionCount : 0;
    if (sessionId < 0 || sessionId >= count) {
        (void)WriterHistoryMemory_refuseSessionId(h, sessionId);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return WriterHistorySessionManager_nextSelectedSampleInRuns(
        h->sessionManager, sample, sessionId, runSelect, select, param);
}

int WriterHistoryMemoryPlugin_endSampleIteration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                 int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The guard keeps the count from going below zero when end is called without a counted begin.
    if (h->sampleIterationCount > 0) {
        --h->sampleIterationCount;
    }
    WriterHistorySessionManager_endSampleIteration(h->sessionManager, sessionId);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Translates a number of the writer's own sequence into the session's. The result is the session's
// sample number if there is one, the session's next number if the virtual sample is not found, and
// unknown if the sample has nothing in this session. sessionId must already be checked, as it
// indexes the sessions.
void WriterHistoryMemoryPlugin_virtualSnToSessionSn(WhHistory *h, REDASequenceNumber *sessionSn,
                                                    const REDASequenceNumber *virtualSn,
                                                    WriterHistoryVirtualSample *sample,
                                                    int32_t sessionId) {
    *sessionSn = kSnUnknown;
    if (sample == nullptr) {
        // Given no sample, the search goes through the virtual writer with this writer's own GUID.
        // Without the list or that writer, the sample stays null and the session's next number is
        // the answer.
        WriterHistoryVirtualWriter *own = h->virtualWriterList != nullptr
                                              ? WriterHistoryVirtualWriterList_findVirtualWriter(
                                                    h->virtualWriterList, &h->writerGuid)
                                              : nullptr;
        int found = 0;
        if (own != nullptr) {
            sample = WriterHistoryVirtualWriterList_findVirtualSample(h->virtualWriterList, own, 0,
                                                                      0, virtualSn, &found);
        }
        // Both conditions are needed: a sample that comes back without found being set is not
        // taken as a match.
        if (sample == nullptr || !found) {
            *sessionSn = *h->sessionManager->sessions[sessionId].snCounter;
            return;
        }
    }
    const auto *info = static_cast<const WriterHistoryMemoryVirtualSampleInfo *>(sample->userData);
    if (info == nullptr || info->entry == nullptr) {
        return;
    }
    // One entry can have a sample in several sessions, each with its own number. If it has 14 in
    // session 0 and 6 in session 2, asking for session 2 gives 6, and asking for session 1 leaves
    // the result unknown.
    for (REDAInlineListNode *l = REDAInlineList_getFirst(&info->entry->sessionSampleInfoList);
         l != nullptr; l = l->next) {
        const WhSample *s = whOwnerOf<WriterHistoryMemorySessionSampleInfo>(l)->sessionSample;
        if (s != nullptr && s->sessionIndex == sessionId) {
            *sessionSn = s->generatorSample.sn;
            return;
        }
    }
}

// Looks up a sample in one session and then adjusts the answer to what the reader has
// acknowledged. A returned sample is on loan to the caller. The numbers are still reported when
// there is no sample, so the caller can tell where to go on.
int WriterHistoryMemoryPlugin_findSample(
    WhPlugin *self, WhSample **sample, REDASequenceNumber *firstSnOut, REDASequenceNumber *snOut,
    REDASequenceNumber *firstVirtualSnOut, REDASequenceNumber *virtualSnOut,
    PAVO_WriterHistory_Handle handle, int32_t sessionId, const REDASequenceNumber *sn,
    const REDASequenceNumber *lateJoinerVirtualSn, const MIGRtpsGuid *readerGuid,
    const MOXNtpTime *now, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *sample = nullptr;
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false) || sn == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    int pruned = 0;
    // Expired samples are pruned before the lookup, so that it does not hand out one that is due
    // to go.
    if (WriterHistoryMemoryPlugin_pruneExpiredSamples(self, &pruned, h, now, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    REDASequenceNumber firstSn = kSnZero, nextSn = kSnZero, firstVirtualSn = kSnZero,
                       virtualSn = kSnZero;
    // The late joiner's number is passed on only while the writer depth is in force.
    int rc = WriterHistorySessionManager_findSample(
        h->sessionManager, sample, &firstSn, &nextSn, &firstVirtualSn, &virtualSn, sessionId, sn,
        h->writerDepthInForce ? lateJoinerVirtualSn : nullptr);
    // The loan is taken at once, so the sample stays valid through the steps below; giveBack
    // returns it if the reader turns out not to need it.
    if (*sample != nullptr) {
        ++(*sample)->loanCount;
    }
    // Every later exit goes through here. The numbers are captured by reference, so adjustments
    // made further down are included, and each output may be null.
    auto answer = [&](int code) {
        if (firstSnOut != nullptr) {
            *firstSnOut = firstSn;
        }
        if (snOut != nullptr) {
            *snOut = nextSn;
        }
        if (firstVirtualSnOut != nullptr) {
            *firstVirtualSnOut = firstVirtualSn;
        }
        if (virtualSnOut != nullptr) {
            *virtualSnOut = virtualSn;
        }
        return code;
    };
    // Without a reader, or without any record of readers, there is no acknowledgement to apply and
    // the session manager's answer stands.
    if (readerGuid == nullptr || h->remoteReaderManager == nullptr) {
        return answer(rc);
    }
    const REDASequenceNumber keptSn = nextSn;
    WriterHistoryRemoteReader *reader =
        WriterHistoryRemoteReaderManager_findRemoteReader(h->remoteReaderManager, readerGuid, 0);
    if (reader == nullptr) {
        return answer(rc);
    }
    // A sample the reader acknowledged already is given back.
    auto giveBack = [&](auto acknowledged) {
        // Only the sample is withdrawn and the code set to no sample; the numbers are still
        // answered.
        if (*sample != nullptr && acknowledged((*sample)->generatorSample.virtualSn)) {
            WriterHistoryMemoryPlugin_returnSampleLoan(self, nullptr, h, *sample, now, worker);
            *sample = nullptr;
            rc = PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
        }
    };
    bool changed = false;
    // Neither kind of acknowledgement is applied on the topic query session.
    const bool topicQuery = sessionId == h->topicQuerySessionId;
    if (reader->isAppAck && !topicQuery) {
        // A failed refresh is only logged; the lookup goes on with the acknowledgement state held
        // in memory.
        if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(h->remoteReaderManager,
                                                                      reader, readerGuid)) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "refresh remote reader info from database");
        }
        const REDASequenceNumber f = reader->firstNonAppAckedSn;
        // f is the first number not acknowledged, so an earlier virtual number moves up to it,
        // kept between the first available and the next to be written. With virtualSn 4, first 6
        // and next 20, f of 9 gives 9, f of 5 gives 6 and f of 25 gives 20.
        if (snLess(virtualSn, f)) {
            if (!snLess(f, h->nextSn)) {
                virtualSn = h->nextSn;
            } else if (snLess(f, firstVirtualSn)) {
                virtualSn = firstVirtualSn;
            } else {
                virtualSn = f;
            }
            changed = true;
        }
        // Numbers below f are acknowledged and f itself is not, hence the strict comparison.
        giveBack([&](const REDASequenceNumber &v) { return snLess(v, f); });
    }
    WriterHistoryDurableSubscription *durSub =
        reader->hasDurableSubscription && h->durableSubscriptionManager != nullptr && !topicQuery
            ? WriterHistoryDurableSubscriptionManager_findDurSub(h->durableSubscriptionManager,
                                                                 reader->durableSubscriptionName)
            : nullptr;
    if (durSub != nullptr) {
        // Must come before lastProtocolAckSn is read, so that the refreshed value is used.
        WriterHistoryDurableSubscription_refreshLastProtocolAckSn(durSub);
        const REDASequenceNumber a = durSub->lastProtocolAckSn;
        // Here the number is the last one acknowledged, so the reader goes on one after it: with a
        // at 9, a virtualSn of 7 or 9 moves to 10, while 10 stays. It starts from the value the
        // application acknowledgement may already have raised.
        if (!snLess(a, virtualSn)) {
            const REDASequenceNumber next = snPlusOne(a);
            if (!snLess(next, h->nextSn)) {
                virtualSn = h->nextSn;
                // With nextSn 20 and everything up to 19 acknowledged, a request for 15 is
                // answered with 20, and a request for 20 or above with 19.
                if (!snLess(*sn, h->nextSn)) {
                    virtualSn = snMinusOne(h->nextSn);
                }
            } else if (snLess(next, firstVirtualSn)) {
                virtualSn = firstVirtualSn;
            } else {
                virtualSn = next;
            }
            changed = true;
        }
        // Includes a itself, unlike the application acknowledgement above, where the boundary
        // number is still wanted.
        giveBack([&](const REDASequenceNumber &v) { return !snLess(a, v); });
    }
    // The session number has to follow the moved virtual number. When that has no sample in this
    // session, the number from the original lookup is kept, so unknown is not reported.
    if (changed) {
        WriterHistoryMemoryPlugin_virtualSnToSessionSn(h, &nextSn, &virtualSn, nullptr, sessionId);
        if (snEqual(nextSn, kSnUnknown)) {
            nextSn = keptSn;
        }
    }
    return answer(rc);
}

int WriterHistoryMemoryPlugin_getFirstAvailableSn(WhPlugin *, REDASequenceNumber *sns,
                                                  REDASequenceNumber *virtualSns,
                                                  PAVO_WriterHistory_Handle handle, int count,
                                                  const int32_t *ids) {
    WhHistory *h = historyOf(handle);
    // All ids are checked before anything is written, so a bad id leaves the output arrays
    // untouched. The value -1 is allowed here and means the history as a whole.
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (ids[i] == -1) {
            const WhEntry *first = nullptr;
            for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;
                 n = n->next) {
                first = whOwnerOf<WhEntry>(n);
                break;
            }
            if (sns != nullptr) {
                // An empty history has no first entry and reports the next number to be written.
                sns[i] = first != nullptr ? first->sn : h->nextSn;
            }
            if (virtualSns != nullptr) {
                virtualSns[i] = h->nextSn;
            }
            continue;
        }
        // Either output array may be null, and its element is then passed on as null.
        WriterHistorySessionManager_getFirstAvailableSn(
            h->sessionManager, sns != nullptr ? &sns[i] : nullptr,
            virtualSns != nullptr ? &virtualSns[i] : nullptr, ids[i]);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getLastAvailableSn(WhPlugin *, REDASequenceNumber *sns,
                                                 PAVO_WriterHistory_Handle handle, int count,
                                                 const int32_t *ids) {
    WhHistory *h = historyOf(handle);
    // As in getFirstAvailableSn, one bad id refuses the whole call before any output is written.
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
        // Both counters hold the next number, so the last one is one less: a counter at 8 gives 7.
        // This is the last number given out, whether or not its sample is still kept. sns must
        // have room for count elements.
        sns[i] =
            snMinusOne(ids[i] == -1 ? h->nextSn : *h->sessionManager->sessions[ids[i]].snCounter);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_getLastVirtualSnReplacingSample(WhPlugin *, REDASequenceNumber *sn,
                                                              PAVO_WriterHistory_Handle handle) {
    *sn = historyOf(handle)->lastReplacingSn;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
