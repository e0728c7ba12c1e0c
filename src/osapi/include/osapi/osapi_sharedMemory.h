/* osapi/osapi_sharedMemory.h: System V shared-memory segments found by a key,
 * each starting with a 16-byte header (user size, owner pid, key, total
 * size, native byte order), and inter-process semaphores and mutexes over
 * System V semaphore sets. Operations return 1 or 0 and report a status code
 * through an optional pointer. Segments and sets are created with mode 0600
 * unless MOXOsapiSharedMemory_setPermissions widens it. Handles carry no lock. */
#ifndef osapi_sharedMemory_h
#define osapi_sharedMemory_h
#include "osapi/osapi_export.h"
#include <pthread.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_SET 0x02028001
#define MOX_OSAPI_SHARED_MEMORY_STATUS_EXISTS 0x02028002
#define MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_EXIST 0x02028003
#define MOX_OSAPI_SHARED_MEMORY_STATUS_ERROR 0x02028004
#define MOX_OSAPI_SHARED_MEMORY_STATUS_NOT_OWNER 0x02028005
#define MOX_OSAPI_SHARED_MEMORY_STATUS_CREATED 0x02028006
#define MOX_OSAPI_SHARED_MEMORY_STATUS_ATTACHED 0x02028007
#define MOX_OSAPI_SHARED_MEMORY_STATUS_OUT_OF_RANGE 0x02028008
#define MOX_OSAPI_SHARED_MEMORY_STATUS_OK 0x02028009

#define MOX_OSAPI_SHARED_MEMORY_PERMISSIONS_DEFAULT 0600

/* The first 16 bytes of every segment made here. */
struct MOXOsapiSharedMemorySegmentHeader {
    int32_t userSize;
    int32_t ownerPid; /* 0 after MOXOsapiSharedMemorySegment_delete */
    int32_t key;
    int32_t totalSize; /* userSize + 16 */
};

struct MOXOsapiSharedMemorySegment {
    int32_t segmentId;                                /* -1 when none */
    struct MOXOsapiSharedMemorySegmentHeader *header; /* NULL when not attached */
    void *userAddress;                                /* header + 16 */
};

#define MOX_OSAPI_SHARED_MEMORY_SEGMENT_INITIALIZER                                                \
    { -1, NULL, NULL }

/* Kinds of MOXOsapiSharedMemorySemMutex. */
#define MOX_OSAPI_SHARED_MEMORY_SEMAPHORE 0
#define MOX_OSAPI_SHARED_MEMORY_BINARY_SEMAPHORE 1
#define MOX_OSAPI_SHARED_MEMORY_MUTEX 2 /* recursive per thread; released if the holder dies */

struct MOXOsapiSharedMemorySemMutex {
    int32_t semId; /* -1 when none */
    int32_t key;
    int32_t kind;
    int32_t count;
    pthread_t owner; /* mutex kind: the holding thread, 0 when none */
};

/* Function names of the log lines: create, attach, give, take, detach,
 * delete for each of the three kinds. */
PAVO_EXPORT extern const char *const ALL_METHOD_NAME[18];

/* Mode bits of segments and semaphore sets created from now on (0600 by
 * default; 0660 or 0666 share them across users). */
PAVO_EXPORT void MOXOsapiSharedMemory_setPermissions(int mode);
PAVO_EXPORT int MOXOsapiSharedMemory_getPermissions(void);

PAVO_EXPORT int MOXOsapiSharedMemorySegment_create(struct MOXOsapiSharedMemorySegment *self,
                                                   int32_t *status, uint32_t key, int32_t size,
                                                   int32_t ownerPid);
PAVO_EXPORT int MOXOsapiSharedMemorySegment_attach(struct MOXOsapiSharedMemorySegment *self,
                                                   int32_t *status, uint32_t key);
/* 1 when created, or taken over from a dead owner of the same user. */
PAVO_EXPORT int MOXOsapiSharedMemorySegment_createOrAttach(struct MOXOsapiSharedMemorySegment *self,
                                                           int32_t *status, uint32_t key,
                                                           int32_t size, int32_t ownerPid);
PAVO_EXPORT int MOXOsapiSharedMemorySegment_detach(struct MOXOsapiSharedMemorySegment *self);
/* Clears the owner, detaches and removes the segment from the system. */
PAVO_EXPORT int MOXOsapiSharedMemorySegment_delete(struct MOXOsapiSharedMemorySegment *self);
PAVO_EXPORT void MOXOsapiSharedMemorySegment_setIgnoreTaskAlive(int ignore);

PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_create(struct MOXOsapiSharedMemorySemMutex *self,
                                                    int32_t *status, int32_t key, int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_attach(struct MOXOsapiSharedMemorySemMutex *self,
                                                    int32_t *status, int32_t key, int32_t kind);
PAVO_EXPORT int
MOXOsapiSharedMemorySemMutex_createOrAttach(struct MOXOsapiSharedMemorySemMutex *self,
                                            int32_t *status, int32_t key, int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_take(struct MOXOsapiSharedMemorySemMutex *self,
                                                  int32_t *status, int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_give(struct MOXOsapiSharedMemorySemMutex *self,
                                                  int32_t *status, int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_detach(struct MOXOsapiSharedMemorySemMutex *self,
                                                    int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_delete(struct MOXOsapiSharedMemorySemMutex *self,
                                                    int32_t kind);
PAVO_EXPORT int MOXOsapiSharedMemorySemMutex_useRobustMutex(void);

PAVO_END_C_DECLS
#endif
