// Finding, iterating and lending the samples and instances of a database
// writer history over the real SQLite driver, in both states; the
// invariant checker runs after each step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbcAddFixture.h"
#include "writer_history/sequenceNumber.hpp"

namespace {

using namespace whodbc;
using pavo::writer_history::snEqual;

constexpr int kOdbcLoanWrite = 0;
constexpr int kOdbcLoanUnregister = 1;

using whtest::sn;

// What one findSample call gives back. rc starts at -1, so a result that was never filled in
// cannot pass for success, which is 0.
struct Found {
    int rc = -1;
    WriterHistoryOdbcSample *sample = nullptr;
    REDASequenceNumber first{};
    REDASequenceNumber next{};
    REDASequenceNumber firstCopy{};
    REDASequenceNumber nextCopy{};
};

// Passes the fixture's own clock, so a test can let samples expire with advance. On success the
// sample carries one more loan, which the caller has to give back. The cast relies on the ODBC
// sample beginning with the general sample the plugin hands out.
Found find(OdbcHistory &t, uint32_t low, const MIGRtpsGuid *reader = nullptr) {
    Found f;
    PAVO_WriterHistory_Sample *s = nullptr;
    const REDASequenceNumber n = sn(low);
    f.rc = t.pl()->findSample(t.pl(), &s, &f.first, &f.next, &f.firstCopy, &f.nextCopy, t.h, 0, &n,
                              nullptr, reader, &t.now, t.worker());
    f.sample = reinterpret_cast<WriterHistoryOdbcSample *>(s);
    return f;
}

// Adds writes of key 1 and gives their loans back.
void addWrites(OdbcHistory &t, int count) {
    // Giving the loan back at once leaves the samples free to drop out of a small cache, which the
    // tests with sample_cache_max_size 1 depend on. A failed ASSERT ends this helper only, not the
    // test that called it.
    for (int k = 0; k < count; ++k) {
        OdbcHistory::Added a = t.add(kOdbcLoanWrite, 1);
        ASSERT_EQ(a.rc, 0);
        ASSERT_EQ(t.giveBack(a.sample), 0);
    }
}

// Tells the tests whether a find can be answered from memory or has to read the sample's row.
bool cached(OdbcHistory &t, uint32_t low) {
    const REDASequenceNumber n = sn(low);
    return WriterHistoryOdbcPlugin_isSampleInCache(t.h, &n) != 0;
}

// Collects the low halves of the numbers from start on, or from the beginning when start is null.
// EXPECT is used throughout because the ASSERT macros need a function that returns nothing.
std::vector<uint32_t> iterate(OdbcHistory &t, const REDASequenceNumber *start) {
    std::vector<uint32_t> seen;
    EXPECT_EQ(t.pl()->beginSampleIteration(t.pl(), t.h, 0, start), 0);
    // The end is success with a null sample. s is set to null again on each turn, so a call that
    // fails without setting it ends the loop as well. No loan is given back here; the iteration
    // looks after the one it hands out.
    for (;;) {
        PAVO_WriterHistory_Sample *s = nullptr;
        EXPECT_EQ(t.pl()->nextSample(t.pl(), &s, t.h, 0), 0);
        if (s == nullptr) {
            break;
        }
        seen.push_back(s->generatorSample.sn.low);
    }
    EXPECT_EQ(t.pl()->endSampleIteration(t.pl(), t.h, 0), 0);
    return seen;
}

// The parameter picks the state the history starts in: 0 for database, 1 for in memory.
struct SampleLoans : ::testing::TestWithParam<int> {};

TEST_P(SampleLoans, ACachedLentSampleComesBackWithOneMoreLoan) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    OdbcHistory::Added a = t.add(kOdbcLoanWrite, 1);
    ASSERT_EQ(a.rc, 0);
    const Found f = find(t, 1);
    ASSERT_EQ(f.rc, 0);
    EXPECT_EQ(f.sample, a.sample);
    // One loan comes from the add and one from the find, on the same record.
    EXPECT_EQ(a.sample->odbcLoanCount, 2);
    EXPECT_TRUE(snEqual(f.first, sn(1)));
    // No sample follows number 1, so the next available number is the one the history will hand
    // out next.
    EXPECT_TRUE(snEqual(f.next, t.h->nextSn));
    EXPECT_TRUE(snEqual(f.firstCopy, f.first));
    EXPECT_TRUE(snEqual(f.nextCopy, f.next));
    // Both loans go back without removing anything: the sample still has its row, and only its
    // loan counts reach zero.
    for (int k = 0; k < 2; ++k) {
        int removed = -1;
        ASSERT_EQ(t.giveBack(a.sample, &removed), 0);
        EXPECT_EQ(removed, 0);
    }
    EXPECT_EQ(a.sample->odbcLoanCount, 0);
    EXPECT_EQ(a.sample->odbcInstance->lentSampleCount, 0);
    t.checkInvariant("returned");
}

