// The service's writer match records by local writer.
#include "PsServiceWriterMatchIndex.h"

#include <cstdint>

#include "PsServiceI.h"
#include "PsServiceIndex.h"
#include "osapi/guards.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/skiplistSearch.hpp"

namespace pavo::pres::psService {
namespace {

int compareEntries(const void *nodeUserData, const void *key) {
    const auto &a = *static_cast<const WriterMatchEntry *>(nodeUserData);
    const auto &b = *static_cast<const WriterMatchEntry *>(key);
    int c = indexOrder(a.localObjectId, b.localObjectId);
    if (c == 0) {
        c = indexOrder(a.remoteGuid.hostId, b.remoteGuid.hostId);
    }
    if (c == 0) {
        c = indexOrder(a.remoteGuid.appId, b.remoteGuid.appId);
    }
    if (c == 0) {
        c = indexOrder(a.remoteGuid.instanceId, b.remoteGuid.instanceId);
    }
    if (c == 0) {
        c = indexOrder(a.remoteGuid.objectId, b.remoteGuid.objectId);
    }
    return c;
}

struct IndexLockReport {
    static void takeFailed() {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_LOCK_TEMPLATE, "%s",
                                  "writer match index");
    }
    static void giveFailed() {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_UNLOCK_TEMPLATE, "%s",
                                  "writer match index");
    }
};
using IndexLock = pavo::osapi::SemaphoreGuard<IndexLockReport>;

WriterMatchEntry entryOf(const PRESPsServiceMatchingKey &key) {
    return WriterMatchEntry{key.localObjectId, key.remoteGuid, REDA_WEAK_REFERENCE_INVALID,
                            nullptr};
}

} // namespace

bool initializeWriterMatchIndex(PRESPsService *me) {
    // An entry per match record, built-in ones included.
    return initializeIndex(&me->writerMatchIndex, &me->writerMatchIndexInitialized,
                           me->resources.writerMatchAllocation, "struct WriterMatchEntry",
                           sizeof(WriterMatchEntry), alignof(WriterMatchEntry), compareEntries,
                           "Writer match index", true);
}

void finalizeWriterMatchIndex(PRESPsService *me) {
    finalizeIndex(&me->writerMatchIndex, &me->writerMatchIndexInitialized);
}

bool indexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                      const REDAWeakReference &record, const void *readWrite) {
    WriterMatchEntry entry = entryOf(key);
    entry.record = record;
    entry.readWrite = readWrite;
    IndexLock lock = IndexLock::optional(me->writerMatchIndex.mutex);
    return lock.ok() && assertIndexEntry(
                            &me->writerMatchIndex, me->writerMatchIndexInitialized, entry,
                            [&](WriterMatchEntry &existing) {
                                existing.record = record;
                                existing.readWrite = readWrite;
                            },
                            "Writer match index");
}

void unindexWriterMatch(PRESPsService *me, const PRESPsServiceMatchingKey &key,
                        const void *readWrite) {
    if (me->writerMatchIndexInitialized == 0) {
        return;
    }
    REDAManagedSkiplist &index = me->writerMatchIndex;
    const WriterMatchEntry probe = entryOf(key);
    IndexLock lock = IndexLock::optional(index.mutex);
    if (!lock.ok()) {
        return;
    }
    REDASkiplistNode *found = pavo::reda::skiplistFind(&index.list, &probe);
    // A newer record of the same key keeps its entry.
    if (found == nullptr ||
        static_cast<const WriterMatchEntry *>(found->userData)->readWrite != readWrite) {
        return;
    }
    removeIndexEntry(&index, &probe);
}

int writerMatchEntries(const PRESPsService *me, uint32_t localObjectId,
                       const WriterMatchEntry *after, WriterMatchEntry *out, int capacity) {
    if (me->writerMatchIndexInitialized == 0) {
        return 0;
    }
    const REDASkiplist *list = &me->writerMatchIndex.list;
    const WriterMatchEntry first{localObjectId, {0, 0, 0, 0}, REDA_WEAK_REFERENCE_INVALID, nullptr};
    const WriterMatchEntry *from = after != nullptr ? after : &first;
    IndexLock lock = IndexLock::optional(me->writerMatchIndex.mutex);
    if (!lock.ok()) {
        return 0;
    }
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

} // namespace pavo::pres::psService
