// Instance-state consistency: a writer's answers to instance-state requests
// applied to the instances the queue knows, complete snapshots and
// optimized answers, the propagate switches and the update times.
#include <gtest/gtest.h>

#include <vector>

#include "cstReaderCollatorFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::CollatorFixture;
using pavo::test::HeldShape;
using pavo::test::LogCapture;

using pavo::test::Answer;
using pavo::test::Named;

// The two times differ only in the last bit of the fraction, yet UpdateTimesBySourceTimestamp
// expects opposite results: an element at the first is applied, one at the second is refused.
constexpr PAVO_WriterHistory_RTPSTime_t kInfiniteTime{0xFFFFFFFFu, 0xFFFFFFFEu};
constexpr PAVO_WriterHistory_RTPSTime_t kInvalidTime{0xFFFFFFFFu, 0xFFFFFFFFu};

// Holds one queue with two writers. The default times keep a fixed order in seconds: samples at 5,
// inactivation at 20, answers processed at 30. A test that passes its own times has to keep the
// order it relies on.
class CollatorInstanceStateTest : public CollatorFixture {
  protected:
    // Call this before any other helper, since it creates the queue and then both writers in it.
    // Tests that loop over cases call it once per case, which replaces w_ and other_. The counters
    // in sns_ are not reset, so after a case that used 1 and 2 the next one starts at 3.
    void buildWith(bool bySource,
                   const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        build([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            p.reliability.instanceStateConsistencyKind = 1;
            p.destinationOrder.kind = bySource ? 1 : 0;
            // Runs last, so a test's own settings win over the ones above.
            if (more) {
                more(p);
            }
        });
        w_ = writer();
        // The second writer needs its own object id because the records of an instance are looked
        // up by writer GUID.
        pavo::test::TestRemoteWriterShape other;
        other.guid.objectId = 0x202;
        other_ = writer(other);
    }
    // A sample from w with source timestamp at, made visible.
    void deliver(Writer *w, int key, int32_t lifecycle = 0, int64_t at = 5) {
        // Takes the next sequence number of the given writer, so calls may alternate between
        // writers freely. With lifecycle 0 the sample carries one value, ten times the key (key 2
        // gives 20); with any other lifecycle it carries none.
        HeldShape shape;
        shape.sn = ++sns_[w == w_ ? 0 : 1];
        shape.key = key;
        shape.lifecycle = lifecycle;
        shape.values = lifecycle == 0 ? std::vector<int>{key * 10} : std::vector<int>{};
        shape.sourceTimestamp = at;
        // A fatal assertion leaves only this helper, not the test that called it, so the test goes
        // on after a failure here.
        ASSERT_NE(hold(w, shape), nullptr);
        EXPECT_EQ(commitData(w, shape.sn, -1, at).lost, 0);
    }
    void inactivate(Writer *w, int64_t now = 20) {
        const MOXNtpTime at{now, 0};
        PRESCstReaderCollator_inactivateRemoteWriterQueue(c_, w, nullptr, changes_, &at, &at,
                                                          nullptr);
    }
    // Applies the answer; returns what processing reported.
    int apply(const Answer &a, int *dataAvailable = nullptr, int64_t now = 30) {
        // Starts at 0 on each call, so what the caller gets back tells of this answer alone and
        // not of an earlier one.
        int available = 0;
        uint32_t bits = 0;
        const MOXNtpTime at{now, 0};
        const int result = PRESCstReaderCollator_processInstanceStateResponse(
            c_, &available, &bits, changes_, a.get(), &at, nullptr);
        // On success the reported bits have to match the read condition states the queue holds
        // after the answer, which checks this for every test that goes through here.
        if (result == 1) {
            EXPECT_EQ(bits, c_->readConditionStates);
        }
        if (dataAvailable != nullptr) {
            *dataAvailable = available;
        }
        return result;
    }
    // The record holds what this one writer last said about the instance. Its lastState can differ
    // from the instance's own instanceState, and several tests depend on that difference.
    PRESCstReaderCollatorRemoteWriterEntry *record(int key, const Writer *w) const {
        return PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(find(key), &w->writerGuid);
    }
    // Gives -1 both for an instance that is not registered and for one without an invalid sample.
    // Comparing the number before and after an answer shows whether a new invalid sample was made,
    // even when the instance state stays the same.
    int64_t invalidSampleNumber(int key) const {
        const Registered *r = registered(key);
        return r != nullptr && r->invalidDataSample != nullptr
                   ? REDASequenceNumber_toInt64(&r->invalidDataSample->receptionSequenceNumber)
                   : -1;
    }

    Writer *w_ = nullptr;
    Writer *other_ = nullptr;
    // Index 0 counts the samples of w_, index 1 those of any other writer.
    int64_t sns_[2] = {0, 0};
};

