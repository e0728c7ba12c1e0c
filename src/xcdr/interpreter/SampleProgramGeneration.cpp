// The sample program generator: compiles a TypeCode into its initialize_sample
// program (defaults of every member) or its allocated_members_sample program
// (the members that own memory), one instruction per member.
#include "interpreter/SampleProgram.h"

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace pavo::xcdr {
namespace {

using namespace sample;

constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/SampleProgramGeneration";
// Message kinds for the log. The parameters go with the kind: kKindOutOfHeapArray is sent with two
// integers, the generate, create and unsupported kinds with strings, and the two out-of-bounds
// kinds go through MOXXCdrInterpreter_logProgramGenerationError instead.
constexpr int kKindOutOfHeapArray = 3;
constexpr int kKindGenerateFailure = 30;
constexpr int kKindOutOfBoundsString = 31;
constexpr int kKindOutOfBoundsPrimitive = 32;
constexpr int kKindUnsupported = 34;
constexpr int kKindCreateFailure = 35;
// Keeps an instruction array below 2 GiB.
constexpr uint32_t kMaxStructInstructions = 22369621;
// buildUnion compares with >=, so a union's instruction array stays strictly below 2 GiB.
constexpr uint64_t kMaxUnionArrayBytes = 0x80000000u;
constexpr uint32_t kInstructionSize = sizeof(MOXXCdrInstruction);

constexpr const char *kUnsupportedBinding = "the sample programs are only supported for C, flat "
                                            "data, dynamic data, and sql filter language bindings";

// Gives the log a printable name in every case: a null type code or a null name becomes the text
// "NULL".
const char *nameOf(const MOXCdrTypeCode *tc) {
    return tc != nullptr && tc->name != nullptr ? tc->name : "NULL";
}

// A null second string means one parameter: p[1] is still filled in, but the count passed on
// leaves it out.
void logStrings(const char *function, int line, int kind, const char *first,
                const char *second = nullptr) {
    MOXXCdrLogParam p[2]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[0].stringValue = first;
    p[1].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[1].stringValue = second;
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kind,
                             second != nullptr ? 2 : 1, p);
}

// Reports the wanted number of instructions and the size of one, so the failed request in bytes is
// their product.
void logOutOfHeapArray(const char *function, int line, uint32_t count) {
    MOXXCdrLogParam p[2]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_INT;
    p[0].intValue = static_cast<int32_t>(count);
    p[1].kind = MOX_XCDR_LOG_PARAM_INT;
    p[1].intValue = static_cast<int32_t>(kInstructionSize);
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kKindOutOfHeapArray,
                             2, p);
}

// The queries return const pointers while instruction fields and the generator take non-const
// ones. The cast only makes the types fit; the code here does not write through the result.
MOXCdrTypeCode *mutableTc(const MOXCdrTypeCode *tc) {
    return const_cast<MOXCdrTypeCode *>(tc);
}

MOXCdrTypeCode *resolved(const MOXCdrTypeCode *tc) {
    return mutableTc(MOXXCdrTypeCode_resolveAlias(tc));
}

// A value type's base when present and not of kind null.
MOXCdrTypeCode *baseOf(const MOXCdrTypeCode *tc) {
    if (kindOf(tc) != MOX_CDR_TK_VALUE || tc->type == nullptr ||
        kindOf(tc->type) == MOX_CDR_TK_NULL) {
        return nullptr;
    }
    // A base may be named through an alias. It is resolved because buildStruct reads memberCount
    // and members straight from each type in the chain.
    return resolved(tc->type);
}

// Reads row 1 of a two-row table. A kind of 23 or more lies past the end of the row and gives 0
// instead of an out-of-range read.
int32_t cdr2(const int32_t (&table)[2][23], uint32_t kind) {
    return kind < 23 ? table[1][kind] : 0;
}

// The kinds whose members sit in a members array and may have one access info each. Arrays,
// sequences and aliases have a single content type in tc->type instead.
bool isAggregate(uint32_t kind) {
    return kind == MOX_CDR_TK_STRUCT || kind == MOX_CDR_TK_VALUE || kind == MOX_CDR_TK_UNION;
}

void setCdrPrimitive(MOXXCdrInstruction *in, uint32_t kind) {
    setPrimitive(in, kind,
                 static_cast<uint32_t>(cdr2(MOXXCdr_TCKind_g_primitiveCdrAlignments, kind)),
                 static_cast<uint32_t>(cdr2(MOXXCdr_TCKind_g_primitiveCdrSizes, kind)));
}

// One initialize instruction for count bytes of zeroes.
void setOctetRun(MOXXCdrInstruction *in, uint32_t count) {
    // The opcode is entry 0 of the table, so this fits initialize programs only. The instruction
    // carries the global octet type, not the real one: a 24-byte struct becomes 24 elements of
    // size 1 and alignment 1.
    in->opCode = MOXXCdrSampleInterpreter_g_primitiveOpCode[0];
    in->memberTc = mutableTc(&MOXXCdr_g_tc_octet);
    in->elementCount = count;
    setPrimitive(in, MOX_CDR_TK_OCTET, 1, 1);
}

// The characters a string of tc's bound holds with its terminator.
uint32_t charMaxCountOf(const MOXCdrTypeCode *tc) {
    // A bound of 10 gives 11. A length of 0xFFFFFFFF is kept as it is, since adding 1 would wrap
    // to 0.
    return tc->length >= 0xFFFFFFFFu ? tc->length : tc->length + 1;
}

// Returns zeroed instructions, or null after logging under the caller's function and line. The
// caller owns the array until it frees it or hands it to attachInstructions.
MOXXCdrInstruction *allocateInstructions(uint32_t count, const char *function, int line) {
    MOXXCdrInstruction *array = nullptr;
    if (!MOXOsapiHeap_allocateArray(&array, count, struct MOXXCdrInstruction) || array == nullptr) {
        logOutOfHeapArray(function, line, count);
        return nullptr;
    }
    std::memset(array, 0, static_cast<size_t>(count) * kInstructionSize);
    return array;
}

