// The SQLite connection string of persistent storage settings, database
// connections shared by connection string, and the virtual GUID kept in a
// durable endpoint's table names.
#include <cstdio>
#include <cstring>

#include "common/CommonSubmodule.h"
#include "dl_driver/odbcLibrary.hpp"
#include "log/PresLog.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "pres/pres_odbc.h"
#include "reda/reda_fastBuffer.h"

namespace {

constexpr size_t kErrorTextSize = 1024;
// Room for 100 characters and the terminator; findTableName turns down a name whose reported
// length is 101 or more.
constexpr size_t kTableNameSize = 101;
constexpr size_t kQuerySize = 128;
constexpr size_t kGuidTextLength = 28;

// The caller gave the table: its library is the caller's to close.
constexpr int32_t kDriverCopied = 2;

// Success with info can also mean a result cut short to fit its buffer, so code that needs the
// full value has to check the length as well.
bool succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The driver's message for the last failure on the handles, always
// terminated.
void errorText(const DLDRIVEROdbc &driver, SQLHENV environment, SQLHDBC connection,
               SQLHSTMT statement, char *text, size_t size) {
    // Set up front so that a missing error function, or a call that writes nothing, yields an
    // empty string.
    text[0] = '\0';
    if (driver.error == nullptr) {
        return;
    }
    SQLCHAR state[6] = {};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT length = 0;
    driver.error(environment, connection, statement, state, &nativeError,
                 reinterpret_cast<SQLCHAR *>(text), static_cast<SQLSMALLINT>(size), &length);
    // The reported length may exceed the buffer when the message was truncated. With size 1024 and
    // length 2000 just the terminator at index 1023 applies; with length 40 the text ends at index
    // 40.
    text[size - 1] = '\0';
    if (length >= 0 && static_cast<size_t>(length) < size) {
        text[length] = '\0';
    }
}

// Reads the message through the connection's handles, so it has to run before those are freed. The
// statement can be left out for failures at connection level.
void logOdbcError(const PRESOdbcDatabaseConnection *c, SQLHSTMT statement = SQL_NULL_HSTMT) {
    char text[kErrorTextSize];
    errorText(c->driver, c->environment, c->connection, statement, text, sizeof text);
    PRESLog_exception(kSubmodule, &PRES_LOG_ODBC_ERROR_s, text);
}

// The maximum leaves out the terminator, so destination needs maximum + 1 bytes. A source of
// exactly maximum characters fits; a longer one is refused whole instead of being cut, and
// destination is left alone.
bool copyBounded(char *destination, size_t maximum, const char *source, const char *tooLong) {
    const size_t length = std::strlen(source);
    if (length > maximum) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, tooLong);
        return false;
    }
    std::memcpy(destination, source, length + 1);
    return true;
}

// Uses explicit_bzero because a plain memset on a buffer that is not read again may be optimised
// away. The pointer is cleared too, so that the zeroed buffer is not taken for an empty password.
void wipePassword(PRESOdbcDatabaseConnection *c) {
    explicit_bzero(c->password, sizeof c->password);
    c->passwordPointer = nullptr;
}

// Lets a failing step of openSteps release what the earlier ones acquired and return false in one
// statement. The result of the close is dropped, as the open has failed either way.
bool closeAfterFailure(PRESOdbcDatabaseConnection *c) {
    PRESOdbcDatabaseConnection_close(c);
    return false;
}

