// Restore at start-up of a database writer history over the real SQLite
// driver: a first run (or the sqlite3 shell) leaves rows, a second creation
// over the same file restores them, in both states and the three commit
// modes; sqlite3 reads the rows back, the first operation's recount must
// equal a count of the file, and the invariant checker runs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "odbcAddFixture.h"
#include "support/heapBlocks.h"
#include "writer_history/sequenceNumber.hpp"

namespace {

using namespace whodbc;
using pavo::writer_history::snEqual;
using pavo::writer_history::snFromInt64;
using pavo::writer_history::snToInt64;

constexpr int kOdbcRestoreWrite = 0;
constexpr int kOdbcRestoreUnregister = 1;
constexpr int kOdbcRestoreDispose = 2;
constexpr int kOdbcRestoreCoherentSetEnd = 4;

using whtest::sn;

// The commit modes of the connection: each change, by volume, by period.
const char *const kOdbcRestoreModes[] = {"each", "volume", "period"};

struct RestoreCase : ::testing::TestWithParam<std::tuple<int, int>> {
    int state() const { return std::get<0>(GetParam()); }
    const char *mode() const { return kOdbcRestoreModes[std::get<1>(GetParam())]; }

    DatabaseFolder folder;

    std::unique_ptr<OdbcHistory> open(const PAVO_WriterHistory_Property &p,
                                      const Attributes &extra = Attributes{}) {
        Attributes a;
        if (std::string(mode()) == "volume") {
            a.set("checkpoint_volume", "10");
        } else if (std::string(mode()) == "period") {
            // The commit event never comes within a case: what a case
            // checks outside the connection is what the close committed.
            a.set("checkpoint_period", "600000");
        }
        for (uint32_t i = 0; i < extra.seq.length; ++i) {
            a.set(extra.seq.elements[i].name, extra.seq.elements[i].value);
        }
        return std::make_unique<OdbcHistory>(p, a, state(), std::string(mode()) == "period",
                                             &folder);
    }
    std::string sql(const std::string &query) {
        std::string out = folder.sqlite(folder.file(), query);
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
};

void addReturned(OdbcHistory &t, int kind, int k, const MOXNtpTime *ts = nullptr) {
    OdbcHistory::Added a = t.add(kind, k, ts);
    ASSERT_EQ(a.rc, 0);
    t.returnLoan(a.sample);
}

// The first operation recounts: its counts equal a count of the file.
void recountMatches(OdbcHistory &t) {
    int32_t out[2] = {-2, -2};
    const int32_t sessions[2] = {-1, 0};
    ASSERT_EQ(t.pl()->getNonReclaimableSamplesCount(t.pl(), out, t.h, 2, sessions), 0);
    if (!t.inMemory()) {
        const std::string ws = "WS" + t.id();
        const char *appAck = t.h->property.appAckEnabled ? "is_appack = 0 OR " : "";
        EXPECT_EQ(out[0], t.ownCount("SELECT COUNT(*) FROM " + ws + " WHERE " + appAck +
                                     "is_durack = 0 OR sample_state < 4"));
        EXPECT_EQ(out[1], t.ownCount("SELECT COUNT(*) FROM " + ws + " WHERE sample_state < 4"));
    }
    t.checkInvariant("restored");
}

std::string rowsOf(OdbcHistory &t) {
    return t.sql("SELECT group_concat(sn) FROM (SELECT sn FROM WS" + t.id() + " ORDER BY sn)");
}

TEST_P(RestoreCase, NumbersFollowTheNewestStoredSampleAndTheWhRow) {
    AddProperty w(true);
    {
        auto first = open(w.p);
        for (int k = 1; k <= 3; ++k) {
            addReturned(*first, kOdbcRestoreWrite, k);
        }
    }
    auto t = open(w.p);
    EXPECT_EQ(t->h->tablesRestored, 1);
    EXPECT_TRUE(snEqual(t->h->nextSn, sn(4)));
    EXPECT_TRUE(snEqual(t->h->lastAvailableSn, sn(3)));
    EXPECT_EQ(t->h->sampleCount, 3);
    EXPECT_EQ(t->h->instanceCount, 3);
    EXPECT_EQ(t->h->statistics.peakSampleCount, 3u);
    recountMatches(*t);
    // Every stored sample is acknowledged: state 4, is_appack 1.
    EXPECT_EQ(
        t->sql("SELECT group_concat(sample_state || is_appack || is_durack) FROM WS" + t->id()),
        "411,411,411");
    EXPECT_EQ(t->sql("SELECT group_concat(dispose || alive) FROM WI" + t->id()), "00,00,00");
    // An infinite deadline period keeps the stored deadlines.
    EXPECT_EQ(t->sql("SELECT group_concat(next_deadline_sec) FROM WI" + t->id()), "100,100,100");
    addReturned(*t, kOdbcRestoreWrite, 1);
    recountMatches(*t);
    const std::string id = t->id();
    t.reset(); // grouped modes commit at the end
    EXPECT_EQ(sql("SELECT group_concat(sn) FROM WS" + id), "1,2,3,4");
}

// An empty table takes the WH row's numbers; a configured first number
// counts only when it is above, else the warning.
TEST_P(RestoreCase, AnEmptyTableTakesTheWhRow) {
    AddProperty w(true);
    {
        auto first = open(w.p);
        for (int k = 1; k <= 3; ++k) {
            OdbcHistory::Added a = first->add(kOdbcRestoreWrite, 1);
            ASSERT_EQ(a.rc, 0);
            first->returnLoan(a.sample);
            ASSERT_EQ(first->removeSample(a.sample), 1);
        }
        EXPECT_EQ(first->outsideCount("WS"), 0);
    }
    struct Case {
        int64_t initial; // -1: none
        uint32_t next;
        bool warned;
    } cases[] = {{-1, 4, false}, {10, 10, false}, {2, 4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initial);
        AddProperty again(true);
        if (c.initial >= 0) {
            again.p.initialSn = sn(static_cast<uint32_t>(c.initial));
        }
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        auto t = open(again.p);
        EXPECT_TRUE(snEqual(t->h->nextSn, sn(c.next)));
        EXPECT_TRUE(snEqual(t->h->lastAvailableSn, sn(3)));
        EXPECT_TRUE(snEqual(t->h->firstAvailableSn, sn(c.next)));
        EXPECT_EQ(log.contains("initial_virtual_sequence_number QoS setting cannot be set"),
                  c.warned)
            << log.all();
        recountMatches(*t);
    }
}

// A configured first number not above the newest stored one: the warning,
// the newest + 1, and the next add succeeds. A WH row ahead of the newest
// row leads.
TEST_P(RestoreCase, TheNextNumberIsAboveEveryNumberHandedOut) {
    AddProperty w(true);
    {
        auto first = open(w.p);
        for (int k = 1; k <= 5; ++k) {
            addReturned(*first, kOdbcRestoreWrite, 1);
        }
    }
    AddProperty again(true);
    again.p.initialSn = sn(3);
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        auto t = open(again.p);
        EXPECT_TRUE(log.contains("initial_virtual_sequence_number QoS setting cannot be set"));
        EXPECT_TRUE(snEqual(t->h->nextSn, sn(6)));
        addReturned(*t, kOdbcRestoreWrite, 1);
        recountMatches(*t);
    }
    sql("UPDATE WH SET last_available_sn = 20");
    auto t = open(w.p);
    EXPECT_TRUE(snEqual(t->h->nextSn, sn(21)));
    addReturned(*t, kOdbcRestoreWrite, 1);
    const std::string id = t->id();
    t.reset();
    EXPECT_EQ(sql("SELECT group_concat(sn) FROM WS" + id), "1,2,3,4,5,6,21");
}

// The newest samples of a coherent change without its end go, and only
// they; the next number stays above them.
TEST_P(RestoreCase, AnUnfinishedCoherentChangeGoes) {
    AddProperty w(true);
    {
        auto first = open(w.p);
        addReturned(*first, kOdbcRestoreWrite, 1); // 1
        ASSERT_EQ(first->pl()->beginCoherentChanges(first->pl(), first->h, nullptr), 0);
        addReturned(*first, kOdbcRestoreWrite, 1);                  // 2
        addReturned(*first, kOdbcRestoreWrite, 2);                  // 3
        ASSERT_EQ(first->add(kOdbcRestoreCoherentSetEnd, 0).rc, 0); // 4
        addReturned(*first, kOdbcRestoreWrite, 1);                  // 5
        ASSERT_EQ(first->pl()->beginCoherentChanges(first->pl(), first->h, nullptr), 0);
        addReturned(*first, kOdbcRestoreWrite, 2); // 6
        addReturned(*first, kOdbcRestoreWrite, 1); // 7
    }
    auto t = open(w.p);
    EXPECT_EQ(rowsOf(*t), "1,2,3,4,5");
    EXPECT_TRUE(snEqual(t->h->nextSn, sn(8)));
    EXPECT_TRUE(snEqual(t->h->lastAvailableSn, sn(5)));
    ASSERT_NE(t->h->coherentSetEndMarker, nullptr);
    EXPECT_EQ(t->h->coherentSetEndMarker->parent.generatorSample.sn.low, 4u);
    recountMatches(*t);
}

TEST_P(RestoreCase, ATableOfOnlyAnUnfinishedChangeEndsEmpty) {
    AddProperty w(true);
    {
        auto first = open(w.p);
        ASSERT_EQ(first->pl()->beginCoherentChanges(first->pl(), first->h, nullptr), 0);
        addReturned(*first, kOdbcRestoreWrite, 1);
        addReturned(*first, kOdbcRestoreWrite, 2);
    }
    auto t = open(w.p);
    EXPECT_EQ(t->outsideCount("WS"), 0);
    EXPECT_TRUE(snEqual(t->h->nextSn, sn(3)));
    EXPECT_TRUE(snEqual(t->h->lastAvailableSn, sn(2)));
    EXPECT_EQ(t->h->sampleCount, 0);
    recountMatches(*t);
}

// A smaller depth keeps the newest per instance; smaller maximums take the
// durably acknowledged ones first, oldest first, with one warning per call.
TEST_P(RestoreCase, PruningToTheCurrentLimits) {
    AddProperty w(true);
    std::string id;
    {
        auto first = open(w.p);
        id = first->id();
        for (int n = 0; n < 4; ++n) {
            addReturned(*first, kOdbcRestoreWrite, 1);
            addReturned(*first, kOdbcRestoreWrite, 2);
        }
    }
    AddProperty lastTwo(true);
    lastTwo.p.historyKind = 0;
    lastTwo.p.historyDepth = 3;
    {
        auto t = open(lastTwo.p);
        EXPECT_EQ(rowsOf(*t), "3,4,5,6,7,8");
        recountMatches(*t);
    }
    sql("UPDATE WS" + id + " SET is_durack = 0 WHERE sn IN (3, 7)");
    AddProperty perInstance(true);
    perInstance.p.maxSamplesPerInstance = 2;
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        auto t = open(perInstance.p);
        // Instance 1 had 3, 5, 7 (3 and 7 not durably acknowledged): 5 goes
        // first; instance 2 loses its oldest, 4.
        EXPECT_EQ(rowsOf(*t), "3,6,7,8");
        EXPECT_EQ(log.count("pruning samples to fit history depth"), 0) << log.all();
        recountMatches(*t);
    }
    AddProperty total(true);
    total.p.maxSamples = 1;
    {
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        auto t = open(total.p);
        // 6 and 8 first, then the oldest of the others.
        EXPECT_EQ(rowsOf(*t), "7");
        EXPECT_EQ(log.count("pruning samples to fit maximum number of samples"), 1) << log.all();
        recountMatches(*t);
    }
}