// A number without a row gives 7; the first available number moves on past
// it when it was that number.
TEST_P(SampleLoans, AMissingNumberGivesSevenAndMovesTheFirstAvailable) {
    AddProperty w(true);
    // With room for one cached sample, number 1 has left the cache after three adds, so a find of
    // it depends on its row.
    Attributes a{{"sample_cache_max_size", "1"}};
    OdbcHistory t(w.p, a, GetParam());
    addWrites(t, 3);
    ASSERT_FALSE(cached(t, 1));
    // A number past the end leaves the limits as they are: first stays 1 and next is the number
    // still to be handed out, 4.
    const Found beyond = find(t, 9);
    EXPECT_EQ(beyond.rc, 7);
    EXPECT_TRUE(snEqual(beyond.first, sn(1)));
    EXPECT_TRUE(snEqual(beyond.next, t.h->nextSn));
    // Gone without the history knowing.
    t.sql("DELETE FROM WS" + t.id() + " WHERE sn = 1");
    const Found missing = find(t, 1);
    EXPECT_EQ(missing.rc, 7);
    EXPECT_EQ(missing.sample, nullptr);
    // Number 1 was the first available one, so both limits move to 2, the next sample that still
    // exists.
    EXPECT_TRUE(snEqual(missing.first, sn(2)));
    EXPECT_TRUE(snEqual(missing.next, sn(2)));
}

// Rows edited outside to hold more than their columns, a short key hash, an
// unknown kind or an empty payload: each is refused with a log and read as
// missing (7), by a request and by an iteration, and the history goes on
// with the other samples.
TEST_P(SampleLoans, AStoredRowThatDoesNotFitIsSkipped) {
    AddProperty w(true);
    // The small cache matters here: samples still in memory would be answered without reading the
    // damaged rows.
    Attributes a{{"sample_cache_max_size", "1"}};
    OdbcHistory t(w.p, a, GetParam());
    addWrites(t, 7);
    const std::string ws = "UPDATE WS" + t.id();
    t.sql(ws + " SET user_data_0 = randomblob(5000) WHERE sn = 2; " + ws +
          " SET protocol_parameters = randomblob(5000) WHERE sn = 3; " + ws +
          " SET instance_key_hash = X'0102' WHERE sn = 4; " + ws + " SET kind = 99 WHERE sn = 5; " +
          ws + " SET user_data_0 = X'' WHERE sn = 6");
    // Capturing starts after the rows are damaged. The two counts are taken before the iteration
    // below, so they cover the five finds alone, one refusal for each damaged row.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    for (uint32_t bad : {2u, 3u, 4u, 5u, 6u}) {
        const Found f = find(t, bad);
        EXPECT_EQ(f.rc, 7) << bad;
        EXPECT_EQ(f.sample, nullptr) << bad;
    }
    EXPECT_EQ(log.count("its row is refused"), 5) << log.all("\n");
    EXPECT_EQ(log.count("FAILED TO VALIDATE"), 5) << log.all("\n");
    // An intact sample can still be lent after the refusals, and the later add shows that the
    // history accepts new ones too.
    const Found good = find(t, 7);
    ASSERT_EQ(good.rc, 0);
    ASSERT_EQ(t.giveBack(good.sample), 0);
    EXPECT_EQ(iterate(t, nullptr), (std::vector<uint32_t>{1, 7}));
    EXPECT_EQ(t.h->failed, 0);
    EXPECT_EQ(log.count("not allowed due to previous error"), 0);
    addWrites(t, 1);
}

