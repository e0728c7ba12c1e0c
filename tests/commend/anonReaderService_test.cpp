// The anonymous reader service: DATA and DATA_FRAG from any participant
// through one wildcard remote writer, size limits of the channel, eviction
// by age and reassembly kept apart per sending participant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commend/commend_anonReaderService.h"
#include "readerServiceSupport.h"
#include "support/heapBlocks.h"

namespace {

using namespace commendtest;
using AnonReaderServiceCalls = std::vector<std::string>;

constexpr MIGRtpsGuidPrefix kOther{0x11111111, 0x22222222, 0x33333333};
constexpr uint32_t kAnnouncementWriter = 0x000100C2;

class AnonReaderService : public ReaderServiceTest {
  protected:
    void SetUp() override {
        ReaderServiceTest::SetUp();
        service_ = COMMENDAnonReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                                env_.worker());
        ASSERT_NE(service_, nullptr);
    }
    void TearDown() override {
        COMMENDReaderService *s = &service_->parent;
        s->shutdown(s, env_.worker());
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        s->deleteService(s, env_.worker());
        ReaderServiceTest::TearDown();
    }
    COMMENDReaderService *service() { return &service_->parent; }
    // A reader with a wildcard remote writer of writerId.
    void make(bool fragments, uint32_t writerId = kWriterId, int32_t perTable = 4) {
        const COMMENDSrReaderServiceReaderProperty p = readerProperty(fragments, perTable);
        ASSERT_EQ(service()->createReader(service(), nullptr, kReaderId, nullptr,
                                          &listeners_.anonymous, nullptr, nullptr, &p, recordArea_,
                                          env_.worker()),
                  1);
        const MIGRtpsGuid wildcard{0, 0, 0, writerId};
        ASSERT_EQ(service()->assertRemoteWriter(service(), kReaderId, &wildcard, reference_,
                                                nullptr, reference_, env_.worker()),
                  1);
    }
    // Shuts the service down with whatever it holds and makes a new one.
    void restart() {
        COMMENDReaderService *s = service();
        s->shutdown(s, env_.worker());
        ASSERT_TRUE(REDADatabase_cleanup(env_.database(), nullptr, env_.worker()));
        s->deleteService(s, env_.worker());
        service_ = COMMENDAnonReaderService_new(env_.database(), &facade_, nullptr, tableArea_,
                                                env_.worker());
        ASSERT_NE(service_, nullptr);
    }
    static Message from(const MIGRtpsGuidPrefix &source, const Message &m) {
        Message out(source);
        out.raw(Bytes(m.bytes().begin() + MIG_RTPS_HEADER_LENGTH, m.bytes().end()));
        return out;
    }

    COMMENDAnonReaderService *service_ = nullptr;
};

TEST_F(AnonReaderService, DataFromAnyParticipant) {
    make(false);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    parse(dataMessage(7));
    parse(from(kOther, dataMessage(7)));
    parse(dataMessage(8, {0, 1, 0}));    // 3 bytes with D: refused
    parse(dataMessage(9, {0, 1, 0, 0})); // exactly 4: delivered
    parse(heartbeatMessage(1));
    parse(gapMessage(1, 2, 0));
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 7", "new 7", "new 9"}));
    EXPECT_EQ(listeners_.received.samples[1].sourceGuid.hostId, kOther.hostId);
    EXPECT_TRUE(log.contains("available space 3 < 4"));
    EXPECT_TRUE(log.contains("!expected HB"));
    // Asserted again: no second listener, nothing delivered twice.
    const MIGRtpsGuid wildcard{0, 0, 0, kWriterId};
    ASSERT_EQ(service()->assertRemoteWriter(service(), kReaderId, &wildcard, reference_, nullptr,
                                            reference_, env_.worker()),
              1);
    calls().clear();
    parse(dataMessage(10));
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 10"}));
}

