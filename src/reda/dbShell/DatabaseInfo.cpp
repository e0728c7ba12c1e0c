// Status records and reports of the weak reference manager, tables and the
// database. They read counters and lists without their areas: snapshots.
#include "reda/reda_dbShell.h"

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "pavo/atomic.hpp"
#include "reda/reda_database.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_string.h"
#include "reda/reda_worker.h"
#include "string/BarePrint.h"

#include <cstring>

#define INFO_SUBMODULE REDA_SUBMODULE_MASK_DATABASE_SHELL

namespace {

constexpr int kTableOverhead = 320;

int sizeOf(const REDAOrderedDataType *type) {
    return type != nullptr ? type->size : 0;
}

const REDARecordAdminArea *adminOf(const REDATable *table, const REDASkiplistNode *node) {
    return reinterpret_cast<const REDARecordAdminArea *>(static_cast<char *>(node->userData) +
                                                         table->adminOffset);
}

void line(int spaces, const char *format, int value) {
    REDAString_printSpace(spaces);
    REDAPrint_bare(format, value);
}

} // namespace

extern "C" {

int REDAWeakReferenceManagerInfo_get(struct REDAWeakReferenceManager *manager,
                                     struct REDAWeakReferenceManagerInfo *info) {
    if (info == nullptr)
        return 0;
    memset(info, 0, sizeof(*info));
    info->manager = manager;
    if (manager != nullptr) {
        info->maxCount = manager->maxCount;
        info->inUseCount = manager->inUseCount;
        info->highestUseCount = manager->highestUseCount;
        info->allocatedCount = manager->allocatedCount;
    }
    return 1;
}

struct REDAWeakReferenceManagerInfo *
REDAWeakReferenceManagerInfo_new(struct REDAWeakReferenceManager *manager) {
    struct REDAWeakReferenceManagerInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDAWeakReferenceManagerInfo)) {
        REDALog_exception(INFO_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(struct REDAWeakReferenceManagerInfo)));
        return nullptr;
    }
    REDAWeakReferenceManagerInfo_get(manager, info);
    return info;
}

void REDAWeakReferenceManagerInfo_delete(struct REDAWeakReferenceManagerInfo *info) {
    MOXOsapiHeap_freeStructure(info);
}

void REDAWeakReferenceManagerInfo_print(const struct REDAWeakReferenceManagerInfo *info,
                                        int spaces) {
    if (info == nullptr)
        return;
    REDAString_printSpace(spaces);
    REDAPrint_bare("WEAKREFERENCEMANAGERINFO FOR WEAKREFERENCEMANAGER 0x%p\n",
                   static_cast<void *>(info->manager));
    line(spaces, "  weak references in use: %d\n", info->inUseCount);
    line(spaces, "  higuest use of weak references: %d\n", info->highestUseCount);
    line(spaces, "  currently allocated weak references: %d\n", info->allocatedCount);
    line(spaces, "  maximum number of weak references permitted: %d\n", info->maxCount);
}

struct REDATableInfo *REDATableInfo_new(struct REDATable *table) {
    struct REDATableInfo *info = nullptr;
    if (table == nullptr)
        return nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDATableInfo)) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, INFO_SUBMODULE,
                                   &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                   "REDATableInfo (%zu bytes)", sizeof(struct REDATableInfo));
        return nullptr;
    }
    info->table = table;
    if (table->records == nullptr) {
        info->state = REDA_TABLE_INFO_STATE_READY_TO_BE_DELETED;
        return info;
    }
    uint32_t epoch = pavo::loadSeqCst(table->epoch);
    info->state = epoch == REDA_TABLE_EPOCH_REMOVED ? REDA_TABLE_INFO_STATE_REMOVED
                                                    : REDA_TABLE_INFO_STATE_ALIVE;
    info->skiplistInfo = REDAHashedSkiplistInfo_new(table->records);
    if (info->skiplistInfo == nullptr) {
        REDALog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, INFO_SUBMODULE, &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
            "REDAHashedSkiplistInfo (%zu bytes)", sizeof(struct REDAHashedSkiplistInfo));
        MOXOsapiHeap_freeStructure(info);
        return nullptr;
    }
    info->recordCount = table->records->nodeCount;
    for (const REDASkiplistNode *n = table->removedRecords; n != nullptr;
         n = adminOf(table, n)->nextRemoved)
        ++info->pendingRecordCount;
    info->cursorCount = table->cursors.size;
    info->keySize = sizeOf(table->keyType);
    info->readOnlySize = sizeOf(table->readOnlyType);
    info->readWriteSize = sizeOf(table->readWriteType);
    info->recordSize =
        info->keySize + info->readOnlySize + info->readWriteSize + REDA_RECORD_ADMIN_AREA_SIZE;
    info->memory = info->recordSize * (info->pendingRecordCount + info->skiplistInfo->nodeCount) +
                   info->skiplistInfo->memory + kTableOverhead;
    memcpy(info->name, table->name, sizeof info->name);
    info->name[sizeof info->name - 1] = '\0';
    info->weakReferenceManagerInfo = REDAWeakReferenceManagerInfo_new(table->weakReferenceManager);
    if (table->adminEA != nullptr)
        info->adminEAInfo = REDAExclusiveAreaInfo_new(table->adminEA);
    if (table->tableEA != nullptr)
        info->tableEAInfo = REDAExclusiveAreaInfo_new(table->tableEA);
    info->epoch = epoch;
    return info;
}

