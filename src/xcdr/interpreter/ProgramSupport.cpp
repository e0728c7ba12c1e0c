// Programs and their dependent program list: creation, deletion, data
// instruction iteration, printing and the names of opcodes and kinds.
#include <cstdio>
#include <cstring>

#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_stream.h"
#include "xcdr/xcdr_typeCode.h"
#include "xcdr/xcdr_typeCodeQuery.h"

namespace {

// Builds empty programs, keeps them in dependent program lists and frees them again, with helpers
// to walk, name and print instructions and to convert union label values. The first program made
// without a list creates one, owns it and is itself a member; programs made later with that list
// join it without owning it. Deleting the owner thus frees the whole group, and deleting another
// member does nothing. A list is either a plain linked list or an ordered skip list, chosen once
// when it is created, and a non-NULL inlineList tells the list functions which it is.
constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/ProgramSupport";
constexpr int kKindOutOfHeapStruct = 2;
constexpr int kKindCreateFailure = 42;
constexpr int kKindAssertFailure = 47;
constexpr int kKindAddFailure = 48;
constexpr int kKindUnknownFailure = 45;
// Up to this many expected programs a plain list is walked from the front; above it lookups go
// through a skip list.
constexpr uint32_t kSkipListThreshold = 512;

// The process-wide default that newProgram copies into programs whose property leaves the
// unbounded size at 0x7FFFFFFF.
uint32_t g_unboundedSize = 0x7FFFFFFF;

void logText(const char *function, int line, int kind, const char *text) {
    MOXXCdrLogParam p{};
    p.kind = MOX_XCDR_LOG_PARAM_STRING;
    p.stringValue = text;
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kind, 1, &p);
}

void logStructure(const char *function, int line, int size) {
    MOXXCdrLogParam p{};
    p.kind = MOX_XCDR_LOG_PARAM_INT;
    p.intValue = size;
    MOXXCdrLog_logWithParams(kFile, function, line, MOX_XCDR_LOG_LEVEL_ERROR, kKindOutOfHeapStruct,
                             1, &p);
}

// Header instructions frame the data and carry no member value. The mask removes the part of the
// opcode that tells the operation, so the serialize, deserialize and skip variants of a header are
// all recognized.
bool isHeaderOpCode(unsigned char opCode) {
    switch (opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) {
    case MOX_XCDR_CATEGORY_DHEADER:
    case MOX_XCDR_CATEGORY_MEMBER_HEADER:
    case MOX_XCDR_CATEGORY_SENTINEL_HEADER:
    case MOX_XCDR_CATEGORY_COLLECTION_DHEADER:
        return true;
    default:
        return false;
    }
}

// Works on nodes of inline lists only. Skip list nodes are separate objects that point to their
// program.
MOXXCdrProgram *programOfNode(MOXXCdrInlineListNode *node) {
    // The node is the program's first field.
    return reinterpret_cast<MOXXCdrProgram *>(node);
}

// A NULL type code counts as the null kind, so callers can switch on the result without a test of
// their own.
MOXCdrTCKind kindOf(const MOXCdrTypeCode *tc) {
    return tc == nullptr ? MOXCdrTCKind{MOX_CDR_TK_NULL} : (tc->kind & 0xFFu);
}

// Compares instead of subtracting: a 64-bit difference such as 0x100000000 cut down to int would
// be 0 and make two different addresses look equal.
int compareValues(uint64_t a, uint64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Types match by address, not by structure, so two equal but separate type codes have separate
// programs. In an inline list the earliest added match wins.
MOXXCdrProgram *findIn(MOXXCdrDependentProgramList *list, const MOXCdrTypeCode *typeCode,
                       MOXXCdrProgramKind kind, bool withKey, unsigned char key) {
    if (list == nullptr) {
        return nullptr;
    }
    if (list->inlineList != nullptr) {
        for (MOXXCdrInlineListNode *n = list->inlineList->first; n != nullptr; n = n->next) {
            MOXXCdrProgram *p = programOfNode(n);
            if (p->typeCode == typeCode && p->kind == kind &&
                (!withKey || p->isKeyProgram == key)) {
                return p;
            }
        }
        return nullptr;
    }
    // The skip list compares whole program records, so a stand-alone one serves as the search key.
    // Only the three fields read by MOXXCdrDependentProgramList_compare matter, and the rest is
    // zeroed.
    MOXXCdrProgram probe;
    std::memset(&probe, 0, sizeof probe);
    probe.typeCode = const_cast<MOXCdrTypeCode *>(typeCode);
    probe.kind = kind;
    probe.isKeyProgram = withKey ? key : 0;
    int found = 0;
    auto *p =
        static_cast<MOXXCdrProgram *>(MOXXCdrSkipList_findElement(list->skipList, &found, &probe));
    if (!found || p == nullptr || p->typeCode != typeCode || p->kind != kind ||
        p->isKeyProgram != probe.isKeyProgram) {
        return nullptr;
    }
    return p;
}

} // namespace

