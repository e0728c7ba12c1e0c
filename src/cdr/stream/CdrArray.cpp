// Single primitive values, primitive and non-primitive arrays and sequences,
// wide characters and variable-sized booleans.
#include <cstring>

#include "cdr/cdr_stream.h"
#include "log/CdrLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_buffer.h"
#include "stream/StreamImpl.h"

namespace pavo::cdr {
namespace {

// Moves arrays and sequences between memory and a CDR stream, and computes the sizes they need.
// The exported functions are thin: they check a sequence's length against its maximum, move the
// 4-byte length, and hand the elements to the array helpers or to a per-element callback. The
// helpers share one order: bound the byte count, align, check room, then move bytes and advance
// currentPosition. A failed call generally leaves the stream where it stopped. Byte counts are
// computed in 64 bits and compared with kMaxBytes, since 0x20000000 elements of 8 bytes would wrap
// to 0 in 32 bits.
constexpr uint64_t kMaxBytes = 0xFFFFFFFFull;

// One-byte kinds need neither alignment nor swapping, so the array helpers can copy them as a
// block whatever the stream's byte order.
bool isOneByte(MOXCdrPrimitiveKind k) {
    return k == MOX_CDR_CHAR_TYPE || k == MOX_CDR_OCTET_TYPE || k == MOX_CDR_BOOLEAN_TYPE;
}

// Tells the CORBA wide character functions whether a unit takes 4 bytes in memory; other kinds are
// handled as 16-bit units. MOX_CDR_WCHAR_TYPE counts as 4 bytes here, while writeElements and
// readElements take the same kind to mean 2 bytes in memory, so the two uses must not be mixed.
bool isWide32(MOXCdrPrimitiveKind memoryKind) {
    return memoryKind == MOX_CDR_WCHAR_TYPE || memoryKind == MOX_CDR_LONG_TYPE ||
           memoryKind == MOX_CDR_UNSIGNED_LONG_TYPE || memoryKind == MOX_CDR_FLOAT_TYPE ||
           memoryKind == MOX_CDR_ENUM_TYPE;
}

// The casts match the two %d of the template. The serializing functions report an excess length
// through here; the deserializing ones just return 0.
void logExceed(uint32_t length, uint32_t maximum) {
    MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd,
                        static_cast<int>(length), static_cast<int>(maximum));
}

// Reverses the bytes of count values of T from src into dst.
template <typename T> void swapRun(char *dst, const unsigned char *src, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        T v;
        // Going through a local with memcpy lets src and dst sit at any address, which a direct
        // load of T would not allow. The 4 bytes 01 02 03 04 come out as 04 03 02 01.
        std::memcpy(&v, src + sizeof(T) * i, sizeof(T));
        if constexpr (sizeof(T) == 2) {
            v = __builtin_bswap16(v);
        } else if constexpr (sizeof(T) == 4) {
            v = __builtin_bswap32(v);
        } else {
            v = __builtin_bswap64(v);
        }
        std::memcpy(dst + sizeof(T) * i, &v, sizeof(T));
    }
}

// Element-wise write of count values whose memory layout differs from the
// wire (a swap, or the 16-bit wide character).
void writeElements(MOXCdrStream *s, const unsigned char *src, uint32_t count,
                   MOXCdrPrimitiveKind kind) {
    // The caller has already aligned the stream and checked room for the wire size of all count
    // values, because nothing below tests the end of the buffer.
    const bool swap = s->needByteSwap != 0;
    if (kind == MOX_CDR_WCHAR_TYPE) {
        // A wide character takes 2 bytes in memory and 4 on the wire, so source and stream advance
        // at different rates. The unit 0x0041 becomes 0x00000041, written as 41 00 00 00 on a
        // little-endian stream and as 00 00 00 41 after a swap.
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t unit;
            std::memcpy(&unit, src + 2u * i, 2);
            const uint32_t wide = unit;
            moveBytes(s->currentPosition, &wide, 4, swap);
            s->currentPosition += 4;
        }
        return;
    }
    const uint32_t n = wireSize(kind);
    // The common widths swap in a tight loop, and the position moves once at the end.
    if (swap && (n == 2 || n == 4 || n == 8)) {
        if (n == 2) {
            swapRun<uint16_t>(s->currentPosition, src, count);
        } else if (n == 4) {
            swapRun<uint32_t>(s->currentPosition, src, count);
        } else {
            swapRun<uint64_t>(s->currentPosition, src, count);
        }
        s->currentPosition += static_cast<size_t>(n) * count;
        return;
    }
    // With the present callers this loop is left with widths other than 2, 4 and 8, such as the
    // 16-byte long double.
    for (uint32_t i = 0; i < count; ++i) {
        moveBytes(s->currentPosition, src + static_cast<size_t>(n) * i, n, swap);
        s->currentPosition += n;
    }
}

// The inverse of writeElements, with the same precondition: the stream is aligned and the wire
// bytes of all count values are known to be there.
void readElements(MOXCdrStream *s, unsigned char *dst, uint32_t count, MOXCdrPrimitiveKind kind) {
    const bool swap = s->needByteSwap != 0;
    if (kind == MOX_CDR_WCHAR_TYPE) {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t wide;
            moveBytes(&wide, s->currentPosition, 4, swap);
            // Memory holds 16 bits per character, so the low half of the wire value is kept:
            // 0x00000041 is stored as 0x0041.
            const uint16_t unit = static_cast<uint16_t>(wide);
            std::memcpy(dst + 2u * i, &unit, 2);
            s->currentPosition += 4;
        }
        return;
    }
    const uint32_t n = wireSize(kind);
    if (swap && (n == 2 || n == 4 || n == 8)) {
        const auto *src = reinterpret_cast<const unsigned char *>(s->currentPosition);
        auto *out = reinterpret_cast<char *>(dst);
        if (n == 2) {
            swapRun<uint16_t>(out, src, count);
        } else if (n == 4) {
            swapRun<uint32_t>(out, src, count);
        } else {
            swapRun<uint64_t>(out, src, count);
        }
        s->currentPosition += static_cast<size_t>(n) * count;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        moveBytes(dst + static_cast<size_t>(n) * i, s->currentPosition, n, swap);
        s->currentPosition += n;
    }
}

