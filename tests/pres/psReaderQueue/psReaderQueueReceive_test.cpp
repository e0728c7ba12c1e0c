// Receiving into the unkeyed queue: the per-writer and total limits,
// replacement and refusal, duplicates, decoding failures, the reserved
// count, the admission queries, anonymous DATA and samples added locally.
#include <gtest/gtest.h>

#include <string>

#include "psReaderQueueReceiveFixture.h"
#include "support/logCapture.h"

namespace {

using namespace pavo::test;

using PsReceive = PsReceiveFixture;

// Five samples against a limit of four turn the whole batch away; no four of them are kept. The
// call still returns 1, and the loss is counted in samples, so both the outcome and the queue's
// own counter show 5 and not 1.
TEST_F(PsReceive, BatchAbovePerWriterLimitIsLostAsUnit) {
    property_.maxSamplesPerRemoteWriter = 4;
    build();
    Writer *w = addWriter(writerGuid(1));
    Received r(true, sn(1));
    makeBatch(r, true, std::vector<Info>(5), 5, 4);
    LogCapture log(PRESLog_setBitmaps);
    const Outcome o = receive(r, w);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.exceeded, 1);
    EXPECT_EQ(o.lost, 5);
    EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_PER_WRITER_LIMIT);
    EXPECT_EQ(queue_->entryCount, 0);
    EXPECT_EQ(queue_->totalSampleCount, 0);
    EXPECT_EQ(log.count("max_samples_per_remote_writer"), 1);
    EXPECT_EQ(queue_->committalInfo.lostSampleCount, 5);
}

TEST_F(PsReceive, FullQueueReplacesOrRefuses) {
    struct Case {
        int32_t reliability;
        int32_t history;
        int result;
        std::vector<uint32_t> committed;
        int32_t lostReason;
        int32_t rejectedReason;
    };
    // With three samples stored and room for three, the fourth DATA has three possible ends. Keep
    // last (history 0) drops 1 and takes 4. Keep all (history 1) drops nothing: with reliability 1
    // the new DATA is lost, with reliability 2 it is rejected, and the matching reason is set
    // while the other stays 0.
    const Case cases[] = {
        {1, 0, 1, {2, 3, 4}, 0, 0},
        {1, 1, 0, {1, 2, 3}, PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES, 0},
        {2, 1, 0, {1, 2, 3}, 0, PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.reliability << "/" << k.history);
        // Called again for each case so that the properties start afresh; build() reads them, so
        // they must be set between the two calls.
        SetUp();
        property_.reliability.kind = k.reliability;
        property_.historyKind = k.history;
        property_.historyDepth = 3;
        property_.maxSamples = 3;
        build();
        Writer *w = addWriter(writerGuid(1));
        for (uint32_t i = 1; i <= 3; ++i) {
            // Passing the number after this DATA tells the queue that nothing before it is
            // outstanding. The reliable case then commits at once and does not hold the DATA as
            // pending, which the expected list of 1, 2, 3 depends on.
            const Sn next = sn(i + 1);
            ASSERT_EQ(data(w, i, i, &next).result, 1);
        }
        // Taken while the queue is full and before the fourth DATA, so a count that a refused call
        // raised and did not lower again would show up as a difference.
        const int32_t writerCount = w->sampleCount;
        const int32_t total = queue_->totalSampleCount;
        const Sn next = sn(5);
        const Outcome o = data(w, 4, 4, &next);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(committed(), k.committed);
        EXPECT_EQ(o.lostReason, k.lostReason);
        EXPECT_EQ(o.rejectedReason, k.rejectedReason);
        // A refusal is reported once, either as lost or as rejected, so the sum is 1. A
        // replacement reports neither, because the arriving DATA itself was kept.
        EXPECT_EQ(o.lost + o.rejected, k.result == 1 ? 0 : 1);
        if (k.result == 0) {
            EXPECT_EQ(w->sampleCount, writerCount) << "the writer's count restored";
            EXPECT_EQ(queue_->totalSampleCount, total) << "the total restored";
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        // The pointer is cleared with the delete, so it does not dangle until the next build()
        // sets it. The checker still refers to the deleted queue until then and must not be run in
        // between.
        queue_ = nullptr;
    }
}

// Room for a DATA is made first by pruning expired samples (keep last and
// keep all alike), and only then by dropping the oldest live ones.
TEST_F(PsReceive, FullQueuePrunesExpiredSamplesFirst) {
    for (const int32_t history : {0, 1}) {
        SCOPED_TRACE(history);
        SetUp();
        property_.historyKind = history;
        property_.historyDepth = 10;
        property_.maxSamples = 3;
        build();
        Writer *w = addWriter(writerGuid(1));
        for (uint32_t i = 1; i <= 3; ++i) {
            ASSERT_EQ(data(w, i, i).result, 1);
        }
        // The middle sample is made to expire, not the oldest. Pruning has to take 2, whereas
        // dropping the oldest would take 1, so the resulting list tells the two apart. The expiry
        // is written straight into the entry, hence the flag that turns expiry checks on is raised
        // by hand too.
        queue_->polledFirst->polledNext->lifespanExpiry = MOXNtpTime{1, 0};
        queue_->checkExpirations = 1;
        const Outcome o = data(w, 4, 4);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.lost + o.rejected, 0);
        EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 3, 4})) << "the expired 2 went";
        EXPECT_EQ(queue_->base.cacheStatus->counter4, 1) << "counted as expired";
        EXPECT_EQ(queue_->base.cacheStatus->counter11, 0) << "nothing replaced";
        // The queue is full again with 1, 3 and 4, and none of them has expired. Now the history
        // kind decides: keep last drops 1 to admit 5, keep all refuses 5 and leaves the three as
        // they are.
        const Outcome full = data(w, 5, 5);
        EXPECT_EQ(full.result, history == 0 ? 1 : 0);
        EXPECT_EQ(committed(), history == 0 ? (std::vector<uint32_t>{3, 4, 5})
                                            : (std::vector<uint32_t>{1, 3, 4}));
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// Making room drops samples, oldest first, not whole entries: a batch's
// entry keeps the samples the room did not need.
TEST_F(PsReceive, FullQueueDropsSamplesNotWholeEntries) {
    property_.historyKind = 0;
    property_.historyDepth = 10;
    property_.maxSamples = 4;
    build();
    Writer *w = addWriter(writerGuid(1));
    Received r(true, sn(1));
    // Three samples in one entry and one DATA after it fill the limit of four exactly, so the next
    // DATA needs room for one sample.
    makeBatch(r, true, std::vector<Info>(3), 3, 2);
    ASSERT_EQ(receive(r, w).result, 1);
    ASSERT_EQ(data(w, 4, 4).result, 1);
    ASSERT_EQ(committed(), (std::vector<uint32_t>{1, 2, 3, 4}));
    const Outcome o = data(w, 5, 5);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(queue_->base.cacheStatus->counter11, 1) << "1 replaced unread";
    // This count follows samples here, not list entries. The list has three entries, namely the
    // batch with 2 and 3 left, then 4, then 5, yet the expected value is 4, the same as the total.
    EXPECT_EQ(queue_->entryCount, 4);
    EXPECT_EQ(queue_->totalSampleCount, 4);
}

