// The writer sample listener the communication services call, through a
// really enabled writer: data requests served from the history with their
// filter status and loans, the keep duration's pacing and auto-ack delay,
// the send window, the serialization entries and the built-in reader
// events.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "commend/commend_filterStatus.h"
#include "mig/mig_rtpsAppAck.h"
#include "pres/pres_log.h"
#include "psService/PsReaderWriterI.h"
#include "psWriterEnableFixture.h"
// After the fixture: its helpers name pavo::pres:: types unqualified.
#include "psService/PsServiceRemoteEndpointI.h"
#include "support/logCapture.h"
#include "writerHistoryDriver/WriterHistoryDriverI.h"
#include "writer_history/writer_history_sessionManager.h"

extern "C" int PRESPsService_onRemovePendingForRemovalRemoteEndpoints(
    const struct MOXEventListener *, struct MOXNtpTime *, struct MOXNtpTime *,
    const struct MOXNtpTime *, const struct MOXNtpTime *, const struct MOXNtpTime *, void *,
    struct REDAWorker *);
extern "C" int PRESPsService_onPurgeNotAliveWritersEvent(const struct MOXEventListener *,
                                                         struct MOXNtpTime *, struct MOXNtpTime *,
                                                         const struct MOXNtpTime *,
                                                         const struct MOXNtpTime *,
                                                         const struct MOXNtpTime *, void *,
                                                         struct REDAWorker *);
extern "C" int
PRESPsService_onWriterAutoAckDelayUpdateEvent(const struct MOXEventListener *, struct MOXNtpTime *,
                                              struct MOXNtpTime *, const struct MOXNtpTime *,
                                              const struct MOXNtpTime *, const struct MOXNtpTime *,
                                              void *, struct REDAWorker *);

namespace {

using pavo::pres::participant::TableCursor;
using pavo::pres::psService::WriterServiceRef;

class PsWriterSampleListener : public pwtest::EnableFixture {
  protected:
    PRESLocalEndpoint *writer(bool reliable, int32_t maxSamples = 64) {
        PRESPsSrWriterProperty p = property(reliable);
        p.resourceLimits.sampleCount = {4, maxSamples, -1};
        // Kept for late joiners.
        p.durability.kind = 1;
        p.history = {0, 8};
        PRESLocalEndpoint *w = create(publisher(), reliable ? 0x102 : 0x103, p);
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(w != nullptr ? enable(w) : 0, 1);
        return w;
    }
    // As the enable gives it to the communication services: with the
    // record's area, unless withArea is false, and the reference's referent,
    // unless withReferent is false (a maker that did not keep it).
    WriterServiceRef cookie(PRESLocalEndpoint *w, bool withArea = true, bool withReferent = true) {
        WriterServiceRef ref = WriterServiceRef::of(
            w->head.selfReference, 0, withArea ? rw(w)->writePath.recordArea : nullptr);
        if (!withReferent) {
            ref.referent = nullptr;
        }
        return ref;
    }
    COMMENDWriterSampleListener *listener() { return &service_->writerSampleListener; }
    MOXNtpTime now() {
        MOXNtpTime t{};
        clock_.clock()->getTime(clock_.clock(), &t);
        return t;
    }
    struct Request {
        int result = 0;
        int found = 0;
        MIGGeneratorSample *sample = nullptr;
        REDASequenceNumber first{}, candidate{}, firstVirtual{}, last{};
        COMMENDFilterStatus status{};
    };
    // The writer's area held around a call, as the communication services
    // hold it when they call (the listener then reaches the record in it).
    class AreaHeld {
      public:
        AreaHeld(REDAWorker *worker, REDAExclusiveArea *area, bool held)
            : worker_(worker), area_(held ? area : nullptr) {
            if (area_ != nullptr) {
                EXPECT_EQ(REDAWorker_enterExclusiveArea(worker_, nullptr, area_), 1);
            }
        }
        ~AreaHeld() {
            if (area_ != nullptr) {
                EXPECT_EQ(REDAWorker_leaveExclusiveArea(worker_, nullptr, area_), 1);
            }
        }
        AreaHeld(const AreaHeld &) = delete;
        AreaHeld &operator=(const AreaHeld &) = delete;