// The whole array family: doAlign false for the Fast forms.
bool serializeArray(MOXCdrStream *s, const void *elements, uint32_t count, MOXCdrPrimitiveKind kind,
                    bool doAlign) {
    // One-byte kinds leave before any alignment, so an octet array starts right at the current
    // position even when that is odd.
    if (isOneByte(kind)) {
        if (!hasRoom(s, count)) {
            return false;
        }
        // memcpy must not get a null pointer even for zero bytes, so the guard lets an empty array
        // come with null elements.
        if (count > 0) {
            std::memcpy(s->currentPosition, elements, count);
        }
        s->currentPosition += count;
        return true;
    }
    if (!validKind(kind)) {
        return s->needByteSwap == 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * wireSize(kind);
    // The order matters: the size is bounded first, and room is measured only after align has
    // moved the position, so the padding is accounted for. Three 4-byte values at offset 2 are
    // padded to offset 4, need 12 bytes there and end at 16. With doAlign false the caller must
    // already stand on the right boundary.
    if (bytes > kMaxBytes || (doAlign && !align(s, wireAlignment(kind))) || !hasRoom(s, bytes)) {
        return false;
    }
    // A block copy is right only when memory and wire agree byte for byte. Wide characters never
    // do, even without a swap, because bytes counts 4 per character while memory holds 2; copying
    // them here would read past the end of elements.
    if (s->needByteSwap == 0 && kind != MOX_CDR_WCHAR_TYPE) {
        if (bytes > 0) {
            std::memcpy(s->currentPosition, elements, bytes);
        }
        s->currentPosition += bytes;
        return true;
    }
    writeElements(s, static_cast<const unsigned char *>(elements), count, kind);
    return true;
}

// Mirrors serializeArray check for check, so that what one writes the other reads back from the
// same offsets. A change to alignment or to the one-byte path in one of them must be made in the
// other.
bool deserializeArray(MOXCdrStream *s, void *elements, uint32_t count, MOXCdrPrimitiveKind kind,
                      bool doAlign) {
    if (isOneByte(kind)) {
        if (!hasRoom(s, count)) {
            return false;
        }
        if (count > 0) {
            std::memcpy(elements, s->currentPosition, count);
        }
        s->currentPosition += count;
        return true;
    }
    if (!validKind(kind)) {
        return s->needByteSwap == 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * wireSize(kind);
    if (bytes > kMaxBytes || (doAlign && !align(s, wireAlignment(kind))) || !hasRoom(s, bytes)) {
        return false;
    }
    // Here too wide characters are kept out of the block copy, which would write 4 bytes per
    // character into 2-byte slots and overrun elements.
    if (s->needByteSwap == 0 && kind != MOX_CDR_WCHAR_TYPE) {
        if (bytes > 0) {
            std::memcpy(elements, s->currentPosition, bytes);
        }
        s->currentPosition += bytes;
        return true;
    }
    readElements(s, static_cast<unsigned char *>(elements), count, kind);
    return true;
}

// Writes scattered values as if they stood in one array. The first align runs even for count 0, so
// an empty pointer array of a multi-byte kind leaves the stream at the same offset as an empty
// plain array.
bool serializePointers(MOXCdrStream *s, const void *const *pointers, uint32_t count,
                       MOXCdrPrimitiveKind kind) {
    if (!validKind(kind) || !align(s, wireAlignment(kind))) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each value passes through serializeArray with a count of 1 and so gets its own room
        // check. A null pointer fails the call, with the values before it already written.
        if (pointers[i] == nullptr || !serializeArray(s, pointers[i], 1, kind, true)) {
            return false;
        }
    }
    return true;
}

// Reads each value into its own target. When the call fails at index i, the targets before i
// already hold new values.
bool deserializePointers(MOXCdrStream *s, void *const *pointers, uint32_t count,
                         MOXCdrPrimitiveKind kind) {
    if (!validKind(kind) || !align(s, wireAlignment(kind))) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (pointers[i] == nullptr || !deserializeArray(s, pointers[i], 1, kind, true)) {
            return false;
        }
    }
    return true;
}

// Aligns both streams and checks room for bytes in both.
bool prepareTwo(MOXCdrStream *a, MOXCdrStream *b, uint64_t bytes, MOXCdrPrimitiveKind kind) {
    // Each stream is aligned on its own, because the same data may sit at different offsets in the
    // two. Room is checked afterwards, from the aligned positions.
    if (!isOneByte(kind)) {
        if (!align(a, wireAlignment(kind)) || !align(b, wireAlignment(kind))) {
            return false;
        }
    }
    return hasRoom(a, bytes) && hasRoom(b, bytes);
}

// Copies from wire to wire without passing through the memory layout, so wide characters stay 4
// bytes and need no special case. Both streams advance by the same number of element bytes, though
// their padding may differ.
bool copyArray(MOXCdrStream *dst, MOXCdrStream *src, uint32_t count, MOXCdrPrimitiveKind kind) {
    if (!validKind(kind)) {
        return false;
    }
    const uint32_t n = wireSize(kind);
    const uint64_t bytes = static_cast<uint64_t>(count) * n;
    if (bytes > kMaxBytes || !prepareTwo(dst, src, bytes, kind)) {
        return false;
    }
    // Equal needByteSwap values mean that both streams hold the same byte order, so the bytes can
    // move unchanged, even if both orders are foreign to the host. memmove allows the two ranges
    // to overlap.
    if (isOneByte(kind) || dst->needByteSwap == src->needByteSwap) {
        if (bytes > 0) {
            std::memmove(dst->currentPosition, src->currentPosition, bytes);
        }
    } else {
        // The orders differ, so each value is reversed once, whichever side is the foreign one. A
        // 2-byte value stored as 12 34 in src becomes 34 12 in dst.
        for (uint32_t i = 0; i < count; ++i) {
            moveBytes(dst->currentPosition + static_cast<size_t>(n) * i,
                      src->currentPosition + static_cast<size_t>(n) * i, n, true);
        }
    }
    dst->currentPosition += bytes;
    src->currentPosition += bytes;
    return true;
}

// Compares the wire bytes of two arrays. The positions move by alignment padding only and never
// past the elements, and false stands for a difference as well as for a bad kind or too little
// data. Since bits are compared, the floating-point values 0.0 and -0.0 count as different.
bool equalArray(MOXCdrStream *a, MOXCdrStream *b, uint32_t count, MOXCdrPrimitiveKind kind) {
    if (!validKind(kind)) {
        return false;
    }
    const uint32_t n = wireSize(kind);
    const uint64_t bytes = static_cast<uint64_t>(count) * n;
    if (bytes > kMaxBytes || !prepareTwo(a, b, bytes, kind)) {
        return false;
    }
    if (isOneByte(kind) || a->needByteSwap == b->needByteSwap) {
        return bytes == 0 || std::memcmp(a->currentPosition, b->currentPosition, bytes) == 0;
    }
    // Holds one value of b turned into the byte order of a; 16 bytes is the size of a long double.
    unsigned char swapped[16];
    for (uint32_t i = 0; i < count; ++i) {
        const char *pa = a->currentPosition + static_cast<size_t>(n) * i;
        moveBytes(swapped, b->currentPosition + static_cast<size_t>(n) * i, n, true);
        if (std::memcmp(pa, swapped, n) != 0) {
            return false;
        }
    }
    return true;
}

