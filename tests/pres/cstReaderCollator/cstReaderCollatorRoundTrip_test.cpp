// The writer history driver's samples through the keyed reader queue's
// receive path: writes, disposes and unregisters as single samples and as
// batches, in both byte orders, compressed or not, made by the driver over
// the in-memory history and handed over as the reader service would hand
// their DATA; each sample read back with its sequence number, key hash,
// lifecycle, source timestamp and data. A big-endian batch also goes the
// whole way: through the message generator, the interpreter and the
// best-effort reader service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../writerHistoryDriver/writerHistoryRoundTripFixture.h"
#include "cstReaderCollatorReceiveFixture.h"

namespace {

using namespace pavo::test;
using whd::receivedOf;
using whd::WireReader;
using whd::WriterSide;

// One sample the writer made, as the reader must see it.
struct Expected {
    int64_t sn;
    uint32_t key;
    int32_t kind; // the writer history's sample kind
    int32_t value;
    MOXNtpTime timestamp;
    int64_t batchSn = -1; // the DATA_BATCH's own number; -1 for a single sample
};

class CollatorRoundTrip : public ReceiveFixture {
  protected:
    // The fake type's key hash: the key word big-endian, then zeros.
    static MIGRtpsKeyHash driverKeyHash(uint32_t key) {
        MIGRtpsKeyHash k{};
        for (int b = 0; b < 4; ++b) {
            k.value[b] = static_cast<unsigned char>(key >> (24 - 8 * b));
        }
        k.length = 16;
        return k;
    }
    static int toKeyHash(void *, MOXCdrStream *s, MIGRtpsKeyHash *kh, int withHeader, void *) {
        int32_t key = 0;
        if ((withHeader && !header(s)) || !MOXCdrStream_deserializeLong(s, &key)) {
            return 0;
        }
        *kh = driverKeyHash(static_cast<uint32_t>(key));
        return 1;
    }
    static int instanceToKeyHash(void *, MIGRtpsKeyHash *kh, const void *sample, uint16_t) {
        *kh = driverKeyHash(static_cast<uint32_t>(static_cast<const TestSample *>(sample)->key));
        return 1;
    }
    void buildReader() {
        destroy();
        plugin_ = PRESTypePlugin{};
        plugin_.deserialize = deserialize;
        plugin_.deserializeKey = deserializeKey;
        plugin_.serializedSampleToKeyHash = toKeyHash;
        plugin_.instanceToKeyHash = instanceToKeyHash;
        plugin_.copySample = copy;
        plugin_.getSerializedSampleMaxSize = [](void *, int, uint16_t, uint32_t) {
            return uint32_t{256};
        };
        build([](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            p.history = {1, 0}; // keep all
        });
        writer_ = writer();
    }
    // Hands one DATA over as the only one between first and last.
    void deliver(const PAVO_WriterHistory_Sample &sample, bool batch, int64_t first, int64_t last) {
        MIGReceivedSample r = receivedOf(sample, batch);
        CollatorReceived out;
        const REDASequenceNumber before = sn(first);
        const REDASequenceNumber after = sn(last + 1);
        const MOXNtpTime at{10, 0};
        out.result = PRESCstReaderCollator_newData(
            c_, &out.available, &out.exceeded, &out.lost, &out.lostReason, &out.rejected,
            &out.rejectedReason, &out.rejectedKeyHash, &out.qosBits, writer_, &before, &after, &r,
            nullptr, nullptr, writer_->ownershipStrength, -1, &at, &at, &rcs_, changes_, nullptr,
            nullptr);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.lost, 0);
        EXPECT_EQ(out.rejected, 0);
        check("delivered");
    }
    // Takes everything and compares it, in order, with what was written.
    void takeAndCompare(const std::vector<Expected> &written) {
        Loan *l = keep(readOrTake(true));
        ASSERT_EQ(l->result, 1);
        std::vector<const Expected *> byKeyOrder;
        // A dispose or unregister followed by a later sample of its instance
        // is gone: the instance alive again drops its state sample.
        auto replaced = [&](const Expected &e) {
            if (e.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                return false;
            }
            for (const Expected &later : written) {
                if (later.key == e.key && later.sn > e.sn) {
                    return true;
                }
            }
            return false;
        };
        // The queue returns instance by instance, each in sequence order.
        std::vector<uint32_t> keys;
        for (const Expected &e : written) {
            if (std::find(keys.begin(), keys.end(), e.key) == keys.end()) {
                keys.push_back(e.key);
            }
        }
        for (uint32_t key : keys) {
            for (const Expected &e : written) {
                if (e.key == key && !replaced(e)) {
                    byKeyOrder.push_back(&e);
                }
            }
        }
        ASSERT_EQ(l->count, static_cast<int32_t>(byKeyOrder.size()));
        for (int32_t i = 0; i < l->count; ++i) {
            const Expected &e = *byKeyOrder[static_cast<size_t>(i)];
            SCOPED_TRACE(testing::Message() << "sample " << e.sn);
            const PRESSampleInfo &info = l->infos[i]->info;
            // An unregister is not kept as itself: the last writer leaving
            // the instance makes its NO_WRITERS sample, which has no number.
            // A batch's samples have the batch's number as the publication
            // sequence number and their own as the virtual one.
            const bool unregister = e.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER;
            EXPECT_EQ(REDASequenceNumber_toInt64(&info.publicationSequenceNumber), unregister ? -1
                                                                                   : e.batchSn >= 0
                                                                                       ? e.batchSn
                                                                                       : e.sn);
            EXPECT_EQ(REDASequenceNumber_toInt64(&info.publicationVirtualSequenceNumber),
                      unregister ? -1 : e.sn);
            const MIGRtpsKeyHash kh = driverKeyHash(e.key);
            EXPECT_EQ(std::memcmp(info.instanceHandle.keyHash, kh.value, 16), 0);
            PRESSampleInfoTime ts{};
            PRESCstReaderCollator_timeToSampleInfoTime(&ts, &e.timestamp);
            EXPECT_EQ(info.sourceTimestamp.sec, ts.sec);
            EXPECT_EQ(info.sourceTimestamp.nanosec, ts.nanosec);
            const bool write = e.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
            EXPECT_EQ(info.validData, write ? 1 : 0);
            if (write) {
                const auto *t = static_cast<const TestSample *>(l->data[i]);
                EXPECT_EQ(static_cast<uint32_t>(t->key), e.key);
                EXPECT_EQ(t->value, e.value);
            }
        }
        // The lifecycle: each instance's state after its last sample.
        for (uint32_t key : keys) {
            int32_t last = -1;
            for (const Expected &e : written) {
                last = e.key == key ? e.kind : last;
            }
            const int32_t state = last == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE        ? kAlive
                                  : last == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER ? kNoWriters
                                                                                       : kDisposed;
            for (int32_t i = 0; i < l->count; ++i) {
                const PRESSampleInfo &info = l->infos[i]->info;
                const MIGRtpsKeyHash kh = driverKeyHash(key);
                if (std::memcmp(info.instanceHandle.keyHash, kh.value, 16) == 0) {
                    EXPECT_EQ(info.instanceState, state) << "key " << key;
                }
            }
        }
        check("taken");
        finish(l);
        check("finished");
    }