TEST_F(PsReceive, ReliableDuplicateIsDiscarded) {
    property_.reliability.kind = 2;
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn first = sn(1);
    // The first outstanding number is 1, so DATA 5 cannot be committed yet and waits in the
    // writer's pending entries. That is where the duplicate has to be found.
    ASSERT_EQ(data(w, 5, 5, &first).result, 1);
    LogCapture log(PRESLog_setBitmaps);
    // Same number but another value, 50, so that the final list shows which of the two was kept.
    // The duplicate is not an error: the call returns 1 and the pending count stays at 1.
    const Outcome o = data(w, 5, 50, &first);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(log.count("already created"), 1);
    EXPECT_EQ(pending(w), std::vector<uint32_t>{5});
    EXPECT_EQ(w->pendingSampleCount, 1);
    // Committing up to 6 releases what lies below 6, so the held DATA 5 reaches the application
    // queue with its first value.
    EXPECT_EQ(commit(w, 6).result, 1);
    EXPECT_EQ(committed(), std::vector<uint32_t>{5});
}

// A DATA whose payload the type refuses is lost with its reason, and the
// call still succeeds: a failure would leave the number unacknowledged by a
// reliable reader, and its writer would repair it for ever.
TEST_F(PsReceive, RefusedPayloadIsLostNotRetried) {
    for (const int32_t reliability : {1, 2}) {
        SCOPED_TRACE(reliability);
        SetUp();
        property_.reliability.kind = reliability;
        // Keep all is needed because the default is to keep only the last sample, which would
        // leave 30 alone and hide whether 10 survived.
        property_.historyKind = 1;
        build();
        Writer *w = addWriter(writerGuid(1));
        // Set on the counter type itself, not on the queue: the value 20 fails to deserialize
        // while 10 and 30 pass. Only the second DATA is therefore refused.
        CounterType::failValue = 20;
        const Sn first = sn(1);
        ASSERT_EQ(data(w, 1, 10, &first).result, 1);
        LogCapture log(PRESLog_setBitmaps);
        const Outcome o = data(w, 2, 20, &first);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.lost, 1);
        EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_SAMPLE_DATA);
        EXPECT_EQ(log.count("deserialize sample error"), 1) << log.all();
        EXPECT_EQ(w->highestReceivedSn.low, 2u) << "the refused DATA counts as seen";
        ASSERT_EQ(data(w, 3, 30, &first).result, 1);
        // With reliability 2 a DATA above the first outstanding number 1 can still be held, so the
        // numbers below 4 are committed explicitly. The lost 2 must not stop 3 from coming
        // through. With reliability 1 the values are there on receipt.
        if (reliability == 2) {
            EXPECT_EQ(commit(w, 4).result, 1);
        }
        EXPECT_EQ(committed(), (std::vector<uint32_t>{10, 30}));
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// A DATA that fills the hole commits the entries held above it: the call
// reports every slot they changed, not the last entry's or walk's alone.
TEST_F(PsReceive, ACommitOfHeldEntriesReportsEverySlotItChanged) {
    property_.reliability.kind = 2;
    property_.maxQueryConditionFilters = 4;
    property_.historyKind = 1;
    build();
    // The handle points at the wanted remainder, so one function serves both slots. The queue gets
    // the addresses of the two variables below, which therefore have to outlive the receive calls.
    const auto parity = [](int32_t, void *, void *handle, const void *sample,
                           const PRESFilterSampleInfo *) {
        return static_cast<const Counter *>(sample)->value % 2 == *static_cast<uint32_t *>(handle)
                   ? 1
                   : 0;
    };
    uint32_t even = 0;
    uint32_t odd = 1;
    ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, 0, 0, &even, parity, nullptr,
                                                        nullptr, 0, 0, nullptr),
              1);
    ASSERT_EQ(PRESPsReaderQueue_addQueryConditionFilter(queue_, 1, 0, &odd, parity, nullptr,
                                                        nullptr, 0, 0, nullptr),
              1);
    Writer *w = addWriter(writerGuid(1));
    const Sn first = sn(1);
    // Numbers 2 and 3 wait for 1, and both carry even values, 2 and 4. The odd value comes with
    // DATA 1, so the two slots are touched by different entries of the same commit.
    ASSERT_EQ(data(w, 2, 2, &first).result, 1);
    ASSERT_EQ(data(w, 3, 4, &first).result, 1);
    EXPECT_EQ(changedSlots_, 0u) << "held";
    // The last argument, 4, lets the call go on past DATA 1 and commit the held 2 and 3 as well.
    const Sn after = sn(4);
    ASSERT_EQ(data(w, 1, 1, &first, &after).result, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2, 4}));
    // Bit 1 comes from the odd value 1 and bit 0 from the even values 2 and 4, together 3.
    // Reporting the last entry alone would give 1, and the filling DATA alone would give 2.
    EXPECT_EQ(changedSlots_, 3u);
}

