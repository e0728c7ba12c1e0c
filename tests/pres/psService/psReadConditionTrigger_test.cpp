// The trigger updates of a reader's conditions: a condition keeps its
// trigger while one of its states is left, an update that changes nothing
// walks nothing, slots keep to their own conditions, and the delayed form's
// tag and wake-up (set, or only notified when the states went again) as a
// wait set waiting on another thread sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pres/pres_condition.h"
#include "psReaderFixture.h"

namespace {

constexpr uint32_t kPsReadConditionTriggerAll = 0xFFFFFFFF;

// The states of one sample mask in every view, instance and stream state: 0x555555 for read,
// 0xAAAAAA for not read, 0xFFFFFF for both.
uint32_t bits(uint32_t sample) {
    return PRESReadCondition_convertMasksToBitsI(
        sample, kPsReadConditionTriggerAll, kPsReadConditionTriggerAll, kPsReadConditionTriggerAll);
}

// Most tests here write a trigger state's current bits by hand and then call the update
// themselves, which separates the trigger logic from the queue that otherwise supplies the bits.
class Triggers : public pstest::PsReaderFixture {
  protected:
    void SetUp() override {
        PsReaderFixture::SetUp();
        e_ = reader(0x107, 16, 32);
        rw_ = area(e_);
    }
    PRESCondition *readCondition(uint32_t sample) {
        return PRESPsReader_createReadCondition(handle(e_), sample, kPsReadConditionTriggerAll,
                                                kPsReadConditionTriggerAll,
                                                kPsReadConditionTriggerAll, worker_);
    }
    static int value(PRESCondition *c) { return PRESCondition_get_trigger_value(c); }

