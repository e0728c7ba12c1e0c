// Base64 encoding and decoding of byte arrays.
#include "osapi/osapi_base64.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_heap.h"

#include <cstring>

namespace {

#define BASE64_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_BASE64

constexpr unsigned int kMaxEncodeLength = 0x5FFFFFFB;
constexpr size_t kMaxDecodeLength = 0x7FFFFFFF;
constexpr int kGroupsPerLine = 19; // 76 characters

constexpr char alphabet(int i) {
    return i < 26    ? static_cast<char>('A' + i)
           : i < 52  ? static_cast<char>('a' + i - 26)
           : i < 62  ? static_cast<char>('0' + i - 52)
           : i == 62 ? '+'
                     : '/';
}

constexpr int8_t valueOf(int byte) {
    for (int i = 0; i < 64; ++i) {
        if (alphabet(i) == byte)
            return static_cast<int8_t>(i);
    }
    return byte == '=' ? 0 : -1;
}

#define B64_4(f, i) f(i), f(i + 1), f(i + 2), f(i + 3)
#define B64_16(f, i) B64_4(f, i), B64_4(f, i + 4), B64_4(f, i + 8), B64_4(f, i + 12)
#define B64_64(f, i) B64_16(f, i), B64_16(f, i + 16), B64_16(f, i + 32), B64_16(f, i + 48)

void badParameter(const char *text) {
    MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, BASE64_SUBMODULE,
                                   &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, "%s", text);
}

} // namespace

extern "C" {

const char CA[64] = {B64_64(alphabet, 0)};
const int8_t IA[256] = {B64_64(valueOf, 0), B64_64(valueOf, 64), B64_64(valueOf, 128),
                        B64_64(valueOf, 192)};

char *MOXOsapiUtility_base64Encode(const unsigned char *bytes, unsigned int length,
                                   int lineBreaks) {
    if (length == 0 || bytes == nullptr) {
        badParameter("Source binary array is empty (sLen is 0).");
        return nullptr;
    }
    if (length > kMaxEncodeLength) {
        MOXOsapiLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, BASE64_SUBMODULE, &MOX_LOG_BAD_PARAMETER_FAILURE_TEMPLATE,
            "Source binary array length exceeds maximum size (max is %d).",
            static_cast<int>(kMaxEncodeLength));
        return nullptr;
    }
    size_t chars = 4 * ((static_cast<size_t>(length) - 1) / 3 + 1);
    size_t total = chars + (lineBreaks ? 2 * ((chars - 1) / 76) : 0);
    char *out = nullptr;
    if (!MOXOsapiHeap_allocateString(&out, total))
        return nullptr;

    size_t whole = length / 3 * 3;
    size_t d = 0;
    int groups = 0;
    for (size_t s = 0; s < whole; s += 3) {
        uint32_t v = static_cast<uint32_t>(bytes[s]) << 16 |
                     static_cast<uint32_t>(bytes[s + 1]) << 8 | bytes[s + 2];
        out[d++] = CA[(v >> 18) & 0x3F];
        out[d++] = CA[(v >> 12) & 0x3F];
        out[d++] = CA[(v >> 6) & 0x3F];
        out[d++] = CA[v & 0x3F];
        // A line break only between characters, never at the end.
        if (lineBreaks && ++groups == kGroupsPerLine && d + 2 < total) {
            out[d++] = '\r';
            out[d++] = '\n';
            groups = 0;
        }
    }
    size_t left = length - whole;
    if (left > 0) {
        uint32_t v = static_cast<uint32_t>(bytes[whole]) << 10 |
                     (left == 2 ? static_cast<uint32_t>(bytes[length - 1]) << 2 : 0);
        out[total - 4] = CA[v >> 12];
        out[total - 3] = CA[(v >> 6) & 0x3F];
        out[total - 2] = left == 2 ? CA[v & 0x3F] : '=';
        out[total - 1] = '=';
    }
    out[total] = '\0';
    return out;
}

unsigned char *MOXOsapiUtility_base64DecodeChars(int *length, const char *text) {
    if (length != nullptr)
        *length = 0;
    if (length == nullptr || text == nullptr || text[0] == '\0') {
        badParameter("Source Base64 string is empty (length of sArr = 0).");
        return nullptr;
    }
    size_t textLength = strnlen(text, kMaxDecodeLength + 1);
    if (textLength > kMaxDecodeLength) {
        badParameter("Source Base64 string length exceeds maximum size (max is 32-bit integer "
                     "size).");
        return nullptr;
    }
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text);
    size_t separators = 0;
    for (size_t i = 0; i < textLength; ++i)
        separators += IA[in[i]] < 0 ? 1 : 0;
    size_t significant = textLength - separators;
    if (significant % 4 != 0) {
        badParameter("Base64 input length (excluding separators) is not a multiple of 4.");
        return nullptr;
    }
    size_t padding = 0;
    for (size_t i = textLength; i > 2 && IA[in[i - 1]] <= 0; --i)
        padding += in[i - 1] == '=' ? 1 : 0;
    size_t bytes = significant * 6 >> 3;
    // Runs of "=" mixed with separators can count more padding than data.
    if (padding > bytes) {
        badParameter("Base64 input has more padding than data.");
        return nullptr;
    }
    size_t outLength = bytes - padding;
    unsigned char *out = nullptr;
    if (!MOXOsapiHeap_reallocateMemoryInternal(reinterpret_cast<void **>(&out), outLength, -1, 0, 0,
                                               "MOXOsapiHeap_allocateArray",
                                               MOX_OSAPI_HEAP_KIND_ARRAY, "MOX_UINT8")) {
        return nullptr;
    }
    size_t s = 0;
    for (size_t d = 0; d < outLength;) {
        uint32_t v = 0;
        for (int j = 0; j < 4 && s < textLength; ++s) {
            int8_t c = IA[in[s]];
            if (c >= 0)
                v |= static_cast<uint32_t>(c) << (18 - 6 * j++);
        }
        out[d++] = static_cast<unsigned char>(v >> 16);
        if (d < outLength)
            out[d++] = static_cast<unsigned char>(v >> 8);
        if (d < outLength)
            out[d++] = static_cast<unsigned char>(v);
    }
    *length = static_cast<int>(outLength);
    return out;
}

} // extern "C"
