// The database writer history plugin: its object and operation table, the
// first half of history creation (attributes, checks, the database
// connection) and the release of a connection.
#include "odbc/Odbc.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include "common_plugin/Common.h"
#include "dl_driver/odbcLibrary.hpp"
#include "log/WriterHistoryLog.h"
#include "memory/keepDuration.hpp"
#include "odbc/OdbcRow.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"
#include "writer_history/sequenceNumber.hpp"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

constexpr int kSkiplistMaximumLevel = 31;
// First-allocation hint for the nodes of the connection list, handed to its allocator when the
// plugin is created.
constexpr int kConnectionListNodes = 10;
// Applies when the "timeout" attribute is absent. The number becomes the seconds part of the wait
// limit that takes of the plugin mutex use.
constexpr int kDefaultMutexTimeoutSeconds = 10;
// Fallback for the two sample cache sizes and the disposed instance cache. The instance cache
// sizes fall back to the writer's own instance limits instead.
constexpr int kDefaultCacheSize = 32;
// A finite instance cache maximum below this is raised to it without an error; see readAttributes.
constexpr int kMinimumInstanceCacheSize = 32;
constexpr int kDefaultMaxIntervals = 2048;
constexpr int kDefaultReadBatch = 20000;
constexpr SQLSMALLINT kDbmsNameSize = 256;
// Library loaded when neither "driver" nor "driver_ptr" is given.
constexpr const char *kDefaultDriverName = "libodbc.so";
// Serves the refusal messages alone: attributes are looked up by their short names, and this
// prefix turns such a name back into the full property name the user wrote.
constexpr const char *kPropertyPrefix = WRITER_HISTORY_ODBC_PLUGIN_PROPERTY_PREFIX;
// keepDurationPerSample with unlimited max_samples: a ten-thousandth of a second.
constexpr MOXNtpTime kUnlimitedKeepDurationPerSample{0, 429496};

// ---- registered entry-point tables for "driver_ptr" ----

constexpr int kRegisteredDriverMax = 16;
// The process-wide list of driver entry-point tables that a "driver_ptr" attribute may name. The
// attribute is text holding an address, so the list is what tells a real table from an arbitrary
// number.
struct DriverRegistry {
    // Guards the slots below. It is separate from the plugin mutex because the list belongs to the
    // process, not to one plugin.
    pthread_mutex_t mutex;
    // Borrowed pointers, with nullptr for a free slot. Since only the pointer is kept here, a
    // registered table must stay valid until it is unregistered. Unregistering leaves a hole, so
    // free slots may lie between used ones.
    const DLDRIVEROdbc *tables[kRegisteredDriverMax];
};
// Statically initialised, so drivers can be registered before any plugin has been created.
DriverRegistry g_registry = {PTHREAD_MUTEX_INITIALIZER, {}};

// A copy of the registered table at address, or false.
bool copyRegisteredDriver(uintptr_t address, DLDRIVEROdbc *out) {
    // Held across the comparison and the copy, so that a table cannot be unregistered between
    // being found and being read. Afterwards the caller owns a full copy and no longer depends on
    // the registration.
    pavo::osapi::PthreadMutexGuard<> lock(&g_registry.mutex);
    for (const DLDRIVEROdbc *table : g_registry.tables) {
        // Only the addresses are compared. The number that came from the attribute is not turned
        // into a pointer, and the copy reads through the registered pointer. The null test keeps
        // an address of 0 from matching a free slot.
        if (table != nullptr && reinterpret_cast<uintptr_t>(table) == address) {
            *out = *table;
            return true;
        }
    }
    return false;
}

// ---- the plugin mutex ----

struct MutexReport {
    // Called by the guard when the mutex cannot be taken, so the users of PluginMutexGuard return
    // a failure without logging the mutex error again.
    static void takeFailed() {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "take plugin mutex");
    }
    static void giveFailed() {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "give plugin mutex");
    }
};
using PluginMutexGuard = pavo::osapi::SemaphoreGuard<MutexReport>;

// ---- attributes ----

// A 32-bit integer attribute: absent gives the default; an unparsable text
// is a bad value.
bool readInt(const PAVO_WriterHistory_AttributeSeq *attributes, const char *name,
             int32_t defaultValue, int32_t *value) {
    // The pointer is borrowed from the attribute sequence and is used only within this call.
    const char *text = PAVO_WriterHistory_AttributeSeq_get_attribute_value(attributes, name);
    if (text == nullptr) {
        *value = defaultValue;
        return true;
    }
    // Only a result of exactly 1 counts as parsed. Callers must not use *value after false, since
    // nothing here resets it to the default.
    return MOXOsapiUtility_strtol(text, value) == 1;
}

// Logs a fixed message only. The callers return false themselves, and that false ends the creation
// of the history.
void refuseValue(const char *message) {
    WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, message);
}

// A refusal naming the full property name of attribute in message (one %s).
void refuseNamedValue(const char *message, const char *attribute) {
    // Room for prefix, dot and attribute name. snprintf cuts a longer name short and still ends
    // it, so the log call gets a valid string.
    char name[128];
    std::snprintf(name, sizeof name, "%s.%s", kPropertyPrefix, attribute);
    WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, message, name);
}

// Accepts exactly 0 or 1. A number such as 2 parses well but is refused, because later code
// compares the flags with 0 and with 1 and a third value would fall between those tests.
bool readFlag(const PAVO_WriterHistory_AttributeSeq *attributes, const char *name,
              int32_t defaultValue, int32_t *value, const char *message) {
    if (!readInt(attributes, name, defaultValue, value) || (*value != 0 && *value != 1)) {
        refuseValue(message);
        return false;
    }
    return true;
}

// An attribute of at least minimum.
bool readAtLeast(const PAVO_WriterHistory_AttributeSeq *attributes, const char *name,
                 int32_t defaultValue, int32_t minimum, int32_t *value, const char *message) {
    // The default goes through the same test as a given value, so it must itself be at least
    // minimum. With minimum 1, "0" parses and is then refused.
    if (!readInt(attributes, name, defaultValue, value) || *value < minimum) {
        refuseValue(message);
        return false;
    }
    return true;
}

// A text attribute of at most maximum characters into out (empty when absent).
bool readText(const PAVO_WriterHistory_AttributeSeq *attributes, const char *name,
              const char *defaultValue, size_t maximum, char *out, const char *tooLong) {
    const char *text = PAVO_WriterHistory_AttributeSeq_get_attribute_value(attributes, name);
    if (text == nullptr) {
        text = defaultValue;
    }
    const size_t length = std::strlen(text);
    // An over-long text is refused rather than cut: a shortened user name, password or library
    // name would be a different one. Exactly maximum characters still pass, so out needs maximum +
    // 1 bytes.
    if (length > maximum) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, tooLong);
        return false;
    }
    // The extra byte copies the terminator along with the text, which also makes an empty default
    // a valid empty string.
    std::memcpy(out, text, length + 1);
    return true;
}

// The value of key in an attribute-list connection text (key compared
// without case, at the start or after ';'), up to the next ';'. nullptr when
// absent; *length holds its length.
const char *dsnValue(const char *dsn, const char *key, size_t *length) {
    // The key is passed with its '=' sign, as in "StepAPI=". That keeps a longer key that merely
    // begins with the same letters from matching.
    const size_t keyLength = std::strlen(key);
    for (const char *p = dsn; *p != '\0'; ++p) {
        // For "Database=a.db;StepAPI=0" and key "StepAPI=", the match is taken at the S because
        // the character before it is ';'. The first match wins when a key occurs twice. A space
        // after ';' prevents a match.
        if ((p == dsn || p[-1] == ';') && strncasecmp(p, key, keyLength) == 0) {
            const char *value = p + keyLength;
            const char *end = std::strchr(value, ';');
            *length = end != nullptr ? static_cast<size_t>(end - value) : std::strlen(value);
            // Points into dsn and is not terminated at the ';', so callers have to use *length.
            // For "Database=a.db;X=1" the value starts at "a.db;X=1" and the length is 4.
            return value;
        }
    }
    return nullptr;
}

// Tells a "key=value;..." text from a bare data source name. The checks that look inside the text
// pass a bare name through, since it shows no settings to examine.
bool isAttributeList(const char *dsn) {
    return std::strchr(dsn, '=') != nullptr;
}

// ---- creating a connection ----

// The steps of WriterHistoryOdbcPlugin_createDatabaseConnection; any
// failure releases what was acquired (forced clean-up, mutex held).
class ConnectionCreation {
  public:
    ConnectionCreation(WriterHistoryOdbcPlugin *plugin, const PAVO_WriterHistory_AttributeSeq *a)
        : plugin_(plugin), attributes_(a) {}