extern "C" {

// In each table the entries are the serialize, deserialize and skip opcodes in that order. The
// sequence forms add 128 to the plain ones: 64 (SER_PRIMITIVE) becomes 192 (SER_PRIMITIVE_SEQ),
// and 33 (DESER_STRING) becomes 161.
const unsigned char MOXXCdrInterpreter_g_primitiveInstOpCode[3] = {64, 65, 66};
const unsigned char MOXXCdrInterpreter_g_stringInstOpCode[3] = {32, 33, 34};
const unsigned char MOXXCdrInterpreter_g_wstringInstOpCode[3] = {16, 17, 18};
const unsigned char MOXXCdrInterpreter_g_complexInstOpCode[3] = {8, 9, 10};
const unsigned char MOXXCdrInterpreter_g_primitiveSeqInstOpCode[3] = {192, 193, 194};
const unsigned char MOXXCdrInterpreter_g_stringSeqInstOpCode[3] = {160, 161, 162};
const unsigned char MOXXCdrInterpreter_g_wstringSeqInstOpCode[3] = {144, 145, 146};
const unsigned char MOXXCdrInterpreter_g_complexSeqInstOpCode[3] = {136, 137, 138};

// Keeps the opcode and zeroes everything else, so the opcode must be set before this call; on raw
// memory it would keep garbage.
void MOXXCdrInstruction_initialize(struct MOXXCdrInstruction *instruction) {
    const unsigned char opCode = instruction->opCode;
    std::memset(instruction, 0, sizeof *instruction);
    instruction->opCode = opCode;
}

// Not every category has every operation: there are names for 48 and 50 but none for 49, which
// gives "INVALID" like any other unlisted value.
const char *MOXXCdrInstruction_opCodeToStr(const struct MOXXCdrInstruction *instruction) {
    switch (instruction->opCode) {
    case 8:
        return "SER_COMPLEX";
    case 9:
        return "DESER_COMPLEX";
    case 10:
        return "SKIP_COMPLEX";
    case 11:
        return "INITIALIZE_COMPLEX";
    case 12:
        return "ALLOCATED_COMPLEX";
    case 16:
        return "SER_WSTRING";
    case 17:
        return "DESER_WSTRING";
    case 18:
        return "SKIP_WSTRING";
    case 19:
        return "INITIALIZE_WSTRING";
    case 20:
        return "ALLOCATED_WSTRING";
    case 24:
        return "SER_DHEADER";
    case 25:
        return "DESER_DHEADER";
    case 26:
        return "SKIP_DHEADER";
    case 32:
        return "SER_STRING";
    case 33:
        return "DESER_STRING";
    case 34:
        return "SKIP_STRING";
    case 35:
        return "INITIALIZE_STRING";
    case 36:
        return "ALLOCATED_STRING";
    case 40:
        return "SER_MEMBER_HEADER";
    case 41:
        return "DESER_MEMBER_HEADER";
    case 42:
        return "SKIP_MEMBER_HEADER";
    case 48:
        return "SER_SENTINEL_HEADER";
    case 50:
        return "SKIP_SENTINEL_HEADER";
    case 64:
        return "SER_PRIMITIVE";
    case 65:
        return "DESER_PRIMITIVE";
    case 66:
        return "SKIP_PRIMITIVE";
    case 67:
        return "INITIALIZE_PRIMITIVE";
    case 68:
        return "ALLOCATED_PRIMITIVE";
    case 72:
        return "SER_COLLECTION_DHEADER";
    case 73:
        return "DESER_COLLECTION_DHEADER";
    case 74:
        return "SKIP_COLLECTION_DHEADER";
    case 91:
        return "INITIALIZE_ARRAY";
    case 92:
        return "ALLOCATED_ARRAY";
    case 131:
        return "INITIALIZE_SEQ";
    case 132:
        return "ALLOCATED_SEQ";
    case 136:
        return "SER_COMPLEX_SEQ";
    case 137:
        return "DESER_COMPLEX_SEQ";
    case 138:
        return "SKIP_COMPLEX_SEQ";
    case 139:
        return "INITIALIZE_COMPLEX_SEQ";
    case 140:
        return "ALLOCATED_COMPLEX_SEQ";
    case 144:
        return "SER_WSTRING_SEQ";
    case 145:
        return "DESER_WSTRING_SEQ";
    case 146:
        return "SKIP_WSTRING_SEQ";
    case 147:
        return "INITIALIZE_WSTRING_SEQ";
    case 148:
        return "ALLOCATED_WSTRING_SEQ";
    case 160:
        return "SER_STRING_SEQ";
    case 161:
        return "DESER_STRING_SEQ";
    case 162:
        return "SKIP_STRING_SEQ";
    case 163:
        return "INITIALIZE_STRING_SEQ";
    case 164:
        return "ALLOCATED_STRING_SEQ";
    case 192:
        return "SER_PRIMITIVE_SEQ";
    case 193:
        return "DESER_PRIMITIVE_SEQ";
    case 194:
        return "SKIP_PRIMITIVE_SEQ";
    case 195:
        return "INITIALIZE_PRIMITIVE_SEQ";
    case 196:
        return "ALLOCATED_PRIMITIVE_SEQ";
    default:
        return "INVALID";
    }
}

const char *MOXXCdrInstruction_getMemberName(const struct MOXXCdrInstruction *instruction,
                                             const struct MOXCdrTypeCode *typeCode) {
    if (instruction->member != nullptr && instruction->member->name != nullptr) {
        return instruction->member->name;
    }
    switch (kindOf(typeCode)) {
    case MOX_CDR_TK_UNION:
        return "disc";
    case MOX_CDR_TK_ALIAS:
        return "alias";
    default:
        return "unknown";
    }
}

// Expects a single kind. Kinds are separate bits, so a combination such as 3 (serialize and
// deserialize) gives "unknown".
const char *MOXXCdrProgramKind_toStr(MOXXCdrProgramKind kind) {
    switch (kind) {
    case 1:
        return "serialize";
    case 2:
        return "deserialize";
    case 4:
        return "skip";
    case 8:
        return "get_serialized_size";
    case 16:
        return "get_max_serialized_size";
    case 32:
        return "get_min_serialized_size";
    case 64:
        return "serialized_sample_to_key";
    case 128:
        return "initialize_sample";
    case 256:
        return "allocated_members_sample";
    default:
        return "unknown";
    }
}

// Makes a program with its properties set but no instructions yet, and puts it in a list. If the
// caller passes no list, or a pointer to a NULL one, a new list is created and this program
// becomes its owner. NULL means failure, and then nothing is left allocated and the caller's list
// pointer is unchanged.
struct MOXXCdrProgram *MOXXCdrInterpreter_newProgram(
    struct MOXCdrTypeCode *typeCode, struct MOXXCdrDependentProgramList **dependentPrograms,
    MOXXCdrProgramKind kind, const struct MOXXCdrProgramGenProperty *property) {
    MOXXCdrProgram *p = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&p, struct MOXXCdrProgram)) {
        logStructure(__func__, __LINE__, static_cast<int>(sizeof(MOXXCdrProgram)));
        return nullptr;
    }
    // Zeroing matters for the failure paths too: they free the program through deleteInstructions,
    // which reads the index and instruction pointers.
    std::memset(p, 0, sizeof *p);
    MOXXCdrInlineListNode_initialize(&p->node);
    p->kind = kind;
    MOXXCdrDependentProgramList *list = dependentPrograms != nullptr ? *dependentPrograms : nullptr;
    if (list == nullptr) {
        list = MOXXCdrDependentProgramList_newWithTc(typeCode);
        if (list == nullptr) {
            logText(__func__, __LINE__, kKindCreateFailure, "dependent program list");
            MOXXCdrInterpreter_deleteProgramWoDependencies(p);
            return nullptr;
        }
        p->ownsDependentPrograms = 1;
    }
    p->dependentPrograms = list;
    p->externalPointerSize = property->externalPointerSize;
    p->getExternalPointer = property->getExternalPointer;
    // The sentinel options apply to XCDR1 only and stay 0 in an XCDR2 program. Keeping the base
    // type's sentinel further matters only for key and key hash programs.
    if (!property->xcdr2) {
        p->sentinelWithoutMustUnderstand = property->sentinelWithoutMustUnderstand;
        if (property->key || property->keyHash) {
            p->keepBaseSentinel = property->keepBaseSentinel;
        }
    }
    p->typeCode = typeCode;
    p->extensibility = MOXXCdrTypeCode_getExtensibilityKind(typeCode);
    // Value types can name the null kind as their base, which means there is none.
    if (kindOf(typeCode) == MOX_CDR_TK_VALUE && typeCode->type != nullptr &&
        kindOf(typeCode->type) != MOX_CDR_TK_NULL) {
        p->hasBase = 1;
        // In a key program a base without key members adds nothing when the derived type has a key
        // of its own, so it is treated as absent. If neither type has a key, the base still
        // counts.
        if (property->key && MOXXCdrTypeCode_hasKey(typeCode) &&
            !MOXXCdrTypeCode_hasKey(typeCode->type)) {
            p->hasBase = 0;
        }
    }
    // Flat data samples are marked by a flag in the access info; a type without access info counts
    // as not flat.
    const auto *sai = static_cast<const MOXXCdrSampleAccessInfo *>(typeCode->sampleAccessInfo);
    p->offsetsDependOnAlignment =
        sai != nullptr && (sai->flags & MOX_XCDR_SAI_FLAG_FLAT_DATA) != 0 ? 1 : 0;
    // 0x7FFFFFFF in the property means that no size was chosen, and the process default is used.
    // With a default of 65536, a property of 0x7FFFFFFF gives 65536 while one of 1024 stays 1024.
    // The value has to be settled before the isUnbounded test below uses it.
    p->unboundedSize =
        property->unboundedSize == 0x7FFFFFFF ? g_unboundedSize : property->unboundedSize;
    p->xtypesComplianceMask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    p->isUnbounded = MOXXCdrTypeCode_isUnbounded(typeCode, property->key, p->unboundedSize) ? 1 : 0;
    p->hasOptionals = MOXXCdrTypeCode_hasOptionals(typeCode) ? 1 : 0;
    p->xcdr2 = property->xcdr2 ? 1 : 0;
    // The identifier depends on byte order, encoding version and extensibility, so the
    // extensibility has to be read from the type first.
    p->encapsulationId = MOXXCdrEncapsulation_getEncapsulationId(property->littleEndian,
                                                                 property->xcdr2, p->extensibility);
    p->isKeyProgram = property->key ? 1 : 0;
    // Added last: the skip-list order reads the type, the kind and the key flag.
    if (!MOXXCdrDependentProgramList_addProgram(list, p)) {
        logText(__func__, __LINE__, kKindAddFailure, "program");
        // The refused program is not in the list, so deleting the new list does not free it, and
        // it is freed on its own afterwards. A list that came from the caller is left alone.
        if (p->ownsDependentPrograms) {
            MOXXCdrDependentProgramList_delete(list);
        }
        MOXXCdrInterpreter_deleteProgramWoDependencies(p);
        return nullptr;
    }
    // The new list is handed out only once the program is safely in it, so later programs given
    // the same pointer join the group and a failure never leaves the caller with a freed list.
    if (p->ownsDependentPrograms && dependentPrograms != nullptr) {
        *dependentPrograms = list;
    }
    return p;
}

