// The participant generic message: its encoding both ways in both byte
// orders, received bodies that are cut short or out of bounds, the
// forwarder's samples through the security channel (numbered from the
// channel's metadata, in the service's form, or a copy of a received
// message), the wipe of a held message
// when the remote participant's security state is finalized, and tshark's
// decode of a handshake message as DATA of the stateless message writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../src/pres/participant/ParticipantTables.h"
#include "disc/disc_builtinProperty.h"
#include "disc/disc_genericMessage.h"
#include "discFixture.h"
#include "discReplay.h"
#include "mig/generatorSupport.h"
#include "pres/pres_participantSecurity.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "pres/pres_securityChannel.h"
#include "support/heapBlocks.h"
#include "support/pcap.h"

namespace {

using pavo::test::Pool;
using pavo::test::Stream;

// A handshake request as a plugin fills it: one holder with a property and
// two binary properties (the second one key material).
struct Source {
    char classId[32] = "DDS:Auth:PKI-DH:1.0+Req";
    char propertyName[16] = "c.kagree";
    char propertyValue[32] = "DH+MODP-2048-256";
    char challengeName[16] = "challenge1";
    char secretName[16] = "c.dh";
    unsigned char challenge[5] = {1, 2, 3, 4, 5};
    unsigned char secret[11] = {'k', 'e', 'y', '-', 'm', 'a', 't', 'e', 'r', 'i', 'a'};
    PRESProperty property{};
    PRESBinaryProperty binary[2]{};
    DISCParticipantGenericMessage message{};

    Source() {
        property.name = propertyName;
        property.value = propertyValue;
        property.propagate = 1;
        binary[0].name = challengeName;
        binary[0].value = {sizeof challenge, sizeof challenge, challenge};
        binary[0].propagate = 1;
        binary[1].propagate = 1;
        binary[1].name = secretName;
        binary[1].value = {sizeof secret, sizeof secret, secret};
        DISCParticipantGenericMessage &m = message;
        m.sourceGuid = {0x01020304, 0x05060708, 0x090A0B0C,
                        PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID};
        m.sequenceNumber = {0, 7};
        m.relatedSourceGuid = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x000201C3};
        m.relatedSequenceNumber = {1, 0xFFFFFFFE};
        m.destinationParticipantGuid = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x000001C1};
        m.destinationEndpointGuid = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0};
        m.sourceEndpointGuid = {};
        std::strcpy(m.messageClassId, "dds.sec.auth");
        m.dataCount = 1;
        m.data[0].classId = classId;
        m.data[0].properties = {1, 1, &property};
        m.data[0].binaryProperties = {2, 2, binary};
    }
};

std::vector<unsigned char> encode(const DISCParticipantGenericMessage &m, unsigned char order) {
    Stream out(2048, order);
    EXPECT_EQ(DISCParticipantGenericMessage_serialize(out.get(), &m), 1);
    EXPECT_EQ(out.used(), DISCParticipantGenericMessage_getSerializedSize(&m));
    return out.written();
}

bool sameGuid(const MIGRtpsGuid &a, const MIGRtpsGuid &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool allFree(REDAFastBufferPool *pool) {
    return pool->freeCount == pool->bufferCount;
}

class GenericMessage : public ::testing::Test {
  protected:
    Pool holders_{512, 4};
};

TEST_F(GenericMessage, RoundTripInBothOrders) {
    Source src;
    for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
        const std::vector<unsigned char> bytes = encode(src.message, order);
        Stream in(bytes, order);
        DISCParticipantGenericMessage got{};
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&got, holders_, in.get()), 1);
        EXPECT_EQ(in.used(), bytes.size());
        const DISCParticipantGenericMessage &m = src.message;
        EXPECT_TRUE(sameGuid(got.sourceGuid, m.sourceGuid));
        EXPECT_EQ(got.sequenceNumber.low, 7u);
        EXPECT_TRUE(sameGuid(got.relatedSourceGuid, m.relatedSourceGuid));
        EXPECT_EQ(got.relatedSequenceNumber.high, 1);
        EXPECT_EQ(got.relatedSequenceNumber.low, 0xFFFFFFFEu);
        EXPECT_TRUE(sameGuid(got.destinationParticipantGuid, m.destinationParticipantGuid));
        EXPECT_TRUE(sameGuid(got.destinationEndpointGuid, m.destinationEndpointGuid));
        EXPECT_STREQ(got.messageClassId, "dds.sec.auth");
        ASSERT_EQ(got.dataCount, 1u);
        const PRESDataHolder &h = got.data[0];
        EXPECT_STREQ(h.classId, src.classId);
        ASSERT_EQ(h.properties.length, 1u);
        EXPECT_STREQ(h.properties.properties[0].value, src.propertyValue);
        ASSERT_EQ(h.binaryProperties.length, 2u);
        EXPECT_EQ(std::memcmp(h.binaryProperties.properties[1].value.buffer, src.secret,
                              sizeof src.secret),
                  0);
        // The same bytes again from what was read.
        EXPECT_EQ(encode(got, order), bytes);
        DISCParticipantGenericMessage_finalize(&got, holders_);
        EXPECT_TRUE(allFree(holders_));
    }
    // The GUIDs are big-endian octets whatever the order: the writer's id
    // ends the first 16 bytes.
    const std::vector<unsigned char> le = encode(src.message, pavo::test::kLittle);
    EXPECT_EQ(std::vector<unsigned char>(le.begin() + 12, le.begin() + 16),
              (std::vector<unsigned char>{0x00, 0x02, 0x01, 0xC3}));
}

