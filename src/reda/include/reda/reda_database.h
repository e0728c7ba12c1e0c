/* reda/reda_database.h: the in-memory database that holds every table. It is
 * itself a table, the table of tables, whose records are keyed by table
 * pointer; a table is named to the rest of the system by the weak reference
 * of its record there. The database exclusive area (the creator's) guards the
 * table of tables, the weak reference manager and the areas made through the
 * database; its level must be above every table's and record's area. Memory
 * of removed tables and records and of released areas is reclaimed only by
 * REDADatabase_cleanup. All operations may run on any thread with its worker;
 * creation and deletion run while no other thread uses the database. */
#ifndef reda_database_h
#define reda_database_h
#include "osapi/osapi_export.h"
#include "reda/reda_cursor.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_table.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorkerFactory;
struct REDAWorker;
struct REDAExclusiveArea;
struct REDAObjectPerWorker;

struct REDADatabaseProperty {
    struct REDAFastBufferPoolGrowthProperty tableOfTablesGrowth;
    int8_t maxSkiplistLevel;
    int initialSkiplistNodes;
    int initialWeakReferences;
    int maxWeakReferences; /* negative: 0x0FFFFFFF */
};

#define REDA_DATABASE_PROPERTY_DEFAULT                                                             \
    { {2, -1, -1}, 7, 128, 1, -1 }

struct REDADatabase {
    struct REDAWorkerFactory *workerFactory;
    struct REDAExclusiveArea *databaseEA;
    struct REDASkiplistDescription skiplistDescription;
    struct REDAWeakReferenceManager *weakReferenceManager;
    struct REDATable *tableOfTables;
    struct REDAObjectPerWorker *tableOfTablesCursors;
    struct REDAInlineList *exclusiveAreas; /* of REDADatabaseEANode */
    int initialSkiplistNodes;
};

struct REDADatabaseEANode {
    struct REDAInlineListNode node;
    struct REDAExclusiveArea *ea;
};

/* A NULL property means REDA_DATABASE_PROPERTY_DEFAULT. NULL on failure. The
 * factory and the area stay the caller's. */
PAVO_EXPORT struct REDADatabase *REDADatabase_new(struct REDAWorkerFactory *workerFactory,
                                                  struct REDAExclusiveArea *databaseEA,
                                                  const struct REDADatabaseProperty *property,
                                                  struct REDAWorker *worker);
/* Cleans up first; 0, with the database still usable, while a table or an
 * area made through it remains. NULL gives 1. */
PAVO_EXPORT int REDADatabase_delete(struct REDADatabase *database, struct REDAWorker *worker);
PAVO_EXPORT struct REDAWorkerFactory *REDADatabase_getWorkerFactory(struct REDADatabase *database);
PAVO_EXPORT void REDADatabase_getProperty(struct REDADatabase *database,
                                          struct REDADatabaseProperty *property);

/* Types and growth as REDATable_new; tableOut (when given) receives the
 * table's weak reference. The caller logs REDA_LOG_DATABASE_CREATE_TABLE_FAILURE_s. */
PAVO_EXPORT int REDADatabase_createTable(
    struct REDADatabase *database, struct REDAWeakReference *tableOut, const char *name,
    const struct REDAOrderedDataType *keyType, const struct REDAOrderedDataType *readOnlyType,
    const struct REDAOrderedDataType *readWriteType,
    const struct REDAHashDefinition *hashDefinition, struct REDAExclusiveArea *tableEA,
    REDATableFinalizeFunction tableFinalizeFunction, void *tableFinalizeData,
    REDARecordFinalizeFunction recordFinalizeFunction, void *recordFinalizeData,
    const struct REDAFastBufferPoolGrowthProperty *growth, void *userData,
    struct REDAWorker *worker);
/* Removes every record and marks the table removed; the clean-up frees it. */
PAVO_EXPORT int REDADatabase_removeTable(struct REDADatabase *database,
                                         const struct REDAWeakReference *table,
                                         struct REDAWorker *worker);
/* Binds a caller-owned cursor; 0 for a removed or unknown table. */
PAVO_EXPORT int REDADatabase_bindCursor(struct REDADatabase *database, struct REDACursor *cursor,
                                        const struct REDAWeakReference *table,
                                        struct REDAWorker *worker);
/* The first table, in key order, with exactly that name. */
PAVO_EXPORT int REDADatabase_findTable(struct REDADatabase *database,
                                       struct REDAWeakReference *tableOut, const char *name,
                                       struct REDAWorker *worker);
/* Finalizes and frees what no started cursor can reach and destroys released
 * areas; *isEmpty says whether no table and no area remains. */
PAVO_EXPORT int REDADatabase_cleanup(struct REDADatabase *database, int *isEmpty,
                                     struct REDAWorker *worker);

/* Areas made through the database: the creator's reference is dropped by
 * destroy, and the clean-up destroys the area once nothing refers to it. */
PAVO_EXPORT struct REDAExclusiveArea *
REDADatabase_createExclusiveAreaEx(struct REDADatabase *database, int level, const char *name,
                                   struct REDAWorker *worker);
PAVO_EXPORT void REDADatabase_destroyExclusiveArea(struct REDADatabase *database,
                                                   struct REDAExclusiveArea *ea);

/* The table of tables' callbacks. */
PAVO_EXPORT void *REDADatabase_newTableOfTablesCursor(void *database, struct REDAWorker *worker);
PAVO_EXPORT void REDADatabase_deleteTableOfTablesCursor(void *cursor, void *database,
                                                        struct REDAWorker *worker);
PAVO_EXPORT void REDADatabase_tableOfTablesRecordFinalize(void *recordFinalizeData, const void *key,
                                                          const void *readOnlyArea,
                                                          void *readWriteArea,
                                                          struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
