// The in-memory writer history's links between entries and session
// samples: an entry is shared by one session sample per session that holds
// it, through one session sample info each.
#include <cstring>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "reda/fastBuffer.hpp"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

using Info = WriterHistoryMemorySessionSampleInfo;

// The entry the sample carries in the writer's numbering: its last one.
const WhEntry *lastEntry(const WhSample *s) {
    // Removal leaves null holes instead of closing the array, so the search runs backwards past
    // them: with slots A, B, null it gives B. A sample whose slots are all null, or that has none,
    // gives null.
    for (int i = s->entryLength - 1; i >= 0; --i) {
        if (s->entries[i] != nullptr) {
            return static_cast<const WhEntry *>(s->entries[i]);
        }
    }
    return nullptr;
}

// Takes the entry out of the session sample of one info. 0 or 2.
int removeEntryFromSession(WhHistory *h, WhEntry *entry, Info *info, REDAWorker *worker) {
    // An info that holds no session sample has nothing to undo in a session and is just unlinked
    // below.
    WhSample *sample = info->sessionSample;
    if (sample != nullptr) {
        WriterHistorySessionManager *m = h->sessionManager;
        WhSample *openBatch = nullptr;
        if (h->_property.batchingEnabled) {
            // The entry's samples that remain, from the first of them.
            REDABuffer batch{info->batchPosition, static_cast<char *>(info->batchPositionPointer)};
            // The driver hears of the removal while the slot still holds the entry. If it fails,
            // slot, counts and link are as they were. Entries with no samples take no bytes in the
            // batch to finalize, so they skip the call.
            if (h->callbacks.finalizeSampleInBatch != nullptr && entry->sampleCount > 0 &&
                h->callbacks.finalizeSampleInBatch(&h->callbacks, sample, &batch,
                                                   entry->sampleCount, 0) != 0) {
                WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize sample in batch");
                return PAVO_WRITER_HISTORY_RETCODE_ERROR;
            }
            // Stays null without batching, so the test against it below then holds back no sample.
            openBatch = m->sessions[sample->sessionIndex].batchSample;
        }
        // The slot was recorded when the link was made. Checking that it still holds this entry
        // keeps the non-null count from dropping for a slot that was already cleared or reused.
        if (info->slot >= 0 && info->slot < sample->entryLength &&
            sample->entries[info->slot] == entry) {
            // The array is not compacted, because the infos of the other entries hold slot numbers
            // too: taking B out of A, B, C leaves A, null, C, the count goes from 3 to 2, and C's
            // slot 2 stays right.
            sample->entries[info->slot] = nullptr;
            --sample->entryNonNullCount;
        }
        if (sample->entryNonNullCount == 0) {
            // An open batch was never in its session: it stays open.
            if (!sample->sessionRemoved && !sample->notInSession) {
                // The flag set after this call keeps a later pass over the same empty sample from
                // taking it out of the session a second time.
                WriterHistorySessionManager_removeSample(m, sample);
                sample->sessionRemoved = 1;
            }
            // A loaned sample is still in someone's hands, so it is left for the holder to give
            // back. The keep-duration scan takes such a loan while it walks a sample's entries.
            if (sample->loanCount == 0 && sample != openBatch) {
                if (h->callbacks.finalizeSample != nullptr &&
                    h->callbacks.finalizeSample(&h->callbacks, sample, worker) != 0) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize sample");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                // The driver must have finalized the sample before this, since the manager may
                // hand it out again afterwards.
                if (!WriterHistorySessionManager_returnSample(m, sample)) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "return session sample");
                    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
            }
        }
        info->sessionSample = nullptr;
    }
    // The list node lies inside the info, so it has to leave the list before the info's memory
    // goes back to the pool.
    REDAInlineList_removeNodeEA(&entry->sessionSampleInfoList, &info->node.node);
    // The entry's first link is a member of the entry itself and never came from the pool, so it
    // must not be returned there.
    if (info != &entry->ownSessionSampleInfo) {
        pavo::reda::poolReturn(h->sessionSampleInfoPool, info);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemory_getLiveDataSessionCount(const WhHistory *h) {
    // A topic query session is counted by the manager like the others but carries no live data:
    // three sessions with one of them for topic queries give 2. An id of -1 means there is none.
    const int count = h->sessionManager->sessionCount;
    return h->topicQuerySessionId != -1 ? count - 1 : count;
}

int WriterHistoryMemoryPlugin_getSessionSampleCount(WhPlugin *, int32_t *count,
                                                    PAVO_WriterHistory_Handle handle,
                                                    int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    // The id indexes the session array directly, so it is checked first; on failure the caller's
    // count is left untouched.
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *count = h->sessionManager->sessions[sessionId].sampleCount;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryEntry_getSessionSampleInfoCount(const WhSample *sessionSample) {
    // The answer comes from the entry in slot 0 alone, as the length of its list of links. If that
    // slot was cleared by a removal the result is 0, even when later slots still hold entries.
    if (sessionSample->entries == nullptr || sessionSample->entryLength < 1 ||
        sessionSample->entries[0] == nullptr) {
        return 0;
    }
    return REDAInlineList_getSize(
        &static_cast<const WhEntry *>(sessionSample->entries[0])->sessionSampleInfoList);
}

int WriterHistorySessionSample_isSessionSampleRelevantForLateJoiner(const WhSample *sample,
                                                                    const REDASequenceNumber *sn) {
    // A sample with no entries left counts as relevant, and so does one whose last number lies
    // above the given one: for number 5 and last entry 7 the answer is 1 without looking at
    // instances.
    const WhEntry *last = lastEntry(sample);
    if (last == nullptr || snLess(*sn, last->sn)) {
        return 1;
    }
    for (int i = 0; i < sample->entryLength; ++i) {
        const auto *e = static_cast<const WhEntry *>(sample->entries[i]);
        if (e == nullptr) {
            continue;
        }
        const WhInstance *instance = e->instance;
        // Reached when the given number is at or past the last entry. One entry is enough: it
        // counts if it has no instance, its instance has no lowest durable sample, or its number
        // is not below that sample's. With the lowest at 9, an entry at 8 does not count and one
        // at 9 does.
        if (instance == nullptr || instance->lowestDurableVirtualSample == nullptr ||
            !snLess(e->sn, instance->lowestDurableVirtualSample->sn)) {
            return 1;
        }
    }
    return 0;
}

namespace {

// The info linking the entry to a session sample, in line in the add of a
// session sample, which every sample takes.
[[gnu::always_inline]] inline Info *addInfo(WhHistory *h, WhEntry *entry, WhSample *sessionSample) {
    // The info is sought in three places in turn: a free one already on the marker's list, the
    // entry's own member, then the pool. Whatever the source, it ends up on the entry's list.
    Info *info = nullptr;
    if (entry == &h->endCoherentChangeEntry) {
        // The marker's template reuses an info no session sample holds.
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfoList);
             n != nullptr; n = n->next) {
            Info *free = whOwnerOf<Info>(n);
            if (free->sessionSample == nullptr) {
                info = free;
                break;
            }
        }
    }
    // Being on no list is what marks the entry's own info as free. The marker entry is kept out of
    // this branch, so its infos come from its list or from the pool.
    if (info == nullptr && entry != &h->endCoherentChangeEntry &&
        entry->ownSessionSampleInfo.node.node.list == nullptr) {
        // The entry's own link, for its first session.
        info = &entry->ownSessionSampleInfo;
        // Clearing comes before linking, as it would wipe the list pointers if done after. The
        // owner is set in between so that a walk of the list can get from node to info.
        std::memset(static_cast<void *>(info), 0, sizeof(*info));
        info->node.owner = info;
        REDAInlineList_addNodeToBackEA(&entry->sessionSampleInfoList, &info->node.node);
    }
    if (info == nullptr) {
        info = static_cast<Info *>(pavo::reda::poolGet(h->sessionSampleInfoPool));
        if (info == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                      "Session sample info\n");
            return nullptr;
        }
        std::memset(static_cast<void *>(info), 0, sizeof(*info));
        info->node.owner = info;
        REDAInlineList_addNodeToBackEA(&entry->sessionSampleInfoList, &info->node.node);
    }
    // These fields are set for a reused info too, so nothing of its former session sample or batch
    // position remains.
    info->sessionSample = sessionSample;
    // This is the next free slot. The caller must have checked the capacity, and must store the
    // entry at this index before it links another one to the sample.
    info->slot = sessionSample->entryLength;
    info->batchPosition = 0;
    info->batchPositionPointer = nullptr;
    return info;
}

} // namespace

