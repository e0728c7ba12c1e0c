/* xcdr/xcdr_stream.h: the XCDR side of the CDR stream: encapsulation ids and
 * headers, XCDR1/XCDR2 alignment tables, XCDR1 parameter headers, XCDR2
 * EMHEADERs and DHEADERs, closing padding, primitive arrays and sequences.
 * The stream is the MOXCdrStream of cdr/cdr_stream.h. Operations return 1 on
 * success and 0 on failure (or a position, NULL on failure); a failed
 * operation leaves the position where its last good step left it. Every
 * length or count read from the stream is checked against the bytes left
 * before it is used. Nothing here locks. */
#ifndef xcdr_stream_h
#define xcdr_stream_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Encapsulation ids: odd ids are little-endian. */
#define MOX_XCDR_ENCAPSULATION_ID_CDR_BE 0
#define MOX_XCDR_ENCAPSULATION_ID_CDR_LE 1
#define MOX_XCDR_ENCAPSULATION_ID_PL_CDR_BE 2
#define MOX_XCDR_ENCAPSULATION_ID_PL_CDR_LE 3
#define MOX_XCDR_ENCAPSULATION_ID_CDR2_BE 6
#define MOX_XCDR_ENCAPSULATION_ID_CDR2_LE 7
#define MOX_XCDR_ENCAPSULATION_ID_D_CDR2_BE 8
#define MOX_XCDR_ENCAPSULATION_ID_D_CDR2_LE 9
#define MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_BE 10
#define MOX_XCDR_ENCAPSULATION_ID_PL_CDR2_LE 11

/* Size of the encapsulation header. */
#define MOX_XCDR_ENCAPSULATION_HEADER_SIZE 4

/* EMHEADER length codes. */
#define MOX_XCDR_LC_1 0
#define MOX_XCDR_LC_2 1
#define MOX_XCDR_LC_4 2
#define MOX_XCDR_LC_8 3
#define MOX_XCDR_LC_NEXTINT 4
#define MOX_XCDR_LC_NEXTINT_1 5
#define MOX_XCDR_LC_NEXTINT_4 6
#define MOX_XCDR_LC_NEXTINT_8 7

/* XCDR1 parameter ids. */
#define MOX_XCDR_PID_EXTENDED 0x3f01
#define MOX_XCDR_PID_SENTINEL 0x3f02
#define MOX_XCDR_PID_MUST_UNDERSTAND 0x4000

/* Number of TypeCode kinds in the tables below (0 to 22). */
#define MOX_XCDR_TCKIND_TABLE_SIZE 23

/* Row 0 XCDR1, row 1 XCDR2, indexed by TypeCode kind; 0 for kinds without entry. */
PAVO_EXPORT extern const int32_t MOXXCdr_TCKind_g_primitiveCdrAlignments[2][23];
PAVO_EXPORT extern const int32_t MOXXCdr_TCKind_g_primitiveCdrSizes[2][23];
/* The in-memory size of a member of each kind. */
PAVO_EXPORT extern const int32_t MOXXCdr_TCKind_g_primitiveSizes[23];

/* Caller-owned state of a size walk over many array or sequence elements;
 * the caller sets phaseIndex to -1 and clears extrapolated, started and
 * elementIndex. */
struct MOXXCdrArraySizeIterator {
    int32_t phaseIndex[8];
    uint32_t phasePosition[8];
    unsigned char extrapolated;
    unsigned char started;
    uint32_t elementIndex;
};

/* ---- encapsulation ---- */

PAVO_EXPORT uint16_t MOXXCdrEncapsulationId_getNativePlainCdr2(void);
PAVO_EXPORT uint16_t MOXXCdrEncapsulationId_getNativePlCdr2(void);
/* extensibility: 2 mutable, 1 appendable, anything else final. */
PAVO_EXPORT uint16_t MOXXCdrEncapsulation_getEncapsulationId(unsigned char little,
                                                             unsigned char xcdr2,
                                                             MOXCdrExtensibilityKind extensibility);

/* Native byte order, zero fill off; nothing else is touched. */
PAVO_EXPORT void MOXXCdrStream_init(struct MOXCdrStream *stream);
PAVO_EXPORT void MOXXCdrStream_initWithBuffer(struct MOXCdrStream *stream, char *buffer,
                                              uint32_t length);
PAVO_EXPORT int
MOXXCdrStream_serializeAndSetCdrEncapsulationWithEndianness(struct MOXCdrStream *stream,
                                                            uint16_t id, unsigned char little);
/* Takes the id (and its byte order) from header; writes options 0. */
PAVO_EXPORT int
MOXXCdrStream_serializeAndSetCdrEncapsulationFromHeader(struct MOXCdrStream *stream,
                                                        const unsigned char *header);
PAVO_EXPORT int MOXXCdrStream_deserializeAndSetCdrEncapsulation(struct MOXCdrStream *stream);
PAVO_EXPORT int MOXXCdrStream_serializeCdrEncapsulationDefault(struct MOXCdrStream *stream);

/* ---- alignment and closing ---- */

PAVO_EXPORT int MOXXCdrStream_align(struct MOXCdrStream *stream, int32_t alignment);
PAVO_EXPORT int MOXXCdrStream_align_ex(struct MOXCdrStream *stream, int32_t alignment,
                                       unsigned char zeroFill);
/* Pads with zeros to 4 bytes; with recordPadding the pad count goes into the
 * options of the header at the buffer start. */
PAVO_EXPORT int MOXXCdrStream_finish(struct MOXCdrStream *stream, unsigned char *padCount,
                                     unsigned char recordPadding);

/* ---- XCDR2 member headers ---- */

