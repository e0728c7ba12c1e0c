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

using pavo::pres::participant::TableCursor;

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
        rw()->writePath.commendServiceMask |= pavo::pres::psService::kAnonymousWriterService;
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

// A failing history count gives 0 and leaves the caller's count alone.
TEST_F(PsWriterLiveliness, AFailingHistoryCountGivesZero) {
    build(true, 1, true);
    scripted_->fake.codes["getNonReclaimableSamplesCount"] = 1;
    int count = -5;
    int reason = 0;
    EXPECT_EQ(PRESPsWriter_getUnackedCount(writer_, &reason, &count, worker_), 0);
    EXPECT_EQ(count, -5);
    EXPECT_EQ(reason, PRES_RETURN_ERROR);
}

int g_historicalCode = 0;

struct HistoricalCase {
    const char *name;
    int pluginCode; // what the history answers the add with
    int result;
    int reason;
    bool handedOver;
};

class PsWriterHistorical : public PsWriterLiveliness,
                           public ::testing::WithParamInterface<HistoricalCase> {};

// The historical add's refusals map to the write's codes; an expired
// lifespan is a success that hands nothing over.
TEST_P(PsWriterHistorical, TheHistorysAnswerDecides) {
    const HistoricalCase &c = GetParam();
    build(true, 1, true);
    g_historicalCode = c.pluginCode;
    scripted_->fake.plugin.addHistoricalSample =
        [](PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Sample **sample,
           PAVO_WriterHistory_Handle, const PAVO_WriterHistory_Sample *,
           const PAVO_WriterHistory_TopicQueryInfo *, REDAWorker *) {
            if (g_historicalCode == 0) {
                PAVO_WriterHistory_Sample *s = &pwtest::ScriptedPlugin::current->fake.samples[0];
                s->generatorSample.sn = {0, 7};
                s->generatorSample.virtualSn = {0, 7};
                s->sessionIndex = 0;
                *sample = s;
            }
            return g_historicalCode;
        };
    const PAVO_WriterHistory_Sample historical{};
    const MIGRtpsGuid query{1, 2, 3, 0x1C1};
    const MIGRtpsGuid reader{4, 5, 6, 0x107};
    rw()->writePath.lastAssertTime = {0, 0};
    TableCursor writers(service_->cursors.writer[0], "pres psWriter", worker_);
    ASSERT_TRUE(writers && writers.gotoReference(&writer_->head.selfReference));
    auto *area = static_cast<PRESPsServiceWriterRW *>(
        REDACursor_modifyReadWriteArea(writers.get(), nullptr));
    ASSERT_NE(area, nullptr);
    pavo::test::LogMasks quiet(PRESLog_setBitmaps, 0);
    int reason = -1;
    int session = -1;
    REDASequenceNumber firstUnacked{0, 0};
    EXPECT_EQ(PRESPsWriter_writeHistoricalWithCursor(writer_, &reason, &session, &firstUnacked,
                                                     area, writers.get(), 0, &query, &reader, 1,
                                                     &historical, worker_),
              c.result);
    REDACursor_finishReadWriteArea(writers.get());
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(!calls_.empty(), c.handedOver);
    if (c.handedOver) {
        EXPECT_EQ(session, 0);
        EXPECT_EQ(calls_[0].sn.low, 7u);
        EXPECT_EQ(rw()->writePath.secondSnArray[0].low, 7u);
        EXPECT_NE(rw()->writePath.lastAssertTime.sec, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PsWriterHistorical,
    ::testing::Values(HistoricalCase{"added", 0, 1, PRES_RETURN_OK, true},
                      HistoricalCase{"lifespanExpired", 9, 1, PRES_RETURN_OK, false},
                      HistoricalCase{"timestampOrder", 8, 0, PRES_RETURN_TIMESTAMP_OUT_OF_ORDER,
                                     false},
                      HistoricalCase{"historyFull", 3, 0, PRES_RETURN_TIMEOUT, false},
                      HistoricalCase{"sendWindowFull", 15, 0, PRES_RETURN_TIMEOUT, false},
                      HistoricalCase{"instanceLimit", 5, 0, PRES_RETURN_OUT_OF_RESOURCES, false},
                      HistoricalCase{"noInstance", 6, 0, PRES_RETURN_NO_INSTANCE, false},
                      HistoricalCase{"other", 1, 0, PRES_RETURN_ERROR, false}),
    [](const ::testing::TestParamInfo<HistoricalCase> &info) {
        return std::string(info.param.name);
    });

} // namespace
