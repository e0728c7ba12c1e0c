// Read and take of local readers through the service over keyed and unkeyed
// main queues: the per-read maximum, empty results, stream selection, the
// instance and next-instance forms, finish, keys and handles, the copy out,
// a reader that is not enabled, and the conditions after each read.
#include <gtest/gtest.h>

#include "pres/pres_common.h"
#include "pres/pres_identity.h"
#include "psReaderFixture.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
using pstest::Loan;
using pstest::StandInCalls;

// The parameter is the reader's object id, which decides whether its queue is keyed. Tests whose
// sample type or expected result differs branch on isKeyed().
class PsReaderRead : public pstest::PsReaderFixture,
                     public ::testing::WithParamInterface<uint32_t> {
  protected:
    // The default of 16 per read is more than any test here adds, so the limit shows only where a
    // test asks for a smaller one.
    PRESLocalEndpoint *make(int32_t maxPerRead = 16, int32_t queryConditions = 0) {
        return reader(GetParam(), maxPerRead, queryConditions);
    }
};

// 0x107 a keyed user reader, 0x104 an unkeyed one.
INSTANTIATE_TEST_SUITE_P(Queues, PsReaderRead, ::testing::Values(0x107u, 0x104u),
                         [](const ::testing::TestParamInfo<uint32_t> &i) {
                             return i.param == 0x107u ? std::string("Keyed")
                                                      : std::string("Unkeyed");
                         });

TEST_P(PsReaderRead, TheEdgeCasesOfReadAndTake) {
    // A limit of 2 with three samples added below makes the default maximum visible.
    PRESLocalEndpoint *e = make(2);
    PRESPsServiceReaderRW *rw = area(e);

    // Nothing there: success, both counts 0, NULL arrays, and the
    // data-available statuses still reset.
    rw->dataAvailable = 1;
    // Bit 0x02 is set as well to prove that the read resets its own status bit and leaves the
    // others of the reader alone.
    e->head.entity.statusCondition.activeStatuses = 0x80 | 0x02;
    auto *group = static_cast<PRESPsReaderGroup *>(subscriber_);
    group->head.entity.statusCondition.activeStatuses = 0x04;
    Loan empty = readOrTake(e, true);
    EXPECT_EQ(empty.result, 1);
    EXPECT_EQ(empty.dataCount, 0);
    EXPECT_EQ(empty.infoCount, 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.infos, nullptr);
    EXPECT_EQ(rw->dataAvailable, 0);
    EXPECT_EQ(e->head.entity.statusCondition.activeStatuses, 0x02u);
    EXPECT_EQ(group->head.entity.statusCondition.activeStatuses, 0u);
    // Finish of count 0 and NULL arrays succeeds.
    EXPECT_EQ(PRESPsReader_finish(handle(e), nullptr, nullptr, 0, 0, worker_), 1);

    // Maximum -1 is the reader's max samples per read (2 of 3).
    for (int v = 1; v <= 3; ++v) {
        ASSERT_EQ(add(e, 1, v), 1);
    }
    // Reading leaves the samples in the queue but marks 1 and 2 as read. The later take of unread
    // samples depends on that.
    Loan first = readOrTake(e, false);
    ASSERT_EQ(first.result, 1);
    EXPECT_EQ(first.dataCount, 2);
    EXPECT_EQ(first.infoCount, 2);
    EXPECT_EQ(values(e, first), (std::vector<int>{1, 2}));
    EXPECT_EQ(finish(e, first), 1);

    // Stream selection 2 (topic queries only) with no topic query reads
    // nothing.
    Loan topicQueries = readOrTake(e, true, -1, -1, PRES_PS_READER_STREAM_TOPIC_QUERY);
    EXPECT_EQ(topicQueries.result, 1);
    EXPECT_EQ(topicQueries.infoCount, 0);
    EXPECT_EQ(topicQueries.data, nullptr);

    // Taking what is not read yet: the third; then all the rest.
    Loan notRead = readOrTake(e, true, -1, PRES_SAMPLE_STATE_NOT_READ);
    ASSERT_EQ(notRead.result, 1);
    EXPECT_EQ(values(e, notRead), (std::vector<int>{3}));
    EXPECT_EQ(finish(e, notRead), 1);
    // The maximum of 5 is above both the reader's limit and the two samples left, and no state
    // mask is given, so the samples already read come out too.
    Loan rest = readOrTake(e, true, 5);
    EXPECT_EQ(values(e, rest), (std::vector<int>{1, 2}));
    EXPECT_EQ(finish(e, rest), 1);
    EXPECT_EQ(readOrTake(e, true).infoCount, 0);
}

