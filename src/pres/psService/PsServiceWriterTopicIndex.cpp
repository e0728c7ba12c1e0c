// The service's local writers by topic name.
#include "PsServiceWriterTopicIndex.h"

#include <cstdint>

#include "PsServiceI.h"
#include "reda/cursor.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/skiplistSearch.hpp"

namespace pres::psService {
namespace {

template <typename T> int order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compareEntries(const void *nodeUserData, const void *key) {
    const auto &a = *static_cast<const WriterTopicEntry *>(nodeUserData);
    const auto &b = *static_cast<const WriterTopicEntry *>(key);
    int c = order(reinterpret_cast<uintptr_t>(a.topic.manager),
                  reinterpret_cast<uintptr_t>(b.topic.manager));
    if (c == 0) {
        c = order(a.topic.index, b.topic.index);
    }
    if (c == 0) {
        c = order(a.bucket, b.bucket);
    }
    if (c == 0) {
        c = order(a.writer.groupOid, b.writer.groupOid);
    }
    if (c == 0) {
        c = order(a.writer.objectId, b.writer.objectId);
    }
    return c;
}

// The entry of the writer record cursor stands on; false when the record
// has no topic name (or its areas cannot be read).
bool entryOf(REDACursor *cursor, WriterTopicEntry *entry) {
    const auto *key =
        static_cast<const PRESPsServiceLocalEndpointKey *>(REDACursor_getKeyFnc(cursor));
    const auto *ro =
        static_cast<const PRESPsServiceWriterRO *>(REDACursor_getReadOnlyAreaFnc(cursor));
    if (key == nullptr || ro == nullptr || !pavo::reda::isSet(ro->topicKey[0])) {
        return false;
    }
    *entry = WriterTopicEntry{ro->topicKey[0], pavo::reda::currentBucket(cursor), *key,
                              REDA_WEAK_REFERENCE_INVALID};
    return true;
}

} // namespace

bool initializeWriterTopicIndex(PRESPsService *me) {
    const PRESPsServiceAllocation &writers = me->resources.writerAllocation;
    REDAManagedSkiplistParams params{};
    params.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    // No maximum: an entry per writer record, and built-in writers pass the
    // writer allocation's maximum.
    params.poolProperty.growth = {writers.initialCount, -1, writers.incrementCount};
    params.userDataPool = 1;
    if (injectedFailure() ||
        !REDAManagedSkiplist_initializeWithParams(
            &me->writerTopicIndex, "struct WriterTopicEntry", sizeof(WriterTopicEntry),
            alignof(WriterTopicEntry), compareEntries, &params)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                  "Writer topic index.");
        return false;
    }
    me->writerTopicIndexInitialized = 1;
    return true;
}

void finalizeWriterTopicIndex(PRESPsService *me) {
    if (me->writerTopicIndexInitialized != 0) {
        REDAManagedSkiplist_finalize(&me->writerTopicIndex);
        me->writerTopicIndexInitialized = 0;
    }
}

bool indexWriterByTopic(PRESPsService *me, REDACursor *cursor, const REDAWeakReference &record) {
    WriterTopicEntry entry{};
    if (!entryOf(cursor, &entry)) {
        return true;
    }
    entry.record = record;
    REDAManagedSkiplist &index = me->writerTopicIndex;
    auto *held = me->writerTopicIndexInitialized != 0 && index.userDataPool != nullptr
                     ? static_cast<WriterTopicEntry *>(
                           REDAFastBufferPool_getBufferWithSize(index.userDataPool, -1))
                     : nullptr;
    if (held == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                  "Writer topic index entry.");
        return false;
    }
    *held = entry;
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&index.list, &existed, held, 0, 0);
    if (node == nullptr) {
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "%s",
                                  "Writer topic index entry.");
        return false;
    }
    if (existed != 0) {
        static_cast<WriterTopicEntry *>(node->userData)->record = record;
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
    }
    return true;
}

void unindexWriterByTopic(PRESPsService *me, REDACursor *cursor) {
    WriterTopicEntry entry{};
    if (me->writerTopicIndexInitialized == 0 || !entryOf(cursor, &entry)) {
        return;
    }
    REDAManagedSkiplist &index = me->writerTopicIndex;
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&index.list, &entry);
    if (node == nullptr) {
        return;
    }
    void *held = node->userData;
    REDASkiplist_deleteNode(&index.list, node);
    if (held != nullptr && index.userDataPool != nullptr) {
        REDAFastBufferPool_returnBuffer(index.userDataPool, held);
    }
}

int writerTopicEntries(const PRESPsService *me, const REDAWeakReference &topic,
                       const WriterTopicEntry *after, WriterTopicEntry *out, int capacity) {
    if (me->writerTopicIndexInitialized == 0) {
        return 0;
    }
    const REDASkiplist *list = &me->writerTopicIndex.list;
    // Below every entry of the topic: buckets are never negative.
    const WriterTopicEntry first{topic, -1, {0, 0}, REDA_WEAK_REFERENCE_INVALID};
    const WriterTopicEntry *from = after != nullptr ? after : &first;
    REDASkiplistNode *node = pavo::reda::skiplistLowerBound(list, from);
    if (after != nullptr && node != nullptr && node->userData != nullptr &&
        compareEntries(node->userData, after) == 0) {
        node = node->forward[0];
    }
    int n = 0;
    for (; node != nullptr && node->userData != nullptr && n < capacity; node = node->forward[0]) {
        const auto *entry = static_cast<const WriterTopicEntry *>(node->userData);
        if (!pavo::reda::sameSlot(entry->topic, topic)) {
            break;
        }
        out[n++] = *entry;
    }
    return n;
}

} // namespace pres::psService
