// The value instructions of a deserialization run: primitives (folded runs,
// byte swaps, XCDR1 wide characters, enumerator and range checks), strings and
// wide strings, and sequences of primitives, strings and complex elements.
// Every length read here is checked against the bytes left before anything
// is allocated or copied.
#include "interpreter/TypePluginProgramDeserialization.h"

#include "interpreter/MemberLayout.h"
#include "interpreter/SequenceAccess.h"

#include <cstring>

#include "cdr/streamBounds.hpp"
#include "osapi/osapi_heap.h"
#include "xcdr/xcdr_sampleProgram.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

namespace pavo::xcdr::deser {

namespace {

// These numbers are compared with the instruction's opCode. They choose between narrow and wide
// text and between single strings and sequences, and decide whether sizeSequence looks for an
// element finalizer, so they have to match what program generation emits.
constexpr unsigned char kDeserWString = 17;
constexpr unsigned char kDeserString = 33;
constexpr unsigned char kDeserComplexSeq = 137;
constexpr unsigned char kDeserStringSeq = 161;
constexpr unsigned char kDeserWStringSeq = 145;

using pavo::cdr::hasRoom;

// Reads an aligned 32-bit word in the stream's byte order. Running out of bytes returns plain
// false and, unlike dataError, leaves endOfData as it was. A caller that wants to try the same
// bytes again has to put currentPosition back itself, as the in-place readers do.
bool readU32(MOXCdrStream *s, uint32_t *value) {
    if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
        return false;
    }
    *value = pavo::load<uint32_t>(reinterpret_cast<const unsigned char *>(s->currentPosition),
                                  pavo::cdr::order(s));
    s->currentPosition += 4;
    return true;
}

// One wire value of size bytes into memory (a 16-bit character for an XCDR1
// wide character).
void decodeOne(void *destination, const char *source, uint32_t size, bool swap, bool wchar1) {
    // Each case goes through memcpy and a local because neither the wire position nor the
    // destination is known here to be aligned for the value's type.
    switch (size) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, source, 2);
        v = swap ? __builtin_bswap16(v) : v;
        std::memcpy(destination, &v, 2);
        return;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, source, 4);
        v = swap ? __builtin_bswap32(v) : v;
        // The narrowing must follow the swap. For a character 0x41 sent in the other byte order, v
        // loads as 0x41000000 and swaps to 0x00000041, whose low half is the character; taking the
        // low half first would give 0.
        if (wchar1) {
            const auto c = static_cast<uint16_t>(v);
            std::memcpy(destination, &c, 2);
        } else {
            std::memcpy(destination, &v, 4);
        }
        return;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, source, 8);
        v = swap ? __builtin_bswap64(v) : v;
        std::memcpy(destination, &v, 8);
        return;
    }
    case 16:
        // A 16-byte value is swapped as one unit: its first byte in memory is the last one on the
        // wire, d[0] = source[15].
        if (swap) {
            auto *d = static_cast<unsigned char *>(destination);
            for (int i = 0; i < 16; ++i) {
                d[i] = static_cast<unsigned char>(source[15 - i]);
            }
        } else {
            std::memcpy(destination, source, 16);
        }
        return;
    // Single bytes end here and need no swap. A size that validSize rejects would be copied
    // unswapped, which is why callers test the size first.
    default:
        std::memcpy(destination, source, size);
        return;
    }
}

// The sizes decodeOne can decode. Zero is rejected too, so an instruction without a usable size
// ends the read before any pointer moves.
bool validSize(uint32_t size) {
    return size == 1 || size == 2 || size == 4 || size == 8 || size == 16;
}

// count values of size wire bytes each; the caller checked the room.
void decodeMany(void *destination, const char *source, uint32_t count, uint32_t size, bool swap,
                bool wchar1) {
    // One block copy works only when wire and memory layouts are identical. An XCDR1 wide
    // character takes 4 bytes on the wire and 2 in memory, so it needs the loop even in native
    // byte order.
    if (!swap && !wchar1) {
        std::memcpy(destination, source, static_cast<size_t>(count) * size);
        return;
    }
    // Source and destination advance by different steps for XCDR1 wide characters: three of them
    // take 12 wire bytes and fill 6 bytes of memory.
    const uint32_t memorySize = wchar1 ? 2 : size;
    auto *d = static_cast<unsigned char *>(destination);
    for (uint32_t i = 0; i < count; ++i) {
        decodeOne(d + static_cast<size_t>(i) * memorySize, source + static_cast<size_t>(i) * size,
                  size, swap, wchar1);
    }
}

// All three conditions are needed: enumerators and integers also have a primitive size of 4, and
// in an XCDR2 program a character is not taken as the 4-byte form.
bool isWchar1(const Run &run, const MOXXCdrInstruction &ins) {
    return ins.primitiveSize == 4 && ins.u2.primitive.primitiveKind == MOX_CDR_TK_WCHAR &&
           !run.program->xcdr2;
}

// The 32-bit value at value must be an enumerator of the instruction's
// enumeration, else it becomes the default enumerator or fails with 18.
bool checkEnumerator(Run &run, const MOXXCdrInstruction &ins, void *value) {
    int32_t v;
    std::memcpy(&v, value, 4);
    const MOXCdrTypeCode *e = ins.u1.enumTc;
    // The search compares ordinals, not positions, since enumerators may be numbered with gaps. An
    // enumeration without a member table matches nothing and goes on to the default or the error.
    for (uint32_t i = 0; e->members != nullptr && i < e->memberCount; ++i) {
        if (e->members[i].ordinal == v) {
            return true;
        }
    }
    // Without options the strict behaviour applies, and an unknown enumerator fails the sample.
    if (run.options != nullptr && run.options->useDefaultForUnknownEnumerator) {
        const int32_t d =
            MOXXCdrInterpreter_getDefaultEnumValue(&ins, run.context->annotationOverride);
        // The default replaces the received number in place, so the caller stores or keeps the
        // default and the received value is lost.
        std::memcpy(value, &d, 4);
        return true;
    }
    // The offending number travels as unsigned: an unknown enumerator -1 is reported as
    // 4294967295.
    return dataError(run, 18, static_cast<uint32_t>(v));
}

// Expects 32-bit values already in native byte order. Discriminators are passed through untested,
// so an unknown one is neither replaced by a default nor refused here. Values before a failing one
// keep any default already written.
bool checkEnumerators(Run &run, const MOXXCdrInstruction &ins, void *values, uint32_t count) {
    if (ins.u1.enumTc == nullptr || run.readingDiscriminator) {
        return true;
    }
    auto *p = static_cast<unsigned char *>(values);
    for (uint32_t i = 0; i < count; ++i) {
        if (!checkEnumerator(run, ins, p + static_cast<size_t>(i) * 4)) {
            return false;
        }
    }
    return true;
}

