// The tables of the database writer history: WH for all writers, and per
// writer WI<id> (instances), WS<id> (samples) and DS<id> (durable
// subscriptions), with their indexes.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "odbc/OdbcRow.h"

namespace {

// Room for one generated column list with its terminator, so at most 319 characters of text. A
// shape whose columns need more makes the table creation fail instead of being cut short.
constexpr size_t kListCapacity = 320;
constexpr int kKeyHashColumnSize = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
constexpr int kGuidColumnSize = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
constexpr int kNameWidth = 256;
constexpr int kSqliteConstraintError = 19;

using Context = WriterHistoryOdbcStatementContext;

// Reads the driver's function table through the connection, so h->connection must be set before
// any statement helper here is used.
const DLDRIVEROdbc &odbc(const Context *h) {
    return h->connection->odbcDriver;
}

// The id is pasted into every text: only a checked one goes there.
bool validId(const Context *h) {
    if (WriterHistoryOdbcPlugin_isValidTableId(h->writerId) != 0) {
        return true;
    }
    WriterHistoryLog_exception(&MOX_LOG_INVALID_s, "writer history id");
    return false;
}

// Writes at most WRITER_HISTORY_ODBC_SQL_TEXT_SIZE bytes into sql. The size is not passed in, so
// the caller's buffer must be declared with that constant.
bool format(char *sql, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(sql, WRITER_HISTORY_ODBC_SQL_TEXT_SIZE, fmt, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, without the terminator. A result
    // equal to the buffer size therefore already means that the last character was cut, and a cut
    // statement must not reach the database.
    if (n < 0 || n >= WRITER_HISTORY_ODBC_SQL_TEXT_SIZE) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_s, "sql string too long");
        return false;
    }
    return true;
}

// The diagnostic of a failed call on hStmt.
struct Diagnostic {
    char state[8] = {};
    int native = 0;
    char message[512] = {};
    bool ok = false;

    // Must be built directly after the failed call: a further call on hStmt, even the SQL_CLOSE
    // that callers issue next, discards the driver's diagnostic. The strings are copied into this
    // object, so they stay readable after the close.
    Diagnostic(Context *h, int rc) {
        ok = WriterHistoryOdbcPlugin_getODBCError(state, &native, message, sizeof message, rc,
                                                  WRITER_HISTORY_ODBC_HANDLE_STATEMENT, h->hStmt,
                                                  h->connection, "WriterHistoryOdbcPlugin") != 0;
        // With ok false the state and message can't be relied on, so callers test ok before they
        // ask any of the questions below.
        if (!ok) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get ODBC error");
        }
    }
    bool is(const char *s) const { return std::strcmp(state, s) == 0; }
    // SQLite's general error, in its ODBC 2 and ODBC 3 spellings.
    bool sqliteGeneral(const Context *h) const {
        // SQLite reports many different errors under one general state, so callers combine this
        // with the message text or the native code. The dbmsKind test keeps another database's
        // general error from being judged by SQLite's wording.
        return h->dbmsKind == WRITER_HISTORY_ODBC_DBMS_SQLITE && (is("S1000") || is("HY000"));
    }
    bool says(const char *text) const { return std::strstr(message, text) != nullptr; }
    // S0001 and 42S01 are the ODBC 2 and ODBC 3 states for the same condition; which one arrives
    // depends on the driver. The index and column tests below follow the same pattern.
    bool tableExists(const Context *h) const {
        return is("S0001") || is("42S01") || (sqliteGeneral(h) && says("already exists"));
    }
    bool indexExists(const Context *h) const {
        return is("S0011") || is("42S11") || (sqliteGeneral(h) && says("already exists"));
    }
    bool noSuchColumn(const Context *h) const {
        return is("S0022") || is("42S22") || (sqliteGeneral(h) && says("no such column"));
    }
    // Log-and-check of a failure that no rule accepted: 1 when it was only
    // a warning.
    bool accept(int rc, const char *action) const {
        return WriterHistoryOdbcPlugin_logAndCheckODBCError(rc, 0, "WriterHistoryOdbcPlugin", state,
                                                            native, message, action) != 0;
    }
};

