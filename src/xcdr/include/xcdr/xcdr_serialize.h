/* xcdr/xcdr_serialize.h: the record of a member type's own sample operations
 * (TypeCode typePluginInfo) and the accessors of generated sequences inside a
 * sample. The accessors do not lock; a sample is used by one caller at a time. */
#ifndef xcdr_serialize_h
#define xcdr_serialize_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_interpreter.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;

/* Nonzero means success. */
typedef int (*MOXXCdrTypePluginSerializeFunction)(void *endpointData, const void *sample,
                                                  struct MOXCdrStream *stream, int encapsulate,
                                                  uint16_t encapsulationId, int serializeSample,
                                                  void *endpointPluginQos);
/* A slot whose signature its caller knows; cast before the call. */
typedef int (*MOXXCdrTypePluginFunction)(void);
typedef int (*MOXXCdrTypePluginInitializeSampleFunction)(void *sample, int allocatePointers,
                                                         int allocateMemory);
typedef int (*MOXXCdrTypePluginFinalizeSampleFunction)(void *sample);

/* A type's own operations; every slot may be NULL (then its program is used). */
struct MOXXCdrTypePluginInfo {
    MOXXCdrTypePluginSerializeFunction serialize;
    MOXXCdrTypePluginSerializeFunction serializeKey;
    MOXXCdrTypePluginFunction deserialize;
    MOXXCdrTypePluginFunction deserializeKey;
    MOXXCdrTypePluginFunction skip;
    MOXXCdrTypePluginFunction getSerializedSampleSize;
    MOXXCdrTypePluginFunction getSerializedSampleMaxSize;
    MOXXCdrTypePluginFunction getSerializedKeyMaxSize;
    MOXXCdrTypePluginFunction getSerializedSampleMinSize;
    MOXXCdrTypePluginInitializeSampleFunction initializeSample;
    MOXXCdrTypePluginFunction initializeWithType;
    MOXXCdrTypePluginFinalizeSampleFunction finalizeSample;
};

/* The access info every generated sequence TypeCode carries. */
PAVO_EXPORT extern const struct MOXXCdrSampleAccessInfo MOXXCdr_g_sai_seq;

/* The sequence at container + offset (for an optional member the slot holds a
 * pointer to it; NULL gives isNull 1 and leaves *length alone). */
PAVO_EXPORT void MOXXCdrSequence_getMemberValuePointer(struct MOXXCdrMemberValuePointer *result,
                                                       void *container, uint32_t *length,
                                                       uint32_t memberOffset, uint32_t elementIndex,
                                                       const struct MOXCdrTypeCode *memberType,
                                                       const struct MOXCdrTypeCodeMember *member,
                                                       unsigned char allocate, void *accessorParam);

/* Gives the sequence at container + offset count elements and returns its
 * buffer; *failed (and result->failed) is cleared on success. An absent
 * optional sequence without allocate stays absent: success, buffer NULL. */
PAVO_EXPORT void MOXXCdrSequence_setMemberElementCount(
    struct MOXXCdrMemberElementCountResult *result, unsigned char *failed, void *container,
    uint32_t count, uint32_t memberOffset, const struct MOXCdrTypeCode *sequenceType,
    const void *member, unsigned char allocate, unsigned char resize,
    unsigned char initializeElements, void *accessorParam);

/* Empties sequence (NULL: a new heap record) and gives it room for count
 * elements (resize) or for bound elements, length 0. NULL on failure; a record
 * the caller passed stays the caller's, empty. */
PAVO_EXPORT void *MOXXCdrSequence_createOrTrimFromTc(void *sequence, uint32_t bound,
                                                     const struct MOXCdrTypeCode *elementType,
                                                     uint32_t count, unsigned char resize);

struct MOXXCdrProgram;
struct MOXXCdrInstruction;

/* 1 when the primitive at value (byReference: the pointer held there) lies
 * within the @min/@max of the override (when its max is set), the member, or
 * else the program's type; 0 otherwise, reported when out of range or NULL.
 * Kinds without a range (boolean, char, enumerations, ...) give 0. */
PAVO_EXPORT int MOXXCdrInterpreter_checkPrimitiveRange(
    const void *value, uint32_t kind, const struct MOXXCdrProgram *program,
    const struct MOXCdrTypeCodeMember *member, const struct MOXXCdrTypeCodeAnnotations *override,
    unsigned char byReference, unsigned char serializing);
/* The default enumerator of the override, the member or the member type. */
PAVO_EXPORT int32_t
MOXXCdrInterpreter_getDefaultEnumValue(const struct MOXXCdrInstruction *instruction,
                                       const struct MOXXCdrTypeCodeAnnotations *override);
/* Checks a received sequence length before anything is allocated: past the
 * member type's bound gives failure code 16, more than the stream's remaining
 * bytes can hold gives 17. For primitive sequences the primitive count and
 * byte count are written when the pointers are given. */
PAVO_EXPORT int MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(
    uint32_t *elementCount, uint32_t *byteCount, uint32_t length, uint32_t *failureCode,
    const struct MOXCdrStream *stream, const struct MOXXCdrInstruction *instruction);
struct MOXXCdrLogParam;

/* One report line for a serialization (skip) failure code naming the type and
 * member; offending carries the value the code reports. The caller tests the
 * context's logErrors and endOfData first. */
PAVO_EXPORT void MOXXCdrInterpreter_logSerializationError(
    const struct MOXCdrTypeCode *type, const struct MOXXCdrInstruction *instruction,
    uint32_t failureCode, const struct MOXXCdrLogParam *offending, const char *function, int line);
