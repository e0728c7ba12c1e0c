// Record areas, the atomic words shared with lock-free readers and the key
// search of tables, shared by the table and cursor sources.
#ifndef TableAccess_h
#define TableAccess_h
#include <cstdint>
#include <cstring>

#include "orderedDataType/OrderedDataTypeInline.h"
#include "pavo/atomic.hpp"
#include "reda/areaEntry.hpp"
#include "reda/reda_cursor.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_table.h"
#include "reda/reda_worker.h"
#include "skiplist/SkiplistLinks.h"

namespace pavo::reda::table {

inline int readWriteSizeOf(const REDATable *table) {
    return table->readWriteType != nullptr ? table->readWriteType->size : 0;
}

// The table epoch: written under the table area, read by starting cursors.
// The release store after a removal's unlink lets a cursor that reads the new
// epoch see the record gone.
inline uint32_t loadTableEpoch(const REDATable *table) {
    return pavo::loadSeqCst(table->epoch);
}
inline void storeTableEpoch(REDATable *table, uint32_t epoch) {
    pavo::storeSeqCst(table->epoch, epoch);
}

// Serial-number successor of live table epochs: 0, 1 and 2 are skipped.
inline uint32_t advanceTableEpoch(uint32_t epoch) {
    const uint32_t next = epoch + 1u;
    return next < REDA_TABLE_EPOCH_INITIAL ? REDA_TABLE_EPOCH_INITIAL : next;
}

inline uint64_t loadStartWord(const REDACursor *cursor) {
    return pavo::loadAcquire(cursor->startWord);
}

// The clean-up reads start words with a read-modify-write: a cursor whose
// next start follows it in the word's modification order then synchronises
// with the clean-up and sees every unlink done before it, so a cursor seen
// idle can never reach what the clean-up frees.
inline uint64_t readStartWordForCleanup(REDACursor *cursor) {
    return pavo::fetchOr(cursor->startWord, 0u, std::memory_order_seq_cst);
}

inline uint32_t startEpochOf(uint64_t word) {
    return static_cast<uint32_t>(word & 0xFFFFFFFFull);
}

// Publishes the cursor's start epoch; false (failReason: the table is
// removed) when the table is gone.
inline bool startCursorEpoch(REDACursor *cursor, int *failReason) {
    // One read-modify-write publishes the epoch read before it and reads the
    // removed bit. The clean-up reads start words with read-modify-writes:
    // one that comes before this one in the word's order still saw the
    // cursor idle, and this one synchronises with it, so the cursor sees
    // every unlink done before it; one that comes after sees the epoch. An
    // epoch older than the table's by then only keeps records longer. A
    // removal sets the removed bit of every bound cursor before the table
    // can be deleted, so a start that comes after it fails here.
    uint64_t old = pavo::loadRelaxed(cursor->startWord);
    const uint32_t epoch = (old & REDA_CURSOR_START_WORD_TABLE_REMOVED) != 0
                               ? REDA_TABLE_EPOCH_REMOVED
                               : loadTableEpoch(cursor->table);
    if (epoch != REDA_TABLE_EPOCH_REMOVED) {
        while (!pavo::compareExchange(cursor->startWord, old,
                                      (old & REDA_CURSOR_START_WORD_HIGH_MASK) | epoch,
                                      std::memory_order_seq_cst)) {
        }
        if ((old & REDA_CURSOR_START_WORD_TABLE_REMOVED) == 0) {
            return true;
        }
    }
    pavo::fetchAnd(cursor->startWord, REDA_CURSOR_START_WORD_HIGH_MASK, std::memory_order_seq_cst);
    if (failReason != nullptr) {
        *failReason = REDA_RETURN_TABLE_REMOVED;
    }
    return false;
}

// Key order and bucket choice, with the well-known compares and hashes done
// in place.
template <int N> inline int hashWords(const void *key, int bucketCount) {
    int32_t words[N];
    std::memcpy(words, key, sizeof(words));
    uint32_t sum = 0;
    for (int i = 0; i < N; ++i) {
        sum += static_cast<uint32_t>(words[i]);
    }
    const int remainder = static_cast<int32_t>(sum) % bucketCount;
    return remainder < 0 ? -remainder : remainder;
}

inline int bucketOf(const REDAHashedSkiplist *records, const void *key) {
    if (records->bucketCount < 2) {
        return 0;
    }
    const REDAHashFunction f = records->hashFunction;
    if (f == REDAHash_hashSimpleInt) {
        return hashWords<1>(key, records->bucketCount);
    }
    if (f == REDAHash_hashSimpleDoubleInt) {
        return hashWords<2>(key, records->bucketCount);
    }
    if (f == REDAHash_hashSimpleTripleInt) {
        return hashWords<3>(key, records->bucketCount);
    }
    if (f == REDAHash_hashSimpleQuadInt) {
        return hashWords<4>(key, records->bucketCount);
    }
    if (f == REDAHash_hashSimpleFiveInt) {
        return hashWords<5>(key, records->bucketCount);
    }
    return f(key, records->bucketCount);
}

struct KeySearch {
    REDASkiplistNode *node; // the equal node, else the first larger one, or NULL
    bool exact;
};

// The search of lock-free readers: right while the next key is smaller, stop
// at once on an equal key, else down one level.
template <typename Compare>
KeySearch searchBucketWith(const REDASkiplist *list, const void *key, Compare compare) {
    using skiplist::loadForward;
    REDASkiplistNode *node = list->head;
    REDASkiplistNode *candidate = nullptr;
    for (int level = pavo::loadRelaxed(list->topLevel); level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = loadForward(node, level);
            if (next == nullptr || next->userData == nullptr) {
                candidate = nullptr;
                break;
            }
            const int result = compare(next->userData, key);
            if (result == 0) {
                return {next, true};
            }
            if (result > 0) {
                candidate = next;
                break;
            }
            node = next;
        }
    }
    return {candidate, false};
}

inline KeySearch searchKey(const REDATable *table, const void *key) {
    using orderedDataType::compareWords;
    const REDASkiplist *list = table->records->buckets[bucketOf(table->records, key)];
    const REDAOrderedDataTypeCompareFunction f = table->keyType->compare;
    if (f == REDAOrderedDataType_compareUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 1>);
    }
    if (f == REDAOrderedDataType_compareDoubleUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 2>);
    }
    if (f == REDAOrderedDataType_compareTripleUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 3>);
    }
    if (f == REDAOrderedDataType_compareQuadUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 4>);
    }
    if (f == REDAOrderedDataType_compareFiveUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 5>);
    }
    if (f == REDAOrderedDataType_compareSixUInt) {
        return searchBucketWith(list, key, compareWords<uint32_t, 6>);
    }
    if (f == REDAOrderedDataType_comparePointer) {
        return searchBucketWith(list, key, compareWords<uint64_t, 1>);
    }
    if (f == REDAOrderedDataType_compareQuadPointer) {
        return searchBucketWith(list, key, compareWords<uint64_t, 4>);
    }
    return searchBucketWith(list, key, f);
}

inline const char *workerNameOf(const REDAWorker *worker) {
    return worker != nullptr && worker->name != nullptr ? worker->name : "";
}

} // namespace pavo::reda::table

#endif