// A holder is aligned from the start of the body as the writer puts it, also
// after a holder whose last octets leave the position off a 4-byte boundary
// (the source's holder ends with an 11-octet value).
TEST_F(GenericMessage, AHolderAfterAnUnalignedOneIsReadWhereItWasWritten) {
    Source src;
    char second[] = "DDS:Crypto:AES_GCM_GMAC";
    src.message.dataCount = 2;
    src.message.data[1].classId = second;
    for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
        const std::vector<unsigned char> bytes = encode(src.message, order);
        Stream in(bytes, order);
        DISCParticipantGenericMessage got{};
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&got, holders_, in.get()), 1);
        EXPECT_EQ(in.used(), bytes.size());
        ASSERT_EQ(got.dataCount, 2u);
        EXPECT_STREQ(got.data[0].classId, src.classId);
        EXPECT_STREQ(got.data[1].classId, second);
        EXPECT_EQ(encode(got, order), bytes);
        DISCParticipantGenericMessage_finalize(&got, holders_);
        EXPECT_TRUE(allFree(holders_));
    }
}

// Message class ids of 0 to 3 characters, then up to three holders whose
// class ids, property strings and binary values have odd and empty lengths:
// each message reads back whole and goes out again the same, in either order.
TEST_F(GenericMessage, OddLengthMembersReadBackAndGoOutTheSame) {
    char classIds[3][4] = {"a", "bc", "def"};
    char names[3][4] = {"n", "na", "nam"};
    char values[3][4] = {"", "v", "val"};
    unsigned char octets[5] = {1, 2, 3, 4, 5};
    PRESProperty properties[3];
    PRESBinaryProperty binaries[3];
    // Every holder ends with binaries[2], three octets, so that the next one
    // starts off a 4-byte boundary; an empty value sits in the middle.
    const uint32_t lengths[3] = {1, 0, 3};
    for (int i = 0; i < 3; ++i) {
        properties[i] = {names[i], values[i], 1};
        binaries[i] = {names[2 - i], {lengths[i], lengths[i], lengths[i] ? octets : nullptr}, 1};
    }
    const char *messageClassIds[] = {"", "x", "xy", "xyz"};
    for (const char *messageClassId : messageClassIds) {
        for (uint32_t holders = 0; holders <= 3; ++holders) {
            for (unsigned char order : {pavo::test::kLittle, pavo::test::kBig}) {
                SCOPED_TRACE(std::string("class id '") + messageClassId + "', " +
                             std::to_string(holders) + " holders, " +
                             (order == pavo::test::kBig ? "BE" : "LE"));
                Source src;
                DISCParticipantGenericMessage &m = src.message;
                std::strcpy(m.messageClassId, messageClassId);
                m.dataCount = holders;
                for (uint32_t i = 0; i < holders; ++i) {
                    m.data[i].classId = classIds[i];
                    m.data[i].properties = {i, i, properties};
                    m.data[i].binaryProperties = {3 - i, 3 - i, binaries + i};
                }
                const std::vector<unsigned char> bytes = encode(m, order);
                Stream in(bytes, order);
                DISCParticipantGenericMessage got{};
                ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&got, holders_, in.get()), 1);
                EXPECT_EQ(in.used(), bytes.size());
                EXPECT_STREQ(got.messageClassId, messageClassId);
                ASSERT_EQ(got.dataCount, holders);
                for (uint32_t i = 0; i < holders; ++i) {
                    EXPECT_STREQ(got.data[i].classId, classIds[i]);
                    ASSERT_EQ(got.data[i].properties.length, i);
                    ASSERT_EQ(got.data[i].binaryProperties.length, 3 - i);
                    for (uint32_t k = 0; k < 3 - i; ++k) {
                        const PRESBinaryProperty &b = got.data[i].binaryProperties.properties[k];
                        EXPECT_STREQ(b.name, binaries[i + k].name);
                        ASSERT_EQ(b.value.length, binaries[i + k].value.length);
                        if (b.value.length != 0) {
                            EXPECT_EQ(std::memcmp(b.value.buffer, octets, b.value.length), 0);
                        }
                    }
                }
                EXPECT_EQ(encode(got, order), bytes);
                DISCParticipantGenericMessage_finalize(&got, holders_);
                EXPECT_TRUE(allFree(holders_));
            }
        }
    }
}

