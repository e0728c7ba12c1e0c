// The default record allocator: the record layout and one fast buffer pool
// per table. The pool has no mutex: records are taken and returned only under
// the table exclusive area.
#include <cstddef>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "pavo/atomic.hpp"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_table.h"
#include "table/TableSubmodule.h"

// Table creation passes these constants as the size and alignment of the admin area, so they must
// match the struct or the areas of a record would overlap or lie misaligned.
static_assert(sizeof(REDARecordAdminArea) == REDA_RECORD_ADMIN_AREA_SIZE);
static_assert(alignof(REDARecordAdminArea) <= REDA_RECORD_ADMIN_AREA_ALIGNMENT);
// The allocator state is the table's leading part.
static_assert(offsetof(REDATable, recordPool) ==
              offsetof(REDARecordAllocatorDefaultState, recordPool));
static_assert(offsetof(REDATable, keyOffset) ==
              offsetof(REDARecordAllocatorDefaultState, keyOffset));
static_assert(offsetof(REDATable, readWriteOffset) ==
              offsetof(REDARecordAllocatorDefaultState, readWriteOffset));

namespace {

// Masking with -alignment clears the low bits, which works only for a power of two; copyType
// refuses other alignments. With alignment 8, 13 gives 20 & -8 = 16, while 16 stays 16.
int roundUp(int x, int alignment) {
    return (x + alignment - 1) & -alignment;
}

int largest(int a, int b) {
    return a > b ? a : b;
}

// The table passes itself as the state, so the cast holds only while the offsets asserted above
// agree.
REDARecordAllocatorDefaultState *stateOf(void *state) {
    return static_cast<REDARecordAllocatorDefaultState *>(state);
}

} // namespace

extern "C" {

// Lays a record out as key, admin area, read-only area and read-write area, each offset rounded up
// to that area's alignment. For example, a key of 20 bytes, an admin area of 32 aligned to 8, a
// read-only area of 5 aligned to 1 and a read-write area of 8 aligned to 8 give offsets 0, 24, 56
// and 64 and a record of 72 bytes.
int REDARecordAllocatorDefault_initPool(void *state,
                                        const struct REDAFastBufferPoolGrowthProperty *growth,
                                        int keySize, int keyAlignment, int adminSize,
                                        int adminAlignment, int readOnlySize, int readOnlyAlignment,
                                        int readWriteSize, int readWriteAlignment) {
    REDARecordAllocatorDefaultState *self = stateOf(state);
    self->keyOffset = 0;
    self->adminOffset = roundUp(keySize, adminAlignment);
    self->readOnlyOffset = roundUp(self->adminOffset + adminSize, readOnlyAlignment);
    self->readWriteOffset = roundUp(self->readOnlyOffset + readOnlySize, readWriteAlignment);
    const int recordSize = self->readWriteOffset + readWriteSize;
    // Among powers of two the largest is a multiple of the others, so a buffer aligned to it keeps
    // all four areas aligned at their offsets.
    const int recordAlignment = largest(largest(readOnlyAlignment, readWriteAlignment),
                                        largest(adminAlignment, keyAlignment));

    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.growth = *growth;
    property.multiThreadedAccess = 0;
    // Buffers may arrive with old content, so REDATable_assertRecordTableEA has to initialize each
    // area itself.
    property.zeroBufferContent = 0;
    property.ignoreMaximal = 1;
    property.dynamicAlloc = 0;
    self->recordPool =
        REDAFastBufferPool_newWithParams(recordSize, recordAlignment, nullptr, nullptr, nullptr,
                                         nullptr, &property, "poolElementAlignment", 1);
    if (self->recordPool == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "fast buffer pool");
        return 0;
    }
    return 1;
}

int REDARecordAllocatorDefault_releasePool(void *state) {
    REDARecordAllocatorDefaultState *self = stateOf(state);
    REDAFastBufferPool_delete(self->recordPool);
    self->recordPool = nullptr;
    return 1;
}

void *REDARecordAllocatorDefault_allocateRecord(void *state, int *failed) {
    void *record = REDAFastBufferPool_getBufferWithSize(stateOf(state)->recordPool,
                                                        REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO);
    if (failed != nullptr) {
        *failed = record == nullptr ? 1 : 0;
    }
    return record;
}

void REDARecordAllocatorDefault_freeRecord(void *state, void *record) {
    REDAFastBufferPool_returnBuffer(stateOf(state)->recordPool, record);
}

const struct REDAFastBufferPoolProperty *REDARecordAllocatorDefault_getGrowthProperty(void *state) {
    return REDAFastBufferPool_getProperty(stateOf(state)->recordPool);
}

void REDARecordAllocatorDefault_init(struct REDARecordAllocator *allocator) {
    allocator->initPool = REDARecordAllocatorDefault_initPool;
    allocator->releasePool = REDARecordAllocatorDefault_releasePool;
    allocator->allocateRecord = REDARecordAllocatorDefault_allocateRecord;
    allocator->freeRecord = REDARecordAllocatorDefault_freeRecord;
}

void REDARecordAdminArea_init(struct REDARecordAdminArea *adminArea,
                              struct REDAExclusiveArea *recordEA) {
    // -1 stands for no weak reference: REDATable_removeRecordTableEA then has no referent to
    // release.
    pavo::storeRelaxed(adminArea->weakReferenceIndex, -1);
    // Only stored here; REDATable_assertRecordTableEA counts the reference once the record is in
    // the table.
    adminArea->recordEA = recordEA;
    adminArea->nextRemoved = nullptr;
    pavo::storeRelaxed(adminArea->tableEpoch, 0u);
    pavo::storeRelaxed(adminArea->modificationEpoch, 0u);
}

} // extern "C"
