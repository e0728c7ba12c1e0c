// The in-memory writer history's add path: samples of every kind, coherent
// sets with their end marker, and historical samples for topic queries.
#include <cstring>
#include <vector>

#include "clock/clock_clock.h"
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "reda/fastBuffer.hpp"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using VirtualSample = WriterHistoryMemoryVirtualSampleInfo;

// SampleAdd handles kEntryLimit in two ways: after getEntry it starts a drop and a second try, and
// after storeEntry it becomes the per-instance limit code handed to the caller.
constexpr int kEntryLimit = 101;    // the total limit would be exceeded
constexpr int kNoEntry = 102;       // no entry could be allocated
constexpr int kLoanedEntries = 103; // room held by lent or unreclaimable entries

// A given time wins and the clock is left unread. Without one, the history's clock is read, and a
// history that has no clock or no getTime yields {0, 0}.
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

// Writes two lowercase hex digits per key byte and a closing null into the caller's buffer, so the
// returned pointer lives as long as that buffer. Bytes 0x0A and 0xFF give "0aff". The length is
// held to 0 to 16, so a negative one gives an empty text.
const char *keyText(const MIGRtpsKeyHash *k, char (&text)[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1]) {
    static const char digits[] = "0123456789abcdef";
    int n = k->length < 0 ? 0 : (k->length > 16 ? 16 : k->length);
    for (int i = 0; i < n; ++i) {
        text[2 * i] = digits[k->value[i] >> 4];
        text[2 * i + 1] = digits[k->value[i] & 0xF];
    }
    text[2 * n] = '\0';
    return text;
}

// A null pointer counts as zero, so a sample added without a source GUID and one added with an
// all-zero GUID change the instance in the same way in setInstanceState.
bool guidIsZero(const MIGRtpsGuid *g) {
    return g == nullptr ||
           (g->hostId == 0 && g->appId == 0 && g->instanceId == 0 && g->objectId == 0);
}

// What the session filter is told of the sample: made only when there is
// a filter to tell.
struct SampleOrigin {
    // Each pointer may be null. The struct only borrows what the add call was given, so it must
    // not outlive that call.
    const MIGRtpsGuid *sourceGuid;
    const PAVO_WriterHistory_OriginalWriterInfo *original;
    const PAVO_WriterHistory_OriginalWriterInfo *related;
};

