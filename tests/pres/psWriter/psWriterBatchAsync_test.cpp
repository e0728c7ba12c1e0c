// A reliable writer that both batches and sends through a flow controller,
// enabled by the service's own enable over the in-memory history and a
// real UDPv4 transport: the batches its history makes go out as DATA_BATCH
// from the flow controller's periods, each sample once, and a NACK of the
// batches has them sent again. Needs the test namespace's loopback.
#include <poll.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../psService/psServiceFixture.h"
#include "pres/pres_flowController.h"
#include "psWriterUdpFixture.h"

namespace {

using pwtest::kWriterOid;

constexpr int32_t kSamplesPerBatch = 4;
constexpr uint32_t kSamples = 8;
constexpr uint32_t kReaderOid = 0x107;

// A DATA_BATCH as sent: its own number, its first sample's number and its
// sample count.
struct SentBatch {
    uint32_t sn;
    uint32_t firstSampleSn;
    uint32_t sampleCount;
};

std::vector<SentBatch> dataBatches(const std::string &d) {
    std::vector<SentBatch> out;
    size_t at = 20;
    while (at + 4 <= d.size()) {
        const auto id = static_cast<uint8_t>(d[at]);
        const bool little = (d[at + 1] & 1) != 0;
        const auto u = [&](size_t k, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) {
                const uint32_t b = static_cast<uint8_t>(d[k + static_cast<size_t>(i)]);
                v |= little ? b << (8 * i) : b << (8 * (n - 1 - i));
            }
            return v;
        };
        const uint32_t length = u(at + 2, 2);
        const size_t body = at + 4;
        // extra flags, octets to inline QoS, reader and writer ids, batch
        // number, first sample number, offset to the last, sample count.
        if (id == 0x18 && body + 36 <= d.size()) {
            out.push_back({u(body + 16, 4), u(body + 24, 4), u(body + 32, 4)});
        }
        if (length == 0) {
            break;
        }
        at = body + length;
    }
    return out;
}

