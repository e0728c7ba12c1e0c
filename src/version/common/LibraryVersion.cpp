/*
 * Reports the core library's version as numbers, from a record filled on first request, and as two
 * fixed strings.
 */
#include "version/version_library.h"

namespace {
struct VERSLibraryVersion g_coreVersion = {0, 0, 0, 0};
}

extern "C" {

// A major of 0 marks the record as unfilled, which works because VERS_CORE_VERSION_MAJOR is 7, not
// 0.
const struct VERSLibraryVersion *VERSLibraryVersion_getCoreVersion(void) {
    // Concurrent first calls write the same values.
    if (g_coreVersion.major == 0) {
        g_coreVersion.minor = VERS_CORE_VERSION_MINOR;
        g_coreVersion.release = VERS_CORE_VERSION_RELEASE;
        g_coreVersion.revision = VERS_CORE_VERSION_REVISION;
        g_coreVersion.major = VERS_CORE_VERSION_MAJOR;
    }
    return &g_coreVersion;
}

const char *VERSLibraryVersion_getBuildNumberString(void) {
    return "PAVOCORE_BUILD_7.3.1.0_20251016T000000Z_MOX_REL";
}

const char *VERSLibraryVersion_coreVersionToString(void) {
    return "pavocore7.3.1.0";
}
}
