// A writer serving topic queries: acceptance once per query GUID, the
// budget of one publication shared among the active queries and their
// order afterwards, snapshot and continuous queries, cancellation; and the
// dispatch of received queries to the writers matched with the querying
// reader, gated by the reader's synchronization value and by the sample's
// source.
#include <gtest/gtest.h>

#include "reda/sequenceNumber.hpp"
#include "support/logCapture.h"
#include "topicQueryWriterFixture.h"

namespace {

using namespace tqtest;
using pavo::pres::participant::TableCursor;
using pavo::test::LogCapture;

using Active = std::vector<std::pair<uint32_t, int64_t>>;

// Ten samples per period among three long queries: a sweep of 3 each, then
// a sweep of 1 each (12 in all); all three still have samples and stand in
// reverse order, so that the next publication serves the last one first.
TEST_F(TopicQueryWriter, ThePeriodsBudgetIsSharedAndTheQueriesComeBackReversed) {
    writeSamples(30);
    rw()->topicQueryDispatch.samplesPerPeriod = 10;
    for (uint32_t id : {1u, 2u, 3u}) {
        add(id, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    }
    int more = 0;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(active(), (Active{{3, 4}, {2, 4}, {1, 4}}));
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(active(), (Active{{1, 8}, {2, 8}, {3, 8}}));
}

// What the filter passes, and only that, is handed to the writer services
// (numbered in the session of the historical samples), and the snapshot
// ends.
int topicQueryG_evaluations = 0;
int everyThird(int32_t, void *, void *, const void *, const void *) {
    return topicQueryG_evaluations++ % 3 == 0 ? 1 : 0;
}
TEST_F(TopicQueryWriter, TheServicesGetExactlyTheFilteredSamples) {
    writeSamples(9);
    calls_.clear();
    topicQueryG_evaluations = 0;
    PRESContentFilteredTopicPolicy policy{};
    policy.evaluate = everyThird;
    policy.doFilter = 1;
    const MIGRtpsGuid g = query(1);
    const PRESInstanceHandle reader = handleOf(remote(0x107));
    ASSERT_EQ(PRESPsWriter_addTopicQuery(rw(), &g, &policy, 0, 0, 0, &reader, worker_), 1);
    int more = 0;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(active().empty());
    std::vector<uint32_t> sent;
    for (const auto &c : calls_) {
        sent.push_back(c.sn.low);
    }
    EXPECT_EQ(topicQueryG_evaluations, 9);
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent, (std::vector<uint32_t>{1, 2, 3})) << "numbered in the historical session";
}

// A query whose expression names a meta-field has each sample's
// information built for its filter; one that names none is handed the
// empty information.
std::vector<int64_t> g_infoSn;
int recordInfo(int32_t, void *, void *, const void *, const void *info) {
    const auto &sn = static_cast<const PRESFilterSampleInfo *>(info)->sequenceNumber;
    g_infoSn.push_back(pavo::reda::snIsUnknown(sn) ? -1 : static_cast<int64_t>(sn.low));
    return 1;
}
TEST_F(TopicQueryWriter, OnlyAQueryNamingAMetaFieldHasTheSampleInformationBuilt) {
    writeSamples(3);
    PRESContentFilter recording{};
    recording.compile = [](int32_t, void *, const char *, const char *const *, int32_t,
                           MOXCdrTypeCode *, PRESTypePluginOuterOperation, void *,
                           int *error) -> void * {
        *error = 0;
        return nullptr;
    };
    recording.evaluate = recordInfo;
    ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "DDSSTRINGMATCH",
                                                        &recording, 0, worker_),
              1);
    struct Case {
        const char *expression;
        std::vector<int64_t> infoSn;
    };
    const Case cases[] = {
        {"@sample_identity.sequence_number > 0", {1, 2, 3}},
        {"x > 1", {-1, -1, -1}},
    };
    uint32_t id = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        g_infoSn.clear();
        ASSERT_EQ(begin(query(id++), PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT, c.expression,
                        "DDSSTRINGMATCH"),
                  1);
        int more = 0;
        ASSERT_EQ(publish(&more), 1);
        EXPECT_TRUE(active().empty());
        EXPECT_EQ(g_infoSn, c.infoSn);
    }
}

