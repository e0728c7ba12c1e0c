// pres/readerResourceLimits.hpp: the members of a reader's
// PRESPsReaderResourceLimits that the service hands to the reader queues and
// the communication services, by their place among the record's words
// (counted from 1, as the record's defaults are listed).
#ifndef pres_readerResourceLimits_hpp
#define pres_readerResourceLimits_hpp
#include <cstdint>

#include "pres/pres_psServiceProperty.h"

namespace pavo::pres {

// Word n (1 to 14 and 22 to 39) of the limits.
constexpr int32_t readerLimitWord(const PRESPsReaderResourceLimits &limits, int n) {
    return n <= 14 ? limits.words1To14[n - 1] : limits.words22To39[n - 22];
}

struct ReaderLimits {
    const PRESPsReaderResourceLimits &l;

    int32_t maxSamplesPerRemoteWriter() const { return readerLimitWord(l, 1); }
    int32_t initialRemoteWriters() const { return readerLimitWord(l, 2); }
    int32_t maxRemoteWriters() const { return readerLimitWord(l, 3); }
    int32_t maxRemoteWritersPerInstance() const { return readerLimitWord(l, 4); }
    int32_t initialInfos() const { return readerLimitWord(l, 5); }
    int32_t maxInfos() const { return readerLimitWord(l, 6); }
    int32_t initialOutstandingReads() const { return readerLimitWord(l, 8); }
    int32_t maxOutstandingReads() const { return readerLimitWord(l, 9); }
    int32_t initialRemoteVirtualWriters() const { return readerLimitWord(l, 11); }
    int32_t maxRemoteVirtualWriters() const { return readerLimitWord(l, 12); }
    int32_t maxSamplesPerRead() const { return readerLimitWord(l, 14); }
    // The fragmentation block: its first word switches reassembly on (1)
    // or off (0); then the initial and maximum fragmented samples, one word
    // carried unchanged, the fragmented samples per remote writer, the
    // fragments per sample and whether fragmented samples are allocated on
    // demand.
    bool fragmentationSupported() const { return l.fragmentation.words[0] != 0; }
    int32_t fragmentLimit(int i) const {
        constexpr int kPlaces[4] = {1, 2, 4, 5};
        return l.fragmentation.words[kPlaces[i]];
    }
    bool dynamicallyAllocateFragmentedSamples() const { return l.fragmentation.words[6] != 0; }
    int32_t initialRemoteVirtualWritersPerInstance() const { return readerLimitWord(l, 26); }
    int32_t maxRemoteVirtualWritersPerInstance() const { return readerLimitWord(l, 27); }
    int32_t maxQueryConditionFilters() const { return readerLimitWord(l, 29); }
    int32_t maxRemoteWritersPerSample() const { return readerLimitWord(l, 30); }
    // The samples a reader's type plugin allocates: (maximum samples +
    // instances x (extraSamplesPerInstance + 1)) x sampleCopies.
    int32_t extraSamplesPerInstance() const { return readerLimitWord(l, 32); }
    int32_t sampleCopies() const { return readerLimitWord(l, 33); }
    // How long an inactive remote writer's queue is kept ({-1, 0}:
    // derived from the participant's lease).
    const MOXNtpTime &remoteWriterQueueRetention() const { return l.duration1; }
};

} // namespace pavo::pres

#endif
