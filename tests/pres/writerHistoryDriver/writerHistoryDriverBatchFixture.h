// Batching through the driver over a recording plugin that makes batch
// samples the way a history would (shared by the batch and tshark tests).
#ifndef tests_pres_writerHistoryDriverBatchFixture_h
#define tests_pres_writerHistoryDriverBatchFixture_h
#include <cstdio>
#include <regex>

#include "writerHistoryDriverFixture.h"

namespace whd {

// A batch sample as the plugin would make it, with its buffers (8 guard
// octets 0x5A past each).
struct BatchSample {
    PAVO_WriterHistory_Sample sample{};
    PAVO_WriterHistory_BatchStatus status{};
    std::vector<MIGGeneratorSerializedData> entries;
    std::vector<REDABuffer> infos;
    std::vector<std::vector<char>> payloads, areas;
    int closeResult = -1;
    REDAFastBufferPool *qosPool = nullptr;
    ~BatchSample() {
        if (sample.generatorSample.inlineQos.pointer != nullptr) {
            REDAFastBufferPool_returnBuffer(qosPool, sample.generatorSample.inlineQos.pointer);
        }
    }
    std::string payload(int32_t e = 0) const {
        const REDABuffer &b = sample.generatorSample.serializedData[e].buffer;
        return hex(b.pointer, static_cast<size_t>(b.length));
    }
    std::string area(int32_t e = 0) const {
        const REDABuffer &b = infos[static_cast<size_t>(e)];
        return hex(b.pointer, static_cast<size_t>(b.length));
    }
};

// What addBatchSampleGroup was handed.
struct GroupSeen {
    int32_t kind, instanceStateKind, sampleCount;
    MIGRtpsKeyHash keyHash;
    uint8_t flags;
    uint32_t status;
    int32_t keyHashNeeded;
    int32_t metaDataBytes;
    std::string key;
    std::vector<PAVO_WriterHistory_OriginalWriterInfo> originals;
};

// The recording plugin with batches: getBatchInProgress makes a batch
// sample through the driver's initializeSample, addBatchSampleGroup counts
// the group's samples into it, flushBatch closes it through closeBatch.
struct BatchPlugin : FakeHistoryPlugin {
    static inline BatchPlugin *me = nullptr;
    std::vector<std::unique_ptr<BatchSample>> batches;
    BatchSample *open = nullptr;
    std::vector<GroupSeen> groups;
    int32_t payloadSize = 256, areaSize = 256;
    int32_t encapsulations = 1;
    REDASequenceNumber nextBatchSn{0, 1};
    REDAFastBufferPool *qosPool = nullptr;
    std::vector<int> flushedSizes;

