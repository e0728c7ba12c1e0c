// The security message endpoints over a real participant and pub/sub
// service with the generic message type and forwarder: the four endpoints
// with their ids, topics and QoS, the security channel bound to the two
// writers and registered in the participant at enable, a received crypto
// tokens message tracked whole for its event, and a creation without a
// forwarder that leaves the participant's tables as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../pres/psService/psServiceFixture.h"
#include "disc/disc_genericMessage.h"
#include "discFixture.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_securityChannel.h"
#include "pres/pres_securityMessageChannel.h"
#include "pres/pres_topic.h"

namespace {

// Owns the generic message forwarder and the channel under test around the base fixture's
// participant and service. SetUp prepares everything a channel needs but creates none, so a test
// can alter the service first and then call open().
class SecurityMessageChannel : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        forwarder_ = DISCGenericMessageForwarder_new();
        ASSERT_NE(forwarder_, nullptr);
        // The property must carry the forwarder before newService() runs, since the service is
        // created from it. The service then refers to the forwarder without owning it.
        serviceProperty_.builtinChannelForwarder = &forwarder_->forwarder;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        PRESTypePlugin **plugin = DISCParticipantGenericMessageTypePlugin_assert(1);
        ASSERT_NE(plugin, nullptr);
        // The type is registered under the same name that open() passes to the channel, so this
        // has to come before any open().
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, *plugin,
                                               DISC_GENERIC_MESSAGE_TYPE_NAME, nullptr, worker_),
                  1);
        PRESPsSrWriterProperty_initialize(&property_.writerQos);
        PRESPsSrReaderProperty_initialize(&property_.readerQos);
        property_.securityChannel.dataHolderPool = holders_;
        listener_ = DISCParticipantGenericMessageReader_listener(participant_);
    }
    // Teardown runs from the dependent to the depended upon: the channel's entities while
    // participant and service still exist, then the base fixture, and last the forwarder that the
    // service points to.
    void TearDown() override {
        // Null when creation failed or when the test has already deleted the channel itself.
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
            PRESSecurityMessageChannel_delete(channel_);
        }
        pstest::PsServiceFixture::TearDown();
        DISCGenericMessageForwarder_delete(forwarder_);
    }
    // The result is kept in channel_ even when a test only checks it, so TearDown cleans up after
    // a failed assertion. A failed creation leaves channel_ null.
    PRESSecurityMessageChannel *open() {
        channel_ =
            PRESSecurityMessageChannel_new(participant_, readerArea_, writerArea_, &property_,
                                           DISC_GENERIC_MESSAGE_TYPE_NAME, &listener_, worker_);
        return channel_;
    }
    // The service's record of a local writer's reliability and durability.
    void writerQos(void *endpoint, PRESReliabilityQosPolicy *reliability,
                   PRESDurabilityQosPolicy *durability) {
        auto *e = static_cast<PRESLocalEndpoint *>(endpoint);
        REDACursor *cursor = nullptr;
        // A failed ASSERT returns from this helper only. The caller goes on with the output values
        // it passed in, so those should start from a known state.
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &e->head.selfReference));
        // The record is reached through the modify call but only read here. If it yields null,
        // both outputs stay as they were.
        const auto *rw = static_cast<const PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw != nullptr) {
            *reliability = rw->reliability;
            *durability = rw->durability;
        }
        // Reached whether or not the record was found, so a started cursor is always finished
        // before the next table access.
        REDACursor_finish(cursor);
    }
    // Gives -1 when no cursor can be started, which keeps that failure apart from an empty table's
    // 0.
    int topicCount() {
        REDACursor *cursor = nullptr;
        if (!REDACursorPerWorker_assertAndStartCursorFnc(participant_->cursors.localTopic[0],
                                                         &cursor, nullptr, worker_)) {
            return -1;
        }
        const int count = REDACursor_getTableRecordCountFnc(cursor);
        REDACursor_finish(cursor);
        return count;
    }

    DISCGenericMessageForwarder *forwarder_ = nullptr;
    pavo::test::Pool holders_{512, 4};
    PRESSecurityMessageChannelProperty property_{};
    PRESParticipantChannelReaderListener listener_{};
    PRESSecurityMessageChannel *channel_ = nullptr;
    REDAExclusiveArea *writerArea_ = env_.area(24, "writer group");
    REDAExclusiveArea *readerArea_ = env_.area(23, "reader group");
};

