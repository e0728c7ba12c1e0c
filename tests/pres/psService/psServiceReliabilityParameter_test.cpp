// The reliable writer's settings scaled to its send window.
#include <gtest/gtest.h>

#include "pres/pres_psService.h"

namespace {

struct ReliabilityParameterCase {
    const char *what;
    int32_t sampleLimit;
    int32_t maxSendWindow;
    int32_t sendWindow;
    int32_t heartbeatsPerMaxSamples;
    int32_t high;
    int32_t low;
    int32_t expectedPerHeartbeat;
    int32_t expectedHigh;
    int32_t expectedLow;
};

TEST(PsReliabilityParameter, ScalesToTheSendWindow) {
    const ReliabilityParameterCase cases[] = {
        {"both unlimited", -1, -1, -1, 4, 10, 5, 25000000, 10, 5},
        {"M 100, H 4, W 50", 100, -1, 50, 4, 20, 10, 12, 10, 5},
        {"watermarks 10 and 11 at W 10 of 100", 100, 200, 10, 0, 11, 10, 0, 2, 1},
        {"W equals M keeps them, even equal", 100, 100, 100, 4, 7, 7, 25, 7, 7},
        {"W -1 keeps them, equal ones move apart", 100, -1, -1, 4, 7, 7, 25, 8, 7},
        {"the smaller limit is M", 40, 80, 20, 4, 30, 10, 5, 15, 5},
        {"a scaled share of 0 becomes 1", 1000, -1, 1, 4, 500, 100, 1, 1, 0},
        {"M 0 is taken as unlimited", 0, -1, 50, 4, 20, 10, 12, 1, 0},
        {"W 0", 100, -1, 0, 4, 20, 10, 25, 1, 0},
        {"W at int32 max", -1, -1, 0x7FFFFFFF, 1, 90000000, 10, 0x7FFFFFFF, 1932735282, 214},
    };
    for (const ReliabilityParameterCase &c : cases) {
        SCOPED_TRACE(c.what);
        PRESPsServiceWriterRW rw{};
        rw.maxQueuedSamples = c.sampleLimit;
        rw.protocol.maxSendWindow = c.maxSendWindow;
        rw.sendWindow = c.sendWindow;
        rw.protocol.heartbeatsPerMaxSamples = c.heartbeatsPerMaxSamples;
        rw.protocol.protocolHighMark = c.high;
        rw.protocol.protocolLowMark = c.low;
        int32_t perHeartbeat = -7;
        int32_t high = -7;
        int32_t low = -7;
        PRESPsService_updateReliabilityParameter(&rw, &high, &low, &perHeartbeat);
        EXPECT_EQ(perHeartbeat, c.expectedPerHeartbeat);
        EXPECT_EQ(high, c.expectedHigh);
        EXPECT_EQ(low, c.expectedLow);
        // Each output alone; the watermarks only as a pair.
        int32_t lone = -7;
        PRESPsService_updateReliabilityParameter(&rw, &lone, nullptr, nullptr);
        EXPECT_EQ(lone, -7);
        PRESPsService_updateReliabilityParameter(&rw, nullptr, nullptr, &lone);
        EXPECT_EQ(lone, c.expectedPerHeartbeat);
    }
}

} // namespace
