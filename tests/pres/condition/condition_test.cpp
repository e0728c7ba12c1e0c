// Guard and status conditions, wait sets (immediate and batched wake-ups,
// masks, one waiter at a time, deletion, a give after a time-out) and the
// two threaded together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pres/pres_common.h"
#include "pres/pres_condition.h"
#include "reda/reda_worker.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"

namespace {

using ConditionClock = std::chrono::steady_clock;
using pavo::test::LogCapture;

MOXNtpTime conditionMs(int milliseconds) {
    MOXNtpTime t;
    MOXNtpTime_packFromMillisec(t, milliseconds);
    return t;
}

// Builds conditions and wait sets on a shared worker environment and removes them after each test.
// The main thread acts as worker_, the waiting thread as waiter_, and probe_ is used to look into
// a wait set while another thread sleeps in it.
class ConditionTest : public ::testing::Test {
  protected:
    // Conditions below wait sets, as the lock order wants.
    REDAExclusiveArea *conditionArea(const char *name = "condition") { return env_.area(10, name); }
    // Level 20 lies above the conditions' 10, so a thread that holds a condition's area may go on
    // to enter a wait set's. The other order is refused.
    REDAExclusiveArea *waitSetArea(const char *name = "waitset") { return env_.area(20, name); }
    // The fixture deletes what it hands out here, so a test must not delete such a condition
    // itself. The user object may be null, but then a walk cannot tell the condition from the end
    // of the list.
    PRESGuardCondition *guard(void *userObject) {
        PRESGuardCondition *g = PRESGuardCondition_new(userObject, conditionArea(), worker_);
        EXPECT_NE(g, nullptr);
        guards_.push_back(g);
        return g;
    }
    // The defaults, no event count and no delay, give a wait set that wakes as soon as a condition
    // is set. Batching tests pass both values.
    PRESWaitSet *waitSet(int32_t maxEventCount = 0, MOXNtpTime delay = MOXNtpTime{0, 0}) {
        PRESWaitSet *ws = PRESWaitSet_new_ex(maxEventCount, &delay, waitSetArea(), worker_);
        EXPECT_NE(ws, nullptr);
        waitSets_.push_back(ws);
        return ws;
    }
    void TearDown() override {
        // Conditions go first, since deleting one detaches it from its wait sets, which are then
        // empty of guard conditions when their own turn comes. TearDown runs before the members
        // are destroyed, so the workers still exist.
        for (PRESGuardCondition *g : guards_) {
            EXPECT_TRUE(PRESGuardCondition_delete(g, worker_));
        }
        for (PRESWaitSet *ws : waitSets_) {
            EXPECT_TRUE(PRESWaitSet_delete(ws, worker_));
        }
    }
    // The value is a plain flag for which any nonzero number means set. The caller's own worker
    // has to be passed when this runs on a thread other than the main one.
    int set(PRESGuardCondition *g, int value, REDAWorker *w = nullptr) {
        return PRESGuardCondition_set_trigger_value(g, value, w != nullptr ? w : worker_);
    }
    // What the waiting thread would walk: the user objects of the reported
    // conditions, under the area the successful wait holds.
    std::vector<void *> reported(PRESWaitSet *ws, REDAWorker *w, int *count = nullptr) {
        std::vector<void *> out;
        // The argument 1 limits the walk to conditions that woke the wait; with 0 the attached
        // ones that did not are counted too. The same value must go to the calls that fetch the
        // conditions.
        const int n = PRESWaitSet_start_conditions_iterator(ws, 1, w);
        if (count != nullptr) {
            *count = n;
        }
        // The walk yields user objects and ends at null. A reported condition whose user object is
        // null therefore ends the loop early, and tests with such conditions rely on the count
        // instead.
        while (void *o = PRESWaitSet_get_next_condition(ws, 1)) {
            out.push_back(o);
        }
        PRESWaitSet_end_conditions_iterator(ws, w);
        return out;
    }
    // Returns once a thread sleeps in the wait set's wait.
    void waitUntilSleeping(PRESWaitSet *ws) {
        // Up to 10000 looks with a millisecond between them give the waiter at least ten seconds
        // to start. FAIL returns from this helper only, so the calling test goes on to its own
        // checks.
        for (int i = 0; i < 10000; ++i) {
            // The flags change under the wait set's area, so they are read under it. It is left
            // again before the pause, since the waiter needs the same area to get on.
            REDAWorker_enterExclusiveArea(probe_, nullptr, ws->exclusiveArea);
            const bool sleeping = ws->waiting && ws->wakeupPending;
            REDAWorker_leaveExclusiveArea(probe_, nullptr, ws->exclusiveArea);
            if (sleeping) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "no thread came to sleep";
    }

    // Like waitUntilSleeping, but gives up once the waiter has returned
    // (its result is no longer pending); true when it was seen asleep.
    bool sleeping(PRESWaitSet *ws, const std::atomic<int> &result) {
        // The -1 is the pending value the callers give their result. A result that starts as
        // anything else would end the loop at once and report that nobody slept.
        for (int i = 0; i < 10000 && result.load() == -1; ++i) {
            REDAWorker_enterExclusiveArea(probe_, nullptr, ws->exclusiveArea);
            const bool asleep = ws->waiting && ws->wakeupPending;
            REDAWorker_leaveExclusiveArea(probe_, nullptr, ws->exclusiveArea);
            if (asleep) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Must stay ahead of the workers: members are initialized in the order of declaration, and the
    // three below are taken from this one.
    pavo::test::WorkerDatabase env_{256, "main"};
    REDAWorker *worker_ = env_.worker();
    REDAWorker *waiter_ = env_.worker("waiter");
    REDAWorker *probe_ = env_.worker("probe");
    std::vector<PRESGuardCondition *> guards_;
    std::vector<PRESWaitSet *> waitSets_;
};

// Follows one condition through set and reset and compares what its wait set counts. The steps
// build on each other, so their order matters.
TEST_F(ConditionTest, GuardConditionTellsItsWaitSets) {
    PRESWaitSet *ws = waitSet();
    int object = 0;
    PRESGuardCondition *g = guard(&object);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESCondition_get_waitlist_size(&g->parent), 1);
    // The trigger value is kept as 0 or 1, so 5 reads back as 1. Setting a condition that is
    // already set leaves the triggered count at 1 but raises the event count to 2, and a reset
    // lowers only the former.
    struct Step {
        const char *name;
        int value;
        int trigger;
        int triggeredCount;
        int eventCount;
    } steps[] = {
        {"reset while not set changes nothing", 0, 0, 0, 0},
        {"set", 1, 1, 1, 1},
        {"set again still counts an event", 5, 1, 1, 2},
        {"reset", 0, 0, 0, 2},
        {"reset again", 0, 0, 0, 2},
    };
    for (const auto &s : steps) {
        ASSERT_TRUE(set(g, s.value)) << s.name;
        EXPECT_EQ(PRESCondition_get_trigger_value(&g->parent), s.trigger) << s.name;
        EXPECT_EQ(ws->triggeredCount, s.triggeredCount) << s.name;
        EXPECT_EQ(ws->eventCount, s.eventCount) << s.name;
    }
    // Starting at -1 shows that the call writes the answer in both cases: 1 while the attached
    // wait set has the condition in its mask, 0 after it is masked out.
    int anyActive = -1;
    ASSERT_TRUE(PRESCondition_set_trigger_value(&g->parent, &anyActive,
                                                PRES_CONDITION_TRIGGER_PULSE, worker_));
    EXPECT_EQ(anyActive, 1);
    EXPECT_EQ(PRESCondition_get_trigger_value(&g->parent), 0);
    ASSERT_EQ(PRESWaitSet_mask_condition(ws, &g->parent, 0, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(PRESCondition_set_trigger_value(&g->parent, &anyActive,
                                                PRES_CONDITION_TRIGGER_PULSE, worker_));
    EXPECT_EQ(anyActive, 0);
}

TEST_F(ConditionTest, DeletingAGuardConditionDetachesItFromEveryWaitSet) {
    PRESWaitSet *a = waitSet();
    PRESWaitSet *b = waitSet();
    // Created directly and not through guard(), because this test deletes it and TearDown would
    // delete it a second time.
    PRESGuardCondition *g = PRESGuardCondition_new(nullptr, conditionArea(), worker_);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(a, &g->parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_attach_condition(b, &g->parent, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(set(g, 1));
    EXPECT_EQ(a->triggeredCount, 1);
    EXPECT_EQ(PRESCondition_get_waitlist_size(&g->parent), 2);
    ASSERT_TRUE(PRESGuardCondition_delete(g, worker_));
    for (PRESWaitSet *ws : {a, b}) {
        EXPECT_EQ(REDAInlineList_getSize(&ws->conditionNodes), 0);
        // The condition was still set when it was deleted, so detaching must also take it out of
        // the triggered count, which was 1 for the first wait set.
        EXPECT_EQ(ws->triggeredCount, 0);
    }
}

TEST_F(ConditionTest, StatusConditionMasks) {
    PRESStatusCondition sc{};
    ASSERT_TRUE(PRESStatusCondition_initialize(&sc, conditionArea(), worker_));
    // Bits 0 to 20 without 0x1000 and 0x10000: 0x1FFFFF - 0x11000 = 0x1EEFFF. The steps below use
    // those two bits as the ones not enabled at the start.
    EXPECT_EQ(PRESStatusCondition_get_enabled_statuses(&sc), 0x1EEFFFu);
    PRESWaitSet *ws = waitSet();
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &sc.parent, worker_), PRES_RETURN_OK);
    // Each step starts from the state the one before it left, so steps cannot be moved or dropped
    // without changing the expected values after them.
    struct Step {
        const char *name;
        void (*apply)(PRESStatusCondition *, REDAWorker *);
        int trigger;
        uint32_t active;
        uint32_t enabled;
    } steps[] = {
        {"bits not enabled do nothing",
         [](PRESStatusCondition *c, REDAWorker *w) {
             // 0x11000 consists of just the two bits missing from the default mask, so neither the
             // trigger value nor the active bits may change.
             PRESStatusCondition_trigger(c, 0x11000, 0, w);
         },
         0, 0, 0x1EEFFF},
        {"a pulse leaves the trigger value",
         [](PRESStatusCondition *c, REDAWorker *w) { PRESStatusCondition_trigger(c, 0x1, 1, w); },
         0, 0, 0x1EEFFF},
        {"an enabled bit triggers; every given bit becomes active",
         [](PRESStatusCondition *c, REDAWorker *w) {
             // 0x1 is enabled and 0x1000 is not. One enabled bit is enough to trigger, and then
             // both are stored as active.
             PRESStatusCondition_trigger(c, 0x1001, 0, w);
         },
         1, 0x1001, 0x1EEFFF},
        {"resetting some bits keeps it triggered",
         [](PRESStatusCondition *c, REDAWorker *w) {
             // Of 0x1001 the bit 0x1 remains, and while it is active the trigger value stays 1.
             PRESStatusCondition_reset_trigger(c, 0x1000, w);
         },
         1, 0x1, 0x1EEFFF},
        {"disabling the only active bit resets",
         [](PRESStatusCondition *c, REDAWorker *w) {
             // The last mask gives the statuses that currently hold. Of 0x1 nothing is left under
             // the new mask, as 0x1 & 0x1EEFFE = 0, so the condition resets.
             EXPECT_EQ(PRESStatusCondition_set_enabled_statuses(c, 0x1EEFFE, 0x1, w),
                       PRES_RETURN_OK);
         },
         0, 0, 0x1EEFFE},
        {"enabling a current bit triggers",
         [](PRESStatusCondition *c, REDAWorker *w) {
             // 0x1EFFFE adds 0x1000 to the enabled bits. That status is passed as current, and
             // 0x1000 & 0x1EFFFE = 0x1000, so enabling alone sets the condition without a new
             // trigger.
             EXPECT_EQ(PRESStatusCondition_set_enabled_statuses(c, 0x1EFFFE, 0x1000, w),
                       PRES_RETURN_OK);
         },
         1, 0x1000, 0x1EFFFE},
        {"the last active bit reset resets",
         [](PRESStatusCondition *c, REDAWorker *w) {
             PRESStatusCondition_reset_trigger(c, 0x1000, w);
         },
         0, 0, 0x1EFFFE},
    };
    for (const auto &s : steps) {
        s.apply(&sc, worker_);
        EXPECT_EQ(PRESCondition_get_trigger_value(&sc.parent), s.trigger) << s.name;
        EXPECT_EQ(sc.activeStatuses, s.active) << s.name;
        EXPECT_EQ(sc.enabledStatuses, s.enabled) << s.name;
        // This is the one condition attached to the wait set, so the triggered count has to equal
        // its trigger value after each step.
        EXPECT_EQ(ws->triggeredCount, s.trigger) << s.name;
    }
    // A pulse that no wait set has in its mask clears the trigger value.
    ASSERT_EQ(PRESWaitSet_mask_condition(ws, &sc.parent, 0, worker_), PRES_RETURN_OK);
    // The condition is set first so that the pulse has something to clear. Without this call the 0
    // checked below would hold even if a pulse did nothing.
    ASSERT_TRUE(PRESStatusCondition_trigger(&sc, 0x2, 0, worker_));
    ASSERT_TRUE(PRESStatusCondition_trigger(&sc, 0x2, 1, worker_));
    EXPECT_EQ(PRESCondition_get_trigger_value(&sc.parent), 0);
    // The condition lives on the stack while the wait set lasts until TearDown, so it must be
    // finalized here. That also detaches it, which the empty list shows.
    ASSERT_TRUE(PRESStatusCondition_finalize(&sc, worker_));
    EXPECT_EQ(REDAInlineList_getSize(&ws->conditionNodes), 0);
}

TEST_F(ConditionTest, AttachAndDetachFailures) {
    LogCapture log(PRESLog_setBitmaps);
    PRESWaitSet *ws = waitSet();
    PRESGuardCondition *g = guard(nullptr);
    // Detaching a condition that was never attached has its own return code, so a caller can tell
    // it from a general error.
    EXPECT_EQ(PRESWaitSet_detach_condition(ws, &g->parent, worker_),
              PRES_RETURN_CONDITION_NOT_ATTACHED);
    EXPECT_EQ(log.count("FAILED TO GET | waitset"), 1) << log.all();
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESWaitSet_detach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    // Attaching links the pair from both sides, a waitlist entry at the condition and a node at
    // the wait set. A detach has to remove both.
    EXPECT_EQ(PRESCondition_get_waitlist_size(&g->parent), 0);
    EXPECT_EQ(REDAInlineList_getSize(&ws->conditionNodes), 0);
    // A wait set is entered inside a condition: attaching with the levels
    // the other way round is refused by the areas.
    PRESGuardCondition *high = PRESGuardCondition_new(nullptr, env_.area(30, "high"), worker_);
    ASSERT_NE(high, nullptr);
    // Added to the fixture's list by hand, since guard() offers no choice of area.
    guards_.push_back(high);
    // The condition's area has level 30 and is entered first, so entering the wait set's at 20
    // would go downwards. The failed attach must leave no entry in the condition's waitlist.
    EXPECT_EQ(PRESWaitSet_attach_condition(ws, &high->parent, worker_), PRES_RETURN_ERROR);
    EXPECT_EQ(PRESCondition_get_waitlist_size(&high->parent), 0);
}

TEST_F(ConditionTest, AWaitOnASetConditionReturnsAtOnce) {
    PRESWaitSet *ws = waitSet();
    int object = 0;
    PRESGuardCondition *g = guard(&object);
    PRESGuardCondition *other = guard(nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &other->parent, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(set(g, 1));
    // The time-out is twice the five seconds allowed below, so a wait that slept until it ran out
    // cannot pass as an immediate return.
    const MOXNtpTime timeout = conditionMs(10000);
    const auto start = ConditionClock::now();
    ASSERT_EQ(PRESWaitSet_wait(ws, &timeout, worker_), PRES_RETURN_OK);
    EXPECT_LT(ConditionClock::now() - start, std::chrono::seconds(5));
    int count = 0;
    EXPECT_EQ(reported(ws, worker_, &count), std::vector<void *>{&object});
    EXPECT_EQ(count, 1);
    // With 0 the walk covers both attached conditions, with 1 just the one that is set.
    EXPECT_EQ(PRESWaitSet_start_conditions_iterator(ws, 0, worker_), 2);
    PRESWaitSet_end_conditions_iterator(ws, worker_);
    // A successful wait keeps the wait set's area for its caller, and this call gives it back. The
    // other tests do the same after a result of OK, and not after a time-out.
    EXPECT_EQ(PRESWaitSet_end_wait(ws, worker_), PRES_RETURN_OK);
}

TEST_F(ConditionTest, AMaskedConditionDoesNotEndTheWait) {
    PRESWaitSet *ws = waitSet();
    int maskedObject = 0;
    int realObject = 0;
    PRESGuardCondition *masked = guard(&maskedObject);
    PRESGuardCondition *real = guard(&realObject);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &masked->parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &real->parent, worker_), PRES_RETURN_OK);
    // Masking leaves the condition attached but takes it out of what can end a wait, so the set
    // below must not wake anyone.
    ASSERT_EQ(PRESWaitSet_mask_condition(ws, &masked->parent, 0, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(set(masked, 1));
    const MOXNtpTime shortTimeout = conditionMs(50);
    EXPECT_EQ(PRESWaitSet_wait(ws, &shortTimeout, worker_), PRES_RETURN_TIMEOUT);

    std::atomic<int> result{0};
    // Plain variables are enough for the count and the objects: the waiter writes them, and this
    // thread reads them after the join.
    int count = -1;
    std::vector<void *> objects;
    std::thread waiter([&] {
        const MOXNtpTime timeout = conditionMs(10000);
        result = PRESWaitSet_wait(ws, &timeout, waiter_);
        if (result == PRES_RETURN_OK) {
            objects = reported(ws, waiter_, &count);
            PRESWaitSet_end_wait(ws, waiter_);
        }
    });
    // Setting the condition before the waiter sleeps would test the immediate return instead of
    // the wake-up.
    waitUntilSleeping(ws);
    ASSERT_TRUE(set(real, 1));
    waiter.join();
    EXPECT_EQ(result, PRES_RETURN_OK);
    EXPECT_EQ(count, 1);
    // The masked condition is still set at this point, yet it must not appear beside the one that
    // ended the wait.
    EXPECT_EQ(objects, std::vector<void *>{&realObject});
}

TEST_F(ConditionTest, UnmaskingATriggeredConditionWakesTheWait) {
    PRESWaitSet *ws = waitSet();
    int object = 0;
    PRESGuardCondition *g = guard(&object);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_mask_condition(ws, &g->parent, 0, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(set(g, 1));
    std::atomic<int> result{0};
    std::vector<void *> objects;
    std::thread waiter([&] {
        const MOXNtpTime timeout = conditionMs(10000);
        result = PRESWaitSet_wait(ws, &timeout, waiter_);
        if (result == PRES_RETURN_OK) {
            objects = reported(ws, waiter_);
            PRESWaitSet_end_wait(ws, waiter_);
        }
    });
    waitUntilSleeping(ws);
    const auto start = ConditionClock::now();
    // The condition was set while masked and nothing triggers it again, so the change of mask
    // itself has to wake the sleeper. The five-second bound tells that from the ten-second
    // time-out.
    ASSERT_EQ(PRESWaitSet_mask_condition(ws, &g->parent, 1, worker_), PRES_RETURN_OK);
    waiter.join();
    EXPECT_LT(ConditionClock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(result, PRES_RETURN_OK);
    EXPECT_EQ(objects, std::vector<void *>{&object});
}

TEST_F(ConditionTest, BatchedWakeUps) {
    struct Case {
        const char *name;
        int triggers;
        int delayMs;
    } cases[] = {
        // One event of three: woken by the delay after it, not the 10 s time-out.
        {"one trigger waits for the delay", 1, 100},
        // Three events of three: at once, long before the 10 s delay.
        {"three triggers wake at once", 3, 10000},
    };
    for (const auto &c : cases) {
        // The first argument is the number of events that ends the sleep early, the second how
        // long a smaller number may be held back.
        PRESWaitSet *ws = waitSet(3, conditionMs(c.delayMs));
        std::vector<PRESGuardCondition *> gs;
        for (int i = 0; i < c.triggers; ++i) {
            gs.push_back(guard(nullptr));
            ASSERT_EQ(PRESWaitSet_attach_condition(ws, &gs.back()->parent, worker_),
                      PRES_RETURN_OK);
        }
        std::atomic<int> result{0};
        int count = -1;
        ConditionClock::time_point woken;
        std::thread waiter([&] {
            const MOXNtpTime timeout = conditionMs(10000);
            result = PRESWaitSet_wait(ws, &timeout, waiter_);
            // Taken on the waiting thread right after the wait, so that the walk and the join do
            // not count towards the time measured.
            woken = ConditionClock::now();
            if (result == PRES_RETURN_OK) {
                // The user objects are null here, so the returned list says nothing and only the
                // count is used.
                reported(ws, waiter_, &count);
                PRESWaitSet_end_wait(ws, waiter_);
            }
        });
        waitUntilSleeping(ws);
        const auto triggered = ConditionClock::now();
        for (PRESGuardCondition *g : gs) {
            ASSERT_TRUE(set(g, 1));
        }
        waiter.join();
        EXPECT_EQ(result, PRES_RETURN_OK) << c.name;
        EXPECT_EQ(count, c.triggers) << c.name;
        // Three seconds lie well above the 100 ms delay of the first case and well below the ten
        // seconds of its time-out and of the second case's delay, so a wake-up for the wrong
        // reason fails in either case.
        EXPECT_LT(woken - triggered, std::chrono::seconds(3)) << c.name;
        for (PRESGuardCondition *g : gs) {
            ASSERT_TRUE(set(g, 0));
        }
    }
}

TEST_F(ConditionTest, ZeroDelayWithSeveralEventsSleepsOnce) {
    // Three events are asked for but no time is allowed for collecting them. With nothing set, the
    // wait still has to sleep until its own time-out and then report it.
    PRESWaitSet *ws = waitSet(3, conditionMs(0));
    PRESGuardCondition *g = guard(nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    const MOXNtpTime timeout = conditionMs(100);
    const auto start = ConditionClock::now();
    EXPECT_EQ(PRESWaitSet_wait(ws, &timeout, worker_), PRES_RETURN_TIMEOUT);
    // The bound is a little under the 100 ms asked for, which leaves room for the resolution of
    // timers and of the time format.
    EXPECT_GE(ConditionClock::now() - start, std::chrono::milliseconds(90));
    int32_t count = 0;
    // Values other than the expected zeros show that the call really fills in the delay.
    MOXNtpTime delay{1, 1};
    ASSERT_EQ(PRESWaitSet_getWakeupOptions(ws, &count, &delay, worker_), PRES_RETURN_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(delay.sec, 0);
    EXPECT_EQ(delay.frac, 0u);
}

TEST_F(ConditionTest, OneWaiterAtATimeAndNoDeleteWhileWaiting) {
    PRESWaitSet *ws = waitSet();
    PRESGuardCondition *g = guard(nullptr);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    std::atomic<int> result{0};
    std::thread waiter([&] {
        const MOXNtpTime timeout = conditionMs(10000);
        result = PRESWaitSet_wait(ws, &timeout, waiter_);
        if (result == PRES_RETURN_OK) {
            PRESWaitSet_end_wait(ws, waiter_);
        }
    });
    waitUntilSleeping(ws);
    const MOXNtpTime timeout = conditionMs(10);
    // A second waiter is turned away with its own return code while the first sleeps, and the
    // delete that follows reports failure with 0. Neither may disturb the sleeper, which the set
    // below still has to wake.
    EXPECT_EQ(PRESWaitSet_wait(ws, &timeout, worker_), PRES_RETURN_WAITSET_BLOCKED);
    EXPECT_EQ(PRESWaitSet_delete(ws, worker_), 0);
    ASSERT_TRUE(set(g, 1));
    waiter.join();
    EXPECT_EQ(result, PRES_RETURN_OK);
    // Still usable: the condition is set, so the next wait returns at once.
    ASSERT_EQ(PRESWaitSet_wait(ws, &timeout, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESWaitSet_end_wait(ws, worker_), PRES_RETURN_OK);
}

TEST_F(ConditionTest, AGiveAfterTheTimeOutIsConsumed) {
    PRESWaitSet *ws = waitSet();
    int object = 0;
    PRESGuardCondition *g = guard(&object);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    // The interleaving needs the areas taken while the waiter still sleeps;
    // on a starved machine the waiter may time out and return first, which
    // voids the attempt (it shows nothing either way) and another is made.
    // A fault makes every attempt end with a time-out.
    constexpr int kPending = -1;
    bool interleaved = false;
    for (int attempt = 0; attempt < 10 && !interleaved; ++attempt) {
        std::atomic<int> result{kPending};
        std::vector<void *> objects;
        std::thread waiter([&] {
            const MOXNtpTime timeout = conditionMs(50);
            const int r = PRESWaitSet_wait(ws, &timeout, waiter_);
            if (r == PRES_RETURN_OK) {
                objects = reported(ws, waiter_);
                PRESWaitSet_end_wait(ws, waiter_);
            }
            // Stored last, after the walk and end_wait, so a pending result means that the waiter
            // has not finished with the wait set.
            result = r;
        });
        const bool slept = sleeping(ws, result);
        // Hold the areas past the waiter's time-out, so that the trigger's
        // give lands after its sleep ended and before it looked again.
        ASSERT_EQ(PRESCondition_enterEa(&g->parent, worker_), PRES_RETURN_OK);
        ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, ws->exclusiveArea));
        // Checked with both areas held: the waiter needs the wait set's area to return from its
        // wait, so a result still pending here stays so until the areas are released.
        const bool stillWaiting = slept && result.load() == kPending;
        // Four times the waiter's 50 ms, so its sleep is over before the condition is set.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(set(g, 1));
        ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, ws->exclusiveArea));
        ASSERT_EQ(PRESCondition_leaveEa(&g->parent, worker_), PRES_RETURN_OK);
        waiter.join();
        // The attempt counts only if the waiter was asleep when the areas were taken and then
        // returned OK, meaning that it looked again after its time-out and found the condition
        // set.
        if (stillWaiting && result.load() == PRES_RETURN_OK) {
            interleaved = true;
            EXPECT_EQ(objects, std::vector<void *>{&object});
        }
        // Resets the condition for the next attempt, whose wait would otherwise return at once,
        // and for the wait after the loop, which needs nothing set.
        ASSERT_TRUE(set(g, 0));
    }
    ASSERT_TRUE(interleaved) << "the waiter never saw the trigger given after its time-out";
    // Nothing was left in the semaphore for the next wait.
    const MOXNtpTime timeout = conditionMs(30);
    EXPECT_EQ(PRESWaitSet_wait(ws, &timeout, worker_), PRES_RETURN_TIMEOUT);
}

// A wait with batched wake-ups ends by its event delay with one condition
// reported; the event that completes the batch comes before the waiter has
// its area back and gives the semaphore. That give must not end the next
// wait at once.
TEST_F(ConditionTest, AGiveAfterTheEventDelayIsConsumed) {
    PRESWaitSet *ws = waitSet(2, conditionMs(50));
    int first = 0;
    int second = 0;
    PRESGuardCondition *g1 = guard(&first);
    PRESGuardCondition *g2 = guard(&second);
    for (PRESGuardCondition *g : {g1, g2}) {
        ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g->parent, worker_), PRES_RETURN_OK);
    }
    constexpr int kPending = -1;
    std::atomic<int> result{kPending};
    std::thread waiter([&] {
        const MOXNtpTime timeout = conditionMs(10000);
        const int r = PRESWaitSet_wait(ws, &timeout, waiter_);
        if (r == PRES_RETURN_OK) {
            PRESWaitSet_end_wait(ws, waiter_);
        }
        result = r;
    });
    waitUntilSleeping(ws);
    // One event of two: the sleep goes on until the 50 ms delay passes.
    ASSERT_TRUE(set(g1, 1));
    // Hold the areas well past that delay, then complete the batch: the give
    // lands after the sleep ended and before the waiter looked again.
    ASSERT_EQ(PRESCondition_enterEa(&g2->parent, worker_), PRES_RETURN_OK);
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker_, nullptr, ws->exclusiveArea));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The second of two events completes the batch and gives the semaphore, although the 50 ms
    // delay has already ended the sleep that this give was meant for.
    ASSERT_TRUE(set(g2, 1));
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker_, nullptr, ws->exclusiveArea));
    ASSERT_EQ(PRESCondition_leaveEa(&g2->parent, worker_), PRES_RETURN_OK);
    waiter.join();
    // The wait succeeds with or without a give left over, so this line does not decide the test.
    // The wait below does.
    EXPECT_EQ(result.load(), PRES_RETURN_OK);
    ASSERT_TRUE(set(g1, 0));
    ASSERT_TRUE(set(g2, 0));
    // Nothing set: the next wait sleeps its whole 200 ms.
    const MOXNtpTime timeout = conditionMs(200);
    const auto start = ConditionClock::now();
    const int next = PRESWaitSet_wait(ws, &timeout, worker_);
    // A give left in the semaphore would end this wait almost at once. 180 ms leaves some slack
    // below the 200 ms asked for.
    EXPECT_GE(ConditionClock::now() - start, std::chrono::milliseconds(180));
    EXPECT_EQ(next, PRES_RETURN_TIMEOUT);
    // If the wait wrongly succeeds, this thread holds the wait set's area and has to give it back
    // before TearDown deletes the wait set.
    if (next == PRES_RETURN_OK) {
        PRESWaitSet_end_wait(ws, worker_);
    }
}

// A pulse wakes a wait without leaving its condition set; the next wait must
// report only what woke it, as many conditions as its count says (a caller
// sizes its list by that count).
TEST_F(ConditionTest, APulseOfAnEarlierWaitIsNotReportedAgain) {
    PRESWaitSet *ws = waitSet();
    int first = 0;
    int second = 0;
    PRESGuardCondition *g1 = guard(&first);
    PRESGuardCondition *g2 = guard(&second);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g1->parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_attach_condition(ws, &g2->parent, worker_), PRES_RETURN_OK);
    // Both rounds use the same wait set. In the second, g2 is pulsed, and g1 would show up as well
    // if its earlier pulse had left a mark.
    for (PRESGuardCondition *g : {g1, g2}) {
        std::atomic<int> result{0};
        std::vector<void *> objects;
        int count = -1;
        std::thread waiter([&] {
            const MOXNtpTime timeout = conditionMs(10000);
            result = PRESWaitSet_wait(ws, &timeout, waiter_);
            if (result == PRES_RETURN_OK) {
                objects = reported(ws, waiter_, &count);
                PRESWaitSet_end_wait(ws, waiter_);
            }
        });
        // A pulse leaves no trigger value behind for a later wait to find, so the waiter has to be
        // asleep before it is sent.
        waitUntilSleeping(ws);
        ASSERT_TRUE(PRESCondition_set_trigger_value(&g->parent, nullptr,
                                                    PRES_CONDITION_TRIGGER_PULSE, worker_));
        waiter.join();
        ASSERT_EQ(result, PRES_RETURN_OK);
        EXPECT_EQ(objects, std::vector<void *>{g->parent.userObject});
        // The count is checked apart from the list, since a stale count could be higher than the
        // number of conditions the walk returns.
        EXPECT_EQ(count, 1);
    }
}

