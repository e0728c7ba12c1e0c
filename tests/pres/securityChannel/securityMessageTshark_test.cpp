// The security channel's messages as they leave a real participant: the
// security message endpoints over the pub/sub service and UDPv4, the
// generic message type and forwarder, a handshake request and a crypto
// token message lent, numbered and written to a remote participant's
// readers at a plain socket on 127.0.0.1; tshark decodes what arrived.
// Needs the test namespace's loopback; skipped without tshark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../disc/discFixture.h"
#include "../../disc/discReplay.h"
#include "../psWriter/psWriterUdpFixture.h"
#include "disc/disc_genericMessage.h"
#include "pres/pres_participantType.h"
#include "pres/pres_securityMessageChannel.h"

namespace {

class SecurityMessageTshark : public pwtest::UdpEnableFixture {
  protected:
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
            PRESSecurityMessageChannel_delete(channel_);
        }
        pwtest::UdpEnableFixture::TearDown();
        DISCGenericMessageForwarder_delete(forwarder_);
    }
    // A received-form holder (its bytes carved from one buffer, as the
    // forwarder wants them) put into a lent message.
    void fill(DISCParticipantGenericMessage *m, const char *classId) {
        DISCParticipantGenericMessage source{};
        char name[] = "challenge1";
        unsigned char challenge[4] = {0xC1, 0xC2, 0xC3, 0xC4};
        PRESBinaryProperty binary{name, {sizeof challenge, sizeof challenge, challenge}, 1};
        std::vector<char> id(classId, classId + std::strlen(classId) + 1);
        source.dataCount = 1;
        source.data[0].classId = id.data();
        source.data[0].binaryProperties = {1, 1, &binary};
        pavo::test::Stream out(512);
        ASSERT_EQ(DISCParticipantGenericMessage_serialize(out.get(), &source), 1);
        pavo::test::Stream in(out.written(), pavo::test::kLittle);
        DISCParticipantGenericMessage read{};
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&read, holders_, in.get()), 1);
        m->dataCount = read.dataCount;
        m->data[0] = read.data[0];
    }

    // The service enabled over UDPv4 and the channel made and enabled on it.
    void openEnabled() {
        forwarder_ = DISCGenericMessageForwarder_new();
        ASSERT_NE(forwarder_, nullptr);
        serviceProperty_.builtinChannelForwarder = &forwarder_->forwarder;
        ASSERT_NO_FATAL_FAILURE(start("Unused", "UnusedType"));
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr,
                                               *DISCParticipantGenericMessageTypePlugin_assert(1),
                                               DISC_GENERIC_MESSAGE_TYPE_NAME, nullptr, worker_),
                  1);
        PRESSecurityMessageChannelProperty property{};
        PRESPsSrWriterProperty_initialize(&property.writerQos);
        PRESPsSrReaderProperty_initialize(&property.readerQos);
        property.securityChannel.dataHolderPool = holders_;
        const PRESParticipantChannelReaderListener listener =
            DISCParticipantGenericMessageReader_listener(participant_);
        channel_ =
            PRESSecurityMessageChannel_new(participant_, groupArea_, groupArea_, &property,
                                           DISC_GENERIC_MESSAGE_TYPE_NAME, &listener, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    }

    DISCGenericMessageForwarder *forwarder_ = nullptr;
    pavo::test::Pool holders_{512, 4};
    PRESSecurityMessageChannel *channel_ = nullptr;
    // Between the service's level and the participant's: the reliable
    // service enters the participant's area from the writer's.
    REDAExclusiveArea *groupArea_ = env_.area(19, "message groups");
};

// The secure volatile reader links to remote writers inside its enable;
// that link once finished the enable's own reader cursor, and the service's
// area stayed entered by this thread for good.
TEST_F(SecurityMessageTshark, EnablingTheEndpointsLeavesTheServiceArea) {
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    EXPECT_EQ(serviceArea_->enteredCount, 0);
    EXPECT_EQ(groupArea_->enteredCount, 0);
}

TEST_F(SecurityMessageTshark, AHandshakeAndACryptoTokenMessageDecodeAsTheirWritersData) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    const PRESParticipantChannel &head = channel_->parent;
    auto *stateless = static_cast<PRESLocalEndpoint *>(head.nonSecureWriter->endpoint);
    auto *secure = static_cast<PRESLocalEndpoint *>(head.secureWriter->endpoint);
    ASSERT_NO_FATAL_FAILURE(
        assertBestEffortReader(rw(stateless)->writePath.commendWriters[0].bestEffort,
                               PRES_SECURITY_CHANNEL_STATELESS_READER_ID, port_));
    ASSERT_NO_FATAL_FAILURE(assertReader(rw(secure)->writePath.commendWriters[0].reliable,
                                         PRES_SECURITY_CHANNEL_VOLATILE_READER_ID));

    PRESSecurityChannel *channel = channel_->securityChannel;
    struct Sent {
        int32_t classId;
        const char *holder;
    };
    for (const Sent &s : {Sent{1, "DDS:Auth:PKI-DH:1.0+Req"}, Sent{3, "DDS:Crypto:AES_GCM_GMAC"}}) {
        auto *m = static_cast<DISCParticipantGenericMessage *>(
            PRESSecurityChannel_getSample(channel, s.classId, nullptr, worker_));
        ASSERT_NE(m, nullptr);
        ASSERT_NO_FATAL_FAILURE(fill(m, s.holder));
        ASSERT_EQ(
            PRESSecurityChannel_generateSampleMetaData(channel, s.classId, m, nullptr, worker_), 1);
        PRESSecurityChannelWriteParams params{};
        params.destination = readerGuid(0);
        REDASequenceNumber sn{-1, 0};
        EXPECT_EQ(PRESSecurityChannel_write(channel, &sn, s.classId, &params, m, worker_), 1);
        EXPECT_EQ(sn.low, 1u) << s.classId;
        EXPECT_EQ(PRESSecurityChannel_returnSample(channel, m, s.classId, worker_), 1);
    }
    std::vector<pavo::test::PcapDatagram> got;
    drain(sock_, got);
    ASSERT_FALSE(got.empty());
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_securityMessageTshark.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got));
    const std::string text = pavo::test::tsharkDecode(pcap);
    std::remove(pcap.c_str());
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    const char prefix[] = "01020304 05060708 090a0b0c";
    // tshark decodes the stateless writer's messages; the volatile secure
    // writer's data it shows raw (on the wire it is normally encrypted):
    // the message identity, then the number 1 as a little-endian 64-bit
    // integer.
    for (const std::string &t :
         {std::string("Message Identity (") + prefix + " 000201c3, sn: 1)",
          std::string("Message class id: dds.sec.auth"),
          std::string("Class Id: DDS:Auth:PKI-DH:1.0+Req"), std::string("challenge1"),
          std::string("serializedData: 0102030405060708090a0b0cff0202c30100000000000000"),
          std::string("ENTITYID_P2P_BUILTIN_PARTICIPANT_STATELESS_READER (0x000201c4)"),
          std::string("writerEntityId: ENTITYID_P2P_BUILTIN_PARTICIPANT_VOLATILE_SECURE_WRITER")}) {
        EXPECT_NE(text.find(t), std::string::npos) << "missing \"" << t << "\" in\n" << text;
    }
}

} // namespace
