// The durable state of a reader kept through ODBC: per reader a state table
// (one row per virtual writer and instance key hash: the last number taken or
// acknowledged without gaps, and the acknowledged intervals) and, with
// destination order by source timestamp, an instance table of the last
// accepted source timestamps. Statements are prepared once per virtual
// reader; every value goes through a bound parameter, bound again right
// before each execution. Transactions are the connection group's.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pres/pres_odbc.h"
#include "pres/pres_readerQueueVirtualWriterList.h"
#include "readerQueue/ReaderQueueSubmodule.h"
#include "readerQueue/ReaderQueueVirtualWriterListI.h"
#include "reda/skiplistSearch.hpp"

namespace {

using Reader = PRESReaderQueueVirtualReader;
using Writer = PRESReaderQueueVirtualWriter;
using Area = PRESReaderQueueVirtualReaderStatementArea;
using Connection = PRESOdbcDatabaseConnection;

// The binding helpers pass int64_t pointers where ODBC expects SQLLEN pointers, so the two must be
// one type; on a platform where SQLLEN is narrower the build stops here.
static_assert(std::is_same_v<SQLLEN, int64_t>, "the indicators are stored as int64_t");

// Size of every SQL text buffer and of the diagnostic buffer, terminator included.
constexpr size_t kStatementSize = 1024;
// Bytes of one stored interval: four int32_t values, namely the high and low half of the first
// number, then the high and low half of the last.
constexpr int32_t kIntervalRecord = 16;
constexpr int32_t kDefaultIntervalsLength = 32767;

constexpr const char *kDropTable = "DROP TABLE %s";
constexpr const char *kDropIndex = "DROP INDEX I1%s";
// The %u is maxIntervalsLength, so that property must have its final value before the table is
// created.
constexpr const char *kCreateStateTable =
    "CREATE TABLE %s (     virtual_guid BINARY(%d),    instance_key_hash BINARY(%d),    "
    "last_sequence_number BIGINT,    sequence_number_intervals VARBINARY(%u),    "
    "PRIMARY KEY(virtual_guid, instance_key_hash))";
// The fraction is unsigned 32-bit in memory; BIGINT holds its whole range, up to 4294967295,
// without a sign change.
constexpr const char *kCreateInstanceTable =
    "CREATE TABLE %s (     instance_key_hash BINARY(%d),    last_source_timestamp_sec BIGINT,    "
    "last_source_timestamp_frac BIGINT,    PRIMARY KEY(instance_key_hash))";
constexpr const char *kCreateIndex =
    "CREATE INDEX I1%s ON %s (last_source_timestamp_sec, last_source_timestamp_frac) ";
// The key comes last here but first in the INSERT, so the parameter numbers in bindStatement
// differ between the two and must follow any change of these texts.
constexpr const char *kUpdateState = "UPDATE %s SET last_sequence_number=?, "
                                     "sequence_number_intervals=? WHERE virtual_guid=? and "
                                     "instance_key_hash=?";
// No column names are given, so the values are matched by position to the columns of
// kCreateStateTable.
constexpr const char *kInsertState = "INSERT INTO %s VALUES (?,?,?,?)";
constexpr const char *kSelectState =
    "SELECT last_sequence_number FROM %s WHERE virtual_guid=? and instance_key_hash=?";
constexpr const char *kUpdateInstance = "UPDATE %s SET last_source_timestamp_sec=?, "
                                        "last_source_timestamp_frac=? WHERE instance_key_hash=?";
constexpr const char *kInsertInstance = "INSERT INTO %s VALUES (?,?,?)";
constexpr const char *kSelectInstance =
    "SELECT last_source_timestamp_sec,last_source_timestamp_frac FROM %s WHERE instance_key_hash=?";
// Seconds decide first and the fraction breaks ties, the same two columns that the index I1
// covers. At most one row comes back.
constexpr const char *kSelectLatestInstance =
    "SELECT last_source_timestamp_sec, last_source_timestamp_frac FROM %s ORDER BY "
    "last_source_timestamp_sec DESC, last_source_timestamp_frac DESC LIMIT 1";
constexpr const char *kRestoreWithIntervals =
    "SELECT virtual_guid, last_sequence_number, sequence_number_intervals FROM %s";
// Collapses a writer's rows, one per instance key hash, into the smallest number. Rows at 5 and 9
// restore 5, so a number that some instance had not reached is not restored as taken.
constexpr const char *kRestoreMinimum =
    "SELECT virtual_guid, MIN(last_sequence_number) FROM %s GROUP BY virtual_guid";

Connection *connectionOf(const Reader *r) {
    return static_cast<Connection *>(r->connection);
}
const DLDRIVEROdbc &driverOf(const Reader *r) {
    return connectionOf(r)->driver;
}
// The area hangs off the list, not the reader, so readers that share a list write to the same
// fields. Filling the fields, executing and reading the fetched values must therefore happen
// without another use of the area in between.
Area &areaOf(const Reader *r) {
    return r->list->statementArea;
}
// Decides what a state row means: with acknowledgement the intervals come from
// persistAppAckIntervals, without it they are derived from the last taken number.
bool withAcknowledgement(const Reader *r) {
    return r->list->property.acknowledgmentKind != 0;
}
// Decides whether the instance table and its four statements exist at all; without it those
// handles stay null.
bool bySourceTimestamp(const Reader *r) {
    return r->property.destinationOrder.kind == 1;
}
SQLCHAR *sqlText(char *text) {
    return reinterpret_cast<SQLCHAR *>(text);
}

// The driver's diagnostic for a statement (or the connection), at fatal
// level.
void logOdbcError(const Reader *r, SQLHSTMT statement) {
    // With a null statement the driver is asked for the connection's own diagnostic, which is what
    // allocate needs when no statement came into being.
    const Connection *c = connectionOf(r);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[kStatementSize] = {};
    SQLSMALLINT length = 0;
    // The error entry may be missing from the loaded driver, and the call itself may fail; both
    // cases log "unknown" instead of an empty text.
    if (c->driver.error == nullptr ||
        !SQL_SUCCEEDED(c->driver.error(c->environment, c->connection, statement, state, &native,
                                       message, static_cast<SQLSMALLINT>(sizeof message),
                                       &length))) {
        std::snprintf(reinterpret_cast<char *>(message), sizeof message, "%s", "unknown");
    }
    PRESLog_fatal(kSubmodule, &PRES_LOG_ODBC_ERROR_s, reinterpret_cast<const char *>(message));
}

// snprintf's result: false (logged) when the text did not fit.
bool fits(int written) {
    // snprintf returns the length the full text would have had, without the terminator. 1023
    // characters fit the 1024 bytes; 1024 would already have been cut.
    if (written < 0 || static_cast<size_t>(written) >= kStatementSize) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_ANY_s, "SQL statement too long");
        return false;
    }
    return true;
}

