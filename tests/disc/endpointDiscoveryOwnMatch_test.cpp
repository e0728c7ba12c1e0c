// The endpoint discovery channel's writers and readers in a participant
// built as an application builds it are not matched with each other: our
// own announcements never come back to our own detectors.
#include "discoveryStack.h"
#include "pres/pres_psRemoteQuery.h"

namespace disctest {
namespace {

class EndpointDiscoveryOwnMatch : public DiscoveryStack {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override { takeDown(); }
};

// None of the channel's endpoints is a remote endpoint of its own
// participant, and nothing goes to our own metatraffic port.
TEST_F(EndpointDiscoveryOwnMatch, OurEndpointsAreNotMatchedWithEachOther) {
    for (uint32_t oid : {DISC_SEDP_PUBLICATION_ANNOUNCER_ID, DISC_SEDP_SUBSCRIPTION_ANNOUNCER_ID,
                         DISC_SEDP_PUBLICATION_DETECTOR_ID, DISC_SEDP_SUBSCRIPTION_DETECTOR_ID}) {
        const MIGRtpsGuid guid{guid_.hostId, guid_.appId, guid_.instanceId, oid};
        PRESLocatorDerivableQosPolicy unicast{};
        PRESLocatorDerivableQosPolicy multicast{};
        int reason = PRES_RETURN_OK;
        const bool writer = (oid & 0xFFu) == 0xC2u;
        const int known =
            writer
                ? PRESPsService_getRemoteWriterLocators(service_, &reason, &unicast, &guid, worker_)
                : PRESPsService_getRemoteReaderLocators(service_, &reason, &multicast, &unicast,
                                                        &guid, worker_);
        EXPECT_EQ(known, 0) << std::hex << oid << " is a remote endpoint of its own participant";
        EXPECT_EQ(reason, PRES_RETURN_NOT_FOUND) << std::hex << oid;
    }
    advance(5000);
    int toOurselves = 0;
    for (const auto &[port, datagram] : sentDatagrams_) {
        toOurselves += port == 7420 ? 1 : 0;
    }
    EXPECT_EQ(toOurselves, 0) << "of " << sentDatagrams_.size() << " datagrams";
}

} // namespace
} // namespace disctest
