// The unkeyed reader queue's indexes: the queue's committed samples join the
// index manager at commit with their index-sample information, follow it as
// they are read and as the instance's states change, and leave it with the
// application queue. The queue counts its indexes and the index conditions
// that filter on view or instance state.
#include <algorithm>
#include <cstring>

#include "psReaderQueue/PsReaderQueueI.h"
#include "readerQueue/ReaderQueueI.h"
#include "reda/sequenceNumber.hpp"

namespace {

using namespace pavo::pres::psq;
using Queue = PRESPsReaderQueue;
using Entry = PRESPsReaderQueueEntry;
using Sample = PRESPsReaderQueueSample;
using Condition = PRESReaderQueueIndexCondition;

// Creating and deleting a condition both use this one test on its masks, so a condition that
// raised stateFilteredIndexConditionCount lowers it again.
bool stateFiltered(int32_t viewStateMask, int32_t instanceStateMask) {
    return pavo::pres::rq::isStateFilteredIndexCondition(viewStateMask, instanceStateMask);
}

// Reaches the samples linked into the application queue only, not entries still waiting for
// commit. The next pointers are read after the visit, so a visitor must not unlink or free the
// sample or the entry it is given. The cast needs the list node to sit at the start of the sample.
template <class Visit> void eachPolledSample(Queue *q, Visit visit) {
    for (Entry *e = q->polledFirst; e != nullptr; e = e->polledNext) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
             n = n->next) {
            visit(reinterpret_cast<Sample *>(n));
        }
    }
}

} // namespace

namespace pavo::pres::psq {

// The sample information is built from the queue's current states and the entry's fields, so the
// entry has to be filled in completely before this runs.
void indexCommittedEntry(Queue *q, Entry *e) {
    if (q->indexCount <= 0 || q->indexManager == nullptr) {
        return;
    }
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
         n = n->next) {
        auto *s = reinterpret_cast<Sample *>(n);
        PRESSampleInfo info{};
        PRESPsReaderQueue_loanedSampleInfoFromSample(q, &info, s);
        // A sample that cannot be added is logged and the loop goes on. The commit is not undone:
        // the sample stays in its entry, only without an index record.
        if (!PRESReaderQueueIndexManager_addSample(q->indexManager, s, &info)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "sample to index manager");
        }
    }
}

// Call it after the new state is written, because the information is rebuilt from the sample and
// the queue as they are now. The manager gets only that information here, not the sample pointer.
void indexSampleStateChanged(Queue *q, Sample *s) {
    if (q->indexCount <= 0 || q->indexManager == nullptr) {
        return;
    }
    PRESSampleInfo info{};
    PRESPsReaderQueue_loanedSampleInfoFromSample(q, &info, s);
    PRESReaderQueueIndexManager_updateSample(q->indexManager, &info);
}

} // namespace pavo::pres::psq

