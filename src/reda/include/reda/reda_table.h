/* reda/reda_table.h: tables of records. A table keeps its records in a hashed
 * skiplist ordered by key within each bucket; only the database and cursors
 * call these operations. Structure changes run under the table exclusive
 * area (TableEA), the cursor list under the administration exclusive area
 * (AdminEA, the database's area), entered in that order. Removed records and
 * removed tables stay allocated until no cursor that started before their
 * removal is still started; the clean-up then finalizes and frees them. */
#ifndef reda_table_h
#define reda_table_h
#include "osapi/osapi_export.h"
#include "reda/reda_cursor.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;
struct REDAExclusiveArea;

#define REDA_TABLE_NAME_MAX_LENGTH 80
/* Table epochs: a live table counts from 3 up (3 again after 0xFFFFFFFF). */
#define REDA_TABLE_EPOCH_REMOVED 2u
#define REDA_TABLE_EPOCH_INITIAL 3u
#define REDA_RECORD_ADMIN_AREA_SIZE 32
#define REDA_RECORD_ADMIN_AREA_ALIGNMENT 8

/* Called once when the table is finalized, on the clean-up's thread with the
 * table exclusive area held. */
typedef void (*REDATableFinalizeFunction)(void *tableFinalizeData, void *recordFinalizeData,
                                          void *tableUserData, struct REDAWorker *worker);
/* Called for every record when it is deleted, as the table finalizer is. */
typedef void (*REDARecordFinalizeFunction)(void *recordFinalizeData, const void *key,
                                           const void *readOnlyArea, void *readWriteArea,
                                           struct REDAWorker *worker);

struct REDATableFinalizer {
    REDATableFinalizeFunction function;
    void *data;
};

struct REDARecordFinalizer {
    REDARecordFinalizeFunction function;
    void *data;
};

/* The 32 bytes after the key of every record. */
struct REDARecordAdminArea {
    int32_t weakReferenceIndex; /* -1 while the record has no referent */
    struct REDAExclusiveArea *recordEA;
    struct REDASkiplistNode *nextRemoved;
    uint32_t tableEpoch;        /* 0 while in the table; the removal's epoch after */
    uint32_t modificationEpoch; /* 0 while modified or never modified */
};

/* The default allocator's state: the first part of every table. */
struct REDARecordAllocatorDefaultState {
    struct REDAFastBufferPool *recordPool;
    int keyOffset;
    int adminOffset;
    int readOnlyOffset;
    int readWriteOffset;
};

struct REDARecordAllocator {
    int (*initPool)(void *state, const struct REDAFastBufferPoolGrowthProperty *growth, int keySize,
                    int keyAlignment, int adminSize, int adminAlignment, int readOnlySize,
                    int readOnlyAlignment, int readWriteSize, int readWriteAlignment);
    int (*releasePool)(void *state);
    void *(*allocateRecord)(void *state, int *failed);
    void (*freeRecord)(void *state, void *record);
};

struct REDATable {
    struct REDAFastBufferPool *recordPool;
    int keyOffset;
    int adminOffset;
    int readOnlyOffset;
    int readWriteOffset;
    struct REDAHashedSkiplist *records;
    struct REDAExclusiveArea *adminEA;
    struct REDAExclusiveArea *tableEA;
    struct REDAWeakReferenceManager *weakReferenceManager;
    struct REDAOrderedDataType *keyType;
    struct REDAOrderedDataType *readOnlyType;  /* NULL without a read-only area */
    struct REDAOrderedDataType *readWriteType; /* NULL without a read-write area */
    struct REDATableFinalizer tableFinalize;
    int finalized;
    struct REDARecordFinalizer recordFinalize;
    struct REDARecordAllocator *recordAllocator;
    uint32_t epoch; /* written under the table area, read by starting cursors */
    struct REDAInlineList cursors;
    struct REDASkiplistNode *removedRecords; /* newest first, through nextRemoved */
    void *userData;
    char name[REDA_TABLE_NAME_MAX_LENGTH + 1];
};

/* Types are copied; a NULL read-only or read-write type means no such area; a
 * NULL growth means {2, -1, -1}. Takes one reference on each area. NULL on
 * failure, with nothing left allocated. */
