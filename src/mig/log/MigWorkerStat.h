// The life cycle of the message module's per-worker statistics (the
// generator's and the interpreter's), reported under the submodule that
// owns them (private to the module).
#ifndef MigWorkerStat_h
#define MigWorkerStat_h
#include "log/MigLog.h"
#include "osapi/osapi_log.h"
#include "reda/objectPerWorker.hpp"
#include "reda/reda_log.h"

namespace pavo::mig {

template <int Submodule> struct WorkerStatReport {
    static void outOfHeap(int size) {
        MIGLog_exception(Submodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, size);
    }
    static void createFailed() {
        MIGLog_exception(Submodule, &REDA_LOG_WORKER_CREATE_OBJECT_FAILURE);
    }
    static void preconditionFailed() { MIGLog_fatal(Submodule, &MOX_LOG_PRECONDITION_FAILURE); }
};

template <class T, int Submodule>
using WorkerStat = pavo::reda::ObjectPerWorker<T, WorkerStatReport<Submodule>>;

} // namespace pavo::mig

#endif
