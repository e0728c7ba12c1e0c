// The first non-reclaimable sequence number and the counts of a database
// writer history over the real SQLite driver, in both states: after every
// step an outside count of the file (states below 4, or a needed flag 0)
// must equal the history's, and the invariant checker runs.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "odbcAddFixture.h"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_memory.h"

namespace {

using namespace whodbc;
using pavo::writer_history::snEqual;

constexpr int kOdbcReclaimWrite = 0;

struct Reclaim : ::testing::TestWithParam<int> {};

using whtest::sn;

struct Counts {
    int32_t nonReclaimable = -2;
    int32_t protocolUnacked = -2;
};

Counts counts(OdbcHistory &t) {
    int32_t out[2] = {-2, -2};
    const int32_t sessions[2] = {-1, 0};
    EXPECT_EQ(t.pl()->getNonReclaimableSamplesCount(t.pl(), out, t.h, 2, sessions), 0);
    return Counts{out[0], out[1]};
}

// The history's counts against the file (database state) or the sample
// infos from the first non-reclaimable number on (in-memory state).
void checkCounts(OdbcHistory &t, const char *where) {
    SCOPED_TRACE(where);
    t.checkInvariant(where);
    const Counts c = counts(t);
    if (t.inMemory()) {
        int32_t n = 0;
        for (REDASkiplistNode *node = WriterHistoryOdbc_getFirstSampleInfoNode(t.h);
             node != nullptr; node = node->forward[0]) {
            auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(node->userData);
            n += WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(t.h, &info->sn);
        }
        EXPECT_EQ(c.nonReclaimable, n);
        EXPECT_EQ(c.protocolUnacked, n);
        return;
    }
    const std::string ws = "WS" + t.id();
    const char *appAck = t.h->property.appAckEnabled ? "is_appack = 0 OR " : "";
    EXPECT_EQ(c.nonReclaimable, t.ownCount("SELECT COUNT(*) FROM " + ws + " WHERE " + appAck +
                                           "is_durack = 0 OR sample_state < 4"));
    EXPECT_EQ(c.protocolUnacked,
              t.ownCount("SELECT COUNT(*) FROM " + ws + " WHERE sample_state < 4"));
}

void odbcReclaimReturnLoans(OdbcHistory &t, std::vector<WriterHistoryOdbcSample *> &lent) {
    for (WriterHistoryOdbcSample *s : lent) {
        t.returnLoan(s);
    }
    lent.clear();
}

REDASequenceNumber firstNonReclaimable(OdbcHistory &t, MOXNtpTime *time = nullptr) {
    REDASequenceNumber out{};
    MOXNtpTime at{};
    EXPECT_EQ(t.pl()->getFirstNonReclaimableSn(t.pl(), &out, &at, t.h, 0, nullptr), 0);
    if (time != nullptr) {
        *time = at;
    }
    return out;
}

int change(OdbcHistory &t, uint32_t low, int *unblock = nullptr) {
    int scratch = 0;
    const REDASequenceNumber n = sn(low);
    return t.pl()->changeFirstNonReclaimableSn(t.pl(), unblock ? unblock : &scratch, t.h, 0,
                                               nullptr, &n, &t.now, t.worker());
}

TEST_P(Reclaim, AnEmptyHistoryAnswersTheNextNumberAndInfinite) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    MOXNtpTime time{};
    const REDASequenceNumber first = firstNonReclaimable(t, &time);
    EXPECT_TRUE(snEqual(first, t.h->nextSn));
    EXPECT_GT(time.sec, 0xFFFFFFFEll);
    const Counts c = counts(t);
    EXPECT_EQ(c.nonReclaimable, 0);
    EXPECT_EQ(c.protocolUnacked, 0);
}

