// Buffers of any size: a fixed pool up to the threshold, one-by-one
// allocation above it, each buffer tagged with its pool.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "reda/fastBuffer.hpp"
#include "reda/reda_thresholdBuffer.h"

namespace {

#define REDAThresholdLog(level, message, ...)                                                      \
    REDALog_logAt(level, REDA_SUBMODULE_MASK_THRESHOLD_POOL, message, ##__VA_ARGS__)

void logBacktrace() {
    if (MOXLog_logBacktrace == NULL) {
        return;
    }
    for (int i = 0; i < MOX_LOG_LEVEL_INDEX_COUNT; ++i) {
        if (MOXLog_getPrintMaskByLogLevel(i) & MOX_LOG_PRINT_BIT_BACKTRACE) {
            MOXLog_logBacktrace(0, 0, 0);
            return;
        }
    }
}

uint32_t *tagOf(const REDAThresholdBufferPool *pool, void *buffer) {
    return (uint32_t *)((char *)buffer - pool->headerSize);
}

} // namespace

extern "C" {

int REDAThresholdBufferPoolProperty_isConsistent(
    const struct REDAThresholdBufferPoolProperty *property) {
    const char *problem = NULL;
    const int32_t alignment = property->bufferAlignment;
    if (property->poolProperty.multiThreadedAccess) {
        problem = "multi threaded access not implemented in the threshold buffer pool yet!";
    } else if (alignment != -1 && (alignment <= 0 || (alignment & (alignment - 1)) != 0)) {
        problem = "invalid bufferAlignment";
    } else if (property->threshold == 0 && property->dynamicPoolEnabled == 0) {
        problem = "invalid settings, both the dynamic and fixed pool are disabled";
    } else if (property->threshold < 0) {
        problem = "The threshold must be a positive finite value.";
    } else if (alignment > 0 && property->threshold > 0x7FFFFFFF - alignment - 3) {
        problem = "The threshold must be a positive finite value.";
    }
    if (problem != NULL) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s, problem);
        return 0;
    }
    return 1;
}

int REDAThresholdBufferPool_initialize(struct REDAThresholdBufferPool *pool,
                                       const struct REDAThresholdBufferPoolProperty *property) {
    memset(pool, 0, sizeof(*pool));
    if (!REDAThresholdBufferPoolProperty_isConsistent(property)) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_PRECONDITION_FAILURE_s,
                         "inconsistent pool property");
        return 0;
    }
    const int32_t alignment = property->bufferAlignment == -1 ? 16 : property->bufferAlignment;
    pool->threshold = property->threshold;
    pool->headerSize = (alignment + 3) & ~(alignment - 1);
    struct REDAFastBufferPoolProperty poolProperty = property->poolProperty;
    if (pool->threshold != 0) {
        poolProperty.dynamicAlloc = 0;
        pool->fixedPool =
            REDAFastBufferPool_newWithParams(pool->headerSize + pool->threshold, alignment, NULL,
                                             NULL, NULL, NULL, &poolProperty, "alignment", 1);
        if (pool->fixedPool == NULL) {
            REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s,
                             "fixed size buffer pool");
            REDAThresholdBufferPool_finalize(pool);
            return 0;
        }
    }
    if (property->dynamicPoolEnabled == 1) {
        poolProperty.dynamicAlloc = 1;
        pool->dynamicPool = REDAFastBufferPool_newWithParams(1, alignment, NULL, NULL, NULL, NULL,
                                                             &poolProperty, "alignment", 1);
        if (pool->dynamicPool == NULL) {
            REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_CREATION_FAILURE_s,
                             "dynamic buffer pool");
            REDAThresholdBufferPool_finalize(pool);
            return 0;
        }
    }
    return 1;
}

struct REDAThresholdBufferPool *
REDAThresholdBufferPool_new(const struct REDAThresholdBufferPoolProperty *property) {
    struct REDAThresholdBufferPool *pool = NULL;
    MOXOsapiHeap_allocateStructure(&pool, struct REDAThresholdBufferPool);
    if (pool == NULL) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                         (int)sizeof(struct REDAThresholdBufferPool));
        return NULL;
    }
    if (!REDAThresholdBufferPool_initialize(pool, property)) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_INIT_FAILURE_s, "threshold buffer pool");
        MOXOsapiHeap_freeStructure(pool);
        return NULL;
    }
    return pool;
}

