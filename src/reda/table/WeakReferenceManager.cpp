// The weak reference manager: referents in up to 16 never-moving blocks, a
// free list that always keeps one entry, and epochs that change atomically
// when a referent is given out and when it is released.
#include "reda/reda_weakReference.h"

#include <cstdint>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_skiplist.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "string/BarePrint.h"
#include "table/TableSubmodule.h"

namespace {

// Gives table records a referent slot and hands out references made of manager, index and epoch.
// The record's admin area stores the referent index, so a lookup, or an add for a record that
// already has a referent, finds it there without entering the manager's area. Otherwise an add
// takes the head of the free list, growing the blocks first if needed, and a removal appends to
// the tail, both under that area. Both also raise the referent's epoch by one, so a reference that
// holds an older epoch no longer matches.
constexpr int32_t kNoIndex = -1;

// The allocator state that begins every table: its record pool and the
// offsets of the record's areas. The record's admin area starts with its
// referent index.
struct TableLayoutPrefix {
    void *recordPool;
    int keyOffset;
    // Only this offset is read here. The fields before it fix its position, so their order and
    // types must match the start of the table.
    int adminOffset;
    int readOnlyOffset;
    int readWriteOffset;
};

// The result points into the record itself: adds, lookups and removals all work on this one word,
// so it is accessed atomically.
int32_t *referentIndexOf(const REDASkiplistNode *node, const REDATable *table) {
    const auto *layout = reinterpret_cast<const TableLayoutPrefix *>(table);
    return reinterpret_cast<int32_t *>(static_cast<char *>(node->userData) + layout->adminOffset);
}

// The shift is done unsigned, so a high block number cannot overflow a signed int.
int32_t indexOf(int block, int slot) {
    return static_cast<int32_t>((static_cast<uint32_t>(block) << REDA_WEAK_REFERENCE_BLOCK_SHIFT) +
                                static_cast<uint32_t>(slot));
}

REDAWeakReferent *referentAt(const REDAWeakReferenceManager *self, int32_t index) {
    return REDAWeakReferenceManager_getReferent(self, static_cast<uint32_t>(index));
}

// A non-null node marks a referent in use: it is set when the referent is given out and cleared on
// release. The bounds are tested first, so an index outside the allocated blocks is refused before
// a slot is read.
bool isGivenOut(const REDAWeakReferenceManager *self, int32_t index) {
    const uint32_t u = static_cast<uint32_t>(index);
    const int block = static_cast<int>(u >> REDA_WEAK_REFERENCE_BLOCK_SHIFT);
    const uint32_t slot = u & REDA_WEAK_REFERENCE_SLOT_MASK;
    return index != kNoIndex && block < self->blockCount &&
           slot < static_cast<uint32_t>(self->blockSizes[block]) &&
           self->blocks[block][slot].node != nullptr;
}

void setEmpty(REDAWeakReference *out) {
    out->manager = nullptr;
    out->index = REDA_WEAK_REFERENCE_INDEX_INVALID;
    out->epoch = 0;
}

// The manager's area: a failed entry or leave is logged as fatal.
using ManagerArea = pavo::reda::BasicExclusiveAreaGuard<
    pavo::reda::FailureReport<kSubmodule, &MOX_LOG_MUTEX_TAKE_FAILURE, &MOX_LOG_MUTEX_GIVE_FAILURE,
                              &MOX_LOG_FATAL_EXCEPTION>>;

// Named after the operation's message origin.
int REDAWeakReferenceManager_addWeakReferenceTableEA(REDAWeakReferenceManager *self,
                                                     REDAWeakReference *out,
                                                     REDASkiplistNode *recordNode, REDATable *table,
                                                     REDAWorker *worker) {
    int32_t *recordIndex = referentIndexOf(recordNode, table);
    // The index is not read again once the manager's area is entered, so the caller must keep two
    // adds for the same record apart.
    const int32_t existing = pavo::loadAcquire(*recordIndex);
    if (existing != kNoIndex) {
        out->manager = self;
        out->index = static_cast<uint32_t>(existing);
        out->epoch = pavo::loadAcquire(referentAt(self, existing)->epoch);
        return 1;
    }
    ManagerArea area(worker, self->ea);
    if (!area) {
        return 0;
    }
    // Growth comes before the head is taken, so the list holds at least two entries here and
    // freeHead still names one afterwards.
    if (!REDAWeakReferent_growIfNeeded(self)) {
        REDALog_warn(kSubmodule, &REDA_LOG_WEAK_REFERENCE_MANAGER_OUT_OF_REFERENCES);
        area.release();
        setEmpty(out);
        return 0;
    }
    const int32_t index = self->freeHead;
    REDAWeakReferent *referent = referentAt(self, index);
    // fetchAdd returns the old value, hence the + 1. A referent left at epoch 6 is given out as 7,
    // and its release makes it 8, which the reference no longer matches.
    const uint32_t epoch = pavo::fetchAdd(referent->epoch, 1u, std::memory_order_acq_rel) + 1u;
    pavo::storeRelease(referent->table, table);
    pavo::storeRelease(referent->node, recordNode);
    // The index is published after the referent is filled. A reader that finds it in the record
    // also sees the raised epoch and the table and node stored above.
    pavo::storeRelease(*recordIndex, index);
    out->manager = self;
    out->index = static_cast<uint32_t>(index);
    out->epoch = epoch;
    self->freeHead = referent->nextFree;
    // Removal relies on this end mark: the released referent becomes the tail without another
    // write to its link.
    referent->nextFree = kNoIndex;
    ++self->inUseCount;
    if (self->inUseCount > self->highestUseCount) {
        self->highestUseCount = self->inUseCount;
    }
    return area.release() ? 1 : 0;
}

} // namespace

