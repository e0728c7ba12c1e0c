// Finding and iterating the samples of a database writer history and
// lending them to the driver: a repair or a late joiner asks for one sample,
// a walk takes them in order; every loan comes back through
// returnSampleLoan. Remote readers far behind read through a batch cursor of
// their own.
#include <cstring>

#include "common_plugin/Common.h"
#include "odbc/OdbcOps.h"
#include "osapi/osapi_heap.h"
#include "writer_history/sampleKind.hpp"
#include "writer_history/writer_history_durableSubscription.h"
#include "writer_history/writer_history_remoteReader.h"

namespace pavo::writer_history {
namespace {

using namespace odbcops;

constexpr int kNoSample = PAVO_WRITER_HISTORY_RETCODE_NO_SAMPLE;
constexpr int kKindCoherentSetEnd = 4;
constexpr uint64_t kFarBehind = 1000;
constexpr REDASequenceNumber kUnknown{-1, 0xFFFFFFFFu};

// The sequence numbers from `from` to `to`, both included, counted the way
// the batch cursor's decisions count them.
uint64_t snCount(const REDASequenceNumber &from, const REDASequenceNumber &to) {
    const auto high = static_cast<uint64_t>(static_cast<int64_t>(to.high) - from.high);
    const uint32_t low = to.low - from.low + 1u;
    return high * 0xFFFFFFFFull + low;
}

void lend(WriterHistoryOdbcSample *s) {
    if (++s->odbcLoanCount == 1 && s->odbcInstance != nullptr) {
        ++s->odbcInstance->lentSampleCount;
    }
}

void unlend(WriterHistoryOdbcSample *s) {
    if (--s->odbcLoanCount == 0 && s->odbcInstance != nullptr) {
        --s->odbcInstance->lentSampleCount;
    }
}

// A sample read for one request leaves with it: from the cache when it
// entered it (its instance's counts follow), else freed.
bool release(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s, REDAWorker *worker) {
    if (s->inCache) {
        return WriterHistoryOdbcCache_removeNode(&h->sampleCache, s, worker) != 0;
    }
    if (h->callbacks.finalizeSample != nullptr &&
        h->callbacks.finalizeSample(&h->callbacks, &s->parent, worker) != 0) {
        WriterHistoryOdbcPlugin_freeSample(h, s);
        return false;
    }
    return WriterHistoryOdbcPlugin_freeSample(h, s) != 0;
}

// Attaches a loaded sample to its instance and completes a key-only sample
// (a dispose or an unregister) for the driver: 1, or 0 after the failure is
// logged (the sample is the caller's to release).
bool attachInstance(WriterHistoryOdbc *h, WriterHistoryOdbcSample *s, REDAWorker *worker) {
    if (s->parent.kind == kKindCoherentSetEnd) {
        return true;
    }
    WriterHistoryOdbcInstance *i = &h->row.instance;
    if (keyed(h) && WriterHistoryOdbcPlugin_instancePresent(
                        &i, h, &s->parent.generatorSample.keyHash, worker) != kOk) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "find instance");
        return false;
    }
    s->odbcInstance = i;
    s->parent.instance = reinterpret_cast<PAVO_WriterHistory_Instance *>(i);
    if (s->inCache) {
        ++i->cachedSampleCount;
    }
    if (keyOnlyKind(s->parent.kind)) {
        if (h->callbacks.initializeSample != nullptr &&
            h->callbacks.initializeSample(&h->callbacks, &s->parent, nullptr, 0, 0, nullptr,
                                          worker) != 0) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "initialize sample");
            return false;
        }
        WriterHistoryOdbcSample_adoptInlineQos(s, h->shape.sampleInlineQosDataSize);
        WriterHistoryOdbcSample_storeChangeableFields(s, h->shape.sampleInlineQosDataSize);
    }
    return true;
}

// Loads the row of the sample row storage (its integers converted) into a
// record: the sample, or null after the failure is logged.
WriterHistoryOdbcSample *load(WriterHistoryOdbc *h, int addToCache, REDAWorker *worker) {
    WriterHistoryOdbcSample *s = nullptr;
    if (WriterHistoryOdbcPlugin_sampleCacheAdd(&s, h, 0, nullptr, nullptr, addToCache, worker) !=
            kOk ||
        s == nullptr) {
        WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "add sample to cache");
        return nullptr;
    }
    if (!attachInstance(h, s, worker)) {
        if (!release(h, s, worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove sample from cache");
        }
        return nullptr;
    }
    return s;
}

