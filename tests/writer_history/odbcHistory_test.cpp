// Creation and destruction of database writer histories over the real
// SQLite driver: the tables, statements and managers of each writer shape,
// the undoing of a failed creation, the release of shared connections and
// the clean-up of the writer's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memoryFixture.h"
#include "odbcAddFixture.h"
#include "odbcPluginFixture.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_worker.h"
#include "writer_history/sequenceNumber.hpp"

namespace {

using namespace whodbc;

// Tests that need a second writer in the same database copy this value and change objectId.
// Creating again with the unchanged value over a kept file finds the stored row, as the restore
// tests rely on.
const MIGRtpsGuid kGuid{0x01010101u, 0x02020202u, 0x03u, 0x102u};

// The writer's area held by the plugin fixture's worker, as the driver
// holds it around every call.
struct InArea {
    Plugin &plugin;
    explicit InArea(Plugin &p) : plugin(p) {
        // A gtest ASSERT cannot be used in a constructor or destructor because it returns a
        // value-less result, so a failed enter or leave is recorded and the test goes on.
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
    }
    ~InArea() {
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(plugin.workers.worker(), nullptr, plugin.ea));
    }
};

// Creates a history through the operation table; nullptr on failure.
WriterHistoryOdbc *create(Plugin &plugin, const Attributes &a, const PAVO_WriterHistory_Property &p,
                          whmem::Driver *driver = nullptr, int *result = nullptr,
                          const MIGRtpsGuid &guid = kGuid) {
    // The area is held until return. Callers must not hold an InArea of their own here; the tests
    // close theirs before they call create or destroy.
    InArea held(plugin);
    // Starts as null so that the check below can tell a failed creation that handed out a handle
    // from one that did not.
    PAVO_WriterHistory_Handle handle = nullptr;
    // The one guid is passed for both guid parameters and the one clock for both clock parameters.
    // Without a driver the record pointer is null.
    const int rc = plugin.p->base.createHistory(
        &plugin.p->base, &handle, &p, driver != nullptr ? &driver->record : nullptr, &guid, &guid,
        &a.seq, plugin.clock, plugin.clock, plugin.ea, plugin.workers.worker());
    if (result != nullptr) {
        *result = rc;
    }
    // Ties the two outcomes together: a zero result must come with a handle and a non-zero result
    // must leave it null. Tests that check just the pointer therefore cover the result code as
    // well.
    EXPECT_EQ(rc == 0, handle != nullptr);
    return static_cast<WriterHistoryOdbc *>(handle);
}

int destroy(Plugin &plugin, WriterHistoryOdbc *h) {
    // Both steps run under a single hold of the area, so nothing that needs the area can come
    // between them.
    InArea held(plugin);
    REDAWorker *worker = plugin.workers.worker();
    const int pre = plugin.p->base.preDestroyHistory(&plugin.p->base, h, worker);
    // Runs even when preDestroyHistory failed, so the history is still torn down. The first
    // non-zero result wins: pre 0 and rc 2 give 2, while pre 1 and rc 0 give 1.
    const int rc = plugin.p->base.destroyHistory(&plugin.p->base, h, worker);
    return pre != 0 ? pre : rc;
}

// A separate connection takes SQLite's write lock at once.
bool lockFree(const std::string &file) {
    // BEGIN IMMEDIATE asks for the write lock at once, where a plain BEGIN would wait for the
    // first statement. The zero timeout turns a held lock into an immediate error instead of a
    // wait, and ROLLBACK leaves the file as it was.
    const std::string out =
        run("sqlite3 -cmd '.timeout 0' '" + file + "' 'BEGIN IMMEDIATE; ROLLBACK;'");
    return out.find("locked") == std::string::npos && out.find("Error") == std::string::npos;
}

// Buffers of the plugin's history and connection pools still out.
int buffersInUse(const Plugin &plugin) {
    int n = 0;
    // Histories and connections come from different pools, so both are summed: a failed creation
    // that gave back its history but kept its connection still yields a count above zero.
    for (REDAFastBufferPool *pool : {plugin.p->historyPool, plugin.p->connectionPool}) {
        REDAFastBufferPoolInfo info{};
        REDAFastBufferPool_getInfo(pool, &info);
        n += info.buffersInUse;
    }
    return n;
}

int handleCount(const WriterHistoryOdbcStatements &s) {
    // Walks the struct as an array of statements. This relies on WriterHistoryOdbcStatements
    // holding nothing but WriterHistoryOdbcStatement members; a member of another type would make
    // the stride and the count wrong.
    const auto *all = reinterpret_cast<const WriterHistoryOdbcStatement *>(&s);
    int n = 0;
    for (size_t i = 0; i < sizeof s / sizeof *all; ++i) {
        n += all[i].handle != nullptr ? 1 : 0;
    }
    return n;
}

struct ShapeCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the list and made
    // of characters gtest accepts in names.
    const char *name;
    bool keyed;
    bool appAck;
    bool durSub;
    // Matters for the durable subscription table: it is expected with durSub set and a value of at
    // least 1. The statement count does not depend on it, as both durSub cases expect 33.
    int maxIntervals;
    int inMemoryState;
    const char *commitAttribute; // nullptr, checkpoint_volume or checkpoint_period
    // Counts the handles inside the history's statements struct. The handle in statementContext is
    // checked on its own and is not part of this number.
    int statements;              // prepared handles
};

class CreationShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CreationShapes, TablesStatementsAndManagers) {
    const ShapeCase &c = GetParam();
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;")},
                 {"in_memory_state", std::to_string(c.inMemoryState)},
                 {"durable_subscription_max_intervals", std::to_string(c.maxIntervals)}};
    if (c.commitAttribute != nullptr) {
        a.set(c.commitAttribute, "10");
    }
    WriterProperty w(c.keyed);
    w.p.appAckEnabled = c.appAck;
    w.p.durableSubscriptionsEnabled = c.durSub;
    whmem::Driver driver;
    WriterHistoryOdbc *h = create(plugin, a, w.p, &driver);
    ASSERT_NE(h, nullptr);
    // Read through the sqlite3 shell, a connection of its own, while the history is alive. The
    // tables show up there because their creation is already committed.
    const std::string schema = folder.sqlite(folder.file(), ".tables");
    const std::string id = h->writerId;
    EXPECT_NE(schema.find("WH"), std::string::npos) << schema;
    EXPECT_NE(schema.find("WS" + id), std::string::npos) << schema;
    EXPECT_EQ(schema.find("WI" + id) != std::string::npos, c.keyed) << schema;
    EXPECT_EQ(schema.find("DS" + id) != std::string::npos, c.durSub && c.maxIntervals >= 1)
        << schema;
    // A mismatch means that a statement was added, dropped or prepared for the wrong shape; the
    // handle checks below help to find which group is concerned.
    EXPECT_EQ(handleCount(h->statements), c.statements);
    EXPECT_NE(h->statementContext.hStmt, nullptr);
    EXPECT_EQ(h->statements.findInstanceStmt.handle != nullptr, c.keyed);
    EXPECT_EQ(h->statements.changeAppAckStateStmt.handle != nullptr, c.appAck);
    EXPECT_EQ(h->statements.changeDurAckStateStmt.handle != nullptr, c.durSub);
    EXPECT_EQ(h->instanceCache.ready != 0, c.keyed);
    EXPECT_EQ(h->sampleInfoPool != nullptr, h->attributes.inMemoryState == 1);
    // The virtual writer list and the remote reader manager serve either kind of acknowledgement,
    // so one flag is enough for them, while the durable subscription manager needs durSub itself.
    EXPECT_EQ(h->virtualWriterList != nullptr, c.appAck || c.durSub);
    EXPECT_EQ(h->remoteReaderManager != nullptr, c.appAck || c.durSub);
    EXPECT_EQ(h->durableSubscriptionManager != nullptr, c.durSub);
    EXPECT_EQ(h->tablesRestored, 0);
    // An empty table: the first available sn is the next one written.
    h->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    REDASequenceNumber first{};
    REDASequenceNumber second{};
    // The field was just overwritten with a value whose low part is 0xFFFFFFFF, so the two answers
    // of 1 cannot be that field handed back; they have to be worked out again for the empty table.
    EXPECT_EQ(plugin.p->base.getFirstAvailableSn(&plugin.p->base, &first, &second, h, 0, nullptr),
              0);
    EXPECT_EQ(first.low, 1u);
    EXPECT_EQ(second.low, 1u);
    // Checked while the history lives, which shows that creation leaves no write transaction open,
    // and again after destruction.
    EXPECT_TRUE(lockFree(folder.file()));
    EXPECT_EQ(destroy(plugin, h), 0);
    EXPECT_TRUE(lockFree(folder.file()));
    // The driver record went in with the creation, so a buffer taken through it and not given back
    // by destruction would still be listed here.
    EXPECT_TRUE(driver.liveBuffers.empty());
}

// The counts build on one another: 25 without key, 48 with key, 6 more for application
// acknowledgement (54) and 8 more than the unkeyed 25 for durable subscriptions (33). The commit
// attributes and the in-memory state leave them unchanged. A change to the set of prepared
// statements has to update these numbers.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CreationShapes,
    ::testing::Values(
        ShapeCase{"noKey", false, false, false, 2048, 1, nullptr, 25},
        ShapeCase{"key", true, false, false, 2048, 1, nullptr, 48},
        ShapeCase{"keyDatabaseState", true, false, false, 2048, 0, nullptr, 48},
        ShapeCase{"appAck", true, true, false, 2048, 0, nullptr, 54},
        ShapeCase{"durSub2048", false, false, true, 2048, 0, nullptr, 33},
        ShapeCase{"durSubNoIntervals", false, false, true, 0, 0, nullptr, 33},
        ShapeCase{"volumeCommits", true, false, false, 2048, 1, "checkpoint_volume", 48},
        ShapeCase{"periodCommits", true, false, false, 2048, 0, "checkpoint_period", 48}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(OdbcHistory, AckPeriodIsKeptOnlyWithUnlimitedSamples) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{
        {"dsn", folder.dsn("wh.db", "Timeout=200;")}, {"ack_period", "100"}, {"restore", "0"}};
    // Both rounds ask for the same period of 100 and differ just in maxSamples. With 1000 the
    // period is reset to zero and no event exists; with -1 both are kept.
    for (int maxSamples : {1000, -1}) {
        WriterProperty w;
        w.p.appAckEnabled = 1;
        w.p.maxSamples = maxSamples;
        WriterHistoryOdbc *h = create(plugin, a, w.p);
        ASSERT_NE(h, nullptr);
        if (maxSamples > 0) {
            EXPECT_EQ(h->ackEvent, nullptr);
            EXPECT_EQ(h->ackPeriod.sec, 0);
            EXPECT_EQ(h->ackPeriod.frac, 0u);
        } else {
            EXPECT_NE(h->ackEvent, nullptr);
            EXPECT_EQ(h->ackPeriod.sec, 0);
            // The period is in milliseconds and frac counts in units of 2^-32 seconds. An exact
            // 100 ms would be 429496729.6; the conversion uses 4294912 units per millisecond, so
            // 100 gives 429491200. The comparison is exact, so another way of rounding would fail
            // here.
            EXPECT_EQ(h->ackPeriod.frac, 429491200u);
        }
        EXPECT_EQ(destroy(plugin, h), 0);
    }
}