// An expired write is not lent: a cached one also loses its row in the
// database state, one read for the request is only freed.
TEST_P(SampleLoans, AnExpiredSampleGivesSeven) {
    AddProperty w(true);
    // Samples live 10 seconds. Advancing the clock by 20 after the adds puts both of them past
    // their end.
    w.p.lifespan = MOXNtpTime{10, 0};
    Attributes a{{"sample_cache_max_size", "1"}};
    OdbcHistory t(w.p, a, GetParam());
    addWrites(t, 2);
    ASSERT_TRUE(cached(t, 2));
    ASSERT_FALSE(cached(t, 1));
    t.advance(20);
    // The counter is read before the find, so the difference of one belongs to the sample that was
    // loaded for the request and then freed.
    const int finalized = t.driver.finalizeSamples;
    const Found read = find(t, 1);
    EXPECT_EQ(read.rc, 7);
    EXPECT_EQ(t.driver.finalizeSamples, finalized + 1); // loaded, then freed
    EXPECT_FALSE(cached(t, 1));
    const Found cachedOne = find(t, 2);
    EXPECT_EQ(cachedOne.rc, 7);
    // In memory both rows stay in the table for now. In the database state the find of cached
    // number 2 deletes its row, while number 1, only read and freed, keeps its own: one row and a
    // sampleCount of 1.
    if (t.inMemory()) {
        EXPECT_EQ(t.outsideCount("WS"), 2); // the lifespan prune takes them
    } else {
        EXPECT_EQ(t.outsideCount("WS"), 1);
        EXPECT_FALSE(cached(t, 2));
        EXPECT_EQ(t.h->sampleCount, 1);
    }
    t.checkInvariant("expired");
}

// With a sample cache smaller than the history, a sample findSample read
// leaves with its loan, one nextSample read stays cached.
TEST_P(SampleLoans, TheCacheKeepsIteratedSamplesOnly) {
    AddProperty w(true);
    Attributes a{{"sample_cache_max_size", "1"}};
    OdbcHistory t(w.p, a, GetParam());
    addWrites(t, 3);
    // The instance counts the lent sample although the cache does not hold it, and giving it back
    // does not bring it into the cache.
    const Found f = find(t, 1);
    ASSERT_EQ(f.rc, 0);
    EXPECT_FALSE(cached(t, 1));
    EXPECT_EQ(f.sample->odbcInstance->lentSampleCount, 1);
    ASSERT_EQ(t.giveBack(f.sample), 0);
    EXPECT_FALSE(cached(t, 1));
    // Starts at the same number the find has just read, so the two ways of reading are compared on
    // one sample.
    const REDASequenceNumber start = sn(1);
    ASSERT_EQ(t.pl()->beginSampleIteration(t.pl(), t.h, 0, &start), 0);
    PAVO_WriterHistory_Sample *s = nullptr;
    ASSERT_EQ(t.pl()->nextSample(t.pl(), &s, t.h, 0), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->generatorSample.sn.low, 1u);
    EXPECT_TRUE(cached(t, 1));
    ASSERT_EQ(t.pl()->endSampleIteration(t.pl(), t.h, 0), 0);
    EXPECT_TRUE(cached(t, 1));
    t.checkInvariant("iterated");
}

