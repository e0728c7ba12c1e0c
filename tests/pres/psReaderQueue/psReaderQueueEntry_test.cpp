// Entries of the unkeyed queue: a plain DATA, local data, and DATA_BATCH
// with its batch sample information (grouping, removed samples, numbering,
// times and every bound that ends a batch).
#include <gtest/gtest.h>

#include "psReaderQueueFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::Counter;
using pavo::test::CounterType;
using pavo::test::DataBytes;
using pavo::test::Info;
using pavo::test::LogCapture;
using pavo::test::makeBatch;
using pavo::test::PsQueueFixture;
using pavo::test::Received;
using pavo::test::writerGuid;

using PsQueueEntries = PsQueueFixture;

// The cast holds only for samples that a queue of the Counter type has deserialized. For an entry
// fresh from getQueueEntry, userSample still points at the queue's shared sample, so the value
// read there would belong to no DATA.
uint32_t valueOf(const PRESPsReaderQueueSample *s) {
    return static_cast<const Counter *>(s->userSample)->value;
}

// The DATA is built, stored and checked once in each byte order, with a new queue each time. The
// entry must record the order it came in (encapsulation id 1 for little endian, 0 for big endian),
// while the value, the number and the time must read the same either way.
TEST_F(PsQueueEntries, PlainDataOneEntry) {
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "little" : "big");
        build();
        PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
        Received r(little, REDASequenceNumber{0, 5});
        r.counter(41).setTimestamp(MOXNtpTime{30, 7});
        ASSERT_EQ(store(r, w), 1);
        auto list = entries();
        ASSERT_EQ(list.size(), 1u);
        PRESPsReaderQueueEntry *e = list[0];
        EXPECT_EQ(e->sequenceNumber.low, 5u);
        EXPECT_EQ(e->subIndex, 0);
        EXPECT_EQ(e->encapsulationId, little ? 1 : 0);
        // This DATA names no original writer, so the entry falls back to the writer's own virtual
        // GUID, and originalWriterSn below to the DATA's own number, 5.
        EXPECT_EQ(MIGRtpsGuid_compareFunction(&e->virtualGuid, &w->virtualGuid), 0);
        EXPECT_EQ(e->directedToThisReader, 1);
        PRESPsReaderQueueSample *s = &e->firstSample;
        EXPECT_EQ(valueOf(s), 41u);
        EXPECT_EQ(s->sourceTimestamp.sec, 30);
        EXPECT_EQ(s->originalWriterSn.low, 5u);
        EXPECT_EQ(queue_->entryCount, 1);
        // The entries go back while their queue still exists; the queue is deleted only after
        // that, and the pointer is cleared because the next pass builds a new one.
        returnEntries();
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// Local data comes with no received sample: the DATA argument is null and the local one is set.
// With its number left unknown, the queue numbers the samples itself, 1 for the first store and 2
// for the second.
TEST_F(PsQueueEntries, LocalDataTakesTheNextLocalNumber) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    Counter value{9};
    PRESPsReaderLocalData local{};
    local.sample = &value;
    // High word -1 with all low bits set stands for a number not given. A real number here would
    // not exercise the queue's own numbering.
    local.sequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    local.originalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    local.relatedOriginalWriterSequenceNumber = REDASequenceNumber{-1, 0xFFFFFFFFu};
    local.sourceTimestampSec = 3;
    local.sourceTimestampNanosec = 500000000;
    for (uint32_t expected : {1u, 2u}) {
        ASSERT_EQ(PRESPsReaderQueue_storeSampleToEntry(queue_, &failReason_, nullptr, &entries_,
                                                       &lost_, &lostReason_, w, nullptr, &local, 0,
                                                       0, 0, 1, 1, nullptr, nullptr),
                  1);
        // The entries of both passes stay in the list until the end, so the newest one is at the
        // back.
        PRESPsReaderQueueEntry *e = entries().back();
        EXPECT_EQ(e->sequenceNumber.low, expected);
        EXPECT_EQ(valueOf(&e->firstSample), 9u);
        EXPECT_EQ(e->firstSample.sourceTimestamp.sec, 3);
        // 500000000 ns is half a second, and the fraction counts in units of 1/2^32 s, which gives
        // 0x80000000. The tolerance of 2 leaves room for rounding in the conversion.
        EXPECT_NEAR(e->firstSample.sourceTimestamp.frac, 0x80000000u, 2);
    }
    returnEntries();
}

