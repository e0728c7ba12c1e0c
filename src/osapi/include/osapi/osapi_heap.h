/* osapi/osapi_heap.h: the library's one allocator. Every block is zero-filled
 * and released by the call of its own kind (structure, string, array, buffer,
 * aligned buffer, plain block). A block carries a 24-byte header with its kind
 * tag while heap monitoring is enabled, and always when it is an aligned
 * buffer; a second release of such a block, or the release of a block without
 * a valid tag, is reported as a fatal message and not carried out.
 *
 * The allocation forms take the address of the caller's pointer and return 1
 * with the pointer set, or 0 with the pointer unchanged (a failed reallocation
 * leaves the old block valid). The release forms ignore NULL. */
#ifndef osapi_heap_h
#define osapi_heap_h
#include "osapi/osapi_export.h"
/* Callers log their failed allocations with the MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP
 * templates declared there. */
#include "osapi/osapi_log.h"
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Kind tags: the four characters read as a big-endian number. */
#define MOX_OSAPI_HEAP_KIND_STRUCTURE 0x50415641u          /* "PAVA" */
#define MOX_OSAPI_HEAP_KIND_STRING 0x50415642u             /* "PAVB" */
#define MOX_OSAPI_HEAP_KIND_ARRAY 0x50415643u              /* "PAVC" */
#define MOX_OSAPI_HEAP_KIND_BUFFER_NOT_ALIGNED 0x50415644u /* "PAVD" */
#define MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED 0x50415645u     /* "PAVE" */
#define MOX_OSAPI_HEAP_KIND_MALLOC 0x50415646u             /* "PAVF" */
/* Replaces the tag of a released block. */
#define MOX_OSAPI_HEAP_FREED_MARKER 0x7B9B9B9Bu
/* A tag is valid when its upper 28 bits are these and its last character
 * lies in 0x40..0x4F. */
#define MOX_OSAPI_HEAP_KIND_PREFIX_MASK 0xFFFFFFF0u
#define MOX_OSAPI_HEAP_KIND_PREFIX 0x50415640u

/* Header modes of the two internal operations. */
#define MOX_OSAPI_HEAP_HEADER_WHEN_MONITORED 0 /* header while monitoring is on */
#define MOX_OSAPI_HEAP_HEADER_NEVER 1          /* no header, not counted */
#define MOX_OSAPI_HEAP_HEADER_ALWAYS 2         /* required for aligned buffers */

/* The default alignment argument. */
#define MOX_OSAPI_HEAP_ALIGNMENT_DEFAULT (-1)

struct MOXOsapiHeapBlockInfo;

/* The header that sits immediately before the user address of a block. */
struct MOXOsapiHeapHeader {
    uint32_t kind;
    void *systemBlock;                       /* start of the system allocator's block */
    struct MOXOsapiHeapBlockInfo *blockInfo; /* monitoring record, NULL if unmonitored */
};

/* Set while heap monitoring is enabled; enabling must precede the first
 * allocation of the library. */
PAVO_EXPORT extern int MOXOsapiHeap_g_isMonitoringEnabled;

/* Allocates (reallocate 0, or 1 with *pointer NULL) or resizes (reallocate 1)
 * a block of size bytes. alignment is -1 or, with a header only, the wanted
 * alignment (16 at least is used). functionName is the allocation name of the
 * kind, typeName the allocated type as text. New blocks are zero-filled; a
 * resized block keeps its contents up to the smaller size. */
PAVO_EXPORT int MOXOsapiHeap_reallocateMemoryInternal(void **pointer, size_t size, int alignment,
                                                      int reallocate, int headerMode,
                                                      const char *functionName, uint32_t kind,
                                                      const char *typeName);

/* Internal, for tests: the n-th allocation of the calling thread from now
 * (n >= 1) fails as if the heap were exhausted, once; 0 disarms. The
 * remaining count tells whether the failure was reached (0 once it was). */