// Returns the raw ODBC code and judges nothing; the caller must inspect it and close the
// statement. The const_cast is there because the ODBC signature takes a non-const SQLCHAR pointer
// for its input text.
int execDirect(Context *h, const char *sql) {
    return odbc(h).execDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)),
                              SQL_NTS);
}

// Reports a failure before the cursor is closed, which clears the
// diagnostic.
bool checked(Context *h, int rc, const char *action, int logIt = 1) {
    const bool ok = WriterHistoryOdbcPlugin_handleODBCError(
                        rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, h->hStmt, h->connection, 1, logIt,
                        "WriterHistoryOdbcPlugin", action) != 0;
    odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
    return ok || logIt == 0;
}

// 1 created, 2 exists, 0 failed.
enum class Created { failed, created, exists };

// Runs the statement once and sorts the outcome. The statement is closed on each path, so hStmt
// can be used again whatever is returned.
Created createTable(Context *h, const char *sql, const char *action) {
    const int rc = execDirect(h, sql);
    if (SQL_SUCCEEDED(rc)) {
        odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
        return Created::created;
    }
    const Diagnostic d(h, rc);
    odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
    if (!d.ok) {
        return Created::failed;
    }
    // Asked before accept, because accept logs. A table that is already there is an expected
    // outcome and should leave no error in the log.
    if (d.tableExists(h)) {
        return Created::exists;
    }
    if (d.accept(rc, action)) {
        return Created::created;
    }
    WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, action);
    return Created::failed;
}

// A table that exists is kept for restore or dropped and created again.
bool createOrKeep(Context *h, const char *create, const char *drop, const char *createAction,
                  const char *dropAction, bool recordRestore) {
    const Created c = createTable(h, create, createAction);
    if (c == Created::failed) {
        return false;
    }
    if (c == Created::created) {
        return true;
    }
    // On restore the stored rows are the point of the call, so the table stays as it is. Only a
    // caller that passes recordRestore has this noted in tablesRestored; for the others the flag
    // keeps its earlier value.
    if (h->restore != 0) {
        if (recordRestore) {
            h->tablesRestored = 1;
        }
        return true;
    }
    // Without restore, old rows must not survive into the new history. Dropping also discards the
    // old column layout, which may differ from the one the create text describes.
    if (!checked(h, execDirect(h, drop), dropAction)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, dropAction);
        return false;
    }
    // The second attempt goes through checked and not createTable, so finding the table still
    // there gets no special treatment after the drop.
    if (!checked(h, execDirect(h, create), createAction)) {
        return false;
    }
    // The table is new and empty, so an earlier mark that something was restored no longer holds.
    if (recordRestore) {
        h->tablesRestored = 0;
    }
    return true;
}

// fmt must contain exactly one %s, which receives the writer id. The id is not checked here; each
// caller runs validId first.
bool dropOrDelete(Context *h, const char *fmt, int ignoreErrors, const char *action) {
    char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (!format(sql, fmt, h->writerId)) {
        return false;
    }
    // The result of the execution is dropped, so removing a table that does not exist counts as
    // success. Only a text that does not fit the buffer can still fail in this mode.
    if (ignoreErrors != 0) {
        odbc(h).execDirect(h->hStmt, reinterpret_cast<SQLCHAR *>(sql), SQL_NTS);
        odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
        return true;
    }
    return checked(h, execDirect(h, sql), action);
}

// The six parameters of the WH row, bound on hStmt.
struct RowParameters {
    // ODBC keeps the addresses of these indicators and reads them when the statement runs, not
    // when it is bound. The object must therefore stay alive and in place until the last execution
    // that uses the bindings.
    SQLLEN tokensIndicator = 0;
    SQLLEN keyRevisionIndicator = 0;
    SQLLEN intIndicator = 0;

