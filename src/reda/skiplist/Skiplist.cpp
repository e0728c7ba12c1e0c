// The skiplist: unique keys, per-node backward links, a known last node, and
// the seven ordered-type compares evaluated in place during searches.
#include "reda/reda_skiplist.h"

#include <cstring>

#include "log/RedaLog.h"
#include "log/log_common.h"
#include "orderedDataType/OrderedDataTypeInline.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"
#include "pavo/atomic.hpp"
#include "pavo/wrapping.hpp"
#include "reda/reda_orderedDataType.h"
#include "skiplist/SkiplistLinks.h"
#include "skiplist/SkiplistSubmodule.h"

namespace {

using pavo::reda::orderedDataType::compareWords;
using namespace pavo::reda::skiplist;

// Levels run from 0 to REDA_SKIPLIST_MAX_LEVEL inclusive, hence the extra slot. The predecessor
// arrays on the stack have this size, and chooseLevel keeps new levels within it.
constexpr int kLevels = REDA_SKIPLIST_MAX_LEVEL + 1;

// This list has to match the branches in search. A function named here but not there still works
// through list->compare, while one named there but not here never reaches its branch.
bool isInlineCompare(REDASkiplistCompareFunction f) {
    return f == REDAOrderedDataType_compareUInt || f == REDAOrderedDataType_compareDoubleUInt ||
           f == REDAOrderedDataType_compareTripleUInt || f == REDAOrderedDataType_compareQuadUInt ||
           f == REDAOrderedDataType_compareSixUInt || f == REDAOrderedDataType_comparePointer ||
           f == REDAOrderedDataType_compareQuadPointer;
}

// The node is meaningful to callers when found is true. Otherwise it may be null, or a neighbour
// of the key on either side.
struct SearchResult {
    REDASkiplistNode *node; // the node compared last
    bool found;
};

// Walks from the head down to level 0, recording the predecessor at each level.
template <typename Compare>
SearchResult searchWith(const REDASkiplist *list, const void *key, REDASkiplistNode **preds,
                        Compare compare) {
    REDASkiplistNode *node = list->head;
    // Together with result this remembers the latest comparison. A null link ends the level before
    // it is matched against compared, so the initial null is never taken for a known node.
    REDASkiplistNode *compared = nullptr;
    int result = 1;
    // Slots of preds above the current top level are left unset. A caller that links a higher node
    // has to fill them with raiseTopLevel first.
    for (int level = pavo::loadRelaxed(list->topLevel); level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = loadForward(node, level);
            // The node that stopped the level above stops this one too: its
            // comparison is known.
            if (next == nullptr || next->userData == nullptr || (next == compared && result >= 0)) {
                break;
            }
            // Equality stops the walk just as a greater key does, so the search still descends to
            // level 0 and finds the direct predecessor at each level, which removal needs. Looking
            // for 20 among 10 and 20, with 20 also on level 1: level 1 stops at 20, level 0 passes
            // 10, then compares 20 again and ends with result 0.
            result = compare(next->userData, key);
            compared = next;
            if (result >= 0) {
                break;
            }
            node = next;
        }
        preds[level] = node;
    }
    // The last comparison decides. If the walk moved past smaller nodes and then hit the end,
    // result is negative and the key is absent; in an empty list compared is still null.
    return {compared, compared != nullptr && result == 0};
}

