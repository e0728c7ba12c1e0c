#include <gtest/gtest.h>

#include "version/version_library.h"

TEST(LibraryVersion, CoreVersionIsStableAndCurrent) {
    const VERSLibraryVersion *a = VERSLibraryVersion_getCoreVersion();
    const VERSLibraryVersion *b = VERSLibraryVersion_getCoreVersion();
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->major, 7);
    EXPECT_EQ(a->minor, 3);
    EXPECT_EQ(a->release, 1);
    EXPECT_EQ(a->revision, 0);
}

TEST(LibraryVersion, TextsNameTheLibraryAndItsNumbers) {
    EXPECT_STREQ(VERSLibraryVersion_coreVersionToString(), "pavocore7.3.1.0");
    EXPECT_STREQ(VERSLibraryVersion_getBuildNumberString(),
                 "PAVOCORE_BUILD_7.3.1.0_20251016T000000Z_MOX_REL");
}
