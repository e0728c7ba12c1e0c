// Private to heap monitoring: the record and name-string operations that the
// monitor hooks run. Every one expects the monitoring mutex to be held.
#ifndef osapi_memory_HeapMonitor_h
#define osapi_memory_HeapMonitor_h
#include "memory/Heap.h"
#include "osapi/osapi_heapMonitor.h"

extern "C" {
struct MOXOsapiHeapMonitoringString *MOXOsapiHeap_assertMonitoringStringRef(const char *text);
void MOXOsapiHeap_removeMonitoringStringRef(struct MOXOsapiHeapMonitoringString *string);
void MOXOsapiHeapBlockInfo_initialize(struct MOXOsapiHeapBlockInfo *info);
// 1 when the block got a record; context is used when hasContext is set,
// activity (quoted text or empty) when not empty.
int MOXOsapiHeapHeader_addBlockInfo(struct MOXOsapiHeapHeader *header, size_t size,
                                    const char *functionName, const char *typeName,
                                    const struct MOXOsapiHeapContextEntry *context, int hasContext,
                                    const char *activity);
void MOXOsapiHeapHeader_removeBlockInfo(struct MOXOsapiHeapHeader *header);
}

#endif
