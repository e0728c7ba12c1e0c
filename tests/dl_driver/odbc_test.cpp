// Loading the ODBC driver manager by name, its entry-point table, and the
// SQLite connection-string test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "dl_driver/dl_driver_odbc.h"
#include "dl_driver/odbcLibrary.hpp"
#include "osapi/osapi_heap.h"
#include "support/logCapture.h"

namespace {

using pavo::test::LogCapture;

// The driver manager keeps a few blocks in its globals for the process; held
// loaded here, they stay reachable after the tests unload it.
[[maybe_unused]] void *const kPinned = dlopen("libodbc.so.2", RTLD_NOW | RTLD_NODELETE);

// Reads the table as a row of pointers, so that tests can go through its slots by index without
// naming them. With 8-byte pointers, index 19 is read at byte 152. memcpy avoids reading the slots
// through a pointer of another type.
void *word(const DLDRIVEROdbc &driver, int index) {
    void *w = nullptr;
    std::memcpy(&w, reinterpret_cast<const unsigned char *>(&driver) + index * sizeof(void *),
                sizeof w);
    return w;
}

// True when slots 0 to 20 are all null, the state expected after an unload or a failed load.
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
    // Filled with a non-null pattern so that a slot the load forgets to write is noticed, above
    // all slot 19, which must come out null.
    std::memset(&driver, 0x5A, sizeof driver);
    ASSERT_TRUE(DLDRIVEROdbc_load(&driver, "libodbc.so.2"));
    for (int i = 0; i < 21; ++i) {
        // A successful load leaves this one slot null, so code that calls through it has to test
        // it first.
        if (i == 19) {
            EXPECT_EQ(word(driver, i), nullptr);
        } else {
            EXPECT_NE(word(driver, i), nullptr) << i;
        }
    }
    EXPECT_TRUE(pavo::dl_driver::isDriverManager(&driver));
    EXPECT_NE(pavo::dl_driver::findEntryPoint(&driver, "SQLDriverConnect"), nullptr);
    SQLHENV environment = SQL_NULL_HENV;
    // Calls through two of the loaded pointers, which shows they are usable and not merely
    // non-null. The environment is freed before the unload, while freeEnv still points into the
    // library.
    ASSERT_EQ(driver.allocEnv(&environment), SQL_SUCCESS);
    EXPECT_EQ(driver.freeEnv(environment), SQL_SUCCESS);
    EXPECT_TRUE(DLDRIVEROdbc_unload(&driver));
    EXPECT_TRUE(cleared(driver));
    // Unloading an already cleared table succeeds, and a lookup on it gives null instead of
    // failing harder.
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
        // Garbage again, because a failed load must clear the table itself; callers may then test
        // the slots without knowing how far the load got.
        std::memset(&driver, 0x5A, sizeof driver);
        EXPECT_FALSE(DLDRIVEROdbc_load(&driver, c.library)) << c.library;
        EXPECT_TRUE(cleared(driver)) << c.library;
        EXPECT_EQ(log.count(c.message), 1) << log.all();
    }
}

// The match depends on case: "DRIVER=SQLite3" counts and "DRIVER=sqlite3" doesn't, and the same
// goes for "Vacuum" and "vacuum". Empty and null texts are accepted as input and answer 0.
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

// The version helper reads SQL_DBMS_VER through the table's getInfo.
const char *g_versionText = "";
// The return code that versionInfo gives. It is set for each row together with the text, since the
// getInfo signature has no room for a test's own data.
SQLRETURN g_versionReturn = SQL_SUCCESS;
// Plays the driver's part in the version test. The reported length is that of the whole text, even
// if snprintf had to cut it to the capacity.
SQLRETURN versionInfo(SQLHDBC, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT capacity,
                      SQLSMALLINT *length) {
    // Any other question fails, so a helper that asked for the wrong item would get no version.
    if (infoType != SQL_DBMS_VER) {
        return SQL_ERROR;
    }
    std::snprintf(static_cast<char *>(value), static_cast<size_t>(capacity), "%s", g_versionText);
    *length = static_cast<SQLSMALLINT>(std::strlen(g_versionText));
    return g_versionReturn;
}

