// The commit of a remote writer's held entries: sequence-number order across
// the commit-from number, coherent-set completeness and committability, the
// protocol's loss notices, and the retry of samples the queue refused.
#include <gtest/gtest.h>

#include <vector>

#include "cstReaderCollatorFixture.h"
#include "pres/pres_psReaderQueue.h"

namespace {

using pavo::test::CollatorFixture;
using pavo::test::CommitResult;
using pavo::test::HeldShape;

class CollatorCommitTest : public CollatorFixture {
  protected:
    // A reliable reader; coherent access when asked.
    void buildWith(bool coherent, bool dropIncomplete,
                   const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        build([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            p.presentation = {0, coherent ? 1 : 0, 0, dropIncomplete ? 1 : 0};
            if (more) {
                more(p);
            }
        });
        w_ = writer();
    }
    static void keepAll(PRESCstReaderCollatorProperty &p, int32_t perInstance) {
        p.history = {1, 32};
        p.maxSamplesPerInstance = perInstance;
    }
    // Plain data entries, one sample each.
    void holdPlain(std::initializer_list<int64_t> sns, int key = 1) {
        for (int64_t sn : sns) {
            ASSERT_NE(hold(w_, {.sn = sn, .key = key, .values = {static_cast<int>(sn)}}), nullptr);
        }
    }
    Entry *heldEntry(int64_t sn) const {
        for (REDASkiplistNode *n = w_->entries.head->forward[0]; n != nullptr; n = n->forward[0]) {
            auto *e = static_cast<Entry *>(n->userData);
            if (REDASequenceNumber_toInt64(&e->sequenceNumber) == sn) {
                return e;
            }
        }
        return nullptr;
    }
    bool inRetryList() const { return w_->inRetryList != 0; }