// Keeps the first count instructions; a shrink that fails keeps the array.
void attachInstructions(MOXXCdrProgram *program, MOXXCdrInstruction *array, uint32_t allocated,
                        uint32_t count) {
    // Takes over the array in every case. With nothing kept it is freed and the program is left
    // with null instructions, which is a valid program with no work to do; setArraySizes tests for
    // that null.
    if (count == 0) {
        MOXOsapiHeap_freeArray(array);
        program->instructions = nullptr;
        program->instructionCount = 0;
        return;
    }
    if (count < allocated) {
        // The reallocation works on a copy of the pointer, so that array still refers to the old
        // block if it fails. The program is then complete all the same, only with spare entries
        // behind instructionCount, which is why a failure is logged and not returned.
        MOXXCdrInstruction *shrunk = array;
        if (MOXOsapiHeap_reallocateArray(&shrunk, count, struct MOXXCdrInstruction) &&
            shrunk != nullptr) {
            array = shrunk;
        } else {
            logOutOfHeapArray(__func__, __LINE__, count);
        }
    }
    program->instructions = array;
    program->instructionCount = count;
}

// The size of one element of an instruction at phase 0, as the enclosing
// array's byte size counts it.
uint32_t firstElementSize(const MOXXCdrInstruction *in) {
    // The low-level opcode differs between the two program kinds, so the choice is made on its
    // category bits alone.
    switch (in->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) {
    case MOX_XCDR_CATEGORY_PRIMITIVE:
        return initSize(in);
    case MOX_XCDR_CATEGORY_ARRAY:
        return elementSize(in, 0);
    case MOX_XCDR_CATEGORY_STRING:
    case MOX_XCDR_CATEGORY_WSTRING: {
        const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
        // Without a recorded size a string counts as 8 bytes, whereas the default branch below
        // gives 0 for a type without access infos.
        return sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0] : 8;
    }
    default: {
        const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
        return sai != nullptr ? sai->typeSize[0] : 0;
    }
    }
}

// The bytes a value of tc takes in a plain-layout sample; 0 when unknown or
// past 32 bits.
uint64_t plainByteSize(const MOXCdrTypeCode *tc, uint32_t depth = 0) {
    // The depth limit ends the recursion for alias or array types nested too deeply, or nested in
    // themselves.
    if (tc == nullptr || depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        return 0;
    }
    // A recorded size wins over anything worked out from the kind, so structs and unions get their
    // real size here when they have access infos.
    if (const MOXXCdrSampleAccessInfo *sai = saiOf(tc)) {
        return sai->typeSize[0];
    }
    if (tc->isPointer) {
        return sizeof(void *);
    }
    const uint32_t kind = kindOf(tc);
    switch (kind) {
    case MOX_CDR_TK_ALIAS:
        return plainByteSize(tc->type, depth + 1);
    case MOX_CDR_TK_ARRAY: {
        // The product is taken in 64 bits, where two 32-bit factors cannot overflow, and only then
        // tested. Ten strings on a 64-bit platform give 10 * 8 = 80.
        const uint64_t bytes =
            uint64_t{MOXXCdrTypeCode_getArrayElementCount(tc)} * plainByteSize(tc->type, depth + 1);
        return bytes > 0xFFFFFFFFu ? 0 : bytes;
    }
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return sizeof(void *);
    case MOX_CDR_TK_SEQUENCE:
        return 56;
    default:
        return kind < 23 && MOXXCdr_TCKind_g_primitiveSizes[kind] > 0
                   ? static_cast<uint64_t>(MOXXCdr_TCKind_g_primitiveSizes[kind])
                   : 0;
    }
}

// Maps the program kind to the column of the opcode tables: 0 for initializing, 1 for allocated
// members. Any other kind is logged and gives -1, which must be tested before it is used as an
// index.
int opCodeIndex(MOXXCdrProgramKind kind) {
    if (kind == MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE) {
        return 0;
    }
    if (kind == MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE) {
        return 1;
    }
    logStrings("MOXXCdrSampleInterpreter_generateInstructionOpcode", __LINE__, kKindUnsupported,
               "sample program");
    logStrings(__func__, __LINE__, kKindUnsupported, "stream program");
    return -1;
}

// Compiles a struct or value type either into one octet run or into one instruction per member
// that needs work, inherited members included. True with no instructions attached means there is
// nothing to do.
bool buildStruct(MOXXCdrProgram *program, MOXCdrTypeCode *tc,
                 const MOXXCdrProgramGenProperty *property, MOXXCdrSampleProgramGenContext *gctx) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
    // An initialize run needs the type's size for its length. When the size is unknown or 0 the
    // code goes on to the member-by-member path, even if all defaults are zero.
    if (MOXXCdrSampleInterpreter_treatTypeAsOctetArray(
            tc, isNonPlainBinding(gctx->languageBinding) ? 1 : 0, gctx->kind) &&
        (gctx->kind != MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE ||
         (sai != nullptr && sai->typeSize[0] != 0))) {
        // A type of fixed size has no members that own memory, so its allocated-members program
        // stays empty.
        if (gctx->kind != MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE) {
            return true;
        }
        MOXXCdrInstruction *in = allocateInstructions(1, __func__, __LINE__);
        if (in == nullptr) {
            return false;
        }
        setOctetRun(in, sai->typeSize[0]);
        attachInstructions(program, in, 1, 1);
        return true;
    }
    // Base-most type first.
    MOXCdrTypeCode *chain[MOX_CDR_TYPECODE_MAX_DEPTH];
    uint32_t depth = 0;
    uint64_t count = 0;
    for (MOXCdrTypeCode *t = tc; t != nullptr; t = baseOf(t)) {
        // Keeps the chain array from overflowing and also stops a base chain that leads back to
        // itself.
        if (depth == MOX_CDR_TYPECODE_MAX_DEPTH) {
            return false;
        }
        chain[depth++] = t;
        count += t->memberCount;
    }
    // The sum is 64 bits wide, so large member counts cannot wrap before this test, and the cast
    // to 32 bits further down loses nothing.
    if (count > kMaxStructInstructions) {
        logOutOfHeapArray(__func__, __LINE__, static_cast<uint32_t>(count));
        return false;
    }
    if (count == 0) {
        return true;
    }
    // Sized for every member, because whether a member is emitted is known only after its
    // instruction has been worked out. attachInstructions gives back the rest.
    MOXXCdrInstruction *array =
        allocateInstructions(static_cast<uint32_t>(count), __func__, __LINE__);
    if (array == nullptr) {
        return false;
    }
    uint32_t kept = 0;
    // The chain was filled from the derived type upwards, so it is walked backwards: for a type
    // with one base, d is 1 for the base and then 0 for the type itself. Testing before the
    // decrement keeps the unsigned index from running below 0.
    for (uint32_t d = depth; d-- > 0;) {
        MOXCdrTypeCode *owner = chain[d];
        for (uint32_t i = 0; i < owner->memberCount; ++i) {
            unsigned char emitted = 0;
            // The member number counts within owner, not over the whole chain, since member
            // records and access infos are looked up in owner.
            if (!MOXXCdrSampleInterpreter_populateInstruction(
                    program, &array[kept], &emitted, owner, 0,
                    owner->members[i].representation.type, i, property, gctx)) {
                // The array is not attached to the program yet, so discardProgram would not find
                // it and it has to be freed here.
                MOXOsapiHeap_freeArray(array);
                return false;
            }
            // A member that is not emitted leaves kept alone, and the next one overwrites its
            // slot. If only the second of three members is dropped, the first and third end up in
            // slots 0 and 1.
            kept += emitted ? 1 : 0;
        }
    }
    attachInstructions(program, array, static_cast<uint32_t>(count), kept);
    return true;
}