// Packs the high half above the low half. Going through uint32_t keeps the sign of high from
// spreading before the shift. Example: {1, 2} becomes 4294967298, and fromBigint turns that back
// into {1, 2}.
int64_t toBigint(const REDASequenceNumber &sn) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(sn.high)) << 32) |
                                sn.low);
}
REDASequenceNumber fromBigint(int64_t value) {
    const auto u = static_cast<uint64_t>(value);
    return REDASequenceNumber{static_cast<int32_t>(u >> 32), static_cast<uint32_t>(u)};
}

// ---- binding ----

SQLRETURN bindBigint(const Reader *r, SQLHSTMT s, SQLUSMALLINT n, int64_t *value) {
    // No indicator is passed, so the value can never be sent as NULL. ODBC reads the value through
    // the pointer at execution, not now, so it must point to storage that outlives this call.
    return driverOf(r).bindParameter(s, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, value,
                                     0, nullptr);
}
SQLRETURN bindBinary(const Reader *r, SQLHSTMT s, SQLUSMALLINT n, unsigned char *value,
                     int64_t *indicator) {
    // Both the column size and the buffer length are 16, the width of the GUID and key hash
    // columns. The indicator is also read at execution and must hold 16 by then.
    return driverOf(r).bindParameter(s, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BINARY, 16, 0, value,
                                     16, indicator);
}
SQLRETURN bindIntervals(Reader *r, SQLHSTMT s, SQLUSMALLINT n) {
    // The buffer is bound at its full capacity, while intervalsIndicator tells how many bytes of
    // it count for this row. fillWriterRow must set it before each execution.
    return driverOf(r).bindParameter(s, n, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY,
                                     static_cast<SQLULEN>(r->property.maxIntervalsLength), 0,
                                     r->intervalsBuffer.pointer, r->property.maxIntervalsLength,
                                     &r->intervalsIndicator);
}

