// Connection strings of persistent storage settings, shared database
// connections and virtual GUIDs, through the installed ODBC driver manager
// and SQLite ODBC driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "osapi/osapi_heap.h"
#include "pres/pres_odbc.h"
#include "support/commandOutput.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
namespace fs = std::filesystem;

// Runs the persistent storage code against real SQLite databases, from the settings through the
// connection string to an open connection. The fixture gives each test its own temporary directory
// and a connection group created on first use, and removes both afterwards, the group first.
// Results are checked from outside as well: through SQL on the open connection, the number of open
// file descriptors, the captured log and files prepared with the sqlite3 program. One test skips
// the driver manager and loads the driver from this path.
const char *const kDirectDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The driver manager, its ini-file library and the driver keep a few blocks
// in their globals for the process; held loaded here, they stay reachable
// after the tests unload them.
[[maybe_unused]] void *const kPinnedManager = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedIni = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
// If a library is not installed, dlopen returns null and nothing else happens, because no code
// reads these pointers.
[[maybe_unused]] void *const kPinnedDriver = dlopen(kDirectDriver, RTLD_NOW | RTLD_NODELETE);

// Owns a string made by PRESPersistentStorageSettings_toDSN and frees it with the matching heap
// call. Copying is disabled because two owners would free the same text twice.
struct Dsn {
    explicit Dsn(char *text) : text(text) {}
    ~Dsn() { MOXOsapiHeap_freeString(text); }
    Dsn(const Dsn &) = delete;
    Dsn &operator=(const Dsn &) = delete;
    char *text;
};

// The defaults give journal mode WAL, synchronization FULL and no vacuum. The file names are
// borrowed, not copied, so their strings must outlive the last use of the result. A temporary from
// file(...) is long enough when the settings are passed on in the same expression.
PRESPersistentStorageSettings settings(const char *file, int journal = 4, int sync = 1,
                                       int vacuum = 0, const char *trace = nullptr) {
    PRESPersistentStorageSettings s{};
    s.enable = 1;
    s.fileName = const_cast<char *>(file);
    s.traceFileName = const_cast<char *>(trace);
    s.journalKind = journal;
    s.synchronizationKind = sync;
    s.vacuum = vacuum;
    return s;
}

// Reading the directory opens a descriptor that is counted too. The number is therefore useful
// only when compared with another result of this function.
int openFds() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// The first column of the first row of a query through the connection.
std::string queryOne(PRESOdbcDatabaseConnection *c, const char *sql) {
    const DLDRIVEROdbc &d = c->driver;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    // No statement exists yet at this point, so there is nothing to free on this way out.
    if (d.allocStmt(c->connection, &statement) != SQL_SUCCESS) {
        return "<no statement>";
    }
    char value[256] = {};
    SQLLEN indicator = 0;
    // Stays in place unless every step below succeeds, so a failed query shows up as a mismatch in
    // the caller's comparison and not as an empty value.
    std::string out = "<failed>";
    // The column is bound after the query has run but before the fetch, which is what fills the
    // buffer. A negative indicator means NULL, and one of 256 or more means the text was cut
    // short. Both count as failures.
    if (SQL_SUCCEEDED(d.execDirect(statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)),
                                   SQL_NTS)) &&
        SQL_SUCCEEDED(d.bindCol(statement, 1, SQL_C_CHAR, value, sizeof value, &indicator)) &&
        SQL_SUCCEEDED(d.fetch(statement)) && indicator >= 0 &&
        static_cast<size_t>(indicator) < sizeof value) {
        out.assign(value, static_cast<size_t>(indicator));
    }
    // Reached on success and on failure. The statement has to be dropped before its connection can
    // be closed properly.
    d.freeStmt(statement, SQL_DROP);
    return out;
}

class OdbcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pres-odbc-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The group goes first, so the databases are closed before their directory is removed. The
        // pointer is null when a test never asked for a group or has deleted it already.
        PRESOdbcDatabaseConnectionGroup_delete(group_);
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up cannot end the test
        // run.
        fs::remove_all(dir_, ignored);
    }
    std::string file(const char *name) const { return dir_ + "/" + name; }
    // Created on first use and then kept, so all connections of a test are looked up in the same
    // group.
    PRESOdbcDatabaseConnectionGroup *group() {
        if (group_ == nullptr) {
            group_ = PRESOdbcDatabaseConnectionGroup_new();
        }
        return group_;
    }
    // Goes the way a caller would: settings to text, then text to a connection in the group. Null
    // means that either of the two steps failed. The group owns the connection, so tests do not
    // close it.
    PRESOdbcDatabaseConnection *assertFor(const PRESPersistentStorageSettings &s) {
        Dsn dsn(PRESPersistentStorageSettings_toDSN(&s));
        if (dsn.text == nullptr) {
            return nullptr;
        }
        return PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(group(), dsn.text, nullptr,
                                                                        nullptr, nullptr, nullptr);
    }
    // Runs the sqlite3 program through the shell, and creates the file if needed. Path and SQL are
    // wrapped in single quotes, so spaces are fine but neither may contain a single quote. A
    // failed assertion here leaves only this helper, not the calling test.
    void sqlite(const std::string &path, const std::string &sql) {
        ASSERT_EQ(std::system(("sqlite3 '" + path + "' '" + sql + "'").c_str()), 0) << sql;
    }

    std::string dir_;
    PRESOdbcDatabaseConnectionGroup *group_ = nullptr;
};

TEST(PersistentStorageDsn, Texts) {
    const std::string prefix = "StepAPI=0;Timeout=60000;SyncPragma=";
    // Each text is compared as a whole, so the order of the attributes and the repeated NoWCHAR
    // are part of what is expected. Tracefile appears only for a name that is neither null nor
    // empty, as the rows with "t.log" and "" show.
    struct Case {
        PRESPersistentStorageSettings s;
        std::string text;
    } cases[] = {
        {settings("/tmp/s.db", 4, 1, 0),
         prefix + "FULL;Vacuum=NONE;NoTXN=0;ShortNames=0;LongNames=0;NoCreat=0;JournalMode=WAL;"
                  "NoWCHAR=0;NoWCHAR=0;Database=/tmp/s.db"},
        {settings("/tmp/s.db", 4, 1, 0, "t.log"),
         prefix + "FULL;Vacuum=NONE;NoTXN=0;ShortNames=0;LongNames=0;NoCreat=0;JournalMode=WAL;"
                  "NoWCHAR=0;NoWCHAR=0;Database=/tmp/s.db;Tracefile=t.log"},
        {settings("x.db", 7, 2, 1, ""),
         prefix + "OFF;Vacuum=FULL;NoTXN=0;ShortNames=0;LongNames=0;NoCreat=0;JournalMode=OFF;"
                  "NoWCHAR=0;NoWCHAR=0;Database=x.db"},
        {settings("x.db", 2, 0, 0),
         prefix + "NORMAL;Vacuum=NONE;NoTXN=0;ShortNames=0;LongNames=0;NoCreat=0;"
                  "JournalMode=PERSIST;NoWCHAR=0;NoWCHAR=0;Database=x.db"},
    };
    for (const auto &c : cases) {
        Dsn dsn(PRESPersistentStorageSettings_toDSN(&c.s));
        ASSERT_NE(dsn.text, nullptr);
        EXPECT_EQ(dsn.text, c.text);
    }
    // The same number is tried as both kinds. Values outside the known range fall back to OFF: -1
    // does so for both, and 3 and 4 do so for synchronization, which knows only 0 to 2.
    const struct {
        int kind;
        const char *journal;
        const char *sync;
    } names[] = {{0, "DELETE", "NORMAL"}, {1, "TRUNCATE", "FULL"}, {2, "PERSIST", "OFF"},
                 {3, "MEMORY", "OFF"},    {4, "WAL", "OFF"},       {-1, "OFF", "OFF"}};
    for (const auto &n : names) {
        EXPECT_STREQ(PRESPersistentJournalKind_toStr(n.kind), n.journal) << n.kind;
        EXPECT_STREQ(PRESPersistentSynchronizationKind_toStr(n.kind), n.sync) << n.kind;
    }
}

