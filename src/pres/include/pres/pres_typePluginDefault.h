/* pres/pres_typePluginDefault.h: the default participant and endpoint data
 * of a type plugin: sample and key pools, the stream in which keys are
 * serialized for hashing, the writer's serialization-buffer pools (one per
 * encapsulation) and the writer's loaned samples; the sample-assignability
 * property and the built-in type configuration.
 *
 * None of these operations locks: an endpoint data is used under its
 * endpoint's exclusive area, except the loan operations, which serialise on
 * the endpoint data's own loan mutex and may run on any thread. */
#ifndef pres_typePluginDefault_h
#define pres_typePluginDefault_h
#include "cdr/cdr_stream.h"
#include "osapi/osapi_export.h"
#include "pres/pres_typePlugin.h"
#include "reda/reda_buffer.h"
#include "reda/reda_fastBuffer.h"
#include "reda/reda_inlineList.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_serialize.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXOsapiSemaphore;
struct REDAThresholdBufferPool;
struct PRESParticipant;
struct MOXXCdrInterpreterPrograms;

#define PRES_TYPEPLUGIN_HISTORY_PLUGIN_NAME_PROPERTY "dds.data_writer.history.plugin_name"
#define PRES_TYPEPLUGIN_ODBC_HISTORY_PLUGIN_NAME "dds.data_writer.history.odbc_plugin.builtin"
#define PRES_TYPEPLUGIN_ODBC_SAMPLE_CACHE_INIT_SIZE_PROPERTY                                       \
    "dds.data_writer.history.odbc_plugin.builtin.sample_cache_init_size"
#define PRES_TYPEPLUGIN_ACCEPT_UNKNOWN_ENUM_VALUE_PROPERTY                                         \
    "dds.sample_assignability.accept_unknown_enum_value"
#define PRES_TYPEPLUGIN_ACCEPT_UNKNOWN_UNION_DISCRIMINATOR_PROPERTY                                \
    "dds.sample_assignability.accept_unknown_union_discriminator"
#define PRES_TYPEPLUGIN_XTYPES_COMPLIANCE_MASK_PROPERTY "dds.xtypes.compliance_mask"

/* The largest serialization buffer. */
#define PRES_TYPEPLUGIN_MAX_BUFFER_SIZE 0x7FFFFBFF
#define PRES_TYPEPLUGIN_MAX_ALIGNED_BUFFER_SIZE 0x7FFFFBFC
/* getBuffer with this id takes the pool with the largest threshold. */
#define PRES_TYPEPLUGIN_ANY_ENCAPSULATION_ID 0xFFFF
#define PRES_TYPEPLUGIN_MAX_ENCAPSULATIONS 4

/* Handed to the deserializer: what an unknown enumerator (0 refuse, 1 take
 * the default) or union discriminator (0 refuse, 1 default, 2 accept)
 * does. The layout of MOXXCdrDeserializationOptions. */
struct PRESTypePluginSampleAssignabilityProperty {
    unsigned char acceptUnknownEnumValue;
    unsigned char acceptUnknownUnionDiscriminator;
};

/* Sizes of the four built-in types, by their index. */
struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData {
    int32_t maxSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t maxKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t allocSize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    int32_t allocKeySize[PRES_TYPEPLUGIN_BUILTIN_TYPE_COUNT];
    /* Registered in place of the plugin's typeCode; NULL after initialize. */
    struct MOXCdrTypeCode *builtinTypeCode;
};

struct PRESTypePluginDefaultEndpointBuiltinTypeConfigData {
    int32_t allocSize;
    int32_t allocKeySize; /* -1 for unkeyed types */
    int32_t maxSize;
    int32_t maxKeySize;
};

struct PRESTypePluginDefaultParticipantData {
    void *bufferPool; /* a REDAFastBufferPool the type support may attach */
    int32_t reservedA;
    int32_t reservedB;
    int32_t reservedC;
    int32_t odbcWriterHistory;
    int32_t odbcSampleCacheInitSize;
    struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData *builtinTypeConfig;
    void *reservedD[2];
    struct PRESTypePluginSampleAssignabilityProperty sampleAssignability;
    /* Written by the participant right after onParticipantAttached. */
    struct PRESParticipant *participant;
    /* Attached by the interpreted type support; not owned. */
    struct MOXXCdrInterpreterPrograms *interpreterPrograms;
};

