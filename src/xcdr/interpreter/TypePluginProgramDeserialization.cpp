// Deserialization by program: the fast run over programs of plain primitive
// copies and the full run with member headers, DHEADERs, optional members,
// unions, nested members, members this reader does not know and members the
// writer did not send. A failure either means the data ran out (accepted for
// a type that is not final when only padding is left) or is a data error,
// reported innermost first and once more by every enclosing run.
#include "interpreter/TypePluginProgramDeserialization.h"
#include "InstructionIndex.h"
#include "MemberLayout.h"
#include "SampleProgram.h"

#include <bitset>
#include <cstring>
#include <vector>

#include "cdr/streamBounds.hpp"
#include "osapi/osapi_heap.h"
#include "stream/EncapsulationHeader.h"
#include "xcdr/xcdr_deserialize.h"
#include "xcdr/xcdr_programGeneration.h"
#include "xcdr/xcdr_programSet.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_skip.h"
#include "xcdr/xcdr_stream.h"

namespace pavo::xcdr::deser {

namespace {

// Fills a sample from a CDR stream by executing a program, a list of instructions that name wire
// forms and sample offsets. The entry points read the encapsulation header and pick a program;
// readPlain then tries plain byte copies before the fast or the full run takes over. The full run
// follows plainBody in program order or mutableBody in the order the data arrives, and nested
// members can start runs of their own. Stream bounds and the context's endOfData, depth and
// inBaseSlot are shared by these runs, so finish must follow enter to restore what a run changed.
constexpr const char *kFile = "xcdr.1.0/srcC/interpreter/TypePluginProgramExecution";
// Stands for no instruction. As the largest uint32_t it also fails any test against
// instructionCount.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kKindUnknownParameterId = 20;
constexpr int kKindGetFailure = 37;

// Values are compared with an instruction's opCode as they are. A SKIP value is its DESER twin
// plus 1, and a _SEQ value is the single form plus 128: DESER_STRING is 33, SKIP_STRING 34,
// DESER_STRING_SEQ 161.
enum Op : unsigned char {
    SKIP_COMPLEX = 10,
    SKIP_WSTRING = 18,
    SKIP_STRING = 34,
    SKIP_COMPLEX_SEQ = 138,
    SKIP_WSTRING_SEQ = 146,
    SKIP_STRING_SEQ = 162,
    SKIP_PRIMITIVE_SEQ = 194,
    DESER_COMPLEX = 9,
    DESER_WSTRING = 17,
    DESER_DHEADER = 25,
    DESER_STRING = 33,
    DESER_MEMBER_HEADER = 41,
    SKIP_MEMBER_HEADER = 42,
    DESER_PRIMITIVE = 65,
    SKIP_PRIMITIVE = 66,
    DESER_COLLECTION_DHEADER = 73,
    DESER_COMPLEX_SEQ = 137,
    DESER_WSTRING_SEQ = 145,
    DESER_STRING_SEQ = 161,
    DESER_PRIMITIVE_SEQ = 193,
};

using DeserializeFunction = int (*)(void *endpointData, void *sample, MOXCdrStream *stream,
                                    int deserializeEncapsulation, int deserializeSample,
                                    void *endpointPluginQos);

using pavo::cdr::bounds;
using pavo::cdr::bytesLeft;
using pavo::cdr::hasRoom;
using pavo::cdr::setBounds;
using pavo::cdr::widen;

// Tells headers from the data instruction they precede. selectBranch uses it to step back over a
// branch's headers and optionalHeader to look past one. A set sequence bit makes the instruction
// data, not a header.
bool isHeader(const MOXXCdrInstruction &ins) {
    switch (ins.opCode & MOX_XCDR_OPCODE_CATEGORY_MASK) {
    case MOX_XCDR_CATEGORY_DHEADER:
    case MOX_XCDR_CATEGORY_MEMBER_HEADER:
    case MOX_XCDR_CATEGORY_SENTINEL_HEADER:
    case MOX_XCDR_CATEGORY_COLLECTION_DHEADER:
        return (ins.opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) == 0;
    default:
        return false;
    }
}

// SKIP_MEMBER_HEADER is left out because plainBody hands it to optionalHeader, which does more
// than pass over bytes.
bool isSkip(unsigned char op) {
    switch (op) {
    case SKIP_COMPLEX:
    case SKIP_STRING:
    case SKIP_WSTRING:
    case SKIP_STRING_SEQ:
    case SKIP_WSTRING_SEQ:
    case SKIP_COMPLEX_SEQ:
    case SKIP_PRIMITIVE_SEQ:
    case SKIP_PRIMITIVE:
        return true;
    default:
        return false;
    }
}

// The saved stream states of one run: everything it narrows is put back
// before it returns. Each state is set before it is read (entry when the run
// starts, the others with the flag that says they are held), so none is
// zeroed on every run.
struct Frame {
    // Must be taken before enter, because finish restores from it even when enter refuses the run.
    MOXXCdrStreamState entry;
    // The type's own DHEADER.
    bool typeHeader = false;
    uint32_t typeHeaderLength = 0;
    char *typeBody = nullptr;
    // A collection DHEADER read for the next instruction.
    bool collection = false;
    // Index of the instruction that opened the collection. The collection is closed after a later
    // instruction, so the opener does not close it at once. parameterAt works the same way.
    uint32_t collectionAt = 0;
    uint32_t collectionLength = 0;
    char *collectionBody = nullptr;
    MOXXCdrStreamState collectionState;
    // An XCDR1 optional member's parameter, closed after the next instruction.
    bool parameter = false;
    uint32_t parameterAt = 0;
    char *parameterEnd = nullptr;
    MOXXCdrStreamState parameterState;
};

// Bounds of the type's own level: its DHEADER body, else what it was given.
void toTypeLevel(Run &run, const Frame &f) {
    // finish measures the bytes left through these bounds. After a failure inside a member the
    // stream may still be narrowed to that member, which would make the data look exhausted too
    // early.
    if (f.typeHeader) {
        run.stream->buffer = f.typeBody;
        run.stream->alignBase = f.typeBody;
        run.stream->bufferLength = f.typeHeaderLength;
    } else {
        setBounds(run.stream, f.entry);
    }
}

void leave(Run &run, const Frame &f) {
    if (run.program->xcdr2) {
        setBounds(run.stream, f.entry);
    } else {
        widen(run.stream, f.entry);
    }
    // Moves to the end given by the DHEADER, not to where reading stopped, so members that a newer
    // writer appended are passed over and the enclosing run continues at the right place.
    if (f.typeHeader) {
        run.stream->currentPosition = f.typeBody + f.typeHeaderLength;
    }
}

// The type's DHEADER, the stream narrowed to its body, as
// MOXXCdrStream_deserializeDHeader reads it.
bool readTypeHeader(Run &run, Frame &f) {
    MOXCdrStream *s = run.stream;
    if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
        return false;
    }
    const uint32_t length = pavo::load<uint32_t>(
        reinterpret_cast<const unsigned char *>(s->currentPosition), pavo::cdr::order(s));
    s->currentPosition += 4;
    f.typeHeaderLength = length;
    // A body longer than the remaining data is a data error, not truncation. typeHeader is still
    // false at this point, so leave and toTypeLevel fall back to the entry bounds.
    if (length > bytesLeft(s)) {
        f.typeBody = nullptr;
        return dataError(run);
    }
    f.typeBody = s->currentPosition;
    pavo::cdr::narrow(s, length);
    f.typeHeader = true;
    return true;
}

// Opens the collection and notes which instruction did so. An overflow is a data error; a plain
// false means the data ran out, which finish may still accept.
bool openCollection(Run &run, Frame &f, uint32_t at) {
    unsigned char overflow = 0;
    if (!MOXXCdrStream_deserializeDHeader(run.stream, &overflow, &f.collectionLength,
                                          &f.collectionBody, &f.collectionState)) {
        return overflow ? dataError(run) : false;
    }
    f.collection = true;
    f.collectionAt = at;
    return true;
}

void closeCollection(Run &run, Frame &f) {
    if (f.collection) {
        setBounds(run.stream, f.collectionState);
        // The jump to the end of the body is what lets runFull pass over a skipped collection
        // without reading its elements.
        run.stream->currentPosition = f.collectionBody + f.collectionLength;
        f.collection = false;
    }
}

// Runs after the member's own instruction: the stream gets its wider bounds back and continues at
// the end the parameter header gave, however much of the member was read.
void closeParameter(Run &run, Frame &f) {
    if (f.parameter) {
        widen(run.stream, f.parameterState);
        run.stream->currentPosition = f.parameterEnd;
        f.parameter = false;
    }
}

const MOXXCdrTypePluginInfo *pluginInfo(const MOXCdrTypeCode *type) {
    return type != nullptr ? static_cast<const MOXXCdrTypePluginInfo *>(type->typePluginInfo)
                           : nullptr;
}

// A new block of the member type's size behind an empty pointer slot.
void *allocateMember(Run &run, const MOXCdrTypeCode *type, void *slot, int allocatePointers) {
    const uint32_t size = pavo::xcdr::elementMemorySize(type, 0);
    // An unknown size gives null, as a failed allocation does; callers turn null into a data
    // error.
    if (size == 0) {
        return nullptr;
    }
    void *block = MOXXCdrHeap_allocateWithAllocKind(size, MOX_OSAPI_HEAP_KIND_STRUCTURE);
    if (block == nullptr) {
        return nullptr;
    }
    // The slot is written after initialization has succeeded, so a failure frees the block and
    // leaves the slot null instead of pointing at freed memory.
    if (!initializeBlock(run, type, block, allocatePointers, 1)) {
        MOXOsapiHeap_freeStructure(block);
        return nullptr;
    }
    std::memcpy(slot, &block, sizeof(block));
    return block;
}

// Finds where each element of a complex member lives and reads it with deserializeNested. The
// place comes from the sample accessor, from a pointer slot whose block is allocated when empty,
// or from inline storage stepped by the element size. The two context fields changed on the way
// are put back before it returns.
bool deserializeComplex(Run &run, const MOXXCdrInstruction &ins) {
    MOXXCdrExecutionContext *ctx = run.context;
    const unsigned char savedBaseSlot = ctx->inBaseSlot;
    MOXXCdrTypeCodeAnnotations *savedOverride = ctx->annotationOverride;
    // An override that is already set by an enclosing member wins. Otherwise this member's
    // annotations, or the type's when there is no member, take effect for the nested read if they
    // hold a default or a maximum.
    if (ctx->annotationOverride == nullptr) {
        MOXXCdrTypeCodeAnnotations *a =
            ins.member != nullptr ? &ins.member->annotations
                                  : (run.type != nullptr ? &run.type->annotations : nullptr);
        if (a != nullptr && (a->defaultValue.kind != 0 || a->maxValue.kind != 0)) {
            ctx->annotationOverride = a;
        }
    }
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    const uint32_t offset = ins.memberOffsets[run.variant];
    char *next = static_cast<char *>(run.sample) + offset;
    bool ok = true;
    for (uint32_t e = 0; ok && e < ins.elementCount; ++e) {
        void *element = nullptr;
        if (ins.useSampleAccessor && sai != nullptr && sai->getMemberValuePointer != nullptr) {
            // Asks the accessor to create the value only for an optional member whose type size is
            // known.
            const unsigned char allocate =
                ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && sai->typeSize[0] != 0 ? 1 : 0;
            sai->getMemberValuePointer(&run.memberReference, run.sample, nullptr, offset, 0,
                                       ins.memberTc, ins.member, allocate,
                                       reinterpret_cast<void *>(ctx->accessorParam));
            element = run.memberReference.value;
            if (element == nullptr) {
                ok = dataError(run);
                break;
            }
        } else if (ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
            // The slot holds a pointer read through memcpy. A block left from an earlier read is
            // reused; an empty slot gets a new one, and a failed allocation ends the member with a
            // data error.
            std::memcpy(&element, next, sizeof(element));
            if (element == nullptr &&
                (element = allocateMember(run, ins.memberTc, next, 1)) == nullptr) {
                ok = dataError(run);
                break;
            }
        } else if (ins.memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            // External elements are reached through slots that lie externalPointerSize bytes
            // apart, so element 2 with a pointer size of 16 is 32 bytes behind the member's
            // offset.
            char *slot = static_cast<char *>(run.sample) + offset +
                         static_cast<size_t>(e) * run.program->externalPointerSize;
            if (run.program->getExternalPointer != nullptr) {
                element = externalPointer(run, slot);
            } else {
                std::memcpy(&element, slot, sizeof(element));
                if (element == nullptr &&
                    (element = allocateMember(run, ins.memberTc, slot, 0)) == nullptr) {
                    // Records the failure code here; the null test below then ends the loop.
                    dataError(run, 44);
                }
            }
            if (element == nullptr) {
                ok = false;
                break;
            }
        } else {
            element = next;
            // In programs whose offsets depend on alignment an element's size can differ with its
            // address modulo 4, so it is looked up again for each element's own address.
            const uint32_t variant =
                run.program->offsetsDependOnAlignment
                    ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(next) % 4)
                    : 0;
            const uint32_t size = pavo::xcdr::elementMemorySize(ins.memberTc, variant);
            if (size == 0 && ins.elementCount > 1) {
                // Every element would land on the first.
                ok = dataError(run);
                break;
            }
            next += size;
            const uint32_t align =
                ins.u2.program != nullptr ? ins.u2.program->firstMemberAlignment : 0;
            if (run.program->offsetsDependOnAlignment && align > 1) {
                const auto at = reinterpret_cast<uintptr_t>(next);
                // Pads the next address up to the first member's alignment. At address 1006 with
                // alignment 4 the remainder is 2, so 2 bytes are added; at 1008 the outer modulo
                // turns 4 into 0.
                next += (align - at % align) % align;
            }
        }
        ok = deserializeNested(run, ins, element);
    }
    // deserializeNested sets inBaseSlot for the nested type. Left in place, it would decide
    // whether later members of this type read their DHEADER.
    ctx->inBaseSlot = savedBaseSlot;
    ctx->annotationOverride = savedOverride;
    return ok;
}

