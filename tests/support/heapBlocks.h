// The tracked heap's live-block count, to tell what a call left behind.
#ifndef tests_support_heapBlocks_h
#define tests_support_heapBlocks_h
#include <cstdint>

#include "osapi/osapi_heapMonitor.h"

namespace pavo::test {

// Live-block counts need monitoring from the first allocation on: every test
// executable that includes this header enables it before main.
inline const int kHeapMonitoring = MOXOsapiHeap_enableMonitoring();

inline int64_t liveBlocks() {
    MOXOsapiHeapStats stats{};
    MOXOsapiHeap_statGet(&stats);
    return stats.allocationCount - stats.releaseCount;
}

} // namespace pavo::test

#endif
