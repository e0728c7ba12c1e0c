// Serialized sizes by program: the exact size of a sample and the maximum and
// minimum size of a type, measured by moving a stream that has no buffer over
// the same alignments, headers and values that serialization writes.
#include "InstructionIndex.h"
#include "MemberLayout.h"
#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_size.h"
#include "xcdr/xcdr_stream.h"

#include <cstring>

#include "interpreter/TypePluginProgramSize.h"

namespace {

// Exact measures a given sample; Max and Min work from the type alone, so their frames carry a
// NULL sample and must not reach code that reads member values.
enum class Mode { Exact, Max, Min };
// Saturated is a result, not an error: compute turns it into the saturated size and returns 1,
// while Failed makes it return 0. Ok means the stream stands just past what was measured.
enum class Status { Ok, Failed, Saturated };

// Marks two things: a frame with no member header left to close, and a label lookup that found no
// member. It can't collide with a real instruction index as long as programs stay shorter than
// this value.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint64_t kSaturated = MOX_XCDR_SIZE_SATURATED;
// The exact size gives up measuring once this far: the result saturates anyway.
constexpr uint64_t kExactLimit = uint64_t{1} << 31;
// Nesting of type programs met by the maximum and minimum; only a type that
// contains itself goes deeper, and such a type has no finite bound.
constexpr uint32_t kDepthLimit = MOX_CDR_TYPECODE_MAX_DEPTH;
// Both masks are tested against the program's xtypesComplianceMask: the first sets the padding
// flag when an XCDR1 member header is finished, the second decides whether a union that selects no
// member still has a sentinel.
constexpr uint32_t kMaskPadParameters = 0x4;
constexpr uint32_t kMaskUnionSentinel = 0x80;

constexpr const char *kExactName = "MOXXCdrInterpreter_getSerSampleSize";
constexpr const char *kMaxName = "MOXXCdrInterpreter_getSerSampleMaxSize";
constexpr const char *kMinName = "MOXXCdrInterpreter_getSerSampleMinSize";
constexpr const char *kStringName = "MOXXCdrInterpreter_skipStringFromSample";

// Stands in for a missing instruction in failure reports.
const MOXXCdrInstruction kNoInstruction{};

// Passed by const reference to every step, nested types included, but the stream and context
// behind its pointers do change. All nested walks of one computation therefore move the same
// position.
struct Run {
    Mode mode;
    MOXXCdrExecutionContext *ctx;
    MOXCdrStream *stream;
    const char *start; // where the outermost computation began
    const char *function;
};

// The state of one program run; nested types run with their own.
struct Frame {
    const MOXXCdrProgram *p;
    const MOXCdrTypeCode *tc;
    const unsigned char *sample;
    // Index of the instruction being run. Header and union steps move it themselves, so runFrame
    // must read it again after execute rather than keep a copy.
    uint32_t i;
    uint32_t end;
    // Index of the data instruction that completes the open member header, or kNone. runFrame
    // closes the header once that instruction has run.
    uint32_t memberEnd;
    // True until the discriminator has run. runFrame then clears it before choosing members, so
    // the choice is made once per frame.
    bool unionPending;
    // Measuring one union member of the maximum or minimum: closing it ends the sub-run.
    bool measuringMember;
    // The header form chosen on opening, kept with v1State because closeMember must finish the
    // header in the same form it was started.
    unsigned char v1Extended;
    MOXXCdrStreamState v1State;
    // The discriminator as serialization would read it (exact size only).
    MOXXCdrMemberValuePointer disc;
    // Passed on to the discriminator's conversion in selectMember, together with disc; primitive
    // sets the two together.
    bool discInline;
};

const MOXXCdrSampleAccessInfo *saiOf(const MOXCdrTypeCode *tc) {
    return tc != nullptr ? static_cast<const MOXXCdrSampleAccessInfo *>(tc->sampleAccessInfo)
                         : nullptr;
}

unsigned char opCategory(unsigned char op) {
    return op & MOX_XCDR_OPCODE_CATEGORY_MASK;
}

bool isHeader(unsigned char op) {
    const unsigned char c = opCategory(op);
    return c == MOX_XCDR_CATEGORY_DHEADER || c == MOX_XCDR_CATEGORY_MEMBER_HEADER ||
           c == MOX_XCDR_CATEGORY_SENTINEL_HEADER || c == MOX_XCDR_CATEGORY_COLLECTION_DHEADER;
}

// A data error clears endOfData; a move the stream cannot make, or a nested
// failure already reported inside, leaves it as it is.
void report(const Run &run, const MOXCdrTypeCode *tc, const MOXXCdrInstruction *in, uint32_t code,
            uint32_t value, const char *function, int line, bool dataError = true) {
    // compute sets endOfData to 1 before the walk, so after a failed call 0 means that a data
    // error was reported and 1 that only stream moves failed.
    if (dataError) {
        run.ctx->endOfData = 0;
    }
    MOXXCdrLogParam offending{};
    offending.kind = MOX_XCDR_LOG_PARAM_UNSIGNED;
    offending.unsignedValue = value;
    MOXXCdrInterpreter_logSkipError(tc, in != nullptr ? in : &kNoInstruction, code, &offending,
                                    function != nullptr ? function : run.function, line);
}

// A comma expression, so it can stand in a return, an assignment or a conditional. It is a macro
// so that __LINE__ names the place that failed, not a shared helper.
#define SIZE_FAIL(run, frame, in, code, value)                                                     \
    (report((run), (frame).tc, (in), (code), (value), nullptr, __LINE__), Status::Failed)

// A move the virtual stream cannot make: the maximum saturates, the others fail.
#define SIZE_NO_ROOM(run, frame, in)                                                               \
    ((run).mode == Mode::Max                                                                       \
         ? Status::Saturated                                                                       \
         : (report((run), (frame).tc, (in), 26, 0, nullptr, __LINE__, false), Status::Failed))

bool align(const Run &run, uint32_t alignment) {
    return pavo::cdr::align(run.stream, alignment);
}

bool advance(const Run &run, uint64_t bytes) {
    return pavo::cdr::skip(run.stream, bytes);
}

// Padding must come before the bytes: from offset 5, a 4-byte value aligned to 4 pads to 8 and
// ends at 12. When the alignment fails, the short circuit leaves the bytes uncounted.
bool alignAndAdvance(const Run &run, uint32_t alignment, uint64_t bytes) {
    return align(run, alignment) && advance(run, bytes);
}

// Measures from run.start, which nested walks share, so many small nested values add up to the
// limit just as one large value does. Max and Min never stop here; they rely on the stream
// refusing a move and on the depth limit.
bool overExactLimit(const Run &run) {
    return run.mode == Mode::Exact &&
           static_cast<uint64_t>(run.stream->currentPosition - run.start) >= kExactLimit;
}

// Where member offsets depend on how the container is aligned, its address modulo 4 picks the
// offset table entry: a container at 0x1006 uses entry 2. Other programs use entry 0.
uint32_t variantOf(const MOXXCdrProgram *p, const void *container) {
    return p->offsetsDependOnAlignment
               ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(container) % 4)
               : 0;
}

// Without a getter in the program, the slot itself holds a plain pointer. Either way the result
// may be NULL and callers must test it.
void *externalPointer(const MOXXCdrProgram *p, void *slot) {
    return p->getExternalPointer != nullptr ? p->getExternalPointer(slot)
                                            : *static_cast<void **>(slot);
}

void *accessorParam(const Run &run) {
    return reinterpret_cast<void *>(run.ctx->accessorParam);
}