// Returns plain false when the data ends, so finish can still treat it as truncation.
bool skipPrimitive(Run &run, const MOXXCdrInstruction &ins) {
    if (!pavo::cdr::align(run.stream, ins.u3.primitiveAlignment) ||
        !hasRoom(run.stream, ins.elementCount)) {
        return false;
    }
    run.stream->currentPosition += ins.elementCount;
    return true;
}

// A member this sample does not hold.
bool skipMember(Run &run, const MOXXCdrInstruction &ins) {
    // Passes over a member by its wire form alone and writes nothing to the sample. An opcode that
    // is not a skip form is a data error.
    MOXXCdrExecutionContext *ctx = run.context;
    switch (ins.opCode) {
    case SKIP_PRIMITIVE:
        return skipPrimitive(run, ins);
    case SKIP_PRIMITIVE_SEQ:
        return MOXXCdrInterpreter_skipPrimitiveSeq(run.type, run.stream, &ins, ctx) != 0;
    case SKIP_STRING:
    case SKIP_WSTRING:
    case SKIP_STRING_SEQ:
    case SKIP_WSTRING_SEQ:
        return MOXXCdrInterpreter_skipString(run.type, run.stream, &ins, ctx) != 0;
    case SKIP_COMPLEX_SEQ:
        return MOXXCdrInterpreter_skipComplexSeq(run.type, run.stream, &ins, ctx) != 0;
    case SKIP_COMPLEX: {
        const unsigned char savedBaseSlot = ctx->inBaseSlot;
        const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(ins.u1.typePluginInfo);
        bool ok = true;
        for (uint32_t e = 0; ok && e < ins.elementCount; ++e) {
            // The context is filled in again before every element, because skipping a nested
            // sample can change it.
            ctx->currentProgram = ins.u2.program;
            ctx->currentTypeCode = ins.memberTc;
            ctx->inBaseSlot = ins.u3.isBaseSlot;
            if (info != nullptr && info->skip != nullptr) {
                ok = pluginFunction<MOXXCdrTypePluginSkipFunction>(info->skip)(
                         ctx->endpointData, run.stream, 0, 1, ctx->endpointPluginQos) != 0;
            } else {
                // Without a skip hook the nested program does the work; with neither, the member
                // cannot be passed over and the skip fails.
                ok = ins.u2.program != nullptr &&
                     MOXXCdrInterpreter_skipSample(run.stream, ins.memberTc, ins.u2.program, ctx) !=
                         0;
            }
        }
        ctx->inBaseSlot = savedBaseSlot;
        return ok;
    }
    default:
        return dataError(run);
    }
}

// Chooses the log form for a failed run. Codes 16 and 17 carry the offending value as unsigned, 18
// as signed and 44 carries none; any other code is logged as 13. A failed skip is logged through
// its own function, without code or value.
void report(Run &run, const MOXXCdrInstruction *ins, bool skipped, const char *function) {
    MOXXCdrLogParam offending{};
    uint32_t code = 13;
    switch (run.failureCode) {
    case 16:
    case 17:
        code = run.failureCode;
        offending.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        offending.unsignedValue = run.offending;
        break;
    case 18:
        code = 18;
        offending.kind = MOX_XCDR_LOG_PARAM_INT;
        offending.intValue = static_cast<int32_t>(run.offending);
        break;
    case 44:
        code = 44;
        break;
    default:
        break;
    }
    if (skipped) {
        MOXXCdrInterpreter_logSkipError(run.type, ins, 0, nullptr, function, __LINE__);
    } else {
        MOXXCdrInterpreter_logDeserializationError(run.type, run.stream, ins, code, &offending,
                                                   function, __LINE__);
    }
}

