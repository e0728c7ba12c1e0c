/* osapi/osapi_heapMonitor.h: heap monitoring. While it is enabled every block
 * with a header carries a record of its size, id, allocation time, allocating
 * function and type, buffer-pool origin and the topic, function and activity
 * the allocating thread worked for; running totals are kept and all live
 * blocks can be written to a comma-separated snapshot file, plain or
 * zlib-compressed. Enable it before the library allocates anything: only
 * blocks allocated while it is on have headers. */
#ifndef osapi_heapMonitor_h
#define osapi_heapMonitor_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_inlineList.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_OSAPI_HEAP_SNAPSHOT_MODE_PLAIN 1
#define MOX_OSAPI_HEAP_SNAPSHOT_MODE_COMPRESSED 2
#define MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_TOPIC_NAME 0x1
#define MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_FUNCTION_NAME 0x2
#define MOX_OSAPI_HEAP_SNAPSHOT_COLUMN_ACTIVITY_CONTEXT 0x4
#define MOX_OSAPI_HEAP_SNAPSHOT_COLUMNS_DEFAULT 0x7

struct MOXOsapiHeapMonitoringParams {
    int32_t snapshotMode;    /* 1 plain text, 2 compressed */
    int32_t snapshotColumns; /* bit set of the optional columns */
};

/* Seven values, in this order. */
struct MOXOsapiHeapStats {
    int64_t currentUsage; /* requested bytes of monitored live blocks */
    int64_t byteTotal;    /* plus headers, padding and blocks without header */
    int64_t highWaterMark;
    int64_t lowWaterMark;
    int64_t allocationCount;
    int64_t releaseCount;
    int64_t nextBlockId;
};

/* A name shared by the records of all blocks that carry it. */
struct MOXOsapiHeapMonitoringString {
    struct MOXOsapiInlineListNode node;
    int64_t referenceCount;
    char *text;
};

/* The monitoring record of one block. */
struct MOXOsapiHeapBlockInfo {
    struct MOXOsapiInlineListNode node;
    uint64_t size;
    uint64_t blockId;
    struct MOXNtpTime allocationTime;
    const char *functionName; /* the allocator's constant texts */
    const char *typeName;
    int poolAlloc;
    int poolBufferCount;
    int poolBufferSize;
    struct MOXOsapiHeapMonitoringString *topicName;
    struct MOXOsapiHeapMonitoringString *contextFunctionName;
    struct MOXOsapiHeapMonitoringString *activityContext;
};

/* Pushed on the calling thread's heap-context stack by code that allocates
 * on behalf of something (buffer pools push {1, count, size}). */
struct MOXOsapiHeapContextEntry {
    int poolAlloc;
    int poolBufferCount;
    int poolBufferSize;
    const char *topicName; /* NULL when not set */
    const char *functionName;
};

/* 1 when monitoring is on afterwards. Refused once a traceable block lives. */
PAVO_EXPORT int MOXOsapiHeap_enableMonitoring(void);
PAVO_EXPORT int
MOXOsapiHeap_enableMonitoringWithParams(const struct MOXOsapiHeapMonitoringParams *params);
/* Switches monitoring off only when no block with a header is alive. */
PAVO_EXPORT void MOXOsapiHeap_disableMonitoring(void);
/* While paused, new blocks get headers but no record and change no value. */
PAVO_EXPORT int MOXOsapiHeap_pauseMonitoring(void);
PAVO_EXPORT int MOXOsapiHeap_resumeMonitoring(void);
/* Without monitoring only nextBlockId is written (0). */
PAVO_EXPORT void MOXOsapiHeap_statGet(struct MOXOsapiHeapStats *stats);
/* Clears all but the byte total and the next block id. */
PAVO_EXPORT void MOXOsapiHeap_statReset(void);
/* address is a block of this heap. 1 with its id and requested size. */
PAVO_EXPORT int MOXOsapiHeap_blockInfoGet(void *address, uint64_t *blockId, uint64_t *size);
PAVO_EXPORT int64_t MOXIsapiHeapGlobals_getMemCurrentIncludingHeaders(void);
/* Writes the totals and, with printBlocks, one line per live block. Other
 * threads' allocations wait while it writes. 1 on success. */
PAVO_EXPORT int MOXOsapiHeap_snapshot(const char *path, int printBlocks, const char *caption);

/* The calling thread's heap context merged into *entry: 1 with one, else 0. */
PAVO_EXPORT int MOXOsapiHeapContext_mergeEntries(struct MOXOsapiHeapContextEntry *entry);
PAVO_EXPORT void MOXOsapiHeapContext_resetEntry(struct MOXOsapiHeapContextEntry *entry);

/* Attributes the calling thread's allocations to a test function. */
PAVO_EXPORT int MOXOsapiHeapContextScope_enterTestFunction(const char *functionName);
PAVO_EXPORT void MOXOsapiHeapContextScope_leaveTestFunction(void);
PAVO_EXPORT void MOXOsapiHeapContextScope_finalizeTestSupport(void);

PAVO_END_C_DECLS
#endif
