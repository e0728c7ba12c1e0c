// The functions of the inline list; the linking steps are inline in the header.
#include "reda/reda_inlineList.h"

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

extern "C" {

// Allocates and frees list heads and moves nodes between lists by relinking them, with no node
// allocated or copied. The bulk moves repeat the single-node moves, which return the node's old
// successor so that a caller can keep walking the source list.
struct REDAInlineList *REDAInlineList_new(void) {
    REDAInlineList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct REDAInlineList)) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, REDA_SUBMODULE_MASK_INLINE_LIST,
                                   &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                   "REDAInlineList (%lu bytes)\n",
                                   static_cast<unsigned long>(sizeof(REDAInlineList)));
        return nullptr;
    }
    return list;
}

// Releases the list structure alone; nodes still linked are not visited, so their owner must deal
// with them.
void REDAInlineList_delete(struct REDAInlineList *list) {
    MOXOsapiHeap_freeStructure(list);
}

struct REDAInlineListNode *REDAInlineList_moveNodeToList(struct REDAInlineList *to,
                                                         struct REDAInlineList *from,
                                                         struct REDAInlineListNode *node) {
    // Read before the move, because linking the node into the other list changes its next pointer.
    REDAInlineListNode *next = node->next;
    REDAInlineList_removeNodeEA(from, node);
    REDAInlineList_addNodeToBackEA(to, node);
    return next;
}

struct REDAInlineListNode *REDAInlineList_moveNodeToListFront(struct REDAInlineList *to,
                                                              struct REDAInlineList *from,
                                                              struct REDAInlineListNode *node) {
    REDAInlineListNode *next = node->next;
    REDAInlineList_removeNodeEA(from, node);
    REDAInlineList_addNodeToFrontEA(to, node);
    return next;
}

// Reverses the moved nodes, since each goes in front of the one before: from A, B, C and to X
// gives C, B, A, X.
void REDAInlineList_moveAllNodesToListFront(struct REDAInlineList *to,
                                            struct REDAInlineList *from) {
    REDAInlineListNode *node = from->sentinel.next;
    while (node != nullptr) {
        node = REDAInlineList_moveNodeToListFront(to, from, node);
    }
}

void REDAInlineList_moveFrontNodesToList(struct REDAInlineList *to, struct REDAInlineList *from,
                                         int count) {
    // A negative count becomes a huge unsigned limit, so -1 moves every node; 0 moves none.
    const unsigned int limit = static_cast<unsigned int>(count);
    for (unsigned int moved = 0; moved < limit && from->sentinel.next != nullptr; ++moved) {
        // Taking the front and appending at the back keeps the order: count 2 with A, B, C leaves
        // C behind.
        REDAInlineList_moveNodeToList(to, from, from->sentinel.next);
    }
}

} // extern "C"
