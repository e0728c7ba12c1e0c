// Removing and unregistering remote participants: the channels refusing a
// removal, the own and unknown prefixes, unregistration with and without
// purging, the pub/sub service's removal operation once per removal, and
// the removal of the participants whose partitions no longer match.
#include <gtest/gtest.h>

#include <string>

#include "liveliness/LivelinessI.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_qosTable.h"
#include "remoteParticipantFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class Removal : public prestest::RemoteParticipants {
  protected:
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    void TearDown() override {
        participant_->livelinessChannel = nullptr;
        participant_->locatorPingChannel = nullptr;
        RemoteParticipants::TearDown();
    }
    void add(const uint32_t *prefix, MOXNtpTime lease = {10, 0}, const char *partition = nullptr) {
        PRESRemoteParticipantRW rw{};
        rw.leaseDuration = lease;
        rw.autoLivelinessTs = clock_.now();
        if (partition != nullptr) {
            std::string text = partition;
            PRESSequenceString sequence{static_cast<int32_t>(text.size() + 1),
                                        static_cast<uint32_t>(text.size()), text.data()};
            ASSERT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &rw.partitionReference,
                                                             &sequence, worker_),
                      1);
        }
        ASSERT_TRUE(insert(prefix, rw));
    }
    int remove(const uint32_t *prefix, int *failReason) {
        const int result =
            PRESParticipant_removeRemoteParticipant(participant_, failReason, prefix, worker_);
        cleanup();
        return result;
    }
    int unregister(const uint32_t *prefix, int *failReason) {
        const int result =
            PRESParticipant_unregisterRemoteParticipant(participant_, failReason, prefix, worker_);
        cleanup();
        return result;
    }
    int removals() { return service_.count(PRES_SERVICE_SLOT_REMOVE_MATCHING_REMOTE_ENDPOINTS); }

    const uint32_t a_[3] = {0x0A000001, 2, 3};
    const uint32_t b_[3] = {0x0A000001, 2, 4};
    const uint32_t c_[3] = {0x0A000001, 2, 5};
};

TEST_F(Removal, ChannelRefusingTheRemovalKeepsTheRecord) {
    add(a_);
    // The liveliness channel removes the remote liveliness endpoints, which
    // the service refuses at first.
    PRESInterParticipant channel{};
    channel.participant = participant_;
    participant_->livelinessChannel = &channel;
    service_.setResult(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, 0);
    LogCapture log(PRESLog_setBitmaps);
    int failReason = 0;
    EXPECT_EQ(remove(a_, &failReason), 0);
    EXPECT_TRUE(exists(a_));
    EXPECT_EQ(log.count("Remote DP (GUID: 0x0A000001,0x00000002,0x00000003) from inter-participant "
                        "channel."),
              1)
        << log.all("\n");
    EXPECT_EQ(log.count("from builtin channels."), 1);

    service_.setResult(PRES_SERVICE_SLOT_REMOVE_REMOTE_ENDPOINT, 1);
    EXPECT_EQ(remove(a_, &failReason), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    EXPECT_FALSE(exists(a_));
    EXPECT_EQ(removals(), 2) << "operation 11 once per removal";
}

TEST_F(Removal, OwnPrefixIsNotFoundWithoutAWarningAndAnUnknownOneWithIt) {
    const uint32_t own[3] = {participant_->guid.hostId, participant_->guid.appId,
                             participant_->guid.instanceId};
    LogCapture log(PRESLog_setBitmaps);
    int failReason = 0;
    EXPECT_EQ(remove(own, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    EXPECT_EQ(log.count("Remote DP has been removed."), 0) << log.all("\n");
    EXPECT_EQ(remove(a_, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    EXPECT_EQ(log.count("Remote DP has been removed."), 1) << log.all("\n");
}

TEST_F(Removal, UnregisteringTwiceKeepsTheFlagAndAnInfiniteLeaseIsNeverPurged) {
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    add(a_, MOX_NTP_TIME_INFINITE);
    clock_.advanceSeconds(100000);
    int failReason = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(unregister(a_, &failReason), 1);
        EXPECT_EQ(failReason, PRES_RETURN_OK);
    }
    int32_t flag = 0;
    ASSERT_TRUE(withRecord(a_, [&](PRESRemoteParticipantRW *rw) { flag = rw->unregistered; }));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(removals(), 0);
    EXPECT_EQ(unregister(b_, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
}

TEST_F(Removal, UnregisteringAnExpiredParticipantRemovesItOnlyWithPurgingOn) {
    add(a_, {3, 0});
    add(b_, {3, 0});
    clock_.advanceSeconds(3);
    int failReason = 0;
    participant_->property.parameter.remoteParticipantPurgeKind = 0;
    EXPECT_EQ(unregister(a_, &failReason), 1);
    EXPECT_TRUE(exists(a_));
    participant_->property.parameter.remoteParticipantPurgeKind = 1;
    EXPECT_EQ(unregister(b_, &failReason), 1);
    EXPECT_FALSE(exists(b_));
    EXPECT_EQ(removals(), 1);
}

TEST_F(Removal, APartitionChangeRemovesExactlyTheParticipantsThatNoLongerMatch) {
    add(a_, {10, 0}, "A");
    add(b_, {10, 0}, "B");
    add(c_); // no partitions: matched against the empty list
    char partition[] = "A";
    PRESSequenceString local{static_cast<int32_t>(sizeof(partition)), 1, partition};
    ASSERT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &participant_->partitionWR,
                                                     &local, worker_),
              1);
    uint32_t change[2] = {0, 0};
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(PRESParticipant_removeUnmatchedRemoteParticipants(participant_, change, worker_), 1);
    cleanup();
    EXPECT_TRUE(exists(a_));
    EXPECT_FALSE(exists(b_));
    EXPECT_FALSE(exists(c_));
    EXPECT_EQ(removals(), 2);
    EXPECT_EQ(log.count("with partitions (\"B\") does not match with local DP"), 1)
        << log.all("\n");
}

} // namespace
