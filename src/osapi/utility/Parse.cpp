// Number parsing with range checks.
#include "osapi/osapi_utility.h"

#include <errno.h>
#include <stdlib.h>

#include <cstdint>

namespace {

constexpr int hexValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A decimal 64-bit number at the start of string (after blanks, with a sign);
// *end is behind it. Fails on no digits and on overflow.
bool parseInt64(const char *string, int64_t *value, const char **end) {
    if (string == nullptr)
        return false;
    char *e = nullptr;
    errno = 0;
    long long v = strtoll(string, &e, 10);
    if (e == string || errno != 0)
        return false;
    *value = v;
    *end = e;
    return true;
}

} // namespace

extern "C" {

int MOXOsapiUtility_strtolWithBase(const char *string, char **end, int32_t *value, int base) {
    if (string == nullptr || value == nullptr)
        return 0;
    char *e = nullptr;
    errno = 0;
    long v = strtol(string, &e, base);
    if (errno != 0 || e == string || v < INT32_MIN || v > INT32_MAX)
        return 0;
    if (end != nullptr)
        *end = e;
    *value = static_cast<int32_t>(v);
    return 1;
}

int MOXOsapiUtility_strtol(const char *string, int32_t *value) {
    return MOXOsapiUtility_strtolWithBase(string, nullptr, value, 0);
}

int MOXOsapiUtility_strtoulWithBase(const char *string, char **end, uint32_t *value, int base) {
    if (string == nullptr || value == nullptr)
        return 0;
    char *e = nullptr;
    errno = 0;
    // A negative text wraps in strtoul and is refused as too large.
    unsigned long v = strtoul(string, &e, base);
    if (errno != 0 || e == string || v > UINT32_MAX)
        return 0;
    if (end != nullptr)
        *end = e;
    *value = static_cast<uint32_t>(v);
    return 1;
}

int MOXOsapiUtility_strtoul(const char *string, uint32_t *value) {
    return MOXOsapiUtility_strtoulWithBase(string, nullptr, value, 0);
}

int MOXOsapiUtility_strtoll(const char *string, int64_t *value) {
    int64_t v = 0;
    const char *end = nullptr;
    if (value == nullptr || !parseInt64(string, &v, &end))
        return 0;
    *value = v;
    return 1;
}

int MOXOsapiUtility_strtollWithEndSeparator(const char *string, int64_t *value, char separator) {
    int64_t v = 0;
    const char *end = nullptr;
    if (value == nullptr || !parseInt64(string, &v, &end) || *end != separator)
        return 0;
    *value = v;
    return 1;
}

int MOXOsapiUtility_strtoull(const char *string, uint64_t *value, int base) {
    if (string == nullptr || value == nullptr)
        return 0;
    char *e = nullptr;
    *value = strtoull(string, &e, base);
    return e != string;
}

int MOXOsapiUtility_strtod(const char *string, double *value) {
    if (string == nullptr || value == nullptr)
        return 0;
    char *e = nullptr;
    double v = strtod(string, &e);
    if (e == string)
        return 0;
    *value = v;
    return 1;
}

int MOXOsapiUtility_strtoptr(const char *string, void **value) {
    if (string == nullptr || value == nullptr)
        return 0;
    char *e = nullptr;
    unsigned long long v = strtoull(string, &e, 16);
    if (e == string || v == 0)
        return 0;
    *value = reinterpret_cast<void *>(static_cast<uintptr_t>(v));
    return 1;
}

int MOXOsapiUtility_parseHexString(const char *text, unsigned char *bytes, unsigned int max,
                                   unsigned int *count) {
    if (text == nullptr || (bytes == nullptr && max > 0))
        return 0;
    unsigned int stored = 0;
    // Exactly two hex digits a byte: no blanks, signs or "0x" inside a pair.
    while (stored < max && text[0] != '\0' && text[1] != '\0') {
        int hi = hexValue(text[0]);
        int lo = hexValue(text[1]);
        if (hi < 0 || lo < 0)
            break;
        bytes[stored++] = static_cast<unsigned char>(hi << 4 | lo);
        text += 2;
    }
    if (count != nullptr)
        *count = stored;
    return 1;
}

} // extern "C"
