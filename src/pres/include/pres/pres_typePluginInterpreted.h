/* pres/pres_typePluginInterpreted.h: the type-plugin slots of a type known
 * only by its TypeCode, run by the serialization interpreter over the
 * programs its participant data holds (interpreterPrograms).
 *
 * endpointData is a PRESTypePluginDefaultEndpointData. The interpreter
 * context and the key-hash stream belong to it: operations of one endpoint
 * must not run at once (its exclusive area serialises them). A serializing
 * operation that fails puts the stream back where it found it, so that the
 * caller can retry with a larger buffer. Sizes are 0 on failure. */
#ifndef pres_typePluginInterpreted_h
#define pres_typePluginInterpreted_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MIGRtpsKeyHash;

/* The name of an encapsulation id in messages ("Unknown Encapsulation ID"
 * for any other). */
PAVO_EXPORT const char *PRESTypePlugin_encapsulationIdToString(uint16_t encapsulationId);

PAVO_EXPORT int PRESTypePlugin_interpretedSerialize(void *endpointData, const void *sample,
                                                    struct MOXCdrStream *stream,
                                                    int serializeEncapsulation,
                                                    uint16_t encapsulationId, int serializeSample,
                                                    void *endpointPluginQos);
PAVO_EXPORT int PRESTypePlugin_interpretedSerializeKey(void *endpointData, const void *sample,
                                                       struct MOXCdrStream *stream,
                                                       int serializeEncapsulation,
                                                       uint16_t encapsulationId, int serializeKey,
                                                       void *endpointPluginQos);
/* The key as it is hashed: big-endian, no header. */
PAVO_EXPORT int PRESTypePlugin_interpretedSerializeKeyForKeyhash(void *endpointData,
                                                                 const void *sample,
                                                                 struct MOXCdrStream *stream,
                                                                 uint16_t encapsulationId,
                                                                 void *endpointPluginQos);
PAVO_EXPORT int PRESTypePlugin_interpretedDeserialize(void *endpointData, void *sample,
                                                      struct MOXCdrStream *stream,
                                                      int deserializeEncapsulation,
                                                      int deserializeSample,
                                                      void *endpointPluginQos);
/* The slot form: *sample is the destination; dropSample is not read. */
PAVO_EXPORT int PRESTypePlugin_interpretedDeserializeWithAlloc(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeSample, void *endpointPluginQos);
PAVO_EXPORT int PRESTypePlugin_interpretedDeserializeKey(void *endpointData, void *sample,
                                                         struct MOXCdrStream *stream,
                                                         int deserializeEncapsulation,
                                                         int deserializeKey,
                                                         void *endpointPluginQos);
/* Reads the key members of a full serialized sample into a key holder. */
PAVO_EXPORT int PRESTypePlugin_interpretedSerializedSampleToKey(void *endpointData, void *sample,
                                                                struct MOXCdrStream *stream,
                                                                int deserializeEncapsulation,
                                                                int deserializeKey,
                                                                void *endpointPluginQos);
PAVO_EXPORT int PRESTypePlugin_interpretedSkip(void *endpointData, struct MOXCdrStream *stream,
                                               int skipEncapsulation, int skipSample,
                                               void *endpointPluginQos);
/* *overflow (may be NULL): the type has no bound; the size is then
 * 0x7FFFFBFF and carries no header. */
PAVO_EXPORT uint32_t PRESTypePlugin_interpretedGetSerializedSampleMaxSize(
    void *endpointData, int *overflow, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT uint32_t PRESTypePlugin_interpretedGetSerializedKeyMaxSize(void *endpointData,
                                                                       int *overflow,
                                                                       int includeEncapsulation,
                                                                       uint16_t encapsulationId,
                                                                       uint32_t currentAlignment);
PAVO_EXPORT uint32_t PRESTypePlugin_interpretedGetSerializedKeyMaxSizeForKeyhash(
    void *endpointData, int *overflow, uint16_t encapsulationId);
PAVO_EXPORT uint32_t PRESTypePlugin_interpretedGetSerializedSampleMinSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT uint32_t PRESTypePlugin_interpretedGetSerializedSampleSize(void *endpointData,
                                                                       int includeEncapsulation,
                                                                       uint16_t encapsulationId,
                                                                       uint32_t currentAlignment,
                                                                       const void *sample);
/* The key serialized big-endian (CDR2_BE for XCDR2 ids, else CDR_BE) in 16
 * bytes, or its MD5 digest when the key may be longer or MD5 is forced. */
PAVO_EXPORT int PRESTypePlugin_interpretedInstanceToKeyHash(void *endpointData,
                                                            struct MIGRtpsKeyHash *keyHash,
                                                            const void *sample,
                                                            uint16_t encapsulationId);

PAVO_END_C_DECLS
#endif