// byReference says that value is the address of a slot holding a pointer, as primitiveExternal
// passes it, rather than the address of the value itself.
bool checkRange(Run &run, const MOXXCdrInstruction &ins, const void *value, bool byReference) {
    if (!ins.checkRange) {
        return true;
    }
    if (!MOXXCdrInterpreter_checkPrimitiveRange(value, ins.u2.primitive.primitiveKind, run.program,
                                                ins.member, run.context->annotationOverride,
                                                byReference ? 1 : 0, 0)) {
        return dataError(run);
    }
    return true;
}

// The value slot of a primitive member: through the accessor, behind an
// optional member's pointer (allocated when absent) or in place.
void *primitiveAddress(Run &run, const MOXXCdrInstruction &ins, uint32_t offset) {
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    if (ins.useSampleAccessor && sai != nullptr && sai->getMemberValuePointer != nullptr) {
        // Allocation is asked for only when the member is optional and its type reports a size;
        // otherwise a missing value comes back as null and becomes a data error below.
        const unsigned char allocate =
            ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && sai->typeSize[0] != 0 ? 1 : 0;
        // The accessor writes its answer into run.memberReference, so the reference stays
        // available to the rest of the run as well as being returned from here.
        sai->getMemberValuePointer(&run.memberReference, run.sample, nullptr, offset, 0,
                                   ins.memberTc, ins.member, allocate,
                                   reinterpret_cast<void *>(run.context->accessorParam));
        if (run.memberReference.value == nullptr) {
            dataError(run);
        }
        return run.memberReference.value;
    }
    auto *slot = static_cast<char *>(run.sample) + offset;
    if (ins.memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL) {
        return slot;
    }
    void *value;
    std::memcpy(&value, slot, sizeof(value));
    // A value left from an earlier use of the sample is overwritten in place instead of being
    // allocated again.
    if (value != nullptr) {
        return value;
    }
    // byteCount is the size of the whole member, so an optional array gets a single block for all
    // its elements.
    const uint32_t size = ins.u2.primitive.byteCount;
    if (size == 0) {
        dataError(run);
        return nullptr;
    }
    value = MOXXCdrHeap_allocateWithAllocKind(size, MOX_OSAPI_HEAP_KIND_STRUCTURE);
    if (value == nullptr) {
        dataError(run);
        return nullptr;
    }
    // The block is initialized before its address goes into the slot. If that fails, the block is
    // freed and the slot stays null, so the sample never points at released memory.
    if (!initializeBlock(run, ins.memberTc, value, 1, 1)) {
        MOXOsapiHeap_freeStructure(value);
        dataError(run);
        return nullptr;
    }
    std::memcpy(slot, &value, sizeof(value));
    return value;
}

// Records the address of the discriminator rather than a copy, hence discriminatorDecoded is
// false. If the stored value can't be converted to a long, previousKnown and previousDiscriminator
// keep what they had.
void captureDiscriminator(Run &run, void *stored) {
    run.discriminator.value.storage = stored;
    run.discriminatorDecoded = false;
    int32_t previous = 0;
    if (MOXXCdrInterpreter_primitiveToLong(&previous, &run.discriminator, 0,
                                           run.program->discriminatorKind)) {
        run.previousDiscriminator = previous;
        run.previousKnown = true;
    }
}

// Values handed one at a time to the member type's setMemberValue; a folded
// run of bytes is split back into values of their own size.
bool primitiveByAccessor(Run &run, const MOXXCdrInstruction &ins,
                         const MOXXCdrSampleAccessInfo &sai, void *container, uint32_t offset,
                         uint32_t count, uint32_t size) {
    // Nothing is written to the sample directly here: each value is decoded into a local record,
    // checked, and then handed over. When a later value fails, the earlier ones have already been
    // stored.
    const bool swap = run.stream->needByteSwap != 0;
    const bool wchar1 = isWchar1(run, ins);
    ValueRecord value{};
    for (uint32_t i = 0; i < count; ++i) {
        if (!hasRoom(run.stream, size)) {
            return false;
        }
        // The record is cleared for each value so that a value shorter than the decoded area is
        // not followed by bytes of the one before.
        std::memset(&value, 0, sizeof(value));
        std::memcpy(&value.memberReference, &run.memberReference, sizeof(value.memberReference));
        decodeOne(value.value.decoded, run.stream->currentPosition, size, swap, wchar1);
        run.stream->currentPosition += size;
        // The check works on the decoded copy before it is handed over, so a default enumerator
        // reaches the sample instead of the unknown one.
        if (size == 4 && !wchar1 && !checkEnumerators(run, ins, value.value.decoded, 1)) {
            return false;
        }
        if (!sai.setMemberValue(container, offset, i, ins.memberTc, ins.member,
                                ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL ? 1 : 0, &value,
                                reinterpret_cast<void *>(run.context->accessorParam))) {
            return dataError(run);
        }
    }
    // There is no storage address to point at on this path, so the whole record is copied into the
    // run, and discriminatorDecoded tells readers to take the value from the record.
    if (run.readingDiscriminator) {
        run.discriminator = value;
        run.discriminatorDecoded = true;
    }
    // With a count of 0 nothing was decoded, and the zeroed record must not be judged against the
    // member's range.
    return count == 0 || checkRange(run, ins, value.value.decoded, false);
}

// Each element of an external array has its own pointer slot, spaced by externalPointerSize and
// not by the size of the value. The pointed-to storage must already exist: a null pointer fails
// with code 44 and nothing is allocated here.
bool primitiveExternal(Run &run, const MOXXCdrInstruction &ins, uint32_t offset) {
    const uint32_t size = ins.primitiveSize;
    const bool swap = run.stream->needByteSwap != 0;
    const bool wchar1 = isWchar1(run, ins);
    auto *first = static_cast<char *>(run.sample) + offset;
    for (uint32_t i = 0; i < ins.elementCount; ++i) {
        void *value =
            externalPointer(run, first + static_cast<size_t>(i) * run.program->externalPointerSize);
        if (value == nullptr) {
            return false;
        }
        if (!hasRoom(run.stream, size)) {
            return false;
        }
        decodeOne(value, run.stream->currentPosition, size, swap, wchar1);
        run.stream->currentPosition += size;
        if (size == 4 && !wchar1 && !checkEnumerators(run, ins, value, 1)) {
            return false;
        }
        if (i == 0 && run.readingDiscriminator) {
            captureDiscriminator(run, value);
        }
    }
    return ins.elementCount == 0 || checkRange(run, ins, first, true);
}

