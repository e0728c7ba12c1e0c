// Bloom filters over bit vectors.
#include "reda/reda_bloomFilter.h"

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

#include <cstring>

#define BLOOM_SUBMODULE REDA_SUBMODULE_MASK_BLOOM_FILTER

// The element type's name is what heap monitoring records for the hashes.
typedef uint32_t MOX_UINT32;

namespace {

inline void setBit(struct REDABitVector *v, uint32_t bit) {
    v->data[bit / 8] = static_cast<uint8_t>(v->data[bit / 8] | (1u << (bit % 8)));
}

inline bool testBit(const struct REDABitVector *v, uint32_t bit) {
    return (v->data[bit / 8] & (1u << (bit % 8))) != 0;
}

uint32_t bitCountOf(const struct REDABloomFilter *filter) {
    return filter->bits != nullptr ? static_cast<uint32_t>(filter->bits->bitCount) : 0;
}

// Runs the hash function into the scratch array; false without one.
bool hashElement(struct REDABloomFilter *filter, const void *element, uint32_t length) {
    if (filter->hashDefinition.hashFunction == nullptr) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "no hash function");
        return false;
    }
    filter->hashDefinition.hashFunction(filter->hashes, filter->hashCount, element, length);
    return true;
}

} // namespace

extern "C" {

int REDABloomFilter_initialize(struct REDABloomFilter *filter, uint32_t bitCount,
                               uint16_t hashCount,
                               const struct REDABloomFilterHashDefinition *hashDefinition) {
    if (filter == nullptr)
        return 0;
    memset(filter, 0, sizeof(*filter));
    if (hashDefinition != nullptr)
        filter->hashDefinition = *hashDefinition;
    filter->bits = REDABitVector_new(bitCount);
    if (filter->bits == nullptr) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_CREATION_FAILURE_s, "REDABitVector");
        REDABloomFilter_finalize(filter);
        return 0;
    }
    if (!MOXOsapiHeap_allocateArray(&filter->hashes, hashCount, MOX_UINT32)) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                          static_cast<int>(hashCount), 4);
        REDABloomFilter_finalize(filter);
        return 0;
    }
    filter->hashCount = hashCount;
    return 1;
}

void REDABloomFilter_finalize(struct REDABloomFilter *filter) {
    if (filter == nullptr)
        return;
    REDABitVector_delete(filter->bits);
    filter->bits = nullptr;
    MOXOsapiHeap_freeArray(filter->hashes);
    filter->hashes = nullptr;
}

struct REDABloomFilter *
REDABloomFilter_new(uint32_t bitCount, uint16_t hashCount,
                    const struct REDABloomFilterHashDefinition *hashDefinition) {
    struct REDABloomFilter *filter = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&filter, struct REDABloomFilter)) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(struct REDABloomFilter)));
        return nullptr;
    }
    if (!REDABloomFilter_initialize(filter, bitCount, hashCount, hashDefinition)) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_INIT_FAILURE_s, "REDABloomFilter");
        MOXOsapiHeap_freeStructure(filter);
        return nullptr;
    }
    return filter;
}

void REDABloomFilter_delete(struct REDABloomFilter *filter) {
    if (filter == nullptr)
        return;
    REDABloomFilter_finalize(filter);
    MOXOsapiHeap_freeStructure(filter);
}

void REDABloomFilter_addFromHashes(struct REDABloomFilter *filter, const uint32_t *hashes) {
    uint32_t n = bitCountOf(filter);
    if (n == 0 || (hashes == nullptr && filter->hashCount != 0))
        return;
    for (uint16_t i = 0; i < filter->hashCount; ++i)
        setBit(filter->bits, hashes[i] % n);
    if (filter->elementCount != 0xFFFFFFFFu)
        ++filter->elementCount;
}

void REDABloomFilter_add(struct REDABloomFilter *filter, const void *element, uint32_t length) {
    if (filter == nullptr || !hashElement(filter, element, length))
        return;
    REDABloomFilter_addFromHashes(filter, filter->hashes);
}

int REDABloomFilter_queryFromHashes(const struct REDABloomFilter *filter, const uint32_t *hashes) {
    uint32_t n = bitCountOf(filter);
    if (n == 0 || filter->hashCount == 0 || hashes == nullptr)
        return 1;
    for (uint16_t i = 0; i < filter->hashCount; ++i) {
        if (!testBit(filter->bits, hashes[i] % n))
            return 0;
    }
    return 1;
}

int REDABloomFilter_query(struct REDABloomFilter *filter, const void *element, uint32_t length) {
    if (filter == nullptr)
        return 1;
    if (filter->hashCount == 0)
        return 1;
    // Without a hash function nothing can be ruled out.
    if (!hashElement(filter, element, length))
        return 1;
    return REDABloomFilter_queryFromHashes(filter, filter->hashes);
}