// The owner is a member of its own list, so deleting the list frees the owner as well, and program
// must not be touched afterwards. A member that is not the owner is left alone, since the list
// still refers to it and frees it later. Only a program without a list is freed directly.
void MOXXCdrInterpreter_deleteProgram(struct MOXXCdrProgram *program) {
    if (program == nullptr) {
        return;
    }
    if (program->ownsDependentPrograms) {
        MOXXCdrDependentProgramList_delete(program->dependentPrograms);
    } else if (program->dependentPrograms == nullptr) {
        MOXXCdrInterpreter_deleteProgramWoDependencies(program);
    }
}

// Frees the program but neither its list nor its entry there, so it is meant for programs that are
// in no list or whose list is being taken down.
void MOXXCdrInterpreter_deleteProgramWoDependencies(struct MOXXCdrProgram *program) {
    if (program == nullptr) {
        return;
    }
    MOXXCdrProgram_deleteInstructions(program);
    MOXOsapiHeap_freeStructure(program);
}

void MOXXCdrProgram_deleteInstructions(struct MOXXCdrProgram *program) {
    MOXXCdrInstructionIndex_delete(program->memberIdIndex);
    MOXXCdrInstructionIndex_delete(program->labelIndex);
    if (program->instructions != nullptr) {
        MOXOsapiHeap_freeArray(program->instructions);
    }
    // The pointers are cleared so that a second call frees nothing. The instruction count stays as
    // it was, which is why readers test the instructions pointer before they trust the count.
    program->memberIdIndex = nullptr;
    program->labelIndex = nullptr;
    program->instructions = nullptr;
}

