// Room inside the instance that receives a new sample: the keep-last
// removal of its oldest sample, and the per-instance limit.
#include <cstring>

#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

WriterHistoryOdbcSampleInfo *infoOf(REDAInlineListNode *node) {
    return reinterpret_cast<WriterHistoryOdbcSampleInfo *>(node);
}

// The oldest sample of the instance in database state: 1 with *found set
// when there is one.
bool oldestStored(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, REDASequenceNumber *sn,
                  bool *found, const char *fn) {
    *found = false;
    WriterHistoryOdbcRowStorage &r = h->row;
    WriterHistoryOdbcStatement *st = nullptr;
    if (keyed(h)) {
        setKeyHashParameter(h, i->keyHash);
        st = &h->statements.findOldestInstanceSampleStmt;
    } else {
        r.targetSn = 0;
        r.paramSecondSn = 0;
        r.paramNowSec = 0;
        r.paramNowFrac = 0;
        st = &h->statements.selectNextRelevantStmt;
    }
    if (!execQuery(h, *st, fn,
                   keyed(h) ? "select oldest instance sample" : "select oldest sample")) {
        return false;
    }
    const int rc = odbc(h).fetch(st->handle);
    if (!WriterHistoryOdbc_checkStatement(h, rc, st->handle, 1, fn, "fetch sample")) {
        odbc(h).freeStmt(st->handle, SQL_CLOSE);
        return false;
    }
    if (!closeCursor(h, *st, fn)) {
        return false;
    }
    if (rc == SQL_NO_DATA) {
        return true;
    }
    if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&r, &r.sample)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
        return false;
    }
    *sn = r.sample.parent.generatorSample.sn;
    *found = true;
    return true;
}

// Removes a cached sample with its counts; restored when it stays.
bool removeCached(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, WriterHistoryOdbcSample *s,
                  REDAWorker *worker) {
    const int32_t nonReclaimable = h->nonReclaimableCount;
    const int32_t instanceNonReclaimable = i->nonReclaimableSampleCount;
    const int32_t unacked = h->protocolUnackedCount;
    const REDASequenceNumber firstNonReclaimable = h->firstNonReclaimableSn;
    const REDASequenceNumber firstNonElapsed = h->firstNonElapsedSn;
    const REDASequenceNumber sn = s->parent.generatorSample.sn;
    if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1)) {
        --h->protocolUnackedCount;
    }
    if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0)) {
        uncountNonReclaimable(h, i, sn);
    }
    int removed = 0;
    int instanceRemoved = 0;
    const bool ok = WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h, s, 1,
                                                              1, worker) != 0;
    if (!ok) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Sample\n");
    }
    if (!ok && !removed) {
        h->nonReclaimableCount = nonReclaimable;
        i->nonReclaimableSampleCount = instanceNonReclaimable;
        h->protocolUnackedCount = unacked;
        h->firstNonReclaimableSn = firstNonReclaimable;
        h->firstNonElapsedSn = firstNonElapsed;
    }
    return ok;
}

