// Process-environment helpers: settings from variables or files, the
// executable's own path, search-path look-up and path normalisation.
#include "osapi/osapi_environment.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"
#include "osapi/osapi_process.h"
#include "osapi/osapi_time.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

// Reads settings from a file or an environment variable, changes variables, and works out paths
// and time stamps for the running executable. Results go into buffers that the caller owns, and
// most functions report success as 1 and failure as 0, often with a log message. The setting
// reader tries the file first and turns to the variable only if the file cannot be opened. The
// path functions either ask the system for a real path and cut it down to its directory, or work
// on the text alone by walking its tokens between slashes. Apart from the process environment
// itself no state is kept between calls.
#define ENV_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_UTILITY

#define ENV_LOG_PARAM(level, templ, ...)                                                           \
    MOXOsapiLog_messageParamString(level, ENV_SUBMODULE, &(templ), __VA_ARGS__)

namespace {

constexpr size_t kReadChunk = 511;
// Longest variable name that envVarSet accepts, without the terminator.
constexpr size_t kNameMax = 512;
// Path entries that normalizePath can hold at one time, not counting its base entry.
constexpr int kMaxPathEntries = 127;
// createTempDirectory has no size parameter and relies on its caller providing this many bytes.
constexpr size_t kTempPathSize = 256;
constexpr size_t kDeletePathMax = 280;
constexpr size_t kSelfPathSize = 1024;

// Turns a buffer size into the largest text length, as an unsigned int: 256 gives 255, and sizes
// beyond its range are capped. The size must not be 0, which would wrap around; callers check that
// first.
unsigned int boundOf(size_t size) {
    return size - 1 > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(size - 1);
}

bool isBlank(int c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// The filtered content of an open file; NULL after a read error.
char *readFiltered(char *buffer, size_t size, FILE *file, const char *path, char separator,
                   char comment) {
    // The stored text stays within both the buffer and the item limit, leaving room for the
    // terminator.
    size_t limit = size - 1;
    if (limit > MOX_OSAPI_ENV_VAR_OR_FILE_MAX_ITEM_CHARACTERS)
        limit = MOX_OSAPI_ENV_VAR_OR_FILE_MAX_ITEM_CHARACTERS;
    size_t stored = 0;
    bool inComment = false;
    // Starts false although leading separators are dropped too; the test on stored takes care of
    // those.
    bool lastIsSeparator = false;
    bool full = false;
    unsigned char chunk[kReadChunk];
    while (!full) {
        size_t n = fread(chunk, 1, sizeof chunk, file);
        if (n == 0) {
            if (ferror(file))
                MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds,
                                      ferror(file), path);
            break;
        }
        for (size_t i = 0; i < n && !full; ++i) {
            int c = chunk[i];
            // With ',' as separator and '#' as comment sign, "a, b #x", a line feed and "c" become
            // "a,b,c". A comment may start anywhere in a line, even within a word.
            if (inComment) {
                if (c != '\n')
                    continue;
                // The line feed that ends a comment is not skipped but handled as a blank below,
                // so the words before and after the comment stay apart.
                inComment = false;
            } else if (c == static_cast<unsigned char>(comment)) {
                inComment = true;
                continue;
            }
            // The byte was read as unsigned, so separator and comment are converted likewise;
            // otherwise values above 127 would not match where char is signed.
            bool isSeparator = c == static_cast<unsigned char>(separator) || isBlank(c);
            // Leading separators and all but the first of a run are dropped, so the result has no
            // empty items.
            if (isSeparator && (stored == 0 || lastIsSeparator))
                continue;
            if (stored == limit) {
                // A separator here would be the trailing one, dropped anyway.
                if (isSeparator)
                    continue;
                MOXOsapiLog_warn(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd, path,
                                 static_cast<int>(limit));
                full = true;
                break;
            }
            buffer[stored++] = isSeparator ? separator : static_cast<char>(c);
            lastIsSeparator = isSeparator;
        }
    }
    if (ferror(file)) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_ERROR_FILE_READ_ds, -1, path);
        return nullptr;
    }
    // Runs were already reduced to one, so removing a single character is enough. It also applies
    // after a cut: with a limit of 2, "a bc" is stored as "a" and a separator, and ends as "a".
    if (lastIsSeparator)
        --stored;
    buffer[stored] = '\0';
    return buffer;
}

// The text of errno for log lines.
const char *errorText(char *buffer, int size, int error) {
    return MOXOsapiUtility_getErrorString(buffer, size, error);
}

