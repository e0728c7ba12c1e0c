// Instances of the keyed reader queue: registration and its limit, the
// choice of a replacement, touch order, state changes with their lists and
// statistics, and the remote writers of an instance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_log.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/logCapture.h"
#include "support/readerQueueIndexTesting.h"

namespace {

using pavo::test::LogCapture;

// The three states as plain int32_t, the type that registered() takes and that the AutoPurge table
// stores. In counts() each of them has a count followed by its peak: alive at 0 and 1, no-writers
// at 2 and 3, disposed from 4.
constexpr int32_t kInstanceAlive = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t kInstanceDisposed = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t kInstanceNoWriters = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;

// Each test makes its own collator with build() and TearDown deletes it. The helpers write records
// straight into the collator's pools and lists, so a test can fix touch times and counters exactly
// instead of sending samples through the queue.
class CollatorInstanceTest : public ::testing::Test {
  protected:
    static int keyKind(void *) { return 1; }
    // The hook is a plain function pointer, so only lambdas without captures fit. A test whose
    // settings depend on local data writes them into c_->property after build() instead, as
    // ReplacementChoice does. The function returns void because the ASSERT_ macros need that;
    // keyed() and registered() return pointers and so use EXPECT_.
    void build(void (*set)(PRESCstReaderCollatorProperty &) = nullptr) {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        // The hook runs after the defaults and the mask are set, so it can replace either:
        // AssertInstance turns the 0x1 into 0x3 this way.
        if (set != nullptr) {
            set(p);
        }
        plugin_.getKeyKind = keyKind;
        // The collator is given the address of plugin_, so the plugin has to be a member that
        // outlives it and not a local of build().
        c_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(c_, nullptr);
    }
    // This runs after the locals of the test body are gone. A writer queue or a walk cursor
    // declared in a test must therefore be unlinked from the collator before the body ends.
    void TearDown() override { PRESCstReaderCollator_delete(c_, nullptr); }

    // A keyed entry in the keyed list, touched at `touch` seconds.
    PRESCstReaderCollatorKeyedEntry *keyed(unsigned char key, int64_t touch = 0) {
        // The record comes from the collator's own pool because purging and deletion dispose of it
        // there like any other keyed entry.
        auto *k = static_cast<PRESCstReaderCollatorKeyedEntry *>(
            REDAFastBufferPool_getBufferWithSize(c_->keyedEntryPool, -1));
        EXPECT_NE(k, nullptr);
        // A pool buffer can hold the bytes of an earlier record. Clearing it leaves
        // registeredEntry null, which marks the instance as not registered yet.
        std::memset(k, 0, sizeof(*k));
        // Test keys differ in the first byte only, and keysIn() reads that same byte back. Key and
        // length are filled in before the entry goes into keyedList, since lookups there go by
        // both.
        k->keyHash.value[0] = key;
        k->keyHash.length = 16;
        k->touchTime = MOXNtpTime{touch, 0};
        k->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
        REDAInlineList_initialize(&k->remoteWriters);
        EXPECT_NE(REDAHashedSkiplist_assertNodeEA(c_->keyedList, nullptr, k, 0), nullptr);
        return k;
    }
    // Makes a keyed entry, registers it at its own touch time and then moves it to the wanted
    // state through the normal state change, so the state lists and statistics are kept by the
    // code under test. A state of 0 would skip that change. A refused registration is reported and
    // gives null.
    PRESCstReaderCollatorRegisteredKeyedEntry *registered(unsigned char key, int32_t state,
                                                          int64_t touch = 0) {
        PRESCstReaderCollatorKeyedEntry *k = keyed(key, touch);
        const MOXNtpTime now{touch, 0};
        PRESCstReaderCollatorRegisteredKeyedEntry *r =
            PRESCstReaderCollator_addRegisteredInstanceEntry(c_, k, &now);
        EXPECT_NE(r, nullptr);
        if (r != nullptr && state != 0) {
            // Registration leaves touchPending at 1. With it cleared, a test that wants a touch to
            // take effect has to set the flag again by hand.
            r->touchPending = 0; // keep the touch time given
            EXPECT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, PRES_VIEW_STATE_NEW, state,
                                                                nullptr, nullptr, "test"),
                      1);
        }
        return r;
    }
    // Gives the keys from front to back. The cast relies on the list node being the first member
    // of the keyed entry. The alive, no-writers, disposed and detached lists all link through that
    // one node, so an instance is in one of them at a time.
    std::vector<int> keysIn(const REDAInlineList &list) {
        std::vector<int> keys;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr; n = n->next) {
            keys.push_back(
                reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(n)->keyHash.value[0]);
        }
        return keys;
    }
    const int64_t *counts() const { return c_->base.cacheStatus->counters13To21; }

    PRESTypePlugin plugin_{};
    // Null until build(). Tests that build in a loop delete it first, which passes null on the
    // first round, and set it back to null so that a freed collator is not deleted twice.
    PRESCstReaderCollator *c_ = nullptr;
};

