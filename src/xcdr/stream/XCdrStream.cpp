// XCDR encapsulations, member headers, DHEADERs and primitive runs over the
// CDR stream.
#include "xcdr/xcdr_stream.h"

#include <cstdint>
#include <cstring>

#include "cdr/streamBounds.hpp"
#include "stream/EncapsulationHeader.h"
#include "xcdr/xcdr_infrastructure.h"

namespace {

constexpr const char *kFile = "xcdr.1.0/srcC/stream/Stream";
// Passed as the kind to logParams: MOXXCdrStream_finish sends one string with the first, the
// sequence maximum check sends two integers with the second.
constexpr int kKindSerializeFailure = 4;
constexpr int kKindExceedSeqMaxLength = 46;

// Fixed at compile time from the target's byte order. It feeds nativeEndian and the choice of the
// two native CDR2 ids.
constexpr unsigned char kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 1 : 0;

// All three tables share one index: little endian adds 1, XCDR2 adds 2. Every little endian id is
// odd, which is what lets a reader take the byte order from the id's low bit. The final and append
// tables hold the same ids 0 and 1 for XCDR1, so those two kinds cannot be told apart from an
// XCDR1 id.
constexpr uint16_t kFinalEncapsulationId[4] = {0, 1, 6, 7};
constexpr uint16_t kAppendEncapsulationId[4] = {0, 1, 8, 9};
constexpr uint16_t kMutableEncapsulationId[4] = {2, 3, 10, 11};

using pavo::cdr::bytesLeft;
using pavo::cdr::hasRoom;
using pavo::cdr::lengthLeft;
using pavo::cdr::skip;

// The range covers exactly the upper halves of the three id tables: 6 and 7, 8 and 9, 10 and 11.
// It decides the alignment period of arrays and the unit of wide string lengths.
bool isXcdr2(uint16_t id) {
    return id >= 6 && id <= 11;
}

// Values in the stream's order at p, which the caller has checked.
template <class T> void put(char *p, T v, const MOXCdrStream *s) {
    // Neither put nor get checks room or moves the position. The caller does hasRoom first and
    // advances afterwards, which also lets put patch a length field far behind the current
    // position.
    pavo::store<T>(reinterpret_cast<unsigned char *>(p), v, pavo::cdr::order(s));
}
template <class T> T get(const char *p, const MOXCdrStream *s) {
    return pavo::load<T>(reinterpret_cast<const unsigned char *>(p), pavo::cdr::order(s));
}

// The exported int32 alignment: 1 and below need none.
bool alignStream(MOXCdrStream *s, int32_t alignment, bool zeroFill) {
    // The test for 1 and below comes before the cast, so a negative alignment succeeds without
    // moving instead of turning into a huge unsigned one.
    return alignment <= 1 || pavo::cdr::align(s, static_cast<uint32_t>(alignment), zeroFill);
}

bool align(MOXCdrStream *s, int32_t alignment) {
    // Padding is zeroed only when the stream asks for it through zeroOnAlign, which
    // MOXXCdrStream_init switches off.
    return alignStream(s, alignment, s->zeroOnAlign != 0);
}

bool writeU32(MOXCdrStream *s, uint32_t v) {
    // Room is tested after aligning, because the padding uses up space too. A failure at the
    // second test can therefore leave the position past the padding.
    if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
        return false;
    }
    put<uint32_t>(s->currentPosition, v, s);
    s->currentPosition += 4;
    return true;
}
bool readU32(MOXCdrStream *s, uint32_t *v) {
    // Mirrors writeU32, so both sides skip the same padding. On failure the output is left
    // unwritten.
    if (!pavo::cdr::align(s, 4) || !hasRoom(s, 4)) {
        return false;
    }
    *v = get<uint32_t>(s->currentPosition, s);
    s->currentPosition += 4;
    return true;
}

// Takes a snapshot of the stream's bounds before a header function narrows them to one member or
// body. The caller owns the snapshot and needs it to undo the narrowing.
void save(const MOXCdrStream *s, MOXXCdrStreamState *state) {
    *state = pavo::cdr::bounds(s);
}
void restore(MOXCdrStream *s, const MOXXCdrStreamState *state) {
    pavo::cdr::setBounds(s, *state);
}
using pavo::cdr::narrow;
using pavo::cdr::widen;

using pavo::xcdr::setEncapsulation;

// The encapsulation header is big endian whatever the stream's order.
bool writeHeader(MOXCdrStream *s, uint16_t id, uint16_t options) {
    // One check covers all four bytes, so a header is written whole or not at all. Id 7 with
    // options 3 becomes the bytes 00 07 00 03. The byte order is given explicitly because put
    // would follow the stream's order.
    if (!hasRoom(s, 4)) {
        return false;
    }
    auto *p = reinterpret_cast<unsigned char *>(s->currentPosition);
    pavo::store<uint16_t>(p, id, pavo::ByteOrder::Big);
    pavo::store<uint16_t>(p + 2, options, pavo::ByteOrder::Big);
    s->currentPosition += 4;
    return true;
}

