// The database writer history's record allocators (instances, samples and
// their buffers from the history's pools) and the orders and eviction
// predicates of its caches.
#include <cstddef>
#include <cstring>

#include "common_plugin/Common.h"
#include "log/WriterHistoryLog.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_sequenceNumber.h"
#include "writer_history/sampleKind.hpp"

// The driver reads a lent instance as its own record.
#define PAVO_SAME_OFFSET(field)                                                                    \
    static_assert(offsetof(WriterHistoryOdbcInstance, field) ==                                    \
                  offsetof(PAVO_WriterHistory_Instance, field))
PAVO_SAME_OFFSET(keyHash);
PAVO_SAME_OFFSET(instanceSn);
PAVO_SAME_OFFSET(lastSourceTimestamp);
PAVO_SAME_OFFSET(keyData);
PAVO_SAME_OFFSET(keyDataInline);
PAVO_SAME_OFFSET(registered);
PAVO_SAME_OFFSET(disposed);
PAVO_SAME_OFFSET(filteredReaderList);
PAVO_SAME_OFFSET(filteredOutAppAckReaderList);
PAVO_SAME_OFFSET(cachedSessionIds);
PAVO_SAME_OFFSET(cachedSessionIdCount);
PAVO_SAME_OFFSET(filterEpoch);
#undef PAVO_SAME_OFFSET

