// Bounded formatting that reports truncation.
#include "osapi/osapi_utility.h"

#include <stdio.h>

extern "C" {

int MOXOsapiUtility_vsnprintfAdv(char *buffer, size_t size, int /*unused*/, const char *format,
                                 va_list args) {
    if (buffer == nullptr) {
        char scratch[1];
        return vsnprintf(scratch, sizeof scratch, format, args);
    }
    int length = vsnprintf(buffer, size, format, args);
    if (length < 0) {
        // An encoding error leaves the buffer undefined; keep it terminated.
        if (size > 0)
            buffer[size - 1] = '\0';
        return -1;
    }
    return static_cast<size_t>(length) < size ? length : -1;
}

int MOXOsapiUtility_snprintfAdv(char *buffer, size_t size, int unused, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = MOXOsapiUtility_vsnprintfAdv(buffer, size, unused, format, args);
    va_end(args);
    return result;
}

int MOXOsapiUtility_vsnprintf(char *buffer, size_t size, const char *format, va_list args) {
    return MOXOsapiUtility_vsnprintfAdv(buffer, size, 0, format, args);
}

int MOXOsapiUtility_snprintf(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = MOXOsapiUtility_vsnprintfAdv(buffer, size, 0, format, args);
    va_end(args);
    return result;
}

int MOXOsapiUtility_get_double_precision(void) {
    return 17;
}

} // extern "C"
