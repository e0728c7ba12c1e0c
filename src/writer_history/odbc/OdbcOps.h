// The statement, transaction and count steps that adding and removing
// samples of a database writer history share (private to the module).
#ifndef writer_history_odbc_OdbcOps_h
#define writer_history_odbc_OdbcOps_h
#include <cassert>
#include <cstring>

#include "log/WriterHistoryLog.h"
#include "odbc/Odbc.h"
#include "odbc/OdbcRow.h"
#include "writer_history/sequenceNumber.hpp"

namespace pavo::writer_history::odbcops {

constexpr int kOk = PAVO_WRITER_HISTORY_RETCODE_OK;
constexpr int kError = PAVO_WRITER_HISTORY_RETCODE_ERROR;
constexpr int kNotFound = PAVO_WRITER_HISTORY_RETCODE_INSTANCE_NOT_FOUND;

inline const DLDRIVEROdbc &odbc(const WriterHistoryOdbc *h) {
    return h->connection->odbcDriver;
}

inline bool keyed(const WriterHistoryOdbc *h) {
    return h->property.singleInstance == 0;
}

inline bool inMemoryState(const WriterHistoryOdbc *h) {
    return h->attributes.inMemoryState == 1;
}

inline bool emptyLists(const WriterHistoryOdbc *h) {
    return inMemoryState(h) && h->property.emptyInstanceListsEnabled != 0;
}

inline bool infinite(const MOXNtpTime &t) {
    return t.sec > 0xFFFFFFFEll;
}

// The connection commits after every operation.
inline bool commitsEach(const WriterHistoryOdbc *h) {
    return h->connection->autocommitMode == 1;
}

// A removal inside an add that offered its new row to write over a
// removed one: the first row removed stays for the add (true), its number
// kept; the add then updates it instead of deleting it and inserting.
inline bool leaveRowForReplacement(WriterHistoryOdbc *h, const REDASequenceNumber &sn) {
    if (h->rowReplacement.offered == 0 || h->rowReplacement.taken != 0) {
        return false;
    }
    h->rowReplacement.taken = 1;
    h->rowReplacement.sn = sn;
    return true;
}

// Executes a statement of the manual-commit connection.
inline bool execManual(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn,
                       const char *action) {
    if (!WriterHistoryOdbc_checkStatement(
            h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
            action)) {
        return false;
    }
    if (commitsEach(h)) {
        h->connection->transactionOpen = 1;
    }
    return true;
}

// Executes a write of the autocommit connection: in autocommit mode it
// would wait for SQLite's lock while the manual-commit connection holds
// uncommitted changes, so none may be open.
inline bool execAutocommit(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn,
                           const char *action) {
    assert(!commitsEach(h) || h->connection->transactionOpen == 0);
    return WriterHistoryOdbc_checkStatement(
               h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
               action) != 0;
}

// A query: executed, then fetched by the caller.
inline bool execQuery(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn,
                      const char *action) {
    return WriterHistoryOdbc_checkStatement(
               h, WriterHistoryOdbcStatement_execute(&h->statementContext, &st), st.handle, 0, fn,
               action) != 0;
}

inline bool closeCursor(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn) {
    return WriterHistoryOdbc_checkStatement(h, odbc(h).freeStmt(st.handle, SQL_CLOSE), st.handle, 0,
                                            fn, "close cursor") != 0;
}

// Rolls the manual-commit connection back. In autocommit mode it holds
// only the current operation's changes (rollbackTx leaves that mode alone),
// and an open transaction there would keep SQLite's write lock.
inline void rollback(WriterHistoryOdbc *h) {
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    if (c->autocommitMode == 1 && c->manualCommitHandle != nullptr) {
        (void)WriterHistoryOdbcPlugin_handleODBCError(
            c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_ROLLBACK),
            WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle, c, 0, 1,
            "WriterHistoryOdbcPlugin_rollbackTx", "rollback transaction");
    } else {
        WriterHistoryOdbcPlugin_rollbackTx(c);
    }
    c->transactionOpen = 0;
}