uint32_t MOXXCdrProgram_getFirstDataInstIndex(const struct MOXXCdrProgram *program) {
    // Adding 1 to 0xFFFFFFFF wraps to 0 in unsigned arithmetic, so the search begins at the first
    // instruction.
    return MOXXCdrProgram_getNextDataInstIndex(program, 0xFFFFFFFFu);
}

// Gives the next instruction after index that is not a header, or 0xFFFFFFFF at the end. For a
// header, data, header, data sequence the results are 1, then 3, then 0xFFFFFFFF. Callers must
// stop at that value, as passing it back in starts again from 0.
uint32_t MOXXCdrProgram_getNextDataInstIndex(const struct MOXXCdrProgram *program, uint32_t index) {
    if (program->instructions == nullptr) {
        return 0xFFFFFFFFu;
    }
    for (uint32_t i = index + 1; i < program->instructionCount; ++i) {
        if (!isHeaderOpCode(program->instructions[i].opCode)) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

void MOXXCdrProgram_printIndent(int count) {
    for (int i = 0; i < count; ++i) {
        std::fputc('\t', stdout);
    }
}

// Writes to standard output. With a title the instructions are indented by one tab beneath it; a
// program without instructions prints the title alone.
void MOXXCdrProgram_print(const struct MOXXCdrProgram *program, const char *title) {
    int indent = 0;
    if (title != nullptr) {
        std::printf("%s:\n", title);
        indent = 1;
    }
    if (program->instructions == nullptr) {
        return;
    }
    auto line = [indent](const char *format, auto... args) {
        MOXXCdrProgram_printIndent(indent);
        std::printf(format, args...);
    };
    for (uint32_t i = 0; i < program->instructionCount; ++i) {
        const MOXXCdrInstruction &in = program->instructions[i];
        line("%s:\n", MOXXCdrInstruction_opCodeToStr(&in));
        // Headers have no member details worth printing, so only their name is shown.
        if (isHeaderOpCode(in.opCode)) {
            continue;
        }
        // Only the first entry of the offsets and of the type sizes is printed, so the other
        // layout variants do not show up here.
        line("\tMemberAccessInfo: %u %d\n", in.memberOffsets[0], static_cast<int>(in.notInSample));
        auto saiLine = [&line](const char *format, const MOXCdrTypeCode *tc) {
            const auto *sai =
                tc == nullptr ? nullptr
                              : static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo);
            // A type without access info gets no line at all, so the number of lines per
            // instruction varies.
            if (sai != nullptr) {
                line(format, static_cast<int>(sai->flags), sai->typeSize[0]);
            }
        };
        saiLine("\tMemberSampleAccessInfo: %d %u\n", in.memberTc);
        line("\tArrayElementCount: %u\n", in.elementCount);
        saiLine("\tSeqElementSampleAccessInfo: %d %u\n", in.elementTc);
        const int category = in.opCode & MOX_XCDR_OPCODE_CATEGORY_MASK;
        if (category == MOX_XCDR_CATEGORY_STRING || category == MOX_XCDR_CATEGORY_WSTRING) {
            line("\tCharSize: %d\n", static_cast<int>(in.u2.charSize));
            line("\tCharAlignment: %d\n", static_cast<int>(in.charAlignment));
            line("\tCharMaxCount: %u\n", in.u1.charMaxCount);
        } else if (category == MOX_XCDR_CATEGORY_PRIMITIVE) {
            line("\tPrimitiveSize: %d\n", static_cast<int>(in.primitiveSize));
            line("\tOrigPrimitiveSize: %d\n", static_cast<int>(in.origPrimitiveSize));
            line("\tPrimitiveAlignment: %d\n", static_cast<int>(in.u3.primitiveAlignment));
            line("\tMustAlign: %d\n", static_cast<int>(in.mustAlign));
            line("\tCheckEnum: %d\n", in.u1.enumTc != nullptr ? 1 : 0);
        }
    }
}

// Describes a type that has no member list of its own as if it had one member, so it can be
// handled like a struct. An alias or an array gives the type it refers to, while a sequence, or a
// type with no inner type, gives itself. The result is the kind of typeCode, not of the member: an
// alias of a long returns the alias kind and a member of type long.
MOXCdrTCKind MOXXCdrInterpreter_getTcSingleMember(struct MOXCdrTypeCode *typeCode,
                                                  struct MOXCdrTypeCodeMember *member) {
    std::memset(member, 0, sizeof *member);
    member->representation.isPointer = typeCode->isPointer;
    // The member was just zeroed, and its annotations must be brought to a valid state before they
    // can receive a copy.
    MOXXCdrTypeCodeAnnotations_initialize(&member->annotations);
    MOXXCdrTypeCodeAnnotations_copy(&member->annotations, &typeCode->annotations);
    const MOXCdrTCKind kind = kindOf(typeCode);
    member->representation.type =
        kind == MOX_CDR_TK_SEQUENCE || typeCode->type == nullptr ? typeCode : typeCode->type;
    return kind;
}

// Picks the log parameters that each failure code needs; a code it does not know is logged as an
// unknown failure without parameters.
void MOXXCdrInterpreter_logProgramGenerationError(const struct MOXCdrTypeCode *typeCode,
                                                  const struct MOXXCdrInstruction *instruction,
                                                  MOXXCdrProgramKind kind, int failureCode,
                                                  const char *functionName, int line) {
    MOXXCdrLogParam p[4]{};
    p[0].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[0].stringValue = MOXXCdrProgramKind_toStr(kind);
    p[1].kind = MOX_XCDR_LOG_PARAM_STRING;
    p[1].stringValue = typeCode != nullptr && typeCode->name != nullptr ? typeCode->name : "NULL";
    switch (failureCode) {
    case 31:
        // The member name and the bound both come from the instruction, so without one only the
        // unknown failure can be reported.
        if (instruction == nullptr) {
            break;
        }
        p[2].kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        // The logged bound is one less than the stored count: a charMaxCount of 256 is reported as
        // 255.
        p[2].unsignedValue = instruction->u1.charMaxCount - 1;
        p[3].kind = MOX_XCDR_LOG_PARAM_STRING;
        p[3].stringValue = MOXXCdrInstruction_getMemberName(instruction, typeCode);
        MOXXCdrLog_logWithParams(kFile, functionName, line, MOX_XCDR_LOG_LEVEL_ERROR, failureCode,
                                 4, p);
        return;
    case 30:
    case 32:
    case 33:
        MOXXCdrLog_logWithParams(kFile, functionName, line, MOX_XCDR_LOG_LEVEL_ERROR, failureCode,
                                 2, p);
        return;
    default:
        break;
    }
    MOXXCdrLog_logWithParams(kFile, functionName, line, MOX_XCDR_LOG_LEVEL_ERROR,
                             kKindUnknownFailure, 0, nullptr);
}

// Affects only programs created afterwards, as each program keeps the size it was given in
// newProgram.
void MOXXCdrInterpreter_setUnboundedSize(uint32_t size) {
    g_unboundedSize = size;
}

uint32_t MOXXCdrInterpreter_getUnboundedSize(void) {
    return g_unboundedSize;
}

// Reads a label or discriminator value as a 32-bit integer. The value sits in the word 8 bytes
// into holder, either directly (inlineValue) or behind a pointer stored there. On failure it
// returns 0 with -1 in out, but -1 can also be a real value, so callers must test the return
// value.
int MOXXCdrInterpreter_primitiveToLong(int32_t *out, const void *holder, int inlineValue,
                                       MOXCdrTCKind kind) {
    *out = -1;
    const auto *word = static_cast<const unsigned char *>(holder) + 8;
    // Only longs, booleans and wide characters are ever held inline; other kinds are refused
    // rather than read as a pointer.
    if (inlineValue) {
        switch (kind) {
        case MOX_CDR_TK_LONG: {
            std::memcpy(out, word, 4);
            return 1;
        }
        case MOX_CDR_TK_BOOLEAN:
            *out = word[0];
            return 1;
        case MOX_CDR_TK_WCHAR: {
            uint16_t v;
            std::memcpy(&v, word, 2);
            *out = v;
            return 1;
        }
        default:
            return 0;
        }
    }
    const void *p;
    // The pointer is copied out bytewise because the same word may hold a plain value instead.
    std::memcpy(&p, word, sizeof p);
    if (p == nullptr) {
        return 0;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT: {
        int16_t v;
        std::memcpy(&v, p, 2);
        *out = v;
        return 1;
    }
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG: {
        // Long longs give their low 32 bits (the host is little-endian).
        uint64_t v = 0;
        // Four-byte kinds leave the upper half of v at zero. A long long of 0x100000005 gives 5,
        // and an unsigned long of 0xFFFFFFFF gives -1, as its bits are kept and not its value.
        std::memcpy(&v, p, kind == MOX_CDR_TK_LONGLONG || kind == MOX_CDR_TK_ULONGLONG ? 8 : 4);
        *out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return 1;
    }
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        *out = v;
        return 1;
    }
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
        *out = *static_cast<const unsigned char *>(p);
        return 1;
    // Characters are sign-extended and octets are not: the byte 0xFF gives -1 here but 255 in the
    // case above.
    case MOX_CDR_TK_CHAR:
        *out = *static_cast<const signed char *>(p);
        return 1;
    default:
        return 0;
    }
}

