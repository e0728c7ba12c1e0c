// The serialize executors: one sample written into a stream by running its
// serialize program. Data errors clear the context's endOfData and are
// reported once per level, innermost first; lack of room leaves endOfData set
// and is never reported.
#include "InstructionIndex.h"
#include "MemberLayout.h"
#include "cdr/cdr_stream.h"
#include "cdr/streamBounds.hpp"
#include "xcdr/xcdr_infrastructure.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_sequence.h"
#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using Ins = MOXXCdrInstruction;
using Sai = MOXXCdrSampleAccessInfo;

using pavo::xcdr::copyValueBytes;
using pavo::xcdr::kFormNone;
using pavo::xcdr::kFormSerBytes;
using pavo::xcdr::kFormSerMemberHeader;
using pavo::xcdr::kFormSerNested;
using pavo::xcdr::kFormSerPlainSeq;
using pavo::xcdr::kFormSerString;

constexpr const char *kFast = "MOXXCdrInterpreter_fastSerializeSample";
constexpr const char *kFull = "MOXXCdrInterpreter_fullSerializeSample";
constexpr const char *kString = "MOXXCdrInterpreter_serializeString";

// Serves as the "no index" value in two places: FullRun::memberEnd while no member is open, and
// the result of MOXXCdrInstructionIndex_findLabel when no label matches. A real instruction index
// must therefore stay below it.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr unsigned char kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;

// Each sequence opcode is its element's opcode plus 128: 8 and 136 for complex, 16 and 144 for
// wide strings, 32 and 160 for strings, 64 and 192 for primitives. FullRun::execute relies on that
// bit to tell a string member from a string sequence in one shared case.
constexpr unsigned char kSerComplex = 8;
constexpr unsigned char kSerWString = 16;
constexpr unsigned char kSerDHeader = 24;
constexpr unsigned char kSerString = 32;
constexpr unsigned char kSerMemberHeader = 40;
constexpr unsigned char kSerSentinel = 48;
constexpr unsigned char kSerPrimitive = 64;
constexpr unsigned char kSerCollectionDHeader = 72;
constexpr unsigned char kSerComplexSeq = 136;
constexpr unsigned char kSerWStringSeq = 144;
constexpr unsigned char kSerStringSeq = 160;
constexpr unsigned char kSerPrimitiveSeq = 192;

// Failure codes of the serialization reports.
constexpr uint32_t kCodeFailure = 5;
constexpr uint32_t kCodeStringBound = 6;
constexpr uint32_t kCodeSequenceBound = 7;
constexpr uint32_t kCodeEnumerator = 8;
constexpr uint32_t kCodeNullMember = 44;

// Tests on the program's xtypesComplianceMask: the first is passed on when a V1 parameter is
// finished, the second decides whether a mutable V1 union with no selected member still runs its
// last instruction.
constexpr uint32_t kMaskPadV1Parameters = 0x4;
constexpr uint32_t kMaskUnionSentinel = 0x80;

// A discriminator read back from an accessor's result record lies in its
// second 8-byte word, as MOXXCdrInterpreter_primitiveToLong expects.
static_assert(offsetof(MOXXCdrMemberValuePointer, value) == 8, "value record layout");

// What one run of one program over one sample needs, handed by const reference through every
// helper. Mutable state lives in the stream and the context it points to. function is the name a
// failure is reported under, which is why the string code works on a copy with only that field
// changed.
struct Run {
    MOXCdrStream *s;
    char *sample;
    const MOXCdrTypeCode *tc;
    const MOXXCdrProgram *p;
    MOXXCdrExecutionContext *ctx;
    const char *function;
};

// ---- stream helpers (the stream's room and alignment rules of the cdr tier, inline) ----

using pavo::cdr::hasRoom;

inline bool alignTo(MOXCdrStream *s, uint32_t a) {
    return pavo::cdr::align(s, a);
}

// Aligns to the value's own size first and only then asks for room, since padding uses room too.
// When the room check fails the padding has already been made, so a false return can leave the
// position moved by up to sizeof(T) - 1 bytes.
template <class T> inline bool writeValue(MOXCdrStream *s, T v) {
    if (!alignTo(s, sizeof(T)) || !hasRoom(s, sizeof(T))) {
        return false;
    }
    pavo::store<T>(reinterpret_cast<unsigned char *>(s->currentPosition), v, pavo::cdr::order(s));
    s->currentPosition += sizeof(T);
    return true;
}

inline bool writeU32(MOXCdrStream *s, uint32_t v) {
    return writeValue<uint32_t>(s, v);
}

inline bool writeU16(MOXCdrStream *s, uint16_t v) {
    return writeValue<uint16_t>(s, v);
}

inline bool writeBytes(MOXCdrStream *s, const void *src, uint64_t n) {
    if (!hasRoom(s, n)) {
        return false;
    }
    // With n of 0 src is never touched, so an empty value may come with a NULL source.
    if (n != 0) {
        copyValueBytes(s->currentPosition, src, n);
        s->currentPosition += n;
    }
    return true;
}

// A DHEADER placeholder and its length, written in place as
// MOXXCdrStream_serializeDHeader and MOXXCdrStream_serializeDHeaderLength
// write them.
inline char *openDHeader(MOXCdrStream *s) {
    if (!alignTo(s, 4) || !hasRoom(s, 4)) {
        return nullptr;
    }
    // Taken after the alignment, so the returned pointer is the length field itself and not the
    // padding before it. It points into the stream's buffer, and the field holds 0 until
    // closeDHeader fills it in.
    char *position = s->currentPosition;
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(position), 0, pavo::cdr::order(s));
    s->currentPosition += 4;
    return position;
}

inline bool closeDHeader(MOXCdrStream *s, char *position) {
    if (position == nullptr) {
        return false;
    }
    // Counts the bytes after the 4-byte field: with the field at offset 8 and the stream now at
    // 24, the length is 24 - 8 - 4 = 12. Alignment padding inside the body is counted, padding
    // before the field is not.
    const int64_t length = s->currentPosition - position - 4;
    if (length < 0 || length > int64_t{UINT32_MAX}) {
        return false;
    }
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(position),
                          static_cast<uint32_t>(length), pavo::cdr::order(s));
    return true;
}

// ---- reports ----

bool dataError(const Run &r, const Ins *ins, uint32_t code, uint32_t value = 0) {
    // Cleared before the logging test, so the outcome is marked as a data error even when reports
    // are off. Outer levels read this flag in calleeFailed to tell bad data from a full buffer, so
    // every data failure has to pass through here or clear the flag itself.
    r.ctx->endOfData = 0;
    if (r.ctx->logErrors) {
        MOXXCdrLogParam offending{};
        offending.kind =
            code == kCodeEnumerator ? MOX_XCDR_LOG_PARAM_INT : MOX_XCDR_LOG_PARAM_UNSIGNED;
        // The value is stored in both the signed and the unsigned field, and the kind set above
        // selects one. An enumerator of -1 is thus reported as -1, while an oversized length is
        // reported as an unsigned count.
        offending.intValue = static_cast<int32_t>(value);
        offending.unsignedValue = value;
        MOXXCdrInterpreter_logSerializationError(r.tc, ins, code, &offending, r.function, __LINE__);
    }
    return false;
}

// A callee that reports under its own name (a nested run, the string code)
// failed: a data error gets one more report for this level's member.
bool calleeFailed(const Run &r, const Ins *ins) {
    // endOfData still set means the callee ran out of room, which passes upwards in silence.
    // Cleared, it means the callee has met a data error, and each enclosing level adds its own
    // report on the way out.
    if (!r.ctx->endOfData && r.ctx->logErrors) {
        MOXXCdrInterpreter_logSerializationError(r.tc, ins, kCodeFailure, nullptr, r.function,
                                                 __LINE__);
    }
    return false;
}

// ---- sample layout ----

inline const Sai *saiOf(const MOXCdrTypeCode *tc) {
    return tc != nullptr ? static_cast<const Sai *>(tc->sampleAccessInfo) : nullptr;
}

// Picks which of an instruction's memberOffsets applies. For programs whose layout depends on
// where the sample lies, it is the address modulo 4: an address ending in 6 gives variant 2. Other
// programs use variant 0, which is why the fast paths can read memberOffsets[0] directly.
inline uint32_t variantOf(const MOXXCdrProgram *p, const void *address) {
    return p->offsetsDependOnAlignment
               ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) & 3u)
               : 0u;
}

inline uint32_t offsetOf(const Run &r, const Ins *ins) {
    return ins->memberOffsets[variantOf(r.p, r.sample)];
}

// Distance between the slots of an array of external members. A program may state its own slot
// size; 0 means that the slots are plain pointers.
inline uint32_t externalStride(const MOXXCdrProgram *p) {
    return p->externalPointerSize != 0 ? p->externalPointerSize : sizeof(void *);
}

// The program's own hook takes precedence because a slot need not be a raw pointer. Otherwise the
// pointer is copied out with memcpy, which stays valid when the slot is not aligned for a pointer.
inline void *resolveExternal(const MOXXCdrProgram *p, char *slot) {
    if (p->getExternalPointer != nullptr) {
        return p->getExternalPointer(slot);
    }
    void *pointer;
    std::memcpy(&pointer, slot, sizeof pointer);
    return pointer;
}

inline void *readPointer(const void *slot) {
    void *pointer;
    std::memcpy(&pointer, slot, sizeof pointer);
    return pointer;
}

// Size of one element of tc in memory, aliases followed (0 when unknown).
uint32_t typeSizeOf(const MOXCdrTypeCode *tc, uint32_t variant) {
    return pavo::xcdr::elementMemorySize(tc, variant);
}

// The address after the element at address (arrays of complex members).
char *nextElement(const Run &r, char *address, const MOXCdrTypeCode *tc,
                  const MOXXCdrProgram *nested) {
    // The size is looked up for the variant of this element's own address, because in an
    // alignment-dependent layout two neighbours can differ in size. The caller has to step from
    // element to element and must not multiply an index by one size.
    const uint32_t size = typeSizeOf(tc, variantOf(r.p, address));
    char *next = address + size;
    if (r.p->offsetsDependOnAlignment && nested != nullptr && nested->firstMemberAlignment > 1) {
        const uintptr_t a = nested->firstMemberAlignment;
        // Rounds next up to the alignment of the nested type's first member. With an alignment of
        // 4 and next at 13, (4 - 1) % 4 adds 3 and gives 16; at 16 the outer modulo turns the 4
        // into 0 and nothing is added.
        const uintptr_t v = reinterpret_cast<uintptr_t>(next);
        next += (a - v % a) % a;
    }
    return next;
}

