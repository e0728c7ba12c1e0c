/* reda/reda_dbShell.h: diagnostics of the database: status records of the
 * database, its tables and its weak reference manager with their reports,
 * listings of tables and records, the print operations of a cursor's current
 * record, and an interactive shell on standard input. All output goes to the
 * log's bare parameter-string lines. Reports read counters without the areas
 * that guard them: they are snapshots for diagnostics only. */
#ifndef reda_dbShell_h
#define reda_dbShell_h
#include "osapi/osapi_export.h"
#include "reda/reda_table.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_SUBMODULE_MASK_DATABASE_SHELL 0x4000

struct REDADatabase;
struct REDACursor;
struct REDAWorker;
struct REDAWorkerFactoryInfo;
struct REDAExclusiveAreaInfo;
struct REDAHashedSkiplistInfo;

struct REDAWeakReferenceManagerInfo {
    struct REDAWeakReferenceManager *manager;
    int maxCount;
    int inUseCount;
    int highestUseCount;
    int allocatedCount;
};

#define REDA_TABLE_INFO_STATE_ALIVE 0
#define REDA_TABLE_INFO_STATE_REMOVED 1
#define REDA_TABLE_INFO_STATE_READY_TO_BE_DELETED 2

struct REDATableInfo {
    struct REDATable *table;
    int state; /* when ready to be deleted nothing below is filled in */
    struct REDAHashedSkiplistInfo *skiplistInfo;
    int recordCount;
    int pendingRecordCount; /* removed records waiting for the clean-up */
    int cursorCount;
    int keySize;
    int readOnlySize;
    int readWriteSize;
    int recordSize; /* key + read-only + read-write + 32 */
    int memory;     /* estimate */
    char name[REDA_TABLE_NAME_MAX_LENGTH + 1];
    struct REDAWeakReferenceManagerInfo *weakReferenceManagerInfo;
    struct REDAExclusiveAreaInfo *adminEAInfo;
    struct REDAExclusiveAreaInfo *tableEAInfo;
    uint32_t epoch;
};

struct REDADatabaseInfo {
    struct REDADatabase *database;
    int tableCount;
    int maxSkiplistLevel;
    struct REDAWorkerFactoryInfo *workerFactoryInfo;
    struct REDAWeakReferenceManagerInfo *weakReferenceManagerInfo;
    struct REDATableInfo *tableOfTablesInfo;
    struct REDAExclusiveAreaInfo *databaseEAInfo;
};

PAVO_EXPORT int REDAWeakReferenceManagerInfo_get(struct REDAWeakReferenceManager *manager,
                                                 struct REDAWeakReferenceManagerInfo *info);
PAVO_EXPORT struct REDAWeakReferenceManagerInfo *
REDAWeakReferenceManagerInfo_new(struct REDAWeakReferenceManager *manager);
PAVO_EXPORT void REDAWeakReferenceManagerInfo_delete(struct REDAWeakReferenceManagerInfo *info);
PAVO_EXPORT void REDAWeakReferenceManagerInfo_print(const struct REDAWeakReferenceManagerInfo *info,
                                                    int spaces);

PAVO_EXPORT struct REDATableInfo *REDATableInfo_new(struct REDATable *table);
PAVO_EXPORT void REDATableInfo_delete(struct REDATableInfo *info);
PAVO_EXPORT void REDATableInfo_print(const struct REDATableInfo *info, int spaces);

PAVO_EXPORT struct REDADatabaseInfo *REDADatabaseInfo_new(struct REDADatabase *database);
PAVO_EXPORT void REDADatabaseInfo_delete(struct REDADatabaseInfo *info);
PAVO_EXPORT void REDADatabaseInfo_print(const struct REDADatabaseInfo *info, int spaces);

/* 1, or 0 when the worker's table-of-tables cursor cannot be started. */
PAVO_EXPORT int REDADatabase_listTables(struct REDADatabase *database, struct REDAWorker *worker);
/* The table by weak reference, else by name; compact prints one line per
 * record with no header. 0 (nothing printed) when the table is not found or
 * no cursor can be started on it. */
PAVO_EXPORT int REDADatabase_listRecords(struct REDADatabase *database,
                                         const struct REDAWeakReference *table, const char *name,
                                         int compact, int withAdminArea, struct REDAWorker *worker);

/* Prints of the current record of a started cursor. The read-write area is
 * copied without waiting for a writer and skipped when that fails. */
PAVO_EXPORT void REDACursor_printKey(struct REDACursor *cursor, const char *label, int indent);
PAVO_EXPORT void REDACursor_printReadOnlyArea(struct REDACursor *cursor, const char *label,
                                              int indent);
PAVO_EXPORT void REDACursor_printReadWriteArea(struct REDACursor *cursor, const char *label,
                                               int indent);
PAVO_EXPORT void REDACursor_printAdminArea(struct REDACursor *cursor, const char *label,
                                           int indent);
PAVO_EXPORT void REDACursor_printTableStatus(struct REDACursor *cursor, int spaces);

/* Reads one-letter commands from standard input on the caller's thread until
 * "e" or the end of the input. */
PAVO_EXPORT void REDADBShell_run(struct REDADatabase *database, struct REDAWorker *worker);
PAVO_EXPORT void REDADatabaseInteractive_help(void);
PAVO_EXPORT void REDADatabaseInteractive_listTables(struct REDADatabase *database,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int REDADatabaseInteractive_gotoTable(struct REDADatabase *database,
                                                  struct REDAWeakReference *tableOut,
                                                  const char *name, struct REDAWorker *worker);
PAVO_EXPORT int REDADatabaseInteractive_printTableStatus(struct REDADatabase *database,
                                                         const struct REDAWeakReference *table,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int REDADatabaseInteractive_listRecords(struct REDADatabase *database,
                                                    const struct REDAWeakReference *table,
                                                    const char *name, struct REDAWorker *worker);
PAVO_EXPORT int REDADatabaseInteractive_printDatabaseStatus(struct REDADatabase *database);

PAVO_END_C_DECLS
#endif
