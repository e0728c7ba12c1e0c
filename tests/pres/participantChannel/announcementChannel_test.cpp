// The participant announcement channel's destinations: what a remote
// participant's locators add, what a second assertion and a removal change,
// host-name moves, and when the anonymous writer is given the list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "netio/netioFixture.h"
#include "pres/anonWriterPropertyStandIn.hpp"
#include "pres/builtinChannelWriterStandIn.hpp"
#include "pres/pres_common.h"
#include "pres/pres_participantChannel.h"
#include "support/logCapture.h"

namespace {

using netiotest::address;
using Destination = std::pair<int, int>; // kind, last address byte

constexpr int32_t kUdp = 1;
constexpr int32_t kShmem = 2;

struct Pushes {
    int count = 0;
    bool fail = false;
    std::vector<int> changeSizes; // the change list each push carried
    bool listGiven = true;
};
Pushes *g_pushes = nullptr;

int push(void *, const PRESPsAnonWriterProperty *property, REDAWorker *) {
    ++g_pushes->count;
    g_pushes->listGiven = g_pushes->listGiven && property->destinationList != nullptr;
    g_pushes->changeSizes.push_back(
        property->changeList != nullptr ? static_cast<int>(property->changeList->parent.size) : -1);
    return g_pushes->fail ? 0 : 1;
}

class AnnouncementChannel : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        installRouted(makePlugin(kUdp, "udpv4", 32), "udpv4");
        installRouted(makePlugin(kShmem, "shmem", 96), "shmem");
        ASSERT_EQ(MOXNetioDestinationList_init(&list_, configurator_, nullptr), 1);
        property_.acceptUnknownPeers = 1;
        property_.anonWriterProperty = &anon_;
        property_.parent.nonSecureWriterObjectId = 0x000100C2;
        channel_.parent.property = &property_.parent;
        channel_.parent.nonSecureWriter = &writer_;
        channel_.property = &property_;
        channel_.exclusiveArea = env_.area(30, "writer group");
        channel_.destinationList = &list_;
        saved_ = pres::anonWriterPropertyHooks();
        pres::anonWriterPropertyHooks().setProperty = push;
        g_pushes = &pushes_;
    }
    void TearDown() override {
        pres::anonWriterPropertyHooks() = saved_;
        MOXNetioDestinationList_finalize(&list_);
        g_pushes = nullptr;
        netiotest::ConfiguratorFixture::TearDown();
    }
    std::vector<Destination> destinations() {
        std::vector<Destination> out;
        MOXNetioDestinationListNode *node = nullptr;
        EXPECT_EQ(MOXNetioDestinationList_startIteration(&list_, &node, 0, worker_), 1);
        for (; node != nullptr;
             node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
            out.emplace_back(node->parent.locator.kind,
                             node->parent.locator.address.network_ordered_value[15]);
        }
        EXPECT_EQ(MOXNetioDestinationList_endIteration(&list_, worker_), 1);
        std::sort(out.begin(), out.end());
        return out;
    }
    int assertRemote() {
        return PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
            &channel_, &remote_, unicast_.data(), static_cast<int>(unicast_.size()),
            multicast_.data(), static_cast<int>(multicast_.size()), worker_);
    }
    int removeRemote() {
        return PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
            &channel_, &remote_, multicast_.data(), static_cast<int>(multicast_.size()),
            unicast_.data(), static_cast<int>(unicast_.size()), worker_);
    }
    int update(const MOXNetioLocator &old, unsigned char last) {
        const PAVO_Transport_Address_t moved = address({10, 0, 0, last});
        PRESParticipantAnnouncementChannel *holder[8] = {&channel_};
        return PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, holder, &old, &moved,
                                                                    worker_);
    }

    MOXNetioDestinationList list_{};
    PRESPsAnonWriterProperty anon_{};
    PRESParticipantAnnouncementChannelProperty property_{};
    PRESParticipantChannelWriter writer_{};
    PRESParticipantAnnouncementChannel channel_{};
    pres::AnonWriterPropertyHooks saved_{};
    Pushes pushes_;
    MIGRtpsGuid remote_{0x01020304, 0x05060708, 0x090A0B0C, 0};
    // A remote with UDPv4 multicast and UDPv4 plus shared-memory unicast.
    std::vector<MOXNetioLocator> multicast_{
        netiotest::locator(kUdp, address({239, 255, 0, 1}), 7400)};
    std::vector<MOXNetioLocator> unicast_{netiotest::locator(kUdp, address({10, 0, 0, 7}), 7410),
                                          netiotest::locator(kShmem, address({0, 0, 0, 9}), 7410)};
};