// The address of a member's value by the member address rules; NULL for an
// absent value. An external slot that resolves to NULL is a data error.
bool memberAddress(const Run &r, const Ins *ins, char **address, uint32_t *length) {
    // A true result with a NULL *address means that the value is absent, which is no error yet;
    // the callers decide, and they treat it as a data error. Absent optionals normally do not get
    // this far, since memberHeaderAt moves past their data instruction.
    if (ins->useSampleAccessor && (saiOf(ins->memberTc) == nullptr ||
                                   saiOf(ins->memberTc)->getMemberValuePointer == nullptr)) {
        return dataError(r, ins, kCodeFailure);
    }
    const uint32_t offset = offsetOf(r, ins);
    char *slot = r.sample + offset;
    if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        char *value = static_cast<char *>(resolveExternal(r.p, slot));
        if (value == nullptr) {
            return dataError(r, ins, kCodeNullMember);
        }
        // The external's target is a value standing alone, so the accessor gets it as the
        // container with offset 0 and no member. For members held in the sample the accessor below
        // gets the whole sample together with the member's offset.
        if (ins->useSampleAccessor) {
            MOXXCdrMemberValuePointer v{};
            saiOf(ins->memberTc)
                ->getMemberValuePointer(&v, value, length, 0, 0, ins->memberTc, nullptr, 0,
                                        reinterpret_cast<void *>(r.ctx->accessorParam));
            value = v.isNull ? nullptr : static_cast<char *>(v.value);
        }
        *address = value;
        return true;
    }
    if (ins->useSampleAccessor) {
        MOXXCdrMemberValuePointer v{};
        saiOf(ins->memberTc)
            ->getMemberValuePointer(&v, r.sample, length, offset, 0, ins->memberTc, ins->member, 0,
                                    reinterpret_cast<void *>(r.ctx->accessorParam));
        *address = v.isNull ? nullptr : static_cast<char *>(v.value);
        return true;
    }
    *address = ins->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL
                   ? static_cast<char *>(readPointer(slot))
                   : slot;
    return true;
}

// ---- primitives ----

bool isEnumerator(const MOXCdrTypeCode *enumTc, int32_t value) {
    // A linear scan, run once for each value, so a large array of a large enum costs values times
    // members. Ordinals need not be sorted or contiguous.
    for (uint32_t m = 0; m < enumTc->memberCount; ++m) {
        if (enumTc->members[m].ordinal == value) {
            return true;
        }
    }
    return false;
}

inline bool isV1Wchar(const Run &r, const Ins *ins) {
    // The one case where the size in memory (2) differs from the size on the wire (primitiveSize,
    // 4). Code that steps through memory must use memorySize, and code that counts wire bytes must
    // use primitiveSize.
    return ins->primitiveSize == 4 && ins->u2.primitive.primitiveKind == MOX_CDR_TK_WCHAR &&
           !r.p->xcdr2;
}

void reverseInto(unsigned char *d, const unsigned char *p, uint32_t size) {
    switch (size) {
    case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        v = __builtin_bswap16(v);
        std::memcpy(d, &v, 2);
        break;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        v = __builtin_bswap32(v);
        std::memcpy(d, &v, 4);
        break;
    }
    case 8: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        v = __builtin_bswap64(v);
        std::memcpy(d, &v, 8);
        break;
    }
    default:
        // This branch writes d while it is still reading p, so the two must not overlap. For a
        // 16-byte value d[0] receives p[15] and d[15] receives p[0].
        for (uint32_t i = 0; i < size; ++i) {
            d[i] = p[size - 1 - i];
        }
        break;
    }
}

// Writes count values of the instruction's primitive from src; with
// primitiveSize 1, count is a number of bytes copied as they are.
bool writeValues(const Run &r, const Ins *ins, const unsigned char *src, uint64_t count) {
    MOXCdrStream *s = r.s;
    const uint32_t size = ins->primitiveSize;
    // Enumerators are checked whether the values go as values or as bytes.
    if (ins->u1.enumTc != nullptr && ins->u2.primitive.primitiveKind == MOX_CDR_TK_ENUM &&
        (size == 1 || size == 4)) {
        // Values folded into bytes still hold 4-byte enumerators in memory, so 12 bytes make 3
        // values to look up. The check comes before the first byte is written, so a bad enumerator
        // leaves nothing of this group in the stream.
        const uint64_t values = size == 1 ? count / 4 : count;
        for (uint64_t e = 0; e < values; ++e) {
            int32_t value;
            std::memcpy(&value, src + e * 4, 4);
            if (!isEnumerator(ins->u1.enumTc, value)) {
                return dataError(r, ins, kCodeEnumerator, static_cast<uint32_t>(value));
            }
        }
    }
    if (size == 1) {
        return writeBytes(s, src, count);
    }
    if (size != 2 && size != 4 && size != 8 && size != 16) {
        return dataError(r, ins, kCodeFailure);
    }
    // Wire bytes, not memory bytes: three V1 wide characters need 3 * 4 = 12 here although only 6
    // are read. Size and room are settled for the whole group before writing, so the loops below
    // need no checks. No alignment is done here; the callers have to do it first.
    const uint64_t bytes = count * size;
    if (bytes > UINT32_MAX || !hasRoom(s, bytes)) {
        return false;
    }
    auto *d = reinterpret_cast<unsigned char *>(s->currentPosition);
    const bool swap = s->needByteSwap != 0;
    if (isV1Wchar(r, ins)) {
        // 16-bit characters in memory, 32-bit values on the wire.
        for (uint64_t e = 0; e < count; ++e, d += 4) {
            uint16_t c;
            std::memcpy(&c, src + e * 2, 2);
            // Widened before the swap so that the character ends up in the right half of the
            // 32-bit value: 0x0041 becomes 0x00000041 and, swapped, 0x41000000. Swapping the
            // 16-bit value first would put the bytes in the wrong place.
            uint32_t v = c;
            if (swap) {
                v = __builtin_bswap32(v);
            }
            std::memcpy(d, &v, 4);
        }
    } else if (!swap) {
        std::memcpy(d, src, bytes);
    } else {
        for (uint64_t e = 0; e < count; ++e, d += size, src += size) {
            reverseInto(d, src, size);
        }
    }
    s->currentPosition += bytes;
    return true;
}

// In-memory size of one primitive of the instruction.
inline uint32_t memorySize(const Run &r, const Ins *ins) {
    return isV1Wchar(r, ins) ? 2u : ins->primitiveSize;
}

// Every element of a range-checked primitive is checked.
bool checkRange(const Run &r, const Ins *ins, const unsigned char *value, uint32_t count,
                unsigned char byReference) {
    // The step is the size in memory, so V1 wide characters advance by 2 and not by 4. With
    // byReference set, value is the external's slot and not the value itself; that form is used
    // with a count of 1.
    const uint32_t stride = memorySize(r, ins);
    for (uint32_t e = 0; e < count; ++e) {
        if (!MOXXCdrInterpreter_checkPrimitiveRange(
                value + uint64_t{e} * stride, ins->u2.primitive.primitiveKind, r.p, ins->member,
                r.ctx->annotationOverride, byReference, 1)) {
            return dataError(r, ins, kCodeFailure);
        }
    }
    return true;
}

// Where the discriminator's value is: its address, or the accessor's result
// record that holds the value itself.
struct Disc {
    // Keeps the discriminator from the moment it is written until selectMember reads it. An
    // address goes into bytes 8 to 15 of the holder, the same word in which an accessor's record
    // carries its value, so MOXXCdrInterpreter_primitiveToLong can be given the holder either way,
    // with inlineValue telling them apart.
    bool known = false;
    bool inlineValue = false;
    unsigned char holder[sizeof(MOXXCdrMemberValuePointer)] = {};
    void setAddress(const void *address) {
        known = true;
        inlineValue = false;
        std::memset(holder, 0, sizeof holder);
        std::memcpy(holder + 8, &address, sizeof address);
    }
    void setRecord(const MOXXCdrMemberValuePointer &v) {
        known = true;
        inlineValue = true;
        // The record is copied whole because the caller's is a local that is gone by the time the
        // member is selected.
        std::memcpy(holder, &v, sizeof v);
    }
};

// Values exchanged one by one through the member type's accessor.
bool serializeAccessedValues(const Run &r, const Ins *ins, const Sai *sai, Disc *disc) {
    if (sai->getMemberValuePointer == nullptr) {
        return dataError(r, ins, kCodeFailure);
    }
    // When values were folded into bytes, elementCount counts bytes here: with primitiveSize 1,
    // origPrimitiveSize 4 and elementCount 12 there are 12 / 4 = 3 values to fetch. The test for 0
    // keeps the division valid.
    const uint32_t orig = ins->origPrimitiveSize;
    uint32_t count = ins->elementCount;
    if (ins->primitiveSize != orig && orig != 0) {
        count = ins->elementCount / orig;
    }
    // The result record holds at most 8 bytes of value.
    const uint32_t valueSize = ins->primitiveSize == 1 ? orig : memorySize(r, ins);
    if (valueSize > sizeof(void *)) {
        return dataError(r, ins, kCodeFailure);
    }
    const uint32_t offset = offsetOf(r, ins);
    void *param = reinterpret_cast<void *>(r.ctx->accessorParam);
    for (uint32_t j = 0; j < count; ++j) {
        MOXXCdrMemberValuePointer v{};
        // Each external slot leads to its own target, which is handed over as a container with
        // offset 0 and index 0. Without externals the accessor gets the sample and the offset and
        // finds element j by itself.
        if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            char *slot = r.sample + offset + uint64_t{j} * externalStride(r.p);
            void *target = resolveExternal(r.p, slot);
            if (target == nullptr) {
                return dataError(r, ins, kCodeNullMember);
            }
            sai->getMemberValuePointer(&v, target, nullptr, 0, 0, ins->memberTc, ins->member, 0,
                                       param);
        } else {
            sai->getMemberValuePointer(&v, r.sample, nullptr, offset, j, ins->memberTc, ins->member,
                                       0, param);
        }
        if (v.isNull) {
            return dataError(r, ins, kCodeFailure);
        }
        // The accessor returned the value inside the record, so the source is the address of
        // v.value and not the pointer it would hold otherwise. That is why wider values were
        // refused above.
        const auto *value = reinterpret_cast<const unsigned char *>(&v.value);
        if (!writeValues(r, ins, value, ins->primitiveSize == 1 ? orig : 1)) {
            return false;
        }
        if (disc != nullptr && j == 0) {
            disc->setRecord(v);
        }
    }
    return true;
}