    // The steps are order-dependent and stop at the first failure. The settings decide between one
    // and three connections, the driver table must be filled before any handle is allocated, and
    // listing comes last so that a half-built connection cannot be found by another history. Runs
    // with the plugin mutex held.
    WriterHistoryOdbcDatabaseConnection *run(REDAExclusiveArea *ea, const char *dsn, int shared) {
        if (!takeRecord(ea, shared) || !copyDsn(dsn) || !readSettings() || !loadDriver() ||
            !checkStepApi() || !prepareDatabaseFile() || !openManualConnection() ||
            !chooseCommitMode() || !readDatabase() || !listShared()) {
            // c_ is null only when the pool gave no buffer. Otherwise the record may be at any
            // stage, and the clean-up works out from its null handles and empty driver table what
            // there is to release. The last argument says that the mutex is already held.
            if (c_ != nullptr) {
                WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin_, c_, 1, 1);
            }
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create database connection");
            return nullptr;
        }
        return c_;
    }

  private:
    static constexpr const char *kFunction = "WriterHistoryOdbcPlugin_createDatabaseConnection";

    // Common check for the ODBC calls of the creation. handle is the one the diagnostics are read
    // from, which is the parent while a new handle is being allocated, since the new one does not
    // exist yet.
    bool check(SQLRETURN rc, int kind, void *handle, const char *action) {
        return WriterHistoryOdbcPlugin_handleODBCError(rc, kind, handle, c_, 0, 1, kFunction,
                                                       action) == 1;
    }

    bool takeRecord(REDAExclusiveArea *ea, int shared) {
        // The record belongs to the plugin's pool and must go back there. That is why both
        // creation and release touch the pool under the plugin mutex.
        c_ =
            static_cast<WriterHistoryOdbcDatabaseConnection *>(REDAFastBufferPool_getBufferWithSize(
                plugin_->connectionPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
        if (c_ == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for database connection");
            return false;
        }
        // Pool buffers carry no promised content. The clean-up relies on null handles and a null
        // driver table for whatever was not reached, so the record has to be zeroed before the
        // first step that can fail.
        std::memset(static_cast<void *>(c_), 0, sizeof *c_);
        c_->shared = shared;
        c_->writerQueueEA = ea;
        // The creator's own use. With 1 here, a clean-up after a failed step drops the count to 0
        // at once and releases the record.
        c_->referenceCount = 1;
        c_->eventState = WRITER_HISTORY_ODBC_EVENT_STOPPED;
        return true;
    }

    // Checks the length before the format, then copies. The limit also serves prepareDatabaseFile,
    // whose path buffer has the same size and receives a part of this text.
    bool copyDsn(const char *dsn) {
        if (std::strlen(dsn) > WRITER_HISTORY_ODBC_DSN_MAX_LENGTH) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "DSN too long");
            return false;
        }
        // DSNs other than SQLite ones stop here, before a driver is loaded or a connection is
        // tried.
        if (!PAVO_WriterHistory_is_sqlite_dsn(dsn)) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                "Durable writer history support is temporarily disabled. A future feature "
                "release will resume support for it.");
            return false;
        }
        std::snprintf(c_->dsn, sizeof c_->dsn, "%s", dsn);
        return true;
    }

    // Reads credentials, driver name and the two checkpoint settings into the record. With neither
    // checkpoint attribute given, the volume is 1 and the period 0, which selects the mode with
    // three connections.
    bool readSettings() {
        int32_t periodMs = 0;
        if (!readText(attributes_, "username", "", WRITER_HISTORY_ODBC_USERNAME_MAX_LENGTH,
                      c_->username, "UID too long") ||
            !readText(attributes_, "password", "", WRITER_HISTORY_ODBC_PASSWORD_MAX_LENGTH,
                      c_->password, "authorization string too long") ||
            !readText(attributes_, "driver", kDefaultDriverName,
                      WRITER_HISTORY_ODBC_DRIVER_NAME_MAX_LENGTH, c_->driverName,
                      "odbc library name too long") ||
            !readAtLeast(attributes_, "checkpoint_volume", 1, 1, &c_->checkpointVolume,
                         "checkpoint_volume must be > 0 and <= INT_MAX") ||
            !readAtLeast(attributes_, "checkpoint_period", 0, 0, &periodMs,
                         "checkpoint_period must be >= 0 and <= INT_MAX")) {
            return false;
        }
        // The attribute is in milliseconds while the record keeps seconds and a fraction. 1500
        // becomes one and a half seconds, and 0 leaves both parts 0, which threeConnections tests
        // for.
        MOXNtpTime_packFromMillisec(c_->checkpointPeriod, periodMs);
        return true;
    }

    // Fills the entry-point table in one of two ways: a copy of a registered table when
    // "driver_ptr" is given, otherwise by loading the named library. A bad "driver_ptr" is an
    // error and does not fall back to the library.
    bool loadDriver() {
        const char *pointer =
            PAVO_WriterHistory_AttributeSeq_get_attribute_value(attributes_, "driver_ptr");
        if (pointer != nullptr) {
            uint64_t address = 0;
            // Only a table the process registered is read: any other value
            // is refused before anything is loaded or dereferenced.
            if (!MOXOsapiUtility_strtoull(pointer, &address, 16) ||
                !copyRegisteredDriver(static_cast<uintptr_t>(address), &c_->odbcDriver)) {
                WriterHistoryLog_exception(&MOX_LOG_GET_FAILURE_s,
                                           "ODBC driver pointer from property");
                return false;
            }
            // Tells the release that no library was loaded for this record, so the table is just
            // cleared and nothing is unloaded.
            c_->driverCopied = 1;
            return true;
        }
        if (!pavo::dl_driver::loadDriver(&c_->odbcDriver, c_->driverName)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "load ODBC driver");
            return false;
        }
        return true;
    }

    // True when neither a period nor a volume groups commits, that is, when each change is to be
    // committed by itself. Period 0 with volume 1 gives true; period 0 with volume 100, or any
    // non-zero period, gives false and a single manual-commit connection.
    bool threeConnections() const {
        return c_->checkpointPeriod.sec == 0 && c_->checkpointPeriod.frac == 0 &&
               c_->checkpointVolume <= 1;
    }

    // With StepAPI on, a cursor left open on one connection keeps SQLite's
    // lock and another connection's commits fail: three connections need it
    // off.
    bool checkStepApi() {
        // Refuses only an explicit StepAPI value other than "0" in three-connection mode.
        // "Database=a.db;StepAPI=1" fails with default checkpoint settings and passes with
        // checkpoint_volume=100. Without the key, or with a bare source name, the check passes.
        size_t length = 0;
        const char *value = dsnValue(c_->dsn, "StepAPI=", &length);
        if (!threeConnections() || !isAttributeList(c_->dsn) || value == nullptr ||
            (length == 1 && value[0] == '0')) {
            return true;
        }
        WriterHistoryLog_exceptionTemplate(
            &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "%s",
            "dsn: StepAPI must be 0 unless checkpoint_period or checkpoint_volume groups commits");
        return false;
    }

    // The database file will hold crypto tokens: a new one is made private
    // before the driver creates it. An existing file is left alone.
    bool prepareDatabaseFile() {
        // Must run before the first connect, because that is when the driver would create the file
        // with its own permissions. Creation goes on whatever open returns, so a path that cannot
        // be used shows up when the connection is made.
        size_t length = 0;
        const char *value = dsnValue(c_->dsn, "Database=", &length);
        // A URI or an in-memory database names no plain file.
        if (!isAttributeList(c_->dsn) || value == nullptr || length == 0 ||
            strncasecmp(value, "file:", 5) == 0 || value[0] == ':') {
            return true;
        }
        char path[WRITER_HISTORY_ODBC_DSN_MAX_LENGTH + 1];
        // value is not terminated at its ';', so the path is cut out by length. It fits because
        // copyDsn bounded the whole DSN by the same maximum.
        std::memcpy(path, value, length);
        path[length] = '\0';
        // O_EXCL makes the call fail for a file that already exists, which leaves its content and
        // mode untouched. O_NOFOLLOW refuses a symbolic link as the last part of the path, and
        // mode 0600 gives access to the owner alone.
        const int fd = open(path, O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // Only the file's existence and mode matter here. The driver opens the file again by
            // itself.
            close(fd);
        }
        return true;
    }

    bool connect(void *handle, const char *action) {
        // An absent attribute was stored as an empty text. It is passed on as a null pointer, so
        // that no credentials are given instead of an empty user name or password.
        const char *user = c_->username[0] != '\0' ? c_->username : nullptr;
        const char *password = c_->password[0] != '\0' ? c_->password : nullptr;
        return check(pavo::dl_driver::connectTo(&c_->odbcDriver, handle, c_->dsn, user, password),
                     WRITER_HISTORY_ODBC_HANDLE_CONNECTION, handle, action);
    }

    // Allocates the environment and the first connection, connects it and turns autocommit off.
    // This connection exists in both modes; chooseCommitMode then either reuses it for everything
    // or adds two more.
    bool openManualConnection() {
        DLDRIVEROdbc &odbc = c_->odbcDriver;
        if (!check(odbc.allocEnv(&c_->environmentHandle), WRITER_HISTORY_ODBC_HANDLE_NONE, nullptr,
                   "allocate environment handle")) {
            // A failed allocation may leave something in the output variable. Null keeps the later
            // release from freeing a handle that was never made. The connection handle below is
            // treated the same way.
            c_->environmentHandle = nullptr;
            return false;
        }
        if (!check(odbc.allocConnect(c_->environmentHandle, &c_->manualCommitHandle),
                   WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT, c_->environmentHandle,
                   "allocate regular connection handle")) {
            c_->manualCommitHandle = nullptr;
            return false;
        }
        return connect(c_->manualCommitHandle, "connect on regular connection handle") &&
               check(odbc.setConnectOption(c_->manualCommitHandle, SQL_AUTOCOMMIT,
                                           SQL_AUTOCOMMIT_OFF),
                     WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c_->manualCommitHandle,
                     "turn autocommit off for regular connection handle");
    }

    // Used for the autocommit and the iteration connection. The handle is stored in the record
    // before connecting, so if the connect or the option fails, the release still finds it and
    // frees it.
    bool openAutocommitConnection(void **handle, const char *allocate, const char *connectText,
                                  const char *autocommitOn) {
        DLDRIVEROdbc &odbc = c_->odbcDriver;
        if (!check(odbc.allocConnect(c_->environmentHandle, handle),
                   WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT, c_->environmentHandle, allocate)) {
            *handle = nullptr;
            return false;
        }
        return connect(*handle, connectText) &&
               check(odbc.setConnectOption(*handle, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON),
                     WRITER_HISTORY_ODBC_HANDLE_CONNECTION, *handle, autocommitOn);
    }

    // Settles which handle serves which purpose. Code elsewhere can use the three handles without
    // asking for the mode, because with grouped commits they all name the same connection.
    bool chooseCommitMode() {
        if (!threeConnections()) {
            // Three names for one connection. The release compares the handles with each other so
            // that this one is disconnected and freed once.
            c_->autocommitHandle = c_->manualCommitHandle;
            c_->iterationHandle = c_->manualCommitHandle;
            c_->autocommitMode = 0;
            // No further connect follows in this mode, so the password is wiped here.
            // explicit_bzero is used because a plain memset of data that is not read again may be
            // removed by the compiler.
            explicit_bzero(c_->password, sizeof c_->password);
            // A period needs a timed event to commit. Grouping by volume alone, such as
            // checkpoint_volume=100 with period 0, adds no event.
            if (c_->checkpointPeriod.sec != 0 || c_->checkpointPeriod.frac != 0) {
                if (!WriterHistoryOdbcPlugin_addEvent(plugin_, nullptr, c_,
                                                      &plugin_->commitListener)) {
                    WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                                   "commit event");
                    return false;
                }
            }
            return true;
        }
        const bool opened =
            openAutocommitConnection(&c_->autocommitHandle, "allocate autocommit connection handle",
                                     "connect on autocommit connection handle",
                                     "turn autocommit on for autocommit connection handle") &&
            openAutocommitConnection(&c_->iterationHandle,
                                     "allocate autocommit iteration connection handle",
                                     "connect on autocommit iteration connection handle",
                                     "turn autocommit on for internal iteration connection handle");
        // Wiped after the last connect that needs it, and before the result is returned, so that
        // it is also gone when one of the two connections failed.
        explicit_bzero(c_->password, sizeof c_->password);
        // Set even when opening failed: the release then skips its final commit, which belongs to
        // the grouped mode.
        c_->autocommitMode = 1;
        return opened;
    }

    // Records what kind of database answered and its version. It runs after chooseCommitMode
    // because it queries through autocommitHandle, which is set there in both modes.
    bool readDatabase() {
        // Zeroed, and the driver is told one byte less than the size, so the name ends in a
        // terminator even if the driver fills all the space it was given.
        char name[kDbmsNameSize] = {};
        SQLSMALLINT length = 0;
        if (!check(c_->odbcDriver.getInfo(c_->autocommitHandle, SQL_DBMS_NAME, name,
                                          kDbmsNameSize - 1, &length),
                   WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c_->autocommitHandle,
                   "SQLGetInfo on DBMS name")) {
            return false;
        }
        c_->dbmsKind = std::strcmp(name, "SQLite") == 0 ? WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE : 0;
        if (!DLDRIVEROdbcHelper_getDatabaseVersion(&c_->dbmsVersion, &c_->odbcDriver,
                                                   c_->autocommitHandle)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "DLDRIVEROdbcHelper_getDatabaseVersion");
            return false;
        }
        return true;
    }

    // Enters a shared connection in the plugin's list so that later histories can join it. An
    // unshared one stays out of the list and has a single user.
    bool listShared() {
        if (c_->shared != 1) {
            return true;
        }
        int existed = 0;
        // An existing node with the same key is treated as a failure. obtainDatabaseConnection
        // looked the key up under the same hold of the mutex, so none is expected. Two records
        // under one key would make lookups and removal ambiguous.
        if (REDASkiplist_assertNodeEA(&plugin_->connectionList, &existed, c_, 0, 0) == nullptr ||
            existed) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "REDASkiplist_assertNodeEA on database connection");
            return false;
        }
        return true;
    }

    WriterHistoryOdbcPlugin *plugin_;
    const PAVO_WriterHistory_AttributeSeq *attributes_;
    WriterHistoryOdbcDatabaseConnection *c_ = nullptr;
};

// ---- releasing a connection ----

// The release of a connection's ODBC objects and its driver: false when a
// step failed (every step is still tried).
bool releaseOdbcObjects(WriterHistoryOdbcDatabaseConnection *c, int force) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_cleanupDatabaseConnection";
    // A forced release is the tail of an operation that already reported its own failure, so
    // errors met on the way are not logged.
    const int logIt = force ? 0 : 1;
    DLDRIVEROdbc &odbc = c->odbcDriver;
    bool ok = true;
    // Notes a failure and goes on. Stopping at the first error would leave the remaining handles
    // and the driver unreleased.
    auto step = [&](SQLRETURN rc, int kind, void *handle, const char *action) {
        if (!WriterHistoryOdbcPlugin_handleODBCError(rc, kind, handle, c, 0, logIt, fn, action)) {
            ok = false;
        }
    };
    // With grouped commits, changes may still be waiting in the open transaction, and
    // disconnecting would lose them. In three-connection mode there is no such group to finish.
    if (c->autocommitMode == 0 && c->manualCommitHandle != nullptr) {
        const SQLRETURN committed = odbc.transact(nullptr, c->manualCommitHandle, SQL_COMMIT);
        step(committed, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle,
             "commit transaction");
        // A failed commit (a full disk) leaves the transaction open, and the
        // driver refuses to disconnect a connection inside one: without the
        // rollback the handle would outlive the connection.
        if (!SQL_SUCCEEDED(committed)) {
            WriterHistoryOdbcPlugin_rollbackTx(c);
        }
    }
    // Builds the list of distinct connections. In grouped mode all three handles are equal, so the
    // first two entries become null and the connection is released once, through the last entry.
    // After an early failure only the manual handle is set, and the first entry covers it.
    struct {
        void *handle;
        const char *disconnect;
        const char *free;
    } const connections[] = {
        {c->manualCommitHandle != c->autocommitHandle ? c->manualCommitHandle : nullptr,
         "disconnect (manual commit connection)", "free manual connection handle"},
        {c->iterationHandle != c->autocommitHandle ? c->iterationHandle : nullptr,
         "disconnect (autocommit iteration connection)",
         "free autocommit iteration connection handle"},
        {c->autocommitHandle, "disconnect (autocommit connection)",
         "free autocommit connection handle"},
    };
    for (const auto &entry : connections) {
        if (entry.handle == nullptr) {
            continue;
        }
        // Disconnect comes before free, since ODBC does not free a connection handle that is still
        // connected.
        step(odbc.disconnect(entry.handle), WRITER_HISTORY_ODBC_HANDLE_CONNECTION, entry.handle,
             entry.disconnect);
        step(odbc.freeConnect(entry.handle), WRITER_HISTORY_ODBC_HANDLE_CONNECTION, entry.handle,
             entry.free);
    }
    // The environment goes after its connections, because ODBC refuses to free an environment that
    // still has connection handles.
    if (c->environmentHandle != nullptr) {
        step(odbc.freeEnv(c->environmentHandle), WRITER_HISTORY_ODBC_HANDLE_ENVIRONMENT,
             c->environmentHandle, "free environment handle");
    }
    // Cleared before the driver goes, so that the record holds no handles whose functions are no
    // longer loaded.
    c->manualCommitHandle = c->autocommitHandle = c->iterationHandle = nullptr;
    c->environmentHandle = nullptr;
    // A copied table came from the registry, so there is no library to unload. Clearing it affects
    // this record only, and the registered table stays usable for others.
    if (c->driverCopied) {
        std::memset(&c->odbcDriver, 0, sizeof c->odbcDriver);
    } else if (!DLDRIVEROdbc_unload(&c->odbcDriver)) {
        if (!force) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "unload ODBC driver");
        }
        ok = false;
    }
    return ok;
}

// Lowers the reference count and unlists the connection with its last use:
// true when the connection is to be released. Under the plugin mutex.
bool dropUseEA(WriterHistoryOdbcPlugin *plugin, WriterHistoryOdbcDatabaseConnection *c) {
    // Example: two histories share a connection, so the count is 2. The first release lowers it to
    // 1 and returns false, and the connection lives on. The second reaches 0, unlists it and
    // returns true.
    if (--c->referenceCount > 0) {
        return false;
    }
    // A failed creation can arrive here with shared set to 1 but without a list entry. The removal
    // then finds no node, or finds one with the same key that belongs to another record, which the
    // branch below handles.
    if (c->shared == 1 && plugin->connectionListReady) {
        REDASkiplistNode *node = REDASkiplist_removeNodeEA(&plugin->connectionList, c);
        // Removal goes by key, not by address, so the node has to be checked against the record
        // before it is thrown away.
        if (node != nullptr && node->userData == c) {
            REDASkiplist_deleteNode(&plugin->connectionList, node);
        } else if (node != nullptr) {
            // Another record with the same key: put it back.
            int existed = 0;
            REDASkiplist_assertNodeEA(&plugin->connectionList, &existed, node->userData, 0, 0);
            REDASkiplist_deleteNode(&plugin->connectionList, node);
        }
    }
    return true;
}

// ---- creating a history: property checks, attributes and connection ----

class HistoryCreation {
  public:
    HistoryCreation(WriterHistoryOdbcPlugin *plugin, const PAVO_WriterHistory_Property *property,
                    const PAVO_WriterHistory_AttributeSeq *attributes)
        : plugin_(plugin), property_(property), attributes_(attributes) {}

