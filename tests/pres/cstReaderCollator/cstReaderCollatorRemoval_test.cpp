// Removal from the keyed reader queue: the two removal primitives, expiry
// and re-timing by prune and update, pruning one instance, and dropping
// samples for history depth. Entries are committed by hand, as the commit
// path would leave them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cstReaderCollator/CstReaderCollatorI.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_fastBuffer.h"
#include "support/cstReaderCollatorChecker.h"
#include "support/logCapture.h"

namespace {

// In the DDS values these are 1, 2 and 4. The tests use them both as instance states and, for the
// last two, as the mode argument of pruneAndUpdate.
constexpr int32_t kAlive = PRES_INSTANCE_STATE_ALIVE;
constexpr int32_t kDisposed = PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED;
constexpr int32_t kNoWriters = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
// The default lifespan of a committed entry, so an entry expires only where a case gives it a
// finite one.
constexpr MOXNtpTime kInfinite MOX_NTP_TIME_INFINITE;

// What commit() puts into an entry. Tests fill it with designated initializers, so they name only
// the fields that matter to them, and these must follow the declaration order below.
struct Commit {
    int label = 0; // the writer GUID's object id, to name the entry
    // Counts the sample embedded in the entry, so 1 adds nothing from the sample pool and 3 takes
    // two more.
    int samples = 1;
    bool validData = true;
    // False leaves the samples out of sampleCount, totalSampleCount and two of the instance's
    // three counters, while polledCount still rises by them.
    bool counted = true;
    // In seconds. The expiry is this plus the lifespan: reception 10 with a lifespan of 2 s
    // expires at 12.
    int64_t reception = 0;
    MOXNtpTime lifespan = kInfinite;
    // Must stay below samples: commit() treats each entry as having an unread sample and checks
    // that.
    int readSamples = 0; // the first ones are READ
};

// The fixture owns one collator and puts it into a chosen state by hand: instance() registers a
// key, commit() links an entry and raises the counters, and the test then calls the function under
// test. checkCounts() compares the counters with the records afterwards, so a counter missed in
// commit() shows up as a failure in tests that have nothing to do with it.
class CollatorRemovalTest : public ::testing::Test {
  protected:
    static int keyKind(void *) { return 1; }
    // Hands out the address of one static for each call, so samples have a non-null but shared
    // user object. The tests look at bookkeeping only and must not depend on sample contents.
    static void *createSample(void *) {
        static int shared;
        return &shared;
    }
    // gtest runs this once before the test body. Table tests therefore call TearDown() and then
    // SetUp() at the top of each round to get an empty collator, and whatever they change in
    // generateNoWriters_ or configure_ has to be set before that SetUp().
    void SetUp() override {
        PRESCstReaderCollatorProperty p = PRES_CST_READER_COLLATOR_PROPERTY_DEFAULT;
        p.cdrSupportMask = 0x1;
        p.generateNotAliveNoWritersSample = generateNoWriters_;
        p.destinationOrder.kind = 1; // by source timestamp
        // Runs after the fixture's own settings and before the collator is created, so it can
        // override them and can set limits that are read at creation.
        if (configure_ != nullptr) {
            configure_(p);
        }
        plugin_.getKeyKind = keyKind;
        plugin_.createSample = createSample;
        c_ = PRESCstReaderCollator_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(c_, nullptr);
        checker_ = std::make_unique<pavo::test::CollatorChecker>(c_);
    }
    // The checker was built on c_, so it goes first. The settings in generateNoWriters_ and
    // configure_ are left alone and carry over to the next SetUp().
    void TearDown() override {
        checker_.reset();
        PRESCstReaderCollator_delete(c_, nullptr);
        c_ = nullptr;
    }