// Unlike report it passes any non-zero failure code on, and treats the value as signed for codes
// 18 and 19. runFull calls it for string members, so the string is named before finish logs the
// enclosing instruction.
void reportString(Run &run, const MOXXCdrInstruction &ins) {
    MOXXCdrLogParam offending{};
    const uint32_t code = run.failureCode != 0 ? run.failureCode : 13;
    if (code == 18 || code == 19) {
        offending.kind = MOX_XCDR_LOG_PARAM_INT;
        offending.intValue = static_cast<int32_t>(run.offending);
    } else {
        offending.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
        offending.unsignedValue = run.offending;
    }
    MOXXCdrInterpreter_logDeserializationError(run.type, run.stream, &ins, code, &offending,
                                               "MOXXCdrInterpreter_deserializeString", __LINE__);
}

bool readPlain(void *sample, MOXCdrStream *s, const MOXXCdrProgram *p,
               const MOXXCdrExecutionContext *ctx);

// A nested struct of byte runs read in place, as deserializeComplex leaves
// the context when it does the same.
bool readNestedPlain(Run &run, const MOXXCdrInstruction &ins) {
    MOXXCdrExecutionContext *ctx = run.context;
    const MOXXCdrProgram *nested = ins.u2.program;
    const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(ins.u1.typePluginInfo);
    // The short way is refused when the nested program is not fast, bytes need swapping, the
    // program is empty or the type has its own deserialize hook for the current mode. The caller
    // then falls back to deserializeComplex, which handles those cases.
    if (!nested->isFast || run.stream->needByteSwap || nested->instructionCount == 0 ||
        (info != nullptr && (ctx->keyMode ? info->deserializeKey : info->deserialize) != nullptr)) {
        return false;
    }
    const unsigned char savedBaseSlot = ctx->inBaseSlot;
    ctx->currentProgram = ins.u2.program;
    ctx->currentTypeCode = ins.memberTc;
    ctx->inBaseSlot = ins.u3.isBaseSlot;
    const bool ok =
        readPlain(static_cast<char *>(run.sample) + ins.memberOffsets[0], run.stream, nested, ctx);
    // inBaseSlot goes back for the members that follow. currentProgram and currentTypeCode stay on
    // the nested type, as they do after deserializeComplex.
    ctx->inBaseSlot = savedBaseSlot;
    if (ok) {
        // enter would have set this at the start of a nested run, which was not needed here.
        ctx->endOfData = 1;
    }
    return ok;
}

// A data instruction in its short form; false sends it to the full steps,
// which start from the same place.
inline bool runForm(Run &run, const MOXXCdrInstruction &ins) {
    MOXCdrStream *s = run.stream;
    switch (ins.form) {
    case kFormDesBytes: {
        // These forms use memberOffsets[0] directly. That holds because planDeserializeProgram
        // gives no form to programs whose offsets depend on the sample's alignment.
        if (ins.mustAlign && !pavo::cdr::align(s, ins.u3.primitiveAlignment)) {
            return false;
        }
        const uint32_t n = ins.u2.primitive.byteCount;
        if (!hasRoom(s, n)) {
            return false;
        }
        copyValueBytes(static_cast<char *>(run.sample) + ins.memberOffsets[0], s->currentPosition,
                       n);
        s->currentPosition += n;
        return true;
    }
    case kFormDesEnum: {
        if ((ins.mustAlign && !pavo::cdr::align(s, ins.u3.primitiveAlignment)) || !hasRoom(s, 4)) {
            return false;
        }
        const auto value = pavo::load<int32_t>(
            reinterpret_cast<const unsigned char *>(s->currentPosition), pavo::cdr::order(s));
        const MOXCdrTypeCode *e = ins.u1.enumTc;
        // Looks for the value among the enumerators. The stream moves on after a match only, so
        // for an unknown value the full steps read the same 4 bytes again.
        for (uint32_t i = 0; e->members != nullptr && i < e->memberCount; ++i) {
            if (e->members[i].ordinal == value) {
                std::memcpy(static_cast<char *>(run.sample) + ins.memberOffsets[0], &value, 4);
                s->currentPosition += 4;
                return true;
            }
        }
        // Not an enumerator: the full steps apply the default or fail.
        return false;
    }
    case kFormDesString:
        return readStringInPlace(run, ins);
    case kFormDesPlainSeq:
        return readPlainSeqInPlace(run, ins);
    case kFormDesNested:
        return readNestedPlain(run, ins);
    default:
        return false;
    }
}

bool runFull(Run &run, Frame &f, const MOXXCdrInstruction &ins, uint32_t index, bool *skipped);

// One value, nested or skipped instruction of the full run.
bool runInstruction(Run &run, Frame &f, const MOXXCdrInstruction &ins, uint32_t index,
                    bool *skipped) {
    // The order matters: a short form that returns false is not a failure yet, since the full
    // steps get their turn and decide about errors.
    return (ins.form != kFormNone && runForm(run, ins)) || runFull(run, f, ins, index, skipped);
}

// The instruction's full steps.
bool runFull(Run &run, Frame &f, const MOXXCdrInstruction &ins, uint32_t index, bool *skipped) {
    switch (ins.opCode) {
    case DESER_PRIMITIVE:
        return deserializePrimitive(run, ins);
    case DESER_PRIMITIVE_SEQ:
        return deserializePrimitiveSeq(run, ins);
    case DESER_STRING:
    case DESER_WSTRING:
    case DESER_STRING_SEQ:
    case DESER_WSTRING_SEQ:
        if (!deserializeStrings(run, ins)) {
            // With endOfData still set the string merely ran out of data, which finish may accept,
            // so it is not logged here.
            if (!run.context->endOfData && run.context->logErrors) {
                reportString(run, ins);
            }
            return false;
        }
        return true;
    case DESER_COMPLEX_SEQ:
        return deserializeComplexSeq(run, ins);
    case DESER_COMPLEX:
        return deserializeComplex(run, ins);
    case DESER_COLLECTION_DHEADER:
        return openCollection(run, f, index);
    default:
        break;
    }
    if (isSkip(ins.opCode)) {
        // closeCollection will jump to the end of the body after this instruction, so nothing
        // needs to be read. With the DHEADER at index 5 this applies to the skip at index 6.
        if (f.collection && f.collectionAt + 1 == index) {
            // The collection DHEADER says where the member ends.
            return true;
        }
        if (!skipMember(run, ins)) {
            *skipped = true;
            return false;
        }
        return true;
    }
    return dataError(run);
}

// Turns the discriminator just read into an int32_t for the label search. It fails with a data
// error when there is neither a decoded value of an expected kind nor stored bytes to read it
// from.
bool readDiscriminator(Run &run, int32_t *value) {
    const uint32_t kind = run.program->discriminatorKind;
    if (run.discriminatorDecoded && kind != MOX_CDR_TK_BOOLEAN && kind != MOX_CDR_TK_WCHAR &&
        kind != MOX_CDR_TK_LONG) {
        return dataError(run);
    }
    if (!run.discriminatorDecoded && run.discriminator.value.storage == nullptr) {
        return dataError(run);
    }
    if (!MOXXCdrInterpreter_primitiveToLong(value, &run.discriminator,
                                            run.discriminatorDecoded ? 1 : 0, kind)) {
        return dataError(run);
    }
    return true;
}

uint32_t findMemberId(const MOXXCdrInstructionIndex *index, uint32_t id);

// The instruction of the branch that value selects (kNone: none). Mutable
// unions have no label index: their branches are found by member id.
uint32_t branchOf(const Run &run, int32_t value) {
    const MOXXCdrProgram *p = run.program;
    if (p->memberIdIndex == nullptr) {
        return MOXXCdrInstructionIndex_findLabel(p->labelIndex, value);
    }
    const MOXCdrTypeCode *tc = p->typeCode;
    // Starts from the default member. If no label matches, a negative or out-of-range index means
    // that the union selects no branch for this value.
    int64_t member = tc->defaultIndex;
    for (uint32_t i = 0; i < tc->memberCount; ++i) {
        const MOXCdrTypeCodeMember &m = tc->members[i];
        // A single label lies in the member itself and several lie in an array. A member with
        // labels 3 and 4 is found for either value, the first match wins, and a missing array
        // matches nothing.
        for (uint32_t j = 0; j < m.labelCount && (m.labelCount == 1 || m.labels != nullptr); ++j) {
            if ((m.labelCount == 1 ? m.label : m.labels[j]) == value) {
                return findMemberId(p->memberIdIndex, static_cast<uint32_t>(m.representation.id));
            }
        }
    }
    if (member < 0 || member >= int64_t{tc->memberCount}) {
        return kNone;
    }
    return findMemberId(p->memberIdIndex,
                        static_cast<uint32_t>(tc->members[member].representation.id));
}