    // Does the checks that need no resources first, then takes the history buffer, then obtains
    // the connection as the last and most expensive step. Any failure after the buffer was taken
    // goes through WriterHistoryOdbc_undoCreation. On success the history has attributes and a
    // connection but no tables or statements yet.
    WriterHistoryOdbc *run(int *result, const PRESWriterHistoryDriverPluginCallbacks *callbacks,
                           const MIGRtpsGuid *writerGuid, MOXClock *clock,
                           REDAExclusiveArea *writerQueueEA) {
        *result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
        if (!supported(result)) {
            return nullptr;
        }
        // Tested here as well as in obtainDatabaseConnection, so that a missing DSN is reported
        // before a buffer is taken.
        if (PAVO_WriterHistory_AttributeSeq_get_attribute_value(attributes_, "dsn") == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "dsn attribute is required");
            return nullptr;
        }
        if (!takeHistory()) {
            return nullptr;
        }
        // fill must come first because the later steps use the copied property. readInMemoryState
        // follows readAttributes because it may replace the instance cache maximum that
        // readAttributes has just set.
        if (!fill(callbacks, writerGuid, clock) || !readAttributes() || !readInMemoryState() ||
            !readFlag(attributes_, "shared", 0, &h_->attributes.shared, "shared is not 0 or 1")) {
            WriterHistoryOdbc_undoCreation(h_);
            return nullptr;
        }
        // Placed after fill, which stores the keep duration that is divided here.
        keepDurationPerSample();
        h_->connection = WriterHistoryOdbcPlugin_obtainDatabaseConnection(
            plugin_, writerQueueEA, attributes_, h_->attributes.shared);
        if (h_->connection == nullptr) {
            WriterHistoryOdbc_undoCreation(h_);
            return nullptr;
        }
        *result = PAVO_WRITER_HISTORY_RETCODE_OK;
        return h_;
    }

  private:
    // Separates two kinds of refusal. Batching or more than one session sets the NOT_SUPPORTED
    // code, while an unusable initial sequence number leaves the ERROR code that run set
    // beforehand.
    bool supported(int *result) const {
        const char *refusal = nullptr;
        if (property_->batchingEnabled) {
            refusal = "batching is not supported for ODBC writer history";
        } else if (property_->sessionCount > 1) {
            refusal = "multi-channel is not supported for ODBC writer history";
        }
        if (refusal == nullptr) {
            return initialSnUsable();
        }
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, refusal);
        *result = PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED;
        return false;
    }

    // The first number within what readers take: past it the numbers would
    // leave the signed range.
    bool initialSnUsable() const {
        const REDASequenceNumber &initial = property_->initialSn;
        // The unknown number is accepted because fill replaces it with 1.
        if (snIsUnknown(initial) || snUsable(initial)) {
            return true;
        }
        WriterHistoryLog_exceptionTemplate(
            &MOX_LOG_PRECONDITION_TEMPLATE,
            "initial sequence number (%d, %u) outside 0 to 0x7FFFFFFF00000000\n", initial.high,
            initial.low);
        return false;
    }

    // The mutex covers taking the buffer from the shared pool. Filling the history happens outside
    // it, as no one else can know the buffer yet.
    bool takeHistory() {
        PluginMutexGuard lock(plugin_->pluginMutex, &plugin_->mutexTimeout);
        if (!lock.ok()) {
            return false;
        }
        h_ = static_cast<WriterHistoryOdbc *>(REDAFastBufferPool_getBufferWithSize(
            plugin_->historyPool, REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO));
        if (h_ == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get buffer for writer history handle");
            return false;
        }
        // All flags and pointers start as zero. WriterHistoryOdbc_undoCreation reads them to see
        // which resources exist, so it can be called after any later step.
        std::memset(static_cast<void *>(h_), 0, sizeof *h_);
        h_->plugin = plugin_;
        // If the mutex cannot be given back, the buffer is returned and the creation ends, rather
        // than going on with the mutex in an unknown state.
        if (!lock.release()) {
            REDAFastBufferPool_returnBuffer(plugin_->historyPool, h_);
            h_ = nullptr;
            return false;
        }
        return true;
    }

    bool fill(const PRESWriterHistoryDriverPluginCallbacks *callbacks,
              const MIGRtpsGuid *writerGuid, MOXClock *clock) {
        const PAVO_WriterHistory_Property &p = *property_;
        // A shallow copy: its pointers still belong to the caller. The ones for encapsulations and
        // crypto tokens are replaced by own copies in this class, and the size arrays and session
        // ids are cleared in the second half of the creation.
        h_->property = p;
        // Cleared before anything can fail, so the history does not keep the caller's array. It is
        // set again below once an own copy exists.
        h_->property.encapsulations = nullptr;
        if (p.singleInstance) {
            // A single-instance writer gets an infinite delay whatever was configured.
            // disposedInstanceCache later takes its infinite branch, so a finite delay that it
            // would refuse does no harm here.
            h_->property.autopurgeDisposedInstanceDelay = MOX_NTP_TIME_INFINITE;
        }
        // Without callbacks the members stay null from the earlier memset, and code such as the
        // row's getBuffer tests for that before calling.
        if (callbacks != nullptr) {
            h_->callbacks = *callbacks;
        }
        h_->clock = clock;
        const bool unknownSn = p.initialSn.high == -1 && p.initialSn.low == 0xFFFFFFFFu;
        // An unknown initial number starts the writer at 1. A known one is taken as it is, so an
        // initial number of 500 makes the first sample 500.
        h_->nextSn = unknownSn ? REDASequenceNumber{0, 1} : p.initialSn;
        // The range starts as 1 to 0, with the last below the first, which describes an empty
        // history.
        h_->firstAvailableSn = REDASequenceNumber{0, 1};
        h_->lastAvailableSn = REDASequenceNumber{0, 0};
        // These three positions start at the next number to be written: with no samples, there is
        // nothing before it to reclaim or to let elapse.
        h_->firstAvailableSnForRoom = h_->nextSn;
        h_->firstNonReclaimableSn = h_->nextSn;
        h_->firstNonElapsedSn = h_->nextSn;
        // The same setting is kept in opposite forms. All of them have to be changed together if
        // acknowledgement is ever switched later.
        h_->appAckOff = p.appAckEnabled ? 0 : 1;
        h_->appAckOn = p.appAckEnabled ? 1 : 0;
        h_->allReadersAppAck = p.appAckEnabled ? 1 : 0;
        h_->keepDuration = p.minSampleKeepDuration;
        h_->keepDurationAckRequired = 1;
        h_->keyRevisionCryptoTokensLength = -1; // none stored
        if (p.encapsulationCount > 0 && p.encapsulations != nullptr) {
            // An own copy, because the caller's array need not outlive the call. Count and pointer
            // are both tested, so a count without an array allocates nothing.
            MOXOsapiHeap_allocateArray(&h_->encapsulations, p.encapsulationCount,
                                       struct MOXEncapsulationInfo);
            if (h_->encapsulations == nullptr) {
                WriterHistoryLog_exception(&MOX_LOG_MALLOC_FAILURE_d,
                                           static_cast<unsigned>(p.encapsulationCount));
                return false;
            }
            std::memcpy(h_->encapsulations, p.encapsulations,
                        p.encapsulationCount * sizeof(MOXEncapsulationInfo));
            h_->property.encapsulations = h_->encapsulations;
        }
        h_->writerGuid = *writerGuid;
        // The text form of the GUID. fillContext copies it into the statement context, and the
        // managers receive it as the writer's id too.
        MIGRtpsGuid_toBase32(writerGuid, h_->writerId);
        // The unknown sequence number, meaning that no coherent set has begun. 0 would not do,
        // since it is an ordinary value of the type.
        h_->coherentSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        h_->groupSetFirstSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        return copyCryptoTokens(p);
    }

    // The history's own copy of the writer's crypto tokens.
    bool copyCryptoTokens(const PAVO_WriterHistory_Property &p) {
        // The shallow copy of the property brought the caller's token pointer along. It is dropped
        // on all paths, so the tokens are reached only through h_->cryptoTokens, which the history
        // owns, wipes and frees.
        h_->property.cryptoTokens = nullptr;
        h_->property.cryptoTokensLength = 0;
        if (p.cryptoTokensLength <= 0 || p.cryptoTokens == nullptr) {
            return true;
        }
        MOXOsapiHeap_allocateBufferNotAligned(&h_->cryptoTokens, p.cryptoTokensLength);
        if (h_->cryptoTokens == nullptr) {
            WriterHistoryLog_exception(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd,
                                       static_cast<int>(p.cryptoTokensLength), 1);
            return false;
        }
        std::memcpy(h_->cryptoTokens, p.cryptoTokens, static_cast<size_t>(p.cryptoTokensLength));
        h_->cryptoTokensLength = p.cryptoTokensLength;
        return true;
    }

    // -1 unlimited, -2 the limit given, or at least 1.
    bool readCacheSize(const char *name, int32_t defaultValue, int32_t limit, bool unlimitedOk,
                       int32_t *value, const char *message) {
        // The default is checked like a given value. -1 passes only where unlimited is allowed, so
        // the initial sizes refuse it while the maximum sizes accept it.
        if (!readInt(attributes_, name, defaultValue, value) ||
            !(*value >= 1 || *value == -2 || (unlimitedOk && *value == -1))) {
            refuseNamedValue(message, name);
            return false;
        }
        // Example: sample_cache_max_size=-2 with max_samples 500 gives 500. The limit is stored as
        // it stands, so an unlimited resource limit of -1 also becomes -1 here.
        if (*value == -2) {
            *value = limit;
        }
        return true;
    }

    // Reads the sizes and flags into the history and stops at the first bad one, which has then
    // been logged. Values read before it remain in the attributes, but the caller discards the
    // whole history.
    bool readAttributes() {
        const PAVO_WriterHistory_Property &p = *property_;
        WriterHistoryOdbcAttributes &a = h_->attributes;
        if (!readCacheSize("instance_cache_max_size", p.maxInstances, p.maxInstances, true,
                           &a.instanceCacheMaxSize,
                           "%s must be -1 (=UNLIMITED), -2 (=resource_limits.max_instances) or be "
                           "in interval [1, INT_MAX]") ||
            !readCacheSize("instance_cache_init_size", p.initialInstances, p.initialInstances,
                           false, &a.instanceCacheInitSize,
                           "%s must be -2 (=resource_limits.initial_instances) or be in interval "
                           "[1, INT_MAX]") ||
            !readCacheSize("sample_cache_max_size", kDefaultCacheSize, p.maxSamples, true,
                           &a.sampleCacheMaxSize,
                           "%s must be -2 (=resource_limits.max_samples), -1 (=UNLIMITED), or be "
                           "in interval [1, INT_MAX]") ||
            !readCacheSize("sample_cache_init_size", kDefaultCacheSize, p.initialSamples, false,
                           &a.sampleCacheInitSize,
                           "%s must be -2 (=resource_limits.initial_samples), or be in interval "
                           "[1, INT_MAX]")) {
            return false;
        }
        // Only finite values are raised: 10 becomes 32, 200 stays, and -1 for unlimited is not
        // touched. No message tells the user about the change.
        if (a.instanceCacheMaxSize >= 1 && a.instanceCacheMaxSize < kMinimumInstanceCacheSize) {
            a.instanceCacheMaxSize = kMinimumInstanceCacheSize;
        }
        // Has its own test because -1 is allowed while 0 and lower numbers are not, a range with a
        // gap that readAtLeast cannot express.
        if (!readInt(attributes_, "database_sample_buffer_max_size", -1,
                     &a.databaseSampleBufferMaxSize) ||
            (a.databaseSampleBufferMaxSize != -1 && a.databaseSampleBufferMaxSize < 1)) {
            refuseValue("databaseSampleBufferMaxSize must be -1 or in interval [1, INT_MAX]");
            return false;
        }
        if (!readFlag(attributes_, "cleanup_on_destroy", 0, &a.cleanupOnDestroy,
                      "cleanupOnDestroy is not 0 or 1") ||
            !readFlag(attributes_, "restore", 1, &a.restore, "restore is not 0 or 1") ||
            !readAtLeast(attributes_, "durable_subscription_max_intervals", kDefaultMaxIntervals, 0,
                         &a.durableSubscriptionMaxIntervals,
                         "durable_subscription_max_intervals must be in interval [0, INT_MAX]") ||
            !readAtLeast(attributes_, "read_batch", kDefaultReadBatch, 1, &a.readBatch,
                         "read_batch must be in interval [1, INT_MAX]") ||
            !readAtLeast(attributes_, "disposed_cache_max_size", kDefaultCacheSize, 0,
                         &a.disposedCacheMaxSize,
                         "disposed_instance_cache_max_size must be in interval [0, INT_MAX]")) {
            return false;
        }
        // True when the cache can hold each sample the writer may keep. With max_samples 100, a
        // cache of 32 gives 0 and a cache of 100 gives 1. With unlimited samples only an unlimited
        // cache (-1) gives 1.
        h_->allSamplesInCache =
            a.sampleCacheMaxSize == -1 || (p.maxSamples > 0 && a.sampleCacheMaxSize >= p.maxSamples)
                ? 1
                : 0;
        return true;
    }

    bool readInMemoryState() {
        WriterHistoryOdbcAttributes &a = h_->attributes;
        // Acknowledgement by the application and durable subscriptions force the state into the
        // database. The "in_memory_state" attribute is not even read then, so a given value of 1
        // has no effect and causes no error.
        if (property_->appAckEnabled || property_->durableSubscriptionsEnabled) {
            a.inMemoryState = 0;
            return true;
        }
        if (!readFlag(attributes_, "in_memory_state", 1, &a.inMemoryState,
                      "inMemoryState is not 0 or 1")) {
            return false;
        }
        if (a.inMemoryState == 1) {
            // With the state in memory the instance cache has to be unlimited, which overrides the
            // size that readAttributes computed, including the raised minimum.
            a.instanceCacheMaxSize = -1;
            // The list is made here, before the connection exists. Its ready flag lets
            // WriterHistoryOdbc_undoCreation free it if a later step fails.
            if (!WriterHistoryOdbc_initializeSampleInfoList(h_)) {
                WriterHistoryLog_exception(&MOX_LOG_INIT_FAILURE_s, "sampleInfoList");
                return false;
            }
        }
        return true;
    }

    void keepDurationPerSample() {
        const int32_t n = property_->maxSamples;
        // Spreads the keep duration evenly over the samples: 10 seconds with max_samples 100 gives
        // a tenth of a second each. The test for n > 0 also keeps an unlimited, negative count out
        // of the division.
        h_->keepDurationPerSample =
            n > 0 ? timeDivide48_16(h_->keepDuration, static_cast<uint64_t>(n))
                  : kUnlimitedKeepDurationPerSample;
    }

    WriterHistoryOdbcPlugin *plugin_;
    const PAVO_WriterHistory_Property *property_;
    const PAVO_WriterHistory_AttributeSeq *attributes_;
    WriterHistoryOdbc *h_ = nullptr;
};

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;