TEST_P(PsReaderRead, CopyToSampleArrayCopiesTheValidSamples) {
    PRESLocalEndpoint *e = make();
    for (int v = 1; v <= 4; ++v) {
        ASSERT_EQ(add(e, 1, v), 1);
    }
    // One loan serves all the copies below and is returned only after the last one, since the
    // copies read from its arrays.
    Loan l = readOrTake(e, false);
    ASSERT_EQ(l.infoCount, 4);
    // The counts cover nothing, a part and the whole loan. The output has five slots for four
    // samples, so the last must keep its filler whatever the count.
    for (const int32_t count : {0, 1, 4}) {
        if (isKeyed(e)) {
            // The filler -1 is not a value that was added, so an untouched slot can be told from a
            // copied one. With count 1 the values are 1, -1, -1, -1, -1.
            std::vector<TestSample> out(5, TestSample{-1, -1});
            ASSERT_EQ(PRESPsReader_copyToSampleArray(handle(e), out.data(), &l.data, l.infos,
                                                     sizeof(TestSample), count, worker_),
                      1);
            for (int32_t i = 0; i < 5; ++i) {
                EXPECT_EQ(out[static_cast<size_t>(i)].value, i < count ? i + 1 : -1) << count;
            }
        } else {
            // The unkeyed queue holds a different sample type, so both the output array and the
            // element size passed to the copy change with it.
            std::vector<Counter> out(5, Counter{99});
            ASSERT_EQ(PRESPsReader_copyToSampleArray(handle(e), out.data(), &l.data, l.infos,
                                                     sizeof(Counter), count, worker_),
                      1);
            for (int32_t i = 0; i < 5; ++i) {
                EXPECT_EQ(out[static_cast<size_t>(i)].value,
                          i < count ? static_cast<uint32_t>(i + 1) : 99u)
                    << count;
            }
        }
    }
    EXPECT_EQ(finish(e, l), 1);
}

TEST_P(PsReaderRead, AReaderThatIsNotEnabledFails) {
    PRESLocalEndpoint *e = make();
    // The sample is added while the reader is still enabled. It is taken at the very end to show
    // that none of the refused calls removed it.
    ASSERT_EQ(add(e, 1, 1), 1);
    for (const int32_t state : {0, 3}) {
        e->head.entity.state = state;
        // A new capture for each state starts the message counts at zero again. Within one pass
        // they add up, which is why the second refusal expects 2.
        LogCapture log(PRESLog_setBitmaps);
        Loan l = readOrTake(e, true);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.data, nullptr);
        EXPECT_EQ(log.count("pres psReader already destroyed"), 1) << log.all();
        int32_t found = -1;
        TestSample s{};
        PRESSampleInfo info{};
        EXPECT_EQ(PRESPsReader_takeNextSample(handle(e), &found, &s, &info, worker_), 0);
        EXPECT_EQ(log.count("pres psReader already destroyed"), 2) << log.all();
        // Even a copy of zero samples is refused, and it logs a message of its own instead of the
        // one the read functions share.
        EXPECT_EQ(
            PRESPsReader_copyToSampleArray(handle(e), &s, nullptr, nullptr, sizeof(s), 0, worker_),
            0);
        EXPECT_EQ(log.count("!endpoint not enabled"), 1) << log.all();
    }
    // Finish reports the state (the arrays go back all the same).
    e->head.entity.state = 3;
    {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESPsReader_finish(handle(e), nullptr, nullptr, 0, 0, worker_), 0);
        EXPECT_EQ(log.count("pres psReader already destroyed"), 1) << log.all();
    }
    // With the state back at enabled, the same take succeeds and finds the one sample still in the
    // queue.
    e->head.entity.state = 1;
    Loan l = readOrTake(e, true);
    EXPECT_EQ(l.infoCount, 1);
    EXPECT_EQ(finish(e, l), 1);
}

