// The database: the table of tables keyed by table pointer, table creation
// and removal, binding cursors by a table's weak reference, the clean-up of
// removed records, tables and released exclusive areas.
#include "reda/reda_database.h"

#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/guards.hpp"
#include "osapi/osapi_context.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_log.h"
#include "pavo/atomic.hpp"
#include "reda/guards.hpp"
#include "reda/reda_worker.h"
#include "table/TableAccess.h"

namespace {

constexpr int kSubmodule = REDA_SUBMODULE_MASK_DATABASE;
constexpr const char *kTableOfTablesName = "tableOfTables";

const uint32_t *categoryOf(const REDAWorker *worker) {
    return worker != nullptr && worker->activityContext != nullptr
               ? &worker->activityContext->category
               : nullptr;
}

// Failures of table removal also pass when the worker's activity asks for them.
void logRemoveTableFailure(const REDAWorker *worker, const char *what) {
    if (MOXLog_isEnabled(REDALog_g_instrumentationMask, REDALog_g_submoduleMask,
                         MOX_LOG_BIT_EXCEPTION, kSubmodule) ||
        MOXLog_isCategoryEnabled(categoryOf(worker), MOX_LOG_BIT_EXCEPTION)) {
        MOXLogMessageParamString_printWithParams(
            MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION, MODULE_REDA, __FILE__, __LINE__,
            "REDADatabase_removeTable", &MOX_LOG_FAILURE_TEMPLATE, "%s", what);
    }
}

// The database area: a failed entry or leave is logged.
using DatabaseArea = pavo::reda::BasicExclusiveAreaGuard<pavo::reda::FailureReport<
    kSubmodule, &REDA_LOG_DATABASE_SHORT_LOCK_FAILURE, &REDA_LOG_DATABASE_SHORT_UNLOCK_FAILURE>>;

REDATable *tableOfRecord(REDACursor *cursor) {
    REDATable *table = nullptr;
    std::memcpy(&table, REDACursor_getKeyFnc(cursor), sizeof(table));
    return table;
}

// The worker's cursor on the table of tables, made on first use.
REDACursor *tableOfTablesCursor(REDADatabase *database, REDAWorker *worker) {
    auto *cursor =
        static_cast<REDACursor *>(REDAWorker_assertObject(worker, database->tableOfTablesCursors));
    if (cursor == nullptr) {
        REDALog_exception(kSubmodule, &REDA_LOG_DATABASE_GET_CURSOR_FAILURE_s, kTableOfTablesName);
    }
    return cursor;
}

// A table that never reached its clean-up still holds its area references.
void discardTable(REDATable *table) {
    if (!table->finalized) {
        REDAExclusiveArea_decreaseReferenceCount(table->adminEA);
        REDAExclusiveArea_decreaseReferenceCount(table->tableEA);
    }
    REDATable_delete(table);
}

void undoNew(REDADatabase *database, int madeUpTo, REDAWorker *worker) {
    if (madeUpTo >= 4) {
        REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory,
                                                 database->tableOfTablesCursors, worker);
    }
    if (madeUpTo >= 3) {
        discardTable(database->tableOfTables);
    }
    if (madeUpTo >= 2) {
        REDAWeakReferenceManager_delete(database->weakReferenceManager);
    }
    if (madeUpTo >= 1) {
        REDASkiplist_deleteDefaultAllocatorSafe(&database->skiplistDescription);
    }
    MOXOsapiHeap_freeStructure(database);
}

} // namespace

extern "C" {

void *REDADatabase_newTableOfTablesCursor(void *database, struct REDAWorker *worker) {
    auto *self = static_cast<REDADatabase *>(database);
    pavo::osapi::OwnedStructure<REDACursor> cursor;
    if (!MOXOsapiHeap_allocateStructure(cursor.out(), struct REDACursor)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDACursor)));
        return nullptr;
    }
    if (!REDATable_bindCursor(self->tableOfTables, cursor.get(), worker)) {
        return nullptr;
    }
    return cursor.release();
}

void REDADatabase_deleteTableOfTablesCursor(void *cursor, void *, struct REDAWorker *worker) {
    auto *c = static_cast<REDACursor *>(cursor);
    REDACursor_unbind(c, worker);
    MOXOsapiHeap_freeStructure(c);
}

