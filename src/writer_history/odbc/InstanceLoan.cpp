// Finding and iterating the instances of a database writer history and
// lending them to the driver, by key hash or in sequence-number order. The
// iteration statements read read_batch rows per execution and go on from
// the last key returned.
#include <cstring>

#include "odbc/OdbcOps.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr const char *kNextFn = "WriterHistoryOdbcPlugin_nextInstanceWithParams";

// Two empty hashes are equal whatever their value bytes hold. Otherwise the whole value array is
// compared, not just the first length bytes, so bytes beyond length count too.
bool sameKeyHash(const MIGRtpsKeyHash &a, const MIGRtpsKeyHash &b) {
    return a.length == b.length &&
           (a.length == 0 || std::memcmp(a.value, b.value, sizeof a.value) == 0);
}

// Each iteration order has its own statement, page and open flag, picked by bySn here and in the
// next two functions. The row buffers and currentIteratedInstance are common to both orders.
WriterHistoryOdbcStatement &statementOf(WriterHistoryOdbc *h, bool bySn) {
    return bySn ? h->statements.selectInstanceIterationBySnStmt
                : h->statements.selectInstanceIterationStmt;
}

WriterHistoryOdbcPage &pageOf(WriterHistoryOdbc *h, bool bySn) {
    return bySn ? h->instanceBySnPage : h->instancePage;
}

int32_t &openFlag(WriterHistoryOdbc *h, bool bySn) {
    return bySn ? h->instanceBySnIterating : h->instanceIterating;
}

// The smallest key column value (20 bytes, compared as bytes) above key;
// false when there is none.
bool successor(unsigned char (&key)[WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE]) {
    // Adds one to the key as a big-endian number, carrying leftwards past each byte that wraps to
    // zero. A key ending in 01 FF first turns FF into 00, then 01 into 02, and stops with 02 00.
    for (size_t i = sizeof key; i-- > 0;) {
        if (++key[i] != 0) {
            return true;
        }
    }
    // Every byte was FF and has wrapped to 00, so the key no longer marks a position and must not
    // be used to go on.
    return false;
}

// Runs the statement from the page's position, passed through the bound fields of h->row. By
// number it steps past lastSn itself; by key it binds lastKeyHash unchanged, so a caller that goes
// on to another page must have applied successor first.
bool executeFrom(WriterHistoryOdbc *h, bool bySn, const char *fn) {
    WriterHistoryOdbcPage &page = pageOf(h, bySn);
    if (bySn) {
        h->row.targetSn = page.lastSn + 1;
    } else {
        std::memcpy(h->row.paramKeyHash, page.lastKeyHash, sizeof h->row.paramKeyHash);
        h->row.paramKeyHashLength = WRITER_HISTORY_ODBC_KEY_HASH_COLUMN_SIZE;
    }
    // The count is per execution: fetchRow compares it with readBatch to tell a full page from the
    // last one.
    page.rows = 0;
    return execQuery(h, statementOf(h, bySn), fn, "select instances");
}

int returnLoan(WriterHistoryOdbc *h, int *removed, WriterHistoryOdbcInstance *i,
               REDAWorker *worker) {
    *removed = 0;
    // Only the last loan of a keyed instance triggers the removal check. The count must be above
    // zero on entry, and the caller must not rely on the record afterwards, since the check may
    // have removed it. The single instance of an unkeyed history lives in h->row and is not a
    // candidate.
    if (--i->loanCount == 0 && keyed(h) &&
        !WriterHistoryOdbcPlugin_checkRemoveInstance(removed, h, i, 0, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check removal for instance");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    return kOk;
}

// The loan of the record the iteration lent last goes back.
bool returnCurrent(WriterHistoryOdbc *h) {
    WriterHistoryOdbcInstance *i = h->currentIteratedInstance;
    // Cleared before the loan goes back, so a failing return cannot lead to the same loan being
    // given back a second time.
    h->currentIteratedInstance = nullptr;
    int removed = 0;
    if (i != nullptr && returnLoan(h, &removed, i, nullptr) != kOk) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "return instance loan");
        WriterHistoryOdbc_setFailed(h);
        return false;
    }
    return true;
}

