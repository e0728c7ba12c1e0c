// Settings read from a file or an environment variable, over arbitrary
// bytes: the first byte is the separator and the second the comment
// character; the rest is the file's content, then the variable's value. The
// filtered text must fit the buffer, never begin with a separator nor hold
// two in a row, and a variable must read back as it was set. Lines of the
// same content are copied out, searched, and paths made of it normalised.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "log/log_mask.h"
#include "osapi/osapi_environment.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_heap.h"

namespace {

// The content lives in a memory file, reopened by path on every read.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("envFile_fuzz", 0);
        if (fd < 0) {
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void fill(const uint8_t *data, size_t size) const {
        if (ftruncate(fd, 0) != 0 ||
            (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
            std::abort();
        }
    }
};

void checkFiltered(const char *text, size_t size, char separator, bool wholeText) {
    const size_t n = std::strlen(text);
    if (n >= size) {
        __builtin_trap();
    }
    if (separator == '\0' || n == 0) {
        return;
    }
    if (text[0] == separator || (wholeText && text[n - 1] == separator)) {
        __builtin_trap();
    }
    for (size_t i = 1; i < n; ++i) {
        if (text[i] == separator && text[i - 1] == separator) {
            __builtin_trap();
        }
    }
}

void readFile(const MemoryFile &file, const uint8_t *data, size_t size, char separator,
              char comment) {
    file.fill(data, size);
    const bool hasNul = std::memchr(data, 0, size) != nullptr;
    for (size_t capacity : {size_t{MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE}, size_t{5000}}) {
        std::vector<char> buffer(capacity);
        const char *got = MOXOsapi_envVarOrFileGet(buffer.data(), capacity, nullptr,
                                                   file.path.c_str(), separator, comment);
        if (got != nullptr) {
            checkFiltered(got, capacity, separator, !hasNul);
        }
    }
    char *whole = MOXOsapiFile_readFile(file.path.c_str());
    if (whole != nullptr) {
        MOXOsapiHeap_freeString(whole);
    }
}

void readLines(const uint8_t *data, size_t size) {
    if (size == 0) {
        return;
    }
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (stream == nullptr) {
        return;
    }
    constexpr int kMax = 64;
    std::vector<char> line(kMax + 1);
    int eof = 0;
    for (int i = 0; i < 1000 && !eof; ++i) {
        int length = -1;
        MOXOsapiFile_copyLineToBuffer(&eof, &length, line.data(), kMax, stream);
        if (length < 0 || length > kMax || line[static_cast<size_t>(length)] != '\0') {
            __builtin_trap();
        }
    }
    MOXOsapiFile_searchString(stream, "key");
    std::fclose(stream);
}

void readVariable(const uint8_t *data, size_t size) {
    // Only variables of the target's own prefix are touched.
    std::string text = "PAVO_FUZZ_";
    text.append(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    const size_t equals = text.find('=');
    if (equals == std::string::npos || !MOXOsapi_envVarSet(text.c_str())) {
        return;
    }
    const std::string name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    std::vector<char> buffer(MOX_OSAPI_ENV_VAR_OR_FILE_BUFFER_SIZE);
    const char *got =
        MOXOsapi_envVarOrFileGet(buffer.data(), buffer.size(), name.c_str(), nullptr, ',', '#');
    if (got == nullptr || value.compare(0, buffer.size() - 1, got) != 0) {
        __builtin_trap();
    }
    MOXOsapi_envVarUnset(name.c_str());
}

void normalize(const uint8_t *data, size_t size) {
    std::string path(reinterpret_cast<const char *>(data), size);
    path = path.substr(0, path.find('\0'));
    for (size_t capacity : {size_t{1}, size_t{16}, path.size() + 1}) {
        std::vector<char> out(capacity);
        if (MOXOsapiUtility_normalizePath(out.data(), capacity, path.c_str()) &&
            std::strlen(out.data()) >= capacity) {
            __builtin_trap();
        }
    }
    MOXOsapiUtility_getTokenCount(path.c_str());
    const char *rest = path.c_str();
    for (int i = 0; rest != nullptr && i < 4096; ++i) {
        int length = 0;
        rest = MOXOsapiUtility_getNextPathToken(&length, rest);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 16384) {
        return 0;
    }
    static MemoryFile *file = new MemoryFile;
    const char separator = static_cast<char>(data[0]);
    const char comment = static_cast<char>(data[1]);
    data += 2;
    size -= 2;
    readFile(*file, data, size, separator, comment);
    readLines(data, size);
    readVariable(data, size);
    normalize(data, size);
    return 0;
}
