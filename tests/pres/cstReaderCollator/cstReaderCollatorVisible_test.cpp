// Making one entry of a remote writer visible: the time-based filter and
// the history depth on batches, samples directed to another reader or
// answering another topic query, and the samples-per-instance limit for
// reliable ordered, best-effort and unordered writers.
#include <gtest/gtest.h>

#include <vector>

#include "cstReaderCollatorFixture.h"

namespace {

using pavo::test::CollatorFixture;
using pavo::test::CommitResult;
using pavo::test::HeldShape;

class CollatorVisibleTest : public CollatorFixture {
  protected:
    void buildWith(const std::function<void(PRESCstReaderCollatorProperty &)> &more = {}) {
        build([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = 2;
            if (more) {
                more(p);
            }
        });
        w_ = writer();
    }
    // Held, then committed at now (seconds).
    CommitResult deliver(HeldShape shape, int64_t now = 10) {
        shape.sn = next_++;
        EXPECT_NE(hold(w_, shape), nullptr);
        return commitData(w_, shape.sn, -1, now);
    }

    // What one call of the make-visible step reported.
    struct Visible {
        int result;
        int32_t failReason;
        int returnEntry;
        int dataAvailable;
        int lost;
        int32_t lostReason;
        int rejected;
        int32_t rejectedReason;
    };
    // The step for an entry the receive path hands over directly (as for an
    // unordered writer or a best-effort reader); the entry goes back when
    // the step asks for it.
    Visible makeVisible(HeldShape shape, int64_t now = 10) {
        shape.sn = next_++;
        Entry *e = hold(w_, shape);
        EXPECT_NE(e, nullptr);
        const int32_t n = REDAInlineList_getSize(&e->samples);
        PRESCstReaderCollatorRemoteWriterQueue_removeEntry(w_, e, n);
        w_->countedSampleCount -= n;
        Visible v{};
        MIGRtpsKeyHash rejectedKey{};
        uint32_t states = 0;
        const MOXNtpTime at{now, 0};
        v.result = PRESCstReaderCollator_addCollatorEntryToPolled(
            c_, &v.failReason, &v.returnEntry, &v.dataAvailable, &v.lost, &v.lostReason,
            &v.rejected, &v.rejectedReason, &rejectedKey, e, &at, &at, w_, nullptr, &states,
            changes_, nullptr);
        if (v.result == 1 && v.returnEntry) {
            c_->totalSampleCount -= REDAInlineList_getSize(&e->samples);
            PRESCstReaderCollator_returnCollatorEntry(c_, e, nullptr);
        } else if (v.result == 0) {
            // Held again, as the walk leaves it.
            int existed = 0;
            EXPECT_NE(REDASkiplist_assertNodeEA(&w_->entries, &existed, e, 0, 0), nullptr);
            w_->heldSampleCount += n;
            w_->countedSampleCount += n;
        }
        return v;
    }

    Writer *w_ = nullptr;
    int64_t next_ = 1;
};

TEST_F(CollatorVisibleTest, TheTimeBasedFilterKeepsABatchsFirstSample) {
    buildWith([](PRESCstReaderCollatorProperty &p) { p.minimumSeparation = MOXNtpTime{2, 0}; });
    const int64_t &filtered = c_->base.cacheStatus->timeBasedFilterDroppedSampleCount;
    struct Step {
        int64_t now;
        std::vector<int> values;
        std::vector<int> visible;
        int64_t filtered;
    };
    const Step steps[] = {
        {10, {1, 2, 3}, {1}, 2},
        {11, {4}, {1}, 3},       // before lastDataTime + separation
        {12, {5}, {1, 5}, 3},    // exactly there
        {13, {6, 7}, {1, 5}, 5}, // a batch too soon
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.now);
        const CommitResult r = deliver({.key = 1, .values = s.values}, s.now);
        EXPECT_EQ(r.lost, 0);
        EXPECT_EQ(queue(), s.visible);
        EXPECT_EQ(filtered, s.filtered);
        check("filtered");
    }
}

TEST_F(CollatorVisibleTest, KeepLastDropsOlderSamplesOfTheInstanceFirst) {
    buildWith([](PRESCstReaderCollatorProperty &p) { p.history = {0, 1}; });
    deliver({.key = 1, .values = {1}});
    deliver({.key = 2, .values = {2}});
    deliver({.key = 1, .values = {3, 4, 5}});
    EXPECT_EQ(queue(), (std::vector<int>{2, 5}));
    EXPECT_EQ(PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(c_->base.cacheStatus), 3);
    EXPECT_EQ(registered(1)->sampleCounts[2], 1);
    check("depth 1");
}

