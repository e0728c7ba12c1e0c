// Batching in the writer history driver: the batch payload and its
// sample-info entries against the wire format, groups, the limits and what
// a failed append leaves, flush with its transformations done once, the
// plugin's batch callbacks, coherent changes and turbo mode on a mock clock.
#include <cstdio>
#include <functional>

#include "osapi/osapi_compression.h"
#include "support/logCapture.h"
#include "support/mockClock.h"
#include "writerHistoryDriverBatchFixture.h"

using namespace whd;
using pavo::test::LogCapture;
using pavo::test::MockClock;

// Three writes, two of one instance: one payload with the bodies padded
// to 4, one entry each (pad, flags 0x0A, 4 octets to the inline QoS, the
// length, then the key hash and the sentinel) and two groups.
TEST(WriterHistoryDriverBatch, WritesMakeOnePayloadEntriesAndGroups) {
    for (int32_t order : {-1, 0}) {
        SCOPED_TRACE(order);
        BatchBench b;
        b.make();
        int reason = 0, flush = 0;
        ASSERT_EQ(b.append(1, &reason, &flush, 0, order), 1);
        ASSERT_EQ(b.append(1, &reason, &flush, 0, order), 1);
        ASSERT_EQ(b.append(2, &reason, &flush, 0, order), 1);
        EXPECT_EQ(flush, 0);
        ASSERT_EQ(b.plugin.batches.size(), 1u);
        BatchSample &batch = *b.plugin.batches[0];
        const bool little = order == -1;
        auto word = [&](uint32_t v) {
            char t[16];
            std::snprintf(t, sizeof t, "%08x", v);
            return little ? le32(v) : std::string(t);
        };
        EXPECT_EQ(batch.payload(), std::string(little ? "00010000" : "00000000") + word(1) +
                                       "b0b10000" + word(1) + "b0b10000" + word(2) + "b0b10000");
        const std::string toQos = little ? "0400" : "0004";
        auto entry = [&](uint32_t key) {
            return "000a" + toQos + word(8) + (little ? "70001000" : "00700010") + keyHashHex(key) +
                   (little ? "01000000" : "00010000");
        };
        ASSERT_EQ(b.flush(), 1);
        EXPECT_EQ(batch.closeResult, 0);
        // The length word is in the batch's order, as every other word.
        EXPECT_EQ(batch.area(), word(96) + entry(1) + entry(1) + entry(2));
        EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, 3u);
        EXPECT_EQ(batch.sample.generatorSample.offsetToLastSampleSn, 2u);
        EXPECT_EQ(batch.sample.generatorSample.virtualSn.low, 1u);
        EXPECT_EQ(batch.status.lastVirtualSn.low, 3u);
        EXPECT_EQ(batch.status.compressed, 0);
        ASSERT_EQ(b.plugin.groups.size(), 2u);
        EXPECT_EQ(b.plugin.groups[0].sampleCount, 2);
        EXPECT_EQ(b.plugin.groups[1].sampleCount, 1);
        EXPECT_EQ(b.plugin.groups[0].metaDataBytes, 64);
        EXPECT_EQ(b.plugin.groups[0].flags, 0x0A);
        EXPECT_EQ(b.plugin.groups[0].instanceStateKind, 0);
        EXPECT_EQ(hex(b.plugin.groups[1].keyHash.value, 16), keyHashHex(2));
        ASSERT_EQ(b.plugin.groups[0].originals.size(), 2u);
        EXPECT_EQ(b.plugin.groups[0].originals[1].virtualSn.low, 2u);
        EXPECT_EQ(b.plugin.groups[1].originals[0].virtualSn.low, 3u);
        EXPECT_EQ(b.d->localVirtualWriterInfo->nextSn.low, 4u);
        EXPECT_EQ(PRESWriterHistoryDriver_getBatchInProgress(b.d.get(), nullptr), nullptr);
        // The keys serialized apart from their hash, one per group.
        EXPECT_EQ(b.plugin.groups[0].key.substr(0, 8), little ? "00010000" : "00000000");
    }
}

// Batches of every entry shape in both byte orders, byte for byte: the
// payload of each encapsulation, its sample-info area (the length word
// little-endian), the sample count and the offset of the last number.
TEST(WriterHistoryDriverBatch, BatchesEqualTheGoldensInBothByteOrders) {
    const auto lines = goldenLines("batches.txt");
    ASSERT_EQ(lines.size(), 18u);
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        auto w = words(line);
        BatchBench b;
        writeGoldenBatch(b, w);
        ASSERT_EQ(b.plugin.batches.size(), 1u);
        const BatchSample &batch = *b.plugin.batches[0];
        EXPECT_EQ(batch.closeResult, 0);
        for (size_t e = 0; e < b.in.encapsulations.size(); ++e) {
            EXPECT_EQ(batch.payload(static_cast<int32_t>(e)), w["payload" + std::to_string(e)]);
            EXPECT_EQ(batch.area(static_cast<int32_t>(e)), w["area" + std::to_string(e)]);
        }
        EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, std::stoul(w["count"]));
        EXPECT_EQ(batch.sample.generatorSample.offsetToLastSampleSn, std::stoul(w["offset"]));
    }
}

// The entry's optional parts: a timestamp later than the batch's by more
// than the resolution, and the number offset when numbers were skipped.
TEST(WriterHistoryDriverBatch, EntriesCarryTimestampsBeyondTheResolution) {
    BatchBench b;
    b.type.keyKind = 0;
    b.in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0x80000000u}; // half a second
    b.make();
    int reason = 0, flush = 0;
    const MOXNtpTime t0{10, 0}, t1{10, 0x40000000u}, t2{11, 0};
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t0), 1);
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t1), 1);
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t2), 1);
    BatchSample &batch = *b.plugin.batches[0];
    EXPECT_EQ(batch.sample.generatorSample.sourceTimestamp.sec, 10);
    ASSERT_EQ(b.flush(), 1);
    // Data only: 8 octets; the third has its timestamp (12 to the QoS).
    EXPECT_EQ(batch.area(), le32(32) + "0008040008000000" + "0008040008000000" +
                                "0009"
                                "0c00"
                                "08000000" +
                                le32(11) + le32(0));
}