TEST_F(CollatorInstanceStateTest, ACompleteSnapshotIsCountedBeforeItsTransitions) {
    buildWith(true);
    deliver(w_, 1);
    deliver(w_, 2);
    check("two instances");
    int available = 0;
    // Only instance 1 is named, so only its record is stamped with epoch 1, equal to the count
    // this snapshot has just raised from 0. The record of instance 2 stays at epoch 0.
    ASSERT_EQ(apply(Answer(w_->writerGuid, true).disposed({{1, {6, 0}}}), &available), 1);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(w_->completeSnapshotCount, 1u);
    EXPECT_EQ(registered(1)->instanceState, kDisposed);
    EXPECT_EQ(record(1, w_)->snapshotEpoch, 1u);
    EXPECT_EQ(record(1, w_)->lastState, kDisposed);
    EXPECT_EQ(record(2, w_)->snapshotEpoch, 0u);
    // The update time is the 6 given in the element, not the 30 at which the answer is processed.
    EXPECT_EQ(find(1)->lastUpdateTime.sec, 6);
    check("complete snapshot");

    // An optimized answer naming nothing re-applies the writer's current
    // records (instance 1) and leaves instance 2, untouched since the
    // snapshot, alone.
    const int64_t before1 = invalidSampleNumber(1);
    available = 0;
    // The snapshot count is 1. Instance 1's record has epoch 1 and so is current; instance 2's has
    // epoch 0 and is passed over.
    ASSERT_EQ(apply(Answer(w_->writerGuid, false), &available), 1);
    EXPECT_EQ(available, 1);
    EXPECT_EQ(registered(1)->instanceState, kDisposed);
    EXPECT_NE(invalidSampleNumber(1), before1) << "the state is told again";
    EXPECT_EQ(registered(2)->instanceState, kAlive);
    EXPECT_EQ(invalidSampleNumber(2), -1);
    check("optimized");
}

