// Asserting remote participants without authentication: a new participant
// through both steps, the re-announcement that does nothing, the refusals
// of the bootstrap step (vendor built-in endpoints, capacity, partitions),
// the stored immutable fields handed back, and the configuration step's
// failures, name check and partition re-check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../participant/participantSecurityFixture.h"
#include "pres/participantChannelStandIns.hpp"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_property.h"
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
        saved_ = pavo::pres::participantChannelAssertHooks();
        // The channels stand for themselves: the calls are counted and answered.
        pavo::pres::participantChannelAssertHooks() = {};
        pavo::pres::participantChannelAssertHooks().interParticipant = answer;
        pavo::pres::participantChannelAssertHooks().locatorPing = answer;
    }
    void TearDown() override {
        participant_->livelinessChannel = nullptr;
        participant_->locatorPingChannel = nullptr;
        pavo::pres::participantChannelAssertHooks() = saved_;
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

    pavo::pres::ParticipantChannelAssertHooks saved_{};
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
    const auto &hooks = pavo::pres::participantChannelAssertHooks();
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

// A re-announcement is checked against the ignore table as it is then: an
// entry made after earlier re-announcements (which leaves the record in
// place) refuses the next one, and the record stays as it was.
TEST_F(Assertion, ReannouncementSeesALaterIgnoreEntry) {
    Announcement a(0x90);
    int failReason = 0;
    ASSERT_EQ(assertBoth(a, &failReason), 1);
    for (int i = 0; i < 2; ++i) {
        Announcement again(a);
        ASSERT_EQ(assertBoth(again, &failReason), 1);
    }
    ASSERT_EQ(PRESParticipant_assertEntityToIgnoreTable(participant_, &a.guid, worker_), 1);
    Announcement refused(a);
    EXPECT_EQ(assertBoth(refused, &failReason), 0);
    EXPECT_EQ(failReason, PRES_RETURN_IGNORED);
    EXPECT_TRUE(exists(a.prefix()));
    EXPECT_EQ(record(a.prefix()).configReceived, 1);
}

// Re-announcements through PRESParticipant_assertRemoteParticipant give
// what the two steps give one after the other: the result, the reason, the
// record, the announcement handed back and the service calls, for each
// kind of change against a configured record.
TEST_F(Assertion, ReannouncementGivesWhatTheTwoStepsGive) {
    struct Case {
        const char *what;
        void (*change)(Announcement &);
        int channelCalls; // liveliness and locator ping
        size_t serviceCalls;
    };
    static unsigned char data[4] = {1, 2, 3, 4};
    const Case cases[] = {
        {"identical", [](Announcement &) {}, 0, 0},
        {"default port", [](Announcement &a) { a.p.defaultUnicastLocator.locators[0].port = 9000; },
         1, 1},
        {"metatraffic added",
         [](Announcement &a) {
             a.p.metatrafficUnicastLocator.count = 2;
             a.p.metatrafficUnicastLocator.locators[1] = prestest::udpLocator(0x0A0000AA, 7412);
         },
         2, 0},
        {"default list emptied", [](Announcement &a) { a.p.defaultUnicastLocator.count = 0; }, 1,
         1},
        {"metatraffic multicast",
         [](Announcement &a) {
             a.p.metatrafficMulticastLocator.count = 1;
             a.p.metatrafficMulticastLocator.locators[0] = prestest::udpLocator(0xEFFF0001, 7400);
         },
         2, 0},
        {"vendor mask", [](Announcement &a) { a.p.vendorBuiltinEndpointMask = 0x0; }, 0, 6},
        {"combine always", [](Announcement &a) { a.p.vendorBuiltinEndpointMask = 0x20048; }, 0, 6},
        {"user data",
         [](Announcement &a) {
             a.p.userDataQosPolicy = {sizeof(data), 4, data};
         },
         0, 0},
        {"partitions", [](Announcement &a) { a.setPartitions("B"); }, 0, 0},
        {"lease",
         [](Announcement &a) {
             a.p.leaseDuration = {11, 0};
         },
         0, 0},
        {"name", [](Announcement &a) { a.setName("other"); }, 0, 0},
        {"count out of range", [](Announcement &a) { a.p.defaultUnicastLocator.count = 17; }, 0, 0},
        {"properties",
         [](Announcement &a) {
             static prestest::Properties properties;
             if (properties.policy().properties.length == 0) {
                 properties.add("some.key", "value");
             }
             a.p.propertyQosPolicy = properties.policy();
         },
         0, 0},
    };
    participant_->livelinessChannel = &channel_;
    participant_->locatorPingChannel = &channel_;
    const auto &hooks = pavo::pres::participantChannelAssertHooks();
    uint32_t host = 0xA0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Two records announced alike, one re-announced in one call and
        // one through the two steps.
        Announcement first(host), second(host + 8);
        first.p.vendorBuiltinEndpointMask = 0x8; // the locator ping channel's bit
        std::memcpy(static_cast<void *>(&second.p), &first.p, sizeof(first.p));
        second.p.participantName.name = second.name;
        second.p.partitionQosPolicy.buffer = second.partitions;
        int reason = 0;
        ASSERT_EQ(assertBoth(first, &reason), 1);
        ASSERT_EQ(assertBoth(second, &reason), 1);
        // A first re-announcement leaves each record as later ones find it.
        Announcement warmFirst(first), warmSecond(second);
        ASSERT_EQ(assertBoth(warmFirst, &reason), 1);
        ASSERT_EQ(assertBoth(warmSecond, &reason), 1);
        Announcement one(first), two(second);
        c.change(one);
        c.change(two);
        service_.clearCalls();
        int channelCalls = hooks.interParticipantAssertions + hooks.locatorPingAssertions;
        int oneReason = -1;
        const int oneResult = assertBoth(one, &oneReason);
        const size_t oneCalls = service_.calls().size();
        const int oneChannelCalls =
            hooks.interParticipantAssertions + hooks.locatorPingAssertions - channelCalls;
        channelCalls = hooks.interParticipantAssertions + hooks.locatorPingAssertions;
        service_.clearCalls();
        int twoReason = -1;
        int pending = 0;
        int twoResult = PRESParticipant_assertBootstrappedRemoteParticipant(
            participant_, &twoReason, nullptr, nullptr, &pending, &two.p, nullptr, nullptr,
            &two.guid, worker_);
        if (twoResult != 0) {
            twoResult = PRESParticipant_assertConfiguredRemoteParticipant(
                participant_, &twoReason, nullptr, nullptr, &two.p, nullptr, nullptr, &two.guid,
                pending, worker_);
        }
        EXPECT_EQ(oneResult, twoResult);
        EXPECT_EQ(oneReason, twoReason);
        EXPECT_EQ(oneCalls, service_.calls().size());
        EXPECT_EQ(oneChannelCalls, c.channelCalls);
        EXPECT_EQ(oneCalls, c.serviceCalls);
        EXPECT_EQ(oneChannelCalls,
                  hooks.interParticipantAssertions + hooks.locatorPingAssertions - channelCalls);
        for (auto list : {&PRESParticipantParameter::metatrafficUnicastLocator,
                          &PRESParticipantParameter::defaultUnicastLocator}) {
            EXPECT_EQ(std::memcmp(&(one.p.*list), &(two.p.*list), sizeof(one.p.*list)), 0);
        }
        EXPECT_EQ(one.p.participantSecurityTokens.identityToken.classId,
                  two.p.participantSecurityTokens.identityToken.classId);
        const PRESRemoteParticipantRW a = record(one.prefix());
        const PRESRemoteParticipantRW b = record(two.prefix());
        EXPECT_EQ(a.configReceived, b.configReceived);
        EXPECT_EQ(a.unregistered, b.unregistered);
        EXPECT_EQ(a.vendorBuiltinEndpointMask, b.vendorBuiltinEndpointMask);
        EXPECT_EQ(a.transportInfoMatch, b.transportInfoMatch);
        EXPECT_EQ(a.leaseDuration.sec, b.leaseDuration.sec);
        EXPECT_EQ(a.userDataQosPolicy.length, b.userDataQosPolicy.length);
        EXPECT_EQ(PRESPropertyQosPolicy_compare(&a.propertyQosPolicy, &b.propertyQosPolicy), 0);
        EXPECT_EQ(a.partitionReference.index, b.partitionReference.index);
        EXPECT_STREQ(a.participantName.name, b.participantName.name);
        for (auto list : {&PRESRemoteParticipantRW::metatrafficUnicastLocator,
                          &PRESRemoteParticipantRW::defaultUnicastLocator}) {
            EXPECT_EQ(std::memcmp(&(a.*list), &(b.*list), sizeof(a.*list)), 0);
        }
        for (auto list : {&PRESRemoteParticipantRW::metatrafficMulticastLocator,
                          &PRESRemoteParticipantRW::defaultMulticastLocator}) {
            EXPECT_EQ(std::memcmp(&(a.*list), &(b.*list), sizeof(a.*list)), 0);
        }
        host += 0x10;
    }
}

// A re-announcement repeating partitions that matched before checks them
// again once either side's partitions changed: a local change the
// re-announcement meets, as a remote one, posts the removal.
TEST_F(Assertion, RepeatedPartitionsAreCheckedAgainAfterAChange) {
    for (const bool localChange : {true, false}) {
        SCOPED_TRACE(localChange ? "local change" : "remote change");
        localPartition("A");
        Announcement a(localChange ? 0xC0 : 0xC8);
        a.setPartitions("A");
        int reason = 0;
        ASSERT_EQ(assertBoth(a, &reason), 1);
        for (int i = 0; i < 3; ++i) {
            Announcement again(a);
            ASSERT_EQ(assertBoth(again, &reason), 1);
        }
        fire();
        ASSERT_TRUE(exists(a.prefix()));
        Announcement next(a);
        if (localChange) {
            localPartition("B");
        } else {
            next.setPartitions("B");
        }
        EXPECT_EQ(assertBoth(next, &reason), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
        EXPECT_TRUE(exists(a.prefix()));
        fire();
        EXPECT_FALSE(exists(a.prefix()));
    }
}

} // namespace
