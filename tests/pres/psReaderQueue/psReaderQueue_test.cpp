// The unkeyed reader queue: creation from its property, failure at every
// step, policy setters, the fail-reason map and the read-condition bits.
#include <gtest/gtest.h>

#include "psReaderQueueFixture.h"
#include "reda/reda_fastBuffer.h"
#include "support/heapBlocks.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PsQueueFixture;

using PsQueueCreation = PsQueueFixture;

// Asks the pool for its growth, so a test sees what the pool was really built with and not only
// what the queue's stored property says.
int32_t maximumOf(const REDAFastBufferPool *pool) {
    return REDAFastBufferPool_getProperty(pool)->growth.maximal;
}
int32_t incrementOf(const REDAFastBufferPool *pool) {
    return REDAFastBufferPool_getProperty(pool)->growth.increment;
}
int32_t initialOf(const REDAFastBufferPool *pool) {
    return REDAFastBufferPool_getProperty(pool)->growth.initial;
}

// Each case edits a default property, creates a queue from it and inspects the result, mostly
// where a value is moved, replaced or multiplied on the way to the queue and its pools.
TEST_F(PsQueueCreation, PropertyEdges) {
    struct Case {
        const char *name;
        // Plain function pointers, so the lambdas in the table cannot capture; whatever they need
        // arrives as the argument.
        void (*set)(PRESPsReaderQueueProperty &);
        void (*expect)(const PRESPsReaderQueue *);
    };
    const Case cases[] = {
        {"maxSamples 10 becomes maxEntries, pools unlimited",
         [](PRESPsReaderQueueProperty &p) { p.maxSamples = 10; },
         [](const PRESPsReaderQueue *q) {
             // The limit changes place: 10 goes to maxEntries and the stored maxSamples becomes
             // -1. The pools are unlimited as a result and no longer enforce the 10 themselves.
             EXPECT_EQ(q->maxEntries, 10);
             EXPECT_EQ(q->property.maxSamples, -1);
             EXPECT_EQ(maximumOf(q->entryPool), REDA_FAST_BUFFER_POOL_UNLIMITED);
             EXPECT_EQ(maximumOf(q->samplePool), REDA_FAST_BUFFER_POOL_UNLIMITED);
         }},
        {"increment 0 becomes 1",
         [](PRESPsReaderQueueProperty &p) { p.sampleAllocationIncrement = 0; },
         [](const PRESPsReaderQueue *q) {
             EXPECT_EQ(q->property.sampleAllocationIncrement, 1);
             EXPECT_EQ(incrementOf(q->entryPool), 1);
         }},
        {"no names: unknown",
         [](PRESPsReaderQueueProperty &p) { p.topicName = p.typeName = nullptr; },
         [](const PRESPsReaderQueue *q) {
             // Null names are replaced at creation, so the stored property holds a readable string
             // even when the caller gave none.
             EXPECT_STREQ(q->property.topicName, "unknown");
             EXPECT_STREQ(q->property.typeName, "unknown");
         }},
        {"names copied", [](PRESPsReaderQueueProperty &) {},
         [](const PRESPsReaderQueue *q) { EXPECT_STREQ(q->property.topicName, "Counters"); }},
        {"remote writers: the maximum moves to the common part",
         [](PRESPsReaderQueueProperty &p) {
             p.base.remoteWriterAllocation = {1, 2, 0};
         },
         [](const PRESPsReaderQueue *q) {
             // The limit of 2 is kept as a number beside an unlimited pool. A pool capped at 2
             // could not hand out a queue for an excluded writer, which is allowed beyond the
             // limit. The increment of 0 also becomes 1, as it does for samples.
             EXPECT_EQ(q->base.maxRemoteWriters, 2);
             EXPECT_EQ(maximumOf(q->remoteWriterPool), REDA_FAST_BUFFER_POOL_UNLIMITED);
             EXPECT_EQ(incrementOf(q->remoteWriterPool), 1);
         }},
        {"pointer arrays: twice and three times, wide",
         [](PRESPsReaderQueueProperty &p) {
             p.initialOutstandingReads = 3;
             p.maxOutstandingReads = 5;
         },
         [](const PRESPsReaderQueue *q) {
             // The initial size is twice the initial reads, 2 * 3 = 6, while the maximum is three
             // times the maximum reads, 3 * 5 = 15.
             EXPECT_EQ(initialOf(q->ptrArrayPool), 6);
             EXPECT_EQ(maximumOf(q->ptrArrayPool), 15);
         }},
        {"pointer arrays: three times beyond int32 is unlimited",
         [](PRESPsReaderQueueProperty &p) { p.maxOutstandingReads = 0x30000000; },
         [](const PRESPsReaderQueue *q) {
             // 3 * 0x30000000 is 2415919104, above the int32_t maximum of 2147483647. The product
             // has to be formed in a wider type, or it would wrap to a negative number before it
             // could be recognised as too large.
             EXPECT_EQ(maximumOf(q->ptrArrayPool), REDA_FAST_BUFFER_POOL_UNLIMITED);
         }},
        {"mode 0, no acknowledgement, topic scope: no list, no virtual reader",
         [](PRESPsReaderQueueProperty &p) {
             p.virtualWriterMode = 0;
             p.presentation.accessScope = 1;
         },
         [](const PRESPsReaderQueue *q) {
             // The cast is needed because the getter takes a non-const queue while the case
             // receives a const one.
             EXPECT_EQ(PRESPsReaderQueue_getVirtualWriterList(const_cast<PRESPsReaderQueue *>(q)),
                       nullptr);
             EXPECT_EQ(q->virtualReader, nullptr);
         }},
        {"mode 0 with acknowledgement: a list",
         [](PRESPsReaderQueueProperty &p) {
             p.virtualWriterMode = 0;
             p.reliability.acknowledgmentKind = 1;
         },
         [](const PRESPsReaderQueue *q) {
             // The list and the virtual reader appear together: both are present here and both are
             // absent in the case before.
             EXPECT_NE(q->virtualWriterList, nullptr);
             EXPECT_NE(q->virtualReader, nullptr);
         }},
        {"coherent access: the coherent-set info pool",
         [](PRESPsReaderQueueProperty &p) { p.presentation.coherentAccess = 1; },
         [](const PRESPsReaderQueue *q) { EXPECT_NE(q->coherentSetInfoPool, nullptr); }},
        {"finite deadline and reader data lifecycle",
         [](PRESPsReaderQueueProperty &p) {
             p.deadlinePeriod = MOXNtpTime{1, 0};
             p.readerDataLifecycle.autopurgeDisposedSamplesDelay = MOXNtpTime{5, 0};
         },
         [](const PRESPsReaderQueue *q) {
             // Both flags are 0 for an unchanged property, as the last case shows, so the values
             // here come from the two settings above.
             EXPECT_EQ(q->hasFiniteDeadline, 1);
             EXPECT_EQ(q->checkExpirations, 1);
         }},
        {"defaults of the state", [](PRESPsReaderQueueProperty &) {},
         [](const PRESPsReaderQueue *q) {
             EXPECT_EQ(q->hasFiniteDeadline, 0);
             EXPECT_EQ(q->checkExpirations, 0);
             // The lowest int32_t, so a queue without an owner never outranks a writer by
             // strength.
             EXPECT_EQ(q->ownerStrength, static_cast<int32_t>(0x80000000u));
             EXPECT_EQ(q->viewState, PRES_VIEW_STATE_NEW);
             EXPECT_EQ(q->instanceState, PRES_INSTANCE_STATE_ALIVE);
             EXPECT_EQ(q->receptionSequenceNumber, 1u);
             EXPECT_EQ(q->queryFilterEpoch, 1);
             EXPECT_NE(q->sharedSample, nullptr);
             EXPECT_EQ(q->sampleSignaturePool, nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, so one edit cannot leak into the next.
        PRESPsReaderQueueProperty p = pavo::test::defaultProperty();
        c.set(p);
        PRESPsReaderQueue *q = create(p);
        ASSERT_NE(q, nullptr);
        c.expect(q);
        PRESPsReaderQueue_delete(q, nullptr);
    }
}

// Makes creation fail at step 1, then at step 2 and so on until it succeeds. After each failure
// the number of live blocks must be back where it was, which shows that whatever had been built by
// then was released.
TEST_F(PsQueueCreation, FailureAtEveryStepLeavesNothing) {
    LogCapture log(PRESLog_setBitmaps);
    PRESPsReaderQueueProperty p = property_;
    // These options add parts that a plain queue may lack, such as the signature pool and the
    // coherent-set info pool, so their creation steps are made to fail as well.
    p.deserializeSampleSignature = 1;
    p.presentation.coherentAccess = 1;
    p.maxQueryConditionFilters = 2;
    p.reliability.acknowledgmentKind = 1;
    const PRESSampleInfoHooks hooks{nullptr, nullptr, nullptr, nullptr};
    int failures = 0;
    // The upper bound only stops a runaway loop; the normal way out is the break after the first
    // creation that succeeds.
    for (int step = 1; step < 100; ++step) {
        // Taken anew in each round and before anything is created, so a leak is reported for the
        // step that caused it.
        const int64_t before = pavo::test::liveBlocks();
        PRESPsReaderQueue_g_failCountdown = step;
        plugin_ = pavo::test::CounterType::plugin();
        PRESPsReaderQueue *q =
            PRESPsReaderQueue_new(&p, nullptr, nullptr, nullptr, &plugin_, nullptr, nullptr,
                                  nullptr, &hooks, nullptr, nullptr, &reader_, nullptr);
        // A countdown of 0 means the planned failure took place. With 18 steps that can fail, for
        // example, step 19 never gets there, and the creation must succeed. The value has to be
        // read before the next line resets it.
        const bool reached = PRESPsReaderQueue_g_failCountdown == 0;
        // Disarms the countdown, so that it cannot strike in the deletion below or in a later
        // test.
        PRESPsReaderQueue_g_failCountdown = -1;
        if (!reached) {
            ASSERT_NE(q, nullptr);
            PRESPsReaderQueue_delete(q, nullptr);
            EXPECT_EQ(pavo::test::liveBlocks(), before);
            break;
        }
        EXPECT_EQ(q, nullptr) << "step " << step;
        EXPECT_EQ(pavo::test::liveBlocks(), before) << "step " << step;
        ++failures;
    }
    // The record, the names, the common part and every description, pool,
    // stream, sample, list and reader.
    EXPECT_GE(failures, 18);
    EXPECT_TRUE(log.contains("entryPool"));
    EXPECT_TRUE(log.contains("virtualReader"));
}

// The list is made by the test and only lent to the queue. Deleting the queue must leave the list
// and its virtual writers alone, and the test deletes the list itself at the end.
TEST_F(PsQueueCreation, SharedListOutlivesTheQueueAtGroupScope) {
    PRESReaderQueueVirtualWriterListProperty lp{};
    lp.physicalWriterAllocation = {1, -1, 1};
    lp.virtualWriterAllocation = {1, -1, 1};
    lp.virtualSampleAllocation = {1, -1, 1};
    lp.sequenceNumberIntervalAllocation = {1, -1, 1};
    lp.virtualReaderAllocation = {1, -1, 1};
    lp.remoteWriterAllocation = {1, -1, 1};
    // The list and the queue below are given the same access scope, 2.
    lp.accessScope = 2;
    PRESReaderQueueVirtualWriterList *list =
        PRESReaderQueueVirtualWriterList_new(&lp, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    property_.presentation.accessScope = 2;
    PRESPsReaderQueue *q = create(property_, list);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->virtualWriterList, list);
    const MIGRtpsGuid w = pavo::test::writerGuid(7);
    int32_t code = 0;
    // The writer is added through the queue's own virtual reader, the harder case: that reader
    // goes away with the queue, and the writer must still be found in the list.
    ASSERT_NE(
        PRESReaderQueueVirtualWriterList_assertVirtualWriter(list, q->virtualReader, &code, &w, 0),
        nullptr);
    PRESPsReaderQueue_delete(q, nullptr);
    // Still usable: the virtual writer is there.
    EXPECT_NE(PRESReaderQueueVirtualWriterList_findVirtualWriter(list, &w), nullptr);
    PRESReaderQueueVirtualWriterList_delete(list);
}

TEST_F(PsQueueCreation, DestinationOrderRestoreKeepsCreating) {
    // Without a connection nothing is restored and nothing persisted: the
    // newest source timestamp starts at zero.
    property_.destinationOrder.kind = 1;
    property_.restoreState = 1;
    build();
    // The durable state tests get 1 from the same call when the reader has a connection.
    EXPECT_FALSE(PRESReaderQueueVirtualReader_supportStatePersistence(queue_->virtualReader));
    EXPECT_EQ(queue_->lastSourceTimestamp.sec, 0);
    EXPECT_EQ(queue_->lastSourceTimestamp.frac, 0u);
}

TEST_F(PsQueueCreation, EnableKeepsTheFirstTimeAndSettersStore) {
    build();
    const MOXNtpTime first{10, 1};
    const MOXNtpTime second{20, 2};
    PRESPsReaderQueue_enable(queue_, &first);
    // The second time must be ignored. The deadline counts from lastSampleTime, so moving it would
    // postpone a deadline that is already running.
    PRESPsReaderQueue_enable(queue_, &second);
    EXPECT_EQ(queue_->isEnabled, 1);
    EXPECT_EQ(queue_->lastSampleTime.sec, 10);
    EXPECT_EQ(queue_->lastSampleTime.frac, 1u);

    // About 4.29 billion seconds, very long but still finite. The flag must tell it from infinity
    // and not merely from short periods.
    const MOXNtpTime finite{0xFFFFFFFEll, 0};
    PRESPsReaderQueue_setDeadlinePeriod(queue_, &finite);
    EXPECT_EQ(queue_->hasFiniteDeadline, 1);
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    PRESPsReaderQueue_setDeadlinePeriod(queue_, &infinite);
    // The same setter has to clear the flag again, not only set it.
    EXPECT_EQ(queue_->hasFiniteDeadline, 0);

    PRESPsDataReaderCacheStatus status{};
    status.timeBasedFilterDroppedSampleCount = 5;
    status.compressedSampleCount = 9;
    PRESPsReaderQueue_setStatistics(queue_, &status);
    PRESPsDataReaderCacheStatus back{};
    PRESPsReaderQueue_getStatistics(queue_, &back);
    EXPECT_EQ(back.timeBasedFilterDroppedSampleCount, 5);
    EXPECT_EQ(back.compressedSampleCount, 9);
    // Puts the counters back to zero, so the invented 5 and 9 do not stay in the queue for the
    // rest of the test.
    status = PRESPsDataReaderCacheStatus{};
    PRESPsReaderQueue_setStatistics(queue_, &status);

    // Starts from the queue's current policy, so the single delay set next is the only difference
    // passed in.
    PRESReaderDataLifecycleQosPolicy rdl = queue_->property.readerDataLifecycle;
    rdl.autopurgeNoWriterSamplesDelay = MOXNtpTime{3, 0};
    // Starts with all bits set, so the 0 expected below proves that the call wrote the value.
    uint32_t bits = 0xFFFFFFFFu;
    uint32_t mask = 0xFFFFFFFFu;
    EXPECT_EQ(PRESPsReaderQueue_setReaderDataLifecyclePolicy(queue_, &rdl, nullptr, &bits, &mask,
                                                             nullptr),
              1);
    EXPECT_EQ(queue_->property.readerDataLifecycle.autopurgeNoWriterSamplesDelay.sec, 3);
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(queue_->checkExpirations, 1);
}

TEST(PsQueueFailReason, OnlyOutOfResourcesStays) {
    EXPECT_EQ(PRESPsReaderQueue_readerQueueToQueueFailReason(3), 3);
    // Everything but 3 collapses to 1, even 0, so the result cannot be used to recognise a
    // success.
    for (int32_t reason : {0, 1, 2, 4}) {
        EXPECT_EQ(PRESPsReaderQueue_readerQueueToQueueFailReason(reason), 1) << reason;
    }
}

// The mask computed bit by bit from the bitmap's layout: stream * 12 +
// instance * 4 + view * 2 + sample.
uint32_t expectedBits(int32_t read, int32_t notRead, int32_t view, int32_t instance, int32_t mode) {
    // Built from plain loops, independent of how the tested function does it. With one unread
    // sample, view 1, instance 4 and mode 1 only bit 0 * 12 + 2 * 4 + 0 * 2 + 1 = 9 is set, giving
    // 0x200.
    uint32_t bits = 0;
    for (int stream = 0; stream < 2; ++stream) {
        // Mode 1 keeps only stream 0 and mode 2 only stream 1; any other value keeps both.
        if ((mode == 1 && stream != 0) || (mode == 2 && stream != 1)) {
            continue;
        }
        for (int inst = 0; inst < 3; ++inst) {
            // Instance states are single bits, so the indexes 0, 1 and 2 stand for 1, 2 and 4. An
            // instance of 0 matches all three.
            const int32_t instanceState = 1 << inst;
            if (instance != 0 && instance != instanceState) {
                continue;
            }
            for (int v = 0; v < 2; ++v) {
                // View states are 1 and 2, one above their index in the bitmap; 0 matches both.
                if (view != 0 && view != v + 1) {
                    continue;
                }
                for (int sample = 0; sample < 2; ++sample) {
                    // Only the presence of samples matters, so counts of 1 and 3 give the same
                    // mask, and with both counts 0 the mask stays empty.
                    const bool present = sample == 0 ? read > 0 : notRead > 0;
                    if (present) {
                        // The highest position is 12 + 8 + 2 + 1 = 23, so the whole layout fits in
                        // 24 bits and the shift stays within the uint32_t.
                        bits |= 1u << (stream * 12 + inst * 4 + v * 2 + sample);
                    }
                }
            }
        }
    }
    return bits;
}

// Runs 3 * 2 * 2 * 3 * 2 = 72 combinations; the message prints the five inputs in argument order,
// so a failing one can be repeated alone.
TEST(PsQueueStatusBits, EveryCombination) {
    for (int32_t read : {0, 1, 3}) {
        for (int32_t notRead : {0, 2}) {
            for (int32_t view : {1, 2}) {
                for (int32_t instance : {1, 2, 4}) {
                    for (int32_t mode : {1, 2}) {
                        EXPECT_EQ(PRESReadCondition_convertStatusToBits(read, notRead, view,
                                                                        instance, mode),
                                  expectedBits(read, notRead, view, instance, mode))
                            << read << " " << notRead << " " << view << " " << instance << " "
                            << mode;
                    }
                }
            }
        }
    }
}

} // namespace
