// Fast buffer pools: growth rules, limits, dynamic mode, callbacks, refusal of
// bad returns, info and pool sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "reda/fastBuffer.hpp"
#include "reda/reda_fastBuffer.h"
#include "redaTestLog.h"

namespace {

// Exercises fixed-size buffer pools and sets of such pools, together with the inline shortcuts
// that sit in front of the exported calls. Tests build a property with property(), often set one
// flag on it, create the pool with newPool(), then take and return buffers while watching
// addresses, counts and log messages. A pool keeps its free buffers on a stack, so the last one
// returned is the next one handed out, and several checks rest on that. Buffers still out are
// given back before a pool is deleted.
REDAFastBufferPoolProperty property(int initial, int maximal, int increment) {
    // Starting from the default property leaves the remaining fields, such as the zeroing, locking
    // and dynamic flags, at the library's values unless a test sets them.
    REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    p.growth.initial = initial;
    p.growth.maximal = maximal;
    p.growth.increment = increment;
    return p;
}

// Makes a pool without initialize or finalize callbacks. The result is null when the size, the
// alignment or the property is refused, which the refusal test relies on.
REDAFastBufferPool *newPool(const REDAFastBufferPoolProperty &p, int size = 24, int alignment = 8) {
    return REDAFastBufferPool_newWithParams(size, alignment, nullptr, nullptr, nullptr, nullptr, &p,
                                            nullptr, 0);
}

// Sizes of the successive growths: bufferCount after each forced growth.
std::vector<int> growthSteps(const REDAFastBufferPoolProperty &p, int gets) {
    REDAFastBufferPool *pool = newPool(p);
    std::vector<int> steps;
    std::vector<void *> out;
    // Buffers made at creation count as the first step; a pool that starts empty has no such step.
    int last = REDAFastBufferPool_getBufferCount(pool);
    if (last > 0) {
        steps.push_back(last);
    }
    for (int i = 0; i < gets; ++i) {
        // The size -1 asks for the pool's own buffer size.
        void *b = REDAFastBufferPool_getBufferWithSize(pool, -1);
        if (b == nullptr) {
            break;
        }
        // Buffers are held and not returned at once, because a returned one would serve the next
        // request and the pool would never need to grow.
        out.push_back(b);
        const int now = REDAFastBufferPool_getBufferCount(pool);
        if (now != last) {
            steps.push_back(now - last);
            last = now;
        }
    }
    for (void *b : out) {
        REDAFastBufferPool_returnBuffer(pool, b);
    }
    REDAFastBufferPool_delete(pool);
    return steps;
}

TEST(FastBufferPool, GrowthDoublesUpToTheMaximumAndTakesTheLastRoomAtOnce) {
    // After 2, 4 and 8 the pool has 14 buffers. Doubling again would add 16, but there is room for
    // 6 only, so the last growth takes exactly those.
    EXPECT_EQ(growthSteps(property(2, 20, -1), 100), (std::vector<int>{2, 4, 8, 6}));
    // Here the increment of 8 caps the doubling. The steps add up to 46, the number of gets, so
    // the last buffer is used without forcing another growth.
    EXPECT_EQ(growthSteps(property(2, -1, 8), 46), (std::vector<int>{2, 4, 8, 8, 8, 8, 8}));
    // An increment of -1 puts no cap on the doubling: 2 + 4 + 8 + 16 serves the 30 gets.
    EXPECT_EQ(growthSteps(property(2, -1, -1), 30), (std::vector<int>{2, 4, 8, 16}));
}

// With increment 0 and equal initial and maximal counts, the fourth request to a pool of three
// gets null and not a new buffer.
TEST(FastBufferPool, FixedPoolNeverGrowsAndZeroInitialGrowsByOne) {
    REDAFastBufferPoolProperty fixed = property(3, 3, 0);
    REDAFastBufferPool *pool = newPool(fixed);
    void *b[3];
    for (void *&x : b) {
        x = REDAFastBufferPool_getBufferWithSize(pool, -1);
        ASSERT_NE(x, nullptr);
    }
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -1), nullptr);
    for (void *x : b) {
        REDAFastBufferPool_returnBuffer(pool, x);
    }
    REDAFastBufferPool_delete(pool);

    // An initial count of 0 is the special case: the first request still creates one buffer
    // although the maximum is 0 too, and the second one is refused.
    REDAFastBufferPoolProperty lazy = property(0, 0, 0);
    pool = newPool(lazy);
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 0);
    void *one = REDAFastBufferPool_getBufferWithSize(pool, -1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 1);
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -1), nullptr);
    REDAFastBufferPool_returnBuffer(pool, one);
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPool, HandsOutAscendingAddressesAlignedAndReusesTheLastReturned) {
    REDAFastBufferPoolProperty p = property(4, -1, -1);
    REDAFastBufferPool *pool = newPool(p, 20, 16);
    // The requested 20 bytes are rounded up to the next multiple of the alignment 16, which gives
    // 32, and this is also the distance between neighbours.
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(pool), 32);
    auto *a = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    auto *b = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    EXPECT_EQ(b - a, 32);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    REDAFastBufferPool_returnBuffer(pool, a);
    // The buffer returned last comes back first, although two others that were never used are
    // still free.
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -1), a);
    // Two buffers of the initial four are still free here, so the variant that does not allocate
    // can serve the third one in address order.
    EXPECT_EQ(REDAFastBufferPool_getBufferNoMalloc(pool), b + 32);

    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    EXPECT_EQ(info.bufferCount, 4);
    EXPECT_EQ(info.buffersInUse, 3);
    EXPECT_EQ(info.maximal, -1);
    // a, b and the buffer at b + 32 are the three counted as in use; all of them go back before
    // the delete.
    REDAFastBufferPool_returnBuffer(pool, a);
    REDAFastBufferPool_returnBuffer(pool, b);
    REDAFastBufferPool_returnBuffer(pool, b + 32);
    REDAFastBufferPool_delete(pool);
}

