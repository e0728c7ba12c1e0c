// The execution context keeps its depth count after every field that callers
// of the earlier layout know.
#include <gtest/gtest.h>

#include <cstddef>

#include "xcdr/xcdr_deserialize.h"

TEST(Layout, XCdrDeserializeContextDepth) {
    static_assert(offsetof(MOXXCdrExecutionContext, depth) == 80);
    static_assert(sizeof(MOXXCdrExecutionContext) == 88);
    const MOXXCdrExecutionContext fresh = MOX_XCDR_EXECUTION_CONTEXT_INITIALIZER(0);
    EXPECT_EQ(fresh.depth, 0u);
    EXPECT_EQ(fresh.annotationOverride, nullptr);
    EXPECT_GE(MOX_XCDR_DESERIALIZE_MAX_DEPTH, 16);
}