inline bool commit(WriterHistoryOdbc *h, const char *fn) {
    WriterHistoryOdbcDatabaseConnection *c = h->connection;
    const int ok = WriterHistoryOdbcPlugin_handleODBCError(
        c->odbcDriver.transact(nullptr, c->manualCommitHandle, SQL_COMMIT),
        WRITER_HISTORY_ODBC_HANDLE_CONNECTION, c->manualCommitHandle, c, 0, 1, fn,
        "commit transaction");
    if (ok) {
        c->transactionOpen = 0;
    }
    return ok != 0;
}

// Commits the operation when the connection commits after every one.
inline bool commitOperation(WriterHistoryOdbc *h, const char *fn) {
    return !commitsEach(h) || commit(h, fn);
}

// The commit of a step: an add commits its removals with its own sample,
// the acknowledgement move all of its removals together.
inline bool commitIfEach(WriterHistoryOdbc *h, const char *fn) {
    return h->commitsOnce != 0 || commitOperation(h, fn);
}

// The scope of an operation whose removals commit once, at its end.
class OneCommit {
  public:
    explicit OneCommit(WriterHistoryOdbc *h) : h_(h), saved_(h->commitsOnce) { h->commitsOnce = 1; }
    ~OneCommit() { h_->commitsOnce = saved_; }
    OneCommit(const OneCommit &) = delete;
    OneCommit &operator=(const OneCommit &) = delete;

  private:
    WriterHistoryOdbc *h_;
    int32_t saved_;
};

// The WH row's last available sequence number and last source timestamp.
inline bool updateWriterHistoryRow(WriterHistoryOdbc *h, const char *fn) {
    h->row.paramLastAvailableSn = WriterHistoryOdbcRow_snToBigint(&h->lastAvailableSn);
    h->row.paramLastSourceTimestamp = WriterHistoryOdbcRow_timeToBigint(&h->lastSourceTimestamp);
    return execManual(h, h->statements.updateWriterHistoryRowStmt, fn, "update writer history row");
}

inline void setSampleCount(WriterHistoryOdbc *h, int32_t count) {
    h->sampleCount = count;
    h->statistics.sampleCount = static_cast<uint32_t>(count < 0 ? 0 : count);
    if (h->statistics.sampleCount > h->statistics.peakSampleCount) {
        h->statistics.peakSampleCount = h->statistics.sampleCount;
    }
}

// A non-reclaimable sample leaves the counts; in the in-memory state the
// first non-reclaimable and non-elapsed numbers move past it.
inline void uncountNonReclaimable(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i,
                                  const REDASequenceNumber &sn) {
    --h->nonReclaimableCount;
    --i->nonReclaimableSampleCount;
    if (h->attributes.inMemoryState == 1) {
        if (snEqual(h->firstNonReclaimableSn, sn)) {
            h->firstNonReclaimableSn = snPlusOne(sn);
        }
        if (snEqual(h->firstNonElapsedSn, sn)) {
            h->firstNonElapsedSn = snPlusOne(sn);
        }
    }
}

inline void raise(int64_t &count, int64_t &peak) {
    ++count;
    if (count > peak) {
        peak = count;
    }
}

// The instance key hash parameter, in network order.
inline void setKeyHashParameter(WriterHistoryOdbc *h, const MIGRtpsKeyHash &keyHash) {
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash_htoncopy(&network, &keyHash);
    std::memcpy(h->row.paramKeyHash, &network, sizeof h->row.paramKeyHash);
    h->row.paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
}

// The disposed-instance cache keeps the parameter (network) form.
inline bool disposedCacheAdd(WriterHistoryOdbc *h, const MIGRtpsKeyHash &keyHash) {
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash_htoncopy(&network, &keyHash);
    return WriterHistoryOdbcDisposedInstanceCache_addKeyHash(&h->disposedInstanceCache, &network) !=
           0;
}