TEST(OdbcHistory, RefusedAutopurgeDelayAndTheSummaryLine) {
    Plugin plugin;
    DatabaseFolder folder;
    {
        Attributes a{{"dsn", folder.dsn()}};
        WriterProperty w(true);
        // Five seconds is neither zero nor infinite, the two values the plugin accepts.
        w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{5, 0};
        // Declared before the creation so that it sees the message, and local to this block so
        // that it captures nothing from the blocks that follow.
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        int rc = 0;
        EXPECT_EQ(create(plugin, a, w.p, nullptr, &rc), nullptr);
        EXPECT_EQ(rc, 2);
        EXPECT_TRUE(log.contains("The ODBC writer-history plugin only supports an "
                                 "autopurge_disposed_instances_delay value of zero or infinite"))
            << log.all();
    }
    {
        // Refused with its commit event firing: the event goes with the
        // failed creation under the writer's area.
        Attributes a{{"dsn", folder.dsn("period.db")}, {"checkpoint_period", "1"}};
        WriterProperty w(true);
        w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{5, 0};
        pavo::test::LogMasks quiet(PAVO_WriterHistory_Log_setBitmaps, 0);
        int rc = 0;
        EXPECT_EQ(create(plugin, a, w.p, nullptr, &rc), nullptr);
        EXPECT_EQ(rc, 2);
        // The connection had been set up before the refusal, and an empty list shows that it was
        // taken out again with the failed history.
        EXPECT_EQ(plugin.p->connectionList.count, 0);
    }
    {
        // Zero in database state: the disposed-instance cache gets its
        // configured capacity.
        Attributes a{{"dsn", folder.dsn("zero.db")},
                     {"in_memory_state", "0"},
                     {"disposed_cache_max_size", "7"}};
        WriterProperty w(true);
        w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
        WriterHistoryOdbc *h = create(plugin, a, w.p);
        ASSERT_NE(h, nullptr);
        // The capacity follows disposed_cache_max_size, and the cache counts as initialized
        // although it holds no entry yet.
        EXPECT_EQ(h->disposedInstanceCache.capacity, 7);
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isInitialized(&h->disposedInstanceCache),
                  1);
        EXPECT_EQ(destroy(plugin, h), 0);
    }
    {
        Attributes a{{"dsn", folder.dsn("sum.db", "PWD=hunter2;Timeout=200")},
                     {"sample_cache_max_size", "64"}};
        WriterProperty w;
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        WriterHistoryOdbc *h = create(plugin, a, w.p);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(log.contains("Durable Writer History with the following properties:"))
            << log.all();
        EXPECT_TRUE(log.contains("PWD=****;Timeout=200")) << log.all();
        // Searches the whole captured log, so the password must not appear in another message
        // either. The check above shows that the rest of the DSN stays readable after the masked
        // value.
        EXPECT_FALSE(log.contains("hunter2")) << log.all();
        EXPECT_TRUE(log.contains("Restore: 0")) << log.all();
        // The maximum of 64 comes from the attribute set above; the initial 32 is not set by this
        // test and is the default.
        EXPECT_TRUE(log.contains("Sample cache allocation: (initial=32, max=64)")) << log.all();
        EXPECT_EQ(destroy(plugin, h), 0);
    }
}

TEST(OdbcHistory, DestroyingSharedHistoriesReleasesTheConnectionWithTheLast) {
    // A first thread makes the runtime start its own (the thread sanitizer
    // has one) before the count is taken.
    std::thread([] {}).join();
    // Taken before the plugin exists and compared after the inner block has destroyed it, so a
    // thread of the plugin or of the commit event that outlives them shows up as a larger count.
    const std::vector<std::string> threads = threadNames();
    {
        Plugin plugin;
        DatabaseFolder folder;
        // Counted once the plugin and the folder exist but before the first creation, so the
        // difference later is due to the histories and their connection.
        const int files = openFileCount();
        Attributes a{{"dsn", folder.dsn()}, {"shared", "1"}, {"checkpoint_period", "10"}};
        WriterProperty w;
        WriterHistoryOdbc *first = create(plugin, a, w.p);
        MIGRtpsGuid other = kGuid;
        // A different objectId makes this a second writer. With the same DSN and shared set to 1
        // it joins the first writer's connection instead of opening one.
        other.objectId = 0x202;
        WriterHistoryOdbc *second = create(plugin, a, w.p, nullptr, nullptr, other);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(first, nullptr);
        WriterHistoryOdbcDatabaseConnection *c = first->connection;
        ASSERT_EQ(second->connection, c);
        EXPECT_EQ(c->referenceCount, 2);
        // Destroying the first history takes the count from 2 to 1. The connection stays in the
        // list and keeps its commit event, because the second history still depends on it.
        EXPECT_EQ(destroy(plugin, first), 0);
        EXPECT_EQ(c->referenceCount, 1);
        EXPECT_EQ(plugin.p->connectionList.count, 1);
        EXPECT_NE(c->commitEvent, nullptr);
        EXPECT_TRUE(lockFree(folder.file()));
        // Drops the last reference, which releases the connection. The pointer c must not be read
        // from here on, so the check goes through the list instead.
        EXPECT_EQ(destroy(plugin, second), 0);
        EXPECT_EQ(plugin.p->connectionList.count, 0);
        // The database file closed with the last connection.
        EXPECT_EQ(openFileCount(), files);
        EXPECT_TRUE(lockFree(folder.file()));
    }
    EXPECT_EQ(threadNames().size(), threads.size());
}

TEST(OdbcHistory, CleanupOnDestroyDecidesWhetherTheTablesStay) {
    for (int cleanup : {0, 1}) {
        Plugin plugin;
        DatabaseFolder folder;
        Attributes a{{"dsn", folder.dsn()}, {"cleanup_on_destroy", std::to_string(cleanup)}};
        WriterProperty w(true);
        // Turned on so that the durable subscription table exists too and all three prefixes below
        // have a table to keep or to drop.
        w.p.durableSubscriptionsEnabled = 1;
        WriterHistoryOdbc *h = create(plugin, a, w.p);
        ASSERT_NE(h, nullptr);
        // Copied as a string because the history is gone by the time the table names are looked
        // up.
        const std::string id = h->writerId;
        EXPECT_EQ(destroy(plugin, h), 0);
        const std::string tables = folder.sqlite(folder.file(), ".tables");
        // The query has to work in both rounds: clean-up removes the writer's row from WH but
        // leaves the shared table itself, so the answer is 0 and not an error.
        const std::string rows = folder.sqlite(folder.file(), "SELECT count(*) FROM WH;");
        for (const char *prefix : {"WI", "WS", "DS"}) {
            EXPECT_EQ(tables.find(prefix + id) != std::string::npos, cleanup == 0)
                << prefix << " " << tables;
        }
        EXPECT_EQ(rows, cleanup == 0 ? "1\n" : "0\n");
    }
}