      private:
        REDAWorker *worker_;
        REDAExclusiveArea *area_;
    };
    Request request(PRESLocalEndpoint *w, int64_t sn, int32_t filterIndex,
                    const MIGRtpsGuid *reader = nullptr, bool areaHeld = false) {
        Request r;
        const WriterServiceRef ref = cookie(w);
        const AreaHeld hold(worker_, ref.recordArea, areaHeld);
        REDASequenceNumber requested{static_cast<int32_t>(sn >> 32), static_cast<uint32_t>(sn)};
        r.candidate = requested;
        r.last = requested;
        r.status.invalidMask = 0;
        const MOXNtpTime t = now();
        r.result = listener()->onDataRequest(
            listener(), &r.sample, &r.found, &r.first, &r.candidate, &r.firstVirtual, &r.last, 0,
            &ref, &requested, nullptr, filterIndex, &r.status, &t, reader, worker_);
        return r;
    }
    void finish(PRESLocalEndpoint *w, MIGGeneratorSample *sample, bool areaHeld = false) {
        const WriterServiceRef ref = cookie(w);
        const AreaHeld hold(worker_, ref.recordArea, areaHeld);
        listener()->onDataLoanFinish(listener(), sample, &ref, worker_);
    }
};

// A late joiner's request is served from the history: the sample of the
// number asked for, lent until the loan is finished, with the history's
// first and next numbers; a number never written finds nothing.
TEST_F(PsWriterSampleListener, ADataRequestLendsTheStoredSampleUntilTheLoanFinishes) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    for (uint32_t key = 1; key <= 3; ++key) {
        ASSERT_EQ(write(w, key), 1);
    }
    Request r = request(w, 2, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    ASSERT_EQ(r.result, 1);
    ASSERT_EQ(r.found, 1);
    ASSERT_NE(r.sample, nullptr);
    EXPECT_EQ(r.sample->sn.low, 2u);
    EXPECT_EQ(r.first.low, 1u);
    EXPECT_EQ(r.candidate.low, 3u);
    // Not filtered for one reader: reported as not evaluated.
    EXPECT_EQ(r.status.invalidMask & 1u, 1u);
    auto *held = reinterpret_cast<PAVO_WriterHistory_Sample *>(r.sample);
    const int32_t loans = held->loanCount;
    EXPECT_GE(loans, 1);
    finish(w, r.sample);
    EXPECT_EQ(held->loanCount, loans - 1);

    Request none = request(w, 9, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.found, 0);
    EXPECT_EQ(none.sample, nullptr);
}

// The cookie reaches the writer with the record's area it carries (held by
// the caller already, or entered; from the referent the cookie kept, or
// found from the reference), or through a cursor without one; either way a
// writer that was destroyed is refused (not evaluated, nothing lent), and a
// loan finish for it does nothing, though its referent is still there.
TEST_F(PsWriterSampleListener, ACookieReachesItsWriterWithOrWithoutTheAreaAndNotOnceItIsGone) {
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        const char *name;
        bool withArea, areaHeld, reliable, withReferent;
    } cases[] = {
        {"with the area, held by the caller", true, true, true, true},
        {"with the area, held by the caller, no referent kept", true, true, true, false},
        {"with the area", true, false, true, true},
        {"without the area", false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A writer of its own each time.
        PRESLocalEndpoint *w = writer(c.reliable);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(write(w, 1), 1);
        const WriterServiceRef ref = cookie(w, c.withArea, c.withReferent);
        ASSERT_EQ(ref.referent != nullptr, c.withReferent);
        ASSERT_EQ(ref.recordArea != nullptr, c.withArea);
        REDAExclusiveArea *area = rw(w)->writePath.recordArea;
        auto ask = [&](Request &r) {
            const AreaHeld hold(worker_, area, c.areaHeld);
            REDASequenceNumber requested{0, 1};
            r.candidate = requested;
            r.last = requested;
            const MOXNtpTime t = now();
            r.result = listener()->onDataRequest(
                listener(), &r.sample, &r.found, &r.first, &r.candidate, &r.firstVirtual, &r.last,
                0, &ref, &requested, nullptr, 0, &r.status, &t, nullptr, worker_);
        };
        Request live;
        ask(live);
        ASSERT_EQ(live.result, 1);
        ASSERT_EQ(live.found, 1);
        ASSERT_NE(live.sample, nullptr);
        auto *held = reinterpret_cast<PAVO_WriterHistory_Sample *>(live.sample);
        const int32_t loans = held->loanCount;
        auto giveBack = [&] {
            const AreaHeld hold(worker_, area, c.areaHeld);
            listener()->onDataLoanFinish(listener(), live.sample, &ref, worker_);
        };
        giveBack();
        EXPECT_EQ(held->loanCount, loans - 1);

        ASSERT_EQ(destroy(w), 1);
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        Request gone;
        ask(gone);
        EXPECT_EQ(gone.result, 0);
        EXPECT_EQ(gone.found, 0);
        EXPECT_EQ(gone.sample, nullptr);
        EXPECT_EQ(gone.status.invalidMask & 1u, 1u);
        giveBack();
    }
}

// The history's counts as a test scripts them: what it reports, and what
// it reports after the next find or loan return.
struct CountSpy {
    static inline int32_t total = 0, largest = 0, totalAfter = 0, largestAfter = 0;
    static inline PAVO_WriterHistory_Plugin saved{};
    static int counts(PAVO_WriterHistory_Plugin *, int32_t *out, PAVO_WriterHistory_Handle,
                      int sessionCount, const int32_t *) {
        out[0] = total;
        if (sessionCount > 1) {
            out[1] = largest;
        }
        return 0;
    }
    static void moved() {
        total = totalAfter;
        largest = largestAfter;
    }
    static int findSample(PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Sample **sample,
                          REDASequenceNumber *first, REDASequenceNumber *next,
                          REDASequenceNumber *firstVirtual, REDASequenceNumber *nextVirtual,
                          PAVO_WriterHistory_Handle history, int32_t session,
                          const REDASequenceNumber *sn, const REDASequenceNumber *lateJoiner,
                          const MIGRtpsGuid *reader, const MOXNtpTime *now, REDAWorker *worker) {
        const int rc = saved.findSample(self, sample, first, next, firstVirtual, nextVirtual,
                                        history, session, sn, lateJoiner, reader, now, worker);
        moved();
        return rc;
    }
    static int returnLoan(PAVO_WriterHistory_Plugin *self, int *changed,
                          PAVO_WriterHistory_Handle history, PAVO_WriterHistory_Sample *sample,
                          const MOXNtpTime *now, REDAWorker *worker) {
        const int rc = saved.returnSampleLoan(self, changed, history, sample, now, worker);
        moved();
        return rc;
    }
    // Installed on plugin while the object lives.
    class Installed {
      public:
        explicit Installed(PAVO_WriterHistory_Plugin *plugin) : plugin_(plugin) {
            saved = *plugin;
            plugin->getNonReclaimableSamplesCount = &counts;
            plugin->findSample = &findSample;
            plugin->returnSampleLoan = &returnLoan;
        }
        ~Installed() {
            plugin_->getNonReclaimableSamplesCount = saved.getNonReclaimableSamplesCount;
            plugin_->findSample = saved.findSample;
            plugin_->returnSampleLoan = saved.returnSampleLoan;
        }
        Installed(const Installed &) = delete;
        Installed &operator=(const Installed &) = delete;