TEST_F(PsReceive, EqualSourceTimestampsOrderByVirtualGuid) {
    property_.destinationOrder.kind = 1;
    property_.destinationOrder.sourceTimestampTolerance = MOXNtpTime{30, 0};
    // A depth of 10 rules out replacement by history, so a value that does not appear was dropped
    // by destination order.
    property_.historyDepth = 10;
    build();
    Writer *middle = addWriter(writerGuid(2));
    Writer *smaller = addWriter(writerGuid(1));
    Writer *larger = addWriter(writerGuid(3));
    // All three DATA have the same number and the same source timestamp of 10 seconds, which
    // leaves the GUID of the writer as the tie-break.
    const auto at10 = [&](Writer *w, uint32_t value) {
        Received r(true, sn(1));
        r.counter(value).setTimestamp(MOXNtpTime{10, 0});
        return receive(r, w);
    };
    at10(middle, 1);
    at10(smaller, 2);
    at10(larger, 3);
    // On a tie the smaller GUID wins. Writer 2 comes first and is kept, writer 1 is smaller and is
    // accepted after it, and writer 3 is larger than the last accepted one, so its value 3 is
    // dropped and counted.
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(queue_->base.cacheStatus->destinationOrderDroppedSampleCount, 1);
}

TEST_F(PsReceive, FreeCountDividesByLargestBatch) {
    property_.historyKind = 1;
    property_.maxSamples = 45;
    build();
    Writer *w = addWriter(writerGuid(1));
    Received r(true, sn(1));
    makeBatch(r, true, std::vector<Info>(10), 10, 9);
    ASSERT_EQ(receive(r, w).result, 1);
    EXPECT_EQ(queue_->totalSampleCount, 10);
    // The limit of 45 less the 10 stored leaves 35 places. Counted in batches of 10, the largest
    // seen, that makes 3, and the remaining 5 places are rounded away.
    EXPECT_EQ(PRESPsReaderQueue_getFreeCount(queue_, w), 3);
}

// Fails at once by returning 0 and touches neither buffer, so what the test sees afterwards is the
// queue's own handling of the failure.
int queueReceiveFailingDecode(PRESParticipant *, REDABuffer *, const REDABuffer *, void *, void *,
                              REDAWorker *) {
    return 0;
}

