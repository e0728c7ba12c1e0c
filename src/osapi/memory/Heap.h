// Private to the heap and its monitoring: what the allocation and release
// paths hand to the monitoring bookkeeping while it is enabled.
#ifndef osapi_memory_Heap_h
#define osapi_memory_Heap_h
#include "osapi/osapi_heap.h"

#include <cstdint>

// Installed by heap monitoring while it is enabled (NULL otherwise). The heap
// calls these without any lock of its own held, except that a reallocation
// calls releaseBlock and newBlock under the heap's block-set lock.
struct MOXOsapiHeapMonitorHooksI {
    // A new block with header: sets header->blockInfo unless paused.
    void (*newBlock)(struct MOXOsapiHeapHeader *header, void *userAddress, size_t size,
                     const char *functionName, const char *typeName);
    // A monitored block (header->blockInfo != NULL) goes away. On a
    // reallocation header has already moved and userAddress is the old user
    // address: use both for arithmetic only.
    void (*releaseBlock)(struct MOXOsapiHeapHeader *header, void *userAddress);
    // Blocks without header change the byte total by this amount.
    void (*addBytes)(int64_t delta);
};

extern "C" {
extern const struct MOXOsapiHeapMonitorHooksI *MOXOsapiHeap_g_monitorHooks;

// Traceable blocks alive (header modes 0 and 2); monitoring may be enabled
// only while this is 0.
int64_t MOXOsapiHeap_getTraceableCountI(void);
// Forgets the data-segment limit so that the next allocation reads it again.
void MOXOsapiHeap_resetLimitI(void);
}

#endif
