/* pres/pres_parameterList.h: writing one CDR parameter of each value shape
 * (short or extended header, value, padding to 4, back-patched length) and
 * walking a received parameter list parameter by parameter.
 *
 * A writer that fails returns 0 with the stream back at the start of the
 * parameter (the partial parameter is discarded); the caller decides whether
 * the message can go without it. A short header holds lengths below 65536. */
#ifndef pres_parameterList_h
#define pres_parameterList_h
#include "cdr/cdr_stream.h"
#include "osapi/osapi_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define PRES_TYPEPLUGIN_PID_SENTINEL 0x0001
#define PRES_TYPEPLUGIN_PID_EXTENDED 0x3F01
/* Flag bits of a short header's id, and where the walker reports them. */
#define PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND 0x4000
#define PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC 0x8000
#define PRES_TYPEPLUGIN_PID_MUST_UNDERSTAND_BIT 0x40000000u
#define PRES_TYPEPLUGIN_PID_VENDOR_SPECIFIC_BIT 0x80000000u

/* Prepares the sample for its parameters; userContext is the stream's. */
typedef void (*PRESTypePluginParameterSequenceBeginFunction)(void *sample, void *userContext);
/* Called with the stream narrowed to one value (its buffer and alignment
 * start at the value, its length is parameterLength). Clearing *ok stops the
 * walk with failure; the walker moves past the value whatever was consumed.
 * The result is not used by the walker. */
typedef int (*PRESTypePluginDeserializeParameterFunction)(
    void *userData, int *ok, void *sample, struct MOXCdrStream *stream, uint32_t parameterId,
    int32_t parameterLength, int32_t argument1, int32_t argument2, void *extra);

PAVO_EXPORT int PRESTypePlugin_serializePrimitiveParameter(struct MOXCdrStream *stream,
                                                           const void *value,
                                                           MOXCdrPrimitiveKind kind,
                                                           uint16_t parameterId);
/* serialize is called as serialize(userData, value, stream, argument1,
 * (uint16_t)argument2, argument3, data). */
PAVO_EXPORT int PRESTypePlugin_serializeNonPrimitiveParameter(
    struct MOXCdrStream *stream, const void *value, MOXCdrStreamSerializeFunction serialize,
    uint16_t parameterId, int32_t argument1, int32_t argument2, int32_t argument3, void *userData,
    void *data);
PAVO_EXPORT int PRESTypePlugin_serializeNonPrimitiveParameterExtended(
    struct MOXCdrStream *stream, const void *value, MOXCdrStreamSerializeFunction serialize,
    uint32_t parameterId, int32_t argument1, int32_t argument2, int32_t argument3, void *userData,
    void *data);
PAVO_EXPORT int PRESTypePlugin_serializeNonPrimitiveParameterI(
    struct MOXCdrStream *stream, const void *value, MOXCdrStreamSerializeFunction serialize,
    uint32_t parameterId, int32_t argument1, int32_t argument2, int32_t argument3, int extended,
    void *userData, void *data);
PAVO_EXPORT int PRESTypePlugin_serializePrimitiveArrayParameter(struct MOXCdrStream *stream,
                                                                const void *elements,
                                                                uint32_t count,
                                                                MOXCdrPrimitiveKind kind,
                                                                uint16_t parameterId);
PAVO_EXPORT int PRESTypePlugin_serializeNonPrimitiveArrayParameter(
    struct MOXCdrStream *stream, const void *elements, uint32_t count, uint32_t elementSize,
    MOXCdrStreamSerializeFunction serialize, uint16_t parameterId, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointData, void *endpointPluginQos);
PAVO_EXPORT int PRESTypePlugin_serializePrimitiveSequenceParameter(
    struct MOXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    MOXCdrPrimitiveKind kind, uint16_t parameterId);
PAVO_EXPORT int PRESTypePlugin_serializeNonPrimitiveSequenceParameter(
    struct MOXCdrStream *stream, const void *elements, uint32_t length, uint32_t maximum,
    uint32_t elementSize, MOXCdrStreamSerializeFunction serialize, uint16_t parameterId,
    int serializeEncapsulation, uint16_t encapsulationId, int serializeSample, void *endpointData,
    void *endpointPluginQos);
/* The value is a char sequence of strlen(text) + 1 (the NUL included), at
 * most maximum long. */
PAVO_EXPORT int PRESTypePlugin_serializeStringParameter(struct MOXCdrStream *stream,
                                                        const char *text, uint32_t maximum,
                                                        uint16_t parameterId);
PAVO_EXPORT int PRESTypePlugin_serializeWstringParameter(struct MOXCdrStream *stream,
                                                         const MOXCdrWchar *text, uint32_t length,
                                                         uint32_t maximum, uint16_t parameterId);
/* Runs serialize (called as above) and, when it succeeds, ends the list. */
PAVO_EXPORT int PRESTypePlugin_serializeParameterSequence(
    struct MOXCdrStream *stream, const void *value, MOXCdrStreamSerializeFunction serialize,
    int32_t argument1, int32_t argument2, int32_t argument3, void *userData, void *data);
/* Writes the sentinel. */
PAVO_EXPORT int PRESTypePlugin_serializeParameterSequenceEnd(struct MOXCdrStream *stream);
/* Walks the list from the stream's position (a multiple of 4 from its
 * alignment base) up to a sentinel: 1 at the sentinel, 0 at the first
 * malformed parameter or when parameter clears its ok flag. Short ids reach
 * parameter with their flag bits moved to bits 30 and 31. begin may be NULL. */
PAVO_EXPORT int PRESTypePlugin_deserializeParameterSequence(
    void *sample, struct MOXCdrStream *stream, PRESTypePluginParameterSequenceBeginFunction begin,
    PRESTypePluginDeserializeParameterFunction parameter, int32_t argument1, int32_t argument2,
    void *userData, void *extra);
/* The padding to a multiple of 4 from currentAlignment, plus 4. */
PAVO_EXPORT uint32_t PRESTypePlugin_getParameterHeaderMaxSizeSerialized(uint32_t currentAlignment);
/* Back-patches the length of the parameter whose header starts headerOffset
 * bytes after the stream's buffer, when valueOk; otherwise (or when the
 * length does not fit its field) puts the position back at headerOffset and
 * returns 0. */
PAVO_EXPORT int PRESTypePlugin_insertParameterLengthI(struct MOXCdrStream *stream,
                                                      int32_t headerOffset, uint32_t length,
                                                      int extended, int valueOk);

PAVO_END_C_DECLS
#endif
