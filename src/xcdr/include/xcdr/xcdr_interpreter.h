/* xcdr/xcdr_interpreter.h: what the serialization interpreter reads of a
 * type's sample layout (sample access info, supplied by generated type
 * support) and the context of one program run. The interpreter only reads
 * the access info; a context belongs to one run at a time and is owned by
 * its creator. Nothing here locks. */
#ifndef xcdr_interpreter_h
#define xcdr_interpreter_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXXCdrProgram;

/* Bindings of MOXXCdrSampleAccessInfo.flags. */
#define MOX_XCDR_SAI_FLAG_GENERATED 1
#define MOX_XCDR_SAI_FLAG_FLAT_DATA 0x10

/* One per member (unions: entry 0 the discriminator, entry i + 1 member i). */
struct MOXXCdrMemberAccessInfo {
    uint32_t offsets[4]; /* one per member-offset variant */
    uint32_t notInSample;
};

/* What getMemberValuePointer fills in. */
struct MOXXCdrMemberValuePointer {
    unsigned char isNull;
    unsigned char isPointerArray;
    void *value;
};

/* What setMemberElementCount answers: the member's buffer, or failed. */
struct MOXXCdrMemberElementCountResult {
    unsigned char failed;
    void *buffer;
};

typedef void (*MOXXCdrGetMemberValuePointerFunction)(struct MOXXCdrMemberValuePointer *result,
                                                     void *container, uint32_t *length,
                                                     uint32_t memberOffset, uint32_t elementIndex,
                                                     const struct MOXCdrTypeCode *memberType,
                                                     const struct MOXCdrTypeCodeMember *member,
                                                     unsigned char allocate, void *accessorParam);
typedef void (*MOXXCdrSetMemberElementCountFunction)(
    struct MOXXCdrMemberElementCountResult *result, unsigned char *failed, void *container,
    uint32_t count, uint32_t memberOffset, const struct MOXCdrTypeCode *memberType,
    const void *memberOrSequence, unsigned char allocate, unsigned char reallocate,
    unsigned char initializeElements, void *accessorParam);
/* Zero fails. */
typedef int (*MOXXCdrSetMemberValueFunction)(void *container, uint32_t memberOffset,
                                             uint32_t elementIndex,
                                             const struct MOXCdrTypeCode *memberType,
                                             const struct MOXCdrTypeCodeMember *member,
                                             uintptr_t flagOrSize, const void *value,
                                             void *accessorParam);
/* release 1 frees the member's storage, 0 frees it ahead of a copy. */
typedef void (*MOXXCdrFinalizeMemberFunction)(void *container, uint32_t memberOffset,
                                              const void *memberOrSequence, unsigned char release,
                                              void *accessorParam);

/* A type's sample layout and callbacks; every callback may be absent. */
struct MOXXCdrSampleAccessInfo {
    unsigned char flags;
    uint32_t typeSize[4]; /* one per member-offset variant */
    /* The accessor serves only optional and external members. */
    unsigned char accessorForOptionalOnly;
    MOXXCdrGetMemberValuePointerFunction getMemberValuePointer;
    MOXXCdrSetMemberElementCountFunction setMemberElementCount;
    MOXXCdrSetMemberValueFunction setMemberValue;
    MOXXCdrFinalizeMemberFunction finalizeMember;
    struct MOXXCdrMemberAccessInfo *memberAccessInfos;
};

/* The context of one program run; every nested run gets the same one. */
struct MOXXCdrExecutionContext {
    /* Last argument of the sample initializer and every access callback. */
    uintptr_t accessorParam;
    /* First and last arguments of a member type's own plugin functions. */
    void *endpointData;
    void *endpointPluginQos;
    unsigned char logErrors;
    /* Set on entry of every run, cleared by a data error: a failure with it
     * still set means the stream ran out of room or of data. */
    unsigned char endOfData;
    struct MOXXCdrProgram *currentProgram;
    struct MOXCdrTypeCode *currentTypeCode;
    /* Handed to member size functions by the size runs. */
    uint16_t encapsulationId;
    /* Samples are handled in their key-only form. */
    unsigned char keyMode;
    /* Cleared by the caller before a size run. */
    uint32_t sizeSaturated;
    void *sizeStream;
    /* A nested run serves the base-type slot of an outer type. */
    unsigned char inBaseSlot;
    /* XCDR1 serialization: open member headers use the extended form. */
    unsigned char useExtendedPid;
    /* Range and default values that take precedence in range checks. */
    struct MOXXCdrTypeCodeAnnotations *annotationOverride;
    /* Nested program runs under way (deserialize, skip); bounded so that a
     * recursive type cannot exhaust the stack on hostile data. */
    uint32_t depth;
};

/* A fresh context. */
#define MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(logErrors)                                          \
    { 0, NULL, NULL, (logErrors), 1, NULL, NULL, 1, 0, 0, NULL, 0, 0, NULL, 0 }

PAVO_END_C_DECLS
#endif
