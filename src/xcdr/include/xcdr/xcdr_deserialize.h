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

PAVO_END_C_DECLS
#endif
