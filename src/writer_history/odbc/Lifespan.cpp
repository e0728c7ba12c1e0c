// The lifespan of a database writer history: writes older than it go, from
// the cached samples and the sample table (database state) or from the
// sample-info list (in-memory state).
#include "odbc/OdbcOps.h"
#include "writer_history/writer_history_virtualWriter.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

bool keepsSamples(const WriterHistoryOdbc *h) {
    return h->property.keepAcknowledgedSamples != 0;
}

void setLimitParameters(WriterHistoryOdbc *h, const MOXNtpTime &limit) {
    h->row.timestampLimitSec = limit.sec;
    h->row.timestampLimitFrac = static_cast<int64_t>(limit.frac);
}

// The instance's WI row keeps what its samples told once its last row goes.
bool keepInstanceRow(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, const char *fn) {
    if (!WriterHistoryOdbcPlugin_copyToODBCInstance(&h->row, i)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy instance");
        return false;
    }
    return execManual(h, h->statements.updateInstanceManualStmt, fn, "update instance");
}

bool runCounted(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, const char *fn,
                const char *action, int32_t *rows) {
    SQLLEN n = 0;
    if (!execManual(h, st, fn, action) ||
        !WriterHistoryOdbc_checkStatement(h, odbc(h).rowCount(st.handle, &n), st.handle, 0, fn,
                                          "rowcount")) {
        return false;
    }
    *rows = n < 0 ? 0 : static_cast<int32_t>(n);
    return true;
}

// The counts after n rows went: recounted from the table where the rows
// may have been reclaimable. 0 after the inconsistent flag is set.
bool countPrunedRows(WriterHistoryOdbc *h, WriterHistoryOdbcInstance *i, int32_t n) {
    const int32_t before = h->nonReclaimableCount;
    int rc = kOk;
    if (keepsSamples(h)) {
        rc = WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, &h->nonReclaimableCount,
                                                                    &h->protocolUnackedCount);
        if (rc == kOk && i != nullptr) {
            i->nonReclaimableSampleCount += h->nonReclaimableCount - before;
        }
    } else {
        h->nonReclaimableCount -= n;
        if (i != nullptr) {
            i->nonReclaimableSampleCount -= n;
        }
        rc = WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(h, nullptr,
                                                                    &h->protocolUnackedCount);
    }
    if (rc != kOk) {
        h->inconsistent = 1;
        WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE, "%s",
                                       keepsSamples(h)
                                           ? "Number of non-reclaimable samples\n"
                                           : "Number of non-reclaimable unacknowledged samples\n");
        return false;
    }
    return true;
}

// The database-state prune, in the order of its steps.
class LifespanPrune {
  public:
    LifespanPrune(WriterHistoryOdbc *h, REDAWorker *worker) : h_(h), worker_(worker) {}

    bool run() {
        if (infinite(h_->property.lifespan)) {
            return true;
        }
        ImmediateCommits immediate(h_);
        limit_ = lifespanLimit(h_);
        if (!cachedSamples()) {
            return false;
        }
        if (keyed(h_) && !cachedInstances()) {
            return false;
        }
        int32_t n = 0;
        if (!allRows(&n)) {
            return false;
        }
        if (!keyed(h_)) {
            h_->row.instance.sampleCount -= n;
            return true;
        }
        int removed = 0;
        if (!WriterHistoryOdbcPlugin_deleteUnusedInstances(&removed, h_, 0, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "delete unused instances");
            return false;
        }
        instanceRemoved_ |= removed;
        return true;
    }

    int samplesPruned() const { return samplesPruned_; }
    int instanceRemoved() const { return instanceRemoved_; }