// Deadlines: finite, each is the restore time plus the period.
TEST_P(RestoreCase, FiniteDeadlinesStartAtTheRestore) {
    AddProperty w(true);
    std::string id;
    {
        auto first = open(w.p);
        id = first->id();
        addReturned(*first, kOdbcRestoreWrite, 1);
        addReturned(*first, kOdbcRestoreWrite, 2);
    }
    const std::string stored = sql("SELECT group_concat(next_deadline_sec) FROM WI" + id);
    AddProperty withDeadline(true);
    withDeadline.p.deadline = MOXNtpTime{5, 0};
    auto t = open(withDeadline.p);
    // The history's clock reads 100.
    EXPECT_EQ(t->sql("SELECT group_concat(next_deadline_sec) FROM WI" + t->id()), "105,105");
    EXPECT_NE(stored, "105,105");
}

// Fewer virtual writers allowed than the file names: the restore logs and
// goes on, and acknowledging, counting and removing a reader afterwards
// neither fail nor miscount.
TEST_P(RestoreCase, FewerVirtualWritersThanStored) {
    AddProperty w(true);
    w.p.appAckEnabled = 1;
    w.p.keepAcknowledgedSamples = 1;
    const MIGRtpsGuid others[3] = {{9, 9, 9, 0x102}, {9, 9, 8, 0x102}, {9, 9, 7, 0x102}};
    {
        auto first = open(w.p);
        for (int n = 0; n < 6; ++n) {
            const PAVO_WriterHistory_OriginalWriterInfo original{
                others[n % 3], REDASequenceNumber{0, static_cast<uint32_t>(n / 3 + 1)}};
            OdbcHistory::Added a =
                first->add(kOdbcRestoreWrite, n % 2 + 1, nullptr, nullptr, &original);
            ASSERT_EQ(a.rc, 0) << n;
            first->returnLoan(a.sample);
        }
        addReturned(*first, kOdbcRestoreWrite, 1);
    }
    AddProperty fewer(true);
    fewer.p.appAckEnabled = 1;
    fewer.p.keepAcknowledgedSamples = 1;
    fewer.p.maxVirtualWriters = 2;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    auto t = open(fewer.p);
    ASSERT_NE(t->h, nullptr) << log.all();
    EXPECT_EQ(rowsOf(*t), "1,2,3,4,5,6,7");
    EXPECT_FALSE(log.all().empty());
    recountMatches(*t);
    const MIGRtpsGuid reader{7, 7, 7, 0x107};
    int changed = 0;
    ASSERT_EQ(t->pl()->assertRemoteReader(t->pl(), &changed, t->h, &reader, nullptr, 1, 0, 1,
                                          t->worker()),
              0);
    const REDASequenceNumber all = sn(8);
    ASSERT_EQ(t->pl()->changeFirstNonReclaimableSn(t->pl(), &changed, t->h, 0, nullptr, &all,
                                                   &t->now, t->worker()),
              0);
    whtest::AppAckEntry entry;
    REDAInlineList entries;
    REDAInlineList_initialize(&entries);
    MIGRtpsAppAck message{};
    MIGRtpsAppAck_setFromList(&message, &entries);
    for (const MIGRtpsGuid &g : others) {
        MIGRtpsAppAck_assertVirtualWriter(&message, entry.set(g, whtest::Intervals{{1, 2}}));
        EXPECT_EQ(t->pl()->assertAppAck(t->pl(), &changed, t->h, &message, &reader, 0, t->worker()),
                  0);
        REDAInlineList_initialize(&entries);
        MIGRtpsAppAck_setFromList(&message, &entries);
    }
    recountMatches(*t);
    ASSERT_EQ(t->pl()->removeRemoteReader(t->pl(), &changed, t->h, &reader, 1, 0, t->worker()), 0);
    recountMatches(*t);
    EXPECT_EQ(t->add(kOdbcRestoreWrite, 2).rc, 0);
    t->checkInvariant("written after the restore");
}