// Branches share storage: a union whose type has no initialize hook of its
// own releases the branch the sample held (through the union's sample
// programs) and initializes the one the new discriminator selects before
// that branch is read over it.
bool switchBranch(Run &run, int32_t value) {
    // The earlier discriminator is used up here, so the old branch is released at most once in a
    // run.
    if (!run.previousKnown) {
        return true;
    }
    run.previousKnown = false;
    // Two values can share a branch. With labels 1 and 2 on one member, going from 1 to 2 keeps
    // the storage, and the new value is read over the old one.
    if (branchOf(run, run.previousDiscriminator) == branchOf(run, value)) {
        return true;
    }
    MOXXCdrProgram *release =
        sampleProgramOf(run, run.type, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE);
    MOXXCdrProgram *initialize =
        sampleProgramOf(run, run.type, MOX_XCDR_PROGRAM_KIND_INITIALIZE_SAMPLE);
    // Both programs are needed, since releasing without initializing would leave the new branch on
    // freed storage. If either is missing the storage stays as it is.
    if (release == nullptr || initialize == nullptr) {
        return true; // a program made without its list
    }
    MOXXCdrSampleProgramContext ctx{};
    ctx.accessorParam = run.context->accessorParam;
    ctx.languageBinding = MOX_XCDR_SAI_FLAG_GENERATED;
    // The old discriminator is passed explicitly because the one in the sample may already be the
    // new value, which would release the wrong branch.
    if (!MOXXCdrSampleInterpreter_finalizeSample(run.sample, release->typeCode, release,
                                                 &run.previousDiscriminator, nullptr, &ctx)) {
        return dataError(run);
    }
    // The old branch's bytes go; bounded strings get room for their bound.
    ctx.wholeSampleFirst = 1;
    const MOXXCdrSampleInitializeOptions options{1, 1, 1};
    // Takes the new value for the same reason that finalizing takes the old one: the branch is
    // chosen by argument.
    if (!MOXXCdrSampleInterpreter_initializeUnion(run.sample, initialize->typeCode, initialize,
                                                  &options, value, &ctx)) {
        return dataError(run);
    }
    return true;
}

// The union type's initialize-with-type function follows a changed
// discriminator so the branch's storage matches it.
bool announceDiscriminator(Run &run, int32_t value) {
    // captureDiscriminator is set only for a type with an initializeWithType hook, so info and the
    // hook need no null test below.
    if (!run.captureDiscriminator) {
        return switchBranch(run, value);
    }
    const MOXXCdrTypePluginInfo *info = pluginInfo(run.type);
    // The order is old value first, new value second.
    const int32_t pair[2] = {run.previousDiscriminator, value};
    if (!pluginFunction<InitializeWithType>(info->initializeWithType)(
            run.sample, run.type, pair, run.context->accessorParam, nullptr)) {
        return dataError(run);
    }
    return true;
}

const MOXXCdrSampleAccessInfo *discriminatorAccessInfo(const Run &run) {
    return accessInfo(run.program->instructions[run.program->discriminatorIndex].memberTc);
}

// Binary search over entries that must be sorted by key as unsigned numbers; an unsorted index
// would miss members that exist. A missing index gives kNone.
uint32_t findMemberId(const MOXXCdrInstructionIndex *index, uint32_t id) {
    if (index == nullptr || index->entries == nullptr) {
        return kNone;
    }
    // The range is half open: lo can still match, hi cannot. Computing mid from the difference
    // keeps the sum from overflowing.
    uint32_t lo = 0, hi = index->count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const auto key = static_cast<uint32_t>(index->entries[mid].key);
        if (key == id) {
            return index->entries[mid].instructionIndex;
        }
        if (key < id) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return kNone;
}

// Members mostly arrive in member-id order: the entry after the last one
// found is tried before the search.
uint32_t findMemberIdFrom(const MOXXCdrInstructionIndex *index, uint32_t id, uint32_t *cursor) {
    if (index == nullptr || index->entries == nullptr) {
        return kNone;
    }
    const MOXXCdrInstructionIndexEntry *entries = index->entries;
    // With ids 10, 20 and 30 sent in order the cursor goes 0, 1, 2, 3 and no search runs. If 30
    // comes first, the search leaves the cursor at 3, and a following 10 is searched for again.
    if (*cursor < index->count && static_cast<uint32_t>(entries[*cursor].key) == id) {
        return entries[(*cursor)++].instructionIndex;
    }
    uint32_t lo = 0, hi = index->count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const auto key = static_cast<uint32_t>(entries[mid].key);
        if (key == id) {
            *cursor = mid + 1;
            return entries[mid].instructionIndex;
        }
        if (key < id) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The cursor stays put for an unknown id, so in 10, 15, 20 the 20 is still found at the first
    // try.
    return kNone;
}

// An XCDR2 EMHEADER (and NEXTINT), the stream narrowed to the member, as
// MOXXCdrStream_deserializeV2ParameterHeader reads it.
bool readMemberHeader(MOXCdrStream *s, MOXXCdrStreamState *state, uint32_t *memberId,
                      uint32_t *memberLength, unsigned char *mustUnderstand) {
    // Returns plain false for a header that does not fit. At the end of an XCDR2 member list this
    // is the normal outcome, which finish turns into success.
    if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
        return false;
    }
    const pavo::ByteOrder order = pavo::cdr::order(s);
    const uint32_t header =
        pavo::load<uint32_t>(reinterpret_cast<const unsigned char *>(s->currentPosition), order);
    s->currentPosition += 4;
    // The top bit is the must-understand flag, the next three are the length code and the low 28
    // are the member id. A header of 0x20000005 has length code 2, so the member is 4 bytes long
    // with id 5.
    const uint32_t lc = (header >> 28) & 7u;
    // Kept in 64 bits, since 8 times a large NEXTINT plus 4 does not fit in 32. The cast below
    // happens after the check against the bytes left.
    uint64_t length = 0;
    if (lc < MOX_XCDR_LC_NEXTINT) {
        length = uint64_t{1} << lc;
    } else {
        if (!hasRoom(s, 4)) {
            return false;
        }
        const uint32_t nextInt = pavo::load<uint32_t>(
            reinterpret_cast<const unsigned char *>(s->currentPosition), order);
        switch (lc) {
        case MOX_XCDR_LC_NEXTINT:
            length = nextInt;
            // The NEXTINT is the length only.
            s->currentPosition += 4;
            break;
        case MOX_XCDR_LC_NEXTINT_1:
            // Here the NEXTINT is also the first word of the member's own data, so the position
            // stays in front of it and its 4 bytes count towards the length.
            length = uint64_t{nextInt} + 4;
            break;
        case MOX_XCDR_LC_NEXTINT_4:
            // A NEXTINT of 3 gives 4 * 3 + 4 = 16 bytes, the leading word included.
            length = 4 * uint64_t{nextInt} + 4;
            break;
        default:
            length = 8 * uint64_t{nextInt} + 4;
            break;
        }
    }
    // Nothing has been written to the output arguments yet, so a caller gets them filled only on
    // success.
    if (length > bytesLeft(s)) {
        return false;
    }
    *mustUnderstand = static_cast<unsigned char>(header >> 31);
    *memberId = header & 0x0FFFFFFFu;
    *memberLength = static_cast<uint32_t>(length);
    *state = bounds(s);
    // The bounds are saved before narrowing; mutableBody puts them back through closeMember.
    pavo::cdr::narrow(s, *memberLength);
    return true;
}

// After the discriminator of a final or appendable union: where the run
// goes on (*next) and where it ends (*end).
bool selectBranch(Run &run, const Frame &f, uint32_t *next, uint32_t *end) {
    MOXXCdrProgram *p = run.program;
    const MOXXCdrInstruction &disc = p->instructions[p->discriminatorIndex];
    const MOXXCdrSampleAccessInfo *sai = discriminatorAccessInfo(run);
    // An enum discriminator of a type that is not final is checked before its value is used,
    // because the check may work on the discriminator that readDiscriminator converts next.
    if (p->extensibility != MOX_CDR_FINAL_EXTENSIBILITY &&
        p->discriminatorKind == MOX_CDR_TK_ENUM &&
        !MOXXCdrInterpreter_validateUnionEnumDisc(&run.discriminator, run.sample, p, &disc,
                                                  run.options, sai, run.context)) {
        return dataError(run);
    }
    int32_t value = 0;
    // The sample's storage has to be switched to the new branch before the branch's instructions
    // run.
    if (!readDiscriminator(run, &value) || !announceDiscriminator(run, value)) {
        return false;
    }
    const uint32_t branch = MOXXCdrInstructionIndex_findLabel(p->labelIndex, value);
    if (branch == kNone || branch >= p->instructionCount) {
        *end = 0;
        // If the DHEADER body is just as long as the discriminator, the writer sent no branch and
        // the value is accepted. Any other length means branch data this reader does not know, so
        // the options decide. An end of 0 makes plainBody stop in either case.
        if (p->extensibility == MOX_CDR_EXTENSIBLE_EXTENSIBILITY && p->xcdr2 && f.typeHeader &&
            p->discriminatorKind < MOX_XCDR_TCKIND_TABLE_SIZE &&
            f.typeHeaderLength !=
                static_cast<uint32_t>(
                    MOXXCdr_TCKind_g_primitiveCdrSizes[1][p->discriminatorKind]) &&
            !MOXXCdrInterpreter_processUnknownDisc(&run.discriminator, run.sample, p, &disc, sai,
                                                   run.options, run.context)) {
            return dataError(run);
        }
        return true;
    }
    // A branch may have a member header and a collection DHEADER in front. With the branch at 7
    // and headers at 5 and 6, the run goes on at 5 and ends at 8, so it does not fall into the
    // next branch.
    uint32_t start = branch;
    for (int k = 0;
         k < 2 && start > p->discriminatorIndex + 1 && isHeader(p->instructions[start - 1]); ++k) {
        --start;
    }
    *next = start;
    *end = branch + 1;
    return true;
}

