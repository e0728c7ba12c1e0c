// The security message endpoints over a real participant and pub/sub
// service with the generic message type and forwarder: the four endpoints
// with their ids, topics and QoS, the security channel bound to the two
// writers and registered in the participant at enable, and a creation
// without a forwarder that leaves the participant's tables as they were.
#include <gtest/gtest.h>

#include <cstring>

#include "../pres/psService/psServiceFixture.h"
#include "disc/disc_genericMessage.h"
#include "discFixture.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantType.h"
#include "pres/pres_securityMessageChannel.h"
#include "pres/pres_topic.h"

namespace {

class SecurityMessageChannel : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        forwarder_ = DISCGenericMessageForwarder_new();
        ASSERT_NE(forwarder_, nullptr);
        serviceProperty_.builtinChannelForwarder = &forwarder_->forwarder;
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        PRESTypePlugin **plugin = DISCParticipantGenericMessageTypePlugin_assert(1);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(PRESParticipant_registerType(participant_, nullptr, *plugin,
                                               DISC_GENERIC_MESSAGE_TYPE_NAME, nullptr, worker_),
                  1);
        PRESPsSrWriterProperty_initialize(&property_.writerQos);
        PRESPsSrReaderProperty_initialize(&property_.readerQos);
        property_.securityChannel.dataHolderPool = holders_;
        listener_ = DISCParticipantGenericMessageReader_listener(participant_);
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
            PRESSecurityMessageChannel_delete(channel_);
        }
        pstest::PsServiceFixture::TearDown();
        DISCGenericMessageForwarder_delete(forwarder_);
    }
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
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service_->cursors.writer[0],
                                                                &cursor, nullptr, worker_));
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor, nullptr, &e->head.selfReference));
        const auto *rw = static_cast<const PRESPsServiceWriterRW *>(
            REDACursor_modifyReadWriteArea(cursor, nullptr));
        if (rw != nullptr) {
            *reliability = rw->reliability;
            *durability = rw->durability;
        }
        REDACursor_finish(cursor);
    }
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
    EXPECT_EQ(participant_->securityChannel, nullptr) << "registered only at enable";
    const pstest::RecordLevelEnable recordLevel;
    ASSERT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    EXPECT_EQ(PRESSecurityMessageChannel_enable(channel_, worker_), 1);
    EXPECT_EQ(participant_->securityChannel, channel_->securityChannel);
    EXPECT_EQ(channel_->securityChannel->statelessWriter, head.nonSecureWriter->endpoint);
    EXPECT_EQ(channel_->securityChannel->volatileWriter, head.secureWriter->endpoint);
    auto *m = static_cast<DISCParticipantGenericMessage *>(
        PRESSecurityChannel_getSample(participant_->securityChannel, 1, nullptr, worker_));
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->messageClassId, "dds.sec.auth");
    EXPECT_EQ(PRESSecurityChannel_returnSample(participant_->securityChannel, m, 1, worker_), 1);
    // Finalizing deletes the channel and clears the participant's reference.
    EXPECT_EQ(PRESSecurityMessageChannel_finalizeEntities(channel_, worker_), 1);
    EXPECT_EQ(participant_->securityChannel, nullptr);
    EXPECT_EQ(topicCount(), 0);
    PRESSecurityMessageChannel_delete(channel_);
    channel_ = nullptr;
}

TEST_F(SecurityMessageChannel, WithoutAForwarderNothingIsLeftBehind) {
    service_->builtinChannelForwarder = nullptr;
    const int topics = topicCount();
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(topicCount(), topics);
    MIGRtpsGuid guid = participant_->guid;
    guid.objectId = PRES_SECURITY_CHANNEL_STATELESS_WRITER_ID;
    EXPECT_EQ(PRESParticipant_lookupEntity(participant_, nullptr, &guid, worker_), nullptr);
    service_->builtinChannelForwarder = &forwarder_->forwarder;
}

} // namespace