namespace pavo::writer_history {
namespace {

constexpr int32_t kKindWrite = 0;
constexpr int32_t kKindCoherentSetEnd = 4;

void clearKeyHash(MIGRtpsKeyHash *keyHash) {
    std::memset(keyHash->value, 0, sizeof keyHash->value);
    keyHash->length = MIG_RTPS_KEY_HASH_MAX_LENGTH;
}

void returnKeyBuffers(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *instance) {
    if (instance->keyData == nullptr) {
        return;
    }
    for (uint32_t i = 0; i < h->shape.encapsulationCount; ++i) {
        REDABuffer &buffer = instance->keyData[i];
        if (buffer.pointer != nullptr && h->keyDataPools[i] != nullptr) {
            REDAFastBufferPool_returnBuffer(h->keyDataPools[i], buffer.pointer);
        }
        buffer.pointer = nullptr;
        buffer.length = 0;
    }
    if (instance->keyData != &instance->keyDataInline && h->keyDataArrayPool != nullptr) {
        REDAFastBufferPool_returnBuffer(h->keyDataArrayPool, instance->keyData);
    }
    instance->keyData = nullptr;
}

// The payload size an encapsulation's buffer is taken for: a key-only
// sample's is its instance's key.
int32_t payloadSizeFor(const WriterHistoryOdbcShape &shape, uint32_t i, int32_t kind) {
    if (keyOnlyKind(kind)) {
        return shape.instanceKeyDataSize[i];
    }
    return kind == kKindWrite ? shape.sampleUserDataSize[i] : 0;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

int WriterHistoryOdbcPlugin_compareInstance(const void *left, const void *right) {
    const auto *l = static_cast<const MIGRtpsKeyHash *>(left);
    const auto *r = static_cast<const MIGRtpsKeyHash *>(right);
    if (l->length != r->length) {
        return l->length < r->length ? -1 : 1;
    }
    const int c = std::memcmp(l->value, r->value, MIG_RTPS_KEY_HASH_MAX_LENGTH);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int WriterHistoryOdbcPlugin_compareSample(const void *left, const void *right) {
    return REDASequenceNumber_compare(static_cast<const REDASequenceNumber *>(left),
                                      static_cast<const REDASequenceNumber *>(right));
}

int WriterHistoryOdbcPlugin_instanceCanRemoveFromCache(const void *record) {
    const auto *i = static_cast<const WriterHistoryOdbcInstance *>(record);
    return i->loanCount == 0 && i->lentSampleCount == 0 ? 1 : 0;
}

int WriterHistoryOdbcPlugin_sampleCanRemoveFromCache(const void *record) {
    const auto *s = static_cast<const WriterHistoryOdbcSample *>(record);
    return s->odbcLoanCount == 0 && s->parent.kind != kKindCoherentSetEnd ? 1 : 0;
}

int WriterHistoryOdbcPlugin_allocateInstance(struct WriterHistoryOdbcInstance **instanceOut,
                                             struct WriterHistoryOdbc *h) {
    *instanceOut = nullptr;
    auto *instance = static_cast<WriterHistoryOdbcInstance *>(
        REDAFastBufferPool_getBufferWithSize(h->instancePool, -1));
    if (instance == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for instance");
        return 0;
    }
    clearKeyHash(&instance->keyHash);
    const uint32_t n = h->shape.encapsulationCount;
    if (n <= 1) {
        instance->keyData = &instance->keyDataInline;
        instance->keyDataInline = REDABuffer{};
    } else {
        instance->keyData = static_cast<REDABuffer *>(
            REDAFastBufferPool_getBufferWithSize(h->keyDataArrayPool, -1));
        if (instance->keyData == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for key data");
            REDAFastBufferPool_returnBuffer(h->instancePool, instance);
            return 0;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        REDABuffer &buffer = instance->keyData[i];
        buffer = REDABuffer{};
        if (h->shape.instanceKeyDataSize[i] == 0) {
            continue;
        }
        buffer.pointer =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(h->keyDataPools[i], -1));
        if (buffer.pointer == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for key data");
            returnKeyBuffers(h, instance);
            REDAFastBufferPool_returnBuffer(h->instancePool, instance);
            return 0;
        }
        buffer.length = h->shape.instanceKeyDataSize[i];
    }
    *instanceOut = instance;
    return 1;
}

int WriterHistoryOdbcPlugin_freeInstance(struct WriterHistoryOdbc *h,
                                         struct WriterHistoryOdbcInstance *instance) {
    if (instance == nullptr) {
        return 1;
    }
    if (h->callbacks.finalizeInstance != nullptr &&
        h->callbacks.finalizeInstance(&h->callbacks,
                                      reinterpret_cast<PAVO_WriterHistory_Instance *>(instance),
                                      nullptr) != 0) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_FINALIZE_TEMPLATE, "%s", "instance");
    }
    WriterHistoryOdbc_returnInstance(h, instance);
    return 1;
}

void WriterHistoryOdbc_returnInstance(struct WriterHistoryOdbc *h,
                                      struct WriterHistoryOdbcInstance *instance) {
    returnKeyBuffers(h, instance);
    REDAFastBufferPool_returnBuffer(h->instancePool, instance);
}

int WriterHistoryOdbcPlugin_freeSample(struct WriterHistoryOdbc *h,
                                       struct WriterHistoryOdbcSample *sample) {
    if (sample == nullptr) {
        return 1;
    }
    if (sample->userData != nullptr) {
        for (uint32_t i = 0; i < h->shape.encapsulationCount; ++i) {
            REDABuffer &buffer = sample->userData[i].buffer;
            // With the encapsulation it was taken for, when the allocator
            // takes it: each goes back to where it came from.
            if (buffer.pointer != nullptr && h->callbacks.returnBufferWithParams != nullptr) {
                const PAVO_WriterHistory_BufferParameters params{h->shape.encapsulationId[i],
                                                                 sample->parent.kind, 1};
                h->callbacks.returnBufferWithParams(h->sampleAllocator, &buffer, &params);
            } else if (buffer.pointer != nullptr && h->callbacks.returnBuffer != nullptr) {
                h->callbacks.returnBuffer(h->sampleAllocator, &buffer);
            }
            buffer = REDABuffer{};
        }
        REDAFastBufferPool_returnBuffer(h->serializedDataPool, sample->userData);
        sample->userData = nullptr;
    }
    // The driver's inline-QoS buffer, when it is not the sample's own.
    char *inlineQos = sample->parent.generatorSample.inlineQos.pointer;
    if (inlineQos != nullptr && inlineQos != sample->protocolParameters.pointer) {
        REDAFastBufferPool_returnBuffer(h->inlineQosPool, inlineQos);
    }
    sample->parent.generatorSample.inlineQos = REDABuffer{};
    if (sample->protocolParameters.pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(h->inlineQosPool, sample->protocolParameters.pointer);
    }
    if (sample->protocolParametersSnapshot.pointer != nullptr) {
        REDAFastBufferPool_returnBuffer(h->inlineQosPool,
                                        sample->protocolParametersSnapshot.pointer);
    }
    REDAFastBufferPool_returnBuffer(h->samplePool, sample);
    return 1;
}

int WriterHistoryOdbcPlugin_allocateSample(struct WriterHistoryOdbcSample **sampleOut,
                                           struct WriterHistoryOdbc *h, int withPayload,
                                           int32_t payloadSize, int32_t kind, int withInlineQos,
                                           struct REDAWorker *) {
    *sampleOut = nullptr;
    auto *sample = static_cast<WriterHistoryOdbcSample *>(
        REDAFastBufferPool_getBufferWithSize(h->samplePool, -1));
    if (sample == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for sample");
        return 0;
    }
    clearKeyHash(&sample->parent.generatorSample.keyHash);
    sample->userData = static_cast<MIGGeneratorSerializedData *>(
        REDAFastBufferPool_getBufferWithSize(h->serializedDataPool, -1));
    if (sample->userData == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get sample serializedData buffer");
        WriterHistoryOdbcPlugin_freeSample(h, sample);
        return 0;
    }
    sample->parent.generatorSample.serializedData = sample->userData;
    for (uint32_t i = 0; i < h->shape.encapsulationCount; ++i) {
        MIGGeneratorSerializedData &entry = sample->userData[i];
        entry = MIGGeneratorSerializedData{};
        if (!withPayload) {
            continue;
        }
        entry.encapsulationId = h->shape.encapsulationId[i];
        if (payloadSizeFor(h->shape, i, kind) == 0 && payloadSize == 0) {
            continue;
        }
        if (h->callbacks.getBuffer == nullptr ||
            !h->callbacks.getBuffer(h->sampleAllocator, &entry.buffer,
                                    h->shape.encapsulationId[i])) {
            entry.buffer = REDABuffer{};
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                               "Buffer to create sample. Encapsulation %d\n",
                                               static_cast<int>(h->shape.encapsulationId[i]));
            WriterHistoryOdbcPlugin_freeSample(h, sample);
            return 0;
        }
        if (entry.buffer.pointer == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "get sample serializedData serializedData buffer");
            WriterHistoryOdbcPlugin_freeSample(h, sample);
            return 0;
        }
    }
    if (withInlineQos) {
        sample->protocolParameters.pointer =
            static_cast<char *>(REDAFastBufferPool_getBufferWithSize(h->inlineQosPool, -1));
        if (sample->protocolParameters.pointer == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get sample protocolParameters buffer");
            WriterHistoryOdbcPlugin_freeSample(h, sample);
            return 0;
        }
    }
    sample->protocolParametersSnapshot.pointer =
        static_cast<char *>(REDAFastBufferPool_getBufferWithSize(h->inlineQosPool, -1));
    if (sample->protocolParametersSnapshot.pointer == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get sample oldProtocolParameters buffer");
        WriterHistoryOdbcPlugin_freeSample(h, sample);
        return 0;
    }
    sample->protocolParametersPool = h->inlineQosPool;
    sample->parent.generatorSample.inlineQosPool = h->inlineQosPool;
    sample->odbcInstance = nullptr;
    *sampleOut = sample;
    return 1;
}

} // extern "C"