// An optional member the data leaves out: what the sample held for it goes,
// so that a sample read over an earlier value shows it absent.
bool releaseAbsent(Run &run, const MOXXCdrInstruction &ins) {
    // Callers pass whichever instruction the data left out; anything that is not an optional
    // member has nothing to release.
    if (ins.memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL || ins.member == nullptr) {
        return true;
    }
    // A directly stored pointer shows cheaply that nothing is held. With an accessor the slot's
    // layout is not assumed, and the release program is asked.
    if (!ins.useSampleAccessor) {
        void *held = nullptr;
        std::memcpy(&held, static_cast<char *>(run.sample) + ins.memberOffsets[run.variant],
                    sizeof held);
        if (held == nullptr) {
            return true;
        }
    }
    MOXXCdrProgram *release =
        sampleProgramOf(run, run.type, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE);
    if (release == nullptr) {
        return true; // a program made without its list
    }
    MOXXCdrSampleProgramContext ctx{};
    ctx.accessorParam = run.context->accessorParam;
    ctx.languageBinding = MOX_XCDR_SAI_FLAG_GENERATED;
    if (!pavo::xcdr::sample::releaseOptionalMember(run.sample, release, ins.member, &ctx)) {
        return dataError(run);
    }
    return true;
}

// The members of a mutable type that one sample's data carried.
class SeenMembers {
  public:
    // Indexes below 512 fit in the object itself, so most bookkeeping needs no heap. Index 600
    // goes to position 88 of the vector, which grows to 89 entries.
    void mark(uint32_t index) {
        if (index < kFixed) {
            fixed_.set(index);
            return;
        }
        if (more_.size() <= index - kFixed) {
            more_.resize(index - kFixed + 1, false);
        }
        more_[index - kFixed] = true;
    }
    // An index beyond the vector's current size was not marked, so it reads as unseen without
    // growing anything.
    bool has(uint32_t index) const {
        return index < kFixed ? fixed_.test(index)
                              : index - kFixed < more_.size() && more_[index - kFixed];
    }

  private:
    static constexpr uint32_t kFixed = 512;
    std::bitset<kFixed> fixed_;
    std::vector<bool> more_;
};

// After a mutable type's members: the optional ones the data left out.
bool releaseUnseen(Run &run, const SeenMembers &seen) {
    const MOXXCdrProgram *p = run.program;
    // Works on instruction indexes, the same ones mutableBody marks. Headers and members that are
    // not optional pass through releaseAbsent unchanged.
    for (uint32_t i = 0; i < p->instructionCount; ++i) {
        if (!seen.has(i) && !releaseAbsent(run, p->instructions[i])) {
            return false;
        }
    }
    return true;
}

// An optional member's header; *next passes over the member when absent.
bool optionalHeader(Run &run, Frame &f, const MOXXCdrInstruction &ins, uint32_t index,
                    uint32_t *next) {
    MOXCdrStream *s = run.stream;
    MOXXCdrProgram *p = run.program;
    // XCDR2 puts one presence byte before an optional member, while XCDR1 wraps it in a parameter
    // header whose length tells whether it is there.
    if (p->xcdr2) {
        if (!hasRoom(s, 1)) {
            return false;
        }
        const char present = *s->currentPosition++;
        if (present == 0) {
            *next = index + 2;
            // A collection member has a DHEADER instruction between the flag and the value. With
            // the flag at 4, DHEADER at 5 and value at 6, next becomes 7 and instruction 6 is
            // released.
            if (index + 1 < p->instructionCount && isHeader(p->instructions[index + 1])) {
                *next = index + 3;
            }
            return *next - 1 >= p->instructionCount ||
                   releaseAbsent(run, p->instructions[*next - 1]);
        }
        return true;
    }
    // This way opens the parameter and leaves its body for the next instruction. It also serves a
    // skipped member whose type has member headers.
    if (ins.opCode == DESER_MEMBER_HEADER || ins.u1.header.memberTypeHasMemberHeaders) {
        uint32_t id = 0, length = 0;
        unsigned char extended = 0, mustUnderstand = 0;
        if (!MOXXCdrStream_deserializeV1ParameterHeader(s, &f.parameterState, &id, &length,
                                                        &extended, &mustUnderstand)) {
            return false;
        }
        // Length 0 marks the member absent. The bounds go back at once, as there is no following
        // instruction after which closeParameter would do it.
        if (length == 0) {
            widen(s, f.parameterState);
            *next = index + 2;
            return index + 1 >= p->instructionCount ||
                   releaseAbsent(run, p->instructions[index + 1]);
        }
        f.parameter = true;
        f.parameterAt = index;
        // Taken while the position is at the start of the body; closeParameter jumps here even
        // when the member was read in part.
        f.parameterEnd = s->currentPosition + length;
        return true;
    }
    // The remaining case, a skipped member without member headers, is passed over together with
    // its header, so the member's own skip instruction is stepped over too.
    if (!MOXXCdrStream_deserializeAndSkipV1ParameterHeader(s, nullptr)) {
        return false;
    }
    *next = index + 2;
    return true;
}

// Runs a final or appendable type's instructions in program order. reached is updated before each
// one so that finish can name the instruction that failed. For a union, end shrinks to the chosen
// branch once the discriminator is read.
bool plainBody(Run &run, Frame &f, const MOXXCdrInstruction **reached, bool *skipped) {
    MOXXCdrProgram *p = run.program;
    MOXXCdrExecutionContext *ctx = run.context;
    bool unionPending = p->discriminatorKind != 0;
    uint32_t end = p->instructionCount;
    for (uint32_t i = 0; i < end;) {
        const MOXXCdrInstruction &ins = p->instructions[i];
        *reached = &ins;
        if (ins.form != kFormNone) {
            // No header opens or closes around it and it reads no discriminator.
            if (!runForm(run, ins) && !runFull(run, f, ins, i, skipped)) {
                return false;
            }
            ++i;
            continue;
        }
        // Tells the reading functions to keep the discriminator's value in the run, where
        // selectBranch picks it up.
        run.readingDiscriminator = unionPending && i == p->discriminatorIndex;
        uint32_t next = i + 1;
        bool ok;
        switch (ins.opCode) {
        case DESER_DHEADER:
            // A base type's members lie inside the derived type's DHEADER, which was read already,
            // so the base's own DHEADER instruction reads nothing.
            ok = ctx->inBaseSlot ? true : readTypeHeader(run, f);
            break;
        case DESER_MEMBER_HEADER:
        case SKIP_MEMBER_HEADER:
            ok = optionalHeader(run, f, ins, i, &next);
            break;
        default:
            ok = runInstruction(run, f, ins, i, skipped);
            break;
        }
        if (!ok) {
            return false;
        }
        // With a DHEADER at 3, the test fails at 3, where the collection was opened, and holds at
        // 4, after the elements.
        if (f.collection && f.collectionAt != i) {
            closeCollection(run, f);
        }
        if (f.parameter && f.parameterAt != i) {
            closeParameter(run, f);
        }
        if (run.readingDiscriminator) {
            run.readingDiscriminator = false;
            unionPending = false;
            // Runs after the headers are closed, so it can replace next and end with the stream
            // back at the type's level.
            if (!selectBranch(run, f, &next, &end)) {
                return false;
            }
        }
        i = next;
    }
    return true;
}