TEST(PersistentStorageDsn, FileNamesThatWouldChangeTheStringAreRefused) {
    // A semicolon ends an attribute in a connection string and braces quote a value. The first
    // name, pasted in as it is, would add a Tracefile attribute of its own. The same rule applies
    // to the trace file, and control characters are refused as well.
    const struct {
        const char *file;
        const char *trace;
    } cases[] = {
        {"a.db;Tracefile=/tmp/x", nullptr},
        {"{a.db}", nullptr},
        {"a}.db", nullptr},
        {"a\n.db", nullptr},
        {"a.db", "t.log;NoCreat=1"},
        {"a.db", "t\x01.log"},
        {"a.db", "{t.log}"},
    };
    for (const auto &c : cases) {
        // Made anew for each row, so the count of 1 below belongs to this row alone.
        LogCapture log(PRESLog_setBitmaps);
        const PRESPersistentStorageSettings s = settings(c.file, 4, 1, 0, c.trace);
        EXPECT_EQ(PRESPersistentStorageSettings_toDSN(&s), nullptr) << c.file;
        EXPECT_EQ(log.count("FAILED TO CREATE | DSN string: a file name holds"), 1) << log.all();
    }
}

TEST_F(OdbcTest, ConnectionsAnswerWhatTheSettingsAsked) {
    struct Case {
        int journal;
        int sync;
        const char *journalMode;
        const char *synchronous;
    } cases[] = {
        {4, 1, "wal", "2"},
        {2, 0, "persist", "1"},
        {0, 2, "delete", "0"},
        {1, 1, "truncate", "2"},
    };
    int i = 0;
    for (const auto &c : cases) {
        // Each row gets a new file, because WAL mode is stored in the database file and would
        // carry over to the next row.
        const std::string path = file(("pragma" + std::to_string(i++) + ".db").c_str());
        PRESOdbcDatabaseConnection *conn = assertFor(settings(path.c_str(), c.journal, c.sync));
        ASSERT_NE(conn, nullptr) << path;
        EXPECT_EQ(conn->dbmsKind, PRES_ODBC_DBMS_KIND_SQLITE);
        EXPECT_EQ(conn->connected, 1);
        EXPECT_EQ(queryOne(conn, "PRAGMA journal_mode"), c.journalMode) << c.journal;
        EXPECT_EQ(queryOne(conn, "PRAGMA synchronous"), c.synchronous) << c.sync;
        // The database is the named file.
        EXPECT_NE(
            queryOne(conn, "SELECT file FROM pragma_database_list WHERE name='main'").find(path),
            std::string::npos);
    }
}

TEST_F(OdbcTest, ConnectionsAreSharedByExactConnectionString) {
    const std::string lower = file("share.db");
    const std::string upper = file("SHARE.db");
    PRESOdbcDatabaseConnection *first = assertFor(settings(lower.c_str()));
    ASSERT_NE(first, nullptr);
    // The text is built again in other memory and still leads to the same connection, so it is the
    // content that is compared.
    EXPECT_EQ(assertFor(settings(lower.c_str())), first);
    // The paths differ only in case. They name two files on a case-sensitive file system, so a
    // comparison that ignored case would hand out the wrong database.
    PRESOdbcDatabaseConnection *other = assertFor(settings(upper.c_str()));
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, first);
    // Three requests, but two distinct strings.
    EXPECT_EQ(group()->connections.count, 2);
}