// The third get forces a growth of 4 on top of the initial 2, so 6 buffers exist while 4 are out.
TEST(FastBufferPool, InfoCountsBuffersInUseAfterGrowth) {
    REDAFastBufferPoolProperty p = property(2, -1, -1);
    REDAFastBufferPool *pool = newPool(p);
    void *b[4];
    for (void *&x : b) {
        x = REDAFastBufferPool_getBufferWithSize(pool, -1);
    }
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    EXPECT_EQ(info.bufferCount, 6);
    EXPECT_EQ(info.buffersInUse, 4);
    for (void *x : b) {
        REDAFastBufferPool_returnBuffer(pool, x);
    }
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPool, ZeroesBuffersWhenAsked) {
    REDAFastBufferPoolProperty p = property(1, -1, -1);
    p.zeroBufferContent = 1;
    REDAFastBufferPool *pool = newPool(p, 64, 8);
    auto *b = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    // The pool has a single buffer, so the next get returns this same memory and any byte left at
    // 0xAB would be seen.
    std::memset(b, 0xAB, 64);
    REDAFastBufferPool_returnBuffer(pool, b);
    b = static_cast<unsigned char *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(b[i], 0) << i;
    }
    REDAFastBufferPool_returnBuffer(pool, b);
    REDAFastBufferPool_delete(pool);
}

