// The TypeCode compiler: one type-plugin program per (TypeCode, kind,
// variant), nested types compiled into the same dependent program list, and
// the process-wide XTypes compliance mask.
#include <cstdlib>
#include <cstring>

#include "interpreter/MemberLayout.h"
#include "interpreter/SampleProgram.h"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace pavo::xcdr {
namespace {

using TC = MOXCdrTypeCode;
using Member = MOXCdrTypeCodeMember;

constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/TypePluginProgramGeneration";
constexpr int kOutOfHeapArray = 3;
constexpr int kGenerateFailure = 30;
constexpr int kStringBoundFailure = 31;
constexpr int kTooManyPrimitives = 32;
constexpr int kTooManyElements = 33;
constexpr int kUnsupported = 34;
constexpr int kCreateFailure = 35;
constexpr int kGetFailure = 36;
constexpr int kBadParam = 49;
// Byte runs and merged element counts must stay below this limit of 2^31. The checks that use it
// compare with >=, so 0x7FFFFFFF is the largest value that passes, and it still fits a signed
// 32-bit integer.
constexpr uint64_t kMaxRun = 0x80000000u;

// A plain process-wide variable without a lock, so it should be set before other threads generate
// programs. compileDiscriminator and the mask verification read it directly, while fill and the
// member header generator read the mask held in the program they work on.
uint32_t g_xtypesComplianceMask = MOX_XCDR_XTYPES_COMPLIANCE_MASK_DEFAULT;

// Bits above the low eight are dropped, so the result can be compared with the MOX_CDR_TK
// constants. A NULL TypeCode gives MOX_CDR_TK_NULL, which lets callers test the kind of an absent
// type without a separate check.
MOXCdrTCKind kindOf(const TC *tc) {
    return tc == nullptr ? MOXCdrTCKind{MOX_CDR_TK_NULL} : (tc->kind & 0xFFu);
}

// Two ranges of the kind numbering are tested, so this relies on the primitive kinds staying
// contiguous there. An enumeration is not counted; callers add it where the compliance options or
// the program's properties allow it.
bool isPrimitiveKind(MOXCdrTCKind k) {
    return (k >= MOX_CDR_TK_SHORT && k <= MOX_CDR_TK_OCTET) ||
           (k >= MOX_CDR_TK_LONGLONG && k <= MOX_CDR_TK_WCHAR);
}

bool isAggregateKind(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_UNION || k == MOX_CDR_TK_VALUE;
}

bool isStructLike(MOXCdrTCKind k) {
    return k == MOX_CDR_TK_STRUCT || k == MOX_CDR_TK_VALUE;
}

// NULL comes back both for a NULL TypeCode and for one without access info, so a caller has a
// single case to handle. Aliases are not resolved: an alias answers with its own info.
const MOXXCdrSampleAccessInfo *saiOf(const TC *tc) {
    return tc == nullptr ? nullptr
                         : static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
}

// An accessor that serves plain members too, not only optional ones.
bool hasPlainAccessor(const TC *tc) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
    return sai != nullptr && sai->getMemberValuePointer != nullptr && !sai->accessorForOptionalOnly;
}

// A sequence with such a setter is not plain memory to the program: its elements are not folded
// into bytes, and a program that holds a primitive sequence of this sort is not fast.
bool hasSetMemberValue(const TC *tc) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
    return sai != nullptr && sai->setMemberValue != nullptr;
}

// Optional is the absence of both bits, not a bit of its own: flags of 0 mean optional, while the
// key bit alone is enough to make a member non-optional. It is meaningful for structures and value
// types, which is why SlotWork tests the container's kind before asking.
bool isOptionalFlags(unsigned char flags) {
    return (flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) == 0;
}

bool isKeyFlags(unsigned char flags) {
    return (flags & MOX_CDR_TYPECODE_MEMBER_KEY) != 0;
}

const char *typeName(const TC *tc) {
    return tc != nullptr && tc->name != nullptr ? tc->name : "NULL";
}

// These are the kinds that streamColumn can map to an opcode column. generate refuses the rest
// before it looks up or creates a program, so the two lists must be kept in step.
bool isStreamKind(MOXXCdrProgramKind kind) {
    switch (kind) {
    case MOX_XCDR_PROGRAM_KIND_SERIALIZE:
    case MOX_XCDR_PROGRAM_KIND_DESERIALIZE:
    case MOX_XCDR_PROGRAM_KIND_SKIP:
    case MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE:
    case MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE:
    case MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE:
    case MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY:
        return true;
    default:
        return false;
    }
}

// Both kinds take their input from a stream. They are treated alike for byte swapping, range
// checks, and the limits on folding and merging in types that are not final.
bool readsKeyOrSample(MOXXCdrProgramKind kind) {
    return kind == MOX_XCDR_PROGRAM_KIND_DESERIALIZE ||
           kind == MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY;
}

// The second string is optional: when it is NULL the parameter count passed on is 1, so the logger
// is not told about the empty second entry.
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

void logArray(const char *function, int line, uint64_t count, size_t size) {
    MOXXCdrLogParam p[2]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_INT;
    // The log parameter is a signed 32-bit integer, so a count of 0x80000000 or more is reported
    // as 0x7FFFFFFF instead of turning negative.
    p[0].intValue = count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(count);
    p[1].kind = MOX_XCDR_LOG_PARAM_INT;
    p[1].intValue = static_cast<int32_t>(size);
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kOutOfHeapArray, 2,
                             p);
}

// The SER, DESER or SKIP column of an opcode table; -1 for other kinds.
int streamColumn(MOXXCdrProgramKind kind) {
    switch (kind) {
    case MOX_XCDR_PROGRAM_KIND_SERIALIZE:
        return MOX_XCDR_OP_SER;
    case MOX_XCDR_PROGRAM_KIND_DESERIALIZE:
    case MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY:
        return MOX_XCDR_OP_DESER;
    case MOX_XCDR_PROGRAM_KIND_SKIP:
    // Size programs share the skip column, because they advance over values without copying them.
    // One consequence is in chooseColumn: a skip column turns swapping off, so sizes do not depend
    // on byte order.
    case MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE:
    case MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE:
    case MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE:
        return MOX_XCDR_OP_SKIP;
    default:
        return -1;
    }
}

// The kind a type folded into bytes is given, by its alignment.
MOXCdrTCKind kindOfAlignment(int32_t alignment) {
    switch (alignment) {
    case 1:
        return MOX_CDR_TK_OCTET;
    case 2:
        return MOX_CDR_TK_SHORT;
    case 4:
        return MOX_CDR_TK_LONG;
    case 8:
        return MOX_CDR_TK_LONGLONG;
    default:
        return MOX_CDR_TK_LONGDOUBLE;
    }
}

// Sizes 1, 2, 4 and 8 have a code that states the member's length by itself. Another size, such as
// the 16 bytes of a long double, needs a separate length after the header.
uint32_t lengthCodeOfSize(int32_t size) {
    switch (size) {
    case 1:
        return MOX_XCDR_LC_1;
    case 2:
        return MOX_XCDR_LC_2;
    case 4:
        return MOX_XCDR_LC_4;
    case 8:
        return MOX_XCDR_LC_8;
    default:
        return MOX_XCDR_LC_NEXTINT;
    }
}

bool isPrimitiveOrEnum(const TC *tc) {
    const MOXCdrTCKind k = kindOf(tc);
    return tc != nullptr && (isPrimitiveKind(k) || k == MOX_CDR_TK_ENUM);
}

// A collection element that needs no DHEADER of its own.
bool isPrimitiveElement(const TC *element, bool enumIsPrimitive) {
    const MOXCdrTCKind k = kindOf(element);
    return element != nullptr && (isPrimitiveKind(k) || (enumIsPrimitive && k == MOX_CDR_TK_ENUM));
}

// The XCDR2 EMHEADER length code of a member of type r (aliases resolved).
unsigned char lengthCodeOf(const TC *r, uint32_t mask) {
    const bool bit1 = (mask & MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS) != 0;
    const bool bit2 = (mask & MOX_XCDR_XTYPES_COMPLIANCE_ENUM_IS_PRIMITIVE) != 0;
    const MOXCdrTCKind k = kindOf(r);
    if (r == nullptr) {
        return MOX_XCDR_LC_NEXTINT;
    }
    if (isPrimitiveKind(k) || k == MOX_CDR_TK_ENUM) {
        // Index 1 picks the XCDR2 row of the size table, since length codes exist only in that
        // encoding. A four-byte enumeration or long therefore gets MOX_XCDR_LC_4.
        return static_cast<unsigned char>(
            lengthCodeOfSize(MOXXCdr_TCKind_g_primitiveCdrSizes[1][k]));
    }
    // With collection headers on, an array of non-primitive elements opens with a DHEADER, and
    // that byte count can double as the member's length. An array of primitives has no such
    // leading count and needs the separate length. Without the option, arrays reach the final
    // return.
    if (k == MOX_CDR_TK_ARRAY && bit1) {
        const TC *e = MOXXCdrTypeCode_resolveAlias(r->type);
        const MOXCdrTCKind ek = kindOf(e);
        const bool primitive =
            e != nullptr && (isPrimitiveKind(ek) || (bit2 && ek == MOX_CDR_TK_ENUM));
        return primitive ? MOX_XCDR_LC_NEXTINT : MOX_XCDR_LC_NEXTINT_1;
    }
    // A string begins with its own length in bytes, which the header can reuse instead of writing
    // a second one.
    if (k == MOX_CDR_TK_STRING || k == MOX_CDR_TK_WSTRING) {
        return MOX_XCDR_LC_NEXTINT_1;
    }
    if (k == MOX_CDR_TK_SEQUENCE) {
        const TC *e = MOXXCdrTypeCode_resolveAlias(r->type);
        const MOXCdrTCKind ek = kindOf(e);
        // Here the sequence has no DHEADER, so its element count comes first and can be scaled to
        // bytes. Enumerations drop out when collection headers are on but enumerations are not
        // primitive, because their sequence then opens with a DHEADER and takes the return after
        // this block.
        if (e != nullptr && (isPrimitiveKind(ek) || (ek == MOX_CDR_TK_ENUM && !(bit1 && !bit2)))) {
            // The element count times the element size gives the bytes that follow it. A sequence
            // of three longs starts with 3 and gets the times-4 code, so 3 * 4 = 12 bytes. There
            // is no times-2 code, so a sequence of shorts falls to the default and carries a
            // separate length.
            switch (MOXXCdr_TCKind_g_primitiveCdrSizes[1][ek]) {
            case 1:
                return MOX_XCDR_LC_NEXTINT_1;
            case 4:
                return MOX_XCDR_LC_NEXTINT_4;
            case 8:
                return MOX_XCDR_LC_NEXTINT_8;
            default:
                return MOX_XCDR_LC_NEXTINT;
            }
        }
        // With the option on, the leading DHEADER is a byte count and is reused. With it off, the
        // first word counts elements of unknown size, which cannot stand for a length.
        return bit1 ? MOX_XCDR_LC_NEXTINT_1 : MOX_XCDR_LC_NEXTINT;
    }
    if (isAggregateKind(k)) {
        // Appendable and mutable types start with a DHEADER whose byte count serves as the length;
        // a final type has none and needs a separate one.
        return MOXXCdrTypeCode_getExtensibilityKind(r) != MOX_CDR_FINAL_EXTENSIBILITY
                   ? MOX_XCDR_LC_NEXTINT_1
                   : MOX_XCDR_LC_NEXTINT;
    }
    return MOX_XCDR_LC_NEXTINT;
}

