// Removing samples and instances of a database writer history: one sample's
// row and record, a sample without record, an instance once unused, and the
// purge of a whole instance.
#include <cstring>

#include "common_plugin/Common.h"
#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

// Result of a purge that can't run now, because an iteration is open or, with the state in memory,
// a sample is on loan. Unlike kError from a failed step, it doesn't mark the history failed.
constexpr int kBusy = 4;

// The instance's last row goes: its WI row keeps what the samples told.
bool lastRowKeepsInstance(const WriterHistoryOdbc *h, const WriterHistoryOdbcInstance *i) {
    // The sample count is still the one before the deletion: 3 samples with 2 of them already
    // without a row means that the last row is going. A finite deadline, a volatile history or a
    // null instance gives false.
    return i != nullptr && infinite(h->property.deadline) && h->property.keepAcknowledgedSamples &&
           i->sampleCount - 1 == i->deletedCachedSampleCount;
}

// The update statement takes its values from h->row, so the instance must be copied there first.
// The commit or the rollback is left to the caller.
bool rewriteInstanceRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, const char *fn) {
    if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, i)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
        return false;
    }
    return execManual(h, h->statements.updateInstanceManualStmt, fn, "update instance");
}

void removeVirtualSamples(WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s,
                          REDAWorker *worker) {
    // The virtual writer list is maintained here for the database state only, and it may be
    // absent.
    if (inMemoryState(h) || h->virtualWriterList == nullptr) {
        return;
    }
    const MIGGeneratorSample &g = s->parent.generatorSample;
    // A failure is logged and the removal goes on, since the sample itself has already been
    // discarded by then.
    if (!WriterHistoryVirtualWriterList_removeVirtualSample(h->virtualWriterList, &h->writerGuid,
                                                            &g.sn, nullptr, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Virtual sample\n");
    }
    // A sample written on behalf of another virtual writer has a second entry, under that writer's
    // guid and the virtual number. With equal guids the first call has already removed the entry.
    if (!guidEqual(s->virtualGuid, h->writerGuid) &&
        !WriterHistoryVirtualWriterList_removeVirtualSample(h->virtualWriterList, &s->virtualGuid,
                                                            &g.virtualSn, nullptr, worker)) {
        WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Virtual sample\n");
    }
}

// Removes one cached sample of a purge: 1, or 0 when its removal failed.
bool dropCachedSample(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i,
                      WriterHistoryOdbcSample *s, REDAWorker *worker) {
    // These facts are taken before the cache removal, after which s must not be read.
    const bool stored = s->inDatabase != 0;
    // The last argument selects the question: 0 asks whether the sample is non-reclaimable, 1
    // whether its protocol acknowledgement is missing.
    const bool nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0) != 0;
    const bool unacked = WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1) != 0;
    const REDASequenceNumber sn = s->parent.generatorSample.sn;
    // The history keeps direct pointers to these samples. They are cleared first, or they would
    // point at a removed record.
    if (h->previousSample == s) {
        h->previousSample = nullptr;
    }
    if (h->coherentSetEndMarker == s) {
        h->coherentSetEndMarker = nullptr;
    }
    // A loan doesn't hold the sample back here. The in-memory purge has already turned loaned
    // samples away, while the database purge drops them regardless.
    s->odbcLoanCount = 0;
    if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove sample from cache");
        return false;
    }
    // Just samples without a row are subtracted here; those with one are subtracted later by the
    // row count of the deletion. For an instance with 3 rows and 1 sample without a row, this
    // takes off 1 and deleteRows takes off 3.
    if (!stored) {
        --i->deletedCachedSampleCount;
        --h->samplesNotInTable;
        --i->sampleCount;
        setSampleCount(h, h->sampleCount - 1);
    }
    if (nonReclaimable) {
        uncountNonReclaimable(h, i, sn);
    }
    // With the state in the database, recount reads this count anew at the end, so it is lowered
    // here just for the in-memory state.
    if (unacked && inMemoryState(h)) {
        --h->protocolUnackedCount;
    }
    return true;
}

// Carries out one purge of an instance with its samples, rows and cache record; the members hold
// what the steps share. The key hash is kept as a pointer and read only while the instance is
// looked up, so a caller may pass the hash stored in the instance that is about to go.
class InstancePurge {
  public:
    InstancePurge(WriterHistoryOdbc *h, const MIGRtpsKeyHash *keyHash, REDAWorker *worker)
        : h_(h), keyHash_(keyHash), worker_(worker) {}