extern "C" {

// Returns 1 when the table is listed afterwards and 0 for null or when all 16 slots are taken. The
// caller keeps ownership of the table.
int PAVO_WriterHistory_OdbcPlugin_registerDriver(const struct DLDRIVEROdbc *driver) {
    if (driver == nullptr) {
        return 0;
    }
    pavo::osapi::PthreadMutexGuard<> lock(&g_registry.mutex);
    // The whole list is searched for the driver before a free slot is taken. With A in slot 0 and
    // B in slot 1, removing A and registering B again must find slot 1 and not put B into slot 0
    // as a second entry.
    for (const DLDRIVEROdbc *&slot : g_registry.tables) {
        if (slot == driver) {
            // A repeated registration is a success and is not counted, so a single unregister
            // removes the driver however often it was registered.
            return 1;
        }
    }
    for (const DLDRIVEROdbc *&slot : g_registry.tables) {
        if (slot == nullptr) {
            slot = driver;
            return 1;
        }
    }
    return 0;
}

// Returns 1 only if the driver was listed. Connections that took their copy earlier keep working
// from it, but the driver's functions themselves still have to stay loaded for them.
int PAVO_WriterHistory_OdbcPlugin_unregisterDriver(const struct DLDRIVEROdbc *driver) {
    pavo::osapi::PthreadMutexGuard<> lock(&g_registry.mutex);
    for (const DLDRIVEROdbc *&slot : g_registry.tables) {
        // The null test keeps unregister(nullptr) from matching a free slot and reporting success.
        if (slot != nullptr && slot == driver) {
            slot = nullptr;
            return 1;
        }
    }
    return 0;
}

// Order of the connection list: by DSN text, then by exclusive area. Two histories share a
// connection only if both agree, so writers with different areas get separate connections to the
// same database. Fields used here must not change while a record is listed.
int WriterHistoryOdbcPlugin_compareDatabaseConnection(const void *left, const void *right) {
    const auto *l = static_cast<const WriterHistoryOdbcDatabaseConnection *>(left);
    const auto *r = static_cast<const WriterHistoryOdbcDatabaseConnection *>(right);
    const int byDsn = std::strcmp(l->dsn, r->dsn);
    if (byDsn != 0) {
        return byDsn;
    }
    // Compared as integers because C++ gives no defined order for < between pointers to unrelated
    // objects, and the skiplist needs a consistent one.
    const auto a = reinterpret_cast<uintptr_t>(l->writerQueueEA);
    const auto b = reinterpret_cast<uintptr_t>(r->writerQueueEA);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Allocates the plugin, fills its operation table and makes the mutex, the pools and the
// connection list. No thread is started and no database is opened. *pluginOut stays null unless
// everything succeeded. WriterHistoryOdbcPlugin_initialize has to follow, as it sets the wait
// limit of the mutex.
int PAVO_WriterHistory_OdbcPlugin_create(struct PAVO_WriterHistory_Plugin **pluginOut) {
    if (pluginOut == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *pluginOut = nullptr;
    WriterHistoryOdbcPlugin *p = nullptr;
    MOXOsapiHeap_allocateStructure(&p, struct WriterHistoryOdbcPlugin);
    if (p == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_MALLOC_FAILURE_d,
                                   static_cast<unsigned>(sizeof(WriterHistoryOdbcPlugin)));
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Callers see only this base part. The operations cast the pointer back to the full plugin,
    // which requires base to stay at the start of the structure.
    PAVO_WriterHistory_Plugin &t = p->base;
    t.classId = PAVO_WRITER_HISTORY_CLASS_ID_ODBC;
    t.createHistory = WriterHistoryOdbcPlugin_createHistory;
    t.initialize = WriterHistoryOdbcPlugin_initialize;
    t.destroy = WriterHistoryOdbcPlugin_destroy;
    t.getStatistics = WriterHistoryOdbcPlugin_getStatistics;
    t.setStatistics = WriterHistoryOdbcPlugin_setStatistics;
    t.getWriterInfo = WriterHistoryOdbcPlugin_getWriterInfo;
    t.preDestroyHistory = WriterHistoryOdbcPlugin_preDestroyHistory;
    t.destroyHistory = WriterHistoryOdbcPlugin_destroyHistory;
    t.getFirstAvailableSn = WriterHistoryOdbcPlugin_getFirstAvailableSn;
    t.getLastAvailableSn = WriterHistoryOdbcPlugin_getLastAvailableSn;
    t.getLastAvailableVirtualSn = WriterHistoryOdbcPlugin_getLastAvailableVirtualSn;
    t.getOriginalWriterInfoArray = WriterHistoryOdbcPlugin_getOriginalWriterInfoArray;
    t.addSample = WriterHistoryOdbcPlugin_addSample;
    t.getFirstNonReclaimableSn = WriterHistoryOdbcPlugin_getFirstNonReclaimableSn;
    t.changeFirstNonReclaimableSn = WriterHistoryOdbcPlugin_changeFirstNonReclaimableSn;
    t.getNonReclaimableSamplesCount = WriterHistoryOdbcPlugin_getNonReclaimableSamplesCount;
    t.makeSampleReclaimable = WriterHistoryOdbcPlugin_makeSampleReclaimable;
    t.addBatchSampleGroup = WriterHistoryOdbcPlugin_addBatchSampleGroup;
    t.beginCoherentChanges = WriterHistoryOdbcPlugin_beginCoherentChanges;
    t.registerInstance = WriterHistoryOdbcPlugin_registerInstance;
    t.flushBatch = WriterHistoryOdbcPlugin_flushBatch;
    t.getBatchInProgress = WriterHistoryOdbcPlugin_getBatchInProgress;
    t.getNextSn = WriterHistoryOdbcPlugin_getNextSn;
    t.getSerializationBufferWithParams = WriterHistoryOdbcPlugin_getSerializationBufferWithParams;
    t.returnSerializationBufferWithParams =
        WriterHistoryOdbcPlugin_returnSerializationBufferWithParams;
    t.purgeInstance = WriterHistoryOdbcPlugin_purgeInstanceOperation;
    t.setAutopurgeInstanceOnDisposeDelay =
        WriterHistoryOdbcPlugin_setAutopurgeInstanceOnDisposeDelay;
    t.setAutopurgeInstanceOnUnregisterDelay =
        WriterHistoryOdbcPlugin_setAutopurgeInstanceOnUnregisterDelay;
    t.returnSampleLoan = WriterHistoryOdbcPlugin_returnSampleLoan;
    t.findSample = WriterHistoryOdbcPlugin_findSample;
    t.checkSampleKeepDuration = WriterHistoryOdbcPlugin_checkSampleKeepDuration;
    t.setLifespan = WriterHistoryOdbcPlugin_setLifespan;
    t.pruneExpiredSamples = WriterHistoryOdbcPlugin_pruneExpiredSamples;
    t.beginSampleIteration = WriterHistoryOdbcPlugin_beginSampleIteration;
    t.nextSample = WriterHistoryOdbcPlugin_nextSample;
    t.endSampleIteration = WriterHistoryOdbcPlugin_endSampleIteration;
    t.findInstance = WriterHistoryOdbcPlugin_findInstance;
    t.returnInstanceLoan = WriterHistoryOdbcPlugin_returnInstanceLoan;
    t.setDeadline = WriterHistoryOdbcPlugin_setDeadline;
    t.setSampleKeepDuration = WriterHistoryOdbcPlugin_setSampleKeepDuration;
    t.scaleSampleKeepDuration = WriterHistoryOdbcPlugin_scaleSampleKeepDuration;
    t.checkDeadline = WriterHistoryOdbcPlugin_checkDeadline;
    t.beginInstanceIteration = WriterHistoryOdbcPlugin_beginInstanceIteration;
    t.beginInstanceIterationBySn = WriterHistoryOdbcPlugin_beginInstanceIterationBySn;
    t.nextInstance = WriterHistoryOdbcPlugin_nextInstance;
    t.nextInstanceBySn = WriterHistoryOdbcPlugin_nextInstanceBySn;
    t.endInstanceIteration = WriterHistoryOdbcPlugin_endInstanceIteration;
    t.endInstanceIterationBySn = WriterHistoryOdbcPlugin_endInstanceIterationBySn;
    t.setSampleKeepDurationMode = WriterHistoryOdbcPlugin_setSampleKeepDurationMode;
    t.assertRemoteReader = WriterHistoryOdbcPlugin_assertRemoteReader;
    t.removeRemoteReader = WriterHistoryOdbcPlugin_removeRemoteReader;
    t.assertAppAck = WriterHistoryOdbcPlugin_assertAppAck;
    t.setDurableSubscriptions = WriterHistoryOdbcPlugin_setDurableSubscriptions;
    t.getDurableSubscriptionInfo = WriterHistoryOdbcPlugin_getDurableSubscriptionInfo;
    t.setDurableSubscriptionInfo = WriterHistoryOdbcPlugin_setDurableSubscriptionInfo;
    t.isSampleAppAck = WriterHistoryOdbcPlugin_isSampleAppAck;
    t.addHistoricalSample = WriterHistoryOdbcPlugin_addHistoricalSample;
    t.getAppAckNonReclaimableSamplesCount =
        WriterHistoryOdbcPlugin_getAppAckNonReclaimableSamplesCount;
    t.getSessionSampleCount = WriterHistoryOdbcPlugin_getSessionSampleCount;
    t.getCryptoTokens = WriterHistoryOdbcPlugin_getCryptoTokens;
    t.returnCryptoTokens = WriterHistoryOdbcPlugin_returnCryptoTokens;
    t.isSampleWithinDurabilityWriterDepth =
        WriterHistoryOdbcPlugin_isSampleWithinDurabilityWriterDepth;
    t.retransformInstance = WriterHistoryOdbcPlugin_retransformInstance;
    t.retransformInstanceFromDurableWriterHistory =
        WriterHistoryOdbcPlugin_retransformInstanceFromDurableWriterHistory;
    t.retransformSample = WriterHistoryOdbcPlugin_retransformSample;
    t.retransformSampleFromDurableWriterHistory =
        WriterHistoryOdbcPlugin_retransformSampleFromDurableWriterHistory;
    t.storeKeyRevisionInterceptorState = WriterHistoryOdbcPlugin_storeKeyRevisionInterceptorState;
    t.createInstanceStateResponseSample = WriterHistoryOdbcPlugin_createInstanceStateResponseSample;
    // The listeners histories post and remove their events with.
    p->commitListener.onEvent = HistoryOdbcPlugin_onCommitTransactionEvent;
    p->ackListener.onEvent = HistoryOdbcPlugin_onAckEvent;
    p->refreshListener.onEvent = HistoryOdbcPlugin_onRefreshVirtualWriterInfoEvent;
    const char *failure = nullptr;
    REDAInlineList_initialize(&p->eventRecords);
    // A failure is not reported at this point. The flag records whether the mutex exists, and the
    // clean-up destroys it only in that case.
    if (pthread_mutex_init(&p->eventRecordMutex, nullptr) == 0) {
        p->eventRecordMutexReady = 1;
    }
    p->pluginMutex = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_MUTEX, nullptr);
    if (p->pluginMutex == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "connection mutex");
        // The forced clean-up copes with a partly built plugin, since it tests each part before
        // releasing it. It also frees p, so p must not be used after this call.
        WriterHistoryOdbcPlugin_cleanup(p, 1);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    p->historyPool = newPool(sizeof(WriterHistoryOdbc), 2, -1, true, "WriterHistoryOdbc");
    if (p->historyPool == nullptr) {
        failure = "allocate writer history handle buffer pool";
    }
    // From here on a failure is only noted, the remaining steps are skipped, and one shared exit
    // below logs it and cleans up.
    if (failure == nullptr) {
        p->connectionPool = newPool(sizeof(WriterHistoryOdbcDatabaseConnection), 2, -1, true,
                                    "struct WriterHistoryOdbcDatabaseConnection");
        if (p->connectionPool == nullptr) {
            failure = "allocate database connection buffer pool";
        }
    }
    if (failure == nullptr) {
        if (!REDASkiplist_newDefaultAllocator(&p->connectionListDescription, kSkiplistMaximumLevel,
                                              kConnectionListNodes) ||
            !REDASkiplist_init(&p->connectionList, &p->connectionListDescription,
                               WriterHistoryOdbcPlugin_compareDatabaseConnection, nullptr, 0, 0)) {
            failure = "create database connection skiplist";
        } else {
            // Set only when allocator and list are both ready. The clean-up walks the list and
            // dropUseEA removes from it only under this flag.
            p->connectionListReady = 1;
        }
    }
    if (failure != nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, failure);
        WriterHistoryOdbcPlugin_cleanup(p, 1);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *pluginOut = &p->base;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Reads the mutex timeout, then starts the event thread if the settings allow it. Each failure
// undoes the parts made in this call and resets their pointers, so the later clean-up of the
// plugin does not release them a second time.
int WriterHistoryOdbcPlugin_initialize(PAVO_WriterHistory_Plugin *plugin,
                                       const struct PAVO_WriterHistory_AttributeSeq *attributes,
                                       struct REDAWorker *settingsWord) {
    auto *p = reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin);
    int32_t timeout = kDefaultMutexTimeoutSeconds;
    p->mutexTimeout.frac = 0;
    // 0 is accepted as a limit, negative numbers are not. On refusal the seconds part of the limit
    // is left as it was.
    if (!readInt(attributes, "timeout", kDefaultMutexTimeoutSeconds, &timeout) || timeout < 0) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "timeout must be >= 0 and <= INT_MAX");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    p->mutexTimeout.sec = timeout;
    // The slot's third word carries the event-thread settings.
    const auto *settings =
        reinterpret_cast<const WriterHistoryOdbcPluginEventThreadSettings *>(settingsWord);
    // Without a worker factory and a clock there is no thread to run; the
    // histories that need an event are then refused.
    if (settings == nullptr || settings->workerFactory == nullptr || settings->clock == nullptr ||
        p->eventGenerator != nullptr) {
        // A second call ends here too when the event thread already runs: it may change the mutex
        // timeout, but the thread and its settings stay the same.
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // Copied into the plugin, and the generator is built from the copy, so the caller's structure
    // need not outlive this call.
    p->eventThreadSettings = *settings;
    p->eventTimer = MOXEventSmartTimer_new();
    if (p->eventTimer == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "timer");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // stopEventThread waits on this semaphore for the thread to end, so it has to exist before the
    // thread does.
    p->eventSemaphore = MOXOsapiSemaphore_new(MOX_OSAPI_SEMAPHORE_KIND_BINARY, nullptr);
    if (p->eventSemaphore == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "event semaphore");
        MOXEventSmartTimer_delete(p->eventTimer);
        p->eventTimer = nullptr;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Passes the plugin as the parameter of the stop callback, which gives the callback access to
    // the plugin when the thread ends.
    p->eventThreadListener = MOXEventActiveObjectListener{HistoryOdbcPlugin_onStoppedEventThread, p,
                                                          nullptr, nullptr, nullptr};
    const auto *identity = reinterpret_cast<const int32_t *>(p->eventThreadSettings.guidPrefix);
    p->eventGenerator = MOXEventActiveGenerator_new(
        nullptr, p->eventThreadSettings.workerFactory, p->eventThreadSettings.clock, p->eventTimer,
        &p->eventThreadListener, nullptr, nullptr, identity);
    if (p->eventGenerator == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "event thread");
        // Undone in the reverse order of creation. eventGenerator is null at this point, which
        // tells stopEventThread that there is no thread to wait for.
        MOXOsapiSemaphore_delete(p->eventSemaphore);
        p->eventSemaphore = nullptr;
        MOXEventSmartTimer_delete(p->eventTimer);
        p->eventTimer = nullptr;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The event thread goes first: its handlers use the connections, and no
// handler may run once they are released.
static int stopEventThread(WriterHistoryOdbcPlugin *p) {
    // No generator means that no thread was started, or that it was already stopped, and both
    // count as success.
    if (p->eventGenerator == nullptr) {
        return 1;
    }
    if (!MOXEventActiveGenerator_shutdown(p->eventGenerator, nullptr)) {
        WriterHistoryLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s,
                                   "event thread (active generator shutdown error)");
        return 0;
    }
    // Waits at most ten seconds for the thread to end. On a timeout the generator is not deleted
    // and 0 is returned, because the thread may still be running and using it.
    const MOXNtpTime limit{10, 0};
    const int status = MOXOsapiSemaphore_take(p->eventSemaphore, &limit);
    if (status != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        WriterHistoryLog_exception(&MOX_LOG_DESTRUCTION_FAILURE_s,
                                   status == MOX_OSAPI_SEMAPHORE_STATUS_TIMEOUT
                                       ? "event thread (timeout)"
                                       : "event thread");
        return 0;
    }
    // The release store makes what was written before it visible to a thread that reads the flag
    // with acquire.
    pavo::storeRelease(p->eventThreadStopped, 1);
    MOXEventActiveGenerator_delete(p->eventGenerator);
    p->eventGenerator = nullptr;
    return 1;
}

// Takes the plugin apart in the order of its dependencies: thread, connections, pools, mutexes,
// timer, and the structure last. A null plugin counts as done. With force, failed connection
// clean-ups are not counted as errors.
int WriterHistoryOdbcPlugin_cleanup(struct WriterHistoryOdbcPlugin *p, int force) {
    if (p == nullptr) {
        return 1;
    }
    // If the thread could not be stopped, nothing at all is released. Freeing connections, mutexes
    // or the plugin under a running handler would be worse than keeping them.
    if (!stopEventThread(p)) {
        return 0;
    }
    bool ok = true;
    if (p->historyPool != nullptr) {
        REDAFastBufferPool_delete(p->historyPool);
        p->historyPool = nullptr;
    }
    if (p->connectionListReady) {
        REDASkiplistNode *node = skiplistFirst(&p->connectionList);
        while (node != nullptr) {
            // Read before the clean-up below, which unlists the record and deletes its node, so
            // node cannot be followed afterwards.
            REDASkiplistNode *next = node->forward[0];
            auto *c = static_cast<WriterHistoryOdbcDatabaseConnection *>(node->userData);
            // Every remaining use goes with the plugin.
            c->referenceCount = 1;
            // Called without the mutex held, so it takes the plugin mutex itself. The mutex and
            // the connection pool must therefore be deleted after this loop, not before it.
            if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(p, c, force, 0) && !force) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "cleanup database connection");
                ok = false;
            }
            node = next;
        }
        REDASkiplist_finalize(&p->connectionList);
        p->connectionListReady = 0;
    }
    if (p->connectionPool != nullptr) {
        // Deleted only now because the loop above returned the records to this pool.
        REDAFastBufferPool_delete(p->connectionPool);
    }
    REDASkiplist_deleteDefaultAllocator(&p->connectionListDescription);
    if (p->pluginMutex != nullptr) {
        MOXOsapiSemaphore_delete(p->pluginMutex);
    }
    WriterHistoryOdbcPlugin_freeEventRecords(p);
    if (p->eventRecordMutexReady) {
        pthread_mutex_destroy(&p->eventRecordMutex);
    }
    if (p->eventSemaphore != nullptr) {
        MOXOsapiSemaphore_delete(p->eventSemaphore);
    }
    if (p->eventTimer != nullptr) {
        MOXEventSmartTimer_delete(p->eventTimer);
    }
    MOXOsapiHeap_freeStructure(p);
    // p is already freed here, so the result has to come from the local variable.
    return ok ? 1 : 0;
}