// With maxSamples 0 even the first entry is over the limit. The two calls differ only in the last
// argument: 1 enforces the limit and returns null with reason 1, while 0 hands out an entry
// regardless, so a caller passing 0 must have checked for room itself.
TEST_F(PsQueueEntries, GetQueueEntryAtTheLimit) {
    property_.maxSamples = 0;
    build();
    int32_t reason = 0;
    EXPECT_EQ(PRESPsReaderQueue_getQueueEntry(queue_, &reason, 1, 0, 0, 1), nullptr);
    EXPECT_EQ(reason, 1);
    PRESPsReaderQueueEntry *e = PRESPsReaderQueue_getQueueEntry(queue_, &reason, 1, 0, 0, 0);
    ASSERT_NE(e, nullptr) << "without the check";
    // An entry handed out but not yet filled has no data of its own. It points at the sample that
    // the queue shares, and its other fields hold starting values that differ from those of a
    // stored DATA, whose encapsulation id is 0 or 1, for example.
    EXPECT_EQ(e->firstSample.userSample, queue_->sharedSample);
    EXPECT_EQ(e->encapsulationId, 0xFFFF);
    EXPECT_EQ(e->relatedSn.high, -1);
    EXPECT_EQ(e->endCoherentSetInfo.count, -1);
    EXPECT_EQ(queue_->entryCount, 1);
    PRESPsReaderQueue_returnQueueEntry(queue_, e);
    EXPECT_EQ(queue_->entryCount, 0);
}

// An entry holds a run of neighbouring samples from one original writer. When only the second of
// three names another writer, the third does not rejoin the first: the run is broken twice, which
// gives three entries of one sample and not two of 2 and 1. In mode 2 each sample gets its own
// entry whoever wrote it.
TEST_F(PsQueueEntries, BatchGrouping) {
    struct Case {
        const char *name;
        int32_t mode;
        bool otherWriterInSecond;
        // One element for each expected entry, in list order, so its size is also the expected
        // number of entries.
        std::vector<size_t> samplesPerEntry;
    };
    const Case cases[] = {
        {"one writer: one entry", 1, false, {3}},
        {"another original writer in the second", 1, true, {1, 1, 1}},
        {"mode 2: one entry per sample", 2, false, {1, 1, 1}},
    };
    for (bool little : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (little ? " little" : " big"));
            // A copy, so that the mode of one case does not carry over into the next.
            PRESPsReaderQueueProperty p = property_;
            p.virtualWriterMode = c.mode;
            queue_ = create(p);
            ASSERT_NE(queue_, nullptr);
            PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
            Received r(little, REDASequenceNumber{0, 10});
            std::vector<Info> infos(3);
            if (c.otherWriterInSecond) {
                infos[1].originalWriter = writerGuid(2);
            }
            makeBatch(r, little, infos, 3, 2);
            ASSERT_EQ(store(r, w, true), 1);
            auto list = entries();
            ASSERT_EQ(list.size(), c.samplesPerEntry.size());
            // The counter runs on across entries and is not reset for each: splitting the batch
            // must neither reorder its samples nor lose one.
            uint32_t value = 1;
            for (size_t i = 0; i < list.size(); ++i) {
                // All entries of a batch carry the batch's number, 10, so only subIndex tells them
                // apart and gives their order.
                EXPECT_EQ(list[i]->subIndex, static_cast<int32_t>(i));
                EXPECT_EQ(list[i]->sequenceNumber.low, 10u);
                auto ss = samples(list[i]);
                ASSERT_EQ(ss.size(), c.samplesPerEntry[i]);
                for (PRESPsReaderQueueSample *s : ss) {
                    EXPECT_EQ(valueOf(s), value++);
                }
            }
            if (c.otherWriterInSecond) {
                const MIGRtpsGuid other = writerGuid(2);
                EXPECT_EQ(MIGRtpsGuid_compareFunction(&list[1]->virtualGuid, &other), 0);
                EXPECT_EQ(samples(list[1])[0]->originalWriterSn.low, 77u);
            }
            // entryCount follows the samples, not the list: it is 3 even in the first case, where
            // a single entry holds all of them.
            EXPECT_EQ(queue_->entryCount, 3);
            returnEntries();
            PRESPsReaderQueue_delete(queue_, nullptr);
            queue_ = nullptr;
        }
    }
}

