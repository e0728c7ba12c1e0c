// Lifespan, deadlines and sample keep duration of a database writer
// history over the real SQLite driver, on the history's mock clock; the
// invariant checker runs after each step and sqlite3 reads the rows back.
#include <gtest/gtest.h>

#include <string>

#include "odbcAddFixture.h"
#include "writer_history/sequenceNumber.hpp"

namespace {

using namespace whodbc;
using pavo::writer_history::snEqual;

// Drives a history through adds, clock steps and timing calls, then compares its counters and
// reports with the rows that SQL reads back. The clock is t.now: advance moves it, and the helpers
// for pruning, deadlines and keep durations pass it in, so no test waits for real time. It starts
// at 100 seconds, which is why a period of 1 gives a deadline of 101. The parameterised suites run
// each test twice, with 0 for the database state and 1 for the in-memory state.
constexpr int kOdbcTimingWrite = 0;
constexpr int kOdbcTimingUnregister = 1;
constexpr int kOdbcTimingDispose = 2;
constexpr MOXNtpTime kOdbcTimingInfinite{0xFFFFFFFFll, 0xFFFFFFFFu};

using whtest::sn;

// Returns the loan at once, because a sample still on loan stays in the cache even after its row
// has gone. Tests that need that case call add themselves.
void odbcTimingAddReturned(OdbcHistory &t, int kind, int k) {
    OdbcHistory::Added a = t.add(kind, k);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
}

// The inner query fixes the order, since group_concat by itself promises none; two samples read as
// "1,2". Over an empty table it yields NULL, and the tests that expect no rows use outsideCount.
std::string rows(OdbcHistory &t) {
    return t.sql("SELECT group_concat(sn) FROM (SELECT sn FROM WS" + t.id() + " ORDER BY sn)");
}

// The count is optional for callers, but the plugin is always given a place to write it.
int prune(OdbcHistory &t, int *pruned = nullptr) {
    int scratch = 0;
    return t.pl()->pruneExpiredSamples(t.pl(), pruned != nullptr ? pruned : &scratch, t.h, &t.now,
                                       t.worker());
}

int setLifespan(OdbcHistory &t, int64_t seconds) {
    const MOXNtpTime l{seconds, 0};
    return t.pl()->setLifespan(t.pl(), t.h, &l, &t.now, t.worker());
}

// ---- lifespan ----

struct Lifespan : ::testing::TestWithParam<int> {};

// The writes happen at 100 and 102 with a lifespan of 1. Setting 1 again must leave both rows,
// although the first expired at 101. Setting 10 first prunes with the old value, which removes
// number 1 only. At 107 the new value applies: number 2 lasts until 112, so nothing is pruned.
TEST_P(Lifespan, TheSameLifespanDoesNothingAndLongerPrunesWithTheOld) {
    CountingDriver driver;
    AddProperty w(true);
    w.p.lifespan = MOXNtpTime{1, 0};
    // Routes the history's database calls through the counting driver. The driver is declared
    // before the history and so outlives it.
    Attributes a{{"driver_ptr", driver.pointer()}};
    OdbcHistory t(w.p, a, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(2);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    // The counter is static and already includes the executions of the setup, so it is compared
    // with this value and not with zero.
    const int executes = CountingDriver::executes;
    ASSERT_EQ(setLifespan(t, 1), 0);
    EXPECT_EQ(CountingDriver::executes.load(), executes);
    EXPECT_EQ(rows(t), "1,2");
    ASSERT_EQ(setLifespan(t, 10), 0);
    EXPECT_EQ(rows(t), "2");
    EXPECT_EQ(t.h->property.lifespan.sec, 10);
    t.advance(5);
    int pruned = -1;
    ASSERT_EQ(prune(t, &pruned), 0);
    EXPECT_EQ(pruned, 0);
    EXPECT_EQ(rows(t), "2");
    t.checkInvariant("longer");
}

// A write exactly at the limit has expired; one a fraction later has not.
TEST_P(Lifespan, AWriteAtTheLimitHasExpired) {
    AddProperty w(true);
    w.p.lifespan = MOXNtpTime{10, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(0, 1);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 2);
    // The fraction counts in units of 2^-32 s, so 1 + 0xFFFFFFFF carries into one whole second and
    // the clock stands at exactly 110. The second write came one unit after the first and lacks
    // that one unit.
    t.advance(9, 0xFFFFFFFFu); // now = the first write + 10 s
    int pruned = 0;
    ASSERT_EQ(prune(t, &pruned), 0);
    EXPECT_EQ(pruned, 1);
    EXPECT_EQ(rows(t), "2");
    EXPECT_EQ(t.h->sampleCount, 1);
    t.checkInvariant("at the limit");
}

// Only writes expire; in the in-memory state a dispose left at the front is
// the first available sample.
TEST_P(Lifespan, DisposesAndUnregistersStay) {
    AddProperty w(true);
    w.p.lifespan = MOXNtpTime{10, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    odbcTimingAddReturned(t, kOdbcTimingDispose, 1);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 2);
    odbcTimingAddReturned(t, kOdbcTimingUnregister, 2);
    // The four adds take the numbers 1 to 4. At 130 each is older than the lifespan, yet only the
    // writes 1 and 3 go, and number 2 becomes the first available.
    t.advance(30);
    ASSERT_EQ(prune(t), 0);
    EXPECT_EQ(rows(t), "2,4");
    REDASequenceNumber first{};
    REDASequenceNumber copy{};
    ASSERT_EQ(t.pl()->getFirstAvailableSn(t.pl(), &first, &copy, t.h, 0, nullptr), 0);
    EXPECT_TRUE(snEqual(first, sn(2)));
    t.checkInvariant("kinds");
}

// A lent expired write loses its row and stays cached until its loan goes.
TEST_P(Lifespan, ALentSampleLosesItsRowAndStaysCached) {
    AddProperty w(true);
    w.p.lifespan = MOXNtpTime{10, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    OdbcHistory::Added a = t.add(kOdbcTimingWrite, 1);
    ASSERT_EQ(a.rc, 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 2);
    t.advance(11);
    ASSERT_EQ(prune(t), 0);
    EXPECT_EQ(t.outsideCount("WS"), 0);
    // The state marks the lent sample as discarded, so that returning the loan removes it from the
    // cache instead of keeping it.
    EXPECT_EQ(a.sample->sampleState, WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED);
    const REDASequenceNumber one = sn(1);
    EXPECT_TRUE(WriterHistoryOdbcPlugin_isSampleInCache(t.h, &one));
    // The last rows went after the WH row took the last available number.
    EXPECT_EQ(t.sql("SELECT last_available_sn FROM WH WHERE id='" + t.id() + "'"), "2");
    t.checkInvariant("lent");
    int removed = 0;
    // This loan was the last thing holding the sample: giving it back reports one removal, and the
    // sample count drops to zero.
    ASSERT_EQ(t.giveBack(a.sample, &removed), 0);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(WriterHistoryOdbcPlugin_isSampleInCache(t.h, &one));
    EXPECT_EQ(t.h->sampleCount, 0);
    t.checkInvariant("returned");
}

// Two samples per instance at most: the expired first one makes the room
// for the third.
TEST_P(Lifespan, AnExpiredFirstSampleMakesRoomInItsInstance) {
    AddProperty w(true);
    w.p.lifespan = MOXNtpTime{10, 0};
    w.p.maxSamplesPerInstance = 2;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(5);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(6);
    // The writes come at 100, 105 and 111, so the first expired at 110 and the second lasts until
    // 115. The instance is full with two samples, and the expired one leaves. The replacement
    // counter stays 0, which tells this apart from pushing out an unacknowledged sample.
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    EXPECT_EQ(rows(t), "2,3");
    EXPECT_EQ(t.h->statistics.replacedUnackedSampleCount, 0);
    t.checkInvariant("room");
}

// An infinite lifespan prunes nothing; the zero-delay autopurge still runs.
TEST(OdbcLifespan, InfinitePrunesNothingButPurgesDisposedInstances) {
    AddProperty w(true);
    // With a delay of zero a disposed instance can be purged on the next prune. The two settings
    // below have the samples acknowledged when their loans return and kept afterwards, so the rows
    // are still there until the purge.
    w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
    w.p.acknowledgeOnLoanReturn = 1;
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 2);
    odbcTimingAddReturned(t, kOdbcTimingDispose, 2);
    t.advance(1000);
    int pruned = -1;
    ASSERT_EQ(prune(t, &pruned), 0);
    // Purged samples are not counted as pruned: numbers 2 and 3 go together with their instance,
    // yet the count is 0.
    EXPECT_EQ(pruned, 0);
    EXPECT_EQ(rows(t), "1");
    EXPECT_EQ(t.outsideCount("WI"), 1);
    t.checkInvariant("purged");
}

// The name returned here becomes part of the test's name, so it must be unique within the suite
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(States, Lifespan, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? "inMemory" : "database";
                         });

// ---- deadlines ----

struct Deadlines : ::testing::TestWithParam<int> {};

// The part after the dot is the raw 32-bit fraction and not a decimal one: 102.5 seconds reads as
// "102.2147483648". Sorting by key hash puts key 1 before key 2.
std::string storedDeadlines(OdbcHistory &t) {
    return t.sql("SELECT group_concat(d) FROM (SELECT next_deadline_sec || '.' || "
                 "next_deadline_frac AS d FROM WI" +
                 t.id() + " ORDER BY instance_key_hash)");
}

int setDeadline(OdbcHistory &t, const MOXNtpTime &period) {
    return WriterHistoryOdbcPlugin_setDeadlineI(t.h, &period, &t.now);
}

// The -1 can't be taken for success if the call never sets a result.
struct Check {
    int rc = -1;
    PAVO_WriterHistory_Instance *missed = nullptr;
};

// The call hands back only the missed instance. The number expired, the key hash and the time of
// the next check are left in the history's deadlineReport.
Check check(OdbcHistory &t) {
    Check c;
    c.rc = t.pl()->checkDeadline(t.pl(), &c.missed, t.h, &t.now, t.worker());
    return c;
}

TEST_P(Deadlines, APeriodChangeShiftsEveryDeadline) {
    AddProperty w(true);
    w.p.deadline = MOXNtpTime{1, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 2);
    EXPECT_EQ(storedDeadlines(t), "101.0,101.0");
    // The clock stays at 100 throughout, so a stored deadline is 100 plus the period: going from 1
    // to 3 moves 101 to 103. The row and the cached instance must both move, which is why each is
    // read.
    ASSERT_EQ(setDeadline(t, MOXNtpTime{3, 0}), 0);
    EXPECT_EQ(storedDeadlines(t), "103.0,103.0");
    EXPECT_EQ(t.instance(1)->nextDeadline.sec, 103);
    ASSERT_EQ(setDeadline(t, MOXNtpTime{1, 0}), 0);
    EXPECT_EQ(storedDeadlines(t), "101.0,101.0");
    // Finite, infinite and the same finite again.
    ASSERT_EQ(setDeadline(t, MOXNtpTime{2, 0x80000000u}), 0);
    // An infinite period between two equal finite ones must leave no trace: 2.5 seconds gives
    // 102.5 again, down to the fraction.
    ASSERT_EQ(setDeadline(t, kOdbcTimingInfinite), 0);
    ASSERT_EQ(setDeadline(t, MOXNtpTime{2, 0x80000000u}), 0);
    EXPECT_EQ(storedDeadlines(t), "102.2147483648,102.2147483648");
    EXPECT_EQ(t.instance(2)->nextDeadline.sec, 102);
    EXPECT_EQ(t.instance(2)->nextDeadline.frac, 0x80000000u);
    t.checkInvariant("shifted");
}

TEST_P(Deadlines, NothingToCheckReportsNothingAndInfinite) {
    AddProperty w(true);
    w.p.deadline = MOXNtpTime{1, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    Check c = check(t);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.missed, nullptr);
    EXPECT_EQ(t.h->deadlineReport.expiredCount, 0);
    // With nothing missed the report still holds a key hash of full length, filled with zeros, and
    // a next check that never comes.
    EXPECT_EQ(t.h->deadlineReport.keyHash.length, 16);
    EXPECT_EQ(t.h->deadlineReport.keyHash.value[0], 0);
    EXPECT_TRUE(MOXNtpTime_isInfinite(t.h->deadlineReport.nextCheck));
    // With an infinite period the write gets no deadline that could pass, so even 100 seconds
    // later nothing is missed.
    ASSERT_EQ(setDeadline(t, kOdbcTimingInfinite), 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(100);
    c = check(t);
    EXPECT_EQ(c.missed, nullptr);
    EXPECT_TRUE(MOXNtpTime_isInfinite(t.h->deadlineReport.nextCheck));
}

// Two expired together: the greater key hash, count 2, both a period on
// from now; disposed and unregistered instances never count.
TEST_P(Deadlines, TwoExpiredReportTheGreaterKeyHash) {
    AddProperty w(true);
    w.p.deadline = MOXNtpTime{1, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    for (int k = 1; k <= 4; ++k) {
        odbcTimingAddReturned(t, kOdbcTimingWrite, k);
    }
    odbcTimingAddReturned(t, kOdbcTimingDispose, 3);
    odbcTimingAddReturned(t, kOdbcTimingUnregister, 4);
    // The four writes at 100 were all due at 101, and it is now 105. Keys 1 and 2 expired and move
    // on to 106, while the disposed key 3 and the unregistered key 4 keep 101 in their rows.
    t.advance(5);
    Check c = check(t);
    ASSERT_EQ(c.rc, 0);
    ASSERT_NE(c.missed, nullptr);
    EXPECT_EQ(c.missed->keyHash.value[0], 2);
    EXPECT_EQ(t.h->deadlineReport.expiredCount, 2);
    EXPECT_EQ(t.h->deadlineReport.nextCheck.sec, 106);
    EXPECT_EQ(t.sql("SELECT group_concat(next_deadline_sec) FROM (SELECT next_deadline_sec FROM "
                    "WI" +
                    t.id() + " ORDER BY instance_key_hash)"),
              "106,106,101,101");
    EXPECT_EQ(t.instance(1)->nextDeadline.sec, 106);
    EXPECT_EQ(t.instance(3)->nextDeadline.sec, 101);
    // A second check at the same time finds nothing, because the first one moved both deadlines to
    // 106. One missed period is thus reported once.
    c = check(t);
    EXPECT_EQ(c.missed, nullptr);
    // With only disposed and unregistered instances left, no next check.
    odbcTimingAddReturned(t, kOdbcTimingDispose, 1);
    odbcTimingAddReturned(t, kOdbcTimingUnregister, 2);
    // At 115 the stored deadlines have all passed, but no instance is left that counts, so the
    // next check is infinite.
    t.advance(10);
    c = check(t);
    EXPECT_EQ(c.missed, nullptr);
    EXPECT_TRUE(MOXNtpTime_isInfinite(t.h->deadlineReport.nextCheck));
    t.checkInvariant("checked");
}

INSTANTIATE_TEST_SUITE_P(States, Deadlines, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? "inMemory" : "database";
                         });

TEST(OdbcDeadlines, UnkeyedInstanceIsCheckedInMemory) {
    AddProperty w(false);
    w.p.deadline = MOXNtpTime{1, 0};
    Attributes none;
    OdbcHistory t(w.p, none);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 0);
    // The clock reaches 101, exactly the deadline, and that already counts as missed. The next one
    // is a period later, at 102.
    t.advance(1);
    Check c = check(t);
    ASSERT_NE(c.missed, nullptr);
    EXPECT_EQ(t.h->deadlineReport.nextCheck.sec, 102);
    ASSERT_EQ(setDeadline(t, MOXNtpTime{4, 0}), 0);
    // Going from 1 to 4 adds 3 to the deadline of 102. Without a key the single instance lives in
    // the history's row storage, so it is read there and not from a table.
    EXPECT_EQ(t.h->row.instance.nextDeadline.sec, 105);
}

// ---- keep duration ----

struct KeepDuration : ::testing::TestWithParam<int> {};

// Calls the function behind the plugin slot, since it also gives out the first sample still kept
// and the time at which its duration ends.
int checkKeep(OdbcHistory &t, int *unblock, REDASequenceNumber *first, MOXNtpTime *end) {
    return WriterHistoryOdbcPlugin_checkSampleKeepDurationI(t.h, unblock, first, end, &t.now,
                                                            t.worker());
}

// Lists number and state, so "1:2" is sample 1 in state 2. In these tests a kept sample is in
// state 1 if acknowledgement is also required and in state 3 if not; once its duration has passed
// it goes to 2 or 4. The tests read this only in the database state.
std::string states(OdbcHistory &t) {
    return t.sql("SELECT group_concat(s) FROM (SELECT sn || ':' || sample_state AS s FROM WS" +
                 t.id() + " ORDER BY sn)");
}

int32_t nonReclaimable(OdbcHistory &t) {
    // Starts at a value that no count can have, so an output left unwritten is noticed. The check
    // below is an EXPECT because an ASSERT can't be used in a function that returns a value.
    int32_t out[1] = {-2};
    const int32_t sessions[1] = {-1};
    EXPECT_EQ(t.pl()->getNonReclaimableSamplesCount(t.pl(), out, t.h, 1, sessions), 0);
    return out[0];
}

TEST_P(KeepDuration, ModeOffLeavesTheOutputsAlone) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    int unblock = -1;
    // The sevens show whether an output was written. With the mode off only the unblock flag is
    // set, to 0.
    REDASequenceNumber first{7, 7};
    MOXNtpTime end{7, 7};
    ASSERT_EQ(checkKeep(t, &unblock, &first, &end), 0);
    EXPECT_EQ(unblock, 0);
    EXPECT_EQ(first.high, 7);
    EXPECT_EQ(end.sec, 7);
    // The plugin slot reads the writer's clock.
    ASSERT_EQ(t.pl()->checkSampleKeepDuration(t.pl(), &unblock, t.h, 0, nullptr, t.worker()), 0);
}