// ---- the pools, caches and row records of a history ----

namespace pavo::writer_history {
namespace {

REDAFastBufferPool *alignedPool(int size, int alignment, int initial, int maximal, bool zeroed,
                                const char *typeName) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal;
    if (maximal >= 0 && p.growth.initial > maximal) {
        p.growth.initial = maximal;
    }
    p.growth.increment = -1;
    p.zeroBufferContent = zeroed ? 1 : 0;
    return REDAFastBufferPool_newWithParams(size > 0 ? size : 1, alignment > 0 ? alignment : 8,
                                            nullptr, nullptr, nullptr, nullptr, &p, typeName, 0);
}

// bound + extra, unlimited (-1) staying unlimited.
int32_t plus(int32_t bound, int32_t extra) {
    return bound < 0 ? -1 : bound + extra;
}

bool makePool(REDAFastBufferPool **pool, int size, int alignment, int initial, int maximal,
              bool zeroed, const char *typeName, const char *failureText) {
    *pool = alignedPool(size, alignment, initial, maximal, zeroed, typeName);
    if (*pool == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, failureText);
        return false;
    }
    return true;
}

// Pools and caches in creation order.
bool createPoolsAndCaches(WriterHistoryOdbc *h) {
    const WriterHistoryOdbcShape &s = h->shape;
    const WriterHistoryOdbcAttributes &a = h->attributes;
    const int32_t instanceInitial = s.keyed ? a.instanceCacheInitSize + 1 : 1;
    const int32_t instanceMax = s.keyed ? plus(a.instanceCacheMaxSize, 2) : 1;
    if (!makePool(&h->instancePool, sizeof(WriterHistoryOdbcInstance), 8, instanceInitial,
                  instanceMax, true, "struct WriterHistoryOdbcInstance",
                  "allocate instance buffer pool")) {
        return false;
    }
    if (s.keyed && !WriterHistoryOdbcCache_new(
                       &h->instanceCache, WriterHistoryOdbcPlugin_compareInstance,
                       WriterHistoryOdbcPlugin_instanceCanRemoveFromCache,
                       WriterHistoryOdbcPlugin_instanceCacheOnRemove, h, a.instanceCacheMaxSize)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create instance cache");
        return false;
    }
    for (uint32_t i = 0; i < s.encapsulationCount; ++i) {
        if (s.instanceKeyDataSize[i] != 0 &&
            !makePool(&h->keyDataPools[i], s.instanceKeyDataSize[i], h->keyDataAlignment[i],
                      instanceInitial, instanceMax, false, "unsigned char",
                      "allocate key data buffer pool")) {
            return false;
        }
    }
    if (s.encapsulationCount > 1 &&
        !makePool(&h->keyDataArrayPool, static_cast<int>(sizeof(REDABuffer) * s.encapsulationCount),
                  8, instanceInitial, instanceMax, true, "struct REDABuffer",
                  "allocate key data array pool")) {
        return false;
    }
    const int32_t sampleInitial = a.sampleCacheInitSize + 1;
    const int32_t sampleMax = plus(a.sampleCacheMaxSize, 34);
    if (!makePool(&h->samplePool, sizeof(WriterHistoryOdbcSample), 8, sampleInitial, sampleMax,
                  true, "struct WriterHistoryOdbcSample", "allocate sample buffer pool")) {
        return false;
    }
    if (!WriterHistoryOdbcCache_new(&h->sampleCache, WriterHistoryOdbcPlugin_compareSample,
                                    WriterHistoryOdbcPlugin_sampleCanRemoveFromCache,
                                    WriterHistoryOdbcPlugin_sampleCacheOnRemove, h,
                                    a.sampleCacheMaxSize)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create sample cache");
        return false;
    }
    const uint32_t entries = s.encapsulationCount > 0 ? s.encapsulationCount : 1;
    return makePool(&h->serializedDataPool,
                    static_cast<int>(sizeof(MIGGeneratorSerializedData) * entries), 8,
                    sampleInitial, sampleMax, true, "struct MIGGeneratorSerializedData",
                    "allocate serialized data buffer pool");
}

