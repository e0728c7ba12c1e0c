// The in-memory writer history's batches: the open batch of each session,
// the groups of samples the driver adds to it (one batch entry each), the
// flush that hands the batches to their sessions, the removal of samples
// from a batch entry or from a group being added, and the room made when a
// session holds its maximum of batches.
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
using Group = PRESWriterHistoryDriverBatchSampleGroup;

// Private result codes, kept apart from the public return codes and never meant for the writer.
// kEntryLimit says the sample limit is reached and a drop may help; getEntry() answers it with a
// drop and a second try.
constexpr int kEntryLimit = 101;
// No entry or virtual sample could be built, so a drop is not tried; getEntry() turns it into the
// general error.
constexpr int kNoEntry = 102;
// dropBatch() answers this when samples could go but no batch came free. dropFailure() translates
// it before a public function returns.
constexpr int kLoanedEntries = 103;

// A time given by the caller wins over the clock. With neither a given time nor a usable clock the
// answer is time zero, so callers need no failure path.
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

bool isMarker(const WhEntry *e) {
    return e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
}

// The range test relies on the not-alive kinds having neighbouring values, from unregister up to
// unregister-dispose; a new kind placed between them would count as not alive here.
bool notAlive(const WhEntry *e) {
    return e->kind >= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER &&
           e->kind <= PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER_DISPOSE;
}

// An entry may go only when no session, durable reader or application acknowledgment still waits
// for it. A not-alive entry must also pass canNotAliveEntryBeReclaim(), so zero counts alone do
// not free it.
bool reclaimable(WhHistory *h, WhEntry *e) {
    if (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0 || e->appUnackedCount != 0) {
        return false;
    }
    return !notAlive(e) || WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e) != 0;
}

// A session holding its maximum of batches.
bool batchesFull(const WhHistory *h, int32_t sessionId) {
    const WriterHistorySessionManager *m = h->sessionManager;
    // A maximum of -1 means no limit. The session id is used as an index without a check, so
    // callers pass it through checkSessionId() first. With a maximum of 4, a session is full from
    // its fourth batch on.
    return m->batchLimitEnabled && m->maxBatches != -1 &&
           m->sessions[sessionId].batchCount >= m->maxBatches;
}

// Logs the reason and hands the code back unchanged, so that a caller can warn and return in one
// expression.
int warnAnswer(const char *what, int code) {
    WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s\n", what);
    return code;
}

// What a failed drop answers.
int dropFailure(int rc) {
    // Loaned samples become the public "out of resources, samples" answer, hard failures collapse
    // into the general error, and other codes, such as plain out of resources, pass through as
    // they are.
    if (rc == kLoanedEntries) {
        return warnAnswer("resource contention",
                          PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_SAMPLES);
    }
    if (rc == PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET ||
        rc == PAVO_WRITER_HISTORY_RETCODE_ERROR) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "drop entry");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return rc;
}

// One sample of an entry leaves: what it still holds back goes with it.
void releaseVirtualSample(WhHistory *h, WhEntry *e, VirtualSample *vs, REDAWorker *worker) {
    // This must be worked out before the flags below are set: once isAppAcked and isDurAcked are
    // 1, the sample would no longer look held back and the unacknowledged counters would keep it.
    const bool heldBack = !vs->isAppAcked || !vs->isDurAcked ||
                          e->protocolUnackedSessionCount != 0 ||
                          (notAlive(e) && !WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e));
    if (heldBack && !e->removed) {
        WriterHistoryMemoryPlugin_decreaseUnackSampleCounters(h, e, 1);
    }
    // The flag and the entry's count change together, which keeps appUnackedCount equal to the
    // samples still waiting. The same holds for the durable pair below.
    if (!vs->isAppAcked) {
        // It counts no more in its session samples.
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList);
             l != nullptr; l = l->next) {
            WhSample *s = whOwnerOf<Info>(l)->sessionSample;
            if (s != nullptr && s->appAckCount > 0) {
                WriterHistorySessionManager_decreaseAppAckNonReclaimableSampleCount(
                    h->sessionManager, s);
            }
        }
        vs->isAppAcked = 1;
        --e->appUnackedCount;
    }
    if (!vs->isDurAcked) {
        vs->isDurAcked = 1;
        --e->durUnackedCount;
    }
    WhInstance *instance = e->instance;
    // Only samples from the lowest durable one upward are in durableSampleCount. With the lowest
    // at 10, removing 12 lowers the count, removing 8 leaves it, and removing 10 first moves the
    // lowest on and then lowers the count. This runs while the sample is still linked, since the
    // step onward starts from it.
    if (h->writerDepthInForce && instance != nullptr &&
        instance->lowestDurableVirtualSample != nullptr) {
        if (instance->lowestDurableVirtualSample == vs) {
            WriterHistoryMemory_advanceLowestDurableVirtualSample(h, instance, 1);
            --instance->durableSampleCount;
        } else if (!snLess(vs->sn, instance->lowestDurableVirtualSample->sn)) {
            --instance->durableSampleCount;
        }
    }
    REDAInlineList_removeNodeEA(&e->virtualSampleInfoList, &vs->node.node);
    // A failure here is logged and the removal goes on, because the sample has already left the
    // entry's list.
    if (h->virtualWriterInfoListExists &&
        WriterHistoryMemory_removeVirtualWriterInfo(h, vs, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE, "%s",
                                  "Virtual writer information list upon removing sample\n");
    }
    WriterHistoryMemory_unregisterVirtualSample(h, vs, worker);
    // A virtual sample that belongs to the entry itself did not come from the pool and must not be
    // returned to it; it goes away with the entry.
    if (!WriterHistoryMemory_isOwnVirtualSample(e, vs)) {
        REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, vs);
    }
}

// Despite its name, entryCount counts samples: delta is the number of samples in a group, not 1
// per entry. The statistic is held at 0 or above, and the peak only rises: from 7, adding 3 gives
// a count and peak of 10, and removing 4 then gives 6 with the peak still 10.
void countEntries(WhHistory *h, int delta) {
    h->entryCount += delta;
    h->statistics->sampleCount = static_cast<uint32_t>(h->entryCount < 0 ? 0 : h->entryCount);
    if (h->statistics->sampleCount > h->statistics->peakSampleCount) {
        h->statistics->peakSampleCount = h->statistics->sampleCount;
    }
}

