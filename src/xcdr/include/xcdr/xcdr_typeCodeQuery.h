/* xcdr/xcdr_typeCodeQuery.h: structural queries of the serialization
 * interpreter on in-memory TypeCodes (never the serialized form): alias
 * resolution, extensibility, keys, optional members, union labels and the
 * default discriminator, member alignment, memory layout equal to CDR, and
 * whole-type properties. Recursive queries carry a visit chain of the
 * TypeCodes being entered and say what a revisit answers. These keep no
 * state and log nothing. */
#ifndef xcdr_typeCodeQuery_h
#define xcdr_typeCodeQuery_h
#include "cdr/cdr_typeCode.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* A stack node of the visit chain; previous is NULL at the root. */
struct MOXXCdrTypeCodeNode {
    struct MOXXCdrTypeCodeNode *previous;
    const struct MOXCdrTypeCode *typeCode;
};

PAVO_EXPORT int MOXXCdrTypeCode_isTypeCodeVisited(const struct MOXCdrTypeCode *type,
                                                  const struct MOXXCdrTypeCodeNode *chain);

/* ---- structure ---- */

PAVO_EXPORT const struct MOXCdrTypeCode *
MOXXCdrTypeCode_resolveAlias(const struct MOXCdrTypeCode *type);
PAVO_EXPORT const struct MOXCdrTypeCode *
MOXXCdrTypeCode_resolveAliasWithPointer(const struct MOXCdrTypeCode *type, int stopAtPointer);
/* 0 final, 1 appendable, 2 mutable. */
PAVO_EXPORT MOXCdrExtensibilityKind
MOXXCdrTypeCode_getExtensibilityKind(const struct MOXCdrTypeCode *type);
/* 0 when the product of the dimensions is 0x80000000 or more. */
PAVO_EXPORT uint32_t MOXXCdrTypeCode_getArrayElementCount(const struct MOXCdrTypeCode *array);
PAVO_EXPORT int MOXXCdrTypeCode_hasKey(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_isOptionalMember(const struct MOXCdrTypeCode *type, uint32_t index);
PAVO_EXPORT uint32_t MOXXCdrTypeCode_getOptionalMemberCount(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXTypeCode_useSampleAccessor(const struct MOXCdrTypeCode *type, int isOptional);
PAVO_EXPORT uint32_t MOXXCdrTypeCode_getLabelCount(const struct MOXCdrTypeCode *unionType,
                                                   int includeDefault);
PAVO_EXPORT int MOXXCdrTypeCode_discValuesSelectSameMember(const struct MOXCdrTypeCode *unionType,
                                                           int32_t first, int32_t second);
/* useDefaultAnnotation takes the discriminator type's own @default. */
PAVO_EXPORT int MOXXCdrTypeCode_selectDefaultDiscriminator(const struct MOXCdrTypeCode *unionType,
                                                           int32_t *value,
                                                           int useDefaultAnnotation);
PAVO_EXPORT uint32_t MOXXCdrTypeCode_getNonPrimitiveCollectionMemberCount(
    const struct MOXCdrTypeCode *type, int enumIsPrimitive, int resolveAliases);
PAVO_EXPORT uint32_t MOXXCdrTypeCode_getAggregationTypeCodeCount(const struct MOXCdrTypeCode *type);

/* ---- alignment and layout (-1: unknown) ---- */

PAVO_EXPORT int MOXXCdrTypeCode_getMemberAlignment(const struct MOXCdrTypeCode *type,
                                                   int32_t *alignment, int xcdr2, int maximum,
                                                   struct MOXXCdrTypeCodeNode *chain);
PAVO_EXPORT int MOXXCdrTypeCode_getFirstMemberAlignment(const struct MOXCdrTypeCode *type,
                                                        int32_t *alignment, int xcdr2);
PAVO_EXPORT int MOXXCdrTypeCode_getMaxMemberAlignment(const struct MOXCdrTypeCode *type,
                                                      int32_t *alignment, int xcdr2);
PAVO_EXPORT int MOXXCdrTypeCode_hasCFriendlyCdrLayout(const struct MOXCdrTypeCode *type,
                                                      uint32_t *size, int32_t *alignment,
                                                      uint32_t count, int xcdr2,
                                                      int collectionHeaders, int enumIsPrimitive);
PAVO_EXPORT int MOXXCdrTypeCode_hasCFriendlyCdrLayoutWithInitialAlignment(
    const struct MOXCdrTypeCode *type, uint32_t *size, uint32_t initialOffset, int32_t alignment,
    uint32_t count, int xcdr2, int collectionHeaders, int enumIsPrimitive);
PAVO_EXPORT int MOXXCdrTypeCode_sampleMayRequirePadding(const struct MOXCdrTypeCode *type,
                                                        int xcdr2);

/* ---- properties of whole types ---- */

PAVO_EXPORT int MOXXCdrTypeCode_isUnbounded(const struct MOXCdrTypeCode *type, int keyOnly,
                                            uint32_t unboundedSize);
PAVO_EXPORT int MOXXCdrTypeCode_isFixedSize(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_isFixedSizeWithZeroDefault(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_hasOptionals(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_hasMutable(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_hasMemberHeaders(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int MOXXCdrTypeCode_hasMemberHeadersWithNode(const struct MOXCdrTypeCode *type,
                                                         int keyOnly, int countMutable,
                                                         int countOptional,
                                                         struct MOXXCdrTypeCodeNode *chain);
PAVO_EXPORT int MOXXCdrTypeCode_hasNonDefaultRangeAnnotation(const struct MOXCdrTypeCode *type);
PAVO_EXPORT int
MOXXCdrTypeCode_haveNonDefaultDefault(const struct MOXCdrTypeCode *type,
                                      const struct MOXXCdrAnnotationParameterValue *value);
/* member may be NULL: member index of type is used. */
PAVO_EXPORT int MOXXCdrTypeCode_haveMemberNonDefaultDefault(
    const struct MOXCdrTypeCode *type, const struct MOXCdrTypeCodeMember *member, uint32_t index);

PAVO_END_C_DECLS
#endif