// Members of a mutable type, in the order they were sent, each found by its
// member id.
bool mutableBody(Run &run, Frame &f, const MOXXCdrInstruction **reached, bool *skipped,
                 SeenMembers &seen) {
    MOXXCdrProgram *p = run.program;
    MOXXCdrExecutionContext *ctx = run.context;
    MOXCdrStream *s = run.stream;
    uint32_t first = 0;
    if (p->xcdr2) {
        // In XCDR2 programs instruction 0 is the type's DHEADER, so the base type's instruction,
        // if any, is the next one.
        first = 1;
        if (!ctx->inBaseSlot && !readTypeHeader(run, f)) {
            return false;
        }
    }
    bool unionPending = p->discriminatorKind != 0;
    uint32_t selected = kNone;
    uint32_t cursor = 0;
    if (p->hasBase && first < p->instructionCount) {
        // The base type's program reads the whole member list first.
        const MOXXCdrStreamState saved = bounds(s);
        char *start = s->currentPosition;
        // Without keepBaseSentinel the base reads within bounds of its own and the stream then
        // returns to the start, so the loop below meets the same member list again for this type's
        // members. With it, the loop goes on where the base stopped.
        if (!p->keepBaseSentinel) {
            pavo::cdr::narrow(s, pavo::cdr::lengthLeft(s));
        }
        *reached = &p->instructions[first];
        if (!runInstruction(run, f, p->instructions[first], first, skipped)) {
            return false;
        }
        if (!p->keepBaseSentinel) {
            setBounds(s, saved);
            s->currentPosition = start;
        }
    }
    // Gives the stream back the bounds it had before the member header. Callers set the position
    // to the member's end first.
    const auto closeMember = [&](const MOXXCdrStreamState &member) {
        if (p->xcdr2) {
            setBounds(s, member);
        } else {
            widen(s, member);
        }
    };
    for (;;) {
        MOXXCdrStreamState member{};
        uint32_t id = 0, length = 0;
        unsigned char mustUnderstand = 0, extended = 0;
        const int got = p->xcdr2 ? readMemberHeader(s, &member, &id, &length, &mustUnderstand)
                                 : MOXXCdrStream_deserializeV1ParameterHeader(
                                       s, &member, &id, &length, &extended, &mustUnderstand);
        // An XCDR2 list has no end mark, so the loop normally ends here when no further header
        // fits. finish then finds nothing but padding left and reports success.
        if (!got) {
            return false;
        }
        // Computed before the member is read, so every path can move to the next header whatever
        // the member's instructions consumed.
        char *memberEnd = s->currentPosition + length;
        // XCDR1 lists end with a sentinel, the one way this loop returns true.
        if (!p->xcdr2 && id == MOX_XCDR_PID_SENTINEL) {
            closeMember(member);
            return true;
        }
        const uint32_t index = findMemberIdFrom(p->memberIdIndex, id, &cursor);
        if (index == kNone || index >= p->instructionCount) {
            // The length in the header is enough to pass over a member that this reader does not
            // know.
            s->currentPosition = memberEnd;
            closeMember(member);
            if (unionPending) {
                const MOXXCdrInstruction &disc = p->instructions[p->discriminatorIndex];
                // No discriminator has been read yet, so the record is pointed at the
                // discriminator's place in the sample and the policy in the options decides what
                // becomes of the union.
                run.discriminator = ValueRecord{};
                run.discriminator.value.storage =
                    static_cast<char *>(run.sample) + disc.memberOffsets[run.variant];
                if (!MOXXCdrInterpreter_processUnknownDisc(&run.discriminator, run.sample, p, &disc,
                                                           discriminatorAccessInfo(run),
                                                           run.options, ctx)) {
                    return dataError(run);
                }
            } else if (mustUnderstand) {
                // The writer marked the member as one a reader must not ignore, so the whole
                // sample is refused and the log gets the type's name and the member id.
                MOXXCdrLogParam params[2] = {};
                params[0].kind = MOX_XCDR_LOG_PARAM_STRING;
                params[0].stringValue =
                    run.type != nullptr && run.type->name != nullptr ? run.type->name : "";
                params[1].kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
                params[1].unsignedValue = id;
                MOXXCdrLog_logWithParams(kFile, "MOXXCdrInterpreter_fullDeserializeSample",
                                         __LINE__, MOX_XCDR_LOG_LEVEL_ERROR,
                                         kKindUnknownParameterId, 2, params);
                return dataError(run);
            }
            continue;
        }
        const MOXXCdrInstruction &ins = p->instructions[index];
        // Marked by instruction index, so releaseUnseen keeps the value that is about to be read.
        seen.mark(index);
        if (ins.form != kFormNone) {
            // Not a union's, and no collection DHEADER comes before it.
            *reached = &ins;
            if (!runForm(run, ins) && !runFull(run, f, ins, index, skipped)) {
                return false;
            }
            s->currentPosition = memberEnd;
            closeMember(member);
            continue;
        }
        // A branch before its discriminator, or one the discriminator does not
        // select, would be read over the storage of another branch.
        if (p->discriminatorKind != 0 && index != p->discriminatorIndex &&
            (unionPending || index != selected)) {
            return dataError(run);
        }
        // The index leads to the value's instruction. A collection DHEADER directly before it has
        // to run first: for index 6 with the DHEADER at 5, both 5 and 6 run.
        uint32_t j = index > 0 && p->instructions[index - 1].opCode == DESER_COLLECTION_DHEADER
                         ? index - 1
                         : index;
        for (; j <= index; ++j) {
            *reached = &p->instructions[j];
            run.readingDiscriminator = unionPending && j == p->discriminatorIndex;
            if (!runInstruction(run, f, p->instructions[j], j, skipped)) {
                return false;
            }
        }
        // closeCollection is not needed, since the next two lines set both the position and the
        // bounds from the member itself.
        f.collection = false;
        s->currentPosition = memberEnd;
        closeMember(member);
        // Still holds the value for the last instruction run, the one at index. The value is
        // examined with the member closed, and unionPending then lets a branch be read.
        if (run.readingDiscriminator) {
            run.readingDiscriminator = false;
            unionPending = false;
            const MOXXCdrInstruction &disc = p->instructions[p->discriminatorIndex];
            int32_t value = 0;
            if (p->discriminatorKind == MOX_CDR_TK_ENUM &&
                !MOXXCdrInterpreter_validateUnionEnumDisc(&run.discriminator, run.sample, p, &disc,
                                                          run.options, discriminatorAccessInfo(run),
                                                          ctx)) {
                return dataError(run);
            }
            if (!readDiscriminator(run, &value) || !announceDiscriminator(run, value)) {
                return false;
            }
            // Later members are compared with this. kNone matches no index, so a value without a
            // branch allows no branch data.
            selected = branchOf(run, value);
        }
    }
}

// The common exit: truncated data is accepted for a type that is not final
// when only padding is left; everything else fails and is reported.
int finish(Run &run, Frame &f, bool ok, const MOXXCdrInstruction *reached, bool skipped,
           const char *function, bool alwaysReport) {
    // Must follow every enter, a refused one included, as it undoes the depth count and the
    // narrowed bounds.
    MOXXCdrExecutionContext *ctx = run.context;
    if (!ok) {
        toTypeLevel(run, f);
        // Padding to the next 4-byte boundary of the type's level.
        const uint64_t padding =
            pavo::paddingFor(static_cast<uint64_t>(pavo::cdr::used(run.stream)), 4);
        if (ctx->endOfData && run.program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY &&
            run.stream->currentPosition >= run.stream->buffer && bytesLeft(run.stream) <= padding) {
            ok = true;
        } else {
            // Cleared so that the enclosing runs see a data error. Otherwise an outer appendable
            // type might accept a nested failure as harmless truncation.
            ctx->endOfData = 0;
            if (ctx->logErrors && (reached != nullptr || alwaysReport)) {
                report(run, reached, skipped, function);
            }
        }
    }
    // Runs on success and failure alike. For a type with a DHEADER it also moves past the whole
    // body, so accepted truncated data leaves the stream at the next value.
    leave(run, f);
    --ctx->depth;
    return ok ? 1 : 0;
}

bool enter(Run &run, void *sample, MOXCdrStream *stream, MOXCdrTypeCode *type,
           MOXXCdrProgram *program, const MOXXCdrDeserializationOptions *options,
           MOXXCdrExecutionContext *context) {
    // Starts from a blank run, so no failure code or discriminator from an earlier use carries
    // over.
    run = Run{};
    run.sample = sample;
    run.stream = stream;
    run.type = type != nullptr ? type : program->typeCode;
    run.program = program;
    run.options = options;
    run.context = context;
    // Starts on the assumption that a failure would be missing data; finish accepts truncation
    // only while this still holds.
    context->endOfData = 1;
    ++context->depth;
    // Limits recursion through nested types. The count was already raised, and finish lowers it
    // again after this refusal.
    if (context->depth > MOX_XCDR_DESERIALIZE_MAX_DEPTH) {
        return dataError(run);
    }
    return true;
}

// A fast program that is only a DHEADER and runs of primitives folded into
// bytes, read without a run of its own: nothing is checked after a copy, so
// a sample that fits is read exactly as the run reads it. Anything else, or
// anything that does not fit, puts the stream back and returns false for the
// run to read the same bytes again, to the same places, with its own checks
// and reports.
bool isPlainByteRun(const MOXXCdrInstruction &ins) {
    // Used for instructions that have no planned form. Range checks, accessors and pointer members
    // need work beyond a copy, and a size other than 1 means the value was not folded into bytes.
    if (ins.opCode != DESER_PRIMITIVE || ins.primitiveSize != 1 || ins.checkRange ||
        ins.useSampleAccessor || ins.memberKind != MOX_XCDR_MEMBER_KIND_PLAIN) {
        return false;
    }
    const auto *sai =
        ins.memberTc != nullptr
            ? static_cast<const MOXXCdrSampleAccessInfo *>(ins.memberTc->sampleAccessInfo)
            : nullptr;
    // A type with its own setter must receive values through it, so its bytes cannot be copied
    // straight into the sample.
    return sai == nullptr || sai->setMemberValue == nullptr;
}