TEST_F(GenericMessage, EveryCutOfAReceivedBodyIsRefusedAndHoldsNothing) {
    Source src;
    const std::vector<unsigned char> bytes = encode(src.message, pavo::test::kLittle);
    const int64_t before = pavo::test::liveBlocks();
    for (size_t n = 0; n < bytes.size(); ++n) {
        Stream in(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n),
                  pavo::test::kLittle);
        DISCParticipantGenericMessage got{};
        got.dataCount = 3; // stale content is not trusted
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&got, holders_, in.get()), 0) << n;
        EXPECT_EQ(got.dataCount, 0u) << n;
        EXPECT_EQ(got.data[0].classId, nullptr) << n;
        EXPECT_TRUE(allFree(holders_)) << n;
    }
    EXPECT_EQ(pavo::test::liveBlocks(), before);
}

TEST_F(GenericMessage, BoundsOfClassIdAndHolderCount) {
    constexpr uint32_t kCountAt = 96; // after five GUIDs and two numbers
    struct Case {
        const char *what;
        std::string classId;
        uint32_t count; // written after the class id
        size_t holderBytes;
        int expected;
    };
    const std::string longest(DISC_GENERIC_MESSAGE_CLASS_ID_MAX - 1, 'c');
    const Case cases[] = {
        {"longest class id", longest, 0, 0, 1},
        {"class id one too long", longest + "c", 0, 0, 0},
        {"as many holders as there is room for", "x", DISC_GENERIC_MESSAGE_DATA_MAX,
         12 * DISC_GENERIC_MESSAGE_DATA_MAX, 1},
        {"one holder more", "x", DISC_GENERIC_MESSAGE_DATA_MAX + 1,
         12 * (DISC_GENERIC_MESSAGE_DATA_MAX + 1), 0},
        {"a count past the bytes", "x", 0x7FFFFFFF, 12, 0},
    };
    for (const Case &c : cases) {
        Stream out(4096, pavo::test::kLittle);
        for (uint32_t i = 0; i < kCountAt / 4; ++i) {
            const uint32_t zero = 0;
            MOXCdrStream_serializeUnsignedLong(out.get(), &zero);
        }
        const uint32_t length = static_cast<uint32_t>(c.classId.size()) + 1;
        MOXCdrStream_serializeUnsignedLong(out.get(), &length);
        for (char ch : c.classId) {
            MOXCdrStream_serializeOctet(out.get(), reinterpret_cast<const unsigned char *>(&ch));
        }
        const unsigned char nul = 0;
        MOXCdrStream_serializeOctet(out.get(), &nul);
        MOXCdrStream_serializeUnsignedLong(out.get(), &c.count);
        // Empty holders: an empty class id and two empty sequences each.
        for (size_t i = 0; i < c.holderBytes / 4; ++i) {
            const uint32_t zero = 0;
            MOXCdrStream_serializeUnsignedLong(out.get(), &zero);
        }
        Stream in(out.written(), pavo::test::kLittle);
        DISCParticipantGenericMessage got{};
        EXPECT_EQ(DISCParticipantGenericMessage_deserialize(&got, holders_, in.get()), c.expected)
            << c.what;
        DISCParticipantGenericMessage_finalize(&got, holders_);
        EXPECT_TRUE(allFree(holders_)) << c.what;
    }
    // Nor is a message written whose class id lacks its end.
    Source src;
    std::memset(src.message.messageClassId, 'c', sizeof src.message.messageClassId);
    Stream out(2048, pavo::test::kLittle);
    EXPECT_EQ(DISCParticipantGenericMessage_serialize(out.get(), &src.message), 0);
}

