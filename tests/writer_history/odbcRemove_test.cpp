// Registration and the small operations, keep-last removal and room inside
// an instance, sample removal and instance purge of a database writer
// history over the real SQLite driver; the invariant checker runs after
// every step.
#include <gtest/gtest.h>

#include "odbcAddFixture.h"

namespace {

using namespace whodbc;

// These values go to add as the kind of change. The instance number passed beside them picks the
// key, and sample numbers start at 1 and rise by one with every accepted change, whichever
// instance it belongs to; the row lists expected below depend on that.
constexpr int kOdbcRemoveWrite = 0;
constexpr int kOdbcRemoveUnregister = 1;
constexpr int kOdbcRemoveDispose = 2;

// ---- registration and the small operations ----

TEST(OdbcRegister, RegisteredWithRowChangesNothing) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.reg(1), 0);
    EXPECT_EQ(t.outsideCount("WI"), 1);
    // The whole row is kept as text, so a second registration that altered even one column would
    // show up in the comparison below.
    const std::string row = t.sql("SELECT * FROM WI" + t.id());
    const PAVO_WriterHistory_Statistics before = t.h->statistics;
    EXPECT_EQ(t.reg(1), 0);
    EXPECT_EQ(t.sql("SELECT * FROM WI" + t.id()), row);
    EXPECT_EQ(t.h->statistics.aliveInstanceCount, before.aliveInstanceCount);
    EXPECT_EQ(t.h->registeredInstanceCount, 1);
    t.checkInvariant("registered twice");
}

TEST(OdbcRegister, UnregisteredDisposedStaysDisposed) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kOdbcRemoveDispose, 1).rc, 0);
    // The unregister comes after the dispose, so the instance now counts as unregistered and no
    // longer as disposed. Its disposed flag survives all the same: registering it again moves it
    // back to the disposed count, not to the alive one.
    ASSERT_EQ(t.add(kOdbcRemoveUnregister, 1).rc, 0);
    EXPECT_EQ(t.h->statistics.unregisteredInstanceCount, 1);
    EXPECT_EQ(t.h->statistics.disposedInstanceCount, 0);
    ASSERT_EQ(t.reg(1), 0);
    WriterHistoryOdbcInstance *i = t.instance(1);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->registered, 1);
    EXPECT_EQ(i->disposed, 1);
    EXPECT_EQ(t.h->statistics.disposedInstanceCount, 1);
    EXPECT_EQ(t.h->statistics.aliveInstanceCount, 0);
    EXPECT_EQ(t.h->statistics.unregisteredInstanceCount, 0);
    EXPECT_EQ(t.sql("SELECT registered, disposed FROM WI" + t.id()), "1|1");
    t.checkInvariant("registered again");
}

// Without a key there is a single instance, held in the history's own row buffer. The first
// registration initializes it through the driver. The second must find it and return, so the
// driver's count stays at 1.
TEST(OdbcRegister, UnkeyedSingleInstanceAnswersAtOnce) {
    AddProperty w(false);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.reg(1), 0);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_EQ(t.driver.initializeInstances, 1);
    EXPECT_EQ(t.reg(1), 0);
    EXPECT_EQ(t.driver.initializeInstances, 1);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    EXPECT_EQ(t.h->row.instance.sampleCount, 1);
    t.checkInvariant("unkeyed");
}

TEST(OdbcRegister, ThirdInstanceBeyondTwoIsRefusedWithFive) {
    AddProperty w(true);
    w.p.maxInstances = 2;
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.reg(1), 0);
    ASSERT_EQ(t.reg(2), 0);
    // The capture starts after the two accepted registrations and is read before the refused
    // write, so the expected count of 1 belongs to the third registration alone.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(t.reg(3), 5);
    EXPECT_EQ(
        log.count("Exceeded the number of instances. Current registered instances (2), "
                  "maximum number of instances (2)(writer_qos.resource_limits.max_instances)"),
        1);
    EXPECT_EQ(t.h->failed, 0);
    // A write to an unknown key needs a new instance too, so it meets the same limit and gives the
    // same 5. Instance 1 already exists and can still be written, and the refusal does not mark
    // the history as failed.
    EXPECT_EQ(t.add(kOdbcRemoveWrite, 3).rc, 5);
    EXPECT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    t.checkInvariant("instance limit");
}