TEST_F(PsReceive, DecodeAndDecompressionFailures) {
    struct Case {
        int32_t reliability;
        bool security;
        int result;
        int32_t lostReason;
        int32_t rejectedReason;
    };
    // A failed security decode makes the call return 0, rejected with reliability 2 and lost with
    // reliability 1. A payload that cannot be decompressed, with no security set, is dropped while
    // the call returns 1 and gives no reason.
    const Case cases[] = {
        {2, true, 0, 0, PRES_PS_READER_QUEUE_REJECTED_DECODE},
        {1, true, 0, PRES_PS_READER_QUEUE_LOST_DECODE, 0},
        {2, false, 1, 0, 0},
    };
    // Only the address matters: it serves as the participant and as a non-null crypto argument,
    // and the failing decoder reads neither.
    static int participant = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(::testing::Message() << k.reliability << "/" << k.security);
        SetUp();
        property_.reliability.kind = k.reliability;
        if (k.security) {
            property_.base.securityDecode.participant =
                reinterpret_cast<PRESParticipant *>(&participant);
            property_.base.securityDecode.decodeSerializedData = queueReceiveFailingDecode;
        }
        build();
        Writer *w = addWriter(writerGuid(1));
        Received r(true, sn(3));
        r.counter(7);
        if (!k.security) {
            r.payload[3] = 0x1C; // an unknown compression
        }
        LogCapture log(PRESLog_setBitmaps);
        const Sn first = sn(1);
        const Outcome o = receive(r, w, &first, nullptr, -1, &participant);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(o.lostReason, k.lostReason);
        EXPECT_EQ(o.rejectedReason, k.rejectedReason);
        EXPECT_EQ(log.count("Failed to decode and/or uncompress sample."), 1);
        EXPECT_EQ(queue_->entryCount, 0);
        // Whatever buffer decoding worked with, the sample must point at the received bytes again
        // after a failure, because the caller still owns and uses that sample.
        EXPECT_EQ(r.sample.serializedData.pointer, reinterpret_cast<char *>(r.payload.data()));
        if (!k.security) {
            // The successful return goes with marking the number as received, so a reliable reader
            // does not keep asking for a payload it can never read.
            EXPECT_EQ(w->highestReceivedSn.low, 3u) << "the dropped DATA still counts as seen";
        }
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsReceive, UnknownReservedCountIsOneUntilTheServiceGivesOne) {
    property_.reliability.kind = 2;
    property_.maxSamplesPerRemoteWriter = 1;
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn first = sn(1);
    // Admitted at the limit: none pending plus the one taken as reserved makes 1, which is not
    // above 1. DATA 3 then stays pending because 1 is still outstanding.
    EXPECT_EQ(data(w, 3, 3, &first).result, 1);
    // One pending and one taken as reserved: above the limit of one.
    Outcome o = data(w, 4, 4, &first);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.rejectedReason, PRES_PS_READER_QUEUE_REJECTED_PER_WRITER_LIMIT);
    EXPECT_EQ(pending(w), std::vector<uint32_t>{3});
    // A real count (nothing held besides the pending one) admits it ...
    o = data(w, 2, 2, &first, nullptr, 0);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.rejected, 0);
    // ... after which an unknown count checks nothing per writer.
    o = data(w, 4, 4, &first);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.rejected, 0);
    // Three are now pending against a limit of one, which shows that the per-writer check was
    // really skipped for the last DATA and did not merely pass.
    EXPECT_EQ(pending(w), (std::vector<uint32_t>{2, 3, 4}));
}

TEST_F(PsReceive, ReplacementOnlyForTheNextDataInOrder) {
    property_.reliability.kind = 2;
    property_.historyDepth = 2;
    property_.maxSamples = 2;
    build();
    Writer *w = addWriter(writerGuid(1));
    // Each DATA is given the number after it as the first outstanding one, so both are committed
    // and the queue of two is full before the order matters.
    for (uint32_t i = 1; i <= 2; ++i) {
        const Sn next = sn(i + 1);
        ASSERT_EQ(data(w, i, i, &next).result, 1);
    }
    ASSERT_EQ(committed(), (std::vector<uint32_t>{1, 2}));
    const Sn three = sn(3);
    // DATA 4 could not be committed before 3, so dropping the committed 1 for it would take a
    // sample from the application with nothing to show in its place. It is rejected, and 1 and 2
    // stay.
    Outcome o = data(w, 4, 4, &three);
    EXPECT_EQ(o.result, 0) << "4 is not next while 3 is missing";
    EXPECT_EQ(o.rejectedReason, PRES_PS_READER_QUEUE_REJECTED_MAX_SAMPLES);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2}));
    // DATA 3 is exactly the first outstanding number, so it can replace 1 and be committed in the
    // same call.
    o = data(w, 3, 3, &three);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.committed, 1);
    EXPECT_EQ(committed(), (std::vector<uint32_t>{2, 3}));
}

TEST_F(PsReceive, AnonymousData) {
    property_.historyKind = 1;
    property_.maxSamples = 1;
    build();
    // There is no writer queue for such DATA, so this goes through its own call, and the sender's
    // GUID comes from the sample. The consistency check follows as it does for receive().
    const auto anon = [&](uint32_t value) {
        Received r(true, sn(value));
        r.counter(value);
        r.sample.senderGuid = writerGuid(9);
        Outcome o;
        o.result = PRESPsReaderQueue_newAnonData(queue_, &o.committed, &o.lost, &o.lostReason,
                                                 &o.rejected, &o.rejectedReason, &r.sample, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
        check("after newAnonData");
        return o;
    };
    Outcome o = anon(1);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.committed, 1);
    EXPECT_EQ(committed(), std::vector<uint32_t>{1});
    // The lowest 32-bit signed value, so no writer's strength can rank below an anonymous sample.
    EXPECT_EQ(queue_->polledFirst->ownershipStrength, static_cast<int32_t>(0x80000000u));
    // The sender is the entry's virtual writer: its publication handle.
    EXPECT_EQ(queue_->polledFirst->hasVirtualGuid, 1);
    EXPECT_EQ(queue_->polledFirst->virtualGuid.objectId, writerGuid(9).objectId);
    // Keep all with room for one sample leaves no place for the second. It is reported as lost,
    // and the first value is untouched.
    o = anon(2);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.lost, 1);
    EXPECT_EQ(o.lostReason, PRES_PS_READER_QUEUE_LOST_MAX_SAMPLES);
    EXPECT_EQ(committed(), std::vector<uint32_t>{1});
}

