// The liveliness minima and the writer liveliness and deadline events of
// writers enabled by the service's own enable, on the mock clock: when a
// minimum change posts a scan, a MANUAL_BY_TOPIC writer that never writes
// loses its liveliness once, zero periods never keep the event thread busy,
// and the deadline event's epoch and batch flush.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psServiceLink.h"
#include "pres/pres_psServiceLiveliness.h"
#include "psWriterEnableFixture.h"
#include "support/logCapture.h"

namespace {

class PsServiceWriterLiveliness : public pwtest::EnableFixture {
  protected:
    PRESLocalEndpoint *manualWriter(const MOXNtpTime &lease, int32_t kind = 2) {
        PRESPsSrWriterProperty p = property(false);
        p.liveliness.kind = kind;
        p.liveliness.leaseDuration = lease;
        return create(pub_, 0x102 + 0x100 * static_cast<uint32_t>(writers_.size()), p);
    }
    void startWithPublisher() {
        ASSERT_NO_FATAL_FAILURE(start());
        pub_ = publisher();
    }
    // Fires until nothing is due now (a handful of passes at most).
    void settle() {
        for (int i = 0; i < 4; ++i) {
            fire();
        }
    }
    // The earliest pending event of the service listener index.
    int pendingOf(int listener, MOXNtpTime *earliest = nullptr) {
        int n = 0;
        auto *g = reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&g->pending); node != nullptr;
             node = node->next) {
            const auto *e = reinterpret_cast<const MOXEvent *>(node);
            if (e->listener ==
                reinterpret_cast<const MOXEventListener *>(&service_->eventListeners[listener])) {
                if (earliest != nullptr && (n == 0 || MOXNtpTime_compare(e->time, *earliest) < 0)) {
                    *earliest = e->time;
                }
                ++n;
            }
        }
        return n;
    }
    static constexpr int kWriterDeadline = 0;
    static constexpr int kWriterLiveliness = 2;
    static constexpr int kReaderLiveliness = 3;
    static constexpr int kFindMin = 16;

    void *pub_ = nullptr;
};

// Which changes of a writer's policy post a find-min scan.
TEST_F(PsServiceWriterLiveliness, OnlyAChangeThatCanMoveAMinimumPostsAScan) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    service_->minAutomaticAssertPeriod = {5, 0};
    struct Case {
        const char *name;
        int32_t kind;
        MOXNtpTime previous;
        MOXNtpTime next;
        int scans;
        int result;
    };
    const MOXNtpTime inf = MOX_NTP_TIME_INFINITE;
    const Case cases[] = {
        {"automatic below the minimum", 0, inf, {3, 0}, 1, 1},
        {"the holder's period changed", 0, {5, 0}, {7, 0}, 1, 1},
        {"another automatic change", 0, {7, 0}, {8, 0}, 0, 1},
        {"automatic unchanged", 0, {3, 0}, {3, 0}, 0, 1},
        {"manual lease changed", 2, {1, 0}, {2, 0}, 1, 1},
        {"manual lease unchanged", 1, {1, 0}, {1, 0}, 0, 1},
        {"an unknown kind", 5, {1, 0}, {2, 0}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = pendingOf(kFindMin);
        EXPECT_EQ(PRESPsService_updateWriterMinAssertPeriodOrLeaseDuration(
                      service_, &c.previous, &c.next, &c.previous, &c.next, c.kind, 0, worker_),
                  c.result);
        EXPECT_EQ(pendingOf(kFindMin) - before, c.scans);
    }
}