// Lays the instructions out in a fixed order: the discriminator in slot 0, then the member the
// default discriminator selects, then the other emitted members in declaration order. The program
// also records the default values and the slots of the selected and the default member.
bool buildUnion(MOXXCdrProgram *program, MOXCdrTypeCode *tc,
                const MOXXCdrProgramGenProperty *property, MOXXCdrSampleProgramGenContext *gctx) {
    // One more than the members, for the discriminator. The addition is done in 64 bits so that
    // the largest member count does not wrap to 0.
    const uint64_t count = static_cast<uint64_t>(tc->memberCount) + 1;
    if (count * kInstructionSize >= kMaxUnionArrayBytes || tc->type == nullptr) {
        return false;
    }
    MOXXCdrInstruction *array =
        allocateInstructions(static_cast<uint32_t>(count), __func__, __LINE__);
    if (array == nullptr) {
        return false;
    }
    unsigned char emitted = 0;
    // The discriminator stays whatever its emission says: the executors find it there.
    if (!MOXXCdrSampleInterpreter_populateInstruction(program, &array[0], &emitted, tc, 0, tc->type,
                                                      0, property, gctx)) {
        MOXOsapiHeap_freeArray(array);
        return false;
    }
    // This flag goes to selectDefaultDiscriminator, and further down it decides whether the
    // default member needs a discriminator value of its own.
    const int useDefaultAnnotation = (program->xtypesComplianceMask & 0x100u) != 0 ? 1 : 0;
    int32_t value = 0;
    if (!MOXXCdrTypeCode_selectDefaultDiscriminator(tc, &value, useDefaultAnnotation)) {
        value = 0;
    }
    // An index outside the member list counts as no default member. From here on defaultIndex is
    // either -1 or valid for tc->members.
    const int32_t defaultIndex =
        tc->defaultIndex >= 0 && static_cast<uint32_t>(tc->defaultIndex) < tc->memberCount
            ? tc->defaultIndex
            : -1;
    int32_t selected = -1;
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        // The default member is passed over so that an explicit label wins. With members labelled
        // 1 and 2 and a default member, value 2 selects the second, while value 0 matches nothing
        // and falls back to the default member below.
        if (static_cast<int32_t>(i) != defaultIndex && labelMatches(tc->members[i], value)) {
            selected = static_cast<int32_t>(i);
            break;
        }
    }
    // Without a default member this stays -1, and the union has no selected member at all.
    if (selected < 0) {
        selected = defaultIndex;
    }
    uint32_t kept = 1;
    int32_t selectedIndex = -1;
    int32_t defaultMemberIndex = -1;
    // Works out one member in the next free slot. It returns the slot number, -1 when the member
    // is dropped and its slot can be reused, or -2 on failure. The member number passed on is one
    // higher than the index, because 0 stands for the discriminator.
    auto add = [&](uint32_t member, bool keepAnyway) {
        unsigned char em = 0;
        if (!MOXXCdrSampleInterpreter_populateInstruction(program, &array[kept], &em, tc, 0,
                                                          tc->members[member].representation.type,
                                                          member + 1, property, gctx)) {
            return -2;
        }
        if (!em && !keepAnyway) {
            return -1;
        }
        if (static_cast<int32_t>(member) == defaultIndex) {
            defaultMemberIndex = static_cast<int32_t>(kept);
        }
        return static_cast<int32_t>(kept++);
    };
    if (selected >= 0) {
        // When initializing, the selected member keeps its slot even if it needs no work. Binding
        // 8 is the exception: there populateInstruction may succeed early and leave the slot
        // without an opcode.
        const bool keep =
            gctx->kind == MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE && gctx->languageBinding != 8;
        const int32_t at = add(static_cast<uint32_t>(selected), keep);
        if (at == -2) {
            MOXOsapiHeap_freeArray(array);
            return false;
        }
        // The selected member is added first, while kept is still 1, so slot 1 is the only place
        // it can be; -1 says that it was dropped.
        selectedIndex = at == 1 ? 1 : -1;
    }
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        if (static_cast<int32_t>(i) != selected && add(i, false) == -2) {
            MOXOsapiHeap_freeArray(array);
            return false;
        }
    }
    int32_t memberValue = -1;
    if (defaultIndex >= 0) {
        // The discriminator value that goes with the default member; it remains -1 when there is
        // no such member.
        memberValue = value;
        // If the annotation moved the choice to another member, value belongs to that member. A
        // second query without the annotation looks for a value for the default member, and value
        // is used again if that query fails.
        if (useDefaultAnnotation && selected != defaultIndex &&
            !MOXXCdrTypeCode_selectDefaultDiscriminator(tc, &memberValue, 0)) {
            memberValue = value;
        }
    }
    // Attaching may free or move the block, so array must not be used after this call.
    attachInstructions(program, array, static_cast<uint32_t>(count), kept);
    program->discriminatorKind = kindOf(MOXXCdrTypeCode_resolveAlias(tc->type));
    setDefaultDiscriminators(program, value, memberValue);
    // A -1 is stored as 0xFFFFFFFF, which readers of the program have to take as no selected
    // member.
    program->discriminatorIndex = static_cast<uint32_t>(selectedIndex);
    // For a union this field holds the slot of the default member, or 0xFFFFFFFF for none. It
    // replaces the alignment that generateSampleProgramI put there before filling the program.
    program->firstMemberAlignment = static_cast<uint32_t>(defaultMemberIndex);
    return true;
}

