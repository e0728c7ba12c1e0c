// A writer serving topic queries: acceptance once per query GUID, the
// budget of one publication shared among the active queries and their
// order afterwards, snapshot and continuous queries, cancellation; and the
// dispatch of received queries to the writers matched with the querying
// reader, gated by the reader's synchronization value and by the sample's
// source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../participantFilters.h"
#include "event/event_passiveGenerator.h"
#include "participant/ParticipantCursor.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_psBuiltinChannel.h"
#include "pres/pres_psRemoteTopicQuery.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_sampleInfo.h"
#include "psWriterFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pres::participant::TableCursor;

constexpr uint32_t kReaderPrefix[3] = {0x0A0B0C0D, 0x11121314, 0x21222324};

MIGRtpsGuid remote(uint32_t objectId) {
    return {kReaderPrefix[0], kReaderPrefix[1], kReaderPrefix[2], objectId};
}

class TopicQueryWriter : public pwtest::WriterFixture {
  protected:
    void SetUp() override {
        WriterFixture::SetUp();
        in_.property.topicQuerySnapshots.enable = 1; // as for a writer dispatching them
        in_.property.keepAcknowledgedSamples = 1;
        // Filters evaluate deserialized samples.
        type_.plugin.createSample = [](void *) -> void * { return new whd::Sample{}; };
        type_.plugin.destroySample = [](void *, void *s) { delete static_cast<whd::Sample *>(s); };
        type_.plugin.deserialize = [](void *, void **, int *, MOXCdrStream *, int, int, void *) {
            return 1;
        };
        build(false, 2); // the second session takes the historical samples
        rw()->writePath.lastRegularSessionIndex = 0;
        configure(rw());
        ASSERT_EQ(PRESParticipant_registerContentFilterType(participant_, nullptr, "DDSSQL",
                                                            &filterClass_, 0, worker_),
                  1);
    }
    void TearDown() override {
        for (const REDAWeakReference &m : matches_) {
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            if (c && c.gotoReference(&m)) {
                REDACursor_removeRecord(c.get(), nullptr, nullptr);
            }
        }
        if (PRESPsServiceWriterRW *w = rw(); w != nullptr) {
            w->enable.topicQueryEventThread = nullptr;
            PRESPsServiceWriterRW_finalizeWriterActiveTopicQueryList(w);
            PRESPsServiceWriterRW_finalizeWriterMatchedTopicQueryList(w);
            PRESPsServiceWriterRW_finalizeServiceRequestAcceptedBufferPool(w);
        }
        WriterFixture::TearDown();
    }
    // A non-volatile writer dispatching topic queries, everything in one
    // publication, its publication thread the service's passive generator.
    void configure(PRESPsServiceWriterRW *w) {
        w->topicQueryDispatch.enable = 1;
        w->topicQueryDispatch.samplesPerPeriod = -1;
        MOXNtpTime_packFromMillisec(w->topicQueryDispatch.publicationPeriod, 100);
        w->durability.kind = 1;
        ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterActiveTopicQueryList(w, service_), 1);
        ASSERT_EQ(PRESPsServiceWriterRW_initializeWriterMatchedTopicQueryList(w, service_), 1);
        ASSERT_EQ(PRESPsServiceWriterRW_initializeServiceRequestAcceptedBufferPool(w), 1);
        thread_.generator =
            reinterpret_cast<MOXEventActiveGenerator *>(service_->facade->eventGenerator);
        thread_.onEvent.onEvent = PRESPsService_onWriterServiceDispatchActiveTopicQueriesEvent;
        thread_.storageLength = sizeof(REDAWeakReference);
        w->enable.topicQueryEventThread = &thread_;
    }
    static MIGRtpsGuid query(uint32_t objectId) { return remote(0x1000 + objectId); }
    static PRESInstanceHandle handleOf(const MIGRtpsGuid &g) {
        PRESInstanceHandle h{};
        pres::participant::makeInstanceHandle(&h, g);
        return h;
    }
    void writeSamples(int count) {
        for (int i = 0; i < count; ++i) {
            int reason = 0;
            ASSERT_EQ(write(static_cast<uint32_t>(i % 4), &reason), 1) << reason;
        }
    }
    // An active query without a filter.
    void add(uint32_t id, int32_t kind) {
        const MIGRtpsGuid g = query(id);
        const PRESInstanceHandle reader = handleOf(remote(0x107));
        ASSERT_EQ(PRESPsWriter_addTopicQuery(rw(), &g, nullptr, 0, kind, 0, &reader, worker_), 1);
    }
    // One publication with the writer's record open; *more as it leaves it.
    int publish(int *more) {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        EXPECT_TRUE(c && c.gotoReference(&writer_->head.selfReference));
        EXPECT_NE(REDACursor_modifyReadWriteArea(c.get(), nullptr), nullptr);
        int reason = -1;
        const int ok =
            PRESPsWriter_publishActiveTopicQueries(c.get(), rw(), &reason, more, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        (void)REDACursor_finishReadWriteArea(c.get());
        return ok;
    }
    // The active queries in list order: id and samples served so far (the
    // walk's last position, the samples being numbered from 1).
    std::vector<std::pair<uint32_t, int64_t>> active() const {
        std::vector<std::pair<uint32_t, int64_t>> out;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&rw()->activeTopicQueryList);
             n != nullptr; n = n->next) {
            const auto *q = reinterpret_cast<const PRESPsWriterActiveTopicQuery *>(n);
            out.emplace_back(q->topicQueryGuid.objectId - 0x1000,
                             static_cast<int64_t>(q->iterator.position.low));
        }
        return out;
    }
    int pendingNamed(const char *text) const {
        int n = 0;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *e = REDAInlineList_getFirst(&g->pending); e != nullptr;
             e = e->next) {
            const char *f =
                reinterpret_cast<const MOXEvent *>(e)->activityStorage.entry.record.format;
            n += f != nullptr && std::strstr(f, text) != nullptr ? 1 : 0;
        }
        return n;
    }
    void fire() {
        ASSERT_TRUE(MOXEventPassiveGenerator_fire(
            reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator),
            worker_));
    }
    int begin(const MIGRtpsGuid &g, int32_t kind = PRES_TOPIC_QUERY_SELECTION_KIND_SNAPSHOT,
              const char *expression = "x > 1") {
        PRESTopicQuerySelection s;
        PRESTopicQuerySelection_initialize(&s);
        std::string cls = "DDSSQL", text = expression;
        s.filterClassName = cls.data();
        s.filterExpression = text.data();
        s.kind = kind;
        const PRESInstanceHandle reader = handleOf(remote(0x107));
        PRESInstanceHandle request = handleOf(g);
        request.kind = 0;
        int reason = -1;
        const int ok = PRESPsWriter_beginTopicQueryPublication(nullptr, rw(), &reason, &s, &g,
                                                               &reader, &request, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        return ok;
    }
    const PRESServiceRequestAcceptedStatus &status() const {
        return rw()->status.serviceRequestAccepted;
    }

    // ---- the service's side: remote readers, matches, received queries ----

    // A remote reader record with the synchronization value it announced.
    void addRemoteReader(const MIGRtpsGuid &reader, uint64_t synchronization) {
        TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
        ASSERT_TRUE(c.startedAndLocked());
        const PRESPsServiceRemoteEndpointKey key{reader};
        PRESPsServiceRemoteReaderRO ro{};
        auto *area =
            static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                c.get(), nullptr, nullptr, nullptr, &key, &ro, recordArea_));
        ASSERT_NE(area, nullptr);
        area->announcedWord64 = synchronization;
        REDACursor_finishReadWriteArea(c.get());
    }
    // The writer's ALIVE, compatible match with the reader.
    void addMatch(PRESLocalEndpoint *writer, const MIGRtpsGuid &reader) {
        REDAWeakReference match{};
        {
            TableCursor w(service_->cursors.writer[0], "pres psWriter", worker_);
            ASSERT_TRUE(w && w.gotoReference(&writer->head.selfReference));
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            ASSERT_TRUE(c.startedAndLocked());
            const PRESPsServiceMatchingKey key{reader, writer->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = writer->head.selfReference;
            auto *area = static_cast<PRESPsServiceMatchingRW *>(
                REDACursor_assertAndModifyReadWriteArea(c.get(), nullptr, nullptr, &match, &key,
                                                        &ro, REDACursor_getRecordEAFnc(w.get())));
            ASSERT_NE(area, nullptr);
            area->state = PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE;
            area->isCompatible = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        matches_.push_back(match);
    }
    PRESPsServiceTopicQueryRequest request(uint32_t id, const MIGRtpsGuid &reader,
                                           int64_t synchronization = 0) {
        PRESPsServiceTopicQueryRequest r{};
        PRESTopicQuerySelection_initialize(&r.selection);
        r.selection.filterClassName = className_.data();
        r.selection.filterExpression = expression_.data();
        r.topicQueryGuid = query(id);
        r.readerGuid = reader;
        r.requestHandle = handleOf(query(id));
        r.synchronizationValue = synchronization;
        return r;
    }
    int receive(const PRESPsServiceTopicQueryRequest &r) {
        int reason = -1;
        const int ok = PRESPsService_dispatchTopicQueryOnReception(service_, &reason, &r, worker_);
        EXPECT_EQ(ok == 1, reason == PRES_RETURN_OK);
        return ok;
    }
    int cancel(const PRESPsServiceTopicQueryRequest &r) {
        int reason = -1;
        return PRESPsService_cancelTopicQuery(service_, &reason, &r, worker_);
    }
    // The writer's new-match or reader-change dispatch, its record open.
    void dispatchOn(bool newMatch, const MIGRtpsGuid &reader, int64_t synchronization) {
        TableCursor c(service_->cursors.writer[0], "pres psWriter", worker_);
        ASSERT_TRUE(c && c.gotoReference(&writer_->head.selfReference));
        ASSERT_NE(REDACursor_modifyReadWriteArea(c.get(), nullptr), nullptr);
        if (newMatch) {
            PRESPsService_dispatchTopicQueriesOnNewMatch(service_, c.get(), rw(), &reader,
                                                         &synchronization, worker_);
        } else {
            PRESPsService_dispatchTopicQueriesOnRemoteReaderChange(service_, c.get(), rw(), &reader,
                                                                   &synchronization, worker_);
        }
        (void)REDACursor_finishReadWriteArea(c.get());
    }
    // The stored query's dispatch state, -1 when it is not stored.
    int32_t dispatchState(uint32_t id) {
        REDACursor *it = PRESPsService_getRemoteTopicQueryIterator(service_, worker_);
        EXPECT_NE(it, nullptr);
        int32_t state = -1;
        const PRESPsServiceRemoteTopicQueryKey *key = nullptr;
        while (it != nullptr &&
               PRESPsServiceRemoteTopicQueryIterator_next(it, &key, nullptr, worker_)) {
            PRESPsServiceRemoteTopicQueryRW *rw = nullptr;
            if (key->topicQueryGuid.objectId == query(id).objectId &&
                PRESPsServiceRemoteTopicQueryIterator_getQuery(it, &rw)) {
                state = rw->dispatchState;
            }
        }
        PRESPsServiceRemoteTopicQueryIterator_finish(it);
        return state;
    }
    bool accepted(uint32_t id) const {
        const MIGRtpsGuid g = query(id);
        return PRESPsWriter_hasMatchedTopicQuery(rw(), &g) != 0;
    }

    prestest::FilterDouble filter_;
    PRESContentFilter filterClass_ = filter_.filter();
    PRESEventThread thread_{};
    std::vector<REDAWeakReference> matches_;
    std::string className_ = "DDSSQL";
    std::string expression_ = "x > 1";
};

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

// A received sample is the request itself; the forwarder copies it out
// and counts the loans given back.
int g_loansReturned = 0;
PRESPsServiceBuiltinChannelForwarder requestForwarder() {
    PRESPsServiceBuiltinChannelForwarder f{};
    f.TransformSampleToPres = [](const char *, int32_t, int32_t, void *pres, const void *sample,
                                 void *) {
        std::memcpy(pres, sample, sizeof(PRESPsServiceTopicQueryRequest));
        return 1;
    };
    f.ReturnPresSampleLoan = [](const char *, int32_t, void *, void *, REDAWorker *) {
        ++g_loansReturned;
    };
    return f;
}

PRESSampleInfo sentBy(const uint32_t (&prefix)[3], bool alive) {
    PRESSampleInfo info{};
    info.instanceState = alive ? PRES_INSTANCE_STATE_ALIVE : PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
    info.validData = alive ? 1 : 0;
    pres::participant::makeInstanceHandle(&info.publicationHandle,
                                          {prefix[0], prefix[1], prefix[2], 0x000003C2});
    return info;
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
