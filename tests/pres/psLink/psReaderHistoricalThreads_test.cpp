// The wait for historical data of a reliable, transient-local reader while
// remote writers are linked on other threads: a discovery thread announces
// (and removes) transient-local writers, this thread runs the events that
// link them, a receive thread completes each linked session (its first
// heartbeat names the last number, the numbers up to it are then lost) and
// an application thread waits. The wait blocks until every session it
// counts has completed and returns OK, round after round; a session nobody
// completes makes it time out with its waiter cleared.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "commend/commend_listener.h"
#include "matchInvariants.h"
#include "pres/pres_psReader.h"
#include "psReaderLinkFixture.h"
#include "reda/reda_worker.h"

namespace {

class HistoricalThreads : public linktest::ReaderLink {
  protected:
    void SetUp() override {
        ReaderLink::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        reader_ = addReader(0x107, 2, false, 1);
        ASSERT_NE(reader_, nullptr);
        service_->enabled = 1;
    }
    PRESPsReader *handle() const { return reinterpret_cast<PRESPsReader *>(reader_); }
    std::unique_ptr<PRESPsRemoteWriterData> announcement() {
        auto d = writerData();
        d->parameter.unicastLocator.isDerived = 0;
        d->parameter.unicastLocator.policy.count = 1;
        d->parameter.unicastLocator.policy.locators[0] = linktest::udpLocator(127, 0, 0, 1, 35216);
        d->parameter.livelinessQosPolicy.leaseDuration = MOX_NTP_TIME_INFINITE;
        d->parameter.lifespanQosPolicy = MOX_NTP_TIME_INFINITE;
        d->parameter.durabilityQosPolicy.kind = 1;
        d->sessionCount = 1;
        return d;
    }
    // Reads the reader's wait state under its area.
    template <typename Read> bool underLock(REDAWorker *worker, Read read) {
        if (!PRESPsReader_lock(handle(), worker)) {
            return false;
        }
        read(*readerRW(reader_));
        return PRESPsReader_unlock(handle(), worker) == 1;
    }
    // The reader's session matches now.
    std::vector<REDAWeakReference> matches(REDAWorker *worker) {
        std::vector<REDAWeakReference> out;
        pavo::pres::participant::TableCursor c(service_->cursors.readerMatch[0],
                                               "pres reader matching remote writer", worker);
        if (!c.startedAndLocked()) {
            return out;
        }
        REDACursor_gotoTopFnc(c.get());
        while (c.gotoNext()) {
            REDAWeakReference ref{};
            if (c.weakReference(&ref)) {
                out.push_back(ref);
            }
        }
        return out;
    }
    // What the reliable reader service reports for one session: its first
    // heartbeat announces number 2 as the last, then 1 and 2 are lost.
    void complete(const REDAWeakReference &m, REDAWorker *worker) {
        COMMENDReaderActivityListener &activity = service_->readerActivityListener;
        COMMENDReaderSampleListener &samples = service_->readerSampleListener;
        const REDASequenceNumber last{0, 2};
        const REDASequenceNumber bound{0, 3};
        const MOXNtpTime now{10, 0};
        (void)activity.onFirstHeartbeat(&activity, &m, &last, worker);
        samples.onLostData(&samples, &bound, 2, &now, 0, &m, worker);
        samples.onCommitData(&samples, &bound, 0, &now, &m, worker);
    }
    // The object ids of the writers the reader's walk names.
    std::set<uint32_t> walked(REDAWorker *worker) {
        std::set<uint32_t> out;
        REDACursor *it = nullptr;
        if (!PRESPsReader_beginGetMatchingPsWriters(handle(), &it, nullptr, worker)) {
            return out;
        }
        PRESInstanceHandle h{};
        int reason = 0;
        while (PRESPsReader_getNextMatchingPsWriter(handle(), &reason, it, &h, worker)) {
            uint32_t w[4];
            std::memcpy(w, h.keyHash, sizeof(w));
            out.insert(ntohl(w[3]));
        }
        (void)PRESPsReader_endGetMatchingPsWriters(handle(), it, worker);
        return out;
    }

