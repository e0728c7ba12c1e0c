// The prepared statements of a database writer history: each is built once,
// bound to the history's row storage, and executed many times.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "odbc/OdbcRow.h"

namespace {

using Context = WriterHistoryOdbcStatementContext;
// Size of the column-list buffers. keyDataSelectList and perKeyData get only a pointer and rely on
// the caller's array being this long.
constexpr size_t kListCapacity = 320;
constexpr int kKeepIfPossible = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE;
constexpr int kKeyHashSize = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;

const DLDRIVEROdbc &odbc(const Context *h) {
    return h->connection->odbcDriver;
}

// True means the step may go on. The handle and its kind must belong together, as they tell the
// error handler where to look for the driver's diagnostics.
bool report(const Context *h, int rc, int kind, void *handle, const char *fn, const char *action) {
    return WriterHistoryOdbcPlugin_handleODBCError(rc, kind, handle, h->connection, 0, 1, fn,
                                                   action) != 0;
}

// Builds one statement: allocate, text, parameters, columns, prepare and,
// for the manual-commit connection, commit.
class Builder {
  public:
    // Starts a chain that remembers its first failure: after it, each later step does nothing and
    // prepare answers 0, so the callers test only the end result. The slot is overwritten here,
    // handle included, so a statement built earlier in it must be freed first.
    Builder(Context *h, WriterHistoryOdbcStatement *st, void *connection, const char *fn)
        : h_(h), st_(st), fn_(fn) {
        *st_ = WriterHistoryOdbcStatement{};
        st_->connection = connection;
        SQLHSTMT handle = nullptr;
        const int rc = odbc(h).allocStmt(connection, &handle);
        // Reported against the connection, because there is no statement handle yet.
        ok_ = report(h, rc, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, connection, fn,
                     "allocate statement");
        st_->handle = ok_ ? handle : nullptr;
        // The id becomes part of a table name in the SQL text, and a table name cannot be bound as
        // a parameter, so it is checked before a text is built. The handle stays in the slot for
        // WriterHistoryOdbcStatement_free.
        if (ok_ && WriterHistoryOdbcPlugin_isValidTableId(h->writerId) == 0) {
            WriterHistoryLog_exception(&MOX_LOG_INVALID_s, "writer history id");
            ok_ = false;
        }
    }

    // The text is kept in the statement, not just passed on: prepare reads it from there, and
    // execute looks at its first word on every run.
    Builder &text(const char *fmt, ...) {
        if (!ok_) {
            return *this;
        }
        va_list args;
        va_start(args, fmt);
        const int n = std::vsnprintf(st_->text, sizeof st_->text, fmt, args);
        va_end(args);
        // The result of vsnprintf does not count the terminator, so a length equal to the buffer
        // size is already cut: a 10-character text in a 10-byte buffer keeps only 9.
        if (n < 0 || static_cast<size_t>(n) >= sizeof st_->text) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
            ok_ = false;
        }
        return *this;
    }

    // Parameters are numbered by the order of the calls, which must follow the order of the
    // question marks in the text. The value and indicator addresses are kept and read at each
    // execution, so they must outlive the statement.
    Builder &param(int16_t cType, int16_t sqlType, void *value, int64_t bufferLength,
                   int64_t *indicator, const char *name) {
        if (!ok_) {
            return *this;
        }
        // Tested before the entry is written, so the count never runs past the array.
        if (st_->parameterCount >= WRITER_HISTORY_ODBC_MAX_BINDINGS) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "too many parameters");
            ok_ = false;
            return *this;
        }
        // Kept because execute binds the binary and character parameters again. The count is
        // raised here first, so it then serves as the parameter number, which starts at 1.
        WriterHistoryOdbcBinding &b = st_->parameters[st_->parameterCount++];
        b = WriterHistoryOdbcBinding{cType, sqlType, value, bufferLength, indicator};
        const int rc = bindParameter(h_, st_, st_->parameterCount, b);
        char action[96];
        std::snprintf(action, sizeof action, "bind %s parameter", name);
        ok_ = report(h_, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, st_->handle, fn_, action);
        return *this;
    }
    // A number has a fixed size and is never sent as NULL here, so it needs neither a length nor
    // an indicator.
    Builder &bigintParam(int64_t *value, const char *name) {
        return param(SQL_C_SBIGINT, SQL_BIGINT, value, 0, nullptr, name);
    }
    Builder &intParam(int32_t *value, const char *name) {
        return param(SQL_C_SLONG, SQL_INTEGER, value, 0, nullptr, name);
    }
    // For statements that look up or delete by a key that the caller puts into paramKeyHash, with
    // its length in paramKeyHashLength.
    Builder &keyHashParam() {
        WriterHistoryOdbcRowStorage *r = h_->row;
        return param(SQL_C_BINARY, SQL_BINARY, r->paramKeyHash, kKeyHashSize,
                     &r->paramKeyHashLength, "instance_key_hash");
    }
    // Takes the hash from the instance in the row storage instead of paramKeyHash, yet shares the
    // length field with keyHashParam. That length must be set before either form is executed.
    Builder &rowKeyHashParam() {
        WriterHistoryOdbcRowStorage *r = h_->row;
        return param(SQL_C_BINARY, SQL_BINARY, &r->instance.keyHash, kKeyHashSize,
                     &r->paramKeyHashLength, "instance_key_hash");
    }
    // Binds one parameter per encapsulation whose key-data size is not 0, the same test that
    // perKeyData uses for the text, so that markers and parameters match. The buffers must exist
    // when the statement is built.
    Builder &keyDataParams() {
        const WriterHistoryOdbcShape &s = *h_->shape;
        for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
            if (s.instanceKeyDataSize[e] != 0) {
                param(SQL_C_BINARY, SQL_VARBINARY, h_->row->instanceKeyData[e].pointer,
                      s.instanceKeyDataSize[e], &h_->row->keyDataLengths[e], "key_data");
            }
        }
        return *this;
    }

    // Columns are numbered from 1 in the order of the calls, which must match the select list.
    // Unlike parameters, only their count is kept, so they are bound once and stay so for each
    // execution.
    Builder &column(int16_t cType, void *target, int64_t bufferLength, int64_t *indicator,
                    const char *name) {
        if (!ok_) {
            return *this;
        }
        ++st_->columnCount;
        const int rc =
            odbc(h_).bindCol(st_->handle, static_cast<SQLUSMALLINT>(st_->columnCount), cType,
                             target, bufferLength, reinterpret_cast<SQLLEN *>(indicator));
        char action[96];
        std::snprintf(action, sizeof action, "bind %s column", name);
        ok_ = report(h_, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, st_->handle, fn_, action);
        return *this;
    }
    Builder &bigintColumn(int64_t *target, const char *name) {
        return column(SQL_C_SBIGINT, target, 0, nullptr, name);
    }
    // Whatever the target buffer, the length arrives in the one field fetchedKeyHashLength.
    Builder &keyHashColumn(void *target) {
        return column(SQL_C_BINARY, target, kKeyHashSize, &h_->row->fetchedKeyHashLength,
                      "instance_key_hash");
    }
    // The instance columns in select-list order.
    Builder &instanceColumns() {
        // Must stay in step with kInstanceSelect: a column added or moved there has to change here
        // too, or later values land in the wrong fields. A further column such as sn is bound by
        // the caller afterwards.
        WriterHistoryOdbcRowStorage *r = h_->row;
        keyHashColumn(&r->instance.keyHash);
        column(SQL_C_SLONG, &r->instance.registered, 0, nullptr, "registered");
        column(SQL_C_SLONG, &r->instance.disposed, 0, nullptr, "disposed");
        const WriterHistoryOdbcShape &s = *h_->shape;
        for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
            if (s.instanceKeyDataSize[e] != 0) {
                column(SQL_C_BINARY, r->instanceKeyData[e].pointer, s.instanceKeyDataSize[e],
                       &r->keyDataLengths[e], "key_data");
            }
        }
        bigintColumn(&r->fetchedNextDeadlineSec, "next_deadline_sec");
        bigintColumn(&r->fetchedNextDeadlineFrac, "next_deadline_frac");
        bigintColumn(&r->dispose, "dispose");
        bigintColumn(&r->alive, "alive");
        return bigintColumn(&r->lastSourceTimestamp, "lastSourceTimestamp");
    }

    Builder &tinyParam(void *value, int16_t cType, const char *name) {
        return param(cType, SQL_TINYINT, value, 0, nullptr, name);
    }
    Builder &guidParam(MIGRtpsGuid *value, int64_t *indicator, const char *name) {
        return param(SQL_C_BINARY, SQL_BINARY, value, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE,
                     indicator, name);
    }
    Builder &guidColumn(MIGRtpsGuid *target, int64_t *indicator, const char *name) {
        return column(SQL_C_BINARY, target, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, indicator, name);
    }
    Builder &protocolParametersParam() {
        WriterHistoryOdbcRowStorage *r = h_->row;
        return param(SQL_C_BINARY, SQL_VARBINARY, r->sample.protocolParameters.pointer,
                     h_->shape->sampleInlineQosDataSize, &r->protocolParametersLength,
                     "protocol_parameters");
    }
    // The sample columns in select-list order.
    Builder &sampleColumns() {
        // Must follow kSampleSelect column by column, including the two optional parts: the key
        // hash for keyed histories and one payload column per encapsulation with a nonzero size.
        WriterHistoryOdbcRowStorage *r = h_->row;
        WriterHistoryOdbcSample &s = r->sample;
        MIGGeneratorSample &g = s.parent.generatorSample;
        bigintColumn(&r->fetchedSn, "sn");
        bigintColumn(&r->fetchedSetFirstSn, "set_first_sn");
        bigintColumn(&r->fetchedGroupSetFirstSn, "group_set_first_sn");
        column(SQL_C_SLONG, &s.parent.coherentSetSampleCount, 0, nullptr,
               "coherent_set_sample_count");
        bigintColumn(&r->fetchedVirtualSn, "virtualSn");
        guidColumn(&s.virtualGuid, &r->fetchedVirtualGuidLength, "virtual_guid");
        // The same condition as in keyHashColumnText; if the two differed, each column after this
        // one would be shifted by one.
        if (h_->shape->keyed != 0) {
            keyHashColumn(&g.keyHash);
        }
        bigintColumn(&r->fetchedSourceTimestamp, "source_timestamp");
        bigintColumn(&r->fetchedWriterTimestampSec, "writer_timestamp_sec");
        bigintColumn(&r->fetchedWriterTimestampFrac, "writer_timestamp_frac");
        bigintColumn(&r->fetchedDeadline, "deadline");
        column(SQL_C_TINYINT, &g.flags, 0, nullptr, "flags");
        const WriterHistoryOdbcShape &sh = *h_->shape;
        for (uint32_t e = 0; e < sh.encapsulationCount; ++e) {
            if (sh.sampleUserDataSize[e] != 0) {
                column(SQL_C_BINARY, r->sampleUserData[e].buffer.pointer, sh.sampleUserDataSize[e],
                       &r->userDataLengths[e], "user_data");
            }
        }
        column(SQL_C_BINARY, s.protocolParameters.pointer, sh.sampleInlineQosDataSize,
               &r->protocolParametersLength, "protocol_parameters");
        column(SQL_C_SLONG, &s.bitmap, 0, nullptr, "bitmap");
        column(SQL_C_SLONG, &s.parent.kind, 0, nullptr, "kind");
        column(SQL_C_UTINYINT, &s.sampleState, 0, nullptr, "sample_state");
        column(SQL_C_SLONG, &s.parent.priority, 0, nullptr, "priority");
        column(SQL_C_SLONG, &s.statusInfoFlags, 0, nullptr, "status_info_flags");
        guidColumn(&s.sourceGuid, &r->fetchedSourceGuidLength, "source_guid");
        guidColumn(&s.relatedSourceGuid, &r->fetchedRelatedSourceGuidLength, "related_source_guid");
        guidColumn(&s.relatedReaderGuid, &r->fetchedRelatedReaderGuidLength, "related_reader_guid");
        column(SQL_C_UTINYINT, &s.isAppAck, 0, nullptr, "is_appack");
        return column(SQL_C_UTINYINT, &s.isDurAck, 0, nullptr, "is_durack");
    }

    // Prepares; commitAfter for statements on the manual-commit connection
    // (and the retransformation ones), rollBack on a failed prepare.
    int prepare(bool commitAfter, bool rollBackOnFailure) {
        if (!ok_) {
            return 0;
        }
        int rc = odbc(h_).prepare(st_->handle, reinterpret_cast<SQLCHAR *>(st_->text), SQL_NTS);
        bool good = report(h_, rc, WRITER_HISTORY_ODBC_HANDLE_STATEMENT, st_->handle, fn_,
                           "prepare statement");
        // The commit goes to the manual-commit connection whichever connection the statement
        // itself is on.
        if (good && commitAfter) {
            rc = odbc(h_).transact(nullptr, h_->manualCommitConnection, SQL_COMMIT);
            good = report(h_, rc, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, h_->manualCommitConnection,
                          fn_, "failed to commit transaction");
        }
        // The outcome of the rollback is reported but does not change the answer, which is already
        // 0.
        if (!good && (commitAfter || rollBackOnFailure)) {
            rc = odbc(h_).transact(nullptr, h_->manualCommitConnection, SQL_ROLLBACK);
            report(h_, rc, WRITER_HISTORY_ODBC_HANDLE_CONNECTION, h_->manualCommitConnection, fn_,
                   "failed to rollback transaction");
        }
        return good ? 1 : 0;
    }
    // The usual form: it commits exactly when the statement lives on the manual-commit connection
    // and rolls back only in that case.
    int prepare() { return prepare(st_->connection == h_->manualCommitConnection, false); }

    // Static, so that execute can bind again from the stored entries without a Builder. Each
    // parameter is input only.
    static int bindParameter(const Context *h, WriterHistoryOdbcStatement *st, int number,
                             const WriterHistoryOdbcBinding &b) {
        return odbc(h).bindParameter(st->handle, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT,
                                     b.cType, b.sqlType, 0, 0, b.value,
                                     static_cast<SQLLEN>(b.bufferLength),
                                     reinterpret_cast<SQLLEN *>(b.indicator));
    }

  private:
    Context *h_;
    WriterHistoryOdbcStatement *st_;
    const char *fn_;
    // Once false it is never set back to true; each step tests it before touching the driver.
    bool ok_ = true;
};

