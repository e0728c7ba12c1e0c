// The outer layer's walk of the remote endpoints matched with a local reader
// or writer (private to the module): the endpoint's held area is taken for
// the walk, a per-worker cursor visits the match table from its top, and
// each reported match is handed out as an instance handle.
#ifndef pres_psService_PsMatchWalkI_h
#define pres_psService_PsMatchWalkI_h

#include "PsServiceGroupsI.h"
#include "PsServiceI.h"

namespace pavo::pres::psService {

// A cursor on the match table at its top, with the table's record count;
// nullptr (logged) when it does not start.
inline REDACursor *startMatchIterator(REDACursorPerWorker *cursors, const char *table, int *count,
                                      REDAWorker *worker) {
    REDACursor *cursor = nullptr;
    if (!REDACursorPerWorker_assertAndStartCursorFnc(cursors, &cursor, nullptr, worker)) {
        PRESLog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, table);
        return nullptr;
    }
    REDACursor_gotoTopFnc(cursor);
    if (count != nullptr) {
        *count = REDACursor_getTableRecordCountFnc(cursor);
    }
    return cursor;
}

// The endpoint's exported calls a walk is made of, and their names as the
// log gives them.
template <class Endpoint> struct MatchWalkCalls {
    int (*lock)(Endpoint *, REDAWorker *);
    int (*unlock)(Endpoint *, REDAWorker *);
    REDACursor *(*open)(Endpoint *, int *, REDAWorker *);
    const char *lockName;
    const char *unlockName;
    const char *openName;
};

// The lock, then the iterator; without an iterator the lock is given back.
template <class Endpoint>
int beginMatchWalk(const MatchWalkCalls<Endpoint> &calls, Endpoint *endpoint, REDACursor **iterator,
                   int *count, REDAWorker *worker) {
    if (iterator == nullptr) {
        preconditionFailed();
        return 0;
    }
    if (!calls.lock(endpoint, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, calls.lockName);
        return 0;
    }
    *iterator = calls.open(endpoint, count, worker);
    if (*iterator == nullptr) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, calls.openName);
        (void)calls.unlock(endpoint, worker);
        return 0;
    }
    return 1;
}

template <class Endpoint>
int endMatchWalk(const MatchWalkCalls<Endpoint> &calls, Endpoint *endpoint, REDACursor *iterator,
                 REDAWorker *worker) {
    if (iterator != nullptr) {
        REDACursor_finish(iterator);
    }
    if (!calls.unlock(endpoint, worker)) {
        PRESLog_exception(kSubmodule, &MOX_LOG_GET_FAILURE_s, calls.unlockName);
        return 0;
    }
    return 1;
}

// A match record whose key cannot be read yet: passed over with a warning.
inline void warnMatchKeyMissing(const char *table) {
    PRESLog_template(MOX_LOG_BIT_WARN, kSubmodule, &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                     "Failed to get the key from cursor on table \"%s\". In architectures "
                     "with a weak memory architectures this may be caused by reordering "
                     "of instructions, but it should not affect correctness.",
                     table);
}

} // namespace pavo::pres::psService

#endif
