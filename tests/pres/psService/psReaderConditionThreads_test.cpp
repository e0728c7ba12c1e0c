// Conditions shared between threads, as the ThreadSanitizer build checks
// them: a receive thread keeps giving a keyed reader DATA through the
// reader sample listener and taking it (its conditions triggered, tagged and
// woken, then reset), while another thread creates read and query
// conditions, waits on them in a wait set, detaches and deletes them. Every
// wait that ends early ends on a condition that triggered; nothing is left
// at the end. Also the reliable service's way of receiving, inside the
// reader's area its argument names, while another thread removes the match.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "commend/listenerReference.hpp"
#include "pres/pres_condition.h"
#include "psReaderMatchFixture.h"

namespace {

constexpr uint32_t kPsReaderConditionThreadsAll = 0xFFFFFFFF;

class ConditionThreads : public pstest::PsReaderMatchFixture {
  protected:
    void SetUp() override {
        PsReaderMatchFixture::SetUp();
        e_ = reader(0x107, 16, 4);
        match_ = match(e_, remoteWriter(kWriter));
    }

    // The receive thread: DATA n of key n % 3, taken at once every other
    // time so that the conditions' states come and go.
    // Takes what the reader holds on the receive thread and gives it back.
    void takeAndFinish() {
        pstest::Loan loan;
        loan.result = PRESPsReader_take(handle(e_), &loan.failReason, &loan.data, &loan.dataCount,
                                        &loan.infos, &loan.infoCount, -1, -1, -1, -1, receiver_);
        (void)PRESPsReader_finish(handle(e_), loan.data, loan.infos,
                                  loan.infoCount < 0 ? 0 : loan.infoCount, 0, receiver_);
    }

    void receive(int count) {
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        for (int n = 1; n <= count && !stop_; ++n) {
            MIGGeneratorSample s = data(n, n % 3, n);
            const MOXNtpTime now{20 + n / 100, 0};
            (void)l->onNewData(l, nullptr, nullptr, nullptr, &s, -1, &now, match_.argument.get(),
                               receiver_);
            if (n % 2 == 0) {
                takeAndFinish();
            }
        }
        stop_ = true;
    }

    PRESLocalEndpoint *e_ = nullptr;
    Match match_;
    std::atomic<bool> stop_{false};
    REDAWorker *receiver_ = env_.worker("receiver");
    REDAWorker *waiter_ = env_.worker("waiter");
    REDAExclusiveArea *waitArea_ = env_.area(60, "wait set");
};

TEST_F(ConditionThreads, ReceptionTriggersWhileConditionsComeAndGo) {
    // The last DATA (odd) stays untaken, and a cycle always starts after the
    // receiver ended: a waiter that a starved machine holds back until the
    // receiver is through still has a sample to wake on.
    std::thread receiver([this] { receive(401); });
    int woken = 0;
    int cycles = 0;
    for (bool ended = false; !ended || cycles < 4;) {
        ended = stop_;
        const bool query = cycles % 3 == 2;
        PRESCondition *c =
            query ? PRESPsReader_createQueryCondition(
                        handle(e_), PRES_SAMPLE_STATE_NOT_READ, kPsReaderConditionThreadsAll,
                        kPsReaderConditionThreadsAll, kPsReaderConditionThreadsAll, "x", nullptr, 0,
                        PRES_PS_READER_TEST_FILTER_NAME, waiter_)
                  : PRESPsReader_createReadCondition(
                        handle(e_), PRES_SAMPLE_STATE_NOT_READ, kPsReaderConditionThreadsAll,
                        kPsReaderConditionThreadsAll, kPsReaderConditionThreadsAll, waiter_);
        ASSERT_NE(c, nullptr);
        PRESWaitSet *waitSet = PRESWaitSet_new(waitArea_, waiter_);
        ASSERT_NE(waitSet, nullptr);
        ASSERT_EQ(PRESWaitSet_attach_condition(waitSet, c, waiter_), PRES_RETURN_OK);
        const MOXNtpTime timeout{0, 0x10000000}; // some 60 ms
        if (PRESWaitSet_wait(waitSet, &timeout, waiter_) == PRES_RETURN_OK) {
            ++woken;
            PRESWaitSet_end_wait(waitSet, waiter_);
        }
        ASSERT_EQ(PRESWaitSet_detach_condition(waitSet, c, waiter_), PRES_RETURN_OK);
        EXPECT_EQ(PRESWaitSet_delete(waitSet, waiter_), 1);
        EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), c, waiter_), PRES_RETURN_OK);
        ++cycles;
    }
    receiver.join();
    EXPECT_GT(woken, 0) << cycles << " cycles";
    EXPECT_EQ(area(e_)->readConditionCount, 0);
    EXPECT_EQ(area(e_)->queryConditionCount, 0);
}

TEST_F(ConditionThreads, AMatchRemovedWhileReceivingInsideTheReadersAreaIsRefusedAfter) {
    // The receptions reach the match inside the area; its removal waits for
    // that area, and every reception after it is refused.
    Match named = match_;
    pavo::commend::putListenerArea(named.argument.bytes.data(), readerArea_);
    std::atomic<int> accepted{0};
    std::atomic<int> acceptedAfterRemoval{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        COMMENDReaderSampleListener *l = &service_->readerSampleListener;
        for (int n = 1; n <= 400; ++n) {
            MIGGeneratorSample s = data(n, n % 3, n);
            const MOXNtpTime now{20, 0};
            EXPECT_EQ(REDAWorker_enterExclusiveArea(receiver_, nullptr, readerArea_), 1);
            const bool after = removed.load();
            const int got = l->onNewData(l, nullptr, nullptr, nullptr, &s, -1, &now,
                                         named.argument.get(), receiver_);
            EXPECT_EQ(REDAWorker_leaveExclusiveArea(receiver_, nullptr, readerArea_), 1);
            accepted += got != 0 ? 1 : 0;
            acceptedAfterRemoval += got != 0 && after ? 1 : 0;
            takeAndFinish();
            if (n % 100 == 0 && !removed) {
                // Out of the area for a while, so that the removal most
                // likely comes between receptions rather than after them.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        done = true;
    });
    while (accepted < 50 && !done) {
        std::this_thread::yield();
    }
    {
        Cursor cursor(service_->cursors.readerMatch[0], worker_);
        EXPECT_TRUE(REDACursor_gotoWeakReference(cursor.get(), nullptr, &match_.reference));
        EXPECT_TRUE(REDACursor_removeRecord(cursor.get(), nullptr, nullptr));
    }
    removed = true;
    receiver.join();
    EXPECT_GE(accepted, 50);
    EXPECT_EQ(acceptedAfterRemoval, 0);
}

} // namespace