TEST(OdbcHistory, CommitsAtDestructionFollowTheCommitMode) {
    struct {
        const char *volume;
        int commits;
    } const cases[] = {{"1", 0}, {"5", 2}};
    for (const auto &c : cases) {
        Plugin plugin(false);
        DatabaseFolder folder;
        CountingDriver counting;
        Attributes a{{"dsn", folder.dsn()},
                     {"driver_ptr", counting.pointer()},
                     {"checkpoint_volume", c.volume}};
        WriterProperty w;
        WriterHistoryOdbc *h = create(plugin, a, w.p);
        ASSERT_NE(h, nullptr);
        // The counter already holds the commits made during creation, so the test compares the
        // difference across the destruction. A volume of 1 adds none and a volume of 5 adds two.
        const int before = CountingDriver::commits.load();
        EXPECT_EQ(destroy(plugin, h), 0);
        // Manual mode: destroyHistory's commit and the connection's own.
        EXPECT_EQ(CountingDriver::commits.load() - before, c.commits) << c.volume;
        EXPECT_TRUE(lockFree(folder.file()));
    }
}

TEST(OdbcHistory, ForcedCleanupOfAFailedDropIsSilentAndSucceeds) {
    Plugin plugin(false);
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn()}};
    WriterProperty w;
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    // Fetched first, since the history must not be used once handleCleanup has run, while the
    // connection still has to be released afterwards.
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    // Another history's lock makes every drop fail.
    ASSERT_EQ(folder.sqlite(folder.file(), "DROP TABLE WS" + std::string(h->writerId) + ";"), "");
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    // These functions return 1 on success, unlike the operation table, where 0 is success. Called
    // directly, the history's clean-up leaves the connection to the caller, so
    // cleanupDatabaseConnection has to follow it.
    EXPECT_EQ(WriterHistoryOdbcPlugin_handleCleanup(h, 1, nullptr), 1);
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin.p, c, 1, 0), 1);
}

TEST(OdbcHistory, IdenticalHandlesAreFreedOnce) {
    Plugin plugin;
    DatabaseFolder folder;
    CountingDriver counting;
    Attributes a{
        {"dsn", folder.dsn()}, {"driver_ptr", counting.pointer()}, {"checkpoint_period", "50"}};
    WriterProperty w;
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    // With checkpoint_period the three fields hold one and the same ODBC handle. Freeing field by
    // field would disconnect it three times, so the release has to recognise equal handles; the
    // totals of 1 below prove that it does.
    ASSERT_EQ(h->connection->manualCommitHandle, h->connection->autocommitHandle);
    ASSERT_EQ(h->connection->iterationHandle, h->connection->autocommitHandle);
    EXPECT_EQ(destroy(plugin, h), 0);
    EXPECT_EQ(CountingDriver::disconnects.load(), 1);
    EXPECT_EQ(CountingDriver::freedConnections.load(), 1);
}

TEST(OdbcHistory, ACreationOverAStoredRowRestoresIt) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn()}};
    WriterProperty w(true);
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    // With cleanup_on_destroy left at its default the tables and the row stay, which is what gives
    // the second creation something to restore.
    EXPECT_EQ(destroy(plugin, h), 0);
    // A creation that finds stored state restores it and keeps it.
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->tablesRestored, 1);
    EXPECT_TRUE(log.contains("Restore: 1")) << log.all();
    EXPECT_EQ(destroy(plugin, h), 0);
    // Still one row after two creations: the second took over the stored row instead of adding
    // another.
    EXPECT_EQ(folder.sqlite(folder.file(), "SELECT count(*) FROM WH;"), "1\n");
    EXPECT_NE(folder.sqlite(folder.file(), ".tables").find("WS"), std::string::npos);
    EXPECT_TRUE(lockFree(folder.file()));
}

// Whichever call of such a creation fails, the stored tables and row stay.
TEST(OdbcHistory, NoFailureOfARestoringCreationDropsTheStoredState) {
    Plugin plugin;
    DatabaseFolder folder;
    CountingDriver counting;
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;SyncPragma=OFF;")},
                 {"driver_ptr", counting.pointer()},
                 {"checkpoint_volume", "5"}};
    WriterProperty w(true);
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    const std::string id = h->writerId;
    EXPECT_EQ(destroy(plugin, h), 0);
    pavo::test::LogMasks quiet(PAVO_WriterHistory_Log_setBitmaps, 0);
    CountingDriver::calls = 0;
    int rc = 0;
    h = create(plugin, a, w.p, nullptr, &rc);
    ASSERT_NE(h, nullptr); // it restores
    // Read before destroy, whose own calls would otherwise be counted and extend the loop past the
    // end of the creation.
    const int calls = CountingDriver::calls.load();
    EXPECT_EQ(destroy(plugin, h), 0);
    // Yields two numbers in one line: the rows of WH and how many of the writer's instance and
    // sample tables exist. Intact state reads "1 2".
    const std::string query = "SELECT (SELECT count(*) FROM WH) || ' ' || (SELECT count(*) FROM "
                              "sqlite_master WHERE name IN ('WI" +
                              id + "','WS" + id + "'));";
    // The rounds share one file that is not restored in between, so state lost in one round would
    // also show in the later ones.
    for (int n = 1; n <= calls; ++n) {
        CountingDriver::calls = 0;
        CountingDriver::failAt = n;
        h = create(plugin, a, w.p, nullptr, &rc);
        // Cleared before the destruction, which would otherwise run into the fault if the creation
        // had made fewer than n calls.
        CountingDriver::failAt = 0;
        // A few calls may fail without failing the creation.
        if (h != nullptr) {
            EXPECT_EQ(destroy(plugin, h), 0) << n;
        }
        EXPECT_EQ(folder.sqlite(folder.file(), query), "1 2\n") << n;
    }
}