      private:
        PAVO_WriterHistory_Plugin *plugin_;
    };
};

// The reliable queue status follows the history's counts around a data
// request and around a loan's return, whichever way the cookie reaches the
// writer: counts that fall to zero record and post an emptied queue; counts
// that stay as the status has them post nothing.
TEST_F(PsWriterSampleListener, TheQueueStatusFollowsTheCountsAroundARequestAndALoanReturn) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    ASSERT_EQ(write(w, 1), 1);
    fire();
    PRESPsServiceWriterRW *r = rw(w);
    PRESPublicationReliableQueueStatus &s = r->status.reliableCache;
    REDAExclusiveArea *area = r->writePath.recordArea;
    auto *driver = reinterpret_cast<PRESWriterHistoryDriver *>(r->historyDriver);
    const struct {
        const char *name;
        bool loanReturn, withArea, areaHeld;
        int32_t after;
    } cases[] = {
        {"request, area held by the caller", false, true, true, 0},
        {"request, area entered", false, true, false, 0},
        {"request, through the cursor", false, false, false, 0},
        {"loan return, area held by the caller", true, true, true, 0},
        {"loan return, area entered", true, true, false, 0},
        {"loan return, through the cursor", true, false, false, 0},
        {"request, counts unmoved", false, true, true, 3},
        {"loan return, counts unmoved", true, true, true, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const WriterServiceRef ref = cookie(w, c.withArea);
        auto ask = [&] {
            Request q;
            const AreaHeld hold(worker_, area, c.areaHeld);
            REDASequenceNumber requested{0, 1};
            q.candidate = requested;
            q.last = requested;
            const MOXNtpTime t = now();
            q.result = listener()->onDataRequest(
                listener(), &q.sample, &q.found, &q.first, &q.candidate, &q.firstVirtual, &q.last,
                0, &ref, &requested, nullptr, PRES_PS_SERVICE_FILTER_INDEX_NONE, &q.status, &t,
                nullptr, worker_);
            return q;
        };
        // Three samples unacknowledged, as the status already has them.
        r->writePath.nonReclaimableCount = 3;
        s.unacknowledgedSampleCount = 3;
        s.unacknowledgedSampleCountPeak = 3;
        const CountSpy::Installed spy(driver->plugin);
        CountSpy::total = CountSpy::largest = 3;
        CountSpy::totalAfter = CountSpy::largestAfter = c.loanReturn ? 3 : c.after;
        const int32_t emptied = s.entries[0].totalCount;
        const int posted = pendingNamed("CHECK WRITER QUEUE");
        Request q = ask();
        ASSERT_EQ(q.found, 1);
        if (c.loanReturn) {
            EXPECT_EQ(s.unacknowledgedSampleCount, 3);
            CountSpy::totalAfter = CountSpy::largestAfter = c.after;
        }
        {
            const AreaHeld hold(worker_, area, c.areaHeld);
            listener()->onDataLoanFinish(listener(), q.sample, &ref, worker_);
        }
        EXPECT_EQ(s.unacknowledgedSampleCount, c.after);
        EXPECT_EQ(r->writePath.nonReclaimableCount, c.after);
        const bool emptiedNow = c.after == 0;
        EXPECT_EQ(s.entries[0].totalCount, emptied + (emptiedNow ? 1 : 0));
        EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), posted + (emptiedNow ? 1 : 0));
        fire();
    }
}