// "key_data_%d," per key-data column, for select lists.
bool keyDataSelectList(const Context *h, char *out) {
    // With key data for encapsulation ids 0 and 1 the result is "key_data_0,key_data_1,". The
    // comma at the end is wanted, as another column follows in the select list. Without key data
    // the list is empty and the statement still reads correctly.
    size_t used = 0;
    out[0] = '\0';
    const WriterHistoryOdbcShape &s = *h->shape;
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        if (s.instanceKeyDataSize[e] == 0) {
            continue;
        }
        const int n = std::snprintf(out + used, kListCapacity - used, "key_data_%d,",
                                    static_cast<int>(s.encapsulationId[e]));
        // A piece that just fills the rest has lost its terminator's place and counts as too long.
        if (n < 0 || static_cast<size_t>(n) >= kListCapacity - used) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "key_data string too long");
            return false;
        }
        used += static_cast<size_t>(n);
    }
    return true;
}

// A list made of one piece per key-data column; the last piece may differ.
bool perKeyData(const Context *h, char *out, const char *piece, const char *lastPiece,
                bool withId) {
    size_t used = 0;
    out[0] = '\0';
    const WriterHistoryOdbcShape &s = *h->shape;
    // The columns are counted first, so the last one is recognised even if encapsulations without
    // key data follow it. Sizes 16, 0 and 8 give 2: the first column takes it to 1 and gets the
    // normal piece, the third takes it to 0 and gets the last piece.
    uint32_t remaining = 0;
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        remaining += s.instanceKeyDataSize[e] != 0 ? 1u : 0u;
    }
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        if (s.instanceKeyDataSize[e] == 0) {
            continue;
        }
        const char *p = --remaining == 0 ? lastPiece : piece;
        // With an id the piece is itself a format and must hold one %d; without one it is copied
        // literally.
        const int n = withId ? std::snprintf(out + used, kListCapacity - used, p,
                                             static_cast<int>(s.encapsulationId[e]))
                             : std::snprintf(out + used, kListCapacity - used, "%s", p);
        if (n < 0 || static_cast<size_t>(n) >= kListCapacity - used) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "key_data string too long");
            return false;
        }
        used += static_cast<size_t>(n);
    }
    return true;
}

// The text ends in AND, so it can only stand in front of another condition. Without application
// acknowledgement the is_appack column plays no part.
const char *appAckFragment(const Context *h) {
    return h->applicationAcknowledgement != 0 ? "is_appack=1 AND" : "";
}

WriterHistoryOdbcStatements &stmts(Context *h) {
    return *h->statements;
}

// One piece per encapsulation with a payload column: its column's name
// ("user_data_%d,"), a marker ("?,") or an assignment ("user_data_%d=?,").
enum class UserDataPiece { Name, Marker, Assignment };

// Each piece ends in a comma, so the list must be followed by another column, marker or
// assignment. The capacity is passed in because the callers use buffers of different sizes.
bool userDataList(const Context *h, char *out, size_t capacity, UserDataPiece piece) {
    size_t used = 0;
    out[0] = '\0';
    const WriterHistoryOdbcShape &s = *h->shape;
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        if (s.sampleUserDataSize[e] == 0) {
            continue;
        }
        const int id = static_cast<int>(s.encapsulationId[e]);
        char *at = out + used;
        const size_t left = capacity - used;
        const int n = piece == UserDataPiece::Marker ? std::snprintf(at, left, "?,")
                      : piece == UserDataPiece::Name
                          ? std::snprintf(at, left, "user_data_%d,", id)
                          : std::snprintf(at, left, "user_data_%d=?,", id);
        if (n < 0 || static_cast<size_t>(n) >= left) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "user_data string too long");
            return false;
        }
        used += static_cast<size_t>(n);
    }
    return true;
}

// Comes with its comma, so it can be dropped into a column list or left out. The binding code has
// to use the same keyed test.
const char *keyHashColumnText(const Context *h) {
    return h->shape->keyed != 0 ? "instance_key_hash," : "";
}

