// Batching through the writer history driver over the in-memory history:
// the driver opens the batch through the history's getBatchInProgress,
// hands its groups to addBatchSampleGroup at the flush, and the history
// keeps one entry per group, numbered with the driver's own numbers.
#include "mig/generatorSupport.h"
#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include "writerHistoryDriverBatchFixture.h"

using namespace whd;
using pavo::test::LogCapture;

namespace {

struct MemoryBatchBench {
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    DriverPtr d{nullptr};

    explicit MemoryBatchBench(int32_t depth, void (*configure)(DriverInputs &) = nullptr) {
        type.body = {0xB0, 0xB1};
        in.property.batch.enable = 1;
        in.property.batch.maxSamples = 4;
        in.property.historyKind = 0; // keep last
        in.property.historyDepth = depth;
        if (configure != nullptr) {
            configure(in);
        }
        d.d = in.make(type, memory.plugin);
    }
    PAVO_WriterHistory_Plugin *pl() const { return d->plugin; }
    int append(uint32_t key, int *flushNeeded, int32_t kind = 0) {
        Sample s{key};
        const MOXNtpTime t{1, 0};
        int reason = 0;
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d.get(), &reason, nullptr, flushNeeded, kind, -1, nullptr, nullptr, nullptr, &s,
            nullptr, &t, 0, 0, nullptr, nullptr);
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

// A big-endian history's batch carries its dispose's key body big-endian,
// like the write of the same instance before it.
TEST(WriterHistoryDriverBatchMemory, ABigEndianBatchDisposeCarriesABigEndianKey) {
    for (const int32_t order : {0, 1}) {
        SCOPED_TRACE(order);
        MemoryBatchBench b(
            4, order == 0 ? [](DriverInputs &in) { in.property.historyEndianness = 0; }
                          : [](DriverInputs &in) { in.property.historyEndianness = 1; });
        ASSERT_NE(b.d.get(), nullptr);
        int flushNeeded = 0;
        ASSERT_EQ(b.append(0x01020304, &flushNeeded), 1);
        ASSERT_EQ(b.append(0x01020304, &flushNeeded, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE), 1);
        int64_t atFlush = 0;
        std::string payload;
        ASSERT_EQ(b.flush(&atFlush,
                          [&](PAVO_WriterHistory_Sample *s) {
                              const REDABuffer &data = s->generatorSample.serializedData[0].buffer;
                              payload = hex(data.pointer, static_cast<size_t>(data.length));
                          }),
                  1);
        // The header, the write's key and body, then the dispose's key.
        const std::string key = order == 0 ? "01020304" : "04030201";
        EXPECT_EQ(payload, (order == 0 ? "00000000" : "00010000") + key + "b0b10000" + key);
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

namespace {

// Two channels over the in-memory history: channel 0 takes keys 1 and 2
// and its verdict is cached per instance; channel 1 takes keys 2 and 3 and
// is evaluated on every sample. Its serializer can be told to fail its
// n-th call from now.
struct TwoSessionBench {
    struct Keys {
        uint32_t a, b;
    };
    static inline int serializeCalls = 0, failAtCall = 0;
    FakeType type;
    MemoryPlugin memory;
    DriverInputs in;
    Keys keys[2] = {{1, 2}, {2, 3}};
    PRESWriterHistoryDriverSessionFilter entries[2] = {{&keys[0], 0, 1, 0}, {&keys[1], 0, 0, 0}};
    PRESWriterHistoryDriverSessionFilters filters{};
    DriverPtr d{nullptr};

    explicit TwoSessionBench(int32_t maxDataBytes = -1, int32_t maxMetaDataBytes = -1,
                             const MOXOsapiCompressionPlugin *compression = nullptr) {
        serializeCalls = failAtCall = 0;
        type.body = {0xB0, 0xB1}; // with the key word, 8 bytes in a batch
        type.plugin.serialize = [](void *e, const void *s, MOXCdrStream *stream, int header,
                                   uint16_t id, int, void *) {
            if (++serializeCalls == failAtCall) {
                return 0;
            }
            return FakeType::write(e, s, stream, header, id, false);
        };
        filters.count = 2;
        filters.entries = entries;
        filters.evaluate = [](int32_t, void *, void *compiled, const void *sample,
                              const PRESFilterSampleInfo *) {
            const Keys &k = *static_cast<const Keys *>(compiled);
            const uint32_t key = static_cast<const Sample *>(sample)->key;
            return key == k.a || key == k.b ? 1 : 0;
        };
        in.property.sessionFilters = &filters;
        in.sessions(2);
        in.property.batch.enable = 1;
        in.property.batch.maxSamples = 8;
        in.property.batch.maxDataBytes = maxDataBytes;
        in.property.batch.maxMetaDataBytes = maxMetaDataBytes;
        in.property.compressionPlugin = compression;
        in.property.compressionThreshold = 0; // every batch
        in.property.historyKind = 1;          // keep all
        d.d = in.make(type, memory.plugin);
    }
    PAVO_WriterHistory_Plugin *pl() const { return d->plugin; }
    int append(uint32_t key, int *reason, int *flushNeeded) {
        Sample s{key};
        const MOXNtpTime t{1, 0};
        return PRESWriterHistoryDriver_serializeSampleInBatch(d.get(), reason, nullptr, flushNeeded,
                                                              0, -1, nullptr, nullptr, nullptr, &s,
                                                              nullptr, &t, 0, 0, nullptr, nullptr);
    }
    // A session's open batch as bytes: payload, sample infos, stream
    // positions, counts and numbers.
    std::string batchState(int32_t s) const {
        const PAVO_WriterHistory_Sample *b = d->batchSamples[s];
        if (b == nullptr) {
            return "none";
        }
        const PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[s];
        const MIGGeneratorSample &g = b->generatorSample;
        std::ostringstream o;
        o << hex(g.serializedData[0].buffer.pointer,
                 static_cast<size_t>(g.serializedData[0].buffer.length))
          << '/' << hex(g.sampleInfo.pointer, static_cast<size_t>(g.sampleInfo.length)) << '/'
          << (st.streams[0]->currentPosition - st.streams[0]->buffer) << '/'
          << (st.sampleInfoStream.currentPosition - st.sampleInfoStream.buffer) << '/'
          << st.sampleCount << '/' << g.virtualSn.low << '/' << st.lastVirtualSn.low << '/'
          << b->priority;
        return o.str();
    }
    std::string driverState() const {
        std::ostringstream o;
        o << d->batchOriginalWriterInfoIndex << '/' << d->batchTimestampIndex << '/'
          << d->batchAppendedCount << '/' << d->localVirtualWriterInfo->nextSn.low << '/'
          << d->coherentChanges << '/' << d->batchSourceTimestamp.sec;
        return o.str();
    }
    int64_t stored() const {
        PAVO_WriterHistory_Statistics s{};
        EXPECT_EQ(pl()->getStatistics(pl(), &s, d->_whHnd), 0);
        return s.sampleCount;
    }
    struct Flushed {
        int32_t session;
        uint32_t count, firstVirtualSn, offsetToLast;
        std::string payload, infos, inflated;
    };
    // Flushes; each batch handed out is read, then returned.
    std::vector<Flushed> flush(int *flushedSamples, int64_t *storedAtFlush = nullptr) {
        int count = 0, reason = 0;
        PAVO_WriterHistory_Sample *samples[2] = {};
        int32_t ids[2] = {-1, -1};
        EXPECT_EQ(PRESWriterHistoryDriver_flush(d.get(), &reason, &count, samples, ids, nullptr,
                                                nullptr, flushedSamples, nullptr, 1, nullptr),
                  1);
        if (storedAtFlush != nullptr) {
            *storedAtFlush = stored();
        }
        std::vector<Flushed> out;
        for (int i = 0; i < count && i < 2; ++i) {
            const MIGGeneratorSample &g = samples[i]->generatorSample;
            const REDABuffer &payload = g.serializedData[0].buffer;
            std::string inflated;
            if (in.property.compressionPlugin != nullptr && payload.length > 8) {
                // The 8-byte header, then one zlib stream of the bodies.
                std::vector<unsigned char> plain(1024);
                uint32_t length = static_cast<uint32_t>(plain.size());
                const MOXOsapiCompressionPlugin *cp = in.property.compressionPlugin;
                inflated =
                    cp->uncompress(cp, plain.data(), &length,
                                   reinterpret_cast<const unsigned char *>(payload.pointer) + 8,
                                   static_cast<uint32_t>(payload.length) - 8) == 0
                        ? hex(plain.data(), length)
                        : "corrupt";
            }
            out.push_back({ids[i], g.batchSampleCount, g.virtualSn.low, g.offsetToLastSampleSn,
                           hex(payload.pointer, static_cast<size_t>(payload.length)),
                           hex(g.sampleInfo.pointer, static_cast<size_t>(g.sampleInfo.length)),
                           inflated});
            EXPECT_EQ(
                pl()->returnSampleLoan(pl(), nullptr, d->_whHnd, samples[i], nullptr, nullptr), 0);
        }
        return out;
    }
};

// A body as the batch holds it: the key word (little-endian), the type's
// two bytes and two pad bytes.
std::string body(uint32_t key) {
    return le32(key) + "b0b10000";
}

} // namespace

// Each sample goes to the batches of the sessions whose channels take it,
// one group per run of the same instance and sessions; the flush hands over
// one batch per session, each with its own samples, numbers and payload.
TEST(WriterHistoryDriverBatchMemory, SamplesAreBatchedPerSessionAndFlushedInEach) {
    TwoSessionBench b;
    ASSERT_NE(b.d.get(), nullptr);
    int reason = -1, flushNeeded = 0;
    // Virtual numbers 1 to 4.
    for (uint32_t key : {1u, 2u, 3u, 2u}) {
        ASSERT_EQ(b.append(key, &reason, &flushNeeded), 1) << key;
        EXPECT_EQ(reason, 0);
    }
    EXPECT_EQ(flushNeeded, 0);
    EXPECT_EQ(b.batchState(0).substr(0, 32), "00010000" + body(1) + body(2).substr(0, 8));
    EXPECT_EQ(b.stored(), 0); // the groups wait for the flush
    int flushedSamples = 0;
    const std::vector<TwoSessionBench::Flushed> out = b.flush(&flushedSamples);
    EXPECT_EQ(flushedSamples, 4); // each sample once
    ASSERT_EQ(out.size(), 2u);
    // Session 0: keys 1, 2, 2 (numbers 1, 2, 4); session 1: keys 2, 3, 2
    // (numbers 2, 3, 4).
    EXPECT_EQ(out[0].session, 0);
    EXPECT_EQ(out[0].count, 3u);
    EXPECT_EQ(out[0].firstVirtualSn, 1u);
    EXPECT_EQ(out[0].offsetToLast, 3u);
    EXPECT_EQ(out[0].payload, "00010000" + body(1) + body(2) + body(2));
    EXPECT_EQ(out[1].session, 1);
    EXPECT_EQ(out[1].count, 3u);
    EXPECT_EQ(out[1].firstVirtualSn, 2u);
    EXPECT_EQ(out[1].offsetToLast, 2u);
    EXPECT_EQ(out[1].payload, "00010000" + body(2) + body(3) + body(2));
    EXPECT_EQ(b.batchState(0), "none");
    EXPECT_EQ(b.batchState(1), "none");
    // A key no channel takes is dropped with success and opens nothing.
    ASSERT_EQ(b.append(9, &reason, &flushNeeded), 1);
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(b.batchState(0), "none");
}

// An append that fails in the second of its sessions, after the first took
// the sample, leaves both batches and the driver's batch state exactly as
// before, and the history untouched. Either refusal is "does not fit" (a
// body the serializer refuses counts as one that does not fit): the writer
// flushes, session 0's batch goes back empty, and the sample then goes to
// both sessions with the number it would have had.
TEST(WriterHistoryDriverBatchMemory, AnAppendFailingInTheSecondSessionIsUndoneInBoth) {
    struct Case {
        const char *name;
        int32_t maxDataBytes;
        int failAtCall; // the serialize call that fails, counted from the append
    };
    const Case cases[] = {
        // Session 1 holds key 3 already: a second body passes 12 bytes
        // there, while it is session 0's first sample.
        {"data limit in session 1", 12, 0},
        {"serializer fails in session 1", -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TwoSessionBench b(c.maxDataBytes);
        ASSERT_NE(b.d.get(), nullptr);
        int reason = -1, flushNeeded = 0;
        ASSERT_EQ(b.append(3, &reason, &flushNeeded), 1); // session 1 only, number 1
        EXPECT_EQ(flushNeeded, 0);
        const std::string before0 = b.batchState(0), before1 = b.batchState(1);
        const std::string driverBefore = b.driverState();
        LogCapture log(PRESLog_setBitmaps);
        TwoSessionBench::serializeCalls = 0;
        TwoSessionBench::failAtCall = c.failAtCall;
        EXPECT_EQ(b.append(2, &reason, &flushNeeded), 0); // sessions 0 and 1
        EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH);
        EXPECT_EQ(flushNeeded, 1);
        EXPECT_EQ(b.d->flushRequested, 1);
        // Session 0 had taken the body before session 1 refused it.
        EXPECT_EQ(TwoSessionBench::serializeCalls, 2);
        EXPECT_EQ(b.batchState(0), before0);
        EXPECT_EQ(b.batchState(1), before1);
        EXPECT_EQ(b.driverState(), driverBefore);
        EXPECT_EQ(b.stored(), 0);
        EXPECT_EQ(log.count("Sample in batch"), 0) << log.all();
        TwoSessionBench::failAtCall = 0;
        int flushedSamples = 0;
        int64_t storedAtFlush = 0;
        std::vector<TwoSessionBench::Flushed> out = b.flush(&flushedSamples, &storedAtFlush);
        EXPECT_EQ(flushedSamples, 1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].session, 1);
        EXPECT_EQ(out[0].payload, "00010000" + body(3));
        EXPECT_EQ(storedAtFlush, 1);
        ASSERT_EQ(b.append(2, &reason, &flushNeeded), 1);
        EXPECT_EQ(flushNeeded, 0);
        out = b.flush(&flushedSamples, &storedAtFlush);
        EXPECT_EQ(flushedSamples, 1);
        ASSERT_EQ(out.size(), 2u);
        for (const TwoSessionBench::Flushed &f : out) {
            EXPECT_EQ(f.payload, "00010000" + body(2)) << f.session;
            EXPECT_EQ(f.count, 1u);
            EXPECT_EQ(f.firstVirtualSn, 2u);
        }
        EXPECT_EQ(out[0].session, 0);
        EXPECT_EQ(out[1].session, 1);
        EXPECT_EQ(storedAtFlush, 1); // one entry in both sessions
    }
}

// A compressed batch's stream cannot give back a body: a sample that the
// second of its sessions refuses (here its meta-data limit) is refused
// before the first session's stream takes it, so each flushed batch
// inflates to exactly the bodies its sample infos describe.
TEST(WriterHistoryDriverBatchMemory, ACompressedBatchTakesNoBodyASecondSessionRefuses) {
    // The limit: session 1's sample infos after two samples of key 3.
    int32_t limit = 0;
    {
        TwoSessionBench probe(-1, -1, &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB);
        ASSERT_NE(probe.d.get(), nullptr);
        int reason = 0, flushNeeded = 0;
        ASSERT_EQ(probe.append(3, &reason, &flushNeeded), 1);
        ASSERT_EQ(probe.append(3, &reason, &flushNeeded), 1);
        ASSERT_EQ(probe.d->batchStatus[1].compressed, 1);
        limit = probe.d->batchSamples[1]->generatorSample.sampleInfo.length;
    }
    TwoSessionBench b(-1, limit, &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB);
    ASSERT_NE(b.d.get(), nullptr);
    int reason = 0, flushNeeded = 0;
    // Session 1: key 3 twice (numbers 1, 2); session 0: key 1 (number 3).
    for (uint32_t key : {3u, 3u, 1u}) {
        ASSERT_EQ(b.append(key, &reason, &flushNeeded), 1) << key;
    }
    const std::string before0 = b.batchState(0), before1 = b.batchState(1);
    // Key 2 fits session 0 (its second entry) but not session 1 (a third
    // entry, with the number offset).
    EXPECT_EQ(b.append(2, &reason, &flushNeeded), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH);
    EXPECT_EQ(flushNeeded, 1);
    EXPECT_EQ(b.batchState(0), before0);
    EXPECT_EQ(b.batchState(1), before1);
    int flushedSamples = 0;
    std::vector<TwoSessionBench::Flushed> out = b.flush(&flushedSamples);
    EXPECT_EQ(flushedSamples, 3);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].session, 0);
    EXPECT_EQ(out[0].payload.substr(8, 8), "00000008"); // uncompressed length
    EXPECT_EQ(out[0].inflated, body(1));
    EXPECT_EQ(out[1].session, 1);
    EXPECT_EQ(out[1].payload.substr(8, 8), "00000010");
    EXPECT_EQ(out[1].inflated, body(3) + body(3));
    // The sample then goes to both sessions' next batches.
    ASSERT_EQ(b.append(2, &reason, &flushNeeded), 1);
    out = b.flush(&flushedSamples);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].inflated, body(2));
    EXPECT_EQ(out[1].inflated, body(2));
}