// The in-memory history's own counts and word as a test moves them inside
// the next find or loan return (the count operation left as it is, so that
// the listener reads them in place): the counts set then, and whether the
// word moves with them, as the history moves it.
struct MovingCounts {
    static inline int32_t *total = nullptr, *largest = nullptr;
    static inline uint64_t *moves = nullptr;
    static inline int32_t totalAfter = 0, largestAfter = 0;
    static inline PAVO_WriterHistory_Plugin saved{};
    static void set(int32_t t, int32_t l) {
        if (*total != t || *largest != l) {
            *total = t;
            *largest = l;
            ++*moves;
        }
    }
    static int findSample(PAVO_WriterHistory_Plugin *self, PAVO_WriterHistory_Sample **sample,
                          REDASequenceNumber *first, REDASequenceNumber *next,
                          REDASequenceNumber *firstVirtual, REDASequenceNumber *nextVirtual,
                          PAVO_WriterHistory_Handle history, int32_t session,
                          const REDASequenceNumber *sn, const REDASequenceNumber *lateJoiner,
                          const MIGRtpsGuid *reader, const MOXNtpTime *now, REDAWorker *worker) {
        const int rc = saved.findSample(self, sample, first, next, firstVirtual, nextVirtual,
                                        history, session, sn, lateJoiner, reader, now, worker);
        set(totalAfter, largestAfter);
        return rc;
    }
    static int returnLoan(PAVO_WriterHistory_Plugin *self, int *changed,
                          PAVO_WriterHistory_Handle history, PAVO_WriterHistory_Sample *sample,
                          const MOXNtpTime *now, REDAWorker *worker) {
        const int rc = saved.returnSampleLoan(self, changed, history, sample, now, worker);
        set(totalAfter, largestAfter);
        return rc;
    }
    // Installed on the driver's history while the object lives; its counts
    // put back as they were (the word moved again) at the end.
    class Installed {
      public:
        explicit Installed(PRESWriterHistoryDriver *d) : plugin_(d->plugin) {
            const int32_t *t = nullptr;
            const int32_t *l = nullptr;
            placed = PAVO_WriterHistory_MemoryPlugin_getNonReclaimableCountPlaces(
                         plugin_, d->_whHnd, &t, &l) != 0;
            const uint64_t *m =
                PAVO_WriterHistory_MemoryPlugin_getNonReclaimableMovesPlace(plugin_, d->_whHnd);
            if (!placed || m == nullptr) {
                placed = false;
                return;
            }
            total = const_cast<int32_t *>(t);
            largest = const_cast<int32_t *>(l);
            moves = const_cast<uint64_t *>(m);
            totalKept = *total;
            largestKept = *largest;
            saved = *plugin_;
            plugin_->findSample = &findSample;
            plugin_->returnSampleLoan = &returnLoan;
        }
        ~Installed() {
            if (placed) {
                plugin_->findSample = saved.findSample;
                plugin_->returnSampleLoan = saved.returnSampleLoan;
                set(totalKept, largestKept);
            }
        }
        Installed(const Installed &) = delete;
        Installed &operator=(const Installed &) = delete;
        bool placed = false;

      private:
        PAVO_WriterHistory_Plugin *plugin_;
        int32_t totalKept = 0, largestKept = 0;
    };
};

// Where the history keeps a word that moves with its counts, the listener
// reads no count while the word stays where it last found the queue status
// in line, and takes the counts it found then as the counts before a call
// that moves it: the status still follows every move, and the crossings are
// counted from the right side.
TEST_F(PsWriterSampleListener, TheQueueStatusFollowsTheCountsThroughTheHistorysMovingWord) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    ASSERT_EQ(write(w, 1), 1);
    fire();
    PRESPsServiceWriterRW *r = rw(w);
    PRESPublicationReliableQueueStatus &s = r->status.reliableCache;
    REDAExclusiveArea *area = r->writePath.recordArea;
    auto *driver = reinterpret_cast<PRESWriterHistoryDriver *>(r->historyDriver);
    const WriterServiceRef ref = cookie(w, true);
    auto ask = [&] {
        Request q;
        const AreaHeld hold(worker_, area, true);
        REDASequenceNumber requested{0, 1};
        q.candidate = requested;
        q.last = requested;
        const MOXNtpTime t = now();
        q.result = listener()->onDataRequest(listener(), &q.sample, &q.found, &q.first,
                                             &q.candidate, &q.firstVirtual, &q.last, 0, &ref,
                                             &requested, nullptr, PRES_PS_SERVICE_FILTER_INDEX_NONE,
                                             &q.status, &t, nullptr, worker_);
        return q;
    };
    auto giveBack = [&](const Request &q) {
        const AreaHeld hold(worker_, area, true);
        listener()->onDataLoanFinish(listener(), q.sample, &ref, worker_);
    };
    // Each row: the counts the request leaves, then the counts the loan's
    // return leaves, from three unacknowledged samples.
    const struct {
        const char *name;
        int32_t afterRequest, afterReturn;
        int emptied;
    } cases[] = {
        {"nothing moves", 3, 3, 0},
        {"the request empties the queue", 0, 0, 1},
        {"the loan's return empties the queue", 3, 0, 1},
        {"the request and the loan's return each take one", 2, 1, 0},
        {"the request takes two, the loan's return empties the queue", 1, 0, 1},
        {"the request empties the queue, the loan's return fills it again", 0, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const MovingCounts::Installed moving(driver);
        ASSERT_TRUE(moving.placed);
        MovingCounts::set(3, 3);
        r->writePath.nonReclaimableCount = 3;
        s.unacknowledgedSampleCount = 3;
        s.unacknowledgedSampleCountPeak = 3;
        // A first pair with nothing moving finds the status in line at the
        // word (the counts read on both sides).
        MovingCounts::totalAfter = MovingCounts::largestAfter = 3;
        Request prime = ask();
        ASSERT_EQ(prime.found, 1);
        giveBack(prime);
        EXPECT_EQ(r->writePath.settledCounts.moves, *MovingCounts::moves);
        const int32_t emptied = s.entries[0].totalCount;
        const int posted = pendingNamed("CHECK WRITER QUEUE");

        MovingCounts::totalAfter = MovingCounts::largestAfter = c.afterRequest;
        Request q = ask();
        ASSERT_EQ(q.found, 1);
        EXPECT_EQ(s.unacknowledgedSampleCount, c.afterRequest);
        EXPECT_EQ(r->writePath.nonReclaimableCount, c.afterRequest);
        MovingCounts::totalAfter = MovingCounts::largestAfter = c.afterReturn;
        giveBack(q);
        EXPECT_EQ(s.unacknowledgedSampleCount, c.afterReturn);
        EXPECT_EQ(r->writePath.nonReclaimableCount, c.afterReturn);
        EXPECT_EQ(s.unacknowledgedSampleCountPeak, 3);
        EXPECT_EQ(s.entries[0].totalCount, emptied + c.emptied);
        if (c.emptied != 0) {
            // One pending event stands for the emptying and any crossing.
            EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), posted + 1);
        }
        fire();
    }
}

