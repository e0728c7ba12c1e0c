// Operations of the in-memory writer history whose parts are not built yet
// (the keep-duration scan, instance purge). Each answers rightly for every
// state the built parts can reach and logs and fails with 2 otherwise.
#include "memory/Memory.h"
#include "memory/MemoryLog.h"

namespace {

int notBuilt(const char *what) {
    WhMemoryExceptionTemplate(&MOX_LOG_FAILURE_TEMPLATE, "%s: not supported by this history yet\n",
                              what);
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

} // namespace

// Keep durations: nothing to age while no session has an ack-disabled reader.
int WriterHistoryMemoryPlugin_updateSampleKeepDurationElapsedSamples(WhPlugin *, int *changed,
                                                                     WhHistory *h,
                                                                     const MOXNtpTime *,
                                                                     REDAWorker *) {
    *changed = 0;
    if (!WriterHistorySessionManager_hasAckDisabledReader(h->sessionManager, -1)) {
        return PAVO_WRITER_HISTORY_RETCODE_OK;
    }
    return notBuilt("updateSampleKeepDurationElapsedSamples");
}

// Instance purge: nothing is droppable while no instance is unregistered.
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
