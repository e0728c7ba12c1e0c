// The reclaimability of samples and the counts kept with it.
#include "odbc/OdbcOps.h"

using namespace pavo::writer_history;
using namespace pavo::writer_history::odbcops;

extern "C" {

int WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(const struct WriterHistoryOdbc *h,
                                                     const struct REDASequenceNumber *sn) {
    const bool belowReclaimable = !snLess(*sn, h->firstNonReclaimableSn);
    const bool belowElapsed = !snLess(*sn, h->firstNonElapsedSn);
    if (h->keepDurationMode == 0) {
        return belowReclaimable ? 1 : 0;
    }
    if (!h->keepDurationAckRequired) {
        return belowElapsed ? 1 : 0;
    }
    return belowReclaimable || belowElapsed ? 1 : 0;
}

int WriterHistoryOdbcPlugin_isNonReclaimableSample(const struct WriterHistoryOdbc *h,
                                                   const struct WriterHistoryOdbcSample *s,
                                                   int selector) {
    if (inMemoryState(h)) {
        return s->sampleState == WRITER_HISTORY_ODBC_SAMPLE_STATE_DISCARDED
                   ? 0
                   : WriterHistoryOdbcPlugin_isNonReclaimableSampleSn(
                         h, &s->parent.generatorSample.sn);
    }
    if (s->sampleState <= WRITER_HISTORY_ODBC_SAMPLE_STATE_NOT_ELAPSED) {
        return 1;
    }
    if (selector == 1) {
        return 0;
    }
    return !s->isAppAck || !s->isDurAck ? 1 : 0;
}

void WriterHistoryOdbcPlugin_decrementInstanceStatistics(const struct WriterHistoryOdbcInstance *i,
                                                         struct WriterHistoryOdbc *h) {
    PAVO_WriterHistory_Statistics &s = h->statistics;
    int64_t &count = !i->registered ? s.unregisteredInstanceCount
                     : i->disposed  ? s.disposedInstanceCount
                                    : s.aliveInstanceCount;
    if (count > 0) {
        --count;
    }
}

int WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI(struct WriterHistoryOdbc *h,
                                                           int32_t *nonReclaimable,
                                                           int32_t *protocolUnacked) {
    constexpr const char *fn = "WriterHistoryOdbcPlugin_getNonReclaimableSamplesCountI";
    struct Count {
        int32_t *out;
        WriterHistoryOdbcStatement *st;
        const int32_t *value;
        const char *action;
    } counts[] = {{nonReclaimable, &h->statements.countNonReclaimableSamplesStmt,
                   &h->row.nonReclaimableSampleCount, "count nonreclaimable samples"},
                  {protocolUnacked, &h->statements.countProtocolUnackedSamplesStmt,
                   &h->row.protocolUnackedSampleCount, "count protocol unacked samples"}};
    for (const Count &c : counts) {
        if (c.out == nullptr) {
            continue;
        }
        if (!execQuery(h, *c.st, fn, c.action)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (!WriterHistoryOdbc_checkStatement(h, odbc(h).fetch(c.st->handle), c.st->handle, 0, fn,
                                              "fetch count")) {
            odbc(h).freeStmt(c.st->handle, SQL_CLOSE);
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        if (!closeCursor(h, *c.st, fn)) {
            return PAVO_WRITER_HISTORY_RETCODE_ERROR;
        }
        *c.out = *c.value;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // extern "C"
