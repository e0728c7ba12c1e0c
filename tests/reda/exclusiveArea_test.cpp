// Exclusive areas: re-entry counts, refusal of a lower or equal level with its
// message, out-of-order leave, time-based logging and info.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "log/log_mask.h"
#include "reda/reda_worker.h"
#include "redaTestLog.h"
#include "support/workerDatabase.h"

namespace {

// Checks how workers enter and leave levelled exclusive areas, both through return values and by
// reading the fields of areas and workers directly. A worker may enter a new area only if its
// level is above that of its current area, and it may enter one it already owns again, which must
// be matched by as many leaves. Most tests drive one or two workers from a single thread; the
// contention, hand-over and timing tests start real threads. The areas, the factory and the first
// worker come from env_, and LogCapture collects the messages.
class ExclusiveArea : public ::testing::Test {
  protected:
    REDAExclusiveArea *area(int level, const char *name) { return env_.area(level, name); }
    // Has to stay declared before factory_ and worker_: members are initialized in declaration
    // order, and both of those are read from env_.
    pavo::test::WorkerDatabase env_{64, "w1"};
    REDAWorkerFactory *factory_ = env_.factory();
    REDAWorker *worker_ = env_.worker();
};

// Three entries raise enteredCount to 3 but list the area once. Two leaves bring the count to 1
// with the owner unchanged, and the third gives the area up.
TEST_F(ExclusiveArea, ReentryOnlyCounts) {
    REDAExclusiveArea *a = area(10, "A");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, a));
    }
    EXPECT_EQ(a->enteredCount, 3);
    EXPECT_EQ(worker_->enteredAreas.size, 1);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
    EXPECT_EQ(a->owner, worker_);
    EXPECT_EQ(a->enteredCount, 1);
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
    EXPECT_EQ(a->owner, nullptr);
    EXPECT_EQ(worker_->currentArea, nullptr);
    // The mutex was given once: another worker takes the area at once.
    REDAWorker *other = REDAWorkerFactory_createWorker(factory_, "w2");
    // A separate thread is used because a mutex that its own thread may lock again would hide a
    // missing unlock. If the area were still held, the join would hang.
    std::thread([&] {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(other, nullptr, a));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(other, nullptr, a));
    }).join();
}

TEST_F(ExclusiveArea, LowerOrEqualLevelsAreRefusedAtOnceWithTheDeadlockMessage) {
    REDAExclusiveArea *p = area(10, "P");
    REDAExclusiveArea *q = area(10, "Q");
    REDAExclusiveArea *low = area(5, "low");
    REDAExclusiveArea *high = area(20, "high");
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, p));
    redatest::LogCapture log;
    // The reason is set to 0 before each refused call, so the value checked afterwards must have
    // been written by that call.
    int reason = 0;
    EXPECT_FALSE(REDAWorker_enterExclusiveArea(worker_, &reason, q)); // free, yet refused
    EXPECT_EQ(reason, REDA_WORKER_FAIL_REASON_DEADLOCK_RISK);
    EXPECT_TRUE(log.contains(
        "worker w1 deadlock risk: cannot enter 'Q' of level 10 from 'P' of level 10.\n"));
    reason = 0;
    EXPECT_FALSE(REDAWorker_enterExclusiveArea(worker_, &reason, low));
    EXPECT_EQ(reason, REDA_WORKER_FAIL_REASON_DEADLOCK_RISK);
    // A refused entry leaves no mark: Q still has no owner, and the worker does not count as being
    // in it.
    EXPECT_EQ(q->owner, nullptr);
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, high));
    EXPECT_EQ(worker_->currentArea, high);
    // P is still entered although high is now the current area; the lookup by name covers all
    // entered areas.
    EXPECT_TRUE(REDAWorker_isInExclusiveArea(worker_, "P"));
    EXPECT_FALSE(REDAWorker_isInExclusiveArea(worker_, "Q"));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, high));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, p));
}