// Compiles a sequence, an array or an alias into at most one instruction, which describes its
// content. An alias arrives here only when it is held by pointer, because generateSampleProgramI
// resolves it otherwise.
bool buildCollection(MOXXCdrProgram *program, MOXCdrTypeCode *tc, unsigned char heldByPointer,
                     const MOXXCdrProgramGenProperty *property,
                     MOXXCdrSampleProgramGenContext *gctx) {
    if (tc->type == nullptr) {
        return false;
    }
    MOXCdrTypeCode *content = mutableTc(MOXXCdrTypeCode_resolveAliasWithPointer(tc->type, 1));
    // The flag is passed on only by an array whose elements are not arrays themselves; for the
    // other cases populateInstruction gets 0.
    const unsigned char passHeld =
        kindOf(tc) == MOX_CDR_TK_ARRAY && kindOf(content) != MOX_CDR_TK_ARRAY ? heldByPointer : 0;
    MOXXCdrInstruction *array = allocateInstructions(1, __func__, __LINE__);
    if (array == nullptr) {
        return false;
    }
    unsigned char emitted = 0;
    if (!MOXXCdrSampleInterpreter_populateInstruction(program, array, &emitted, tc, passHeld,
                                                      content, 0, property, gctx)) {
        MOXOsapiHeap_freeArray(array);
        return false;
    }
    // An array of plain integers has nothing to release: its allocated-members instruction is not
    // emitted, the slot is freed and the program is empty.
    attachInstructions(program, array, 1, emitted ? 1 : 0);
    return true;
}

// A failed program leaves the caller's list: deleted with the list it owns,
// otherwise emptied and marked, so that nothing found later refers to freed
// memory.
void discardProgram(MOXXCdrProgram *program, MOXXCdrSampleProgramGenContext *gctx) {
    if (program->ownsDependentPrograms) {
        // The list is deleted together with the program, so the context has to let go of it first,
        // or a later lookup would read freed memory.
        if (gctx->dependentPrograms == program->dependentPrograms) {
            gctx->dependentPrograms = nullptr;
        }
        MOXXCdrInterpreter_deleteProgram(program);
        return;
    }
    // This program stays in the shared list. The mark set below makes generateSampleProgramI
    // answer null when the same type comes up again, instead of handing out an empty program as if
    // it were complete.
    MOXXCdrProgram_deleteInstructions(program);
    program->instructionCount = 0;
    program->cachedSize = kFailedProgramMark;
}

bool fillProgram(MOXXCdrProgram *program, MOXCdrTypeCode *tc, unsigned char heldByPointer,
                 const MOXXCdrProgramGenProperty *property, MOXXCdrSampleProgramGenContext *gctx) {
    // Primitives and strings have no program of their own; they are described inside their owner's
    // instruction, so asking for one fails.
    switch (kindOf(tc)) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        return buildStruct(program, tc, property, gctx);
    case MOX_CDR_TK_UNION:
        return buildUnion(program, tc, property, gctx);
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        return buildCollection(program, tc, heldByPointer, property, gctx);
    default:
        return false;
    }
}

// Works for any alignment, not just powers of two: 5 rounded to 4 is (5 + 3) / 4 * 4 = 8. An
// alignment of 0 or 1 returns early, which also avoids a division by zero.
uint32_t roundUp(uint64_t value, uint32_t alignment) {
    if (alignment <= 1) {
        return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Logged as the function the steps below make up.
constexpr const char *kPopulate = "MOXXCdrSampleInterpreter_populateInstruction";

// One member's instruction being worked out, and what the owner says of it.
struct MemberSlot {
    // The program the instruction goes into; its settings give the size of an external pointer and
    // the longest string bound accepted.
    MOXXCdrProgram *program;
    MOXXCdrInstruction *in;
    // Set to 1 when the slot is to be kept. Leaving it 0 while the step returns true means success
    // with nothing to do, not a failure.
    unsigned char *emitted;
    MOXCdrTypeCode *ownerTc;
    uint32_t ownerKind;
    MOXCdrTypeCode *memberTc;
    // Counts from 0 for structs and value types. For a union 0 is the discriminator and member i
    // has number i + 1; collections pass 0.
    uint32_t memberNumber;
    // The caller's flag, which is read for array and alias owners only. For aggregates readOwner
    // takes the pointer flag from the member record; either way the result goes into held.
    unsigned char heldByPointer;
    const MOXXCdrProgramGenProperty *property;
    MOXXCdrSampleProgramGenContext *gctx;
    int table; // 0 for initialize_sample, 1 for allocated_members_sample
    bool nonPlain;
    // Set for flat data, where an element's size may depend on the phase, 0 to 3, at which it
    // starts.
    bool phaseDependent;
    uint16_t stride; // bytes of an external pointer
    bool optional;
    bool held;
    // The sizes of one element at each phase. readOwner fills them for array owners only, and
    // setArraySizes relies on that.
    uint32_t ownerSizes[4];
};

// The result is false in every case, so that a step can log and fail in one return statement.
bool outOfBoundsPrimitive(const MemberSlot &m, int line) {
    MOXXCdrInterpreter_logProgramGenerationError(m.ownerTc, m.in, m.gctx->kind,
                                                 kKindOutOfBoundsPrimitive, kPopulate, line);
    return false;
}

// Recurses into the generator for a constructed type. The result may be a program found in the
// context's list and used by other instructions too, so the steps here do not free it when they
// fail later.
MOXXCdrProgram *nestedProgram(const MemberSlot &m, MOXCdrTypeCode *type, unsigned char held) {
    MOXXCdrProgram *nested =
        MOXXCdrInterpreter_generateSampleProgramI(type, held, m.property, m.gctx);
    if (nested == nullptr) {
        logStrings(kPopulate, __LINE__, kKindGenerateFailure,
                   MOXXCdrProgramKind_toStr(m.gctx->kind), nameOf(m.ownerTc));
    }
    return nested;
}

// An array owner of fixed size with zero defaults: all of it one octet run.
bool populateOctetArrayOwner(const MemberSlot &m) {
    // Fixed-size elements own no memory. Success with emitted still 0 leaves the allocated-members
    // program empty.
    if (m.table != 0) {
        return true;
    }
    uint32_t sizes[4];
    const uint64_t n = MOXXCdrTypeCode_getArrayElementCount(m.ownerTc);
    if (!MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, m.ownerTc, m.memberTc, 0,
                                                      m.heldByPointer ? m.stride : 0, sizes) ||
        n * sizes[0] > 0xFFFFFFFFu) {
        return outOfBoundsPrimitive(m, __LINE__);
    }
    // Ten elements of 4 bytes become a run of 40 octets. The test above has already made sure that
    // the product fits in 32 bits.
    setOctetRun(m.in, static_cast<uint32_t>(n * sizes[0]));
    *m.emitted = 1;
    return true;
}

// The member's entry in its aggregate owner's access infos, if any.
const MOXXCdrMemberAccessInfo *accessInfoOf(const MemberSlot &m) {
    // Indexed by the member number as it stands, so for a union entry 0 belongs to the
    // discriminator and the members follow from entry 1.
    const MOXXCdrSampleAccessInfo *ownerSai = saiOf(m.ownerTc);
    if (isAggregate(m.ownerKind) && ownerSai != nullptr && ownerSai->memberAccessInfos != nullptr) {
        return &ownerSai->memberAccessInfos[m.memberNumber];
    }
    return nullptr;
}

// What the owner's kind says of the member: its count, its member record,
// whether it is held by pointer or optional. False for an owner that has no
// such member.
bool readOwner(MemberSlot &m) {
    MOXXCdrInstruction *in = m.in;
    switch (m.ownerKind) {
    case MOX_CDR_TK_ARRAY:
        // Replaces the count of 1 that populateInstruction sets beforehand; for other owners the 1
        // remains.
        in->elementCount = MOXXCdrTypeCode_getArrayElementCount(m.ownerTc);
        m.held = m.heldByPointer != 0;
        if (!MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, m.ownerTc, m.memberTc,
                                                          m.phaseDependent ? 1 : 0,
                                                          m.held ? m.stride : 0, m.ownerSizes)) {
            return outOfBoundsPrimitive(m, __LINE__);
        }
        return true;
    case MOX_CDR_TK_SEQUENCE:
        return true;
    case MOX_CDR_TK_ALIAS:
        m.held = m.heldByPointer != 0;
        return true;
    case MOX_CDR_TK_UNION:
        // Member number 0 is the discriminator.
        if (m.memberNumber > m.ownerTc->memberCount) {
            return false;
        }
        if (m.memberNumber > 0) {
            in->member = &m.ownerTc->members[m.memberNumber - 1];
            m.held = in->member->representation.isPointer != 0;
        }
        return true;
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_VALUE:
        if (m.memberNumber >= m.ownerTc->memberCount) {
            return false;
        }
        in->member = &m.ownerTc->members[m.memberNumber];
        m.held = in->member->representation.isPointer != 0;
        // Of all owner kinds, only structs and value types can make a member optional.
        m.optional = MOXXCdrTypeCode_isOptionalMember(m.ownerTc, m.memberNumber) != 0;
        return true;
    default:
        return false;
    }
}