    bool bind(Context *h) {
        // A null buffer is stored as SQL NULL, any other buffer with its length. A non-null buffer
        // of length 0 becomes an empty value, not NULL.
        tokensIndicator = h->cryptoTokens != nullptr ? h->cryptoTokensLength : SQL_NULL_DATA;
        keyRevisionIndicator = h->keyRevisionCryptoTokens != nullptr
                                   ? h->keyRevisionCryptoTokensLength
                                   : SQL_NULL_DATA;
        // The numbers follow the order of the question marks in both the INSERT and the UPDATE of
        // createWriterHistoryRow. A new or moved column has to change in all three places. The
        // chain stops at the first failed bind, and the caller then removes the bindings already
        // made.
        return bindInt(h, 1, &h->cryptoTokensLength, "bind crypto_token_length parameter") &&
               bindBinary(h, 2, h->cryptoTokens, h->cryptoTokensLength, &tokensIndicator,
                          "bind crypto_token parameter") &&
               bindInt(h, 3, &h->keyRevisionCryptoTokensLength,
                       "bind key_revision_crypto_tokens_length parameter") &&
               bindBinary(h, 4, h->keyRevisionCryptoTokens, h->keyRevisionCryptoTokensLength,
                          &keyRevisionIndicator, "bind key_revision_crypto_tokens parameter") &&
               bindInt(h, 5, &h->dstOrderKind, "bind source_dst_order_kind parameter") &&
               bindInt(h, 6, &h->dstOrderScope, "bind source_dst_order_scope parameter");
    }
    // Binds the address of the field, so the value sent is the one it holds at execution. The null
    // indicator pointer means that these columns are never sent as NULL.
    bool bindInt(Context *h, int n, int32_t *value, const char *action) {
        const int rc =
            odbc(h).bindParameter(h->hStmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT,
                                  SQL_C_SLONG, SQL_INTEGER, 0, 0, value, 0, nullptr);
        return report(h, rc, action);
    }
    bool bindBinary(Context *h, int n, char *buffer, int32_t length, SQLLEN *indicator,
                    const char *action) {
        // The declared column size is at least 1, since a driver may refuse 0 as an invalid
        // precision. The true length goes in the indicator: for a non-null buffer of length 0 the
        // size is 1, the buffer length 0 and the indicator 0.
        const int rc = odbc(h).bindParameter(h->hStmt, static_cast<SQLUSMALLINT>(n),
                                             SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY,
                                             static_cast<SQLULEN>(length > 0 ? length : 1), 0,
                                             buffer, length > 0 ? length : 0, indicator);
        return report(h, rc, action);
    }
    // Only reports; unlike checked it does not close the statement. The caller cleans up with
    // unbind when a bind fails.
    static bool report(Context *h, int rc, const char *action) {
        return WriterHistoryOdbcPlugin_handleODBCError(rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT,
                                                       h->hStmt, h->connection, 0, 1,
                                                       "WriterHistoryOdbcPlugin", action) != 0;
    }
};

// SQL_CLOSE alone leaves parameters bound. SQL_RESET_PARAMS is needed as well, because the
// bindings point into a RowParameters on the caller's stack and hStmt outlives it.
void unbind(Context *h) {
    odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
    odbc(h).freeStmt(h->hStmt, SQL_RESET_PARAMS);
}

} // namespace