/* Returns the position of the NEXTINT with LC 4, else NULL; *failed tells
 * success (0) from failure (1). */
PAVO_EXPORT char *MOXXCdrStream_serializeV2ParameterHeader(struct MOXCdrStream *stream,
                                                           unsigned char *failed, uint32_t memberId,
                                                           unsigned char mustUnderstand,
                                                           uint32_t lc);
/* With state, the member must fit and the stream is narrowed to it; the
 * caller restores the state when the member is done. */
PAVO_EXPORT int MOXXCdrStream_deserializeV2ParameterHeader(struct MOXCdrStream *stream,
                                                           struct MOXXCdrStreamState *state,
                                                           uint32_t *memberId,
                                                           uint32_t *memberLength,
                                                           unsigned char *mustUnderstand);
PAVO_EXPORT int MOXXCdrStream_skipV2ParameterHeader(struct MOXCdrStream *stream, uint32_t lc);

/* ---- XCDR1 parameter headers ---- */

PAVO_EXPORT char *MOXXCdrStream_serializeV1ParameterHeader(struct MOXCdrStream *stream,
                                                           struct MOXXCdrStreamState *state,
                                                           unsigned char extended,
                                                           uint32_t memberId,
                                                           unsigned char mustUnderstand);
PAVO_EXPORT int MOXXCdrStream_finishV1ParameterHeader(struct MOXCdrStream *stream,
                                                      const struct MOXXCdrStreamState *state,
                                                      unsigned char longLength,
                                                      unsigned char alignFirst,
                                                      char *lengthPosition);
PAVO_EXPORT int MOXXCdrStream_deserializeV1ParameterHeader(struct MOXCdrStream *stream,
                                                           struct MOXXCdrStreamState *state,
                                                           uint32_t *id, uint32_t *length,
                                                           unsigned char *extended,
                                                           unsigned char *mustUnderstand);
PAVO_EXPORT int MOXXCdrStream_deserializeAndSkipV1ParameterHeader(struct MOXCdrStream *stream,
                                                                  unsigned char *isSentinel);
PAVO_EXPORT int MOXXCdrStream_skipV1ParameterHeader(struct MOXCdrStream *stream,
                                                    struct MOXXCdrStreamState *state,
                                                    unsigned char extended);

/* ---- DHEADER ---- */

/* Writes a zero DHEADER; returns its position or NULL. */
PAVO_EXPORT char *MOXXCdrStream_serializeDHeader(struct MOXCdrStream *stream);
/* Back-patches a DHEADER (or an LC 4 NEXTINT) at position. */
PAVO_EXPORT int MOXXCdrStream_serializeDHeaderLength(struct MOXCdrStream *stream, char *position);
PAVO_EXPORT int MOXXCdrStream_deserializeDHeader(struct MOXCdrStream *stream,
                                                 unsigned char *overflow, uint32_t *length,
                                                 char **bodyStart,
                                                 struct MOXXCdrStreamState *state);
PAVO_EXPORT int MOXXCdrStream_skipDHeader(struct MOXCdrStream *stream, unsigned char *overflow);

/* ---- sizes, wide strings and mutable members in place ---- */

PAVO_EXPORT int MOXXCdrArraySizeIterator_next(struct MOXXCdrArraySizeIterator *iterator,
                                              struct MOXCdrStream *stream, unsigned char *done,
                                              uint32_t elementCount);
PAVO_EXPORT int MOXXCdrStream_skipWString(struct MOXCdrStream *stream);
PAVO_EXPORT int MOXXCdrStream_skipWStringArray(struct MOXCdrStream *stream, uint32_t count);
PAVO_EXPORT int MOXXCdrStream_skipWStringSequence(struct MOXCdrStream *stream, uint32_t *length);
/* Leaves the position at the member's value when found (1). */
PAVO_EXPORT int MOXXCdrStream_findV2MutableSampleMember(struct MOXCdrStream *stream,
                                                        uint32_t memberId, uint32_t *memberLength);

/* ---- primitive arrays and sequences (element size 1, 2, 4, 8 or 16) ---- */

PAVO_EXPORT int MOXXCdrStream_serializePrimitiveArray(struct MOXCdrStream *stream,
                                                      const void *source, unsigned char mustAlign,
                                                      uint32_t alignment, uint32_t elementSize,
                                                      uint32_t count);
PAVO_EXPORT int MOXXCdrStream_deserializePrimitiveArray(struct MOXCdrStream *stream,
                                                        void *destination, unsigned char mustAlign,
                                                        uint32_t alignment, uint32_t elementSize,
                                                        uint32_t count);
PAVO_EXPORT int MOXXCdrStream_skipPrimitiveArray(struct MOXCdrStream *stream,
                                                 unsigned char mustAlign, uint32_t alignment,
                                                 uint32_t elementSize, uint32_t count);
PAVO_EXPORT int MOXXCdrStream_serializePrimitiveSequence(struct MOXCdrStream *stream,
                                                         const void *source, uint32_t length,
                                                         uint32_t maximum, uint32_t alignment,
                                                         uint32_t elementSize);
/* *length (may be NULL) gets the length read, 0 on any failure. */
PAVO_EXPORT int MOXXCdrStream_deserializePrimitiveSequence(struct MOXCdrStream *stream,
                                                           void *destination, uint32_t *length,
                                                           uint32_t maximum, uint32_t alignment,
                                                           uint32_t elementSize);
PAVO_EXPORT int MOXXCdrStream_skipPrimitiveSequence(struct MOXCdrStream *stream, uint32_t *length,
                                                    uint32_t alignment, uint32_t elementSize);

PAVO_END_C_DECLS
#endif
