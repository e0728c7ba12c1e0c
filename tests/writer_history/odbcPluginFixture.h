// Fixtures of the database plugin tests: a plugin with or without its event
// thread, attribute sequences, a writer property, a SQLite file in a fresh
// folder, and a registered entry-point table over the driver manager that
// counts its calls and can fail one of them.
#ifndef tests_writer_history_odbcPluginFixture_h
#define tests_writer_history_odbcPluginFixture_h
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sql.h>
#include <sqlext.h>
#include <string>
#include <utility>
#include <vector>

#include "clock/clock_clock.h"
#include "odbc/Odbc.h"
#include "support/logCapture.h"
#include "support/workerDatabase.h"
#include "writer_history/writer_history_log.h"
#include "writer_history/writer_history_odbc.h"

namespace whodbc {

using pavo::test::LogCapture;

// The redirect appended to the command folds standard error into the result, so a tool that fails
// yields its error text where a caller expects output such as "ok\n". The exit status is dropped,
// and a popen that fails gives an empty string.
inline std::string run(const std::string &command) {
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    // Output longer than 255 characters arrives in pieces and is joined again by the append.
    char buf[256];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        out += buf;
    }
    pclose(p);
    return out;
}

// The count takes in the "." and ".." entries and the descriptor opendir itself holds: three open
// files give 3 + 2 + 1 = 6. That surplus is the same at every call, so compare two results with
// each other and not with an expected number. An unreadable folder gives 0.
inline int openFileCount() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (d != nullptr && readdir(d) != nullptr) {
        ++n;
    }
    if (d != nullptr) {
        closedir(d);
    }
    return n;
}

// The names of the process's threads.
inline std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this open, so a name file that can't be opened
        // is skipped.
        std::FILE *f = std::fopen((entry.path() / "comm").c_str(), "r");
        if (f == nullptr) {
            continue;
        }
        char name[64] = {};
        if (std::fgets(name, sizeof name, f) != nullptr) {
            std::string s(name);
            // The kernel ends the name with a newline. It has to go, or a comparison with the end
            // of a name would fail.
            if (!s.empty() && s.back() == '\n') {
                s.pop_back();
            }
            names.push_back(s);
        }
        std::fclose(f);
    }
    return names;
}

// Owns one attribute sequence from its initializer to its finalize. Copying is deleted because two
// objects would finalize the same sequence.
struct Attributes {
    PAVO_WriterHistory_AttributeSeq seq = PAVO_WRITER_HISTORY_ATTRIBUTE_SEQ_INITIALIZER;
    Attributes() = default;
    Attributes(std::initializer_list<std::pair<const char *, std::string>> list) {
        for (const auto &[name, value] : list) {
            set(name, value);
        }
    }
    // A name may be set again over an earlier value, and the tests rely on the later one taking
    // effect: the attribute table sets in_memory_state to "3" over a "0" already in the list and
    // expects the refusal.
    void set(const char *name, const std::string &value) {
        PAVO_WriterHistory_AttributeSeq_assert_attribute(&seq, 1, name, value.c_str());
    }
    ~Attributes() { PAVO_WriterHistory_AttributeSeq_finalize(&seq); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
};

// Base property of the tests: fields not named here stay zero, and the limits of -1 mean
// unlimited. With this initialSn the first half of the creation is expected to set nextSn to 1.
inline PAVO_WriterHistory_Property property() {
    PAVO_WriterHistory_Property p{};
    p.initialSamples = 1;
    p.maxSamples = -1;
    p.initialInstances = 1;
    p.maxInstances = -1;
    p.sessionCount = 1;
    p.initialSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
    return p;
}

// A keyed or unkeyed writer property with one encapsulation.
struct WriterProperty {
    MOXEncapsulationInfo encapsulation{0, 0, 0, 0};
    PAVO_WriterHistory_BufferProperty sampleSize{256, 4};
    PAVO_WriterHistory_BufferProperty keySize{16, 4};
    // Its pointers are set below to the three members above, so p may be used only while this
    // object lives, and a copy's p would still point into the object it was copied from.
    PAVO_WriterHistory_Property p = property();
    explicit WriterProperty(bool keyed = false) {
        // singleInstance is the inverse of keyed: an unkeyed writer has one instance.
        p.singleInstance = keyed ? 0 : 1;
        p.encapsulations = &encapsulation;
        p.encapsulationCount = 1;
        p.sampleSerializedDataSize = &sampleSize;
        p.instanceKeyDataSize = &keySize;
        p.sampleInlineQosSize = {64, 8};
        // Infinite times keep deadlines, lifespans and the two purge delays from running out
        // during a test.
        p.deadline = MOX_NTP_TIME_INFINITE;
        p.lifespan = MOX_NTP_TIME_INFINITE;
        p.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
        p.autopurgeUnregisteredInstanceDelay = MOX_NTP_TIME_INFINITE;
        p.maxRemoteReaders = -1;
        p.appAckRemoteReaderCount = -1;
        p.initialVirtualWriters = 1;
        p.maxVirtualWriters = -1;
    }
};

// A SQLite file in a fresh folder and its attribute-list DSN.
struct DatabaseFolder {
    std::filesystem::path dir;
    DatabaseFolder() {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/pavo-whplugin-XXXXXX";
        dir = mkdtemp(pattern);
    }
    // Every database file the test made is sound for sqlite3.
    ~DatabaseFolder() {
        // Locals are destroyed in reverse order, so a folder declared before its plugin is checked
        // after the plugin has gone and closed its files. The check is an EXPECT, so a damaged
        // file is reported and the folder is still removed.
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() == ".db") {
                EXPECT_EQ(sqlite(entry.path().string(), "PRAGMA integrity_check;"), "ok\n")
                    << entry.path();
            }
        }
        std::filesystem::remove_all(dir);
    }
    std::string file(const char *name = "wh.db") const { return (dir / name).string(); }
    // The extra text follows the closing semicolon and brings its own: dsn("wh.db", "StepAPI=1;")
    // ends in "wh.db;StepAPI=1;".
    std::string dsn(const char *name = "wh.db", const char *extra = "") const {
        return std::string("Vacuum=NONE;Database=") + file(name) + ";" + extra;
    }
    // The query stands in double quotes on a shell line, so it must hold no double quote, dollar
    // sign or backquote. Errors of sqlite3 come back in the result as well, which makes an exact
    // comparison fail on them.
    std::string sqlite(const std::string &fileName, const std::string &query) const {
        return run("sqlite3 '" + fileName + "' \"" + query + "\"");
    }
};