    // A wait set of a higher level than the reader's area, and a thread
    // waiting on it.
    struct Waiter {
        // The thread keeps a reference to this object, so it must stay in place until
        // finishWaiting has joined. A result of -1 means that the wait has not returned yet.
        PRESWaitSet *waitSet = nullptr;
        std::atomic<int> result{-1};
        std::thread thread;
    };
    // Returns only once the other thread is asleep in the wait set. Without that, a test could
    // change the condition before the wait began and would not exercise the wake-up at all.
    void startWaiting(Waiter &w, PRESCondition *c) {
        w.waitSet = PRESWaitSet_new(waitArea_, worker_);
        ASSERT_NE(w.waitSet, nullptr);
        ASSERT_EQ(PRESWaitSet_attach_condition(w.waitSet, c, worker_), PRES_RETURN_OK);
        w.thread = std::thread([&w, this] {
            const MOXNtpTime timeout{10, 0};
            w.result = PRESWaitSet_wait(w.waitSet, &timeout, waiter_);
            // A wait that returned OK has to be closed with end_wait; after a timeout or an error
            // there is nothing to close.
            if (w.result == PRES_RETURN_OK) {
                PRESWaitSet_end_wait(w.waitSet, waiter_);
            }
        });
        for (int i = 0; i < 10000; ++i) {
            // Both flags are read under the wait set's own exclusive area, because the waiting
            // thread changes them concurrently. The area is left before sleeping so that the
            // waiter can get in; 10000 rounds of 1 ms allow it about 10 seconds.
            REDAWorker_enterExclusiveArea(probe_, nullptr, w.waitSet->exclusiveArea);
            const bool asleep = w.waitSet->waiting && w.waitSet->wakeupPending;
            REDAWorker_leaveExclusiveArea(probe_, nullptr, w.waitSet->exclusiveArea);
            if (asleep) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "the waiter did not come to sleep";
    }
    // Joining first guarantees that no thread is still using the wait set when it is deleted. The
    // tests call this before they delete the condition that was attached.
    void finishWaiting(Waiter &w) {
        w.thread.join();
        EXPECT_EQ(PRESWaitSet_delete(w.waitSet, worker_), 1);
    }

    PRESLocalEndpoint *e_ = nullptr;
    PRESPsServiceReaderRW *rw_ = nullptr;
    // The base class is constructed before these initializers run, so env_ is ready for use. The
    // waiting thread has a worker of its own, as it runs at the same time as the test's calls with
    // worker_.
    REDAExclusiveArea *waitArea_ = env_.area(60, "wait set");
    REDAWorker *waiter_ = env_.worker("waiter");
    REDAWorker *probe_ = env_.worker("probe");
};

TEST_F(Triggers, AConditionKeepsItsTriggerWhileOneOfItsStatesIsLeft) {
    PRESCondition *both = readCondition(PRES_SAMPLE_STATE_READ | PRES_SAMPLE_STATE_NOT_READ);
    PRESCondition *notRead = readCondition(PRES_SAMPLE_STATE_NOT_READ);
    // The current bits are 0xFFFFFF, which overlap both conditions. The later 0x555555 still
    // overlaps the first condition but has nothing in common with the 0xAAAAAA of the second, so
    // only that one is reset.
    rw_->readConditionState.current = bits(PRES_SAMPLE_STATE_NOT_READ | PRES_SAMPLE_STATE_READ);
    EXPECT_EQ(PRESReadCondition_updateTriggers(rw_, worker_), 1);
    EXPECT_EQ(value(both), 1);
    EXPECT_EQ(value(notRead), 1);
    rw_->readConditionState.current = bits(PRES_SAMPLE_STATE_READ);
    EXPECT_EQ(PRESReadCondition_updateTriggers(rw_, worker_), 1);
    EXPECT_EQ(value(both), 1);
    EXPECT_EQ(value(notRead), 0);

    // The same states again: nothing is walked (a trigger changed by hand
    // stays as it is).
    (void)PRESCondition_set_trigger_value(both, nullptr, PRES_CONDITION_TRIGGER_RESET, worker_);
    EXPECT_EQ(PRESReadCondition_updateTriggers(rw_, worker_), 1);
    EXPECT_EQ(value(both), 0);
    int reason = 0;
    EXPECT_EQ(PRESPsReader_destroyAllConditions(handle(e_), &reason, worker_), 1);
}

TEST_F(Triggers, ASlotsUpdateTouchesOnlyItsQueryConditions) {
    PRESCondition *read = readCondition(kPsReadConditionTriggerAll);
    PRESCondition *query = PRESPsReader_createQueryCondition(
        handle(e_), kPsReadConditionTriggerAll, kPsReadConditionTriggerAll,
        kPsReadConditionTriggerAll, kPsReadConditionTriggerAll, "x", nullptr, 0,
        PRES_PS_READER_TEST_FILTER_NAME, worker_);
    ASSERT_NE(query, nullptr);
    PRESConditionTriggerState &slot = rw_->queryConditionStates[0];
    slot.current = bits(PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(PRESQueryCondition_updateTriggers(rw_, 0, worker_), 1);
    EXPECT_EQ(value(query), 1);
    // The slot's bits went into queryConditionStates only, so the plain read condition stays at 0
    // although its masks would match them.
    EXPECT_EQ(value(read), 0);
    // Another slot's update leaves slot 0's condition.
    rw_->queryConditionStates[1].current = 0;
    // Applied differs from current and every bit is of interest, so the update has a real change
    // to carry out and does not return early. Current is 0, so a walk that ignored the slot number
    // would reset the query condition.
    rw_->queryConditionStates[1].applied = 1;
    rw_->queryConditionStates[1].interest = kPsReadConditionTriggerAll;
    EXPECT_EQ(PRESQueryCondition_updateTriggers(rw_, 1, worker_), 1);
    EXPECT_EQ(value(query), 1);
    int reason = 0;
    EXPECT_EQ(PRESPsReader_destroyAllConditions(handle(e_), &reason, worker_), 1);
}

TEST_F(Triggers, MissingPartsChangeNothing) {
    // The state has a pending change: a current bit that is of interest and not yet applied. A
    // call that got past its argument check would alter applied, which is checked to be 0
    // afterwards.
    PRESConditionTriggerState s{1, 1, 0};
    EXPECT_EQ(PRESPsReaderCondition_updateTriggersI(nullptr, &s, -1, worker_), 0);
    EXPECT_EQ(PRESPsReaderCondition_updateTriggersI(&rw_->readConditionList, nullptr, -1, worker_),
              0);
    EXPECT_EQ(
        PRESPsReaderCondition_updateTriggersDelayedI(&rw_->readConditionList, &s, -1, nullptr), 0);
    EXPECT_EQ(s.applied, 0u);
    EXPECT_EQ(PRESReadCondition_updateTriggers(nullptr, worker_), 0);
    // Slots run from 0 to 31, so 32 is the first index out of range.
    EXPECT_EQ(PRESQueryCondition_updateTriggers(rw_, 32, worker_), 0);

    // Index-condition lists: a node that is not tagged is not woken.
    PRESReaderQueueIndexCondition node{};
    ASSERT_EQ(PRESCondition_initialize(&node.condition, nullptr, 1, readerArea_), 1);
    REDAInlineList list{};
    REDAInlineList_addNodeToBackEA(&list, &node.node);
    EXPECT_EQ(PRESPsReaderCondition_wakeupTaggedIndexConditionI(&list, worker_), 0);
    EXPECT_EQ(value(&node.condition), 0);
    // Tagging alone does not set the trigger; the wake-up does, and it clears the tag as well, so
    // one tag is good for one wake-up. The return value tells whether anything was woken.
    EXPECT_EQ(PRESPsReaderCondition_tagForWakeupIndexConditionI(&list, worker_), 1);
    EXPECT_EQ(PRESPsReaderCondition_wakeupTaggedIndexConditionI(&list, worker_), 1);
    EXPECT_EQ(value(&node.condition), 1);
    EXPECT_EQ(node.wakeUpTag, 0);
    EXPECT_EQ(PRESPsReaderCondition_unsetMatchingIndexConditionTriggerI(&list, worker_), 1);
    EXPECT_EQ(value(&node.condition), 0);
    EXPECT_EQ(PRESPsReaderCondition_setMatchingIndexConditionTriggerI(nullptr, worker_), 0);
}

// The delayed form works in two steps: the update compares the states and tags the condition, and
// wakeupTagged later sets the trigger and wakes the waiter. Until the second step, neither the
// trigger value nor the waiting thread shows the change.
TEST_F(Triggers, ATaggedConditionIsSetAfterTheDelay) {
    PRESCondition *c = readCondition(PRES_SAMPLE_STATE_NOT_READ);
    Waiter w;
    startWaiting(w, c);
    rw_->readConditionState.current = bits(PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(PRESReadCondition_updateTriggersDelayed(rw_, worker_), 1);
    EXPECT_EQ(value(c), 0) << "only tagged";
    EXPECT_EQ(w.result.load(), -1);
    EXPECT_EQ(PRESReadCondition_wakeupTagged(rw_, worker_), 1);
    finishWaiting(w);
    EXPECT_EQ(w.result.load(), PRES_RETURN_OK);
    EXPECT_EQ(value(c), 1);
    EXPECT_EQ(PRESReadCondition_wakeupTagged(rw_, worker_), 0) << "nothing tagged any more";
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), c, worker_), PRES_RETURN_OK);
}

TEST_F(Triggers, ATaggedConditionWhoseStatesWentIsOnlyNotified) {
    PRESCondition *c = readCondition(PRES_SAMPLE_STATE_NOT_READ);
    Waiter w;
    startWaiting(w, c);
    rw_->readConditionState.current = bits(PRES_SAMPLE_STATE_NOT_READ);
    EXPECT_EQ(PRESReadCondition_updateTriggersDelayed(rw_, worker_), 1);
    // The states vanish between tagging and wake-up. The second update does not take the tag away,
    // so wakeupTagged still returns 1 and the waiter returns OK long before its 10 second timeout,
    // although the trigger is 0. Code that waits must therefore look at the trigger values after
    // waking.
    rw_->readConditionState.current = 0;
    EXPECT_EQ(PRESReadCondition_updateTriggersDelayed(rw_, worker_), 1);
    EXPECT_EQ(PRESReadCondition_wakeupTagged(rw_, worker_), 1);
    finishWaiting(w);
    EXPECT_EQ(w.result.load(), PRES_RETURN_OK) << "the wait set was notified";
    EXPECT_EQ(value(c), 0);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e_), c, worker_), PRES_RETURN_OK);
}

} // namespace