bool createAllocatorAndQosPools(WriterHistoryOdbc *h) {
    WriterHistoryOdbcShape &s = h->shape;
    const WriterHistoryOdbcAttributes &a = h->attributes;
    int32_t largest = 0;
    int32_t alignment = 1;
    for (uint32_t i = 0; i < s.encapsulationCount; ++i) {
        largest = s.sampleUserDataSize[i] > largest ? s.sampleUserDataSize[i] : largest;
        alignment = h->userDataAlignment[i] > alignment ? h->userDataAlignment[i] : alignment;
    }
    if (h->callbacks.newAllocator != nullptr) {
        h->sampleAllocator =
            h->callbacks.newAllocator(&h->callbacks, largest, alignment, a.sampleCacheInitSize + 1);
        if (h->sampleAllocator == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "newAllocator");
            return false;
        }
        h->sampleAllocatorReady = 1;
    }
    if (a.databaseSampleBufferMaxSize > 0) {
        for (uint32_t i = 0; i < s.encapsulationCount; ++i) {
            if (s.sampleUserDataSize[i] > a.databaseSampleBufferMaxSize) {
                s.sampleUserDataSize[i] = a.databaseSampleBufferMaxSize;
            }
        }
    }
    const int32_t sampleInitial = a.sampleCacheInitSize + 1;
    const int32_t sampleMax = plus(a.sampleCacheMaxSize, 34);
    if (!makePool(&h->inlineQosPool, s.sampleInlineQosDataSize, h->inlineQosAlignment,
                  sampleInitial, sampleMax < 0 ? -1 : 2 * sampleMax, true, "unsigned char",
                  "allocate protocol parameter pool")) {
        return false;
    }
    return a.inMemoryState != 1 ||
           makePool(&h->sampleInfoPool, sizeof(WriterHistoryOdbcSampleInfo), 8,
                    h->property.initialSamples, h->property.maxSamples, true,
                    "struct WriterHistoryOdbcSampleInfo", "allocate sample info pool");
}

