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
#include "disc/disc_log.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psEndpointParameter.h"
#include "pres/pres_psRemoteEndpoint.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_securityMessageChannel.h"
#include "reda/guards.hpp"
#include "support/logCapture.h"

namespace {

class SecurityMessageTshark : public pwtest::UdpEnableFixture {
  protected:
    // The levels pavo_peer gives a whole participant: the service (and the
    // message groups), the participant, its topics, the records (the
    // service's too). The anonymous reader service adds a remote writer's
    // listener to the interpreter inside the record area, above the
    // participant's: the interpreter's listener table has an area of its
    // own, above all of these.
    void SetUp() override {
        pwtest::UdpEnableFixture::SetUp();
        serviceArea_ = env_.area(22, "service");
        participantArea_ = env_.area(26, "participant");
        topicArea_ = env_.area(28, "topics");
        resetServiceProperty();
    }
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

    // A remote participant of prefix 0x0D0D0D0D,0x0E0E0E0E,0x0F0F0F0F,
    // with an identity token when it authenticates and its locators at
    // 127.0.0.1:port when given.
    void assertPeer(bool withIdentity, uint32_t port = 0) {
        PRESParticipantParameter peer{};
        if (port != 0) {
            peer.metatrafficUnicastLocator.count = 1;
            peer.metatrafficUnicastLocator.locators[0] = readerAt(port).unicastLocators[0];
            peer.defaultUnicastLocator = peer.metatrafficUnicastLocator;
        }
        peer.protocolVersion = 0x0205;
        peer.vendorId = 0x0101;
        peer.leaseDuration = {100, 0};
        char classId[] = "DDS:Auth:PKI-DH:1.0";
        if (withIdentity) {
            peer.participantSecurityTokens.identityToken.classId = classId;
        }
        MIGRtpsGuid guid = kPeer;
        guid.objectId = 0x000001C1;
        int failReason = PRES_RETURN_ERROR;
        // As the participant announcement reader's listener asserts it:
        // inside the built-in groups' area, the service's.
        pavo::reda::ExclusiveAreaGuard area(worker_, serviceArea_);
        ASSERT_TRUE(area);
        const int asserted = PRESParticipant_assertRemoteParticipant(participant_, &failReason,
                                                                     &guid, &peer, worker_);
        // One that authenticates waits in the pending table for its handshake.
        if (withIdentity) {
            ASSERT_EQ(failReason, PRES_RETURN_PENDING_AUTHORIZATION);
        } else {
            ASSERT_EQ(asserted, 1) << failReason;
        }
        if (port != 0) {
            // Its stateless pair, as the discovery plugin asserts it from
            // the announcement: at its metatraffic locators.
            const uint32_t prefix[3] = {kPeer.hostId, kPeer.appId, kPeer.instanceId};
            ASSERT_EQ(PRESParticipant_assertAuthenticationEndpoints(participant_, &failReason,
                                                                    prefix, &peer, worker_),
                      1)
                << failReason;
            for (int i = 0; i < 4; ++i) {
                fire();
            }
        }
    }
    // Its stateless message writer, matched with our reader, and (when
    // port is given) its stateless message reader at 127.0.0.1:port.
    void assertPeerEndpoints(uint32_t port) {
        char topic[] = PRES_SECURITY_MESSAGE_STATELESS_TOPIC_NAME;
        char type[] = DISC_GENERIC_MESSAGE_TYPE_NAME;
        PRESPsRemoteWriterData wData{};
        PRESPsPublicationParameter &w = wData.parameter;
        w.topic = topic;
        w.typeName = type;
        w.unicastLocator.isDerived = 1;
        w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
        w.presentationQosPolicy.accessScope = 1; // topic, as built-in pairs go
        w.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        w.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        w.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        w.vendorId = 0x0101;
        w.protocolVersion = 0x0205;
        MIGRtpsGuid writer = kPeer;
        writer.objectId = PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
        int reason = PRES_RETURN_ERROR;
        ASSERT_EQ(
            PRESParticipant_assertRemoteEndpoint(participant_, &reason, &writer, &wData, worker_),
            1)
            << reason;
        if (port != 0) {
            PRESPsRemoteReaderData rData{};
            PRESPsSubscriptionParameter &r = rData.parameter;
            r.topic = topic;
            r.typeName = type;
            r.unicastLocator.policy.count = 1;
            r.unicastLocator.policy.locators[0] = readerAt(port).unicastLocators[0];
            r.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
            r.presentationQosPolicy.accessScope = 1;
            r.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
            r.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
            r.vendorId = 0x0101;
            r.protocolVersion = 0x0205;
            MIGRtpsGuid reader = kPeer;
            reader.objectId = PRES_SECURITY_CHANNEL_STATELESS_READER_ID;
            ASSERT_EQ(PRESParticipant_assertRemoteEndpoint(participant_, &reason, &reader, &rData,
                                                           worker_),
                      1)
                << reason;
        }
        for (int i = 0; i < 4; ++i) {
            fire();
        }
    }
    // Its volatile secure message writer, matched with our reader.
    void assertPeerVolatileWriter() {
        char topic[] = PRES_SECURITY_MESSAGE_VOLATILE_TOPIC_NAME;
        char type[] = DISC_GENERIC_MESSAGE_TYPE_NAME;
        PRESPsRemoteWriterData wData{};
        PRESPsPublicationParameter &w = wData.parameter;
        w.topic = topic;
        w.typeName = type;
        w.unicastLocator.isDerived = 1;
        w.reliabilityQosPolicy.kind = PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE;
        w.presentationQosPolicy.accessScope = 1;
        w.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        w.deadlineQosPolicy = MOX_NTP_TIME_INFINITE;
        w.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        w.vendorId = 0x0101;
        w.protocolVersion = 0x0205;
        MIGRtpsGuid writer = kPeer;
        writer.objectId = PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID;
        int reason = PRES_RETURN_ERROR;
        ASSERT_EQ(
            PRESParticipant_assertRemoteEndpoint(participant_, &reason, &writer, &wData, worker_),
            1)
            << reason;
        for (int i = 0; i < 4; ++i) {
            fire();
        }
    }
    // A datagram of one DATA of the peer's stateless writer to our stateless
    // reader (or of its volatile secure writer to our volatile secure reader,
    // with a HEARTBEAT), plain: a message of the class, number sn, to this
    // participant.
    std::vector<unsigned char> handshakeDatagram(uint32_t sn, const char *classId = "dds.sec.auth",
                                                 bool volatilePair = false) {
        const uint32_t writerId = volatilePair ? PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID
                                               : PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
        const uint32_t readerId = volatilePair ? PRES_SECURITY_CHANNEL_VOLATILE_READER_ID
                                               : PRES_SECURITY_CHANNEL_STATELESS_READER_ID;
        DISCParticipantGenericMessage m{};
        m.sourceGuid = kPeer;
        m.sourceGuid.objectId = writerId;
        m.sequenceNumber = {0, sn};
        m.destinationParticipantGuid = participant_->guid;
        std::strcpy(m.messageClassId, classId);
        pavo::test::Stream body(512);
        EXPECT_EQ(DISCParticipantGenericMessage_serialize(body.get(), &m), 1);
        std::vector<unsigned char> payload = body.written();
        while (volatilePair && payload.size() % 4 != 0) {
            payload.push_back(0); // the HEARTBEAT after it starts 4-aligned
        }
        std::vector<unsigned char> d = {'R', 'T', 'P', 'S', 2, 5, 1, 1};
        const auto word = [&d](uint32_t v) { // big-endian, as GUIDs go
            for (int b = 0; b < 4; ++b) {
                d.push_back(static_cast<unsigned char>(v >> (24 - 8 * b)));
            }
        };
        const auto le = [&d](uint32_t v, int n) {
            for (int b = 0; b < n; ++b) {
                d.push_back(static_cast<unsigned char>(v >> (8 * b)));
            }
        };
        word(kPeer.hostId);
        word(kPeer.appId);
        word(kPeer.instanceId);
        d.push_back(0x15); // DATA, little-endian, with data
        d.push_back(0x05);
        le(static_cast<uint32_t>(20 + 4 + payload.size()), 2);
        le(0, 2);  // extra flags
        le(16, 2); // octets to inline QoS
        word(readerId);
        word(writerId);
        le(0, 4); // writer sequence number
        le(sn, 4);
        d.insert(d.end(), {0x00, 0x01, 0x00, 0x00}); // CDR little-endian
        d.insert(d.end(), payload.begin(), payload.end());
        if (volatilePair) {
            d.push_back(0x07); // HEARTBEAT, little-endian, final
            d.push_back(0x03);
            le(28, 2);
            word(readerId);
            word(writerId);
            le(0, 4); // first
            le(1, 4);
            le(0, 4); // last
            le(sn, 4);
            le(sn, 4); // count
        }
        return d;
    }