/* Plain sample and key functions of a type. */
typedef void *(*PRESTypePluginDefaultCreateFunction)(void);
typedef void (*PRESTypePluginDefaultDestroyFunction)(void *sampleOrKey);
/* Notification forms, called with the address of the sample or key. */
typedef int (*PRESTypePluginDefaultCreateWithParamFunction)(void *address, void *param);
typedef void (*PRESTypePluginDefaultDestroyWithParamFunction)(void *address, void *param);
/* A type's maximum and per-sample serialized sizes (the writer pool's). */
typedef uint32_t (*PRESTypePluginDefaultMaxSizeFunction)(void *param, int includeEncapsulation,
                                                         uint16_t encapsulationId,
                                                         uint32_t currentAlignment);
typedef uint32_t (*PRESTypePluginDefaultSizeFunction)(void *param, int includeEncapsulation,
                                                      uint16_t encapsulationId,
                                                      uint32_t currentAlignment,
                                                      const void *sample);

struct PRESTypePluginPool {
    int32_t encapsulationCount; /* writer encapsulations; 0 until the writer pool exists */
    uint16_t encapsulationIds[PRES_TYPEPLUGIN_MAX_ENCAPSULATIONS];
    struct REDAFastBufferPool *samplePool; /* buffers of one created sample each */
    /* Writer loans: created on the first loan; loanMutex with the record. */
    struct REDAFastBufferPool *writerLoanedSamplePool;
    struct REDAInlineList *inUseLoanedSamples;
    struct REDAInlineList *freeLoanedSamples;
    int32_t loanedSampleSize;
    struct MOXOsapiSemaphore *loanMutex;
    struct REDAFastBufferPool *keyPool; /* created on the first getKey */
    struct PRESTypePluginEndpointInfo endpointInfo;
    struct REDAThresholdBufferPool **writerBufferPools;
    int32_t *writerBufferThresholds;
    int32_t *writerBufferSizeBySample;
    int32_t batchingEnabled;
    PRESTypePluginDefaultCreateFunction createSampleFn;
    PRESTypePluginDefaultDestroyFunction destroySampleFn;
    PRESTypePluginDefaultCreateFunction createKeyFn;
    PRESTypePluginDefaultDestroyFunction destroyKeyFn;
    PRESTypePluginDefaultSizeFunction serializedSizeFn;
    void *serializedSizeFnData;
    PRESTypePluginDefaultCreateWithParamFunction createSampleWithParamFn;
    void *createSampleParam;
    PRESTypePluginDefaultDestroyWithParamFunction destroySampleWithParamFn;
    void *destroySampleParam;
    PRESTypePluginDefaultCreateWithParamFunction createKeyWithParamFn;
    void *createKeyParam;
    PRESTypePluginDefaultDestroyWithParamFunction destroyKeyWithParamFn;
    void *destroyKeyParam;
};

struct PRESTypePluginDefaultEndpointData {
    struct PRESTypePluginPool *pool;
    /* Big-endian, zero-filled padding, over an owned buffer. */
    struct MOXCdrStream keyHashStream;
    void *temporarySample;
    int32_t serializedKeyMaxSizeV1;
    int32_t serializedKeyMaxSizeV2;
    int32_t serializedSampleMaxSize; /* written by the type support */
    struct PRESTypePluginDefaultParticipantData *participantData;
    struct PRESTypePluginSampleAssignabilityProperty sampleAssignability;
    void *userWord;
    void *reservedWords[3];
    int32_t forceMd5KeyHash;
    int32_t payloadTransformPresent;
    struct PRESTypePlugin *typePlugin;
    /* The interpreter's context for this endpoint (endpointData points back here). */
    struct MOXXCdrExecutionContext interpreterContext;
    void *spareWord;
    /* sampleAssignability as handed to the interpreter, refreshed by every
     * deserialization. */
    struct MOXXCdrDeserializationOptions deserializationOptions;
};

/* ---- participant data ---- */

PAVO_EXPORT struct PRESTypePluginDefaultParticipantData *
PRESTypePluginDefaultParticipantData_new(const struct PRESTypePluginAttributeList *properties);
PAVO_EXPORT void
PRESTypePluginDefaultParticipantData_delete(struct PRESTypePluginDefaultParticipantData *data);

/* Starts from defaultProperty, or from the global XTypes compliance mask,
 * then applies the list's properties. 0 (logged) for a malformed value. */