// Reads a DHEADER and narrows the stream to its body; a body larger than
// the bytes left is a data error.
struct CollectionHeader {
    // Stays false when the instruction needs no header, which lets callers run
    // closeCollectionHeader unconditionally.
    bool open = false;
    uint32_t length = 0;
    char *body = nullptr;
    MOXXCdrStreamState state{};
};

bool openCollectionHeader(Run &run, CollectionHeader &h) {
    unsigned char overflow = 0;
    if (!MOXXCdrStream_deserializeDHeader(run.stream, &overflow, &h.length, &h.body, &h.state)) {
        // Two failures are told apart: an overflowing body length is a data error, while any other
        // failure leaves endOfData unchanged.
        return overflow ? dataError(run) : false;
    }
    h.open = true;
    return true;
}

void closeCollectionHeader(Run &run, CollectionHeader &h) {
    if (!h.open) {
        return;
    }
    // Restores the bounds saved when the header was opened and jumps to the end of the body. With
    // a body of 20 bytes of which the elements used 16, the last 4 are skipped and the next member
    // starts in the right place.
    pavo::cdr::setBounds(run.stream, h.state);
    run.stream->currentPosition = h.body + h.length;
    h.open = false;
}

// Where the s-th sequence (or string) of an instruction lives: a container
// and the offset of the member inside it.
bool collectionSlot(Run &run, const MOXXCdrInstruction &ins, uint32_t index, uint32_t stride,
                    void **container, uint32_t *offset) {
    // For a member held in place, offset 16, stride 24 and index 2 give offset 16 + 2 * 24 = 64
    // inside the sample. An external member instead yields the pointed-to object as container with
    // offset 0.
    const uint32_t memberOffset = ins.memberOffsets[run.variant];
    // The slots of an external array are pointers, so the step between them is externalPointerSize
    // and stride plays no part. externalPointer has already recorded the error when the pointer is
    // null.
    if (ins.memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        auto *slot = static_cast<char *>(run.sample) + memberOffset +
                     static_cast<size_t>(index) * run.program->externalPointerSize;
        *container = externalPointer(run, slot);
        *offset = 0;
        return *container != nullptr;
    }
    *container = run.sample;
    *offset = static_cast<uint32_t>(memberOffset + static_cast<uint64_t>(index) * stride);
    return true;
}

// A recorded size of 0 counts as unknown. Strings pass 8 as fallback, the size of a pointer slot;
// sequences pass 0.
uint32_t typeSizeOf(const MOXCdrTypeCode *type, uint32_t fallback) {
    const MOXXCdrSampleAccessInfo *sai = accessInfo(type);
    return sai != nullptr && sai->typeSize[0] != 0 ? sai->typeSize[0] : fallback;
}

// Elements that a rebuilt sequence drops release what they own through the
// element type's sample program.
struct DroppedElements {
    // Stays null when the elements are not complex or have no such program; the sequence is then
    // sized through its ordinary accessor.
    MOXXCdrProgram *program;
    uintptr_t accessorParam;
};

// Has the callback shape the sequence code expects. param points to a DroppedElements that the
// caller keeps alive, and a zero result from the interpreter is passed on as false.
bool finalizeDropped(void *element, const void *param) {
    const auto *d = static_cast<const DroppedElements *>(param);
    MOXXCdrSampleProgramContext ctx{};
    ctx.accessorParam = d->accessorParam;
    ctx.languageBinding = MOX_XCDR_SAI_FLAG_GENERATED;
    return MOXXCdrSampleInterpreter_finalizeSample(element, d->program->typeCode, d->program,
                                                   nullptr, nullptr, &ctx) != 0;
}

// A generated sequence that owns a buffer of at least length elements keeps
// it: an unbounded one is then sized like a bounded one, in place.
bool keepsBuffer(const MOXXCdrSampleAccessInfo *sai, const MOXXCdrInstruction &ins,
                 const void *container, uint32_t offset, uint32_t length) {
    // The cast below is valid only for the generated sequence layout, which is recognised by the
    // address of its shared accessor table. Optional and external members are left to the full
    // sizing.
    if (sai != &MOXXCdr_g_sai_seq || ins.memberKind != MOX_XCDR_MEMBER_KIND_PLAIN) {
        return false;
    }
    const auto *seq = reinterpret_cast<const MOXXCdrShortSeq *>(
        static_cast<const unsigned char *>(container) + offset);
    // maximum is tested for being positive before the cast, since a negative value would turn into
    // a huge unsigned capacity. With a maximum of 10, length 4 keeps the buffer and length 11 does
    // not.
    return seq->owned != 0 && seq->contiguousBuffer != nullptr && seq->maximum > 0 &&
           static_cast<uint32_t>(seq->maximum) >= length;
}

