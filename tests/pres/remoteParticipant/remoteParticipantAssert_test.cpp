// Asserting remote participants without authentication: a new participant
// through both steps, the re-announcement that does nothing, the refusals
// of the bootstrap step (vendor built-in endpoints, capacity, partitions),
// the stored immutable fields handed back, and the configuration step's
// failures, name check and partition re-check.
#include <gtest/gtest.h>

#include <string>

#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_qosTable.h"
#include "remoteParticipantAnnouncement.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using prestest::Announcement;

class Assertion : public prestest::RemoteParticipants {
  protected:
    void configure() override { property_.maxPartitionCumulativeCharacters = 256; }
    void SetUp() override {
        RemoteParticipants::SetUp();
        saved_ = pres::participantChannelAssertHooks();
        // The channels stand for themselves: the calls are counted and answered.
        pres::participantChannelAssertHooks() = {};
        pres::participantChannelAssertHooks().interParticipant = answer;
        pres::participantChannelAssertHooks().locatorPing = answer;
    }
    void TearDown() override {
        participant_->livelinessChannel = nullptr;
        participant_->locatorPingChannel = nullptr;
        pres::participantChannelAssertHooks() = saved_;
        RemoteParticipants::TearDown();
    }
    int assertBoth(Announcement &a, int *failReason) {
        return PRESParticipant_assertRemoteParticipant(participant_, failReason, &a.guid, &a.p,
                                                       worker_);
    }
    int bootstrap(Announcement &a, int *failReason, PRESParticipantParameter *previous = nullptr) {
        int pending = 0;
        return PRESParticipant_assertBootstrappedRemoteParticipant(
            participant_, failReason, previous, nullptr, &pending, &a.p, nullptr, nullptr, &a.guid,
            worker_);
    }
    int configured(Announcement &a, int *failReason) {
        return PRESParticipant_assertConfiguredRemoteParticipant(participant_, failReason, nullptr,
                                                                 nullptr, &a.p, nullptr, nullptr,
                                                                 &a.guid, 0, worker_);
    }
    PRESRemoteParticipantRW record(const uint32_t *prefix) {
        PRESRemoteParticipantRW out{};
        EXPECT_TRUE(withRecord(prefix, [&](PRESRemoteParticipantRW *rw) { out = *rw; }));
        return out;
    }
    void localPartition(const char *name) {
        std::string text = name;
        PRESSequenceString local{static_cast<int32_t>(text.size() + 1),
                                 static_cast<uint32_t>(text.size()), text.data()};
        ASSERT_EQ(PRESQosTable_copyPartitionFromProperty(participant_, &participant_->partitionWR,
                                                         &local, worker_),
                  1);
    }

    pres::ParticipantChannelAssertHooks saved_{};
    static int answer(void *, const uint32_t *, REDAWorker *) { return 1; }
    int channel_ = 0;
};

// A new participant is recorded with its announced values, its lease
// refreshed, and handed to the liveliness and locator ping channels once;
// an identical announcement then asserts nothing at all.
TEST_F(Assertion, NewParticipantThenIdenticalReannouncement) {
    participant_->livelinessChannel = &channel_;
    participant_->locatorPingChannel = &channel_;
    Announcement a(0x10, "alpha");
    a.p.vendorBuiltinEndpointMask = 0x8;
    a.p.leaseDuration = {20, 0};
    int failReason = 0;
    ASSERT_EQ(assertBoth(a, &failReason), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
    const PRESRemoteParticipantRW rw = record(a.prefix());
    EXPECT_EQ(rw.configReceived, 1);
    EXPECT_EQ(rw.leaseDuration.sec, 20);
    EXPECT_EQ(rw.vendorId, 0x0101);
    EXPECT_EQ(rw.metatrafficUnicastLocator.count, 1);
    EXPECT_STREQ(rw.participantName.name, "alpha");
    EXPECT_EQ(rw.transportInfoMatch, 0);
    EXPECT_NE(rw.autoLivelinessTs.sec, 0);
    const auto &hooks = pres::participantChannelAssertHooks();
    EXPECT_EQ(hooks.interParticipantAssertions, 1);
    EXPECT_EQ(hooks.locatorPingAssertions, 1);
    EXPECT_EQ(hooks.lastInterParticipantPrefix[0], 0x10u);
    // No vendor built-in endpoint bits: no service-request or monitoring pair.
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_ASSERT_REMOTE_ENDPOINT), 0);
    service_.clearCalls();
    Announcement again(0x10, "alpha");
    again.p.vendorBuiltinEndpointMask = 0x8;
    again.p.leaseDuration = {20, 0};
    ASSERT_EQ(assertBoth(again, &failReason), 1);
    EXPECT_EQ(service_.calls().size(), 0u);
    EXPECT_EQ(hooks.interParticipantAssertions, 1);
    EXPECT_EQ(hooks.locatorPingAssertions, 1);
    EXPECT_EQ(records(participant_->cursors.remoteParticipant[0], "remoteParticipant"), 1);
}

