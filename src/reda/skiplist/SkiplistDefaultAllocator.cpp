// The default node allocator of skiplists: one fast buffer pool per node
// level, optionally behind a mutex so that lists guarded by different areas
// can share it.
#include <climits>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_semaphore.h"
#include "reda/fastBuffer.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_skiplist.h"
#include "skiplist/SkiplistSubmodule.h"

namespace {

// Deletes the first count pools and then the array. The count may be smaller than the array, which
// lets newPools undo a partial build.
void deletePools(REDAFastBufferPool **pools, int count) {
    for (int i = 0; i < count; ++i) {
        REDAFastBufferPool_delete(pools[i]);
    }
    MOXOsapiHeap_freeArray(pools);
}

// The m + 1 pools of a default allocator, or NULL (logged).
REDAFastBufferPool **newPools(int8_t maximumLevel, unsigned int initialCount) {
    const int levels = maximumLevel + 1;
    REDAFastBufferPool **pools = nullptr;
    if (!MOXOsapiHeap_allocateArray(&pools, levels, struct REDAFastBufferPool *)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "poolArray");
        return nullptr;
    }
    for (int i = 0; i < levels; ++i) {
        // Each level starts with half the nodes of the one below, matching the default level
        // distribution. An initialCount of 100 gives 100, 50, 25, 12 and so on, and small counts
        // are raised to at least 1. The upper bound keeps the value within the signed field.
        const unsigned int shifted = initialCount >> i;
        REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        property.growth.initial =
            shifted < 1 ? 1 : (shifted > INT_MAX ? INT_MAX : static_cast<int32_t>(shifted));
        property.growth.maximal = REDA_FAST_BUFFER_POOL_UNLIMITED;
        property.growth.increment = REDA_FAST_BUFFER_POOL_UNLIMITED;
        // Nodes of different levels differ in size because of their links, so each pool serves
        // exactly one level.
        pools[i] = REDAFastBufferPool_newWithParams(
            static_cast<int>(REDASkiplistNode_getSize(i)), 8, nullptr, nullptr, nullptr, nullptr,
            &property, "MOXOsapiAlignment_getAlignmentOf(struct REDASkiplistNode)", 1);
        if (pools[i] == nullptr) {
            REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
            // Pools 0 to i - 1 exist at this point, so i is the number to delete.
            deletePools(pools, i);
            return nullptr;
        }
    }
    return pools;
}

// The mutex of a shared allocator for the scope of one node's creation or
// return.
using AllocatorLock = pavo::osapi::SemaphoreGuard<pavo::reda::MutexReport<kSubmodule>>;

} // namespace

extern "C" {

// The level is used as an index unchecked. It must not exceed the maximumLevel the pools were made
// for, which chooseLevel and the creation of the head ensure.
void *REDASkiplistDefaultAllocator_createSkiplistNode(int8_t level, void *poolArray) {
    auto **pools = static_cast<REDAFastBufferPool **>(poolArray);
    return pavo::reda::poolGet(pools[level]);
}

// The node goes back to the pool of its recorded level, so that field must still hold the value it
// was created with.
void REDASkiplistDefaultAllocator_destroySkiplistNode(void *poolArray,
                                                      struct REDASkiplistNode *node) {
    auto **pools = static_cast<REDAFastBufferPool **>(poolArray);
    pavo::reda::poolReturn(pools[node->level], node);
}

void *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int8_t level, void *param) {
    auto *p = static_cast<REDASkiplistDefaultAllocatorParameter *>(param);
    AllocatorLock lock(p->mutex);
    // If the mutex cannot be taken, the result is null, which REDASkiplistNode_new reports as a
    // failed creation. The lock lasts until the return, so the pool is used under it.
    return lock.ok() ? REDASkiplistDefaultAllocator_createSkiplistNode(level, p->poolArray)
                     : nullptr;
}

void REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(void *param,
                                                          struct REDASkiplistNode *node) {
    auto *p = static_cast<REDASkiplistDefaultAllocatorParameter *>(param);
    AllocatorLock lock(p->mutex);
    // Without the mutex the pools are left untouched, and the node is not returned to them.
    if (lock.ok()) {
        REDASkiplistDefaultAllocator_destroySkiplistNode(p->poolArray, node);
    }
}

// Fills the description with callbacks that take no lock, so lists sharing it need a common guard
// of their own. Returns 0 without touching the description if the level is out of range or the
// pools cannot be made.
int REDASkiplist_newDefaultAllocator(struct REDASkiplistDescription *description,
                                     int8_t maximumLevel, unsigned int initialCount) {
    if (maximumLevel < 0 || maximumLevel > REDA_SKIPLIST_MAX_LEVEL) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "maximumLevel");
        return 0;
    }
    REDAFastBufferPool **pools = newPools(maximumLevel, initialCount);
    if (pools == nullptr) {
        return 0;
    }
    REDASkiplistDescription_init(
        description, maximumLevel, REDASkiplistDefaultAllocator_createSkiplistNode, pools,
        REDASkiplistDefaultAllocator_destroySkiplistNode, pools, nullptr, nullptr);
    return 1;
}

// Call this after the lists using the description are finalized, since their nodes and heads come
// from these pools. The createNode pointer identifies the allocator: descriptions of another kind
// are ignored, and clearing it makes a second call harmless.
void REDASkiplist_deleteDefaultAllocator(struct REDASkiplistDescription *description) {
    if (description == nullptr ||
        description->createNode != REDASkiplistDefaultAllocator_createSkiplistNode) {
        return;
    }
    // The number of pools is worked out from maximumLevel, which must therefore be the value given
    // at creation.
    deletePools(static_cast<REDAFastBufferPool **>(description->createParam),
                description->maximumLevel + 1);
    description->createNode = nullptr;
}

int REDASkiplist_newDefaultAllocatorSafe(struct REDASkiplistDescription *description,
                                         int8_t maximumLevel, unsigned int initialCount) {
    if (maximumLevel < 0 || maximumLevel > REDA_SKIPLIST_MAX_LEVEL) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "maximumLevel");
        return 0;
    }
    pavo::osapi::OwnedStructure<REDASkiplistDefaultAllocatorParameter> param;
    if (!MOXOsapiHeap_allocateStructure(param.out(),
                                        struct REDASkiplistDefaultAllocatorParameter)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "allocatorParameter");
        return 0;
    }
    // The mutex and the pools are made before the description is filled, so a failure leaves the
    // description as it was.
    param->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (param->mutex == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "mutex");
        return 0;
    }
    param->poolArray = newPools(maximumLevel, initialCount);
    if (param->poolArray == nullptr) {
        // The mutex is deleted explicitly on this path, because it was created separately from the
        // structure that points to it.
        MOXOsapiSemaphore_delete(param->mutex);
        return 0;
    }
    REDASkiplistDefaultAllocatorParameter *shared = param.release(); // the description holds it
    REDASkiplistDescription_init(
        description, maximumLevel, REDASkiplistDefaultAllocator_createSkiplistNodeSafe, shared,
        REDASkiplistDefaultAllocator_destroySkiplistNodeSafe, shared, nullptr, nullptr);
    return 1;
}

// Accepts only descriptions made by the locking variant, as their createParam is a parameter
// structure and not the bare pool array. No list may still be using the allocator, as its mutex
// goes first.
void REDASkiplist_deleteDefaultAllocatorSafe(struct REDASkiplistDescription *description) {
    if (description == nullptr ||
        description->createNode != REDASkiplistDefaultAllocator_createSkiplistNodeSafe) {
        return;
    }
    auto *param = static_cast<REDASkiplistDefaultAllocatorParameter *>(description->createParam);
    MOXOsapiSemaphore_delete(param->mutex);
    // The pool array is reached through param, so the structure is freed after it.
    deletePools(param->poolArray, description->maximumLevel + 1);
    MOXOsapiHeap_freeStructure(param);
    description->createNode = nullptr;
}

} // extern "C"
