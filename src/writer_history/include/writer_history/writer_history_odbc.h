/* writer_history/writer_history_odbc.h: what the shared writer history
 * managers need of the database writer history: a database connection with
 * its table of ODBC entry points (the loader's DLDRIVEROdbc), and the one
 * checker every ODBC call goes through. The entry points are called only
 * through the table; the library never links an ODBC driver manager itself
 * (the caller loads or fills the table). */
#ifndef writer_history_odbc_h
#define writer_history_odbc_h
#include "dl_driver/dl_driver_odbc.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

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

struct PAVO_WriterHistory_Plugin;
/* The database writer history plugin (class id 2) with its operations: 0 on
 * success, nonzero on failure (*plugin then NULL). */
PAVO_EXPORT int PAVO_WriterHistory_OdbcPlugin_create(struct PAVO_WriterHistory_Plugin **plugin);

PAVO_END_C_DECLS
#endif
