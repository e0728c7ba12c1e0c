/* writer_history/writer_history_odbc.h: what the shared writer history
 * managers need of the database writer history: a database connection with
 * its table of ODBC entry points, and the one checker every ODBC call goes
 * through. The entry points are called only through the table; the library
 * never links an ODBC driver manager itself (the caller loads or fills the
 * table). ODBC types appear here as their plain C equivalents on LP64. */
#ifndef writer_history_odbc_h
#define writer_history_odbc_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* SQLLEN and SQLULEN of the driver manager on LP64. */
typedef long WriterHistoryOdbcLen;
typedef unsigned long WriterHistoryOdbcULen;

typedef short (*DLDRIVEROdbc_SQLAllocConnectFnc)(void *env, void **dbc);
typedef short (*DLDRIVEROdbc_SQLAllocEnvFnc)(void **env);
typedef short (*DLDRIVEROdbc_SQLAllocStmtFnc)(void *dbc, void **stmt);
typedef short (*DLDRIVEROdbc_SQLBindColFnc)(void *stmt, unsigned short column, short targetType,
                                            void *target, WriterHistoryOdbcLen bufferLength,
                                            WriterHistoryOdbcLen *indicator);
typedef short (*DLDRIVEROdbc_SQLBindParameterFnc)(void *stmt, unsigned short parameter,
                                                  short ioType, short valueType, short sqlType,
                                                  WriterHistoryOdbcULen columnSize,
                                                  short decimalDigits, void *value,
                                                  WriterHistoryOdbcLen bufferLength,
                                                  WriterHistoryOdbcLen *indicator);
typedef short (*DLDRIVEROdbc_SQLConnectFnc)(void *dbc, unsigned char *dsn, short dsnLength,
                                            unsigned char *user, short userLength,
                                            unsigned char *password, short passwordLength);
typedef short (*DLDRIVEROdbc_SQLHandleFnc)(void *handle);
typedef short (*DLDRIVEROdbc_SQLErrorFnc)(void *env, void *dbc, void *stmt, unsigned char *sqlState,
                                          int *nativeError, unsigned char *message,
                                          short messageCapacity, short *messageLength);
typedef short (*DLDRIVEROdbc_SQLExecDirectFnc)(void *stmt, unsigned char *text, int textLength);
typedef short (*DLDRIVEROdbc_SQLFreeStmtFnc)(void *stmt, unsigned short option);
typedef short (*DLDRIVEROdbc_SQLGetInfoFnc)(void *dbc, unsigned short infoType, void *value,
                                            short bufferLength, short *length);
typedef short (*DLDRIVEROdbc_SQLPrepareFnc)(void *stmt, unsigned char *text, int textLength);
typedef short (*DLDRIVEROdbc_SQLRowCountFnc)(void *stmt, WriterHistoryOdbcLen *rowCount);
typedef short (*DLDRIVEROdbc_SQLSetConnectOptionFnc)(void *dbc, unsigned short option,
                                                     WriterHistoryOdbcULen value);
typedef short (*DLDRIVEROdbc_SQLTransactFnc)(void *env, void *dbc, unsigned short completion);

/* The 21-word entry-point table, indexed by position by its users. */
struct DLDRIVEROdbc {
    void *library; /* the loaded driver manager, or NULL when filled by the caller */
    DLDRIVEROdbc_SQLAllocConnectFnc SQLAllocConnect;
    DLDRIVEROdbc_SQLAllocEnvFnc SQLAllocEnv;
    DLDRIVEROdbc_SQLAllocStmtFnc SQLAllocStmt;
    DLDRIVEROdbc_SQLBindColFnc SQLBindCol;
    DLDRIVEROdbc_SQLBindParameterFnc SQLBindParameter;
    DLDRIVEROdbc_SQLConnectFnc SQLConnect;
    DLDRIVEROdbc_SQLHandleFnc SQLDisconnect;
    DLDRIVEROdbc_SQLErrorFnc SQLError;
    DLDRIVEROdbc_SQLExecDirectFnc SQLExecDirect;
    DLDRIVEROdbc_SQLHandleFnc SQLExecute;
    DLDRIVEROdbc_SQLHandleFnc SQLFetch;
    DLDRIVEROdbc_SQLHandleFnc SQLFreeConnect;
    DLDRIVEROdbc_SQLHandleFnc SQLFreeEnv;
    DLDRIVEROdbc_SQLFreeStmtFnc SQLFreeStmt;
    DLDRIVEROdbc_SQLGetInfoFnc SQLGetInfo;
    DLDRIVEROdbc_SQLPrepareFnc SQLPrepare;
    DLDRIVEROdbc_SQLRowCountFnc SQLRowCount;
    DLDRIVEROdbc_SQLSetConnectOptionFnc SQLSetConnectOption;
    void *reserved; /* always NULL */
    DLDRIVEROdbc_SQLTransactFnc SQLTransact;
};

/* A connection of the database writer history, as far as the shared
 * managers use it: the entry points, and the connection their statements are
 * allocated on and whose transaction they commit or roll back. */
struct WriterHistoryOdbcDatabaseConnection {
    struct DLDRIVEROdbc odbcDriver;
    void *environmentHandle;
    void *connectionHandle;
};

/* Handle kinds of the checker. */
#define WRITER_HISTORY_ODBC_HANDLE_NONE 0
#define WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT 1
#define WRITER_HISTORY_ODBC_HANDLE_CONNECTION 2
#define WRITER_HISTORY_ODBC_HANDLE_STATEMENT 3

/* Judges the return code of an ODBC call made on handle: 1 for success,
 * success with information (logged as a warning), and no data when
 * noDataIsSuccess; 0 otherwise, with one fatal line naming action and the
 * driver's diagnostic. With logIt 0 it answers 1 whatever the code; only a
 * failed diagnostic fetch then logs (and answers 0). */
PAVO_EXPORT int WriterHistoryOdbcPlugin_handleODBCError(
    int returnCode, int handleKind, void *handle,
    const struct WriterHistoryOdbcDatabaseConnection *connection, int noDataIsSuccess, int logIt,
    const char *functionName, const char *action);
/* The diagnostic record of handle: 1 when the caller may go on. */
PAVO_EXPORT int WriterHistoryOdbcPlugin_getODBCError(
    char *sqlStateOut, int *nativeErrorOut, char *messageOut, int messageCapacity, int returnCode,
    int handleKind, void *handle, const struct WriterHistoryOdbcDatabaseConnection *connection,
    const char *functionName);
PAVO_EXPORT int WriterHistoryOdbcPlugin_logAndCheckODBCError(int returnCode, int noDataIsSuccess,
                                                             const char *functionName,
                                                             const char *sqlState, int nativeError,
                                                             const char *messageText,
                                                             const char *action);

/* 1 when tableId is a usable table identifier: 1 to 28 characters (the width of a history id) of
 * [0-9A-Za-z_]. It is pasted into SQL texts. */
PAVO_EXPORT int WriterHistoryOdbcPlugin_isValidTableId(const char *tableId);

PAVO_END_C_DECLS
#endif
