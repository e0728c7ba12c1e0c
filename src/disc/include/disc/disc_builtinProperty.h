/* disc/disc_builtinProperty.h: property lists (0x0059), data tags (0x1003)
 * and data holders, the security tokens (0x1001, 0x1002).
 *
 * A property list sends only its entries marked for propagation, a data-tag
 * list all of them; both are a count and name/value string pairs. A received
 * list lives in one pool buffer laid out by
 * PRESSequenceProperty_initializeFromBuffer; a shortage on the receiving side
 * keeps what fits and succeeds. A received data holder lives in one buffer
 * sized exactly by a first pass over the value: a pool buffer when the
 * pool's buffers are large enough, else a heap block. */
#ifndef disc_builtinProperty_h
#define disc_builtinProperty_h
#include "disc/disc_builtin.h"
#include "pres/pres_property.h"
#include "pres/pres_sequence.h"
PAVO_BEGIN_C_DECLS

struct REDAFastBufferPool;
struct REDABufferManager;

/* endpointData points to the int32_t maximum serialized length of the
 * value. */
PAVO_EXPORT int
    DISCBuiltin_serializePropertyQosPolicyI(DISC_SERIALIZE_PARAMS(struct PRESPropertyQosPolicy));
PAVO_EXPORT int
    DISCBuiltin_serializeDataTagQosPolicy(DISC_SERIALIZE_PARAMS(struct PRESDataTagQosPolicy));
/* The entries (only those to propagate when propagateOnly is set), each
 * string bound by what maximumLength leaves; 0 (logged) when one does not
 * fit or a name or value is NULL. */
PAVO_EXPORT int DISCBuiltin_serializePropertyQosPolicy(struct MOXCdrStream *stream,
                                                       const struct PRESSequenceProperty *list,
                                                       int32_t maximumLength, int propagateOnly);
/* maximumEntries and maximumStringBytes are the receiving limits; entityName
 * names the endpoint's topic in messages (NULL or empty: "unknown"). */
PAVO_EXPORT int DISCBuiltin_deserializePropertyQosPolicy(struct MOXCdrStream *stream,
                                                         struct PRESPropertyQosPolicy *list,
                                                         struct REDAFastBufferPool *pool,
                                                         uint32_t maximumEntries,
                                                         uint32_t maximumStringBytes,
                                                         const char *entityName);
PAVO_EXPORT int DISCBuiltin_deserializeDataTagQosPolicy(
    struct MOXCdrStream *stream, struct PRESDataTagQosPolicy *list, struct REDAFastBufferPool *pool,
    uint32_t maximumEntries, uint32_t maximumStringBytes, const char *entityName);
/* receivedPropagate is the propagate flag of every received entry. */
PAVO_EXPORT int DISCBuiltin_deserializePropertyQosPolicyI(
    struct MOXCdrStream *stream, struct PRESPropertyQosPolicy *list,
    struct REDAFastBufferPool *pool, uint32_t maximumEntries, uint32_t maximumStringBytes,
    const char *entityName, int receivedPropagate);
PAVO_EXPORT uint32_t DISCBuiltin_getPropertyQosPolicyMaxSizeSerialized(uint32_t currentAlignment,
                                                                       uint32_t maximumEntries,
                                                                       uint32_t maximumStringBytes);
PAVO_EXPORT uint32_t DISCBuiltin_getDataTagQosPolicyMaxSizeSerialized(uint32_t currentAlignment,
                                                                      uint32_t maximumEntries,
                                                                      uint32_t maximumStringBytes);
DISC_DECLARE_PRINT(PropertyQosPolicy, struct PRESPropertyQosPolicy);

/* ---- data holders ---- */

/* Where a received data holder's buffer came from: the word just before its
 * class id. */
#define DISC_DATA_HOLDER_BUFFER_FROM_POOL 0
#define DISC_DATA_HOLDER_BUFFER_FROM_HEAP 1

DISC_DECLARE_SERIALIZE(DataHolder, struct PRESDataHolder);
PAVO_EXPORT int DISCBuiltin_serializePropertyDdsSequence(struct MOXCdrStream *stream,
                                                         const struct PRESSequenceProperty *list);
PAVO_EXPORT int
DISCBuiltin_serializeBinaryPropertyDdsSequence(struct MOXCdrStream *stream,
                                               const struct PRESSequenceBinaryProperty *list);