// Checks and aligns like a read but touches no element. bytesOut gets the element bytes without
// the padding: three 4-byte values at offset 2 report 12 while the position moves by 14. On
// failure bytesOut is left as it was.
bool skipArray(MOXCdrStream *s, uint32_t count, MOXCdrPrimitiveKind kind, uint32_t *bytesOut) {
    if (!validKind(kind)) {
        return false;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * wireSize(kind);
    if (bytes > kMaxBytes || !align(s, wireAlignment(kind)) || !hasRoom(s, bytes)) {
        return false;
    }
    s->currentPosition += bytes;
    if (bytesOut != nullptr) {
        *bytesOut = static_cast<uint32_t>(bytes);
    }
    return true;
}

// A sequence length whose elements cannot possibly fit in what remains is
// refused before any element is touched.
bool lengthFits(const MOXCdrStream *s, uint32_t length, uint32_t elementWireSize) {
    return hasRoomFor(s, length, elementWireSize);
}

// Expects the position to be on a 4-byte boundary already, as it does not align. On failure
// neither the position nor length changes.
bool readLengthFast(MOXCdrStream *s, uint32_t *length) {
    if (!hasRoom(s, 4)) {
        return false;
    }
    moveBytes(length, s->currentPosition, 4, s->needByteSwap != 0);
    s->currentPosition += 4;
    return true;
}

// Writes the length where the stream stands, without aligning; only the room for 4 bytes is
// checked.
bool writeLengthFast(MOXCdrStream *s, uint32_t length) {
    if (!hasRoom(s, 4)) {
        return false;
    }
    moveBytes(s->currentPosition, &length, 4, s->needByteSwap != 0);
    s->currentPosition += 4;
    return true;
}

// Lets callers of the sequence functions pass null when they don't need the length.
void setLength(uint32_t *out, uint32_t v) {
    if (out != nullptr) {
        *out = v;
    }
}

// Clips a size to 32 bits so that an oversized result stays huge: 0x100000005 becomes 0xFFFFFFFF,
// where a plain cast would give 5. A result of 0xFFFFFFFF can therefore mean that the true size is
// larger.
uint32_t saturate(uint64_t v) {
    return v > kMaxBytes ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Padding from an offset to the next multiple of 4: offset 5 gives 8 - 5 = 3, and offset 8 gives
// 0.
uint64_t padTo4(uint64_t alignment) {
    return ((alignment + 3) & ~uint64_t{3}) - alignment;
}

// Maximum size of count elements whose maximum depends only on the starting
// phase modulo 8: the callback runs until a phase repeats, then whole periods
// are added at once.
template <typename Call> uint64_t periodicMaxSize(uint64_t start, uint32_t count, Call call) {
    // For each of the eight phases these hold the index and running sum at which it was first met;
    // -1 marks a phase not met yet, which is why the index is signed and wider than count.
    int64_t firstIndex[8];
    uint64_t firstSum[8];
    for (auto &v : firstIndex) {
        v = -1;
    }
    uint64_t sum = 0;
    uint32_t i = 0;
    // There are only eight phases, so one must repeat after at most eight calls. An element of 8 +
    // 4 bytes with 8-byte alignment, starting at 0, adds 12 at phase 0 and 16 at phase 4, and the
    // sum 28 then lands on phase 4 again.
    while (i < count) {
        const uint32_t phase = static_cast<uint32_t>((start + sum) & 7u);
        if (firstIndex[phase] >= 0) {
            break;
        }
        firstIndex[phase] = i;
        firstSum[phase] = sum;
        // Narrowing the offset to 32 bits keeps its phase, as 2 to the 32nd is a multiple of 8.
        sum += call(static_cast<uint32_t>(start + sum));
        ++i;
    }
    // No whole period is left to add: count ran out first, and the sum is already exact. This also
    // covers a count of 0.
    if (i == count) {
        return sum;
    }
    const uint32_t phase = static_cast<uint32_t>((start + sum) & 7u);
    // In the 8 + 4 byte example the repeat is seen at i = 2 and phase 4 was first met at index 1
    // with sum 12, so the period is 1 element and 16 bytes. With count 10, k is 8 and the sum
    // becomes 28 + 128 = 156, equal to 12 + 9 * 16.
    const uint64_t period = i - static_cast<uint64_t>(firstIndex[phase]);
    const uint64_t periodBytes = sum - firstSum[phase];
    const uint64_t k = (count - i) / period;
    sum += k * periodBytes;
    i += static_cast<uint32_t>(k * period);
    // Fewer elements than one period remain, so at most seven more calls. For 3-byte elements
    // without alignment the period is 8 elements and 24 bytes; with count 20 the jump stops at i =
    // 16 with sum 48, and four calls bring it to 60.
    for (; i < count && sum <= kMaxBytes; ++i) {
        sum += call(static_cast<uint32_t>(start + sum));
    }
    return sum;
}

// Sums the actual sizes of count elements, with the accessor at supplying the address of element
// i. No period can be used as in periodicMaxSize, because each element's size may depend on its
// contents.
template <typename ElementAt>
uint64_t arraySize(uint64_t start, uint32_t count, MOXCdrStreamGetSerializedSizeFunction size,
                   int includeEncapsulation, uint16_t encapsulationId, void *endpointData,
                   ElementAt at) {
    uint64_t sum = 0;
    // Past kMaxBytes the callers clip the result anyway, so the remaining elements need not be
    // visited.
    for (uint32_t i = 0; i < count && sum <= kMaxBytes; ++i) {
        // Each element is sized at the offset where the previous one ends, so the callback can
        // count the padding it needs there.
        sum += size(endpointData, includeEncapsulation, encapsulationId,
                    static_cast<uint32_t>(start + sum), at(i));
    }
    return sum;
}

} // namespace
} // namespace pavo::cdr

using namespace pavo::cdr;

extern "C" {

/* ---- single values ---- */

#define MOX_CDR_DEFINE_VALUE_OPS(Name, Type, Align)                                                \
    int MOXCdrStream_serialize##Name(struct MOXCdrStream *stream, const Type *value) {             \
        return writeValue(stream, value, sizeof(Type), Align) ? 1 : 0;                             \
    }                                                                                              \
    int MOXCdrStream_deserialize##Name(struct MOXCdrStream *stream, Type *value) {                 \
        return readValue(stream, value, sizeof(Type), Align) ? 1 : 0;                              \
    }                                                                                              \
    void MOXCdrStream_serialize##Name##Fast(struct MOXCdrStream *stream, const Type *value) {      \
        moveBytes(stream->currentPosition, value, sizeof(Type), stream->needByteSwap != 0);        \
        stream->currentPosition += sizeof(Type);                                                   \
    }                                                                                              \
    void MOXCdrStream_deserialize##Name##Fast(struct MOXCdrStream *stream, Type *value) {          \
        moveBytes(value, stream->currentPosition, sizeof(Type), stream->needByteSwap != 0);        \
        stream->currentPosition += sizeof(Type);                                                   \
    }

// Each use defines four functions. The plain pair reports failure through its result; the Fast
// pair returns nothing and checks neither alignment nor room, so its caller must have secured both
// for sizeof(Type) bytes. The last argument is the wire alignment, which for LongDouble is 8
// although the value takes 16 bytes.
MOX_CDR_DEFINE_VALUE_OPS(Char, char, 1)
MOX_CDR_DEFINE_VALUE_OPS(Octet, unsigned char, 1)
MOX_CDR_DEFINE_VALUE_OPS(Boolean, unsigned char, 1)
MOX_CDR_DEFINE_VALUE_OPS(Short, int16_t, 2)
MOX_CDR_DEFINE_VALUE_OPS(UnsignedShort, uint16_t, 2)
MOX_CDR_DEFINE_VALUE_OPS(Long, int32_t, 4)
MOX_CDR_DEFINE_VALUE_OPS(UnsignedLong, uint32_t, 4)
MOX_CDR_DEFINE_VALUE_OPS(Enum, int32_t, 4)
MOX_CDR_DEFINE_VALUE_OPS(Float, float, 4)
MOX_CDR_DEFINE_VALUE_OPS(LongLong, int64_t, 8)
MOX_CDR_DEFINE_VALUE_OPS(UnsignedLongLong, uint64_t, 8)
MOX_CDR_DEFINE_VALUE_OPS(Double, double, 8)
MOX_CDR_DEFINE_VALUE_OPS(LongDouble, long double, 8)

