/* xcdr/xcdr_program.h: serialization programs: program kinds, opcodes, the
 * instruction, the program, the instruction index (member id or union label
 * to instruction) and the dependent program list that owns every program
 * built for one top-level type. Programs are built by one thread and only
 * read afterwards, so any number of threads may run one at once; nothing
 * here locks. TypeCodes must outlive the programs compiled from them. */
#ifndef xcdr_program_h
#define xcdr_program_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_infrastructure.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Program kinds, one bit each. */
typedef uint32_t MOXXCdrProgramKind;
#define MOX_XCDR_PROGRAM_KIND_SERIALIZE 1
#define MOX_XCDR_PROGRAM_KIND_DESERIALIZE 2
#define MOX_XCDR_PROGRAM_KIND_SKIP 4
#define MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE 8
#define MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE 16
#define MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE 32
#define MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY 64
#define MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE 128
#define MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE 256

/* Opcode categories (bits 3-6), operations (bits 0-2) and the sequence bit. */
#define MOX_XCDR_OPCODE_CATEGORY_MASK 0x78
#define MOX_XCDR_OPCODE_SEQUENCE_BIT 0x80
#define MOX_XCDR_CATEGORY_COMPLEX 8
#define MOX_XCDR_CATEGORY_WSTRING 16
#define MOX_XCDR_CATEGORY_DHEADER 24
#define MOX_XCDR_CATEGORY_STRING 32
#define MOX_XCDR_CATEGORY_MEMBER_HEADER 40
#define MOX_XCDR_CATEGORY_SENTINEL_HEADER 48
#define MOX_XCDR_CATEGORY_PRIMITIVE 64
#define MOX_XCDR_CATEGORY_COLLECTION_DHEADER 72
#define MOX_XCDR_CATEGORY_ARRAY 88
#define MOX_XCDR_OP_SER 0
#define MOX_XCDR_OP_DESER 1
#define MOX_XCDR_OP_SKIP 2
#define MOX_XCDR_OP_INITIALIZE 3
#define MOX_XCDR_OP_ALLOCATED 4

/* SER, DESER and SKIP opcodes of each category of type-plugin programs. */
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_primitiveInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_stringInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_wstringInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_complexInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_primitiveSeqInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_stringSeqInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_wstringSeqInstOpCode[3];
PAVO_EXPORT extern const unsigned char MOXXCdrInterpreter_g_complexSeqInstOpCode[3];

struct MOXXCdrProgram;
struct MOXXCdrDependentProgramList;

/* Member kinds of an instruction. */
#define MOX_XCDR_MEMBER_KIND_PLAIN 0
#define MOX_XCDR_MEMBER_KIND_OPTIONAL 1
#define MOX_XCDR_MEMBER_KIND_EXTERNAL 2

/* Turns an external member's slot into the value pointer. */
typedef void *(*MOXXCdrGetExternalPointerFunction)(void *slot);

struct MOXXCdrInstruction {
    unsigned char opCode;
    /* Set by program generation: the short form an executor may run this
     * instruction in, decided once from what the instruction and its types
     * say (0: none, the instruction is run in full). */
    unsigned char form;
    struct MOXCdrTypeCode *memberTc;
    struct MOXCdrTypeCode *elementTc;
    struct MOXCdrTypeCodeMember *member;
    uint32_t elementCount;
    uint32_t memberOffsets[4];
    unsigned char notInSample;
    unsigned char memberKind;
    unsigned char useSampleAccessor;
    unsigned char collectionNeedsDHeader;
    union {
        uint32_t charMaxCount;            /* STRING, WSTRING */
        struct MOXCdrTypeCode *enumTc;    /* PRIMITIVE */
        void *typePluginInfo;             /* COMPLEX */
        struct {                          /* MEMBER_HEADER */
            unsigned char useExtendedPid; /* XCDR1: 0 short, 1 extended, 2 at run time */
            unsigned char lengthCode;     /* XCDR2 EMHEADER length code */
            unsigned char memberTypeHasMemberHeaders;
        } header;
    } u1;
    uint32_t charAlignment;
    union {
        unsigned char charSize; /* STRING, WSTRING */
        struct {
            uint32_t byteCount;     /* PRIMITIVE */
            uint32_t primitiveKind; /* PRIMITIVE */
        } primitive;
        struct MOXXCdrProgram *program; /* COMPLEX */
    } u2;
    union {
        uint32_t primitiveAlignment; /* PRIMITIVE */
        unsigned char isBaseSlot;    /* COMPLEX */
    } u3;
    unsigned char checkRange;
    unsigned char mustAlign;
    unsigned char primitiveSize;
    unsigned char origPrimitiveSize;
    uint32_t arrayByteSize;
};