    // The order matters: the cached samples leave first, then the rows, then the instance record
    // that both steps still use, and last the totals are refreshed.
    int run() {
        if (WriterHistoryOdbc_refusesOperations(h_)) {
            return kError;
        }
        // The steps below subtract from the counts, so unknown counts of -1 have to be restored
        // first.
        if (h_->inconsistent && !WriterHistoryOdbc_restoreStateConsistency(h_, worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s",
                                           "Repair inconsistent state\n");
            return kError;
        }
        // An open iteration holds a position in the caches or in a result, which removing nodes
        // could invalidate, so the purge refuses instead of starting.
        if (h_->instanceIterating || h_->instanceBySnIterating || h_->sampleIterating) {
            return kBusy;
        }
        if (keyed(h_)) {
            if (WriterHistoryOdbcPlugin_instancePresent(&i_, h_, keyHash_, worker_) != kOk) {
                return kNotFound;
            }
        } else if (h_->instanceCount != 0 &&
                   std::memcmp(&h_->row.instance.keyHash, keyHash_, sizeof *keyHash_) == 0) {
            // A history without keys has one instance, stored in the row buffer and not in the
            // instance cache. It exists while instanceCount isn't 0, and its hash must still
            // match.
            i_ = &h_->row.instance;
        } else {
            return kNotFound;
        }
        // Read before the record leaves the cache, because it decides afterwards whether the
        // registered count drops too.
        const bool registered = i_->registered != 0;
        int rc = inMemoryState(h_) ? dropInMemory() : dropInDatabase();
        if (rc != kOk) {
            return rc;
        }
        // Skipped when there is neither an instance row nor a remaining sample row, so an instance
        // that lives in memory only costs no statement.
        if ((i_->inDatabase || i_->sampleCount != 0) && !deleteRows()) {
            return failed();
        }
        // An instance without a key isn't a cache record: it has nothing to remove here and keeps
        // its place in the row buffer.
        if (keyed(h_)) {
            WriterHistoryOdbcPlugin_decrementInstanceStatistics(i_, h_);
            // The counts follow a successful removal only. A failed one is logged, and the purge
            // still goes on to the recount, since the rows are already deleted.
            if (WriterHistoryOdbcCache_removeNode(&h_->instanceCache, i_, worker_)) {
                --h_->instanceCount;
                if (registered) {
                    --h_->registeredInstanceCount;
                }
            } else {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove instance from cache");
            }
        }
        return recount();
    }

  private:
    int failed() {
        WriterHistoryOdbc_setFailed(h_);
        return kError;
    }

