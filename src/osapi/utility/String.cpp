// Byte order and bounded string helpers.
#include "osapi/osapi_utility.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"

#include <string.h>

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the platform layer assumes x86-64");

namespace {

constexpr bool isTrimSpace(char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// c is one of the characters of set (never true for the terminator).
bool inSet(const char *set, char c) {
    return c != '\0' && set != nullptr && strchr(set, c);
}

// Bounds max + 1 without wrapping for the largest unsigned max.
constexpr size_t roomOf(unsigned int max) {
    return static_cast<size_t>(max) + 1;
}

// Appends at most n characters of source behind the terminator of destination.
char *appendBounded(char *destination, unsigned int max, const char *source, size_t n) {
    if (destination == nullptr || source == nullptr)
        return nullptr;
    size_t used = strnlen(destination, roomOf(max));
    if (used > max) {
        destination[max] = '\0';
        return nullptr;
    }
    size_t room = max - used;
    size_t wanted = strnlen(source, n < room + 1 ? n : room + 1);
    if (wanted > room) {
        memmove(destination + used, source, room);
        destination[max] = '\0';
        return nullptr;
    }
    memmove(destination + used, source, wanted);
    destination[used + wanted] = '\0';
    return destination;
}

// Copies at most n characters of source; fails when more than max would be.
// memmove: callers shift text within one buffer.
char *copyBounded(char *destination, unsigned int max, const char *source, size_t n) {
    if (destination == nullptr)
        return nullptr;
    if (source == nullptr) {
        destination[0] = '\0';
        return nullptr;
    }
    size_t len = strnlen(source, n < roomOf(max) ? n : roomOf(max));
    if (len > max) {
        memmove(destination, source, max);
        destination[max] = '\0';
        return nullptr;
    }
    memmove(destination, source, len);
    destination[len] = '\0';
    return destination;
}

} // namespace

extern "C" {

uint16_t MOXOsapiUtility_ntohs(uint16_t value) {
    return __builtin_bswap16(value);
}
uint16_t MOXOsapiUtility_htons(uint16_t value) {
    return __builtin_bswap16(value);
}
uint32_t MOXOsapiUtility_ntohl(uint32_t value) {
    return __builtin_bswap32(value);
}
uint32_t MOXOsapiUtility_htonl(uint32_t value) {
    return __builtin_bswap32(value);
}

void MOXOsapiUtility_hostToNetworkByteOrder(void *destination, const void *source,
                                            uint32_t length) {
    auto *out = static_cast<unsigned char *>(destination);
    const auto *in = static_cast<const unsigned char *>(source);
    if (out == in) {
        for (uint32_t i = 0, j = length; i + 1 < j; ++i, --j) {
            unsigned char t = out[i];
            out[i] = out[j - 1];
            out[j - 1] = t;
        }
        return;
    }
    for (uint32_t i = 0; i < length; ++i)
        out[i] = in[length - 1 - i];
}

int MOXOsapiUtility_isNativeLittleEndian(void) {
    return 1;
}

void *MOXOsapiUtility_intToPointer(int32_t value) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

uintptr_t MOXOsapiUtility_pointerToInt(const void *pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}

char *MOXOsapiUtility_strcpy(char *destination, unsigned int max, const char *source) {
    return copyBounded(destination, max, source, roomOf(max));
}

char *MOXOsapiUtility_strncpy(char *destination, unsigned int max, const char *source,
                              unsigned int n) {
    return copyBounded(destination, max, source, n);
}

char *MOXOsapiUtility_strcat(char *destination, unsigned int max, const char *source) {
    char *result = appendBounded(destination, max, source, SIZE_MAX);
    if (result == nullptr)
        MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_UTILITY,
                              &MOX_OSAPI_UTILITY_LOG_STRCAT_FAILURE_sds,
                              destination != nullptr ? destination : "(null)",
                              static_cast<int>(max), source != nullptr ? source : "(null)");
    return result;
}

char *MOXOsapiUtility_strncat(char *destination, unsigned int max, const char *source,
                              unsigned int n) {
    return appendBounded(destination, max, source, n);
}

char *MOXOsapiUtility_strTrimStart(const char *string) {
    if (string == nullptr)
        return nullptr;
    while (isTrimSpace(*string))
        ++string;
    return const_cast<char *>(string);
}

char *MOXOsapiUtility_strTrimStartEx(const char *string, const char *set) {
    if (string != nullptr && set != nullptr)
        string += strspn(string, set);
    return const_cast<char *>(string);
}

char *MOXOsapiUtility_strTrim(char *string) {
    char *start = MOXOsapiUtility_strTrimStart(string);
    if (start == nullptr)
        return nullptr;
    size_t len = strlen(start);
    if (len >= 2) {
        while (len > 0 && isTrimSpace(start[len - 1]))
            --len;
        start[len] = '\0';
    }
    return start;
}

char *MOXOsapiUtility_strTokenEx(char *string, const char *delimiters, const char *quotes,
                                 const char *escapes, char **continuation) {
    if (continuation == nullptr)
        return nullptr;
    if (string == nullptr)
        string = *continuation;
    if (string == nullptr)
        return nullptr;
    char *token = MOXOsapiUtility_strTrimStartEx(string, delimiters);
    if (*token == '\0') {
        *continuation = token;
        return nullptr;
    }
    bool quoted = false;
    char *p = token;
    for (; *p != '\0'; ++p) {
        if (inSet(quotes, *p)) {
            quoted = !quoted;
            continue;
        }
        if (quoted || !inSet(delimiters, *p))
            continue;
        if (escapes != nullptr && p != token && inSet(escapes, p[-1]))
            continue;
        *p = '\0';
        *continuation = p + 1;
        return token;
    }
    *continuation = p;
    return token;
}

char *MOXOsapiUtility_strToken(char *string, const char *delimiters, char **continuation) {
    return MOXOsapiUtility_strTokenEx(string, delimiters, nullptr, nullptr, continuation);
}

const char *MOXOsapiUtility_strGetToken(int *length, const char *string, char delimiter) {
    if (string == nullptr) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    const char *hit = strchr(string, delimiter);
    if (delimiter == '\0' || hit == nullptr) {
        if (length != nullptr)
            *length = static_cast<int>(strlen(string));
        return nullptr;
    }
    if (length != nullptr)
        *length = static_cast<int>(hit - string);
    return hit + 1;
}

int MOXOsapiUtility_strGetTokenCount(const char *string, char delimiter) {
    int count = 0;
    int length = 0;
    while (string != nullptr && *string != '\0') {
        string = MOXOsapiUtility_strGetToken(&length, string, delimiter);
        ++count;
    }
    return count;
}

char *MOXOsapiUtility_strReplaceString(char *string, const char *pattern, const char *replacement) {
    if (string == nullptr || pattern == nullptr || *pattern == '\0')
        return nullptr;
    size_t patternLength = strlen(pattern);
    size_t replacementLength = replacement != nullptr ? strlen(replacement) : 0;
    // The text is rewritten in place, so it can only shrink.
    if (replacementLength > patternLength)
        return nullptr;
    if (replacementLength == 0) {
        while (strncmp(string, pattern, patternLength) == 0)
            string += patternLength;
    }
    char *write = string;
    const char *read = string;
    bool replaced = false;
    while (*read != '\0') {
        if (strncmp(read, pattern, patternLength) == 0) {
            if (replacementLength > 0)
                memmove(write, replacement, replacementLength);
            write += replacementLength;
            read += patternLength;
            replaced = true;
            continue;
        }
        if (replaced)
            *write = *read;
        ++write;
        ++read;
    }
    *write = '\0';
    return string;
}

char *MOXOsapiUtility_strrstr(const char *string, const char *pattern) {
    if (string == nullptr || pattern == nullptr)
        return nullptr;
    const char *last = nullptr;
    for (const char *hit = strstr(string, pattern); hit != nullptr;
         hit = strstr(hit + 1, pattern)) {
        last = hit;
        if (*hit == '\0')
            break;
    }
    return const_cast<char *>(last);
}

int MOXOsapiUtility_stringArrayToDelimitedString(char *buffer, unsigned int max, char delimiter,
                                                 const char *const *strings, int count) {
    if (buffer == nullptr || (strings == nullptr && count > 0))
        return 0;
    const size_t n = max < 0x7FFFFFFFu ? max : 0x7FFFFFFFu;
    size_t position = 0;
    for (int i = 0; i < count; ++i) {
        const char *s = strings[i] != nullptr ? strings[i] : "";
        size_t len = strlen(s);
        if (position + len + 1 > n) {
            if (position < n)
                MOXOsapiUtility_strcpy(buffer + position,
                                       static_cast<unsigned int>(n - 1 - position), s);
            else
                buffer[position] = '\0';
            MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_UTILITY,
                                  &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, static_cast<int>(n),
                                  static_cast<int>(position + len + 1));
            return 0;
        }
        memcpy(buffer + position, s, len);
        buffer[position + len] = delimiter;
        position += len + 1;
    }
    buffer[position] = '\0';
    return 1;
}

size_t MOXOsapiUtility_strlenFnc(const char *string) {
    return string != nullptr ? strlen(string) : 0;
}

const char *MOXOsapiUtility_getErrorString(char *buffer, int size, int errorNumber) {
    // The static description keeps this reentrant; only unknown numbers need
    // the caller's buffer.
    const char *text = strerrordesc_np(errorNumber);
    if (text != nullptr)
        return text;
    if (buffer == nullptr || size <= 0)
        return "Unknown error";
    MOXOsapiUtility_snprintf(buffer, static_cast<size_t>(size), "Unknown error %d", errorNumber);
    return buffer;
}

} // extern "C"
