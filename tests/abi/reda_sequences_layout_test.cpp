// Layouts of the buffer, sequence-number, interval-list, inline-memory,
// threshold-pool, managed-skiplist and filter-expression records.
#include <gtest/gtest.h>

#include <cstddef>

#include "reda/reda_buffer.h"
#include "reda/reda_inlineMemory.h"
#include "reda/reda_intervalList.h"
#include "reda/reda_managedSkiplist.h"
#include "reda/reda_pattern.h"
#include "reda/reda_sequenceNumber.h"
#include "reda/reda_thresholdBuffer.h"

TEST(Layout, RedaSequenceRecords) {
    static_assert(sizeof(REDASequenceNumber) == 8);
    static_assert(offsetof(REDASequenceNumber, low) == 4);
    static_assert(sizeof(REDABuffer) == 16);
    static_assert(offsetof(REDABuffer, pointer) == 8);
    static_assert(offsetof(REDABufferManager, base) == 8);
    static_assert(offsetof(REDABufferManager, errorCount) == 24);
    static_assert(offsetof(REDADynamicBufferManager, property) == 32);
    static_assert(offsetof(REDADynamicBufferManager, initialBuffer) == 40);
    static_assert(offsetof(REDADynamicBufferManager, largerBuffer) == 56);

    static_assert(sizeof(REDASequenceNumberInterval) == 88);
    static_assert(offsetof(REDASequenceNumberInterval, skiplistNode) == 24);
    static_assert(offsetof(REDASequenceNumberInterval, firstSn) == 32);
    static_assert(offsetof(REDASequenceNumberInterval, userDataLength) == 48);
    static_assert(offsetof(REDASequenceNumberInterval, userData) == 56);
    static_assert(offsetof(REDASequenceNumberInterval, expirationTime) == 72);

    static_assert(sizeof(REDAInlineMemory) == 80);
    static_assert(offsetof(REDAInlineMemory, signature) == 16);
    static_assert(offsetof(REDAInlineMemory, largeFreeHint) == 20);
    static_assert(offsetof(REDAInlineMemory, property) == 24);
    static_assert(offsetof(REDAInlineMemory, size) == 72);
    static_assert(sizeof(REDAInlineMemoryStat) == 32);

    static_assert(sizeof(REDASQLExpressionNode) == 64);
    static_assert(offsetof(REDASQLExpressionNode, operatorCode) == 56);
    static_assert(offsetof(REDASQLExpressionNode, shared) == 60);

    static_assert(offsetof(REDAThresholdBufferPool, headerSize) == 8);
    static_assert(offsetof(REDAThresholdBufferPool, fixedPool) == 16);
    static_assert(offsetof(REDAManagedSkiplist, description) == 16);
    static_assert(offsetof(REDAManagedSkiplistIterator, element) == 16);
    SUCCEED();
}