struct MOXXCdrInstructionIndexEntry {
    int32_t key;
    uint32_t instructionIndex;
};

struct MOXXCdrInstructionIndex {
    struct MOXXCdrProgram *program;
    uint32_t count;
    struct MOXXCdrInstructionIndexEntry *entries; /* NULL when count is 0 */
    uint32_t defaultIndex;                        /* 0xFFFFFFFF: none */
};

/* Exactly one of the two is set. */
struct MOXXCdrDependentProgramList {
    struct MOXXCdrInlineList *inlineList;
    struct MOXXCdrSkipList *skipList;
};

struct MOXXCdrProgram {
    struct MOXXCdrInlineListNode node;
    struct MOXCdrTypeCode *typeCode;
    struct MOXXCdrDependentProgramList *dependentPrograms;
    struct MOXXCdrInstruction *instructions;
    struct MOXXCdrInstructionIndex *memberIdIndex;
    struct MOXXCdrInstructionIndex *labelIndex;
    MOXXCdrGetExternalPointerFunction getExternalPointer;
    uint32_t kind;
    uint32_t discriminatorKind;
    int64_t defaultDiscriminator;
    uint32_t unboundedSize;
    uint32_t xtypesComplianceMask;
    uint32_t extensibility;
    uint16_t encapsulationId;
    uint32_t discriminatorIndex;
    uint32_t firstMemberAlignment;
    uint32_t instructionCount;
    uint32_t cachedSize;
    uint16_t externalPointerSize;
    unsigned char isKeyProgram;
    unsigned char offsetsDependOnAlignment;
    unsigned char isFast;
    unsigned char keepBaseSentinel;
    unsigned char sentinelWithoutMustUnderstand;
    unsigned char xcdr2;
    unsigned char hasBase;
    unsigned char isUnbounded;
    unsigned char hasOptionals;
    unsigned char ownsDependentPrograms;
};

/* The per-program generation property, copied into nested generations. */
struct MOXXCdrProgramGenProperty {
    unsigned char littleEndian;
    unsigned char xcdr2;
    unsigned char key;
    unsigned char keyHash;
    unsigned char resolveAliases;
    unsigned char inlineEnums;
    unsigned char interpretNestedTypes;
    unsigned char foldSequenceElements;
    unsigned char keepFoldedTypePrograms;
    unsigned char sentinelWithoutMustUnderstand;
    unsigned char keepBaseSentinel;
    uint16_t externalPointerSize;
    MOXXCdrGetExternalPointerFunction getExternalPointer;
    uint32_t unboundedSize; /* 0x7FFFFFFF: the global unbounded size */
};

/* ---- instructions and kinds ---- */

PAVO_EXPORT void MOXXCdrInstruction_initialize(struct MOXXCdrInstruction *instruction);
PAVO_EXPORT const char *
MOXXCdrInstruction_opCodeToStr(const struct MOXXCdrInstruction *instruction);
PAVO_EXPORT const char *
MOXXCdrInstruction_getMemberName(const struct MOXXCdrInstruction *instruction,
                                 const struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT const char *MOXXCdrProgramKind_toStr(MOXXCdrProgramKind kind);

/* ---- programs ---- */

/* With *dependentPrograms NULL a list is created, stored there and owned by
 * the new program. Returns NULL after a logged failure. */
PAVO_EXPORT struct MOXXCdrProgram *MOXXCdrInterpreter_newProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList **dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property);
/* Deletes the whole list when the program owns it; a program of another
 * program's list is left to that list. */
PAVO_EXPORT void MOXXCdrInterpreter_deleteProgram(struct MOXXCdrProgram *program);
PAVO_EXPORT void MOXXCdrInterpreter_deleteProgramWoDependencies(struct MOXXCdrProgram *program);
PAVO_EXPORT void MOXXCdrProgram_deleteInstructions(struct MOXXCdrProgram *program);
/* 0xFFFFFFFF when there is none. */
PAVO_EXPORT uint32_t MOXXCdrProgram_getFirstDataInstIndex(const struct MOXXCdrProgram *program);
PAVO_EXPORT uint32_t MOXXCdrProgram_getNextDataInstIndex(const struct MOXXCdrProgram *program,
                                                         uint32_t index);