// Writes a time stamp taken from the executable file's own status, not from the process; returns 0
// when the file or the time cannot be read.
int formatTimestamp(char *buffer, size_t size, bool creation) {
    // With a four-digit year and a two-digit day the text has 20 characters, so 21 bytes are the
    // least that can hold it and the terminator.
    if (buffer == nullptr || size <= 20)
        return 0;
    char self[kSelfPathSize];
    struct stat st;
    if (!MOXOsapiUtility_getSelfFullpath(self, sizeof self) || stat(self, &st) != 0)
        return 0;
    time_t t = creation ? st.st_ctime : st.st_atime;
    struct tm local;
    if (MOXOsapiUtility_localtime(&t, &local) == nullptr) {
        // Saved at once, because later calls may change errno before the message is built.
        int error = errno;
        char text[128];
        ENV_LOG_PARAM(MOX_LOG_BIT_EXCEPTION, MOX_LOG_OS_FAILURE_TEMPLATE,
                      creation ? "localtime(st_ctime) failed with error %#X (%s)"
                               : "localtime(st_atime) failed with error %#X (%s)",
                      static_cast<unsigned int>(error), errorText(text, sizeof text, error));
        return 0;
    }
    int n = snprintf(buffer, size, "%02d-%02d-%d %02d:%02d:%02dZ", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        ENV_LOG_PARAM(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                      "Buffer too small for date string");
        return 0;
    }
    return 1;
}

// Cuts out just behind the last '/' (empty when there is none).
void cutBehindLastSlash(char *path) {
    char *slash = strrchr(path, '/');
    if (slash != nullptr)
        slash[1] = '\0';
    else
        path[0] = '\0';
}

// A piece of the caller's path. The text is not terminated, so length must be used, and it stays
// valid only as long as that path.
struct Segment {
    const char *text;
    int length;
};

bool segmentIs(const Segment &s, const char *text) {
    // Comparing lengths first keeps a longer name such as "..a" from matching "..".
    return static_cast<size_t>(s.length) == strlen(text) && strncmp(s.text, text, s.length) == 0;
}

} // namespace

extern "C" {

// Returns buffer on success and NULL if no setting was found. One of name and path may be NULL.
// Blank, separator and comment handling applies to file content only; a variable's value is copied
// as it is.
char *MOXOsapi_envVarOrFileGet(char *buffer, size_t size, const char *name, const char *path,
                               char separator, char comment) {
    if (buffer == nullptr || size < MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE ||
        (name == nullptr && path == nullptr)) {
        MOXOsapiLog_fatal(ENV_SUBMODULE, &MOX_LOG_PRECONDITION_FAILURE);
        return nullptr;
    }
    if (path != nullptr) {
        FILE *file = fopen(path, "rb");
        if (file != nullptr) {
            MOXOsapiLog_local(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_USING_FILE_s, path);
            char *result = readFiltered(buffer, size, file, path, separator, comment);
            fclose(file);
            // A file that could be opened decides the outcome: an empty one gives an empty string
            // and a read error gives NULL, and in neither case is the variable consulted.
            return result;
        }
        ENV_LOG_PARAM(MOX_LOG_BIT_LOCAL, MOX_LOG_FAILED_TO_FIND_TEMPLATE, "File %s.\n", path);
    }
    if (name == nullptr)
        return nullptr;
    const char *value = getenv(name);
    if (value == nullptr) {
        if (path != nullptr)
            ENV_LOG_PARAM(MOX_LOG_BIT_LOCAL, MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                          "File %s and environment variable %s.\n", path, name);
        else
            ENV_LOG_PARAM(MOX_LOG_BIT_LOCAL, MOX_LOG_FAILED_TO_FIND_TEMPLATE,
                          "Environment variable %s.\n", name);
        return nullptr;
    }
    ENV_LOG_PARAM(MOX_LOG_BIT_LOCAL, MOX_LOG_USE_OF_TEMPLATE, "Environment variable %s.\n", name);
    size_t length = strlen(value);
    // A value that is too long is cut to size - 1 characters and logged, yet still returned as a
    // success.
    if (length >= size) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_ENV_VAR_TOO_LONG_sd, name,
                              static_cast<int>(size - 1));
        length = size - 1;
    }
    memcpy(buffer, value, length);
    buffer[length] = '\0';
    return buffer;
}

int MOXOsapi_isEnvVarSetSupported(void) {
    return 1;
}

