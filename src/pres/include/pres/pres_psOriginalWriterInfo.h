/* pres/pres_psOriginalWriterInfo.h: the wire form of an original writer's
 * identity as the pub/sub service writes it into inline QoS. */
#ifndef pres_psOriginalWriterInfo_h
#define pres_psOriginalWriterInfo_h
#include "cdr/cdr_stream.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* A type-plugin serialize function: value is a PRESOriginalWriterInfo; the
 * GUID big-endian, then the sequence number's high and low words in the
 * stream's order, each 4-aligned. 1 or 0. */
PAVO_EXPORT int PRESPsService_serializeOriginalWriterInfo(
    void *endpointData, const void *value, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);

PAVO_END_C_DECLS
#endif
