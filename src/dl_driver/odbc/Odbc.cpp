// Loading the ODBC driver manager at run time and resolving its entry points.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>

#include "dl_driver/odbcLibrary.hpp"
#include "log/DlDriverLog.h"
#include "osapi/osapi_library.h"

namespace {

// Fills a DLDRIVEROdbc table by opening a shared library and looking up the names of a parallel
// array, so array index, table word and struct field must agree. Loading is all or nothing: the
// first name that is not found sends control to the unload function. The handle in word 0 tells a
// loaded table from a cleared one, and unloading and single lookups test it first. The version
// helper calls through a loaded table and parses the text it gets back.
constexpr int kWordCount = 21;
constexpr int kReservedWord = 19;
// setWord stores by byte offset, so a field added, removed or moved without changing the name
// array would put an address under the wrong signature; these checks turn the size and tail
// positions into build errors.
static_assert(sizeof(DLDRIVEROdbc) == kWordCount * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, reserved) == kReservedWord * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, transact) == 20 * sizeof(void *));

// The names of words 1 to 20 (word 19 has none).
constexpr const char *kEntryPoints[kWordCount] = {
    nullptr,          "SQLAllocConnect",  "SQLAllocEnv",         "SQLAllocStmt",
    "SQLBindCol",     "SQLBindParameter", "SQLConnect",          "SQLDisconnect",
    "SQLError",       "SQLExecDirect",    "SQLExecute",          "SQLFetch",
    "SQLFreeConnect", "SQLFreeEnv",       "SQLFreeStmt",         "SQLGetInfo",
    "SQLPrepare",     "SQLRowCount",      "SQLSetConnectOption", nullptr,
    "SQLTransact"};

// dlopen mode: every symbol resolved at once.
constexpr int32_t kOpenMode = 2;

constexpr SQLSMALLINT kVersionTextSize = 256;

// A decimal number of [text, end) that fits int32_t, nothing else.
bool readVersionPart(const char *text, const char *end, int32_t *value) {
    // An empty part is refused, so ".5" and "3." do not parse.
    if (text == end) {
        return false;
    }
    int64_t v = 0;
    for (const char *p = text; p != end; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        v = v * 10 + (*p - '0');
        // Testing after each digit keeps v far below the int64_t limit however long the text is;
        // 2147483648 is refused at its tenth digit.
        if (v > INT32_MAX) {
            return false;
        }
    }
    *value = static_cast<int32_t>(v);
    return true;
}

// Copies the pointer's bytes because the fields have different function pointer types; with 8-byte
// pointers, index 2 lands at byte 16, allocEnv.
void setWord(DLDRIVEROdbc *driver, int index, void *value) {
    std::memcpy(reinterpret_cast<unsigned char *>(driver) + index * sizeof(void *), &value,
                sizeof value);
}

} // namespace

namespace pavo::dl_driver {

void *findEntryPoint(const DLDRIVEROdbc *driver, const char *name) {
    // The NULL test matters: glibc's dlsym takes a null handle as RTLD_DEFAULT and would search
    // the whole process instead of this library.
    return driver->library != nullptr ? dlsym(driver->library, name) : nullptr;
}

bool isDriverManager(const DLDRIVEROdbc *driver) {
    return findEntryPoint(driver, "SQLAllocHandleStd") != nullptr;
}

} // namespace pavo::dl_driver

extern "C" {

int DLDRIVEROdbc_load(struct DLDRIVEROdbc *driver, const char *libraryName) {
    // Any handle already in the table is overwritten without being closed, so a loaded table must
    // be unloaded first.
    std::memset(driver, 0, sizeof *driver);
    driver->library = MOXOsapiLibrary_open(libraryName, kOpenMode);
    if (driver->library == nullptr) {
        DLDRIVERLog_exception(&DLDRIVER_LOG_FAILURE_LOAD_DRIVER_s, "ODBC");
        return 0;
    }
    for (int word = 1; word < kWordCount; ++word) {
        // The reserved word has no name and keeps the NULL from the memset.
        if (kEntryPoints[word] == nullptr) {
            continue;
        }
        void *address = MOXOsapiLibrary_getSymbolAddress(driver->library, kEntryPoints[word]);
        if (address == nullptr) {
            DLDRIVERLog_exception(&DLDRIVER_LOG_FAILURE_LOAD_DRIVER_SYMBOL_s, kEntryPoints[word]);
            DLDRIVEROdbc_unload(driver);
            return 0;
        }
        setWord(driver, word, address);
    }
    return 1;
}

int DLDRIVEROdbc_unload(struct DLDRIVEROdbc *driver) {
    if (driver->library == nullptr) {
        return 1;
    }
    if (MOXOsapiLibrary_close(driver->library) != 0) {
        DLDRIVERLog_exception(&DLDRIVER_LOG_FAILURE_UNLOAD_DRIVER_s, "ODBC");
        return 0;
    }
    // Cleared only after a successful close, since the entry points then lead into unmapped code;
    // after a failed close the handle is still there for another try.
    std::memset(driver, 0, sizeof *driver);
    return 1;
}

int DLDRIVEROdbcHelper_getDatabaseVersion(struct DLDRIVEROdbcVersion *versionOut,
                                          const struct DLDRIVEROdbc *driver, SQLHDBC connection) {
    char text[kVersionTextSize] = {};
    SQLSMALLINT length = 0;
    const SQLRETURN rc =
        driver->getInfo(connection, SQL_DBMS_VER, text, kVersionTextSize - 1, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        return 0;
    }
    text[kVersionTextSize - 1] = '\0';
    const char *firstDot = std::strchr(text, '.');
    if (firstDot == nullptr) {
        return 0;
    }
    // With "3.39.3" the minor part is the text between the dots; with "3.39" it runs to the end of
    // the string.
    const char *secondEnd = std::strchr(firstDot + 1, '.');
    if (secondEnd == nullptr) {
        secondEnd = firstDot + 1 + std::strlen(firstDot + 1);
    }
    DLDRIVEROdbcVersion version{};
    // Parsing into a local leaves *versionOut untouched when either part is refused.
    if (!readVersionPart(text, firstDot, &version.majorVersion) ||
        !readVersionPart(firstDot + 1, secondEnd, &version.minorVersion)) {
        return 0;
    }
    *versionOut = version;
    return 1;
}

int PAVO_WriterHistory_is_sqlite_dsn(const char *dsn) {
    return dsn != nullptr &&
                   (std::strstr(dsn, "Vacuum=") != nullptr || std::strstr(dsn, "SQLite") != nullptr)
               ? 1
               : 0;
}

} // extern "C"