// Takes "NAME=value" and replaces an existing variable. The split is at the first '=', so "A=b=c"
// sets A to "b=c".
int MOXOsapi_envVarSet(const char *text) {
    if (text == nullptr)
        return 0;
    // Looks at no more than 513 characters, so a '=' is found at index 512 at the latest and the
    // name plus terminator always fits the array below.
    const void *equals = memchr(text, '=', strnlen(text, kNameMax + 1));
    if (equals != nullptr) {
        size_t nameLength = static_cast<size_t>(static_cast<const char *>(equals) - text);
        char name[kNameMax + 1];
        memcpy(name, text, nameLength);
        name[nameLength] = '\0';
        // An empty name, as in "=x", is refused by setenv and ends in the log message below.
        // setenv copies both strings, so the local array may go out of scope.
        if (setenv(name, static_cast<const char *>(equals) + 1, 1) == 0)
            return 1;
    }
    MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_FAILURE_SETTING_ENV_VAR_s, text);
    return 0;
}

// Removing a variable that is not set counts as success, as unsetenv reports no error for it.
int MOXOsapi_envVarUnset(const char *name) {
    if (name == nullptr || strchr(name, '=') != nullptr) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_INVALID_s, "environment variable format");
        return 0;
    }
    if (unsetenv(name) != 0) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "unsetenv");
        return 0;
    }
    return 1;
}

// Takes the name from the USER variable, not from the user database; buffer is left empty when it
// is not set.
int MOXOsapiUtility_getUsername(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    const char *user = getenv("USER");
    if (user == nullptr)
        return 0;
    return MOXOsapiUtility_strcpy(buffer, boundOf(size), user) != nullptr ? 1 : 0;
}

// Gives a fixed platform name and returns 1 even when there is no buffer to write to.
int MOXOsapiUtility_getTarget(char *buffer, size_t size) {
    if (buffer != nullptr && size > 0) {
        buffer[0] = '\0';
        MOXOsapiUtility_strcpy(buffer, boundOf(size), "x86_64Linux");
    }
    return 1;
}

int MOXOsapiUtility_getSelfFullpath(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    // The link text comes without a terminator. With a size of 1024, paths up to 1022 characters
    // are accepted; one of 1023 returns 0, though the text remains in buffer.
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n < 0)
        return 0;
    buffer[n] = '\0';
    // A link that fills the room may have been cut: not a usable path.
    return static_cast<size_t>(n) < size - 1 ? 1 : 0;
}

// Gives the directory with its final slash, so that a file name can be appended: "/usr/bin/app"
// gives "/usr/bin/". On failure buffer holds "." without a slash and the result is 0.
int MOXOsapiUtility_getSelfDirectoryPath(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    if (!MOXOsapiUtility_getSelfFullpath(buffer, size)) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_GET_FAILURE_s, "self executable full path");
        MOXOsapiUtility_strcpy(buffer, boundOf(size), ".");
        return 0;
    }
    cutBehindLastSlash(buffer);
    return 1;
}

char *MOXOsapiUtility_getCurrentDirectory(char *buffer, size_t size) {
    return getcwd(buffer, size);
}

