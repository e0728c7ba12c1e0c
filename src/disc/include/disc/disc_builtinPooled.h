/* disc/disc_builtinPooled.h: the discovery values received into buffers of
 * fixed-size pools: user, group and topic data, the partition, the entity and
 * role names, the domain tag and the transport info list.
 *
 * A reader takes one buffer from the pool it is given; from then on the
 * buffer belongs to the record, also when the read fails, and goes back with
 * the record's finalization. A NULL pool (a resource limit of 0) accepts only
 * an empty value, which leaves the record empty. A second occurrence of a
 * value in one sample (the record already has a buffer) fails without
 * touching the first. */
#ifndef disc_builtinPooled_h
#define disc_builtinPooled_h
#include "disc/disc_builtin.h"
#include "pres/pres_sequence.h"
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;

/* Partition names longer than this (joined, without the NUL) are not sent. */
#define DISC_PARTITION_NAME_BUFFER_MAX_LENGTH 255
/* Names, role names and domain tags: at most 255 characters. */
#define DISC_NAME_MAX_LENGTH 256

#define DISC_DECLARE_OCTET_SEQUENCE_VALUE(Name)                                                    \
    DISC_DECLARE_SERIALIZE(Name, struct PRESSequenceOctet);                                        \
    PAVO_EXPORT int DISCBuiltin_deserialize##Name(struct REDAFastBufferPool *pool,                 \
                                                  struct PRESSequenceOctet *value,                 \
                                                  struct MOXCdrStream *stream);                    \
    DISC_DECLARE_PRINT(Name, struct PRESSequenceOctet);                                            \
    PAVO_EXPORT uint32_t DISCBuiltin_get##Name##MaxSizeSerialized(uint32_t currentAlignment,       \
                                                                  uint32_t maximumLength);         \
    PAVO_EXPORT int DISCBuiltin_compare##Name(const struct PRESSequenceOctet *left,                \
                                              const struct PRESSequenceOctet *right)

DISC_DECLARE_OCTET_SEQUENCE_VALUE(UserDataQosPolicy);
DISC_DECLARE_OCTET_SEQUENCE_VALUE(GroupDataQosPolicy);
DISC_DECLARE_OCTET_SEQUENCE_VALUE(TopicDataQosPolicy);

/* One CDR string per comma-separated name of the joined text (an empty name
 * between two commas included). A received name holding ',' is refused. */
DISC_DECLARE_SERIALIZE(PartitionQosPolicy, struct PRESPartitionQosPolicy);
PAVO_EXPORT int DISCBuiltin_deserializePartitionQosPolicy(struct REDAFastBufferPool *pool,
                                                          struct PRESPartitionQosPolicy *value,
                                                          struct MOXCdrStream *stream);
DISC_DECLARE_PRINT(PartitionQosPolicy, struct PRESPartitionQosPolicy);
PAVO_EXPORT uint32_t DISCBuiltin_getPartitionQosPolicyMaxSizeSerialized(uint32_t currentAlignment,
                                                                        uint32_t maximumNames,
                                                                        uint32_t maximumLength);
/* The exact size from offset 0. */
PAVO_EXPORT uint32_t
DISCBuiltin_getPartitionSerializedSize(const struct PRESPartitionQosPolicy *value);
PAVO_EXPORT int DISCBuiltin_comparePartitionQosPolicy(const struct PRESPartitionQosPolicy *left,
                                                      const struct PRESPartitionQosPolicy *right);

/* A NULL name writes nothing and succeeds. */
DISC_DECLARE_SERIALIZE(EntityNameQosPolicyName, struct PRESEntityNameQosPolicy);
DISC_DECLARE_SERIALIZE(EntityNameQosPolicyRole, struct PRESEntityNameQosPolicy);
PAVO_EXPORT int
DISCBuiltin_deserializeEntityNameQosPolicyName(struct REDAFastBufferPool *pool,
                                               struct PRESEntityNameQosPolicy *value,
                                               struct MOXCdrStream *stream);
PAVO_EXPORT int
DISCBuiltin_deserializeEntityNameQosPolicyRole(struct REDAFastBufferPool *pool,
                                               struct PRESEntityNameQosPolicy *value,
                                               struct MOXCdrStream *stream);
DISC_DECLARE_PRINT(EntityNameQosPolicy, struct PRESEntityNameQosPolicy);
/* Both parameters, headers included. */
DISC_DECLARE_MAX_SIZE(EntityNameQosPolicy);

/* *tag becomes a pool buffer holding the received tag. */
PAVO_EXPORT int DISCBuiltin_deserializeDomainTag(struct MOXCdrStream *stream, char **tag,
                                                 struct REDAFastBufferPool *pool);

/* count, then per element the transport class id and the maximum message
 * size. A received list longer than the pool buffer holds is cut (logged)
 * and accepted. */
DISC_DECLARE_SERIALIZE(TransportInfoSeq, struct PRESTransportInfoSeq);
PAVO_EXPORT int DISCBuiltin_deserializeTransportInfoSeq(struct REDAFastBufferPool *pool,
                                                        struct PRESTransportInfoSeq *value,
                                                        struct MOXCdrStream *stream);
DISC_DECLARE_SERIALIZE(TransportInfo, struct MOXNetioTransportInfo);
PAVO_EXPORT int
DISCBuiltin_deserializeTransportInfo(void *endpointData, struct MOXNetioTransportInfo *value,
                                     struct MOXCdrStream *stream, int deserializeEncapsulation,
                                     int deserializeSample, void *endpointPluginQos);
PAVO_EXPORT uint32_t DISCBuiltin_getTransportInfoSerializedSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const struct MOXNetioTransportInfo *value);
DISC_DECLARE_PRINT(TransportInfoSeq, struct PRESTransportInfoSeq);
PAVO_EXPORT uint32_t DISCBuiltin_getTransportInfoSeqMaxSizeSerialized(uint32_t currentAlignment,
                                                                      uint32_t maximumCount);
PAVO_EXPORT int DISCBuiltin_compareTransportInfoSeq(const struct PRESTransportInfoSeq *left,
                                                    const struct PRESTransportInfoSeq *right);

PAVO_END_C_DECLS
#endif