// The forwarder behind a security channel record: only the members the
// forwarder and the channel's sample calls read are set.
class GenericMessageForwarder : public GenericMessage {
  protected:
    void SetUp() override {
        forwarder_ = DISCGenericMessageForwarder_new();
        ASSERT_NE(forwarder_, nullptr);
        ASSERT_EQ(PRESPsServiceBuiltinChannelForwarder_isValid(&forwarder_->forwarder, nullptr), 1);
        participant_ = std::make_unique<PRESParticipant>();
        participant_->guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        channel_.participant = participant_.get();
        channel_.forwarder = &forwarder_->forwarder;
        channel_.property.dataHolderPool = holders_;
        channel_.statelessSequenceNumber = 1;
        channel_.volatileSequenceNumber = 1;
        participant_->securityChannel = &channel_;
    }
    void TearDown() override {
        EXPECT_TRUE(allFree(forwarder_->samplePool));
        DISCGenericMessageForwarder_delete(forwarder_);
    }
    DISCParticipantGenericMessage *lend(int32_t classId) {
        return static_cast<DISCParticipantGenericMessage *>(
            PRESSecurityChannel_getSample(&channel_, classId, nullptr, nullptr));
    }

    DISCGenericMessageForwarder *forwarder_ = nullptr;
    std::unique_ptr<PRESParticipant> participant_;
    PRESSecurityChannel channel_{};
};

TEST_F(GenericMessageForwarder, SamplesAreNumberedByTheChannelAndReadInTheServiceForm) {
    DISCParticipantGenericMessage *auth = lend(PRES_SECURITY_CHANNEL_CLASS_AUTH);
    ASSERT_NE(auth, nullptr);
    EXPECT_STREQ(auth->messageClassId, "dds.sec.auth");
    EXPECT_EQ(auth->dataCount, 0u);
    PRESSecurityChannelMessageIdentity related{{0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x000201C3},
                                               {0, 4}};
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(
                  &channel_, PRES_SECURITY_CHANNEL_CLASS_AUTH, auth, &related, nullptr),
              1);
    EXPECT_TRUE(sameGuid(auth->sourceGuid, MIGRtpsGuid{0x01020304, 0x05060708, 0x090A0B0C,
                                                       PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID}));
    EXPECT_EQ(auth->sequenceNumber.low, 1u);
    EXPECT_TRUE(sameGuid(auth->relatedSourceGuid, related.guid));
    EXPECT_EQ(auth->relatedSequenceNumber.low, 4u);

    DISCParticipantGenericMessage *tokens =
        lend(PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS);
    ASSERT_NE(tokens, nullptr);
    ASSERT_EQ(PRESSecurityChannel_generateSampleMetaData(
                  &channel_, PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS, tokens, nullptr,
                  nullptr),
              1);
    EXPECT_STREQ(tokens->messageClassId, "dds.sec.participant_crypto_tokens");
    EXPECT_EQ(tokens->sourceGuid.objectId, PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID);
    EXPECT_EQ(tokens->sequenceNumber.low, 1u) << "a counter of its own";

    // What the service's dispatch reads of a received sample.
    PRESParticipantGenericMessage pres{};
    ASSERT_EQ(forwarder_->forwarder.TransformSampleToPres(PRES_SECURITY_CHANNEL_TYPE_NAME, 1, 0,
                                                          &pres, auth, nullptr),
              1);
    EXPECT_TRUE(sameGuid(pres.sourceGuid, auth->sourceGuid));
    EXPECT_TRUE(sameGuid(pres.relatedSourceGuid, related.guid));
    EXPECT_EQ(pres.relatedSequenceNumber.low, 4u);
    EXPECT_EQ(pres.messageClass, 1);
    EXPECT_EQ(pres.messageData, auth);
    // Another built-in channel's type is not this forwarder's.
    EXPECT_EQ(forwarder_->forwarder.TransformSampleToPres("DDSServiceRequest", 1, 0, &pres, auth,
                                                          nullptr),
              0);
    EXPECT_EQ(PRESSecurityChannel_returnSample(&channel_, auth, 1, nullptr), 1);
    EXPECT_EQ(PRESSecurityChannel_returnSample(&channel_, tokens, 3, nullptr), 1);
}

