// Tables: creation, find-or-create and removal of records, removal of the
// table, the epoch protocol that defers deletion until no started cursor can
// reach a record, the clean-up, and the binding of cursors.
#include "reda/reda_table.h"

#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"
#include "table/TableAccess.h"
#include "table/TableSubmodule.h"

namespace {

using namespace pavo::reda::table;

void setFailReason(int *failReason, int value) {
    if (failReason != nullptr) {
        *failReason = value;
    }
}

// The cast relies on the list node being at offset 0 of the cursor.
REDACursor *cursorOf(REDAInlineListNode *node) {
    return reinterpret_cast<REDACursor *>(node);
}

// value & (value - 1) clears the lowest set bit, so only a power of two leaves 0: 8 & 7 is 0, but
// 12 & 11 is 8. The first test keeps out 0 and negative values.
bool isPowerOfTwo(int value) {
    return value > 0 && (value & (value - 1)) == 0;
}

// A copy of a type description, or NULL (logged). A size below 0 or an
// alignment that is not a power of two would make the record areas overlap.
REDAOrderedDataType *copyType(const REDAOrderedDataType *description, const char *what) {
    if (description->size < 0 || !isPowerOfTwo(description->alignment)) {
        REDALog_exception(kSubmodule, &MOX_LOG_PRECONDITION_FAILURE_s, what);
        return nullptr;
    }
    REDAOrderedDataType *copy = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&copy, struct REDAOrderedDataType)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDAOrderedDataType)));
        return nullptr;
    }
    REDAOrderedDataType_define(copy, description->size, description->alignment,
                               description->compare, description->print);
    return copy;
}

int sizeOf(const REDAOrderedDataType *type) {
    return type != nullptr ? type->size : 0;
}

// An absent type counts as size 0 with alignment 1, so its area takes no space and rounding its
// offset changes nothing.
int alignmentOf(const REDAOrderedDataType *type) {
    return type != nullptr ? type->alignment : 1;
}

// The table's and the admin area as the table enters them: a failed entry
// or leave is logged.
using TableArea = pavo::reda::BasicExclusiveAreaGuard<
    pavo::reda::FailureReport<kSubmodule, &REDA_LOG_TABLE_ENTER_EXCLUSIVE_AREA_FAILURE,
                              &REDA_LOG_TABLE_LEAVE_EXCLUSIVE_AREA_FAILURE>>;

// The first record of the first non-empty bucket, or NULL.
REDASkiplistNode *firstRecord(const REDATable *table) {
    // Each call scans again from bucket 0, so REDATable_removeTableTableEA can remove the result
    // and ask again until no record is left.
    const REDAHashedSkiplist *records = table->records;
    for (int b = 0; b < records->bucketCount; ++b) {
        REDASkiplistNode *first = records->buckets[b]->head->forward[0];
        if (first != nullptr) {
            return first;
        }
    }
    return nullptr;
}

// Cursors unbound later must not follow links into a freed table.
void dropCursorListAdminEA(REDATable *table) {
    // The next link is read before the node is wiped. A NULL list pointer makes a later
    // REDATable_unbindCursorAdminEA skip the list removal, which would otherwise reach into the
    // table.
    REDAInlineListNode *node = table->cursors.sentinel.next;
    while (node != nullptr) {
        REDAInlineListNode *next = node->next;
        node->list = nullptr;
        node->next = nullptr;
        node->prev = nullptr;
        node = next;
    }
    REDAInlineList_initialize(&table->cursors);
}

} // namespace

