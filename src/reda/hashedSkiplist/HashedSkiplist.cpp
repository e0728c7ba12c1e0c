// Hashed skiplists: one skiplist per bucket, the five simple hashes computed
// in place.
#include "reda/reda_hashedSkiplist.h"

#include <cstdint>
#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "skiplist/SkiplistLinks.h"

namespace {

// Spreads nodes over an array of skiplists by hashing the key, so that an operation by key
// searches a single bucket. Insertion and removal pick the bucket through the same helper, which
// is what lets a later call find what an earlier one stored. Deletion of a node and the step to
// the next bucket rely on the bucket number kept in the node and need no key. A node count shared
// by all buckets is adjusted on insertion and removal and reset on clearing; it is stored
// atomically but not incremented atomically, so callers must serialize changes.
constexpr int kSubmodule = REDA_SUBMODULE_MASK_HASHED_SKIPLIST;

// The key must hold at least N 32-bit words; copying them out first means it need not be aligned.
// bucketCount must not be zero.
template <int N> inline int hashWords(const void *key, int bucketCount) {
    int32_t words[N];
    std::memcpy(words, key, sizeof(words));
    uint32_t sum = 0; // wraps in two's complement
    for (int i = 0; i < N; ++i) {
        sum += static_cast<uint32_t>(words[i]);
    }
    // The signed remainder lies strictly between -bucketCount and bucketCount, so negating it
    // cannot overflow and the result is a valid index. A one-word key of -7 with 5 buckets gives
    // -2, hence bucket 2; words 0x7FFFFFFF and 1 wrap to -2147483648, giving -3, hence bucket 3.
    const int remainder = static_cast<int32_t>(sum) % bucketCount;
    return remainder < 0 ? -remainder : remainder;
}

int chooseBucket(const REDAHashedSkiplist *self, const void *key) {
    // With a single bucket the hash function is not looked at, which matters because
    // REDAHashedSkiplist_new does not assign one in that case.
    if (self->bucketCount < 2) {
        return 0;
    }
    // Comparing against the known functions lets their arithmetic run inline instead of through
    // the pointer. Both routes end in hashWords, so the bucket is the same either way.
    const REDAHashFunction f = self->hashFunction;
    if (f == REDAHash_hashSimpleInt) {
        return hashWords<1>(key, self->bucketCount);
    }
    if (f == REDAHash_hashSimpleDoubleInt) {
        return hashWords<2>(key, self->bucketCount);
    }
    if (f == REDAHash_hashSimpleTripleInt) {
        return hashWords<3>(key, self->bucketCount);
    }
    if (f == REDAHash_hashSimpleQuadInt) {
        return hashWords<4>(key, self->bucketCount);
    }
    if (f == REDAHash_hashSimpleFiveInt) {
        return hashWords<5>(key, self->bucketCount);
    }
    return f(key, self->bucketCount);
}

} // namespace

extern "C" {

int REDAHash_hashSimpleInt(const void *key, int bucketCount) {
    return hashWords<1>(key, bucketCount);
}
int REDAHash_hashSimpleDoubleInt(const void *key, int bucketCount) {
    return hashWords<2>(key, bucketCount);
}
int REDAHash_hashSimpleTripleInt(const void *key, int bucketCount) {
    return hashWords<3>(key, bucketCount);
}
int REDAHash_hashSimpleQuadInt(const void *key, int bucketCount) {
    return hashWords<4>(key, bucketCount);
}
int REDAHash_hashSimpleFiveInt(const void *key, int bucketCount) {
    return hashWords<5>(key, bucketCount);
}

struct REDAHashedSkiplist *REDAHashedSkiplist_new(struct REDASkiplistDescription *description,
                                                  REDASkiplistCompareFunction compare,
                                                  const struct REDAHashDefinition *definition) {
    // Deleted on a failure below, with the buckets made by then.
    pavo::osapi::HeapOwner<REDAHashedSkiplist, REDAHashedSkiplist_delete> self;
    if (!MOXOsapiHeap_allocateStructure(self.out(), struct REDAHashedSkiplist)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAHashedSkiplist)));
        return nullptr;
    }
    // A definition that is absent, lacks a function or asks for 3 buckets or fewer gives one plain
    // skiplist: a request for 3 yields 1, a request for 4 yields 4.
    if (definition != nullptr && definition->bucketCount > 3 &&
        definition->hashFunction != nullptr) {
        self->bucketCount = definition->bucketCount;
        self->hashFunction = definition->hashFunction;
    } else {
        self->bucketCount = 1;
    }
    if (!MOXOsapiHeap_allocateArray(&self->buckets, self->bucketCount, struct REDASkiplist *)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, self->bucketCount,
                          static_cast<int>(sizeof(REDASkiplist *)));
        return nullptr;
    }
    for (int i = 0; i < self->bucketCount; ++i) {
        self->buckets[i] = REDASkiplist_new(description, compare, nullptr, i, 0);
        if (self->buckets[i] == nullptr) {
            REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "hashBucket");
            return nullptr;
        }
    }
    // Gives up ownership, so that the guard does not delete the finished list on return.
    return self.release();
}