TEST_P(PsReaderRead, TheRecordIsReachedInItsAreaOrElseThroughTheCursor) {
    // The record is reached inside the area its status condition is bound
    // to; a condition bound to none (or to another area) leaves the way
    // through the reader table's cursor, with the same results.
    PRESLocalEndpoint *e = make();
    // Kept so that it can be compared with what getEA returns and put back after the pass that
    // removes it.
    REDAExclusiveArea *recordArea = e->head.entity.statusCondition.parent.exclusiveArea;
    ASSERT_NE(recordArea, nullptr);
    for (REDAExclusiveArea *bound : {recordArea, static_cast<REDAExclusiveArea *>(nullptr)}) {
        SCOPED_TRACE(bound == nullptr ? "through the cursor" : "in the area");
        e->head.entity.statusCondition.parent.exclusiveArea = bound;
        // getEA must return the record's own area in both passes, so it can't simply return what
        // the condition is bound to, which is null in the second.
        EXPECT_EQ(PRESPsReader_getEA(handle(e), worker_), recordArea);
        // Each pass adds one sample and takes it again, so both start from an empty queue and can
        // expect the same counts.
        ASSERT_EQ(add(e, 1, 3), 1);
        Loan l = readOrTake(e, false);
        EXPECT_EQ(l.infoCount, 1);
        EXPECT_EQ(finish(e, l), 1);
        l = readOrTake(e, true);
        EXPECT_EQ(l.infoCount, 1);
        EXPECT_EQ(finish(e, l), 1);
        EXPECT_EQ(readOrTake(e, true).infoCount, 0);
    }
    // The second pass leaves the condition bound to no area, so the binding is restored before the
    // fixture tears the reader down.
    e->head.entity.statusCondition.parent.exclusiveArea = recordArea;
}

TEST_P(PsReaderRead, NextSampleCopiesOneNotReadSample) {
    PRESLocalEndpoint *e = make();
    ASSERT_EQ(add(e, 1, 7), 1);
    ASSERT_EQ(add(e, 1, 8), 1);
    int32_t found = -1;
    PRESSampleInfo info{};
    TestSample keyedOut{};
    Counter counterOut{};
    // The sample is copied into memory the caller provides, so it must point to the type the queue
    // holds. There is no loan to return afterwards.
    void *out = isKeyed(e) ? static_cast<void *>(&keyedOut) : static_cast<void *>(&counterOut);
    auto value = [&] { return isKeyed(e) ? keyedOut.value : static_cast<int>(counterOut.value); };
    // Reading 7 leaves it in the queue but marks it read. The take that follows looks for unread
    // samples only and so gets 8.
    ASSERT_EQ(PRESPsReader_readNextSample(handle(e), &found, out, &info, worker_), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value(), 7);
    ASSERT_EQ(PRESPsReader_takeNextSample(handle(e), &found, out, &info, worker_), 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value(), 8);
    // Only the read 7 is left, so nothing is unread. The call still succeeds and reports the
    // absence through found, not through its result.
    ASSERT_EQ(PRESPsReader_takeNextSample(handle(e), &found, out, &info, worker_), 1);
    EXPECT_EQ(found, 0);
    // A take without a state mask still finds 7, so the calls above passed over it without
    // removing it.
    Loan l = readOrTake(e, true);
    EXPECT_EQ(values(e, l), (std::vector<int>{7}));
    EXPECT_EQ(finish(e, l), 1);
}