    // Registers an instance for a key whose hash differs from the others only in its first byte.
    // The key must not be registered yet in this collator.
    PRESCstReaderCollatorRegisteredKeyedEntry *instance(unsigned char key, int32_t state) {
        // Taken from the collator's own pool, so the collator can give the record back to that
        // pool when it removes the instance or is deleted.
        auto *k = static_cast<PRESCstReaderCollatorKeyedEntry *>(
            REDAFastBufferPool_getBufferWithSize(c_->keyedEntryPool, -1));
        EXPECT_NE(k, nullptr);
        // A pool buffer may hold old contents, so the fields not set below have to start from
        // zero.
        std::memset(k, 0, sizeof(*k));
        k->keyHash.value[0] = key;
        k->keyHash.length = 16;
        k->ownerStrength = PRES_CST_READER_COLLATOR_NO_OWNER_STRENGTH;
        REDAInlineList_initialize(&k->remoteWriters);
        EXPECT_NE(REDAHashedSkiplist_assertNodeEA(c_->keyedList, nullptr, k, 0), nullptr);
        const MOXNtpTime now{0, 0};
        PRESCstReaderCollatorRegisteredKeyedEntry *r =
            PRESCstReaderCollator_addRegisteredInstanceEntry(c_, k, &now);
        EXPECT_NE(r, nullptr);
        r->touchPending = 0;
        // The view state is NEW here whatever the test needs; a test that wants NOT_NEW makes a
        // second change afterwards. State 0 is also passed, for an instance that has no state yet.
        EXPECT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, PRES_VIEW_STATE_NEW, state,
                                                            nullptr, nullptr, "test"),
                  1);
        return r;
    }

    // An entry appended to the instance and the application queue with the
    // counts the commit would raise.
    PRESCstReaderCollatorEntry *commit(PRESCstReaderCollatorRegisteredKeyedEntry *r,
                                       const Commit &how) {
        int32_t failKind = 0;
        // When counted is set this call already raises sampleCount for the embedded sample, which
        // is why the loop below raises it only for the additional ones.
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, 1, 0, 0, how.counted);
        EXPECT_NE(e, nullptr);
        if (!how.validData) {
            e->validData = 0;
            e->firstSample.validData = 0;
        }
        // Starts at 1 because the embedded first sample is already in the entry's list. With
        // samples = 3 two pool samples follow it, in order.
        for (int i = 1; i < how.samples; ++i) {
            auto *s = static_cast<PRESCstReaderCollatorSample *>(
                REDAFastBufferPool_getBufferWithSize(c_->samplePool, -1));
            EXPECT_NE(s, nullptr);
            std::memset(s, 0, sizeof(*s));
            s->entry = e;
            s->validData = e->validData;
            s->sampleState = PRES_SAMPLE_STATE_NOT_READ;
            REDAInlineList_addNodeToBackEA(&e->samples, &s->node);
            if (how.counted) {
                ++c_->sampleCount;
            }
        }
        int i = 0;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->samples);
             n != nullptr && i < how.readSamples; n = n->next, ++i) {
            // The cast from node to sample holds only while node is the first member of the sample
            // record.
            reinterpret_cast<PRESCstReaderCollatorSample *>(n)->sampleState =
                PRES_SAMPLE_STATE_READ;
            ++e->readSampleCount;
        }
        // The label goes into the object id, where queue() reads it back. Two entries with the
        // same label would look the same in the expected lists.
        e->writerGuid = MIGRtpsGuid{1, 1, 1, static_cast<uint32_t>(how.label)};
        // pruneAndUpdate picks entries by this hash when it is given a key, so it has to equal the
        // one of the instance.
        e->keyHash = r->instance->keyHash;
        e->receptionTimestamp = MOXNtpTime{how.reception, 0};
        e->lifespan = how.lifespan;
        // An infinite lifespan gives an expiry that is never reached.
        e->expiryTime = MOXNtpTime_sumI(e->receptionTimestamp, e->lifespan);
        int32_t failReason = 0;
        EXPECT_EQ(PRESCstReaderCollator_addEntryToInstance(c_, &failReason, r, e, 0), e);
        // Appends to the doubly linked application queue. The back link is taken from the old tail
        // before the tail moves, and the head is set only when the queue was empty.
        e->previousInTopicOrder = c_->topicOrderLast;
        if (c_->topicOrderLast != nullptr) {
            c_->topicOrderLast->nextInTopicOrder = e;
        } else {
            c_->topicOrderFirst = e;
        }
        c_->topicOrderLast = e;
        // These two counters include entries that are not counted against the limits; the three
        // raised below do not. A dispose entry with counted = false raises polledCount and
        // sampleCounts[0] by 1 and leaves the others as they are.
        c_->polledCount += how.samples;
        r->sampleCounts[0] += how.samples;
        if (how.counted) {
            r->sampleCounts[1] += how.samples;
            r->sampleCounts[2] += how.samples;
            c_->totalSampleCount += how.samples;
        }
        // The instance points at its entry without data, and that pointer is what
        // removeInvalidDataSample finds. One such entry per instance is assumed: a second commit
        // would overwrite it.
        if (!how.validData) {
            r->invalidDataSample = e;
        }
        // Set only when empty, so it stays on the oldest entry that has an unread sample. The same
        // goes for the instance's own pointer below.
        if (c_->firstUnreadEntry == nullptr) {
            c_->firstUnreadEntry = e;
        }
        if (r->firstUnreadEntry == nullptr) {
            r->firstUnreadEntry = e;
        }
        // Accounts for the entry's unread side; the READ side is added by hand further down.
        PRESCstReaderCollator_addEntryToReadConditionCount(c_, e);
        // Read samples, as a read would leave them (some stay unread).
        EXPECT_LT(how.readSamples, how.samples);
        // An instance is counted once on the READ side, by its first entry that has READ samples.
        // Later entries only raise readEntries.
        if (how.readSamples > 0 && r->readEntries++ == 0) {
            // Bit number of a READ combination. The view state gives 0 for NEW and 2 for NOT_NEW,
            // the instance state gives 0 for alive, 4 for disposed and 8 for no writers. A NEW,
            // disposed instance lands on bit 4, and its NOT_READ counterpart is one higher, bit 5.
            // Topic query mode 2 uses a second block that starts at 12.
            const int bit = (c_->base.topicQueryMode == 2 ? 12 : 0) +
                            ((r->viewState * 2 - 2) | ((r->instanceState * 2) & 0xC));
            // The state bit mirrors whether its counter is above zero, so it is set only on the
            // step from 0 to 1.
            if (c_->readConditionCounters[bit]++ == 0) {
                c_->readConditionStates |= 1u << bit;
            }
        }
        return e;
    }

    // The labels of the application queue, oldest first.
    std::vector<int> queue() const {
        std::vector<int> labels;
        for (const PRESCstReaderCollatorEntry *e = c_->topicOrderFirst; e != nullptr;
             e = e->nextInTopicOrder) {
            labels.push_back(static_cast<int>(e->writerGuid.objectId));
        }
        return labels;
    }

    // Every invariant of the queue, recomputed from its records.
    void checkCounts() const { checker_->check(); }

    // Samples that were READ before they expired are not in this number: an entry with one READ
    // and one unread sample adds 1.
    int64_t expiredCount() const {
        return PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c_->base.cacheStatus);
    }
    // As with expiry, READ samples that are dropped do not raise it.
    int64_t depthCount() const {
        return PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(c_->base.cacheStatus);
    }
    // Prunes without re-timing. A maxCount of 0 means no maximum.
    int prune(int64_t now, int force, int32_t maxCount = 0) {
        const MOXNtpTime at{now, 0};
        // Starts with all bits set, so the comparison below fails unless the call writes the
        // states, which it must do even when it removes nothing.
        uint32_t states = 0xFFFFFFFFu;
        const int result = PRESCstReaderCollator_pruneAndUpdate(
            c_, &at, maxCount, 0, nullptr, 0, nullptr, force, &states, nullptr, nullptr);
        EXPECT_EQ(states, c_->readConditionStates);
        return result;
    }

    // A member, because the collator is created with its address and uses it from there on.
    PRESTypePlugin plugin_{};
    PRESCstReaderCollator *c_ = nullptr;
    std::unique_ptr<pavo::test::CollatorChecker> checker_;
    // Copied into the property by SetUp(), so a change takes effect with the next collator only.
    int32_t generateNoWriters_ = 1;
    // A plain function pointer, so a lambda assigned to it cannot capture anything from the test.
    void (*configure_)(PRESCstReaderCollatorProperty &) = nullptr;
};