extern "C" {

struct REDATable *REDATable_new(
    const char *name, const struct REDAOrderedDataType *keyType,
    const struct REDAOrderedDataType *readOnlyType, const struct REDAOrderedDataType *readWriteType,
    const struct REDAHashDefinition *hashDefinition,
    struct REDASkiplistDescription *skiplistDescription,
    const struct REDAFastBufferPoolGrowthProperty *growth,
    struct REDAWeakReferenceManager *weakReferenceManager, struct REDAExclusiveArea *tableEA,
    struct REDAExclusiveArea *adminEA, REDATableFinalizeFunction tableFinalizeFunction,
    void *tableFinalizeData, REDARecordFinalizeFunction recordFinalizeFunction,
    void *recordFinalizeData, void *userData) {
    // Deleted on a failure below, with what it holds by then.
    pavo::osapi::HeapOwner<REDATable, REDATable_delete> table;
    if (!MOXOsapiHeap_allocateStructure(table.out(), struct REDATable)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDATable)));
        return nullptr;
    }
    if (name != nullptr) {
        // A longer name is cut to REDA_TABLE_NAME_MAX_LENGTH bytes. The terminator then lands at
        // that index, so the array needs one byte more than the maximum.
        const size_t length = strnlen(name, REDA_TABLE_NAME_MAX_LENGTH);
        std::memcpy(table->name, name, length);
        table->name[length] = '\0';
    }
    table->weakReferenceManager = weakReferenceManager;
    table->tableEA = tableEA;
    table->adminEA = adminEA;

    // The table keeps its own copies of the type descriptions and frees them in REDATable_delete;
    // the compare and print functions in them are shared with the caller's.
    table->keyType = copyType(keyType, "key type");
    if (table->keyType == nullptr) {
        return nullptr;
    }
    if (readOnlyType != nullptr) {
        table->readOnlyType = copyType(readOnlyType, "read-only type");
        if (table->readOnlyType == nullptr) {
            return nullptr;
        }
    }
    if (readWriteType != nullptr) {
        table->readWriteType = copyType(readWriteType, "read-write type");
        if (table->readWriteType == nullptr) {
            return nullptr;
        }
    }
    table->finalized = 0;
    table->tableFinalize = {tableFinalizeFunction, tableFinalizeData};
    table->recordFinalize = {recordFinalizeFunction, recordFinalizeData};
    table->userData = userData;

    if (!MOXOsapiHeap_allocateStructure(&table->recordAllocator, struct REDARecordAllocator)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDARecordAllocator)));
        return nullptr;
    }
    REDARecordAllocatorDefault_init(table->recordAllocator);
    // Used when the caller gives no growth. initPool copies the structure it is given, so a local
    // is enough.
    const REDAFastBufferPoolGrowthProperty defaultGrowth = {2, -1, -1};
    if (!table->recordAllocator->initPool(
            table.get(), growth != nullptr ? growth : &defaultGrowth, table->keyType->size,
            table->keyType->alignment, REDA_RECORD_ADMIN_AREA_SIZE,
            REDA_RECORD_ADMIN_AREA_ALIGNMENT, sizeOf(table->readOnlyType),
            alignmentOf(table->readOnlyType), sizeOf(table->readWriteType),
            alignmentOf(table->readWriteType))) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "initAllocators");
        return nullptr;
    }
    // The list orders records with the compare function of the key type, yet it is handed whole
    // records on insertion and bare keys on removal. Both work because the key lies at offset 0,
    // so a record's address is also its key's address.
    table->records =
        REDAHashedSkiplist_new(skiplistDescription, table->keyType->compare, hashDefinition);
    if (table->records == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s,
                          "init hashed skiplist inside table");
        return nullptr;
    }
    // The references are counted after the last step that can fail: REDATable_delete, which runs
    // on the earlier failures, does not give them back. REDATable_cleanup does.
    REDAExclusiveArea_increaseReferenceCount(adminEA);
    REDAExclusiveArea_increaseReferenceCount(tableEA);
    REDAInlineList_initialize(&table->cursors);
    table->removedRecords = nullptr;
    storeTableEpoch(table.get(), REDA_TABLE_EPOCH_INITIAL);
    // Ownership passes to the caller; from here on the guard no longer deletes the table.
    return table.release();
}

// Frees memory only: no finalizer is run and no exclusive area reference is given back, as both
// belong to REDATable_cleanup. It also serves a table whose creation stopped halfway, so the
// allocator and its pool are tested before use. The skiplist goes before the pool that holds the
// records its nodes point to.
void REDATable_delete(struct REDATable *table) {
    if (table == nullptr) {
        return;
    }
    REDAHashedSkiplist_delete(table->records);
    if (table->recordAllocator != nullptr) {
        if (table->recordPool != nullptr) {
            table->recordAllocator->releasePool(table);
        }
        MOXOsapiHeap_freeStructure(table->recordAllocator);
    }
    MOXOsapiHeap_freeStructure(table->keyType);
    MOXOsapiHeap_freeStructure(table->readOnlyType);
    MOXOsapiHeap_freeStructure(table->readWriteType);
    std::memset(static_cast<void *>(table), 0, sizeof(*table));
    MOXOsapiHeap_freeStructure(table);
}

