/* xcdr/xcdr_deserialize.h: reading serialized samples back into memory by
 * running a type's deserialize program. Programs and TypeCodes are only read,
 * so any number of threads may deserialize with the same program at once;
 * each caller brings its own stream, sample and execution context. Received
 * bytes are untrusted: every length and count is checked against what the
 * stream holds before anything is allocated, and nested runs stop at
 * MOX_XCDR_DESERIALIZE_MAX_DEPTH. Nothing here locks. */
#ifndef xcdr_deserialize_h
#define xcdr_deserialize_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include "xcdr/xcdr_serialize.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Nested complex members deeper than this (recursive types) are refused. */
#define MOX_XCDR_DESERIALIZE_MAX_DEPTH 64

struct MOXXCdrInterpreterPrograms;

/* Reads one sample with its encapsulation header from buffer, with the
 * options the global XTypes compliance mask gives (bits 0x10, 0x20, 0x40).
 * The alignment of the body counts from its own start, after the header. */
PAVO_EXPORT int
MOXXCdrInterpreter_deserializeFromCdrBuffer(struct MOXXCdrInterpreterPrograms *programs,
                                            void *sample, char *buffer, uint32_t length);
/* Reads the encapsulation header at the stream's position, sets the stream's
 * byte order from it and runs the set's deserialize program for that
 * encapsulation (an unknown id is read by its byte-order bit and by whether
 * it lies in 6..11) over the body, aligned from the body's own start (the
 * caller's alignment base is restored afterwards). A type that is not final, or whose sample access
 * info flags are 7 or 8, is first initialized through its type plugin so that members the writer
 * did not send keep their defaults. */
PAVO_EXPORT int MOXXCdrInterpreter_deserializeSampleWithEncapsulation(
    struct MOXXCdrInterpreterPrograms *programs, void *sample, struct MOXCdrStream *stream,
    const struct MOXXCdrDeserializationOptions *options);

/* Runs the program over the body at the stream's position. The caller has set
 * the stream's byte order from the encapsulation header. The fast form only
 * for programs with isFast and a stream that needs no byte swap. On failure
 * the sample may be partly filled; what was allocated into it stays owned by
 * it. A failure with context->endOfData still set means the data ran out. */
PAVO_EXPORT int MOXXCdrInterpreter_fastDeserializeSample(
    void *sample, struct MOXCdrStream *stream, struct MOXCdrTypeCode *type,
    struct MOXXCdrProgram *program, const struct MOXXCdrDeserializationOptions *options,
    struct MOXXCdrExecutionContext *context);
PAVO_EXPORT int MOXXCdrInterpreter_fullDeserializeSample(
    void *sample, struct MOXCdrStream *stream, struct MOXCdrTypeCode *type,
    struct MOXXCdrProgram *program, const struct MOXXCdrDeserializationOptions *options,
    struct MOXXCdrExecutionContext *context);

/* One payload as the outermost run of context: reads the encapsulation
 * header at the stream's position and sets the stream's byte order from it,
 * then runs program, which the caller chose for that encapsulation, over the
 * body aligned from its own start. context->currentProgram is the program
 * during the run and NULL on return, when the stream's alignment base is the
 * caller's again. 0 with the stream untouched when the header is missing. */
PAVO_EXPORT int MOXXCdrInterpreter_deserializeSampleWithEncapsulationInContext(
    void *sample, struct MOXCdrStream *stream, struct MOXXCdrProgram *program,
    const struct MOXXCdrDeserializationOptions *options, struct MOXXCdrExecutionContext *context);

PAVO_END_C_DECLS
#endif
