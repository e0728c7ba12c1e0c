// The union discriminator record keeps its value where the interpreter's
// primitive-to-integer conversion reads a holder's value, and the options are
// the two bytes callers pass.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_serialize.h"
#include "xcdr/xcdr_skip.h"

TEST(Layout, XCdrUnionDiscriminatorRecords) {
    static_assert(offsetof(MOXXCdrDiscriminatorReference, memberReference) == 0);
    static_assert(offsetof(MOXXCdrDiscriminatorReference, value) == 8);
    static_assert(sizeof(MOXXCdrDiscriminatorReference) == 24);
    static_assert(offsetof(MOXXCdrDeserializationOptions, useDefaultForUnknownEnumerator) == 0);
    static_assert(offsetof(MOXXCdrDeserializationOptions, unknownDiscriminatorPolicy) == 1);
    static_assert(sizeof(MOXXCdrDeserializationOptions) == 2);
    EXPECT_GE(MOX_XCDR_SKIP_MAX_DEPTH, 16);
}