TEST(OdbcRegister, SmallOperations) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    // The nines mark entries that were not touched. Four entries are passed but only three
    // requested, so the last must still hold 9 afterwards. One write has used number 1, and all
    // three entries receive 2: the call repeats the next number rather than counting up, and
    // reserves nothing.
    REDASequenceNumber sns[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
    EXPECT_EQ(t.pl()->getNextSn(t.pl(), sns, t.h, 3, nullptr), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sns[k].high, 0);
        EXPECT_EQ(sns[k].low, 2u);
    }
    EXPECT_EQ(sns[3].high, 9);
    REDABuffer buffer{};
    PAVO_WriterHistory_BufferParameters params{0, 0, 0};
    // The driver's count is taken first so that the check shows the buffer came from the driver,
    // by exactly one request.
    const int gets = t.driver.bufferGets;
    EXPECT_EQ(t.pl()->getSerializationBufferWithParams(t.pl(), &buffer, t.h, 64, &params), 0);
    EXPECT_EQ(t.driver.bufferGets, gets + 1);
    EXPECT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(t.pl()->returnSerializationBufferWithParams(t.pl(), &buffer, t.h, 64, &params), 0);
    // The three batch operations answer 11 even with null arguments and leave the history in a
    // state the invariant checker accepts.
    EXPECT_EQ(t.pl()->flushBatch(t.pl(), nullptr, nullptr, nullptr, nullptr, nullptr, t.h, 0,
                                 nullptr, t.worker()),
              11);
    EXPECT_EQ(t.pl()->addBatchSampleGroup(t.pl(), nullptr, t.h, nullptr, nullptr, t.worker()), 11);
    EXPECT_EQ(t.pl()->getBatchInProgress(t.pl(), nullptr, t.h, 0, nullptr, nullptr, 0, 0, nullptr,
                                         nullptr, t.worker()),
              11);
    t.checkInvariant("small operations");
}

// With a durability depth of 2 the history tracks the two newest samples of an instance. After
// numbers 1, 2 and 3 the window holds 2 and 3, so its lowest entry is 2. Taking that entry out has
// to move the lowest pointer on to 3 and drop the count to 1; a pointer left behind would refer to
// a removed record.
TEST(OdbcRegister, DurabilityDepthWindowOfTwo) {
    AddProperty w(true);
    w.p.durabilityWriterDepth = 2;
    Attributes none;
    OdbcHistory t(w.p, none, 1);
    // The window is kept only while this flag is set, so the test stops here if the setting did
    // not take effect.
    ASSERT_EQ(t.h->writerDepthInForce, 1);
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
        t.checkInvariant("depth");
    }
    WriterHistoryOdbcInstance *i = t.instance(1);
    ASSERT_NE(i->lowestDepthInfo, nullptr);
    EXPECT_EQ(i->lowestDepthInfo->sn.low, 2u);
    EXPECT_EQ(i->depthInfoCount, 2);
    WriterHistoryOdbc_removeSampleInfoByPtr(t.h, i->lowestDepthInfo, t.worker());
    ASSERT_NE(i->lowestDepthInfo, nullptr);
    EXPECT_EQ(i->lowestDepthInfo->sn.low, 3u);
    EXPECT_EQ(i->depthInfoCount, 1);
}

// ---- keep last and room inside an instance ----

class KeepLast : public ::testing::TestWithParam<int> {};

// Instance 1 gets numbers 1 and 2, instance 2 gets 3, and the third write to instance 1 gets 4 and
// pushes out 1. The depth applies per instance, so 3 stays. No loan is returned, hence sample 1 is
// still unacknowledged when it goes and is counted as replaced.
TEST_P(KeepLast, ThirdSampleOfDepthTwoPushesTheFirstOut) {
    AddProperty w(true);
    w.p.historyKind = 0;
    w.p.historyDepth = 2;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 2).rc, 0);
    t.checkInvariant("two of each");
    const auto third = t.add(kOdbcRemoveWrite, 1);
    ASSERT_EQ(third.rc, 0);
    EXPECT_EQ(t.h->statistics.replacedUnackedSampleCount, 1);
    EXPECT_EQ(t.sql("SELECT group_concat(sn) FROM WS" + t.id()), "2,3,4");
    // The removed sample is on loan: it stays in memory without row.
    EXPECT_EQ(t.h->samplesNotInTable, 1);
    // Three rows (2, 3, 4) plus the lent sample 1, which has no row any more but still counts
    // until its loan ends.
    EXPECT_EQ(t.h->sampleCount, 4);
    t.checkInvariant("pushed out");
}