// Picks the comparison once per search, so that searchWith is instantiated with a word compare
// known at compile time instead of calling through the list's pointer for each node.
SearchResult search(const REDASkiplist *list, const void *key, REDASkiplistNode **preds) {
    if (list->inlineCompare) {
        const REDASkiplistCompareFunction f = list->compare;
        if (f == REDAOrderedDataType_compareUInt) {
            return searchWith(list, key, preds, compareWords<uint32_t, 1>);
        }
        if (f == REDAOrderedDataType_compareDoubleUInt) {
            return searchWith(list, key, preds, compareWords<uint32_t, 2>);
        }
        if (f == REDAOrderedDataType_compareTripleUInt) {
            return searchWith(list, key, preds, compareWords<uint32_t, 3>);
        }
        if (f == REDAOrderedDataType_compareQuadUInt) {
            return searchWith(list, key, preds, compareWords<uint32_t, 4>);
        }
        if (f == REDAOrderedDataType_compareSixUInt) {
            return searchWith(list, key, preds, compareWords<uint32_t, 6>);
        }
        if (f == REDAOrderedDataType_comparePointer) {
            return searchWith(list, key, preds, compareWords<uint64_t, 1>);
        }
        if (f == REDAOrderedDataType_compareQuadPointer) {
            return searchWith(list, key, preds, compareWords<uint64_t, 4>);
        }
    }
    // REDASkiplist_init sets compareWithParam to null and REDASkiplist_init_ex sets compare to
    // null, so this test tells which of the two the list was built with.
    if (list->compareWithParam != nullptr) {
        return searchWith(list, key, preds, [list](const void *a, const void *b) {
            return list->compareWithParam(a, b, list->compareParam);
        });
    }
    return searchWith(list, key, preds, list->compare);
}

// Draws the level of a new node from the count before it is added, then forces the result into
// range. With a maximumLevel of 3, a generator that returns 7 yields 3 and one that returns -2
// yields 0.
int8_t chooseLevel(const REDASkiplist *list) {
    const REDASkiplistDescription *d = list->description;
    int level = d->levelGenerator != nullptr
                    ? d->levelGenerator(d->generatorParam, d->maximumLevel, list->count)
                    : REDASkiplist_binaryDistribution(d->maximumLevel, list->count);
    // The predecessor arrays hold kLevels entries, so this bound protects them whatever the
    // description says.
    if (level > REDA_SKIPLIST_MAX_LEVEL) {
        level = REDA_SKIPLIST_MAX_LEVEL;
    }
    // The head has only maximumLevel + 1 links: a generator out of range
    // must not make the list write past them.
    if (level > d->maximumLevel) {
        level = d->maximumLevel;
    }
    return static_cast<int8_t>(level < 0 ? 0 : level);
}

// Completes what a search or walk left unset: levels above the top one are empty, so the head
// precedes the new node there. Going from top level 1 to level 3 sets preds[2] and preds[3] to the
// head. The loop has to run before the store, because it starts from the old top level.
void raiseTopLevel(REDASkiplist *list, int8_t level, REDASkiplistNode **preds) {
    for (int l = list->topLevel + 1; l <= level; ++l) {
        preds[l] = list->head;
    }
    if (level > list->topLevel) {
        pavo::storeRelaxed(list->topLevel, level);
    }
}

// Fills the node's own links, then publishes it from level 0 upward.
void linkNode(REDASkiplist *list, REDASkiplistNode *node, REDASkiplistNode **preds) {
    // The node must have its successors before a predecessor points to it; otherwise a walk that
    // steps onto it would find null links and take them for the end of the level.
    for (int l = 0; l <= node->level; ++l) {
        node->forward[l] = preds[l]->forward[l];
    }
    storeBackward(node, preds[0]);
    for (int l = 0; l <= node->level; ++l) {
        REDASkiplistNode *successor = node->forward[l];
        storeForward(preds[l], l, node);
        // Backward links follow level 0. On higher levels the successor is either the same node,
        // already updated, or one further on whose backward link is not preds[l], so the test
        // leaves it alone.
        if (successor != nullptr && successor->backward == preds[l]) {
            storeBackward(successor, node);
        }
    }
    // The last node changes if the list was empty or the new node was placed right after the old
    // last one. An insertion further forward keeps it.
    if (list->last == nullptr || list->last == preds[0]) {
        pavo::storeRelaxed(list->last, node);
    }
}

