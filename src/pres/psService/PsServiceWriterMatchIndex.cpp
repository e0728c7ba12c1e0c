// The service's writer match records by local writer.
#include "PsServiceWriterMatchIndex.h"

#include <cstdint>

#include "PsServiceI.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/skiplistSearch.hpp"

namespace pres::psService {
namespace {

template <typename T> int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareEntries(const void *nodeUserData, const void *key) {
    const auto &a = *static_cast<const WriterMatchEntry *>(nodeUserData);
    const auto &b = *static_cast<const WriterMatchEntry *>(key);
    int c = order(a.localObjectId, b.localObjectId);
    if (c == 0) {
        c = order(a.remoteGuid.hostId, b.remoteGuid.hostId);
    }
    if (c == 0) {
        c = order(a.remoteGuid.appId, b.remoteGuid.appId);
    }
    if (c == 0) {
        c = order(a.remoteGuid.instanceId, b.remoteGuid.instanceId);
    }
    if (c == 0) {
        c = order(a.remoteGuid.objectId, b.remoteGuid.objectId);
    }
    return c;
}

WriterMatchEntry entryOf(const PRESPsServiceMatchingKey &key) {
    return WriterMatchEntry{key.localObjectId, key.remoteGuid, REDA_WEAK_REFERENCE_INVALID,
                            nullptr};
}

} // namespace

bool initializeWriterMatchIndex(PRESPsService *me) {
    const PRESPsServiceAllocation &matches = me->resources.writerMatchAllocation;
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // No maximum: an entry per match record, built-in ones included.
    params.poolProperty.growth = {matches.initialCount, -1, matches.incrementCount};
    params.userDataPool = 1;
    if (injectedFailure() ||
        !REDAManagedSkiplist_initializeWithParams(
            &me->writerMatchIndex, "struct WriterMatchEntry", sizeof(WriterMatchEntry),
            alignof(WriterMatchEntry), compareEntries, &params)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Writer match index.");
        return false;
    }
    me->writerMatchIndexInitialized = 1;
    return true;
}

void finalizeWriterMatchIndex(PRESPsService *me) {
    if (me->writerMatchIndexInitialized != 0) {
        REDAManagedSkiplist_finalize(&me->writerMatchIndex);
        me->writerMatchIndexInitialized = 0;
    }
}

bool indexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                      const REDAWeakReference &record, const void *readWrite) {
    REDAManagedSkiplist &index = me->writerMatchIndex;
    auto *held = me->writerMatchIndexInitialized != 0 && index.userDataPool != nullptr
                     ? static_cast<WriterMatchEntry *>(
                           REDAFastBufferPool_getBufferWithSize(index.userDataPool, -1))
                     : nullptr;
    if (held == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Writer match index entry.");
        return false;
    }
    *held = entryOf(key);
    held->record = record;
    held->readWrite = readWrite;
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&index.list, &existed, held, 0, 0);
    if (node == nullptr) {
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "Writer match index entry.");
        return false;
    }
    if (existed != 0) {
        auto *entry = static_cast<WriterMatchEntry *>(node->userData);
        entry->record = record;
        entry->readWrite = readWrite;
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
    }
    return true;
}

void unindexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                        const void *readWrite) {
    if (me->writerMatchIndexInitialized == 0) {
        return;
    }
    REDAManagedSkiplist &index = me->writerMatchIndex;
    const WriterMatchEntry probe = entryOf(key);
    REDASkiplistNode *found = pavo::reda::skiplistFind(&index.list, &probe);
    // A newer record of the same key keeps its entry.
    if (found == nullptr ||
        static_cast<const WriterMatchEntry *>(found->userData)->readWrite != readWrite) {
        return;
    }
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&index.list, &probe);
    if (node == nullptr) {
        return;
    }
    void *held = node->userData;
    REDASkiplist_deleteNode(&index.list, node);
    if (held != nullptr && index.userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
    }
}

int writerMatchEntries(const PRESPsService *me, uint32_t localObjectId,
                       const WriterMatchEntry *after, WriterMatchEntry *out, int capacity) {
    if (me->writerMatchIndexInitialized == 0) {
        return 0;
    }
    const REDASkiplist *list = &me->writerMatchIndex.list;
    const WriterMatchEntry first{localObjectId, {0, 0, 0, 0}, REDA_WEAK_REFERENCE_INVALID, nullptr};
    const WriterMatchEntry *from = after != nullptr ? after : &first;
    REDASkiplistNode *node = pavo::reda::skiplistLowerBound(list, from);
    if (after != nullptr && node != nullptr && node->userData != nullptr &&
        compareEntries(node->userData, after) == 0) {
        node = node->forward[0];
    }
    int n = 0;
    for (; node != nullptr && node->userData != nullptr && n < capacity; node = node->forward[0]) {
        const auto *entry = static_cast<const WriterMatchEntry *>(node->userData);
        if (entry->localObjectId != localObjectId) {
            break;
        }
        out[n++] = *entry;
    }
    return n;
}

} // namespace pres::psService