// A reader lease below the minimum arms the reader event at once; raising
// the holder's lease posts a scan only; every lease infinite with a finite
// ceiling still checks once per ceiling period.
TEST_F(PsServiceWriterLiveliness, ReaderLeasesArmTheReaderEventOrAScan) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    service_->livelinessDetectionCeiling = {10, 0};
    const MOXNtpTime inf = MOX_NTP_TIME_INFINITE;
    const MOXNtpTime two{2, 0};
    const MOXNtpTime three{3, 0};
    const MOXNtpTime now = clock_.now();
    // Infinite lease, finite ceiling: the check period is the ceiling.
    ASSERT_EQ(PRESPsService_updateReaderMinLeaseDuration(service_, &inf, &inf, 0, 0, worker_), 1);
    MOXNtpTime at{};
    EXPECT_EQ(pendingOf(3, &at), 1);
    EXPECT_EQ(at.sec, now.sec + 10);
    EXPECT_EQ(pendingOf(kFindMin), 0);
    // A smaller lease: a new reader event two seconds out, no scan.
    ASSERT_EQ(PRESPsService_updateReaderMinLeaseDuration(service_, &inf, &two, 0, 0, worker_), 1);
    EXPECT_EQ(pendingOf(3, &at), 2);
    EXPECT_EQ(at.sec, now.sec + 2);
    EXPECT_EQ(pendingOf(kFindMin), 0);
    // The holder raises its lease: a scan and no reader event.
    ASSERT_EQ(PRESPsService_updateReaderMinLeaseDuration(service_, &two, &three, 0, 0, worker_), 1);
    EXPECT_EQ(pendingOf(3), 2);
    EXPECT_EQ(pendingOf(kFindMin), 1);
}

// Writers destroyed one by one while the event thread runs their due
// liveliness and deadline events: each event either runs on a live writer
// or finds it gone, and none is left pending for a destroyed writer.
TEST_F(PsServiceWriterLiveliness, WritersDestroyedWhileTheirEventsRun) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    constexpr int kWriters = 12;
    std::vector<PRESLocalEndpoint *> ws;
    for (int i = 0; i < kWriters; ++i) {
        PRESPsSrWriterProperty p = property(false);
        p.liveliness.kind = 2;
        p.liveliness.leaseDuration = {0, 429496730}; // 100 ms
        p.deadlinePeriod = {0, 429496730};
        PRESLocalEndpoint *w = create(pub_, 0x102 + 0x100 * static_cast<uint32_t>(i), p);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(enable(w), 1);
        ASSERT_EQ(write(w, 1), 1);
        ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
        ws.push_back(w);
    }
    settle();
    ASSERT_GE(pendingOf(kWriterLiveliness), 1);
    ASSERT_GE(pendingOf(kWriterDeadline), 1);
    // Everything is due; the clock stays still while the threads run.
    clock_.advanceMilliseconds(250);
    REDAWorker *events = env_.worker("event thread");
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    std::atomic<bool> done{false};
    std::thread eventThread([&] {
        while (!done.load()) {
            (void)MOXEventPassiveGenerator_fire(generator, events);
        }
    });
    for (PRESLocalEndpoint *w : ws) {
        EXPECT_EQ(destroy(w), 1);
    }
    done.store(true);
    eventThread.join();
    clock_.advanceMilliseconds(250);
    settle();
    EXPECT_EQ(pendingOf(kWriterLiveliness), 0);
    EXPECT_EQ(pendingOf(kWriterDeadline), 0);
}

// A MANUAL_BY_TOPIC writer that never writes loses its liveliness once, one
// lease after its enable; later checks report nothing until it writes.
TEST_F(PsServiceWriterLiveliness, AManualByTopicWriterThatNeverWritesLosesLivelinessOnce) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESLocalEndpoint *w = manualWriter({1, 0});
    ASSERT_EQ(enable(w), 1);
    settle();
    MOXNtpTime at{};
    ASSERT_EQ(pendingOf(kWriterLiveliness, &at), 1);
    EXPECT_EQ(at.sec, clock_.now().sec + 1);
    const PRESLivelinessLostStatus &lost = rw(w)->status.livelinessLost;
    clock_.advanceMilliseconds(900);
    settle();
    EXPECT_EQ(lost.totalCount, 0);
    clock_.advanceMilliseconds(200);
    settle();
    EXPECT_EQ(lost.totalCount, 1);
    EXPECT_EQ(lost.totalCountChange, 1); // no listener: kept until read
    for (int i = 0; i < 3; ++i) {
        clock_.advanceMilliseconds(1100);
        settle();
    }
    EXPECT_EQ(lost.totalCount, 1);
    ASSERT_EQ(write(w, 1), 1);
    clock_.advanceMilliseconds(1100);
    settle();
    clock_.advanceMilliseconds(1100);
    settle();
    EXPECT_EQ(lost.totalCount, 2);
}

