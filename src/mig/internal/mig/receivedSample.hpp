// mig/receivedSample.hpp: a DATA as a reader service delivers it (the
// generator's sample record, with the writer and reader filled in) turned
// into the record a reader queue takes. Nothing is copied but pointers: the
// result borrows the sample's buffers and source timestamp, so it lives no
// longer than the sample. The coherent-set numbers start unknown and the
// directed reader unset; the queue reads both from the inline QoS.
#ifndef mig_receivedSample_hpp
#define mig_receivedSample_hpp
#include "cdr/cdr_stream.h"
#include "mig/mig_generator.h"
#include "mig/mig_receivedSample.h"

namespace pavo::mig {

// Every field is assigned below, so the record is not cleared first (a
// sample per reception); the size check flags a field added without it.
static_assert(sizeof(MIGReceivedSample) == 256 || sizeof(void *) != 8,
              "receivedSampleOf assigns every field of MIGReceivedSample");

inline MIGReceivedSample receivedSampleOf(const MIGGeneratorSample &g) {
    MIGReceivedSample r;
    const REDASequenceNumber unknown{-1, 0xFFFFFFFFu};
    r.sn = g.sn;
    r.secondSn = g.virtualSn;
    r.coherentSetSn = unknown;
    r.groupCoherentSetSn = unknown;
    r.sourceTimestampPresent = g.hasSourceTimestamp;
    r.sourceTimestamp = g.hasSourceTimestamp != 0 ? &g.sourceTimestamp : nullptr;
    r.submessageFlags = g.flags;
    if (g.inlineQosStream != nullptr) {
        r.inlineQosStream = *static_cast<const MOXCdrStream *>(g.inlineQosStream);
    } else {
        r.inlineQosStream = MOXCdrStream{};
        MOXCdrStream_init(&r.inlineQosStream);
        if (g.inlineQos.pointer != nullptr && g.inlineQos.length > 0) {
            MOXCdrStream_setBuffer(&r.inlineQosStream, g.inlineQos.pointer,
                                   static_cast<uint32_t>(g.inlineQos.length));
        }
    }
    r.inlineQosLength =
        g.inlineQos.pointer != nullptr && g.inlineQos.length > 0 ? g.inlineQos.length : 0;
    r.serializedData = g.receivedData;
    r.batchInfo = g.sampleInfo;
    r.batchSampleCount = static_cast<int32_t>(g.batchSampleCount);
    r.batchLastSnOffset = static_cast<int32_t>(g.offsetToLastSampleSn);
    r.directedReaderGuid = MIGRtpsGuid{};
    r.senderGuid = g.sourceGuid;
    r.payloadLoanedFromDecodePool = 0;
    r.messageSource = g.interpreterContext;
    return r;
}

} // namespace pavo::mig

#endif