/* Fails, keeping the first value, when the holder is not empty; any other
 * failure leaves it empty. */
PAVO_EXPORT int DISCBuiltin_deserializeDataHolder(struct PRESDataHolder *holder,
                                                  struct REDAFastBufferPool *pool,
                                                  struct MOXCdrStream *stream);
/* A buffer of size bytes whose first word records its origin; NULL
 * (logged) when none could be had. */
PAVO_EXPORT void *DISCBuiltin_createDataHolderBuffer(struct REDAFastBufferPool *pool, int32_t size);
PAVO_EXPORT int DISCBuiltin_deleteDataHolder(struct REDAFastBufferPool *pool,
                                             struct PRESDataHolder *holder);
/* The second pass: carve the class id, the entry arrays and the strings out
 * of the manager's buffer (its first 4 bytes hold the origin word), then
 * read the value into them. */
PAVO_EXPORT int DISCBuiltin_initializeDataHolderDeserializationBufferPointersFromStream(
    struct PRESDataHolder *holder, struct REDABufferManager *manager, struct MOXCdrStream *stream);
PAVO_EXPORT int DISCBuiltin_deserializeDataHolderNoAlloc(struct PRESDataHolder *holder,
                                                         struct MOXCdrStream *stream);
PAVO_EXPORT int DISCBuiltin_deserializeDataHolderToBuffer(struct PRESDataHolder *holder,
                                                          struct MOXCdrStream *stream,
                                                          struct REDABufferManager *manager);
/* Exact sizes from offset 0; 0 for a NULL holder. */
PAVO_EXPORT uint32_t DISCBuiltin_getDataHolderSerializedSize(const struct PRESDataHolder *holder);
PAVO_EXPORT uint32_t
DISCBuiltin_getBinaryPropertySeqSerializedSize(const struct PRESSequenceBinaryProperty *list);
PAVO_EXPORT uint32_t DISCBuiltin_getPropertySerializedSize(void *endpointData,
                                                           int includeEncapsulation,
                                                           uint16_t encapsulationId,
                                                           uint32_t currentAlignment,
                                                           const struct PRESProperty *property);
PAVO_EXPORT uint32_t DISCBuiltin_getBinaryPropertySerializedSize(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const struct PRESBinaryProperty *property);
/* The size of a binary property sequence from currentAlignment. */
PAVO_EXPORT uint32_t DISCBuiltin_getBinaryPropertySeqSerializedSizeI(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const struct PRESSequenceBinaryProperty *list);
/* Element operations of the property and binary property sequences: with
 * deserializeEncapsulation set they first take a 4-byte encapsulation
 * header (ids outside 0..3 and 6..11 fail). The initializers carve an
 * entry's strings and octets from the manager; the readers fill them. */
PAVO_EXPORT int DISCBuiltin_initializePropertyDeserializationBufferPointersFromStream(
    void *endpointData, struct PRESProperty *element, int deserializeEncapsulation,
    int deserializeSample, struct REDABufferManager *manager, struct MOXCdrStream *stream,
    void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltin_initializeBinaryPropertyDeserializationBufferPointersFromStream(
    void *endpointData, struct PRESBinaryProperty *element, int deserializeEncapsulation,
    int deserializeSample, struct REDABufferManager *manager, struct MOXCdrStream *stream,
    void *endpointPluginQos);
PAVO_EXPORT int DISCBuiltin_deserializeProperty(void *endpointData, struct PRESProperty *element,
                                                struct MOXCdrStream *stream,
                                                int deserializeEncapsulation, int deserializeSample,
                                                void *endpointPluginQos);
PAVO_EXPORT int
DISCBuiltin_deserializeBinaryProperty(void *endpointData, struct PRESBinaryProperty *element,
                                      struct MOXCdrStream *stream, int deserializeEncapsulation,
                                      int deserializeSample, void *endpointPluginQos);
DISC_DECLARE_PRINT(DataHolder, struct PRESDataHolder);
/* The header of a sequence; name is extended in place and must have room for
 * 22 more characters. */
PAVO_EXPORT void DISCBuiltin_printPRESDDSSequence(const struct PRESDDSSequence *sequence,
                                                  char *name, int indent);

PAVO_END_C_DECLS
#endif