static_assert(sizeof(long double) == 16, "long double travels as 16 bytes");

// The character is widened into a local first, so that the 4 bytes sent come from a full 32-bit
// value and not from memory beyond the narrower character.
int MOXCdrStream_serializeWchar(struct MOXCdrStream *stream, const MOXCdrWchar *value) {
    const uint32_t wide = *value;
    return writeValue(stream, &wide, 4, 4) ? 1 : 0;
}

// Reads into a local, so value changes only when the read succeeds, and then gets the wire value
// narrowed to the character type.
int MOXCdrStream_deserializeWchar(struct MOXCdrStream *stream, MOXCdrWchar *value) {
    uint32_t wide = 0;
    if (!readValue(stream, &wide, 4, 4)) {
        return 0;
    }
    *value = static_cast<MOXCdrWchar>(wide);
    return 1;
}

// Needs a position aligned to 4 with 4 bytes of room: the wire size counts here, not the size of
// the character in memory.
void MOXCdrStream_serializeWcharFast(struct MOXCdrStream *stream, const MOXCdrWchar *value) {
    const uint32_t wide = *value;
    moveBytes(stream->currentPosition, &wide, 4, stream->needByteSwap != 0);
    stream->currentPosition += 4;
}

// Consumes 4 wire bytes for one character without checking that they are there; the caller must
// have done so.
void MOXCdrStream_deserializeWcharFast(struct MOXCdrStream *stream, MOXCdrWchar *value) {
    uint32_t wide = 0;
    moveBytes(&wide, stream->currentPosition, 4, stream->needByteSwap != 0);
    stream->currentPosition += 4;
    *value = static_cast<MOXCdrWchar>(wide);
}

// Sends one character as 4 bytes whatever its width in memory. MOX_CDR_UNSIGNED_SHORT_TYPE reads 2
// bytes from value and any other kind reads 4, so a caller with 16-bit characters must pass
// exactly that kind. memcpy is used because value may have any alignment.
int MOXCdrStream_serializeCORBAWChar(struct MOXCdrStream *stream, const void *value,
                                     MOXCdrPrimitiveKind memoryKind) {
    uint32_t wide = 0;
    if (memoryKind == MOX_CDR_UNSIGNED_SHORT_TYPE) {
        uint16_t unit;
        std::memcpy(&unit, value, 2);
        wide = unit;
    } else {
        std::memcpy(&wide, value, 4);
    }
    return writeValue(stream, &wide, 4, 4) ? 1 : 0;
}

// Stores 2 or 4 bytes by the same rule as the serializing side, and leaves value alone when the
// read fails.
int MOXCdrStream_deserializeCORBAWChar(struct MOXCdrStream *stream, void *value,
                                       MOXCdrPrimitiveKind memoryKind) {
    uint32_t wide = 0;
    if (!readValue(stream, &wide, 4, 4)) {
        return 0;
    }
    if (memoryKind == MOX_CDR_UNSIGNED_SHORT_TYPE) {
        const uint16_t unit = static_cast<uint16_t>(wide);
        std::memcpy(value, &unit, 2);
    } else {
        std::memcpy(value, &wide, 4);
    }
    return 1;
}

// Counts units up to the terminating zero without including it, so the units 'a', 'b', 0 give 2,
// and a null string gives 0. Only MOX_CDR_UNSIGNED_LONG_TYPE walks 32-bit units; any other kind
// walks 16-bit ones. The string must be terminated and aligned for its unit, as it is read
// directly.
uint32_t MOXCdrType_getCORBAWstringLength(const void *string, MOXCdrPrimitiveKind memoryKind) {
    uint32_t n = 0;
    if (string == nullptr) {
        return 0;
    }
    if (memoryKind == MOX_CDR_UNSIGNED_LONG_TYPE) {
        const auto *p = static_cast<const uint32_t *>(string);
        while (p[n] != 0) {
            ++n;
        }
    } else {
        const auto *p = static_cast<const uint16_t *>(string);
        while (p[n] != 0) {
            ++n;
        }
    }
    return n;
}

// Exchanges the two 4-byte halves in place and keeps the byte order inside each: 00 01 02 03 04 05
// 06 07 becomes 04 05 06 07 00 01 02 03. Calling it twice restores the value.
void MOXCdrStream_doubleToCrossEndian(void *eightBytes) {
    unsigned char tmp[4];
    auto *p = static_cast<unsigned char *>(eightBytes);
    std::memcpy(tmp, p, 4);
    // The first half was saved in tmp beforehand, since this move overwrites it.
    std::memmove(p, p + 4, 4);
    std::memcpy(p + 4, tmp, 4);
}

/* ---- primitive arrays ---- */

int MOXCdrStream_serializePrimitiveArray(struct MOXCdrStream *stream, const void *elements,
                                         uint32_t count, MOXCdrPrimitiveKind kind) {
    return serializeArray(stream, elements, count, kind, true) ? 1 : 0;
}

// Leaves out only the alignment step; the size limit and the room check still apply.
int MOXCdrStream_serializePrimitiveArrayFast(struct MOXCdrStream *stream, const void *elements,
                                             uint32_t count, MOXCdrPrimitiveKind kind) {
    return serializeArray(stream, elements, count, kind, false) ? 1 : 0;
}

int MOXCdrStream_serializePrimitivePointerArray(struct MOXCdrStream *stream,
                                                const void *const *elementPointers, uint32_t count,
                                                MOXCdrPrimitiveKind kind) {
    return serializePointers(stream, elementPointers, count, kind) ? 1 : 0;
}

int MOXCdrStream_deserializePrimitiveArray(struct MOXCdrStream *stream, void *elements,
                                           uint32_t count, MOXCdrPrimitiveKind kind) {
    return deserializeArray(stream, elements, count, kind, true) ? 1 : 0;
}

// Must start at the same offset that the writer used, since no padding is skipped here.
int MOXCdrStream_deserializePrimitiveArrayFast(struct MOXCdrStream *stream, void *elements,
                                               uint32_t count, MOXCdrPrimitiveKind kind) {
    return deserializeArray(stream, elements, count, kind, false) ? 1 : 0;
}

int MOXCdrStream_deserializePrimitivePointerArray(struct MOXCdrStream *stream,
                                                  void *const *elementPointers, uint32_t count,
                                                  MOXCdrPrimitiveKind kind) {
    return deserializePointers(stream, elementPointers, count, kind) ? 1 : 0;
}

int MOXCdrStream_serializePrimitiveArrayFromStream(struct MOXCdrStream *dst,
                                                   struct MOXCdrStream *src, uint32_t count,
                                                   MOXCdrPrimitiveKind kind) {
    return copyArray(dst, src, count, kind) ? 1 : 0;
}

// Leaves both streams in front of the elements, moved at most by padding, whereas the sequence
// form puts both positions back fully.
int MOXCdrStream_equalPrimitiveArrayFromStream(struct MOXCdrStream *stream1,
                                               struct MOXCdrStream *stream2, uint32_t count,
                                               MOXCdrPrimitiveKind kind) {
    return equalArray(stream1, stream2, count, kind) ? 1 : 0;
}

