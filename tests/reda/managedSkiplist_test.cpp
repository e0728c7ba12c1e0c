// Managed skiplist: creation options, iteration both ways, finalization.
#include <gtest/gtest.h>

#include "reda/reda_managedSkiplist.h"
#include "redaTestLog.h"

namespace {

// Compares instead of subtracting, as x - y could overflow for values far apart. The ascending
// order it defines is the order of iteration.
int compareInts(const void *a, const void *b) {
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Sets the options that the tests vary and leaves the pool at its defaults apart from four initial
// buffers. An expected count of 0 stands for unknown.
REDAManagedSkiplistParams paramsOf(int threadSafe, int pool, int expected) {
    REDAManagedSkiplistParams p;
    p.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.poolProperty.growth.initial = 4;
    p.threadSafe = threadSafe;
    p.userDataPool = pool;
    p.expectedCount = expected;
    return p;
}

TEST(ManagedSkiplist, IteratesBothWays) {
    REDAManagedSkiplist record;
    REDAManagedSkiplistParams params = paramsOf(1, 1, 100);
    ASSERT_EQ(1, REDAManagedSkiplist_initializeWithParams(&record, "int", sizeof(int), alignof(int),
                                                          compareInts, &params));
    ASSERT_NE(nullptr, record.mutex);
    ASSERT_NE(nullptr, record.userDataPool);
    // Derived from the expected count: 100 lies between 2^6 = 64 and 2^7 = 128, which gives 7.
    EXPECT_EQ(7, record.description.maximumLevel);

    REDAManagedSkiplistIterator it;
    REDAManagedSkiplistIterator_initialize(&it, &record);
    // On an empty list the first step already fails.
    EXPECT_EQ(0, REDAManagedSkiplistIterator_next(&it));
    EXPECT_EQ(0, REDAManagedSkiplistIterator_getElementCount(&it));

    for (int v : {5, 1, 3}) {
        // Elements are taken from the list's own pool because finalizing the list returns them
        // there.
        int *element =
            static_cast<int *>(REDAFastBufferPool_getBufferWithSize(record.userDataPool, -1));
        *element = v;
        ASSERT_NE(nullptr, REDASkiplist_assertNodeEA(&record.list, nullptr, element, 0, 0));
    }
    // Set up again after the insertions, so that iteration starts before the first element. The
    // values went in as 5, 1, 3 and have to come out sorted.
    REDAManagedSkiplistIterator_initialize(&it, &record);
    EXPECT_EQ(3, REDAManagedSkiplistIterator_getElementCount(&it));
    int seen[3];
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(1, REDAManagedSkiplistIterator_next(&it));
        seen[k] = *static_cast<int *>(it.element);
    }
    EXPECT_EQ(1, seen[0]);
    EXPECT_EQ(3, seen[1]);
    EXPECT_EQ(5, seen[2]);
    // A failed step at the end leaves the iterator on 5, so the following step back yields 3 and
    // not 5 again.
    EXPECT_EQ(0, REDAManagedSkiplistIterator_next(&it));
    ASSERT_EQ(1, REDAManagedSkiplistIterator_prev(&it));
    EXPECT_EQ(3, *static_cast<int *>(it.element));
    ASSERT_EQ(1, REDAManagedSkiplistIterator_prev(&it));
    EXPECT_EQ(1, *static_cast<int *>(it.element));
    EXPECT_EQ(0, REDAManagedSkiplistIterator_prev(&it));
    REDAManagedSkiplistIterator_finalize(&it);
    EXPECT_EQ(nullptr, it.list);

    // The elements' user data goes back to the pool; twice is harmless.
    REDAManagedSkiplist_finalize(&record);
    REDAManagedSkiplist_finalize(&record);
    REDAManagedSkiplist_finalize(nullptr);
}

// Uses one record for three creations in turn; each is finalized before the next begins.
TEST(ManagedSkiplist, MaximumLevelAndFailedCreation) {
    REDAManagedSkiplist record;
    REDAManagedSkiplistParams one = paramsOf(0, 0, 1);
    ASSERT_EQ(1, REDAManagedSkiplist_initializeWithParams(&record, "int", sizeof(int), alignof(int),
                                                          compareInts, &one));
    // Even for a single expected element there is one level, not zero.
    EXPECT_EQ(1, record.description.maximumLevel);
    EXPECT_EQ(nullptr, record.mutex);
    EXPECT_EQ(nullptr, record.userDataPool);
    REDAManagedSkiplist_finalize(&record);
    REDAManagedSkiplistParams unknown = paramsOf(0, 0, 0);
    ASSERT_EQ(1, REDAManagedSkiplist_initializeWithParams(&record, "int", sizeof(int), alignof(int),
                                                          compareInts, &unknown));
    // With the count unknown, the level is set to 31 instead of being derived.
    EXPECT_EQ(31, record.description.maximumLevel);
    REDAManagedSkiplist_finalize(&record);

    // A pool that cannot be made: everything made before is released.
    redatest::LogCapture log;
    // Asks for a mutex and a pool; the size of -4 and alignment of 3 passed below then make the
    // pool's creation fail.
    REDAManagedSkiplistParams bad = paramsOf(1, 1, 10);
    ASSERT_EQ(0,
              REDAManagedSkiplist_initializeWithParams(&record, "int", -4, 3, compareInts, &bad));
    EXPECT_TRUE(log.contains("userDataPool"));
    EXPECT_EQ(nullptr, record.mutex);
    // Finalizing after a failed creation is allowed, so a caller can clean up the same way in both
    // cases.
    REDAManagedSkiplist_finalize(&record);
}

} // namespace