// Whether every number of the comma-separated list a is in b.
bool within(const std::string &a, const std::string &b) {
    // Splits at commas; stoi stops at the line end that the shell adds, so "7,8\n" gives 7 and 8.
    // The list needs at least one number: a lone line end would make stoi throw.
    const auto numbers = [](const std::string &s) {
        std::vector<int> out;
        std::stringstream in(s);
        for (std::string n; std::getline(in, n, ',');) {
            out.push_back(std::stoi(n));
        }
        return out;
    };
    const std::vector<int> all = numbers(b);
    for (int n : numbers(a)) {
        if (std::find(all.begin(), all.end(), n) == all.end()) {
            return false;
        }
    }
    return true;
}

// Every counted ODBC call of a restoring creation fails in turn, over the
// same stored file each time (an unfinished coherent change to drop, a
// smaller depth to prune to), in both states: the creation answers 2 and
// leaks nothing (pools, driver buffers, file descriptors); what a failed
// restore deleted and committed stays deleted and nothing else goes; a
// creation without the fault then restores exactly what a clean run does.
struct RestoreFaults : ::testing::TestWithParam<int> {};

TEST_P(RestoreFaults, EveryFailureOfARestoreIsUndoneAndTheNextRestoreIsClean) {
    const int state = GetParam();
    DatabaseFolder seed;
    {
        // Scoped so that the seeding history is gone and its file complete before that file is
        // copied. The folder is declared outside the block because the file has to last for the
        // whole test.
        AddProperty w(true);
        Attributes none;
        OdbcHistory first(w.p, none, state, false, &seed);
        // Four rounds over two keys write numbers 1 to 8, odd ones for key 1 and even ones for key
        // 2.
        for (int n = 0; n < 4; ++n) {
            for (int k = 1; k <= 2; ++k) {
                OdbcHistory::Added a = first.add(0, k);
                ASSERT_EQ(a.rc, 0);
                first.returnLoan(a.sample);
            }
        }
        // The change is begun and never ended, so the numbers 9 and 10 added next are stored as
        // part of an unfinished set, which a restore has to drop.
        ASSERT_EQ(first.pl()->beginCoherentChanges(first.pl(), first.h, nullptr), 0);
        for (int k = 1; k <= 2; ++k) {
            OdbcHistory::Added a = first.add(0, k);
            ASSERT_EQ(a.rc, 0);
            first.returnLoan(a.sample);
        }
    }
    const std::string stored = seed.file();
    Plugin plugin;
    DatabaseFolder folder;
    CountingDriver counting;
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;SyncPragma=OFF;")},
                 {"driver_ptr", counting.pointer()},
                 {"in_memory_state", std::to_string(state)}};
    AddProperty depth(true);
    // Keeps the last three samples of each key. The seed holds four finished ones per key, so the
    // restore also has to prune.
    depth.p.historyKind = 0;
    depth.p.historyDepth = 3;
    whmem::Driver driver;
    const auto reset = [&] {
        // A restore deletes rows, so a round cannot start from what the previous one left. The
        // copy must be made while no history has the file open.
        std::filesystem::copy_file(stored, folder.file(),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    const auto rows = [&](const std::string &id) {
        // The inner select sorts first so that the numbers are joined in ascending order and can
        // be compared as text.
        return folder.sqlite(folder.file(), "SELECT group_concat(sn) FROM (SELECT sn FROM WS" + id +
                                                " ORDER BY sn);");
    };
    // The clean run.
    reset();
    int rc = 0;
    const int files = openFileCount();
    CountingDriver::calls = 0;
    WriterHistoryOdbc *h = create(plugin, a, depth.p, &driver, &rc);
    ASSERT_NE(h, nullptr);
    const int calls = CountingDriver::calls.load();
    const std::string id = h->writerId;
    // Copied out together with the sample count because the history is destroyed before the rounds
    // that compare against them.
    const REDASequenceNumber nextSn = h->nextSn;
    const int32_t sampleCount = h->sampleCount;
    EXPECT_EQ(destroy(plugin, h), 0);
    const std::string clean = rows(id);
    // Of 1 to 10, the unfinished 9 and 10 go. Key 1 then has 1, 3, 5, 7 and key 2 has 2, 4, 6, 8;
    // with a depth of three, 1 and 2 are pruned and 3 to 8 stay.
    EXPECT_EQ(clean, "3,4,5,6,7,8\n") << "state " << state;
    const std::string original = "1,2,3,4,5,6,7,8,9,10\n";
    int failed = 0;
    // Every call; under ThreadSanitizer, which is about threads, every
    // tenth.
#if defined(__SANITIZE_THREAD__)
    const int stride = 10;
#else
    const int stride = 1;
#endif
    for (int n = 1; n <= calls; n += stride) {
        reset();
        CountingDriver::calls = 0;
        CountingDriver::failAt = n;
        {
            LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
            h = create(plugin, a, depth.p, &driver, &rc);
            // Cleared right after the creation, so that the destruction, the row query and the
            // second creation of the round run without a fault.
            CountingDriver::failAt = 0;
            if (h != nullptr) {
                // A failure the creation may ignore.
                EXPECT_EQ(destroy(plugin, h), 0) << n;
            } else {
                ++failed;
                EXPECT_EQ(rc, 2) << n;
                // A failed creation must also say so: at least one message is expected in the log.
                EXPECT_FALSE(log.all().empty()) << n;
            }
        }
        // These four checks follow both outcomes, the failed creation and the one that ignored the
        // fault and was destroyed.
        EXPECT_EQ(plugin.p->connectionList.count, 0) << n;
        EXPECT_EQ(buffersInUse(plugin), 0) << n;
        EXPECT_EQ(openFileCount(), files) << n;
        EXPECT_TRUE(driver.liveBuffers.empty()) << n;
        // Every deletion is committed on its own: what is left is the
        // clean run's rows and some of the others.
        const std::string left = rows(id);
        // Bounds the result from both sides. For example "2,3,4,5,6,7,8" passes as a restore
        // stopped between two deletions, while "4,5,6,7,8" fails because 3 belongs to the clean
        // result.
        EXPECT_TRUE(within(clean, left) && within(left, original)) << n << ": " << left;
        // Without the fault: the clean run's state.
        h = create(plugin, a, depth.p, &driver, &rc);
        ASSERT_NE(h, nullptr) << n;
        // The next number must match whatever the interrupted restore had already deleted;
        // otherwise a writer could continue at a different number after a failure.
        EXPECT_TRUE(pavo::writer_history::snEqual(h->nextSn, nextSn))
            << n << ": " << h->nextSn.low << " after " << left;
        EXPECT_EQ(h->sampleCount, sampleCount) << n;
        EXPECT_EQ(destroy(plugin, h), 0) << n;
        EXPECT_EQ(rows(id), clean) << n;
        // Stops at the first bad round, as the later ones would mostly repeat the same failure for
        // hundreds of calls.
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
    // Guards against a loop that proves nothing because the faults are ignored. With 300 calls and
    // a stride of 10 there are 30 rounds, and more than 15 of them must fail.
    EXPECT_GT(failed, calls / (2 * stride)) << "state " << state;
}

INSTANTIATE_TEST_SUITE_P(States, RestoreFaults, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &p) {
                             return p.param != 0 ? std::string("inMemory") : "database";
                         });

// Every counted ODBC call of a creation fails in turn, then every heap
// allocation: each creation returns 2 and leaves nothing behind.
TEST(OdbcHistory, EveryFailureOfACreationIsUndone) {
    Plugin plugin;
    DatabaseFolder folder;
    CountingDriver counting;
    // One connection (grouped commits) keeps each creation short; the
    // connection's own failures are undone by its own tests.
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;SyncPragma=OFF;")},
                 {"driver_ptr", counting.pointer()},
                 {"checkpoint_volume", "5"},
                 {"restore", "0"}};
    WriterProperty w;
    whmem::Driver driver;
    int rc = 0;
    // The baseline for the descriptor checks in all three loops below, taken before the first
    // connection is opened.
    const int files = openFileCount();
    CountingDriver::calls = 0;
    WriterHistoryOdbc *h = create(plugin, a, w.p, &driver, &rc);
    ASSERT_NE(h, nullptr);
    const int calls = CountingDriver::calls.load();
    EXPECT_EQ(destroy(plugin, h), 0);
    pavo::test::LogMasks quiet(PAVO_WriterHistory_Log_setBitmaps, 0);
    std::vector<int> tolerated;
    for (int n = 1; n <= calls; ++n) {
        CountingDriver::calls = 0;
        CountingDriver::failAt = n;
        h = create(plugin, a, w.p, &driver, &rc);
        if (h != nullptr) {
            // A failure the creation may ignore (the forced drop of a
            // durable-subscription table that is not there).
            tolerated.push_back(n);
            // Needed before the destruction on this path. After a failed creation the value may
            // stay, since the next round sets it anew.
            CountingDriver::failAt = 0;
            EXPECT_EQ(destroy(plugin, h), 0);
            continue;
        }
        EXPECT_EQ(rc, 2) << n;
        EXPECT_EQ(plugin.p->connectionList.count, 0) << n;
        EXPECT_EQ(buffersInUse(plugin), 0) << n;
        EXPECT_EQ(openFileCount(), files) << n;
        EXPECT_TRUE(driver.liveBuffers.empty()) << n;
    }
    // Exactly one call may fail unnoticed. A second one would mean that the creation has begun to
    // swallow an error.
    EXPECT_EQ(tolerated.size(), 1u) << calls;

    // A keyed writer with both acknowledgement kinds builds every
    // statement: every fifth call fails.
    WriterProperty keyed(true);
    keyed.p.appAckEnabled = 1;
    keyed.p.durableSubscriptionsEnabled = 1;
    // The loop above leaves failAt set when its last round fails, which would disturb the counting
    // run that follows.
    CountingDriver::failAt = 0;
    CountingDriver::calls = 0;
    h = create(plugin, a, keyed.p, &driver, &rc);
    ASSERT_NE(h, nullptr);
    const int keyedCalls = CountingDriver::calls.load();
    EXPECT_EQ(destroy(plugin, h), 0);
    for (int n = 1; n <= keyedCalls; n += 5) {
        CountingDriver::calls = 0;
        CountingDriver::failAt = n;
        // Unlike the first loop, no tolerated failure is allowed for here. The calls tried are 1,
        // 6, 11 and so on, so a change in the order or number of calls shifts which ones are
        // tested.
        EXPECT_EQ(create(plugin, a, keyed.p, &driver, &rc), nullptr) << n;
        EXPECT_EQ(rc, 2) << n;
        EXPECT_EQ(buffersInUse(plugin), 0) << n;
        EXPECT_EQ(openFileCount(), files) << n;
        EXPECT_TRUE(driver.liveBuffers.empty()) << n;
    }

    CountingDriver::failAt = 0;
    // Each heap allocation of the creation fails in turn, until one
    // creation no longer reaches the failure. SQLite may absorb a failed
    // allocation of its own; such a creation succeeds.
    for (int n = 1; n < 5000; ++n) {
        MOXOsapiHeap_setFailureCountdownI(n);
        h = create(plugin, a, w.p, &driver, &rc);
        // Must be read before the reset in the next line. A countdown of 0 means that the failure
        // was delivered. If a creation makes 40 allocations, n = 40 still reaches it and n = 41
        // does not, which ends the loop.
        const bool reached = MOXOsapiHeap_getFailureCountdownI() == 0;
        MOXOsapiHeap_setFailureCountdownI(0);
        if (h != nullptr) {
            EXPECT_EQ(destroy(plugin, h), 0) << n;
            if (!reached) {
                break;
            }
            continue;
        }
        // The same expectations as for failed ODBC calls: result 2, an empty connection list, no
        // pool or driver buffer out and no descriptor left open.
        EXPECT_EQ(rc, 2) << n;
        EXPECT_EQ(plugin.p->connectionList.count, 0) << n;
        EXPECT_EQ(buffersInUse(plugin), 0) << n;
        EXPECT_EQ(openFileCount(), files) << n;
        EXPECT_TRUE(driver.liveBuffers.empty()) << n;
    }
    EXPECT_TRUE(lockFree(folder.file()));
}

