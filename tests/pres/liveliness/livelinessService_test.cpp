// The liveliness channel over a real participant and pub/sub service: its
// endpoints enable in the service, messages go through the real writer, and
// a message that reaches the reader's queue gets to the channel through the
// service's own data-available dispatch.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "../psWriter/psWriterEnableFixture.h"
#include "cdr/cdr_stream.h"
#include "liveliness/LivelinessI.h"
#include "livelinessHarness.h"
#include "mig/mig_receivedSample.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// Fast DDS's automatic participant message as it arrived live: PL_CDR_LE,
// its own prefix 010f7f01 7b0216d5 00000000, kind 1, no data (and four
// octets of padding); the DATA carried no key hash.
constexpr unsigned char kFastDdsMessage[] = {
    0x00, 0x03, 0x00, 0x00, 0x01, 0x0f, 0x7f, 0x01, 0x7b, 0x02, 0x16, 0xd5, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

class LivelinessOverService : public pwtest::EnableFixture {
  protected:
    void SetUp() override {
        pwtest::EnableFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        int reason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
        PRESPsSrReaderProperty_initialize(&property_.readerProperty);
        PRESPsSrWriterProperty_initialize(&property_.writerProperty);
        property_.reliable = 1;
        property_.dataMaxLength = 8;
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESInterParticipant_shutdown(channel_, worker_), 1);
            PRESInterParticipant_delete(channel_);
        }
        pwtest::EnableFixture::TearDown();
    }
    void open() {
        channel_ = PRESInterParticipant_new(participant_, PRESParticipant_getFacade(participant_),
                                            readerArea_, writerArea_, &property_, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESInterParticipant_enable(channel_, worker_), 1);
    }

    // Above the service's area, which the service takes before a group's.
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
    PRESInterParticipantProperty property_{};
    PRESInterParticipant *channel_ = nullptr;
};

// Both kinds of message go through the enabled writer without a failure
// logged.
TEST_F(LivelinessOverService, MessagesAreWrittenThroughTheService) {
    ASSERT_NO_FATAL_FAILURE(open());
    LogCapture log(PRESLog_setBitmaps);
    for (uint32_t kind :
         {PRES_INTER_PARTICIPANT_KIND_AUTOMATIC, PRES_INTER_PARTICIPANT_KIND_MANUAL}) {
        EXPECT_EQ(PRESInterParticipant_write(channel_, 1, 0, kind, nullptr, worker_), 1)
            << kind << log.all("\n");
    }
    EXPECT_EQ(log.count("endpoint failed"), 0) << log.all("\n");
}

// Fast DDS's message received into the enabled reader's queue for its
// writer: the service tells the channel's listener, which takes it and
// refreshes the sender's automatic liveliness. The built-in subscriber's
// mask holds data on readers with no listener there, so a reader that does
// not skip it never hears of its data.
TEST_F(LivelinessOverService, AReceivedMessageRefreshesItsParticipant) {
    ASSERT_NO_FATAL_FAILURE(open());
    const MIGRtpsGuid sender{0x010F7F01u, 0x7B0216D5u, 0x00000000u,
                             PRES_INTER_PARTICIPANT_WRITER_OID};
    const MOXNtpTime old{1, 0};
    ASSERT_NO_FATAL_FAILURE(
        livelinesstest::addRemoteParticipant(participant_, sender, {old, old, old, old}, worker_));
    auto *reader = static_cast<PRESPsReader *>(channel_->reader->endpoint);
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(reader, &sender, nullptr, worker_), 1);
    std::vector<unsigned char> payload(std::begin(kFastDdsMessage), std::end(kFastDdsMessage));
    const MOXNtpTime timestamp{10, 0};
    MIGReceivedSample received{};
    received.sn = REDASequenceNumber{0, 1};
    received.secondSn = received.sn;
    received.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    received.groupCoherentSetSn = received.coherentSetSn;
    received.sourceTimestampPresent = 1;
    received.sourceTimestamp = &timestamp;
    received.submessageFlags = 0x04 | 0x01; // data, little-endian; no inline QoS
    MOXCdrStream_init(&received.inlineQosStream);
    received.serializedData =
        REDABuffer{static_cast<int32_t>(payload.size()), reinterpret_cast<char *>(payload.data())};
    received.senderGuid = sender;
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(reader, &received, &sender, worker_), 1)
        << log.all("\n");
    MOXNtpTime manual{};
    MOXNtpTime automatic{};
    ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                  participant_, &manual, &automatic, &sender, 0, worker_),
              1);
    EXPECT_FALSE(livelinesstest::same(automatic, old)) << "the message never reached the channel";
    EXPECT_TRUE(livelinesstest::same(manual, old));
    EXPECT_EQ(channel_->forgedPrefixCount, 0);
    EXPECT_EQ(log.count("Take failed"), 0) << log.all("\n");
    EXPECT_EQ(log.count("Updating liveliness failed"), 0) << log.all("\n");
}

} // namespace