    Writer *w_ = nullptr;
};

TEST_F(CollatorCommitTest, TheCompletenessOfACoherentSet) {
    struct Held {
        int64_t sn;
        int64_t set; // -1 none
        int samples; // 0: carries nothing
        int64_t firstSample = -1;
    };
    struct Case {
        const char *name;
        std::vector<Held> held;
        int64_t endedSetMark;
        int64_t incompleteBound; // -1 unknown
        std::vector<int32_t> states;
    };
    const Case cases[] = {
        {"data two above", {{1, 1, 1}, {2, 1, 1}, {4, -1, 1}}, 1, -1, {2, 2, 0}},
        {"an empty entry two above", {{1, 1, 1}, {2, 1, 1}, {4, -1, 0}}, 1, -1, {1, 1, 0}},
        {"an empty entry right after", {{1, 1, 1}, {2, 1, 1}, {3, -1, 0}}, 1, -1, {2, 2, 0}},
        {"the next set one above", {{1, 1, 1}, {2, 1, 1}, {3, 3, 1}}, 1, -1, {2, 2, 0}},
        {"the next set two above", {{1, 1, 1}, {2, 1, 1}, {4, 4, 1}}, 1, -1, {2, 2, 0}},
        {"the next set three above", {{1, 1, 1}, {2, 1, 1}, {5, 5, 1}}, 1, -1, {1, 1, 0}},
        {"a first sample not the set's", {{2, 1, 1}, {3, 1, 1}, {4, -1, 1}}, 1, -1, {1, 1, 0}},
        {"a hole", {{1, 1, 1}, {3, 1, 1}, {4, -1, 1}}, 1, -1, {1, 1, 0}},
        {"a batch", {{1, 1, 3}, {2, -1, 1, 4}}, 1, -1, {2, 0}},
        {"the set may still grow", {{1, 1, 1}, {2, 1, 1}, {3, -1, 1}}, 0, -1, {0, 0, 0}},
        {"below the incomplete-set bound", {{1, 1, 1}, {2, 1, 1}, {3, -1, 1}}, 1, 2, {1, 0, 0}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(true, false);
        for (const Held &h : k.held) {
            HeldShape shape;
            shape.sn = h.sn;
            shape.coherentSet = h.set;
            shape.firstSampleSn = h.firstSample;
            shape.key = h.samples > 0 ? 1 : 0;
            shape.values.assign(static_cast<size_t>(h.samples), 7);
            ASSERT_NE(hold(w_, shape), nullptr);
        }
        w_->endedSetMark = sn(k.endedSetMark);
        if (k.incompleteBound >= 0) {
            w_->incompleteSetBound = sn(k.incompleteBound);
        }
        PRESCstReaderCollatorRemoteWriterQueue_processCoherentSetSamples(
            w_, w_->entries.head->forward[0]);
        std::vector<int32_t> states;
        for (const Held &h : k.held) {
            states.push_back(heldEntry(h.sn)->coherentSetState);
        }
        EXPECT_EQ(states, k.states);
    }
}

TEST_F(CollatorCommitTest, InOrderAcrossTheCommitFromNumberThenUpToTheFirstGap) {
    struct Case {
        int64_t from;
        std::vector<int> visible;
        std::vector<int64_t> held;
        uint32_t inOrderMark;
    };
    const Case cases[] = {
        {5, {1, 3, 5, 6}, {8}, 7},
        {1, {1}, {3, 5, 6, 8}, 2},
        {9, {1, 3, 5, 6, 8}, {}, 9},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.from);
        buildWith(false, false);
        holdPlain({1, 3, 5, 6, 8});
        const CommitResult r = walk(w_, k.from);
        EXPECT_EQ(r.available, 1);
        EXPECT_EQ(r.stopped, 0);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(queue(), k.visible);
        EXPECT_EQ(heldSns(w_), k.held);
        EXPECT_EQ(w_->inOrderMark.low, k.inOrderMark);
        EXPECT_EQ(w_->nextCommittalSequenceNumber.low, k.inOrderMark);
        check("walked");
    }
}

// Instance 1 is full (one sample per instance, keep all), so sample 2 is
// refused and the walk holds it; a set with a hole follows, then a plain
// sample that ends the set.
TEST_F(CollatorCommitTest, AnIncompleteSetIsDroppedOrCommittedOnceItHasEnded) {
    for (const bool drop : {true, false}) {
        SCOPED_TRACE(drop ? "dropped" : "kept");
        buildWith(true, drop, [](PRESCstReaderCollatorProperty &p) { keepAll(p, 1); });
        commitData(w_, 1); // the protocol starts the writer at 1
        holdPlain({1});
        ASSERT_EQ(commitData(w_, 1).available, 1);
        holdPlain({2});
        ASSERT_NE(hold(w_, {.sn = 3, .key = 2, .values = {3}, .coherentSet = 3}), nullptr);
        ASSERT_NE(hold(w_, {.sn = 5, .key = 4, .values = {5}, .coherentSet = 3}), nullptr);
        holdPlain({6}, 3);
        const CommitResult first = commitData(w_, 7);
        EXPECT_GT(first.rejected, 0);
        EXPECT_EQ(first.rejectedReason, 3);
        EXPECT_EQ(first.lost, drop ? 2 : 0);
        EXPECT_EQ(first.lostReason, drop ? 4 : 0);
        EXPECT_EQ(heldSns(w_),
                  drop ? (std::vector<int64_t>{2, 6}) : (std::vector<int64_t>{2, 3, 5, 6}));
        EXPECT_TRUE(inRetryList());
        check("held behind the refused sample");

        // Room in instance 1: the service's retry-commit event commits the
        // rest, an incomplete set that has ended like a complete one.
        PRESCstReaderCollator_removeCollatorEntry(c_, nullptr, nullptr, c_->topicOrderFirst,
                                                  changes_, 0, "take", nullptr);
        const CommitResult retried = retryCommitEvent();
        EXPECT_EQ(retried.available, 1);
        EXPECT_EQ(retried.lost, 0);
        EXPECT_EQ(retried.rejected, 0);
        EXPECT_EQ(queue(), drop ? (std::vector<int>{2, 6}) : (std::vector<int>{2, 3, 5, 6}));
        EXPECT_TRUE(heldSns(w_).empty());
        EXPECT_FALSE(inRetryList());
        check("committed");
    }
}

TEST_F(CollatorCommitTest, ASetAgainstTheInstanceLimit) {
    // Entries 1 to 3 (four samples, 2 a batch) put three entries into
    // instance 1; 4 ends the set.
    const auto holdSet = [this](int key) {
        ASSERT_NE(hold(w_, {.sn = 1, .key = key, .values = {1}, .coherentSet = 1}), nullptr);
        ASSERT_NE(
            hold(w_, {.sn = 2, .key = key, .values = {2, 3}, .coherentSet = 1, .firstSampleSn = 2}),
            nullptr);
        ASSERT_NE(
            hold(w_, {.sn = 3, .key = key, .values = {4}, .coherentSet = 1, .firstSampleSn = 4}),
            nullptr);
        ASSERT_NE(hold(w_, {.sn = 4, .key = 2, .values = {9}, .firstSampleSn = 5}), nullptr);
    };
    // Keep all, two per instance: never committable, lost whole.
    buildWith(true, false, [](PRESCstReaderCollatorProperty &p) { keepAll(p, 2); });
    holdSet(1);
    CommitResult r = commitData(w_, 1);
    EXPECT_EQ(r.lost, 4);
    EXPECT_EQ(r.lostReason, 5);
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(queue(), (std::vector<int>{9}));
    EXPECT_EQ(registered(1), nullptr) << "an instance made only for the check";
    check("never committable");

    // Keep last: the depth makes room.
    buildWith(true, false, [](PRESCstReaderCollatorProperty &p) {
        p.history = {0, 1};
        p.maxSamplesPerInstance = 2;
    });
    holdSet(1);
    r = commitData(w_, 1);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(queue(), (std::vector<int>{4, 9}));
    check("keep last");

    // Keep all, three per instance, two samples there that expire at 15: the
    // set waits until they have.
    build([](PRESCstReaderCollatorProperty &p) {
        p.reliability.kind = 2;
        p.presentation = {0, 1, 0, 0};
        keepAll(p, 3);
    });
    pavo::test::TestRemoteWriterShape shape;
    shape.lifespan = MOXNtpTime{5, 0};
    w_ = writer(shape);
    commitData(w_, 1);
    holdPlain({1, 2});
    ASSERT_EQ(commitData(w_, 1).available, 1);
    ASSERT_NE(hold(w_, {.sn = 3, .key = 1, .values = {30}, .coherentSet = 3}), nullptr);
    ASSERT_NE(hold(w_, {.sn = 4, .key = 1, .values = {40}, .coherentSet = 3}), nullptr);
    holdPlain({5}, 2);
    r = commitData(w_, 3, -1, 12);
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(heldSns(w_), (std::vector<int64_t>{3, 4, 5}));
    EXPECT_TRUE(inRetryList());
    check("waiting for room");
    r = retry(16);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(r.lost, 0);
    EXPECT_TRUE(heldSns(w_).empty());
    EXPECT_FALSE(inRetryList());
    // The set's test removed one expired sample, the expiry walk of the
    // commit the other.
    EXPECT_EQ(queue(), (std::vector<int>{30, 40, 5}));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_EXPIRED_COUNT(c_->base.cacheStatus), 2);
    check("room made");
}