// A node above level 0 at the end: each level's last node is its
// predecessor there. Out of line, so that the common level-0 append keeps
// no array of predecessors in its frame.
[[gnu::noinline]] REDASkiplistNode *appendAbove(REDASkiplist *list, int8_t level, void *userData,
                                                int bucket, int8_t tag) {
    REDASkiplistNode *preds[kLevels];
    REDASkiplistNode *node = list->head;
    // No keys are compared: the walk runs to the end of each level and goes on from there one
    // level down, so it relies on the caller's promise that the new key belongs at the end.
    for (int l = list->topLevel; l >= 0; --l) {
        while (node->forward[l] != nullptr) {
            node = node->forward[l];
        }
        preds[l] = node;
    }
    // This must precede linkNode, which reads preds up to the node's level. If the creation then
    // fails, the raised levels are merely empty and searches drop straight through them.
    raiseTopLevel(list, level, preds);
    REDASkiplistNode *created = REDASkiplistNode_new(list, level, userData, bucket, tag);
    if (created != nullptr) {
        linkNode(list, created, preds);
    }
    return created;
}

} // namespace

extern "C" {

// Builds a node that is not yet in the list. The create callback must return room for level + 1
// forward links, since they are all written here. The userData pointer is stored as given, and
// searches later read the key through it.
struct REDASkiplistNode *REDASkiplistNode_new(struct REDASkiplist *list, int8_t level,
                                              void *userData, int bucket, int8_t tag) {
    const REDASkiplistDescription *d = list->description;
    auto *node = static_cast<REDASkiplistNode *>(d->createNode(level, d->createParam));
    if (node == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "node");
        return nullptr;
    }
    node->userData = userData;
    node->bucket = bucket;
    node->tag = static_cast<uint8_t>(tag);
    // The level must stay as set: unlinking the first node walks this many links, and the default
    // allocator uses it to find the pool the node goes back to.
    node->level = level;
    node->backward = nullptr;
    node->forward[0] = nullptr;
    for (int l = 1; l <= level; ++l) {
        node->forward[l] = nullptr;
    }
    return node;
}

static int initCommon(struct REDASkiplist *list, struct REDASkiplistDescription *description,
                      void *headUserData, int headBucket, int8_t headTag) {
    // The description has to be set before the head is created, because REDASkiplistNode_new takes
    // the callbacks from it. The list keeps the pointer, so the description must outlive the list.
    list->description = description;
    list->topLevel = 0;
    list->last = nullptr;
    list->appendedCount = 0;
    // The head is an ordinary node of the highest level, so it can precede a node on any level.
    // Its user data is never compared, as searches look only at the nodes after it.
    list->head =
        REDASkiplistNode_new(list, description->maximumLevel, headUserData, headBucket, headTag);
    if (list->head == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "head");
        return 0;
    }
    list->count = 0;
    // Set once the head exists. REDASkiplist_finalize does nothing without this mark, so it does
    // not walk a list that lacks it.
    list->signature = REDA_SKIPLIST_SIGNATURE;
    return 1;
}

int REDASkiplist_init(struct REDASkiplist *list, struct REDASkiplistDescription *description,
                      REDASkiplistCompareFunction compare, void *headUserData, int headBucket,
                      int8_t headTag) {
    list->compare = compare;
    list->compareWithParam = nullptr;
    list->compareParam = nullptr;
    // The answer is kept in the list so that a search with another compare function skips the
    // whole chain of tests.
    list->inlineCompare = isInlineCompare(compare) ? 1 : 0;
    return initCommon(list, description, headUserData, headBucket, headTag);
}

// The compare function must not be null here: search recognises this kind of list by
// compareWithParam and would otherwise fall back to compare, which is null.
int REDASkiplist_init_ex(struct REDASkiplist *list, struct REDASkiplistDescription *description,
                         REDASkiplistCompareWithParamFunction compare, void *compareParam,
                         void *headUserData, int headBucket, int8_t headTag) {
    list->compare = nullptr;
    list->compareWithParam = compare;
    list->compareParam = compareParam;
    list->inlineCompare = 0;
    return initCommon(list, description, headUserData, headBucket, headTag);
}

