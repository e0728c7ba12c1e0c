// Run-time loading of shared libraries through the dynamic loader.
#include "osapi/osapi_library.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>

#define LIBRARY_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_LIBRARY

namespace {

// Room in front of the name for the directory rewrite, "lib" and ".so".
constexpr size_t kNameReserve = 129;

unsigned int boundOf(size_t size) {
    return size - 1 > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(size - 1);
}

// Appends part to out within size - 1 characters; logs what did not fit.
bool appendPart(char *out, size_t size, const char *part, const char *what, bool log) {
    size_t used = strlen(out);
    size_t available = size - 1 - used;
    size_t needed = strlen(part);
    if (needed > available || MOXOsapiUtility_strcat(out, boundOf(size), part) == nullptr) {
        if (log)
            MOXOsapiLog_messageParamString(
                MOX_LOG_BIT_EXCEPTION, LIBRARY_SUBMODULE, &MOX_LOG_FAILED_TO_ADD_TEMPLATE,
                "%s. Available space %zu < %zu\n", what, available, needed);
        return false;
    }
    return true;
}

#define LOG_IF(log, ...)                                                                           \
    do {                                                                                           \
        if (log)                                                                                   \
            MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, LIBRARY_SUBMODULE, __VA_ARGS__); \
    } while (0)

int buildFileName(char *out, size_t size, const char *name, bool log) {
    size_t length = name != nullptr ? strlen(name) : 0;
    if (length == 0 || length > 2147483647u) {
        LOG_IF(log, &MOX_LOG_FAILURE_TEMPLATE,
               "libraryNameLength = %zu is out of range. Range: [%d, %d].\n", length, 1,
               2147483647);
        return 0;
    }
    if (out == nullptr || size == 0)
        return 0;
    const char *base = name;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            base = p + 1;
    }
    if (*base == '\0') {
        LOG_IF(log, &MOX_LOG_FAILURE_TEMPLATE, "invalid library name: %s", name);
        return 0;
    }
    if (length > size - 1) {
        LOG_IF(log, &MOX_LOG_FAILED_TO_COPY_TEMPLATE,
               "Whole library name. Available space %zu < %zu\n", size - 1, length);
        return 0;
    }
    memcpy(out, name, length + 1);
    if (strstr(name, ".so") != nullptr) {
        if (log)
            MOXOsapiLog_warn(LIBRARY_SUBMODULE, &MOX_OSAPI_LIBRARY_LOG_EXTENSION_SPECIFIED_s, name);
        return 1;
    }
    out[base - name] = '\0';
    return appendPart(out, size, "lib", "Lib prefix", log) &&
                   appendPart(out, size, base, "LIbrary base name", log) &&
                   appendPart(out, size, ".so", "Dylib file extension", log)
               ? 1
               : 0;
}

} // namespace

extern "C" {

int MOXOsapiLibrary_getFullSharedLibraryName(char *out, size_t size, const char *name,
                                             int32_t /*debugModifier*/) {
    return buildFileName(out, size, name, true);
}

MOXOsapiLibraryHandle MOXOsapiLibrary_openEx(const char *name, int32_t mode,
                                             int32_t /*debugModifier*/, int32_t logFailures) {
    size_t length = name != nullptr ? strlen(name) : 0;
    size_t bufferLength = length + kNameReserve;
    char *fileName = nullptr;
    if (!MOXOsapiHeap_allocateString(&fileName, bufferLength)) {
        if (logFailures) {
            MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, LIBRARY_SUBMODULE,
                                           &MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                                           "string of %zu characters\n", bufferLength);
        }
        return nullptr;
    }
    MOXOsapiLibraryHandle handle = nullptr;
    if (!buildFileName(fileName, bufferLength + 1, name, logFailures != 0)) {
        if (logFailures) {
            MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, LIBRARY_SUBMODULE,
                                           &MOX_LOG_FAILED_TO_GET_TEMPLATE,
                                           "full shared library name");
        }
    } else {
        handle = dlopen(fileName, mode);
        if (handle == nullptr && logFailures) {
            const char *error = dlerror();
            MOXOsapiLog_exception(LIBRARY_SUBMODULE, &MOX_OSAPI_LIBRARY_LOG_FAILURE_OPEN_LIBRARY_ss,
                                  fileName, error != nullptr ? error : "");
        }
    }
    MOXOsapiHeap_freeString(fileName);
    return handle;
}

MOXOsapiLibraryHandle MOXOsapiLibrary_open(const char *name, int32_t mode) {
    return MOXOsapiLibrary_openEx(name, mode, 1, 1);
}

MOXOsapiLibraryHandle MOXOsapiLibrary_openNoDebugModifier(const char *name, int32_t mode) {
    return MOXOsapiLibrary_openEx(name, mode, 0, 1);
}

void *MOXOsapiLibrary_getSymbolAddress(MOXOsapiLibraryHandle handle, const char *symbol) {
    void *address = handle != nullptr && symbol != nullptr ? dlsym(handle, symbol) : nullptr;
    if (address == nullptr) {
        MOXOsapiLog_exception(LIBRARY_SUBMODULE, &MOX_OSAPI_LIBRARY_LOG_FAILURE_GET_SYMBOL_s,
                              symbol != nullptr ? symbol : "(null)");
    }
    return address;
}

int MOXOsapiLibrary_close(MOXOsapiLibraryHandle handle) {
    int result = handle != nullptr ? dlclose(handle) : -1;
    if (result != 0)
        MOXOsapiLog_exception(LIBRARY_SUBMODULE, &MOX_OSAPI_LIBRARY_LOG_FAILURE_CLOSE_LIBRARY);
    return result;
}

int MOXOsapiLibrary_isSharedLibrary(void) {
    return 1;
}

int MOXOsapiLibrary_isDynamicLibraryLoadingSupported(void) {
    return 1;
}

} // extern "C"
