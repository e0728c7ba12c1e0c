// Layouts of the core container records that outer libraries embed or read.
#include <gtest/gtest.h>

#include <cstddef>

#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_string.h"
#include "reda/reda_weakReference.h"
#include "reda/reda_worker.h"

// Node sizes are 32 + 8 x level: the default allocator's pools depend on it.
static_assert(sizeof(REDASkiplistNode) == 32);
static_assert(offsetof(REDASkiplistNode, level) == 8);
static_assert(offsetof(REDASkiplistNode, tag) == 9);
static_assert(offsetof(REDASkiplistNode, bucket) == 12);
static_assert(offsetof(REDASkiplistNode, backward) == 16);
static_assert(offsetof(REDASkiplistNode, forward) == 24);
// The list record and the head account for the 104 bytes of the info memory.
static_assert(sizeof(REDASkiplist) == 72);
static_assert(offsetof(REDASkiplist, topLevel) == 40);
static_assert(offsetof(REDASkiplist, inlineCompare) == 68);
static_assert(sizeof(REDASkiplistDescription) == 56);

static_assert(sizeof(REDAWeakReference) == 16);
static_assert(offsetof(REDAWeakReference, index) == 8);
static_assert(offsetof(REDAWeakReference, epoch) == 12);
static_assert(sizeof(REDAWeakReferent) == 32);

static_assert(sizeof(REDAInlineListNode) == 24);
static_assert(offsetof(REDAInlineList, tail) == 24);
static_assert(offsetof(REDAInlineList, size) == 32);
static_assert(sizeof(REDAInlineList) == 48);
static_assert(sizeof(REDAInlineListWRNode) == 40);
static_assert(offsetof(REDAInlineTree, children) == 32);

static_assert(sizeof(REDAOrderedDataType) == 24);
static_assert(sizeof(REDAFastBufferPoolProperty) == 28);
static_assert(offsetof(REDAFastBufferPoolProperty, dynamicAlloc) == 24);
static_assert(sizeof(REDAFastBufferPoolInfo) == 32);
static_assert(sizeof(REDAHashDefinition) == 16);
static_assert(offsetof(REDAThresholdString, inlineBuffer) == 8);
static_assert(offsetof(REDAThresholdString, heapBuffer) == 264);
static_assert(offsetof(REDAExclusiveArea, owner) == 24);
static_assert(offsetof(REDAWorker, name) == 24);

TEST(Layout, RedaContainerRecords) {
    SUCCEED();
}
