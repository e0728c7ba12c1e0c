// Locally produced samples in the keyed reader queue: what the entry
// carries, destination order, the time-based filter, history depth and the
// sample limits, and the failures that end the call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cstReaderCollatorFixture.h"
#include "pres/pres_log.h"
#include "support/logCapture.h"

namespace {

using pavo::test::AddResult;
using pavo::test::CollatorFixture;
using pavo::test::LogCapture;

// Drives the keyed queue with locally produced samples and compares the outcome of each call with
// the state left behind. Tests configure a queue through build(), push samples through add(),
// data() or dispose(), and then look at the AddResult, at queue() and find(), and at the
// collator's own fields through c_. The table-driven tests call build() again for every case, so
// no case depends on the samples of another. Reception times are passed in by hand, which makes
// the time-dependent results repeatable. The last test also calls the collator's add function
// directly, to pass null arguments and a failing transform.
class CollatorLocalTest : public CollatorFixture {};

TEST_F(CollatorLocalTest, TheEntryOfALocalSample) {
    build();
    // The source time (7) differs from the reception time (10), so an entry that mixed the two up
    // would fail the checks below.
    const MOXNtpTime ts{7, 5};
    const AddResult first = add(PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, MOXNtpTime{10, 0}, &ts, 11);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.dataAvailable, 1);
    EXPECT_EQ(first.lost, 0);
    EXPECT_EQ(first.rejected, 0);
    EXPECT_EQ(first.readConditionStates, 0x2u); // NOT_READ, NEW, ALIVE
    check("data");
    ASSERT_EQ(dispose(1, 11).dataAvailable, 1);
    check("dispose");
    const Entry *e = c_->topicOrderFirst;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->lifecycleBits, 0);
    EXPECT_EQ(e->keyHash.value[0], 1);
    EXPECT_EQ(e->keyHashKind, c_->handleKind);
    EXPECT_EQ(e->firstSample.sourceTimestampSet, 1);
    EXPECT_EQ(e->firstSample.sourceTimestamp.frac, 5u);
    EXPECT_EQ(e->writerGuid.objectId, 0x100c2u);
    EXPECT_EQ(e->writerVirtualGuid.objectId, 0x100c2u);
    EXPECT_EQ(e->hasRemoteWriterQueue, 0);
    EXPECT_EQ(e->receptionTimestamp.sec, 10);
    EXPECT_EQ(e->countedInSampleCount, 1);
    EXPECT_EQ(static_cast<const pavo::test::TestSample *>(e->firstSample.userSample)->value, 11);
    // The dispose is a second entry behind the data. It takes the next reception number but no
    // place in the sample count, which stays at 1.
    const Entry *d = e->nextInTopicOrder;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->lifecycleBits, 2);
    EXPECT_EQ(d->validData, 0);
    EXPECT_EQ(d->countedInSampleCount, 0); // counts against no limit
    EXPECT_EQ(d->firstSample.sourceTimestampSet, 0);
    EXPECT_EQ(d->receptionSequenceNumber.low, e->receptionSequenceNumber.low + 1);
    EXPECT_EQ(c_->sampleCount, 1);
    EXPECT_EQ(registered(1)->stateChangeTime.sec, 11);
    // The data at second 10 is no longer remembered as the last data time once the instance is
    // disposed; the filter test below relies on the same reset.
    EXPECT_EQ(registered(1)->lastDataTime.sec, 0);
    // Alive again: the dispose sample goes and the entry takes the new
    // generation counts.
    ASSERT_EQ(data(1, 12, 12).dataAvailable, 1);
    // The entry behind d is gone from here on, so neither it nor its fields may be read after this
    // write.
    EXPECT_EQ(queue(), (std::vector<int>{11, 12}));
    // One dispose followed by one write makes one disposed generation, and the new entry carries
    // that count.
    EXPECT_EQ(c_->topicOrderLast->disposedGenerationCount, 1);
    check("alive again");
}

