/* reda/reda_skiplist.h: an ordered set of unique keys. The list has no lock:
 * every operation ending in EA runs under the exclusive area its owner chose.
 * One writer may work beside readers that follow forward links without a
 * lock: a node is fully linked before it is published, removal leaves the
 * removed node's own links intact, and removal never frees a node (the caller
 * frees it with REDASkiplist_deleteNode once no reader can stand on it).
 *
 * Navigation needs no function: the first node is head->forward[0], the next
 * node->forward[0], the previous node->backward (the head when there is
 * none); last and count are read from the list. */
#ifndef reda_skiplist_h
#define reda_skiplist_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define REDA_SKIPLIST_MAX_LEVEL 31
#define REDA_SKIPLIST_SIGNATURE 0x7344

struct REDASkiplistNode {
    void *userData; /* the caller's record, also the key; NULL ends a search */
    int8_t level;   /* the node has forward links 0 to level */
    uint8_t tag;
    int32_t bucket;                      /* the hashed skiplist's bucket index, else 0 */
    struct REDASkiplistNode *backward;   /* previous node at level 0; the head for the first */
    struct REDASkiplistNode *forward[1]; /* level + 1 entries; NULL at the end */
};

/* Bytes of a node of the given level. */
#define REDASkiplistNode_getSize(level)                                                            \
    (sizeof(struct REDASkiplistNode) + (size_t)(level) * sizeof(struct REDASkiplistNode *))

/* Negative when the node's key sorts before key, 0 when equal. */
typedef int (*REDASkiplistCompareFunction)(const void *nodeUserData, const void *key);
typedef int (*REDASkiplistCompareWithParamFunction)(const void *nodeUserData, const void *key,
                                                    void *param);
typedef void *(*REDASkiplistCreateNodeFunction)(int8_t level, void *param);
typedef void (*REDASkiplistDeleteNodeFunction)(void *param, struct REDASkiplistNode *node);
/* Must return 0 to maximumLevel. */
typedef int8_t (*REDASkiplistLevelGeneratorFunction)(void *param, int8_t maximumLevel, int count);

/* May serve many lists; must outlive them. */
struct REDASkiplistDescription {
    REDASkiplistCreateNodeFunction createNode;
    void *createParam;
    REDASkiplistDeleteNodeFunction deleteNode;
    void *deleteParam;
    REDASkiplistLevelGeneratorFunction levelGenerator; /* NULL: binary distribution */
    void *generatorParam;
    int8_t maximumLevel; /* 0 to 31 */
};

struct REDASkiplist {
    int32_t signature; /* REDA_SKIPLIST_SIGNATURE once initialized */
    int32_t count;
    struct REDASkiplistNode *head;
    struct REDASkiplistNode *last; /* NULL when empty */
    struct REDASkiplistDescription *description;
    REDASkiplistCompareFunction compare;
    int8_t topLevel;
    REDASkiplistCompareWithParamFunction compareWithParam;
    void *compareParam;
    int32_t appendedCount;
    int32_t inlineCompare; /* 1 for the seven ordered-type compares */
};

struct MOXOsapiSemaphore;
struct REDAFastBufferPool;

/* The thread-safe default allocator's parameter. */
struct REDASkiplistDefaultAllocatorParameter {
    struct REDAFastBufferPool **poolArray; /* maximum level + 1 pools */
    struct MOXOsapiSemaphore *mutex;
};

struct REDASkiplistInfo {
    struct REDASkiplist *list;
    int nodeCount;
    int nodesPerLevel[REDA_SKIPLIST_MAX_LEVEL + 1];
    int topLevel;
    int maximumLevel;
    int memory; /* bytes of the record, the head and every node */
};

/* Lists. init and init_ex work on caller memory; 1 or 0. */
PAVO_EXPORT int REDASkiplist_init(struct REDASkiplist *list,
                                  struct REDASkiplistDescription *description,
                                  REDASkiplistCompareFunction compare, void *headUserData,
                                  int headBucket, int8_t headTag);
PAVO_EXPORT int REDASkiplist_init_ex(struct REDASkiplist *list,
                                     struct REDASkiplistDescription *description,
                                     REDASkiplistCompareWithParamFunction compare,
                                     void *compareParam, void *headUserData, int headBucket,
                                     int8_t headTag);
PAVO_EXPORT struct REDASkiplist *REDASkiplist_new(struct REDASkiplistDescription *description,
                                                  REDASkiplistCompareFunction compare,
                                                  void *headUserData, int headBucket,
                                                  int8_t headTag);
