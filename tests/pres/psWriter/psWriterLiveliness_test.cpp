// A writer's liveliness assertion and its unacknowledged count: an
// automatic writer only stamps its last assertion, a manual-by-topic writer
// asserts every session in the services that hold it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pres/pres_log.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

std::vector<char> g_asserted;
bool g_failReliable = false;

template <char Name>
int assertLiveliness(COMMENDWriterService *, const REDAWeakReference *, REDAWorker *) {
    g_asserted.push_back(Name);
    return Name == 'r' && g_failReliable ? 0 : 1;
}

class PsWriterLiveliness : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        WriterFixture::SetUp();
        g_asserted.clear();
        g_failReliable = false;
    }
    void services() {
        be_.parent.assertLiveliness = assertLiveliness<'b'>;
        sr_.parent.assertLiveliness = assertLiveliness<'r'>;
        anon_.parent.assertLiveliness = assertLiveliness<'a'>;
    }
};

struct Case {
    const char *name;
    bool reliable;
    int sessions;
    int32_t kind;
    bool anonymous;
    bool failReliable;
    int result;
    const char *asserted;
};

class PsWriterLivelinessKinds : public PsWriterLiveliness,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(PsWriterLivelinessKinds, EachKindAssertsWhereItsSessionsLive) {
    const Case &c = GetParam();
    build(c.reliable, c.sessions);
    services();
    rw()->liveliness.kind = c.kind;
    if (c.anonymous) {
        rw()->writePath.commendServiceMask |= pres::psService::kAnonymousWriterService;
    }
    rw()->writePath.lastAssertTime = {0, 0};
    g_failReliable = c.failReliable;
    pavo::test::LogCapture log(PRESLog_setBitmaps, MOX_LOG_BIT_EXCEPTION);
    int reason = 0;
    EXPECT_EQ(PRESPsWriter_assertLiveliness(writer_, &reason, worker_), c.result);
    EXPECT_EQ(std::string(g_asserted.begin(), g_asserted.end()), c.asserted);
    EXPECT_NE(rw()->writePath.lastAssertTime.sec | rw()->writePath.lastAssertTime.frac, 0)
        << "every kind stamps its assertion";
    EXPECT_EQ(reason, c.result ? PRES_RETURN_OK : PRES_RETURN_ERROR);
    if (!c.result) {
        EXPECT_TRUE(log.contains("srw->assertLiveliness")) << log.all("\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PsWriterLivelinessKinds,
    ::testing::Values(Case{"automatic", true, 1, 0, false, false, 1, ""},
                      Case{"manualByParticipant", true, 1, 1, false, false, 1, ""},
                      Case{"byTopicReliable", true, 2, 2, false, false, 1, "rrbb"},
                      Case{"byTopicBestEffort", false, 2, 2, false, false, 1, "bb"},
                      Case{"byTopicAnonymous", false, 1, 2, true, false, 1, "a"},
                      Case{"byTopicReliableFails", true, 2, 2, false, true, 0, "r"}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_F(PsWriterLiveliness, TheUnackedCountIsTheHistorysNonReclaimableCount) {
    build(true);
    int count = -5;
    int reason = 0;
    ASSERT_EQ(PRESPsWriter_getUnackedCount(writer_, &reason, &count, worker_), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(PRESPsWriter_getUnackedCount(writer_, nullptr, nullptr, worker_), 0);
}

} // namespace