    // Follows the instance's own list of sample infos, so samples of other instances aren't
    // visited.
    int dropInMemory() {
        REDAInlineListNode *node = REDAInlineList_getFirst(&i_->sampleInfoList);
        while (node != nullptr) {
            // The successor is read first, because removing the info also takes its node out of
            // the list.
            REDAInlineListNode *next = node->next;
            // The cast needs the list node to be at the very start of the sample info.
            auto *info = reinterpret_cast<WriterHistoryOdbcSampleInfo *>(node);
            void *record = nullptr;
            // An info without a cached sample stands for a row alone; the row is deleted later by
            // deleteRows.
            if (WriterHistoryOdbcCache_findNode(&record, &h_->sampleCache, &info->sn)) {
                auto *s = static_cast<WriterHistoryOdbcSample *>(record);
                if (s->odbcLoanCount != 0) {
                    return kBusy;
                }
                if (!dropCachedSample(h_, i_, s, worker_)) {
                    return failed();
                }
            }
            // The comparison needs the info's number and must come before the removal. The advance
            // comes after it, so that the search doesn't find this info again.
            const bool first = snEqual(info->sn, h_->firstAvailableSn);
            WriterHistoryOdbc_removeSampleInfoByPtr(h_, info, worker_);
            if (first && !WriterHistoryOdbc_advanceFirstAvailableSn(h_, worker_)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "advance first available sn");
                return failed();
            }
            node = next;
        }
        return kOk;
    }

    // With the state in the database there is no info list per instance, so the whole sample cache
    // is searched.
    int dropInDatabase() {
        if (!WriterHistoryOdbcCache_resetIteration(&h_->sampleCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
            return failed();
        }
        void *current = nullptr;
        WriterHistoryOdbcSample *pending = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&current, &h_->sampleCache)) {
            // A sample is dropped one step late, after the iteration has moved past it, because
            // the current node is needed to find the next. If 4 and 5 are in the cache and 4
            // belongs to the instance, it is dropped once 5 has been reached.
            if (pending != nullptr && !dropCachedSample(h_, i_, pending, worker_)) {
                return failed();
            }
            auto *s = static_cast<WriterHistoryOdbcSample *>(current);
            pending = s->odbcInstance == i_ ? s : nullptr;
        }
        // The last match has no later step that would drop it, so it is handled after the loop.
        if (pending != nullptr && !dropCachedSample(h_, i_, pending, worker_)) {
            return failed();
        }
        return kOk;
    }

    // Deletes the sample rows, then the instance row. Both statements use the key hash parameter
    // set at the start, so nothing in between may overwrite it.
    bool deleteRows() {
        constexpr const char *fn = "WriterHistoryOdbcPlugin_purgeInstance";
        setKeyHashParameter(h_, i_->keyHash);
        if (i_->disposed && !inMemoryState(h_) && !disposedCacheRemove(h_, i_->keyHash)) {
            WriterHistoryLog_fatal(&MOX_LOG_REMOVE_FAILURE_s, "instance from cache");
            return false;
        }
        // dropCachedSample has already subtracted the samples without a row, so what is left in
        // the count stands for rows.
        if (i_->sampleCount != 0) {
            WriterHistoryOdbcStatement &st = h_->statements.deleteInstanceSamplesStmt;
            if (!execAutocommit(h_, st, fn, "delete instance samples")) {
                rollback(h_);
                return false;
            }
            SQLLEN rows = 0;
            if (!WriterHistoryOdbc_checkStatement(h_, odbc(h_).rowCount(st.handle, &rows),
                                                  st.handle, 0, fn, "rowcount")) {
                rollback(h_);
                return false;
            }
            // The counts go down by the rows that were really deleted, not by the number expected.
            const auto n = static_cast<int32_t>(rows);
            setSampleCount(h_, h_->sampleCount - n);
            i_->sampleCount -= n;
            // If rows went, the lowest stored number may have gone with them. The marker replaces
            // it, and recount computes it again.
            if (n != 0) {
                h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            }
        }
        if (keyed(h_) && i_->inDatabase) {
            if (!execAutocommit(h_, h_->statements.deleteInstanceStmt, fn, "delete instance")) {
                rollback(h_);
                return false;
            }
            // Cleared right after the deletion, so that later checks don't try to delete the row
            // again.
            i_->inDatabase = 0;
        }
        if (h_->invalidateVirtualWriterInfo && h_->virtualWriterList != nullptr) {
            WriterHistoryVirtualWriterList_invalidateWriterInfo(h_->virtualWriterList);
        }
        if (!commitIfEach(h_, fn)) {
            rollback(h_);
            return false;
        }
        return true;
    }

    // Refreshes the values that a purge can change as a whole: the first available number and, for
    // the database state, both sample counts, which replace what the single steps had subtracted.
    int recount() {
        REDASequenceNumber first{};
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "compute first available sn");
            return failed();
        }
        // The computed number also becomes the value in firstAvailableSnForRoom, so it doesn't
        // keep one that belonged to the purged instance.
        h_->firstAvailableSnForRoom = first;
        if (!inMemoryState(h_) &&
            WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(
                h_, &h_->nonReclaimableCount, &h_->protocolUnackedCount) != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "get non reclaimable sample count");
            return failed();
        }
        return kOk;
    }

    WriterHistoryOdbc *h_;
    const MIGRtpsKeyHash *keyHash_;
    REDAWorker *worker_;
    // Null until run has found the instance. It then points either to the cache record or, without
    // keys, to the row buffer.
    WriterHistoryOdbcInstance *i_ = nullptr;
};