// Reads a sequence length, checks it and sizes the sequence; *buffer is its
// element buffer.
bool sizeSequence(Run &run, const MOXXCdrInstruction &ins, void *container, uint32_t offset,
                  bool alignElements, unsigned char initializeElements, uint32_t *length,
                  uint32_t *count, uint32_t *bytes, void **buffer) {
    *buffer = nullptr;
    if (!readU32(run.stream, length)) {
        return false;
    }
    // Elements with an alignment above 4 are preceded by padding, but an empty sequence has none.
    // With the length at bytes 0 to 3, 8-byte elements start at byte 8, while for length 0 the
    // next member follows from byte 4.
    if (alignElements && *length != 0 && ins.u3.primitiveAlignment > 4 &&
        !pavo::cdr::align(run.stream, ins.u3.primitiveAlignment)) {
        return false;
    }
    uint32_t code = 0;
    // This has to come before setMemberElementCount, which may allocate for the received length.
    // Callers reading strings or complex elements pass null for count and bytes because those
    // elements are read one by one.
    if (!MOXXCdrInterpreter_checkAndAdjustSequenceElementCount(count, bytes, *length, &code,
                                                               run.stream, &ins)) {
        return dataError(run, code, *length);
    }
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    if (sai == nullptr || sai->setMemberElementCount == nullptr) {
        return dataError(run);
    }
    const bool optional = ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && sai->typeSize[0] != 0;
    // A bound at or above the program's unboundedSize means no bound. The flag is dropped when the
    // present buffer is large enough, so repeated samples reuse one allocation.
    const bool unbounded = (optional || ins.memberTc->length >= run.program->unboundedSize) &&
                           !keepsBuffer(sai, ins, container, offset, *length);
    MOXXCdrMemberElementCountResult result{};
    // Starts as failure, so an accessor that returns without setting it is treated as having
    // failed.
    unsigned char failed = 1;
    DroppedElements dropped{nullptr, run.context->accessorParam};
    if (sai == &MOXXCdr_g_sai_seq && ins.opCode == kDeserComplexSeq) {
        dropped.program =
            sampleProgramOf(run, ins.elementTc, MOX_XCDR_PROGRAM_KIND_ALLOCATED_MEMBERS_SAMPLE);
    }
    // A program without instructions has nothing to release in an element, so the ordinary
    // accessor is enough.
    if (dropped.program != nullptr && dropped.program->instructionCount != 0) {
        // The finalizer refers to dropped, a local of this function, so it can be used only during
        // the call below.
        const pavo::xcdr::sequence::ElementFinalizer finalizer{&finalizeDropped, &dropped};
        pavo::xcdr::sequence::setMemberElementCount(
            &result, &failed, container, *length, offset, ins.memberTc, ins.member,
            optional ? 1 : 0, unbounded ? 1 : 0, initializeElements, &finalizer);
    } else {
        sai->setMemberElementCount(&result, &failed, container, *length, offset, ins.memberTc,
                                   ins.member, optional ? 1 : 0, unbounded ? 1 : 0,
                                   initializeElements,
                                   reinterpret_cast<void *>(run.context->accessorParam));
    }
    // A null buffer is accepted only for length 0; any other length would make the callers write
    // through it.
    if (failed || result.failed || (*length != 0 && result.buffer == nullptr)) {
        return dataError(run);
    }
    *buffer = result.buffer;
    return true;
}

bool primitiveSequence(Run &run, const MOXXCdrInstruction &ins, void *container, uint32_t offset) {
    uint32_t length = 0, count = 0, bytes = 0;
    void *buffer = nullptr;
    // Elements are not initialized, since each of them is overwritten from the stream. Alignment
    // is requested because primitives may need more than the 4 bytes of the length.
    if (!sizeSequence(run, ins, container, offset, true, 0, &length, &count, &bytes, &buffer)) {
        return false;
    }
    if (length == 0) {
        return true;
    }
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    const uint32_t orig = ins.origPrimitiveSize != 0 ? ins.origPrimitiveSize : 1;
    if (sai->setMemberValue != nullptr) {
        // Folding sets primitiveSize to 1, but the accessor takes whole values, so the size before
        // folding is used: a sequence of 8-byte values folded to bytes is handed over 8 bytes at a
        // time.
        const uint32_t size = ins.primitiveSize == 1 ? orig : ins.primitiveSize;
        return validSize(size) &&
               primitiveByAccessor(run, ins, *sai, container, offset, count, size);
    }
    if (!hasRoom(run.stream, bytes)) {
        return false;
    }
    const bool wchar1 = isWchar1(run, ins);
    // Folded values are copied without a swap; only the branch below looks at the stream's byte
    // order.
    if (ins.primitiveSize == 1) {
        std::memcpy(buffer, run.stream->currentPosition, bytes);
    } else {
        // The loop spaces memory by primitiveSize, so that must also be the size the elements were
        // generated with; otherwise values would land at the wrong positions.
        if (!validSize(ins.primitiveSize) || ins.primitiveSize != orig) {
            return false;
        }
        decodeMany(buffer, run.stream->currentPosition, count, ins.primitiveSize,
                   run.stream->needByteSwap != 0, wchar1);
    }
    run.stream->currentPosition += bytes;
    // Enumerators are checked in the buffer after decoding, when they are in native byte order and
    // a default can be written over them. Values of another size, and wide characters, can't be
    // 32-bit enumerators.
    return orig != 4 || wchar1 || checkEnumerators(run, ins, buffer, count);
}

// ---- strings ----

struct StringKind {
    bool wide;
    uint32_t charSize; // on the wire: 1, 2 (XCDR2 wide) or 4 (XCDR1 wide)
};

// Narrow and wide strings are released by different functions; wide must be the same as when
// allocateString made the block.
void freeString(void *string, bool wide) {
    if (wide) {
        MOXXCdrWString_free(static_cast<MOXXCdrWchar *>(string));
    } else {
        MOXXCdrString_free(static_cast<char *>(string));
    }
}

// Needs at least 1 character, as characters - 1 would wrap for 0. readString meets this by
// counting an empty string as its terminator alone.
void *allocateString(uint32_t characters, bool wide) {
    // characters counts the terminator.
    return wide ? static_cast<void *>(MOXXCdr_allocateWString(characters - 1))
                : static_cast<void *>(MOXXCdrString_alloc(characters - 1));
}

// An unbounded string's buffer is kept when the text it holds is at least as
// long as the one to be read: its block is known to have that room.
bool holdsCharacters(const void *buffer, uint32_t characters, bool wide) {
    // characters counts the terminator.
    const uint32_t needed = characters - 1;
    // The scan stops at the first terminator, so it does not look past the text present. A buffer
    // holding "abc" is kept for a new "ab", which needs 2 characters, and given up for "hello",
    // where index 3 is already the terminator.
    if (wide) {
        const auto *w = static_cast<const uint16_t *>(buffer);
        for (uint32_t i = 0; i < needed; ++i) {
            if (w[i] == 0) {
                return false;
            }
        }
        return true;
    }
    return strnlen(static_cast<const char *>(buffer), needed) == needed;
}

bool putCharacter(Run &run, const MOXCdrTypeCode *type, const MOXXCdrSampleAccessInfo *sai,
                  void *container, uint32_t offset, void *buffer, uint32_t index, uint16_t c,
                  bool wide) {
    // The accessor gets a 16-bit character for both kinds of string, and may own the storage, so
    // buffer can be null on this path. Without an accessor, buffer must have room for index.
    if (sai != nullptr && sai->setMemberValue != nullptr) {
        ValueRecord value{};
        std::memcpy(value.value.decoded, &c, 2);
        return sai->setMemberValue(container, offset, index, type, nullptr, 0, &value,
                                   reinterpret_cast<void *>(run.context->accessorParam)) != 0;
    }
    if (wide) {
        static_cast<uint16_t *>(buffer)[index] = c;
    } else {
        static_cast<char *>(buffer)[index] = static_cast<char>(c);
    }
    return true;
}

