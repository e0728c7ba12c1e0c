// Writers enabled through the service: what the enable makes, in which
// order, what a retry after a failure does, and what the destroy gives back.
#include <gtest/gtest.h>

#include "pres/pres_log.h"
#include "psWriterEnableFixture.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

class PsWriterEnable : public pwtest::EnableFixture {};

TEST_F(PsWriterEnable, ABestEffortWriterGetsItsHistoryAndItsServiceRecord) {
    ASSERT_NO_FATAL_FAILURE(start());
    void *pub = publisher();
    PRESLocalEndpoint *w = create(pub, 0x102, property(false));
    ASSERT_NE(w, nullptr);
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(enable(w), 1) << log.all("\n");
    PRESPsServiceWriterRW *r = rw(w);
    EXPECT_EQ(w->head.entity.state, 1);
    EXPECT_NE(r->historyDriver, nullptr);
    EXPECT_EQ(r->writePath.sessionCount, 1);
    EXPECT_TRUE(pavo::reda::isSet(r->writePath.commendWriters[0].bestEffort));
    EXPECT_FALSE(pavo::reda::isSet(r->writePath.commendWriters[0].reliable));
    EXPECT_EQ(type_.attaches, 1);
    int reason = 0;
    EXPECT_EQ(write(w, 1, &reason), 1) << reason << log.all("\n");
}

} // namespace
