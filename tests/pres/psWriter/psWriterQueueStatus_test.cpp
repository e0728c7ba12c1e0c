// A reliable writer's queue status as the acknowledgement and write paths
// report its counts: which crossing each change records, that a change
// posts one event however many checks come before it runs, and the
// heartbeat switch the event makes.
#include <gtest/gtest.h>

#include <cstring>

#include "commend/commend_service.h"
#include "pres/pres_log.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

class PsWriterQueueStatus : public pwtest::EnableFixture {
  protected:
    PRESLocalEndpoint *reliableWriter() {
        PRESPsSrWriterProperty p = property(true);
        p.protocol.protocolLowMark = 2;
        p.protocol.protocolHighMark = 4;
        PRESLocalEndpoint *w = create(publisher(), 0x102, p);
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(w != nullptr ? enable(w) : 0, 1);
        return w;
    }
    // The totals of empty, full, low and high.
    static std::vector<int32_t> totals(const PRESPsServiceWriterRW *r) {
        std::vector<int32_t> out;
        for (const auto &e : r->status.reliableCache.entries) {
            out.push_back(e.totalCount);
        }
        return out;
    }
};

TEST_F(PsWriterQueueStatus, EachChangeRecordsItsCrossingOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = reliableWriter();
    PRESPsServiceWriterRW *r = rw(w);
    ASSERT_EQ(r->enable.effectiveLowWatermark, 2);
    ASSERT_EQ(r->enable.effectiveHighWatermark, 4);
    const int32_t max = r->writePath.effectiveMaxSamples;
    // (samples before, after, unacknowledged before, after) and the totals
    // of empty, full, low and high that it adds.
    const struct {
        const char *name;
        int32_t a, b, c, e;
        std::vector<int32_t> added;
        bool event;
    } rows[] = {
        {"stays empty", 0, 0, 0, 0, {0, 0, 0, 0}, false},
        {"falls to empty", 1, 0, 1, 0, {1, 0, 0, 0}, true},
        {"up below the high mark", 1, 2, 1, 2, {0, 0, 0, 0}, false},
        {"past both marks at once", 1, 5, 1, 5, {0, 0, 0, 1}, true},
        {"onto the high mark", 3, 4, 3, 4, {0, 0, 0, 1}, true},
        {"down onto the low mark", 5, 2, 5, 2, {0, 0, 1, 0}, true},
        {"full", max - 1, max, 3, 3, {0, 1, 0, 0}, true},
        {"still full", max, max, 3, 3, {0, 0, 0, 0}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        clock_.advanceMilliseconds(10);
        fire(); // the event of the row before
        const std::vector<int32_t> before = totals(r);
        ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, row.a, row.b, row.c, row.e),
                  1);
        std::vector<int32_t> added;
        for (size_t i = 0; i < 4; ++i) {
            added.push_back(totals(r)[i] - before[i]);
        }
        EXPECT_EQ(added, row.added);
        EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), row.event ? 1 : 0);
        EXPECT_EQ(r->status.reliableCache.unacknowledgedSampleCount, row.b);
    }
    EXPECT_EQ(r->status.reliableCache.unacknowledgedSampleCountPeak, max);
}

TEST_F(PsWriterQueueStatus, TwoChecksPostOneEventAndItSwitchesTheHeartbeat) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = reliableWriter();
    PRESPsServiceWriterRW *r = rw(w);
    fire();
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 3, 4, 3, 4), 1);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 4, 5, 4, 5), 1);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 0, 0, 5, 4), 1);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 0, 0, 4, 6), 1);
    EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), 1);
    fire();
    EXPECT_EQ(r->enable.fastHeartbeatMode, 1);
    // Down past the low mark: back to the normal period.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 0, 0, 6, 1), 1);
    fire();
    EXPECT_EQ(r->enable.fastHeartbeatMode, 0);
    EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), 0);
    // Up past the high mark and back down past the low one before the event
    // runs: the one event sees the latest crossing and keeps the normal
    // period.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 3, 4, 3, 4), 1);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 0, 0, 4, 1), 1);
    EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), 1);
    fire();
    EXPECT_EQ(r->enable.fastHeartbeatMode, 0);
    // Once it has run, the next crossing posts again.
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 3, 4, 3, 4), 1);
    EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), 1);
    fire();
    EXPECT_EQ(r->enable.fastHeartbeatMode, 1);
}

// The heartbeat switch hands the reliable service the writer's whole
// protocol property again, its transport priority with it.
TEST_F(PsWriterQueueStatus, TheHeartbeatSwitchKeepsTheTransportPriority) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.protocol.protocolLowMark = 2;
    p.protocol.protocolHighMark = 4;
    p.commSettingsWord = 7;
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    static std::vector<int32_t> priorities;
    static COMMENDWriterServiceSetWriterPropertyFunction saved;
    priorities.clear();
    COMMENDWriterService *srw = service_->reliableWriterService;
    saved = srw->setWriterProperty;
    srw->setWriterProperty = [](COMMENDWriterService *service, const REDAWeakReference *writer,
                                const void *property, REDAWorker *worker) {
        priorities.push_back(
            static_cast<const COMMENDSrWriterServiceWriterProperty *>(property)->transportPriority);
        return saved(service, writer, property, worker);
    };
    PRESPsServiceWriterRW *r = rw(w);
    fire();
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 3, 4, 3, 4), 1);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 0, 0, 4, 6), 1);
    fire();
    srw->setWriterProperty = saved;
    EXPECT_EQ(r->enable.fastHeartbeatMode, 1);
    EXPECT_EQ(priorities, (std::vector<int32_t>{7}));
}

