// The process-wide driver settings, the choice of the library to load, and
// connecting a handle by data source name or attribute list.
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <strings.h>

#include "dl_driver/odbcLibrary.hpp"
#include "osapi/guards.hpp"
#include "osapi/osapi_library.h"

namespace pavo::dl_driver {

namespace {

// Decides which ODBC library to load and how to connect through it. Two process-wide strings, a
// library name and an SQLite driver name, sit behind one mutex; setters check their input before
// taking it, and readers work on copies. Loading turns the caller's name, or the stored setting,
// into a library and passes it to DLDRIVEROdbc_load. Connecting needs a table loaded that way: it
// picks the entry point by the form of the text and may put the stored driver name in front.
// Password masking stands apart and touches no shared state.
constexpr int32_t kOpenMode = 2; // every symbol resolved at once
// "DRIVER=<driver>;" then a DSN of at most 511 characters.
constexpr size_t kConnectTextSize = kSettingSize + 512 + 16;
// Names that are only tried: when they do not open, the process-wide
// library is used.
constexpr const char *kTriedNames[] = {kDefaultDriverLibrary, "moxsqlite"};

// The mutex guards both strings; an empty string means that no setting was made and the default
// applies.
struct DriverSettings {
    pthread_mutex_t mutex;
    char library[kSettingSize];
    char sqliteDriver[kSettingSize];
};
DriverSettings g_settings = {PTHREAD_MUTEX_INITIALIZER, "", ""};

// Only answers whether the name can be opened: the probe handle is closed again, and the real load
// opens the library anew.
bool opens(const char *name) {
    MOXOsapiLibraryHandle probe = MOXOsapiLibrary_openEx(name, kOpenMode, 0, 0);
    if (probe == nullptr) {
        return false;
    }
    MOXOsapiLibrary_close(probe);
    return true;
}

using DriverConnectFunction = SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR *, SQLSMALLINT, SQLCHAR *,
                                            SQLSMALLINT, SQLSMALLINT *, SQLUSMALLINT);

} // namespace

bool holdsReserved(const char *text) {
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 names, do not turn negative and
    // count as control characters.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p == ';' || *p == '{' || *p == '}' || *p < 0x20 || *p == 0x7F) {
            return true;
        }
    }
    return false;
}

bool namesItsDriver(const char *dsn) {
    for (const char *p = dsn; *p != '\0'; ++p) {
        // A keyword counts only at the start or right after ';', so "MYDSN=x" does not match.
        if ((p == dsn || p[-1] == ';') &&
            (strncasecmp(p, "DRIVER=", 7) == 0 || strncasecmp(p, "DSN=", 4) == 0)) {
            return true;
        }
    }
    return false;
}

void maskPasswords(const char *dsn, char *out, size_t size) {
    size_t n = 0;
    // Keeps one byte free for the NUL and silently drops what does not fit, while the scan of the
    // input goes on.
    const auto put = [&](const char *text, size_t length) {
        for (size_t i = 0; i < length && n + 1 < size; ++i) {
            out[n++] = text[i];
        }
    };
    const char *p = dsn != nullptr ? dsn : "";
    while (*p != '\0') {
        const char *end = std::strchr(p, ';');
        const char *equals = std::strchr(p, '=');
        // The '=' found may belong to a later attribute: in "abc;PWD=x" it lies beyond the first
        // ';', so "abc" is copied as plain text.
        const bool attribute = equals != nullptr && (end == nullptr || equals < end);
        const size_t nameLength = attribute ? static_cast<size_t>(equals - p) : 0;
        const bool secret = attribute && ((nameLength == 3 && strncasecmp(p, "PWD", 3) == 0) ||
                                          (nameLength == 8 && strncasecmp(p, "Password", 8) == 0));
        if (!secret) {
            const size_t length = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            put(p, length);
            p += length;
        } else {
            put(p, nameLength + 1);
            put("****", 4);
            p = equals + 1;
            if (*p == '{') {
                // A braced value runs to its closing brace ("}}" is a brace
                // inside it) and may hold ';'.
                ++p;
                // For PWD={a}};b};UID=u the doubled brace is stepped over as a pair, the ';' after
                // it is still part of the value, and the scan stops at the brace before ";UID",
                // giving PWD=****;UID=u.
                while (*p != '\0' && !(*p == '}' && p[1] != '}')) {
                    p += *p == '}' ? 2 : 1;
                }
                if (*p == '}') {
                    ++p;
                }
            }
            // Skips an unbraced value, or whatever follows a closing brace, up to the separator,
            // so none of it reaches the output.
            while (*p != '\0' && *p != ';') {
                ++p;
            }
        }
        if (*p == ';') {
            put(";", 1);
            ++p;
        }
    }
    out[n < size ? n : size - 1] = '\0';
}

