/* pres/pres_odbc.h: the SQLite connection string of persistent storage
 * settings, database connections shared by connection string (a group per
 * subscriber group), and the virtual GUID of a durable endpoint recovered
 * from the table names of its database.
 *
 * Connections go through an ODBC driver manager (or an SQLite ODBC driver)
 * loaded at run time. A group has no lock: its owner's exclusive area guards
 * it. */
#ifndef pres_odbc_h
#define pres_odbc_h
#include "dl_driver/dl_driver_odbc.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "pres/pres_qos.h"
#include "reda/reda_skiplist.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

#define PRES_ODBC_DSN_MAX_LENGTH 512
#define PRES_ODBC_USER_NAME_MAX_LENGTH 100
#define PRES_ODBC_PASSWORD_MAX_LENGTH 100
#define PRES_ODBC_DBMS_KIND_OTHER 3
#define PRES_ODBC_DBMS_KIND_SQLITE 4
/* The driver manager loaded when no library is named; the second name is the
 * one its run-time package alone provides. */
#define PRES_ODBC_DEFAULT_DRIVER_LIBRARY "libodbc.so"
#define PRES_ODBC_RUNTIME_DRIVER_LIBRARY "libodbc.so.2"
/* The SQLite ODBC driver a driver manager is asked for. */
#define PRES_ODBC_DEFAULT_SQLITE_DRIVER "SQLite3"

struct PRESOdbcDatabaseConnection {
    char dsn[PRES_ODBC_DSN_MAX_LENGTH + 1]; /* the group's key */
    char userName[PRES_ODBC_USER_NAME_MAX_LENGTH + 1];
    char *userNamePointer; /* userName, or NULL when none was given */
    /* used only to connect: wiped once connected and on close */
    char password[PRES_ODBC_PASSWORD_MAX_LENGTH + 1];
    char *passwordPointer;
    int32_t dbmsKind; /* PRES_ODBC_DBMS_KIND_ */
    SQLHENV environment;
    int32_t connected;
    SQLHDBC connection;
    int32_t driverLoaded; /* driver holds a loaded library or a caller's copy */
    struct DLDRIVEROdbc driver;
};

struct PRESOdbcDatabaseConnectionGroup {
    int32_t allocatorCreated;
    struct REDASkiplistDescription allocator;
    int32_t listInitialized;
    /* PRESOdbcDatabaseConnection records ordered by dsn */
    struct REDASkiplist connections;
    struct REDAFastBufferPool *connectionPool;
};

/* Names in the connection string: "DELETE", "TRUNCATE", "PERSIST", "MEMORY",
 * "WAL", else "OFF"; "NORMAL", "FULL", else "OFF". */
PAVO_EXPORT const char *PRESPersistentJournalKind_toStr(int32_t journalKind);
PAVO_EXPORT const char *PRESPersistentSynchronizationKind_toStr(int32_t synchronizationKind);
/* A new heap string (MOXOsapiHeap_freeString), or NULL (logged). A file or
 * trace file name holding ';', '{', '}' or a control character is refused. */
PAVO_EXPORT char *
PRESPersistentStorageSettings_toDSN(const struct PRESPersistentStorageSettings *settings);
/* The GUID named by the first table of the settings' database whose name
 * begins with "RS" (endpointKind 1, a reader) or "WS" (any other): 1, or 0
 * (logged). */
PAVO_EXPORT int
PRESPersistentStorageSettings_getVirtualGuid(const struct PRESPersistentStorageSettings *settings,
                                             struct MIGRtpsGuid *guid, int endpointKind);

/* Process-wide: the driver library loaded when none is named (NULL: the
 * driver manager, PRES_ODBC_DEFAULT_DRIVER_LIBRARY or else
 * PRES_ODBC_RUNTIME_DRIVER_LIBRARY), and the SQLite driver a driver manager
 * is asked for by an attribute-list connection string (NULL:
 * PRES_ODBC_DEFAULT_SQLITE_DRIVER; a name from odbcinst.ini or a driver's
 * path). Set during start-up; 0 for a name too long or, for the driver, one
 * holding ';', '{', '}' or a control character. */
PAVO_EXPORT int PRESOdbcDatabaseConnectionGroup_setDriverSettings(const char *libraryName,
                                                                  const char *sqliteDriver);

PAVO_EXPORT struct PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void);
/* Closes every connection. NULL is ignored. */
PAVO_EXPORT void
PRESOdbcDatabaseConnectionGroup_delete(struct PRESOdbcDatabaseConnectionGroup *group);
/* The group's connection for dsn (compared exactly), opened on the first
 * assertion; later callers' user name, password and driver are not used.
 * driver (copied) or driverLibraryName (NULL: the process-wide setting) says
 * what to call. NULL on failure (logged). */
PAVO_EXPORT struct PRESOdbcDatabaseConnection *
PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    struct PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName,
    const char *password, const struct DLDRIVEROdbc *driver, const char *driverLibraryName);

/* Opens a closed (zeroed) record: 1. On failure (logged) the record is left
 * closed: 0. Only SQLite connection strings are accepted. An attribute-list
 * string (one with '=') is connected with SQLDriverConnect when the library
 * has it, naming the SQLite driver to a driver manager; a data source name
 * with SQLConnect. */
PAVO_EXPORT int PRESOdbcDatabaseConnection_open(struct PRESOdbcDatabaseConnection *connection,
                                                const char *dsn, const char *userName,
                                                const char *password,
                                                const struct DLDRIVEROdbc *driver,
                                                const char *driverLibraryName);
/* 1 when closed (also for NULL); a step that fails keeps what it could not
 * release, so that a later close can retry: 0. */
PAVO_EXPORT int PRESOdbcDatabaseConnection_close(struct PRESOdbcDatabaseConnection *connection);
PAVO_EXPORT int PRESOdbcDatabaseConnection_compare(const void *left, const void *right);

PAVO_END_C_DECLS
#endif