TEST_F(CollatorInstanceTest, StateChangesKeepListsAndStatistics) {
    // The second number is the limit, here 3, so the three instances below fit without a
    // replacement being sought.
    build([](PRESCstReaderCollatorProperty &p) { p.instances = {4, 3, 1}; });
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceAlive, 10);
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceAlive, 20);
    registered(3, kInstanceAlive, 30);
    EXPECT_EQ(keysIn(c_->aliveList), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(counts()[0], 3); // alive count and peak
    EXPECT_EQ(counts()[1], 3);
    EXPECT_EQ(c_->registeredInstanceCount, 3);
    // Registered entries also form a chain of their own, apart from the state lists:
    // firstRegisteredEntry is its head and getNext follows it.
    EXPECT_EQ(c_->firstRegisteredEntry, a);
    EXPECT_EQ(PRESCstReaderCollatorRegisteredKeyedEntry_getNext(a, c_), b);

    // Disposed and no-writers lists; a no-writers instance is placed by its
    // touch time.
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                  c_, b, PRES_VIEW_STATE_NEW, kInstanceNoWriters, nullptr, nullptr, "test"),
              1);
    // Here a (touched at 10) moves after b (touched at 20). Appending would give {2, 1}; the
    // expected {1, 2} shows that the place is found by touch time.
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                  c_, a, PRES_VIEW_STATE_NEW, kInstanceNoWriters, nullptr, nullptr, "test"),
              1);
    EXPECT_EQ(keysIn(c_->noWritersList), (std::vector<int>{1, 2}));
    EXPECT_EQ(keysIn(c_->aliveList), (std::vector<int>{3}));
    // Two of the three alive instances have left, so the count falls from 3 to 1 while the peak
    // beside it stays at 3.
    EXPECT_EQ(counts()[0], 1);
    EXPECT_EQ(counts()[1], 3);
    EXPECT_EQ(counts()[2], 2);
    EXPECT_EQ(counts()[3], 2);
    // One call changes both the view state and the instance state, and takes the entry from the
    // no-writers list to the disposed list.
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                  c_, a, PRES_VIEW_STATE_NOT_NEW, kInstanceDisposed, nullptr, nullptr, "test"),
              1);
    EXPECT_EQ(keysIn(c_->disposedList), (std::vector<int>{1}));
    EXPECT_EQ(counts()[4], 1);
    EXPECT_EQ(a->viewState, PRES_VIEW_STATE_NOT_NEW);
    // A change that returns 0 leaves the alive count alone: it is still 1 when the next call
    // raises it to 2.
    EXPECT_EQ(PRESCstReaderCollator_changeInstanceState(c_, a, 1, 3, nullptr, nullptr, "test"), 0);
    // An old state of 0 means there is no count to lower, so this only adds one alive instance. No
    // real instance stands behind it, and the decrement that follows brings the statistics back in
    // line with the lists.
    PRESCstReaderCollator_updateInstanceStatistics(c_, 0, kInstanceAlive);
    EXPECT_EQ(counts()[0], 2);
    PRESCstReaderCollator_decrementInstanceStatistics(c_, kInstanceAlive);
    EXPECT_EQ(counts()[0], 1);

    // Unregistering moves the keyed entry to the detached list and lowers
    // the count of its state.
    PRESCstReaderCollator_removeRegisteredInstanceEntry(c_, a);
    EXPECT_EQ(counts()[4], 0);
    EXPECT_EQ(keysIn(c_->detachedList), (std::vector<int>{1}));
    EXPECT_EQ(c_->registeredInstanceCount, 2);
    // The removed entry was the head of the chain, so the head moves on to its successor.
    EXPECT_EQ(c_->firstRegisteredEntry, b);
}

// A walk that moves instances to no writers newest first (a writer that
// goes) starts each search where the last one went: the list stays in touch
// order with older no-writers instances already in it, equal touch times,
// an instance newer than the last one moved, and the last one moved taken
// out in the middle of the walk.
TEST_F(CollatorInstanceTest, NoWritersWalkKeepsTouchOrder) {
    build([](PRESCstReaderCollatorProperty &p) { p.instances = {16, 16, 1}; });
    // These two are in the no-writers list, at times 1 and 5, before the walk starts, so the walk
    // has to merge with them.
    registered(1, kInstanceNoWriters, 1);
    registered(2, kInstanceNoWriters, 5);
    // Mostly newest first, with exceptions: 4 and 5 share time 30, 7 and 9 fall between the two
    // older instances, and 8 is newer than everything moved before it.
    const struct {
        unsigned char key;
        int64_t touch;
    } moves[] = {{3, 40}, {4, 30}, {5, 30}, {6, 20}, {7, 3}, {9, 4}, {8, 50}};
    std::vector<PRESCstReaderCollatorRegisteredKeyedEntry *> alive;
    // All are registered as alive before the cursor is installed, so the setup does not move it.
    for (const auto &m : moves) {
        alive.push_back(registered(m.key, kInstanceAlive, m.touch));
    }
    PRESCstReaderCollatorRegisteredKeyedEntry *cursor = nullptr;
    // The collator holds the address of the test's own pointer and updates it in place.
    c_->walkCursor = &cursor;
    for (size_t i = 0; i < alive.size(); ++i) {
        ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, alive[i], PRES_VIEW_STATE_NEW,
                                                            kInstanceNoWriters, nullptr, nullptr,
                                                            "test"),
                  1);
        // Each move to no writers leaves the cursor on the entry just moved, which is where the
        // next search begins.
        EXPECT_EQ(cursor, alive[i]);
        // At this point the list starts 1 (1), 7 (3), 2 (5). Taking out 7 puts the cursor on 2,
        // its neighbour in the no-writers list and not in the chain of registered entries. Key 9
        // at time 4 must then be placed before the cursor, and key 8 at time 50 far behind it.
        if (moves[i].key == 7) {
            PRESCstReaderCollator_removeRegisteredInstanceEntry(c_, alive[i]);
            ASSERT_NE(cursor, nullptr);
            EXPECT_EQ(cursor->instance->keyHash.value[0], 2); // the next one on
        }
    }
    // The cursor is a local, so the collator must let go of its address before the test returns.
    c_->walkCursor = nullptr;
    // By time this reads 1, 4, 5, 20, 30, 30, 40, 50. Of the equal times, 4 stays before 5 because
    // it was moved first. Key 7 is missing because it was unregistered during the walk.
    EXPECT_EQ(keysIn(c_->noWritersList), (std::vector<int>{1, 9, 2, 6, 4, 5, 3, 8}));
    EXPECT_TRUE(keysIn(c_->aliveList).empty());
}

TEST_F(CollatorInstanceTest, PeaksRespectTheLimit) {
    build([](PRESCstReaderCollatorProperty &p) {
        // With a limit of 1 the first registration already fills the queue.
        p.instances = {2, 1, 1};
        p.instanceReplacement[2] = 3; // any no-writers instance
    });
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceNoWriters, 1);
    // The limit is reached: the next registration chooses the replacement
    // and is let through by one.
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceNoWriters, 2);
    ASSERT_NE(b, nullptr);
    // a is the only other instance and has no writers, so it is the one chosen.
    EXPECT_EQ(c_->pendingReplacement, a->instance);
    // Both are counted, since the replacement has only been noted in pendingReplacement: a is
    // still registered at this point.
    EXPECT_EQ(counts()[2], 2);
    EXPECT_EQ(counts()[3], 1); // above max_instances the peak stays
}