extern "C" {

// The first block has one slot more than allocatedCount admits, which is the entry the free list
// keeps. With initialCount 4, block 0 has 5 slots and counts 4; when all 4 are in use, block 1
// adds 4 << 1 = 8 slots behind the spare one, which makes 12.
int REDAWeakReferent_growIfNeeded(struct REDAWeakReferenceManager *self) {
    if (self->allocatedCount > self->inUseCount) {
        return 1;
    }
    if (self->blockCount >= REDA_WEAK_REFERENCE_MAX_BLOCKS || self->inUseCount >= self->maxCount) {
        return 0;
    }
    const int k = self->blockCount;
    int64_t n = k == 0 ? static_cast<int64_t>(self->initialCount) + 1
                       : static_cast<int64_t>(self->initialCount) << k;
    // Growth happens only when every counted referent is in use, so this cap keeps the total
    // within maxCount: with a maximum of 10 and 4 in use, block 1 gets 6 slots instead of 8.
    if (k > 0 && n > self->maxCount - self->inUseCount) {
        n = self->maxCount - self->inUseCount;
    }
    REDAWeakReferent *block = nullptr;
    // A refused size and a failed allocation both return before the manager has changed.
    if (n <= 0 || n > REDA_WEAK_REFERENCE_SLOT_MASK ||
        !MOXOsapiHeap_allocateArray(&block, n, struct REDAWeakReferent)) {
        return 0;
    }
    const int size = static_cast<int>(n);
    for (int j = 0; j < size; ++j) {
        block[j].nextFree = j + 1 < size ? indexOf(k, j + 1) : kNoIndex;
    }
    self->blocks[k] = block;
    self->blockSizes[k] = size;
    if (k == 0) {
        self->allocatedCount = self->initialCount;
    } else {
        self->allocatedCount += size;
        // The old tail is still free, so the new block can be linked behind it without touching
        // freeHead.
        referentAt(self, self->freeTail)->nextFree = indexOf(k, 0);
    }
    self->freeTail = indexOf(k, size - 1);
    // Checked resolutions read the blocks without the manager's area.
    pavo::storeRelease(self->blockCount, k + 1);
    return 1;
}

struct REDAWeakReferenceManager *REDAWeakReferenceManager_new(int initialCount, int maxCount,
                                                              struct REDAExclusiveArea *ea) {
    REDAWeakReferenceManager *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct REDAWeakReferenceManager)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAWeakReferenceManager)));
        return nullptr;
    }
    self->ea = ea;
    int basis;
    // The unsigned comparison also sends a negative maxCount to the upper limit.
    if (static_cast<uint32_t>(maxCount) > static_cast<uint32_t>(REDA_WEAK_REFERENCE_MAX_COUNT)) {
        self->maxCount = REDA_WEAK_REFERENCE_MAX_COUNT;
        basis = 2049;
    } else {
        self->maxCount = maxCount;
        // Rounds the division up: a maxCount of 300000 gives 431070 / 131071 = 3.
        basis = (maxCount + 0x1FFFE) / 0x1FFFF;
    }
    self->initialCount = initialCount > basis ? initialCount : basis;
    // A maxCount of 0 skips this cap. The growth below then refuses the first block, as 0 in use
    // already reaches the maximum, and NULL is returned.
    if (self->initialCount > self->maxCount && self->maxCount > 0) {
        self->initialCount = self->maxCount;
    }
    self->freeHead = 0;
    if (!REDAWeakReferent_growIfNeeded(self)) {
        REDAWeakReferenceManager_delete(self);
        return nullptr;
    }
    return self;
}