// With a zero autopurge delay for disposed instances, the database state
// restores its disposed-instance cache from the rows: a disposed instance
// whose samples are still needed stays (and is cached), one whose samples
// are all reclaimable is purged at once.
TEST_P(RestoreCase, TheDisposedInstanceCacheIsRestored) {
    if (state() != 0) {
        GTEST_SKIP() << "the in-memory state keeps its disposed instances in its lists";
    }
    AddProperty w(true);
    w.p.keepAcknowledgedSamples = 1;
    w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
    std::string id;
    {
        auto first = open(w.p);
        id = first->id();
        addReturned(*first, kOdbcRestoreWrite, 1);   // 1
        addReturned(*first, kOdbcRestoreDispose, 1); // 2
        addReturned(*first, kOdbcRestoreWrite, 2);   // 3
        addReturned(*first, kOdbcRestoreDispose, 2); // 4
        addReturned(*first, kOdbcRestoreWrite, 3);   // 5
    }
    // Instance 1's samples still wait for a durable subscription.
    sql("UPDATE WS" + id + " SET is_durack = 0 WHERE sn IN (1, 2)");
    auto t = open(w.p);
    // Read through the history's own connection: in the grouped modes the
    // purge is committed with the next commit.
    EXPECT_EQ(t->ownCount("SELECT COUNT(*) FROM WS" + id + " WHERE sn IN (1, 2, 5)"), 3);
    EXPECT_EQ(t->ownCount("SELECT COUNT(*) FROM WS" + id), 3);
    EXPECT_EQ(t->ownCount("SELECT COUNT(*) FROM WI" + id), 2);
    EXPECT_EQ(t->ownCount("SELECT COUNT(*) FROM WI" + id + " WHERE disposed = 1"), 1);
    EXPECT_EQ(t->h->disposedInstanceCache.cached, 1);
    EXPECT_EQ(t->h->disposedInstanceCache.entries[0].value[0], 1);
    recountMatches(*t);
    // A write revives it and takes it out of the cache.
    ASSERT_EQ(t->add(kOdbcRestoreWrite, 1).rc, 0);
    EXPECT_EQ(t->h->disposedInstanceCache.cached, 0);
    t->checkInvariant("revived");
}