// Distance between neighbouring external slots of an array; a program that gives no size gets 8
// bytes, one 64-bit pointer.
uint32_t externalStride(const MOXXCdrProgram *p) {
    return p->externalPointerSize != 0 ? p->externalPointerSize : 8;
}

// Runs count equal elements; the maximum and minimum count whole cycles of the
// alignment phase at once.
template <typename F>
Status repeat(const Run &run, Frame &f, const MOXXCdrInstruction *in, uint32_t count, F &&one) {
    // Elements of a sample may differ in size, so Exact visits each one. The limit is tested after
    // every element, which stops a huge array early. A count of zero in this mode leaves the
    // stream where it is.
    if (count == 1 || run.mode == Mode::Exact) {
        for (uint32_t j = 0; j < count; ++j) {
            const Status s = one(j);
            if (s != Status::Ok) {
                return s;
            }
            if (overExactLimit(run)) {
                return Status::Saturated;
            }
        }
        return Status::Ok;
    }
    // For Max and Min an element's size depends only on its starting alignment, so the pattern
    // repeats. A minimum narrow string takes 9 bytes: from an aligned start, 1000 of them begin at
    // 0, 12, 24 and so on, and end at 999 * 12 + 9 = 11997.
    MOXXCdrArraySizeIterator it{};
    // The initialiser leaves zeros here, so every phase has to be set to -1 before the first call
    // to next.
    for (int32_t &phase : it.phaseIndex) {
        phase = -1;
    }
    for (;;) {
        unsigned char done = 0;
        if (!MOXXCdrArraySizeIterator_next(&it, run.stream, &done, count)) {
            return SIZE_NO_ROOM(run, f, in);
        }
        if (done) {
            return Status::Ok;
        }
        const Status s = one(it.elementIndex);
        if (s != Status::Ok) {
            return s;
        }
    }
}

// ---- member values (exact size) ----

// The address of a member's value by the member address rules; NULL for an
// absent member. *failureCode is set when an external slot resolves to NULL.
void *memberValue(const Run &run, const Frame &f, const MOXXCdrInstruction *in,
                  uint32_t elementIndex, uint32_t *length, MOXXCdrMemberValuePointer *result,
                  uint32_t *failureCode) {
    auto *container = const_cast<unsigned char *>(f.sample);
    const uint32_t offset = in->memberOffsets[variantOf(f.p, container)];
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    // The accessor takes precedence over the member kind. A NULL from it sets no failureCode, so
    // callers that need the value report their general code 26 instead of 44.
    if (in->useSampleAccessor && sai != nullptr && sai->getMemberValuePointer != nullptr) {
        MOXXCdrMemberValuePointer r{};
        // Gives the accessor somewhere to store a length even when the caller has no use for one.
        uint32_t dummy = 0;
        sai->getMemberValuePointer(&r, container, length != nullptr ? length : &dummy, offset,
                                   elementIndex, in->memberTc, in->member, 0, accessorParam(run));
        if (result != nullptr) {
            *result = r;
        }
        return r.isNull ? nullptr : r.value;
    }
    unsigned char *slot = container + offset;
    switch (in->memberKind) {
    // An optional member's slot holds a pointer to the value, and NULL simply means absent. The
    // caller decides whether that is a failure.
    case MOX_XCDR_MEMBER_KIND_OPTIONAL:
        return *reinterpret_cast<void **>(slot);
    case MOX_XCDR_MEMBER_KIND_EXTERNAL: {
        // Each element of an external array has a pointer slot of its own: with a stride of 8,
        // element 2 is read from offset + 16. The product is formed in 64 bits so a large index
        // can't wrap.
        void *value = externalPointer(f.p, slot + uint64_t{elementIndex} * externalStride(f.p));
        if (value == nullptr) {
            *failureCode = 44;
        }
        return value;
    }
    default:
        // A plain value lies in the container itself. elementIndex plays no part here, so the
        // caller must step through the elements of an array on its own.
        return slot;
    }
}

// Used by memberHeader in Exact mode before any bytes are counted, because an absent member
// changes which header is written. Members of other kinds count as present even if a pointer
// behind them later turns out to be NULL.
bool isPresent(const Run &run, const Frame &f, const MOXXCdrInstruction *data) {
    if (data->memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        return true;
    }
    auto *container = const_cast<unsigned char *>(f.sample);
    const uint32_t offset = data->memberOffsets[0];
    const MOXXCdrSampleAccessInfo *sai = saiOf(data->memberTc);
    if (sai != nullptr && sai->getMemberValuePointer != nullptr) {
        MOXXCdrMemberValuePointer r{};
        uint32_t length = 0;
        sai->getMemberValuePointer(&r, container, &length, offset, 0, data->memberTc, data->member,
                                   0, accessorParam(run));
        return r.isNull == 0;
    }
    return *reinterpret_cast<void *const *>(container + offset) != nullptr;
}

// buffer holds the elements one after another, or, when pointerArray is set, an array of pointers
// to them. Loops over elements must handle both layouts.
struct Sequence {
    uint32_t length;
    unsigned char *buffer;
    bool pointerArray;
};

// Sequence j of the instruction's elementCount; sequences are always reached
// through the accessor, without one every sequence is empty.
Status sequenceAt(const Run &run, const Frame &f, const MOXXCdrInstruction *in, uint32_t j,
                  Sequence &seq) {
    // Cleared first because several paths return Ok early; each then leaves a valid empty
    // sequence, which is measured as its length field alone.
    seq = Sequence{0, nullptr, false};
    const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
    if (!in->useSampleAccessor || sai == nullptr || sai->getMemberValuePointer == nullptr) {
        return Status::Ok;
    }
    auto *container = const_cast<unsigned char *>(f.sample);
    uint64_t offset = in->memberOffsets[variantOf(f.p, container)];
    // An external sequence is reached through its own pointer, so the resolved object becomes the
    // container and the offset restarts at 0. The ones in place follow each other by the type's
    // size: offset 16, size 24 and j = 2 give 64.
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        container = static_cast<unsigned char *>(
            externalPointer(f.p, container + offset + uint64_t{j} * externalStride(f.p)));
        if (container == nullptr) {
            return SIZE_FAIL(run, f, in, 44, 0);
        }
        offset = 0;
    } else {
        offset += uint64_t{j} * sai->typeSize[0];
    }
    // The accessor takes a 32-bit offset. The sum is kept in 64 bits and tested here, since
    // narrowing it unchecked would point the accessor at another place in the sample.
    if (offset > 0xFFFFFFFFu) {
        return SIZE_FAIL(run, f, in, 26, 0);
    }
    MOXXCdrMemberValuePointer r{};
    uint32_t length = 0;
    sai->getMemberValuePointer(&r, container, &length, static_cast<uint32_t>(offset), 0,
                               in->memberTc, in->member, 0, accessorParam(run));
    if (r.isNull) {
        return Status::Ok;
    }
    seq.length = length;
    seq.buffer = static_cast<unsigned char *>(r.value);
    seq.pointerArray = r.isPointerArray != 0;
    const uint32_t bound = in->memberTc != nullptr ? in->memberTc->length : 0;
    // A sequence longer than its type allows can't be serialized, so the size fails too and the
    // offending length goes into the report.
    if (seq.length > bound) {
        return SIZE_FAIL(run, f, in, 28, seq.length);
    }
    // An empty sequence may have a NULL buffer; only one that claims elements needs storage.
    // Element loops rely on this and do not test the buffer again.
    if (seq.length > 0 && seq.buffer == nullptr) {
        return SIZE_FAIL(run, f, in, 44, 0);
    }
    return Status::Ok;
}