// The line comes from the caller's __LINE__, so the log entry points at the failing check and not
// at this helper.
void logParams(int line, int kind, int count, const MOXXCdrLogParam *p) {
    MOXXCdrLog_logWithParams(kFile, "MOXXCdrStream", line, MOX_XCDR_LOG_LEVEL_ERROR, kind, count,
                             p);
}

// Copies count elements, reversing each when the stream's byte order is not
// the host's.
bool moveElements(void *dst, const void *src, uint32_t elementSize, uint32_t count, bool swap) {
    // Widened before multiplying, so a large count times the element size does not wrap at 32
    // bits.
    const uint64_t bytes = uint64_t{elementSize} * count;
    // Single bytes have no order, so they take the plain copy even on a swapping stream. The two
    // areas must not overlap, here or in the reversal below.
    if (!swap || elementSize == 1) {
        std::memcpy(dst, src, bytes);
        return true;
    }
    // Keep this list in step with swapSupported. The array functions ask that one first and then
    // ignore the result of this function.
    if (elementSize != 2 && elementSize != 4 && elementSize != 8 && elementSize != 16) {
        return false;
    }
    auto *d = static_cast<unsigned char *>(dst);
    const auto *p = static_cast<const unsigned char *>(src);
    for (uint32_t e = 0; e < count; ++e, d += elementSize, p += elementSize) {
        // Reverses one element: the four bytes 01 02 03 04 arrive as 04 03 02 01.
        for (uint32_t i = 0; i < elementSize; ++i) {
            d[i] = p[elementSize - 1 - i];
        }
    }
    return true;
}

bool primitiveRun(MOXCdrStream *s, bool mustAlign, uint32_t alignment, uint32_t elementSize,
                  uint32_t count, uint64_t *bytes) {
    // Alignment comes first because the room check must count from where the elements really
    // start. The position may have moved even when the run is then refused.
    if (mustAlign && !align(s, static_cast<int32_t>(alignment))) {
        return false;
    }
    *bytes = uint64_t{elementSize} * count;
    // The product is held to 32 bits as well as to the room left. 0x20000000 elements of 8 bytes
    // make 2^32, which is refused here, while a 32-bit product would have come out as 0 and
    // passed.
    return *bytes <= UINT32_MAX && hasRoom(s, *bytes);
}

// Asked before any element is moved, so an odd size such as 3 fails cleanly on a swapping stream.
// Without a swap every size passes, since the bytes are copied as they are.
bool swapSupported(const MOXCdrStream *s, uint32_t elementSize) {
    return s->needByteSwap == 0 || elementSize == 1 || elementSize == 2 || elementSize == 4 ||
           elementSize == 8 || elementSize == 16;
}

} // namespace

