// reda/areaEntry.hpp: the inline paths under every record access of the
// database tier. Entering and leaving an exclusive area: the common cases
// run here, everything else (a level refused, time-based logging on, a
// contended lock, a leave by a worker that does not own the area) goes to the
// worker's out-of-line steps, which also log. And the parts of a table's
// record (key, areas, administration) with the epochs a modification
// changes, for the record scopes of reda/cursor.hpp.
//
// Callers outside the database tier use REDAWorker_enterExclusiveArea and
// the scopes of reda/guards.hpp and reda/cursor.hpp, not these.
#ifndef reda_areaEntry_hpp
#define reda_areaEntry_hpp
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "osapi/osapi_time.h"
#include "pavo/atomic.hpp"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_table.h"
#include "reda/reda_worker.h"

namespace pavo::reda::worker {

// An area as the factory allocates it: the record callers see, then the word
// its owner holds locked (0 free, 1 held, 2 held with a thread asleep on it
// or about to be). Uncontended, a take is one compare-and-swap and a give one
// exchange; only a contended take, or the give of an area a thread sleeps
// on, reaches the kernel. A thread that comes while the area is free takes
// it, whether or not others sleep, as with the system's own mutex.
struct AreaBlock {
    REDAExclusiveArea area; // first: an area's address is its block's
    std::atomic<uint32_t> lock;
};
static_assert(std::is_standard_layout_v<AreaBlock>);
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

inline std::atomic<uint32_t> &lockOf(REDAExclusiveArea *area) {
    return reinterpret_cast<AreaBlock *>(area)->lock;
}

// The contended take: marks the area as slept on and sleeps until it is free.
void waitForArea(REDAExclusiveArea *area);
// Wakes one thread asleep on the area just given.
void wakeForArea(REDAExclusiveArea *area);

inline void lockArea(REDAExclusiveArea *area) {
    uint32_t free = 0u;
    if (!lockOf(area).compare_exchange_strong(free, 1u, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        waitForArea(area);
    }
}

inline void unlockArea(REDAExclusiveArea *area) {
    if (lockOf(area).exchange(0u, std::memory_order_release) != 1u) {
        wakeForArea(area);
    }
}

// The first entry with its checks and logs (the level order, time-based
// logging).
int takeArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area);
// The last leave (or a refused one) with its checks and logs.
int giveArea(REDAWorker *worker, int *failReason, REDAExclusiveArea *area);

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

// The worker owns the area it has just locked.
inline void own(REDAWorker *worker, REDAExclusiveArea *area) {
    pavo::storeRelaxed(area->owner, worker);
    area->enteredCount = 1;
    worker->currentArea = area;
    REDAInlineList_addNodeToFrontEA(&worker->enteredAreas, &area->link);
}

// The worker no longer owns the area (its lock is still to be given); the
// current area becomes the highest one it still holds. An area is entered
// only above every area the worker holds and goes to the front of its list,
// so the list runs from the highest level down and the front is the highest.
inline void disown(REDAWorker *worker, REDAExclusiveArea *area) {
    pavo::storeRelaxed(area->owner, nullptr);
    REDAInlineList_removeNodeEA(&worker->enteredAreas, &area->link);
    worker->currentArea = areaOf(worker->enteredAreas.sentinel.next);
}

// The worker's enter and leave: a re-entry or a leave that is not the last
// only counts; a first entry above the worker's current area and the last
// leave lock and unlock here, with time-based logging off. Anything else goes
// to the out-of-line steps.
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
    lockArea(area);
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
    unlockArea(area);
    return 1;
}

} // namespace pavo::reda::worker

namespace pavo::reda::table {

inline char *recordOf(const REDASkiplistNode *node) {
    return static_cast<char *>(node->userData);
}

inline REDARecordAdminArea *adminOf(const REDATable *table, const REDASkiplistNode *node) {
    return reinterpret_cast<REDARecordAdminArea *>(recordOf(node) + table->adminOffset);
}

inline void *keyOf(const REDATable *table, const REDASkiplistNode *node) {
    return recordOf(node) + table->keyOffset;
}

inline void *readOnlyOf(const REDATable *table, const REDASkiplistNode *node) {
    return recordOf(node) + table->readOnlyOffset;
}

inline void *readWriteOf(const REDATable *table, const REDASkiplistNode *node) {
    return recordOf(node) + table->readWriteOffset;
}

inline uint32_t loadRecordTableEpoch(const REDARecordAdminArea *admin) {
    return pavo::loadAcquire(admin->tableEpoch);
}

inline uint32_t nextModificationEpoch(uint32_t epoch) {
    return epoch == 0xFFFFFFFFu ? 1u : epoch + 1u;
}

// Seqlock of read-write areas: a writer stores 0 before changing the area and
// publishes the next epoch after; a reader accepts a copy only when the epoch
// was nonzero and unchanged around it. The thread sanitizer models no fences,
// so its builds use read-modify-writes with the same ordering.
inline void markModifying(uint32_t *epoch) {
#if defined(__SANITIZE_THREAD__)
    pavo::exchange(*epoch, 0u, std::memory_order_seq_cst);
#else
    pavo::storeRelaxed(*epoch, 0u);
    std::atomic_thread_fence(std::memory_order_release);
#endif
}

inline void publishModification(uint32_t *epoch, uint32_t value) {
    pavo::storeRelease(*epoch, value);
}

// The reader's side: the epoch read again once the copy is done.
inline uint32_t reloadEpochAfterCopy(uint32_t *epoch) {
#if defined(__SANITIZE_THREAD__)
    return pavo::fetchAdd(*epoch, 0u, std::memory_order_acq_rel);
#else
    std::atomic_thread_fence(std::memory_order_acquire);
    return pavo::loadRelaxed(*epoch);
#endif
}

// The copy of the optimistic read races with a writer by design; its result
// is discarded unless the epoch check proves it untorn. Volatile loads keep it
// from becoming a library call the race detectors intercept.
__attribute__((no_sanitize("thread"))) inline void copyRacy(void *destination, const void *source,
                                                            size_t size) {
    auto *d = static_cast<unsigned char *>(destination);
    const auto *s = static_cast<const volatile unsigned char *>(source);
    if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 7u) == 0) {
        for (; size >= 8; size -= 8, d += 8, s += 8) {
            const uint64_t word = *reinterpret_cast<const volatile uint64_t *>(s);
            std::memcpy(d, &word, 8);
        }
    }
    for (; size > 0; --size, ++d, ++s) {
        *d = *s;
    }
}

} // namespace pavo::reda::table

#endif