// Zero samples per period publish nothing and always leave more to do;
// a negative count publishes everything at once and ends the snapshots.
TEST_F(TopicQueryWriter, ZeroOrUnlimitedSamplesPerPeriod) {
    writeSamples(6);
    add(1, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    add(2, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    rw()->topicQueryDispatch.samplesPerPeriod = 0;
    int more = 0;
    for (const Active &expected : {Active{{2, 0}, {1, 0}}, Active{{1, 0}, {2, 0}}}) {
        ASSERT_EQ(publish(&more), 1);
        EXPECT_EQ(more, 1);
        EXPECT_EQ(active(), expected) << "taken and put back, nothing served";
    }
    rw()->topicQueryDispatch.samplesPerPeriod = -1;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(active().empty()) << "a snapshot ends with its last sample";
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
}

// The maximum of active queries caps those served by one publication; the
// rest wait for the next.
TEST_F(TopicQueryWriter, TheMaximumOfActiveQueriesLeavesTheRestForLater) {
    writeSamples(3);
    service_->resources.remoteTopicQueryAllocation.maximumCount = 2;
    for (uint32_t id : {1u, 2u, 3u}) {
        add(id, PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT);
    }
    int more = 0;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 1);
    EXPECT_EQ(active(), (Active{{3, 0}}));
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_TRUE(active().empty());
}

// A continuous query stays after its samples, a write posts the next
// publication, and that one serves what was written since.
TEST_F(TopicQueryWriter, AContinuousQueryIsServedAgainAfterAWrite) {
    writeSamples(3);
    add(1, PRES_TOPIC_QUERY_SELECTION_KIND_CONTINUOUS);
    EXPECT_EQ(rw()->writePath.activeTopicQueryCount, 1);
    int more = 0;
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(active(), (Active{{1, 3}}));
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 0);
    writeSamples(2);
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 1) << "one pending event, replaced by each write";
    ASSERT_EQ(publish(&more), 1);
    EXPECT_EQ(active(), (Active{{1, 5}}));
    // Cancelling a query that is not active changes nothing.
    const MIGRtpsGuid other = query(9);
    EXPECT_EQ(PRESPsWriter_cancelActiveTopicQuery(rw(), &other), 1);
    EXPECT_EQ(active().size(), 1u);
    const MIGRtpsGuid mine = query(1);
    EXPECT_EQ(PRESPsWriter_cancelActiveTopicQuery(rw(), &mine), 1);
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(rw()->writePath.activeTopicQueryCount, 0);
}

// A query is accepted once: counted, its status event posted, its filter
// compiled and the publication posted; a second acceptance does nothing.
TEST_F(TopicQueryWriter, AQueryIsAcceptedOnce) {
    writeSamples(2);
    ASSERT_EQ(begin(query(1)), 1);
    ASSERT_EQ(begin(query(1)), 1);
    EXPECT_EQ(status().totalCount, 1);
    EXPECT_EQ(status().currentCount, 1);
    EXPECT_EQ(status().serviceId, 1);
    EXPECT_EQ(pendingNamed("BEGIN TQ"), 1);
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 1);
    ASSERT_EQ(filter_.compiles.size(), 1u);
    EXPECT_EQ(filter_.compiles[0].expression, "x > 1");
    EXPECT_EQ(active(), (Active{{1, 0}}));
    EXPECT_TRUE(accepted(1));
    service_->enabled = 1; // the events run only for an enabled service
    fire();                // the status and the publication: the snapshot is served and ends
    service_->enabled = 0;
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(filter_.finalized.size(), 1u) << "the query's filter goes with it";
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 0);
}

