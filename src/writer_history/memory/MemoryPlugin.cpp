// The in-memory writer history: the plugin record, the creation and
// destruction of a history, and its trivial slots.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "common_plugin/Common.h"
#include "memory/Memory.h"
#include "memory/MemoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/sequenceNumber.hpp"

using namespace pavo::writer_history;

namespace {

WhHistory *historyOf(PAVO_WriterHistory_Handle handle) {
    return static_cast<WhHistory *>(handle);
}

// A pool of records; increment as given (0 no growth after the first).
REDAFastBufferPool *historyPool(int size, int alignment, int initial, int maximal, int increment,
                                const char *name, bool zeroed = true) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal < 0 ? -1 : maximal;
    if (p.growth.maximal >= 0 && p.growth.initial > p.growth.maximal) {
        p.growth.initial = p.growth.maximal;
    }
    p.growth.increment = increment;
    p.zeroBufferContent = zeroed ? 1 : 0;
    return REDAFastBufferPool_newWithParams(size < 1 ? 1 : size, alignment < 1 ? 1 : alignment,
                                            nullptr, nullptr, nullptr, nullptr, &p, name, 0);
}

void deletePool(REDAFastBufferPool *&p) {
    if (p != nullptr) {
        REDAFastBufferPool_delete(p);
        p = nullptr;
    }
}

int times(int a, int b) {
    return a < 0 || b < 0 ? -1 : a * b;
}

