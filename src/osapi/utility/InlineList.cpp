// The platform layer's intrusive doubly linked list.
#include "osapi/osapi_inlineList.h"

extern "C" {

void MOXOsapiInlineList_initialize(MOXOsapiInlineList *list) {
    list->head = nullptr;
    list->tail = nullptr;
}

void MOXOsapiInlineListNode_initialize(MOXOsapiInlineListNode *node) {
    node->next = nullptr;
    node->prev = nullptr;
}

void MOXOsapiInlineList_addNodeToBack(MOXOsapiInlineList *list, MOXOsapiInlineListNode *node) {
    node->next = nullptr;
    if (list->tail != nullptr) {
        node->prev = list->tail;
        list->tail->next = node;
        list->tail = node;
    } else {
        node->prev = nullptr;
        list->head = node;
        list->tail = node;
    }
}

void MOXOsapiInlineList_addNodeToFront(MOXOsapiInlineList *list, MOXOsapiInlineListNode *node) {
    node->prev = nullptr;
    if (list->head != nullptr) {
        node->next = list->head;
        list->head->prev = node;
        list->head = node;
    } else {
        node->next = nullptr;
        list->head = node;
        list->tail = node;
    }
}

void MOXOsapiInlineList_removeNode(MOXOsapiInlineList *list, MOXOsapiInlineListNode *node) {
    if (node->next == nullptr && node->prev == nullptr) {
        // The only node of a list is its head and tail; any other
        // neighbourless node is in no list.
        if (list->tail == node) {
            list->head = nullptr;
            list->tail = nullptr;
        }
        return;
    }
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else if (list->head == node)
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else if (list->tail == node)
        list->tail = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}

int MOXOsapiInlineList_containsNode(const MOXOsapiInlineList *list,
                                    const MOXOsapiInlineListNode *node) {
    return node->next != nullptr || node->prev != nullptr || list->tail == node;
}

} // extern "C"