// The callback that addSample uses to fill the queue's own sample; it copies the value from the
// caller's variable and returns 1 for success.
int setCounter(void *sample, void *data, void *, REDAWorker *) {
    static_cast<Counter *>(sample)->value = *static_cast<uint32_t *>(data);
    return 1;
}

class PsAddSample : public PsReceiveFixture {
  protected:
    // Adds a local sample under one fixed GUID. The same time is passed for both time arguments,
    // and a null timestamp means the sample has no source timestamp. The value is passed by the
    // address of a parameter, which is valid only during the call.
    Outcome add(uint32_t value, MOXNtpTime filterTime, const MOXNtpTime *timestamp = nullptr,
                int32_t notAlive = 0) {
        Outcome o;
        const MIGRtpsGuid guid = writerGuid(4);
        o.result = PRESPsReaderQueue_addSample(queue_, &o.committed, &o.lost, &o.lostReason,
                                               &o.rejected, &o.rejectedReason, setCounter, &value,
                                               nullptr, &guid, timestamp, notAlive, &filterTime,
                                               &filterTime, nullptr, nullptr, nullptr);
        check("after addSample");
        return o;
    }
};

// The separation is measured from the last accepted sample. The fraction 0x80000000 is half a
// second, so 10.5 is too close to 10 and is dropped. At 11 exactly one second has passed since 10,
// which is enough; measured from the dropped 10.5 it would fail.
TEST_F(PsAddSample, TimeFilterAndKeepLast) {
    property_.minimumSeparation = MOXNtpTime{1, 0};
    build();
    EXPECT_EQ(add(1, MOXNtpTime{10, 0}).result, 1);
    EXPECT_EQ(add(2, MOXNtpTime{10, 0x80000000u}).result, 0) << "within the separation";
    EXPECT_EQ(queue_->base.cacheStatus->timeBasedFilterDroppedSampleCount, 1);
    EXPECT_EQ(add(3, MOXNtpTime{11, 0}).result, 1);
    EXPECT_EQ(committed(), std::vector<uint32_t>{3}) << "keep last 1 replaced the first";
    EXPECT_EQ(queue_->totalSampleCount, 1);
}

TEST_F(PsAddSample, DestinationOrderNeedsANewerTimestamp) {
    property_.destinationOrder.kind = 1;
    property_.destinationOrder.sourceTimestampTolerance = MOXNtpTime{100, 0};
    // Room for five samples, so the single value at the end results from the two refusals and not
    // from replacement.
    property_.historyDepth = 5;
    build();
    const MOXNtpTime t5{5, 0};
    const MOXNtpTime t4{4, 0};
    EXPECT_EQ(add(1, MOXNtpTime{10, 0}, &t5).result, 1);
    // With ordering by source timestamp, a sample without one cannot be placed after the stored
    // timestamp of 5 and is refused, as is the older 4.
    EXPECT_EQ(add(2, MOXNtpTime{10, 0}).result, 0) << "no source timestamp";
    EXPECT_EQ(add(3, MOXNtpTime{10, 0}, &t4).result, 0) << "older";
    EXPECT_EQ(committed(), std::vector<uint32_t>{1});
}

TEST_F(PsAddSample, NotAliveThenAliveAgain) {
    build();
    EXPECT_EQ(add(1, MOXNtpTime{10, 0}).result, 1);
    // A not-alive notice is added through the same call. It takes a place in the queue as a sample
    // of its own, so it counts as one commit.
    Outcome o = add(0, MOXNtpTime{11, 0}, nullptr, 1);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.committed, 1) << "a not-alive sample was generated";
    EXPECT_EQ(queue_->instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
    EXPECT_EQ(queue_->notAliveSamplePresent, 1);
    // Read while the instance is not alive. The step to alive again is what raises it by one, and
    // the new sample has to carry the raised count.
    const int32_t generation = queue_->noWritersGenerationCount;
    EXPECT_EQ(add(2, MOXNtpTime{12, 0}).result, 1);
    EXPECT_EQ(queue_->instanceState, PRES_INSTANCE_STATE_ALIVE);
    EXPECT_EQ(queue_->viewState, PRES_VIEW_STATE_NEW);
    EXPECT_EQ(queue_->notAliveSamplePresent, 0);
    EXPECT_EQ(queue_->noWritersGenerationCount, generation + 1);
    EXPECT_EQ(queue_->polledLast->noWritersGeneration, generation + 1);
    // With keep last 1, neither the first value nor the not-alive sample remains beside the new
    // one, which agrees with the cleared notAliveSamplePresent.
    EXPECT_EQ(committed(), std::vector<uint32_t>{2});
}

} // namespace

