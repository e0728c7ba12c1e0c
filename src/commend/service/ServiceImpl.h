/* What every communication service does alike (private to the module). */
#ifndef ServiceImpl_h
#define ServiceImpl_h
#include "commend/commend_localEndpoint.h"
#include "commend/commend_service.h"

namespace pavo::commend {

// A constructor's first check: database, facade, table area and worker are
// given ("!precondition" otherwise, at the service's submodule).
bool checkServiceArguments(const REDADatabase *database, const COMMENDFacade *facade,
                           const REDAExclusiveArea *tableArea, const REDAWorker *worker,
                           int submodule);

// A slot a service fills but does not support: logs "invalid operation",
// stores COMMEND_SERVICE_FAIL_REASON_NOT_SUPPORTED into *failReason when
// given and answers 0.
int refuseOperation(int *failReason, int submodule);

// A writer with a flow controller sends from its dispatcher thread, whose
// agent functions enter the writer's record area with the thread's lock held,
// while write and receive queue agents under that lock from inside the
// record area. Only a thread that enters the record area before its lock
// (its area before agent functions) keeps one order; a writer given any
// other thread is refused ("!precondition: dispatcher thread enters another
// area before its agents", at the service's submodule).
bool checkDispatcherThreadArea(const COMMENDSrWriterServiceWriterProperty &property,
                               const REDAExclusiveArea *recordArea, int submodule);

} // namespace pavo::commend

#endif
