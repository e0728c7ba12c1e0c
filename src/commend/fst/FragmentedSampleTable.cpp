// Reassembly of fragmented samples, one table per remote writer.
#include "commend/commend_fragmentedSampleTable.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "commend/fragmentedSampleOrder.hpp"
#include "common/UtilitySubmodule.h"
#include "log/CommendLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/reda_fastBuffer.h"
#include "reda/sequenceNumber.hpp"

namespace {

constexpr int64_t kNodeBits = COMMEND_FRAGMENTED_SAMPLE_BITMAP_NODE_BITS;
constexpr uint32_t kSizeMax = 2147483647u;
constexpr int32_t kUnlimited = -1;

using Info = COMMENDFragmentedSampleInfo;
using Table = COMMENDFragmentedSampleTable;
using Pool = COMMENDFragmentedSampleTableResourcePool;

Info *fromSnNode(REDAInlineListNode *node) {
    return reinterpret_cast<Info *>(reinterpret_cast<char *>(node) - offsetof(Info, snNode));
}

Info *fromCreationNode(REDAInlineListNode *node) {
    return reinterpret_cast<Info *>(reinterpret_cast<char *>(node) - offsetof(Info, creationNode));
}

using pavo::reda::snCompare;

int32_t clampToInt32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A growth of initial buffers, at most maximal (negative: unlimited).
REDAFastBufferPoolProperty poolProperty(int64_t initial, int64_t maximal, bool zeroFill) {
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    const int32_t max = maximal < 0 ? REDA_FAST_BUFFER_POOL_UNLIMITED : clampToInt32(maximal);
    int32_t start = clampToInt32(std::max<int64_t>(initial, 0));
    if (max >= 0) {
        start = std::min(start, max);
    }
    property.growth = REDAFastBufferPoolGrowthProperty{start, max, -1};
    property.zeroBufferContent = zeroFill ? 1 : 0;
    return property;
}

REDAFastBufferPool *newPool(int bufferSize, int alignment, const REDAFastBufferPoolProperty &p) {
    return REDAFastBufferPool_newWithParams(bufferSize, alignment, nullptr, nullptr, nullptr,
                                            nullptr, &p, nullptr, 0);
}

// Lookup from the highest entry down; stops at the first lower one.
Info *findEntry(Table *table, const REDASequenceNumber &sn) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&table->snList); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        Info *entry = fromSnNode(node);
        const int c = snCompare(entry->sn, sn);
        if (c == 0) {
            return entry;
        }
        if (c < 0) {
            return nullptr;
        }
    }
    return nullptr;
}

// The lowest entry, then each higher one; nullptr past the highest.
Info *lowestEntry(Table *table) {
    REDAInlineListNode *node = REDAInlineList_getLast(&table->snList);
    return node == nullptr ? nullptr : fromSnNode(node);
}

Info *nextHigher(Table *table, Info *entry) {
    REDAInlineListNode *prev = REDAInlineListNode_getPrev(&entry->snNode);
    return prev == nullptr || prev == &table->snList.sentinel ? nullptr : fromSnNode(prev);
}

// The last zero-based fragment index that node k looks at.
REDASequenceNumber lastIndexOfNode(const Info &entry, int64_t k) {
    const int64_t last = std::min<int64_t>(entry.fragmentCount - 1, kNodeBits * k + kNodeBits - 1);
    return REDASequenceNumber{0, static_cast<uint32_t>(last)};
}

// The first node with a missing fragment and how many it misses.
BitmapNode *firstIncompleteNode(const Info &entry, int32_t *zeroCount) {
    int64_t k = 0;
    for (BitmapNode *node = entry.firstBitmapNode; node != nullptr; node = node->next, ++k) {
        const REDASequenceNumber last = lastIndexOfNode(entry, k);
        const int32_t zeros = MIGRtpsBitmap_getZeroCount(&node->bitmap, &last);
        if (zeros != 0) {
            *zeroCount = zeros;
            return node;
        }
    }
    return nullptr;
}

