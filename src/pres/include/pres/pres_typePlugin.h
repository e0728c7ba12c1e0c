/* pres/pres_typePlugin.h: the type-plugin record through which the
 * presentation layer creates, copies, serializes, keys and pools samples of
 * a type it does not know; what a type plugin is told about an endpoint of
 * its type when the endpoint is attached; the built-in types; the readers
 * of the endpoint's attribute list and of per-encapsulation properties.
 * Nothing here locks. */
#ifndef pres_typePlugin_h
#define pres_typePlugin_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiCompressionPlugin;
struct MOXCdrStream;
struct MOXCdrTypeCode;
struct MIGRtpsKeyHash;
struct REDABuffer;
struct REDAFastBufferPoolGrowthProperty;

#define PRES_TYPE_PLUGIN_ENDPOINT_KIND_READER 1
#define PRES_TYPE_PLUGIN_ENDPOINT_KIND_WRITER 2

/* An endpoint's name/value properties: entries of a name, a value and a
 * third word. */
struct PRESTypePluginAttributeList {
    int32_t length;
    void *entries;
};

/* Filled by the pub/sub service for each local writer or reader; a type
 * plugin copies it by value. */
struct PRESTypePluginEndpointInfo {
    int32_t kind;              /* PRES_TYPE_PLUGIN_ENDPOINT_KIND_ */
    unsigned char guid[16];    /* the endpoint's GUID, network order */
    int32_t guidLength;        /* 16 */
    int32_t endpointInfoWord;  /* 1 */
    int32_t initialSamples;    /* reader samples, or writer serialization buffers */
    int32_t maxSamples;        /* -1 unlimited */
    int32_t keyHoldersEnabled; /* the type is keyed */
    int32_t initialKeys;
    int32_t maxKeys; /* 0: no key pool */
    int32_t batchingEnabled;
    int32_t batchMaxSamples;   /* -1 unlimited */
    int32_t batchMaxDataBytes; /* -1 unlimited */
    int32_t initialBatches;
    int32_t maxBatches; /* 0 or -1 unlimited */
    int32_t forceMd5KeyHash;
    struct PRESTypePluginAttributeList attributes;
    void *interpreterData;
    int32_t encapsulationCount; /* at most 4; 0: CDR little-endian only */
    void *encapsulations;       /* 16-byte entries beginning with the 16-bit id */
    void *typePlugin;
    void *userObject;
    int32_t endpointInfoWord2; /* 0 */
    int32_t encodedPayload;    /* payloads are encoded after serialization */
    const struct MOXOsapiCompressionPlugin *compressionPlugin; /* or NULL */
};

/* ---- the type-plugin record ---- */

/* Endpoint data is what onEndpointAttached returned; every slot but the
 * attach hooks takes it first. */
typedef void *(*PRESTypePluginOnParticipantAttachedFunction)(void *registrationData,
                                                             const void *participantInfo,
                                                             int topLevelRegistration,
                                                             void *containerContext,
                                                             struct MOXCdrTypeCode *typeCode);
