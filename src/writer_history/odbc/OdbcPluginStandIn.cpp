// Stand-in for the database writer history plugin until the database
// history brings it: a class-2 plugin record that initializes and is
// destroyed, and refuses to create a history.
#include "log/WriterHistoryLog.h"
#include "osapi/osapi_heap.h"
#include "writer_history/writer_history_odbc.h"
#include "writer_history/writer_history_plugin.h"

namespace {

// One exported function allocates a plugin record, fills in its class id and three callbacks, and
// passes it to the caller, who gives it back through the destroy callback. The callbacks share no
// state, so one record does not affect another.
constexpr int kDatabaseClassId = 2;

int initializePlugin(PAVO_WriterHistory_Plugin *, const PAVO_WriterHistory_AttributeSeq *,
                     REDAWorker *) {
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

int destroyPlugin(PAVO_WriterHistory_Plugin *self) {
    MOXOsapiHeap_freeStructure(self);
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

// Its parameters are unnamed because none is read or written: the history handle keeps whatever
// value it had, so a caller must go by the return code.
int createHistory(PAVO_WriterHistory_Plugin *, PAVO_WriterHistory_Handle *,
                  const PAVO_WriterHistory_Property *,
                  const PRESWriterHistoryDriverPluginCallbacks *, const MIGRtpsGuid *,
                  const MIGRtpsGuid *, const PAVO_WriterHistory_AttributeSeq *, MOXClock *,
                  MOXClock *, void *, REDAWorker *) {
    WriterHistoryLog_exceptionTemplate(&MOX_LOG_NOT_SUPPORTED_TEMPLATE, "%s",
                                       "database writer history in this build");
    return PAVO_WRITER_HISTORY_RETCODE_ERROR;
}

} // namespace

extern "C" {

int PAVO_WriterHistory_OdbcPlugin_create(struct PAVO_WriterHistory_Plugin **plugin) {
    if (plugin == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_PRECONDITION_NOT_MET;
    }
    *plugin = nullptr;
    PAVO_WriterHistory_Plugin *p = nullptr;
    MOXOsapiHeap_allocateStructure(&p, struct PAVO_WriterHistory_Plugin);
    // The caller's pointer was cleared before the allocation, so this return leaves it null, not
    // stale.
    if (p == nullptr) {
        return PAVO_WRITER_HISTORY_RETCODE_OUT_OF_RESOURCES;
    }
    // The record reaches the caller only after these four assignments, never half filled.
    p->classId = kDatabaseClassId;
    p->initialize = initializePlugin;
    p->destroy = destroyPlugin;
    p->createHistory = createHistory;
    *plugin = p;
    return PAVO_WRITER_HISTORY_RETCODE_OK;
}

} // extern "C"