// A stored row that does not fit its buffers is refused with a log and
// taken for absent: the samples around it are still lent.
bool refusedRow(WriterHistoryOdbc *h) {
    if (WriterHistoryOdbcRow_sampleRowFits(&h->row)) {
        return false;
    }
    const REDASequenceNumber &sn = h->row.sample.parent.generatorSample.sn;
    WriterHistoryLog_exceptionTemplate(&MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                       "Stored sample with sequence number (%d, %u): its row is "
                                       "refused and the sample skipped\n",
                                       sn.high, sn.low);
    return true;
}

bool relevantForLateJoiner(const WriterHistoryOdbc *h, const WriterHistoryOdbcSample *s,
                           const REDASequenceNumber *lateJoinerSn) {
    if (!h->writerDepthInForce || lateJoinerSn == nullptr || s->odbcInstance == nullptr) {
        return true;
    }
    const REDASequenceNumber &sn = s->parent.generatorSample.sn;
    const WriterHistoryOdbcSampleInfo *lowest = s->odbcInstance->lowestDepthInfo;
    return snLess(*lateJoinerSn, sn) || lowest == nullptr || !snLess(sn, lowest->sn);
}

// One findSample, in the order of its steps.
class SampleFind {
  public:
    struct Arguments {
        PAVO_WriterHistory_Sample **sample;
        REDASequenceNumber *firstAvailableSn;
        REDASequenceNumber *nextRelevantSn;
        REDASequenceNumber *firstAvailableSnCopy;
        REDASequenceNumber *nextRelevantSnCopy;
        const REDASequenceNumber *sn;
        const REDASequenceNumber *lateJoinerSn;
        const MIGRtpsGuid *readerGuid;
        const MOXNtpTime *now;
        REDAWorker *worker;
    };

    SampleFind(WriterHistoryOdbc *h, const Arguments &a) : h_(h), a_(a), sn_(*a.sn) {}