PAVO_EXPORT int PRESTypePluginSampleAssignabilityProperty_initialize(
    struct PRESTypePluginSampleAssignabilityProperty *property,
    const struct PRESTypePluginAttributeList *properties,
    const struct PRESTypePluginSampleAssignabilityProperty *defaultProperty);

PAVO_EXPORT int PRESTypePluginDefaultParticipantBuiltinTypeConfigData_initialize(
    struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData *config,
    const struct PRESTypePluginAttributeList *properties, int typeIndex);
PAVO_EXPORT int PRESTypePluginDefaultEndpointBuiltinTypeConfigData_initialize(
    struct PRESTypePluginDefaultEndpointBuiltinTypeConfigData *config,
    const struct PRESTypePluginDefaultParticipantBuiltinTypeConfigData *participantConfig,
    const struct PRESTypePluginEndpointInfo *endpointInfo, int typeIndex);

/* ---- endpoint data ---- */

PAVO_EXPORT struct PRESTypePluginDefaultEndpointData *
PRESTypePluginDefaultEndpointData_new(struct PRESTypePluginDefaultParticipantData *participantData,
                                      const struct PRESTypePluginEndpointInfo *endpointInfo,
                                      PRESTypePluginDefaultCreateFunction createSampleFn,
                                      PRESTypePluginDefaultDestroyFunction destroySampleFn,
                                      PRESTypePluginDefaultCreateFunction createKeyFn,
                                      PRESTypePluginDefaultDestroyFunction destroyKeyFn);
PAVO_EXPORT struct PRESTypePluginDefaultEndpointData *
PRESTypePluginDefaultEndpointData_newWithNotification(
    struct PRESTypePluginDefaultParticipantData *participantData,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateWithParamFunction createSampleFn, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroySampleFn, void *destroySampleParam,
    PRESTypePluginDefaultCreateWithParamFunction createKeyFn, void *createKeyParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroyKeyFn, void *destroyKeyParam);
PAVO_EXPORT struct PRESTypePluginDefaultEndpointData *PRESTypePluginDefaultEndpointData_newInternal(
    struct PRESTypePluginDefaultParticipantData *participantData,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultCreateFunction createSampleFn,
    PRESTypePluginDefaultDestroyFunction destroySampleFn,
    PRESTypePluginDefaultCreateFunction createKeyFn,
    PRESTypePluginDefaultDestroyFunction destroyKeyFn,
    PRESTypePluginDefaultCreateWithParamFunction createSampleWithParamFn, void *createSampleParam,
    PRESTypePluginDefaultDestroyWithParamFunction destroySampleWithParamFn,
    void *destroySampleParam, PRESTypePluginDefaultCreateWithParamFunction createKeyWithParamFn,
    void *createKeyParam, PRESTypePluginDefaultDestroyWithParamFunction destroyKeyWithParamFn,
    void *destroyKeyParam);
/* Frees everything, loaned samples still out included; NULL is ignored. */
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_delete(struct PRESTypePluginDefaultEndpointData *data);

/* The key-hash stream, sized from the larger key size (or the endpoint's CDR
 * pool threshold); both sizes 0 create nothing. */
PAVO_EXPORT int PRESTypePluginDefaultEndpointData_createMD5StreamWithInfo(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct PRESTypePluginEndpointInfo *endpointInfo, uint32_t keyMaxSizeV1,
    uint32_t keyMaxSizeV2);
PAVO_EXPORT int
PRESTypePluginDefaultEndpointData_createMD5Stream(struct PRESTypePluginDefaultEndpointData *data,
                                                  uint32_t keyMaxSizeV1, uint32_t keyMaxSizeV2);
/* One serialization-buffer pool per writer encapsulation. A failed call
 * leaves what it made for delete. */
PAVO_EXPORT int PRESTypePluginDefaultEndpointData_createWriterPool(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct PRESTypePluginEndpointInfo *endpointInfo,
    PRESTypePluginDefaultMaxSizeFunction maxSizeFn, void *maxSizeParam,
    PRESTypePluginDefaultSizeFunction sizeFn, void *sizeParam);

PAVO_EXPORT void *
PRESTypePluginDefaultEndpointData_createSample(struct PRESTypePluginDefaultEndpointData *data);
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_deleteSample(struct PRESTypePluginDefaultEndpointData *data,
                                               void *sample);
