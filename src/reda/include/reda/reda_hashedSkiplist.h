/* reda/reda_hashedSkiplist.h: one ordered set spread over a fixed number of
 * skiplists (buckets) chosen by a hash of the key. Key order holds within a
 * bucket; a walk visits bucket 0 in key order, then bucket 1, and so on. No
 * lock: the owner's exclusive area guards all buckets together. */
#ifndef reda_hashedSkiplist_h
#define reda_hashedSkiplist_h
#include "osapi/osapi_export.h"
#include "reda/reda_skiplist.h"
PAVO_BEGIN_C_DECLS

/* Must return 0 to bucketCount - 1. */
typedef int (*REDAHashFunction)(const void *key, int bucketCount);

struct REDAHashDefinition {
    REDAHashFunction hashFunction; /* required when bucketCount > 3 */
    int bucketCount;               /* 3 or less means one bucket, no hashing */
};

struct REDAHashedSkiplist {
    struct REDASkiplist **buckets;
    REDAHashFunction hashFunction; /* NULL with a single bucket */
    int bucketCount;
    int nodeCount; /* nodes in all buckets */
};

struct REDAHashedSkiplistInfo {
    struct REDAHashedSkiplist *list;
    int nodeCount;
    int bucketCount;
    struct REDASkiplistInfo **bucketInfos;
    int memory;
};

/* Absolute value of the signed remainder of the wrapped 32-bit sum of the
 * key's first 1 to 5 words. */
PAVO_EXPORT int REDAHash_hashSimpleInt(const void *key, int bucketCount);
PAVO_EXPORT int REDAHash_hashSimpleDoubleInt(const void *key, int bucketCount);
PAVO_EXPORT int REDAHash_hashSimpleTripleInt(const void *key, int bucketCount);
PAVO_EXPORT int REDAHash_hashSimpleQuadInt(const void *key, int bucketCount);
PAVO_EXPORT int REDAHash_hashSimpleFiveInt(const void *key, int bucketCount);

/* Every bucket shares the description. NULL on failure. */
PAVO_EXPORT struct REDAHashedSkiplist *
REDAHashedSkiplist_new(struct REDASkiplistDescription *description,
                       REDASkiplistCompareFunction compare,
                       const struct REDAHashDefinition *definition);
/* Deletes every bucket list; node user data is not touched. NULL is ignored. */
PAVO_EXPORT void REDAHashedSkiplist_delete(struct REDAHashedSkiplist *self);
PAVO_EXPORT struct REDASkiplistNode *
REDAHashedSkiplist_assertNodeEA(struct REDAHashedSkiplist *self, int *existed, void *userData,
                                int8_t tag);
/* The unlinked node, to be freed with REDAHashedSkiplist_deleteNode, or NULL. */
PAVO_EXPORT struct REDASkiplistNode *
REDAHashedSkiplist_removeNodeEA(struct REDAHashedSkiplist *self, const void *key);
PAVO_EXPORT void REDAHashedSkiplist_deleteNode(struct REDAHashedSkiplist *self,
                                               struct REDASkiplistNode *node);
PAVO_EXPORT void REDAHashedSkiplist_clearEA(struct REDAHashedSkiplist *self);
/* Moves *position (a node, or the head of the bucket being left) to the first
 * node of the next non-empty bucket: 1, or 0 with *position NULL. */
PAVO_EXPORT int
REDAHashedSkiplist_gotoFirstNodeInNextBucketInternal(struct REDAHashedSkiplist *self,
                                                     struct REDASkiplistNode **position);

PAVO_EXPORT struct REDAHashedSkiplistInfo *
REDAHashedSkiplistInfo_new(struct REDAHashedSkiplist *self);
/* Fills info and returns it, or NULL. The bucket infos it allocates are
 * released by REDAHashedSkiplistInfo_delete, so info is a heap structure. */
PAVO_EXPORT struct REDAHashedSkiplistInfo *
REDAHashedSkiplistInfo_get(struct REDAHashedSkiplist *self, struct REDAHashedSkiplistInfo *info);
PAVO_EXPORT void REDAHashedSkiplistInfo_delete(struct REDAHashedSkiplistInfo *info);
PAVO_EXPORT void REDAHashedSkiplistInfo_print(const struct REDAHashedSkiplistInfo *info,
                                              int indent);

PAVO_END_C_DECLS
#endif
