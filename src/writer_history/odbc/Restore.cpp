// Restore at start-up of a database writer history whose rows an earlier
// run stored: the crypto tokens of the WH row, the instance statistics and
// deadlines, the sequence numbers, the removal of an unfinished coherent
// change, the pruning to the writer's current limits, the end-of-set
// marker, and the in-memory state or the virtual writers' summaries.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common_plugin/Common.h"
#include "odbc/OdbcOps.h"
#include "osapi/osapi_heap.h"
#include "reda/guards.hpp"
#include "writer_history/writer_history_remoteReader.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

// Rows of this kind close a coherent set. The restore treats them apart: they belong to no
// instance, skip the key hash check, and stop the search for an unfinished coherent change.
constexpr int kKindCoherentSetEnd = 4;
// Placeholder left in the first available numbers while stored rows may still be deleted;
// restoreHistory finds it there and computes the real value afterwards.
constexpr REDASequenceNumber kUnknown{-1, 0xFFFFFFFFu};

// Direct execution on hStmt (the autocommit connection): the text is
// formatted into a 1024-byte buffer, columns and parameters are bound
// before each query and dropped after it.
class Direct {
  public:
    // The statement handle is the history's own, so two Direct objects on one history share its
    // bindings and its cursor. A query must be fetched and closed before another object starts
    // one, and each sequence drops old bindings before it binds its own.
    Direct(WriterHistoryOdbc *h, const char *fn) : h_(h), fn_(fn), st_(h->statementContext.hStmt) {}

    // "sql string too long" when the text does not fit.
    [[gnu::format(printf, 2, 3)]] bool text(const char *format, ...) {
        // vsnprintf returns the length the whole text needs, so a result equal to the buffer size
        // is already one too long: 1023 characters fit with the terminator, 1024 do not. Running a
        // cut text could lose a WHERE clause, hence the refusal.
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(sql_, sizeof sql_, format, args);
        va_end(args);
        if (n < 0 || static_cast<size_t>(n) >= sizeof sql_) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "sql string too long");
            return false;
        }
        return true;
    }
    // Drops column and parameter bindings but leaves an open cursor open; close() is the separate
    // step for that. The driver keeps the bound addresses, many of them locals of the caller, and
    // a later fetch would write through them if they stayed.
    bool unbind(const char *action = "unbind columns") {
        return check(odbc(h_).freeStmt(st_, SQL_UNBIND), action) &&
               check(odbc(h_).freeStmt(st_, SQL_RESET_PARAMS), action);
    }
    bool close() { return check(odbc(h_).freeStmt(st_, SQL_CLOSE), "close cursor"); }
    // The driver stores value and indicator and writes to them at fetch time, so both must live
    // until unbind(). Callers pass length 0 for fixed-size C types, where ODBC ignores it. With a
    // null indicator, fetching an SQL NULL is an error.
    bool column(int n, int16_t cType, void *value, int64_t length, SQLLEN *indicator,
                const char *action) {
        return check(odbc(h_).bindCol(st_, static_cast<SQLUSMALLINT>(n), cType, value,
                                      static_cast<SQLLEN>(length), indicator),
                     action);
    }
    // The value is read through its address when the statement runs, not here, so it must stay
    // alive and hold the wanted value at execute(). Binding may come before or after text(), since
    // it belongs to the handle and not to the text.
    bool parameter(int n, int16_t cType, int16_t sqlType, void *value, int64_t length,
                   SQLLEN *indicator, const char *action) {
        return check(odbc(h_).bindParameter(st_, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT,
                                            cType, sqlType,
                                            static_cast<SQLULEN>(length > 0 ? length : 0), 0, value,
                                            static_cast<SQLLEN>(length), indicator),
                     action);
    }
    // No data counts as success here because ODBC reports it for an UPDATE or DELETE that touches
    // no row, such as the sample state reset when the rows already have the wanted state.
    bool execute(const char *action) {
        return check(odbc(h_).execDirect(st_, reinterpret_cast<SQLCHAR *>(sql_), SQL_NTS), action,
                     true);
    }
    // 1 a row, 0 none (an error unless noDataOk), -1 a failure; a failed
    // fetch closes the cursor.
    int fetch(const char *action, bool noDataOk) {
        // A result of 0 leaves the cursor open, so the caller still has to close it; after -1 it
        // is already closed.
        const int rc = odbc(h_).fetch(st_);
        if (!WriterHistoryOdbc_checkStatement(h_, rc, st_, noDataOk ? 1 : 0, fn_, action)) {
            odbc(h_).freeStmt(st_, SQL_CLOSE);
            return -1;
        }
        return rc == SQL_NO_DATA ? 0 : 1;
    }

  private:
    bool check(int rc, const char *action, bool noDataOk = false) {
        return WriterHistoryOdbc_checkStatement(h_, rc, st_, noDataOk ? 1 : 0, fn_, action) != 0;
    }

    WriterHistoryOdbc *h_;
    const char *fn_;
    void *st_;
    char sql_[WRITER_HISTORY_ODBC_SQL_TEXT_SIZE] = {};
};

// A single row of a direct query: executed, fetched (no data an error), closed.
bool queryRow(Direct &d, const char *execute, const char *fetch) {
    // The columns must be bound beforehand; their values stay in the caller's variables after the
    // cursor is closed. A COUNT, MIN or MAX without GROUP BY yields one row even on an empty
    // table, and a missing WH row for this writer makes the query fail.
    if (!d.execute(execute)) {
        return false;
    }
    if (d.fetch(fetch, false) != 1) {
        return false;
    }
    return d.close();
}

bool commitNow(WriterHistoryOdbc *h, const char *fn) {
    // A failed commit is rolled back at once, so the next step does not continue inside the
    // transaction that failed.
    if (commit(h, fn)) {
        return true;
    }
    rollback(h);
    return false;
}

// The deletion of one stored sample, committed on its own.
bool deleteRow(WriterHistoryOdbc *h, const REDASequenceNumber &sn, const char *fn,
               const char *action) {
    // The prepared delete works on the number in row.targetSn, so that field is overwritten by
    // each deletion. Callers that use it for a select of their own set it again before they run
    // that select.
    h->row.targetSn = WriterHistoryOdbcRow_snToBigint(&sn);
    if (!execManual(h, h->statements.deleteSampleStmt, fn, action)) {
        rollback(h);
        return false;
    }
    if (!commitNow(h, fn)) {
        return false;
    }
    // The count is lowered after the commit has succeeded, so it follows the committed rows. The
    // later pruning relies on this: with 10 rows and 2 removed as an unfinished change, a limit of
    // 5 gives an excess of 3, not 5.
    setSampleCount(h, h->sampleCount - 1);
    return true;
}

// Deletes up to *excess of the rows a prepared select gives, in its order.
bool deleteRowsOf(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, int64_t *excess,
                  const char *fn, const char *selectAction, const char *fetchAction) {
    // The excess is both input and output, which lets a caller go on with a second, wider select.
    // With an excess of 3 and a select that gives 2 rows, the call succeeds and leaves 1. Running
    // out of rows is not an error.
    if (!execQuery(h, st, fn, selectAction)) {
        return false;
    }
    while (*excess > 0) {
        const int rc = odbc(h).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn, fetchAction)) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&h->row, &h->row.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        // The number is copied out of the row storage, because the next fetch writes the same
        // fields. The select's cursor stays open while the deletion runs and commits on another
        // statement.
        const REDASequenceNumber sn = h->row.sample.parent.generatorSample.sn;
        if (!deleteRow(h, sn, fn, "delete sample")) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        --*excess;
    }
    return closeCursor(h, st, fn);
}