int REDATable_getReadWriteAreaSize(const struct REDATable *table) {
    return readWriteSizeOf(table);
}

const struct REDAFastBufferPoolProperty *
REDATable_getGrowthProperty(const struct REDATable *table) {
    return REDAFastBufferPool_getProperty(table->recordPool);
}

int REDATable_bindCursor(struct REDATable *table, struct REDACursor *cursor,
                         struct REDAWorker *worker) {
    // The cursor is reset before the admin area is entered, so that a failed bind leaves it with
    // no table, no flags and a NULL list pointer, and a later unbind then has nothing to unlink.
    cursor->node.list = nullptr;
    cursor->node.next = nullptr;
    cursor->node.prev = nullptr;
    cursor->flags = 0;
    cursor->table = nullptr;
    pavo::storeRelaxed(cursor->startWord, 0u);
    cursor->worker = worker;
    cursor->currentNode = nullptr;
    cursor->previousNode = nullptr;
    cursor->adminEA = table->adminEA;
    pavo::reda::ExclusiveAreaGuard admin(worker, table->adminEA);
    if (!admin) {
        return 0;
    }
    int result = 0;
    // The epoch is tested inside the admin area, which REDATable_removeTableTableEA also holds
    // while it marks the table removed and tells the cursors. A cursor is therefore either listed
    // in time to be told, or refused here.
    if (loadTableEpoch(table) != REDA_TABLE_EPOCH_REMOVED) {
        cursor->savedModificationEpoch = 0;
        cursor->table = table;
        REDAInlineList_addNodeToFrontEA(&table->cursors, &cursor->node);
        cursor->flags = REDA_CURSOR_FLAG_BOUND;
        result = 1;
    }
    if (!admin.release()) {
        result = 0;
    }
    return result;
}

int REDATable_unbindCursorAdminEA(struct REDATable *table, struct REDACursor *cursor) {
    // After the final clean-up has dropped the cursor list, the list pointer is NULL and only the
    // links are reset. Unbinding the same cursor twice is harmless for the same reason.
    if (cursor->node.list == &table->cursors) {
        REDAInlineList_removeNodeEA(&table->cursors, &cursor->node);
    }
    cursor->node.list = nullptr;
    cursor->node.next = nullptr;
    cursor->node.prev = nullptr;
    return 1;
}

