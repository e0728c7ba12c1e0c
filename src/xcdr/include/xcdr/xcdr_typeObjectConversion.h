/* xcdr/xcdr_typeObjectConversion.h: TypeCode to TypeObject conversion.
 *
 * A TypeObject made here owns every record, name and array in it; release it
 * with MOXCdrTypeObject_destroyTypeObject (the record itself stays the
 * caller's). Recursive TypeCodes end where a structure or union member refers
 * to a type whose conversion is in progress: that member is left out. */
#ifndef xcdr_typeObjectConversion_h
#define xcdr_typeObjectConversion_h
#include "cdr/cdr_typeCode.h"
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Nonzero: string and sequence bounds equal to the unbounded size are stored as 0. */
PAVO_EXPORT extern int MOXCdrTypeObject_g_translateUnboundedToZero;
PAVO_EXPORT void MOXCdrTypeObject_setTranslateUnboundedToZero(int value);

/* Fills typeObject (allocated here when NULL) from tc; NULL on failure, with
 * nothing left allocated. */
PAVO_EXPORT MOXCdrTypeObject *MOXCdrTypeObject_createFromTypeCode(MOXCdrTypeObject *typeObject,
                                                                  const struct MOXCdrTypeCode *tc);
PAVO_EXPORT void MOXCdrTypeObject_destroyTypeObject(MOXCdrTypeObject *typeObject);
/* The type record describing tc (built-in for a primitive), found by name or
 * added to the library; supported (may be NULL) is cleared when tc cannot be
 * expressed. guard is the chain of TypeCodes being converted on this path. */
PAVO_EXPORT MOXCdrTypeObjectType *MOXCdrTypeObject_assertTypeFromTypeCode(
    MOXCdrTypeObject *typeObject, int *supported, int *memberCount, const struct MOXCdrTypeCode *tc,
    void *scratch, uint32_t scratchLength, struct MOXCdrTypeCodeNode *guard);
PAVO_EXPORT int MOXCdrTypeObject_fillType(MOXCdrTypeObjectTypeLibraryElement *element,
                                          const struct MOXCdrTypeCode *tc, void *scratch,
                                          uint32_t scratchLength);
/* buffer holds 257 bytes; the name is appended to its string. */
PAVO_EXPORT int MOXCdrTypeObject_getNameFromTypeCode(char *buffer, const struct MOXCdrTypeCode *tc,
                                                     int fullyQualified);
PAVO_EXPORT MOXCdrTypeObjectModule *
MOXCdrTypeObject_assertModule(MOXCdrTypeObjectTypeLibrary *library, const char *name);
PAVO_EXPORT int MOXCdrTypeObject_isTypePrimitive(const MOXCdrTypeObjectType **type,
                                                 const struct MOXCdrTypeCode *tc);

PAVO_END_C_DECLS
#endif