TEST_F(OdbcTest, RefusalsOpenNothing) {
    // Creates the group before the descriptors are counted, so the count covers the refused calls
    // alone.
    ASSERT_NE(group(), nullptr);
    const int before = openFds();
    // 15 + 512 = 527 characters, while the user name below has 101. Both strings live as long as
    // the table, which keeps only their pointers.
    const std::string longDsn = "Database=SQLite" + std::string(512, 'x');
    const std::string longName(101, 'u');
    const std::string dsn = "Vacuum=NONE;Database=" + file("refused.db");
    const struct {
        const char *name;
        const char *dsn;
        const char *user;
        const char *message;
    } cases[] = {
        {"not SQLite", "DSN=postgres;UID=someone", nullptr,
         "NOT SUPPORTED | Durable reader state support is temporarily disabled. A future feature "
         "release will resume support for it."},
        {"DSN too long", longDsn.c_str(), nullptr, "DSN too long"},
        {"user name too long", dsn.c_str(), longName.c_str(), "username too long"},
    };
    for (const auto &c : cases) {
        LogCapture log(PRESLog_setBitmaps);
        EXPECT_EQ(PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                      group(), c.dsn, c.user, nullptr, nullptr, nullptr),
                  nullptr)
            << c.name;
        EXPECT_EQ(log.count(c.message), 1) << c.name << log.all();
    }
    EXPECT_EQ(group()->connections.count, 0);
    EXPECT_EQ(openFds(), before);
    // SQLite creates a missing database when it opens one, so the absent file shows that the
    // refusal came before the driver was asked.
    EXPECT_FALSE(fs::exists(file("refused.db")));
}

TEST_F(OdbcTest, DeletingTheGroupClosesEveryConnection) {
    // A first connection loads what the driver manager keeps for the process.
    ASSERT_NE(assertFor(settings(file("warm.db").c_str())), nullptr);
    PRESOdbcDatabaseConnectionGroup_delete(group_);
    // Makes the next request create a new group and keeps TearDown from deleting the old one
    // again.
    group_ = nullptr;
    const int before = openFds();
    for (const char *name : {"one.db", "two.db", "three.db"}) {
        ASSERT_NE(assertFor(settings(file(name).c_str())), nullptr) << name;
    }
    // Shows that the three databases really hold descriptors open. Without it, the equality at the
    // end would also pass if nothing had been opened.
    EXPECT_GT(openFds(), before);
    PRESOdbcDatabaseConnectionGroup_delete(group_);
    group_ = nullptr;
    EXPECT_EQ(openFds(), before);
}

TEST_F(OdbcTest, ThePasswordIsWipedAndNeverLogged) {
    const char *password = "pw-must-not-leak";
    LogCapture log(PRESLog_setBitmaps);
    // The driver loader and the system layer write to logs of their own, so these are captured
    // too. The capture starts before the first connection, so the final check covers the
    // successful attempt as well.
    log.enable(DLDRIVERLog_setBitmaps).enable(MOXOsapiLog_setBitmaps);
    const std::string dsn = "Vacuum=NONE;Database=" + file("secret.db");
    PRESOdbcDatabaseConnection *c = PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
        group(), dsn.c_str(), "someone", password, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->userName, "someone");
    EXPECT_EQ(c->passwordPointer, nullptr);
    // Looks at the whole array, since a wipe that only cleared the first octet would leave the
    // rest of the text in memory.
    for (char octet : c->password) {
        EXPECT_EQ(octet, 0);
    }
    // A connection that fails logs the driver's error, not the password.
    const std::string bad = "Vacuum=NONE;NoCreat=1;Database=" + file("missing/none.db");
    EXPECT_EQ(PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
                  group(), bad.c_str(), "someone", password, nullptr, nullptr),
              nullptr);
    // Makes sure that the failure was logged at all. An empty log would let the password check
    // below pass without showing anything.
    EXPECT_GT(log.count("ODBC error: "), 0) << log.all();
    EXPECT_EQ(log.count(password), 0) << log.all();
}