// The samples the service keeps of a received message past its loan (the
// tracked crypto tokens message and a pending match's tokens) are made from
// it: a copy with holders of its own, which the reader's sample going back
// and being read again does not touch.
TEST_F(GenericMessageForwarder, ASampleMadeFromAReceivedMessageIsItsCopy) {
    Source src;
    std::strcpy(src.message.messageClassId, "dds.sec.datawriter_crypto_tokens");
    src.message.sourceEndpointGuid = {0x01020304, 0x05060708, 0x090A0B0C, 0x00000102};
    src.message.destinationEndpointGuid = {0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x00000107};
    const std::vector<unsigned char> bytes = encode(src.message, pavo::test::kLittle);
    Pool readerHolders{512, 2};
    DISCParticipantGenericMessage received{};
    {
        Stream in(bytes, pavo::test::kLittle);
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&received, readerHolders, in.get()), 1);
    }
    constexpr int32_t kClass = PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS;
    auto *kept = static_cast<DISCParticipantGenericMessage *>(
        PRESSecurityChannel_getSample(&channel_, kClass, &received, nullptr));
    ASSERT_NE(kept, nullptr);
    DISCParticipantGenericMessage_finalize(&received, readerHolders);
    {
        Stream in(encode(Source().message, pavo::test::kLittle), pavo::test::kLittle);
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(&received, readerHolders, in.get()), 1);
    }
    EXPECT_EQ(encode(*kept, pavo::test::kLittle), bytes);
    PRESParticipantGenericMessage pres{};
    ASSERT_EQ(forwarder_->forwarder.TransformSampleToPres(PRES_SECURITY_CHANNEL_TYPE_NAME, kClass,
                                                          0, &pres, kept, nullptr),
              1);
    EXPECT_TRUE(sameGuid(pres.sourceEndpointGuid, src.message.sourceEndpointGuid));
    EXPECT_TRUE(sameGuid(pres.destinationEndpointGuid, src.message.destinationEndpointGuid));
    EXPECT_TRUE(allFree(holders_)) << "the copy's holders are its own, from the heap";
    EXPECT_EQ(PRESSecurityChannel_returnSample(&channel_, kept, kClass, nullptr), 1);
    DISCParticipantGenericMessage_finalize(&received, readerHolders);
    EXPECT_TRUE(allFree(readerHolders));
}

// The identity-token sample a remote participant's record keeps holds a
// copy of the announced token, which the service form hands out as the
// token itself; the announcement's holder may go back at once.
TEST_F(GenericMessageForwarder, TheIdentityTokenSampleHoldsACopyOfTheToken) {
    constexpr int32_t kIdentityToken = -1;
    auto src = std::make_unique<Source>();
    const PRESDataHolder &announced = src->message.data[0];
    auto *kept = static_cast<DISCParticipantGenericMessage *>(
        PRESSecurityChannel_getSample(&channel_, kIdentityToken, &src->message.data[0], nullptr));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->dataCount, 1u);
    Source expected;
    DISCParticipantGenericMessage one{};
    one.dataCount = 1;
    one.data[0] = announced;
    const std::vector<unsigned char> bytes = encode(one, pavo::test::kLittle);
    src.reset();
    EXPECT_EQ(encode(*kept, pavo::test::kLittle), bytes);
    PRESParticipantGenericMessage pres{};
    ASSERT_EQ(forwarder_->forwarder.TransformSampleToPres(PRES_SECURITY_CHANNEL_TYPE_NAME,
                                                          kIdentityToken, 0, &pres, kept, nullptr),
              1);
    ASSERT_EQ(pres.messageData, &kept->data[0]);
    const auto *token = static_cast<const PRESDataHolder *>(pres.messageData);
    EXPECT_STREQ(token->classId, expected.classId);
    ASSERT_EQ(token->properties.length, 1u);
    EXPECT_STREQ(token->properties.properties[0].value, expected.propertyValue);
    ASSERT_EQ(token->binaryProperties.length, 2u);
    EXPECT_EQ(std::memcmp(token->binaryProperties.properties[1].value.buffer, expected.secret,
                          sizeof expected.secret),
              0);
    EXPECT_TRUE(allFree(holders_)) << "the copy's holder is its own, from the heap";
    EXPECT_EQ(PRESSecurityChannel_returnSample(&channel_, kept, kIdentityToken, nullptr), 1);
}