bool setDriverSettings(const char *libraryName, const char *sqliteDriver) {
    // The longest accepted text is 255 characters, leaving room for the NUL. Only the driver name
    // is checked for reserved characters, because it alone is pasted into a connection string.
    if ((libraryName != nullptr && std::strlen(libraryName) >= kSettingSize) ||
        (sqliteDriver != nullptr &&
         (std::strlen(sqliteDriver) >= kSettingSize || holdsReserved(sqliteDriver)))) {
        return false;
    }
    // Both strings change under one lock, so a reader cannot see the new library with the old
    // driver.
    pavo::osapi::PthreadMutexGuard<> lock(&g_settings.mutex);
    std::snprintf(g_settings.library, kSettingSize, "%s",
                  libraryName != nullptr ? libraryName : "");
    std::snprintf(g_settings.sqliteDriver, kSettingSize, "%s",
                  sqliteDriver != nullptr ? sqliteDriver : "");
    return true;
}

bool setSqliteDriver(const char *sqliteDriver) {
    if (sqliteDriver != nullptr &&
        (std::strlen(sqliteDriver) >= kSettingSize || holdsReserved(sqliteDriver))) {
        return false;
    }
    pavo::osapi::PthreadMutexGuard<> lock(&g_settings.mutex);
    std::snprintf(g_settings.sqliteDriver, kSettingSize, "%s",
                  sqliteDriver != nullptr ? sqliteDriver : "");
    return true;
}

void readDriverSettings(char *library, char *sqliteDriver) {
    pavo::osapi::PthreadMutexGuard<> lock(&g_settings.mutex);
    std::memcpy(library, g_settings.library, kSettingSize);
    std::memcpy(sqliteDriver, g_settings.sqliteDriver, kSettingSize);
    // The default goes into the caller's copy only; the stored setting stays empty.
    if (sqliteDriver[0] == '\0') {
        std::snprintf(sqliteDriver, kSettingSize, "%s", kDefaultSqliteDriver);
    }
}

void defaultLibrary(char *library) {
    char unusedDriver[kSettingSize];
    readDriverSettings(library, unusedDriver);
    if (library[0] != '\0') {
        return;
    }
    // The run-time name is returned without a probe; if it does not open either, the load that
    // follows reports it.
    std::snprintf(library, kSettingSize, "%s",
                  opens(kDefaultDriverLibrary) ? kDefaultDriverLibrary : kRuntimeDriverLibrary);
}

bool loadDriver(DLDRIVEROdbc *driver, const char *libraryName) {
    // Declared at function level because name may point into it until the load call.
    char library[kSettingSize];
    const char *name = libraryName;
    if (name == nullptr) {
        defaultLibrary(library);
        name = library;
    } else {
        for (const char *tried : kTriedNames) {
            // A caller's "moxsqlite" that does not open is replaced by the process-wide choice,
            // whereas an unlisted name goes straight to the loader and fails there if it cannot be
            // opened.
            if (std::strcmp(name, tried) == 0 && !opens(name)) {
                defaultLibrary(library);
                name = library;
                // Without this, the replacement would itself be compared with the remaining names.
                break;
            }
        }
    }
    return DLDRIVEROdbc_load(driver, name) == 1;
}

SQLRETURN connectTo(const DLDRIVEROdbc *driver, SQLHDBC connection, const char *dsn,
                    const char *userName, const char *password) {
    // An '=' marks an attribute list, so dsn must not be NULL. A plain name, or a library without
    // SQLDriverConnect, falls through to SQLConnect.
    void *driverConnect =
        std::strchr(dsn, '=') != nullptr ? findEntryPoint(driver, "SQLDriverConnect") : nullptr;
    if (driverConnect == nullptr) {
        const SQLSMALLINT nts = SQL_NTS;
        return driver->connect(connection, reinterpret_cast<SQLCHAR *>(const_cast<char *>(dsn)),
                               nts, reinterpret_cast<SQLCHAR *>(const_cast<char *>(userName)),
                               userName != nullptr ? nts : 0,
                               reinterpret_cast<SQLCHAR *>(const_cast<char *>(password)),
                               password != nullptr ? nts : 0);
    }
    char text[kConnectTextSize];
    int written = 0;
    // A directly loaded driver gets the text unchanged, as it has no driver to choose. On this
    // path userName and password are not used; credentials have to be in dsn.
    if (isDriverManager(driver) && !namesItsDriver(dsn)) {
        char unusedLibrary[kSettingSize];
        char sqliteDriver[kSettingSize];
        readDriverSettings(unusedLibrary, sqliteDriver);
        // With default settings, "Database=/tmp/a.db" becomes "DRIVER=SQLite3;Database=/tmp/a.db".
        written = std::snprintf(text, sizeof text, "DRIVER=%s;%s", sqliteDriver, dsn);
    } else {
        written = std::snprintf(text, sizeof text, "%s", dsn);
    }
    // snprintf returns the full length even when it cuts, so an overlong text is refused rather
    // than sent with its last attributes missing. The longest planned text, 7 + 255 + 1 + 511 =
    // 774 characters, fits the 784 bytes.
    if (written < 0 || static_cast<size_t>(written) >= sizeof text) {
        return SQL_ERROR;
    }
    DriverConnectFunction fn = nullptr;
    std::memcpy(&fn, &driverConnect, sizeof fn);
    const SQLRETURN rc = fn(connection, nullptr, reinterpret_cast<SQLCHAR *>(text), SQL_NTS,
                            nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    // The text may hold a password. explicit_bzero is used because a plain memset of an array
    // about to go out of scope may be optimized away.
    explicit_bzero(text, sizeof text);
    return rc;
}

} // namespace pavo::dl_driver