TEST_F(CollatorLocalTest, DestinationOrderBySourceTimestamp) {
    struct Case {
        const char *name;
        int32_t scope; // 0 instance, 1 topic
        int32_t kind;
        int key;           // the second sample's instance (the first is key 1 at ts 10)
        int64_t timestamp; // -1: none
        int kept;
    };
    // The first sample has source time 10. In instance scope, 9 is too old for key 1 but fine for
    // key 2, which has no earlier sample; in topic scope key 2 is measured against key 1's sample
    // and 9 is dropped. Without a timestamp, data is dropped while a dispose is kept.
    const Case cases[] = {
        {"data without a timestamp", 0, PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, -1, 0},
        {"dispose without a timestamp", 0, PRES_CST_READER_COLLATOR_LOCAL_DISPOSE, 1, -1, 1},
        {"older data", 0, PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, 9, 0},
        {"newer data", 0, PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, 11, 1},
        {"older dispose", 0, PRES_CST_READER_COLLATOR_LOCAL_DISPOSE, 1, 9, 0},
        {"older, another instance, instance scope", 0, PRES_CST_READER_COLLATOR_LOCAL_DATA, 2, 9,
         1},
        {"older, another instance, topic scope", 1, PRES_CST_READER_COLLATOR_LOCAL_DATA, 2, 9, 0},
        {"newer, topic scope", 1, PRES_CST_READER_COLLATOR_LOCAL_DATA, 2, 11, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        build([&](PRESCstReaderCollatorProperty &p) {
            p.destinationOrder.kind = 1;
            p.destinationOrder.scope = k.scope;
        });
        const MOXNtpTime first{10, 0};
        ASSERT_EQ(
            add(PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, MOXNtpTime{20, 0}, &first, 1).dataAvailable,
            1);
        const MOXNtpTime ts{k.timestamp, 0};
        // The second sample is received later (21 after 20) in every case, so a drop can come only
        // from the source timestamp or its absence.
        const AddResult r =
            add(k.kind, k.key, MOXNtpTime{21, 0}, k.timestamp >= 0 ? &ts : nullptr, 2);
        // A sample dropped by destination order is not a failure: the call still returns 1, and
        // only dataAvailable tells the difference.
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.dataAvailable, k.kept);
        EXPECT_EQ(static_cast<int>(queue().size()), 1 + k.kept);
        if (!k.kept && k.key == 2) {
            EXPECT_EQ(find(2), nullptr); // the instance it created is removed again
        }
        check("second sample");
    }
}

TEST_F(CollatorLocalTest, TheTimeBasedFilterDropsAndCounts) {
    build([](PRESCstReaderCollatorProperty &p) { p.minimumSeparation = MOXNtpTime{1, 0}; });
    const auto at = [this](int64_t sec, uint32_t frac, int value) {
        return add(PRES_CST_READER_COLLATOR_LOCAL_DATA, 1, MOXNtpTime{sec, frac}, nullptr, value);
    };
    EXPECT_EQ(at(10, 0, 1).dataAvailable, 1);
    // The fraction counts in units of 2^-32 s, so 0x80000000 is half a second: 10.5 lies 0.5 s
    // after the accepted 10.0, under the separation of 1 s.
    const AddResult half = at(10, 0x80000000u, 2);
    EXPECT_EQ(half.result, 1);
    EXPECT_EQ(half.dataAvailable, 0);
    EXPECT_EQ(c_->base.cacheStatus->timeBasedFilterDroppedSampleCount, 1);
    check("dropped");
    // The separation is measured from the last accepted sample (10.0), not from the dropped one
    // (10.5), and a gap of exactly 1 s is enough.
    EXPECT_EQ(at(11, 0, 3).dataAvailable, 1); // one separation later
    EXPECT_EQ(dispose(1, 11).dataAvailable, 1);
    // A dispose clears the last accepted time: the next data passes.
    EXPECT_EQ(at(11, 1, 4).dataAvailable, 1);
    EXPECT_EQ(queue(), (std::vector<int>{1, 3, 4}));
    check("after");
}