int WriterHistoryOdbcPlugin_destroy(PAVO_WriterHistory_Plugin *plugin) {
    // Not forced, so errors of the single steps are logged and make the result an error.
    if (!WriterHistoryOdbcPlugin_cleanup(reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin), 0)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "cleanup writer history");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getStatistics(PAVO_WriterHistory_Plugin *,
                                          struct PAVO_WriterHistory_Statistics *statistics,
                                          PAVO_WriterHistory_Handle history) {
    *statistics = static_cast<WriterHistoryOdbc *>(history)->statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_setStatistics(PAVO_WriterHistory_Plugin *,
                                          const struct PAVO_WriterHistory_Statistics *statistics,
                                          PAVO_WriterHistory_Handle history) {
    static_cast<WriterHistoryOdbc *>(history)->statistics = *statistics;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int WriterHistoryOdbcPlugin_getWriterInfo(PAVO_WriterHistory_Plugin *,
                                          struct MIGRtpsWriterInfo **writerInfo,
                                          PAVO_WriterHistory_Handle handle, int32_t) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    // A history that failed, or whose connection failed, gives no writer information.
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // The list exists only for writers with acknowledgement, durable subscriptions or the virtual
    // writer info list. Without it, a null pointer with an OK code means that there is nothing to
    // report.
    if (h->virtualWriterList == nullptr) {
        *writerInfo = nullptr;
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    // When the state lives in the database, the cached information may be out of date. It is
    // marked invalid first so that the refresh reads it again. With the state in memory the list
    // is used as it is.
    if (h->attributes.inMemoryState == 0) {
        WriterHistoryVirtualWriterList_invalidateWriterInfo(h->virtualWriterList);
        WriterHistoryVirtualWriterList_refreshVirtualWriterInfo(h->virtualWriterList, nullptr,
                                                                nullptr);
    }
    *writerInfo = &h->virtualWriterList->writerInfo;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

struct WriterHistoryRemoteReaderManager *
WriterHistoryOdbcPlugin_getRemoteReaderManager(struct PAVO_WriterHistory_Plugin *, void *history) {
    return history != nullptr ? static_cast<WriterHistoryOdbc *>(history)->remoteReaderManager
                              : nullptr;
}

// Marks a history as unusable. With grouped commits the open transaction holds changes of all
// histories on the connection, and the rollback discards them together, so the connection is
// marked as well and the others stop too. In three-connection mode only this history is marked.
void WriterHistoryOdbc_setFailed(struct WriterHistoryOdbc *history) {
    WriterHistoryOdbcDatabaseConnection *c = history->connection;
    if (c != nullptr && c->autocommitMode == 0 && c->manualCommitHandle != nullptr) {
        WriterHistoryOdbcPlugin_rollbackTx(c);
        pavo::storeRelease(c->failed, 1);
    }
    pavo::storeRelease(history->failed, 1);
}

// Operations call this first. It refuses if either the history's own flag or that of its
// connection is set, which is how a failure of one history reaches the others that share the
// connection. A refusal is logged on each call.
int WriterHistoryOdbc_refusesOperations(const struct WriterHistoryOdbc *history) {
    if (pavo::loadAcquire(history->failed) == 0 &&
        (history->connection == nullptr || pavo::loadAcquire(history->connection->failed) == 0)) {
        return 0;
    }
    WriterHistoryLog_exception(&WRITERHISTORY_LOG_ODBC_NOT_ALLOWED);
    return 1;
}

// Orders the sample info list by sequence number alone, so a lookup key needs only sn filled in.
int WriterHistoryOdbcSampleInfo_compare(const void *left, const void *right) {
    const auto *l = static_cast<const WriterHistoryOdbcSampleInfo *>(left);
    const auto *r = static_cast<const WriterHistoryOdbcSampleInfo *>(right);
    return REDASequenceNumber_compare(&l->sn, &r->sn);
}

int WriterHistoryOdbc_initializeSampleInfoList(struct WriterHistoryOdbc *history) {
    // The allocator gets at least one node, also when the initial sample count is 0 or negative.
    const int initial = history->property.initialSamples > 0 ? history->property.initialSamples : 1;
    if (!REDASkiplist_newDefaultAllocator(&history->sampleInfoListDescription,
                                          kSkiplistMaximumLevel, initial)) {
        WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "skiplistDescription");
        return 0;
    }
    if (!REDASkiplist_init(&history->sampleInfoList, &history->sampleInfoListDescription,
                           WriterHistoryOdbcSampleInfo_compare, nullptr, 0, 0)) {
        WriterHistoryLog_exception(&MOX_LOG_INIT_FAILURE_s, "list");
        // The flag is not set yet, so no later clean-up would free the allocator. It has to go
        // here.
        REDASkiplist_deleteDefaultAllocator(&history->sampleInfoListDescription);
        return 0;
    }
    history->sampleInfoListReady = 1;
    return 1;
}

struct WriterHistoryOdbcDatabaseConnection *WriterHistoryOdbcPlugin_createDatabaseConnection(
    struct WriterHistoryOdbcPlugin *plugin, struct REDAExclusiveArea *writerQueueEA,
    const char *dsn, const struct PAVO_WriterHistory_AttributeSeq *attributes, int shared) {
    return ConnectionCreation(plugin, attributes).run(writerQueueEA, dsn, shared);
}

// Returns a connection carrying one use for the caller: an existing shared one with its count
// raised, or a new one. Each successful call must be matched by one
// WriterHistoryOdbcPlugin_cleanupDatabaseConnection.
struct WriterHistoryOdbcDatabaseConnection *WriterHistoryOdbcPlugin_obtainDatabaseConnection(
    struct WriterHistoryOdbcPlugin *plugin, struct REDAExclusiveArea *writerQueueEA,
    const struct PAVO_WriterHistory_AttributeSeq *attributes, int shared) {
    const char *dsn = PAVO_WriterHistory_AttributeSeq_get_attribute_value(attributes, "dsn");
    if (dsn == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "dsn attribute is required");
        return nullptr;
    }
    // Held over lookup and creation together. If it were given up in between, two histories could
    // both miss the entry and both create a connection for the same key.
    PluginMutexGuard lock(plugin->pluginMutex, &plugin->mutexTimeout);
    if (!lock.ok()) {
        return nullptr;
    }
    WriterHistoryOdbcDatabaseConnection *c = nullptr;
    if (shared == 1) {
        // Checked before the key is built, because snprintf would cut a longer text, and two
        // different long DSNs could then compare equal.
        if (std::strlen(dsn) > WRITER_HISTORY_ODBC_DSN_MAX_LENGTH) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "DSN too long");
            return nullptr;
        }
        // A stand-alone key, not a real connection. The comparison reads only the DSN and the
        // exclusive area, so the other fields stay zero.
        WriterHistoryOdbcDatabaseConnection key{};
        key.writerQueueEA = writerQueueEA;
        std::snprintf(key.dsn, sizeof key.dsn, "%s", dsn);
        REDASkiplistNode *node = skiplistFind(&plugin->connectionList, &key);
        if (node != nullptr) {
            c = static_cast<WriterHistoryOdbcDatabaseConnection *>(node->userData);
            // Joining costs no more than this. The driver, credentials and checkpoint settings
            // remain those read when the connection was created, as this history's own attributes
            // are not looked at.
            ++c->referenceCount;
        }
    }
    if (c == nullptr) {
        c = WriterHistoryOdbcPlugin_createDatabaseConnection(plugin, writerQueueEA, dsn, attributes,
                                                             shared);
    }
    if (!lock.release()) {
        if (c != nullptr) {
            // The use just gained is given up again. For a joined connection that lowers the count
            // and leaves it open, and for a new one it releases everything.
            WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, c, 1, 0);
        }
        return nullptr;
    }
    return c;
}

// Gives up one use and releases the connection with the last one. Returns 1 at once while others
// still use it. pluginMutexHeld says whether the caller already holds the plugin mutex; if not, it
// is taken twice for short spans and is free while the ODBC calls run.
int WriterHistoryOdbcPlugin_cleanupDatabaseConnection(struct WriterHistoryOdbcPlugin *plugin,
                                                      struct WriterHistoryOdbcDatabaseConnection *c,
                                                      int force, int pluginMutexHeld) {
    {
        // Empty at first and filled only when the caller does not hold the mutex. The enclosing
        // block ends its hold before the slow release work begins.
        PluginMutexGuard lock;
        if (!pluginMutexHeld) {
            lock = PluginMutexGuard(plugin->pluginMutex, &plugin->mutexTimeout);
            if (!lock.ok()) {
                return 0;
            }
        }
        // Once this returns true the record is no longer in the list, so no other history can find
        // or join it, and its handles can be released without the mutex.
        if (!dropUseEA(plugin, c)) {
            return 1;
        }
    }
    // The last use: the commit event goes before the handles it commits on.
    bool ok = WriterHistoryOdbcPlugin_removeCommitEvent(plugin, c, nullptr) == 1 || force;
    // A null entry means that creation failed before a driver was loaded, so there are no handles
    // and nothing to unload.
    if (c->odbcDriver.transact != nullptr && !releaseOdbcObjects(c, force)) {
        ok = false;
    }
    // Creation wipes the password after the last connect, but a creation that failed earlier
    // arrives here with it still in the record, which is about to return to the pool.
    explicit_bzero(c->password, sizeof c->password);
    if (pluginMutexHeld) {
        // Must not take the mutex again in this branch, as the caller already holds it. This is
        // the way a failed creation returns its record.
        REDAFastBufferPool_returnBuffer(plugin->connectionPool, c);
        return ok || force ? 1 : 0;
    }
    PluginMutexGuard lock(plugin->pluginMutex, &plugin->mutexTimeout);
    if (!lock.ok()) {
        return 0;
    }
    REDAFastBufferPool_returnBuffer(plugin->connectionPool, c);
    if (!lock.release()) {
        return 0;
    }
    return ok || force ? 1 : 0;
}

struct WriterHistoryOdbc *WriterHistoryOdbcPlugin_createHistoryFirstHalf(
    struct WriterHistoryOdbcPlugin *plugin, int *result,
    const struct PAVO_WriterHistory_Property *property,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks,
    const struct MIGRtpsGuid *writerGuid, const struct PAVO_WriterHistory_AttributeSeq *attributes,
    struct MOXClock *clock, struct REDAExclusiveArea *writerQueueEA) {
    // The history returned here still needs WriterHistoryOdbc_completeCreation before it can be
    // used. On null, *result tells an unsupported feature from an error.
    return HistoryCreation(plugin, property, attributes)
        .run(result, callbacks, writerGuid, clock, writerQueueEA);
}

// Undoes the first half of the creation at whatever point it stopped, since each resource is
// tested before it is released. Once the second half has begun,
// WriterHistoryOdbcPlugin_handleCleanup is used instead, because there are statements and tables
// to deal with too. h is invalid afterwards.
void WriterHistoryOdbc_undoCreation(struct WriterHistoryOdbc *h) {
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    if (h->connection != nullptr) {
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, h->connection, 1, 0);
        h->connection = nullptr;
    }
    if (h->sampleInfoListReady) {
        REDASkiplist_finalize(&h->sampleInfoList);
        REDASkiplist_deleteDefaultAllocator(&h->sampleInfoListDescription);
        h->sampleInfoListReady = 0;
    }
    if (h->encapsulations != nullptr) {
        MOXOsapiHeap_freeArray(h->encapsulations);
        h->encapsulations = nullptr;
    }
    if (h->cryptoTokens != nullptr) {
        // Wiped before the memory is freed, so that the tokens do not remain in the heap.
        explicit_bzero(h->cryptoTokens, static_cast<size_t>(h->cryptoTokensLength));
        MOXOsapiHeap_freeBufferNotAligned(h->cryptoTokens);
        h->cryptoTokens = nullptr;
    }
    PluginMutexGuard lock(plugin->pluginMutex, &plugin->mutexTimeout);
    if (lock.ok()) {
        REDAFastBufferPool_returnBuffer(plugin->historyPool, h);
    }
}

