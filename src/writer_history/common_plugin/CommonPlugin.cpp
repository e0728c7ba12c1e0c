// The checker every ODBC call of the writer history goes through.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sql.h>
#include <sqlext.h>
#include <type_traits>

#include "log/WriterHistoryLog.h"
#include "writer_history/writer_history_odbc.h"

// Turns an ODBC return code into a verdict for the caller, fetching the driver's diagnostics and
// logging them on the way. Control enters at handleODBCError, which has getODBCError read state,
// native code and text from the handle, then passes them to logAndCheckODBCError for the result.
// Rollback takes the same route with logging off, and the table id check stands apart. Driver
// functions are reached through a table of pointers inside the connection, whose layout is checked
// at compile time.
static_assert(std::is_same_v<SQLRETURN, short>);
// The driver table must be exactly 21 pointers wide with transact in the last slot, index 20.
// Adding or dropping a member without adapting these checks stops the build.
static_assert(sizeof(DLDRIVEROdbc) == 21 * sizeof(void *));
static_assert(offsetof(DLDRIVEROdbc, transact) == 20 * sizeof(void *));

namespace {

constexpr int kTextCapacity = 1024;
// Room for 512 characters and the terminator; the driver is given this same capacity.
constexpr int kMessageCapacity = 513;

const char kSchemaHint[] =
    ". The schema of the tables created by Ostrel to store DDS writers, samples, and instances "
    "has changed. Therefore, you cannot use the tables generated with previous releases of "
    "Ostrel with this release.";

void logFailure(int level, const char *functionName, const char *text) {
    if (MOXLog_isEnabled(PAVO_WriterHistory_Log_g_instrumentationMask,
                         PAVO_WriterHistory_Log_g_submoduleMask, level,
                         WRITER_HISTORY_SUBMODULE_MASK_ODBC)) {
        MOXLog_printMessage(level, MODULE_WRITER_HISTORY, functionName, &MOX_LOG_ANY_FAILURE_s,
                            text);
    }
}

} // namespace