extern "C" {

// Builds a fragment to paste between two fixed columns, so each entry ends in a comma and an empty
// list is simply an empty string. With prefix key_data, ids 0 and 1 and sizes 100 and 64, the
// result is "key_data_0 VARBINARY(100),key_data_1 VARBINARY(64),". On a return of 0 the buffer may
// hold a cut entry and must not be used. The capacity must be at least 1.
int WriterHistoryOdbcSchema_columnList(char *out, size_t capacity, const char *prefix,
                                       const WriterHistoryOdbcShape *shape, int keyData) {
    size_t used = 0;
    out[0] = '\0';
    for (uint32_t i = 0; i < shape->encapsulationCount; ++i) {
        const int32_t size =
            keyData != 0 ? shape->instanceKeyDataSize[i] : shape->sampleUserDataSize[i];
        // A representation of size 0 gets no column at all, so the number of columns can be
        // smaller than encapsulationCount.
        if (size == 0) {
            continue;
        }
        const int n =
            std::snprintf(out + used, capacity - used, "%s_%d VARBINARY(%u),", prefix,
                          static_cast<int>(shape->encapsulationId[i]), static_cast<unsigned>(size));
        // Equality counts as too long, because the terminator needs a byte too. The test also
        // keeps used below capacity, so the subtraction in the next round cannot wrap.
        if (n < 0 || static_cast<size_t>(n) >= capacity - used) {
            return 0;
        }
        used += static_cast<size_t>(n);
    }
    return 1;
}

// An index that already exists is success, which lets the table functions call this for kept
// tables as well as new ones. Only the name decides: the columns of an existing index are not
// compared with sqlText.
int WriterHistoryOdbcPlugin_createIndex(WriterHistoryOdbcStatementContext *h, const char *sqlText) {
    const int rc = execDirect(h, sqlText);
    if (SQL_SUCCEEDED(rc)) {
        odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
        return 1;
    }
    const Diagnostic d(h, rc);
    odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
    if (!d.ok) {
        return 0;
    }
    if (d.indexExists(h)) {
        return 1;
    }
    if (d.accept(rc, "create index")) {
        return 1;
    }
    WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "create index");
    return 0;
}

// The table is shared by all writers, so an existing one is kept whatever restore says; dropping
// it would take the other writers' rows along. The column order matters, since the INSERT in
// createWriterHistoryRow names no columns.
int WriterHistoryOdbcPlugin_createWriterHistoryTable(WriterHistoryOdbcStatementContext *h) {
    char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (!format(sql,
                "CREATE TABLE WH (id CHAR(%d),last_available_sn BIGINT NOT "
                "NULL,last_source_timestamp BIGINT NOT NULL,crypto_tokens_length INT NOT NULL, "
                "%skey_revision_crypto_tokens_length INT NOT NULL, %ssource_dst_order_kind INT NOT "
                "NULL,source_dst_order_scope INT NOT NULL,primary key (id))",
                MIG_RTPS_GUID_BASE32_LENGTH, "crypto_tokens BLOB,",
                "key_revision_crypto_tokens BLOB,")) {
        return 0;
    }
    return createTable(h, sql, "create writer history table") != Created::failed ? 1 : 0;
}

// Tries the INSERT first and lets the primary key tell whether the writer already has a row. An
// existing row is then kept for restore or reset by an UPDATE. Every path after the bind must call
// unbind before returning, because p ends with this function.
int WriterHistoryOdbcPlugin_createWriterHistoryRow(WriterHistoryOdbcStatementContext *h) {
    if (!validId(h)) {
        return 0;
    }
    char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // Values go by position: the id, then zeros for last_available_sn and last_source_timestamp,
    // then the six bound parameters in the order of RowParameters.
    if (!format(sql, "INSERT INTO WH VALUES ('%s',0,0,?,?,?,?,?,?)", h->writerId)) {
        return 0;
    }
    RowParameters p;
    if (!p.bind(h)) {
        unbind(h);
        return 0;
    }
    const int rc = execDirect(h, sql);
    if (SQL_SUCCEEDED(rc)) {
        unbind(h);
        return 1;
    }
    const Diagnostic d(h, rc);
    // Closes only the cursor. The parameters stay bound on purpose, since the UPDATE below runs
    // with the same six.
    odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
    // 23000 is the standard state for an integrity violation, here a second row with the same id.
    // SQLite may give its general state instead, so there the native constraint code decides.
    const bool exists =
        d.ok && (d.is("23000") || (d.sqliteGeneral(h) && d.native == kSqliteConstraintError));
    if (!exists) {
        const bool warning = d.ok && d.accept(rc, "insert wh row");
        unbind(h);
        return warning ? 1 : 0;
    }
    // The stored row is left untouched: its sequence number and timestamp survive, and the values
    // bound above are not written.
    if (h->restore != 0) {
        h->tablesRestored = 1;
        unbind(h);
        return 1;
    }
    // Brings the old row to what a fresh INSERT would have stored. The INSERT has already run, so
    // its text buffer can be reused.
    if (!format(sql,
                "UPDATE WH SET "
                "last_available_sn=0,last_source_timestamp=0,crypto_tokens_length=?,crypto_"
                "tokens=?,key_revision_crypto_tokens_length=?,key_revision_crypto_tokens=?,"
                "source_dst_order_kind=?,source_dst_order_scope=? WHERE id='%s'",
                h->writerId)) {
        unbind(h);
        return 0;
    }
    const bool ok = checked(h, execDirect(h, sql), "update writer history record");
    unbind(h);
    if (!ok) {
        return 0;
    }
    h->tablesRestored = 0;
    return 1;
}

