// The tracked heap's live-block count, to tell what a call left behind, and
// the blocks made since a point, to tell what they are.
#ifndef tests_support_heapBlocks_h
#define tests_support_heapBlocks_h
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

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

// The id of the next block made: later blocks have this id or above.
inline int64_t nextBlockId() {
    MOXOsapiHeapStats stats{};
    MOXOsapiHeap_statGet(&stats);
    return stats.nextBlockId;
}

// One line per live block with an id of at least firstId (id, time, size,
// allocating function, type, pool, and the allocating thread's activity), as
// the heap's snapshot writes them.
inline std::string blocksSince(int64_t firstId) {
    char path[] = "/tmp/pavoHeapBlocksXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "(no snapshot)";
    }
    close(fd);
    std::string out;
    if (MOXOsapiHeap_snapshot(path, 1, "blocks") != 0) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            long long id = 0;
            if (std::sscanf(line.c_str(), "%lld,", &id) == 1 && id >= firstId) {
                out += line + "\n";
            }
        }
    }
    unlink(path);
    return out;
}

} // namespace pavo::test

#endif
