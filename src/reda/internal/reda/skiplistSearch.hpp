// reda/skiplistSearch.hpp: lookups by key in a REDASkiplist made with
// REDASkiplist_init (its plain compare function), for owners that keep
// records in a skiplist and find them by key. The owner serializes them with
// its changes, as with every skiplist step.
#ifndef reda_skiplistSearch_hpp
#define reda_skiplistSearch_hpp

#include <cstdint>

#include "reda/reda_skiplist.h"

namespace pavo::reda {

// The node whose key equals key, else the first node with a greater key, or
// nullptr.
inline REDASkiplistNode *skiplistLowerBound(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = list->head;
    // Levels run from 0 to 31: the int8_t is never negative.
    for (int level = static_cast<uint8_t>(list->topLevel); level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = node->forward[level];
            if (next == nullptr || list->compare(next->userData, key) >= 0) {
                break;
            }
            node = next;
        }
    }
    return node->forward[0];
}

// The node whose key equals key, or nullptr.
inline REDASkiplistNode *skiplistFind(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = skiplistLowerBound(list, key);
    return node != nullptr && list->compare(node->userData, key) == 0 ? node : nullptr;
}

// The user data of the node whose key equals key, or nullptr.
template <class T> T *skiplistFindRecord(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = skiplistFind(list, key);
    return node != nullptr ? static_cast<T *>(node->userData) : nullptr;
}

inline REDASkiplistNode *skiplistFirst(const REDASkiplist *list) {
    return list->head != nullptr ? list->head->forward[0] : nullptr;
}

} // namespace pavo::reda

#endif