bool readPlain(void *sample, MOXCdrStream *s, const MOXXCdrProgram *p,
               const MOXXCdrExecutionContext *ctx) {
    // No run is entered here, so depth is not raised. Testing with >= refuses the same nesting
    // that enter would refuse after its increment.
    if (ctx->depth >= MOX_XCDR_DESERIALIZE_MAX_DEPTH) {
        return false;
    }
    const MOXXCdrStreamState entry = bounds(s);
    char *const start = s->currentPosition;
    char *bodyEnd = nullptr;
    // Callers make sure the program has at least one instruction, because the first opcode is
    // looked at before the loop tests the count.
    const MOXXCdrInstruction *ins = p->instructions;
    const MOXXCdrInstruction *const last = ins + p->instructionCount;
    if (ins->opCode == DESER_DHEADER && !ctx->inBaseSlot) {
        if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
            return false;
        }
        const uint32_t length = pavo::load<uint32_t>(
            reinterpret_cast<const unsigned char *>(s->currentPosition), pavo::cdr::order(s));
        s->currentPosition += 4;
        if (length > bytesLeft(s)) {
            s->currentPosition = start;
            return false;
        }
        bodyEnd = s->currentPosition + length;
        pavo::cdr::narrow(s, length);
        ++ins;
    }
    for (; ins != last; ++ins) {
        // The count has meaning for primitive instructions alone; the condition below tests the
        // form or the opcode before it uses n.
        const uint32_t n = ins->u2.primitive.byteCount;
        if ((ins->form != kFormDesBytes && !isPlainByteRun(*ins)) ||
            (ins->mustAlign && !pavo::cdr::align(s, ins->u3.primitiveAlignment)) ||
            !hasRoom(s, n)) {
            setBounds(s, entry);
            s->currentPosition = start;
            return false;
        }
        // Bytes may reach the sample before a later instruction fails. The run that follows writes
        // the same offsets again.
        copyValueBytes(static_cast<char *>(sample) + ins->memberOffsets[0], s->currentPosition, n);
        s->currentPosition += n;
    }
    setBounds(s, entry);
    // Goes to the end given by the DHEADER, so trailing members of a longer version of the type
    // are passed over.
    if (bodyEnd != nullptr) {
        s->currentPosition = bodyEnd;
    }
    return true;
}

} // namespace

// Reads one element at a place the caller has found. The type's own hook comes first, then the
// plain copy, then a fast or full run. It leaves inBaseSlot changed, so callers that go on with
// their own members must restore it.
bool deserializeNested(Run &run, const MOXXCdrInstruction &ins, void *element) {
    MOXXCdrExecutionContext *ctx = run.context;
    MOXXCdrProgram *nested = ins.u2.program;
    ctx->currentProgram = nested;
    // For a sequence memberTc is not the element's type, so the type comes from the nested
    // program.
    ctx->currentTypeCode = nested != nullptr && (ins.opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT)
                               ? nested->typeCode
                               : ins.memberTc;
    ctx->inBaseSlot = ins.u3.isBaseSlot;
    const auto *info = static_cast<const MOXXCdrTypePluginInfo *>(ins.u1.typePluginInfo);
    MOXXCdrTypePluginFunction own = nullptr;
    if (info != nullptr) {
        own = ctx->keyMode ? info->deserializeKey : info->deserialize;
    }
    if (own != nullptr) {
        // Encapsulation is turned off and the sample turned on, since a nested value has no
        // encapsulation header of its own.
        if (!pluginFunction<DeserializeFunction>(own)(ctx->endpointData, element, run.stream, 0, 1,
                                                      ctx->endpointPluginQos)) {
            return dataError(run);
        }
        return true;
    }
    if (nested == nullptr) {
        return dataError(run);
    }
    // Fast programs may copy several values as one block of bytes, which works only if the data
    // has this machine's byte order.
    if (nested->isFast && !run.stream->needByteSwap && nested->instructionCount != 0 &&
        readPlain(element, run.stream, nested, ctx)) {
        ctx->endOfData = 1;
        return true;
    }
    // A false from readPlain does not fail the element: the chosen run reads it again from the
    // same place and reports what is wrong.
    const int ok = nested->isFast && !run.stream->needByteSwap
                       ? MOXXCdrInterpreter_fastDeserializeSample(
                             element, run.stream, ctx->currentTypeCode, nested, run.options, ctx)
                       : MOXXCdrInterpreter_fullDeserializeSample(
                             element, run.stream, ctx->currentTypeCode, nested, run.options, ctx);
    return ok != 0;
}

} // namespace pavo::xcdr::deser

using namespace pavo::xcdr::deser;

extern "C" {

int MOXXCdrInterpreter_fastDeserializeSample(void *sample, struct MOXCdrStream *stream,
                                             struct MOXCdrTypeCode *type,
                                             struct MOXXCdrProgram *program,
                                             const struct MOXXCdrDeserializationOptions *options,
                                             struct MOXXCdrExecutionContext *context) {
    // The common case ends here without setting up a run. If it does not fit, the loop below
    // starts over from the first instruction.
    if (program->instructionCount != 0 && readPlain(sample, stream, program, context)) {
        context->endOfData = 1;
        return 1;
    }
    Run run;
    Frame f;
    f.entry = bounds(stream);
    const MOXXCdrInstruction *reached = nullptr;
    bool skipped = false;
    bool ok = enter(run, sample, stream, type, program, options, context);
    // Handles the few opcodes that a fast program may hold and treats others as a data error.
    // Optional members, unions and nested types belong to the full run.
    for (uint32_t i = 0; ok && i < program->instructionCount; ++i) {
        const MOXXCdrInstruction &ins = program->instructions[i];
        reached = &ins;
        switch (ins.opCode) {
        case DESER_DHEADER:
            ok = context->inBaseSlot ? true : readTypeHeader(run, f);
            break;
        case DESER_COLLECTION_DHEADER:
            ok = openCollection(run, f, i);
            break;
        case DESER_PRIMITIVE:
            ok = deserializePrimitive(run, ins);
            break;
        case DESER_PRIMITIVE_SEQ:
            ok = deserializePrimitiveSeq(run, ins);
            break;
        case SKIP_PRIMITIVE:
            ok = skipPrimitive(run, ins);
            skipped = !ok;
            break;
        case SKIP_PRIMITIVE_SEQ:
            // After a DHEADER the skip needs no reading, as closeCollection moves to the end of
            // the body.
            ok = (f.collection && f.collectionAt + 1 == i) || skipMember(run, ins);
            skipped = !ok;
            break;
        default:
            ok = dataError(run);
            break;
        }
        if (ok && f.collection && f.collectionAt != i) {
            closeCollection(run, f);
        }
    }
    return finish(run, f, ok, reached, skipped, "MOXXCdrInterpreter_fastDeserializeSample", true);
}

int MOXXCdrInterpreter_fullDeserializeSample(void *sample, struct MOXCdrStream *stream,
                                             struct MOXCdrTypeCode *type,
                                             struct MOXXCdrProgram *program,
                                             const struct MOXXCdrDeserializationOptions *options,
                                             struct MOXXCdrExecutionContext *context) {
    Run run;
    Frame f;
    f.entry = bounds(stream);
    const MOXXCdrInstruction *reached = nullptr;
    bool skipped = false;
    bool ok = enter(run, sample, stream, type, program, options, context);
    if (ok) {
        // Picks the column of memberOffsets that fits the sample's address. A sample at address
        // 1002 uses column 2, and programs without this dependence use column 0.
        run.variant = program->offsetsDependOnAlignment
                          ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sample) % 4)
                          : 0;
        const MOXXCdrTypePluginInfo *info = pluginInfo(run.type);
        // Guarantees announceDiscriminator a type with the hook before it calls it.
        run.captureDiscriminator = program->discriminatorKind != 0 && info != nullptr &&
                                   info->initializeWithType != nullptr;
        if (program->memberIdIndex != nullptr) {
            SeenMembers seen;
            ok = mutableBody(run, f, &reached, &skipped, seen);
            const int result = finish(run, f, ok, reached, skipped,
                                      "MOXXCdrInterpreter_fullDeserializeSample", false);
            // Runs after finish and only for a sample that was read. A union is left out, because
            // its branches share storage and the ones not sent are not separate values. If a
            // release fails the result becomes 0.
            return result != 0 && program->discriminatorKind == 0 && !releaseUnseen(run, seen)
                       ? 0
                       : result;
        }
        ok = plainBody(run, f, &reached, &skipped);
    }
    return finish(run, f, ok, reached, skipped, "MOXXCdrInterpreter_fullDeserializeSample", false);
}

