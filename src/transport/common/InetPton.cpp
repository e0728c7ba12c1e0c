// IPv4 and IPv6 address text readers.
#include "common/InetPton.h"

#include <cstring>

namespace pavo::transport {

int inet_pton4(const char *text, unsigned char *bytes_out) {
    if (text == nullptr || bytes_out == nullptr) {
        return 0;
    }
    unsigned char tmp[4] = {0, 0, 0, 0};
    int parts = 0;
    bool sawDigit = false;
    unsigned int value = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        const char ch = *p;
        if (ch >= '0' && ch <= '9') {
            value = value * 10 + static_cast<unsigned int>(ch - '0');
            if (value > 255) {
                return 0;
            }
            sawDigit = true;
        } else if (ch == '.' && sawDigit) {
            if (parts == 3) {
                return 0;
            }
            tmp[parts++] = static_cast<unsigned char>(value);
            value = 0;
            sawDigit = false;
        } else {
            return 0;
        }
    }
    if (!sawDigit || parts != 3) {
        return 0;
    }
    tmp[3] = static_cast<unsigned char>(value);
    memcpy(bytes_out, tmp, sizeof(tmp));
    return 1;
}

int inet_pton6(const char *text, unsigned char *bytes_out) {
    if (text == nullptr || bytes_out == nullptr) {
        return 0;
    }
    unsigned char tmp[16] = {0};
    unsigned char *tp = tmp;
    unsigned char *const endp = tmp + sizeof(tmp);
    unsigned char *colonp = nullptr;
    const char *src = text;
    if (*src == ':' && *++src != ':') {
        return 0;
    }
    const char *curtok = src;
    int digits = 0;
    unsigned int value = 0;
    char ch;
    while ((ch = *src++) != '\0') {
        int nibble = -1;
        if (ch >= '0' && ch <= '9') {
            nibble = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            nibble = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            nibble = ch - 'A' + 10;
        }
        if (nibble >= 0) {
            if (++digits > 4) {
                return 0;
            }
            value = (value << 4) | static_cast<unsigned int>(nibble);
            continue;
        }
        if (ch == ':') {
            curtok = src;
            if (digits == 0) {
                if (colonp != nullptr) {
                    return 0;
                }
                colonp = tp;
                continue;
            }
            if (*src == '\0' || tp + 2 > endp) {
                return 0;
            }
            *tp++ = static_cast<unsigned char>(value >> 8);
            *tp++ = static_cast<unsigned char>(value);
            digits = 0;
            value = 0;
            continue;
        }
        if (ch == '.' && tp + 4 <= endp && inet_pton4(curtok, tp) > 0) {
            tp += 4;
            digits = 0;
            break;
        }
        return 0;
    }
    if (digits > 0) {
        if (tp + 2 > endp) {
            return 0;
        }
        *tp++ = static_cast<unsigned char>(value >> 8);
        *tp++ = static_cast<unsigned char>(value);
    }
    if (colonp != nullptr) {
        // "::" stands for at least one zero group: move what follows it to the end.
        if (tp == endp) {
            return 0;
        }
        const long n = tp - colonp;
        memmove(endp - n, colonp, static_cast<size_t>(n));
        memset(colonp, 0, static_cast<size_t>(endp - n - colonp));
        tp = endp;
    }
    if (tp != endp) {
        return 0;
    }
    memcpy(bytes_out, tmp, sizeof(tmp));
    return 1;
}

} // namespace pavo::transport