PAVO_EXPORT void *
PRESTypePluginDefaultEndpointData_createKey(struct PRESTypePluginDefaultEndpointData *data);
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_deleteKey(struct PRESTypePluginDefaultEndpointData *data,
                                            void *key);
PAVO_EXPORT void *
PRESTypePluginDefaultEndpointData_getSample(struct PRESTypePluginDefaultEndpointData *data,
                                            void **handle);
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_returnSample(struct PRESTypePluginDefaultEndpointData *data,
                                               void *sample, void *handle);
PAVO_EXPORT void *
PRESTypePluginDefaultEndpointData_getKey(struct PRESTypePluginDefaultEndpointData *data,
                                         void **handle);
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_returnKey(struct PRESTypePluginDefaultEndpointData *data,
                                            void *key, void *handle);
/* buffer->length in: a size hint; out: the buffer's length and pointer (0
 * and NULL when the pool had none to give, still 1). */
PAVO_EXPORT int
PRESTypePluginDefaultEndpointData_getBuffer(struct PRESTypePluginDefaultEndpointData *data,
                                            struct REDABuffer *buffer, uint16_t encapsulationId,
                                            const void *sample);
PAVO_EXPORT void
PRESTypePluginDefaultEndpointData_returnBuffer(struct PRESTypePluginDefaultEndpointData *data,
                                               struct REDABuffer *buffer, uint16_t encapsulationId);
PAVO_EXPORT int PRESTypePluginDefaultEndpointData_getPreallocatedBuffer(
    struct PRESTypePluginDefaultEndpointData *data, struct REDABuffer *buffer,
    uint16_t encapsulationId);
PAVO_EXPORT void PRESTypePluginDefaultEndpointData_returnPreallocatedBuffer(
    struct PRESTypePluginDefaultEndpointData *data, struct REDABuffer *buffer,
    uint16_t encapsulationId);
/* -1 (as unsigned) for an id that is not a writer encapsulation. */
PAVO_EXPORT uint32_t PRESTypePluginDefaultEndpointData_getEncapsulationPoolThreshold(
    const struct PRESTypePluginDefaultEndpointData *data, uint16_t encapsulationId);
/* size rounded up to 4, never above 0x7FFFFBFC. */
PAVO_EXPORT uint32_t PRESTypePlugin_getAlignedBufferSize(uint64_t size);

/* ---- writer loans ----
 * A loaned sample is 16-byte aligned; 48 bytes before it its block keeps the
 * list node, the pool buffer and the loan state. */

#define PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_FREE 0
#define PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_ALLOCATED 1
#define PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_REMOVED 2
#define PRES_TYPEPLUGIN_LOANED_SAMPLE_STATE_SERIALIZED 3
#define PRES_TYPEPLUGIN_LOANED_SAMPLE_HEADER_SIZE 48

PAVO_EXPORT extern const char *const PRESTypePlugin_g_loanedSampleStateStrings[4];

/* growth is used by the first call only. NULL when the pool is exhausted or
 * could not be made (logged). */
PAVO_EXPORT void *PRESTypePluginDefaultEndpointData_getWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data,
    const struct REDAFastBufferPoolGrowthProperty *growth);
PAVO_EXPORT void PRESTypePluginDefaultEndpointData_returnWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data, void *sample);
PAVO_EXPORT void PRESTypePluginDefaultEndpointData_returnWriterLoanedSampleFromCookie(
    struct PRESTypePluginDefaultEndpointData *data, void *historySample);
/* onlyAllocated: a discard (valid only before the write); else a write,
 * dispose or unregister (also valid after a discard). */
PAVO_EXPORT int32_t PRESTypePluginDefaultEndpointData_validateWriterLoanedSample(
    struct PRESTypePluginDefaultEndpointData *data, void *sample, int onlyAllocated);
PAVO_EXPORT void PRESTypePluginDefaultEndpointData_setWriterLoanedSampleSerializedState(
    struct PRESTypePluginDefaultEndpointData *data, void *sample);
/* The loan pool's buffer callbacks; param is the address of loanedSampleSize. */
PAVO_EXPORT int PRESTypePluginDefaultEndpointData_loanedSampleInitializeI(void *buffer,
                                                                          void *param);
PAVO_EXPORT void PRESTypePluginDefaultEndpointData_loanedsampleFinalizeI(void *buffer, void *param);

PAVO_END_C_DECLS
#endif