// A format with three places: the key-hash column, the payload columns and the table id. It ends
// in WHERE, so each user has to append a condition.
constexpr const char *kSampleSelect =
    "SELECT sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,virtual_guid,"
    "%ssource_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,flags,%sprotocol_"
    "parameters,bitmap,kind,sample_state,priority,status_info_flags,source_guid,related_source_"
    "guid,related_reader_guid,is_appack,is_durack FROM WS%s WHERE ";

// A format with one place, for the key-data columns. It stops before FROM, so that a user can add
// another column first.
constexpr const char *kInstanceSelect =
    "SELECT instance_key_hash,registered,disposed,%snext_deadline_sec,next_deadline_frac,dispose,"
    "alive,lastSourceTimestamp";

// The columns of a sample row, in the order of the insert's column list,
// bound to the row storage.
Builder &sampleRowParams(Context *h, Builder &b) {
    // Shared by the insert and the replace statement, whose texts therefore must name the columns
    // in this same order. The values are read from the row storage at execution, so the whole
    // sample has to be placed there beforehand.
    WriterHistoryOdbcRowStorage *r = h->row;
    WriterHistoryOdbcSample &s = r->sample;
    b.bigintParam(&r->paramSn, "sn")
        .bigintParam(&r->paramSetFirstSn, "set_first_sn")
        .bigintParam(&r->paramGroupSetFirstSn, "group_set_first_sn")
        .intParam(&s.parent.coherentSetSampleCount, "coherent_set_sample_count")
        .bigintParam(&r->paramVirtualSn, "virtual_sn")
        .guidParam(&s.virtualGuid, &r->paramVirtualGuidLength, "virtual_guid");
    // The hash comes from the sample itself, while its length is taken from paramKeyHashLength, as
    // for the instance statements.
    if (h->shape->keyed != 0) {
        b.param(SQL_C_BINARY, SQL_BINARY, &s.parent.generatorSample.keyHash, kKeyHashSize,
                &r->paramKeyHashLength, "instance_key_hash");
    }
    b.bigintParam(&r->paramSourceTimestamp, "source_timestamp")
        .bigintParam(&r->paramWriterTimestampSec, "writer_timestamp_sec")
        .bigintParam(&r->paramWriterTimestampFrac, "writer_timestamp_frac")
        .bigintParam(&r->paramDeadline, "deadline")
        .tinyParam(&s.parent.generatorSample.flags, SQL_C_TINYINT, "flags");
    const WriterHistoryOdbcShape &sh = *h->shape;
    for (uint32_t e = 0; e < sh.encapsulationCount; ++e) {
        if (sh.sampleUserDataSize[e] != 0) {
            b.param(SQL_C_BINARY, SQL_VARBINARY, r->sampleUserData[e].buffer.pointer,
                    sh.sampleUserDataSize[e], &r->userDataLengths[e], "user_data");
        }
    }
    return b.protocolParametersParam()
        .intParam(&s.bitmap, "bitmap")
        .param(SQL_C_SLONG, SQL_TINYINT, &s.parent.kind, 0, nullptr, "kind")
        .tinyParam(&s.sampleState, SQL_C_UTINYINT, "sample_state")
        .intParam(&s.parent.priority, "priority")
        .intParam(&s.statusInfoFlags, "status_info_flags")
        .guidParam(&s.sourceGuid, &r->paramSourceGuidLength, "source_guid")
        .guidParam(&s.relatedSourceGuid, &r->paramRelatedSourceGuidLength, "related_source_guid")
        .guidParam(&s.relatedReaderGuid, &r->paramRelatedReaderGuidLength, "related_reader_guid")
        .tinyParam(&s.isAppAck, SQL_C_UTINYINT, "is_appack")
        .tinyParam(&s.isDurAck, SQL_C_UTINYINT, "is_durack");
}

} // namespace

extern "C" {

// Numeric parameters keep the binding made at build time; binary and character ones are bound
// again before each run from the stored entries. A failed bind returns the driver's code at once
// and nothing is executed.
int WriterHistoryOdbcStatement_execute(const WriterHistoryOdbcStatementContext *h,
                                       WriterHistoryOdbcStatement *statement) {
    for (int i = 0; i < statement->parameterCount; ++i) {
        const WriterHistoryOdbcBinding &b = statement->parameters[i];
        if (b.cType == SQL_C_BINARY || b.cType == SQL_C_CHAR) {
            // The array counts from 0, the driver's parameters from 1.
            const int rc = Builder::bindParameter(h, statement, i + 1, b);
            if (!SQL_SUCCEEDED(rc)) {
                return rc;
            }
        }
    }
    const int rc = odbc(h).execute(statement->handle);
    // In an ODBC 3 environment a searched UPDATE or DELETE that changes no
    // row answers "no data"; in the library's own (ODBC 2) environment it
    // succeeds with a row count of 0. Callers see the second either way.
    if (rc == SQL_NO_DATA && (std::strncmp(statement->text, "UPDATE", 6) == 0 ||
                              std::strncmp(statement->text, "DELETE", 6) == 0)) {
        return SQL_SUCCESS;
    }
    return rc;
}

// Dropping releases the handle with its bindings. The pointer is cleared so that a second call, or
// a call on a slot whose allocation failed, does nothing.
void WriterHistoryOdbcStatement_free(const WriterHistoryOdbcStatementContext *h,
                                     WriterHistoryOdbcStatement *statement) {
    if (statement->handle != nullptr) {
        odbc(h).freeStmt(statement->handle, SQL_DROP);
        statement->handle = nullptr;
    }
}

int WriterHistoryOdbcPlugin_createSelectInstanceStatement(WriterHistoryOdbcStatementContext *h) {
    char kd[kListCapacity];
    // Fails before a Builder exists, so the statement slot has not been touched.
    if (!keyDataSelectList(h, kd)) {
        return 0;
    }
    Builder b(h, &stmts(h).selectInstanceStmt, h->autocommitConnection, __func__);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // The text is built in two passes. This one copies kInstanceSelect with its own %s intact and
    // turns %%s into %s, so the finished format has two places, filled below by the key-data
    // columns and the table id.
    std::snprintf(fmt, sizeof fmt, "%s FROM WI%%s ORDER BY instance_key_hash", kInstanceSelect);
    return b.text(fmt, kd, h->writerId).instanceColumns().prepare();
}

int WriterHistoryOdbcPlugin_createSelectInstanceIterationStatement(
    WriterHistoryOdbcStatementContext *h, int bySn) {
    char kd[kListCapacity];
    if (!keyDataSelectList(h, kd)) {
        return 0;
    }
    // Both orders have a slot of their own, so the two iterations can exist side by side.
    WriterHistoryOdbcStatement *st = bySn != 0 ? &stmts(h).selectInstanceIterationBySnStmt
                                               : &stmts(h).selectInstanceIterationStmt;
    Builder b(h, st, h->iterationConnection, __func__);
    // The batch size is written into the text, so a later change of readBatch has no effect until
    // the statement is built again. Both conditions include the start value: executing with the
    // last row's key returns that row once more.
    char where[64];
    std::snprintf(where, sizeof where, "%s LIMIT %d",
                  bySn != 0 ? "sn >= ? ORDER BY sn ASC"
                            : "instance_key_hash >= ? ORDER BY instance_key_hash",
                  h->readBatch);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    std::snprintf(fmt, sizeof fmt, "%s%%s FROM WI%%s WHERE %%s", kInstanceSelect);
    // The sn column is appended to the select list only for the order by sn; its binding below
    // then has to come after the instance columns.
    b.text(fmt, kd, bySn != 0 ? ",sn" : "", h->writerId, where);
    if (bySn != 0) {
        b.bigintParam(&h->row->targetSn, "sn");
    } else {
        b.keyHashParam();
    }
    b.instanceColumns();
    if (bySn != 0) {
        b.bigintColumn(&h->row->fetchedSn, "sn");
    }
    return b.prepare();
}

int WriterHistoryOdbcPlugin_createSelectUnregisteredInstanceStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The registered column is selected but not bound, as the condition fixes it to 0. Disposed
    // rows are included as long as they are not registered.
    Builder b(h, &stmts(h).selectUnregisteredInstanceStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT instance_key_hash,registered FROM WI%s WHERE registered=%d ORDER BY "
              "instance_key_hash",
              h->writerId, 0)
        .keyHashColumn(&h->row->instance.keyHash)
        .prepare();
}

int WriterHistoryOdbcPlugin_createSelectAliveOrDisposedInstancesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // A row that is disposed but no longer registered is delivered here and by the unregistered
    // query too; the two results are not complements.
    Builder b(h, &stmts(h).selectAliveOrDisposedInstanceStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT instance_key_hash FROM WI%s WHERE registered=1 OR disposed=1 ORDER BY "
              "instance_key_hash",
              h->writerId)
        .keyHashColumn(&h->row->instance.keyHash)
        .prepare();
}

