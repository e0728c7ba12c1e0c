/* reda/reda_bloomFilter.h: a Bloom filter over a bit vector, with a fixed
 * number of hash values per element produced by a caller-supplied hash
 * function. No lock, not even for queries: add and query share the filter's
 * scratch array of hash values. */
#ifndef reda_bloomFilter_h
#define reda_bloomFilter_h
#include "osapi/osapi_export.h"
#include "reda/reda_bitVector.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_SUBMODULE_MASK_BLOOM_FILTER 0x10000

/* Fills hashes[0..hashCount-1] for the element; the result is not used. */
typedef int (*REDABloomFilterHashFunction)(uint32_t *hashes, uint16_t hashCount,
                                           const void *element, uint32_t length);

struct REDABloomFilterHashDefinition {
    void *param; /* kept, not used by the filter */
    REDABloomFilterHashFunction hashFunction;
};

struct REDABloomFilter {
    struct REDABitVector *bits;
    uint16_t hashCount;
    uint32_t *hashes; /* hashCount values, scratch of add and query */
    struct REDABloomFilterHashDefinition hashDefinition;
    uint32_t elementCount; /* saturating */
};

PAVO_EXPORT struct REDABloomFilter *
REDABloomFilter_new(uint32_t bitCount, uint16_t hashCount,
                    const struct REDABloomFilterHashDefinition *hashDefinition);
PAVO_EXPORT int
REDABloomFilter_initialize(struct REDABloomFilter *filter, uint32_t bitCount, uint16_t hashCount,
                           const struct REDABloomFilterHashDefinition *hashDefinition);
PAVO_EXPORT void REDABloomFilter_finalize(struct REDABloomFilter *filter);
PAVO_EXPORT void REDABloomFilter_delete(struct REDABloomFilter *filter);

PAVO_EXPORT void REDABloomFilter_add(struct REDABloomFilter *filter, const void *element,
                                     uint32_t length);
/* hashes holds hashCount values. */
PAVO_EXPORT void REDABloomFilter_addFromHashes(struct REDABloomFilter *filter,
                                               const uint32_t *hashes);
/* 1 when the element may be present, 0 when it certainly is not. */
PAVO_EXPORT int REDABloomFilter_query(struct REDABloomFilter *filter, const void *element,
                                      uint32_t length);
PAVO_EXPORT int REDABloomFilter_queryFromHashes(const struct REDABloomFilter *filter,
                                                const uint32_t *hashes);

PAVO_EXPORT void REDABloomFilter_empty(struct REDABloomFilter *filter);
PAVO_EXPORT void REDABloomFilter_fill(struct REDABloomFilter *filter);
PAVO_EXPORT int REDABloomFilter_size(const struct REDABloomFilter *filter);

PAVO_EXPORT int REDABloomFilter_copy(struct REDABloomFilter *destination,
                                     const struct REDABloomFilter *source);
/* ORs source into destination (equal hash counts only): destination or NULL. */
PAVO_EXPORT struct REDABloomFilter *REDABloomFilter_union(struct REDABloomFilter *destination,
                                                          const struct REDABloomFilter *source);
/* Repeats the bits factor times (0 keeps the filter); 1 or 0. */
PAVO_EXPORT int REDABloomFilter_scale(struct REDABloomFilter *filter, uint32_t factor);
PAVO_EXPORT int REDABloomFilter_compare(const struct REDABloomFilter *a,
                                        const struct REDABloomFilter *b);
PAVO_EXPORT int REDABloomFilter_equals(const struct REDABloomFilter *a,
                                       const struct REDABloomFilter *b);

/* The digest's four 32-bit words, in host order, as hashes[0..3]. */
PAVO_EXPORT void
REDABlooFilterHashDefinitionHelper_getHashesFromMd5(uint32_t *hashes,
                                                    const unsigned char digest[16]);

PAVO_END_C_DECLS
#endif