// With P (1) and Q (2) entered, leaving P keeps Q current, so R at the equal level 2 is refused
// while S at 3 is accepted.
TEST_F(ExclusiveArea, LeavingOutOfOrderMakesTheHighestRemainingCurrent) {
    REDAExclusiveArea *p = area(1, "P");
    REDAExclusiveArea *q = area(2, "Q");
    REDAExclusiveArea *r = area(2, "R");
    REDAExclusiveArea *s = area(3, "S");
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, p));
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, q));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, p));
    EXPECT_EQ(worker_->currentArea, q);
    EXPECT_FALSE(REDAWorker_enterExclusiveArea(worker_, nullptr, r));
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, s));
    // Q at level 2 satisfies the first question although S at 3 is current. Nothing is left at
    // level 1 or below, because P is gone.
    EXPECT_TRUE(REDAWorker_isInExclusiveAreaLevelLowerOrEqualThan(worker_, 2));
    EXPECT_FALSE(REDAWorker_isInExclusiveAreaLevelLowerOrEqualThan(worker_, 1));
    redatest::LogCapture log;
    REDAWorker_printExclusiveAreas(worker_);
    // The printout goes from the highest level down. The refcount stays 0 while enteredCount is 1:
    // entering an area does not take a reference on it.
    EXPECT_EQ(log.all(), "name: S, level: 3, refcount: 0, enteredCount: 1\n"
                         "name: Q, level: 2, refcount: 0, enteredCount: 1\n");
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, s));
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, q));
    log.clear();
    REDAWorker_printExclusiveAreas(worker_);
    EXPECT_EQ(log.all(), "worker is not in any exclusive areas\n");
}

TEST_F(ExclusiveArea, ALeaveByAWorkerThatDoesNotOwnTheAreaIsRefused) {
    REDAExclusiveArea *a = area(3, "A");
    REDAWorker *other = REDAWorkerFactory_createWorker(factory_, "w2");
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, a));
    redatest::LogCapture log;
    // Both workers are driven by this same thread, so the refusal depends on the worker passed in,
    // not on the calling thread.
    EXPECT_FALSE(REDAWorker_leaveExclusiveArea(other, nullptr, a));
    EXPECT_TRUE(log.contains("!leave worker (w2)'s exclusive area"));
    EXPECT_EQ(a->owner, worker_);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
    // The area has no owner after the matching leave, so one leave too many is refused even for
    // the worker that had it.
    EXPECT_FALSE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
}