// In dynamic mode the count follows the buffers that are out, and the initial count of 2 creates
// nothing in advance.
TEST(FastBufferPool, DynamicModeAllocatesEachBufferToItsSizeAndCountsThem) {
    REDAFastBufferPoolProperty p = property(2, 2, -1);
    p.dynamicAlloc = 1;
    REDAFastBufferPool *pool = newPool(p, 16, 8);
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 0);
    // A request for 1000 bytes is accepted although the pool's own size is 16; a pool in normal
    // mode refuses a request above its size.
    auto *big = static_cast<char *>(REDAFastBufferPool_getBufferWithSize(pool, 1000));
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 1000); // the sanitizer checks the size
    void *own = REDAFastBufferPool_getBufferWithSize(pool, -1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 2);
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -1), nullptr); // at the maximum
    // No free buffers are kept in this mode, so a get that may not allocate has nothing to give.
    EXPECT_EQ(REDAFastBufferPool_getBufferNoMalloc(pool), nullptr);
    REDAFastBufferPool_returnBuffer(pool, big);
    REDAFastBufferPool_returnBuffer(pool, own);
    // Returned buffers leave the count at once, which makes room under the maximum again.
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 0);
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPool, RefusesBadSizesAndPropertiesWithTheirMessages) {
    redatest::LogCapture log;
    REDAFastBufferPoolProperty p = property(2, -1, -1);
    REDAFastBufferPool *pool = newPool(p);
    // Among negative sizes -1 alone has a meaning, the pool's own size; -2 is refused with a
    // message.
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -2), nullptr);
    EXPECT_TRUE(
        log.contains("bufferSize != REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO && bufferSize < 0"));
    // One byte more than the pool's 24 is enough for a refusal.
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, 25), nullptr);
    EXPECT_TRUE(log.contains("bufferSize > pool->bufferSize && !pool->property.dynamicAlloc"));
    REDAFastBufferPool_delete(pool);

    // Each case breaks one rule. An increment of 0 demands equal initial and maximal counts, so 2
    // and 5 fail; 12 is not a power of two; and 2147483632 rounded up to a multiple of 64 is
    // 2147483648, one more than an int can hold.
    struct Case {
        REDAFastBufferPoolProperty property;
        int size;
        int alignment;
        const char *message;
    } cases[] = {
        {property(-1, -1, -1), 8, 8, "propertyIn->growth.initial < 0"},
        {property(4, 3, -1), 8, 8, "exceeded max entries"},
        {property(2, 5, 0), 8, 8,
         "propertyIn->growth.maximal (5) != propertyIn->growth.initial (2)"},
        {property(2, -1, -1), 0, 8, "bufferSize < 1"},
        {property(2, -1, -1), 8, 12, "invalid bufferAlignment"},
        {property(2, -1, -1), 0x7FFFFFF0, 64,
         "Buffer size 2147483632 aligned to 64 bytes is less than 1."},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that a message from an earlier case cannot satisfy this one.
        log.clear();
        EXPECT_EQ(newPool(c.property, c.size, c.alignment), nullptr) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << c.message << "\n" << log.all();
    }
}

// The pool is fixed at two buffers, so a wrong pointer that got onto the stack would be handed out
// again by the two gets at the end.
TEST(FastBufferPool, RefusesAReturnPastTheStackAndAnImmediateSecondReturn) {
    redatest::LogCapture log;
    REDAFastBufferPoolProperty p = property(2, 2, 0);
    REDAFastBufferPool *pool = newPool(p);
    void *a = REDAFastBufferPool_getBufferWithSize(pool, -1);
    void *b = REDAFastBufferPool_getBufferWithSize(pool, -1);
    REDAFastBufferPool_returnBuffer(pool, a);
    REDAFastBufferPool_returnBuffer(pool, a); // the stack has a free slot, but a is free
    EXPECT_TRUE(log.contains("buffer returned twice"));
    REDAFastBufferPool_returnBuffer(pool, b);
    // The address of a local variable never came from the pool. It is refused because no buffer is
    // out, so the stack has no place for another one.
    int stranger;
    log.clear();
    REDAFastBufferPool_returnBuffer(pool, &stranger); // every buffer is already home
    EXPECT_TRUE(log.contains("buffer returned to a pool with no buffer out"));
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    EXPECT_EQ(info.buffersInUse, 0);
    void *x = REDAFastBufferPool_getBufferWithSize(pool, -1);
    void *y = REDAFastBufferPool_getBufferWithSize(pool, -1);
    EXPECT_NE(x, &stranger);
    EXPECT_NE(y, &stranger);
    // Had the second return of a been accepted, the same buffer could now be handed out twice.
    EXPECT_NE(x, y);
    REDAFastBufferPool_returnBuffer(pool, x);
    REDAFastBufferPool_returnBuffer(pool, y);
    REDAFastBufferPool_delete(pool);
}

// Passed as the parameter of both callbacks to record which buffers they saw and in what order.
// The failure position -1 never equals a size, so nothing fails until a test sets it.
struct CallbackLog {
    std::vector<void *> initialized;
    std::vector<void *> finalized;
    int failAt = -1;
};

int initBuffer(void *buffer, void *param) {
    auto *log = static_cast<CallbackLog *>(param);
    // Compares with the number of buffers initialized so far: with failAt 5, five calls succeed
    // and the sixth fails. The failing buffer is not recorded.
    if (static_cast<int>(log->initialized.size()) == log->failAt) {
        return 0;
    }
    log->initialized.push_back(buffer);
    return 1;
}

void finalizeBuffer(void *buffer, void *param) {
    static_cast<CallbackLog *>(param)->finalized.push_back(buffer);
}

