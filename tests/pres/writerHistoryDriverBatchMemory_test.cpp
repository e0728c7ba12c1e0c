// Batching through the writer history driver over the in-memory history:
// the driver opens the batch through the history's getBatchInProgress,
// hands its groups to addBatchSampleGroup at the flush, and the history
// keeps one entry per group, numbered with the driver's own numbers.
#include "writerHistoryDriverBatchFixture.h"

using namespace whd;

namespace {

struct MemoryBatchBench {
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    DriverPtr d{nullptr};

    explicit MemoryBatchBench(int32_t depth) {
        type.body = {0xB0, 0xB1};
        in.property.batch.enable = 1;
        in.property.batch.maxSamples = 4;
        in.property.historyKind = 0; // keep last
        in.property.historyDepth = depth;
        d.d = in.make(type, memory.plugin);
    }
    PAVO_WriterHistory_Plugin *pl() const { return d->plugin; }
    int append(uint32_t key, int *flushNeeded) {
        Sample s{key};
        const MOXNtpTime t{1, 0};
        int reason = 0;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d.get(), &reason, nullptr, flushNeeded, 0, -1, nullptr, nullptr, nullptr, &s, nullptr,
            &t, 0, 0, nullptr, nullptr);
    }
    int64_t stored() const {
        PAVO_WriterHistory_Statistics s{};
        EXPECT_EQ(pl()->getStatistics(pl(), &s, d->_whHnd), 0);
        return s.sampleCount;
    }
    // Flushes; what the history stores is read before the batch handed
    // out goes back (a volatile writer without readers lets it go then).
    int flush(int64_t *storedAtFlush) {
        int count = 0, flushed = 0, reason = 0;
        PAVO_WriterHistory_Sample *samples[2] = {};
        int32_t ids[2] = {};
        const int ok =
            PRESWriterHistoryDriver_flush(d.get(), &reason, &count, samples, ids, nullptr, nullptr,
                                          &flushed, nullptr, 1, nullptr);
        *storedAtFlush = stored();
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(
                pl()->returnSampleLoan(pl(), nullptr, d->_whHnd, samples[i], nullptr, nullptr), 0);
        }
        return ok && count == 1 ? 1 : 0;
    }
    int64_t nextSn() const {
        REDASequenceNumber next{};
        const int32_t all = -1;
        EXPECT_EQ(pl()->getNextSn(pl(), &next, d->_whHnd, 1, &all), 0);
        return (int64_t{next.high} << 32) + next.low;
    }
};

// Keep last with depth 1 drops the front of a group of two; the history
// still follows the driver's numbers, so the next batch's group is taken.
TEST(WriterHistoryDriverBatchMemory, FlushedBatchesAreStoredAsTheirGroups) {
    struct Case {
        int32_t depth;
        int64_t storedFirst, storedSecond;
    };
    const Case cases[] = {{1, 2, 1}, {4, 3, 4}}; // the first batch left at its return
    for (const Case &c : cases) {
        SCOPED_TRACE(c.depth);
        MemoryBatchBench b(c.depth);
        ASSERT_NE(b.d.get(), nullptr);
        int flushNeeded = 0;
        for (uint32_t key : {1u, 1u, 2u}) {
            ASSERT_EQ(b.append(key, &flushNeeded), 1);
        }
        EXPECT_EQ(flushNeeded, 0);
        EXPECT_EQ(b.stored(), 0); // the groups wait for the flush
        int64_t atFlush = 0;
        ASSERT_EQ(b.flush(&atFlush), 1);
        EXPECT_EQ(atFlush, c.storedFirst);
        EXPECT_EQ(b.nextSn(), 4); // one number per sample written
        // The fourth sample fills the next batch.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(b.append(3, &flushNeeded), 1);
        }
        EXPECT_EQ(flushNeeded, 1);
        ASSERT_EQ(b.flush(&atFlush), 1);
        EXPECT_EQ(b.nextSn(), 8);
        EXPECT_EQ(atFlush, c.storedSecond);
    }
}

} // namespace