// Setters on several threads against one waiter that walks what woke it.
TEST_F(ConditionTest, ThreadsSetResetAndPulseWhileOneWaits) {
    LogCapture log(REDALog_setBitmaps);
    constexpr int kConditions = 4;
    constexpr int kSetters = 3;
    PRESWaitSet *a = waitSet();
    // The first wait set wakes at once, this one batches two events or 5 ms, so the same triggers
    // run through both ways of waking.
    PRESWaitSet *b = waitSet(2, conditionMs(5));
    std::vector<PRESGuardCondition *> gs;
    PRESStatusCondition status{};
    ASSERT_TRUE(PRESStatusCondition_initialize(&status, conditionArea("status"), worker_));
    int objects[kConditions] = {};
    for (int i = 0; i < kConditions; ++i) {
        gs.push_back(guard(&objects[i]));
        ASSERT_EQ(PRESWaitSet_attach_condition(a, &gs.back()->parent, worker_), PRES_RETURN_OK);
        ASSERT_EQ(PRESWaitSet_attach_condition(b, &gs.back()->parent, worker_), PRES_RETURN_OK);
    }
    ASSERT_EQ(PRESWaitSet_attach_condition(a, &status.parent, worker_), PRES_RETURN_OK);
    ASSERT_EQ(PRESWaitSet_attach_condition(b, &status.parent, worker_), PRES_RETURN_OK);
    std::vector<REDAWorker *> setters;
    for (int i = 0; i < kSetters; ++i) {
        // One worker for each setter thread, taken on the main thread before any of them starts.
        setters.push_back(env_.worker(("setter" + std::to_string(i)).c_str()));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> wakes{0};
    std::thread waiter([&] {
        // Short, so that the waiter moves between the two wait sets and soon notices the stop flag
        // even when nothing is triggered.
        const MOXNtpTime timeout = conditionMs(5);
        while (!stop) {
            for (PRESWaitSet *ws : {a, b}) {
                if (PRESWaitSet_wait(ws, &timeout, waiter_) == PRES_RETURN_OK) {
                    const int n = PRESWaitSet_start_conditions_iterator(ws, 1, waiter_);
                    int seen = 0;
                    while (PRESWaitSet_get_next_condition(ws, 1) != nullptr) {
                        ++seen;
                    }
                    // The walk may return fewer conditions than were announced but not more, as a
                    // caller sizes its list by n. It runs under the area the wait holds, while the
                    // setters go on.
                    EXPECT_LE(seen, n);
                    PRESWaitSet_end_conditions_iterator(ws, waiter_);
                    PRESWaitSet_end_wait(ws, waiter_);
                    ++wakes;
                }
            }
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kSetters; ++t) {
        // t is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            REDAWorker *w = setters[t];
            for (int i = 0; i < 400; ++i) {
                // The index and the switch both use i + t modulo 4, so an operation goes with a
                // fixed condition: i = 5 and t = 1 give 2, a pulse on gs[2]. Changing kConditions
                // changes that pairing.
                PRESCondition *c = &gs[(i + t) % kConditions]->parent;
                switch ((i + t) % 4) {
                case 0:
                    PRESCondition_set_trigger_value(c, nullptr, PRES_CONDITION_TRIGGER_SET, w);
                    break;
                case 1:
                    PRESCondition_set_trigger_value(c, nullptr, PRES_CONDITION_TRIGGER_RESET, w);
                    break;
                case 2:
                    PRESCondition_set_trigger_value(c, nullptr, PRES_CONDITION_TRIGGER_PULSE, w);
                    break;
                default:
                    // The shifts stay within bits 0 to 7, which the default mask enables. Every
                    // third value of i sends a pulse instead of a lasting trigger, and the next
                    // bit is then reset: i = 7 triggers 0x80 and resets 0x1.
                    PRESStatusCondition_trigger(&status, 1u << (i % 8), i % 3 == 0, w);
                    PRESStatusCondition_reset_trigger(&status, 1u << ((i + 1) % 8), w);
                    break;
                }
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    // Under load the setters can be done before the waiter first runs: one
    // condition left set makes sure it wakes at least once.
    PRESCondition_set_trigger_value(&gs[0]->parent, nullptr, PRES_CONDITION_TRIGGER_SET, worker_);
    // Waits at least ten seconds for the first wake-up before giving up. Stopping at once could
    // end the waiter before it had seen the condition set above.
    for (int i = 0; i < 10000 && wakes.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flag is raised after the wake-up was seen. The waiter reads it between rounds, so the
    // join takes about two short waits at most when nothing is set.
    stop = true;
    waiter.join();
    EXPECT_GT(wakes.load(), 0);
    // The counters agree with the flags they count.
    for (PRESWaitSet *ws : {a, b}) {
        // The other threads are joined by now, so the nodes are read without entering an area.
        int triggered = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&ws->conditionNodes); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            // The cast relies on the list node being at the very start of the condition node.
            auto *node = reinterpret_cast<PRESConditionNode *>(n);
            triggered += node->triggered;
            // Every node must mirror its condition's trigger value, and the sum of these flags
            // must equal the wait set's counter. An update lost between threads would show as a
            // difference in one of the two.
            EXPECT_EQ(node->triggered, PRESCondition_get_trigger_value(node->condition));
        }
        EXPECT_EQ(ws->triggeredCount, triggered);
    }
    // The status condition is a local variable attached to both wait sets, so it has to be
    // detached before it goes out of scope and TearDown deletes them.
    ASSERT_TRUE(PRESStatusCondition_finalize(&status, worker_));
    // Areas entered against their level order would have been logged during the run, even where no
    // thread actually got stuck.
    EXPECT_EQ(log.count("deadlock risk"), 0) << log.all();
}

} // namespace