inline bool disposedCacheRemove(WriterHistoryOdbc *h, const MIGRtpsKeyHash &keyHash) {
    MIGRtpsKeyHash network{};
    MIGRtpsKeyHash_htoncopy(&network, &keyHash);
    return WriterHistoryOdbcDisposedInstanceCache_removeKeyHash(&h->disposedInstanceCache,
                                                                &network) != 0;
}

inline const char *keyHashText(const MIGRtpsKeyHash &keyHash, char (&text)[40]) {
    REDABuffer b{sizeof text, text};
    const char *t = MIGRtpsKeyHash_toString(&keyHash, &b);
    return t != nullptr ? t : "";
}

inline bool isUnknown(const REDASequenceNumber &sn) {
    return sn.high == -1 && sn.low == 0xFFFFFFFFu;
}

inline bool readClock(WriterHistoryOdbc *h, MOXNtpTime *now) {
    return h->clock != nullptr && h->clock->getTime != nullptr && h->clock->getTime(h->clock, now);
}

// The operation's time: the caller's, else the history's clock; the
// time-based statements bind its two words.
inline void setNow(WriterHistoryOdbc *h, const MOXNtpTime *now) {
    if (now != nullptr) {
        h->now = *now;
    } else {
        readClock(h, &h->now);
    }
    h->row.paramNowSec = h->now.sec;
    h->row.paramNowFrac = static_cast<int64_t>(h->now.frac);
}

// What every operation does first: refuse after a failure (the not-allowed
// message) and repair counts a failed recount left unknown.
inline bool entryChecks(WriterHistoryOdbc *h, REDAWorker *worker) {
    if (WriterHistoryOdbc_refusesOperations(h)) {
        return false;
    }
    if (h->inconsistent && !WriterHistoryOdbc_restoreStateConsistency(h, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                       "Repair inconsistent state\n");
        return false;
    }
    return true;
}

// A time at or before the limit (seconds signed, then the fraction).
inline bool atOrBefore(const MOXNtpTime &t, const MOXNtpTime &limit) {
    return MOXNtpTime_compare(t, limit) <= 0;
}

// now - lifespan, saturating; a write at or before it has expired.
inline MOXNtpTime lifespanLimit(const WriterHistoryOdbc *h) {
    MOXNtpTime limit{};
    MOXNtpTime_subtract(limit, h->now, h->property.lifespan);
    return limit;
}

// Only writes expire, and only with a finite lifespan.
inline bool expired(const WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s) {
    return !infinite(h->property.lifespan) && s->parent.kind == 0 &&
           atOrBefore(s->parent.writerTimestamp, lifespanLimit(h));
}

inline WriterHistoryOdbcSample *cachedSample(WriterHistoryOdbc *h, const REDASequenceNumber &sn) {
    void *record = nullptr;
    return WriterHistoryOdbcCache_findNode(&record, &h->sampleCache, &sn)
               ? static_cast<WriterHistoryOdbcSample *>(record)
               : nullptr;
}

inline WriterHistoryOdbcSampleInfo *infoOfNode(REDASkiplistNode *node) {
    return node != nullptr ? static_cast<WriterHistoryOdbcSampleInfo *>(node->userData) : nullptr;
}

// Pruning inside an add commits each of its changes at once in autocommit
// mode: the instance removals it may make write on the autocommit
// connection, which waits for the manual connection's lock.
class ImmediateCommits {
  public:
    explicit ImmediateCommits(WriterHistoryOdbc *h) : h_(h), saved_(h->commitsOnce) {
        if (commitsEach(h)) {
            h->commitsOnce = 0;
        }
    }
    ~ImmediateCommits() { h_->commitsOnce = saved_; }
    ImmediateCommits(const ImmediateCommits &) = delete;
    ImmediateCommits &operator=(const ImmediateCommits &) = delete;

  private:
    WriterHistoryOdbc *h_;
    int32_t saved_;
};

inline bool autopurgeDisposedAtOnce(const WriterHistoryOdbc *h) {
    return keyed(h) && h->property.autopurgeDisposedInstanceDelay.sec == 0 &&
           h->property.autopurgeDisposedInstanceDelay.frac == 0;
}

} // namespace pavo::writer_history::odbcops

#endif