// The instruction's own type (aliases resolved unless held by pointer), and
// its member kind.
MOXCdrTypeCode *resolveMemberType(const MemberSlot &m) {
    // A type held by pointer keeps its alias, so the nested program is generated for the alias
    // itself. Other members are resolved to the type below their aliases.
    MOXCdrTypeCode *type = m.held ? m.memberTc : resolved(m.memberTc);
    bool external = m.held;
    if (m.held && isAggregate(m.ownerKind)) {
        const MOXCdrTypeCode *r = MOXXCdrTypeCode_resolveAlias(m.memberTc);
        if (kindOf(r) == MOX_CDR_TK_ARRAY) {
            // A pointer flag on an array member makes its elements external.
            type = mutableTc(r);
            external = kindOf(MOXXCdrTypeCode_resolveAlias(r->type)) == MOX_CDR_TK_ARRAY;
        }
    }
    // External wins over optional: a member that is both gets the external kind.
    m.in->memberKind = external     ? MOX_XCDR_MEMBER_KIND_EXTERNAL
                       : m.optional ? MOX_XCDR_MEMBER_KIND_OPTIONAL
                                    : MOX_XCDR_MEMBER_KIND_PLAIN;
    return type;
}

// The content of a sequence owner: its elements, by their kind.
bool populateSequenceContent(const MemberSlot &m) {
    MOXXCdrInstruction *in = m.in;
    // Unlike other members, the instruction names the sequence itself as its type and keeps the
    // element's type apart in elementTc.
    in->memberTc = m.ownerTc;
    MOXCdrTypeCode *element =
        m.memberTc->isPointer ? m.memberTc
                              : mutableTc(MOXXCdrTypeCode_resolveAliasWithPointer(m.memberTc, 1));
    in->elementTc = element;
    in->useSampleAccessor = MOXXTypeCode_useSampleAccessor(m.ownerTc, 0) ? 1 : 0;
    const uint32_t ek = kindOf(element);
    // Whatever the element kind, the instruction is emitted in both programs: a sequence of
    // integers needs releasing even though its elements do not.
    if (isPrimitiveKind(ek)) {
        in->opCode = MOXXCdrSampleInterpreter_g_primitiveSeqOpCode[m.table];
        setCdrPrimitive(in, ek);
    } else if (ek == MOX_CDR_TK_STRING || ek == MOX_CDR_TK_WSTRING) {
        in->opCode = MOXXCdrSampleInterpreter_g_stringSeqOpCode[m.table];
        in->u1.charMaxCount = charMaxCountOf(element);
        in->charAlignment = ek == MOX_CDR_TK_STRING ? 1 : 2;
    } else {
        in->opCode = MOXXCdrSampleInterpreter_g_complexSeqOpCode[m.table];
        in->u2.program = nestedProgram(m, element, element->isPointer);
        if (in->u2.program == nullptr) {
            return false;
        }
    }
    *m.emitted = 1;
    return true;
}

