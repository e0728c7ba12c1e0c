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
};

} // namespace pavo::commend

#endif