int begin(WriterHistoryOdbc *h, bool bySn, const void *start) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_beginInstanceIteration";
    if (!entryChecks(h, nullptr)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    int32_t &open = openFlag(h, bySn);
    if (open) {
        // Begun again: the old walk ends here, its last loan with it.
        if (!returnCurrent(h)) {
            return kError;
        }
        // The open cursor has to be closed before the same statement can be executed again. An
        // unkeyed walk has no cursor.
        if (keyed(h) && !closeCursor(h, statementOf(h, bySn), fn)) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        open = 0;
    }
    h->currentIteratedInstance = nullptr;
    if (!keyed(h)) {
        if (!bySn) {
            const auto *k = static_cast<const MIGRtpsKeyHash *>(start);
            // An unkeyed history has at most one instance, so the whole walk is this flag. It
            // starts out done when there is no instance or when a start key was given that is not
            // the instance's own.
            h->unkeyedIterationDone =
                h->instanceCount == 0 || (k != nullptr && !sameKeyHash(*k, h->row.instance.keyHash))
                    ? 1
                    : 0;
        }
        open = 1;
        return kOk;
    }
    WriterHistoryOdbcPage &page = pageOf(h, bySn);
    page = WriterHistoryOdbcPage{};
    if (bySn) {
        // A missing statement is reported as an unmet precondition. Unlike the other errors here,
        // it does not mark the history as failed.
        if (statementOf(h, true).handle == nullptr) {
            WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s,
                                       "instance iteration by sequence number");
            return kError;
        }
        const auto *sn = static_cast<const REDASequenceNumber *>(start);
        // One less than the start, because executeFrom adds one. Start 7 gives lastSn 6 and a
        // bound of 7, so the start itself is included; without a start, lastSn is -1 and the bound
        // is 0.
        page.lastSn = (sn != nullptr ? WriterHistoryOdbcRow_snToBigint(sn) : 0) - 1;
    } else if (const auto *k = static_cast<const MIGRtpsKeyHash *>(start)) {
        MIGRtpsKeyHash network{};
        // The key column is held in network byte order, so the host-order start key is converted
        // before it serves as a position. next converts fetched keys back.
        MIGRtpsKeyHash_htoncopy(&network, k);
        std::memcpy(page.lastKeyHash, &network, sizeof page.lastKeyHash);
    }
    if (!executeFrom(h, bySn, fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // Set only once the query has run; after a failed begin the walk counts as not open.
    open = 1;
    return kOk;
}

// The next row of the iteration, on to the next page when one was used up:
// 1 a row (its integers converted), 0 the end, -1 a failure.
int fetchRow(WriterHistoryOdbc *h, bool bySn) {
    WriterHistoryOdbcStatement &st = statementOf(h, bySn);
    WriterHistoryOdbcPage &page = pageOf(h, bySn);
    // A pass either returns or opens the next page and fetches again.
    for (;;) {
        const int rc = odbc(h).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, kNextFn, "fetch instance")) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        if (rc == SQL_NO_DATA) {
            // A page with fewer rows than readBatch was the last. With readBatch 100, 37 rows end
            // the walk at once, while exactly 100 lead to one more execution, which finds 0 rows
            // and ends it then.
            if (page.rows < h->attributes.readBatch) {
                return 0;
            }
            if (!closeCursor(h, st, kNextFn)) {
                return -1;
            }
            // By key the position moves to the next possible value, so the last row is not
            // returned again. After the highest possible key there is nothing left to ask for.
            if (!bySn && !successor(page.lastKeyHash)) {
                return 0;
            }
            if (!executeFrom(h, bySn, kNextFn)) {
                return -1;
            }
            continue;
        }
        ++page.rows;
        if (!WriterHistoryOdbcPlugin_copyBigintsToInstance(&h->row, &h->row.instance)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance bigints");
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        if (bySn) {
            page.lastSn = h->row.fetchedSn;
        } else {
            // Kept as fetched, in the column's byte order, so that successor and the next
            // execution work on the same bytes as the database.
            std::memcpy(page.lastKeyHash, &h->row.instance.keyHash, sizeof page.lastKeyHash);
        }
        return 1;
    }
}