// Reads one instance by the hash in paramKeyHash; its values land in the same row storage that the
// other instance queries fill.
int WriterHistoryOdbcPlugin_createFindInstanceStatement(WriterHistoryOdbcStatementContext *h) {
    char kd[kListCapacity];
    if (!keyDataSelectList(h, kd)) {
        return 0;
    }
    Builder b(h, &stmts(h).findInstanceStmt, h->autocommitConnection, __func__);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    std::snprintf(fmt, sizeof fmt, "%s FROM WI%%s WHERE instance_key_hash = ? ", kInstanceSelect);
    return b.text(fmt, kd, h->writerId).keyHashParam().instanceColumns().prepare();
}

int WriterHistoryOdbcPlugin_createGetInstancesStatement(WriterHistoryOdbcStatementContext *h) {
    char kd[kListCapacity];
    if (!keyDataSelectList(h, kd)) {
        return 0;
    }
    // Has neither a condition nor an order, so callers must not rely on the sequence of the rows.
    Builder b(h, &stmts(h).getInstancesStmt, h->autocommitConnection, __func__);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    std::snprintf(fmt, sizeof fmt, "%s FROM WI%%s", kInstanceSelect);
    return b.text(fmt, kd, h->writerId).instanceColumns().prepare();
}

int WriterHistoryOdbcPlugin_createInsertInstanceStatement(WriterHistoryOdbcStatementContext *h) {
    char names[kListCapacity];
    char markers[kListCapacity];
    // The last piece keeps its comma here, since more columns and markers follow in both lists.
    if (!perKeyData(h, names, "key_data_%d,", "key_data_%d,", true) ||
        !perKeyData(h, markers, "?,", "?,", false)) {
        return 0;
    }
    // Only tables that keep their instances in sn order have the extra column; its name, its
    // marker and its parameter depend on this one flag and must appear together.
    const bool bySn = h->shape->instancesInSnOrder != 0;
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).insertInstanceStmt, h->autocommitConnection, __func__);
    // The markers have to add up with the parameters: with two key-data columns and no sn that is
    // 3 + 2 + 5 = 10.
    b.text("INSERT INTO WI%s "
           "(instance_key_hash,registered,disposed,%snext_deadline_sec,next_deadline_frac,"
           "dispose,alive,lastSourceTimestamp%s) VALUES (?,?,?,%s?,?,?,?,?%s)",
           h->writerId, names, bySn ? ",sn" : "", markers, bySn ? ",?" : "")
        .rowKeyHashParam()
        .intParam(&r->instance.registered, "registered")
        .intParam(&r->instance.disposed, "disposed")
        .keyDataParams()
        .bigintParam(&r->paramNextDeadlineSec, "next_deadline_sec")
        .bigintParam(&r->paramNextDeadlineFrac, "next_deadline_frac")
        .bigintParam(&r->dispose, "dispose")
        .bigintParam(&r->alive, "alive")
        .bigintParam(&r->lastSourceTimestamp, "lastSourceTimestamp");
    if (bySn) {
        b.bigintParam(&r->targetSn, "sn");
    }
    return b.prepare();
}

int WriterHistoryOdbcPlugin_createUpdateInstanceStatement(WriterHistoryOdbcStatementContext *h,
                                                          int autocommit) {
    WriterHistoryOdbcRowStorage *r = h->row;
    // The same update exists on both connections: one takes effect by itself, the other belongs to
    // the transaction that is open on the manual-commit connection.
    WriterHistoryOdbcStatement *st =
        autocommit != 0 ? &stmts(h).updateInstanceAutoStmt : &stmts(h).updateInstanceManualStmt;
    Builder b(h, st, autocommit != 0 ? h->autocommitConnection : h->manualCommitConnection,
              __func__);
    // Key data is not written here; it has a statement of its own. The hash comes last because its
    // marker stands in the WHERE part.
    return b
        .text("UPDATE WI%s SET registered = ?,disposed = ?,next_deadline_sec = "
              "?,next_deadline_frac = ?,dispose = ?,alive = ?,lastSourceTimestamp = ? WHERE "
              "instance_key_hash = ?",
              h->writerId)
        .intParam(&r->instance.registered, "registered")
        .intParam(&r->instance.disposed, "disposed")
        .bigintParam(&r->paramNextDeadlineSec, "next_deadline_sec")
        .bigintParam(&r->paramNextDeadlineFrac, "next_deadline_frac")
        .bigintParam(&r->dispose, "dispose")
        .bigintParam(&r->alive, "alive")
        .bigintParam(&r->lastSourceTimestamp, "lastSourceTimestamp")
        .rowKeyHashParam()
        .prepare(autocommit == 0, true);
}

// Built for every writer, executed only for keyed ones: the driver accepts
// any text at prepare time.
int WriterHistoryOdbcPlugin_createUpdateInstanceKeyStatement(WriterHistoryOdbcStatementContext *h) {
    char assignments[kListCapacity];
    // The last assignment has no comma, as WHERE follows: two columns give "key_data_0 =
    // ?,key_data_1 = ?".
    if (!perKeyData(h, assignments, "key_data_%d = ?,", "key_data_%d = ?", true)) {
        return 0;
    }
    Builder b(h, &stmts(h).updateInstanceKeyStmt, h->autocommitConnection, __func__);
    return b.text("UPDATE WI%s SET %s WHERE instance_key_hash = ?", h->writerId, assignments)
        .keyDataParams()
        .rowKeyHashParam()
        .prepare(true, true);
}

int WriterHistoryOdbcPlugin_createFindDisposedInstancesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // On the iteration connection, apart from the statements that are executed during normal work
    // on the autocommit one. The rows come in no particular order.
    Builder b(h, &stmts(h).findDisposedInstancesStmt, h->iterationConnection, __func__);
    return b.text("SELECT instance_key_hash FROM WI%s WHERE disposed=1", h->writerId)
        .keyHashColumn(&h->row->instance.keyHash)
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestDisposedInstanceStatement(
    WriterHistoryOdbcStatementContext *h) {
    // There is no LIMIT, because the oldest row may not do: the replacement search reads on until
    // it meets an instance without non-reclaimable samples.
    Builder b(h, &stmts(h).findOldestDisposedInstanceStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT instance_key_hash, dispose FROM WI%s WHERE disposed=1 ORDER BY dispose ASC",
              h->writerId)
        .keyHashColumn(&h->row->instance.keyHash)
        .bigintColumn(&h->row->dispose, "dispose")
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestAliveInstanceStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Excludes disposed rows, so an instance is offered either by this query or by the disposed
    // one. The replacement search needs the ascending order, as it takes the first row that fits.
    Builder b(h, &stmts(h).findOldestAliveInstanceStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT instance_key_hash, alive FROM WI%s WHERE registered=1 AND disposed=0 "
              "ORDER BY alive ASC",
              h->writerId)
        .keyHashColumn(&h->row->instance.keyHash)
        .bigintColumn(&h->row->alive, "alive")
        .prepare();
}

int WriterHistoryOdbcPlugin_createDeleteInstanceStatement(WriterHistoryOdbcStatementContext *h) {
    // Removes the instance row only; its samples are in another table and have a statement of
    // their own.
    Builder b(h, &stmts(h).deleteInstanceStmt, h->autocommitConnection, __func__);
    return b.text("DELETE FROM WI%s WHERE instance_key_hash = ?", h->writerId)
        .keyHashParam()
        .prepare();
}

int WriterHistoryOdbcPlugin_createDeleteInstanceSamplesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Without a look at acknowledgement or sample state, each sample of the instance goes.
    Builder b(h, &stmts(h).deleteInstanceSamplesStmt, h->autocommitConnection, __func__);
    return b.text("DELETE FROM WS%s WHERE instance_key_hash = ?", h->writerId)
        .keyHashParam()
        .prepare();
}