TEST_F(CollatorLocalTest, SampleLimitsAndHistoryDepth) {
    struct Case {
        const char *name;
        int32_t historyKind;
        int32_t depth;
        int32_t reliability;
        int32_t maxSamples;
        int32_t maxPerInstance;
        int keys[4]; // the instances of four data samples
        int result;  // of the last one
        int dataAvailable;
        int32_t lostReason;
        int32_t rejectedReason;
        std::vector<int> left; // values (= the sample's position)
    };
    // Sample i has value i, so the last column names the survivors. With keys 1, 2, 1, 1 and a
    // limit of 3, the fourth sample pushes out value 0, the oldest of key 1. With keys 1, 1, 2, 3,
    // key 3 has nothing of its own to give up, so key 1's value 0 goes. In the depth 2 case key 1
    // already holds 0 and 1, and 3 replaces 0. Keep all replaces nothing: the newcomer is rejected
    // when reliable and lost when best effort. Only the per-instance limit makes the call return
    // 0.
    const Case cases[] = {
        {"keep all, reliable", 1, 1, 2, 3, -1, {1, 2, 3, 4}, 1, 0, 0, 2, {0, 1, 2}},
        {"keep all, best effort", 1, 1, 1, 3, -1, {1, 2, 3, 4}, 1, 0, 16, 0, {0, 1, 2}},
        {"keep last: its own instance's oldest goes",
         0,
         5,
         2,
         3,
         -1,
         {1, 2, 1, 1},
         1,
         1,
         0,
         0,
         {1, 2, 3}},
        {"keep last: another instance's oldest",
         0,
         5,
         2,
         3,
         -1,
         {1, 1, 2, 3},
         1,
         1,
         0,
         0,
         {1, 2, 3}},
        {"keep last depth 2", 0, 2, 1, -1, -1, {1, 1, 2, 1}, 1, 1, 0, 0, {1, 2, 3}},
        {"samples per instance", 1, 1, 1, -1, 2, {1, 1, 2, 1}, 0, 0, 15, 0, {0, 1, 2}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        build([&](PRESCstReaderCollatorProperty &p) {
            p.history = {k.historyKind, k.depth};
            p.reliability.kind = k.reliability;
            p.samples = {4, k.maxSamples, 1};
            p.maxSamplesPerInstance = k.maxPerInstance;
        });
        AddResult r;
        // r is overwritten on each pass, so the expectations after the loop concern the fourth
        // sample; the first three only fill the queue.
        for (int i = 0; i < 4; ++i) {
            r = data(k.keys[i], 1 + i, i);
            check("sample");
        }
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.dataAvailable, k.dataAvailable);
        EXPECT_EQ(r.lostReason, k.lostReason);
        EXPECT_EQ(r.lost, k.lostReason != 0 ? 1 : 0);
        EXPECT_EQ(r.rejectedReason, k.rejectedReason);
        EXPECT_EQ(r.rejected, k.rejectedReason != 0 ? 1 : 0);
        if (k.rejectedReason != 0) {
            EXPECT_EQ(r.rejectedInstance.value[0], k.keys[3]);
            EXPECT_EQ(r.rejectedInstance.length, 16);
        }
        EXPECT_EQ(queue(), k.left);
        // A refused sample with a key not seen before must not leave an empty instance behind. Key
        // 4 in the first two cases is such a key; key 1 in the per-instance case keeps its earlier
        // samples and so its instance.
        const bool newKey =
            k.keys[3] != k.keys[0] && k.keys[3] != k.keys[1] && k.keys[3] != k.keys[2];
        if (newKey && (k.rejectedReason != 0 || k.lostReason != 0)) {
            EXPECT_EQ(find(k.keys[3]), nullptr) << "an instance left by a refused sample";
        }
        // Each keep-last case replaces one sample, and it counts as a depth drop even where the
        // sample limit of 3, not the depth of 5, forced it out.
        EXPECT_EQ(PRES_CST_READER_COLLATOR_DEPTH_DROPPED_COUNT(c_->base.cacheStatus),
                  k.historyKind == 0 ? 1 : 0);
    }
}

TEST_F(CollatorLocalTest, FailuresThatEndTheCall) {
    build();
    {
        // Each block has its own capture, so a message logged by one failure cannot satisfy the
        // check of the next.
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(add(3, 1, MOXNtpTime{1, 0}).result, 0);
        EXPECT_TRUE(log.contains("unknown sample kind")) << log.all("\n");
    }
    {
        LogCapture log(PRESLog_setBitmaps);
        const MIGRtpsKeyHash kh = keyHash(1);
        const MOXNtpTime now{1, 0};
        // Starting at -1 shows that the failing call itself writes 0 to the output.
        int32_t available = -1;
        const auto failing = [](void *, void *, void *, REDAWorker *) { return 0; };
        EXPECT_EQ(PRESCstReaderCollator_addSample(
                      c_, &available, nullptr, nullptr, nullptr, nullptr, nullptr, failing, nullptr,
                      nullptr, nullptr, &kh, nullptr, PRES_CST_READER_COLLATOR_LOCAL_DATA, &now,
                      &now, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(available, 0);
        EXPECT_TRUE(log.contains("transform")) << log.all("\n");
    }
    // Without a key hash no instance is made: the sample is lost.
    {
        LogCapture log(PRESLog_setBitmaps);
        const MOXNtpTime now{1, 0};
        int32_t lost = 0;
        int32_t reason = 0;
        pavo::test::TestSample source{};
        // Unlike the two failures above, a missing key hash returns 1 and is reported through the
        // lost count and reason.
        EXPECT_EQ(PRESCstReaderCollator_addSample(
                      c_, nullptr, &lost, &reason, nullptr, nullptr, nullptr, transform, &source,
                      nullptr, nullptr, nullptr, nullptr, PRES_CST_READER_COLLATOR_LOCAL_DATA, &now,
                      &now, nullptr, nullptr, nullptr),
                  1);
        EXPECT_EQ(lost, 1);
        EXPECT_EQ(reason, 2);
        EXPECT_TRUE(log.contains("keyhash not available")) << log.all("\n");
    }
    // All three calls used the same queue, so this also shows that none of them left an entry or
    // an instance behind.
    EXPECT_EQ(c_->topicOrderFirst, nullptr);
    EXPECT_EQ(c_->keyedList->nodeCount, 0);
    check("nothing left");
}

} // namespace