void REDAThresholdBufferPool_finalize(struct REDAThresholdBufferPool *pool) {
    if (pool->buffersInUse != 0) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_sssd,
                         "finalizing pool with buffers still in use:", "", "", pool->buffersInUse);
    }
    if (pool->fixedPool != NULL) {
        REDAFastBufferPool_delete(pool->fixedPool);
        pool->fixedPool = NULL;
    }
    if (pool->dynamicPool != NULL) {
        REDAFastBufferPool_delete(pool->dynamicPool);
        pool->dynamicPool = NULL;
    }
}

void REDAThresholdBufferPool_delete(struct REDAThresholdBufferPool *pool) {
    if (pool == NULL) {
        return;
    }
    REDAThresholdBufferPool_finalize(pool);
    MOXOsapiHeap_freeStructure(pool);
}

void *REDAThresholdBufferPool_getBuffer(struct REDAThresholdBufferPool *pool, int size) {
    if (size <= 0) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_sssd,
                         "bufferSize must be greater than 0. ", "Requested buffer size =", "",
                         size);
        return NULL;
    }
    const bool fixed = size <= pool->threshold;
    REDAFastBufferPool *selected = fixed ? pool->fixedPool : pool->dynamicPool;
    if (selected == NULL || (!fixed && size > 0x7FFFFFFF - pool->headerSize)) {
        logBacktrace();
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_REACHED_MAX_sd,
                         "buffer size. The requested size is bigger than expected", size);
        return NULL;
    }
    /* The pool's growth limit, read in place (the whole info record on every
     * get is a copy of fields this does not need). */
    const int32_t maximal = selected->property.growth.maximal;
    if (maximal > 0 && pool->buffersInUse >= maximal) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_REACHED_MAX_sd, "buffers in use", maximal);
        return NULL;
    }
    const int blockSize = size + pool->headerSize;
    void *pooled = pavo::reda::poolTryGet(selected, blockSize);
    char *block =
        (char *)(pooled != NULL ? pooled
                                : REDAFastBufferPool_getBufferWithSize(selected, blockSize));
    if (block == NULL) {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_GET_FAILURE_s, "buffer");
        return NULL;
    }
    const uint32_t tag =
        fixed ? REDA_THRESHOLD_BUFFER_POOL_TAG_FIXED : REDA_THRESHOLD_BUFFER_POOL_TAG_DYNAMIC;
    memcpy(block, &tag, sizeof(tag));
    ++pool->buffersInUse;
    return block + pool->headerSize;
}

void REDAThresholdBufferPool_returnBuffer(struct REDAThresholdBufferPool *pool, void *buffer) {
    if (buffer == NULL) {
        return;
    }
    uint32_t *tagWord = tagOf(pool, buffer);
    uint32_t tag;
    memcpy(&tag, tagWord, sizeof(tag));
    REDAFastBufferPool *owner = NULL;
    if (tag == REDA_THRESHOLD_BUFFER_POOL_TAG_FIXED) {
        owner = pool->fixedPool;
    } else if (tag == REDA_THRESHOLD_BUFFER_POOL_TAG_DYNAMIC) {
        owner = pool->dynamicPool;
    }
    if (owner != NULL) {
        const uint32_t returned = REDA_THRESHOLD_BUFFER_POOL_TAG_RETURNED;
        memcpy(tagWord, &returned, sizeof(returned));
        pavo::reda::poolReturn(owner, tagWord);
        --pool->buffersInUse;
        return;
    }
    if (tag == REDA_THRESHOLD_BUFFER_POOL_TAG_RETURNED) {
        REDAThresholdLog(MOX_LOG_BIT_WARN, &MOX_LOG_ANY_FAILURE_s, "double free");
    } else {
        REDAThresholdLog(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_FAILURE_s,
                         "attempting to return a buffer to a pool that it was not allocated from.");
    }
    logBacktrace();
}

} // extern "C"