    int run() {
        *a_.sample = nullptr;
        if (!entryChecks(h_, a_.worker)) {
            return kError;
        }
        setNow(h_, a_.now);
        if (!WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first_, h_)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "compute first available sn");
            return failed();
        }
        bool readerStep = false;
        if (WriterHistoryOdbcSample *c = cachedSample(h_, sn_)) {
            if (c->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED) {
                firstAvailableRule();
            } else {
                s_ = c;
            }
        } else {
            const int rc = read(&readerStep);
            if (rc != kOk) {
                return failed();
            }
        }
        if (s_ != nullptr && !readerStep) {
            if (!lifespan() || !lateJoiner()) {
                return failed();
            }
        }
        if (!readerStep && isUnknown(next_) && !nextRelevant()) {
            return failed();
        }
        if (!readerAdjustments()) {
            return failed();
        }
        copyNumbers();
        if (s_ == nullptr) {
            return kNoSample;
        }
        lend(s_);
        *a_.sample = &s_->parent;
        return kOk;
    }

  private:
    int failed() {
        *a_.sample = nullptr;
        WriterHistoryOdbc_setFailed(h_);
        return kError;
    }

    // A missing first available sample: the first available number moves
    // on to the next stored one.
    void firstAvailableRule() {
        if (!snEqual(sn_, h_->firstAvailableSn)) {
            return;
        }
        bool moved = true;
        if (inMemoryState(h_)) {
            moved = WriterHistoryOdbc_advanceFirstAvailableSn(h_, a_.worker) != 0;
        } else {
            h_->firstAvailableSn = kUnknown;
            REDASequenceNumber first{};
            moved = WriterHistoryOdbcPlugin_computeFirstAvailableSn(&first, h_) != 0;
        }
        if (!moved) {
            WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "advance first available sn");
        }
        if (!isUnknown(h_->firstAvailableSn)) {
            first_ = h_->firstAvailableSn;
        }
    }

    WriterHistoryOdbcReaderCursor *readerCursor() {
        if (a_.readerGuid == nullptr || h_->remoteReaderManager == nullptr ||
            WriterHistoryRemoteReaderManager_findRemoteReader(h_->remoteReaderManager,
                                                              a_.readerGuid, 0) == nullptr) {
            return nullptr;
        }
        return WriterHistoryOdbc_findReaderCursor(h_, a_.readerGuid);
    }

    bool execute(WriterHistoryOdbcStatement &st, const REDASequenceNumber &from) {
        h_->row.targetSn = WriterHistoryOdbcRow_snToBigint(&from);
        return execQuery(h_, st, kFn, "select sample");
    }

    // Fetches one row: 1 a row (converted), 0 none, -1 a failure.
    int fetch(WriterHistoryOdbcStatement &st) {
        const int rc = odbc(h_).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h_, rc, st.handle, 1, kFn, "fetch sample")) {
            odbc(h_).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        if (rc == SQL_NO_DATA) {
            return 0;
        }
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&h_->row, &h_->row.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            odbc(h_).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        return 1;
    }

    // The sample is not in the cache: its row, through the reader's batch
    // cursor or the exact select. *readerStep says the next number was set
    // by the cursor (the reader adjustments come next).
    int read(bool *readerStep) {
        WriterHistoryOdbcReaderCursor *c = readerCursor();
        const bool far = c != nullptr && (snCount(sn_, h_->nextSn) > kFarBehind || c->open);
        bool found = false;
        if (far && snLess(c->lastRequestedSn, sn_)) {
            const int rc = batchRead(c, &found, readerStep);
            if (rc != kOk) {
                return rc;
            }
        } else {
            WriterHistoryOdbcStatement &st = h_->statements.findSampleStmt;
            if (!execute(st, sn_)) {
                return kError;
            }
            const int rows = fetch(st);
            if (rows < 0 || !closeCursor(h_, st, kFn)) {
                return kError;
            }
            found = rows == 1 && !refusedRow(h_);
            if (!found) {
                firstAvailableRule();
            }
        }
        if (!found) {
            return kOk;
        }
        s_ = load(h_, h_->allSamplesInCache, a_.worker);
        return s_ != nullptr ? kOk : kError;
    }

    int batchRead(WriterHistoryOdbcReaderCursor *c, bool *found, bool *readerStep) {
        WriterHistoryOdbcStatement &st = c->statement;
        c->lastRequestedSn = sn_;
        bool fresh = false;
        if (!c->open) {
            if (!execute(st, sn_)) {
                return kError;
            }
            c->open = 1;
            fresh = true;
        }
        for (;;) {
            const int rows = fetch(st);
            if (rows < 0) {
                c->open = 0;
                return kError;
            }
            if (rows == 0) {
                c->open = 0;
                if (!closeCursor(h_, st, kFn)) {
                    return kError;
                }
                if (fresh) {
                    firstAvailableRule();
                    return kOk;
                }
                // The page is used up: the next one from the requested number.
                if (!execute(st, sn_)) {
                    return kError;
                }
                c->open = 1;
                fresh = true;
                continue;
            }
            const REDASequenceNumber rowSn = h_->row.sample.parent.generatorSample.sn;
            if (snEqual(rowSn, sn_)) {
                *found = !refusedRow(h_);
                if (!*found) {
                    firstAvailableRule();
                }
                return kOk;
            }
            if (snLess(sn_, rowSn)) {
                // The cursor passed the sample: it does not exist.
                c->open = 0;
                if (!closeCursor(h_, st, kFn)) {
                    return kError;
                }
                firstAvailableRule();
                next_ = sn_;
                *readerStep = true;
                return kOk;
            }
            if (snCount(rowSn, sn_) > kFarBehind) {
                c->open = 0;
                if (!closeCursor(h_, st, kFn) || !execute(st, sn_)) {
                    return kError;
                }
                c->open = 1;
                fresh = true;
            }
        }
    }

    // An expired sample is not lent.
    bool lifespan() {
        if (!expired(h_, s_)) {
            return true;
        }
        WriterHistoryOdbcSample *s = s_;
        s_ = nullptr;
        if (!s->inCache) {
            return release(h_, s, a_.worker);
        }
        if (inMemoryState(h_)) {
            return true; // the lifespan prune takes it
        }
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
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&removed, nullptr, h_, s, 1, 1, a_.worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "remove sample");
            if (!removed) {
                count(1);
            }
            rollback(h_);
            return false;
        }
        return true;
    }

    bool lateJoiner() {
        if (s_ == nullptr || relevantForLateJoiner(h_, s_, a_.lateJoinerSn)) {
            return true;
        }
        WriterHistoryOdbcSample *s = s_;
        s_ = nullptr;
        return s->inCache || release(h_, s, a_.worker);
    }

    // The number to ask for next: the first sample above sn worth sending.
    bool nextRelevant() {
        REDASequenceNumber candidate = snPlusOne(sn_);
        for (WriterHistoryOdbcSample *c = cachedSample(h_, candidate); c != nullptr;
             c = cachedSample(h_, candidate)) {
            if (c->sampleState != WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED &&
                relevantForLateJoiner(h_, c, a_.lateJoinerSn)) {
                next_ = candidate;
                return true;
            }
            candidate = snPlusOne(candidate);
        }
        if (inMemoryState(h_)) {
            WriterHistoryOdbcSampleInfo *info =
                infoOfNode(WriterHistoryOdbc_findSampleInfoNode(h_, &candidate, nullptr));
            while (info != nullptr && h_->writerDepthInForce && a_.lateJoinerSn != nullptr &&
                   info->instance != nullptr && !snLess(*a_.lateJoinerSn, info->sn) &&
                   info->instance->lowestDepthInfo != nullptr &&
                   snLess(info->sn, info->instance->lowestDepthInfo->sn)) {
                info = WriterHistoryOdbc_getNextSampleInfo(h_, info);
            }
            next_ = info != nullptr ? info->sn : h_->nextSn;
            return true;
        }
        WriterHistoryOdbcStatement &st = h_->statements.selectNextRelevantStmt;
        h_->row.targetSn = WriterHistoryOdbcRow_snToBigint(&candidate);
        if (!execQuery(h_, st, kFn, "select next sample")) {
            return false;
        }
        const int rc = odbc(h_).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h_, rc, st.handle, 1, kFn, "fetch next sample")) {
            odbc(h_).freeStmt(st.handle, SQL_CLOSE);
            return false;
        }
        REDASequenceNumber fetched = h_->nextSn;
        if (rc != SQL_NO_DATA) {
            WriterHistoryOdbcRow_bigintToSn(&fetched, h_->row.fetchedSn);
        }
        next_ = fetched;
        return closeCursor(h_, st, kFn);
    }

    // The next number moves up to what the reader still needs, kept between
    // the first available and the writer's next number.
    void raiseNext(const REDASequenceNumber &needed) {
        next_ = needed;
        if (!snLess(next_, h_->nextSn)) {
            next_ = h_->nextSn;
        } else if (snLess(next_, first_)) {
            next_ = first_;
        }
    }

    // A sample the reader has acknowledged already is not lent.
    bool dropAcknowledged(bool acknowledged) {
        if (s_ == nullptr || !acknowledged) {
            return true;
        }
        WriterHistoryOdbcSample *s = s_;
        s_ = nullptr;
        return s->inCache || release(h_, s, a_.worker);
    }

    bool readerAdjustments() {
        if (a_.readerGuid == nullptr || h_->remoteReaderManager == nullptr) {
            return true;
        }
        WriterHistoryRemoteReader *reader = WriterHistoryRemoteReaderManager_findRemoteReader(
            h_->remoteReaderManager, a_.readerGuid, 0);
        if (reader == nullptr) {
            return true;
        }
        if (reader->isAppAck) {
            if (!WriterHistoryRemoteReaderManager_refreshRemoteReaderInfo(h_->remoteReaderManager,
                                                                          reader, a_.readerGuid)) {
                WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s,
                                           "refresh remote reader info from database");
            }
            const REDASequenceNumber f = reader->firstNonAppAckedSn;
            if (snLess(next_, f)) {
                raiseNext(f);
            }
            if (!dropAcknowledged(s_ != nullptr && snLess(s_->parent.generatorSample.sn, f))) {
                return false;
            }
        }
        if (reader->hasDurableSubscription && h_->durableSubscriptionManager != nullptr) {
            WriterHistoryDurableSubscription *d =
                WriterHistoryDurableSubscriptionManager_findDurSub(h_->durableSubscriptionManager,
                                                                   reader->durableSubscriptionName);
            if (d != nullptr) {
                WriterHistoryDurableSubscription_refreshLastProtocolAckSn(d);
                const REDASequenceNumber a = d->lastProtocolAckSn;
                if (!snLess(a, next_)) {
                    raiseNext(snPlusOne(a));
                }
                if (!dropAcknowledged(s_ != nullptr && !snLess(a, s_->parent.generatorSample.sn))) {
                    return false;
                }
            }
        }
        return true;
    }

    void copyNumbers() {
        REDASequenceNumber *firsts[] = {a_.firstAvailableSn, a_.firstAvailableSnCopy};
        REDASequenceNumber *nexts[] = {a_.nextRelevantSn, a_.nextRelevantSnCopy};
        for (REDASequenceNumber *f : firsts) {
            if (f != nullptr) {
                *f = first_;
            }
        }
        for (REDASequenceNumber *n : nexts) {
            if (n != nullptr) {
                *n = next_;
            }
        }
    }

    static constexpr const char *kFn = "WriterHistoryOdbcPlugin_findSample";
    WriterHistoryOdbc *h_;
    const Arguments &a_;
    const REDASequenceNumber sn_;
    WriterHistoryOdbcSample *s_ = nullptr;
    REDASequenceNumber first_{};
    REDASequenceNumber next_ = kUnknown;
};

