// The exclusive-area guard: it enters through the worker's rules and leaves
// exactly what it entered on every path.
#include <gtest/gtest.h>

#include "reda/guards.hpp"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using pavo::reda::ExclusiveAreaGuard;

class AreaGuard : public ::testing::Test {
  protected:
    pavo::test::WorkerDatabase env_;
    REDAWorker *worker_ = env_.worker();
    REDAExclusiveArea *low_ = env_.area(10, "low");
    REDAExclusiveArea *high_ = env_.area(20, "high");
};

// Returns early from inside the area, as a failing operation does.
bool updateUnder(REDAWorker *worker, REDAExclusiveArea *area, bool failHalfway, int *value) {
    ExclusiveAreaGuard guard(worker, area);
    if (!guard) {
        return false;
    }
    *value = 1;
    if (failHalfway) {
        return false;
    }
    *value = 2;
    return true;
}

TEST_F(AreaGuard, LeavesOnEveryPath) {
    int value = 0;
    EXPECT_FALSE(updateUnder(worker_, low_, true, &value));
    EXPECT_EQ(value, 1);
    EXPECT_EQ(low_->owner, nullptr);
    EXPECT_EQ(worker_->currentArea, nullptr);
    EXPECT_TRUE(updateUnder(worker_, low_, false, &value));
    EXPECT_EQ(value, 2);
    EXPECT_EQ(low_->owner, nullptr);

    {
        ExclusiveAreaGuard outer(worker_, low_);
        ExclusiveAreaGuard inner(worker_, high_);
        ExclusiveAreaGuard again(worker_, high_); // re-entry counts
        EXPECT_TRUE(outer && inner && again);
        EXPECT_EQ(high_->enteredCount, 2);
        EXPECT_EQ(worker_->currentArea, high_);
        EXPECT_TRUE(again.release());
        EXPECT_EQ(high_->enteredCount, 1);
        ExclusiveAreaGuard moved(std::move(inner));
        EXPECT_FALSE(inner.owns());
        EXPECT_TRUE(moved.owns());
    }
    EXPECT_EQ(low_->owner, nullptr);
    EXPECT_EQ(high_->owner, nullptr);
    EXPECT_EQ(worker_->enteredAreas.size, 0);
}

// An entry the worker refuses leaves nothing behind, and the area already
// held stays held until its own guard ends.
TEST_F(AreaGuard, RefusedEntryLeavesNothing) {
    pavo::test::LogCapture log;
    ExclusiveAreaGuard outer(worker_, high_);
    int reason = 0;
    {
        ExclusiveAreaGuard lower(worker_, low_, &reason);
        EXPECT_FALSE(lower.ok());
        EXPECT_FALSE(lower.owns());
        EXPECT_EQ(reason, REDA_WORKER_FAIL_REASON_DEADLOCK_RISK);
    }
    EXPECT_EQ(high_->owner, worker_);
    EXPECT_EQ(high_->enteredCount, 1);
    EXPECT_EQ(log.count("deadlock risk"), 1) << log.all();

    ExclusiveAreaGuard noArea(worker_, nullptr);
    ExclusiveAreaGuard noWorker(nullptr, low_);
    EXPECT_FALSE(noArea.ok() || noWorker.ok());
    EXPECT_TRUE(noArea.release());
}

// The policy hears of a refused entry and of a leave the worker refuses;
// keep() hands the area on entered, for a later call to leave.
struct CountingReport {
    static inline int takes = 0;
    static inline int gives = 0;
    static void takeFailed() { ++takes; }
    static void giveFailed() { ++gives; }
};

TEST_F(AreaGuard, ReportsFailuresAndKeepsWhenAsked) {
    using Reported = pavo::reda::BasicExclusiveAreaGuard<CountingReport>;
    pavo::test::LogCapture log;
    CountingReport::takes = CountingReport::gives = 0;
    {
        Reported outer(worker_, high_);
        Reported lower(worker_, low_); // deadlock risk
        EXPECT_FALSE(lower.ok());
        EXPECT_EQ(CountingReport::takes, 1);
        // Left behind the guard's back: its own leave is refused.
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, high_));
        EXPECT_FALSE(outer.release());
        EXPECT_FALSE(outer.owns());
        EXPECT_TRUE(outer.ok());
    }
    EXPECT_EQ(CountingReport::gives, 1);
    EXPECT_EQ(high_->owner, nullptr);

    {
        Reported kept(worker_, low_);
        ASSERT_TRUE(kept.ok());
        kept.keep();
        EXPECT_FALSE(kept.owns());
        EXPECT_TRUE(kept.release()); // nothing left to leave
    }
    EXPECT_EQ(low_->owner, worker_);
    EXPECT_EQ(low_->enteredCount, 1);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, low_));
    EXPECT_EQ(worker_->enteredAreas.size, 0);
    EXPECT_EQ(CountingReport::takes, 1);
    EXPECT_EQ(CountingReport::gives, 1);
}

} // namespace