// One string whose pointer slot is container + offset.
bool readString(Run &run, const MOXXCdrInstruction &ins, const MOXCdrTypeCode *type,
                StringKind kind, void *container, uint32_t offset) {
    MOXCdrStream *s = run.stream;
    uint32_t length = 0;
    if (!readU32(s, &length)) {
        return false;
    }
    uint64_t characters, wireBytes;
    // With 2-byte characters the length counts bytes and carries no terminator: length 6 is 3
    // characters on the wire, and characters becomes 4 to leave room for the terminator added
    // later.
    if (kind.charSize == 2) {
        characters = length / 2 + 1;
        wireBytes = length & ~1u;
    } else {
        // In the other forms the length counts characters including the terminator: "hi" has
        // length 3, taking 3 bytes narrow or 12 bytes with 4-byte characters. A length of 0 is
        // accepted as an empty string.
        characters = length == 0 ? 1 : length;
        // The product is formed in 64 bits: a length of 0x40000000 with 4-byte characters would
        // wrap to 0 in 32 bits and pass the room check.
        wireBytes = static_cast<uint64_t>(length) * kind.charSize;
    }
    // charMaxCount includes the terminator, while the reported number leaves it out. This and the
    // room check come before any allocation, so a false length can't cause a large one.
    if (characters > ins.u1.charMaxCount) {
        return dataError(run, 14, static_cast<uint32_t>(characters - 1));
    }
    if (length != 0 && !hasRoom(s, wireBytes)) {
        return dataError(run, 15, static_cast<uint32_t>(characters - 1));
    }
    const auto n = static_cast<uint32_t>(characters);
    const MOXXCdrSampleAccessInfo *sai = accessInfo(type);
    void *buffer = nullptr;
    if (sai != nullptr && sai->setMemberElementCount != nullptr) {
        MOXXCdrMemberElementCountResult result{};
        unsigned char failed = 1;
        sai->setMemberElementCount(&result, &failed, container, n, offset, type, ins.member, 1, 1,
                                   0, reinterpret_cast<void *>(run.context->accessorParam));
        if (failed || result.failed) {
            return dataError(run);
        }
        buffer = result.buffer;
    } else {
        auto *slot = static_cast<char *>(container) + offset;
        std::memcpy(&buffer, slot, sizeof(buffer));
        // A string without a type counts as unbounded, so its buffer is kept only when the present
        // text proves it large enough.
        const bool bounded = type != nullptr && type->length < run.program->unboundedSize;
        if (!bounded && buffer != nullptr && !holdsCharacters(buffer, n, kind.wide)) {
            freeString(buffer, kind.wide);
            buffer = nullptr;
            // The slot is cleared before the new allocation, so if that fails the sample holds
            // null and not the address just freed.
            std::memcpy(slot, &buffer, sizeof(buffer));
        }
        if (buffer == nullptr) {
            // A bounded string gets room for its bound so later samples reuse it.
            buffer = allocateString(bounded ? type->length + 1 : n, kind.wide);
            if (buffer == nullptr) {
                return dataError(run);
            }
            std::memcpy(slot, &buffer, sizeof(buffer));
        }
    }
    const bool accessor = sai != nullptr && sai->setMemberValue != nullptr;
    // Without an accessor the characters are written through buffer, so it has to exist; with
    // setMemberValue the accessor may store them by itself.
    if (buffer == nullptr && !accessor) {
        return dataError(run);
    }
    const bool swap = s->needByteSwap != 0;
    if (n == 1) {
        if (!putCharacter(run, type, sai, container, offset, buffer, 0, 0, kind.wide)) {
            return dataError(run);
        }
        // The 2-byte form sends no terminator, and length 0 sends nothing at all, so only the
        // remaining case has a character to consume and check.
        if (kind.charSize != 2 && length != 0) {
            // The terminator alone: it must be one.
            uint32_t c = 0;
            // c starts at 0 and only charSize bytes are filled. It is compared only with zero, so
            // its byte order doesn't matter.
            std::memcpy(&c, s->currentPosition, kind.charSize);
            s->currentPosition += kind.charSize;
            if (c != 0) {
                return dataError(run, 21);
            }
        }
        return true;
    }
    const char *wire = s->currentPosition;
    // Block copies serve narrow text, and 2-byte text already in native order with no accessor.
    // The loops further down handle 4-byte characters, swapping and wide text stored through an
    // accessor.
    if (!kind.wide || (kind.charSize == 2 && !swap && !accessor)) {
        // The terminator is judged as it was stored: the received bytes may
        // change after they were read (a buffer another process still writes).
        char last = 0;
        if (!kind.wide && accessor) {
            for (uint32_t i = 0; i < n; ++i) {
                last = wire[i];
                if (!putCharacter(run, type, sai, container, offset, buffer, i,
                                  static_cast<unsigned char>(last), false)) {
                    return dataError(run);
                }
            }
        } else {
            // For narrow text wireBytes includes the terminator, so the last character can be
            // tested in the buffer. For 2-byte text it stops one short, and the terminator is
            // written separately below.
            std::memcpy(buffer, wire, static_cast<size_t>(wireBytes));
            if (!kind.wide) {
                last = static_cast<const char *>(buffer)[n - 1];
            }
        }
        s->currentPosition += wireBytes;
        if (!kind.wide) {
            return last == 0 ? true : dataError(run, 21);
        }
        static_cast<uint16_t *>(buffer)[n - 1] = 0;
        return true;
    }
    // Only the low 16 bits are stored, but the terminator is tested at its full width: a last
    // character of 0x00010000 would be stored as 0 and is still refused with code 21.
    if (kind.charSize == 4) {
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t c;
            std::memcpy(&c, wire + static_cast<size_t>(i) * 4, 4);
            c = swap ? __builtin_bswap32(c) : c;
            if (!putCharacter(run, type, sai, container, offset, buffer, i,
                              static_cast<uint16_t>(c), true)) {
                return dataError(run);
            }
            if (i == n - 1 && c != 0) {
                s->currentPosition += wireBytes;
                return dataError(run, 21);
            }
        }
        s->currentPosition += wireBytes;
        return true;
    }
    // Handles 2-byte text that is swapped or goes through an accessor. The loop stops before index
    // n - 1 because the terminator isn't on the wire; it is added after the loop.
    for (uint32_t i = 0; i + 1 < n; ++i) {
        uint16_t c;
        std::memcpy(&c, wire + static_cast<size_t>(i) * 2, 2);
        c = swap ? __builtin_bswap16(c) : c;
        if (!putCharacter(run, type, sai, container, offset, buffer, i, c, true)) {
            return dataError(run);
        }
    }
    s->currentPosition += wireBytes;
    if (!putCharacter(run, type, sai, container, offset, buffer, n - 1, 0, true)) {
        return dataError(run);
    }
    return true;
}