int WriterHistoryOdbcPlugin_createCountInstanceSamplesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Without keys there is a single instance, so the whole sample table is counted and no
    // parameter is bound.
    const bool keyed = h->shape->keyed != 0;
    Builder b(h, &stmts(h).countInstanceSamplesStmt, h->autocommitConnection, __func__);
    b.text("SELECT COUNT(*) FROM WS%s%s", h->writerId, keyed ? " WHERE instance_key_hash = ?" : "");
    if (keyed) {
        b.keyHashParam();
    }
    return b.column(SQL_C_ULONG, &h->row->instance.sampleCount, 0, nullptr, "sampleCount")
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestInstanceSampleStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The first row is the oldest sample. Its virtual number and guid are fetched along, so no
    // second query is needed to identify it.
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).findOldestInstanceSampleStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT sn, virtual_sn, virtual_guid FROM WS%s WHERE instance_key_hash = ? ORDER "
              "BY sn ASC",
              h->writerId)
        .keyHashParam()
        .bigintColumn(&r->fetchedSn, "sn")
        .bigintColumn(&r->fetchedVirtualSn, "virtual_sn")
        .column(SQL_C_BINARY, &r->sample.virtualGuid, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE,
                &r->fetchedVirtualGuidLength, "virtual_guid")
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleSampleStatement(
    WriterHistoryOdbcStatementContext *h) {
    const bool keyed = h->shape->keyed != 0;
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).findOldestKeepIfPossibleSampleStmt, h->autocommitConnection, __func__);
    // Takes samples that are already reclaimable: durably acknowledged, in the keep-if-possible
    // state and, if application acknowledgement is on, acknowledged by the application too.
    b.text("SELECT sn%s FROM WS%s WHERE  %s is_durack=1 AND sample_state=%d ORDER BY sn ASC",
           keyed ? ", instance_key_hash" : "", h->writerId, appAckFragment(h), kKeepIfPossible)
        .bigintColumn(&r->fetchedSn, "sn");
    // The hash goes into the sample and not into the row storage's instance, so an instance held
    // there is not overwritten.
    if (keyed) {
        b.keyHashColumn(&r->sample.parent.generatorSample.keyHash);
    }
    return b.prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestKeepIfPossibleInstanceSampleStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Same conditions as the query over the whole table, narrowed to one instance; the sn alone is
    // fetched since the key is already known.
    Builder b(h, &stmts(h).findOldestKeepIfPossibleInstanceSampleStmt, h->autocommitConnection,
              __func__);
    return b
        .text("SELECT sn FROM WS%s WHERE %s is_durack=1 AND sample_state=%d AND "
              "instance_key_hash=? ORDER BY sn ASC",
              h->writerId, appAckFragment(h), kKeepIfPossible)
        .keyHashParam()
        .bigintColumn(&h->row->fetchedSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createPruneLifespanExpiredPerInstanceStatement(
    WriterHistoryOdbcStatementContext *h) {
    // A time is stored in two columns, so seconds decide first and the fraction only on a tie.
    // With a limit of (100, 500), rows (99, 900) and (100, 500) go while (100, 501) stays.
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).pruneLifespanExpiredPerInstanceStmt, h->manualCommitConnection,
              __func__);
    return b
        .text("DELETE FROM WS%s WHERE instance_key_hash = ? AND kind=%d AND (writer_timestamp_sec "
              "< ? OR (writer_timestamp_sec = ? AND writer_timestamp_frac <= ?))",
              h->writerId, 0)
        .keyHashParam()
        .bigintParam(&r->timestampLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->timestampLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->timestampLimitFrac, "writer_timestamp_frac")
        .prepare();
}

int WriterHistoryOdbcPlugin_createPruneLifespanExpiredStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The same limit fields as in the per-instance form, without the key. The delete runs on the
    // manual-commit connection and lasts only once that transaction is committed.
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).pruneLifespanExpiredStmt, h->manualCommitConnection, __func__);
    return b
        .text("DELETE FROM WS%s WHERE kind = %d AND (writer_timestamp_sec < ? "
              "OR(writer_timestamp_sec = ? AND writer_timestamp_frac <= ?))",
              h->writerId, 0)
        .bigintParam(&r->timestampLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->timestampLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->timestampLimitFrac, "writer_timestamp_frac")
        .prepare();
}