extern "C" {

// The outputs are written only for SQL_ERROR and SQL_SUCCESS_WITH_INFO. Other codes return 1 and
// leave them as they were, so the caller has to initialise them. A 0 means that the diagnostics
// could not be read, not that the checked ODBC call failed.
int WriterHistoryOdbcPlugin_getODBCError(
    char *sqlStateOut, int *nativeErrorOut, char *messageOut, int messageCapacity, int returnCode,
    int handleKind, void *handle, const struct WriterHistoryOdbcDatabaseConnection *connection,
    const char *functionName) {
    if (returnCode != SQL_ERROR && returnCode != SQL_SUCCESS_WITH_INFO) {
        return 1;
    }
    // Without a handle there is nothing to ask the driver, so the caller gets a fixed text, native
    // code 0 and an empty state.
    if (handleKind == WRITER_HISTORY_ODBC_HANDLE_NONE) {
        std::snprintf(messageOut, static_cast<size_t>(messageCapacity), "%s",
                      "no error information available");
        *nativeErrorOut = 0;
        sqlStateOut[0] = '\0';
        return 1;
    }
    if (handleKind < WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT ||
        handleKind > WRITER_HISTORY_ODBC_HANDLE_STATEMENT || connection == nullptr ||
        connection->odbcDriver.error == nullptr) {
        logFailure(MOX_LOG_BIT_EXCEPTION, functionName, "invalid handle in SQLError");
        return 0;
    }
    // SQLError reports on the most specific handle that is not null, so just the one named by
    // handleKind is passed and the other two stay null.
    void *env = handleKind == WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT ? handle : nullptr;
    void *dbc = handleKind == WRITER_HISTORY_ODBC_HANDLE_CONNECTION ? handle : nullptr;
    void *stmt = handleKind == WRITER_HISTORY_ODBC_HANDLE_STATEMENT ? handle : nullptr;
    short length = 0;
    const short rc =
        connection->odbcDriver.error(env, dbc, stmt, reinterpret_cast<unsigned char *>(sqlStateOut),
                                     nativeErrorOut, reinterpret_cast<unsigned char *>(messageOut),
                                     static_cast<short>(messageCapacity), &length);
    // SQL_NO_DATA, the answer when the handle holds no diagnostic record, is not a failure here.
    if (rc == SQL_ERROR) {
        logFailure(MOX_LOG_BIT_EXCEPTION, functionName, "retrieve error information");
        return 0;
    }
    return 1;
}

// Gives 1 for success, for success with a warning and, if noDataIsSuccess is set, for SQL_NO_DATA.
// The remaining codes are logged as fatal and give 0.
int WriterHistoryOdbcPlugin_logAndCheckODBCError(int returnCode, int noDataIsSuccess,
                                                 const char *functionName, const char *sqlState,
                                                 int nativeError, const char *messageText,
                                                 const char *action) {
    char detail[kTextCapacity];
    int result = 0;
    int level = MOX_LOG_BIT_FATAL_ERROR;
    const char *method = "WriterHistoryOdbcPlugin_logAndCheckODBCError";
    switch (returnCode) {
    case SQL_SUCCESS:
        return 1;
    case SQL_SUCCESS_WITH_INFO:
        std::snprintf(detail, sizeof detail, "warning: %s %d %s", sqlState, nativeError,
                      messageText);
        level = MOX_LOG_BIT_WARN;
        // A warning is logged under the caller's function name, an error under this function's
        // own.
        method = functionName;
        result = 1;
        break;
    case SQL_STILL_EXECUTING:
        std::snprintf(detail, sizeof detail, "%s", "still executing");
        break;
    case SQL_ERROR: {
        const int n = std::snprintf(detail, sizeof detail, "error: %s %d %s", sqlState, nativeError,
                                    messageText);
        // The hint is appended only if the first text was not cut: n is the length the full text
        // needed, so n = 100 leaves 924 bytes from detail + 100, while n = 1500 would point past
        // the buffer.
        if (std::strstr(messageText, "values were supplied") != nullptr && n >= 0 &&
            n < static_cast<int>(sizeof detail) - 1) {
            std::snprintf(detail + n, sizeof detail - static_cast<size_t>(n), "%s", kSchemaHint);
        }
        break;
    }
    case SQL_INVALID_HANDLE:
        std::snprintf(detail, sizeof detail, "%s", "invalid handle");
        break;
    case SQL_NEED_DATA:
        std::snprintf(detail, sizeof detail, "%s", "need data");
        break;
    case SQL_NO_DATA:
        if (noDataIsSuccess) {
            return 1;
        }
        std::snprintf(detail, sizeof detail, "%s", "no data found");
        break;
    default:
        std::snprintf(detail, sizeof detail, "%s", "unknown return code");
        break;
    }
    // Longer texts are cut at the capacity.
    char text[kTextCapacity];
    if (std::snprintf(text, sizeof text, "%s - ODBC: %s", action, detail) < 0) {
        text[0] = '\0';
    }
    logFailure(level, method, text);
    return result;
}

// With logIt at 0 the result says only whether the diagnostics could be read: a SQL_ERROR then
// still yields 1. A caller that logs nothing must therefore test the return code itself.
int WriterHistoryOdbcPlugin_handleODBCError(
    int returnCode, int handleKind, void *handle,
    const struct WriterHistoryOdbcDatabaseConnection *connection, int noDataIsSuccess, int logIt,
    const char *functionName, const char *action) {
    // Five characters of state and the terminator. The empty initial values matter because
    // getODBCError leaves them untouched for codes such as SQL_NO_DATA.
    char sqlState[6] = "";
    char message[kMessageCapacity] = "";
    int nativeError = 0;
    if (!WriterHistoryOdbcPlugin_getODBCError(sqlState, &nativeError, message, kMessageCapacity,
                                              returnCode, handleKind, handle, connection,
                                              functionName)) {
        logFailure(MOX_LOG_BIT_FATAL_ERROR, "WriterHistoryOdbcPlugin_handleODBCError",
                   "get ODBC error");
        return 0;
    }
    if (!logIt) {
        return 1;
    }
    return WriterHistoryOdbcPlugin_logAndCheckODBCError(returnCode, noDataIsSuccess, functionName,
                                                        sqlState, nativeError, message, action);
}

void WriterHistoryOdbcPlugin_rollbackTx(
    const struct WriterHistoryOdbcDatabaseConnection *connection) {
    // In autocommit mode every change was committed as it was made.
    if (connection->manualCommitHandle == nullptr || connection->autocommitMode == 1) {
        return;
    }
    const DLDRIVEROdbc &odbc = connection->odbcDriver;
    void *handle = connection->manualCommitHandle;
    // The null environment limits the rollback to this one connection.
    const SQLRETURN rc = odbc.transact(nullptr, handle, SQL_ROLLBACK);
    (void)WriterHistoryOdbcPlugin_handleODBCError(
        rc, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, handle, connection, 0, 0,
        "WriterHistoryOdbcPlugin_rollbackTx", "rollback transaction");
    if (SQL_SUCCEEDED(rc) || connection->dbmsKind != WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE) {
        return;
    }
    // SQLite ends a transaction by itself on some failures (a full disk):
    // its driver still takes the transaction for open, so that it refuses
    // to disconnect, while its ROLLBACK now fails for want of one. A
    // transaction begun again gives that rollback one to end.
    void *statement = nullptr;
    // From here on it is a best effort: if no statement can be allocated or BEGIN fails, the
    // function returns without reporting it.
    if (!SQL_SUCCEEDED(odbc.allocStmt(handle, &statement))) {
        return;
    }
    // The statement is dropped whether or not BEGIN succeeded, and before the second rollback, so
    // it neither leaks nor stays open across it.
    const SQLRETURN begun = odbc.execDirect(
        statement, reinterpret_cast<SQLCHAR *>(const_cast<char *>("BEGIN")), SQL_NTS);
    (void)odbc.freeStmt(statement, SQL_DROP);
    if (SQL_SUCCEEDED(begun)) {
        (void)WriterHistoryOdbcPlugin_handleODBCError(
            odbc.transact(nullptr, handle, SQL_ROLLBACK), WRITER_HISTORY_ODBC_HANDLE_CONNECTION,
            handle, connection, 0, 0, "WriterHistoryOdbcPlugin_rollbackTx", "rollback transaction");
    }
}

// Accepts 1 to 28 ASCII letters, digits and underscores. Null and the empty string give 0, and a
// 29th character, at index 28, ends the scan with 0.
int WriterHistoryOdbcPlugin_isValidTableId(const char *tableId) {
    if (tableId == nullptr) {
        return 0;
    }
    size_t n = 0;
    for (; tableId[n] != '\0'; ++n) {
        const char c = tableId[n];
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!ok || n >= 28) {
            return 0;
        }
    }
    return n > 0;
}

} // extern "C"