// The end of a coherent set goes to every session's batch, whichever
// sessions the set's samples went to, and both batches are flushed.
TEST(WriterHistoryDriverBatchMemory, TheEndOfACoherentSetClosesEverySessionsBatch) {
    TwoSessionBench b;
    ASSERT_NE(b.d.get(), nullptr);
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 1);
    int reason = 0, flushNeeded = 0;
    ASSERT_EQ(b.append(1, &reason, &flushNeeded), 1); // session 0
    ASSERT_EQ(b.append(3, &reason, &flushNeeded), 1); // session 1
    PAVO_WriterHistory_Sample *samples[2] = {};
    int32_t ids[2] = {-1, -1};
    int count = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(b.d.get(), &reason, samples, &count, ids,
                                                         nullptr, nullptr, nullptr, nullptr),
              1)
        << reason;
    EXPECT_EQ(b.d->coherentChanges, 0);
    const PRESWriterHistoryDriverBatchSampleGroup *open = b.d->openGroup;
    EXPECT_EQ(open, nullptr);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(ids[i], i);
        const MIGGeneratorSample &g = samples[i]->generatorSample;
        EXPECT_EQ(hex(g.serializedData[0].buffer.pointer,
                      static_cast<size_t>(g.serializedData[0].buffer.length)),
                  "00010000" + body(i == 0 ? 1 : 3));
        EXPECT_EQ(g.batchSampleCount, 2u) << "the sample and the marker";
        EXPECT_EQ(
            b.pl()->returnSampleLoan(b.pl(), nullptr, b.d->_whHnd, samples[i], nullptr, nullptr),
            0);
    }
    EXPECT_EQ(b.batchState(0), "none");
    EXPECT_EQ(b.batchState(1), "none");
}