    static constexpr MIGRtpsGuid kPeer{0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0};
    DISCGenericMessageForwarder *forwarder_ = nullptr;
    pavo::test::Pool holders_{512, 4};
    PRESSecurityMessageChannel *channel_ = nullptr;
    // The message groups share the service's area, as pavo_peer's built-in
    // discovery groups do: a received message is handled inside it, and the
    // participant's handshake step goes on from there into the service.
    REDAExclusiveArea *&groupArea_ = serviceArea_;
};

// With the scriptable security plugins: the peer's identity is valid and
// this participant waits for its handshake request.
class SecureMessageTshark : public SecurityMessageTshark {
  protected:
    void SetUp() override {
        SecurityMessageTshark::SetUp();
        record_ = plugins_.record();
        property_.securityPluginsLoaded = 1;
        security_ = &record_;
        plugins_.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_VALIDATE_REMOTE_IDENTITY,
            [](const pavo::test::SecurityCall &c) -> int64_t {
                *reinterpret_cast<void **>(c.args[0]) = &kIdentity;
                return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
            });
        plugins_.setHandler(
            PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY,
            [](const pavo::test::SecurityCall &c) -> int64_t {
                *reinterpret_cast<void **>(c.args[0]) = &kHandshake;
                return PRES_PARTICIPANT_SECURITY_VALIDATION_PENDING_HANDSHAKE_MESSAGE;
            });
    }
    static inline int kIdentity = 0;
    static inline int kHandshake = 0;
    pavo::test::SecurityPlugins plugins_;
    PRESParticipantSecurityPlugins record_{};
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
    auto *secure = static_cast<PRESLocalEndpoint *>(head.secureWriter->endpoint);
    // The stateless reader through the service's own link (the anonymous
    // writer service); the volatile one in the reliable service directly.
    ASSERT_NO_FATAL_FAILURE(assertPeer(false));
    ASSERT_NO_FATAL_FAILURE(assertPeerEndpoints(port_));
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
        params.destination = s.classId == 1 ? kPeer : readerGuid(0);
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

// A handshake request of a remote participant, as it arrives on the wire:
// its stateless writer matched with ours, a datagram of one DATA to our
// stateless reader through the participant's message interpreter. The
// reader's listener takes the message and the participant's dispatch
// hands it to the handshake step as from that participant.
TEST_F(SecurityMessageTshark, AReceivedHandshakeReachesTheParticipant) {
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    ASSERT_NO_FATAL_FAILURE(assertPeer(false));
    ASSERT_NO_FATAL_FAILURE(assertPeerEndpoints(0));
    const std::vector<unsigned char> d = handshakeDatagram(1);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    pstest::parseDatagram(service_, d.data(), d.size(), 1, worker_);
    EXPECT_TRUE(log.contains("HANDSHAKE message from remote DP (GUID: 0x0D0D0D0D,0x0E0E0E0E,"
                             "0x0F0F0F0F)"))
        << log.all("\n");
}

// The stateless reader takes plain messages from anyone on the network; only
// the handshake classes are taken from it. A token message there (which
// belongs on the volatile secure pair, whose submessages arrive protected)
// is dropped before the participant's dispatch would set the claimed
// participant's keys, key revision or credential from it.
TEST_F(SecurityMessageTshark, OnlyHandshakeClassesAreTakenFromTheStatelessReader) {
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    ASSERT_NO_FATAL_FAILURE(assertPeer(false));
    ASSERT_NO_FATAL_FAILURE(assertPeerEndpoints(0));
    const struct {
        const char *classId;
        const char *handled; // the dispatch's line for it
        bool taken;
    } rows[] = {
        {"dds.sec.auth", "HANDSHAKE message from remote DP", true},
        {"dds.sec.auth_request", "AUTH REQUEST message from remote DP", true},
        {"com.mox.sec.auth.request", "AUTH REQUEST message from remote DP", true},
        {"dds.sec.participant_crypto_tokens", "crypto tokens from remote DP", false},
        {"dds.sec.datawriter_crypto_tokens", "crypto tokens from remote DP", false},
        {"dds.sec.datareader_crypto_tokens", "crypto tokens from remote DP", false},
        {"dds.sec.identity_credential_token", "credential token from remote DP", false},
    };
    std::vector<pavo::test::PcapDatagram> sent;
    uint32_t sn = 0;
    for (const auto &row : rows) {
        const std::vector<unsigned char> d = handshakeDatagram(++sn, row.classId);
        sent.push_back(pavo::test::pcapDatagram(7411, 7410, d));
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        log.enable(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
        pstest::parseDatagram(service_, d.data(), d.size(), 1, worker_);
        EXPECT_EQ(log.contains(row.handled), row.taken) << row.classId << "\n" << log.all("\n");
        EXPECT_EQ(log.contains("on reader 0x000201C4, which does not take it: dropped"), !row.taken)
            << row.classId << "\n"
            << log.all("\n");
    }
    // What the rows sent, as a protocol analyser reads it: plain DATA of the
    // stateless writer to the stateless reader, with each message class.
    if (!pavo::test::haveTshark()) {
        return;
    }
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_statelessClasses.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, sent));
    const std::string text = pavo::test::tsharkDecode(pcap);
    std::remove(pcap.c_str());
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    EXPECT_EQ(text.find("SEC_PREFIX"), std::string::npos) << text;
    for (const auto &row : rows) {
        EXPECT_NE(text.find(std::string("Message class id: ") + row.classId), std::string::npos)
            << row.classId << " missing in\n"
            << text;
    }
}