// Creations and destructions on one connection while its commit event
// fires every 10 ms (run under tsan).
TEST(OdbcHistory, CreationsAndDestructionsBesideTheCommitEvent) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn()}, {"shared", "1"}, {"checkpoint_period", "10"}};
    WriterProperty w;
    // Holds a reference to the shared connection throughout, so the histories in the loop join and
    // leave a live connection and its commit event is never stopped between rounds.
    WriterHistoryOdbc *anchor = create(plugin, a, w.p);
    ASSERT_NE(anchor, nullptr);
    for (int i = 0; i < 10; ++i) {
        MIGRtpsGuid g = kGuid;
        g.objectId = 0x300 + static_cast<uint32_t>(i);
        WriterHistoryOdbc *h = create(plugin, a, w.p, nullptr, nullptr, g);
        ASSERT_NE(h, nullptr);
        // Longer than the 10 ms period, so the event has time to fire while the new history
        // exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        EXPECT_EQ(destroy(plugin, h), 0);
        EXPECT_TRUE(lockFree(folder.file()));
    }
    EXPECT_EQ(destroy(plugin, anchor), 0);
    EXPECT_TRUE(lockFree(folder.file()));
}

// History A adds on a shared grouped connection whose commit event fires
// every 10 ms while another thread creates history B over stored rows that
// its restore prunes (run under tsan): every row A wrote is committed and
// stays, and B keeps the newest of its own.
TEST(OdbcHistory, ARestoreBesideAnotherHistorysWritesAndCommits) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=5000;")},
                 {"shared", "1"},
                 {"checkpoint_period", "10"}};
    AddProperty keepAll(true);
    MIGRtpsGuid guidB = kGuid;
    guidB.objectId = 0x402;
    const MOXNtpTime now{1, 0};
    // Adds one sample and gives its loan back; it is true when both return 0, and a failed add
    // skips the return. The caller must hold the area with the worker passed in, which is why the
    // lambda does not enter it.
    const auto add = [&](WriterHistoryOdbc *h, int k, REDAWorker *worker) {
        PAVO_WriterHistory_Plugin *pl = &plugin.p->base;
        PAVO_WriterHistory_Sample *s = nullptr;
        int count = 0;
        int removed = 0;
        const MIGRtpsKeyHash kh = key(k);
        return pl->addSample(pl, &count, &s, nullptr, nullptr, nullptr, h, 0, &kh, &now, nullptr,
                             nullptr, nullptr, nullptr, &now, 1, nullptr, nullptr, worker) == 0 &&
               pl->returnSampleLoan(pl, &removed, h, s, &now, worker) == 0;
    };
    whmem::Driver driver;
    WriterHistoryOdbc *b = create(plugin, a, keepAll.p, &driver, nullptr, guidB);
    ASSERT_NE(b, nullptr);
    const std::string tableB = "WS" + std::string(b->writerId);
    for (int n = 0; n < 12; ++n) {
        InArea held(plugin);
        // Alternating keys put the odd numbers 1 to 11 under key 1 and the even numbers 2 to 12
        // under key 2.
        ASSERT_TRUE(add(b, n % 2 + 1, plugin.workers.worker()));
    }
    // Leaves the twelve rows in the file for the second thread to restore.
    EXPECT_EQ(destroy(plugin, b), 0);
    WriterHistoryOdbc *h = create(plugin, a, keepAll.p, &driver);
    ASSERT_NE(h, nullptr);
    const std::string tableA = "WS" + std::string(h->writerId);
    AddProperty lastThree(true);
    lastThree.p.historyKind = 0;
    lastThree.p.historyDepth = 3;
    // The creating thread gets a worker of its own, because the main thread goes on using the
    // fixture's default one at the same time. For that reason the thread cannot go through create,
    // which uses the default worker.
    REDAWorker *restorer = plugin.workers.worker("restorer");
    std::atomic<bool> restored{false};
    WriterHistoryOdbc *again = nullptr;
    std::thread creator([&] {
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(restorer, nullptr, plugin.ea));
        PAVO_WriterHistory_Handle handle = nullptr;
        EXPECT_EQ(plugin.p->base.createHistory(&plugin.p->base, &handle, &lastThree.p,
                                               &driver.record, &guidB, &guidB, &a.seq, plugin.clock,
                                               plugin.clock, plugin.ea, restorer),
                  0);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(restorer, nullptr, plugin.ea));
        again = static_cast<WriterHistoryOdbc *>(handle);
        restored = true;
    });
    constexpr int kAdds = 200;
    for (int n = 0; n < kAdds; ++n) {
        // Entered anew for each add. Holding it across the loop would keep the other thread out
        // until the last add and leave nothing running side by side.
        InArea held(plugin);
        ASSERT_TRUE(add(h, n % 5 + 1, plugin.workers.worker())) << n;
    }
    // The join has to come before again is read, as that pointer is a plain variable written by
    // the other thread.
    creator.join();
    ASSERT_TRUE(restored.load());
    ASSERT_NE(again, nullptr);
    std::string stored = "?";
    // Rows become visible to the shell once the commit event has fired, so the count is polled
    // every 10 ms, up to 300 times, instead of being read once.
    for (int k = 0; k < 300 && stored != std::to_string(kAdds); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stored = folder.sqlite(folder.file(), "SELECT COUNT(*) FROM " + tableA + ";");
        // Cuts the trailing line end so that the text compares equal to the number. If nothing
        // else is in the string, npos + 1 wraps to 0 and the string becomes empty.
        stored.erase(stored.find_last_not_of('\n') + 1);
    }
    EXPECT_EQ(stored, std::to_string(kAdds));
    // Two keys with three samples each. In the table these are 7, 9, 11 for key 1 and 8, 10, 12
    // for key 2, the list checked at the end.
    EXPECT_EQ(again->sampleCount, 6);
    EXPECT_EQ(destroy(plugin, again), 0);
    EXPECT_EQ(destroy(plugin, h), 0);
    EXPECT_EQ(folder.sqlite(folder.file(), "SELECT group_concat(sn) FROM (SELECT sn FROM " +
                                               tableB + " ORDER BY sn);"),
              "7,8,9,10,11,12\n");
    EXPECT_TRUE(lockFree(folder.file()));
}

} // namespace

