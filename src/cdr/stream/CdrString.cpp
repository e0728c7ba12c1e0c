// Narrow and wide CDR strings, their arrays, sequences and sizes, and the
// allocation helpers of string members.
#include <cstring>

#include "cdr/cdr_string.h"
#include "log/CdrLog.h"
#include "osapi/osapi_heap.h"
#include "reda/reda_inlineMemory.h"
#include "stream/StreamImpl.h"

using namespace pavo::cdr;

namespace {

// Sizes are summed in 64 bits and compared with this limit, so a sum past 32 bits is noticed
// instead of wrapping to a small number.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Strings travel through this code as void pointers, and kind alone decides their real type. Every
// kind other than the wide one is treated as narrow.
bool wideKind(int kind) {
    return kind == MOX_CDR_STRING_KIND_WIDE;
}

// Clamps instead of truncating: 0x100000005 becomes 0xFFFFFFFF, where a plain cast would report 5.
// A result of 0xFFFFFFFF therefore means that size or more.
uint32_t saturate(uint64_t v) {
    return v > kMax32 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Rounds up to the next multiple of four: 5 gives (5 + 3) with the low two bits cleared, which is
// 8, and 8 stays 8.
uint64_t align4(uint64_t v) {
    return (v + 3) & ~uint64_t{3};
}

uint32_t wideLength(const MOXCdrWchar *s) {
    return MOXCdrType_getCORBAWstringLength(s, 4);
}

// A unit takes two bytes in memory, unlike the four bytes counted for it in the serialized sizes.
// The output is nulled first, so a refused size leaves no stale pointer. Callers pass at least one
// unit, for the terminator.
bool allocateWide(MOXCdrWchar **out, uint64_t units) {
    *out = nullptr;
    // The largest count accepted is 0x3FFFFFFF units, which makes 0x7FFFFFFE bytes.
    if (units * 2 > 0x7FFFFFFFu) {
        return false;
    }
    return MOXOsapiHeap_reallocateMemoryInternal(
               reinterpret_cast<void **>(out), static_cast<size_t>(units * 2), -1, 0, 0,
               "MOXOsapiHeap_allocateArray", MOX_OSAPI_HEAP_KIND_ARRAY, "MOXCdrWchar") != 0;
}

bool allocateNarrow(char **out, uint64_t bytes) {
    *out = nullptr;
    // The byte count includes the terminator, but the heap call is given one less. Zero has to be
    // refused first, because the unsigned subtraction would wrap.
    if (bytes == 0 || bytes > 0x7FFFFFFFu) {
        return false;
    }
    return MOXOsapiHeap_allocateString(out, bytes - 1) != 0;
}

// The kind must be the one used to allocate: wide strings come from the array allocator and narrow
// ones from the string allocator, and each has its own release call.
void freeString(void *s, int kind) {
    if (s == nullptr) {
        return;
    }
    if (wideKind(kind)) {
        MOXOsapiHeap_freeArray(s);
    } else {
        MOXOsapiHeap_freeString(s);
    }
}

int serializeOne(MOXCdrStream *s, const void *string, uint32_t maxLength, int kind) {
    return wideKind(kind)
               ? MOXCdrStream_serializeWstring(s, static_cast<const MOXCdrWchar *>(string),
                                               maxLength)
               : MOXCdrStream_serializeString(s, static_cast<const char *>(string), maxLength);
}

// With allocate set, the pointer behind string is released and replaced. Without it, that pointer
// must already lead to a buffer of at least maxLength units.
int deserializeOne(MOXCdrStream *s, void **string, uint32_t maxLength, int kind, int allocate) {
    return wideKind(kind) ? MOXCdrStream_deserializeWstringEx(
                                s, reinterpret_cast<MOXCdrWchar **>(string), maxLength, allocate)
                          : MOXCdrStream_deserializeStringEx(s, reinterpret_cast<char **>(string),
                                                             maxLength, allocate);
}

int skipOne(MOXCdrStream *s, uint32_t maxLength, int kind, uint32_t *length) {
    return wideKind(kind) ? MOXCdrStream_skipWstringAndGetLength(s, length)
                          : MOXCdrStream_skipStringAndGetLength(s, maxLength, length);
}

// Counts the payload after the length word, terminator included. A null narrow string adds
// nothing, as only a zero length is written for it, while a null wide string is counted as a lone
// four-byte terminator. The wide sum is done in 64 bits, so a length of 0xFFFFFFFF plus one does
// not wrap to zero.
uint64_t stringBytes(const void *string, int kind) {
    if (wideKind(kind)) {
        return string == nullptr
                   ? 4
                   : (uint64_t{wideLength(static_cast<const MOXCdrWchar *>(string))} + 1) * 4;
    }
    return string == nullptr ? 0 : std::strlen(static_cast<const char *>(string)) + 1;
}

// Returns the bytes added after start, padding included. Each string begins on a four-byte
// boundary, but no padding follows the last one. With start 0, "ab" takes 4 + 3 = 7 bytes, then
// "c" is aligned to 8 and ends at 8 + 4 + 2 = 14.
template <typename At> uint64_t arraySize(uint64_t start, uint32_t count, int kind, At at) {
    uint64_t size = 0;
    // Once the sum passes 32 bits the callers will clamp it anyway, so the remaining strings need
    // not be measured.
    for (uint32_t i = 0; i < count && size <= kMax32; ++i) {
        // Alignment is worked out on the absolute position, start + size, and then made relative
        // again. Aligning size alone would give wrong padding for an unaligned start.
        size = align4(start + size) - start + 4 + stringBytes(at(i), kind);
    }
    return size;
}

// Called by the serializing side only. The deserializing functions refuse an excessive length
// without logging.
void logExceed(uint32_t length, uint32_t maximum) {
    MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_EXCEED_SEQ_MAX_LENGTH_dd,
                        static_cast<int>(length), static_cast<int>(maximum));
}

// Reads a sequence length and mirrors it to the optional lengthOut, which is set to 0 if the read
// fails. The value is not checked against a maximum here, so callers do that themselves.
bool readLength(MOXCdrStream *s, uint32_t *lengthOut, uint32_t *length) {
    *length = 0;
    if (!readU32(s, length)) {
        if (lengthOut != nullptr) {
            *lengthOut = 0;
        }
        return false;
    }
    if (lengthOut != nullptr) {
        *lengthOut = *length;
    }
    return true;
}

} // namespace