// The element sizes of an array member, and the bytes its copy covers.
bool setArraySizes(const MemberSlot &m, MOXCdrTypeCode *type, const MOXXCdrProgram *nested) {
    MOXXCdrInstruction *in = m.in;
    uint32_t sizes[4] = {0, 0, 0, 0};
    // For an array owner readOwner has already worked the sizes out, with the owner's own elements
    // in mind. Otherwise the member is the array, and its element type is type->type.
    if (m.ownerKind == MOX_CDR_TK_ARRAY) {
        std::memcpy(sizes, m.ownerSizes, sizeof sizes);
    } else if (!MOXXCdrSampleInterpreter_calculateArraySizes(nullptr, type, type->type,
                                                             m.phaseDependent ? 1 : 0,
                                                             m.held ? m.stride : 0, sizes)) {
        return outOfBoundsPrimitive(m, __LINE__);
    }
    setElementSizes(in, sizes);
    // The nested program can be empty, in which case there is no first instruction to measure and
    // the size comes from the type instead.
    if (m.table == 0 && !m.nonPlain && nested->instructions != nullptr) {
        const MOXXCdrInstruction *first = &nested->instructions[0];
        // Three elements of 16 bytes give 3 * 16 = 48. If the nested program is one octet run, the
        // same array counts as 48 elements of 1 byte.
        const uint64_t bytes = static_cast<uint64_t>(first->elementCount) * firstElementSize(first);
        if (bytes > 0xFFFFFFFFu) {
            return outOfBoundsPrimitive(m, __LINE__);
        }
        in->arrayByteSize = static_cast<uint32_t>(bytes);
    } else if (!m.nonPlain) {
        // What an optional array member's block takes when it is copied.
        in->arrayByteSize = static_cast<uint32_t>(plainByteSize(type));
    }
    return true;
}

// A member of a constructed type: its own sample program.
bool populateNested(const MemberSlot &m, MOXCdrTypeCode *type, uint32_t kind) {
    // Structs, unions, value types and aliases held by pointer share the complex opcode; arrays
    // and sequences have their own.
    const unsigned char *opCodes = kind == MOX_CDR_TK_ARRAY ? MOXXCdrSampleInterpreter_g_arrayOpCode
                                   : kind == MOX_CDR_TK_SEQUENCE
                                       ? MOXXCdrSampleInterpreter_g_seqOpCode
                                       : MOXXCdrSampleInterpreter_g_complexOpCode;
    m.in->opCode = opCodes[m.table];
    MOXXCdrProgram *nested = nestedProgram(m, type, m.held ? 1 : 0);
    if (nested == nullptr) {
        return false;
    }
    // The instruction is emitted even if this program turns out to have no instructions, so an
    // executor must accept an empty nested program.
    m.in->u2.program = nested;
    if (kind == MOX_CDR_TK_ARRAY && !setArraySizes(m, type, nested)) {
        return false;
    }
    *m.emitted = 1;
    return true;
}

bool populateString(const MemberSlot &m, const MOXCdrTypeCode *type, uint32_t kind) {
    MOXXCdrInstruction *in = m.in;
    const uint32_t width = kind == MOX_CDR_TK_STRING ? 1 : 2;
    in->opCode = (kind == MOX_CDR_TK_STRING ? MOXXCdrSampleInterpreter_g_stringOpCode
                                            : MOXXCdrSampleInterpreter_g_wstringOpCode)[m.table];
    in->u1.charMaxCount = charMaxCountOf(type);
    in->charAlignment = width;
    in->u2.charSize = static_cast<unsigned char>(width);
    // A bound above the program's unbounded size makes the whole program fail. The fields are
    // filled in first, since the instruction is handed to the error log.
    if (type->length > m.program->unboundedSize) {
        MOXXCdrInterpreter_logProgramGenerationError(m.ownerTc, in, m.gctx->kind,
                                                     kKindOutOfBoundsString, kPopulate, __LINE__);
        return false;
    }
    *m.emitted = 1;
    return true;
}

// A primitive member. Initializing emits it when its default is not zero or
// the binding does not start from zeroed memory; releasing only when optional.
void populatePrimitive(const MemberSlot &m, const MOXCdrTypeCode *type, uint32_t kind) {
    MOXXCdrInstruction *in = m.in;
    in->opCode = MOXXCdrSampleInterpreter_g_primitiveOpCode[m.table];
    setCdrPrimitive(in, kind);
    if (m.table != 0) {
        *m.emitted = in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL ? 1 : 0;
        return;
    }
    // A discriminator or collection element has no member record, so its default is taken from the
    // annotation on its type.
    bool nonZero =
        in->member != nullptr
            ? MOXXCdrTypeCodeMember_hasNonZeroDefault(in->member) != 0
            : MOXXCdrAnnotationParameterValue_isNonZero(&type->annotations.defaultValue) != 0;
    // An enum can be non-zero without a default on the member: through the default on its type or,
    // when that annotation has kind 0, through its first enumerator. An enum whose first ordinal
    // is 1 therefore has to be initialized explicitly.
    if (kind == MOX_CDR_TK_ENUM) {
        nonZero = nonZero ||
                  MOXXCdrAnnotationParameterValue_isNonZero(&type->annotations.defaultValue) ||
                  (type->annotations.defaultValue.kind == 0 && type->memberCount > 0 &&
                   type->members[0].ordinal != 0);
    }
    *m.emitted = nonZero || !m.nonPlain ? 1 : 0;
}

// A member of any owner but a sequence, by the kind of its own type.
bool populateMember(const MemberSlot &m, MOXCdrTypeCode *type) {
    m.in->memberTc = type;
    // memberKind has to be settled before this call, which passes on whether the member is
    // optional or external. resolveMemberType sees to that.
    m.in->useSampleAccessor = MOXXTypeCode_useSampleAccessor(type, m.in->memberKind != 0) ? 1 : 0;
    const uint32_t kind = kindOf(type);
    switch (kind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
    case MOX_CDR_TK_VALUE:
        return populateNested(m, type, kind);
    case MOX_CDR_TK_STRING:
    case MOX_CDR_TK_WSTRING:
        return populateString(m, type, kind);
    default:
        if (!isPrimitiveKind(kind)) {
            return false;
        }
        populatePrimitive(m, type, kind);
        return true;
    }
}

} // namespace
} // namespace pavo::xcdr

using namespace pavo::xcdr;
using namespace pavo::xcdr::sample;