TEST_F(CollatorInstanceTest, RegistrationAtTheLimitWithoutReplacement) {
    // Alive instances may not be replaced (0); disposed and no-writers ones may, if they are empty
    // (1). Both instances below are alive, so at first nothing qualifies.
    build([](PRESCstReaderCollatorProperty &p) {
        p.instances = {2, 2, 1};
        p.instanceReplacement[0] = 0;
        p.instanceReplacement[1] = 1;
        p.instanceReplacement[2] = 1;
    });
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceAlive, 1);
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceAlive, 2);
    // The counts are set by hand, with no entries behind them, to make both instances look as if
    // they hold a sample.
    a->sampleCounts[0] = 1;
    b->sampleCounts[0] = 1;
    LogCapture log(PRESLog_setBitmaps);
    PRESCstReaderCollatorKeyedEntry *third = keyed(3);
    const MOXNtpTime now{5, 0};
    // The refusal leaves the keyed entry as it was: unregistered and still in keyedList, so the
    // same entry can be offered again below.
    EXPECT_EQ(PRESCstReaderCollator_addRegisteredInstanceEntry(c_, third, &now), nullptr);
    EXPECT_TRUE(log.contains("ResourceLimitsQosPolicy.max_instances")) << log.all("\n");
    EXPECT_TRUE(log.contains("Consider increasing the max_instances resource limit"))
        << log.all("\n");
    // Once an instance is empty and has no writers it is the replacement.
    b->sampleCounts[0] = 0;
    // Emptying b is not enough while it is alive, as that kind is 0. The move to no writers puts
    // it under the third kind, which accepts an empty instance.
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                  c_, b, PRES_VIEW_STATE_NEW, kInstanceNoWriters, nullptr, nullptr, "test"),
              1);
    PRESCstReaderCollatorRegisteredKeyedEntry *r =
        PRESCstReaderCollator_addRegisteredInstanceEntry(c_, third, &now);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(c_->pendingReplacement, b->instance);
    // The new registration takes its deadline base from the time passed in and asks for a touch at
    // the next opportunity.
    EXPECT_EQ(r->deadlineBase.sec, 5);
    EXPECT_EQ(r->touchPending, 1);
}

TEST_F(CollatorInstanceTest, ReplacementChoice) {
    // Every case has one instance per state, with keys 1, 2 and 3 in the order of the arrays. Of
    // the kinds, 0 rules the state out, 1 takes an empty instance and 3 takes one that still holds
    // samples.
    struct Case {
        const char *name;
        int32_t kinds[3]; // alive, disposed, no-writers
        int64_t touch[3]; // of the alive, disposed and no-writers instance
        bool loanNoWriters;
        bool nonEmptyDisposed;
        int expected; // key, 0 none
    };
    // The earliest touch time among the allowed states wins, and a tie goes to no-writers before
    // disposed. In the loan case key 3 is older (5 against 6) but loaned, so key 2 is chosen. In
    // the "empty only" case the single allowed state holds two samples, so nothing is.
    const Case cases[] = {
        {"equal times: no-writers first", {1, 1, 1}, {5, 5, 5}, false, false, 3},
        {"equal times, no-writers off: disposed", {1, 1, 0}, {5, 5, 5}, false, false, 2},
        {"earliest wins", {1, 1, 1}, {1, 5, 5}, false, false, 1},
        {"a loaned instance is skipped", {0, 1, 1}, {5, 6, 5}, true, false, 2},
        {"empty only", {0, 1, 0}, {5, 6, 5}, false, true, 0},
        {"any", {0, 3, 0}, {5, 6, 5}, false, true, 2},
        {"fully processed", {2, 0, 0}, {5, 6, 5}, false, false, 1},
        {"none", {0, 0, 0}, {5, 6, 5}, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh collator for each case lets the same three keys be used again.
        PRESCstReaderCollator_delete(c_, nullptr);
        c_ = nullptr;
        build();
        // Written after build() because its hook cannot capture the case. The kinds are read when
        // a replacement is sought, so this is early enough.
        std::memcpy(c_->property.instanceReplacement, c.kinds, sizeof(c.kinds));
        registered(1, kInstanceAlive, c.touch[0]);
        PRESCstReaderCollatorRegisteredKeyedEntry *d = registered(2, kInstanceDisposed, c.touch[1]);
        PRESCstReaderCollatorRegisteredKeyedEntry *n =
            registered(3, kInstanceNoWriters, c.touch[2]);
        if (c.loanNoWriters) {
            n->loanedCount = 1;
        }
        if (c.nonEmptyDisposed) {
            d->sampleCounts[0] = 2;
        }
        // The search only picks: nothing is unregistered, so the same collator can be asked again
        // below.
        PRESCstReaderCollatorKeyedEntry *chosen = PRESCstReaderCollator_findInstanceToReplace(c_);
        EXPECT_EQ(chosen == nullptr ? 0 : chosen->keyHash.value[0], c.expected);
        // The search within one list looks at that state alone and ignores the others. In the
        // "fully processed" case the overall choice is key 1, yet this gives none because the
        // disposed kind is 0.
        PRESCstReaderCollatorKeyedEntry *inList =
            PRESCstReaderCollator_findInstanceToReplaceInInstanceStateList(c_, &c_->disposedList,
                                                                           c.kinds[1]);
        EXPECT_EQ(inList == nullptr ? 0 : inList->keyHash.value[0],
                  (c.kinds[1] == 3 || (c.kinds[1] == 1 && !c.nonEmptyDisposed)) ? 2 : 0);
    }
}

// A writer's instance list stays in touch order whichever end an instance
// joins nearer: one with an old touch time (an instance known from before)
// goes near the front, after those touched at the same time.
TEST_F(CollatorInstanceTest, WriterInstanceListKeepsTouchOrderFromBothEnds) {
    // Room for all eleven instances, so no registration looks for a replacement.
    build([](PRESCstReaderCollatorProperty &p) { p.instances = {16, 16, 1}; });
    // The queue belongs to the test and not to the collator. Starting it zeroed gives it an empty
    // instance list.
    PRESCstReaderCollatorRemoteWriterQueue writer{};
    writer.writerGuid = MIGRtpsGuid{1, 1, 1, 0x102};
    // The first five join in time order at the back. Then 6 (5) goes to the front, 7 (20) behind 2
    // and 3, 8 (35) between 4 and 5, 9 (45) last, 10 (10) behind 1, and 11 (1) in front of all.
    const struct {
        unsigned char key;
        int64_t touch;
    } joins[] = {{1, 10}, {2, 20}, {3, 20}, {4, 30},  {5, 40}, {6, 5},
                 {7, 20}, {8, 35}, {9, 45}, {10, 10}, {11, 1}};
    std::vector<PRESCstReaderCollatorRegisteredKeyedEntry *> joined;
    for (const auto &j : joins) {
        PRESCstReaderCollatorRegisteredKeyedEntry *r = registered(j.key, kInstanceAlive, j.touch);
        ASSERT_NE(r, nullptr);
        // The record made here is linked twice, into the writer's instance list and into the
        // instance's list of remote writers.
        ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, &writer), nullptr);
        joined.push_back(r);
    }
    std::vector<int> keys;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&writer.instances); n != nullptr;
         n = n->next) {
        // As in keysIn(), the cast needs the list node to be the first member, here of the record
        // that joins a writer and an instance.
        keys.push_back(reinterpret_cast<PRESCstReaderCollatorRemoteWriterInstance *>(n)
                           ->instance->keyHash.value[0]);
    }
    EXPECT_EQ(keys, (std::vector<int>{11, 6, 1, 10, 2, 3, 7, 4, 8, 5, 9}));
    // The records hang in a list whose head is a local of this test, so they are taken out before
    // that head goes away.
    for (PRESCstReaderCollatorRegisteredKeyedEntry *r : joined) {
        PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, r->instance);
    }
}