int WriterHistoryOdbcPlugin_createSelectSampleStatement(WriterHistoryOdbcStatementContext *h) {
    // The start number is included. There is no LIMIT, so the caller can go on fetching through
    // the following samples.
    Builder b(h, &stmts(h).selectSampleStmt, h->autocommitConnection, __func__);
    return b.text("SELECT sn FROM WS%s WHERE sn >= ? ORDER BY sn ASC", h->writerId)
        .bigintParam(&h->row->targetSn, "target_sn")
        .bigintColumn(&h->row->fetchedSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createSelectNextRelevantStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Answers where the next existing sample is at or after a number: with samples 3 and 7, a
    // target of 4 gives 7 and a target of 3 gives 3.
    Builder b(h, &stmts(h).selectNextRelevantStmt, h->autocommitConnection, __func__);
    return b.text("SELECT sn FROM WS%s WHERE sn >= ? ORDER BY sn ASC LIMIT 1", h->writerId)
        .bigintParam(&h->row->targetSn, "target_sn")
        .bigintColumn(&h->row->fetchedSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createSelectSamplePerInstanceStatement(
    WriterHistoryOdbcStatementContext *h) {
    const bool keyed = h->shape->keyed != 0;
    Builder b(h, &stmts(h).selectSamplePerInstanceStmt, h->autocommitConnection, __func__);
    // Without keys both the condition and its parameter are left out, and all samples are taken as
    // those of the one instance.
    if (keyed) {
        b.text("SELECT sn FROM WS%s WHERE  instance_key_hash = ? ORDER BY sn ASC", h->writerId)
            .keyHashParam();
    } else {
        b.text("SELECT sn FROM WS%s ORDER BY sn ASC", h->writerId);
    }
    return b.bigintColumn(&h->row->fetchedSn, "sn").prepare();
}

int WriterHistoryOdbcPlugin_createSelectSampleIterationStatement(
    WriterHistoryOdbcStatementContext *h, int byVirtualWriter) {
    char userData[kListCapacity];
    if (!userDataList(h, userData, sizeof userData, UserDataPiece::Name)) {
        return 0;
    }
    WriterHistoryOdbcRowStorage *r = h->row;
    WriterHistoryOdbcStatement *st = byVirtualWriter != 0
                                         ? &stmts(h).selectVirtualSampleIterationStmt
                                         : &stmts(h).selectSampleIterationStmt;
    Builder b(h, st, h->iterationConnection, __func__);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // First of two passes: the %s places inside kSampleSelect survive, and %%d becomes the place
    // for the batch size. The next call fills in the key-hash column, the payload columns, the
    // table id and the batch, in this order.
    std::snprintf(fmt, sizeof fmt, "%s%s LIMIT %%d", kSampleSelect,
                  byVirtualWriter != 0
                      ? "virtual_guid= ? AND virtual_sn >= ? ORDER BY virtual_sn ASC"
                      : "sn>= ? ORDER BY sn ASC");
    b.text(fmt, keyHashColumnText(h), userData, h->writerId, h->readBatch);
    // For a virtual writer targetSn carries a virtual number, not a writer's sn. The guid
    // parameter and the fetched guid column share one buffer; a fetch writes back the value that
    // the condition matched.
    if (byVirtualWriter != 0) {
        b.guidParam(&r->sample.virtualGuid, &r->paramVirtualGuidLength, "virtual_guid")
            .bigintParam(&r->targetSn, "virtual_sn");
    } else {
        b.bigintParam(&r->targetSn, "target_sn");
    }
    return b.sampleColumns().prepare();
}

// The caller names the slot, so one builder serves both the exact lookup and the batch read. An
// exact lookup compares with = and has neither order nor limit; the batch read uses >= and returns
// up to readBatch rows in sn order.
int WriterHistoryOdbcPlugin_createFindSampleStatement(WriterHistoryOdbcStatementContext *h,
                                                      WriterHistoryOdbcStatement *statement,
                                                      int exact) {
    char userData[kListCapacity];
    if (!userDataList(h, userData, sizeof userData, UserDataPiece::Name)) {
        return 0;
    }
    char tail[128] = "";
    if (exact == 0) {
        std::snprintf(tail, sizeof tail, "ORDER BY sn ASC LIMIT %d", h->readBatch);
    }
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // Five places remain for the next call: key-hash column, payload columns, table id, comparison
    // and tail.
    std::snprintf(fmt, sizeof fmt, "%ssn %%s ? %%s", kSampleSelect);
    Builder b(h, statement, h->autocommitConnection, __func__);
    return b.text(fmt, keyHashColumnText(h), userData, h->writerId, exact != 0 ? "=" : ">=", tail)
        .bigintParam(&h->row->targetSn, "target_sn")
        .sampleColumns()
        .prepare();
}

int WriterHistoryOdbcPlugin_createGetSampleInstanceStatement(WriterHistoryOdbcStatementContext *h) {
    // The hash is fetched straight into paramKeyHash, so a statement that uses keyHashParam can
    // run next without a copy. The fetched length goes to another field, though, and does not set
    // paramKeyHashLength.
    Builder b(h, &stmts(h).getSampleInstanceStmt, h->autocommitConnection, __func__);
    return b.text("SELECT instance_key_hash  FROM WS%s WHERE sn = ? ", h->writerId)
        .bigintParam(&h->row->targetSn, "target_sn")
        .keyHashColumn(h->row->paramKeyHash)
        .prepare();
}

int WriterHistoryOdbcPlugin_createInsertSampleStatement(WriterHistoryOdbcStatementContext *h) {
    char userData[kListCapacity];
    char markers[160];
    // Names and markers come from the same walk over the encapsulations, so their numbers agree. A
    // marker takes two characters, which is why its buffer can be the smaller one.
    if (!userDataList(h, userData, sizeof userData, UserDataPiece::Name) ||
        !userDataList(h, markers, sizeof markers, UserDataPiece::Marker)) {
        return 0;
    }
    Builder b(h, &stmts(h).insertSampleStmt, h->manualCommitConnection, __func__);
    // For a keyed history with one payload column the markers are 6 + 1 + 5 + 1 + 11 = 24, the
    // number of parameters that sampleRowParams binds.
    b.text("INSERT INTO WS%s "
           "(sn,set_first_sn,group_set_first_sn,coherent_set_sample_count,virtual_sn,virtual_guid,"
           "%ssource_timestamp,writer_timestamp_sec,writer_timestamp_frac,deadline,flags,%s"
           "protocol_parameters,bitmap,kind,sample_state,priority,status_info_flags,source_guid,"
           "related_source_guid,related_reader_guid,is_appack,is_durack) VALUES "
           "(?,?,?,?,?,?,%s?,?,?,?,?,%s?,?,?,?,?,?,?,?,?,?,?)",
           h->writerId, keyHashColumnText(h), userData, h->shape->keyed != 0 ? "?," : "", markers);
    return sampleRowParams(h, b).prepare();
}

int WriterHistoryOdbcPlugin_createReplaceSampleStatement(WriterHistoryOdbcStatementContext *h) {
    char userData[kListCapacity];
    if (!userDataList(h, userData, sizeof userData, UserDataPiece::Assignment)) {
        return 0;
    }
    Builder b(h, &stmts(h).replaceSampleStmt, h->manualCommitConnection, __func__);
    // Reuses an existing row for another sample: with targetSn 10 and paramSn 25, row 10 becomes
    // row 25 with new contents. The old number is bound last, after the row values, as its marker
    // stands in the WHERE part.
    b.text("UPDATE WS%s SET "
           "sn=?,set_first_sn=?,group_set_first_sn=?,coherent_set_sample_count=?,virtual_sn=?,"
           "virtual_guid=?,%ssource_timestamp=?,writer_timestamp_sec=?,writer_timestamp_frac=?,"
           "deadline=?,flags=?,%sprotocol_parameters=?,bitmap=?,kind=?,sample_state=?,priority=?,"
           "status_info_flags=?,source_guid=?,related_source_guid=?,related_reader_guid=?,"
           "is_appack=?,is_durack=? WHERE sn=?",
           h->writerId, h->shape->keyed != 0 ? "instance_key_hash=?," : "", userData);
    return sampleRowParams(h, b).bigintParam(&h->row->targetSn, "target_sn").prepare();
}

int WriterHistoryOdbcPlugin_createUpdateSampleStatement(WriterHistoryOdbcStatementContext *h) {
    WriterHistoryOdbcRowStorage *r = h->row;
    WriterHistoryOdbcSample &s = r->sample;
    // Writes only the fields that change during a sample's life; payload, timestamps and key stay
    // as inserted. The row is found by paramSn here, not by targetSn.
    Builder b(h, &stmts(h).updateSampleStmt, h->autocommitConnection, __func__);
    return b
        .text("UPDATE WS%s SET deadline=?,flags=?,protocol_parameters=?,bitmap=?,sample_state = "
              "?,is_appack = ?,is_durack = ? WHERE sn = ?",
              h->writerId)
        .bigintParam(&r->paramDeadline, "deadline")
        .tinyParam(&s.parent.generatorSample.flags, SQL_C_TINYINT, "flags")
        .protocolParametersParam()
        .intParam(&s.bitmap, "bitmap")
        .tinyParam(&s.sampleState, SQL_C_UTINYINT, "sample_state")
        .tinyParam(&s.isAppAck, SQL_C_UTINYINT, "is_appack")
        .tinyParam(&s.isDurAck, SQL_C_UTINYINT, "is_durack")
        .bigintParam(&r->paramSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createUpdateWriterHistoryRowStatement(
    WriterHistoryOdbcStatementContext *h) {
    WriterHistoryOdbcRowStorage *r = h->row;
    // One table holds a row per writer history, chosen by the id in the text. Being on the
    // manual-commit connection, as the sample insert is, the update can be committed in one
    // transaction with it.
    Builder b(h, &stmts(h).updateWriterHistoryRowStmt, h->manualCommitConnection, __func__);
    return b
        .text("UPDATE WH SET last_available_sn=?,last_source_timestamp=? WHERE id='%s'",
              h->writerId)
        .bigintParam(&r->paramLastAvailableSn, "last_available_sn")
        .bigintParam(&r->paramLastSourceTimestamp, "last_source_timestamp")
        .prepare();
}

} // extern "C"

namespace {

// "+" in front of a state term keeps SQLite from walking I1/I6 for it.
const char *prefix(const Context *h) {
    // The sign changes nothing in the result of the comparison; other databases get the plain
    // column name.
    return h->dbmsKind == WRITER_HISTORY_ODBC_DBMS_SQLITE ? "+" : "";
}
bool keepsSamples(const Context *h) {
    // With durability the rows must outlast their acknowledgement, so the transitions mark them as
    // reclaimable where they would otherwise delete them.
    return h->durability != 0;
}
bool anyAck(const Context *h) {
    // If one of these is on, reaching the reclaimable number does not end the need for a sample,
    // so the transitions update its state and leave the row in place.
    return keepsSamples(h) || h->applicationAcknowledgement != 0 || h->durableSubscriptions != 0;
}

// Previous first non-reclaimable sn (inclusive), then the new one.
Builder &reclaimRange(Builder &b, WriterHistoryOdbcRowStorage *r) {
    // The lower bound is in paramSecondSn and the upper one in paramSn: with 5 and 8 the
    // statements cover 5, 6 and 7. protocolRange binds the same two fields the other way round, so
    // a caller must fill them to suit the statement.
    return b.bigintParam(&r->paramSecondSn, "sn").bigintParam(&r->paramSn, "sn");
}
Builder &keepDurationLimit(Builder &b, WriterHistoryOdbcRowStorage *r) {
    // Seconds twice, then the fraction, to match the three markers of a two-column time
    // comparison.
    return b.bigintParam(&r->keepDurationLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->keepDurationLimitSec, "writer_timestamp_sec")
        .bigintParam(&r->keepDurationLimitFrac, "writer_timestamp_frac");
}
Builder &virtualInterval(Builder &b, WriterHistoryOdbcRowStorage *r) {
    // Both ends belong to the interval: 4 to 6 covers the virtual numbers 4, 5 and 6 of this one
    // guid.
    return b.guidParam(&r->sample.virtualGuid, &r->paramVirtualGuidLength, "virtual_guid")
        .bigintParam(&r->paramVirtualSn, "virtual_sn")
        .bigintParam(&r->paramLastVirtualSn, "virtual_sn");
}
Builder &protocolRange(Builder &b, WriterHistoryOdbcRowStorage *r) {
    // Goes with "sn > ? AND sn <= ?": paramSn 5 and paramSecondSn 8 cover 6, 7 and 8, so the lower
    // end is left out here, while reclaimRange includes it.
    return b.bigintParam(&r->paramSn, "sn").bigintParam(&r->paramSecondSn, "sn");
}
Builder &nowLimit(Builder &b, WriterHistoryOdbcRowStorage *r) {
    // The present time for the deadline comparisons, with the seconds bound twice as in the other
    // time limits.
    return b.bigintParam(&r->paramNowSec, "now sec")
        .bigintParam(&r->paramNowSec, "now sec")
        .bigintParam(&r->paramNowFrac, "now frac");
}

// The numeric order of the states matters: the counting queries take each state below
// kKeepIfPossible as still needed, so a new state has to be placed on the right side of it.
constexpr int kKeep = WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP;
constexpr int kElapsed = WRITER_HISTORY_ODBC_SAMPLE_STATE_ELAPSED;
constexpr int kNotElapsed = WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED;

// A reclaimable-sn transition from state `from`, UPDATE to 4 or DELETE.
int reclaimSnTransition(Context *h, WriterHistoryOdbcStatement *st, int from, bool update,
                        const char *fn) {
    // Both forms end in the same two range markers, so one call binds either text. Only rows still
    // in the given state are touched; running it again over the same range finds nothing more.
    Builder b(h, st, h->manualCommitConnection, fn);
    if (update) {
        b.text("UPDATE WS%s SET sample_state=%d WHERE %ssample_state=%d AND (sn >= ? AND sn < ?)",
               h->writerId, kKeepIfPossible, prefix(h), from);
    } else {
        b.text("DELETE FROM WS%s WHERE %ssample_state=%d AND (sn >= ? AND sn < ?)", h->writerId,
               prefix(h), from);
    }
    return reclaimRange(b, h->row).prepare();
}

int keepDurationTransition(Context *h, WriterHistoryOdbcStatement *st, int from, int to,
                           bool update, bool ifAck, const char *fn) {
    // Covers the rows whose writer timestamp is at or before the keep-duration limit: with a limit
    // of (100, 500), a sample of (100, 500) has had its time and one of (100, 501) has not.
    Builder b(h, st, h->manualCommitConnection, fn);
    // When asked for, both acknowledgements become a further condition, and expired samples that
    // lack one are left in their state.
    const char *ack = ifAck ? "is_appack=1 AND is_durack=1 AND " : "";
    constexpr const char *kLimit =
        "sample_state=%d AND (writer_timestamp_sec < ? OR (writer_timestamp_sec = ? AND "
        "writer_timestamp_frac <= ?))";
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (update) {
        // This pass joins the pieces only; the %d inside kLimit is filled in the next call. The
        // new state has to be passed before the old one, as SET precedes WHERE.
        std::snprintf(fmt, sizeof fmt, "UPDATE WS%%s SET sample_state=%%d WHERE %s%s", ack, kLimit);
        b.text(fmt, h->writerId, to, from);
    } else {
        // In the deleting form the target state is not used.
        std::snprintf(fmt, sizeof fmt, "DELETE FROM WS%%s WHERE %s%s", ack, kLimit);
        b.text(fmt, h->writerId, from);
    }
    return keepDurationLimit(b, h->row).prepare();
}

// The acknowledgement-flag IfAck statements: `set` the flag made 1,
// `where` the three prefixed terms before the state term.
int ackIfAck(Context *h, WriterHistoryOdbcStatement *st, const char *set, int appack, int durack,
             bool protocol, const char *fn) {
    // Handles the acknowledgement that completes a sample: the condition asks for this flag still
    // at 0, the other at 1 and a state from which the row may go. Setting the flag then leaves
    // nothing that holds the sample.
    Builder b(h, st, h->manualCommitConnection, fn);
    const char *P = prefix(h);
    // An application or virtual acknowledgement names a guid and an interval of virtual numbers, a
    // protocol one a range of the writer's own numbers. The binding call at the end must choose by
    // the same flag.
    const char *range = protocol ? "(sn > ? AND sn <= ?)"
                                 : "virtual_guid=? AND (virtual_sn >= ? AND virtual_sn <= ?)";
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    // Without durability there is no use in marking a sample that is fully acknowledged, so its
    // row is deleted and the name of the flag is not needed.
    if (keepsSamples(h)) {
        std::snprintf(fmt, sizeof fmt,
                      "UPDATE WS%%s SET %s=1 WHERE %%sis_appack=%d AND %%sis_durack=%d AND "
                      "%%ssample_state>=%%d AND %s",
                      set, appack, durack, range);
    } else {
        std::snprintf(fmt, sizeof fmt,
                      "DELETE FROM WS%%s WHERE %%sis_appack=%d AND %%sis_durack=%d AND "
                      "%%ssample_state>=%%d AND %s",
                      appack, durack, range);
    }
    // The flag values went in during the first pass; this one adds the table id, the prefix for
    // each of the three terms and the state.
    b.text(fmt, h->writerId, P, P, P, kKeepIfPossible);
    return (protocol ? protocolRange(b, h->row) : virtualInterval(b, h->row)).prepare();
}

} // namespace

extern "C" {

int WriterHistoryOdbcPlugin_createUpdateSamplePayloadStatement(
    WriterHistoryOdbcStatementContext *h) {
    char assignments[kListCapacity];
    size_t used = 0;
    assignments[0] = '\0';
    const WriterHistoryOdbcShape &s = *h->shape;
    // Counted beforehand so that the last assignment goes without a comma. With payloads for ids 0
    // and 1 the list is "user_data_0 = ?,user_data_1 = ?", and WHERE can follow directly.
    uint32_t remaining = 0;
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        remaining += s.sampleUserDataSize[e] != 0 ? 1u : 0u;
    }
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        if (s.sampleUserDataSize[e] == 0) {
            continue;
        }
        const int n =
            std::snprintf(assignments + used, sizeof assignments - used, "user_data_%d = ?%s",
                          static_cast<int>(s.encapsulationId[e]), --remaining == 0 ? "" : ",");
        if (n < 0 || static_cast<size_t>(n) >= sizeof assignments - used) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_s, "user_data string too long");
            return 0;
        }
        used += static_cast<size_t>(n);
    }
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).updateSamplePayloadStmt, h->autocommitConnection, __func__);
    b.text("UPDATE WS%s SET %s WHERE sn = ?", h->writerId, assignments);
    // Walks the encapsulations with the same size test as the text above, so each assignment gets
    // its own buffer; the sn follows last.
    for (uint32_t e = 0; e < s.encapsulationCount; ++e) {
        if (s.sampleUserDataSize[e] != 0) {
            b.param(SQL_C_BINARY, SQL_VARBINARY, r->sampleUserData[e].buffer.pointer,
                    s.sampleUserDataSize[e], &r->userDataLengths[e], "user_data");
        }
    }
    return b.bigintParam(&r->paramSn, "sn").prepare(true, true);
}

