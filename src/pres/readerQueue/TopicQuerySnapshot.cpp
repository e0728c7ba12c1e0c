// Sample counts of topic-query snapshots, one info per replying virtual
// writer, so that a snapshot that ends short is flagged incomplete.
#include <cstring>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "readerQueue/ReaderQueueI.h"
#include "readerQueue/ReaderQueueSubmodule.h"
#include "reda/reda_fastBuffer.h"

namespace {

// Counts arriving topic-query samples per virtual writer GUID and marks the last sample of a
// snapshot when fewer arrived than it announces. The queue owns one list structure that joins a
// skiplist ordered by GUID with the buffer pool its infos come from; create must succeed before
// anything is counted, and without a list the other operations do nothing. Each processed sample
// finds or adds its writer's info and raises the count. The info leaves the list with the
// snapshot's last sample, or earlier through removal by GUID.
int compareWords(uint32_t left, uint32_t right) {
    // Compared rather than subtracted, because a difference of unsigned words can wrap: 0 against
    // 0xFFFFFFFF gives -1 here, while 0 - 0xFFFFFFFF is 1.
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Finds the writer's info or adds one with count 0; NULL when the pool gives no buffer or the list
// no node. The result stays owned by the list and is valid until that GUID is removed.
PRESReaderQueueSnapshotTopicQueryInfo *
assertSnapshotTopicQueryInfo(PRESReaderQueueSnapshotTopicQueryInfoList *list,
                             const MIGRtpsGuid &guid) {
    auto *candidate = static_cast<PRESReaderQueueSnapshotTopicQueryInfo *>(
        REDAFastBufferPool_getBufferWithSize(list->infoPool, -1));
    if (candidate == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE, "TopicQueryInfo");
        return nullptr;
    }
    // The candidate serves both as the search key and, for a new GUID, as the node's data, so it
    // has to be filled in before the assert.
    candidate->virtualWriterGuid = guid;
    candidate->sampleCount = 0;
    int existed = 0;
    REDASkiplistNode *node = REDASkiplist_assertNodeEA(&list->list, &existed, candidate, 0, 0);
    if (node == nullptr) {
        REDAFastBufferPool_returnBuffer(list->infoPool, candidate);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE, "TopicQueryInfo");
        return nullptr;
    }
    // The node already there keeps its own info and running count, so the unused candidate goes
    // back to the pool.
    if (existed) {
        REDAFastBufferPool_returnBuffer(list->infoPool, candidate);
    }
    return static_cast<PRESReaderQueueSnapshotTopicQueryInfo *>(node->userData);
}

// Takes the GUID's node out and returns its info to the pool; false when the GUID has none.
// Pointers to that info must not be used afterwards.
bool removeSnapshotTopicQueryInfo(PRESReaderQueueSnapshotTopicQueryInfoList *list,
                                  const MIGRtpsGuid &guid) {
    // The count in the key is irrelevant, since the comparison reads only the GUID.
    PRESReaderQueueSnapshotTopicQueryInfo key{guid, 0};
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(&list->list, &key);
    if (node == nullptr) {
        return false;
    }
    // Read before the node is deleted, as the pointer to the info is held in the node.
    void *info = node->userData;
    REDASkiplist_deleteNode(&list->list, node);
    REDAFastBufferPool_returnBuffer(list->infoPool, info);
    return true;
}

} // namespace

