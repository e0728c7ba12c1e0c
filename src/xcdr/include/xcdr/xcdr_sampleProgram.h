/* xcdr/xcdr_sampleProgram.h: the sample programs of a type (initialize_sample
 * and allocated_members_sample) and the operations that run them over samples
 * in memory: initialize to defaults, resize a sequence member, finalize and
 * deep-copy. Programs are read-only once generated; a sample and its context
 * belong to one caller at a time. Nothing here locks. */
#ifndef xcdr_sampleProgram_h
#define xcdr_sampleProgram_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Opcodes of sample programs: entry 0 initialize_sample, entry 1
 * allocated_members_sample. */
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_primitiveOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_stringOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_wstringOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_complexOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_arrayOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_seqOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_primitiveSeqOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_stringSeqOpCode[2];
PAVO_EXPORT extern const unsigned char MOXXCdrSampleInterpreter_g_complexSeqOpCode[2];

/* Owned by the caller and handed down every nested call. */
struct MOXXCdrSampleProgramContext {
    uintptr_t accessorParam;
    /* memberKind of the sequence member being processed (1: optional). */
    unsigned char sequenceMemberKind;
    /* The next call still treats the whole sample at once (zeroes it when
     * initializing, bulk-copies it when copying). */
    unsigned char wholeSampleFirst;
    /* Replaced by the binding of every type that has sample access info;
     * bit 0x10 makes member offsets depend on the sample address. */
    unsigned char languageBinding;
    /* Set when a string or sequence could not be allocated. */
    unsigned char outOfMemory;
};

struct MOXXCdrSampleInitializeOptions {
    unsigned char zeroSampleFirst;
    unsigned char allocateStringsToBound;
    /* Clear: a failure after an allocation failure returns 0 silently. */
    unsigned char reportAfterOutOfMemory;
};

/* ---- generation ---- */

/* Compiles the initialize_sample (128) or allocated_members_sample (256)
 * program of typeCode. With *dependentPrograms NULL (or dependentPrograms
 * NULL) the program creates and owns a new list; otherwise it joins the
 * caller's list and belongs to it. A program already in the list is
 * returned as is. NULL after a logged failure. */
PAVO_EXPORT struct MOXXCdrProgram *MOXXCdrInterpreter_generateSampleProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList **dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property);

/* ---- execution ---- */

/* Initializes sample to its defaults. firstInstruction -1 means 0,
 * instructionCount -1 all; a call for exactly one instruction allocates the
 * optional members it meets, every other call leaves them absent. */
PAVO_EXPORT int MOXXCdrSampleInterpreter_initializeSampleWInstruction(
    void *sample, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    const struct MOXXCdrSampleInitializeOptions *options, int32_t firstInstruction,
    int32_t instructionCount, struct MOXXCdrSampleProgramContext *context);

/* Initializes the member that discriminator selects (allocating it when
 * optional) and writes the discriminator. */
PAVO_EXPORT int MOXXCdrSampleInterpreter_initializeUnion(
    void *sample, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    const struct MOXXCdrSampleInitializeOptions *options, int32_t discriminator,
    struct MOXXCdrSampleProgramContext *context);

/* *index = the first instruction of the member selected by *discriminator
 * (read from the sample when discriminator is NULL), or the instruction
 * count when none is. 0 when the discriminator cannot be read. */
PAVO_EXPORT int MOXXCdrSampleInterpreter_getUnionStartInstruction(
    uint32_t *index, const struct MOXXCdrProgram *program, const void *sample,
    const int32_t *discriminator, struct MOXXCdrSampleProgramContext *context);

/* Initializes elements first..last (inclusive) of a sequence's element
 * buffer with the sequence type's initialize_sample program. */
PAVO_EXPORT int MOXXCdrSampleInterpreter_initializeSequenceMembers(
    void *buffer, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    uint32_t firstElement, uint32_t lastElement, struct MOXXCdrSampleProgramContext *context);

/* Gives the sequence member of instruction instructionIndex newLength
 * elements, reallocated to that length; a length past a bounded sequence's
 * bound is refused, and so is an absent optional sequence. */
PAVO_EXPORT int
MOXXCdrSampleInterpreter_resizeSequenceMember(void *sample, struct MOXXCdrProgram *program,
                                              uint32_t instructionIndex, uint32_t newLength,
                                              struct MOXXCdrSampleProgramContext *context);

/* Releases what sample owns (allocated_members_sample program); slots are
 * cleared. discriminator and optionalMembersOnly may be NULL. */
PAVO_EXPORT int MOXXCdrSampleInterpreter_finalizeSample(
    void *sample, struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
    const int32_t *discriminator, const unsigned char *optionalMembersOnly,
    struct MOXXCdrSampleProgramContext *context);

/* Deep-copies source into an initialized destination (allocated_members_sample
 * program): the destination shares no memory with the source afterwards. With
 * the source context's wholeSampleFirst the destination's members are released
 * and the sample's bytes copied first; without it only the members that own
 * memory are copied. */
PAVO_EXPORT int
MOXXCdrSampleInterpreter_copySample(void *destination, const void *source,
                                    struct MOXCdrTypeCode *typeCode, struct MOXXCdrProgram *program,
                                    struct MOXXCdrSampleProgramContext *sourceContext,
                                    struct MOXXCdrSampleProgramContext *destinationContext);

/* Reports "initialize error" naming the type and the instruction's member. */
PAVO_EXPORT void MOXXCdrInterpreter_logInitializeError(const struct MOXCdrTypeCode *typeCode,
                                                       const struct MOXXCdrInstruction *instruction,
                                                       const char *functionName, int line);

PAVO_END_C_DECLS
#endif