TEST_F(CollatorInstanceTest, TouchOrderOfInstancesAndWriters) {
    // At most two remote writers per instance, so that the third one below is refused.
    build([](PRESCstReaderCollatorProperty &p) { p.remoteWritersPerInstance = {1, 2, 1}; });
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceAlive, 10);
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceAlive, 20);
    PRESCstReaderCollatorRemoteWriterQueue writer{};
    writer.writerGuid = MIGRtpsGuid{1, 1, 1, 0x102};
    // b joins before a on purpose, so the expected order can only come from the touch times.
    ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, b, &writer), nullptr);
    ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, a, &writer), nullptr);
    // The writer's instance list is in touch order: a (10) before b (20).
    auto writerKeys = [&writer]() {
        std::vector<int> keys;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&writer.instances); n != nullptr;
             n = n->next) {
            keys.push_back(reinterpret_cast<PRESCstReaderCollatorRemoteWriterInstance *>(n)
                               ->instance->keyHash.value[0]);
        }
        return keys;
    };
    EXPECT_EQ(writerKeys(), (std::vector<int>{1, 2}));
    EXPECT_EQ(a->aliveWriterCount, 1);

    // Touching a at 15 (earlier than b's 20) moves it last with b's time.
    a->touchPending = 1;
    // A touch moves the instance to the back, where b already stands at 20. Keeping 15 there would
    // break the ascending order, so the time is raised to 20. The writer's list is reordered in
    // the same step.
    const MOXNtpTime at15{15, 0};
    PRESCstReaderCollator_touchInstance(c_, a->instance, &at15);
    EXPECT_EQ(keysIn(c_->aliveList), (std::vector<int>{2, 1}));
    EXPECT_EQ(a->instance->touchTime.sec, 20);
    EXPECT_EQ(writerKeys(), (std::vector<int>{2, 1}));
    EXPECT_EQ(a->touchPending, 0);
    // Without a pending touch nothing moves.
    const MOXNtpTime at30{30, 0};
    // registered() cleared b's flag, so the later time of 30 is ignored and b stays in front.
    PRESCstReaderCollator_touchInstance(c_, b->instance, &at30);
    EXPECT_EQ(keysIn(c_->aliveList), (std::vector<int>{2, 1}));

    // The same writer again gives the same record; the per-instance limit
    // holds unless the writer is exempt.
    EXPECT_EQ(
        PRESCstReaderCollator_assertRemoteWriterInstance(c_, a, &writer),
        PRESCstReaderCollator_findRemoteWriterPerInstanceByGuid(a->instance, &writer.writerGuid));
    PRESCstReaderCollatorRemoteWriterQueue second = writer;
    // Copying the struct also copied the list head, which points at the records of the first
    // writer. It has to be emptied before this queue takes records of its own.
    second.instances = REDAInlineList{};
    second.writerGuid.objectId = 0x202;
    // The first writer has a lifespan of zero. The difference is logged when this writer joins the
    // same instance, but the record is still made.
    second.lifespan = MOXNtpTime{1, 0};
    // Copied before the second queue has any records, so its list is already empty.
    PRESCstReaderCollatorRemoteWriterQueue third = second;
    third.writerGuid.objectId = 0x302;
    LogCapture log(PRESLog_setBitmaps);
    // This is the second writer of a and reaches the limit of 2. The third is refused until it is
    // marked exempt, which is how the instance ends up with 3 records.
    ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, a, &second), nullptr);
    EXPECT_TRUE(log.contains("inconsistent lifespan")) << log.all("\n");
    EXPECT_EQ(PRESCstReaderCollator_assertRemoteWriterInstance(c_, a, &third), nullptr);
    EXPECT_TRUE(log.contains("max_remote_writers_per_instance")) << log.all("\n");
    third.exempt = 1;
    EXPECT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, a, &third), nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&a->instance->remoteWriters), 3);

    // Clears a's records from both sides: each of the three writers loses its link to a, while the
    // first one keeps its record for b.
    PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, a->instance);
    EXPECT_EQ(REDAInlineList_getSize(&a->instance->remoteWriters), 0);
    EXPECT_EQ(writerKeys(), (std::vector<int>{2}));
    EXPECT_EQ(REDAInlineList_getSize(&second.instances), 0);
    // The writer queues are this test's: their nodes go before they do.
    PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, b->instance);
    EXPECT_EQ(REDAInlineList_getSize(&writer.instances), 0);
}

TEST_F(CollatorInstanceTest, UnregisteringAdvancesAWalk) {
    build();
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceAlive, 1);
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceAlive, 2);
    // Stands for a walk that has stopped on a when a is unregistered.
    PRESCstReaderCollatorRegisteredKeyedEntry *cursor = a;
    c_->walkCursor = &cursor;
    PRESCstReaderCollator_removeRegisteredInstanceEntry(c_, a);
    // The removal itself moves the cursor on; otherwise the walk would be left on an entry that is
    // no longer registered.
    EXPECT_EQ(cursor, b);
    PRESCstReaderCollator_removeRegisteredInstanceEntry(c_, b);
    // With nothing after b the cursor becomes null, which ends the walk.
    EXPECT_EQ(cursor, nullptr);
    c_->walkCursor = nullptr;
    // Unregistered instances are added at the back of the detached list, so they stand in the
    // order of their removal.
    EXPECT_EQ(keysIn(c_->detachedList), (std::vector<int>{1, 2}));
    // Registering again takes the keyed entry out of the detached list.
    const MOXNtpTime now{3, 0};
    PRESCstReaderCollatorKeyedEntry *k = reinterpret_cast<PRESCstReaderCollatorKeyedEntry *>(
        REDAInlineList_getFirst(&c_->detachedList));
    // The front entry is key 1. Its keyed record is used again as it stands, and only the
    // registration is new.
    ASSERT_NE(PRESCstReaderCollator_addRegisteredInstanceEntry(c_, k, &now), nullptr);
    EXPECT_EQ(keysIn(c_->detachedList), (std::vector<int>{2}));
}