namespace {

// Four disposed rows and a cache of three: the iteration reads the table.
TEST(OdbcHistory, AnOverflowingDisposedInstanceCacheIteratesTheTable) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn("wh.db", "Timeout=200;")},
                 {"in_memory_state", "0"},
                 {"disposed_cache_max_size", "3"}};
    WriterProperty w(true);
    w.p.autopurgeDisposedInstanceDelay = MOXNtpTime{0, 0};
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    const std::string table = "WI" + std::string(h->writerId);
    // Rows 1 to 4 are marked disposed and row 5 is not, so a scan that ignored the flag would
    // return five keys.
    for (int n = 1; n <= 5; ++n) {
        // Key hashes in parameter form: 16 bytes, then the length 16 big-endian.
        char hex[41];
        // Two digits for n, thirty zeros and eight digits of length make 40 characters, and the
        // buffer of 41 leaves room for the terminator. The first byte alone tells the keys apart.
        std::snprintf(hex, sizeof hex, "%02X%030X00000010", n, 0);
        const std::string sql = "INSERT INTO " + table +
                                " (instance_key_hash,registered,disposed,key_data_0,"
                                "next_deadline_sec,next_deadline_frac,dispose,alive,"
                                "lastSourceTimestamp) VALUES (X'" +
                                hex + "',1," + (n == 5 ? "0" : "1") + ",NULL,0,0,0,0,0);";
        ASSERT_EQ(folder.sqlite(folder.file(), sql), "") << sql;
    }
    {
        InArea held(plugin);
        // The rows were inserted from outside, so the live history's cache does not know them
        // until it is reloaded here.
        ASSERT_EQ(WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(h), 1);
        const WriterHistoryOdbcDisposedInstanceCache &c = h->disposedInstanceCache;
        EXPECT_EQ(c.cached, 3);
        EXPECT_EQ(c.total, 4);
        // The cache can stand in for the table just when it holds every disposed instance. With 3
        // cached of 4 in total it cannot.
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(&c), 0);
        WriterHistoryOdbcDisposeInstanceIterator it{};
        ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &it), 1);
        // A position of -1 marks an iteration over the table; one over the cache starts at 0, as
        // checked further down.
        EXPECT_EQ(it.position, -1);
        std::vector<int> firsts;
        int hasNext = 0;
        MIGRtpsKeyHash k{};
        // The end is reported as success with hasNext at 0, so both values are tested: an error
        // and a normal end each leave the loop, and the list of keys below tells them apart.
        while (WriterHistoryOdbcDisposeInstanceIterator_advance(&it, &k, &hasNext) == 1 &&
               hasNext) {
            firsts.push_back(k.value[0]);
        }
        EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it), 1);
        // Sorted because the test does not depend on the order in which the table returns its
        // rows.
        std::sort(firsts.begin(), firsts.end());
        EXPECT_EQ(firsts, (std::vector<int>{1, 2, 3, 4}));
        // One uncached instance goes: totals match, the cache serves again.
        const MIGRtpsKeyHash gone = [&] {
            // Despite its name this receives the key that is not in the cache. Which three were
            // cached is not assumed: the loop looks for the one first byte from 1 to 4 that is
            // missing. The other bytes stay zero, as in the inserted rows.
            MIGRtpsKeyHash cached{};
            std::vector<int> in;
            for (int i = 0; i < c.cached; ++i) {
                in.push_back(c.entries[i].value[0]);
            }
            for (int n = 1; n <= 4; ++n) {
                if (std::find(in.begin(), in.end(), n) == in.end()) {
                    cached.value[0] = static_cast<unsigned char>(n);
                    cached.length = 16;
                }
            }
            return cached;
        }();
        // The key has no cached entry, so the total falls from 4 to 3 while the cached count stays
        // at 3, and the two agree again. c is a reference and sees the change.
        WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache, &gone);
        EXPECT_EQ(WriterHistoryOdbcDisposedInstanceCache_isValid(&c), 1);
        ASSERT_EQ(WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &it), 1);
        EXPECT_EQ(it.position, 0);
        EXPECT_EQ(WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it), 1);
    }
    EXPECT_TRUE(lockFree(folder.file()));
    // Outside the block above, because destroy enters the area itself.
    EXPECT_EQ(destroy(plugin, h), 0);
}

} // namespace