TEST_P(KeepLast, AReclaimableSampleLeavesWithoutCountingAsPushedOut) {
    AddProperty w(true);
    w.p.historyKind = 0;
    w.p.historyDepth = 2;
    // Nobody acknowledges; the durable writer keeps its samples if possible.
    w.p.acknowledgeOnLoanReturn = 1;
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    // Each loan is returned before the next write, so sample 1 is already reclaimable when the
    // third write needs its place. The rows end up as in the test above, but the counter of
    // replaced unacknowledged samples stays at 0.
    for (int n = 1; n <= 3; ++n) {
        const auto a = t.add(kOdbcRemoveWrite, 1);
        ASSERT_EQ(a.rc, 0);
        t.returnLoan(a.sample);
        t.checkInvariant("reclaimable");
    }
    EXPECT_EQ(t.h->statistics.replacedUnackedSampleCount, 0);
    EXPECT_EQ(t.sql("SELECT group_concat(sn) FROM WS" + t.id()), "2,3");
    EXPECT_EQ(t.h->sampleCount, 2);
}

// Here the limit is a maximum per instance and both samples are still on loan, so nothing can be
// reclaimed. The third write answers 3, stores no row and does not fail the history. Instance 2
// has room of its own and accepts a write.
TEST_P(KeepLast, TwoUnacknowledgedSamplesLeaveNoRoom) {
    AddProperty w(true);
    w.p.maxSamplesPerInstance = 2;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    EXPECT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 3);
    EXPECT_EQ(t.outsideCount("WS"), 2);
    EXPECT_EQ(t.h->failed, 0);
    t.checkInvariant("no room");
    EXPECT_EQ(t.add(kOdbcRemoveWrite, 2).rc, 0);
}

TEST_P(KeepLast, AReclaimableSampleMakesRoomInTheInstance) {
    AddProperty w(true);
    w.p.maxSamplesPerInstance = 2;
    w.p.acknowledgeOnLoanReturn = 1;
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    // The same limit of 2 as above, but the loans are returned each time. The third write
    // therefore succeeds by reclaiming sample 1, leaving rows 2 and 3.
    for (int n = 1; n <= 3; ++n) {
        const auto a = t.add(kOdbcRemoveWrite, 1);
        ASSERT_EQ(a.rc, 0);
        t.returnLoan(a.sample);
        t.checkInvariant("room");
    }
    EXPECT_EQ(t.sql("SELECT group_concat(sn) FROM WS" + t.id()), "2,3");
}

// The parameter is the state argument of the history: 0 keeps the state in the database, 1 in
// memory. GoogleTest allows only letters, digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P(States, KeepLast, ::testing::Values(0, 1), [](const auto &info) {
    return std::string(info.param ? "inMemory" : "database");
});

// ---- sample removal and instance purge ----

TEST(OdbcRemove, ALentSampleStaysCachedInStateFive) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    const auto a = t.add(kOdbcRemoveWrite, 1);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    // Starting at 9 shows that the call really writes both outputs, since either valid answer
    // would differ from it.
    int removed = 9;
    int instanceRemoved = 9;
    // The return value 1 means the call succeeded, not that the sample has gone; that is what the
    // removed output tells.
    ASSERT_EQ(t.removeSample(a.sample, &removed, &instanceRemoved, 1), 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(instanceRemoved, 0);
    EXPECT_EQ(a.sample->sampleState, WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED);
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_EQ(t.outsideCount("WS"), 1);
    t.checkInvariant("lent");
    t.returnLoan(a.sample);
    ASSERT_EQ(t.removeSample(a.sample, &removed, &instanceRemoved, 1), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(t.h->sampleCount, 1);
    t.checkInvariant("returned");
}

// The WH row is not updated by a write, so it still reads 0 after sample 1 is stored. While sample
// rows exist, the newest number can be read from them. Before the last one goes, the number and
// its source timestamp must be saved in WH, or a restart over an empty table could hand out number
// 1 again.
TEST(OdbcRemove, TheLastRowRewritesTheWriterHistoryRowFirst) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    const MOXNtpTime ts = at(33);
    const auto a = t.add(kOdbcRemoveWrite, 1, &ts);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(t.sql("SELECT last_available_sn FROM WH"), "0");
    t.returnLoan(a.sample);
    int removed = 0;
    ASSERT_EQ(t.removeSample(a.sample, &removed), 1);
    EXPECT_EQ(removed, 1);
    // The timestamp is stored as one integer with the seconds in the upper 32 bits, so shifting by
    // 32 gives back 33.
    EXPECT_EQ(t.sql("SELECT last_available_sn, last_source_timestamp >> 32 FROM WH"), "1|33");
    EXPECT_EQ(t.outsideCount("WS"), 0);
    t.checkInvariant("last row");
}