TEST_F(OdbcTest, AttributeListsReachTheDriverLoadedDirectly) {
    if (!fs::exists(kDirectDriver)) {
        GTEST_SKIP() << kDirectDriver << " is not installed";
    }
    const std::string path = file("direct.db");
    sqlite(path, "CREATE TABLE probe(x)");
    PRESOdbcDatabaseConnection c{};
    const std::string dsn = "Vacuum=NONE;Database=" + path;
    // The last argument is the library to load, so the attribute list goes straight to the driver
    // with no driver manager between them.
    ASSERT_TRUE(
        PRESOdbcDatabaseConnection_open(&c, dsn.c_str(), nullptr, nullptr, nullptr, kDirectDriver));
    EXPECT_EQ(queryOne(&c, "SELECT name FROM sqlite_schema"), "probe");
    {
        LogCapture log(PRESLog_setBitmaps);
        log.noAbortOnFatal();
        // Opening a connection that is already open breaks a precondition on purpose. It must be
        // refused and leave the open connection usable.
        EXPECT_FALSE(PRESOdbcDatabaseConnection_open(&c, dsn.c_str(), nullptr, nullptr, nullptr,
                                                     kDirectDriver));
        EXPECT_EQ(log.count("!precondition"), 1) << log.all();
        EXPECT_EQ(c.connected, 1);
    }
    // A copied table: the library stays its owner's.
    PRESOdbcDatabaseConnection copy{};
    // The copy uses functions from the library that c loaded. It must therefore be closed before
    // c, whose close gives up the library.
    ASSERT_TRUE(
        PRESOdbcDatabaseConnection_open(&copy, dsn.c_str(), nullptr, nullptr, &c.driver, nullptr));
    EXPECT_EQ(queryOne(&copy, "SELECT name FROM sqlite_schema"), "probe");
    EXPECT_TRUE(PRESOdbcDatabaseConnection_close(&copy));
    EXPECT_EQ(copy.driver.library, nullptr);
    // The table is empty, so the answer is "0". Getting it shows that closing the copy did not
    // unload the library under c.
    EXPECT_EQ(queryOne(&c, "SELECT count(*) FROM probe"), "0");
    EXPECT_TRUE(PRESOdbcDatabaseConnection_close(&c));
    EXPECT_EQ(c.driver.library, nullptr);
    // Closing null does nothing and counts as success.
    EXPECT_TRUE(PRESOdbcDatabaseConnection_close(nullptr));
}

TEST_F(OdbcTest, ADataSourceNameConnectsThroughTheIniFile) {
    const std::string path = file("named.db");
    sqlite(path, "CREATE TABLE probe(x)");
    const std::string ini = file("odbc.ini");
    // The section name is the data source name, and Driver refers to a driver registered with the
    // driver manager under that name.
    std::ofstream(ini) << "[SQLiteTest]\nDriver=SQLite3\nDatabase=" << path << "\n";
    // unixODBC takes the path of the user's ini file from this variable, so it has to be set
    // before the first connection by that name.
    ASSERT_EQ(setenv("ODBCINI", ini.c_str(), 1), 0);
    // The set-up itself, as unixODBC's own client sees it.
    const std::string isql = pavo::test::commandOutput(
        "echo 'SELECT name FROM sqlite_schema;' | isql -b SQLiteTest 2>&1");
    EXPECT_NE(isql.find("probe"), std::string::npos) << isql;
    PRESOdbcDatabaseConnection c{};
    // A text with no attributes in it is taken as a data source name. The password is given
    // without a user name, which must be accepted too.
    ASSERT_TRUE(PRESOdbcDatabaseConnection_open(&c, "SQLiteTest", nullptr, "pw", nullptr, nullptr));
    EXPECT_EQ(queryOne(&c, "SELECT name FROM sqlite_schema"), "probe");
    EXPECT_TRUE(PRESOdbcDatabaseConnection_close(&c));
    // The ini file goes away with the directory, so later tests in this process must not be
    // pointed at it.
    unsetenv("ODBCINI");
}

