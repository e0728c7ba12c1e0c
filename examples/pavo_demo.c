/* Loads the core library with dlopen, resolves exported operations by name,
 * prints the library version and emits one log line through the log core. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

struct CoreVersion {
    int major, minor, release, revision;
};

typedef const struct CoreVersion *(*GetCoreVersionFn)(void);
typedef const char *(*GetTextFn)(void);
typedef int (*LogFreeFormatFn)(unsigned int, int, int, const char *, int, const char *,
                               const char *, ...);

static void *resolve(void *lib, const char *name) {
    void *sym = dlsym(lib, name);
    if (sym == NULL) {
        fprintf(stderr, "pavo_demo: %s is not exported: %s\n", name, dlerror());
        exit(1);
    }
    return sym;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "libpavocore.so";
    void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "pavo_demo: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    GetCoreVersionFn getCoreVersion =
        (GetCoreVersionFn)resolve(lib, "VERSLibraryVersion_getCoreVersion");
    GetTextFn toString = (GetTextFn)resolve(lib, "VERSLibraryVersion_coreVersionToString");
    GetTextFn buildNumber = (GetTextFn)resolve(lib, "VERSLibraryVersion_getBuildNumberString");
    LogFreeFormatFn logLine = (LogFreeFormatFn)resolve(lib, "MOXLogParamString_printWithParams");

    const struct CoreVersion *v = getCoreVersion();
    printf("core version %d.%d.%d.%d (%s, %s)\n", v->major, v->minor, v->release, v->revision,
           toString(), buildNumber());
    /* An error-level line: by default the function name, a colon and the text. */
    logLine(0xFFFFFFFFu, 0x02, 0x000000, __FILE__, __LINE__, "main",
            "hello from the log core of %s\n", toString());
    dlclose(lib);
    return 0;
}