// A second sample past the data limit does not fit: it asks for a flush
// and leaves the batch byte for byte as it was.
TEST(WriterHistoryDriverBatch, ASampleThatDoesNotFitLeavesTheBatchAsItWas) {
    BatchBench b(6);
    b.in.property.batch.maxDataBytes = 16;
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    EXPECT_EQ(flush, 0);
    BatchSample &batch = *b.plugin.batches[0];
    const std::string payload = batch.payload(), area = batch.area();
    const REDASequenceNumber next = b.d->localVirtualWriterInfo->nextSn;
    const int32_t infos = b.d->batchOriginalWriterInfoIndex;
    ASSERT_EQ(b.append(2, &reason, &flush), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH);
    EXPECT_EQ(flush, 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(b.d.get()), 1);
    EXPECT_EQ(batch.payload(), payload);
    EXPECT_EQ(batch.area(), area);
    EXPECT_EQ(b.d->batchStatus[0].sampleCount, 1);
    EXPECT_EQ(b.d->localVirtualWriterInfo->nextSn.low, next.low);
    EXPECT_EQ(b.d->batchOriginalWriterInfoIndex, infos);
    // Flushed, the sample goes into the next batch.
    ASSERT_EQ(b.flush(), 1);
    EXPECT_EQ(PRESWriterHistoryDriver_getFlushBatch(b.d.get()), 0);
    ASSERT_EQ(b.append(2, &reason, &flush), 1);
    EXPECT_EQ(b.plugin.batches.size(), 2u);
    EXPECT_EQ(b.plugin.batches[1]->sample.generatorSample.virtualSn.low, 2u);
}

// The first sample is accepted whatever its size; the batch is full at once.
TEST(WriterHistoryDriverBatch, AnOversizedFirstSampleFillsTheBatch) {
    BatchBench b(12);
    b.in.property.batch.maxDataBytes = 8;
    b.make();
    b.plugin.payloadSize = 64;
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    EXPECT_EQ(flush, 1);
    EXPECT_EQ(b.plugin.batches[0]->sample.generatorSample.serializedData[0].buffer.length, 20);
}

// The batch is full at its sample count.
TEST(WriterHistoryDriverBatch, TheBatchIsFullAtItsSampleCount) {
    BatchBench b;
    b.in.property.batch.maxSamples = 3;
    b.make();
    for (uint32_t i = 0; i < 7; ++i) {
        b.write(i);
    }
    ASSERT_EQ(b.flush(), 1);
    EXPECT_EQ(b.plugin.flushedSizes, (std::vector<int>{3, 3, 1}));
}

// A lower priority, another directed reader or a change of coherent
// changes asks for a flush first; a higher priority raises the batch's.
TEST(WriterHistoryDriverBatch, PriorityDirectedReaderAndCoherenceForceAFlushFirst) {
    BatchBench b;
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 5), 1);
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 7), 1);
    EXPECT_EQ(b.plugin.batches[0]->sample.priority, 7);
    EXPECT_EQ(b.append(1, &reason, &flush, 0, -1, 6), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST);
    EXPECT_EQ(flush, 1);
    const MIGRtpsGuid reader{1, 2, 3, 4};
    flush = 0;
    EXPECT_EQ(b.append(1, &reason, &flush, 0, -1, 7, &reader), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST);
    ASSERT_EQ(b.flush(), 1);
    ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, &reader), 1);
    EXPECT_EQ(b.append(1, &reason, &flush, 0, -1, 0), 0) << "undirected after directed";
    ASSERT_EQ(b.flush(), 1);
    EXPECT_EQ(hex(&b.plugin.batches[1]->sample.generatorSample.directedReaderGuid, 16),
              hex(&reader, 16));
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 1);
    EXPECT_EQ(b.append(1, &reason, &flush), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST);
}

// A dispose of a type without key is dropped with success and a warning.
TEST(WriterHistoryDriverBatch, ADisposeWithoutKeyIsDropped) {
    BatchBench b;
    b.type.keyKind = 0;
    b.make();
    LogCapture log(PRESLog_setBitmaps);
    int reason = 7, flush = 0;
    EXPECT_EQ(b.append(1, &reason, &flush, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE), 1);
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(b.plugin.batches.empty());
    EXPECT_TRUE(log.contains("Dispose\n")) << log.all("\n");
}

// A dispose carries the instance's key body, status bit 0 and flags 0x22.
TEST(WriterHistoryDriverBatch, ADisposeCarriesTheInstanceKey) {
    BatchBench b;
    b.make();
    char key[8] = {0, 1, 0, 0, 0x44, 0x45, 0x46, 0x47};
    REDABuffer keys[1] = {{8, key}};
    b.plugin.instance.keyData = keys;
    b.plugin.instanceKnown = true;
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(9, &reason, &flush, PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE), 1) << reason;
    BatchSample &batch = *b.plugin.batches[0];
    EXPECT_EQ(batch.payload(), "0001000044454647");
    ASSERT_EQ(b.flush(), 1);
    ASSERT_EQ(b.plugin.groups.size(), 1u);
    EXPECT_EQ(b.plugin.groups[0].flags, 0x22);
    EXPECT_EQ(b.plugin.groups[0].status, 1u);
    EXPECT_EQ(b.plugin.groups[0].instanceStateKind, 2);
    // Key hash and status info, then the sentinel.
    EXPECT_EQ(batch.area(), le32(40) +
                                "0022"
                                "0400" +
                                le32(4) + "70001000" + keyHashHex(9) +
                                "71000400"
                                "00000001"
                                "01000000");
}