// Tests the raw bytes, so byte order plays no part and nothing is swapped. The position moves by
// padding only, and 0 means either a nonzero byte or a failed check. A floating-point -0.0 does
// not count as zero, because its sign bit is set.
int MOXCdrStream_equalZeroPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                         MOXCdrPrimitiveKind kind) {
    if (!validKind(kind)) {
        return 0;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * wireSize(kind);
    if (bytes > kMaxBytes || (!isOneByte(kind) && !align(stream, wireAlignment(kind))) ||
        !hasRoom(stream, bytes)) {
        return 0;
    }
    return MOXOsapiMemory_isZero(stream->currentPosition, static_cast<uint32_t>(bytes)) ? 1 : 0;
}

int MOXCdrStream_skipPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                    MOXCdrPrimitiveKind kind) {
    return skipArray(stream, count, kind, nullptr) ? 1 : 0;
}

// bytes may be null. It is written only on success, so a caller that reads it after a failure must
// have set it beforehand.
int MOXCdrStream_skipPrimitiveArrayAndGetLength(struct MOXCdrStream *stream, uint32_t count,
                                                MOXCdrPrimitiveKind kind, uint32_t *bytes) {
    return skipArray(stream, count, kind, bytes) ? 1 : 0;
}

/* ---- primitive sequences ---- */

int MOXCdrStream_serializePrimitiveSequence(struct MOXCdrStream *stream, const void *elements,
                                            uint32_t length, uint32_t maximum,
                                            MOXCdrPrimitiveKind kind) {
    // The length is checked before anything is written, so an excess length leaves the stream
    // unchanged.
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    // The elements are aligned again after the length. Two 8-byte values from offset 0 give the
    // length at 0 to 3, padding at 4 to 7 and the values at 8 to 23.
    return writeU32(stream, length) && serializeArray(stream, elements, length, kind, true) ? 1 : 0;
}

// Only the length skips alignment, so the caller must stand on a 4-byte boundary. The elements
// still go through the aligning path, as 8-byte kinds may need padding after the length.
int MOXCdrStream_serializePrimitiveSequenceFast(struct MOXCdrStream *stream, const void *elements,
                                                uint32_t length, uint32_t maximum,
                                                MOXCdrPrimitiveKind kind) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    return writeLengthFast(stream, length) && serializeArray(stream, elements, length, kind, true)
               ? 1
               : 0;
}

// The stream gets the same layout as from a plain sequence, so a reader cannot tell which form
// wrote it.
int MOXCdrStream_serializePrimitivePointerSequence(struct MOXCdrStream *stream,
                                                   const void *const *elementPointers,
                                                   uint32_t length, uint32_t maximum,
                                                   MOXCdrPrimitiveKind kind) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    return writeU32(stream, length) && serializePointers(stream, elementPointers, length, kind) ? 1
                                                                                                : 0;
}

int MOXCdrStream_deserializePrimitiveSequence(struct MOXCdrStream *stream, void *elements,
                                              uint32_t *lengthOut, uint32_t maximum,
                                              MOXCdrPrimitiveKind kind) {
    uint32_t length = 0;
    // Reports 0 until every element has been read. The other deserializing sequence functions
    // differ: once the length is read they report it, even if the call then fails.
    setLength(lengthOut, 0);
    if (!readU32(stream, &length) || length > maximum ||
        !deserializeArray(stream, elements, length, kind, true)) {
        return 0;
    }
    setLength(lengthOut, length);
    return 1;
}