int WriterHistoryOdbcPlugin_createDeleteSampleStatement(WriterHistoryOdbcStatementContext *h) {
    // Deletes by targetSn, without a condition on state or acknowledgement; whether the sample may
    // go has to be settled before this is executed.
    Builder b(h, &stmts(h).deleteSampleStmt, h->manualCommitConnection, __func__);
    return b.text("DELETE FROM WS%s WHERE sn = ?", h->writerId)
        .bigintParam(&h->row->targetSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createSetReclaimableStatement(WriterHistoryOdbcStatementContext *h) {
    Builder b(h, &stmts(h).setReclaimableStmt, h->manualCommitConnection, __func__);
    // With durability or application acknowledgement the row stays and is only marked; otherwise
    // it has served its purpose and is deleted. Callers execute the same slot in either case and
    // need not know which form was built.
    if (keepsSamples(h) || h->applicationAcknowledgement != 0) {
        b.text("UPDATE WS%s SET sample_state=%d WHERE sn=?", h->writerId, kKeepIfPossible);
    } else {
        b.text("DELETE FROM WS%s WHERE sn=?", h->writerId);
    }
    return b.bigintParam(&h->row->paramSn, "sn").prepare();
}

int WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // For samples whose keep duration has already elapsed: reaching the reclaimable number was the
    // last thing they waited for.
    return reclaimSnTransition(h, &stmts(h).changeElapsedToPossibleForReclaimSnStmt, kElapsed,
                               anyAck(h), __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // For samples that go from keep to reclaimable by their number alone, without a condition on
    // time.
    return reclaimSnTransition(h, &stmts(h).changeKeepToPossibleForReclaimSnStmt, kKeep, anyAck(h),
                               __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Always an update, whatever the configuration: these samples have passed the reclaimable
    // number but their keep duration still runs, so the row has to stay.
    Builder b(h, &stmts(h).changeKeepToNotElapsedForReclaimSnStmt, h->manualCommitConnection,
              __func__);
    b.text("UPDATE WS%s SET sample_state=%d WHERE %ssample_state=%d AND (sn >= ? AND sn < ?) ",
           h->writerId, kNotElapsed, prefix(h), kKeep);
    return reclaimRange(b, h->row).prepare();
}

namespace {
int reclaimSnIfAck(Context *h, WriterHistoryOdbcStatement *st, int from, const char *range,
                   const char *fn) {
    // The stricter form of reclaimSnTransition: a row must carry both acknowledgement flags as
    // well. One that lacks a flag keeps its state; the acknowledgement statements look only at
    // rows that have reached the keep-if-possible state.
    Builder b(h, st, h->manualCommitConnection, fn);
    const char *P = prefix(h);
    char fmt[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE];
    if (keepsSamples(h)) {
        // The new state is written in during this pass, the old one in the next, which is why only
        // the latter is passed along with the table id.
        std::snprintf(fmt, sizeof fmt,
                      "UPDATE WS%%s SET sample_state=%d WHERE %%sis_appack=1 AND %%sis_durack=1 "
                      "AND %%ssample_state=%%d AND %s",
                      kKeepIfPossible, range);
    } else {
        std::snprintf(fmt, sizeof fmt,
                      "DELETE FROM WS%%s WHERE %%sis_appack=1 AND %%sis_durack=1 AND "
                      "%%ssample_state=%%d AND %s",
                      range);
    }
    b.text(fmt, h->writerId, P, P, P, from);
    return reclaimRange(b, h->row).prepare();
}
} // namespace

int WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    return reclaimSnIfAck(h, &stmts(h).changeElapsedToKeepIfPossibleIfAckStmt, kElapsed,
                          "(sn>= ? AND sn < ?)", __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    return reclaimSnIfAck(h, &stmts(h).changeKeepToKeepIfPossibleIfAckStmt, kKeep,
                          "(sn >=? AND sn < ?)", __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Always an update: the time is over, but the sample has not yet passed the reclaimable
    // number. It waits in the elapsed state for the transition by number.
    return keepDurationTransition(h, &stmts(h).changeKeepToElapsedForKeepDurationStmt, kKeep,
                                  kElapsed, true, false, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Skips the elapsed state and makes the sample reclaimable as soon as its time is over; the
    // row is deleted if no acknowledgement or durability setting needs it.
    return keepDurationTransition(h, &stmts(h).changeKeepToPossibleForKeepDurationStmt, kKeep,
                                  kKeepIfPossible, anyAck(h), false, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The second half of the other path: these samples had passed the reclaimable number earlier
    // and were waiting only for their time.
    return keepDurationTransition(h, &stmts(h).changeNotElapsedToPossibleForKeepDurationStmt,
                                  kNotElapsed, kKeepIfPossible, anyAck(h), false, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Here durability alone decides between marking and deleting, because the condition already
    // demands both acknowledgements.
    return keepDurationTransition(h, &stmts(h).changeKeepToKeepIfPossibleForKeepDurationIfAckStmt,
                                  kKeep, kKeepIfPossible, keepsSamples(h), true, __func__);
}

int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    // As for the keep state, but for samples that had already passed the reclaimable number. Those
    // without both flags are left for a later change.
    return keepDurationTransition(
        h, &stmts(h).changeNotElapsedToKeepIfPossibleForKeepDurationIfAckStmt, kNotElapsed,
        kKeepIfPossible, keepsSamples(h), true, __func__);
}

int WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Looks for durably acknowledged samples that lack only the application's acknowledgement.
    return ackIfAck(h, &stmts(h).changeAppAckStateIfAckStmt, "is_appack", 0, 1, false, __func__);
}

int WriterHistoryOdbcPlugin_createChangeAppAckStateStatement(WriterHistoryOdbcStatementContext *h) {
    // Sets the flag whatever the sample state is and never deletes. The test for 0 keeps rows that
    // are already marked out of the affected-row count.
    Builder b(h, &stmts(h).changeAppAckStateStmt, h->manualCommitConnection, __func__);
    b.text("UPDATE WS%s SET is_appack=1 WHERE %sis_appack=0 AND virtual_guid=? AND (virtual_sn >= "
           "? AND virtual_sn <= ?)",
           h->writerId, prefix(h));
    return virtualInterval(b, h->row).prepare();
}

int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The mirror case: the application has acknowledged and the durable acknowledgement completes
    // the sample.
    return ackIfAck(h, &stmts(h).changeDurAckStateIfAckStmt, "is_durack", 1, 0, false, __func__);
}

int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Same flags, but the range is given in the writer's own sequence numbers, with the lower end
    // left out.
    return ackIfAck(h, &stmts(h).changeDurAckStateIfAckForProtocolStmt, "is_durack", 1, 0, true,
                    __func__);
}

int WriterHistoryOdbcPlugin_createChangeDurAckStateStatement(WriterHistoryOdbcStatementContext *h) {
    // Only records the durable acknowledgement; the sample state and the application's flag stay
    // as they are.
    Builder b(h, &stmts(h).changeDurAckStateStmt, h->manualCommitConnection, __func__);
    b.text("UPDATE WS%s SET is_durack=1 WHERE %sis_durack=0 AND virtual_guid=? AND (virtual_sn >= "
           "? AND virtual_sn <= ?)",
           h->writerId, prefix(h));
    return virtualInterval(b, h->row).prepare();
}

int WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement(
    WriterHistoryOdbcStatementContext *h) {
    // No guid is needed, as the range refers to the writer's own numbers. With 5 and 8 bound,
    // samples 6, 7 and 8 are marked.
    Builder b(h, &stmts(h).changeDurAckStateForProtocolStmt, h->manualCommitConnection, __func__);
    b.text("UPDATE WS%s SET is_durack=1 WHERE is_durack=0 AND (sn > ? AND sn <= ?)", h->writerId);
    return protocolRange(b, h->row).prepare();
}

int WriterHistoryOdbcPlugin_createCountNonReclaimableSamplesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // One open reason is enough to count a sample: a missing durable acknowledgement, a state
    // below keep-if-possible or, if it is in use, a missing application acknowledgement.
    Builder b(h, &stmts(h).countNonReclaimableSamplesStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT COUNT(*) FROM WS%s WHERE %s is_durack=0 OR sample_state < %d", h->writerId,
              h->applicationAcknowledgement != 0 ? "is_appack = 0 OR" : "", kKeepIfPossible)
        .column(SQL_C_SLONG, &h->row->nonReclaimableSampleCount, 0, nullptr, "nonreclaimable count")
        .prepare();
}

int WriterHistoryOdbcPlugin_createCountProtocolUnackedSamplesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Looks at the state alone, so a sample that waits only for an application or durable
    // acknowledgement is not counted here.
    Builder b(h, &stmts(h).countProtocolUnackedSamplesStmt, h->autocommitConnection, __func__);
    return b.text("SELECT COUNT(*) FROM WS%s WHERE sample_state < %d", h->writerId, kKeepIfPossible)
        .column(SQL_C_SLONG, &h->row->protocolUnackedSampleCount, 0, nullptr,
                "protocol unacked count")
        .prepare();
}

int WriterHistoryOdbcPlugin_createCountInstanceNonReclaimableSamplesStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The brackets around the OR terms are needed: AND binds more tightly, so without them the key
    // would restrict only the last term and samples of other instances would be counted. The
    // replacement search accepts an instance only if this gives 0.
    Builder b(h, &stmts(h).countInstanceNonReclaimableSamplesStmt, h->autocommitConnection,
              __func__);
    return b
        .text("SELECT COUNT(*) FROM WS%s WHERE (%s is_durack=0 OR sample_state < %d) AND "
              "instance_key_hash = ? ",
              h->writerId, h->applicationAcknowledgement != 0 ? "is_appack = 0 OR " : "",
              kKeepIfPossible)
        .keyHashParam()
        .column(SQL_C_SLONG, &h->row->instance.nonReclaimableSampleCount, 0, nullptr,
                "instance nonreclaimable count")
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestNonReclaimableSampleStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Uses the same conditions as the count over the whole table, so an empty result means that
    // this count would be 0.
    Builder b(h, &stmts(h).findOldestNonReclaimableSampleStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT sn FROM WS%s WHERE  %s is_durack=0 OR sample_state < %d  ORDER BY sn ASC "
              "LIMIT 1",
              h->writerId, h->applicationAcknowledgement != 0 ? "is_appack=0 OR" : "",
              kKeepIfPossible)
        .bigintColumn(&h->row->fetchedSn, "sn")
        .prepare();
}

