// Bump allocators and the dynamic buffer manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "reda/reda_buffer.h"
#include "redaTestLog.h"

namespace {

TEST(BufferManager, CarvesAlignedBuffersAndCountsRefusals) {
    REDABufferManager m;
    ASSERT_EQ(1, REDABufferManager_createBuffer(&m, 16));
    // With base a multiple of 8, offset 8 is an aligned address too.
    ASSERT_EQ(0u, (uintptr_t)m.base % 8);
    EXPECT_EQ(m.base, REDABufferManager_getBuffer(&m, 5, 1));
    // The first buffer ends at offset 5; 3 bytes are skipped to reach the 8-byte boundary, and 8 +
    // 8 uses up the region.
    EXPECT_EQ(m.base + 8, REDABufferManager_getBuffer(&m, 8, 8));
    EXPECT_EQ(m.base + 16, m.current);
    EXPECT_EQ(nullptr, REDABufferManager_getBuffer(&m, 1, 1));
    EXPECT_EQ(1, REDABufferManager_getErrorCount(&m));
    // A size of 0 reserves nothing, even at the end.
    EXPECT_EQ(m.base + 16, REDABufferManager_getBuffer(&m, 0, 8));
    // A refused request does not move current.
    EXPECT_EQ(m.base + 16, m.current);

    memset(m.base, 0xAB, 16);
    // Reset rewinds current and clears the error count. With 1 as second argument the bytes come
    // back as zero, which the 0xAB fill makes visible.
    REDABufferManager_reset(&m, 1);
    EXPECT_EQ(m.base, m.current);
    EXPECT_EQ(0, m.errorCount);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(0, m.base[i]);

    // A request larger than the region, and an alignment past it.
    EXPECT_EQ(nullptr, REDABufferManager_getBuffer(&m, 17, 1));
    // As a signed 32-bit number this size is -1, which would pass a check against the 16 bytes
    // available.
    EXPECT_EQ(nullptr, REDABufferManager_getBuffer(&m, 0xFFFFFFFFu, 1));
    // Moves current off base; a base that happens to be a multiple of 32 would otherwise meet the
    // next request.
    ASSERT_NE(nullptr, REDABufferManager_getBuffer(&m, 1, 1));
    EXPECT_EQ(nullptr, REDABufferManager_getBuffer(&m, 1, 32));
    EXPECT_EQ(3, m.errorCount);

    REDABufferManager_deleteBuffer(&m);
    EXPECT_EQ(0, m.capacity);
    EXPECT_EQ(nullptr, m.base);
    EXPECT_EQ(nullptr, m.current);
}

TEST(BufferManager, NoRegionForNonPositiveSize) {
    REDABufferManager m;
    // A size of 0 counts as success without a region: base is null, requests are refused, and the
    // manager can still be deleted.
    ASSERT_EQ(1, REDABufferManager_createBuffer(&m, 0));
    EXPECT_EQ(nullptr, m.base);
    EXPECT_EQ(nullptr, REDABufferManager_getBuffer(&m, 1, 1));
    REDABufferManager_deleteBuffer(&m);
}

TEST(DynamicBufferManager, KeepsTheInitialRegion) {
    REDADynamicBufferManagerProperty property = {100, 1};
    REDADynamicBufferManager m;
    ASSERT_EQ(1, REDADynamicBufferManager_initialize(&m, &property));
    char *initial = m.initialBuffer.pointer;
    EXPECT_EQ(100, REDADynamicBufferManager_getCapacity(&m));
    ASSERT_EQ(1, REDADynamicBufferManager_ensureCapacity(&m, 500));
    EXPECT_EQ(500, REDADynamicBufferManager_getCapacity(&m));
    EXPECT_EQ(initial, m.initialBuffer.pointer);
    EXPECT_NE(nullptr, m.largerBuffer.pointer);
    // 400 bytes cannot come from the initial 100, so this shows that the manager carves from the
    // larger region.
    EXPECT_NE(nullptr, REDADynamicBufferManager_getBuffer(&m, 400, 8));
    // A need of 50 fits the kept region again, so the manager returns to it and gives up the
    // larger one.
    ASSERT_EQ(1, REDADynamicBufferManager_ensureCapacity(&m, 50));
    EXPECT_EQ(100, REDADynamicBufferManager_getCapacity(&m));
    EXPECT_EQ(initial, m.manager.base);
    EXPECT_EQ(nullptr, m.largerBuffer.pointer);
    REDADynamicBufferManager_finalize(&m);
    EXPECT_EQ(nullptr, m.initialBuffer.pointer);
}

TEST(DynamicBufferManager, WithoutKeepingStaysOnTheLargerRegion) {
    REDADynamicBufferManagerProperty property = {100, 0};
    REDADynamicBufferManager m;
    ASSERT_EQ(1, REDADynamicBufferManager_initialize(&m, &property));
    // With 0 as second property the initial region is given up once a larger one replaces it, so
    // the later need of 50 stays on the 500 bytes.
    ASSERT_EQ(1, REDADynamicBufferManager_ensureCapacity(&m, 500));
    EXPECT_EQ(nullptr, m.initialBuffer.pointer);
    EXPECT_EQ(0, m.initialBuffer.capacity);
    ASSERT_EQ(1, REDADynamicBufferManager_ensureCapacity(&m, 50));
    EXPECT_EQ(500, REDADynamicBufferManager_getCapacity(&m));
    // Growing again replaces the larger region; the active one follows.
    ASSERT_EQ(1, REDADynamicBufferManager_ensureCapacity(&m, 900));
    EXPECT_EQ(900, REDADynamicBufferManager_getCapacity(&m));
    // A manager still based on the replaced region would hand out memory that the larger buffer no
    // longer describes.
    EXPECT_EQ(m.largerBuffer.pointer, m.manager.base);
    REDADynamicBufferManager_finalize(&m);
}

TEST(DynamicBufferManager, RefusesNegativeSizes) {
    redatest::LogCapture log;
    REDADynamicBufferManagerProperty bad = {-1, 1};
    REDADynamicBufferManager m;
    EXPECT_EQ(0, REDADynamicBufferManager_initialize(&m, &bad));
    EXPECT_TRUE(log.contains("malloc size exceeds heap"));
    REDADynamicBufferManagerProperty property = {16, 0};
    ASSERT_EQ(1, REDADynamicBufferManager_initialize(&m, &property));
    // The first refusal has logged already; clearing keeps its text from answering the next check.
    log.clear();
    EXPECT_EQ(0, REDADynamicBufferManager_reallocate(&m, -5));
    EXPECT_TRUE(log.contains("reallocate"));
    REDADynamicBufferManager_finalize(&m);
}

} // namespace
