/* reda/reda_fastBuffer.h: pools of buffers of one size and alignment. A pool
 * carves buffers from blocks it adds as it grows (each growth doubles the
 * last, capped by the increment and the maximum; at the maximum a get returns
 * NULL), or in dynamic mode allocates each buffer on its own. Without
 * multiThreadedAccess a pool has no lock and its users serialise access. */
#ifndef reda_fastBuffer_h
#define reda_fastBuffer_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;

/* Asks for the pool's own buffer size. */
#define REDA_FAST_BUFFER_POOL_BUFFER_SIZE_AUTO (-1)
/* A growth.maximal or growth.increment without limit. */
#define REDA_FAST_BUFFER_POOL_UNLIMITED (-1)

struct REDAFastBufferPoolGrowthProperty {
    int32_t initial;   /* >= 0; 0 means the first growth adds one buffer */
    int32_t maximal;   /* negative: no limit; else >= initial */
    int32_t increment; /* negative: keep doubling; 0: no growth after the first */
};

struct REDAFastBufferPoolProperty {
    struct REDAFastBufferPoolGrowthProperty growth;
    int32_t multiThreadedAccess; /* the pool takes its own mutex */
    int32_t zeroBufferContent;   /* every buffer handed out is zero-filled */
    int32_t ignoreMaximal;       /* growth.maximal bounds nothing */
    int32_t dynamicAlloc;        /* every buffer allocated on its own */
};

#define REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT                                                     \
    { {2, -1, -1}, 0, 0, 0, 0 }

/* Initialize returns nonzero on success. */
typedef int (*REDAFastBufferPoolBufferInitializeFunction)(void *buffer, void *param);
typedef void (*REDAFastBufferPoolBufferFinalizeFunction)(void *buffer, void *param);

/* One block of buffers, newest first. */
struct REDAFastBufferPoolStorage {
    void *block;
    struct REDAFastBufferPoolStorage *next;
};

struct REDAFastBufferPool {
    struct REDAFastBufferPoolProperty property;
    int typeNameIsAlignmentText; /* bit 0: typeName was parsed and is owned */
    int32_t bufferSize;          /* rounded up to the alignment */
    int32_t bufferAlignment;
    REDAFastBufferPoolBufferInitializeFunction bufferInitializeFnc;
    void *bufferInitializeParam;
    REDAFastBufferPoolBufferFinalizeFunction bufferFinalizeFnc;
    void *bufferFinalizeParam;
    int32_t bufferCount;     /* normal mode: buffers in all blocks; dynamic: buffers out */
    int32_t nextGrowthCount; /* 0: the pool can no longer grow */
    struct REDAFastBufferPoolStorage *storage;
    struct MOXOsapiSemaphore *mutex; /* only with multiThreadedAccess */
    void **freeStack;                /* bufferCount entries */
    int32_t freeCount;               /* entries 0 .. freeCount - 1 are free */
    char *typeName;
};

struct REDAFastBufferPoolInfo {
    struct REDAFastBufferPool *pool;
    int32_t bufferSize;
    int32_t bufferAlignment;
    int32_t bufferCount;
    int32_t buffersInUse;
    int32_t maximal;
};

struct REDAFastBufferPoolSet {
    int32_t poolCount;
    int32_t lastBufferSize;
    struct REDAFastBufferPool **pools;
};

/* Process-wide counters; no pool operation feeds them. */
struct REDAFastBufferStatistics {
    uint64_t heapMemCurrentUse;
    uint64_t heapMemHighWatermark;
    uint64_t heapMemLowWatermark;
    int32_t heapMemAllocCount;
    int32_t heapMemFreeCount;
    uint64_t fbMemCurrentUse;
    uint64_t fbMemHighWatermark;
    uint64_t fbMemLowWatermark;
    int32_t fbMemGetCount;
    int32_t fbMemReturnCount;
};

PAVO_EXPORT extern uint64_t REDAFastBufferStat_HEAP_MEM_CURRENT_USE;
PAVO_EXPORT extern uint64_t REDAFastBufferStat_HEAP_MEM_HIGH_WATERMARK;
PAVO_EXPORT extern uint64_t REDAFastBufferStat_HEAP_MEM_LOW_WATERMARK;
PAVO_EXPORT extern int32_t REDAFastBufferStat_HEAP_MEM_ALLOC_COUNT;
PAVO_EXPORT extern int32_t REDAFastBufferStat_HEAP_MEM_FREE_COUNT;
PAVO_EXPORT extern uint64_t REDAFastBufferStat_FB_MEM_CURRENT_USE;
PAVO_EXPORT extern uint64_t REDAFastBufferStat_FB_MEM_HIGH_WATERMARK;
PAVO_EXPORT extern uint64_t REDAFastBufferStat_FB_MEM_LOW_WATERMARK;
PAVO_EXPORT extern int32_t REDAFastBufferStat_FB_MEM_GET_COUNT;
PAVO_EXPORT extern int32_t REDAFastBufferStat_FB_MEM_RETURN_COUNT;