int WriterHistoryOdbcPlugin_createFindOldestNonExpiredSampleStatement(
    WriterHistoryOdbcStatementContext *h) {
    // The strict comparison is the counterpart of the keep-duration transitions: at a limit of
    // (100, 500) they take (100, 500), while this finds (100, 501) and later. The timestamp is
    // fetched too, so that the time of its expiry can be worked out from the row.
    WriterHistoryOdbcRowStorage *r = h->row;
    Builder b(h, &stmts(h).findOldestNonExpiredSampleStmt, h->autocommitConnection, __func__);
    b.text("SELECT sn, writer_timestamp_sec, writer_timestamp_frac  FROM WS%s WHERE (sample_state "
           "= %d OR  sample_state = %d) AND (writer_timestamp_sec > ? OR (writer_timestamp_sec = ? "
           "AND writer_timestamp_frac > ?)) ORDER BY sn ASC  LIMIT 1",
           h->writerId, kNotElapsed, kKeep);
    return keepDurationLimit(b, r)
        .bigintColumn(&r->fetchedSn, "sn")
        .bigintColumn(&r->fetchedWriterTimestampSec, "writer_timestamp_sec")
        .bigintColumn(&r->fetchedWriterTimestampFrac, "writer_timestamp_frac")
        .prepare();
}

int WriterHistoryOdbcPlugin_createLastInstanceDeadlineExpiredStatement(
    WriterHistoryOdbcStatementContext *h) {
    // Descending order puts the highest key hash among the expired instances into the first row. A
    // deadline equal to the present time counts as expired.
    Builder b(h, &stmts(h).lastInstanceDeadlineExpiredStmt, h->autocommitConnection, __func__);
    b.text("SELECT instance_key_hash FROM WI%s WHERE registered = 1 AND disposed = 0 AND "
           "(next_deadline_sec < ? OR (next_deadline_sec = ? AND next_deadline_frac <= ?))ORDER "
           "BY instance_key_hash DESC",
           h->writerId);
    return nowLimit(b, h->row).keyHashColumn(&h->row->instance.keyHash).prepare();
}

int WriterHistoryOdbcPlugin_createUpdateNextDeadlineStatement(
    WriterHistoryOdbcStatementContext *h) {
    WriterHistoryOdbcRowStorage *r = h->row;
    // Moves each expired deadline of a live instance to one new time. The condition is the same as
    // in the query for expired instances, so that query has to run first: afterwards, rows with a
    // deadline later than now no longer match.
    Builder b(h, &stmts(h).updateNextDeadlineStmt, h->autocommitConnection, __func__);
    b.text("UPDATE WI%s SET next_deadline_sec = ?,next_deadline_frac = ? WHERE registered = 1 AND "
           "disposed = 0 AND (next_deadline_sec < ? OR (next_deadline_sec = ? AND "
           "next_deadline_frac <= ?))",
           h->writerId)
        .bigintParam(&r->paramNextDeadlineSec, "next_deadline_sec")
        .bigintParam(&r->paramNextDeadlineFrac, "next_deadline_frac");
    // The time limits are bound after the new deadline, because the SET markers come before those
    // of the condition.
    return nowLimit(b, r).prepare();
}

int WriterHistoryOdbcPlugin_createEarliestDeadlineStatement(WriterHistoryOdbcStatementContext *h) {
    WriterHistoryOdbcRowStorage *r = h->row;
    // Sorted by seconds and then by fraction, so the first row holds the earliest deadline: (10,
    // 900) comes before (11, 100). No row means that no instance is registered and undisposed.
    Builder b(h, &stmts(h).earliestDeadlineStmt, h->autocommitConnection, __func__);
    return b
        .text("SELECT next_deadline_sec,next_deadline_frac FROM WI%s WHERE registered = 1 AND "
              "disposed = 0 ORDER BY next_deadline_sec ASC, next_deadline_frac ASC",
              h->writerId)
        .bigintColumn(&r->fetchedNextDeadlineSec, "next_deadline_sec")
        .bigintColumn(&r->fetchedNextDeadlineFrac, "next_deadline_frac")
        .prepare();
}

} // extern "C"