// The vendor built-in endpoint check refuses only a difference in both the
// plain and the secure configuration endpoints.
TEST_F(Assertion, VendorBuiltinEndpointMaskCheck) {
    const struct {
        uint32_t local;
        uint32_t remote;
        bool accepted;
    } rows[] = {
        // A peer of another vendor announces 0: refused only by a local
        // participant with both the plain and the secure endpoints.
        {0x000, 0x000, true},  {0x180, 0x000, true}, {0x600, 0x000, true},
        {0x780, 0x000, false}, {0x780, 0x680, true}, // differs in 0x100 only
        {0x780, 0x580, true},                        // differs in 0x200 only
        {0x780, 0x500, false},                       // differs in 0x80 and 0x200
        {0x780, 0x300, false},                       // differs in 0x80 and 0x400
    };
    uint32_t host = 0x100;
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.local << " " << row.remote);
        participant_->enabledVendorBuiltinEndpointMask = row.local;
        Announcement a(host++);
        a.p.vendorBuiltinEndpointMask = row.remote;
        int failReason = 0;
        EXPECT_EQ(bootstrap(a, &failReason), row.accepted ? 1 : 0);
        if (!row.accepted) {
            EXPECT_EQ(failReason, PRES_RETURN_NOT_MATCHING_VENDOR_BUILTIN_ENDPOINTS);
        }
        EXPECT_EQ(exists(a.prefix()), row.accepted);
    }
}

TEST_F(Assertion, TableCapacity) {
    participant_->property.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT].maximumCount =
        0;
    Announcement a(0x20);
    int failReason = 0;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(bootstrap(a, &failReason), 0);
        EXPECT_EQ(failReason, PRES_RETURN_ERROR);
        EXPECT_EQ(log.count("remoteParticipant exceed maximum count 0"), 1) << log.all("\n");
    }
    participant_->property.tables[PRES_PARTICIPANT_TABLE_SETTING_REMOTE_PARTICIPANT].maximumCount =
        -1;
    for (uint32_t host = 0x30; host < 0x40; ++host) {
        Announcement b(host);
        EXPECT_EQ(bootstrap(b, &failReason), 1);
    }
    EXPECT_EQ(records(participant_->cursors.remoteParticipant[0], "remoteParticipant"), 16);
}

// Before its configuration a known participant keeps its stored immutable
// values: a changed lease is handed back as the stored one.
TEST_F(Assertion, KnownWithoutConfigurationKeepsTheStoredLease) {
    Announcement a(0x40);
    int failReason = 0;
    ASSERT_EQ(bootstrap(a, &failReason), 1);
    Announcement b(0x40);
    b.p.leaseDuration = {99, 0};
    PRESParticipantParameter previous{};
    ASSERT_EQ(bootstrap(b, &failReason, &previous), 1);
    EXPECT_EQ(b.p.leaseDuration.sec, 10);
    EXPECT_EQ(previous.leaseDuration.sec, 10);
    EXPECT_EQ(record(a.prefix()).leaseDuration.sec, 10);
}

// A participant first known from its bootstrap data alone, then announced
// completely: the configuration it brings is recorded, not the empty one
// of the record.
TEST_F(Assertion, CompleteAnnouncementAfterBootstrapKeepsItsConfiguration) {
    Announcement a(0x48, "alpha");
    a.p.builtinEndpointMask = 0x3F;
    int failReason = 0;
    ASSERT_EQ(bootstrap(a, &failReason), 1);
    ASSERT_EQ(record(a.prefix()).configReceived, 0);
    Announcement b(0x48, "alpha");
    b.p.builtinEndpointMask = 0x3F;
    b.p.leaseDuration = {99, 0};
    ASSERT_EQ(assertBoth(b, &failReason), 1);
    const PRESRemoteParticipantRW rw = record(a.prefix());
    EXPECT_EQ(rw.configReceived, 1);
    EXPECT_EQ(rw.builtinEndpointMask, 0x3Fu);
    ASSERT_NE(rw.participantName.name, nullptr);
    EXPECT_STREQ(rw.participantName.name, "alpha");
    EXPECT_EQ(rw.leaseDuration.sec, 10); // the bootstrap value stays
    // Announced again, it is the same participant: nothing fails.
    Announcement c(0x48, "alpha");
    c.p.builtinEndpointMask = 0x3F;
    EXPECT_EQ(assertBoth(c, &failReason), 1);
    EXPECT_EQ(failReason, PRES_RETURN_OK);
}