TEST_F(OdbcTest, VirtualGuidFromTheFirstTableName) {
    // Builds a table name the way the lookup reads it: a two-letter prefix, then the GUID in base
    // 32. The buffer has room for 28 characters and the terminating zero.
    auto tableName = [](const char *prefix, MIGRtpsGuid guid) {
        char text[29] = {};
        MIGRtpsGuid_toBase32(&guid, text);
        return std::string(prefix) + text;
    };
    const MIGRtpsGuid a{0x01000000, 2, 3, 0x100C2};
    const MIGRtpsGuid b{0x01000000, 2, 3, 0x200C2};
    const MIGRtpsGuid r{0x0A0B0C0D, 0x11, 0x22, 0x407};
    const std::string path = file("durable.db");
    // The table for b is created before the one for a, yet a is expected, so the choice follows
    // the order of the names and not of creation. AAA and ZZZ lie on either side of the prefixes
    // and must be passed over.
    sqlite(path, "CREATE TABLE " + tableName("WS", b) + "(x); CREATE TABLE " + tableName("WS", a) +
                     "(x); CREATE TABLE " + tableName("RS", r) +
                     "(x); CREATE TABLE AAA(x); CREATE TABLE ZZZ(x);");
    const PRESPersistentStorageSettings s = settings(path.c_str());
    MIGRtpsGuid guid{};
    // The last argument selects the prefix: 2 looks for WS tables and 1 for RS tables.
    ASSERT_TRUE(PRESPersistentStorageSettings_getVirtualGuid(&s, &guid, 2));
    EXPECT_EQ(std::memcmp(&guid, &a, sizeof guid), 0);
    ASSERT_TRUE(PRESPersistentStorageSettings_getVirtualGuid(&s, &guid, 1));
    EXPECT_EQ(std::memcmp(&guid, &r, sizeof guid), 0);

    // The three ways to fail are no table with the prefix, a name too short to hold a GUID, and a
    // name with characters that are not base-32 digits. The first has a message of its own, and
    // the other two share one.
    const struct {
        const char *name;
        const char *sql;
        const char *message;
    } failures[] = {
        {"none", "CREATE TABLE other(x)", "FAILED TO FIND | table name with prefix 'WS'"},
        {"short", "CREATE TABLE WS0123(x)", "FAILED TO GET | Virtual GUID from table name"},
        {"not base 32", "CREATE TABLE WSZZZZZZZZZZZZZZZZZZZZZZZZZZZZ(x)",
         "FAILED TO GET | Virtual GUID from table name"},
    };
    for (const auto &f : failures) {
        const std::string other = file((std::string(f.name) + ".db").c_str());
        sqlite(other, f.sql);
        LogCapture log(PRESLog_setBitmaps);
        const PRESPersistentStorageSettings os = settings(other.c_str());
        EXPECT_FALSE(PRESPersistentStorageSettings_getVirtualGuid(&os, &guid, 2)) << f.name;
        EXPECT_EQ(log.count(f.message), 1) << f.name << log.all();
    }
}

TEST(OdbcDriverSettings, RefusesDriverNamesThatWouldChangeTheString) {
    LogCapture log(PRESLog_setBitmaps);
    EXPECT_FALSE(PRESOdbcDatabaseConnectionGroup_setDriverSettings(nullptr, "SQLite3;NoCreat=1"));
    // The first argument is the library path and the second the driver name. A path of 300
    // characters is too long, while null for both is accepted.
    EXPECT_FALSE(
        PRESOdbcDatabaseConnectionGroup_setDriverSettings(std::string(300, 'l').c_str(), nullptr));
    EXPECT_TRUE(PRESOdbcDatabaseConnectionGroup_setDriverSettings(nullptr, nullptr));
}

} // namespace