TEST_F(CollatorInstanceTest, EntriesOfAnInstance) {
    build([](PRESCstReaderCollatorProperty &p) {
        // A limit of one sample makes the second entry the one that is refused.
        p.maxSamplesPerInstance = 1;
        // Query condition filters are enabled so that the registered entry gets its
        // filteredSampleCounters, which are checked just below.
        p.maxQueryConditionFilters = 2;
    });
    PRESCstReaderCollatorRegisteredKeyedEntry *r = registered(1, kInstanceAlive, 1);
    ASSERT_NE(r->filteredSampleCounters, nullptr);
    int32_t failKind = 0;
    PRESCstReaderCollatorEntry *e1 =
        PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 0, 0, 0, 0, 0);
    PRESCstReaderCollatorEntry *e2 =
        PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 0, 0, 0, 0, 0);
    ASSERT_NE(e1, nullptr);
    ASSERT_NE(e2, nullptr);
    int32_t failReason = 0;
    // The last argument asks for the check against max_samples_per_instance. Success gives back
    // the entry passed in, refusal gives null.
    ASSERT_EQ(PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r, e1, 1), e1);
    // The instance joins instanceList with its first entry. The second entry does not link it
    // again, so the size is still 1 further down.
    EXPECT_EQ(REDAInlineList_getSize(&c_->instanceList), 1);
    // Set by hand so that the instance has its one permitted sample when e2 is offered.
    r->sampleCounts[1] = 1;
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r, e2, 1), nullptr);
    EXPECT_EQ(failReason, 1);
    EXPECT_TRUE(log.contains("max_samples_per_instance")) << log.all("\n");
    // A dispose sample is not checked.
    ASSERT_EQ(PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r, e2, 0), e2);
    EXPECT_EQ(REDAInlineList_getSize(&r->entries), 2);
    EXPECT_EQ(REDAInlineList_getSize(&c_->instanceList), 1);
    // The entries are unlinked before they are returned, or the instance's list would go on
    // pointing at buffers given back to the collator.
    REDAInlineList_removeNodeEA(&r->entries, &e1->node);
    REDAInlineList_removeNodeEA(&r->entries, &e2->node);
    PRESCstReaderCollator_returnCollatorEntry(c_, e1, nullptr);
    PRESCstReaderCollator_returnCollatorEntry(c_, e2, nullptr);
}

TEST_F(CollatorInstanceTest, AssertInstance) {
    plugin_.getKeyKind = [](void *) { return 0; }; // no key buffers in this test
    build([](PRESCstReaderCollatorProperty &p) {
        p.cdrSupportMask = 0x3;
        p.instances = {2, 2, 1};
        p.instanceReplacement[1] = 0;
        p.instanceReplacement[2] = 0;
    });
    LogCapture log(PRESLog_setBitmaps);
    // The sample carries two key hashes: the primary one, and the writer-form one that later
    // samples use on their own. A kind of 0 marks a hash as absent.
    PRESCstReaderCollatorEntry entry{};
    entry.keyHash.value[0] = 7;
    entry.keyHash.length = 16;
    entry.keyHashKind = 3;
    entry.otherKeyHash.value[0] = 0x77;
    entry.otherKeyHash.length = 16;
    entry.otherKeyHashKind = 1;
    const MOXNtpTime now{4, 0};
    // Both start at -1, so a 0 or 1 found later must have been written by the call.
    int created = -1, registeredNow = -1;
    const unsigned char source[16] = {9};
    PRESCstReaderCollatorKeyedEntry *k = PRESCstReaderCollator_assertInstance(
        c_, &created, &registeredNow, &entry, nullptr, &now, source, 1, nullptr);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(registeredNow, 1);
    ASSERT_NE(k->registeredEntry, nullptr);
    EXPECT_EQ(k->registeredEntry->anonymousSource[0], 9);
    EXPECT_EQ(k->touchTime.sec, 4);
    EXPECT_EQ(k->ownerStrength, PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH);
    // The writer-form hash is stored with the instance, which is what lets a sample without the
    // primary hash find it.
    EXPECT_EQ(k->secondaryKeyHash.value[0], 0x77);

    // Found again, by the primary and then by the writer-form key hash alone.
    EXPECT_EQ(PRESCstReaderCollator_assertInstance(c_, &created, &registeredNow, &entry, nullptr,
                                                   &now, nullptr, 1, nullptr),
              k);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(registeredNow, 0);
    // This sample has no primary hash. The instance is found by the stored 0x77, and its primary
    // hash and kind are then copied into the sample, as checked after the call.
    PRESCstReaderCollatorEntry writerForm{};
    writerForm.otherKeyHash = entry.otherKeyHash;
    writerForm.otherKeyHashKind = 1;
    EXPECT_EQ(PRESCstReaderCollator_assertInstance(c_, nullptr, nullptr, &writerForm, nullptr, &now,
                                                   nullptr, 0, nullptr),
              k);
    EXPECT_EQ(writerForm.keyHashKind, 3);
    EXPECT_EQ(writerForm.keyHash.value[0], 7);
    // An unknown writer-form key hash, or none, drops the sample.
    writerForm = PRESCstReaderCollatorEntry{};
    // No instance has stored 0x55, and without a primary hash there is no key under which a new
    // instance could be made.
    writerForm.otherKeyHash.value[0] = 0x55;
    writerForm.otherKeyHash.length = 16;
    writerForm.otherKeyHashKind = 1;
    EXPECT_EQ(PRESCstReaderCollator_assertInstance(c_, nullptr, nullptr, &writerForm, nullptr, &now,
                                                   nullptr, 1, nullptr),
              nullptr);
    writerForm.otherKeyHashKind = 0;
    EXPECT_EQ(PRESCstReaderCollator_assertInstance(c_, nullptr, nullptr, &writerForm, nullptr, &now,
                                                   nullptr, 1, nullptr),
              nullptr);
    EXPECT_EQ(log.count("keyhash not available, dropping the sample..."), 2) << log.all("\n");

    // max_instances 2 with no replacement kinds: a third key is refused.
    entry.keyHash.value[0] = 8;
    // The 0x77 bytes are still in the entry, but kind 0 makes them count as absent, so key 8 is
    // not mixed up with key 7.
    entry.otherKeyHashKind = 0;
    ASSERT_NE(PRESCstReaderCollator_assertInstance(c_, nullptr, nullptr, &entry, nullptr, &now,
                                                   nullptr, 1, nullptr),
              nullptr);
    entry.keyHash.value[0] = 9;
    // Cleared so that the messages checked below come from the refused call.
    log.clear();
    EXPECT_EQ(PRESCstReaderCollator_assertInstance(c_, &created, nullptr, &entry, nullptr, &now,
                                                   nullptr, 1, nullptr),
              nullptr);
    EXPECT_EQ(created, 0);
    EXPECT_TRUE(log.contains("ResourceLimitsQosPolicy.max_instances")) << log.all("\n");
    EXPECT_TRUE(log.contains("Consider increasing the max_instances")) << log.all("\n");
    EXPECT_EQ(c_->registeredInstanceCount, 2);
    // The refused key leaves nothing behind: no registration and no keyed record either.
    EXPECT_EQ(c_->keyedList->nodeCount, 2);
}