// The WI row of an instance whose last row goes: rewritten without a
// deadline in a durable history, left alone with one.
TEST(OdbcRemove, TheInstanceRowIsRewrittenOnlyWithoutDeadline) {
    for (bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "deadline" : "none");
        AddProperty w(true);
        w.p.keepAcknowledgedSamples = 1;
        if (deadline) {
            w.p.deadline = at(5);
        }
        Attributes none;
        OdbcHistory t(w.p, none);
        const auto a = t.add(kOdbcRemoveWrite, 1);
        ASSERT_EQ(a.rc, 0);
        const std::string before = t.sql("SELECT alive FROM WI" + t.id());
        // Only the instance in memory is changed here. The new time can reach the table only if
        // the removal rewrites the row, so reading 77 proves a rewrite and the old value proves
        // there was none.
        a.sample->odbcInstance->aliveTime = at(77);
        t.returnLoan(a.sample);
        int removed = 0;
        ASSERT_EQ(t.removeSample(a.sample, &removed), 1);
        const std::string after = t.sql("SELECT alive >> 32 FROM WI" + t.id());
        if (deadline) {
            EXPECT_EQ(t.sql("SELECT alive FROM WI" + t.id()), before);
        } else {
            EXPECT_EQ(after, "77");
        }
        t.checkInvariant("instance row");
    }
}

TEST(OdbcRemove, PurgeAnswersFourDuringIterationAndSixForUnknown) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    // The iteration flags are set by hand to stand for an open walk. Either one alone must make
    // the purge answer 4 and leave the rows in place, since a purge would take samples or
    // instances from under the walk. With both cleared, an unknown key gives 6 instead.
    t.h->sampleIterating = 1;
    EXPECT_EQ(t.purge(1), 4);
    t.h->sampleIterating = 0;
    t.h->instanceIterating = 1;
    EXPECT_EQ(t.purge(1), 4);
    t.h->instanceIterating = 0;
    EXPECT_EQ(t.outsideCount("WS"), 1);
    EXPECT_EQ(t.purge(9), 6);
    EXPECT_EQ(t.h->failed, 0);
    t.checkInvariant("refused purges");
}

class Purge : public ::testing::TestWithParam<int> {};

TEST_P(Purge, RemovesTheInstanceWithItsSamples) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    // The order gives instance 2 the sample number 2 and instance 1 the numbers 1, 3 and 4, with 5
    // following below. After the purge of instance 1, row 2 is the only one that may remain.
    for (int k : {1, 2, 1, 1}) {
        const auto a = t.add(kOdbcRemoveWrite, k);
        ASSERT_EQ(a.rc, 0);
        t.returnLoan(a.sample);
    }
    // One more of instance 1 held on loan after its row went.
    const auto lent = t.add(kOdbcRemoveWrite, 1);
    ASSERT_EQ(lent.rc, 0);
    // The two states treat loans differently. In the database state a lent sample can lose its row
    // first, and the purge must then also drop the copy without a row, bringing samplesNotInTable
    // from 1 to 0. In memory a loan would stop the purge, so it is returned beforehand.
    if (GetParam() == 0) {
        ASSERT_EQ(t.removeSample(lent.sample), 1);
        EXPECT_EQ(t.h->samplesNotInTable, 1);
    } else {
        t.returnLoan(lent.sample);
    }
    t.checkInvariant("before purge");
    ASSERT_EQ(t.purge(1), 0);
    EXPECT_EQ(t.h->samplesNotInTable, 0);
    EXPECT_EQ(t.sql("SELECT group_concat(sn) FROM WS" + t.id()), "2");
    EXPECT_EQ(t.outsideCount("WI"), 1);
    EXPECT_EQ(t.h->instanceCount, 1);
    EXPECT_EQ(t.h->sampleCount, 1);
    EXPECT_EQ(t.instance(1), nullptr);
    t.checkInvariant("purged");
    // The key must be usable again after the purge: a write creates the instance anew.
    EXPECT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0);
    t.checkInvariant("again");
}