// The sessions that take a sample. 0, or a code.
int chooseSessions(WhHistory *h, int32_t *ids, int *count, WhInstance *instance, bool created,
                   int kind, const void *userData,
                   const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo,
                   const SampleOrigin &origin) {
    *count = 0;
    // This count bounds both the ids array and the instance's list of cached sessions. Every
    // append below is checked against it first.
    const int managed = h->sessionManager->sessionCount;
    // A sample for a topic query goes to the topic-query session alone. No filter is asked, and
    // the instance's cached sessions are neither read nor changed.
    if (topicQueryInfo != nullptr) {
        if (h->topicQuerySessionId == -1) {
            WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "Topic queries are not enabled");
            return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
        ids[(*count)++] = h->topicQuerySessionId;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // With no filter to ask, session 0 takes every sample, whether its instance is new or known.
    if (h->callbacks.evaluateSample == nullptr) {
        ids[(*count)++] = 0;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    const bool data = kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
    // Built before the sample draws its number, so the identity uses the number it is about to
    // take: the original writer's when one is given, otherwise h->nextSn, which getEntry assigns
    // later.
    const PRESWriterHistoryDriverSampleIdentity identity =
        WriterHistoryMemory_sampleIdentity(h, origin.sourceGuid, origin.original, origin.related);
    auto add = [&](int32_t s) {
        if (*count >= managed) {
            WhMemoryExceptionTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                                      "Adding a session. Current number of sessions (%d) and "
                                      "number of sessions managed by the session manager (%d)\n",
                                      *count, managed);
            return false;
        }
        ids[(*count)++] = s;
        return true;
    };
    // Both answers are cleared before the filter is called, so a filter that writes neither of
    // them reads as "does not pass, not cacheable".
    auto evaluate = [&](int32_t s, const void *data_, int *pass, int *cacheable) {
        *pass = 0;
        *cacheable = 0;
        return h->callbacks.evaluateSample(&h->callbacks, data_, &identity, s, pass, cacheable);
    };
    // A new instance has no cached answers, so the live-data sessions are gone through one by one
    // and the cacheable passes are remembered. If session 0 passes cacheably, session 1 passes
    // without caching and session 2 fails, the ids are {0, 1} and the cache is {0}. A later sample
    // takes 0 unasked and asks only the sessions in nonCacheableSessionIds.
    if (created) {
        const int live = WriterHistoryMemory_getLiveDataSessionCount(h);
        for (int s = 0; s < live; ++s) {
            const bool nonCacheable = h->nonCacheableSessionIdsMap[s] != 0;
            // Pass starts at 1 for the case that skips the filter: a sample without data on a
            // non-cacheable session is taken unasked. In the other cases evaluate overwrites it.
            int pass = 1, cacheable = 0;
            if (data || !nonCacheable) {
                const int rc = evaluate(s, userData, &pass, &cacheable);
                if (rc != 0) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Evaluate sample");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
            }
            if (!pass) {
                continue;
            }
            if (!add(s)) {
                return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
            }
            if (cacheable) {
                if (instance->cachedSessionIdCount >= managed) {
                    WhMemoryExceptionTemplate(
                        &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                        "Caching a session. Current number of cached sessions (%d) and number of "
                        "sessions managed by the session manager (%d)\n",
                        instance->cachedSessionIdCount, managed);
                    return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
                }
                instance->cachedSessionIds[instance->cachedSessionIdCount++] = s;
                // The count is kept twice, in the instance and in its base, and the two must
                // change together.
                instance->base.cachedSessionIdCount = instance->cachedSessionIdCount;
            }
        }
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // The instance is known, so the sessions cached at its creation take the sample without a
    // filter call. This holds for data, dispose and unregister samples alike.
    for (int i = 0; i < instance->cachedSessionIdCount; ++i) {
        if (!add(instance->cachedSessionIds[i])) {
            return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
        }
    }
    for (uint32_t i = 0; i < h->nonCacheableSessionCount; ++i) {
        const int32_t s = h->nonCacheableSessionIds[i];
        int pass = 0, cacheable = 0;
        const int rc = evaluate(s, data ? userData : nullptr, &pass, &cacheable);
        // A sample that is not a write is evaluated on null data, and there a filter result of 1
        // counts as a pass. So a dispose answered with 1 still reaches the session, while a write
        // answered with 1, or any sample answered with 2, ends the add with an error.
        if (rc == 0 ? pass : (!data && rc == 1)) {
            if (!add(s)) {
                return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
            }
        } else if (rc != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Evaluate sample");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// What an add has taken so far, kept so that it can be undone. The samples pointer is the caller's
// array, not owned here. The stored flag tells cleanUp whether the entry must be removed from the
// history or merely returned to its pool.
struct AddState {
    int sampleCount = 0;
    WhSample **samples = nullptr;
    WhEntry *entry = nullptr;
    bool stored = false;
};

// Gives back the session samples made and takes the entry out of its
// sessions (an entry not yet stored).
void undoSessions(WhPlugin *self, WhHistory *h, AddState &st, REDAWorker *worker) {
    // The sessions' numbering goes back with the samples: a session that
    // acknowledged the sample on its own (keep-duration mode) or counted it
    // gives its number back to the next add.
    for (int i = 0; i < st.sampleCount; ++i) {
        // This first pass reads the samples' numbers while the entry is still in its sessions; the
        // next pass clears the pointers it depends on. Samples that were not put in a session drew
        // nothing there and are skipped.
        const WhSample *sample = st.samples[i];
        if (sample == nullptr || sample->notInSession) {
            continue;
        }
        WriterHistorySession &session = h->sessionManager->sessions[sample->sessionIndex];
        const REDASequenceNumber &sn = sample->generatorSample.sn;
        if (snEqual(session.lastAutoAckedSn, sn)) {
            session.lastAutoAckedSn = snMinusOne(sn);
        }
        // The number goes back only if the session counts with its own counter and this sample
        // drew the latest number. With sample number 7 and nextSn 8, nextSn returns to 7; with
        // nextSn 9 a later number is already out and the counter stays.
        if (session.snCounter == &session.nextSn && snEqual(session.nextSn, snPlusOne(sn))) {
            session.nextSn = sn;
        }
    }
    for (int i = 0; i < st.sampleCount; ++i) {
        // Drops the loan the add took on each session sample, and never goes below zero. The slot
        // is then cleared so that the caller's array keeps no pointer to an undone sample.
        if (st.samples[i] != nullptr && st.samples[i]->loanCount > 0) {
            --st.samples[i]->loanCount;
        }
        st.samples[i] = nullptr;
    }
    st.sampleCount = 0;
    if (st.entry != nullptr) {
        WriterHistoryMemoryPlugin_removeEntryFromSessions(self, h, st.entry, worker);
    }
}

// For an entry that is in neither the history's list nor an instance's list. Its virtual samples
// are unlinked from the writer and registration records first, because those records refer to
// them, and the entry goes back to the pool last.
void releaseUnstoredEntry(WhHistory *h, WhEntry *e) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&e->virtualSampleInfoList)) {
        REDAInlineList_removeNodeEA(&e->virtualSampleInfoList, n);
        auto *vs = whOwnerOf<VirtualSample>(n);
        WriterHistoryMemory_removeVirtualWriterInfo(h, vs, nullptr);
        WriterHistoryMemory_unregisterVirtualSample(h, vs, nullptr);
        // The entry's own virtual sample is a member of the entry and goes back with it. Handing
        // it to the virtual sample pool would give that pool memory it does not own.
        if (!WriterHistoryMemory_isOwnVirtualSample(e, vs)) {
            REDAFastBufferPool_returnBuffer(h->virtualSampleInfoPool, vs);
        }
    }
    REDAFastBufferPool_returnBuffer(h->entryPool, e);
}

// Takes an entry and its virtual sample, and hands it to the sessions. The
// entry names its instance already, so that each session sample is made
// with the instance's key hash and serialized key (storeEntry links it).
// In line in both of its callers: every sample takes it, and the call with
// its thirteen arguments was a fifth of its own cost.
[[gnu::always_inline]] inline int getEntry(WhPlugin *self, WhHistory *h, AddState &st,
                                           WhInstance *instance, int kind, const int32_t *ids,
                                           int sessionCount, const MOXNtpTime &reception,
                                           const MOXNtpTime &sourceTimestamp,
                                           const PAVO_WriterHistory_OriginalWriterInfo *original,
                                           const PAVO_WriterHistory_OriginalWriterInfo *related,
                                           const void *userData, REDAWorker *worker) {
    const PAVO_WriterHistory_Property &p = h->_property;
    // Checked before anything is taken, so kEntryLimit leaves nothing to undo and the caller may
    // drop samples and call again. A negative maxSamples means no limit.
    if (p.maxSamples >= 0 && h->entryCount >= p.maxSamples) {
        WhMemoryLogTemplate(MOX_LOG_BIT_LOCAL, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                            "Exceeded max number of entries. Current value (%d) and max value "
                            "(%d)\n",
                            h->entryCount, p.maxSamples);
        return kEntryLimit;
    }
    auto *e = static_cast<WhEntry *>(pavo::reda::poolGet(h->entryPool));
    if (e == nullptr) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s", "Entry\n");
        return kNoEntry;
    }
    // Pool memory may hold an earlier entry's data. Clearing it also sets the list pointers in the
    // nodes to null, which is how later code tells that an entry is in no list. The owner pointers
    // must therefore be set after this.
    std::memset(static_cast<void *>(e), 0, sizeof(*e));
    e->historyNode.owner = e;
    e->instanceNode.owner = e;
    e->notAliveNode.owner = e;
    e->kind = kind;
    e->instance = instance;
    e->sampleCount = 1;
    // One acknowledgement is due from each chosen session. The entry cannot be reclaimed until
    // this count is back at zero.
    e->protocolUnackedSessionCount = sessionCount;
    e->receptionTimestamp = reception;
    const bool own = original != nullptr && guidEqual(original->virtualWriterGuid, h->writerGuid);
    // The caller chose the number for this writer itself, so the counter jumps to it. With nextSn
    // 10 and a given number of 15, the entry takes 15 and nextSn becomes 16. addSample has already
    // refused numbers below nextSn, so the counter does not move back here.
    if (own) {
        h->nextSn = original->virtualSn;
    }
    e->sn = h->nextSn;
    h->nextSn = snPlusOne(h->nextSn);
    // The entry's own virtual sample, cleared with it.
    VirtualSample *vs = &e->ownVirtualSample;
    vs->node.owner = vs;
    vs->entry = e;
    vs->receptionTimestamp = reception;
    vs->sn = e->sn;
    vs->isAppAcked = 1;
    vs->isDurAcked = 1;
    REDAInlineList_addNodeToBackEA(&e->virtualSampleInfoList, &vs->node.node);
    // Recorded before the sessions see the entry, so that a failure partway through can take it
    // out of those that already have it.
    st.entry = e;
    WriterHistoryMemorySerializationInputs inputs{};
    inputs.userData = userData;
    inputs.virtualWriterGuid = original != nullptr ? &original->virtualWriterGuid : &h->writerGuid;
    inputs.virtualSn = original != nullptr ? &original->virtualSn : nullptr;
    inputs.sourceTimestamp = &sourceTimestamp;
    inputs.writerTimestamp = &reception;
    inputs.allocateBuffers = 1;
    // Goes in as the number of sessions managed and comes back as the number of session samples
    // made. It is copied to st even when the call failed, because undoSessions must cover a
    // partial result.
    int made = h->sessionManager->sessionCount;
    const int rc = WriterHistoryMemoryPlugin_addEntryToSessions(
        self, &made, st.samples, h, sessionCount, ids, e, &inputs, worker);
    st.sampleCount = made;
    // The sessions let go of the entry before it returns to the pool, and st.entry is cleared so
    // that nobody undoes it twice. The number drawn above is not given back here:
    // SampleAdd::getEntry restores nextSn from savedNextSn.
    auto fail = [&](int code) {
        undoSessions(self, h, st, worker);
        releaseUnstoredEntry(h, e);
        st.entry = nullptr;
        return code;
    };
    if (rc != 0) {
        // This code reaches the caller unchanged. Other failures become kNoEntry, which SampleAdd
        // reports as a plain error.
        if (rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Virtual sample to sessions\n");
            return fail(kNoEntry);
        }
        return fail(rc);
    }
    // The virtual identity names the writer the sample first came from. If another writer's number
    // 42 is added here as number 17, sn is 17 and virtualSn is 42. With this writer's own GUID the
    // two numbers are equal, so hasOriginalWriter stays 0.
    vs->virtualGuid = original != nullptr ? original->virtualWriterGuid : h->writerGuid;
    vs->virtualSn = original != nullptr ? original->virtualSn : e->sn;
    vs->hasOriginalWriter = original != nullptr && !own ? 1 : 0;
    if (related != nullptr) {
        vs->hasRelatedWriter = 1;
        vs->relatedGuid = related->virtualWriterGuid;
        vs->relatedSn = related->virtualSn;
    }
    if (WriterHistoryMemoryPlugin_initializeAckState(h, e, vs, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Sample durable subscription ACK status\n");
        return fail(kNoEntry);
    }
    // Counted only once nothing in this function can fail any more, so fail has no count to lower.
    // From here on, whoever gives up the entry must subtract it again, as cleanUp does.
    h->entryCount += e->sampleCount;
    h->statistics->sampleCount = static_cast<uint32_t>(h->entryCount);
    if (h->statistics->sampleCount > h->statistics->peakSampleCount) {
        h->statistics->peakSampleCount = h->statistics->sampleCount;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// An outstanding acknowledgement of any of the three sorts keeps the entry. Once there is none,
// writes and end markers may go, while dispose and unregister entries must also pass a check of
// their own.
bool reclaimableEntry(WhHistory *h, WhEntry *e) {
    if (e->protocolUnackedSessionCount != 0 || e->durUnackedCount != 0 || e->appUnackedCount != 0) {
        return false;
    }
    return e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE ||
           e->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET ||
           WriterHistoryMemory_canNotAliveEntryBeReclaim(h, e) != 0;
}

// Stores an entry taken by getEntry (addSampleToWH). 0, 101 or 2.
int storeEntry(WhPlugin *self, WhHistory *h, WhEntry *e, WhInstance *instance, REDAWorker *worker) {
    const PAVO_WriterHistory_Property &p = h->_property;
    e->instance = instance;
    // The end marker comes with a null instance, and a single-instance history keeps no
    // per-instance list. Both skip the per-instance limit and the instance's entry list.
    if (instance != nullptr && !p.singleInstance) {
        if (p.maxSamplesPerInstance >= 0 &&
            instance->sampleCount + e->sampleCount > p.maxSamplesPerInstance) {
            bool freed = false;
            // With historyKind 1, replaceOldest makes no room, so acknowledged samples that are
            // kept can fill the instance. They are taken out here from the oldest on, until the
            // new entry fits.
            if (p.historyKind == 1 && p.keepAcknowledgedSamples) {
                // Samples, not entries, are counted. With a limit of 10, 10 samples held and an
                // entry of 1, the excess is 1, and one reclaimable entry of one sample is enough.
                int excess = e->sampleCount + instance->sampleCount - p.maxSamplesPerInstance;
                bool anyReclaimable = false;
                for (REDAInlineListNode *n = REDAInlineList_getFirst(&instance->entryList);
                     n != nullptr && excess > 0;) {
                    // The next node is read before the removal, since removing the entry may
                    // unlink its node and lose the way onward.
                    REDAInlineListNode *next = n->next;
                    WhEntry *old = whOwnerOf<WhEntry>(n);
                    if (reclaimableEntry(h, old) && old->sampleCount <= instance->sampleCount) {
                        anyReclaimable = true;
                        const int samples = old->sampleCount;
                        int released = 0;
                        if (h->removeEntryFnc(self, &released, h, old, 0, 1, worker) != 0) {
                            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                        }
                        excess -= samples;
                    }
                    n = next;
                }
                freed = excess <= 0;
                if (!freed) {
                    WhMemoryLogTemplate(MOX_LOG_BIT_WARN, &MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                                        anyReclaimable ? "Entry (it is loaned)\n"
                                                       : "Exceeded max number of entries\n");
                }
            }
            if (!freed) {
                // Nothing has been linked yet, so the entry is still in no list and the caller can
                // release it as an unstored one.
                return kEntryLimit;
            }
        }
        REDAInlineList_addNodeToBackEA(&instance->entryList, &e->instanceNode.node);
    }
    // From here the entry counts as stored: its history node now names a list, which store and
    // addEndMarker's reopen test to decide how to take it out.
    REDAInlineList_addNodeToBackEA(&h->entryList, &e->historyNode.node);
    if (instance != nullptr) {
        if (h->writerDepthInForce) {
            // The first sample under the writer depth starts the durable window at this entry. The
            // count is reset here and the entry's samples are added just below.
            if (instance->lowestDurableVirtualSample == nullptr) {
                instance->lowestDurableVirtualSample =
                    whOwnerOf<VirtualSample>(REDAInlineList_getFirst(&e->virtualSampleInfoList));
                instance->durableSampleCount = 0;
            }
            instance->durableSampleCount += e->sampleCount;
            // The window slides once it is over the depth. With a depth of 3 and 3 samples
            // counted, a new one makes 4, the excess is 1, the lowest durable sample moves on by
            // one and the count is set back to 3.
            const int excess = instance->durableSampleCount - p.durabilityWriterDepth;
            if (excess > 0) {
                WriterHistoryMemory_advanceLowestDurableVirtualSample(h, instance, excess);
                instance->durableSampleCount = p.durabilityWriterDepth;
            }
        }
        // Counted for a single-instance history too, although it keeps no per-instance list,
        // because replaceOldest compares this count with the depth in both cases.
        instance->sampleCount += e->sampleCount;
        // An instance that has a sample is no longer empty, so it leaves the list of empty
        // instances if it was on it.
        if (p.emptyInstanceListsEnabled && instance->emptyNode.node.list != nullptr) {
            REDAInlineList_removeNodeEA(instance->emptyNode.node.list, &instance->emptyNode.node);
        }
    }
    // A failure here comes after the entry was linked and counted. The caller must take it out as
    // a stored entry.
    if (WriterHistoryMemory_addVirtualWriterInfo(h, e, worker) != 0) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Only the set's samples are counted. The marker itself is not, because addEndMarker closes
    // the set before it stores the marker.
    if (h->coherentSetOpen) {
        h->coherentSetSampleCount += e->sampleCount;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

void firstAvailable(WhHistory *h, int count, WhSample **samples, REDASequenceNumber *sn,
                    REDASequenceNumber *virtualSn) {
    if (sn == nullptr && virtualSn == nullptr) {
        return;
    }
    // The outputs are indexed like the samples array and not by session id: slot i answers for the
    // session of samples[i]. Either output may be null.
    for (int i = 0; i < count; ++i) {
        WriterHistorySessionManager_getFirstAvailableSn(
            h->sessionManager, sn != nullptr ? &sn[i] : nullptr,
            virtualSn != nullptr ? &virtualSn[i] : nullptr, samples[i]->sessionIndex);
    }
}

bool lifespanExpired(const WhHistory *h, const MOXNtpTime &stamp, const MOXNtpTime &now) {
    if (MOXNtpTime_isInfinite(h->_property.lifespan)) {
        return false;
    }
    // The bound is inclusive. With now at 100 and a lifespan of 30, a stamp of 70 has expired and
    // 71 has not. A lifespan of zero therefore expires a sample stamped this very moment.
    const MOXNtpTime limit = MOXNtpTime_differenceI(now, h->_property.lifespan);
    return MOXNtpTime_compareI(stamp, limit) <= 0;
}

// The end-of-coherent-set marker.
// With a batch group, the marker joins the group's open batches instead of
// new session samples of every live-data session.
int addEndMarker(WhPlugin *self, int *sampleCount, WhSample **samples, int32_t *sessionIdsOut,
                 REDASequenceNumber *firstSn, REDASequenceNumber *firstVirtualSn, WhHistory *h,
                 const MOXNtpTime &sourceTimestamp, const MOXNtpTime &reception,
                 const PRESWriterHistoryDriverBatchSampleGroup *group,
                 const PAVO_WriterHistory_OriginalWriterInfo *original, REDAWorker *worker) {
    *sampleCount = 0;
    // Closed first, so that storing the marker does not add to the set's sample count. Failures
    // after the marker has begun to take shape open the set again.
    h->coherentSetOpen = 0;
    if (snEqual(h->coherentSetInfo.sn, h->nextSn)) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Coherent set is empty");
        return PAVO_WRITER_HISTORY_RETCODE_EMPTY_COHERENT_SET;
    }
    WhEntry *m = &h->endCoherentChangeEntry;
    // The history owns a single marker entry and uses it for each set, so the marker of an earlier
    // set must leave the history before its fields are overwritten. If it cannot be removed, the
    // set is opened again and no number has been drawn.
    if (m->historyNode.node.list != nullptr) {
        int released = 0;
        if (h->removeEntryFnc(self, &released, h, m, 0, 1, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
            h->coherentSetOpen = 1;
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // Reset: the list heads go, the infos of an earlier marker stay in the
    // session sample info list for reuse.
    REDAInlineList_initialize(&m->virtualSampleInfoList);
    m->removed = 0;
    m->instance = nullptr;
    m->sampleCount = 1;
    m->appUnackedCount = 0;
    m->durUnackedCount = 0;
    const int live = WriterHistoryMemory_getLiveDataSessionCount(h);
    // In a batch the marker waits for the group's sessions; otherwise it waits for every live-data
    // session, since no filter is asked about a marker.
    m->protocolUnackedSessionCount = group != nullptr ? group->sessionCount : live;
    m->sn = h->nextSn;
    m->receptionTimestamp = reception;
    // The marker takes a number of its own from the writer. reopen gives it back from savedNextSn,
    // so callers must save the counter before they come here.
    h->nextSn = snPlusOne(h->nextSn);
    VirtualSample *vs = &h->endCoherentChangeVirtualSample;
    std::memset(static_cast<void *>(vs), 0, sizeof(*vs));
    vs->node.owner = vs;
    vs->entry = m;
    vs->receptionTimestamp = sourceTimestamp;
    vs->sn = m->sn;
    // A set numbered by another (the publisher's group) ends with that
    // writer's next number, as its samples carry theirs.
    const bool other =
        original != nullptr && !guidEqual(original->virtualWriterGuid, h->writerGuid);
    vs->virtualGuid = other ? original->virtualWriterGuid : h->writerGuid;
    // If the publisher's set ends at 42 while this writer is at 17, the marker has sn 17 and
    // virtualSn 42. Without another writer both are 17.
    vs->virtualSn = other ? original->virtualSn : m->sn;
    vs->hasOriginalWriter = other ? 1 : 0;
    vs->isAppAcked = 1;
    vs->isDurAcked = 1;
    REDAInlineList_addNodeToBackEA(&m->virtualSampleInfoList, &vs->node.node);
    // A marker that did not make it into the history: its virtual sample
    // leaves the virtual writer list again and the set is open once more.
    auto reopen = [&](bool stored) {
        REDAInlineList_removeNodeEA(&m->virtualSampleInfoList, &vs->node.node);
        // The flag is set only after storeEntry failed. With a null instance that happens at the
        // virtual writer step, by which time the marker is already in the history list, so the
        // list node is checked and removed below as well.
        if (stored) {
            WriterHistoryMemory_removeVirtualWriterInfo(h, vs, nullptr);
        }
        WriterHistoryMemory_unregisterVirtualSample(h, vs, nullptr);
        if (m->historyNode.node.list != nullptr) {
            REDAInlineList_removeNodeEA(m->historyNode.node.list, &m->historyNode.node);
        }
        m->removed = 1;
        h->nextSn = h->savedNextSn;
        h->coherentSetOpen = 1;
    };
    if (h->virtualWriterList != nullptr &&
        WriterHistoryMemoryPlugin_initializeAckState(h, m, vs, worker, false) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Acknowledgement status of sample durable subscription\n");
        reopen(false);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // With a batch group sampleCount stays 0, so undoSessions reads nothing from the samples
    // array, which is null in that case, and just takes the marker out of its sessions.
    AddState st;
    st.samples = samples;
    st.entry = m;
    int rc = PAVO_WRITER_HISTORY_RETCODE_OK;
    if (group != nullptr) {
        rc = WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
            self, h, group->sessionCount, group->sessionIds, m, group->sampleInfos, worker);
    } else {
        WriterHistoryMemorySerializationInputs inputs{};
        inputs.virtualWriterGuid = &vs->virtualGuid;
        // A number is passed only for a set numbered by another writer.
        inputs.virtualSn = other ? &vs->virtualSn : nullptr;
        st.sampleCount = h->sessionManager->sessionCount;
        rc = WriterHistoryMemoryPlugin_addEntryToSessions(self, &st.sampleCount, samples, h, live,
                                                          h->sessionIds, m, &inputs, worker);
    }
    if (rc != 0) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Virtual sample to sessions\n");
        }
        // The sessions that took the marker before one failed give it back.
        undoSessions(self, h, st, worker);
        reopen(false);
        // A batch reports every failure as a plain error, while an unbatched marker hands on the
        // exact code.
        return group != nullptr ? PAVO_WRITER_HISTORY_RETCODE_ERROR : rc;
    }
    if (storeEntry(self, h, m, nullptr, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Sample to the writer history\n");
        // The sessions are undone before reopen takes the marker from the history list, because
        // undoing them still needs the entry and its samples.
        undoSessions(self, h, st, worker);
        reopen(true);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Only the unbatched path has session samples to report. A batch call passes null for these
    // outputs.
    if (group == nullptr) {
        *sampleCount = st.sampleCount;
        for (int i = 0; i < st.sampleCount; ++i) {
            sessionIdsOut[i] = samples[i]->sessionIndex;
        }
        firstAvailable(h, st.sampleCount, samples, firstSn, firstVirtualSn);
    }
    WhMemoryLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_ANY_s, "End coherency sample");
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

PRESWriterHistoryDriverSampleIdentity
WriterHistoryMemory_sampleIdentity(const WhHistory *h, const MIGRtpsGuid *sourceGuid,
                                   const PAVO_WriterHistory_OriginalWriterInfo *original,
                                   const PAVO_WriterHistory_OriginalWriterInfo *related) {
    // Starts zeroed, so a missing source or related writer leaves a zero GUID. The related number
    // starts as unknown instead, since zero could be taken for a real number.
    PRESWriterHistoryDriverSampleIdentity id{};
    id.relatedSequenceNumber = kSnUnknown;
    if (related != nullptr) {
        id.relatedWriterGuid = related->virtualWriterGuid;
        id.relatedSequenceNumber = related->virtualSn;
    }
    id.writerGuid = original != nullptr ? original->virtualWriterGuid : h->writerGuid;
    id.sequenceNumber = original != nullptr ? original->virtualSn : h->nextSn;
    if (sourceGuid != nullptr) {
        id.sourceGuid = *sourceGuid;
    }
    return id;
}

// The number a sample would take, within what readers take: past it the
// next number would leave the signed range (and go negative).
bool WriterHistoryMemory_numberUsable(const REDASequenceNumber &sn) {
    if (snUsable(sn)) {
        return true;
    }
    WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                              "Sample with sequence number (%d, %u): past the highest usable "
                              "number (0x7FFFFFFF00000000)\n",
                              sn.high, sn.low);
    return false;
}

// Makes the internal store step callable from outside this file. Callers get its raw results,
// including 101 when the per-instance limit is reached, and must take the entry out themselves on
// failure.
int WriterHistoryMemory_storeEntry(WhPlugin *self, WhHistory *h, WhEntry *e, WhInstance *instance,
                                   REDAWorker *worker) {
    return storeEntry(self, h, e, instance, worker);
}

int WriterHistoryMemoryPlugin_addBatchEndMarker(
    WhPlugin *self, WhHistory *h, const PRESWriterHistoryDriverBatchSampleGroup *group,
    const MOXNtpTime *reception, REDAWorker *worker) {
    int count = 0;
    // Saved before the marker draws its number, since a failed marker puts nextSn back to this
    // value.
    h->savedNextSn = h->nextSn;
    const MOXNtpTime when = nowOf(h, reception);
    // The marker's entry of the group's original-writer infos: a set
    // numbered by the publisher ends with its next group number, as in an
    // unbatched set.
    const PAVO_WriterHistory_OriginalWriterInfo *original =
        group != nullptr ? group->originalWriterInfos : nullptr;
    return addEndMarker(self, &count, nullptr, nullptr, nullptr, nullptr, h, when, when, group,
                        original, worker);
}

int WriterHistoryMemoryPlugin_getLifespanExpiredSampleCount(WhHistory *h, WhEntry *e,
                                                            const MOXNtpTime *now) {
    // An infinite lifespan expires nothing: no clock read.
    if (MOXNtpTime_isInfinite(h->_property.lifespan)) {
        return 0;
    }
    const MOXNtpTime t = nowOf(h, now);
    // If the entry's own reception time is still within the lifespan, the answer is 0 and its
    // virtual samples are not looked at.
    if (!lifespanExpired(h, e->receptionTimestamp, t)) {
        return 0;
    }
    int n = 0;
    // Counts the expired samples at the front of the list and stops at the first one that is still
    // alive. With stamps 10, 20 and 30, a lifespan of 5 and the time at 26, the limit is 21 and
    // the count is 2.
    for (REDAInlineListNode *v = REDAInlineList_getFirst(&e->virtualSampleInfoList); v != nullptr;
         v = v->next) {
        if (!lifespanExpired(h, whOwnerOf<VirtualSample>(v)->receptionTimestamp, t)) {
            break;
        }
        ++n;
    }
    return n;
}

int WriterHistoryMemoryPlugin_beginCoherentChanges(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                   const PAVO_WriterHistory_CoherentSetInfo *) {
    WhHistory *h = historyOf(handle);
    h->coherentSetOpen = 1;
    h->coherentSetSampleCount = 0;
    // The set has no first number yet. While it is open, storeEntry adds each stored entry's
    // samples to the count reset above.
    h->coherentSetInfo.sn = kSnUnknown;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

namespace {

// What a sample's add hands to other functions by address.
struct AddLocals {
    // checkOrder may raise this to the last timestamp, so the later steps must read it from here
    // and not from the caller's argument.
    MOXNtpTime timestamp{};
    MOXNtpTime reception{};
    WhInstance *instance = nullptr;
    // Left uninitialized: only the first chosenCount ids hold a value. chooseSessions uses the
    // caller's array instead when more than 64 sessions are managed.
    int32_t ids[64];
    int chosenCount = 0;
    AddState st;
};

// One sample a non-batching writer adds: its instance found or created,
// its sessions chosen, room made under the keep-last depth and the limits,
// its entry stored, and the instance's state changed by its kind.
class SampleAdd {
  public:
    // Keeps references and pointers and copies none of the data behind them, so the object serves
    // one add call and must not outlive its arguments or the locals.
    SampleAdd(AddLocals &locals, WhPlugin *self, WhHistory *h, int *sampleCount, WhSample **samples,
              int32_t *sessionIdsOut, int kind, const MIGRtpsKeyHash *keyHash, const void *userData,
              const MIGRtpsGuid *sourceGuid, const PAVO_WriterHistory_OriginalWriterInfo *original,
              const PAVO_WriterHistory_OriginalWriterInfo *related, int createInstance,
              const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, REDAWorker *worker)
        : l_(locals), self_(self), h_(h), p_(h->_property), sampleCount_(sampleCount),
          samples_(samples), sessionIdsOut_(sessionIdsOut), kind_(kind), keyHash_(keyHash),
          userData_(userData), sourceGuid_(sourceGuid), original_(original), related_(related),
          createInstance_(createInstance), topicQueryInfo_(topicQueryInfo), worker_(worker) {}

    int run(const MOXNtpTime &timestamp, const MOXNtpTime &reception,
            REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn);

  private:
    // A step's result that goes on to the next step.
    static constexpr int kNext = -1;

    int checkOrder();
    int createInstance();
    int chooseSessions();
    int replaceOldest();
    int getEntry();
    int dropForRoom();
    int store();
    void setInstanceState();
    int enterInstanceList();
    void handBack();
    int cleanUp(int code);

    // What the calls below take by address: apart from the object, which
    // then stays in registers.
    AddLocals &l_;
    WhPlugin *self_;
    WhHistory *h_;
    const PAVO_WriterHistory_Property &p_;
    int *sampleCount_;
    WhSample **samples_;
    int32_t *sessionIdsOut_;
    int kind_;
    const MIGRtpsKeyHash *keyHash_;
    const void *userData_;
    const MIGRtpsGuid *sourceGuid_;
    const PAVO_WriterHistory_OriginalWriterInfo *original_;
    const PAVO_WriterHistory_OriginalWriterInfo *related_;
    int createInstance_;
    const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo_;
    REDAWorker *worker_;

    bool perInstance_ = false;
    // Set once addInstance has succeeded. It makes chooseSessions ask the filter about the
    // live-data sessions, and tells cleanUp that the instance came with this sample.
    bool created_ = false;
    int32_t *chosen_ = nullptr;
    bool replacing_ = false;
    // Stays null when the sample does not move its instance, as for an unregister that carries a
    // source GUID.
    REDAInlineList *targetList_ = nullptr;
};

int SampleAdd::run(const MOXNtpTime &timestamp, const MOXNtpTime &reception,
                   REDASequenceNumber *firstAvailableSn,
                   REDASequenceNumber *firstAvailableVirtualSn) {
    l_.timestamp = timestamp;
    l_.reception = reception;
    // A missing instance is a normal result here: createInstance then decides whether it may be
    // made. Only other failures stop the add.
    const int found = WriterHistoryMemory_findInstanceEntry(h_, &l_.instance, keyHash_);
    if (found != PAVO_WRITER_HISTORY_RETCODE_OK &&
        found != PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                  "Entry for instance with key hash %s\n", "(invalid)");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    int rc = kNext;
    // The steps run in this order and stop at the first result that is not kNext. The timestamp is
    // checked before an instance is created, and the sessions are chosen before an old sample is
    // replaced, so a refused sample costs no history. No entry is held when one of them fails, so
    // cleanUp is not needed.
    if ((rc = checkOrder()) != kNext || (rc = createInstance()) != kNext ||
        (rc = chooseSessions()) != kNext || (rc = replaceOldest()) != kNext ||
        (rc = getEntry()) != kNext) {
        return rc;
    }
    rc = store();
    if (rc == kNext) {
        firstAvailable(h_, l_.st.sampleCount, samples_, firstAvailableSn, firstAvailableVirtualSn);
        // The last timestamp moves only after the entry is stored, so a sample refused before that
        // does not affect the order check of the next one.
        if (p_.destinationOrderKind == 1 && perInstance_) {
            l_.instance->base.lastSourceTimestamp = l_.timestamp;
        } else {
            h_->lastSourceTimestamp = l_.timestamp;
        }
        rc = enterInstanceList();
    }
    // From store on an entry is held, so every failure must pass through cleanUp.
    if (rc != kNext) {
        return cleanUp(rc);
    }
    handBack();
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Source-timestamp order: a timestamp older than the last by more than the
// tolerance is refused, one within it takes the last.
int SampleAdd::checkOrder() {
    perInstance_ = p_.destinationOrderScope == 0 && !p_.singleInstance;
    // An instance that does not exist yet has no last timestamp to compare with.
    if (p_.destinationOrderKind != 1 || (perInstance_ && l_.instance == nullptr)) {
        return kNext;
    }
    const MOXNtpTime last =
        perInstance_ ? l_.instance->base.lastSourceTimestamp : h_->lastSourceTimestamp;
    if (MOXNtpTime_compareI(l_.timestamp, last) < 0) {
        // With a last timestamp of 100 and a tolerance of 5 the limit is 95: a sample stamped 94
        // is refused, while 95 and 97 are accepted and stored as 100. Stored timestamps thus do
        // not run backwards.
        const MOXNtpTime limit = MOXNtpTime_differenceI(last, p_.sourceTimestampTolerance);
        if (MOXNtpTime_compareI(l_.timestamp, limit) < 0) {
            WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_ORDER_TEMPLATE,
                                 "source time stamp ({%lld,%u}) is less than last source "
                                 "time stamp ({%lld,%u})\n",
                                 static_cast<long long>(l_.timestamp.sec), l_.timestamp.frac,
                                 static_cast<long long>(limit.sec), limit.frac);
            return PAVO_WRITER_HISTORY_RETCODE_TIMESTAMP_OLDER;
        }
        l_.timestamp = last;
    }
    return kNext;
}

// The instance, created when the caller allows it and gives its data.
int SampleAdd::createInstance() {
    if (l_.instance != nullptr) {
        return kNext;
    }
    char text[2 * MIG_RTPS_KEY_HASH_MAX_LENGTH + 1];
    keyText(keyHash_, text);
    if (!createInstance_) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_FIND_TEMPLATE, "Instance with key hash %s\n",
                                  text);
        return PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    // The instance is made from the sample's data, so creation without data is refused before the
    // instance table is touched.
    if (userData_ == nullptr) {
        WhMemoryLogTemplate(MOX_LOG_BIT_FATAL_ERROR, &MOX_LOG_PRECONDITION_TEMPLATE,
                            "Instace with key hash %s. Create instance enabled but user data "
                            "is null\n",
                            text);
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const int rc = WriterHistoryMemoryPlugin_addInstance(
        self_, &l_.instance, h_, keyHash_, userData_, nullptr, &l_.reception, worker_);
    // Both resource codes reach the caller unchanged, so it can tell a full history from other
    // failures, which become a plain error.
    if (rc == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES ||
        rc == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
        WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE, "%s",
                             "Exceeded the number of instances "
                             "(writer_qos.resource_limits.max_instances)\n");
        return rc;
    }
    if (rc != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_REGISTER_TEMPLATE,
                                  "Instance with key hash %s\n", text);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    created_ = true;
    // A new instance enters the alive list, as a registration would.
    WriterHistoryMemory_addInstanceToInstanceList(h_, &h_->aliveInstanceList, l_.instance, nullptr,
                                                  0, nullptr, 0, 1, worker_);
    return kNext;
}

int SampleAdd::chooseSessions() {
    // Up to 64 sessions fit in the locals. Beyond that the caller's output array doubles as
    // working space, so it must have room for every managed session; handBack later overwrites it
    // with the final ids.
    chosen_ = h_->sessionManager->sessionCount <= 64 ? l_.ids : sessionIdsOut_;
    const int rc =
        ::chooseSessions(h_, chosen_, &l_.chosenCount, l_.instance, created_, kind_, userData_,
                         topicQueryInfo_, SampleOrigin{sourceGuid_, original_, related_});
    if (rc != 0) {
        return rc;
    }
    // No number has been drawn yet, so a discarded sample leaves no gap in the writer's sequence.
    if (l_.chosenCount == 0) {
        WhMemoryLog(MOX_LOG_BIT_LOCAL, &MOX_LOG_ANY_s,
                    "Sample discarded (no matching locator filters)");
        return PAVO_WRITER_HISTORY_RETCODE_NO_MATCHING_SESSION;
    }
    return kNext;
}

// Keep last: at the depth, the instance's oldest sample (the history's, for
// a single instance) makes room.
int SampleAdd::replaceOldest() {
    // A depth below 1 counts as 1, so at least the newest sample is kept.
    const int depth = p_.historyDepth < 1 ? 1 : p_.historyDepth;
    if (p_.historyKind != 0 || l_.instance->sampleCount < depth) {
        return kNext;
    }
    WhEntry *oldest = nullptr;
    if (p_.singleInstance) {
        // The history's list also holds end markers, which are not samples of the instance, so
        // they are passed over. An instance's own list holds none, because markers are stored
        // without an instance, and its first entry can be taken directly.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&h_->entryList); n != nullptr;
             n = n->next) {
            WhEntry *e = whOwnerOf<WhEntry>(n);
            if (e->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
                oldest = e;
                break;
            }
        }
    } else {
        oldest = whOwnerOf<WhEntry>(REDAInlineList_getFirst(&l_.instance->entryList));
    }
    if (oldest == nullptr) {
        return kNext;
    }
    const int before = h_->nonReclaimableSampleCount;
    int released = 0;
    if (h_->removeEntryFnc(self_, &released, h_, oldest, 0, 1, worker_) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Virtual sample\n");
        h_->nextSn = h_->savedNextSn;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The fall in the non-reclaimable count shows how many replaced samples were still waiting for
    // acknowledgement. Going from 5 to 4 adds 1, and replacing an acknowledged sample adds 0.
    h_->statistics->replacedUnackedSampleCount += before - h_->nonReclaimableSampleCount;
    // Only noted here, because the replacing sample has no number until getEntry has run.
    replacing_ = true;
    return kNext;
}

// The entry, with a drop when the limit is reached.
int SampleAdd::getEntry() {
    // Must be set before either attempt to get the entry, since the session samples are written
    // straight into the caller's array.
    l_.st.samples = samples_;
    int rc = ::getEntry(self_, h_, l_.st, l_.instance, kind_, chosen_, l_.chosenCount, l_.reception,
                        l_.timestamp, original_, related_, userData_, worker_);
    if (rc == kEntryLimit) {
        rc = dropForRoom();
    } else if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s", "Entry\n");
        rc = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (rc != 0) {
        l_.st.entry = nullptr;
        // A failed attempt may already have drawn a number or jumped to the original writer's, so
        // the counter goes back to where the add began.
        h_->nextSn = h_->savedNextSn;
        return rc;
    }
    if (replacing_) {
        h_->lastReplacingSn = l_.st.entry->sn;
    }
    return kNext;
}

// Samples dropped to make room for the entry, which is then got again.
int SampleAdd::dropForRoom() {
    int done = 0;
    // Held while the drop runs: its pruning and purge must not take the
    // instance being written.
    ++l_.instance->loanCount;
    h_->addingInstance = l_.instance;
    const int drop =
        h_->dropSamplesFnc(self_, &done, nullptr, h_, 1, l_.instance, &l_.reception, worker_);
    h_->addingInstance = nullptr;
    --l_.instance->loanCount;
    // The done flag decides, not the drop's result: once room was made, the entry is tried a
    // second time, and only once. If the limit still stands, the add gives up.
    if (done) {
        const int rc =
            ::getEntry(self_, h_, l_.st, l_.instance, kind_, chosen_, l_.chosenCount, l_.reception,
                       l_.timestamp, original_, related_, userData_, worker_);
        if (rc == kEntryLimit) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s,
                              "Failed to get entry, exceeded the number of samples");
            return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
        }
        if (rc != 0 && rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Failed to get entry");
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        // Either 0, with the entry now in l_.st, or the one resource code that is passed on
        // unchanged.
        return rc;
    }
    if (drop == 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES; // no room made: never answered 0
    }
    if (drop == 1 || drop == 2) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "No space for sample");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (drop == kLoanedEntries) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Loaned entry");
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_SAMPLES;
    }
    return drop;
}

int SampleAdd::store() {
    const int rc = storeEntry(self_, h_, l_.st.entry, l_.instance, worker_);
    // The entry was not linked, so stored stays false and cleanUp returns it to the pool without a
    // removal from the history.
    if (rc == kEntryLimit) {
        WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                             "Exceeded max number of entries per instances (%d) "
                             "(writer_qos.resource_limits.max_samples_per_instance)\n",
                             p_.maxSamplesPerInstance);
        return PAVO_WRITER_HISTORY_RETCODE_SAMPLES_PER_INSTANCE_IN_BATCH;
    }
    if (rc != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                  "Sample to the writer history\n");
        // storeEntry can fail before or after it links the entry. The history node's list pointer
        // tells which, and so which way cleanUp must take.
        l_.st.stored = l_.st.entry->historyNode.node.list != nullptr;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    l_.st.stored = true;
    return kNext;
}

// The instance's state and times for the sample's kind; the instance list it
// joins, or null.
void SampleAdd::setInstanceState() {
    const bool withSource = !guidIsZero(sourceGuid_);
    WhInstance *instance = l_.instance;
    switch (kind_) {
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE:
        // A write brings a disposed or unregistered instance back to life, so it returns to the
        // alive list.
        instance->base.disposed = 0;
        instance->base.registered = 1;
        instance->lastWriteTime = l_.reception;
        instance->lastUpdateTime = l_.reception;
        targetList_ = &h_->aliveInstanceList;
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER:
        // With a source GUID the unregister leaves the instance's registration, times and list as
        // they are. The sample itself is still stored and sent.
        if (!withSource) {
            instance->base.registered = 0;
            instance->unregisterTime = l_.reception;
            instance->unregisterSourceTimestamp = l_.timestamp;
            targetList_ = &h_->unregisteredInstanceList;
        }
        break;
    case PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE:
        instance->base.disposed = 1;
        instance->disposeTime = l_.reception;
        instance->disposeSourceTimestamp = l_.timestamp;
        instance->base.registered = 1;
        instance->lastUpdateTime = l_.reception;
        targetList_ = &h_->disposedInstanceList;
        break;
    // addSample has checked the range of kinds and sent end markers elsewhere, so one kind is left
    // for this branch.
    default: // unregister-dispose
        instance->base.disposed = 1;
        instance->disposeTime = l_.reception;
        instance->disposeSourceTimestamp = l_.timestamp;
        instance->lastUpdateTime = l_.reception;
        if (!withSource) {
            instance->base.registered = 0;
            instance->unregisterTime = l_.reception;
            instance->unregisterSourceTimestamp = l_.timestamp;
            PAVO_WriterHistory_Statistics *s = h_->statistics;
            // The instance goes straight to the unregistered list, so the peak is raised as if it
            // had been among the disposed ones for a moment. With 4 disposed and a peak of 4, the
            // peak becomes 5, while the current count is not changed here.
            if (s->disposedInstanceCount + 1 > s->peakDisposedInstanceCount) {
                s->peakDisposedInstanceCount = s->disposedInstanceCount + 1;
            }
            targetList_ = &h_->unregisteredInstanceList;
        } else {
            instance->base.registered = 1;
            targetList_ = &h_->disposedInstanceList;
        }
        break;
    }
}

// The instance in the list of its new state, and a write whose lifespan is
// already over refused; what fails is taken out again by the caller.
int SampleAdd::enterInstanceList() {
    setInstanceState();
    // chosen_ must still hold the ids from the filter here, which is why handBack, which may
    // overwrite that array, runs afterwards.
    if (targetList_ != nullptr && !WriterHistoryMemory_addInstanceToInstanceList(
                                      h_, targetList_, l_.instance, chosen_, l_.chosenCount,
                                      samples_, l_.st.sampleCount, 1, worker_)) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "Instance to instance list");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (kind_ == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE &&
        lifespanExpired(h_, l_.reception, l_.reception)) {
        int64_t sec = 0;
        uint32_t ns = 0;
        MOXNtpTime_unpackToNanosec(sec, ns, p_.lifespan);
        WhMemoryWarnTemplate(&MOX_LOG_OUT_OF_RESOURCES_TEMPLATE,
                             "Lifespan expired for data sample. Current lifespan duration (%lld "
                             "sec and %u nsec)\n",
                             static_cast<long long>(sec), ns);
        return PAVO_WRITER_HISTORY_RETCODE_LIFESPAN_EXPIRED;
    }
    return kNext;
}

// The unacknowledged counts, and the samples and their session ids handed
// back.
void SampleAdd::handBack() {
    // Raised only when no step is left that could refuse the sample, so cleanUp has no such counts
    // to lower.
    WriterHistoryMemoryPlugin_increaseUnackSampleCounters(h_, l_.st.entry, l_.instance,
                                                          l_.st.entry->sampleCount);
    *sampleCount_ = l_.st.sampleCount;
    // The ids are read from the samples themselves, so id i belongs to sample i.
    for (int i = 0; i < l_.st.sampleCount; ++i) {
        sessionIdsOut_[i] = samples_[i]->sessionIndex;
    }
}

// The entry taken out again (and an instance made for it), the sessions
// undone and the next number restored.
int SampleAdd::cleanUp(int code) {
    // Runs first because it reads the session samples and the entry, which the steps below give
    // up.
    undoSessions(self_, h_, l_.st, worker_);
    if (l_.st.entry != nullptr) {
        if (l_.st.stored) {
            int released = 0;
            h_->removeEntryFnc(self_, &released, h_, l_.st.entry, 0, 0, worker_);
        } else {
            // getEntry counted the entry although it never reached the history, so the count is
            // lowered by hand. The entry must be released before the instance made for it, since
            // the entry still refers to that instance.
            h_->entryCount -= l_.st.entry->sampleCount;
            h_->statistics->sampleCount = static_cast<uint32_t>(h_->entryCount);
            releaseUnstoredEntry(h_, l_.st.entry);
            if (created_) {
                WriterHistoryMemoryPlugin_removeInstanceEntry(h_, l_.instance, worker_);
            }
        }
    }
    // Also covers the jump to an original writer's number, so the next add starts from the same
    // counter as this one did.
    h_->nextSn = h_->savedNextSn;
    return code;
}

} // namespace

int WriterHistoryMemoryPlugin_addSample(
    WhPlugin *self, int *sampleCount, WhSample **samples, int32_t *sessionIdsOut,
    REDASequenceNumber *firstAvailableSn, REDASequenceNumber *firstAvailableVirtualSn,
    PAVO_WriterHistory_Handle handle, int kind, const MIGRtpsKeyHash *keyHash,
    const MOXNtpTime *sourceTimestampIn, const void *userData, const MIGRtpsGuid *sourceGuid,
    const PAVO_WriterHistory_OriginalWriterInfo *original,
    const PAVO_WriterHistory_OriginalWriterInfo *related, const MOXNtpTime *receptionTime,
    int createInstance, const PAVO_WriterHistory_TopicQueryInfo *topicQueryInfo, const void *,
    REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *sampleCount = 0;
    if (kind < PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE ||
        kind > PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        WhMemoryExceptionTemplate(&MOX_LOG_PRECONDITION_TEMPLATE, "Unknown sample kind (0x%X)\n",
                                  static_cast<unsigned>(kind));
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    if (original != nullptr && guidEqual(original->virtualWriterGuid, h->writerGuid) &&
        snLess(original->virtualSn, h->nextSn)) {
        // The writer's own numbers never repeat or go back.
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s,
                          "original writer sequence number below the next one");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    const bool ownNumber =
        original != nullptr && guidEqual(original->virtualWriterGuid, h->writerGuid);
    // Checks the number the sample would really take. Another writer's original number does not
    // replace this writer's own, so nextSn is checked in that case.
    if (!WriterHistoryMemory_numberUsable(ownNumber ? original->virtualSn : h->nextSn)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // This refuses the end marker too; a batching writer adds it through addBatchEndMarker.
    if (h->_property.batchingEnabled) {
        // A batching writer's samples arrive in groups (addBatchSampleGroup).
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "addSample on a batching writer");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // The point every later failure returns to. It must be saved before any step that can draw a
    // number, for markers as well as samples.
    h->savedNextSn = h->nextSn;
    // A sample without a source timestamp takes the history's last one. Under the history-wide
    // order the two compare as equal, so checkOrder lets it through.
    const MOXNtpTime timestamp =
        sourceTimestampIn != nullptr ? *sourceTimestampIn : h->lastSourceTimestamp;
    const MOXNtpTime reception = nowOf(h, receptionTime);
    // A marker has no instance, key or filter to go through, so it bypasses SampleAdd.
    if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        return addEndMarker(self, sampleCount, samples, sessionIdsOut, firstAvailableSn,
                            firstAvailableVirtualSn, h, timestamp, reception, nullptr, original,
                            worker);
    }
    AddLocals locals;
    SampleAdd add(locals, self, h, sampleCount, samples, sessionIdsOut, kind, keyHash, userData,
                  sourceGuid, original, related, createInstance, topicQueryInfo, worker);
    return add.run(timestamp, reception, firstAvailableSn, firstAvailableVirtualSn);
}

int WriterHistoryMemoryPlugin_addHistoricalSample(WhPlugin *self, WhSample **out,
                                                  PAVO_WriterHistory_Handle handle,
                                                  const WhSample *source,
                                                  const PAVO_WriterHistory_TopicQueryInfo *,
                                                  REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *out = nullptr;
    if (h->topicQuerySessionId == -1) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s,
                          "Historical data not enabled for this writer");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    if (source == nullptr || source->entryLength < 1 || source->entries[0] == nullptr) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "historical sample without entry");
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    // The answer is built from the first entry of the source sample, which stays in the history;
    // only a further session sample is made for it.
    auto *entry = static_cast<WhEntry *>(source->entries[0]);
    const MOXNtpTime now = nowOf(h, nullptr);
    WriterHistoryMemorySerializationInputs inputs{};
    // The repeated sample keeps the time its entry was received as its source time, while the
    // writer's time is the present.
    inputs.sourceTimestamp = &entry->receptionTimestamp;
    inputs.writerTimestamp = &now;
    inputs.allocateBuffers = 1;
    // The answer carries the bytes of the sample it repeats: its own buffers
    // are fresh, so they take a copy of the source's payload.
    constexpr uint32_t kInline = 4;
    // Up to four encapsulations need no heap: 2 use the inline array and 5 use the vector. Both
    // are declared at function level because inputs points into one of them until the session call
    // returns.
    REDABuffer inlinePayload[kInline] = {};
    std::vector<REDABuffer> morePayload;
    const MIGGeneratorSerializedData *from = source->generatorSample.serializedData;
    const uint32_t encapsulations = h->sessionManager->encapsulationCount;
    // Without serialized data, or with no encapsulations, inputs.serializedData stays null.
    if (from != nullptr && encapsulations > 0) {
        REDABuffer *payload = inlinePayload;
        if (encapsulations > kInline) {
            morePayload.resize(encapsulations);
            payload = morePayload.data();
        }
        for (uint32_t e = 0; e < encapsulations; ++e) {
            payload[e] = from[e].buffer;
        }
        inputs.serializedData = payload;
    }
    static const WriterHistoryMemoryCoherentSetInfo kUnknownSet{{0, 0, 0, 0}, kSnUnknown};
    const int rc = WriterHistoryMemoryPlugin_addEntryToSession(self, out, h, h->topicQuerySessionId,
                                                               entry, &inputs, nullptr, nullptr,
                                                               &kUnknownSet, worker);
    // Success is judged by whether a sample came back. The result code matters only when none did,
    // and running out of session resources is then returned without an error being logged here.
    if (*out == nullptr) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                      "Entry to historical-data session\n");
        }
        return rc;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
