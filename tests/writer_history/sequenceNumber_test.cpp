// The sequence-number helpers the writer history managers share.
#include <gtest/gtest.h>

#include <cstdint>

#include "writer_history/sequenceNumber.hpp"

namespace {

using namespace pavo::writer_history;

// Each value is high * 2^32 + low with a signed high word: {2, 5} gives 2 * 4294967296 + 5 =
// 8589934597, and {-1, 0xFFFFFFFF} gives -4294967296 + 4294967295 = -1.
TEST(WriterHistorySn, Int64FormRoundTripsAndCarries) {
    const struct {
        Sn sn;
        int64_t value;
    } cases[] = {
        {{2, 5}, 8589934597LL},
        {{0, 0xFFFFFFFFu}, 4294967295LL},
        {{-1, 0xFFFFFFFFu}, -1},
        {{0x7FFFFFFF, 0xFFFFFFFFu}, INT64_MAX},
        {{0, 0}, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(snToInt64(c.sn), c.value);
        EXPECT_TRUE(snEqual(snFromInt64(c.value), c.sn));
    }
    EXPECT_TRUE(snEqual(snPlusOne({0, 0xFFFFFFFFu}), Sn{1, 0}));
    EXPECT_TRUE(snEqual(snMinusOne({1, 0}), Sn{0, 0xFFFFFFFFu}));
    EXPECT_TRUE(snEqual(snMinusOne({0, 1}), Sn{0, 0}));
    EXPECT_TRUE(snLess({0, 0xFFFFFFFFu}, {1, 0}));
    // The high word compares as signed, so -1 sorts below 0 even though its low word is larger.
    EXPECT_TRUE(snLess({-1, 5}, {0, 0}));
}

} // namespace