// Deletes the row of a sample without record, with its counts.
bool removeStored(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, const REDASequenceNumber &sn,
                  const WriterHistoryOdbcSampleInfo *info, REDAWorker *worker, const char *fn) {
    const PAVO_WriterHistory_Property &p = h->property;
    bool ok = true;
    if (!leaveRowForReplacement(h, sn)) {
        h->row.targetSn = WriterHistoryOdbcRow_snToBigint(&sn);
        ok = execManual(h, h->statements.deleteSampleStmt, fn, "delete sample");
    }
    if (ok && !inMemoryState(h) && h->virtualWriterList != nullptr &&
        !WriterHistoryVirtualWriterList_removeVirtualSampleWithOriginalIdentity(
            h->virtualWriterList, &sn, &h->writerGuid, &sn, worker)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                       "Virtual sample\n");
    }
    if (ok && i->sampleCount == i->deletedCachedSampleCount + 1 && keyed(h) &&
        infinite(p.deadline) && p.keepAcknowledgedSamples) {
        ok = WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, i) &&
             execManual(h, h->statements.updateInstanceManualStmt, fn, "update instance");
    }
    if (ok && h->sampleCount == h->samplesNotInTable + 1) {
        ok = updateWriterHistoryRow(h, fn);
    }
    ok = ok && commitIfEach(h, fn);
    if (!ok) {
        rollback(h);
        return false;
    }
    --i->sampleCount;
    setSampleCount(h, h->sampleCount - 1);
    const bool wasNonReclaimable =
        inMemoryState(h) && WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &sn);
    if (p.keepAcknowledgedSamples) {
        if (!inMemoryState(h)) {
            if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(
                    h, &h->nonReclaimableCount, &h->protocolUnackedCount) != kOk) {
                h->inconsistent = 1;
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                               "Number of non-reclaimable samples\n");
                return false;
            }
        } else if (wasNonReclaimable) {
            --h->nonReclaimableCount;
            --i->nonReclaimableSampleCount;
            --h->protocolUnackedCount;
        }
    } else {
        --h->nonReclaimableCount;
        --i->nonReclaimableSampleCount;
        if (!inMemoryState(h)) {
            if (WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(
                    h, nullptr, &h->protocolUnackedCount) != kOk) {
                h->inconsistent = 1;
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                               "Number of unacknowledged samples\n");
                return false;
            }
        } else {
            --h->protocolUnackedCount;
        }
    }
    if (!inMemoryState(h)) {
        if (snEqual(sn, h->firstAvailableSn) &&
            !WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
            WriterHistoryLog_exceptionTemplate(
                &MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                "Failed to advance first available sequence number (%d, %u). Extra traffic could "
                "be generated.",
                h->firstAvailableSn.high, h->firstAvailableSn.low);
        }
    } else {
        (void)info;
        REDASkiplistNode *first = WriterHistoryOdbc_getFirstSampleInfoNode(h);
        h->firstAvailableSn = first != nullptr
                                  ? static_cast<WriterHistoryOdbcSampleInfo *>(first->userData)->sn
                                  : h->nextSn;
        if (emptyLists(h) && i->sampleCount == 0) {
            WriterHistoryOdbc_moveToEmptyList(h, i);
        }
    }
    return true;
}

bool fits(const WriterHistoryOdbc *h, const WriterHistoryOdbcInstance *i) {
    const int32_t max = h->property.maxSamplesPerInstance;
    return max == -1 || max >= i->sampleCount;
}

// The in-memory walk of the instance's samples, oldest first: true as soon
// as one sample has left.
bool roomInMemory(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, REDAWorker *worker) {
    for (REDAInlineListNode *node = REDAInlineList_getFirst(&i->sampleInfoList); node != nullptr;) {
        REDAInlineListNode *next = node->next;
        WriterHistoryOdbcSampleInfo *info = infoOf(node);
        if (WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h, &info->sn)) {
            return false;
        }
        void *cached = nullptr;
        if (!WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &info->sn)) {
            WriterHistoryOdbcSample key{};
            key.parent.generatorSample.sn = info->sn;
            if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(h, &key, i, info, worker)) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                               "Sample from the database\n");
                return false;
            }
            return true;
        }
        int sampleRemoved = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(
                &sampleRemoved, &instanceRemoved, h, static_cast<WriterHistoryOdbcSample *>(cached),
                0, 0, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Sample from the cache\n");
            return false;
        }
        const bool first = snEqual(info->sn, h->firstAvailableSn);
        WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker);
        if (first && !WriterHistoryOdbc_advanceFirstAvailableSn(h, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_UPDATE_TEMPLATE,
                                           "First available sequence number (%d, %u).",
                                           h->firstAvailableSn.high, h->firstAvailableSn.low);
            return false;
        }
        if (sampleRemoved) {
            return true;
        }
        node = next;
    }
    return false;
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_removeOldestInstanceSample(struct WriterHistoryOdbc *h,
                                                       struct WriterHistoryOdbcInstance *i,
                                                       struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_removeOldestInstanceSample";
    const int32_t remembered = h->nonReclaimableCount;
    REDASequenceNumber first{};
    if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h)) {
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       "First available sequence number\n");
        return 0;
    }
    REDASequenceNumber sn{};
    bool found = false;
    WriterHistoryOdbcSampleInfo *info = nullptr;
    if (inMemoryState(h)) {
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Invalid sample info\n");
            return 0;
        }
        info = infoOf(REDAInlineList_getFirst(&i->sampleInfoList));
        if (info == nullptr) {
            return 1;
        }
        sn = info->sn;
        found = true;
        WriterHistoryOdbc_removeSampleInfoByPtr(h, info, worker);
    } else if (!oldestStored(h, i, &sn, &found, fn)) {
        return 0;
    }
    if (!found) {
        return 1;
    }
    void *cached = nullptr;
    bool ok = true;
    if (WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
        ok = removeCached(h, i, static_cast<WriterHistoryOdbcSample *>(cached), worker);
    } else {
        ok = removeStored(h, i, sn, info, worker, fn);
    }
    if (!ok) {
        return 0;
    }
    if (remembered > h->nonReclaimableCount) {
        h->statistics.replacedUnackedSampleCount += remembered - h->nonReclaimableCount;
    }
    return 1;
}