// A DATA_BATCH carries its own number (the one the writer queue commits by)
// and its first sample's: the samples are numbered from the first sample's,
// so the second batch's samples do not repeat the first batch's numbers.
TEST_F(PsReceive, BatchSamplesAreNumberedFromTheFirstSampleNumber) {
    property_.reliability.kind = 2;
    property_.historyKind = 1;
    build();
    Writer *w = addWriter(writerGuid(1));
    std::vector<uint32_t> numbers;
    for (uint32_t batch : {1u, 2u}) {
        Received r(true, sn(batch));
        // Batch 1 starts at sample 1 and batch 2 at 1 + 3 * 1 = 4, so three samples each give 1 to
        // 3 and 4 to 6.
        r.sample.secondSn = sn(1 + 3 * (batch - 1));
        makeBatch(r, true, std::vector<Info>(3), 3, 2);
        // The batch's own number is given as both bounds, which makes it the next in order, so it
        // is committed in this call.
        const Sn at = sn(batch);
        const Outcome o = receive(r, w, &at, &at);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.lost, 0);
    }
    // The counters restart in each batch and cannot tell the batches apart; the sample numbers
    // collected below can.
    EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
    std::vector<uint32_t> entries;
    for (const PRESPsReaderQueueEntry *e = queue_->polledFirst; e != nullptr; e = e->polledNext) {
        entries.push_back(e->sequenceNumber.low);
        for (const REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
             n = n->next) {
            const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
            numbers.push_back(s->sequenceNumber.low);
            EXPECT_EQ(s->originalWriterSn.low, s->sequenceNumber.low);
        }
    }
    EXPECT_EQ(entries, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    // The commit point moves by batch numbers: two batches bring it to 3, not to 7 as the six
    // samples would.
    EXPECT_EQ(w->nextCommittalSn.low, 3u);
}

