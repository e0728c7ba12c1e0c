// Diagnostic snapshots of skiplists.
#include "log/RedaLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_skiplist.h"
#include "reda/reda_string.h"
#include "string/BarePrint.h"

extern "C" {

// Takes a one-time snapshot of a skiplist's shape and prints it as indented text. The snapshot
// walks the level-0 chain once, counting nodes by level and adding up their estimated bytes.
// Printing uses only those saved numbers and shows the list pointer as an address, so it does not
// reflect later changes to the list.
struct REDASkiplistInfo *REDASkiplistInfo_new(struct REDASkiplist *list) {
    REDASkiplistInfo *info = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&info, struct REDASkiplistInfo)) {
        return nullptr;
    }
    const int maximumLevel = list->description->maximumLevel;
    info->list = list;
    info->nodeCount = list->count;
    info->topLevel = list->topLevel;
    info->maximumLevel = maximumLevel;
    long long memory = 104 + 8LL * maximumLevel;
    for (REDASkiplistNode *node = list->head->forward[0]; node != nullptr;
         node = node->forward[0]) {
        ++info->nodesPerLevel[node->level];
        // A node at level 2 adds 8 * (2 + 4) = 48 bytes. The sum is 64-bit and capped when stored
        // as int.
        memory += 8LL * (node->level + 4);
    }
    info->memory = memory > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(memory);
    return info;
}

void REDASkiplistInfo_delete(struct REDASkiplistInfo *info) {
    MOXOsapiHeap_freeStructure(info);
}

void REDASkiplistInfo_print(const struct REDASkiplistInfo *info, int indent) {
    REDAString_printSpace(indent);
    REDAPrint_bare("SKIPLISTINFO FOR LIST 0x%p\n", static_cast<void *>(info->list));
    REDAString_printSpace(indent);
    REDAPrint_bare("  number of nodes        : %d\n", info->nodeCount);
    REDAString_printSpace(indent);
    REDAPrint_bare("    (nodes@level :");
    for (int level = 0; level <= info->topLevel; ++level) {
        REDAPrint_bare(" %d@%d", info->nodesPerLevel[level], level);
    }
    // With topLevel 2 and maximumLevel 5 the line ends in "... 0@5".
    if (info->topLevel < info->maximumLevel) {
        REDAPrint_bare(" ... 0@%d", info->maximumLevel);
    }
    REDAPrint_bare(")\n");
    REDAString_printSpace(indent);
    REDAPrint_bare("  memory consumption     : %d bytes (list overhead and current nodes)\n",
                   info->memory);
}

} // extern "C"