WriterHistoryOdbcStatement &iterationStatement(WriterHistoryOdbc *h, bool virtualWriter) {
    return virtualWriter ? h->statements.selectVirtualSampleIterationStmt
                         : h->statements.selectSampleIterationStmt;
}

bool virtualIteration(const WriterHistoryOdbc *h) {
    return h->sampleIterationStmt == &h->statements.selectVirtualSampleIterationStmt;
}

// Executes the iteration statement from `from` (a sequence number, or a
// virtual one with the iteration's writer bound) and starts its page.
bool executeIteration(WriterHistoryOdbc *h, WriterHistoryOdbcStatement &st, int64_t from,
                      const char *fn) {
    WriterHistoryOdbcRowStorage &r = h->row;
    r.targetSn = from;
    if (&st == &h->statements.selectVirtualSampleIterationStmt) {
        r.sample.virtualGuid = h->iterationVirtualGuid;
        r.paramVirtualGuidLength = WRITER_HISTORY_ODBC_GUID_COLUMN_SIZE;
    }
    h->samplePage = WriterHistoryOdbcPage{};
    h->samplePage.lastSn = from - 1;
    return execQuery(h, st, fn, "execute select samples statement");
}

int beginIteration(WriterHistoryOdbc *h, bool virtualWriter, const REDASequenceNumber *start,
                   REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_beginSampleIteration";
    if (!entryChecks(h, worker)) {
        return kError;
    }
    if (h->sampleIterating) {
        // Begun again: the old walk ends here, its last loan with it.
        if (WriterHistoryOdbcSample *s = h->currentIteratedSample) {
            h->currentIteratedSample = nullptr;
            int removed = 0;
            if (WriterHistoryOdbcPlugin_returnSampleLoanI(h, &removed, s, nullptr, worker) != kOk) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "return sample loan");
                WriterHistoryOdbc_setFailed(h);
                return kError;
            }
        }
        if (!closeCursor(h, *h->sampleIterationStmt, fn)) {
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        h->sampleIterating = 0;
    }
    WriterHistoryOdbcStatement &st = iterationStatement(h, virtualWriter);
    if (!executeIteration(h, st, start != nullptr ? WriterHistoryOdbcRow_snToBigint(start) : 0,
                          fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    h->sampleIterationStmt = &st;
    h->currentIteratedSample = nullptr;
    h->sampleIterating = 1;
    return kOk;
}

// Fetches the iteration's next row, going on to the next page when one was
// used up: 1 a row (converted), 0 the end, -1 a failure.
int fetchIterationRow(WriterHistoryOdbc *h, const char *fn) {
    WriterHistoryOdbcStatement &st = *h->sampleIterationStmt;
    for (;;) {
        const int rc = odbc(h).fetch(st.handle);
        if (!WriterHistoryOdbc_checkStatement(h, rc, st.handle, 1, fn, "fetch sample")) {
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        if (rc == SQL_NO_DATA) {
            if (h->samplePage.rows < h->attributes.readBatch) {
                return 0;
            }
            if (!closeCursor(h, st, fn) || !executeIteration(h, st, h->samplePage.lastSn + 1, fn)) {
                return -1;
            }
            continue;
        }
        ++h->samplePage.rows;
        if (!WriterHistoryOdbcPlugin_copyBigintsToSample(&h->row, &h->row.sample)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy sample bigints");
            odbc(h).freeStmt(st.handle, SQL_CLOSE);
            return -1;
        }
        const MIGGeneratorSample &g = h->row.sample.parent.generatorSample;
        h->samplePage.lastSn =
            WriterHistoryOdbcRow_snToBigint(virtualIteration(h) ? &g.virtualSn : &g.sn);
        return 1;
    }
}

} // namespace
} // namespace pavo::writer_history

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_findSample(
    PAVO_WriterHistory_Plugin *, struct PAVO_WriterHistory_Sample **sample,
    struct REDASequenceNumber *firstAvailableSn, struct REDASequenceNumber *nextRelevantSn,
    struct REDASequenceNumber *firstAvailableSnCopy, struct REDASequenceNumber *nextRelevantSnCopy,
    PAVO_WriterHistory_Handle history, int32_t, const struct REDASequenceNumber *sn,
    const struct REDASequenceNumber *lateJoinerSn, const struct MIGRtpsGuid *remoteReaderGuid,
    const MOXNtpTime *now, struct REDAWorker *worker) {
    PAVO_WriterHistory_Sample *scratch = nullptr;
    const SampleFind::Arguments a{sample != nullptr ? sample : &scratch,
                                  firstAvailableSn,
                                  nextRelevantSn,
                                  firstAvailableSnCopy,
                                  nextRelevantSnCopy,
                                  sn,
                                  lateJoinerSn,
                                  remoteReaderGuid,
                                  now,
                                  worker};
    if (sn == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "sn");
        return kError;
    }
    SampleFind find(static_cast<WriterHistoryOdbc *>(history), a);
    return find.run();
}

