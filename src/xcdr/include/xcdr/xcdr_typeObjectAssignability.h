/* xcdr/xcdr_typeObjectAssignability.h: equality and assignability of
 * TypeObject types. In every relation the destination is the reader's type
 * and the source the writer's; assignability asks whether data of the source
 * type can be read as the destination type. Every relation returns 1 or 0,
 * changes nothing and locks nothing; both TypeObjects must stay unchanged
 * during a call. A failed check writes a chain of warnings of the cdr module
 * (TypeObject submodule) from the innermost difference outwards. */
#ifndef xcdr_typeObjectAssignability_h
#define xcdr_typeObjectAssignability_h
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include "xcdr/xcdr_typeObjectLookup.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The settings of one assignability check, owned by the caller; each field
 * is 0 (off) or nonzero (on). */
struct MOXCdrTypeObjectAssignabilityProperty {
    int32_t ignore_member_names;
    int32_t ignore_enum_constant_names;
    int32_t ignore_sequence_bounds;
    int32_t ignore_string_bounds;
    int32_t prevent_type_widening;
    int32_t appendable_types_delimited;
    int32_t zero_bound_is_unbounded;
};
typedef struct MOXCdrTypeObjectAssignabilityProperty MOXCdrTypeObjectAssignabilityProperty;

/* Pairs of types deeper than this are refused, so that received types that
 * nest without end cannot exhaust the stack. */
#define MOX_XCDR_TYPE_OBJECT_MAX_COMPARE_DEPTH 128

/* ---- entry points ---- */
PAVO_EXPORT int MOXCdrTypeObject_equals_w_params(const MOXCdrTypeObject *a,
                                                 const MOXCdrTypeObject *b, int log);
PAVO_EXPORT int MOXCdrTypeObject_equals(const MOXCdrTypeObject *a, const MOXCdrTypeObject *b);
PAVO_EXPORT int MOXCdrTypeObject_is_assignable(const MOXCdrTypeObject *destination,
                                               const MOXCdrTypeObject *source);
PAVO_EXPORT int
MOXCdrTypeObject_is_assignable_w_property(const MOXCdrTypeObject *destination,
                                          const MOXCdrTypeObject *source,
                                          const struct MOXCdrTypeObjectAssignabilityProperty *p);

/* ---- by type id (aliases resolved) and by library element ---- */
PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElement_equals_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElement_is_assignable_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElement_is_strongly_assignable_by_type_id(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeId *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectTypeId *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElement_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeLibraryElement *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectTypeLibraryElement *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectTypeLibraryElement_is_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectTypeLibraryElement *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectTypeLibraryElement *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);

/* ---- members ---- */
PAVO_EXPORT int
MOXCdrTypeObjectMember_assignableProperty(const MOXCdrTypeObjectMember *dst,
                                          const MOXCdrTypeObjectMember *src, int log,
                                          const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int
MOXCdrTypeObjectMember_equals(const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMember *dst,
                              const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectMember *src,
                              int isUnion, int log,
                              const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectMember_isAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMember *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectMember *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectMember_isStronglyAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMember *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectMember *src, int inKey, int ignoreOptional,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);

/* ---- enumerations ---- */
PAVO_EXPORT int MOXCdrTypeObjectEnumerationType_equals(const MOXCdrTypeObjectEnumerationType *dst,
                                                       const MOXCdrTypeObjectEnumerationType *src);
PAVO_EXPORT int MOXCdrTypeObjectEnumerationType_is_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectEnumerationType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectEnumerationType *src,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT void MOXCdrTypeObjectEnumerationType_print_assignability_warning(
    const char *operation, const MOXCdrTypeObject *dstTo,
    const MOXCdrTypeObjectEnumerationType *dst, const MOXCdrTypeObject *srcTo,
    const MOXCdrTypeObjectEnumerationType *src);

/* ---- collections ---- */
PAVO_EXPORT int MOXCdrTypeObjectCollectionType_isBoundAssignable(
    MOXCdrTypeObjectTypeLibraryElementKind kind, MOXCdrTypeObjectBound dst,
    MOXCdrTypeObjectBound src, int log, const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectCollectionType_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectCollectionType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectCollectionType *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectCollectionType_isAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectCollectionType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectCollectionType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int
MOXCdrTypeObjectStringType_equals(const MOXCdrTypeObjectStringType *dst,
                                  const MOXCdrTypeObjectStringType *src,
                                  const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int
MOXCdrTypeObjectStringType_isAssignable(const MOXCdrTypeObjectStringType *dst,
                                        const MOXCdrTypeObjectStringType *src,
                                        const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectSequenceType_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectSequenceType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectSequenceType *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectSequenceType_isAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectSequenceType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectSequenceType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectArrayType_equalBound(const MOXCdrTypeObjectArrayType *dst,
                                                     const MOXCdrTypeObjectArrayType *src);
PAVO_EXPORT int MOXCdrTypeObjectArrayType_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectArrayType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectArrayType *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectArrayType_isAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectArrayType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectArrayType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectMapType_equals(const MOXCdrTypeObject *dstTo,
                                               const MOXCdrTypeObjectMapType *dst,
                                               const MOXCdrTypeObject *srcTo,
                                               const MOXCdrTypeObjectMapType *src, int log);
PAVO_EXPORT int MOXCdrTypeObjectMapType_isAssignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectMapType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectMapType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);

/* ---- structures and unions ---- */
PAVO_EXPORT int MOXCdrTypeObjectStructureType_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectUnionType_equals(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectUnionType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectUnionType *src, int log,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_is_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectUnionType_is_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectUnionType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectUnionType *src,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_is_mutable_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_is_final_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_is_extensible_assignable(
    const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectStructureType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectStructureType *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectMemberCollection_areMembersAssignable(
    const MOXCdrTypeObject *dstTo, const struct MOXCdrTypeObjectMemberCollection *dst,
    const MOXCdrTypeObject *srcTo, const struct MOXCdrTypeObjectMemberCollection *src, int strongly,
    int inKey, int ignoreOptional, const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectStructureType_areCommonMembersStronglyAssignable(
    const MOXCdrTypeObject *dstTo, struct MOXCdrTypeObjectMemberCollectionIterator *dst,
    const MOXCdrTypeObject *srcTo, struct MOXCdrTypeObjectMemberCollectionIterator *src, int inKey,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT int MOXCdrTypeObjectMemberCollection_areCommonMembersIdentical(
    const struct MOXCdrTypeObjectMemberCollection *dst,
    const struct MOXCdrTypeObjectMemberCollection *src,
    const struct MOXCdrTypeObjectAssignabilityProperty *p);
PAVO_EXPORT void MOXCdrTypeObjectStructureType_print_assignability_warning(
    const char *operation, const MOXCdrTypeObject *dstTo, const MOXCdrTypeObjectType *dst,
    const MOXCdrTypeObject *srcTo, const MOXCdrTypeObjectType *src);

PAVO_END_C_DECLS
#endif
