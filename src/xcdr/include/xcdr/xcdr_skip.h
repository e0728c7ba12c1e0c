/* xcdr/xcdr_skip.h: moving a stream over serialized data without storing
 * anything: a whole sample by its skip program, and the sequences and strings
 * that skip and deserialize programs pass over. Received bytes are untrusted:
 * every length and count is checked against the bytes left before it is used,
 * and nothing is read past the stream's end. Skips never allocate; a failed
 * skip leaves the position where the failing step stopped. Programs are only
 * read, so threads may share them; each brings its own stream and context.
 * Nothing here locks. */
#ifndef xcdr_skip_h
#define xcdr_skip_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The skip slot of a member type's own operations (MOXXCdrTypePluginInfo). */
typedef int (*MOXXCdrTypePluginSkipFunction)(void *endpointData, struct MOXCdrStream *stream,
                                             int skipEncapsulation, int skipSample,
                                             void *endpointPluginQos);

/* Nested runs deeper than this (recursive types) are refused as data errors. */
#define MOX_XCDR_SKIP_MAX_DEPTH 64

/* Skips one sample of type by its skip program. 1 when skipped, and also when
 * the data ran out in a type that is not final (a truncated sample); 0
 * otherwise. A failure with context->endOfData cleared is a data error and has
 * been reported when context->logErrors is set. */
PAVO_EXPORT int MOXXCdrInterpreter_skipSample(struct MOXCdrStream *stream,
                                              struct MOXCdrTypeCode *type,
                                              struct MOXXCdrProgram *program,
                                              struct MOXXCdrExecutionContext *context);
/* The instruction's elementCount sequences of complex elements; type names
 * the reports. */
PAVO_EXPORT int MOXXCdrInterpreter_skipComplexSeq(struct MOXCdrTypeCode *type,
                                                  struct MOXCdrStream *stream,
                                                  const struct MOXXCdrInstruction *instruction,
                                                  struct MOXXCdrExecutionContext *context);
PAVO_EXPORT int MOXXCdrInterpreter_skipPrimitiveSeq(struct MOXCdrTypeCode *type,
                                                    struct MOXCdrStream *stream,
                                                    const struct MOXXCdrInstruction *instruction,
                                                    struct MOXXCdrExecutionContext *context);
/* Strings and wide strings, single or as sequences, by the instruction's opcode. */
PAVO_EXPORT int MOXXCdrInterpreter_skipString(struct MOXCdrTypeCode *type,
                                              struct MOXCdrStream *stream,
                                              const struct MOXXCdrInstruction *instruction,
                                              struct MOXXCdrExecutionContext *context);

PAVO_END_C_DECLS
#endif