INSTANTIATE_TEST_SUITE_P(StatesAndModes, RestoreCase,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(0, 1, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>> &p) {
                             return std::string(std::get<0>(p.param) != 0 ? "inMemory_"
                                                                          : "database_") +
                                    kOdbcRestoreModes[std::get<1>(p.param)];
                         });

// In-memory state: the state-order lists by newest sample, the sample-info
// list in sn order with the instances' counts.
TEST(OdbcRestore, TheInMemoryStateIsRebuilt) {
    DatabaseFolder folder;
    AddProperty w(true);
    {
        OdbcHistory first(w.p, Attributes{}, 1, false, &folder);
        addReturned(first, kOdbcRestoreWrite, 1);
        addReturned(first, kOdbcRestoreWrite, 2);
        addReturned(first, kOdbcRestoreWrite, 3);
        addReturned(first, kOdbcRestoreDispose, 2);
        addReturned(first, kOdbcRestoreWrite, 1);
        addReturned(first, kOdbcRestoreUnregister, 3);
    }
    OdbcHistory t(w.p, Attributes{}, 1, false, &folder);
    std::string infos;
    for (REDASkiplistNode *n = WriterHistoryOdbc_getFirstSampleInfoNode(t.h); n != nullptr;
         n = n->forward[0]) {
        auto *info = static_cast<WriterHistoryOdbcSampleInfo *>(n->userData);
        infos += std::to_string(info->sn.low) + ":" +
                 std::to_string(info->instance != nullptr ? info->instance->keyHash.value[0] : 0) +
                 " ";
    }
    EXPECT_EQ(infos, "1:1 2:2 3:3 4:2 5:1 6:3 ");
    EXPECT_EQ(t.instance(1)->sampleCount, 2);
    EXPECT_EQ(t.instance(2)->sampleCount, 2);
    const auto order = [](REDAInlineList &list) {
        std::string keys;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&list); n != nullptr; n = n->next) {
            keys += std::to_string(
                reinterpret_cast<WriterHistoryOdbcInstance *const *>(n + 1)[0]->keyHash.value[0]);
        }
        return keys;
    };
    EXPECT_EQ(order(t.h->instanceList), "1");
    EXPECT_EQ(order(t.h->disposedInstanceList), "2");
    EXPECT_EQ(order(t.h->unregisteredInstanceList), "3");
    recountMatches(t);
}