typedef void (*PRESTypePluginOnParticipantDetachedFunction)(void *participantData);
typedef void *(*PRESTypePluginOnEndpointAttachedFunction)(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
typedef void (*PRESTypePluginOnEndpointDetachedFunction)(void *endpointData);
typedef int (*PRESTypePluginCopySampleFunction)(void *endpointData, void *destination,
                                                const void *source);
typedef void *(*PRESTypePluginCreateSampleFunction)(void *endpointData);
typedef void (*PRESTypePluginDestroySampleFunction)(void *endpointData, void *sample);
typedef void (*PRESTypePluginPrepareSampleForReuseFunction)(void *endpointData, void *sample,
                                                            int reuse);
typedef int (*PRESTypePluginInstanceToKeyHashFunction)(void *endpointData,
                                                       struct MIGRtpsKeyHash *keyHash,
                                                       const void *sample,
                                                       uint16_t encapsulationId);
typedef int (*PRESTypePluginSerializedSampleToKeyHashFunction)(void *endpointData,
                                                               struct MOXCdrStream *stream,
                                                               struct MIGRtpsKeyHash *keyHash,
                                                               int deserializeEncapsulation,
                                                               void *endpointPluginQos);
typedef int (*PRESTypePluginSerializeFunction)(void *endpointData, const void *sample,
                                               struct MOXCdrStream *stream,
                                               int serializeEncapsulation, uint16_t encapsulationId,
                                               int serializeSample, void *endpointPluginQos);
typedef int (*PRESTypePluginDeserializeFunction)(void *endpointData, void **sample, int *dropSample,
                                                 struct MOXCdrStream *stream,
                                                 int deserializeEncapsulation,
                                                 int deserializeSample, void *endpointPluginQos);
typedef void *(*PRESTypePluginGetSampleFunction)(void *endpointData, void **handle);
typedef void (*PRESTypePluginReturnSampleFunction)(void *endpointData, void *sample, void *handle);
/* The sample's serialized form, its 4-byte encapsulation header first, or
 * NULL (the caller then serializes the sample). */
typedef const char *(*PRESTypePluginGetSampleSerializedBufferFunction)(void *endpointData,
                                                                       const void *sample,
                                                                       uint32_t *length);
typedef uint32_t (*PRESTypePluginGetSerializedSampleSizeBoundFunction)(void *endpointData,
                                                                       int includeEncapsulation,
                                                                       uint16_t encapsulationId,
                                                                       uint32_t currentAlignment);
typedef uint32_t (*PRESTypePluginGetSerializedSampleSizeFunction)(void *endpointData,
                                                                  int includeEncapsulation,
                                                                  uint16_t encapsulationId,
                                                                  uint32_t currentAlignment,
                                                                  const void *sample);
typedef uint32_t (*PRESTypePluginGetSampleMemorySizeFunction)(void *endpointData);
typedef int (*PRESTypePluginGetKeyKindFunction)(void *endpointData);
typedef void *(*PRESTypePluginGetKeyFunction)(void *endpointData, void **handle);
typedef void (*PRESTypePluginReturnKeyFunction)(void *endpointData, void *key, void *handle);
typedef int (*PRESTypePluginInstanceToKeyFunction)(void *endpointData, void *key,
                                                   const void *sample);
typedef int (*PRESTypePluginKeyToInstanceFunction)(void *endpointData, void *sample,
                                                   const void *key);
typedef int (*PRESTypePluginDeserializeKeySampleFunction)(void *endpointData, void *sample,
                                                          struct MOXCdrStream *stream,
                                                          int deserializeEncapsulation,
                                                          int deserializeKey,
                                                          void *endpointPluginQos);
/* Filled by outer type supports; never called inside the library. */
typedef void (*PRESTypePluginOuterOperation)(void);
typedef int (*PRESTypePluginGetBufferFunction)(void *endpointData, struct REDABuffer *buffer,
                                               uint16_t encapsulationId, const void *sample);
typedef int (*PRESTypePluginGetBufferWithParamsFunction)(void *endpointData,
                                                         struct REDABuffer *buffer,
                                                         uint16_t encapsulationId,
                                                         const void *sample, void *params);
typedef void (*PRESTypePluginReturnBufferFunction)(void *endpointData, struct REDABuffer *buffer,
                                                   uint16_t encapsulationId);
typedef void (*PRESTypePluginReturnBufferWithParamsFunction)(void *endpointData,
                                                             struct REDABuffer *buffer,
                                                             uint16_t encapsulationId,
                                                             void *params);
typedef void *(*PRESTypePluginGetWriterLoanedSampleFunction)(
    void *endpointData, const struct REDAFastBufferPoolGrowthProperty *growth);
typedef void (*PRESTypePluginReturnWriterLoanedSampleFunction)(void *endpointData, void *sample);
/* historySample: a removed writer-history sample record whose second word
 * points to the word that holds the user sample. */
typedef void (*PRESTypePluginReturnWriterLoanedSampleFromCookieFunction)(void *endpointData,
                                                                         void *historySample);
typedef int32_t (*PRESTypePluginValidateWriterLoanedSampleFunction)(void *endpointData,
                                                                    void *sample,
                                                                    int onlyAllocated);
typedef void (*PRESTypePluginSetWriterLoanedSampleSerializedStateFunction)(void *endpointData,
                                                                           void *sample);

/* What every type support inside the library writes in typePluginKind. */
#define PRES_TYPEPLUGIN_KIND_DEFAULT 0x561234
/* Content filters of this type's endpoints run on serialized data. */
#define PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER 0x982467
#define PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_JAVA 0x4A415641
#define PRES_TYPEPLUGIN_KIND_SERIALIZED_FILTER_DYNAMIC 0x44594E
/* As the others; the reader queues also take the sample's own serialized
 * buffer as the sample. */
#define PRES_TYPEPLUGIN_KIND_FLAT_DATA 0x4644
#define PRES_TYPEPLUGIN_VERSION_MAJOR 2

/* 46 machine words, in this order. A slot marked "or NULL" may be absent;
 * callers test it. Buffer slots: getBuffer and returnBuffer, or the two
 * WithParams forms, or none of the four. */
struct PRESTypePlugin {
    PRESTypePluginOnParticipantAttachedFunction onParticipantAttached;
    PRESTypePluginOnParticipantDetachedFunction onParticipantDetached;
    PRESTypePluginOnEndpointAttachedFunction onEndpointAttached;
    PRESTypePluginOnEndpointDetachedFunction onEndpointDetached;
    PRESTypePluginCopySampleFunction copySample;
    PRESTypePluginCreateSampleFunction createSample;
    PRESTypePluginDestroySampleFunction destroySample;
    PRESTypePluginPrepareSampleForReuseFunction prepareSampleForReuse; /* or NULL */
    PRESTypePluginInstanceToKeyHashFunction instanceToKeyHash;
    PRESTypePluginSerializedSampleToKeyHashFunction serializedSampleToKeyHash;
    PRESTypePluginSerializeFunction serialize;
    PRESTypePluginDeserializeFunction deserialize;
    PRESTypePluginGetSampleFunction getSample;
    PRESTypePluginReturnSampleFunction returnSample;
    PRESTypePluginGetSampleSerializedBufferFunction getSampleSerializedBuffer; /* or NULL */
    PRESTypePluginGetSerializedSampleSizeBoundFunction getSerializedSampleMaxSize;
    PRESTypePluginGetSerializedSampleSizeBoundFunction getSerializedSampleMinSize;
    PRESTypePluginGetSerializedSampleSizeFunction getSerializedSampleSize; /* or NULL */
    PRESTypePluginGetSampleMemorySizeFunction getSampleMemorySize; /* or NULL without loans */
    PRESTypePluginGetKeyKindFunction getKeyKind;
    PRESTypePluginGetKeyFunction getKey;
    PRESTypePluginReturnKeyFunction returnKey;
    PRESTypePluginGetSerializedSampleSizeBoundFunction getSerializedKeyMaxSize;
    PRESTypePluginInstanceToKeyFunction instanceToKey;
    PRESTypePluginKeyToInstanceFunction keyToInstance;
    PRESTypePluginSerializeFunction serializeKey;
    PRESTypePluginDeserializeFunction deserializeKey;
    PRESTypePluginDeserializeKeySampleFunction deserializeKeySample; /* or NULL */
    PRESTypePluginOuterOperation outerOperation1;
    struct MOXCdrTypeCode *typeCode; /* or NULL */
    PRESTypePluginOuterOperation outerOperation2;
    void *userData;
    int32_t typePluginKind;
    unsigned char typePluginVersion[4]; /* 2, 0, 0, 0: major first */
    PRESTypePluginGetBufferFunction getBuffer;
    PRESTypePluginGetBufferWithParamsFunction getBufferWithParams;
    PRESTypePluginReturnBufferFunction returnBuffer;
    PRESTypePluginReturnBufferWithParamsFunction returnBufferWithParams;
    /* Writer loans; all NULL when the type supports none. */
    PRESTypePluginGetWriterLoanedSampleFunction getWriterLoanedSample;
    PRESTypePluginReturnWriterLoanedSampleFunction returnWriterLoanedSample;
    PRESTypePluginReturnWriterLoanedSampleFromCookieFunction returnWriterLoanedSampleFromCookie;
    PRESTypePluginValidateWriterLoanedSampleFunction validateWriterLoanedSample;
    PRESTypePluginSetWriterLoanedSampleSerializedStateFunction setWriterLoanedSampleSerializedState;
    const char *endpointTypeName;
    PRESTypePluginOuterOperation outerOperation3;
    PRESTypePluginOuterOperation outerOperation4;
    int32_t serializedKeyHashFlag;
};

#define PRES_TYPEPLUGIN_WORD_COUNT 46

/* ---- built-in types ---- */

#define PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT 4
#define PRES_TYPEPLUGIN_BUILTIN_TYPE_STRING 0
#define PRES_TYPEPLUGIN_BUILTIN_TYPE_OCTETS 1
#define PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_STRING 2
#define PRES_TYPEPLUGIN_BUILTIN_TYPE_KEYED_OCTETS 3

/* One row per built-in type; the key-size columns serve the keyed types
 * (index 2 and 3) only. */
struct PRESTypePluginBuiltinTypeInfo {
    const char *typeName;
    const char *maxSizeProperty;
    const char *allocSizeProperty;
    const char *maxKeySizeProperty;
    const char *allocKeySizeProperty;
    int32_t defaultMaxSize;
    int32_t defaultMaxKeySize;
};

PAVO_EXPORT extern const struct PRESTypePluginBuiltinTypeInfo
    PRES_TYPE_PLUGIN_BUILTIN_TYPE_INFO[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];

/* ---- record operations ---- */

/* Copies all 46 words. */
PAVO_EXPORT void PRESTypePlugin_copy(struct PRESTypePlugin *destination,
                                     const struct PRESTypePlugin *source);
PAVO_EXPORT void *PRESTypePlugin_getUserData(const struct PRESTypePlugin *plugin);
PAVO_EXPORT void PRESTypePlugin_setUserData(struct PRESTypePlugin *plugin, void *userData);
PAVO_EXPORT const char *PRESTypePlugin_getEndpointTypeName(const struct PRESTypePlugin *plugin);
/* 1 when the type name equals a built-in type's name ignoring case. */
PAVO_EXPORT int PRESTypePlugin_isBuiltinTypeTypePlugin(const struct PRESTypePlugin *plugin);
/* 1 for a structure or alias TypeCode named (ignoring case) as a built-in
 * type; a TypeCode without a name gives 0 (logged). */
PAVO_EXPORT int PRESTypePlugin_isBuiltinTypeTypeCode(const struct MOXCdrTypeCode *typeCode);
/* A decimal, 0x hexadecimal or 0 octal number up to 0xFFFF; 0 when it is
 * larger (no message) or no number (logged). */
PAVO_EXPORT int PRESTypePlugin_strToEncapsulationId(const char *text, uint16_t *id);
/* -1 for an unlimited maximum, else one more than maxSamples. */
PAVO_EXPORT int32_t
PRESTypePluginEndpointInfo_getMaxSamples(const struct PRESTypePluginEndpointInfo *info);

/* ---- attribute lists and per-encapsulation properties ---- */

#define PRES_TYPEPLUGIN_WRITER_POOL_BUFFER_MAX_SIZE_PROPERTY                                       \
    "dds.data_writer.history.memory_manager.fast_pool.pool_buffer_max_size"
#define PRES_TYPEPLUGIN_READER_POOL_BUFFER_MAX_SIZE_PROPERTY                                       \
    "dds.data_reader.history.memory_manager.fast_pool.pool_buffer_max_size"

PAVO_EXPORT int32_t
PRESTypePluginAttributeListHelper_getLength(const struct PRESTypePluginAttributeList *list);
PAVO_EXPORT void *
PRESTypePluginAttributeListHelper_getPropertyArray(const struct PRESTypePluginAttributeList *list);
/* The value of the first entry whose name equals name exactly, or NULL. */
PAVO_EXPORT const char *
PRESTypePluginAttributeListHelper_getPropertyValue(const struct PRESTypePluginAttributeList *list,
                                                   const char *name);
/* -1 absent, 0 read, 1 malformed; *value changes only on 0. */
PAVO_EXPORT int PRESTypePluginAttributeListHelper_getPropertyValueAsBool(
    int32_t *value, const struct PRESTypePluginAttributeList *list, const char *name);
PAVO_EXPORT int PRESTypePluginAttributeListHelper_getPropertyValueAsInt(
    int32_t *value, const struct PRESTypePluginAttributeList *list, const char *name);
/* An encapsulation name (with or without "DDS_", any case) or number. */
PAVO_EXPORT int PRESTypePlugin_tokenToEncapsulationId(uint16_t *id, const char *token);
/* One value for every encapsulation, or (encapsulation, value) pairs; -1 is
 * unset or unlimited. *present (may be NULL) says whether the property is
 * there. 0 (logged) for a malformed value. */
PAVO_EXPORT int PRESTypePlugin_getEncapsulationPropertyValueAsInt(
    int32_t *values, int *present, const char *name, const struct PRESTypePluginAttributeList *list,
    int32_t encapsulationCount, const uint16_t *encapsulationIds);
/* The smallest pool buffer size set for encapsulations 0, 1, 6 and 7 plus
 * the 4-byte header; 0 stays 0; -1 when none is set or the value is
 * malformed (logged). */
PAVO_EXPORT int32_t PRESTypePlugin_getCdrPoolThresholdFromProperty(
    const struct PRESTypePluginAttributeList *list, int32_t endpointKind);

PAVO_END_C_DECLS
#endif