bool serializePrimitive(const Run &r, const Ins *ins, Disc *disc) {
    // Done before any value is fetched or checked, and once for the whole array: after the first
    // element the following ones are aligned by their own size.
    if (ins->mustAlign && !alignTo(r.s, ins->u3.primitiveAlignment)) {
        return false;
    }
    const Sai *sai = saiOf(ins->memberTc);
    // Each condition rules out something that needs a look at the single values: an indirection,
    // an accessor, a range or a set of enumerators. What is left can be copied as byteCount raw
    // bytes.
    if (ins->primitiveSize == 1 && ins->memberKind == MOX_XCDR_MEMBER_KIND_PLAIN &&
        !ins->useSampleAccessor && !ins->checkRange && ins->u1.enumTc == nullptr &&
        (sai == nullptr || sai->setMemberValue == nullptr)) {
        // Values folded into bytes, in place: copied as they are.
        const char *value = r.sample + offsetOf(r, ins);
        if (!writeBytes(r.s, value, ins->u2.primitive.byteCount)) {
            return false;
        }
        if (disc != nullptr) {
            disc->setAddress(value);
        }
        return true;
    }
    // The presence of setMemberValue marks a type whose values travel through its accessor. It is
    // tested ahead of the external branch because serializeAccessedValues resolves external slots
    // itself.
    if (sai != nullptr && sai->setMemberValue != nullptr) {
        return serializeAccessedValues(r, ins, sai, disc);
    }
    if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        const uint32_t offset = offsetOf(r, ins);
        for (uint32_t j = 0; j < ins->elementCount; ++j) {
            char *slot = r.sample + offset + uint64_t{j} * externalStride(r.p);
            // The range check gets the slot, with byReference set to 1, while writeValues below
            // needs the resolved target.
            if (ins->checkRange &&
                !checkRange(r, ins, reinterpret_cast<unsigned char *>(slot), 1, 1)) {
                return false;
            }
            const auto *value = static_cast<const unsigned char *>(resolveExternal(r.p, slot));
            if (value == nullptr) {
                return dataError(r, ins, kCodeNullMember);
            }
            if (!writeValues(r, ins, value, 1)) {
                return false;
            }
            if (disc != nullptr && j == 0) {
                disc->setAddress(value);
            }
        }
        return true;
    }
    // What remains is a plain or optional member whose elements lie next to each other, so one
    // address serves the whole array and the range check and the write each take all elements in
    // one call.
    char *address = nullptr;
    if (!memberAddress(r, ins, &address, nullptr)) {
        return false;
    }
    if (address == nullptr) {
        return dataError(r, ins, kCodeFailure);
    }
    const auto *value = reinterpret_cast<const unsigned char *>(address);
    if (ins->checkRange && !checkRange(r, ins, value, ins->elementCount, 0)) {
        return false;
    }
    if (!writeValues(r, ins, value,
                     ins->primitiveSize == 1 ? ins->u2.primitive.byteCount : ins->elementCount)) {
        return false;
    }
    if (disc != nullptr) {
        disc->setAddress(value);
    }
    return true;
}

// One sequence of a sequence instruction: its length, buffer and whether the
// buffer holds pointers to the elements. Also says where the elements of an
// accessed sequence are fetched from.
struct SeqRef {
    // container, offset and member are kept because an accessed sequence is asked twice:
    // locateSequence uses them to get the length and buffer, and serializePrimitiveSeq passes the
    // same three again, with an element index, for each value.
    uint32_t length = 0;
    char *buffer = nullptr;
    bool pointerArray = false;
    void *container = nullptr;
    uint32_t offset = 0;
    const MOXCdrTypeCodeMember *member = nullptr;
};

// Sequence j of the instruction; without an accessor every sequence is empty.
bool locateSequence(const Run &r, const Ins *ins, uint32_t j, SeqRef *seq) {
    *seq = SeqRef{};
    if (!ins->useSampleAccessor) {
        return true;
    }
    const Sai *sai = saiOf(ins->memberTc);
    if (sai == nullptr || sai->getMemberValuePointer == nullptr) {
        return dataError(r, ins, kCodeFailure);
    }
    const uint32_t offset = offsetOf(r, ins);
    if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        char *slot = r.sample + offset + uint64_t{j} * externalStride(r.p);
        // For an external the target is the sequence itself, so offset stays 0 and member stays
        // NULL. Otherwise the sequences of an array follow one another in the sample: with an
        // offset of 16 and a size of 24, sequence j = 2 is at 16 + 2 * 24 = 64.
        seq->container = resolveExternal(r.p, slot);
        if (seq->container == nullptr) {
            return dataError(r, ins, kCodeNullMember);
        }
    } else {
        seq->container = r.sample;
        seq->offset = offset + j * typeSizeOf(ins->memberTc, variantOf(r.p, r.sample));
        seq->member = ins->member;
    }
    MOXXCdrMemberValuePointer v{};
    sai->getMemberValuePointer(&v, seq->container, &seq->length, seq->offset, 0, ins->memberTc,
                               seq->member, 0, reinterpret_cast<void *>(r.ctx->accessorParam));
    if (v.isNull) {
        return dataError(r, ins, kCodeFailure);
    }
    seq->buffer = static_cast<char *>(v.value);
    seq->pointerArray = v.isPointerArray != 0;
    return true;
}

// Checks the bound, writes the optional DHEADER and the length.
bool beginSequence(const Run &r, const Ins *ins, const SeqRef &seq, char **dheader) {
    *dheader = nullptr;
    // Checked before anything is written, so a sequence that is too long leaves no DHEADER and no
    // length behind. The offending length goes into the report.
    if (ins->memberTc != nullptr && seq.length > ins->memberTc->length) {
        return dataError(r, ins, kCodeSequenceBound, seq.length);
    }
    if (ins->collectionNeedsDHeader) {
        *dheader = openDHeader(r.s);
        if (*dheader == nullptr) {
            return false;
        }
    }
    // The length follows the DHEADER, so its own 4 bytes count towards the DHEADER's value. An
    // empty sequence is still closed by endSequence and gets a DHEADER of 4.
    if (!writeU32(r.s, seq.length)) {
        return false;
    }
    // A missing buffer is fine for an empty sequence and a data error for any other. After this
    // test the callers may read the buffer for every element below length.
    if (seq.length != 0 && seq.buffer == nullptr) {
        return dataError(r, ins, kCodeFailure);
    }
    return true;
}

bool endSequence(const Run &r, const Ins *ins, char *dheader) {
    if (dheader != nullptr && !closeDHeader(r.s, dheader)) {
        return dataError(r, ins, kCodeFailure);
    }
    return true;
}

// A generated sequence of primitives folded into bytes, held in place: its
// record read directly, as its accessor reads it.
inline bool isPlainPrimitiveSeq(const Ins *ins, const Sai *sai) {
    // Decides whether writePlainSeq may be used. An alignment of at most 4 means that no padding
    // can fall between the length and the elements, enums are left out because their values need
    // checking, and a collection DHEADER is left out because the short form writes none.
    return sai == &MOXXCdr_g_sai_seq && ins->elementCount == 1 && ins->useSampleAccessor &&
           ins->memberKind == MOX_XCDR_MEMBER_KIND_PLAIN && !ins->collectionNeedsDHeader &&
           ins->primitiveSize == 1 && ins->u1.enumTc == nullptr && ins->memberTc != nullptr &&
           ins->u3.primitiveAlignment <= 4 &&
           (ins->member == nullptr ||
            (ins->member->flags &
             (MOX_CDR_TYPECODE_MEMBER_KEY | MOX_CDR_TYPECODE_MEMBER_REQUIRED)) != 0 ||
            ins->member->labelCount != 0);
}

// The sequence record of an instruction isPlainPrimitiveSeq accepts, written
// when it is within its bound and fits; false leaves the stream as it was
// but for alignment.
bool writePlainSeq(const Run &r, const Ins *ins) {
    const auto *seq = reinterpret_cast<const MOXXCdrShortSeq *>(r.sample + offsetOf(r, ins));
    const auto length = static_cast<uint32_t>(seq->length);
    // Not reported here: the caller falls back to the general path, which meets the same condition
    // and reports it with the proper code.
    if (length > ins->memberTc->length || (length != 0 && seq->contiguousBuffer == nullptr)) {
        return false;
    }
    MOXCdrStream *s = r.s;
    // Length and elements are reserved in one check: 3 elements of 8 bytes take 4 + 24 = 28 bytes.
    // The product is 64-bit so that a large length cannot wrap around to a small size. With the
    // room settled up front, neither part is ever written without the other.
    const uint64_t bytes = uint64_t{length} * ins->u2.primitive.byteCount;
    if (!alignTo(s, 4) || !hasRoom(s, 4 + bytes)) {
        return false;
    }
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(s->currentPosition), length,
                          pavo::cdr::order(s));
    if (bytes != 0) {
        std::memcpy(s->currentPosition + 4, seq->contiguousBuffer, bytes);
    }
    s->currentPosition += 4 + bytes;
    return true;
}

bool serializePrimitiveSeq(const Run &r, const Ins *ins) {
    const Sai *sai = saiOf(ins->memberTc);
    // If the short form declines, the general path below starts again from the same place. Padding
    // the short form has already made does no harm, since aligning an aligned position adds
    // nothing.
    if (isPlainPrimitiveSeq(ins, sai) && writePlainSeq(r, ins)) {
        return true;
    }
    // An element may itself be a group of primitives. With byteCount 12 and origPrimitiveSize 4 it
    // has 3 of them; writeValues then takes 12 for a sequence folded into bytes and 3 otherwise.
    // An origPrimitiveSize of 0 counts as 1 to keep the division valid.
    const uint32_t byteCount = ins->u2.primitive.byteCount;
    const uint32_t orig = ins->origPrimitiveSize != 0 ? ins->origPrimitiveSize : 1;
    const uint32_t perElement = byteCount > orig ? byteCount / orig : 1;
    // Values of one element: bytes when folded into bytes, else primitives.
    const uint64_t oneElement = ins->primitiveSize == 1 ? byteCount : perElement;
    for (uint32_t j = 0; j < ins->elementCount; ++j) {
        SeqRef seq;
        char *dheader = nullptr;
        if (!locateSequence(r, ins, j, &seq) || !beginSequence(r, ins, seq, &dheader)) {
            return false;
        }
        if (seq.length != 0) {
            // The length field already leaves the stream 4-aligned, so only a stricter alignment
            // needs work. It sits inside the non-empty branch because an empty sequence is not
            // followed by padding; moving it out would change the bytes written for one.
            if (ins->u3.primitiveAlignment > 4 && !alignTo(r.s, ins->u3.primitiveAlignment)) {
                return false;
            }
            if (seq.pointerArray) {
                for (uint32_t e = 0; e < seq.length; ++e) {
                    const auto *element = static_cast<const unsigned char *>(
                        readPointer(seq.buffer + e * sizeof(void *)));
                    if (element == nullptr) {
                        return dataError(r, ins, kCodeFailure);
                    }
                    if (!writeValues(r, ins, element, oneElement)) {
                        return false;
                    }
                }
            } else if (sai != nullptr && sai->setMemberValue != nullptr) {
                // The accessor returns a whole element in one pointer-sized word. An element of 3
                // values of 4 bytes needs 12 and is refused before the first call.
                if (oneElement * (ins->primitiveSize == 1 ? 1 : memorySize(r, ins)) >
                    sizeof(void *)) {
                    return dataError(r, ins, kCodeFailure);
                }
                for (uint32_t e = 0; e < seq.length; ++e) {
                    MOXXCdrMemberValuePointer v{};
                    sai->getMemberValuePointer(&v, seq.container, nullptr, seq.offset, e,
                                               ins->memberTc, seq.member, 0,
                                               reinterpret_cast<void *>(r.ctx->accessorParam));
                    if (v.isNull ||
                        !writeValues(r, ins, reinterpret_cast<const unsigned char *>(&v.value),
                                     oneElement)) {
                        // A NULL element has to be reported here. When writeValues failed it has
                        // either reported the data error itself or run out of room, and a second
                        // report at this level would break the rule of one report per level.
                        return v.isNull ? dataError(r, ins, kCodeFailure) : false;
                    }
                }
            } else {
                // Elements lie next to each other, so the whole buffer goes out in one call: 5
                // elements of 12 bytes are 60 bytes, or 15 values when they are not folded into
                // bytes. The products are 64-bit, and writeValues refuses totals beyond 32 bits.
                const uint64_t values = ins->primitiveSize == 1 ? uint64_t{seq.length} * byteCount
                                                                : uint64_t{seq.length} * perElement;
                if (!writeValues(r, ins, reinterpret_cast<const unsigned char *>(seq.buffer),
                                 values)) {
                    return false;
                }
            }
        }
        if (!endSequence(r, ins, dheader)) {
            return false;
        }
    }
    return true;
}

