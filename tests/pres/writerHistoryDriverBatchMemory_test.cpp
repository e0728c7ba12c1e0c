// Batching through the writer history driver over the in-memory history:
// the driver opens the batch through the history's getBatchInProgress,
// hands its groups to addBatchSampleGroup at the flush, and the history
// keeps one entry per group, numbered with the driver's own numbers.
#include "mig/generatorSupport.h"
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
    // Flushes; what the history stores is read, and the batch handed out
    // seen, before it goes back (a volatile writer without readers lets
    // it go then).
    int flush(int64_t *storedAtFlush,
              const std::function<void(PAVO_WriterHistory_Sample *)> &see = {}) {
        int count = 0, flushed = 0, reason = 0;
        PAVO_WriterHistory_Sample *samples[2] = {};
        int32_t ids[2] = {};
        const int ok =
            PRESWriterHistoryDriver_flush(d.get(), &reason, &count, samples, ids, nullptr, nullptr,
                                          &flushed, nullptr, 1, nullptr);
        *storedAtFlush = stored();
        if (see && count == 1) {
            see(samples[0]);
        }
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

// The DATA_BATCH of a batch flushed into the in-memory history counts each
// sample once: three samples are a count of 3; with depth 1 the front of
// the group of two leaves it (marked removed, flag 0x10) and the count is 2
// while the offset to the last sample stays 2.
class WriterHistoryDriverBatchWire : public migtest::GeneratorTest {};

TEST_F(WriterHistoryDriverBatchWire, TheBatchSampleCountCountsEachSampleOnce) {
    struct Case {
        int32_t depth;
        uint32_t count;
        const char *firstFlags;
    };
    for (const Case &c : {Case{4, 3, "0a"}, Case{1, 2, "1a"}}) {
        SCOPED_TRACE(c.depth);
        MemoryBatchBench b(c.depth);
        ASSERT_NE(b.d.get(), nullptr);
        int flushNeeded = 0;
        for (uint32_t key : {1u, 1u, 2u}) {
            ASSERT_EQ(b.append(key, &flushNeeded), 1);
        }
        makeGenerator();
        sender_.messages.clear();
        int64_t atFlush = 0;
        ASSERT_EQ(b.flush(&atFlush,
                          [&](PAVO_WriterHistory_Sample *batch) {
                              ASSERT_TRUE(begin(nullptr, -1));
                              ASSERT_EQ(MIGGenerator_addDataBatch(
                                            generator_, nullptr, &migtest::kReaderGuid,
                                            migtest::kWriter, nullptr, &batch->generatorSample, 0,
                                            env_.worker()),
                                        1);
                              ASSERT_TRUE(finish());
                          }),
                  1);
        ASSERT_EQ(sender_.messages.size(), 1u);
        const migtest::Bytes &m = sender_.messages[0];
        size_t at = 20;
        while (at + 4 <= m.size() && m[at] != MIG_RTPS_DATA_BATCH) {
            at += 4 + static_cast<size_t>(m[at + 2] | (m[at + 3] << 8));
        }
        ASSERT_LT(at + 140, m.size());
        // firstSampleSN 1, offsetToLastSampleSN 2, batchSampleCount, then
        // the 96 octets of the three entries (32 each, little-endian).
        EXPECT_EQ(hex(&m[at + 24], 20), "000000000100000002000000" + le32(c.count) + le32(96))
            << hex(m.data(), m.size());
        EXPECT_EQ(hex(&m[at + 44], 32), std::string("00") + c.firstFlags +
                                            "0400080000007000100000000001000000000000000000000000"
                                            "01000000");
        EXPECT_EQ(hex(&m[at + 76], 2), "000a");
        EXPECT_EQ(hex(&m[at + 108], 2), "000a");
    }
}

} // namespace

// A group trimmed to the depth when it joins its batch counts only the
// samples it keeps, wherever it stands in the batch: the history counts the
// trimmed front before the driver marks it removed and uncounts it.
TEST(WriterHistoryDriverBatchMemory, ATrimmedGroupCountsOnlyTheSamplesItKeeps) {
    struct Case {
        int32_t depth;
        std::vector<uint32_t> keys;
        uint32_t count;
    };
    const Case cases[] = {
        {1, {1, 1, 2}, 2},    {1, {2, 1, 1}, 2},    {1, {2, 1, 1, 1}, 2},
        {2, {2, 1, 1, 1}, 3}, {4, {2, 1, 1, 1}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " samples " << c.keys.size()
                                        << " first key " << c.keys[0]);
        MemoryBatchBench b(c.depth);
        ASSERT_NE(b.d.get(), nullptr);
        int flushNeeded = 0;
        for (uint32_t key : c.keys) {
            ASSERT_EQ(b.append(key, &flushNeeded), 1);
        }
        int64_t atFlush = 0;
        uint32_t count = 0;
        ASSERT_EQ(b.flush(&atFlush,
                          [&](PAVO_WriterHistory_Sample *batch) {
                              count = batch->generatorSample.batchSampleCount;
                          }),
                  1);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(atFlush, static_cast<int64_t>(c.count));
    }
}