// Counts the rows of the key hash parameter: -1 on failure.
int64_t countInstanceRows(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st,
                          const int32_t *result, const char *fn, const char *action,
                          const char *fetchAction, const char *closeFn) {
    // The caller must have set the key hash parameter, and result must point at the buffer into
    // which the statement fetches its count.
    if (!execQuery(h, st, fn, action)) {
        return -1;
    }
    // The argument 0 treats an empty result as an error, since a count query returns a row even
    // when the count is 0.
    if (!WriterHistoryOdbc_checkStatement(h, odbc(h).fetch(st.handle), st.handle, 0, fn,
                                          fetchAction)) {
        odbc(h).freeStmt(st.handle, SQL_CLOSE);
        return -1;
    }
    // The cursor is closed before the count is read. The value lies in the bound buffer and
    // survives that, and the statement can be executed again for the next instance.
    if (!closeCursor(h, st, closeFn)) {
        return -1;
    }
    return *result;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

// Rebuilds the sample counts of the cached instances after rows were deleted in bulk, when the
// statement's row count doesn't tell which instances lost them. It overwrites the key hash
// parameter, and returns 0 on failure with part of the instances possibly updated.
int WriterHistoryOdbc_recountCachedInstances(struct WriterHistoryOdbc *h, const char *fn) {
    if (!WriterHistoryOdbcCache_resetIteration(&h->instanceCache)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset instance cache iteration");
        return 0;
    }
    WriterHistoryOdbcStatement &st = h->statements.countInstanceSamplesStmt;
    void *record = nullptr;
    while (WriterHistoryOdbcCache_getNextNode(&record, &h->instanceCache)) {
        auto *i = static_cast<WriterHistoryOdbcInstance *>(record);
        setKeyHashParameter(h, i->keyHash);
        const int64_t rows =
            countInstanceRows(h, st, &h->row.instance.sampleCount, fn, "count instance samples",
                              "fetch instance sample count", fn);
        if (rows < 0) {
            return 0;
        }
        // The table knows nothing of the samples held in memory only, so they are added: 4 rows
        // and 1 such sample give 5.
        i->sampleCount = static_cast<int32_t>(rows) + i->deletedCachedSampleCount;
    }
    return 1;
}

// A null list pointer means that the instance is in no empty list. The node is reset after the
// removal, which makes a second call do nothing.
void WriterHistoryOdbc_leaveEmptyList(struct WriterHistoryOdbcInstance *i) {
    if (i->emptyNode.list != nullptr) {
        REDAInlineList_removeNodeEA(i->emptyNode.list, &i->emptyNode);
        i->emptyNode = REDAInlineListNode{};
    }
}

void WriterHistoryOdbc_moveToEmptyList(struct WriterHistoryOdbc *h,
                                       struct WriterHistoryOdbcInstance *i) {
    // Leaving the old list first keeps the node in one list at a time; linking it twice would
    // break both chains.
    WriterHistoryOdbc_leaveEmptyList(i);
    // Being unregistered outranks being disposed, so an instance that is both goes to the
    // unregistered list, where deleteUnusedInstances looks first.
    REDAInlineList *list = !i->registered ? &h->emptyUnregisteredList
                           : i->disposed  ? &h->emptyDisposedList
                                          : &h->emptyAliveList;
    // Instances are added at the back and taken from the front, so within a list the one that has
    // been empty longest is replaced first.
    REDAInlineList_addNodeToBackEA(list, &i->emptyNode);
}

// Works in two stages: the row is deleted, then the cached record unless a loan still holds it. A
// result of 1 means that no step failed, not that the sample is gone; *sampleRemoved tells that.
// sampleRemoved must not be null, while instanceRemovedOut may be.
int WriterHistoryOdbcPlugin_checkRemoveSample(int *sampleRemoved, int *instanceRemovedOut,
                                              struct WriterHistoryOdbc *h,
                                              struct WriterHistoryOdbcSample *s,
                                              int mayAdvanceFirstAvailable, int mayRemoveInstance,
                                              struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_checkRemoveSample";
    int scratch = 0;
    int *instanceRemoved = instanceRemovedOut != nullptr ? instanceRemovedOut : &scratch;
    *sampleRemoved = 0;
    *instanceRemoved = 0;
    // The number and the instance are copied, because the steps at the end need them after the
    // sample record may have been freed.
    const REDASequenceNumber sn = s->parent.generatorSample.sn;
    WriterHistoryOdbcInstance *i = s->odbcInstance;
    bool instanceUpdateFailed = false;
    if (s->inDatabase) {
        h->row.targetSn = WriterHistoryOdbcRow_snToBigint(&sn);
        // A row that is to be replaced stays in the table, but from here on the sample is counted
        // as if its row were gone.
        if (!leaveRowForReplacement(h, sn) &&
            !execManual(h, h->statements.deleteSampleStmt, fn, "delete sample")) {
            rollback(h);
            return 0;
        }
        if (keyed(h) && lastRowKeepsInstance(h, i)) {
            if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, i)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
                rollback(h);
                return 0;
            }
            // This failure is remembered instead of returned at once. What follows depends on the
            // transaction: a rollback if this was the last row of the table, otherwise a return of
            // 0 further down.
            instanceUpdateFailed =
                !execManual(h, h->statements.updateInstanceManualStmt, fn, "update instance");
        }
        // Tests for the last row of the table before any count changes: 5 samples with 4 of them
        // outside the table leave none. The writer history row must then be updated in the same
        // transaction.
        if (h->sampleCount - 1 == h->samplesNotInTable) {
            if (!updateWriterHistoryRow(h, fn) || instanceUpdateFailed) {
                rollback(h);
                return 0;
            }
        }
        if (!commitIfEach(h, fn)) {
            return 0;
        }
        if (instanceUpdateFailed && commitsEach(h)) {
            return 0;
        }
        // The sample now exists in memory only, so both counts of such samples rise. With 5
        // samples and 1 outside the table there were 4 rows; 5 and 2 now give 3.
        s->inDatabase = 0;
        if (h->previousSample == s) {
            h->previousSample = nullptr;
        }
        ++h->samplesNotInTable;
        if (i != nullptr) {
            ++i->deletedCachedSampleCount;
        }
    }
    // A sample that stays because of a loan is marked as discarded and fully acknowledged, so that
    // later walks don't treat it as waiting.
    s->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
    s->isAppAck = 1;
    s->isDurAck = 1;
    removeVirtualSamples(h, s, worker);
    // A loaned record remains until its loan is returned; until then it still counts in
    // sampleCount and samplesNotInTable.
    if (!s->inDatabase && s->odbcLoanCount == 0) {
        if (!WriterHistoryOdbcCache_removeNode(&h->sampleCache, s, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove sample from cache");
            return 0;
        }
        if (instanceUpdateFailed) {
            return 0;
        }
        if (h->previousSample == s) {
            h->previousSample = nullptr;
        }
        *sampleRemoved = 1;
        if (i != nullptr) {
            // Both counts drop together, so their difference, the number of rows, stays what it
            // became after the deletion.
            --i->sampleCount;
            --i->deletedCachedSampleCount;
            if (emptyLists(h) && i->sampleCount == 0) {
                WriterHistoryOdbc_moveToEmptyList(h, i);
            }
        }
        setSampleCount(h, h->sampleCount - 1);
        --h->samplesNotInTable;
    }
    // The advance is left out when the caller wants to do it itself after removing the sample
    // info. A failure here is only logged, as it costs traffic and not correctness of the removal.
    if (mayAdvanceFirstAvailable && snEqual(sn, h->firstAvailableSn)) {
        const REDASequenceNumber old = h->firstAvailableSn;
        if (!WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                "First available sequence number (%d, %u). Extra traffic could be generated.",
                old.high, old.low);
        }
    }
    // No row of the instance is left. This has to be the last step, because i may be freed by it.
    if (mayRemoveInstance && keyed(h) && i != nullptr &&
        i->sampleCount == i->deletedCachedSampleCount &&
        !WriterHistoryOdbcPlugin_checkRemoveInstance(instanceRemoved, h, i, 0, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check instance removal");
        return 0;
    }
    return instanceUpdateFailed ? 0 : 1;
}

