/* commend/commend_filterStatus.h: two bits per filter index, telling for each
 * remote reader a writer filters for whether a sample passed its filter and
 * whether that result is valid; the pub/sub service uses one per writer as
 * the allocator of filter indices (an invalid index is free). Indices 0..31
 * live in the record, higher ones in an extension array, one element per 32
 * indices. Bit j of a mask is the bit of value 1 << j. No lock. */
#ifndef commend_filterStatus_h
#define commend_filterStatus_h
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAInlineList;

/* Element 0 is the header: droppedMask holds the element count (header
 * included), invalidMask the highest element index in use. Element k >= 1
 * holds the masks of indices 32k .. 32k + 31. */
struct COMMENDFilterStatusEx {
    uint32_t droppedMask;
    uint32_t invalidMask;
};

struct COMMENDFilterStatus {
    uint32_t droppedMask; /* bit i: the sample did not pass the filter of index i */
    uint32_t invalidMask; /* bit i: no valid result for index i (allocator: free) */
    struct COMMENDFilterStatusEx *extension; /* heap array, or NULL */
    /* Borrowed lists of remote readers the writer attaches to a sample (the
     * two of one write, then the writer's filtered readers); set to NULL by
     * init and copy. */
    struct REDAInlineList *readerList1;
    struct REDAInlineList *readerList2;
    struct REDAInlineList *readerList3;
};

#define COMMEND_FILTER_STATUS_INDEX_NONE 0x7FFFFFFF

/* Every index invalid; an extension for n > 32 (n / 32 + 1 elements). 0 when
 * the extension cannot be allocated (the inline masks are set anyway). */
PAVO_EXPORT int COMMENDFilterStatus_init(struct COMMENDFilterStatus *status, int32_t n);
/* Internal: frees the extension of a status its owner drops. */
void COMMENDFilterStatus_finalize(struct COMMENDFilterStatus *status);
/* Grows (or makes) the extension to n / 32 + 1 elements for n > 32; kept
 * elements keep their bits, new ones are all invalid. 0 when the heap refuses. */
PAVO_EXPORT int COMMENDFilterStatus_extend(struct COMMENDFilterStatus *status, int32_t n);
/* Takes the lowest free index below count and marks it valid, or answers
 * COMMEND_FILTER_STATUS_INDEX_NONE. */
PAVO_EXPORT int32_t COMMENDFilterStatus_allocateIndex(struct COMMENDFilterStatus *status,
                                                      int32_t count);
PAVO_EXPORT int COMMENDFilterStatus_samplesAreDropped(const struct COMMENDFilterStatus *status);
PAVO_EXPORT int COMMENDFilterStatus_allIndicesAreInvalid(const struct COMMENDFilterStatus *status);
PAVO_EXPORT int COMMENDFilterStatus_allIndicesAreValid(const struct COMMENDFilterStatus *status);
PAVO_EXPORT int COMMENDFilterStatus_equal(const struct COMMENDFilterStatus *a,
                                          const struct COMMENDFilterStatus *b);
/* Copies both masks and clears the destination's reader lists; the elements
 * only when both have extensions of the same size (0 when the sizes differ or
 * only one has one). Never allocates or frees. */
PAVO_EXPORT int COMMENDFilterStatus_copy(struct COMMENDFilterStatus *destination,
                                         const struct COMMENDFilterStatus *source);

PAVO_END_C_DECLS
#endif
