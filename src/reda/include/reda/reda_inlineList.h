/* reda/reda_inlineList.h: the intrusive doubly linked list and tree. A node is
 * embedded in the record it links; linking never allocates. The list has no
 * lock: steps ending in EA run under the area that guards the list. A
 * zero-filled list is empty and a zero-filled node is unlinked. */
#ifndef reda_inlineList_h
#define reda_inlineList_h
#include "osapi/osapi_export.h"
#include "reda/reda_weakReference.h"
#include <stddef.h>
PAVO_BEGIN_C_DECLS

struct REDAInlineList;

struct REDAInlineListNode {
    struct REDAInlineList *list;     /* NULL while unlinked */
    struct REDAInlineListNode *next; /* NULL for the last node */
    /* the predecessor; the list's sentinel (the list itself) for the first node */
    struct REDAInlineListNode *prev;
};

struct REDAInlineList {
    struct REDAInlineListNode sentinel; /* next is the head; list and prev unused */
    struct REDAInlineListNode *tail;
    int size;
    void *userData; /* free for the list's owner */
};

/* A list node followed by a weak reference to a table record. */
struct REDAInlineListWRNode {
    struct REDAInlineListNode node;
    struct REDAWeakReference weakReference;
};

/* One tree node: its link among its parent's children and its own children. */
struct REDAInlineTree {
    struct REDAInlineListNode asChild;
    void *word; /* zero after init; unused by the tree steps */
    struct REDAInlineList children;
};

#define REDA_INLINE_LIST_NODE_INITIALIZER                                                          \
    { NULL, NULL, NULL }
#define REDA_INLINE_LIST_EMPTY                                                                     \
    { REDA_INLINE_LIST_NODE_INITIALIZER, NULL, 0, NULL }

static inline void REDAInlineList_initialize(struct REDAInlineList *list) {
    list->sentinel.list = NULL;
    list->sentinel.next = NULL;
    list->sentinel.prev = NULL;
    list->tail = NULL;
    list->size = 0;
    list->userData = NULL;
}

static inline struct REDAInlineListNode *
REDAInlineList_getFirst(const struct REDAInlineList *list) {
    return list->sentinel.next;
}

static inline struct REDAInlineListNode *REDAInlineList_getLast(const struct REDAInlineList *list) {
    return list->tail;
}

static inline int REDAInlineList_getSize(const struct REDAInlineList *list) {
    return list->size;
}

static inline struct REDAInlineListNode *
REDAInlineListNode_getNext(const struct REDAInlineListNode *node) {
    return node->next;
}

/* For the first node this is the list's sentinel: a backward walk stops when
 * the result equals the list's address. */
static inline struct REDAInlineListNode *
REDAInlineListNode_getPrev(const struct REDAInlineListNode *node) {
    return node->prev;
}

/* The node must be unlinked. */
static inline void REDAInlineList_addNodeToFrontEA(struct REDAInlineList *list,
                                                   struct REDAInlineListNode *node) {
    node->list = list;
    node->next = list->sentinel.next;
    node->prev = &list->sentinel;
    if (list->sentinel.next != NULL) {
        list->sentinel.next->prev = node;
    } else {
        list->tail = node;
    }
    list->sentinel.next = node;
    ++list->size;
}

/* The node must be unlinked. */
static inline void REDAInlineList_addNodeToBackEA(struct REDAInlineList *list,
                                                  struct REDAInlineListNode *node) {
    if (list->tail == NULL) {
        REDAInlineList_addNodeToFrontEA(list, node);
        return;
    }
    node->list = list;
    list->tail->next = node;
    node->prev = list->tail;
    node->next = NULL;
    list->tail = node;
    ++list->size;
}

/* Links node in front of before, which must be linked in list. */
static inline void REDAInlineList_addNodeBeforeEA(struct REDAInlineList *list,
                                                  struct REDAInlineListNode *node,
                                                  struct REDAInlineListNode *before) {
    (void)list;
    node->list = before->list;
    node->next = before;
    node->prev = before->prev;
    before->prev->next = node;
    before->prev = node;
    ++before->list->size;
}