// Four threads enter two nested areas many times at once: every change made
// inside is seen by the next owner, nobody is left asleep on a given area,
// and each leave leaves the worker's current area as it was before the
// entry.
TEST_F(ExclusiveArea, ContendedEntriesExcludeEachOtherAndWakeTheWaiters) {
    REDAExclusiveArea *outer = area(10, "outer");
    REDAExclusiveArea *inner = area(20, "inner");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    // The two counters are plain integers on purpose: each is protected only by its own area, so a
    // failure to exclude would show as lost updates.
    long outerCount = 0;
    long innerCount = 0;
    std::vector<REDAWorker *> workers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread gets its own worker, and all of them are created here, before any thread
        // starts.
        workers.push_back(env_.worker(("c" + std::to_string(t)).c_str()));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The worker and t are captured by value because the loop goes on changing t; the areas
        // and counters are shared by reference.
        threads.emplace_back([&, w = workers[t], t] {
            for (int i = 0; i < kRounds; ++i) {
                // One round in three stays in the outer area only, at a different phase for each
                // thread: thread 1 skips the inner one at i = 2, 5, 8. This mixes nested and plain
                // entries among the threads.
                const bool nested = (i + t) % 3 != 0;
                if (!REDAWorker_enterExclusiveArea(w, nullptr, outer)) {
                    ++failures;
                    return;
                }
                ++outerCount;
                if (nested) {
                    if (!REDAWorker_enterExclusiveArea(w, nullptr, inner) ||
                        w->currentArea != inner) {
                        ++failures;
                        return;
                    }
                    // On even rounds the outer area is given up first, so another worker may
                    // already own it while this one still holds the inner area. The inner area
                    // alone therefore has to protect this counter.
                    ++innerCount;
                    // Out of order on every other round: the inner stays current.
                    if (i % 2 == 0) {
                        if (!REDAWorker_leaveExclusiveArea(w, nullptr, outer) ||
                            w->currentArea != inner ||
                            !REDAWorker_leaveExclusiveArea(w, nullptr, inner)) {
                            ++failures;
                            return;
                        }
                    } else if (!REDAWorker_leaveExclusiveArea(w, nullptr, inner) ||
                               w->currentArea != outer ||
                               !REDAWorker_leaveExclusiveArea(w, nullptr, outer)) {
                        ++failures;
                        return;
                    }
                } else if (!REDAWorker_leaveExclusiveArea(w, nullptr, outer)) {
                    ++failures;
                    return;
                }
                // Each round has to end with the worker in no area, or the next entry into the
                // outer one would be judged against a stale level.
                if (w->currentArea != nullptr || w->enteredAreas.size != 0) {
                    ++failures;
                    return;
                }
            }
        });
    }
    // The joins come before the counters are read, as they make the threads' last writes visible
    // here.
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(outerCount, long{kThreads} * kRounds);
    long nestedRounds = 0;
    // Repeats the threads' own condition to find the expected total: threads 0, 2 and 3 nest 13333
    // times and thread 1 nests 13334 times, 53333 in all, against 80000 outer entries.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRounds; ++i) {
            nestedRounds += (i + t) % 3 != 0;
        }
    }
    EXPECT_EQ(innerCount, nestedRounds);
    EXPECT_EQ(outer->owner, nullptr);
    EXPECT_EQ(inner->owner, nullptr);
}

// Whoever sees the reference count drop to 0 may destroy the area: the last
// user's entries and leaves must be visible to it (the database's clean-up
// and callers that drop their own areas rely on this).
TEST_F(ExclusiveArea, TheLastReleaseHandsTheAreaToTheThreadThatDestroysIt) {
    // Made directly through the factory, not through area(), because this test destroys the area
    // itself.
    REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(factory_, 10, "handed");
    ASSERT_NE(a, nullptr);
    // The reference is taken before the thread starts; otherwise the loop below could see 0 and
    // destroy the area before it was ever used.
    REDAExclusiveArea_increaseReferenceCount(a);
    REDAWorker *user = env_.worker("user");
    std::thread t([&] {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(user, nullptr, a));
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(user, nullptr, a));
        // This must be the thread's last use of the area, since the main thread may destroy it as
        // soon as the count reads 0.
        REDAExclusiveArea_decreaseReferenceCount(a);
    });
    while (REDAExclusiveArea_getReferenceCount(a) != 0) {
        std::this_thread::yield();
    }
    // Destroyed before the join on purpose: joining first would order the two threads by itself,
    // and the test would no longer depend on the reference count for that.
    REDAWorkerFactory_destroyExclusiveArea(factory_, a);
    t.join();
}

