/* xcdr/xcdr_programGeneration.h: the compiler of in-memory TypeCodes into
 * type-plugin programs (serialize, deserialize, skip, the three sizes and
 * serialized-sample-to-key), and the process-wide XTypes compliance mask
 * (getter and setter in xcdr/xcdr_program.h). Generation takes no locks: one
 * thread fills one dependent program list, and the programs are read-only
 * once returned. The TypeCodes must outlive the programs. */
#ifndef xcdr_programGeneration_h
#define xcdr_programGeneration_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_program.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The compliance mask in effect until it is set or loaded. Bit 0x1 is in it:
 * collections of non-primitive elements carry a DHEADER in XCDR2, as
 * standard peers write and expect them; 0x68C is the mask without it. */
#define MOX_XCDR_XTYPES_COMPLIANCE_MASK_DEFAULT 0x68Du
#define MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS 0x1u
#define MOX_XCDR_XTYPES_COMPLIANCE_ENUM_IS_PRIMITIVE 0x2u
#define MOX_XCDR_XTYPES_COMPLIANCE_PAD_PARAMETERS 0x4u
#define MOX_XCDR_XTYPES_COMPLIANCE_UNION_SENTINEL 0x80u
#define MOX_XCDR_XTYPES_COMPLIANCE_DEFAULT_DISCRIMINATOR 0x100u

/* What the generator remembers of the last instruction it completed. */
struct MOXXCdrInstructionState {
    unsigned char opCode;
    unsigned char memberKind;
    unsigned char usedAccessor;
    uint64_t byteSize;
    uint64_t charMaxCount;
    int32_t alignment; /* -1: not a primitive */
    unsigned char primitiveSize;
    unsigned char hadEnumCheck;
    unsigned char hadCollectionDHeader;
};

/* The order in which a program visits the members. */
struct MOXXCdrMemberIndexEntry {
    int32_t id;
    uint32_t index;
};

/* Compiles typeCode for kind and property. dependentPrograms is NULL for a
 * top-level generation (the program then owns a new list) or the list of
 * the top-level program; a program already in that list for (typeCode,
 * kind, property->key) is returned as it is. NULL after a logged failure. */
PAVO_EXPORT struct MOXXCdrProgram *MOXXCdrInterpreter_generateTypePluginProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList *dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property);

/* Reads PAVO_XTYPES_COMPLIANCE_MASK (decimal, 0x hexadecimal or 0 octal;
 * text after the number is ignored). Unset keeps the mask; text that does
 * not begin with a 32-bit unsigned number fails and keeps it. */
PAVO_EXPORT int MOXXCdrInterpreter_loadGlobalXTypeComplianceMask(void);
/* 1 when bit 0x100 of generatedMask agrees with the global mask; else logs. */
PAVO_EXPORT int MOXXCdrXTypesComplianceMask_verifyGeneratedXTypesMask(uint32_t generatedMask);

/* ---- building blocks, shared with the sample program generator ---- */

PAVO_EXPORT int MOXXCdrInterpreter_needMutableHeader(const struct MOXXCdrProgram *program,
                                                     int keyHash);
PAVO_EXPORT int MOXXCdrInterpreter_isInstructionMergeable(
    const struct MOXXCdrProgram *program, const struct MOXXCdrInstruction *instruction,
    const struct MOXXCdrInstructionState *state, int swaps, uint32_t memberIndex, int key,
    int collectionHeaderEmitted);
PAVO_EXPORT void MOXXCdrInstruction_storeState(const struct MOXXCdrInstruction *instruction,
                                               struct MOXXCdrInstructionState *state, int folded,
                                               int hadCollectionDHeader);
/* 0 (logged) for a kind without a header opcode. */
PAVO_EXPORT int
MOXXCdrInterpreter_generateDHeaderInstruction(struct MOXXCdrInstruction *instruction,
                                              MOXXCdrProgramKind kind, int isCollection);
/* member is NULL for a union's discriminator. */
PAVO_EXPORT int MOXXCdrInterpreter_generateMemberHeaderInstruction(
    const struct MOXXCdrProgram *program, struct MOXXCdrInstruction *instruction,
    const struct MOXCdrTypeCodeMember *member, const struct MOXCdrTypeCode *memberType);
PAVO_EXPORT void
MOXXCdrInterpreter_assignBaseMemberValueOffset(const struct MOXCdrTypeCode *typeCode, int *notFound,
                                               struct MOXXCdrInstruction *instruction);
PAVO_EXPORT int MOXXCdrMemberIndexEntry_compare(const void *left, const void *right);

PAVO_END_C_DECLS
#endif