// The block of string slots an optional array of strings points to, made
// when the member is absent.
void *optionalStringBlock(Run &run, const MOXXCdrInstruction &ins, uint32_t stride) {
    auto *slot = static_cast<char *>(run.sample) + ins.memberOffsets[run.variant];
    void *block = nullptr;
    std::memcpy(&block, slot, sizeof(block));
    if (block != nullptr) {
        return block;
    }
    // Computed in 64 bits so a large array can't wrap to a small block. An empty array and a size
    // above 0x7FFFFFFF are both data errors.
    const uint64_t size = static_cast<uint64_t>(ins.elementCount) * stride;
    if (size == 0 || size > 0x7FFFFFFFu) {
        dataError(run);
        return nullptr;
    }
    block = MOXXCdrHeap_allocateWithAllocKind(static_cast<uint32_t>(size),
                                              MOX_OSAPI_HEAP_KIND_STRUCTURE);
    if (block == nullptr) {
        dataError(run);
        return nullptr;
    }
    // readString takes a non-null slot for an existing string and may free it, so fresh slots must
    // start as null.
    std::memset(block, 0, static_cast<size_t>(size));
    std::memcpy(slot, &block, sizeof(block));
    return block;
}

// One plain string member whose buffer already has room (a bounded string's
// buffer, or an unbounded one that holds text at least as long), with its
// terminator received: copied at once. Anything else puts the stream back for
// the full steps, which then read, allocate and report as they do.
bool sameStringInPlace(Run &run, const MOXXCdrInstruction &ins) {
    // The order matters: readStringInPlace relies on the member being a bare pointer slot inside
    // the sample, which isPlainStringMember establishes.
    return isPlainStringMember(ins) && readStringInPlace(run, ins);
}

} // namespace

// Looks only at the instruction and its type, not at the sample or the stream. Either accessor
// function rules the member out, because the string may then not be reachable through a plain
// pointer.
bool isPlainStringMember(const MOXXCdrInstruction &ins) {
    if (ins.opCode != kDeserString || ins.elementCount != 1 ||
        ins.memberKind != MOX_XCDR_MEMBER_KIND_PLAIN) {
        return false;
    }
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    return sai == nullptr ||
           (sai->setMemberElementCount == nullptr && sai->setMemberValue == nullptr);
}

bool readStringInPlace(Run &run, const MOXXCdrInstruction &ins) {
    MOXCdrStream *s = run.stream;
    // Kept from before the length is aligned and read, so that readString starts at the same byte
    // if this attempt gives up.
    char *const start = s->currentPosition;
    uint32_t length = 0;
    if (!readU32(s, &length)) {
        s->currentPosition = start;
        return false;
    }
    const uint32_t characters = length == 0 ? 1 : length;
    char *buffer = nullptr;
    std::memcpy(&buffer, static_cast<char *>(run.sample) + ins.memberOffsets[run.variant],
                sizeof(buffer));
    const bool bounded =
        ins.memberTc != nullptr && ins.memberTc->length < run.program->unboundedSize;
    // The whole test runs before the sample is written, and it records no failure code because
    // readString repeats the checks and reports. The room check must stand before the look at the
    // last byte, which could otherwise lie beyond the stream.
    if (characters > ins.u1.charMaxCount || (length != 0 && !hasRoom(s, length)) ||
        buffer == nullptr || (!bounded && !holdsCharacters(buffer, characters, false)) ||
        (length != 0 && s->currentPosition[length - 1] != 0)) {
        s->currentPosition = start;
        return false;
    }
    // Lengths 0 and 1 both mean an empty string; for 1, the single byte has already been seen to
    // be the terminator.
    if (length > 1) {
        std::memcpy(buffer, s->currentPosition, length);
        // The copy ends as the check above saw it, whatever the received
        // bytes became since (a buffer another process still writes).
        buffer[length - 1] = 0;
    } else {
        buffer[0] = 0;
    }
    s->currentPosition += length;
    return true;
}

namespace {

bool stringsOf(Run &run, const MOXXCdrInstruction &ins, StringKind kind) {
    const bool sequence = ins.opCode == kDeserStringSeq || ins.opCode == kDeserWStringSeq;
    if (!sequence) {
        const uint32_t stride = typeSizeOf(ins.memberTc, 8);
        void *block = nullptr;
        // An optional array of strings is reached through one pointer to a block of slots. Members
        // using an accessor, and those optionalStringInSlot reports, go through collectionSlot
        // instead.
        if (ins.memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL && !ins.useSampleAccessor &&
            !pavo::xcdr::optionalStringInSlot(ins)) {
            block = optionalStringBlock(run, ins, stride);
            if (block == nullptr) {
                return false;
            }
        }
        for (uint32_t i = 0; i < ins.elementCount; ++i) {
            void *container = block;
            // Inside an optional block the offsets start at 0 and do not include the member's
            // offset in the sample. When there is no block, collectionSlot overwrites both values.
            uint32_t offset = i * stride;
            if ((block == nullptr && !collectionSlot(run, ins, i, stride, &container, &offset)) ||
                !readString(run, ins, ins.memberTc, kind, container, offset)) {
                return false;
            }
        }
        return true;
    }
    const uint32_t stride = typeSizeOf(ins.memberTc, 0);
    const uint32_t elementStride = typeSizeOf(ins.elementTc, 8);
    for (uint32_t i = 0; i < ins.elementCount; ++i) {
        void *container = nullptr;
        uint32_t offset = 0;
        if (!collectionSlot(run, ins, i, stride, &container, &offset)) {
            return false;
        }
        // Each sequence of an array has its own header, opened only after its slot was found, so a
        // null external pointer fails before any of its bytes are read.
        CollectionHeader header;
        if (ins.collectionNeedsDHeader && !openCollectionHeader(run, header)) {
            return false;
        }
        uint32_t length = 0;
        void *buffer = nullptr;
        // Elements are initialized here, unlike in primitiveSequence, because readString first
        // looks at the pointer in each slot and must not find leftover memory there.
        if (!sizeSequence(run, ins, container, offset, false, 1, &length, nullptr, nullptr,
                          &buffer)) {
            return false;
        }
        for (uint32_t j = 0; j < length; ++j) {
            if (!readString(run, ins, ins.elementTc, kind, buffer,
                            static_cast<uint32_t>(static_cast<uint64_t>(j) * elementStride))) {
                return false;
            }
        }
        closeCollectionHeader(run, header);
    }
    return true;
}

} // namespace

