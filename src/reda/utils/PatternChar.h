// Character reading and folding shared by the pattern matcher and the
// pattern intersection: UTF-8 code points or single bytes, bounded by the
// string's end.
#ifndef PatternChar_h
#define PatternChar_h

#include <ctype.h>
#include <stddef.h>
#include <stdint.h>
#include <utf8proc.h>

#include "reda/reda_pattern.h"

namespace pavo::reda::pattern {

// The character at p (p < end) and its length in bytes. A byte that does not
// start a valid sequence counts as one character with its own value.
inline int32_t readChar(const char *p, const char *end, bool utf8, int *length) {
    const auto byte = (unsigned char)*p;
    if (utf8 && byte >= 0x80) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n =
            utf8proc_iterate((const utf8proc_uint8_t *)p, (utf8proc_ssize_t)(end - p), &cp);
        if (n > 0) {
            *length = (int)n;
            return cp;
        }
    }
    *length = 1;
    return byte;
}

inline int32_t fold(int32_t c) {
    if (c < 0x80) {
        return c < 0 ? c : tolower(c);
    }
    return utf8proc_tolower(c);
}

inline int32_t maybeFold(int32_t c, int flags) {
    return (flags & REDA_STRING_FNM_CASEFOLD) ? fold(c) : c;
}

inline int32_t separatorOf(int flags) {
    return ((flags & REDA_STRING_FNM_PATHNAME) && !(flags & REDA_STRING_FNM_PERIOD) &&
            (flags & REDA_STRING_FNM_DOT_SEPARATOR))
               ? '.'
               : '/';
}

// Length of the character that ends just before p (p > start): the longest
// valid sequence of one to four bytes, or one byte when none decodes.
inline int previousCharLength(const char *start, const char *p, bool utf8) {
    if (utf8) {
        for (int n = 1; n <= 4 && p - n >= start; ++n) {
            const auto lead = (unsigned char)p[-n];
            if (lead < 0x80 && n > 1) {
                break;
            }
            if ((lead & 0xC0) == 0x80) {
                continue;
            }
            int length = 0;
            readChar(p - n, p, true, &length);
            if (length == n) {
                return n;
            }
            break;
        }
    }
    return 1;
}

} // namespace pavo::reda::pattern

#endif