TEST_F(AnnouncementChannel, MulticastConfigurationTakesMulticastAndOnlyOtherKindsOfUnicast) {
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    channel_.useMulticastDestinations = 1;
    ASSERT_EQ(assertRemote(), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 1}, {kShmem, 9}}));
    EXPECT_EQ(pushes_.count, 1);
    EXPECT_TRUE(pushes_.listGiven);
    EXPECT_TRUE(log.contains("peer host: 0x01020304,0x05060708,0x090A0B0C")) << log.all("\n");
    // The push is over: the property holds no list any more, the change list is empty.
    EXPECT_EQ(anon_.destinationList, nullptr);
    EXPECT_EQ(anon_.changeList, nullptr);
    EXPECT_EQ(list_.changes.parent.size, 0);

    // The same remote again only counts references: nothing to push.
    ASSERT_EQ(assertRemote(), 1);
    EXPECT_EQ(pushes_.count, 1);

    // Two removals take both references; the second empties the list.
    ASSERT_EQ(removeRemote(), 1);
    ASSERT_EQ(removeRemote(), 1);
    EXPECT_TRUE(destinations().empty());
    EXPECT_EQ(pushes_.count, 2);
}

TEST_F(AnnouncementChannel, UnicastConfigurationTakesEveryUnicastLocatorAndNoMulticast) {
    ASSERT_EQ(assertRemote(), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 7}, {kShmem, 9}}));
}

TEST_F(AnnouncementChannel, AFailingPushKeepsItsChangesForTheNextOne) {
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    pushes_.fail = true;
    EXPECT_EQ(assertRemote(), 0);
    EXPECT_TRUE(log.contains("anonymous participant announcement writer property"))
        << log.all("\n");
    EXPECT_EQ(list_.changes.parent.size, 2);

    pushes_.fail = false;
    ASSERT_EQ(PRESParticipantAnnouncementChannel_assertDomainBroadcastDestination(
                  &channel_, &multicast_[0], worker_),
              1);
    EXPECT_EQ(pushes_.changeSizes, (std::vector<int>{2, 2}));
    EXPECT_EQ(list_.changes.parent.size, 0);
    EXPECT_EQ(anon_.domainBroadcastLocator.port, 7400u);

    // Without a hook (no anonymous writer to take it) the push fails.
    pres::anonWriterPropertyHooks().setProperty = nullptr;
    EXPECT_EQ(PRESParticipantAnnouncementChannel_updateAnonWriterProperty(&channel_, worker_), 0);
    // Without a non-secure writer there is nothing to push into.
    channel_.parent.nonSecureWriter = nullptr;
    EXPECT_EQ(PRESParticipantAnnouncementChannel_updateAnonWriterProperty(&channel_, worker_), 1);
}

TEST_F(AnnouncementChannel, RemovalLeavesTheListAloneWhenUnknownPeersAreRefused) {
    ASSERT_EQ(assertRemote(), 1);
    property_.acceptUnknownPeers = 0;
    EXPECT_EQ(removeRemote(), 1);
    EXPECT_EQ(destinations().size(), 2u);
    EXPECT_EQ(pushes_.count, 1);
}

TEST_F(AnnouncementChannel, DiscoveredParticipantsDisableAndReenableTheirInitialPeer) {
    MOXNetioLocator peer = netiotest::locator(kUdp, address({10, 0, 0, 7}), 7410);
    int changed = 0;
    int newName = 0;
    ASSERT_EQ(MOXNetioDestinationList_assert(&list_, &changed, &newName, &peer, 1, 0, 0,
                                             MOX_NETIO_DESTINATION_LIST_NODE_FLAG_INITIAL_PEER,
                                             worker_),
              1);
    MOXNetioDestinationList_resetChangeList(&list_);
    ASSERT_EQ(PRESParticipantAnnouncementChannel_disableRemoteParticipantDestinations(
                  &channel_, &remote_, &peer, 1, worker_),
              1);
    ASSERT_EQ(PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
                  &channel_, &remote_, &peer, 1, worker_),
              1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 7}}));
}

