/* osapi/osapi_inlineList.h: the platform layer's intrusive doubly linked
 * list. A node is embedded at the start of its element record, so a node
 * pointer is also the element pointer. The list owns nothing and has no lock:
 * its owner guards it. A node in no list has both pointers NULL. */
#ifndef osapi_inlineList_h
#define osapi_inlineList_h
#include "osapi/osapi_export.h"
PAVO_BEGIN_C_DECLS

typedef struct MOXOsapiInlineListNode {
    struct MOXOsapiInlineListNode *next;
    struct MOXOsapiInlineListNode *prev;
} MOXOsapiInlineListNode;

typedef struct MOXOsapiInlineList {
    struct MOXOsapiInlineListNode *head;
    struct MOXOsapiInlineListNode *tail;
} MOXOsapiInlineList;

PAVO_EXPORT void MOXOsapiInlineList_initialize(struct MOXOsapiInlineList *list);
PAVO_EXPORT void MOXOsapiInlineListNode_initialize(struct MOXOsapiInlineListNode *node);
/* The node must be in no list. */
PAVO_EXPORT void MOXOsapiInlineList_addNodeToBack(struct MOXOsapiInlineList *list,
                                                  struct MOXOsapiInlineListNode *node);
PAVO_EXPORT void MOXOsapiInlineList_addNodeToFront(struct MOXOsapiInlineList *list,
                                                   struct MOXOsapiInlineListNode *node);
/* Unlinks the node; a node in no list is left alone. */
PAVO_EXPORT void MOXOsapiInlineList_removeNode(struct MOXOsapiInlineList *list,
                                               struct MOXOsapiInlineListNode *node);
/* 1 when the node is linked; meaningful only for a node that is in this list
 * or in none. */
PAVO_EXPORT int MOXOsapiInlineList_containsNode(const struct MOXOsapiInlineList *list,
                                                const struct MOXOsapiInlineListNode *node);

PAVO_END_C_DECLS
#endif
