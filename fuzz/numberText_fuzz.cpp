// Numbers, hexadecimal bytes, booleans, kinds, escaped names and tokens in
// text, over the input up to its first NUL. A number that parses must print
// and parse back to itself, and no parser may read past the text or write
// past what it is given.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/log_mask.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_pattern.h"
#include "reda/reda_string.h"

namespace {

// Null is accepted, for parsers that report no position. Otherwise the pointer may reach the
// terminating NUL but not pass it: for "12" the offsets 0 to 2 are valid.
void inside(const std::string &text, const char *end) {
    if (end != nullptr && (end < text.c_str() || end > text.c_str() + text.size())) {
        __builtin_trap();
    }
}

void osapiNumbers(const std::string &text) {
    const char *t = text.c_str();
    for (int base : {0, 8, 10, 16, 36}) {
        char *end = nullptr;
        int32_t l = 0;
        // The end pointer is checked only after a successful parse.
        if (MOXOsapiUtility_strtolWithBase(t, &end, &l, base)) {
            inside(text, end);
        }
        end = nullptr;
        uint32_t ul = 0;
        if (MOXOsapiUtility_strtoulWithBase(t, &end, &ul, base)) {
            inside(text, end);
        }
        uint64_t ull = 0;
        MOXOsapiUtility_strtoull(t, &ull, base);
    }
    // Large enough for the longest number printed into it, -9223372036854775808, which takes 20
    // characters and a terminator.
    char again[32];
    int32_t l = 0, l2 = 0;
    // The text itself need not come back, only the value. If -2147483648 is read, its printed form
    // must be accepted too.
    if (MOXOsapiUtility_strtol(t, &l)) {
        std::snprintf(again, sizeof(again), "%" PRId32, l);
        if (!MOXOsapiUtility_strtol(again, &l2) || l2 != l) {
            __builtin_trap();
        }
    }
    uint32_t ul = 0;
    MOXOsapiUtility_strtoul(t, &ul);
    int64_t ll = 0, ll2 = 0;
    if (MOXOsapiUtility_strtoll(t, &ll)) {
        std::snprintf(again, sizeof(again), "%" PRId64, ll);
        if (!MOXOsapiUtility_strtoll(again, &ll2) || ll2 != ll) {
            __builtin_trap();
        }
    }
    MOXOsapiUtility_strtollWithEndSeparator(t, &ll, ',');
    MOXOsapiUtility_strtollWithEndSeparator(t, &ll, '\0');
    double d = 0;
    MOXOsapiUtility_strtod(t, &d);
    void *p = nullptr;
    MOXOsapiUtility_strtoptr(t, &p);
    // Parsing must succeed for any text, hexadecimal or not. The count starts at 99, above every
    // maximum tried, so a call that leaves it unset traps. A maximum of 0 comes with a null
    // buffer.
    for (unsigned int max : {0u, 1u, 16u}) {
        std::vector<unsigned char> bytes(max);
        unsigned int count = 99;
        if (!MOXOsapiUtility_parseHexString(t, max > 0 ? bytes.data() : nullptr, max, &count) ||
            count > max) {
            __builtin_trap();
        }
    }
}

void redaText(const std::string &text) {
    const char *t = text.c_str();
    char again[32];
    int32_t l = 0, l2 = 0;
    if (REDAString_strToLong(t, &l)) {
        std::snprintf(again, sizeof(again), "%" PRId32, l);
        if (!REDAString_strToLong(again, &l2) || l2 != l) {
            __builtin_trap();
        }
    }
    int64_t ll = 0;
    REDAString_strToLongLong(t, &ll);
    uint32_t ul = 0;
    REDAString_strToUnsignedLong(t, &ul);
    uint16_t us = 0;
    REDAString_strToUnsignedShort(t, &us);
    int b = 0;
    REDAString_strToBoolean(t, &b);
    REDACharacterEncodingKind_fromString(t);
    REDAUnicodeNormalizationKind_fromString(t);
    int isFloat = 0;
    REDAString_isNumeric(t, &isFloat);

    // One byte more than the 16 offered, for the terminator. The length is checked only if the
    // result points into this buffer, as the function may return another pointer.
    std::vector<char> name(17);
    const char *unquoted = REDAString_getEscapedName(name.data(), 16, t);
    if (unquoted == name.data() && std::strlen(name.data()) > 16) {
        __builtin_trap();
    }
    int length = 0;
    // No cap on the rounds: the loop ends only when the tokenizer returns null, so it must move
    // forward on each call. The length is checked for the last token too.
    for (const char *rest = t; rest != nullptr;) {
        rest = REDAString_getTokenExt(&length, rest, ',', 1);
        inside(text, rest);
        if (length < 0 || static_cast<size_t>(length) > text.size()) {
            __builtin_trap();
        }
    }
    REDAString_getToken(&length, t, ':');
    inside(text, REDAString_getLastToken(t, ','));
    REDAString_getTokenCount(t, ',');
    // Works on a copy because the tokenizer takes writable text. The first call passes the text
    // and later ones null, with continuation carrying the position; the walk is the whole test,
    // hence the empty body.
    std::string copy = text;
    char *continuation = nullptr;
    for (char *token = REDAString_strToken(copy.data(), ", ", &continuation); token != nullptr;
         token = REDAString_strToken(nullptr, ", ", &continuation)) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXOsapiLog_g_instrumentationMask = 0;
    REDALog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) {
        return 0;
    }
    // The input has no terminator, so strnlen bounds the search. With no NUL inside, text.size()
    // equals the C string's length, which inside() relies on.
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    osapiNumbers(text);
    redaText(text);
    return 0;
}