// Binds the parameters (and columns) of one prepared statement. The
// statements are told apart by their handle.
bool bindStatement(Reader *r, SQLHSTMT s) {
    // A handle has to be stored in its slot of the reader before this runs, or no branch matches
    // and nothing is bound. Parameter numbers follow the question marks in each text; column
    // numbers follow the SELECT list.
    Area &a = areaOf(r);
    const DLDRIVEROdbc &d = driverOf(r);
    SQLRETURN rc = SQL_SUCCESS;
    // Keeps the first failure: once rc holds an error, later results are dropped. The later bind
    // calls still run, because each is evaluated as the argument.
    const auto ok = [&rc](SQLRETURN next) {
        if (SQL_SUCCEEDED(rc)) {
            rc = next;
        }
    };
    if (s == r->updateStateStatement) {
        ok(bindBigint(r, s, 1, &a.lastSequenceNumber));
        ok(bindIntervals(r, s, 2));
        ok(bindBinary(r, s, 3, a.virtualGuid, &a.guidIndicator));
        ok(bindBinary(r, s, 4, a.instanceKeyHash, &a.instanceKeyHashLength));
    } else if (s == r->insertStateStatement) {
        ok(bindBinary(r, s, 1, a.virtualGuid, &a.guidIndicator));
        ok(bindBinary(r, s, 2, a.instanceKeyHash, &a.instanceKeyHashLength));
        ok(bindBigint(r, s, 3, &a.lastSequenceNumber));
        ok(bindIntervals(r, s, 4));
    } else if (s == r->selectStateStatement) {
        // The fetched number lands in the same field that the update and insert send, so it must
        // be read before the next row is prepared for writing.
        ok(d.bindCol(s, 1, SQL_C_SBIGINT, &a.lastSequenceNumber, 0, nullptr));
        ok(bindBinary(r, s, 1, a.virtualGuid, &a.guidIndicator));
        ok(bindBinary(r, s, 2, a.instanceKeyHash, &a.instanceKeyHashLength));
    } else if (s == r->updateInstanceStatement) {
        ok(bindBigint(r, s, 1, &a.lastSourceTimestampSec));
        ok(bindBigint(r, s, 2, &a.lastSourceTimestampFrac));
        ok(bindBinary(r, s, 3, a.instanceTableKeyHash, &a.instanceTableKeyHashLength));
    } else if (s == r->insertInstanceStatement) {
        ok(bindBinary(r, s, 1, a.instanceTableKeyHash, &a.instanceTableKeyHashLength));
        ok(bindBigint(r, s, 2, &a.lastSourceTimestampSec));
        ok(bindBigint(r, s, 3, &a.lastSourceTimestampFrac));
    } else if (s == r->selectInstanceStatement) {
        ok(d.bindCol(s, 1, SQL_C_SBIGINT, &a.lastSourceTimestampSec, 0, nullptr));
        ok(d.bindCol(s, 2, SQL_C_SBIGINT, &a.lastSourceTimestampFrac, 0, nullptr));
        ok(bindBinary(r, s, 1, a.instanceTableKeyHash, &a.instanceTableKeyHashLength));
    } else if (s == r->selectLatestInstanceStatement) {
        // This query has no parameters, only result columns. Both columns report to one indicator,
        // which restoreInstanceEntry compares with SQL_NULL_DATA.
        ok(d.bindCol(s, 1, SQL_C_SBIGINT, &a.lastSourceTimestampSec, 0, &a.latestIndicator));
        ok(d.bindCol(s, 2, SQL_C_SBIGINT, &a.lastSourceTimestampFrac, 0, &a.latestIndicator));
    }
    if (!SQL_SUCCEEDED(rc)) {
        logOdbcError(r, s);
        return false;
    }
    return true;
}

// Binds again and executes a prepared statement; false (logged) on failure.
bool execute(Reader *r, SQLHSTMT s) {
    if (!bindStatement(r, s)) {
        return false;
    }
    // SQL_NO_DATA is what ODBC 3 reports for an UPDATE that matched no row. It passes as success,
    // so a true result does not prove that a row was changed.
    const SQLRETURN rc = driverOf(r).execute(s);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        logOdbcError(r, s);
        return false;
    }
    return true;
}

// SQL_CLOSE ends only the open result; the prepared text and the bindings stay. A SELECT left open
// would make the next execution of the same handle fail with an invalid cursor state.
void closeCursor(const Reader *r, SQLHSTMT s) {
    driverOf(r).freeStmt(s, SQL_CLOSE);
}

// Runs one text on the direct statement; its result is the caller's.
SQLRETURN executeDirect(Reader *r, char *text) {
    // The result code is taken before the cursor is closed, and closing leaves the handle ready
    // for the next text, including the query of the restore.
    const SQLRETURN rc = driverOf(r).execDirect(r->directStatement, sqlText(text), SQL_NTS);
    driverOf(r).freeStmt(r->directStatement, SQL_CLOSE);
    return rc;
}

// The slot is written only on success, so after a failure it keeps its earlier value.
bool allocate(Reader *r, void **statement) {
    Connection *c = connectionOf(r);
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(c->driver.allocStmt(c->connection, &s))) {
        logOdbcError(r, SQL_NULL_HSTMT);
        return false;
    }
    *statement = s;
    return true;
}