TEST_F(AnnouncementChannel, AParticipantOfTheOtherDiscoveryPluginIsNotMatched) {
    struct Case {
        uint32_t ownWriter;
        uint32_t endpointSet;
        uint32_t vendorMask;
        int assertIt;
        const char *warning;
    };
    const Case cases[] = {
        {0x000100C2, 0x1, 0, 1, nullptr},
        {0x000100C2, 0x0, 0x20000, 0,
         "SPDP enabled but discovered a remote participant with "
         "SPDP2 enabled."},
        {0x000100C2, 0x0, 0, 0, nullptr},
        {0x00010082, 0x0, 0x20000, 1, nullptr},
        {0x00010082, 0x1, 0, 0,
         "SPDP2 enabled but discovered a remote participant with SPDP "
         "enabled."},
        {0x00020002, 0x1, 0x20000, 0, nullptr},
    };
    for (const Case &c : cases) {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        property_.parent.nonSecureWriterObjectId = c.ownWriter;
        int assertIt = -1;
        ASSERT_EQ(PRESParticipantAnnouncementChannel_checkRemoteNonSecureWriter(
                      &channel_, &remote_, c.endpointSet, c.vendorMask, &assertIt),
                  1);
        EXPECT_EQ(assertIt, c.assertIt) << std::hex << c.ownWriter << " " << c.endpointSet;
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(c.warning)) << log.all("\n");
            EXPECT_TRUE(log.contains("0x01020304,0x05060708,0x090A0B0C")) << log.all("\n");
        } else {
            EXPECT_FALSE(log.contains("enabled but discovered")) << log.all("\n");
        }
    }
}

TEST_F(AnnouncementChannel, TheDestinationsFollowAMovedHostName) {
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    MOXNetioLocator peer = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7400);
    peer.hostName = const_cast<char *>("peer.one");
    int changed = 0;
    int newName = 0;
    ASSERT_EQ(
        MOXNetioDestinationList_assert(&list_, &changed, &newName, &peer, 1, 0, 0, 0, worker_), 1);
    ASSERT_EQ(update(peer, 2), 1);
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 2}}));
    EXPECT_EQ(pushes_.count, 1);
    EXPECT_TRUE(log.contains("hostname")) << log.all("\n");

    // The writer refusing the new list is reported.
    peer.address = address({10, 0, 0, 2});
    pushes_.fail = true;
    log.clear();
    EXPECT_EQ(update(peer, 3), 0);
    EXPECT_TRUE(log.contains("anonymous participant announcement writer property"))
        << log.all("\n");
    EXPECT_EQ(destinations(), (std::vector<Destination>{{kUdp, 3}}));

    PRESParticipantAnnouncementChannel *none[8] = {nullptr};
    const PAVO_Transport_Address_t moved = address({10, 0, 0, 4});
    EXPECT_EQ(
        PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, none, &peer, &moved, worker_),
        0);
}

// What the writers were asked to send.
struct Sends {
    int writes = 0;
    bool failWrite = false;
    std::vector<std::pair<int, int>> resends; // count, initial
    int multicastCount = -1;
    int unicastCount = -1;
};
Sends *g_sends = nullptr;

int recordWrite(void *, int *, void *, pres::BuiltinChannelWriteParams *, REDAWorker *) {
    ++g_sends->writes;
    return g_sends->failWrite ? 0 : 1;
}
int recordResend(void *, int *, const MOXNtpTime *, const MOXNtpTime *, int count,
                 const MOXNetioLocator *, int multicastCount, const MOXNetioLocator *,
                 int unicastCount, int initial, REDAWorker *) {
    g_sends->resends.emplace_back(count, initial);
    g_sends->multicastCount = multicastCount;
    g_sends->unicastCount = unicastCount;
    return 1;
}

class AnnouncementSends : public AnnouncementChannel {
  protected:
    void SetUp() override {
        AnnouncementChannel::SetUp();
        savedWriter_ = pres::builtinChannelWriterHooks();
        pres::builtinChannelWriterHooks().write = recordWrite;
        pres::anonWriterPropertyHooks().resend = recordResend;
        writer_.endpoint = &writer_;
        g_sends = &sends_;
    }
    void TearDown() override {
        pres::builtinChannelWriterHooks() = savedWriter_;
        g_sends = nullptr;
        AnnouncementChannel::TearDown();
    }
    pres::BuiltinChannelWriterHooks savedWriter_{};
    Sends sends_;
    int sample_ = 0;
};