// ignoreErrors covers only the execution of the statement. An invalid id still returns 0, here and
// in the three drop functions below.
int WriterHistoryOdbcPlugin_deleteWriterHistoryRow(WriterHistoryOdbcStatementContext *h,
                                                   int ignoreErrors) {
    if (!validId(h)) {
        return 0;
    }
    return dropOrDelete(h, "DELETE FROM WH WHERE id='%s'", ignoreErrors,
                        "delete writer history row")
               ? 1
               : 0;
}

int WriterHistoryOdbcPlugin_dropInstanceTable(WriterHistoryOdbcStatementContext *h,
                                              int ignoreErrors) {
    if (!validId(h)) {
        return 0;
    }
    return dropOrDelete(h, "DROP TABLE WI%s", ignoreErrors, "drop instance table") ? 1 : 0;
}

int WriterHistoryOdbcPlugin_dropSampleTable(WriterHistoryOdbcStatementContext *h,
                                            int ignoreErrors) {
    if (!validId(h)) {
        return 0;
    }
    return dropOrDelete(h, "DROP TABLE WS%s", ignoreErrors, "drop sample table") ? 1 : 0;
}

int WriterHistoryOdbcPlugin_dropDurSubTable(WriterHistoryOdbcStatementContext *h,
                                            int ignoreErrors) {
    if (!validId(h)) {
        return 0;
    }
    return dropOrDelete(h, "DROP TABLE DS%s", ignoreErrors, "drop durable subscription table") ? 1
                                                                                               : 0;
}

// Creates WI<id>, or keeps it when restore is set, and then makes sure its index exists.
int WriterHistoryOdbcPlugin_createInstanceTable(WriterHistoryOdbcStatementContext *h) {
    if (!validId(h)) {
        return 0;
    }
    char keyData[kListCapacity];
    if (WriterHistoryOdbcSchema_columnList(keyData, sizeof keyData, "key_data", h->shape, 1) == 0) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_s, "key_data string too long");
        return 0;
    }
    char create[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    char drop[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    char index[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // keyData brings its own trailing comma and sits between disposed and next_deadline_sec. With
    // one 16-byte representation of id 0 the text reads "disposed INT NOT NULL,key_data_0
    // VARBINARY(16),next_deadline_sec"; with none, the two fixed columns simply follow each other.
    if (!format(create,
                "CREATE TABLE WI%s (instance_key_hash %s(%u) NOT NULL,registered INT NOT "
                "NULL,disposed INT NOT NULL,%snext_deadline_sec BIGINT NOT NULL,next_deadline_frac "
                "BIGINT NOT NULL,dispose BIGINT NOT NULL,alive BIGINT NOT NULL,lastSourceTimestamp "
                "BIGINT NOT NULL,sn BIGINT,primary key (instance_key_hash)) %s",
                h->writerId, "BINARY", static_cast<unsigned>(kKeyHashColumnSize), keyData, "") ||
        !format(drop, "DROP TABLE WI%s", h->writerId) ||
        !format(index, "CREATE INDEX I3%s ON WI%s (registered) ", h->writerId, h->writerId)) {
        return 0;
    }
    if (!createOrKeep(h, create, drop, "create instance table", "drop instance table", true)) {
        return 0;
    }
    // Needed after each outcome above: dropping a table removes its indexes too, while for a kept
    // table the existing index is accepted.
    if (WriterHistoryOdbcPlugin_createIndex(h, index) == 0) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "error creating index");
        return 0;
    }
    return 1;
}