// A keyless writer gets its single instance back.
TEST(OdbcRestore, AKeylessWriterGetsItsSingleInstance) {
    for (int state : {0, 1}) {
        SCOPED_TRACE(state);
        DatabaseFolder folder;
        AddProperty w(false);
        {
            OdbcHistory first(w.p, Attributes{}, state, false, &folder);
            addReturned(first, kOdbcRestoreWrite, 0);
            addReturned(first, kOdbcRestoreWrite, 0);
        }
        OdbcHistory t(w.p, Attributes{}, state, false, &folder);
        EXPECT_EQ(t.h->instanceCount, 1);
        EXPECT_EQ(t.h->row.instance.registered, 1);
        EXPECT_EQ(t.h->row.instance.sampleCount, 2);
        addReturned(t, kOdbcRestoreWrite, 0);
        recountMatches(t);
    }
}

// The destination-order combinations: only source timestamps with instance
// scope restored into topic scope is refused, and the rows stay.
TEST(OdbcRestore, DestinationOrderScopes) {
    struct Case {
        int storedKind, storedScope, kind, scope;
        bool refused;
    } cases[] = {{1, 0, 1, 1, true}, {1, 1, 1, 0, false}, {0, 0, 1, 1, false}, {1, 0, 0, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedKind * 1000 + c.storedScope * 100 + c.kind * 10 + c.scope);
        DatabaseFolder folder;
        AddProperty w(true);
        w.p.destinationOrderKind = c.storedKind;
        w.p.destinationOrderScope = c.storedScope;
        {
            OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
            addReturned(first, kOdbcRestoreWrite, 1);
        }
        AddProperty again(true);
        again.p.destinationOrderKind = c.kind;
        again.p.destinationOrderScope = c.scope;
        Plugin plugin(false);
        Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;")}, {"in_memory_state", "0"}};
        whmem::Driver driver;
        PAVO_WriterHistory_Handle handle = nullptr;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
        const int rc = plugin.p->base.createHistory(
            &plugin.p->base, &handle, &again.p, &driver.record, &kWriterGuid, &kWriterGuid, &a.seq,
            plugin.clock, plugin.clock, plugin.ea, plugin.workers.worker());
        EXPECT_EQ(rc, c.refused ? 2 : 0);
        EXPECT_EQ(log.contains("Inconsistent Destination Order QoS policy"), c.refused);
        if (handle != nullptr) {
            plugin.p->base.destroyHistory(&plugin.p->base, handle, plugin.workers.worker());
        }
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
        EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WH"), "1\n");
    }
}

// More stored instances than allowed fails, and leaves the rows.
TEST(OdbcRestore, TooManyInstancesFailsAndLeavesTheRows) {
    DatabaseFolder folder;
    AddProperty w(true);
    {
        OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
        for (int k = 1; k <= 3; ++k) {
            addReturned(first, kOdbcRestoreWrite, k);
        }
    }
    AddProperty again(true);
    again.p.maxInstances = 2;
    Plugin plugin(false);
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;")}, {"in_memory_state", "0"}};
    whmem::Driver driver;
    PAVO_WriterHistory_Handle handle = nullptr;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
    EXPECT_EQ(plugin.p->base.createHistory(&plugin.p->base, &handle, &again.p, &driver.record,
                                           &kWriterGuid, &kWriterGuid, &a.seq, plugin.clock,
                                           plugin.clock, plugin.ea, plugin.workers.worker()),
              2);
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
    EXPECT_TRUE(log.contains("more instances present than allowed by maxInstances on restore"));
    char id[MIG_RTPS_GUID_BASE32_LENGTH + 1] = {};
    MIGRtpsGuid_toBase32(&kWriterGuid, id);
    EXPECT_EQ(folder.sqlite(folder.file(), std::string("SELECT count(*) FROM WI") + id), "3\n");
    EXPECT_EQ(folder.sqlite(folder.file(), std::string("SELECT count(*) FROM WS") + id), "3\n");
}