    void batches(bool memoryBatches);

    Writer *writer_ = nullptr;
};

struct RoundTripStep {
    uint32_t key;
    int32_t kind;
};
const std::vector<RoundTripStep> kSteps = {
    {1, PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE},     {2, PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE},
    {1, PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE},     {3, PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE},
    {2, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE},   {1, PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE},
    {3, PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER}};

// The single samples: writes, disposes and unregisters added through the
// driver over the in-memory history, which numbers them, finds or makes
// their instance (its key hash and serialized key) and has the driver
// initialize them (serialization, compression, inline QoS).
TEST_F(CollatorRoundTrip, SingleSamples) {
    for (bool little : {true, false}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "little " << little << " compressed " << compressed);
            buildReader();
            WriterSide ws(little, compressed, false);
            ASSERT_NE(ws.d.get(), nullptr);
            std::vector<Expected> written;
            int64_t second = 100;
            for (const RoundTripStep &step : kSteps) {
                const int32_t value = static_cast<int32_t>(0x11000000 + written.size() * 0x010203);
                ws.body(value);
                const whd::Sample s{step.key};
                const MOXNtpTime ts{++second, 0x40000000u};
                PAVO_WriterHistory_Sample *samples[2] = {};
                int32_t ids[2] = {};
                int count = 0, reason = 0, ok = 0;
                if (step.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                    ok = PRESWriterHistoryDriver_addWrite(
                        ws.d.get(), &reason, nullptr, nullptr, nullptr, samples, &count, ids,
                        ws.byteOrder(), nullptr, nullptr, nullptr, &s, nullptr, &ts, &ts, nullptr,
                        nullptr, 0, 0, 0, nullptr, nullptr);
                } else if (step.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE) {
                    ok = PRESWriterHistoryDriver_addDispose(ws.d.get(), &reason, nullptr, nullptr,
                                                            nullptr, samples, &count, ids, nullptr,
                                                            nullptr, nullptr, &s, nullptr, &ts, &ts,
                                                            0, 0, 0, nullptr, nullptr);
                } else {
                    ok = PRESWriterHistoryDriver_unregisterInstance(
                        ws.d.get(), &reason, nullptr, nullptr, nullptr, samples, &count, ids,
                        nullptr, &s, nullptr, nullptr, nullptr, &ts, &ts, 0, 0, 0, 0, nullptr,
                        nullptr);
                }
                ASSERT_EQ(ok, 1) << reason;
                ASSERT_EQ(count, 1);
                const MIGGeneratorSample &g = samples[0]->generatorSample;
                const int64_t at = REDASequenceNumber_toInt64(&g.sn);
                EXPECT_EQ(at, static_cast<int64_t>(written.size()) + 1);
                EXPECT_EQ(samples[0]->kind, step.kind);
                // A write has the byte order it was given; a dispose and an
                // unregister the history's.
                EXPECT_EQ((g.flags & 0x01) != 0, little);
                if (compressed && step.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE) {
                    // Compressed: the options name the plugin.
                    EXPECT_NE(g.serializedData[0].buffer.pointer[3] & 0x1C, 0);
                }
                written.push_back(Expected{at, step.key, step.kind, value, ts});
                deliver(*samples[0], false, at, at);
                PRESWriterHistoryDriver_finish(ws.d.get(), samples[0], &ts, nullptr);
            }
            // The reader's statistics count every compressed sample received.
            PRESPsDataReaderCacheStatus stats{};
            PRESCstReaderCollator_getStatistics(c_, &stats);
            EXPECT_EQ(stats.compressedSampleCount, compressed ? 5 : 0);
            takeAndCompare(written);
            destroy(); // before the writer side goes
        }
    }
}