WriterHistoryMemorySessionSampleInfo *
WriterHistoryMemoryEntry_addSessionSampleInfo(WhHistory *h, WhEntry *entry, WhSample *sessionSample,
                                              REDAWorker *) {
    // The plain function around the inlined code, used where entries join an open batch.
    return addInfo(h, entry, sessionSample);
}

void WriterHistoryMemoryEntry_finalizeSessionSampleInfos(WhHistory *h, WhEntry *entry) {
    // Only the links are dropped here: slots and counts of the session samples are not updated,
    // unlike in the removal from sessions. Taking the first node each time ends the loop when the
    // list is empty.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfoList)) {
        REDAInlineList_removeNodeEA(&entry->sessionSampleInfoList, n);
        // Without a pool the infos are unlinked and nothing more. The entry's own info is unlinked
        // as well but goes with the entry.
        if (h->sessionSampleInfoPool != nullptr &&
            whOwnerOf<Info>(n) != &entry->ownSessionSampleInfo) {
            REDAFastBufferPool_returnBuffer(h->sessionSampleInfoPool, whOwnerOf<Info>(n));
        }
    }
}

namespace {

// The add of one session, in line in the add to every session, which every
// sample takes. The add to every session checked its ids before the first
// add (idChecked): they are not checked again.
[[gnu::always_inline]] inline int addToSession(WhSample **out, WhHistory *h, int32_t sessionId,
                                               WhEntry *entry,
                                               const WriterHistoryMemorySerializationInputs *inputs,
                                               MIGGeneratorSerializedData *shared,
                                               int32_t *sharedRefCount, bool idChecked,
                                               REDAWorker *worker) {
    *out = nullptr;
    // The output is already null here, and callers take a null sample as the sign of failure.
    if (!idChecked && !WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistorySessionManager *m = h->sessionManager;
    // The first entry of an open set gives the set its number.
    if (h->coherentSetOpen && snEqual(h->coherentSetInfo.sn, kSnUnknown)) {
        h->coherentSetInfo.sn = entry->sn;
    }
    // A new session sample. No inputs give what empty ones give, tested
    // once.
    static const WriterHistoryMemorySerializationInputs kNoInputs{};
    const WriterHistoryMemorySerializationInputs &in = inputs != nullptr ? *inputs : kNoInputs;
    int reason = 0;
    const WhInstance *instance = entry->instance;
    // An entry without an instance passes a null key hash and null key. With shared data given,
    // the sample is made on the first session's serialized bytes and reference count.
    WhSample *sample = WriterHistorySessionManager_getNewSample(
        m, &reason, sessionId, &entry->sn, entry->kind,
        instance != nullptr ? &instance->base.keyHash : nullptr,
        instance != nullptr ? instance->base.keyData : nullptr, in.virtualWriterGuid,
        in.sourceTimestamp, in.writerTimestamp, in.directedReaderGuid, nullptr, in.allocateBuffers,
        shared, sharedRefCount, in.userData, in.cookie, worker);
    if (sample == nullptr) {
        // Running out of instances is passed on to the caller without a log message; any other
        // cause is logged and reduced to the general error.
        if (reason != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                      "New sample in session with ID %d\n", sessionId);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        return reason;
    }
    // A sample of another (original) writer carries that writer's number
    // beside its GUID, on the wire too.
    if (in.virtualSn != nullptr) {
        sample->generatorSample.virtualSn = *in.virtualSn;
    }
    // The end of a set counts the set's samples.
    if (entry->kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET) {
        sample->coherentSetSampleCount = h->coherentSetSampleCount;
    }
    sample->instance = entry->instance;
    // For failures while the sample is in no session yet. It returns the error code so that a
    // failing step can end with one statement.
    auto giveBack = [&]() {
        WriterHistorySessionManager_returnSample(m, sample);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    };
    // The driver fills it.
    if (h->callbacks.initializeSample != nullptr &&
        h->callbacks.initializeSample(&h->callbacks, sample, inputs, 1, m->sessionCount,
                                      in.driverSample, worker) != 0) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s", "Session sample\n");
        return giveBack();
    }
    // Serialized bytes of the first session are copied into its buffers.
    if (shared == nullptr && in.serializedData != nullptr &&
        sample->generatorSample.serializedData != nullptr) {
        for (uint32_t e = 0; e < m->encapsulationCount; ++e) {
            REDABuffer &to = sample->generatorSample.serializedData[e].buffer;
            const REDABuffer &from = in.serializedData[e];
            if (to.pointer == nullptr || from.pointer == nullptr) {
                continue;
            }
            // Before the copy the target's length is its capacity, afterwards the number of bytes
            // held. With room for 128, a source of 100 is copied and the length becomes 100, while
            // one of 200 fails and the sample goes back.
            if (from.length < 0 || from.length > to.length) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                                          "Serialized data of %d bytes into %d\n", from.length,
                                          to.length);
                return giveBack();
            }
            std::memcpy(to.pointer, from.pointer, static_cast<size_t>(from.length));
            to.length = from.length;
        }
    }
    // Into the session.
    if (!WriterHistorySessionManager_addSample(m, sample)) {
        WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "Sample to session with ID %d\n",
                                  sessionId);
        return giveBack();
    }
    // The link.
    if (sample->entryLength >= sample->entryCapacity || addInfo(h, entry, sample) == nullptr) {
        WriterHistorySessionManager_removeSample(m, sample);
        return giveBack();
    }
    // Must follow the link, which took the current length as its slot.
    sample->entries[sample->entryLength++] = entry;
    ++sample->entryNonNullCount;
    // The sample handed out counts as a loan: removing its last entry will not recycle it until
    // that loan has ended.
    ++sample->loanCount;
    *out = sample;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemoryPlugin_addEntryToSession(
    WhPlugin *, WhSample **out, WhHistory *h, int32_t sessionId, WhEntry *entry,
    const WriterHistoryMemorySerializationInputs *inputs, MIGGeneratorSerializedData *shared,
    int32_t *sharedRefCount, const WriterHistoryMemoryCoherentSetInfo *, REDAWorker *worker) {
    // A lone add has had no check of its id yet, so it asks for one.
    return addToSession(out, h, sessionId, entry, inputs, shared, sharedRefCount, false, worker);
}

