// Remote writer queues of the unkeyed queue: limits, names, exclusive
// ownership, the deadline and the change to not alive with no writers.
#include <gtest/gtest.h>

#include <string>

#include "psReaderQueueFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pavo::test::PsQueueFixture;
using pavo::test::writerGuid;

using PsQueueWriters = PsQueueFixture;

// Compares ownerGuid alone, so it says nothing about the strength stored beside it; a test that
// cares about that reads ownerStrength separately.
bool owns(const PRESPsReaderQueue *q, const PRESPsReaderQueueRemoteWriterQueue *w) {
    return MIGRtpsGuid_compareFunction(&q->ownerGuid, &w->writerGuid) == 0;
}
// Being without an owner takes two fields together: an all-zero ownerGuid and the strength
// 0x80000000, which is -2147483648, the lowest int32_t. No strength a writer can carry lies below
// it.
bool noOwner(const PRESPsReaderQueue *q) {
    const MIGRtpsGuid zero{};
    return MIGRtpsGuid_compareFunction(&q->ownerGuid, &zero) == 0 &&
           q->ownerStrength == static_cast<int32_t>(0x80000000u);
}

TEST_F(PsQueueWriters, ThirdWriterRefusedUnlessExcluded) {
    // The middle value is the limit on writers, the 2 that the log message repeats in parentheses.
    property_.base.remoteWriterAllocation = {1, 2, 1};
    build();
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_NE(addWriter(writerGuid(1)), nullptr);
    ASSERT_NE(addWriter(writerGuid(2)), nullptr);
    int32_t reason = 0;
    // The reason starts at 0, so the 3 below can only come from this call. It is also the one
    // reason that PRESPsReaderQueue_readerQueueToQueueFailReason passes on unchanged.
    EXPECT_EQ(addWriter(writerGuid(3), 0, 0, &reason), nullptr);
    EXPECT_EQ(reason, 3);
    EXPECT_TRUE(log.contains("max_remote_writers limit exceeded (2)")) << log.all("\n");
    check("refused");
    // The GUID just refused is accepted once the third argument is 1. Such a writer stands outside
    // the limit: three queues now exist while the count and its peak both stay at 2, yet a lookup
    // by GUID still finds it.
    PRESPsReaderQueueRemoteWriterQueue *excluded = addWriter(writerGuid(3), 0, 1);
    ASSERT_NE(excluded, nullptr);
    EXPECT_EQ(queue_->base.remoteWriterCount, 2);
    EXPECT_EQ(queue_->base.cacheStatus->remoteWriterCountPeak, 2);
    EXPECT_EQ(PRESPsReaderQueue_findRemoteWriterQueue(queue_, &excluded->writerGuid), excluded);
    const MIGRtpsGuid unknown = writerGuid(9);
    EXPECT_EQ(PRESPsReaderQueue_findRemoteWriterQueue(queue_, &unknown), nullptr);
    check("excluded");
}

// The boundary lies at 64 characters: that name sits in nameBuffer, while one character more makes
// name point elsewhere. Reading the name back as a C string also needs its terminator, so 64
// characters occupy 65 bytes.
TEST_F(PsQueueWriters, NamesOf64InsideAndOf65OnTheHeap) {
    build();
    for (size_t length : {size_t{64}, size_t{65}}) {
        std::string name(length, 'n');
        PRESEntityNameQosPolicy policy{name.data(), nullptr};
        // The length doubles as the GUID, so the two writers, 64 and 65, are distinct and live in
        // the same queue.
        const MIGRtpsGuid guid = writerGuid(static_cast<uint32_t>(length));
        int32_t reason = 0;
        PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
            queue_, &reason, nullptr, &guid, nullptr, nullptr, nullptr, nullptr, 0, &policy,
            nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
        ASSERT_NE(w, nullptr);
        // Both sides are booleans, so this one line demands the inner buffer for 64 and forbids it
        // for 65.
        EXPECT_EQ(w->name == w->nameBuffer, length == 64) << length;
        EXPECT_EQ(std::string(w->name), name);
    }
    // Runs after both local name strings are gone; a writer that had kept a pointer into one of
    // them would now hold a dangling name.
    check();
}