TEST_F(AnonReaderService, ChannelSizeLimits) {
    make(false, kAnnouncementWriter);
    pavo::test::LogCapture log(COMMENDLog_setBitmaps);
    const Bytes big = pattern(2049); // above the reader's built-in maximum of 2048
    parse(dataMessage(1, big, MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, kAnnouncementWriter));
    parse(
        dataMessage(2, pattern(2048), MIG_RTPS_FLAG_E | MIG_RTPS_DATA_FLAG_D, kAnnouncementWriter));
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 2"}));
    EXPECT_TRUE(log.contains("the received sample size (2049) exceeds the maximum sample length"));
}

TEST_F(AnonReaderService, ReassemblyIsKeptApartPerParticipant) {
    make(true);
    const Bytes a = pattern(3000);
    Bytes b = pattern(3000);
    b[100] = 0xEE;
    const std::vector<Message> fromA = fragments(5, a, 1000, 1);
    const std::vector<Message> fromB = fragments(5, b, 1000, 1);
    // Interleaved, same sequence number: each sender gets its own sample.
    for (size_t i = 0; i < fromA.size(); ++i) {
        parse(fromA[i]);
        parse(from(kOther, fromB[i]));
    }
    ASSERT_EQ(calls(), (AnonReaderServiceCalls{"new 5", "new 5"}));
    EXPECT_EQ(listeners_.received.payloads[0], a);
    EXPECT_EQ(listeners_.received.payloads[1], b);
    const MIGGeneratorSample &s = listeners_.received.samples[0];
    EXPECT_EQ(s.reassembled, 1);
    EXPECT_EQ(s.flags & (MIG_RTPS_DATA_FLAG_D | MIG_RTPS_DATA_FLAG_K), MIG_RTPS_DATA_FLAG_D);
    EXPECT_EQ(s.keyHash.value[3], 0x04);
}

// A reassembled sample's inline QoS is read in the byte order of the
// DATA_FRAG it came with (the first fragment's).
TEST_F(AnonReaderService, AReassembledSamplesInlineQosKeepsItsFragmentsOrder) {
    make(true);
    const Bytes sample = pattern(150);
    const bool orders[][2] = {{false, true}, {true, false}};
    uint32_t sn = 0;
    for (const auto &o : orders) {
        SCOPED_TRACE(std::to_string(o[0]) + std::to_string(o[1]));
        parseAll(twoOrderFragments(++sn, sample, o[0], o[1]));
        ASSERT_EQ(listeners_.received.samples.size(), sn);
        EXPECT_EQ(listeners_.received.payloads.back(), sample);
        EXPECT_EQ(listeners_.received.inlineQosEndian.back(),
                  o[0] ? MOX_CDR_LITTLE_ENDIAN : MOX_CDR_BIG_ENDIAN);
    }
}

TEST_F(AnonReaderService, FullTableEvictsTheOldest) {
    make(true, kWriterId, 1);
    const Bytes sample = pattern(300);
    parse(fragments(20, sample, 100, 1)[0]);
    parseAll(fragments(3, sample, 100, 1)); // evicts 20 although it is higher
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 3"}));
    parseAll(fragments(20, sample, 100, 1));
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 3", "new 20"}));
}

TEST_F(AnonReaderService, HostileFragments) {
    make(true);
    const Bytes payload = pattern(400);
    Message m;
    m.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E,
          dataFragBody(1, 0x40000001u, 1, 1024, 4096, Bytes(payload.begin(), payload.end())));
    parse(m);
    Message shortData;
    shortData.sub(MIG_RTPS_DATA_FRAG, MIG_RTPS_FLAG_E,
                  dataFragBody(1, 1, 4, 100, 400, Bytes(payload.begin(), payload.begin() + 150)));
    parse(shortData);
    EXPECT_EQ(calls(), AnonReaderServiceCalls{});
    parseAll(fragments(1, payload, 100, 4));
    EXPECT_EQ(calls(), (AnonReaderServiceCalls{"new 1"}));
    EXPECT_EQ(listeners_.received.payloads[0], payload);
}