extern "C" {

// Orders infos by the four GUID words, the first difference deciding. The sample count takes no
// part, so it can change while the info is in the list without disturbing the order.
int PRESReaderQueueSnapshotTopicQueryInfo_compare(const void *left, const void *right) {
    const auto &l =
        static_cast<const PRESReaderQueueSnapshotTopicQueryInfo *>(left)->virtualWriterGuid;
    const auto &r =
        static_cast<const PRESReaderQueueSnapshotTopicQueryInfo *>(right)->virtualWriterGuid;
    int c = compareWords(l.hostId, r.hostId);
    if (c == 0) {
        c = compareWords(l.appId, r.appId);
    }
    if (c == 0) {
        c = compareWords(l.instanceId, r.instanceId);
    }
    if (c == 0) {
        c = compareWords(l.objectId, r.objectId);
    }
    return c;
}

// Builds the list from the virtual writer allocation settings; returns 1, or 0 with the queue's
// pointer NULL again.
int PRESReaderQueue_createSnapshotTopicQueryInfoList(PRESReaderQueue *queue) {
    PRESReaderQueueSnapshotTopicQueryInfoList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct PRESReaderQueueSnapshotTopicQueryInfoList) ||
        list == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "snapshot topic query info list");
        return 0;
    }
    // Attached before its parts are built, so that the failure paths below can hand the half-built
    // list to the delete function.
    queue->snapshotTopicQueryInfoList = list;
    const PRESReaderQueueAllocation &allocation = queue->property.virtualWriterAllocation;

    REDAFastBufferPoolProperty poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    poolProperty.growth.initial = allocation.initial < 0 ? 0 : allocation.initial;
    poolProperty.growth.maximal = allocation.maximum;
    poolProperty.growth.increment = allocation.increment;
    // A negative maximum is passed on unchanged; any other is raised to at least the initial
    // count. For example, initial 32 with maximum 8 gives 32 for both.
    if (poolProperty.growth.maximal >= 0 &&
        poolProperty.growth.maximal < poolProperty.growth.initial) {
        poolProperty.growth.maximal = poolProperty.growth.initial;
    }
    list->infoPool = REDAFastBufferPool_newWithParams(
        static_cast<int>(sizeof(PRESReaderQueueSnapshotTopicQueryInfo)),
        static_cast<int>(alignof(PRESReaderQueueSnapshotTopicQueryInfo)), nullptr, nullptr, nullptr,
        nullptr, &poolProperty, "struct PRESReaderQueueSnapshotTopicQueryInfo", 0);
    if (list->infoPool == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "snapshot topic query info pool");
        PRESReaderQueue_deleteSnapshotTopicQueryInfoList(queue);
        return 0;
    }
    // Sizes the skiplist levels by the maximum, or by the initial count when the maximum is
    // negative, and never for fewer than one entry: maximum -1 with initial 32 gives 32, and -1
    // for both gives 1.
    const int expected = allocation.maximum < 0 ? allocation.initial : allocation.maximum;
    const int level = REDASkiplist_getOptimumMaximumLevel(expected < 1 ? 1 : expected);
    if (!REDASkiplist_newDefaultAllocator(
            &list->description, static_cast<int8_t>(level),
            static_cast<unsigned int>(allocation.initial < 0 ? 0 : allocation.initial))) {
        // Leaves createNode NULL, by which the delete function knows there is no allocator to
        // delete.
        std::memset(&list->description, 0, sizeof(list->description));
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "snapshot topic query info description");
        PRESReaderQueue_deleteSnapshotTopicQueryInfoList(queue);
        return 0;
    }
    if (!REDASkiplist_init(&list->list, &list->description,
                           PRESReaderQueueSnapshotTopicQueryInfo_compare, nullptr, 0, 0)) {
        // Clears the signature so that the delete function skips finalizing the list but still
        // deletes the allocator, which was created.
        std::memset(&list->list, 0, sizeof(list->list));
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "snapshot topic query info list");
        PRESReaderQueue_deleteSnapshotTopicQueryInfoList(queue);
        return 0;
    }
    return 1;
}

// Also undoes a partly built list, testing which parts exist. The skiplist is finalized before its
// allocator is deleted, because its nodes come from that allocator. Clearing the queue's pointer
// makes a second call harmless.
void PRESReaderQueue_deleteSnapshotTopicQueryInfoList(PRESReaderQueue *queue) {
    PRESReaderQueueSnapshotTopicQueryInfoList *list = queue->snapshotTopicQueryInfoList;
    if (list == nullptr) {
        return;
    }
    if (list->list.signature == REDA_SKIPLIST_SIGNATURE) {
        REDASkiplist_finalize(&list->list);
    }
    if (list->description.createNode != nullptr) {
        REDASkiplist_deleteDefaultAllocator(&list->description);
    }
    // The infos go with their pool.
    REDAFastBufferPool_delete(list->infoPool);
    MOXOsapiHeap_freeStructure(list);
    queue->snapshotTopicQueryInfoList = nullptr;
}

// Counts one sample for its virtual writer and may set the incomplete flag in sampleInfo. If no
// info can be obtained, the sample goes uncounted and its flags are left as they were.
void PRESReaderQueue_processTopicQuerySample(PRESReaderQueue *queue,
                                             PRESReaderQueueSampleTopicQueryInfo *sampleInfo,
                                             const MIGRtpsGuid *virtualWriterGuid) {
    PRESReaderQueueSnapshotTopicQueryInfoList *list = queue->snapshotTopicQueryInfoList;
    if (list == nullptr) {
        return;
    }
    PRESReaderQueueSnapshotTopicQueryInfo *info =
        assertSnapshotTopicQueryInfo(list, *virtualWriterGuid);
    if (info == nullptr) {
        PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_ASSERT_TEMPLATE,
                         "TopicQueryInfo. The INCOMPLETE_SNAPSHOT_TOPIC_QUERY flag may not be "
                         "correctly set");
        return;
    }
    ++info->sampleCount;
    // While more samples are to follow, the info stays in the list to carry the count to the next
    // call.
    if ((sampleInfo->flags & PRES_READER_QUEUE_TOPIC_QUERY_FLAG_MORE_SAMPLES) != 0) {
        return;
    }
    // The snapshot's last sample: it is complete when every sample the
    // writer announced arrived.
    if (sampleInfo->expectedCount != -1 && info->sampleCount < sampleInfo->expectedCount) {
        sampleInfo->flags |= PRES_READER_QUEUE_TOPIC_QUERY_FLAG_INCOMPLETE_SNAPSHOT;
    }
    // Removed whether or not the snapshot was complete, so that the writer's next snapshot counts
    // from 0 again.
    if (!removeSnapshotTopicQueryInfo(list, *virtualWriterGuid)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "TopicQueryInfo");
    }
}

// Drops the count of an unfinished snapshot; a later sample of that GUID starts a new one. Returns
// 1 when an info was removed, 0 when there is no list or no info for the GUID.
int PRESReaderQueue_removeSnapshotTopicQueryInfoByGuid(PRESReaderQueue *queue,
                                                       const MIGRtpsGuid *guid) {
    PRESReaderQueueSnapshotTopicQueryInfoList *list = queue->snapshotTopicQueryInfoList;
    return list != nullptr && removeSnapshotTopicQueryInfo(list, *guid) ? 1 : 0;
}

} // extern "C"