// Allocates, prepares and binds one statement over one table.
bool prepare(Reader *r, void **statement, const char *format, const char *table) {
    // The handle goes into the reader's slot first, for two reasons: bindStatement recognises it
    // by that slot, and finalizeOdbc can free it when a later step here fails.
    if (!allocate(r, statement)) {
        return false;
    }
    char text[kStatementSize];
    if (!fits(std::snprintf(text, sizeof text, format, table))) {
        return false;
    }
    if (!SQL_SUCCEEDED(driverOf(r).prepare(*statement, sqlText(text), SQL_NTS))) {
        logOdbcError(r, *statement);
        return false;
    }
    return bindStatement(r, *statement);
}

// The tables: dropped when not restoring (the instance table also when
// not ordered by source timestamp), then created when missing. Results are
// not checked: the objects may or may not exist.
bool createTables(Reader *r) {
    Area &a = areaOf(r);
    char text[kStatementSize];
    // Turns false only when the text did not fit; a failed DROP or CREATE still counts as done.
    // With restore set, for instance, CREATE TABLE fails on the existing table and its rows stay.
    const auto run = [&](int written) {
        if (!fits(written)) {
            return false;
        }
        (void)executeDirect(r, text);
        return true;
    };
    if (!r->property.restore) {
        if (!run(std::snprintf(text, sizeof text, kDropTable, a.stateTableName))) {
            return false;
        }
    }
    // The instance table survives only when restoring with order by source timestamp. A reader
    // that restores without that order drops it, so old timestamps cannot come back in a later run
    // that uses the order again.
    if (!r->property.restore || !bySourceTimestamp(r)) {
        if (!run(std::snprintf(text, sizeof text, kDropIndex, a.instanceTableName)) ||
            !run(std::snprintf(text, sizeof text, kDropTable, a.instanceTableName))) {
            return false;
        }
    }
    // Both 16s are the byte widths of the GUID and key hash columns, and must agree with the sizes
    // in bindBinary.
    if (!run(std::snprintf(text, sizeof text, kCreateStateTable, a.stateTableName, 16, 16,
                           static_cast<unsigned>(r->property.maxIntervalsLength)))) {
        return false;
    }
    if (bySourceTimestamp(r)) {
        if (!run(std::snprintf(text, sizeof text, kCreateInstanceTable, a.instanceTableName, 16)) ||
            !run(std::snprintf(text, sizeof text, kCreateIndex, a.instanceTableName,
                               a.instanceTableName))) {
            return false;
        }
    }
    return true;
}

bool prepareStatements(Reader *r) {
    Area &a = areaOf(r);
    if (!prepare(r, &r->updateStateStatement, kUpdateState, a.stateTableName) ||
        !prepare(r, &r->insertStateStatement, kInsertState, a.stateTableName) ||
        !prepare(r, &r->selectStateStatement, kSelectState, a.stateTableName)) {
        return false;
    }
    // When the order is not by source timestamp these slots stay null, which persistInstanceEntry
    // and restoreInstanceEntry take as the sign to do nothing and report success.
    if (bySourceTimestamp(r) &&
        (!prepare(r, &r->updateInstanceStatement, kUpdateInstance, a.instanceTableName) ||
         !prepare(r, &r->insertInstanceStatement, kInsertInstance, a.instanceTableName) ||
         !prepare(r, &r->selectInstanceStatement, kSelectInstance, a.instanceTableName) ||
         !prepare(r, &r->selectLatestInstanceStatement, kSelectLatestInstance,
                  a.instanceTableName))) {
        return false;
    }
    a.guidIndicator = 16;
    a.instanceKeyHashLength = 16;
    return true;
}

// The names depend only on the reader's GUID, so a reader that restarts with the same GUID finds
// its own tables. The prefixes RS and RI keep the state and the instance table apart.
void setTableNames(Reader *r) {
    Area &a = areaOf(r);
    char base32[29] = {};
    MIGRtpsGuid_toBase32(&r->readerGuid, base32);
    std::snprintf(a.stateTableName, sizeof a.stateTableName, "RS%s", base32);
    std::snprintf(a.instanceTableName, sizeof a.instanceTableName, "RI%s", base32);
}

// ---- the virtual writers' rows ----

void bindWriterKey(const Reader *r, const Writer *vw) {
    // Fills the key fields that all three state statements use. The GUID is stored in network byte
    // order, so its bytes in the table do not depend on the host; restoreRow converts them back.
    Area &a = areaOf(r);
    MIGRtpsGuid network{};
    MIGRtpsGuid_htoncopy(&network, &vw->virtualGuid);
    std::memcpy(a.virtualGuid, &network, sizeof a.virtualGuid);
    a.guidIndicator = 16;
    std::memset(a.instanceKeyHash, 0, sizeof a.instanceKeyHash);
    std::memcpy(a.instanceKeyHash, vw->instanceKeyHash.value, sizeof a.instanceKeyHash);
    a.instanceKeyHashLength = 16;
}