namespace {

// A kept WS<id> must have the keyedness of the writer.
bool sampleTableKeyednessMatches(Context *h) {
    char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // The query is a probe for the column, which createSampleTable adds only for a keyed writer.
    // Success alone proves that the column is there; no row is fetched, so an empty table answers
    // just as well.
    if (!format(sql, "SELECT instance_key_hash FROM WS%s LIMIT 1", h->writerId)) {
        return false;
    }
    const int rc = execDirect(h, sql);
    bool storedKeyed = false;
    if (SQL_SUCCEEDED(rc)) {
        storedKeyed = true;
        // The successful SELECT has opened a cursor on the shared hStmt. It must be closed before
        // the index statements run on the same handle.
        if (!checked(h, SQL_SUCCESS, "close cursor")) {
            return false;
        }
    } else {
        const Diagnostic d(h, rc);
        odbc(h).freeStmt(h->hStmt, SQL_CLOSE);
        if (!d.ok) {
            return false;
        }
        // A missing column is the normal answer of an unkeyed table, so it falls through to the
        // comparison with storedKeyed still false. Other errors say nothing about the column and
        // are settled here.
        if (!d.noSuchColumn(h)) {
            if (!d.accept(rc, "create sample table")) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "log and check ODBC error");
                return false;
            }
            return true;
        }
    }
    // Both directions end here: a keyed table with an unkeyed writer, and an unkeyed table with a
    // keyed one. The table is not changed, and createSampleTable then fails.
    if (storedKeyed != (h->shape->keyed != 0)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                   "attempt to restore on a keyed topic with an unkeyed topic");
        return false;
    }
    return true;
}

} // namespace