// A loan without changes writes nothing; one changed byte of inline QoS
// writes the row once.
TEST_P(SampleLoans, AReturnWritesOnlyWhatChanged) {
    // driver_ptr makes the history call through the counting driver. Its counters are static and
    // keep running, so the test compares differences and not totals.
    CountingDriver driver;
    AddProperty w(true);
    Attributes a{{"sample_cache_max_size", "1"}, {"driver_ptr", driver.pointer()}};
    OdbcHistory t(w.p, a, GetParam());
    addWrites(t, 2);
    Found f = find(t, 1);
    ASSERT_EQ(f.rc, 0);
    // Taken after the find, because reading the row executes a statement of its own. Only the
    // return is measured.
    int executes = CountingDriver::executes;
    ASSERT_EQ(t.giveBack(f.sample), 0);
    EXPECT_EQ(CountingDriver::executes.load(), executes);
    f = find(t, 1);
    ASSERT_EQ(f.rc, 0);
    ASSERT_NE(f.sample->protocolParameters.pointer, nullptr);
    // One byte and a length of 1 are the whole change, so the row must hold exactly 5A after a
    // single execution.
    f.sample->protocolParameters.pointer[0] = 0x5a;
    f.sample->protocolParameters.length = 1;
    executes = CountingDriver::executes;
    ASSERT_EQ(t.giveBack(f.sample), 0);
    EXPECT_EQ(CountingDriver::executes.load(), executes + 1);
    EXPECT_EQ(t.sql("SELECT hex(protocol_parameters) FROM WS" + t.id() + " WHERE sn = 1"), "5A");
    t.checkInvariant("written back");
}

// A sample that lost its row while lent goes at its last loan.
TEST_P(SampleLoans, ADiscardedSampleGoesAtItsLastLoan) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    OdbcHistory::Added a = t.add(kOdbcLoanWrite, 1);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(find(t, 1).rc, 0); // two loans
    // The row goes at once, but two loans still point at the record. It is therefore marked
    // discarded and stays in the cache; the first return leaves it there and the second one frees
    // it and reports it as removed.
    ASSERT_EQ(t.removeSample(a.sample), 1);
    EXPECT_EQ(a.sample->sampleState, WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED);
    EXPECT_EQ(t.outsideCount("WS"), 0);
    int removed = -1;
    ASSERT_EQ(t.giveBack(a.sample, &removed), 0);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(cached(t, 1));
    ASSERT_EQ(t.giveBack(a.sample, &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(cached(t, 1));
    EXPECT_EQ(t.h->sampleCount, 0);
    t.checkInvariant("discarded");
}

TEST_P(SampleLoans, AnIterationEndsAndBeginsAgain) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    addWrites(t, 3);
    EXPECT_EQ(iterate(t, nullptr), (std::vector<uint32_t>{1, 2, 3}));
    const REDASequenceNumber from = sn(2);
    EXPECT_EQ(iterate(t, &from), (std::vector<uint32_t>{2, 3}));
    // Begun again while open: the lent sample's loan goes back.
    ASSERT_EQ(t.pl()->beginSampleIteration(t.pl(), t.h, 0, nullptr), 0);
    // This sample is lent by the iteration that is still open and is deliberately not given back
    // by the test.
    PAVO_WriterHistory_Sample *s = nullptr;
    ASSERT_EQ(t.pl()->nextSample(t.pl(), &s, t.h, 0), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(iterate(t, &from), (std::vector<uint32_t>{2, 3}));
    // iterate began a new iteration over the open one. Its start must have released the loan on
    // sample 1, which the second walk, from 2, does not visit.
    EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcSample *>(s)->odbcLoanCount, 0);
    t.checkInvariant("iterated");
}