// Destroying the last MANUAL_BY_TOPIC writer: the destroy posts a scan,
// which finds nothing, moves the epoch and posts no event; the pending event
// ends at its next firing.
TEST_F(PsServiceWriterLiveliness, DestroyingTheLastManualWriterEndsItsEvent) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESLocalEndpoint *w = manualWriter({1, 0});
    ASSERT_EQ(enable(w), 1);
    settle();
    ASSERT_EQ(pendingOf(kWriterLiveliness), 1);
    const uint32_t epoch = service_->manualByTopicLivelinessEpoch;
    ASSERT_EQ(destroy(w), 1);
    EXPECT_EQ(pendingOf(kFindMin), 1);
    settle();
    EXPECT_NE(service_->manualByTopicLivelinessEpoch, epoch);
    EXPECT_EQ(pendingOf(kWriterLiveliness), 1); // until it fires
    clock_.advanceMilliseconds(1100);
    settle();
    EXPECT_EQ(pendingOf(kWriterLiveliness), 0);
}

// The MANUAL_BY_PARTICIPANT scan takes the smallest lease over every
// writer, also past one whose lease already ran out: an expired writer with
// a 2 s lease first, one with 1 s after it, and the minimum is 1 s with the
// earliest expiry now.
TEST_F(PsServiceWriterLiveliness, TheManualByParticipantMinimumCoversWritersPastAnExpiredOne) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESLocalEndpoint *longer = manualWriter({2, 0}, 1);
    PRESLocalEndpoint *shorter = manualWriter({1, 0}, 1);
    ASSERT_EQ(enable(longer), 1);
    ASSERT_EQ(enable(shorter), 1);
    settle();
    const MOXNtpTime asserted = clock_.now();
    ASSERT_EQ(PRESParticipant_updateLiveliness(participant_, &asserted), 1);
    for (PRESLocalEndpoint *w : {longer, shorter}) {
        rw(w)->enable.leaseBaseTime = asserted;
    }
    clock_.advanceSeconds(3);
    ASSERT_EQ(PRESPsService_findMinAssertPeriodOrLeaseDuration(
                  service_, PRES_PS_SERVICE_LIVELINESS_SCAN_WRITERS, 1, 0, worker_),
              1);
    const MOXNtpTime oneSecond{1, 0};
    EXPECT_EQ(MOXNtpTime_compare(service_->minManualByParticipantLeaseDuration, oneSecond), 0);
    MOXNtpTime at{};
    ASSERT_GE(pendingOf(kWriterLiveliness, &at), 1);
    MOXNtpTime minimum;
    MOXNtpTime_packFromMillisec(minimum, PRES_PS_SERVICE_LIVELINESS_MIN_INTERVAL_MILLISEC);
    const MOXNtpTime first = MOXNtpTime_sumI(clock_.now(), minimum);
    EXPECT_LE(MOXNtpTime_compare(at, first), 0);
}