// An ACKNACK from the reader to the writer, little-endian, asking for the
// numbers first to first + count - 1.
std::string ackNack(const MIGRtpsGuidPrefix &writerPrefix, const MIGRtpsGuid &reader,
                    uint32_t first, uint32_t count, uint32_t epoch) {
    std::string m;
    const auto be32 = [&](uint32_t v) {
        for (int i = 3; i >= 0; --i) {
            m.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    const auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            m.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    m += "RTPS";
    m += std::string("\x02\x05\x01\x01", 4);
    be32(reader.hostId);
    be32(reader.appId);
    be32(reader.instanceId);
    m += std::string("\x0e\x01\x0c\x00", 4); // INFO_DST
    be32(writerPrefix.hostId);
    be32(writerPrefix.appId);
    be32(writerPrefix.instanceId);
    m += std::string("\x06\x01\x1c\x00", 4); // ACKNACK, not final
    be32(reader.objectId);
    be32(kWriterOid);
    le32(0);
    le32(first);
    le32(count);
    le32(count >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> count));
    le32(epoch);
    return m;
}

class PsWriterBatchAsync : public pwtest::UdpEnableFixture {
  protected:
    void TearDown() override {
        if (flow_ != nullptr) {
            for (PRESLocalEndpoint *w : std::vector<PRESLocalEndpoint *>(writers_)) {
                EXPECT_EQ(destroy(w), 1);
            }
            int reason = 0;
            EXPECT_EQ(PRESParticipant_destroyFlowController(participant_, &reason, flow_, worker_),
                      1)
                << reason;
        }
        UdpEnableFixture::TearDown();
    }
    // A batching writer of kSamplesPerBatch samples a batch behind a passive
    // flow controller, one byte a token and no cap, with the reader at the
    // fixture's socket.
    void build() {
        start();
        PRESPsSrWriterProperty p = property(true);
        p.history = {1, 16};
        p.resourceLimits.sampleCount = {16, 64, -1};
        p.resourceLimits.instanceCount = {16, 16, -1};
        p.batch.enable = 1;
        p.batch.maxSamples = kSamplesPerBatch;
        p.batch.maxDataBytes = -1;
        p.batch.maxMetaDataBytes = -1;
        p.batch.maxFlushDelay = MOX_NTP_TIME_INFINITE;
        PRESFlowControllerProperty flow{};
        flow.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
        flow.tokenBucket = {1, -1, -1, -1, 0, {1, 0}};
        int reason = 0;
        flow_ = PRESParticipant_createFlowController(participant_, &reason, "batches", 0, &flow,
                                                     worker_);
        ASSERT_NE(flow_, nullptr) << reason;
        p.flowController = flow_;
        writer_ = create(publisher(), kWriterOid, p);
        ASSERT_NE(writer_, nullptr);
        ASSERT_EQ(enable(writer_), 1);
        ASSERT_NE(rw(writer_)->enable.effectiveBatch.enable, 0);
        const MIGInterpreterContext *cx =
            MIGInterpreter_getContext(service_->facade->interpreter, 1, worker_);
        ASSERT_NE(cx, nullptr);
        writerPrefix_ = cx->localGuidPrefix;
        const COMMENDRemoteReaderProperty reader = readerAt(port_);
        const unsigned char cookie[COMMEND_LISTENER_COOKIE_SIZE] = {};
        REDAWeakReference record = REDA_WEAK_REFERENCE_INVALID;
        int existed = 0;
        const MIGRtpsGuid guid = readerGuid(kReaderOid);
        ASSERT_EQ(COMMENDSrWriterService_assertRemoteReader(
                      reinterpret_cast<COMMENDSrWriterService *>(service_->reliableWriterService),
                      &record, &existed, &rw(writer_)->writePath.commendWriters[0].reliable,
                      nullptr, &guid, nullptr, 0, cookie, &reader, worker_),
                  1);
        collect();
        batches_.clear();
    }
    int writeBatched(uint32_t key) {
        whd::Sample s{key};
        PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        int reason = 0;
        return PRESPsWriter_writeBatchInternal(writer_, &reason, 0, -1, nullptr, nullptr, &s,
                                               nullptr, &params, worker_);
    }
    void collect() {
        std::vector<pavo::test::PcapDatagram> got;
        drain(sock_, got);
        for (const pavo::test::PcapDatagram &d : got) {
            for (const SentBatch &b : dataBatches(d.payload)) {
                batches_.push_back(b);
            }
        }
    }
    // One period of the flow controller; what it sends is collected until
    // the socket stays quiet for 50 ms.
    void period() {
        ASSERT_EQ(PRESFlowController_triggerFlow(flow_, worker_), 1);
        pollfd p{sock_, POLLIN, 0};
        while (poll(&p, 1, 50) > 0) {
            collect();
        }
    }
    // The samples the batches sent carry, with the times each was sent.
    std::map<uint32_t, int> samplesSent() const {
        std::map<uint32_t, int> out;
        for (const SentBatch &b : batches_) {
            for (uint32_t k = 0; k < b.sampleCount; ++k) {
                ++out[b.firstSampleSn + k];
            }
        }
        return out;
    }
    std::map<uint32_t, int> batchesSent() const {
        std::map<uint32_t, int> out;
        for (const SentBatch &b : batches_) {
            ++out[b.sn];
        }
        return out;
    }

    PRESFlowController *flow_ = nullptr;
    PRESLocalEndpoint *writer_ = nullptr;
    MIGRtpsGuidPrefix writerPrefix_{};
    std::vector<SentBatch> batches_;
};

TEST_F(PsWriterBatchAsync, QueuedBatchesGoOutAndANackedBatchIsSentAgain) {
    ASSERT_NO_FATAL_FAILURE(build());
    for (uint32_t key = 1; key <= kSamples; ++key) {
        ASSERT_EQ(writeBatched(key), 1) << key;
    }
    collect();
    EXPECT_TRUE(batches_.empty()) << "nothing leaves before the flow controller's period";
    for (int i = 0; i < 3 && samplesSent().size() < kSamples; ++i) {
        ASSERT_NO_FATAL_FAILURE(period());
    }
    std::map<uint32_t, int> want;
    for (uint32_t n = 1; n <= kSamples; ++n) {
        want[n] = 1;
    }
    EXPECT_EQ(samplesSent(), want);
    EXPECT_EQ(batchesSent(), (std::map<uint32_t, int>{{1, 1}, {2, 1}}));

    // The reader NACKs both batches: each goes out again.
    batches_.clear();
    const std::string nack = ackNack(writerPrefix_, readerGuid(kReaderOid), 1, 2, 1);
    pstest::parseDatagram(service_, nack.data(), nack.size(), 1, worker_);
    for (int i = 0; i < 20 && batchesSent().size() < 2; ++i) {
        clock_.advance(MOXNtpTime{0, 0x01000000}); // ~4 ms
        fire();
        ASSERT_NO_FATAL_FAILURE(period());
    }
    EXPECT_EQ(batchesSent(), (std::map<uint32_t, int>{{1, 1}, {2, 1}}));
    EXPECT_EQ(samplesSent(), want);
}

} // namespace