// A writer listener whose every slot counts its calls.
struct CountingListener {
    void *slots[16] = {};
    int calls = 0;
    static void record(void *l, PRESLocalEndpoint *, const void *, REDAWorker *) {
        ++static_cast<CountingListener *>(l)->calls;
    }
    CountingListener() {
        const auto f = &CountingListener::record;
        for (void *&slot : slots) {
            std::memcpy(&slot, &f, sizeof f);
        }
    }
};

// The queue event reports only what changed: an event with all four
// change counters at 0 calls no listener; a change is reported once and
// its counters are then reset; without a listener taking the status the
// changes stay for a later read.
TEST_F(PsWriterQueueStatus, TheEventReportsChangesOnlyAndKeepsThemWithoutAListener) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = reliableWriter();
    PRESPsServiceWriterRW *r = rw(w);
    fire();
    CountingListener listener;
    r->listener = &listener;
    r->listenerMask = 0x8000; // the reliable writer cache
    ASSERT_TRUE(pavo::pres::psService::postWriterQueueEvent(service_, r, "CHECK WRITER QUEUE"));
    fire();
    EXPECT_EQ(listener.calls, 0);
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 1, 0, 1, 0), 1);
    fire();
    EXPECT_EQ(listener.calls, 1);
    PRESPublicationReliableQueueStatus status{};
    ASSERT_EQ(PRESPsWriter_getPublicationReliableQueueStatus(w, &status, 0, worker_), 1);
    EXPECT_EQ(status.entries[0].totalCount, 1);
    EXPECT_EQ(status.entries[0].countChange, 0);
    // Nobody takes the status: the change is read later.
    r->listenerMask = 0;
    ASSERT_EQ(PRESPsService_checkReliableQueueStatus(service_, r, 1, 0, 1, 0), 1);
    fire();
    EXPECT_EQ(listener.calls, 1);
    ASSERT_EQ(PRESPsWriter_getPublicationReliableQueueStatus(w, &status, 1, worker_), 1);
    EXPECT_EQ(status.entries[0].totalCount, 2);
    EXPECT_EQ(status.entries[0].countChange, 1);
    ASSERT_EQ(PRESPsWriter_getPublicationReliableQueueStatus(w, &status, 0, worker_), 1);
    EXPECT_EQ(status.entries[0].countChange, 0);
    r->listener = nullptr;
}

// A resend of a writer that has written nothing sends nothing: a warning,
// and success.
TEST_F(PsWriterQueueStatus, AResendWithAnEmptyHistoryWarnsAndSucceeds) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = reliableWriter();
    MOXNtpTime now{};
    clock_.clock()->getTime(clock_.clock(), &now);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsService_writerResend(service_, rw(w), nullptr, nullptr, nullptr, nullptr, 0,
                                         &now, worker_),
              1);
    EXPECT_EQ(log.count("last sample"), 1) << log.all("\n");
}

// The counts a write hands the queue status are the history's own around
// its add: each write keeps one more unacknowledged sample, the fourth
// crosses the high mark once, and a history whose count slot is not the
// in-memory one's is asked through that slot.
TEST_F(PsWriterQueueStatus, WritesReportTheHistorysCountsAroundEachAdd) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.history = {2, 64}; // keep all
    p.protocol.protocolLowMark = 2;
    p.protocol.protocolHighMark = 4;
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *r = rw(w);
    ASSERT_EQ(r->enable.effectiveHighWatermark, 4);
    // A reliable service that takes each sample and reports no
    // acknowledgement: the history keeps them all.
    COMMENDWriterService *sr = service_->reliableWriterService;
    ASSERT_NE(sr, nullptr);
    const auto realWrite = sr->write;
    sr->write = [](COMMENDWriterService *, int32_t *, const REDAWeakReference *, void *, void *,
                   void *, const void *, const void *, void **, REDAWorker *) { return 1; };
    struct Restore {
        COMMENDWriterService *sr;
        decltype(realWrite) write;
        ~Restore() { sr->write = write; }
    } restore{sr, realWrite};
    for (int32_t n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        clock_.advanceMilliseconds(10);
        fire();
        const std::vector<int32_t> before = totals(r);
        ASSERT_EQ(write(w, static_cast<uint32_t>(n)), 1);
        int32_t ids[1] = {-1};
        int32_t kept[1] = {};
        PRESWriterHistoryDriver_getNonReclaimableCount(r->historyDriver, kept, 1, ids, worker_);
        EXPECT_EQ(kept[0], n);
        EXPECT_EQ(r->status.reliableCache.unacknowledgedSampleCount, n);
        EXPECT_EQ(totals(r)[3] - before[3], n == 4 ? 1 : 0);
    }
    // A history that counts through a slot of its own: one more sample
    // again, read through it.
    PAVO_WriterHistory_Plugin *plugin = r->historyDriver->plugin;
    static PAVO_WriterHistory_GetNonReclaimableSamplesCountFnc memoryCount = nullptr;
    static int asked = 0;
    memoryCount = plugin->getNonReclaimableSamplesCount;
    asked = 0;
    plugin->getNonReclaimableSamplesCount = [](PAVO_WriterHistory_Plugin *self, int32_t *counts,
                                               PAVO_WriterHistory_Handle h, int n,
                                               const int32_t *ids) {
        ++asked;
        return memoryCount(self, counts, h, n, ids);
    };
    ASSERT_EQ(write(w, 6), 1);
    plugin->getNonReclaimableSamplesCount = memoryCount;
    EXPECT_EQ(asked, 2); // before and after the add
    EXPECT_EQ(r->status.reliableCache.unacknowledgedSampleCount, 6);
}

} // namespace
