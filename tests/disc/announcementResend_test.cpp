// A resend of the participant announcement to a run of plain locator nodes
// (the kind discovery's peer list holds), each allocated at its own size:
// the anonymous writer sends only to the listed destination and reads
// nothing past a node.
#include <memory>

#include "discoveryStack.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_psWriter.h"

namespace disctest {
namespace {

class AnnouncementResend : public DiscoveryStack {
  protected:
    void SetUp() override {
        peers_ = {loopback(7410), loopback(7412)};
        ASSERT_NO_FATAL_FAILURE(build());
    }
    void TearDown() override { takeDown(); }
};

TEST_F(AnnouncementResend, ALocatorNodeRunReachesOnlyItsDestinations) {
    PRESParticipantAnnouncementChannel *channel = participantPlugin_->base->announcementChannel;
    const REDAWeakReference writer = PRESParticipantChannel_getNonSecureWriterWR(&channel->parent);
    auto node = std::make_unique<MOXNetioLocatorInlineNode>();
    node->locator = loopback(7412);
    MOXNetioLocatorInlineList list{};
    REDAInlineList_initialize(&list.parent);
    REDAInlineList_addNodeToBackEA(&list.parent, &node->parent);
    sentDatagrams_.clear();
    EXPECT_EQ(PRESPsService_writerResendToDestinations(service_, &writer, &list, node.get(),
                                                       node.get(), 1, worker_),
              1);
    EXPECT_EQ(list.parent.size, 1) << "the node is back in its list";
    REDAInlineList_removeNodeEA(&list.parent, &node->parent);
    int listed = 0;
    int other = 0;
    for (const auto &[port, datagram] : sentDatagrams_) {
        (port == 7412 ? listed : other) += 1;
    }
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(other, 0) << "an unlisted destination";
}

} // namespace
} // namespace disctest
