// Entering and leaving an exclusive area inline: the common cases run here,
// everything else (a level refused, time-based logging on, a failed mutex,
// a leave by a worker that does not own the area) goes to the worker's
// out-of-line steps, which also log.
#ifndef AreaEntry_h
#define AreaEntry_h
#include "osapi/osapi_semaphore.h"
#include "osapi/osapi_time.h"
#include "pavo/atomic.hpp"
#include "reda/reda_inlineList.h"
#include "reda/reda_worker.h"

namespace pavo::reda::worker {

// The first entry with its checks and logs (the level order, time-based
// logging, the mutex).
int takeArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area);
// The last leave (or a refused one) with its checks and logs.
int giveArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area);
// A mutex that could not be taken or given: the reason and the log line
// (under the name of the step that failed, "takeArea" or "giveArea").
[[gnu::cold]] int mutexFailed(const REDAWorker *worker, int *failReason, const char *step);

inline REDAWorker *ownerOf(const REDAExclusiveArea *area) {
    return pavo::loadRelaxed(area->owner);
}

inline REDAExclusiveArea *areaOf(REDAInlineListNode *node) {
    return reinterpret_cast<REDAExclusiveArea *>(node);
}

// Time-based logging of areas is off for the whole factory: the first entry
// and the last leave then need no clock.
inline bool untimed(const REDAWorker *worker) {
    const REDAWorkerFactory *f = worker->factory;
    return f == nullptr || MOXNtpTime_isInfinite(f->areaTimeout);
}

// The worker owns the area it has just taken the mutex of.
inline void own(REDAWorker *worker, REDAExclusiveArea *area) {
    pavo::storeRelaxed(area->owner, worker);
    area->enteredCount = 1;
    worker->currentArea = area;
    REDAInlineList_addNodeToFrontEA(&worker->enteredAreas, &area->link);
}

// The worker no longer owns the area (its mutex is still to be given); the
// current area becomes the highest one it still holds.
inline void disown(REDAWorker *worker, REDAExclusiveArea *area) {
    pavo::storeRelaxed(area->owner, nullptr);
    REDAInlineList_removeNodeEA(&worker->enteredAreas, &area->link);
    REDAExclusiveArea *highest = nullptr;
    for (REDAInlineListNode *n = worker->enteredAreas.sentinel.next; n != nullptr; n = n->next) {
        if (highest == nullptr || areaOf(n)->level > highest->level) {
            highest = areaOf(n);
        }
    }
    worker->currentArea = highest;
}

// The worker's enter and leave: a re-entry or a leave that is not the last
// only counts, anything else goes to the out-of-line steps (kept small, as
// most calls only count).
inline int enterArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area) {
    // Only this thread ever stores this worker as owner, so the test is exact.
    if (ownerOf(area) == worker) {
        ++area->enteredCount;
        return 1;
    }
    return takeArea(worker, failReason, area);
}

inline int leaveArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area) {
    if (ownerOf(area) == worker && area->enteredCount > 1) {
        --area->enteredCount;
        return 1;
    }
    return giveArea(worker, failReason, area);
}

// The same with the first entry and the last leave inline, for a record's
// area, which a cursor's modify enters and its finish leaves on every call.
[[gnu::always_inline]] inline int enterRecordArea(REDAWorker *worker, int *failReason,
                                                  REDAExclusiveArea *area) {
    if (ownerOf(area) == worker) {
        ++area->enteredCount;
        return 1;
    }
    const REDAExclusiveArea *current = worker->currentArea;
    if ((current != nullptr && area->level <= current->level) || !untimed(worker)) {
        return takeArea(worker, failReason, area);
    }
    if (MOXOsapiSemaphore_take(area->mutex, nullptr) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return mutexFailed(worker, failReason, "takeArea");
    }
    own(worker, area);
    return 1;
}

[[gnu::always_inline]] inline int leaveRecordArea(REDAWorker *worker, int *failReason,
                                                  REDAExclusiveArea *area) {
    if (ownerOf(area) != worker) {
        return giveArea(worker, failReason, area);
    }
    if (area->enteredCount > 1) {
        --area->enteredCount;
        return 1;
    }
    if (area->enteredCount != 1 || !untimed(worker)) {
        return giveArea(worker, failReason, area);
    }
    area->enteredCount = 0;
    disown(worker, area);
    if (MOXOsapiSemaphore_give(area->mutex) != MOX_OSAPI_SEMAPHORE_STATUS_OK) {
        return mutexFailed(worker, failReason, "giveArea");
    }
    return 1;
}

} // namespace pavo::reda::worker

#endif
