/* xcdr/xcdr_typeObjectToTypeCode.h: TypeCodes built from TypeObjects.
 *
 * The tree made by MOXCdrTypeObject_convertToTypeCode is the caller's and is
 * released with MOXCdrTypeCode_destroyTypeCode. Received TypeObjects may
 * refer to themselves or share references: a type already being converted on
 * the path, a chain deeper than MOX_CDR_TYPECODE_MAX_DEPTH, or a tree of more
 * than MOX_XCDR_TYPE_OBJECT_TO_TYPECODE_MAX_NODES records fails. */
#ifndef xcdr_typeObjectToTypeCode_h
#define xcdr_typeObjectToTypeCode_h
#include "cdr/cdr_typeCode.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

#define MOX_XCDR_TYPE_OBJECT_TO_TYPECODE_MAX_NODES 10000

/* zeroToUnbounded (may be NULL): nonzero turns string and sequence bounds of
 * 0 into the unbounded size. */
PAVO_EXPORT int MOXCdrTypeObject_convertToTypeCode(const MOXCdrTypeObject *typeObject,
                                                   struct MOXCdrTypeCode **result,
                                                   const int *zeroToUnbounded);
/* Fills tc (in the initial state) from the element with the id given. */
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibrary_convertElementToTypeCode(const MOXCdrTypeObjectTypeLibrary *library,
                                                     struct MOXCdrTypeCode *tc, int32_t kind,
                                                     uint64_t value, const int *zeroToUnbounded);
/* M1::M2::T in buffer (capacity characters and the NUL), or NULL. */
PAVO_EXPORT char *
MOXCdrTypeObjectTypeLibrary_getFullyQualifiedTypeName(const MOXCdrTypeObjectTypeLibrary *library,
                                                      char *buffer, uint32_t capacity, int32_t kind,
                                                      uint64_t value);
PAVO_EXPORT int MOXCdrTypeObject_get_primitive_typecode(const struct MOXCdrTypeCode **result,
                                                        uint16_t kind, uint64_t value);

PAVO_END_C_DECLS
#endif