// A reader's filter index stays its own through a request the history could
// not evaluate: the next allocation hands out another index.
TEST_F(PsWriterSampleListener, AFilteredReadersIndexStaysAllocatedThroughARequest) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    ASSERT_EQ(write(w, 1), 1);
    PRESPsServiceWriterRW *r = rw(w);
    ASSERT_EQ(COMMENDFilterStatus_init(&r->filterStatus, 8), 1);
    const int32_t index = COMMENDFilterStatus_allocateIndex(&r->filterStatus, 8);
    ASSERT_EQ(index, 0);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    Request req = request(w, 1, index);
    ASSERT_EQ(req.found, 1);
    finish(w, req.sample);
    EXPECT_NE(COMMENDFilterStatus_allocateIndex(&r->filterStatus, 8), index);
    // Evaluated for this reader (a stored or fresh result), so bit 0 is valid.
    EXPECT_EQ(req.status.invalidMask & 1u, 0u);
}

// The keep duration's pacing for N = 100 samples: an infinite duration
// never paces with a finite delay, a finite one paces every duration / N
// from three quarters of N.
TEST_F(PsWriterSampleListener, ANewKeepDurationSetsThePacing) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true, 100);
    const WriterServiceRef ref = cookie(w);
    const struct {
        const char *name;
        MOXNtpTime keep;
        MOXNtpTime delay;
    } rows[] = {
        {"infinite", MOX_NTP_TIME_INFINITE, MOX_NTP_TIME_INFINITE},
        {"100 s", {100, 0}, {1, 0}},
        {"half a second", {0, 0x80000000u}, {0, 0x01470000u}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        REDASequenceNumber first{};
        MOXNtpTime expiry{};
        const MOXNtpTime t = now();
        (void)listener()->onFirstNonElapsedSnUpdate(listener(), &ref, &first, &expiry, &row.keep,
                                                    &t, worker_);
        const PRESPsServiceWriterWritePath &p = rw(w)->writePath;
        EXPECT_EQ(p.pacingDelay.sec, row.delay.sec);
        EXPECT_EQ(p.pacingDelay.frac, row.delay.frac);
        EXPECT_EQ(p.pacingThreshold, 75);
    }
}

// The auto-ack delay event follows the minimum keep duration; a zero one is
// off (dropped), never an event that fires on every pass.
TEST_F(PsWriterSampleListener, TheAutoAckDelayEventReschedulesByTheKeepDurationAndDropsAtZero) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    PRESPsServiceWriterRW *r = rw(w);
    WriterServiceRef ref = cookie(w);
    unsigned char storage[MOX_EVENT_STORAGE_SIZE] = {};
    std::memcpy(storage, &ref, sizeof(REDAWeakReference) + sizeof(int32_t));
    const auto *l = reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[22]);
    const MOXNtpTime t{50, 0};
    const struct {
        const char *name;
        int32_t mode;
        MOXNtpTime keep;
        int result;
        MOXNtpTime next;
    } rows[] = {
        {"mode off", 0, {1, 0}, 0, {}},
        {"one second", 1, {1, 0}, 1, {51, 0}},
        {"zero", 1, {0, 0}, 0, {}},
        {"infinite", 1, MOX_NTP_TIME_INFINITE, 1, MOX_NTP_TIME_INFINITE},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        r->writePath.keepDurationMode = row.mode;
        r->protocol.minSampleKeepDuration = row.keep;
        MOXNtpTime next{}, snooze{7, 7};
        EXPECT_EQ(PRESPsService_onWriterAutoAckDelayUpdateEvent(l, &next, &snooze, &t, &t, &t,
                                                                storage, worker_),
                  row.result);
        if (row.result == 1) {
            EXPECT_EQ(next.sec, row.next.sec);
            EXPECT_EQ(next.frac, row.next.frac);
            EXPECT_EQ(snooze.sec, 0);
        }
    }
    r->writePath.keepDurationMode = 0;
}

// A send-window change that keeps the size, or crosses no watermark, posts
// nothing; the samples per heartbeat follow the window.
TEST_F(PsWriterSampleListener, ASendWindowChangeWithoutACrossingPostsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESPsSrWriterProperty p = property(true);
    p.protocol.protocolLowMark = 2;
    p.protocol.protocolHighMark = 40;
    p.protocol.heartbeatsPerMaxSamples = 4;
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    fire();
    const WriterServiceRef ref = cookie(w);
    PRESPsServiceWriterRW *r = rw(w);
    const int32_t window = r->sendWindow;
    int32_t perHeartbeat = -5;
    listener()->onSendWindowChange(listener(), &ref, &perHeartbeat, window, worker_);
    EXPECT_EQ(r->sendWindow, window);
    EXPECT_GE(perHeartbeat, 0);
    EXPECT_EQ(pendingNamed("CHANGE SEND_WINDOW"), 0);
    // Nothing unacknowledged: a smaller window crosses no watermark.
    listener()->onSendWindowChange(listener(), &ref, &perHeartbeat, 20, worker_);
    EXPECT_EQ(r->sendWindow, 20);
    EXPECT_EQ(pendingNamed("CHANGE SEND_WINDOW"), 0);
}