int WriterHistoryOdbcPlugin_createHistory(
    PAVO_WriterHistory_Plugin *plugin, PAVO_WriterHistory_Handle *historyOut,
    const struct PAVO_WriterHistory_Property *property,
    const struct PRESWriterHistoryDriverPluginCallbacks *callbacks,
    const struct MIGRtpsGuid *writerGuid, const struct MIGRtpsGuid *virtualGuid,
    const struct PAVO_WriterHistory_AttributeSeq *attributes, struct MOXClock *clock,
    struct MOXClock *, void *writerQueueEA, struct REDAWorker *worker) {
    int result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    // The tables are named after the writer's virtual GUID, the one a
    // restarted writer takes back from its file: its entity GUID is new in
    // every process.
    WriterHistoryOdbc *h = WriterHistoryOdbcPlugin_createHistoryFirstHalf(
        reinterpret_cast<WriterHistoryOdbcPlugin *>(plugin), &result, property, callbacks,
        virtualGuid != nullptr ? virtualGuid : writerGuid, attributes, clock,
        static_cast<REDAExclusiveArea *>(writerQueueEA));
    if (h == nullptr) {
        // For an unsupported feature *historyOut is left as the caller set it; other failures set
        // it to null.
        if (result != PAVO_WRITER_HISTORY_RETCODE_NOT_SUPPORTED) {
            *historyOut = nullptr;
        }
        return result;
    }
    // On failure this has already released the history and its use of the connection, so nothing
    // is left to free here.
    if (!WriterHistoryOdbc_completeCreation(h, attributes, worker)) {
        *historyOut = nullptr;
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    *historyOut = h;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // extern "C"

// ---- the second half of history creation ----

namespace pavo::writer_history {
namespace {

using Builder = int (*)(WriterHistoryOdbcStatementContext *);
// The feature of a writer that a prepared statement depends on. CreationSecondHalf::wanted turns
// each value into a test on the history's property and shape.
enum class When { always, keyed, keyedBySn, anyAck, appAck, durSub };

// One row of the building table: the condition, the builder and the text logged if it fails.
// Builder is a plain function pointer, so the lambdas in the table, which only fix an extra
// argument, must not capture anything.
struct StatementStep {
    When when;
    Builder build;
    const char *failure;
};

using C = WriterHistoryOdbcStatementContext;
// The prepared statements of a history, in the order they are built.
const StatementStep kStatementSteps[] = {
    {When::keyed, WriterHistoryOdbcPlugin_createSelectInstanceStatement,
     "create select instance statement"},
    {When::keyed,
     [](C *h) { return WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(h, 0); },
     "create select instance iteration by keyhash statement"},
    {When::keyedBySn,
     [](C *h) { return WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(h, 1); },
     "create select instance iteration by sn statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement,
     "create select unregistered instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement,
     "create select alive or disposed instances statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindInstanceStatement,
     "create find instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createGetInstancesStatement,
     "create get instances statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createInsertInstanceStatement,
     "create insert instance statement"},
    {When::keyed, [](C *h) { return WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 1); },
     "create update instance statement (autocommit handle)"},
    {When::keyed, [](C *h) { return WriterHistoryOdbcPlugin_createUpdateInstanceStatement(h, 0); },
     "create update instance statement (manual commit handle)"},
    {When::keyed, WriterHistoryOdbcPlugin_createDeleteInstanceStatement,
     "create delete instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement,
     "create find disposed instances statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement,
     "create find oldest disposed instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement,
     "create find oldest written instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement,
     "create count instance nonreclaimable samples statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createGetSampleInstanceStatement,
     "create get sample instance statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement,
     "create delete instance samples statement"},
    {When::always, WriterHistoryOdbcPlugin_createSelectSampleStatement,
     "create select sample statement"},
    {When::always, WriterHistoryOdbcPlugin_createSelectNextRelevantStatement,
     "create select next relevant statement"},
    {When::always,
     [](C *h) { return WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 0); },
     "create select sample iteration statement"},
    {When::always,
     [](C *h) { return WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(h, 1); },
     "create select virtual sample iteration statement"},
    {When::always,
     [](C *h) {
         // This builder is told where to put the statement, unlike its neighbours, which get the
         // context alone.
         return WriterHistoryOdbcPlugin_createFindSampleStatement(h, &h->statements->findSampleStmt,
                                                                  1);
     },
     "create find sample statement"},
    {When::always, WriterHistoryOdbcPlugin_createInsertSampleStatement,
     "create insert sample statement"},
    {When::always, WriterHistoryOdbcPlugin_createReplaceSampleStatement,
     "create replace sample statement"},
    {When::always, WriterHistoryOdbcPlugin_createUpdateSampleStatement,
     "create update sample statement"},
    {When::always, WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement,
     "create update instance key statement"},
    {When::always, WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement,
     "create update sample payload statement"},
    {When::always, WriterHistoryOdbcPlugin_createDeleteSampleStatement,
     "create delete sample statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement,
     "create statement to count instance samples"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement,
     "create statement to find the oldest instance sample"},
    {When::always, WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement,
     "create statement to find the oldest keepIfPossible sample"},
    {When::keyed, WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement,
     "create statement to find the oldest keepIfPossible instance sample"},
    {When::keyed, WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement,
     "create prune lifespan expired per instance statement"},
    {When::always, WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement,
     "create prune lifespan expired statement"},
    {When::always, WriterHistoryOdbcPlugin_createSetReclaimableStatement,
     "create set reclaimable statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement,
     "create change from elapsed to possible for reclaimable sn update statement"},
    {When::anyAck, WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement,
     "create change from elapsed to keep if possible if app ack update statement"},
    {When::anyAck, WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement,
     "create change from keep to keep if possible if app ack update statement"},
    {When::anyAck,
     WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement,
     "create change from keep to keep if possible with timestamp if app ack update statement"},
    {When::anyAck,
     WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement,
     "create change from not elapsed to keep if possible with timestamp if app ack update "
     "statement"},
    {When::appAck, WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement,
     "create change app ack state if ack statement"},
    {When::appAck, WriterHistoryOdbcPlugin_createChangeAppAckStateStatement,
     "create change app ack state statement"},
    {When::durSub, WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement,
     "create change dur ack state if ack statement"},
    {When::durSub, WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement,
     "create change dur ack state if ack for protocol statement"},
    {When::durSub, WriterHistoryOdbcPlugin_createChangeDurAckStateStatement,
     "create change dur ack state statement"},
    {When::durSub, WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement,
     "create change dur ack state for protocol statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement,
     "create change from keep to elapsed for keep duration update statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement,
     "create change from keep to not elapsed for reclaimable sn update statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement,
     "create change from keep to possible for keep duration update statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement,
     "create change from keep to possible for reclaimable sn update statement"},
    {When::always,
     WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement,
     "create change from not elapsed to possible for keep duration update statement"},
    {When::always, WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement,
     "create count nonreclaimable samples statement"},
    {When::always, WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement,
     "create count protocol unacked samples statement"},
    {When::keyed, WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement,
     "create statement to update the next deadline"},
    {When::always, WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement,
     "create statement to update the writer history row"},
    {When::keyed, WriterHistoryOdbcPlugin_createEarliestDeadlineStatement,
     "create statement to find the earliest deadline"},
    {When::keyed, WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement,
     "create statement to find the last instance whose deadline has expired"},
    {When::always, WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement,
     "create statement to find the oldest nonreclaimable sample"},
    {When::always, WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement,
     "create statement to find the oldest nonexpired sample"},
};

using S = WriterHistoryOdbcStatements;
// One row of the clean-up table. The pointer to member lets a single loop reach each statement. A
// statement added to the building table needs a row here too, or its handle would still be open
// when the connection is released.
struct StatementName {
    WriterHistoryOdbcStatement S::*member;
    const char *drop;
};
// The statements in the order clean-up drops them.
const StatementName kStatementDrops[] = {
    {&S::selectInstanceStmt, "drop selectInstanceStmt"},
    {&S::selectInstanceIterationBySnStmt, "drop selectInstanceIterationBySnStmt"},
    {&S::selectInstanceIterationStmt, "drop selectInstanceIterationStmt"},
    {&S::selectUnregisteredInstanceStmt, "drop selectUnregisteredInstanceStmt"},
    {&S::selectAliveOrDisposedInstanceStmt, "drop selectAliveOrDisposedInstanceStmt"},
    {&S::insertInstanceStmt, "drop insertInstanceStmt"},
    {&S::findInstanceStmt, "drop findInstanceStmt"},
    {&S::getInstancesStmt, "drop getInstancesStmt"},
    {&S::updateInstanceAutoStmt, "drop updateInstanceAutoStmt"},
    {&S::updateInstanceManualStmt, "drop updateInstanceManualStmt"},
    {&S::deleteInstanceStmt, "drop deleteInstanceStmt"},
    {&S::deleteInstanceSamplesStmt, "drop deleteInstanceSamplesStmt"},
    {&S::selectSampleStmt, "drop selectSampleStmt"},
    {&S::selectNextRelevantStmt, "drop selectNextRelevantStmt"},
    {&S::selectSamplePerInstanceStmt, "drop selectSamplePerInstanceStmt"},
    {&S::selectSampleIterationStmt, "drop selectSampleIterationStmt"},
    {&S::selectVirtualSampleIterationStmt, "drop selectVirtualSampleIterationStmt"},
    {&S::insertSampleStmt, "drop insertSampleStmt"},
    {&S::replaceSampleStmt, "drop replaceSampleStmt"},
    {&S::findSampleStmt, "drop findSampleStmt"},
    {&S::updateInstanceKeyStmt, "drop updateInstanceKeyStmt"},
    {&S::updateSampleStmt, "drop updateSampleStmt"},
    {&S::updateSamplePayloadStmt, "drop updateSamplePayloadStmt"},
    {&S::deleteSampleStmt, "drop deleteSampleStmt"},
    {&S::countInstanceSamplesStmt, "drop countInstanceSamplesStmt"},
    {&S::findOldestInstanceSampleStmt, "drop findOldestInstanceSampleStmt"},
    {&S::findOldestKeepIfPossibleSampleStmt, "drop findOldestKeepIfPossibleSampleStmt"},
    {&S::findOldestKeepIfPossibleInstanceSampleStmt,
     "drop findOldestKeepIfPossibleInstanceSampleStmt"},
    {&S::pruneLifespanExpiredPerInstanceStmt, "drop pruneLifespanExpiredPerInstanceStmt"},
    {&S::pruneLifespanExpiredStmt, "drop pruneLifespanExpiredStmt"},
    {&S::changeElapsedToPossibleForReclaimSnStmt, "drop changeElapsedToPossibleForReclaimSnStmt"},
    {&S::changeElapsedToKeepIfPossibleIfAckStmt, "drop changeElapsedToKeepIfPossibleIfAckStmt"},
    {&S::changeKeepToKeepIfPossibleIfAckStmt, "drop changeKeepToKeepIfPossibleIfAckStmt"},
    {&S::changeKeepToKeepIfPossibleForKeepDurationIfAckStmt,
     "drop changeKeepToKeepIfPossibleForKeepDurationIfAckStmt"},
    {&S::changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt,
     "drop changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt"},
    {&S::changeAppAckStateIfAckStmt, "drop changeAppAckStateIfAckStmt"},
    {&S::changeDurAckStateIfAckStmt, "drop changeDurAckStateIfAckStmt"},
    {&S::changeDurAckStateIfAckForProtocolStmt, "drop changeDurAckStateIfAckForProtocolStmt"},
    {&S::changeAppAckStateStmt, "drop changeAppAckStateStmt"},
    {&S::changeDurAckStateStmt, "drop changeDurAckStateStmt"},
    {&S::changeDurAckStateForProtocolStmt, "drop changeDurAckStateForProtocolStmt"},
    {&S::changeKeepToPossibleForReclaimSnStmt, "drop changeKeepToPossibleForReclaimSnStmt"},
    {&S::changeKeepToNotElapsedForReclaimSnStmt, "drop changeKeepToNotElapsedForReclaimSnStmt"},
    {&S::changeKeepToElapsedForKeepDurationStmt, "drop changeKeepToElapsedForKeepDurationStmt"},
    {&S::changeKeepToPossibleForKeepDurationStmt, "drop changeKeepToPossibleForKeepDurationStmt"},
    {&S::changeNotElapsedToPossibleForKeepDurationStmt,
     "drop changeNotElapsedToPossibleForKeepDurationStmt"},
    {&S::countNonReclaimableSamplesStmt, "drop countNonReclaimableSamplesStmt"},
    {&S::setReclaimableStmt, "drop setReclaimableStmt"},
    {&S::updateNextDeadlineStmt, "drop updateNextDeadlineStmt"},
    {&S::earliestDeadlineStmt, "drop earliestDeadlineStmt"},
    {&S::lastInstanceDeadlineExpiredStmt, "drop lastInstanceDeadlineExpiredStmt"},
    {&S::findOldestNonReclaimableSampleStmt, "drop findOldestNonReclaimableSampleStmt"},
    {&S::findOldestNonExpiredSampleStmt, "drop findOldestNonExpiredSampleStmt"},
    {&S::updateWriterHistoryRowStmt, "drop updateWriterHistoryRowStmt"},
    {&S::countInstanceNonReclaimableSamplesStmt, "drop countInstanceNonReclaimableSamplesStmt"},
    {&S::findOldestDisposedInstanceStmt, "drop findOldestDisposedInstanceStmt"},
    {&S::findOldestAliveInstanceStmt, "drop findOldestAliveInstanceStmt"},
    {&S::getSampleInstanceStmt, "drop getSampleInstanceStmt"},
    {&S::countProtocolUnackedSamplesStmt, "drop countProtocolUnackedSamplesStmt"},
    {&S::findDisposedInstancesStmt, "drop findDisposedInstancesStmt"},
};

// Named in ODBC error reports of the second half of the creation.
constexpr const char *kCreateFunction = "WriterHistoryOdbcPlugin_createHistory";

// Tests the seconds only: 4294967295 and above count as infinite, and the fraction is ignored.
bool isInfiniteDelay(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFELL;
}

// A copy of dsn with the value of every PWD= and Password= key replaced by
// "****".
void maskDsn(const char *dsn, char *out, size_t capacity) {
    size_t n = 0;
    const char *p = dsn;
    // Stops one short of the capacity, which leaves room for the terminator. A DSN longer than
    // that is cut, not overrun.
    while (*p != '\0' && n + 1 < capacity) {
        // A key counts only at the start or right after ';', so "MYPWD=x" is copied unchanged, as
        // are the ordinary characters of other values.
        const bool keyStart = p == dsn || p[-1] == ';';
        size_t keyLength = 0;
        if (keyStart && strncasecmp(p, "PWD=", 4) == 0) {
            keyLength = 4;
        } else if (keyStart && strncasecmp(p, "Password=", 9) == 0) {
            keyLength = 9;
        }
        if (keyLength == 0) {
            out[n++] = *p++;
            continue;
        }
        // Trace of "PWD=ab;X=1": keyLength is 4, "PWD=****" is written and n becomes 8. Then p
        // skips "PWD=" and "ab" and stops at ';', and the rest is copied, which gives
        // "PWD=****;X=1". The number of stars does not show the password's length.
        const int written =
            std::snprintf(out + n, capacity - n, "%.*s****", static_cast<int>(keyLength), p);
        // snprintf returns the length it wanted, which may be more than fitted. The limit keeps n
        // on a valid index for the terminator.
        n = written > 0 ? std::min(capacity - 1, n + static_cast<size_t>(written)) : n;
        p += keyLength;
        while (*p != '\0' && *p != ';') {
            ++p;
        }
    }
    out[n] = '\0';
}

// Turns a history with attributes and a connection into a usable one: resources, tables,
// statements, managers and, if stored state was found, the restore. It releases nothing on
// failure. WriterHistoryOdbc_completeCreation does that for all steps.
class CreationSecondHalf {
  public:
    CreationSecondHalf(WriterHistoryOdbc *h, const PAVO_WriterHistory_AttributeSeq *a,
                       REDAWorker *worker)
        : h_(h), attributes_(a), worker_(worker) {}

    bool run() {
        // Not known until the WH row is made.
        h_->tablesRestored = -1;
        // Must run before the size arrays are cleared below, as it derives the history's shape
        // from them.
        WriterHistoryOdbc_fillShape(h_, &h_->property);
        // The caller's size arrays are read once, here.
        h_->property.sampleSerializedDataSize = nullptr;
        // These pointers came with the shallow copy of the caller's property and may be invalid
        // once the call has returned.
        h_->property.instanceKeyDataSize = nullptr;
        h_->property.nonCacheableSessionIds = nullptr;
        // Comes after the shape is filled, because it copies instancesInSnOrder from it.
        fillContext();
        if (!WriterHistoryOdbc_createResources(h_, worker_)) {
            return false;
        }
        rowCallbacks();
        // The tables are committed before the statements are prepared against them, so preparing
        // does not depend on an uncommitted change.
        if (!allocateStatement() || !tables() || !commit() || !statements()) {
            return false;
        }
        h_->instanceIterating = h_->instanceBySnIterating = h_->sampleIterating = 0;
        h_->sampleCount = h_->instanceCount = 0;
        h_->statistics = PAVO_WriterHistory_Statistics{};
        // The virtual writer list comes first because both managers are built on it. The closing
        // commit ends what the managers did on the connection.
        if (!virtualWriterList() || !refreshEvent() || !remoteReaderManager() ||
            !durableSubscriptionManager() || !disposedInstanceCache() || !commit()) {
            return false;
        }
        const PAVO_WriterHistory_Property &p = h_->property;
        // In force only with the state in memory and a writer depth above 0, and only where that
        // depth limits more than the history itself: for history kind 1, or when it is below the
        // history depth. Depth 5 with history depth 10 gives 1; depth 10 with history depth 5 and
        // another kind gives 0.
        h_->writerDepthInForce =
            h_->attributes.inMemoryState == 1 && p.durabilityWriterDepth > 0 &&
                    (p.historyKind == 1 || p.durabilityWriterDepth < p.historyDepth)
                ? 1
                : 0;
        // Runs only when the tables held earlier state, and after the statements, managers and
        // cache are in place.
        if (h_->tablesRestored == 1 && !WriterHistoryOdbcRestore_restoreHistory(h_, worker_)) {
            return false;
        }
        // Taken after the restore, so that it reflects a next number that the restore may have
        // moved on.
        h_->snAtCreation = h_->nextSn;
        summary();
        return true;
    }

  private:
    const DLDRIVEROdbc &odbc() const { return h_->connection->odbcDriver; }

    // Gathers what the statement builders need, so that they work from this context and not from
    // the history. It stores addresses inside the history, such as shape, row and statements, so
    // the history must not move while the context is in use.
    void fillContext() {
        WriterHistoryOdbcStatementContext &x = h_->statementContext;
        const WriterHistoryOdbcDatabaseConnection *c = h_->connection;
        const PAVO_WriterHistory_Property &p = h_->property;
        // Clears hStmt as well. dropData reads a null hStmt as a sign that the creation did not
        // get as far as the tables.
        x = WriterHistoryOdbcStatementContext{};
        x.connection = c;
        x.manualCommitConnection = c->manualCommitHandle;
        x.autocommitConnection = c->autocommitHandle;
        x.iterationConnection = c->iterationHandle;
        std::memcpy(x.writerId, h_->writerId, sizeof x.writerId);
        x.shape = &h_->shape;
        x.restore = h_->attributes.restore;
        x.readBatch = h_->attributes.readBatch;
        x.durableSubscriptionMaxIntervals = h_->attributes.durableSubscriptionMaxIntervals;
        x.dbmsKind = c->dbmsKind == WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE
                         ? WRITER_HISTORY_ODBC_DBMS_SQLITE
                         : WRITER_HISTORY_ODBC_DBMS_OTHER;
        x.applicationAcknowledgement = p.appAckEnabled ? 1 : 0;
        x.durableSubscriptions = p.durableSubscriptionsEnabled ? 1 : 0;
        x.durability = p.keepAcknowledgedSamples ? 1 : 0;
        // Must agree with the keyedBySn condition in wanted, which reads the same field to decide
        // whether the by-sn iteration is built.
        x.orderBySn = h_->shape.instancesInSnOrder;
        // The pointer is shared, not copied. The tokens stay owned by the history and are freed by
        // its clean-up.
        x.cryptoTokens = h_->cryptoTokens;
        x.cryptoTokensLength = h_->cryptoTokensLength;
        x.keyRevisionCryptoTokens = h_->keyRevisionCryptoTokens;
        x.keyRevisionCryptoTokensLength = h_->keyRevisionCryptoTokensLength;
        x.dstOrderKind = p.destinationOrderKind;
        x.dstOrderScope = p.destinationOrderScope;
        x.row = &h_->row;
        x.statements = &h_->statements;
    }

    // The row storage's buffer callbacks, once createResources made it.
    void rowCallbacks() {
        // Routes the row's request for a sample buffer to the callback given by the creator of the
        // history. Without such a callback it returns 0.
        h_->row.getBuffer = [](void *param, REDABuffer *buffer, uint16_t id, int32_t) {
            auto *h = static_cast<WriterHistoryOdbc *>(param);
            return h->callbacks.getBuffer != nullptr
                       ? h->callbacks.getBuffer(h->sampleAllocator, buffer, id)
                       : 0;
        };
        h_->row.returnKeyBuffer = [](void *param, REDABuffer *buffer, uint32_t i) {
            auto *h = static_cast<WriterHistoryOdbc *>(param);
            // Only a key buffer that came from a pool goes back to one. The descriptor is emptied
            // in both cases, so it does not point at a returned buffer.
            if (h->keyDataPools[i] != nullptr) {
                REDAFastBufferPool_returnBuffer(h->keyDataPools[i], buffer->pointer);
            }
            *buffer = REDABuffer{};
        };
        // Arrives as param in both callbacks above, which cast it back to the history.
        h_->row.bufferParam = h_;
    }

    // Returns false so that a failing step can log and leave in one expression.
    bool fail(const char *text) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, text);
        return false;
    }

    // Allocates the general statement handle in the context that the table operations work with,
    // on the autocommit connection. In grouped mode that is the manual-commit connection under
    // another name, so the table changes then need the commit that follows.
    bool allocateStatement() {
        void *handle = nullptr;
        void *connection = h_->connection->autocommitHandle;
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                odbc().allocStmt(connection, &handle), WRITER_HISTORY_ODBC_HANDLE_CONNECTION,
                connection, h_->connection, 0, 1, kCreateFunction, "allocate statement")) {
            return fail("allocate statement");
        }
        h_->statementContext.hStmt = handle;
        return true;
    }

    // Creates or finds the writer row, the instance table (keyed writers only), the sample table
    // and the durable subscription table. The row comes first, because it is what tells whether
    // this writer has stored state.
    bool tables() {
        WriterHistoryOdbcStatementContext *x = &h_->statementContext;
        const PAVO_WriterHistory_Property &p = h_->property;
        if (!WriterHistoryOdbcPlugin_createWriterHistoryTable(x)) {
            return fail("create writer history table");
        }
        if (!WriterHistoryOdbcPlugin_createWriterHistoryRow(x)) {
            return fail("create writer history row");
        }
        // Copied to the history at once, so that if a later table fails, the clean-up already
        // knows whether there is stored state to keep.
        h_->tablesRestored = x->tablesRestored;
        if (h_->shape.keyed && !WriterHistoryOdbcPlugin_createInstanceTable(x)) {
            return fail("create instance table");
        }
        if (!WriterHistoryOdbcPlugin_createSampleTable(x)) {
            return fail("create sample table");
        }
        // Read again because the table steps share the context and may have changed the flag. This
        // is the value that run uses to decide on the restore.
        h_->tablesRestored = x->tablesRestored;
        if (p.durableSubscriptionsEnabled && h_->attributes.durableSubscriptionMaxIntervals >= 1) {
            if (!WriterHistoryOdbcPlugin_createDurSubTable(x)) {
                return fail("create durable subscription table");
            }
        } else {
            // A writer that no longer uses durable subscriptions, or allows 0 intervals, gets rid
            // of a table left from earlier. The result is not looked at, since usually there is no
            // such table.
            WriterHistoryOdbcPlugin_dropDurSubTable(x, 1);
        }
        return true;
    }

    // Ends the open transaction in the way the mode asks for: a real commit with grouped commits,
    // a rollback of the manual connection otherwise, where the changes were committed one by one.
    bool commit() {
        WriterHistoryOdbcDatabaseConnection *c = h_->connection;
        if (c->autocommitMode != 0) {
            // Statements the managers prepared on the manual-commit
            // connection may have opened a transaction there; it holds no
            // change and would fail the disconnect.
            odbc().transact(nullptr, c->manualCommitHandle, SQL_ROLLBACK);
            return true;
        }
        return WriterHistoryOdbcPlugin_handleODBCError(
                   odbc().transact(nullptr, c->manualCommitHandle, SQL_COMMIT),
                   WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle, c, 0, 1,
                   kCreateFunction, "commit transaction") == 1 ||
               fail("commit transaction");
    }

    bool wanted(When when) const {
        const PAVO_WriterHistory_Property &p = h_->property;
        switch (when) {
        case When::always:
            return true;
        case When::keyed:
            return h_->shape.keyed != 0;
        case When::keyedBySn:
            return h_->shape.keyed != 0 && h_->shape.instancesInSnOrder != 0;
        case When::anyAck:
            return p.appAckEnabled || p.durableSubscriptionsEnabled;
        case When::appAck:
            return p.appAckEnabled != 0;
        case When::durSub:
            return p.durableSubscriptionsEnabled != 0;
        }
        return false;
    }

    // Builds the wanted statements in table order and stops at the first failure. Those already
    // built keep their handles in h_->statements, where the clean-up finds them.
    bool statements() {
        for (const StatementStep &step : kStatementSteps) {
            if (wanted(step.when) && !step.build(&h_->statementContext)) {
                return fail(step.failure);
            }
        }
        return true;
    }

    bool virtualWriterList() {
        const PAVO_WriterHistory_Property &p = h_->property;
        // Covers the conditions of both managers, so the list is there whenever one of them is
        // made.
        if (!(p.appAckEnabled || p.durableSubscriptionsEnabled || p.virtualWriterInfoListEnabled)) {
            return true;
        }
        h_->virtualWriterList = WriterHistoryVirtualWriterList_new(
            h_->attributes.inMemoryState, p.virtualWriterListKind, &h_->writerGuid, &h_->writerGuid,
            h_->writerId, p.maxSamples, p.initialSamples, p.initialVirtualWriters,
            p.maxVirtualWriters, h_->connection, p.appAckEnabled, p.durableSubscriptionsEnabled,
            &h_->callbacks);
        if (h_->virtualWriterList == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "virtual writer list");
            return false;
        }
        return true;
    }

    bool refreshEvent() {
        // The event is needed only when the information is wanted, someone listens for it and the
        // state lives in the database. With the state in memory there is nothing to read again at
        // intervals.
        if (!h_->property.virtualWriterInfoListEnabled ||
            h_->callbacks.onEmptyVirtualWriterInfo == nullptr ||
            h_->attributes.inMemoryState != 0) {
            return true;
        }
        int32_t ms = 1000;
        if (!readInt(attributes_, "refresh_virtual_writer_info_period", 1000, &ms) || ms < 0) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_PARSE_TEMPLATE,
                                           "%s property must be >= 0 and <= INT_MAX",
                                           "refresh_virtual_writer_info_period");
            return false;
        }
        // The period is stored before the event is added, so it is already valid when the event
        // first runs.
        MOXNtpTime_packFromMillisec(h_->refreshPeriod, ms);
        if (!WriterHistoryOdbcPlugin_addEvent(h_->plugin, h_, nullptr,
                                              &h_->plugin->refreshListener)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s",
                                           "refresh virtual writer info event");
            return false;
        }
        h_->refreshEventPosted = 1;
        return true;
    }

    bool remoteReaderManager() {
        const PAVO_WriterHistory_Property &p = h_->property;
        if (!(p.appAckEnabled || p.durableSubscriptionsEnabled)) {
            return true;
        }
        // The sample limit passed here also decides below whether an acknowledgement period is
        // used.
        const WriterHistoryRemoteReaderManagerLimits limits{
            p.maxRemoteReaders, p.appAckRemoteReaderCount, p.maxVirtualWriters, p.maxSamples};
        // Receives the address of nextSn, not its value, so it follows the counter as samples are
        // added. The manager must therefore be deleted before the history goes back to its pool.
        h_->remoteReaderManager =
            WriterHistoryRemoteReaderManager_new(&limits, h_->virtualWriterList, h_->writerId,
                                                 &h_->writerGuid, h_->connection, &h_->nextSn);
        if (h_->remoteReaderManager == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "remote reader manager");
            return false;
        }
        int32_t ms = 0;
        if (!readInt(attributes_, "ack_period", 0, &ms) || ms < 0) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "ack_period must be >= 0 and <= INT_MAX");
            return false;
        }
        h_->ackPeriod = MOXNtpTime{};
        // The period applies to unlimited samples only. ack_period=500 with max_samples 100 leaves
        // the period at 0 and adds no event, although a bad text is still refused above.
        if (p.maxSamples <= 0) {
            MOXNtpTime_packFromMillisec(h_->ackPeriod, ms);
        }
        if ((h_->ackPeriod.sec != 0 || h_->ackPeriod.frac != 0) &&
            !WriterHistoryOdbcPlugin_addEvent(h_->plugin, h_, nullptr, &h_->plugin->ackListener)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_ADD_TEMPLATE, "%s", "ack event");
            return false;
        }
        return true;
    }

    // Built on the virtual writer list, like the remote reader manager, and so deleted before that
    // list.
    bool durableSubscriptionManager() {
        const PAVO_WriterHistory_Property &p = h_->property;
        if (!p.durableSubscriptionsEnabled) {
            return true;
        }
        const WriterHistoryDurableSubscriptionManagerProperty settings{
            p.maxVirtualWriters, p.maxSamples, h_->attributes.durableSubscriptionMaxIntervals,
            h_->writerGuid};
        h_->durableSubscriptionManager = WriterHistoryDurableSubscriptionManager_new(
            &settings, h_->virtualWriterList, h_->writerId, h_->connection);
        if (h_->durableSubscriptionManager == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "durable subscription manager");
            return false;
        }
        return true;
    }

    // Sets up the cache of disposed instances for the two delays that are supported, zero and
    // infinite. Any other delay, such as 5 seconds, ends the creation.
    bool disposedInstanceCache() {
        const MOXNtpTime d = h_->property.autopurgeDisposedInstanceDelay;
        WriterHistoryOdbcDisposedInstanceCache *c = &h_->disposedInstanceCache;
        // Nothing has to be cached if disposed instances are not purged at all, or if they are
        // purged at once with the state in memory. The cache then gets size 0 and is marked
        // invalid.
        if (isInfiniteDelay(d) || (d.sec == 0 && d.frac == 0 && h_->attributes.inMemoryState)) {
            WriterHistoryOdbcDisposedInstanceCache_initialize(c, 0);
            WriterHistoryOdbcDisposedInstanceCache_invalidate(c);
            return true;
        }
        if (d.sec == 0 && d.frac == 0) {
            // Purging at once with the state in the database: here the cache gets the configured
            // size, 32 unless the attribute says otherwise.
            if (!WriterHistoryOdbcDisposedInstanceCache_initialize(
                    c, h_->attributes.disposedCacheMaxSize)) {
                WriterHistoryLog_exception(&MOX_LOG_CREATION_FAILURE_s, "disposed instance cache");
                return false;
            }
            return true;
        }
        WriterHistoryLog_exception(
            &MOX_LOG_ANY_FAILURE_s,
            "The ODBC writer-history plugin only supports an autopurge_disposed_instances_delay "
            "value of zero or infinite");
        return false;
    }

    void summary() {
        // Leaves early when local messages are off, so the DSN is not copied and masked for
        // nothing.
        if ((PAVO_WriterHistory_Log_g_instrumentationMask & MOX_LOG_BIT_LOCAL) == 0) {
            return;
        }
        char dsn[WRITER_HISTORY_ODBC_DSN_MAX_LENGTH + 1];
        // The DSN can carry a password of its own, so only the masked copy goes to the log.
        maskDsn(h_->connection->dsn, dsn, sizeof dsn);
        const WriterHistoryOdbcAttributes &a = h_->attributes;
        WriterHistoryLog_template(
            MOX_LOG_BIT_LOCAL, &MOX_LOG_CREATE_TEMPLATE,
            "Durable Writer History with the following properties:\n\tDSN: %s\n\tRestore: "
            "%d\n\tIn-memory state: %d\n\tInstance cache allocation: (initial=%d, "
            "max=%d)\n\tSample cache allocation: (initial=%d, max=%d)\n",
            dsn, h_->tablesRestored, a.inMemoryState, a.instanceCacheInitSize,
            a.instanceCacheMaxSize, a.sampleCacheInitSize, a.sampleCacheMaxSize);
    }

    WriterHistoryOdbc *h_;
    const PAVO_WriterHistory_AttributeSeq *attributes_;
    REDAWorker *worker_;
};