bool missingOf(const Info &entry, MIGRtpsBitmap *missing) {
    int32_t zeros = 0;
    BitmapNode *node = firstIncompleteNode(entry, &zeros);
    if (node == nullptr) {
        return false;
    }
    MIGRtpsBitmap result = node->bitmap;
    REDASequenceNumber first{};
    MIGRtpsBitmap_getFirstBit(&result, &first, 0);
    MIGRtpsBitmap_shift(&result, &first);
    MIGRtpsBitmap_truncateToZeroCount(&result, &first, zeros);
    MIGRtpsBitmap_invert(&result);
    *missing = result;
    return true;
}

bool paramsFromPool(const Pool &pool, int32_t length) {
    return pool.sampleParamsPool != nullptr && length <= pool.property.maxParamsSize;
}

void releaseParams(const Pool &pool, Info *entry) {
    if (entry->params == nullptr) {
        return;
    }
    if (paramsFromPool(pool, entry->paramsLength)) {
        REDAFastBufferPool_returnBuffer(pool.sampleParamsPool, entry->params);
    } else {
        MOXOsapiHeap_freeBufferAligned(entry->params);
    }
    entry->params = nullptr;
    entry->paramsLength = 0;
}

void releaseBitmapNodes(const Pool &pool, Info *entry) {
    BitmapNode *node = entry->firstBitmapNode;
    while (node != nullptr) {
        BitmapNode *next = node->next;
        REDAFastBufferPool_returnBuffer(pool.bitmapNodePool, node);
        node = next;
    }
    entry->firstBitmapNode = nullptr;
}

// The fragment-set nodes of a new entry, all bits clear.
bool takeBitmapNodes(const Pool &pool, Info *entry) {
    const int64_t count = (static_cast<int64_t>(entry->fragmentCount) + kNodeBits - 1) / kNodeBits;
    BitmapNode *last = nullptr;
    for (int64_t k = 0; k < count; ++k) {
        auto *node = static_cast<BitmapNode *>(
            REDAFastBufferPool_getBufferWithSize(pool.bitmapNodePool, -1));
        if (node == nullptr) {
            return false;
        }
        std::memset(node, 0, sizeof *node);
        node->bitmap.base = REDASequenceNumber{0, static_cast<uint32_t>(kNodeBits * k)};
        node->bitmap.numBits = static_cast<int32_t>(kNodeBits);
        node->prev = last;
        if (last == nullptr) {
            entry->firstBitmapNode = node;
        } else {
            last->next = node;
        }
        last = node;
    }
    return true;
}

// A pool that allocates each reassembly buffer keeps a few given back, so
// that a stream of large samples does not take a fresh zeroed allocation (and
// page faults) for every one.
bool keepsData(const Pool &pool) {
    return pool.sampleDataPoolIsShared == 0 && pool.property.dynamicSampleAlloc != 0;
}

// The smallest kept buffer of at least size bytes, out of its slot; nullptr
// when none is that large.
char *takeKept(Pool &pool, int32_t size, int32_t *capacity) {
    int best = -1;
    for (int i = 0; i < COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS; ++i) {
        if (pool.keptData[i] != nullptr && pool.keptCapacity[i] >= size &&
            (best < 0 || pool.keptCapacity[i] < pool.keptCapacity[best])) {
            best = i;
        }
    }
    if (best < 0) {
        return nullptr;
    }
    char *data = pool.keptData[best];
    *capacity = pool.keptCapacity[best];
    pool.keptData[best] = nullptr;
    pool.keptCapacity[best] = 0;
    return data;
}

// Gives every kept buffer back to the data pool; false when none was kept.
bool releaseKept(Pool &pool) {
    bool any = false;
    for (int i = 0; i < COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS; ++i) {
        if (pool.keptData[i] != nullptr) {
            REDAFastBufferPool_returnBuffer(pool.sampleDataPool, pool.keptData[i]);
            pool.keptData[i] = nullptr;
            pool.keptCapacity[i] = 0;
            any = true;
        }
    }
    return any;
}