// Entries are removed on expiry only if the walk runs at all, and the walk needs either force or
// timedPurge. The cases also fix the limits of that walk: equality counts as expired, and a
// maximum ends it early.
TEST_F(CollatorRemovalTest, ExpiryWalksOnlyWhenForcedOrTimedAndCountsUnreadSamples) {
    struct Case {
        const char *name;
        int timedPurge;
        int force;
        int64_t now;
        // Counted in samples, READ ones included. At 30 both entry 1 and entry 2 are due, but with
        // a maximum of 2 the two samples of entry 1 use it up and entry 2 stays. With 4 both go, 2
        // + 1 = 3 samples.
        int32_t maxCount;
        // Without a maximum it is 1 when something was removed. With one it is 1 only when the
        // maximum was reached, so removing three samples out of a maximum of 4 gives 0.
        int result;
        std::vector<int> left;
        int64_t expired; // NOT_READ samples removed on expiry
    };
    // Entry 1 expires at 12 (one of its two samples READ), entry 2 at 20,
    // entry 3 never.
    const Case cases[] = {
        {"neither forced nor timed", 0, 0, 30, 0, 0, {1, 2, 3}, 0},
        {"forced, before the expiry", 0, 1, 11, 0, 0, {1, 2, 3}, 0},
        {"forced, at the expiry", 0, 1, 12, 0, 1, {2, 3}, 1},
        {"timed, at the expiry", 1, 0, 12, 0, 1, {2, 3}, 1},
        {"maximum reached", 0, 1, 30, 2, 1, {2, 3}, 1},
        {"maximum not reached", 0, 1, 30, 4, 0, {3}, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
        commit(r,
               {.label = 1, .samples = 2, .reception = 10, .lifespan = {2, 0}, .readSamples = 1});
        commit(r, {.label = 2, .reception = 10, .lifespan = {10, 0}});
        commit(r, {.label = 3, .reception = 10});
        // Set on the live collator after the commits, so it affects only the prune that follows.
        c_->timedPurge = k.timedPurge;
        EXPECT_EQ(prune(k.now, k.force, k.maxCount), k.result);
        EXPECT_EQ(queue(), k.left);
        EXPECT_EQ(expiredCount(), k.expired);
        checkCounts();
    }
    // The last instance's entries gone, the instance leaves the list of
    // instances with entries and its read-condition bits clear.
    TearDown();
    SetUp();
    PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
    // Expires at 1 + 1 = 2, the time given to prune() below.
    commit(r, {.label = 1, .reception = 1, .lifespan = {1, 0}});
    // Makes sure a bit was set in the first place; otherwise the zero checked after the prune
    // would prove nothing.
    EXPECT_NE(c_->readConditionStates, 0u);
    EXPECT_EQ(prune(2, 1), 1);
    EXPECT_EQ(c_->readConditionStates, 0u);
    EXPECT_EQ(REDAInlineList_getSize(&c_->instanceList), 0);
    EXPECT_EQ(c_->firstUnreadEntry, nullptr);
    EXPECT_EQ(c_->sampleCount, 0);
    checkCounts();
}

// Re-timing is checked on its own: each case gives one entry a known expiry, runs the update at
// time 0 so nothing is removed, and reads the entry's expiry and lifespan afterwards.
TEST_F(CollatorRemovalTest, UpdateRetimesTheEntriesOfItsMode) {
    struct Case {
        const char *name;
        // Mode 0 selects by writer and replaces the lifespan. Mode 1 puts entries back to their
        // own lifespan. Modes 2 and 4 select entries whose instance is disposed or has no writers,
        // and apply a delay that starts at the state change.
        int32_t mode;
        int32_t state; // of the entry's instance
        bool validData;
        // With no key, modes 2 and 4 select by instance state alone.
        int keyKind;         // 0 none, 1 the entry's, 2 another
        MOXNtpTime lifespan; // of the entry (reception at 10)
        MOXNtpTime delay;
        // In mode 2 the earlier of two times wins: state change plus delay, and reception plus
        // lifespan. A delay of 5 gives 100 + 5 = 105 against 10 + 200 = 210, so 105. A delay of 80
        // gives 180 against 10 + 50 = 60, so 60. An entry without data ignores its lifespan and
        // gets 180.
        MOXNtpTime expiry; // after the update
        // Only mode 0 changes the lifespan itself, and it does so for an entry without data too,
        // although that entry's expiry stays.
        MOXNtpTime newLifespan;
    };
    const MOXNtpTime inf = kInfinite;
    // None of the cases computes 500, so finding it afterwards means the entry was left alone.
    const MOXNtpTime kSet{500, 0}; // the expiry before the update
    const Case cases[] = {
        {"mode 0: the writer's lifespan", 0, kAlive, true, 1, inf, {3, 0}, {13, 0}, {3, 0}},
        {"mode 0: infinite lifespan", 0, kAlive, true, 1, {3, 0}, inf, inf, inf},
        {"mode 0: another writer", 0, kAlive, true, 2, inf, {3, 0}, kSet, inf},
        {"mode 0: no data keeps its expiry", 0, kAlive, false, 1, inf, {3, 0}, kSet, {3, 0}},
        {"mode 1: back to the lifespan", 1, kAlive, true, 1, {4, 0}, inf, {14, 0}, {4, 0}},
        {"mode 1: no data never expires", 1, kAlive, false, 1, {4, 0}, inf, inf, {4, 0}},
        {"mode 1: another key", 1, kAlive, true, 2, {4, 0}, inf, kSet, {4, 0}},
        {"mode 2: delay earlier", 2, kDisposed, true, 0, {200, 0}, {5, 0}, {105, 0}, {200, 0}},
        {"mode 2: lifespan earlier", 2, kDisposed, true, 0, {50, 0}, {80, 0}, {60, 0}, {50, 0}},
        {"mode 2: no data", 2, kDisposed, false, 0, {50, 0}, {80, 0}, {180, 0}, {50, 0}},
        {"mode 2: its key", 2, kDisposed, true, 1, inf, {5, 0}, {105, 0}, inf},
        {"mode 2: another key", 2, kDisposed, true, 2, inf, {5, 0}, kSet, inf},
        {"mode 2: alive instance", 2, kAlive, true, 0, inf, {5, 0}, kSet, inf},
        {"mode 4: no writers", 4, kNoWriters, true, 0, inf, {5, 0}, {105, 0}, inf},
        {"mode 4: disposed instance", 4, kDisposed, true, 0, inf, {5, 0}, kSet, inf},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, k.state);
        // The starting point of the delay in modes 2 and 4. It is set by hand because instance()
        // changes the state without giving a time.
        r->stateChangeTime = MOXNtpTime{100, 0};
        PRESCstReaderCollatorEntry *e = commit(
            r, {.label = 7, .validData = k.validData, .reception = 10, .lifespan = k.lifespan});
        // Has to follow the commit, which computes an expiry from the lifespan.
        e->expiryTime = kSet;
        MIGRtpsGuid writer = e->writerGuid;
        unsigned char keyHash[16];
        std::memcpy(keyHash, e->keyHash.value, sizeof(keyHash));
        // Both the writer and the key are made different; the mode decides below which of them is
        // passed.
        if (k.keyKind == 2) {
            writer.objectId = 8;
            keyHash[0] = 2;
        }
        // The key argument is untyped and its meaning depends on the mode: a writer GUID for mode
        // 0, the 16 bytes of a key hash for the others. Passing the wrong kind would still
        // compile.
        const void *key = k.keyKind == 0 ? nullptr
                          : k.mode == 0  ? static_cast<const void *>(&writer)
                                         : keyHash;
        // Earlier than every expiry in the table, so the prune in the same call leaves the entry
        // in place and e can still be read.
        const MOXNtpTime now{0, 0};
        EXPECT_EQ(PRESCstReaderCollator_pruneAndUpdate(c_, &now, 0, 1, key, k.mode, &k.delay, 1,
                                                       nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(MOXNtpTime_compare(e->expiryTime, k.expiry), 0)
            << e->expiryTime.sec << "." << e->expiryTime.frac;
        EXPECT_EQ(MOXNtpTime_compare(e->lifespan, k.newLifespan), 0);
    }
}

// Follows one instance through dispose and back to alive, with a second instance as a control.
// Each update both re-times and prunes, so an entry can be moved to an earlier time and removed in
// one call.
TEST_F(CollatorRemovalTest, DisposedSamplesExpireFiveSecondsAfterTheDisposeUntilAliveAgain) {
    // A dispose at 100 with a disposed-samples delay of 5 s: an entry whose
    // lifespan ends at 110 now goes at 105, one that ends at 102 still at
    // 102; alive again, they return to their own lifespans.
    PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
    PRESCstReaderCollatorRegisteredKeyedEntry *other = instance(2, kAlive);
    PRESCstReaderCollatorEntry *late =
        commit(r, {.label = 1, .reception = 90, .lifespan = {20, 0}});
    commit(r, {.label = 2, .reception = 99, .lifespan = {3, 0}});
    // Has the same lifespan as the first entry but another key, so the updates below must not
    // touch it.
    commit(other, {.label = 3, .reception = 90, .lifespan = {20, 0}});
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, PRES_VIEW_STATE_NEW, kDisposed,
                                                        nullptr, nullptr, "test"),
              1);
    r->stateChangeTime = MOXNtpTime{100, 0};
    const MOXNtpTime delay{5, 0};
    // Points into the key record of r, which stays valid because the instance is not removed in
    // this test.
    const unsigned char *key = r->instance->keyHash.value;
    const auto update = [&](int64_t now, int32_t mode) {
        const MOXNtpTime at{now, 0};
        return PRESCstReaderCollator_pruneAndUpdate(c_, &at, 0, 1, key, mode, &delay, 1, nullptr,
                                                    nullptr, nullptr);
    };
    // At 101 neither time has come: the first entry is now due at 105, the second still at 99 + 3
    // = 102.
    EXPECT_EQ(update(101, kDisposed), 0);
    EXPECT_EQ(late->expiryTime.sec, 105);
    // Equality is enough, so the second entry goes at exactly 102.
    EXPECT_EQ(update(102, kDisposed), 1);
    EXPECT_EQ(queue(), (std::vector<int>{1, 3}));
    ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, PRES_VIEW_STATE_NEW, kAlive, nullptr,
                                                        nullptr, "test"),
              1);
    // Mode 1 drops the dispose delay, and the first entry is back at 90 + 20 = 110. Had it kept
    // 105, the next check would fail.
    EXPECT_EQ(update(104, 1), 0);
    EXPECT_EQ(late->expiryTime.sec, 110);
    // Takes the first entry and the control together, both due at 110. With the one removed at 102
    // that makes the three expired samples checked below.
    EXPECT_EQ(prune(110, 1), 1);
    EXPECT_EQ(queue(), (std::vector<int>{}));
    EXPECT_EQ(expiredCount(), 3);
    checkCounts();
}

