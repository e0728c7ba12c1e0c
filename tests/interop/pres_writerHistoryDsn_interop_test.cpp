// The connection string the writer history driver hands a durable history,
// checked against the external SQLite ODBC driver: for every journal and
// synchronization kind it opens a database file through unixODBC (a
// DSN-less connection) and SQLite reports the journal mode and the
// synchronous setting the kind asks for. Skipped when that driver is not
// installed.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "pres/writerHistoryDriver/writerHistoryDriverFixture.h"

using namespace whd;

namespace {

std::string sqliteDriver() {
    for (const char *c :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
          "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"}) {
        if (std::filesystem::exists(c)) {
            return c;
        }
    }
    return {};
}

// One connection through the driver manager; closed with the record.
struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool open = false;

    explicit Connection(const std::string &text) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
            !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
            !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
            return;
        }
        SQLCHAR out[1024];
        SQLSMALLINT n = 0;
        std::string in = text;
        open = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR *>(in.data()),
                                              SQL_NTS, out, sizeof out, &n, SQL_DRIVER_NOPROMPT));
    }
    ~Connection() {
        if (open) {
            SQLDisconnect(dbc);
        }
        if (dbc != SQL_NULL_HDBC) {
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, env);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The first column of the first row, as text; empty on failure.
    std::string scalar(const char *sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        std::string value;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
            return value;
        }
        std::string text = sql;
        SQLCHAR buffer[64] = {};
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS)) &&
            SQL_SUCCEEDED(SQLFetch(stmt)) &&
            SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length))) {
            value = reinterpret_cast<const char *>(buffer);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return value;
    }
};

std::string lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(WriterHistoryDriverDsn, EveryJournalAndSynchronizationKindOpensTheDatabaseAsAsked) {
    const std::string driver = sqliteDriver();
    if (driver.empty()) {
        GTEST_SKIP() << "the SQLite ODBC driver is not installed";
    }
    char pattern[] = "/tmp/pavo-whd-dsn-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    // SQLite's names for what each kind asks.
    const char *journals[] = {"delete", "truncate", "persist", "memory", "wal"};
    const char *synchronous[] = {"1", "2", "0"}; // NORMAL, FULL, OFF
    for (int32_t journal = 0; journal < 5; ++journal) {
        for (int32_t sync = 0; sync < 3; ++sync) {
            SCOPED_TRACE("journal kind " + std::to_string(journal) + ", synchronization kind " +
                         std::to_string(sync));
            const std::string file =
                (dir / ("h" + std::to_string(journal) + std::to_string(sync) + ".db")).string();
            FakeType type;
            FakeHistoryPlugin plugin;
            DriverInputs in;
            in.prefix = "dds.data_writer.history.odbc_plugin.builtin";
            in.property.storageSettings.enable = 1;
            in.property.storageSettings.fileName = const_cast<char *>(file.c_str());
            in.property.storageSettings.journalKind = journal;
            in.property.storageSettings.synchronizationKind = sync;
            in.property.storageSettings.writerInstanceCacheAllocation = {-1, -1, 1};
            in.property.storageSettings.writerSampleCacheAllocation = {32, -1, 1};
            DriverPtr d(in.make(type, &plugin.plugin));
            ASSERT_NE(d.get(), nullptr);
            const std::string dsn = plugin.attributes["dsn"];
            ASSERT_FALSE(dsn.empty());
            Connection c("DRIVER=" + driver + ";" + dsn);
            ASSERT_TRUE(c.open) << dsn;
            EXPECT_EQ(lower(c.scalar("PRAGMA journal_mode")), journals[journal]) << dsn;
            EXPECT_EQ(c.scalar("PRAGMA synchronous"), synchronous[sync]) << dsn;
            // The file the settings name is the database.
            EXPECT_EQ(c.scalar("CREATE TABLE t(x)"), "");
            EXPECT_TRUE(std::filesystem::exists(file)) << dsn;
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