// ---- strings ----

// One string: where its characters are and how they are fetched.
struct StringRef {
    const void *chars = nullptr; // NULL: a NULL string
    uint32_t count = 0;          // characters with the terminator, when counted
    bool counted = false;
    // Set for a string whose type exchanges values through its accessor.
    const Sai *valueSai = nullptr;
    void *container = nullptr;
    uint32_t offset = 0;
    const MOXCdrTypeCodeMember *member = nullptr;
};

// Fetches one character, for the terminator check and for the loops that cannot copy in bulk.
// Every width other than 1 is read as 16-bit characters, since wide strings are held that way in
// memory whatever their width on the wire.
uint16_t charAt(const Run &r, const StringRef &str, const MOXCdrTypeCode *stringTc, uint32_t index,
                uint32_t width) {
    if (str.valueSai != nullptr) {
        MOXXCdrMemberValuePointer v{};
        str.valueSai->getMemberValuePointer(&v, str.container, nullptr, str.offset, index, stringTc,
                                            str.member, 0,
                                            reinterpret_cast<void *>(r.ctx->accessorParam));
        uint16_t c = 0;
        std::memcpy(&c, &v.value, width == 1 ? 1 : 2);
        return width == 1 ? static_cast<unsigned char>(c) : c;
    }
    if (width == 1) {
        return static_cast<const unsigned char *>(str.chars)[index];
    }
    uint16_t c;
    std::memcpy(&c, static_cast<const unsigned char *>(str.chars) + uint64_t{index} * 2, 2);
    return c;
}

// Writes one string (the run reports under the string code's name).
bool writeString(const Run &r, const Ins *ins, const MOXCdrTypeCode *stringTc,
                 const StringRef &str) {
    MOXCdrStream *s = r.s;
    // The width selects the wire form. For three characters plus the terminator, count is 4: width
    // 1 writes length 4 and 4 bytes; width 2 writes length 6, in bytes, and no terminator; any
    // other width writes length 4 and four 32-bit characters, terminator included.
    const uint32_t width = ins->charAlignment;
    const uint32_t charMax = ins->u1.charMaxCount;
    uint32_t count = 0;
    bool limitHit = false;
    if (str.chars != nullptr) {
        if (str.counted) {
            count = str.count;
        } else {
            // The scan stops at the bound, so an unterminated string is never measured beyond it.
            // Stopping exactly there sets limitHit, because the scan then has not seen a
            // terminator yet.
            const uint32_t bound = stringTc != nullptr ? stringTc->length : charMax - 1;
            const uint32_t length =
                width == 1
                    ? static_cast<uint32_t>(strnlen(static_cast<const char *>(str.chars), bound))
                    : MOXXCdrWString_getLengthWithMax(static_cast<const MOXXCdrWchar *>(str.chars),
                                                      bound);
            count = length + 1;
            limitHit = length == bound;
        }
    }
    uint64_t lengthField = count;
    if (width == 2) {
        lengthField = count == 0 ? 0 : uint64_t{count - 1} * 2;
    }
    if (count > 1) {
        // A string measured up to its bound must end there.
        if (count > charMax ||
            ((count == charMax || limitHit) && charAt(r, str, stringTc, count - 1, width) != 0)) {
            // With a bound of 5, "hello" is measured as 5 and count is 6, so character 5 must be
            // the terminator. If another character stands there the string is longer than allowed
            // and is reported here, before its length is written.
            return dataError(r, ins, kCodeStringBound, count);
        }
    }
    if (lengthField > UINT32_MAX) {
        return dataError(r, ins, kCodeStringBound, count);
    }
    if (!writeU32(s, static_cast<uint32_t>(lengthField))) {
        return false;
    }
    // A NULL string ends after its length of 0.
    if (count == 0) {
        return true;
    }
    // An empty string. In width 2 its length field is 0 and nothing follows, so on the wire it
    // looks the same as a NULL string. In the other widths the length is 1 and one zero character
    // of that width follows.
    if (count == 1) {
        if (width == 2) {
            return true;
        }
        static constexpr unsigned char kZero[8] = {};
        return alignTo(s, width) && writeBytes(s, kZero, width);
    }
    switch (width) {
    case 1:
        return writeBytes(s, str.chars, count);
    case 2:
        if (!alignTo(s, 2)) {
            return false;
        }
        // The characters already have their wire form in memory when neither a swap nor an
        // accessor is involved, so they go out in one copy. count - 1 leaves the terminator out,
        // to match the length field.
        if (!s->needByteSwap && str.valueSai == nullptr) {
            return writeBytes(s, str.chars, uint64_t{count - 1} * 2);
        }
        // Room for the whole string is checked first so that a string that does not fit fails
        // before any of its characters is written.
        if (!hasRoom(s, uint64_t{count - 1} * 2)) {
            return false;
        }
        for (uint32_t c = 0; c + 1 < count; ++c) {
            if (!writeU16(s, charAt(r, str, stringTc, c, 2))) {
                return false;
            }
        }
        return true;
    default:
        if (!hasRoom(s, uint64_t{count} * 4)) {
            return false;
        }
        // Runs up to count, so unlike width 2 the terminator is written too. charAt is called with
        // 2 because the characters in memory are 16 bits wide, and writeU32 widens each one.
        for (uint32_t c = 0; c < count; ++c) {
            if (!writeU32(s, charAt(r, str, stringTc, c, 2))) {
                return false;
            }
        }
        return true;
    }
}

// A string type exchanges characters through its accessor.
inline const Sai *valueSaiOf(const MOXCdrTypeCode *tc) {
    // Needs both functions: setMemberValue marks the type as exchanging values, and
    // getMemberValuePointer is what charAt calls. A string type with only the getter is read
    // through the pointer it returns.
    const Sai *sai = saiOf(tc);
    return sai != nullptr && sai->setMemberValue != nullptr && sai->getMemberValuePointer != nullptr
               ? sai
               : nullptr;
}

bool serializeStringMember(const Run &r, const Ins *ins) {
    const MOXCdrTypeCode *tc = ins->memberTc;
    const uint32_t offset = offsetOf(r, ins);
    // Distance between the strings of an array. An unknown type size falls back to a pointer,
    // which is what each slot holds when no accessor is used.
    uint32_t stride = typeSizeOf(tc, variantOf(r.p, r.sample));
    if (stride == 0) {
        stride = sizeof(void *);
    }
    if (ins->useSampleAccessor &&
        (saiOf(tc) == nullptr || saiOf(tc)->getMemberValuePointer == nullptr)) {
        return dataError(r, ins, kCodeFailure);
    }
    char *first = nullptr;
    if (pavo::xcdr::optionalStringInSlot(*ins) && !ins->useSampleAccessor) {
        // Here the optional's slot holds the character pointer itself. Going through memberAddress
        // would follow that pointer once too often and take the characters for another pointer.
        first = r.sample + offset;
    } else if (!ins->useSampleAccessor && ins->memberKind != MOX_XCDR_MEMBER_KIND_EXTERNAL) {
        if (!memberAddress(r, ins, &first, nullptr)) {
            return false;
        }
        if (first == nullptr) {
            return dataError(r, ins, kCodeFailure);
        }
    }
    for (uint32_t j = 0; j < ins->elementCount; ++j) {
        StringRef str;
        if (ins->useSampleAccessor) {
            MOXXCdrMemberValuePointer v{};
            void *container = r.sample;
            uint32_t at = offset;
            uint32_t index = j;
            // An external target is a single string, so it is asked for at offset 0 and index 0.
            // Otherwise the accessor gets the sample, the member's offset and the array index j.
            if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
                container =
                    resolveExternal(r.p, r.sample + offset + uint64_t{j} * externalStride(r.p));
                if (container == nullptr) {
                    return dataError(r, ins, kCodeNullMember);
                }
                at = 0;
                index = 0;
            }
            uint32_t length = 0;
            saiOf(tc)->getMemberValuePointer(&v, container, &length, at, index, tc, ins->member, 0,
                                             reinterpret_cast<void *>(r.ctx->accessorParam));
            // A NULL value is passed on as a NULL string and written as length 0; it is not an
            // error here. The accessor's length already includes the terminator, which is what
            // counted stands for.
            str.chars = v.isNull ? nullptr : v.value;
            str.count = length;
            str.counted = true;
            str.valueSai = valueSaiOf(tc);
            str.container = container;
            str.offset = at;
            str.member = ins->member;
        } else if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
            const void *value =
                resolveExternal(r.p, r.sample + offset + uint64_t{j} * externalStride(r.p));
            if (value == nullptr) {
                return dataError(r, ins, kCodeNullMember);
            }
            // The resolved external is the address of a string slot, not of the characters, so one
            // more pointer has to be read. A NULL external is an error, while a NULL character
            // pointer inside it is written as a NULL string.
            str.chars = readPointer(value);
        } else {
            str.chars = readPointer(first + uint64_t{j} * stride);
        }
        if (!writeString(r, ins, tc, str)) {
            return false;
        }
    }
    return true;
}

bool serializeStringSeq(const Run &r, const Ins *ins) {
    const MOXCdrTypeCode *tc = ins->elementTc;
    const Sai *elementSai = saiOf(tc);
    // An accessor meant only for optional members is passed over, and the elements are then read
    // straight from the buffer. stride is used only on that direct path.
    const bool accessed = elementSai != nullptr && elementSai->getMemberValuePointer != nullptr &&
                          !elementSai->accessorForOptionalOnly;
    const uint32_t stride = elementSai != nullptr && elementSai->typeSize[0] != 0
                                ? elementSai->typeSize[0]
                                : sizeof(void *);
    for (uint32_t j = 0; j < ins->elementCount; ++j) {
        SeqRef seq;
        char *dheader = nullptr;
        if (!locateSequence(r, ins, j, &seq) || !beginSequence(r, ins, seq, &dheader)) {
            return false;
        }
        for (uint32_t e = 0; e < seq.length; ++e) {
            StringRef str;
            if (accessed) {
                MOXXCdrMemberValuePointer v{};
                uint32_t length = 0;
                // The sequence's buffer takes the place of the container here, with offset 0 and e
                // as the index, so the accessor sees the elements as an array of strings.
                elementSai->getMemberValuePointer(&v, seq.buffer, &length, 0, e, tc, nullptr, 0,
                                                  reinterpret_cast<void *>(r.ctx->accessorParam));
                str.chars = v.isNull ? nullptr : v.value;
                str.count = length;
                str.counted = true;
                str.valueSai = valueSaiOf(tc);
                str.container = seq.buffer;
                str.offset = 0;
            } else if (seq.pointerArray) {
                // Two reads: the buffer holds pointers to string slots and each slot holds the
                // character pointer. A NULL entry in the first is a data error; a NULL in the
                // second is a NULL string.
                const void *slot = readPointer(seq.buffer + uint64_t{e} * sizeof(void *));
                if (slot == nullptr) {
                    return dataError(r, ins, kCodeNullMember);
                }
                str.chars = readPointer(slot);
            } else {
                str.chars = readPointer(seq.buffer + uint64_t{e} * stride);
            }
            if (!writeString(r, ins, tc, str)) {
                return false;
            }
        }
        if (!endSequence(r, ins, dheader)) {
            return false;
        }
    }
    return true;
}