TEST_P(SampleLoans, AFailedHistoryRefusesEveryOperation) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    OdbcHistory::Added a = t.add(kOdbcLoanWrite, 1);
    ASSERT_EQ(a.rc, 0);
    // From here each call must answer 2 before doing any work, including the return of the loan
    // taken above.
    WriterHistoryOdbc_setFailed(t.h);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(find(t, 1).rc, 2);
    EXPECT_EQ(t.giveBack(a.sample), 2);
    EXPECT_EQ(t.pl()->beginSampleIteration(t.pl(), t.h, 0, nullptr), 2);
    PAVO_WriterHistory_Sample *s = nullptr;
    EXPECT_EQ(t.pl()->nextSample(t.pl(), &s, t.h, 0), 2);
    EXPECT_EQ(t.pl()->endSampleIteration(t.pl(), t.h, 0), 2);
    PAVO_WriterHistory_Instance *i = nullptr;
    const MIGRtpsKeyHash k = key(1);
    EXPECT_EQ(t.pl()->findInstance(t.pl(), &i, t.h, &k, 0), 2);
    EXPECT_EQ(t.pl()->beginInstanceIteration(t.pl(), t.h, nullptr), 2);
    EXPECT_EQ(t.pl()->nextInstance(t.pl(), &i, t.h), 2);
    EXPECT_EQ(t.pl()->endInstanceIteration(t.pl(), t.h), 2);
    // Nine messages for nine refused calls: five on samples (find, return, begin, next, end) and
    // four on instances (find, begin, next, end).
    EXPECT_EQ(log.count("Operations on the ODBC writer history are not allowed due to previous "
                        "error"),
              9)
        << log.all();
}

INSTANTIATE_TEST_SUITE_P(States, SampleLoans, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? "inMemory" : "database";
                         });

// An iteration over 100,000 stored samples with read_batch 1,000 reads
// pages: every row in order, no execution gives more than 1,000 rows, and
// rows added behind the cursor between pages are seen.
TEST(OdbcSampleIteration, PagesOfReadBatchRows) {
    CountingDriver driver;
    AddProperty w(false);
    Attributes a{{"read_batch", "1000"}, {"driver_ptr", driver.pointer()}};
    OdbcHistory t(w.p, a, 0);
    // A printf format with two places, the first and the last number, both inclusive: 1 and 100000
    // give 100000 rows. The rows go straight into the table and bypass the add path, so the
    // history learns of them only by reading.
    const std::string insert =
        "WITH RECURSIVE c(x) AS (SELECT %d UNION ALL SELECT x+1 FROM c WHERE x<%d) INSERT INTO WS" +
        t.id() +
        " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,"
        "source_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,flags,bitmap,kind,"
        "sample_state,priority,status_info_flags,is_appack,is_durack) SELECT x,-1,-1,0,x,0,100,0,"
        "0,0,0,0,4,0,0,1,1 FROM c";
    char text[1024];
    std::snprintf(text, sizeof text, insert.c_str(), 1, 100000);
    t.sql(text);
    ASSERT_EQ(t.outsideCount("WS"), 100000);
    // The counter is static, so it is cleared once the table is filled and measures only the
    // iteration.
    CountingDriver::maxRowsPerExecute = 0;
    ASSERT_EQ(t.pl()->beginSampleIteration(t.pl(), t.h, 0, nullptr), 0);
    uint32_t expected = 1;
    bool ordered = true;
    for (;;) {
        PAVO_WriterHistory_Sample *s = nullptr;
        ASSERT_EQ(t.pl()->nextSample(t.pl(), &s, t.h, 0), 0);
        if (s == nullptr) {
            break;
        }
        // The order is gathered in one flag, so a single gap gives one failure and not one for
        // each of the following samples.
        ordered = ordered && s->generatorSample.sn.low == expected;
        ++expected;
        // expected becomes 1501 right after sample 1500, in the middle of the second page (1001 to
        // 2000). The five rows added now lie behind pages that are still to be read, and the
        // iteration must reach them.
        if (expected == 1501) {
            std::snprintf(text, sizeof text, insert.c_str(), 100001, 100005);
            t.sql(text);
        }
    }
    ASSERT_EQ(t.pl()->endSampleIteration(t.pl(), t.h, 0), 0);
    EXPECT_TRUE(ordered);
    // expected is raised after each sample and ends at 100006, one more than the number of samples
    // seen.
    EXPECT_EQ(expected - 1, 100005u);
    EXPECT_LE(CountingDriver::maxRowsPerExecute.load(), 1000);
}

// ---- instances ----

struct InstanceLoans : ::testing::TestWithParam<int> {};