// For a sample that has a row but no cached record: the sample count drops while samplesNotInTable
// stays as it is. Both i and info may be null. A result of 0 means that the statements were rolled
// back and the counts are unchanged.
int WriterHistoryOdbcPlugin_deleteDatabaseSample(struct WriterHistoryOdbc *h,
                                                 const struct WriterHistoryOdbcSample *s,
                                                 struct WriterHistoryOdbcInstance *i,
                                                 struct WriterHistoryOdbcSampleInfo *info,
                                                 struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_deleteDatabaseSample";
    const REDASequenceNumber sn = s->parent.generatorSample.sn;
    h->row.targetSn = WriterHistoryOdbcRow_snToBigint(&sn);
    if (!execManual(h, h->statements.deleteSampleStmt, fn,
                    "delete oldest keepIfPossible instance sample")) {
        rollback(h);
        return 0;
    }
    // When the instance loses its last row, its own row is rewritten in the same transaction, so
    // the deletion and the update succeed or fail together.
    if (keyed(h) && lastRowKeepsInstance(h, i) && !rewriteInstanceRow(h, i, fn)) {
        rollback(h);
        return 0;
    }
    if (h->sampleCount - 1 == h->samplesNotInTable && !updateWriterHistoryRow(h, fn)) {
        rollback(h);
        return 0;
    }
    if (!commitIfEach(h, fn)) {
        rollback(h);
        return 0;
    }
    // The counts change after the commit step has succeeded. Before that point a rollback needs no
    // repair in memory.
    setSampleCount(h, h->sampleCount - 1);
    if (i != nullptr) {
        --i->sampleCount;
        if (emptyLists(h) && i->sampleCount == 0) {
            WriterHistoryOdbc_moveToEmptyList(h, i);
        }
    }
    if (info != nullptr) {
        WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker);
    }
    // The row is already gone, so a failed advance is logged and the call still reports success.
    if (snEqual(sn, h->firstAvailableSn) && !WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "advance first available sn");
    }
    return 1;
}

