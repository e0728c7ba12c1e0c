// A writer's topic-query lists and its pool of accepted-request statuses: made
// only when the writer dispatches topic queries, grown as the service's remote
// topic-query table, and given up whole (also when half made).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mig/mig_rtps.h"
#include "pres/pres_log.h"
#include "psServiceFixture.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_skiplist.h"
#include "support/logCapture.h"

namespace {

// Fixture for one writer area whose two topic-query lists and accepted-request pool are made by
// initializeAll and given up by finalizeAll. Each test gets its own area and a service with a
// small remote topic-query allocation, then changes the enable flag or the failure countdown
// before it initializes.
class PsServiceWriterTopicQueries : public pstest::PsServiceFixture {
  protected:
    void SetUp() override {
        pstest::PsServiceFixture::SetUp();
        // Set before newService() is called; the tests count on the maximum of 4 given here.
        serviceProperty_.resources.remoteTopicQueryAllocation = {2, 4, 1, 1};
        service_ = newService();
        ASSERT_NE(service_, nullptr);
        rw_->topicQueryDispatch.enable = 1;
    }
    void TearDown() override {
        // Runs after every test, also after one that already finalized or never initialized, so
        // the finalizers have to accept an area with nothing in it and a second call.
        finalizeAll();
        pstest::PsServiceFixture::TearDown();
    }
    int initializeAll() {
        // The && chain stops at the first step that fails, so 1 means that all three were made, or
        // that all three had nothing to make.
        return PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(rw_.get(), service_) &&
               PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(rw_.get(), service_) &&
               PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(rw_.get());
    }
    void finalizeAll() {
        PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(rw_.get());
        PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(rw_.get());
        PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(rw_.get());
    }
    // Takes a GUID buffer and asserts it in the matched list; the buffer goes
    // back when the GUID was there already.
    bool assertMatched(const MIGRtpsGuid &guid) {
        auto *buffer = static_cast<MIGRtpsGuid *>(
            REDAFastBufferPool_getBufferWithSize(rw_->matchedTopicQueryGuidPool, -1));
        // ADD_FAILURE with a return stands in for an ASSERT macro, which cannot be used in a
        // function that returns a value.
        if (buffer == nullptr) {
            ADD_FAILURE() << "no GUID buffer";
            return false;
        }
        *buffer = guid;
        int existed = 0;
        // The node keeps the pointer to the buffer, not a copy of the GUID, so a buffer that went
        // in must stay out of the pool while its node lives.
        EXPECT_NE(REDASkiplist_assertNodeEA(&rw_->matchedTopicQueryList, &existed, buffer, 0, 0),
                  nullptr);
        // For a GUID that was there already the list keeps its earlier buffer. The new one belongs
        // to nobody and would be lost if it did not go back here.
        if (existed) {
            REDAFastBufferPool_returnBuffer(rw_->matchedTopicQueryGuidPool, buffer);
        }
        return existed == 0;
    }
    // make_unique value-initializes the area, the state that the checks for null pools and a
    // missing list signature compare against.
    std::unique_ptr<PRESPsServiceWriterRW> rw_ = std::make_unique<PRESPsServiceWriterRW>();
};

// Having nothing to make counts as success: the initializers return 1 although the pools stay
// null, so callers cannot take a 1 as proof that a pool exists.
TEST_F(PsServiceWriterTopicQueries, AWriterThatDoesNotDispatchGetsNothing) {
    rw_->topicQueryDispatch.enable = 0;
    ASSERT_EQ(initializeAll(), 1);
    EXPECT_EQ(rw_->activeTopicQueryPool, nullptr);
    EXPECT_EQ(rw_->matchedTopicQueryGuidPool, nullptr);
    EXPECT_EQ(rw_->serviceRequestAcceptedPool, nullptr);
    EXPECT_NE(rw_->matchedTopicQueryList.signature, REDA_SKIPLIST_SIGNATURE);
    // Asking for a status without a pool gives null.
    EXPECT_EQ(PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(rw_.get()), nullptr);
    finalizeAll(); // finalizing what was never made is harmless
}

TEST_F(PsServiceWriterTopicQueries, PoolsGrowAsTheRemoteTopicQueryTable) {
    ASSERT_EQ(initializeAll(), 1);
    EXPECT_EQ(rw_->activeTopicQueryList.size, 0);
    // The active queries: at most the table's maximum of 4.
    std::vector<void *> active;
    for (void *query = nullptr; (query = REDAFastBufferPool_getBufferWithSize(
                                     rw_->activeTopicQueryPool, -1)) != nullptr;) {
        active.push_back(query);
        // Bounds the loop: a pool without a maximum would never return null, and here the fifth
        // buffer ends the test.
        ASSERT_LE(active.size(), 4u);
    }
    EXPECT_EQ(active.size(), 4u);
    EXPECT_GE(REDAFastBufferPool_getBufferSize(rw_->activeTopicQueryPool),
              static_cast<int>(sizeof(PRESPsWriterActiveTopicQuery)));
    // Everything taken goes back before TearDown finalizes the pool.
    for (void *query : active) {
        REDAFastBufferPool_returnBuffer(rw_->activeTopicQueryPool, query);
    }
    // The accepted-request statuses have no maximum.
    std::vector<PRESServiceRequestAcceptedStatus *> statuses;
    // Ten is more than the table's maximum of 4, so a pool that wrongly took over that limit would
    // fail at i = 4.
    for (int i = 0; i < 10; ++i) {
        statuses.push_back(PRESPsServiceWriterRW_getServiceRequestAcceptedBuffer(rw_.get()));
        ASSERT_NE(statuses.back(), nullptr) << i;
    }
    for (auto *status : statuses) {
        REDAFastBufferPool_returnBuffer(rw_->serviceRequestAcceptedPool, status);
    }
}

TEST_F(PsServiceWriterTopicQueries, MatchedGuidsAreUniqueAndOrdered) {
    ASSERT_EQ(initializeAll(), 1);
    // Given out of order on purpose. The first two differ only in the last word, where 0x80000000
    // must sort after 7: a signed comparison would take it as negative and put it first. The third
    // has the smallest first word and so leads the expected order.
    const MIGRtpsGuid guids[] = {{1, 2, 3, 0x80000000u}, {1, 2, 3, 7}, {0, 9, 9, 9}};
    for (const MIGRtpsGuid &guid : guids) {
        EXPECT_TRUE(assertMatched(guid));
    }
    EXPECT_FALSE(assertMatched(guids[1])); // a query is served once
    ASSERT_EQ(rw_->matchedTopicQueryList.count, 3);
    const MIGRtpsGuid expected[] = {guids[2], guids[1], guids[0]};
    int i = 0;
    // The head node carries no GUID, so the walk starts at its successor; level 0 links every node
    // in order.
    for (REDASkiplistNode *node = rw_->matchedTopicQueryList.head->forward[0]; node != nullptr;
         node = node->forward[0], ++i) {
        EXPECT_EQ(MIGRtpsGuid_compareFunction(node->userData, &expected[i]), 0) << i;
    }
    // Finalizing with GUIDs in the list gives them back and leaves the area
    // as it was before the lists existed.
    finalizeAll();
    EXPECT_EQ(rw_->matchedTopicQueryGuidPool, nullptr);
    EXPECT_EQ(rw_->matchedTopicQueryListDescription.createNode, nullptr);
    EXPECT_NE(rw_->matchedTopicQueryList.signature, REDA_SKIPLIST_SIGNATURE);
    EXPECT_EQ(rw_->activeTopicQueryPool, nullptr);
    EXPECT_EQ(rw_->serviceRequestAcceptedPool, nullptr);
}

// Each step of the matched list that fails is named and leaves nothing made.
TEST_F(PsServiceWriterTopicQueries, AFailedMatchedListStepLeavesNothing) {
    // failAt counts the steps within the call: 1 is the pool, 2 the list description, 3 the list
    // itself.
    const struct {
        int failAt;
        const char *logged;
    } cases[] = {
        {1, "!create matched TopicQuery GUID buffer pool"},
        {2, "!init skiplist description"},
        {3, "!init skiplist"},
    };
    for (const auto &c : cases) {
        // Armed anew in each round. The same writer area serves all rounds, so anything a failed
        // round left behind would be carried into the next.
        PRESPsService_g_failCountdown = c.failAt;
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(rw_.get(), service_),
                  0)
            << c.logged;
        // Disarmed right after the call, so that the countdown cannot reach a later step or
        // another test.
        PRESPsService_g_failCountdown = -1;
        EXPECT_TRUE(log.contains(c.logged)) << log.all("\n");
        // With failAt 3 the pool and the description had been made before the failure, so these
        // checks show that the earlier steps are undone, not merely skipped.
        EXPECT_EQ(rw_->matchedTopicQueryGuidPool, nullptr) << c.logged;
        EXPECT_EQ(rw_->matchedTopicQueryListDescription.createNode, nullptr) << c.logged;
        EXPECT_NE(rw_->matchedTopicQueryList.signature, REDA_SKIPLIST_SIGNATURE) << c.logged;
    }
    // The other two initializers are failed at their first step, with the countdown set again for
    // each call.
    PRESPsService_g_failCountdown = 1;
    EXPECT_EQ(PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(rw_.get(), service_), 0);
    PRESPsService_g_failCountdown = 1;
    EXPECT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(rw_.get()), 0);
    PRESPsService_g_failCountdown = -1;
    EXPECT_EQ(rw_->activeTopicQueryPool, nullptr);
    EXPECT_EQ(rw_->serviceRequestAcceptedPool, nullptr);
}

} // namespace
