/* xcdr/xcdr_typeCodeUtils.h: the implicit annotations of TypeCodes and
 * members (natural range and zero default of primitives, first enumerator
 * of enums, what an alias inherits), copies of annotations between
 * TypeCodes, and two walks over a type: members held by pointer and use of
 * inheritance. Serialized TypeCodes carry no annotations record of their
 * own. Failures are logged as errors of the cdr module. Nothing here locks. */
#ifndef xcdr_typeCodeUtils_h
#define xcdr_typeCodeUtils_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
PAVO_BEGIN_C_DECLS

/* Gives member the implicit annotations of its type; a failure leaves a
 * partly initialized record. */
PAVO_EXPORT int MOXCdrTypeCodeMember_initializeAnnotations(struct MOXCdrTypeCodeMember *member);
/* An in-memory tc gets its own implicit annotations; a serialized one is left alone. */
PAVO_EXPORT int MOXCdrTypeCode_initializeAnnotations(struct MOXCdrTypeCode *tc);
/* Deep copy; a serialized src gives dst its implicit annotations instead. */
PAVO_EXPORT int MOXCdrTypeCode_copyAnnotations(struct MOXCdrTypeCode *dst,
                                               const struct MOXCdrTypeCode *src);
PAVO_EXPORT int MOXCdrTypeCode_copyMemberAnnotations(struct MOXCdrTypeCode *dst,
                                                     const struct MOXCdrTypeCode *src, uint32_t i);

/* *result 1 when a sample holds a member or alias by pointer anywhere. A
 * type met again on the path answers 0 for that branch. */
PAVO_EXPORT int MOXCdrTypeCodeUtils_type_has_external_members(const struct MOXCdrTypeCode *tc,
                                                              MOXCdrBoolean *result);
PAVO_EXPORT int MOXCdrTypeCodeUtils_type_has_external_members_with_node(
    const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result, struct MOXCdrTypeCodeNode *path);
/* *result 1 when the type or one it contains is a value type with a real
 * base; a recursive type fails (returns 0). */
PAVO_EXPORT int MOXCdrTypeCodeUtils_type_uses_inheritance(const struct MOXCdrTypeCode *tc,
                                                          MOXCdrBoolean *result);
PAVO_EXPORT int MOXCdrTypeCodeUtils_type_uses_inheritance_with_node(
    const struct MOXCdrTypeCode *tc, MOXCdrBoolean *result, struct MOXCdrTypeCodeNode *path);

PAVO_END_C_DECLS
#endif