// A known participant with its configuration: the bootstrap step leaves
// the lease and the endpoints alone.
TEST_F(Assertion, KnownWithConfigurationTouchesNothing) {
    Announcement a(0x48);
    int failReason = 0;
    ASSERT_EQ(assertBoth(a, &failReason), 1);
    ASSERT_TRUE(withRecord(a.prefix(), [](PRESRemoteParticipantRW *rw) {
        rw->autoLivelinessTs = {1, 0};
    }));
    service_.clearCalls();
    Announcement b(0x48);
    EXPECT_EQ(bootstrap(b, &failReason), 1);
    EXPECT_EQ(record(a.prefix()).autoLivelinessTs.sec, 1);
    EXPECT_EQ(service_.calls().size(), 0u);
}

TEST_F(Assertion, PartitionsOnBootstrap) {
    localPartition("A");
    Announcement a(0x50);
    a.setPartitions("B");
    int failReason = 0;
    EXPECT_EQ(bootstrap(a, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_MATCHING_PARTITION);
    EXPECT_FALSE(exists(a.prefix()));
    // Known and changed (no configuration yet), no longer matching: removed.
    Announcement b(0x51);
    b.setPartitions("A");
    ASSERT_EQ(bootstrap(b, &failReason), 1);
    Announcement c(0x51);
    c.setPartitions("B");
    EXPECT_EQ(bootstrap(c, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_MATCHING_PARTITION);
    EXPECT_FALSE(exists(b.prefix()));
}

TEST_F(Assertion, ConfigurationFailures) {
    Announcement unknown(0x60);
    int failReason = 0;
    EXPECT_EQ(configured(unknown, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_NOT_FOUND);
    // A lease that differs from the bootstrap data: refused, the participant
    // stays.
    Announcement a(0x61);
    ASSERT_EQ(bootstrap(a, &failReason), 1);
    Announcement otherLease(0x61);
    otherLease.p.leaseDuration = {30, 0};
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(configured(otherLease, &failReason), 0);
        EXPECT_EQ(log.count("compare remote participant 0x00000061,0x00000062,0x00000063 "
                            "immutable bootstrap RW"),
                  1)
            << log.all("\n");
    }
    EXPECT_EQ(failReason, PRES_RETURN_ERROR);
    EXPECT_TRUE(exists(a.prefix()));
    EXPECT_EQ(record(a.prefix()).configReceived, 0);
    ASSERT_EQ(configured(a, &failReason), 1);
    // Another name later fails; the same name clears unregistered.
    ASSERT_TRUE(withRecord(a.prefix(), [](PRESRemoteParticipantRW *rw) { rw->unregistered = 1; }));
    Announcement renamed(0x61, "renamed");
    EXPECT_EQ(configured(renamed, &failReason), 0);
    EXPECT_EQ(record(a.prefix()).unregistered, 1);
    Announcement same(0x61);
    EXPECT_EQ(configured(same, &failReason), 1);
    EXPECT_EQ(record(a.prefix()).unregistered, 0);
}

// A later configuration whose partitions no longer match succeeds and
// posts one removal event, which removes the participant on the event
// thread.
TEST_F(Assertion, LaterConfigurationWithOtherPartitionsPostsTheRemoval) {
    localPartition("A");
    Announcement a(0x70);
    a.setPartitions("A");
    int failReason = 0;
    ASSERT_EQ(assertBoth(a, &failReason), 1);
    Announcement b(0x70);
    b.setPartitions("B");
    EXPECT_EQ(configured(b, &failReason), 1);
    EXPECT_TRUE(exists(a.prefix()));
    fire();
    EXPECT_FALSE(exists(a.prefix()));
}

// The default locators changed with a previous announcement: the service
// updates the user endpoints' locators; the first assertion does not.
TEST_F(Assertion, ChangedDefaultLocatorsUpdateTheUserEndpoints) {
    Announcement a(0x80);
    int failReason = 0;
    ASSERT_EQ(assertBoth(a, &failReason), 1);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS), 0);
    Announcement b(0x80);
    b.p.defaultUnicastLocator.locators[0].port = 9000;
    ASSERT_EQ(configured(b, &failReason), 1);
    EXPECT_EQ(service_.count(PRES_SERVICE_SLOT_UPDATE_REMOTE_ENDPOINTS_UNICAST_LOCATORS), 1);
}

} // namespace