int preDestroyHistory(WhPlugin *, PAVO_WriterHistory_Handle, REDAWorker *) {
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int initializePlugin(WhPlugin *, const PAVO_WriterHistory_AttributeSeq *, REDAWorker *) {
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int destroyPlugin(WhPlugin *self) {
    MOXOsapiHeap_freeStructure(self);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int getStatistics(WhPlugin *, PAVO_WriterHistory_Statistics *statistics,
                  PAVO_WriterHistory_Handle history) {
    *statistics = *historyOf(history)->statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int setStatistics(WhPlugin *, const PAVO_WriterHistory_Statistics *statistics,
                  PAVO_WriterHistory_Handle history) {
    *historyOf(history)->statistics = *statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int getWriterInfo(WhPlugin *, MIGRtpsWriterInfo **writerInfo, PAVO_WriterHistory_Handle handle,
                  int32_t sessionId) {
    WhHistory *h = historyOf(handle);
    if (!WriterHistoryMemory_checkSessionId(h, sessionId, false)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *writerInfo = &h->sessionManager->sessions[sessionId].plugin.writerInfo;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int getNextSn(WhPlugin *, REDASequenceNumber *sn, PAVO_WriterHistory_Handle handle, int count,
              const int32_t *sessionIds) {
    WhHistory *h = historyOf(handle);
    for (int i = 0; i < count; ++i) {
        if (!WriterHistoryMemory_checkSessionId(h, sessionIds[i], true)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    for (int i = 0; i < count; ++i) {
        sn[i] =
            sessionIds[i] == -1 ? h->nextSn : *h->sessionManager->sessions[sessionIds[i]].snCounter;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int getSerializationBuffer(WhPlugin *, REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
                           int32_t size, const PAVO_WriterHistory_BufferParameters *params) {
    WhHistory *h = historyOf(handle);
    const WriterHistorySessionManager *m = h->sessionManager;
    buffer->length = size < 0 ? 0 : static_cast<uint32_t>(size);
    buffer->pointer = nullptr;
    int ok = 0;
    if (m->property.getBuffer != nullptr) {
        ok = m->property.getBuffer(m->allocator, buffer,
                                   params != nullptr ? params->encapsulationId : 0);
    } else if (m->property.getBufferWithParams != nullptr) {
        ok = m->property.getBufferWithParams(m->allocator, buffer, params);
    }
    if (!ok || buffer->pointer == nullptr) {
        WhMemoryException(&MOX_LOG_GET_FAILURE_s, "get serialization buffer");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int returnSerializationBuffer(WhPlugin *, REDABuffer *buffer, PAVO_WriterHistory_Handle handle,
                              int32_t, const PAVO_WriterHistory_BufferParameters *params) {
    const WriterHistorySessionManager *m = historyOf(handle)->sessionManager;
    if (m->property.returnBuffer != nullptr) {
        m->property.returnBuffer(m->allocator, buffer);
    } else if (m->property.returnBufferWithParams != nullptr) {
        m->property.returnBufferWithParams(m->allocator, buffer, params);
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int failStep(WhHistory *h, const MOXLogMessage *message, const char *what) {
    WhMemoryException(message, what);
    WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

} // namespace

bool WriterHistoryMemory_refuseSessionId(const WhHistory *history, int32_t id) {
    const int count =
        history->sessionManager != nullptr ? history->sessionManager->sessionCount : 0;
    WhMemoryExceptionTemplate(&MOX_LOG_PRECONDITION_TEMPLATE, "Session ID %d (sessions: %d)\n", id,
                              count);
    return false;
}

void WriterHistoryMemory_returnKeyData(WhHistory *history, WhInstance *instance) {
    REDABuffer *keys = instance->base.keyData;
    if (keys == nullptr) {
        return;
    }
    const uint32_t n = history->_property.encapsulationCount;
    for (uint32_t e = 0; e < n; ++e) {
        if (keys[e].pointer == nullptr) {
            continue;
        }
        char *block = keys[e].pointer - 4;
        uint32_t count = 0;
        std::memcpy(&count, block, 4);
        if (count != 0 && history->keyedDataPoolArray != nullptr &&
            history->keyedDataPoolArray[e] != nullptr) {
            REDAFastBufferPool_returnBuffer(history->keyedDataPoolArray[e], block);
        } else {
            MOXOsapiHeap_freeBufferAligned(block);
        }
        keys[e] = REDABuffer{0, nullptr};
    }
    if (keys != &instance->base.keyDataInline) {
        REDAFastBufferPool_returnBuffer(history->keyDataArrayPool, keys);
    }
    instance->base.keyData = nullptr;
}

void WriterHistoryMemory_releaseInstance(WhHistory *history, WhInstance *instance) {
    if (instance->cachedSessionIds != nullptr &&
        instance->cachedSessionIds != &instance->cachedSessionIdInline) {
        REDAFastBufferPool_returnBuffer(history->sessionIdArrayPool, instance->cachedSessionIds);
    }
    instance->cachedSessionIds = nullptr;
    WriterHistoryMemory_returnKeyData(history, instance);
    if (instance->instanceUpdateData != nullptr && history->instanceUpdateDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(history->instanceUpdateDataPool,
                                        instance->instanceUpdateData);
        instance->instanceUpdateData = nullptr;
    }
    if (history->singleInstanceEntry == instance) {
        history->singleInstanceEntry = nullptr;
    }
    REDAFastBufferPool_returnBuffer(history->keyedEntryPool, instance);
}

int WriterHistoryMemoryPlugin_createHistory(
    WhPlugin *, PAVO_WriterHistory_Handle *historyOut, const PAVO_WriterHistory_Property *property,
    const PRESWriterHistoryDriverPluginCallbacks *callbacks, const MIGRtpsGuid *writerGuid,
    const MIGRtpsGuid *virtualGuid, const PAVO_WriterHistory_AttributeSeq *, MOXClock *clock,
    MOXClock *secondClock, void *, REDAWorker *) {
    *historyOut = nullptr;
    // 1. The record, with the property copy.
    WhHistory *h = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&h, struct WriterHistoryMemory)) {
        WhMemoryException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(WhHistory)));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    std::memset(static_cast<void *>(h), 0, sizeof(*h));
    h->topicQuerySessionId = -1;
    h->_property = *property;
    h->_property.driverWord = 0;
    h->_property.driverPointer = nullptr;
    const PAVO_WriterHistory_Property &p = h->_property;
    // Settings that would make the history index past its own arrays.
    if (p.sessionCount < 1 || p.encapsulationCount > PAVO_WRITER_HISTORY_ENCAPSULATION_COUNT_MAX ||
        p.nonCacheableSessionCount > static_cast<uint32_t>(p.sessionCount) ||
        (p.nonCacheableSessionCount > 0 && p.nonCacheableSessionIds == nullptr) ||
        (p.encapsulationCount > 0 && p.instanceKeyDataSize == nullptr)) {
        return failStep(h, &MOX_LOG_PRECONDITION_FAILURE_s, "history property");
    }
    for (uint32_t i = 0; i < p.nonCacheableSessionCount; ++i) {
        if (p.nonCacheableSessionIds[i] < 0 || p.nonCacheableSessionIds[i] >= p.sessionCount) {
            return failStep(h, &MOX_LOG_PRECONDITION_FAILURE_s, "non-cacheable session id");
        }
    }
    // 2. Statistics.
    if (!MOXOsapiHeap_allocateStructure(&h->statistics, struct PAVO_WriterHistory_Statistics)) {
        WhMemoryException(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PAVO_WriterHistory_Statistics)));
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    std::memset(h->statistics, 0, sizeof(*h->statistics));
    // 3. Keep-last fit, callbacks, clocks, GUIDs.
    h->keepLastAlwaysFits = p.historyKind == 0 &&
                            (p.maxSamples == -1 || (p.maxInstances != -1 &&
                                                    static_cast<int64_t>(p.maxSamples) >=
                                                        static_cast<int64_t>(p.maxInstances) *
                                                            static_cast<int64_t>(p.historyDepth)));
    if (callbacks != nullptr) {
        h->callbacks = *callbacks;
    }
    h->lateJoinerFilter = WriterHistorySessionSample_isSessionSampleRelevantForLateJoiner;
    h->clock = clock;
    h->secondClock = secondClock;
    if (virtualGuid != nullptr) {
        h->writerGuid = *virtualGuid;
    }
    if (writerGuid != nullptr) {
        h->announcedWriterGuid = *writerGuid;
    }
    // 4. The drop and removal strategy.
    if (p.singleInstance) {
        h->dropSamplesFnc = WriterHistoryMemoryPlugin_dropSingleInstanceSamples;
        h->removeEntryFnc = WriterHistoryMemoryPlugin_removeSingleInstanceEntry;
    } else {
        h->dropSamplesFnc = WriterHistoryMemoryPlugin_dropSamples;
        h->removeEntryFnc = WriterHistoryMemoryPlugin_removeEntry;
    }
    // 5. The node allocator of the instance skiplists.
    if (!REDASkiplist_newDefaultAllocator(
            &h->skiplistDescription, optimumLevel(p.maxInstances, 16777216),
            static_cast<unsigned>(p.initialInstances < 0 ? 0 : p.initialInstances))) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "skiplistDescription");
    }
    h->skiplistDescriptionCreated = 1;
    // 6. The twelve list heads are zero, hence empty.
    // 7. The instance table.
    const REDAHashDefinition hash{WriterHistoryMemoryKeyedEntry_hash,
                                  p.instanceHashBuckets < 1 ? 1 : p.instanceHashBuckets};
    h->keyedList = REDAHashedSkiplist_new(&h->skiplistDescription,
                                          WriterHistoryMemoryKeyedEntry_compare, &hash);
    if (h->keyedList == nullptr) {
        return failStep(h, &MOX_LOG_INIT_FAILURE_s, "keyedList");
    }
    if (p.keyedListBySnEnabled) {
        if (!REDASkiplist_init(&h->keyedListBySn, &h->skiplistDescription,
                               WriterHistoryMemoryKeyedEntry_compareBySn, nullptr, 0, 0)) {
            return failStep(h, &MOX_LOG_INIT_FAILURE_s, "keyedListBySn");
        }
        h->keyedListBySnInitialized = 1;
    }
    // 8. Virtual writer information.
    if (p.virtualWriterInfoListEnabled) {
        if (!REDASkiplist_newDefaultAllocator(&h->virtualWriterInfoListDescription,
                                              optimumLevel(65536), 2)) {
            return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtualWriterInfoListDescription");
        }
        h->virtualWriterInfoListDescriptionCreated = 1;
        if (!REDASkiplist_init(&h->virtualWriterInfoList, &h->virtualWriterInfoListDescription,
                               WriterHistoryMemoryVirtualWriterInfo_compare, nullptr, 0, 0)) {
            return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtualWriterInfoList");
        }
        h->virtualWriterInfoListExists = 1;
    }
    // 9. Entries and their virtual samples.
    // Entries, virtual sample infos and session sample infos are cleared by
    // whoever takes one: the pools do not clear them a first time.
    h->entryPool = historyPool(sizeof(WhEntry), alignof(WhEntry), p.initialSamples, p.maxSamples,
                               p.samplesIncrement, "entryPool", false);
    if (h->entryPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "entryPool");
    }
    h->virtualSampleInfoPool = historyPool(
        sizeof(WriterHistoryMemoryVirtualSampleInfo), alignof(WriterHistoryMemoryVirtualSampleInfo),
        p.initialSamples, p.maxSamples, p.samplesIncrement, "virtualSampleInfoPool", false);
    if (h->virtualSampleInfoPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtualSampleInfoPool");
    }
    h->virtualWriterNodePool =
        historyPool(sizeof(WriterHistoryMemoryVirtualWriterInfo),
                    alignof(WriterHistoryMemoryVirtualWriterInfo), p.initialVirtualWriters,
                    p.maxVirtualWriters, p.virtualWritersIncrement, "virtualWriterNodePool");
    if (h->virtualWriterNodePool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtualWriterNodePool");
    }
    h->virtualSampleIdentityPool =
        historyPool(sizeof(WriterHistoryMemoryVirtualSampleIdentity),
                    alignof(WriterHistoryMemoryVirtualSampleIdentity), p.initialSamples, -1,
                    p.samplesIncrement == 0 ? -1 : p.samplesIncrement, "virtualSampleIdentityPool");
    if (h->virtualSampleIdentityPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtualSampleIdentityPool");
    }
    // 10. The first sequence number, less one.
    if (!snEqual(p.initialSn, kSnUnknown)) {
        h->nextSn = snMinusOne(p.initialSn);
    }
    // 11. The session manager.
    WriterHistorySessionManagerProperty sp{};
    sp.sessionCount = p.sessionCount;
    sp.sampleSize = {static_cast<int32_t>(sizeof(WhSample)),
                     static_cast<int32_t>(alignof(WhSample))};
    PAVO_WriterHistory_BufferProperty largest{0, 1};
    for (uint32_t e = 0; e < p.encapsulationCount && p.sampleSerializedDataSize != nullptr; ++e) {
        largest.size = std::max(largest.size, p.sampleSerializedDataSize[e].size);
        largest.alignment = std::max(largest.alignment, p.sampleSerializedDataSize[e].alignment);
    }
    if (p.batchingEnabled) {
        // The session manager's buffers hold whole batches.
        largest.size = std::max(largest.size, p.batchDataSize.size);
        largest.alignment = std::max(largest.alignment, p.batchDataSize.alignment);
    }
    sp.serializedDataBufferSize = largest;
    sp.sampleSerializedDataSize = {
        static_cast<int32_t>(sizeof(MIGGeneratorSerializedData) *
                             std::max<uint32_t>(1, p.encapsulationCount)),
        static_cast<int32_t>(alignof(MIGGeneratorSerializedData))};
    sp.sampleMetaDataSize = p.sampleMetaDataSize;
    sp.sampleInlineQosSize = p.sampleInlineQosSize;
    sp.initialSamples = p.initialSamples;
    sp.maxSamples = p.maxSamples;
    sp.batchSampleSpacingDivisor = p.batchSampleSpacingDivisor;
    sp.batchingEnabled = p.batchingEnabled;
    sp.maxSamplesPerBatch = p.maxSamplesPerBatch;
    sp.maxBatches = p.maxBatches;
    sp.minSampleKeepDuration = p.minSampleKeepDuration;
    sp.maxSampleKeepDuration = p.maxSampleKeepDuration;
    sp.dynamicSampleKeepDuration = p.dynamicSampleKeepDuration;
    sp.historyDepth = p.historyDepth;
    sp.newAllocator = h->callbacks.newAllocator;
    sp.deleteAllocator = h->callbacks.deleteAllocator;
    sp.getBuffer = h->callbacks.getBuffer;
    sp.getBufferWithParams = h->callbacks.getBufferWithParams;
    sp.returnBuffer = h->callbacks.returnBuffer;
    sp.returnBufferWithParams = h->callbacks.returnBufferWithParams;
    sp.allocatorParameter = &h->callbacks;
    sp.encapsulationCount = p.encapsulationCount;
    sp.encapsulations = p.encapsulations;
    sp.instanceKeyDataSize = p.instanceKeyDataSize;
    sp.cookieSize = p.cookieSize;
    sp.writerGuid = h->announcedWriterGuid;
    sp.filterStatusCapacity = p.filterStatusCapacity;
    sp.keepFilterStatus = p.keepFilterStatus;
    const bool shared = !p.batchingEnabled && p.sessionCount < 2;
    h->sessionManager =
        WriterHistorySessionManager_new(&sp, &h->nextSn, shared ? 1 : 0, &h->lateJoinerFilter);
    if (h->sessionManager == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "sessionManager");
    }
    // 12. Session id arrays.
    const int idBytes = static_cast<int>(sizeof(int32_t)) * p.sessionCount;
    h->sessionIdArrayPool = historyPool(idBytes, alignof(int32_t), p.initialInstances,
                                        p.maxInstances < 0 ? -1 : p.maxInstances + 3,
                                        p.instancesIncrement, "sessionIdArrayPool");
    if (h->sessionIdArrayPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "sessionIdArrayPool");
    }
    auto idArray = [&](int32_t *&out, const char *name) {
        out =
            static_cast<int32_t *>(REDAFastBufferPool_getBufferWithSize(h->sessionIdArrayPool, -1));
        if (out == nullptr) {
            WhMemoryException(&MOX_LOG_GET_FAILURE_s, name);
            return false;
        }
        std::memset(out, 0, static_cast<size_t>(idBytes));
        return true;
    };
    if (!idArray(h->sessionIds, "sessionIds")) {
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    for (int i = 0; i < p.sessionCount; ++i) {
        h->sessionIds[i] = i;
    }
    if (p.topicQueriesEnabled) {
        h->topicQuerySessionId = p.sessionCount - 1;
        WriterHistorySessionManager_makeSessionVolatile(h->sessionManager, h->topicQuerySessionId);
    }
    if (!idArray(h->nonCacheableSessionIds, "nonCacheableSessionIds")) {
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    for (uint32_t i = 0; i < p.nonCacheableSessionCount; ++i) {
        h->nonCacheableSessionIds[i] = p.nonCacheableSessionIds[i];
    }
    h->nonCacheableSessionCount = p.nonCacheableSessionCount;
    if (!idArray(h->nonCacheableSessionIdsMap, "nonCacheableSessionIdsMap")) {
        WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    for (uint32_t i = 0; i < p.nonCacheableSessionCount; ++i) {
        h->nonCacheableSessionIdsMap[p.nonCacheableSessionIds[i]] = 1;
    }
    // The caller's arrays are not kept.
    h->_property.nonCacheableSessionIds = h->nonCacheableSessionIds;
    // 13. Session sample infos and instances.
    h->sessionSampleInfoPool = historyPool(
        sizeof(WriterHistoryMemorySessionSampleInfo), alignof(WriterHistoryMemorySessionSampleInfo),
        times(p.sessionCount, p.initialSamples), -1,
        p.samplesIncrement == 0 ? -1 : times(p.sessionCount, p.samplesIncrement),
        "sessionSampleInfoPool", false);
    if (h->sessionSampleInfoPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "sessionSampleInfoPool");
    }
    h->keyedEntryPool =
        p.singleInstance
            ? historyPool(sizeof(WhInstance), alignof(WhInstance), 1, 1, 0, "keyedEntryPool")
            : historyPool(sizeof(WhInstance), alignof(WhInstance), p.initialInstances,
                          p.maxInstances, p.instancesIncrement, "keyedEntryPool");
    if (h->keyedEntryPool == nullptr) {
        return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "keyedEntryPool");
    }
    // 14. Key buffers.
    if (p.encapsulationCount > 0) {
        if (!MOXOsapiHeap_allocateArray(&h->keyedDataPoolArray,
                                        static_cast<int>(p.encapsulationCount),
                                        REDAFastBufferPool *)) {
            return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "keyedDataPoolArray");
        }
        std::memset(static_cast<void *>(h->keyedDataPoolArray), 0,
                    sizeof(REDAFastBufferPool *) * p.encapsulationCount);
        for (uint32_t e = 0; e < p.encapsulationCount; ++e) {
            int size = p.instanceKeyDataSize[e].size;
            if (size <= 0) {
                continue;
            }
            if (p.instanceKeyDataMaxSize >= 0 && p.instanceKeyDataMaxSize < size) {
                size = (p.instanceKeyDataMaxSize + 3) / 4 * 4;
                h->keyDataSizeCapped = 1;
            }
            h->keyDataPoolBufferSize[e] = size + 4;
            h->keyedDataPoolArray[e] = historyPool(
                size + 4, std::max(4, p.instanceKeyDataSize[e].alignment), p.initialInstances,
                p.singleInstance ? 1 : p.maxInstances, p.instancesIncrement, "keyDataPool", false);
            if (h->keyedDataPoolArray[e] == nullptr) {
                return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "keyDataPool");
            }
        }
        if (p.encapsulationCount > 1) {
            h->keyDataArrayPool = historyPool(
                static_cast<int>(sizeof(REDABuffer) * p.encapsulationCount), alignof(REDABuffer),
                p.initialInstances, p.singleInstance ? 1 : p.maxInstances, p.instancesIncrement,
                "keyDataArrayPool");
            if (h->keyDataArrayPool == nullptr) {
                return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "keyDataArrayPool");
            }
        }
    }
    // 15. Instance state responses.
    if (p.instanceStateResponsesEnabled) {
        auto created = [&](REDAFastBufferPool *pool, const char *format, int initial, int size) {
            if (pool == nullptr) {
                WhMemoryExceptionTemplate(&MOX_LOG_FAILED_TO_CREATE_TEMPLATE, format, initial,
                                          static_cast<unsigned>(size));
                WriterHistoryMemoryPlugin_destroyHistory(nullptr, h, nullptr);
                return false;
            }
            return true;
        };
        const int updateBytes = static_cast<int>(sizeof(WriterHistoryMemoryInstanceUpdateData)) *
                                h->sessionManager->sessionCount;
        h->instanceUpdateDataPool = historyPool(
            updateBytes, alignof(WriterHistoryMemoryInstanceUpdateData), p.initialInstances,
            p.singleInstance ? 1 : p.maxInstances, p.instancesIncrement, "instanceUpdateDataPool");
        if (!created(h->instanceUpdateDataPool,
                     "Instance update data pool. (initial number of buffers %d with size %u "
                     "bytes)\n",
                     p.initialInstances, updateBytes)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        const int responseBytes =
            static_cast<int>(sizeof(PAVO_WriterHistory_InstanceStateDataResponse));
        h->instanceStateResponseSamplePool = historyPool(
            responseBytes, alignof(PAVO_WriterHistory_InstanceStateDataResponse), p.initialSamples,
            p.maxSamples, p.samplesIncrement, "instanceStateResponseSamplePool");
        if (!created(h->instanceStateResponseSamplePool,
                     "Instance update response sample pool. (initial number of buffers %d with "
                     "size %u bytes)\n",
                     p.initialSamples, responseBytes)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        // Not zeroed on every get: a sequence keeps its element array for reuse.
        const int seqBytes = static_cast<int>(sizeof(PAVO_WriterHistory_InstanceUpdateDataSeq));
        REDAFastBufferPoolProperty sp = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        sp.growth.initial = p.initialSamples < 0 ? 0 : p.initialSamples;
        sp.growth.maximal = times(3, p.maxSamples);
        if (sp.growth.maximal >= 0 && sp.growth.initial > sp.growth.maximal) {
            sp.growth.initial = sp.growth.maximal;
        }
        sp.growth.increment = p.samplesIncrement;
        sp.zeroBufferContent = 0;
        h->instanceUpdateDataSeqPool = REDAFastBufferPool_newWithParams(
            seqBytes, alignof(PAVO_WriterHistory_InstanceUpdateDataSeq),
            WriterHistoryMemoryPlugin_initializeInstanceUpdateDataSeqBuffer, nullptr,
            WriterHistoryMemoryPlugin_finalizeInstanceUpdateDataSeqBuffer, nullptr, &sp,
            "instanceUpdateDataSeqPool", 0);
        if (!created(h->instanceUpdateDataSeqPool,
                     "Instance update data sequence pool. (initial number of buffers %d with "
                     "size %u bytes)\n",
                     sp.growth.initial, seqBytes)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    // 16. Acknowledgement managers.
    if (p.appAckEnabled || p.durableSubscriptionsEnabled) {
        h->virtualWriterList = WriterHistoryVirtualWriterList_new(
            1, p.batchingEnabled && p.virtualWriterListKind == 2 ? 1 : p.virtualWriterListKind,
            &h->announcedWriterGuid, &h->writerGuid, nullptr, p.maxSamples, p.initialSamples,
            p.initialVirtualWriters, p.maxVirtualWriters, nullptr, p.appAckEnabled,
            p.durableSubscriptionsEnabled, &h->callbacks);
        if (h->virtualWriterList == nullptr) {
            return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
        }
        const WriterHistoryRemoteReaderManagerLimits limits{
            p.maxRemoteReaders, p.appAckRemoteReaderCount, p.maxVirtualWriters, p.maxSamples};
        h->remoteReaderManager = WriterHistoryRemoteReaderManager_new(
            &limits, h->virtualWriterList, nullptr, &h->writerGuid, nullptr, &h->nextSn);
        if (h->remoteReaderManager == nullptr) {
            return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "remote reader manager");
        }
        if (p.durableSubscriptionsEnabled) {
            const WriterHistoryDurableSubscriptionManagerProperty dp{
                p.initialVirtualWriters, p.initialSamples, 0, h->writerGuid};
            h->durableSubscriptionManager = WriterHistoryDurableSubscriptionManager_new(
                &dp, h->virtualWriterList, nullptr, nullptr);
            if (h->durableSubscriptionManager == nullptr) {
                return failStep(h, &MOX_LOG_CREATION_FAILURE_s, "durable subscription manager");
            }
        }
    }
    // 17. The end-of-set template and the first sequence number.
    std::memset(static_cast<void *>(&h->endCoherentChangeEntry), 0, sizeof(WhEntry));
    h->endCoherentChangeEntry.kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET;
    h->endCoherentChangeEntry.sampleCount = 1;
    h->endCoherentChangeEntry.historyNode.owner = &h->endCoherentChangeEntry;
    h->endCoherentChangeEntry.instanceNode.owner = &h->endCoherentChangeEntry;
    h->endCoherentChangeEntry.notAliveNode.owner = &h->endCoherentChangeEntry;
    h->nextSn = snPlusOne(h->nextSn);
    h->coherentSetInfo.sn = kSnUnknown;
    h->coherentSetOpen = 0;
    h->writerDepthInForce = p.durabilityWriterDepth > 0 &&
                            (p.historyKind == 1 || p.durabilityWriterDepth < p.historyDepth);
    h->lastReplacingSn = kSnZero;
    *historyOut = h;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryMemoryPlugin_destroyHistory(WhPlugin *self, PAVO_WriterHistory_Handle handle,
                                             REDAWorker *worker) {
    WhHistory *h = historyOf(handle);
    if (h == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->entryList); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        WhEntry *entry = whOwnerOf<WhEntry>(n);
        if (entry->kind != PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET &&
            WriterHistoryMemoryPlugin_returnEntry(self, h, entry, worker) != 0) {
            WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "return entry");
            result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        n = next;
    }
    // Batches still open were never in their sessions: they go here.
    for (int i = 0; h->sessionManager != nullptr && i < h->sessionManager->sessionCount; ++i) {
        if (WhSample *batch = h->sessionManager->sessions[i].batchSample) {
            if (h->callbacks.finalizeSample != nullptr) {
                h->callbacks.finalizeSample(&h->callbacks, batch, worker);
            }
            WriterHistorySessionManager_returnSample(h->sessionManager, batch);
        }
    }
    if (h->keyedListBySnInitialized) {
        REDASkiplist_finalize(&h->keyedListBySn);
        h->keyedListBySnInitialized = 0;
    }
    if (h->keyedList != nullptr) {
        for (int b = 0; b < h->keyedList->bucketCount; ++b) {
            REDASkiplist *bucket = h->keyedList->buckets[b];
            for (REDASkiplistNode *n = skiplistFirst(bucket); n != nullptr; n = n->forward[0]) {
                auto *instance = static_cast<WhInstance *>(n->userData);
                if (h->callbacks.finalizeInstance != nullptr &&
                    h->callbacks.finalizeInstance(&h->callbacks, &instance->base, worker) != 0) {
                    WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize instance");
                    result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
                }
                WriterHistoryMemory_releaseInstance(h, instance);
            }
        }
        REDAHashedSkiplist_delete(h->keyedList);
        h->keyedList = nullptr;
    }
    if (h->virtualWriterInfoListExists) {
        for (REDASkiplistNode *n = skiplistFirst(&h->virtualWriterInfoList); n != nullptr;
             n = n->forward[0]) {
            auto *info = static_cast<WriterHistoryMemoryVirtualWriterInfo *>(n->userData);
            while (REDAInlineListNode *i = REDAInlineList_getFirst(&info->identityList)) {
                REDAInlineList_removeNodeEA(&info->identityList, i);
                REDAFastBufferPool_returnBuffer(
                    h->virtualSampleIdentityPool,
                    whOwnerOf<WriterHistoryMemoryVirtualSampleIdentity>(i));
            }
            REDAFastBufferPool_returnBuffer(h->virtualWriterNodePool, info);
        }
        REDASkiplist_finalize(&h->virtualWriterInfoList);
        h->virtualWriterInfoListExists = 0;
    }
    if (h->virtualWriterInfoListDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&h->virtualWriterInfoListDescription);
    }
    WriterHistoryMemoryEntry_finalizeSessionSampleInfos(h, &h->endCoherentChangeEntry);
    if (h->keyedDataPoolArray != nullptr) {
        for (uint32_t e = 0; e < h->_property.encapsulationCount; ++e) {
            deletePool(h->keyedDataPoolArray[e]);
        }
        MOXOsapiHeap_freeArray(h->keyedDataPoolArray);
        h->keyedDataPoolArray = nullptr;
    }
    deletePool(h->keyDataArrayPool);
    WriterHistorySessionManager_delete(h->sessionManager);
    h->sessionManager = nullptr;
    for (int32_t **ids :
         {&h->sessionIds, &h->nonCacheableSessionIds, &h->nonCacheableSessionIdsMap}) {
        if (*ids != nullptr) {
            REDAFastBufferPool_returnBuffer(h->sessionIdArrayPool, *ids);
            *ids = nullptr;
        }
    }
    deletePool(h->sessionIdArrayPool);
    deletePool(h->sessionSampleInfoPool);
    deletePool(h->keyedEntryPool);
    deletePool(h->entryPool);
    deletePool(h->virtualSampleInfoPool);
    deletePool(h->instanceUpdateDataPool);
    deletePool(h->instanceStateResponseSamplePool);
    deletePool(h->instanceUpdateDataSeqPool);
    deletePool(h->virtualWriterNodePool);
    deletePool(h->virtualSampleIdentityPool);
    if (h->statistics != nullptr) {
        MOXOsapiHeap_freeStructure(h->statistics);
    }
    WriterHistoryDurableSubscriptionManager_delete(h->durableSubscriptionManager);
    WriterHistoryRemoteReaderManager_delete(h->remoteReaderManager);
    WriterHistoryVirtualWriterList_delete(h->virtualWriterList);
    if (h->skiplistDescriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&h->skiplistDescription);
    }
    std::memset(static_cast<void *>(h), 0, sizeof(*h));
    MOXOsapiHeap_freeStructure(h);
    return result;
}

extern "C" int PAVO_WriterHistory_MemoryPlugin_create(PAVO_WriterHistory_Plugin **pluginOut) {
    *pluginOut = nullptr;
    PAVO_WriterHistory_Plugin *p = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&p, struct PAVO_WriterHistory_Plugin)) {
        WhMemoryException(&MOX_LOG_MALLOC_FAILURE_d,
                          static_cast<unsigned>(sizeof(PAVO_WriterHistory_Plugin)));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    std::memset(static_cast<void *>(p), 0, sizeof(*p));
    p->classId = PAVO_WRITER_HISTORY_CLASS_ID_MEMORY;
    p->createHistory = WriterHistoryMemoryPlugin_createHistory;
    p->destroyHistory = WriterHistoryMemoryPlugin_destroyHistory;
    p->preDestroyHistory = preDestroyHistory;
    p->addSample = WriterHistoryMemoryPlugin_addSample;
    p->returnSampleLoan = WriterHistoryMemoryPlugin_returnSampleLoan;
    p->addHistoricalSample = WriterHistoryMemoryPlugin_addHistoricalSample;
    p->beginCoherentChanges = WriterHistoryMemoryPlugin_beginCoherentChanges;
    p->getFirstNonReclaimableSn = WriterHistoryMemoryPlugin_getFirstNonReclaimableSn;
    p->changeFirstNonReclaimableSn = WriterHistoryMemoryPlugin_changeFirstNonReclaimableSn;
    p->makeSampleReclaimable = WriterHistoryMemoryPlugin_makeSampleReclaimable;
    p->getNonReclaimableSamplesCount = WriterHistoryMemoryPlugin_getNonReclaimableSamplesCount;
    p->getAppAckNonReclaimableSamplesCount =
        WriterHistoryMemoryPlugin_getAppAckNonReclaimableSamplesCount;
    p->pruneExpiredSamples = WriterHistoryMemoryPlugin_pruneExpiredSamples;
    p->purgeInstance = WriterHistoryMemoryPlugin_purgeInstance;
    p->setLifespan = WriterHistoryMemoryPlugin_setLifespan;
    p->setDeadline = WriterHistoryMemoryPlugin_setDeadline;
    p->checkDeadline = WriterHistoryMemoryPlugin_checkDeadline;
    p->setSampleKeepDuration = WriterHistoryMemoryPlugin_setSampleKeepDuration;
    p->scaleSampleKeepDuration = WriterHistoryMemoryPlugin_scaleSampleKeepDuration;
    p->setSampleKeepDurationMode = WriterHistoryMemoryPlugin_setSampleKeepDurationMode;
    p->checkSampleKeepDuration = WriterHistoryMemoryPlugin_checkSampleKeepDuration;
    p->setAutopurgeInstanceOnUnregisterDelay =
        WriterHistoryMemoryPlugin_setAutopurgeUnregisteredDelay;
    p->setAutopurgeInstanceOnDisposeDelay = WriterHistoryMemoryPlugin_setAutopurgeDisposedDelay;
    p->beginInstanceIteration = WriterHistoryMemoryPlugin_beginInstanceIteration;
    p->beginInstanceIterationBySn = WriterHistoryMemoryPlugin_beginInstanceIterationBySn;
    p->nextInstance = WriterHistoryMemoryPlugin_nextInstance;
    p->nextInstanceBySn = WriterHistoryMemoryPlugin_nextInstance;
    p->endInstanceIteration = WriterHistoryMemoryPlugin_endInstanceIteration;
    p->endInstanceIterationBySn = WriterHistoryMemoryPlugin_endInstanceIteration;
    p->beginSampleIteration = WriterHistoryMemoryPlugin_beginSampleIteration;
    p->nextSample = WriterHistoryMemoryPlugin_nextSample;
    p->endSampleIteration = WriterHistoryMemoryPlugin_endSampleIteration;
    p->findSample = WriterHistoryMemoryPlugin_findSample;
    p->getFirstAvailableSn = WriterHistoryMemoryPlugin_getFirstAvailableSn;
    p->getLastAvailableSn = WriterHistoryMemoryPlugin_getLastAvailableSn;
    p->getLastVirtualSnReplacingSample = WriterHistoryMemoryPlugin_getLastVirtualSnReplacingSample;
    p->isSampleWithinDurabilityWriterDepth =
        WriterHistoryMemoryPlugin_isSampleWithinDurabilityWriterDepth;
    p->registerInstance = WriterHistoryMemoryPlugin_registerInstance;
    p->findInstance = WriterHistoryMemoryPlugin_findInstance;
    p->returnInstanceLoan = WriterHistoryMemoryPlugin_returnInstanceLoan;
    p->initialize = initializePlugin;
    p->destroy = destroyPlugin;
    p->getStatistics = getStatistics;
    p->setStatistics = setStatistics;
    p->getNextSn = getNextSn;
    p->getSerializationBufferWithParams = getSerializationBuffer;
    p->returnSerializationBufferWithParams = returnSerializationBuffer;
    p->getWriterInfo = getWriterInfo;
    p->getSessionSampleCount = WriterHistoryMemoryPlugin_getSessionSampleCount;
    p->getOriginalWriterInfoArray = WriterHistoryMemoryPlugin_getOriginalWriterInfoArray;
    p->getBatchInProgress = WriterHistoryMemoryPlugin_getBatchInProgress;
    p->addBatchSampleGroup = WriterHistoryMemoryPlugin_addBatchSampleGroup;
    p->flushBatch = WriterHistoryMemoryPlugin_flushBatch;
    p->assertRemoteReader = WriterHistoryMemoryPlugin_assertRemoteReader;
    p->removeRemoteReader = WriterHistoryMemoryPlugin_removeRemoteReader;
    p->assertAppAck = WriterHistoryMemoryPlugin_assertAppAck;
    p->isSampleAppAck = WriterHistoryMemoryPlugin_isSampleAppAck;
    p->setDurableSubscriptions = WriterHistoryMemoryPlugin_setDurableSubscriptions;
    p->getDurableSubscriptionInfo = WriterHistoryMemoryPlugin_getDurableSubscriptionInfo;
    p->setDurableSubscriptionInfo = WriterHistoryMemoryPlugin_setDurableSubscriptionInfo;
    p->retransformInstance = WriterHistoryMemoryPlugin_retransformInstance;
    p->retransformSample = WriterHistoryMemoryPlugin_retransformSample;
    p->createInstanceStateResponseSample =
        WriterHistoryMemoryPlugin_createInstanceStateResponseSample;
    p->deleteInstanceStateResponseSample =
        WriterHistoryMemoryPlugin_deleteInstanceStateResponseSample;
    *pluginOut = p;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}
