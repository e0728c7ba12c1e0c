// The writer history driver's samples handed to a reader queue as the
// reader service would hand their DATA: the driver over the in-memory
// history or over the batch plugin, what the service hands over for one
// DATA or DATA_BATCH, and the best-effort reader service under a message
// interpreter for a batch sent the whole way by the message generator.
// Shared by the keyed and the unkeyed queues' round trips.
#ifndef tests_pres_writerHistoryRoundTripFixture_h
#define tests_pres_writerHistoryRoundTripFixture_h
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "commend/commend_beReaderService.h"
#include "commend/readerServiceSupport.h"
#include "mig/generatorSupport.h"
#include "mig/mig_receivedSample.h"
#include "osapi/osapi_compression.h"
#include "writerHistoryDriverBatchFixture.h"

namespace whd {

// The driver over the in-memory history; the fake type's body is the
// sample's value (4 octets) and, when compressing, a long run after it.
// Batches go through the driver tests' batch plugin (a history that opens
// a batch through the driver and closes it at the flush) unless
// memoryBatches is set; single samples always go through the in-memory
// history. An unkeyed writer's first word is still the fake type's key
// word.
struct WriterSide {
    whd::FakeType type;
    std::unique_ptr<whd::MemoryPlugin> memory;
    std::unique_ptr<whd::BatchPlugin> batchPlugin;
    whd::DriverInputs in;
    whd::DriverPtr d{nullptr};
    bool little;
    bool compressed;

    WriterSide(bool littleEndian, bool compress, bool batch, bool memoryBatches = false,
               bool keyed = true)
        : little(littleEndian), compressed(compress) {
        type.keyKind = keyed ? 2 : 0;
        type.sampleMaxSize = 256;
        type.keyMaxSize = 8;
        in.property.historyEndianness = little ? -1 : 0;
        if (compress) {
            in.property.compressionPlugin = &MOX_OSAPI_COMPRESSION_PLUGIN_ZLIB;
            in.property.compressionThreshold = 0;
        }
        if (batch) {
            in.property.batch.enable = 1;
            in.property.batch.maxSamples = 4;
            // A later timestamp goes into the sample's own information.
            in.property.batch.sourceTimestampResolution = MOXNtpTime{0, 0};
        }
        in.property.historyKind = 1; // keep all
        if (!batch || memoryBatches) {
            memory = std::make_unique<whd::MemoryPlugin>();
            d.d = in.make(type, memory->plugin);
        } else {
            batchPlugin = std::make_unique<whd::BatchPlugin>();
            d.d = in.make(type, &batchPlugin->plugin);
            if (d.get() != nullptr) {
                batchPlugin->payloadSize = d->batchMaxDataSize;
                batchPlugin->areaSize = d->maxBatchMetaDataSize;
                batchPlugin->encapsulations = d->encapsulationCount;
            }
        }
    }
    // A sample handed out by an add or a flush goes back to the history.
    void returnSample(PAVO_WriterHistory_Sample *sample) const {
        if (memory != nullptr) {
            EXPECT_EQ(pl()->returnSampleLoan(pl(), nullptr, d->_whHnd, sample, nullptr, nullptr),
                      0);
        }
    }
    PAVO_WriterHistory_Plugin *pl() const { return d->plugin; }
    int32_t byteOrder() const { return little ? -1 : 0; }
    void body(int32_t value) {
        type.body.clear();
        for (int i = 0; i < 4; ++i) {
            const int shift = little ? 8 * i : 8 * (3 - i);
            type.body.push_back(static_cast<unsigned char>(static_cast<uint32_t>(value) >> shift));
        }
        if (compressed) {
            for (int i = 0; i < 96; ++i) {
                type.body.push_back(static_cast<unsigned char>("abcd"[i % 4]));
            }
        }
    }
};

// What the reader service hands over for one DATA or DATA_BATCH.
inline MIGReceivedSample receivedOf(const PAVO_WriterHistory_Sample &sample, bool batch) {
    const MIGGeneratorSample &g = sample.generatorSample;
    MIGReceivedSample r{};
    r.sn = g.sn;
    r.secondSn = batch ? g.virtualSn : g.sn;
    r.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.sourceTimestampPresent = g.hasSourceTimestamp;
    r.sourceTimestamp = &g.sourceTimestamp;
    r.submessageFlags = g.flags;
    MOXCdrStream_init(&r.inlineQosStream);
    if ((g.flags & 0x02) != 0) {
        MOXCdrStream_setBuffer(&r.inlineQosStream, g.inlineQos.pointer,
                               static_cast<uint32_t>(g.inlineQosLength));
        r.inlineQosLength = g.inlineQosLength;
    }
    if (g.serializedData != nullptr) {
        r.serializedData = g.serializedData[0].buffer;
    }
    if (batch) {
        // The sample-info area goes out after its length word.
        const REDABuffer &area = g.sampleInfoList[0];
        r.batchInfo = REDABuffer{area.length - 4, area.pointer + 4};
        r.batchSampleCount = static_cast<int32_t>(g.batchSampleCount);
        r.batchLastSnOffset = static_cast<int32_t>(g.offsetToLastSampleSn);
    }
    r.senderGuid = MIGRtpsGuid{0x01010101u, 0x02020202u, 3u, 0x102u};
    return r;
}

// The best-effort reader service under a message interpreter, with a
// generator from the remote participant: what the generator sends is parsed
// and each sample the service hands on is kept, its bytes copied.
class WireReader : public commendtest::ReaderServiceTest {
  public:
    struct Got {
        MIGGeneratorSample sample;
        migtest::Bytes payload, infos;
    };
    void start() {
        SetUp();
        service_ = COMMENDBeReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                              env_.worker());
        ASSERT_NE(service_, nullptr);
        COMMENDBeReaderServiceReaderProperty p{};
        p.parent = commendtest::readerProperty(true);
        listeners_.sample.onNewData = onNewData;
        listeners_.sample.data = this;
        ASSERT_EQ(service_->parent.createReader(&service_->parent, &reader_, commendtest::kReaderId,
                                                nullptr, &listeners_.sample, &listeners_.activity,
                                                nullptr, &p, recordArea_, env_.worker()),
                  1);
        ASSERT_EQ(service_->parent.assertRemoteWriter(&service_->parent, commendtest::kReaderId,
                                                      &writerGuid_, reference_, activity_, nullptr,
                                                      env_.worker()),
                  1);
        generator_ = MIGGenerator_newEx(migtest::kRemoteWords, sender_.asSender(),
                                        &migtest::FakeSender::kInterface, nullptr, clock_.clock(),
                                        nullptr, env_.factory());
        ASSERT_NE(generator_, nullptr);
    }
    void stop() {
        MIGGenerator_delete(generator_, env_.worker());
        if (service_ != nullptr) {
            COMMENDReaderService *s = &service_->parent;
            s->shutdown(s, env_.worker());
            ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
            s->deleteService(s, env_.worker());
        }
        TearDown();
    }
    // The batch as one message in its own order, parsed.
    void send(MIGGeneratorSample &batch) {
        sender_.messages.clear();
        const int order = (batch.flags & MIG_RTPS_FLAG_E) != 0 ? -1 : 0;
        ASSERT_EQ(MIGGenerator_beginMessage(generator_, order, nullptr, migtest::someDestination(),
                                            1, 0, nullptr, env_.worker()),
                  1);
        const MIGRtpsGuid to{migtest::kLocal.hostId, migtest::kLocal.appId,
                             migtest::kLocal.instanceId, commendtest::kReaderId};
        ASSERT_EQ(MIGGenerator_addDataBatch(generator_, nullptr, &to, commendtest::kWriterId,
                                            nullptr, &batch, 0, env_.worker()),
                  1);
        ASSERT_EQ(MIGGenerator_finishMessage(generator_, env_.worker()), 1);
        ASSERT_EQ(sender_.messages.size(), 1u);
        const migtest::Bytes &m = sender_.messages[0];
        std::vector<uint32_t> storage(m.size() / 4 + 2);
        std::memcpy(storage.data(), m.data(), m.size());
        MIGInterpreterReceivedMessage received{};
        received.buffer =
            REDABuffer{static_cast<int32_t>(m.size()), reinterpret_cast<char *>(storage.data())};
        received.loan = -1;
        received.receptionTime = MOXNtpTime{77, 0};
        MIGInterpreterContext *cx = MIGInterpreter_getContext(interpreter_, 1, env_.worker());
        ASSERT_NE(cx, nullptr);
        MIGInterpreter_parse(interpreter_, cx, &received, env_.worker());
    }
    std::vector<Got> got;

