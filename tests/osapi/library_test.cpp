// Run-time loading: file names built from base names, opening, symbols.
#include "osapi/osapi_library.h"

#include "periph_log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

struct NameCase {
    const char *name;
    size_t size;
    int ok;
    const char *expected; // file name, or a text of the failure line
};

TEST(Library, FullSharedLibraryNameTable) {
    // The failing sizes stop at successive steps, with one byte kept for the terminator. For
    // "abcd" and size 7, 6 bytes are free and "lib" leaves 3, too few for the 4 of the name. Size
    // 9 gets past the name and has 1 left for ".so". Size 11 fits all 10 characters.
    const NameCase cases[] = {
        {"odbc", 64, 1, "libodbc.so"},
        {"/opt/x/odbc", 64, 1, "/opt/x/libodbc.so"},
        {"dir\\odbc", 64, 1, "dir\\libodbc.so"},
        {"libz.so.1", 64, 1, "libz.so.1"}, // versioned name used as it is
        {"odbc/", 64, 0, "invalid library name: odbc/"},
        {"", 64, 0, "libraryNameLength = 0 is out of range. Range: [1, 2147483647]."},
        {"abcdef", 6, 0, "Whole library name. Available space 5 < 6"},
        {"abcd", 7, 0, "LIbrary base name. Available space 3 < 4"},
        {"abcd", 9, 0, "Dylib file extension. Available space 1 < 3"},
        {"abcd", 11, 1, "libabcd.so"}, // exactly fills size - 1
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so a failure text cannot be matched by a line from an
        // earlier row.
        PeriphLogCapture log;
        char out[64];
        // Filled with non-zero bytes, so a missing terminator would show up in the comparison.
        memset(out, 'x', sizeof(out));
        // Passes the size of the row, not the real 64 bytes, to reach the limits without a smaller
        // buffer.
        EXPECT_EQ(c.ok, MOXOsapiLibrary_getFullSharedLibraryName(out, c.size, c.name, 1));
        if (c.ok)
            EXPECT_STREQ(c.expected, out);
        else
            EXPECT_TRUE(log.contains(c.expected));
    }
}

TEST(Library, ExtensionGivenIsKeptWithWarning) {
    PeriphLogCapture log;
    char out[64];
    ASSERT_EQ(1, MOXOsapiLibrary_getFullSharedLibraryName(out, sizeof(out), "libz.so", 0));
    EXPECT_STREQ("libz.so", out);
    EXPECT_TRUE(log.contains("library libz.so, extension specified by user."));
}

TEST(Library, OpensZlibAndFindsCompress2) {
    MOXOsapiLibraryHandle h = MOXOsapiLibrary_open("z", RTLD_NOW);
    ASSERT_NE(nullptr, h);
    void *fn = MOXOsapiLibrary_getSymbolAddress(h, "compress2");
    EXPECT_NE(nullptr, fn);
    // The loader hands out the same library under both entry points.
    MOXOsapiLibraryHandle h2 = MOXOsapiLibrary_openNoDebugModifier("z", RTLD_NOW);
    ASSERT_NE(nullptr, h2);
    EXPECT_EQ(fn, MOXOsapiLibrary_getSymbolAddress(h2, "compress2"));
    // The loader counts its references, so closing h2 leaves h usable for the look-up below.
    EXPECT_EQ(0, MOXOsapiLibrary_close(h2));

    // Starts only now, so that the count covers the failed look-up alone.
    PeriphLogCapture log;
    EXPECT_EQ(nullptr, MOXOsapiLibrary_getSymbolAddress(h, "noSuchSymbolHere"));
    EXPECT_EQ(1, log.count("!get symbol=noSuchSymbolHere"));
    EXPECT_EQ(0, MOXOsapiLibrary_close(h));
}

TEST(Library, MissingLibraryFailsLoudlyOrSilently) {
    {
        PeriphLogCapture log;
        EXPECT_EQ(nullptr, MOXOsapiLibrary_open("pavoNoSuchLibrary", RTLD_NOW));
        EXPECT_TRUE(log.contains("!open library=libpavoNoSuchLibrary.so: "));
    }
    {
        PeriphLogCapture log;
        // One name that the loader cannot find and one with nothing after the slash: both must
        // fail without a log line.
        EXPECT_EQ(nullptr, MOXOsapiLibrary_openEx("pavoNoSuchLibrary", RTLD_NOW, 1, 0));
        EXPECT_EQ(nullptr, MOXOsapiLibrary_openEx("bad/", RTLD_NOW, 1, 0));
        EXPECT_EQ(0, log.count(""));
    }
    EXPECT_EQ(1, MOXOsapiLibrary_isSharedLibrary());
    EXPECT_EQ(1, MOXOsapiLibrary_isDynamicLibraryLoadingSupported());
}

} // namespace