int MOXXCdrInterpreter_deserializeSampleWithEncapsulation(
    struct MOXXCdrInterpreterPrograms *programs, void *sample, struct MOXCdrStream *stream,
    const struct MOXXCdrDeserializationOptions *options) {
    MOXXCdrExecutionContext context = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(1);
    // Checks the 4 header bytes first, then lets the header set the stream's byte order and
    // encapsulation kind, which the choice of program depends on.
    if (programs == nullptr || stream == nullptr || !hasRoom(stream, 4) ||
        !MOXXCdrStream_deserializeAndSetCdrEncapsulation(stream)) {
        return 0;
    }
    const uint16_t id = stream->encapsulationKind;
    // The low bit of the id selects little endian; the range test on the next lines selects the
    // XCDR2 programs.
    const int little = id & 1;
    const int xcdr2 =
        id >= MOX_XCDR_ENCAPSULATION_ID_CDR2_BE && id <= MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_LE;
    MOXXCdrProgram *program = programs->deserializePrograms[little][xcdr2][0];
    if (program == nullptr) {
        MOXXCdrLogParam p{};
        p.kind = MOX_XCDR_LOG_PARAM_STRING;
        p.stringValue = "deserialize program";
        MOXXCdrLog_logWithParams(kFile, "MOXXCdrInterpreter_deserializeSampleWithEncapsulation",
                                 __LINE__, MOX_XCDR_LOG_LEVEL_ERROR, kKindGetFailure, 1, &p);
        return 0;
    }
    MOXCdrTypeCode *type = programs->typeCode != nullptr ? programs->typeCode : program->typeCode;
    const MOXXCdrTypePluginInfo *info = pluginInfo(type);
    const MOXXCdrSampleAccessInfo *sai = accessInfo(type);
    // Data for a type that is not final may lack members, so the sample is initialized first and
    // those members keep initial values. A type without plugin info is not initialized here.
    const bool initialize = program->extensibility != MOX_CDR_FINAL_EXTENSIBILITY ||
                            (sai != nullptr && (sai->flags == 7 || sai->flags == 8));
    if (info != nullptr && initialize) {
        if (info->initializeSample != nullptr) {
            if (!info->initializeSample(sample, 0, 0)) {
                return 0;
            }
        } else if (info->initializeWithType != nullptr &&
                   !pluginFunction<InitializeWithType>(info->initializeWithType)(
                       sample, type, nullptr, 0, nullptr)) {
            return 0;
        }
    }
    // The body aligns from its own start, as every peer writes it.
    char *const callerBase = stream->alignBase;
    // Saved and restored around the run, so a caller that reads on afterwards aligns as it did
    // before. No return lies between the two.
    stream->alignBase = stream->currentPosition;
    const int ok = program->isFast && !stream->needByteSwap
                       ? MOXXCdrInterpreter_fastDeserializeSample(sample, stream, type, program,
                                                                  options, &context)
                       : MOXXCdrInterpreter_fullDeserializeSample(sample, stream, type, program,
                                                                  options, &context);
    stream->alignBase = callerBase;
    return ok;
}

// Reads with a program and a context that the caller supplies and can reuse. It does not
// initialize the sample, so members missing from the data keep what the caller put there.
int MOXXCdrInterpreter_deserializeSampleWithEncapsulationInContext(
    void *sample, struct MOXCdrStream *stream, struct MOXXCdrProgram *program,
    const struct MOXXCdrDeserializationOptions *options, struct MOXXCdrExecutionContext *context) {
    if (stream == nullptr || program == nullptr || context == nullptr ||
        !pavo::xcdr::readEncapsulationHeader(stream)) {
        return 0;
    }
    // The body aligns from its own start, as every peer writes it.
    char *const callerBase = stream->alignBase;
    stream->alignBase = stream->currentPosition;
    // A reused context can hold values from an earlier sample. readPlain looks at inBaseSlot and
    // depth, so both have to be reset before it is tried.
    context->inBaseSlot = 0;
    context->endOfData = 1;
    context->depth = 0;
    const bool fast = program->isFast && !stream->needByteSwap;
    int ok = 0;
    if (fast && program->instructionCount != 0 &&
        pavo::xcdr::deser::readPlain(sample, stream, program, context)) {
        // What the fast executor does first, here in the same frame; plain
        // bytes need no more of the context.
        ok = 1;
    } else {
        // Needed by the fast and full runs; a plain copy does not look at these fields.
        context->currentProgram = program;
        context->currentTypeCode = program->typeCode;
        context->sizeStream = nullptr;
        ok = fast ? MOXXCdrInterpreter_fastDeserializeSample(sample, stream, program->typeCode,
                                                             program, options, context)
                  : MOXXCdrInterpreter_fullDeserializeSample(sample, stream, program->typeCode,
                                                             program, options, context);
    }
    stream->alignBase = callerBase;
    // Cleared on success and failure, so the context does not keep a pointer to a program that may
    // not outlive this call.
    context->currentProgram = nullptr;
    return ok != 0 ? 1 : 0;
}

int MOXXCdrInterpreter_deserializeFromCdrBuffer(struct MOXXCdrInterpreterPrograms *programs,
                                                void *sample, char *buffer, uint32_t length) {
    const uint32_t mask = MOXXCdrInterpreter_getGlobalXtypeComplianceMask();
    MOXXCdrDeserializationOptions options{};
    // Bit 0x20 allows unknown discriminators and 0x40 then chooses how. A mask of 0x20 gives
    // accept, 0x60 gives default, and 0x40 alone still gives reject.
    options.useDefaultForUnknownEnumerator = (mask & 0x10) != 0 ? 1 : 0;
    options.unknownDiscriminatorPolicy = (mask & 0x20) == 0   ? MOX_XCDR_UNKNOWN_DISC_POLICY_REJECT
                                         : (mask & 0x40) != 0 ? MOX_XCDR_UNKNOWN_DISC_POLICY_DEFAULT
                                                              : MOX_XCDR_UNKNOWN_DISC_POLICY_ACCEPT;
    MOXCdrStream stream;
    std::memset(&stream, 0, sizeof(stream));
    MOXXCdrStream_initWithBuffer(&stream, buffer, length);
    return MOXXCdrInterpreter_deserializeSampleWithEncapsulation(programs, sample, &stream,
                                                                 &options);
}

} // extern "C"

namespace pavo::xcdr {

// Marks the instructions that runForm can handle. The form is a shortcut alone: an instruction
// without one still goes through runFull.
void planDeserializeProgram(MOXXCdrProgram *p) {
    using namespace deser;
    // The short forms use memberOffsets[0] and pay no attention to discriminators, so programs
    // with alignment-dependent offsets and unions are left unplanned.
    if (p == nullptr || p->instructions == nullptr ||
        p->kind != MOX_XCDR_PROGRAM_KIND_DESERIALIZE || p->offsetsDependOnAlignment ||
        p->discriminatorKind != 0) {
        return;
    }
    for (uint32_t i = 0; i < p->instructionCount; ++i) {
        MOXXCdrInstruction &in = p->instructions[i];
        // Each break below keeps this value, so an instruction needs to meet every condition to
        // get a form.
        in.form = kFormNone;
        // A value behind one of these headers needs its collection or parameter closed afterwards,
        // which the form branch in plainBody does not do.
        if (i > 0 && (p->instructions[i - 1].opCode == DESER_COLLECTION_DHEADER ||
                      p->instructions[i - 1].opCode == DESER_MEMBER_HEADER ||
                      p->instructions[i - 1].opCode == SKIP_MEMBER_HEADER)) {
            continue;
        }
        const MOXXCdrSampleAccessInfo *sai = accessInfo(in.memberTc);
        // Optional and external members are reached through pointers or accessors, while these
        // forms write straight into the sample.
        const bool plain = in.memberKind == MOX_XCDR_MEMBER_KIND_PLAIN && !in.useSampleAccessor;
        switch (in.opCode) {
        case DESER_PRIMITIVE:
            if (!plain || in.checkRange || (sai != nullptr && sai->setMemberValue != nullptr)) {
                break;
            }
            // Size 1 means the run is already counted in bytes, so one copy of byteCount does it.
            // A single 4-byte value with an enum type gets the enumerator lookup instead.
            if (in.primitiveSize == 1) {
                in.form = kFormDesBytes;
            } else if (in.primitiveSize == 4 && in.elementCount == 1 && in.u1.enumTc != nullptr &&
                       in.u2.primitive.primitiveKind != MOX_CDR_TK_WCHAR) {
                in.form = kFormDesEnum;
            }
            break;
        case DESER_STRING:
            if (isPlainStringMember(in)) {
                in.form = kFormDesString;
            }
            break;
        case DESER_PRIMITIVE_SEQ:
            if (isPlainPrimitiveSeq(in)) {
                in.form = kFormDesPlainSeq;
            }
            break;
        case DESER_COMPLEX:
            // One inline element with a program of its own. Whether that program really is plain
            // is decided at run time by readNestedPlain, since byte order and hooks matter too.
            if (plain && in.elementCount == 1 && in.u2.program != nullptr) {
                in.form = kFormDesNested;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace pavo::xcdr
