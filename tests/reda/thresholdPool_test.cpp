// Threshold buffer pool: fixed and dynamic buffers, limits, foreign and
// double returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "reda/reda_thresholdBuffer.h"
#include "redaTestLog.h"

namespace {

REDAThresholdBufferPoolProperty propertyOf(int threshold, int dynamic, int alignment) {
    REDAThresholdBufferPoolProperty p;
    p.threshold = threshold;
    p.dynamicPoolEnabled = dynamic;
    p.bufferAlignment = alignment;
    p.poolProperty = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    return p;
}

TEST(ThresholdBufferPool, FixedAndDynamicBuffers) {
    REDAThresholdBufferPoolProperty p = propertyOf(1024, 1, -1);
    REDAThresholdBufferPool *pool = REDAThresholdBufferPool_new(&p);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(16, pool->headerSize);
    EXPECT_EQ(1040, REDAFastBufferPool_getBufferSize(pool->fixedPool));
    char *fixed = static_cast<char *>(REDAThresholdBufferPool_getBuffer(pool, 1024));
    ASSERT_NE(nullptr, fixed);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(fixed) % 16);
    uint32_t tag;
    memcpy(&tag, fixed - 16, 4);
    EXPECT_EQ(REDA_THRESHOLD_BUFFER_POOL_TAG_FIXED, tag);
    memset(fixed, 1, 1024);
    char *dynamic = static_cast<char *>(REDAThresholdBufferPool_getBuffer(pool, 1025));
    ASSERT_NE(nullptr, dynamic);
    memcpy(&tag, dynamic - 16, 4);
    EXPECT_EQ(REDA_THRESHOLD_BUFFER_POOL_TAG_DYNAMIC, tag);
    memset(dynamic, 2, 1025);
    EXPECT_EQ(2, pool->buffersInUse);
    REDAThresholdBufferPool_returnBuffer(pool, dynamic);
    REDAThresholdBufferPool_returnBuffer(pool, fixed);
    REDAThresholdBufferPool_returnBuffer(pool, nullptr);
    EXPECT_EQ(0, pool->buffersInUse);
    REDAThresholdBufferPool_delete(pool);
    REDAThresholdBufferPool_delete(nullptr);
}

TEST(ThresholdBufferPool, PropertiesAndLimits) {
    redatest::LogCapture log;
    const struct {
        REDAThresholdBufferPoolProperty p;
        const char *message;
    } bad[] = {
        {propertyOf(0, 0, -1), "both the dynamic and fixed pool are disabled"},
        {propertyOf(-5, 1, -1), "The threshold must be a positive finite value."},
        {propertyOf(10, 1, 3), "invalid bufferAlignment"},
        {propertyOf(10, 1, 0), "invalid bufferAlignment"},
    };
    for (const auto &c : bad) {
        log.clear();
        EXPECT_EQ(nullptr, REDAThresholdBufferPool_new(&c.p));
        EXPECT_TRUE(log.contains(c.message)) << c.message;
        EXPECT_TRUE(log.contains("inconsistent pool property"));
    }
    REDAThresholdBufferPoolProperty mt = propertyOf(10, 1, -1);
    mt.poolProperty.multiThreadedAccess = 1;
    EXPECT_EQ(nullptr, REDAThresholdBufferPool_new(&mt));
    EXPECT_TRUE(log.contains("multi threaded access not implemented"));

    for (int alignment : {1, 4, 8}) {
        REDAThresholdBufferPoolProperty p = propertyOf(8, 0, alignment);
        REDAThresholdBufferPool *pool = REDAThresholdBufferPool_new(&p);
        ASSERT_NE(nullptr, pool);
        EXPECT_EQ(alignment <= 4 ? 4 : alignment, pool->headerSize);
        REDAThresholdBufferPool_delete(pool);
    }

    // Dynamic only; then fixed only refuses larger requests.
    REDAThresholdBufferPoolProperty dyn = propertyOf(0, 1, 8);
    REDAThresholdBufferPool *pool = REDAThresholdBufferPool_new(&dyn);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(nullptr, pool->fixedPool);
    void *b = REDAThresholdBufferPool_getBuffer(pool, 1);
    ASSERT_NE(nullptr, b);
    REDAThresholdBufferPool_returnBuffer(pool, b);
    log.clear();
    EXPECT_EQ(nullptr, REDAThresholdBufferPool_getBuffer(pool, 0));
    EXPECT_TRUE(log.contains("bufferSize must be greater than 0. Requested buffer size = 0"));
    REDAThresholdBufferPool_delete(pool);

    REDAThresholdBufferPoolProperty fixedOnly = propertyOf(100, 0, -1);
    pool = REDAThresholdBufferPool_new(&fixedOnly);
    ASSERT_NE(nullptr, pool);
    log.clear();
    EXPECT_EQ(nullptr, REDAThresholdBufferPool_getBuffer(pool, 101));
    EXPECT_TRUE(
        log.contains("Reached max buffer size. The requested size is bigger than expected (101)."));
    REDAThresholdBufferPool_delete(pool);
}

TEST(ThresholdBufferPool, MaximumBoundsBothPools) {
    redatest::LogCapture log;
    REDAThresholdBufferPoolProperty p = propertyOf(64, 1, -1);
    p.poolProperty.growth.initial = 1;
    p.poolProperty.growth.maximal = 2;
    REDAThresholdBufferPool *pool = REDAThresholdBufferPool_new(&p);
    ASSERT_NE(nullptr, pool);
    void *a = REDAThresholdBufferPool_getBuffer(pool, 10);
    void *b = REDAThresholdBufferPool_getBuffer(pool, 1000);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(nullptr, REDAThresholdBufferPool_getBuffer(pool, 10));
    EXPECT_TRUE(log.contains("Reached max buffers in use (2)."));
    REDAThresholdBufferPool_returnBuffer(pool, a);
    REDAThresholdBufferPool_returnBuffer(pool, b);
    REDAThresholdBufferPool_delete(pool);
}

TEST(ThresholdBufferPool, DoubleAndForeignReturns) {
    redatest::LogCapture log;
    REDAThresholdBufferPoolProperty p = propertyOf(64, 1, 8);
    REDAThresholdBufferPool *pool = REDAThresholdBufferPool_new(&p);
    ASSERT_NE(nullptr, pool);
    void *a = REDAThresholdBufferPool_getBuffer(pool, 10);
    void *keep = REDAThresholdBufferPool_getBuffer(pool, 10);
    REDAThresholdBufferPool_returnBuffer(pool, a);
    EXPECT_EQ(1, pool->buffersInUse);
    REDAThresholdBufferPool_returnBuffer(pool, a);
    EXPECT_TRUE(log.contains("double free"));
    EXPECT_EQ(1, pool->buffersInUse);
    alignas(8) char foreign[32] = {};
    REDAThresholdBufferPool_returnBuffer(pool, foreign + 16);
    EXPECT_TRUE(
        log.contains("attempting to return a buffer to a pool that it was not allocated from."));
    EXPECT_EQ(1, pool->buffersInUse);
    log.clear();
    REDAThresholdBufferPool_finalize(pool);
    EXPECT_TRUE(log.contains("finalizing pool with buffers still in use: 1"));
    (void)keep;
    REDAThresholdBufferPool_delete(pool);
}

} // namespace