void REDADatabase_tableOfTablesRecordFinalize(void *, const void *key, const void *, void *,
                                              struct REDAWorker *) {
    REDATable *table = nullptr;
    std::memcpy(&table, key, sizeof(table));
    discardTable(table);
}

struct REDADatabase *REDADatabase_new(struct REDAWorkerFactory *workerFactory,
                                      struct REDAExclusiveArea *databaseEA,
                                      const struct REDADatabaseProperty *property,
                                      struct REDAWorker *worker) {
    const REDADatabaseProperty defaults = REDA_DATABASE_PROPERTY_DEFAULT;
    const REDADatabaseProperty *p = property != nullptr ? property : &defaults;
    REDADatabase *self = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&self, struct REDADatabase)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "database");
        return nullptr;
    }
    self->workerFactory = workerFactory;
    self->databaseEA = databaseEA;
    self->initialSkiplistNodes = p->initialSkiplistNodes;

    if (!REDASkiplist_newDefaultAllocatorSafe(
            &self->skiplistDescription, p->maxSkiplistLevel,
            p->initialSkiplistNodes > 0 ? static_cast<unsigned int>(p->initialSkiplistNodes)
                                        : 0u)) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "allocator");
        undoNew(self, 0, worker);
        return nullptr;
    }
    self->weakReferenceManager =
        REDAWeakReferenceManager_new(p->initialWeakReferences, p->maxWeakReferences, databaseEA);
    if (self->weakReferenceManager == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "weakReferenceManager");
        undoNew(self, 1, worker);
        return nullptr;
    }
    REDAOrderedDataType keyType = {};
    REDAOrderedDataType_define(&keyType, 8, 8, REDAOrderedDataType_comparePointer, nullptr);
    self->tableOfTables = REDATable_new(
        kTableOfTablesName, &keyType, nullptr, nullptr, nullptr, &self->skiplistDescription,
        &p->tableOfTablesGrowth, self->weakReferenceManager, databaseEA, databaseEA, nullptr,
        nullptr, REDADatabase_tableOfTablesRecordFinalize, nullptr, nullptr);
    if (self->tableOfTables == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, kTableOfTablesName);
        undoNew(self, 2, worker);
        return nullptr;
    }
    self->tableOfTablesCursors = REDAWorkerFactory_createObjectPerWorker(
        workerFactory, nullptr, REDADatabase_newTableOfTablesCursor, self,
        REDADatabase_deleteTableOfTablesCursor, self);
    if (self->tableOfTablesCursors == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "tableOfTablesCursorPerWorker");
        undoNew(self, 3, worker);
        return nullptr;
    }
    self->exclusiveAreas = REDAInlineList_new();
    if (self->exclusiveAreas == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "listOfEAs");
        undoNew(self, 4, worker);
        return nullptr;
    }
    return self;
}

int REDADatabase_delete(struct REDADatabase *database, struct REDAWorker *worker) {
    if (database == nullptr) {
        return 1;
    }
    int isEmpty = 0;
    if (!REDADatabase_cleanup(database, &isEmpty, worker) || !isEmpty) {
        return 0;
    }
    REDACursor *cursor = tableOfTablesCursor(database, worker);
    if (cursor == nullptr) {
        return 0;
    }
    // A start refused because an earlier deletion removed the table already
    // leaves nothing to remove.
    if (REDACursor_startFnc(cursor, nullptr)) {
        if (REDACursor_lockTable(cursor, nullptr)) {
            REDACursor_removeTable(cursor, nullptr, nullptr);
        }
        REDACursor_finish(cursor);
    }
    int finalized = 0;
    if (!REDATable_cleanup(database->tableOfTables, &finalized, worker) || !finalized) {
        return 0;
    }
    REDATable_delete(database->tableOfTables);
    REDAInlineList_delete(database->exclusiveAreas);
    REDAWorkerFactory_destroyObjectPerWorker(database->workerFactory,
                                             database->tableOfTablesCursors, worker);
    REDASkiplist_deleteDefaultAllocatorSafe(&database->skiplistDescription);
    REDAWeakReferenceManager_delete(database->weakReferenceManager);
    std::memset(static_cast<void *>(database), 0, sizeof(*database));
    MOXOsapiHeap_freeStructure(database);
    return 1;
}

struct REDAWorkerFactory *REDADatabase_getWorkerFactory(struct REDADatabase *database) {
    return database->workerFactory;
}