extern "C" {

// The rows differ in columns 6 and 17 to 19, where 8 becomes 4, and in column 20, where 4 becomes
// 2. The cap at 4 agrees with the period that MOXXCdrArraySizeIterator_next uses for XCDR2.
const int32_t MOXXCdr_TCKind_g_primitiveCdrAlignments[2][23] = {
    {0, 2, 4, 2, 4, 4, 8, 1, 1, 1, 0, 0, 4, 0, 0, 0, 0, 8, 8, 8, 4, 0, 0},
    {0, 2, 4, 2, 4, 4, 4, 1, 1, 1, 0, 0, 4, 0, 0, 0, 0, 4, 4, 4, 2, 0, 0},
};
// Here the rows differ only in column 20, 4 against 2. Column 19 is 16 bytes long yet aligns to 8
// or 4, so a size must not be used in place of an alignment.
const int32_t MOXXCdr_TCKind_g_primitiveCdrSizes[2][23] = {
    {0, 2, 4, 2, 4, 4, 8, 1, 1, 1, 0, 0, 4, 0, 0, 0, 0, 8, 8, 16, 4, 0, 0},
    {0, 2, 4, 2, 4, 4, 8, 1, 1, 1, 0, 0, 4, 0, 0, 0, 0, 8, 8, 16, 2, 0, 0},
};
// A single row, as these sizes do not depend on the encoding. Columns 13 and 21 hold 8 here but 0
// in the CDR sizes above, so the tables are not interchangeable.
const int32_t MOXXCdr_TCKind_g_primitiveSizes[23] = {0, 2, 4, 2, 4, 4, 8, 1,  1, 1, 0, 0,
                                                     4, 8, 0, 0, 0, 8, 8, 16, 2, 8, 0};

uint16_t MOXXCdrEncapsulationId_getNativePlainCdr2(void) {
    return kHostLittle ? MOX_XCDR_ENCAPSULATION_ID_CDR2_LE : MOX_XCDR_ENCAPSULATION_ID_CDR2_BE;
}

uint16_t MOXXCdrEncapsulationId_getNativePlCdr2(void) {
    return kHostLittle ? MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_LE
                       : MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE;
}

uint16_t MOXXCdrEncapsulation_getEncapsulationId(unsigned char little, unsigned char xcdr2,
                                                 MOXCdrExtensibilityKind extensibility) {
    // Little endian XCDR2 gives 1 + 2 = 3, which selects 11 for a mutable type, 9 for an
    // extensible one and 7 otherwise. An extensibility that matches neither test below is treated
    // as final.
    const unsigned index = (little ? 1u : 0u) + (xcdr2 ? 2u : 0u);
    if (extensibility == MOX_CDR_MUTABLE_EXTENSIBILITY) {
        return kMutableEncapsulationId[index];
    }
    if (extensibility == MOX_CDR_EXTENSIBLE_EXTENSIBILITY) {
        return kAppendEncapsulationId[index];
    }
    return kFinalEncapsulationId[index];
}

// Leaves endian, needByteSwap and the encapsulation fields as they were. One of the calls that set
// the encapsulation has to run before multi-byte values are moved.
void MOXXCdrStream_init(struct MOXCdrStream *stream) {
    stream->nativeEndian = kHostLittle;
    stream->zeroOnAlign = 0;
}

// The stream keeps pointers into the caller's buffer and makes no copy, so the buffer must outlive
// it. Alignment is counted from the buffer's first byte.
void MOXXCdrStream_initWithBuffer(struct MOXCdrStream *stream, char *buffer, uint32_t length) {
    MOXXCdrStream_init(stream);
    stream->buffer = buffer;
    stream->alignBase = buffer;
    stream->currentPosition = buffer;
    stream->bufferLength = length;
}

int MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(struct MOXCdrStream *stream,
                                                                uint16_t id, unsigned char little) {
    // The byte order comes from the argument and not from the id's low bit, so the caller must
    // keep the two in agreement. The stream's fields are already changed when the header turns out
    // not to fit.
    setEncapsulation(stream, id, little);
    return writeHeader(stream, id, 0) ? 1 : 0;
}

int MOXXCdrStream_serializeAndSetCdrEncapsulationFromHeader(struct MOXCdrStream *stream,
                                                            const unsigned char *header) {
    // Only the first two bytes of the given header count. They are read as big endian, so 00 07
    // gives id 7, whose low bit selects little endian. The options bytes are ignored and written
    // as 0.
    const auto id = static_cast<uint16_t>((header[0] << 8) | header[1]);
    setEncapsulation(stream, id, static_cast<unsigned char>(id & 1));
    return writeHeader(stream, id, 0) ? 1 : 0;
}

int MOXXCdrStream_deserializeAndSetCdrEncapsulation(struct MOXCdrStream *stream) {
    return pavo::xcdr::readEncapsulationHeader(stream) ? 1 : 0;
}

int MOXXCdrStream_serializeCdrEncapsulationDefault(struct MOXCdrStream *stream) {
    // Writes what the stream already holds and changes neither encapsulation nor byte order,
    // unlike the two functions above.
    return writeHeader(stream, stream->encapsulationKind, stream->encapsulationOptions) ? 1 : 0;
}

int MOXXCdrStream_align(struct MOXCdrStream *stream, int32_t alignment) {
    return align(stream, alignment) ? 1 : 0;
}

int MOXXCdrStream_align_ex(struct MOXCdrStream *stream, int32_t alignment, unsigned char zeroFill) {
    return alignStream(stream, alignment, zeroFill != 0) ? 1 : 0;
}

int MOXXCdrStream_finish(struct MOXCdrStream *stream, unsigned char *padCount,
                         unsigned char recordPadding) {
    const char *before = stream->currentPosition;
    // Padding is zeroed here whatever zeroOnAlign says, so no stale buffer bytes end up at the end
    // of the payload.
    if (!alignStream(stream, 4, true)) {
        MOXXCdrLogParam p{};
        p.kind = MOX_XCDR_LOG_PARAM_STRING;
        p.stringValue = "aligning to a 4-byte boundary";
        logParams(__LINE__, kKindSerializeFailure, 1, &p);
        return 0;
    }
    // Between 0 and 3: a position 13 bytes past the alignment base moves to 16 and gives 3.
    const auto pad = static_cast<unsigned char>(stream->currentPosition - before);
    if (padCount != nullptr) {
        *padCount = pad;
    }
    const uint16_t options = recordPadding ? pad : 0;
    stream->encapsulationOptions = options;
    // The header sits at the buffer start; a stream too short to hold one has none to patch.
    if (stream->bufferLength >= 4 && stream->buffer != nullptr) {
        // The options are the header's last two bytes in big endian. The pad count is at most 3,
        // so the high byte is 0 and the low byte holds all of it. With recordPadding off, any
        // earlier options are cleared.
        stream->buffer[2] = 0;
        stream->buffer[3] = static_cast<char>(options);
    }
    return 1;
}

// A null result is normal for length codes below NEXTINT, so the caller must look at failed and
// not at the pointer. For NEXTINT the result is the place where the member's length has to be
// filled in later.
char *MOXXCdrStream_serializeV2ParameterHeader(struct MOXCdrStream *stream, unsigned char *failed,
                                               uint32_t memberId, unsigned char mustUnderstand,
                                               uint32_t lc) {
    *failed = 1;
    if (lc > MOX_XCDR_LC_NEXTINT_8) {
        return nullptr;
    }
    // Bit 31 is the must-understand flag, bits 28 to 30 the length code, the low 28 bits the id.
    // Flag set, code 2 and id 5 give 0xA0000005. Id bits above the 28 are dropped.
    const uint32_t header =
        (mustUnderstand ? 0x80000000u : 0u) | (lc << 28) | (memberId & 0x0FFFFFFFu);
    if (!writeU32(stream, header)) {
        return nullptr;
    }
    char *nextInt = nullptr;
    if (lc == MOX_XCDR_LC_NEXTINT) {
        // Taken before writeU32, which aligns first. The pointer is still right because the header
        // word has just left the position on a 4-byte boundary.
        nextInt = stream->currentPosition;
        if (!writeU32(stream, 0)) {
            return nullptr;
        }
    }
    *failed = 0;
    return nextInt;
}

// Reads the member header and works out how many bytes the member takes from the current position.
// The outputs are written only on success. With a state, the stream is also narrowed to the member
// and the caller has to undo that; without one, the caller steps over the member itself.
int MOXXCdrStream_deserializeV2ParameterHeader(struct MOXCdrStream *stream,
                                               struct MOXXCdrStreamState *state, uint32_t *memberId,
                                               uint32_t *memberLength,
                                               unsigned char *mustUnderstand) {
    uint32_t header = 0;
    if (!readU32(stream, &header)) {
        return 0;
    }
    const uint32_t lc = (header >> 28) & 7u;
    uint64_t length = 0;
    if (lc < MOX_XCDR_LC_NEXTINT) {
        // Codes 0 to 3 stand for fixed lengths of 1, 2, 4 and 8 bytes and have no NEXTINT.
        length = uint64_t{1} << lc;
    } else {
        uint32_t nextInt = 0;
        if (!readU32(stream, &nextInt)) {
            return 0;
        }
        // For the codes above NEXTINT the word counts units of 1, 4 or 8 bytes, and the extra 4 is
        // the word itself, which stays part of the member. Code 6 with a word of 3 gives 4 * 3 + 4
        // = 16 bytes. The 64-bit arithmetic keeps the largest words from wrapping.
        switch (lc) {
        case MOX_XCDR_LC_NEXTINT:
            length = nextInt;
            break;
        case MOX_XCDR_LC_NEXTINT_1:
            length = uint64_t{nextInt} + 4;
            break;
        case MOX_XCDR_LC_NEXTINT_4:
            length = 4 * uint64_t{nextInt} + 4;
            break;
        default:
            length = 8 * uint64_t{nextInt} + 4;
            break;
        }
        // LC 5 to 7: the NEXTINT is the member's own first word.
        if (lc != MOX_XCDR_LC_NEXTINT) {
            stream->currentPosition -= 4;
        }
    }
    // A member that cannot lie inside what is left is malformed, whatever its code.
    if (length > bytesLeft(stream)) {
        return 0;
    }
    *mustUnderstand = static_cast<unsigned char>(header >> 31);
    *memberId = header & 0x0FFFFFFFu;
    *memberLength = static_cast<uint32_t>(length);
    if (state != nullptr) {
        save(stream, state);
        narrow(stream, *memberLength);
    }
    return 1;
}

int MOXXCdrStream_skipV2ParameterHeader(struct MOXCdrStream *stream, uint32_t lc) {
    if (!align(stream, 4) || !skip(stream, 4)) {
        return 0;
    }
    // Only the plain NEXTINT code has a length word that belongs to the header. For the codes
    // above it the word is the start of the member and must stay unread.
    if (lc == MOX_XCDR_LC_NEXTINT && (!align(stream, 4) || !skip(stream, 4))) {
        return 0;
    }
    return 1;
}

char *MOXXCdrStream_serializeV1ParameterHeader(struct MOXCdrStream *stream,
                                               struct MOXXCdrStreamState *state,
                                               unsigned char extended, uint32_t memberId,
                                               unsigned char mustUnderstand) {
    // Room for the whole header is checked at once, 12 bytes or 4, so nothing is half written when
    // the result is null.
    if (!align(stream, 4) || !hasRoom(stream, extended ? 12 : 4)) {
        return nullptr;
    }
    char *p = stream->currentPosition;
    char *lengthPosition;
    if (extended) {
        // The long form is a short header with the extended id and length 8, followed by the real
        // id and a 4-byte length. The member's own must-understand flag sits in bit 30 of the long
        // id; the flag in the short id is set in any case.
        put<uint16_t>(p, MOX_XCDR_PID_EXTENDED | MOX_XCDR_PID_MUST_UNDERSTAND, stream);
        put<uint16_t>(p + 2, 8, stream);
        put<uint32_t>(p + 4, (memberId & 0x0FFFFFFFu) | (mustUnderstand ? 0x40000000u : 0u),
                      stream);
        put<uint32_t>(p + 8, 0, stream);
        lengthPosition = p + 8;
        stream->currentPosition += 12;
    } else {
        // The short form has 14 bits for the id, so ids above 0x3FFF need the extended form.
        put<uint16_t>(p,
                      static_cast<uint16_t>((memberId & 0x3FFFu) |
                                            (mustUnderstand ? MOX_XCDR_PID_MUST_UNDERSTAND : 0)),
                      stream);
        // A placeholder. The returned pointer goes to MOXXCdrStream_finishV1ParameterHeader, which
        // fills in the length once the value is written.
        put<uint16_t>(p + 2, 0, stream);
        lengthPosition = p + 2;
        stream->currentPosition += 4;
    }
    if (state != nullptr) {
        save(stream, state);
        narrow(stream, lengthLeft(stream));
    } else {
        // Makes the member's value align from its own first byte. There is one savedAlignBase
        // slot, so a nested header written without a state replaces the outer value.
        stream->savedAlignBase = stream->alignBase;
        stream->alignBase = stream->currentPosition;
    }
    return lengthPosition;
}

int MOXXCdrStream_finishV1ParameterHeader(struct MOXCdrStream *stream,
                                          const struct MOXXCdrStreamState *state,
                                          unsigned char longLength, unsigned char alignFirst,
                                          char *lengthPosition) {
    // Aligning before the length is measured makes the padding part of it: a 5-byte value that
    // began on the boundary is recorded as 8. Padding is zeroed only when a length is being
    // written, so a call without a length position leaves the buffer's bytes alone.
    if (alignFirst && !alignStream(stream, 4, lengthPosition != nullptr)) {
        return 0;
    }
    if (lengthPosition != nullptr) {
        // The value starts right behind its length field, which is 4 bytes wide in the extended
        // form and 2 in the short one. longLength must match the extended argument used for the
        // header.
        const int64_t length = stream->currentPosition - (lengthPosition + (longLength ? 4 : 2));
        // A value too long for its length field is refused, never truncated.
        if (length < 0 || length > (longLength ? int64_t{UINT32_MAX} : int64_t{UINT16_MAX})) {
            return 0;
        }
        if (longLength) {
            put<uint32_t>(lengthPosition, static_cast<uint32_t>(length), stream);
        } else {
            put<uint16_t>(lengthPosition, static_cast<uint16_t>(length), stream);
        }
    }
    if (state != nullptr) {
        widen(stream, *state); // the alignment base stays
    }
    return 1;
}

int MOXXCdrStream_deserializeV1ParameterHeader(struct MOXCdrStream *stream,
                                               struct MOXXCdrStreamState *state, uint32_t *id,
                                               uint32_t *length, unsigned char *extended,
                                               unsigned char *mustUnderstand) {
    // Unlike the other header readers this one insists on a state, because it narrows the stream
    // on every success.
    if (state == nullptr || !align(stream, 4) || !hasRoom(stream, 4)) {
        return 0;
    }
    const uint16_t pid = get<uint16_t>(stream->currentPosition, stream);
    const uint16_t shortLength = get<uint16_t>(stream->currentPosition + 2, stream);
    stream->currentPosition += 4;
    unsigned char mu = (pid & MOX_XCDR_PID_MUST_UNDERSTAND) ? 1 : 0;
    uint32_t memberId = pid & 0x3FFFu;
    uint32_t memberLength = shortLength;
    *extended = 0;
    // The low 14 bits announce the long form, so the real id and length follow in 8 more bytes.
    // From here on they replace what the short header said, including its must-understand flag.
    if (memberId == MOX_XCDR_PID_EXTENDED) {
        *extended = 1;
        if (!hasRoom(stream, 8)) {
            return 0;
        }
        const uint32_t longId = get<uint32_t>(stream->currentPosition, stream);
        memberLength = get<uint32_t>(stream->currentPosition + 4, stream);
        stream->currentPosition += 8;
        mu = (longId & 0x40000000u) ? 1 : 0;
        memberId = longId & 0x0FFFFFFFu;
        // The short length covers the long id and length, 8 bytes. Anything beyond that is stepped
        // over: 12 means 4 more bytes before the value.
        if (shortLength > 8 && !skip(stream, shortLength - 8u)) {
            return 0;
        }
    }
    if (memberLength > 0x7FFFFFFFu || memberLength > bytesLeft(stream)) {
        return 0;
    }
    *id = memberId;
    *length = memberLength;
    if (mustUnderstand != nullptr) {
        *mustUnderstand = mu;
    }
    // Saved after the whole header has been consumed and just before narrowing, so the state holds
    // the bounds that surround the member.
    save(stream, state);
    narrow(stream, memberLength);
    return 1;
}

int MOXXCdrStream_deserializeAndSkipV1ParameterHeader(struct MOXCdrStream *stream,
                                                      unsigned char *isSentinel) {
    MOXXCdrStreamState state{};
    uint32_t id = 0;
    uint32_t length = 0;
    unsigned char extended = 0;
    if (!MOXXCdrStream_deserializeV1ParameterHeader(stream, &state, &id, &length, &extended,
                                                    nullptr)) {
        return 0;
    }
    // The header reader treats the sentinel like any other id, so the caller learns only from this
    // flag that the member list has ended.
    if (isSentinel != nullptr) {
        *isSentinel = id == MOX_XCDR_PID_SENTINEL ? 1 : 0;
    }
    // Cannot pass the end, since the header reader has already compared length with the bytes
    // left.
    stream->currentPosition += length;
    // Just the two outer bounds are put back. The position stays behind the member, ready for the
    // next header.
    stream->buffer = state.buffer;
    stream->bufferLength = state.bufferLength;
    return 1;
}

int MOXXCdrStream_skipV1ParameterHeader(struct MOXCdrStream *stream,
                                        struct MOXXCdrStreamState *state, unsigned char extended) {
    if (!align(stream, 4) || !skip(stream, extended ? 12 : 4)) {
        return 0;
    }
    if (state != nullptr) {
        save(stream, state);
        // The length must be taken before buffer moves, because what is left is worked out from
        // the old bounds.
        stream->bufferLength = lengthLeft(stream);
        stream->buffer = stream->currentPosition;
    } else {
        stream->savedAlignBase = stream->alignBase;
    }
    stream->alignBase = stream->currentPosition;
    return 1;
}

// Reserves the 4-byte length in front of a body. The result must be handed to
// MOXXCdrStream_serializeDHeaderLength after the body is written; null means there was no room.
char *MOXXCdrStream_serializeDHeader(struct MOXCdrStream *stream) {
    if (!align(stream, 4) || !hasRoom(stream, 4)) {
        return nullptr;
    }
    char *position = stream->currentPosition;
    put<uint32_t>(position, 0, stream);
    stream->currentPosition += 4;
    return position;
}

int MOXXCdrStream_serializeDHeaderLength(struct MOXCdrStream *stream, char *position) {
    if (position == nullptr) {
        return 0;
    }
    // The DHEADER does not count itself: with the header at offset 8 and the position at 32, the
    // length is 32 - 8 - 4 = 20.
    const int64_t length = stream->currentPosition - position - 4;
    if (length < 0 || length > int64_t{UINT32_MAX}) {
        return 0;
    }
    put<uint32_t>(position, static_cast<uint32_t>(length), stream);
    return 1;
}

// Overflow separates a length larger than the rest of the stream from a header that could not be
// read. That check happens only with a state; without one the length is returned as read and the
// caller must check it.
int MOXXCdrStream_deserializeDHeader(struct MOXCdrStream *stream, unsigned char *overflow,
                                     uint32_t *length, char **bodyStart,
                                     struct MOXXCdrStreamState *state) {
    if (overflow != nullptr) {
        *overflow = 0;
    }
    if (!readU32(stream, length)) {
        return 0;
    }
    if (bodyStart != nullptr) {
        *bodyStart = stream->currentPosition;
    }
    if (state != nullptr) {
        if (*length > bytesLeft(stream)) {
            if (overflow != nullptr) {
                *overflow = 1;
            }
            if (bodyStart != nullptr) {
                *bodyStart = nullptr;
            }
            return 0;
        }
        save(stream, state);
        narrow(stream, *length);
    }
    return 1;
}

int MOXXCdrStream_skipDHeader(struct MOXCdrStream *stream, unsigned char *overflow) {
    if (overflow != nullptr) {
        *overflow = 0;
    }
    uint32_t length = 0;
    if (!readU32(stream, &length)) {
        return 0;
    }
    // The jump below does no check of its own, so the length has to be compared first.
    if (length > bytesLeft(stream)) {
        if (overflow != nullptr) {
            *overflow = 1;
        }
        return 0;
    }
    stream->currentPosition += length;
    return 1;
}

// Called before each array element, which the caller then steps over itself. Once two elements
// start at the same phase, the layout repeats, and whole repeats are skipped in one go. This holds
// for elements whose size depends only on their starting phase. All phaseIndex entries must start
// negative, and started and extrapolated at zero.
int MOXXCdrArraySizeIterator_next(struct MOXXCdrArraySizeIterator *it, struct MOXCdrStream *stream,
                                  unsigned char *done, uint32_t elementCount) {
    *done = 0;
    if (it->extrapolated) {
        ++it->elementIndex;
    } else {
        // The largest alignment is 4 in XCDR2 and 8 otherwise, so positions equal modulo this
        // period pad alike.
        const uint32_t period = isXcdr2(stream->encapsulationKind) ? 4 : 8;
        const auto phase =
            static_cast<uint32_t>(stream->currentPosition - stream->alignBase) % period;
        // The first call stands at element 0, so the index moves only from the second call on.
        if (it->started) {
            ++it->elementIndex;
        }
        const auto position = static_cast<uint32_t>(pavo::cdr::used(stream));
        if (it->phaseIndex[phase] < 0) {
            it->phaseIndex[phase] = static_cast<int32_t>(it->elementIndex);
            it->phasePosition[phase] = position;
        } else {
            // With 6-byte elements in XCDR2 starting at phase 0, element 1 has phase 2 and element
            // 2 phase 0 again, so step is 2 and stride 12. For 9 elements, 7 remain, 3 repeats
            // skip 36 bytes, and the index becomes 8. The caller handles element 8, and the next
            // call reports done.
            const uint32_t step = it->elementIndex - static_cast<uint32_t>(it->phaseIndex[phase]);
            const uint32_t stride = position - it->phasePosition[phase];
            if (step > 0 && elementCount > it->elementIndex) {
                const uint32_t repeats = (elementCount - it->elementIndex) / step;
                const uint64_t bytes = uint64_t{repeats} * stride;
                if (bytes > UINT32_MAX || !skip(stream, bytes)) {
                    return 0;
                }
                it->elementIndex += repeats * step;
            }
            // From now on the calls only count, as fewer than step elements are left for the
            // caller.
            it->extrapolated = 1;
        }
    }
    it->started = 1;
    *done = it->elementIndex >= elementCount ? 1 : 0;
    return 1;
}

// The length word counts bytes in XCDR2 and 4-byte units otherwise, so a length of 6 skips 6 bytes
// or 24. A length of 0 has no body at all.
int MOXXCdrStream_skipWString(struct MOXCdrStream *stream) {
    uint32_t n = 0;
    if (!readU32(stream, &n)) {
        return 0;
    }
    if (n == 0) {
        return 1;
    }
    // Counted in 64 bits: 4 x n can exceed 32 bits in a hostile XCDR1 stream.
    const uint64_t bytes = isXcdr2(stream->encapsulationKind) ? uint64_t{n} : 4 * uint64_t{n};
    return skip(stream, bytes) ? 1 : 0;
}

int MOXXCdrStream_skipWStringArray(struct MOXCdrStream *stream, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!MOXXCdrStream_skipWString(stream)) {
            return 0;
        }
    }
    return 1;
}