// Zero leases and periods keep their meaning (lost, missed at once) and the
// next firing is never sooner than the minimum interval: a fire pass ends,
// and over 100 ms the events fire at most once per millisecond.
TEST_F(PsServiceWriterLiveliness, ZeroLeasesAndDeadlinesNeverSpin) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESPsSrWriterProperty p = property(false);
    p.liveliness.kind = 2;
    p.liveliness.leaseDuration = {0, 0};
    p.deadlinePeriod = {0, 0};
    PRESLocalEndpoint *w = create(pub_, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    settle();
    ASSERT_EQ(write(w, 1), 1);
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    // A reader lease of zero: the reader event checks at the minimum interval.
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    const MOXNtpTime zero = MOX_NTP_TIME_ZERO;
    ASSERT_EQ(PRESPsService_updateReaderMinLeaseDuration(service_, &infinite, &zero, 2, 0, worker_),
              1);
    EXPECT_EQ(pendingOf(kReaderLiveliness), 1);
    MOXNtpTime minimum;
    MOXNtpTime_packFromMillisec(minimum, PRES_PS_SERVICE_LIVELINESS_MIN_INTERVAL_MILLISEC);
    for (int ms = 0; ms < 100; ++ms) {
        fire();
        const MOXNtpTime first = MOXNtpTime_sumI(clock_.now(), minimum);
        for (int listener : {kWriterLiveliness, kWriterDeadline, kReaderLiveliness}) {
            MOXNtpTime at{};
            if (pendingOf(listener, &at) > 0) {
                EXPECT_GE(MOXNtpTime_compare(at, first), 0) << listener << " at " << ms;
            }
        }
        clock_.advanceMilliseconds(1);
    }
    EXPECT_EQ(rw(w)->status.livelinessLost.totalCount, 1);
    EXPECT_GT(rw(w)->status.offeredDeadlineMissed.totalCount, 0);
    EXPECT_LE(rw(w)->status.offeredDeadlineMissed.totalCount, 101);
}

// Deadlines: an infinite one posts nothing and retires the pending event;
// of two updates in a row the older event ends at its first firing.
TEST_F(PsServiceWriterLiveliness, TheDeadlineEpochRetiresOlderEvents) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESPsSrWriterProperty p = property(false);
    p.deadlinePeriod = {1, 0};
    PRESLocalEndpoint *w = create(pub_, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    settle();
    const int before = pendingOf(kWriterDeadline);
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    EXPECT_EQ(pendingOf(kWriterDeadline), before + 2);
    clock_.advanceMilliseconds(1100);
    fire();
    EXPECT_EQ(pendingOf(kWriterDeadline), 1);

    rw(w)->deadlinePeriod = MOX_NTP_TIME_INFINITE;
    const int32_t epoch = rw(w)->deadlineEpoch;
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    EXPECT_EQ(rw(w)->deadlineEpoch, epoch + 1);
    EXPECT_EQ(pendingOf(kWriterDeadline), 1);
    clock_.advanceMilliseconds(1100);
    pavo::test::LogCapture log(PRESLog_setBitmaps);
    fire();
    EXPECT_EQ(pendingOf(kWriterDeadline), 0);
    EXPECT_EQ(log.count("event epoch"), 1) << log.all("\n");
}

// An instance written between two checks is checked a period after that
// write: the event comes back at the instance's deadline (not a period
// after the check, which would report the miss up to a period late), and
// the miss is counted there, once.
TEST_F(PsServiceWriterLiveliness, TheDeadlineIsCheckedAPeriodAfterTheWrite) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESPsSrWriterProperty p = property(false);
    p.deadlinePeriod = {1, 0};
    PRESLocalEndpoint *w = create(pub_, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    settle();
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    const MOXNtpTime start = clock_.now();
    auto millisecondsAfterStart = [&start](const MOXNtpTime &t) {
        const double s =
            static_cast<double>(t.sec - start.sec) +
            (static_cast<double>(t.frac) - static_cast<double>(start.frac)) / 4294967296.0;
        return s * 1000.0;
    };
    clock_.advanceMilliseconds(400);
    ASSERT_EQ(write(w, 1), 1);
    clock_.advanceMilliseconds(601);
    settle();
    const PRESOfferedDeadlineMissedStatus &missed = rw(w)->status.offeredDeadlineMissed;
    EXPECT_EQ(missed.totalCount, 0) << "a check at 1 s, 601 ms after the write";
    MOXNtpTime at{};
    ASSERT_GE(pendingOf(kWriterDeadline, &at), 1);
    EXPECT_NEAR(millisecondsAfterStart(at), 1400.0, 2.0);
    clock_.advanceMilliseconds(399);
    settle();
    EXPECT_EQ(missed.totalCount, 0);
    clock_.advanceMilliseconds(2);
    settle();
    EXPECT_EQ(missed.totalCount, 1) << "missed a period after the write";
    // After the miss the instance is due a period after that check.
    ASSERT_GE(pendingOf(kWriterDeadline, &at), 1);
    EXPECT_NEAR(millisecondsAfterStart(at), 2402.0, 2.0);
    ASSERT_EQ(destroy(w), 1);
    settle();
}