// Setting the policy must re-time and prune in the same call, without waiting for a later prune. A
// delay of 4 ends at 100 + 4 = 104, which is now, so the entry goes; a delay of 5 ends at 105 and
// the entry stays with the new expiry.
TEST_F(CollatorRemovalTest, AChangedLifecycleSampleDelayRetimesAtOnce) {
    struct Case {
        const char *name;
        MOXNtpTime disposedDelay;
        MOXNtpTime noWritersDelay;
        std::vector<int> left;
        // Not looked at when the disposed instance's entry is removed, hence the 0 in that case.
        int64_t expiry; // of the disposed instance's entry, when it is left
    };
    // A disposed and a no-writers instance changed state at 100, each with
    // one entry; now is 104.
    const Case cases[] = {
        {"disposed delay 5", {5, 0}, kInfinite, {1, 2}, 105},
        {"disposed delay 4: expires at equality", {4, 0}, kInfinite, {2}, 0},
        {"no-writers delay 3", kInfinite, {3, 0}, {1}, kInfinite.sec},
        {"unchanged", kInfinite, kInfinite, {1, 2}, kInfinite.sec},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *disposed = instance(1, kDisposed);
        PRESCstReaderCollatorRegisteredKeyedEntry *noWriters = instance(2, kNoWriters);
        disposed->stateChangeTime = MOXNtpTime{100, 0};
        noWriters->stateChangeTime = MOXNtpTime{100, 0};
        PRESCstReaderCollatorEntry *e = commit(disposed, {.label = 1, .reception = 90});
        commit(noWriters, {.label = 2, .reception = 90});
        // A copy of the policy in force, so only the two delays set below can differ from it.
        PRESReaderDataLifecycleQosPolicy policy = c_->property.readerDataLifecycle;
        // The cases rest on both delays starting out infinite: a delay left at kInfinite then
        // counts as unchanged.
        ASSERT_TRUE(MOXNtpTime_isInfinite(policy.autopurgeDisposedSamplesDelay));
        ASSERT_TRUE(MOXNtpTime_isInfinite(policy.autopurgeNoWriterSamplesDelay));
        policy.autopurgeDisposedSamplesDelay = k.disposedDelay;
        policy.autopurgeNoWriterSamplesDelay = k.noWritersDelay;
        const MOXNtpTime now{104, 0};
        uint32_t states = 0;
        PRESCstReaderCollator_setReaderDataLifecyclePolicy(c_, &policy, &now, &states, nullptr,
                                                           nullptr);
        EXPECT_EQ(states, c_->readConditionStates);
        EXPECT_EQ(queue(), k.left);
        // When the entry was removed its record is back in the pool, so e may be read only while
        // label 1 is still queued.
        if (!k.left.empty() && k.left[0] == 1) {
            EXPECT_EQ(e->expiryTime.sec, k.expiry);
        }
        checkCounts();
    }
}

// Like the general prune, but limited to the entries of one instance. An expired entry of another
// instance is there to show that the walk does not leave the one it was given.
TEST_F(CollatorRemovalTest, PruneByInstanceRemovesOnlyItsExpiredEntries) {
    struct Case {
        int32_t count;
        int result;
        std::vector<int> left;
    };
    // Entries 1 and 2 are due at 2 and 3, and now is 5. A count of 1 stops after entry 1; a count
    // of 2 takes both and is reached. With 3 both go but the count is not reached, so the result
    // is 0. With 0 there is no maximum and the result is 0 as well, unlike pruneAndUpdate, which
    // gives 1 there.
    const Case cases[] = {{1, 1, {2, 3, 4}}, {2, 1, {3, 4}}, {3, 0, {3, 4}}, {0, 0, {3, 4}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.count);
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
        PRESCstReaderCollatorRegisteredKeyedEntry *other = instance(2, kAlive);
        commit(r, {.label = 1, .reception = 1, .lifespan = {1, 0}});
        commit(r, {.label = 2, .reception = 1, .lifespan = {2, 0}});
        commit(r, {.label = 3, .reception = 1});
        // Due at 2, so it would go if the walk followed the application queue instead of the
        // instance's list.
        commit(other, {.label = 4, .reception = 1, .lifespan = {1, 0}});
        const MOXNtpTime now{5, 0};
        EXPECT_EQ(PRESCstReaderCollator_pruneByInstance(c_, r, &now, k.count, nullptr, nullptr),
                  k.result);
        EXPECT_EQ(queue(), k.left);
        checkCounts();
    }
}