TEST(OdbcDriver, DatabaseVersionTexts) {
    // A version needs a number, a dot and another number; what follows is ignored, so "3.45.1"
    // gives 3 and 45. "3." and ".4" lack one of the numbers, and 99999999999 doesn't fit in 32
    // bits. SQL_SUCCESS_WITH_INFO counts as success, while SQL_ERROR rejects even a good text.
    const struct {
        const char *text;
        SQLRETURN rc;
        int ok;
        int32_t majorVersion, minorVersion;
    } cases[] = {
        {"3.45.1", SQL_SUCCESS, 1, 3, 45}, {"3.39.3", SQL_SUCCESS_WITH_INFO, 1, 3, 39},
        {"10.2", SQL_SUCCESS, 1, 10, 2},   {"3", SQL_SUCCESS, 0, 0, 0},
        {"", SQL_SUCCESS, 0, 0, 0},        {"x.1", SQL_SUCCESS, 0, 0, 0},
        {"3.x", SQL_SUCCESS, 0, 0, 0},     {"3.", SQL_SUCCESS, 0, 0, 0},
        {".4", SQL_SUCCESS, 0, 0, 0},      {"99999999999.1", SQL_SUCCESS, 0, 0, 0},
        {"3.45.1", SQL_ERROR, 0, 0, 0},
    };
    // All other slots stay null, so the helper can get by with getInfo alone. The null connection
    // passed below is harmless because versionInfo ignores it.
    DLDRIVEROdbc driver{};
    driver.getInfo = versionInfo;
    for (const auto &c : cases) {
        g_versionText = c.text;
        g_versionReturn = c.rc;
        // -7 is a value no row expects, so a refused text that still wrote the major version would
        // be seen.
        DLDRIVEROdbcVersion version{-7, -7};
        EXPECT_EQ(DLDRIVEROdbcHelper_getDatabaseVersion(&version, &driver, nullptr), c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(version.majorVersion, c.majorVersion) << c.text;
            EXPECT_EQ(version.minorVersion, c.minorVersion) << c.text;
        } else {
            EXPECT_EQ(version.majorVersion, -7) << c.text;
        }
    }
}