bool isSet(const REDASequenceNumber &sn) {
    return !isUnknown(sn);
}

// The samples in sequence-number order into the in-memory state.
class InMemoryLoad {
  public:
    InMemoryLoad(WriterHistoryOdbc *h, REDAWorker *worker) : h_(h), worker_(worker) {}

    // Instances are loaded before samples, since a sample is attached to an instance that must
    // already be in the cache. The samples are then read in one pass, each fetch filling the
    // history's row storage and sample() linking the result.
    bool run() {
        if (keyed(h_) && !instances()) {
            return false;
        }
        Direct d(h_, kFn);
        WriterHistoryOdbcRowStorage &r = h_->row;
        if (!d.unbind() ||
            !d.text("SELECT sn, virtual_sn,virtual_guid,%skind,source_timestamp,writer_timestamp_"
                    "sec,writer_timestamp_frac FROM WS%s ORDER BY sn ASC",
                    keyed(h_) ? "instance_key_hash, " : "", h_->writerId)) {
            return false;
        }
        // The column numbers are counted up because a keyed history selects one column more. The
        // kind is column 5 with the key hash and column 4 without it, and the columns after it
        // shift in the same way.
        int n = 1;
        bool ok =
            d.column(n++, SQL_C_SBIGINT, &r.fetchedSn, 0, nullptr, "bind sn column") &&
            d.column(n++, SQL_C_SBIGINT, &r.fetchedVirtualSn, 0, nullptr,
                     "bind virtualSn column") &&
            d.column(n++, SQL_C_BINARY, &r.sample.virtualGuid, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE,
                     &virtualGuidLength_, "bind virtual_guid column");
        if (ok && keyed(h_)) {
            ok = d.column(n++, SQL_C_BINARY, &r.sample.parent.generatorSample.keyHash,
                          WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE, &keyHashLength_,
                          "bind instance_key_hash column");
        }
        ok = ok &&
             d.column(n++, SQL_C_SLONG, &r.sample.parent.kind, 0, nullptr, "bind kind column") &&
             d.column(n++, SQL_C_SBIGINT, &r.fetchedSourceTimestamp, 0, nullptr,
                      "bind source_timestamp column") &&
             d.column(n++, SQL_C_SBIGINT, &r.fetchedWriterTimestampSec, 0, nullptr,
                      "bind writer_timestamp_sec column") &&
             d.column(n++, SQL_C_SBIGINT, &r.fetchedWriterTimestampFrac, 0, nullptr,
                      "bind writer_timestamp_frac column") &&
             d.execute("select samples");
        if (!ok) {
            return false;
        }
        for (;;) {
            const int row = d.fetch("fetch sn", true);
            if (row < 0) {
                return false;
            }
            if (row == 0) {
                break;
            }
            if (!sample()) {
                d.close();
                return false;
            }
        }
        // The bindings are dropped before this object ends, because the two length indicators
        // given to the driver are its members.
        return d.close() && d.unbind();
    }

  private:
    // Fills the instance cache from the stored instance rows and places each instance in the list
    // of its state. One bad row ends the whole load, with the cursor closed.
    bool instances() {
        WriterHistoryOdbcStatement &st = h_->statements.getInstancesStmt;
        if (!execQuery(h_, st, kFn, "execute select instances statement")) {
            return false;
        }
        for (;;) {
            const int rc = odbc(h_).fetch(st.handle);
            if (!WriterHistoryOdbc_checkStatement(h_, rc, st.handle, 1, kFn, "fetch instance")) {
                odbc(h_).freeStmt(st.handle, SQL_CLOSE);
                return false;
            }
            if (rc == SQL_NO_DATA) {
                break;
            }
            if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(&h_->row, &h_->row.instance)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance bigints");
                odbc(h_).freeStmt(st.handle, SQL_CLOSE);
                return false;
            }
            WriterHistoryOdbcInstance *i = nullptr;
            if (WriterHistoryOdbcPlugin_instanceCacheAdd(&i, h_, 0, nullptr, nullptr, 0, worker_) !=
                kOk) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add instance to cache");
                odbc(h_).freeStmt(st.handle, SQL_CLOSE);
                return false;
            }
            // The count starts at zero because sample() raises it once per loaded row; a stored
            // count kept here would be counted twice. Until its first sample arrives, the instance
            // waits in an empty list if the history has such lists.
            i->sampleCount = 0;
            toStateList(i);
            if (emptyLists(h_)) {
                WriterHistoryOdbc_moveToEmptyList(h_, i);
            }
        }
        return closeCursor(h_, st, kFn);
    }

    // The tail of the state-order list of the instance's state.
    void toStateList(WriterHistoryOdbcInstance *i) {
        // Registration is tested first, so an instance both disposed and unregistered goes to the
        // unregistered list, the same split the instance statistics use. The node is taken out of
        // its present list before it is added, since it can be in one list at a time.
        REDAInlineList *list = !i->registered ? &h_->unregisteredInstanceList
                               : i->disposed  ? &h_->disposedInstanceList
                                              : &h_->instanceList;
        if (i->instanceNode.list != nullptr) {
            REDAInlineList_removeNodeEA(i->instanceNode.list, &i->instanceNode);
        }
        REDAInlineList_addNodeToBackEA(list, &i->instanceNode);
    }

    // Links the row just fetched into the sample list, the virtual writers and its instance. Until
    // the sample list holds the info, a failure gives it back; after that the list refers to it,
    // so later failures leave it in place.
    bool sample() {
        WriterHistoryOdbcRowStorage &r = h_->row;
        const int32_t kind = r.sample.parent.kind;
        // The length is checked because a short hash would leave octets of an earlier row in the
        // buffer and could attach the sample to another instance. The end marker is exempt, as it
        // is attached to none.
        if (keyed(h_) && kind != kKindCoherentSetEnd &&
            !WriterHistoryOdbcRow_keyHashFits(keyHashLength_,
                                              &r.sample.parent.generatorSample.keyHash)) {
            return false;
        }
        // The end marker uses the info embedded in the history and takes nothing from the pool.
        // For this reason release() compares addresses first: giving the embedded one to the pool
        // would corrupt it.
        WriterHistoryOdbcSampleInfo *info =
            kind == kKindCoherentSetEnd
                ? &h_->ownSampleInfo
                : static_cast<WriterHistoryOdbcSampleInfo *>(
                      REDAFastBufferPool_getBufferWithSize(h_->sampleInfoPool, -1));
        if (info == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_GET_FAILURE_s, "instance sample info");
            return false;
        }
        *info = WriterHistoryOdbcSampleInfo{};
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            release(info);
            return false;
        }
        const MIGGeneratorSample &g = r.sample.parent.generatorSample;
        info->sn = g.sn;
        info->kind = kind;
        info->writerTimestamp = r.sample.parent.writerTimestamp;
        // Only a whole GUID names another writer, as in the summaries.
        MIGRtpsGuid virtualGuid = h_->writerGuid;
        if (virtualGuidLength_ == WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE) {
            MIGRtpsGuid_ntohcopy(&virtualGuid, &r.sample.virtualGuid);
        }
        // The node is appended without a search for its place, which keeps the list sorted because
        // the query delivers ascending numbers. Without that ORDER BY the skip list would be out
        // of order.
        if (REDASkiplist_addNonExistingNodeAtEndEA(&h_->sampleInfoList, info, 0, 0) == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "assert node in sampleInfoList");
            release(info);
            return false;
        }
        virtualSamples(info, virtualGuid, g.virtualSn);
        // The end marker ends here: it counts as a sample of its writer and has been entered for
        // the virtual writers, but it must not raise any instance's sample count.
        if (kind == kKindCoherentSetEnd) {
            return true;
        }
        // Without a key, the instance is the one in the row storage, which restoreHistory
        // registered before the samples. With a key, the pointer is replaced by the cached
        // instance found under the hash in host byte order.
        WriterHistoryOdbcInstance *i = &h_->row.instance;
        if (keyed(h_)) {
            MIGRtpsKeyHash host{};
            MIGRtpsKeyHash_ntohcopy(&host, &g.keyHash);
            if (WriterHistoryOdbcPlugin_instancePresent(&i, h_, &host, worker_) != kOk) {
                WriterHistoryLog_fatal(&MOX_LOG_ADD_FAILURE_s, "instance");
                return false;
            }
        }
        ++i->sampleCount;
        WriterHistoryOdbc_leaveEmptyList(i);
        REDAInlineList_addNodeToBackEA(&i->sampleInfoList, &info->node);
        info->instance = i;
        if (h_->writerDepthInForce) {
            WriterHistoryOdbc_updateInstanceLowestDurabilityDepthVirtualSampleInfoOnAddingSample(
                h_, info);
        }
        // The instance moves to the back of its list with each of its samples, so the lists end up
        // ordered by newest sample. For samples 1 of A, 2 of B and 3 of A the order is B, then A.
        if (keyed(h_)) {
            toStateList(i);
        }
        return true;
    }

    // Each sample is entered under the history's own GUID with its own number. One written for
    // another virtual writer gets a second entry: number 7 with virtual number 3 is entered as 7
    // and 7 for this writer and as 7 and 3 for the other. A failed entry is logged and the load
    // goes on.
    void virtualSamples(WriterHistoryOdbcSampleInfo *info, const MIGRtpsGuid &virtualGuid,
                        const REDASequenceNumber &virtualSn) {
        WriterHistoryVirtualWriterList *list = h_->virtualWriterList;
        if (list == nullptr) {
            return;
        }
        const REDASequenceNumber sn = info->sn;
        if (!WriterHistoryVirtualWriterList_addVirtualSample(
                list, &info->virtualSample, &sn, &sn, &h_->writerGuid, 1, 1, info, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ADD_FAILURE_s, "virtual sample");
        }
        if (!guidEqual(virtualGuid, h_->writerGuid)) {
            if (!WriterHistoryVirtualWriterList_addVirtualSample(list, &info->secondVirtualSample,
                                                                 &sn, &virtualSn, &virtualGuid, 1,
                                                                 1, info, worker_)) {
                WriterHistoryLog_fatal(&MOX_LOG_ADD_FAILURE_s, "virtual sample");
            }
        } else if (h_->remoteReaderManager != nullptr) {
            // A sample under the writer's own GUID exists, so its virtual writer may not be
            // skipped. ownSamples() reaches the same decision by query when the samples are not
            // held in memory.
            h_->remoteReaderManager->skipOwnVirtualWriter = 0;
        }
    }

    void release(WriterHistoryOdbcSampleInfo *info) {
        if (info != &h_->ownSampleInfo) {
            REDAFastBufferPool_returnBuffer(h_->sampleInfoPool, info);
        }
    }

    static constexpr const char *kFn = "WriterHistoryOdbcRestore_restoreSamples";
    WriterHistoryOdbc *h_;
    REDAWorker *worker_;
    SQLLEN virtualGuidLength_ = 0;
    SQLLEN keyHashLength_ = 0;
};