// Acquires in the order strings, driver functions, environment, connection handle, session. Each
// success is recorded in c at once, because close decides from those fields what to undo; a new
// step needs a field of its own that close can test.
bool openSteps(PRESOdbcDatabaseConnection *c, const char *dsn, const char *userName,
               const char *password, const DLDRIVEROdbc *driver, const char *libraryName) {
    if (!copyBounded(c->dsn, PRES_ODBC_DSN_MAX_LENGTH, dsn, "DSN too long")) {
        return closeAfterFailure(c);
    }
    // The pointers stay null when no name or password was given, which keeps an absent value
    // distinct from an empty one in the call to connectTo.
    if (userName != nullptr) {
        if (!copyBounded(c->userName, PRES_ODBC_USER_NAME_MAX_LENGTH, userName,
                         "username too long")) {
            return closeAfterFailure(c);
        }
        c->userNamePointer = c->userName;
    }
    if (password != nullptr) {
        if (!copyBounded(c->password, PRES_ODBC_PASSWORD_MAX_LENGTH, password,
                         "password too long")) {
            return closeAfterFailure(c);
        }
        c->passwordPointer = c->password;
    }
    // A supplied table is copied by value, so the caller's structure may go away afterwards, but
    // the library behind its functions has to stay loaded as long as the connection is in use.
    if (driver != nullptr) {
        c->driver = *driver;
        c->driverLoaded = kDriverCopied;
    } else {
        if (!pavo::dl_driver::loadDriver(&c->driver, libraryName)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error loading ODBC driver");
            return closeAfterFailure(c);
        }
        c->driverLoaded = 1;
    }
    // There is no handle yet through which to ask for a message, so a fixed text is logged. The
    // handle is nulled in case the driver wrote to it despite failing; close would otherwise try
    // to free it.
    if (!succeeded(c->driver.allocEnv(&c->environment))) {
        c->environment = SQL_NULL_HENV;
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error creating ODBC env");
        return closeAfterFailure(c);
    }
    // The environment can already supply error text here. The connection handle is nulled first,
    // so neither the error call nor close uses it.
    if (!succeeded(c->driver.allocConnect(c->environment, &c->connection))) {
        c->connection = SQL_NULL_HDBC;
        logOdbcError(c);
        return closeAfterFailure(c);
    }
    const SQLRETURN connected = pavo::dl_driver::connectTo(&c->driver, c->connection, c->dsn,
                                                           c->userNamePointer, c->passwordPointer);
    // Wiped as soon as the attempt is over, whether or not it worked, so that this copy of the
    // password does not stay in memory for the life of the connection.
    wipePassword(c);
    if (!succeeded(connected)) {
        logOdbcError(c);
        return closeAfterFailure(c);
    }
    // From here a close disconnects.
    c->connected = 1;
    // The zeroed buffer and a size given as 255 keep the last byte at 0, so strcmp meets a
    // terminator even if the driver fills the rest.
    char dbmsName[256] = {};
    SQLSMALLINT length = 0;
    if (!succeeded(c->driver.getInfo(c->connection, SQL_DBMS_NAME, dbmsName, sizeof dbmsName - 1,
                                     &length))) {
        logOdbcError(c);
        return closeAfterFailure(c);
    }
    c->dbmsKind = std::strcmp(dbmsName, "SQLite") == 0 ? PRES_ODBC_DBMS_KIND_SQLITE
                                                       : PRES_ODBC_DBMS_KIND_OTHER;
    return true;
}

PRESOdbcDatabaseConnection *connectionOf(REDASkiplistNode *node) {
    return static_cast<PRESOdbcDatabaseConnection *>(node->userData);
}