// With acknowledgement also required a sample whose keep duration passed is
// elapsed and stays non-reclaimable.
TEST_P(KeepDuration, RequiredAcknowledgementMovesKeepToElapsed) {
    AddProperty w(true);
    w.p.minSampleKeepDuration = MOXNtpTime{5, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    // The first flag says whether acknowledgement is required as well, the second turns the mode
    // on or off.
    ASSERT_EQ(WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(t.h, 1, 1, t.worker()), 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    t.advance(3);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    if (!t.inMemory()) {
        EXPECT_EQ(states(t), "1:1,2:1");
    }
    // It is now 106. Sample 1, written at 100, was to be kept until 105 and has moved on; sample
    // 2, written at 103, is kept until 108 and is reported as the first one. Nothing is unblocked,
    // since both still wait for an acknowledgement.
    t.advance(3);
    int unblock = -1;
    REDASequenceNumber first{};
    MOXNtpTime end{};
    ASSERT_EQ(checkKeep(t, &unblock, &first, &end), 0);
    EXPECT_EQ(unblock, 0);
    EXPECT_TRUE(snEqual(first, sn(2)));
    EXPECT_EQ(end.sec, 108);
    if (!t.inMemory()) {
        EXPECT_EQ(states(t), "1:2,2:1");
    }
    EXPECT_EQ(nonReclaimable(t), 2);
    t.checkInvariant("elapsed");
}

// Without: a volatile writer's sample goes once its keep duration passed, a
// durable writer's waits in state 4; a duration of zero ends at the write.
TEST_P(KeepDuration, WithoutAcknowledgementVolatileGoesDurableWaits) {
    for (int durable : {0, 1}) {
        SCOPED_TRACE(durable);
        AddProperty w(true);
        // This setting decides what becomes of the row: with 0 the sample is deleted when its
        // duration has passed, with 1 it stays in state 4. It counts as reclaimable either way.
        w.p.keepAcknowledgedSamples = durable;
        w.p.minSampleKeepDuration = MOXNtpTime{0, 0};
        Attributes none;
        OdbcHistory t(w.p, none, GetParam());
        ASSERT_EQ(WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(t.h, 0, 1, t.worker()), 0);
        odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
        // A duration of zero is over at once, but the add itself does not move the sample on. It
        // stays in state 3 until the check runs.
        if (!t.inMemory()) {
            EXPECT_EQ(states(t), "1:3");
        }
        int unblock = -1;
        REDASequenceNumber first{};
        MOXNtpTime end{};
        ASSERT_EQ(checkKeep(t, &unblock, &first, &end), 0);
        EXPECT_EQ(unblock, 1);
        // With no sample left to keep, the first one is reported as the number the next write will
        // get, and the end is infinite.
        EXPECT_TRUE(snEqual(first, t.h->nextSn));
        EXPECT_TRUE(MOXNtpTime_isInfinite(end));
        if (durable) {
            EXPECT_EQ(t.outsideCount("WS"), 1);
            if (!t.inMemory()) {
                EXPECT_EQ(states(t), "1:4");
            }
        } else {
            EXPECT_EQ(t.outsideCount("WS"), 0);
        }
        EXPECT_EQ(nonReclaimable(t), 0);
        t.checkInvariant("passed");
    }
}

// Switching the mode off ends every keep duration at once.
TEST_P(KeepDuration, SwitchingOffMovesEverySampleOn) {
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    // The clock does not move in this test, so a duration of 100 can't run out and only the mode
    // calls can change a state.
    w.p.minSampleKeepDuration = MOXNtpTime{100, 0};
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    ASSERT_EQ(WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(t.h, 1, 1, t.worker()), 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    // Changing the acknowledgement flag affects later writes only: sample 1 stays in state 1, and
    // sample 2 is added in state 3.
    ASSERT_EQ(WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(t.h, 0, 1, t.worker()), 0);
    odbcTimingAddReturned(t, kOdbcTimingWrite, 1);
    if (!t.inMemory()) {
        EXPECT_EQ(states(t), "1:1,2:3");
    }
    EXPECT_EQ(nonReclaimable(t), 2);
    // The flag passed along with switching off is 1, yet both samples end up reclaimable. What
    // counts is the mode in force before this call, which did not require an acknowledgement.
    ASSERT_EQ(WriterHistoryOdbcPlugin_setSampleKeepDurationModeI(t.h, 1, 0, t.worker()), 0);
    EXPECT_EQ(t.h->keepDurationMode, 0);
    // Without acknowledgement required (the last mode) both are reclaimable.
    if (!t.inMemory()) {
        EXPECT_EQ(states(t), "1:4,2:4");
    }
    EXPECT_EQ(nonReclaimable(t), 0);
    t.checkInvariant("switched off");
}

INSTANTIATE_TEST_SUITE_P(States, KeepDuration, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? "inMemory" : "database";
                         });

TEST(OdbcKeepDuration, TheRangeClampsAndScalingDoesNot) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none);
    const MOXNtpTime min{2, 0};
    const MOXNtpTime max{5, 0};
    // Covers a value below the range, one above it and one inside: 1 is raised to 2, 7 is cut to 5
    // and 3 stays.
    struct Case {
        int64_t current;
        int64_t expected;
    } cases[] = {{1, 2}, {7, 5}, {3, 3}};
    for (const Case &c : cases) {
        t.h->keepDuration = MOXNtpTime{c.current, 0};
        ASSERT_EQ(t.pl()->setSampleKeepDuration(t.pl(), t.h, &min, &max), 0);
        EXPECT_EQ(t.h->keepDuration.sec, c.expected) << c.current;
    }
    const MOXNtpTime nine{9, 0};
    // Nine lies above the maximum of 5 used before and is kept as it is, so the range applies only
    // in the call that passes it.
    ASSERT_EQ(t.pl()->scaleSampleKeepDuration(t.pl(), t.h, &nine), 0);
    EXPECT_EQ(t.h->keepDuration.sec, 9);
}

} // namespace