// Enters no area, so nobody may still add or resolve references. The exclusive area itself is not
// freed and stays with the caller.
void REDAWeakReferenceManager_delete(struct REDAWeakReferenceManager *self) {
    if (self == nullptr) {
        return;
    }
    for (int k = 0; k < self->blockCount; ++k) {
        MOXOsapiHeap_freeArray(self->blocks[k]);
    }
    MOXOsapiHeap_freeStructure(self);
}

int REDAWeakReferenceManager_getWeakRefCountInit(const struct REDAWeakReferenceManager *self) {
    return self->initialCount;
}

int REDAWeakReferenceManager_getWeakRefCountMax(const struct REDAWeakReferenceManager *self) {
    return self->maxCount;
}

int REDAWeakReferenceManager_createWeakReferenceTableEA(struct REDAWeakReferenceManager *self,
                                                        int *, struct REDAWeakReference *out,
                                                        struct REDASkiplistNode *recordNode,
                                                        struct REDATable *table,
                                                        struct REDAWorker *worker) {
    return REDAWeakReferenceManager_addWeakReferenceTableEA(self, out, recordNode, table, worker);
}

int REDAWeakReferenceManager_lookupWeakReference(struct REDAWeakReferenceManager *self, int *,
                                                 struct REDAWeakReference *out,
                                                 struct REDASkiplistNode *recordNode,
                                                 struct REDATable *table, struct REDAWorker *) {
    const int32_t *recordIndex = referentIndexOf(recordNode, table);
    const int32_t index = pavo::loadAcquire(*recordIndex);
    if (index == kNoIndex) {
        setEmpty(out);
        return 0;
    }
    out->index = static_cast<uint32_t>(index);
    out->manager = self;
    out->epoch = pavo::loadAcquire(referentAt(self, index)->epoch);
    // A release during the read shows as a changed index.
    if (pavo::loadAcquire(*recordIndex) != index) {
        setEmpty(out);
        return 0;
    }
    return 1;
}

int REDAWeakReferenceManager_removeWeakReferent(struct REDAWeakReferenceManager *self, int index,
                                                struct REDAWorker *worker) {
    ManagerArea area(worker, self->ea);
    if (!area) {
        return 0;
    }
    // An index that names no referent in use would corrupt the free list.
    if (!isGivenOut(self, index)) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, "weak referent not in use");
        return 0;
    }
    REDAWeakReferent *referent = referentAt(self, index);
    // The record's index is cleared before the epoch is raised. A lookup that reads the new epoch
    // therefore sees the cleared index on its second read and returns the empty reference.
    pavo::storeRelease(*referentIndexOf(referent->node, referent->table), kNoIndex);
    pavo::fetchAdd(referent->epoch, 1u, std::memory_order_acq_rel);
    pavo::storeRelease(referent->node, nullptr);
    pavo::storeRelease(referent->table, nullptr);
    // Released referents queue at the tail, so the one that has been free longest is reused first.
    // The spare entry guarantees a tail even when every counted referent is in use.
    referentAt(self, self->freeTail)->nextFree = index;
    self->freeTail = index;
    --self->inUseCount;
    return area.release() ? 1 : 0;
}

// Orders by index, then epoch, then manager address. The index is compared as a signed value, so
// 0x80000000 sorts before 0.
int REDAWeakReference_compare(const struct REDAWeakReference *a,
                              const struct REDAWeakReference *b) {
    const int32_t ia = static_cast<int32_t>(a->index);
    const int32_t ib = static_cast<int32_t>(b->index);
    if (ia != ib) {
        return ia < ib ? -1 : 1;
    }
    if (a->epoch != b->epoch) {
        return a->epoch < b->epoch ? -1 : 1;
    }
    const uintptr_t ma = reinterpret_cast<uintptr_t>(a->manager);
    const uintptr_t mb = reinterpret_cast<uintptr_t>(b->manager);
    if (ma != mb) {
        return ma < mb ? -1 : 1;
    }
    return 0;
}

void REDAWeakReference_print(const struct REDAWeakReference *self, const char *label, int indent) {
    REDAString_printIndent(indent);
    if (label != nullptr) {
        REDAPrint_bare("%s: ", label);
    }
    REDAPrint_bare("(%p,%X,%X)\n", static_cast<void *>(self->manager), self->index, self->epoch);
}

} // extern "C"