void REDADatabase_getProperty(struct REDADatabase *database,
                              struct REDADatabaseProperty *property) {
    property->tableOfTablesGrowth = REDATable_getGrowthProperty(database->tableOfTables)->growth;
    property->maxSkiplistLevel = static_cast<int8_t>(
        REDASkiplistDescription_getMaximumLevel(&database->skiplistDescription));
    property->initialSkiplistNodes = database->initialSkiplistNodes;
    property->initialWeakReferences =
        REDAWeakReferenceManager_getWeakRefCountInit(database->weakReferenceManager);
    property->maxWeakReferences =
        REDAWeakReferenceManager_getWeakRefCountMax(database->weakReferenceManager);
}

int REDADatabase_createTable(
    struct REDADatabase *database, struct REDAWeakReference *tableOut, const char *name,
    const struct REDAOrderedDataType *keyType, const struct REDAOrderedDataType *readOnlyType,
    const struct REDAOrderedDataType *readWriteType,
    const struct REDAHashDefinition *hashDefinition, struct REDAExclusiveArea *tableEA,
    REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeData,
    REDARecordFinalizeFunction recordFinalizeFunction, void *recordFinalizeData,
    const struct REDAFastBufferPoolGrowthProperty *growth, void *userData,
    struct REDAWorker *worker) {
    REDACursor *cursor = tableOfTablesCursor(database, worker);
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) {
        return 0;
    }
    REDATable *table =
        REDATable_new(name, keyType, readOnlyType, readWriteType, hashDefinition,
                      &database->skiplistDescription, growth, database->weakReferenceManager,
                      tableEA, database->databaseEA, tableFinalizeFunction, tableFinalizeData,
                      recordFinalizeFunction, recordFinalizeData, userData);
    int result = 0;
    if (table != nullptr) {
        if (!REDACursor_lockTable(cursor, nullptr) ||
            !REDACursor_assertRecord(cursor, nullptr, nullptr, nullptr, &table, nullptr)) {
            // Never registered: nothing else can reach it.
            discardTable(table);
        } else {
            REDAWeakReference reference = REDA_WEAK_REFERENCE_INVALID;
            if (REDACursor_getWeakReference(cursor, nullptr, &reference)) {
                if (tableOut != nullptr) {
                    *tableOut = reference;
                }
                result = 1;
            } else {
                // Registered but unnamed: its removed record hands it to the
                // clean-up, whose record finalizer frees it.
                REDACursor_removeRecord(cursor, nullptr, nullptr);
            }
        }
    }
    REDACursor_finish(cursor);
    return result;
}

int REDADatabase_removeTable(struct REDADatabase *database, const struct REDAWeakReference *table,
                             struct REDAWorker *worker) {
    REDACursor cursor = {};
    if (!REDADatabase_bindCursor(database, &cursor, table, worker)) {
        logRemoveTableFailure(worker, "binding database cursor");
        return 0;
    }
    if (!REDACursor_startFnc(&cursor, nullptr)) {
        REDACursor_unbind(&cursor, worker);
        logRemoveTableFailure(worker, "invoking cursor start function");
        return 0;
    }
    int result = 1;
    if (!REDACursor_lockTable(&cursor, nullptr) ||
        !REDACursor_removeTable(&cursor, nullptr, nullptr)) {
        logRemoveTableFailure(worker, "locking and removing table");
        result = 0;
    }
    REDACursor_finish(&cursor);
    REDACursor_unbind(&cursor, worker);
    return result;
}

int REDADatabase_bindCursor(struct REDADatabase *database, struct REDACursor *cursor,
                            const struct REDAWeakReference *table, struct REDAWorker *worker) {
    REDACursor *tables = tableOfTablesCursor(database, worker);
    if (tables == nullptr) {
        return 0;
    }
    if (!REDACursor_startFnc(tables, nullptr)) {
        REDALog_exception(kSubmodule, &REDA_LOG_CURSOR_START_FAILURE_s, "table");
        return 0;
    }
    int result = 0;
    if (REDACursor_gotoWeakReference(tables, nullptr, table)) {
        result = REDATable_bindCursor(tableOfRecord(tables), cursor, worker);
    } else {
        REDALog_warn(kSubmodule, &REDA_LOG_CURSOR_GOTO_WR_FAILURE_s, "table");
    }
    REDACursor_finish(tables);
    return result;
}

