// The one-sample plugin's announcement reader between participants of ours
// on one wire: its own announcements are nothing to a participant, an
// ignored participant is reported only when it is of our domain and tag,
// the late dispose of a participant already removed is no error, and a
// participant restarted under its GUID is taken at once.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "disc/disc_log.h"
#include "discoveryPeers.h"
#include "support/logCapture.h"
#include "support/securityPlugins.h"

namespace disctest {
namespace {

using pavo::test::LogCapture;

std::string prefixText(const MIGRtpsGuid &g, const char *format = "0x%08X,0x%08X,0x%08X") {
    char text[48];
    std::snprintf(text, sizeof text, format, g.hostId, g.appId, g.instanceId);
    return text;
}

TEST(AnnouncementReader, AParticipantsOwnAnnouncementIsSkipped) {
    auto a = std::make_unique<Participant>(0x0A);
    ASSERT_TRUE(a->make());
    LogCapture log(DISCLog_setBitmaps);
    for (int i = 0; i < 5; ++i) {
        a->receiveAll(PeerStack::takeSent(), 1);
        a->advance(10);
    }
    EXPECT_FALSE(a->knows(a->guid()));
    EXPECT_FALSE(log.contains("remote participant announcement from " + prefixText(a->guid())))
        << log.all("\n");
    EXPECT_FALSE(log.contains("!")) << log.all("\n");
}

// An ignored participant's announcement is reported as ignored only when
// the participant is of our domain (or announces none) and of our tag.
struct IgnoredCase {
    const char *name;
    int32_t remoteDomainId; // -1: the participant's default
    const char *localTag;
    bool reported;
};

class IgnoredAnnouncements : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredAnnouncements, AreReportedOnlyForOurDomainAndTag) {
    const IgnoredCase &c = GetParam();
    auto a = std::make_unique<Participant>(0x0A);
    a->managerSettings_ = [&c](DISCPluginManagerProperty &p) { p.domainTag = c.localTag; };
    ASSERT_TRUE(a->make());
    auto b = std::make_unique<Participant>(0x0B);
    ASSERT_TRUE(a->ignore(b->guid()));
    Wire wire;
    wire.join(*a);
    b->participantSettings_ = [&c](PRESParticipantProperty &p) {
        if (c.remoteDomainId >= 0) {
            p.parameter.domainId = c.remoteDomainId;
        }
    };
    ASSERT_TRUE(b->make());
    LogCapture log(DISCLog_setBitmaps);
    wire.join(*b);
    for (int i = 0; i < 20; ++i) {
        wire.step(1);
    }
    EXPECT_FALSE(a->knows(b->guid()));
    EXPECT_TRUE(log.contains("remote participant announcement from " + prefixText(b->guid())))
        << log.all("\n");
    EXPECT_EQ(log.contains("ignored remote participant: " +
                           prefixText(b->guid(), "0x%08x,0x%08x,0x%08x")),
              c.reported)
        << log.all("\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, IgnoredAnnouncements,
                         testing::Values(IgnoredCase{"OurDomainAndTag", -1, nullptr, true},
                                         IgnoredCase{"AnotherTag", -1, "elsewhere", false},
                                         IgnoredCase{"AnotherDomain", 7, nullptr, false}),
                         [](const testing::TestParamInfo<IgnoredCase> &info) {
                             return std::string(info.param.name);
                         });

// A participant removed here before its dispose arrives: the dispose is
// nothing, not an error, and does not bring the participant back.
TEST(AnnouncementReader, TheDisposeOfAParticipantRemovedBeforeIsNoError) {
    auto a = std::make_unique<Participant>(0x0A);
    ASSERT_TRUE(a->make());
    Wire wire;
    wire.join(*a);
    auto b = std::make_unique<Participant>(0x0B);
    ASSERT_TRUE(b->make());
    wire.join(*b);
    ASSERT_TRUE(wire.runUntil([&] { return a->knows(b->guid()) && b->knows(a->guid()); }));
    ASSERT_TRUE(a->forget(b->guid()));
    ASSERT_FALSE(a->knows(b->guid()));

    LogCapture log(DISCLog_setBitmaps);
    b->end();
    a->receiveAll(PeerStack::takeSent(), 9);
    a->advance(100);
    EXPECT_FALSE(log.contains("!")) << log.all("\n");
    EXPECT_FALSE(a->knows(b->guid()));
}

// A participant that stops without a goodbye and comes back with the same
// GUID announces from sequence number 1 again: its new announcements
// replace what the old one announced, before the old record's lease ends.
TEST(AnnouncementReader, AParticipantRestartedWithItsGuidIsTakenAtOnce) {
    auto a = std::make_unique<Participant>(0x0A);
    ASSERT_TRUE(a->make());
    Wire wire;
    wire.join(*a);
    auto b = std::make_unique<Participant>(0x0B);
    ASSERT_TRUE(b->make());
    wire.join(*b);
    int64_t second = 1;
    const auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            wire.step(second++);
        }
    };
    run(20);
    ASSERT_TRUE(a->knows(b->guid()));
    // Two changes: the old participant's announcements reach sequence number 3.
    for (const char *text : {"old one", "old two"}) {
        ASSERT_TRUE(b->announceUserData(text));
        wire.flush(*b);
        run(5);
        ASSERT_EQ(a->userDataOf(b->guid()), text);
    }
    wire.leave(*b);
    b->end();
    (void)PeerStack::takeSent(); // its dispose is lost

