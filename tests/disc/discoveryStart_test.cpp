// The start of participant discovery in a participant enabled as an
// application enables it: the first announcement is one write to the
// initial peer, and only initialAnnouncementCount - 1 initial resends follow
// it before the periodic announcement.
#include "discoveryStack.h"

namespace disctest {
namespace {

class DiscoveryStart : public DiscoveryStack, public ::testing::WithParamInterface<int32_t> {
  protected:
    void SetUp() override {
        peers_ = {loopback(7410)};
        participantProperty_.base.announcementChannelProperty.initialAnnouncementCount = GetParam();
        ASSERT_NO_FATAL_FAILURE(build());
    }
    void TearDown() override { takeDown(); }
};

TEST_P(DiscoveryStart, OneWriteThenTheInitialResends) {
    // Datagrams to the peer.
    auto toPeer = [] {
        int n = 0;
        for (const auto &[port, datagram] : sentDatagrams_) {
            n += port == 7410 ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(toPeer(), 1) << "the write at the enable";
    // The initial resends come within the initial period's maximum (1 s);
    // the periodic announcement only after 30 s.
    advance(5000);
    EXPECT_EQ(toPeer(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Counts, DiscoveryStart, ::testing::Values(1, 3));

} // namespace
} // namespace disctest