TEST(FastBufferPool, FailedInitializeUndoesTheGrowthInReverseOrder) {
    CallbackLog calls;
    REDAFastBufferPoolProperty p = property(0, -1, -1);
    REDAFastBufferPool *pool = REDAFastBufferPool_newWithParams(
        8, 8, initBuffer, &calls, finalizeBuffer, &calls, &p, nullptr, 0);
    ASSERT_NE(pool, nullptr);
    // A pool that starts at 0 grows by 1, then by 2, then by 4, so three buffers exist and are
    // initialized before the failure is arranged.
    void *first = REDAFastBufferPool_getBufferWithSize(pool, -1); // grows by 1, next growth 2
    ASSERT_NE(first, nullptr);
    void *second = REDAFastBufferPool_getBufferWithSize(pool, -1); // grows by 2
    void *third = REDAFastBufferPool_getBufferWithSize(pool, -1);
    ASSERT_NE(third, nullptr);
    ASSERT_EQ(calls.initialized.size(), 3u);
    calls.failAt = 5; // the growth of four fails on its third buffer
    EXPECT_EQ(REDAFastBufferPool_getBufferWithSize(pool, -1), nullptr);
    // In the growth of four, entries 3 and 4 had succeeded before the third buffer failed. They
    // are finalized newest first, and the failed buffer itself is not finalized.
    ASSERT_EQ(calls.finalized.size(), 2u);
    EXPECT_EQ(calls.finalized[0], calls.initialized[4]);
    EXPECT_EQ(calls.finalized[1], calls.initialized[3]);
    // The failed growth leaves the pool at its earlier size, with its three older buffers still
    // valid.
    EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 3);
    // Emptied so that the last check counts only the finalize calls made by the delete.
    calls.finalized.clear();
    REDAFastBufferPool_returnBuffer(pool, first);
    REDAFastBufferPool_returnBuffer(pool, second);
    REDAFastBufferPool_returnBuffer(pool, third);
    REDAFastBufferPool_delete(pool);
    EXPECT_EQ(calls.finalized.size(), 3u); // free buffers are finalized at delete
}

TEST(FastBufferPool, PoolSetPicksTheFirstPoolLargeEnough) {
    const int sizes[] = {16, 64, 256};
    REDAFastBufferPoolProperty p = property(1, -1, -1);
    REDAFastBufferPoolSet *set = REDAFastBufferPoolSet_new(3, sizes, 8, &p);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->lastBufferSize, 256);
    // A size of 17 does not fit the pool of 16, so the next one is chosen. Beyond the largest
    // pool, as with 257, the answer is null.
    EXPECT_EQ(REDAFastBufferPool_getBufferSize(REDAFastBufferPoolSet_getPool(set, 17)), 64);
    EXPECT_EQ(REDAFastBufferPoolSet_getPool(set, 257), nullptr);
    void *b = REDAFastBufferPoolSet_getBuffer(set, 100);
    ASSERT_NE(b, nullptr);
    // The request was for 100 bytes, but the buffer comes from the pool of 256 and may be used
    // over that whole length.
    std::memset(b, 0, 256);
    EXPECT_EQ(REDAFastBufferPoolSet_getBuffer(set, 1000), nullptr);
    // The buffer goes back with the size that was requested, 100, not with the size of the pool it
    // came from.
    REDAFastBufferPoolSet_returnBuffer(set, b, 100);
    REDAFastBufferPoolSet_delete(set);
    EXPECT_EQ(REDAFastBufferPoolSet_new(0, sizes, 8, &p), nullptr);
}

