/* reda/reda_inlineMemory.h: a block allocator inside one region, whose
 * buffers are addressed by references (numbers from 100 up) that stay valid
 * when the region is copied or relocated. All links inside the region are
 * offsets, so a region can be copied with one memory copy. A region grows by
 * chaining extension regions, or, when relocatable, by moving into one bigger
 * region (the caller's region pointer then changes; references survive,
 * buffer pointers do not). No lock: the owner serializes every operation. */
#ifndef reda_inlineMemory_h
#define reda_inlineMemory_h
#include "osapi/osapi_export.h"
#include <stdint.h>
#include <stdio.h>
PAVO_BEGIN_C_DECLS

#define REDA_INLINE_MEMORY_SIGNATURE 0x7F5FAF2B
#define REDA_INLINE_MEMORY_HEADER_SIZE 80
#define REDA_INLINE_MEMORY_MIN_SIZE 96
#define REDA_INLINE_MEMORY_FIRST_REFERENCE 100
#define REDA_INLINE_MEMORY_UNLIMITED 0x7FFFFFFF

/* The lower-level allocator of whole regions. */
typedef void *(*REDAInlineMemoryAllocateFunction)(void *allocatorParameter, int size);
typedef void (*REDAInlineMemoryFreeFunction)(void *allocatorParameter, void *region);

struct REDAInlineMemoryProperty {
    int32_t initialSize; /* rounded down to a multiple of 8 */
    int32_t maximalSize; /* REDA_INLINE_MEMORY_UNLIMITED: no limit */
    int32_t growthPercent;
    int32_t relocatable; /* 0: grow by extensions; else by relocation */
    int32_t zeroBuffers;
    REDAInlineMemoryAllocateFunction allocate;
    REDAInlineMemoryFreeFunction free;
    void *allocatorParameter;
};

#define REDA_INLINE_MEMORY_PROPERTY_DEFAULT                                                        \
    {                                                                                              \
        1024, REDA_INLINE_MEMORY_UNLIMITED, 50, 0, 0,                                              \
            REDAInlineMemoryLowerLevelAllocator_mallocAllocate,                                    \
            REDAInlineMemoryLowerLevelAllocator_mallocFree, NULL                                   \
    }

/* The region's manager header, at the region's first byte (80 bytes). */
struct REDAInlineMemory {
    int32_t firstFree;     /* offset of the lowest free block, 0x7FFFFFFF: none */
    int32_t baseReference; /* reference of the block at byte 80 */
    struct REDAInlineMemory *extension;
    int32_t signature;
    int32_t largeFreeHint; /* offset of a large free block, 0: none */
    struct REDAInlineMemoryProperty property;
    int32_t size; /* bytes of this region */
};

/* Free and reserved blocks of a chain; sizes include the 8 block bytes. */
struct REDAInlineMemoryStat {
    int32_t freeCount;
    int32_t freeBytes;
    int32_t freeLargest;
    int32_t freeSmallest;
    int32_t reservedCount;
    int32_t reservedBytes;
    int32_t reservedLargest;
    int32_t reservedSmallest;
};

/* A block: word 0 is the next free offset (free) or minus the block's offset
 * (reserved), word 1 its size; the buffer starts 8 bytes in. */
typedef char REDAInlineMemBlock;

PAVO_EXPORT struct REDAInlineMemory *
REDAInlineMemory_new(const struct REDAInlineMemoryProperty *property);
/* Makes 8-byte aligned caller memory of property->initialSize bytes a region. */
PAVO_EXPORT int REDAInlineMemory_initialize(struct REDAInlineMemory *region,
                                            const struct REDAInlineMemoryProperty *property);
/* Empties the region and its extensions, keeping them. */
PAVO_EXPORT int REDAInlineMemory_reset(struct REDAInlineMemory *region);
PAVO_EXPORT void REDAInlineMemory_finalize(struct REDAInlineMemory *region);
PAVO_EXPORT void REDAInlineMemory_delete(struct REDAInlineMemory *region);
PAVO_EXPORT void REDAInlineMemory_getProperty(const struct REDAInlineMemory *region,
                                              struct REDAInlineMemoryProperty *property);
PAVO_EXPORT int REDAInlineMemory_setProperty(struct REDAInlineMemory *region,
                                             const struct REDAInlineMemoryProperty *property);
PAVO_EXPORT int REDAInlineMemory_isAliveManager(const struct REDAInlineMemory *region);
PAVO_EXPORT int REDAInlineMemory_size(const struct REDAInlineMemory *region);
PAVO_EXPORT int REDAInlineMemory_userDataSize(const struct REDAInlineMemory *region);
PAVO_EXPORT int REDAInlineMemory_minManagerSizeToHoldBuffer(int bufferSize);
PAVO_EXPORT int REDAInlineMemory_minimumBlockSizeForBuffer(int bufferSize);

