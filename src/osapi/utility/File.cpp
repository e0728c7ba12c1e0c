// File helpers, private directories and recursive removal.
#include "osapi/osapi_file.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Longest line equals() compares at once.
constexpr int kEqualsLineMax = 4096;
// Longest line searchString() searches at once.
constexpr int kSearchLineMax = 1023;
// Bounds a path below a removed directory, and so the depth of the recursion.
constexpr size_t kSubPathSize = 512;
// The name part of a temporary directory.
constexpr size_t kTempNameSize = 512;

// Closes a stream on every way out; reports a failing close.
class StreamGuard {
  public:
    StreamGuard(FILE *stream, const char *path, const char *function)
        : stream_(stream), path_(path), function_(function) {}
    StreamGuard(const StreamGuard &) = delete;
    StreamGuard &operator=(const StreamGuard &) = delete;
    ~StreamGuard() { close(); }
    FILE *get() const { return stream_; }
    // False when the close failed (reported).
    bool close() {
        if (stream_ == nullptr)
            return true;
        int rc = fclose(stream_);
        stream_ = nullptr;
        if (rc != 0) {
            MOXOsapiUtility_reportFileErrnoI(function_, MOX_LOG_BIT_EXCEPTION,
                                             MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.id,
                                             MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.format, path_);
            return false;
        }
        return true;
    }

  private:
    FILE *stream_;
    const char *path_;
    const char *function_;
};

class StringGuard {
  public:
    StringGuard() = default;
    StringGuard(const StringGuard &) = delete;
    StringGuard &operator=(const StringGuard &) = delete;
    ~StringGuard() { MOXOsapiHeap_freeString(text); }
    char *release() {
        char *t = text;
        text = nullptr;
        return t;
    }
    char *text = nullptr;
};

// A directory may be reused only when it is a real one, ours, and closed to
// others: anything else could be a link or a directory another user controls.
bool isPrivateDirectory(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

#define reportFileError(templ, path)                                                               \
    MOXOsapiUtility_reportFileErrnoI(__func__, MOX_LOG_BIT_EXCEPTION, (templ).id, (templ).format,  \
                                     (path))
#define logFileFailure(templ, ...)                                                                 \
    MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_UTILITY,        \
                                   &(templ), __VA_ARGS__)

// The removal recurses in a helper; its lines name the exported operation.
#define logRemoveFailure(templ, ...)                                                               \
    do {                                                                                           \
        if (MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask,       \
                             MOX_LOG_BIT_EXCEPTION, MOX_OSAPI_SUBMODULE_MASK_UTILITY))             \
            MOXLogMessageParamString_printWithParams(                                              \
                MOX_LOG_PRINT_FORMAT_MASK_ALL, MOX_LOG_BIT_EXCEPTION, MODULE_OSAPI, __FILE__,      \
                __LINE__, kRemoveName, &(templ), __VA_ARGS__);                                     \
    } while (0)
#define reportRemoveError(templ, path)                                                             \
    MOXOsapiUtility_reportFileErrnoI(kRemoveName, MOX_LOG_BIT_EXCEPTION, (templ).id,               \
                                     (templ).format, (path))