bool initializeBlock(const Run &run, const MOXCdrTypeCode *type, void *block, int allocatePointers,
                     int allocateMemory) {
    const auto *info = type != nullptr
                           ? static_cast<const MOXXCdrTypePluginInfo *>(type->typePluginInfo)
                           : nullptr;
    // A type without plugin information, or with neither initializer, counts as success and its
    // block is left exactly as allocated.
    if (info == nullptr) {
        return true;
    }
    if (info->initializeSample != nullptr) {
        return info->initializeSample(block, allocatePointers, allocateMemory) != 0;
    }
    if (info->initializeWithType != nullptr) {
        return pluginFunction<InitializeWithType>(info->initializeWithType)(
                   block, type, nullptr, run.context->accessorParam, nullptr) != 0;
    }
    return true;
}

const MOXXCdrSampleAccessInfo *accessInfo(const MOXCdrTypeCode *type) {
    return type != nullptr ? static_cast<const MOXXCdrSampleAccessInfo *>(type->sampleAccessInfo)
                           : nullptr;
}

MOXXCdrProgram *sampleProgramOf(const Run &run, const MOXCdrTypeCode *type,
                                MOXXCdrProgramKind kind) {
    MOXXCdrDependentProgramList *list = run.program->dependentPrograms;
    if (list == nullptr || type == nullptr) {
        return nullptr;
    }
    MOXXCdrProgram *found = MOXXCdrDependentProgramList_findProgram(list, type, kind);
    // The list is first searched with the type itself, then with the type behind its aliases. A
    // pointer type is not resolved, so it can only be found under its own entry.
    const MOXCdrTypeCode *content = type->isPointer ? type : MOXXCdrTypeCode_resolveAlias(type);
    if (found == nullptr && content != nullptr && content != type) {
        found = MOXXCdrDependentProgramList_findProgram(list, content, kind);
    }
    return found;
}

bool dataError(Run &run, uint32_t code, uint32_t offending) {
    run.context->endOfData = 0;
    // A call without a code keeps one recorded earlier, so a caller reporting a general failure
    // does not erase a more precise code such as 44 from externalPointer.
    if (code != 0) {
        run.failureCode = code;
        run.offending = offending;
    }
    return false;
}

void *externalPointer(Run &run, void *slot) {
    void *value;
    // A program may supply its own way to get the address from a slot; without one the slot is
    // taken to hold a plain pointer.
    if (run.program->getExternalPointer != nullptr) {
        value = run.program->getExternalPointer(slot);
    } else {
        std::memcpy(&value, slot, sizeof(value));
    }
    if (value == nullptr) {
        dataError(run, 44);
    }
    return value;
}

bool deserializePrimitive(Run &run, const MOXXCdrInstruction &ins) {
    MOXCdrStream *s = run.stream;
    // Alignment comes before the room checks below, which have to count the bytes left after the
    // padding.
    if (ins.mustAlign && !pavo::cdr::align(s, ins.u3.primitiveAlignment)) {
        return false;
    }
    const uint32_t offset = ins.memberOffsets[run.variant];
    const uint32_t size = ins.primitiveSize;
    if (!validSize(size)) {
        return false;
    }
    const MOXXCdrSampleAccessInfo *sai = accessInfo(ins.memberTc);
    // This shortcut copies a folded run straight into the sample, for example three 4-byte
    // integers as one block of 12 bytes. Anything that must look at single values, such as a range
    // check, a discriminator or a setMemberValue accessor, rules it out.
    if (size == 1 && ins.memberKind == MOX_XCDR_MEMBER_KIND_PLAIN && !ins.useSampleAccessor &&
        !ins.checkRange && !run.readingDiscriminator &&
        (sai == nullptr || sai->setMemberValue == nullptr)) {
        // Values folded into bytes, in place: copied as they are.
        const uint32_t n = ins.u2.primitive.byteCount;
        if (!hasRoom(s, n)) {
            return false;
        }
        std::memcpy(static_cast<char *>(run.sample) + offset, s->currentPosition, n);
        s->currentPosition += n;
        return true;
    }
    if (sai != nullptr && sai->setMemberValue != nullptr) {
        const uint32_t orig = ins.origPrimitiveSize != 0 ? ins.origPrimitiveSize : 1;
        // For a folded member elementCount counts bytes, so it is divided by the original size: 12
        // bytes of 4-byte values become 3 calls to the accessor.
        if (size == 1 && orig > 1) {
            return validSize(orig) && primitiveByAccessor(run, ins, *sai, run.sample, offset,
                                                          ins.elementCount / orig, orig);
        }
        return primitiveByAccessor(run, ins, *sai, run.sample, offset, ins.elementCount, size);
    }
    if (ins.memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        return primitiveExternal(run, ins, offset);
    }
    void *destination = primitiveAddress(run, ins, offset);
    if (destination == nullptr) {
        return false;
    }
    // Done before the received bytes overwrite destination, so that the previous discriminator is
    // still there to be read.
    if (run.readingDiscriminator) {
        captureDiscriminator(run, destination);
    }
    const bool wchar1 = isWchar1(run, ins);
    // A folded member gives its wire size directly in byteCount. Otherwise the size is a 64-bit
    // product, so a large array can't wrap and slip through the room check.
    const uint64_t wire =
        size == 1 ? ins.u2.primitive.byteCount : static_cast<uint64_t>(ins.elementCount) * size;
    if (!hasRoom(s, wire)) {
        return false;
    }
    if (size == 1) {
        std::memcpy(destination, s->currentPosition, static_cast<size_t>(wire));
    } else {
        decodeMany(destination, s->currentPosition, ins.elementCount, size, s->needByteSwap != 0,
                   wchar1);
    }
    s->currentPosition += wire;
    // Enumerators are checked after decoding because the comparison needs native byte order, and
    // an unknown one may be replaced where it lies.
    if (size == 4 && !wchar1 && !checkEnumerators(run, ins, destination, ins.elementCount)) {
        return false;
    }
    return checkRange(run, ins, destination, false);
}