TEST_F(PsQueueWriters, IdentitiesAndDefaults) {
    property_.reliability.kind = 2;
    build();
    const MIGRtpsGuid guid = writerGuid(1);
    // The first three words are zero and only the last is set. This is the near miss of the
    // all-zero virtual GUID, which is replaced by the writer's own, as the second writer below
    // shows.
    const MIGRtpsGuid objectOnly{0, 0, 0, 0x55};
    REDASequenceNumber info{};
    int32_t reason = 0;
    const MOXNtpTime lifespan{4, 0};
    PRESPsReaderQueueRemoteWriterQueue *w = PRESPsReaderQueue_getRemoteWriterQueue(
        queue_, &reason, &info, &guid, &objectOnly, nullptr, &lifespan, nullptr, 0, nullptr,
        nullptr, nullptr, 0x0101, nullptr, 0, nullptr);
    ASSERT_NE(w, nullptr);
    // A virtual GUID naming only an object stays.
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&w->virtualGuid, &objectOnly), 0);
    EXPECT_EQ(w->nextCommittalSn.high, 0);
    EXPECT_EQ(w->nextCommittalSn.low, 1u);
    EXPECT_EQ(w->isActive, 1);
    EXPECT_EQ(w->commitImmediately, 0) << "reliable, volatile";
    EXPECT_EQ(queue_->checkExpirations, 1) << "a finite lifespan";
    EXPECT_EQ(PRESPsReaderQueueRemoteWriterQueue_getReaderQueue(w), queue_);
    REDASequenceNumber next{};
    // The getter answers twice: it returns the address of the field inside the writer queue and
    // copies the value into next. Since next starts zeroed, its 1 must have been written by the
    // call.
    EXPECT_EQ(PRESPsReaderQueueRemoteWriterQueue_getNextCommittalSn(w, &next), &w->nextCommittalSn);
    EXPECT_EQ(next.low, 1u);
    // A zero virtual GUID is the writer's.
    PRESPsReaderQueueRemoteWriterQueue *second = addWriter(writerGuid(2));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(MIGRtpsGuid_compareFunction(&second->virtualGuid, &second->writerGuid), 0);
    check();
}

TEST_F(PsQueueWriters, InconsistentLifespanWarns) {
    build();
    LogCapture log(PRESLog_setBitmaps);
    ASSERT_NE(addWriter(writerGuid(1)), nullptr);
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(2));
    ASSERT_NE(w, nullptr);
    // Two writers added alike do not warn. Without this check, a warning logged while adding them
    // would satisfy the expectation after the lifespan change.
    EXPECT_FALSE(log.contains("inconsistent lifespan"));
    const MOXNtpTime lifespan{1, 0};
    uint32_t bits = 0;
    uint32_t mask = 0;
    // Only the second writer gets the lifespan of one second; the first keeps the one it was added
    // with, and that difference is what triggers the warning.
    PRESPsReaderQueue_setRemoteWriterLifespan(queue_, w, nullptr, &lifespan, nullptr, &bits, &mask,
                                              nullptr);
    EXPECT_TRUE(log.contains("inconsistent lifespan between writers of the same instance"));
    EXPECT_EQ(queue_->checkExpirations, 1);
}