TEST_F(AnnouncementSends, StartOfDiscoveryWritesOnceThenAsksForTheRestAsResends) {
    property_.initialAnnouncementCount = 1;
    ASSERT_EQ(PRESParticipantAnnouncementChannel_startDiscovery(&channel_, &sample_, worker_), 1);
    EXPECT_EQ(sends_.writes, 1);
    EXPECT_TRUE(sends_.resends.empty());

    property_.initialAnnouncementCount = 3;
    ASSERT_EQ(PRESParticipantAnnouncementChannel_startDiscovery(&channel_, &sample_, worker_), 1);
    EXPECT_EQ(sends_.writes, 2);
    EXPECT_EQ(sends_.resends, (std::vector<std::pair<int, int>>{{2, 1}}));

    // A failed write asks for no resend.
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    sends_.failWrite = true;
    EXPECT_EQ(PRESParticipantAnnouncementChannel_startDiscovery(&channel_, &sample_, worker_), 0);
    EXPECT_EQ(sends_.resends.size(), 1u);
    EXPECT_TRUE(log.contains("participant announcement")) << log.all("\n");
}

TEST_F(AnnouncementSends, ResendOnDemandGoesToTheListedLocators) {
    ASSERT_EQ(PRESParticipantAnnouncementChannel_resend(&channel_, nullptr, multicast_.data(), 1,
                                                        unicast_.data(), 2, 2, worker_),
              1);
    EXPECT_EQ(sends_.resends, (std::vector<std::pair<int, int>>{{2, 0}}));
    EXPECT_EQ(sends_.multicastCount, 1);
    EXPECT_EQ(sends_.unicastCount, 2);

    // Without a writer that resends, the resend fails with a reason.
    pres::anonWriterPropertyHooks().resend = nullptr;
    int reason = 0;
    EXPECT_EQ(PRESParticipantAnnouncementChannel_resend(&channel_, &reason, nullptr, 0, nullptr, 0,
                                                        1, worker_),
              0);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
}

std::atomic<int> g_concurrentResends{0};
int countResend(void *, int *, const MOXNtpTime *, const MOXNtpTime *, int, const MOXNetioLocator *,
                int, const MOXNetioLocator *, int, int, REDAWorker *) {
    g_concurrentResends.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// A receive thread asserting and removing a remote, the DNS tracker moving a
// name and the event thread resending, all on one channel at once.
TEST_F(AnnouncementSends, ReceiveTrackerAndEventThreadsShareTheChannel) {
    pres::anonWriterPropertyHooks().resend = countResend;
    g_concurrentResends = 0;
    MOXNetioLocator named = netiotest::locator(kUdp, address({10, 0, 0, 1}), 7400);
    named.hostName = const_cast<char *>("peer.moving");
    int changed = 0;
    int newName = 0;
    ASSERT_EQ(
        MOXNetioDestinationList_assert(&list_, &changed, &newName, &named, 1, 0, 0, 0, worker_), 1);
    REDAWorker *receive = env_.worker("receive");
    REDAWorker *tracker = env_.worker("dns");
    REDAWorker *event = env_.worker("event");
    constexpr int kRounds = 200;
    std::atomic<int> failures{0};
    std::thread a([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
                    &channel_, &remote_, unicast_.data(), 2, multicast_.data(), 1, receive) != 1 ||
                PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
                    &channel_, &remote_, multicast_.data(), 1, unicast_.data(), 2, receive) != 1) {
                ++failures;
            }
        }
    });
    std::thread b([&] {
        PRESParticipantAnnouncementChannel *holder[8] = {&channel_};
        MOXNetioLocator current = named;
        for (int i = 0; i < kRounds; ++i) {
            const PAVO_Transport_Address_t moved =
                address({10, 0, 1, static_cast<unsigned char>(i % 2 + 1)});
            if (PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, holder, &current,
                                                                     &moved, tracker) != 1) {
                ++failures;
            }
            current.address = moved;
        }
    });
    std::thread c([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (PRESParticipantAnnouncementChannel_resend(&channel_, nullptr, nullptr, 0, nullptr,
                                                          0, 1, event) != 1) {
                ++failures;
            }
        }
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_concurrentResends.load(), kRounds);
    // Only the moved name's destination is left.
    EXPECT_EQ(destinations().size(), 1u);
    EXPECT_EQ(list_.changes.parent.size, 0);
}

} // namespace