// The first table name with the prefix, in ascending order, into name
// (kTableNameSize bytes): true when found.
bool findTableName(PRESOdbcDatabaseConnection *c, const char *prefix, char *name) {
    char query[kQuerySize];
    // The doubled percent sign prints the single LIKE wildcard. With a two-character prefix the
    // query takes 66 characters of the 128. snprintf returns the length it wanted, so a prefix
    // that is too long is caught below instead of running cut-off SQL.
    const int length = std::snprintf(
        query, sizeof query, "SELECT name FROM sqlite_schema WHERE name LIKE '%s%%' ORDER BY name",
        prefix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof query) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_TEMPLATE,
                                  "SQL query string too long");
        return false;
    }
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!succeeded(c->driver.allocStmt(c->connection, &statement))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                  "get table name statement");
        return false;
    }
    char text[kErrorTextSize];
    // From here on there is no early return: each branch falls through to freeStmt, which keeps
    // the statement from leaking.
    bool found = false;
    SQLLEN indicator = SQL_NULL_DATA;
    std::memset(name, 0, kTableNameSize);
    // Execute, bind, fetch: the fetch writes the name into the bound buffer and its length into
    // indicator, so both must outlive the statement. One fetch is enough, since the query sorts
    // and just the first name is wanted.
    if (!succeeded(c->driver.execDirect(statement, reinterpret_cast<SQLCHAR *>(query), SQL_NTS))) {
        errorText(c->driver, c->environment, c->connection, statement, text, sizeof text);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_EXECUTE_TEMPLATE,
                                  "sql statement: %s", text);
    } else if (!succeeded(c->driver.bindCol(statement, 1, SQL_C_CHAR, name,
                                            static_cast<SQLLEN>(kTableNameSize), &indicator))) {
        errorText(c->driver, c->environment, c->connection, statement, text, sizeof text);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_BIND_TEMPLATE, "column name: %s",
                                  text);
    } else {
        const SQLRETURN rc = c->driver.fetch(statement);
        if (rc == SQL_NO_DATA) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                      "table name with prefix '%s'", prefix);
        } else if (!succeeded(rc)) {
            errorText(c->driver, c->environment, c->connection, statement, text, sizeof text);
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                      "table name with prefix '%s' due to error: %s", prefix, text);
        } else if (indicator == SQL_NULL_DATA || indicator < 0 ||
                   static_cast<size_t>(indicator) >= kTableNameSize) {
            // No name, or one the buffer cut short.
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                                      "table name with prefix '%s' due to error: %s", prefix,
                                      "no complete name");
        } else {
            // The indicator is between 0 and 100 here, so the terminator stays inside the buffer.
            name[indicator] = '\0';
            found = true;
        }
    }
    // A failure to free the statement is logged but does not take back a name already found.
    if (!succeeded(c->driver.freeStmt(statement, SQL_DROP))) {
        errorText(c->driver, c->environment, c->connection, statement, text, sizeof text);
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE,
                                  "sql statement: %s", text);
    }
    return found;
}

// The 28 base-32 digits after the two-character prefix.
bool guidFromTableName(const char *name, MIGRtpsGuid *guid) {
    const char *digits = name + 2;
    // At least 2 + 28 = 30 characters are needed; whatever follows them is ignored.
    if (std::strlen(name) < 2 + kGuidTextLength) {
        return false;
    }
    // The digits are checked ahead of the conversion, so guid is left untouched when the name does
    // not fit. The alphabet is 0 to 9 and A to V, 10 + 22 = 32 symbols; lower case is refused.
    for (size_t i = 0; i < kGuidTextLength; ++i) {
        const char d = digits[i];
        if (!((d >= '0' && d <= '9') || (d >= 'A' && d <= 'V'))) {
            return false;
        }
    }
    MIGRtpsGuid_fromBase32(guid, digits);
    return true;
}

} // namespace

