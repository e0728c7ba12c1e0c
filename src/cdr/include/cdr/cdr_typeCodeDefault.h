/* cdr/cdr_typeCodeDefault.h: default samples of a TypeCode (every member at
 * its default) written into a CDR stream or, in size mode, only measured;
 * the default discriminator of a union; TypeCode kinds as primitive kinds.
 * Size mode: when offset is not NULL nothing is written and *offset is
 * raised to each item's alignment and advanced by its size; stream is not
 * used. Operations return 1 on success and 0 on failure and log nothing. */
#ifndef cdr_typeCodeDefault_h
#define cdr_typeCodeDefault_h
#include "cdr/cdr_stream.h"
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The default of a primitive, enum, string or wide string TypeCode. */
PAVO_EXPORT int MOXCdrTypeCode_initPrimitiveSampleToDefault(const struct MOXCdrTypeCode *tc,
                                                            uint32_t *offset,
                                                            struct MOXCdrStream *stream);
/* A discriminator of kind holding value, truncated to the kind's width. */
PAVO_EXPORT int MOXCdrTypeCode_initDiscriminator(MOXCdrTCKind kind, uint32_t *offset,
                                                 struct MOXCdrStream *stream, int64_t value);
/* The MOXCdrPrimitiveKind of a TypeCode kind, 0xFFFF for kinds without one. */
PAVO_EXPORT uint32_t MOXCdrTCKind_to_cdr_primitive_type(MOXCdrTCKind kind);
/* 1 when a parameter-list member of this kind and id needs the extended header. */
PAVO_EXPORT int MOXCdrTypeCode_memberRequireExtendedHeader(MOXCdrTCKind kind, int32_t memberId);
/* The discriminator of a default union sample and the member it selects;
 * memberType and memberId may be NULL. */
PAVO_EXPORT int MOXCdrTypeCode_selectDefaultDiscriminator(const struct MOXCdrTypeCode *tc,
                                                          const struct MOXCdrTypeCode **memberType,
                                                          int32_t *discriminator,
                                                          int32_t *memberId);
/* The default sample of any TypeCode. parameterized (size mode only) also
 * counts the headers and sentinels of a parameter-list encoding. A type met
 * again inside itself fails. */
PAVO_EXPORT int MOXCdrTypeCode_initSerializedSample(const struct MOXCdrTypeCode *tc,
                                                    int parameterized, uint32_t *offset,
                                                    struct MOXCdrStream *stream);

PAVO_END_C_DECLS
#endif