// The count is reported as soon as it is read, so it can be set even when the strings behind it do
// not fit.
int MOXXCdrStream_skipWStringSequence(struct MOXCdrStream *stream, uint32_t *length) {
    uint32_t count = 0;
    if (!readU32(stream, &count)) {
        return 0;
    }
    if (length != nullptr) {
        *length = count;
    }
    // Every wide string takes at least its 4-byte length.
    if (!pavo::cdr::hasRoomFor(stream, count, 4)) {
        return 0;
    }
    return MOXXCdrStream_skipWStringArray(stream, count);
}

int MOXXCdrStream_findV2MutableSampleMember(struct MOXCdrStream *stream, uint32_t memberId,
                                            uint32_t *memberLength) {
    *memberLength = 0;
    MOXXCdrStreamState state{};
    uint32_t dheader = 0;
    if (!MOXXCdrStream_deserializeDHeader(stream, nullptr, &dheader, nullptr, &state)) {
        return 0;
    }
    int found = 0;
    // dheader never changes, so this only guards against an empty body. The loop ends at the
    // wanted member or when no further header fits in the narrowed stream. Each header consumes at
    // least 4 bytes, so it does end, even with members of length 0.
    while (dheader != 0) {
        uint32_t id = 0;
        uint32_t length = 0;
        unsigned char mustUnderstand = 0;
        if (!MOXXCdrStream_deserializeV2ParameterHeader(stream, nullptr, &id, &length,
                                                        &mustUnderstand)) {
            break;
        }
        if (id == memberId) {
            *memberLength = length;
            found = 1;
            break;
        }
        stream->currentPosition += length;
    }
    // Reached on every way out of the loop, so the narrowing to the body is undone whether or not
    // the member was found.
    restore(stream, &state);
    return found;
}