// Removes an instance in two stages: its row once it is unregistered and has no sample rows, then
// its record once no loan or sample is left. Finding it still in use is a success;
// *instanceRemoved tells whether it went.
int WriterHistoryOdbcPlugin_checkRemoveInstance(int *instanceRemoved, struct WriterHistoryOdbc *h,
                                                struct WriterHistoryOdbcInstance *i,
                                                int notifyReplacement, struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_checkRemoveInstance";
    if (instanceRemoved != nullptr) {
        *instanceRemoved = 0;
    }
    if (i->inDatabase) {
        // A registered instance keeps its row even without samples. For an unregistered one, 2
        // samples that are both in memory only don't hold the row; 2 with one of them stored do.
        if (i->registered || i->sampleCount != i->deletedCachedSampleCount) {
            return 1;
        }
        // Making room inside an add leaves the sample removals uncommitted
        // on the manual-commit connection; the autocommit delete would wait
        // for their lock until it timed out.
        if (commitsEach(h) && h->connection->transactionOpen != 0 && !commit(h, fn)) {
            return 0;
        }
        setKeyHashParameter(h, i->keyHash);
        if (!execAutocommit(h, h->statements.deleteInstanceStmt, fn, "delete instance")) {
            return 0;
        }
        // The record can outlive the row while something is on loan. The cleared flag lets a later
        // call skip straight to the second stage.
        i->inDatabase = 0;
        if (i->disposed && !inMemoryState(h)) {
            disposedCacheRemove(h, i->keyHash);
        }
    }
    if (i->loanCount != 0 || i->sampleCount != 0) {
        return 1;
    }
    if (keyed(h)) {
        // The callback runs while the instance still exists, and a nonzero answer stops the
        // removal of the record. By then the row may already have been deleted.
        if (notifyReplacement && h->callbacks.onReplaceInstance != nullptr &&
            h->callbacks.onReplaceInstance(&h->callbacks, &i->keyHash, worker) != 0) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "on replace instance");
            return 0;
        }
        if (!WriterHistoryOdbcCache_removeNode(&h->instanceCache, i, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove instance from cache");
            return 1;
        }
    }
    if (instanceRemoved != nullptr) {
        *instanceRemoved = 1;
    }
    // Lowered without keys too: the single instance then counts as absent, and a purge answers
    // kNotFound.
    --h->instanceCount;
    return 1;
}

int WriterHistoryOdbcPlugin_purgeInstance(struct WriterHistoryOdbc *h,
                                          const struct MIGRtpsKeyHash *keyHash,
                                          struct REDAWorker *worker) {
    InstancePurge purge(h, keyHash, worker);
    return purge.run();
}

int WriterHistoryOdbcPlugin_purgeInstanceOperation(PAVO_WriterHistory_Plugin *,
                                                   PAVO_WriterHistory_Handle history,
                                                   const struct MIGRtpsKeyHash *keyHash,
                                                   struct REDAWorker *worker) {
    return WriterHistoryOdbcPlugin_purgeInstance(static_cast<WriterHistoryOdbc *>(history), keyHash,
                                                 worker);
}

