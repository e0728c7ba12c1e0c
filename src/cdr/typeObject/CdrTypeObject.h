// The cdr family of generated sequences (private to the module).
#ifndef CdrTypeObject_h
#define CdrTypeObject_h
#include "cdr/cdr_sequence.h"
#include "cdr/cdr_typeObject.h"

namespace pavo::cdr::sequence {
extern const Family g_cdrFamily;
}

namespace pavo::cdr::typeObject {
// An annotation member value owns one wide-string buffer, kept in
// string_buffer and, while _d is 19 (or the record is fresh from
// _initialize_ex with memory), in _u.string_value too.
MOXCdrWchar *annotationValueBuffer(const MOXCdrTypeObjectAnnotationMemberValue *value);
void attachAnnotationValueBuffer(MOXCdrTypeObjectAnnotationMemberValue *value, MOXCdrWchar *buffer);
// Gives an annotation member value the kind `kind` with cleared storage and
// the buffer it owns where that kind keeps it. Code that sets _d itself, such
// as a deserializer, goes through here so the buffer is neither lost nor
// overwritten by another branch.
void setAnnotationValueKind(MOXCdrTypeObjectAnnotationMemberValue *value,
                            MOXCdrTypeObjectTypeKind kind);
} // namespace pavo::cdr::typeObject

#endif