// A DATA_BATCH above max_samples_per_remote_writer on the reliable ordered
// path. A writer numbering its batches apart from their samples gives each
// DATA_BATCH one number: the batch next in order is lost as a unit and the
// following batches are received. A writer numbering batches with their
// samples spans the batch's sample numbers: it is lost once the reader
// service moved past them, and refused (nothing counted) before.
TEST_F(PsReceive, ReliableBatchAbovePerWriterLimit) {
    struct Case {
        const char *name;
        uint32_t firstSample; // of the big batch (number 2); 2 = numbered with its samples
        uint32_t firstRelevant;
        int result;
        int32_t lost;
        uint32_t nextCommittal;
    };
    // The big batch has number 2 and three samples, one above the limit of two. Starting at sample
    // 3 it uses one number, so its loss moves the commit point from 2 to 3. Starting at sample 2
    // it covers 2 to 4, so its loss moves the point to 5. In the two refused rows the commit point
    // stays where it was, at 1 and 2.
    const Case cases[] = {
        {"apart, next in order", 3, 2, 1, 3, 3},
        {"apart, ahead of the commit point", 3, 1, 0, 0, 1},
        {"with its samples, not yet passed", 2, 2, 0, 0, 2},
        {"with its samples, passed", 2, 4, 1, 3, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        property_.reliability.kind = 2;
        property_.historyKind = 1;
        property_.maxSamplesPerRemoteWriter = 2;
        build();
        Writer *w = addWriter(writerGuid(1));
        // Batch 1 is received first unless the row has it still outstanding; there its absence is
        // what puts the big batch ahead of the commit point.
        if (k.firstRelevant > 1) {
            Received one(true, sn(1));
            one.sample.secondSn = sn(1);
            makeBatch(one, true, std::vector<Info>(1), 1, 0);
            const Sn at = sn(1);
            ASSERT_EQ(receive(one, w, &at, &at).result, 1);
        }
        Received big(true, sn(2));
        big.sample.secondSn = sn(k.firstSample);
        makeBatch(big, true, std::vector<Info>(3), 3, 2);
        const Sn relevant = sn(k.firstRelevant);
        LogCapture log(PRESLog_setBitmaps);
        const Outcome o = receive(big, w, &relevant, &relevant);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(o.lost, k.lost);
        EXPECT_EQ(o.lostReason, k.lost > 0 ? PRES_PS_READER_QUEUE_LOST_PER_WRITER_LIMIT : 0);
        EXPECT_EQ(o.rejected, 0);
        EXPECT_EQ(log.count(k.result == 1 ? "Batch lost" : "Batch rejected"), 1);
        EXPECT_EQ(w->nextCommittalSn.low, k.nextCommittal);
        // Only the first row goes on: its batch was lost on its own number, so batch 3 is next.
        // The other rows end here.
        if (k.firstSample != 3 || k.result != 1) {
            PRESPsReaderQueue_delete(queue_, nullptr);
            queue_ = nullptr;
            continue;
        }
        // The writer's next batch still arrives.
        Received next(true, sn(3));
        // The lost batch used samples 3 to 5, so this one starts at 6 although its own number is
        // 3.
        next.sample.secondSn = sn(6);
        makeBatch(next, true, std::vector<Info>(2), 2, 1);
        const Sn three = sn(3);
        const Outcome after = receive(next, w, &three, &three);
        EXPECT_EQ(after.result, 1);
        // Commits are counted in entries here: the batch is one entry although it brings two
        // samples.
        EXPECT_EQ(after.committed, 1);
        // The first 1 is from batch 1, then 1 and 2 from this batch; nothing of the lost batch
        // appears between them.
        EXPECT_EQ(committed(), (std::vector<uint32_t>{1, 1, 2}));
        EXPECT_EQ(w->nextCommittalSn.low, 4u);
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

namespace {

// Entries returned from a given one on: each leaves its list and, with a
// writer queue, that queue's pending entries and count; those before it
// stay.
TEST_F(PsReceive, ReturnCurrentEntriesFromAnEntryAndOutOfTheWriterQueue) {
    property_.reliability.kind = 2;
    property_.historyKind = 1;
    build();
    Writer *w = addWriter(writerGuid(1));
    const Sn one = sn(1);
    for (uint32_t i : {2u, 3u, 4u}) {
        // Number 1 never arrives and both bounds stay at 1, so all three DATA remain pending in
        // the writer queue.
        ASSERT_EQ(data(w, i, i, &one, &one).result, 1);
    }
    ASSERT_EQ(pending(w), (std::vector<uint32_t>{2, 3, 4}));
    ASSERT_EQ(w->pendingSampleCount, 3);
    // The entries are linked into this list while they are still in the writer's skiplist, so the
    // call below has two places to take them out of.
    REDAInlineList list;
    REDAInlineList_initialize(&list);
    std::vector<PRESPsReaderQueueEntry *> entries;
    for (const REDASkiplistNode *n = w->entrySkiplist.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        entries.push_back(static_cast<PRESPsReaderQueueEntry *>(n->userData));
        REDAInlineList_addNodeToBackEA(&list, &entries.back()->node);
    }
    const int32_t held = queue_->entryCount;
    // Starts at the second entry, so 3 and 4 are returned and 2 stays. The pointers to those two
    // must not be used afterwards.
    PRESPsReaderQueue_returnCurrentEntries(queue_, &list, entries[1], w, nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&list), 1);
    EXPECT_EQ(pending(w), std::vector<uint32_t>{2});
    EXPECT_EQ(w->pendingSampleCount, 1);
    EXPECT_EQ(queue_->entryCount, held - 2);
    // The list is a local, while the entry it still links belongs to the queue. Unlinking it
    // leaves no node tied to a list that is about to go.
    REDAInlineList_removeNodeEA(&list, &entries[0]->node);
}

// A filter evaluation's buffer goes back to the serialized-sample pool,
// except for flat-data types, whose buffer is the sample's own.
TEST_F(PsReceive, FilterEvaluationBufferGoesBackToItsPool) {
    build();
    REDAThresholdBufferPool &pool = queue_->base.serializedSampleBufferPool;
    const int32_t inUse = pool.buffersInUse;
    auto *buffer = static_cast<char *>(REDAThresholdBufferPool_getBuffer(&pool, 64));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(pool.buffersInUse, inUse + 1);
    // A null buffer must be accepted without lowering the count; the check two calls later would
    // show a change.
    PRESPsReaderQueue_returnSerializationBufferForFilterEvaluation(queue_, nullptr);
    // The plugin kind decides at the time of the call. The flat-data call leaves the buffer in
    // use, so the same buffer can be returned for real once the kind is back to default.
    plugin_.typePluginKind = PRES_TYPEPLUGIN_KIND_FLAT_DATA;
    PRESPsReaderQueue_returnSerializationBufferForFilterEvaluation(queue_, buffer);
    EXPECT_EQ(pool.buffersInUse, inUse + 1) << "a flat-data buffer is not the pool's";
    plugin_.typePluginKind = PRES_TYPEPLUGIN_KIND_DEFAULT;
    PRESPsReaderQueue_returnSerializationBufferForFilterEvaluation(queue_, buffer);
    EXPECT_EQ(pool.buffersInUse, inUse);
}

} // namespace

namespace {

using namespace pavo::test;

// One parameter of a test inline QoS: its id and its value's bytes.
struct BqosParam {
    uint16_t id;
    std::vector<uint8_t> value;
};

// The status word is written byte by byte, so 0x00010000 becomes 00 01 00 00 whatever the byte
// order of the list around it.
BqosParam bqosStatusParam(uint32_t status) {
    // A big-endian word in either byte order.
    return {0x0071,
            {static_cast<uint8_t>(status >> 24), static_cast<uint8_t>(status >> 16),
             static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)}};
}
BqosParam bqosEpochParam(uint32_t high, uint32_t low) {
    DataBytes v(true);
    v.u32(high).u32(low);
    return {0x8020, v.data()};
}
// The first three parts of the GUID are fixed, because the view compares only the object id.
BqosParam bqosRelatedSourceParam(uint32_t objectId) {
    DataBytes v(true);
    v.guid(MIGRtpsGuid{7, 8, 9, objectId});
    return {0x8012, v.data()};
}

// Writes id, length and value for each parameter and ends with the sentinel. No padding is added:
// the values used are 4, 8 and 16 bytes long, and a new one must also be a multiple of four to
// keep the next parameter aligned.
std::vector<uint8_t> bqosListOf(const std::vector<BqosParam> &params) {
    DataBytes b(true);
    for (const BqosParam &p : params) {
        b.u16(p.id).u16(static_cast<uint16_t>(p.value.size()));
        for (uint8_t o : p.value) {
            b.u8(o);
        }
    }
    b.sentinel();
    return b.data();
}

// A sample of the keyless comparison: the inline QoS of its sample info in
// a batch, and that of the same sample sent as a DATA of its own.
struct BqosPsItem {
    std::vector<BqosParam> batchQos;
    std::vector<BqosParam> plainQos;
};

// The batch-level list belongs to the DATA_BATCH as a whole. A sample silent about one of its
// parameters takes it from there, so a case using it has to name that parameter in the plain list
// of such a sample.
struct BqosPsCase {
    const char *name;
    std::vector<BqosParam> batchLevelQos;
    std::vector<BqosPsItem> items;
};

// What the application reads of each stored sample, one line per sample.
std::vector<std::string> bqosPsView(const std::vector<PRESPsReaderQueueEntry *> &entries) {
    std::vector<std::string> out;
    for (PRESPsReaderQueueEntry *e : entries) {
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&e->sampleList); n != nullptr;
             n = n->next) {
            const auto *s = reinterpret_cast<const PRESPsReaderQueueSample *>(n);
            // Printing the fields to one string lets two views be compared directly and makes a
            // mismatch readable. A sample without user data shows -1 in the first place. The
            // sample number is included, so both ways of sending must also number alike.
            out.push_back(::testing::PrintToString(std::vector<int64_t>{
                s->userSample != nullptr ? static_cast<const Counter *>(s->userSample)->value : -1,
                s->sequenceNumber.low, s->flags, s->value8020[0], s->value8020[1],
                s->expectedTopicQuerySampleCount, s->relatedSourceGuid.objectId}));
        }
    }
    return out;
}

} // namespace