// ---- clean-up ----

class HistoryCleanup {
  public:
    // force marks the clean-up of a failed creation: errors are then ignored and stored data is
    // handled by a different rule than in a normal destroy.
    HistoryCleanup(WriterHistoryOdbc *h, int force, REDAWorker *worker)
        : h_(h), force_(force), worker_(worker) {}

    // Tables go first because dropping them needs hStmt, then the prepared statements, the memory,
    // and the history buffer last. The database connection is left to the caller, who must still
    // release it.
    int run() {
        dropData();
        dropStatements();
        freeCryptoTokens();
        WriterHistoryOdbc_releaseResources(h_, worker_);
        // returnHistory stands first so that it runs even after an earlier failure. ok_ belongs to
        // this object and not to the history, so it can still be read after the buffer has gone.
        return returnHistory() && ok_ ? 1 : 0;
    }

  private:
    void failed(const char *text) {
        if (!force_) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, text);
            ok_ = false;
        }
    }

    // Removes the writer's tables and row if they are not to survive, then frees hStmt. Without
    // hStmt the creation failed before any table was touched, and there is nothing to do.
    void dropData() {
        WriterHistoryOdbcStatementContext *x = &h_->statementContext;
        if (x->hStmt == nullptr) {
            return;
        }
        // Stored state that a failed creation found, or may have found
        // (it failed before the WH row told), is kept for a later restore.
        const bool remove = force_ ? h_->attributes.restore == 0 || h_->tablesRestored == 0
                                   : h_->attributes.cleanupOnDestroy == 1;
        // In a normal destroy only cleanup_on_destroy=1 deletes the data. In a failed creation it
        // goes if restore is off or the tables were new (0). The start value -1 means unknown and
        // so keeps the data when restore is on.
        if (remove) {
            if (h_->shape.keyed && !WriterHistoryOdbcPlugin_dropInstanceTable(x, force_)) {
                failed("dropInstanceTable");
            }
            if (!WriterHistoryOdbcPlugin_dropSampleTable(x, force_)) {
                failed("dropSampleTable");
            }
            if (h_->property.durableSubscriptionsEnabled &&
                !WriterHistoryOdbcPlugin_dropDurSubTable(x, force_)) {
                failed("dropDurSubTable");
            }
            if (!WriterHistoryOdbcPlugin_deleteWriterHistoryRow(x, force_)) {
                failed("delete writer history row");
            }
        }
        drop(x->hStmt, "drop hStmt");
        // Cleared because the statement is gone, and with it the sign that the tables can still be
        // reached.
        x->hStmt = nullptr;
    }

    // Frees one statement through the connection's driver. It therefore has to run while the
    // connection is still open, which is why callers release the connection after this clean-up.
    void drop(void *handle, const char *action) {
        const DLDRIVEROdbc &odbc = h_->connection->odbcDriver;
        if (!WriterHistoryOdbcPlugin_handleODBCError(
                odbc.freeStmt(handle, SQL_DROP), WRITER_HISTORY_ODBC_HANDLE_STATEMENT, handle,
                h_->connection, 0, force_ ? 0 : 1, "WriterHistoryOdbcPlugin_handleCleanup",
                action) &&
            !force_) {
            ok_ = false;
        }
    }

    void dropStatements() {
        // The reader cursors are separate from the fixed set of statements below, so the table
        // does not cover them.
        WriterHistoryOdbc_deleteReaderCursors(h_);
        WriterHistoryOdbcStatements &all = h_->statements;
        for (const StatementName &name : kStatementDrops) {
            WriterHistoryOdbcStatement &st = all.*name.member;
            // A null handle belongs to a statement that this writer did not want or that the
            // creation did not reach.
            if (st.handle != nullptr) {
                drop(st.handle, name.drop);
                st.handle = nullptr;
            }
        }
    }

    void freeCryptoTokens() {
        if (h_->cryptoTokensLoaned) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "cannot free cryptoTokens because of outstanding loan");
            return;
        }
        // The writer's tokens and the key revision tokens are treated alike. The second length is
        // -1 while none are stored, but the pointer is null then, so the length is not used.
        char **tokens[] = {&h_->cryptoTokens, &h_->keyRevisionCryptoTokens};
        int32_t *lengths[] = {&h_->cryptoTokensLength, &h_->keyRevisionCryptoTokensLength};
        for (int i = 0; i < 2; ++i) {
            if (*tokens[i] != nullptr) {
                explicit_bzero(*tokens[i], static_cast<size_t>(*lengths[i]));
                MOXOsapiHeap_freeBufferNotAligned(*tokens[i]);
                *tokens[i] = nullptr;
                *lengths[i] = 0;
            }
        }
    }

    // Deletes the managers, then the list they were built on, and gives the buffer back under the
    // plugin mutex. If the mutex cannot be taken, none of this happens and the clean-up reports
    // failure.
    bool returnHistory() {
        WriterHistoryOdbcPlugin *plugin = h_->plugin;
        PluginMutexGuard lock(plugin->pluginMutex, &plugin->mutexTimeout);
        if (!lock.ok()) {
            return false;
        }
        if (h_->encapsulations != nullptr) {
            MOXOsapiHeap_freeArray(h_->encapsulations);
            h_->encapsulations = nullptr;
        }
        if (h_->durableSubscriptionManager != nullptr) {
            WriterHistoryDurableSubscriptionManager_delete(h_->durableSubscriptionManager);
        }
        if (h_->remoteReaderManager != nullptr) {
            WriterHistoryRemoteReaderManager_delete(h_->remoteReaderManager);
        }
        if (h_->virtualWriterList != nullptr) {
            WriterHistoryVirtualWriterList_delete(h_->virtualWriterList);
        }
        // Clears the copied property so that the buffer does not carry old settings or pointers
        // into the pool.
        h_->property = PAVO_WriterHistory_Property{};
        REDAFastBufferPool_returnBuffer(plugin->historyPool, h_);
        return lock.release();
    }

    WriterHistoryOdbc *h_;
    int force_;
    REDAWorker *worker_;
    bool ok_ = true;
};