// The counterpart of primitiveToLong, with the same holder layout and the same three inline kinds.
// The target of a stored pointer must have room for the kind, and a NULL pointer gives 0 with
// nothing written.
int MOXXCdrInterpreter_longToPrimitive(void *holder, int32_t value, int inlineValue,
                                       MOXCdrTCKind kind) {
    auto *word = static_cast<unsigned char *>(holder) + 8;
    void *p = word;
    if (!inlineValue) {
        std::memcpy(&p, word, sizeof p);
        if (p == nullptr) {
            return 0;
        }
    } else if (kind != MOX_CDR_TK_LONG && kind != MOX_CDR_TK_BOOLEAN && kind != MOX_CDR_TK_WCHAR) {
        return 0;
    }
    switch (kind) {
    case MOX_CDR_TK_SHORT:
    case MOX_CDR_TK_USHORT:
    case MOX_CDR_TK_WCHAR: {
        // Both signed and unsigned shorts keep the low 16 bits, so -1 is stored as 0xFFFF and
        // 65537 as 1.
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(p, &v, 2);
        return 1;
    }
    case MOX_CDR_TK_LONG:
    case MOX_CDR_TK_ULONG:
    case MOX_CDR_TK_ENUM:
        std::memcpy(p, &value, 4);
        return 1;
    case MOX_CDR_TK_LONGLONG:
    case MOX_CDR_TK_ULONGLONG: {
        // Widening through a signed type fills the upper half with the sign, so -1 becomes eight
        // bytes of 0xFF.
        const int64_t v = value;
        std::memcpy(p, &v, 8);
        return 1;
    }
    case MOX_CDR_TK_BOOLEAN:
    case MOX_CDR_TK_OCTET:
    case MOX_CDR_TK_CHAR:
        *static_cast<unsigned char *>(p) = static_cast<unsigned char>(value);
        return 1;
    default:
        return 0;
    }
}