// The entry's buffer back: kept in a free slot or in place of a smaller kept
// one (which goes back to the data pool), else back to the data pool.
void giveBackData(Pool &pool, Info *entry) {
    char *data = entry->sampleData;
    entry->sampleData = nullptr;
    if (data == nullptr) {
        return;
    }
    if (keepsData(pool)) {
        int slot = 0;
        for (int i = 1; i < COMMEND_FRAGMENTED_SAMPLE_KEPT_BUFFERS; ++i) {
            if (pool.keptData[slot] != nullptr &&
                (pool.keptData[i] == nullptr || pool.keptCapacity[i] < pool.keptCapacity[slot])) {
                slot = i;
            }
        }
        if (pool.keptData[slot] == nullptr || pool.keptCapacity[slot] < entry->sampleDataCapacity) {
            std::swap(data, pool.keptData[slot]);
            pool.keptCapacity[slot] = entry->sampleDataCapacity;
        }
    }
    if (data != nullptr) {
        REDAFastBufferPool_returnBuffer(pool.sampleDataPool, data);
    }
}

// The entry's reassembly buffer. Its bytes are not cleared: a sample is only
// handed up once every fragment's bytes were copied in. Kept buffers count
// against the data pool's maximum, so they go back before a refusal.
bool takeData(Pool &pool, Info *entry) {
    if (keepsData(pool)) {
        entry->sampleData = takeKept(pool, entry->sampleSize, &entry->sampleDataCapacity);
        if (entry->sampleData != nullptr) {
            return true;
        }
    }
    entry->sampleData = static_cast<char *>(
        REDAFastBufferPool_getBufferWithSize(pool.sampleDataPool, entry->sampleSize));
    if (entry->sampleData == nullptr && keepsData(pool) && releaseKept(pool)) {
        entry->sampleData = static_cast<char *>(
            REDAFastBufferPool_getBufferWithSize(pool.sampleDataPool, entry->sampleSize));
    }
    entry->sampleDataCapacity = entry->sampleSize;
    return entry->sampleData != nullptr;
}

// Takes what a new entry needs; on failure gives back what it took.
bool fillNewEntry(Pool &pool, Info *entry) {
    if (!takeData(pool, entry)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "newSampleInfoNode");
        return false;
    }
    if (!takeBitmapNodes(pool, entry)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "newBitmapNode");
        releaseBitmapNodes(pool, entry);
        giveBackData(pool, entry);
        return false;
    }
    return true;
}

// Inserts below the last entry with a higher number, keeping the list
// in descending order.
void linkEntry(Table *table, Info *entry) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&table->snList); node != nullptr;
         node = REDAInlineListNode_getNext(node)) {
        if (snCompare(fromSnNode(node)->sn, entry->sn) < 0) {
            REDAInlineList_addNodeBeforeEA(&table->snList, &entry->snNode, node);
            REDAInlineList_addNodeToFrontEA(&table->creationList, &entry->creationNode);
            return;
        }
    }
    REDAInlineList_addNodeToBackEA(&table->snList, &entry->snNode);
    REDAInlineList_addNodeToFrontEA(&table->creationList, &entry->creationNode);
}

// Keeps a copy of the inline QoS; a block longer than the pool's buffers
// comes from the heap at its own length.
bool storeParams(const Pool &pool, Info *entry, const REDABuffer &params, int32_t order,
                 int32_t *failReason) {
    char *copy = nullptr;
    if (paramsFromPool(pool, params.length)) {
        copy = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool.sampleParamsPool, -1));
        if (copy == nullptr) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "newSampleInfoNode");
            *failReason = COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES;
            return false;
        }
    } else if (!MOXOsapiHeap_allocateBufferAligned(&copy, params.length, 16)) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_MALLOC_FAILURE_d,
                        static_cast<unsigned>(params.length));
        *failReason = COMMEND_FST_FAIL_REASON_PARAMS_ALLOCATION;
        return false;
    }
    std::memcpy(copy, params.pointer, static_cast<size_t>(params.length));
    entry->params = copy;
    entry->paramsLength = params.length;
    entry->paramsLittleEndian = order;
    return true;
}

// The end (exclusive, in bytes) of zero-based fragment index i.
int64_t fragmentEnd(const Info &entry, int64_t index) {
    return std::min<int64_t>((index + 1) * entry.fragmentSize, entry.sampleSize);
}