TEST_P(PsReaderRead, InstanceForms) {
    PRESLocalEndpoint *e = make();
    // One sample for each of three keys. An unkeyed reader puts them all into its single instance,
    // so there they come back together as 10, 20, 30.
    ASSERT_EQ(add(e, 1, 10), 1);
    ASSERT_EQ(add(e, 2, 20), 1);
    ASSERT_EQ(add(e, 3, 30), 1);
    const PRESInstanceHandle nil = PRES_INSTANCE_HANDLE_NIL;
    if (isKeyed(e)) {
        // One instance.
        const PRESInstanceHandle two = instance(2);
        Loan l;
        // The take empties instance 2, and the next-instance step further down relies on that.
        l.result = PRESPsReader_takeInstance(handle(e), &l.failReason, &l.instanceFailReason,
                                             &l.data, &l.dataCount, &l.infos, &l.infoCount, -1,
                                             &two, nullptr, -1, -1, -1, worker_);
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(values(e, l), (std::vector<int>{20}));
        EXPECT_EQ(finish(e, l), 1);
        // An unknown instance.
        const PRESInstanceHandle unknown = instance(9);
        LogCapture log(PRESLog_setBitmaps);
        // The failure is told through instanceFailReason, and the data pointer is null again
        // afterwards, so there is no loan to finish.
        l.result = PRESPsReader_readInstance(handle(e), &l.failReason, &l.instanceFailReason,
                                             &l.data, &l.dataCount, &l.infos, &l.infoCount, -1,
                                             &unknown, nullptr, -1, -1, -1, worker_);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.instanceFailReason, PRES_RETURN_NO_INSTANCE);
        EXPECT_EQ(l.data, nullptr);
        EXPECT_EQ(log.count("collator no such instance"), 1) << log.all();
        // Read key 1 so that it yields nothing NOT_READ; key 2 is empty:
        // the next instance from NIL skips both and yields key 3.
        const PRESInstanceHandle one = instance(1);
        // A read and not a take: sample 10 stays in the queue, marked read, and is taken at the
        // end of the test.
        l.result = PRESPsReader_readInstance(handle(e), &l.failReason, &l.instanceFailReason,
                                             &l.data, &l.dataCount, &l.infos, &l.infoCount, -1,
                                             &one, nullptr, -1, -1, -1, worker_);
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(finish(e, l), 1);
        l.result = PRESPsReader_takeNextInstance(handle(e), &l.failReason, &l.data, &l.dataCount,
                                                 &l.infos, &l.infoCount, -1, &nil,
                                                 PRES_SAMPLE_STATE_NOT_READ, -1, -1, worker_);
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(values(e, l), (std::vector<int>{30}));
        EXPECT_EQ(finish(e, l), 1);
        // Nothing after the last instance.
        const PRESInstanceHandle three = instance(3);
        // Having no further instance is not an error: the call succeeds with a count of 0 and null
        // data, unlike the unknown handle above.
        l.result =
            PRESPsReader_readNextInstance(handle(e), &l.failReason, &l.data, &l.dataCount, &l.infos,
                                          &l.infoCount, -1, &three, -1, -1, -1, worker_);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.infoCount, 0);
        EXPECT_EQ(l.data, nullptr);
    } else {
        // The single instance of an unkeyed reader always exists.
        Loan l;
        // The NIL handle is accepted here because there are no keys. This read marks all three
        // samples, so the next call, which asks for unread ones, succeeds with nothing.
        l.result = PRESPsReader_readInstance(handle(e), &l.failReason, &l.instanceFailReason,
                                             &l.data, &l.dataCount, &l.infos, &l.infoCount, -1,
                                             &nil, nullptr, -1, -1, -1, worker_);
        ASSERT_EQ(l.result, 1);
        EXPECT_EQ(values(e, l), (std::vector<int>{10, 20, 30}));
        EXPECT_EQ(finish(e, l), 1);
        l.result = PRESPsReader_takeNextInstance(handle(e), &l.failReason, &l.data, &l.dataCount,
                                                 &l.infos, &l.infoCount, -1, &nil,
                                                 PRES_SAMPLE_STATE_NOT_READ, -1, -1, worker_);
        EXPECT_EQ(l.result, 1);
        EXPECT_EQ(l.infoCount, 0);
    }
    // A topic query the reader does not have: BAD_PARAMETER, no walk; an
    // all-zero GUID is the main queue.
    PRESOctetGuid other{};
    // A single non-zero byte is enough to make the GUID name a topic query and no longer the main
    // queue.
    reinterpret_cast<unsigned char *>(&other)[3] = 1;
    const PRESOctetGuid zero{};
    Loan l;
    {
        LogCapture log(PRESLog_setBitmaps);
        l.result = PRESPsReader_takeInstance(handle(e), &l.failReason, &l.instanceFailReason,
                                             &l.data, &l.dataCount, &l.infos, &l.infoCount, -1,
                                             &nil, &other, -1, -1, -1, worker_);
        EXPECT_EQ(l.result, 0);
        EXPECT_EQ(l.instanceFailReason, PRES_RETURN_BAD_PARAMETER);
        EXPECT_EQ(log.count("no such topic query"), 1) << log.all();
    }
    const PRESInstanceHandle target = isKeyed(e) ? instance(1) : nil;
    // Samples 10, or 10, 20 and 30, were already read but no state mask is given, so they are
    // taken. Finding them also shows that the refused take just before removed nothing.
    l.result = PRESPsReader_takeInstance(handle(e), &l.failReason, &l.instanceFailReason, &l.data,
                                         &l.dataCount, &l.infos, &l.infoCount, -1, &target, &zero,
                                         -1, -1, -1, worker_);
    ASSERT_EQ(l.result, 1);
    const std::vector<int> expected =
        isKeyed(e) ? std::vector<int>{10} : std::vector<int>{10, 20, 30};
    EXPECT_EQ(values(e, l), expected);
    EXPECT_EQ(finish(e, l), 1);
}