extern "C" {

/* ---- narrow strings ---- */

int MOXCdrStream_serializeString(struct MOXCdrStream *stream, const char *string,
                                 uint32_t maxLength) {
    // A null string is written as length 0 with no characters, while "" is written as length 1 and
    // a zero byte. Reading turns both into "", so the difference does not survive a round trip.
    if (string == nullptr) {
        return writeU32(stream, 0) ? 1 : 0;
    }
    // The length on the wire counts the terminator, and so does maxLength: "abc" gives 4 and needs
    // a maxLength of at least 4. Passing this bound also guarantees that the 32-bit cast below
    // loses nothing.
    const uint64_t n = std::strlen(string) + 1;
    if (n > maxLength) {
        MOXCdrLog_exception(MOX_CDR_SUBMODULE_MASK_STREAM, &MOX_CDR_LOG_SERIALIZE_FAILURE_s,
                            "Increase the bound of the string field.");
        return 0;
    }
    if (!writeU32(stream, static_cast<uint32_t>(n)) || !hasRoom(stream, n)) {
        return 0;
    }
    std::memcpy(stream->currentPosition, string, n);
    stream->currentPosition += n;
    return 1;
}

// The destination must hold maxLength bytes. A failure after the length has been read leaves the
// stream just past that length, so a caller that wants to try again must save the position itself.
int MOXCdrStream_deserializeString(struct MOXCdrStream *stream, char *destination,
                                   uint32_t maxLength) {
    uint32_t length = 0;
    // The room check has to come before the copy, since the length is taken straight from the
    // stream.
    if (!readU32(stream, &length) || !hasRoom(stream, length)) {
        return 0;
    }
    if (length == 0) {
        destination[0] = 0;
        return 1;
    }
    if (length > maxLength) {
        return 0;
    }
    std::memcpy(destination, stream->currentPosition, length);
    // The last announced byte must be the terminator. The position moves on only after this test,
    // so an unterminated string is not consumed.
    if (destination[length - 1] != 0) {
        // Refused: the copy is not left behind unterminated, for a caller
        // that keeps the buffer (a name in a record) and prints it later.
        destination[0] = '\0';
        return 0;
    }
    stream->currentPosition += length;
    return 1;
}

// With allocate set, this peeks at the length, replaces the old buffer with one of the announced
// size, and lets the plain version read the length again and copy. If that last step fails, the
// new buffer stays in *string and belongs to the caller.
int MOXCdrStream_deserializeStringEx(struct MOXCdrStream *stream, char **string, uint32_t maxLength,
                                     int allocate) {
    if (!allocate) {
        return *string != nullptr ? MOXCdrStream_deserializeString(stream, *string, maxLength) : 0;
    }
    uint32_t length = 0;
    // Looks without moving the position, because the plain version below expects to start at the
    // length word.
    if (!MOXCdrStream_lookUnsignedLong(stream, &length)) {
        return 0;
    }
    // The old string is released before the new length is judged, so a refused length leaves
    // *string null and the previous text is gone.
    if (*string != nullptr) {
        MOXOsapiHeap_freeString(*string);
        *string = nullptr;
    }
    // The announced length must fit what is left before anything is allocated.
    const uint32_t bytes = length > 0 ? length : 1;
    // At this point the length word is still unread, so the check is slightly generous. The exact
    // one is made after the length has been consumed. A length of 6 with maxLength 4 still
    // allocates 6 bytes here, and is then refused by the bound of 4.
    if (!hasRoom(stream, length) || !allocateNarrow(string, bytes)) {
        return 0;
    }
    // The buffer holds exactly the announced bytes: the length is read again
    // below, and the bytes may change in between (a buffer another process
    // still writes), so the copy is bound by what was allocated.
    return MOXCdrStream_deserializeString(stream, *string, maxLength < bytes ? maxLength : bytes);
}

int MOXCdrStream_skipString(struct MOXCdrStream *stream, uint32_t maxLength) {
    uint32_t length;
    return MOXCdrStream_skipStringAndGetLength(stream, maxLength, &length);
}

int MOXCdrStream_skipStringAndGetLength(struct MOXCdrStream *stream, uint32_t maxLength,
                                        uint32_t *length) {
    uint32_t n = 0;
    if (!readU32(stream, &n)) {
        return 0;
    }
    // A zero length on the wire still needs one byte in memory for its terminator, so 1 is
    // reported. This matches the single byte that the allocating read reserves.
    if (n == 0) {
        *length = 1;
        return 1;
    }
    // Both tests come before the position moves, so a refused string is not skipped over.
    if (!hasRoom(stream, n) || n > maxLength) {
        return 0;
    }
    stream->currentPosition += n;
    *length = n;
    return 1;
}

// A string has the layout of a character sequence, a count that includes the terminator and then
// the characters, so the primitive sequence code can transfer it without an intermediate buffer
// here.
int MOXCdrStream_serializeStringFromStream(struct MOXCdrStream *dst, struct MOXCdrStream *src,
                                           uint32_t maxLength) {
    return MOXCdrStream_serializePrimitiveSequenceFromStream(dst, src, nullptr, maxLength,
                                                             MOX_CDR_CHAR_TYPE);
}

int MOXCdrStream_equalStringFromStream(struct MOXCdrStream *stream1, struct MOXCdrStream *stream2,
                                       uint32_t maxLength) {
    return MOXCdrStream_equalPrimitiveSequenceFromStream(stream1, stream2, nullptr, maxLength,
                                                         MOX_CDR_CHAR_TYPE);
}

/* ---- wide strings ---- */

int MOXCdrStream_serializeWstring(struct MOXCdrStream *stream, const MOXCdrWchar *string,
                                  uint32_t maxLength) {
    // Unlike the narrow version, a null wide string is an error and nothing is written.
    if (string == nullptr) {
        return 0;
    }
    const uint32_t length = wideLength(string);
    // This value must be caught before one is added for the terminator, since the 32-bit sum would
    // wrap to 0 and an empty sequence would be written.
    if (length == 0xFFFFFFFFu) {
        return 0;
    }
    return MOXCdrStream_serializePrimitiveSequence(stream, string, length + 1, maxLength,
                                                   MOX_CDR_WCHAR_TYPE);
}

int MOXCdrStream_deserializeWstring(struct MOXCdrStream *stream, MOXCdrWchar *destination,
                                    uint32_t maxLength) {
    uint32_t length = 0;
    if (!MOXCdrStream_deserializePrimitiveSequence(stream, destination, &length, maxLength,
                                                   MOX_CDR_WCHAR_TYPE)) {
        return 0;
    }
    // Never hand on a wide string without its terminator.
    if (length == 0) {
        // An empty sequence writes no units, so the terminator is added here, which takes room for
        // at least one unit.
        if (maxLength == 0) {
            return 0;
        }
        destination[0] = 0;
        return 1;
    }
    // A sequence that does not end in a zero unit is refused, although its units have already been
    // read into the destination.
    return destination[length - 1] == 0 ? 1 : 0;
}

// Follows the narrow allocating version: peek at the length, release the old buffer, allocate the
// announced units, then read from the length word again. Lengths and maxLength are in units, not
// bytes.
int MOXCdrStream_deserializeWstringEx(struct MOXCdrStream *stream, MOXCdrWchar **string,
                                      uint32_t maxLength, int allocate) {
    if (!allocate) {
        return *string != nullptr ? MOXCdrStream_deserializeWstring(stream, *string, maxLength) : 0;
    }
    uint32_t length = 0;
    if (!MOXCdrStream_lookUnsignedLong(stream, &length)) {
        return 0;
    }
    if (*string != nullptr) {
        MOXOsapiHeap_freeArray(*string);
        *string = nullptr;
    }
    // An empty string still gets a buffer of one unit, for the terminator that the plain version
    // stores.
    const uint64_t units = length > 0 ? length : 1;
    if (!hasRoom(stream, units) || !allocateWide(string, units)) {
        return 0;
    }
    // The buffer holds exactly the announced units, whatever maxLength says.
    return MOXCdrStream_deserializeWstring(
        stream, *string, maxLength < units ? maxLength : static_cast<uint32_t>(units));
}

int MOXCdrStream_skipWstring(struct MOXCdrStream *stream, uint32_t) {
    return MOXCdrStream_skipPrimitiveSequence(stream, nullptr, MOX_CDR_WCHAR_TYPE);
}

// The length is reported in bytes at four per unit, the size on the wire, so 3 units give 12. An
// empty sequence gives 0, whereas the narrow version gives 1.
int MOXCdrStream_skipWstringAndGetLength(struct MOXCdrStream *stream, uint32_t *length) {
    uint32_t count = 0;
    if (!MOXCdrStream_skipPrimitiveSequence(stream, &count, MOX_CDR_WCHAR_TYPE)) {
        return 0;
    }
    *length = count * 4;
    return 1;
}

int MOXCdrStream_serializeWstringFromStream(struct MOXCdrStream *dst, struct MOXCdrStream *src,
                                            uint32_t maxLength) {
    return MOXCdrStream_serializePrimitiveSequenceFromStream(dst, src, nullptr, maxLength,
                                                             MOX_CDR_WCHAR_TYPE);
}

int MOXCdrStream_equalWstringFromStream(struct MOXCdrStream *stream1, struct MOXCdrStream *stream2,
                                        uint32_t maxLength) {
    return MOXCdrStream_equalPrimitiveSequenceFromStream(stream1, stream2, nullptr, maxLength,
                                                         MOX_CDR_WCHAR_TYPE);
}

// Accepts both forms of an empty wide string: length 0, or length 1 followed by a zero unit. A
// length of 2 is rejected even if both units are zero, and a failed read counts as not empty.
int MOXCdrStream_equalZeroWstring(struct MOXCdrStream *stream) {
    char *const saved = stream->currentPosition;
    uint32_t length = 0, unit = 1;
    int result = 0;
    if (readU32(stream, &length)) {
        result = length == 0 || (length == 1 && readU32(stream, &unit) && unit == 0) ? 1 : 0;
    }
    // Restored on every path, so this is a pure look-ahead and the caller can still read the
    // string.
    stream->currentPosition = saved;
    return result;
}

/* ---- arrays and sequences of strings ---- */

int MOXCdrStream_serializeStringArray(struct MOXCdrStream *stream, const void *const *strings,
                                      uint32_t count, uint32_t maxLength, int kind) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!serializeOne(stream, strings[i], maxLength, kind)) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrStream_serializeStringPointerArray(struct MOXCdrStream *stream,
                                             const void *const *const *stringPointers,
                                             uint32_t count, uint32_t maxLength, int kind) {
    for (uint32_t i = 0; i < count; ++i) {
        // The slot itself must not be null, but the string it points to may be if the kind is
        // narrow, and is then written as length 0.
        if (stringPointers[i] == nullptr ||
            !serializeOne(stream, *stringPointers[i], maxLength, kind)) {
            return 0;
        }
    }
    return 1;
}