// Of the remote readers, the secure volatile message reader's progress is
// posted (one millisecond later, for its participant); an ordinary reader's
// changes nothing.
TEST_F(PsWriterSampleListener, OnlyTheSecureVolatileReadersProgressIsPosted) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    fire();
    const WriterServiceRef ref = cookie(w);
    const REDASequenceNumber sn{0, 5};
    MIGRtpsGuid reader{1, 2, 3, 0x107};
    EXPECT_EQ(
        listener()->onFirstUnackedSnChangeByRemoteReader(listener(), &ref, &reader, &sn, worker_),
        1);
    EXPECT_EQ(pendingNamed("UNACKED SN CHANGED"), 0);
    reader.objectId = 0xFF0202C4u;
    EXPECT_EQ(
        listener()->onFirstUnackedSnChangeByRemoteReader(listener(), &ref, &reader, &sn, worker_),
        1);
    // The same participant again updates the pending event.
    EXPECT_EQ(
        listener()->onFirstUnackedSnChangeByRemoteReader(listener(), &ref, &reader, &sn, worker_),
        1);
    EXPECT_EQ(pendingNamed("UNACKED SN CHANGED"), 1);
}

// A serialization for an encapsulation the writer does not offer fails,
// and so does giving back its buffer.
TEST_F(PsWriterSampleListener, AnEncapsulationNotOfferedFailsToSerialize) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    ASSERT_EQ(write(w, 1), 1);
    Request r = request(w, 1, PRES_PS_SERVICE_FILTER_INDEX_NONE);
    ASSERT_EQ(r.found, 1);
    const WriterServiceRef ref = cookie(w);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(listener()->onSerializeSample(listener(), &ref, r.sample, 0x7F00, worker_), 0);
    EXPECT_EQ(listener()->onReturnSerializationBuffer(listener(), &ref, r.sample, 0x7F00, worker_),
              0);
    EXPECT_EQ(log.count("matching encapsulation id"), 2) << log.all("\n");
    finish(w, r.sample);
}

// A best-effort writer's acknowledgement progress leaves the reliable
// queue status alone.
TEST_F(PsWriterSampleListener, ABestEffortFirstUnackedChangeKeepsTheQueueStatus) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(false);
    ASSERT_EQ(write(w, 1), 1);
    fire();
    PRESPsServiceWriterRW *r = rw(w);
    r->status.reliableCache.unacknowledgedSampleCount = 17;
    const REDASequenceNumber sn{0, 2};
    (void)PRESPsService_firstUnackedSnChanged(service_, nullptr, r, &sn, 0, 0, 0, worker_);
    EXPECT_EQ(r->status.reliableCache.unacknowledgedSampleCount, 17);
    EXPECT_EQ(pendingNamed("CHECK WRITER QUEUE"), 0);
}

// The acknowledgement progress of the secure volatile message writer is
// posted for the key revision only when key regeneration is on; no other
// writer's is.
TEST_F(PsWriterSampleListener, OnlyTheSecureVolatileWriterPostsItsProgressForKeyRegeneration) {
    ASSERT_NO_FATAL_FAILURE(start());
    PRESLocalEndpoint *w = writer(true);
    ASSERT_EQ(write(w, 1), 1);
    fire();
    PRESPsServiceWriterRW *r = rw(w);
    const uint32_t own = w->head.entity.guid.objectId;
    const int32_t savedDepth = participant_->securitySettings.keyRevisionMaxHistoryDepth;
    const struct {
        uint32_t objectId;
        int32_t keyRevisionDepth;
        int posted;
    } rows[] = {{0xFF0202C3u, 4, 1}, {0xFF0202C3u, 0, 0}, {own, 4, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.objectId);
        SCOPED_TRACE(row.keyRevisionDepth);
        participant_->securitySettings.keyRevisionMaxHistoryDepth = row.keyRevisionDepth;
        w->head.entity.guid.objectId = row.objectId;
        const REDASequenceNumber sn{0, 2};
        EXPECT_EQ(PRESPsService_firstUnackedSnChanged(service_, nullptr, r, &sn, 0, 0, 0, worker_),
                  1);
        EXPECT_EQ(pendingNamed("UNACKED SN BY ALL READERS CHANGED"), row.posted);
        w->head.entity.guid.objectId = own;
        fire();
    }
    participant_->securitySettings.keyRevisionMaxHistoryDepth = savedDepth;
}

// What the history's application acknowledgement slot was given.
struct AppAckSpy {
    static inline int calls = 0;
    static inline std::vector<std::pair<uint32_t, uint32_t>> intervals;
    static inline MIGRtpsGuid reader{};
    static inline PAVO_WriterHistory_AssertAppAckFnc saved = nullptr;
    static int assertAppAck(PAVO_WriterHistory_Plugin *self, int *changed,
                            PAVO_WriterHistory_Handle history, MIGRtpsAppAck *appAck,
                            const MIGRtpsGuid *readerGuid, int32_t session, REDAWorker *worker) {
        ++calls;
        reader = readerGuid != nullptr ? *readerGuid : MIGRtpsGuid{};
        for (MIGRtpsAppAckPerVirtualWriter *v = MIGRtpsAppAck_getFirstVirtualWriter(appAck);
             v != nullptr; v = MIGRtpsAppAck_getNextVirtualWriter(appAck)) {
            for (REDASequenceNumberInterval *i =
                     MIGRtpsAppAckPerVirtualWriter_getFirstInterval(v, worker);
                 i != nullptr; i = MIGRtpsAppAckPerVirtualWriter_getNextInterval(v, worker)) {
                intervals.emplace_back(i->firstSn.low, i->lastSn.low);
            }
        }
        return saved(self, changed, history, appAck, readerGuid, session, worker);
    }
};