// The offset of the first member of the base chain that has members.
void assignBaseOffset(const TC *typeCode, int *notFound, MOXXCdrInstruction *instruction,
                      int depth) {
    // Clearing comes first, so offset zero is the answer when the chain has no members, when it is
    // too deep, or when the type is not flat data.
    std::memset(instruction->memberOffsets, 0, sizeof instruction->memberOffsets);
    *notFound = 1;
    const TC *type = MOXXCdrTypeCode_resolveAlias(typeCode);
    if (type == nullptr || depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        return;
    }
    // The walk goes to the root before it looks at the type itself, so the least derived type with
    // members wins. If C derives from B and B from an empty A, the call for A leaves notFound at 1
    // and B then supplies the offset.
    if (kindOf(type) == MOX_CDR_TK_VALUE && type->type != nullptr &&
        kindOf(type->type) != MOX_CDR_TK_NULL) {
        assignBaseOffset(type->type, notFound, instruction, depth + 1);
        if (!*notFound) {
            return;
        }
    }
    if (type->memberCount == 0) {
        return;
    }
    *notFound = 0;
    const MOXXCdrSampleAccessInfo *sai = saiOf(type);
    // Only flat data takes its offsets from the access info, because there the first member need
    // not lie at the start of the sample. For other layouts the zeros set above stand, and
    // notFound is still cleared.
    if (sai != nullptr && (sai->flags & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0 &&
        sai->memberAccessInfos != nullptr) {
        std::memcpy(instruction->memberOffsets, sai->memberAccessInfos[0].offsets,
                    sizeof instruction->memberOffsets);
    }
}

// The slot tells the steps where a value comes from. Base and Discriminator have no member info,
// Member names an entry of the TypeCode, and Wrapped is the single pseudo-member that readShape
// makes for a type without members of its own.
enum class SlotKind { Base, Discriminator, Member, Wrapped };

// The state of one program's generation.
struct Generator {
    TC *tc = nullptr;
    MOXCdrTCKind tcKind = MOX_CDR_TK_NULL;
    MOXXCdrProgram *program = nullptr;
    MOXXCdrProgramKind kind = 0;
    const MOXXCdrProgramGenProperty *property = nullptr;
    int depth = 0;
    // Set by generate before fill runs, and true only for serialization, deserialization and key
    // extraction of big-endian data.
    bool needsSwap = false;
    bool collectionHeaders = false;
    bool enumIsPrimitive = false;
    // True when the program itself holds member header instructions. Programs that read a mutable
    // type leave it false and find members through the member ID index instead.
    bool mutableHeaders = false;
    bool typeHasKey = false;
    // Stays NULL for a type without access info; placeValue then keeps the offsets the instruction
    // was initialized with.
    const MOXXCdrSampleAccessInfo *sai = nullptr;
    // Points at the same array as the program's instructions, and the program owns it. The
    // destructor below therefore leaves it alone.
    MOXXCdrInstruction *instructions = nullptr;
    uint32_t capacity = 0;
    // Instructions finished so far. It is moved by whoever fills an instruction, after success,
    // and copied to the program by finishProgram.
    uint32_t count = 0;
    // What is remembered of the last emitted or merged instruction. Alignment and merging of the
    // next slot are decided from this, so it must be stored anew after each value or member header
    // instruction.
    MOXXCdrInstructionState state{};
    // The single member of a wrapped enumeration, sequence, array or alias.
    Member wrapped{};
    bool hasWrapped = false;
    // Element count of the outermost dimension when the program's own type is an array, and 1 for
    // the other wrapped types. foldArrayDimensions starts its product here.
    uint32_t wrappedCount = 1;
    bool wrappedIsArray = false;
    // Member IDs with their declared positions, in visiting order. The position is kept because
    // access infos and members are still indexed as declared after a sort by ID.
    MOXXCdrMemberIndexEntry *order = nullptr;

    // Releases what generation alone needed: the annotations filled in by getTcSingleMember and
    // the visiting order. A Generator must not be copied, since both copies would release the same
    // memory.
    ~Generator() {
        if (hasWrapped) {
            MOXXCdrTypeCodeAnnotations_finalize(&wrapped.annotations);
        }
        if (order != nullptr) {
            MOXOsapiHeap_freeArray(order);
        }
    }
};

// Declared early because compilation is recursive: generate calls fill, which compiles slots, and
// a slot of a complex type calls generate again for the nested type. Nested calls pass the same
// dependent list and a depth one greater.
MOXXCdrProgram *generate(TC *tc, MOXXCdrDependentProgramList *list, MOXXCdrProgramKind kind,
                         const MOXXCdrProgramGenProperty *property, int depth);

void generationError(const Generator &g, const MOXXCdrInstruction *in, int code, int line) {
    MOXXCdrInterpreter_logProgramGenerationError(
        g.tc, in, g.kind, code, "MOXXCdrInterpreter_generateTypePluginProgram", line);
}

// The next free instruction, initialized; NULL (logged) when the upper
// bound was wrong, which would be a fault of the bound, never of the type.
MOXXCdrInstruction *nextInstruction(Generator &g) {
    if (g.count >= g.capacity) {
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return nullptr;
    }
    // The count is not advanced here. The caller does that once the instruction is complete, so an
    // instruction whose filling fails is not part of the program.
    MOXXCdrInstruction *in = &g.instructions[g.count];
    in->opCode = 0;
    MOXXCdrInstruction_initialize(in);
    return in;
}

bool emitMemberHeader(Generator &g, const Member *member, const TC *memberType) {
    MOXXCdrInstruction *in = nextInstruction(g);
    if (in == nullptr ||
        !MOXXCdrInterpreter_generateMemberHeaderInstruction(g.program, in, member, memberType)) {
        return false;
    }
    ++g.count;
    // Storing the header as the last instruction keeps the value after it from merging with the
    // value before it, since their opcodes now differ from the stored one. It also resets the
    // alignment to -1, so a primitive that follows aligns itself.
    MOXXCdrInstruction_storeState(in, &g.state, 0, 0);
    return true;
}

// The distance between two strings in memory, used to tell whether neighbouring string members are
// adjacent. Without a recorded type size it is 8, the size of a 64-bit pointer.
uint32_t stringStride(const TC *stringType) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(stringType);
    return sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0] : 8;
}

// Describes one slot to compileSlot. info may be NULL for the base and the discriminator, so a
// step must test it, or test the slot, before reading flags or annotations.
struct SlotInput {
    SlotKind slot;
    const Member *info; // annotations, flags and isPointer of the slot
    Member *member;     // what the instruction names (NULL for base, disc, wrapped)
    TC *declaredType;
    uint32_t memberIndex;
    int64_t accessIndex; // entry of the container's member access infos, -1 none
};

// Logged as the functions the steps below make up.
constexpr const char *kSlotFunction = "compileSlot";
constexpr const char *kFillFunction = "fill";

// Decides how compileSlot finishes: Complex runs a nested program, while the others are handled by
// an instruction of this program and may join the previous run.
enum class Category { Primitive, String, WString, Complex };

// What the steps of one slot's compilation work out in turn, and the
// instruction they fill.
struct SlotWork {
    Generator &g;
    const SlotInput &s;
    const MOXXCdrProgramGenProperty &prop;
    const bool isBase;
    const bool isDisc;
    const bool optional;
    const bool external;
    const TC *t = nullptr; // the member type as compiled
    bool resolveElements = false;
    // External wins over optional when a member is both. Zero means plain in the tests made
    // elsewhere, so a nonzero value is enough to stop merging and folding.
    unsigned char memberKind = MOX_XCDR_MEMBER_KIND_PLAIN;
    // The array is reached through an accessor, so its dimensions are not folded and it is
    // compiled as a complex slot.
    bool arrayThroughAccessor = false;
    // Remembered because the DHEADER instruction is not recorded in the generator's state; merging
    // has to be prevented through this flag instead.
    bool collectionHeaderEmitted = false;
    // Built up here and copied into the program at the end. Until then nothing has been added for
    // the value, so it can still be merged into the previous instruction.
    MOXXCdrInstruction in;
    bool wasArray = false;
    bool isSequence = false;
    const TC *element = nullptr; // the element type of a sequence
    const TC *content = nullptr; // the element type of a sequence, t otherwise
    // True once the value is counted in bytes. foldNestedType sets it for a whole structure and
    // foldIntoBytes for primitives that need no conversion.
    bool folded = false;
    uint32_t foldedSize = 0;
    int32_t foldedAlignment = 0;
    Category category = Category::Complex;
    const unsigned char *table = nullptr;
    int column = -1;
    bool swaps = false;

    // The order of the tests in optional matters: the slot is compared first, so info is read only
    // for a member slot, where it is set. The external test makes its own NULL check, because the
    // base and the discriminator reach it too.
    SlotWork(Generator &generator, const SlotInput &input)
        : g(generator), s(input), prop(*generator.property), isBase(input.slot == SlotKind::Base),
          isDisc(input.slot == SlotKind::Discriminator),
          optional(input.slot == SlotKind::Member && isStructLike(generator.tcKind) &&
                   isOptionalFlags(input.info->flags)),
          external(input.info != nullptr && input.info->representation.isPointer != 0) {
        in.opCode = 0;
        MOXXCdrInstruction_initialize(&in);
    }
};

// tc with its aliases resolved; NULL (logged) when the chain is broken.
const TC *resolvedOrLogged(const Generator &g, const TC *tc, int line) {
    const TC *r = MOXXCdrTypeCode_resolveAliasWithPointer(tc, 1);
    if (r == nullptr) {
        generationError(g, nullptr, kGenerateFailure, line);
    }
    return r;
}

// An optional member of a type without member headers carries its own; in a
// type with member headers every slot but the base has one.
bool emitMemberHeaders(const SlotWork &w) {
    Generator &g = w.g;
    // The mutable case is left to the next test, so one member does not receive two headers. A
    // mutable type being read gets neither, as its members are found by ID.
    if (w.optional && g.program->extensibility != MOX_CDR_MUTABLE_EXTENSIBILITY &&
        !emitMemberHeader(g, w.s.member, w.s.declaredType)) {
        return false;
    }
    if (g.mutableHeaders && !w.isBase &&
        !emitMemberHeader(g, w.isDisc ? nullptr : w.s.member, w.s.declaredType)) {
        return false;
    }
    return true;
}

