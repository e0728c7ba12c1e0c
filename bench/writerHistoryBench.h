// What the writer history benchmarks share: the key hash of the n-th
// sample over a number of instances.
#ifndef bench_writerHistoryBench_h
#define bench_writerHistoryBench_h
#include <cstdint>
#include <cstring>

#include "mig/mig_rtps.h"

namespace whbench {

inline MIGRtpsKeyHash keyOf(int64_t written, int instances) {
    MIGRtpsKeyHash k{};
    const auto n = static_cast<uint32_t>(written % instances);
    std::memcpy(k.value, &n, sizeof n);
    k.length = 16;
    return k;
}

} // namespace whbench

#endif
