// Operations of the in-memory writer history whose parts are not built yet
// (adding samples, removal and replacement, instance purge). Each answers
// rightly for every state the built parts can reach (no entry is stored yet,
// no batch exists, nothing is purged) and logs and fails with 2 otherwise.
#include "memory/Memory.h"
#include "memory/MemoryLog.h"

namespace {

int notBuilt(const char *what) {
    WhMemoryExceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s: not supported by this history yet\n",
                              what);
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

} // namespace

// Adding samples.
int WriterHistoryMemoryPlugin_addSample(WhPlugin *, int *sampleCount, WhSample **, int32_t *,
                                        REDASequenceNumber *, REDASequenceNumber *,
                                        PAVO_WriterHistory_Handle, int, const MIGRtpsKeyHash *,
                                        const MOXNtpTime *, const void *, const MIGRtpsGuid *,
                                        const PAVO_WriterHistory_OriginalWriterInfo *,
                                        const PAVO_WriterHistory_OriginalWriterInfo *,
                                        const MOXNtpTime *, int,
                                        const PAVO_WriterHistory_TopicQueryInfo *, const void *,
                                        REDAWorker *) {
    if (sampleCount != nullptr) {
        *sampleCount = 0;
    }
    return notBuilt("addSample");
}

// Removal and replacement of samples: no entry is stored yet.
int WriterHistoryMemoryPlugin_removeEntry(WhPlugin *, WhHistory *, WhEntry *, REDAWorker *) {
    return notBuilt("removeEntry");
}

int WriterHistoryMemoryPlugin_removeSingleInstanceEntry(WhPlugin *, WhHistory *, WhEntry *,
                                                        REDAWorker *) {
    return notBuilt("removeSingleInstanceEntry");
}

int WriterHistoryMemoryPlugin_dropSamples(WhPlugin *, int *dropped, WhHistory *, WhInstance *, int,
                                          const MOXNtpTime *, REDAWorker *) {
    *dropped = 0;
    return notBuilt("dropSamples");
}

int WriterHistoryMemoryPlugin_dropSingleInstanceSamples(WhPlugin *, int *dropped, WhHistory *,
                                                        WhInstance *, int, const MOXNtpTime *,
                                                        REDAWorker *) {
    *dropped = 0;
    return notBuilt("dropSingleInstanceSamples");
}

int WriterHistoryMemoryPlugin_returnEntry(WhPlugin *, WhHistory *, WhEntry *, REDAWorker *) {
    return notBuilt("returnEntry");
}

// A sample no entry holds any more goes back once its last loan returns;
// one that still holds entries only loses the loan.
int WriterHistoryMemoryPlugin_returnSampleLoan(WhPlugin *, int *changed,
                                               PAVO_WriterHistory_Handle handle, WhSample *sample,
                                               const MOXNtpTime *, REDAWorker *worker) {
    auto *h = static_cast<WhHistory *>(handle);
    if (changed != nullptr) {
        *changed = 0;
    }
    if (sample == nullptr || sample->loanCount <= 0) {
        WhMemoryException(&MOX_LOG_PRECONDITION_FAILURE_s, "session sample not lent");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    if (h->_property.acknowledgeOnLoanReturn) {
        return notBuilt("returnSampleLoan with acknowledgement on loan return");
    }
    if (--sample->loanCount > 0 || sample->entryNonNullCount > 0) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    if (h->callbacks.finalizeSample != nullptr &&
        h->callbacks.finalizeSample(&h->callbacks, sample, worker) != 0) {
        WhMemoryException(&MOX_LOG_ANY_FAILURE_s, "finalize sample");
        return PAVO_WRITER_HISTORY_RETCODE_ERROR;
    }
    WriterHistorySessionManager_returnSample(h->sessionManager, sample);
    if (changed != nullptr) {
        *changed = 1;
    }
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Instance purge: nothing is unregistered before samples are added, so no
// instance is droppable.
int WriterHistoryMemoryPlugin_dropFullyAckedUnregisteredInstance(WhPlugin *, int *dropped,
                                                                 WhHistory *h, WhInstance *instance,
                                                                 REDAWorker *) {
    *dropped = 0;
    const bool noneUnregistered = instance != nullptr
                                      ? instance->base.registered != 0
                                      : REDAInlineList_getSize(&h->unregisteredInstanceList) == 0;
    if (noneUnregistered) {
        return kWhNoDroppableInstance;
    }
    return notBuilt("dropFullyAckedUnregisteredInstance");
}

int WriterHistoryMemoryPlugin_removeInstanceEntry(WhPlugin *, WhHistory *, WhInstance *,
                                                  REDAWorker *) {
    return notBuilt("removeInstanceEntry");
}