// The same batch, with its second sample marked as removed by the writer, goes to a reader that
// drops such samples and to one that accepts them. The batch starts at 10, so the marked sample is
// number 11 in both log messages.
TEST_F(PsQueueEntries, WriterRemovedSamples) {
    for (int32_t accept : {0, 1}) {
        SCOPED_TRACE(accept);
        PRESPsReaderQueueProperty p = property_;
        p.acceptWriterRemovedBatchSamples = accept;
        p.logWriterRemovedBatchSamples = 1;
        queue_ = create(p);
        ASSERT_NE(queue_, nullptr);
        LogCapture log(PRESLog_setBitmaps);
        PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
        Received r(true, REDASequenceNumber{0, 10});
        std::vector<Info> infos(3);
        infos[1].flags = 0x08 | 0x10;
        makeBatch(r, true, infos, 3, 2);
        ASSERT_EQ(store(r, w, true), 1);
        // The count goes up whether the sample is then dropped or accepted.
        EXPECT_EQ(queue_->base.cacheStatus->writerRemovedBatchSampleCount, 1);
        auto list = entries();
        ASSERT_EQ(list.size(), 1u);
        auto ss = samples(list[0]);
        if (accept) {
            ASSERT_EQ(ss.size(), 3u);
            // An accepted sample keeps its place in the entry, and bit 0x20 in its flags tells it
            // from an ordinary one.
            EXPECT_EQ(ss[1]->flags & 0x20u, 0x20u);
            EXPECT_TRUE(log.contains("Accepting sample (0, 11) for topic 'Counters' from batch "
                                     "(0, 10) even though the writer has marked the sample as "
                                     "removed. writer_removed_batch_sample_dropped_sample_count=1"))
                << log.all("\n");
        } else {
            ASSERT_EQ(ss.size(), 2u);
            // Dropping the second sample must still step over its bytes, or the third would not
            // read as 3.
            EXPECT_EQ(valueOf(ss[1]), 3u);
            EXPECT_TRUE(log.contains("Dropping sample (0, 11) for topic 'Counters' from batch "
                                     "(0, 10) because the writer has marked the sample as "
                                     "removed. writer_removed_batch_sample_dropped_sample_count=1"))
                << log.all("\n");
        }
        returnEntries();
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

// The first sample takes the batch's number whatever its own offset says; each later one adds its
// offset to the number before it. From 10 with offsets 1, 3, 1 this gives 10, 13, 14. From low
// word 0xFFFFFFFE, adding 3 passes 2^32 and gives high 1, low 1.
TEST_F(PsQueueEntries, NumbersAndTimes) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    struct Case {
        const char *name;
        REDASequenceNumber first;
        std::vector<Info> infos;
        std::vector<REDASequenceNumber> numbers;
    };
    Info a, b, c;
    a.offset = 1;
    b.offset = 3;
    c.offset = 1;
    const Case cases[] = {
        {"offsets 1, 3, 1 after 10", {0, 10}, {a, b, c}, {{0, 10}, {0, 13}, {0, 14}}},
        {"a carry into the high word", {0, 0xFFFFFFFEu}, {a, b}, {{0, 0xFFFFFFFEu}, {1, 1}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Received r(true, k.first);
        // The last offset of 10 makes the span wider than the numbers used (at most 4 past the
        // first), so the span does not cut these batches short.
        makeBatch(r, true, k.infos, static_cast<int32_t>(k.infos.size()), 10);
        ASSERT_EQ(store(r, w, true), 1);
        auto ss = samples(entries()[0]);
        ASSERT_EQ(ss.size(), k.numbers.size());
        for (size_t i = 0; i < ss.size(); ++i) {
            EXPECT_EQ(ss[i]->sequenceNumber.high, k.numbers[i].high) << i;
            EXPECT_EQ(ss[i]->sequenceNumber.low, k.numbers[i].low) << i;
        }
        // Each pass looks at the first entry of the list, so the previous batch's entries must be
        // gone by then.
        returnEntries();
    }
    // Times: the wire's special values, then inherited by a sample without.
    Info infinite, invalid, plain, inherit;
    // The wire has two special times that differ only in the last bit of the fraction: ending in E
    // it is infinite, with all bits set it is invalid and is stored as second -1.
    infinite.time = std::make_pair(0xFFFFFFFFu, 0xFFFFFFFEu);
    invalid.time = std::make_pair(0xFFFFFFFFu, 0xFFFFFFFFu);
    // These seconds lie above 0x7FFFFFFF: read as a signed 32-bit value they would come out
    // negative.
    plain.time = std::make_pair(0x90000000u, 5u);
    Received r(false, REDASequenceNumber{0, 1});
    // The batch's own time is the fallback for its first sample, which has no earlier sample to
    // inherit from. The last sample also has no time, but takes that of the fourth, not this one.
    r.setTimestamp(MOXNtpTime{3, 0});
    makeBatch(r, false, {inherit, infinite, invalid, plain, inherit}, 5, 4);
    ASSERT_EQ(store(r, w, true), 1);
    auto ss = samples(entries()[0]);
    ASSERT_EQ(ss.size(), 5u);
    EXPECT_EQ(ss[0]->sourceTimestamp.sec, 3) << "the DATA's";
    EXPECT_TRUE(MOXNtpTime_isInfinite(ss[1]->sourceTimestamp));
    EXPECT_EQ(ss[1]->sourceTimestamp.frac, 0xFFFFFFFFu);
    EXPECT_EQ(ss[2]->sourceTimestamp.sec, -1);
    EXPECT_EQ(ss[2]->sourceTimestamp.frac, 0xFFFFFFFFu);
    EXPECT_EQ(ss[3]->sourceTimestamp.sec, 0x90000000ll) << "unsigned seconds";
    EXPECT_EQ(ss[4]->sourceTimestamp.sec, 0x90000000ll) << "the previous sample's";
    returnEntries();
}

// Each case spoils a batch of four from its third sample on. The two samples before it are kept,
// the store still reports success, and nothing after the bad one is read, since its place can no
// longer be relied on.
TEST_F(PsQueueEntries, EveryBatchBoundEndsTheBatch) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    struct Case {
        const char *name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*breakThird)(Info &);
        int32_t count;      // announced sample count
        int32_t lastOffset; // span - 1
        size_t kept;
        int32_t lost;
    };
    // The lost count is the announced count less the samples kept: 4 - 2 = 2. Where only 2 were
    // announced and both were kept, that would be 0, yet the excess is still reported, as 1.
    const Case cases[] = {
        {"padding above the length", [](Info &i) { i.padding = 5; }, 4, 3, 2, 2},
        {"length beyond the payload", [](Info &i) { i.length = 400; }, 4, 3, 2, 2},
        {"octets to inline QoS below the fixed fields",
         [](Info &i) {
             i.offset = 1;
             i.extraOctets = -2;
         },
         4, 3, 2, 2},
        {"octets to inline QoS beyond the information", [](Info &i) { i.extraOctets = 400; }, 4, 3,
         2, 2},
        {"an offset past the largest number", [](Info &i) { i.offset = 0xFFFFFFFFu; }, 4, 3, 2, 2},
        {"more samples than announced", [](Info &) {}, 2, 3, 2, 1},
        {"more samples than the span", [](Info &) {}, 4, 1, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Info> infos(4);
        c.breakThird(infos[2]);
        // The high word is already at its largest value. Adding an offset of 0xFFFFFFFF to a low
        // word of at least 0x10 carries out of the low word, and the high word cannot take the
        // carry. The small offsets of the other cases stay well below that.
        Received r(true, REDASequenceNumber{0x7FFFFFFF, 0x00000010u});
        makeBatch(r, true, infos, c.count, c.lastOffset);
        ASSERT_EQ(store(r, w, true), 1);
        auto list = entries();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(samples(list[0]).size(), c.kept);
        EXPECT_EQ(lostReason_, 13);
        EXPECT_EQ(lost_, c.lost);
        returnEntries();
    }
}

TEST_F(PsQueueEntries, OversizedSampleEndsTheBatch) {
    build();
    LogCapture log(PRESLog_setBitmaps);
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    // 0x7FFFFC00 bytes claimed; the payload is shorter so the bound that
    // applies first is the payload's: build a reader whose bound is small.
    queue_->property.readerGuid.objectId = 0x000100C7;
    // The bound is lowered in the built queue itself, so the second sample's 8 bytes exceed it
    // while the first sample still passes.
    queue_->property.base.maxUncompressedSize = 4;
    std::vector<Info> infos(3);
    infos[1].length = 8;
    Received r(true, REDASequenceNumber{0, 1});
    makeBatch(r, true, infos, 3, 2);
    // The extra bytes make the claimed length fit in the payload. Otherwise the payload's bound
    // could end the batch first, and the size check would not be reached.
    r.payload.resize(r.payload.size() + 8);
    // Resizing may move the vector's storage, so the DATA must be given the new pointer as well as
    // the new length before it is stored.
    r.sample.serializedData.pointer = reinterpret_cast<char *>(r.payload.data());
    r.sample.serializedData.length = static_cast<int32_t>(r.payload.size());
    ASSERT_EQ(store(r, w, true), 1);
    EXPECT_EQ(samples(entries()[0]).size(), 1u);
    EXPECT_EQ(lostReason_, 13);
    // The oversized sample takes the one behind it along: 3 announced, 1 kept, 2 lost.
    EXPECT_EQ(lost_, 2);
    EXPECT_TRUE(log.contains("Possible Data Corruption. The sample serialized size (8) is greater "
                             "than the maximum expected size (4) for endpoint with object id "
                             "(104)"))
        << log.all("\n");
    returnEntries();
}

// Unlike a broken bound, a sample that fails to deserialize costs only itself. Its length is still
// good, so the walk goes on to the third sample, and just one is counted lost.
TEST_F(PsQueueEntries, DeserializationFailureLosesOneBatchSample) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    CounterType::failValue = 2;
    Received r(true, REDASequenceNumber{0, 1});
    makeBatch(r, true, std::vector<Info>(3), 3, 2);
    ASSERT_EQ(store(r, w, true), 1);
    auto ss = samples(entries()[0]);
    ASSERT_EQ(ss.size(), 2u);
    EXPECT_EQ(valueOf(ss[0]), 1u);
    EXPECT_EQ(valueOf(ss[1]), 3u);
    EXPECT_EQ(lost_, 1);
    EXPECT_EQ(lostReason_, 13);
    returnEntries();
}

// The same batch passes through the store twice. The first call, given a place for the count,
// reports 3 samples and deserializes none; the second, given none, fills in the values. Both get
// the same entries_ list, which must not be emptied in between.
TEST_F(PsQueueEntries, CountingPassThenStorePass) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    Received r(true, REDASequenceNumber{0, 1});
    makeBatch(r, true, std::vector<Info>(3), 3, 2);
    // Starts at a value no count can have, so the 3 below must come from the call.
    int32_t count = -1;
    ASSERT_EQ(PRESPsReaderQueue_storeSampleToEntry(queue_, &failReason_, &count, &entries_, &lost_,
                                                   &lostReason_, w, &r.sample, nullptr, 0, 1, 1, 1,
                                                   0, nullptr, nullptr),
              1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(CounterType::deserialized, 0);
    ASSERT_EQ(PRESPsReaderQueue_storeSampleToEntry(queue_, &failReason_, nullptr, &entries_, &lost_,
                                                   &lostReason_, w, &r.sample, nullptr, 0, 1, 0, 0,
                                                   1, nullptr, nullptr),
              1);
    auto ss = samples(entries()[0]);
    ASSERT_EQ(ss.size(), 3u);
    EXPECT_EQ(valueOf(ss[2]), 3u);
    returnEntries();
}

} // namespace