// Entries held below the first number still coming are dropped, and counted
// lost here: the protocol counts only the numbers that never came.
TEST_F(CollatorCommitTest, LostNumbersDropHeldEntriesAndCountThem) {
    struct Case {
        const char *name;
        bool coherent;
        bool drop;
        std::vector<int> visible;
        int32_t lost;
    };
    const Case cases[] = {
        {"no coherent access", false, false, {6}, 3},
        {"incomplete sets dropped", true, true, {6}, 3},
        {"coherent sets kept", true, false, {4, 5, 6}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(k.coherent, k.drop);
        holdPlain({3});
        ASSERT_NE(hold(w_, {.sn = 4, .key = 2, .values = {4}, .coherentSet = 4}), nullptr);
        ASSERT_NE(hold(w_, {.sn = 5, .key = 2, .values = {5}, .coherentSet = 4}), nullptr);
        holdPlain({6}, 3);
        const CommitResult r = lostData(w_, 6);
        EXPECT_EQ(r.lost, k.lost);
        EXPECT_EQ(r.lostReason, PRES_PS_READER_QUEUE_LOST_BY_WRITER);
        EXPECT_EQ(r.available, 1);
        EXPECT_EQ(queue(), k.visible);
        EXPECT_TRUE(heldSns(w_).empty());
        EXPECT_EQ(w_->inOrderMark.low, 7u);
        EXPECT_FALSE(inRetryList());
        check(k.name);
    }
}

TEST_F(CollatorCommitTest, ARefusedReliableSampleIsHeldAndRetried) {
    buildWith(false, false, [](PRESCstReaderCollatorProperty &p) { keepAll(p, 1); });
    holdPlain({1});
    ASSERT_EQ(commitData(w_, 1).available, 1);
    holdPlain({2});
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const CommitResult r = attempt < 2 ? commitData(w_) : retry();
        EXPECT_EQ(r.available, 0);
        EXPECT_GT(r.rejected, 0);
        EXPECT_EQ(r.rejectedReason, 3);
        EXPECT_EQ(std::memcmp(r.rejectedInstance.value, keyHash(1).value, 16), 0);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(heldSns(w_), (std::vector<int64_t>{2}));
        EXPECT_TRUE(inRetryList());
        EXPECT_EQ(PRESCstReaderCollator_getRetryCommitForRejectedSamples(c_), 1);
        EXPECT_EQ(PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w_), 1);
        check("refused");
    }
    PRESCstReaderCollator_removeCollatorEntry(c_, nullptr, nullptr, c_->topicOrderFirst, changes_,
                                              0, "take", nullptr);
    const CommitResult r = retryCommitEvent();
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(r.rejected, 0);
    EXPECT_EQ(queue(), (std::vector<int>{2}));
    EXPECT_FALSE(inRetryList());
    EXPECT_EQ(PRESCstReaderCollator_getRetryCommitForRejectedSamples(c_), 0);
    EXPECT_EQ(PRESCstReaderCollatorRemoteWriterQueue_getRetryCommittal(w_), 0);
    check("committed by the retry");
}