namespace {

TEST(OdbcHistory, TheWritersCryptoTokensAreCopiedIntoTheRow) {
    Plugin plugin;
    DatabaseFolder folder;
    Attributes a{{"dsn", folder.dsn()}};
    WriterProperty w;
    std::string tokens = "token-octets";
    w.p.cryptoTokens = tokens.data();
    w.p.cryptoTokensLength = static_cast<int32_t>(tokens.size());
    WriterHistoryOdbc *h = create(plugin, a, w.p);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->cryptoTokens, nullptr);
    // A different address shows that the history owns a copy and does not depend on the caller's
    // string after creation.
    EXPECT_NE(h->cryptoTokens, tokens.data());
    // Built with the explicit length, since the octets are counted and need no terminator.
    EXPECT_EQ(std::string(h->cryptoTokens, static_cast<size_t>(h->cryptoTokensLength)), tokens);
    // The history's copy of the property must not keep the caller's pointer, which may be gone
    // long before the history is.
    EXPECT_EQ(h->property.cryptoTokens, nullptr);
    // The cast makes the shell print the stored octets as text. The result is the length, 12 for
    // "token-octets", then the shell's column separator and the value.
    EXPECT_EQ(folder.sqlite(folder.file(), "SELECT crypto_tokens_length, CAST(crypto_tokens AS "
                                           "TEXT) FROM WH;"),
              "12|token-octets\n");
    // Without an open coherent or group set, the first numbers start out with the parts -1 and
    // 0xFFFFFFFF instead of a real sequence number.
    EXPECT_EQ(h->coherentSetFirstSn.high, -1);
    EXPECT_EQ(h->groupSetFirstSn.low, 0xFFFFFFFFu);
    EXPECT_EQ(destroy(plugin, h), 0);
}

} // namespace
