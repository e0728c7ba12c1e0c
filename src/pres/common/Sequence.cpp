// Octet, transport-information and packed-string sequences, and element
// access to generated sequences.
#include <climits>
#include <cstring>

#include "common/CommonSubmodule.h"
#include "log/PresLog.h"
#include "osapi/osapi_heap.h"
#include "pavo/bytes.hpp"
#include "pres/pres_sequence.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so a memcmp result of 37 becomes 1 and callers see
// just three values.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// Compares rather than subtracts, because the lengths are unsigned and 1 - 2 would wrap to a huge
// positive value.
int compareLength(uint32_t a, uint32_t b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

// An empty sequence may have a null buffer, which memcmp must not be given even for zero bytes.
int compareOctets(const void *a, const void *b, size_t n) {
    return n == 0 ? 0 : sign(std::memcmp(a, b, n));
}

} // namespace

extern "C" {

int PRESSequenceOctet_compare(const struct PRESSequenceOctet *a,
                              const struct PRESSequenceOctet *b) {
    // Length decides first, so {9} sorts before {1, 2}. Past this test the lengths are equal, and
    // a's length bounds both buffers.
    if (const int r = compareLength(a->length, b->length); r != 0) {
        return r;
    }
    return compareOctets(a->buffer, b->buffer, a->length);
}

// Copies into storage the destination already has, with maximum as its capacity. A longer source
// is refused with 0 before anything is written, so the destination keeps its content.
int PRESSequenceOctet_copy(struct PRESSequenceOctet *destination,
                           const struct PRESSequenceOctet *source) {
    if (source->length > destination->maximum) {
        PRESLog_exception(kSubmodule, &PRES_LOG_EXCEED_MAXIMUM_COUNT_sd, "octet sequence length",
                          static_cast<int>(destination->maximum));
        return 0;
    }
    if (source->length != 0) {
        std::memmove(destination->buffer, source->buffer, source->length);
    }
    destination->length = source->length;
    return 1;
}

// Returns the bytes added at this position, not the end position: padding to a multiple of 4, a
// 4-byte length and the octets. At alignment 5 with maximum 10 that is 3 + 4 + 10 = 17.
uint32_t PRESSequenceOctet_getMaxSizeSerialized(uint32_t currentAlignment, uint32_t maximum) {
    const uint32_t padding = (4u - (currentAlignment & 3u)) & 3u;
    return padding + 4u + maximum;
}

int PRESTransportInfoSeq_compare(const struct PRESTransportInfoSeq *a,
                                 const struct PRESTransportInfoSeq *b) {
    if (const int r = compareLength(a->length, b->length); r != 0) {
        return r;
    }
    // The elements are compared as raw bytes, so a change of the structure's size, for instance
    // through padding, has to stop the build here.
    static_assert(sizeof(MOXNetioTransportInfo) == 8);
    return compareOctets(a->buffer, b->buffer, size_t{a->length} * sizeof(MOXNetioTransportInfo));
}

void PRESSequenceString_initialize(struct PRESSequenceString *sequence) {
    sequence->maximum = 0;
    sequence->length = 0;
    sequence->buffer = nullptr;
}

// Borrows text without copying it, so text must outlive the sequence, and finalize, which frees
// the buffer, is not for such a sequence. The length leaves out the terminator and is capped:
// "abcdef" with max 4 gives 4.
uint32_t PRESSequenceString_initializeFromString(struct PRESSequenceString *sequence, int32_t max,
                                                 const char *text) {
    sequence->maximum = max;
    sequence->buffer = const_cast<char *>(text);
    sequence->length =
        text == nullptr || max <= 0 ? 0u : static_cast<uint32_t>(strnlen(text, size_t(max)));
    return sequence->length;
}

void PRESSequenceString_finalize(struct PRESSequenceString *sequence) {
    MOXOsapiHeap_freeArray(sequence->buffer);
    PRESSequenceString_initialize(sequence);
}

int PRESSequenceString_copy(struct PRESSequenceString *destination,
                            const struct PRESSequenceString *source) {
    destination->maximum = source->maximum;
    // The old length serves as the known capacity. After 4 octets are copied over 10, a later
    // source of 8 gets a new buffer.
    if (destination->length < source->length) {
        MOXOsapiHeap_freeArray(destination->buffer);
        // Cleared before the allocation, so that a failure leaves an empty sequence and no pointer
        // to freed memory.
        destination->buffer = nullptr;
        destination->length = 0;
        if (!MOXOsapiHeap_allocateArray(&destination->buffer, source->length, char)) {
            PRESLog_exception(kSubmodule, &MOX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd,
                              static_cast<int>(source->length), 1);
            return 0;
        }
    }
    if (source->length != 0) {
        std::memcpy(destination->buffer, source->buffer, source->length);
    }
    destination->length = source->length;
    return 1;
}

int PRESSequenceString_getStringCount(const struct PRESSequenceString *sequence) {
    if (sequence->length == 0 || sequence->maximum <= 0 || sequence->buffer == nullptr) {
        return 0;
    }
    // The buffer holds length octets: walking maximum could leave it.
    const uint32_t walked = sequence->length < uint32_t(sequence->maximum)
                                ? sequence->length
                                : uint32_t(sequence->maximum);
    pavo::ByteReader reader(sequence->buffer, walked);
    int count = 0;
    // Each round consumes one string and its terminator. The octets "a", 0, "b", "c", 0, "d" count
    // as 2, because the unterminated tail ends the loop uncounted.
    while (reader.remaining() != 0) {
        const pavo::ByteView rest = reader.peekBytes(reader.remaining());
        const void *end = std::memchr(rest.data(), '\0', rest.size());
        if (end == nullptr) {
            break;
        }
        const size_t stringLength = static_cast<const unsigned char *>(end) - rest.data();
        if (stringLength + 1 >= size_t{INT_MAX} + 1) {
            PRESLog_exceptionTemplate(kSubmodule, &MOX_LOG_FAILED_TO_CONVERT_TYPE_TEMPLATE,
                                      "Length of sequence string ('%s') overflows int32",
                                      reinterpret_cast<const char *>(rest.data()));
            return -1;
        }
        reader.skip(stringLength + 1);
        ++count;
    }
    return count;
}

int PRESSequenceString_equals(const struct PRESSequenceString *a,
                              const struct PRESSequenceString *b) {
    return a->length == b->length && compareOctets(a->buffer, b->buffer, a->length) == 0;
}

void *PRESDDSSequence_get(const struct PRESDDSSequence *sequence, int32_t index,
                          int32_t elementSize) {
    if (index < 0 || index >= sequence->length) {
        PRESLog_exception(kSubmodule, &MOX_LOG_ASSERT_FAILURE_s, "index out of bounds");
        return nullptr;
    }
    // An array of element pointers takes precedence over the contiguous buffer, and elementSize
    // then plays no part.
    if (sequence->discontiguousBuffer != nullptr) {
        return sequence->discontiguousBuffer[index];
    }
    if (sequence->contiguousBuffer == nullptr || elementSize < 0) {
        return nullptr;
    }
    // Both factors are widened before multiplying, so a large index cannot overflow int32. Index 3
    // with size 8 gives offset 24.
    return static_cast<unsigned char *>(sequence->contiguousBuffer) +
           static_cast<size_t>(index) * static_cast<size_t>(elementSize);
}

// The count becomes both capacity and length, and owned 0 records that the buffer stays the
// lender's. The previous buffer pointer is replaced, not freed.
void PRESDDSSequence_loanContiguous(struct PRESDDSSequence *sequence, void *buffer, int32_t count) {
    sequence->contiguousBuffer = buffer;
    sequence->maximum = count;
    sequence->length = count;
    sequence->owned = 0;
}

} // extern "C"