namespace {

// A member record that makes the sequence accessor take its slot as a
// pointer (an optional member outside a union).
bool heldByPointer(const MOXCdrTypeCodeMember *member) {
    // A member that is neither key nor required and has no union labels counts as held by pointer.
    // Its slot must not be read as the sequence itself, so isPlainPrimitiveSeq turns it down.
    return member != nullptr &&
           (member->flags & (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) ==
               0 &&
           member->labelCount == 0;
}

// One plain sequence of primitives in the stream's order, into a generated
// sequence whose own buffer has room for it: the length, its checks and the
// copy, without sizing the sequence anew. Anything else, and a length that
// fails a check, puts the stream back for the full steps, which then read
// and report it.
bool samePlainSequence(Run &run, const MOXXCdrInstruction &ins) {
    return isPlainPrimitiveSeq(ins) && readPlainSeqInPlace(run, ins);
}

} // namespace

bool isPlainPrimitiveSeq(const MOXXCdrInstruction &ins) {
    // The copy made on this path looks at no single element, so enumerations, which need checking,
    // are excluded. The accessor table must be the generated sequence's, because the reader casts
    // the slot to that layout.
    return ins.elementCount == 1 && !ins.collectionNeedsDHeader &&
           ins.memberKind == MOX_XCDR_MEMBER_KIND_PLAIN && ins.primitiveSize == 1 &&
           ins.u1.enumTc == nullptr && accessInfo(ins.memberTc) == &MOXXCdr_g_sai_seq &&
           ins.memberTc->type != nullptr && !heldByPointer(ins.member);
}

bool readPlainSeqInPlace(Run &run, const MOXXCdrInstruction &ins) {
    MOXCdrStream *s = run.stream;
    // Nothing has been read yet, so there is no position to restore.
    if (s->needByteSwap) {
        return false;
    }
    char *const start = s->currentPosition;
    uint32_t length = 0;
    // The sequence stores its length as a signed 32-bit number, so values above 0x7FFFFFFF are
    // turned away even if the type's bound would allow them.
    if (!readU32(s, &length) || length > ins.memberTc->length || length > 0x7FFFFFFFu) {
        s->currentPosition = start;
        return false;
    }
    const uint64_t orig = ins.origPrimitiveSize == 0 ? 1 : ins.origPrimitiveSize;
    uint64_t count = length;
    // An element may consist of several primitives. With a byteCount of 12 and an original size of
    // 4, length 5 gives count 15 and 60 bytes.
    if (ins.u2.primitive.byteCount != orig) {
        count = uint64_t{length} * (ins.u2.primitive.byteCount / orig);
    }
    const uint64_t bytes = count * orig;
    auto *seq = reinterpret_cast<MOXXCdrShortSeq *>(static_cast<char *>(run.sample) +
                                                    ins.memberOffsets[run.variant]);
    // All tests come before the first write, so a refused sequence keeps its old length and
    // contents. maximum is compared with the number of elements, not bytes, and is known to be
    // positive before the cast.
    if (count > 0xFFFFFFFFu || bytes > 0xFFFFFFFFu || pavo::cdr::bytesLeft(s) < bytes ||
        seq->owned == 0 || seq->contiguousBuffer == nullptr || seq->maximum <= 0 ||
        static_cast<uint32_t>(seq->maximum) < length) {
        s->currentPosition = start;
        return false;
    }
    // maximum and the buffer stay as they are; only the length changes, so elements beyond it
    // remain allocated for later samples.
    seq->length = static_cast<int32_t>(length);
    std::memcpy(seq->contiguousBuffer, s->currentPosition, static_cast<size_t>(bytes));
    s->currentPosition += bytes;
    return true;
}

bool deserializePrimitiveSeq(Run &run, const MOXXCdrInstruction &ins) {
    // On false the stream is back where it was, and the loop below reads the same sequence from
    // its beginning with full checks and error reporting.
    if (samePlainSequence(run, ins)) {
        return true;
    }
    const uint32_t stride = typeSizeOf(ins.memberTc, 0);
    for (uint32_t i = 0; i < ins.elementCount; ++i) {
        void *container = nullptr;
        uint32_t offset = 0;
        if (!collectionSlot(run, ins, i, stride, &container, &offset)) {
            return false;
        }
        CollectionHeader header;
        if (ins.collectionNeedsDHeader && !openCollectionHeader(run, header)) {
            return false;
        }
        if (!primitiveSequence(run, ins, container, offset)) {
            return false;
        }
        closeCollectionHeader(run, header);
    }
    return true;
}

bool deserializeStrings(Run &run, const MOXXCdrInstruction &ins) {
    if (sameStringInPlace(run, ins)) {
        return true;
    }
    const bool wide = ins.opCode == kDeserWString || ins.opCode == kDeserWStringSeq;
    StringKind kind{wide, wide ? static_cast<uint32_t>(ins.u2.charSize) : 1u};
    // When the instruction names no usable width, the encoding decides: 2 bytes for XCDR2 and 4
    // for XCDR1.
    if (wide && kind.charSize != 2 && kind.charSize != 4) {
        kind.charSize = run.program->xcdr2 ? 2 : 4;
    }
    return stringsOf(run, ins, kind);
}

bool deserializeComplexSeq(Run &run, const MOXXCdrInstruction &ins) {
    const uint32_t stride = typeSizeOf(ins.memberTc, 0);
    const uint32_t elementSize = typeSizeOf(ins.elementTc, 0);
    // Saved because the nested reads share this context and may change the flag. The loop leaves
    // by break and not by return, so the restore at the end runs on failure too.
    const unsigned char savedBaseSlot = run.context->inBaseSlot;
    bool ok = true;
    for (uint32_t i = 0; ok && i < ins.elementCount; ++i) {
        void *container = nullptr;
        uint32_t offset = 0;
        if (!collectionSlot(run, ins, i, stride, &container, &offset)) {
            ok = false;
            break;
        }
        CollectionHeader header;
        if (ins.collectionNeedsDHeader && !openCollectionHeader(run, header)) {
            ok = false;
            break;
        }
        uint32_t length = 0;
        void *buffer = nullptr;
        // Elements are initialized because a nested read works on existing objects, for example by
        // following pointers or reusing buffers they hold.
        if (!sizeSequence(run, ins, container, offset, false, 1, &length, nullptr, nullptr,
                          &buffer)) {
            ok = false;
            break;
        }
        // With an unknown element size all elements would be placed at the same address. An empty
        // sequence needs no size and is accepted.
        if (length != 0 && elementSize == 0) {
            ok = dataError(run);
            break;
        }
        for (uint32_t j = 0; ok && j < length; ++j) {
            ok = deserializeNested(
                run, ins, static_cast<char *>(buffer) + static_cast<size_t>(j) * elementSize);
        }
        if (ok) {
            closeCollectionHeader(run, header);
        }
    }
    run.context->inBaseSlot = savedBaseSlot;
    return ok;
}

} // namespace pavo::xcdr::deser