void REDAHashedSkiplist_delete(struct REDAHashedSkiplist *self) {
    if (self == nullptr) {
        return;
    }
    if (self->buckets != nullptr) {
        for (int i = 0; i < self->bucketCount; ++i) {
            REDASkiplist_delete(self->buckets[i]);
        }
        MOXOsapiHeap_freeArray(self->buckets);
    }
    MOXOsapiHeap_freeStructure(self);
}

// Finds or inserts the node for userData, which also serves as the key to hash. The count grows
// only when a node was really added; on failure the result is NULL and *existed, if given, is 0.
struct REDASkiplistNode *REDAHashedSkiplist_assertNodeEA(struct REDAHashedSkiplist *self,
                                                         int *existed, void *userData, int8_t tag) {
    const int bucket = chooseBucket(self, userData);
    int found = 0;
    REDASkiplistNode *node =
        REDASkiplist_assertNodeEA(self->buckets[bucket], &found, userData, bucket, tag);
    if (node != nullptr && !found) {
        pavo::storeRelaxed(self->nodeCount, self->nodeCount + 1);
    }
    if (existed != nullptr) {
        *existed = node != nullptr ? found : 0;
    }
    return node;
}

// The count drops here, when the node leaves its bucket, and not in REDAHashedSkiplist_deleteNode,
// which must therefore follow a removal for the count to stay right.
struct REDASkiplistNode *REDAHashedSkiplist_removeNodeEA(struct REDAHashedSkiplist *self,
                                                         const void *key) {
    REDASkiplistNode *node = REDASkiplist_removeNodeEA(self->buckets[chooseBucket(self, key)], key);
    if (node != nullptr) {
        pavo::storeRelaxed(self->nodeCount, self->nodeCount - 1);
    }
    return node;
}

void REDAHashedSkiplist_deleteNode(struct REDAHashedSkiplist *self, struct REDASkiplistNode *node) {
    // The bucket number indexes the array directly, so a node whose number is out of range is
    // ignored without a log.
    if (node == nullptr || node->bucket < 0 || node->bucket >= self->bucketCount) {
        return;
    }
    REDASkiplist_deleteNode(self->buckets[node->bucket], node);
}

void REDAHashedSkiplist_clearEA(struct REDAHashedSkiplist *self) {
    if (self == nullptr) {
        return;
    }
    for (int i = 0; i < self->bucketCount; ++i) {
        REDASkiplist_clearEA(self->buckets[i]);
    }
    pavo::storeRelaxed(self->nodeCount, 0);
}

// *position must be a node on entry, since its bucket is the starting point. That bucket is read
// once, before the loop overwrites *position. From a node in bucket 1 of 5, with 2 and 3 empty,
// the result is the first node of bucket 4; when no later bucket has nodes, *position becomes NULL
// and the result 0.
int REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(struct REDAHashedSkiplist *self,
                                                         struct REDASkiplistNode **position) {
    for (int b = (*position)->bucket + 1; b < self->bucketCount; ++b) {
        *position = pavo::reda::skiplist::loadForward(self->buckets[b]->head, 0);
        if (*position != nullptr) {
            return 1;
        }
    }
    *position = nullptr;
    return 0;
}

} // extern "C"
