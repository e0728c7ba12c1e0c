// Test support of the TypeObject tests (not a test source itself): the log
// capture of the cdr module, through which the TypeObject code logs, type
// ids and sequences that lend a test's array.
#ifndef tests_xcdr_typeObjectSupport_h
#define tests_xcdr_typeObjectSupport_h
#include <cstdint>

#include "cdr/cdr_typeObject.h"
#include "log/log_mask.h"
#include "support/logCapture.h"

namespace typeObjectSupport {

// Every level of the cdr module.
struct LogCapture : pavo::test::LogCapture {
    LogCapture() : pavo::test::LogCapture(MOXCdrLog_setBitmaps, 0xFFFFFFFFu, 0xFFFFFFFFu) {}
};

// A constructed type's id.
inline MOXCdrTypeObjectTypeId cid(uint16_t kind, uint64_t v) {
    MOXCdrTypeObjectTypeId id{};
    id._d = kind;
    id._u.constructed_type_id = v;
    return id;
}

// A primitive type's id.
inline MOXCdrTypeObjectTypeId pid(uint16_t kind) {
    MOXCdrTypeObjectTypeId id{};
    id._d = kind;
    id._u.primitive_type_id = kind;
    return id;
}

// The sequence holds the n elements of array, which it does not own.
template <typename Seq, typename T> void loan(Seq &s, T *array, int32_t n) {
    s.contiguousBuffer = array;
    s.length = n;
    s.maximum = n;
}

} // namespace typeObjectSupport

#endif
