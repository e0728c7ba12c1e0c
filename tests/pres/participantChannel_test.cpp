// The participant announcement channel's host-name update: the destinations
// of a moved name follow it, and the announcement writer hears of a change.
#include <gtest/gtest.h>

#include "netio/netioFixture.h"
#include "pres/pres_participantChannel.h"
#include "support/logCapture.h"

namespace {

using netiotest::address;

struct Pushes {
    int count = 0;
    bool fail = false;
};
Pushes *g_pushes = nullptr;

int push(PRESParticipantAnnouncementChannel *, REDAWorker *) {
    ++g_pushes->count;
    return g_pushes->fail ? 0 : 1;
}

class AnnouncementHostname : public netiotest::ConfiguratorFixture {
  protected:
    void SetUp() override {
        netiotest::ConfiguratorFixture::SetUp();
        installRouted(makePlugin(1, "udpv4", 32), "udpv4");
        ASSERT_EQ(MOXNetioDestinationList_init(&list_, configurator_, nullptr), 1);
        channel_ = PRESParticipantAnnouncementChannel{};
        channel_.exclusiveArea = env_.area(30, "writer group");
        channel_.destinationList = &list_;
        channel_.updateAnonWriterProperty = push;
        g_pushes = &pushes_;
    }
    void TearDown() override {
        MOXNetioDestinationList_finalize(&list_);
        g_pushes = nullptr;
        netiotest::ConfiguratorFixture::TearDown();
    }
    // The last address bytes of the list's destinations.
    std::vector<int> destinations() {
        std::vector<int> out;
        MOXNetioDestinationListNode *node = nullptr;
        EXPECT_EQ(MOXNetioDestinationList_startIteration(&list_, &node, 0, worker_), 1);
        for (; node != nullptr;
             node = reinterpret_cast<MOXNetioDestinationListNode *>(node->parent.parent.next)) {
            out.push_back(node->parent.locator.address.network_ordered_value[15]);
        }
        EXPECT_EQ(MOXNetioDestinationList_endIteration(&list_, worker_), 1);
        return out;
    }
    int update(const MOXNetioLocator &old, unsigned char last) {
        const PAVO_Transport_Address_t moved = address({10, 0, 0, last});
        PRESParticipantAnnouncementChannel *holder[8] = {&channel_};
        return PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, holder, &old, &moved,
                                                                    worker_);
    }

    MOXNetioDestinationList list_{};
    PRESParticipantAnnouncementChannel channel_{};
    Pushes pushes_;
};

TEST_F(AnnouncementHostname, TheDestinationsFollowTheNameAndTheWriterIsToldOfChanges) {
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    MOXNetioLocator peer = netiotest::locator(1, address({10, 0, 0, 1}), 7400);
    peer.hostName = const_cast<char *>("peer.one");
    int changed = 0;
    int newName = 0;
    ASSERT_EQ(
        MOXNetioDestinationList_assert(&list_, &changed, &newName, &peer, 1, 0, 0, 0, worker_), 1);
    ASSERT_EQ(destinations(), std::vector<int>{1});

    ASSERT_EQ(update(peer, 2), 1);
    EXPECT_EQ(destinations(), std::vector<int>{2});
    EXPECT_EQ(pushes_.count, 1);
    EXPECT_TRUE(log.contains("hostname")) << log.all("\n");

    // The writer refusing the new list is reported.
    peer.address = address({10, 0, 0, 2});
    pushes_.fail = true;
    log.clear();
    EXPECT_EQ(update(peer, 3), 0);
    EXPECT_TRUE(log.contains("anonymous participant announcement writer property"))
        << log.all("\n");
    EXPECT_EQ(destinations(), std::vector<int>{3});

    PRESParticipantAnnouncementChannel *none[8] = {nullptr};
    const PAVO_Transport_Address_t moved = address({10, 0, 0, 4});
    EXPECT_EQ(
        PRESParticipantAnnouncementChannel_onHostnameUpdated(nullptr, none, &peer, &moved, worker_),
        0);
}

} // namespace