// Chooses the kind of list from the expected count: 512 still gives an inline list, 513 a skip
// list. The choice is never revised, however many programs are added. Exactly one of the two
// pointers is set in a list that is returned.
struct MOXXCdrDependentProgramList *MOXXCdrDependentProgramList_new(uint32_t expectedCount) {
    MOXXCdrDependentProgramList *list = nullptr;
    if (!MOXOsapiHeap_allocateStructure(&list, struct MOXXCdrDependentProgramList)) {
        logStructure(__func__, __LINE__, static_cast<int>(sizeof(MOXXCdrDependentProgramList)));
        return nullptr;
    }
    list->inlineList = nullptr;
    list->skipList = nullptr;
    if (expectedCount > kSkipListThreshold) {
        list->skipList = MOXXCdrSkipList_new(&MOXXCdrDependentProgramList_compare,
                                             static_cast<int32_t>(expectedCount));
        if (list->skipList == nullptr) {
            logText(__func__, __LINE__, kKindCreateFailure, "dependent programs skip list");
        }
    } else {
        list->inlineList = MOXXCdrInlineList_new();
        if (list->inlineList == nullptr) {
            logText(__func__, __LINE__, kKindCreateFailure, "dependent programs inline list");
        }
    }
    // Both pointers are still NULL only if creating the chosen list failed, so this one test
    // covers both branches.
    if (list->skipList == nullptr && list->inlineList == nullptr) {
        MOXOsapiHeap_freeStructure(list);
        return nullptr;
    }
    return list;
}

