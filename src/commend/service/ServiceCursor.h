/* A started per-worker cursor that finishes when it goes (private to the
 * module). */
#ifndef ServiceCursor_h
#define ServiceCursor_h
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "log/CommendCursor.h"
#include "reda/reda_weakReference.h"

namespace pavo::commend {

class ServiceCursor : public CursorScope {
  public:
    // Starts the worker's cursor (and locks its table when lock is set),
    // logging "!start" or "!lock" with the table's name on failure.
    ServiceCursor(REDACursorPerWorker *perWorker, REDAWorker *worker, const char *table,
                  int submodule, bool lock)
        : CursorScope(perWorker, worker, table, CursorReport{submodule}, {.lock = lock}) {}

    template <typename T> T *key() const { return CursorScope::key<T>(true); }
    template <typename T> const T *readOnly() const { return CursorScope::readOnly<const T>(true); }
    // The read-write area under the record's exclusive area; a record being
    // removed logs at local-status level, other failures as errors.
    template <typename T> T *modify() const { return modifySafe<T>(); }
};

// The 64-byte interpreter listener parameter that carries a record's weak
// reference.
struct ListenerParameter {
    unsigned char bytes[64];
};

inline ListenerParameter parameterOf(const REDAWeakReference &reference) {
    ListenerParameter parameter{};
    std::memcpy(parameter.bytes, &reference, sizeof reference);
    return parameter;
}

inline REDAWeakReference referenceOf(const void *parameter) {
    REDAWeakReference reference{};
    std::memcpy(&reference, parameter, sizeof reference);
    return reference;
}

// A remote writer's parameter may carry its reader's record reference after
// the writer's: the receive path reaches the reader in the area it entered
// for the writer (the writer's record is made in its reader's area).
inline constexpr size_t kReaderReferenceOffset = sizeof(REDAWeakReference);
static_assert(kReaderReferenceOffset + sizeof(REDAWeakReference) <= sizeof(ListenerParameter));

inline ListenerParameter parameterOf(const REDAWeakReference &writer,
                                     const REDAWeakReference &reader) {
    ListenerParameter parameter = parameterOf(writer);
    std::memcpy(parameter.bytes + kReaderReferenceOffset, &reader, sizeof reader);
    return parameter;
}

inline REDAWeakReference readerReferenceOf(const void *parameter) {
    REDAWeakReference reference{};
    std::memcpy(&reference, static_cast<const unsigned char *>(parameter) + kReaderReferenceOffset,
                sizeof reference);
    return reference;
}

} // namespace pavo::commend

#endif