// Fixes the order in which samples give way to an incoming one: first the incoming sample's own
// instance, then instances that keep at least one sample, and only then the last sample of an
// instance.
TEST_F(CollatorRemovalTest, HistoryDepthDropsOwnInstanceFirstThenInstancesThatKeepOne) {
    struct Case {
        const char *name;
        int key; // the incoming sample's instance, 0 unknown
        int32_t needed;
        // 1 only if the needed number was dropped. Samples already dropped are not put back when
        // it falls short: with 5 needed all four go and the result is 0.
        int result;
        int32_t dropped;
        // With the instance unknown and 1 needed, label 2 goes although label 1 is older, because
        // only A can lose one and keep another. With 2 needed A has a single sample left, so the
        // oldest of the last samples follows, label 1 of B, leaving 3 and 4.
        std::vector<int> left;
    };
    // Application queue: B1, A1, C1, A2 (instances A, B, C).
    const Case cases[] = {
        {"own instance first", 1, 1, 1, 1, {1, 3, 4}},
        {"own instance with one sample", 2, 1, 1, 1, {2, 3, 4}},
        {"unknown: an instance that keeps one", 0, 1, 1, 1, {1, 3, 4}},
        {"then the last sample of an instance", 0, 2, 1, 2, {3, 4}},
        {"not enough", 0, 5, 0, 4, {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *a = instance(1, kAlive);
        PRESCstReaderCollatorRegisteredKeyedEntry *b = instance(2, kAlive);
        PRESCstReaderCollatorRegisteredKeyedEntry *c = instance(3, kAlive);
        commit(b, {.label = 1});
        commit(a, {.label = 2});
        commit(c, {.label = 3});
        commit(a, {.label = 4});
        MIGRtpsKeyHash keyHash{};
        if (k.key != 0) {
            keyHash.value[0] = static_cast<unsigned char>(k.key);
            keyHash.length = 16;
        }
        // Both outputs start with values the call cannot produce here, so a call that leaves them
        // unwritten is noticed.
        int32_t dropped = -1;
        uint32_t states = 0xFFFFFFFFu;
        EXPECT_EQ(PRESCstReaderCollator_applyHistoryDepth(c_, &dropped, &states, &keyHash, nullptr,
                                                          k.needed, 0, nullptr),
                  k.result);
        EXPECT_EQ(dropped, k.dropped);
        EXPECT_EQ(states, c_->readConditionStates);
        EXPECT_EQ(queue(), k.left);
        // Equal to the dropped number only because no sample in this test was READ.
        EXPECT_EQ(depthCount(), k.dropped);
        checkCounts();
    }
}

// dropCollatorSamples takes the number wanted and the number to keep, and adds what it dropped to
// the caller's total. The test goes from an entry without data through a partial drop to one that
// empties its entry.
TEST_F(CollatorRemovalTest, DropTouchesOnlyEntriesWithDataAndKeepsWhatItIsAsked) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kDisposed);
    PRESCstReaderCollatorEntry *batch = commit(r, {.label = 1, .samples = 3, .readSamples = 1});
    PRESCstReaderCollatorEntry *dispose =
        commit(r, {.label = 2, .validData = false, .counted = false});
    int32_t dropped = 0;
    // Five are wanted, but an entry without data is passed over: the total stays 0 and the entry
    // stays queued.
    PRESCstReaderCollator_dropCollatorSamples(c_, &dropped, nullptr, nullptr, 5, dispose, 0, 0,
                                              nullptr);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(queue(), (std::vector<int>{1, 2}));
    // Keep 1 of the batch's 3: two go, the READ one uncounted.
    uint32_t states = 0;
    PRESCstReaderCollator_dropCollatorSamples(c_, &dropped, &states, nullptr, 5, batch, 1, 0,
                                              nullptr);
    EXPECT_EQ(dropped, 2);
    // The READ sample was the first in the batch and went with one unread sample, so two were
    // dropped and one is counted.
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(REDAInlineList_getSize(&batch->samples), 1);
    EXPECT_EQ(batch->readSampleCount, 0);
    EXPECT_EQ(c_->sampleCount, 1);
    checkCounts();
    // The last one emptied the entry: it goes, the dispose entry stays.
    PRESCstReaderCollator_dropCollatorSamples(c_, &dropped, &states, nullptr, 1, batch, 0, 0,
                                              nullptr);
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(queue(), (std::vector<int>{2}));
    EXPECT_EQ(r->invalidDataSample, dispose);
    checkCounts();
    // Removing the dispose entry clears the instance's invalid-data entry.
    PRESCstReaderCollator_removeCollatorEntry(c_, nullptr, nullptr, dispose, nullptr, 0, "test",
                                              nullptr);
    EXPECT_EQ(r->invalidDataSample, nullptr);
    EXPECT_EQ(c_->readConditionStates, 0u);
    checkCounts();
}

// A lent sample is memory the application still holds. Removing its entry takes the entry out of
// the queue and the instance at once but frees only the other samples, and the rest is settled
// when the loan ends.
TEST_F(CollatorRemovalTest, APartlyLentEntryIsUnlinkedAtOnceAndFreesOnlyItsUnlentSamples) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
    PRESCstReaderCollatorEntry *e = commit(r, {.label = 1, .samples = 3});
    commit(r, {.label = 2});
    // Picks the middle one of the three samples, so there are unlent samples to free on both sides
    // of it.
    auto *lent =
        reinterpret_cast<PRESCstReaderCollatorSample *>(REDAInlineList_getFirst(&e->samples)->next);
    // A loan is recorded both in the sample and in the entry, and the two have to be raised and
    // lowered together.
    lent->loanCount = 1;
    e->loanCount = 1;
    int32_t removed = 0;
    int64_t notRead = 0;
    PRESCstReaderCollator_removeCollatorEntry(c_, &removed, &notRead, e, nullptr, 1, "test",
                                              nullptr);
    // Freed samples only, while the unread count below covers the lent one too.
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(notRead, 3); // every sample left the bookkeeping unread
    EXPECT_EQ(e->unlinked, 1);
    EXPECT_EQ(queue(), (std::vector<int>{2}));
    EXPECT_EQ(REDAInlineList_getSize(&r->entries), 1);
    EXPECT_EQ(REDAInlineList_getSize(&e->samples), 0);
    // The lent sample is in no list any more; this mark is what tells that it has already left the
    // bookkeeping.
    EXPECT_EQ(lent->taken, 1);
    EXPECT_EQ(c_->polledCount, 1);
    // The lent sample still counts in the queue and its instance until its
    // loan ends.
    EXPECT_EQ(c_->sampleCount, 2);
    EXPECT_EQ(c_->totalSampleCount, 2);
    // The instance's counters part here: 4 samples were committed, the first counter fell by the
    // two freed to 2, while the third fell by all three to 1.
    EXPECT_EQ(r->sampleCounts[0], 2);
    EXPECT_EQ(r->sampleCounts[2], 1);
    EXPECT_NE(r->instance->registeredEntry, nullptr);
    // The checker recomputes the counts from the records, and the lent sample can no longer be
    // reached from the queue. It has to be told about it, and told again when the loan is over.
    checker_->setLent(r, 1, 1);
    checkCounts();
    // Removing it again while lent changes nothing.
    PRESCstReaderCollator_removeCollatorEntry(c_, &removed, &notRead, e, nullptr, 1, "test",
                                              nullptr);
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(c_->polledCount, 1);
    // The loan's end, as the finish will do it.
    lent->loanCount = 0;
    e->loanCount = 0;
    // Now the last sample is freed: removed goes from 2 to 3, but notRead stays at 3 because the
    // sample was counted there when the entry was unlinked.
    PRESCstReaderCollator_removeSampleFromCollatorEntry(c_, &removed, &notRead, e, lent, nullptr,
                                                        "test", nullptr);
    EXPECT_EQ(removed, 3);
    EXPECT_EQ(notRead, 3);
    EXPECT_EQ(c_->sampleCount, 1);
    // The entry was unlinked long ago and now has no samples, so nothing else would give it back
    // to the pool.
    PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
    checker_->setLent(r, 0, 0);
    checkCounts();
}