PAVO_EXPORT void MOXXCdrProgram_print(const struct MOXXCdrProgram *program, const char *title);
PAVO_EXPORT void MOXXCdrProgram_printIndent(int count);
/* Wraps an enumeration, sequence, array or alias as the only member of a
 * synthetic structure; returns the TypeCode's kind. */
PAVO_EXPORT MOXCdrTCKind MOXXCdrInterpreter_getTcSingleMember(struct MOXCdrTypeCode *typeCode,
                                                              struct MOXCdrTypeCodeMember *member);
PAVO_EXPORT void MOXXCdrInterpreter_logProgramGenerationError(
    const struct MOXCdrTypeCode *typeCode, const struct MOXXCdrInstruction *instruction,
    MOXXCdrProgramKind kind, int failureCode, const char *functionName, int line);
PAVO_EXPORT void MOXXCdrInterpreter_setUnboundedSize(uint32_t size);
PAVO_EXPORT uint32_t MOXXCdrInterpreter_getUnboundedSize(void);
/* holder's second 8-byte word is the value (inlineValue) or points to it. */
PAVO_EXPORT int MOXXCdrInterpreter_primitiveToLong(int32_t *out, const void *holder,
                                                   int inlineValue, MOXCdrTCKind kind);
PAVO_EXPORT int MOXXCdrInterpreter_longToPrimitive(void *holder, int32_t value, int inlineValue,
                                                   MOXCdrTCKind kind);
/* The process-wide XTypes compliance mask copied into every new program. */
PAVO_EXPORT uint32_t MOXXCdrInterpreter_getGlobalXtypeComplianceMask(void);
PAVO_EXPORT void MOXXCdrInterpreter_setGlobalXtypeComplianceMask(uint32_t mask);

/* ---- dependent program list ---- */

/* A skip list above 512 expected programs, an inline list otherwise. */
PAVO_EXPORT struct MOXXCdrDependentProgramList *
MOXXCdrDependentProgramList_new(uint32_t expectedCount);
PAVO_EXPORT struct MOXXCdrDependentProgramList *
MOXXCdrDependentProgramList_newWithTc(const struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT void MOXXCdrDependentProgramList_delete(struct MOXXCdrDependentProgramList *list);
PAVO_EXPORT int MOXXCdrDependentProgramList_addProgram(struct MOXXCdrDependentProgramList *list,
                                                       struct MOXXCdrProgram *program);
PAVO_EXPORT struct MOXXCdrProgram *
MOXXCdrDependentProgramList_findProgram(struct MOXXCdrDependentProgramList *list,
                                        const struct MOXCdrTypeCode *typeCode,
                                        MOXXCdrProgramKind kind);
PAVO_EXPORT struct MOXXCdrProgram *
MOXXCdrDependentProgramList_findProgramWithKey(struct MOXXCdrDependentProgramList *list,
                                               const struct MOXCdrTypeCode *typeCode,
                                               MOXXCdrProgramKind kind, unsigned char key);
PAVO_EXPORT void *
MOXXCdrDependentProgramList_getFirstNode(struct MOXXCdrDependentProgramList *list);
PAVO_EXPORT void *MOXXCdrDependentProgramList_getNextNode(struct MOXXCdrDependentProgramList *list,
                                                          void *node);
PAVO_EXPORT struct MOXXCdrProgram *
MOXXCdrDependentProgramList_getNodeProgram(struct MOXXCdrDependentProgramList *list, void *node);
PAVO_EXPORT int
MOXXCdrDependentProgramList_isInlineList(const struct MOXXCdrDependentProgramList *list);
PAVO_EXPORT int MOXXCdrDependentProgramList_compare(const void *left, const void *right);

/* ---- instruction index ---- */

PAVO_EXPORT struct MOXXCdrInstructionIndex *
MOXXCdrInstructionIndex_new(struct MOXXCdrProgram *program, int isLabelIndex);
PAVO_EXPORT void MOXXCdrInstructionIndex_delete(struct MOXXCdrInstructionIndex *index);
PAVO_EXPORT int MOXXCdrInstructionIndexEntry_compareUlval(const void *left, const void *right);
PAVO_EXPORT int MOXXCdrInstructionIndexEntry_compareLval(const void *left, const void *right);

PAVO_END_C_DECLS
#endif