TEST_F(ExclusiveArea, TimeBasedLoggingWarnsAboutALongWaitOnTheTrackedLevel) {
    REDAExclusiveArea *tracked = area(10, "tracked");
    REDAExclusiveArea *untracked = area(11, "untracked");
    // A tenth of a second, well below how long the holder keeps the area once
    // this thread is about to wait for it.
    const MOXNtpTime threshold = {0, 0x1999999Au};
    REDAWorker_setEaTimeBasedLoggingLevelAndThreshold(factory_, 10, &threshold);
    REDAWorker *holder = REDAWorkerFactory_createWorker(factory_, "holder");
    redatest::LogCapture log; // enables warnings
    // The untracked area goes first because the log is not cleared between the rounds: a warning
    // from the tracked area would still be found when the other one was checked.
    for (REDAExclusiveArea *a : {untracked, tracked}) {
        std::atomic<bool> held{false};
        std::atomic<bool> waiting{false};
        std::thread t([&] {
            REDAWorker_enterExclusiveArea(holder, nullptr, a);
            held = true;
            while (!waiting) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            REDAWorker_leaveExclusiveArea(holder, nullptr, a);
        });
        // Waiting for this flag makes sure that the holder has the area first, so that the entry
        // below really has to wait.
        while (!held) {
            std::this_thread::yield();
        }
        // The holder sleeps its 700 ms only after it sees this flag, so a slow start of either
        // thread cannot eat up the wait that is measured.
        waiting = true;
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, a));
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, a));
        t.join();
        const bool warned = log.contains("seconds taking the EA with level '10', which exceeds the "
                                         "threshold configured in "
                                         "'dds.participant.logging.time_based_logging.ea.timeout'");
        EXPECT_EQ(warned, a == tracked) << a->name;
    }
    // The holder also kept the tracked area longer than the threshold, which is reported with a
    // message of its own.
    EXPECT_TRUE(log.contains("seconds owning the EA with level '10'"));
    // Needed because the earlier warnings already contain the name of the timeout setting, which
    // the next check looks for.
    log.clear();
    const MOXNtpTime other = {1, 0};
    // Changing the level and threshold is itself logged, with the names of both settings.
    REDAWorker_setEaTimeBasedLoggingLevelAndThreshold(factory_, 12, &other);
    EXPECT_TRUE(log.contains("dds.participant.logging.time_based_logging.ea.timeout"));
    EXPECT_TRUE(log.contains("dds.participant.logging.time_based_logging.ea.tracked_level"));
}

// Two increases and one decrease leave a reference count of 1, which is independent of how often a
// worker has entered the area.
TEST_F(ExclusiveArea, InfoShowsOwnerAndCounts) {
    REDAExclusiveArea *a = area(4, "A");
    REDAExclusiveArea_increaseReferenceCount(a);
    REDAExclusiveArea_increaseReferenceCount(a);
    REDAExclusiveArea_decreaseReferenceCount(a);
    EXPECT_EQ(REDAExclusiveArea_getReferenceCount(a), 1);
    EXPECT_EQ(REDAExclusiveArea_getLevel(a), 4);
    // Taken while nobody is inside. It is a snapshot: when it is printed later, with the area
    // owned, it still says that there are no workers in it.
    REDAExclusiveAreaInfo *free = REDAExclusiveAreaInfo_new(a);
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(free->ownerInfo, nullptr);
    REDAWorker_enterExclusiveArea(worker_, nullptr, a);
    REDAWorker_enterExclusiveArea(worker_, nullptr, a);
    REDAExclusiveAreaInfo *owned = REDAExclusiveAreaInfo_new(a);
    ASSERT_NE(owned, nullptr);
    ASSERT_NE(owned->ownerInfo, nullptr);
    // The owner's description carries its current level, 4 here, since this is the only area it
    // has entered.
    EXPECT_EQ(owned->ownerInfo->currentAreaLevel, 4);
    EXPECT_STREQ(owned->ownerInfo->name, "w1");
    redatest::LogCapture log;
    REDAExclusiveAreaInfo_print(owned, 0);
    REDAExclusiveAreaInfo_print(free, 0);
    const std::string text = log.all();
    EXPECT_NE(text.find("  worker has entered this exclusive area 2 times\n"), std::string::npos);
    EXPECT_NE(text.find("WORKERINFO FOR WORKER 0x"), std::string::npos);
    EXPECT_NE(text.find("  there are no workers in this exclusive area\n"), std::string::npos);
    REDAExclusiveAreaInfo_delete(owned);
    REDAExclusiveAreaInfo_delete(free);
    // Two leaves match the two entries made above.
    REDAWorker_leaveExclusiveArea(worker_, nullptr, a);
    REDAWorker_leaveExclusiveArea(worker_, nullptr, a);
}

} // namespace
