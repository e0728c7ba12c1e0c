// Stand-in for the pub/sub service's original-writer-info serializer, until
// the service brings it with its deserializer and order.
#include "mig/mig_rtps.h"
#include "pres/pres_identity.h"
#include "pres/pres_psOriginalWriterInfo.h"

extern "C" int PRESPsService_serializeOriginalWriterInfo(
    void *endpointData, const void *value, MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos) {
    const auto *info = static_cast<const PRESOriginalWriterInfo *>(value);
    return MIGRtpsGuid_serialize(endpointData, &info->writerGuid, stream, serializeEncapsulation,
                                 encapsulationId, serializeSample, endpointPluginQos) != 0 &&
                   MIGRtps_serializeSequenceNumber(nullptr, &info->sequenceNumber, stream) != 0
               ? 1
               : 0;
}
