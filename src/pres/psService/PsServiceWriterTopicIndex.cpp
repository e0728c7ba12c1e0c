// The service's local writers by topic name.
#include "PsServiceWriterTopicIndex.h"

#include <cstdint>

#include "PsServiceI.h"
#include "PsServiceIndex.h"
#include "reda/cursor.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/skiplistSearch.hpp"

namespace pavo::pres::psService {
namespace {

// Sorts by topic manager, topic index, bucket, then the writer's group and object id; a field
// counts when those before it are equal. Within one topic, bucket 3 with object id 9 comes before
// bucket 5 with object id 1. The record reference is left out, so an entry built with an invalid
// one still finds its place.
int compareEntries(const void *nodeUserData, const void *key) {
    const auto &a = *static_cast<const WriterTopicEntry *>(nodeUserData);
    const auto &b = *static_cast<const WriterTopicEntry *>(key);
    // C++ gives no guaranteed order between pointers to unrelated objects, so the managers are
    // compared as integers.
    int c = indexOrder(reinterpret_cast<uintptr_t>(a.topic.manager),
                       reinterpret_cast<uintptr_t>(b.topic.manager));
    if (c == 0) {
        c = indexOrder(a.topic.index, b.topic.index);
    }
    if (c == 0) {
        c = indexOrder(a.bucket, b.bucket);
    }
    if (c == 0) {
        c = indexOrder(a.writer.groupOid, b.writer.groupOid);
    }
    if (c == 0) {
        c = indexOrder(a.writer.objectId, b.writer.objectId);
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
    // An entry per writer record (built-in writers pass the writer
    // allocation's maximum).
    return initializeIndex(&me->writerTopicIndex, &me->writerTopicIndexInitialized,
                           me->resources.writerAllocation, "struct WriterTopicEntry",
                           sizeof(WriterTopicEntry), alignof(WriterTopicEntry), compareEntries,
                           "Writer topic index");
}

void finalizeWriterTopicIndex(PRESPsService *me) {
    finalizeIndex(&me->writerTopicIndex, &me->writerTopicIndexInitialized);
}

bool indexWriterByTopic(PRESPsService *me, REDACursor *cursor, const REDAWeakReference &record) {
    WriterTopicEntry entry{};
    if (!entryOf(cursor, &entry)) {
        return true;
    }
    entry.record = record;
    // The lambda meets an entry already at this place. Its compared fields are equal, so the
    // reference is the one field left to bring up to date.
    return assertIndexEntry(
        &me->writerTopicIndex, me->writerTopicIndexInitialized, entry,
        [&](WriterTopicEntry &existing) { existing.record = record; }, "Writer topic index");
}

void unindexWriterByTopic(PRESPsService *me, REDACursor *cursor) {
    WriterTopicEntry entry{};
    // The entry's place is rebuilt from the record's bucket, key and topic, so this must run while
    // the cursor still stands on the record.
    if (me->writerTopicIndexInitialized == 0 || !entryOf(cursor, &entry)) {
        return;
    }
    removeIndexEntry(&me->writerTopicIndex, &entry);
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
    // The search stops at the first entry not below from. With buckets 2, 5 and 7 and after at 5,
    // it lands on 5 and steps on to 7. Had 5 been removed between two calls, it would land on 7
    // directly, and a step would lose that entry.
    if (after != nullptr && node != nullptr && node->userData != nullptr &&
        compareEntries(node->userData, after) == 0) {
        node = node->forward[0];
    }
    int n = 0;
    for (; node != nullptr && node->userData != nullptr && n < capacity; node = node->forward[0]) {
        const auto *entry = static_cast<const WriterTopicEntry *>(node->userData);
        // Entries of one topic are neighbours, so the first one of another topic ends the walk.
        if (!pavo::reda::sameSlot(entry->topic, topic)) {
            break;
        }
        out[n++] = *entry;
    }
    return n;
}

} // namespace pavo::pres::psService