// A batched sample of the keyless queue gets what its inline QoS carries as
// a sample sent alone with the same inline QoS gets: status flag bits, related
// epoch, related source and the topic-query sample count, from its own sample
// info or, where that is silent, from the DATA_BATCH's inline QoS.
TEST_F(PsReceive, BatchedSampleKeepsWhatItsInlineQosCarries) {
    const std::vector<BqosParam> none;
    const std::vector<BqosPsCase> cases = {
        {"own flag bits, epoch and related source",
         none,
         {{none, none},
          {{bqosStatusParam(0x00010000), bqosEpochParam(5, 6), bqosRelatedSourceParam(0x42)},
           {bqosStatusParam(0x00010000), bqosEpochParam(5, 6), bqosRelatedSourceParam(0x42)}}}},
    };
    for (const BqosPsCase &k : cases) {
        for (const int32_t reliability : {1, 2}) {
            // Index 0 holds the view of the single DATA and index 1 that of the batch. They are
            // filled in separate rounds, each with a new queue, and compared after both.
            std::vector<std::string> views[2];
            for (const bool batched : {false, true}) {
                SCOPED_TRACE(::testing::Message() << k.name << " / reliability " << reliability
                                                  << " / " << (batched ? "batched" : "single"));
                // This loop does not call SetUp() again, so the queue of the round before is
                // deleted here; the last one is left in place.
                if (queue_ != nullptr) {
                    PRESPsReaderQueue_delete(queue_, nullptr);
                    queue_ = nullptr;
                }
                property_.reliability.kind = reliability;
                build();
                Writer *w = addWriter(writerGuid(1));
                if (batched) {
                    Received r(true, sn(1));
                    // Starting the batch at sample 1 gives its samples the same numbers, 1 and 2,
                    // as the single DATA get below.
                    r.sample.secondSn = sn(1);
                    DataBytes payload(true);
                    // One four-byte encapsulation header opens the payload for the whole batch;
                    // the counters follow it without headers of their own.
                    payload.raw({0x00, 0x01, 0x00, 0x00});
                    DataBytes infos(true);
                    uint32_t value = 1;
                    for (const BqosPsItem &item : k.items) {
                        payload.u32(value++);
                        // Each sample info is written in step with its counter. Bit 0x02 is set
                        // only when a parameter list follows, so the first sample has 0x08 and the
                        // second 0x0A; a list without the bit, or the bit without a list, would
                        // shift the reading of what follows.
                        infos.u8(0)
                            .u8(static_cast<uint8_t>(0x08 | (item.batchQos.empty() ? 0 : 0x02)))
                            .u16(4)
                            .u32(4);
                        if (!item.batchQos.empty()) {
                            for (uint8_t o : bqosListOf(item.batchQos)) {
                                infos.u8(o);
                            }
                        }
                    }
                    r.setPayload(payload.data());
                    r.setBatch(infos.data(), static_cast<int32_t>(k.items.size()),
                               static_cast<int32_t>(k.items.size()) - 1);
                    if (!k.batchLevelQos.empty()) {
                        r.setInlineQos(bqosListOf(k.batchLevelQos));
                    }
                    ASSERT_EQ(store(r, w, true), 1);
                    // The view is copied into strings before the entries are given back, because
                    // the entry pointers are not to be read after returnEntries().
                    views[1] = bqosPsView(entries());
                    returnEntries();
                } else {
                    // One value serves as sequence number and as counter, matching the batch's
                    // samples 1 and 2. The entries are returned after each DATA, so each view
                    // holds just the newest sample and is appended to the list.
                    uint32_t value = 1;
                    for (const BqosPsItem &item : k.items) {
                        Received r(true, sn(value));
                        r.counter(value);
                        if (!item.plainQos.empty()) {
                            r.setInlineQos(bqosListOf(item.plainQos));
                        }
                        ASSERT_EQ(store(r, w), 1);
                        const std::vector<std::string> one = bqosPsView(entries());
                        views[0].insert(views[0].end(), one.begin(), one.end());
                        returnEntries();
                        ++value;
                    }
                }
            }
            SCOPED_TRACE(::testing::Message() << k.name << " / reliability " << reliability);
            // Checked against the number of items first, as two empty views would also be equal.
            EXPECT_EQ(views[0].size(), k.items.size());
            EXPECT_EQ(views[1], views[0]);
        }
    }
}