// Samples leaving a held batch are marked removed in every encapsulation's
// entries and counted out once.
TEST(WriterHistoryDriverBatch, FinalizingASampleTwiceCountsItOutOnce) {
    BatchBench b;
    b.in.encapsulations = {{1, 0, 0, 0}, {7, 0, 0, 0}};
    b.make();
    for (uint32_t k = 1; k <= 3; ++k) {
        b.write(k);
    }
    BatchSample &batch = *b.plugin.batches[0];
    ASSERT_EQ(b.flush(), 1);
    // The second encapsulation's copy: its own header id, the same entries.
    EXPECT_EQ(batch.payload(1).substr(0, 8), "00070000");
    // The same entries; the pad count is each encapsulation's own.
    auto withoutPads = [&](int e) {
        std::string a = batch.area(e);
        for (size_t at = 8; at < a.size(); at += 64) {
            a.replace(at, 2, "..");
        }
        return a;
    };
    EXPECT_EQ(withoutPads(1), withoutPads(0));
    EXPECT_EQ(batch.area(1).substr(8, 2), "02");
    const auto &cb = b.d->pluginCallbacks;
    REDABuffer cursor{0, nullptr};
    EXPECT_EQ(cb.finalizeSampleInBatch(&cb, &batch.sample, &cursor, 1, 1), 0);
    EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, 2u);
    EXPECT_EQ(cb.finalizeSampleInBatch(&cb, &batch.sample, &cursor, 1, 1), 0);
    EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, 2u);
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(batch.area(e).substr(8 + 64 + 2, 2), "1a") << e;
        EXPECT_EQ(batch.area(e).substr(8 + 2, 2), "0a") << e;
    }
    // A cursor into the area moves past what a walk from index 0 read.
    REDABuffer own{batch.infos[0].length - 4, batch.infos[0].pointer + 4};
    EXPECT_EQ(cb.finalizeSampleInBatch(&cb, &batch.sample, &own, 1, 0), 0);
    EXPECT_EQ(own.pointer, batch.infos[0].pointer + 4 + 32);
    EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, 1u);
    // A malformed entry.
    batch.infos[0].pointer[4 + 64 + 2] = 0x7F; // octets to the inline QoS of the third
    batch.infos[0].pointer[4 + 64 + 3] = 0x7F;
    REDABuffer bad{0, nullptr};
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(cb.finalizeSampleInBatch(&cb, &batch.sample, &bad, 1, 2), 1);
    EXPECT_TRUE(log.contains("error deserializing batch sample info")) << log.all("\n");
}

// The last sample's offset must fit in 32 bits.
TEST(WriterHistoryDriverBatch, CloseBatchRefusesAnOffsetBeyond32Bits) {
    BatchBench b;
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    BatchSample &batch = *b.plugin.batches[0];
    batch.status.lastVirtualSn = REDASequenceNumber{1, 2};
    LogCapture log(PRESLog_setBitmaps);
    const auto &cb = b.d->pluginCallbacks;
    EXPECT_EQ(cb.closeBatch(&cb, &batch.sample), PAVO_WRITER_HISTORY_RETCODE_ERROR);
    EXPECT_TRUE(log.contains("batch sn offset too big")) << log.all("\n");
    batch.status.lastVirtualSn = REDASequenceNumber{1, 0};
    EXPECT_EQ(cb.closeBatch(&cb, &batch.sample), 0);
    EXPECT_EQ(batch.sample.generatorSample.offsetToLastSampleSn, 0xFFFFFFFFu);
}

namespace {

std::string inflate(const std::string &kind, const std::string &payload, const std::string &body) {
    const std::string command = "python3 " + std::string(PAVO_TEST_DATA_DIR) +
                                "/pres/writerHistoryDriver/inflate.py " + kind + " " + payload +
                                " " + body + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return "no python";
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
        out += buffer;
    }
    pclose(p);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

} // namespace

// A compressed batch is one stream of the bodies after the 8-byte header;
// a flush that failed at the plugin and is repeated compresses nothing
// twice.
TEST(WriterHistoryDriverBatch, ACompressedBatchInflatesToItsBodiesAndIsCompressedOnce) {
    for (const MOXOsapiCompressionPlugin *cp :
         {&MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB, &MOX_OSAPI_COMPRESSION_PLUGIN_BZIP2,
          &MOX_OSAPI_COMPRESSION_PLUGIN_LZ4}) {
        SCOPED_TRACE(cp->id);
        BatchBench b(30);
        b.type.keyKind = 0;
        b.type.sampleMaxSize = 36;
        b.in.property.compressionPlugin = cp;
        b.make();
        for (uint32_t k = 1; k <= 4; ++k) {
            int reason = 0, flush = 0;
            ASSERT_EQ(b.append(k, &reason, &flush), 1) << reason;
        }
        BatchSample &batch = *b.plugin.batches[0];
        // Only zlib has streams: bzip2 and LZ4 batches go as they are.
        const bool streams = cp->id == MOX_OSAPI_COMPRESSION_PLUGIN_ID_ZLIB;
        EXPECT_EQ(batch.status.compressed, streams ? 1 : 0);
        b.plugin.codes["flushBatch"] = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        int reason = 0;
        EXPECT_EQ(b.flush(&reason), 0);
        const std::string once = batch.payload();
        b.plugin.codes["flushBatch"] = 0;
        ASSERT_EQ(b.flush(&reason), 1);
        EXPECT_EQ(batch.payload(), once);
        std::string body;
        for (uint32_t k = 1; k <= 4; ++k) {
            body += le32(k) + hex(b.type.body.data(), b.type.body.size()) + "0000";
        }
        if (streams) {
            EXPECT_EQ(inflate("zlib", once, body), "ok");
            EXPECT_LT(once.size(), 8 + body.size());
        } else {
            EXPECT_EQ(once, "00010000" + body);
        }
        EXPECT_EQ(once.substr(0, 4), "0001");
        EXPECT_EQ(b.plugin.groups.size(), 1u) << "the groups went to the plugin once";
    }
}

namespace {
struct Encoder {
    static inline int calls = 0;
    static inline bool fail = false;
    static int encode(PRESParticipant *, REDABuffer *out, const REDABuffer *in, int32_t, void *,
                      REDAWorker *) {
        if (fail) {
            return 0;
        }
        ++calls;
        out->pointer[0] = 0;
        out->pointer[1] = 0;
        out->pointer[2] = 3;
        out->pointer[3] = 0;
        std::memcpy(out->pointer + 4, in->pointer, static_cast<size_t>(in->length));
        out->length = in->length + 4;
        return 1;
    }
    static uint32_t size(PRESParticipant *, uint32_t s, void *) { return s + 16; }
};
} // namespace