// Finds the record for the key or creates it, with the table area held by the caller. The result
// is NULL on failure, with the cause in failReason if one was given; alreadyExists is written only
// on success and tells a found record from a new one.
struct REDASkiplistNode *REDATable_assertRecordTableEA(struct REDATable *table, int *failReason,
                                                       int *alreadyExists, const void *key,
                                                       const void *readOnlyArea,
                                                       struct REDAExclusiveArea *recordEA) {
    if (loadTableEpoch(table) == REDA_TABLE_EPOCH_REMOVED) {
        setFailReason(failReason, REDA_RETURN_TABLE_REMOVED);
        return nullptr;
    }
    const KeySearch found = searchKey(table, key);
    if (found.exact) {
        const REDARecordAdminArea *admin = adminOf(table, found.node);
        // A found record is returned only if it has the same exclusive area and, where the caller
        // gives a read-only area and the table has a type for it, equal read-only content. A NULL
        // readOnlyArea skips that comparison.
        if (admin->recordEA != recordEA ||
            (readOnlyArea != nullptr && table->readOnlyType != nullptr &&
             table->readOnlyType->compare(readOnlyOf(table, found.node), readOnlyArea) != 0)) {
            setFailReason(failReason, REDA_RETURN_RECORD_MISMATCH);
            return nullptr;
        }
        if (alreadyExists != nullptr) {
            *alreadyExists = 1;
        }
        return found.node;
    }
    int failed = 0;
    char *record = static_cast<char *>(table->recordAllocator->allocateRecord(table, &failed));
    if (record == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "record");
        setFailReason(failReason, REDA_RETURN_ERROR);
        return nullptr;
    }
    // The admin area, key and other areas are filled before the node is inserted: insertion orders
    // by the key, and from then on a search can find the record.
    REDARecordAdminArea_init(reinterpret_cast<REDARecordAdminArea *>(record + table->adminOffset),
                             recordEA);
    std::memcpy(record + table->keyOffset, key, static_cast<size_t>(table->keyType->size));
    // The pool's buffer may have held a removed record: the areas the caller
    // gives nothing for start zeroed, never with that record's pointers and
    // counts, which the table's finalize would act on again.
    if (sizeOf(table->readOnlyType) != 0) {
        if (readOnlyArea != nullptr) {
            std::memcpy(record + table->readOnlyOffset, readOnlyArea,
                        static_cast<size_t>(table->readOnlyType->size));
        } else {
            std::memset(record + table->readOnlyOffset, 0,
                        static_cast<size_t>(table->readOnlyType->size));
        }
    }
    if (const int readWriteSize = readWriteSizeOf(table); readWriteSize != 0) {
        std::memset(record + table->readWriteOffset, 0, static_cast<size_t>(readWriteSize));
    }
    int existed = 0;
    REDASkiplistNode *node = REDAHashedSkiplist_assertNodeEA(table->records, &existed, record, 0);
    // The search above found no such key, so an existing node counts as a failure like NULL does.
    // That node belongs to another record and stays; only the new buffer goes back to the pool.
    if (node == nullptr || existed) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "assertNodeEA");
        setFailReason(failReason, REDA_RETURN_ERROR);
        table->recordAllocator->freeRecord(table, record);
        return nullptr;
    }
    // Counted only for a record that made it into the table; REDATable_deleteRecordNodeTableEA
    // gives the reference back.
    if (recordEA != nullptr) {
        REDAExclusiveArea_increaseReferenceCount(recordEA);
    }
    if (alreadyExists != nullptr) {
        *alreadyExists = 0;
    }
    return node;
}

// Unlinks the record from the index but keeps its memory, because started cursors may still be
// reading it. The record is stamped with an epoch and queued on removedRecords, where
// REDATable_cleanup later decides when it can be deleted.
int REDATable_removeRecordTableEA(struct REDATable *table, int *failReason, const void *key,
                                  struct REDAWorker *worker) {
    REDASkiplistNode *node = REDAHashedSkiplist_removeNodeEA(table->records, key);
    if (node == nullptr) {
        setFailReason(failReason, REDA_RETURN_ERROR);
        return 0;
    }
    REDARecordAdminArea *admin = adminOf(table, node);
    const int32_t index = pavo::loadAcquire(admin->weakReferenceIndex);
    if (index != -1) {
        REDAWeakReferenceManager_removeWeakReferent(table->weakReferenceManager, index, worker);
    }
    // The new epoch is published after the unlink and the release of the
    // referent: a cursor that starts with it can reach the record no more.
    uint32_t epoch = loadTableEpoch(table);
    // REDA_TABLE_EPOCH_REMOVED is final: a removed table's epoch is not advanced, since that would
    // make the table look alive again.
    if (epoch != REDA_TABLE_EPOCH_REMOVED) {
        epoch = advanceTableEpoch(epoch);
        storeTableEpoch(table, epoch);
    }
    // The stamp is the epoch after the advance. If the table moves from 100 to 104, the record
    // gets 104, so a cursor started at 100 still holds it back and one started at 104 does not.
    pavo::storeRelease(admin->tableEpoch, epoch);
    // Pushed at the front, so the list runs from the latest removal to the earliest. The caller's
    // table area guards it.
    admin->nextRemoved = table->removedRecords;
    table->removedRecords = node;
    return 1;
}