// Runs the same steps with two deadlines. With a finite one, ownership passes from strength 7 to
// strength 5 when the stronger writer leaves, and back when it returns. With an infinite one the
// queue is left without an owner, and the return does not change that.
TEST_F(PsQueueWriters, StrengthDecidesAndTheDeadlineHandsOn) {
    struct Case {
        const char *name;
        MOXNtpTime deadline;
        bool ownerAfterInactivate; // the weaker writer owns after the stronger leaves
    };
    const Case cases[] = {
        {"finite deadline", MOXNtpTime{1, 0}, true},
        {"infinite deadline", MOXNtpTime MOX_NTP_TIME_INFINITE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps the deadline of one case from reaching the next.
        PRESPsReaderQueueProperty p = property_;
        p.ownershipKind = 1;
        p.deadlinePeriod = c.deadline;
        p.generateNotAliveNoWritersSample = 0;
        queue_ = create(p);
        ASSERT_NE(queue_, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *weak = addWriter(writerGuid(1), 5);
        PRESPsReaderQueueRemoteWriterQueue *strong = addWriter(writerGuid(2), 7);
        ASSERT_NE(weak, nullptr);
        ASSERT_NE(strong, nullptr);
        // Both take part; the stronger wins whatever the order.
        PRESPsReaderQueue_recalculateOwnership(queue_, 0);
        EXPECT_TRUE(owns(queue_, strong));
        EXPECT_EQ(queue_->ownerStrength, 7);
        uint32_t bits = 0;
        uint32_t mask = 0;
        PRESPsReaderQueue_inactivateRemoteWriterQueue(queue_, strong, &bits, &mask, nullptr,
                                                      nullptr, nullptr);
        // No recalculation is requested in between: the inactivation itself must settle who owns
        // the queue.
        if (c.ownerAfterInactivate) {
            EXPECT_TRUE(owns(queue_, weak));
        } else {
            EXPECT_TRUE(noOwner(queue_));
        }
        // Back, the stronger takes it again (with a finite deadline).
        PRESPsReaderQueue_activateRemoteWriterQueue(queue_, strong);
        // The flag serves a second time here. It is true for the finite deadline, where the
        // stronger writer owns again, and false for the infinite one, where it must not.
        EXPECT_EQ(owns(queue_, strong), c.ownerAfterInactivate);
        check();
        // The next round overwrites queue_, so this queue has to be deleted first. Clearing the
        // pointer keeps code that runs after the loop from reaching a deleted queue.
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsQueueWriters, EqualStrengthSmallerUnsignedGuidWins) {
    property_.ownershipKind = 1;
    property_.deadlinePeriod = MOXNtpTime{1, 0};
    build();
    // 0x80000000 is the larger GUID as unsigned words (smaller as signed).
    PRESPsReaderQueueRemoteWriterQueue *high = addWriter(writerGuid(0x80000000u), 5);
    // The larger GUID was added first, so neither arrival order nor a signed comparison would
    // choose this writer: read as signed, 0x80000000 is -2147483648 and would rank below 1.
    PRESPsReaderQueueRemoteWriterQueue *low = addWriter(writerGuid(0x00000001u), 5);
    ASSERT_NE(high, nullptr);
    ASSERT_NE(low, nullptr);
    PRESPsReaderQueue_recalculateOwnership(queue_, 0);
    EXPECT_TRUE(owns(queue_, low));
    // This writer already is the owner, so it is compared with its own strength and GUID. The tie
    // has to count as a win, or the current owner would fail the test for keeping its place.
    EXPECT_EQ(PRESPsReaderQueue_shouldBeOwner(queue_, low), 1) << "an equal GUID also wins";
    EXPECT_EQ(PRESPsReaderQueue_shouldBeOwner(queue_, high), 0);
}

// The clock starts at 100 with a period of 1, so the deadline falls at 101. A check at 100.5 finds
// nothing missed and reports 101; one just after 101 finds the miss, takes the owner out of the
// running and hands ownership to the weaker writer.
TEST_F(PsQueueWriters, MissedDeadlineExcludesTheOwnerUntilActivated) {
    property_.ownershipKind = 1;
    property_.deadlinePeriod = MOXNtpTime{1, 0};
    build();
    const MOXNtpTime start{100, 0};
    PRESPsReaderQueue_enable(queue_, &start);
    PRESPsReaderQueueRemoteWriterQueue *weak = addWriter(writerGuid(1), 5);
    PRESPsReaderQueueRemoteWriterQueue *strong = addWriter(writerGuid(2), 7);
    PRESPsReaderQueue_recalculateOwnership(queue_, 0);
    ASSERT_TRUE(owns(queue_, strong));

    MOXNtpTime next{};
    // The fraction counts in units of 2^-32 seconds, so 0x80000000 is half a second.
    const MOXNtpTime early{100, 0x80000000u};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue_, &next, &early), 0);
    EXPECT_EQ(next.sec, 101);
    const MOXNtpTime late{101, 1};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue_, &next, &late), 1);
    EXPECT_EQ(next.sec, 102);
    // The next deadline counts from the time of the check, 101 plus one unit, and not from the
    // missed deadline. Counting from 101 would give a fraction of 0.
    EXPECT_EQ(next.frac, 1u);
    EXPECT_TRUE(owns(queue_, weak));
    EXPECT_EQ(strong->missedDeadline, 1);
    // Still excluded at the next recalculation.
    PRESPsReaderQueue_recalculateOwnership(queue_, 0);
    EXPECT_TRUE(owns(queue_, weak));
    // Activation (after an inactivation) lets it back in.
    PRESPsReaderQueue_inactivateRemoteWriterQueue(queue_, strong, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
    PRESPsReaderQueue_activateRemoteWriterQueue(queue_, strong);
    // Recalculation alone left the mark in place above; the activation clears it, and strength 7
    // wins again at once.
    EXPECT_EQ(strong->missedDeadline, 0);
    EXPECT_TRUE(owns(queue_, strong));
    check();
}