// A stored number above the taken one: taken and committed, for the
// writer and for this reader's reference (duplicates are decided by it).
void raiseTaken(Reader *r, Writer *vw, const REDASequenceNumber &sn) {
    // The position only ever rises: with 7 taken, a stored 5 changes nothing and a stored 9 moves
    // it to 9. An unknown position accepts whatever number is stored, even 0.
    if (REDASequenceNumber_compare(&sn, &vw->lastTakenVirtualSn) > 0 ||
        pavo::reda::snIsUnknown(vw->lastTakenVirtualSn)) {
        vw->lastTakenVirtualSn = sn;
        vw->lastCommittedVirtualSn = sn;
        PRESReaderQueueVirtualReader_raiseLastCommittedVirtualSn(r, vw, &sn);
    }
}

// The row's values: the intervals and the last number.
bool fillWriterRow(Reader *r, Writer *vw) {
    // Writes into the area and the interval buffer only; the caller executes the statement
    // afterwards. False means that the intervals did not go into the buffer, and then nothing may
    // be written.
    Area &a = areaOf(r);
    if (withAcknowledgement(r)) {
        REDABuffer buffer{0, r->intervalsBuffer.pointer};
        if (!REDASequenceNumberIntervalList_toBuffer(&vw->persistAppAckIntervals, &buffer,
                                                     r->property.maxIntervalsLength, 1, 0)) {
            PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                              "copy acknowledge intervals to buffer");
            return false;
        }
        // Sends only the bytes really filled, not the whole buffer.
        r->intervalsIndicator = buffer.length;
        REDASequenceNumber highest{0, 0};
        REDASequenceNumberIntervalList_findHighestContiguousNumber(&vw->persistAppAckIntervals,
                                                                   &highest);
        // This column holds just the gapless part. Numbers acknowledged beyond a gap are found in
        // the interval column alone.
        a.lastSequenceNumber = toBigint(highest);
        return true;
    }
    REDASequenceNumber last = vw->lastTakenVirtualSn;
    // An unknown number is stored as 0, because restoreRow refuses negative numbers as bad
    // contents.
    if (last.high < 0) { // unknown
        last = REDASequenceNumber{0, 0};
    }
    a.lastSequenceNumber = toBigint(last);
    // With nothing taken there is no interval to describe. A length of 0 stores an empty value,
    // not NULL.
    if (last.high == 0 && last.low == 0) {
        r->intervalsIndicator = 0;
        return true;
    }
    // One interval from 1 up to the last taken number. Taken up to 5 gives the record {0, 1, 0,
    // 5}, 16 bytes long.
    const int32_t record[4] = {0, 1, last.high, static_cast<int32_t>(last.low)};
    std::memcpy(r->intervalsBuffer.pointer, record, sizeof record);
    r->intervalsIndicator = kIntervalRecord;
    return true;
}

// A stored interval list as the decided contents allow: whole records, each
// ordered, all ascending and apart.
bool validIntervals(const unsigned char *bytes, int64_t length) {
    // A length that is no multiple of 16 means a cut record. Length 0 passes and stands for an
    // empty list.
    if (length % kIntervalRecord != 0) {
        return false;
    }
    REDASequenceNumber previous{0, 0};
    for (int64_t offset = 0; offset < length; offset += kIntervalRecord) {
        int32_t record[4];
        std::memcpy(record, bytes + offset, sizeof record);
        const REDASequenceNumber first{record[0], static_cast<uint32_t>(record[1])};
        const REDASequenceNumber last{record[2], static_cast<uint32_t>(record[3])};
        // Each first number must lie above the last number of the record before. After 1 to 5, a
        // record starting at 6 passes and one starting at 5 is refused. The first record has no
        // predecessor, so only its own order counts.
        if (REDASequenceNumber_compare(&first, &last) > 0 ||
            (offset > 0 && REDASequenceNumber_compare(&first, &previous) <= 0)) {
            return false;
        }
        previous = last;
    }
    return true;
}

// Logs and returns false, so that callers can return it directly.
bool badContents() {
    PRESLog_exception(kSubmodule, &MOX_LOG_ANY_FAILURE_s,
                      "create acknowledge intervals from buffer");
    return false;
}