TEST_F(SecurityMessageChannel, BothPairsOnTheirTopicsAndTheChannelBoundAtEnable) {
    ASSERT_NE(open(), nullptr);
    const PRESParticipantChannel &head = channel_->parent;
    struct Endpoint {
        void *endpoint;
        uint32_t objectId;
    };
    // Pairs each endpoint the channel holds with the object id it must be registered under. The
    // loop looks up the participant's own GUID with that id put in and expects the very same
    // pointer, not merely some entity.
    const Endpoint endpoints[] = {
        {head.nonSecureWriter->endpoint, PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID},
        {head.nonSecureReader->endpoint, PRES_SECURITY_CHANNEL_STATELESS_READER_ID},
        {head.secureWriter->endpoint, PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID},
        {head.secureReader->endpoint, PRES_SECURITY_CHANNEL_VOLATILE_READER_ID},
    };
    for (const Endpoint &e : endpoints) {
        ASSERT_NE(e.endpoint, nullptr) << std::hex << e.objectId;
        MIGRtpsGuid guid = participant_->guid;
        guid.objectId = e.objectId;
        EXPECT_EQ(PRESParticipant_lookupEntity(participant_, nullptr, &guid, worker_), e.endpoint)
            << std::hex << e.objectId;
    }
    EXPECT_STREQ(PRESTopic_getTopicName(head.topic, worker_),
                 PRES_SECURITY_MESSAGE_STATELESS_TOPIC_NAME);
    EXPECT_STREQ(PRESTopic_getTopicName(head.secureTopic, worker_),
                 PRES_SECURITY_MESSAGE_VOLATILE_TOPIC_NAME);
    // Both structs are reused for the second writer, whose values overwrite the first's. The
    // reliability kinds differ between the writers, so a lookup that left the old values in place
    // would fail the second check.
    PRESReliabilityQosPolicy reliability{};
    PRESDurabilityQosPolicy durability{};
    writerQos(head.nonSecureWriter->endpoint, &reliability, &durability);
    EXPECT_EQ(reliability.kind, PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT) << "stateless";
    EXPECT_EQ(durability.kind, 0);
    writerQos(head.secureWriter->endpoint, &reliability, &durability);
    EXPECT_EQ(reliability.kind, PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE) << "volatile";
    EXPECT_EQ(durability.kind, 0);

    // Lent samples are the forwarder's messages, before and after enable.
    ASSERT_NE(channel_->securityChannel, nullptr);
    EXPECT_EQ(channel_->securityChannel->forwarder, &forwarder_->forwarder);
    // Creation makes the security channel, but the participant must not see it until enable has
    // bound the writers.
    EXPECT_EQ(participant_->securityChannel, nullptr) << "registered only at enable";
    const pstest::RecordLevelEnable recordLevel;
    ASSERT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    // A repeated enable reports success as well, and the checks below hold after both calls.
    EXPECT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    EXPECT_EQ(participant_->securityChannel, channel_->securityChannel);
    EXPECT_EQ(channel_->securityChannel->statelessWriter, head.nonSecureWriter->endpoint);
    EXPECT_EQ(channel_->securityChannel->volatileWriter, head.secureWriter->endpoint);
    // The sample is requested through the participant's reference, as a user of the registered
    // channel would do it. The cast is valid because the forwarder set in SetUp supplies generic
    // messages.
    auto *m = static_cast<DISCParticipantGenericMessage *>(
        PRESSecurityChannel_getSample(participant_->securityChannel, 1, nullptr, worker_));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->messageClassId, "dds.sec.auth");
    // A lent sample has to go back to the channel it came from, and it must do so before the
    // channel is finalized below.
    EXPECT_EQ(PRESSecurityChannel_returnSample(participant_->securityChannel, m, 1, worker_), 1);
    // Finalizing deletes the channel and clears the participant's reference.
    EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
    EXPECT_EQ(participant_->securityChannel, nullptr);
    // Both topics are gone from the participant's table, not just the endpoints that used them.
    EXPECT_EQ(topicCount(), 0);
    PRESSecurityMessageChannel_delete(channel_);
    // Cleared so that TearDown does not finalize and delete the same channel a second time.
    channel_ = nullptr;
}