// The samples, in the order of their steps.
class SampleRestore {
  public:
    SampleRestore(WriterHistoryOdbc *h, REDAWorker *worker) : h_(h), worker_(worker), d_(h, kFn) {}

    // Counts the rows, derives the sequence numbers from the WH row and the newest sample, brings
    // the table within its limits, and then builds either the in-memory state or the summaries.
    // The last part must follow the deletions, or it would describe rows that are gone.
    bool run() {
        uint32_t count = 0;
        if (!d_.unbind() || !d_.close() || !d_.text("SELECT COUNT(*) FROM WS%s", h_->writerId) ||
            !d_.column(1, SQL_C_ULONG, &count, 0, nullptr, "bind sampleCount column") ||
            !queryRow(d_, "count number of samples", "fetch number of samples")) {
            return false;
        }
        setSampleCount(h_, static_cast<int32_t>(count));
        if (count == 0) {
            if (!emptyTable()) {
                return false;
            }
        } else if (!storedSamples()) {
            return false;
        }
        // The count is tested again because the removal of an unfinished change and the pruning
        // may have emptied the table. MIN(sn) over no rows is NULL, and the query in
        // virtualWriters() has no indicator to receive it.
        if (!inMemoryState(h_) && h_->sampleCount > 0 && !summaries()) {
            return false;
        }
        if (inMemoryState(h_)) {
            InMemoryLoad load(h_, worker_);
            if (!load.run()) {
                return false;
            }
        }
        // All restored numbers lie below nextSn, so starting both limits there treats no restored
        // sample as non-reclaimable or non-elapsed. With 41 as the highest number handed out, both
        // start at 42.
        h_->firstNonReclaimableSn = h_->nextSn;
        h_->firstNonElapsedSn = h_->nextSn;
        h_->firstNonReclaimableSampleInfo = nullptr;
        return true;
    }

  private:
    // The WH row's last available number and source timestamp.
    bool writerHistoryRow() {
        // Leaves both values in the row storage and changes nothing else in the history.
        // emptyTable() takes over the number and the timestamp, while storedSamples() uses the
        // number alone and has its timestamp from the newest sample.
        WriterHistoryOdbcRowStorage &r = h_->row;
        if (!d_.unbind() ||
            !d_.text("SELECT last_available_sn,last_source_timestamp FROM WH WHERE id='%s'",
                     h_->writerId) ||
            !d_.column(1, SQL_C_SBIGINT, &r.fetchedLastAvailableSn, 0, nullptr,
                       "bind last_available_sn column") ||
            !d_.column(2, SQL_C_SBIGINT, &r.fetchedLastSourceTimestamp, 0, nullptr,
                       "bind last_source_timestamp column") ||
            !queryRow(d_, "select the last available sn", "fetch the last available sn")) {
            return false;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToWh(&r)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy WH bigints");
            return false;
        }
        return true;
    }