// Durable: the half-open range, an empty range at or below the last
// number, and the two counts equal without acknowledgement kinds.
TEST_P(Reclaim, DurableRangeMovesOnlyForward) {
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    std::vector<WriterHistoryOdbcSample *> lent;
    for (int k = 1; k <= 4; ++k) {
        OdbcHistory::Added a = t.add(kOdbcReclaimWrite, k % 2 + 1);
        ASSERT_EQ(a.rc, 0);
        lent.push_back(a.sample);
    }
    odbcReclaimReturnLoans(t, lent);
    checkCounts(t, "four added");
    EXPECT_EQ(counts(t).nonReclaimable, 4);
    EXPECT_TRUE(snEqual(firstNonReclaimable(t), sn(1)));

    int unblock = 0;
    ASSERT_EQ(change(t, 3, &unblock), 0);
    EXPECT_EQ(unblock, 1);
    checkCounts(t, "acknowledged below 3");
    EXPECT_EQ(counts(t).nonReclaimable, 2);
    EXPECT_TRUE(snEqual(firstNonReclaimable(t), sn(3)));
    if (!t.inMemory()) {
        EXPECT_EQ(t.sql("SELECT sn, sample_state FROM WS" + t.id() + " ORDER BY sn"),
                  "1|4\n2|4\n3|2\n4|2");
    }

    for (uint32_t below : {3u, 2u}) {
        ASSERT_EQ(change(t, below, &unblock), 0);
        EXPECT_EQ(unblock, 0) << below;
        checkCounts(t, "empty range");
        EXPECT_EQ(counts(t).nonReclaimable, 2);
    }
    EXPECT_EQ(t.outsideCount("WS"), 4);
}

// Volatile: past every stored sample the rows go and the WH row carries the
// last available number.
TEST_P(Reclaim, VolatilePastEverySampleDeletesTheRows) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    std::vector<WriterHistoryOdbcSample *> lent;
    for (int k = 1; k <= 3; ++k) {
        OdbcHistory::Added a = t.add(kOdbcReclaimWrite, k);
        ASSERT_EQ(a.rc, 0);
        lent.push_back(a.sample);
    }
    odbcReclaimReturnLoans(t, lent);
    checkCounts(t, "three added");
    int unblock = 0;
    ASSERT_EQ(change(t, 4, &unblock), 0);
    EXPECT_EQ(unblock, 1);
    checkCounts(t, "all acknowledged");
    EXPECT_EQ(t.outsideCount("WS"), 0);
    EXPECT_EQ(t.h->sampleCount, 0);
    EXPECT_EQ(t.sql("SELECT last_available_sn FROM WH WHERE id='" + t.id() + "'"), "3");
    EXPECT_TRUE(snEqual(firstNonReclaimable(t), t.h->nextSn));
    REDASequenceNumber firstAvailable{};
    REDASequenceNumber copy{};
    ASSERT_EQ(t.pl()->getFirstAvailableSn(t.pl(), &firstAvailable, &copy, t.h, 0, nullptr), 0);
    EXPECT_TRUE(snEqual(firstAvailable, t.h->nextSn));
    // Later samples are counted from scratch.
    OdbcHistory::Added a = t.add(kOdbcReclaimWrite, 1);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
    checkCounts(t, "one more");
    EXPECT_EQ(counts(t).nonReclaimable, 1);
}

// Autocommit mode, in-memory state: an acknowledgement past many volatile
// samples removes them in one transaction, those in the sample cache and
// those only in the table alike, and the rows and counts agree afterwards.
// (The database-state move commits each removal.) In database state the
// instances of the samples outside the cache count again from their rows.
TEST_P(Reclaim, AVolatileMoveCommitsItsRemovalsOnce) {
    AddProperty w(true);
    CountingDriver counting;
    Attributes a{{"driver_ptr", counting.pointer()}, {"sample_cache_max_size", "4"}};
    OdbcHistory t(w.p, a, GetParam());
    for (int k = 1; k <= 10; ++k) {
        OdbcHistory::Added added = t.add(kOdbcReclaimWrite, k % 3 + 1);
        ASSERT_EQ(added.rc, 0) << k;
        t.returnLoan(added.sample);
    }
    const int before = CountingDriver::commits.load();
    int unblock = 0;
    ASSERT_EQ(change(t, 11, &unblock), 0);
    EXPECT_EQ(unblock, 1);
    if (t.inMemory()) {
        EXPECT_EQ(CountingDriver::commits.load() - before, 1);
    }
    checkCounts(t, "all acknowledged");
    EXPECT_EQ(t.outsideCount("WS"), 0);
    EXPECT_EQ(t.h->sampleCount, 0);
}

