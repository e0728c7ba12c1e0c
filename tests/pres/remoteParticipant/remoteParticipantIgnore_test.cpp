// Locator-driven lookups and ignoring of remote participants: the locator
// scan's matching rules and counters, removal and ignoring through a
// locator, un-ignoring, the bounded ignore table with its replacement of
// the least recently seen entry, and the subject-name entries.
#include <gtest/gtest.h>

#include <functional>

#include "pres/pres_participantEndpoint.h"
#include "pres/pres_remoteParticipantSecurity.h"
#include "remoteParticipantAnnouncement.h"

namespace {

using prestest::Announcement;
using prestest::udpLocator;

class Ignoring : public prestest::RemoteParticipants {
  protected:
    void add(const uint32_t *prefix, const MOXNetioLocator &unicast, int32_t configReceived,
             const MOXNetioLocator *multicast = nullptr) {
        PRESRemoteParticipantRW rw{};
        rw.metatrafficUnicastLocator.count = 1;
        rw.metatrafficUnicastLocator.locators[0] = unicast;
        if (multicast != nullptr) {
            rw.metatrafficMulticastLocator.count = 1;
            rw.metatrafficMulticastLocator.locators[0] = *multicast;
        }
        rw.configReceived = configReceived;
        ASSERT_TRUE(insert(prefix, rw));
    }
    bool ignored(const uint32_t *prefix, int *failReason = nullptr,
                 const PRESParticipantParameter *p = nullptr) {
        int flag = 0;
        int reason = 0;
        EXPECT_EQ(PRESParticipant_isRemoteParticipantIgnored(participant_, &flag, &reason, prefix,
                                                             p, worker_),
                  1);
        if (failReason != nullptr) {
            *failReason = reason;
        }
        return flag != 0;
    }
    int ignore(const uint32_t *prefix, int32_t kind = 0) {
        return PRESParticipant_ignoreRemoteParticipantWithParams(participant_, prefix, kind,
                                                                 worker_);
    }
    void counts(const MOXNetioLocator &locator, int32_t *configured, int32_t *bootstrap) {
        ASSERT_EQ(PRESParticipant_getDiscoveryLocatorRemoteParticipantRefCount(
                      participant_, configured, bootstrap, &locator, worker_),
                  1);
    }
    static MOXNetioLocator multicast(uint32_t port) {
        return udpLocator(0xEF000001, port); // 239.0.0.1
    }