// ---- nested types ----

int runProgram(MOXCdrStream *s, const void *sample, const MOXCdrTypeCode *tc,
               const MOXXCdrProgram *p, MOXXCdrExecutionContext *ctx);

inline bool isByteRun(const Ins *in);

// A nested fast program that is a DHEADER and byte runs, written without a
// run of its own. When anything does not fit the stream goes back to where
// it was and the run writes the same bytes again, with its own outcome.
bool writePlain(MOXCdrStream *s, const char *sample, const MOXXCdrProgram *p,
                const MOXXCdrExecutionContext *ctx) {
    const Ins *in = p->instructions;
    const Ins *const last = in + p->instructionCount;
    char *const start = s->currentPosition;
    char *dheader = nullptr;
    // In a base slot a leading DHEADER instruction is not skipped here. It then fails isByteRun in
    // the loop, and the normal run, which knows how to leave the DHEADER out, takes over.
    if (in != last && in->opCode == kSerDHeader && !ctx->inBaseSlot) {
        if (!alignTo(s, 4) || !hasRoom(s, 4)) {
            s->currentPosition = start;
            return false;
        }
        dheader = s->currentPosition;
        s->currentPosition += 4;
        ++in;
    }
    for (; in != last; ++in) {
        const uint32_t n = in->u2.primitive.byteCount;
        // Rejects the program at the first instruction that is not a byte run, and undoes the ones
        // already copied by resetting the position. Alignment comes before the room check because
        // padding uses room. Nothing is reported, as the caller repeats the work by the normal
        // way.
        if (!isByteRun(in) || (in->mustAlign && !alignTo(s, in->u3.primitiveAlignment)) ||
            !hasRoom(s, n)) {
            s->currentPosition = start;
            return false;
        }
        std::memcpy(s->currentPosition, sample + in->memberOffsets[0], n);
        s->currentPosition += n;
    }
    // The field was only reserved above, so its first and only store is this one. It has to come
    // last, when the end of the body is known.
    if (dheader != nullptr) {
        pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(dheader),
                              static_cast<uint32_t>(s->currentPosition - dheader - 4),
                              pavo::cdr::order(s));
    }
    return true;
}

inline MOXXCdrTypePluginSerializeFunction pluginFunction(const Run &r, const Ins *ins) {
    const auto *plugin = static_cast<const MOXXCdrTypePluginInfo *>(ins->u1.typePluginInfo);
    if (plugin == nullptr) {
        return nullptr;
    }
    // In key mode only the key is serialized, so the plugin's key function is chosen. A NULL
    // result, with or without a plugin, makes the caller run the member's program instead.
    return r.ctx->keyMode ? plugin->serializeKey : plugin->serialize;
}

// Runs one element of a nested member: its own function, else its program.
bool serializeElement(const Run &r, const Ins *ins, MOXXCdrTypePluginSerializeFunction function,
                      const MOXCdrTypeCode *tc, const void *address) {
    MOXXCdrExecutionContext *ctx = r.ctx;
    // Set before either route, since a nested run reads its state from the same context;
    // inBaseSlot decides whether the nested type writes its DHEADER or sentinel. The callers hold
    // a ContextGuard that puts inBaseSlot back. currentProgram and currentTypeCode are not
    // restored and keep the values of the last nested element.
    ctx->currentProgram = ins->u2.program;
    ctx->currentTypeCode = const_cast<MOXCdrTypeCode *>(tc);
    ctx->inBaseSlot = ins->u3.isBaseSlot;
    int ok;
    if (function != nullptr) {
        ok = function(ctx->endpointData, address, r.s, 0, r.s->encapsulationKind, 1,
                      ctx->endpointPluginQos);
    } else if (ins->u2.program == nullptr) {
        return dataError(r, ins, kCodeFailure);
    } else if (ins->u2.program->isFast && !r.s->needByteSwap && address != nullptr &&
               writePlain(r.s, static_cast<const char *>(address), ins->u2.program, ctx)) {
        // A full nested run would leave the flag set after success, so the shortcut does the same.
        ctx->endOfData = 1;
        ok = 1;
    } else {
        ok = runProgram(r.s, address, tc, ins->u2.program, ctx);
    }
    return ok ? true : calleeFailed(r, ins);
}

inline bool carriesValues(const MOXXCdrTypeCodeAnnotations &a) {
    return a.defaultValue.kind != 0 || a.minValue.kind != 0 || a.maxValue.kind != 0;
}

// Restores what a nested member changes in the context.
struct ContextGuard {
    // Works through its destructor, so the many early returns of serializeComplex and
    // serializeComplexSeq restore the context as well. Without it, the members after a base slot
    // would still be treated as part of it, and one member's annotations would reach its siblings.
    // Copying is disabled so that the values are put back once.
    MOXXCdrExecutionContext *ctx;
    unsigned char inBaseSlot;
    MOXXCdrTypeCodeAnnotations *annotationOverride;
    explicit ContextGuard(MOXXCdrExecutionContext *c)
        : ctx(c), inBaseSlot(c->inBaseSlot), annotationOverride(c->annotationOverride) {}
    ~ContextGuard() {
        ctx->inBaseSlot = inBaseSlot;
        ctx->annotationOverride = annotationOverride;
    }
    ContextGuard(const ContextGuard &) = delete;
    ContextGuard &operator=(const ContextGuard &) = delete;
};

bool serializeComplex(const Run &r, const Ins *ins) {
    const MOXXCdrTypePluginSerializeFunction function = pluginFunction(r, ins);
    char *address = nullptr;
    if (!memberAddress(r, ins, &address, nullptr)) {
        return false;
    }
    if (address == nullptr) {
        return dataError(r, ins, kCodeFailure);
    }
    // With a size of 0 nextElement could not advance, and the first element would be written again
    // and again. A single element needs no step, and externals have a slot each, so both may have
    // an unknown size.
    if (ins->elementCount > 1 && ins->memberKind != MOX_XCDR_MEMBER_KIND_EXTERNAL &&
        typeSizeOf(ins->memberTc, 0) == 0) {
        return dataError(r, ins, kCodeFailure);
    }
    ContextGuard guard(r.ctx);
    // The outermost annotations win: an override already set by an enclosing level stays.
    // Otherwise the member's own are used if they carry a default, minimum or maximum; the
    // enclosing type's are considered only when there is no member at all. checkRange hands the
    // result to the range check of the nested primitives.
    if (r.ctx->annotationOverride == nullptr) {
        if (ins->member != nullptr) {
            if (carriesValues(ins->member->annotations)) {
                r.ctx->annotationOverride =
                    const_cast<MOXXCdrTypeCodeAnnotations *>(&ins->member->annotations);
            }
        } else if (r.tc != nullptr && carriesValues(r.tc->annotations)) {
            r.ctx->annotationOverride =
                const_cast<MOXXCdrTypeCodeAnnotations *>(&r.tc->annotations);
        }
    }
    const uint32_t offset = offsetOf(r, ins);
    for (uint32_t j = 0; j < ins->elementCount; ++j) {
        // Element 0 has been found by memberAddress. Later externals are resolved from their own
        // slots, while elements in place are reached step by step from the one before, because
        // size and padding can depend on the address.
        if (j > 0) {
            if (ins->memberKind == MOX_XCDR_MEMBER_KIND_EXTERNAL) {
                address = static_cast<char *>(
                    resolveExternal(r.p, r.sample + offset + uint64_t{j} * externalStride(r.p)));
                if (address == nullptr) {
                    return dataError(r, ins, kCodeNullMember);
                }
            } else {
                address = nextElement(r, address, ins->memberTc, ins->u2.program);
            }
        }
        if (!serializeElement(r, ins, function, ins->memberTc, address)) {
            return false;
        }
    }
    return true;
}

bool serializeComplexSeq(const Run &r, const Ins *ins) {
    const MOXXCdrTypePluginSerializeFunction function = pluginFunction(r, ins);
    const MOXCdrTypeCode *tc = ins->elementTc;
    ContextGuard guard(r.ctx);
    for (uint32_t j = 0; j < ins->elementCount; ++j) {
        SeqRef seq;
        char *dheader = nullptr;
        if (!locateSequence(r, ins, j, &seq) || !beginSequence(r, ins, seq, &dheader)) {
            return false;
        }
        // The same rule as for arrays: more than one element in place needs a known size to step
        // by. Arrays of pointers do not, as each entry gives its address.
        if (seq.length > 1 && !seq.pointerArray && typeSizeOf(tc, 0) == 0) {
            return dataError(r, ins, kCodeFailure);
        }
        char *address = seq.buffer;
        for (uint32_t e = 0; e < seq.length; ++e) {
            char *element = address;
            if (seq.pointerArray) {
                element =
                    static_cast<char *>(readPointer(seq.buffer + uint64_t{e} * sizeof(void *)));
                if (element == nullptr) {
                    return dataError(r, ins, kCodeFailure);
                }
            }
            if (!serializeElement(r, ins, function, tc, element)) {
                return false;
            }
            // Advanced only for elements in place, and after the element has been written; with
            // pointers, address stays at the start of the buffer and is not used for the elements.
            if (!seq.pointerArray) {
                address = nextElement(r, address, tc, ins->u2.program);
            }
        }
        if (!endSequence(r, ins, dheader)) {
            return false;
        }
    }
    return true;
}

// ---- the fast executor ----

struct FastState {
    // Length fields still waiting for their value. The type's stays open until the end of the
    // program, the collection's only over the next instruction; NULL means that none is open.
    char *typeDHeader = nullptr;
    char *collectionDHeader = nullptr;
};

// Every instruction but a plain byte copy: kept out of the copy loop.
[[gnu::noinline]] bool fastStep(const Run &r, const Ins *in, FastState &state) {
    MOXCdrStream *s = r.s;
    switch (in->opCode) {
    case kSerDHeader:
        // In a base slot no DHEADER is written and typeDHeader stays NULL, which makes fastRun
        // skip the closing step. FullRun::execute keeps the same rule, and the two must agree for
        // both executors to give the same bytes.
        if (!r.ctx->inBaseSlot) {
            state.typeDHeader = openDHeader(s);
            if (state.typeDHeader == nullptr) {
                return false;
            }
        }
        break;
    case kSerCollectionDHeader:
        state.collectionDHeader = openDHeader(s);
        // Returns past the closing step below. A break would close the field at once with a length
        // of 0, before the collection it describes has been written.
        return state.collectionDHeader != nullptr;
    case kSerPrimitive: {
        if (in->mustAlign && !alignTo(s, in->u3.primitiveAlignment)) {
            return false;
        }
        const auto *value =
            reinterpret_cast<const unsigned char *>(r.sample) + in->memberOffsets[0];
        if (in->checkRange && !checkRange(r, in, value, in->elementCount, 0)) {
            return false;
        }
        if (!writeValues(r, in, value,
                         in->primitiveSize == 1 ? in->u2.primitive.byteCount : in->elementCount)) {
            return false;
        }
        break;
    }
    case kSerPrimitiveSeq:
        if (!serializePrimitiveSeq(r, in)) {
            return false;
        }
        break;
    default:
        // Not a fast program: not a lack of room, but nothing to report here.
        r.ctx->endOfData = 0;
        return false;
    }
    // Reached after the instruction that follows a collection DHEADER, whose bytes are what the
    // length covers.
    if (state.collectionDHeader != nullptr) {
        if (!closeDHeader(s, state.collectionDHeader)) {
            return dataError(r, in, kCodeFailure);
        }
        state.collectionDHeader = nullptr;
    }
    return true;
}

