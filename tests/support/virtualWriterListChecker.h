// An invariant checker for the virtual writer list: from its records alone
// it checks the orders, the memberships of the wait, pending and
// acknowledgement lists, the availability states, the quorums, the
// deliveries of every virtual sample, the interval lists and the group
// sample list, and reports every difference as a test failure.
#ifndef tests_support_virtualWriterListChecker_h
#define tests_support_virtualWriterListChecker_h
#include <cstdint>

#include "pres/pres_readerQueueVirtualWriterList.h"

namespace pavo::test {

struct VirtualWriterListTotals {
    int32_t virtualWriters = 0;
    int32_t physicalWriters = 0;
    int32_t virtualSamples = 0;
    int32_t intervals = 0; // in all four lists of every virtual writer
};

// Checks the list (ADD_FAILURE for each fault) and returns what it holds.
VirtualWriterListTotals checkVirtualWriterList(const PRESReaderQueueVirtualWriterList *list);

// Checks the group sample list alone.
void checkGroupSampleList(const PRESPsReaderQueueGroupSampleList *list);

} // namespace pavo::test

#endif
