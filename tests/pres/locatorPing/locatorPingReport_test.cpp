// The locator ping channel's reports through the service: the forwarder
// gets the locators still reachable from a remote participant, and the
// service request writer sends the request to that participant's service
// request reader only; without the forwarder nothing is reported.
#include <gtest/gtest.h>

#include "../psService/builtinRequestFixture.h"
#include "locatorPing/LocatorPingI.h"
#include "pres/pres_locatorPing.h"

namespace {

using isrtest::kRemotePrefix;

MOXNetioLocator reportUdp(uint32_t port) {
    MOXNetioLocator l;
    MOXNetioLocator_initialize(&l);
    l.kind = 1;
    l.address.network_ordered_value[12] = 127;
    l.address.network_ordered_value[15] = 1;
    l.port = port;
    return l;
}

// The channel is a plain member filled in by hand: the participant and local GUID are set here,
// and prepareReports adds the service request writer and sample.
class LocatorPingReport : public isrtest::BuiltinRequests {
  protected:
    void SetUp() override {
        isrtest::BuiltinRequests::SetUp();
        addRemoteParticipant();
        channel_.participant = participant_;
        channel_.localGuid = localGuid(0x000001C1);
    }
    void TearDown() override {
        // The release needs the participant and worker of the base fixture, so it precedes the
        // base teardown. It also runs after a test that has released already, or that never had a
        // sample.
        pavo::pres::locatorPing::releaseReports(&channel_, worker_);
        isrtest::BuiltinRequests::TearDown();
    }
    // The result is 1 when the report went out and 0 when it did not; the remote participant is
    // always the fixture's.
    int report(int secure, const PRESLocatorQosPolicy &list) {
        return pavo::pres::locatorPing::reportOfService(&channel_, kRemotePrefix, secure, &list,
                                                        worker_);
    }
    PRESLocatorPingChannel channel_{};
};

TEST_F(LocatorPingReport, TheReachableLocatorsGoToTheParticipantsServiceRequestReader) {
    ASSERT_TRUE(pavo::pres::locatorPing::prepareReports(&channel_, worker_));
    ASSERT_NE(channel_.serviceRequestSample, nullptr);
    EXPECT_EQ(channel_.serviceRequestWriter, requestWriter_);
    PRESLocatorQosPolicy list{};
    list.count = 2;
    list.locators[0] = reportUdp(7410);
    list.locators[1] = reportUdp(7411);
    ASSERT_EQ(report(0, list), 1);
    // The forwarder is told the channel's own GUID, not that of the remote participant the report
    // goes to.
    EXPECT_EQ(
        std::memcmp(&forwarder_.reachabilityParticipant, &channel_.localGuid, sizeof(MIGRtpsGuid)),
        0);
    ASSERT_EQ(forwarder_.reachabilityLocators.size(), 2u);
    EXPECT_EQ(forwarder_.reachabilityLocators[0].port, 7410u);
    EXPECT_EQ(forwarder_.reachabilityLocators[1].port, 7411u);
    // The first report makes two calls on the writer: the instance is registered, then the sample
    // written.
    ASSERT_EQ(writes_.size(), 2u);
    EXPECT_EQ(writes_[0].what, "register");
    EXPECT_EQ(writes_[1].what, "write");
    EXPECT_EQ(writes_[1].writer, requestWriter_);
    EXPECT_EQ(writes_[1].sample, channel_.serviceRequestSample);
    const MIGRtpsGuid reader = isrtest::remoteGuid(0x00020087);
    // The destination is compared as a whole GUID, so both the remote prefix and the reader's
    // object id must match.
    EXPECT_EQ(std::memcmp(&writes_[1].destination, &reader, sizeof(reader)), 0);

    // Every locator lapsed: an empty list, reported as well.
    list.count = 0;
    // The count alone decides what is sent: the two locators are still in the array but are not
    // passed on.
    ASSERT_EQ(report(0, list), 1);
    EXPECT_TRUE(forwarder_.reachabilityLocators.empty());
    // No secure writer without authentication: a secure record's report fails.
    EXPECT_EQ(report(1, list), 0);
    pavo::pres::locatorPing::releaseReports(&channel_, worker_);
    // Both reports used the same sample, so one deletion is enough.
    EXPECT_EQ(forwarder_.deleted, 1) << "the one sample, given back";
}

TEST_F(LocatorPingReport, WithoutTheForwarderTheChannelRunsAndReportsNothing) {
    // The forwarder has to be gone before prepareReports, which still succeeds but leaves the
    // sample null; each later report then returns 0 without a write.
    service_->builtinChannelForwarder = nullptr;
    ASSERT_TRUE(pavo::pres::locatorPing::prepareReports(&channel_, worker_));
    EXPECT_EQ(channel_.serviceRequestSample, nullptr);
    PRESLocatorQosPolicy list{};
    list.count = 1;
    list.locators[0] = reportUdp(7410);
    EXPECT_EQ(report(0, list), 0);
    EXPECT_TRUE(writes_.empty());
    EXPECT_EQ(forwarder_.created, 0);
}

} // namespace
