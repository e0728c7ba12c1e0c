// A participant whose discovery cannot start (a built-in channel or endpoint
// not made: here the n-th allocation of the post-enable fails)
// fails its post-enable, and what was made of the built-in endpoints goes
// with the participant.
#include "discoveryStack.h"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"

namespace disctest {
namespace {

class DiscoveryEnableFailure : public DiscoveryStack, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        twoSample_ = GetParam();
        withoutPostEnable_ = true;
        peers_ = {loopback(7430)};
    }
    // Every plugin's channels and endpoints are enabled.
    bool discovering() const {
        DISCSimpleParticipantDiscoveryBasePlugin *base =
            twoSample_ ? participantPlugin2_->base : participantPlugin_->base;
        const bool kind =
            twoSample_ ? participantPlugin2_->enabled != 0 : participantPlugin_->enabled != 0;
        return kind && base->enabled != 0 && base->announcementChannel->enabled != 0 &&
               endpoint_->enabled != 0;
    }
    int announcements() const {
        int n = 0;
        for (const auto &[port, datagram] : sentDatagrams_) {
            n += port == 7430 ? 1 : 0;
        }
        return n;
    }
};

TEST_P(DiscoveryEnableFailure, APostEnableThatCannotStartDiscoveryFails) {
    int failures = 0;
    bool reachedEnd = false;
    // The post-enable makes some thousands of allocations; one in every
    // kStride fails in turn, which reaches each channel and endpoint.
    constexpr int64_t kStride = 37;
    for (int64_t n = 1; n < 20000 && !reachedEnd; n += kStride) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(build());
        int result = 0;
        bool injected = false;
        {
            pavo::test::LogCapture log(DISCLog_setBitmaps);
            MOXOsapiHeap_setFailureCountdownI(n);
            result = PRESParticipant_postEnable(participant_, worker_);
            injected = MOXOsapiHeap_getFailureCountdownI() == 0;
            MOXOsapiHeap_setFailureCountdownI(0);
        }
        if (!injected) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(discovering());
            EXPECT_GE(announcements(), 1);
            reachedEnd = true;
        } else {
            if (!discovering()) {
                EXPECT_EQ(result, 0) << "discovery did not start, yet the post-enable succeeded";
            }
            // What the failed enable made of the built-in endpoints was
            // undone, or can still be used: the enable can be made again,
            // and it announces the participant.
            if (result == 0) {
                const int before = announcements();
                EXPECT_EQ(PRESParticipant_postEnable(participant_, worker_), 1);
                EXPECT_TRUE(discovering());
                EXPECT_GT(announcements(), before);
            }
        }
        failures += result == 0 ? 1 : 0;
        takeDown();
    }
    EXPECT_TRUE(reachedEnd);
    EXPECT_GT(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Plugins, DiscoveryEnableFailure, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "TwoSample" : "OneSample"; });

} // namespace
} // namespace disctest