TEST_F(CollatorInstanceStateTest, AnOptimizedAnswerReappliesTheWritersLastStates) {
    struct Case {
        const char *name;
        bool bySource;
        int32_t aliveAfter; // instance 2, alive, whose record says disposed
    };
    const Case cases[] = {
        {"by reception timestamp", false, kAlive},
        {"by source timestamp", true, kDisposed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(k.bySource);
        deliver(w_, 1);
        deliver(w_, 2);
        deliver(other_, 2); // keeps instance 2 alive
        // Instance 1 loses its only writer, while instance 2 still has other_. The records of w_
        // stay in place, and the empty answer below works from them.
        inactivate(w_);
        EXPECT_EQ(registered(1)->instanceState, kNoWriters);
        // Instance 2's record says disposed (as an earlier answer left it).
        record(2, w_)->lastState = kDisposed;
        const int32_t generation = registered(1)->noWritersGenerationCount;
        int available = 0;
        // No complete snapshot has come yet, so records that were never stamped count as current
        // and both instances are considered.
        ASSERT_EQ(apply(Answer(w_->writerGuid, false), &available), 1);
        EXPECT_EQ(available, 1);
        // The no-writers instance takes the writer's last state, alive.
        EXPECT_EQ(registered(1)->instanceState, kAlive);
        // Leaving the no-writers state for alive starts a new generation, hence exactly one more
        // than before.
        EXPECT_EQ(registered(1)->noWritersGenerationCount, generation + 1);
        ASSERT_NE(registered(1)->invalidDataSample, nullptr);
        // Instance 2 is alive through other_. Only ordering by source timestamp lets the disposed
        // state in w_'s record override that.
        EXPECT_EQ(registered(2)->instanceState, k.aliveAfter);
        check(k.name);
    }
}

TEST_F(CollatorInstanceStateTest, WhatAnAnswerDoesNotChange) {
    buildWith(false);
    deliver(w_, 1);
    deliver(other_, 2);
    inactivate(other_);
    check("set up");
    // Taken as a baseline because the inactivation may already have left instance 2 with an
    // invalid sample.
    const int64_t before = invalidSampleNumber(2);
    // Unknown instance 9, instance 2 without a record of this writer, and
    // an element without key hash.
    int available = 0;
    // Elements that match nothing are skipped without failing the answer: the result is still 1,
    // and no instance is created for key 9.
    ASSERT_EQ(apply(Answer(w_->writerGuid, false).alive({{9}, {2}, {0}}), &available), 1);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(find(9), nullptr);
    EXPECT_EQ(registered(2)->instanceState, kNoWriters);
    EXPECT_EQ(invalidSampleNumber(2), before);
    // By reception timestamp an alive instance reported disposed only has
    // the writer's record change.
    ASSERT_EQ(apply(Answer(w_->writerGuid, false).disposed({{1, {7, 0}}}), &available), 1);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(registered(1)->instanceState, kAlive);
    EXPECT_EQ(record(1, w_)->lastState, kDisposed);
    EXPECT_EQ(record(1, w_)->lastUpdateTime.sec, 7);
    EXPECT_EQ(invalidSampleNumber(1), -1);
    // An answer from a writer the queue does not have changes nothing.
    const MIGRtpsGuid stranger{9, 9, 9, 9};
    // Even a complete snapshot is ignored here, and it does not raise the count of w_ either.
    ASSERT_EQ(apply(Answer(stranger, true).unregistered({{1}}), &available), 1);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(w_->completeSnapshotCount, 0u);
    check("nothing changed");
}

TEST_F(CollatorInstanceStateTest, ThePropagateSwitchesAndTheGenerationCounts) {
    struct Case {
        const char *name;
        bool disposedFirst; // else no writers
        int list;           // 0 alive, 1 disposed, 2 unregistered
        int32_t propagate;  // the switch that matters
        int32_t after;
        const char *refusal; // nullptr: applied
        int32_t disposedGeneration;
        int32_t noWritersGeneration;
    };
    const Case cases[] = {
        {"no writers reported disposed", false, 1, 0, kNoWriters,
         "Cannot transition from NOT_ALIVE_NO_WRITERS to NOT_ALIVE_DISPOSED without setting "
         "propagate_dispose_of_unregistered_instances",
         0, 0},
        {"no writers reported disposed, propagated", false, 1, 1, kDisposed, nullptr, 0, 0},
        {"disposed reported unregistered", true, 2, 0, kDisposed,
         "Cannot transition from NOT_ALIVE_DISPOSED to NOT_ALIVE_NO_WRITERS without setting "
         "propagate_unregister_of_disposed_instances",
         0, 0},
        {"disposed reported unregistered, propagated", true, 2, 1, kNoWriters, nullptr, 0, 0},
        {"no writers reported alive", false, 0, 0, kAlive, nullptr, 0, 1},
        {"disposed reported alive", true, 0, 0, kAlive, nullptr, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(true, [&](PRESCstReaderCollatorProperty &p) {
            // Only the switch that belongs to the reported list gets the case's value and the
            // other stays 0. For the alive list both are 0, which shows that a return to alive
            // needs neither.
            p.propagateDisposeOfUnregisteredInstances = k.list == 1 ? k.propagate : 0;
            p.propagateUnregisterOfDisposedInstances = k.list == 2 ? k.propagate : 0;
        });
        deliver(w_, 1);
        if (k.disposedFirst) {
            // The source timestamps rise from 5 to 6, and the answer's 8 is later still, so a
            // refusal comes from the switches and not from an outdated time.
            deliver(w_, 1, 2, 6);
        } else {
            inactivate(w_);
        }
        Registered *r = registered(1);
        const int32_t state = r->instanceState;
        const int64_t before = invalidSampleNumber(1);
        // Created after the setup so that it captures only what the answer logs.
        LogCapture log(PRESLog_setBitmaps);
        int available = 0;
        ASSERT_EQ(apply(Answer(w_->writerGuid, false).list(k.list, {{1, {8, 0}}}), &available), 1);
        EXPECT_EQ(r->instanceState, k.refusal != nullptr ? state : k.after);
        if (k.refusal != nullptr) {
            EXPECT_TRUE(log.inOrder(
                {k.refusal, "Instance state transition not permitted by configuration"}))
                << log.all("\n");
            EXPECT_EQ(
                log.count(std::string("PRESCstReaderCollator_instanceStateTransitionIsPermitted:") +
                          k.refusal),
                1);
            EXPECT_EQ(invalidSampleNumber(1), before);
            EXPECT_EQ(available, 0);
        } else {
            EXPECT_NE(invalidSampleNumber(1), before);
            EXPECT_EQ(available, 1);
        }
        // Only a return to alive raises a count, and which one depends on the state left behind.
        // Moving between disposed and no writers raises neither.
        EXPECT_EQ(r->disposedGenerationCount, k.disposedGeneration);
        EXPECT_EQ(r->noWritersGenerationCount, k.noWritersGeneration);
        check(k.name);
    }
}

TEST_F(CollatorInstanceStateTest, UpdateTimesBySourceTimestamp) {
    struct Case {
        const char *name;
        PAVO_WriterHistory_RTPSTime_t at;
        bool applied;
    };
    // With the last update at 5, an element at 5 is still applied, so only a strictly earlier one
    // such as 4 is refused. The invalid time is refused with the same message although its raw
    // value is the largest.
    const Case cases[] = {
        {"equal", {5, 0}, true},          {"later", {6, 0}, true},
        {"earlier", {4, 0}, false},       {"infinite", kInfiniteTime, true},
        {"invalid", kInvalidTime, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(true);
        deliver(w_, 1, 0, 5); // the instance's last update at 5
        ASSERT_EQ(find(1)->lastUpdateTime.sec, 5);
        LogCapture log(PRESLog_setBitmaps);
        ASSERT_EQ(apply(Answer(w_->writerGuid, false).disposed({{1, k.at}})), 1);
        EXPECT_EQ(registered(1)->instanceState, k.applied ? kDisposed : kAlive);
        EXPECT_EQ(log.count("Not applying instance state transition. Latest update on this "
                            "instance for this writer occurred at"),
                  k.applied ? 0 : 1)
            << log.all("\n");
        if (std::string_view(k.name) == "infinite") {
            EXPECT_TRUE(MOXNtpTime_isInfinite(find(1)->lastUpdateTime));
        }
        check(k.name);
    }
}

TEST_F(CollatorInstanceStateTest, NamedInstancesAndDataAvailable) {
    // With this switch at 0 an instance without writers gets no invalid sample, which the last
    // part of the test needs for instance 2.
    buildWith(false,
              [](PRESCstReaderCollatorProperty &p) { p.generateNotAliveNoWritersSample = 0; });
    // An instance whose key hash is empty is named by any element with a
    // key hash.
    Answer named(w_->writerGuid, false);
    named.alive({{0}, {5}});
    Keyed empty{};
    EXPECT_EQ(PRESCstReaderCollator_findInstanceInResponseSequence(named.seq(0), &empty), 1);
    // Each call replaces the list: if {5} were still there, the search below would find a match
    // again.
    named.alive({{0}});
    EXPECT_EQ(PRESCstReaderCollator_findInstanceInResponseSequence(named.seq(0), &empty), 0);
    Keyed five{};
    five.keyHash = keyHash(5);
    // The match is the third element, so the search has to go past one without a key hash and one
    // with a different key.
    named.alive({{0}, {4}, {5}});
    EXPECT_EQ(PRESCstReaderCollator_findInstanceInResponseSequence(named.seq(0), &five), 1);

    // Instance 1 becomes alive (a sample), then instance 2 loses its
    // writers without one: data available all the same.
    deliver(w_, 1);
    deliver(w_, 2);
    inactivate(w_);
    EXPECT_EQ(registered(1)->instanceState, kNoWriters);
    // The record has to outlive the inactivation, or the answer would have nothing to apply to
    // instance 2.
    PRESCstReaderCollatorRemoteWriterEntry *r2 = record(2, w_);
    ASSERT_NE(r2, nullptr);
    int available = 0;
    ASSERT_EQ(apply(Answer(w_->writerGuid, true).alive({{1}}).unregistered({{2}}), &available), 1);
    // One flag serves the whole answer. Instance 1 raises it, and instance 2, which yields no
    // sample, must not clear it.
    EXPECT_EQ(available, 1);
    EXPECT_EQ(registered(1)->instanceState, kAlive);
    EXPECT_EQ(registered(2)->instanceState, kNoWriters);
    EXPECT_EQ(registered(2)->invalidDataSample, nullptr);
    check("data available");
}

} // namespace

// An instance an answer moves to the alive or disposed list is touched then,
// so that the list stays in touch order behind instances touched later.
TEST_F(CollatorInstanceStateTest, AnInstanceAnAnswerMovesIsTouchedIntoItsNewList) {
    struct Case {
        const char *name;
        int32_t first;  // instance 1's second sample
        int32_t second; // instance 2's, later
        bool disposeInAnswer;
        int32_t after;
    };
    const Case cases[] = {
        {"alive to disposed", 0, 2, true, kDisposed},
        {"disposed to alive", 2, 0, false, kAlive},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(true);
        // Both samples of instance 1 come before those of instance 2, so instance 2 is already in
        // the target list when the answer moves instance 1 there.
        deliver(w_, 1, 0, 1);
        deliver(w_, 1, k.first, 2);
        deliver(w_, 2, 0, 3);
        deliver(w_, 2, k.second, 4);
        Answer a(w_->writerGuid, false);
        if (k.disposeInAnswer) {
            a.disposed({{1, {6, 0}}});
        } else {
            a.alive({{1, {6, 0}}});
        }
        ASSERT_EQ(apply(a), 1);
        EXPECT_EQ(registered(1)->instanceState, k.after);
        // The touch time is the 30 at which the answer is processed, not the element's 6. That
        // places instance 1 behind instance 2; with its old time it would break the order of the
        // list.
        EXPECT_EQ(find(1)->touchTime.sec, 30);
        check(k.name);
    }
}