// The member type as compiled, and the slot's member kind. Aliases are
// resolved when asked, and always for a discriminator; an array keeps its
// alias when optional, external or when collections carry DHEADERs.
bool resolveSlotType(SlotWork &w) {
    const bool resolve = w.prop.resolveAliases || w.isDisc;
    // Elements below an array follow the same choice as the member type, except where an array
    // keeps its alias just below.
    w.resolveElements = resolve;
    w.t = w.s.declaredType;
    if (resolve) {
        const TC *r = resolvedOrLogged(w.g, w.t, __LINE__);
        if (r == nullptr) {
            return false;
        }
        // A kept alias is not seen as an array by foldArrayDimensions, and chooseCategory then
        // makes it a complex slot. The array is thus handled as one unit by its own program, which
        // can be absent, pointed to, or framed by a DHEADER as a whole.
        if (kindOf(r) == MOX_CDR_TK_ARRAY && (w.optional || w.external || w.g.collectionHeaders)) {
            w.resolveElements = false;
        } else {
            w.t = r;
        }
    }
    if (w.t == nullptr) {
        generationError(w.g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    // Kept apart from w.external and w.optional because the instruction stores one kind, and an
    // external member must be followed through its pointer whether or not it is optional.
    w.memberKind = w.external   ? MOX_XCDR_MEMBER_KIND_EXTERNAL
                   : w.optional ? MOX_XCDR_MEMBER_KIND_OPTIONAL
                                : MOX_XCDR_MEMBER_KIND_PLAIN;
    w.arrayThroughAccessor =
        kindOf(w.t) == MOX_CDR_TK_ARRAY && MOXXTypeCode_useSampleAccessor(w.t, w.memberKind != 0);
    return true;
}

// The DHEADER of a collection of non-primitive elements.
bool emitCollectionHeader(SlotWork &w) {
    Generator &g = w.g;
    // An enumeration's program has no collection in it, and instructionBound reserves no space for
    // one, so the two tests must agree.
    if (!g.collectionHeaders || g.tcKind == MOX_CDR_TK_ENUM) {
        return true;
    }
    const TC *element = nullptr;
    // When the program's own type is the collection, the wrapped member already names its element,
    // so the element is taken from the program's TypeCode. In other cases the collection is the
    // slot's type itself.
    if (w.s.slot == SlotKind::Wrapped &&
        (g.tcKind == MOX_CDR_TK_SEQUENCE || g.tcKind == MOX_CDR_TK_ARRAY)) {
        element = g.tc->type;
    } else if (kindOf(w.t) == MOX_CDR_TK_SEQUENCE ||
               (kindOf(w.t) == MOX_CDR_TK_ARRAY && !w.arrayThroughAccessor)) {
        element = w.t->type;
    }
    // Primitive elements have a fixed size, so the collection needs no DHEADER: a sequence of
    // longs emits nothing here, a sequence of strings emits one. Elements of enumeration type
    // depend on enumIsPrimitive.
    if (element == nullptr ||
        isPrimitiveElement(MOXXCdrTypeCode_resolveAlias(element), g.enumIsPrimitive)) {
        return true;
    }
    MOXXCdrInstruction *h = nextInstruction(g);
    if (h == nullptr || !MOXXCdrInterpreter_generateDHeaderInstruction(h, g.kind, 1)) {
        return false;
    }
    ++g.count;
    w.collectionHeaderEmitted = true;
    return true;
}

// Where the value lives in the sample, and whether its range is checked.
void placeValue(SlotWork &w) {
    const Generator &g = w.g;
    MOXXCdrInstruction &in = w.in;
    in.memberKind = w.memberKind;
    if (w.isBase) {
        // The result is not used: when no base type has members, the offsets are zero and the base
        // slot has nothing to place.
        int notFound = 1;
        if (g.sai != nullptr) {
            MOXXCdrInterpreter_assignBaseMemberValueOffset(w.s.declaredType, &notFound, &in);
        }
        in.notInSample = 0;
    } else if (g.sai != nullptr && g.sai->memberAccessInfos != nullptr && w.s.accessIndex >= 0) {
        const MOXXCdrMemberAccessInfo &mai = g.sai->memberAccessInfos[w.s.accessIndex];
        std::memcpy(in.memberOffsets, mai.offsets, sizeof in.memberOffsets);
        in.notInSample = static_cast<unsigned char>(mai.notInSample & 0xFFu);
    }
    in.member = w.s.member;
    // Only what is written or read into a sample is checked against its range.
    if (isPrimitiveOrEnum(w.t) && w.s.info != nullptr &&
        (g.kind == MOX_XCDR_PROGRAM_KIND_SERIALIZE || readsKeyOrSample(g.kind))) {
        in.checkRange =
            MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(&w.s.info->annotations) ? 1 : 0;
    }
}

// Array dimensions folded into the element count: all of them, or with
// collection headers only the outermost, which one DHEADER frames.
bool foldArrayDimensions(SlotWork &w) {
    uint64_t elementCount = w.s.slot == SlotKind::Wrapped ? w.g.wrappedCount : 1;
    w.wasArray = w.s.slot == SlotKind::Wrapped && w.g.wrappedIsArray;
    if (kindOf(w.t) == MOX_CDR_TK_ARRAY && !w.arrayThroughAccessor) {
        const bool allLevels = !w.g.collectionHeaders;
        // A wrapped array has already spent its one level, as wrappedCount holds its outermost
        // dimension. Folding another would put two dimensions under one DHEADER.
        const bool oneLevel =
            w.g.collectionHeaders && !(w.s.slot == SlotKind::Wrapped && w.g.wrappedIsArray);
        int levels = 0;
        // Without collection headers an array of 2 arrays of 3 shorts multiplies 1 by 2 and then
        // by 3, leaving 6 shorts. With them the loop stops after 2, and the inner array becomes a
        // complex element with its own program.
        while ((allLevels || (oneLevel && levels == 0)) && kindOf(w.t) == MOX_CDR_TK_ARRAY) {
            const uint32_t n = MOXXCdrTypeCode_getArrayElementCount(w.t);
            elementCount *= n;
            // The product is checked after each factor. A value that passed is below 2^31, so
            // multiplying it by another 32-bit count cannot overflow 64 bits. A zero dimension is
            // refused too.
            if (n == 0 || elementCount > 0x7FFFFFFFu || ++levels > MOX_CDR_TYPECODE_MAX_DEPTH) {
                generationError(w.g, nullptr, kTooManyElements, __LINE__);
                return false;
            }
            w.t = w.t->type;
            if (w.t != nullptr && w.resolveElements) {
                // An alias between two dimensions must be resolved here, or the loop would stop at
                // it and the inner dimensions would become a nested program.
                w.t = MOXXCdrTypeCode_resolveAliasWithPointer(w.t, 1);
            }
            if (w.t == nullptr) {
                generationError(w.g, nullptr, kGenerateFailure, __LINE__);
                return false;
            }
            w.wasArray = true;
        }
    }
    w.in.elementCount = static_cast<uint32_t>(elementCount);
    return true;
}

// The type the instruction names, whether an accessor reaches it, and the
// element type of a sequence.
bool setContentType(SlotWork &w) {
    MOXXCdrInstruction &in = w.in;
    // Set after the dimensions are folded, so an array member names its element type here and the
    // number of elements is in elementCount.
    in.memberTc = const_cast<TC *>(w.t);
    const MOXXCdrSampleAccessInfo *msai = saiOf(w.t);
    // An accessor meant for optional members alone counts only when the member kind is not plain,
    // so the same type can be read directly in one member and through its accessor in another.
    in.useSampleAccessor = msai != nullptr && msai->getMemberValuePointer != nullptr &&
                                   (!msai->accessorForOptionalOnly || w.memberKind != 0)
                               ? 1
                               : 0;
    w.isSequence = kindOf(w.t) == MOX_CDR_TK_SEQUENCE;
    w.content = w.t;
    if (!w.isSequence) {
        return true;
    }
    const TC *element = w.t->type;
    if (element != nullptr && (hasSetMemberValue(w.t) || w.prop.resolveAliases)) {
        const TC *r = resolvedOrLogged(w.g, element, __LINE__);
        if (r == nullptr) {
            return false;
        }
        // An alias of an array is left in place as the element type. It then compiles as a complex
        // element, while the bare array would lose the name its program is looked up by.
        if (kindOf(r) != MOX_CDR_TK_ARRAY) {
            element = r;
        }
    }
    if (element == nullptr) {
        generationError(w.g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    in.elementTc = const_cast<TC *>(element);
    w.element = element;
    w.content = element;
    return true;
}

// Whether nothing but a nested structure's layout matters to the program:
// no swap, no key, no range, no per-member header or accessor.
bool mayFold(const SlotWork &w) {
    const Generator &g = w.g;
    const MOXXCdrProgramGenProperty &prop = w.prop;
    const bool programIsSequence = g.tcKind == MOX_CDR_TK_SEQUENCE;
    return prop.interpretNestedTypes && !g.needsSwap && !prop.key && !w.isBase &&
           !(readsKeyOrSample(g.kind) && g.program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY) &&
           w.memberKind == MOX_XCDR_MEMBER_KIND_PLAIN &&
           !MOXXCdrTypeCode_hasNonDefaultRangeAnnotation(g.tc) &&
           (w.isSequence ? prop.foldSequenceElements != 0
                         : !(prop.foldSequenceElements == 0 && programIsSequence)) &&
           isStructLike(kindOf(MOXXCdrTypeCode_resolveAlias(w.content)));
}

// A nested type whose memory layout is its CDR layout becomes bytes.
bool foldNestedType(SlotWork &w) {
    if (!mayFold(w)) {
        return true;
    }
    const Generator &g = w.g;
    uint32_t size = 0;
    int32_t alignment = 0;
    const bool friendly =
        MOXXCdrTypeCode_hasCFriendlyCdrLayout(w.content, &size, &alignment,
                                              w.isSequence ? 1 : w.in.elementCount, w.prop.xcdr2,
                                              g.collectionHeaders, g.enumIsPrimitive) &&
        alignment > 0 &&
        (!w.isSequence ||
         (size % static_cast<uint32_t>(alignment) == 0 && !hasSetMemberValue(w.t)));
    if (!friendly) {
        // Not being foldable is no failure: the slot goes on and is compiled as a complex type
        // with its own program.
        return true;
    }
    // The program made here is not used by the instruction. It is generated so that the dependent
    // list holds one for the folded type as well, and its failure fails the slot.
    if (w.prop.keepFoldedTypePrograms &&
        generate(const_cast<TC *>(w.content), g.program->dependentPrograms, g.kind, g.property,
                 g.depth + 1) == nullptr) {
        logStrings(kSlotFunction, __LINE__, kGenerateFailure, MOXXCdrProgramKind_toStr(g.kind),
                   typeName(w.content));
        return false;
    }
    if (size >= kMaxRun) {
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    w.folded = true;
    w.foldedSize = size;
    w.foldedAlignment = alignment;
    if (!w.isSequence) {
        // From here the count is in bytes, array elements included. Two elements of 12 bytes
        // without padding give 24, not 2, and describePrimitive relies on this.
        w.in.elementCount = size;
    }
    return true;
}

// The character size and the bound of a string, refused when its bytes
// could not be counted in 31 bits.
bool setStringBound(SlotWork &w, bool wide) {
    MOXXCdrInstruction &in = w.in;
    // Narrow characters take one byte; wide ones take two in XCDR2 and four in XCDR1. The
    // alignment of the characters is the same number.
    const uint32_t charSize = wide ? (w.prop.xcdr2 ? 2u : 4u) : 1u;
    in.u2.charSize = static_cast<unsigned char>(charSize);
    in.charAlignment = charSize;
    const uint32_t bound = w.content->length;
    // The stored count is one more than the bound, leaving room for the terminator: a bound of 255
    // gives 256. An unbounded string gets the largest signed 32-bit value in place of a limit.
    in.u1.charMaxCount = bound < w.g.program->unboundedSize ? bound + 1 : 0x7FFFFFFFu;
    // The sum is widened to 64 bits before it is multiplied. In XCDR2 a wide bound of 0x3FFFFFFC
    // makes 0x7FFFFFFA bytes and passes, while 0x3FFFFFFD makes 0x7FFFFFFC and is refused.
    const bool tooLong =
        wide ? (uint64_t{bound} + 1) * charSize > 0x7FFFFFFBu : bound > 0x7FFFFFFAu;
    if (tooLong && bound < w.g.program->unboundedSize) {
        generationError(w.g, &in, kStringBoundFailure, __LINE__);
        return false;
    }
    return true;
}

// The instruction's category and the opcode table it takes its opcode from.
bool chooseCategory(SlotWork &w) {
    const Generator &g = w.g;
    const MOXXCdrProgramGenProperty &prop = w.prop;
    const MOXCdrTCKind ck = kindOf(w.content);
    const bool seq = w.isSequence;
    // A folded structure counts as primitive because it is now a run of bytes. An enumeration is
    // handled in place when inlining is on, in its own program and as a discriminator; elsewhere
    // it runs a nested program.
    const bool asPrimitive =
        w.folded || isPrimitiveKind(ck) ||
        (ck == MOX_CDR_TK_ENUM && (prop.inlineEnums || g.tcKind == MOX_CDR_TK_ENUM || w.isDisc));
    if (asPrimitive) {
        w.category = Category::Primitive;
        w.table = seq ? MOXXCdrInterpreter_g_primitiveSeqInstOpCode
                      : MOXXCdrInterpreter_g_primitiveInstOpCode;
    } else if (ck == MOX_CDR_TK_STRING || ck == MOX_CDR_TK_WSTRING) {
        const bool wide = ck == MOX_CDR_TK_WSTRING;
        w.category = wide ? Category::WString : Category::String;
        w.table = wide ? (seq ? MOXXCdrInterpreter_g_wstringSeqInstOpCode
                              : MOXXCdrInterpreter_g_wstringInstOpCode)
                       : (seq ? MOXXCdrInterpreter_g_stringSeqInstOpCode
                              : MOXXCdrInterpreter_g_stringInstOpCode);
        if (!setStringBound(w, wide)) {
            return false;
        }
    } else {
        w.category = Category::Complex;
        w.table = seq ? MOXXCdrInterpreter_g_complexSeqInstOpCode
                      : MOXXCdrInterpreter_g_complexInstOpCode;
        w.in.u3.isBaseSlot = w.isBase ? 1 : 0;
        // A NULL plugin makes the nested value depend on its program alone. Size bounds do this
        // for all complex types, while other kinds do it only for structures, unions and value
        // types, and only when nested types are interpreted.
        const bool interpreted = (prop.interpretNestedTypes && isAggregateKind(ck)) ||
                                 g.kind == MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE ||
                                 g.kind == MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE;
        w.in.u1.typePluginInfo = interpreted ? nullptr : w.content->typePluginInfo;
    }
    // An array of sequences needs two levels of framing. For 3 sequences of strings, the DHEADER
    // already emitted covers the array, and this flag gives one to each sequence inside it.
    if (seq && w.wasArray && w.collectionHeaderEmitted &&
        !isPrimitiveElement(MOXXCdrTypeCode_resolveAlias(w.element), g.enumIsPrimitive)) {
        w.in.collectionNeedsDHeader = 1;
    }
    return true;
}

// The opcode: a deserialization skips what the sample does not hold, and a
// key extraction reads only the key members of a keyed type.
bool chooseColumn(SlotWork &w) {
    const Generator &g = w.g;
    int column = streamColumn(g.kind);
    // A member that the sample does not hold is still present in the stream, so its bytes have to
    // be passed over to reach the next member.
    if (g.kind == MOX_XCDR_PROGRAM_KIND_DESERIALIZE && w.in.notInSample) {
        column = MOX_XCDR_OP_SKIP;
    } else if (g.kind == MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY) {
        const bool read =
            !g.typeHasKey || (w.isBase && MOXXCdrTypeCode_hasKey(w.s.declaredType)) ||
            (w.s.info != nullptr && w.s.slot == SlotKind::Member && isKeyFlags(w.s.info->flags));
        column = read ? MOX_XCDR_OP_DESER : MOX_XCDR_OP_SKIP;
    }
    if (column < 0) {
        logStrings(kSlotFunction, __LINE__, kUnsupported, "stream program");
        return false;
    }
    w.column = column;
    w.in.opCode = w.table[column];
    // Skipping does not look at the values, so it needs no swap even in a big-endian program. That
    // lets skipped primitives be folded into bytes.
    w.swaps = column != MOX_XCDR_OP_SKIP && g.needsSwap;
    return true;
}

// The instruction as the next one of the program.
bool append(SlotWork &w) {
    MOXXCdrInstruction *out = nextInstruction(w.g);
    if (out == nullptr) {
        return false;
    }
    *out = w.in;
    ++w.g.count;
    // The state is taken from the instruction as stored, so that the next slot compares itself
    // with what is really at the end of the program.
    MOXXCdrInstruction_storeState(out, &w.g.state, w.folded, w.collectionHeaderEmitted);
    return true;
}

// A nested type runs its own program, found again when already built; a
// skipped key or sample member runs a skip program.
bool emitComplex(SlotWork &w) {
    const Generator &g = w.g;
    // Passing over a nested value needs no access to the sample, so the nested program is a skip
    // program. Size programs also use the skip column but keep their own kind, because their
    // nested programs must add up sizes.
    const MOXXCdrProgramKind nestedKind = w.column == MOX_XCDR_OP_SKIP && readsKeyOrSample(g.kind)
                                              ? MOX_XCDR_PROGRAM_KIND_SKIP
                                              : g.kind;
    MOXXCdrProgramGenProperty nested = w.prop;
    // In XCDR1 an aggregate without key members uses all its members as the key, and its nested
    // types are then compiled whole. With the flag left on, a nested type that has key members
    // would contribute only those.
    if (!w.prop.xcdr2 && w.prop.key && isAggregateKind(g.tcKind) && !g.typeHasKey) {
        nested.key = 0;
    }
    // Nested programs go into the list of this program, so a type used by several members is
    // compiled once and then found again by generate.
    w.in.u2.program = generate(const_cast<TC *>(w.content), g.program->dependentPrograms,
                               nestedKind, &nested, g.depth + 1);
    if (w.in.u2.program == nullptr) {
        logStrings(kSlotFunction, __LINE__, kGenerateFailure, MOXXCdrProgramKind_toStr(g.kind),
                   typeName(g.tc));
        return false;
    }
    return append(w);
}

// The primitive kind, alignment and size (a folded type by its alignment),
// the bytes of the run, and the enumeration whose values are checked.
bool describePrimitive(SlotWork &w) {
    const Generator &g = w.g;
    MOXXCdrInstruction &in = w.in;
    const int version = w.prop.xcdr2 ? 1 : 0;
    const MOXCdrTCKind ck = kindOf(w.content);
    // Alignment is assumed until foldIntoBytes shows that the stream is already aligned. A
    // primitive sequence does not go through that step and keeps the 1.
    in.mustAlign = 1;
    const MOXCdrTCKind pk = w.folded ? kindOfAlignment(w.foldedAlignment) : ck;
    in.u2.primitive.primitiveKind = pk;
    in.u3.primitiveAlignment =
        static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveCdrAlignments[version][pk]);
    in.primitiveSize = static_cast<unsigned char>(MOXXCdr_TCKind_g_primitiveCdrSizes[version][pk]);
    if (w.isSequence) {
        // For a sequence this is the size of one element, since the number of elements is known
        // only at run time. A folded element of 12 bytes has 12 here, whatever its primitive size
        // is.
        in.u2.primitive.byteCount = w.folded ? w.foldedSize : in.primitiveSize;
        const uint32_t bound = w.t->length;
        // Only a real bound can be tested beforehand. A sequence of longs with bound 0x1FFFFFFF
        // makes 0x7FFFFFFC bytes and passes, and a bound of 0x20000000 reaches the limit and is
        // refused.
        if (bound < g.program->unboundedSize && uint64_t{bound} * in.primitiveSize >= kMaxRun) {
            generationError(g, &in, kTooManyPrimitives, __LINE__);
            return false;
        }
    } else {
        // A folded type's count is already in bytes; multiplying it by the primitive size would
        // count them twice. For 6 shorts the product is 12.
        const uint64_t bytes =
            w.folded ? uint64_t{in.elementCount} : uint64_t{in.elementCount} * in.primitiveSize;
        if (bytes >= kMaxRun) {
            generationError(g, &in, kTooManyPrimitives, __LINE__);
            return false;
        }
        in.u2.primitive.byteCount = static_cast<uint32_t>(bytes);
    }
    // The TypeCode is kept so that values can be compared with the enumeration's members when
    // writing, and when reading a type that is not final. Leaving it unset lets foldIntoBytes turn
    // the enumeration into plain bytes.
    if (ck == MOX_CDR_TK_ENUM && !w.folded &&
        (w.column == MOX_XCDR_OP_SER ||
         (w.column == MOX_XCDR_OP_DESER &&
          g.program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY))) {
        in.u1.enumTc = const_cast<TC *>(w.content);
    }
    // Saved before the primitive size may be set to 1 for copying as bytes, so the size of the
    // real element stays known.
    in.origPrimitiveSize = in.primitiveSize;
    return true;
}

bool isSerOrDeser(const SlotWork &w) {
    return w.column == MOX_XCDR_OP_SER || w.column == MOX_XCDR_OP_DESER;
}

// XCDR1 wide characters are converted one by one, never copied as bytes.
bool isXcdr1Wchar(const SlotWork &w) {
    return !w.prop.xcdr2 && w.category == Category::Primitive &&
           w.in.u2.primitive.primitiveKind == MOX_CDR_TK_WCHAR;
}

// Done and None both mean no error, but they need different handling: after Done the instruction
// must not be appended as well, or its value would be processed twice.
enum class Merge { None, Done, Failed };

// Adds the instruction's count to the previous instruction when both can be
// one run; countsBytes when the count is the run's byte count too.
Merge mergeWithPrevious(SlotWork &w, int tooMany, bool countsBytes) {
    Generator &g = w.g;
    // Without a previous instruction there is nothing to join, and the state would describe no
    // value.
    MOXXCdrInstruction *previous = g.count > 0 ? &g.instructions[g.count - 1] : nullptr;
    if (previous == nullptr || !MOXXCdrInterpreter_isInstructionMergeable(
                                   g.program, &w.in, &g.state, w.swaps, w.s.memberIndex, w.prop.key,
                                   w.collectionHeaderEmitted)) {
        return Merge::None;
    }
    // For two runs of 8 and 4 bytes the previous instruction becomes one of 12. The sum is made in
    // 64 bits and checked before it is stored.
    const uint64_t sum = uint64_t{previous->elementCount} + w.in.elementCount;
    if (sum >= kMaxRun) {
        generationError(g, &w.in, tooMany, __LINE__);
        return Merge::Failed;
    }
    previous->elementCount = static_cast<uint32_t>(sum);
    // Runs of bytes keep their count in two places, which must agree. Strings count pointers, and
    // their u2 member holds the character size, so it must not be overwritten.
    if (countsBytes) {
        previous->u2.primitive.byteCount = static_cast<uint32_t>(sum);
    }
    // The state is taken from the member just merged, not from the whole run. The adjacency test
    // measures the distance from the previous member, so the byte size stored must be that
    // member's alone.
    MOXXCdrInstruction_storeState(&w.in, &g.state, w.folded, w.collectionHeaderEmitted);
    return Merge::Done;
}

// Primitives that need no conversion become a run of bytes, aligned only
// when the bytes before them leave the stream unaligned.
bool foldIntoBytes(SlotWork &w) {
    MOXXCdrInstruction &in = w.in;
    const MOXXCdrInstructionState &state = w.g.state;
    // Skips and sizes need only the byte count. When values are copied, one that is external,
    // range checked, checked against an enumeration or converted must be handled individually and
    // keeps its element size.
    const bool foldable =
        !w.swaps &&
        (!isSerOrDeser(w) || (w.memberKind != MOX_XCDR_MEMBER_KIND_EXTERNAL &&
                              in.u1.enumTc == nullptr && !in.checkRange && !isXcdr1Wchar(w)));
    if (foldable) {
        const uint64_t bytes =
            w.folded ? uint64_t{in.elementCount} : uint64_t{in.elementCount} * in.primitiveSize;
        if (bytes >= kMaxRun) {
            generationError(w.g, &in, kTooManyPrimitives, __LINE__);
            return false;
        }
        in.elementCount = static_cast<uint32_t>(bytes);
        in.u2.primitive.byteCount = static_cast<uint32_t>(bytes);
        in.primitiveSize = 1;
        w.folded = true;
    }
    // After a long of 4 bytes, a following short is aligned already, as 4 >= 2 and 4 % 4 == 0.
    // After an octet, a long is not, since 1 < 4. Union branches are excluded because the
    // instruction before one belongs to another branch, not to the bytes before it.
    if (w.g.tcKind != MOX_CDR_TK_UNION && state.alignment > 0 &&
        state.alignment >= static_cast<int32_t>(in.u3.primitiveAlignment) &&
        state.byteSize % static_cast<uint64_t>(state.alignment) == 0) {
        // An optional member may be missing from the stream, so its size proves nothing about the
        // position after it.
        in.mustAlign = state.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL ? 1 : 0;
    }
    return true;
}

// The instruction joins the previous run when it can, or follows it.
bool emitOrMerge(SlotWork &w) {
    Merge merge = Merge::None;
    if (w.isSequence || w.category != Category::Primitive) {
        // Elements that need no conversion are copied as bytes. The element's own size is still in
        // byteCount and origPrimitiveSize.
        if (w.category == Category::Primitive && !w.swaps &&
            !(isXcdr1Wchar(w) && isSerOrDeser(w))) {
            w.in.primitiveSize = 1;
        }
        merge = mergeWithPrevious(w, kTooManyElements, false);
    } else {
        if (!foldIntoBytes(w)) {
            return false;
        }
        // For the members long, long, short, short at adjacent offsets, the first starts a run of
        // 4 bytes and the others extend it to 8, 10 and 12. A following long starts a new run,
        // because the state then promises an alignment of 2 only.
        merge = mergeWithPrevious(w, kTooManyPrimitives, true);
    }
    return merge == Merge::None ? append(w) : merge == Merge::Done;
}

// Compiles one slot into zero or more instructions. Headers come first because instructions run in
// order. The offset is placed while the slot's type is still whole, then dimensions are folded
// before the element type is examined, and folding precedes the category that depends on it. The
// column comes after the table it indexes.
bool compileSlot(Generator &g, const SlotInput &s) {
    SlotWork w(g, s);
    if (!emitMemberHeaders(w) || !resolveSlotType(w) || !emitCollectionHeader(w)) {
        return false;
    }
    placeValue(w);
    if (!foldArrayDimensions(w) || !setContentType(w) || !foldNestedType(w) || !chooseCategory(w) ||
        !chooseColumn(w)) {
        return false;
    }
    if (w.category == Category::Complex) {
        return emitComplex(w);
    }
    if (w.category == Category::Primitive && !describePrimitive(w)) {
        return false;
    }
    return emitOrMerge(w);
}

// A fast program has plain, contiguous data handled by primitive instructions alone. One
// instruction that needs an accessor, a DHEADER per sequence, an optional or external member, or a
// nested program is enough to rule it out.
bool isFastProgram(const MOXXCdrProgram *p) {
    if (p->offsetsDependOnAlignment || p->discriminatorKind != 0 || p->memberIdIndex != nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < p->instructionCount; ++i) {
        const MOXXCdrInstruction &in = p->instructions[i];
        if (in.opCode == 24 || in.opCode == 25) {
            continue;
        }
        if ((in.opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) != MOX_XCDR_CATEGORY_PRIMITIVE ||
            in.collectionNeedsDHeader || in.memberKind != MOX_XCDR_MEMBER_KIND_PLAIN) {
            return false;
        }
        if (in.opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) {
            if (hasSetMemberValue(in.memberTc) || hasPlainAccessor(in.elementTc)) {
                return false;
            }
        } else if (hasPlainAccessor(in.memberTc)) {
            return false;
        }
    }
    return true;
}

bool buildIndexes(Generator &g) {
    MOXXCdrProgram *p = g.program;
    // No instructions means nothing an index could point to.
    if (p->instructionCount == 0) {
        return true;
    }
    const bool isMutable = p->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY;
    // These kinds meet the members of a mutable type in whatever order the stream has them. An
    // XCDR2 skip is left out below, since the leading DHEADER tells it how far to go.
    const bool dispatchesById = g.kind == MOX_XCDR_PROGRAM_KIND_DESERIALIZE ||
                                g.kind == MOX_XCDR_PROGRAM_KIND_SKIP ||
                                g.kind == MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY;
    if (isAggregateKind(g.tcKind) && isMutable && dispatchesById &&
        !(g.kind == MOX_XCDR_PROGRAM_KIND_SKIP && p->xcdr2)) {
        p->memberIdIndex = MOXXCdrInstructionIndex_new(p, 0);
        if (p->memberIdIndex == nullptr) {
            logStrings(__func__, __LINE__, kCreateFailure, "program member ID index",
                       typeName(g.tc));
            generationError(g, nullptr, kGenerateFailure, __LINE__);
            return false;
        }
    }
    if (g.tcKind != MOX_CDR_TK_UNION) {
        return true;
    }
    bool labels = false;
    switch (g.kind) {
    case MOX_XCDR_PROGRAM_KIND_SERIALIZE:
    case MOX_XCDR_PROGRAM_KIND_GET_SER_SIZE:
        labels = true;
        break;
    case MOX_XCDR_PROGRAM_KIND_DESERIALIZE:
    case MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY:
        // A mutable union is read by member ID, so a label index is built only for the other
        // extensibilities.
        labels = !isMutable;
        break;
    case MOX_XCDR_PROGRAM_KIND_SKIP:
        // In XCDR2 a union that is not final can be skipped by its DHEADER. Only a final one, or
        // one in XCDR1, needs the discriminator to find the branch that was written.
        labels = !isMutable && (!p->xcdr2 || p->extensibility == MOX_CDR_FINAL_EXTENSIBILITY);
        break;
    default:
        break;
    }
    if (labels) {
        p->labelIndex = MOXXCdrInstructionIndex_new(p, 1);
        if (p->labelIndex == nullptr) {
            logStrings(__func__, __LINE__, kCreateFailure, "program label index", typeName(g.tc));
            generationError(g, nullptr, kGenerateFailure, __LINE__);
            return false;
        }
    }
    return true;
}

// Runs every size program of the top-level list once, while all of them
// still have their instructions, and keeps only the results.
bool cacheSizes(Generator &g) {
    MOXXCdrDependentProgramList *list = g.program->dependentPrograms;
    const MOXXCdrProgramGenProperty &prop = *g.property;
    for (void *n = MOXXCdrDependentProgramList_getFirstNode(list); n != nullptr;
         n = MOXXCdrDependentProgramList_getNextNode(list, n)) {
        MOXXCdrProgram *p = MOXXCdrDependentProgramList_getNodeProgram(list, n);
        // The list can hold programs of other kinds; those are neither run nor stripped here.
        if (p == nullptr || p->kind != g.kind) {
            continue;
        }
        MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
        context.encapsulationId = 1;
        context.keyMode = prop.key || prop.keyHash ? 1 : 0;
        uint32_t size = 0;
        const int ok =
            g.kind == MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE
                ? MOXXCdrInterpreter_getSerSampleMaxSize(&size, p->typeCode, p, &context)
                : MOXXCdrInterpreter_getSerSampleMinSize(&size, p->typeCode, p, &context);
        if (!ok) {
            generationError(g, nullptr, kGenerateFailure, __LINE__);
            return false;
        }
        // Kept in the program itself, so the size remains available when the instructions are
        // gone.
        p->cachedSize = size;
    }
    // A second pass, because a program run in the first may call the nested program of a node
    // visited earlier.
    for (void *n = MOXXCdrDependentProgramList_getFirstNode(list); n != nullptr;
         n = MOXXCdrDependentProgramList_getNextNode(list, n)) {
        MOXXCdrProgram *p = MOXXCdrDependentProgramList_getNodeProgram(list, n);
        if (p != nullptr && p->kind == g.kind) {
            MOXXCdrProgram_deleteInstructions(p);
        }
    }
    return true;
}

// The single member of a wrapped enumeration, sequence, array or alias; the
// other kinds that compile are aggregates with their own members.
bool readShape(Generator &g) {
    TC *tc = g.tc;
    switch (g.tcKind) {
    case MOX_CDR_TK_STRUCT:
    case MOX_CDR_TK_UNION:
    case MOX_CDR_TK_VALUE:
        break;
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_SEQUENCE:
    case MOX_CDR_TK_ARRAY:
    case MOX_CDR_TK_ALIAS:
        // Fills annotations that the Generator must release, so hasWrapped is set directly after
        // it and before the first return.
        MOXXCdrInterpreter_getTcSingleMember(tc, &g.wrapped);
        g.hasWrapped = true;
        if (g.tcKind == MOX_CDR_TK_ARRAY) {
            g.wrappedIsArray = true;
            g.wrappedCount = MOXXCdrTypeCode_getArrayElementCount(tc);
            // Zero elements are refused here as in foldArrayDimensions, which would otherwise
            // start its product from this count.
            if (g.wrappedCount == 0 || g.wrappedCount > 0x7FFFFFFFu) {
                generationError(g, nullptr, kTooManyElements, __LINE__);
                return false;
            }
        }
        if (g.wrapped.representation.type == nullptr) {
            generationError(g, nullptr, kGenerateFailure, __LINE__);
            return false;
        }
        break;
    default:
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    // A count without a member array would make compileMembers read through a NULL pointer.
    if (isAggregateKind(g.tcKind) && tc->memberCount > 0 && tc->members == nullptr) {
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    return true;
}

// Structures and unions need their sample access info, except in size
// programs; a type size must fit 31 bits.
bool checkAccessInfo(Generator &g) {
    g.sai = saiOf(g.tc);
    // Size bounds follow from the TypeCode alone. The other kinds need offsets into the sample. A
    // value type is not refused here, and the later steps test for a missing sai.
    if ((g.tcKind == MOX_CDR_TK_STRUCT || g.tcKind == MOX_CDR_TK_UNION) && g.sai == nullptr &&
        g.kind != MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE &&
        g.kind != MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE) {
        logStrings(kFillFunction, __LINE__, kGetFailure, "sample access info", typeName(g.tc));
        return false;
    }
    if (g.sai != nullptr && g.sai->typeSize[0] > 0x7FFFFFFEu) {
        logStrings(kFillFunction, __LINE__, kGetFailure, "type size is too big", typeName(g.tc));
        return false;
    }
    return true;
}

// An upper bound of the instructions: the leading DHEADER, the slots, the
// DHEADERs of collections and the member headers.
uint64_t instructionBound(const Generator &g, uint64_t slots, bool hasBaseSlot,
                          bool leadingDHeader) {
    const MOXXCdrProgramGenProperty &prop = *g.property;
    uint64_t capacity = (leadingDHeader ? 1 : 0) + slots;
    if (g.collectionHeaders && g.tcKind != MOX_CDR_TK_ENUM) {
        capacity += MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(g.tc, g.enumIsPrimitive,
                                                                         prop.resolveAliases);
    }
    // For an XCDR1 mutable structure of 3 members this gives 3 slots, 3 headers and 1 sentinel, or
    // 7. The base has no header. An XCDR2 appendable structure of 3 members, one of them optional,
    // gives 1 + 3 + 1 = 5.
    if (g.mutableHeaders) {
        capacity += slots - (hasBaseSlot ? 1 : 0) + (prop.xcdr2 ? 0 : 1);
    } else if (isStructLike(g.tcKind)) {
        capacity += MOXXCdrTypeCode_getOptionalMemberCount(g.tc);
    }
    return capacity;
}

bool allocateInstructions(Generator &g, uint64_t capacity, bool leadingDHeader) {
    // The byte size is tested in 64 bits before the allocation, so a huge member count is refused
    // and not truncated when capacity is narrowed below.
    if (capacity * sizeof(MOXXCdrInstruction) > 0x7FFFFFFFu ||
        !MOXOsapiHeap_allocateArray(&g.instructions, capacity, struct MOXXCdrInstruction)) {
        logArray(kFillFunction, __LINE__, capacity, sizeof(MOXXCdrInstruction));
        return false;
    }
    g.capacity = static_cast<uint32_t>(capacity);
    // Attached to the program at once, so a failure later in generation leaves the array in the
    // program's hands.
    g.program->instructions = g.instructions;
    for (uint32_t i = 0; i < g.capacity; ++i) {
        g.instructions[i].opCode = 0;
        MOXXCdrInstruction_initialize(&g.instructions[i]);
    }
    // -1 means that nothing is known about the stream position, so the first primitive aligns
    // itself.
    g.state.alignment = -1;
    if (leadingDHeader) {
        if (!MOXXCdrInterpreter_generateDHeaderInstruction(&g.instructions[0], g.kind, 0)) {
            return false;
        }
        // The DHEADER occupies index 0, and the slots start after it. The discriminator index
        // computed in fill depends on this.
        g.count = 1;
    }
    return true;
}

// The order the members are visited in: as declared, but by member ID in
// the key hash of a structure.
bool orderMembers(Generator &g) {
    const TC *tc = g.tc;
    if (g.hasWrapped || tc->memberCount == 0) {
        return true;
    }
    if (!MOXOsapiHeap_allocateArray(&g.order, tc->memberCount, struct MOXXCdrMemberIndexEntry)) {
        MOXXCdrLogParam lp[2]{};
        lp[0].kind = MOX_XCDR_LOG_PARAM_INT;
        lp[0].intValue = static_cast<int32_t>(tc->memberCount);
        lp[1].kind = MOX_XCDR_LOG_PARAM_INT;
        lp[1].intValue = static_cast<int32_t>(sizeof(MOXXCdrMemberIndexEntry));
        MOXXCdrLog_logWithParams(kFile, "MOXXCdrInterpreter_createMemberIndexArray", __LINE__,
                                 MOX_XCDR_LOG_LEVEL_ERROR, kOutOfHeapArray, 2, lp);
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        g.order[i] = {tc->members[i].representation.id, i};
    }
    // Sorting breaks the link between visiting order and memory order. It does no harm to merging,
    // because a key hash requires the key option and the merge test refuses key programs.
    if (g.property->keyHash && isStructLike(g.tcKind) && tc->memberCount > 1) {
        std::qsort(g.order, tc->memberCount, sizeof(MOXXCdrMemberIndexEntry),
                   &MOXXCdrMemberIndexEntry_compare);
    }
    return true;
}

// A union's discriminator slot, and the discriminator value it defaults to.
bool compileDiscriminator(Generator &g) {
    TC *tc = g.tc;
    MOXXCdrProgram *p = g.program;
    // A nonzero kind also marks the program as that of a union for isFastProgram and
    // addSamplePrograms.
    p->discriminatorKind = kindOf(MOXXCdrTypeCode_resolveAlias(tc->type));
    int32_t value = 0;
    if (tc->type == nullptr ||
        !MOXXCdrTypeCode_selectDefaultDiscriminator(
            tc, &value,
            (g_xtypesComplianceMask & MOX_XCDR_XTYPES_COMPLIANCE_DEFAULT_DISCRIMINATOR) != 0)) {
        generationError(g, nullptr, kGenerateFailure, __LINE__);
        return false;
    }
    p->defaultDiscriminator = value;
    // The discriminator has no member, and its access info is entry 0; the branches follow it, as
    // compileMembers takes into account.
    const SlotInput s{SlotKind::Discriminator, nullptr, nullptr, tc->type, 0, 0};
    return compileSlot(g, s);
}

// The members in their order; a member that is not serialized, or not a key
// of a key program, is left out and breaks the run before it.
bool compileMembers(Generator &g) {
    TC *tc = g.tc;
    // A type without key members contributes all its members to a key, so nothing is filtered
    // then. A union is not filtered either.
    const bool keysOnly = g.property->key && g.typeHasKey && g.tcKind != MOX_CDR_TK_UNION;
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        const uint32_t index = g.order[i].index;
        Member *m = &tc->members[index];
        // Union branches always compile: the label index needs one per member.
        if ((m->annotations.isSerialized == 0 && g.tcKind != MOX_CDR_TK_UNION) ||
            (keysOnly && !isKeyFlags(m->flags))) {
            // No value has opcode 0, so the next member cannot match the state and starts a new
            // instruction. Without this, the run could take in the memory of the member left out.
            g.state.opCode = 0;
            continue;
        }
        if (m->representation.type == nullptr) {
            generationError(g, nullptr, kGenerateFailure, __LINE__);
            return false;
        }
        // A union's access infos begin with its discriminator.
        const int64_t access = g.tcKind == MOX_CDR_TK_UNION ? int64_t{index} + 1 : index;
        const SlotInput s{SlotKind::Member, m, m, m->representation.type, index, access};
        if (!compileSlot(g, s)) {
            return false;
        }
    }
    return true;
}

// The slots in turn: a value type's base, a union's discriminator, then the
// wrapped member or the members.
bool compileSlots(Generator &g, const TC *base) {
    if (base != nullptr && g.program->hasBase) {
        const SlotInput s{SlotKind::Base, nullptr, nullptr, const_cast<TC *>(base), 0, -1};
        if (!compileSlot(g, s)) {
            return false;
        }
    }
    if (g.tcKind == MOX_CDR_TK_UNION && !compileDiscriminator(g)) {
        return false;
    }
    if (g.hasWrapped) {
        const SlotInput s{
            SlotKind::Wrapped, &g.wrapped, nullptr, g.wrapped.representation.type, 0, -1};
        return compileSlot(g, s);
    }
    return compileMembers(g);
}

// The sentinel that ends an XCDR1 parameter list, the member ID and label
// indexes, and the sizes a fully interpreted size program keeps.
bool finishProgram(Generator &g) {
    MOXXCdrProgram *p = g.program;
    const MOXXCdrProgramGenProperty &prop = *g.property;
    // instructionBound reserved the place for this one, also when there are no members, so an
    // empty mutable structure still ends its parameter list.
    if (!prop.xcdr2 && g.mutableHeaders) {
        MOXXCdrInstruction *in = nextInstruction(g);
        if (in == nullptr) {
            return false;
        }
        in->opCode = g.kind == MOX_XCDR_PROGRAM_KIND_SERIALIZE ? 48 : 50;
        ++g.count;
    }
    // Must be set before the indexes, the fast test and the plans, which are made from the
    // finished instructions.
    p->instructionCount = g.count;
    if (!buildIndexes(g)) {
        return false;
    }
    p->isFast = isFastProgram(p) ? 1 : 0;
    planSerializeProgram(p);
    planDeserializeProgram(p);
    const bool sizeKind = g.kind == MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE ||
                          (g.kind == MOX_XCDR_PROGRAM_KIND_GET_MIN_SER_SIZE && prop.xcdr2);
    // Only the program that owns the list does this, when nested programs are complete. A nested
    // one would strip instructions that programs still being built are going to call. The three
    // options together keep the size independent of code outside the interpreter.
    if (p->ownsDependentPrograms && sizeKind && prop.inlineEnums && prop.resolveAliases &&
        prop.interpretNestedTypes) {
        return cacheSizes(g);
    }
    return true;
}

// Fills the program; false after a logged failure.
bool fill(Generator &g) {
    MOXXCdrProgram *p = g.program;
    const MOXXCdrProgramGenProperty &prop = *g.property;
    TC *tc = g.tc;
    // The compliance options that shape XCDR2 collections and enumerations.
    g.collectionHeaders =
        prop.xcdr2 && (p->xtypesComplianceMask & MOX_XCDR_XTYPES_COMPLIANCE_COLLECTION_HEADERS);
    g.enumIsPrimitive =
        (p->xtypesComplianceMask & MOX_XCDR_XTYPES_COMPLIANCE_ENUM_IS_PRIMITIVE) != 0;
    // The shape comes first, because later steps use hasWrapped and expect a member array that is
    // not NULL.
    if (!readShape(g) || !checkAccessInfo(g)) {
        return false;
    }
    g.typeHasKey = MOXXCdrTypeCode_hasKey(tc) != 0;
    g.mutableHeaders = MOXXCdrInterpreter_needMutableHeader(p, prop.keyHash) != 0;
    // An XCDR2 appendable or mutable aggregate opens with its DHEADER.
    const bool leadingDHeader = prop.xcdr2 && !prop.keyHash && isAggregateKind(g.tcKind) &&
                                p->extensibility != MOX_CDR_FINAL_EXTENSIBILITY;
    if (isStructLike(g.tcKind)) {
        int32_t alignment = -1;
        MOXXCdrTypeCode_getFirstMemberAlignment(tc, &alignment, prop.xcdr2);
        // An alignment that could not be determined is stored as 0, as the field is unsigned.
        p->firstMemberAlignment = alignment < 0 ? 0 : static_cast<uint32_t>(alignment);
    }
    // One slot per member, and one for a value type's base and a union's
    // discriminator.
    const TC *base =
        kindOf(tc) == MOX_CDR_TK_VALUE && tc->type != nullptr && kindOf(tc->type) != MOX_CDR_TK_NULL
            ? tc->type
            : nullptr;
    const uint32_t memberSlots = g.hasWrapped ? 1 : tc->memberCount;
    const uint64_t slots =
        uint64_t{memberSlots} + (base != nullptr ? 1 : 0) + (g.tcKind == MOX_CDR_TK_UNION ? 1 : 0);
    if (g.tcKind == MOX_CDR_TK_UNION) {
        // For an XCDR2 mutable union being serialized the order is DHEADER, member header,
        // discriminator, so the index is 2. When it is deserialized there are no header
        // instructions and the index is 1.
        p->discriminatorIndex = (leadingDHeader ? 1 : 0) + (g.mutableHeaders ? 1 : 0);
    }
    const uint64_t capacity = instructionBound(g, slots, base != nullptr, leadingDHeader);
    // An empty final structure needs no instructions, so the program stays as it was created and
    // no array is allocated.
    if (capacity == 0) {
        return true;
    }
    return allocateInstructions(g, capacity, leadingDHeader) && orderMembers(g) &&
           compileSlots(g, base) && finishProgram(g);
}

// A deserialization run releases what the sample held where it replaces it
// (a sequence of non-primitive elements rebuilt to another length, a union
// branch other than the one the sample holds, an optional member the data
// leaves out) through sample programs it
// finds in the program's list; they are made here, with the program. Types
// of a layout that has no sample programs go without.
bool addSamplePrograms(MOXXCdrProgram *program, const MOXXCdrProgramGenProperty *property) {
    MOXXCdrProgramGenProperty p = *property;
    // What is released belongs to the whole sample, so the sample programs are made without the
    // key restriction even for a key program.
    p.key = 0;
    p.keyHash = 0;
    MOXXCdrDependentProgramList *list = program->dependentPrograms;
    auto add = [&](TC *tc, MOXXCdrProgramKind kind) {
        const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
        // An alias without access info of its own borrows that of the type behind it, except when
        // it is a pointer.
        if (sai == nullptr && tc != nullptr && !tc->isPointer) {
            sai = saiOf(MOXXCdrTypeCode_resolveAlias(tc));
        }
        // Returns true because there is nothing to add, which is not a failure. Only a sample
        // program that could not be generated stops the caller.
        if (tc == nullptr || !sample::isSupportedBinding(sai != nullptr ? sai->flags : 0)) {
            return true;
        }
        return MOXXCdrInterpreter_generateSampleProgram(tc, &list, kind, &p) != nullptr;
    };
    if (program->discriminatorKind != 0 &&
        (!add(program->typeCode, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE) ||
         !add(program->typeCode, MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE))) {
        return false;
    }
    bool optionals = false;
    for (uint32_t i = 0; i < program->instructionCount; ++i) {
        const MOXXCdrInstruction &in = program->instructions[i];
        optionals = optionals || in.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL;
        // Elements of primitive or string sequences are not considered, since this compares with
        // the one opcode that deserializes a sequence of complex elements.
        if (in.opCode == MOXXCdrInterpreter_g_complexSeqInstOpCode[MOX_XCDR_OP_DESER] &&
            !add(in.elementTc, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE)) {
            return false;
        }
    }
    // A union already received this program above. For the others, one optional member is enough
    // to need it, and one program serves them all.
    return program->discriminatorKind != 0 || !optionals ||
           add(program->typeCode, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE);
}

MOXXCdrProgram *generate(TC *tc, MOXXCdrDependentProgramList *list, MOXXCdrProgramKind kind,
                         const MOXXCdrProgramGenProperty *property, int depth) {
    constexpr const char *kFunction = "MOXXCdrInterpreter_generateTypePluginProgram";
    if (tc == nullptr || property == nullptr) {
        MOXXCdrInterpreter_logProgramGenerationError(tc, nullptr, kind, kGenerateFailure, kFunction,
                                                     __LINE__);
        return nullptr;
    }
    // Only a TypeCode in memory compiles, and only into a stream program.
    if (MOXCdrTypeCode_hasCdrRepresentation(tc)) {
        logStrings(kFunction, __LINE__, kUnsupported, "typecode is in CDR representation");
        return nullptr;
    }
    if (!isStreamKind(kind)) {
        logStrings(kFunction, __LINE__, kUnsupported, "stream program");
        return nullptr;
    }
    // A key hash is the big-endian XCDR2 key, serialized or sized.
    if (property->keyHash && (property->littleEndian || !property->xcdr2 || !property->key ||
                              (kind != MOX_XCDR_PROGRAM_KIND_SERIALIZE &&
                               kind != MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE))) {
        MOXXCdrInterpreter_logProgramGenerationError(tc, nullptr, kind, kGenerateFailure, kFunction,
                                                     __LINE__);
        return nullptr;
    }
    // A program made before for the type, kind and key mode is shared.
    if (list != nullptr) {
        // The lookup is given the type, kind and key flag but not the byte order or encoding, so
        // one list should serve programs made with the same other options. As a new program enters
        // the list before it is filled, a type that contains itself through a sequence finds its
        // own program here.
        MOXXCdrProgram *found =
            MOXXCdrDependentProgramList_findProgramWithKey(list, tc, kind, property->key);
        if (found != nullptr) {
            return found;
        }
    }
    // Nesting deeper than any TypeCode walk goes is refused, not followed.
    if (depth > MOX_CDR_TYPECODE_MAX_DEPTH) {
        MOXXCdrInterpreter_logProgramGenerationError(tc, nullptr, kind, kGenerateFailure, kFunction,
                                                     __LINE__);
        return nullptr;
    }
    // The new program goes into the caller's list, or owns a new one.
    MOXXCdrDependentProgramList *listInOut = list;
    MOXXCdrProgram *program = MOXXCdrInterpreter_newProgram(tc, &listInOut, kind, property);
    if (program == nullptr) {
        logStrings(kFunction, __LINE__, kCreateFailure, "program", typeName(tc));
        return nullptr;
    }
    Generator g;
    g.tc = tc;
    g.tcKind = kindOf(tc);
    g.program = program;
    g.kind = kind;
    g.property = property;
    g.depth = depth;
    // The host is little-endian: writing or reading big-endian data swaps.
    g.needsSwap = !property->littleEndian &&
                  (kind == MOX_XCDR_PROGRAM_KIND_SERIALIZE || readsKeyOrSample(kind));
    // An unbounded type's maximum size program stays empty, but for binding 7.
    if (kind == MOX_XCDR_PROGRAM_KIND_GET_MAX_SER_SIZE && program->isUnbounded) {
        const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
        if (sai == nullptr || sai->flags != 7) {
            return program;
        }
    }
    if (!fill(g) ||
        (kind == MOX_XCDR_PROGRAM_KIND_DESERIALIZE && !addSamplePrograms(program, property))) {
        // A nested program that failed stays in its list and goes with it.
        if (program->ownsDependentPrograms) {
            MOXXCdrInterpreter_deleteProgram(program);
        }
        return nullptr;
    }
    return program;
}

} // namespace
} // namespace pavo::xcdr

using namespace pavo::xcdr;

extern "C" {

// With a NULL dependentPrograms the result owns its list and the nested programs in it. With a
// list, the result belongs to that list and may be a program returned to an earlier caller, so it
// is not to be deleted separately.
struct MOXXCdrProgram *MOXXCdrInterpreter_generateTypePluginProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList *dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property) {
    return generate(typeCode, dependentPrograms, kind, property, 0);
}

uint32_t MOXXCdrInterpreter_getGlobalXtypeComplianceMask(void) {
    return g_xtypesComplianceMask;
}

// Takes effect for what is generated afterwards; this call does not change programs that exist
// already.
void MOXXCdrInterpreter_setGlobalXtypeComplianceMask(uint32_t mask) {
    g_xtypesComplianceMask = mask;
}

// An unset variable counts as success and leaves the mask alone. A text without a leading digit,
// or a value above 32 bits, returns 0 and leaves it alone too. Parsing stops at the first
// character that is no digit, so 12abc gives 12.
int MOXXCdrInterpreter_loadGlobalXTypeComplianceMask(void) {
    char buffer[4096];
    const char *text =
        MOXXCdrUtility_getEnvironmentVariable("PAVO_XTYPES_COMPLIANCE_MASK", buffer, sizeof buffer);
    if (text == nullptr) {
        return 1;
    }
    uint32_t radix = 10;
    const char *c = text;
    // The prefix chooses the radix as in C: 0x10 is 16, 010 is 8 and 10 is 10. In octal the
    // leading 0 is not skipped, so a single 0 is still a valid number.
    if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X')) {
        radix = 16;
        c += 2;
    } else if (c[0] == '0') {
        radix = 8;
    }
    auto digit = [radix](char ch) -> int {
        int d = -1;
        if (ch >= '0' && ch <= '9') {
            d = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            d = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            d = ch - 'A' + 10;
        }
        // A digit too large for the radix ends the number just as a letter or the terminator does.
        return d >= 0 && static_cast<uint32_t>(d) < radix ? d : -1;
    };
    // Catches an empty text and a bare 0x, which would otherwise be taken for a mask of 0.
    if (digit(*c) < 0) {
        return 0;
    }
    uint64_t value = 0;
    for (int d = digit(*c); d >= 0; d = digit(*++c)) {
        value = value * radix + static_cast<uint32_t>(d);
        // Tested after each digit, so the 64-bit value cannot overflow: at most 0xFFFFFFFF is
        // multiplied by 16 before the next test.
        if (value > 0xFFFFFFFFu) {
            return 0;
        }
    }
    g_xtypesComplianceMask = static_cast<uint32_t>(value);
    return 1;
}

// Only the default discriminator option is compared. The exclusive or leaves the bits that differ,
// so masks that differ elsewhere are still accepted.
int MOXXCdrXTypesComplianceMask_verifyGeneratedXTypesMask(uint32_t generatedMask) {
    if (((generatedMask ^ g_xtypesComplianceMask) &
         MOX_XCDR_XTYPES_COMPLIANCE_DEFAULT_DISCRIMINATOR) == 0) {
        return 1;
    }
    logStrings(__func__, __LINE__, kBadParam,
               "Inconsistent XTypes Compliance options for this type.");
    return 0;
}

// Serialization and size programs visit members in a known order, so headers can be instructions.
// Programs that read a mutable type cannot, because the stream decides the order. A key hash is
// written without headers.
int MOXXCdrInterpreter_needMutableHeader(const struct MOXXCdrProgram *program, int keyHash) {
    const MOXCdrTCKind k = kindOf(program->typeCode);
    return program->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY && isAggregateKind(k) &&
                   program->kind != MOX_XCDR_PROGRAM_KIND_DESERIALIZE &&
                   program->kind != MOX_XCDR_PROGRAM_KIND_SKIP &&
                   program->kind != MOX_XCDR_PROGRAM_KIND_SER_SAMPLE_TO_KEY && !keyHash
               ? 1
               : 0;
}

// Decides whether a value can extend the previous instruction's run. It refuses the first member,
// unions, key programs, mutable types, and values with a DHEADER, an accessor or an optional or
// external kind. The state must describe the member directly before this one.
int MOXXCdrInterpreter_isInstructionMergeable(const struct MOXXCdrProgram *program,
                                              const struct MOXXCdrInstruction *instruction,
                                              const struct MOXXCdrInstructionState *state,
                                              int swaps, uint32_t memberIndex, int key,
                                              int collectionHeaderEmitted) {
    const TC *tc = program->typeCode;
    if (collectionHeaderEmitted || key || state->hadCollectionDHeader || memberIndex == 0 ||
        kindOf(tc) == MOX_CDR_TK_UNION || instruction->opCode != state->opCode ||
        program->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY ||
        (program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY &&
         readsKeyOrSample(program->kind)) ||
        instruction->memberKind != 0 || state->memberKind != 0 ||
        hasPlainAccessor(instruction->memberTc) || state->usedAccessor) {
        return 0;
    }
    const MOXXCdrSampleAccessInfo *sai = saiOf(tc);
    // The previous run must end where this member begins.
    auto contiguous = [&]() {
        if (sai == nullptr || sai->memberAccessInfos == nullptr || memberIndex >= tc->memberCount) {
            return false;
        }
        // Offsets 0 and 4 with a previous size of 4 match. With a short before a long the distance
        // is 4 but the size is 2, so the padding between them keeps the two apart.
        const int64_t distance = int64_t{sai->memberAccessInfos[memberIndex].offsets[0]} -
                                 int64_t{sai->memberAccessInfos[memberIndex - 1].offsets[0]};
        return distance >= 0 && static_cast<uint64_t>(distance) == state->byteSize;
    };
    const int category = instruction->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK;
    if (category == MOX_XCDR_CATEGORY_PRIMITIVE) {
        if (sai == nullptr) {
            return 0;
        }
        if (!program->xcdr2 && instruction->u2.primitive.primitiveKind == MOX_CDR_TK_WCHAR) {
            return 0;
        }
        // mustAlign refuses a value that might need padding in the stream, which a single run
        // could not insert. It also keeps primitive sequences apart, as theirs stays 1.
        if (!contiguous() || swaps || instruction->u1.enumTc != nullptr || state->hadEnumCheck ||
            instruction->checkRange || instruction->mustAlign) {
            return 0;
        }
        return instruction->primitiveSize == state->primitiveSize ? 1 : 0;
    }
    if ((category == MOX_XCDR_CATEGORY_STRING || category == MOX_XCDR_CATEGORY_WSTRING) &&
        (instruction->opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) == 0) {
        // Merged strings are read as one array of pointers: they must be adjacent.
        if (sai != nullptr && !contiguous()) {
            return 0;
        }
        // One instruction holds one limit for its strings. Two adjacent strings bounded by 255
        // merge into a count of 2; bounds of 255 and 100 stay separate.
        return instruction->u1.charMaxCount == state->charMaxCount ? 1 : 0;
    }
    return 0;
}

// Records what the next slot needs to know. The defaults set first describe an instruction of
// unknown length, such as a header or a nested program, after which the next primitive must align
// and cannot merge.
void MOXXCdrInstruction_storeState(const struct MOXXCdrInstruction *instruction,
                                   struct MOXXCdrInstructionState *state, int folded,
                                   int hadCollectionDHeader) {
    const int category = instruction->opCode & MOX_XCDR_OPCODE_CATEGORY_MASK;
    const bool sequence = (instruction->opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) != 0;
    state->opCode = instruction->opCode;
    state->memberKind = instruction->memberKind;
    state->usedAccessor = hasPlainAccessor(instruction->memberTc) ? 1 : 0;
    state->byteSize = 0;
    state->charMaxCount = 0;
    state->alignment = -1;
    state->primitiveSize = 0;
    state->hadEnumCheck = 0;
    state->hadCollectionDHeader = hadCollectionDHeader ? 1 : 0;
    if (category == MOX_XCDR_CATEGORY_PRIMITIVE) {
        state->primitiveSize = instruction->primitiveSize;
        state->hadEnumCheck = instruction->u1.enumTc != nullptr ? 1 : 0;
        // After a sequence the stream is aligned only as far as its length.
        if (!sequence) {
            state->byteSize =
                folded ? uint64_t{instruction->elementCount}
                       : uint64_t{instruction->elementCount} * instruction->primitiveSize;
            state->alignment = static_cast<int32_t>(instruction->u3.primitiveAlignment);
        }
    } else if ((category == MOX_XCDR_CATEGORY_STRING || category == MOX_XCDR_CATEGORY_WSTRING) &&
               !sequence) {
        state->charMaxCount = instruction->u1.charMaxCount;
        // The memory the strings' pointers cover, for the adjacency of the next one.
        state->byteSize = uint64_t{instruction->elementCount} * stringStride(instruction->memberTc);
    }
}

// Leaves the instruction unchanged when the kind has no column. A collection's DHEADER has its own
// opcode category, distinct from the one that opens a type.
int MOXXCdrInterpreter_generateDHeaderInstruction(struct MOXXCdrInstruction *instruction,
                                                  MOXXCdrProgramKind kind, int isCollection) {
    int column = streamColumn(kind);
    if (column < 0) {
        logStrings(__func__, __LINE__, kUnsupported, "stream program");
        return 0;
    }
    // A skip reads the DHEADER to learn how far to go.
    if (kind == MOX_XCDR_PROGRAM_KIND_SKIP) {
        column = MOX_XCDR_OP_DESER;
    }
    instruction->opCode = static_cast<unsigned char>(
        (isCollection ? MOX_XCDR_CATEGORY_COLLECTION_DHEADER : MOX_XCDR_CATEGORY_DHEADER) + column);
    return 1;
}

// Fills an instruction that the caller still has to count. XCDR2 stores a length code, and XCDR1
// chooses between the short and the extended parameter ID. A NULL member stands for a union's
// discriminator.
int MOXXCdrInterpreter_generateMemberHeaderInstruction(const struct MOXXCdrProgram *program,
                                                       struct MOXXCdrInstruction *instruction,
                                                       const struct MOXCdrTypeCodeMember *member,
                                                       const struct MOXCdrTypeCode *memberType) {
    const int column = streamColumn(program->kind);
    if (column < 0) {
        logStrings(__func__, __LINE__, kUnsupported, "stream program");
        return 0;
    }
    instruction->opCode = 0;
    MOXXCdrInstruction_initialize(instruction);
    instruction->opCode = static_cast<unsigned char>(MOX_XCDR_CATEGORY_MEMBER_HEADER + column);
    instruction->u1.header.memberTypeHasMemberHeaders = 0;
    const TC *r = MOXXCdrTypeCode_resolveAlias(memberType);
    if (program->xcdr2) {
        instruction->u1.header.lengthCode = lengthCodeOf(r, program->xtypesComplianceMask);
    } else if (member != nullptr) {
        const bool extended = static_cast<uint32_t>(member->representation.id) > 0x3F00u;
        // Short IDs end at 0x3F00, so 0x3F01 needs the extended form, given as 1. Below that, a
        // primitive or enumeration gets 0 and another type gets 2. The cast to unsigned sends a
        // negative ID to the extended form.
        instruction->u1.header.useExtendedPid = extended ? 1 : (isPrimitiveOrEnum(r) ? 0 : 2);
        instruction->u1.header.memberTypeHasMemberHeaders =
            memberType != nullptr && MOXXCdrTypeCode_hasMemberHeaders(memberType) ? 1 : 0;
    } else {
        instruction->u1.header.useExtendedPid = 0;
    }
    return 1;
}

// The public entry to the recursive search, starting at depth 0. The offsets are rewritten even
// when no member is found.
void MOXXCdrInterpreter_assignBaseMemberValueOffset(const struct MOXCdrTypeCode *typeCode,
                                                    int *notFound,
                                                    struct MOXXCdrInstruction *instruction) {
    assignBaseOffset(typeCode, notFound, instruction, 0);
}

int MOXXCdrMemberIndexEntry_compare(const void *left, const void *right) {
    const int32_t a = static_cast<const MOXXCdrMemberIndexEntry *>(left)->id;
    const int32_t b = static_cast<const MOXXCdrMemberIndexEntry *>(right)->id;
    // Compared instead of subtracted, because the difference of two 32-bit IDs can overflow.
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // extern "C"