extern "C" {

// Yields the word for JournalMode in the connection string. Numbers outside 0 to 4 select OFF
// instead of raising an error. The result is a literal and must not be freed.
const char *PRESPersistentJournalKind_toStr(int32_t journalKind) {
    switch (journalKind) {
    case 0:
        return "DELETE";
    case 1:
        return "TRUNCATE";
    case 2:
        return "PERSIST";
    case 3:
        return "MEMORY";
    case 4:
        return "WAL";
    default:
        return "OFF";
    }
}

// Zero stands for NORMAL here, not OFF; OFF is what remains for values other than 0 and 1.
// Settings that are all zero thus give NORMAL synchronization with a DELETE journal.
const char *PRESPersistentSynchronizationKind_toStr(int32_t synchronizationKind) {
    switch (synchronizationKind) {
    case 0:
        return "NORMAL";
    case 1:
        return "FULL";
    default:
        return "OFF";
    }
}

// Builds the string in two passes, one to measure and one to print, which must get the same
// arguments. The caller owns the result and frees it with MOXOsapiHeap_freeString; null means
// failure. For synchronizationKind 1, vacuum 0 and journalKind 4 it holds SyncPragma=FULL,
// Vacuum=NONE and JournalMode=WAL.
char *PRESPersistentStorageSettings_toDSN(const struct PRESPersistentStorageSettings *settings) {
    static constexpr char kFormat[] =
        "StepAPI=0;Timeout=60000;SyncPragma=%s;Vacuum=%s;NoTXN=0;ShortNames=0;LongNames=0;"
        "NoCreat=0;JournalMode=%s;NoWCHAR=0;NoWCHAR=0;Database=%s%s%s";
    if (settings->fileName == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "DSN string.");
        return nullptr;
    }
    const bool traced = settings->traceFileName != nullptr && settings->traceFileName[0] != '\0';
    // A ';' would add options (such as a trace file) to the connection
    // string, and the SQLite driver does not take braced values.
    if (pavo::dl_driver::holdsReserved(settings->fileName) ||
        (traced && pavo::dl_driver::holdsReserved(settings->traceFileName))) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "DSN string: a file name holds ';', '{', '}' or a control "
                                  "character.");
        return nullptr;
    }
    const char *sync = PRESPersistentSynchronizationKind_toStr(settings->synchronizationKind);
    const char *vacuum = settings->vacuum != 0 ? "FULL" : "NONE";
    const char *journal = PRESPersistentJournalKind_toStr(settings->journalKind);
    // Key and value are both empty without a trace file, which lets one format serve both cases:
    // the string ends in Database=a.db, or in Database=a.db;Tracefile=b.txt.
    const char *traceKey = traced ? ";Tracefile=" : "";
    const char *traceFile = traced ? settings->traceFileName : "";
    const int length = std::snprintf(nullptr, 0, kFormat, sync, vacuum, journal, settings->fileName,
                                     traceKey, traceFile);
    if (length < 0) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "DSN string.");
        return nullptr;
    }
    char *dsn = nullptr;
    if (!MOXOsapiHeap_allocateString(&dsn, length) || dsn == nullptr) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "DSN string.");
        return nullptr;
    }
    // The measured length leaves out the terminator, hence length + 1. A different count on the
    // second pass means the text is not the one measured, so the string is freed rather than
    // returned.
    if (std::snprintf(dsn, static_cast<size_t>(length) + 1, kFormat, sync, vacuum, journal,
                      settings->fileName, traceKey, traceFile) != length) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_COPY_TEMPLATE, "DSN value.");
        MOXOsapiHeap_freeString(dsn);
        return nullptr;
    }
    return dsn;
}

int PRESOdbcDatabaseConnectionGroup_setDriverSettings(const char *libraryName,
                                                      const char *sqliteDriver) {
    if (!pavo::dl_driver::setDriverSettings(libraryName, sqliteDriver)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INVALID_s, "ODBC driver setting");
        return 0;
    }
    return 1;
}

// The structure must come in with null handles and zero flags, as a memset to 0 leaves it. When
// openSteps fails it has already called close, so the callers go on to release the memory without
// closing again.
int PRESOdbcDatabaseConnection_open(struct PRESOdbcDatabaseConnection *connection, const char *dsn,
                                    const char *userName, const char *password,
                                    const struct DLDRIVEROdbc *driver,
                                    const char *driverLibraryName) {
    if (connection->environment != SQL_NULL_HENV || connection->connection != SQL_NULL_HDBC ||
        connection->connected || connection->driverLoaded) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        MOXLog_onAssertBreakpoint(nullptr, nullptr);
        return 0; // opening again would lose the handles it holds
    }
    // Refused before anything is acquired, so this return needs no close. The test applies even
    // when the caller supplies a driver table.
    if (dsn == nullptr || !PAVO_WriterHistory_is_sqlite_dsn(dsn)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_NOT_SUPPORTED_TEMPLATE,
                                  "Durable reader state support is temporarily disabled. A future "
                                  "feature release will resume support for it.\n");
        return 0;
    }
    return openSteps(connection, dsn, userName, password, driver, driverLibraryName) ? 1 : 0;
}