// The bound used for Max. Without a type code it is 0, which measures the sequence as empty.
uint32_t seqBound(const MOXXCdrInstruction *in) {
    return in->memberTc != nullptr ? in->memberTc->length : 0;
}

// Moves over the 4-byte collection header when the instruction asks for one and otherwise succeeds
// without moving. It must come before the sequence length: from offset 1 the header ends at 8 and
// the length at 12.
bool collectionHeader(const Run &run, const MOXXCdrInstruction *in) {
    return !in->collectionNeedsDHeader || alignAndAdvance(run, 4, 4);
}

// ---- primitives ----

uint64_t primitiveSeqBytes(const MOXXCdrInstruction *in, uint32_t length) {
    // A size of 0 is taken as 1, which also keeps the division below from dividing by zero.
    const uint64_t orig = in->origPrimitiveSize != 0 ? in->origPrimitiveSize : 1;
    const uint32_t byteCount = in->u2.primitive.byteCount;
    uint64_t count = length;
    // One sequence element may span several primitives. With byteCount 12, a primitive size of 4
    // and length 5, count becomes 5 * 3 = 15 and the result is 60 bytes.
    if (byteCount != 0 && byteCount != orig) {
        count = uint64_t{length} * (byteCount / orig);
    }
    return count * orig;
}