namespace {

constexpr const char *kRemoveName = "MOXOsapiFile_removeFileOrDirectory";

// The path of the entry being removed, for the log lines. One buffer serves
// the whole recursion; its size bounds the depth. length is the real length,
// which may exceed the buffer for the top path (then no entry below fits).
struct RemovePath {
    char text[kSubPathSize];
    size_t length;
};

// Removes name (relative to the directory parentFd) and, when it is a
// directory, everything below it. No link is followed: O_NOFOLLOW refuses to
// open one, and unlinkat removes the link itself.
bool removeTreeAt(int parentFd, const char *name, RemovePath &path) {
    int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (errno != ENOTDIR && errno != ELOOP) {
            reportRemoveError(MOX_LOG_FAILED_TO_GET_TEMPLATE, path.text);
            return false;
        }
        if (unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) {
            logRemoveFailure(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "File: %s", path.text);
            return false;
        }
        return true;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        reportRemoveError(MOX_LOG_FAILED_TO_GET_TEMPLATE, path.text);
        close(fd);
        return false;
    }
    bool ok = true;
    const size_t length = path.length;
    for (struct dirent *entry = readdir(dir); ok && entry != nullptr; entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        const size_t nameLength = strlen(entry->d_name);
        if (length + 1 + nameLength >= sizeof path.text) {
            logRemoveFailure(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                             "Subpath for entry '%s' in folder '%s'", entry->d_name, path.text);
            closedir(dir);
            return false;
        }
        path.text[length] = '/';
        memcpy(path.text + length + 1, entry->d_name, nameLength + 1);
        path.length = length + 1 + nameLength;
        ok = removeTreeAt(dirfd(dir), entry->d_name, path);
        path.length = length;
        path.text[length] = '\0';
    }
    if (closedir(dir) != 0) {
        logRemoveFailure(MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE, "Directory: %s", path.text);
        return false;
    }
    if (!ok)
        return false;
    if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        logRemoveFailure(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Directory: %s", path.text);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void MOXOsapiUtility_reportFileErrnoI(const char *function, int level, int id, const char *text,
                                      const char *path) {
    const int error = errno;
    if (!MOXLog_isEnabled(MOXOsapiLog_g_instrumentationMask, MOXOsapiLog_g_submoduleMask, level,
                          MOX_OSAPI_SUBMODULE_MASK_UTILITY))
        return;
    const struct MOXLogMessage message = {id, text != nullptr ? text : ""};
    char scratch[64];
    MOXLogMessageParamString_printWithParams(
        MOX_LOG_PRINT_FORMAT_MASK_ALL, level, MODULE_OSAPI, __FILE__, __LINE__,
        function != nullptr ? function : "", &message, "%s with error code %d (%s) in %s",
        path != nullptr ? path : "(null)", error,
        MOXOsapiUtility_getErrorString(scratch, sizeof scratch, error),
        function != nullptr ? function : "");
    errno = error;
}

FILE *MOXOsapiFile_open(const char *path, const char *mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(path, mode);
}

int MOXOsapiFile_close(FILE *stream) {
    return fclose(stream);
}

int MOXOsapiFile_getc(FILE *stream) {
    return getc(stream);
}

int MOXOsapiFile_putc(FILE *stream, int character) {
    return putc(character, stream);
}

int MOXOsapiFile_exists(const char *path) {
    FILE *f = MOXOsapiFile_open(path, "rb");
    if (f == nullptr)
        return 0;
    fclose(f);
    return 1;
}

int MOXOsapiFile_remove(const char *path) {
    return path != nullptr && remove(path) == 0;
}

int MOXOsapiFile_copyLineToBuffer(int *eof, int *length, char *buffer, int max, FILE *stream) {
    int stored = 0;
    if (buffer == nullptr || stream == nullptr || eof == nullptr || length == nullptr) {
        if (eof != nullptr)
            *eof = 1;
        if (length != nullptr)
            *length = 0;
        return 1;
    }
    while (stored < max) {
        int c = getc(stream);
        if (c == EOF) {
            *eof = 1;
            break;
        }
        if (c == '\r')
            continue;
        buffer[stored++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[stored] = '\0';
    *length = stored;
    return 1;
}

int MOXOsapiFile_equals(const char *path1, const char *path2) {
    if (!MOXOsapiFile_exists(path1) || !MOXOsapiFile_exists(path2))
        return 0;
    StringGuard line1, line2;
    if (!MOXOsapiHeap_allocateString(&line1.text, kEqualsLineMax) ||
        !MOXOsapiHeap_allocateString(&line2.text, kEqualsLineMax))
        return 0;
    StreamGuard file1(MOXOsapiFile_open(path1, "rb"), path1, __func__);
    StreamGuard file2(MOXOsapiFile_open(path2, "rb"), path2, __func__);
    if (file1.get() == nullptr || file2.get() == nullptr)
        return 0;
    int eof = 0;
    while (!eof) {
        int length1 = 0, length2 = 0;
        MOXOsapiFile_copyLineToBuffer(&eof, &length1, line1.text, kEqualsLineMax, file1.get());
        MOXOsapiFile_copyLineToBuffer(&eof, &length2, line2.text, kEqualsLineMax, file2.get());
        if (length1 != length2 || memcmp(line1.text, line2.text, static_cast<size_t>(length1)) != 0)
            return 0;
    }
    return 1;
}

int MOXOsapiFile_copy(const char *destinationPath, const char *sourcePath) {
    StreamGuard source(MOXOsapiFile_open(sourcePath, "rb"), sourcePath, __func__);
    if (source.get() == nullptr) {
        reportFileError(MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE, sourcePath);
        return 0;
    }
    StreamGuard destination(MOXOsapiFile_open(destinationPath, "wb"), destinationPath, __func__);
    if (destination.get() == nullptr) {
        reportFileError(MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE, destinationPath);
        return 0;
    }
    bool ok = true;
    for (int c = getc(source.get()); c != EOF; c = getc(source.get())) {
        if (putc(c, destination.get()) == EOF) {
            logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Character from %s to %s", sourcePath,
                           destinationPath);
            ok = false;
            break;
        }
    }
    if (ok && ferror(source.get())) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Character from %s to %s", sourcePath,
                       destinationPath);
        ok = false;
    }
    // A failing close can lose buffered output: it fails the copy too.
    bool closed = source.close();
    closed = destination.close() && closed;
    return ok && closed;
}