// The lookup by key hash asks the instance it found last first: that answer
// must follow the keyed list, through other keys, other lengths, removals
// and purges.
TEST_F(CollatorInstanceTest, LookupAfterOtherKeysAndRemovals) {
    build();
    // Makes a handle that matches the entries of keyed(): the key in the first byte and a length
    // of 16 unless another is asked for.
    const auto handle = [](unsigned char key, int32_t length = 16) {
        PRESInstanceHandle h{};
        h.keyHash[0] = key;
        h.length = length;
        h.kind = 3;
        return h;
    };
    const auto find = [&](const PRESInstanceHandle &h) {
        return PRESCstReaderCollator_findInstance(c_, &h);
    };
    PRESCstReaderCollatorKeyedEntry *a = keyed(1);
    PRESCstReaderCollatorKeyedEntry *b = keyed(2);
    EXPECT_EQ(find(handle(1)), a);
    // The first lookup went through the list; this one repeats the key, so the instance found last
    // can answer it.
    EXPECT_EQ(find(handle(1)), a);
    // The instance found last has these bytes with length 16. Comparing the bytes alone would
    // wrongly give it back.
    EXPECT_EQ(find(handle(1, 12)), nullptr); // the same bytes, another length
    EXPECT_EQ(find(handle(2)), b);
    // A miss between two hits must not disturb the lookup of key 1 that follows.
    EXPECT_EQ(find(handle(3)), nullptr);
    EXPECT_EQ(find(handle(1)), a);

    // Removed after it was found: no longer found, and a new record of the
    // same key is the one found then.
    const MIGRtpsKeyHash key = a->keyHash;
    const MIGRtpsKeyHash none{};
    // The key is passed as a copy because it would otherwise be read from the very record being
    // removed.
    ASSERT_EQ(PRESCstReaderCollator_removeInstanceEntry(c_, &key, &none, 1), 1);
    // The instance found last was the removed one, so a remembered pointer that outlived the
    // removal would show here.
    EXPECT_EQ(find(handle(1)), nullptr);
    EXPECT_EQ(find(handle(2)), b);
    PRESCstReaderCollatorKeyedEntry *again = keyed(1);
    EXPECT_EQ(find(handle(1)), again);

    // Purged after it was found.
    PRESCstReaderCollatorRegisteredKeyedEntry *r = registered(4, kInstanceDisposed, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(find(handle(4)), r->instance);
    // A zero delay makes a disposed instance due for purging as soon as autoPurgeInstance is
    // called for it.
    c_->property.readerDataLifecycle.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
    PRESCstReaderCollator_autoPurgeInstance(c_, r, 3, nullptr);
    EXPECT_EQ(find(handle(4)), nullptr);
    EXPECT_EQ(find(handle(1)), again);
}

TEST_F(CollatorInstanceTest, AutoPurge) {
    const MOXNtpTime zero{0, 0};
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    const MOXNtpTime finite{5, 0};
    // `kind` is a bit mask that says which purges the call may do. The disposed cases need bit 1
    // and the alive cases use bit 4.
    struct Case {
        const char *name;
        int32_t state;
        MOXNtpTime disposedDelay;
        MOXNtpTime noWritersDelay;
        bool writer;
        bool samples;
        int32_t kind;
        bool purged;
    };
    // A disposed instance goes at delay zero even with a writer, but with an infinite delay only
    // when it has none. A finite delay keeps it in this call. A no-writers instance needs delay
    // zero and no writer. Counted samples keep an instance whatever the delays and bits say.
    const Case cases[] = {
        {"disposed, delay zero", kInstanceDisposed, zero, infinite, true, false, 3, true},
        {"disposed, infinite, a writer", kInstanceDisposed, infinite, infinite, true, false, 3,
         false},
        {"disposed, infinite, no writer", kInstanceDisposed, infinite, infinite, false, false, 3,
         true},
        {"disposed, finite", kInstanceDisposed, finite, infinite, false, false, 3, false},
        {"disposed, bit 1 off", kInstanceDisposed, zero, infinite, false, false, 2, false},
        {"no writers, delay zero", kInstanceNoWriters, infinite, zero, false, false, 3, true},
        {"no writers, delay zero, a writer", kInstanceNoWriters, infinite, zero, true, false, 3,
         false},
        {"no writers, infinite", kInstanceNoWriters, infinite, infinite, false, false, 3, false},
        {"alive, bit 4", kInstanceAlive, infinite, infinite, false, false, 4, true},
        {"alive, bit 4, a writer", kInstanceAlive, infinite, infinite, true, false, 4, false},
        {"holding samples", kInstanceDisposed, zero, zero, false, true, 7, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PRESCstReaderCollator_delete(c_, nullptr);
        c_ = nullptr;
        build();
        // The delays are written directly into the property, since the policy setter can purge by
        // itself and would blur what is tested here.
        c_->property.readerDataLifecycle.autopurgeDisposedInstancesDelay = c.disposedDelay;
        c_->property.readerDataLifecycle.autopurgeNoWriterInstancesDelay = c.noWritersDelay;
        PRESCstReaderCollatorRegisteredKeyedEntry *r = registered(1, c.state, 1);
        PRESCstReaderCollatorRemoteWriterQueue writer{};
        if (c.writer) {
            ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, &writer), nullptr);
        }
        // The count alone makes the instance look non-empty; no entry is needed.
        if (c.samples) {
            r->sampleCounts[0] = 1;
        }
        PRESCstReaderCollator_autoPurgeInstance(c_, r, c.kind, nullptr);
        // A purge drops the keyed record as well as the registration, unlike plain unregistering,
        // which leaves the keyed entry in the detached list.
        EXPECT_EQ(c_->keyedList->nodeCount, c.purged ? 0 : 1);
        EXPECT_EQ(c_->registeredInstanceCount, c.purged ? 0 : 1);
        // After a purge r must not be read any more, and its writer records have gone with it.
        // Only a kept instance still needs them removed, before the local writer queue goes out of
        // scope.
        if (c.purged) {
            EXPECT_EQ(counts()[0] + counts()[2] + counts()[4] + counts()[6], 0);
        } else if (c.writer) {
            PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, r->instance);
        }
        if (c.samples) {
            // The case with samples is one that is kept, so r is still valid here. The invented
            // count is taken back before the collator is deleted.
            r->sampleCounts[0] = 0;
        }
    }
}