// Who hears a writer's missed deadline: with no writer or publisher mask
// the service listener's writer part (its word 9 + 0) is called; a writer
// mask with the bit but no listener stops the search there, and the status
// stays pending (its change count kept) for the application to read.
TEST_F(PsServiceWriterLiveliness, AMissedDeadlineGoesToTheFirstLevelWhoseMaskHasTheBit) {
    constexpr uint32_t kOfferedDeadlineMissed = 0x200u;
    static int serviceCalls = 0;
    PRESPsServiceListener listener{};
    listener.writer.onOfferedDeadlineMissed = [](void *, PRESLocalEndpoint *, const void *,
                                                 REDAWorker *) { ++serviceCalls; };
    static_assert(offsetof(PRESPsServiceListener, writer) == 9 * sizeof(void *));
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    void *savedListener = service_->serviceListener;
    const uint32_t savedMask = service_->serviceListenerMask;
    service_->serviceListener = &listener;
    service_->serviceListenerMask = kOfferedDeadlineMissed;
    const struct {
        uint32_t writerMask;
        int serviceCalls;
        int32_t changeKept;
    } cases[] = {{0, 1, 0}, {kOfferedDeadlineMissed, 0, 1}};
    uint32_t objectId = 0x102;
    for (const auto &c : cases) {
        PRESPsSrWriterProperty p = property(false);
        p.deadlinePeriod = {1, 0};
        PRESLocalEndpoint *w = create(pub_, objectId, p);
        objectId += 0x100;
        ASSERT_EQ(enable(w), 1);
        settle();
        rw(w)->listener = nullptr;
        rw(w)->listenerMask = c.writerMask;
        rw(w)->groupListenerMask = 0;
        serviceCalls = 0;
        ASSERT_EQ(write(w, 1), 1);
        ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
        clock_.advanceMilliseconds(1100);
        settle();
        EXPECT_EQ(serviceCalls, c.serviceCalls) << "writer mask " << c.writerMask;
        EXPECT_GE(rw(w)->status.offeredDeadlineMissed.totalCount, 1);
        EXPECT_EQ(rw(w)->status.offeredDeadlineMissed.totalCountChange > 0 ? 1 : 0, c.changeKept)
            << "writer mask " << c.writerMask;
        ASSERT_EQ(destroy(w), 1);
        settle();
    }
    service_->serviceListener = savedListener;
    service_->serviceListenerMask = savedMask;
}

// A batching writer whose flush times out skips that period's check (no
// message) and the next period is checked again.
TEST_F(PsServiceWriterLiveliness, ATimedOutBatchFlushSkipsOnePeriod) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    PRESPsSrWriterProperty p = property(false);
    p.deadlinePeriod = {1, 0};
    PRESLocalEndpoint *w = create(pub_, 0x102, p);
    ASSERT_EQ(enable(w), 1);
    settle();
    rw(w)->enable.effectiveBatch.enable = 1;
    rw(w)->enable.effectiveBatch.threadSafeWrite = 1;
    static int flushes = 0;
    flushes = 0;
    pavo::pres::psServiceStandInHooks().flushBatchWithCursor =
        [](int *reason, PRESPsService *, PRESPsServiceWriterRW *, REDACursor *, int32_t, int32_t,
           const MOXNtpTime *, REDAWorker *) {
            *reason = PRES_RETURN_TIMEOUT;
            return ++flushes == 1 ? 0 : 1;
        };
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(w), 2, worker_), 1);
    const int32_t missed = rw(w)->status.offeredDeadlineMissed.totalCount;
    for (int i = 0; i < 2; ++i) {
        clock_.advanceMilliseconds(1100);
        fire();
    }
    EXPECT_EQ(flushes, 2);
    EXPECT_GE(pendingOf(kWriterDeadline), 1);
    EXPECT_GE(rw(w)->status.offeredDeadlineMissed.totalCount, missed);
}

