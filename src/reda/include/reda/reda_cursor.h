/* reda/reda_cursor.h: cursors, the only way to reach the records of a table.
 * A cursor is used by one worker's thread at a time, always as: start (or
 * REDACursorPerWorker_assertAndStartCursorFnc), optionally lock the table,
 * position, use the record, finish. Reading, walking and modifying existing
 * records take no table lock; creating and removing records, removing the
 * table and taking a record's first weak reference need the table locked.
 * The operations do not check the flags: calling them out of order is the
 * caller's error. Failure reasons are written only when the pointer is given. */
#ifndef reda_cursor_h
#define reda_cursor_h
#include "osapi/osapi_export.h"
#include "reda/reda_inlineList.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDATable;
struct REDADatabase;
struct REDAWorker;
struct REDAExclusiveArea;
struct REDASkiplistNode;
struct REDAObjectPerWorker;

/* Failure reasons of table and cursor operations. */
#define REDA_RETURN_OK 0x02042C00
#define REDA_RETURN_BAD_PARAMETER 0x02042C01
#define REDA_RETURN_KEY_NOT_FOUND 0x02042C03
#define REDA_RETURN_TABLE_REMOVED 0x02042C06
/* Expected under concurrent removal, like REDA_RETURN_RECORD_REMOVED. */
#define REDA_RETURN_STALE_WEAK_REFERENCE 0x02042C07
#define REDA_RETURN_TABLE_FULL 0x02042C08
#define REDA_RETURN_RECORD_MISMATCH 0x02042C09
#define REDA_RETURN_ERROR 0x02042C0A
#define REDA_RETURN_RECORD_REMOVED 0x02042C0B

/* Cursor flags. */
#define REDA_CURSOR_FLAG_BOUND 0x1
#define REDA_CURSOR_FLAG_STARTED 0x2
#define REDA_CURSOR_FLAG_ON_RECORD 0x4
#define REDA_CURSOR_FLAG_TABLE_LOCKED 0x8
#define REDA_CURSOR_FLAG_MODIFYING 0x10

/* Start word: the start epoch in the low 32 bits (0 idle), and two bits the
 * clean-up sets. Changed only by atomic 64-bit operations. */
#define REDA_CURSOR_START_WORD_TABLE_REMOVED 0x8000000000000000ull
#define REDA_CURSOR_START_WORD_TABLE_DELETED 0x4000000000000000ull
#define REDA_CURSOR_START_WORD_HIGH_MASK 0xFFFFFFFF00000000ull

/* Caller-owned; bound to a table through the database. */
struct REDACursor {
    struct REDAInlineListNode node; /* in the table's cursor list */
    struct REDATable *table;
    uint64_t startWord;
    int flags;
    struct REDAWorker *worker;
    struct REDASkiplistNode *currentNode;
    struct REDASkiplistNode *previousNode;
    uint32_t savedModificationEpoch;
    struct REDAExclusiveArea *adminEA;
};

/* Makes one cursor per worker for one table, on the worker's first use. */
struct REDACursorPerWorker {
    struct REDAObjectPerWorker *objectPerWorker;
    struct REDADatabase *database;
    struct REDAWeakReference table;
};

/* Binding. Unbinding enters the table's administration area: the worker must
 * hold no area of a higher level. */
PAVO_EXPORT void REDACursor_unbind(struct REDACursor *cursor, struct REDAWorker *worker);

/* Per-worker cursors. */
PAVO_EXPORT struct REDACursorPerWorker *
REDADatabase_createCursorPerWorker(struct REDADatabase *database,
                                   const struct REDAWeakReference *table);
/* Every worker's cursor is unbound and freed; NULL is ignored. */
PAVO_EXPORT void REDADatabase_destroyCursorPerWorker(struct REDADatabase *database,
                                                     struct REDACursorPerWorker *cursorPerWorker,
                                                     struct REDAWorker *worker);
/* Gets the worker's cursor (made on first use) and starts it. 0 without a
 * failure reason when no cursor could be made (its table is gone, or no
 * memory); 0 with REDA_RETURN_TABLE_REMOVED when the table is removed. */
PAVO_EXPORT int
REDACursorPerWorker_assertAndStartCursorFnc(struct REDACursorPerWorker *cursorPerWorker,
                                            struct REDACursor **cursor, int *failReason,
                                            struct REDAWorker *worker);
PAVO_EXPORT void *REDADatabase_newCursorFromCursorPerWorker(void *cursorPerWorker,
                                                            struct REDAWorker *worker);
PAVO_EXPORT void REDADatabase_deleteCursorFromCursorPerWorker(void *cursor, void *cursorPerWorker,
                                                              struct REDAWorker *worker);

/* Start, lock, finish. A failed start needs no finish. */
PAVO_EXPORT int REDACursor_startFnc(struct REDACursor *cursor, int *failReason);
PAVO_EXPORT int REDACursor_lockTable(struct REDACursor *cursor, int *failReason);
PAVO_EXPORT int REDACursor_unlockTable(struct REDACursor *cursor);
/* Ends an open modification, leaves the table lock and stops protecting the
 * records the cursor could reach. */
PAVO_EXPORT void REDACursor_finish(struct REDACursor *cursor);

/* Positioning on a started cursor. Records are visited bucket by bucket and
 * in key order within a bucket; goto by key searches the key's bucket only. */
PAVO_EXPORT void REDACursor_gotoTopFnc(struct REDACursor *cursor);
PAVO_EXPORT int REDACursor_gotoNextFnc(struct REDACursor *cursor);
PAVO_EXPORT int REDACursor_gotoKeyEqual(struct REDACursor *cursor, int *failReason,
                                        const void *key);