// Four threads hold at most 8 buffers each, 32 in all, so the maximum of 64 is never reached and a
// null buffer is a real failure.
TEST(FastBufferPool, SharedPoolServesSeveralThreads) {
    REDAFastBufferPoolProperty p = property(2, 64, 8);
    // This flag has to be set before the pool is created, as several threads take and return
    // buffers at the same time.
    p.multiThreadedAccess = 1;
    REDAFastBufferPool *pool = newPool(p, 16, 8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([pool, t] {
            std::vector<void *> held;
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < 8; ++i) {
                    auto *b = static_cast<int *>(REDAFastBufferPool_getBufferWithSize(pool, -1));
                    // A failed ASSERT in here leaves only this thread's lambda; the other threads
                    // and the test body go on.
                    ASSERT_NE(b, nullptr);
                    *b = t; // the sanitizers see two owners of one buffer
                    held.push_back(b);
                }
                for (void *b : held) {
                    // Each thread checks that its mark is still there: another owner of the same
                    // buffer would have written a different number.
                    ASSERT_EQ(*static_cast<int *>(b), t);
                    REDAFastBufferPool_returnBuffer(pool, b);
                }
                held.clear();
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    REDAFastBufferPoolInfo info;
    REDAFastBufferPool_getInfo(pool, &info);
    EXPECT_EQ(info.buffersInUse, 0);
    EXPECT_LE(info.bufferCount, 64);
    REDAFastBufferPool_delete(pool);
}

TEST(FastBufferPool, StatisticsReadZeroAfterReset) {
    // The counter is a global shared by all pools, and a value is put there so that the reset has
    // something to clear.
    REDAFastBufferStat_FB_MEM_GET_COUNT = 5;
    REDAFastBuffer_statReset();
    REDAFastBufferStatistics s;
    // Filled with 0xFF first, so that the zeros read below must have been written by the get call.
    std::memset(&s, 0xFF, sizeof s);
    REDAFastBuffer_statGet(&s);
    EXPECT_EQ(s.fbMemGetCount, 0);
    EXPECT_EQ(s.heapMemCurrentUse, 0u);
}

// The inline common case takes and gives back only what a lock-free pool in
// normal mode can do without growing or refusing; every other case is left
// to the exported functions, untouched.
TEST(FastBufferPool, InlineCommonCaseDeclinesEveryOtherCase) {
    using pavo::reda::poolTryGet;
    using pavo::reda::poolTryReturn;
    {
        REDAFastBufferPool *pool = newPool(property(1, -1, -1), 24, 8);
        void *a = poolTryGet(pool);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(poolTryGet(pool), nullptr); // empty: only the exported get grows
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 1);
        // The pool started with one buffer, so this growth adds 2 and the count goes from 1 to 3.
        void *b = pavo::reda::poolGet(pool); // the fallback grows
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(REDAFastBufferPool_getBufferCount(pool), 3);
        EXPECT_TRUE(poolTryReturn(pool, a));
        EXPECT_FALSE(poolTryReturn(pool, a)); // the buffer just taken back
        EXPECT_FALSE(poolTryReturn(pool, nullptr));
        EXPECT_EQ(poolTryGet(pool, 25), nullptr); // larger than the pool's buffers
        EXPECT_EQ(poolTryGet(pool, -2), nullptr);
        // A request for exactly the pool's size is accepted, and it gets a because that was the
        // last buffer returned.
        EXPECT_EQ(poolTryGet(pool, 24), a);
        // Both buffers go back first, so that the stack is full when the foreign pointer is
        // offered.
        pavo::reda::poolReturn(pool, a);
        pavo::reda::poolReturn(pool, b);
        int stranger = 0;
        EXPECT_FALSE(poolTryReturn(pool, &stranger)); // no buffer out: the stack is full
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        EXPECT_EQ(info.buffersInUse, 0);
        REDAFastBufferPool_delete(pool);
    }
    // Runs once with locking and once with dynamic allocation. In both the shortcuts decline, in
    // the locked pool even though two free buffers are waiting, and poolGet and poolReturn still
    // work through the exported calls.
    for (const bool locked : {true, false}) {
        REDAFastBufferPoolProperty p = property(2, -1, -1);
        (locked ? p.multiThreadedAccess : p.dynamicAlloc) = 1;
        REDAFastBufferPool *pool = newPool(p, 24, 8);
        EXPECT_EQ(poolTryGet(pool), nullptr) << locked;
        void *a = pavo::reda::poolGet(pool);
        ASSERT_NE(a, nullptr);
        EXPECT_FALSE(poolTryReturn(pool, a)) << locked;
        pavo::reda::poolReturn(pool, a);
        REDAFastBufferPoolInfo info;
        REDAFastBufferPool_getInfo(pool, &info);
        EXPECT_EQ(info.buffersInUse, 0) << locked;
        REDAFastBufferPool_delete(pool);
    }
    REDAFastBufferPoolProperty zeroing = property(1, -1, -1);
    zeroing.zeroBufferContent = 1;
    REDAFastBufferPool *pool = newPool(zeroing, 16, 8);
    auto *z = static_cast<unsigned char *>(pavo::reda::poolGet(pool));
    // The single buffer is soiled, returned and taken again through the inline get, which must
    // deliver it zeroed just as the exported get does.
    std::memset(z, 0xAB, 16);
    pavo::reda::poolReturn(pool, z);
    z = static_cast<unsigned char *>(poolTryGet(pool));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(z[i], 0) << i;
    }
    pavo::reda::poolReturn(pool, z);
    REDAFastBufferPool_delete(pool);
}

} // namespace