// Sizes the list by the number of aggregate types in typeCode, as nested types can each bring a
// program of their own.
struct MOXXCdrDependentProgramList *
MOXXCdrDependentProgramList_newWithTc(const struct MOXCdrTypeCode *typeCode) {
    MOXXCdrDependentProgramList *list =
        MOXXCdrDependentProgramList_new(MOXXCdrTypeCode_getAggregationTypeCodeCount(typeCode));
    if (list == nullptr) {
        logText(__func__, __LINE__, kKindCreateFailure, "dependent programs list");
    }
    return list;
}

// Frees the list and every program in it, including the one that owns the list. Members are freed
// without regard to their dependencies, since deleteProgram would come back to this same list.
void MOXXCdrDependentProgramList_delete(struct MOXXCdrDependentProgramList *list) {
    if (list == nullptr) {
        return;
    }
    if (list->inlineList != nullptr) {
        while (MOXXCdrInlineListNode *n = list->inlineList->first) {
            // The node is part of the program, so it is unlinked before the program's memory is
            // released.
            MOXXCdrInlineList_removeNode(list->inlineList, n);
            MOXXCdrInterpreter_deleteProgramWoDependencies(programOfNode(n));
        }
        MOXXCdrInlineList_delete(list->inlineList);
    } else {
        for (MOXXCdrSkipListNode *n = MOXXCdrSkipList_getFirstNode(list->skipList); n != nullptr;
             n = MOXXCdrSkipList_getNextNode(list->skipList, n)) {
            // Skip list nodes are separate from the programs and are not removed here, so the walk
            // can go on after a program is freed. The nodes themselves go with the list below.
            MOXXCdrInterpreter_deleteProgramWoDependencies(
                static_cast<MOXXCdrProgram *>(MOXXCdrSkipListNode_getElement(n)));
        }
        MOXXCdrSkipList_delete(list->skipList);
    }
    MOXOsapiHeap_freeStructure(list);
}