// Gives back the entry allocated for a group and not stored.
void releaseGroupEntry(WhPlugin *self, WhHistory *h, WhEntry *e, REDAWorker *worker) {
    // The entry leaves the sessions first, then loses its virtual samples, and goes back to its
    // pool last, when nothing above refers to it. The history's sample count is left alone,
    // because getBatchSampleGroupEntry() calls this before it has counted the group.
    WriterHistoryMemoryPlugin_removeEntryFromSessions(self, h, e, worker);
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&e->virtualSampleInfoList)) {
        auto *vs = whOwnerOf<VirtualSample>(n);
        REDAInlineList_removeNodeEA(&e->virtualSampleInfoList, n);
        WriterHistoryMemory_unregisterVirtualSample(h, vs, worker);
        if (!WriterHistoryMemory_isOwnVirtualSample(e, vs)) {
            REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, vs);
        }
    }
    REDAFastBufferPool_returnBuffer(h->entryPool, e);
}

// The instance's new state for a group of kind 0 to 3 (false: a list move
// failed).
bool updateInstance(WhHistory *h, WhInstance *instance, const Group *group, int32_t kind,
                    const MOXNtpTime &now, const MOXNtpTime &firstTime, REDAWorker *worker) {
    // The switch sets the instance's flags and times and picks the list it belongs to; the single
    // move after it does the rest. The times of the change come from now, the source timestamps
    // from the group's first remaining sample.
    REDAInlineList *target = nullptr;
    const char *what = nullptr;
    switch (kind) {
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE:
        instance->base.disposed = 0;
        instance->base.registered = 1;
        instance->lastWriteTime = now;
        target = &h->aliveInstanceList;
        what = "Instance to alive instance list";
        break;
    // The disposed flag is left as it was, so an instance that was disposed before stays both
    // disposed and unregistered.
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER:
        instance->base.registered = 0;
        instance->unregisterTime = now;
        instance->unregisterSourceTimestamp = firstTime;
        target = &h->unregisteredInstanceList;
        what = "Instance to unregistered instance list";
        break;
    // A dispose also marks the instance registered, so a dispose of an unregistered instance
    // brings it back to the registered state.
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE:
        instance->base.disposed = 1;
        instance->disposeTime = now;
        instance->disposeSourceTimestamp = firstTime;
        instance->base.registered = 1;
        target = &h->disposedInstanceList;
        what = "Instance to disposed instance list";
        break;
    // Both sets of times are written, but the instance can be in one state list only, and
    // unregistered takes precedence over disposed.
    default: // unregister-dispose
        instance->base.disposed = 1;
        instance->disposeTime = now;
        instance->disposeSourceTimestamp = firstTime;
        instance->base.registered = 0;
        instance->unregisterTime = now;
        instance->unregisterSourceTimestamp = firstTime;
        target = &h->unregisteredInstanceList;
        what = "Instance to unregistered instance list";
        break;
    }
    // A plain unregister changes no data or disposal state, so it does not count as an update.
    if (kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER) {
        instance->lastUpdateTime = now;
    }
    if (!WriterHistoryMemory_addInstanceToInstanceList(
            h, target, instance, group->sessionIds, group->sessionCount, nullptr, 0, 1, worker)) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, what);
        return false;
    }
    return true;
}

} // namespace