// One restored row's intervals into the virtual writer.
bool restoreIntervals(Reader *r, Writer *vw) {
    // A NULL column carries no intervals: the writer's lists stay as they are and the restore goes
    // on.
    if (r->intervalsIndicator == SQL_NULL_DATA) {
        return true;
    }
    // The length is tested before validIntervals reads the bytes, because the driver reports a
    // value's full length even when it was cut to fit the buffer. A row stored under a larger
    // maxIntervalsLength is thus refused instead of being read past the end.
    if (r->intervalsIndicator < 0 || r->intervalsIndicator > r->property.maxIntervalsLength ||
        !validIntervals(reinterpret_cast<const unsigned char *>(r->intervalsBuffer.pointer),
                        r->intervalsIndicator)) {
        return badContents();
    }
    // The persisted list is replaced by this row's intervals, while appAckIntervals is merged and
    // keeps what it already had.
    REDASequenceNumberIntervalList_clear(&vw->persistAppAckIntervals);
    const REDABuffer stored{static_cast<int32_t>(r->intervalsIndicator),
                            r->intervalsBuffer.pointer};
    if (!REDASequenceNumberIntervalList_fromBuffer(&vw->persistAppAckIntervals, &stored)) {
        return badContents();
    }
    int changed = 0;
    if (!REDASequenceNumberIntervalList_merge(&vw->appAckIntervals, &changed,
                                              &vw->persistAppAckIntervals)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ADD_FAILURE_s,
                          "merge sequence number interval lists");
        return false;
    }
    // An empty list has no last interval, and then lastAckedVirtualSn is left unchanged.
    if (const REDASequenceNumberInterval *last =
            REDASequenceNumberIntervalList_getLastInterval(&vw->persistAppAckIntervals)) {
        vw->lastAckedVirtualSn = last->lastSn;
    }
    return true;
}

// One row of the restore query; false ends the restore.
bool restoreRow(Reader *r, const unsigned char *guid, SQLLEN guidIndicator, int64_t lastNumber) {
    // Any length but 16, NULL included, cannot be a GUID. A negative number would become a
    // negative high half, which this code treats as unknown.
    if (guidIndicator != 16 || lastNumber < 0) {
        return badContents();
    }
    MIGRtpsGuid network{};
    std::memcpy(&network, guid, sizeof network);
    MIGRtpsGuid virtualGuid{};
    MIGRtpsGuid_ntohcopy(&virtualGuid, &network);
    int32_t failCode = 0;
    // The writer is found or created in the list before its state is applied. Fail code 3 is
    // logged only as a warning, but it ends the restore like any other failure.
    Writer *vw = PRESReaderQueueVirtualWriterList_assertVirtualWriter(r->list, r, &failCode,
                                                                      &virtualGuid, 0);
    if (vw == nullptr) {
        if (failCode == 3) {
            PRESLog_warn(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        } else {
            PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
        }
        return false;
    }
    raiseTaken(r, vw, fromBigint(lastNumber));
    return !withAcknowledgement(r) || restoreIntervals(r, vw);
}

// A null slot is skipped and a freed one is set to null, so repeated calls do not drop a handle
// twice. A failed drop is logged and the slot is cleared all the same.
void freeStatement(Reader *r, void **statement) {
    if (*statement == nullptr) {
        return;
    }
    if (!SQL_SUCCEEDED(driverOf(r).freeStmt(*statement, SQL_DROP))) {
        logOdbcError(r, *statement);
    }
    *statement = nullptr;
}

} // namespace

extern "C" {

// Expects r->connection to be set already. Returns 1 on success; on failure it releases what it
// had set up through finalizeOdbc, which also clears the connection, and returns 0.
int PRESReaderQueueVirtualReader_initializeOdbc(Reader *r) {
    r->updateInstanceStatement = r->insertInstanceStatement = nullptr;
    r->selectInstanceStatement = r->selectLatestInstanceStatement = nullptr;
    // The default has to be in place before the buffer is allocated and the column is declared, as
    // both take their size from it.
    if (r->property.maxIntervalsLength == 0) {
        r->property.maxIntervalsLength = kDefaultIntervalsLength;
    }
    if (withAcknowledgement(r)) {
        // A buffer below 16 bytes could not hold even one interval.
        if (r->property.maxIntervalsLength < kIntervalRecord) {
            PRESLog_exception(kSubmodule, &MOX_LOG_UNEXPECTED_VALUE_sd, "maxIntervalsLength",
                              r->property.maxIntervalsLength);
            PRESReaderQueueVirtualReader_finalizeOdbc(r);
            return 0;
        }
        char *buffer = nullptr;
        if (!MOXOsapiHeap_allocateArray(&buffer, r->property.maxIntervalsLength, char)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              r->property.maxIntervalsLength, 1);
            PRESReaderQueueVirtualReader_finalizeOdbc(r);
            return 0;
        }
        r->intervalsBuffer = REDABuffer{r->property.maxIntervalsLength, buffer};
    } else {
        // Without acknowledgement a row has at most one interval, so the area's own storage is
        // enough and no heap is used. The length is forced to 16, which also makes the column
        // VARBINARY(16).
        Area &a = areaOf(r);
        r->intervalsBuffer =
            REDABuffer{kIntervalRecord, reinterpret_cast<char *>(a.defaultIntervals)};
        r->property.maxIntervalsLength = kIntervalRecord;
    }
    setTableNames(r);
    // The order matters: createTables runs its texts on the direct statement, and a driver may
    // look up the tables when a statement is prepared.
    if (!allocate(r, &r->directStatement) || !createTables(r) || !prepareStatements(r)) {
        PRESReaderQueueVirtualReader_finalizeOdbc(r);
        return 0;
    }
    return 1;
}