    // A stored number outside what readers take (a damaged file) would make
    // the next number wrap below the stored ones, or number the samples
    // negatively: the restore fails.
    static bool storedNumberUsable(const REDASequenceNumber &sn, const char *what) {
        if (snUsable(sn)) {
            return true;
        }
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                           "stored %s %lld outside 0 to 0x7FFFFFFF00000000", what,
                                           static_cast<long long>(snToInt64(sn)));
        return false;
    }

    // nextSn is above every number handed out: the newest stored, the WH
    // row's last available, and the configured first number when set.
    bool nextSn(const REDASequenceNumber &stored) {
        if (!storedNumberUsable(stored, "sample number") ||
            !storedNumberUsable(h_->row.lastAvailableSn, "last available sample number")) {
            return false;
        }
        // The largest of three candidates wins. With 40 the newest stored and 45 in the WH row,
        // the next number is 46; a configured first number of 100 raises it to 100, while one of
        // 20 is ignored with a warning.
        REDASequenceNumber next = snPlusOne(stored);
        const REDASequenceNumber whNext = snPlusOne(h_->row.lastAvailableSn);
        if (snLess(next, whNext)) {
            next = whNext;
        }
        const REDASequenceNumber &initial = h_->property.initialSn;
        if (isSet(initial)) {
            if (snLess(next, initial)) {
                next = initial;
            } else {
                WriterHistoryLog_warn(&MOX_LOG_ANY_s,
                                      "initial_virtual_sequence_number QoS setting cannot be set. "
                                      "Samples having greater or equal sequence number have been "
                                      "restored.");
            }
        }
        h_->nextSn = next;
        return true;
    }

    // The WH row outlives the samples, so numbering goes on from it: with 45 as its last available
    // number, both the next and the first available number become 46. As these are known,
    // restoreHistory does not compute the first one.
    bool emptyTable() {
        if (!writerHistoryRow()) {
            return false;
        }
        h_->lastAvailableSn = h_->row.lastAvailableSn;
        h_->lastSourceTimestamp = h_->row.lastAvailableSourceTimestamp;
        if (!nextSn(h_->lastAvailableSn)) {
            return false;
        }
        h_->firstAvailableSn = h_->nextSn;
        h_->firstAvailableSnForRoom = h_->nextSn;
        h_->coherentSetEndMarker = nullptr;
        return true;
    }

    // Every stored number an integer: the driver would read any other value
    // as a number that no later statement on the row matches. Only SQLite
    // stores a value of another type in an integer column (and only it has
    // typeof); other databases refuse it when it is written.
    bool integerNumbers() {
        if (h_->connection->dbmsKind != WRITER_HISTORY_ODBC_DBMS_KIND_SQLITE) {
            return true;
        }
        uint32_t others = 0;
        if (!d_.unbind() ||
            !d_.text("SELECT COUNT(*) FROM WS%s WHERE typeof(sn) != 'integer'", h_->writerId) ||
            !d_.column(1, SQL_C_ULONG, &others, 0, nullptr, "bind sn type count column") ||
            !queryRow(d_, "count samples of other sn types", "fetch count of other sn types")) {
            return false;
        }
        if (others != 0) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE,
                                               "stored sample number not an integer in %u rows",
                                               static_cast<unsigned>(others));
            return false;
        }
        return true;
    }

    bool storedSamples() {
        WriterHistoryOdbcRowStorage &r = h_->row;
        // This check comes before anything that deletes, because the deletions find their rows by
        // number.
        if (!integerNumbers()) {
            return false;
        }
        // Puts every stored sample into one state, acknowledged by the application, whatever the
        // earlier run had recorded. The WHERE clause leaves rows that already match untouched, so
        // a second restore need not rewrite the table.
        if (!d_.unbind() ||
            !d_.text("UPDATE WS%s SET sample_state=%d, is_appack=1 WHERE sample_state!=%d or "
                     "is_appack=0",
                     h_->writerId, WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE,
                     WRITER_HISTORY_ODBC_SAMPLE_STATE_KEEP_IF_POSSIBLE) ||
            !d_.execute("reset samplestate") || !d_.close() || !commitGrouped()) {
            return false;
        }
        if (!d_.unbind() ||
            !d_.text("SELECT sn,source_timestamp FROM WS%s ORDER BY sn DESC LIMIT 1",
                     h_->writerId) ||
            !d_.column(1, SQL_C_SBIGINT, &r.fetchedSn, 0, nullptr, "bind sn column") ||
            !d_.column(2, SQL_C_SBIGINT, &r.fetchedSourceTimestamp, 0, nullptr,
                       "bind source_timestamp column") ||
            !queryRow(d_, "select last sn and timestamp", "fetch last sn and timestamp")) {
            return false;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            return false;
        }
        // The newest number is copied out because the row storage is filled again by the queries
        // that follow.
        const REDASequenceNumber newest = r.sample.parent.generatorSample.sn;
        h_->lastSourceTimestamp = r.sample.parent.generatorSample.sourceTimestamp;
        if (!writerHistoryRow()) {
            return false;
        }
        // The next number is fixed before any row is deleted. Derived afterwards from the rows
        // left, it could fall back and give a number of a deleted sample to a new one.
        if (!nextSn(newest)) {
            return false;
        }
        // The first available number stays unknown for now, because the steps below may delete the
        // oldest rows.
        h_->firstAvailableSn = kUnknown;
        h_->firstAvailableSnForRoom = kUnknown;
        h_->nonReclaimableCount = -1;
        h_->protocolUnackedCount = -1;
        h_->inconsistent = 1;
        // The order matters. Rows of an unfinished change go first, so that they do not push
        // complete samples over a limit, and the end marker is read last, because pruning may have
        // deleted its row.
        return unfinishedCoherentChange() && prune() && endMarker();
    }

    // Where every statement commits by itself there is nothing left to commit; otherwise the
    // pending change is committed now.
    bool commitGrouped() { return commitsEach(h_) || commitNow(h_, kFn); }

    // The newest samples of a coherent change whose end marker never came
    // go; the next number stays.
    bool unfinishedCoherentChange() {
        WriterHistoryOdbcRowStorage &r = h_->row;
        // Each pass looks at the newest row left and deletes it if it belongs to a set. With
        // sample 10 outside any set, 11 and 12 in a set starting at 11, and no end marker, 12 and
        // 11 go and the search stops at 10. An end marker as the newest row stops it at once.
        bool numbersKept = false;
        bool deleted = false;
        REDASequenceNumber lastDeleted{};
        for (;;) {
            if (!d_.unbind() ||
                !d_.text("SELECT sn, kind, set_first_sn FROM WS%s ORDER BY sn DESC LIMIT 1",
                         h_->writerId) ||
                !d_.column(1, SQL_C_SBIGINT, &r.fetchedSn, 0, nullptr, "bind sn column") ||
                !d_.column(2, SQL_C_SLONG, &r.sample.parent.kind, 0, nullptr, "bind kind column") ||
                !d_.column(3, SQL_C_SBIGINT, &r.fetchedSetFirstSn, 0, nullptr,
                           "bind setFirstSn column") ||
                !d_.execute("select last samples")) {
                return false;
            }
            const int row = d_.fetch("fetch last sample", true);
            if (row < 0 || !d_.close()) {
                return false;
            }
            if (row == 0) {
                // The WH row keeps the numbers the deleted rows had: a later
                // restore must not hand them out again.
                h_->lastAvailableSn = snMinusOne(h_->nextSn);
                return updateWriterHistoryRow(h_, kFn) && commitNow(h_, kFn);
            }
            if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
                return false;
            }
            const REDASequenceNumber sn = r.sample.parent.generatorSample.sn;
            // A row the deletion did not remove (its number stored in a form
            // the deletion does not match) would come back for ever.
            if (deleted && !snLess(sn, lastDeleted)) {
                WriterHistoryLog_exceptionTemplate(
                    &MOX_LOG_FAILED_TO_VALIDATE_TEMPLATE, "stored sample number %lld",
                    static_cast<long long>(WriterHistoryOdbcRow_snToBigint(&sn)));
                return false;
            }
            if (r.sample.parent.kind == kKindCoherentSetEnd || isUnknown(r.sample.setFirstSn)) {
                // In memory the last available number is that of a row still present. The WH row
                // in the database may hold a higher one, if rows were deleted above, and the next
                // number is not lowered.
                h_->lastAvailableSn = sn;
                return true;
            }
            // Before the first deletion the WH row takes the numbers the
            // rows going had: a later restore (also after this one fails)
            // must not hand them out again.
            if (!numbersKept) {
                // The WH row is written from lastAvailableSn, so the field is lent the highest
                // number handed out for this one write: 12 when the next number is 13. It is put
                // back whether or not the write succeeds.
                const REDASequenceNumber last = h_->lastAvailableSn;
                h_->lastAvailableSn = snMinusOne(h_->nextSn);
                const bool kept = updateWriterHistoryRow(h_, kFn) && commitNow(h_, kFn);
                h_->lastAvailableSn = last;
                if (!kept) {
                    return false;
                }
                numbersKept = true;
            }
            if (!deleteRow(h_, sn, kFn, "delete last sample (unfinished coherent change)")) {
                return false;
            }
            deleted = true;
            lastDeleted = sn;
        }
    }

    bool prune() {
        const PAVO_WriterHistory_Property &p = h_->property;
        // A history without keys has a single instance, so a limit per instance is the same as a
        // limit on the whole table.
        const auto perInstance = [&](int32_t max, int keepIfPossibleFirst) {
            return keyed(h_)
                       ? WriterHistoryOdbcRestore_pruneInstanceSamples(h_, max, keepIfPossibleFirst)
                       : WriterHistoryOdbcRestore_pruneSamples(h_, max, keepIfPossibleFirst);
        };
        // A writer depth in force replaces the history depth and also applies when historyKind is
        // not 0. With neither condition met, no pruning by depth takes place. The last argument is
        // 0, so the oldest samples go whatever their state.
        const int32_t depth = h_->writerDepthInForce ? p.durabilityWriterDepth : p.historyDepth;
        if ((p.historyKind == 0 || h_->writerDepthInForce) &&
            !perInstance(p.historyKind == 0 ? depth : p.durabilityWriterDepth, 0)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "prune instance samples to fit history depth");
            return false;
        }
        // Here -1 means no limit. Samples in the keep-if-possible state are deleted first, and
        // others follow if that was not enough.
        if (p.maxSamplesPerInstance != -1 && !perInstance(p.maxSamplesPerInstance, 1)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                                   "prune instance samples to fit maximum number of samples per "
                                   "instance");
            return false;
        }
        // The limit on the whole table comes last, as the steps before may already have met it:
        // with 12 rows, 3 deleted above and a limit of 10, the 9 left need no further pruning.
        if (p.maxSamples != -1 && !WriterHistoryOdbcRestore_pruneSamples(h_, p.maxSamples, 1)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune samples");
            return false;
        }
        return true;
    }

    // The stored end-of-coherent-set marker enters the sample cache.
    bool endMarker() {
        WriterHistoryOdbcRowStorage &r = h_->row;
        h_->coherentSetEndMarker = nullptr;
        if (!d_.unbind() ||
            !d_.text("SELECT sn  FROM WS%s WHERE kind=%d", h_->writerId, kKindCoherentSetEnd) ||
            !d_.column(1, SQL_C_SBIGINT, &r.fetchedSn, 0, nullptr, "bind sn column") ||
            !d_.execute("select end coherency sn")) {
            return false;
        }
        const int row = d_.fetch("fetch end coherency sn", true);
        if (row < 0 || !d_.close()) {
            return false;
        }
        if (row == 0) {
            return true;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            return false;
        }
        // The first query gave only the number. The prepared statement now reads the complete row
        // into the row storage before the sample is added to the cache. The row was there a moment
        // ago, so finding none is an error.
        WriterHistoryOdbcStatement &st = h_->statements.findSampleStmt;
        r.targetSn = WriterHistoryOdbcRow_snToBigint(&r.sample.parent.generatorSample.sn);
        if (!execQuery(h_, st, kFn, "select end coherency sn")) {
            return false;
        }
        const int rc = odbc(h_).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h_, rc, st.handle, 0, kFn,
                                              "fetch end coherency sample")) {
            odbc(h_).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        if (!closeCursor(h_, st, kFn) ||
            !WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
            return false;
        }
        WriterHistoryOdbcSample *s = nullptr;
        if (WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h_, 0, nullptr, nullptr, 1, worker_) !=
                kOk ||
            s == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add sample to cache");
            return false;
        }
        // From here on restoreSamples can find the marker, and it takes it out of the cache again
        // if a later step fails.
        h_->coherentSetEndMarker = s;
        return true;
    }

    // Without the in-memory state: the virtual writers from aggregates.
    bool summaries() {
        // Gives the virtual writer list and the remote reader manager what InMemoryLoad gives them
        // sample by sample, but from a few aggregate queries, so that no sample has to be loaded.
        // Either may be absent, and its part is then skipped.
        WriterHistoryVirtualWriterList *list = h_->virtualWriterList;
        if (list != nullptr && !virtualWriters(list)) {
            return false;
        }
        return h_->remoteReaderManager == nullptr || ownSamples();
    }

    // The caller makes sure that the table has rows. The writer's own entry is made first and
    // covers the whole table; then one entry follows for each GUID found in the rows.
    bool virtualWriters(WriterHistoryVirtualWriterList *list) {
        int64_t minSn = 0;
        int64_t maxSn = 0;
        if (!d_.unbind() || !d_.close() ||
            !d_.text("SELECT MIN(sn), MAX(sn) FROM WS%s ", h_->writerId) ||
            !d_.column(1, SQL_C_SBIGINT, &minSn, 0, nullptr, "bind MIN(sn) column") ||
            !d_.column(2, SQL_C_SBIGINT, &maxSn, 0, nullptr, "bind MAX(sn) column") ||
            !queryRow(d_, "select virtual writer info", "fetch sn")) {
            return false;
        }
        REDASequenceNumber first{};
        REDASequenceNumber last{};
        WriterHistoryOdbcRow_bigintToSn(&first, minSn);
        WriterHistoryOdbcRow_bigintToSn(&last, maxSn);
        int reason = 0;
        // The same pair is passed twice because, under its own GUID, the writer's virtual numbers
        // equal its real ones. For rows numbered 5 to 9 the ranges are 5 to 9 and 5 to 9.
        if (WriterHistoryVirtualWriterList_assertVirtualWriter(
                list, &reason, nullptr, &h_->writerGuid, h_->sampleCount, first, last, first, last,
                worker_) == nullptr) {
            WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
            return false;
        }
        MIGRtpsGuid network{};
        SQLLEN guidLength = 0;
        int64_t count = 0;
        int64_t bounds[4] = {};
        if (!d_.unbind() || !d_.close() ||
            !d_.text("SELECT virtual_guid, COUNT(*), MIN(virtual_sn), MAX(virtual_sn), MIN(sn), "
                     "MAX(sn) FROM WS%s GROUP BY virtual_guid ",
                     h_->writerId) ||
            !d_.column(1, SQL_C_BINARY, &network, WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, &guidLength,
                       "bind virtual_guid column") ||
            !d_.column(2, SQL_C_SBIGINT, &count, 0, nullptr, "bind COUNT(*) column") ||
            !d_.column(3, SQL_C_SBIGINT, &bounds[0], 0, nullptr, "bind MIN(virtual_sn) column") ||
            !d_.column(4, SQL_C_SBIGINT, &bounds[1], 0, nullptr, "bind MAX(virtual_sn) column") ||
            !d_.column(5, SQL_C_SBIGINT, &bounds[2], 0, nullptr, "bind MIN(sn) column") ||
            !d_.column(6, SQL_C_SBIGINT, &bounds[3], 0, nullptr, "bind MAX(sn) column") ||
            !d_.execute("select virtual writer info")) {
            return false;
        }
        for (;;) {
            const int row = d_.fetch("fetch sn", true);
            if (row < 0) {
                return false;
            }
            if (row == 0) {
                break;
            }
            // The default is needed because a NULL GUID leaves the previous group's octets in the
            // buffer. Such a group, or one with a GUID of another length, counts as the writer's
            // own.
            MIGRtpsGuid guid = h_->writerGuid;
            if (guidLength == WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE) {
                MIGRtpsGuid_ntohcopy(&guid, &network);
            }
            REDASequenceNumber sns[4];
            for (int k = 0; k < 4; ++k) {
                WriterHistoryOdbcRow_bigintToSn(&sns[k], bounds[k]);
            }
            if (WriterHistoryVirtualWriterList_assertVirtualWriter(list, &reason, nullptr, &guid,
                                                                   count, sns[0], sns[1], sns[2],
                                                                   sns[3], worker_) == nullptr) {
                if (reason == PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES_INSTANCES) {
                    // More virtual writers stored than allowed now: the list
                    // said so; their samples stay, untracked by the list.
                    continue;
                }
                WriterHistoryLog_fatal(&MOX_LOG_ASSERT_FAILURE_s, "virtual writer");
                d_.close();
                return false;
            }
        }
        // The bound variables are locals of this method, so the bindings must not outlast it.
        return d_.unbind() && d_.close();
    }

    // Looks for one row under the writer's own GUID; a single row is enough to decide, hence the
    // LIMIT. Without such a row the skip flag keeps its value.
    bool ownSamples() {
        MIGRtpsGuid network{};
        MIGRtpsGuid_htoncopy(&network, &h_->writerGuid);
        // For a binary parameter this variable tells the driver how many octets to send, and it is
        // read when the statement runs. The GUID itself is converted first, as the table holds it
        // in network byte order.
        SQLLEN guidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
        int64_t sn = 0;
        if (!d_.close() ||
            !d_.text("SELECT sn FROM WS%s WHERE virtual_guid = ? LIMIT 1", h_->writerId) ||
            !d_.parameter(1, SQL_C_BINARY, SQL_BINARY, &network,
                          WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE, &guidLength,
                          "bind virtual_guid parameter") ||
            !d_.column(1, SQL_C_SBIGINT, &sn, 0, nullptr, "bind sn column") ||
            !d_.execute("select virtual writer info")) {
            return false;
        }
        const int row = d_.fetch("fetch sn", true);
        if (row < 0) {
            return false;
        }
        if (row == 1) {
            h_->remoteReaderManager->skipOwnVirtualWriter = 0;
        }
        return d_.unbind() && d_.close();
    }

    static constexpr const char *kFn = "WriterHistoryOdbcRestore_restoreSamples";
    WriterHistoryOdbc *h_;
    REDAWorker *worker_;
    Direct d_;
};