// Finds or creates the entry of sn; order is the byte order of the
// submessage params came in (kept with them when they are stored).
int assertEntry(Table *table, const REDASequenceNumber *sn, int32_t sampleSize,
                int32_t fragmentSize, const REDABuffer *params, int32_t order,
                int32_t *failReason) {
    int32_t ignored = 0;
    int32_t *reason = failReason != nullptr ? failReason : &ignored;
    if (sampleSize <= 0 || fragmentSize <= 0) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "fragments inconsistent with existing data");
        *reason = COMMEND_FST_FAIL_REASON_INCONSISTENT;
        return 0;
    }
    Pool &pool = *table->pool;
    const int32_t fragmentCount = sampleSize / fragmentSize + (sampleSize % fragmentSize != 0);
    if (pool.property.maxFragmentsPerSample != kUnlimited &&
        fragmentCount > pool.property.maxFragmentsPerSample) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_ANY_s, "max_fragments_per_sample exceeded");
        *reason = COMMEND_FST_FAIL_REASON_TOO_MANY_FRAGMENTS;
        return 0;
    }
    Info *entry = findEntry(table, *sn);
    bool created = false;
    if (entry != nullptr) {
        if (entry->fragmentSize != fragmentSize || entry->sampleSize != sampleSize) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                            "fragments inconsistent with existing data");
            *reason = COMMEND_FST_FAIL_REASON_INCONSISTENT;
            return 0;
        }
    } else {
        // A negative limit bounds nothing.
        const int32_t limit = pool.property.maxFragmentedSamplesPerTable;
        if (limit >= 0 && table->sampleCount >= limit) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "maxFragmentedSamplesPerTable exceeded");
            *reason = COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES;
            return 0;
        }
        entry =
            static_cast<Info *>(REDAFastBufferPool_getBufferWithSize(pool.sampleInfoNodePool, -1));
        if (entry == nullptr) {
            COMMENDLog_warn(kSubmodule, &MOX_LOG_GET_FAILURE_s, "newSampleInfoNode");
            *reason = COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES;
            return 0;
        }
        std::memset(entry, 0, sizeof *entry);
        entry->paramsLittleEndian = -1;
        entry->sn = *sn;
        entry->fragmentSize = fragmentSize;
        entry->sampleSize = sampleSize;
        entry->fragmentCount = fragmentCount;
        if (!fillNewEntry(pool, entry)) {
            REDAFastBufferPool_returnBuffer(pool.sampleInfoNodePool, entry);
            *reason = COMMEND_FST_FAIL_REASON_OUT_OF_RESOURCES;
            return 0;
        }
        linkEntry(table, entry);
        ++table->sampleCount;
        created = true;
    }
    if (params != nullptr && params->length > 0 && params->pointer != nullptr &&
        entry->params == nullptr && !storeParams(pool, entry, *params, order, reason)) {
        if (created) {
            COMMENDFragmentedSampleTable_removeSample(table, entry, 1);
        }
        return 0;
    }
    return 1;
}

} // namespace

