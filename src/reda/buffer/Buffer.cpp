// Bump allocators over one region, and the dynamic manager that keeps a
// region large enough for a requested capacity.
#include <stddef.h>
#include <string.h>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_buffer.h"

namespace {

void freeRegion(char *region) {
    if (region != NULL) {
        MOXOsapiHeap_freeBufferAligned(region);
    }
}

// Makes the region active: current at its start, no errors counted.
void activate(struct REDABufferManager *m, const struct REDADynamicBufferManagerRegion &r) {
    m->capacity = r.capacity;
    m->base = r.pointer;
    m->current = r.pointer;
    m->errorCount = 0;
}

} // namespace

extern "C" {

int REDABufferManager_createBuffer(struct REDABufferManager *manager, int size) {
    char *region = NULL;
    if (size > 0) {
        MOXOsapiHeap_allocateBufferAligned(&region, size, 8);
        if (region == NULL) {
            REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_ANY_FAILURE_s,
                              "allocate buffer");
            return 0;
        }
    }
    manager->capacity = size > 0 ? size : 0;
    manager->base = region;
    manager->current = region;
    manager->errorCount = 0;
    return 1;
}

void REDABufferManager_deleteBuffer(struct REDABufferManager *manager) {
    freeRegion(manager->base);
    manager->capacity = 0;
    manager->base = NULL;
    manager->current = NULL;
    manager->errorCount = 0;
}

void *REDABufferManager_getBuffer(struct REDABufferManager *manager, unsigned int size,
                                  int alignment) {
    if (size == 0) {
        return manager->current;
    }
    if (alignment < 1 || (alignment & (alignment - 1)) != 0) {
        ++manager->errorCount;
        return NULL;
    }
    // Offsets from base, so that no pointer past the region is ever formed.
    const uintptr_t base = (uintptr_t)manager->base;
    const uintptr_t mask = (uintptr_t)alignment - 1;
    const uintptr_t candidate = ((uintptr_t)manager->current + mask) & ~mask;
    const uint64_t used = (uint64_t)(candidate - base);
    if (manager->base == NULL || used + size > (uint64_t)(uint32_t)manager->capacity) {
        ++manager->errorCount;
        return NULL;
    }
    manager->current = manager->base + used + size;
    return manager->base + used;
}

void REDABufferManager_reset(struct REDABufferManager *manager, int zero) {
    manager->current = manager->base;
    manager->errorCount = 0;
    if (zero && manager->base != NULL && manager->capacity > 0) {
        memset(manager->base, 0, (size_t)manager->capacity);
    }
}

int REDABufferManager_getErrorCount(const struct REDABufferManager *manager) {
    return manager->errorCount;
}

int REDADynamicBufferManager_initialize(struct REDADynamicBufferManager *manager,
                                        const struct REDADynamicBufferManagerProperty *property) {
    memset(manager, 0, sizeof(*manager));
    if (property->initialCapacity < 0) {
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_EXCEED_HEAP_FAILURE_uu,
                          (unsigned int)property->initialCapacity, 0x7FFFFFFFu);
        return 0;
    }
    manager->property = *property;
    if (!REDABufferManager_createBuffer(&manager->manager, property->initialCapacity)) {
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_CREATION_FAILURE_s, "buffer");
        return 0;
    }
    manager->initialBuffer.capacity = manager->manager.capacity;
    manager->initialBuffer.pointer = manager->manager.base;
    return 1;
}

void REDADynamicBufferManager_finalize(struct REDADynamicBufferManager *manager) {
    freeRegion(manager->largerBuffer.pointer);
    freeRegion(manager->initialBuffer.pointer);
    memset(manager, 0, sizeof(*manager));
}

void REDADynamicBufferManager_trim(struct REDADynamicBufferManager *manager) {
    if (!manager->property.keepInitialBuffer) {
        return;
    }
    freeRegion(manager->largerBuffer.pointer);
    manager->largerBuffer.pointer = NULL;
    manager->largerBuffer.capacity = 0;
    activate(&manager->manager, manager->initialBuffer);
}

int REDADynamicBufferManager_reallocate(struct REDADynamicBufferManager *manager, int size) {
    if (size < 0) {
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_EXCEED_HEAP_FAILURE_uu,
                          (unsigned int)size, 0x7FFFFFFFu);
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_ANY_FAILURE_s, "reallocate");
        return 0;
    }
    freeRegion(manager->largerBuffer.pointer);
    manager->largerBuffer.pointer = NULL;
    manager->largerBuffer.capacity = 0;
    if (!manager->property.keepInitialBuffer) {
        freeRegion(manager->initialBuffer.pointer);
        manager->initialBuffer.pointer = NULL;
        manager->initialBuffer.capacity = 0;
    }
    // The freed regions must not stay reachable through the active manager.
    memset(&manager->manager, 0, sizeof(manager->manager));
    struct REDABufferManager fresh;
    if (!REDABufferManager_createBuffer(&fresh, size)) {
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_CREATION_FAILURE_s, "buffer");
        REDALog_exception(REDA_SUBMODULE_MASK_BUFFER, &MOX_LOG_ANY_FAILURE_s, "reallocate");
        return 0;
    }
    manager->largerBuffer.capacity = fresh.capacity;
    manager->largerBuffer.pointer = fresh.base;
    activate(&manager->manager, manager->largerBuffer);
    return 1;
}

int REDADynamicBufferManager_ensureCapacity(struct REDADynamicBufferManager *manager, int size) {
    if ((uint32_t)manager->initialBuffer.capacity >= (uint32_t)size) {
        REDADynamicBufferManager_trim(manager);
        return 1;
    }
    if (manager->largerBuffer.pointer != NULL &&
        (uint32_t)manager->largerBuffer.capacity >= (uint32_t)size) {
        activate(&manager->manager, manager->largerBuffer);
        return 1;
    }
    return REDADynamicBufferManager_reallocate(manager, size);
}

int REDADynamicBufferManager_getCapacity(const struct REDADynamicBufferManager *manager) {
    return manager->manager.capacity;
}

void *REDADynamicBufferManager_getBuffer(struct REDADynamicBufferManager *manager,
                                         unsigned int size, int alignment) {
    return REDABufferManager_getBuffer(&manager->manager, size, alignment);
}

void REDADynamicBufferManager_reset(struct REDADynamicBufferManager *manager, int zero) {
    REDABufferManager_reset(&manager->manager, zero);
}

} // extern "C"