// A token buffer is wiped before it is freed.
void dropTokens(char **buffer, int32_t *length) {
    if (*buffer != nullptr) {
        // explicit_bzero is used because a compiler may remove a plain memset on memory about to
        // be freed. The length must still be that of the buffer; a negative one, which the key
        // revision length can be, counts as zero. The length ends as 0, so callers that need -1
        // set it again.
        explicit_bzero(*buffer, static_cast<size_t>(*length > 0 ? *length : 0));
        MOXOsapiHeap_freeBufferNotAligned(*buffer);
        *buffer = nullptr;
    }
    *length = 0;
}

// One token column into a fresh buffer of its stored length; the fetched
// length must be the stored one.
bool readTokenColumn(WriterHistoryOdbc *h, Direct &d, const char *column, char **buffer,
                     int32_t *bufferLength, int32_t length, const char *select, const char *bind,
                     const char *fetch) {
    // The old buffer goes before the pointer is overwritten, or it would be lost unwiped.
    dropTokens(buffer, bufferLength);
    MOXOsapiHeap_allocateBufferNotAligned(buffer, length);
    if (*buffer == nullptr) {
        WriterHistoryLog_exception(&MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_BUFFER_dd, length, 1);
        return false;
    }
    SQLLEN indicator = 0;
    // ODBC reports the full length of the column even when the buffer takes less, so comparing the
    // indicator with the expected length catches both a shorter value and a cut one.
    const bool ok = d.unbind() && d.text("SELECT %s FROM WH WHERE id='%s'", column, h->writerId) &&
                    d.column(1, SQL_C_BINARY, *buffer, length, &indicator, bind) &&
                    queryRow(d, select, fetch) && indicator == length;
    // Unbound on success and on failure, since the column points at a heap buffer that may be
    // freed below and the indicator is a local.
    d.unbind();
    *bufferLength = length;
    // The length was set just before this, so the whole allocation is wiped even when the read
    // failed after writing part of it.
    if (!ok) {
        dropTokens(buffer, bufferLength);
    }
    return ok;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

// Reads the recorded lengths together with the real sizes of the blobs, has them checked, and then
// replaces the tokens in memory. If the query or the check fails, the tokens given at creation are
// left as they were. Returns 1 on success, also when no tokens are stored.
int WriterHistoryOdbcRestore_restoreCryptoTokens(struct WriterHistoryOdbc *h) {
    constexpr const char *fn = "WriterHistoryOdbcRestore_restoreCryptoTokens";
    Direct d(h, fn);
    WriterHistoryOdbcStoredTokens stored{};
    SQLLEN tokensIndicator = 0;
    SQLLEN keyRevisionIndicator = 0;
    if (!d.unbind() ||
        !d.text("SELECT crypto_tokens_length, length(crypto_tokens), "
                "key_revision_crypto_tokens_length, length(key_revision_crypto_tokens) FROM WH "
                "WHERE id='%s'",
                h->writerId) ||
        !d.column(1, SQL_C_SLONG, &stored.tokensLength, 0, nullptr,
                  "bind crypto_tokens_length column") ||
        !d.column(2, SQL_C_SBIGINT, &stored.tokensStored, 0, &tokensIndicator,
                  "bind length(crypto_tokens) column") ||
        !d.column(3, SQL_C_SLONG, &stored.keyRevisionLength, 0, nullptr,
                  "bind key_revision_crypto_tokens_length column") ||
        !d.column(4, SQL_C_SBIGINT, &stored.keyRevisionStored, 0, &keyRevisionIndicator,
                  "bind length(key_revision_crypto_tokens) column") ||
        !queryRow(d, "select crypto tokens length", "fetch crypto_tokens_length")) {
        rollback(h);
        return 0;
    }
    // length() of a NULL blob is itself NULL, and these two columns have indicators so that the
    // fetch accepts it. The check receives -1 for that case.
    stored.tokensIndicator = tokensIndicator == SQL_NULL_DATA ? -1 : tokensIndicator;
    stored.keyRevisionIndicator = keyRevisionIndicator == SQL_NULL_DATA ? -1 : keyRevisionIndicator;
    // The stored lengths are checked against the blobs before anything is
    // allocated for them.
    WriterHistoryOdbcTokenPlan plan{};
    if (!WriterHistoryOdbcRow_planTokenRestore(&plan, &stored)) {
        return 0;
    }
    const int32_t tokens = plan.tokens;
    const int32_t keyRevision = plan.keyRevision;
    // The stored tokens take the place of those creation was given.
    dropTokens(&h->cryptoTokens, &h->cryptoTokensLength);
    dropTokens(&h->keyRevisionCryptoTokens, &h->keyRevisionCryptoTokensLength);
    // dropTokens leaves 0 here, and -1 has to be set again on each path that restores no key
    // revision tokens, except where the plan supplies the length.
    h->keyRevisionCryptoTokensLength = -1;
    // Without crypto tokens the key revision tokens are not read either.
    if (tokens == 0) {
        return 1;
    }
    if (!readTokenColumn(h, d, "crypto_tokens", &h->cryptoTokens, &h->cryptoTokensLength, tokens,
                         "select crypto tokens", "bind crypto_tokens column",
                         "fetch crypto_tokens")) {
        h->keyRevisionCryptoTokensLength = -1;
        rollback(h);
        return 0;
    }
    // There is no key revision blob to read, but its length is still taken from the plan.
    if (keyRevision < 1) {
        h->keyRevisionCryptoTokensLength = plan.keyRevisionLength;
        return 1;
    }
    if (!readTokenColumn(
            h, d, "key_revision_crypto_tokens", &h->keyRevisionCryptoTokens,
            &h->keyRevisionCryptoTokensLength, keyRevision, "select key revision crypto tokens",
            "bind key_revision_crypto_tokens column", "fetch key_revision_crypto_tokens")) {
        // The two sets are restored together or not at all: when the second read fails, the first
        // buffer is wiped and dropped as well.
        h->keyRevisionCryptoTokensLength = -1;
        dropTokens(&h->cryptoTokens, &h->cryptoTokensLength);
        rollback(h);
        return 0;
    }
    return 1;
}

// Runs for keyed histories, before the samples. It compares the stored ordering policy with the
// present one, counts the instances, checks their limit, and then updates the instance rows for
// the new run. The refusals come before the updates, so a refused restore has changed no instance
// row.
int WriterHistoryOdbcRestore_restoreInstances(struct WriterHistoryOdbc *h) {
    constexpr const char *fn = "WriterHistoryOdbcRestore_restoreInstances";
    Direct d(h, fn);
    int32_t kind = 0;
    int32_t scope = 0;
    if (!d.unbind() ||
        !d.text("SELECT source_dst_order_kind,source_dst_order_scope FROM WH WHERE id='%s'",
                h->writerId) ||
        !d.column(1, SQL_C_SLONG, &kind, 0, nullptr, "bind destOrderKind column") ||
        !d.column(2, SQL_C_SLONG, &scope, 0, nullptr, "bind destOrderScope column") ||
        !queryRow(d, "source destination order with instance scope check",
                  "fetch destination order qos")) {
        rollback(h);
        return 0;
    }
    const PAVO_WriterHistory_Property &p = h->property;
    // Under instance scope, timestamps rise within an instance but not across the topic: A may
    // have been written at 10 and B afterwards at 5. Topic scope could not accept that stored
    // order. The opposite change passes, since order over the topic implies order in each
    // instance.
    if (kind == 1 && scope == 0 && p.destinationOrderKind == 1 && p.destinationOrderScope == 1) {
        WriterHistoryLog_exception(
            &MOX_LOG_ANY_s,
            "Inconsistent Destination Order QoS policy. Attempt to restore persisted data using "
            "source timestamp kind and instance scope destination order with source timestamp "
            "kind and topic scope destination order.");
        return 0;
    }
    struct Count {
        const char *where;
        const char *count;
        const char *bind;
        const char *fetch;
        uint32_t value;
    } counts[] = {
        {"", "count number of instances", "bind instanceCount column", "fetch number of instances",
         0},
        {" where disposed = 1 and registered = 1", "count number of disposed instances",
         "bind disposed column", "fetch number of disposed instances", 0},
        {" where registered = 0", "count number of unregistered instances", "bind disposed column",
         "fetch number of unregistered instances", 0},
    };
    // This object runs on the same statement as the one above; it exists so that errors are logged
    // under another function name.
    Direct statistics(h, "WriterHistoryOdbcRestore_restoreInstanceStatistics");
    for (Count &c : counts) {
        if (!statistics.unbind() ||
            !statistics.text("SELECT COUNT(*) FROM WI%s%s", h->writerId, c.where) ||
            !statistics.column(1, SQL_C_ULONG, &c.value, 0, nullptr, c.bind) ||
            !queryRow(statistics, c.count, c.fetch)) {
            rollback(h);
            WriterHistoryLog_exception(&MOX_LOG_ANY_s,
                                       "Failed to obtain the instance statistics from database");
            return 0;
        }
    }
    PAVO_WriterHistory_Statistics &s = h->statistics;
    // Disposed counts only registered instances, so no instance is subtracted twice. With 10 in
    // all, 2 disposed and 3 unregistered, 7 are registered and 5 alive. The peaks start at the
    // restored values.
    h->instanceCount = static_cast<int32_t>(counts[0].value);
    h->registeredInstanceCount = static_cast<int32_t>(counts[0].value - counts[2].value);
    s.disposedInstanceCount = s.peakDisposedInstanceCount = counts[1].value;
    s.unregisteredInstanceCount = s.peakUnregisteredInstanceCount = counts[2].value;
    s.aliveInstanceCount = s.peakAliveInstanceCount =
        static_cast<int64_t>(counts[0].value) - counts[2].value - counts[1].value;
    // Instances over the limit make the restore fail, whereas samples over a limit are pruned.
    // Exactly as many as allowed is accepted, and -1 means no limit.
    if (p.maxInstances != -1 && p.maxInstances < h->instanceCount) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                               "more instances present than allowed by maxInstances on restore");
        return 0;
    }
    // Deadlines stored by an earlier run would lie in the past, so every instance gets a new one
    // counted from now: at 100 seconds with a deadline of 5 seconds, each is due at 105. An
    // infinite deadline leaves the stored columns alone.
    if (!infinite(p.deadline)) {
        MOXNtpTime now{};
        readClock(h, &now);
        MOXNtpTime next{};
        MOXNtpTime_add(next, now, p.deadline);
        h->row.instance.nextDeadline = next;
        WriterHistoryOdbcRow_timeToBigints(&h->row.paramNextDeadlineSec,
                                           &h->row.paramNextDeadlineFrac, &next);
        if (!d.unbind() ||
            !d.parameter(1, SQL_C_SBIGINT, SQL_BIGINT, &h->row.paramNextDeadlineSec, 0, nullptr,
                         "bind next_deadline_sec parameter") ||
            !d.parameter(2, SQL_C_SBIGINT, SQL_BIGINT, &h->row.paramNextDeadlineFrac, 0, nullptr,
                         "bind next_deadline_frac parameter") ||
            !d.text("UPDATE WI%s SET next_deadline_sec = ?, next_deadline_frac = ?", h->writerId) ||
            !d.execute("update next deadline") || !d.close()) {
            rollback(h);
            return 0;
        }
    }
    // Where statements do not commit by themselves, this commit also covers the deadline update
    // above, so both changes reach the database together.
    if (!d.unbind() || !d.text("UPDATE WI%s SET dispose = 0, alive = 0", h->writerId) ||
        !d.execute("reset dispose and alive") || !d.close() ||
        (!commitsEach(h) && !commitNow(h, fn))) {
        rollback(h);
        return 0;
    }
    return 1;
}