TEST_F(GenericMessageForwarder, HeldMessagesAreWipedWhenTheSecurityStateIsFinalized) {
    Source src;
    const std::vector<unsigned char> bytes = encode(src.message, pavo::test::kLittle);
    PRESRemoteParticipantSecurityRW rw{};
    DISCParticipantGenericMessage *held[2] = {};
    void **slots[2] = {&rw.handshakeMessage, &rw.cryptoTokensMessage};
    for (int i = 0; i < 2; ++i) {
        held[i] = lend(i == 0 ? PRES_SECURITY_CHANNEL_CLASS_AUTH
                              : PRES_SECURITY_CHANNEL_CLASS_PARTICIPANT_CRYPTO_TOKENS);
        ASSERT_NE(held[i], nullptr);
        Stream in(bytes, pavo::test::kLittle);
        ASSERT_EQ(DISCParticipantGenericMessage_deserialize(held[i], holders_, in.get()), 1);
        *slots[i] = held[i];
    }
    char *buffers[2] = {held[0]->data[0].classId - 4, held[1]->data[0].classId - 4};
    const int32_t size = REDAFastBufferPool_getBufferSize(holders_);
    const PRESRemoteParticipantSecurityKey key{0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F,
                                               PRES_REMOTE_PARTICIPANT_SECURITY_KIND_MAIN};
    PRESParticipant_finalizeRemoteParticipantSecurityRW(participant_.get(), &rw, &key, nullptr);
    EXPECT_EQ(rw.handshakeMessage, nullptr);
    EXPECT_EQ(rw.cryptoTokensMessage, nullptr);
    EXPECT_TRUE(allFree(holders_));
    // What is left in the pools' memory: no byte of the messages.
    for (int i = 0; i < 2; ++i) {
        const auto *record = reinterpret_cast<const unsigned char *>(held[i]);
        for (size_t b = 0; b < sizeof(DISCParticipantGenericMessage); ++b) {
            ASSERT_EQ(record[b], 0) << "message " << i << " byte " << b;
        }
        for (int32_t b = 4; b < size; ++b) {
            ASSERT_EQ(buffers[i][b], 0) << "holder buffer " << i << " byte " << b;
        }
    }
}

class GenericMessageTshark : public migtest::GeneratorTest {};

TEST_F(GenericMessageTshark, AHandshakeRequestDecodesAsTheStatelessWritersMessage) {
    if (!pavo::test::haveTshark()) {
        GTEST_SKIP() << "tshark is not installed";
    }
    Source src;
    std::vector<unsigned char> payload = {0x00, 0x01, 0x00, 0x00}; // CDR little-endian
    const std::vector<unsigned char> body = encode(src.message, pavo::test::kLittle);
    payload.insert(payload.end(), body.begin(), body.end());
    makeGenerator();
    ASSERT_TRUE(begin());
    const MIGRtpsGuid reader{0, 0, 0, PRES_SECURITY_CHANNEL_STATELESS_READER_ID};
    MIGGeneratorSample &s = sample(migtest::Bytes(payload.begin(), payload.end()));
    ASSERT_EQ(MIGGenerator_addData(generator_, nullptr, &reader,
                                   PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID, nullptr, &s, 0,
                                   env_.worker()),
              1);
    ASSERT_TRUE(finish());
    const std::string path = pavo::test::writeTempPcapUdp(
        "/tmp/discGenericMessageXXXXXX",
        {pavo::test::pcapDatagram(7410, 7412, sender_.messages.back())});
    ASSERT_FALSE(path.empty());
    const std::string text = pavo::test::tsharkDecode(path);
    std::remove(path.c_str());
    EXPECT_EQ(text.find("alformed"), std::string::npos) << text;
    for (const char *t :
         {"Message Identity (01020304 05060708 090a0b0c 000201c3, sn: 7)",
          "Related Message Identity (0d0d0d0d 0e0e0e0e 0f0f0f0f 000201c3, sn: 8589934590)",
          "Destination Participant GUID: 0d0d0d0d 0e0e0e0e 0f0f0f0f 000001c1",
          "Message class id: dds.sec.auth", "Class Id: DDS:Auth:PKI-DH:1.0+Req", "c.kagree",
          "DH+MODP-2048-256", "challenge1",
          "writerEntityId: "
          "ENTITYID_P2P_BUILTIN_PARTICIPANT_STATELESS_WRITER"}) {
        EXPECT_NE(text.find(t), std::string::npos) << "missing \"" << t << "\" in\n" << text;
    }
}

} // namespace
