// What every communication service does alike.
#include "service/ServiceImpl.h"

#include "event/event_jobDispatcher.h"
#include "log/CommendLog.h"

namespace pavo::commend {

bool checkServiceArguments(const REDADatabase *database, const COMMENDFacade *facade,
                           const REDAExclusiveArea *tableArea, const REDAWorker *worker,
                           int submodule) {
    if (database == nullptr || facade == nullptr || tableArea == nullptr || worker == nullptr) {
        COMMENDLog_exception(submodule, &MOX_LOG_PRECONDITION_FAILURE);
        return false;
    }
    return true;
}

int refuseOperation(int *failReason, int submodule) {
    COMMENDLog_exception(submodule, &MOX_LOG_INVALID_s, "operation");
    if (failReason != nullptr) {
        *failReason = COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED;
    }
    return 0;
}

bool checkDispatcherThreadArea(const COMMENDSrWriterServiceWriterProperty &property,
                               const REDAExclusiveArea *recordArea, int submodule) {
    const MOXEventJobDispatcherThread *thread = property.dispatcherThread;
    if (property.tokenBucket == nullptr || thread == nullptr ||
        thread->eaBeforeAgentFncs == recordArea) {
        return true;
    }
    COMMENDLog_exception(submodule, &MOX_LOG_PRECONDITION_FAILURE_s,
                         "dispatcher thread enters another area before its agents");
    return false;
}

} // namespace pavo::commend