// Needs the instances or the single unkeyed instance to be in place already. A failure rolls back
// what is not yet committed; deletions made by then stay, because each was committed on its own.
int WriterHistoryOdbcRestore_restoreSamples(struct WriterHistoryOdbc *h,
                                            struct REDAWorker *worker) {
    SampleRestore restore(h, worker);
    if (restore.run()) {
        return 1;
    }
    rollback(h);
    // The pointer is cleared before the node is removed, so the history never refers to a sample
    // that has left the cache.
    if (WriterHistoryOdbcSample *marker = h->coherentSetEndMarker) {
        h->coherentSetEndMarker = nullptr;
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, marker, worker)) {
            WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_REMOVE_TEMPLATE, "%s", "Node");
        }
    }
    return 0;
}

// Finds the key hashes with more than max rows and deletes the oldest samples of each: with a
// limit of 3, an instance with 5 rows loses 2. A negative max means no limit. On failure the
// transaction is rolled back, but samples already deleted stay deleted.
int WriterHistoryOdbcRestore_pruneInstanceSamples(struct WriterHistoryOdbc *h, int32_t max,
                                                  int keepIfPossibleFirst) {
    constexpr const char *fn = "WriterHistoryOdbcRestore_pruneInstanceSamples";
    if (max < 0) {
        return 1;
    }
    WriterHistoryOdbcRowStorage &r = h->row;
    Direct d(h, fn);
    int32_t limit = max;
    int32_t count = 0;
    // The fetched hash goes straight into the buffer that the prepared instance selects take as
    // their parameter, so each group found is at once the argument of the deletions. This cursor
    // stays open while they run on other statements.
    if (!d.unbind() ||
        !d.text("SELECT instance_key_hash,COUNT(*) FROM WS%s GROUP BY instance_key_hash HAVING "
                "COUNT(*) > ?",
                h->writerId) ||
        !d.parameter(1, SQL_C_SLONG, SQL_INTEGER, &limit, 0, nullptr,
                     "bind max_instance_samples parameter") ||
        !d.column(1, SQL_C_BINARY, r.paramKeyHash, WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE,
                  reinterpret_cast<SQLLEN *>(&r.fetchedKeyHashLength),
                  "bind instance_key_hash_1 column") ||
        !d.column(2, SQL_C_SLONG, &count, 0, nullptr, "bind num_instance_samples column") ||
        !d.execute("count number of instances")) {
        rollback(h);
        return 0;
    }
    bool warned = false;
    for (;;) {
        const int row = d.fetch("fetch instance key with too many samples", true);
        if (row < 0) {
            rollback(h);
            return 0;
        }
        if (row == 0) {
            break;
        }
        // A shorter key keeps the previous group's trailing octets: it could
        // name another instance, whose samples would go.
        MIGRtpsKeyHash grouped{};
        std::memcpy(&grouped, r.paramKeyHash, sizeof r.paramKeyHash);
        if (!WriterHistoryOdbcRow_keyHashFits(r.fetchedKeyHashLength, &grouped)) {
            d.close();
            rollback(h);
            return 0;
        }
        // The hash has passed the length check, so its full length can be given to the selects
        // below.
        r.paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
        int64_t excess = static_cast<int64_t>(count) - max;
        if (keepIfPossibleFirst &&
            !deleteRowsOf(h, h->statements.findOldestKeepIfPossibleInstanceSampleStmt, &excess, fn,
                          "select oldest KEEP_IF_POSSIBLE instance samples",
                          "fetch KEEP_IF_POSSIBLE sample")) {
            d.close();
            rollback(h);
            return 0;
        }
        // Whatever the first select did not cover is taken from the oldest samples in any state.
        // The warning is logged once, however many instances are pruned.
        if (excess > 0) {
            if (!warned) {
                WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s,
                                      "pruning samples to fit history depth and maximum number of "
                                      "samples per instance");
                warned = true;
            }
            if (!deleteRowsOf(h, h->statements.findOldestInstanceSampleStmt, &excess, fn,
                              "select oldest instance samples", "fetch sample")) {
                d.close();
                rollback(h);
                return 0;
            }
        }
    }
    return d.close() && d.unbind() ? 1 : 0;
}