TEST_F(PsQueueWriters, DeadlineBeforeEnableAndInfinite) {
    property_.deadlinePeriod = MOXNtpTime{1, 0};
    build();
    MOXNtpTime next{};
    // Far beyond the period of one second, so a queue that was already counting would report a
    // miss here.
    const MOXNtpTime now{1000, 0};
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue_, &next, &now), 0) << "not enabled";
    const MOXNtpTime infinite = MOX_NTP_TIME_INFINITE;
    PRESPsReaderQueue_setDeadlinePeriod(queue_, &infinite);
    // The queue is still not enabled, yet next is written: an infinite period reports an infinite
    // next deadline.
    EXPECT_EQ(PRESPsReaderQueue_checkDeadline(queue_, &next, &now), 0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(next));
}

TEST_F(PsQueueWriters, LastWriterGoneGeneratesTheNotAliveSample) {
    struct Case {
        const char *name;
        int32_t generate;
    };
    for (const Case &c : {Case{"generated", 1}, Case{"not generated", 0}}) {
        SCOPED_TRACE(c.name);
        PRESPsReaderQueueProperty p = property_;
        p.generateNotAliveNoWritersSample = c.generate;
        queue_ = create(p);
        ASSERT_NE(queue_, nullptr);
        PRESPsReaderQueueRemoteWriterQueue *a = addWriter(writerGuid(1));
        PRESPsReaderQueueRemoteWriterQueue *b = addWriter(writerGuid(2));
        uint32_t bits = 0;
        uint32_t mask = 0;
        // With the second writer still present, the first return yields 0 and the instance stays
        // alive, whether or not the sample is to be generated.
        EXPECT_EQ(PRESPsReaderQueue_returnRemoteWriterQueue(queue_, a, &bits, &mask, nullptr,
                                                            nullptr, nullptr),
                  0);
        EXPECT_EQ(queue_->instanceState, PRES_INSTANCE_STATE_ALIVE);
        const uint64_t reception = queue_->receptionSequenceNumber;
        // The GUID is copied before the call because b is handed back by it and must not be read
        // afterwards.
        const MIGRtpsGuid last = b->writerGuid;
        EXPECT_EQ(PRESPsReaderQueue_returnRemoteWriterQueue(queue_, b, &bits, &mask, nullptr,
                                                            nullptr, nullptr),
                  c.generate);
        // The instance changes state in both cases; the setting decides only whether a sample
        // announces it.
        EXPECT_EQ(queue_->instanceState, PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS);
        EXPECT_EQ(queue_->notAliveSamplePresent, c.generate);
        // The expected 0x200 is bit 9. In the layout stream * 12 + instance * 4 + view * 2 +
        // sample it is 0 + 2 * 4 + 0 + 1: stream 0, the third instance state, new, not read.
        if (c.generate) {
            // Not read, new, not alive with no writers, live stream.
            EXPECT_EQ(bits, 0x200u);
            EXPECT_EQ(queue_->notReadEntryCount, 1);
            EXPECT_EQ(queue_->notAliveHasWriter, 1);
            EXPECT_EQ(MIGRtpsGuid_compareFunction(&queue_->notAliveWriterGuid, &last), 0);
            // The sample uses up one reception number: it takes the value the counter had before
            // the call, and the counter moves on by one.
            EXPECT_EQ(queue_->notAliveReceptionSequenceNumber, reception);
            EXPECT_EQ(queue_->receptionSequenceNumber, reception + 1);
        } else {
            EXPECT_EQ(bits, 0u);
        }
        EXPECT_EQ(queue_->activeWriterCount, 0);
        EXPECT_EQ(queue_->base.remoteWriterCount, 0);
        check();
        PRESPsReaderQueue_delete(queue_, nullptr);
        queue_ = nullptr;
    }
}