TEST_F(CollatorInstanceTest, StaleNoWritersPurgeAndLifecycleChange) {
    build();
    // Touched at 10 and checked at 15, so the elapsed time is exactly 5 seconds.
    registered(1, kInstanceNoWriters, 10);
    const MOXNtpTime now{15, 0};
    const MOXNtpTime equal{5, 0};
    PRESCstReaderCollator_purgeStaleNoWritersInstances(c_, &now, &equal, nullptr);
    EXPECT_EQ(c_->registeredInstanceCount, 1); // elapsed equal to the delay: kept
    // The largest fraction below 5 seconds. The elapsed 5 is now greater than the delay, and the
    // instance goes.
    const MOXNtpTime less{4, 0xFFFFFFFFu};
    PRESCstReaderCollator_purgeStaleNoWritersInstances(c_, &now, &less, nullptr);
    EXPECT_EQ(c_->registeredInstanceCount, 0);

    // The disposed-instances delay becoming zero purges the disposed
    // instances at once; setting zero again purges nothing more.
    registered(2, kInstanceDisposed, 1);
    PRESCstReaderCollatorRegisteredKeyedEntry *held = registered(3, kInstanceDisposed, 2);
    // A counted sample protects this instance from the purge that takes key 2.
    held->sampleCounts[0] = 1;
    // Starts from the current policy so that the disposed-instances delay is the only setting that
    // changes.
    PRESReaderDataLifecycleQosPolicy policy = c_->property.readerDataLifecycle;
    policy.autopurgeDisposedInstancesDelay = MOXNtpTime{0, 0};
    uint32_t readStates = 0;
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(c_, &policy, &now, &readStates, nullptr,
                                                       nullptr);
    EXPECT_EQ(keysIn(c_->disposedList), (std::vector<int>{3}));
    // Now empty, the instance would qualify for a purge. It stays because the delay was zero
    // before this call too, and only the change to zero sets off the purge.
    held->sampleCounts[0] = 0;
    PRESCstReaderCollator_setReaderDataLifecyclePolicy(c_, &policy, &now, &readStates, nullptr,
                                                       nullptr);
    EXPECT_EQ(keysIn(c_->disposedList), (std::vector<int>{3}));
    const unsigned char key[16] = {3};
    PRESInstanceHandle handle{};
    std::memcpy(handle.keyHash, key, 16);
    handle.length = 16;
    handle.kind = 1;
    // Purging by handle takes the instance out whatever the policy did before; the second call
    // finds no such key and gives 0.
    EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), 1);
    EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), 0);
    EXPECT_EQ(c_->keyedList->nodeCount, 0);
}

TEST_F(CollatorInstanceTest, ReadConditionBits) {
    // The same steps run for a plain queue and for one with a topic query GUID, whose bits start
    // 12 places higher.
    for (bool topicQuery : {false, true}) {
        SCOPED_TRACE(topicQuery);
        PRESCstReaderCollator_delete(c_, nullptr);
        c_ = nullptr;
        if (topicQuery) {
            build([](PRESCstReaderCollatorProperty &p) { p.topicQueryGuid = {1, 2, 3, 4}; });
        } else {
            build();
        }
        // Within a stream the read bit is even and the not-read bit is the odd one after it. A
        // view state of NOT_NEW adds 2 and a disposed instance adds 4. For a disposed, not new
        // instance with unread samples that gives 1 + 2 + 4 = 7, or bit 19 with a topic query.
        const int stream = topicQuery ? 12 : 0;
        PRESCstReaderCollatorRegisteredKeyedEntry *r = registered(1, kInstanceAlive, 1);
        int32_t failKind = 0;
        PRESCstReaderCollatorEntry *entries[2];
        PRESCstReaderCollatorSample samples[2]{};
        for (int i = 0; i < 2; ++i) {
            entries[i] = PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 0, 0, 0, 0, 0);
            ASSERT_NE(entries[i], nullptr);
            samples[i].sampleState = PRES_SAMPLE_STATE_NOT_READ;
            // The samples are locals linked into pooled entries, so they have to be unlinked again
            // at the end of each round.
            REDAInlineList_addNodeToBackEA(&entries[i]->samples, &samples[i].node);
            ASSERT_NE(PRESCstReaderCollator_addEntryToInstance(c_, nullptr, r, entries[i], 0),
                      nullptr);
            PRESCstReaderCollator_addEntryToReadConditionCount(c_, entries[i]);
        }
        // Two entries set the instance's NOT_READ bit once.
        EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(c_), 1u << (stream + 1));
        // The shared counter counts instances while the instance counts its own entries. The bit
        // can go only when the instance's last matching entry does.
        EXPECT_EQ(c_->readConditionCounters[stream + 1], 1);
        EXPECT_EQ(r->notReadEntries, 2);
        // A dispose moves the bit from offset 0 to offset 4.
        ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                      c_, r, PRES_VIEW_STATE_NEW, kInstanceDisposed, nullptr, nullptr, "test"),
                  1);
        EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(c_), 1u << (stream + 5));
        // Only the view state changes here, which moves the bit two places, from 5 to 7.
        ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(
                      c_, r, PRES_VIEW_STATE_NOT_NEW, kInstanceDisposed, nullptr, nullptr, "test"),
                  1);
        EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(c_), 1u << (stream + 7));
        // A read sample of the second entry: its READ bit, then removal.
        samples[1].sampleState = PRES_SAMPLE_STATE_READ;
        // These lines record by hand that the second entry has been read. The entry, the instance,
        // the shared counter and the state word must all agree, because the removal below lowers
        // them one after the other.
        entries[1]->readSampleCount = 1;
        r->readEntries = 1;
        --r->notReadEntries;
        c_->readConditionCounters[stream + 6] = 1;
        c_->readConditionStates |= 1u << (stream + 6);
        // The entry loses its one read sample, so readEntries falls to 0 and the READ bit goes.
        // The NOT_READ bit stays because the first entry is still unread.
        PRESCstReaderCollator_removeSampleFromReadConditionCount(c_, entries[1], &samples[1]);
        EXPECT_EQ(r->readEntries, 0);
        EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(c_), 1u << (stream + 7));
        // This was the last unread entry of the only instance, so the final bit is cleared.
        PRESCstReaderCollator_removeEntryFromReadConditionCount(c_, entries[0]);
        EXPECT_EQ(PRESCstReaderCollator_getReadConditionState(c_), 0u);
        for (int i = 0; i < 2; ++i) {
            // Both links are undone before the entry is returned: the instance must not keep a
            // returned entry, nor the entry a sample on the stack.
            REDAInlineList_removeNodeEA(&r->entries, &entries[i]->node);
            REDAInlineList_removeNodeEA(&entries[i]->samples, &samples[i].node);
            PRESCstReaderCollator_returnCollatorEntry(c_, entries[i], nullptr);
        }
    }
}