// Gives each listed session an open batch, reusing the one it has and opening one where it has
// none; samples[i] belongs to sessionIds[i]. A writer needs this before addBatchSampleGroup(),
// which refuses a group when one of its sessions has no open batch.
int WriterHistoryMemoryPlugin_getBatchInProgress(
    WhPlugin *, WhSample **samples, PAVO_WriterHistory_Handle handle, int sessionCount,
    const int32_t *sessionIds, const void *initializeInputs, int coherentSetOpen, int coherentBatch,
    const MIGRtpsGuid *directedReaderGuid, const MOXNtpTime *nowIn, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    WriterHistorySessionManager *m = h->sessionManager;
    if (!h->_property.batchingEnabled) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "batching is off");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // All ids are checked before the first batch is opened, so a bad id late in the array leaves
    // no batches behind.
    for (int i = 0; i < sessionCount; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    h->coherentSetOpen = coherentSetOpen;
    const MOXNtpTime now = nowOf(h, nowIn);
    for (int i = 0; i < sessionCount; ++i) {
        WriterHistorySession &session = m->sessions[sessionIds[i]];
        // An open batch is handed out again as it is: initializeSample is not called a second
        // time, and a changed kind or reader in this call has no effect on it.
        if (session.batchSample != nullptr) {
            samples[i] = session.batchSample;
            continue;
        }
        // The set's first number is noted once, while it is still unknown. If the set starts with
        // nextSn at 40, it keeps 40 for the sessions and calls that follow, even when nextSn has
        // moved on to 45.
        if (coherentSetOpen && snEqual(h->coherentSetInfo.sn, kSnUnknown)) {
            h->coherentSetInfo.sn = h->nextSn;
        }
        const int kind = coherentBatch ? PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET
                                       : PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH;
        int reason = 0;
        // The batch gets its keep deadline when it is flushed: its opening
        // leaves the session's spacing as it was.
        const MOXNtpTime keepBase = session.keepDeadlineBase;
        WhSample *batch = WriterHistorySessionManager_getNewSample(
            m, &reason, sessionIds[i], &h->nextSn, kind, nullptr, nullptr, &h->writerGuid, nullptr,
            &now, directedReaderGuid, nullptr, 1, nullptr, nullptr, nullptr, nullptr, worker);
        // Put back before the null test, so that a failed opening leaves the session's spacing
        // unchanged too.
        session.keepDeadlineBase = keepBase;
        if (batch == nullptr) {
            // Running out of instances is passed up without an exception log; other reasons are
            // logged here.
            if (reason != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                          "Batch session sample\n");
            }
            // A null batch with reason 0 would read as success, so it is turned into an error.
            return reason != 0 ? reason : PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH_END_COHERENT_SET) {
            batch->coherentSetSampleCount = h->coherentSetSampleCount;
        }
        samples[i] = batch;
        // When initialization fails, only this session's batch is given back and its slot cleared.
        // Batches opened for earlier sessions in the loop stay open, and a later call finds and
        // reuses them.
        if (h->callbacks.initializeSample != nullptr &&
            h->callbacks.initializeSample(&h->callbacks, batch, initializeInputs, 1,
                                          m->sessionCount, nullptr, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "initialize session sample");
            WriterHistorySessionManager_returnSample(m, batch);
            samples[i] = nullptr;
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Builds one entry for the whole group, with a virtual sample for each of its samples, and takes
// their numbers from h->nextSn. On failure nextSn may already have moved; the caller puts it back
// from savedNextSn. The times array needs one element when perSample is false and count elements
// when it is true.
int WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(WhHistory *h, WhEntry **entryOut,
                                                       const Group *group, int count,
                                                       const MOXNtpTime *times, bool perSample,
                                                       REDAWorker *worker) {
    *entryOut = nullptr;
    const PAVO_WriterHistory_Property &p = h->_property;
    // A negative maximum means no limit. With 98 samples held and a maximum of 100, a group of 2
    // fits and a group of 3 does not. The test comes before a buffer or a number is taken, so the
    // caller can drop samples and simply call again.
    if (p.maxSamples >= 0 && count + h->entryCount > p.maxSamples) {
        WhMemoryLogTemplate(MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                            "exceeded max entries\n");
        return kEntryLimit;
    }
    auto *e = static_cast<WhEntry *>(REDAFastBufferPool_getBufferWithSize(h->entryPool, -1));
    if (e == nullptr) {
        WhMemoryException(&MOX_LOG_CREATION_FAILURE_s, "entry");
        return kNoEntry;
    }
    // Pool buffers come back with old content, so the counts, flags and list links must start from
    // zero. The owner pointers have to be set after this, since the clearing wipes them too, and
    // the lists find their objects through them.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->historyNode.owner = e;
    e->instanceNode.owner = e;
    e->notAliveNode.owner = e;
    e->kind = group->kind;
    e->sampleCount = count;
    // Each session of the group still has to acknowledge the entry, so the count starts at the
    // number of sessions rather than at zero.
    e->protocolUnackedSessionCount = group->sessionCount;
    e->receptionTimestamp = times[0];
    const PAVO_WriterHistory_OriginalWriterInfo *originals = group->originalWriterInfos;
    for (int i = 0; i < count; ++i) {
        const PAVO_WriterHistory_OriginalWriterInfo *original =
            originals != nullptr ? &originals[i] : nullptr;
        // A sample that carries the writer's own guid brings its own number, and numbering
        // continues from it. With nextSn at 5 and an own number of 8, the sample becomes 8 and the
        // next one 9, leaving a gap. checkGroup() has already refused numbers that would go back.
        if (original != nullptr && guidEqual(original->virtualWriterGuid, h->writerGuid)) {
            h->nextSn = original->virtualSn;
        }
        const REDASequenceNumber sn = h->nextSn;
        h->nextSn = snPlusOne(h->nextSn);
        // Overwritten on each pass, so the entry ends up with the number of its last sample.
        e->sn = sn;
        auto *vs = static_cast<VirtualSample *>(
            REDAFastBufferPool_getBufferWithSize(h->virtualSampleInfoPool, -1));
        if (vs == nullptr) {
            WhMemoryException(&MOX_LOG_GET_FAILURE_s, "virtual sample info");
            // This frees the virtual samples linked in earlier passes along with the entry.
            releaseGroupEntry(nullptr, h, e, worker);
            return kNoEntry;
        }
        std::memset(static_cast<void *>(vs), 0, sizeof(*vs));
        vs->node.owner = vs;
        vs->entry = e;
        // Without per-sample times the pointer leads to a single value, so index 0 must be used
        // for the whole group.
        vs->receptionTimestamp = perSample ? times[i] : times[0];
        vs->sn = sn;
        // The place in the group as it is stored. removeSampleFromGroupEntry() later subtracts the
        // first remaining sample's position from it to find a sample's offset.
        vs->batchPosition = i;
        // Both start as acknowledged, with the entry's counts at zero to match. This is the final
        // state when there is no virtual writer list; otherwise initializeAckState() below works
        // from it.
        vs->isAppAcked = 1;
        vs->isDurAcked = 1;
        vs->virtualGuid = original != nullptr ? original->virtualWriterGuid : h->writerGuid;
        vs->virtualSn = original != nullptr ? original->virtualSn : sn;
        // The writer's own guid in the original writer information gives the sample a number but
        // does not make it a sample relayed for another writer.
        vs->hasOriginalWriter =
            original != nullptr && !guidEqual(original->virtualWriterGuid, h->writerGuid) ? 1 : 0;
        // Linked before the acknowledgment state is set up, so that releaseGroupEntry() also finds
        // this sample if that step fails.
        REDAInlineList_addNodeToBackEA(&e->virtualSampleInfoList, &vs->node.node);
        if (h->virtualWriterList != nullptr &&
            WriterHistoryMemoryPlugin_initializeAckState(h, e, vs, worker) != 0) {
            WhMemoryException(&MOX_LOG_INIT_FAILURE_s, "sample app ack status");
            releaseGroupEntry(nullptr, h, e, worker);
            return kNoEntry;
        }
    }
    // Counted once the entry is complete; the failure returns above therefore have nothing to take
    // back.
    countEntries(h, count);
    *entryOut = e;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Removes either the one sample given in only, in which case count is ignored, or the first count
// samples. The entry itself stays in its lists even when its last sample leaves; taking it out is
// the caller's business.
int WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(WhHistory *h, WhEntry *e, int count,
                                                         VirtualSample *only, REDAWorker *worker) {
    const VirtualSample *first =
        whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList));
    if (first == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The count is cut to what the entry holds: asking for 5 of 3 samples removes 3.
    const int n = only != nullptr ? 1 : count < e->sampleCount ? count : e->sampleCount;
    if (n <= 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // An offset from the first sample still present, not from the group's start. If positions 0
    // and 1 have left and the sample at position 4 is removed, the first is at 2 and the offset is
    // 2.
    const int position = only != nullptr ? only->batchPosition - first->batchPosition : 0;
    // The batches are told first, while the entry still holds the samples that n and position
    // describe. A failure returns before the entry's list or the counts are touched here.
    if (h->callbacks.finalizeSampleInBatch != nullptr) {
        for (REDAInlineListNode *l = REDAInlineList_getFirst(&e->sessionSampleInfoList);
             l != nullptr; l = l->next) {
            Info *info = whOwnerOf<Info>(l);
            if (info->sessionSample == nullptr) {
                continue;
            }
            REDABuffer batch{info->batchPosition, static_cast<char *>(info->batchPositionPointer)};
            if (h->callbacks.finalizeSampleInBatch(&h->callbacks, info->sessionSample, &batch, n,
                                                   position) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "%s",
                                          "Sample in batch\n");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
        }
    }
    if (only != nullptr) {
        releaseVirtualSample(h, e, only, worker);
    } else {
        // releaseVirtualSample() unlinks the sample it is given, so the first node is read anew on
        // each pass. The bound n never exceeds sampleCount, which keeps the list from running
        // empty under the loop.
        for (int i = 0; i < n; ++i) {
            releaseVirtualSample(
                h, e, whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList)),
                worker);
        }
    }
    // The entry's time follows its first sample. When no sample is left, the old time stays.
    if (const VirtualSample *now =
            whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList))) {
        e->receptionTimestamp = now->receptionTimestamp;
    }
    e->sampleCount -= n;
    if (e->countedNonReclaimable > e->sampleCount) {
        // A pending not-alive entry stays counted whole: never beyond what
        // it holds.
        const int excess = e->countedNonReclaimable - e->sampleCount;
        // If 5 samples were counted and 3 remain, the excess of 2 is taken from the entry, the
        // history and the instance alike; the three totals must move by the same amount to stay
        // consistent.
        e->countedNonReclaimable -= excess;
        h->nonReclaimableSampleCount -= excess;
        WriterHistoryMemory_noteNonReclaimableMove(h);
        if (e->instance != nullptr) {
            e->instance->nonReclaimableSampleCount -= excess;
        }
    }
    if (WhInstance *instance = e->instance) {
        instance->sampleCount -= n;
        // The instance joins an empty list when its last sample goes. The null test on the node's
        // list keeps it from being linked twice, which would corrupt the list, and an instance
        // already being removed is left out.
        if (h->_property.emptyInstanceListsEnabled && instance->sampleCount == 0 &&
            instance->emptyNode.node.list == nullptr && !instance->removed) {
            // Disposed is tested first, so an instance that is both disposed and unregistered goes
            // to the disposed list, unlike in updateInstance(), where unregistered comes first.
            REDAInlineList *to = instance->base.disposed     ? &h->emptyDisposedInstanceList
                                 : instance->base.registered ? &h->emptyAliveInstanceList
                                                             : &h->emptyUnregisteredInstanceList;
            REDAInlineList_addNodeToBackEA(to, &instance->emptyNode.node);
        }
    }
    countEntries(h, -n);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Drops samples from the front of a group that has no entry yet. The group is changed in place:
// its count shrinks and its parallel arrays move on, so callers must read these fields again
// afterwards. count must not exceed the group's sample count.
int WriterHistoryMemoryPlugin_removeSamplesFromGroup(WhHistory *h, Group *group, int count) {
    if (count <= 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    for (int i = 0; i < group->sessionCount; ++i) {
        WhSample *batch = h->sessionManager->sessions[group->sessionIds[i]].batchSample;
        if (batch == nullptr) {
            continue;
        }
        // The dropped samples leave the group before an entry carries them into the batch, so they
        // are added to the batch's count here, ahead of the call that finalizes them.
        batch->generatorSample.batchSampleCount += static_cast<uint32_t>(count);
        REDABuffer cursor{};
        // Without sample positions the callback gets a null cursor instead of an empty one.
        if (group->sampleInfos != nullptr) {
            cursor = REDABuffer{group->sampleInfos[i].metaDataBytes,
                                group->sampleInfos[i].firstSampleInfo};
        }
        if (h->callbacks.finalizeSampleInBatch != nullptr &&
            h->callbacks.finalizeSampleInBatch(&h->callbacks, batch,
                                               group->sampleInfos != nullptr ? &cursor : nullptr,
                                               count, 0) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize sample in batch");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // From a group of 5 with count 2, 3 samples remain and index 0 now means what was index 2.
    // Timestamps and original writers must shift together, or samples would take each other's
    // data.
    group->sampleCount -= count;
    if (group->timestamps != nullptr) {
        group->timestamps += count;
    }
    if (group->originalWriterInfos != nullptr) {
        group->originalWriterInfos += count;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Makes room for one more batch in a session, trying the mildest means first: expired samples,
// then those whose keep duration has elapsed, then acknowledged ones, and unacknowledged ones only
// where the properties allow it. *done tells whether there is room; the return code explains why
// not.
int WriterHistoryMemoryPlugin_dropBatch(WhPlugin *self, int *done, WhHistory *h,
                                        const MOXNtpTime *now, int32_t sessionId,
                                        REDAWorker *worker) {
    *done = 0;
    const PAVO_WriterHistory_Property &p = h->_property;
    // Tests the session again after each step and sets *done as soon as a batch has gone, so that
    // no more is removed than needed.
    auto roomMade = [&]() {
        if (batchesFull(h, sessionId)) {
            return false;
        }
        *done = 1;
        return true;
    };
    int pruned = 0;
    if (WriterHistoryMemoryPlugin_pruneExpiredSamples(self, &pruned, h, now, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (roomMade()) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    int changed = 0;
    if (WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(self, &changed, h, now,
                                                                         worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (roomMade()) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Removes the entries pick accepts, oldest first, until there is room.
    auto removeWhile = [&](auto pick) {
        // The next node is read before the removal, because the removed entry's own links can no
        // longer be followed.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
            REDAInlineListNode *next = n->next;
            WhEntry *e = whOwnerOf<WhEntry>(n);
            // End markers of coherent sets are passed over whatever pick says.
            if (!isMarker(e) && pick(e)) {
                int released = 0;
                if (h->removeEntryFnc(self, &released, h, e, 0, 1, worker) != 0) {
                    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                              "Virtual sample\n");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                // A batch can hold several entries, so removing one need not free a batch; the
                // walk goes on until the session's count really falls below its maximum.
                if (roomMade()) {
                    return PAVO_WRITER_HISTORY_RETCODE_OK;
                }
            }
            n = next;
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    };
    if (p.keepAcknowledgedSamples &&
        removeWhile([&](WhEntry *e) { return reclaimable(h, e); }) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (*done) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Tells the two failures apart. With 6 samples held and all 6 unacknowledged, the history is
    // truly full; with only 5 of them unacknowledged, something could have gone, so the lack of
    // room is put down to a loan.
    const bool allHeld = h->entryCount == h->nonReclaimableSampleCount;
    // replaceOldest() treats kind 0 as keep last; under kind 1 unacknowledged samples are not
    // given up for room, so the attempt ends here.
    if (p.historyKind == 1) {
        return allHeld
                   ? warnAnswer("writer history full", PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES)
                   : warnAnswer("loaned entry", kLoanedEntries);
    }
    if (p.acknowledgeOnLoanReturn) {
        return allHeld
                   ? warnAnswer("writer history full", PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES)
                   : warnAnswer("loaned entry", kLoanedEntries);
    }
    // The last resort drops entries whether or not they are acknowledged, still oldest first and
    // still sparing the markers. If even that frees no batch, the answer is a loan.
    if (p.replaceUnackedSamplesWhenFull) {
        if (removeWhile([](WhEntry *) { return true; }) != 0) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return *done ? PAVO_WRITER_HISTORY_RETCODE_OK : warnAnswer("loaned entry", kLoanedEntries);
    }
    return warnAnswer("writer history full", PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES);
}

namespace {

// What a group's add hands to other functions by address.
struct GroupLocals {
    MOXNtpTime now{};
    WhInstance *instance = nullptr;
    WhEntry *e = nullptr;
};

// One group of samples a batching writer adds: checked, room made in its
// sessions' batches and under the keep-last depth and the limits, its entry
// stored and taken by the open batches, and the instance's state changed.
class GroupAdd {
  public:
    // The locals are held by reference and must outlive this object. An object serves one group:
    // n_, m_ and created_ are not reset for a second run.
    GroupAdd(GroupLocals &locals, WhPlugin *self, WhHistory *h, Group *group,
             const MOXNtpTime *batchTime, REDAWorker *worker)
        : l_(locals), self_(self), h_(h), p_(h->_property), group_(group), batchTime_(batchTime),
          worker_(worker) {}

    int run();

  private:
    // A step's result that goes on to the next step.
    static constexpr int kNext = -1;

    int checkGroup() const;
    int makeBatchRoom();
    int findInstance();
    int replaceOldest();
    int getEntry();
    int dropForRoom(const MOXNtpTime *times);
    int store();
    void countDroppedNumbers();
    int addToSessions();
    int finish();

    // A refused group must use up no numbers, or readers would see a gap. Valid only after run()
    // has set savedNextSn, which is why checkGroup() returns its codes without it.
    int restore(int code) {
        h_->nextSn = h_->savedNextSn;
        return code;
    }
    // Removes the instance only if this add created it; one that existed before keeps its samples
    // and state.
    void dropCreated() {
        if (created_) {
            WriterHistoryMemoryPlugin_removeInstanceEntry(h_, l_.instance, worker_);
        }
    }
    // For an entry that storeEntry() has accepted. Before that point the entry goes back through
    // returnEntry() instead.
    void removeStored() {
        int released = 0;
        h_->removeEntryFnc(self_, &released, h_, l_.e, 1, 0, worker_);
    }

    // What the calls below take by address: apart from the object, which
    // then stays in registers.
    GroupLocals &l_;
    WhPlugin *self_;
    WhHistory *h_;
    const PAVO_WriterHistory_Property &p_;
    Group *group_;
    // The time for samples of a group without timestamps of its own; may be null, in which case
    // the current time is used.
    const MOXNtpTime *batchTime_;
    REDAWorker *worker_;

    int n_ = 0; // the group's samples as it came
    int m_ = 0; // those left after the drops
    bool created_ = false;
};

int GroupAdd::run() {
    if (const int rc = checkGroup(); rc != kNext) {
        return rc;
    }
    // The point restore() goes back to; it has to be taken before a step can use up a number.
    h_->savedNextSn = h_->nextSn;
    // A marker has no instance, depth or samples to make room for, so it skips the steps below. An
    // expired lifespan is no failure for the writer and is answered with 0.
    if (group_->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        const int rc =
            WriterHistoryMemoryPlugin_addBatchEndMarker(self_, h_, group_, &l_.now, worker_);
        return rc == PAVO_WRITER_HISTORY_RETCODE_LIFESPAN_EXPIRED ? 0 : rc;
    }
    n_ = group_->sampleCount;
    int rc = kNext;
    // The order matters: the keep-last step needs the instance, and the entry must be built after
    // that step has trimmed the group. The chain stops at the first result other than kNext, and
    // that result is the answer for the whole add.
    if ((rc = makeBatchRoom()) != kNext || (rc = findInstance()) != kNext ||
        (rc = replaceOldest()) != kNext || (rc = getEntry()) != kNext || (rc = store()) != kNext) {
        return rc;
    }
    countDroppedNumbers();
    if ((rc = addToSessions()) != kNext) {
        return rc;
    }
    return finish();
}

// Refused before anything is stored: an unknown kind, sessions that are not
// the history's, numbers of the writer's own that go back, and numbers past the
// highest usable one.
int GroupAdd::checkGroup() const {
    // The checks work on local copies of the number, so a refusal leaves the history and the group
    // unchanged.
    if (group_->kind < PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE ||
        group_->kind > PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        WhMemoryExceptionTemplate(&MOX_LOG_PRECONDITION_TEMPLATE, "Unknown sample kind (0x%X)\n",
                                  static_cast<unsigned>(group_->kind));
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // A marker may come without samples; other kinds need at least one, because the first
    // timestamp and the last kept sample are read later without a test.
    if (group_->sessionCount < 1 || group_->sessionIds == nullptr ||
        (group_->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
         group_->sampleCount < 1)) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "batch sample group");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    for (int i = 0; i < group_->sessionCount; ++i) {
        // The id is checked first, since it then serves as an index into the sessions.
        if (!WriterHistoryMemory_checkSessionId(h_, group_->sessionIds[i], false) ||
            h_->sessionManager->sessions[group_->sessionIds[i]].batchSample == nullptr) {
            WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "open batch of the group's session");
            return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
    }
    if (group_->originalWriterInfos != nullptr) {
        // Replays the numbering that the entry's construction will do. With nextSn at 10, own
        // numbers 10 and 15 pass and leave a gap, while 10 followed by 9 is refused because 11 was
        // next. Samples of other writers just take the next number.
        REDASequenceNumber next = h_->nextSn;
        for (int i = 0; i < group_->sampleCount; ++i) {
            const PAVO_WriterHistory_OriginalWriterInfo &o = group_->originalWriterInfos[i];
            if (guidEqual(o.virtualWriterGuid, h_->writerGuid)) {
                if (snLess(o.virtualSn, next)) {
                    WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s,
                                      "original writer sequence number below the next one");
                    return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
                }
                next = o.virtualSn;
            }
            next = snPlusOne(next);
        }
    }
    // Each number the group takes (a marker takes one) stays within what
    // readers take.
    const bool marker = group_->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
    // The same replay again, now testing each number against the upper bound. If only two usable
    // numbers are left, a group of 3 is refused as a whole at its third sample rather than stored
    // in part.
    REDASequenceNumber next = h_->nextSn;
    for (int i = 0; i < (marker ? 1 : group_->sampleCount); ++i) {
        const PAVO_WriterHistory_OriginalWriterInfo *o =
            group_->originalWriterInfos != nullptr && !marker ? &group_->originalWriterInfos[i]
                                                              : nullptr;
        if (o != nullptr && guidEqual(o->virtualWriterGuid, h_->writerGuid)) {
            next = o->virtualSn;
        }
        if (!WriterHistoryMemory_numberUsable(next)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        next = snPlusOne(next);
    }
    return kNext;
}

// Room for a batch in each session of the group.
int GroupAdd::makeBatchRoom() {
    for (int i = 0; i < group_->sessionCount; ++i) {
        if (!batchesFull(h_, group_->sessionIds[i])) {
            continue;
        }
        int done = 0;
        const int rc = WriterHistoryMemoryPlugin_dropBatch(self_, &done, h_, &l_.now,
                                                           group_->sessionIds[i], worker_);
        // Success is read from done, not from rc. A code of 0 without room must not reach the
        // writer as success, so it becomes out of resources.
        if (!done) {
            return restore(
                dropFailure(rc == 0 ? PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES : rc));
        }
    }
    return kNext;
}

// The group's instance, created (and alive) when the history has none.
int GroupAdd::findInstance() {
    // With a single instance the key hash is not looked at. The pointer can still be null, and the
    // instance is then created below as for a keyed history.
    if (p_.singleInstance) {
        l_.instance = h_->singleInstanceEntry;
    } else {
        const int found = WriterHistoryMemory_findInstanceEntry(h_, &l_.instance, &group_->keyHash);
        // Not found is an expected answer and leads on to the creation; other codes end the add.
        if (found != PAVO_WRITER_HISTORY_RETCODE_OK &&
            found != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "find instance entry");
            return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
        }
    }
    if (l_.instance != nullptr) {
        return kNext;
    }
    const int rc =
        WriterHistoryMemoryPlugin_addInstance(self_, &l_.instance, h_, &group_->keyHash, nullptr,
                                              group_->serializedKeys, &l_.now, worker_);
    // The two resource codes are passed on with a warning, so the writer can tell a lack of
    // instances from a full history; other failures become the general error.
    if (rc == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
        return restore(warnAnswer("out of resources", rc));
    }
    if (rc == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES) {
        return restore(warnAnswer("writer history full", rc));
    }
    if (rc != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "add instance");
        return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
    }
    // From here on, dropCreated() takes the new instance out again if getting or storing the entry
    // fails.
    created_ = true;
    WriterHistoryMemory_addInstanceToInstanceList(h_, &h_->aliveInstanceList, l_.instance, nullptr,
                                                  0, nullptr, 0, 1, worker_);
    return kNext;
}

// Keep last: the oldest samples of the instance, then the group's own front,
// make way.
int GroupAdd::replaceOldest() {
    if (p_.historyKind != 0) {
        return kNext;
    }
    const int n = n_;
    // A depth below 1 is treated as 1, so the newest sample of the group is always kept.
    const int depth = p_.historyDepth < 1 ? 1 : p_.historyDepth;
    // Noted before the removals, so that the difference at the end gives the samples lost while
    // still unacknowledged.
    const int before = h_->nonReclaimableSampleCount;
    // A single-instance history is walked through its overall list, which also holds markers; the
    // test in the loop passes over those.
    REDAInlineList *list = p_.singleInstance ? &h_->entryList : &l_.instance->entryList;
    for (REDAInlineListNode *node = REDAInlineList_getFirst(list);
         node != nullptr && n + l_.instance->sampleCount > depth;) {
        REDAInlineListNode *next = node->next;
        WhEntry *old = whOwnerOf<WhEntry>(node);
        if (isMarker(old) || old->instance != l_.instance) {
            node = next;
            continue;
        }
        const int excess = n + l_.instance->sampleCount - depth;
        // Decides between part of an entry and all of it. With depth 5, a group of 3 and one entry
        // of 4, the excess is 2: removing the whole entry would leave less than allowed, so 2
        // samples go and 2 + 3 = 5 remain. With two entries of 2, the older one goes whole, since
        // exactly 5 are left.
        if (l_.instance->sampleCount - old->sampleCount < depth - n && excess < old->sampleCount) {
            if (WriterHistoryMemoryPlugin_removeSampleFromGroupEntry(h_, old, excess, nullptr,
                                                                     worker_) != 0) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                          "Virtual sample from group entry\n");
                return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
            }
            break;
        }
        int released = 0;
        if (h_->removeEntryFnc(self_, &released, h_, old, 0, 1, worker_) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
            return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
        }
        node = next;
    }
    // A group larger than the depth loses its own oldest samples: 8 samples at depth 5 lose the
    // first 3. The walk above has by then tried to remove everything the instance held.
    if (n > depth && WriterHistoryMemoryPlugin_removeSamplesFromGroup(h_, group_, n - depth) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                  "Virtual sample from group\n");
        return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
    }
    h_->statistics->replacedUnackedSampleCount += before - h_->nonReclaimableSampleCount;
    return kNext;
}

// The entry, with a drop when the history is full.
int GroupAdd::getEntry() {
    // A local copy, so that its address stays good for the second try in dropForRoom().
    const MOXNtpTime fallback = batchTime_ != nullptr ? *batchTime_ : l_.now;
    const MOXNtpTime *times = group_->timestamps != nullptr ? group_->timestamps : &fallback;
    // Read after the keep-last step, which may have shortened the group; n_ still has the original
    // count.
    m_ = group_->sampleCount;
    int rc = WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(
        h_, &l_.e, group_, m_, times, group_->timestamps != nullptr, worker_);
    if (rc == kEntryLimit) {
        if ((rc = dropForRoom(&fallback)) != kNext) {
            return rc;
        }
        // dropForRoom() has already got the entry, so the limit code must not be taken for a
        // failure below.
        rc = 0;
    }
    if (rc != 0) {
        WhMemoryException(&MOX_LOG_GET_FAILURE_s, "entry");
        dropCreated();
        return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
    }
    return kNext;
}

// Samples dropped to make room for the entry, which is then got again.
int GroupAdd::dropForRoom(const MOXNtpTime *fallback) {
    // The second try has to number the group from the same start as the first.
    h_->nextSn = h_->savedNextSn;
    int done = 0;
    // The loan count and addingInstance mark the instance as in use while samples are dropped, as
    // l_.instance must stay valid. Both marks are taken back before done is tested, so that the
    // failure path can remove a newly created instance.
    ++l_.instance->loanCount;
    h_->addingInstance = l_.instance;
    // Asks for just the missing room: a group of 4 with 98 samples held and a maximum of 100 needs
    // 2 dropped.
    const int drop =
        h_->dropSamplesFnc(self_, &done, group_, h_, m_ + h_->entryCount - p_.maxSamples,
                           l_.instance, &l_.now, worker_);
    h_->addingInstance = nullptr;
    --l_.instance->loanCount;
    if (!done) {
        dropCreated();
        return restore(
            dropFailure(drop == 0 ? PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES : drop));
    }
    // The drop was given the group and may have shortened it, so the count and the timestamp
    // pointer are read again instead of reusing those of the first try.
    m_ = group_->sampleCount;
    const MOXNtpTime *times = group_->timestamps != nullptr ? group_->timestamps : fallback;
    const int rc = WriterHistoryMemoryPlugin_getBatchSampleGroupEntry(
        h_, &l_.e, group_, m_, times, group_->timestamps != nullptr, worker_);
    // There is no third try: if the limit still stands after a successful drop, the history is
    // reported as full.
    if (rc == kEntryLimit) {
        dropCreated();
        return restore(
            warnAnswer("writer history full", PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES));
    }
    if (rc != 0) {
        WhMemoryException(&MOX_LOG_GET_FAILURE_s, "entry");
        dropCreated();
        return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
    }
    return kNext;
}

int GroupAdd::store() {
    const int rc = WriterHistoryMemory_storeEntry(self_, h_, l_.e, l_.instance, worker_);
    if (rc == 0) {
        return kNext;
    }
    // The entry goes back before the instance does, since the instance may have been created for
    // it alone.
    WriterHistoryMemoryPlugin_returnEntry(self_, h_, l_.e, worker_);
    dropCreated();
    // From storeEntry() this code concerns the samples per instance, so it gets a different public
    // answer from the limit met in getEntry().
    if (rc == kEntryLimit) {
        return restore(warnAnswer("writer history full",
                                  PAVO_WRITER_HISTORY_RETCODE_SAMPLES_PER_INSTANCE_IN_BATCH));
    }
    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "add sample");
    return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
}

// The samples dropped from the group used up their numbers too; unless the
// last sample kept carries the writer's own number, which already counts
// them (and which the writer's next sample follows).
void GroupAdd::countDroppedNumbers() {
    // Samples are dropped from the front and the array moves on with them, so m_ - 1 is the last
    // sample kept. If that one carries the writer's own number, nextSn already stands just after
    // it.
    const bool ownNumbered =
        group_->originalWriterInfos != nullptr && m_ > 0 &&
        guidEqual(group_->originalWriterInfos[m_ - 1].virtualWriterGuid, h_->writerGuid);
    if (group_->originalWriterInfos != nullptr && m_ < n_ && !ownNumbered) {
        // A group of 5 cut to 3 at nextSn 20 has used 20 to 22; two more steps bring nextSn from
        // 23 to 25, as if all 5 had been stored.
        for (int i = m_; i < n_; ++i) {
            h_->nextSn = snPlusOne(h_->nextSn);
        }
    }
}

// The open batches take the entry.
int GroupAdd::addToSessions() {
    // The entry is already stored, so a failure has to take it out through the history's removal
    // function before the number is put back.
    if (WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
            self_, h_, group_->sessionCount, group_->sessionIds, l_.e, group_->sampleInfos,
            worker_) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Virtual sample to sessions\n");
        removeStored();
        return restore(PAVO_WRITER_HISTORY_RETCODE_ERROR);
    }
    return kNext;
}

// The instance's state; a write whose lifespan is already over is taken out
// again, else the unacknowledged counts grow.
int GroupAdd::finish() {
    // The time of the first sample left in the entry, copied because the entry may be removed
    // further down.
    const MOXNtpTime firstTime = l_.e->receptionTimestamp;
    // From this step on nextSn is no longer put back, since the entry has been given to the open
    // batches.
    if (!updateInstance(h_, l_.instance, group_, l_.e->kind, l_.now, firstTime, worker_)) {
        removeStored();
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Only a write whose samples have all expired is taken out: with 2 of 3 expired, the entry
    // stays whole. The writer gets OK in both cases, and the numbers remain used.
    if (l_.e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
        WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(h_, l_.e, &l_.now) >=
            l_.e->sampleCount) {
        WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                            "lifespan expired\n");
        removeStored();
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Comes last, so a write removed as expired is never added to the unacknowledged counts.
    WriterHistoryMemoryPlugin_increaseUnackSampleCounters(h_, l_.e, l_.instance, l_.e->sampleCount);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

// The group is changed in place when samples are dropped from its front, so a caller must not rely
// on its count and array pointers afterwards. The result is OK also for a write that expired at
// once and was not kept.
int WriterHistoryMemoryPlugin_addBatchSampleGroup(WhPlugin *self, Group *group,
                                                  PAVO_WriterHistory_Handle handle,
                                                  const MOXNtpTime *batchTime,
                                                  const MOXNtpTime *nowIn, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (group == nullptr || !h->_property.batchingEnabled) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "batch sample group");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    GroupLocals locals;
    locals.now = nowOf(h, nowIn);
    GroupAdd add(locals, self, h, group, batchTime, worker);
    return add.run();
}

// Closes the open batches and lends them to the caller. The output arrays are filled without gaps:
// sessions with no batch or an empty one take no slot, so index k is not an index into sessionIds,
// and sessionIdsOut names the session of each sample.
int WriterHistoryMemoryPlugin_flushBatch(WhPlugin *self, int *count, WhSample **samples,
                                         int32_t *sessionIdsOut, REDASequenceNumber *firstSn,
                                         REDASequenceNumber *firstVirtualSn,
                                         PAVO_WriterHistory_Handle handle, int sessionCount,
                                         const int32_t *sessionIds, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    WriterHistorySessionManager *m = h->sessionManager;
    *count = 0;
    for (int i = 0; i < sessionCount; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    const MOXNtpTime now = nowOf(h, nullptr);
    // Takes back the loans given so far and empties the output, so a failed flush leaves the
    // caller nothing to return. Batches that have already entered their sessions stay there.
    auto undo = [&](int code) {
        for (int k = 0; k < *count; ++k) {
            if (samples[k] != nullptr && samples[k]->loanCount > 0) {
                --samples[k]->loanCount;
            }
            samples[k] = nullptr;
        }
        *count = 0;
        return code;
    };
    // Room for the batches about to enter their sessions.
    for (int i = 0; i < sessionCount; ++i) {
        const WhSample *batch = m->sessions[sessionIds[i]].batchSample;
        // An empty batch will not enter its session and needs no room, so nothing is dropped for
        // it.
        if (batch == nullptr || batch->entryNonNullCount == 0 || !batchesFull(h, sessionIds[i])) {
            continue;
        }
        int done = 0;
        const int rc =
            WriterHistoryMemoryPlugin_dropBatch(self, &done, h, &now, sessionIds[i], worker);
        if (!done) {
            return undo(dropFailure(rc == 0 ? PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES : rc));
        }
    }
    // Each batch enters its session, or goes back when it holds nothing.
    for (int i = 0; i < sessionCount; ++i) {
        // The batch and its count are read anew, as the drops above may have removed entries since
        // the first loop looked.
        WhSample *batch = m->sessions[sessionIds[i]].batchSample;
        if (batch == nullptr) {
            continue;
        }
        // No finalized sample is handed out for an empty batch: it returns to the session manager
        // and the loop goes on without using an output slot.
        if (batch->entryNonNullCount == 0) {
            if (h->callbacks.finalizeSample != nullptr) {
                h->callbacks.finalizeSample(&h->callbacks, batch, worker);
            }
            if (!WriterHistorySessionManager_returnSample(m, batch)) {
                WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "return session sample");
                return undo(PAVO_WRITER_HISTORY_RETCODE_ERROR);
            }
            continue;
        }
        // Closing comes before the batch enters the session, so a batch that fails to close is
        // never added.
        if (h->callbacks.closeBatch != nullptr &&
            h->callbacks.closeBatch(&h->callbacks, batch) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "close batch");
            return undo(PAVO_WRITER_HISTORY_RETCODE_ERROR);
        }
        // Set at the flush rather than at the opening, and before the add; all batches of one
        // flush share the same time.
        WriterHistorySessionManager_setWriterTimestamp(m, batch, &now);
        if (!WriterHistorySessionManager_addSample(m, batch)) {
            WhMemoryException(&MOX_LOG_ADD_FAILURE_s, "session sample");
            return undo(PAVO_WRITER_HISTORY_RETCODE_ERROR);
        }
        // One loan per sample handed out, which the caller has to return; undo() takes it back if
        // a later session fails.
        ++batch->loanCount;
        samples[*count] = batch;
        // Asked for after the add, so the answer takes the new batch into account. The results go
        // to slot *count, beside the sample, before the count moves on.
        if (firstSn != nullptr || firstVirtualSn != nullptr) {
            WriterHistorySessionManager_getFirstAvailableSn(
                m, firstSn != nullptr ? &firstSn[*count] : nullptr,
                firstVirtualSn != nullptr ? &firstVirtualSn[*count] : nullptr, sessionIds[i]);
        }
        ++*count;
    }
    // Filled only once every session has succeeded, so a failed flush leaves this array untouched.
    for (int k = 0; k < *count; ++k) {
        sessionIdsOut[k] = samples[k]->sessionIndex;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
