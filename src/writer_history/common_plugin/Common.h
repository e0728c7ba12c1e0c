// Helpers shared by the writer history managers (private to the module).
#ifndef writer_history_Common_h
#define writer_history_Common_h
#include <cstdint>
#include <cstring>

#include "mig/mig_rtps.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_skiplist.h"
#include "writer_history/sequenceNumber.hpp"

namespace pavo::writer_history {

// The node with an equal key, else the first with a greater key, or NULL.
inline REDASkiplistNode *skiplistFind(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = list->head;
    for (int level = list->topLevel; level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = node->forward[level];
            if (next == nullptr || next->userData == nullptr ||
                list->compare(next->userData, key) >= 0) {
                break;
            }
            node = next;
        }
    }
    return node->forward[0];
}

// The node with an equal key, or NULL.
inline REDASkiplistNode *skiplistFindExact(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = skiplistFind(list, key);
    return node != nullptr && list->compare(node->userData, key) == 0 ? node : nullptr;
}

inline REDASkiplistNode *skiplistFirst(const REDASkiplist *list) {
    return list->head == nullptr ? nullptr : list->head->forward[0];
}

// The node just before node in key order, or NULL for the first.
inline REDASkiplistNode *skiplistPrevious(const REDASkiplist *list, const REDASkiplistNode *node) {
    return node->backward == list->head ? nullptr : node->backward;
}

inline bool skiplistInitialized(const REDASkiplist *list) {
    return list->signature == REDA_SKIPLIST_SIGNATURE;
}

inline int compareGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    const uint32_t wa[4] = {a.hostId, a.appId, a.instanceId, a.objectId};
    const uint32_t wb[4] = {b.hostId, b.appId, b.instanceId, b.objectId};
    for (int i = 0; i < 4; ++i) {
        if (wa[i] != wb[i]) {
            return wa[i] < wb[i] ? -1 : 1;
        }
    }
    return 0;
}

inline bool guidEqual(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return compareGuid(a, b) == 0;
}

// A pool of fixed-size records.
inline REDAFastBufferPool *newPool(int size, int initial, int maximal, bool zeroed,
                                   const char *typeName) {
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial < 0 ? 0 : initial;
    p.growth.maximal = maximal;
    if (maximal >= 0 && p.growth.initial > maximal) {
        p.growth.initial = maximal;
    }
    p.growth.increment = -1;
    p.zeroBufferContent = zeroed ? 1 : 0;
    return REDAFastBufferPool_newWithParams(size, 8, nullptr, nullptr, nullptr, nullptr, &p,
                                            typeName, 0);
}

inline REDAFastBufferPool *newIntervalPool(int initial) {
    return newPool(REDA_SEQUENCE_NUMBER_INTERVAL_SIZE, initial, -1, false,
                   "struct REDASequenceNumberInterval");
}

// The skiplist level for an expected count (-1: unlimited) of at most limit.
inline int8_t optimumLevel(int expected, int limit = 1 << 24) {
    return static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevelWithLimit(expected, limit));
}

// dst becomes a copy of src. Interval records link back to their list, so
// lists are copied, never swapped.
inline int intervalListCopy(REDASequenceNumberIntervalList *dst,
                            REDASequenceNumberIntervalList *src) {
    REDASequenceNumberIntervalList_clear(dst);
    return REDASequenceNumberIntervalList_merge(dst, nullptr, src);
}

inline bool intervalListEmpty(const REDASequenceNumberIntervalList *list) {
    return REDASequenceNumberIntervalList_getIntervalCount(list) == 0;
}

} // namespace pavo::writer_history

#endif