// Checks the sample without data that tells a reader of a state change: when it is generated, what
// it carries, and how it is counted and removed again. Its counterpart with a source entry is the
// next test.
TEST_F(CollatorRemovalTest, InvalidDataSamplesTellTheStateChange) {
    struct Case {
        const char *name;
        int32_t state;
        int32_t generateNoWriters;
        int added;
    };
    const Case cases[] = {
        {"disposed", kDisposed, 1, 1},
        {"no writers", kNoWriters, 1, 1},
        {"no writers, not generated", kNoWriters, 0, 0},
        {"disposed, no-writers samples not generated", kDisposed, 0, 1},
        {"alive (an instance-state response)", kAlive, 1, 1},
    };
    const MIGRtpsGuid writer{1, 2, 3, 0x102};
    const MIGRtpsGuid virtualWriter{4, 5, 6, 0x102};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        // Has to come before SetUp(), which hands the setting to the new collator.
        generateNoWriters_ = k.generateNoWriters;
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *data = instance(2, kAlive);
        commit(data, {.label = 1});
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, k.state);
        // Two different values, so the checks below would notice if the generation counts were
        // swapped or left at zero.
        r->disposedGenerationCount = 3;
        r->noWritersGenerationCount = 4;
        // Different from time below, so the checks can tell which of the two ends up in which
        // timestamp of the entry.
        const MOXNtpTime ts{7, 0};
        const MOXNtpTime time{8, 0};
        int added = -1;
        // Two samples are needed to check the order in the queue, the reception numbers, and that
        // removing one leaves the state bit that the other still supports.
        for (int round = 0; round < 2; ++round) { // the second on a new instance
            PRESCstReaderCollatorRegisteredKeyedEntry *target =
                round == 0 ? r : instance(static_cast<unsigned char>(3), k.state);
            PRESCstReaderCollator_addInvalidDataSample(c_, &added, target, nullptr, &ts, &time,
                                                       &writer, &virtualWriter, nullptr, nullptr,
                                                       nullptr, nullptr);
            EXPECT_EQ(added, k.added);
        }
        checkCounts();
        if (k.added == 0) {
            EXPECT_EQ(r->invalidDataSample, nullptr);
            // Only the data entry committed at the start.
            EXPECT_EQ(c_->polledCount, 1);
            continue;
        }
        PRESCstReaderCollatorEntry *e = r->invalidDataSample;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(c_->topicOrderLast->previousInTopicOrder, e);
        EXPECT_EQ(e->validData, 0);
        // Such a sample does not use up the resource limits, which is why sampleCount below stays
        // at 1 although polledCount reaches 3.
        EXPECT_EQ(e->countedInSampleCount, 0);
        EXPECT_EQ(std::memcmp(&e->keyHash, &r->instance->keyHash, sizeof(e->keyHash)), 0);
        // No source entry was passed, so there is no sequence number to take over and the value
        // stays at all ones.
        EXPECT_EQ(e->sequenceNumber.high, -1);
        EXPECT_EQ(e->firstSample.sequenceNumber.low, 0xFFFFFFFFu);
        EXPECT_EQ(pavo::pres::collator::compareGuid(e->writerGuid, writer), 0);
        EXPECT_EQ(pavo::pres::collator::compareGuid(e->originalWriterGuid, virtualWriter), 0);
        EXPECT_EQ(e->disposedGenerationCount, 3);
        EXPECT_EQ(e->noWritersGenerationCount, 4);
        EXPECT_EQ(e->receptionTimestamp.sec, 8);
        EXPECT_EQ(e->firstReceptionTimestamp.sec, 7);
        // Reception numbers begin at 0 here because commit() links its entry by hand without
        // drawing one.
        EXPECT_EQ(e->receptionSequenceNumber.low, 0u);
        EXPECT_EQ(c_->topicOrderLast->receptionSequenceNumber.low, 1u);
        EXPECT_EQ(MOXNtpTime_isInfinite(e->expiryTime), true);
        EXPECT_EQ(r->sampleCounts[0], 1);
        EXPECT_EQ(r->sampleCounts[1], 0);
        EXPECT_EQ(c_->sampleCount, 1); // only the data entry's
        EXPECT_EQ(c_->polledCount, 3);
        // NOT_READ, NEW, in the instance's state.
        const int bit = 1 + (k.state == kDisposed ? 4 : k.state == kNoWriters ? 8 : 0);
        EXPECT_NE(c_->readConditionStates & (1u << bit), 0u);
        PRESCstReaderCollator_removeInvalidDataSample(c_, r, nullptr, nullptr);
        EXPECT_EQ(r->invalidDataSample, nullptr);
        EXPECT_EQ(r->sampleCounts[0], 0);
        EXPECT_EQ(c_->polledCount, 2);
        // The other instance in the same state still has its sample.
        EXPECT_NE(c_->readConditionStates & (1u << bit), 0u);
        checkCounts();
        PRESCstReaderCollator_removeInvalidDataSample(c_, r, nullptr, nullptr); // none: no-op
    }
}

// With a source entry the new sample takes over its identity, and its source timestamp is kept
// only if it does not go back behind what the instance has already seen.
TEST_F(CollatorRemovalTest, AnInvalidDataSampleCopiesItsSourceAndKeepsSourceOrder) {
    PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kNoWriters);
    // The newest source time seen so far, which the cases are compared with: 5 is older, 10 is a
    // tie, 20 is newer.
    r->instance->lastSourceTimestamp = MOXNtpTime{10, 0};
    PRESCstReaderCollatorEntry *source = commit(r, {.label = 9});
    source->sequenceNumber = REDASequenceNumber{0, 42};
    // Different from the writer GUID that commit() set, so the check on lastWriterGuid can tell
    // which of the two was taken.
    source->originalWriterGuid = MIGRtpsGuid{7, 7, 7, 0x102};
    source->sourceGuid = MIGRtpsGuid{8, 8, 8, 0x102};
    const MOXNtpTime time{20, 0};
    struct Case {
        int64_t sourceTimestamp;
        int kept; // the timestamp stays present
    };
    // A tie loses: the entry has no remote writer queue to order it by.
    const Case cases[] = {{5, 0}, {10, 0}, {20, 1}};
    // The rounds share one instance, with no new SetUp(), so their order matters: 20 moves the
    // instance's last source timestamp on and has to come last.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sourceTimestamp);
        const MOXNtpTime ts{k.sourceTimestamp, 0};
        int added = 0;
        PRESCstReaderCollator_addInvalidDataSample(c_, &added, r, &ts, &time, &time, nullptr,
                                                   nullptr, source, nullptr, nullptr, nullptr);
        ASSERT_EQ(added, 1);
        PRESCstReaderCollatorEntry *e = r->invalidDataSample;
        EXPECT_EQ(e->sequenceNumber.low, 42u);
        EXPECT_EQ(e->writerGuid.objectId, 9u);
        EXPECT_EQ(pavo::pres::collator::compareGuid(e->sourceGuid, source->sourceGuid), 0);
        EXPECT_EQ(e->firstSample.sourceTimestampSet, k.kept);
        // A timestamp that lost must not move the instance's own one, which stays at 10.
        EXPECT_EQ(r->instance->lastSourceTimestamp.sec, k.kept ? k.sourceTimestamp : 10);
        if (k.kept) {
            EXPECT_EQ(pavo::pres::collator::compareGuid(r->instance->lastWriterGuid,
                                                        source->originalWriterGuid),
                      0);
        }
        checkCounts();
        // Clears the instance's pointer, so the next round adds a sample of its own.
        PRESCstReaderCollator_removeInvalidDataSample(c_, r, nullptr, nullptr);
    }
}