PAVO_EXPORT void MOXXCdrInterpreter_logSkipError(const struct MOXCdrTypeCode *type,
                                                 const struct MOXXCdrInstruction *instruction,
                                                 uint32_t failureCode,
                                                 const struct MOXXCdrLogParam *offending,
                                                 const char *function, int line);

/* What the caller of a deserialization run chooses (a NULL pointer means both 0). */
#define MOX_XCDR_UNKNOWN_DISC_POLICY_REJECT 0
#define MOX_XCDR_UNKNOWN_DISC_POLICY_DEFAULT 1
#define MOX_XCDR_UNKNOWN_DISC_POLICY_ACCEPT 2
struct MOXXCdrDeserializationOptions {
    /* 1: a received value that is no enumerator becomes the default enumerator. */
    unsigned char useDefaultForUnknownEnumerator;
    unsigned char unknownDiscriminatorPolicy;
};

/* A union discriminator while a deserialization runs. The first word belongs
 * to the member reference; value holds the discriminator's address in the
 * sample or, when its type has setMemberValue, the decoded value itself (the
 * holder layout of MOXXCdrInterpreter_primitiveToLong). */
struct MOXXCdrDiscriminatorReference {
    void *memberReference;
    union {
        void *storage;
        unsigned char decoded[16];
    } value;
};

struct MOXXCdrSampleAccessInfo;

/* Writes the program's default discriminator with the width of its
 * discriminatorKind, then hands it to the discriminator type's setMemberValue
 * when there is one. 0 for a kind without a default form (nothing written),
 * a missing storage address or a failed setMemberValue. */
PAVO_EXPORT int
MOXXCdrInterpreter_setDefaultUnionDisc(struct MOXXCdrDiscriminatorReference *disc, void *container,
                                       const struct MOXXCdrProgram *program,
                                       const struct MOXXCdrInstruction *instruction,
                                       const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
                                       struct MOXXCdrExecutionContext *context);
/* A received discriminator selects no member: accepted, defaulted or refused
 * by the options' policy. 0 (endOfData cleared, reported) when the run must fail. */
PAVO_EXPORT int MOXXCdrInterpreter_processUnknownDisc(
    struct MOXXCdrDiscriminatorReference *disc, void *container,
    const struct MOXXCdrProgram *program, const struct MOXXCdrInstruction *instruction,
    const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
    const struct MOXXCdrDeserializationOptions *options, struct MOXXCdrExecutionContext *context);
/* An enumeration discriminator that names no enumerator of the instruction's
 * enumTc is replaced by the default (policy 1 or 2) or refused (policy 0). */
PAVO_EXPORT int
MOXXCdrInterpreter_validateUnionEnumDisc(struct MOXXCdrDiscriminatorReference *disc,
                                         void *container, const struct MOXXCdrProgram *program,
                                         const struct MOXXCdrInstruction *instruction,
                                         const struct MOXXCdrDeserializationOptions *options,
                                         const struct MOXXCdrSampleAccessInfo *sampleAccessInfo,
                                         struct MOXXCdrExecutionContext *context);
/* One report line for a deserialization failure code; stream (may be NULL)
 * gives the bytes left for codes 15 and 17. The caller tests the context's
 * logErrors and endOfData first. */
PAVO_EXPORT void MOXXCdrInterpreter_logDeserializationError(
    const struct MOXCdrTypeCode *type, const struct MOXCdrStream *stream,
    const struct MOXXCdrInstruction *instruction, uint32_t failureCode,
    const struct MOXXCdrLogParam *offending, const char *function, int line);

/* ---- serialization by program ---- */

/* Write the body of one sample (not the encapsulation header) by running a
 * serialize program. The fast executor runs programs whose isFast is set
 * (DHEADERs and primitive copies only); the full one runs any serialize
 * program. Use the fast one when isFast is set and the stream does not swap.
 * Both return 1, or 0 leaving the stream where the failure happened: with
 * context->endOfData still 1 the stream ran out of room (never reported, the
 * caller may retry with a larger buffer); with it cleared the sample holds a
 * bad value, reported once per level when context->logErrors is set.
 * Allocates and locks nothing; a context serves one run at a time. */
PAVO_EXPORT int MOXXCdrInterpreter_fastSerializeSample(struct MOXCdrStream *stream,
                                                       const void *sample,
                                                       const struct MOXCdrTypeCode *typeCode,
                                                       const struct MOXXCdrProgram *program,
                                                       struct MOXXCdrExecutionContext *context);
PAVO_EXPORT int MOXXCdrInterpreter_fullSerializeSample(struct MOXCdrStream *stream,
                                                       const void *sample,
                                                       const struct MOXCdrTypeCode *typeCode,
                                                       const struct MOXXCdrProgram *program,
                                                       struct MOXXCdrExecutionContext *context);

/* The whole payload of one sample as the outermost run of context: the
 * encapsulation header (the program's id, big endian, no options) at the
 * stream's position, then the body aligned from its own start, run fast when
 * the program is fast and the stream does not swap. The stream takes the
 * program's encapsulation and byte order; context->currentProgram is the
 * program during the run and NULL on return, when the stream's alignment
 * base is the caller's again. A body that fails puts the stream's buffer,
 * length and position back as they were before the header; a header that
 * does not fit writes nothing. */
PAVO_EXPORT int MOXXCdrInterpreter_serializeSampleWithEncapsulationInContext(
    struct MOXCdrStream *stream, const void *sample, const struct MOXXCdrProgram *program,
    struct MOXXCdrExecutionContext *context);

PAVO_END_C_DECLS
#endif
