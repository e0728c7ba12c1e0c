// Name and wide-string buffers of the TypeObject records.
#include "cdr/cdr_typeObject.h"
#include "osapi/osapi_heap.h"

extern "C" {

PAVO_EXPORT char *CdrTypeObjectInfrastructure_stringAlloc(uint64_t n) {
    if (n >= SIZE_MAX) {
        return nullptr;
    }
    char *block = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&block), static_cast<size_t>(n) + 1, -1, 0, 0,
            "MOXOsapiHeap_allocateString", MOX_OSAPI_HEAP_KIND_STRING, "char")) {
        return nullptr;
    }
    return block;
}

PAVO_EXPORT MOXCdrWchar *CdrTypeObjectInfrastructure_wstringAlloc(uint32_t n) {
    if (n == UINT32_MAX) {
        return nullptr; // n + 1 characters do not fit the 32-bit count
    }
    const uint64_t bytes = (static_cast<uint64_t>(n) + 1) * sizeof(MOXCdrWchar);
    MOXCdrWchar *block = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(
            reinterpret_cast<void **>(&block), static_cast<size_t>(bytes), -1, 0, 0,
            "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "DDS_Wchar")) {
        return nullptr;
    }
    return block;
}
}