int MOXXCdrStream_serializePrimitiveArray(struct MOXCdrStream *stream, const void *source,
                                          unsigned char mustAlign, uint32_t alignment,
                                          uint32_t elementSize, uint32_t count) {
    uint64_t bytes = 0;
    // Both checks come before the copy, so no element is written on failure, though the position
    // may already have been aligned.
    if (!primitiveRun(stream, mustAlign != 0, alignment, elementSize, count, &bytes) ||
        !swapSupported(stream, elementSize)) {
        return 0;
    }
    // An empty array returns before source is touched. The alignment has still been applied.
    if (bytes == 0) {
        return 1;
    }
    moveElements(stream->currentPosition, source, elementSize, count, stream->needByteSwap != 0);
    stream->currentPosition += bytes;
    return 1;
}

int MOXXCdrStream_deserializePrimitiveArray(struct MOXCdrStream *stream, void *destination,
                                            unsigned char mustAlign, uint32_t alignment,
                                            uint32_t elementSize, uint32_t count) {
    uint64_t bytes = 0;
    if (!primitiveRun(stream, mustAlign != 0, alignment, elementSize, count, &bytes) ||
        !swapSupported(stream, elementSize)) {
        return 0;
    }
    if (bytes == 0) {
        return 1;
    }
    moveElements(destination, stream->currentPosition, elementSize, count,
                 stream->needByteSwap != 0);
    stream->currentPosition += bytes;
    return 1;
}