// Undoes an open in reverse order: session, connection handle, environment, driver. Each field is
// cleared right after its step succeeds, so the function works on a half-opened structure, and a
// call after a failure picks up at the step that failed. Null, or a structure with nothing open,
// gives 1.
int PRESOdbcDatabaseConnection_close(struct PRESOdbcDatabaseConnection *connection) {
    if (connection == nullptr) {
        return 1;
    }
    wipePassword(connection);
    if (connection->connection != SQL_NULL_HDBC) {
        // ODBC wants the session ended before its handle is freed. If freeing then fails,
        // connected is already 0 and a later call does not disconnect twice.
        if (connection->connected) {
            if (!succeeded(connection->driver.disconnect(connection->connection))) {
                logOdbcError(connection);
                return 0;
            }
            connection->connected = 0;
        }
        if (!succeeded(connection->driver.freeConnect(connection->connection))) {
            logOdbcError(connection);
            return 0;
        }
        connection->connection = SQL_NULL_HDBC;
    }
    if (connection->environment != SQL_NULL_HENV) {
        if (!succeeded(connection->driver.freeEnv(connection->environment))) {
            logOdbcError(connection);
            return 0;
        }
        connection->environment = SQL_NULL_HENV;
    }
    // The steps above, and their error messages, go through the driver's functions, so the table
    // is given up last. A copied table is just cleared; a library that openSteps loaded is
    // unloaded.
    if (connection->driverLoaded == kDriverCopied) {
        std::memset(&connection->driver, 0, sizeof connection->driver);
    } else if (connection->driverLoaded && !DLDRIVEROdbc_unload(&connection->driver)) {
        return 0;
    }
    connection->driverLoaded = 0;
    return 1;
}

// The order by which the skip list keeps its entries. Only dsn counts, so two connections that
// differ in user name alone are equal, and dsn must not change while an entry is in the list.
int PRESOdbcDatabaseConnection_compare(const void *left, const void *right) {
    const int r = std::strcmp(static_cast<const PRESOdbcDatabaseConnection *>(left)->dsn,
                              static_cast<const PRESOdbcDatabaseConnection *>(right)->dsn);
    return (r > 0) - (r < 0);
}

// Creates allocator, list and pool in that order and sets a flag after each of the first two. The
// delete function reads those flags and the pool pointer, which lets it clean up after a failure
// at any of these steps.
struct PRESOdbcDatabaseConnectionGroup *PRESOdbcDatabaseConnectionGroup_new(void) {
    PRESOdbcDatabaseConnectionGroup *group = nullptr;
    MOXOsapiHeap_allocateStructure(&group, struct PRESOdbcDatabaseConnectionGroup);
    if (group == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(PRESOdbcDatabaseConnectionGroup)));
        return nullptr;
    }
    if (!REDASkiplist_newDefaultAllocator(&group->allocator, 16, 2)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "odbc connection list");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    group->allocatorCreated = 1;
    if (!REDASkiplist_init(&group->connections, &group->allocator,
                           PRESOdbcDatabaseConnection_compare, nullptr, 0, 0)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "odbc connection list");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    // Set before the pool exists: if creating the pool fails, delete walks an empty list and so
    // does not touch the missing pool.
    group->listInitialized = 1;
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = REDAFastBufferPoolGrowthProperty{2, -1, -1};
    group->connectionPool = REDAFastBufferPool_newWithParams(
        static_cast<int>(sizeof(PRESOdbcDatabaseConnection)), 8, nullptr, nullptr, nullptr, nullptr,
        &property, "struct PRESOdbcDatabaseConnection", 0);
    if (group->connectionPool == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "connection pool");
        PRESOdbcDatabaseConnectionGroup_delete(group);
        return nullptr;
    }
    return group;
}

// Closes the connections still in the list, so pointers handed out by
// PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection must not be used afterwards. Null is
// accepted.
void PRESOdbcDatabaseConnectionGroup_delete(struct PRESOdbcDatabaseConnectionGroup *group) {
    if (group == nullptr) {
        return;
    }
    if (group->listInitialized) {
        for (REDASkiplistNode *n = group->connections.head->forward[0]; n != nullptr;
             n = n->forward[0]) {
            PRESOdbcDatabaseConnection *c = connectionOf(n);
            // A failed close is logged and the walk goes on, so one stuck connection does not keep
            // the others from being closed.
            if (!PRESOdbcDatabaseConnection_close(c)) {
                PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error closing database connection");
            }
            REDAFastBufferPool_returnBuffer(group->connectionPool, c);
        }
        // The list was set up on the allocator and is finalized before that is deleted. The pool
        // goes last, after the loop has returned its buffers.
        REDASkiplist_finalize(&group->connections);
    }
    if (group->allocatorCreated) {
        REDASkiplist_deleteDefaultAllocator(&group->allocator);
    }
    if (group->connectionPool != nullptr) {
        REDAFastBufferPool_delete(group->connectionPool);
    }
    MOXOsapiHeap_freeStructure(group);
}

