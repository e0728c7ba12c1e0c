// Sizes and offsets of the records whose layout outer libraries rely on.
#include <gtest/gtest.h>

#include <cstddef>

#include "version/version_library.h"

TEST(Layout, VersionRecord) {
    static_assert(sizeof(VERSLibraryVersion) == 16);
    static_assert(offsetof(VERSLibraryVersion, revision) == 12);
    SUCCEED();
}