TEST(OdbcRemove, ALoanedSampleStopsAnInMemoryPurge) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, 1);
    const auto a = t.add(kOdbcRemoveWrite, 1);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
    ASSERT_EQ(t.add(kOdbcRemoveWrite, 1).rc, 0); // still lent
    // The purge goes through the samples from the oldest. It drops the record of sample 1 from
    // memory, meets the lent sample 2 and answers 4. A refused purge can thus have changed the
    // cache, while both rows stay and the history does not count as failed.
    EXPECT_EQ(t.purge(1), 4);
    // The record before the lent one is dropped; the rows stay.
    const REDASequenceNumber one{0, 1};
    const REDASequenceNumber two{0, 2};
    EXPECT_EQ(WriterHistoryOdbcPlugin_isSampleInCache(t.h, &one), 0);
    EXPECT_EQ(WriterHistoryOdbcPlugin_isSampleInCache(t.h, &two), 1);
    EXPECT_EQ(t.outsideCount("WS"), 2);
    EXPECT_EQ(t.h->failed, 0);
    t.checkInvariant("purge stopped");
}

INSTANTIATE_TEST_SUITE_P(States, Purge, ::testing::Values(0, 1), [](const auto &info) {
    return std::string(info.param ? "inMemory" : "database");
});

TEST(OdbcRemove, DeleteUnusedInstancesInDatabaseState) {
    AddProperty w(true);
    w.p.emptyInstanceListsEnabled = 1;
    Attributes none;
    OdbcHistory t(w.p, none);
    for (int k = 1; k <= 4; ++k) {
        ASSERT_EQ(t.reg(k), 0);
    }
    const auto a = t.add(kOdbcRemoveWrite, 4);
    ASSERT_EQ(a.rc, 0);
    // Two instances unregistered without samples.
    for (int k : {1, 2}) {
        // The flag in memory, the count and the rows are changed together by hand, so that they
        // agree with each other. Going through the normal unregister would add a sample, and the
        // instances would no longer be empty.
        t.instance(k)->registered = 0;
        --t.h->registeredInstanceCount;
    }
    t.sql("UPDATE WI" + t.id() + " SET registered = 0 WHERE instance_key_hash IN (" +
          OdbcHistory::keyLiteral(key(1)) + "," + OdbcHistory::keyLiteral(key(2)) + ")");
    int removed = 0;
    // With 0 as the third argument only unregistered empty instances qualify, and one goes per
    // call: four instances become three, then two, and the third call finds nothing although
    // instance 3 is empty, because it is still registered.
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 0, t.worker()), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(t.outsideCount("WI"), 3);
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 0, t.worker()), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(t.outsideCount("WI"), 2);
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 0, t.worker()), 1);
    EXPECT_EQ(removed, 0);
    // The second pass removes every empty alive instance at once.
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 1, t.worker()), 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(t.outsideCount("WI"), 1);
    EXPECT_EQ(t.h->instanceCount, 1);
    // The driver is told of each instance that goes: 1 and 2 from the first calls, and 3 from the
    // last. Instance 4 has a sample and stays.
    EXPECT_EQ(t.driver.replaced.size(), 3u);
    t.checkInvariant("unused instances");
}

