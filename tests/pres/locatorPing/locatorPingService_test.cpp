// The locator ping channel over a real participant and pub/sub service: a
// ping received into the enabled reader's queue gets to the channel
// through the service's own data-available dispatch.
#include <gtest/gtest.h>

#include <string>

#include "../psWriter/psWriterEnableFixture.h"
#include "cdr/cdr_stream.h"
#include "locatorPing/LocatorPingI.h"
#include "mig/mig_receivedSample.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_log.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class LocatorPingOverService : public pwtest::EnableFixture {
  protected:
    void SetUp() override {
        pwtest::EnableFixture::SetUp();
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        int reason = 0;
        ASSERT_EQ(pstest::slot<PRESServiceLifecycleFnc>(service_, PRES_SERVICE_SLOT_ENABLE)(
                      &service_->parent, &reason, worker_),
                  1);
    }
    void TearDown() override {
        if (channel_ != nullptr) {
            EXPECT_EQ(PRESLocatorPingChannel_shutdown(channel_, worker_), 1);
            PRESLocatorPingChannel_delete(channel_, worker_);
        }
        pwtest::EnableFixture::TearDown();
    }

    // The channel without events, enabled.
    void open() {
        PRESLocatorPingChannelProperty property{};
        property.pingPeriod = MOX_NTP_TIME_INFINITE;
        property.checkLocalLocatorsPeriod = MOX_NTP_TIME_INFINITE;
        channel_ = PRESLocatorPingChannel_new(participant_, PRESParticipant_getFacade(participant_),
                                              serviceArea_, serviceArea_, &property, worker_);
        ASSERT_NE(channel_, nullptr);
        ASSERT_EQ(PRESLocatorPingChannel_enable(channel_, worker_), 1);
    }
    // One ping naming participant named, as writer's first sample in the
    // reader's queue for it.
    void receivePing(PRESPsReader *reader, const MIGRtpsGuid &writer, const MIGRtpsGuid &named) {
        PRESLocatorPingMessage ping;
        PRESLocatorPingMessage_initialize(&ping);
        ping.guid = {named.hostId, named.appId, named.instanceId, 0x1C1};
        ping.locator.kind = 1;
        ping.locator.port = 7410;
        std::string payload(64, '\0');
        MOXCdrStream stream;
        MOXCdrStream_init(&stream);
        MOXCdrStream_setBuffer(&stream, payload.data(), static_cast<uint32_t>(payload.size()));
        ASSERT_EQ(PRESLocatorPingMessagePlugin_serialize(nullptr, &ping, &stream, 1, 1, 1, nullptr),
                  1);
        payload.resize(static_cast<size_t>(stream.currentPosition - stream.buffer));
        ASSERT_EQ(PRESPsReader_addRemoteWriterQueue(reader, &writer, nullptr, worker_), 1);
        const MOXNtpTime timestamp{10, 0};
        MIGReceivedSample received{};
        received.sn = REDASequenceNumber{0, 1};
        received.secondSn = received.sn;
        received.coherentSetSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        received.groupCoherentSetSn = received.coherentSetSn;
        received.sourceTimestampPresent = 1;
        received.sourceTimestamp = &timestamp;
        received.submessageFlags = 0x04 | 0x01; // data, little-endian
        MOXCdrStream_init(&received.inlineQosStream);
        received.serializedData = REDABuffer{static_cast<int32_t>(payload.size()), payload.data()};
        received.senderGuid = writer;
        ASSERT_EQ(PRESPsReader_addSampleToRemoteWriterQueue(reader, &received, &writer, worker_),
                  1);
    }

    // The channel's and the groups' areas are the service's, as the
    // discovery channels' are: the ping event writes and pushes the
    // destinations into the service with the channel's area held.
    PRESLocatorPingChannel *channel_ = nullptr;
};

// A ping received from a participant leaves its instance in the reader
// until the participant is removed.
TEST_F(LocatorPingOverService, ARemovedParticipantsPingInstanceIsPurged) {
    ASSERT_NO_FATAL_FAILURE(open());
    const MIGRtpsGuid writer{0x01020304u, 0x05060708u, 0x090A0B0Cu, PRES_LOCATOR_PING_WRITER_OID};
    auto *reader = static_cast<PRESPsReader *>(channel_->reader->endpoint);
    ASSERT_NO_FATAL_FAILURE(receivePing(reader, writer, writer));
    PRESLocatorPingMessage key;
    PRESLocatorPingMessage_initialize(&key);
    key.guid = {writer.hostId, writer.appId, writer.instanceId, 0x1C1};
    const auto instanceKind = [&] {
        PRESInstanceHandle handle = PRES_INSTANCE_HANDLE_NIL;
        PRESPsReader_lookupInstance(reader, &key, &handle, worker_);
        return handle.kind;
    };
    ASSERT_NE(instanceKind(), 0) << "the ping's instance";
    const uint32_t prefix[3] = {writer.hostId, writer.appId, writer.instanceId};
    ASSERT_EQ(PRESLocatorPingChannel_removeRemoteParticipant(channel_, prefix, nullptr, nullptr,
                                                             nullptr, nullptr, worker_),
              1);
    EXPECT_EQ(instanceKind(), 0);
}

// A ping that names a participant other than its writer's reaches the
// channel, which drops and counts it. The built-in subscriber's mask holds
// data on readers with no listener there, so a reader that does not skip
// it never hears of its data.
TEST_F(LocatorPingOverService, AReceivedPingReachesTheChannel) {
    ASSERT_NO_FATAL_FAILURE(open());

    const MIGRtpsGuid writer{0x01020304u, 0x05060708u, 0x090A0B0Cu, PRES_LOCATOR_PING_WRITER_OID};
    const MIGRtpsGuid named{0x0A0A0A0Au, 0x0B0B0B0Bu, 0x0C0C0C0Cu, 0x1C1};
    auto *reader = static_cast<PRESPsReader *>(channel_->reader->endpoint);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_NO_FATAL_FAILURE(receivePing(reader, writer, named));
    EXPECT_EQ(channel_->forgedPrefixCount, 1) << "the ping never reached the channel";
    EXPECT_EQ(log.count("Failed to take"), 0) << log.all("\n");
}

} // namespace