    PRESLocalEndpoint *reader_ = nullptr;
};

// One session completed on this thread: the count of the reader rises with
// the link and falls with the completion, and the wait then returns at once.
TEST_F(HistoricalThreads, ALinkedSessionCountsUntilItsLastNumberIsPassed) {
    const MIGRtpsGuid w = pstest::remoteGuid(0x2002);
    auto d = announcement();
    ASSERT_EQ(assertEndpoint(w, d.get()), 1);
    fire();
    int32_t pending = -1;
    ASSERT_TRUE(underLock(
        worker_, [&](PRESPsServiceReaderRW &rw) { pending = rw.historicalDataPendingCount; }));
    EXPECT_EQ(pending, 1);
    int reason = 0;
    const MOXNtpTime zero{0, 0};
    EXPECT_EQ(PRESPsReader_waitForHistoricalData(handle(), &reason, &zero, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    const std::vector<REDAWeakReference> m = matches(worker_);
    ASSERT_EQ(m.size(), 1u);
    complete(m[0], worker_);
    ASSERT_TRUE(underLock(
        worker_, [&](PRESPsServiceReaderRW &rw) { pending = rw.historicalDataPendingCount; }));
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(PRESPsReader_waitForHistoricalData(handle(), &reason, &zero, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
}

TEST_F(HistoricalThreads, WaitReturnsOnceTheSessionsLinkedMeanwhileComplete) {
    const char *env = std::getenv("PAVO_HISTORICAL_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 20;
    REDAWorker *discoveryWorker = REDAWorkerFactory_createWorker(env_.factory(), "discovery");
    REDAWorker *receiveWorker = REDAWorkerFactory_createWorker(env_.factory(), "receive");
    REDAWorker *appWorker = REDAWorkerFactory_createWorker(env_.factory(), "app");
    ASSERT_TRUE(discoveryWorker != nullptr && receiveWorker != nullptr && appWorker != nullptr);
    const std::unique_ptr<PRESPsRemoteWriterData> d = announcement();
    std::atomic<int> failures{0};
    int okRounds = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // Three writers new to this round; the second is removed before its
        // session completes, which releases its share of the wait.
        MIGRtpsGuid writers[3];
        for (uint32_t k = 0; k < 3; ++k) {
            writers[k] = pstest::remoteGuid(0x10002u + 0x100u * (3u * round + k));
        }
        std::atomic<bool> waiting{false};
        std::atomic<bool> done{false};
        std::atomic<bool> discoveryDone{false};
        int result = -1;
        int reason = 0;
        std::thread discovery([&] {
            int r = 0;
            failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &r, &writers[0],
                                                           d.get(), discoveryWorker) == 1
                            ? 0
                            : 1;
            while (!waiting.load() && !done.load()) {
                std::this_thread::yield();
            }
            for (uint32_t k = 1; k < 3; ++k) {
                failures += PRESPsService_assertRemoteEndpoint(&service_->parent, &r, &writers[k],
                                                               d.get(), discoveryWorker) == 1
                                ? 0
                                : 1;
                std::this_thread::yield();
            }
            (void)PRESPsService_removeRemoteEndpoint(&service_->parent, &r, &writers[1],
                                                     discoveryWorker);
            discoveryDone = true;
        });
        std::thread app([&] {
            // The wait starts once the first writer's session counts.
            int32_t pending = 0;
            while (pending == 0 && !done.load()) {
                if (!underLock(appWorker, [&](PRESPsServiceReaderRW &rw) {
                        pending = rw.historicalDataPendingCount;
                    })) {
                    ++failures;
                    return;
                }
                std::this_thread::yield();
            }
            const MOXNtpTime generous{60, 0};
            result = PRESPsReader_waitForHistoricalData(handle(), &reason, &generous, appWorker);
            done = true;
        });
        std::thread receive([&] {
            // Sessions complete only while the application waits, once the
            // first and third writers are linked and the second is gone; the
            // second writer's never does: its removal is what releases it.
            const std::set<uint32_t> settled{writers[0].objectId, writers[2].objectId};
            while (!done.load()) {
                bool set = false;
                if (!underLock(receiveWorker, [&](PRESPsServiceReaderRW &rw) {
                        set = rw.historicalDataSemaphore != nullptr;
                    })) {
                    ++failures;
                    return;
                }
                waiting = waiting.load() || set;
                if (set && discoveryDone.load() && walked(receiveWorker) == settled) {
                    for (const REDAWeakReference &m : matches(receiveWorker)) {
                        complete(m, receiveWorker);
                    }
                }
                std::this_thread::yield();
            }
        });
        while (!done.load()) {
            fire();
            std::this_thread::yield();
        }
        discovery.join();
        app.join();
        receive.join();
        fire();
        EXPECT_EQ(result, 1) << reason;
        EXPECT_EQ(reason, PRES_RETURN_OK);
        okRounds += result == 1 ? 1 : 0;
        ASSERT_TRUE(underLock(worker_, [&](PRESPsServiceReaderRW &rw) {
            EXPECT_EQ(rw.historicalDataPendingCount, 0);
            EXPECT_EQ(rw.historicalDataSemaphore, nullptr);
        }));
        // The walk names the writers still there: the first and the third.
        EXPECT_EQ(walked(worker_), (std::set<uint32_t>{writers[0].objectId, writers[2].objectId}));
        for (const MIGRtpsGuid &w : {writers[0], writers[2]}) {
            (void)removeEndpoint(w);
        }
        fire();
        EXPECT_EQ(rrwCount(), 0);
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(okRounds, rounds);

    // A session nobody completes: the wait times out and clears its waiter;
    // completed afterwards, the next wait returns at once.
    const MIGRtpsGuid late = pstest::remoteGuid(0xFFF002);
    ASSERT_EQ(assertEndpoint(late, d.get()), 1);
    fire();
    int reason = 0;
    std::thread app([&] {
        const MOXNtpTime shortWait{0, 0x10000000u}; // about 60 ms
        EXPECT_EQ(PRESPsReader_waitForHistoricalData(handle(), &reason, &shortWait, appWorker), 0);
    });
    app.join();
    EXPECT_EQ(reason, PRES_RETURN_TIMEOUT);
    ASSERT_TRUE(underLock(worker_, [&](PRESPsServiceReaderRW &rw) {
        EXPECT_EQ(rw.historicalDataPendingCount, 1);
        EXPECT_EQ(rw.historicalDataSemaphore, nullptr);
    }));
    for (const REDAWeakReference &m : matches(worker_)) {
        complete(m, worker_);
    }
    const MOXNtpTime zero{0, 0};
    EXPECT_EQ(PRESPsReader_waitForHistoricalData(handle(), &reason, &zero, worker_), 1);
    EXPECT_EQ(reason, PRES_RETURN_OK);
    (void)removeEndpoint(late);
    fire();
    for (REDAWorker *w : {discoveryWorker, receiveWorker, appWorker}) {
        REDAWorkerFactory_destroyWorkerEx(env_.factory(), w, w);
    }
}

} // namespace