// Stops at the first string that fails. Strings read before it stay in place, and with allocate
// set their buffers remain owned by the array, so the caller still has to finalize it.
int MOXCdrStream_deserializeStringArrayEx(struct MOXCdrStream *stream, void **strings,
                                          uint32_t count, uint32_t maxLength, int kind,
                                          int allocate) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!deserializeOne(stream, &strings[i], maxLength, kind, allocate)) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrStream_deserializeStringArray(struct MOXCdrStream *stream, void **strings, uint32_t count,
                                        uint32_t maxLength, int kind) {
    return MOXCdrStream_deserializeStringArrayEx(stream, strings, count, maxLength, kind, 0);
}

int MOXCdrStream_deserializeStringPointerArrayEx(struct MOXCdrStream *stream,
                                                 void **const *stringPointers, uint32_t count,
                                                 uint32_t maxLength, int kind, int allocate) {
    for (uint32_t i = 0; i < count; ++i) {
        if (stringPointers[i] == nullptr ||
            !deserializeOne(stream, stringPointers[i], maxLength, kind, allocate)) {
            return 0;
        }
    }
    return 1;
}

int MOXCdrStream_deserializeStringPointerArray(struct MOXCdrStream *stream,
                                               void **const *stringPointers, uint32_t count,
                                               uint32_t maxLength, int kind) {
    return MOXCdrStream_deserializeStringPointerArrayEx(stream, stringPointers, count, maxLength,
                                                        kind, 0);
}

