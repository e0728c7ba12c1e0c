// Helpers for tests that give a reader queue an index: a compare under which
// every sample has the one key, and the count of samples the indexes hold.
#ifndef pavo_test_readerQueueIndexTesting_h
#define pavo_test_readerQueueIndexTesting_h

#include <cstdint>

#include "pres/pres_readerQueueIndex.h"

namespace pavo::test {

// Every information has the same key: an index ordered by reception only.
inline int oneKey(const PRESSampleInfo * /*left*/, const PRESSampleInfo * /*right*/) {
    return 0;
}

// The samples held by all indexes of the manager together.
inline int32_t indexedSampleCount(const PRESReaderQueueIndexManager *m) {
    int32_t count = 0;
    for (const REDASkiplistNode *n = m->indexes.head->forward[0]; n != nullptr; n = n->forward[0]) {
        count += static_cast<const PRESReaderQueueIndex *>(n->userData)->samples.count;
    }
    return count;
}

} // namespace pavo::test

#endif