int WriterHistoryOdbcPlugin_returnSampleLoanI(struct WriterHistoryOdbc *h, int *removed,
                                              struct WriterHistoryOdbcSample *s,
                                              const MOXNtpTime *now, struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_returnSampleLoanI";
    *removed = 0;
    if (!entryChecks(h, worker)) {
        return kError;
    }
    setNow(h, now);
    unlend(s);
    bool remove = false;
    if (s->inCache) {
        if (expired(h, s) && inMemoryState(h)) {
            const REDASequenceNumber sn = s->parent.generatorSample.sn;
            int pruned = 0;
            int instanceRemoved = 0;
            if (!WriterHistoryOdbcPlugin_pruneLifespanWithInMemoryState(&pruned, &instanceRemoved,
                                                                        h, worker)) {
                WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "prune instance lifespan");
                WriterHistoryOdbc_setFailed(h);
                return kError;
            }
            *removed = pruned;
            // A sample an earlier prune took the row of (while it was lent)
            // has no info left: it goes at its last loan below.
            if (cachedSample(h, sn) != s) {
                return kOk;
            }
            remove = s->odbcLoanCount == 0 &&
                     s->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
        } else if (expired(h, s)) {
            if (s->sampleState != WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED) {
                WriterHistoryOdbcInstance *i = s->odbcInstance;
                if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 0)) {
                    --h->nonReclaimableCount;
                    if (i != nullptr) {
                        --i->nonReclaimableSampleCount;
                    }
                }
                if (WriterHistoryOdbcPlugin_isNonReclaimableSample(h, s, 1)) {
                    --h->protocolUnackedCount;
                }
            }
            s->sampleState = WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
            s->isAppAck = 1;
            s->isDurAck = 1;
            // Its row goes now; a record still lent stays until its last loan.
            remove = true;
        } else {
            remove = s->odbcLoanCount == 0 &&
                     s->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED;
        }
    }
    if (remove) {
        int sampleRemoved = 0;
        if (!WriterHistoryOdbcPlugin_checkRemoveSample(&sampleRemoved, nullptr, h, s, 1, 1,
                                                       worker)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "check sample removal");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        if (sampleRemoved) {
            *removed = 1;
            return kOk;
        }
    }
    if (s->inDatabase && !WriterHistoryOdbcSample_changeableFieldsUnchanged(s)) {
        if (!WriterHistoryOdbcPlugin_copyToODBCSampleForUpdate(&h->row, s)) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "copy to ODBC sample for update");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        if (!execManual(h, h->statements.updateSampleStmt, fn, "update sample") ||
            !commitOperation(h, fn)) {
            rollback(h);
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
        WriterHistoryOdbcSample_storeChangeableFields(s, h->shape.sampleInlineQosDataSize);
    }
    if (s->inCache || s->odbcLoanCount != 0) {
        return kOk;
    }
    if (!release(h, s, worker)) {
        WriterHistoryLog_exception(&MOX_LOG_ANY_FAILURE_s, "free ODBC sample");
    }
    return kOk;
}