void MOXOsapiHeap_setFailureCountdownI(int64_t n);
int64_t MOXOsapiHeap_getFailureCountdownI(void);

/* Releases a block; NULL is ignored. size is needed only in header mode 1,
 * -1 otherwise. */
PAVO_EXPORT void MOXOsapiHeap_freeMemoryInternal(void *pointer, int headerMode,
                                                 const char *functionName, uint32_t kind,
                                                 int64_t size);

/* count x elementSize, or SIZE_MAX when the product does not fit (which no
 * allocation can satisfy). */
static inline size_t MOXOsapiHeap_arraySizeI(size_t count, size_t elementSize) {
    return (elementSize != 0 && count > SIZE_MAX / elementSize) ? SIZE_MAX : count * elementSize;
}

/* length + 1, or SIZE_MAX when that wraps. */
static inline size_t MOXOsapiHeap_stringSizeI(size_t length) {
    return length == SIZE_MAX ? SIZE_MAX : length + 1;
}

/* Call-site forms. pointerAddress is the address of the caller's pointer;
 * type arguments are type names (the text becomes the block's type name). */
#define MOXOsapiHeap_allocateStructure(pointerAddress, structType)                                 \
    MOXOsapiHeap_reallocateMemoryInternal((void **)(pointerAddress), sizeof(structType), -1, 0, 0, \
                                          "MOXOsapiHeap_allocateStructure",                        \
                                          MOX_OSAPI_HEAP_KIND_STRUCTURE, #structType)
/* A string of length characters plus the terminating NUL. */
#define MOXOsapiHeap_allocateString(pointerAddress, length)                                        \
    MOXOsapiHeap_reallocateMemoryInternal(                                                         \
        (void **)(pointerAddress), MOXOsapiHeap_stringSizeI((size_t)(length)), -1, 0, 0,           \
        "MOXOsapiHeap_allocateString", MOX_OSAPI_HEAP_KIND_STRING, "char")
#define MOXOsapiHeap_reallocateString(pointerAddress, length)                                      \
    MOXOsapiHeap_reallocateMemoryInternal(                                                         \
        (void **)(pointerAddress), MOXOsapiHeap_stringSizeI((size_t)(length)), -1, 1, 0,           \
        "MOXOsapiHeap_reallocateString", MOX_OSAPI_HEAP_KIND_STRING, "char")
#define MOXOsapiHeap_allocateArray(pointerAddress, count, elementType)                             \
    MOXOsapiHeap_reallocateMemoryInternal(                                                         \
        (void **)(pointerAddress), MOXOsapiHeap_arraySizeI((size_t)(count), sizeof(elementType)),  \
        -1, 0, 0, "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, #elementType)
#define MOXOsapiHeap_reallocateArray(pointerAddress, count, elementType)                           \
    MOXOsapiHeap_reallocateMemoryInternal(                                                         \
        (void **)(pointerAddress), MOXOsapiHeap_arraySizeI((size_t)(count), sizeof(elementType)),  \
        -1, 1, 0, "MOXOsapiHeap_reallocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, #elementType)
#define MOXOsapiHeap_allocateBufferNotAligned(pointerAddress, size)                                \
    MOXOsapiHeap_reallocateMemoryInternal((void **)(pointerAddress), (size_t)(size), -1, 0, 0,     \
                                          "MOXOsapiHeap_allocateBufferNotAligned",                 \
                                          MOX_OSAPI_HEAP_KIND_BUFFER_NOT_ALIGNED, "unsigned char")
#define MOXOsapiHeap_allocateBufferAligned(pointerAddress, size, alignment)                        \
    MOXOsapiHeap_reallocateMemoryInternal((void **)(pointerAddress), (size_t)(size), (alignment),  \
                                          0, 2, "MOXOsapiHeap_allocateBufferAligned",              \
                                          MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED, "unsigned char")

#define MOXOsapiHeap_freeStructure(pointer)                                                        \
    MOXOsapiHeap_freeMemoryInternal((pointer), 0, "MOXOsapiHeap_freeStructure",                    \
                                    MOX_OSAPI_HEAP_KIND_STRUCTURE, -1)
#define MOXOsapiHeap_freeString(pointer)                                                           \
    MOXOsapiHeap_freeMemoryInternal((pointer), 0, "MOXOsapiHeap_freeString",                       \
                                    MOX_OSAPI_HEAP_KIND_STRING, -1)
#define MOXOsapiHeap_freeArray(pointer)                                                            \
    MOXOsapiHeap_freeMemoryInternal((pointer), 0, "MOXOsapiHeap_freeArray",                        \
                                    MOX_OSAPI_HEAP_KIND_ARRAY, -1)
#define MOXOsapiHeap_freeBufferNotAligned(pointer)                                                 \
    MOXOsapiHeap_freeMemoryInternal((pointer), 0, "MOXOsapiHeap_freeBufferNotAligned",             \
                                    MOX_OSAPI_HEAP_KIND_BUFFER_NOT_ALIGNED, -1)
#define MOXOsapiHeap_freeBufferAligned(pointer)                                                    \
    MOXOsapiHeap_freeMemoryInternal((pointer), 2, "MOXOsapiHeap_freeBufferAligned",                \
                                    MOX_OSAPI_HEAP_KIND_BUFFER_ALIGNED, -1)
/* Releases a block of MOXOsapiHeap_mallocWithoutHeapHeader with its size. */
#define MOXOsapiHeap_freeWithoutHeapHeader(pointer, size)                                          \
    MOXOsapiHeap_freeMemoryInternal((pointer), 1, "MOXOsapiHeap_free", MOX_OSAPI_HEAP_KIND_MALLOC, \
                                    (int64_t)(size))

/* Plain blocks ("PAVF"): the block or NULL. Release with MOXOsapiHeap_free. */
PAVO_EXPORT void *MOXOsapiHeap_malloc(size_t size);
PAVO_EXPORT void *MOXOsapiHeap_calloc(size_t count, size_t size);
/* Resizes block (a new one when NULL); NULL on failure, the old block stays. */
PAVO_EXPORT void *MOXOsapiHeap_realloc(void *block, size_t size);
PAVO_EXPORT void MOXOsapiHeap_free(void *block);
/* Never a header, not counted: the allocator's and monitoring's own memory.
 * Release with MOXOsapiHeap_freeWithoutHeapHeader and the same size. */
PAVO_EXPORT void *MOXOsapiHeap_mallocWithoutHeapHeader(size_t size);

/* Function forms of the structure and string operations. */
PAVO_EXPORT void *MOXOsapiHeap_allocateStructureFunc(size_t size);
PAVO_EXPORT void MOXOsapiHeap_freeStructureFunc(void *pointer);
/* Resizes *pointer to length + 1 bytes; 1 or 0. */
PAVO_EXPORT int MOXOsapiHeap_reallocateStringFunc(char **pointer, size_t length);

/* The allocation name of a kind tag; "MOXOsapiHeap_freeXXX" for the freed
 * marker, "MOXOsapiHeap_unknownFunction" for anything else. */
PAVO_EXPORT const char *MOXOsapiHeap_allocKind2FcnName(uint32_t kind);

/* 1 when all length bytes are zero (also for length 0), else 0. */
PAVO_EXPORT int MOXOsapiMemory_isZero(const void *address, size_t length);
/* Logs the bytes 16 to a row, as hex and as characters. label may be NULL. */
PAVO_EXPORT void MOXOsapiMemory_hexdump(const char *label, const void *address, size_t length);

/* Not supported: logs an error and returns NULL. */
PAVO_EXPORT void *MOXOsapiHeapMemoryPerThread_getCurrent(void);
/* Does nothing. */
PAVO_EXPORT void MOXOsapiHeapMemoryPerThread_resetTss(void);

PAVO_END_C_DECLS
#endif