// A run of primitives folded into bytes, copied at once: what most fast
// programs consist of.
inline bool isByteRun(const Ins *in) {
    // Range checks and enums are left out because they need each value looked at. memberKind and
    // useSampleAccessor are not tested, so this is for instructions of fast programs only;
    // planSerializeProgram adds those tests before it hands out the byte form.
    return in->opCode == kSerPrimitive && in->primitiveSize == 1 && !in->checkRange &&
           in->u1.enumTc == nullptr;
}

inline bool copyByteRun(MOXCdrStream *s, const char *sample, const Ins *in) {
    return (!in->mustAlign || alignTo(s, in->u3.primitiveAlignment)) &&
           writeBytes(s, sample + in->memberOffsets[0], in->u2.primitive.byteCount);
}

// The program from instruction `first` on, after a leading series of byte runs.
[[gnu::noinline]] int fastRun(const Run &r, uint32_t first) {
    MOXCdrStream *s = r.s;
    const Ins *ins = r.p->instructions;
    const uint32_t count = r.p->instructionCount;
    FastState state;
    for (uint32_t i = first; i < count; ++i) {
        const Ins *in = &ins[i];
        // A byte run that follows a collection DHEADER must go through fastStep, since only that
        // closes the pending length. Copied here, it would leave the field at 0.
        if (state.collectionDHeader == nullptr && isByteRun(in)) {
            if (!copyByteRun(s, r.sample, in)) {
                return 0;
            }
        } else if (!fastStep(r, in, state)) {
            return 0;
        }
    }
    // Comes after the last instruction so that the length covers the whole body.
    if (state.typeDHeader != nullptr && !closeDHeader(s, state.typeDHeader)) {
        return 0;
    }
    return 1;
}

// ---- the full executor ----

inline bool isHeader(const Ins &in) {
    const unsigned category = in.opCode & MOX_XCDR_OPCODE_CATEGORY_MASK;
    return (in.opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) == 0 &&
           (category == MOX_XCDR_CATEGORY_DHEADER || category == MOX_XCDR_CATEGORY_MEMBER_HEADER ||
            category == MOX_XCDR_CATEGORY_SENTINEL_HEADER ||
            category == MOX_XCDR_CATEGORY_COLLECTION_DHEADER);
}

// An EMHEADER with must-understand clear, and for length code 4 its NEXTINT
// placeholder (*nextInt, else NULL), as MOXXCdrStream_serializeV2ParameterHeader
// writes them.
inline bool writeMemberHeader(MOXCdrStream *s, uint32_t id, uint32_t lc, char **nextInt) {
    *nextInt = nullptr;
    // Packs the length code above a 28-bit member id: code 4 and id 5 give 0x40000005. Only code 4
    // gets the extra length word here; for every other accepted code *nextInt stays NULL and the
    // member is left without a length to patch.
    if (lc > MOX_XCDR_LC_NEXTINT_8 || !alignTo(s, 4)) {
        return false;
    }
    const bool withNextInt = lc == MOX_XCDR_LC_NEXTINT;
    if (!hasRoom(s, withNextInt ? 8 : 4)) {
        // The header alone may fit: written, as the stream's own call leaves it.
        writeU32(s, (lc << 28) | (id & 0x0FFFFFFFu));
        return false;
    }
    const pavo::ByteOrder order = pavo::cdr::order(s);
    auto *at = reinterpret_cast<unsigned char *>(s->currentPosition);
    pavo::store<uint32_t>(at, (lc << 28) | (id & 0x0FFFFFFFu), order);
    s->currentPosition += 4;
    if (withNextInt) {
        *nextInt = s->currentPosition;
        pavo::store<uint32_t>(at + 4, 0, order);
        s->currentPosition += 4;
    }
    return true;
}

// The length from the end of the 4-byte field at position to the stream's
// position, written into the field (MOXXCdrStream_serializeDHeaderLength).
inline bool patchLength(MOXCdrStream *s, char *position) {
    // The same arithmetic as closeDHeader but without its NULL test, so callers check first. A
    // member of 6 bytes after its NEXTINT field gives 6.
    const int64_t length = s->currentPosition - position - 4;
    if (length < 0 || length > int64_t{UINT32_MAX}) {
        return false;
    }
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(position),
                          static_cast<uint32_t>(length), pavo::cdr::order(s));
    return true;
}

// Steps an index over the instructions and keeps what is open between them: the type DHEADER, a
// collection DHEADER, one member header and, for a union, the discriminator still to be used. go()
// drives it; memberHeaderAt and selectMember may move i, and selectMember also moves end. One
// object serves one run, and nested members get their own through runProgram.
struct FullRun {
    const Run r;
    uint32_t i = 0;
    // Exclusive. It starts as the instruction count and is pulled in by selectMember, so that a
    // union writes the chosen member and not its siblings.
    uint32_t end;
    char *typeDHeader = nullptr;
    char *collectionDHeader = nullptr;
    // Index of the data instruction that ends the open member, kNone when no member is open. go()
    // closes the member once that instruction has run.
    uint32_t memberEnd = kNone;
    // For XCDR2 the NEXTINT field to patch, NULL when the header has none. For V1 the position
    // that the opening call returned, which the finishing call needs back together with v1State
    // and v1Extended.
    char *memberHeader = nullptr;
    MOXXCdrStreamState v1State{};
    unsigned char v1Extended = 0;
    bool unionPending;
    Disc disc;

    explicit FullRun(const Run &run)
        : r(run), end(run.p->instructionCount), unionPending(run.p->discriminatorKind != 0) {}

    const Ins &at(uint32_t index) const { return r.p->instructions[index]; }
    bool mutableType() const { return r.p->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY; }

    bool closeMember() {
        // In XCDR2 there is a length to fill in only for mutable types whose header carried a
        // NEXTINT; presence flags and fixed length codes need no closing. In V1 each open member
        // has to be finished by the stream's own call. Both ways end with the member state cleared
        // for the next header.
        if (r.p->xcdr2) {
            if (mutableType() && memberHeader != nullptr && !patchLength(r.s, memberHeader)) {
                return false;
            }
        } else if (!MOXXCdrStream_finishV1ParameterHeader(
                       r.s, &v1State, v1Extended,
                       (r.p->xtypesComplianceMask & kMaskPadV1Parameters) != 0 ? 1 : 0,
                       memberHeader)) {
            return false;
        }
        memberHeader = nullptr;
        memberEnd = kNone;
        return true;
    }

    bool sentinel() {
        // A base type's members are followed by those of the derived type in the same list, so a
        // sentinel here would end the list too early, unless the program asks to keep it.
        if (r.ctx->inBaseSlot && !r.p->keepBaseSentinel) {
            return true;
        }
        return MOXXCdrStream_serializeV1ParameterHeader(
                   r.s, nullptr, 0, MOX_XCDR_PID_SENTINEL,
                   r.p->sentinelWithoutMustUnderstand ? 0 : 1) != nullptr;
    }

    // Returns false on failure; may move i to the data instruction when the
    // member is absent (the tail then advances past it).
    bool memberHeaderAt() {
        const Run &run = r;
        // Finds the data instruction this header belongs to. In XCDR2 one more header, such as a
        // collection DHEADER, may stand between them: with the member header at 4 and a DHEADER at
        // 5, the data is at 6. A header with no data after it is a malformed program and is
        // reported.
        uint32_t d = i + 1;
        if (run.p->xcdr2 && d < run.p->instructionCount && isHeader(at(d))) {
            ++d;
        }
        if (d >= run.p->instructionCount) {
            return dataError(run, &at(i), kCodeFailure);
        }
        const Ins *data = &at(d);
        bool present = true;
        if (data->memberKind == MOX_XCDR_MEMBER_KIND_OPTIONAL) {
            const uint32_t offset = data->memberOffsets[variantOf(run.p, run.sample)];
            const Sai *sai = saiOf(data->memberTc);
            // Presence is asked of the type's accessor where there is one; without it, an optional
            // member is present when its slot holds a non-NULL pointer.
            if (sai != nullptr && sai->getMemberValuePointer != nullptr) {
                MOXXCdrMemberValuePointer v{};
                uint32_t length = 0;
                sai->getMemberValuePointer(&v, run.sample, &length, offset, 0, data->memberTc,
                                           data->member, 0,
                                           reinterpret_cast<void *>(run.ctx->accessorParam));
                present = v.isNull == 0;
            } else {
                present = readPointer(run.sample + offset) != nullptr;
            }
        }
        // An absent member of a mutable type leaves no trace in the stream. Moving i to the data
        // instruction also jumps over a collection DHEADER in between, which would otherwise be
        // opened for nothing.
        if (mutableType() && !present) {
            i = d;
            return true;
        }
        const uint32_t id =
            data->member != nullptr ? static_cast<uint32_t>(data->member->representation.id) : 0u;
        const Ins &header = at(i);
        if (run.p->xcdr2) {
            if (mutableType()) {
                if (!writeMemberHeader(run.s, id, header.u1.header.lengthCode, &memberHeader)) {
                    return false;
                }
            } else {
                // For XCDR2 types that are not mutable the header is a single byte, 1 for present
                // and 0 for absent. It is written in both cases, since a reader has no member id
                // to go by.
                const unsigned char flag = present ? 1 : 0;
                if (!writeBytes(run.s, &flag, 1)) {
                    return false;
                }
            }
        } else {
            // 0 and 1 are the program's own decision on the extended form; any other value leaves
            // it to the context. The choice is kept in v1Extended because closeMember has to
            // finish the header in the form it was opened in.
            const unsigned char choice = header.u1.header.useExtendedPid;
            v1Extended = choice <= 1 ? choice : (run.ctx->useExtendedPid ? 1 : 0);
            memberHeader =
                MOXXCdrStream_serializeV1ParameterHeader(run.s, &v1State, v1Extended, id, 0);
            if (memberHeader == nullptr) {
                return false;
            }
        }
        // i stays on the header, so the loop goes on to a collection DHEADER if there is one, and
        // then to the data.
        if (present) {
            memberEnd = d;
            return true;
        }
        // Absent in V1 and not mutable: the header is opened and closed at once, so the member
        // appears with no data behind it. closeMember resets memberEnd, so the loop does not close
        // it a second time.
        if (!run.p->xcdr2) {
            memberEnd = d;
            if (!closeMember()) {
                return false;
            }
        }
        i = d;
        return true;
    }

    // Continue means that i and end have been set for the next instruction, Done that nothing
    // follows the discriminator, and Failed that the run ends, with data errors already reported.
    enum class Next { Continue, Done, Failed };