int MOXXCdrStream_skipPrimitiveArray(struct MOXCdrStream *stream, unsigned char mustAlign,
                                     uint32_t alignment, uint32_t elementSize, uint32_t count) {
    uint64_t bytes = 0;
    // No swap check is needed because no element is reversed, so sizes that the copying functions
    // would refuse can be skipped.
    if (!primitiveRun(stream, mustAlign != 0, alignment, elementSize, count, &bytes)) {
        return 0;
    }
    stream->currentPosition += bytes;
    return 1;
}

int MOXXCdrStream_serializePrimitiveSequence(struct MOXCdrStream *stream, const void *source,
                                             uint32_t length, uint32_t maximum, uint32_t alignment,
                                             uint32_t elementSize) {
    // Checked before the length goes out, so a sequence over its maximum leaves the stream
    // unchanged.
    if (length > maximum) {
        MOXXCdrLogParam p[2]{};
        p[0].kind = MOX_XCDR_LOG_PARAM_INT;
        p[0].intValue = static_cast<int32_t>(length);
        p[1].kind = MOX_XCDR_LOG_PARAM_INT;
        p[1].intValue = static_cast<int32_t>(maximum);
        logParams(__LINE__, kKindExceedSeqMaxLength, 2, p);
        return 0;
    }
    if (!writeU32(stream, length)) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    // The length word has just left the position on a 4-byte boundary, so only larger alignments
    // can need padding. An empty sequence has returned by now and gets none, and the reading and
    // skipping functions follow the same rule.
    if (alignment > 4 && !align(stream, static_cast<int32_t>(alignment))) {
        return 0;
    }
    // Passes 0 for mustAlign since the alignment is already done. A failure here comes after the
    // length has been written.
    return MOXXCdrStream_serializePrimitiveArray(stream, source, 0, alignment, elementSize, length);
}

