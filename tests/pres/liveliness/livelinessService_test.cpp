// The liveliness channel over a real participant and pub/sub service: its
// endpoints enable in the service, messages go through the real writer, and
// messages that reach the reader's queue (a Fast DDS message seen live,
// Cyclone DDS's captured ones) get to the channel through the service's own
// data-available dispatch.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../../disc/discReplay.h"
#include "../psWriter/psWriterEnableFixture.h"
#include "cdr/cdr_stream.h"
#include "liveliness/LivelinessI.h"
#include "livelinessHarness.h"
#include "mig/mig_receivedSample.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psRemoteQuery.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "support/logCapture.h"
#include "support/pcap.h"
#include "support/securityPlugins.h"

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
        beforeService();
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
    // What the participant is created with, before the service.
    virtual void beforeService() {}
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

// The channel's writer and reader are never asserted as remote endpoints of
// their own participant: matched with each other, our messages would come
// back to our reader as a remote participant's, which we are not.
TEST_F(LivelinessOverService, OurEndpointsAreNotMatchedWithEachOther) {
    ASSERT_NO_FATAL_FAILURE(open());
    const uint32_t *own = channel_->localGuidPrefix;
    for (uint32_t oid : {PRES_INTER_PARTICIPANT_WRITER_OID, PRES_INTER_PARTICIPANT_READER_OID}) {
        const MIGRtpsGuid guid{own[0], own[1], own[2], oid};
        PRESLocatorDerivableQosPolicy unicast{};
        PRESLocatorDerivableQosPolicy multicast{};
        int reason = PRES_RETURN_OK;
        const int known =
            oid == PRES_INTER_PARTICIPANT_WRITER_OID
                ? PRESPsService_getRemoteWriterLocators(service_, &reason, &unicast, &guid, worker_)
                : PRESPsService_getRemoteReaderLocators(service_, &reason, &multicast, &unicast,
                                                        &guid, worker_);
        EXPECT_EQ(known, 0) << std::hex << oid << " is a remote endpoint of its own participant";
        EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND) << std::hex << oid;
    }
}

// A peer's messages received into the enabled reader's queue for their
// writer: the service tells the channel's listener, which takes them and
// refreshes the senders' automatic liveliness. The built-in subscriber's
// mask holds data on readers with no listener there, so a reader that does
// not skip it never hears of its data.
class LivelinessReceived : public LivelinessOverService {
  protected:
    static constexpr MOXNtpTime kOld{1, 0};

    // A known remote participant of the writer's prefix, its times old, and
    // the writer's queue in our reader.
    void know(const MIGRtpsGuid &writer) {
        ASSERT_NO_FATAL_FAILURE(livelinesstest::addRemoteParticipant(
            participant_, writer, {kOld, kOld, kOld, kOld}, worker_));
        ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(reader(), &writer, nullptr, worker_), 1);
    }
    // The serialized message (encapsulation header first) as the writer's
    // sample sn, received without inline QoS and so without a key hash.
    void receive(const MIGRtpsGuid &writer, std::string payload, uint32_t sn) {
        const MOXNtpTime timestamp{10, 0};
        MIGReceivedSample received{};
        received.sn = REDASequenceNumber{0, sn};
        received.secondSn = received.sn;
        received.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        received.groupCoherentSetSn = received.coherentSetSn;
        received.sourceTimestampPresent = 1;
        received.sourceTimestamp = &timestamp;
        received.submessageFlags = 0x04 | 0x01; // data, little-endian
        MOXCdrStream_init(&received.inlineQosStream);
        received.serializedData = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        received.senderGuid = writer;
        EXPECT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(reader(), &received, &writer, worker_),
                  1)
            << log_.all("\n");
    }
    // The writer's participant was refreshed (automatic only).
    void expectRefreshed(const MIGRtpsGuid &writer) {
        MOXNtpTime manual{};
        MOXNtpTime automatic{};
        ASSERT_EQ(PRESParticipant_getLocalOrRemoteParticipantLivelinessTs(
                      participant_, &manual, &automatic, &writer, 0, worker_),
                  1);
        EXPECT_FALSE(livelinesstest::same(automatic, kOld))
            << std::hex << writer.hostId << " " << writer.appId << ": never reached the channel";
        EXPECT_TRUE(livelinesstest::same(manual, kOld));
    }
    void expectNoFailure() {
        EXPECT_EQ(channel_->forgedPrefixCount, 0);
        EXPECT_EQ(log_.count("Take failed"), 0) << log_.all("\n");
        EXPECT_EQ(log_.count("Updating liveliness failed"), 0) << log_.all("\n");
    }
    PRESPsReader *reader() { return static_cast<PRESPsReader *>(channel_->reader->endpoint); }

    LogCapture log_{PRESLog_setBitmaps};
};

TEST_F(LivelinessReceived, FastDdsMessageWithoutKeyHashRefreshesItsParticipant) {
    ASSERT_NO_FATAL_FAILURE(open());
    const MIGRtpsGuid writer{0x010F7F01u, 0x7B0216D5u, 0x00000000u,
                             PRES_INTER_PARTICIPANT_WRITER_OID};
    ASSERT_NO_FATAL_FAILURE(know(writer));
    receive(writer, std::string(std::begin(kFastDdsMessage), std::end(kFastDdsMessage)), 1);
    expectRefreshed(writer);
    expectNoFailure();
}

