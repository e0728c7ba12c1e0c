// The service's own indexes over its tables (writers by topic, writer match
// records by local writer): a managed skiplist of fixed-size entries from its
// own pool. An index whose records change under several areas has a mutex of
// its own (threadSafe), taken by each of its steps.
#ifndef pres_psService_PsServiceIndex_h
#define pres_psService_PsServiceIndex_h
#include <cstddef>
#include <cstdint>

#include "PsServiceI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_managedSkiplist.h"

namespace pavo::pres::psService {

template <typename T> int indexOrder(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The index of entries of size/align named typeName, growing with the
// records it indexes (no maximum), with its mutex when threadSafe; false logs
// "FAILED TO INITIALIZE <label>.".
inline bool initializeIndex(REDAManagedSkiplist *index, int32_t *initialized,
                            const PRESPsServiceAllocation &records, const char *typeName,
                            size_t size, size_t align, REDASkiplistCompareFunction compare,
                            const char *label, bool threadSafe = false) {
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    params.poolProperty.growth = {records.initialCount, -1, records.incrementCount};
    params.userDataPool = 1;
    params.threadSafe = threadSafe ? 1 : 0;
    if (injectedFailure() ||
        !REDAManagedSkiplist_initializeWithParams(index, typeName, static_cast<int>(size),
                                                  static_cast<int>(align), compare, &params)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s.", label);
        return false;
    }
    *initialized = 1;
    return true;
}

// Takes a zeroed or finalized index too.
inline void finalizeIndex(REDAManagedSkiplist *index, int32_t *initialized) {
    if (*initialized != 0) {
        REDAManagedSkiplist_finalize(index);
        *initialized = 0;
    }
}

// entry enters the index; where its key is there already, update(existing)
// runs instead. False logs "FAILED TO GET|ASSERT <label> entry.".
template <typename Entry, typename Update>
bool assertIndexEntry(REDAManagedSkiplist *index, int32_t initialized, const Entry &entry,
                      Update update, const char *label) {
    auto *held =
        initialized != 0 && index->userDataPool != nullptr
            ? static_cast<Entry *>(REDAFastBufferPool_getBufferWithSize(index->userDataPool, -1))
            : nullptr;
    if (held == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s entry.", label);
        return false;
    }
    *held = entry;
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&index->list, &existed, held, 0, 0);
    if (node == nullptr) {
        REDAFastBufferPool_returnBuffer(index->userDataPool, held);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s entry.",
                                  label);
        return false;
    }
    if (existed != 0) {
        update(*static_cast<Entry *>(node->userData));
        REDAFastBufferPool_returnBuffer(index->userDataPool, held);
    }
    return true;
}

// The entry equal to probe leaves the index, its buffer back to the pool.
inline void removeIndexEntry(REDAManagedSkiplist *index, const void *probe) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&index->list, probe);
    if (node == nullptr) {
        return;
    }
    void *held = node->userData;
    REDASkiplist_deleteNode(&index->list, node);
    if (held != nullptr && index->userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(index->userDataPool, held);
    }
}

} // namespace pavo::pres::psService

#endif
