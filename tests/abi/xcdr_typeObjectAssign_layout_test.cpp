// Layout of the settings record of a TypeObject assignability check.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_typeObjectAssignability.h"

// Seven fields of four bytes fill the 28 bytes exactly. Narrowing one to a single byte may keep
// its own offset but would let the next fields move, so the offsets are checked one by one.
TEST(Layout, TypeObjectAssignabilityProperty) {
    using P = MOXCdrTypeObjectAssignabilityProperty;
    static_assert(offsetof(P, ignore_member_names) == 0);
    static_assert(offsetof(P, ignore_enum_constant_names) == 4);
    static_assert(offsetof(P, ignore_sequence_bounds) == 8);
    static_assert(offsetof(P, ignore_string_bounds) == 12);
    static_assert(offsetof(P, prevent_type_widening) == 16);
    static_assert(offsetof(P, appendable_types_delimited) == 20);
    static_assert(offsetof(P, zero_bound_is_unbounded) == 24);
    static_assert(sizeof(P) == 28);
    SUCCEED();
}
