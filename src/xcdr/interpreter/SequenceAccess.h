// Sizing a sequence of the library's own record layout with a finalizer for
// the elements a rebuild drops, for callers that know how to release an
// element whose type has no finalizeSample of its own.
#ifndef xcdr_interpreter_SequenceAccess_h
#define xcdr_interpreter_SequenceAccess_h
#include "cdr/cdr_typeCode.h"
#include "xcdr/xcdr_interpreter.h"

#include <cstdint>

namespace pavo::xcdr::sequence {

struct ElementFinalizer {
    // Releases what one element owns; false is reported and the walk goes on.
    bool (*finalize)(void *element, const void *param);
    const void *param;
};

// MOXXCdrSequence_setMemberElementCount with finalizer applied to every
// element of a buffer that is emptied (NULL: as that operation does).
void setMemberElementCount(MOXXCdrMemberElementCountResult *result, unsigned char *failed,
                           void *container, uint32_t count, uint32_t memberOffset,
                           const MOXCdrTypeCode *sequenceType, const void *memberRecord,
                           unsigned char allocate, unsigned char resize,
                           unsigned char initializeElements, const ElementFinalizer *finalizer);

} // namespace pavo::xcdr::sequence

#endif
