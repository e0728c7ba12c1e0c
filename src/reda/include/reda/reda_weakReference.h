/* reda/reda_weakReference.h: weak references to table records. A reference is
 * a plain value {manager, index, epoch}; it resolves while the referent it
 * names carries the same epoch, and stops resolving once the record is
 * removed, even when the referent is given to another record. */
#ifndef reda_weakReference_h
#define reda_weakReference_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWeakReferenceManager;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDATable;
struct REDASkiplistNode;

struct REDAWeakReference {
    struct REDAWeakReferenceManager *manager;
    uint32_t index; /* top 4 bits block, low 28 bits slot; 0xFFFFFFFF names no record */
    uint32_t epoch; /* the referent's epoch when the reference was taken */
};

#define REDA_WEAK_REFERENCE_INDEX_INVALID 0xFFFFFFFFu
#define REDA_WEAK_REFERENCE_INVALID                                                                \
    { NULL, REDA_WEAK_REFERENCE_INDEX_INVALID, 0 }
#define REDA_WEAK_REFERENCE_BLOCK_SHIFT 28
#define REDA_WEAK_REFERENCE_SLOT_MASK 0x0FFFFFFFu
#define REDA_WEAK_REFERENCE_MAX_BLOCKS 16
#define REDA_WEAK_REFERENCE_MAX_COUNT 0x0FFFFFFF

/* A slot pointing at a record's skiplist node. The epoch is even while the
 * referent is free and odd while it is in use; it only changes atomically. */
struct REDAWeakReferent {
    struct REDASkiplistNode *node;
    uint32_t epoch;
    struct REDATable *table;
    int32_t nextFree;
};

/* One per database, guarded by ea (the database exclusive area). */
struct REDAWeakReferenceManager {
    struct REDAExclusiveArea *ea;
    int maxCount;
    int initialCount;
    struct REDAWeakReferent *blocks[REDA_WEAK_REFERENCE_MAX_BLOCKS];
    int blockCount;
    int blockSizes[REDA_WEAK_REFERENCE_MAX_BLOCKS];
    int freeHead;
    int freeTail;
    int inUseCount;
    int highestUseCount;
    int allocatedCount;
};

/* A negative maxCount means the largest (0x0FFFFFFF). NULL on failure. */
PAVO_EXPORT struct REDAWeakReferenceManager *
REDAWeakReferenceManager_new(int initialCount, int maxCount, struct REDAExclusiveArea *ea);
PAVO_EXPORT void REDAWeakReferenceManager_delete(struct REDAWeakReferenceManager *self);
PAVO_EXPORT int
REDAWeakReferenceManager_getWeakRefCountInit(const struct REDAWeakReferenceManager *self);
PAVO_EXPORT int
REDAWeakReferenceManager_getWeakRefCountMax(const struct REDAWeakReferenceManager *self);

/* The caller holds the table exclusive area; enters ea through the worker when
 * the record has no referent yet. Returns 1 with *out filled, or 0 with *out
 * empty. failReason is not written. */
PAVO_EXPORT int REDAWeakReferenceManager_createWeakReferenceTableEA(
    struct REDAWeakReferenceManager *self, int *failReason, struct REDAWeakReference *out,
    struct REDASkiplistNode *recordNode, struct REDATable *table, struct REDAWorker *worker);
/* No lock: 1 with *out filled when the record has a referent, else 0 with
 * *out empty. failReason is not written. */
PAVO_EXPORT int REDAWeakReferenceManager_lookupWeakReference(
    struct REDAWeakReferenceManager *self, int *failReason, struct REDAWeakReference *out,
    struct REDASkiplistNode *recordNode, struct REDATable *table, struct REDAWorker *worker);
/* Releases the referent of a removed record; references to it stop resolving. */
PAVO_EXPORT int REDAWeakReferenceManager_removeWeakReferent(struct REDAWeakReferenceManager *self,
                                                            int index, struct REDAWorker *worker);
/* Internal, under ea: 1 when a free referent exists or could be added. */
PAVO_EXPORT int REDAWeakReferent_growIfNeeded(struct REDAWeakReferenceManager *self);

/* The referent an index names; the index must have been handed out. */
static inline struct REDAWeakReferent *
REDAWeakReferenceManager_getReferent(const struct REDAWeakReferenceManager *self, uint32_t index) {
    return &self->blocks[index >> REDA_WEAK_REFERENCE_BLOCK_SHIFT]
                        [index & REDA_WEAK_REFERENCE_SLOT_MASK];
}

/* By index (signed), then epoch (unsigned), then manager address: -1, 0 or 1. */
PAVO_EXPORT int REDAWeakReference_compare(const struct REDAWeakReference *a,
                                          const struct REDAWeakReference *b);
PAVO_EXPORT void REDAWeakReference_print(const struct REDAWeakReference *self, const char *label,
                                         int indent);

PAVO_END_C_DECLS
#endif