// Finds the directory that holds file and writes it with a final slash; the file name is not part
// of the result. The name is tried as given first, relative to the current directory, and then in
// each entry of PATH.
int MOXOsapiUtility_getExecutablePath(char *out, size_t size, const char *file) {
    if (out == nullptr || size == 0 || file == nullptr)
        return 0;
    out[0] = '\0';
    if (MOXOsapiFile_exists(file)) {
        if (strlen(file) >= size) {
            MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_FILE_TOO_LONG_sd, file,
                                  static_cast<int>(size));
            return 0;
        }
        memcpy(out, file, strlen(file) + 1);
        char *last = nullptr;
        // Cuts behind the last slash or backslash: "bin/tool" gives "bin/", while a plain "tool"
        // in the current directory gives an empty string with result 1.
        for (char *p = out; *p != '\0'; ++p)
            if (*p == '/' || *p == '\\')
                last = p;
        if (last != nullptr)
            last[1] = '\0';
        else
            out[0] = '\0';
        return 1;
    }
    const char *searchPath = getenv("PATH");
    if (searchPath == nullptr)
        searchPath = getenv("Path");
    if (searchPath == nullptr)
        return 0;
    char *copy = nullptr;
    if (!MOXOsapiHeap_allocateString(&copy, strlen(searchPath))) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_CREATION_FAILURE_s,
                              "Path environment variable");
        return 0;
    }
    // The tokenizer works on a private copy, so the string held by the environment is not changed.
    memcpy(copy, searchPath, strlen(searchPath) + 1);
    // -1 means still searching, 0 found but not storable, 1 found; the loop goes on only while it
    // is negative.
    int result = -1;
    char *rest = nullptr;
    for (char *dir = MOXOsapiUtility_strToken(copy, ":", &rest); dir != nullptr && result < 0;
         dir = MOXOsapiUtility_strToken(nullptr, ":", &rest)) {
        // out serves as work space for the candidate path. One that does not fit is logged and
        // skipped, and the search goes on with the next entry.
        int n = snprintf(out, size, "%s/%s", dir, file);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            ENV_LOG_PARAM(MOX_LOG_BIT_WARN, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                          "File '%s/%s' longer than %d item characters.", dir, file,
                          static_cast<int>(size - 1));
            continue;
        }
        if (!MOXOsapiFile_exists(out))
            continue;
        size_t length = strlen(dir);
        bool slashed = length > 0 && (dir[length - 1] == '/' || dir[length - 1] == '\\');
        if (length + (slashed ? 0 : 1) > size - 1) {
            ENV_LOG_PARAM(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                          "envPathToken '%s' longer than %d.", dir, static_cast<int>(size - 1));
            result = 0;
            break;
        }
        // The candidate is overwritten by its directory alone: for "/usr/bin" and "ls", out
        // changes from "/usr/bin/ls" to "/usr/bin/".
        memcpy(out, dir, length);
        if (!slashed)
            out[length++] = '/';
        out[length] = '\0';
        result = 1;
    }
    // Freed only after the loop, because each dir points into this copy.
    MOXOsapiHeap_freeString(copy);
    if (result < 0) {
        out[0] = '\0';
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_FILE_NOT_FOUND_s, file);
        return 0;
    }
    if (result == 0)
        out[0] = '\0';
    return result;
}

int MOXOsapiUtility_isGetFilePathSupported(void) {
    return 1;
}

// Writes the directory of path after resolving links and dots, with a final slash. The path must
// exist, since realpath fails otherwise. For a directory it gives the parent: "/usr/lib" gives
// "/usr/" if no links are involved.
int MOXOsapiUtility_getFilePath(char *out, size_t size, const char *path) {
    if (out == nullptr || size == 0 || path == nullptr)
        return 0;
    // realpath needs room for PATH_MAX bytes and is given no size, so the result goes here first
    // and is then checked against the caller's buffer.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        char text[128];
        ENV_LOG_PARAM(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_GET_TEMPLATE,
                      "file '%s' full path: %s.", path, errorText(text, sizeof text, errno));
        return 0;
    }
    out[0] = '\0';
    if (strlen(resolved) > size - 1 ||
        MOXOsapiUtility_strcpy(out, boundOf(size), resolved) == nullptr) {
        ENV_LOG_PARAM(MOX_LOG_BIT_EXCEPTION, MOX_LOG_FAILED_TO_COPY_TEMPLATE,
                      "full path '%s' too long.", resolved);
        return 0;
    }
    cutBehindLastSlash(out);
    return 1;
}

// Measures the token at path up to the next '/' and returns the start of the one after it, or NULL
// after the last. For "a/b" the length is 1 and the result points at "b". A slash at the end is
// followed by one more, empty token.
const char *MOXOsapiUtility_getNextPathToken(int *length, const char *path) {
    if (path == nullptr) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    const char *slash = strchr(path, '/');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - path) : strlen(path);
    if (length != nullptr)
        *length = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    return slash != nullptr ? slash + 1 : nullptr;
}

// Counts empty tokens too: "/a/b" has 3 and an empty string has 1.
int MOXOsapiUtility_getTokenCount(const char *path) {
    if (path == nullptr)
        return 0;
    int count = 1;
    for (const char *p = MOXOsapiUtility_getNextPathToken(nullptr, path); p != nullptr;
         p = MOXOsapiUtility_getNextPathToken(nullptr, p))
        ++count;
    return count;
}