extern "C" {

struct COMMENDFragmentedSampleTableResourcePool *COMMENDFragmentedSampleTableResourcePool_new(
    const struct COMMENDFragmentedSampleTableResourcePoolProperty *property,
    struct REDAFastBufferPool *sharedDataPool) {
    if (property == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Pool *pool = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&pool, Pool)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(Pool)));
        return nullptr;
    }
    std::memset(pool, 0, sizeof *pool);
    pool->property = *property;
    const char *name = property->name != nullptr ? property->name : "unknown";
    const size_t length = std::strlen(name);
    if (!MOXOsapiHeap_allocateString(&pool->name, length)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d,
                             static_cast<int>(length));
        MOXOsapiHeap_freeStructure(pool);
        return nullptr;
    }
    std::memcpy(pool->name, name, length + 1);
    pool->property.name = pool->name;

    const COMMENDFragmentedSampleTableResourcePoolProperty &p = *property;
    pool->sampleInfoNodePool = newPool(static_cast<int>(sizeof(Info)), 8,
                                       poolProperty(p.initialSamples, p.maxSamples, true));
    if (pool->sampleInfoNodePool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sampleInfoNodePool");
        COMMENDFragmentedSampleTableResourcePool_delete(pool);
        return nullptr;
    }
    REDAFastBufferPoolProperty bitmapGrowth = poolProperty(3 * int64_t{p.initialSamples}, -1, true);
    if (p.maxFragmentsPerSample >= 1) {
        const int64_t k = p.maxFragmentsPerSample / kNodeBits + 1;
        bitmapGrowth =
            poolProperty(k * p.initialSamples, p.maxSamples < 0 ? -1 : k * p.maxSamples, true);
    }
    pool->bitmapNodePool = newPool(static_cast<int>(sizeof(BitmapNode)), 8, bitmapGrowth);
    if (pool->bitmapNodePool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "bitmapNodePool");
        COMMENDFragmentedSampleTableResourcePool_delete(pool);
        return nullptr;
    }
    if (sharedDataPool != nullptr) {
        pool->sampleDataPool = sharedDataPool;
        pool->sampleDataPoolIsShared = 1;
    } else {
        REDAFastBufferPoolProperty data = poolProperty(p.initialSamples, p.maxSamples, false);
        data.dynamicAlloc = p.dynamicSampleAlloc != 0 ? 1 : 0;
        pool->sampleDataPool = newPool(clampToInt32(p.maxSampleSize), 16, data);
        if (pool->sampleDataPool == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sampleDataPool");
            COMMENDFragmentedSampleTableResourcePool_delete(pool);
            return nullptr;
        }
    }
    if (p.maxParamsSize != kUnlimited) {
        pool->sampleParamsPool = newPool(std::max(p.maxParamsSize, 1), 16,
                                         poolProperty(p.initialSamples, p.maxSamples, true));
        if (pool->sampleParamsPool == nullptr) {
            COMMENDLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "sampleParamsPool");
            COMMENDFragmentedSampleTableResourcePool_delete(pool);
            return nullptr;
        }
    }
    return pool;
}

void COMMENDFragmentedSampleTableResourcePool_delete(
    struct COMMENDFragmentedSampleTableResourcePool *pool) {
    if (pool == nullptr) {
        return;
    }
    if (pool->tableCount > 0) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_DESTRUCTION_FAILURE_s,
                             "COMMENDFragmentedSampleTableResourcePool");
        return;
    }
    REDAFastBufferPool_delete(pool->bitmapNodePool);
    if (!pool->sampleDataPoolIsShared) {
        if (pool->sampleDataPool != nullptr) {
            releaseKept(*pool);
        }
        REDAFastBufferPool_delete(pool->sampleDataPool);
    }
    REDAFastBufferPool_delete(pool->sampleParamsPool);
    REDAFastBufferPool_delete(pool->sampleInfoNodePool);
    if (pool->name != nullptr) {
        MOXOsapiHeap_freeString(pool->name);
    }
    MOXOsapiHeap_freeStructure(pool);
}

struct COMMENDFragmentedSampleTable *
COMMENDFragmentedSampleTable_new(struct COMMENDFragmentedSampleTableResourcePool *pool) {
    if (pool == nullptr) {
        COMMENDLog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    Table *table = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&table, Table)) {
        COMMENDLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                             static_cast<int>(sizeof(Table)));
        return nullptr;
    }
    std::memset(table, 0, sizeof *table);
    REDAInlineList_initialize(&table->snList);
    REDAInlineList_initialize(&table->creationList);
    table->pool = pool;
    ++pool->tableCount;
    return table;
}

void COMMENDFragmentedSampleTable_delete(struct COMMENDFragmentedSampleTable *table) {
    if (table == nullptr) {
        return;
    }
    while (REDAInlineListNode *node = REDAInlineList_getFirst(&table->snList)) {
        COMMENDFragmentedSampleTable_removeSample(table, fromSnNode(node), 1);
    }
    --table->pool->tableCount;
    MOXOsapiHeap_freeStructure(table);
}

