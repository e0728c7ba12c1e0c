// Diagnostic snapshots of hashed skiplists.
#include "log/RedaLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_hashedSkiplist.h"
#include "reda/reda_string.h"
#include "string/BarePrint.h"

extern "C" {

// Takes a snapshot of a hashed skiplist, with one nested snapshot per bucket, then prints or frees
// it. The bucket count is copied into the snapshot, so printing and freeing work from that copy
// and the list address is only printed, never followed. Filling is all or nothing: a failure
// releases the nested snapshots already made, leaving the caller just its own structure. No lock
// is taken here, so the totals agree with the buckets only if the list does not change meanwhile.
struct REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_get(struct REDAHashedSkiplist *self,
                                                          struct REDAHashedSkiplistInfo *info) {
    info->list = self;
    info->nodeCount = self->nodeCount;
    info->bucketCount = self->bucketCount;
    info->bucketInfos = nullptr;
    if (!MOXOsapiHeap_allocateArray(&info->bucketInfos, self->bucketCount,
                                    struct REDASkiplistInfo *)) {
        return nullptr;
    }
    long long memory = 32;
    for (int b = 0; b < self->bucketCount; ++b) {
        info->bucketInfos[b] = REDASkiplistInfo_new(self->buckets[b]);
        if (info->bucketInfos[b] == nullptr) {
            // Entry b is the one that failed, so only the entries before it are released.
            for (int i = 0; i < b; ++i) {
                REDASkiplistInfo_delete(info->bucketInfos[i]);
            }
            MOXOsapiHeap_freeArray(info->bucketInfos);
            info->bucketInfos = nullptr;
            return nullptr;
        }
        memory += info->bucketInfos[b]->memory;
    }
    // The sum is kept in 64 bits and capped to fit an int: two buckets of 0x60000000 bytes add up
    // to 0xC0000020 with the starting 32, and 0x7FFFFFFF is reported.
    info->memory = memory > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(memory);
    return info;
}

struct REDAHashedSkiplistInfo *REDAHashedSkiplistInfo_new(struct REDAHashedSkiplist *self) {
    REDAHashedSkiplistInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDAHashedSkiplistInfo)) {
        return nullptr;
    }
    if (REDAHashedSkiplistInfo_get(self, info) == nullptr) {
        // Only the structure is left to free, because the failed fill has already released its
        // array.
        MOXOsapiHeap_freeStructure(info);
        return nullptr;
    }
    return info;
}

void REDAHashedSkiplistInfo_delete(struct REDAHashedSkiplistInfo *info) {
    if (info == nullptr) {
        return;
    }
    if (info->bucketInfos != nullptr) {
        for (int b = 0; b < info->bucketCount; ++b) {
            REDASkiplistInfo_delete(info->bucketInfos[b]);
        }
        MOXOsapiHeap_freeArray(info->bucketInfos);
    }
    MOXOsapiHeap_freeStructure(info);
}

void REDAHashedSkiplistInfo_print(const struct REDAHashedSkiplistInfo *info, int indent) {
    REDAString_printSpace(indent);
    REDAPrint_bare("HASHEDSKIPLISTINFO FOR LIST 0x%p\n", static_cast<void *>(info->list));
    REDAString_printSpace(indent);
    REDAPrint_bare("  number of nodes        : %d\n", info->nodeCount);
    REDAString_printSpace(indent);
    REDAPrint_bare("  number of buckets      : %d\n", info->bucketCount);
    REDAString_printSpace(indent);
    REDAPrint_bare("    (nodes@bucket :");
    for (int b = 0; b < info->bucketCount; ++b) {
        const int nodes = info->bucketInfos[b]->nodeCount;
        // Empty buckets are left out: 3 nodes in bucket 0 and 1 in bucket 4 print as " 3@0 1@4".
        if (nodes > 0) {
            REDAPrint_bare(" %d@%d", nodes, b);
        }
    }
    REDAPrint_bare(")\n");
    REDAString_printSpace(indent);
    REDAPrint_bare("  memory consumption     : %d bytes (list overhead and current nodes)\n",
                   info->memory);
}

} // extern "C"