// Our own message, should it reach our reader (a multicast locator we share
// with a peer's reader), is dropped quietly: we are not a remote participant.
TEST_F(LivelinessReceived, OurOwnMessageIsIgnoredQuietly) {
    ASSERT_NO_FATAL_FAILURE(open());
    const uint32_t *own = channel_->localGuidPrefix;
    const MIGRtpsGuid writer{own[0], own[1], own[2], PRES_INTER_PARTICIPANT_WRITER_OID};
    ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(reader(), &writer, nullptr, worker_), 1);
    std::string message(std::begin(kFastDdsMessage), std::end(kFastDdsMessage));
    for (int i = 0; i < 3; ++i) { // the prefix, big-endian
        for (int b = 0; b < 4; ++b) {
            message[static_cast<size_t>(4 + 4 * i + b)] = static_cast<char>(own[i] >> (24 - 8 * b));
        }
    }
    receive(writer, message, 1);
    expectNoFailure();
}

// Cyclone DDS's captured messages (automatic, one data octet), every one
// with data, in capture order.
TEST_F(LivelinessReceived, CycloneMessagesRefreshTheirParticipants) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string dir = std::string(PAVO_TEST_DATA_DIR) + "/rtps/";
    std::map<std::array<uint32_t, 3>, uint32_t> sent; // the writers and their last numbers
    for (const std::string capture : {"cyclone_probe.pcap", "cyclone_ddsperf.pcap"}) {
        const auto datagrams = pavo::test::readPcapUdp(dir + capture);
        ASSERT_FALSE(datagrams.empty()) << capture;
        for (const auto &datagram : datagrams) {
            for (const auto &d :
                 pavo::test::capturedData(datagram.payload, {PRES_INTER_PARTICIPANT_WRITER_OID})) {
                if ((d.flags & 0x04) == 0) {
                    continue;
                }
                const MIGRtpsGuid writer{d.source.hostId, d.source.appId, d.source.instanceId,
                                         PRES_INTER_PARTICIPANT_WRITER_OID};
                auto [at, fresh] =
                    sent.try_emplace({writer.hostId, writer.appId, writer.instanceId}, 0);
                if (fresh) {
                    ASSERT_NO_FATAL_FAILURE(know(writer));
                }
                receive(writer, std::string(d.payload.begin(), d.payload.end()), ++at->second);
            }
        }
    }
    ASSERT_FALSE(sent.empty());
    for (const auto &[prefix, last] : sent) {
        expectRefreshed({prefix[0], prefix[1], prefix[2], PRES_INTER_PARTICIPANT_WRITER_OID});
    }
    expectNoFailure();
}

// With authentication, over the real service: the secure writer and reader
// are made and enabled with the protection the plugin gives (payload
// protected, key protection turned off), registered with the cryptography
// plugin as protected endpoints are, and a secure message goes out.
class LivelinessOverSecureService : public LivelinessOverService {
  protected:
    // The cryptography plugin's registration of a protected local endpoint
    // (slots 30 and 31): a handle, the endpoints it was given counted.
    static void *registered(PRESParticipant *, uint64_t *filled, void *, const void *, const void *,
                            const MIGRtpsGuid *guid, REDAWorker *) {
        static int handle;
        registeredIds().push_back(guid->objectId);
        *filled = 0;
        return &handle;
    }
    static std::vector<uint32_t> &registeredIds() {
        static std::vector<uint32_t> ids;
        return ids;
    }
    void beforeService() override {
        registeredIds().clear();
        const auto operation = reinterpret_cast<PRESParticipantSecurityOperation>(registered);
        plugins_.setOperation(30, operation);
        plugins_.setOperation(31, operation);
        record_ = plugins_.record();
        prestest::ParticipantFixture::property_.securityPluginsLoaded = 1;
        security_ = &record_;
        plugins_.setHandler(PRES_PARTICIPANT_SECURITY_SLOT_GET_ENDPOINT_SECURITY_ATTRIBUTES,
                            [](const pavo::test::SecurityCall &c) -> int64_t {
                                auto *out =
                                    reinterpret_cast<PRESEndpointSecAttributes *>(c.args[0]);
                                out->bitmask = 0x80000030u; // valid, payload and key protected
                                return 1;
                            });
    }

    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
};

TEST_F(LivelinessOverSecureService, TheSecurePairIsProtectedAndWrites) {
    ASSERT_EQ(PRESParticipant_isAuthenticationEnabled(participant_), 1);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_NO_FATAL_FAILURE(open()) << log.all("\n");
    ASSERT_NE(channel_->writer->secureEndpoint, nullptr);
    ASSERT_NE(channel_->reader->secureEndpoint, nullptr);
    for (void *endpoint : {channel_->writer->secureEndpoint, channel_->reader->secureEndpoint}) {
        uint32_t mask = 0;
        std::memcpy(&mask, static_cast<PRESLocalEndpoint *>(endpoint)->securityAttributes,
                    sizeof(mask));
        EXPECT_EQ(mask, 0x80000010u) << "the service keeps the protection, key protection off";
    }
    for (void *endpoint : {channel_->writer->endpoint, channel_->reader->endpoint}) {
        uint32_t mask = 0;
        std::memcpy(&mask, static_cast<PRESLocalEndpoint *>(endpoint)->securityAttributes,
                    sizeof(mask));
        EXPECT_EQ(mask & 0x1Fu, 0u) << "the plain pair is not protected";
    }
    EXPECT_EQ(registeredIds(), (std::vector<uint32_t>{PRES_INTER_PARTICIPANT_SECURE_READER_OID,
                                                      PRES_INTER_PARTICIPANT_SECURE_WRITER_OID}));
    EXPECT_EQ(PRESInterParticipant_write(channel_, 0, 1, PRES_INTER_PARTICIPANT_KIND_MANUAL,
                                         nullptr, worker_),
              1)
        << log.all("\n");
    EXPECT_EQ(log.count("endpoint failed"), 0) << log.all("\n");
}

} // namespace
