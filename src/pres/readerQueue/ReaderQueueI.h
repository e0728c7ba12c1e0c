// Operations the reader queue's files share (private to the module).
#ifndef pres_readerQueue_ReaderQueueI_h
#define pres_readerQueue_ReaderQueueI_h
#include <cstdint>

#include "osapi/osapi_time.h"
#include "pres/pres_readerQueue.h"
#include "pres/pres_readerQueueIndex.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_thresholdBuffer.h"

extern "C" {
// Creates the snapshot topic-query info list of a topic-query queue; 1, or
// 0 with nothing left.
int PRESReaderQueue_createSnapshotTopicQueryInfoList(struct PRESReaderQueue *queue);
}

namespace pavo::pres::rq {

// A time as the sample information gives it: the fraction in nanoseconds
// (unsigned 64-bit arithmetic), one added except for the fractions 0 and
// 0x89705F41; the seconds carry when that reaches a whole second, unless
// they are already the largest.
inline PRESSampleInfoTime sampleInfoTime(const MOXNtpTime &t) {
    constexpr uint64_t kFractionPerSecondScaled = 2305843009ull; // 2^61 / 10^9, rounded
    PRESSampleInfoTime out{t.sec, 0};
    uint64_t ns = (uint64_t{t.frac} << 29) / kFractionPerSecondScaled;
    if (t.frac != 0 && t.frac != kFractionPerSecondScaled) {
        ns += 1;
    }
    if (ns > 999999999u && t.sec < 0xFFFFFFFFll) {
        ++out.sec;
        ns -= 1000000000u;
    }
    out.nanosec = static_cast<uint32_t>(ns);
    return out;
}

// Gives a serialized-sample buffer back to the queue's pool; NULL, and the
// buffers of flat-data types (the sample's own), are left alone.
inline void returnSerializedSampleBuffer(PRESReaderQueue &queue, char *buffer) {
    if (buffer == nullptr || queue.typePlugin->typePluginKind == PRES_TYPEPLUGIN_KIND_FLAT_DATA) {
        return;
    }
    REDAThresholdBufferPool_returnBuffer(&queue.serializedSampleBufferPool, buffer);
}

// An index condition filtering on view or instance state: the queues count
// these to know whether the samples' instance states must be followed.
inline bool isStateFilteredIndexCondition(int32_t viewStateMask, int32_t instanceStateMask) {
    return viewStateMask != -1 || instanceStateMask != -1;
}

// How many of the named index's conditions filter on view or instance
// state; 0 when there is no such index.
int32_t stateFilteredConditionsOfIndex(const PRESReaderQueueIndexManager *manager,
                                       const char *indexName);

} // namespace pavo::pres::rq

#endif