// The row records and the storage the statements bind to.
bool createRowRecords(WriterHistoryOdbc *h, REDAWorker *worker) {
    if (!WriterHistoryOdbcPlugin_allocateInstance(&h->rowInstance, h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "allocate ODBC instance");
        return false;
    }
    if (!WriterHistoryOdbcPlugin_allocateSample(&h->rowSample, h, 0, 0, 0, 1, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "allocate ODBC sample");
        return false;
    }
    // The payload columns are bound to buffers of the history's own, at the
    // full user data size of each encapsulation.
    char *keyBuffers[WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS] = {};
    for (uint32_t i = 0; i < h->shape.encapsulationCount; ++i) {
        keyBuffers[i] = h->rowInstance->keyData[i].pointer;
        const int32_t size = h->shape.sampleUserDataSize[i];
        if (size > 0) {
            MOXOsapiHeap_allocateBufferNotAligned(&h->rowPayload[i], size);
            if (h->rowPayload[i] == nullptr) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "allocate ODBC sample");
                return false;
            }
        }
    }
    WriterHistoryOdbcRow_initialize(&h->row, &h->shape, keyBuffers, h->rowPayload,
                                    h->rowSample->protocolParameters.pointer);
    clearKeyHash(&h->row.sample.parent.generatorSample.keyHash);
    return true;
}

} // namespace
} // namespace pavo::writer_history