int WriterHistoryMemoryPlugin_addEntryToSessions(
    WhPlugin *, int *sampleCount, WhSample **sessionSamples, WhHistory *h, int sessionCount,
    const int32_t *sessionIds, WhEntry *entry, const WriterHistoryMemorySerializationInputs *inputs,
    REDAWorker *worker) {
    // The count is read as the room in the caller's array and then becomes the number of samples
    // stored there.
    const int capacity = *sampleCount;
    *sampleCount = 0;
    // At least one session is required, because the first id is used below without a further test.
    if (sessionCount < 1 || sessionCount > capacity) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "session sample capacity");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Ids are checked before anything is added, so a bad one at the end of the list leaves no
    // sample behind in the sessions before it.
    for (int i = 0; i < sessionCount; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    WhSample *first = nullptr;
    // The first session gets no shared data, so its sample is the one the serialized input is
    // copied into.
    int rc = addToSession(&first, h, sessionIds[0], entry, inputs, nullptr, nullptr, true, worker);
    if (first == nullptr) {
        if (rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                      "Entry to session with ID %d\n", sessionIds[0]);
        }
        return rc;
    }
    sessionSamples[(*sampleCount)++] = first;
    for (int i = 1; i < sessionCount; ++i) {
        WhSample *next = nullptr;
        // A reference count on the first sample is what allows sharing. Without one, each further
        // session gets buffers of its own and the bytes are copied again.
        const bool share = first->refCount != nullptr;
        rc = addToSession(&next, h, sessionIds[i], entry, inputs,
                          share ? first->generatorSample.serializedData : nullptr,
                          share ? first->refCount : nullptr, true, worker);
        // Samples already added stay in their sessions, and the count tells the caller how many:
        // if the third of three sessions fails, it is 2.
        if (next == nullptr) {
            if (rc != PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                          "Entry to session with ID %d\n", sessionIds[i]);
            }
            return rc;
        }
        sessionSamples[(*sampleCount)++] = next;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_addBatchSampleGroupEntryToSessions(
    WhPlugin *, WhHistory *h, int sessionCount, const int32_t *sessionIds, WhEntry *entry,
    const PRESWriterHistoryDriverBatchGroupSampleInfo *serializedBatches, REDAWorker *worker) {
    // As in the add to sessions, a bad id is found before a batch is touched.
    for (int i = 0; i < sessionCount; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], false)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < sessionCount; ++i) {
        // The entry joins a batch that must already be open in the session; none is created here.
        WhSample *batch = h->sessionManager->sessions[sessionIds[i]].batchSample;
        if (batch == nullptr) {
            WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE);
            return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
        }
        // A full batch is treated like a failed link, so the slot below is always within the
        // capacity.
        Info *info = batch->entryLength < batch->entryCapacity
                         ? WriterHistoryMemoryEntry_addSessionSampleInfo(h, entry, batch, worker)
                         : nullptr;
        if (info == nullptr) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                                      "Session sample info in session with id %d\n", sessionIds[i]);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        // The array runs parallel to the session ids. The position kept here is what the removal
        // later hands to the driver to finalize the entry's samples within the batch; without the
        // array it stays at zero and null.
        if (serializedBatches != nullptr) {
            info->batchPosition = serializedBatches[i].metaDataBytes;
            info->batchPositionPointer = serializedBatches[i].firstSampleInfo;
        }
        batch->entries[batch->entryLength++] = entry;
        ++batch->entryNonNullCount;
        // An entry may stand for several samples: a batch of 4 that takes an entry of 3 counts 7,
        // though it uses one slot more.
        batch->generatorSample.batchSampleCount += static_cast<uint32_t>(entry->sampleCount);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_removeEntryFromSessions(WhPlugin *, WhHistory *h, WhEntry *entry,
                                                      REDAWorker *worker) {
    // A successful removal unlinks the first info, so the loop always starts again from the head
    // and ends with an empty list.
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfoList)) {
        Info *info = whOwnerOf<Info>(n);
        // Read before the removal, which clears the info's sample and may give both back to their
        // pools. It serves the error message, with -1 for an info without a sample.
        const int session = info->sessionSample != nullptr ? info->sessionSample->sessionIndex : -1;
        if (removeEntryFromSession(h, entry, info, worker) != 0) {
            WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                      "Entry from session with id %d\n", session);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_removeEntryFromSessionSample(WhHistory *h, WhEntry *entry,
                                                           WhSample *sessionSample,
                                                           REDAWorker *worker) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&entry->sessionSampleInfoList);
         n != nullptr; n = n->next) {
        Info *info = whOwnerOf<Info>(n);
        if (info->sessionSample == sessionSample) {
            // Returning at once matters: the node may be gone after the removal, so the walk could
            // not go on from it.
            return removeEntryFromSession(h, entry, info, worker);
        }
    }
    // An entry that is not in this session sample is no error, as there is nothing to take out.
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
