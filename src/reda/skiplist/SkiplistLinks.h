// Link access of skiplists shared with lock-free readers. The one writer
// publishes with release stores; readers that walk without the list's area
// load with acquire so that a node they reach is seen fully initialised.
#ifndef SkiplistLinks_h
#define SkiplistLinks_h
#include "reda/reda_skiplist.h"

namespace pavo::reda::skiplist {

inline REDASkiplistNode *loadForward(const REDASkiplistNode *node, int level) {
    return __atomic_load_n(&node->forward[level], __ATOMIC_ACQUIRE);
}

inline REDASkiplistNode *loadBackward(const REDASkiplistNode *node) {
    return __atomic_load_n(&node->backward, __ATOMIC_ACQUIRE);
}

inline void storeForward(REDASkiplistNode *node, int level, REDASkiplistNode *value) {
    __atomic_store_n(&node->forward[level], value, __ATOMIC_RELEASE);
}

inline void storeBackward(REDASkiplistNode *node, REDASkiplistNode *value) {
    __atomic_store_n(&node->backward, value, __ATOMIC_RELEASE);
}

template <typename T> inline T loadRelaxed(const T *word) {
    return __atomic_load_n(word, __ATOMIC_RELAXED);
}

template <typename T> inline void storeRelaxed(T *word, T value) {
    __atomic_store_n(word, value, __ATOMIC_RELAXED);
}

} // namespace pavo::reda::skiplist

#endif