  private:
    bool cachedSamples() {
        if (!WriterHistoryOdbcCache_resetIteration(&h_->sampleCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset sample cache iteration");
            return false;
        }
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h_->sampleCache)) {
            auto *s = static_cast<WriterHistoryOdbcSample *>(record);
            if (s->parent.kind != 0) {
                continue;
            }
            if (!atOrBefore(s->parent.writerTimestamp, limit_)) {
                break;
            }
            if (!removeExpired(s)) {
                return false;
            }
        }
        return true;
    }

    bool removeExpired(WriterHistoryOdbcSample *s) {
        WriterHistoryOdbcInstance *i = s->odbcInstance;
        const bool nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 0) != 0;
        const bool unacked = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 1) != 0;
        const auto count = [&](int step) {
            if (nonReclaimable) {
                h_->nonReclaimableCount += step;
                if (i != nullptr) {
                    i->nonReclaimableSampleCount += step;
                }
            }
            if (unacked) {
                h_->protocolUnackedCount += step;
            }
        };
        count(-1);
        int removed = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h_, s, 1, 1,
                                                       worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Sample\n");
            if (!removed) {
                count(1);
            }
            return false;
        }
        samplesPruned_ |= removed;
        instanceRemoved_ |= instanceRemoved;
        return true;
    }

    bool cachedInstances() {
        if (!WriterHistoryOdbcCache_resetIteration(&h_->instanceCache)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "reset instance cache iteration");
            rollback(h_);
            return false;
        }
        void *record = nullptr;
        while (WriterHistoryOdbcCache_getNextNode(&record, &h_->instanceCache)) {
            if (!pruneInstance(static_cast<WriterHistoryOdbcInstance *>(record))) {
                return false;
            }
        }
        return true;
    }

    bool pruneInstance(WriterHistoryOdbcInstance *i) {
        setKeyHashParameter(h_, i->keyHash);
        setLimitParameters(h_, limit_);
        int32_t n = 0;
        if (!runCounted(h_, h_->statements.pruneLifespanExpiredPerInstanceStmt, kFn,
                        "prune lifespan per instance", &n)) {
            rollback(h_);
            return false;
        }
        if (n > 0 && i->sampleCount - n == i->deletedCachedSampleCount &&
            infinite(h_->property.deadline) && keepsSamples(h_) && !keepInstanceRow(h_, i, kFn)) {
            rollback(h_);
            return false;
        }
        if (!lastRowsGone(n)) {
            return false;
        }
        if (n > 0) {
            h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
            i->sampleCount -= n;
            setSampleCount(h_, h_->sampleCount - n);
            if (!countPrunedRows(h_, i, n)) {
                return false;
            }
            samplesPruned_ = 1;
        }
        int removed = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&removed, h_, i, 1, worker_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check for instance removal");
            return false;
        }
        instanceRemoved_ |= removed;
        return true;
    }

    // The WH row takes the last available number before the last rows go,
    // then the deletion commits when the connection commits each change.
    bool lastRowsGone(int32_t n) {
        if (n > 0 && h_->sampleCount - n == h_->samplesNotInTable &&
            !updateWriterHistoryRow(h_, kFn)) {
            rollback(h_);
            return false;
        }
        if (!commitIfEach(h_, kFn)) {
            rollback(h_);
            return false;
        }
        return true;
    }

    bool allRows(int32_t *n) {
        setLimitParameters(h_, limit_);
        if (!runCounted(h_, h_->statements.pruneLifespanExpiredStmt, kFn, "prune lifespan", n)) {
            rollback(h_);
            return false;
        }
        if (!lastRowsGone(*n)) {
            return false;
        }
        if (*n == 0) {
            return true;
        }
        if (h_->invalidateVirtualWriterInfo && h_->virtualWriterList != nullptr) {
            WriterHistoryVirtualWriterList_invalidateWriterInfo(h_->virtualWriterList);
        }
        h_->firstAvailableSn = REDASequenceNumber{-1, 0xFFFFFFFFu};
        setSampleCount(h_, h_->sampleCount - *n);
        if (!countPrunedRows(h_, keyed(h_) ? nullptr : &h_->row.instance, *n)) {
            return false;
        }
        samplesPruned_ = 1;
        return true;
    }

    static constexpr const char *kFn = "WriterHistoryOdbcPlugin_pruneLifespan";
    WriterHistoryOdbc *h_;
    REDAWorker *worker_;
    MOXNtpTime limit_{};
    int samplesPruned_ = 0;
    int instanceRemoved_ = 0;
};

// The in-memory prune, over the sample-info list from its front.
class InMemoryLifespanPrune {
  public:
    InMemoryLifespanPrune(WriterHistoryOdbc *h, REDAWorker *worker) : h_(h), worker_(worker) {}

