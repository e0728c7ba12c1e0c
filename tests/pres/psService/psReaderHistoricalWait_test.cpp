// The wait for historical data over matches made by hand: the readers that
// have none to wait for, the snapshot's count (topic-query and excluded
// sessions never count), the timeout, one waiter per reader, the release by
// the first heartbeat from another thread and the reader destroyed during
// the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "pres/pres_common.h"
#include "psReaderMatchFixture.h"

namespace {

class HistoricalWait : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        e_ = reader(0x107);
        ASSERT_NE(e_, nullptr);
        writer_ = remoteWriter(kWriter, 3);
        area(e_)->reliability.kind = 2;
        area(e_)->durability.kind = 1;
    }
    COMMENDReaderActivityListener *activity() { return &service_->readerActivityListener; }
    int wait(const MOXNtpTime &limit, int *reason, REDAWorker *worker = nullptr) {
        return PRESPsReader_waitForHistoricalData(handle(e_), reason, &limit,
                                                  worker != nullptr ? worker : worker_);
    }
    // Until the reader holds a waiter, read under the reader's area; false
    // after a generous limit.
    bool waiterSet(REDAWorker *worker) {
        for (int i = 0; i < 20000; ++i) {
            bool set = false;
            if (PRESPsReader_lock(handle(e_), worker)) {
                set = area(e_)->historicalDataSemaphore != nullptr;
                (void)PRESPsReader_unlock(handle(e_), worker);
            }
            if (set) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    REDAWorker *newWorker(const char *name) {
        REDAWorker *w = REDAWorkerFactory_createWorker(env_.factory(), name);
        EXPECT_NE(w, nullptr);
        workers_.push_back(w);
        return w;
    }
    void TearDown() override {
        for (REDAWorker *w : workers_) {
            REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, worker_);
        }
        PsReaderMatchFixture::TearDown();
    }

    PRESLocalEndpoint *e_ = nullptr;
    REDAWeakReference writer_{};
    std::vector<REDAWorker *> workers_;
    const MOXNtpTime kZero{0, 0};
    const MOXNtpTime kGenerous{60, 0};
};

TEST_F(HistoricalWait, ReadersWithNothingToWaitForReturnAtOnce) {
    Match m = match(e_, writer_, 0);
    m.rw->awaitsHistoricalData = 1;
    area(e_)->historicalDataPendingCount = 1; // matches would make it wait
    struct Row {
        const char *what;
        int32_t reliability, durability, pending;
    } rows[] = {
        {"best effort", 1, 1, 1},
        {"volatile", 2, 0, 1},
        {"reliable transient, nothing awaited", 2, 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        area(e_)->reliability.kind = row.reliability;
        area(e_)->durability.kind = row.durability;
        area(e_)->historicalDataPendingCount = row.pending;
        int reason = 0;
        EXPECT_EQ(wait(kGenerous, &reason), 1);
        EXPECT_EQ(reason, PRES_RETURN_OK);
    }
}

TEST_F(HistoricalWait, SnapshotCountsOrdinaryAliveSessionsOnceAndTimesOut) {
    area(e_)->takeSnapshot = 1;
    Match ordinary = match(e_, writer_, 0);
    Match excluded = match(e_, writer_, 1);
    excluded.rw->excludedFromHistoricalWait = 1;
    Match topicQuery = match(e_, writer_, 2, PRES_PS_SERVICE_MATCHING_ENTITY_STATE_ALIVE, {}, 1);
    int reason = 0;
    EXPECT_EQ(wait(MOXNtpTime{0, 0x10000000u}, &reason), 0); // about 60 ms
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1);
    EXPECT_EQ(area(e_)->historicalDataSemaphore, nullptr) << "the waiter is cleared";
    EXPECT_EQ(ordinary.rw->awaitsHistoricalData, 1);
    EXPECT_EQ(excluded.rw->awaitsHistoricalData, 0);
    EXPECT_EQ(topicQuery.rw->awaitsHistoricalData, 0);

    // A second wait counts nothing twice; a complete session never counts.
    EXPECT_EQ(wait(kZero, &reason), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 1);
    area(e_)->historicalDataPendingCount = 0;
    ordinary.rw->awaitsHistoricalData = 0;
    ordinary.rw->historicalDataEndSn = REDASequenceNumber{0, 4};
    ordinary.rw->nextExpectedSn = REDASequenceNumber{0, 5};
    EXPECT_EQ(wait(kZero, &reason), 1);
    EXPECT_EQ(ordinary.rw->awaitsHistoricalData, 1);
}

TEST_F(HistoricalWait, OneWaiterPerReaderAndTheFirstHeartbeatReleasesIt) {
    Match m = match(e_, writer_, 0);
    m.rw->awaitsHistoricalData = 1;
    m.rw->nextExpectedSn = REDASequenceNumber{0, 6};
    area(e_)->historicalDataPendingCount = 1;
    REDAWorker *receiver = newWorker("receiver");
    int secondResult = -1;
    int secondReason = 0;
    bool sawWaiter = false;
    std::thread other([&] {
        sawWaiter = waiterSet(receiver);
        secondResult = wait(kZero, &secondReason, receiver);
        const REDASequenceNumber last{0, 5};
        (void)activity()->onFirstHeartbeat(activity(), m.argument.get(), &last, receiver);
    });
    int reason = 0;
    const int result = wait(kGenerous, &reason);
    other.join();
    EXPECT_TRUE(sawWaiter);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    EXPECT_EQ(secondResult, 0) << "a second waiter is refused";
    EXPECT_EQ(secondReason, PRES_RETURN_ERROR);
    EXPECT_EQ(area(e_)->historicalDataPendingCount, 0);
    EXPECT_EQ(area(e_)->historicalDataSemaphore, nullptr);
}

TEST_F(HistoricalWait, ADestroyedReadersWaiterIsNotEnabled) {
    Match m = match(e_, writer_, 0);
    m.rw->awaitsHistoricalData = 1;
    area(e_)->historicalDataPendingCount = 1;
    REDAWorker *destroyer = newWorker("destroyer");
    bool sawWaiter = false;
    std::thread other([&] {
        sawWaiter = waiterSet(destroyer);
        int r = 0;
        EXPECT_EQ(PRESPsService_destroyLocalEndpoint(&service_->parent, &r, nullptr, e_, destroyer),
                  1);
    });
    int reason = 0;
    const int result = wait(kGenerous, &reason);
    other.join();
    readers_.clear();
    EXPECT_TRUE(sawWaiter);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(reason, PRES_RETURN_NOT_ENABLED);
}

} // namespace
