/* pres/pres_sequence.h: the small sequences of the presentation layer (octets,
 * transport information, packed strings) and two operations over the
 * generated sequence layout. A sequence never owns its buffer unless an
 * operation says so: the buffer belongs to whoever set it up. No operation
 * locks; the caller serializes writers. */
#ifndef pres_sequence_h
#define pres_sequence_h
#include "cdr/cdr_sequence.h"
#include "netio/netio_configurator.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESSequenceOctet {
    uint32_t maximum;
    uint32_t length; /* octets in use */
    unsigned char *buffer;
};

/* Entries {transport class id, maximum message size}. */
struct PRESTransportInfoSeq {
    uint32_t maximum;
    uint32_t length;
    struct MOXNetioTransportInfo *buffer;
};

/* Consecutive NUL-terminated strings, each right after the previous one's
 * terminator. length counts the octets held in the buffer. */
struct PRESSequenceString {
    int32_t maximum;
    uint32_t length;
    char *buffer;
};

/* The longer length is greater; equal lengths compare the octets (unsigned). */
PAVO_EXPORT int PRESSequenceOctet_compare(const struct PRESSequenceOctet *a,
                                          const struct PRESSequenceOctet *b);
/* Copies source->length octets; the destination's maximum must hold them.
 * 1, or 0 (logged) when it does not. */
PAVO_EXPORT int PRESSequenceOctet_copy(struct PRESSequenceOctet *destination,
                                       const struct PRESSequenceOctet *source);
/* The serialized length and maximum octets, counted from currentAlignment
 * rounded up to 4 and given relative to it. */
PAVO_EXPORT uint32_t PRESSequenceOctet_getMaxSizeSerialized(uint32_t currentAlignment,
                                                            uint32_t maximum);
/* length, then the entries bytewise. */
PAVO_EXPORT int PRESTransportInfoSeq_compare(const struct PRESTransportInfoSeq *a,
                                             const struct PRESTransportInfoSeq *b);

PAVO_EXPORT void PRESSequenceString_initialize(struct PRESSequenceString *sequence);
/* Borrows text as the buffer: maximum = max, length = strnlen(text, max).
 * Returns the length (0 for a NULL text). */
PAVO_EXPORT uint32_t PRESSequenceString_initializeFromString(struct PRESSequenceString *sequence,
                                                             int32_t max, const char *text);
/* Frees a buffer that PRESSequenceString_copy allocated and empties the
 * sequence. */
PAVO_EXPORT void PRESSequenceString_finalize(struct PRESSequenceString *sequence);
/* Copies maximum and the length octets, growing the destination's heap
 * buffer when it holds fewer than the source's length; 0 (logged) when the
 * heap is exhausted. */
PAVO_EXPORT int PRESSequenceString_copy(struct PRESSequenceString *destination,
                                        const struct PRESSequenceString *source);
/* The number of whole strings in the first min(maximum, length) octets; a
 * string whose terminator lies beyond them is not counted. -1 (logged) for a
 * string too long for an int. */
PAVO_EXPORT int PRESSequenceString_getStringCount(const struct PRESSequenceString *sequence);
PAVO_EXPORT int PRESSequenceString_equals(const struct PRESSequenceString *a,
                                          const struct PRESSequenceString *b);

/* Any generated sequence, as seen by the two operations below. */
MOX_SEQUENCE_RECORD(PRESDDSSequence, void);

/* The element at index: through the element-pointer array when the sequence
 * has one, else at contiguousBuffer + index * elementSize. NULL (logged) for
 * an index outside the length. */
PAVO_EXPORT void *PRESDDSSequence_get(const struct PRESDDSSequence *sequence, int32_t index,
                                      int32_t elementSize);
/* Lends count elements at buffer: maximum = length = count, not owned. */
PAVO_EXPORT void PRESDDSSequence_loanContiguous(struct PRESDDSSequence *sequence, void *buffer,
                                                int32_t count);

PAVO_END_C_DECLS
#endif