int MOXCdrStream_deserializePrimitiveSequenceFast(struct MOXCdrStream *stream, void *elements,
                                                  uint32_t *lengthOut, uint32_t maximum,
                                                  MOXCdrPrimitiveKind kind) {
    uint32_t length = 0;
    if (!readLengthFast(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    // The length is published before it is judged, so a wire length of 10 against a maximum of 4
    // returns 0 with lengthOut at 10. The caller has to test the result before using the length.
    setLength(lengthOut, length);
    return length <= maximum && deserializeArray(stream, elements, length, kind, true) ? 1 : 0;
}

int MOXCdrStream_deserializePrimitivePointerSequence(struct MOXCdrStream *stream,
                                                     void *const *elementPointers,
                                                     uint32_t *lengthOut, uint32_t maximum,
                                                     MOXCdrPrimitiveKind kind) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // deserializePointers checks room one value at a time, so lengthFits refuses an impossible
    // length up front, before any target is overwritten. The test against maximum comes first
    // because elementPointers is indexed up to length.
    return length <= maximum && lengthFits(stream, length, wireSize(kind)) &&
                   deserializePointers(stream, elementPointers, length, kind)
               ? 1
               : 0;
}

// The length is decoded from src and encoded again into dst, so the two streams may differ in byte
// order. dst receives nothing until the length is known to be within maximum; a later failure
// leaves both streams partly advanced.
int MOXCdrStream_serializePrimitiveSequenceFromStream(struct MOXCdrStream *dst,
                                                      struct MOXCdrStream *src, uint32_t *lengthOut,
                                                      uint32_t maximum, MOXCdrPrimitiveKind kind) {
    uint32_t length = 0;
    if (!readU32(src, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    return length <= maximum && writeU32(dst, length) && copyArray(dst, src, length, kind) ? 1 : 0;
}

int MOXCdrStream_equalPrimitiveSequenceFromStream(struct MOXCdrStream *stream1,
                                                  struct MOXCdrStream *stream2, uint32_t *lengthOut,
                                                  uint32_t maximum, MOXCdrPrimitiveKind kind) {
    // Both positions are saved here and restored whatever the outcome, so the comparison can be
    // made ahead of a real read of either stream.
    char *const saved1 = stream1->currentPosition;
    char *const saved2 = stream2->currentPosition;
    uint32_t length1 = 0;
    uint32_t length2 = 0;
    const bool read1 = readU32(stream1, &length1);
    setLength(lengthOut, read1 ? length1 : 0);
    // Unequal lengths decide the result without looking at elements. Two identical sequences
    // longer than maximum also compare as unequal. lengthOut reports the length found in stream1.
    const bool equal = read1 && readU32(stream2, &length2) && length1 <= maximum &&
                       length1 == length2 && equalArray(stream1, stream2, length1, kind);
    stream1->currentPosition = saved1;
    stream2->currentPosition = saved2;
    return equal ? 1 : 0;
}

// Takes no maximum, as nothing is stored; skipArray still refuses a length whose elements run past
// the buffer.
int MOXCdrStream_skipPrimitiveSequence(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                       MOXCdrPrimitiveKind kind) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    return skipArray(stream, length, kind, nullptr) ? 1 : 0;
}

// bytes counts the elements alone, without the length field and any padding, and is cleared first
// so that it reads 0 after a failure.
int MOXCdrStream_skipPrimitiveSequenceAndGetLength(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                                   MOXCdrPrimitiveKind kind, uint32_t *bytes) {
    uint32_t length = 0;
    if (bytes != nullptr) {
        *bytes = 0;
    }
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    return skipArray(stream, length, kind, bytes) ? 1 : 0;
}

/* ---- wide characters of the platform's width ---- */

int MOXCdrStream_serializeCORBAWCharArray(struct MOXCdrStream *stream, const void *units,
                                          uint32_t count, MOXCdrPrimitiveKind memoryKind) {
    // Each unit takes 4 bytes on the wire whatever memoryKind says, so the size check needs no
    // look at the kind.
    const uint64_t bytes = static_cast<uint64_t>(count) * 4;
    if (bytes > kMaxBytes || !align(stream, 4) || !hasRoom(stream, bytes)) {
        return 0;
    }
    if (isWide32(memoryKind)) {
        if (stream->needByteSwap == 0) {
            if (bytes > 0) {
                std::memcpy(stream->currentPosition, units, bytes);
            }
            stream->currentPosition += bytes;
        } else {
            // Passing MOX_CDR_UNSIGNED_LONG_TYPE selects the plain 4-byte swap; the wide character
            // kind would make writeElements read the source as 2-byte units.
            writeElements(stream, static_cast<const unsigned char *>(units), count,
                          MOX_CDR_UNSIGNED_LONG_TYPE);
        }
    } else {
        // Here the units are 16 bits wide in memory, and this kind selects the widening path,
        // which also swaps when the stream asks for it.
        writeElements(stream, static_cast<const unsigned char *>(units), count, MOX_CDR_WCHAR_TYPE);
    }
    return 1;
}

// Fills units in the width that memoryKind gives, so the array must hold count units of that
// width: 10 units take 40 bytes on the wire and either 40 or 20 in memory.
int MOXCdrStream_deserializeCORBAWCharArray(struct MOXCdrStream *stream, void *units,
                                            uint32_t count, MOXCdrPrimitiveKind memoryKind) {
    const uint64_t bytes = static_cast<uint64_t>(count) * 4;
    if (bytes > kMaxBytes || !align(stream, 4) || !hasRoom(stream, bytes)) {
        return 0;
    }
    if (isWide32(memoryKind)) {
        if (stream->needByteSwap == 0) {
            if (bytes > 0) {
                std::memcpy(units, stream->currentPosition, bytes);
            }
            stream->currentPosition += bytes;
        } else {
            readElements(stream, static_cast<unsigned char *>(units), count,
                         MOX_CDR_UNSIGNED_LONG_TYPE);
        }
    } else {
        readElements(stream, static_cast<unsigned char *>(units), count, MOX_CDR_WCHAR_TYPE);
    }
    return 1;
}

// The length counts units, not bytes, and no terminator is added: the caller includes one in
// length if it wants it sent.
int MOXCdrStream_serializeCORBAWCharSequence(struct MOXCdrStream *stream, const void *units,
                                             uint32_t length, uint32_t maximum,
                                             MOXCdrPrimitiveKind memoryKind) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    return writeU32(stream, length) &&
                   MOXCdrStream_serializeCORBAWCharArray(stream, units, length, memoryKind)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeCORBAWCharSequence(struct MOXCdrStream *stream, void *units,
                                               uint32_t *lengthOut, uint32_t maximum,
                                               MOXCdrPrimitiveKind memoryKind) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // The maximum is tested before any unit is stored, because units has no size of its own to
    // check against.
    return length <= maximum &&
                   MOXCdrStream_deserializeCORBAWCharArray(stream, units, length, memoryKind)
               ? 1
               : 0;
}

/* ---- booleans of 1, 2 or 4 bytes in memory ---- */

int MOXCdrStream_serializeVariableSizedBooleanArray(struct MOXCdrStream *stream,
                                                    const void *elements, uint32_t count,
                                                    uint32_t memorySize) {
    // Booleans take one byte each on the wire, so count is also the number of bytes needed and no
    // alignment is done. Any other memorySize is refused before the stream moves.
    if ((memorySize != 1 && memorySize != 2 && memorySize != 4) || !hasRoom(stream, count)) {
        return 0;
    }
    const auto *src = static_cast<const unsigned char *>(elements);
    if (memorySize == 1) {
        if (count > 0) {
            std::memcpy(stream->currentPosition, src, count);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            // The value is loaded at its own width and then narrowed as a number, so the result
            // does not depend on where the host keeps the low byte. A 4-byte 1 travels as the
            // single byte 01.
            uint32_t v = 0;
            if (memorySize == 2) {
                uint16_t h;
                std::memcpy(&h, src + 2u * i, 2);
                v = h;
            } else {
                std::memcpy(&v, src + 4u * i, 4);
            }
            stream->currentPosition[i] = static_cast<char>(v);
        }
    }
    stream->currentPosition += count;
    return 1;
}

// elements must have room for count times memorySize bytes, while the stream gives up only count
// bytes.
int MOXCdrStream_deserializeVariableSizedBooleanArray(struct MOXCdrStream *stream, void *elements,
                                                      uint32_t count, uint32_t memorySize) {
    if ((memorySize != 1 && memorySize != 2 && memorySize != 4) || !hasRoom(stream, count)) {
        return 0;
    }
    auto *dst = static_cast<unsigned char *>(elements);
    if (memorySize == 1) {
        if (count > 0) {
            std::memcpy(dst, stream->currentPosition, count);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            // Going through unsigned char keeps the widened value free of sign extension: the byte
            // FF is stored as 0x00FF, not 0xFFFF.
            const unsigned char b = static_cast<unsigned char>(stream->currentPosition[i]);
            if (memorySize == 2) {
                const uint16_t h = b;
                std::memcpy(dst + 2u * i, &h, 2);
            } else {
                const uint32_t w = b;
                std::memcpy(dst + 4u * i, &w, 4);
            }
        }
    }
    stream->currentPosition += count;
    return 1;
}

int MOXCdrStream_serializeVariableSizedBooleanSequence(struct MOXCdrStream *stream,
                                                       const void *elements, uint32_t length,
                                                       uint32_t maximum, uint32_t memorySize) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    // memorySize describes only the sender's memory; the length and the one-byte elements look the
    // same for all three sizes.
    return writeU32(stream, length) && MOXCdrStream_serializeVariableSizedBooleanArray(
                                           stream, elements, length, memorySize)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeVariableSizedBooleanSequence(struct MOXCdrStream *stream,
                                                         void *elements, uint32_t *lengthOut,
                                                         uint32_t maximum, uint32_t memorySize) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // A memorySize that is not supported fails only after the length has been consumed, so
    // lengthOut is set and the stream has moved.
    return length <= maximum && MOXCdrStream_deserializeVariableSizedBooleanArray(
                                    stream, elements, length, memorySize)
               ? 1
               : 0;
}

/* ---- non-primitive elements ---- */

