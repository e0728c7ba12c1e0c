// UTF-8 validation and decoding, and conversion between UTF-8 and UTF-16.
#include "osapi/osapi_utility.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"

#include <climits>
#include <cstdint>

namespace {

constexpr bool inRange(unsigned char c, unsigned lo, unsigned hi) {
    return c >= lo && c <= hi;
}
constexpr bool isContinuation(unsigned char c) {
    return inRange(c, 0x80, 0xBF);
}
constexpr bool isSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// Each byte is read only after the previous one matched, so a sequence cut
// short by the terminator is refused without reading past it.
int sequenceLength(const unsigned char *b) {
    unsigned char lead = b[0];
    if (lead < 0x80)
        return 1;
    if (lead < 0xC2 || lead > 0xF4)
        return -1;
    if (lead <= 0xDF)
        return isContinuation(b[1]) ? 2 : -1;
    if (lead <= 0xEF) {
        unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        if (!inRange(b[1], lo, hi) || !isContinuation(b[2]))
            return -1;
        return 3;
    }
    unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
    unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
    if (!inRange(b[1], lo, hi) || !isContinuation(b[2]) || !isContinuation(b[3]))
        return -1;
    return 4;
}

constexpr int encodedLength(uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

int effectiveCapacity(int capacity) {
    return capacity < 0 ? 0x7FFFFFFF : capacity;
}

int clampToInt(long long v) {
    return static_cast<int>(v > INT_MAX ? INT_MAX : v);
}

} // namespace

// Macros, so that the lines name the exported function.
#define logNoRoom(available, needed)                                                               \
    MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_UTILITY,                                        \
                          &MOX_LOG_INSUFFICIENT_SPACE_FAILURE_dd, (available), clampToInt(needed))
#define logInvalid(what)                                                                           \
    MOXOsapiLog_exception(MOX_OSAPI_SUBMODULE_MASK_UTILITY, &MOX_LOG_INVALID_s, (what))

extern "C" {

int MOXOsapiUtility_stringUtf8ValidateChar(const char *bytes) {
    if (bytes == nullptr)
        return -1;
    return sequenceLength(reinterpret_cast<const unsigned char *>(bytes));
}

int MOXOsapiUtility_stringUtf8ValidateString(const char *string) {
    if (string == nullptr)
        return 0;
    while (*string != '\0') {
        int n = MOXOsapiUtility_stringUtf8ValidateChar(string);
        if (n < 0)
            return 0;
        string += n;
    }
    return 1;
}

int MOXOsapiUtility_stringUtf8ToCodepoint(uint32_t *codepoint, const char *bytes) {
    int n = MOXOsapiUtility_stringUtf8ValidateChar(bytes);
    if (n < 0)
        return -1;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes);
    static constexpr unsigned char leadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t cp = b[0] & leadMask[n];
    for (int i = 1; i < n; ++i)
        cp = (cp << 6) | (b[i] & 0x3Fu);
    if (codepoint != nullptr)
        *codepoint = cp;
    return n;
}

int MOXOsapiUtility_stringUtf8FromCodepoint(char *buffer, int length, uint32_t codepoint) {
    if (isSurrogate(codepoint) || codepoint > 0x10FFFF)
        return -5;
    int k = encodedLength(codepoint);
    if (buffer == nullptr)
        return k;
    if (length < k)
        return -k;
    auto *out = reinterpret_cast<unsigned char *>(buffer);
    static constexpr unsigned char leadBits[5] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    for (int i = k - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (codepoint & 0x3F));
        codepoint >>= 6;
    }
    out[0] = static_cast<unsigned char>(leadBits[k] | codepoint);
    return k;
}

int MOXOsapiUtility_stringUtf16ToSurrogatePair(uint16_t *high, uint16_t *low, uint32_t codepoint) {
    if (codepoint < 0x10000 || codepoint > 0x10FFFF || high == nullptr || low == nullptr)
        return 0;
    *high = static_cast<uint16_t>(0xD800 | ((codepoint - 0x10000) >> 10));
    *low = static_cast<uint16_t>(0xDC00 | (codepoint & 0x3FF));
    return 1;
}

int MOXOsapiUtility_stringUtf16FromSurrogatePair(uint32_t *codepoint, uint16_t high, uint16_t low) {
    if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF || codepoint == nullptr)
        return 0;
    *codepoint = ((static_cast<uint32_t>(high & 0x3FF) << 10) | (low & 0x3FFu)) + 0x10000;
    return 1;
}

int MOXOsapiUtility_stringUtf8ToUtf16(uint16_t *output, int capacity, const char *text) {
    const int room = effectiveCapacity(capacity);
    if (text == nullptr) {
        logInvalid("UTF-8 string");
        return -2;
    }
    int units = 0;
    while (*text != '\0') {
        // Room for this unit and the terminator.
        if (output != nullptr && static_cast<long long>(room) < units + 2LL) {
            logNoRoom(room, units + 2LL);
            return -1;
        }
        uint32_t cp = 0;
        int n = MOXOsapiUtility_stringUtf8ToCodepoint(&cp, text);
        if (n < 0) {
            logInvalid("UTF-8 string");
            return -2;
        }
        if (cp > 0xFFFF) {
            logInvalid("string including code point that is not part of the Basic Multilingual "
                       "Plane");
            return -3;
        }
        if (output != nullptr)
            output[units] = static_cast<uint16_t>(cp);
        if (units == INT_MAX - 1)
            return -1;
        ++units;
        text += n;
    }
    if (output != nullptr) {
        // An empty text still needs the terminator.
        if (room < 1) {
            logNoRoom(room, 1);
            return -1;
        }
        output[units] = 0;
    }
    return units;
}

int MOXOsapiUtility_stringUtf16ToUtf8(char *output, int capacity, const uint16_t *units,
                                      unsigned int count) {
    const int room = effectiveCapacity(capacity);
    if (units == nullptr && count > 0) {
        logInvalid("UTF-16 string");
        return -2;
    }
    long long bytes = 0;
    for (unsigned int i = 0; i < count; ++i) {
        uint32_t unit = units[i];
        if (isSurrogate(unit)) {
            logInvalid("UTF-16 string");
            return -2;
        }
        int k = encodedLength(unit);
        if (bytes + k > INT_MAX - 1)
            return -1;
        if (output != nullptr) {
            long long left = room - 1 - bytes;
            if (left < k) {
                logNoRoom(room, bytes + k + 1);
                return -1;
            }
            MOXOsapiUtility_stringUtf8FromCodepoint(output + bytes, static_cast<int>(left), unit);
        }
        bytes += k;
    }
    if (output != nullptr) {
        if (room < 1) {
            logNoRoom(room, 1);
            return -1;
        }
        output[bytes] = '\0';
    }
    return static_cast<int>(bytes);
}

} // extern "C"