int WriterHistoryOdbcPlugin_returnSampleLoan(PAVO_WriterHistory_Plugin *, int *removed,
                                             PAVO_WriterHistory_Handle history,
                                             struct PAVO_WriterHistory_Sample *sample,
                                             const MOXNtpTime *now, struct REDAWorker *worker) {
    int scratch = 0;
    if (sample == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_PRECONDITION_FAILURE_s, "sample");
        return kError;
    }
    return WriterHistoryOdbcPlugin_returnSampleLoanI(
        static_cast<WriterHistoryOdbc *>(history), removed != nullptr ? removed : &scratch,
        reinterpret_cast<WriterHistoryOdbcSample *>(sample), now, worker);
}

int WriterHistoryOdbcPlugin_beginSampleIteration(PAVO_WriterHistory_Plugin *,
                                                 PAVO_WriterHistory_Handle history, int32_t,
                                                 const struct REDASequenceNumber *startSn) {
    return beginIteration(static_cast<WriterHistoryOdbc *>(history), false, startSn, nullptr);
}

int WriterHistoryOdbcPlugin_beginVirtualSampleIteration(
    struct WriterHistoryOdbc *h, const struct MIGRtpsGuid *virtualGuid,
    const struct REDASequenceNumber *startVirtualSn, struct REDAWorker *worker) {
    MIGRtpsGuid_htoncopy(&h->iterationVirtualGuid, virtualGuid);
    return beginIteration(h, true, startVirtualSn, worker);
}