int next(WriterHistoryOdbc *h, bool bySn, PAVO_WriterHistory_Instance **out) {
    *out = nullptr;
    if (!entryChecks(h, nullptr)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    // The previous instance goes back before anything else, even if this call then finds the end.
    // A pointer from next is therefore lent only until the following next, end or renewed begin.
    if (!returnCurrent(h)) {
        return kError;
    }
    // A walk that is not open looks like one at its end: success with a null instance.
    if (!openFlag(h, bySn)) {
        return kOk;
    }
    WriterHistoryOdbcInstance *i = nullptr;
    if (!keyed(h)) {
        if (h->unkeyedIterationDone || h->instanceCount == 0) {
            return kOk;
        }
        h->unkeyedIterationDone = 1;
        i = &h->row.instance;
    } else {
        const int row = fetchRow(h, bySn);
        if (row < 0) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        if (row == 0) {
            return kOk;
        }
        MIGRtpsKeyHash host{};
        MIGRtpsKeyHash_ntohcopy(&host, &h->row.instance.keyHash);
        void *cached = nullptr;
        // A record already in the cache is lent instead of a second one for the same key, so that
        // all loans of an instance are counted in one place. Only an unknown key gets a new
        // record.
        if (WriterHistoryOdbcCache_findNode(&cached, &h->instanceCache, &host)) {
            i = static_cast<WriterHistoryOdbcInstance *>(cached);
        } else if (WriterHistoryOdbcPlugin_instanceCacheAdd(&i, h, 0, nullptr, nullptr, 1,
                                                            nullptr) != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add instance to cache");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
    }
    ++i->loanCount;
    // Remembered so that returnCurrent can give back the loan just counted.
    h->currentIteratedInstance = i;
    *out = reinterpret_cast<PAVO_WriterHistory_Instance *>(i);
    return kOk;
}

int end(WriterHistoryOdbc *h, bool bySn) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_endInstanceIterationWithParams";
    if (!entryChecks(h, nullptr)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    if (!returnCurrent(h)) {
        return kError;
    }
    int32_t &open = openFlag(h, bySn);
    // Ending a walk that was not begun is harmless here: no cursor is touched. If closing fails,
    // the flag stays set.
    if (keyed(h) && open && !closeCursor(h, statementOf(h, bySn), fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    open = 0;
    return kOk;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_findInstance(PAVO_WriterHistory_Plugin *,
                                         struct PAVO_WriterHistory_Instance **instance,
                                         PAVO_WriterHistory_Handle history,
                                         const struct MIGRtpsKeyHash *keyHash, int withoutLoan) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    *instance = nullptr;
    if (!entryChecks(h, nullptr)) {
        return kError;
    }
    WriterHistoryOdbcInstance *i = nullptr;
    if (!keyed(h)) {
        // Without a key an unkeyed history reports not found, even when its instance exists.
        if (h->instanceCount == 0 || keyHash == nullptr ||
            !sameKeyHash(*keyHash, h->row.instance.keyHash)) {
            return kNotFound;
        }
        i = &h->row.instance;
    } else {
        const int rc = WriterHistoryOdbcPlugin_instancePresent(&i, h, keyHash, nullptr);
        if (rc != kOk) {
            // Only these two codes mark the history as failed; any other, such as not found, is an
            // ordinary answer passed on to the caller.
            if (rc == kError || rc == PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET) {
                WriterHistoryOdbc_setFailed(h);
            }
            return rc;
        }
    }
    // A counted loan must be given back through returnInstanceLoan. With withoutLoan set, nothing
    // is counted, so the pointer does not hold back the instance's removal.
    if (!withoutLoan) {
        ++i->loanCount;
    }
    *instance = reinterpret_cast<PAVO_WriterHistory_Instance *>(i);
    return kOk;
}

int WriterHistoryOdbcPlugin_returnInstanceLoan(PAVO_WriterHistory_Plugin *, int *removed,
                                               PAVO_WriterHistory_Handle history,
                                               struct PAVO_WriterHistory_Instance *instance,
                                               struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int scratch = 0;
    // The caller may pass null for removed; returnLoan still needs somewhere to write.
    int *out = removed != nullptr ? removed : &scratch;
    *out = 0;
    if (!entryChecks(h, worker)) {
        return kError;
    }
    if (instance == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "instance");
        return kError;
    }
    return returnLoan(h, out, reinterpret_cast<WriterHistoryOdbcInstance *>(instance), worker);
}

// The start is a host-order key hash and is included in the walk; null means no lower bound was
// asked for.
int WriterHistoryOdbcPlugin_beginInstanceIteration(PAVO_WriterHistory_Plugin *,
                                                   PAVO_WriterHistory_Handle history,
                                                   const void *startKeyHash) {
    return begin(static_cast<WriterHistoryOdbc *>(history), false, startKeyHash);
}

// Here the start is a REDASequenceNumber, not a key hash. The untyped pointer is cast according to
// the order chosen, so the two begin functions must not be mixed up.
int WriterHistoryOdbcPlugin_beginInstanceIterationBySn(PAVO_WriterHistory_Plugin *,
                                                       PAVO_WriterHistory_Handle history,
                                                       const void *startSn) {
    return begin(static_cast<WriterHistoryOdbc *>(history), true, startSn);
}

int WriterHistoryOdbcPlugin_nextInstance(PAVO_WriterHistory_Plugin *,
                                         struct PAVO_WriterHistory_Instance **instance,
                                         PAVO_WriterHistory_Handle history) {
    return next(static_cast<WriterHistoryOdbc *>(history), false, instance);
}

int WriterHistoryOdbcPlugin_nextInstanceBySn(PAVO_WriterHistory_Plugin *,
                                             struct PAVO_WriterHistory_Instance **instance,
                                             PAVO_WriterHistory_Handle history) {
    return next(static_cast<WriterHistoryOdbc *>(history), true, instance);
}

int WriterHistoryOdbcPlugin_endInstanceIteration(PAVO_WriterHistory_Plugin *,
                                                 PAVO_WriterHistory_Handle history) {
    return end(static_cast<WriterHistoryOdbc *>(history), false);
}

int WriterHistoryOdbcPlugin_endInstanceIterationBySn(PAVO_WriterHistory_Plugin *,
                                                     PAVO_WriterHistory_Handle history) {
    return end(static_cast<WriterHistoryOdbc *>(history), true);
}

} // extern "C"
