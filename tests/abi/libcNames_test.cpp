// The library's own helpers never take the name of a C library function:
// with C linkage such a helper replaces the C library's function for every
// caller inside the shared library, and for a whole program that links the
// library statically.
#include <gtest/gtest.h>

#include <cstdio>

#include "osapi/osapi_file.h"

TEST(LibcNames, FileSearchRewindsThroughTheCLibrary) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::fputs("alpha\nbeta\n", f);
    std::fseek(f, 0, SEEK_SET);
    // Searching reads from the position and rewinds the stream when it ends.
    EXPECT_EQ(MOXOsapiFile_searchString(f, "beta"), 1);
    EXPECT_EQ(std::ftell(f), 0);
    EXPECT_EQ(std::fgetc(f), 'a');
    std::fclose(f);
}