// Returns the group's one connection for a DSN and opens it on the first request. The group keeps
// ownership: callers share the pointer and leave closing it to the group's delete function.
struct PRESOdbcDatabaseConnection *PRESOdbcDatabaseConnectionGroup_assertDatabaseConnection(
    struct PRESOdbcDatabaseConnectionGroup *group, const char *dsn, const char *userName,
    const char *password, const struct DLDRIVEROdbc *driver, const char *driverLibraryName) {
    // A null dsn ends here too, with the same message. The limit is the one openSteps applies, so
    // a string that could not be stored is not searched for either.
    if (dsn == nullptr || std::strlen(dsn) > PRES_ODBC_DSN_MAX_LENGTH) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "DSN too long");
        return nullptr;
    }
    // A hit depends on dsn alone. The user name, password and driver of this call are then
    // ignored, and the connection comes back as the first caller opened it.
    for (REDASkiplistNode *n = group->connections.head->forward[0]; n != nullptr;
         n = n->forward[0]) {
        if (std::strcmp(connectionOf(n)->dsn, dsn) == 0) {
            return connectionOf(n);
        }
    }
    auto *c = static_cast<PRESOdbcDatabaseConnection *>(
        REDAFastBufferPool_getBufferWithSize(group->connectionPool, -1));
    if (c == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, "connection");
        return nullptr;
    }
    // A pool buffer may still hold an earlier connection's data, and open refuses a structure with
    // handles or flags that are not zero.
    std::memset(c, 0, sizeof *c);
    if (!PRESOdbcDatabaseConnection_open(c, dsn, userName, password, driver, driverLibraryName)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ANY_s, "error opening database connection");
        REDAFastBufferPool_returnBuffer(group->connectionPool, c);
        return nullptr;
    }
    // The scan found no equal DSN, so existed is not looked at. Adding comes after opening so that
    // the list holds just opened connections; if it fails, the connection is closed before its
    // buffer goes back, or the handles would be lost.
    int existed = 0;
    if (REDASkiplist_assertNodeEA(&group->connections, &existed, c, 0, 0) == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s, "virtual writer entry");
        PRESOdbcDatabaseConnection_close(c);
        REDAFastBufferPool_returnBuffer(group->connectionPool, c);
        return nullptr;
    }
    return c;
}

// Reads the GUID back from the first matching table name, over a connection of its own that is not
// shared through a group. With endpointKind 1, a table named RS plus 28 digits is found and its
// characters 3 to 30 are decoded.
int PRESPersistentStorageSettings_getVirtualGuid(
    const struct PRESPersistentStorageSettings *settings, struct MIGRtpsGuid *guid,
    int endpointKind) {
    pavo::osapi::OwnedString dsn(PRESPersistentStorageSettings_toDSN(settings));
    if (!dsn) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE, "DSN string");
        return 0;
    }
    pavo::osapi::OwnedStructure<PRESOdbcDatabaseConnection> c;
    MOXOsapiHeap_allocateStructure(c.out(), struct PRESOdbcDatabaseConnection);
    if (!c ||
        !PRESOdbcDatabaseConnection_open(c.get(), dsn.get(), nullptr, nullptr, nullptr, nullptr)) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                                  "Database connection to file: %s", settings->fileName);
        return 0;
    }
    // Kinds other than 1 are looked up under WS.
    const char *prefix = endpointKind == 1 ? "RS" : "WS";
    char name[kTableNameSize];
    // The order matters: name is uninitialized until the search fills it, and the && keeps
    // guidFromTableName from reading it after a failed search.
    bool ok = findTableName(c.get(), prefix, name) && guidFromTableName(name, guid);
    if (!ok) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                  "Virtual GUID from table name");
        ok = false;
    }
    // Closed by hand because the outcome counts. A failed close makes the result 0 even though
    // guid may already have been written, so callers have to go by the return value.
    if (!PRESOdbcDatabaseConnection_close(c.get())) {
        PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_DESTROY_TEMPLATE,
                                  "DB connection to file: %s", settings->fileName);
        ok = false;
    }
    return ok ? 1 : 0;
}

} // extern "C"
