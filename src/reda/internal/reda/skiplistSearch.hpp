// reda/skiplistSearch.hpp: lookups by key in a REDASkiplist, for owners that
// keep records in a skiplist and find them by key. The owner serializes them with
// its changes, as with every skiplist step.
#ifndef reda_skiplistSearch_hpp
#define reda_skiplistSearch_hpp

#include <cstdint>

#include "reda/reda_skiplist.h"

namespace pavo::reda {

// Every search takes the list's order as a compare function, int(userData,
// key) below, equal or above zero, that orders the list as its own compare
// does (a key of another shape than the records is fine); without one it is
// the list's plain compare (a list made with REDASkiplist_init). The names mean one thing each:
// LastBefore is the last node ordering before key (the head when none does), LowerBound the first
// node not before it, Find the node equal to it.
template <class Compare>
REDASkiplistNode *skiplistLastBefore(const REDASkiplist *list, const void *key, Compare compare) {
    REDASkiplistNode *node = list->head;
    if (node == nullptr) {
        return nullptr;
    }
    // Levels run from 0 to 31: the int8_t is never negative.
    for (int level = static_cast<uint8_t>(list->topLevel); level >= 0; --level) {
        for (;;) {
            REDASkiplistNode *next = node->forward[level];
            if (next == nullptr || next->userData == nullptr || compare(next->userData, key) >= 0) {
                break;
            }
            node = next;
        }
    }
    return node;
}

template <class Compare>
REDASkiplistNode *skiplistLowerBound(const REDASkiplist *list, const void *key, Compare compare) {
    REDASkiplistNode *before = skiplistLastBefore(list, key, compare);
    return before != nullptr ? before->forward[0] : nullptr;
}

template <class Compare>
REDASkiplistNode *skiplistFind(const REDASkiplist *list, const void *key, Compare compare) {
    REDASkiplistNode *node = skiplistLowerBound(list, key, compare);
    return node != nullptr && node->userData != nullptr && compare(node->userData, key) == 0
               ? node
               : nullptr;
}

inline REDASkiplistNode *skiplistLastBefore(const REDASkiplist *list, const void *key) {
    return skiplistLastBefore(list, key, list->compare);
}

// The node whose key equals key, else the first node with a greater key, or
// nullptr.
inline REDASkiplistNode *skiplistLowerBound(const REDASkiplist *list, const void *key) {
    return skiplistLowerBound(list, key, list->compare);
}

// The node whose key equals key, or nullptr.
inline REDASkiplistNode *skiplistFind(const REDASkiplist *list, const void *key) {
    return skiplistFind(list, key, list->compare);
}

// The user data of the node whose key equals key, or nullptr.
template <class T> T *skiplistFindRecord(const REDASkiplist *list, const void *key) {
    REDASkiplistNode *node = skiplistFind(list, key);
    return node != nullptr ? static_cast<T *>(node->userData) : nullptr;
}

inline REDASkiplistNode *skiplistFirst(const REDASkiplist *list) {
    return list->head != nullptr ? list->head->forward[0] : nullptr;
}

// The node just before node in key order, or nullptr for the first.
inline REDASkiplistNode *skiplistPrevious(const REDASkiplist *list, const REDASkiplistNode *node) {
    return node->backward == list->head ? nullptr : node->backward;
}

} // namespace pavo::reda

#endif