void REDATableInfo_delete(struct REDATableInfo *info) {
    if (info == nullptr)
        return;
    REDAHashedSkiplistInfo_delete(info->skiplistInfo);
    REDAWeakReferenceManagerInfo_delete(info->weakReferenceManagerInfo);
    REDAExclusiveAreaInfo_delete(info->adminEAInfo);
    REDAExclusiveAreaInfo_delete(info->tableEAInfo);
    MOXOsapiHeap_freeStructure(info);
}

void REDATableInfo_print(const struct REDATableInfo *info, int spaces) {
    if (info == nullptr)
        return;
    static const char *const kStates[] = {"alive", "removed", "ready to be deleted"};
    REDAString_printSpace(spaces);
    REDAPrint_bare("TABLEINFO FOR TABLE 0x%p %s\n", static_cast<void *>(info->table),
                   info->state == REDA_TABLE_INFO_STATE_READY_TO_BE_DELETED ? "" : info->name);
    REDAString_printSpace(spaces);
    REDAPrint_bare("  state: %s\n",
                   info->state >= 0 && info->state <= 2 ? kStates[info->state] : "unknown");
    if (info->state == REDA_TABLE_INFO_STATE_READY_TO_BE_DELETED)
        return;
    if (info->skiplistInfo != nullptr)
        REDAHashedSkiplistInfo_print(info->skiplistInfo, spaces + 2);
    line(spaces, "  there are %d records in the table\n", info->recordCount);
    line(spaces, "  there are %d removed records pending deletion\n", info->pendingRecordCount);
    line(spaces, "  total memory usage is %d bytes (approx)\n", info->memory);
    line(spaces, "    key is %d bytes per record\n", info->keySize);
    line(spaces, "    readOnlyArea is %d bytes per record\n", info->readOnlySize);
    line(spaces, "    readWriteArea is %d bytes per record\n", info->readWriteSize);
    line(spaces, "    each record requires %d bytes\n", info->recordSize);
    line(spaces, "  there are %d cursors bound to the table\n", info->cursorCount);
    REDAWeakReferenceManagerInfo_print(info->weakReferenceManagerInfo, spaces + 2);
    if (info->adminEAInfo != nullptr)
        REDAExclusiveAreaInfo_print(info->adminEAInfo, spaces + 2);
    if (info->tableEAInfo != nullptr)
        REDAExclusiveAreaInfo_print(info->tableEAInfo, spaces + 2);
    line(spaces, "  table epoch is %d\n", static_cast<int>(info->epoch));
}

struct REDADatabaseInfo *REDADatabaseInfo_new(struct REDADatabase *database) {
    struct REDADatabaseInfo *info = nullptr;
    if (database == nullptr)
        return nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDADatabaseInfo)) {
        REDALog_exception(INFO_SUBMODULE, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                          static_cast<int>(sizeof(struct REDADatabaseInfo)));
        return nullptr;
    }
    info->database = database;
    if (database->tableOfTables != nullptr && database->tableOfTables->records != nullptr)
        info->tableCount = database->tableOfTables->records->nodeCount;
    info->maxSkiplistLevel = database->skiplistDescription.maximumLevel;
    if (database->workerFactory != nullptr)
        info->workerFactoryInfo = REDAWorkerFactoryInfo_new(database->workerFactory);
    info->weakReferenceManagerInfo =
        REDAWeakReferenceManagerInfo_new(database->weakReferenceManager);
    info->tableOfTablesInfo = REDATableInfo_new(database->tableOfTables);
    if (database->databaseEA != nullptr)
        info->databaseEAInfo = REDAExclusiveAreaInfo_new(database->databaseEA);
    return info;
}

void REDADatabaseInfo_delete(struct REDADatabaseInfo *info) {
    if (info == nullptr)
        return;
    REDAWorkerFactoryInfo_delete(info->workerFactoryInfo);
    REDAWeakReferenceManagerInfo_delete(info->weakReferenceManagerInfo);
    REDATableInfo_delete(info->tableOfTablesInfo);
    REDAExclusiveAreaInfo_delete(info->databaseEAInfo);
    MOXOsapiHeap_freeStructure(info);
}

void REDADatabaseInfo_print(const struct REDADatabaseInfo *info, int spaces) {
    if (info == nullptr)
        return;
    REDAString_printSpace(spaces);
    REDAPrint_bare("DATABASEINFO FOR DATABASE 0x%p\n", static_cast<void *>(info->database));
    line(spaces, "  there are %d tables in the database\n", info->tableCount);
    line(spaces, "  maximum list level for all tables is %d\n", info->maxSkiplistLevel);
    if (info->workerFactoryInfo != nullptr)
        REDAWorkerFactoryInfo_print(info->workerFactoryInfo, spaces + 2);
    if (info->weakReferenceManagerInfo != nullptr)
        REDAWeakReferenceManagerInfo_print(info->weakReferenceManagerInfo, spaces + 2);
    if (info->tableOfTablesInfo != nullptr)
        REDATableInfo_print(info->tableOfTablesInfo, spaces + 2);
    if (info->databaseEAInfo != nullptr)
        REDAExclusiveAreaInfo_print(info->databaseEAInfo, spaces + 2);
}

} // extern "C"
