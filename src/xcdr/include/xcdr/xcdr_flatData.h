/* xcdr/xcdr_flatData.h: flat data samples, samples kept in their serialized
 * form. A sample is one heap block: the 4-byte encapsulation header (id
 * big-endian, options 0) followed by the XCDR2 body, 4 + the body size rounded
 * up to 4 bytes long. Final types use the native XCDR2 plain id, mutable types
 * the native XCDR2 parameter-list id and a body that starts with its DHEADER.
 * The caller owns a block and releases it with MOXXCdrRedoZoru_deleteSample.
 * Nothing here locks; a block belongs to one caller at a time. */
#ifndef xcdr_flatData_h
#define xcdr_flatData_h
#include "cdr/cdr_stream.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXXCdrInterpreterPrograms;

/* The largest block, header included. */
#define MOX_XCDR_FLAT_SAMPLE_MAX_BLOCK_SIZE 0x7FFFFBFFu

/* A block for a body of size bytes, contents not initialized. NULL when the
 * body or the block would pass MOX_XCDR_FLAT_SAMPLE_MAX_BLOCK_SIZE (reported
 * as a precondition failure) or the heap is exhausted (reported). */
PAVO_EXPORT unsigned char *MOXXCdrRedoZoru_allocateSample(uint64_t size);

/* Attaches stream to the first length bytes of sample and writes the header
 * with encapsulationId (byte order from its bit 0); the stream is left after
 * the header. Fields of the stream that a buffer does not set stay the
 * caller's. 1 on success, 0 when length has no room for the header. */
PAVO_EXPORT int MOXXCdrFlatSample_initializeEncapsulationAndStream(unsigned char *sample,
                                                                   struct MOXCdrStream *stream,
                                                                   uint16_t encapsulationId,
                                                                   uint32_t length);
/* Writes the 4-byte header. */
PAVO_EXPORT int MOXXCdrFlatSample_initializeEncapsulation(unsigned char *sample,
                                                          uint16_t encapsulationId);
/* The id at bytes 0-1 of the header. */
PAVO_EXPORT uint16_t MOXXCdrFlatSample_getEncapsulation(const unsigned char *sample);

/* Zeroes size bytes of body and writes the defaults of the set's type over it
 * with the set's initialize_sample program. 0 after a report when the set
 * has no such program or the program fails. */
PAVO_EXPORT int MOXXCdrRedoZoru_initializeSample(unsigned char *body, uint32_t size,
                                                 const struct MOXXCdrInterpreterPrograms *programs);
/* A new final sample of a body of size bytes at its defaults; NULL after a
 * report. */
PAVO_EXPORT unsigned char *
MOXXCdrRedoZoru_createSampleFinal(uint64_t size, const struct MOXXCdrInterpreterPrograms *programs);

/* Writes the parameter-list header and a zero DHEADER: 8 bytes. */
PAVO_EXPORT int MOXXCdrRedoZoru_initializeMutableSample(unsigned char *sample);
/* A new empty mutable sample with room for the type's largest XCDR2 body;
 * NULL after a report, or silently for a maximum above 0x7FFFFFFE. */
PAVO_EXPORT unsigned char *
MOXXCdrRedoZoru_createSampleMutable(const struct MOXXCdrInterpreterPrograms *programs);

/* A new block with the header and the first size body bytes of sample; NULL
 * when size > 0x7FFFFBFB (silently) or the block cannot be allocated. */
PAVO_EXPORT unsigned char *MOXXCdrRedoZoru_cloneSample(const unsigned char *sample, uint64_t size);
/* NULL is ignored. */
PAVO_EXPORT void MOXXCdrRedoZoru_deleteSample(unsigned char *sample);

/* Takes the byte order from the sample's header, then narrows stream to
 * length bytes from sample + offset, which also becomes the alignment base
 * and the position. 0 when an argument is NULL. */
PAVO_EXPORT int MOXXCdrRedoZoru_initializeStream(struct MOXCdrStream *stream, unsigned char *sample,
                                                 uint32_t offset, uint32_t length);
/* The bytes of the mutable body whose DHEADER is at sample + offset (DHEADER
 * + 4); 0 after a precondition failure when it cannot be read or no block
 * could hold that body. */
PAVO_EXPORT uint32_t MOXXCdrFlatSample_getMutableSampleSize(const unsigned char *sample,
                                                            uint32_t offset);

/* Reports of the outer builders, at error level with the caller's file and
 * line (a precondition, like every one of the module, is logged as fatal at
 * the log adaptor's own location). */
PAVO_EXPORT void MOXXCdrRedoZoru_logPreconditionError(const char *file, int line, const char *text);
PAVO_EXPORT void MOXXCdrRedoZoru_logCreationError(const char *file, int line, const char *text);
PAVO_EXPORT void MOXXCdrRedoZoru_logBuilderOutOfResources(const char *file, int line);

PAVO_END_C_DECLS
#endif
