/* dl_driver/dl_driver_odbc.h: the ODBC driver manager (or a driver) loaded at
 * run time by file name and called through a table of its entry points,
 * resolved by name. Callers index the table by position: its 21 words keep
 * their order. A table is either cleared (library NULL) or loaded; it is
 * loaded and unloaded once, by one thread at a time. */
#ifndef dl_driver_odbc_h
#define dl_driver_odbc_h
#include "osapi/osapi_export.h"
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct DLDRIVEROdbc {
    void *library; /* the loader's handle; NULL when not loaded */
    SQLRETURN (*allocConnect)(SQLHENV environment, SQLHDBC *connection);
    SQLRETURN (*allocEnv)(SQLHENV *environment);
    SQLRETURN (*allocStmt)(SQLHDBC connection, SQLHSTMT *statement);
    SQLRETURN(*bindCol)
    (SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
     SQLLEN bufferLength, SQLLEN *indicator);
    SQLRETURN(*bindParameter)
    (SQLHSTMT statement, SQLUSMALLINT parameter, SQLSMALLINT inputOutputType, SQLSMALLINT valueType,
     SQLSMALLINT parameterType, SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLPOINTER value,
     SQLLEN bufferLength, SQLLEN *indicator);
    SQLRETURN(*connect)
    (SQLHDBC connection, SQLCHAR *dsn, SQLSMALLINT dsnLength, SQLCHAR *userName,
     SQLSMALLINT userNameLength, SQLCHAR *password, SQLSMALLINT passwordLength);
    SQLRETURN (*disconnect)(SQLHDBC connection);
    SQLRETURN(*error)
    (SQLHENV environment, SQLHDBC connection, SQLHSTMT statement, SQLCHAR *state,
     SQLINTEGER *nativeError, SQLCHAR *message, SQLSMALLINT messageSize,
     SQLSMALLINT *messageLength);
    SQLRETURN (*execDirect)(SQLHSTMT statement, SQLCHAR *text, SQLINTEGER textLength);
    SQLRETURN (*execute)(SQLHSTMT statement);
    SQLRETURN (*fetch)(SQLHSTMT statement);
    SQLRETURN (*freeConnect)(SQLHDBC connection);
    SQLRETURN (*freeEnv)(SQLHENV environment);
    SQLRETURN (*freeStmt)(SQLHSTMT statement, SQLUSMALLINT option);
    SQLRETURN(*getInfo)
    (SQLHDBC connection, SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
     SQLSMALLINT *length);
    SQLRETURN (*prepare)(SQLHSTMT statement, SQLCHAR *text, SQLINTEGER textLength);
    SQLRETURN (*rowCount)(SQLHSTMT statement, SQLLEN *rows);
    SQLRETURN (*setConnectOption)(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value);
    void *reserved; /* always NULL */
    SQLRETURN (*transact)(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion);
};

/* Clears the table, opens libraryName and resolves every entry point: 1. A
 * missing library or entry point is logged and leaves the table cleared and
 * the library closed: 0. */
PAVO_EXPORT int DLDRIVEROdbc_load(struct DLDRIVEROdbc *driver, const char *libraryName);
/* Closes the library and clears the table: 1, also for a cleared table. A
 * close that fails is logged and leaves the table as it was: 0. */
PAVO_EXPORT int DLDRIVEROdbc_unload(struct DLDRIVEROdbc *driver);

/* Nonzero when the connection string designates an SQLite database: it
 * holds "Vacuum=" or "SQLite" (letter case counts). */
PAVO_EXPORT int PAVO_WriterHistory_is_sqlite_dsn(const char *dsn);

/* The version of the database behind a connection. */
struct DLDRIVEROdbcVersion {
    int32_t majorVersion;
    int32_t minorVersion;
};
/* Reads SQL_DBMS_VER of connection ("3.39.3" gives 3 and 39): 1, or 0 when
 * the driver fails or the text is not two decimal numbers and a dot at its
 * start. */
PAVO_EXPORT int DLDRIVEROdbcHelper_getDatabaseVersion(struct DLDRIVEROdbcVersion *versionOut,
                                                      const struct DLDRIVEROdbc *driver,
                                                      SQLHDBC connection);

/* Memory hooks for an embedded SQLite engine, in the order of its
 * memory-methods record (its trailing application-data word is not part of
 * this one). Every block carries an 8-byte size prefix in front of it. */
struct DLDRIVERSqlAllocator {
    void *(*malloc)(int size);
    void (*free)(void *block);
    void *(*realloc)(void *block, int newSize);
    int (*size)(void *block);
    int (*roundup)(int size);
    int (*init)(void *applicationData);
    void (*shutdown)(void *applicationData);
};
/* Fills the seven words with the hooks below. */
PAVO_EXPORT void DLDRIVERSqlAllocator_initialize(struct DLDRIVERSqlAllocator *allocator);
/* NULL (logged) for a size <= 0 or one whose prefix would overflow int. */
PAVO_EXPORT void *DLDRIVEROdbc_malloc(int size);
PAVO_EXPORT void DLDRIVEROdbc_free(void *block);
/* NULL (logged) for a NULL block or a size <= 0 or not a multiple of 8; a
 * failed resize leaves the old block valid. */
PAVO_EXPORT void *DLDRIVEROdbc_realloc(void *block, int newSize);
/* The usable size; -1 for NULL. */
PAVO_EXPORT int DLDRIVEROdbc_size(void *block);
PAVO_EXPORT int DLDRIVEROdbc_roundup(int size);
PAVO_EXPORT int DLDRIVEROdbc_init(void *applicationData);
PAVO_EXPORT void DLDRIVEROdbc_shutdown(void *applicationData);

PAVO_END_C_DECLS
#endif