// A withoutLoan other than 0 looks the instance up without lending it. Otherwise the caller owes
// one returnInstanceLoan for each success.
PAVO_WriterHistory_Instance *findInstance(OdbcHistory &t, int k, int withoutLoan, int *rc) {
    PAVO_WriterHistory_Instance *i = nullptr;
    const MIGRtpsKeyHash kh = key(k);
    *rc = t.pl()->findInstance(t.pl(), &i, t.h, &kh, withoutLoan);
    return i;
}

TEST_P(InstanceLoans, FindLendsTheSameRecordUnlessAskedNotTo) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    int rc = -1;
    // An instance that was never registered gives 6 and a null pointer.
    EXPECT_EQ(findInstance(t, 1, 0, &rc), nullptr);
    EXPECT_EQ(rc, 6);
    ASSERT_EQ(t.reg(1), 0);
    PAVO_WriterHistory_Instance *first = findInstance(t, 1, 0, &rc);
    ASSERT_EQ(rc, 0);
    // Three lookups give the same record but only two of them lend it, hence a loanCount of 2. The
    // returns remove nothing, since the instance is still registered.
    EXPECT_EQ(findInstance(t, 1, 0, &rc), first);
    EXPECT_EQ(findInstance(t, 1, 1, &rc), first);
    auto *i = reinterpret_cast<WriterHistoryOdbcInstance *>(first);
    EXPECT_EQ(i->loanCount, 2);
    for (int k = 0; k < 2; ++k) {
        int removed = -1;
        ASSERT_EQ(t.pl()->returnInstanceLoan(t.pl(), &removed, t.h, first, t.worker()), 0);
        EXPECT_EQ(removed, 0);
    }
    EXPECT_EQ(i->loanCount, 0);
}

// The last loan of an unregistered instance without samples removes it.
TEST_P(InstanceLoans, TheLastLoanRemovesAnEmptyUnregisteredInstance) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    // The unregister sample brings in the instance and leaves it unregistered, so only its sample
    // and its loans keep it from here on.
    OdbcHistory::Added u = t.add(kOdbcLoanUnregister, 1);
    ASSERT_EQ(u.rc, 0);
    t.returnLoan(u.sample);
    int rc = -1;
    PAVO_WriterHistory_Instance *i = findInstance(t, 1, 0, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(findInstance(t, 1, 0, &rc), i);
    int removed = -1;
    // With its last sample gone the instance could be removed, but two loans are open. The first
    // return leaves it in place; the second removes the record and its row in the WI table.
    ASSERT_EQ(t.removeSample(u.sample, &removed, nullptr, 1), 1);
    EXPECT_NE(t.instance(1), nullptr);
    ASSERT_EQ(t.pl()->returnInstanceLoan(t.pl(), &removed, t.h, i, t.worker()), 0);
    EXPECT_EQ(removed, 0);
    ASSERT_EQ(t.pl()->returnInstanceLoan(t.pl(), &removed, t.h, i, t.worker()), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(t.instance(1), nullptr);
    EXPECT_EQ(t.outsideCount("WI"), 0);
    t.checkInvariant("removed");
}

// Walks all instances by key hash or by number. start is untyped because both begin calls share
// one signature: it must point to a key hash when bySn is false and to a sequence number when it
// is true; null starts at the beginning.
std::vector<int> walk(OdbcHistory &t, bool bySn, const void *start) {
    std::vector<int> seen;
    PAVO_WriterHistory_Plugin *p = t.pl();
    EXPECT_EQ((bySn ? p->beginInstanceIterationBySn : p->beginInstanceIteration)(p, t.h, start), 0);
    PAVO_WriterHistory_Instance *previous = nullptr;
    for (;;) {
        PAVO_WriterHistory_Instance *i = nullptr;
        EXPECT_EQ((bySn ? p->nextInstanceBySn : p->nextInstance)(p, &i, t.h), 0);
        // The next call, including the one that reports the end, must have taken back the loan on
        // the instance given before. At most one instance is lent at a time.
        if (previous != nullptr) {
            EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcInstance *>(previous)->loanCount, 0);
        }
        if (i == nullptr) {
            break;
        }
        EXPECT_EQ(reinterpret_cast<WriterHistoryOdbcInstance *>(i)->loanCount, 1);
        // The first hash byte stands for the instance, matching the small numbers the tests pass
        // to key.
        seen.push_back(i->keyHash.value[0]);
        previous = i;
    }
    EXPECT_EQ((bySn ? p->endInstanceIterationBySn : p->endInstanceIteration)(p, t.h), 0);
    return seen;
}

