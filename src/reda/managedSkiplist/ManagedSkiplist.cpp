// A skiplist with its own default node allocator, an optional user-data pool
// and an optional mutex for its users.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_semaphore.h"
#include "reda/reda_managedSkiplist.h"

namespace {

#define REDAManagedLog_exception(message, ...)                                                     \
    REDALog_exception(REDA_SUBMODULE_MASK_MANAGED_SKIPLIST, message, ##__VA_ARGS__)

using ListLock =
    pavo::osapi::SemaphoreGuard<pavo::reda::MutexReport<REDA_SUBMODULE_MASK_MANAGED_SKIPLIST>>;

} // namespace

extern "C" {

int REDAManagedSkiplist_initializeWithParams(struct REDAManagedSkiplist *record,
                                             const char *userDataTypeName, int userDataSize,
                                             int userDataAlignment,
                                             REDASkiplistCompareFunction compare,
                                             const struct REDAManagedSkiplistParams *params) {
    memset(record, 0, sizeof(*record));
    if (params->threadSafe) {
        record->mutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, NULL);
        if (record->mutex == NULL) {
            REDAManagedLog_exception(&MOX_LOG_CREATION_FAILURE_s, "mutex");
            REDAManagedSkiplist_finalize(record);
            return 0;
        }
    }
    struct REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = params->poolProperty.growth;
    property.multiThreadedAccess = 0;
    property.zeroBufferContent = 0;
    property.ignoreMaximal = 0;
    property.dynamicAlloc = 0;
    if (params->userDataPool) {
        record->userDataPool =
            REDAFastBufferPool_newWithParams(userDataSize, userDataAlignment, NULL, NULL, NULL,
                                             NULL, &property, userDataTypeName, 0);
        if (record->userDataPool == NULL) {
            REDAManagedLog_exception(&MOX_LOG_CREATION_FAILURE_s, "userDataPool");
            REDAManagedSkiplist_finalize(record);
            return 0;
        }
    }
    const int initial = property.growth.initial > 0 ? property.growth.initial : 0;
    if (!REDASkiplist_newDefaultAllocator(
            &record->description,
            (int8_t)REDASkiplist_getOptimumMaximumLevel(params->expectedCount),
            (unsigned int)initial)) {
        REDAManagedLog_exception(&MOX_LOG_CREATION_FAILURE_s, "description");
        REDAManagedSkiplist_finalize(record);
        return 0;
    }
    if (!REDASkiplist_init(&record->list, &record->description, compare, NULL, 0, 0)) {
        REDAManagedLog_exception(&MOX_LOG_INIT_FAILURE_s, "list");
        REDAManagedSkiplist_finalize(record);
        return 0;
    }
    return 1;
}

void REDAManagedSkiplist_finalize(struct REDAManagedSkiplist *record) {
    if (record == NULL) {
        return;
    }
    struct MOXOsapiSemaphore *mutex = record->mutex;
    // A failed take is logged and the record is finalized all the same; the
    // mutex is given only when it was taken.
    ListLock lock = ListLock::optional(mutex);
    if (record->list.signature == REDA_SKIPLIST_SIGNATURE) {
        if (record->userDataPool != NULL) {
            for (REDASkiplistNode *n = record->list.head->forward[0]; n != NULL;
                 n = n->forward[0]) {
                if (n->userData != NULL) {
                    REDAFastBufferPool_returnBuffer(record->userDataPool, n->userData);
                    n->userData = NULL;
                }
            }
        }
        REDASkiplist_finalize(&record->list);
    }
    REDASkiplist_deleteDefaultAllocator(&record->description);
    if (record->userDataPool != NULL) {
        REDAFastBufferPool_delete(record->userDataPool);
    }
    // A second finalize finds nothing left.
    memset(record, 0, sizeof(*record));
    lock.release();
    MOXOsapiSemaphore_delete(mutex);
}

void REDAManagedSkiplistIterator_initialize(struct REDAManagedSkiplistIterator *it,
                                            struct REDAManagedSkiplist *record) {
    it->list = &record->list;
    it->node = record->list.head;
    it->element = NULL;
}

int REDAManagedSkiplistIterator_next(struct REDAManagedSkiplistIterator *it) {
    if (it->node == NULL) {
        return 0;
    }
    REDASkiplistNode *next = it->node->forward[0];
    if (next == NULL) {
        return 0;
    }
    it->node = next;
    it->element = next->userData;
    return 1;
}

int REDAManagedSkiplistIterator_prev(struct REDAManagedSkiplistIterator *it) {
    if (it->node == NULL) {
        return 0;
    }
    REDASkiplistNode *previous = it->node->backward;
    if (previous == NULL || previous == it->list->head) {
        return 0;
    }
    it->node = previous;
    it->element = previous->userData;
    return 1;
}

int REDAManagedSkiplistIterator_getElementCount(const struct REDAManagedSkiplistIterator *it) {
    return it->list->count;
}

void REDAManagedSkiplistIterator_finalize(struct REDAManagedSkiplistIterator *it) {
    it->list = NULL;
}

} // extern "C"
