/* pres/pres_psOriginalWriterInfo.h: the wire form of an original writer's
 * identity as the pub/sub service writes it into inline QoS, and reads and
 * orders it back. */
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

struct PRESOriginalWriterInfo;

/* Reads what the serializer writes into info. 0 when a step fails; the
 * fields after the failed one keep their values. */
PAVO_EXPORT int PRESPsService_deserializeOriginalWriterInfo(struct PRESOriginalWriterInfo *info,
                                                            struct MOXCdrStream *stream);

/* Orders by the GUID's four words (unsigned), then the sequence number's
 * high word (signed) and low word (unsigned): -1, 0 or 1. */
PAVO_EXPORT int PRESPsService_compareOriginalWriterInfo(const struct PRESOriginalWriterInfo *left,
                                                        const struct PRESOriginalWriterInfo *right);

PAVO_END_C_DECLS
#endif