// A protected batch is encoded once, at flush.
TEST(WriterHistoryDriverBatch, AProtectedBatchIsEncodedOnce) {
    Security security;
    BatchBench b;
    using Op = PRESParticipantSecurityOperation;
    security.plugins.setOperation(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                                  reinterpret_cast<Op>(&Encoder::size));
    security.plugins.setOperation(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA,
                                  reinterpret_cast<Op>(&Encoder::encode));
    b.in.withSecurity = true;
    b.in.security = security.record();
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    BatchSample &batch = *b.plugin.batches[0];
    const std::string plain = batch.payload();
    b.plugin.codes["flushBatch"] = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    EXPECT_EQ(b.flush(&reason), 0);
    b.plugin.codes["flushBatch"] = 0;
    ASSERT_EQ(b.flush(&reason), 1);
    EXPECT_EQ(Encoder::calls, 1);
    EXPECT_EQ(batch.payload(), "00000300" + plain);
    EXPECT_EQ(b.plugin.buffersOut, 0) << "the batch buffer went back for the encoded one";
}

// Coherent changes: the end marker joins the open batch as its own group
// and the batch is flushed; without batching it is a sample of kind 4.
TEST(WriterHistoryDriverBatch, EndingCoherentChangesFlushesTheMarker) {
    BatchBench b;
    b.make();
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 1);
    EXPECT_EQ(b.d->coherentChanges, 1);
    b.write(1);
    b.write(1);
    int reason = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(b.d.get(), &reason, nullptr, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr,
                                                         nullptr),
              1)
        << reason;
    EXPECT_EQ(b.d->coherentChanges, 0);
    ASSERT_EQ(b.plugin.groups.size(), 2u);
    EXPECT_EQ(b.plugin.groups[1].kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET);
    EXPECT_EQ(b.plugin.groups[1].instanceStateKind, 4);
    EXPECT_NE(b.plugin.groups[0].key, "");
    EXPECT_EQ(b.plugin.groups[1].key, "") << "the marker names no instance: no key bytes";
    EXPECT_EQ(b.plugin.flushedSizes, std::vector<int>{3});
    // A failing begin.
    b.plugin.codes["beginCoherentChanges"] = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 0);
    EXPECT_TRUE(log.contains("Begin coherent changes\n")) << log.all("\n");
}

// Without batching the end of a coherent set is a sample of kind 4.
TEST(WriterHistoryDriverBatch, EndingCoherentChangesWithoutBatchingAddsTheMarker) {
    int reason = 0;
    FakeType type;
    FakeHistoryPlugin plugin;
    DriverInputs in;
    DriverPtr d(in.make(type, &plugin.plugin));
    ASSERT_NE(d.get(), nullptr);
    d->coherentChanges = 1;
    const uint32_t next = d->localVirtualWriterInfo->nextSn.low;
    ASSERT_EQ(PRESWriterHistoryDriver_endCoherentChanges(
                  d.get(), &reason, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(plugin.lastKind, PAVO_WRITER_HISTORY_SAMPLE_KIND_END_COHERENT_SET);
    EXPECT_EQ(d->coherentChanges, 0);
    EXPECT_EQ(d->localVirtualWriterInfo->nextSn.low, next + 1);
}

// Turbo mode: the first re-evaluation sees at least a second since none
// (rate 1, batches of one sample); a later one, four samples in 4 ms,
// measures 1000 samples a second and lets batches fill.
TEST(WriterHistoryDriverBatch, TurboModeGrowsBatchesWithTheWriteRate) {
    MockClock clock(MOXNtpTime{100, 0});
    BatchBench b;
    b.in.clock = clock.clock();
    b.in.property.batch.maxSamples = 6;
    b.in.property.turboMode = {1, 1, 1000, 1000, 4};
    b.make();
    EXPECT_EQ(PRESWriterHistoryDriver_isTurboModeEnabled(b.d.get()), 1);
    for (uint32_t i = 0; i < 17; ++i) {
        b.write(i);
        clock.advanceMilliseconds(1);
    }
    ASSERT_EQ(b.flush(), 1);
    EXPECT_EQ(b.d->currentMaxBatchDataBytes, 1000);
    EXPECT_EQ(b.plugin.flushedSizes, (std::vector<int>{1, 1, 1, 1, 1, 6, 6}));
    // Time blocked does not count as time writing.
    const MOXNtpTime blocked{0, 0x10000000u};
    EXPECT_EQ(PRESWriterHistoryDriver_updateTurboModeCurrentBlockingTime(b.d.get(), &blocked), 1);
    EXPECT_EQ(b.d->turboBlockingTime.frac, 0x10000000u);
}

// Consecutive samples share a group while instance, kind, every optional
// parameter's presence and the extra status bits stay the same.
TEST(WriterHistoryDriverBatch, GroupsChangeWithInstanceKindParametersAndStatusBits) {
    BatchBench b;
    b.in.property.batch.maxSamples = 32;
    b.make();
    struct Step {
        uint32_t key;
        int32_t kind;
        int parameter; // 0 none, 1 source, 2 related source, 3 related reader, 4 related epoch,
                       // 5 related original writer, 6 foreign original writer
        uint16_t extra;
    };
    const Step steps[] = {
        {1, 0, 0, 0},     {1, 0, 0, 0},     {2, 0, 0, 0}, {2, 1, 0, 0}, {2, 0, 1, 0},
        {2, 0, 1, 0},     {2, 0, 2, 0},     {2, 0, 3, 0}, {2, 0, 4, 0}, {2, 0, 5, 0},
        {2, 0, 0, 0x100}, {2, 0, 0, 0x100}, {2, 0, 6, 0},
    };
    const MOXNtpTime ts{1, 0};
    uint32_t foreignSn = 1;
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.key << " " << s.kind << " " << s.parameter);
        PRESWriterHistoryDriverWriteParams wp{};
        wp.topicQuerySampleCount = -1;
        const MIGRtpsGuid g{9, 9, 9, 9};
        if (s.parameter == 1) {
            wp.sourceGuid = g;
        } else if (s.parameter == 2) {
            wp.relatedSourceGuid = g;
        } else if (s.parameter == 3) {
            wp.relatedReaderGuid = g;
        } else if (s.parameter == 4) {
            wp.relatedEpoch = REDASequenceNumber{0, 3};
        }
        const PRESOriginalWriterInfo related{g, {0, 7}};
        const PRESOriginalWriterInfo foreign{MIGRtpsGuid{5, 5, 5, 0x103}, {0, foreignSn++}};
        Sample sample{s.key};
        int reason = 0, flush = 0;
        ASSERT_EQ(PRESWriterHistoryDriver_serializeSampleInBatch(
                      b.d.get(), &reason, nullptr, &flush, s.kind, -1, nullptr,
                      s.parameter == 6 ? &foreign : nullptr, s.parameter == 5 ? &related : nullptr,
                      &sample, nullptr, &ts, 0, s.extra, &wp, nullptr),
                  1)
            << reason;
    }
    ASSERT_EQ(b.flush(), 1);
    std::vector<int> sizes;
    for (const GroupSeen &g : b.plugin.groups) {
        sizes.push_back(g.sampleCount);
    }
    EXPECT_EQ(sizes, (std::vector<int>{2, 1, 1, 2, 1, 1, 1, 1, 2, 1}));
    ASSERT_EQ(b.plugin.groups.size(), 10u);
    EXPECT_EQ(b.plugin.groups[2].kind, PAVO_WRITER_HISTORY_SAMPLE_KIND_UNREGISTER);
    EXPECT_EQ(b.plugin.groups[2].status, 2u);
    EXPECT_EQ(b.plugin.groups[2].flags, 0x02);
    EXPECT_EQ(b.plugin.groups[8].status, 0x01000000u);
    EXPECT_EQ(b.plugin.groups[9].originals[0].virtualWriterGuid.objectId, 0x103u);
}