TEST(OdbcHeap, HooksRefuseBadSizesAndKeepContents) {
    DLDRIVERSqlAllocator a{};
    DLDRIVERSqlAllocator_initialize(&a);
    ASSERT_EQ(a.malloc, DLDRIVEROdbc_malloc);
    ASSERT_EQ(a.shutdown, DLDRIVEROdbc_shutdown);
    {
        LogCapture log(DLDRIVERLog_setBitmaps);
        EXPECT_EQ(a.malloc(0), nullptr);
        EXPECT_EQ(a.malloc(-1), nullptr);
        // The prefix would overflow int.
        EXPECT_EQ(a.malloc(INT32_MAX - 3), nullptr);
        // The overflowing size is positive, yet it is reported with the same text as 0 and -1,
        // hence three.
        EXPECT_EQ(log.count("!precondition: size <= 0"), 3) << log.all();
    }
    auto *p = static_cast<unsigned char *>(a.malloc(8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(a.size(p), 8);
    std::memcpy(p, "abcdefgh", 8);
    {
        LogCapture log(DLDRIVERLog_setBitmaps);
        // A resize takes multiples of 8 only, so 12 is refused although it is larger than the
        // block; roundup(12) would give an accepted 16. After a refusal p is still valid and still
        // 8 bytes long.
        EXPECT_EQ(a.realloc(p, 12), nullptr);
        EXPECT_EQ(a.realloc(p, 0), nullptr);
        EXPECT_EQ(log.count("!precondition: size <= 0 || size != ROUND8(size)"), 2) << log.all();
        EXPECT_EQ(a.size(p), 8);
        EXPECT_EQ(a.size(nullptr), -1);
        // Unlike the C library's realloc, a null block isn't treated as a request for a new one.
        // The size, realloc and free calls on null each log the precondition once.
        EXPECT_EQ(a.realloc(nullptr, 16), nullptr);
        a.free(nullptr);
        EXPECT_EQ(log.count("!precondition: ptr == NULL"), 3) << log.all();
    }
    // From here on q owns the block and p must not be used.
    auto *q = static_cast<unsigned char *>(a.realloc(p, 16));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(a.size(q), 16);
    EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
    // A failed resize leaves the old block and its size as they were.
    MOXOsapiHeap_setFailureCountdownI(1);
    // 4096 is a multiple of 8 and q isn't null, so the argument checks pass and the refusal comes
    // from the failure countdown set just above.
    EXPECT_EQ(a.realloc(q, 4096), nullptr);
    MOXOsapiHeap_setFailureCountdownI(0);
    EXPECT_EQ(a.size(q), 16);
    EXPECT_EQ(std::memcmp(q, "abcdefgh", 8), 0);
    a.free(q);
    // Rounds up to the next multiple of 8 and leaves exact multiples alone: 17 becomes 24, 16
    // stays 16.
    EXPECT_EQ(a.roundup(1), 8);
    EXPECT_EQ(a.roundup(16), 16);
    EXPECT_EQ(a.roundup(17), 24);
    EXPECT_EQ(a.init(nullptr), 0);
}

TEST(OdbcDriver, DriverChoiceAndSettings) {
    // "moxsqlite" opens nothing here: the driver manager is loaded.
    DLDRIVEROdbc driver{};
    ASSERT_TRUE(pavo::dl_driver::loadDriver(&driver, "moxsqlite"));
    EXPECT_TRUE(pavo::dl_driver::isDriverManager(&driver));
    EXPECT_TRUE(DLDRIVEROdbc_unload(&driver));
    // The same table can be loaded again once unloaded. The name without a version number also
    // ends in the driver manager.
    ASSERT_TRUE(pavo::dl_driver::loadDriver(&driver, "libodbc.so"));
    EXPECT_TRUE(pavo::dl_driver::isDriverManager(&driver));
    EXPECT_TRUE(DLDRIVEROdbc_unload(&driver));
    // Another name is loaded as given, and fails as given.
    {
        LogCapture log(DLDRIVERLog_setBitmaps);
        EXPECT_FALSE(pavo::dl_driver::loadDriver(&driver, "libpavo-no-such-odbc.so"));
        EXPECT_EQ(log.count("Error loading ODBC driver"), 1) << log.all();
    }
    char library[pavo::dl_driver::kSettingSize];
    char sqliteDriver[pavo::dl_driver::kSettingSize];
    // Two nulls bring back the defaults: no library name, and SQLite3 as the driver.
    ASSERT_TRUE(pavo::dl_driver::setDriverSettings(nullptr, nullptr));
    pavo::dl_driver::readDriverSettings(library, sqliteDriver);
    EXPECT_STREQ(library, "");
    EXPECT_STREQ(sqliteDriver, "SQLite3");
    // A semicolon would end the driver value and let the rest of the name add its own attribute to
    // a connection text, so such a name is refused.
    EXPECT_FALSE(pavo::dl_driver::setSqliteDriver("SQLite;DATABASE=/etc/x"));
    EXPECT_TRUE(pavo::dl_driver::setSqliteDriver("SQLite"));
    pavo::dl_driver::readDriverSettings(library, sqliteDriver);
    EXPECT_STREQ(sqliteDriver, "SQLite");
    // The settings outlive the test, so the defaults are put back for whatever runs next in this
    // process.
    ASSERT_TRUE(pavo::dl_driver::setDriverSettings(nullptr, nullptr));
}

// A keyword has to match as a whole but in any case: pwd and Password are masked, MyPWD and PWDX
// aren't. In a braced value "}}" stands for one brace and a semicolon is plain text, so
// {se;cr}}et} is masked as one value. The mask is four stars whatever the length, so it doesn't
// give the length away.
TEST(OdbcConnectionText, PasswordsAreMaskedWhereverTheyStand) {
    const struct {
        const char *dsn;
        const char *shown;
    } rows[] = {
        {"Driver=SQLite3;Database=/tmp/a.db", "Driver=SQLite3;Database=/tmp/a.db"},
        {"DSN=SQLiteState;UID=me;PWD=secret", "DSN=SQLiteState;UID=me;PWD=****"},
        {"PWD=secret;Database=x", "PWD=****;Database=x"},
        {"Database=x;pwd=s1;Password=s2", "Database=x;pwd=****;Password=****"},
        {"PWD={se;cr}}et};Database=x", "PWD=****;Database=x"},
        {"MyPWD=visible;PWDX=visible", "MyPWD=visible;PWDX=visible"},
        {"SQLiteState", "SQLiteState"},
        {"", ""},
    };
    for (const auto &row : rows) {
        char out[128];
        pavo::dl_driver::maskPasswords(row.dsn, out, sizeof out);
        EXPECT_STREQ(out, row.shown) << row.dsn;
    }
    // A text cut to fit never shows what the mask hides.
    char small[12];
    // The buffer holds 11 characters and a terminator, enough for the masked text of 8. Cutting
    // the text first and masking afterwards would have risked leaving part of the password in
    // view.
    pavo::dl_driver::maskPasswords("PWD=secretsecretsecret", small, sizeof small);
    EXPECT_STREQ(small, "PWD=****");
    char tiny[3];
    // Too small even for the keyword: two characters and the terminator are written.
    pavo::dl_driver::maskPasswords("PWD=secret", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "PW");
}

} // namespace