    BatchPlugin() {
        me = this;
        REDAFastBufferPoolProperty p = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
        qosPool = REDAFastBufferPool_newWithParams(512, 4, nullptr, nullptr, nullptr, nullptr, &p,
                                                   "batchQos", 0);
        plugin.getBatchInProgress = [](PAVO_WriterHistory_Plugin *,
                                       PAVO_WriterHistory_Sample **samples,
                                       PAVO_WriterHistory_Handle, int, const int32_t *,
                                       const void *, int, int, const MIGRtpsGuid *,
                                       const MOXNtpTime *, REDAWorker *) {
            const int rc = answer("getBatchInProgress");
            if (rc != 0) {
                return rc;
            }
            auto b = std::make_unique<BatchSample>();
            const size_t n = static_cast<size_t>(me->encapsulations);
            b->payloads.assign(n, std::vector<char>(static_cast<size_t>(me->payloadSize) + 8,
                                                    static_cast<char>(0x5A)));
            b->areas.assign(n, std::vector<char>(static_cast<size_t>(me->areaSize) + 8,
                                                 static_cast<char>(0x5A)));
            b->entries.resize(n);
            b->infos.resize(n);
            for (size_t e = 0; e < n; ++e) {
                b->entries[e] =
                    MIGGeneratorSerializedData{1, {me->payloadSize, b->payloads[e].data()}, 0};
                b->infos[e] = REDABuffer{0, b->areas[e].data()};
            }
            b->qosPool = me->qosPool;
            PAVO_WriterHistory_Sample &s = b->sample;
            s.kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_BATCH;
            s.batchStatus = &b->status;
            s.generatorSample.serializedData = b->entries.data();
            s.generatorSample.sampleInfoList = b->infos.data();
            s.generatorSample.inlineQosPool = me->qosPool;
            s.generatorSample.sn = me->nextBatchSn;
            me->nextBatchSn.low += 1;
            const int init =
                me->callbacks->initializeSample(me->callbacks, &s, nullptr, 1, 1, nullptr, nullptr);
            if (init != 0) {
                return init;
            }
            samples[0] = &s;
            me->open = b.get();
            me->batches.push_back(std::move(b));
            return 0;
        };
        plugin.addBatchSampleGroup =
            [](PAVO_WriterHistory_Plugin *, PRESWriterHistoryDriverBatchSampleGroup *g,
               PAVO_WriterHistory_Handle, const MOXNtpTime *, const MOXNtpTime *, REDAWorker *) {
                const int rc = answer("addBatchSampleGroup");
                if (rc != 0) {
                    return rc;
                }
                GroupSeen seen{g->kind,
                               g->instanceStateKind,
                               g->sampleCount,
                               g->keyHash,
                               g->sampleInfoFlags,
                               g->statusInfo,
                               g->keyHashNeeded,
                               g->sampleInfos[0].metaDataBytes,
                               "",
                               {}};
                if (g->serializedKeys != nullptr && g->serializedKeys[0].pointer != nullptr) {
                    seen.key = hex(g->serializedKeys[0].pointer,
                                   static_cast<size_t>(g->serializedKeys[0].length));
                }
                for (int32_t i = 0; g->originalWriterInfos != nullptr && i < g->sampleCount; ++i) {
                    seen.originals.push_back(g->originalWriterInfos[i]);
                }
                me->groups.push_back(seen);
                // A history counts a group's samples into its batch.
                if (me->open != nullptr) {
                    me->open->sample.generatorSample.batchSampleCount +=
                        static_cast<uint32_t>(g->sampleCount);
                }
                return 0;
            };
        plugin.flushBatch = [](PAVO_WriterHistory_Plugin *, int *count,
                               PAVO_WriterHistory_Sample **samples, int32_t *, REDASequenceNumber *,
                               REDASequenceNumber *, PAVO_WriterHistory_Handle, int,
                               const int32_t *, REDAWorker *) {
            const int rc = answer("flushBatch");
            if (rc != 0 || me->open == nullptr) {
                return rc;
            }
            me->open->closeResult = me->callbacks->closeBatch(me->callbacks, &me->open->sample);
            *count = 1;
            if (samples != nullptr) {
                samples[0] = &me->open->sample;
            }
            me->flushedSizes.push_back(
                static_cast<int>(me->open->sample.generatorSample.batchSampleCount));
            me->open = nullptr;
            return 0;
        };
        plugin.beginCoherentChanges = [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle,
                                         const PAVO_WriterHistory_CoherentSetInfo *) {
            return answer("beginCoherentChanges");
        };
    }
    ~BatchPlugin() {
        batches.clear();
        REDAFastBufferPool_delete(qosPool);
        me = nullptr;
    }
};

// A batching driver over the batch plugin.
struct BatchBench {
    FakeType type;
    BatchPlugin plugin;
    DriverInputs in;
    DriverPtr d{nullptr};

