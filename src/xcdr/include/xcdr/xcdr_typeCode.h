/* xcdr/xcdr_typeCode.h: the xcdr module's view of TypeCodes (the same records
 * as cdr/cdr_typeCode.h under a second name) and the operations on the
 * annotation values every in-memory TypeCode and member carries. */
#ifndef xcdr_typeCode_h
#define xcdr_typeCode_h
#include "cdr/cdr_typeCode.h"
PAVO_BEGIN_C_DECLS

typedef struct MOXCdrTypeCode MOXXCdrTypeCode;

PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_short;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_long;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_ushort;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_ulong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_float;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_double;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_boolean;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_char;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_octet;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_longlong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_ulonglong;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_longdouble;
PAVO_EXPORT extern const struct MOXCdrTypeCode MOXXCdr_g_tc_wchar;

/* ---- annotations records ---- */

PAVO_EXPORT void MOXXCdrTypeCodeAnnotations_initialize(struct MOXXCdrTypeCodeAnnotations *a);
/* Fails when a text could not be duplicated; what was copied stays. */
PAVO_EXPORT int MOXXCdrTypeCodeAnnotations_copy(struct MOXXCdrTypeCodeAnnotations *destination,
                                                const struct MOXXCdrTypeCodeAnnotations *source);
PAVO_EXPORT int MOXXCdrTypeCodeAnnotations_equals(const struct MOXXCdrTypeCodeAnnotations *left,
                                                  const struct MOXXCdrTypeCodeAnnotations *right);
PAVO_EXPORT void MOXXCdrTypeCodeAnnotations_finalize(struct MOXXCdrTypeCodeAnnotations *a);
PAVO_EXPORT int MOXXCdrTypeCodeAnnotations_isDefaultAndRangeConsistent(
    const struct MOXXCdrTypeCodeAnnotations *a, int checkImplicitDefault, int skipImplicitCheck);
PAVO_EXPORT int
MOXXCdrTypeCodeAnnotations_haveNonDefaultRange(const struct MOXXCdrTypeCodeAnnotations *a);

/* ---- parameter values ---- */

PAVO_EXPORT int
MOXXCdrAnnotationParameterValue_copy(struct MOXXCdrAnnotationParameterValue *destination,
                                     const struct MOXXCdrAnnotationParameterValue *source);
PAVO_EXPORT void
MOXXCdrAnnotationParameterValue_finalize(struct MOXXCdrAnnotationParameterValue *value);
PAVO_EXPORT int
MOXXCdrAnnotationParameterValue_equals(const struct MOXXCdrAnnotationParameterValue *left,
                                       const struct MOXXCdrAnnotationParameterValue *right);
PAVO_EXPORT int
MOXXCdrAnnotationParameterValue_lessThan(const struct MOXXCdrAnnotationParameterValue *left,
                                         const struct MOXXCdrAnnotationParameterValue *right);
PAVO_EXPORT int
MOXXCdrAnnotationParameterValue_isNonZero(const struct MOXXCdrAnnotationParameterValue *value);
PAVO_EXPORT int MOXXCdrTypeCodeMember_hasNonZeroDefault(const struct MOXCdrTypeCodeMember *member);
/* Both missing, or both present with equal texts. */
PAVO_EXPORT int MOXXCdrAnnotation_equalsString(const char *left, const char *right);

/* ---- heap copies of string members ---- */

/* Copies count strings with the heap string copies; stops at the first failure. */
PAVO_EXPORT int MOXCdrType_copyStringArrayEx(void **destinations, const void *const *sources,
                                             uint32_t count, uint32_t maxLength, int kind,
                                             unsigned char reallocate);
PAVO_EXPORT int MOXCdrType_copyStringArray(void **destinations, const void *const *sources,
                                           uint32_t count, uint32_t maxLength, int kind);

PAVO_END_C_DECLS
#endif
