// The ordered skiplist of the xcdr module: the core skiplist over its
// default node allocator, with an inline search.
#include <cstring>

#include "osapi/osapi_heap.h"
#include "reda/reda_orderedDataType.h"
#include "reda/reda_skiplist.h"
#include "reda/skiplistSearch.hpp"
#include "xcdr/xcdr_infrastructure.h"

struct MOXXCdrSkipList {
    struct REDASkiplistDescription description;
    struct REDASkiplist *list;
};

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/infrastructure/SkipListPSM";

void logKind(int kind, int line, const char *text, int32_t value) {
    struct MOXXCdrLogParam p;
    std::memset(&p, 0, sizeof(p));
    if (text != nullptr) {
        p.kind = MOX_XCDR_LOG_PARAM_STRING;
        p.stringValue = text;
    } else {
        p.kind = MOX_XCDR_LOG_PARAM_INT;
        p.intValue = value;
    }
    MOXXCdrLog_logWithParams(kFile, "MOXXCdrSkipList", line, MOX_XCDR_LOG_LEVEL_ERROR, kind, 1, &p);
}

template <typename T> int compareWords(const void *a, const void *b, int n) {
    const auto *x = static_cast<const T *>(a);
    const auto *y = static_cast<const T *>(b);
    for (int i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return 0;
}

// The standard key compares, done without a call; any other compare is called.
struct Comparer {
    const REDASkiplist *list;
    int words = 0;
    bool pointers = false;

    explicit Comparer(const REDASkiplist *l) : list(l) {
        const REDASkiplistCompareFunction f = l->compare;
        if (l->compareWithParam != nullptr) {
            return;
        }
        if (f == REDAOrderedDataType_compareUInt) {
            words = 1;
        } else if (f == REDAOrderedDataType_compareDoubleUInt) {
            words = 2;
        } else if (f == REDAOrderedDataType_compareTripleUInt) {
            words = 3;
        } else if (f == REDAOrderedDataType_compareQuadUInt) {
            words = 4;
        } else if (f == REDAOrderedDataType_compareSixUInt) {
            words = 6;
        } else if (f == REDAOrderedDataType_comparePointer) {
            words = 1;
            pointers = true;
        } else if (f == REDAOrderedDataType_compareQuadPointer) {
            words = 4;
            pointers = true;
        }
    }

    int operator()(const void *element, const void *key) const {
        if (words > 0) {
            return pointers ? compareWords<uintptr_t>(element, key, words)
                            : compareWords<uint32_t>(element, key, words);
        }
        if (list->compareWithParam != nullptr) {
            return list->compareWithParam(element, key, list->compareParam);
        }
        return list->compare(element, key);
    }
};

} // namespace

extern "C" {

struct MOXXCdrSkipList *MOXXCdrSkipList_new(MOXXCdrSkipListCompareFunction compare,
                                            int32_t expectedCount) {
    struct MOXXCdrSkipList *self = nullptr;
    if (expectedCount < 0) {
        logKind(MOX_XCDR_LOG_KIND_BAD_PARAM_FAILURE_s, 151, "expectedElementCount", 0);
        return nullptr;
    }
    if (!MOXOsapiHeap_allocateStructure(&self, struct MOXXCdrSkipList)) {
        logKind(MOX_XCDR_LOG_KIND_OUT_OF_HEAP_STRUCT, 161, nullptr,
                static_cast<int32_t>(sizeof(struct MOXXCdrSkipList)));
        return nullptr;
    }
    const int8_t level = static_cast<int8_t>(REDASkiplist_getOptimumMaximumLevel(expectedCount));
    if (!REDASkiplist_newDefaultAllocator(&self->description, level, 1)) {
        logKind(MOX_XCDR_LOG_KIND_CREATE_FAILURE_s, 172, "default allocator", 0);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    self->list = REDASkiplist_new(&self->description, compare, nullptr, 0, 0);
    if (self->list == nullptr) {
        logKind(MOX_XCDR_LOG_KIND_CREATE_FAILURE_s, 181, "skiplist", 0);
        REDASkiplist_deleteDefaultAllocator(&self->description);
        MOXOsapiHeap_freeStructure(self);
        return nullptr;
    }
    return self;
}

void MOXXCdrSkipList_delete(struct MOXXCdrSkipList *list) {
    if (list == nullptr) {
        return;
    }
    REDASkiplist_delete(list->list);
    REDASkiplist_deleteDefaultAllocator(&list->description);
    MOXOsapiHeap_freeStructure(list);
}

int MOXXCdrSkipList_assertElement(struct MOXXCdrSkipList *list, int *alreadyExisted,
                                  void *element) {
    int existed = 0;
    if (REDASkiplist_assertNodeEA(list->list, &existed, element, 0, 0) == nullptr) {
        logKind(MOX_XCDR_LOG_KIND_ASSERT_FAILURE_s, 89, "element", 0);
        return 0;
    }
    if (alreadyExisted != nullptr) {
        *alreadyExisted = existed ? 1 : 0;
    }
    return 1;
}

void *MOXXCdrSkipList_findElement(struct MOXXCdrSkipList *list, int *found, const void *key) {
    const REDASkiplist *sl = list->list;
    if (found != nullptr) {
        *found = 0;
    }
    if (sl->topLevel < 0) {
        return nullptr;
    }
    const Comparer compare(sl);
    // The element equal to key, else the next one after it.
    const REDASkiplistNode *node = pavo::reda::skiplistLowerBound(sl, key, compare);
    if (node == nullptr) {
        return nullptr;
    }
    if (found != nullptr && node->userData != nullptr && compare(node->userData, key) == 0) {
        *found = 1;
    }
    return node->userData;
}

MOXXCdrSkipListNode *MOXXCdrSkipList_getFirstNode(struct MOXXCdrSkipList *list) {
    return list->list->head->forward[0];
}

MOXXCdrSkipListNode *MOXXCdrSkipList_getNextNode(struct MOXXCdrSkipList *,
                                                 MOXXCdrSkipListNode *node) {
    return node->forward[0];
}

void *MOXXCdrSkipListNode_getElement(MOXXCdrSkipListNode *node) {
    return node->userData;
}

} // extern "C"