void REDABloomFilter_empty(struct REDABloomFilter *filter) {
    if (filter == nullptr)
        return;
    REDABitVector_zero(filter->bits);
    filter->elementCount = 0;
}

void REDABloomFilter_fill(struct REDABloomFilter *filter) {
    if (filter == nullptr)
        return;
    REDABitVector_one(filter->bits);
    filter->elementCount = bitCountOf(filter);
}

int REDABloomFilter_size(const struct REDABloomFilter *filter) {
    return filter != nullptr ? REDABitVector_size(filter->bits) : 0;
}

int REDABloomFilter_copy(struct REDABloomFilter *destination,
                         const struct REDABloomFilter *source) {
    if (destination == nullptr || source == nullptr)
        return 0;
    if (destination == source)
        return 1;
    if (destination->bits == nullptr || source->bits == nullptr ||
        !REDABitVector_copy(destination->bits, source->bits)) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "copy bit vector");
        return 0;
    }
    if (destination->hashCount != source->hashCount) {
        uint32_t *hashes = destination->hashes;
        if (!MOXOsapiHeap_reallocateArray(&hashes, source->hashCount, MOX_UINT32)) {
            REDALog_exception(BLOOM_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              static_cast<int>(source->hashCount), 4);
            return 0;
        }
        destination->hashes = hashes;
    }
    destination->hashCount = source->hashCount;
    destination->elementCount = source->elementCount;
    destination->hashDefinition = source->hashDefinition;
    return 1;
}

struct REDABloomFilter *REDABloomFilter_union(struct REDABloomFilter *destination,
                                              const struct REDABloomFilter *source) {
    if (destination == nullptr || source == nullptr)
        return nullptr;
    if (destination->hashCount != source->hashCount) {
        if (MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                             MOX_LOG_BIT_EXCEPTION, BLOOM_SUBMODULE)) {
            MOXLogParamString_printWithParams(
                0, MOX_LOG_BIT_EXCEPTION, 0, __FILE__, __LINE__, __func__,
                "%s: hash count mismatch (%d != %d)\n", "REDABloomFilter_union",
                static_cast<int>(destination->hashCount), static_cast<int>(source->hashCount));
        }
        return nullptr;
    }
    // Filters of different sizes would map hash values to different bits.
    if (bitCountOf(destination) != bitCountOf(source) ||
        REDABitVector_or(destination->bits, source->bits) == nullptr) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_ANY_s, "bit vector OR operation");
        return nullptr;
    }
    uint64_t sum = static_cast<uint64_t>(destination->elementCount) + source->elementCount;
    destination->elementCount = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    return destination;
}

int REDABloomFilter_scale(struct REDABloomFilter *filter, uint32_t factor) {
    if (filter == nullptr)
        return 0;
    if (factor == 0)
        return 1;
    uint32_t n = bitCountOf(filter);
    if (n == 0 || factor > 0xFFFFFFFFu / n) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_ANY_s,
                          "scale factor causes the new size to be bigger than maximum allowed");
        return 0;
    }
    struct REDABitVector *scaled = REDABitVector_new(n * factor);
    if (scaled == nullptr) {
        REDALog_exception(BLOOM_SUBMODULE, &MOX_LOG_CREATION_FAILURE_s,
                          "REDABitVector for new size");
        return 0;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (!testBit(filter->bits, i))
            continue;
        for (uint32_t j = 0; j < factor; ++j)
            setBit(scaled, i + j * n);
    }
    REDABitVector_delete(filter->bits);
    filter->bits = scaled;
    return 1;
}

int REDABloomFilter_compare(const struct REDABloomFilter *a, const struct REDABloomFilter *b) {
    if (a == b)
        return 0;
    if (a->elementCount != b->elementCount)
        return static_cast<int32_t>(a->elementCount - b->elementCount);
    if (a->hashCount != b->hashCount)
        return static_cast<int>(a->hashCount) - static_cast<int>(b->hashCount);
    if (a->bits == nullptr || b->bits == nullptr)
        return a->bits == b->bits ? 0 : (a->bits == nullptr ? -1 : 1);
    return REDABitVector_compare(a->bits, b->bits);
}

int REDABloomFilter_equals(const struct REDABloomFilter *a, const struct REDABloomFilter *b) {
    return REDABloomFilter_compare(a, b) == 0 ? 1 : 0;
}

void REDABlooFilterHashDefinitionHelper_getHashesFromMd5(uint32_t *hashes,
                                                         const unsigned char digest[16]) {
    memcpy(hashes, digest, 16);
}

} // extern "C"