int MOXOsapiFile_createDirectory(const char *path) {
    if (path == nullptr)
        return 0;
    if (mkdir(path, 0700) == 0)
        return 1;
    if (errno != EEXIST) {
        reportFileError(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, path);
        return 0;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        reportFileError(MOX_LOG_FAILED_TO_GET_TEMPLATE, path);
        return 0;
    }
    if (!isPrivateDirectory(st)) {
        logFileFailure(MOX_LOG_FAILED_TO_CREATE_TEMPLATE,
                       "Directory (path = %s): the existing entry is not a directory of this user "
                       "closed to other users",
                       path);
        return 0;
    }
    return 1;
}

int MOXOsapiFile_createOrGetTempDirectory(char *path, int pathSize, const char *prefix,
                                          const char *suffix, int usePid, int create) {
    if (path == nullptr || pathSize <= 0 || prefix == nullptr) {
        logFileFailure(MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "Temporary folder path or prefix");
        return 0;
    }
    // Each part is one path component: a '/' would place the folder elsewhere.
    if (strchr(prefix, '/') != nullptr || (suffix != nullptr && strchr(suffix, '/') != nullptr)) {
        logFileFailure(MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
                       "Temporary folder prefix or suffix contains '/' (prefix = %s, suffix = %s)",
                       prefix, suffix != nullptr ? suffix : "");
        return 0;
    }
    char name[kTempNameSize];
    const unsigned int nameMax = kTempNameSize - 1;
    if (MOXOsapiUtility_snprintf(name, sizeof name, "%s", prefix) < 0) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Temporary folder prefix");
        return 0;
    }
    if (MOXOsapiUtility_strncat(name, nameMax, "_", 1) == nullptr) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Temporary folder separator");
        return 0;
    }
    size_t used = strlen(name);
    if (usePid) {
        if (MOXOsapiUtility_snprintf(name + used, sizeof name - used, "%llu",
                                     static_cast<unsigned long long>(getpid())) < 0) {
            logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Temporary folder process Id");
            return 0;
        }
    } else if (MOXOsapiUtility_snprintf(name + used, sizeof name - used, "%ld",
                                        static_cast<long>(time(nullptr))) < 0) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Temporary folder timestamp");
        return 0;
    }
    if (suffix != nullptr) {
        if (MOXOsapiUtility_strncat(name, nameMax, "_", 1) == nullptr) {
            logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                           "Concatenate temporary folder separator");
            return 0;
        }
        if (MOXOsapiUtility_strncat(name, nameMax, suffix, nameMax) == nullptr) {
            logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Concatenate temporary folder suffix");
            return 0;
        }
    }
    if (MOXOsapiUtility_snprintf(path, static_cast<size_t>(pathSize), "/tmp/") < 0) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Unix temporary folder");
        return 0;
    }
    if (MOXOsapiUtility_strncat(path, static_cast<unsigned int>(pathSize - 1), name, nameMax) ==
        nullptr) {
        logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                       "Concatenate temporary folder and subfolder name");
        return 0;
    }
    if (create && !MOXOsapiFile_createDirectory(path)) {
        logFileFailure(MOX_LOG_FAILED_TO_CREATE_TEMPLATE, "Temporary directory (path = %s)", path);
        return 0;
    }
    return 1;
}