    explicit BatchBench(size_t body = 2) {
        for (size_t i = 0; i < body; ++i) {
            type.body.push_back(static_cast<unsigned char>(0xB0 + i));
        }
        in.property.batch.enable = 1;
        in.property.batch.maxSamples = 8;
    }
    void make() {
        d.d = in.make(type, &plugin.plugin);
        ASSERT_NE(d.get(), nullptr);
        plugin.payloadSize = d->batchMaxDataSize;
        plugin.areaSize = d->maxBatchMetaDataSize;
        plugin.encapsulations = d->encapsulationCount;
    }
    // One sample of key; 1 when appended.
    int append(uint32_t key, int *reason, int *flush, int32_t kind = 0, int32_t order = -1,
               int32_t priority = 0, const MIGRtpsGuid *directed = nullptr,
               const MOXNtpTime *ts = nullptr,
               const PRESWriterHistoryDriverWriteParams *wp = nullptr) {
        Sample s{key};
        const MOXNtpTime t{1, 0};
        return PRESWriterHistoryDriver_serializeSampleInBatch(
            d.get(), reason, nullptr, flush, kind, order, directed, nullptr, nullptr, &s, nullptr,
            ts != nullptr ? ts : &t, priority, 0, wp, nullptr);
    }
    int flush(int *reason = nullptr) {
        int count = 0, flushed = 0;
        PAVO_WriterHistory_Sample *samples[2] = {};
        int32_t ids[2] = {};
        return PRESWriterHistoryDriver_flush(d.get(), reason, &count, samples, ids, nullptr,
                                             nullptr, &flushed, nullptr, 1, nullptr);
    }
    // Appends, flushing whenever the driver asks.
    void write(uint32_t key, int32_t priority = 0) {
        int reason = 0, flushNeeded = 0;
        int ok = append(key, &reason, &flushNeeded, 0, -1, priority);
        if (!ok && flushNeeded) {
            ASSERT_EQ(flush(), 1);
            ok = append(key, &reason, &flushNeeded, 0, -1, priority);
        }
        ASSERT_EQ(ok, 1) << reason;
        if (flushNeeded) {
            ASSERT_EQ(flush(), 1);
        }
    }
};

// One batch of batches.txt written through the driver: the samples as the
// golden's words give them, then the flush.
inline void writeGoldenBatch(BatchBench &b, std::map<std::string, std::string> &w) {
    const int32_t order = std::stoi(w["order"]);
    const bool little = order == -1;
    b.type.keyKind = w["keyed"] == "1" ? 2 : 0;
    if (w["resolution"] != "none") {
        const int q = std::stoi(w["resolution"]);
        b.in.property.batch.sourceTimestampResolution =
            MOXNtpTime{q / 4, static_cast<uint32_t>(q % 4) << 30};
    }
    b.in.property.flags = w["record"] == "1" ? 0x8 : 0;
    b.in.encapsulations.clear();
    std::stringstream ids(w["encapsulations"]);
    for (std::string id; std::getline(ids, id, ',');) {
        b.in.encapsulations.push_back({static_cast<int16_t>(std::stoi(id)), 0, 0, 0});
    }
    b.make();
    std::vector<std::vector<char>> keys;
    std::vector<REDABuffer> keyBuffers;
    const std::regex token(R"(([wx])(\d+)(?:s(\d+))?(?:t(\d+)(?:q(\d))?)?(g)?)");
    std::stringstream samples(w["samples"]);
    for (std::string t; std::getline(samples, t, ',');) {
        SCOPED_TRACE(t);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(t, m, token));
        const uint32_t key = static_cast<uint32_t>(std::stoul(m[2]));
        b.d->localVirtualWriterInfo->nextSn.low += m[3].matched ? std::stoul(m[3]) : 0;
        MOXNtpTime ts{1, 0};
        if (m[4].matched) {
            ts = MOXNtpTime{std::stoi(m[4]),
                            m[5].matched ? static_cast<uint32_t>(std::stoul(m[5])) << 30 : 0u};
        }
        PRESWriterHistoryDriverWriteParams wp{};
        wp.topicQuerySampleCount = -1;
        if (m[6].matched) {
            wp.sourceGuid = MIGRtpsGuid{9, 9, 9, 9};
        }
        int32_t kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_WRITE;
        if (m[1] == "x") {
            // The instance's key for each encapsulation: header, key word.
            kind = PAVO_WRITER_HISTORY_SAMPLE_KIND_DISPOSE;
            keys.clear();
            keyBuffers.clear();
            for (const MOXEncapsulationInfo &e : b.in.encapsulations) {
                const uint16_t id = static_cast<uint16_t>((e.id & ~1u) | (little ? 1u : 0u));
                std::vector<char> k = {static_cast<char>(id >> 8), static_cast<char>(id), 0, 0};
                for (int i = 0; i < 4; ++i) {
                    k.push_back(static_cast<char>(key >> (8 * (little ? i : 3 - i))));
                }
                keys.push_back(k);
            }
            for (std::vector<char> &k : keys) {
                keyBuffers.push_back(REDABuffer{static_cast<int32_t>(k.size()), k.data()});
            }
            b.plugin.instance.keyData = keyBuffers.data();
            b.plugin.instanceKnown = true;
        }
        int reason = 0, flush = 0;
        ASSERT_EQ(b.append(key, &reason, &flush, kind, order, 0, nullptr, &ts, &wp), 1) << reason;
        EXPECT_EQ(flush, 0);
    }
    ASSERT_EQ(b.flush(), 1);
    b.plugin.instance.keyData = nullptr;
}

inline std::string keyHashHex(uint32_t key) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x000000000000000000000000", key);
    return text;
}

inline std::string le32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF,
                  (v >> 16) & 0xFF, v >> 24);
    return text;
}

} // namespace whd

#endif