// Runs one query on the direct statement and applies each row through restoreRow. Returns 0 on the
// first failure; rows applied before it stay applied.
int PRESReaderQueueVirtualReader_restore(Reader *r) {
    Area &a = areaOf(r);
    char text[kStatementSize];
    const bool intervals = withAcknowledgement(r);
    if (!fits(std::snprintf(text, sizeof text, intervals ? kRestoreWithIntervals : kRestoreMinimum,
                            a.stateTableName))) {
        return 0;
    }
    const DLDRIVEROdbc &d = driverOf(r);
    SQLHSTMT s = r->directStatement;
    unsigned char guid[16] = {};
    SQLLEN guidIndicator = 0;
    int64_t lastNumber = 0;
    SQLLEN numberIndicator = 0;
    SQLRETURN rc = d.execDirect(s, sqlText(text), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
        rc = d.bindCol(s, 1, SQL_C_BINARY, guid, sizeof guid, &guidIndicator);
    }
    if (SQL_SUCCEEDED(rc)) {
        rc = d.bindCol(s, 2, SQL_C_SBIGINT, &lastNumber, 0, &numberIndicator);
    }
    if (SQL_SUCCEEDED(rc) && intervals) {
        // Rows are fetched into the same buffer that writes use, so each row must be taken over by
        // restoreIntervals before the next fetch.
        rc = d.bindCol(s, 3, SQL_C_BINARY, r->intervalsBuffer.pointer,
                       r->property.maxIntervalsLength, &r->intervalsIndicator);
    }
    if (!SQL_SUCCEEDED(rc)) {
        logOdbcError(r, s);
        closeCursor(r, s);
        return 0;
    }
    int result = 1;
    for (;;) {
        rc = d.fetch(s);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!SQL_SUCCEEDED(rc)) {
            logOdbcError(r, s);
            result = 0;
            break;
        }
        // For a NULL the driver leaves the variable untouched, so without this the number of the
        // previous row would be used again.
        if (numberIndicator == SQL_NULL_DATA) {
            lastNumber = 0;
        }
        if (!restoreRow(r, guid, guidIndicator, lastNumber)) {
            result = 0;
            break;
        }
    }
    closeCursor(r, s);
    // The columns are bound to local variables of this function. Without unbinding, a later fetch
    // on this handle would write to stack memory that is gone.
    d.freeStmt(s, SQL_UNBIND);
    a.guidIndicator = 16;
    a.instanceKeyHashLength = 16;
    return result;
}

// Also serves as the cleanup for a failed initialization. A null connection marks a reader that is
// already finalized, so a second call returns at once.
void PRESReaderQueueVirtualReader_finalizeOdbc(Reader *r) {
    if (r == nullptr || r->connection == nullptr) {
        return;
    }
    for (void **statement :
         {&r->directStatement, &r->updateStateStatement, &r->insertStateStatement,
          &r->selectStateStatement, &r->updateInstanceStatement, &r->insertInstanceStatement,
          &r->selectInstanceStatement, &r->selectLatestInstanceStatement}) {
        freeStatement(r, statement);
    }
    // Cleared only after the statements are dropped, since freeing them goes through the
    // connection's driver. The connection itself is not closed here.
    r->connection = nullptr;
    // Only a heap buffer is freed; defaultIntervals is part of the list's area.
    if (r->intervalsBuffer.pointer != nullptr &&
        r->intervalsBuffer.pointer != reinterpret_cast<char *>(areaOf(r).defaultIntervals)) {
        MOXOsapiHeap_freeArray(r->intervalsBuffer.pointer);
    }
    r->intervalsBuffer = REDABuffer{0, nullptr};
}