// Returns 1 when the list has taken the program. An inline list accepts duplicates without a
// check, while a skip list refuses a second program with the same type, kind and key flag; the
// caller then still has to free it, as newProgram does.
int MOXXCdrDependentProgramList_addProgram(struct MOXXCdrDependentProgramList *list,
                                           struct MOXXCdrProgram *program) {
    if (list->inlineList != nullptr) {
        MOXXCdrInlineList_addNodeToBack(list->inlineList, &program->node);
        return 1;
    }
    int existed = 0;
    if (!MOXXCdrSkipList_assertElement(list->skipList, &existed, program)) {
        logText(__func__, __LINE__, kKindAssertFailure, "program");
        return 0;
    }
    // An equal program already listed means this one is not held by the list.
    return existed ? 0 : 1;
}

struct MOXXCdrProgram *
MOXXCdrDependentProgramList_findProgram(struct MOXXCdrDependentProgramList *list,
                                        const struct MOXCdrTypeCode *typeCode,
                                        MOXXCdrProgramKind kind) {
    return findIn(list, typeCode, kind, false, 0);
}

struct MOXXCdrProgram *
MOXXCdrDependentProgramList_findProgramWithKey(struct MOXXCdrDependentProgramList *list,
                                               const struct MOXCdrTypeCode *typeCode,
                                               MOXXCdrProgramKind kind, unsigned char key) {
    // Any nonzero key is turned into 1, because programs store the flag as 0 or 1 and the match is
    // exact.
    return findIn(list, typeCode, kind, true, key ? 1 : 0);
}

// Begins a walk that works for both kinds of list: pass the node to getNextNode to go on and to
// getNodeProgram to get its program. Its real type depends on the list, so it must only be used
// with the list it came from.
void *MOXXCdrDependentProgramList_getFirstNode(struct MOXXCdrDependentProgramList *list) {
    if (list->inlineList != nullptr) {
        return list->inlineList->first;
    }
    return MOXXCdrSkipList_getFirstNode(list->skipList);
}

// NULL gives NULL, so a walk may run past the end. The next node is read from the current one,
// which must still be in the list.
void *MOXXCdrDependentProgramList_getNextNode(struct MOXXCdrDependentProgramList *list,
                                              void *node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (list->inlineList != nullptr) {
        return static_cast<MOXXCdrInlineListNode *>(node)->next;
    }
    return MOXXCdrSkipList_getNextNode(list->skipList, static_cast<MOXXCdrSkipListNode *>(node));
}

struct MOXXCdrProgram *
MOXXCdrDependentProgramList_getNodeProgram(struct MOXXCdrDependentProgramList *list, void *node) {
    if (node == nullptr) {
        return nullptr;
    }
    if (list->inlineList != nullptr) {
        return programOfNode(static_cast<MOXXCdrInlineListNode *>(node));
    }
    return static_cast<MOXXCdrProgram *>(
        MOXXCdrSkipListNode_getElement(static_cast<MOXXCdrSkipListNode *>(node)));
}

int MOXXCdrDependentProgramList_isInlineList(const struct MOXXCdrDependentProgramList *list) {
    return list->inlineList != nullptr ? 1 : 0;
}

// Orders by type address, then kind, then key flag. A skip list stays searchable only while these
// three fields keep their values, so they must not change once a program is listed.
int MOXXCdrDependentProgramList_compare(const void *left, const void *right) {
    const auto *a = static_cast<const MOXXCdrProgram *>(left);
    const auto *b = static_cast<const MOXXCdrProgram *>(right);
    if (int c = compareValues(reinterpret_cast<uintptr_t>(a->typeCode),
                              reinterpret_cast<uintptr_t>(b->typeCode))) {
        return c;
    }
    if (int c = compareValues(a->kind, b->kind)) {
        return c;
    }
    return compareValues(a->isKeyProgram, b->isKeyProgram);
}

} // extern "C"
