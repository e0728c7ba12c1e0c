// One keyed reader used from three threads at once: one takes and finishes,
// one adds samples by hand and deletes and re-adds a remote writer queue,
// one reads statuses with clearChange and sets and clears the monitoring
// hook. Every operation holds the reader record's area; at the end the
// queue's invariants hold and every sample added was taken or is still
// there.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pres/pres_participantListener.h"
#include "psReaderFixture.h"
#include "reda/reda_worker.h"

namespace {

using pstest::Loan;

std::atomic<int> psReaderThreadsGMetrics{0};
void countMetric(const void *, PRESTopic *, int32_t, int32_t) {
    psReaderThreadsGMetrics.fetch_add(1, std::memory_order_relaxed);
}

class PsReaderThreads : public pstest::PsReaderFixture {};

TEST_F(PsReaderThreads, TakeAddAndStatusesAtOnce) {
    PRESLocalEndpoint *e = reader(0x107);
    constexpr int kSamples = 600;
    std::atomic<bool> adding{true};
    std::atomic<int> taken{0};
    REDAWorker *takerWorker = REDAWorkerFactory_createWorker(env_.factory(), "taker");
    REDAWorker *adderWorker = REDAWorkerFactory_createWorker(env_.factory(), "adder");
    REDAWorker *statusWorker = REDAWorkerFactory_createWorker(env_.factory(), "status");
    ASSERT_NE(takerWorker, nullptr);
    ASSERT_NE(adderWorker, nullptr);
    ASSERT_NE(statusWorker, nullptr);

    std::thread taker([&] {
        for (;;) {
            const bool last = !adding.load();
            Loan l;
            l.result = PRESPsReader_take(handle(e), &l.failReason, &l.data, &l.dataCount, &l.infos,
                                         &l.infoCount, -1, -1, -1, -1, takerWorker);
            if (l.result != 1) {
                ADD_FAILURE() << "take failed";
                return;
            }
            taken.fetch_add(l.infoCount);
            (void)PRESPsReader_finish(handle(e), l.data, l.infos, l.infoCount, 0, takerWorker);
            if (last && l.infoCount == 0) {
                break;
            }
        }
    });
    std::thread adder([&] {
        const MIGRtpsGuid w{0x0A, 0x0B, 0x0C, 0x102};
        const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
        const MOXNtpTime at{10, 0};
        for (int i = 0; i < kSamples; ++i) {
            pavo::test::TestSample s{1 + i % 4, i};
            const PRESInstanceHandle h = instance(1 + i % 4);
            EXPECT_EQ(PRESPsReader_addSample(handle(e), keyedTransform, &s, &writer, &h, nullptr, 0,
                                             &at, &at, adderWorker),
                      1);
            if (i % 16 == 0) {
                EXPECT_EQ(PRESPsReader_addRemoteWriterQueue(handle(e), &w, nullptr, adderWorker),
                          1);
                EXPECT_EQ(PRESPsReader_deleteRemoteWriterQueue(handle(e), &w, adderWorker),
                          PRES_RETURN_OK);
            }
        }
        adding.store(false);
    });
    std::thread status([&] {
        while (adding.load()) {
            PRESPsServiceSampleRejectedStatus rejected{};
            PRESSubscriptionMatchStatus matched{};
            EXPECT_EQ(PRESPsReader_getSampleRejectedStatus(handle(e), &rejected, 1, statusWorker),
                      1);
            EXPECT_EQ(PRESPsReader_getSubscriptionMatchStatus(handle(e), &matched, 1, statusWorker),
                      1);
            (void)PRESPsReader_getStatusChange(handle(e), statusWorker);
            __atomic_store_n(&PRESMonitoring_g_pushEventMetricToDdsFunction, &countMetric,
                             __ATOMIC_RELEASE);
            __atomic_store_n(&PRESMonitoring_g_pushEventMetricToDdsFunction,
                             PRESMonitoringPushEventMetricFnc{nullptr}, __ATOMIC_RELEASE);
        }
    });
    adder.join();
    status.join();
    taker.join();
    // A sample the queue had no room for is counted as rejected or lost.
    const PRESPsServiceReaderStatus &counts = area(e)->status;
    EXPECT_EQ(taken.load() + counts.sampleRejected.totalCount + counts.sampleLost.totalCount,
              kSamples);
    EXPECT_GT(taken.load(), 0);
    pavo::test::CollatorChecker(keyed(e)).check("after the threads");
    Loan rest = readOrTake(e, true);
    EXPECT_EQ(rest.infoCount, 0);
    PRESMonitoring_g_pushEventMetricToDdsFunction = nullptr;
}

// A reader destroyed while a receive thread adds samples to it: the adds
// before the destroy go in, the destroy goes through, and the adds after it
// find no enabled reader.
TEST_F(PsReaderThreads, AReaderDestroyedWhileSamplesArrive) {
    PRESLocalEndpoint *e = reader(0x107);
    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(env_.factory(), "receive");
    ASSERT_NE(receiveWorker, nullptr);
    std::atomic<int> added{0};
    std::atomic<bool> destroyed{false};
    std::atomic<int> addedAfter{0};
    const MIGRtpsGuid writer{0x01000000, 2, 3, 0x100c2};
    const MOXNtpTime at{10, 0};
    std::thread receive([&] {
        for (int i = 0; i < 100000 && addedAfter.load() == 0; ++i) {
            const bool after = destroyed.load();
            pavo::test::TestSample s{1 + i % 4, i};
            const PRESInstanceHandle h = instance(1 + i % 4);
            const int ok = PRESPsReader_addSample(handle(e), keyedTransform, &s, &writer, &h,
                                                  nullptr, 0, &at, &at, receiveWorker);
            if (ok == 1) {
                added.fetch_add(1);
                if (after) {
                    addedAfter.fetch_add(1);
                }
            } else if (after) {
                return; // no reader any more
            }
        }
    });
    while (added.load() < 50) {
        std::this_thread::yield();
    }
    std::erase(readers_, e);
    int reason = 0;
    EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &reason, nullptr, e, worker_),
              1)
        << reason;
    destroyed.store(true);
    receive.join();
    EXPECT_EQ(addedAfter.load(), 0) << "a sample went into a destroyed reader";
    EXPECT_GE(added.load(), 50);
}

} // namespace
