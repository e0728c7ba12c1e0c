/* xcdr/xcdr_typeObjectId.h: identifiers of constructed TypeObject types. */
#ifndef xcdr_typeObjectId_h
#define xcdr_typeObjectId_h
#include "cdr/cdr_typeObject.h"
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* Computes the id of an element of kind 14 to 23 over its type record as it
 * stands (own id null, fully qualified name in place) and stores it in the
 * record's property.type_id; nothing else changes. buffer (may be NULL) is
 * scratch space, used and zero-filled when it holds the serialized record;
 * otherwise a heap buffer is taken for the call. Returns 1 or 0. */
PAVO_EXPORT int
MOXCdrTypeObjectTypeLibraryElement_getTypeId(MOXCdrTypeObjectTypeLibraryElement *element,
                                             void *buffer, uint32_t bufferLength);

PAVO_END_C_DECLS
#endif
