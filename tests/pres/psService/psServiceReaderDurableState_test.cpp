// The durable state of a keyed reader enabled through the service, kept by
// the real driver manager and the SQLite ODBC driver: a connection string
// given whole and a data source of a test odbc.ini both make the state
// tables (read back with the sqlite3 command line); no password reaches a
// log line; a driver table named in the configuration text is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "psReaderEnableFixture.h"
#include "support/commandOutput.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;
namespace fs = std::filesystem;

// The driver manager and the driver keep a few blocks in their globals for
// the process; held loaded here, they stay reachable.
[[maybe_unused]] void *const kPinnedManager = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedIni = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
[[maybe_unused]] void *const kPinnedDriver =
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);

class ReaderDurableState : public pstest::ReaderEnableFixture {
  protected:
    void SetUp() override {
        ReaderEnableFixture::SetUp();
        char pattern[] = "/tmp/pres-reader-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        ReaderEnableFixture::TearDown();
        unsetenv("ODBCINI");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string tables(const std::string &db) const {
        return pavo::test::commandOutput("sqlite3 '" + db + "' .tables 2>&1");
    }
    // A keyed reader with these state properties, enabled; the lines the
    // enable logged.
    PRESLocalEndpoint *enabledReader(ReaderProperty &p, LogCapture &log, int *enabled) {
        PRESLocalEndpoint *r = reader(subscriber(), 0x107, &p);
        log.clear();
        *enabled = enable(r);
        return r;
    }
    std::string dir_;
};

TEST_F(ReaderDurableState, AConnectionStringMakesTheStateTablesWithoutShowingPasswords) {
    start();
    const std::string db = dir_ + "/state.db";
    const std::string dsn = "Vacuum=NONE;Database=" + db + ";PWD=secret";
    ReaderProperty p;
    p.set("dds.data_reader.state.odbc.dsn", dsn.c_str());
    p.set("dds.data_reader.state.odbc.username", "reader");
    p.set("dds.data_reader.state.odbc.password", "hunter2", 1);
    LogCapture log(PRESLog_setBitmaps);
    int enabled = 0;
    PRESLocalEndpoint *r = enabledReader(p, log, &enabled);
    ASSERT_EQ(enabled, 1) << log.all("\n");
    ASSERT_NE(collator(r)->virtualReader, nullptr);
    EXPECT_TRUE(PRESReaderQueueVirtualReader_supportStatePersistence(collator(r)->virtualReader));
    const std::string names = tables(db);
    EXPECT_NE(names.find("RS"), std::string::npos) << names;
    EXPECT_EQ(log.count("Durable Reader State with the following properties:"), 1) << log.all("\n");
    EXPECT_EQ(log.count("PWD=****"), 1) << log.all("\n");
    EXPECT_EQ(log.count("secret"), 0) << log.all("\n");
    EXPECT_EQ(log.count("hunter2"), 0) << log.all("\n");
}

TEST_F(ReaderDurableState, ADataSourceOfAnIniFileMakesTheStateTables) {
    start();
    const std::string db = dir_ + "/named.db";
    const std::string ini = dir_ + "/odbc.ini";
    std::ofstream(ini) << "[SQLiteReaderState]\nDriver=SQLite3\nDatabase=" << db << "\n";
    ASSERT_EQ(setenv("ODBCINI", ini.c_str(), 1), 0);
    ReaderProperty p;
    p.set("dds.data_reader.state.odbc.dsn", "SQLiteReaderState");
    p.set("dds.data_reader.state.odbc.password", "hunter2");
    LogCapture log(PRESLog_setBitmaps);
    int enabled = 0;
    PRESLocalEndpoint *r = enabledReader(p, log, &enabled);
    ASSERT_EQ(enabled, 1) << log.all("\n");
    EXPECT_TRUE(PRESReaderQueueVirtualReader_supportStatePersistence(collator(r)->virtualReader));
    const std::string names = tables(db);
    EXPECT_NE(names.find("RS"), std::string::npos) << names;
    EXPECT_EQ(log.count("hunter2"), 0) << log.all("\n");
}

TEST_F(ReaderDurableState, ADriverTableNamedInTextIsRefused) {
    start();
    const std::string db = dir_ + "/refused.db";
    const std::string dsn = "Vacuum=NONE;Database=" + db;
    ReaderProperty p;
    p.set("dds.data_reader.state.odbc.dsn", dsn.c_str());
    p.set("dds.data_reader.state.odbc.driver_ptr", "0x41414141");
    LogCapture log(PRESLog_setBitmaps);
    int enabled = 0;
    PRESLocalEndpoint *r = enabledReader(p, log, &enabled);
    ASSERT_EQ(enabled, 1) << log.all("\n");
    EXPECT_EQ(log.count("dds.data_reader.state.odbc.driver_ptr property"), 1) << log.all("\n");
    EXPECT_EQ(collator(r)->property.restore, 0);
    EXPECT_FALSE(PRESReaderQueueVirtualReader_supportStatePersistence(collator(r)->virtualReader));
    EXPECT_FALSE(fs::exists(db));
}

} // namespace