int MOXCdrStream_skipStringArray(struct MOXCdrStream *stream, uint32_t count, uint32_t maxLength,
                                 int kind) {
    uint32_t total;
    return MOXCdrStream_skipStringArrayAndGetLength(stream, count, maxLength, kind, &total);
}

// Adds up the lengths reported for the strings, without length words or padding, so the total is
// not the distance skipped. For narrow strings "ab" and an empty one of length 0, it is 3 + 1 = 4.
// On failure total is not written.
int MOXCdrStream_skipStringArrayAndGetLength(struct MOXCdrStream *stream, uint32_t count,
                                             uint32_t maxLength, int kind, uint32_t *total) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!skipOne(stream, maxLength, kind, &length)) {
            return 0;
        }
        sum += length;
    }
    *total = saturate(sum);
    return 1;
}

int MOXCdrStream_serializeStringSequence(struct MOXCdrStream *stream, const void *const *strings,
                                         uint32_t length, uint32_t maximum, uint32_t maxLength,
                                         int kind) {
    // Checked before the length is written, so a sequence that is too long adds nothing to the
    // stream.
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    if (!writeU32(stream, length)) {
        return 0;
    }
    return length == 0 ||
                   MOXCdrStream_serializeStringArray(stream, strings, length, maxLength, kind)
               ? 1
               : 0;
}