    const uint32_t a_[3] = {0xA0, 0xA1, 0xA2};
    const uint32_t b_[3] = {0xB0, 0xB1, 0xB2};
    const uint32_t c_[3] = {0xC0, 0xC1, 0xC2};
};

TEST_F(Ignoring, LocatorCountsFollowTheMatchingRules) {
    int32_t configured = -1;
    int32_t bootstrap = -1;
    // Not enabled: 0 and 0 whatever the table holds.
    add(a_, udpLocator(0x0A000001, 7410), 1);
    counts(udpLocator(0x0A000001, 7410), &configured, &bootstrap);
    EXPECT_EQ(configured, 0);
    EXPECT_EQ(bootstrap, 0);
    participant_->state = PRES_PARTICIPANT_STATE_ENABLED;
    const MOXNetioLocator group = multicast(7400);
    add(b_, udpLocator(0x0A000002, 7410), 0, &group);
    MOXNetioLocator wanA = udpLocator(0x0A000003, 7410);
    wanA.kind = 0x01000001;
    add(c_, wanA, 1);
    const struct {
        MOXNetioLocator locator;
        int32_t configured;
        int32_t bootstrap;
    } rows[] = {
        {udpLocator(0x0A000001, 7410), 1, 0}, // configured record
        {udpLocator(0x0A000001, 7411), 0, 0}, // another port
        {udpLocator(0x0A000002, 7410), 0, 1}, // configuration not yet received
        {group, 0, 1},                        // in the metatraffic multicast list
        {udpLocator(0x0A000009, 7400), 0, 0},
        {[&] {
             MOXNetioLocator wan = wanA;
             wan.port = 9999; // UDPv4_WAN: the port is not compared
             return wan;
         }(),
         1, 0},
    };
    for (const auto &row : rows) {
        configured = bootstrap = -1;
        counts(row.locator, &configured, &bootstrap);
        EXPECT_EQ(configured, row.configured) << row.locator.port;
        EXPECT_EQ(bootstrap, row.bootstrap) << row.locator.port;
    }
    // A unicast locator never matches a multicast list.
    const uint32_t d[3] = {0xD0, 0xD1, 0xD2};
    const MOXNetioLocator unicastAsGroup = udpLocator(0x0A000004, 7400);
    add(d, udpLocator(0x0A000005, 7410), 1, &unicastAsGroup);
    counts(unicastAsGroup, &configured, &bootstrap);
    EXPECT_EQ(configured, 0);
    EXPECT_EQ(bootstrap, 0);
}

TEST_F(Ignoring, RemovingFromALocatorIgnoresItAndUnignoringUndoes) {
    add(a_, udpLocator(0x0A000001, 7410), 1);
    add(b_, udpLocator(0x0A000001, 7410), 0);
    add(c_, udpLocator(0x0A000002, 7410), 1);
    const MOXNetioLocator locator = udpLocator(0x0A000001, 7410);
    ASSERT_EQ(PRESParticipant_removeRemoteParticipantFromLocator(participant_, &locator, nullptr,
                                                                 worker_),
              1);
    cleanup();
    EXPECT_FALSE(exists(a_));
    EXPECT_FALSE(exists(b_));
    EXPECT_TRUE(exists(c_));
    EXPECT_EQ(records(participant_->cursors.ignoredLocator, "ignoredLocator"), 1);
    // A later announcement through the locator is reported as such.
    Announcement announcement(0xE0);
    announcement.p.metatrafficUnicastLocator.locators[0] = locator;
    int reason = 0;
    const uint32_t e[3] = {0xE0, 0xE1, 0xE2};
    EXPECT_TRUE(ignored(e, &reason, &announcement.p));
    EXPECT_EQ(reason, PRES_RETURN_REMOVED_LOCATOR);
    // An unused locator is still recorded; un-ignoring a locator never
    // ignored succeeds.
    const MOXNetioLocator unused = udpLocator(0x0A0000FF, 7410);
    ASSERT_EQ(
        PRESParticipant_removeRemoteParticipantFromLocator(participant_, &unused, nullptr, worker_),
        1);
    EXPECT_EQ(records(participant_->cursors.ignoredLocator, "ignoredLocator"), 2);
    const MOXNetioLocator never = udpLocator(0x0A0000FE, 7410);
    EXPECT_EQ(PRESParticipant_unignoreLocator(participant_, &never, worker_), 1);
    EXPECT_EQ(PRESParticipant_unignoreLocator(participant_, &locator, worker_), 1);
    EXPECT_FALSE(ignored(e, &reason, &announcement.p));
}

// Reached only through an ignored multicast locator.
TEST_F(Ignoring, IgnoredMulticastLocator) {
    const MOXNetioLocator group = multicast(7400);
    ASSERT_EQ(
        PRESParticipant_removeRemoteParticipantFromLocator(participant_, &group, nullptr, worker_),
        1);
    Announcement announcement(0xE0);
    announcement.p.metatrafficMulticastLocator.count = 1;
    announcement.p.metatrafficMulticastLocator.locators[0] = group;
    int reason = 0;
    EXPECT_TRUE(ignored(announcement.prefix(), &reason, &announcement.p));
    EXPECT_EQ(reason, PRES_RETURN_REMOVED_LOCATOR);
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &announcement.guid,
                                                      &announcement.p, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_REMOVED_LOCATOR);
    EXPECT_FALSE(exists(announcement.prefix()));
}

TEST_F(Ignoring, IgnoringRemovesAndRefusesLaterAnnouncements) {
    add(a_, udpLocator(0x0A000001, 7410), 1);
    ASSERT_EQ(ignore(a_), 1);
    cleanup();
    EXPECT_FALSE(exists(a_));
    int reason = 0;
    EXPECT_TRUE(ignored(a_, &reason));
    EXPECT_EQ(reason, PRES_RETURN_IGNORED);
    EXPECT_EQ(ignore(a_), 1); // already ignored: nothing else happens
    EXPECT_EQ(records(participant_->cursors.ignoredEntity, "ignoredEntity"), 1);
    Announcement announcement(0xA0);
    int failReason = 0;
    EXPECT_EQ(PRESParticipant_assertRemoteParticipant(participant_, &failReason, &announcement.guid,
                                                      &announcement.p, worker_),
              0);
    EXPECT_EQ(failReason, PRES_RETURN_IGNORED);
    EXPECT_FALSE(exists(a_));
}