TEST_F(CollatorInstanceTest, QueryConditionStateAndIndexConditions) {
    build([](PRESCstReaderCollatorProperty &p) { p.maxQueryConditionFilters = 2; });
    // Bit 1 makes slot 1 the only active filter.
    c_->queryConditionFilterMask = 0x2;
    c_->queryConditionFilters[1].stateBitmap = 0x12;
    c_->queryConditionFilters[0].stateBitmap = 0x34; // inactive slot
    // One word more than the call writes, so that a write past the end shows up.
    uint32_t values[34];
    std::memset(values, 0xEE, sizeof(values));
    PRESCstReaderCollator_getQueryConditionState(c_, values);
    // Word 0 is the mask and word i + 1 belongs to slot i. Slot 1 therefore gives 0x12 in word 2,
    // while slot 0 has 0x34 stored but reads as 0 because it is inactive. Slots beyond the two
    // configured are written as 0 too.
    EXPECT_EQ(values[0], 0x2u);
    EXPECT_EQ(values[1], 0u);
    EXPECT_EQ(values[2], 0x12u);
    EXPECT_EQ(values[32], 0u);
    EXPECT_EQ(values[33], 0xEEEEEEEEu); // 33 words written

    ASSERT_EQ(PRESCstReaderCollator_createIndex(c_, "i", pavo::test::oneKey, nullptr, 0, 0), 1);
    // The three -1 arguments leave the condition open to any state.
    PRESReaderQueueIndexCondition *any =
        PRESCstReaderCollator_createIndexCondition(c_, nullptr, "i", nullptr, -1, -1, -1);
    PRESReaderQueueIndexCondition *alive = PRESCstReaderCollator_createIndexCondition(
        c_, nullptr, "i", nullptr, -1, -1, PRES_INSTANCE_STATE_ALIVE);
    ASSERT_NE(any, nullptr);
    ASSERT_NE(alive, nullptr);
    // Two conditions exist but only the one limited to alive instances is counted. Deleting it
    // brings the count to 0 while the other still exists.
    EXPECT_EQ(c_->indexConditionCount, 1);
    EXPECT_EQ(PRESCstReaderCollator_containsIndexCondition(c_, nullptr, alive), 1);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndexCondition(c_, nullptr, alive), 1);
    EXPECT_EQ(c_->indexConditionCount, 0);
    EXPECT_EQ(PRESCstReaderCollator_deleteIndexCondition(c_, nullptr, any), 1);
    // The call points these at lists the collator keeps. No entry was ever added to the queue, so
    // no condition has become true.
    REDAInlineList *becameTrue = nullptr;
    REDAInlineList *becameFalse = nullptr;
    PRESCstReaderCollator_getIndexConditionLists(c_, &becameTrue, &becameFalse);
    EXPECT_EQ(REDAInlineList_getSize(becameTrue), 0);
}

TEST_F(CollatorInstanceTest, TouchTimeIteratorWalksNewestFirst) {
    build();
    PRESCstReaderCollatorRegisteredKeyedEntry *a = registered(1, kInstanceAlive, 1);
    PRESCstReaderCollatorRegisteredKeyedEntry *b = registered(2, kInstanceAlive, 2);
    PRESCstReaderCollatorRegisteredKeyedEntry *d = registered(3, kInstanceAlive, 3);
    PRESCstReaderCollatorRemoteWriterQueue writer{};
    for (PRESCstReaderCollatorRegisteredKeyedEntry *r : {a, b, d}) {
        // The instances join in time order, so the writer's list reads 1, 2, 3 and its last node
        // is the newest.
        ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, &writer), nullptr);
    }
    // An instance that is not registered any more keeps its node until its
    // writer records go; here the node is left for the walk to skip.
    PRESCstReaderCollatorKeyedEntry *bKeyed = b->instance;
    // Saved so that the link can be cut and put back without really unregistering b.
    PRESCstReaderCollatorRegisteredKeyedEntry *saved = bKeyed->registeredEntry;
    for (bool skip : {false, true}) {
        // Cutting the link while the node stays in the writer's list makes b look unregistered to
        // the walk.
        bKeyed->registeredEntry = skip ? nullptr : saved;
        // The walk starts at the last node and goes backwards. The second value asks it to pass
        // over instances that are not registered, which turns 3, 2, 1 into 3, 1.
        PRESCstReaderCollatorTouchTimeInstanceIterator it{
            c_, skip ? 1 : 0, nullptr, &writer.instances,
            REDAInlineList_getLast(&writer.instances)};
        std::vector<int> keys;
        while (PRESCstReaderCollatorKeyedEntry *k =
                   PRESCstReaderCollatorTouchTimeInstanceIterator_next(&it)) {
            keys.push_back(k->keyHash.value[0]);
        }
        EXPECT_EQ(keys, skip ? (std::vector<int>{3, 1}) : (std::vector<int>{3, 2, 1}));
    }
    // The second round leaves the link null. It is restored before the cleanup so that b's records
    // agree with each other again.
    bKeyed->registeredEntry = saved;
    for (PRESCstReaderCollatorRegisteredKeyedEntry *r : {a, b, d}) {
        PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, r->instance);
    }
}

} // namespace