TEST_F(CollatorCommitTest, AWalkThatStopsAndTheReservedCount) {
    buildWith(false, false, [](PRESCstReaderCollatorProperty &p) { keepAll(p, 1); });
    checker_->setRetryListExact(false);
    holdPlain({1});
    holdPlain({2});
    // The walk alone holds 2 and leaves the retry list to its callers.
    const CommitResult r = walk(w_, 1);
    EXPECT_EQ(r.stopped, 1);
    EXPECT_EQ(r.rejected, 1);
    EXPECT_FALSE(inRetryList());
    EXPECT_EQ(w_->nextCommittalSequenceNumber.low, 2u);
    EXPECT_EQ(w_->inOrderMark.low, 3u);
    check("stopped");
    // What the protocol reserves counts against the total.
    commitData(w_, pavo::test::CollatorFixture::kUnknownSn, 5);
    EXPECT_EQ(w_->countedSampleCount, 6);
    EXPECT_EQ(c_->totalSampleCount, 7);
    check("reserved");
    commitData(w_, pavo::test::CollatorFixture::kUnknownSn, 0);
    EXPECT_EQ(w_->countedSampleCount, 1);
    check("released");
}

} // namespace

// A reliable writer's coherent sets through the protocol's notices: sample 1
// is committed, then set 2 and a plain sample after it are held and the
// protocol moves on as each row says. What becomes visible, what is lost and
// what stays held.
TEST_F(CollatorCommitTest, CoherentSetsThroughTheProtocolNotices) {
    enum Notice { kCommit, kLost };
    struct Step {
        Notice notice;
        int64_t sn;
    };
    struct Case {
        const char *name;
        bool drop;
        std::vector<int64_t> setSns; // held in set 2
        int64_t after;               // plain sample after the set (0: none)
        std::vector<Step> steps;
        std::vector<int> visible;
        std::vector<int64_t> held;
        int32_t lost;
        std::vector<int64_t> nextSetSns = {}; // held in the next set, before after
    };
    const Case cases[] = {
        {"complete, ended by a plain sample",
         true,
         {2, 3, 4},
         5,
         {{kCommit, 6}},
         {1, 2, 3, 4, 5},
         {},
         0},
        {"complete, not yet ended", true, {2, 3, 4}, 0, {{kCommit, 5}}, {1}, {2, 3, 4}, 0},
        {"an irrelevant number inside, dropped", true, {2, 4}, 5, {{kCommit, 6}}, {1, 5}, {}, 2},
        {"an irrelevant number inside, kept",
         false,
         {2, 4},
         5,
         {{kCommit, 6}},
         {1, 2, 4, 5},
         {},
         0},
        {"a lost number inside, dropped",
         true,
         {2, 4},
         5,
         {{kCommit, 3}, {kLost, 4}, {kCommit, 6}},
         {1, 5},
         {},
         2},
        {"a lost number inside, kept",
         false,
         {2, 4},
         5,
         {{kCommit, 3}, {kLost, 4}, {kCommit, 6}},
         {1, 2, 4, 5},
         {},
         0},
        {"the end lost, dropped", true, {2, 3}, 7, {{kCommit, 4}, {kLost, 7}}, {1, 7}, {}, 2},
        {"the end lost, kept", false, {2, 3}, 7, {{kCommit, 4}, {kLost, 7}}, {1, 2, 3, 7}, {}, 0},
        // Two above the set's last sample the next set would make it
        // complete: only the loss notice tells it is not.
        {"the end lost, the next set follows",
         true,
         {2, 3},
         6,
         {{kCommit, 4}, {kLost, 5}, {kCommit, 7}},
         {1, 5, 6},
         {},
         2,
         {5}},
        {"the end lost, not yet ended",
         true,
         {2, 3},
         0,
         {{kCommit, 4}, {kLost, 7}},
         {1},
         {2, 3},
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith(true, k.drop);
        commitData(w_, 1);
        holdPlain({1});
        ASSERT_EQ(commitData(w_, 2).available, 1);
        for (int64_t s : k.setSns) {
            ASSERT_NE(hold(w_, {.sn = s,
                                .key = static_cast<int>(s),
                                .values = {static_cast<int>(s)},
                                .coherentSet = 2}),
                      nullptr);
        }
        for (int64_t s : k.nextSetSns) {
            ASSERT_NE(hold(w_, {.sn = s,
                                .key = static_cast<int>(s),
                                .values = {static_cast<int>(s)},
                                .coherentSet = k.nextSetSns.front()}),
                      nullptr);
        }
        if (k.after != 0) {
            holdPlain({k.after}, 9);
        }
        int32_t lost = 0;
        for (const Step &s : k.steps) {
            const CommitResult r = s.notice == kCommit ? commitData(w_, s.sn) : lostData(w_, s.sn);
            lost += r.lost;
        }
        EXPECT_EQ(queue(), k.visible);
        EXPECT_EQ(heldSns(w_), k.held);
        EXPECT_EQ(lost, k.lost);
        check(k.name);
    }
}

// The writer goes while its set is open: nothing of the held part of the set
// becomes visible, and the queue's counts give it back.
TEST_F(CollatorCommitTest, AWriterGoneMidSetLeavesNothingOfTheSet) {
    buildWith(true, true);
    commitData(w_, 1);
    holdPlain({1});
    ASSERT_EQ(commitData(w_, 2).available, 1);
    ASSERT_NE(hold(w_, {.sn = 2, .key = 2, .values = {2}, .coherentSet = 2}), nullptr);
    ASSERT_NE(hold(w_, {.sn = 3, .key = 3, .values = {3}, .coherentSet = 2}), nullptr);
    EXPECT_EQ(commitData(w_, 4).available, 0);
    const MOXNtpTime at{10, 0};
    uint32_t states = 0;
    PRESCstReaderCollator_returnRemoteWriterQueue(c_, w_, &states, changes_, &at, &at, 1, nullptr);
    std::erase(writers_, w_);
    // Instance 1 tells of its lost writer; the set's instances were never
    // made.
    EXPECT_EQ(queue(), (std::vector<int>{1, -1}));
    EXPECT_EQ(c_->totalSampleCount, 1);
    check("writer gone");
}