// When the instance limit is reached, a new key can take the place of an empty instance. An
// instance whose only sample has expired has to count as empty, which needs the pruning to run
// before the limit is checked.
TEST_F(CollatorRemovalTest, AnInstanceEmptiedByExpiryBecomesTheReplacement) {
    TearDown();
    configure_ = [](PRESCstReaderCollatorProperty &p) {
        // The two instances registered below fill this limit, so the third key needs a
        // replacement.
        p.instances = {2, 2, 1};
        p.instanceReplacement[0] = 0; // alive: none
        p.instanceReplacement[1] = 1; // disposed: empty
        p.instanceReplacement[2] = 1; // no writers: empty
        // Time alone then does not purge the instance without writers, and its place becomes free
        // only through replacement.
        p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = kInfinite;
    };
    SetUp();
    // Expired entries are not looked for in an unforced prune unless this is set.
    c_->timedPurge = 1;
    PRESCstReaderCollatorRegisteredKeyedEntry *alive = instance(1, kAlive);
    PRESCstReaderCollatorRegisteredKeyedEntry *gone = instance(2, kNoWriters);
    commit(alive, {.label = 1, .reception = 1});
    // Due at 1 + 4 = 5, between the two attempts made below.
    commit(gone, {.label = 2, .reception = 1, .lifespan = {4, 0}});
    int32_t failKind = 0;
    PRESCstReaderCollatorEntry *incoming =
        PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 0, 0, 0, 0, 0);
    ASSERT_NE(incoming, nullptr);
    // A third key, known to neither instance.
    incoming->keyHash.value[0] = 3;
    incoming->keyHash.length = 16;
    incoming->keyHashKind = 1;
    const auto assertAt = [&](int64_t now) {
        const MOXNtpTime at{now, 0};
        int created = 0;
        int registered = 0;
        return PRESCstReaderCollator_assertInstance(c_, &created, &registered, incoming, nullptr,
                                                    &at, nullptr, 1, nullptr);
    };
    {
        pavo::test::LogCapture log(PRESLog_setBitmaps);
        // At 4 the sample is still there, so no instance is empty. The alive one may not be
        // replaced at all, and the attempt fails with a logged message that names the limit.
        EXPECT_EQ(assertAt(4), nullptr);
        EXPECT_TRUE(log.contains("ResourceLimitsQosPolicy.max_instances")) << log.all("\n");
        EXPECT_TRUE(log.contains("Consider increasing the max_instances")) << log.all("\n");
    }
    EXPECT_EQ(queue(), (std::vector<int>{1, 2}));
    // At 5 the no-writers instance's sample has expired: the pruning before
    // the limit check empties it and it is chosen.
    PRESCstReaderCollatorKeyedEntry *third = assertAt(5);
    ASSERT_NE(third, nullptr);
    // The instance is only marked here. It is still registered, so its record can be compared.
    EXPECT_EQ(c_->pendingReplacement, gone->instance);
    EXPECT_EQ(queue(), (std::vector<int>{1}));
    EXPECT_EQ(expiredCount(), 1);
    // It was never linked into the queue or an instance, so the test has to give it back itself.
    PRESCstReaderCollator_returnCollatorEntry(c_, incoming, nullptr);
    checkCounts();
}

// Purging an instance removes its entries in both cases, with data or without. A lent sample still
// refers to its instance, so the instance itself stays registered until the loan has ended and a
// second purge succeeds.
TEST_F(CollatorRemovalTest, RemovingAnInstanceRemovesItsEntriesUnlessASampleIsLent) {
    for (const bool lent : {false, true}) {
        SCOPED_TRACE(lent ? "lent" : "not lent");
        TearDown();
        SetUp();
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
        PRESCstReaderCollatorRegisteredKeyedEntry *other = instance(2, kAlive);
        PRESCstReaderCollatorEntry *e = commit(r, {.label = 1, .samples = 2});
        commit(other, {.label = 2});
        commit(r, {.label = 3, .validData = false, .counted = false});
        if (lent) {
            // One of the entry's two samples is lent: the other can be freed, this one cannot.
            e->loanCount = 1;
            e->firstSample.loanCount = 1;
        }
        PRESInstanceHandle handle{};
        PRESCstReaderCollator_getInstanceHandle(c_, &handle, r);
        // A result of 0 does not mean that nothing happened: the queue has lost both entries of
        // the instance all the same.
        EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), lent ? 0 : 1);
        EXPECT_EQ(queue(), (std::vector<int>{2}));
        EXPECT_EQ(c_->registeredInstanceCount, lent ? 2 : 1);
        if (!lent) {
            checkCounts();
        } else {
            // The lent sample still counts in its instance.
            EXPECT_EQ(r->sampleCounts[0], 1);
            EXPECT_EQ(REDAInlineList_getSize(&r->entries), 0);
            checker_->setLent(r, 1, 1);
            checkCounts();
            // Done before the sample is given back, so the last check does not expect a loan that
            // is over.
            checker_->setLent(r, 0, 0);
            // The loan's end, as the finish will do it.
            e->loanCount = 0;
            e->firstSample.loanCount = 0;
            // The sample has to be removed before the entry goes back to the pool, and both before
            // the second purge.
            PRESCstReaderCollator_removeSampleFromCollatorEntry(
                c_, nullptr, nullptr, e, &e->firstSample, nullptr, "test", nullptr);
            PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
            EXPECT_EQ(r->sampleCounts[0], 0);
            EXPECT_EQ(PRESCstReaderCollator_purgeInstance(c_, &handle, nullptr), 1);
            EXPECT_EQ(c_->registeredInstanceCount, 1);
            checkCounts();
        }
    }
}

// Removing a writer from an instance changes the state only if it was the last active one, and a
// disposed instance changes only if unregistering is propagated. The cases keep apart three things
// that often go together: the state change, the new sample and the result.
TEST_F(CollatorRemovalTest, AWriterLeavingAnInstance) {
    struct Case {
        const char *name;
        int32_t state;
        int32_t propagateUnregister;
        int writers; // 0: the writer has no record
        bool inactive;
        int32_t generate; // no-writers samples
        int32_t after;
        // Tells whether a sample was added, not whether the state changed: with generation
        // switched off the instance goes to no writers and the result is still 0.
        int result;
        bool sample; // an invalid-data sample after
        // Moves to 1 only when a disposed instance turns into one without writers.
        int32_t disposedGeneration;
    };
    const Case cases[] = {
        {"the last active writer", kAlive, 0, 1, false, 1, kNoWriters, 1, true, 0},
        {"another writer stays", kAlive, 0, 2, false, 1, kAlive, 0, false, 0},
        {"an inactive writer", kAlive, 0, 1, true, 1, kAlive, 0, false, 0},
        {"no record", kAlive, 0, 0, false, 1, kAlive, 0, false, 0},
        {"disposed stays disposed", kDisposed, 0, 1, false, 1, kDisposed, 0, true, 0},
        {"disposed, unregister propagated", kDisposed, 1, 1, false, 1, kNoWriters, 1, true, 1},
        {"no no-writers sample", kAlive, 0, 1, false, 0, kNoWriters, 0, false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        generateNoWriters_ = k.generate;
        configure_ = [](PRESCstReaderCollatorProperty &p) {
            p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = kInfinite;
        };
        SetUp();
        c_->property.propagateUnregisterOfDisposedInstances = k.propagateUnregister;
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, kAlive);
        commit(r, {.label = 1});
        PRESCstReaderCollatorRemoteWriterQueue *writers[2]{};
        // Both writers exist in each case, but only the first k.writers are attached to the
        // instance. With 0 the call below gets a writer the instance has no record of.
        for (int i = 0; i < 2; ++i) {
            pavo::test::TestRemoteWriterShape shape;
            shape.guid = MIGRtpsGuid{1, 1, 1, static_cast<uint32_t>(0x102 + i)};
            writers[i] = pavo::test::newTestRemoteWriter(c_, shape);
            ASSERT_NE(writers[i], nullptr);
            if (i < k.writers) {
                ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, writers[i]),
                          nullptr);
            }
        }
        if (k.inactive) {
            // As the writer's inactivation leaves it when the instance has
            // another reason to stay alive.
            writers[0]->inactiveSince = MOXNtpTime{1, 0};
            --r->aliveWriterCount;
        }
        const MOXNtpTime at{30, 0};
        // The dispose sample is added without a writer and at 30, so the GUID of the leaving
        // writer and the time 40 checked below can only come from the removal.
        if (k.state == kDisposed) {
            ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, PRES_VIEW_STATE_NEW,
                                                                kDisposed, nullptr, &at, "test"),
                      1);
            int added = 0;
            PRESCstReaderCollator_addInvalidDataSample(c_, &added, r, nullptr, &at, &at, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_EQ(added, 1);
        }
        const MOXNtpTime now{40, 0};
        uint32_t states = 0;
        EXPECT_EQ(PRESCstReaderCollator_removeRemoteWriterInstance(
                      c_, r, writers[0], nullptr, &now, &now, &states, nullptr, nullptr, nullptr),
                  k.result);
        // Without a record the call returns before it writes the states, so the 0 set above is
        // still there.
        EXPECT_EQ(states, k.writers > 0 ? c_->readConditionStates : 0u);
        EXPECT_EQ(r->instanceState, k.after);
        EXPECT_EQ(r->invalidDataSample != nullptr, k.sample);
        if (k.result == 1) {
            // A new sample (the dispose sample had no writer).
            EXPECT_EQ(pavo::pres::collator::compareGuid(r->invalidDataSample->writerGuid,
                                                        writers[0]->writerGuid),
                      0);
        }
        if (k.after == kNoWriters) {
            EXPECT_EQ(r->stateChangeTime.sec, 40);
        }
        EXPECT_EQ(r->disposedGenerationCount, k.disposedGeneration);
        EXPECT_EQ(REDAInlineList_getSize(&r->instance->remoteWriters),
                  k.writers > 0 ? k.writers - 1 : 0);
        // A record is linked from both the instance and the writer, and both lists have to lose
        // it.
        EXPECT_EQ(REDAInlineList_getSize(&writers[0]->instances), 0);
        checkCounts();
        // In the case with two writers one record is still attached; it is detached before the
        // next round deletes the collator.
        PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, r->instance);
    }
}

