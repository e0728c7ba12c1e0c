// mig/rtpsGuid.hpp: tests on a GUID record that the send and history paths
// make on every sample.
#ifndef mig_rtpsGuid_hpp
#define mig_rtpsGuid_hpp
#include <cstdint>
#include <cstring>

#include "mig/mig_rtps.h"

namespace pavo::mig {

// The unknown (all-zero) GUID, read as two words: one test in place of four.
inline bool guidIsZero(const MIGRtpsGuid &g) {
    static_assert(sizeof(MIGRtpsGuid) == 2 * sizeof(uint64_t));
    uint64_t words[2];
    std::memcpy(words, &g, sizeof words);
    return (words[0] | words[1]) == 0;
}

} // namespace pavo::mig
#endif