extern "C" {

void WriterHistoryOdbc_fillShape(struct WriterHistoryOdbc *h,
                                 const struct PAVO_WriterHistory_Property *p) {
    WriterHistoryOdbcShape &s = h->shape;
    s = WriterHistoryOdbcShape{};
    s.keyed = p->singleInstance ? 0 : 1;
    s.encapsulationCount = p->encapsulationCount < WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS
                               ? p->encapsulationCount
                               : WRITER_HISTORY_ODBC_MAX_ENCAPSULATIONS;
    for (uint32_t i = 0; i < s.encapsulationCount; ++i) {
        s.encapsulationId[i] =
            p->encapsulations != nullptr ? static_cast<uint16_t>(p->encapsulations[i].id) : 0;
        if (p->instanceKeyDataSize != nullptr) {
            s.instanceKeyDataSize[i] = p->instanceKeyDataSize[i].size;
            h->keyDataAlignment[i] = p->instanceKeyDataSize[i].alignment;
        }
        if (p->sampleSerializedDataSize != nullptr) {
            s.sampleUserDataSize[i] = p->sampleSerializedDataSize[i].size;
            h->userDataAlignment[i] = p->sampleSerializedDataSize[i].alignment;
        }
    }
    s.sampleInlineQosDataSize = p->sampleInlineQosSize.size;
    h->inlineQosAlignment = p->sampleInlineQosSize.alignment;
    s.instancesInSnOrder = p->keyedListBySnEnabled ? 1 : 0;
    s.writerGuid = h->writerGuid;
}

int WriterHistoryOdbc_createResources(struct WriterHistoryOdbc *h, struct REDAWorker *worker) {
    const uint32_t n = h->shape.encapsulationCount > 0 ? h->shape.encapsulationCount : 1;
    MOXOsapiHeap_allocateArray(&h->keyDataIndicators, n, int64_t);
    MOXOsapiHeap_allocateArray(&h->userDataIndicators, n, int64_t);
    if (h->keyDataIndicators == nullptr || h->userDataIndicators == nullptr) {
        WriterHistoryLog_fatal(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(n),
                               static_cast<int>(sizeof(int64_t)));
        return 0;
    }
    REDAInlineList_initialize(&h->instanceList);
    REDAInlineList_initialize(&h->disposedInstanceList);
    REDAInlineList_initialize(&h->unregisteredInstanceList);
    REDAInlineList_initialize(&h->emptyUnregisteredList);
    REDAInlineList_initialize(&h->emptyDisposedList);
    REDAInlineList_initialize(&h->emptyAliveList);
    REDAInlineList_initialize(&h->readerCursors);
    return createPoolsAndCaches(h) && createAllocatorAndQosPools(h) && createRowRecords(h, worker)
               ? 1
               : 0;
}

void WriterHistoryOdbc_releaseResources(struct WriterHistoryOdbc *h, struct REDAWorker *worker) {
    if (h->sampleInfoListReady) {
        while (REDASkiplistNode *node = skiplistFirst(&h->sampleInfoList)) {
            WriterHistoryOdbc_removeSampleInfoByPtr(
                h, static_cast<WriterHistoryOdbcSampleInfo *>(node->userData), worker);
        }
        REDASkiplist_finalize(&h->sampleInfoList);
        REDASkiplist_deleteDefaultAllocator(&h->sampleInfoListDescription);
        h->sampleInfoListReady = 0;
    }
    if (h->rowInstance != nullptr) {
        WriterHistoryOdbc_returnInstance(h, h->rowInstance);
        h->rowInstance = nullptr;
    }
    if (h->rowSample != nullptr) {
        WriterHistoryOdbcPlugin_freeSample(h, h->rowSample);
        h->rowSample = nullptr;
    }
    for (char *&payload : h->rowPayload) {
        if (payload != nullptr) {
            MOXOsapiHeap_freeBufferNotAligned(payload);
            payload = nullptr;
        }
    }
    void *record = nullptr;
    if (h->sampleCache.ready) {
        WriterHistoryOdbcCache_resetIteration(&h->sampleCache);
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->sampleCache)) {
            WriterHistoryOdbcPlugin_freeSample(h, static_cast<WriterHistoryOdbcSample *>(record));
        }
        WriterHistoryOdbcCache_delete(&h->sampleCache);
    }
    if (h->sampleAllocatorReady && h->callbacks.deleteAllocator != nullptr) {
        h->callbacks.deleteAllocator(h->sampleAllocator);
    }
    h->sampleAllocatorReady = 0;
    h->sampleAllocator = nullptr;
    REDAFastBufferPool **pools[] = {&h->serializedDataPool, &h->inlineQosPool, &h->samplePool,
                                    &h->sampleInfoPool};
    for (REDAFastBufferPool **pool : pools) {
        REDAFastBufferPool_delete(*pool);
        *pool = nullptr;
    }
    if (h->instanceCache.ready) {
        WriterHistoryOdbcCache_resetIteration(&h->instanceCache);
        while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
            WriterHistoryOdbcPlugin_freeInstance(h,
                                                 static_cast<WriterHistoryOdbcInstance *>(record));
        }
        WriterHistoryOdbcCache_delete(&h->instanceCache);
    }
    for (REDAFastBufferPool *&pool : h->keyDataPools) {
        REDAFastBufferPool_delete(pool);
        pool = nullptr;
    }
    REDAFastBufferPool_delete(h->keyDataArrayPool);
    h->keyDataArrayPool = nullptr;
    REDAFastBufferPool_delete(h->instancePool);
    h->instancePool = nullptr;
    if (h->keyDataIndicators != nullptr) {
        MOXOsapiHeap_freeArray(h->keyDataIndicators);
        h->keyDataIndicators = nullptr;
    }
    if (h->userDataIndicators != nullptr) {
        MOXOsapiHeap_freeArray(h->userDataIndicators);
        h->userDataIndicators = nullptr;
    }
}

} // extern "C"
