/* reda/reda_thresholdBuffer.h: byte buffers of any size, from a fixed pool up
 * to a threshold and allocated one by one above it. Each buffer carries a tag
 * naming its pool, so that foreign and double returns are reported. No lock:
 * the owner serializes access. */
#ifndef reda_thresholdBuffer_h
#define reda_thresholdBuffer_h
#include "osapi/osapi_export.h"
#include "reda/reda_fastBuffer.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_THRESHOLD_BUFFER_POOL_TAG_FIXED 0x5E555551u
#define REDA_THRESHOLD_BUFFER_POOL_TAG_DYNAMIC 0x5E555552u
#define REDA_THRESHOLD_BUFFER_POOL_TAG_RETURNED 0x7B9B9B9Bu

struct REDAThresholdBufferPoolProperty {
    int32_t threshold;          /* largest request of the fixed pool; 0: none */
    int32_t dynamicPoolEnabled; /* 1: larger requests are allocated one by one */
    int32_t bufferAlignment;    /* -1: 16 */
    /* Growth for both pools; multiThreadedAccess must be 0, dynamicAlloc is ignored. */
    struct REDAFastBufferPoolProperty poolProperty;
};

struct REDAThresholdBufferPool {
    int32_t buffersInUse; /* from both pools */
    int32_t threshold;
    int32_t headerSize; /* the tag's room, a multiple of the alignment */
    struct REDAFastBufferPool *fixedPool;
    struct REDAFastBufferPool *dynamicPool;
};

PAVO_EXPORT int REDAThresholdBufferPoolProperty_isConsistent(
    const struct REDAThresholdBufferPoolProperty *property);
PAVO_EXPORT int
REDAThresholdBufferPool_initialize(struct REDAThresholdBufferPool *pool,
                                   const struct REDAThresholdBufferPoolProperty *property);
PAVO_EXPORT struct REDAThresholdBufferPool *
REDAThresholdBufferPool_new(const struct REDAThresholdBufferPoolProperty *property);
PAVO_EXPORT void REDAThresholdBufferPool_finalize(struct REDAThresholdBufferPool *pool);
PAVO_EXPORT void REDAThresholdBufferPool_delete(struct REDAThresholdBufferPool *pool);
/* A buffer of at least size bytes at the pool's alignment, or NULL. */
PAVO_EXPORT void *REDAThresholdBufferPool_getBuffer(struct REDAThresholdBufferPool *pool, int size);
/* NULL is ignored; a foreign or returned buffer is reported and left alone. */
PAVO_EXPORT void REDAThresholdBufferPool_returnBuffer(struct REDAThresholdBufferPool *pool,
                                                      void *buffer);

PAVO_END_C_DECLS
#endif