int MOXXCdrStream_deserializePrimitiveSequence(struct MOXCdrStream *stream, void *destination,
                                               uint32_t *length, uint32_t maximum,
                                               uint32_t alignment, uint32_t elementSize) {
    // Cleared first, so a caller sees 0 elements on every failure, even when the count itself was
    // read.
    if (length != nullptr) {
        *length = 0;
    }
    uint32_t count = 0;
    // The maximum is the only guard on the destination's capacity, so it must not exceed the
    // elements that fit there.
    if (!readU32(stream, &count) || count > maximum) {
        return 0;
    }
    if (count != 0) {
        if (alignment > 4 && !align(stream, static_cast<int32_t>(alignment))) {
            return 0;
        }
        if (!MOXXCdrStream_deserializePrimitiveArray(stream, destination, 0, alignment, elementSize,
                                                     count)) {
            return 0;
        }
    }
    if (length != nullptr) {
        *length = count;
    }
    return 1;
}

int MOXXCdrStream_skipPrimitiveSequence(struct MOXCdrStream *stream, uint32_t *length,
                                        uint32_t alignment, uint32_t elementSize) {
    uint32_t count = 0;
    if (!readU32(stream, &count)) {
        return 0;
    }
    if (length != nullptr) {
        *length = count;
    }
    // Returning before the alignment keeps the position where the writer left it, as an empty
    // sequence has no padding after its length.
    if (count == 0) {
        return 1;
    }
    if (alignment > 4 && !align(stream, static_cast<int32_t>(alignment))) {
        return 0;
    }
    return MOXXCdrStream_skipPrimitiveArray(stream, 0, alignment, elementSize, count);
}

} // extern "C"