void CollatorRoundTrip::batches(bool memoryBatches) {
    for (bool little : {true, false}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "little " << little << " compressed " << compressed);
            buildReader();
            WriterSide ws(little, compressed, true, memoryBatches);
            ASSERT_NE(ws.d.get(), nullptr);
            std::vector<Expected> written;
            std::vector<Expected> pending;
            int64_t second = 200;
            int batches = 0;
            auto flush = [&] {
                int count = 0, flushed = 0, reason = 0;
                PAVO_WriterHistory_Sample *samples[2] = {};
                int32_t ids[2] = {};
                ASSERT_EQ(PRESWriterHistoryDriver_flush(ws.d.get(), &reason, &count, samples, ids,
                                                        nullptr, nullptr, &flushed, nullptr, 1,
                                                        nullptr),
                          1)
                    << reason;
                ASSERT_EQ(count, 1);
                const MIGGeneratorSample &g = samples[0]->generatorSample;
                EXPECT_EQ((g.flags & 0x01) != 0, little);
                ASSERT_EQ(g.batchSampleCount, pending.size());
                EXPECT_EQ(REDASequenceNumber_toInt64(&g.virtualSn), pending.front().sn);
                // A compressed batch: one stream of the bodies after the
                // 8-byte header whose options name the plugin.
                EXPECT_EQ((g.serializedData[0].buffer.pointer[3] & 0x1C) != 0, compressed);
                deliver(*samples[0], true, pending.front().sn, pending.back().sn);
                for (Expected &e : pending) {
                    e.batchSn = REDASequenceNumber_toInt64(&g.sn);
                }
                written.insert(written.end(), pending.begin(), pending.end());
                pending.clear();
                ++batches;
                ws.returnSample(samples[0]);
            };
            int64_t next = 1;
            for (size_t i = 0; i < kSteps.size() * 2; ++i) {
                const RoundTripStep &step = kSteps[i % kSteps.size()];
                if (step.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER) {
                    continue; // an unregister goes as a single sample
                }
                const int32_t value = static_cast<int32_t>(0x22000000 + i * 0x030201);
                ws.body(value);
                whd::Sample s{step.key};
                // Every other sample has its own timestamp.
                const MOXNtpTime ts{second + static_cast<int64_t>(i / 2), 0x80000000u};
                int reason = 0, flushNeeded = 0;
                // A dispose finds its instance, with its serialized key, in
                // the history.
                char keyBytes[16] = {};
                REDABuffer keyBuffer{16, keyBytes};
                const bool dispose = step.kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE;
                if (dispose && ws.batchPlugin != nullptr) {
                    const PRESWriterHistoryDriverPluginCallbacks *cb = &ws.d->pluginCallbacks;
                    PAVO_WriterHistory_Instance &instance = ws.batchPlugin->instance;
                    instance = PAVO_WriterHistory_Instance{};
                    instance.keyData = &keyBuffer;
                    ASSERT_EQ(cb->initializeInstance(cb, &instance, 1, &s, nullptr), 0);
                    instance.registered = 1;
                    instance.keyHash = driverKeyHash(step.key);
                    ws.batchPlugin->instanceKnown = true;
                }
                int ok = PRESWriterHistoryDriver_serializeSampleInBatch(
                    ws.d.get(), &reason, nullptr, &flushNeeded, step.kind, ws.byteOrder(), nullptr,
                    nullptr, nullptr, &s, nullptr, &ts, 0, 0, nullptr, nullptr);
                if (!ok && flushNeeded) {
                    flush();
                    ok = PRESWriterHistoryDriver_serializeSampleInBatch(
                        ws.d.get(), &reason, nullptr, &flushNeeded, step.kind, ws.byteOrder(),
                        nullptr, nullptr, nullptr, &s, nullptr, &ts, 0, 0, nullptr, nullptr);
                }
                if (ws.batchPlugin != nullptr) {
                    ws.batchPlugin->instanceKnown = false;
                }
                ASSERT_EQ(ok, 1) << reason << " at " << i;
                pending.push_back(Expected{next++, step.key, step.kind, value, ts});
                if (flushNeeded) {
                    flush();
                }
            }
            if (!pending.empty()) {
                flush();
            }
            EXPECT_GE(batches, 3);
            takeAndCompare(written);
            destroy();
        }
    }
}