// A received endpoint crypto tokens message goes to the event that applies
// it as the security channel's tracked copy: the message whole, with holders
// of its own, when the reader's sample has gone back and been read again.
TEST_F(SecurityMessageChannel, AReceivedCryptoTokensMessageIsTrackedWhole) {
    ASSERT_NE(open(), nullptr);
    const pstest::RecordLevelEnable recordLevel;
    ASSERT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    auto *security = static_cast<PRESSecurityChannel *>(participant_->securityChannel);
    ASSERT_NE(security, nullptr);
    // An invented remote participant. The GUIDs of its writer and of its endpoint are made from it
    // by replacing the object id.
    const MIGRtpsGuid remote{0x0D0D0D0D, 0x0E0E0E0E, 0x0F0F0F0F, 0x000001C1};
    // Takes the GUID by value, so neither remote nor the participant's own GUID is changed.
    const auto guidOf = [](MIGRtpsGuid g, uint32_t objectId) {
        g.objectId = objectId;
        return g;
    };
    char classId[] = "DDS:Crypto:AES_GCM_GMAC";
    char name[] = "dds.cryp.keymat";
    unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The property points at the local arrays above, and sent points at the property. That memory
    // is on the stack, so sent is never passed to finalize, unlike received.
    PRESBinaryProperty binary{name, {sizeof key, sizeof key, key}, 1};
    DISCParticipantGenericMessage sent{};
    sent.sourceGuid = guidOf(remote, PRES_SECURITY_CHANNEL_VOLATILE_WRITER_ID);
    sent.sequenceNumber = {0, 3};
    sent.destinationParticipantGuid = participant_->guid;
    sent.destinationEndpointGuid = guidOf(participant_->guid, 0x00000107);
    sent.sourceEndpointGuid = guidOf(remote, 0x00000102);
    std::strcpy(sent.messageClassId, "dds.sec.datawriter_crypto_tokens");
    sent.dataCount = 1;
    sent.data[0].classId = classId;
    sent.data[0].binaryProperties = {1, 1, &binary};
    pavo::test::Stream out(1024, pavo::test::kLittle);
    ASSERT_EQ(DISCParticipantGenericMessage_serialize(out.get(), &sent), 1);
    // Kept as the reference: the tracked copy must serialize to exactly these bytes at the end.
    const std::vector<unsigned char> bytes = out.written();
    // The reader's sample, its holders from the heap as the type plugin reads them.
    DISCParticipantGenericMessage received{};
    // Each call fills the same received object, as a reader reusing its sample would. What the
    // previous read allocated must be finalized before the next call.
    const auto read = [&](const std::vector<unsigned char> &b) {
        pavo::test::Stream in(b, pavo::test::kLittle);
        return DISCParticipantGenericMessage_deserialize(&received, nullptr, in.get());
    };
    ASSERT_EQ(read(bytes), 1);
    PRESSampleInfo info{};
    info.instanceState = PRES_INSTANCE_STATE_ALIVE;
    info.validData = 1;
    const uint32_t words[3] = {remote.hostId, remote.appId, remote.instanceId};
    // Writes the remote prefix into the handle as big-endian bytes. For i = 5 the word is
    // words[1], the appId, and the shift is 24 - 8 = 16, which picks its second highest byte.
    for (int i = 0; i < 12; ++i) {
        info.publicationHandle.keyHash[i] =
            static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    constexpr int32_t kClass = PRES_SECURITY_CHANNEL_CLASS_DATAWRITER_CRYPTO_TOKENS;
    ASSERT_EQ(PRESPsService_dispatchParticipantGenericMessageSample(
                  service_, nullptr, PRES_SECURITY_CHANNEL_TYPE_NAME, kClass, nullptr, &received,
                  &info, worker_),
              1);
    ASSERT_EQ(security->trackedSamples.size, 1);
    // The cast from list node to sample node holds only while the list link is the first member of
    // the sample node.
    const auto *node = reinterpret_cast<const PRESSecurityChannelSampleNode *>(
        REDAInlineList_getFirst(&security->trackedSamples));
    ASSERT_NE(node, nullptr);
    // The same address would mean that the channel tracks the reader's own sample and not a copy.
    ASSERT_NE(node->sample, &received);
    // Releases the holders of the received sample first. A tracked copy that shared them, and had
    // not cloned them, would now point at freed memory.
    DISCParticipantGenericMessage_finalize(&received, nullptr);
    // A different source endpoint makes the second message distinguishable from the first, so
    // reading it into the same storage would show up in a copy that still depended on that
    // storage.
    sent.sourceEndpointGuid.objectId = 0x00000202;
    pavo::test::Stream other(1024, pavo::test::kLittle);
    ASSERT_EQ(DISCParticipantGenericMessage_serialize(other.get(), &sent), 1);
    ASSERT_EQ(read(other.written()), 1);
    // Serializing the tracked sample compares the header fields, the class ids and the nested
    // binary property in one step, with no list of members to keep up to date.
    pavo::test::Stream tracked(1024, pavo::test::kLittle);
    ASSERT_EQ(DISCParticipantGenericMessage_serialize(
                  tracked.get(), static_cast<const DISCParticipantGenericMessage *>(node->sample)),
              1);
    EXPECT_EQ(tracked.written(), bytes);
    DISCParticipantGenericMessage_finalize(&received, nullptr);
}

TEST_F(SecurityMessageChannel, WithoutAForwarderNothingIsLeftBehind) {
    // Taken away from the service after SetUp, so that type registration and properties are all in
    // order and the forwarder is the one thing the creation lacks.
    service_->builtinChannelForwarder = nullptr;
    // Counted beforehand, so the check is for no change and does not depend on how many topics the
    // participant had.
    const int topics = topicCount();
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(topicCount(), topics);
    MIGRtpsGuid guid = participant_->guid;
    guid.objectId = PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
    // The topics alone would not reveal a leftover endpoint, so the first writer's id is looked up
    // as well.
    EXPECT_EQ(PRESParticipant_lookupEntity(participant_, nullptr, &guid, worker_), nullptr);
    // Put back before TearDown, so the service is shut down in the state it was created in.
    service_->builtinChannelForwarder = &forwarder_->forwarder;
}

} // namespace