// A plugin, with its event thread when threaded.
struct Plugin {
    // Members are destroyed after the destructor's body, so the worker factory and the two areas
    // outlast the plugin and the event thread that was given them.
    pavo::test::WorkerDatabase workers;
    MOXClock *clock = MOXMonotonicClock_new();
    WriterHistoryOdbcPluginEventThreadSettings settings{};
    WriterHistoryOdbcPlugin *p = nullptr;
    REDAExclusiveArea *ea = nullptr;
    REDAExclusiveArea *otherEa = nullptr;

    explicit Plugin(bool threaded = true, const Attributes *attributes = nullptr) {
        PAVO_WriterHistory_Plugin *base = nullptr;
        EXPECT_EQ(PAVO_WriterHistory_OdbcPlugin_create(&base), 0);
        // The cast holds because base lies at the start of the plugin object; the tests go back
        // the other way with &p->base.
        p = reinterpret_cast<WriterHistoryOdbcPlugin *>(base);
        settings.workerFactory = workers.factory();
        settings.clock = clock;
        settings.guidPrefix[0] = 0x01020304u;
        Attributes none;
        // The last parameter is typed as a worker but carries the thread settings. Null there
        // means no event thread, and null attributes are replaced by an empty sequence.
        EXPECT_EQ(base->initialize(base, attributes != nullptr ? &attributes->seq : &none.seq,
                                   threaded ? reinterpret_cast<REDAWorker *>(&settings) : nullptr),
                  0);
        // Two distinct areas let a test ask for the same DSN under different keys.
        ea = workers.area(10, "writer queue");
        otherEa = workers.area(10, "other writer queue");
    }
    ~Plugin() {
        if (p != nullptr) {
            // The plugin is destroyed before the clock, because its event thread was given that
            // clock.
            EXPECT_EQ(p->base.destroy(&p->base), 0);
        }
        MOXMonotonicClock_delete(clock);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Without an area the plugin's own ea is used. Shared 0 asks for a private connection; shared
    // 1 may return a listed one with its reference count raised. Null means refused, and every
    // other result has to be released once per call.
    WriterHistoryOdbcDatabaseConnection *connect(const Attributes &a, int shared = 0,
                                                 REDAExclusiveArea *area = nullptr) {
        return WriterHistoryOdbcPlugin_obtainDatabaseConnection(p, area != nullptr ? area : ea,
                                                                &a.seq, shared);
    }
    // Expects the clean result 1. A test that wants a failing release calls the cleanup function
    // itself.
    void release(WriterHistoryOdbcDatabaseConnection *c) {
        EXPECT_EQ(WriterHistoryOdbcPlugin_cleanupDatabaseConnection(p, c, 0, 0), 1);
    }
    // Runs only the first half of the creation and puts its code in result. The caller takes a
    // history that isn't null down with WriterHistoryOdbc_undoCreation.
    WriterHistoryOdbc *history(const Attributes &a, int *result,
                               const PAVO_WriterHistory_Property &prop = property()) {
        const MIGRtpsGuid g{0x01010101u, 0x02020202u, 0x03u, 0x102u};
        return WriterHistoryOdbcPlugin_createHistoryFirstHalf(p, result, &prop, nullptr, &g, &a.seq,
                                                              clock, ea);
    }
};

// A registered table over the driver manager whose calls are counted; the
// call numbered failAt (from 1) returns SQL_ERROR, and commits fail while
// failCommits is set.
struct CountingDriver {
    // The counters are static because the table holds plain function pointers, and only lambdas
    // without captures convert to those. Hence one CountingDriver at a time: a second one would
    // reset and share these values.
    static inline std::atomic<int> calls{0};
    static inline std::atomic<int> commits{0};
    static inline std::atomic<int> failAt{0};
    static inline std::atomic<bool> failCommits{false};
    static inline std::atomic<int> disconnects{0};
    static inline std::atomic<int> freedConnections{0};
    // Connection handles allocated and not yet freed.
    static inline std::atomic<int> liveConnections{0};
    // Executions, and the most rows one execution's cursor gave.
    static inline std::atomic<int> executes{0};
    static inline std::atomic<int> maxRowsPerExecute{0};
    // Guards the two maps and the update of the row maximum below, since the entry points can be
    // called from the event thread too.
    static inline std::mutex rowsMutex;
    static inline std::map<SQLHSTMT, int> rowsSinceExecute;
    static inline std::map<SQLHSTMT, int> executesOf;
    DLDRIVEROdbc table{};