// Makes room by removing instances without samples, unregistered ones first. A result of 1 with
// *instanceRemoved at 0 means that none could be removed, which isn't an error.
int WriterHistoryOdbcPlugin_deleteUnusedInstances(int *instanceRemoved, struct WriterHistoryOdbc *h,
                                                  int mayPurgeAliveOrDisposed,
                                                  struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_deleteUnusedInstances";
    *instanceRemoved = 0;
    char text[40];
    if (inMemoryState(h)) {
        // In the in-memory state candidates come from the empty lists alone, so without those
        // lists or the permission there is nothing to search.
        if (!mayPurgeAliveOrDisposed || !h->property.emptyInstanceListsEnabled) {
            return 1;
        }
        // The order of preference: unregistered, then disposed, then alive. The first list with an
        // entry supplies the one instance that a call removes.
        REDAInlineList *lists[] = {&h->emptyUnregisteredList, &h->emptyDisposedList,
                                   &h->emptyAliveList};
        for (REDAInlineList *list : lists) {
            REDAInlineListNode *node = REDAInlineList_getFirst(list);
            if (node == nullptr) {
                continue;
            }
            // A pointer to the instance is stored directly behind its list node. The key hash is
            // copied, because the purge destroys the instance and the message after it still needs
            // the hash.
            const MIGRtpsKeyHash keyHash =
                reinterpret_cast<WriterHistoryOdbcInstance *const *>(node + 1)[0]->keyHash;
            // The application is told before the purge, and a nonzero answer ends the call with
            // the instance still in place.
            if (h->callbacks.onReplaceInstance != nullptr &&
                h->callbacks.onReplaceInstance(&h->callbacks, &keyHash, worker) != 0) {
                WriterHistoryLog_fatalTemplate(
                    &MOX_LOG_FAILURE_TEMPLATE,
                    "Empty instance with key hash %s, error in on_replace_instance callback\n",
                    keyHashText(keyHash, text));
                return 0;
            }
            if (WriterHistoryOdbcPlugin_purgeInstance(h, &keyHash, worker) != kOk) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                               "Empty instance with key hash %s\n",
                                               keyHashText(keyHash, text));
                return 0;
            }
            *instanceRemoved = 1;
            return 1;
        }
        return 1;
    }
    WriterHistoryOdbcRowStorage &r = h->row;
    WriterHistoryOdbcStatements &s = h->statements;
    // The second pass reaches alive and disposed instances, so it needs both the permission and
    // the enabled lists.
    const int passes = mayPurgeAliveOrDisposed && h->property.emptyInstanceListsEnabled ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        WriterHistoryOdbcStatement &select =
            pass == 0 ? s.selectUnregisteredInstanceStmt : s.selectAliveOrDisposedInstanceStmt;
        if (!execQuery(h, select, fn,
                       pass == 0 ? "select unregistered instances"
                                 : "select alive or disposed instances")) {
            odbc(h).freeStmt(select.handle, SQL_CLOSE);
            return 0;
        }
        for (;;) {
            const int rc = odbc(h).fetch(select.handle);
            if (!WriterHistoryOdbc_checkStatement(h, rc, select.handle, 1, fn,
                                                  pass == 0 ? "fetch unregistered instance"
                                                            : "fetch alive or disposed instance")) {
                odbc(h).freeStmt(select.handle, SQL_CLOSE);
                return 0;
            }
            if (rc == SQL_NO_DATA) {
                break;
            }
            // The fetched key hash is in network order, which the count parameter takes as it is.
            // The cache and the callback need the host order made further down.
            MIGRtpsKeyHash network{};
            std::memcpy(&network, &r.instance.keyHash, sizeof network);
            std::memcpy(r.paramKeyHash, &network, sizeof r.paramKeyHash);
            // The count runs on a statement of its own while the selecting cursor stays open, so
            // the loop can go on fetching afterwards.
            const int64_t count =
                countInstanceRows(h, s.countInstanceSamplesStmt, &r.instance.sampleCount, fn,
                                  "count instance samples", "fetch instance sample count", fn);
            if (count < 0) {
                odbc(h).freeStmt(select.handle, SQL_CLOSE);
                return 0;
            }
            // The instance still has sample rows, so it isn't unused and the next candidate is
            // tried.
            if (count != 0) {
                continue;
            }
            MIGRtpsKeyHash host{};
            MIGRtpsKeyHash_ntohcopy(&host, &network);
            void *cached = nullptr;
            bool ok = true;
            if (WriterHistoryOdbcCache_findNode(&cached, &h->instanceCache, &host)) {
                auto *i = static_cast<WriterHistoryOdbcInstance *>(cached);
                if (pass == 0) {
                    int removed = 0;
                    // The argument 1 has checkRemoveInstance call the replacement callback itself;
                    // the other branches call it here.
                    ok = WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h, i, 1, worker);
                    if (!ok) {
                        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check remove instance");
                    }
                } else {
                    // An alive or disposed instance may still be registered, which
                    // checkRemoveInstance would refuse, so it is purged. The callback comes first
                    // and can prevent that.
                    ok = (h->callbacks.onReplaceInstance == nullptr ||
                          h->callbacks.onReplaceInstance(&h->callbacks, &host, worker) == 0) &&
                         WriterHistoryOdbcPlugin_purgeInstance(h, &host, worker) == kOk;
                }
            } else {
                // The instance has a row but no cached record, so the row is deleted directly and
                // the instance count lowered by hand.
                ok = h->callbacks.onReplaceInstance == nullptr ||
                     h->callbacks.onReplaceInstance(&h->callbacks, &host, worker) == 0;
                if (ok) {
                    setKeyHashParameter(h, host);
                    ok = execAutocommit(h, s.deleteInstanceStmt, fn, "delete instance");
                    if (ok) {
                        --h->instanceCount;
                    }
                }
            }
            if (!ok) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE,
                                               "Empty instance with key hash %s\n",
                                               keyHashText(host, text));
                odbc(h).freeStmt(select.handle, SQL_CLOSE);
                return 0;
            }
            *instanceRemoved = 1;
            // The first pass ends after one removed instance, whereas the second continues through
            // the remaining candidates.
            if (pass == 0) {
                break;
            }
        }
        if (!closeCursor(h, select, fn)) {
            return 0;
        }
        // The second pass runs only if no unregistered instance could be removed.
        if (*instanceRemoved && pass == 0) {
            return 1;
        }
    }
    return 1;
}