// With a maximum of 1 and policy 1 the second ignore replaces the first;
// policy 0 refuses; a re-announcing ignored participant becomes the newest
// and survives the next replacement.
TEST_F(Ignoring, BoundedTableAndReplacement) {
    PRESParticipantTableAllocation &table =
        participant_->property.tables[PRES_PARTICIPANT_TABLE_SETTING_IGNORED_ENTITY];
    table.maximumCount = 1;
    participant_->property.ignoredEntityReplacementPolicy = 0;
    ASSERT_EQ(ignore(a_), 1);
    EXPECT_EQ(ignore(b_), 0);
    EXPECT_FALSE(ignored(b_));
    participant_->property.ignoredEntityReplacementPolicy = 7;
    EXPECT_EQ(ignore(b_), 0);
    participant_->property.ignoredEntityReplacementPolicy = 1;
    PRESParticipant_removeIgnoredSubjectNames(participant_, worker_); // kind 0 stays
    EXPECT_TRUE(ignored(a_));
    // a was entered under policy 0 and is not in the list: nothing to replace.
    EXPECT_EQ(ignore(b_), 0);
    table.maximumCount = 2;
    ASSERT_EQ(ignore(b_), 1);
    ASSERT_EQ(ignore(c_), 1); // replaces b, the oldest entry in the list
    EXPECT_FALSE(ignored(b_));
    EXPECT_TRUE(ignored(c_));
    ASSERT_EQ(ignore(b_), 1); // replaces c
    EXPECT_FALSE(ignored(c_));
    EXPECT_TRUE(ignored(b_));
    // An ignored participant seen again becomes the newest entry.
    table.maximumCount = 3;
    ASSERT_EQ(ignore(c_), 1); // list: b, c
    EXPECT_TRUE(ignored(b_)); // b seen again: list c, b
    const uint32_t d[3] = {0xD0, 0xD1, 0xD2};
    ASSERT_EQ(ignore(d), 1); // full (a, b, c): replaces c
    EXPECT_TRUE(ignored(b_));
    EXPECT_FALSE(ignored(c_));
    EXPECT_TRUE(ignored(d));
    // Maximum -1 never replaces.
    table.maximumCount = -1;
    for (uint32_t host = 0x100; host < 0x110; ++host) {
        const uint32_t prefix[3] = {host, host, host};
        ASSERT_EQ(ignore(prefix), 1);
    }
    EXPECT_TRUE(ignored(a_));
    EXPECT_TRUE(ignored(b_));
    EXPECT_EQ(records(participant_->cursors.ignoredEntity, "ignoredEntity"), 19);
}

// Entries of the subject name whitelist: reported only while there is a
// whitelist, removed when it changes; other entries stay.
// Every change of what the ignore check reads raises the participant's
// ignore generation, by which re-announcements know to check again.
TEST_F(Ignoring, EveryChangeRaisesTheIgnoreGeneration) {
    const MOXNetioLocator locator = udpLocator(0x0A000001, 7410);
    const MIGRtpsGuid endpoint{0xD0, 0xD1, 0xD2, 0x102};
    char whitelist[] = "CN=a";
    participant_->subjectNameWhitelist.text = whitelist;
    const struct {
        const char *what;
        std::function<int()> change;
    } rows[] = {
        {"ignore a participant", [&] { return ignore(a_); }},
        {"ignore by subject name", [&] { return ignore(b_, 1); }},
        {"ignore an entity",
         [&] {
             return PRESParticipant_assertEntityToIgnoreTable(participant_, &endpoint, worker_);
         }},
        {"ignore a locator",
         [&] {
             return PRESParticipant_removeRemoteParticipantFromLocator(participant_, &locator,
                                                                       nullptr, worker_);
         }},
        {"unignore a locator",
         [&] { return PRESParticipant_unignoreLocator(participant_, &locator, worker_); }},
        {"remove the subject name entries",
         [&] { return PRESParticipant_removeIgnoredSubjectNames(participant_, worker_); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t before = participant_->ignoreGeneration;
        EXPECT_EQ(row.change(), 1);
        EXPECT_GT(participant_->ignoreGeneration, before);
    }
    participant_->subjectNameWhitelist.text = nullptr;
}

TEST_F(Ignoring, SubjectNameEntries) {
    char whitelist[] = "CN=a";
    participant_->subjectNameWhitelist.text = whitelist;
    participant_->property.ignoredEntityReplacementPolicy = 1;
    ASSERT_EQ(ignore(a_, 1), 1);
    ASSERT_EQ(ignore(b_, 1), 1);
    ASSERT_EQ(ignore(c_, 0), 1);
    int reason = 0;
    EXPECT_TRUE(ignored(a_, &reason));
    EXPECT_EQ(reason, PRES_RETURN_IGNORED);
    participant_->subjectNameWhitelist.text = nullptr;
    EXPECT_FALSE(ignored(a_));
    participant_->subjectNameWhitelist.text = whitelist;
    ASSERT_EQ(PRESParticipant_removeIgnoredSubjectNames(participant_, worker_), 1);
    EXPECT_FALSE(ignored(a_));
    EXPECT_FALSE(ignored(b_));
    EXPECT_TRUE(ignored(c_));
    EXPECT_EQ(REDAInlineList_getSize(&participant_->ignoredParticipants), 1);
    participant_->subjectNameWhitelist.text = nullptr;
}

} // namespace
