/* reda/reda_managedSkiplist.h: a skiplist packaged with its own node
 * allocator and, on request, a pool for its elements' user data and a mutex
 * for its users. The record adds and removes nothing itself: users take the
 * mutex (when there is one) and call the skiplist operations on list. The
 * iterator takes no lock; its user holds the guarding lock for the walk. */
#ifndef reda_managedSkiplist_h
#define reda_managedSkiplist_h
#include "osapi/osapi_export.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_skiplist.h"
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;

struct REDAManagedSkiplist {
    struct REDAFastBufferPool *userDataPool; /* NULL unless requested */
    struct MOXOsapiSemaphore *mutex;         /* NULL unless requested */
    struct REDASkiplistDescription description;
    struct REDASkiplist list;
};

struct REDAManagedSkiplistParams {
    /* Only the growth counts are used; initial also sizes the node allocator. */
    struct REDAFastBufferPoolProperty poolProperty;
    int threadSafe;
    int userDataPool;
    int expectedCount; /* sets the maximum level; 0 or less: unknown */
};

struct REDAManagedSkiplistIterator {
    struct REDASkiplist *list;
    struct REDASkiplistNode *node;
    void *element;
};

/* 1, or 0 with everything made so far released. */
PAVO_EXPORT int
REDAManagedSkiplist_initializeWithParams(struct REDAManagedSkiplist *record,
                                         const char *userDataTypeName, int userDataSize,
                                         int userDataAlignment, REDASkiplistCompareFunction compare,
                                         const struct REDAManagedSkiplistParams *params);
/* Returns every element's user data to the pool. NULL, zeroed and finalized
 * records are fine. */
PAVO_EXPORT void REDAManagedSkiplist_finalize(struct REDAManagedSkiplist *record);

PAVO_EXPORT void REDAManagedSkiplistIterator_initialize(struct REDAManagedSkiplistIterator *it,
                                                        struct REDAManagedSkiplist *record);
/* 1 with it->element set, 0 at the end. */
PAVO_EXPORT int REDAManagedSkiplistIterator_next(struct REDAManagedSkiplistIterator *it);
/* 1 with it->element set, 0 at the head. */
PAVO_EXPORT int REDAManagedSkiplistIterator_prev(struct REDAManagedSkiplistIterator *it);
PAVO_EXPORT int
REDAManagedSkiplistIterator_getElementCount(const struct REDAManagedSkiplistIterator *it);
PAVO_EXPORT void REDAManagedSkiplistIterator_finalize(struct REDAManagedSkiplistIterator *it);

PAVO_END_C_DECLS
#endif