// A volatile writer counts the query and posts its status but publishes
// nothing, with a warning; a writer that does not dispatch topic queries
// ignores them.
TEST_F(TopicQueryWriter, AVolatileWriterCountsButDoesNotPublish) {
    rw()->durability.kind = 0;
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_EQ(begin(query(1)), 1);
    EXPECT_EQ(status().totalCount, 1);
    EXPECT_EQ(pendingNamed("BEGIN TQ"), 1);
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 0);
    EXPECT_TRUE(active().empty());
    EXPECT_TRUE(filter_.compiles.empty());
    EXPECT_TRUE(log.contains("TopicQuery will not be dispatched since DataWriter has volatile "
                             "durability"));
    rw()->topicQueryDispatch.enable = 0;
    ASSERT_EQ(begin(query(2)), 1);
    EXPECT_EQ(status().totalCount, 1);
    rw()->topicQueryDispatch.enable = 1;
}

// Queries accepted and cancelled for ever without a read of the status: the
// total and the changes stop at the largest value.
TEST_F(TopicQueryWriter, AcceptedCountsStopAtTheirLargestValue) {
    rw()->durability.kind = 0;
    PRESServiceRequestAcceptedStatus &s = rw()->status.serviceRequestAccepted;
    s.totalCount = INT32_MAX;
    s.totalCountChange = INT32_MAX;
    s.currentCountChange = INT32_MAX - 1;
    ASSERT_EQ(begin(query(1)), 1);
    ASSERT_EQ(begin(query(2)), 1);
    EXPECT_EQ(s.totalCount, INT32_MAX);
    EXPECT_EQ(s.totalCountChange, INT32_MAX);
    EXPECT_EQ(s.currentCountChange, INT32_MAX);
    EXPECT_EQ(s.currentCount, 2);
}

// A filter that does not compile refuses the query for this writer.
TEST_F(TopicQueryWriter, AFilterThatDoesNotCompileRefusesTheQuery) {
    filter_.nextError = 1;
    EXPECT_EQ(begin(query(1)), 0);
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(pendingNamed("PUBLISH TQ"), 0);
}

// ---- dispatch ----

// A query of a reader no writer knows yet is kept, and dispatched when a
// writer is matched with that reader; a writer matched with another reader
// of the same participant does not get it.
TEST_F(TopicQueryWriter, AQueryWaitsForItsReadersMatch) {
    const MIGRtpsGuid reader = remote(0x107);
    ASSERT_EQ(receive(request(1, reader)), 1);
    EXPECT_EQ(dispatchState(1), 0);
    EXPECT_FALSE(accepted(1));
    dispatchOn(true, remote(0x207), 0);
    EXPECT_FALSE(accepted(1)) << "another reader's match";
    dispatchOn(true, reader, 0);
    EXPECT_TRUE(accepted(1));
    EXPECT_EQ(dispatchState(1), 1);
}

// At reception the query goes to the writers already matched with its
// reader; received twice it is dispatched again but accepted once.
TEST_F(TopicQueryWriter, AReceivedQueryReachesTheMatchedWritersOnce) {
    const MIGRtpsGuid reader = remote(0x107);
    addRemoteReader(reader, 0);
    addRemoteReader(remote(0x207), 0);
    addMatch(writer_, remote(0x207));
    ASSERT_EQ(receive(request(1, reader)), 1);
    EXPECT_FALSE(accepted(1));
    addMatch(writer_, reader);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(receive(request(2, reader)), 1);
    }
    EXPECT_TRUE(accepted(2));
    EXPECT_EQ(status().totalCount, 1);
    EXPECT_EQ(active(), (Active{{2, 0}}));
}

// A reader whose known value is below the query's gets nothing and the
// query's state returns to 0; once its value catches up, the reader's
// change dispatches it. A value of 0 is always in sync.
TEST_F(TopicQueryWriter, TheReadersSynchronizationValueGatesTheDispatch) {
    const MIGRtpsGuid reader = remote(0x107);
    addRemoteReader(reader, 5);
    addMatch(writer_, reader);
    ASSERT_EQ(receive(request(1, reader, 7)), 1);
    EXPECT_FALSE(accepted(1));
    EXPECT_EQ(dispatchState(1), 0);
    dispatchOn(true, reader, 6);
    EXPECT_FALSE(accepted(1));
    EXPECT_EQ(dispatchState(1), 0);
    dispatchOn(false, reader, 7);
    EXPECT_TRUE(accepted(1));
    EXPECT_EQ(dispatchState(1), 1);
    // A later off-sync check puts the state back.
    dispatchOn(false, reader, 3);
    EXPECT_EQ(dispatchState(1), 0);
    ASSERT_EQ(receive(request(2, reader, 1000)), 1);
    EXPECT_FALSE(accepted(2));
    dispatchOn(false, reader, 0);
    EXPECT_TRUE(accepted(2)) << "0 is in sync";
}

