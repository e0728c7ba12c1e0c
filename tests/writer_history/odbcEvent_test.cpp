// The database plugin's event thread: adding and removing events, the
// handler waiting for the remover's exclusive area, and the commit event of
// a connection with a checkpoint period.
#include <chrono>
#include <thread>

#include "odbcPluginFixture.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_worker.h"

namespace {

using namespace whodbc;
using namespace std::chrono_literals;

// A history record of its own heap block (so that a handler touching it
// after it is gone is caught), over a connection.
struct History {
    WriterHistoryOdbc *h = nullptr;
    explicit History(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbcDatabaseConnection *c) {
        MOXOsapiHeap_allocateStructure(&h, struct WriterHistoryOdbc);
        h->plugin = plugin;
        h->connection = c;
        h->ackPeriod = MOXNtpTime{0, 0x0CCCCCCCu}; // about 50 ms
        h->refreshPeriod = h->ackPeriod;
    }
    void free() {
        MOXOsapiHeap_freeStructure(h);
        h = nullptr;
    }
    ~History() {
        if (h != nullptr) {
            free();
        }
    }
};

template <class F> bool waitFor(F condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(OdbcEvent, RemovingWhatWasNeverPostedSucceeds) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", "10"}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    History history(plugin.p, c);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->ackListener, nullptr), 1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->refreshListener, nullptr),
              1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->commitListener, nullptr),
              1);
    // A connection without the writers' area gets no commit event.
    {
        Attributes noArea{{"dsn", folder.dsn()}, {"checkpoint_period", "100"}};
        LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
        EXPECT_EQ(
            WriterHistoryOdbcPlugin_obtainDatabaseConnection(plugin.p, nullptr, &noArea.seq, 0),
            nullptr);
        EXPECT_TRUE(log.contains("writer queue EA")) << log.all();
    }
    MOXEventListener stray{nullptr};
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &stray, nullptr), 0);
    EXPECT_TRUE(log.contains("BAD PARAMETER FAILURE")) << log.all();
    plugin.release(c);
}

// The remover holds the writer's exclusive area while the handler waits for
// it: the removal completes at once, the history goes, and the handler then
// drops the event without touching it.
TEST(OdbcEvent, AHandlerParkedOnTheRemoversAreaDropsTheEvent) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", "10"}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    History history(plugin.p, c);
    REDAWorker *worker = plugin.workers.worker();
    ASSERT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, plugin.ea));
    ASSERT_EQ(
        WriterHistoryOdbcPlugin_addEvent(plugin.p, history.h, nullptr, &plugin.p->ackListener), 1);
    WriterHistoryOdbcEvent *e = history.h->ackEvent;
    ASSERT_NE(e, nullptr);
    // Keep the record for the checks below.
    pavo::fetchAdd(e->references, 1);
    ASSERT_TRUE(waitFor([&] { return pavo::loadAcquire(e->parked) == 1; }));
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->ackListener, worker), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(history.h->ackEvent, nullptr);
    history.free();
    ASSERT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, plugin.ea));
    EXPECT_TRUE(
        waitFor([&] { return pavo::loadAcquire(e->state) == WRITER_HISTORY_ODBC_EVENT_STOPPED; }));
    EXPECT_TRUE(waitFor([&] { return pavo::loadAcquire(e->references) == 1; }));
    // The handler never reached the history's work.
    EXPECT_FALSE(log.contains("change app ack state")) << log.all();
    {
        pavo::osapi::PthreadMutexGuard<> lock(&plugin.p->eventRecordMutex);
        REDAInlineList_removeNodeEA(&plugin.p->eventRecords, &e->node);
    }
    MOXOsapiHeap_freeStructure(e);
    plugin.release(c);
}

// Without the area held elsewhere a removal waits for the handler, which
// drops the event at once.
TEST(OdbcEvent, ARemovalCompletesThroughTheHandler) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", "10"}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    History history(plugin.p, c);
    history.h->refreshPeriod = MOXNtpTime{3600, 0};
    ASSERT_EQ(
        WriterHistoryOdbcPlugin_addEvent(plugin.p, history.h, nullptr, &plugin.p->refreshListener),
        1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->refreshListener,
                                                  plugin.workers.worker()),
              1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    plugin.release(c);
}

