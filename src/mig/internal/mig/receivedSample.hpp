// mig/receivedSample.hpp: a DATA as a reader service delivers it (the
// generator's sample record, with the writer and reader filled in) turned
// into the record a reader queue takes. Nothing is copied but pointers: the
// result borrows the sample's buffers and source timestamp, so it lives no
// longer than the sample. The coherent-set numbers start unknown and the
// directed reader unset; the queue reads both from the inline QoS.
#ifndef mig_receivedSample_hpp
#define mig_receivedSample_hpp
#include "cdr/cdr_stream.h"
#include "cdr/streamState.hpp"
#include "mig/mig_generator.h"
#include "mig/mig_receivedSample.h"

namespace pavo::mig {

// Every field is assigned below, so the record is not cleared first (a
// sample per reception); the size check flags a field added without it.
static_assert(sizeof(MIGReceivedSample) == 256 || sizeof(void *) != 8,
              "receivedSampleOf assigns every field of MIGReceivedSample");
static_assert(sizeof(MOXCdrStream) == 112 || sizeof(void *) != 8,
              "receivedSampleOf assigns every field of MOXCdrStream");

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
        // MOXCdrStream_init's state, on the QoS bytes as setBuffer puts a
        // stream on its buffer (none: an empty stream). Every field is
        // assigned, as the record's are.
        const bool qos = g.inlineQos.pointer != nullptr && g.inlineQos.length > 0;
        MOXCdrStream &s = r.inlineQosStream;
        s.savedAlignBase = nullptr;
        pavo::cdr::initState(&s);
        pavo::cdr::placeOnBuffer(&s, qos ? g.inlineQos.pointer : nullptr,
                                 qos ? static_cast<uint32_t>(g.inlineQos.length) : 0);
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