int COMMENDFragmentedSampleTable_checkSizes(struct COMMENDFragmentedSampleTable *table,
                                            uint32_t sampleSize, uint32_t endpointMaxSampleSize,
                                            uint16_t fragmentSize, uint16_t fragmentsInSubmessage,
                                            uint32_t fragmentStartingNum) {
    int ok = 1;
    if (sampleSize == 0) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "sampleSize is 0");
        ok = 0;
    } else if (sampleSize > kSizeMax) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "sampleSize is more than 2147483647");
        ok = 0;
    }
    if (fragmentSize == 0) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "fragmentSize is 0");
        ok = 0;
    } else if (fragmentSize > sampleSize) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s, "fragmentSize is more than sampleSize");
        ok = 0;
    }
    if (uint32_t{fragmentsInSubmessage} * fragmentSize > kSizeMax) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "numFragmentsInSubmessage * fragmentSize is more than 2147483647");
        ok = 0;
    }
    if (sampleSize > endpointMaxSampleSize) {
        COMMENDLog_warn(kSubmodule, &COMMEND_LOG_FRAGMENTED_SAMPLE_SIZE_EXCEEDS_ENDPOINT_MAX_uu,
                        sampleSize, endpointMaxSampleSize);
        ok = 0;
    }
    // The first fragment must start inside the sample: computed in 64 bits,
    // so no product wraps into range.
    const uint64_t offset =
        fragmentStartingNum == 0 ? 0 : (uint64_t{fragmentStartingNum} - 1) * fragmentSize;
    if (fragmentStartingNum == 0 || offset >= sampleSize) {
        COMMENDLog_warn(kSubmodule, &MOX_LOG_ANY_s,
                        "fragmentStartingNumber * fragmentSize is more than sampleSize");
        ok = 0;
    }
    if (table != nullptr && table->pool->property.dynamicSampleAlloc == 0 &&
        sampleSize > table->pool->property.maxSampleSize) {
        COMMENDLog_warn(kSubmodule, &COMMEND_LOG_SAMPLE_SIZE_EXCEEDS_MAX_SIZE_dd,
                        static_cast<int>(std::min(sampleSize, kSizeMax)),
                        static_cast<int>(std::min(table->pool->property.maxSampleSize, kSizeMax)));
        ok = 0;
    }
    return ok;
}

int COMMENDFragmentedSampleTable_assertSample(struct COMMENDFragmentedSampleTable *table,
                                              const struct REDASequenceNumber *sn,
                                              int32_t sampleSize, int32_t fragmentSize,
                                              const struct REDABuffer *params,
                                              int32_t *failReason) {
    return assertEntry(table, sn, sampleSize, fragmentSize, params, -1, failReason);
}

int COMMENDFragmentedSampleTable_addFragments(struct COMMENDFragmentedSampleTable *table,
                                              const struct REDASequenceNumber *sn,
                                              uint32_t fragmentStartingNum,
                                              uint32_t fragmentsInSubmessage,
                                              const struct REDABuffer *data,
                                              const struct MOXNtpTime *sourceTimestamp) {
    Info *entry = findEntry(table, *sn);
    if (entry == nullptr) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                            "Fragment bitmap");
        return 0;
    }
    const int64_t dataLength = data != nullptr && data->pointer != nullptr ? data->length : 0;
    if (fragmentStartingNum == 0 || fragmentsInSubmessage == 0 || dataLength <= 0) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                            "Fragment bitmap");
        return 0;
    }
    const int64_t first = int64_t{fragmentStartingNum} - 1;
    const int64_t last = first + fragmentsInSubmessage - 1;
    const int32_t maxFragments = table->pool->property.maxFragmentsPerSample;
    if (maxFragments != kUnlimited) {
        const int64_t maxfrags =
            first + (dataLength + entry->fragmentSize - 1) / entry->fragmentSize;
        if (maxfrags > maxFragments || last >= maxfrags) {
            COMMENDLog_template(
                MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                "Invalid fragment number input, lastFragmentNum = %u > maxfrags = %u",
                static_cast<unsigned>(last), static_cast<unsigned>(maxfrags));
            return 0;
        }
    }
    if (last >= entry->fragmentCount) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                            "Invalid fragment number input, lastFragmentNum = %u > maxfrags = %u",
                            static_cast<unsigned>(last),
                            static_cast<unsigned>(entry->fragmentCount));
        return 0;
    }
    // Only fragments whose bytes all came with this submessage count as
    // received, so that a complete sample never holds stale buffer bytes.
    const int64_t offset = first * entry->fragmentSize;
    const int64_t present = std::min<int64_t>(offset + dataLength, entry->sampleSize);
    // The last fragment whose end the bytes reach.
    const int64_t wholeUpTo =
        present >= entry->sampleSize ? entry->fragmentCount - 1 : present / entry->fragmentSize - 1;
    const int64_t marked = std::min(last, wholeUpTo);
    if (marked < first) {
        COMMENDLog_template(MOX_LOG_BIT_EXCEPTION, kSubmodule, &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                            "Fragment bitmap");
        return 0;
    }
    if (fragmentStartingNum == 1 && sourceTimestamp != nullptr) {
        entry->sourceTimestamp = *sourceTimestamp;
        entry->timestampSet = 1;
    }
    const REDASequenceNumber from{0, static_cast<uint32_t>(first)};
    const REDASequenceNumber to{0, static_cast<uint32_t>(marked)};
    int64_t k = 0;
    for (BitmapNode *node = entry->firstBitmapNode; node != nullptr && marked >= kNodeBits * k;
         node = node->next, ++k) {
        if (first <= kNodeBits * k + kNodeBits - 1) {
            MIGRtpsBitmap_fill(&node->bitmap, &from, &to, 1);
        }
    }
    std::memcpy(entry->sampleData + offset, data->pointer,
                static_cast<size_t>(fragmentEnd(*entry, marked) - offset));
    return 1;
}