PAVO_EXPORT struct REDATable *REDATable_new(
    const char *name, const struct REDAOrderedDataType *keyType,
    const struct REDAOrderedDataType *readOnlyType, const struct REDAOrderedDataType *readWriteType,
    const struct REDAHashDefinition *hashDefinition,
    struct REDASkiplistDescription *skiplistDescription,
    const struct REDAFastBufferPoolGrowthProperty *growth,
    struct REDAWeakReferenceManager *weakReferenceManager, struct REDAExclusiveArea *tableEA,
    struct REDAExclusiveArea *adminEA, REDATableFinalizeFunction tableFinalizeFunction,
    void *tableFinalizeData, REDARecordFinalizeFunction recordFinalizeFunction,
    void *recordFinalizeData, void *userData);
/* Frees the table; records still in it are not finalized. NULL is ignored. */
PAVO_EXPORT void REDATable_delete(struct REDATable *table);
PAVO_EXPORT int REDATable_getReadWriteAreaSize(const struct REDATable *table);
PAVO_EXPORT const struct REDAFastBufferPoolProperty *
REDATable_getGrowthProperty(const struct REDATable *table);

/* 0, with the cursor unbound, when the table is removed. */
PAVO_EXPORT int REDATable_bindCursor(struct REDATable *table, struct REDACursor *cursor,
                                     struct REDAWorker *worker);
PAVO_EXPORT int REDATable_unbindCursorAdminEA(struct REDATable *table, struct REDACursor *cursor);

/* The node of the record with the key, created when there is none. */
PAVO_EXPORT struct REDASkiplistNode *
REDATable_assertRecordTableEA(struct REDATable *table, int *failReason, int *alreadyExists,
                              const void *key, const void *readOnlyArea,
                              struct REDAExclusiveArea *recordEA);
/* Unlinks the record and stamps it; nothing is freed or finalized here. */
PAVO_EXPORT int REDATable_removeRecordTableEA(struct REDATable *table, int *failReason,
                                              const void *key, struct REDAWorker *worker);
PAVO_EXPORT int REDATable_removeTableTableEA(struct REDATable *table, struct REDAWorker *worker);
/* Deletes removed records no cursor protects; finalizes a removed table once
 * no cursor is started. *deleted (when given) says whether it is finalized. */
PAVO_EXPORT int REDATable_cleanup(struct REDATable *table, int *deleted, struct REDAWorker *worker);
PAVO_EXPORT void REDATable_deleteRecordNodeTableEA(struct REDATable *table,
                                                   struct REDASkiplistNode *node,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void REDATable_tellCursorsTableIsRemovedAdminEA(struct REDATable *table);
PAVO_EXPORT void REDATable_tellCursorsTableIsDeletedAdminEA(struct REDATable *table);
PAVO_EXPORT int REDATable_recordCanBeDeletedAdminEA(struct REDATable *table,
                                                    const struct REDARecordAdminArea *adminArea);
PAVO_EXPORT int REDATable_tableCanBeDeletedAdminEA(struct REDATable *table);

/* The epoch protocol. */
PAVO_EXPORT int REDATableEpoch_startCursor(struct REDACursor *cursor, int *failReason);
/* 1 when the cursor does not protect the removed record. */
PAVO_EXPORT int REDATableEpoch_recordCanBeDeleted(struct REDACursor *cursor,
                                                  const struct REDARecordAdminArea *adminArea);

/* The default record allocator: one fast buffer pool without a mutex. */
PAVO_EXPORT void REDARecordAllocatorDefault_init(struct REDARecordAllocator *allocator);
PAVO_EXPORT int REDARecordAllocatorDefault_initPool(
    void *state, const struct REDAFastBufferPoolGrowthProperty *growth, int keySize,
    int keyAlignment, int adminSize, int adminAlignment, int readOnlySize, int readOnlyAlignment,
    int readWriteSize, int readWriteAlignment);
PAVO_EXPORT int REDARecordAllocatorDefault_releasePool(void *state);
/* Records are not zeroed. */
PAVO_EXPORT void *REDARecordAllocatorDefault_allocateRecord(void *state, int *failed);
PAVO_EXPORT void REDARecordAllocatorDefault_freeRecord(void *state, void *record);
PAVO_EXPORT const struct REDAFastBufferPoolProperty *
REDARecordAllocatorDefault_getGrowthProperty(void *state);

PAVO_EXPORT void REDARecordAdminArea_init(struct REDARecordAdminArea *adminArea,
                                          struct REDAExclusiveArea *recordEA);

PAVO_END_C_DECLS
#endif