// Key-hash order; the sequence-number order of the instances' numbers from
// a start; read_batch 2 makes the walks cross pages.
TEST_P(InstanceLoans, IterationsWalkInKeyHashAndNumberOrder) {
    AddProperty w(true);
    // Prepares the walk by number, which the last two checks need.
    w.p.keyedListBySnEnabled = 1;
    // With two rows to a page, five instances take at least three pages, so an error at a page
    // border would lose or repeat one.
    Attributes a{{"read_batch", "2"}};
    OdbcHistory t(w.p, a, GetParam());
    // Registered out of key order on purpose, so that the two walks have to give different
    // sequences.
    for (int k : {3, 1, 5, 2, 4}) {
        ASSERT_EQ(t.reg(k), 0);
    }
    EXPECT_EQ(walk(t, false, nullptr), (std::vector<int>{1, 2, 3, 4, 5}));
    // The start is inclusive: key 3 itself is the first one seen.
    const MIGRtpsKeyHash from = key(3);
    EXPECT_EQ(walk(t, false, &from), (std::vector<int>{3, 4, 5}));
    // The instances' numbers follow registration: 3, 1, 5, 2, 4.
    const REDASequenceNumber second = sn(2);
    // Number 2 belongs to key 1, the second one registered, so the walk leaves out key 3 only.
    EXPECT_EQ(walk(t, true, &second), (std::vector<int>{1, 5, 2, 4}));
    EXPECT_EQ(walk(t, true, nullptr), (std::vector<int>{3, 1, 5, 2, 4}));
}

INSTANTIATE_TEST_SUITE_P(States, InstanceLoans, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? "inMemory" : "database";
                         });

// An unkeyed history answers only for its own key hash, once registered,
// and an iteration from another key yields nothing.
TEST(OdbcInstanceLoans, UnkeyedAnswersForItsOwnKeyHashOnly) {
    AddProperty w(false);
    Attributes none;
    OdbcHistory t(w.p, none);
    PAVO_WriterHistory_Instance *i = nullptr;
    const MIGRtpsKeyHash own{};
    const MIGRtpsKeyHash other = key(7);
    // Before the first write even the history's own hash gives 6, the same answer as for an
    // unknown key.
    EXPECT_EQ(t.pl()->findInstance(t.pl(), &i, t.h, &own, 0), 6);
    ASSERT_EQ(t.add(kOdbcLoanWrite, 0).rc, 0);
    // The hash is taken from the history after the write, so the lookup uses exactly what the
    // history holds for its single instance.
    const MIGRtpsKeyHash stored = t.h->row.instance.keyHash;
    EXPECT_EQ(t.pl()->findInstance(t.pl(), &i, t.h, &other, 0), 6);
    ASSERT_EQ(t.pl()->findInstance(t.pl(), &i, t.h, &stored, 0), 0);
    // The instance handed out is the one inside the history's row buffer, not a separate record,
    // so its contents belong to the history.
    EXPECT_EQ(i, reinterpret_cast<PAVO_WriterHistory_Instance *>(&t.h->row.instance));
    ASSERT_EQ(t.pl()->returnInstanceLoan(t.pl(), nullptr, t.h, i, t.worker()), 0);
    // Starting from a foreign key is no error: the walk begins, yields nothing and ends with
    // success.
    EXPECT_EQ(walk(t, false, &other), std::vector<int>{});
    EXPECT_EQ(walk(t, false, nullptr).size(), 1u);
}

} // namespace