// Cancelling an unknown query changes nothing; a known one lowers the
// current count of each writer that accepted it, a volatile one too, and
// its active query goes.
TEST_F(TopicQueryWriter, ACancellationLowersTheCountOfEveryAcceptingWriter) {
    PRESLocalEndpoint *other = addWriter(0x202);
    ASSERT_NE(other, nullptr);
    PRESPsServiceWriterRW *second = recordOf(other);
    PRESEventThread keep = thread_;
    configure(second);
    second->durability.kind = 0;
    const MIGRtpsGuid reader = remote(0x107);
    addRemoteReader(reader, 0);
    addMatch(writer_, reader);
    addMatch(other, reader);
    EXPECT_EQ(cancel(request(1, reader)), 1);
    const auto r = request(1, reader);
    ASSERT_EQ(receive(r), 1);
    EXPECT_EQ(active(), (Active{{1, 0}}));
    for (PRESPsServiceWriterRW *w : {rw(), second}) {
        EXPECT_EQ(w->status.serviceRequestAccepted.currentCount, 1);
    }
    ASSERT_EQ(cancel(r), 1);
    for (PRESPsServiceWriterRW *w : {rw(), second}) {
        EXPECT_EQ(w->status.serviceRequestAccepted.currentCount, 0);
        EXPECT_EQ(w->status.serviceRequestAccepted.totalCount, 1);
        EXPECT_EQ(PRESPsWriter_hasMatchedTopicQuery(w, &r.topicQueryGuid), 0);
    }
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(pendingNamed("CANCEL TQ"), 2);
    EXPECT_EQ(dispatchState(1), -1) << "gone from the table";
    second->enable.topicQueryEventThread = nullptr;
    PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(second);
    PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(second);
    PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(second);
    thread_ = keep;
}

// A query naming a reader of another participant than the sample's source
// is dropped and never stored; a cancellation from another source leaves
// the query; the issuing participant's own both work.
TEST_F(TopicQueryWriter, OnlyTheIssuingParticipantQueriesAndCancels) {
    PRESPsServiceBuiltinChannelForwarder forwarder = requestForwarder();
    service_->builtinChannelForwarder = &forwarder;
    g_loansReturned = 0;
    const MIGRtpsGuid reader = remote(0x107);
    addRemoteReader(reader, 0);
    addMatch(writer_, reader);
    constexpr uint32_t kOther[3] = {0x51525354, 0x61626364, 0x71727374};
    PRESPsServiceTopicQueryRequest r = request(1, reader);
    auto dispatch = [&](const uint32_t(&source)[3], bool alive) {
        PRESSampleInfo info = sentBy(source, alive);
        int reason = -1;
        return PRESPsService_dispatchReceivedTopicQuerySample(
            service_, &reason, PRES_SERVICE_REQUEST_TOPIC_NAME, 1, nullptr, &r, &info, worker_);
    };
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(dispatch(kOther, true), 1);
        EXPECT_TRUE(log.contains("dropped"));
    }
    EXPECT_EQ(dispatchState(1), -1) << "never stored";
    EXPECT_FALSE(accepted(1));
    EXPECT_EQ(dispatch(kReaderPrefix, true), 1);
    EXPECT_TRUE(accepted(1));
    EXPECT_EQ(dispatch(kOther, false), 1);
    EXPECT_TRUE(accepted(1)) << "another participant's cancellation";
    EXPECT_EQ(dispatchState(1), 1);
    EXPECT_EQ(dispatch(kReaderPrefix, false), 1);
    EXPECT_FALSE(accepted(1));
    EXPECT_EQ(dispatchState(1), -1);
    EXPECT_EQ(g_loansReturned, 4);
    service_->builtinChannelForwarder = nullptr;
}

} // namespace
