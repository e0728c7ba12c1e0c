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
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct WriterHistoryOdbcEvent;

#define WRITER_HISTORY_ODBC_DSN_MAX_LENGTH 511
#define WRITER_HISTORY_ODBC_USERNAME_MAX_LENGTH 29
#define WRITER_HISTORY_ODBC_PASSWORD_MAX_LENGTH 29
#define WRITER_HISTORY_ODBC_DRIVER_NAME_MAX_LENGTH 254
/* dbmsKind of a SQLite database. */
#define WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE 3

/* An ODBC connection set for one DSN, shared by the histories whose "shared"
 * attribute is 1 and whose DSN and writer queue exclusive area match. Its
 * ODBC handles are used only under writerQueueEA. The shared managers
 * allocate their statements on manualCommitHandle: in the grouped commit
 * modes it is the only connection, and only it sees the history's
 * uncommitted rows. */
struct WriterHistoryOdbcDatabaseConnection {
    struct REDAExclusiveArea *writerQueueEA;
    char dsn[WRITER_HISTORY_ODBC_DSN_MAX_LENGTH + 1];
    char username[WRITER_HISTORY_ODBC_USERNAME_MAX_LENGTH + 1];
    char password[WRITER_HISTORY_ODBC_PASSWORD_MAX_LENGTH + 1]; /* wiped once connected */
    char driverName[WRITER_HISTORY_ODBC_DRIVER_NAME_MAX_LENGTH + 1];
    struct DLDRIVEROdbc odbcDriver;
    void *environmentHandle;
    void *manualCommitHandle;
    void *autocommitHandle; /* manualCommitHandle unless autocommitMode */
    void *iterationHandle;  /* manualCommitHandle unless autocommitMode */
    int32_t shared;
    int32_t dbmsKind;
    struct DLDRIVEROdbcVersion dbmsVersion;
    int32_t checkpointVolume;
    struct MOXNtpTime checkpointPeriod;
    int32_t autocommitMode;
    int32_t referenceCount;
    int32_t eventState; /* of the commit event: 0 none, 1 removal asked, 2 active */
    /* Changes since the last commit (grouped by volume). */
    int32_t changesSinceCommit;
    /* 1 after a roll-back or failed commit discarded what the histories of
     * the connection had not committed; they then refuse every operation.
     * Read and written atomically. */
    int32_t failed;
    /* 1 when odbcDriver was copied from a registered table: never unloaded. */
    int32_t driverCopied;
    struct WriterHistoryOdbcEvent *commitEvent;
    /* Autocommit mode: 1 while the manual-commit connection holds changes
     * not yet committed (no autocommit write may run then). */
    int32_t transactionOpen;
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

/* Rolls back the manual-commit transaction of a connection that is not in
 * autocommit mode; its outcome is not reported. */
PAVO_EXPORT void
WriterHistoryOdbcPlugin_rollbackTx(const struct WriterHistoryOdbcDatabaseConnection *connection);

struct PAVO_WriterHistory_Plugin;
struct REDAWorkerFactory;
struct MOXClock;

/* The property prefix of the plugin's attributes. */
#define WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX "dds.data_writer.history.odbc_plugin.builtin"

/* What initialize's third argument points at when the plugin is to run an
 * event thread (NULL, or a NULL factory or clock: none): the worker factory
 * and clock of the thread, and the participant's GUID prefix as its log
 * context. The pub/sub service's plugin context has this layout, its second
 * word being the clock. */
struct WriterHistoryOdbcPluginEventThreadSettings {
    struct REDAWorkerFactory *workerFactory;
    struct MOXClock *clock;
    uint32_t guidPrefix[3];
};

/* The database writer history plugin (class id 2) with its operations: 0 on
 * success, 2 on failure (*plugin then NULL). createHistory's reserved
 * argument is the writer queue's exclusive area. */
PAVO_EXPORT int PAVO_WriterHistory_OdbcPlugin_create(struct PAVO_WriterHistory_Plugin **plugin);

/* Registers a filled entry-point table that "driver_ptr" may name by its
 * address (printed with %p). The table must outlive every history that uses
 * it; it is copied and never unloaded. 1, or 0 when the registry is full. */
PAVO_EXPORT int PAVO_WriterHistory_OdbcPlugin_registerDriver(const struct DLDRIVEROdbc *driver);
/* Forgets a registered table: 1 when it was registered. */
PAVO_EXPORT int PAVO_WriterHistory_OdbcPlugin_unregisterDriver(const struct DLDRIVEROdbc *driver);

struct WriterHistoryRemoteReaderManager;
/* The history's remote reader manager, or NULL. */
PAVO_EXPORT struct WriterHistoryRemoteReaderManager *
WriterHistoryOdbcPlugin_getRemoteReaderManager(struct PAVO_WriterHistory_Plugin *plugin,
                                               void *history);

PAVO_END_C_DECLS
#endif