int rejectAll(int32_t, void *, void *, const void *, const void *) {
    return 0;
}

// A sample a reader's filter drops is acknowledged on the reader's behalf,
// by the write and by a data request, each time once and for its number
// alone, only when the reader acknowledges by application.
TEST_F(PsWriterSampleListener, AFilteredOutSampleIsAppAcknowledgedOnlyForAnAppAckReader) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A writer with a limit of reader filters keeps each sample's verdicts.
    PRESPsSrWriterProperty p = property(true);
    p.resourceLimits.sampleCount = {4, 64, -1};
    p.history = {0, 8};
    p.durability.kind = 1;
    p.writerResourceLimits.words[PRES_PS_WRITER_RESOURCE_LIMITS_MAX_REMOTE_READER_FILTERS] = 32;
    PRESLocalEndpoint *w = create(publisher(), 0x102, p);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(enable(w), 1);
    PRESPsServiceWriterRW *wrw = rw(w);
    auto *driver = reinterpret_cast<PRESWriterHistoryDriver *>(wrw->historyDriver);
    AppAckSpy::saved = driver->plugin->assertAppAck;
    ASSERT_NE(AppAckSpy::saved, nullptr);
    driver->plugin->assertAppAck = &AppAckSpy::assertAppAck;
    TableCursor writers(service_->cursors.writer[0], "pres psWriter", worker_);
    ASSERT_TRUE(writers && writers.gotoReference(&w->head.selfReference));
    REDAExclusiveArea *area = REDACursor_getRecordEAFnc(writers.get());
    PRESContentFilteredTopicPolicy policy{};
    policy.evaluate = &rejectAll;
    policy.doFilter = 1;
    const auto *publisher = static_cast<const PRESGroupHead *>(w->head.group);
    for (const int32_t ackKind : {0, 1}) {
        SCOPED_TRACE(ackKind);
        const MIGRtpsGuid reader{1, 2, 3 + static_cast<uint32_t>(ackKind), 0x107};
        uint32_t index = 0;
        ASSERT_EQ(PRESPsService_getFilterIndex(wrw, &index, worker_), 1);
        REDAWeakReference remote{}, match{};
        {
            TableCursor c(service_->cursors.remoteReader[0], "pres psRemoteReader", worker_);
            const PRESPsServiceRemoteEndpointKey key{reader};
            // The identity the reader acknowledges with.
            PRESPsServiceRemoteReaderRO ro{};
            ro.virtualGuid = reader;
            auto *a =
                static_cast<PRESPsServiceRemoteReaderRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &remote, &key, &ro, area));
            ASSERT_NE(a, nullptr);
            a->asserted = 1;
            REDACursor_finishReadWriteArea(c.get());
        }
        {
            TableCursor c(service_->cursors.writerMatch[0], "pres writer matching remote reader",
                          worker_);
            const PRESPsServiceMatchingKey key{reader, w->head.entity.guid.objectId};
            PRESPsServiceMatchingRO ro{};
            ro.localEndpoint = w->head.selfReference;
            ro.remoteEndpoint = remote;
            auto *m =
                static_cast<PRESPsServiceMatchingRW *>(REDACursor_assertAndModifyReadWriteArea(
                    c.get(), nullptr, nullptr, &match, &key, &ro, area));
            ASSERT_NE(m, nullptr);
            m->contentFilterPolicy = &policy;
            m->filterIndex = static_cast<int32_t>(index);
            m->remoteAckKind = ackKind;
            REDACursor_finishReadWriteArea(c.get());
        }
        const PRESPsServiceFilteredKey filteredKey{
            {publisher->entity.guid.objectId, w->head.entity.guid.objectId, index, 1, 1}};
        {
            TableCursor c(service_->cursors.filteredWriterRemoteReader[0],
                          "pres filtered writer remote reader", worker_);
            const PRESPsServiceFilteredRO ro{remote, match};
            ASSERT_EQ(
                REDACursor_assertRecord(c.get(), nullptr, nullptr, nullptr, &filteredKey, &ro), 1);
        }
        // What the link does after changing a writer's filtered readers.
        pavo::pres::psService::filterSetChanged(service_);
        // The write keeps the filter's verdict with the sample, and
        // acknowledges the sample it filtered out for an app-ack reader; the
        // request reads the verdict back and acknowledges again.
        const uint32_t sn = ackKind == 0 ? 1 : 2;
        AppAckSpy::calls = 0;
        AppAckSpy::intervals.clear();
        AppAckSpy::reader = MIGRtpsGuid{};
        ASSERT_EQ(write(w, 1), 1);
        EXPECT_EQ(AppAckSpy::calls, ackKind != 0 ? 1 : 0) << "by the write";
        if (ackKind != 0) {
            EXPECT_EQ(AppAckSpy::intervals, (std::vector<std::pair<uint32_t, uint32_t>>{{sn, sn}}));
            EXPECT_EQ(std::memcmp(&AppAckSpy::reader, &reader, sizeof reader), 0);
        }
        // Asked by a caller that holds the writer's area (the filter's
        // records are found by the writer's key all the same) and by one
        // that does not.
        for (const bool areaHeld : {true, false}) {
            SCOPED_TRACE(areaHeld ? "area held" : "area not held");
            AppAckSpy::calls = 0;
            AppAckSpy::intervals.clear();
            Request r = request(w, sn, static_cast<int32_t>(index), &reader, areaHeld);
            ASSERT_EQ(r.found, 1);
            // Evaluated and dropped for this reader.
            EXPECT_EQ(r.status.invalidMask & 1u, 0u);
            EXPECT_EQ(r.status.droppedMask & 1u, 1u);
            EXPECT_EQ(AppAckSpy::calls, ackKind != 0 ? 1 : 0);
            if (ackKind != 0) {
                EXPECT_EQ(AppAckSpy::intervals,
                          (std::vector<std::pair<uint32_t, uint32_t>>{{sn, sn}}));
                EXPECT_EQ(std::memcmp(&AppAckSpy::reader, &reader, sizeof reader), 0);
            }
            finish(w, r.sample, areaHeld);
        }
        {
            TableCursor c(service_->cursors.filteredWriterRemoteReader[0],
                          "pres filtered writer remote reader", worker_);
            ASSERT_TRUE(c.gotoKey(&filteredKey));
            REDACursor_removeRecord(c.get(), nullptr, nullptr);
        }
        for (auto [cursor, ref, table] :
             {std::tuple{service_->cursors.writerMatch[0], &match,
                         "pres writer matching remote reader"},
              std::tuple{service_->cursors.remoteReader[0], &remote, "pres psRemoteReader"}}) {
            TableCursor c(cursor, table, worker_);
            ASSERT_TRUE(c.gotoReference(ref));
            REDACursor_removeRecord(c.get(), nullptr, nullptr);
        }
        pavo::pres::psService::filterSetChanged(service_);
    }
    driver->plugin->assertAppAck = AppAckSpy::saved;
}

