/* osapi/osapi_library.h: run-time loading of shared libraries. A library is
 * named by its base name ("odbc"), optionally behind a directory; the file
 * name "lib<name>.so" is built from it unless the name already contains
 * ".so". Names are only handed to the dynamic loader, never to a shell.
 * Failures are logged through the osapi module (library submodule). */
#ifndef osapi_library_h
#define osapi_library_h
#include "osapi/osapi_export.h"
#include <stddef.h>
#include <stdint.h>
PAVO_BEGIN_C_DECLS

/* The dynamic loader's handle, opaque to callers. */
typedef void *MOXOsapiLibraryHandle;

/* Opens the library with the dlopen mode (RTLD_NOW = 2, ...). The debug
 * modifier has no effect on this platform; with logFailures 0 nothing is
 * logged. Returns the handle or NULL. */
PAVO_EXPORT MOXOsapiLibraryHandle MOXOsapiLibrary_openEx(const char *name, int32_t mode,
                                                         int32_t debugModifier,
                                                         int32_t logFailures);
PAVO_EXPORT MOXOsapiLibraryHandle MOXOsapiLibrary_open(const char *name, int32_t mode);
PAVO_EXPORT MOXOsapiLibraryHandle MOXOsapiLibrary_openNoDebugModifier(const char *name,
                                                                      int32_t mode);
/* Writes the platform file name of name into out (size bytes): 1, or 0. */
PAVO_EXPORT int MOXOsapiLibrary_getFullSharedLibraryName(char *out, size_t size, const char *name,
                                                         int32_t debugModifier);
/* The symbol's address, or NULL (logged). */
PAVO_EXPORT void *MOXOsapiLibrary_getSymbolAddress(MOXOsapiLibraryHandle handle,
                                                   const char *symbol);
/* 0 on success, else the loader's non-zero result. */
PAVO_EXPORT int MOXOsapiLibrary_close(MOXOsapiLibraryHandle handle);
PAVO_EXPORT int MOXOsapiLibrary_isSharedLibrary(void);
PAVO_EXPORT int MOXOsapiLibrary_isDynamicLibraryLoadingSupported(void);

PAVO_END_C_DECLS
#endif