// A sample still lent when its acknowledgement comes stays until the loan
// returns, and the rows and counts stay in step meanwhile.
TEST_P(Reclaim, ALentSampleKeepsItsRecordUntilTheLoanReturns) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    OdbcHistory::Added a = t.add(kOdbcReclaimWrite, 1);
    ASSERT_EQ(a.rc, 0);
    ASSERT_EQ(change(t, 2), 0);
    checkCounts(t, "acknowledged while lent");
    EXPECT_EQ(counts(t).nonReclaimable, 0);
}

// One sample made reclaimable: a volatile history drops it with its row, a
// durable one keeps it in state 4; a lent sample asks for no unblocking.
TEST_P(Reclaim, MakeSampleReclaimable) {
    for (int durable : {0, 1}) {
        SCOPED_TRACE(durable);
        AddProperty w(true);
        w.p.keepAcknowledgedSamples = durable;
        Attributes none;
        OdbcHistory t(w.p, none, GetParam());
        OdbcHistory::Added lent = t.add(kOdbcReclaimWrite, 1);
        OdbcHistory::Added kept = t.add(kOdbcReclaimWrite, 2);
        ASSERT_EQ(lent.rc, 0);
        ASSERT_EQ(kept.rc, 0);
        t.returnLoan(kept.sample);
        int unblock = -1;
        ASSERT_EQ(t.pl()->makeSampleReclaimable(t.pl(), &unblock, t.h, &lent.sample->parent, 0,
                                                &t.now, t.worker()),
                  0);
        EXPECT_EQ(unblock, 0);
        checkCounts(t, "lent sample");
        ASSERT_EQ(t.pl()->makeSampleReclaimable(t.pl(), &unblock, t.h, &kept.sample->parent, 0,
                                                &t.now, t.worker()),
                  0);
        EXPECT_EQ(unblock, 1);
        checkCounts(t, "returned sample");
        EXPECT_EQ(counts(t).nonReclaimable, 0);
        EXPECT_EQ(t.outsideCount("WS"), durable ? 2 : 0);
        if (durable && !t.inMemory()) {
            EXPECT_EQ(t.sql("SELECT sample_state FROM WS" + t.id() + " ORDER BY sn"), "4\n4");
        }
        t.returnLoan(lent.sample);
    }
}

TEST_P(Reclaim, AfterAFailureEveryOperationRefuses) {
    AddProperty w(true);
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    WriterHistoryOdbc_setFailed(t.h);
    int32_t out[1] = {0};
    const int32_t sessions[1] = {-1};
    EXPECT_EQ(t.pl()->getNonReclaimableSamplesCount(t.pl(), out, t.h, 1, sessions), 2);
    REDASequenceNumber first{};
    MOXNtpTime time{};
    EXPECT_EQ(t.pl()->getFirstNonReclaimableSn(t.pl(), &first, &time, t.h, 0, nullptr), 2);
    EXPECT_EQ(change(t, 1), 2);
}

// Unknown counts are recounted by the first operation.
TEST(OdbcReclaim, UnknownCountsAreRecounted) {
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, 0);
    OdbcHistory::Added a = t.add(kOdbcReclaimWrite, 1);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
    t.h->nonReclaimableCount = -1;
    t.h->inconsistent = 1;
    EXPECT_EQ(counts(t).nonReclaimable, 1);
    EXPECT_EQ(t.h->inconsistent, 0);
}

