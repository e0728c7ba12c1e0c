// Loading the ODBC driver manager by name, its entry-point table, and the
// SQLite connection-string test.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

#include "dl_driver/dl_driver_odbc.h"
#include "dl_driver/odbcLibrary.hpp"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The driver manager keeps a few blocks in its globals for the process; held
// loaded here, they stay reachable after the tests unload it.
[[maybe_unused]] void *const kPinned = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);

void *word(const DLDRIVEROdbc &driver, int index) {
    void *w = nullptr;
    std::memcpy(&w, reinterpret_cast<const unsigned char *>(&driver) + index * sizeof(void *),
                sizeof w);
    return w;
}

bool cleared(const DLDRIVEROdbc &driver) {
    for (int i = 0; i < 21; ++i) {
        if (word(driver, i) != nullptr) {
            return false;
        }
    }
    return true;
}

TEST(OdbcDriver, LoadsTheDriverManagerAndUnloadsIt) {
    DLDRIVEROdbc driver;
    std::memset(&driver, 0x5A, sizeof driver);
    ASSERT_TRUE(DLDRIVEROdbc_load(&driver, "libodbc.so.2"));
    for (int i = 0; i < 21; ++i) {
        if (i == 19) {
            EXPECT_EQ(word(driver, i), nullptr);
        } else {
            EXPECT_NE(word(driver, i), nullptr) << i;
        }
    }
    EXPECT_TRUE(pavo::dl_driver::isDriverManager(&driver));
    EXPECT_NE(pavo::dl_driver::findEntryPoint(&driver, "SQLDriverConnect"), nullptr);
    SQLHENV environment = SQL_NULL_HENV;
    ASSERT_EQ(driver.allocEnv(&environment), SQL_SUCCESS);
    EXPECT_EQ(driver.freeEnv(environment), SQL_SUCCESS);
    EXPECT_TRUE(DLDRIVEROdbc_unload(&driver));
    EXPECT_TRUE(cleared(driver));
    EXPECT_TRUE(DLDRIVEROdbc_unload(&driver));
    EXPECT_EQ(pavo::dl_driver::findEntryPoint(&driver, "SQLDriverConnect"), nullptr);
}

TEST(OdbcDriver, MissingLibrariesAndEntryPoints) {
    struct Case {
        const char *library;
        const char *message;
    } cases[] = {
        {"libpavo-no-such-odbc.so", "Error loading ODBC driver"},
        // A library without the entry points: the first one is named.
        {"libm.so.6", "Error loading symbol SQLAllocConnect"},
    };
    for (const auto &c : cases) {
        LogCapture log(DLDRIVERLog_setBitmaps);
        DLDRIVEROdbc driver;
        std::memset(&driver, 0x5A, sizeof driver);
        EXPECT_FALSE(DLDRIVEROdbc_load(&driver, c.library)) << c.library;
        EXPECT_TRUE(cleared(driver)) << c.library;
        EXPECT_EQ(log.count(c.message), 1) << log.all();
    }
}

TEST(OdbcDriver, SqliteConnectionStrings) {
    const struct {
        const char *dsn;
        int sqlite;
    } cases[] = {
        {"StepAPI=0;Vacuum=NONE;Database=x.db", 1},
        {"DSN=SQLiteDurable", 1},
        {"DRIVER=SQLite3;Database=x.db", 1},
        {"DRIVER=sqlite3;Database=x.db", 0},
        {"vacuum=NONE;Database=x.db", 0},
        {"DSN=postgres", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PAVO_WriterHistory_is_sqlite_dsn(c.dsn), c.sqlite)
            << (c.dsn != nullptr ? c.dsn : "NULL");
    }
}

} // namespace