extern "C" {

// In this table and the ones below, entry 0 is for initialize programs and entry 1 for
// allocated-members programs, matching opCodeIndex. The category bits of each value must stay in
// step with the masks tested in firstElementSize and calculateArraySizes.
const unsigned char MOXXCdrSampleInterpreter_g_primitiveOpCode[2] = {67, 68};
const unsigned char MOXXCdrSampleInterpreter_g_stringOpCode[2] = {35, 36};
const unsigned char MOXXCdrSampleInterpreter_g_wstringOpCode[2] = {19, 20};
const unsigned char MOXXCdrSampleInterpreter_g_complexOpCode[2] = {11, 12};
const unsigned char MOXXCdrSampleInterpreter_g_arrayOpCode[2] = {91, 92};
const unsigned char MOXXCdrSampleInterpreter_g_seqOpCode[2] = {131, 132};
const unsigned char MOXXCdrSampleInterpreter_g_primitiveSeqOpCode[2] = {195, 196};
const unsigned char MOXXCdrSampleInterpreter_g_stringSeqOpCode[2] = {163, 164};
const unsigned char MOXXCdrSampleInterpreter_g_complexSeqOpCode[2] = {139, 140};

// Entry point for a top-level type: it finds the language binding, sets up the context that all
// nested generation shares, and starts the recursion. It returns null on failure.
struct MOXXCdrProgram *MOXXCdrInterpreter_generateSampleProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList **dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property) {
    if (typeCode == nullptr || property == nullptr) {
        return nullptr;
    }
    const MOXXCdrSampleAccessInfo *sai = saiOf(typeCode);
    // The infos may be attached to the type below the alias. A pointer alias is not looked
    // through, as its own layout is that of a pointer.
    if (sai == nullptr && !typeCode->isPointer) {
        sai = saiOf(MOXXCdrTypeCode_resolveAlias(typeCode));
    }
    MOXXCdrSampleProgramGenContext gctx{};
    // A type without access infos is generated with binding 0.
    gctx.languageBinding = sai != nullptr ? sai->flags : 0;
    gctx.dependentPrograms = dependentPrograms != nullptr ? *dependentPrograms : nullptr;
    gctx.kind = kind;
    MOXXCdrProgram *program =
        MOXXCdrInterpreter_generateSampleProgramI(typeCode, typeCode->isPointer, property, &gctx);
    // The list is handed back only when the caller passed in an empty one. After a failure the
    // caller's pointer is left as it was.
    if (program != nullptr && dependentPrograms != nullptr && *dependentPrograms == nullptr) {
        *dependentPrograms = program->dependentPrograms;
    }
    return program;
}

} // extern "C"

// Finds or builds the program for one type. Building recurses through fillProgram,
// populateInstruction and nestedProgram, and all levels share the list in gctx, so a type used by
// several members can be served from it.
struct MOXXCdrProgram *MOXXCdrInterpreter_generateSampleProgramI(
    struct MOXCdrTypeCode *typeCode, unsigned char heldByPointer,
    const struct MOXXCdrProgramGenProperty *property, struct MOXXCdrSampleProgramGenContext *gctx) {
    if (typeCode == nullptr) {
        return nullptr;
    }
    MOXCdrTypeCode *tc = heldByPointer ? typeCode : resolved(typeCode);
    if (!isSupportedBinding(gctx->languageBinding)) {
        logStrings(__func__, __LINE__, kKindUnsupported, kUnsupportedBinding);
        return nullptr;
    }
    if (opCodeIndex(gctx->kind) < 0) {
        return nullptr;
    }
    // The lookup uses the type and the program kind. A program marked as failed gives null at
    // once, without another attempt to build it.
    if (gctx->dependentPrograms != nullptr) {
        MOXXCdrProgram *found =
            MOXXCdrDependentProgramList_findProgram(gctx->dependentPrograms, tc, gctx->kind);
        if (found != nullptr) {
            return found->cachedSize == kFailedProgramMark ? nullptr : found;
        }
    }
    MOXXCdrDependentProgramList *list = gctx->dependentPrograms;
    MOXXCdrProgram *program = MOXXCdrInterpreter_newProgram(tc, &list, gctx->kind, property);
    if (program == nullptr) {
        logStrings(__func__, __LINE__, kKindCreateFailure, "program", nameOf(tc));
        return nullptr;
    }
    // The first program brings the list into being. It has to be in the context before fillProgram
    // runs, so that nested programs join it instead of starting lists of their own.
    if (gctx->dependentPrograms == nullptr) {
        gctx->dependentPrograms = list;
    }
    // The return value is not needed: if the query leaves the -1 in place, the alignment is stored
    // as 0.
    int32_t alignment = -1;
    MOXXCdrTypeCode_getFirstMemberAlignment(tc, &alignment, 1);
    program->firstMemberAlignment = alignment < 0 ? 0 : static_cast<uint32_t>(alignment);
    if (!fillProgram(program, tc, heldByPointer, property, gctx)) {
        logStrings(__func__, __LINE__, kKindGenerateFailure, MOXXCdrProgramKind_toStr(gctx->kind),
                   nameOf(tc));
        discardProgram(program, gctx);
        return nullptr;
    }
    return program;
}

// Tells whether a whole type can be handled as raw bytes. Initializing needs a fixed size and zero
// defaults; for allocated members a fixed size is enough, since the default values do not matter
// there.
int MOXXCdrSampleInterpreter_treatTypeAsOctetArray(const struct MOXCdrTypeCode *typeCode,
                                                   unsigned char nonPlainBinding,
                                                   MOXXCdrProgramKind kind) {
    if (nonPlainBinding) {
        return 0;
    }
    return kind == MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE
               ? MOXXCdrTypeCode_isFixedSizeWithZeroDefault(typeCode)
               : MOXXCdrTypeCode_isFixedSize(typeCode);
}