INSTANTIATE_TEST_SUITE_P(States, Reclaim, ::testing::Values(0, 1), [](const auto &info) {
    return info.param == 0 ? std::string("Database") : std::string("InMemory");
});

// ---- making room at the resource limits ----

namespace room {

constexpr int kOdbcReclaimDispose = 2;

struct Room : ::testing::TestWithParam<int> {};

// Adds one sample of instance k at time sec and gives the loan back.
void write(OdbcHistory &t, int k, int64_t sec, int kind = kOdbcReclaimWrite) {
    t.now = at(sec);
    const MOXNtpTime source = at(sec);
    OdbcHistory::Added a = t.add(kind, k, &source);
    ASSERT_EQ(a.rc, 0) << "instance " << k;
    t.returnLoan(a.sample);
}

int makeRoom(OdbcHistory &t, int needInstance) {
    return needInstance ? WriterHistoryOdbcPlugin_createResources(t.h, 1, 0, 1, 1, t.worker())
                        : WriterHistoryOdbcPlugin_createResources(t.h, 0, 1, 0, 0, t.worker());
}

TEST_P(Room, AnUnacknowledgedOldestSampleLeavesNoRoom) {
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    w.p.maxSamples = 2;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    write(t, 1, 101);
    write(t, 2, 102);
    EXPECT_EQ(makeRoom(t, 0), 5);
    OdbcHistory::Added refused = t.add(kOdbcReclaimWrite, 1);
    EXPECT_NE(refused.rc, 0);
    checkCounts(t, "refused");
    ASSERT_EQ(change(t, 2), 0); // the oldest is acknowledged now
    write(t, 1, 103);
    checkCounts(t, "room made");
    EXPECT_EQ(t.sql("SELECT sn FROM WS" + t.id() + " ORDER BY sn"), "2\n3");
}

TEST_P(Room, MissingNumbersAreSkippedOneByOne) {
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    Attributes none;
    OdbcHistory t(w.p, none, GetParam());
    std::vector<WriterHistoryOdbcSample *> samples;
    for (int k = 1; k <= 3; ++k) {
        t.now = at(100 + k);
        OdbcHistory::Added a = t.add(kOdbcReclaimWrite, k);
        ASSERT_EQ(a.rc, 0);
        t.returnLoan(a.sample);
        samples.push_back(a.sample);
    }
    ASSERT_EQ(change(t, 4), 0);
    ASSERT_EQ(t.removeSample(samples[1]), 1); // sn 2 leaves the table
    for (const char *rows : {"3", ""}) {
        EXPECT_EQ(makeRoom(t, 0), 0);
        EXPECT_EQ(t.sql("SELECT sn FROM WS" + t.id() + " ORDER BY sn"), rows);
        checkCounts(t, rows);
    }
    EXPECT_EQ(makeRoom(t, 0), 5);
    EXPECT_TRUE(snEqual(t.h->firstAvailableSnForRoom, t.h->nextSn));
}

struct OdbcReclaimReplaceCase {
    const char *name;
    int kind;
    bool disposeFirst; // instance 1 is disposed (before instance 2 is written)
    bool acknowledge;  // every sample acknowledged
    bool refuse;       // the driver refuses the replacement
    int expected;      // createResources' code
    int replacedKey;   // 0: none
};

const OdbcReclaimReplaceCase kReplaceCases[] = {
    {"aliveOldest", PAVO_WRITER_HISTORY_REPLACE_ALIVE, false, true, false, 0, 1},
    {"aliveThenDisposedPrefersAlive", PAVO_WRITER_HISTORY_REPLACE_ALIVE_THEN_DISPOSED, true, true,
     false, 0, 2},
    {"disposedThenAlivePrefersDisposed", PAVO_WRITER_HISTORY_REPLACE_DISPOSED_THEN_ALIVE, true,
     true, false, 0, 1},
    {"disposedWithoutDisposed", PAVO_WRITER_HISTORY_REPLACE_DISPOSED, false, true, false, 5, 0},
    {"onlyUnacknowledged", PAVO_WRITER_HISTORY_REPLACE_ALIVE, false, false, false, 3, 0},
    {"refused", PAVO_WRITER_HISTORY_REPLACE_ALIVE, false, true, true, 2, 0},
    {"kindNoneRemovesNothingInUse", PAVO_WRITER_HISTORY_REPLACE_NONE, false, true, false, 5, 0},
};

struct Replace : ::testing::TestWithParam<std::tuple<int, OdbcReclaimReplaceCase>> {};

TEST_P(Replace, ByKind) {
    const auto &[state, c] = GetParam();
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    w.p.maxInstances = 2;
    w.p.instanceReplacementKind = c.kind;
    Attributes none;
    OdbcHistory t(w.p, none, state);
    if (c.refuse) {
        t.h->callbacks.onReplaceInstance = [](const PRESWriterHistoryDriverPluginCallbacks *,
                                              const MIGRtpsKeyHash *, REDAWorker *) { return 1; };
    }
    write(t, 1, 101);
    if (c.disposeFirst) {
        write(t, 1, 102, kOdbcReclaimDispose);
    }
    write(t, 2, 103);
    if (c.acknowledge) {
        ASSERT_EQ(change(t, t.h->nextSn.low), 0);
    }
    const int32_t instances = t.h->instanceCount;
    EXPECT_EQ(makeRoom(t, 1), c.expected);
    if (c.replacedKey != 0) {
        ASSERT_EQ(t.driver.replaced.size(), 1u);
        EXPECT_EQ(t.driver.replaced[0].value[0], c.replacedKey);
        EXPECT_EQ(t.h->instanceCount, instances - 1);
        EXPECT_EQ(t.instance(c.replacedKey), nullptr);
    } else {
        EXPECT_EQ(t.h->instanceCount, instances);
        EXPECT_NE(t.instance(1), nullptr);
    }
    checkCounts(t, c.name);
}

// Kind 5 takes the older of the two sides; a tie goes to the disposed one.
TEST_P(Room, AliveOrDisposedTakesTheOlderAndTheDisposedOnATie) {
    struct Case {
        int64_t disposeAt;
        int expected;
    } const cases[] = {{105, 2}, {106, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disposeAt);
        AddProperty w(true);
        w.p.keepAcknowledgedSamples = 1;
        w.p.maxInstances = 2;
        w.p.instanceReplacementKind = PAVO_WRITER_HISTORY_REPLACE_ALIVE_OR_DISPOSED;
        Attributes none;
        OdbcHistory t(w.p, none, GetParam());
        write(t, 2, 101);
        write(t, 1, 105); // alive since 105
        write(t, 2, c.disposeAt, kOdbcReclaimDispose);
        ASSERT_EQ(change(t, t.h->nextSn.low), 0);
        EXPECT_EQ(makeRoom(t, 1), 0);
        ASSERT_EQ(t.driver.replaced.size(), 1u);
        EXPECT_EQ(t.driver.replaced[0].value[0], c.expected);
        checkCounts(t, "replaced");
    }
}

INSTANTIATE_TEST_SUITE_P(States, Room, ::testing::Values(0, 1), [](const auto &info) {
    return info.param == 0 ? std::string("Database") : std::string("InMemory");
});

INSTANTIATE_TEST_SUITE_P(
    Cases, Replace, ::testing::Combine(::testing::Values(0, 1), ::testing::ValuesIn(kReplaceCases)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) ? "InMemory_" : "Database_") +
               std::get<1>(info.param).name;
    });

} // namespace room

} // namespace