// Purges the disposed instances that have no non-reclaimable sample left and counts the others as
// kept. instancesKept may be null.
int WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(struct WriterHistoryOdbc *h,
                                                              int32_t *instancesKept,
                                                              struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances";
    int32_t kept = 0;
    if (inMemoryState(h)) {
        for (REDAInlineListNode *node = REDAInlineList_getFirst(&h->disposedInstanceList);
             node != nullptr;) {
            // The purge removes the instance and its list node, so the successor is read
            // beforehand.
            REDAInlineListNode *next = node->next;
            WriterHistoryOdbcInstance *i =
                reinterpret_cast<WriterHistoryOdbcInstance *const *>(node + 1)[0];
            if (i->nonReclaimableSampleCount != 0) {
                ++kept;
            } else if (WriterHistoryOdbcPlugin_purgeInstance(h, &i->keyHash, worker) != kOk) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge instance");
                return 0;
            }
            node = next;
        }
        if (instancesKept != nullptr) {
            *instancesKept = kept;
        }
        return 1;
    }
    WriterHistoryOdbcDisposeInstanceIterator it{};
    if (!WriterHistoryOdbcPlugin_beginDisposedInstanceIteration(h, &it)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "beginDisposedInstanceIteration");
        return 0;
    }
    int result = 1;
    for (;;) {
        // The iterator writes the key hash straight into the parameter buffer of the count
        // statement, so no separate step sets it before the count.
        MIGRtpsKeyHash *target = reinterpret_cast<MIGRtpsKeyHash *>(h->row.paramKeyHash);
        int hasNext = 0;
        if (!WriterHistoryOdbcDisposeInstanceIterator_advance(&it, target, &hasNext)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "advance iterator");
            result = 0;
            break;
        }
        if (!hasNext) {
            break;
        }
        const int64_t count = countInstanceRows(
            h, h->statements.countInstanceNonReclaimableSamplesStmt,
            &h->row.instance.nonReclaimableSampleCount, fn, "count instance nonreclaimable samples",
            "fetch count instance nonreclaimable samples", fn);
        if (count < 0) {
            result = 0;
            break;
        }
        if (count != 0) {
            // The iterator purges its current instance itself, which keeps the removal in step
            // with its own position.
            ++kept;
        } else if (!WriterHistoryOdbcDisposeInstanceIterator_purgeInstance(&it, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "purge instance");
            result = 0;
            break;
        }
    }
    // The loop is left with break and not with return, so that an iteration once begun is ended
    // after a failure as well.
    if (!WriterHistoryOdbcDisposeInstanceIterator_endIteration(&it)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "end iteration");
        result = 0;
    }
    if (instancesKept != nullptr) {
        *instancesKept = kept;
    }
    return result;
}

} // extern "C"
