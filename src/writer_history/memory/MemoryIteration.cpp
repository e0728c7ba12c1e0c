// The in-memory writer history's iterations and lookups: instances by key
// hash or by number, one session's samples, one sample for a repair, and
// the first and last available sequence numbers.
#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

WhHistory *historyOf(PAVO_WriterHistory_Handle handle) {
    return static_cast<WhHistory *>(handle);
}

WhInstance *instanceAt(const REDASkiplistNode *node) {
    return node == nullptr ? nullptr : static_cast<WhInstance *>(node->userData);
}

// Gives back the instance the iteration holds.
void releaseCursor(WhHistory *h) {
    WhInstance *i = instanceAt(h->instanceCursor);
    if (i != nullptr && i->loanCount > 0) {
        --i->loanCount;
    }
}

int beginInstances(WhHistory *h, const void *start, bool bySn) {
    releaseCursor(h);
    h->instanceCursor = nullptr;
    h->pendingInstance = nullptr;
    h->instanceIterationBySn = bySn ? 1 : 0;
    if (bySn && !h->keyedListBySnInitialized) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "instances are not kept by number");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (start == nullptr) {
        h->instanceCursor = bySn ? h->keyedListBySn.head : h->keyedList->buckets[0]->head;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    REDASkiplistNode *found = nullptr;
    if (bySn) {
        WhInstance key{};
        key.base.instanceSn = *static_cast<const REDASequenceNumber *>(start);
        found = skiplistFindExact(&h->keyedListBySn, &key);
    } else {
        WhInstance *i = nullptr;
        if (WriterHistoryMemory_findInstanceEntry(
                h, &i, static_cast<const MIGRtpsKeyHash *>(start)) == 0 &&
            !h->_property.singleInstance) {
            REDAHashedSkiplist *table = h->keyedList;
            const int b = table->hashFunction != nullptr
                              ? table->hashFunction(&i->base.keyHash, table->bucketCount)
                              : 0;
            found = skiplistFindExact(table->buckets[b], &i->base.keyHash);
        }
    }
    if (found == nullptr) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "instance not found");
        return PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;
    }
    h->pendingInstance = instanceAt(found);
    h->pendingInstanceNode = found;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int nextInstance(WhHistory *h, PAVO_WriterHistory_Instance **out) {
    *out = nullptr;
    releaseCursor(h);
    const bool bySn = h->instanceIterationBySn != 0;
    if (h->pendingInstance != nullptr) {
        h->instanceCursor = h->pendingInstanceNode;
        h->pendingInstance = nullptr;
        h->pendingInstanceNode = nullptr;
    } else if (h->instanceCursor != nullptr) {
        REDASkiplistNode *next = h->instanceCursor->forward[0];
        if (!bySn && next == nullptr) {
            // The first node of the next non-empty bucket.
            for (int b = h->instanceCursor->bucket + 1;
                 b < h->keyedList->bucketCount && next == nullptr; ++b) {
                next = h->keyedList->buckets[b]->head->forward[0];
            }
        }
        h->instanceCursor = next;
    }
    WhInstance *i = instanceAt(h->instanceCursor);
    if (i != nullptr) {
        ++i->loanCount;
        *out = &i->base;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // namespace

int WriterHistoryMemoryPlugin_beginInstanceIteration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                     const void *keyHash) {
    return beginInstances(historyOf(handle), keyHash, false);
}

int WriterHistoryMemoryPlugin_beginInstanceIterationBySn(WhPlugin *,
                                                         PAVO_WriterHistory_Handle handle,
                                                         const void *sn) {
    return beginInstances(historyOf(handle), sn, true);
}

int WriterHistoryMemoryPlugin_nextInstance(WhPlugin *, PAVO_WriterHistory_Instance **instance,
                                           PAVO_WriterHistory_Handle handle) {
    return nextInstance(historyOf(handle), instance);
}

int WriterHistoryMemoryPlugin_endInstanceIteration(WhPlugin *, PAVO_WriterHistory_Handle handle) {
    WhHistory *h = historyOf(handle);
    releaseCursor(h);
    h->instanceCursor = nullptr;
    h->pendingInstance = nullptr;
    h->pendingInstanceNode = nullptr;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_beginSampleIteration(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                                   int32_t sessionId,
                                                   const REDASequenceNumber *startSn) {
    WhHistory *h = historyOf(handle);
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistoryMemoryPlugin_applyFiniteAutopurgeDelay(self, nullptr, h, nullptr, 0, nullptr);
    const int rc =
        WriterHistorySessionManager_beginSampleIteration(h->sessionManager, sessionId, startSn);
    if (rc != PAVO_WRITER_HISTORY_RETCODE_OK && rc != PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "begin session sample iteration");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    ++h->sampleIterationCount;
    return rc;
}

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

int WriterHistoryMemoryPlugin_endSampleIteration(WhPlugin *, PAVO_WriterHistory_Handle handle,
                                                 int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (h->sampleIterationCount > 0) {
        --h->sampleIterationCount;
    }
    WriterHistorySessionManager_endSampleIteration(h->sessionManager, sessionId);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_findSample(WhPlugin *self, WhSample **sample,
                                         PAVO_WriterHistory_Handle handle, int32_t sessionId,
                                         const REDASequenceNumber *sn, const MIGRtpsGuid *,
                                         const REDASequenceNumber *, REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    *sample = nullptr;
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false) || sn == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    int pruned = 0;
    if (WriterHistoryMemoryPlugin_pruneExpiredSamples(self, &pruned, h, nullptr, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "prune expired samples");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    const int rc = WriterHistorySessionManager_findSample(
        h->sessionManager, sample, nullptr, nullptr, nullptr, nullptr, sessionId, sn, nullptr);
    if (*sample != nullptr) {
        ++(*sample)->loanCount;
    }
    return rc;
}

int WriterHistoryMemoryPlugin_getFirstAvailableSn(WhPlugin *, REDASequenceNumber *sns,
                                                  REDASequenceNumber *virtualSns,
                                                  PAVO_WriterHistory_Handle handle, int count,
                                                  const int32_t *ids) {
    WhHistory *h = historyOf(handle);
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
                sns[i] = first != nullptr ? first->sn : h->nextSn;
            }
            if (virtualSns != nullptr) {
                virtualSns[i] = h->nextSn;
            }
            continue;
        }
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
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, ids[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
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