// The volatile secure reader takes the token classes only: a handshake
// message there is dropped.
TEST_F(SecurityMessageTshark, HandshakeClassesAreNotTakenFromTheVolatileSecureReader) {
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    ASSERT_NO_FATAL_FAILURE(assertPeer(false));
    ASSERT_NO_FATAL_FAILURE(assertPeerVolatileWriter());
    const struct {
        const char *classId;
        const char *handled;
        bool taken;
    } rows[] = {
        {"dds.sec.participant_crypto_tokens", "crypto tokens from remote DP", true},
        {"dds.sec.auth", "HANDSHAKE message from remote DP", false},
    };
    uint32_t sn = 0;
    for (const auto &row : rows) {
        const std::vector<unsigned char> d = handshakeDatagram(++sn, row.classId, true);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        log.enable(DISCLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu);
        pstest::parseDatagram(service_, d.data(), d.size(), 1, worker_);
        EXPECT_EQ(log.contains(row.handled), row.taken) << row.classId << "\n" << log.all("\n");
        EXPECT_EQ(log.contains("on reader 0xFF0202C4, which does not take it: dropped"), !row.taken)
            << row.classId << "\n"
            << log.all("\n");
    }
}

// The participant's handshake step answers a received request inside its
// own area: the reply leaves through the stateless writer (service and
// group areas entered from the participant's) while the anonymous reader
// service had added the peer writer's listener from its record area.
TEST_F(SecureMessageTshark, AReceivedHandshakeRequestIsAnsweredOnTheWire) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark not installed";
    }
    ASSERT_NO_FATAL_FAILURE(openEnabled());
    ASSERT_NO_FATAL_FAILURE(assertPeer(true, port_));
    std::vector<pavo::test::PcapDatagram> got;
    drain(sock_, got);
    got.clear();

    const std::vector<unsigned char> d = handshakeDatagram(1);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    pstest::parseDatagram(service_, d.data(), d.size(), 1, worker_);
    for (int i = 0; i < 4; ++i) {
        fire();
    }
    EXPECT_EQ(plugins_.count(PRES_PARTICIPANT_SECURITY_SLOT_BEGIN_HANDSHAKE_REPLY), 1)
        << log.all("\n");
    EXPECT_EQ(participantArea_->enteredCount, 0);
    EXPECT_EQ(serviceArea_->enteredCount, 0);
    drain(sock_, got);
    ASSERT_FALSE(got.empty()) << log.all("\n");
    const std::string pcap =
        ::testing::TempDir() + std::to_string(::getpid()) + "_handshakeReply.pcap";
    ASSERT_TRUE(pavo::test::writePcapUdp(pcap, got));
    const std::string text = pavo::test::tsharkDecode(pcap);
    std::remove(pcap.c_str());
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    for (const std::string &t :
         {std::string("Message class id: dds.sec.auth"),
          std::string("ENTITYID_P2P_BUILTIN_PARTICIPANT_STATELESS_READER (0x000201c4)")}) {
        EXPECT_NE(text.find(t), std::string::npos) << "missing \"" << t << "\" in\n" << text;
    }
}

} // namespace