Status primitiveSeqOne(const Run &run, Frame &f, const MOXXCdrInstruction *in, uint32_t length) {
    if (!collectionHeader(run, in) || !alignAndAdvance(run, 4, 4)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    // An empty sequence gets no padding for elements that aren't there. With 8-byte alignment it
    // ends at 4, right after its length, while a sequence of one 8-byte value pads to 8 and ends
    // at 16.
    if (length > 0) {
        const uint32_t a = in->u3.primitiveAlignment;
        // The 4-byte length has just left the position aligned to 4, so only a stricter alignment
        // can need padding.
        if (!alignAndAdvance(run, a > 4 ? a : 1, primitiveSeqBytes(in, length))) {
            return SIZE_NO_ROOM(run, f, in);
        }
    }
    return Status::Ok;
}

Status primitiveSeq(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    // Runs once per sequence in an array of sequences. The mode only decides the length: the
    // sample's own, the bound, or 0, so the minimum consists of the headers and length fields.
    return repeat(run, f, in, in->elementCount, [&](uint32_t j) {
        uint32_t length = 0;
        switch (run.mode) {
        case Mode::Exact: {
            Sequence seq{};
            const Status s = sequenceAt(run, f, in, j, seq);
            if (s != Status::Ok) {
                return s;
            }
            length = seq.length;
            break;
        }
        case Mode::Max:
            length = seqBound(in);
            break;
        case Mode::Min:
            break;
        }
        return primitiveSeqOne(run, f, in, length);
    });
}

// Depends on f.i still naming the instruction being run. A discriminatorKind of 0 marks a program
// that is not a union, whatever discriminatorIndex holds.
bool isDiscriminator(const Frame &f) {
    return f.p->discriminatorKind != 0 && f.i == f.p->discriminatorIndex;
}

Status primitive(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    // A discriminator takes its alignment and size from the kind tables, not from the instruction,
    // with row 1 for XCDR2 and row 0 for XCDR1. The kind is range-checked before the lookup, and a
    // size of 0 or less marks a kind that can't be a discriminator.
    if (isDiscriminator(f)) {
        const uint32_t kind = f.p->discriminatorKind;
        const int row = f.p->xcdr2 ? 1 : 0;
        if (kind >= MOX_XCDR_TCKIND_TABLE_SIZE ||
            MOXXCdr_TCKind_g_primitiveCdrSizes[row][kind] <= 0) {
            return SIZE_FAIL(run, f, in, 26, 0);
        }
        if (!alignAndAdvance(
                run, static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveCdrAlignments[row][kind]),
                static_cast<uint32_t>(MOXXCdr_TCKind_g_primitiveCdrSizes[row][kind]))) {
            return SIZE_NO_ROOM(run, f, in);
        }
        // selectMember needs the value after this instruction is done, so its location is saved in
        // the frame. Max and Min have no sample and consider the members without it.
        if (run.mode == Mode::Exact) {
            uint32_t failureCode = 0;
            MOXXCdrMemberValuePointer r{};
            r.value = memberValue(run, f, in, 0, nullptr, &r, &failureCode);
            if (r.value == nullptr) {
                return SIZE_FAIL(run, f, in, failureCode != 0 ? failureCode : 26, 0);
            }
            const MOXXCdrSampleAccessInfo *sai = saiOf(in->memberTc);
            f.disc = r;
            f.discInline =
                in->useSampleAccessor && sai != nullptr && sai->setMemberValue != nullptr;
        }
        return Status::Ok;
    }
    // Padding is applied once for the whole run of elements, which are then counted back to back.
    if (in->mustAlign && !align(run, in->u3.primitiveAlignment)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    if (run.mode == Mode::Exact && !in->useSampleAccessor &&
        in->memberKind != MOX_XCDR_MEMBER_KIND_PLAIN) {
        // Serialization needs every value; an absent one fails it.
        const uint32_t n = in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL ? in->elementCount : 1;
        // An external array has a pointer per element, and each must resolve. An optional member
        // has a single pointer for all its elements, so one test covers it.
        for (uint32_t j = 0; j < n; ++j) {
            uint32_t failureCode = 0;
            if (memberValue(run, f, in, j, nullptr, nullptr, &failureCode) == nullptr) {
                return SIZE_FAIL(run, f, in, failureCode != 0 ? failureCode : 26, 0);
            }
        }
    }
    // A size of 0 counts as 1. Three elements of 4 bytes advance by 12 in a single move; the
    // product is 64-bit so a large array reaches the stream's own check without wrapping.
    const uint64_t size = in->primitiveSize != 0 ? in->primitiveSize : 1;
    if (!advance(run, uint64_t{in->elementCount} * size)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    return Status::Ok;
}

// ---- strings ----

bool isWide(const MOXXCdrInstruction *in) {
    return opCategory(in->opCode) == MOX_XCDR_CATEGORY_WSTRING;
}

// A size given by the instruction wins. Otherwise narrow characters take 1 byte, and wide ones 2
// in XCDR2 or 4 in XCDR1.
uint32_t charSizeOf(const Frame &f, const MOXXCdrInstruction *in) {
    if (in->u2.charSize != 0) {
        return in->u2.charSize;
    }
    return !isWide(in) ? 1 : f.p->xcdr2 ? 2 : 4;
}

// One string of the maximum or minimum.
Status stringBound(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    const bool wide = isWide(in);
    bool ok;
    if (run.mode == Mode::Max) {
        const uint64_t charSize = charSizeOf(f, in);
        uint64_t bytes = charSize * in->u1.charMaxCount;
        // charMaxCount includes the terminator, which XCDR2 does not write for wide strings: 11
        // characters of 2 bytes give 22 - 2 = 20. The comparison keeps a count of 0 from wrapping
        // below zero.
        if (wide && f.p->xcdr2 && bytes >= charSize) {
            bytes -= charSize;
        }
        ok =
            alignAndAdvance(run, 4, 4) && alignAndAdvance(run, wide ? in->charAlignment : 1, bytes);
    } else if (!wide) {
        // The smallest narrow string is the empty one, which still has its terminator: 4 bytes of
        // length and 1 character.
        ok = alignAndAdvance(run, 4, 5);
    } else {
        // An empty wide string is a length field alone in XCDR2. XCDR1 adds a 4-byte terminator,
        // for 8 bytes in all.
        ok = alignAndAdvance(run, 4, 4) && (f.p->xcdr2 || alignAndAdvance(run, 4, 4));
    }
    return ok ? Status::Ok : SIZE_NO_ROOM(run, f, in);
}

// One string of a sample: chars is the string (NULL for a NULL string), or
// count already known from an accessor when haveCount.
Status stringExact(const Run &run, Frame &f, const MOXXCdrInstruction *in,
                   const MOXCdrTypeCode *stringTc, const void *chars, bool haveCount,
                   uint32_t count) {
    const bool wide = isWide(in);
    const uint32_t maxCount = in->u1.charMaxCount;
    // From here on count includes the terminator. A NULL string keeps 0 and takes only its length
    // field, whereas an empty string has a count of 1.
    if (!haveCount) {
        count = 0;
        if (chars != nullptr) {
            // The scan stops at the type's bound, or at maxCount - 1 without a type code, so text
            // with no terminator isn't read on without end. Such text gets a count of bound + 1
            // and is judged by the terminator test below.
            const uint32_t bound = stringTc != nullptr ? stringTc->length
                                   : maxCount > 0      ? maxCount - 1
                                                       : 0;
            const uint32_t n =
                wide ? MOXXCdrWString_getLengthWithMax(static_cast<const MOXXCdrWchar *>(chars),
                                                       bound)
                     : static_cast<uint32_t>(strnlen(static_cast<const char *>(chars), bound));
            count = n + 1;
        }
    }
    // Counts of 0 and 1 are the NULL and the empty string, which skip the length test. For a
    // maxCount of 11, a count of 11 passes only if the character at index 10 is the terminator;
    // anything else there means the text goes on past the bound.
    if (count > 1) {
        bool tooLong = count > maxCount;
        if (!tooLong && count == maxCount) {
            // Only a terminator may sit at the bound.
            tooLong =
                chars == nullptr || (wide ? static_cast<const MOXXCdrWchar *>(chars)[count - 1] != 0
                                          : static_cast<const char *>(chars)[count - 1] != 0);
        }
        if (tooLong) {
            report(run, f.tc, in, 27, count, kStringName, __LINE__);
            return Status::Failed;
        }
    }
    uint64_t bytes = count;
    // Wide strings turn the count into bytes by encoding. A count of 4, three characters and the
    // terminator, takes 2 * 3 = 6 bytes in XCDR2 and 4 * 4 = 16 in XCDR1.
    if (wide) {
        bytes = f.p->xcdr2 ? (count > 0 ? 2 * (uint64_t{count} - 1) : 0) : 4 * uint64_t{count};
    }
    if (!alignAndAdvance(run, 4, 4) || !advance(run, bytes)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    return Status::Ok;
}

// The string held in the slot at address, through the string type's accessor
// when it has one.
Status stringInSlot(const Run &run, Frame &f, const MOXXCdrInstruction *in,
                    const MOXCdrTypeCode *stringTc, void *slot, uint32_t index) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(stringTc);
    // The slot is passed as the accessor's container with offset 0, because the caller has already
    // found the element's address. A NULL result is measured like a NULL string, not treated as a
    // failure.
    if (sai != nullptr && sai->getMemberValuePointer != nullptr) {
        MOXXCdrMemberValuePointer r{};
        uint32_t length = 0;
        sai->getMemberValuePointer(&r, slot, &length, 0, index, stringTc, in->member, 0,
                                   accessorParam(run));
        const bool isNull = r.isNull || r.value == nullptr;
        return stringExact(run, f, in, stringTc, isNull ? nullptr : r.value, true,
                           isNull ? 0 : length);
    }
    return stringExact(run, f, in, stringTc, *static_cast<void *const *>(slot), false, 0);
}

// Step between string slots lying side by side; without a size from the type, a slot is one 8-byte
// pointer.
uint32_t stringStride(const MOXCdrTypeCode *stringTc) {
    const MOXXCdrSampleAccessInfo *sai = saiOf(stringTc);
    return sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0] : 8;
}

Status strings(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    if (run.mode != Mode::Exact) {
        return repeat(run, f, in, in->elementCount,
                      [&](uint32_t) { return stringBound(run, f, in); });
    }
    const MOXCdrTypeCode *stringTc = in->memberTc;
    const MOXXCdrSampleAccessInfo *sai = saiOf(stringTc);
    auto *container = const_cast<unsigned char *>(f.sample);
    const uint32_t offset = in->memberOffsets[variantOf(f.p, container)];
    // The accessor finds element j by itself, so this path needs neither a stride nor the handling
    // of member kinds below.
    if (sai != nullptr && sai->getMemberValuePointer != nullptr) {
        return repeat(run, f, in, in->elementCount, [&](uint32_t j) {
            MOXXCdrMemberValuePointer r{};
            uint32_t length = 0;
            sai->getMemberValuePointer(&r, container, &length, offset, j, stringTc, in->member, 0,
                                       accessorParam(run));
            const bool isNull = r.isNull || r.value == nullptr;
            return stringExact(run, f, in, stringTc, isNull ? nullptr : r.value, true,
                               isNull ? 0 : length);
        });
    }
    unsigned char *first = container + offset;
    // An optional string may keep its character pointer directly in the member slot, or the slot
    // may point to storage that holds the string pointers. The second form needs one more step,
    // and NULL fails there because memberHeader already skips absent members.
    if (in->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && !pavo::xcdr::optionalStringInSlot(*in)) {
        first = *reinterpret_cast<unsigned char **>(first);
        if (first == nullptr) {
            return SIZE_FAIL(run, f, in, 26, 0);
        }
    }
    return repeat(run, f, in, in->elementCount, [&](uint32_t j) {
        unsigned char *slot;
        if (in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            slot = static_cast<unsigned char *>(
                externalPointer(f.p, container + offset + uint64_t{j} * externalStride(f.p)));
            if (slot == nullptr) {
                return SIZE_FAIL(run, f, in, 44, 0);
            }
        } else {
            slot = first + uint64_t{j} * stringStride(stringTc);
        }
        // The slot must exist, but the string pointer in it may be NULL; stringExact then counts
        // only the length field.
        return stringExact(run, f, in, stringTc, *reinterpret_cast<void **>(slot), false, 0);
    });
}

Status stringSeq(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    return repeat(run, f, in, in->elementCount, [&](uint32_t j) {
        Sequence seq{};
        // The sequence is read and checked before the stream moves, so bad data is reported ahead
        // of any move for its headers.
        if (run.mode == Mode::Exact) {
            const Status s = sequenceAt(run, f, in, j, seq);
            if (s != Status::Ok) {
                return s;
            }
        }
        if (!collectionHeader(run, in) || !alignAndAdvance(run, 4, 4)) {
            return SIZE_NO_ROOM(run, f, in);
        }
        switch (run.mode) {
        case Mode::Min:
            return Status::Ok;
        case Mode::Max:
            // Every string is taken at its own maximum, padding included. For three narrow strings
            // with a charMaxCount of 5 after a length at offset 0, they end at 13, 25 and 37.
            return repeat(run, f, in, seqBound(in),
                          [&](uint32_t) { return stringBound(run, f, in); });
        case Mode::Exact:
            break;
        }
        const uint32_t stride = stringStride(in->elementTc);
        for (uint32_t k = 0; k < seq.length; ++k) {
            void *slot;
            if (seq.pointerArray) {
                slot = reinterpret_cast<void **>(seq.buffer)[k];
                if (slot == nullptr) {
                    return SIZE_FAIL(run, f, in, 44, 0);
                }
            } else {
                slot = seq.buffer + uint64_t{k} * stride;
            }
            const Status s = stringInSlot(run, f, in, in->elementTc, slot, 0);
            if (s != Status::Ok) {
                return s;
            }
            // This loop doesn't go through repeat, so it needs its own test to stop at the limit
            // within one long sequence.
            if (overExactLimit(run)) {
                return Status::Saturated;
            }
        }
        return Status::Ok;
    });
}

// ---- nested types ----

Status walk(const Run &run, const MOXXCdrProgram *p, const MOXCdrTypeCode *tc,
            const unsigned char *sample, uint32_t depth);

// A plugin slot has a generic type; its callers know the real one.
template <typename F> F slotAs(MOXXCdrTypePluginFunction fn) {
    // A function pointer may be called only through the type the function really has, so each
    // caller must name the type that belongs to its slot. The cast through void (*)() is the usual
    // generic step between function pointer types.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(fn));
}

// One element of a nested type, by its own plugin function or its program.
Status nestedOne(const Run &run, Frame &f, const MOXXCdrInstruction *in, const MOXCdrTypeCode *tc,
                 const void *element, uint32_t depth) {
    MOXXCdrExecutionContext *ctx = run.ctx;
    const auto *plugin = static_cast<const MOXXCdrTypePluginInfo *>(in->u1.typePluginInfo);
    const MOXCdrStream *s = run.stream;
    // Offset from the stream's alignment base. Only the Exact plugin call receives it, since that
    // size is for this very position; the Max and Min calls pass 0.
    const auto alignment = static_cast<uint32_t>(s->currentPosition - s->alignBase);
    // A plugin may leave the function for the current mode empty. called then stays false and the
    // element is measured by its program instead.
    if (plugin != nullptr) {
        uint32_t bytes = 0;
        bool called = false;
        int overflow = 0;
        switch (run.mode) {
        case Mode::Exact:
            if (plugin->getSerializedSampleSize != nullptr) {
                bytes = slotAs<MOXXCdrTypePluginGetSerializedSampleSizeFunction>(
                    plugin->getSerializedSampleSize)(ctx->endpointData, 0, ctx->encapsulationId,
                                                     alignment, element);
                called = true;
            }
            break;
        case Mode::Max: {
            // In key mode the key's maximum is wanted, which may be far smaller than that of the
            // whole sample.
            const MOXXCdrTypePluginFunction fn =
                ctx->keyMode ? plugin->getSerializedKeyMaxSize : plugin->getSerializedSampleMaxSize;
            if (fn != nullptr) {
                bytes = slotAs<MOXXCdrTypePluginGetSerializedSampleMaxSizeFunction>(fn)(
                    ctx->endpointData, &overflow, 0, ctx->encapsulationId, 0);
                called = true;
            }
            break;
        }
        case Mode::Min:
            if (plugin->getSerializedSampleMinSize != nullptr) {
                bytes = slotAs<MOXXCdrTypePluginGetSerializedSampleMinSizeFunction>(
                    plugin->getSerializedSampleMinSize)(ctx->endpointData, 0, ctx->encapsulationId,
                                                        0);
                called = true;
            }
            break;
        }
        if (called) {
            // Only the Max call sets overflow. A size past the saturation value is an error for a
            // real sample but simply means no usable bound for Max and Min.
            if (overflow != 0 || bytes > kSaturated) {
                return run.mode == Mode::Exact ? SIZE_FAIL(run, f, in, 26, 0) : Status::Saturated;
            }
            return advance(run, bytes) ? Status::Ok : SIZE_NO_ROOM(run, f, in);
        }
    }
    const MOXXCdrProgram *nested = in->u2.program;
    if (nested == nullptr) {
        return SIZE_FAIL(run, f, in, 26, 0);
    }
    ctx->currentProgram = const_cast<MOXXCdrProgram *>(nested);
    ctx->currentTypeCode = const_cast<MOXCdrTypeCode *>(tc);
    // Tells the nested program whether it is the base part of a derived type, which affects its
    // header and sentinel. It is overwritten for every element, so complexMember and complexSeq
    // save the caller's value and put it back.
    ctx->inBaseSlot = in->u3.isBaseSlot;
    const Status st = walk(run, nested, tc, static_cast<const unsigned char *>(element), depth + 1);
    // The nested walk has already reported the cause. This adds the enclosing member to the log
    // and leaves endOfData as the first report set it.
    if (st == Status::Failed) {
        report(run, f.tc, in, 26, 0, nullptr, __LINE__, false);
    }
    return st;
}

// Rounds up to a multiple, so 10 with alignment 4 becomes 12. Alignments of 0 and 1 leave the
// value alone, which also avoids dividing by zero.
uint32_t roundUp(uint64_t value, uint32_t alignment) {
    if (alignment <= 1) {
        return static_cast<uint32_t>(value);
    }
    return static_cast<uint32_t>((value + alignment - 1) / alignment * alignment);
}

Status complexMember(const Run &run, Frame &f, const MOXXCdrInstruction *in, uint32_t depth) {
    // A type that directly contains itself has no finite minimum, so the walk stops here without
    // descending to the depth limit. In a union this rules out just the one member, because
    // measureMembers passes over saturated ones for the minimum.
    if (run.mode == Mode::Min && in->memberTc != nullptr &&
        (in->memberTc == f.tc || in->memberTc == f.p->typeCode)) {
        return Status::Saturated;
    }
    const unsigned char savedBaseSlot = run.ctx->inBaseSlot;
    Status st = Status::Ok;
    if (run.mode != Mode::Exact) {
        st = repeat(run, f, in, in->elementCount,
                    [&](uint32_t) { return nestedOne(run, f, in, in->memberTc, nullptr, depth); });
    } else {
        uint32_t failureCode = 0;
        // Finds element 0 by the address rules. Later elements are either resolved again through
        // their external slots or reached by stepping from the one before.
        auto *element = static_cast<unsigned char *>(
            memberValue(run, f, in, 0, nullptr, nullptr, &failureCode));
        if (element == nullptr) {
            st = SIZE_FAIL(run, f, in, failureCode != 0 ? failureCode : 26, 0);
        }
        auto *container = const_cast<unsigned char *>(f.sample);
        const uint32_t offset = in->memberOffsets[variantOf(f.p, container)];
        const bool external =
            in->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL && !in->useSampleAccessor;
        for (uint32_t j = 0; st == Status::Ok && j < in->elementCount; ++j) {
            if (j > 0 && external) {
                element = static_cast<unsigned char *>(
                    externalPointer(f.p, container + offset + uint64_t{j} * externalStride(f.p)));
                if (element == nullptr) {
                    st = SIZE_FAIL(run, f, in, 44, 0);
                    break;
                }
            } else if (j > 0) {
                // With alignment-dependent offsets, an element's size in memory can depend on its
                // address, so the variant is taken from the current element before each step.
                // Rounding up to the next type's first member alignment then turns a size of 10
                // into a step of 12 for alignment 4.
                const uint32_t v =
                    f.p->offsetsDependOnAlignment
                        ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(element) % 4)
                        : 0;
                uint32_t step = pavo::xcdr::elementMemorySize(in->memberTc, v);
                if (f.p->offsetsDependOnAlignment) {
                    step = roundUp(
                        step, in->u2.program != nullptr ? in->u2.program->firstMemberAlignment : 1);
                }
                // A step of 0 would measure the same element again and again, so an element type
                // of unknown size fails.
                if (step == 0) {
                    st = SIZE_FAIL(run, f, in, 26, 0);
                    break;
                }
                element += step;
            }
            st = nestedOne(run, f, in, in->memberTc, element, depth);
            if (st == Status::Ok && overExactLimit(run)) {
                st = Status::Saturated;
            }
        }
    }
    // Reached on success, failure and saturation alike; the rest of the enclosing program still
    // depends on the value it had before.
    run.ctx->inBaseSlot = savedBaseSlot;
    return st;
}