// A failure of the history while appending leaves the batch, the array
// indices, the timestamps and the coherent flag as they were.
TEST(WriterHistoryDriverBatch, AHistoryFailureLeavesTheBatchAsItWas) {
    BatchBench b;
    b.in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0};
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 1);
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    BatchSample &batch = *b.plugin.batches[0];
    const std::string payload = batch.payload(), area = batch.area();
    const int32_t infos = b.d->batchOriginalWriterInfoIndex, stamps = b.d->batchTimestampIndex;
    const MOXNtpTime batchTimestamp = b.d->batchSourceTimestamp;
    b.plugin.codes["registerInstance"] = PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
    const MOXNtpTime later{5, 0};
    EXPECT_EQ(b.append(2, &reason, &flush, 0, -1, 0, nullptr, &later), 0);
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_INSTANCES);
    EXPECT_EQ(flush, 0);
    EXPECT_EQ(batch.payload(), payload);
    EXPECT_EQ(batch.area(), area);
    EXPECT_EQ(b.d->batchOriginalWriterInfoIndex, infos);
    EXPECT_EQ(b.d->batchTimestampIndex, stamps);
    EXPECT_EQ(b.d->batchSourceTimestamp.sec, batchTimestamp.sec);
    EXPECT_EQ(b.d->coherentChanges, 1);
    // A group that cannot be had.
    b.plugin.codes["registerInstance"] = 0;
    REDAFastBufferPool *pool = b.d->batchSampleGroupPool;
    std::vector<void *> taken;
    while (void *g = REDAFastBufferPool_getBufferWithSize(pool, -1)) {
        taken.push_back(g);
    }
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(b.append(3, &reason, &flush, 0, -1, 0, nullptr, &later), 0);
    EXPECT_TRUE(log.contains("Batch sample group\n")) << log.all("\n");
    EXPECT_EQ(batch.payload(), payload);
    EXPECT_EQ(b.d->batchTimestampIndex, stamps);
    for (void *g : taken) {
        REDAFastBufferPool_returnBuffer(pool, g);
    }
}

// An encoding failure at flush fails it with reason 1 and gives the
// encoded buffer back.
TEST(WriterHistoryDriverBatch, AFailedBatchEncodingFailsTheFlushWithReasonOne) {
    Security security;
    BatchBench b;
    using Op = PRESParticipantSecurityOperation;
    security.plugins.setOperation(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                                  reinterpret_cast<Op>(&Encoder::size));
    security.plugins.setOperation(PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA,
                                  reinterpret_cast<Op>(&Encoder::encode));
    b.in.withSecurity = true;
    b.in.security = security.record();
    b.make();
    int reason = 0, flush = 0;
    ASSERT_EQ(b.append(1, &reason, &flush), 1);
    Encoder::fail = true;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(b.flush(&reason), 0);
    Encoder::fail = false;
    EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR);
    EXPECT_TRUE(log.contains("Serialized data.\n")) << log.all("\n");
    EXPECT_EQ(b.plugin.buffersOut, 0);
}

namespace {

// All an append may touch, to compare before and after a failed one.
struct BatchState {
    std::vector<std::string> payloads, areas;
    std::vector<const char *> positions;
    const char *infoPosition;
    int32_t sampleCount, priority, infoIndex, timestampIndex, coherent, flushRequested;
    uint32_t batchSampleCount;
    uint64_t lastVirtualSn, lastSn, nextSn, statusLastVirtualSn;
    MOXNtpTime batchTimestamp, batchAddTime, lastTimestamp;