// Rows written by the sqlite3 shell from the schema's own DDL, with literal
// values: big-endian GUIDs, key hashes with their length, sn as high * 2^32
// + low.
TEST(OdbcRestore, RowsTheShellWrote) {
    DatabaseFolder folder;
    AddProperty w(true);
    std::string id;
    {
        OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
        id = first.id();
    }
    const std::string key1 = OdbcHistory::keyLiteral(key(1));
    const std::string own = "X'01010101020202020000000300000102'";
    const std::string other = "X'0A0A0A0A0B0B0B0B0000000C00000102'";
    const std::string rows =
        "INSERT INTO WI" + id +
        " (instance_key_hash,registered,disposed,next_deadline_sec,next_deadline_frac,dispose,"
        "alive,lastSourceTimestamp) VALUES (" +
        key1 + ",1,0,0,0,7,7,0); INSERT INTO WS" + id +
        " (sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,virtual_guid,"
        "instance_key_hash,source_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,"
        "flags,bitmap,kind,sample_state,priority,status_info_flags,is_appack,is_durack) VALUES "
        "(4294967297,-1,-1,0,4294967297," +
        own + "," + key1 + ",0,100,0,0,0,0,0,2,0,0,0,1),(4294967298,-1,-1,0,9," + other + "," +
        key1 + ",0,100,0,0,0,0,0,1,0,0,1,0); UPDATE WH SET last_available_sn = 4294967298";
    folder.sqlite(folder.file(), rows);
    w.p.virtualWriterInfoListEnabled = 1;
    OdbcHistory t(w.p, Attributes{}, 1, false, &folder);
    EXPECT_TRUE(snEqual(t.h->nextSn, REDASequenceNumber{1, 3}));
    EXPECT_EQ(t.h->sampleCount, 2);
    EXPECT_EQ(t.sql("SELECT group_concat(s) FROM (SELECT sample_state || is_appack || is_durack "
                    "AS s FROM WS" +
                    id + " ORDER BY sn)"),
              "411,410");
    EXPECT_EQ(t.sql("SELECT dispose || alive FROM WI" + id), "00");
    ASSERT_NE(t.instance(1), nullptr);
    EXPECT_EQ(t.instance(1)->sampleCount, 2);
    ASSERT_NE(t.h->virtualWriterList, nullptr);
    const MIGRtpsGuid otherGuid{0x0a0a0a0au, 0x0b0b0b0bu, 0x0cu, 0x102u};
    EXPECT_NE(WriterHistoryVirtualWriterList_findVirtualWriter(t.h->virtualWriterList, &otherGuid),
              nullptr);
    EXPECT_NE(
        WriterHistoryVirtualWriterList_findVirtualWriter(t.h->virtualWriterList, &kWriterGuid),
        nullptr);
    recountMatches(t);
}

} // namespace

namespace {

using namespace whodbc;

using Walk = std::function<void(PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle)>;

// A new history of property p over the folder's file, with its state in
// memory (1) or in the database (0): the creation's result. A history made
// is shown to walk, if given, and destroyed.
int restoreOver(Plugin &plugin, DatabaseFolder &folder, const PAVO_WriterHistory_Property &p,
                int state, const Walk &walk = {}) {
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;")},
                 {"in_memory_state", std::to_string(state)}};
    whmem::Driver driver;
    PAVO_WriterHistory_Handle handle = nullptr;
    REDAWorker *worker = plugin.workers.worker();
    EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, plugin.ea));
    const int rc = plugin.p->base.createHistory(&plugin.p->base, &handle, &p, &driver.record,
                                                &kWriterGuid, &kWriterGuid, &a.seq, plugin.clock,
                                                plugin.clock, plugin.ea, worker);
    if (handle != nullptr && rc == 0 && walk) {
        walk(&plugin.p->base, handle);
    }
    if (handle != nullptr) {
        plugin.p->base.destroyHistory(&plugin.p->base, handle, worker);
    }
    EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, plugin.ea));
    return rc;
}

// A stored key hash shorter than its column is refused, in the restore of
// the in-memory state and in an instance walk of the database state: read
// into the buffer of the row fetched before it, it would name that row's
// instance, or one the file never held.
TEST(OdbcRestore, AShortStoredKeyHashIsRefused) {
    for (int state : {1, 0}) {
        SCOPED_TRACE(state);
        DatabaseFolder folder;
        AddProperty w(true);
        std::string id;
        {
            OdbcHistory first(w.p, Attributes{}, state, false, &folder);
            id = first.id();
            addReturned(first, kOdbcRestoreWrite, 2);
        }
        // One octet, after key 2's row: with the rest of key 2's bytes it
        // reads as key 3.
        folder.sqlite(folder.file(),
                      "INSERT INTO WI" + id +
                          " (instance_key_hash,registered,disposed,next_deadline_sec,"
                          "next_deadline_frac,dispose,alive,lastSourceTimestamp) VALUES "
                          "(X'03',1,0,0,0,0,0,0)");
        Plugin plugin(false);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        std::vector<int> walked;
        const int rc =
            restoreOver(plugin, folder, w.p, state,
                        [&](PAVO_WriterHistory_Plugin *p, PAVO_WriterHistory_Handle handle) {
                            EXPECT_EQ(p->beginInstanceIteration(p, handle, nullptr), 0);
                            for (int n = 0; n < 4; ++n) {
                                PAVO_WriterHistory_Instance *i = nullptr;
                                if (p->nextInstance(p, &i, handle) != 0 || i == nullptr) {
                                    break;
                                }
                                walked.push_back(i->keyHash.value[0]);
                            }
                            p->endInstanceIteration(p, handle);
                        });
        EXPECT_TRUE(log.contains("stored key hash of 1 bytes, not 20")) << log.all();
        if (state == 1) {
            EXPECT_EQ(rc, 2);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(walked, std::vector<int>{2});
        }
        EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WI" + id), "2\n");
    }
}