int WriterHistoryOdbcPlugin_nextSampleI(struct WriterHistoryOdbc *h,
                                        struct WriterHistoryOdbcSample **sampleOut,
                                        struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_nextSampleI";
    *sampleOut = nullptr;
    if (!entryChecks(h, worker)) {
        return kError;
    }
    const auto fail = [h]() {
        h->currentIteratedSample = nullptr;
        WriterHistoryOdbc_setFailed(h);
        return kError;
    };
    if (WriterHistoryOdbcSample *previous = h->currentIteratedSample) {
        h->currentIteratedSample = nullptr;
        int removed = 0;
        if (WriterHistoryOdbcPlugin_returnSampleLoanI(h, &removed, previous, nullptr, worker) !=
            kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "return sample loan");
            return fail();
        }
    }
    if (!h->sampleIterating) {
        return kOk;
    }
    WriterHistoryOdbcSample *s = nullptr;
    while (s == nullptr) {
        const int row = fetchIterationRow(h, fn);
        if (row < 0) {
            return fail();
        }
        if (row == 0) {
            return kOk;
        }
        s = cachedSample(h, h->row.sample.parent.generatorSample.sn);
        if (s == nullptr && !refusedRow(h)) {
            s = load(h, 1, worker);
            if (s == nullptr) {
                return fail();
            }
        }
    }
    lend(s);
    h->currentIteratedSample = s;
    *sampleOut = s;
    return kOk;
}