int REDADatabase_findTable(struct REDADatabase *database, struct REDAWeakReference *tableOut,
                           const char *name, struct REDAWorker *worker) {
    if (name == nullptr) {
        return 0;
    }
    REDACursor *cursor = tableOfTablesCursor(database, worker);
    if (cursor == nullptr || !REDACursor_startFnc(cursor, nullptr)) {
        return 0;
    }
    int result = 0;
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        if (std::strcmp(tableOfRecord(cursor)->name, name) != 0) {
            continue;
        }
        if (tableOut == nullptr) {
            result = 1;
        } else if (REDACursor_lockTable(cursor, nullptr)) {
            result = REDACursor_getWeakReference(cursor, nullptr, tableOut);
        }
        break;
    }
    REDACursor_finish(cursor);
    return result;
}

int REDADatabase_cleanup(struct REDADatabase *database, int *isEmpty, struct REDAWorker *worker) {
    REDACursor *cursor = tableOfTablesCursor(database, worker);
    if (cursor == nullptr) {
        return 0;
    }
    // The table of tables is not removed while the database is in use.
    REDACursor_startFnc(cursor, nullptr);
    REDACursor_gotoTopFnc(cursor);
    while (REDACursor_gotoNextFnc(cursor)) {
        REDATable *table = tableOfRecord(cursor);
        int finalized = 0;
        if (!REDATable_cleanup(table, &finalized, worker)) {
            REDALog_exception(kSubmodule, &REDA_LOG_DATABASE_TABLE_CLEANUP_FAILURE_s, table->name);
            REDACursor_finish(cursor);
            return 0;
        }
        if (finalized && REDACursor_lockTable(cursor, nullptr)) {
            REDACursor_removeRecord(cursor, nullptr, nullptr);
            REDACursor_unlockTable(cursor);
        }
    }
    REDACursor_finish(cursor);
    if (!REDATable_cleanup(database->tableOfTables, nullptr, worker)) {
        return 0;
    }
    DatabaseArea area(worker, database->databaseEA);
    if (!area) {
        return 0;
    }
    REDAInlineList *areas = database->exclusiveAreas;
    for (REDAInlineListNode *n = REDAInlineList_getFirst(areas); n != nullptr;) {
        REDAInlineListNode *next = n->next;
        auto *entry = reinterpret_cast<REDADatabaseEANode *>(n);
        if (REDAExclusiveArea_getReferenceCount(entry->ea) == 0) {
            REDAInlineList_removeNodeEA(areas, n);
            REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, entry->ea);
            MOXOsapiHeap_freeStructure(entry);
        }
        n = next;
    }
    const REDATable *tables = database->tableOfTables;
    const bool empty = pavo::loadRelaxed(tables->records->nodeCount) == 0 &&
                       tables->removedRecords == nullptr && REDAInlineList_getSize(areas) == 0;
    if (!area.release()) {
        return 0;
    }
    if (isEmpty != nullptr) {
        *isEmpty = empty ? 1 : 0;
    }
    return 1;
}

struct REDAExclusiveArea *REDADatabase_createExclusiveAreaEx(struct REDADatabase *database,
                                                             int level, const char *name,
                                                             struct REDAWorker *worker) {
    pavo::osapi::OwnedStructure<REDADatabaseEANode> entry;
    if (!MOXOsapiHeap_allocateStructure(entry.out(), struct REDADatabaseEANode)) {
        REDALog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(REDADatabaseEANode)));
        return nullptr;
    }
    REDAExclusiveArea *area =
        REDAWorkerFactory_createExclusiveAreaEx(database->workerFactory, level, name);
    if (area == nullptr) {
        return nullptr;
    }
    REDAExclusiveArea_increaseReferenceCount(area);
    entry->ea = area;
    DatabaseArea databaseArea(worker, database->databaseEA);
    if (!databaseArea) {
        entry.reset();
        REDAWorkerFactory_destroyExclusiveArea(database->workerFactory, area);
        return nullptr;
    }
    REDAInlineList_addNodeToFrontEA(database->exclusiveAreas, &entry.release()->node);
    if (!databaseArea.release()) {
        // Listed already: the clean-up destroys it once unreferenced.
        REDAExclusiveArea_decreaseReferenceCount(area);
        return nullptr;
    }
    return area;
}

void REDADatabase_destroyExclusiveArea(struct REDADatabase *, struct REDAExclusiveArea *ea) {
    if (ea != nullptr) {
        REDAExclusiveArea_decreaseReferenceCount(ea);
    }
}

} // extern "C"
