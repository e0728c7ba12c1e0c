// The snapshot topic queries whose samples the writer is writing: one info
// per source and topic query, ordered by the eight words.
#include "osapi/osapi_heap.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"

using namespace pavo::pres::whd;

extern "C" int PRESWriterHistoryDriverSnapshotTopicQueryInfo_compare(const void *left,
                                                                     const void *right) {
    const auto *a = static_cast<const PRESWriterHistoryDriverSnapshotTopicQueryInfo *>(left);
    const auto *b = static_cast<const PRESWriterHistoryDriverSnapshotTopicQueryInfo *>(right);
    for (int i = 0; i < 8; ++i) {
        const uint32_t x = i < 4 ? a->sourceGuid[i] : a->topicQueryGuid[i - 4];
        const uint32_t y = i < 4 ? b->sourceGuid[i] : b->topicQueryGuid[i - 4];
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return 0;
}

namespace pavo::pres::whd {

void deleteSnapshotTopicQueryInfoList(PRESWriterHistoryDriver *d) {
    PRESWriterHistoryDriverSnapshotTopicQueryInfoList *l = d->snapshotTopicQueryInfoList;
    if (l == nullptr) {
        return;
    }
    if (l->listCreated) {
        for (REDASkiplistNode *n = l->list.head->forward[0]; n != nullptr; n = n->forward[0]) {
            REDAFastBufferPool_returnBuffer(l->pool, n->userData);
        }
        REDASkiplist_finalize(&l->list);
    }
    if (l->descriptionCreated) {
        REDASkiplist_deleteDefaultAllocator(&l->description);
    }
    if (l->pool != nullptr) {
        REDAFastBufferPool_delete(l->pool);
    }
    MOXOsapiHeap_freeStructure(l);
    d->snapshotTopicQueryInfoList = nullptr;
}

bool createSnapshotTopicQueryInfoList(PRESWriterHistoryDriver *d) {
    const PRESWriterHistoryDriverTopicQuerySnapshots &s = d->property.topicQuerySnapshots;
    if (!s.enable) {
        return true;
    }
    PRESWriterHistoryDriverSnapshotTopicQueryInfoList *l = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&l, PRESWriterHistoryDriverSnapshotTopicQueryInfoList)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "%s",
                                  "snapshot topic query info list");
        return false;
    }
    d->snapshotTopicQueryInfoList = l;
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = s.initial < 0 ? 0 : s.initial;
    p.growth.maximal = s.maximal;
    l->pool = REDAFastBufferPool_newWithParams(
        sizeof(PRESWriterHistoryDriverSnapshotTopicQueryInfo), 4, nullptr, nullptr, nullptr,
        nullptr, &p, "PRESWriterHistoryDriverSnapshotTopicQueryInfo", 0);
    if (l->pool == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "snapshot topic query info pool");
        return false;
    }
    if (!REDASkiplist_newDefaultAllocator(
            &l->description, REDASkiplist_getOptimumMaximumLevelWithLimit(s.maximal, 0x10000),
            s.initial < 1 ? 1 : s.initial)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "snapshot topic query info description");
        return false;
    }
    l->descriptionCreated = 1;
    if (!REDASkiplist_init(&l->list, &l->description,
                           PRESWriterHistoryDriverSnapshotTopicQueryInfo_compare, nullptr, 0, 0)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "%s",
                                  "snapshot topic query info list");
        return false;
    }
    l->listCreated = 1;
    return true;
}

} // namespace pavo::pres::whd