    static uint64_t value(const REDASequenceNumber &n) {
        return static_cast<uint64_t>(n.high) << 32 | n.low;
    }
    static BatchState of(BatchBench &b) {
        PRESWriterHistoryDriver *d = b.d.get();
        const BatchSample &batch = *b.plugin.open;
        const PRESWriterHistoryDriverBatchStatus &st = d->batchStatus[0];
        BatchState s{};
        for (int32_t e = 0; e < d->encapsulationCount; ++e) {
            s.payloads.push_back(batch.payload(e));
            s.areas.push_back(batch.area(e));
            s.positions.push_back(st.streams[e]->currentPosition);
        }
        s.infoPosition = st.sampleInfoStream.currentPosition;
        s.sampleCount = st.sampleCount;
        s.priority = batch.sample.priority;
        s.infoIndex = d->batchOriginalWriterInfoIndex;
        s.timestampIndex = d->batchTimestampIndex;
        s.coherent = d->coherentChanges;
        s.flushRequested = d->flushRequested;
        s.batchSampleCount = batch.sample.generatorSample.batchSampleCount;
        s.lastVirtualSn = value(st.lastVirtualSn);
        s.lastSn = value(st.lastSn);
        s.nextSn = value(d->localVirtualWriterInfo->nextSn);
        s.statusLastVirtualSn = value(batch.status.lastVirtualSn);
        s.batchTimestamp = d->batchSourceTimestamp;
        s.batchAddTime = d->batchAddTime;
        s.lastTimestamp = d->lastSourceTimestamp;
        return s;
    }
    static bool same(const MOXNtpTime &a, const MOXNtpTime &b) {
        return a.sec == b.sec && a.frac == b.frac;
    }
    // What differs, empty when nothing does (the flush request aside).
    std::string against(const BatchState &o) const {
        std::string out;
        auto differs = [&](bool d, const char *what) { out += d ? std::string(what) + " " : ""; };
        differs(payloads != o.payloads, "payloads");
        differs(areas != o.areas, "sample infos");
        differs(positions != o.positions || infoPosition != o.infoPosition, "stream positions");
        differs(sampleCount != o.sampleCount || batchSampleCount != o.batchSampleCount, "counts");
        differs(priority != o.priority, "priority");
        differs(infoIndex != o.infoIndex || timestampIndex != o.timestampIndex, "array indices");
        differs(coherent != o.coherent, "coherent flag");
        differs(lastVirtualSn != o.lastVirtualSn || lastSn != o.lastSn || nextSn != o.nextSn ||
                    statusLastVirtualSn != o.statusLastVirtualSn,
                "numbers");
        differs(!same(batchTimestamp, o.batchTimestamp) || !same(batchAddTime, o.batchAddTime) ||
                    !same(lastTimestamp, o.lastTimestamp),
                "timestamps");
        return out;
    }
};

// What to break before the failing append (and to mend after it).
struct FailingAppend {
    const char *what;
    std::function<void(BatchBench &)> brk, mend;
    int reason;
    int flushNeeded;
    int32_t priority = 0;
    bool directed = false;
    int64_t second = 12; // of the failing sample's source timestamp
    // Refused only once the compression streams took the body: a
    // compressed batch keeps the sample and is full.
    bool keptWhenCompressed = false;
};

} // namespace