// The writer liveliness and deadline events fire on an event thread, with
// a lease and a deadline of a few milliseconds on a running clock, while
// the application writes on another thread and a third enables more
// writers, each enable posting a find-min scan (for the tsan preset: the
// writer records, the service's minima and the generator are shared).
TEST_F(PsServiceWriterLiveliness, EventsAndScansRunWhileTheApplicationWritesAndEnables) {
    ASSERT_NO_FATAL_FAILURE(startWithPublisher());
    const MOXNtpTime shortPeriod{0, 1u << 23}; // about 2 ms
    PRESPsSrWriterProperty p = property(false);
    p.liveliness.kind = 2;
    p.liveliness.leaseDuration = shortPeriod;
    p.deadlinePeriod = shortPeriod;
    PRESLocalEndpoint *written = create(pub_, 0x102, p);
    ASSERT_EQ(enable(written), 1);
    ASSERT_EQ(PRESPsService_updateDeadline(service_, rw(written), 2, worker_), 1);
    std::vector<PRESLocalEndpoint *> later;
    for (uint32_t i = 0; i < 6; ++i) {
        PRESPsSrWriterProperty q = property(false);
        q.liveliness.kind = static_cast<int32_t>(i % 3);
        q.liveliness.leaseDuration = MOXNtpTime{0, (1u << 24) * (i + 1)};
        later.push_back(create(pub_, 0x202 + 0x100 * i, q));
    }
    REDAWorker *writeWorker = REDAWorkerFactory_createWorker(env_.factory(), "app");
    REDAWorker *enableWorker = REDAWorkerFactory_createWorker(env_.factory(), "enable");
    REDAWorker *eventWorker = REDAWorkerFactory_createWorker(env_.factory(), "evt");
    ASSERT_NE(writeWorker, nullptr);
    ASSERT_NE(enableWorker, nullptr);
    ASSERT_NE(eventWorker, nullptr);
    auto *generator =
        reinterpret_cast<MOXEventPassiveGenerator *>(service_->facade->eventGenerator);
    ASSERT_TRUE(clock_.start());
    std::atomic<int> running{2};
    std::atomic<int> writes{0};
    std::atomic<int> enabled{0};
    std::thread app([&] {
        for (uint32_t i = 0; i < 200; ++i) {
            whd::Sample sample{i % 4};
            PRESWriteParams params{};
            PRESWriteParams_initialize(&params);
            int reason = 0;
            writes += PRESPsWriter_writeInternal(written, nullptr, &reason, -1, nullptr, nullptr,
                                                 &sample, &params, writeWorker) != 0
                          ? 1
                          : 0;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        --running;
    });
    std::thread enabler([&] {
        for (PRESLocalEndpoint *e : later) {
            int reason = 0;
            enabled +=
                PRESPsService_enableLocalEndpoint(&service_->parent, &reason, e, enableWorker) != 0
                    ? 1
                    : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        --running;
    });
    std::thread events([&] {
        while (running.load() > 0) {
            (void)MOXEventPassiveGenerator_fire(generator, eventWorker);
            std::this_thread::yield();
        }
    });
    app.join();
    enabler.join();
    events.join();
    ASSERT_TRUE(clock_.stop());
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(enabled.load(), static_cast<int>(later.size()));
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), writeWorker, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), enableWorker, worker_);
    REDAWorkerFactory_destroyWorkerEx(env_.factory(), eventWorker, worker_);
}

} // namespace