// Works from the history's sample count rather than from a new COUNT, so the count must match the
// table on entry. A negative max means no limit, and a table already within its limit is left
// alone without a warning.
int WriterHistoryOdbcRestore_pruneSamples(struct WriterHistoryOdbc *h, int32_t max,
                                          int keepIfPossibleFirst) {
    constexpr const char *fn = "WriterHistoryOdbcRestore_pruneSamples";
    if (max < 0) {
        return 1;
    }
    int64_t excess = static_cast<int64_t>(h->sampleCount) - max;
    if (keepIfPossibleFirst && excess > 0 &&
        !deleteRowsOf(h, h->statements.findOldestKeepIfPossibleSampleStmt, &excess, fn,
                      "select oldest samples", "fetch sample")) {
        rollback(h);
        return 0;
    }
    if (excess <= 0) {
        return 1;
    }
    WriterHistoryLog_warn(&MOX_LOG_ANY_FAILURE_s,
                          "pruning samples to fit maximum number of samples");
    // The deletions above have left their own numbers in this field. It goes back to 0 so that the
    // select starts with the oldest samples; later deletions may overwrite it, as the select has
    // run by then.
    h->row.targetSn = 0;
    if (!deleteRowsOf(h, h->statements.selectSampleStmt, &excess, fn, "select oldest samples",
                      "fetch sample")) {
        rollback(h);
        return 0;
    }
    return 1;
}