// Writes one row for the writer: an insert when update is 0, otherwise an update. Returns 1 also
// when persistence is unsupported or the update is held back by the checkpoint frequency, so 1
// does not mean that a row was written.
int PRESReaderQueueVirtualReader_persistVirtualWriter(Reader *r, Writer *vw, int32_t update) {
    if (!PRESReaderQueueVirtualReader_supportStatePersistence(r)) {
        return 1;
    }
    PRESReaderQueueVirtualWriterRef *ref = pavo::pres::vwl::findRef(r, vw->virtualGuid);
    if (ref == nullptr) {
        PRESLog_fatal(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE);
        MOXLog_onAssertBreakpoint(nullptr, nullptr);
        return 0;
    }
    if (update) {
        // Only every checkpointFrequency-th update reaches the database. With 3, the first two
        // calls return early and the third writes and starts the count again; with 0 or 1 each
        // call writes. Inserts are never held back.
        if (++ref->updateCount < r->property.checkpointFrequency) {
            return 1;
        }
        ref->updateCount = 0;
    }
    bindWriterKey(r, vw);
    if (!fillWriterRow(r, vw)) {
        return 0;
    }
    SQLHSTMT s = update ? r->updateStateStatement : r->insertStateStatement;
    return execute(r, s) ? 1 : 0;
}

// Reads the row for the writer's GUID and key hash. A missing row is a success with found at 0; a
// return of 0 is kept for database errors.
int PRESReaderQueueVirtualReader_restoreVirtualWriter(Reader *r, Writer *vw, int32_t *found) {
    if (found != nullptr) {
        *found = 0;
    }
    if (!PRESReaderQueueVirtualReader_supportStatePersistence(r)) {
        return 1;
    }
    bindWriterKey(r, vw);
    SQLHSTMT s = r->selectStateStatement;
    if (!execute(r, s)) {
        return 0;
    }
    const SQLRETURN rc = driverOf(r).fetch(s);
    if (rc == SQL_NO_DATA) {
        closeCursor(r, s);
        return 1;
    }
    if (!SQL_SUCCEEDED(rc)) {
        logOdbcError(r, s);
        closeCursor(r, s);
        return 0;
    }
    if (found != nullptr) {
        *found = 1;
    }
    // The fetch has put the number into the area. It can only raise the writer's position, never
    // take it back.
    raiseTaken(r, vw, fromBigint(areaOf(r).lastSequenceNumber));
    closeCursor(r, s);
    return 1;
}

int PRESReaderQueueVirtualReader_persistInstanceEntry(
    Reader *r, const PRESReaderQueueVirtualReaderInstanceEntry *entry, int32_t update) {
    if (!PRESReaderQueueVirtualReader_supportStatePersistence(r) ||
        r->insertInstanceStatement == nullptr) {
        return 1;
    }
    Area &a = areaOf(r);
    // The instance statements use key fields of their own, apart from those of the state
    // statements.
    std::memcpy(a.instanceTableKeyHash, entry->keyHash, sizeof a.instanceTableKeyHash);
    a.instanceTableKeyHashLength = 16;
    a.lastSourceTimestampSec = entry->lastSourceTimestamp.sec;
    a.lastSourceTimestampFrac = entry->lastSourceTimestamp.frac;
    return execute(r, update ? r->updateInstanceStatement : r->insertInstanceStatement) ? 1 : 0;
}

int PRESReaderQueueVirtualReader_restoreInstanceEntry(
    Reader *r, PRESReaderQueueVirtualReaderInstanceEntry *entry, int32_t *found) {
    if (found != nullptr) {
        *found = 0;
    }
    if (!PRESReaderQueueVirtualReader_supportStatePersistence(r) ||
        r->selectInstanceStatement == nullptr) {
        return 1;
    }
    Area &a = areaOf(r);
    // An entry without a key hash asks for the latest timestamp over all instances; that query
    // ignores the key copied below.
    const bool latest = entry->keyHashLength == 0;
    std::memcpy(a.instanceTableKeyHash, entry->keyHash, sizeof a.instanceTableKeyHash);
    a.instanceTableKeyHashLength = 16;
    a.latestIndicator = 0;
    SQLHSTMT s = latest ? r->selectLatestInstanceStatement : r->selectInstanceStatement;
    if (!execute(r, s)) {
        return 0;
    }
    const SQLRETURN rc = driverOf(r).fetch(s);
    if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) {
        logOdbcError(r, s);
        closeCursor(r, s);
        return 0;
    }
    // The entry keeps its timestamp when no row was found, or when the latest query returned NULL;
    // found then stays 0.
    if (rc != SQL_NO_DATA && (!latest || a.latestIndicator != SQL_NULL_DATA)) {
        entry->lastSourceTimestamp.sec = a.lastSourceTimestampSec;
        entry->lastSourceTimestamp.frac = static_cast<uint32_t>(a.lastSourceTimestampFrac);
        if (found != nullptr) {
            *found = 1;
        }
    }
    closeCursor(r, s);
    return 1;
}

} // extern "C"
