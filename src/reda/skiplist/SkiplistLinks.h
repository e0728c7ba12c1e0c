// Link access of skiplists shared with lock-free readers. The one writer
// publishes with release stores; readers that walk without the list's area
// load with acquire so that a node they reach is seen fully initialised.
// The list's counters and top level are read and written relaxed, through
// pavo/atomic.hpp at the call.
#ifndef SkiplistLinks_h
#define SkiplistLinks_h
#include "pavo/atomic.hpp"
#include "reda/reda_skiplist.h"

namespace pavo::reda::skiplist {

inline REDASkiplistNode *loadForward(const REDASkiplistNode *node, int level) {
    return pavo::loadAcquire(node->forward[level]);
}

inline REDASkiplistNode *loadBackward(const REDASkiplistNode *node) {
    return pavo::loadAcquire(node->backward);
}

inline void storeForward(REDASkiplistNode *node, int level, REDASkiplistNode *value) {
    pavo::storeRelease(node->forward[level], value);
}

inline void storeBackward(REDASkiplistNode *node, REDASkiplistNode *value) {
    pavo::storeRelease(node->backward, value);
}

} // namespace pavo::reda::skiplist

#endif