int MOXCdrStream_serializeStringPointerSequence(struct MOXCdrStream *stream,
                                                const void *const *const *stringPointers,
                                                uint32_t length, uint32_t maximum,
                                                uint32_t maxLength, int kind) {
    // A null pointer table is accepted only for an empty sequence, which is then just a zero
    // length word.
    if (stringPointers == nullptr && length != 0) {
        return 0;
    }
    if (length > maximum) {
        logExceed(length, maximum);
        return 0;
    }
    if (!writeU32(stream, length)) {
        return 0;
    }
    return length == 0 || MOXCdrStream_serializeStringPointerArray(stream, stringPointers, length,
                                                                   maxLength, kind)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeStringSequenceEx(struct MOXCdrStream *stream, void **strings,
                                             uint32_t *lengthOut, uint32_t maximum,
                                             uint32_t maxLength, int kind, int allocate) {
    uint32_t length = 0;
    // The announced length reaches lengthOut before it is compared with maximum. With a maximum of
    // 4 and 9 announced, the call fails but lengthOut holds 9, so it must not be used as a count
    // of valid strings after a failure.
    if (!readLength(stream, lengthOut, &length) || length > maximum) {
        return 0;
    }
    return length == 0 || MOXCdrStream_deserializeStringArrayEx(stream, strings, length, maxLength,
                                                                kind, allocate)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeStringSequence(struct MOXCdrStream *stream, void **strings,
                                           uint32_t *lengthOut, uint32_t maximum,
                                           uint32_t maxLength, int kind) {
    return MOXCdrStream_deserializeStringSequenceEx(stream, strings, lengthOut, maximum, maxLength,
                                                    kind, 0);
}

int MOXCdrStream_deserializeStringPointerSequenceEx(struct MOXCdrStream *stream,
                                                    void **const *stringPointers,
                                                    uint32_t *lengthOut, uint32_t maximum,
                                                    uint32_t maxLength, int kind, int allocate) {
    uint32_t length = 0;
    if (!readLength(stream, lengthOut, &length) || length > maximum) {
        return 0;
    }
    if (length == 0) {
        return 1;
    }
    // The table is tested only after an empty sequence has been accepted, so a null table is fine
    // when the length is 0.
    return stringPointers != nullptr &&
                   MOXCdrStream_deserializeStringPointerArrayEx(stream, stringPointers, length,
                                                                maxLength, kind, allocate)
               ? 1
               : 0;
}

int MOXCdrStream_deserializeStringPointerSequence(struct MOXCdrStream *stream,
                                                  void **const *stringPointers, uint32_t *lengthOut,
                                                  uint32_t maximum, uint32_t maxLength, int kind) {
    return MOXCdrStream_deserializeStringPointerSequenceEx(stream, stringPointers, lengthOut,
                                                           maximum, maxLength, kind, 0);
}

int MOXCdrStream_skipStringSequence(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                    uint32_t maxLength, int kind) {
    uint32_t total;
    return MOXCdrStream_skipStringSequenceAndGetLength(stream, lengthOut, maxLength, kind, &total);
}

// The total is cleared first, so it reads 0 if the length or one of the strings cannot be skipped.
// It leaves out the sequence's own length word.
int MOXCdrStream_skipStringSequenceAndGetLength(struct MOXCdrStream *stream, uint32_t *lengthOut,
                                                uint32_t maxLength, int kind, uint32_t *total) {
    uint32_t length = 0;
    *total = 0;
    if (!readLength(stream, lengthOut, &length)) {
        return 0;
    }
    return MOXCdrStream_skipStringArrayAndGetLength(stream, length, maxLength, kind, total);
}

/* ---- sizes ---- */

uint32_t MOXCdrType_getStringArraySerializedSize(uint32_t currentAlignment, uint32_t count,
                                                 const void *const *strings, int kind) {
    return saturate(
        arraySize(currentAlignment, count, kind, [&](uint32_t i) { return strings[i]; }));
}

uint32_t MOXCdrType_getStringPointerArraySerializedSize(uint32_t currentAlignment, uint32_t count,
                                                        const void *const *const *stringPointers,
                                                        int kind) {
    // Every slot is dereferenced without a test, so all count pointers must be valid, even though
    // the strings they lead to may be null.
    return saturate(
        arraySize(currentAlignment, count, kind, [&](uint32_t i) { return *stringPointers[i]; }));
}

uint32_t MOXCdrStream_getStringSequenceSerializedSize(uint32_t currentAlignment,
                                                      const void *const *strings, uint32_t length,
                                                      int kind) {
    // The head is the padding to a four-byte boundary plus the length word: an alignment of 2
    // gives 2 + 4 = 6. The strings are then measured from 2 + 6 = 8, so their own padding comes
    // out right.
    const uint64_t head = align4(currentAlignment) - currentAlignment + 4;
    return saturate(head + arraySize(currentAlignment + head, length, kind,
                                     [&](uint32_t i) { return strings[i]; }));
}

uint32_t
MOXCdrStream_getStringPointerSequenceSerializedSize(uint32_t currentAlignment,
                                                    const void *const *const *stringPointers,
                                                    uint32_t length, int kind) {
    const uint64_t head = align4(currentAlignment) - currentAlignment + 4;
    return saturate(head + arraySize(currentAlignment + head, length, kind,
                                     [&](uint32_t i) { return *stringPointers[i]; }));
}

uint32_t MOXCdrType_getStringArrayMaxSizeSerialized(uint32_t currentAlignment, uint32_t count,
                                                    uint32_t maxLength, int kind) {
    if (count == 0) {
        return 0;
    }
    // Only the first string needs this padding. The formulas below charge each later string for
    // the gap in front of it.
    const uint64_t pad = align4(currentAlignment) - currentAlignment;
    const uint64_t c = maxLength;
    if (wideKind(kind)) {
        // Wide strings always end on a four-byte boundary, so all of them cost the same. Two
        // strings of at most 3 units from an aligned start take 4 + 12 + 16 = 32 bytes.
        return saturate(pad + 4 + 4 * c + (count - uint64_t{1}) * (4 * c + 4));
    }
    // The last string is counted without trailing padding, the others are rounded up. Three
    // strings of at most 5 bytes from an aligned start take 4 + 5 + 2 * (4 + 8) = 33 bytes.
    return saturate(pad + 4 + c + (count - uint64_t{1}) * (4 + align4(c)));
}

uint32_t MOXCdrType_getStringSequenceMaxSizeSerialized(uint32_t currentAlignment, uint32_t maximum,
                                                       uint32_t maxLength, int kind) {
    const uint64_t pad = align4(currentAlignment) - currentAlignment;
    // Handled apart because maximum - 1 below would wrap. An empty sequence still has its length
    // word.
    if (maximum == 0) {
        return saturate(pad + 4);
    }
    const uint64_t c = maxLength;
    if (wideKind(kind)) {
        return saturate(pad + 8 + 4 * c + (maximum - uint64_t{1}) * (4 * c + 4));
    }
    // The first 4 is the sequence length and the rest follows the array formula. With an alignment
    // of 2, a maximum of 2 and strings of 5 bytes, this is 2 + 4 + 9 + 12 = 27.
    return saturate(pad + 4 + (c + 4) + (maximum - uint64_t{1}) * (4 + align4(c)));
}

/* ---- string members ---- */

int MOXCdrType_initStringArray(void **strings, uint32_t count, uint32_t maxLength, int kind) {
    // All slots are nulled before the first allocation, so that the clean-up on failure can walk
    // the whole array. If slot 2 of 5 fails, slots 0 and 1 are released and the null ones are
    // passed over.
    for (uint32_t i = 0; i < count; ++i) {
        strings[i] = nullptr;
    }
    // maxLength includes the terminator here, so a bound of 0 is raised to the one unit an empty
    // string needs.
    const uint64_t units = maxLength > 0 ? maxLength : 1;
    for (uint32_t i = 0; i < count; ++i) {
        const bool ok = wideKind(kind)
                            ? allocateWide(reinterpret_cast<MOXCdrWchar **>(&strings[i]), units)
                            : allocateNarrow(reinterpret_cast<char **>(&strings[i]), units);
        if (!ok) {
            MOXCdrType_finalizeStringArray(strings, count, kind);
            return 0;
        }
    }
    return 1;
}

// The kind must match the one given at initialization, as it selects the release call. Slots are
// nulled afterwards, so a second call finds nothing to release.
int MOXCdrType_finalizeStringArray(void **strings, uint32_t count, int kind) {
    for (uint32_t i = 0; i < count; ++i) {
        freeString(strings[i], kind);
        strings[i] = nullptr;
    }
    return 1;
}

// Takes the buffers from the inline memory region instead of the heap, so they must go back
// through the matching finalize function and not through the heap one. A failure midway does not
// undo earlier reservations: they stay in strings, with the remaining slots null, for the caller
// to finalize.
int MOXCdrType_initStringArrayWMemoryManager(void **strings, struct REDAInlineMemory **region,
                                             uint32_t count, uint32_t maxLength, int kind) {
    // Computed in 64 bits, since 0x80000000 wide units would wrap to 0 in 32. The limit below then
    // keeps the cast to int exact.
    const uint64_t size = wideKind(kind) ? uint64_t{maxLength} * 2 : maxLength;
    if (size > 0x7FFFFFFFu) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        strings[i] = nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
        strings[i] = REDAInlineMemory_reserveBufferI(region, static_cast<int>(size), 1);
        if (strings[i] == nullptr) {
            return 0;
        }
        // Zero filling makes each new buffer read as an empty string.
        std::memset(strings[i], 0, static_cast<size_t>(size));
    }
    return 1;
}

// The kind is not needed, because narrow and wide buffers are released by the same call.
int MOXCdrType_finalizeStringArrayWMemoryManager(void **strings, uint32_t count, int) {
    for (uint32_t i = 0; i < count; ++i) {
        if (strings[i] != nullptr) {
            REDAInlineMemBuffer_release(strings[i]);
            strings[i] = nullptr;
        }
    }
    return 1;
}

// With reallocate set, the old buffer is swapped for one that fits the source exactly. Otherwise
// the text is copied into the existing buffer, which must hold maxLength bytes. The source must
// not lie in the old buffer, because that is released before the source is read.
int MOXCdrType_copyStringExWMemoryManager(char **destination, struct REDAInlineMemory **region,
                                          const char *source, uint32_t maxLength, int reallocate) {
    if (reallocate) {
        if (*destination != nullptr) {
            if (!REDAInlineMemBuffer_release(*destination)) {
                return 0;
            }
            *destination = nullptr;
        }
        // When reallocating, a null source is a valid value and leaves the destination null. When
        // copying in place it is an error, since there is no string to copy.
        if (source == nullptr) {
            return 1;
        }
        const size_t length = std::strlen(source);
        // Leaves room for the terminator within an int: the longest text accepted is 0x7FFFFFFE
        // characters, which makes 0x7FFFFFFF bytes.
        if (length >= 0x7FFFFFFFu) {
            return 0;
        }
        *destination = static_cast<char *>(
            REDAInlineMemory_reserveBufferI(region, static_cast<int>(length + 1), 1));
        if (*destination == nullptr || length + 1 > maxLength) {
            return 0;
        }
        std::memcpy(*destination, source, length + 1);
        return 1;
    }
    if (source == nullptr) {
        return 0;
    }
    const size_t length = std::strlen(source);
    if (length + 1 > maxLength || *destination == nullptr) {
        return 0;
    }
    std::memcpy(*destination, source, length + 1);
    return 1;
}

// Works like the narrow copy, with maxLength in units and reservations in bytes. Here too the
// source must not share the old buffer.
int MOXCdrType_copyWstringExWMemoryManager(MOXCdrWchar **destination,
                                           struct REDAInlineMemory **region,
                                           const MOXCdrWchar *source, uint32_t maxLength,
                                           int reallocate) {
    if (reallocate) {
        if (*destination != nullptr) {
            if (!REDAInlineMemBuffer_release(*destination)) {
                return 0;
            }
            *destination = nullptr;
        }
        if (source == nullptr) {
            return 1;
        }
        // Three characters make (3 + 1) * 2 = 8 bytes, and halving that gives the 4 units compared
        // with maxLength. A length of 0xFFFFFFFF becomes 0x200000000 bytes and is refused by the
        // next test.
        const uint64_t bytes = (uint64_t{wideLength(source)} + 1) * 2;
        if (bytes > 0x7FFFFFFFu) {
            return 0;
        }
        *destination = static_cast<MOXCdrWchar *>(
            REDAInlineMemory_reserveBufferI(region, static_cast<int>(bytes), 1));
        if (*destination == nullptr || bytes / 2 > maxLength) {
            return 0;
        }
        std::memcpy(*destination, source, bytes);
        return 1;
    }
    if (source == nullptr) {
        return 0;
    }
    // The 64-bit sum matters here as well: a length of 0xFFFFFFFF becomes 0x100000000 units, which
    // exceeds every possible maxLength, instead of wrapping to 0 and passing.
    const uint64_t units = uint64_t{wideLength(source)} + 1;
    if (units > maxLength || *destination == nullptr) {
        return 0;
    }
    std::memcpy(*destination, source, units * 2);
    return 1;
}

// Copies slot by slot and stops at the first failure. Earlier destinations keep their new contents
// and later ones their old, so after a failure the array may hold a mixture.
int MOXCdrType_copyStringArrayExWMemoryManager(void **destinations,
                                               struct REDAInlineMemory **region,
                                               const void *const *sources, uint32_t count,
                                               uint32_t maxLength, int kind, int reallocate) {
    for (uint32_t i = 0; i < count; ++i) {
        const int ok =
            wideKind(kind)
                ? MOXCdrType_copyWstringExWMemoryManager(
                      reinterpret_cast<MOXCdrWchar **>(&destinations[i]), region,
                      static_cast<const MOXCdrWchar *>(sources[i]), maxLength, reallocate)
                : MOXCdrType_copyStringExWMemoryManager(
                      reinterpret_cast<char **>(&destinations[i]), region,
                      static_cast<const char *>(sources[i]), maxLength, reallocate);
        if (!ok) {
            return 0;
        }
    }
    return 1;
}

} // extern "C"