    LogCapture log(DISCLog_setBitmaps);
    std::vector<std::pair<int32_t, std::string>> sent;
    wire.record(&sent);
    auto again = std::make_unique<Participant>(0x0B);
    again->participantSettings_ = [](PRESParticipantProperty &p) {
        static unsigned char text[] = "restarted";
        p.parameter.userDataQosPolicy = {sizeof text - 1, sizeof text - 1, text};
    };
    again->startLater(5000);
    ASSERT_TRUE(again->make());
    wire.join(*again);
    run(5);
    EXPECT_EQ(a->userDataOf(again->guid()), "restarted") << log.all("\n");
    // Its next change is taken too, and its first announcement, arriving
    // late (a lower number, stamped earlier), is old.
    ASSERT_TRUE(again->announceUserData("restarted, changed"));
    wire.flush(*again);
    run(5);
    EXPECT_EQ(a->userDataOf(again->guid()), "restarted, changed") << log.all("\n");
    std::vector<std::pair<int32_t, std::string>> first;
    for (const auto &d : sent) {
        if (d.second.find("restarted") != std::string::npos &&
            d.second.find("changed") == std::string::npos) {
            first.push_back(d);
        }
    }
    ASSERT_FALSE(first.empty());
    a->receiveAll(first, second);
    EXPECT_EQ(a->userDataOf(again->guid()), "restarted, changed");
    EXPECT_FALSE(log.contains("!")) << log.all("\n");
}

// An announcement on the non-secure reader goes through the signature
// check: where the plugins enforce signed discovery, an unsigned one is
// refused and dropped without a discovery line; where they do not, the
// participant is asserted.
TEST(AnnouncementReader, AnAnnouncementRefusedByTheSignatureCheckIsDroppedSilently) {
    for (const bool enforced : {false, true}) {
        SCOPED_TRACE(enforced);
        pavo::test::SecurityPlugins plugins;
        PRESParticipantSecurityPlugins record = plugins.record();
        const int32_t on = enforced ? 1 : 0; // word 5, second half: signed discovery enforced
        std::memcpy(reinterpret_cast<char *>(&record.pluginWords[4]) + 4, &on, sizeof(on));
        auto a = std::make_unique<Participant>(0x0A);
        a->secure(&record);
        ASSERT_TRUE(a->make());
        Wire wire;
        wire.join(*a);
        auto b = std::make_unique<Participant>(0x0B);
        ASSERT_TRUE(b->make());
        LogCapture log(DISCLog_setBitmaps);
        wire.join(*b);
        for (int i = 0; i < 20; ++i) {
            wire.step(1);
        }
        EXPECT_EQ(a->knows(b->guid()), !enforced);
        EXPECT_EQ(log.contains("remote participant announcement from " + prefixText(b->guid())),
                  !enforced)
            << log.all("\n");
        EXPECT_FALSE(log.contains("!")) << log.all("\n");
    }
}

} // namespace
} // namespace disctest