PAVO_EXPORT int REDACursor_gotoKeyLargerOrEqual(struct REDACursor *cursor, int *failReason,
                                                const void *key);
/* exactMatch must be given. */
PAVO_EXPORT int REDACursor_gotoKey(struct REDACursor *cursor, int *exactMatch, int *failReason,
                                   const void *key);
/* No lock; the reference must name a record of the cursor's table. */
PAVO_EXPORT int REDACursor_gotoWeakReference(struct REDACursor *cursor, int *failReason,
                                             const struct REDAWeakReference *reference);
/* No lock; for a reference built from outside data (a handle a caller or a
 * peer gave). It resolves only when its manager is the one of the cursor's
 * table, its index names a referent that manager handed out, the referent is
 * in use by a record of this cursor's table and carries the reference's
 * epoch; nothing outside the manager's blocks is read. Otherwise 0 with
 * REDA_RETURN_STALE_WEAK_REFERENCE and the cursor on no record. */
PAVO_EXPORT int REDACursor_gotoWeakReferenceChecked(struct REDACursor *cursor, int *failReason,
                                                    const struct REDAWeakReference *reference);

/* Accessors of the current record (the cursor must be on one). */
PAVO_EXPORT void *REDACursor_getKeyFnc(const struct REDACursor *cursor);
PAVO_EXPORT void *REDACursor_getReadOnlyAreaFnc(const struct REDACursor *cursor);
PAVO_EXPORT struct REDAExclusiveArea *REDACursor_getRecordEAFnc(const struct REDACursor *cursor);
PAVO_EXPORT void *REDACursor_getTableUserDataFnc(const struct REDACursor *cursor);
PAVO_EXPORT int REDACursor_getTableRecordCountFnc(const struct REDACursor *cursor);
PAVO_EXPORT struct REDAExclusiveArea *REDACursor_getTableEAFnc(const struct REDACursor *cursor);

/* Modification of the current record's read-write area under its record
 * exclusive area, which stays entered until REDACursor_finishReadWriteArea
 * or REDACursor_finish. The safe form refuses a record removed meanwhile
 * (REDA_RETURN_RECORD_REMOVED); its failReason must be given. */
PAVO_EXPORT void *REDACursor_modifyReadWriteArea(struct REDACursor *cursor, int *failReason);
PAVO_EXPORT void *REDACursor_modifyReadWriteAreaSafe(struct REDACursor *cursor, int *failReason);
PAVO_EXPORT int REDACursor_finishReadWriteArea(struct REDACursor *cursor);

/* Creation, with the table locked. alreadyExists, weakReferenceOut and
 * readOnlyArea may be NULL. An existing record with another record exclusive
 * area or read-only area gives REDA_RETURN_RECORD_MISMATCH. */
PAVO_EXPORT int REDACursor_assertRecord(struct REDACursor *cursor, int *failReason,
                                        int *alreadyExists,
                                        struct REDAWeakReference *weakReferenceOut, const void *key,
                                        const void *readOnlyArea);
/* Returns the read-write area (zero-filled when the record is new) with the
 * record exclusive area entered, as REDACursor_modifyReadWriteArea does. */
PAVO_EXPORT void *REDACursor_assertAndModifyReadWriteArea(
    struct REDACursor *cursor, int *failReason, int *alreadyExists,
    struct REDAWeakReference *weakReferenceOut, const void *key, const void *readOnlyArea,
    struct REDAExclusiveArea *recordEA);
/* Overwrites the whole read-write area; readWriteArea must be given when the
 * table has one (else REDA_RETURN_BAD_PARAMETER). */
PAVO_EXPORT int REDACursor_assertAndReplaceRecord(struct REDACursor *cursor, int *failReason,
                                                  int *alreadyExists,
                                                  struct REDAWeakReference *weakReferenceOut,
                                                  const void *key, const void *readOnlyArea,
                                                  const void *readWriteArea,
                                                  struct REDAExclusiveArea *recordEA);

/* Reading without a lock: 1 with an untorn copy. It falls back to the record
 * exclusive area unless optimisticOnly, in which case 0 means "retry"; the
 * destination may then hold a torn copy. A range past the read-write area
 * gives 0. failReason is not written. */
PAVO_EXPORT int REDACursor_copyReadWriteArea(struct REDACursor *cursor, int *failReason,
                                             void *destination, int size, int offset,
                                             int optimisticOnly);
/* No lock and no check: for callers holding the record exclusive area. */
PAVO_EXPORT int REDACursor_copyReadWriteAreaUnsafe(struct REDACursor *cursor, int *failReason,
                                                   void **destinations, int count,
                                                   const uint32_t *sizes, const uint32_t *offsets);

/* Removal, with the table locked. A removed record stays readable until the
 * cursors that could reach it finish; removing twice reports *alreadyRemoved. */
PAVO_EXPORT int REDACursor_removeRecord(struct REDACursor *cursor, int *failReason,
                                        int *alreadyRemoved);
PAVO_EXPORT int REDACursor_removeTable(struct REDACursor *cursor, int *failReason,
                                       int *alreadyRemoved);

/* The current record's weak reference: get gives it a referent when it has
 * none (table locked); lookup only reads an existing one (no lock). */
PAVO_EXPORT int REDACursor_getWeakReference(struct REDACursor *cursor, int *failReason,
                                            struct REDAWeakReference *out);
PAVO_EXPORT int REDACursor_lookupWeakReference(struct REDACursor *cursor, int *failReason,
                                               struct REDAWeakReference *out);

PAVO_END_C_DECLS
#endif