Status complexSeq(const Run &run, Frame &f, const MOXXCdrInstruction *in, uint32_t depth) {
    const unsigned char savedBaseSlot = run.ctx->inBaseSlot;
    const MOXXCdrSampleAccessInfo *elementSai = saiOf(in->elementTc);
    const Status st = repeat(run, f, in, in->elementCount, [&](uint32_t j) {
        Sequence seq{};
        if (run.mode == Mode::Exact) {
            const Status s = sequenceAt(run, f, in, j, seq);
            if (s != Status::Ok) {
                return s;
            }
        }
        if (!collectionHeader(run, in) || !alignAndAdvance(run, 4, 4)) {
            return SIZE_NO_ROOM(run, f, in);
        }
        switch (run.mode) {
        // No element is visited, so a type that holds a sequence of itself still has a finite
        // minimum.
        case Mode::Min:
            return Status::Ok;
        case Mode::Max:
            return repeat(run, f, in, seqBound(in), [&](uint32_t) {
                return nestedOne(run, f, in, in->elementTc, nullptr, depth);
            });
        case Mode::Exact:
            break;
        }
        // Elements stored side by side can't be stepped over without the size from their access
        // info. A single one needs no step, since it lies at the start of the buffer, and pointer
        // arrays don't need the size at all.
        if (seq.length > 1 && !seq.pointerArray && elementSai == nullptr) {
            return SIZE_FAIL(run, f, in, 26, 0);
        }
        for (uint32_t k = 0; k < seq.length; ++k) {
            const void *element;
            if (seq.pointerArray) {
                element = reinterpret_cast<void **>(seq.buffer)[k];
                if (element == nullptr) {
                    return SIZE_FAIL(run, f, in, 44, 0);
                }
            } else {
                element = seq.buffer +
                          uint64_t{k} * (elementSai != nullptr ? elementSai->typeSize[0] : 0);
            }
            const Status s = nestedOne(run, f, in, in->elementTc, element, depth);
            if (s != Status::Ok) {
                return s;
            }
            if (overExactLimit(run)) {
                return Status::Saturated;
            }
        }
        return Status::Ok;
    });
    run.ctx->inBaseSlot = savedBaseSlot;
    return st;
}