// Takes the records out one by one and then marks the table removed; the memory is left to
// REDATable_cleanup. On a failure the records already removed stay removed, but the table is not
// marked.
int REDATable_removeTableTableEA(struct REDATable *table, struct REDAWorker *worker) {
    for (REDASkiplistNode *node = firstRecord(table); node != nullptr; node = firstRecord(table)) {
        // The key passed lies inside the record being removed. That works because removal leaves
        // the record's memory in place.
        if (!REDATable_removeRecordTableEA(table, nullptr, keyOf(table, node), worker)) {
            REDALog_warn(kSubmodule, &MOX_LOG_ALREADY_DESTROYED_s, "node");
            return 0;
        }
    }
    TableArea admin(worker, table->adminEA);
    if (!admin) {
        return 0;
    }
    // Stored before the cursors are told and under the same hold of the admin area, so no cursor
    // can be bound between the two steps.
    storeTableEpoch(table, REDA_TABLE_EPOCH_REMOVED);
    REDATable_tellCursorsTableIsRemovedAdminEA(table);
    return admin.release() ? 1 : 0;
}

// The admin area keeps the list still during the walk. The flag is added with an atomic OR because
// the start word also carries the cursor's start epoch, which must survive.
void REDATable_tellCursorsTableIsRemovedAdminEA(struct REDATable *table) {
    for (REDAInlineListNode *n = table->cursors.sentinel.next; n != nullptr; n = n->next) {
        pavo::fetchOr(cursorOf(n)->startWord, REDA_CURSOR_START_WORD_TABLE_REMOVED,
                      std::memory_order_seq_cst);
    }
}

void REDATable_tellCursorsTableIsDeletedAdminEA(struct REDATable *table) {
    for (REDAInlineListNode *n = table->cursors.sentinel.next; n != nullptr; n = n->next) {
        pavo::fetchOr(cursorOf(n)->startWord, REDA_CURSOR_START_WORD_TABLE_DELETED,
                      std::memory_order_seq_cst);
    }
}

int REDATableEpoch_startCursor(struct REDACursor *cursor, int *failReason) {
    return startCursorEpoch(cursor, failReason) ? 1 : 0;
}

int REDATableEpoch_recordCanBeDeleted(struct REDACursor *cursor,
                                      const struct REDARecordAdminArea *adminArea) {
    // A start epoch of 0 means the cursor is not started and so protects no record.
    const uint32_t start = startEpochOf(readStartWordForCleanup(cursor));
    if (start == 0) {
        return 1;
    }
    // The unsigned difference read as signed gives the order of the two epochs even after the
    // counter wraps, as long as they are less than 2^31 apart. Start 100 against record 104 gives
    // -4 and the record is kept; start 104 gives 0 and this cursor allows deletion.
    const int32_t distance = static_cast<int32_t>(start - loadRecordTableEpoch(adminArea));
    return distance < 0 ? 0 : 1;
}

// One cursor started before the removal is enough to keep the record; with no cursors bound it can
// go at once.
int REDATable_recordCanBeDeletedAdminEA(struct REDATable *table,
                                        const struct REDARecordAdminArea *adminArea) {
    for (REDAInlineListNode *n = table->cursors.sentinel.next; n != nullptr; n = n->next) {
        if (!REDATableEpoch_recordCanBeDeleted(cursorOf(n), adminArea)) {
            return 0;
        }
    }
    return 1;
}

// Stricter than the test for a record: the table must be marked removed, and a started cursor
// blocks deletion whatever its epoch.
int REDATable_tableCanBeDeletedAdminEA(struct REDATable *table) {
    if (loadTableEpoch(table) != REDA_TABLE_EPOCH_REMOVED) {
        return 0;
    }
    for (REDAInlineListNode *n = table->cursors.sentinel.next; n != nullptr; n = n->next) {
        if (startEpochOf(readStartWordForCleanup(cursorOf(n))) != 0) {
            return 0;
        }
    }
    return 1;
}

// The caller must already have taken the node off both the index and removedRecords, and no
// started cursor may still reach it.
void REDATable_deleteRecordNodeTableEA(struct REDATable *table, struct REDASkiplistNode *node,
                                       struct REDAWorker *worker) {
    REDARecordAdminArea *admin = adminOf(table, node);
    if (admin->recordEA != nullptr) {
        REDAExclusiveArea_decreaseReferenceCount(admin->recordEA);
    }
    // The finalizer runs while the key and both data areas are still in place, before the node and
    // the buffer are given up.
    if (table->recordFinalize.function != nullptr) {
        table->recordFinalize.function(table->recordFinalize.data, keyOf(table, node),
                                       readOnlyOf(table, node), readWriteOf(table, node), worker);
    }
    // Read first, because the node that holds the pointer is deleted before the buffer is
    // returned.
    void *record = node->userData;
    REDAHashedSkiplist_deleteNode(table->records, node);
    table->recordAllocator->freeRecord(table, record);
}