int MOXOsapiFile_removeFileOrDirectory(const char *path) {
    if (path == nullptr)
        return 0;
    // A trailing '/' makes the kernel resolve a final link: drop it, so that a
    // link is removed and its target left alone.
    size_t length = strlen(path);
    while (length > 1 && path[length - 1] == '/')
        --length;
    char name[PATH_MAX];
    if (length >= sizeof name) {
        logFileFailure(MOX_LOG_FAILED_TO_DELETE_TEMPLATE, "Path too long: %s", path);
        return 0;
    }
    memcpy(name, path, length);
    name[length] = '\0';
    RemovePath display;
    MOXOsapiUtility_strncpy(display.text, sizeof display.text - 1, name, sizeof display.text);
    display.length = length;
    return removeTreeAt(AT_FDCWD, name, display) ? 1 : 0;
}

int MOXOsapiFile_searchString(FILE *stream, const char *text) {
    if (stream == nullptr)
        return 0;
    if (text == nullptr) {
        rewind(stream);
        return 0;
    }
    char line[kSearchLineMax + 1];
    int eof = 0;
    while (!eof) {
        int length = 0;
        if (!MOXOsapiFile_copyLineToBuffer(&eof, &length, line, kSearchLineMax, stream) ||
            ferror(stream)) {
            logFileFailure(MOX_LOG_FAILED_TO_COPY_TEMPLATE, "Line to buffer");
            break;
        }
        // A line may hold NUL bytes: search each segment.
        for (const char *segment = line; segment < line + length; segment += strlen(segment) + 1) {
            if (strstr(segment, text) != nullptr) {
                rewind(stream);
                return 1;
            }
        }
    }
    rewind(stream);
    return 0;
}

int MOXOsapiFile_getTimestamps(const char *path, struct MOXNtpTime *access,
                               struct MOXNtpTime *modification, struct MOXNtpTime *statusChange) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    if (access != nullptr)
        MOXNtpTime_packFromNanosec(*access, st.st_atim.tv_sec, st.st_atim.tv_nsec);
    if (modification != nullptr)
        MOXNtpTime_packFromNanosec(*modification, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (statusChange != nullptr)
        MOXNtpTime_packFromNanosec(*statusChange, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    return 1;
}

char *MOXOsapiFile_readFile(const char *path) {
    StreamGuard file(MOXOsapiFile_open(path, "rb"), path, __func__);
    if (file.get() == nullptr) {
        reportFileError(MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE, path);
        return nullptr;
    }
    if (fseek(file.get(), 0, SEEK_END) != 0) {
        logFileFailure(MOX_LOG_FAILURE_TEMPLATE, "Could not seek end of file %s", path);
        return nullptr;
    }
    long end = ftell(file.get());
    if (end < 0) {
        logFileFailure(MOX_LOG_FAILURE_TEMPLATE, "Could not get size of file %s", path);
        return nullptr;
    }
    if (fseek(file.get(), 0, SEEK_SET) != 0) {
        logFileFailure(MOX_LOG_FAILURE_TEMPLATE, "Could not seek start of file %s", path);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(end);
    StringGuard content;
    if (!MOXOsapiHeap_allocateString(&content.text, size)) {
        logFileFailure(MOX_LOG_FAILED_TO_ALLOCATE_TEMPLATE,
                       "String to store file content: file = %s (size = %zu)", path, size);
        return nullptr;
    }
    size_t read = fread(content.text, 1, size, file.get());
    if (read != size) {
        if (feof(file.get()))
            logFileFailure(MOX_LOG_FAILURE_TEMPLATE, "eof found reading file %s", path);
        else if (int error = ferror(file.get()); error != 0)
            logFileFailure(MOX_LOG_FAILURE_TEMPLATE, "error %d reading file %s", error, path);
        else
            logFileFailure(MOX_LOG_FAILURE_TEMPLATE,
                           "error reading file %s, expected %zu bytes, read %zu bytes", path, size,
                           read);
        return nullptr;
    }
    content.text[size] = '\0';
    return content.release();
}

} // extern "C"