    bool run() {
        if (!WriterHistoryOdbc_removeInvalidSampleInfo(h_, worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                           "Invalid sample info\n");
            return false;
        }
        if (infinite(h_->property.lifespan)) {
            return true;
        }
        ImmediateCommits immediate(h_);
        limit_ = lifespanLimit(h_);
        bool atFront = true;
        WriterHistoryOdbcSampleInfo *info =
            infoOfNode(WriterHistoryOdbc_getFirstSampleInfoNode(h_));
        while (info != nullptr) {
            WriterHistoryOdbcSampleInfo *next = WriterHistoryOdbc_getNextSampleInfo(h_, info);
            if (info->kind != 0) {
                if (atFront) {
                    h_->firstAvailableSn = info->sn;
                    atFront = false;
                }
                info = next;
                continue;
            }
            if (!atOrBefore(info->writerTimestamp, limit_)) {
                break;
            }
            WriterHistoryOdbcSample *s = cachedSample(h_, info->sn);
            if (!(s != nullptr ? removeCached(s, info) : removeStored(info))) {
                return false;
            }
            if (atFront) {
                h_->firstAvailableSn = next != nullptr ? next->sn : h_->nextSn;
            }
            info = next;
        }
        return true;
    }

    int samplesPruned() const { return samplesPruned_; }
    int instanceRemoved() const { return instanceRemoved_; }

  private:
    bool removeCached(WriterHistoryOdbcSample *s, WriterHistoryOdbcSampleInfo *info) {
        WriterHistoryOdbcInstance *i = info->instance;
        const REDASequenceNumber sn = info->sn;
        const bool nonReclaimable = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 0) != 0;
        const bool unacked = WriterHistoryOdbcPlugin_isNonReclaimableSample(h_, s, 1) != 0;
        const REDASequenceNumber savedReclaimable = h_->firstNonReclaimableSn;
        const REDASequenceNumber savedElapsed = h_->firstNonElapsedSn;
        if (unacked) {
            --h_->protocolUnackedCount;
        }
        if (nonReclaimable) {
            uncountNonReclaimable(h_, i, sn);
        }
        int removed = 0;
        int instanceRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, &instanceRemoved, h_, s, 0, 0,
                                                       worker_)) {
            WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s", "Sample\n");
            if (!removed) {
                if (unacked) {
                    ++h_->protocolUnackedCount;
                }
                if (nonReclaimable) {
                    ++h_->nonReclaimableCount;
                    if (i != nullptr) {
                        ++i->nonReclaimableSampleCount;
                    }
                    h_->firstNonReclaimableSn = savedReclaimable;
                    h_->firstNonElapsedSn = savedElapsed;
                }
            }
            return false;
        }
        WriterHistoryOdbc_removeSampleInfoByPtr(h_, info, worker_);
        samplesPruned_ |= removed;
        instanceRemoved_ |= instanceRemoved;
        if (keyed(h_) && i != nullptr && i->sampleCount == i->deletedCachedSampleCount) {
            int gone = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&gone, h_, i, 1, worker_)) {
                WriterHistoryLog_fatalTemplate(&MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "%s",
                                               "Instance\n");
                return false;
            }
            instanceRemoved_ |= gone;
        }
        return true;
    }

    bool removeStored(WriterHistoryOdbcSampleInfo *info) {
        constexpr const char *fn = "WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState";
        WriterHistoryOdbcInstance *i = info->instance;
        const REDASequenceNumber sn = info->sn;
        h_->row.targetSn = WriterHistoryOdbcRow_snToBigint(&sn);
        if (!execManual(h_, h_->statements.deleteSampleStmt, fn, "delete sample")) {
            rollback(h_);
            return false;
        }
        const bool lastOfInstance =
            keyed(h_) && i != nullptr && i->sampleCount - 1 == i->deletedCachedSampleCount;
        if ((lastOfInstance && infinite(h_->property.deadline) && keepsSamples(h_) &&
             !keepInstanceRow(h_, i, fn)) ||
            (h_->sampleCount - 1 == h_->samplesNotInTable && !updateWriterHistoryRow(h_, fn)) ||
            !commitIfEach(h_, fn)) {
            rollback(h_);
            return false;
        }
        samplesPruned_ = 1;
        if (i != nullptr) {
            --i->sampleCount;
            if (emptyLists(h_) && i->sampleCount == 0) {
                WriterHistoryOdbc_moveToEmptyList(h_, i);
            }
        }
        setSampleCount(h_, h_->sampleCount - 1);
        if (!keepsSamples(h_) || WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(h_, &sn)) {
            --h_->nonReclaimableCount;
            --h_->protocolUnackedCount;
            if (i != nullptr) {
                --i->nonReclaimableSampleCount;
            }
        }
        WriterHistoryOdbc_removeSampleInfoByPtr(h_, info, worker_);
        if (keyed(h_) && i != nullptr) {
            int gone = 0;
            if (!WriterHistoryOdbcPlugin_checkRemoveInstance(&gone, h_, i, 1, worker_)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check for instance removal");
                return false;
            }
            instanceRemoved_ |= gone;
        }
        return true;
    }

    WriterHistoryOdbc *h_;
    REDAWorker *worker_;
    MOXNtpTime limit_{};
    int samplesPruned_ = 0;
    int instanceRemoved_ = 0;
};

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_pruneLifespan(int *samplesPruned, int *instanceRemoved,
                                          struct WriterHistoryOdbc *h, struct REDAWorker *worker) {
    LifespanPrune prune(h, worker);
    const bool ok = prune.run();
    *samplesPruned = prune.samplesPruned();
    *instanceRemoved = prune.instanceRemoved();
    return ok ? 1 : 0;
}

int WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(int *samplesPruned, int *instanceRemoved,
                                                           struct WriterHistoryOdbc *h,
                                                           struct REDAWorker *worker) {
    InMemoryLifespanPrune prune(h, worker);
    const bool ok = prune.run();
    *samplesPruned = prune.samplesPruned();
    *instanceRemoved = prune.instanceRemoved();
    return ok ? 1 : 0;
}

int WriterHistoryOdbc_pruneLifespanI(int *samplesPruned, int *instanceRemoved,
                                     struct WriterHistoryOdbc *h, struct REDAWorker *worker) {
    return inMemoryState(h)
               ? WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(samplesPruned,
                                                                        instanceRemoved, h, worker)
               : WriterHistoryOdbcPlugin_pruneLifespan(samplesPruned, instanceRemoved, h, worker);
}

int WriterHistoryOdbcPlugin_setLifespan(PAVO_WriterHistory_Plugin *,
                                        PAVO_WriterHistory_Handle history,
                                        const MOXNtpTime *lifespan, const MOXNtpTime *now,
                                        struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    const int order = MOXNtpTime_compare(*lifespan, h->property.lifespan);
    if (order == 0) {
        return kOk;
    }
    int pruned = 0;
    int instanceRemoved = 0;
    if (order < 0) {
        h->property.lifespan = *lifespan;
        if (!WriterHistoryOdbc_pruneLifespanI(&pruned, &instanceRemoved, h, worker)) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                       "prune lifespan expired samples (lifespan has been set)");
        }
        return kOk;
    }
    // What the old lifespan expired goes before the longer one applies.
    if (!WriterHistoryOdbc_pruneLifespanI(&pruned, &instanceRemoved, h, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s,
                               "prune lifespan expired samples (lifespan has not been set)");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    h->property.lifespan = *lifespan;
    return kOk;
}

int WriterHistoryOdbcPlugin_pruneExpiredSamples(PAVO_WriterHistory_Plugin *, int *samplesPruned,
                                                PAVO_WriterHistory_Handle history,
                                                const MOXNtpTime *now, struct REDAWorker *worker) {
    auto *h = static_cast<WriterHistoryOdbc *>(history);
    int scratch = 0;
    int *out = samplesPruned != nullptr ? samplesPruned : &scratch;
    *out = 0;
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    if (autopurgeDisposedAtOnce(h) &&
        !WriterHistoryOdbcPlugin_purgeReclaimableDisposedInstances(h, nullptr, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune expired");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    if (infinite(h->property.lifespan)) {
        return kOk;
    }
    int pruned = 0;
    int instanceRemoved = 0;
    if (!WriterHistoryOdbc_pruneLifespanI(&pruned, &instanceRemoved, h, worker)) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune lifespan");
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    *out = pruned;
    return kOk;
}

} // extern "C"
