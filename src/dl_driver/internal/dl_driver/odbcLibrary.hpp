// dl_driver/odbcLibrary.hpp: what a caller may ask of the library behind a
// loaded ODBC table beyond its 21 words, the process-wide driver settings,
// and the one way the library's ODBC users load a driver and connect.
#ifndef dl_driver_odbcLibrary_hpp
#define dl_driver_odbcLibrary_hpp
#include <cstddef>

#include "dl_driver/dl_driver_odbc.h"

namespace pavo::dl_driver {

// The driver manager under its development name, and under the name its
// run-time package gives it.
inline constexpr const char *kDefaultDriverLibrary = "libodbc.so";
inline constexpr const char *kRuntimeDriverLibrary = "libodbc.so.2";
// The SQLite driver an attribute-list connection text names by default.
inline constexpr const char *kDefaultSqliteDriver = "SQLite3";
// Room for a setting, its NUL included.
inline constexpr size_t kSettingSize = 256;

// The address of an entry point the library exports, or nullptr (also for a
// table with no library), without a log line: a miss is an answer here.
void *findEntryPoint(const DLDRIVEROdbc *driver, const char *name);

// The library is a driver manager (it exports the manager's own
// SQLAllocHandleStd), not a driver loaded directly.
bool isDriverManager(const DLDRIVEROdbc *driver);

// Characters that would end or quote a value of a connection string, and
// control characters.
bool holdsReserved(const char *text);

// The connection text names a driver or a data source of its own.
bool namesItsDriver(const char *dsn);

// The connection text as a log line may show it: the value of every PWD=
// and Password= attribute (any letter case, braced or not) replaced by
// "****". Written into out (size bytes, NUL-terminated, cut at the end when
// it does not fit); size must be at least 1.
void maskPasswords(const char *dsn, char *out, size_t size);

// Process-wide: the library loaded when a caller names none, and the SQLite
// driver a driver manager is asked for (nullptr or "": the defaults). false,
// with nothing changed, for a text too long or a driver holding reserved
// characters.
bool setDriverSettings(const char *libraryName, const char *sqliteDriver);
// Changes only the SQLite driver setting; the same checks.
bool setSqliteDriver(const char *sqliteDriver);
// The settings into two kSettingSize buffers; the SQLite driver with its
// default filled in.
void readDriverSettings(char *library, char *sqliteDriver);
// The library to load when the caller names none (kSettingSize bytes): the
// setting, else the driver manager under its development name or, failing
// that, under its run-time name.
void defaultLibrary(char *library);

// Loads the table for a library name: the default name and "moxsqlite" are
// tried quietly first and, when they cannot be opened, the process-wide
// library is loaded; any other name is loaded as given. false (logged by the
// loader) when nothing could be loaded.
bool loadDriver(DLDRIVEROdbc *driver, const char *libraryName);

// Connects an allocated connection handle. An attribute-list text goes to
// SQLDriverConnect of the same library, with "DRIVER=<SQLite driver>;" in
// front when the library is a driver manager and the text names no driver
// or data source; a data source name (or a table with no library to find
// SQLDriverConnect in) goes to SQLConnect. userName and password may be
// nullptr.
SQLRETURN connectTo(const DLDRIVEROdbc *driver, SQLHDBC connection, const char *dsn,
                    const char *userName, const char *password);

} // namespace pavo::dl_driver

#endif
