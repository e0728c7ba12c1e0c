// The cdr family of generated sequences (private to the module).
#ifndef CdrTypeObject_h
#define CdrTypeObject_h
#include "cdr/cdr_sequence.h"
#include "cdr/cdr_typeObject.h"

namespace pavo::sequence {
extern const Family g_cdrFamily;
}

namespace pavo::typeObject {
// Gives an annotation member value the kind `kind` with cleared storage and
// moves the wide-string buffer it owns to where that kind keeps it
// (_u.string_value for the string kind). Code that sets _d itself, such as a
// deserializer, goes through here so the buffer is neither lost nor
// overwritten by another branch.
void setAnnotationValueKind(MOXCdrTypeObjectAnnotationMemberValue *value,
                            MOXCdrTypeObjectTypeKind kind);
} // namespace pavo::typeObject

#endif