struct REDASkiplist *REDASkiplist_new(struct REDASkiplistDescription *description,
                                      REDASkiplistCompareFunction compare, void *headUserData,
                                      int headBucket, int8_t headTag) {
    REDASkiplist *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct REDASkiplist)) {
        return nullptr;
    }
    if (!REDASkiplist_init(list, description, compare, headUserData, headBucket, headTag)) {
        REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "list");
        // A failed init means that the head was not created, so the structure is all there is to
        // free.
        MOXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    return list;
}

struct REDASkiplist *REDASkiplist_new_ex(struct REDASkiplistDescription *description,
                                         REDASkiplistCompareWithParamFunction compare,
                                         void *compareParam, void *headUserData, int headBucket,
                                         int8_t headTag) {
    REDASkiplist *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct REDASkiplist)) {
        return nullptr;
    }
    if (!REDASkiplist_init_ex(list, description, compare, compareParam, headUserData, headBucket,
                              headTag)) {
        REDALog_exception(kSubmodule, &MOX_LOG_INIT_FAILURE_s, "list");
        MOXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    return list;
}

// Hands the node to the description's callback without unlinking it. Call it on nodes already
// taken out by one of the remove functions, or while the whole list is being torn down.
void REDASkiplist_deleteNode(struct REDASkiplist *list, struct REDASkiplistNode *node) {
    if (node == nullptr) {
        return;
    }
    list->description->deleteNode(list->description->deleteParam, node);
}

void REDASkiplist_finalize(struct REDASkiplist *list) {
    if (list == nullptr || list->signature != REDA_SKIPLIST_SIGNATURE) {
        return;
    }
    REDASkiplistNode *node = list->head;
    while (node != nullptr) {
        // The link has to be read before the node is deleted. The walk starts at the head, so the
        // head goes too.
        REDASkiplistNode *next = node->forward[0];
        REDASkiplist_deleteNode(list, node);
        node = next;
    }
    // Clearing the structure also clears the signature, so a second finalize returns at once.
    std::memset(static_cast<void *>(list), 0, sizeof(*list));
}

void REDASkiplist_delete(struct REDASkiplist *list) {
    if (list == nullptr) {
        return;
    }
    // A list whose signature does not match skips the finalizing, but its structure is still
    // freed, so it must come from the heap as in REDASkiplist_new.
    REDASkiplist_finalize(list);
    MOXOsapiHeap_freeStructure(list);
}

// Finds the node with this key or inserts one, with userData serving as the search key. An
// existing node is returned unchanged, and the userData, bucket and tag passed in are then
// ignored. Null means that the node could not be created; existed is 0 in that case.
struct REDASkiplistNode *REDASkiplist_assertNodeEA(struct REDASkiplist *list, int *existed,
                                                   void *userData, int bucket, int8_t tag) {
    REDASkiplistNode *preds[kLevels];
    const SearchResult found = search(list, userData, preds);
    if (found.found) {
        if (existed != nullptr) {
            *existed = 1;
        }
        return found.node;
    }
    if (existed != nullptr) {
        *existed = 0;
    }
    const int8_t level = chooseLevel(list);
    raiseTopLevel(list, level, preds);
    REDASkiplistNode *node = REDASkiplistNode_new(list, level, userData, bucket, tag);
    if (node == nullptr) {
        REDALog_exception(kSubmodule, &MOX_LOG_CREATION_FAILURE_s, "node");
        return nullptr;
    }
    linkNode(list, node, preds);
    pavo::storeRelaxed(list->count, list->count + 1);
    return node;
}