int COMMENDFragmentedSampleTable_getData(struct COMMENDFragmentedSampleTable *table,
                                         const struct REDASequenceNumber *sn,
                                         struct REDABuffer *data, int32_t *hasParams,
                                         struct REDABuffer *params, int32_t *timestampSet,
                                         struct MOXNtpTime *sourceTimestamp) {
    Info *entry = findEntry(table, *sn);
    int32_t zeros = 0;
    if (entry == nullptr || firstIncompleteNode(*entry, &zeros) != nullptr) {
        return 0;
    }
    if (data != nullptr) {
        *data = REDABuffer{entry->sampleSize, entry->sampleData};
    }
    const bool withParams = entry->params != nullptr && entry->paramsLength > 0;
    if (hasParams != nullptr) {
        *hasParams = withParams ? 1 : 0;
    }
    if (params != nullptr && withParams) {
        *params = REDABuffer{entry->paramsLength, entry->params};
    }
    if (timestampSet != nullptr) {
        *timestampSet = entry->timestampSet;
    }
    if (sourceTimestamp != nullptr) {
        *sourceTimestamp = entry->sourceTimestamp;
    }
    return 1;
}

int COMMENDFragmentedSampleTable_getParams(struct COMMENDFragmentedSampleTable *table,
                                           struct REDABuffer *params,
                                           const struct REDASequenceNumber *sn) {
    Info *entry = findEntry(table, *sn);
    if (entry == nullptr || entry->params == nullptr || entry->paramsLength <= 0) {
        return 0;
    }
    *params = REDABuffer{entry->paramsLength, entry->params};
    return 1;
}

int COMMENDFragmentedSampleTable_getBitmap(struct COMMENDFragmentedSampleTable *table,
                                           const struct REDASequenceNumber *sn,
                                           struct MIGRtpsBitmap *missing) {
    for (Info *entry = lowestEntry(table); entry != nullptr; entry = nextHigher(table, entry)) {
        const int c = snCompare(entry->sn, *sn);
        if (c == 0) {
            return missingOf(*entry, missing) ? 1 : 0;
        }
        if (c > 0) {
            break;
        }
    }
    return 0;
}

int COMMENDFragmentedSampleTable_getFirstIncompleteSample(
    struct COMMENDFragmentedSampleTable *table, int32_t *found, struct REDASequenceNumber *sn,
    struct MIGRtpsBitmap *missing) {
    *found = 0;
    for (Info *entry = lowestEntry(table); entry != nullptr; entry = nextHigher(table, entry)) {
        if (missingOf(*entry, missing)) {
            *found = 1;
            *sn = entry->sn;
            break;
        }
    }
    return 1;
}