/* typeName labels the pool's heap blocks while heap monitoring is on; with
 * bit 0 of typeNameIsAlignmentText it is the source text of the alignment
 * argument ("MOXOsapiAlignment_getAlignmentOf(struct X)"). NULL on failure. */
PAVO_EXPORT struct REDAFastBufferPool *REDAFastBufferPool_newWithParams(
    int bufferSize, int bufferAlignment, REDAFastBufferPoolBufferInitializeFunction initializeFnc,
    void *initializeParam, REDAFastBufferPoolBufferFinalizeFunction finalizeFnc,
    void *finalizeParam, const struct REDAFastBufferPoolProperty *propertyIn, const char *typeName,
    int typeNameIsAlignmentText);
/* Buffers still out are lost with their block. NULL is ignored. */
PAVO_EXPORT void REDAFastBufferPool_delete(struct REDAFastBufferPool *self);
/* size -1 asks for the pool's size; dynamic pools accept any size. NULL at
 * the pool's limit, without a message. */
PAVO_EXPORT void *REDAFastBufferPool_getBufferWithSize(struct REDAFastBufferPool *self, int size);
/* Normal mode only: a free buffer or NULL; never grows, never zeroes. */
PAVO_EXPORT void *REDAFastBufferPool_getBufferNoMalloc(struct REDAFastBufferPool *self);
/* Each buffer goes back exactly once to the pool it came from; a return to a
 * full pool, or of the buffer just returned, is logged and refused. */
PAVO_EXPORT void REDAFastBufferPool_returnBuffer(struct REDAFastBufferPool *self, void *buffer);
PAVO_EXPORT int REDAFastBufferPool_getBufferSize(const struct REDAFastBufferPool *self);
PAVO_EXPORT int REDAFastBufferPool_getBufferCount(const struct REDAFastBufferPool *self);
PAVO_EXPORT const struct REDAFastBufferPoolProperty *
REDAFastBufferPool_getProperty(const struct REDAFastBufferPool *self);
PAVO_EXPORT void REDAFastBufferPool_getInfo(struct REDAFastBufferPool *self,
                                            struct REDAFastBufferPoolInfo *info);
PAVO_EXPORT void REDAFastBufferPoolInfo_display(const struct REDAFastBufferPoolInfo *info);
PAVO_EXPORT int REDAFastBufferPoolProperty_isConsistent(const struct REDAFastBufferPoolProperty *p);

PAVO_EXPORT void REDAFastBuffer_statGet(struct REDAFastBufferStatistics *statistics);
PAVO_EXPORT void REDAFastBuffer_statReset(void);

/* Pools of ascending sizes sharing one alignment and property. */
PAVO_EXPORT struct REDAFastBufferPoolSet *
REDAFastBufferPoolSet_new(int poolCount, const int *bufferSizes, int bufferAlignment,
                          const struct REDAFastBufferPoolProperty *propertyIn);
PAVO_EXPORT void REDAFastBufferPoolSet_delete(struct REDAFastBufferPoolSet *self);
PAVO_EXPORT void *REDAFastBufferPoolSet_getBuffer(struct REDAFastBufferPoolSet *self, int size);
/* size is the size that was asked for when the buffer was got. */
PAVO_EXPORT void REDAFastBufferPoolSet_returnBuffer(struct REDAFastBufferPoolSet *self,
                                                    void *buffer, int size);
PAVO_EXPORT struct REDAFastBufferPool *
REDAFastBufferPoolSet_getPool(struct REDAFastBufferPoolSet *self, int size);

/* Internal: grows a pool with no free buffer; the pool's mutex is held. */
int REDAFastBufferPool_growEmptyPoolEA(struct REDAFastBufferPool *self);
/* Internal: the type name of a pool, or NULL. With flag bit 0 the result is a
 * heap block the caller frees with MOXOsapiHeap_free. */
char *REDAFastBufferPool_parseTypeName(const char *text, int flags);

PAVO_END_C_DECLS
#endif