extern "C" {

// Fills only the fields assigned below and leaves the rest of info alone, which is why the callers
// in this file pass a zeroed record. The view and instance states come from the queue, shared by
// its samples; the sample state is the sample's own.
void PRESPsReaderQueue_loanedSampleInfoFromSample(const Queue *q, PRESSampleInfo *info,
                                                  const Sample *s) {
    const Entry *e = s->entry;
    info->sampleState = s->sampleState;
    info->viewState = q->viewState;
    info->instanceState = q->instanceState;
    info->publicationSequenceNumber = e->sequenceNumber;
    info->receptionSequenceNumber =
        pavo::reda::snFromInt64(static_cast<int64_t>(e->receptionSequenceNumber));
    const MIGRtpsGuid zero{};
    // Two writer identities are reported: this one is the entry's writerVirtualGuid, the original
    // one below is virtualGuid, which an original-writer parameter can set to another writer.
    // Without hasVirtualGuid both are given as zero, so whatever the entry's GUID fields hold is
    // not passed on.
    PRESOctetGuid_from_mig_guid(&info->publicationVirtualGuid,
                                e->hasVirtualGuid ? &e->writerVirtualGuid : &zero);
    info->publicationVirtualSequenceNumber = s->sequenceNumber;
    PRESOctetGuid_from_mig_guid(&info->originalPublicationVirtualGuid,
                                e->hasVirtualGuid ? &e->virtualGuid : &zero);
    info->originalPublicationVirtualSequenceNumber = s->originalWriterSn;
    PRESOctetGuid_from_mig_guid(&info->relatedOriginalPublicationVirtualGuid,
                                &s->relatedOriginalWriterGuid);
    info->relatedOriginalPublicationVirtualSequenceNumber = s->relatedOriginalWriterSn;
    PRESOctetGuid_from_mig_guid(&info->relatedSourceGuid, &s->relatedSourceGuid);
}

int PRESPsReaderQueue_createIndex(Queue *q, const char *indexName,
                                  PRESReaderQueueIndexCompareFunction compare,
                                  REDAExclusiveArea *conditionClass, int32_t userDataSize,
                                  int32_t userDataAlignment) {
    if (q->indexManager == nullptr ||
        !PRESReaderQueueIndexManager_createIndex(q->indexManager, indexName, compare,
                                                 conditionClass, userDataSize, userDataAlignment)) {
        return 0;
    }
    // Counted only once the manager has the index. This count is the gate for the per-sample work:
    // at zero, commits and reads return before building any sample information.
    ++q->indexCount;
    return 1;
}

int PRESPsReaderQueue_deleteIndex(Queue *q, const char *indexName) {
    // The index's conditions go with it: they leave the count too.
    const int32_t stateFilteredGone =
        pavo::pres::rq::stateFilteredConditionsOfIndex(q->indexManager, indexName);
    if (q->indexManager == nullptr ||
        !PRESReaderQueueIndexManager_deleteIndex(q->indexManager, indexName)) {
        return 0;
    }
    --q->indexCount;
    // With 3 state-filtered conditions counted and 2 of them on the deleted index, 1 remains. The
    // number going away is taken before the deletion, since the conditions cannot be looked up by
    // the index name afterwards. A failed deletion leaves both counts as they were.
    q->stateFilteredIndexConditionCount =
        std::max(0, q->stateFilteredIndexConditionCount - stateFilteredGone);
    return 1;
}

Condition *PRESPsReaderQueue_createIndexCondition(Queue *q, void *reader, const char *indexName,
                                                  const PRESSampleInfo *key,
                                                  int32_t sampleStateMask, int32_t viewStateMask,
                                                  int32_t instanceStateMask) {
    // Only the step from zero conditions needs this walk: while the count is above zero,
    // PRESPsReaderQueue_updateInstanceStateInIndexManager keeps the samples current. It comes
    // before the creation, so that the new condition starts from the present states.
    if (q->indexManager != nullptr && stateFiltered(viewStateMask, instanceStateMask) &&
        q->stateFilteredIndexConditionCount == 0 && q->indexCount > 0) {
        // The samples' view and instance states were not followed until
        // now: the first condition on them counts them as they are.
        eachPolledSample(q, [q](Sample *s) { indexSampleStateChanged(q, s); });
    }
    Condition *c = q->indexManager == nullptr
                       ? nullptr
                       : PRESReaderQueueIndexManager_createIndexCondition(
                             q->indexManager, reader, indexName, key, sampleStateMask,
                             viewStateMask, instanceStateMask);
    if (c == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "index condition from index manager");
        return nullptr;
    }
    if (stateFiltered(viewStateMask, instanceStateMask)) {
        ++q->stateFilteredIndexConditionCount;
    }
    return c;
}

int PRESPsReaderQueue_containsIndexCondition(Queue *q, void *reader, const Condition *c) {
    return q->indexManager != nullptr &&
                   PRESReaderQueueIndexManager_containsIndexCondition(q->indexManager, reader, c)
               ? 1
               : 0;
}

// A condition the manager does not hold, for example one that went with its index, gives 1 as
// already gone. The check comes before the masks are read, so c is not dereferenced here until the
// manager has confirmed it.
int PRESPsReaderQueue_deleteIndexCondition(Queue *q, void *reader, Condition *c) {
    if (!PRESPsReaderQueue_containsIndexCondition(q, reader, c)) {
        return 1;
    }
    // Read before the record goes back to its pool.
    const bool counted = stateFiltered(c->viewStateMask, c->instanceStateMask);
    if (!PRESReaderQueueIndexManager_deleteIndexCondition(q->indexManager, reader, c)) {
        return 0;
    }
    if (counted && q->stateFilteredIndexConditionCount > 0) {
        --q->stateFilteredIndexConditionCount;
    }
    return 1;
}

void PRESPsReaderQueue_getIndexConditionLists(Queue *q, REDAInlineList **activated,
                                              REDAInlineList **inactivated) {
    PRESReaderQueueIndexManager_getIndexConditionLists(q->indexManager, activated, inactivated);
}

// Needs s->entry, so the sample must leave the index before it is unlinked from its entry.
void PRESPsReaderQueue_removeSampleFromIndexManager(Queue *q, Sample *s) {
    if (q->indexCount <= 0 || q->indexManager == nullptr) {
        return;
    }
    PRESSampleInfo info{};
    PRESPsReaderQueue_loanedSampleInfoFromSample(q, &info, s);
    PRESReaderQueueIndexManager_removeSample(q->indexManager, &info);
}

// The samples stay linked in the entry; only their index records go. The walk reads the next
// pointer after each removal and so relies on the entry's list staying unchanged.
void PRESPsReaderQueue_removeEntryFromIndexManager(Queue *q, Entry *e) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
         n = n->next) {
        PRESPsReaderQueue_removeSampleFromIndexManager(q, reinterpret_cast<Sample *>(n));
    }
}

// Call it after viewState or instanceState has changed. It visits the samples of the whole
// application queue, so it is skipped while no condition filters on those states; the records then
// lag behind until PRESPsReaderQueue_createIndexCondition refreshes them for the first such
// condition.
void PRESPsReaderQueue_updateInstanceStateInIndexManager(Queue *q) {
    if (q->indexCount <= 0 || q->stateFilteredIndexConditionCount <= 0) {
        return;
    }
    eachPolledSample(q, [q](Sample *s) { indexSampleStateChanged(q, s); });
}

} // extern "C"