// Works out the bytes of one array element for each starting phase. The element's access infos
// come first, then the array's recorded size divided by its count, and last a calculation from the
// types. It returns 0 when a size does not fit in 32 bits, and sizes may then be partly written.
int MOXXCdrSampleInterpreter_calculateArraySizes(struct MOXXCdrInstruction *instruction,
                                                 const struct MOXCdrTypeCode *arrayTc,
                                                 const struct MOXCdrTypeCode *elementTc,
                                                 unsigned char phaseDependent,
                                                 uint16_t pointerStride, uint32_t sizes[4]) {
    uint64_t values[4] = {0, 0, 0, 0};
    const MOXXCdrSampleAccessInfo *elementSai = saiOf(elementTc);
    const MOXXCdrSampleAccessInfo *arraySai = saiOf(arrayTc);
    // With a pointer stride the element is a pointer, so the recorded size of the type it points
    // to does not apply.
    if (pointerStride == 0 && elementSai != nullptr) {
        for (int i = 0; i < 4; ++i) {
            values[i] = elementSai->typeSize[i];
        }
    } else if (pointerStride == 0 && arraySai != nullptr) {
        const uint32_t n = MOXXCdrTypeCode_getArrayElementCount(arrayTc);
        for (int i = 0; i < 4; ++i) {
            // An array of 5 elements recorded with 40 bytes gives 8 per element. The test for 0
            // avoids a division by zero.
            values[i] = n == 0 ? 0 : arraySai->typeSize[i] / n;
        }
    } else {
        // Nested arrays are flattened: count collects the product of the inner dimensions and e
        // ends at the first type that is not an array, is a pointer, or has recorded sizes. An
        // element that is a [2][3] array of integers gives a count of 6.
        uint64_t count = 1;
        const MOXCdrTypeCode *e = elementTc;
        for (uint32_t depth = 0; e != nullptr && depth < MOX_CDR_TYPECODE_MAX_DEPTH; ++depth) {
            const MOXCdrTypeCode *r = MOXXCdrTypeCode_resolveAliasWithPointer(e, 1);
            if (kindOf(r) != MOX_CDR_TK_ARRAY || r->isPointer || saiOf(r) != nullptr) {
                e = r;
                break;
            }
            count *= MOXXCdrTypeCode_getArrayElementCount(r);
            // Tested after each dimension. The running product thus starts below 2^32 every time,
            // and the next multiplication cannot overflow 64 bits.
            if (count > 0xFFFFFFFFu) {
                return 0;
            }
            e = r->type;
        }
        // Pointers take the same room at every phase. Six pointers with a stride of 8 give 48 for
        // all four entries.
        if (pointerStride != 0 || (e != nullptr && e->isPointer)) {
            const uint16_t stride = pointerStride != 0 ? pointerStride : 8;
            for (auto &v : values) {
                v = count * stride;
            }
        } else {
            uint64_t base[4] = {0, 0, 0, 0};
            const MOXXCdrSampleAccessInfo *sai = saiOf(e);
            const uint32_t kind = kindOf(e);
            for (int i = 0; i < 4; ++i) {
                base[i] =
                    sai != nullptr ? sai->typeSize[i]
                    : isPrimitiveKind(kind)
                        ? static_cast<uint64_t>(cdr2(MOXXCdr_TCKind_g_primitiveCdrSizes, kind))
                        : 0;
            }
            if (!phaseDependent) {
                for (int i = 0; i < 4; ++i) {
                    values[i] = count * base[i];
                }
            } else {
                int32_t a = 1;
                if (!MOXXCdrTypeCode_getFirstMemberAlignment(e, &a, 1) || a <= 0) {
                    a = 1;
                }
                const auto alignment = static_cast<uint32_t>(a);
                // The first element starts at phase i, and each later one is taken to start where
                // the first ended, at (first + i) % 4. With base sizes 5, 8, 7, 6, alignment 1 and
                // 3 elements, phase 0 gives 5 + 2 * 8 = 21.
                for (uint32_t i = 0; i < 4; ++i) {
                    const uint64_t first = roundUp(base[i], alignment);
                    const uint64_t later = roundUp(base[(first + i) % 4], alignment);
                    values[i] = count == 0 ? 0 : first + (count - 1) * later;
                }
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (values[i] > 0xFFFFFFFFu) {
            return 0;
        }
        sizes[i] = static_cast<uint32_t>(values[i]);
    }
    // The sizes are copied into the instruction only if it is an array one. The callers in this
    // generator pass null and store the sizes themselves.
    if (instruction != nullptr &&
        (instruction->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) == MOX_XCDR_CATEGORY_ARRAY) {
        setElementSizes(instruction, sizes);
    }
    return 1;
}

// Works out one instruction: the facts about the owner are gathered in a MemberSlot, then the
// member's resolved type decides which step fills the rest. It returns 0 on failure; a member that
// needs no instruction returns 1 with emitted at 0.
int MOXXCdrSampleInterpreter_populateInstruction(
    struct MOXXCdrProgram *program, struct MOXXCdrInstruction *in, unsigned char *emitted,
    struct MOXCdrTypeCode *ownerTc, unsigned char heldByPointer, struct MOXCdrTypeCode *memberTc,
    uint32_t memberNumber, const struct MOXXCdrProgramGenProperty *property,
    struct MOXXCdrSampleProgramGenContext *gctx) {
    // The slot may still hold a member that was dropped before, so it is cleared on every call.
    std::memset(in, 0, sizeof *in);
    *emitted = 0;
    const int table = opCodeIndex(gctx->kind);
    if (table < 0 || ownerTc == nullptr) {
        return 0;
    }
    const unsigned char binding = gctx->languageBinding;
    MemberSlot m{};
    m.program = program;
    m.in = in;
    m.emitted = emitted;
    m.ownerTc = ownerTc;
    m.ownerKind = kindOf(ownerTc);
    m.memberTc = memberTc;
    m.memberNumber = memberNumber;
    m.heldByPointer = heldByPointer;
    m.property = property;
    m.gctx = gctx;
    m.table = table;
    m.nonPlain = isNonPlainBinding(binding);
    m.phaseDependent = (binding & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0;
    // A program that sets no external pointer size gets a stride of 8 bytes.
    m.stride = program->externalPointerSize != 0 ? program->externalPointerSize : 8;

    // Decided before anything is read from the member, because the run covers the whole array and
    // needs no nested program.
    if (m.ownerKind == MOX_CDR_TK_ARRAY &&
        MOXXCdrSampleInterpreter_treatTypeAsOctetArray(ownerTc, m.nonPlain ? 1 : 0, gctx->kind)) {
        return populateOctetArrayOwner(m) ? 1 : 0;
    }
    const MOXXCdrMemberAccessInfo *access = accessInfoOf(m);
    // With binding 8 a member that is absent from the sample is skipped: success, but no
    // instruction.
    if (binding == 8 && access != nullptr && access->notInSample != 0) {
        return 1;
    }
    if (access != nullptr) {
        std::memcpy(in->memberOffsets, access->offsets, sizeof in->memberOffsets);
        in->notInSample = static_cast<unsigned char>(access->notInSample & 0xFFu);
    }
    in->elementCount = 1;
    // readOwner has to run first: it sets held, optional and ownerSizes, which the steps after it
    // depend on.
    if (!readOwner(m) || memberTc == nullptr) {
        return 0;
    }
    // Called for sequence owners as well, although they do not use the returned type, since it
    // also sets memberKind.
    MOXCdrTypeCode *type = resolveMemberType(m);
    if (m.ownerKind == MOX_CDR_TK_SEQUENCE) {
        return populateSequenceContent(m) ? 1 : 0;
    }
    return populateMember(m, type) ? 1 : 0;
}