TEST(OdbcEvent, TheCommitEventCommitsOncePerPeriod) {
    DatabaseFolder folder;
    Plugin plugin;
    CountingDriver driver;
    Attributes a{
        {"dsn", folder.dsn()}, {"driver_ptr", driver.pointer()}, {"checkpoint_period", "200"}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a, 1);
    ASSERT_NE(c, nullptr);
    CountingDriver::commits = 0;
    std::this_thread::sleep_for(1100ms);
    const int commits = CountingDriver::commits;
    EXPECT_GE(commits, 2);
    EXPECT_LE(commits, 8);
    EXPECT_EQ(pavo::loadAcquire(c->failed), 0);

    // Two histories on the connection: one going keeps the other's commits.
    WriterHistoryOdbcDatabaseConnection *again = plugin.connect(a, 1);
    ASSERT_EQ(again, c);
    EXPECT_EQ(c->referenceCount, 2);
    History first(plugin.p, c), second(plugin.p, c);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(first.h, &plugin.p->commitListener, nullptr), 1);
    plugin.release(c);
    CountingDriver::commits = 0;
    std::this_thread::sleep_for(700ms);
    EXPECT_GE(CountingDriver::commits.load(), 1);
    EXPECT_EQ(WriterHistoryOdbc_refusesOperations(second.h), 0);

    // A failed commit loses what was written since the last one: the
    // connection's histories refuse from then on.
    CountingDriver::failCommits = true;
    EXPECT_TRUE(waitFor([&] { return pavo::loadAcquire(c->failed) == 1; }));
    CountingDriver::failCommits = false;
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    EXPECT_EQ(WriterHistoryOdbc_refusesOperations(second.h), 1);
    EXPECT_TRUE(
        log.contains("Operations on the ODBC writer history are not allowed due to previous error"))
        << log.all();

    // The last use takes the event with it.
    plugin.release(c);
    CountingDriver::commits = 0;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(CountingDriver::commits.load(), 0);
}

// The failed latch rolls a grouped connection back, so that it keeps no
// write lock, and marks it failed.
TEST(OdbcEvent, TheFailedLatchRollsBackGroupedConnections) {
    DatabaseFolder folder;
    Plugin plugin;
    for (const char *volume : {"1", "10"}) {
        Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", volume}};
        WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
        ASSERT_NE(c, nullptr);
        auto exec = [&](void *dbc, const char *sql) {
            SQLHSTMT st = nullptr;
            c->odbcDriver.allocStmt(dbc, &st);
            const SQLRETURN rc = c->odbcDriver.execDirect(st, (SQLCHAR *)sql, SQL_NTS);
            c->odbcDriver.freeStmt(st, SQL_DROP);
            return SQL_SUCCEEDED(rc);
        };
        ASSERT_TRUE(exec(c->autocommitHandle, "CREATE TABLE IF NOT EXISTS t (v INTEGER)"));
        if (c->autocommitMode == 0) {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        }
        ASSERT_TRUE(exec(c->manualCommitHandle, "INSERT INTO t VALUES (1)"));
        History history(plugin.p, c);
        WriterHistoryOdbc_setFailed(history.h);
        EXPECT_EQ(history.h->failed, 1);
        EXPECT_EQ(pavo::loadAcquire(c->failed), c->autocommitMode == 0 ? 1 : 0) << volume;
        if (c->autocommitMode == 0) {
            // Rolled back: another writer gets the database at once.
            EXPECT_EQ(folder.sqlite(folder.file(), "INSERT INTO t VALUES (2); SELECT count(*) "
                                                   "FROM t WHERE v = 1;"),
                      "0\n");
        } else {
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_ROLLBACK);
        }
        plugin.release(c);
    }
}

} // namespace

namespace {

// A failing acknowledgement handler latches the history and drops its
// event: nothing runs again, and the history refuses from then on.
TEST(OdbcEvent, AFailedAcknowledgementLatchesTheHistory) {
    DatabaseFolder folder;
    Plugin plugin;
    Attributes a{{"dsn", folder.dsn()}, {"checkpoint_volume", "10"}};
    WriterHistoryOdbcDatabaseConnection *c = plugin.connect(a);
    ASSERT_NE(c, nullptr);
    History history(plugin.p, c);
    LogCapture log(PAVO_WriterHistory_Log_setBitmaps);
    ASSERT_EQ(
        WriterHistoryOdbcPlugin_addEvent(plugin.p, history.h, nullptr, &plugin.p->ackListener), 1);
    // Writing acknowledgements is not built yet: the first firing fails.
    EXPECT_TRUE(waitFor([&] { return pavo::loadAcquire(history.h->failed) == 1; }));
    EXPECT_TRUE(log.waitCount("change app ack state", 1));
    EXPECT_TRUE(waitFor([&] {
        return pavo::loadAcquire(history.h->ackEvent->state) == WRITER_HISTORY_ODBC_EVENT_STOPPED;
    }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.count("change app ack state"), 1) << log.all();
    EXPECT_EQ(WriterHistoryOdbc_refusesOperations(history.h), 1);
    // The grouped connection was rolled back and refuses its other histories.
    EXPECT_EQ(pavo::loadAcquire(c->failed), 1);
    EXPECT_EQ(WriterHistoryOdbcPlugin_removeEvent(history.h, &plugin.p->ackListener, nullptr), 1);
    plugin.release(c);
}

} // namespace