// The restore steps of creation, in their order.
int WriterHistoryOdbcRestore_restoreHistory(struct WriterHistoryOdbc *h,
                                            struct REDAWorker *worker) {
    // Each step needs the one before it: samples are attached to restored instances, the first
    // available number depends on what pruning left, and the purge works on the finished state. A
    // failed step ends the restore with 0, apart from the disposed-instance cache, whose failure
    // is logged and passed over.
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    // On a shared connection of one transaction, the commits stay inside
    // its exclusive area (entered again when the creator holds it).
    pavo::reda::ExclusiveAreaGuard area;
    // The guard is declared outside this block so that the area stays held until the function
    // returns, on the failure paths too. Without a worker it cannot be entered, and the restore
    // then runs without it.
    if (c->autocommitMode == 0 && c->shared && worker != nullptr) {
        area = pavo::reda::ExclusiveAreaGuard(worker, c->writerQueueEA);
        if (!area) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "enter writer queue EA");
            return 0;
        }
    }
    h->allReadersAppAck = 0;
    if (!WriterHistoryOdbcRestore_restoreCryptoTokens(h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore crypto tokens");
        return 0;
    }
    if (!keyed(h)) {
        // A history without keys has no stored instances to read; its single instance is
        // registered here, before the samples that will be attached to it.
        const MIGRtpsKeyHash zero{{}, MIG_RTPS_KEY_HASH_MAX_LENGTH};
        if (WriterHistoryOdbcPlugin_registerInstance(&h->plugin->base, h, &zero, nullptr, nullptr,
                                                     nullptr, worker) != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "register instance (0,0,0)");
            return 0;
        }
    } else if (!WriterHistoryOdbcRestore_restoreInstances(h)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore instances");
        return 0;
    }
    if (!WriterHistoryOdbcRestore_restoreSamples(h, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "restore samples");
        return 0;
    }
    // Here no sample has been loaded to raise the instance's count, and the single instance owns
    // the whole table. With the in-memory state, the loading has already counted.
    if (!keyed(h) && !inMemoryState(h)) {
        h->row.instance.sampleCount = h->sampleCount;
    }
    // Still unknown only when the table had rows at the start; for an empty table both numbers
    // were set from the next number.
    if (isUnknown(h->firstAvailableSn)) {
        REDASequenceNumber first{};
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "compute first available sn");
            return 0;
        }
        h->firstAvailableSnForRoom = first;
    }
    // With the in-memory state the disposed instances are already in their list, so the cache is
    // read from the database only without it. The purge comes after the samples, when it is known
    // which instances still have some.
    if (keyed(h) && !infinite(h->property.autopurgeDisposedInstanceDelay)) {
        if (!inMemoryState(h) && !WriterHistoryOdbcPlugin_restoreDisposedInstanceCache(h)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "restore disposed-instance cache");
        }
        if (!WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge reclaimable disposed instances");
            return 0;
        }
    }
    // Taken last, because the purge may still change the count. The peak starts at the restored
    // number, not at zero.
    h->statistics.sampleCount = static_cast<uint32_t>(h->sampleCount);
    h->statistics.peakSampleCount = h->statistics.sampleCount;
    return 1;
}

} // extern "C"