  private:
    void TestBody() override {}
    static int onNewData(COMMENDReaderSampleListener *l, void *, const REDASequenceNumber *, int *,
                         MIGGeneratorSample *s, int32_t, const MOXNtpTime *, const void *,
                         REDAWorker *) {
        auto *self = static_cast<WireReader *>(l->data);
        Got g{*s,
              migtest::Bytes(s->receivedData.pointer,
                             s->receivedData.pointer + s->receivedData.length),
              migtest::Bytes(s->sampleInfo.pointer, s->sampleInfo.pointer + s->sampleInfo.length)};
        g.sample.inlineQos = REDABuffer{0, nullptr};
        g.sample.inlineQosLength = 0;
        self->got.push_back(g);
        return 1;
    }
    COMMENDBeReaderService *service_ = nullptr;
    REDAWeakReference reader_ = REDA_WEAK_REFERENCE_INVALID;
    migtest::FakeSender sender_;
    MIGGenerator *generator_ = nullptr;
};

// The sample the wire reader got, as the pub/sub service hands it to a
// queue; its buffers stay in g.
inline MIGReceivedSample receivedOf(WireReader::Got &g) {
    MIGReceivedSample r{};
    r.sn = g.sample.sn;
    r.secondSn = g.sample.virtualSn;
    r.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.groupCoherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    r.sourceTimestampPresent = g.sample.hasSourceTimestamp;
    r.sourceTimestamp = &g.sample.sourceTimestamp;
    r.submessageFlags = g.sample.flags;
    MOXCdrStream_init(&r.inlineQosStream);
    r.serializedData = REDABuffer{static_cast<int32_t>(g.payload.size()),
                                  reinterpret_cast<char *>(g.payload.data())};
    r.batchInfo =
        REDABuffer{static_cast<int32_t>(g.infos.size()), reinterpret_cast<char *>(g.infos.data())};
    r.batchSampleCount = static_cast<int32_t>(g.sample.batchSampleCount);
    r.batchLastSnOffset = static_cast<int32_t>(g.sample.offsetToLastSampleSn);
    r.senderGuid = MIGRtpsGuid{0x01010101u, 0x02020202u, 3u, 0x102u};
    return r;
}

} // namespace whd

#endif
