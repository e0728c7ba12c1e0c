// The atomics helper over fields of C records: plain, const and volatile
// fields, and the value found by a failed compare-exchange.
#include "pavo/atomic.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

struct Record {
    volatile int32_t stop; // as some public C headers declare their flags
    int64_t count;
    uint32_t bits;
};

TEST(Atomic, VolatileAndConstFieldsAreReachedAsPlainValues) {
    Record r{0, 0, 0};
    pavo::storeRelease(r.stop, 1);
    EXPECT_EQ(pavo::loadAcquire(r.stop), 1);
    const Record &view = r;
    EXPECT_EQ(pavo::loadRelaxed(view.stop), 1);

    int32_t expected = 0;
    EXPECT_FALSE(pavo::compareExchange(r.stop, expected, 2));
    EXPECT_EQ(expected, 1); // the value found
    EXPECT_TRUE(pavo::compareExchange(r.stop, expected, 2));
    EXPECT_EQ(pavo::exchange(r.stop, 3), 2);
    EXPECT_EQ(pavo::fetchOr(r.bits, 0x5u), 0u);
    EXPECT_EQ(pavo::fetchAnd(r.bits, 0x4u), 0x5u);
    EXPECT_EQ(pavo::loadSeqCst(r.bits), 0x4u);
}

TEST(Atomic, CountersAddUpAcrossThreads) {
    Record r{0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&r] {
            for (int i = 0; i < 10000; ++i) {
                pavo::fetchAdd(r.count, 1, std::memory_order_relaxed);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    EXPECT_EQ(pavo::loadRelaxed(r.count), 40000);
    EXPECT_EQ(pavo::fetchSub(r.count, 40000), 40000);
}

} // namespace