// The same for a sample row of the in-memory state's restore: read with
// the rest of key 1's bytes, a one-octet key hash would put sample 2 in
// instance 1.
TEST(OdbcRestore, AShortStoredSampleKeyHashIsRefused) {
    DatabaseFolder folder;
    AddProperty w(true);
    std::string id;
    {
        OdbcHistory first(w.p, Attributes{}, 1, false, &folder);
        id = first.id();
        addReturned(first, kOdbcRestoreWrite, 1);
        addReturned(first, kOdbcRestoreWrite, 2);
    }
    folder.sqlite(folder.file(), "UPDATE WS" + id + " SET instance_key_hash = X'01' WHERE sn = 2");
    Plugin plugin(false);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const int rc = restoreOver(plugin, folder, w.p, 1);
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(log.contains("stored key hash of 1 bytes, not 20")) << log.all();
    EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WS" + id), "2\n");
}

// Pruning to a smaller depth in the database state: a one-octet key hash,
// grouped after key 2's, would read as key 3 and take key 3's oldest
// sample for its own excess; the restore is refused and key 3 keeps both.
TEST(OdbcRestore, PruningRefusesAShortGroupedKeyHash) {
    DatabaseFolder folder;
    AddProperty w(true);
    std::string id;
    {
        OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
        id = first.id();
        for (int k : {2, 2, 2, 3, 3, 1, 1, 1}) {
            addReturned(first, kOdbcRestoreWrite, k);
        }
    }
    folder.sqlite(folder.file(),
                  "UPDATE WS" + id + " SET instance_key_hash = X'03' WHERE sn IN (6, 7, 8)");
    AddProperty lastTwo(true);
    lastTwo.p.historyKind = 0;
    lastTwo.p.historyDepth = 2;
    Plugin plugin(false);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const int rc = restoreOver(plugin, folder, lastTwo.p, 0);
    EXPECT_EQ(rc, 2);
    EXPECT_TRUE(log.contains("stored key hash of 1 bytes, not 20")) << log.all();
    EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WS" + id + " WHERE sn IN (4, 5)"),
              "2\n");
}

// A sample number the file holds as a real or a blob fails the restore:
// the driver reads it as a number no statement on the row matches (an
// unfinished coherent change's deletion would fetch it again for ever).
TEST(OdbcRestore, ASampleNumberThatIsNotAnIntegerFailsTheRestore) {
    for (const char *stored : {"3.5", "X'03'"}) {
        SCOPED_TRACE(stored);
        DatabaseFolder folder;
        AddProperty w(true);
        std::string id;
        {
            OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
            id = first.id();
            addReturned(first, kOdbcRestoreWrite, 1);
            ASSERT_EQ(first.pl()->beginCoherentChanges(first.pl(), first.h, nullptr), 0);
            addReturned(first, kOdbcRestoreWrite, 1);
            addReturned(first, kOdbcRestoreWrite, 2);
        }
        folder.sqlite(folder.file(), "UPDATE WS" + id + " SET sn = " + stored + " WHERE sn = 3");
        Plugin plugin(false);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        const int rc = restoreOver(plugin, folder, w.p, 0);
        EXPECT_EQ(rc, 2);
        EXPECT_TRUE(log.contains("stored sample number not an integer in 1 rows")) << log.all();
        EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WS" + id), "3\n");
    }
}

// A sample table kept without its WH row is restored, keyed or not: its
// rows stay the history's and their numbers are not handed out again.
TEST(OdbcRestore, KeptTablesWithoutTheirWhRowAreRestored) {
    for (bool keyed : {true, false}) {
        SCOPED_TRACE(keyed);
        DatabaseFolder folder;
        AddProperty w(keyed);
        {
            OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
            addReturned(first, kOdbcRestoreWrite, 1);
            addReturned(first, kOdbcRestoreWrite, 1);
        }
        folder.sqlite(folder.file(), "DELETE FROM WH");
        OdbcHistory t(w.p, Attributes{}, 0, false, &folder);
        EXPECT_EQ(t.h->tablesRestored, 1);
        EXPECT_EQ(t.h->sampleCount, 2);
        EXPECT_TRUE(snEqual(t.h->nextSn, sn(3)));
        EXPECT_EQ(t.add(kOdbcRestoreWrite, 1).rc, 0);
        recountMatches(t);
    }
}

// A restore that fails after the disposed-instance cache was made (an
// autopurge delay of 0 keeps one in the database state) leaves no block
// behind.
TEST(OdbcRestore, AFailedRestoreLeavesNothingBehind) {
    ASSERT_EQ(pavo::test::kHeapMonitoring, 1);
    DatabaseFolder folder;
    AddProperty w(true);
    w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
    {
        OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
        for (int k = 1; k <= 3; ++k) {
            addReturned(first, kOdbcRestoreWrite, k);
        }
    }
    Plugin plugin(false);
    const auto create = [&](const PAVO_WriterHistory_Property &p) {
        return restoreOver(plugin, folder, p, 0);
    };
    // A first restore makes what the plugin keeps across histories.
    ASSERT_EQ(create(w.p), 0);
    AddProperty fewer(true);
    fewer.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
    fewer.p.maxInstances = 2;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const int64_t before = pavo::test::liveBlocks();
    EXPECT_EQ(create(fewer.p), 2);
    EXPECT_EQ(pavo::test::liveBlocks(), before);
    EXPECT_TRUE(log.contains("more instances present than allowed by maxInstances on restore"));
}

