/* xcdr/xcdr_size.h: serialized sizes by program: the exact size of one
 * sample's body, and the maximum and minimum body size of any sample of a
 * type, without writing anything. Sizes are unsigned 32-bit byte counts; a
 * size that would reach 0x7FFFFC00 is given as MOX_XCDR_SIZE_SATURATED and
 * the context's sizeSaturated is set, so the caller knows it is a bound it
 * must not add to. Programs and TypeCodes are only read; a context belongs to
 * one computation at a time. Nothing here locks or allocates. */
#ifndef xcdr_size_h
#define xcdr_size_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include "xcdr/xcdr_interpreter.h"
#include "xcdr/xcdr_program.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_XCDR_SIZE_SATURATED 0x7FFFFBFFu

/* Slots of a member type's own plugin record (MOXXCdrTypePluginInfo) used by
 * the size runs. Each returns the bytes its type takes from the given
 * alignment; the maximum sets *overflow when the type has no bound. */
typedef uint32_t (*MOXXCdrTypePluginGetSerializedSampleSizeFunction)(void *endpointData,
                                                                     int includeEncapsulation,
                                                                     uint16_t encapsulationId,
                                                                     uint32_t currentAlignment,
                                                                     const void *sample);
typedef uint32_t (*MOXXCdrTypePluginGetSerializedSampleMaxSizeFunction)(void *endpointData,
                                                                        int *overflow,
                                                                        int includeEncapsulation,
                                                                        uint16_t encapsulationId,
                                                                        uint32_t currentAlignment);
typedef uint32_t (*MOXXCdrTypePluginGetSerializedSampleMinSizeFunction)(void *endpointData,
                                                                        int includeEncapsulation,
                                                                        uint16_t encapsulationId,
                                                                        uint32_t currentAlignment);

/* Each adds the computed body size to *size (an accumulator, never taken as
 * an alignment), saturating. A context whose sizeStream is NULL starts a new
 * computation; the three clear it again before they return. */

/* The exact size of sample over a get_serialized_size program. Returns 0
 * after a reported failure (a string or sequence past its bound, a NULL
 * where a value is required). */
PAVO_EXPORT int MOXXCdrInterpreter_getSerSampleSize(uint32_t *size, const void *sample,
                                                    const struct MOXCdrTypeCode *typeCode,
                                                    const struct MOXXCdrProgram *program,
                                                    struct MOXXCdrExecutionContext *context);
/* The maximum size over a get_max_serialized_size program; a type without
 * bound saturates. Fails only for an instruction it cannot run. */
PAVO_EXPORT int MOXXCdrInterpreter_getSerSampleMaxSize(uint32_t *size,
                                                       const struct MOXCdrTypeCode *typeCode,
                                                       const struct MOXXCdrProgram *program,
                                                       struct MOXXCdrExecutionContext *context);
/* The minimum size over a get_min_serialized_size program: optional members
 * absent, sequences empty, strings empty. A type that must contain itself
 * saturates. */
PAVO_EXPORT int MOXXCdrInterpreter_getSerSampleMinSize(uint32_t *size,
                                                       const struct MOXCdrTypeCode *typeCode,
                                                       const struct MOXXCdrProgram *program,
                                                       struct MOXXCdrExecutionContext *context);

PAVO_END_C_DECLS
#endif