// Appends without any comparison. The key must be greater than all keys in the list, or the order
// that searches depend on is lost.
struct REDASkiplistNode *REDASkiplist_addNonExistingNodeAtEndEA(struct REDASkiplist *list,
                                                                void *userData, int bucket,
                                                                int8_t tag) {
    const int8_t level = chooseLevel(list);
    REDASkiplistNode *created = level == 0
                                    ? REDASkiplistNode_new(list, level, userData, bucket, tag)
                                    : appendAbove(list, level, userData, bucket, tag);
    if (created == nullptr) {
        REDALog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSubmodule,
                                   &MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Node");
        return nullptr;
    }
    if (level == 0) {
        // Only the level-0 link changes: the node follows the last one (the
        // head of an empty list), which has no successor.
        REDASkiplistNode *last = list->last != nullptr ? list->last : list->head;
        // The backward link is set before the node becomes reachable, so a walk arriving from the
        // previous node can already go back.
        storeBackward(created, last);
        storeForward(last, 0, created);
        pavo::storeRelaxed(list->last, created);
    }
    pavo::storeRelaxed(list->count, list->count + 1);
    // A count of appends over the list's life: it wraps rather than overflows
    // (the job dispatcher appends every scheduled job).
    list->appendedCount = pavo::wrappingNext(list->appendedCount);
    return created;
}

// Unlinks the node and returns it without deleting it; the caller then owns it and passes it to
// REDASkiplist_deleteNode. Null means that the key is not in the list.
struct REDASkiplistNode *REDASkiplist_removeNodeEA(struct REDASkiplist *list, const void *key) {
    REDASkiplistNode *preds[kLevels];
    const SearchResult found = search(list, key, preds);
    if (!found.found) {
        return nullptr;
    }
    REDASkiplistNode *node = found.node;
    // The node keeps its own links, so a reader standing on it can move on.
    for (int l = 0; l <= list->topLevel && preds[l]->forward[l] == node; ++l) {
        REDASkiplistNode *successor = node->forward[l];
        storeForward(preds[l], l, successor);
        if (successor != nullptr && successor->backward == node) {
            storeBackward(successor, preds[l]);
        }
    }
    pavo::storeRelaxed(list->count, list->count - 1);
    // An empty list has a null last node, not the head. If nodes remain and the last one was
    // removed, preds[0] is a real node.
    if (list->count == 0) {
        pavo::storeRelaxed(list->last, nullptr);
    } else if (list->last == node) {
        pavo::storeRelaxed(list->last, preds[0]);
    }
    int8_t top = list->topLevel;
    // Gives up the levels that the removal left empty, so searches do not start there. If the one
    // node of level 3 goes and the next highest has level 1, top falls from 3 to 1.
    while (top > 0 && list->head->forward[top] == nullptr) {
        --top;
    }
    pavo::storeRelaxed(list->topLevel, top);
    return node;
}

// Takes out the node with the smallest key, or returns null for an empty list. As with
// REDASkiplist_removeNodeEA, the caller has to delete the node.
struct REDASkiplistNode *REDASkiplist_removeFirstNodeEA(struct REDASkiplist *list) {
    REDASkiplistNode *node = list->head->forward[0];
    if (node == nullptr) {
        return nullptr;
    }
    // The first node is the first at each of its levels: the head is its
    // predecessor everywhere, no search needed. Its own links stay.
    for (int l = 0; l <= node->level; ++l) {
        REDASkiplistNode *successor = node->forward[l];
        storeForward(list->head, l, successor);
        if (successor != nullptr && successor->backward == node) {
            storeBackward(successor, list->head);
        }
    }
    pavo::storeRelaxed(list->count, list->count - 1);
    if (list->count == 0) {
        pavo::storeRelaxed(list->last, nullptr); // else the last node is another one
    }
    int8_t top = list->topLevel;
    while (top > 0 && list->head->forward[top] == nullptr) {
        --top;
    }
    pavo::storeRelaxed(list->topLevel, top);
    return node;
}

