/* reda/reda_buffer.h: a reference to a run of bytes, and bump allocators over
 * one region. A manager belongs to one user at a time; it takes no lock. */
#ifndef reda_buffer_h
#define reda_buffer_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The bytes are not owned by the record. */
struct REDABuffer {
    int32_t length;
    char *pointer;
};

#define REDA_BUFFER_INVALID                                                                        \
    { 0, NULL }

/* base <= current <= base + capacity. */
struct REDABufferManager {
    int32_t capacity;
    char *base;
    char *current;
    int32_t errorCount;
};

struct REDADynamicBufferManagerProperty {
    int32_t initialCapacity;
    int32_t keepInitialBuffer;
};

#define REDA_DYNAMIC_BUFFER_MANAGER_PROPERTY_DEFAULT                                               \
    { 0, 1 }

struct REDADynamicBufferManagerRegion {
    int32_t capacity;
    char *pointer;
};

struct REDADynamicBufferManager {
    struct REDABufferManager manager;
    struct REDADynamicBufferManagerProperty property;
    struct REDADynamicBufferManagerRegion initialBuffer;
    struct REDADynamicBufferManagerRegion largerBuffer;
};

/* Allocates an 8-byte aligned region of size bytes (none for size <= 0).
 * Returns 1, or 0 when the region could not be allocated. */
PAVO_EXPORT int REDABufferManager_createBuffer(struct REDABufferManager *manager, int size);
/* Frees the region and zeroes the manager. */
PAVO_EXPORT void REDABufferManager_deleteBuffer(struct REDABufferManager *manager);
/* Reserves size bytes at the given power-of-two alignment; NULL (counted in
 * errorCount) when they do not fit. Size 0 returns current and reserves nothing. */
PAVO_EXPORT void *REDABufferManager_getBuffer(struct REDABufferManager *manager, unsigned int size,
                                              int alignment);
/* Rewinds to the start; with zero set the region is zero-filled. */
PAVO_EXPORT void REDABufferManager_reset(struct REDABufferManager *manager, int zero);
PAVO_EXPORT int REDABufferManager_getErrorCount(const struct REDABufferManager *manager);

PAVO_EXPORT int
REDADynamicBufferManager_initialize(struct REDADynamicBufferManager *manager,
                                    const struct REDADynamicBufferManagerProperty *property);
PAVO_EXPORT void REDADynamicBufferManager_finalize(struct REDADynamicBufferManager *manager);
/* Makes the active region at least size bytes; its contents are not kept
 * when the active region changes. */
PAVO_EXPORT int REDADynamicBufferManager_ensureCapacity(struct REDADynamicBufferManager *manager,
                                                        int size);
PAVO_EXPORT int REDADynamicBufferManager_reallocate(struct REDADynamicBufferManager *manager,
                                                    int size);
/* Back to the initial region when keepInitialBuffer is set. */
PAVO_EXPORT void REDADynamicBufferManager_trim(struct REDADynamicBufferManager *manager);
PAVO_EXPORT int
REDADynamicBufferManager_getCapacity(const struct REDADynamicBufferManager *manager);
PAVO_EXPORT void *REDADynamicBufferManager_getBuffer(struct REDADynamicBufferManager *manager,
                                                     unsigned int size, int alignment);
PAVO_EXPORT void REDADynamicBufferManager_reset(struct REDADynamicBufferManager *manager, int zero);

PAVO_END_C_DECLS
#endif