// An incoming dispose or unregister takes effect on the instance although its own entry is not
// queued. What the reader sees is a generated sample without data, and only when the state really
// changed.
TEST_F(CollatorRemovalTest, ADisposeOrUnregisterNotStoredAsASample) {
    struct Case {
        const char *name;
        // A bit mask, stored as it is in the entry's lifecycleBits.
        int32_t status; // 1 unregister, 2 dispose, 3 both
        int32_t state;
        // Decides whether a dispose reaches an instance that has no writers left. If it does, the
        // instance becomes NEW again and its no-writers generation goes from 0 to 1.
        int32_t propagateDispose;
        int32_t view;
        bool fromWriter;
        int32_t after;
        int32_t viewAfter;
        int32_t noWritersGeneration;
        bool sample;
    };
    constexpr int32_t kNew = PRES_VIEW_STATE_NEW;
    constexpr int32_t kNotNew = PRES_VIEW_STATE_NOT_NEW;
    const Case cases[] = {
        {"dispose an alive instance", 2, kAlive, 0, kNew, true, kDisposed, kNew, 0, true},
        {"dispose a disposed one", 2, kDisposed, 0, kNew, false, kDisposed, kNew, 0, false},
        {"no writers, not propagated", 2, kNoWriters, 0, kNotNew, false, kNoWriters, kNotNew, 0,
         false},
        {"no writers, propagated", 2, kNoWriters, 1, kNotNew, false, kDisposed, kNew, 1, true},
        {"a new instance", 2, 0, 0, kNew, false, kDisposed, kNew, 0, true},
        {"unregister", 1, kAlive, 0, kNew, true, kNoWriters, kNew, 0, true},
        {"unregister without a writer", 1, kAlive, 0, kNew, false, kAlive, kNew, 0, false},
        {"dispose and unregister", 3, kAlive, 0, kNew, true, kDisposed, kNew, 0, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        configure_ = [](PRESCstReaderCollatorProperty &p) {
            p.readerDataLifecycle.autopurgeNoWriterInstancesDelay = kInfinite;
        };
        SetUp();
        c_->property.propagateDisposeOfUnregisteredInstances = k.propagateDispose;
        PRESCstReaderCollatorRegisteredKeyedEntry *r = instance(1, k.state);
        // instance() leaves the view state at NEW, so another one takes a second change with the
        // same instance state.
        if (k.view != kNew) {
            ASSERT_EQ(PRESCstReaderCollator_changeInstanceState(c_, r, k.view, k.state, nullptr,
                                                                nullptr, "test"),
                      1);
        }
        if (k.state != 0) { // a new instance has no sample yet
            commit(r, {.label = 1});
        }
        PRESCstReaderCollatorRemoteWriterQueue *writer = pavo::test::newTestRemoteWriter(c_);
        ASSERT_NE(writer, nullptr);
        if (k.fromWriter) {
            ASSERT_NE(PRESCstReaderCollator_assertRemoteWriterInstance(c_, r, writer), nullptr);
        }
        int32_t failKind = 0;
        // Serves only to carry the lifecycle bits and the source timestamp into the call. It is
        // not linked anywhere and is given back right after.
        PRESCstReaderCollatorEntry *e =
            PRESCstReaderCollator_getCollatorEntry(c_, &failKind, 1, 0, 1, 0, 0);
        ASSERT_NE(e, nullptr);
        e->lifecycleBits = k.status;
        // Differs from now, so the generated sample's source time (35) and the instance's change
        // time (40) can be told apart.
        e->firstSample.sourceTimestamp = MOXNtpTime{35, 0};
        e->firstSample.sourceTimestampSet = 1;
        const MOXNtpTime now{40, 0};
        uint32_t states = 0;
        PRESCstReaderCollator_handleDisposeUnregisterActions(
            c_, e, r, &now, &now, k.fromWriter ? writer : nullptr, &states, nullptr, nullptr);
        PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
        EXPECT_EQ(states, c_->readConditionStates);
        EXPECT_EQ(r->instanceState, k.after);
        EXPECT_EQ(r->viewState, k.viewAfter);
        EXPECT_EQ(r->noWritersGenerationCount, k.noWritersGeneration);
        EXPECT_EQ(r->invalidDataSample != nullptr, k.sample);
        if (k.sample) {
            EXPECT_EQ(r->invalidDataSample->firstSample.sourceTimestamp.sec, 35);
        }
        // An instance that was disposed before does not change state, so its change time is not
        // expected to move.
        if (k.after == kDisposed && k.state != kDisposed) {
            EXPECT_EQ(r->stateChangeTime.sec, 40);
        }
        // A dispose alone leaves the writer attached. An unregister detaches it, also when it
        // comes together with a dispose (status 3), where the instance still ends as disposed.
        EXPECT_EQ(REDAInlineList_getSize(&r->instance->remoteWriters),
                  k.fromWriter && k.status == 2 ? 1 : 0);
        checkCounts();
        PRESCstReaderCollator_removeRemoteWritersPerInstance(c_, r->instance);
    }
}

} // namespace