// The commit event serves every history of the connection: it goes with
// the last one, while the caller (whose worker holds the writer's area) is
// known, so that a handler parked on that area does not hold the removal.
bool removeCommitEventOfLastUse(WriterHistoryOdbc *h, REDAWorker *worker) {
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    if (h->connection == nullptr) {
        return true;
    }
    bool last = false;
    {
        PluginMutexGuard lock(plugin->pluginMutex, &plugin->mutexTimeout);
        // If the mutex cannot be taken, last stays false and the function reports success. The
        // event is then left for the clean-up of the connection, which removes it with the last
        // use.
        last = lock.ok() && h->connection->referenceCount == 1;
    }
    // With a count of 2 or more, other histories still need the commit event, and nothing is
    // removed.
    return !last || WriterHistoryOdbcPlugin_removeCommitEvent(plugin, h->connection, worker) == 1;
}

} // namespace
} // namespace pavo::writer_history

extern "C" {

int WriterHistoryOdbcPlugin_handleCleanup(struct WriterHistoryOdbc *history, int force,
                                          struct REDAWorker *worker) {
    return HistoryCleanup(history, force, worker).run();
}

// Runs the second half of the creation and returns 1 on success. On failure it takes back
// everything, including the first half, so the caller must not touch the history afterwards.
int WriterHistoryOdbc_completeCreation(struct WriterHistoryOdbc *history,
                                       const struct PAVO_WriterHistory_AttributeSeq *attributes,
                                       struct REDAWorker *worker) {
    if (CreationSecondHalf(history, attributes, worker).run()) {
        return 1;
    }
    // Plugin and connection are remembered here because the clean-up below returns the history to
    // its pool, after which its fields cannot be read.
    WriterHistoryOdbcPlugin *plugin = history->plugin;
    WriterHistoryOdbcDatabaseConnection *connection = history->connection;
    // Made before the restore, which may be what failed.
    WriterHistoryOdbcDisposedInstanceCache_finalize(&history->disposedInstanceCache);
    // The events go before the history they name.
    WriterHistoryOdbcPlugin_removeEvent(history, &plugin->ackListener, worker);
    WriterHistoryOdbcPlugin_removeEvent(history, &plugin->refreshListener, worker);
    // The result is ignored: the connection's own clean-up tries the removal again with its last
    // use.
    removeCommitEventOfLastUse(history, worker);
    if (!WriterHistoryOdbcPlugin_handleCleanup(history, 1, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "cleanup handle");
    }
    if (connection != nullptr) {
        // Comes after the history's clean-up, whose statements had to be dropped through this
        // connection.
        WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, connection, 1, 0);
    }
    return 0;
}

// The first of two steps to destroy a history: it removes the timed events so that no handler
// works on the history while WriterHistoryOdbcPlugin_destroyHistory takes it apart.
int WriterHistoryOdbcPlugin_preDestroyHistory(PAVO_WriterHistory_Plugin *,
                                              PAVO_WriterHistory_Handle handle,
                                              struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    struct {
        const MOXEventListener *listener;
        const char *text;
    } const events[] = {{&plugin->ackListener, "ack event"},
                        {&plugin->refreshListener, "refresh virtual writer info event"}};
    for (const auto &e : events) {
        if (!WriterHistoryOdbcPlugin_removeEvent(h, e.listener, worker)) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", e.text);
            // Stops at the first event that cannot be removed and marks the history as failed, so
            // later operations are refused while that event may still exist.
            WriterHistoryOdbc_setFailed(h);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
    }
    if (!removeCommitEventOfLastUse(h, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "commit event");
        WriterHistoryOdbc_setFailed(h);
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// The second step, after the events are gone: commits, closes open cursors, cleans up the history
// and gives up its use of the connection. An error on the way does not stop the rest but turns the
// result into an error.
int WriterHistoryOdbcPlugin_destroyHistory(PAVO_WriterHistory_Plugin *,
                                           PAVO_WriterHistory_Handle handle,
                                           struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_destroyHistory";
    auto *h = static_cast<WriterHistoryOdbc *>(handle);
    // Kept in a local variable, as is the plugin below, because both are needed after the
    // history's buffer has been returned.
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    if (c == nullptr || c->manualCommitHandle == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistoryOdbcPlugin *plugin = h->plugin;
    if (!isInfiniteDelay(h->property.autopurgeDisposedInstanceDelay)) {
        WriterHistoryOdbcDisposedInstanceCache_finalize(&h->disposedInstanceCache);
    }
    bool remembered = false;
    const DLDRIVEROdbc &odbc = c->odbcDriver;
    // Saves what is still waiting in the grouped transaction. It precedes the clean-up, so the
    // commit also holds when the connection stays open for other histories.
    if (c->autocommitMode == 0 && !WriterHistoryOdbcPlugin_handleODBCError(
                                      odbc.transact(nullptr, c->manualCommitHandle, SQL_COMMIT),
                                      WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle,
                                      c, 0, 1, fn, "commit transaction")) {
        remembered = true;
    }
    // The cursors that an unfinished iteration may have left open. The instance cursors exist for
    // keyed writers only, and the sample cursor is whichever statement the iteration was started
    // on, so its pointer is tested first.
    struct {
        int open;
        WriterHistoryOdbcStatement *statement;
        const char *text;
    } const cursors[] = {
        {h->shape.keyed && h->instanceIterating, &h->statements.selectInstanceIterationStmt,
         "close instance cursor"},
        {h->shape.keyed && h->instanceBySnIterating, &h->statements.selectInstanceIterationBySnStmt,
         "close instance by sn cursor"},
        {h->sampleIterating && h->sampleIterationStmt != nullptr, h->sampleIterationStmt,
         "close sample cursor"},
    };
    for (const auto &cursor : cursors) {
        // SQL_CLOSE ends the cursor but keeps the prepared statement, which handleCleanup drops
        // later.
        if (cursor.open && cursor.statement->handle != nullptr &&
            !WriterHistoryOdbc_checkStatement(h, odbc.freeStmt(cursor.statement->handle, SQL_CLOSE),
                                              cursor.statement->handle, 0, fn, cursor.text)) {
            remembered = true;
        }
    }
    int result = PAVO_WRITER_HISTORY_RETCODE_OK;
    if (!WriterHistoryOdbcPlugin_handleCleanup(h, 0, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "handle cleanup");
        result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    } else if (remembered) {
        result = PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    // Done even if the history's clean-up failed, so that its use of the connection is not left
    // behind. Other histories on a shared connection are not disturbed.
    if (!WriterHistoryOdbcPlugin_cleanupDatabaseConnection(plugin, c, 0, 0)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "connection cleanup");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    return result;
}

} // extern "C"
