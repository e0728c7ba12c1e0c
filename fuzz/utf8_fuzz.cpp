// The UTF-8 and UTF-16 readers of the OS layer and the UTF-8 comparison and
// normalisation of the string utilities, over arbitrary text (names and
// strings come from the wire and from files). Byte 0 picks the
// normalisation kind; the rest is the text, in an exact-size copy with its
// terminator so that a read past the terminator is caught. The text is
// also read as UTF-16 units and as code points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "osapi/osapi_heap.h"
#include "osapi/osapi_utility.h"
#include "reda/reda_string.h"

namespace {

volatile uint32_t g_sink;

void utf8(const char *text) {
    g_sink = g_sink + static_cast<uint32_t>(MOXOsapiUtility_stringUtf8ValidateString(text));
    for (const char *p = text; *p != '\0';) {
        uint32_t codepoint = 0;
        const int length = MOXOsapiUtility_stringUtf8ValidateChar(p);
        if (MOXOsapiUtility_stringUtf8ToCodepoint(&codepoint, p) > 0) {
            char back[4];
            g_sink = g_sink + static_cast<uint32_t>(MOXOsapiUtility_stringUtf8FromCodepoint(
                                  back, sizeof back, codepoint));
        }
        p += length > 0 ? length : 1;
    }
    const int needed = MOXOsapiUtility_stringUtf8ToUtf16(nullptr, 0, text);
    if (needed >= 0) {
        std::vector<uint16_t> units(static_cast<size_t>(needed) + 1);
        MOXOsapiUtility_stringUtf8ToUtf16(units.data(), needed, text);
        std::vector<char> back(static_cast<size_t>(needed) * 3 + 1);
        MOXOsapiUtility_stringUtf16ToUtf8(back.data(), static_cast<int>(back.size()), units.data(),
                                          static_cast<unsigned>(needed));
    }
    uint16_t few[2];
    MOXOsapiUtility_stringUtf8ToUtf16(few, 2, text);
}

void utf16(const uint8_t *bytes, size_t size) {
    std::vector<uint16_t> units(size / 2 + 1);
    std::memcpy(units.data(), bytes, size / 2 * 2);
    units.pop_back();
    std::vector<char> out(units.size() * 3 + 1);
    MOXOsapiUtility_stringUtf16ToUtf8(out.data(), static_cast<int>(out.size()), units.data(),
                                      static_cast<unsigned>(units.size()));
    char small[3];
    MOXOsapiUtility_stringUtf16ToUtf8(small, sizeof small, units.data(),
                                      static_cast<unsigned>(units.size()));
    for (size_t i = 0; i + 1 < units.size(); ++i) {
        uint32_t codepoint = 0;
        if (MOXOsapiUtility_stringUtf16FromSurrogatePair(&codepoint, units[i], units[i + 1])) {
            uint16_t high = 0;
            uint16_t low = 0;
            MOXOsapiUtility_stringUtf16ToSurrogatePair(&high, &low, codepoint);
        }
    }
}

void normalised(const char *text, const char *other, int kind) {
    int length = 0;
    if (REDAString_utf8Normalize(text, nullptr, &length, kind) == 0 && length >= 0) {
        std::vector<char> out(static_cast<size_t>(length) + 1);
        int capacity = length;
        REDAString_utf8Normalize(text, out.data(), &capacity, kind);
        int tight = length > 0 ? length - 1 : 0;
        std::vector<char> small(static_cast<size_t>(tight) + 1);
        REDAString_utf8Normalize(text, small.data(), &tight, kind);
    }
    char buffer[16];
    char *got = REDAString_utf8NormalizeI(text, buffer, sizeof buffer - 1, kind);
    if (got != nullptr && got != buffer) {
        MOXOsapiHeap_freeString(got);
    }
    int result = 0;
    REDAString_utf8Compare(&result, text, other, kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 16384) {
        return 0;
    }
    const int kind = data[0] % 4;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    utf8(text.data());
    // The text's second half against its first.
    const size_t half = (size - 1) / 2;
    std::vector<char> other(data + 1 + half, data + size);
    other.push_back('\0');
    normalised(text.data(), other.data(), kind);
    utf16(data + 1, size - 1);
    return 0;
}
