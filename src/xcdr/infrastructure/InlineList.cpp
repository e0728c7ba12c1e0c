// The intrusive doubly linked list of the xcdr module.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"

extern "C" {

void MOXXCdrInlineList_initialize(struct MOXXCdrInlineList *list) {
    list->first = nullptr;
    list->last = nullptr;
}

void MOXXCdrInlineListNode_initialize(struct MOXXCdrInlineListNode *node) {
    node->next = nullptr;
    node->prev = nullptr;
}

struct MOXXCdrInlineList *MOXXCdrInlineList_new(void) {
    struct MOXXCdrInlineList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct MOXXCdrInlineList)) {
        struct MOXXCdrLogParam p;
        std::memset(&p, 0, sizeof(p));
        p.kind = MOX_XCDR_LOG_PARAM_INT;
        p.intValue = static_cast<int32_t>(sizeof(struct MOXXCdrInlineList));
        MOXXCdrLog_logWithParams("xcdr.1.0/srcC/infrastructure/InlineList", __func__, 106,
                                 MOX_XCDR_LOG_LEVEL_ERROR, MOX_XCDR_LOG_KIND_OUT_OF_HEAP_STRUCT, 1,
                                 &p);
        return nullptr;
    }
    MOXXCdrInlineList_initialize(list);
    return list;
}

void MOXXCdrInlineList_addNodeToBack(struct MOXXCdrInlineList *list,
                                     struct MOXXCdrInlineListNode *node) {
    if (list->last != nullptr) {
        node->prev = list->last;
        list->last->next = node;
        list->last = node;
    } else {
        list->first = node;
        list->last = node;
        node->prev = nullptr;
    }
    node->next = nullptr;
}

void MOXXCdrInlineList_removeNode(struct MOXXCdrInlineList *list,
                                  struct MOXXCdrInlineListNode *node) {
    if (node->next == nullptr && node->prev == nullptr) {
        // Only the sole node of a list is detached-looking while linked.
        if (list->first == node) {
            list->first = nullptr;
            list->last = nullptr;
        }
        return;
    }
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    }
    if (list->last == node) {
        list->last = node->prev;
    }
    if (list->first == node) {
        list->first = node->next;
    }
    node->next = nullptr;
    node->prev = nullptr;
}

void MOXXCdrInlineList_finalize(struct MOXXCdrInlineList *list) {
    while (list->first != nullptr) {
        MOXXCdrInlineList_removeNode(list, list->first);
    }
}

void MOXXCdrInlineList_delete(struct MOXXCdrInlineList *list) {
    if (list == nullptr) {
        return;
    }
    MOXXCdrInlineList_finalize(list);
    MOXOsapiHeap_freeStructure(list);
}

} // extern "C"