// Follows the same keep-or-recreate rule as the instance table, but calls createTable itself
// because a kept table must first pass the keyedness test.
int WriterHistoryOdbcPlugin_createSampleTable(WriterHistoryOdbcStatementContext *h) {
    if (!validId(h)) {
        return 0;
    }
    // Stays empty for an unkeyed writer, so the table then has no instance_key_hash column. The
    // restore probe and the choice of indexes below both depend on this.
    char keyHash[256] = "";
    if (h->shape->keyed != 0) {
        std::snprintf(keyHash, sizeof keyHash, "instance_key_hash BINARY(%u) NOT NULL,",
                      static_cast<unsigned>(kKeyHashColumnSize));
    }
    char userData[kListCapacity];
    if (WriterHistoryOdbcSchema_columnList(userData, sizeof userData, "user_data", h->shape, 0) ==
        0) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_s, "user_data string too long");
        return 0;
    }
    char create[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    char drop[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (!format(create,
                "CREATE TABLE WS%s (sn BIGINT NOT NULL,set_first_sn BIGINT NOT "
                "NULL,group_set_first_sn BIGINT NOT NULL,coherent_set_sample_count INT NOT "
                "NULL,virtual_sn BIGINT NOT NULL,virtual_guid BINARY(%u),%ssource_timestamp "
                "BIGINT NOT NULL,writer_timestamp_sec BIGINT NOT NULL,writer_timestamp_frac "
                "BIGINT NOT NULL,deadline BIGINT NOT NULL,flags TINYINT NOT "
                "NULL,%sprotocol_parameters VARBINARY(%u),bitmap INT NOT NULL,kind TINYINT NOT "
                "NULL,sample_state TINYINT NOT NULL, priority INT NOT NULL, status_info_flags INT "
                "NOT NULL,source_guid BINARY(%d),related_source_guid "
                "BINARY(%d),related_reader_guid BINARY(%d),is_appack TINYINT NOT NULL,is_durack "
                "TINYINT NOT NULL,primary key (sn)) %s",
                h->writerId, static_cast<unsigned>(kGuidColumnSize), keyHash, userData,
                static_cast<unsigned>(h->shape->sampleInlineQosDataSize), kGuidColumnSize,
                kGuidColumnSize, kGuidColumnSize, "") ||
        !format(drop, "DROP TABLE WS%s", h->writerId)) {
        return 0;
    }
    const Created c = createTable(h, create, "create sample table");
    if (c == Created::failed) {
        return 0;
    }
    if (c == Created::exists) {
        // Without restore the old table is replaced whatever its layout, so its keyedness need not
        // be compared.
        if (h->restore == 0) {
            if (!checked(h, execDirect(h, drop), "drop sample table")) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "drop sample table");
                return 0;
            }
            if (!checked(h, execDirect(h, create), "create sample table")) {
                return 0;
            }
        } else if (!sampleTableKeyednessMatches(h)) {
            return 0;
        } else {
            // Kept for restore, as a kept instance table is: also when the
            // WH row was gone, the rows' numbers must not be handed out again.
            h->tablesRestored = 1;
        }
    }
    // Each format takes the writer id twice, for the index name and for the table. The id in the
    // name keeps the indexes of different writers apart where index names are shared across the
    // database. The entry on instance_key_hash is null for an unkeyed writer, whose table lacks
    // that column.
    const char *indexes[] = {"CREATE INDEX I1%s ON WS%s (sample_state) ",
                             h->shape->keyed != 0 ? "CREATE INDEX I2%s ON WS%s (instance_key_hash) "
                                                  : nullptr,
                             "CREATE INDEX I4%s ON WS%s (virtual_guid, virtual_sn) ",
                             "CREATE INDEX I6%s ON WS%s (is_appack,is_durack,sample_state) "};
    for (const char *fmt : indexes) {
        char sql[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
        if (fmt == nullptr) {
            continue;
        }
        if (!format(sql, fmt, h->writerId, h->writerId)) {
            return 0;
        }
        // The first failure ends the function; the table and the indexes made so far stay in the
        // database.
        if (WriterHistoryOdbcPlugin_createIndex(h, sql) == 0) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "error creating index");
            return 0;
        }
    }
    return 1;
}

// The key is the pair of subscription name and virtual GUID, so one name can have several rows,
// one for each GUID.
int WriterHistoryOdbcPlugin_createDurSubTable(WriterHistoryOdbcStatementContext *h) {
    if (!validId(h)) {
        return 0;
    }
    char create[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    char drop[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (!format(create,
                "CREATE TABLE DS%s (ds_name VARCHAR(%d),dw_virtual_guid "
                "BINARY(%u),last_proto_ack_sn BIGINT,ack_sn_interval_list VARBINARY(%u),primary "
                "key (ds_name, dw_virtual_guid))",
                h->writerId, kNameWidth, static_cast<unsigned>(kGuidColumnSize),
                static_cast<unsigned>(h->durableSubscriptionMaxIntervals)) ||
        !format(drop, "DROP TABLE DS%s", h->writerId)) {
        return 0;
    }
    // An existing table is kept on restore, but the last argument leaves tablesRestored alone:
    // finding old subscriptions does not by itself mark the history as restored.
    return createOrKeep(h, create, drop, "create durable subscription table",
                        "drop durable subscription table", false)
               ? 1
               : 0;
}

} // extern "C"