int WriterHistoryOdbcPlugin_nextSample(PAVO_WriterHistory_Plugin *,
                                       struct PAVO_WriterHistory_Sample **sample,
                                       PAVO_WriterHistory_Handle history, int32_t) {
    WriterHistoryOdbcSample *s = nullptr;
    const int rc =
        WriterHistoryOdbcPlugin_nextSampleI(static_cast<WriterHistoryOdbc *>(history), &s, nullptr);
    if (sample != nullptr) {
        *sample = s != nullptr ? &s->parent : nullptr;
    }
    return rc;
}

int WriterHistoryOdbcPlugin_endSampleIterationI(struct WriterHistoryOdbc *h,
                                                struct REDAWorker *worker) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_endSampleIterationI";
    if (!entryChecks(h, worker)) {
        return kError;
    }
    if (WriterHistoryOdbcSample *s = h->currentIteratedSample) {
        h->currentIteratedSample = nullptr;
        int removed = 0;
        if (WriterHistoryOdbcPlugin_returnSampleLoanI(h, &removed, s, nullptr, worker) != kOk) {
            WriterHistoryLog_fatal(&MOX_LOG_ANY_FAILURE_s, "return sample loan");
            WriterHistoryOdbc_setFailed(h);
            return kError;
        }
    }
    if (h->sampleIterating && !closeCursor(h, *h->sampleIterationStmt, fn)) {
        WriterHistoryOdbc_setFailed(h);
        return kError;
    }
    h->sampleIterating = 0;
    return kOk;
}

int WriterHistoryOdbcPlugin_endSampleIteration(PAVO_WriterHistory_Plugin *,
                                               PAVO_WriterHistory_Handle history, int32_t) {
    return WriterHistoryOdbcPlugin_endSampleIterationI(static_cast<WriterHistoryOdbc *>(history),
                                                       nullptr);
}

struct WriterHistoryOdbcReaderCursor *
WriterHistoryOdbc_findReaderCursor(struct WriterHistoryOdbc *h,
                                   const struct MIGRtpsGuid *readerGuid) {
    for (REDAInlineListNode *n = REDAInlineList_getFirst(&h->readerCursors); n != nullptr;
         n = n->next) {
        auto *c = reinterpret_cast<WriterHistoryOdbcReaderCursor *>(n);
        if (guidEqual(c->readerGuid, *readerGuid)) {
            return c;
        }
    }
    return nullptr;
}

int WriterHistoryOdbc_createReaderCursor(struct WriterHistoryOdbc *h,
                                         const struct MIGRtpsGuid *readerGuid) {
    if (WriterHistoryOdbc_findReaderCursor(h, readerGuid) != nullptr) {
        return 1;
    }
    WriterHistoryOdbcReaderCursor *c = nullptr;
    MOXOsapiHeap_allocateStructure(&c, struct WriterHistoryOdbcReaderCursor);
    if (c == nullptr) {
        WriterHistoryLog_exception(&MOX_LOG_MALLOC_FAILURE_d,
                                   static_cast<unsigned>(sizeof(WriterHistoryOdbcReaderCursor)));
        return 0;
    }
    *c = WriterHistoryOdbcReaderCursor{};
    c->readerGuid = *readerGuid;
    if (!WriterHistoryOdbcPlugin_createFindSampleStatement(&h->statementContext, &c->statement,
                                                           0)) {
        WriterHistoryOdbcStatement_free(&h->statementContext, &c->statement);
        MOXOsapiHeap_freeStructure(c);
        return 0;
    }
    REDAInlineList_addNodeToBackEA(&h->readerCursors, &c->node);
    return 1;
}

void WriterHistoryOdbc_deleteReaderCursor(struct WriterHistoryOdbc *h,
                                          struct WriterHistoryOdbcReaderCursor *c) {
    if (c->node.list != nullptr) {
        REDAInlineList_removeNodeEA(c->node.list, &c->node);
    }
    WriterHistoryOdbcStatement_free(&h->statementContext, &c->statement);
    MOXOsapiHeap_freeStructure(c);
}

void WriterHistoryOdbc_deleteReaderCursors(struct WriterHistoryOdbc *h) {
    while (REDAInlineListNode *n = REDAInlineList_getFirst(&h->readerCursors)) {
        WriterHistoryOdbc_deleteReaderCursor(h,
                                             reinterpret_cast<WriterHistoryOdbcReaderCursor *>(n));
    }
}

} // extern "C"
