// Two of our participants on 50 topics: every writer of the one matches the
// reader of the other on its topic, and when the readers' participant is
// deleted every writer is unmatched within a second.
#include <memory>

#include "discoveryPeers.h"

namespace disctest {
namespace {

constexpr int kTopics = 50;

TEST(ManyTopics, FiftyWritersMatchFiftyReadersAndAllGoWithTheirParticipant) {
    auto writers = std::make_unique<PeerStack>(0x0A);
    ASSERT_TRUE(writers->make());
    ASSERT_TRUE(writers->endpoints(true, kTopics));
    (void)PeerStack::takeSent();
    auto readers = std::make_unique<PeerStack>(0x0B);
    ASSERT_TRUE(readers->make());
    ASSERT_TRUE(readers->endpoints(false, kTopics));
    auto fromReaders = PeerStack::takeSent();
    int steps = 0;
    for (; steps < 500 && !(writers->allMatched() && readers->allMatched()); ++steps) {
        pump(*writers, *readers, fromReaders, 1 + steps / 100);
    }
    EXPECT_EQ(writers->matchedCount(1), kTopics);
    EXPECT_EQ(readers->matchedCount(1), kTopics);
    EXPECT_EQ(writers->matchedCount(2), 0) << "a writer matched more than its one reader";

    // The readers' participant goes as an application deletes it; what it
    // sends on the way is the last the writers hear of it.
    readers->destroyEndpointsAndTakeDown();
    const auto last = PeerStack::takeSent();
    writers->receiveAll(last, 10);
    int unmatched = 0;
    for (int ms = 0; ms < 1000 && unmatched < kTopics; ms += 10) {
        writers->advance(10);
        (void)PeerStack::takeSent();
        unmatched = writers->matchedCount(0);
    }
    EXPECT_EQ(unmatched, kTopics);
    writers->destroyEndpointsAndTakeDown();
}

} // namespace
} // namespace disctest