TEST_P(PsReaderRead, KeysAndHandles) {
    PRESLocalEndpoint *e = make();
    ASSERT_EQ(add(e, 5, 1), 1);
    // The reader's own handle: its GUID big-endian, kind 1.
    PRESInstanceHandle own{};
    PRESPsReader_getInstanceHandle(handle(e), &own);
    EXPECT_EQ(own.kind, 1);
    EXPECT_EQ(own.length, 16);
    // The last four bytes hold the object id: 0x107 ends in 1, 7 and 0x104 in 1, 4.
    EXPECT_EQ(own.keyHash[12], (GetParam() >> 24) & 0xFF);
    EXPECT_EQ(own.keyHash[15], GetParam() & 0xFF);
    EXPECT_EQ(own.keyHash[14], (GetParam() >> 8) & 0xFF);

    // The pattern is no key used here, so a holder left untouched can be told from one that was
    // written.
    uint32_t holder[4] = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    int32_t reason = 0;
    const PRESInstanceHandle five = instance(5);
    if (!isKeyed(e)) {
        // Unkeyed: 1, the holder untouched; lookup gives NIL.
        EXPECT_EQ(PRESPsReader_getKey(handle(e), &reason, holder, &five, worker_), 1);
        EXPECT_EQ(holder[0], 0xAAAAAAAAu);
        PRESInstanceHandle looked{};
        // A kind other than 0 is set beforehand, so the NIL result has to be written by the lookup
        // and can't be left over from the initialisation.
        looked.kind = 7;
        PRESPsReader_lookupInstance(handle(e), holder, &looked, worker_);
        EXPECT_EQ(looked.kind, 0);
        return;
    }
    // Handle to key and back: getKey fills the holder from the handle, and the lookup must turn
    // that key into a handle of the same instance.
    ASSERT_EQ(PRESPsReader_getKey(handle(e), &reason, holder, &five, worker_), 1);
    PRESInstanceHandle looked{};
    PRESPsReader_lookupInstance(handle(e), holder, &looked, worker_);
    EXPECT_EQ(looked.kind, 1);
    EXPECT_EQ(looked.keyHash[0], 5);
    // No sample with key 6 was added, so the handle is well formed but the reader holds no such
    // instance.
    const PRESInstanceHandle unknown = instance(6);
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_EQ(PRESPsReader_getKey(handle(e), &reason, holder, &unknown, worker_), 0);
    EXPECT_EQ(reason, PRES_RETURN_NO_INSTANCE);
    EXPECT_EQ(log.count("!collator getKey no instance"), 1) << log.all();
}