/* The node must be linked in this list. */
static inline void REDAInlineList_removeNodeEA(struct REDAInlineList *list,
                                               struct REDAInlineListNode *node) {
    if (list->tail == node) {
        list->tail = node->prev == &list->sentinel ? NULL : node->prev;
    }
    if (node->prev != NULL) {
        node->prev->next = node->next;
    }
    if (node->next != NULL) {
        node->next->prev = node->prev;
    }
    --node->list->size;
    node->list = NULL;
    node->next = NULL;
    node->prev = NULL;
}

/* Returns NULL when no record could be allocated. */
PAVO_EXPORT struct REDAInlineList *REDAInlineList_new(void);
/* Frees the record; the nodes are the caller's. NULL is ignored. */
PAVO_EXPORT void REDAInlineList_delete(struct REDAInlineList *list);
/* Moves node from the from list to the back (or front) of the to list and
 * returns the node that followed it in the from list. */
PAVO_EXPORT struct REDAInlineListNode *
REDAInlineList_moveNodeToList(struct REDAInlineList *to, struct REDAInlineList *from,
                              struct REDAInlineListNode *node);
PAVO_EXPORT struct REDAInlineListNode *
REDAInlineList_moveNodeToListFront(struct REDAInlineList *to, struct REDAInlineList *from,
                                   struct REDAInlineListNode *node);
/* The to list then begins with the from list's nodes in reverse order. */
PAVO_EXPORT void REDAInlineList_moveAllNodesToListFront(struct REDAInlineList *to,
                                                        struct REDAInlineList *from);
/* Moves up to count nodes, in order, from the front of from to the back of to;
 * the count is taken as unsigned, so a negative count moves every node. */
PAVO_EXPORT void REDAInlineList_moveFrontNodesToList(struct REDAInlineList *to,
                                                     struct REDAInlineList *from, int count);

static inline void REDAInlineTree_init(struct REDAInlineTree *tree) {
    tree->asChild.list = NULL;
    tree->asChild.next = NULL;
    tree->asChild.prev = NULL;
    tree->word = NULL;
    REDAInlineList_initialize(&tree->children);
}

static inline struct REDAInlineTree *REDAInlineTree_fromLink(struct REDAInlineListNode *link) {
    return (struct REDAInlineTree *)(void *)((char *)link -
                                             offsetof(struct REDAInlineTree, asChild));
}

static inline struct REDAInlineTree *
REDAInlineTree_getFirstChild(const struct REDAInlineTree *tree) {
    struct REDAInlineListNode *first = tree->children.sentinel.next;
    return first == NULL ? NULL : REDAInlineTree_fromLink(first);
}

static inline struct REDAInlineTree *
REDAInlineTree_getNextSibling(const struct REDAInlineTree *tree) {
    struct REDAInlineListNode *next = tree->asChild.next;
    return next == NULL ? NULL : REDAInlineTree_fromLink(next);
}

static inline struct REDAInlineTree *REDAInlineTree_getParent(const struct REDAInlineTree *tree) {
    struct REDAInlineList *list = tree->asChild.list;
    return list == NULL
               ? NULL
               : (struct REDAInlineTree *)(void *)((char *)list -
                                                   offsetof(struct REDAInlineTree, children));
}

static inline int REDAInlineTree_getChildCount(const struct REDAInlineTree *tree) {
    return tree->children.size;
}

static inline int REDAInlineTree_isTop(const struct REDAInlineTree *tree) {
    return REDAInlineTree_getParent(tree) == NULL;
}

static inline int REDAInlineTree_isLeaf(const struct REDAInlineTree *tree) {
    return REDAInlineTree_getFirstChild(tree) == NULL;
}

/* The child becomes the parent's last child. */
static inline void REDAInlineTree_addChildEA(struct REDAInlineTree *parent,
                                             struct REDAInlineTree *child) {
    REDAInlineList_addNodeToBackEA(&parent->children, &child->asChild);
}

static inline void REDAInlineTree_removeChildEA(struct REDAInlineTree *parent,
                                                struct REDAInlineTree *child) {
    REDAInlineList_removeNodeEA(&parent->children, &child->asChild);
}

PAVO_END_C_DECLS
#endif