TEST_F(CollatorRoundTrip, Batches) {
    batches(false);
}

// The same batches made by the driver over the in-memory history, which
// keeps the batch's sample count itself.
TEST_F(CollatorRoundTrip, BatchesOverTheInMemoryHistory) {
    batches(true);
}

// A big-endian batch of a write and a dispose of one key from the driver,
// sent by the generator and received by the best-effort reader service:
// the service finds the sample infos and the payload where the driver put
// them, and the queue has the write and then the instance disposed, for
// the key written.
TEST_F(CollatorRoundTrip, ABigEndianBatchOverTheWireDisposesTheKeyWritten) {
    buildReader();
    WriterSide ws(false, false, true);
    ASSERT_NE(ws.d.get(), nullptr);
    const uint32_t key = 0x01020304;
    const MOXNtpTime ts{300, 0};
    char keyBytes[16] = {};
    REDABuffer keyBuffer{16, keyBytes};
    std::vector<Expected> written;
    for (int32_t kind :
         {PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE}) {
        ws.body(0x33000000);
        whd::Sample s{key};
        if (kind == PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE) {
            const PRESWriterHistoryDriverPluginCallbacks *cb = &ws.d->pluginCallbacks;
            PAVO_WriterHistory_Instance &instance = ws.batchPlugin->instance;
            instance = PAVO_WriterHistory_Instance{};
            instance.keyData = &keyBuffer;
            ASSERT_EQ(cb->initializeInstance(cb, &instance, 1, &s, nullptr), 0);
            instance.registered = 1;
            instance.keyHash = driverKeyHash(key);
            ws.batchPlugin->instanceKnown = true;
        }
        int reason = 0, flushNeeded = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                      ws.d.get(), &reason, nullptr, &flushNeeded, kind, ws.byteOrder(), nullptr,
                      nullptr, nullptr, &s, nullptr, &ts, 0, 0, nullptr, nullptr),
                  1)
            << reason;
        ws.batchPlugin->instanceKnown = false;
        written.push_back(
            Expected{static_cast<int64_t>(written.size()) + 1, key, kind, 0x33000000, ts});
    }
    int count = 0, flushed = 0, reason = 0;
    PAVO_WriterHistory_Sample *samples[2] = {};
    int32_t ids[2] = {};
    ASSERT_EQ(PRESWriterHistoryDriver_flush(ws.d.get(), &reason, &count, samples, ids, nullptr,
                                            nullptr, &flushed, nullptr, 1, nullptr),
              1)
        << reason;
    ASSERT_EQ(count, 1);
    MIGGeneratorSample &batch = samples[0]->generatorSample;
    ASSERT_EQ(batch.flags & MIG_RTPS_FLAG_E, 0);

    WireReader wire;
    wire.start();
    wire.send(batch);
    ASSERT_EQ(wire.got.size(), 1u);
    WireReader::Got &g = wire.got[0];
    const REDABuffer &area = batch.sampleInfoList[0];
    EXPECT_EQ(g.infos, migtest::Bytes(area.pointer + 4, area.pointer + area.length));
    const REDABuffer &payload = batch.serializedData[0].buffer;
    EXPECT_EQ(g.payload, migtest::Bytes(payload.pointer, payload.pointer + payload.length));
    EXPECT_EQ(g.sample.batchSampleCount, 2u);

    // As the pub/sub service hands it to the queue.
    MIGReceivedSample r = receivedOf(g);
    CollatorReceived out;
    const REDASequenceNumber before = sn(1);
    const REDASequenceNumber after = sn(3);
    const MOXNtpTime at{10, 0};
    out.result = PRESCstReaderCollator_newData(
        c_, &out.available, &out.exceeded, &out.lost, &out.lostReason, &out.rejected,
        &out.rejectedReason, &out.rejectedKeyHash, &out.qosBits, writer_, &before, &after, &r,
        nullptr, nullptr, writer_->ownershipStrength, -1, &at, &at, &rcs_, changes_, nullptr,
        nullptr);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.lost, 0);
    EXPECT_EQ(out.rejected, 0);
    check("delivered");
    for (Expected &e : written) {
        e.batchSn = REDASequenceNumber_toInt64(&batch.sn);
    }
    takeAndCompare(written);
    wire.stop();
    destroy();
}

} // namespace
