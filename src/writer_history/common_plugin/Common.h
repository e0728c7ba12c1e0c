// Helpers shared by the writer history managers (private to the module).
#ifndef writer_history_Common_h
#define writer_history_Common_h
#include <cstdint>
#include <cstring>

#include "mig/mig_rtps.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_skiplist.h"
#include "reda/skiplistSearch.hpp"
#include "writer_history/sequenceNumber.hpp"

namespace pavo::writer_history {

using pavo::reda::skiplistFind;
using pavo::reda::skiplistFirst;
using pavo::reda::skiplistLowerBound;
using pavo::reda::skiplistPrevious;
// The exact search under the name the module's test invariants call.
inline REDASkiplistNode *skiplistFindExact(const REDASkiplist *list, const void *key) {
    return skiplistFind(list, key);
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