TEST_F(CollatorVisibleTest, SamplesForOthers) {
    buildWith();
    deliver({.key = 1, .values = {1}});
    // Directed to another reader: no data, but it disposes and unregisters.
    CommitResult r = deliver({.key = 1, .values = {2}, .lifecycle = 3, .directed = false});
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(r.available, 1);
    EXPECT_EQ(queue(), (std::vector<int>{1, -1}));
    EXPECT_EQ(registered(1)->instanceState, kDisposed);
    EXPECT_EQ(REDAInlineList_getSize(&find(1)->remoteWriters), 0);
    check("directed elsewhere");

    // Another topic query's answer leaves no trace.
    const int32_t total = c_->totalSampleCount;
    r = deliver({.key = 9, .values = {9}, .lifecycle = 2, .otherTopicQuery = true});
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(find(9), nullptr);
    EXPECT_EQ(queue(), (std::vector<int>{1, -1}));
    EXPECT_EQ(c_->totalSampleCount, total);
    check("another topic query");
}

TEST_F(CollatorVisibleTest, TheSamplesPerInstanceLimit) {
    struct Case {
        const char *name;
        int32_t reliability;
        int32_t unordered;
        int result;
        int rejected;
        int lost;
        int returnEntry;
    };
    const Case cases[] = {
        {"reliable ordered: rejected and held", 2, 0, 0, 1, 0, 0},
        {"best effort: lost", 1, 0, 1, 0, 1, 1},
        {"unordered: lost", 2, 1, 1, 0, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        buildWith([&](PRESCstReaderCollatorProperty &p) {
            p.reliability.kind = k.reliability;
            p.history = {1, 32};
            p.maxSamplesPerInstance = 1;
        });
        w_->unordered = k.unordered;
        ASSERT_EQ(makeVisible({.key = 1, .values = {1}}).result, 1);
        const Visible v = makeVisible({.key = 1, .values = {2}});
        EXPECT_EQ(v.result, k.result);
        EXPECT_EQ(v.failReason, 1);
        EXPECT_EQ(v.rejected, k.rejected);
        EXPECT_EQ(v.rejectedReason, k.rejected ? 3 : 0);
        EXPECT_EQ(v.lost, k.lost);
        EXPECT_EQ(v.lostReason, k.lost ? 15 : 0);
        EXPECT_EQ(v.returnEntry, k.returnEntry);
        EXPECT_EQ(v.dataAvailable, 0);
        EXPECT_EQ(PRESCstReaderCollator_getRetryCommitForRejectedSamples(c_), k.rejected);
        EXPECT_EQ(queue(), (std::vector<int>{1}));
        check(k.name);
    }
}

// The reader's content filter, run on the deserialized samples when the entry
// becomes visible: a batch keeps the samples that pass, an entry left empty
// is dropped, and an evaluation that cannot run holds the entry.
int passEven(int32_t, void *, void *, const void *sample, const PRESFilterSampleInfo *) {
    return static_cast<const pavo::test::TestSample *>(sample)->value % 2 == 0 ? 1 : 0;
}
int onSerializedOnly(int32_t, void *, void *, MOXCdrStream *, const PRESFilterSampleInfo *) {
    return 1;
}

TEST_F(CollatorVisibleTest, TheContentFilterKeepsWhatPasses) {
    buildWith();
    PRESReaderContentFilterPolicy policy{};
    policy.enabled = 1;
    policy.serializedCapable = 1; // evaluated on the deserialized sample
    policy.evaluate = passEven;
    PRESCstReaderCollator_setContentFilterPolicy(c_, &policy);
    const int64_t &filtered =
        PRES_CST_READER_COLLATOR_CONTENT_FILTER_DROPPED_COUNT(c_->base.cacheStatus);

    CommitResult r = deliver({.key = 1, .values = {1, 2, 3, 4}});
    EXPECT_EQ(r.lost, 0);
    EXPECT_EQ(queue(), (std::vector<int>{2, 4}));
    EXPECT_EQ(filtered, 2);
    EXPECT_EQ(registered(1)->sampleCounts[2], 2);
    check("a batch filtered in part");

    r = deliver({.key = 1, .values = {5}});
    EXPECT_EQ(r.available, 0);
    EXPECT_EQ(queue(), (std::vector<int>{2, 4}));
    EXPECT_EQ(filtered, 3);
    check("filtered whole");

    // No deserialized evaluation to run: held, with a reason to retry.
    policy.evaluate = nullptr;
    policy.evaluateOnSerialized = onSerializedOnly;
    const Visible v = makeVisible({.key = 1, .values = {6}});
    EXPECT_EQ(v.result, 0);
    EXPECT_EQ(v.failReason, 2);
    EXPECT_EQ(queue(), (std::vector<int>{2, 4}));
    EXPECT_EQ(filtered, 3);
    PRESCstReaderCollator_setContentFilterPolicy(c_, nullptr);
}

} // namespace