/* Reservation may grow the chain; with allowRelocation a relocatable region
 * may move, and *region then holds the new one. NULL when out of room. */
PAVO_EXPORT REDAInlineMemBlock *
REDAInlineMemory_reserveBlockGeneral(struct REDAInlineMemory **region, int size,
                                     int allowRelocation, int exact);
PAVO_EXPORT void *REDAInlineMemory_reserveBufferI(struct REDAInlineMemory **region, int size,
                                                  int allowRelocation);
PAVO_EXPORT void *REDAInlineMemoryAllocator_reserveBuffer(struct REDAInlineMemory **region,
                                                          int size);
/* 1, or 0 (logged) for a block that is not reserved. */
PAVO_EXPORT int REDAInlineMemBlock_returnBlock(REDAInlineMemBlock *block);
PAVO_EXPORT int REDAInlineMemBuffer_release(void *buffer);
PAVO_EXPORT int REDAInlineMemoryAllocator_freeBuffer(void *ignored, void *buffer);
PAVO_EXPORT int REDAInlineMemBuffer_getSize(const void *buffer);
PAVO_EXPORT int REDAInlineMemBuffer_isValid(const void *buffer);

/* References: 0 is never valid. */
PAVO_EXPORT int REDAInlineMemory_getReferenceFromBuffer(const void *buffer);
PAVO_EXPORT REDAInlineMemBlock *
REDAInlineMemory_getBlockFromReference(struct REDAInlineMemory **regionOut,
                                       struct REDAInlineMemory *region, int reference);
PAVO_EXPORT void *REDAInlineMemory_getBufferFromReference(struct REDAInlineMemory *region,
                                                          int reference);
PAVO_EXPORT void REDAInlineMemory_propagateStartingPointReference(struct REDAInlineMemory *region,
                                                                  int baseReference);
/* The physical walk over every block of the chain. */
PAVO_EXPORT REDAInlineMemBlock *
REDAInlineMemory_getNextGlobalBlockI(struct REDAInlineMemory **region, REDAInlineMemBlock *block,
                                     int first);

/* *destination (created when NULL) gets a buffer of the same size and
 * content for every reference of source. */
PAVO_EXPORT int REDAInlineMemory_copy(struct REDAInlineMemory **destination,
                                      const struct REDAInlineMemory *source);
PAVO_EXPORT struct REDAInlineMemory *REDAInlineMemory_clone(const struct REDAInlineMemory *region);
/* A new region of newSize bytes with the same references; NULL leaves the
 * old region untouched. */
PAVO_EXPORT struct REDAInlineMemory *REDAInlineMemory_relocate(struct REDAInlineMemory *region,
                                                               int newSize, int deleteOld);
PAVO_EXPORT int REDAInlineMemory_directlyCopyable(const struct REDAInlineMemory *destination,
                                                  const struct REDAInlineMemory *source);
PAVO_EXPORT int REDAInlineMemory_fastCopy(struct REDAInlineMemory *destination,
                                          const struct REDAInlineMemory *source);
PAVO_EXPORT int REDAInlineMemory_fastCopyInternal(struct REDAInlineMemory *destination,
                                                  const struct REDAInlineMemory *source);

PAVO_EXPORT void REDAInlineMemory_getStat(const struct REDAInlineMemory *region,
                                          struct REDAInlineMemoryStat *stat);
PAVO_EXPORT int REDAInlineMemory_allBuffersReturned(const struct REDAInlineMemory *region);
PAVO_EXPORT void REDAInlineMemory_printToFile(const struct REDAInlineMemory *region, FILE *file);
PAVO_EXPORT void REDAInlineMemory_print(const struct REDAInlineMemory *region);

/* Region allocators: the heap's aligned buffers, or buffers of another
 * inline memory (allocatorParameter is then its struct REDAInlineMemory **). */
PAVO_EXPORT void *REDAInlineMemoryLowerLevelAllocator_mallocAllocate(void *ignored, int size);
PAVO_EXPORT void REDAInlineMemoryLowerLevelAllocator_mallocFree(void *ignored, void *region);
PAVO_EXPORT void *REDAInlineMemoryLowerLevelAllocator_memoryManagerAllocate(void *region, int size);
PAVO_EXPORT void REDAInlineMemoryLowerLevelAllocator_memoryManagerRelease(void *ignored,
                                                                          void *buffer);

PAVO_END_C_DECLS
#endif