// ---- headers ----

bool closeMember(const Run &run, Frame &f) {
    // Cleared first, so the frame has no open member even when finishing fails. XCDR2 has nothing
    // to finish; in XCDR1 the saved state from opening the header is used here.
    f.memberEnd = kNone;
    if (f.p->xcdr2) {
        return true;
    }
    return MOXXCdrStream_finishV1ParameterHeader(
               run.stream, &f.v1State, f.v1Extended,
               (f.p->xtypesComplianceMask & kMaskPadParameters) != 0 ? 1 : 0, nullptr) != 0;
}

Status memberHeader(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    const MOXXCdrProgram *p = f.p;
    // Looks ahead for the data instruction behind the header. In XCDR2 one more header may stand
    // between the two, so at most one is skipped.
    uint32_t d = f.i + 1;
    if (p->xcdr2 && d < p->instructionCount && isHeader(p->instructions[d].opCode)) {
        ++d;
    }
    if (d >= p->instructionCount) {
        return SIZE_FAIL(run, f, in, 26, 0);
    }
    const MOXXCdrInstruction *data = &p->instructions[d];
    bool present = true;
    // An optional member is always there for the maximum and never for the minimum; Exact asks the
    // sample. Members of other kinds always count as present.
    if (data->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        present = run.mode == Mode::Max || (run.mode == Mode::Exact && isPresent(run, f, data));
    }
    const bool mutableType = p->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY;
    // A mutable type leaves an absent member out altogether, header included. Setting f.i to the
    // data instruction lets runFrame's increment step past it.
    if (mutableType && !present) {
        f.i = d;
        return Status::Ok;
    }
    if (p->xcdr2) {
        // In XCDR2 a mutable member has a parameter header, while an optional member of other
        // types has a one-byte presence flag, which is written even when the value is absent.
        const bool ok =
            mutableType
                ? MOXXCdrStream_skipV2ParameterHeader(run.stream, in->u1.header.lengthCode) != 0
                : advance(run, 1);
        if (!ok) {
            return SIZE_NO_ROOM(run, f, in);
        }
        if (present) {
            f.memberEnd = d;
        } else {
            f.i = d;
        }
        return Status::Ok;
    }
    unsigned char extended = in->u1.header.useExtendedPid;
    // The maximum assumes the larger, extended header. Values above 1 leave the choice open: Exact
    // follows the context and the minimum takes the short form.
    if (run.mode == Mode::Max) {
        extended = 1;
    } else if (extended > 1) {
        extended = run.mode == Mode::Exact ? run.ctx->useExtendedPid : 0;
    }
    f.v1Extended = extended != 0 ? 1 : 0;
    if (!MOXXCdrStream_skipV1ParameterHeader(run.stream, &f.v1State, f.v1Extended)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    if (present) {
        f.memberEnd = d;
        return Status::Ok;
    }
    // An absent XCDR1 member of a non-mutable type still has a header, with nothing in it. It is
    // opened and closed at once, and the data instruction is then skipped.
    if (!closeMember(run, f)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    f.i = d;
    return Status::Ok;
}

Status sentinel(const Run &run, Frame &f, const MOXXCdrInstruction *in) {
    // A base part usually ends without a sentinel of its own, as the derived type's members
    // follow. Only keepBaseSentinel retains it, and then not for the minimum.
    if (run.ctx->inBaseSlot && (run.mode == Mode::Min || !f.p->keepBaseSentinel)) {
        return Status::Ok;
    }
    // No state is kept, because a sentinel has no content and is never closed. The maximum counts
    // it in the extended form.
    const unsigned char extended = run.mode == Mode::Max ? 1 : 0;
    return MOXXCdrStream_skipV1ParameterHeader(run.stream, nullptr, extended) != 0
               ? Status::Ok
               : SIZE_NO_ROOM(run, f, in);
}

Status execute(const Run &run, Frame &f, const MOXXCdrInstruction *in, uint32_t depth) {
    switch (in->opCode) {
    case MOX_XCDR_CATEGORY_DHEADER + MOX_XCDR_OP_SKIP:
        // The base part of a derived type gets no delimiter header of its own. Collection headers
        // below don't have this exception.
        if (run.ctx->inBaseSlot) {
            return Status::Ok;
        }
        return alignAndAdvance(run, 4, 4) ? Status::Ok : SIZE_NO_ROOM(run, f, in);
    case MOX_XCDR_CATEGORY_COLLECTION_DHEADER + MOX_XCDR_OP_SKIP:
        return alignAndAdvance(run, 4, 4) ? Status::Ok : SIZE_NO_ROOM(run, f, in);
    case MOX_XCDR_CATEGORY_PRIMITIVE + MOX_XCDR_OP_SKIP:
        return primitive(run, f, in);
    case MOX_XCDR_CATEGORY_PRIMITIVE + MOX_XCDR_OPCODE_SEQUENCE_BIT + MOX_XCDR_OP_SKIP:
        return primitiveSeq(run, f, in);
    case MOX_XCDR_CATEGORY_STRING + MOX_XCDR_OP_SKIP:
    case MOX_XCDR_CATEGORY_WSTRING + MOX_XCDR_OP_SKIP:
        return strings(run, f, in);
    case MOX_XCDR_CATEGORY_STRING + MOX_XCDR_OPCODE_SEQUENCE_BIT + MOX_XCDR_OP_SKIP:
    case MOX_XCDR_CATEGORY_WSTRING + MOX_XCDR_OPCODE_SEQUENCE_BIT + MOX_XCDR_OP_SKIP:
        return stringSeq(run, f, in);
    case MOX_XCDR_CATEGORY_COMPLEX + MOX_XCDR_OP_SKIP:
        return complexMember(run, f, in, depth);
    case MOX_XCDR_CATEGORY_COMPLEX + MOX_XCDR_OPCODE_SEQUENCE_BIT + MOX_XCDR_OP_SKIP:
        return complexSeq(run, f, in, depth);
    case MOX_XCDR_CATEGORY_MEMBER_HEADER + MOX_XCDR_OP_SKIP:
        return memberHeader(run, f, in);
    case MOX_XCDR_CATEGORY_SENTINEL_HEADER + MOX_XCDR_OP_SKIP:
        return sentinel(run, f, in);
    default:
        // Anything but a skip operation of a known category fails, so a program made for another
        // purpose can't be measured by mistake.
        return SIZE_FAIL(run, f, in, 26, 0);
    }
}

// ---- unions ----

bool isMutableV1(const MOXXCdrProgram *p) {
    return !p->xcdr2 && p->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY;
}

bool hasSentinel(const MOXXCdrProgram *p) {
    // Looks only at the last instruction, where the union code expects the sentinel. The count
    // test comes first because an empty program would otherwise wrap the index.
    return p->instructionCount > 0 && opCategory(p->instructions[p->instructionCount - 1].opCode) ==
                                          MOX_XCDR_CATEGORY_SENTINEL_HEADER;
}

Status runFrame(const Run &run, Frame &f, uint32_t depth);

// The exact size: the member the discriminator selects, as serialization picks it.
Status selectMember(const Run &run, Frame &f) {
    const MOXXCdrProgram *p = f.p;
    const MOXXCdrInstruction *in = &p->instructions[f.i];
    int32_t value = 0;
    if (!MOXXCdrInterpreter_primitiveToLong(&value, &f.disc, f.discInline ? 1 : 0,
                                            p->discriminatorKind)) {
        return SIZE_FAIL(run, f, in, 26, 0);
    }
    const bool mutableV1 = isMutableV1(p);
    const uint32_t count = p->instructionCount;
    const uint32_t k = MOXXCdrInstructionIndex_findLabel(p->labelIndex, value);
    // In a mutable XCDR1 union the discriminator has its own parameter header. It must be finished
    // before the member's header is opened, since the frame holds only one saved header state.
    if (mutableV1 && f.memberEnd == f.i && !closeMember(run, f)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    f.memberEnd = kNone;
    if (k != kNone) {
        // The member must come after the discriminator and inside the program. This also makes the
        // look back at k - 1 valid.
        if (k <= f.i || k >= count) {
            return SIZE_FAIL(run, f, in, 26, 0);
        }
        // The label leads to the data instruction, so the start moves back over one or two headers
        // that belong to it; without them the member's framing would go uncounted.
        uint32_t first = k;
        if (k >= 2 && isHeader(p->instructions[k - 1].opCode) &&
            isHeader(p->instructions[k - 2].opCode)) {
            first = k - 2;
        } else if (isHeader(p->instructions[k - 1].opCode)) {
            first = k - 1;
        }
        // For a label at 5 with a header at 4, first is 4 and n is 2, so the frame ends at 6. A
        // mutable XCDR1 union takes one more, which lets a sentinel directly behind the last
        // member run; the clamp keeps the end within the program.
        const uint32_t n = k - first + 1 + (mutableV1 ? 1 : 0);
        f.i = first;
        f.end = first + n < count ? first + n : count;
        return Status::Ok;
    }
    // No member selected.
    if (mutableV1 && (p->xtypesComplianceMask & kMaskUnionSentinel) != 0) {
        f.i = count - 1;
        f.end = count;
    } else {
        // Ends the frame at once: the union consists of its discriminator and whatever came before
        // it.
        f.i = f.end;
    }
    return Status::Ok;
}

bool hasDefaultMember(const MOXCdrTypeCode *tc) {
    return tc != nullptr && tc->defaultIndex >= 0 &&
           static_cast<uint32_t>(tc->defaultIndex) < tc->memberCount;
}

// The maximum and minimum: every member measured from where the discriminator
// ended, the largest or smallest one kept.
Status measureMembers(const Run &run, Frame &f, uint32_t depth) {
    const MOXXCdrProgram *p = f.p;
    const MOXXCdrInstruction *in = &p->instructions[f.i];
    if (isMutableV1(p) && f.memberEnd == f.i && !closeMember(run, f)) {
        return SIZE_NO_ROOM(run, f, in);
    }
    f.memberEnd = kNone;
    const uint32_t count = p->instructionCount;
    const uint32_t stop = hasSentinel(p) ? count - 1 : count;
    // With a default member, every discriminator value selects something, so the minimum must then
    // be looked for among the members.
    if (run.mode == Mode::Min && !hasDefaultMember(f.tc)) {
        // A discriminator that selects no member is the smallest sample: no
        // member follows it, and the sentinel only where serialization writes it.
        const bool withSentinel =
            stop < count && (p->xtypesComplianceMask & kMaskUnionSentinel) != 0;
        f.i = withSentinel ? count - 1 : count;
        f.end = count;
        return Status::Ok;
    }
    // A full copy of the stream, not just its position, so each member starts from the same
    // alignment state and the winner can be put back whole.
    const MOXCdrStream start = *run.stream;
    MOXCdrStream best = start;
    bool any = false;
    for (uint32_t j = f.i + 1; j < stop;) {
        uint32_t data = j;
        while (data < stop && isHeader(p->instructions[data].opCode)) {
            ++data;
        }
        if (data >= stop) {
            break;
        }
        *run.stream = start;
        // Each member runs in a copy of the frame, so its index and header state don't leak into
        // the next. The range covers its headers and data, and measuringMember keeps runFrame from
        // jumping on to the sentinel, which is added once at the end.
        Frame member = f;
        member.i = j;
        member.end = data + 1;
        member.unionPending = false;
        member.measuringMember = true;
        const Status s = runFrame(run, member, depth);
        // One member without a bound leaves the whole union without a maximum. For the minimum
        // such a member is passed over, as a finite one may still be smaller.
        if (s == Status::Failed || (s == Status::Saturated && run.mode == Mode::Max)) {
            return s;
        }
        const char *position = run.stream->currentPosition;
        if (s == Status::Ok &&
            (!any || (run.mode == Mode::Max ? position > best.currentPosition
                                            : position < best.currentPosition))) {
            best = *run.stream;
            any = true;
        }
        j = data + 1;
    }
    // Every member was unbounded, or there was none, so no minimum exists. For the maximum, a
    // union without members keeps the position after the discriminator.
    if (!any && run.mode == Mode::Min) {
        return Status::Saturated;
    }
    *run.stream = best;
    // The stream now stands after the chosen member. Leaving just the sentinel in range makes
    // runFrame count it once, behind that member.
    if (stop < count) {
        f.i = count - 1;
        f.end = count;
    } else {
        f.i = count;
        f.end = count;
    }
    return Status::Ok;
}

// Runs one instruction at a time, then handles in this order the size limit, the union choice, the
// end of a member and the step forward. execute may move f.i past an absent member, so all tests
// after it use the updated index.
Status runFrame(const Run &run, Frame &f, uint32_t depth) {
    const MOXXCdrProgram *p = f.p;
    const uint32_t count = p->instructionCount;
    while (f.i < f.end) {
        const MOXXCdrInstruction *in = &p->instructions[f.i];
        Status s = execute(run, f, in, depth);
        if (s != Status::Ok) {
            return s;
        }
        if (overExactLimit(run)) {
            return Status::Saturated;
        }
        if (f.unionPending && f.i == p->discriminatorIndex) {
            // Cleared before the members are measured. The choice sets f.i and f.end itself, hence
            // the continue: an increment would skip the first instruction chosen.
            f.unionPending = false;
            s = run.mode == Mode::Exact ? selectMember(run, f) : measureMembers(run, f, depth);
            if (s != Status::Ok) {
                return s;
            }
            continue;
        }
        if (f.i == f.memberEnd) {
            if (!closeMember(run, f)) {
                return SIZE_NO_ROOM(run, f, in);
            }
            // A union member of XCDR1 ends the union: only the sentinel follows.
            if (p->discriminatorKind != 0 && !p->xcdr2 && !f.measuringMember && count > 0 &&
                f.i + 1 < count - 1) {
                // With 8 instructions and the member's data at 3, the frame jumps to 7 and passes
                // over the other members at 4 to 6.
                f.i = count - 1;
                f.end = count;
                continue;
            }
        }
        ++f.i;
    }
    return Status::Ok;
}

Status walk(const Run &run, const MOXXCdrProgram *p, const MOXCdrTypeCode *tc,
            const unsigned char *sample, uint32_t depth) {
    // Max and Min follow the type, which can contain itself without end, so depth has to be
    // limited. Exact follows the values present in the sample.
    if (run.mode != Mode::Exact && depth > kDepthLimit) {
        return Status::Saturated;
    }
    if (run.mode == Mode::Max && p->isUnbounded) {
        return Status::Saturated;
    }
    // A program without instructions brings its size along in cachedSize. Exact adds nothing for
    // it, and a cached value at the saturation mark means no bound, not a number of bytes.
    if (p->instructions == nullptr) {
        if (run.mode == Mode::Exact) {
            return Status::Ok;
        }
        if (run.mode == Mode::Max && p->cachedSize >= kSaturated) {
            return Status::Saturated;
        }
        Frame f{};
        f.p = p;
        f.tc = tc;
        return advance(run, p->cachedSize) ? Status::Ok : SIZE_NO_ROOM(run, f, nullptr);
    }
    Frame f{};
    f.p = p;
    f.tc = tc != nullptr ? tc : p->typeCode;
    f.sample = sample;
    f.end = p->instructionCount;
    f.memberEnd = kNone;
    f.unionPending = p->discriminatorKind != 0;
    // A NULL sample is accepted only when there is nothing to read from it. Later steps use the
    // sample address without testing it.
    if (run.mode == Mode::Exact && sample == nullptr && p->instructionCount > 0) {
        return SIZE_FAIL(run, f, &p->instructions[0], 26, 0);
    }
    return runFrame(run, f, depth);
}

int compute(Mode mode, uint32_t *size, const void *sample, const MOXCdrTypeCode *tc,
            const MOXXCdrProgram *program, MOXXCdrExecutionContext *ctx, const char *function) {
    if (size == nullptr || program == nullptr || ctx == nullptr) {
        return 0;
    }
    MOXCdrStream local;
    // A call made while another is measuring in the same context continues on that stream, so its
    // padding matches its true position. Only the outermost call sets up a stream and removes it
    // again.
    const bool outermost = ctx->sizeStream == nullptr;
    if (outermost) {
        pavo::xcdr::size::initVirtualStream(&local);
        ctx->sizeStream = &local;
    }
    auto *stream = static_cast<MOXCdrStream *>(ctx->sizeStream);
    const char *start = stream->currentPosition;
    ctx->endOfData = 1;
    const Run run{mode, ctx, stream, start, function};
    const Status status = walk(run, program, tc != nullptr ? tc : program->typeCode,
                               static_cast<const unsigned char *>(sample), 0);
    const auto measured = static_cast<uint64_t>(stream->currentPosition - start);
    // The stream lives on this function's stack, so the context must let go of it on every path.
    // That is why this comes before the status is examined.
    if (outermost) {
        ctx->sizeStream = nullptr;
    }
    if (status == Status::Failed) {
        return 0;
    }
    // The result is added to what the caller passed in: 4 on entry and 20 measured give 24. The
    // caller must therefore set *size beforehand. A failed call has already returned and leaves it
    // unchanged.
    const uint64_t sum = uint64_t{*size} + measured;
    if (status == Status::Saturated || measured > kSaturated || sum > kSaturated) {
        *size = static_cast<uint32_t>(kSaturated);
        // Set here but never cleared in this function, so a caller that reuses a context has to
        // reset it to tell a new saturation from an earlier one.
        ctx->sizeSaturated = 1;
        return 1;
    }
    *size = static_cast<uint32_t>(sum);
    return 1;
}

} // namespace

void pavo::xcdr::size::initVirtualStream(MOXCdrStream *s) {
    std::memset(s, 0, sizeof(*s));
    // Never dereferenced: only distances and alignments are taken from it.
    char *base = reinterpret_cast<char *>(uintptr_t{8});
    // All pointers start at the same address, so the first offset is 0. The address is a multiple
    // of 8, which makes alignment up to 8 come out the same from the address or from the base.
    s->buffer = base;
    s->alignBase = base;
    s->savedAlignBase = base;
    s->currentPosition = base;
    // The largest 32-bit length, about twice kExactLimit, leaves room for Exact to notice its
    // limit while still inside the stream.
    s->bufferLength = 0xFFFFFFFFu;
    s->endian = 1;
    s->nativeEndian = 1;
    s->encapsulationKind = 1;
}

// Returns 1 with the size added to *size, or 0 on failure. A sample too large to measure also
// returns 1, with *size at the saturation value, so callers must check for that value too.
int MOXXCdrInterpreter_getSerSampleSize(uint32_t *size, const void *sample,
                                        const struct MOXCdrTypeCode *typeCode,
                                        const struct MOXXCdrProgram *program,
                                        struct MOXXCdrExecutionContext *context) {
    return compute(Mode::Exact, size, sample, typeCode, program, context, kExactName);
}

// An unbounded type is not a failure: the call returns 1 with *size saturated and sizeSaturated
// set in the context.
int MOXXCdrInterpreter_getSerSampleMaxSize(uint32_t *size, const struct MOXCdrTypeCode *typeCode,
                                           const struct MOXXCdrProgram *program,
                                           struct MOXXCdrExecutionContext *context) {
    return compute(Mode::Max, size, nullptr, typeCode, program, context, kMaxName);
}

// The minimum can saturate as well, for a type that can't exist without containing itself.
int MOXXCdrInterpreter_getSerSampleMinSize(uint32_t *size, const struct MOXCdrTypeCode *typeCode,
                                           const struct MOXXCdrProgram *program,
                                           struct MOXXCdrExecutionContext *context) {
    return compute(Mode::Min, size, nullptr, typeCode, program, context, kMinName);
}