// The conditions after a read: the read conditions when the reader has
// any, the query conditions whose state changed (slots 0 and 31 here),
// the index conditions when it has any.
TEST(PsReaderConditions, TheBitTableFindsEveryLowestBit) {
    // A power of two is never divisible by 37, so slot 0 is reached only when no bit is set, and
    // -1 stands for that.
    EXPECT_EQ(PRESPsReaderBitToIndex[0], -1);
    for (int i = 0; i < 32; ++i) {
        // Bits i to 31 are set, so the lowest set bit must be found under all the higher ones.
        // And-ing x with its negative keeps just that bit. For i = 6 that is 64, and 64 % 37 = 27,
        // so entry 27 must hold 6. The first 32 powers of two all leave different remainders
        // modulo 37, so no two bits share a slot.
        const uint32_t x = (0xFFFFFFFFu << i);
        EXPECT_EQ(PRESPsReaderBitToIndex[(x & (0u - x)) % 37], i);
    }
}

class PsReaderConditionsFixture : public pstest::PsReaderFixture {};

TEST_F(PsReaderConditionsFixture, EachConditionKindSeesTheRead) {
    // A read condition and a query condition on read samples: the read
    // marks the sample read, the take removes it.
    PRESLocalEndpoint *e = reader(0x107, 16, 32);
    PRESPsServiceReaderRW *rw = area(e);
    // Both conditions exist before the sample is added and ask for read samples only. The new
    // sample is unread, so it is the read below that makes them true.
    PRESCondition *read = PRESPsReader_createReadCondition(
        handle(e), PRES_SAMPLE_STATE_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, worker_);
    PRESCondition *query = PRESPsReader_createQueryCondition(
        handle(e), PRES_SAMPLE_STATE_READ, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "a", nullptr, 0,
        PRES_PS_READER_TEST_FILTER_NAME, worker_);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(query, nullptr);
    ASSERT_EQ(add(e, 1, 1), 1);
    Loan l = readOrTake(e, false);
    ASSERT_EQ(l.infoCount, 1);
    // The stored state and the trigger value are checked separately: the first is what the reader
    // keeps, the second what someone waiting on the condition sees.
    EXPECT_NE(rw->readConditionState.current, 0u);
    EXPECT_NE(rw->queryConditionStates[0].current, 0u);
    EXPECT_EQ(PRESCondition_get_trigger_value(read), 1);
    EXPECT_EQ(PRESCondition_get_trigger_value(query), 1);
    // The loan is returned before the take, so the sample is not out on loan twice.
    EXPECT_EQ(finish(e, l), 1);
    l = readOrTake(e, true);
    ASSERT_EQ(l.infoCount, 1);
    EXPECT_EQ(finish(e, l), 1);
    // The take removed the only read sample, so nothing matches any more and both conditions fall
    // back without being reset by the caller.
    EXPECT_EQ(rw->queryConditionStates[0].current, 0u);
    EXPECT_EQ(PRESCondition_get_trigger_value(read), 0);
    EXPECT_EQ(PRESCondition_get_trigger_value(query), 0);
    // A query condition is deleted through the same function as a read condition. Both go while
    // the reader still exists.
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), read, worker_), PRES_RETURN_OK);
    EXPECT_EQ(PRESPsReader_deleteReadCondition(handle(e), query, worker_), PRES_RETURN_OK);
}

} // namespace
