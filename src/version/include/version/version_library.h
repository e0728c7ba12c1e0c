/* version/version_library.h: which build of the core library is loaded. */
#ifndef version_library_h
#define version_library_h
#include "log/log_export.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The core version: major, minor, release, revision. */
struct VERSLibraryVersion {
    int32_t major;
    int32_t minor;
    int32_t release;
    int32_t revision;
};

#define VERS_CORE_VERSION_MAJOR 7
#define VERS_CORE_VERSION_MINOR 3
#define VERS_CORE_VERSION_RELEASE 1
#define VERS_CORE_VERSION_REVISION 0

/* The process-wide version record, filled on first use; never NULL. */
PAVO_EXPORT const struct VERSLibraryVersion *VERSLibraryVersion_getCoreVersion(void);
/* "PAVOCORE_BUILD_7.3.1.0_20251016T000000Z_MOX_REL" */
PAVO_EXPORT const char *VERSLibraryVersion_getBuildNumberString(void);
/* "pavocore7.3.1.0" */
PAVO_EXPORT const char *VERSLibraryVersion_coreVersionToString(void);

PAVO_END_C_DECLS
#endif