// Any failed append leaves the open batch exactly as it was, whichever step
// fails: payloads of both encapsulations, sample infos, stream positions,
// counts, the original-writer-info and timestamp array indices, the batch's
// timestamps, its numbers and the coherent flag. The same sample appended
// once the cause is gone makes the batch a run without the failure makes.
TEST(WriterHistoryDriverBatch, AFailedAppendLeavesTheBatchAsItWasWhicheverStepFails) {
    using F = FailingAppend;
    static PRESWriterHistoryDriverMessageOverhead overhead{};
    static std::vector<void *> takenGroups;
    static decltype(PRESTypePlugin::serialize) serialize = nullptr;
    auto nothing = [](BatchBench &) {};
    const int kDoesNotFit = PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH;
    const F cases[] = {
        {"data limit", [](BatchBench &b) { b.d->currentMaxBatchDataBytes = 16; },
         [](BatchBench &b) { b.d->currentMaxBatchDataBytes = -1; }, kDoesNotFit, 1, 0, false, 12,
         true},
        {"meta-data limit", [](BatchBench &b) { b.d->property.batch.maxMetaDataBytes = 80; },
         [](BatchBench &b) { b.d->property.batch.maxMetaDataBytes = -1; }, kDoesNotFit, 1},
        {"second encapsulation's sample-info area full",
         [](BatchBench &b) {
             b.d->maxBatchMetaDataSize = b.d->batchStatus[0].sampleInfoStream.currentPosition -
                                         b.plugin.open->infos[0].pointer + 31;
         },
         [](BatchBench &b) { b.d->maxBatchMetaDataSize = b.plugin.areaSize; }, kDoesNotFit, 1},
        {"message size",
         [](BatchBench &b) {
             overhead.smallestMaxMessageSize = 100;
             b.d->property.messageOverhead = &overhead;
         },
         [](BatchBench &b) { b.d->property.messageOverhead = nullptr; }, kDoesNotFit, 1, 0, false,
         12, true},
        {"serialization",
         [](BatchBench &b) {
             serialize = b.type.plugin.serialize;
             b.type.plugin.serialize = [](void *, const void *, MOXCdrStream *, int, uint16_t, int,
                                          void *) { return 0; };
         },
         [](BatchBench &b) { b.type.plugin.serialize = serialize; }, kDoesNotFit, 1},
        {"key serialization", [](BatchBench &b) { b.type.failSerialize = true; },
         [](BatchBench &b) { b.type.failSerialize = false; },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_SAMPLES, 0},
        {"serialization of the second encapsulation",
         [](BatchBench &b) {
             serialize = b.type.plugin.serialize;
             b.type.plugin.serialize = [](void *e, const void *s, MOXCdrStream *stream, int header,
                                          uint16_t id, int, void *) {
                 return id == 7 ? 0 : FakeType::write(e, s, stream, header, id, false);
             };
         },
         [](BatchBench &b) { b.type.plugin.serialize = serialize; }, kDoesNotFit, 1},
        {"key hash", [](BatchBench &b) { b.type.failKeyHash = true; },
         [](BatchBench &b) { b.type.failKeyHash = false; },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_KEY_HASH, 0},
        {"instance lookup",
         [](BatchBench &b) { b.plugin.codes["findInstance"] = PAVO_WRITER_HISTORY_RETCODE_ERROR; },
         [](BatchBench &b) { b.plugin.codes.erase("findInstance"); },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_ERROR, 0},
        {"instance registration",
         [](BatchBench &b) {
             b.plugin.codes["registerInstance"] =
                 PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES;
         },
         [](BatchBench &b) { b.plugin.codes.erase("registerInstance"); },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_INSTANCES, 0},
        {"no group",
         [](BatchBench &b) {
             while (void *g = REDAFastBufferPool_getBufferWithSize(b.d->batchSampleGroupPool, -1)) {
                 takenGroups.push_back(g);
             }
         },
         [](BatchBench &b) {
             for (void *g : takenGroups) {
                 REDAFastBufferPool_returnBuffer(b.d->batchSampleGroupPool, g);
             }
             takenGroups.clear();
         },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_OUT_OF_RESOURCES_SAMPLES, 0},
        {"source timestamp out of order",
         [](BatchBench &b) {
             b.d->property.destinationOrderKind = 1;
             b.d->property.destinationOrderScope = 1;
             b.d->property.sourceTimestampTolerance = MOXNtpTime{1, 0};
         },
         [](BatchBench &b) { b.d->property.destinationOrderKind = 0; },
         PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_TIMESTAMP_ORDER, 0, 0, false, 5},
        {"lower priority", nothing, nothing, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST, 1,
         -1},
        {"directed write", nothing, nothing, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST, 1,
         0, true},
    };
    // Two samples of key 1, then one of key 2 (a new group); each later
    // than the batch, so each carries its own timestamp.
    bool compressed = false;
    auto configure = [&compressed](BatchBench &b) {
        b.in.encapsulations = {{1, 0, 0, 0}, {7, 0, 0, 0}};
        b.in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0};
        if (compressed) {
            b.in.property.compressionPlugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
        }
        // Each encapsulation's body of its own (the key word carries the id).
        b.type.plugin.serialize = [](void *e, const void *s, MOXCdrStream *stream, int header,
                                     uint16_t id, int, void *) {
            Sample own = *static_cast<const Sample *>(s);
            own.key |= uint32_t{id} << 24;
            return FakeType::write(e, &own, stream, header, id, false);
        };
        b.make();
        ASSERT_EQ(PRESWriterHistoryDriver_beginCoherentChanges(b.d.get(), nullptr, nullptr), 1);
    };
    auto appendAt = [](BatchBench &b, uint32_t key, int64_t second, int *reason, int *flush,
                       int32_t priority = 0, const MIGRtpsGuid *directed = nullptr) {
        const MOXNtpTime t{second, 0};
        return b.append(key, reason, flush, 0, -1, priority, directed, &t);
    };
    for (bool z : {false, true}) {
        compressed = z;
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::vector<std::string> reference;
        {
            BatchBench b;
            configure(b);
            int reason = 0, flush = 0;
            for (auto [key, second] : {std::pair{1u, 10}, {1u, 11}, {2u, 12}}) {
                ASSERT_EQ(appendAt(b, key, second, &reason, &flush), 1) << reason;
            }
            EXPECT_EQ(b.plugin.batches[0]->status.compressed, compressed ? 1 : 0);
            ASSERT_EQ(b.flush(), 1);
            for (int32_t e = 0; e < 2; ++e) {
                // A compressed payload inflates to the encapsulation's own bodies.
                const uint32_t id = e == 0 ? 1u : 7u;
                if (compressed) {
                    std::string bodies;
                    for (uint32_t key : {1u, 1u, 2u}) {
                        bodies += le32(key | id << 24) + "b0b10000";
                    }
                    EXPECT_EQ(inflate("zlib", b.plugin.batches[0]->payload(e), bodies), "ok") << e;
                }
                reference.push_back(b.plugin.batches[0]->payload(e));
                reference.push_back(b.plugin.batches[0]->area(e));
            }
        }
        for (const F &c : cases) {
            SCOPED_TRACE(c.what);
            BatchBench b;
            configure(b);
            int reason = 0, flush = 0;
            ASSERT_EQ(appendAt(b, 1, 10, &reason, &flush), 1) << reason;
            ASSERT_EQ(appendAt(b, 1, 11, &reason, &flush), 1) << reason;
            const BatchState before = BatchState::of(b);
            c.brk(b);
            const MIGRtpsGuid reader{1, 2, 3, 4};
            flush = 0;
            if (compressed && c.keptWhenCompressed) {
                EXPECT_EQ(appendAt(b, 2, c.second, &reason, &flush), 1);
                EXPECT_EQ(flush, 1);
                c.mend(b);
                ASSERT_EQ(b.flush(), 1);
                for (int32_t e = 0; e < 2; ++e) {
                    EXPECT_EQ(b.plugin.batches[0]->payload(e),
                              reference[2 * static_cast<size_t>(e)]);
                }
                continue;
            }
            EXPECT_EQ(appendAt(b, 2, c.second, &reason, &flush, c.priority,
                               c.directed ? &reader : nullptr),
                      0);
            EXPECT_EQ(reason, c.reason);
            EXPECT_EQ(flush, c.flushNeeded);
            EXPECT_EQ(b.d->flushRequested, c.flushNeeded);
            EXPECT_EQ(BatchState::of(b).against(before), "");
            c.mend(b);
            ASSERT_EQ(appendAt(b, 2, 12, &reason, &flush), 1) << reason;
            ASSERT_EQ(b.flush(), 1);
            ASSERT_EQ(b.plugin.batches.size(), 1u);
            for (int32_t e = 0; e < 2; ++e) {
                EXPECT_EQ(b.plugin.batches[0]->payload(e), reference[2 * static_cast<size_t>(e)]);
                EXPECT_EQ(b.plugin.batches[0]->area(e), reference[2 * static_cast<size_t>(e) + 1]);
            }
        }
    }
}

// A caller that goes on appending to a full batch without flushing it is
// told the sample does not fit; the batch keeps what it had (the groups'
// per-sample arrays hold one batch's samples).
TEST(WriterHistoryDriverBatch, AFullBatchThatWasNotFlushedTakesNoMore) {
    BatchBench b;
    b.in.property.batch.maxSamples = 3;
    b.in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0};
    b.make();
    int reason = 0, flush = 0;
    for (int64_t i = 0; i < 3; ++i) {
        const MOXNtpTime t{10 + i, 0};
        ASSERT_EQ(b.append(1, &reason, &flush, 0, -1, 0, nullptr, &t), 1);
    }
    EXPECT_EQ(flush, 1);
    const std::string payload = b.plugin.open->payload(), area = b.plugin.open->area();
    for (int64_t i = 3; i < 5; ++i) {
        const MOXNtpTime t{10 + i, 0};
        flush = 0;
        EXPECT_EQ(b.append(2, &reason, &flush, 0, -1, 0, nullptr, &t), 0);
        EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_DOES_NOT_FIT_IN_BATCH);
        EXPECT_EQ(flush, 1);
    }
    EXPECT_EQ(b.plugin.open->payload(), payload);
    EXPECT_EQ(b.plugin.open->area(), area);
    ASSERT_EQ(b.flush(), 1);
    EXPECT_EQ(b.plugin.flushedSizes, std::vector<int>{3});
    ASSERT_EQ(b.plugin.groups.size(), 1u);
    ASSERT_EQ(b.plugin.groups[0].originals.size(), 3u);
    EXPECT_EQ(b.plugin.groups[0].originals[2].virtualSn.low, 3u);
}