int COMMENDFragmentedSampleTable_visitIncompleteSamples(
    struct COMMENDFragmentedSampleTable *table, const struct REDASequenceNumber *first,
    const struct REDASequenceNumber *last, COMMENDFragmentedSampleTableIncompleteVisit visit,
    void *context) {
    MIGRtpsBitmap missing{};
    for (Info *entry = lowestEntry(table); entry != nullptr; entry = nextHigher(table, entry)) {
        if (snCompare(entry->sn, *last) > 0) {
            break;
        }
        if (snCompare(entry->sn, *first) >= 0 && missingOf(*entry, &missing)) {
            visit(context, &entry->sn, &missing);
        }
    }
    return 1;
}

int COMMENDFragmentedSampleTable_removeSampleBySn(struct COMMENDFragmentedSampleTable *table,
                                                  const struct REDASequenceNumber *sn,
                                                  int returnData) {
    if (Info *entry = findEntry(table, *sn); entry != nullptr) {
        COMMENDFragmentedSampleTable_removeSample(table, entry, returnData);
    }
    return 1;
}

int COMMENDFragmentedSampleTable_removeSamplesBelow(struct COMMENDFragmentedSampleTable *table,
                                                    const struct REDASequenceNumber *sn) {
    Info *entry = lowestEntry(table);
    while (entry != nullptr && snCompare(entry->sn, *sn) < 0) {
        Info *next = nextHigher(table, entry);
        COMMENDFragmentedSampleTable_removeSample(table, entry, 1);
        entry = next;
    }
    return 1;
}

void COMMENDFragmentedSampleTable_removeSample(struct COMMENDFragmentedSampleTable *table,
                                               struct COMMENDFragmentedSampleInfo *entry,
                                               int returnData) {
    Pool &pool = *table->pool;
    releaseBitmapNodes(pool, entry);
    if (returnData) {
        giveBackData(pool, entry);
    }
    entry->sampleData = nullptr;
    releaseParams(pool, entry);
    REDAInlineList_removeNodeEA(&table->snList, &entry->snNode);
    REDAInlineList_removeNodeEA(&table->creationList, &entry->creationNode);
    REDAFastBufferPool_returnBuffer(pool.sampleInfoNodePool, entry);
    --table->sampleCount;
}

struct COMMENDFragmentedSampleInfo *
COMMENDFragmentedSampleTable_getOldestSampleInfo(struct COMMENDFragmentedSampleTable *table) {
    REDAInlineListNode *node = REDAInlineList_getLast(&table->creationList);
    return node == nullptr ? nullptr : fromCreationNode(node);
}

int COMMENDFragmentedSampleTable_lookupOldestSn(struct COMMENDFragmentedSampleTable *table,
                                                struct REDASequenceNumber *sn) {
    const Info *entry = COMMENDFragmentedSampleTable_getOldestSampleInfo(table);
    if (entry == nullptr) {
        return 0;
    }
    *sn = entry->sn;
    return 1;
}

int COMMENDFragmentedSampleTable_lookupLowestSn(struct COMMENDFragmentedSampleTable *table,
                                                struct REDASequenceNumber *sn) {
    const Info *entry = lowestEntry(table);
    if (entry == nullptr) {
        return 0;
    }
    *sn = entry->sn;
    return 1;
}

int COMMENDFragmentedSampleTable_lookupHighestSn(struct COMMENDFragmentedSampleTable *table,
                                                 struct REDASequenceNumber *sn) {
    REDAInlineListNode *node = REDAInlineList_getFirst(&table->snList);
    if (node == nullptr) {
        return 0;
    }
    *sn = fromSnNode(node)->sn;
    return 1;
}

} // extern "C"

namespace pavo::commend {

int assertFragmentedSample(COMMENDFragmentedSampleTable *table, const REDASequenceNumber &sn,
                           int32_t sampleSize, int32_t fragmentSize, const REDABuffer *params,
                           bool paramsLittleEndian, int32_t *failReason) {
    return assertEntry(table, &sn, sampleSize, fragmentSize, params, paramsLittleEndian ? 1 : 0,
                       failReason);
}

int32_t fragmentedSampleParamsOrder(COMMENDFragmentedSampleTable *table,
                                    const REDASequenceNumber &sn) {
    const Info *entry = findEntry(table, sn);
    return entry != nullptr && entry->params != nullptr ? entry->paramsLittleEndian : -1;
}

} // namespace pavo::commend
