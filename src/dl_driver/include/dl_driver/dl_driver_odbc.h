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

PAVO_END_C_DECLS
#endif