// The writer info list a writer's session asks for: under group access
// scope, for a writer the publisher numbers (GUID mode not 1), every
// session of every enabled writer of its publisher, otherwise the
// requesting session's alone.
TEST_F(PsWriterSampleListener, TheWriterInfoListHoldsThePublishersEnabledWritersUnderGroupScope) {
    ASSERT_NO_FATAL_FAILURE(start());
    const struct {
        int32_t scope, guidMode;
        bool all;
    } rows[] = {{2, 0, true}, {2, 1, false}, {0, 0, false}};
    for (const auto &row : rows) {
        const int32_t scope = row.scope;
        SCOPED_TRACE(testing::Message() << scope << "/" << row.guidMode);
        PRESPsWriterGroupProperty gp{};
        gp.presentation.groupPresentationWord = 1;
        gp.presentation.presentation.accessScope = scope;
        gp.publisherAutoEnable = 1;
        int reason = 0;
        void *g = PRESPsService_createGroup(&service_->parent, &reason, nullptr, 0x08, &gp, nullptr,
                                            0, nullptr, worker_);
        ASSERT_NE(g, nullptr) << reason;
        groups_.push_back(g);
        ASSERT_EQ(PRESPsService_enableGroup(&service_->parent, &reason, g, worker_), 1);
        PRESPsSrWriterProperty pa = property(true);
        pa.groupGuidMode = row.guidMode;
        PRESLocalEndpoint *a = create(g, 0x102, pa);
        PRESLocalEndpoint *b = create(g, 0x202, property(false));
        PRESLocalEndpoint *off = create(g, 0x302, property(true)); // never enabled
        ASSERT_TRUE(a != nullptr && b != nullptr && off != nullptr);
        ASSERT_EQ(enable(a), 1);
        ASSERT_EQ(enable(b), 1);
        const WriterServiceRef ref = cookie(a);
        MIGRtpsWriterInfoList *list = nullptr;
        ASSERT_EQ(listener()->onWriterInfoListRequest(listener(), &ref, &list, worker_), 1);
        ASSERT_NE(list, nullptr);
        // Each entry is the writer info its history keeps for the session.
        std::vector<const MIGRtpsWriterInfo *> got, expected;
        for (MIGRtpsWriterInfo *i = MIGRtpsWriterInfoList_getFirstWriterInfo(list); i != nullptr;
             i = MIGRtpsWriterInfoList_getNextWriterInfo(list)) {
            got.push_back(i);
        }
        for (PRESLocalEndpoint *w : row.all ? std::vector{a, b} : std::vector{a}) {
            MIGRtpsWriterInfo *info = nullptr;
            ASSERT_EQ(PRESWriterHistoryDriver_getWriterInfo(rw(w)->historyDriver, &info,
                                                            rw(w)->writePath.sessionIds[0]),
                      1);
            expected.push_back(info);
        }
        EXPECT_EQ(got, expected);
        for (PRESLocalEndpoint *w : {a, b, off}) {
            ASSERT_EQ(destroy(w), 1);
        }
    }
}

// The deferred removal and the not-alive purge are posted to their own
// handlers.
TEST(PsServiceEventListeners, TheRemovalAndPurgeIndexesNameTheirHandlers) {
    auto service = std::make_unique<PRESPsService>();
    pavo::pres::psService::fillListeners(service.get());
    EXPECT_EQ(
        service->eventListeners[pavo::pres::psService::kRemovePendingForRemovalListener].onEvent,
        &PRESPsService_onRemovePendingForRemovalRemoteEndpoints);
    EXPECT_EQ(service->eventListeners[pavo::pres::psService::kPurgeNotAliveWritersListener].onEvent,
              &PRESPsService_onPurgeNotAliveWritersEvent);
}

} // namespace