    // The discriminator has been written: choose the member to write.
    Next selectMember() {
        const MOXXCdrProgram *p = r.p;
        const Ins *discIns = &at(i);
        int32_t value = 0;
        if (!disc.known ||
            !MOXXCdrInterpreter_primitiveToLong(&value, disc.holder, disc.inlineValue ? 1 : 0,
                                                p->discriminatorKind)) {
            dataError(r, discIns, kCodeFailure);
            return Next::Failed;
        }
        const bool v1Mutable = mutableType() && !p->xcdr2;
        // Cleared before the jump, so the discriminator is acted on once and no later instruction
        // is handed disc again.
        unionPending = false;
        const uint32_t k = MOXXCdrInstructionIndex_findLabel(p->labelIndex, value);
        if (k != kNone) {
            // The label index gives the member's data instruction, which has to lie after the
            // discriminator and inside the program. As k is then at least 1, at(k - 1) below is
            // valid, while k - 2 needs its own test.
            if (k <= i || k >= p->instructionCount) {
                dataError(r, discIns, kCodeFailure);
                return Next::Failed;
            }
            // Steps back over the member's headers so that they are written too. For k = 7 with
            // headers at 5 and 6, first is 5 and n is 3, so end becomes 8. A mutable V1 union gets
            // one instruction more, and the sum is capped at the program's size.
            uint32_t first = k;
            if (k >= 2 && isHeader(at(k - 1)) && isHeader(at(k - 2))) {
                first = k - 2;
            } else if (isHeader(at(k - 1))) {
                first = k - 1;
            }
            // The discriminator of a mutable V1 union is a member with a header of its own. It is
            // closed here because go() continues straight after this call and skips its usual
            // closing step.
            if (v1Mutable && memberEnd != kNone && !closeMember()) {
                return Next::Failed;
            }
            const uint32_t n = k - first + 1 + (v1Mutable ? 1 : 0);
            end = first + n < p->instructionCount ? first + n : p->instructionCount;
            memberEnd = kNone;
            i = first;
            return Next::Continue;
        }
        // No label matches, so the union consists of its discriminator alone. Its header still has
        // to be closed, and depending on the compliance mask the program's last instruction runs
        // to end the list.
        if (v1Mutable && memberEnd != kNone && !closeMember()) {
            return Next::Failed;
        }
        memberEnd = kNone;
        if (v1Mutable && (p->xtypesComplianceMask & kMaskUnionSentinel) != 0) {
            i = p->instructionCount - 1;
            end = p->instructionCount;
            return Next::Continue;
        }
        return Next::Done;
    }

    bool closeTypeDHeader() { return typeDHeader == nullptr || closeDHeader(r.s, typeDHeader); }

    bool execute(const Ins *in, bool *collectionHeader) {
        const Run &run = r;
        *collectionHeader = false;
        switch (in->opCode) {
        case kSerDHeader:
            if (!run.ctx->inBaseSlot) {
                typeDHeader = openDHeader(run.s);
                return typeDHeader != nullptr;
            }
            return true;
        case kSerCollectionDHeader:
            *collectionHeader = true;
            collectionDHeader = openDHeader(run.s);
            return collectionDHeader != nullptr;
        case kSerSentinel:
            return sentinel();
        case kSerPrimitive:
            // Only the discriminator's own instruction gets a place to leave its value. Others
            // pass NULL, so they cannot overwrite it.
            return serializePrimitive(
                run, in, unionPending && i == run.p->discriminatorIndex ? &disc : nullptr);
        case kSerPrimitiveSeq:
            return serializePrimitiveSeq(run, in);
        case kSerString:
        case kSerWString:
        case kSerStringSeq:
        case kSerWStringSeq: {
            // The copy changes only the reporting name. A bad string is thus reported first under
            // the string code's name and then, through calleeFailed, once more under this
            // executor's.
            Run stringRun = run;
            stringRun.function = kString;
            const bool ok = (in->opCode & MOX_XCDR_OPCODE_SEQUENCE_BIT) != 0
                                ? serializeStringSeq(stringRun, in)
                                : serializeStringMember(stringRun, in);
            return ok ? true : calleeFailed(run, in);
        }
        case kSerComplex:
            return serializeComplex(run, in);
        case kSerComplexSeq:
            return serializeComplexSeq(run, in);
        case kSerMemberHeader:
            return memberHeaderAt();
        default:
            // A program this executor cannot run: not a lack of room.
            run.ctx->endOfData = 0;
            return false;
        }
    }

    // A data instruction with a short form (none of them opens a collection
    // DHEADER or follows one, nor reads a discriminator); what the form does
    // not cover is run in full.
    bool step(const Ins *in) {
        const Run &run = r;
        MOXCdrStream *s = run.s;
        // Each short form either writes the whole member or leaves the stream unchanged but for
        // alignment, so a break may simply run the instruction in full for the same bytes or a
        // proper report. The byte form returns directly because it can fail only for lack of room.
        switch (in->form) {
        case kFormSerBytes:
            return (!in->mustAlign || alignTo(s, in->u3.primitiveAlignment)) &&
                   writeBytes(s, run.sample + in->memberOffsets[0], in->u2.primitive.byteCount);
        case kFormSerString:
            if (writeShortString(in)) {
                return true;
            }
            break;
        case kFormSerPlainSeq:
            if (writePlainSeq(run, in)) {
                return true;
            }
            break;
        case kFormSerNested:
            if (writeNestedPlain(in)) {
                return true;
            }
            break;
        default:
            break;
        }
        bool collectionHeader = false;
        return execute(in, &collectionHeader);
    }

    // A string that is within its bound, written with one room check.
    bool writeShortString(const Ins *in) {
        const char *chars = static_cast<const char *>(readPointer(r.sample + in->memberOffsets[0]));
        if (chars == nullptr) {
            return false;
        }
        const uint32_t charMax = in->u1.charMaxCount;
        // Accepts only strings clearly below the limit. With a bound of 5, "hello" has length 5
        // and is declined although it may be legal; writeString then checks its terminator.
        // Strings shorter than that are known to have ended where strnlen stopped.
        const uint32_t bound = in->memberTc != nullptr ? in->memberTc->length : charMax - 1;
        const auto length = static_cast<uint32_t>(strnlen(chars, bound));
        if (length >= bound || length + 1 >= charMax) {
            return false;
        }
        MOXCdrStream *s = r.s;
        // Includes the terminator, which is copied along with the characters: "abc" writes the
        // length 4 and 4 bytes, so 8 bytes of room are asked for at once.
        const uint32_t count = length + 1;
        if (!alignTo(s, 4) || !hasRoom(s, uint64_t{4} + count)) {
            return false;
        }
        pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(s->currentPosition), count,
                              pavo::cdr::order(s));
        std::memcpy(s->currentPosition + 4, chars, count);
        s->currentPosition += 4 + count;
        return true;
    }

    // A nested struct of byte runs written in place, as serializeComplex
    // leaves the context when it does the same.
    bool writeNestedPlain(const Ins *in) {
        const MOXXCdrProgram *nested = in->u2.program;
        MOXXCdrExecutionContext *ctx = r.ctx;
        // The nested program may be dereferenced because planSerializeProgram gives this form only
        // to instructions that have one. A swap or a plugin function needs the full way, and both
        // are known only at run time, so they are tested here and not when the form is chosen.
        if (!nested->isFast || r.s->needByteSwap || pluginFunction(r, in) != nullptr) {
            return false;
        }
        // Put back by hand on both outcomes. annotationOverride needs no saving, as byte runs have
        // no range check that would read it. endOfData is set only on success; after a failure
        // serializeComplex repeats the member and decides the outcome.
        const unsigned char inBaseSlot = ctx->inBaseSlot;
        ctx->currentProgram = in->u2.program;
        ctx->currentTypeCode = in->memberTc;
        ctx->inBaseSlot = in->u3.isBaseSlot;
        const bool ok = writePlain(r.s, r.sample + in->memberOffsets[0], nested, ctx);
        ctx->inBaseSlot = inBaseSlot;
        if (ok) {
            ctx->endOfData = 1;
        }
        return ok;
    }

    // An EMHEADER, its member and the member's length, as memberHeaderAt,
    // the member's instruction and closeMember write them.
    bool member() {
        // Joins three steps of the general loop into one. The form guarantees a mutable XCDR2
        // type, data right after the header and a member that is not optional, so neither the
        // search for the data nor the presence test is needed, and memberEnd stays unused.
        const Ins *data = &at(i + 1);
        const uint32_t id =
            data->member != nullptr ? static_cast<uint32_t>(data->member->representation.id) : 0u;
        if (!writeMemberHeader(r.s, id, at(i).u1.header.lengthCode, &memberHeader)) {
            return false;
        }
        ++i;
        if (!step(data)) {
            return false;
        }
        // Patched only after step has written the member, when its length is known. The pointer is
        // cleared afterwards because the general path shares the field.
        if (memberHeader != nullptr && !patchLength(r.s, memberHeader)) {
            return false;
        }
        memberHeader = nullptr;
        ++i;
        return true;
    }

    int go() {
        const MOXXCdrProgram *p = r.p;
        while (i < end) {
            const Ins *in = &at(i);
            if (in->form == kFormSerMemberHeader) {
                if (!member()) {
                    return 0;
                }
                continue;
            }
            bool collectionHeader = false;
            if (!(in->form != kFormNone ? step(in) : execute(in, &collectionHeader))) {
                return 0;
            }
            // collectionHeader is true only right after the DHEADER was opened; the next
            // instruction is the collection, and its end closes the field. Without that flag the
            // DHEADER would be closed in the same round with a length of 0.
            if (collectionDHeader != nullptr && !collectionHeader) {
                if (!closeDHeader(r.s, collectionDHeader)) {
                    return dataError(r, &at(i), kCodeFailure);
                }
                collectionDHeader = nullptr;
            }
            // Tested before the member is closed below, because selectMember closes the
            // discriminator's header itself. i has been set to the next instruction by then, so
            // the loop continues without the increment.
            if (unionPending && i == p->discriminatorIndex) {
                const Next next = selectMember();
                if (next == Next::Failed) {
                    return 0;
                }
                if (next == Next::Done) {
                    break;
                }
                continue;
            }
            if (memberEnd != kNone && i == memberEnd) {
                if (!closeMember()) {
                    return 0;
                }
                // A V1 union has a single member to write, so once it is closed the run jumps to
                // the program's last instruction. Raising end as well is needed, since
                // selectMember had pulled it in.
                if (p->discriminatorKind != 0 && !p->xcdr2) {
                    i = p->instructionCount - 1;
                    end = p->instructionCount;
                    continue;
                }
            }
            ++i;
        }
        // Also reached when a union stops after its discriminator, so the type DHEADER gets its
        // length in that case too.
        return closeTypeDHeader() ? 1 : 0;
    }
};

int runProgram(MOXCdrStream *s, const void *sample, const MOXCdrTypeCode *tc,
               const MOXXCdrProgram *p, MOXXCdrExecutionContext *ctx) {
    // The fast executor's byte runs are raw copies, which are right only when the stream has the
    // host's byte order. A fast program on a swapped stream therefore goes to the full executor.
    return p->isFast && !s->needByteSwap
               ? MOXXCdrInterpreter_fastSerializeSample(s, sample, tc, p, ctx)
               : MOXXCdrInterpreter_fullSerializeSample(s, sample, tc, p, ctx);
}

