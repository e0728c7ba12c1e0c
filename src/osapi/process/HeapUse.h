// Typed call-site forms over the tracked heap for this area's sources.
#ifndef osapi_process_HeapUse_h
#define osapi_process_HeapUse_h
#include "osapi/osapi_heap.h"
#include <stddef.h>

namespace pavo::osapi::heap {

template <typename T> inline bool allocStruct(T **p, const char *typeName) {
    return MOXOsapiHeap_reallocateMemoryInternal(reinterpret_cast<void **>(p), sizeof(T), -1, 0, 0,
                                                 "MOXOsapiHeap_allocateStructure",
                                                 MOX_OSAPI_HEAP_KIND_STRUCTURE, typeName) != 0;
}

template <typename T> inline void freeStruct(T *p) {
    MOXOsapiHeap_freeMemoryInternal(p, 0, "MOXOsapiHeap_freeStructure",
                                    MOX_OSAPI_HEAP_KIND_STRUCTURE, -1);
}

// Allocates (p NULL) or resizes an array of count elements.
template <typename T> inline bool reallocArray(T **p, size_t count, const char *typeName) {
    const int resize = *p != nullptr ? 1 : 0;
    return MOXOsapiHeap_reallocateMemoryInternal(
               reinterpret_cast<void **>(p), sizeof(T) * count, -1, resize, 0,
               resize ? "MOXOsapiHeap_reallocateArray" : "MOXOsapiHeap_allocateArray",
               MOX_OSAPI_HEAP_KIND_ARRAY, typeName) != 0;
}

template <typename T> inline void freeArray(T *p) {
    MOXOsapiHeap_freeMemoryInternal(p, 0, "MOXOsapiHeap_freeArray", MOX_OSAPI_HEAP_KIND_ARRAY, -1);
}

// Plain blocks, optionally without the tracking header; a header-less block
// is released with its size.
inline void *plainAlloc(size_t size, bool withoutHeader) {
    return withoutHeader ? MOXOsapiHeap_mallocWithoutHeapHeader(size) : MOXOsapiHeap_malloc(size);
}

inline void plainFree(void *p, bool withoutHeader, size_t size) {
    if (p == nullptr) {
        return;
    }
    if (withoutHeader) {
        MOXOsapiHeap_freeMemoryInternal(p, 1, "MOXOsapiHeap_free", MOX_OSAPI_HEAP_KIND_MALLOC,
                                        static_cast<int64_t>(size));
    } else {
        MOXOsapiHeap_free(p);
    }
}

} // namespace pavo::osapi::heap
#endif