    // Counts and compares in one step. With failAt 3, calls 1 and 2 pass, call 3 fails and call 4
    // passes again, so the cleanup after a failure reaches the real driver. failAt 0 fails
    // nothing, as the first call is number 1.
    static bool fails() { return ++calls == failAt.load(); }
    static void executed(SQLHSTMT s) {
        ++executes;
        std::lock_guard<std::mutex> lock(rowsMutex);
        // A new execution starts its row count again, while executesOf keeps adding up for the
        // handle.
        rowsSinceExecute[s] = 0;
        ++executesOf[s];
    }
    static int executionsOf(SQLHSTMT s) {
        std::lock_guard<std::mutex> lock(rowsMutex);
        return executesOf[s];
    }
    static void fetched(SQLHSTMT s) {
        std::lock_guard<std::mutex> lock(rowsMutex);
        // Three rows after one execution and two after the next leave the maximum at 3. The
        // comparison and the store happen under the lock, so a smaller count can't overwrite a
        // larger one.
        const int n = ++rowsSinceExecute[s];
        if (n > maxRowsPerExecute) {
            maxRowsPerExecute = n;
        }
    }

    CountingDriver() {
        // Every counter and switch starts afresh, since the static values would otherwise carry
        // over from an earlier test.
        calls = 0;
        commits = 0;
        failAt = 0;
        failCommits = false;
        disconnects = 0;
        freedConnections = 0;
        liveConnections = 0;
        executes = 0;
        maxRowsPerExecute = 0;
        {
            std::lock_guard<std::mutex> lock(rowsMutex);
            rowsSinceExecute.clear();
            executesOf.clear();
        }
        // The library word lets the connect code find SQLDriverConnect.
        table.library = dlopen("libodbc.so.2", RTLD_NOW);
        table.allocConnect = [](SQLHENV e, SQLHDBC *c) {
            // Only a successful allocation counts as live, so a nonzero liveConnections at the end
            // of a test means a handle was left behind.
            const SQLRETURN rc = fails() ? SQLRETURN(SQL_ERROR) : SQLAllocConnect(e, c);
            if (SQL_SUCCEEDED(rc)) {
                ++liveConnections;
            }
            return rc;
        };
        // The cast keeps the return type SQLRETURN. SQL_ERROR is a plain int, which would make the
        // lambda return int and no longer fit the slot.
        table.allocEnv = [](SQLHENV *e) { return fails() ? SQLRETURN(SQL_ERROR) : SQLAllocEnv(e); };
        table.allocStmt = [](SQLHDBC c, SQLHSTMT *s) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLAllocStmt(c, s);
        };
        table.bindCol = [](SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT t, SQLPOINTER v, SQLLEN l,
                           SQLLEN *i) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLBindCol(s, n, t, v, l, i);
        };
        table.bindParameter = [](SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c,
                                 SQLSMALLINT t, SQLULEN size, SQLSMALLINT d, SQLPOINTER v, SQLLEN l,
                                 SQLLEN *i) {
            return fails() ? SQLRETURN(SQL_ERROR)
                           : SQLBindParameter(s, n, io, c, t, size, d, v, l, i);
        };
        table.connect = [](SQLHDBC c, SQLCHAR *d, SQLSMALLINT dl, SQLCHAR *u, SQLSMALLINT ul,
                           SQLCHAR *pw, SQLSMALLINT pl) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLConnect(c, d, dl, u, ul, pw, pl);
        };
        table.disconnect = [](SQLHDBC c) {
            // Counts attempts, including one that is about to fail.
            ++disconnects;
            return fails() ? SQLRETURN(SQL_ERROR) : SQLDisconnect(c);
        };
        // Left uncounted, so reading the diagnostics of a failed call neither shifts the numbering
        // nor fails itself.
        table.error = SQLError;
        table.execDirect = [](SQLHSTMT s, SQLCHAR *t, SQLINTEGER l) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLExecDirect(s, t, l);
        };
        table.execute = [](SQLHSTMT s) {
            if (fails()) {
                return SQLRETURN(SQL_ERROR);
            }
            // Noted before the driver runs, so the row count is zero ahead of any fetch.
            // Executions the driver itself refuses are counted too.
            executed(s);
            return SQLExecute(s);
        };
        table.fetch = [](SQLHSTMT s) {
            if (fails()) {
                return SQLRETURN(SQL_ERROR);
            }
            const SQLRETURN rc = SQLFetch(s);
            // The end of the rows, SQL_NO_DATA, is not a success and adds no row.
            if (SQL_SUCCEEDED(rc)) {
                fetched(s);
            }
            return rc;
        };
        table.freeConnect = [](SQLHDBC c) {
            // freedConnections counts attempts, while liveConnections drops only once the handle
            // is really freed.
            ++freedConnections;
            const SQLRETURN rc = fails() ? SQLRETURN(SQL_ERROR) : SQLFreeConnect(c);
            if (SQL_SUCCEEDED(rc)) {
                --liveConnections;
            }
            return rc;
        };
        table.freeEnv = [](SQLHENV e) { return fails() ? SQLRETURN(SQL_ERROR) : SQLFreeEnv(e); };
        // Statement frees go straight to the driver manager, so they take no call number and can't
        // be made to fail.
        table.freeStmt = SQLFreeStmt;
        table.getInfo = [](SQLHDBC c, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT *l) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLGetInfo(c, t, v, n, l);
        };
        table.prepare = [](SQLHSTMT s, SQLCHAR *t, SQLINTEGER l) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLPrepare(s, t, l);
        };
        table.rowCount = SQLRowCount;
        table.setConnectOption = [](SQLHDBC c, SQLUSMALLINT o, SQLULEN v) {
            return fails() ? SQLRETURN(SQL_ERROR) : SQLSetConnectOption(c, o, v);
        };
        table.transact = [](SQLHENV e, SQLHDBC c, SQLUSMALLINT k) {
            if (k == SQL_COMMIT) {
                ++commits;
                // A commit refused here returns before fails() and so takes no call number.
                // Rollbacks are not touched by the switch and still reach the driver.
                if (failCommits) {
                    return SQLRETURN(SQL_ERROR);
                }
            }
            return fails() ? SQLRETURN(SQL_ERROR) : SQLTransact(e, c, k);
        };
        // The plugin accepts a driver_ptr only for a registered table, and it is registered by
        // address, so the object must stay where it is; copying is deleted for that reason.
        EXPECT_EQ(PAVO_WriterHistory_OdbcPlugin_registerDriver(&table), 1);
    }
    ~CountingDriver() {
        // Unregistering comes before the library is closed, so no registered table is left with a
        // closed library. Connections made through the table have to be released by then.
        PAVO_WriterHistory_OdbcPlugin_unregisterDriver(&table);
        if (table.library != nullptr) {
            dlclose(table.library);
        }
    }
    CountingDriver(const CountingDriver &) = delete;
    CountingDriver &operator=(const CountingDriver &) = delete;

    // Gives the table's address in the text form the driver_ptr attribute takes, valid while this
    // object lives.
    std::string pointer() const {
        char text[32];
        std::snprintf(text, sizeof text, "%p", static_cast<const void *>(&table));
        return text;
    }
};

} // namespace whodbc

#endif
