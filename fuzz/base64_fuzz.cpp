// Base64 over arbitrary bytes: the text up to the first NUL is decoded, and
// the whole input is encoded with and without line breaks and decoded back,
// which must give the input again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "log/log_mask.h"
#include "osapi/osapi_base64.h"
#include "osapi/osapi_heap.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MOXOsapiLog_g_instrumentationMask = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char *>(data),
                           strnlen(reinterpret_cast<const char *>(data), size));
    int length = -1;
    unsigned char *decoded = MOXOsapiUtility_base64DecodeChars(&length, text.c_str());
    if (decoded == nullptr ? length != 0
                           : length < 0 || static_cast<size_t>(length) > text.size()) {
        __builtin_trap();
    }
    if (decoded != nullptr) {
        MOXOsapiHeap_freeArray(decoded);
    }
    if (size == 0) {
        return 0;
    }
    for (int lineBreaks : {0, 1}) {
        char *encoded =
            MOXOsapiUtility_base64Encode(data, static_cast<unsigned int>(size), lineBreaks);
        if (encoded == nullptr) {
            __builtin_trap();
        }
        unsigned char *back = MOXOsapiUtility_base64DecodeChars(&length, encoded);
        if (back == nullptr || static_cast<size_t>(length) != size ||
            std::memcmp(back, data, size) != 0) {
            __builtin_trap();
        }
        MOXOsapiHeap_freeArray(back);
        MOXOsapiHeap_freeString(encoded);
    }
    return 0;
}