int MOXCdrStream_serializeNonPrimitiveArray(struct MOXCdrStream *stream, const void *elements,
                                            uint32_t count, uint32_t elementSize,
                                            MOXCdrStreamSerializeFunction serialize,
                                            int serializeEncapsulation, uint16_t encapsulationId,
                                            int serializeSample, void *endpointData,
                                            void *endpointPluginQos) {
    const auto *p = static_cast<const unsigned char *>(elements);
    for (uint32_t i = 0; i < count; ++i) {
        // Elements lie elementSize bytes apart, and the offset is computed in size_t so that large
        // arrays do not wrap at 32 bits on a 64-bit platform. Alignment and room are left to the
        // callback, and the first element that fails ends the loop with the earlier ones already
        // written.
        if (!serialize(endpointData, p + static_cast<size_t>(elementSize) * i, stream,
                       serializeEncapsulation, encapsulationId, serializeSample,
                       endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// The pointers locate the elements, so elementSize goes unused and the sequence form passes 0 for
// it. A null entry fails the call before the callback sees it.
int MOXCdrStream_serializeNonPrimitivePointerArray(
    struct MOXCdrStream *stream, const void *const *elementPointers, uint32_t count,
    uint32_t /*elementSize*/, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos) {
    for (uint32_t i = 0; i < count; ++i) {
        if (elementPointers[i] == nullptr ||
            !serialize(endpointData, elementPointers[i], stream, serializeEncapsulation,
                       encapsulationId, serializeSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// elements must already provide count slots of elementSize bytes, as the callback is handed
// addresses inside that memory. After a failure the earlier slots hold what was read.
int MOXCdrStream_deserializeNonPrimitiveArray(struct MOXCdrStream *stream, void *elements,
                                              uint32_t count, uint32_t elementSize,
                                              MOXCdrStreamDeserializeFunction deserialize,
                                              int deserializeEncapsulation, int deserializeSample,
                                              void *endpointData, void *endpointPluginQos) {
    auto *p = static_cast<unsigned char *>(elements);
    for (uint32_t i = 0; i < count; ++i) {
        if (!deserialize(endpointData, p + static_cast<size_t>(elementSize) * i, stream,
                         deserializeEncapsulation, deserializeSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// Every pointer among the first count must refer to an existing element; nothing is allocated
// here, and a null one stops the read.
int MOXCdrStream_deserializeNonPrimitivePointerArray(struct MOXCdrStream *stream,
                                                     void *const *elementPointers, uint32_t count,
                                                     uint32_t /*elementSize*/,
                                                     MOXCdrStreamDeserializeFunction deserialize,
                                                     int deserializeEncapsulation,
                                                     int deserializeSample, void *endpointData,
                                                     void *endpointPluginQos) {
    for (uint32_t i = 0; i < count; ++i) {
        if (elementPointers[i] == nullptr ||
            !deserialize(endpointData, elementPointers[i], stream, deserializeEncapsulation,
                         deserializeSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// Elements of varying size cannot be stepped over by arithmetic, so the callback walks each one in
// turn, and each must end where the next begins.
int MOXCdrStream_skipNonPrimitiveArray(struct MOXCdrStream *stream, uint32_t count,
                                       MOXCdrStreamSkipFunction skip, int skipEncapsulation,
                                       int skipSample, void *endpointData,
                                       void *endpointPluginQos) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!skip(endpointData, stream, skipEncapsulation, skipSample, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrStream_serializeNonPrimitiveSequence(
    struct MOXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    // The element callbacks run only once the length is in the stream, so the first one starts at
    // the offset after those 4 bytes and any padding before them.
    return writeU32(stream, length) &&
                   MOXCdrStream_serializeNonPrimitiveArray(
                       stream, elements, length, elementSize, serialize, serializeEncapsulation,
                       encapsulationId, serializeSample, endpointData, endpointPluginQos)
               ? 1
               : 0;
}

// Produces the length followed by the elements, like the contiguous form, and takes no elementSize
// because the pointers make a stride needless.
int MOXCdrStream_serializeNonPrimitivePointerSequence(
    struct MOXCdrStream *stream, const void *const *elementPointers, uint32_t length,
    uint32_t maximum, MOXCdrStreamSerializeFunction serialize, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos) {
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    return writeU32(stream, length) &&
                   MOXCdrStream_serializeNonPrimitivePointerArray(
                       stream, elementPointers, length, 0, serialize, serializeEncapsulation,
                       encapsulationId, serializeSample, endpointData, endpointPluginQos)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeNonPrimitiveSequence(
    struct MOXCdrStream *stream, void *elements, uint32_t *lengthOut, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // The test against maximum keeps the loop inside elements, which the caller sized; a longer
    // sequence is refused with its length reported and its elements still unread.
    return length <= maximum &&
                   MOXCdrStream_deserializeNonPrimitiveArray(
                       stream, elements, length, elementSize, deserialize, deserializeEncapsulation,
                       deserializeSample, endpointData, endpointPluginQos)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeNonPrimitivePointerSequence(
    struct MOXCdrStream *stream, void *const *elementPointers, uint32_t *lengthOut,
    uint32_t maximum, MOXCdrStreamDeserializeFunction deserialize, int deserializeEncapsulation,
    int deserializeSample, void *endpointData, void *endpointPluginQos) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // elementPointers needs an entry for each element up to the length read, which the maximum
    // bounds before the first entry is looked at.
    return length <= maximum &&
                   MOXCdrStream_deserializeNonPrimitivePointerArray(
                       stream, elementPointers, length, 0, deserialize, deserializeEncapsulation,
                       deserializeSample, endpointData, endpointPluginQos)
               ? 1
               : 0;
}

int MOXCdrStream_skipNonPrimitiveSequence(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                          MOXCdrStreamSkipFunction skip, int skipEncapsulation,
                                          int skipSample, void *endpointData,
                                          void *endpointPluginQos) {
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        setLength(lengthOut, 0);
        return 0;
    }
    setLength(lengthOut, length);
    // With no maximum to apply, the loop ends at length or at the first element whose callback
    // fails. A length of 0 succeeds without a call.
    return MOXCdrStream_skipNonPrimitiveArray(stream, length, skip, skipEncapsulation, skipSample,
                                              endpointData, endpointPluginQos);
}

/* ---- deserialization buffers of non-primitive sequences ---- */

int MOXCdrStream_initializeDesBufferPointersFromStreamInNonPrimitiveSeq(
    void *endpointData, void **bufferOut, uint32_t *lengthOut,
    MOXCdrStreamInitializeFromStreamFunction initializeFromStream, uint32_t elementSize,
    struct REDABufferManager *bufferManager, struct MOXCdrStream *stream, void *endpointPluginQos) {
    // Reads the length from the stream, takes one block for all elements and lets the callback set
    // up each. lengthOut is written directly and so must not be null, unlike in the functions that
    // use setLength.
    uint32_t length = 0;
    *bufferOut = nullptr;
    if (!readU32(stream, &length)) {
        return 0;
    }
    *lengthOut = length;
    // An empty sequence succeeds with a null buffer, so a null bufferOut alone does not signal
    // failure.
    if (length == 0) {
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(length) * elementSize;
    // Tested before the cast to 32 bits below: 0x10000000 elements of 16 bytes make 0x100000000,
    // which would be cast to a request for 0 bytes.
    if (bytes > kMaxBytes) {
        return 0;
    }
    auto *block = static_cast<unsigned char *>(
        REDABufferManager_getBuffer(bufferManager, static_cast<uint32_t>(bytes), 8));
    if (block == nullptr) {
        return 0;
    }
    *bufferOut = block;
    // The callback gets the same buffer manager, so the block for this sequence is requested
    // before anything the elements ask for. If an element fails, bufferOut still points to the
    // block, so only the result tells success.
    for (uint32_t i = 0; i < length; ++i) {
        if (!initializeFromStream(endpointData, block + static_cast<size_t>(elementSize) * i, 0, 1,
                                  bufferManager, stream, endpointPluginQos)) {
            return 0;
        }
    }
    return 1;
}

// Computes how much buffer space a sequence takes once deserialized: the block of elements plus
// whatever each element adds. sizeOut stays 0 for an empty sequence and on every failure.
int MOXCdrStream_getNonPrimitiveSequenceDeserializedSize(
    void *endpointData, uint32_t *sizeOut, MOXCdrStreamGetDeserializedSizeFunction deserializedSize,
    uint32_t elementSize, uint32_t currentAlignment, struct MOXCdrStream *stream,
    void *endpointPluginQos) {
    uint32_t length = 0;
    *sizeOut = 0;
    if (!readU32(stream, &length)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(length) * elementSize;
    // total is an end offset, not a size: it starts from currentAlignment rounded up to 8. With
    // currentAlignment 4 and three elements of 16 bytes it is 8 + 48 = 56.
    uint64_t total = bytes + ((static_cast<uint64_t>(currentAlignment) + 7) & ~uint64_t{7});
    if (bytes > kMaxBytes || total > kMaxBytes) {
        return 0;
    }
    // Each element sees the running end offset, so it can account for its own alignment, and the
    // limit is tested after each addition so that the cast in the next call loses nothing. The
    // stream advances through the callbacks, which makes the element order matter.
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t extra = 0;
        if (!deserializedSize(endpointData, &extra, 0, 1, static_cast<uint32_t>(total), 1, stream,
                              endpointPluginQos)) {
            return 0;
        }
        total += extra;
        if (total > kMaxBytes) {
            return 0;
        }
    }
    *sizeOut = static_cast<uint32_t>(total - currentAlignment);
    return 1;
}

// The counterpart that takes its count and contents from an existing sample instead of a stream.
// The rules for the block are the same: null for a count of 0, and published before the elements
// are set up.
int MOXCdrStream_initializeDesBufferPointersFromSampleInNonPrimitiveSeq(
    void *endpointData, void **bufferOut, const void *sourceElements, uint32_t count,
    MOXCdrStreamInitializeFromSampleFunction initializeFromSample, uint32_t elementSize,
    struct REDABufferManager *bufferManager) {
    *bufferOut = nullptr;
    if (count == 0) {
        return 1;
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * elementSize;
    if (bytes > kMaxBytes) {
        return 0;
    }
    auto *block = static_cast<unsigned char *>(
        REDABufferManager_getBuffer(bufferManager, static_cast<uint32_t>(bytes), 8));
    if (block == nullptr) {
        return 0;
    }
    *bufferOut = block;
    const auto *src = static_cast<const unsigned char *>(sourceElements);
    for (uint32_t i = 0; i < count; ++i) {
        // Source and destination share one stride, so sourceElements must be an array of the same
        // element type, count elements long.
        if (!initializeFromSample(endpointData, block + static_cast<size_t>(elementSize) * i,
                                  bufferManager, src + static_cast<size_t>(elementSize) * i)) {
            return 0;
        }
    }
    return 1;
}

/* ---- serialized sizes ---- */

uint32_t MOXCdrType_getNonPrimitiveArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t elementSize,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *elements, void *endpointData) {
    // The result is the growth from currentAlignment, padding included, and not an end offset.
    const auto *p = static_cast<const unsigned char *>(elements);
    return saturate(arraySize(
        currentAlignment, count, serializedSize, includeEncapsulation, encapsulationId,
        endpointData, [&](uint32_t i) { return p + static_cast<size_t>(elementSize) * i; }));
}

uint32_t MOXCdrStream_getNonPrimitivePointerArraySerializedSize(
    uint32_t currentAlignment, uint32_t count, uint32_t /*elementSize*/,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *const *elementPointers, void *endpointData) {
    // The pointers go to the callback unchecked, unlike in the serializing function, so a null
    // entry is for the callback to deal with.
    return saturate(arraySize(currentAlignment, count, serializedSize, includeEncapsulation,
                              encapsulationId, endpointData,
                              [&](uint32_t i) { return elementPointers[i]; }));
}

uint32_t MOXCdrStream_getNonPrimitiveSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length, uint32_t elementSize,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *elements, void *endpointData) {
    // head is the padding before the length plus its 4 bytes. From offset 6 that is 2 + 4 = 6, so
    // the elements are sized from offset 12; leaving head out of their start would miscount their
    // padding.
    const uint64_t head = padTo4(currentAlignment) + 4;
    const auto *p = static_cast<const unsigned char *>(elements);
    return saturate(
        head + arraySize(currentAlignment + head, length, serializedSize, includeEncapsulation,
                         encapsulationId, endpointData,
                         [&](uint32_t i) { return p + static_cast<size_t>(elementSize) * i; }));
}

uint32_t MOXCdrStream_getNonPrimitivePointerSequenceSerializedSize(
    uint32_t currentAlignment, uint32_t length,
    MOXCdrStreamGetSerializedSizeFunction serializedSize, int includeEncapsulation,
    uint16_t encapsulationId, const void *const *elementPointers, void *endpointData) {
    const uint64_t head = padTo4(currentAlignment) + 4;
    // head is added before saturate, so the sum of both parts is clipped and cannot wrap.
    return saturate(head + arraySize(currentAlignment + head, length, serializedSize,
                                     includeEncapsulation, encapsulationId, endpointData,
                                     [&](uint32_t i) { return elementPointers[i]; }));
}

uint32_t MOXCdrType_getNonPrimitiveArrayMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t count,
    MOXCdrStreamGetMaxSizeSerializedFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData) {
    // The callback's result must depend on the offset only through its remainder modulo 8;
    // periodicMaxSize then needs at most 15 calls, however large count is.
    return saturate(periodicMaxSize(currentAlignment, count, [&](uint32_t at) {
        return maxSerializedSize(endpointData, includeEncapsulation, encapsulationId, at);
    }));
}

// Differs from the plain form only in handing extra through to the callback untouched.
uint32_t MOXCdrType_getNonPrimitiveArrayMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t count,
    MOXCdrStreamGetMaxSizeSerializedExFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData) {
    return saturate(periodicMaxSize(currentAlignment, count, [&](uint32_t at) {
        return maxSerializedSize(endpointData, extra, includeEncapsulation, encapsulationId, at);
    }));
}

uint32_t MOXCdrType_getNonPrimitiveSequenceMaxSizeSerialized(
    uint32_t currentAlignment, uint32_t maximum,
    MOXCdrStreamGetMaxSizeSerializedFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData) {
    const uint64_t head = padTo4(currentAlignment) + 4;
    // Sized for maximum elements, which bounds any shorter sequence from the same offset as long
    // as no element shrinks the total. Even a huge maximum costs few calls, and a result that does
    // not fit is reported as 0xFFFFFFFF.
    return saturate(head + periodicMaxSize(currentAlignment + head, maximum, [&](uint32_t at) {
                        return maxSerializedSize(endpointData, includeEncapsulation,
                                                 encapsulationId, at);
                    }));
}

uint32_t MOXCdrType_getNonPrimitiveSequenceMaxSizeSerializedEx(
    void *extra, uint32_t currentAlignment, uint32_t maximum,
    MOXCdrStreamGetMaxSizeSerializedExFunction maxSerializedSize, int includeEncapsulation,
    uint16_t encapsulationId, void *endpointData) {
    // The length field is counted even when maximum is 0, as an empty sequence still writes it:
    // from offset 5 the result is then 3 + 4 = 7.
    const uint64_t head = padTo4(currentAlignment) + 4;
    return saturate(head + periodicMaxSize(currentAlignment + head, maximum, [&](uint32_t at) {
                        return maxSerializedSize(endpointData, extra, includeEncapsulation,
                                                 encapsulationId, at);
                    }));
}

} // extern "C"
