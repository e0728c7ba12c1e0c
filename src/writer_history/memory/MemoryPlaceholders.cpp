// Operations of the in-memory writer history whose parts are not built yet
// (instance purge). Each answers rightly for every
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