// Each of the three lists ends up with one instance, so the expected order 3, 2, 1 fixes the order
// between the lists: unregistered first, then disposed, then alive. It says nothing about the
// order within one list.
TEST(OdbcRemove, DeleteUnusedInstancesInMemoryPrefersTheLongestEmptyUnregistered) {
    AddProperty w(true);
    w.p.emptyInstanceListsEnabled = 1;
    Attributes none;
    OdbcHistory t(w.p, none, 1);
    ASSERT_EQ(t.reg(1), 0);
    ASSERT_EQ(t.reg(2), 0);
    ASSERT_EQ(t.reg(3), 0);
    // Instance 3 becomes empty and unregistered, 2 empty and disposed.
    for (int k : {3, 2}) {
        // The change itself leaves a sample in the instance. Its loan must be returned and the
        // sample removed before the instance is empty and enters its list.
        const auto a = t.add(k == 3 ? kOdbcRemoveUnregister : kOdbcRemoveDispose, k);
        ASSERT_EQ(a.rc, 0);
        t.returnLoan(a.sample);
        int removed = 0;
        ASSERT_EQ(t.removeSample(a.sample, &removed), 1);
        t.checkInvariant("emptied");
    }
    EXPECT_EQ(REDAInlineList_getSize(&t.h->emptyUnregisteredList), 1);
    EXPECT_EQ(REDAInlineList_getSize(&t.h->emptyDisposedList), 1);
    EXPECT_EQ(REDAInlineList_getSize(&t.h->emptyAliveList), 1);
    std::vector<int> order;
    for (int n = 0; n < 3; ++n) {
        int removed = 0;
        ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 1, t.worker()), 1);
        ASSERT_EQ(removed, 1);
        order.push_back(t.driver.replaced.back().value[0]);
        t.checkInvariant("unused");
    }
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(t.h->instanceCount, 0);
    // With no instance left the call still succeeds, and must overwrite the 9 with 0.
    int removed = 9;
    ASSERT_EQ(WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, t.h, 1, t.worker()), 1);
    EXPECT_EQ(removed, 0);
}

TEST(OdbcRemove, PurgeReclaimableDisposedInstancesKeepsTheUnacknowledged) {
    AddProperty w(true);
    // A delay of zero, together with the database state, makes the history keep its cache of
    // disposed instances, which this purge works from.
    w.p.autopurgeDisposedInstanceDelay = at(0);
    Attributes none;
    OdbcHistory t(w.p, none);
    ASSERT_EQ(t.add(kOdbcRemoveDispose, 1).rc, 0); // unacknowledged
    // Instance 2's dispose sample has gone: nothing holds it.
    const auto a = t.add(kOdbcRemoveDispose, 2);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
    int removed = 0;
    ASSERT_EQ(t.removeSample(a.sample, &removed), 1);
    EXPECT_EQ(t.h->disposedInstanceCache.cached, 2);
    int32_t kept = -1;
    // Both disposed instances are cached at first. Instance 2 has no sample left and is deleted;
    // instance 1 still has an unacknowledged one, so it stays in the table and the cache and is
    // reported as the one kept.
    ASSERT_EQ(WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(t.h, &kept, t.worker()), 1);
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(t.outsideCount("WI"), 1);
    EXPECT_EQ(t.instance(2), nullptr);
    EXPECT_EQ(t.h->disposedInstanceCache.cached, 1);
    t.checkInvariant("kept");
}

// After every public operation of a mixed sequence in autocommit mode,
// another ODBC connection takes the write lock without waiting.
TEST(OdbcRemove, NoLockIsLeftByAMixedSequence) {
    AddProperty w(true);
    w.p.historyKind = 0;
    w.p.historyDepth = 2;
    // Four instances at depth 2 could hold 8 samples, more than the 6 allowed. A write may
    // therefore be refused with 3, which the loop accepts next to 0.
    w.p.maxSamples = 6;
    Attributes none;
    OdbcHistory t(w.p, none);
    const int kinds[] = {0, 0, 2, 0, 1, 0, 3, 0, 0, 2};
    for (int n = 0; n < 30; ++n) {
        const int k = 1 + n % 4;
        const auto a = t.add(kinds[n % 10], k);
        EXPECT_TRUE(a.rc == 0 || a.rc == 3) << a.rc;
        if (a.rc == 0) {
            t.returnLoan(a.sample);
        }
        ASSERT_TRUE(t.odbcLockFree()) << n;
        // This happens at n = 3, 10, 17 and 24 and registers keys 14, 13, 12 and 11, which the
        // writes never use.
        if (n % 7 == 3) {
            EXPECT_EQ(t.reg(k + 10), 0);
            ASSERT_TRUE(t.odbcLockFree()) << n;
        }
        // This happens at n = 8, 17 and 26 and purges instances 1, 2 and 3. Every loan has been
        // returned by then, so the purge must succeed. At n = 17 a registration comes just before
        // it.
        if (n % 9 == 8) {
            EXPECT_EQ(t.purge(k), 0);
            ASSERT_TRUE(t.odbcLockFree()) << n;
        }
        t.checkInvariant("mixed");
    }
    EXPECT_EQ(t.h->failed, 0);
}

} // namespace