PAVO_EXPORT struct REDASkiplist *REDASkiplist_new_ex(struct REDASkiplistDescription *description,
                                                     REDASkiplistCompareWithParamFunction compare,
                                                     void *compareParam, void *headUserData,
                                                     int headBucket, int8_t headTag);
/* Deletes every node and the head; a second finalize does nothing. */
PAVO_EXPORT void REDASkiplist_finalize(struct REDASkiplist *list);
PAVO_EXPORT void REDASkiplist_delete(struct REDASkiplist *list);

/* Inserts userData unless a node with an equal key exists; *existed says which.
 * Returns the new or existing node, or NULL when no node could be allocated. */
PAVO_EXPORT struct REDASkiplistNode *REDASkiplist_assertNodeEA(struct REDASkiplist *list,
                                                               int *existed, void *userData,
                                                               int bucket, int8_t tag);
/* The caller guarantees the key is above every key in the list. */
PAVO_EXPORT struct REDASkiplistNode *
REDASkiplist_addNonExistingNodeAtEndEA(struct REDASkiplist *list, void *userData, int bucket,
                                       int8_t tag);
/* The unlinked node, still allocated, or NULL when no node has that key. */
PAVO_EXPORT struct REDASkiplistNode *REDASkiplist_removeNodeEA(struct REDASkiplist *list,
                                                               const void *key);
/* removeNodeEA of the first node, without a search: the unlinked node, or
 * NULL when the list is empty. */
PAVO_EXPORT struct REDASkiplistNode *REDASkiplist_removeFirstNodeEA(struct REDASkiplist *list);
/* Returns the node's memory; its user data is the caller's. NULL is ignored. */
PAVO_EXPORT void REDASkiplist_deleteNode(struct REDASkiplist *list, struct REDASkiplistNode *node);
PAVO_EXPORT void REDASkiplist_clearEA(struct REDASkiplist *list);
/* Internal: a node from the description with cleared links. */
struct REDASkiplistNode *REDASkiplistNode_new(struct REDASkiplist *list, int8_t level,
                                              void *userData, int bucket, int8_t tag);

/* Levels. */
PAVO_EXPORT int REDASkiplist_binaryDistribution(int maximumLevel, int count);
PAVO_EXPORT int REDASkiplist_getOptimumMaximumLevel(int expectedCount);
PAVO_EXPORT int REDASkiplist_getOptimumMaximumLevelWithLimit(int expectedCount, int limit);

/* Descriptions and allocators. Lists are finalized before their allocator is
 * deleted. */
PAVO_EXPORT void
REDASkiplistDescription_init(struct REDASkiplistDescription *description, int8_t maximumLevel,
                             REDASkiplistCreateNodeFunction createNode, void *createParam,
                             REDASkiplistDeleteNodeFunction deleteNode, void *deleteParam,
                             REDASkiplistLevelGeneratorFunction levelGenerator,
                             void *generatorParam);
PAVO_EXPORT int
REDASkiplistDescription_getMaximumLevel(const struct REDASkiplistDescription *description);
PAVO_EXPORT int REDASkiplist_newDefaultAllocator(struct REDASkiplistDescription *description,
                                                 int8_t maximumLevel, unsigned int initialCount);
PAVO_EXPORT void REDASkiplist_deleteDefaultAllocator(struct REDASkiplistDescription *description);
/* As above with a mutex around every get and return, so that lists under
 * different exclusive areas can share the allocator. */
PAVO_EXPORT int REDASkiplist_newDefaultAllocatorSafe(struct REDASkiplistDescription *description,
                                                     int8_t maximumLevel,
                                                     unsigned int initialCount);
PAVO_EXPORT void
REDASkiplist_deleteDefaultAllocatorSafe(struct REDASkiplistDescription *description);
PAVO_EXPORT void *REDASkiplistDefaultAllocator_createSkiplistNode(int8_t level, void *poolArray);
PAVO_EXPORT void REDASkiplistDefaultAllocator_destroySkiplistNode(void *poolArray,
                                                                  struct REDASkiplistNode *node);
PAVO_EXPORT void *REDASkiplistDefaultAllocator_createSkiplistNodeSafe(int8_t level, void *param);
PAVO_EXPORT void
REDASkiplistDefaultAllocator_destroySkiplistNodeSafe(void *param, struct REDASkiplistNode *node);

/* Info snapshots, printed as bare log lines. */
PAVO_EXPORT struct REDASkiplistInfo *REDASkiplistInfo_new(struct REDASkiplist *list);
PAVO_EXPORT void REDASkiplistInfo_delete(struct REDASkiplistInfo *info);
PAVO_EXPORT void REDASkiplistInfo_print(const struct REDASkiplistInfo *info, int indent);

PAVO_END_C_DECLS
#endif