// Does one of two jobs under the table area: finalizes the whole table once it is removed and no
// cursor is started, or else deletes just those removed records that no cursor protects. The
// result tells whether the areas were entered and left without failure; deleted tells whether the
// table is finalized, and can be 1 even when the result is 0.
int REDATable_cleanup(struct REDATable *table, int *deleted, struct REDAWorker *worker) {
    TableArea tableArea(worker, table->tableEA);
    if (!tableArea) {
        return 0;
    }
    // A repeated call on a finalized table must not go further: the references were given back and
    // the finalizers have run.
    if (table->finalized) {
        if (deleted != nullptr) {
            *deleted = 1;
        }
        return tableArea.release() ? 1 : 0;
    }
    // The admin area is entered inside the table area, the same order as in
    // REDATable_removeTableTableEA; the opposite order in one place could deadlock.
    TableArea admin(worker, table->adminEA);
    if (!admin) {
        return 0;
    }
    int result = 1;
    const int canBeDeleted = REDATable_tableCanBeDeletedAdminEA(table);
    if (deleted != nullptr) {
        *deleted = canBeDeleted;
    }
    if (canBeDeleted) {
        // The cursors are told before the list is dropped, since afterwards the walk would find
        // none of them.
        REDATable_tellCursorsTableIsDeletedAdminEA(table);
        dropCursorListAdminEA(table);
        REDAExclusiveArea_decreaseReferenceCount(table->adminEA);
        REDAExclusiveArea_decreaseReferenceCount(table->tableEA);
        // The admin area is left before the finalizers run. A failure to leave is only remembered,
        // because the cursor list is already gone and the deletion has to be completed.
        if (!admin.release()) {
            result = 0;
        }
        // No record needs its epoch tested here, as no cursor is started. The list is detached
        // first, and each next link is read before the record that holds it is freed.
        REDASkiplistNode *node = table->removedRecords;
        table->removedRecords = nullptr;
        while (node != nullptr) {
            REDASkiplistNode *next = adminOf(table, node)->nextRemoved;
            REDATable_deleteRecordNodeTableEA(table, node, worker);
            node = next;
        }
        // Runs after the removed records have been finalized, and also receives the data pointer
        // of the record finalizer.
        if (table->tableFinalize.function != nullptr) {
            table->tableFinalize.function(table->tableFinalize.data, table->recordFinalize.data,
                                          table->userData, worker);
        }
        table->finalized = 1;
    } else {
        // The admin area is not held while a record is deleted; it is
        // entered again for the next one.
        REDASkiplistNode **link = &table->removedRecords;
        // link points at the pointer that leads to node: the list head, or nextRemoved of the last
        // record kept. With A, B, C listed and only B deletable, link is A's nextRemoved when B is
        // reached, and it is set to C.
        for (REDASkiplistNode *node = *link; node != nullptr;) {
            // True only after a deletion gave the area up. Meanwhile link and next stay valid,
            // because the table area, held throughout, guards the list of removed records.
            if (!admin.owns()) {
                admin = TableArea(worker, table->adminEA);
                if (!admin) {
                    result = 0;
                    break;
                }
            }
            REDARecordAdminArea *record = adminOf(table, node);
            REDASkiplistNode *next = record->nextRemoved;
            if (REDATable_recordCanBeDeletedAdminEA(table, record)) {
                *link = next;
                const bool left = admin.release();
                // Unlinked and unprotected: deleted even when leaving failed.
                REDATable_deleteRecordNodeTableEA(table, node, worker);
                // The walk stops here, and the records not yet visited stay queued for a later
                // clean-up.
                if (!left) {
                    result = 0;
                    break;
                }
            } else {
                // The record stays queued, so the next unlink has to write into this record's own
                // link.
                link = &record->nextRemoved;
            }
            node = next;
        }
        if (!admin.release()) {
            result = 0;
        }
    }
    // The guard leaves the area it entered, whatever the finalizer did to the
    // table.
    if (!tableArea.release()) {
        result = 0;
    }
    return result;
}

} // extern "C"