int WriterHistoryOdbcPlugin_createInstanceResources(struct WriterHistoryOdbc *h,
                                                    struct WriterHistoryOdbcInstance *i,
                                                    struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_createInstanceResources";
    int removed = 0;
    int instanceRemoved = 0;
    // The instance of the add stays while the history prunes.
    ++i->loanCount;
    const int pruned = WriterHistoryOdbc_pruneLifespanI(&removed, &instanceRemoved, h, worker);
    --i->loanCount;
    if (!pruned) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune instance lifespan");
        return 0;
    }
    if (removed && fits(h, i)) {
        return 1;
    }
    if (h->keepDurationMode) {
        readClock(h, &h->now);
        removed = 0;
        ++i->loanCount;
        const int updated =
            WriterHistoryOdbcPlugin_updateSampleKeepDurationHelper(h, &removed, &h->now, worker);
        --i->loanCount;
        if (updated != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune sample keep duration");
            return 0;
        }
        if (removed && fits(h, i)) {
            return 1;
        }
    }
    if (inMemoryState(h)) {
        return roomInMemory(h, i, worker) ? 1 : 0;
    }
    setKeyHashParameter(h, i->keyHash);
    WriterHistoryOdbcStatement &st = h->statements.findOldestKeepIfPossibleInstanceSampleStmt;
    if (!execQuery(h, st, fn, "find oldest keepIfPossible instance sample")) {
        return 0;
    }
    bool room = false;
    bool ok = true;
    while (ok && !room) {
        const int rc = odbc(h).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn,
                                              "fetch oldest keepIfPossible instance sample")) {
            ok = false;
            break;
        }
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&h->row, &h->row.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            ok = false;
            break;
        }
        const REDASequenceNumber sn = h->row.sample.parent.generatorSample.sn;
        void *cached = nullptr;
        if (!WriterHistoryOdbcCache_findNode(&cached, &h->sampleCache, &sn)) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            WriterHistoryOdbcSample key{};
            key.parent.generatorSample.sn = sn;
            if (!WriterHistoryOdbcPlugin_deleteDatabaseSample(h, &key, i, nullptr, worker)) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                               "Sample from the database\n");
                return 0;
            }
            return 1;
        }
        odbc(h).freeStmt(st.handle, SQL_CLOSE);
        int sampleRemoved = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(
                &sampleRemoved, &instanceRemoved, h, static_cast<WriterHistoryOdbcSample *>(cached),
                1, 1, worker)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Sample from the cache\n");
            return 0;
        }
        return sampleRemoved ? 1 : 0;
    }
    closeCursor(h, st, fn);
    return ok && room ? 1 : 0;
}

} // extern "C"