// Removes empty, "." and ".." segments by text alone, without looking at the file system, so links
// are not considered. "a/./b/../c" gives "a/c", "/../a" gives "/a", "a/../.." gives ".." and
// "a/.." gives an empty string. path and out must not overlap, because out is cleared before path
// is read.
int MOXOsapiUtility_normalizePath(char *out, size_t size, const char *path) {
    if (out == nullptr || size == 0 || path == nullptr)
        return 0;
    if (strlen(path) >= size) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "originalPath too long");
        return 0;
    }
    out[0] = '\0';
    if (path[0] == '\0')
        return 1;
    // Entry 0 is the base "..", so that leading ".." segments are kept.
    Segment stack[kMaxPathEntries + 1];
    int top = 0;
    stack[0] = {"..", 2};
    bool first = true;
    // first is cleared in the loop header so that the continue statements below pass through it as
    // well.
    for (const char *p = path; p != nullptr; first = false) {
        Segment s{p, 0};
        p = MOXOsapiUtility_getNextPathToken(&s.length, p);
        bool push = false;
        if (s.length == 0 || segmentIs(s, ".")) {
            // An empty or "." segment matters only at the start, where it means the root or a path
            // written like "./a"; elsewhere it is dropped, so "a//b" becomes "a/b".
            push = first;
        } else if (segmentIs(s, "..")) {
            // Empty segments are pushed only as the first one, so an entry of length 0 is always
            // the root.
            if (top > 0 && stack[top].length == 0)
                continue; // above the root is the root
            // There is no name to cancel here, so the ".." is kept. As the base entry is itself
            // "..", it is never popped and top cannot fall below 0.
            if (segmentIs(stack[top], "..") || segmentIs(stack[top], "."))
                push = true;
            else
                --top;
        } else {
            push = true;
        }
        if (!push)
            continue;
        // The limit applies to entries held at once, not to the segments in the path, as cancelled
        // ones free their place.
        if (top == kMaxPathEntries) {
            MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "originalPath too long");
            out[0] = '\0';
            return 0;
        }
        stack[++top] = s;
    }
    size_t used = 0;
    // Starts at 1 because the base entry only steers the ".." handling and is not written.
    for (int i = 1; i <= top; ++i) {
        bool root = i == 1 && stack[i].length == 0;
        size_t need = static_cast<size_t>(stack[i].length) + (i > 1 ? 1 : 0) + (root ? 1 : 0);
        if (used + need >= size) {
            MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "originalPath too long");
            out[0] = '\0';
            return 0;
        }
        // The root is written as "/"; the separator after it is that slash.
        if (i > 1 && !(i == 2 && stack[1].length == 0))
            out[used++] = '/';
        // Copied by length, since the text runs on into the rest of the original path.
        memcpy(out + used, stack[i].text, static_cast<size_t>(stack[i].length));
        used += static_cast<size_t>(stack[i].length);
        if (root)
            out[used++] = '/';
    }
    out[used] = '\0';
    return 1;
}

int MOXOsapiUtility_getExecutionTimestamp(char *buffer, size_t size) {
    return formatTimestamp(buffer, size, false);
}

int MOXOsapiUtility_getCreationTimestamp(char *buffer, size_t size) {
    return formatTimestamp(buffer, size, true);
}

// path must have room for kTempPathSize bytes. The name depends on the process id alone, for
// example "/tmp/dds_1234", so repeated calls in one process give the same directory.
int MOXOsapiUtility_createTempDirectory(char *path) {
    if (path == nullptr)
        return 0;
    int n = snprintf(path, kTempPathSize, "/tmp/dds_%d", static_cast<int>(MOXOsapiProcess_getId()));
    if (n < 0 || static_cast<size_t>(n) >= kTempPathSize) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "path too long");
        return 0;
    }
    // Private to this user: an existing entry is accepted only when it is a
    // real directory of this user that others cannot write.
    errno = 0;
    if (!MOXOsapiFile_createDirectory(path)) {
        char text[128];
        // errno was cleared before the call, so 0 here means a failure without a system error; it
        // shares its text with EEXIST.
        int error = errno;
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_ss, "mkdir failed",
                              error == EEXIST || error == 0
                                  ? "existing entry is not a private directory"
                                  : errorText(text, sizeof text, error));
        return 0;
    }
    return 1;
}

// Paths of up to 280 characters are accepted and longer ones refused with a log message; NULL
// gives 0 without one. The removal itself, and its result, are those of removeFileOrDirectory.
int MOXOsapiUtility_deleteDirectory(const char *path) {
    if (path == nullptr)
        return 0;
    if (strlen(path) > kDeletePathMax) {
        MOXOsapiLog_exception(ENV_SUBMODULE, &MOX_LOG_ANY_FAILURE_s, "path too long");
        return 0;
    }
    return MOXOsapiFile_removeFileOrDirectory(path);
}

} // extern "C"
