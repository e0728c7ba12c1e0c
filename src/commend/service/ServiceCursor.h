/* A started per-worker cursor that finishes when it goes (private to the
 * module). */
#ifndef ServiceCursor_h
#define ServiceCursor_h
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

} // namespace pavo::commend

#endif