// A flush that fails handing the groups over (step 6) or flushing the
// batch (step 7) is repeated: the batch is compressed or protected once,
// each group reaches the history once, and a sample written in between is
// asked to wait for the flush (the payload is no longer the streams' own).
TEST(WriterHistoryDriverBatch, AFlushRepeatedAfterAFailureTransformsTheBatchOnce) {
    using Op = PRESParticipantSecurityOperation;
    for (const char *slot : {"addBatchSampleGroup", "flushBatch"}) {
        for (bool protect : {false, true}) {
            SCOPED_TRACE(testing::Message() << slot << (protect ? " protected" : " compressed"));
            Security security;
            BatchBench b(30);
            b.type.keyKind = 0;
            b.type.sampleMaxSize = 36;
            if (protect) {
                security.plugins.setOperation(PRES_PARTICIPANT_SECURITY_SLOT_ENCODED_PAYLOAD_SIZE,
                                              reinterpret_cast<Op>(&Encoder::size));
                security.plugins.setOperation(
                    PRES_WRITER_HISTORY_DRIVER_SECURITY_SLOT_ENCODE_SERIALIZED_DATA,
                    reinterpret_cast<Op>(&Encoder::encode));
                b.in.withSecurity = true;
                b.in.security = security.record();
            } else {
                b.in.property.compressionPlugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
            }
            b.make();
            Encoder::calls = 0;
            int reason = 0, flush = 0;
            ASSERT_EQ(b.append(1, &reason, &flush), 1);
            ASSERT_EQ(b.append(2, &reason, &flush), 1);
            BatchSample &batch = *b.plugin.batches[0];
            b.plugin.codes[slot] = PAVO_WRITER_HISTORY_RETCODE_ERROR;
            EXPECT_EQ(b.flush(&reason), 0);
            const std::string once = batch.payload();
            EXPECT_NE(once.substr(0, 8), "00010000") << "transformed before the failure";
            flush = 0;
            EXPECT_EQ(b.append(3, &reason, &flush), 0);
            EXPECT_EQ(reason, PRES_WRITER_HISTORY_DRIVER_FAIL_REASON_FLUSH_FIRST);
            EXPECT_EQ(flush, 1);
            EXPECT_EQ(batch.payload(), once);
            b.plugin.codes.erase(slot);
            ASSERT_EQ(b.flush(&reason), 1);
            EXPECT_EQ(batch.payload(), once);
            EXPECT_EQ(Encoder::calls, protect ? 1 : 0);
            EXPECT_EQ(b.plugin.groups.size(), 1u);
            EXPECT_EQ(batch.sample.generatorSample.batchSampleCount, 2u);
            // The sample that waited goes into the next batch.
            ASSERT_EQ(b.append(3, &reason, &flush), 1);
            EXPECT_EQ(b.plugin.batches.size(), 2u);
        }
    }
}

// A compression stream never runs out of room halfway through a sample:
// what it takes is what the batch describes. Incompressible bodies in a
// small batch, in two encapsulations whose bodies differ in size, fill the
// larger stream first; every flushed batch inflates to exactly the bodies of
// the samples it carries.
TEST(WriterHistoryDriverBatch, ACompressionStreamNeverTakesPartOfASample) {
    BatchBench b(0);
    uint32_t seed = 12345;
    for (int i = 0; i < 44; ++i) {
        seed = seed * 1103515245u + 12345u;
        b.type.body.push_back(static_cast<unsigned char>(seed >> 24));
    }
    b.type.keyKind = 0;
    b.type.sampleMaxSize = 4 + 4 + 44;
    b.in.encapsulations = {{1, 0, 0, 0}, {7, 0, 0, 0}};
    b.in.property.compressionPlugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
    b.in.property.batch.maxSamples = -1;
    b.in.property.batch.maxDataBytes = 160;
    // Encapsulation 7 carries the whole body, encapsulation 1 a quarter.
    b.type.plugin.serialize = [](void *e, const void *s, MOXCdrStream *stream, int, uint16_t id,
                                 int, void *) {
        const FakeType *t = FakeType::of(e);
        const size_t n = id == 7 ? t->body.size() : t->body.size() / 4;
        if (static_cast<size_t>(stream->bufferLength - (stream->currentPosition - stream->buffer)) <
            4 + n) {
            return 0;
        }
        const uint32_t key = static_cast<const Sample *>(s)->key;
        std::memcpy(stream->currentPosition, &key, 4);
        std::memcpy(stream->currentPosition + 4, t->body.data(), n);
        stream->currentPosition += 4 + n;
        return 1;
    };
    b.make();
    std::vector<std::vector<uint32_t>> batches(1);
    for (uint32_t k = 1; k <= 12; ++k) {
        int reason = 0, flushNeeded = 0;
        int ok = b.append(k, &reason, &flushNeeded);
        if (!ok && flushNeeded) {
            ASSERT_EQ(b.flush(), 1);
            batches.emplace_back();
            ok = b.append(k, &reason, &flushNeeded);
        }
        ASSERT_EQ(ok, 1) << reason;
        batches.back().push_back(k);
        if (flushNeeded) {
            ASSERT_EQ(b.flush(), 1);
            batches.emplace_back();
        }
    }
    if (!batches.back().empty()) {
        ASSERT_EQ(b.flush(), 1);
    } else {
        batches.pop_back();
    }
    ASSERT_EQ(b.plugin.batches.size(), batches.size());
    ASSERT_GT(batches.size(), 1u) << "the bodies fill more than one batch";
    for (size_t i = 0; i < batches.size(); ++i) {
        for (int32_t e = 0; e < 2; ++e) {
            SCOPED_TRACE(testing::Message() << "batch " << i << " encapsulation " << e);
            const size_t n = e == 1 ? b.type.body.size() : b.type.body.size() / 4;
            std::string bodies;
            for (uint32_t k : batches[i]) {
                bodies += le32(k) + hex(b.type.body.data(), n);
                bodies += std::string(2 * ((4 - n % 4) % 4), '0');
            }
            EXPECT_EQ(b.plugin.batches[i]->status.compressed, 1);
            EXPECT_EQ(inflate("zlib", b.plugin.batches[i]->payload(e), bodies), "ok");
        }
    }
}