// The top of the range (0x7FFFFFFF00000000, the highest number readers
// take). A stored number past it or below zero (a damaged file) fails the
// restore: its next number would wrap below the stored ones, or be
// negative. At the top the restore succeeds and a write past it fails, with
// nothing stored.
TEST(OdbcRestore, NumbersPastTheTopAreRefused) {
    constexpr int64_t kTop = 0x7FFFFFFF00000000ll;
    const std::string last = std::to_string(INT64_MAX);
    struct Case {
        const char *name;
        std::string update; // on the file of samples 1 and 2
        int rc;
        const char *log;
        int writes; // that succeed after the restore
    } cases[] = {
        {"newest row at 2^63-1", "UPDATE WS%s SET sn = " + last + " WHERE sn = 2", 2,
         "stored sample number 9223372036854775807 outside 0 to 0x7FFFFFFF00000000", 0},
        {"WH row at 2^63-1", "UPDATE WH SET last_available_sn = " + last, 2,
         "stored last available sample number 9223372036854775807 outside 0 to "
         "0x7FFFFFFF00000000",
         0},
        {"WH row below zero", "UPDATE WH SET last_available_sn = -5", 2,
         "stored last available sample number -5 outside 0 to 0x7FFFFFFF00000000", 0},
        {"newest row one below the top",
         "UPDATE WS%s SET sn = " + std::to_string(kTop - 1) +
             " WHERE sn = 2; UPDATE WH SET last_available_sn = " + std::to_string(kTop - 1),
         0, "", 1},
        {"newest row at the top",
         "UPDATE WS%s SET sn = " + std::to_string(kTop) +
             " WHERE sn = 2; UPDATE WH SET last_available_sn = " + std::to_string(kTop),
         0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseFolder folder;
        AddProperty w(true);
        std::string id;
        {
            OdbcHistory first(w.p, Attributes{}, 0, false, &folder);
            id = first.id();
            addReturned(first, kOdbcRestoreWrite, 1);
            addReturned(first, kOdbcRestoreWrite, 2);
        }
        std::string update = c.update;
        if (const size_t at = update.find("%s"); at != std::string::npos) {
            update.replace(at, 2, id);
        }
        folder.sqlite(folder.file(), update);
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        if (c.rc != 0) {
            Plugin plugin(false);
            EXPECT_EQ(restoreOver(plugin, folder, w.p, 0), c.rc);
            EXPECT_TRUE(log.contains(c.log)) << log.all();
        } else {
            OdbcHistory t(w.p, Attributes{}, 0, false, &folder);
            for (int i = 0; i < c.writes; ++i) {
                OdbcHistory::Added a = t.add(kOdbcRestoreWrite, 1);
                ASSERT_EQ(a.rc, 0);
                EXPECT_EQ(snToInt64(a.sample->parent.generatorSample.sn), kTop - c.writes + 1 + i);
                t.returnLoan(a.sample);
            }
            EXPECT_EQ(snToInt64(t.h->nextSn), kTop + 1);
            EXPECT_NE(t.add(kOdbcRestoreWrite, 1).rc, 0);
            EXPECT_TRUE(log.contains("past the highest usable number (0x7FFFFFFF00000000)"))
                << log.all();
            EXPECT_EQ(snToInt64(t.h->nextSn), kTop + 1);
            EXPECT_EQ(t.h->sampleCount, 2 + c.writes);
            EXPECT_EQ(t.outsideCount("WS"), 2 + c.writes);
        }
    }
}

// A first number outside 0 to the top fails the creation; the top itself
// is taken by the first write and the second fails.
TEST(OdbcRestore, AnInitialNumberPastTheTopIsRefused) {
    constexpr int64_t kTop = 0x7FFFFFFF00000000ll;
    for (const REDASequenceNumber initial :
         {REDASequenceNumber{0x7FFFFFFF, 1}, REDASequenceNumber{0x7FFFFFFF, 0xFFFFFFFFu},
          REDASequenceNumber{-2, 0}}) {
        SCOPED_TRACE(initial.high);
        DatabaseFolder folder;
        AddProperty w(true);
        w.p.initialSn = initial;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        Plugin plugin(false);
        EXPECT_EQ(restoreOver(plugin, folder, w.p, 0), 2);
        EXPECT_TRUE(log.contains("outside 0 to 0x7FFFFFFF00000000")) << log.all();
    }
    AddProperty w(true);
    w.p.initialSn = snFromInt64(kTop);
    OdbcHistory t(w.p, Attributes{});
    OdbcHistory::Added a = t.add(kOdbcRestoreWrite, 1);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(snToInt64(a.sample->parent.generatorSample.sn), kTop);
    t.returnLoan(a.sample);
    EXPECT_NE(t.add(kOdbcRestoreWrite, 2).rc, 0);
    EXPECT_EQ(snToInt64(t.h->nextSn), kTop + 1);
    EXPECT_EQ(t.outsideCount("WS"), 1);
}

} // namespace