TEST_F(PsQueueWriters, AlreadyReadNotAliveSampleLogsAnError) {
    build();
    LogCapture log(PRESLog_setBitmaps);
    const MOXNtpTime now{5, 0};
    int32_t generated = 0;
    PRESPsReaderQueue_setNotAliveState(queue_, &generated, nullptr, nullptr, nullptr, &now, &now,
                                       nullptr);
    ASSERT_EQ(generated, 1);
    // The application read it.
    queue_->notAliveSampleState = PRES_SAMPLE_STATE_READ;
    // The two counters move together with the sample state, so the single sample is still counted
    // exactly once, now as read.
    queue_->notReadEntryCount = 0;
    queue_->readEntryCount = 1;
    PRESPsReaderQueue_setNotAliveState(queue_, &generated, nullptr, nullptr, nullptr, &now, &now,
                                       nullptr);
    EXPECT_TRUE(log.contains("*** ERROR Adding already read NOT_ALIVE sample ***"));
    // The second call reports the error but does not turn the sample back into an unread one.
    EXPECT_EQ(queue_->notReadEntryCount, 0);
    // No writer caused this change, so none is recorded; when the last writer leaves, the flag is
    // 1.
    EXPECT_EQ(queue_->notAliveHasWriter, 0);
    check();
}

TEST_F(PsQueueWriters, AcknowledgingWriterRegistersAsPhysicalWriter) {
    property_.reliability.kind = 2;
    property_.reliability.acknowledgmentKind = 1;
    build();
    PRESPsReaderQueueRemoteWriterQueue *w = addWriter(writerGuid(1));
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->virtualWriter, nullptr);
    EXPECT_NE(PRESReaderQueueVirtualWriter_findPhysicalWriter(w->virtualWriter, &w->writerGuid),
              nullptr);
    EXPECT_EQ(REDAInlineList_getSize(&w->physicalWriters), 1);
    // Both are saved because w is given back next. The virtual writer is still searched after
    // that, so it must outlive the physical writer that was registered with it.
    PRESReaderQueueVirtualWriter *vw = w->virtualWriter;
    const MIGRtpsGuid guid = w->writerGuid;
    PRESPsReaderQueue_returnRemoteWriterQueue(queue_, w, nullptr, nullptr, nullptr, nullptr,
                                              nullptr);
    EXPECT_EQ(PRESReaderQueueVirtualWriter_findPhysicalWriter(vw, &guid), nullptr);
    check();
}

} // namespace
