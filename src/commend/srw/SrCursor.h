/* The reliable services' table access (private to the module): the worker's
 * cursor of a table, started (and locked when asked) for a scope and
 * finished when the scope ends. Failures are logged with the table's name
 * at the service's submodule. */
#ifndef SrCursor_h
#define SrCursor_h
#include "log/CommendCursor.h"

namespace pavo::commend {

class SrCursor : public CursorScope {
  public:
    SrCursor() = default;
    // lock: also take the table lock. quiet: a failed start logs nothing; a
    // missing per-worker cursor starts nothing and logs nothing.
    SrCursor(REDACursorPerWorker *perWorker, const char *table, bool lock, int submodule,
             REDAWorker *worker, bool quiet = false)
        : CursorScope(perWorker, worker, table, CursorReport{submodule},
                      {.lock = lock, .quiet = quiet || perWorker == nullptr}) {}
    // Started on the record reference names with its read-write area
    // modified, in one call. A failed start is logged as above; a failed goto
    // or modify leaves record.area NULL and is logged by openedOrReport().
    SrCursor(REDACursorPerWorker *perWorker, const char *table, const REDAWeakReference &reference,
             pavo::reda::ModifiedRecord &record, int submodule, REDAWorker *worker)
        : CursorScope(perWorker, worker, table, reference, record, CursorReport{submodule},
                      {.quiet = perWorker == nullptr}) {}
    // The modified area of a record opened as above, or NULL with the failed
    // step logged as the cursor's goto and modify log it.
    void *openedOrReport(const pavo::reda::ModifiedRecord &record) const {
        if (record.cursor == nullptr || record.area != nullptr) {
            return record.area;
        }
        if (record.failed == pavo::reda::ModifyStep::gotoReference) {
            reportGotoReferenceFailure();
        } else {
            report().failed(MOX_LOG_BIT_EXCEPTION, &REDA_LOG_CURSOR_MODIFY_FAILURE_s, table());
        }
        return nullptr;
    }
};

} // namespace pavo::commend

#endif
