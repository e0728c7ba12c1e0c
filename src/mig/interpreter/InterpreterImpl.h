// What the interpreter's sources share (private to the module).
#ifndef mig_InterpreterImpl_h
#define mig_InterpreterImpl_h
#include "mig/mig_interpreter.h"

namespace pavo::mig {

// The reply locators and timestamps of a new message; the destination is
// this participant again.
void resetReceiveState(MIGInterpreterContext *context);

// The worker's timing record, made on first use; NULL when the kind is not
// registered or the record cannot be made.
MIGInterpreterWorkerStat *workerStatOf(REDAWorker *worker);
bool workerStatRegistered();

} // namespace pavo::mig

#endif