TEST_F(AnonReaderService, ReadersAndWriters) {
    make(true);
    const Bytes sample = pattern(300);
    parse(fragments(4, sample, 100, 1)[0]);
    int reason = 0;
    EXPECT_EQ(service()->setReaderLastReceivedSn(service(), &reason, kReaderId, nullptr, 0, nullptr,
                                                 env_.worker()),
              0);
    EXPECT_EQ(reason, COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED);
    EXPECT_EQ(service()->getLocalReaderStatistics, nullptr);
    const MIGRtpsGuid wildcard{0, 0, 0, kWriterId};
    EXPECT_EQ(service()->removeRemoteWriter(service(), kReaderId, &wildcard, env_.worker()), 1);
    parse(dataMessage(5));
    EXPECT_EQ(calls(), AnonReaderServiceCalls{});
    ASSERT_EQ(service()->assertRemoteWriter(service(), kReaderId, &wildcard, reference_, nullptr,
                                            reference_, env_.worker()),
              1);
    parse(fragments(4, sample, 100, 1)[0]); // left in the table for destroyReader
    EXPECT_EQ(service()->destroyReader(service(), kReaderId, env_.worker()), 1);
    parse(dataMessage(6));
    EXPECT_EQ(calls(), AnonReaderServiceCalls{});
}

// Many senders together keep no more incomplete samples than one table may
// hold: the least recently used sender's go first.
TEST_F(AnonReaderService, SendersShareTheTableLimit) {
    make(true, kWriterId, 2);
    const Bytes sample = pattern(300);
    for (uint32_t host = 1; host <= 5; ++host) {
        parse(from(MIGRtpsGuidPrefix{host, 2, 3}, fragments(1, sample, 100, 1)[0]));
    }
    // The last two senders complete theirs; the first one's first fragment
    // was evicted, so its sample never completes.
    for (uint32_t host : {4u, 5u, 1u}) {
        const std::vector<Message> rest = fragments(1, sample, 100, 1);
        parse(from(MIGRtpsGuidPrefix{host, 2, 3}, rest[1]));
        parse(from(MIGRtpsGuidPrefix{host, 2, 3}, rest[2]));
    }
    std::vector<uint32_t> completed;
    for (const MIGGeneratorSample &s : listeners_.received.samples) {
        completed.push_back(s.sourceGuid.hostId);
    }
    EXPECT_EQ(completed, (std::vector<uint32_t>{4, 5}));
}

// A shutdown with the reader and its remote writer left, halfway through
// samples from two participants, releases the fragment tables and the pool.
TEST_F(AnonReaderService, ShutdownWithRecordsLeftLeavesNothing) {
    ASSERT_EQ(pavo::test::kHeapMonitoring, 1);
    const auto cycle = [&] {
        pavo::test::LogCapture log(COMMENDLog_setBitmaps);
        make(true);
        parse(fragments(5, pattern(3000), 1000, 1)[0]);
        parse(from(kOther, fragments(5, pattern(3000), 1000, 1)[0]));
        restart();
        EXPECT_EQ(log.count("!delete"), 0) << log.all();
        // The interpreter's listener went with the service: a message for
        // the old reader reaches nothing of it.
        const size_t before = calls().size();
        parse(fragments(5, pattern(3000), 1000, 1)[1]);
        EXPECT_EQ(calls().size(), before);
        const MIGInterpreterListenerKey key{0, 0, 0, kWriterId, kReaderId};
        EXPECT_EQ(MIGInterpreter_removeListener(interpreter_, &key, env_.worker()), 0);
    };
    cycle(); // the first use of the tables' cursors allocates for good
    const int64_t blocks = pavo::test::liveBlocks();
    cycle();
    EXPECT_EQ(pavo::test::liveBlocks(), blocks);
}

} // namespace