// Deletes the nodes but keeps the head and the description, so the list can be filled again. The
// head points to deleted nodes until its links are reset, so nobody else may walk the list
// meanwhile. The appendedCount goes on.
void REDASkiplist_clearEA(struct REDASkiplist *list) {
    if (list == nullptr) {
        return;
    }
    REDASkiplistNode *node = list->head->forward[0];
    while (node != nullptr) {
        REDASkiplistNode *next = node->forward[0];
        REDASkiplist_deleteNode(list, node);
        node = next;
    }
    for (int l = 0; l <= list->head->level; ++l) {
        storeForward(list->head, l, nullptr);
    }
    pavo::storeRelaxed(list->topLevel, 0);
    pavo::storeRelaxed(list->count, 0);
    pavo::storeRelaxed(list->last, nullptr);
}

// Counts the trailing one bits of a random number, so with evenly spread bits each further level
// is half as likely. The result is limited by maximumLevel and by the whole part of the base-2
// logarithm of count.
int REDASkiplist_binaryDistribution(int maximumLevel, int count) {
    if (maximumLevel <= 0) {
        return 0;
    }
    int cap = -1;
    // For a count of 5, n takes the values 5, 2 and 1, so cap ends at 2. A negative count is
    // treated as 0 and leaves cap at -1.
    for (unsigned int n = count > 0 ? static_cast<unsigned int>(count) : 0u; n > 0; n >>= 1) {
        ++cap;
    }
    // A list of at most one node only ever gets level 0: no draw (lists
    // that empty and fill again per message stay cheap).
    if (cap <= 0) {
        return 0;
    }
    uint32_t r = static_cast<uint32_t>(MOXOsapiUtility_rand());
    // Keeping maximumLevel low bits bounds the run of ones. A shift by 32 would be undefined,
    // hence the separate case. With maximumLevel 4 the mask is 15: a draw ending in 1011 gives
    // level 2, one ending in 1111 gives 4 before the cap.
    r &= maximumLevel >= 32 ? 0xFFFFFFFFu : ((1u << maximumLevel) - 1u);
    int level = 0;
    while ((r & 1u) != 0) {
        ++level;
        r >>= 1;
    }
    return level < cap ? level : cap;
}

int REDASkiplist_getOptimumMaximumLevel(int expectedCount) {
    // A count of zero or less gives no size to work from, so the highest level is returned.
    if (expectedCount <= 0) {
        return REDA_SKIPLIST_MAX_LEVEL;
    }
    if (expectedCount == 1) {
        return 1;
    }
    const int level = MOXOsapiUtility_log2(static_cast<uint32_t>(expectedCount), 0);
    return level < REDA_SKIPLIST_MAX_LEVEL ? level : REDA_SKIPLIST_MAX_LEVEL;
}

// A positive limit replaces an expected count that is negative or larger: -1 with limit 100
// becomes 100, while 50 with limit 100 stays 50. A limit of zero or less is ignored.
int REDASkiplist_getOptimumMaximumLevelWithLimit(int expectedCount, int limit) {
    if (limit > 0 && (expectedCount < 0 || limit < expectedCount)) {
        expectedCount = limit;
    }
    return REDASkiplist_getOptimumMaximumLevel(expectedCount);
}

// A null levelGenerator makes chooseLevel use REDASkiplist_binaryDistribution. The maximumLevel is
// not checked here and must not change while lists use the description, since their heads were
// built with that many levels.
void REDASkiplistDescription_init(struct REDASkiplistDescription *description, int8_t maximumLevel,
                                  REDASkiplistCreateNodeFunction createNode, void *createParam,
                                  REDASkiplistDeleteNodeFunction deleteNode, void *deleteParam,
                                  REDASkiplistLevelGeneratorFunction levelGenerator,
                                  void *generatorParam) {
    description->createNode = createNode;
    description->createParam = createParam;
    description->deleteNode = deleteNode;
    description->deleteParam = deleteParam;
    description->levelGenerator = levelGenerator;
    description->generatorParam = generatorParam;
    description->maximumLevel = maximumLevel;
}

int REDASkiplistDescription_getMaximumLevel(const struct REDASkiplistDescription *description) {
    return description->maximumLevel;
}

} // extern "C"