// Checks shared by both entry points; 0 when the run cannot start.
inline int start(MOXCdrStream *s, const void *sample, const MOXCdrTypeCode *tc,
                 const MOXXCdrProgram *p, MOXXCdrExecutionContext *ctx, const char *function,
                 Run *run) {
    if (ctx == nullptr) {
        return 0;
    }
    // Set first, so a failure that clears nothing counts as lack of room. The result is 2 when the
    // caller should run the program, while 0 and 1 are final results to return as they are.
    ctx->endOfData = 1;
    if (s == nullptr || p == nullptr) {
        ctx->endOfData = 0;
        return 0;
    }
    // An empty program succeeds even with a NULL sample or NULL instructions, so this test has to
    // stay ahead of both.
    if (p->instructionCount == 0) {
        return 1;
    }
    *run = Run{s, static_cast<char *>(const_cast<void *>(sample)), tc, p, ctx, function};
    if (p->instructions == nullptr) {
        ctx->endOfData = 0;
        return 0;
    }
    // Comes after *run is filled and the instructions are known to exist, because the report needs
    // both.
    if (sample == nullptr) {
        dataError(*run, &p->instructions[0], kCodeFailure);
        return 0;
    }
    return 2;
}

[[gnu::noinline]] int fastStart(MOXCdrStream *s, const void *sample, const MOXCdrTypeCode *tc,
                                const MOXXCdrProgram *p, MOXXCdrExecutionContext *ctx) {
    Run run{};
    // Takes the calls whose arguments failed the quick test in
    // MOXXCdrInterpreter_fastSerializeSample and sorts out which outcome each one gets.
    const int started = start(s, sample, tc, p, ctx, kFast, &run);
    return started == 2 ? fastRun(run, 0) : started;
}

[[gnu::noinline]] int fastRest(MOXCdrStream *s, const char *sample, const MOXCdrTypeCode *tc,
                               const MOXXCdrProgram *p, MOXXCdrExecutionContext *ctx,
                               uint32_t first) {
    // Resumes a run without repeating the checks of start(): the caller has made them and has
    // already copied the instructions before first.
    const Run run{s, const_cast<char *>(sample), tc, p, ctx, kFast};
    return fastRun(run, first);
}

// The body of a payload from instruction `first` on (the instructions before
// it were byte runs), its header written at the body's start less the header
// size: on failure the stream goes back to where it stood before the header.
[[gnu::noinline]] int payloadBody(MOXCdrStream *s, const void *sample, const MOXXCdrProgram *p,
                                  MOXXCdrExecutionContext *ctx, char *callerBase, uint32_t first) {
    // Saved because a run may change the stream's buffer fields as well as its position. headerAt
    // can be derived from alignBase because the caller has just set that to the first byte after
    // the header.
    char *const buffer = s->buffer;
    const uint32_t bufferLength = s->bufferLength;
    char *const headerAt = s->alignBase - MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
    // The outermost run's state; byte runs alone need none of it.
    ctx->currentProgram = const_cast<MOXXCdrProgram *>(p);
    ctx->currentTypeCode = p->typeCode;
    ctx->sizeStream = nullptr;
    ctx->inBaseSlot = 0;
    ctx->depth = 0;
    int ok = 0;
    // first is above 0 only when the caller has already copied leading byte runs of a fast
    // program, so the rest must continue there. With 0 nothing has been written yet and the usual
    // choice of executor applies.
    if (first != 0) {
        ok = fastRest(s, static_cast<const char *>(sample), p->typeCode, p, ctx, first);
    } else if (p->isFast && !s->needByteSwap) {
        ok = MOXXCdrInterpreter_fastSerializeSample(s, sample, p->typeCode, p, ctx);
    } else {
        ok = MOXXCdrInterpreter_fullSerializeSample(s, sample, p->typeCode, p, ctx);
    }
    if (!ok) {
        s->buffer = buffer;
        s->bufferLength = bufferLength;
        s->currentPosition = headerAt;
    }
    // Put back on success and on failure alike, since the caller's own alignment must not depend
    // on this payload.
    s->alignBase = callerBase;
    ctx->currentProgram = nullptr;
    return ok != 0 ? 1 : 0;
}

} // namespace

extern "C" {

int MOXXCdrInterpreter_fastSerializeSample(struct MOXCdrStream *stream, const void *sample,
                                           const struct MOXCdrTypeCode *typeCode,
                                           const struct MOXXCdrProgram *program,
                                           struct MOXXCdrExecutionContext *context) {
    // One test for all unusual arguments keeps the common path short; fastStart repeats them one
    // by one to find the right result.
    if (context == nullptr || stream == nullptr || program == nullptr || sample == nullptr ||
        program->instructions == nullptr) {
        return fastStart(stream, sample, typeCode, program, context);
    }
    context->endOfData = 1;
    // Byte runs need no state: copy them here, and hand the rest to the loop
    // that keeps DHEADERs.
    const Ins *ins = program->instructions;
    const uint32_t count = program->instructionCount;
    const char *bytes = static_cast<const char *>(sample);
    for (uint32_t i = 0; i < count; ++i) {
        if (!isByteRun(&ins[i])) {
            // Hands over at the first instruction that is not a byte run. i tells the loop where
            // to resume, so nothing is copied twice.
            return fastRest(stream, bytes, typeCode, program, context, i);
        }
        if (!copyByteRun(stream, bytes, &ins[i])) {
            return 0;
        }
    }
    return 1;
}

int MOXXCdrInterpreter_serializeSampleWithEncapsulationInContext(
    struct MOXCdrStream *stream, const void *sample, const struct MOXXCdrProgram *program,
    struct MOXXCdrExecutionContext *context) {
    if (stream == nullptr || program == nullptr || context == nullptr) {
        return 0;
    }
    const uint16_t id = program->encapsulationId;
    // The low bit of the encapsulation id gives the body's byte order: an odd id is little endian,
    // an even one big endian. Values are swapped only when that differs from the host.
    const auto little = static_cast<unsigned char>(id & 1);
    const int32_t swap = little != kHostLittle ? 1 : 0;
    context->endOfData = 1;
    stream->endian = little;
    stream->needByteSwap = swap;
    stream->encapsulationKind = id;
    // Checked before anything is written and before the alignment base moves, so this failure has
    // only the context to tidy up. endOfData stays set, which marks it as lack of room.
    if (!hasRoom(stream, MOX_XCDR_ENCAPSULATION_HEADER_SIZE)) {
        context->currentProgram = nullptr;
        return 0;
    }
    char *const callerBase = stream->alignBase;
    char *const at = stream->currentPosition;
    // The id is big endian whatever the body's order; no options.
    pavo::store<uint32_t>(reinterpret_cast<unsigned char *>(at), uint32_t{id} << 16,
                          pavo::ByteOrder::Big);
    stream->currentPosition = at + MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
    // Alignment inside the body is counted from its first byte, not from the header or from
    // wherever the caller's data began. Each way out below has to put callerBase back.
    stream->alignBase = at + MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
    if (!program->isFast || swap != 0 || sample == nullptr || program->instructions == nullptr) {
        return payloadBody(stream, sample, program, context, callerBase, 0);
    }
    // Byte runs touch neither the buffer, its length nor the alignment base,
    // so a failure among them needs only the position put back.
    const auto *bytes = static_cast<const char *>(sample);
    const Ins *in = program->instructions;
    const Ins *const end = in + program->instructionCount;
    for (; in != end; ++in) {
        if (!isByteRun(in)) {
            return payloadBody(stream, sample, program, context, callerBase,
                               static_cast<uint32_t>(in - program->instructions));
        }
        if (!copyByteRun(stream, bytes, in)) {
            // alignBase is still the start of the body here, so subtracting the header size gives
            // the position before the header. The two lines must stay in this order, because the
            // next one overwrites alignBase.
            stream->currentPosition = stream->alignBase - MOX_XCDR_ENCAPSULATION_HEADER_SIZE;
            stream->alignBase = callerBase;
            context->currentProgram = nullptr;
            return 0;
        }
    }
    stream->alignBase = callerBase;
    context->currentProgram = nullptr;
    return 1;
}

int MOXXCdrInterpreter_fullSerializeSample(struct MOXCdrStream *stream, const void *sample,
                                           const struct MOXCdrTypeCode *typeCode,
                                           const struct MOXXCdrProgram *program,
                                           struct MOXXCdrExecutionContext *context) {
    Run run{};
    const int started = start(stream, sample, typeCode, program, context, kFull, &run);
    if (started != 2) {
        return started;
    }
    // The full executor takes each program that passes start(), fast ones too, so it is the one to
    // use when a stream needs swapped bytes.
    FullRun full(run);
    return full.go();
}

} // extern "C"

namespace pavo::xcdr {

void planSerializeProgram(MOXXCdrProgram *p) {
    // Gives instructions their short forms ahead of any run. Programs with alignment-dependent
    // offsets are left alone because the short forms read memberOffsets[0] only, and unions
    // because the short forms record no discriminator.
    if (p == nullptr || p->instructions == nullptr || p->kind != MOX_XCDR_PROGRAM_KIND_SERIALIZE ||
        p->offsetsDependOnAlignment || p->discriminatorKind != 0) {
        return;
    }
    const bool mutableV2 = p->xcdr2 && p->extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY;
    for (uint32_t i = 0; i < p->instructionCount; ++i) {
        Ins &in = p->instructions[i];
        // Reset first, so planning the same program again gives the same result and an instruction
        // that does not qualify runs in full.
        in.form = kFormNone;
        // Keeps the rule step() counts on: the instruction after a collection DHEADER has no short
        // form and goes through execute().
        if (i > 0 && p->instructions[i - 1].opCode == kSerCollectionDHeader) {
            continue;
        }
        const Sai *sai = saiOf(in.memberTc);
        const bool plain = in.memberKind == MOX_XCDR_MEMBER_KIND_PLAIN && !in.useSampleAccessor;
        switch (in.opCode) {
        case kSerPrimitive:
            if (plain && in.primitiveSize == 1 && !in.checkRange && in.u1.enumTc == nullptr &&
                (sai == nullptr || sai->setMemberValue == nullptr)) {
                in.form = kFormSerBytes;
            }
            break;
        case kSerString:
            // The conditions are what writeShortString takes for granted: one narrow string in
            // place, read straight from its slot. charMaxCount above 1 also keeps its charMax - 1
            // from reaching 0 or wrapping.
            if (plain && in.elementCount == 1 && in.charAlignment == 1 && in.u1.charMaxCount > 1) {
                in.form = kFormSerString;
            }
            break;
        case kSerPrimitiveSeq:
            if (isPlainPrimitiveSeq(&in, sai)) {
                in.form = kFormSerPlainSeq;
            }
            break;
        case kSerComplex:
            // member() and go() reach writeNestedPlain without another test for a program, so a
            // NULL one has to be ruled out here. Whether the nested program is fast is left to run
            // time.
            if (plain && in.elementCount == 1 && in.u2.program != nullptr) {
                in.form = kFormSerNested;
            }
            break;
        case kSerMemberHeader:
            // member() always takes the instruction after the header as its data and writes it
            // without a presence test, so a second header or an optional member in that place has
            // to keep the general path. The bound on i + 1 covers a header at the end of the
            // program.
            if (mutableV2 && i + 1 < p->instructionCount && !isHeader(p->instructions[i + 1]) &&
                p->instructions[i + 1].memberKind != MOX_XCDR_MEMBER_KIND_OPTIONAL) {
                in.form = kFormSerMemberHeader;
            }
            break;
        default:
            break;
        }
    }
}

} // namespace pavo::xcdr