namespace {

TEST_F(PsQueueEntries, CountingModeDropsWhatTheVirtualWriterHasSeen) {
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    ASSERT_NE(w->virtualWriter, nullptr);
    // With 10 as the last number committed for the virtual writer, a DATA numbered 10 is a
    // duplicate and 11 is the first new one.
    const REDASequenceNumber seen{0, 10};
    PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(queue_->virtualReader,
                                                             w->virtualWriter, &seen);
    w->highestReceivedSn = REDASequenceNumber{0, 20};
    // The store is called directly here, so the test sets by hand the one sample reserved in the
    // queue's count and in the writer's. Dropping 10 must take both from 1 to 0; without this they
    // would go below zero.
    queue_->totalSampleCount = 1;
    w->sampleCount = 1;
    int32_t count = -1;
    for (uint32_t sn : {10u, 11u}) {
        SCOPED_TRACE(sn);
        Received r(true, REDASequenceNumber{0, sn});
        r.counter(sn);
        ASSERT_EQ(PRESPsReaderQueue_storeSampleToEntry(queue_, &failReason_, &count, &entries_,
                                                       &lost_, &lostReason_, w, &r.sample, nullptr,
                                                       0, 0, 1, 1, 0, nullptr, nullptr),
                  1);
    }
    // 10 came already: dropped, counted, and its reservation given back.
    EXPECT_EQ(queue_->base.cacheStatus->virtualDuplicateDroppedSampleCount, 1);
    // Still 0 after both calls: the drop of 10 gave its reservation back, and storing 11 did not
    // raise the counts, which is left to the caller.
    EXPECT_EQ(queue_->totalSampleCount, 0);
    EXPECT_EQ(w->sampleCount, 0);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0]->sequenceNumber.low, 11u);
    // The count left by the second call, for 11 alone.
    EXPECT_EQ(count, 1);
    returnEntries();
}

} // namespace
