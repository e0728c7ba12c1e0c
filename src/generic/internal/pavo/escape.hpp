// pavo/escape.hpp: the escaping of text that came from outside (a peer's topic
// or type name, a property) before it is printed, so that it cannot end a
// line early and forge the next one, nor drive a terminal. The log core
// applies it to the string arguments of every line with a header; the dumps
// that print received values apply it to those values.
#ifndef pavo_escape_hpp
#define pavo_escape_hpp
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace pavo {

// C0 bytes other than tab, and DEL. Tabs forge nothing and stay.
inline bool isControl(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

inline bool hasControl(const char *s, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (isControl(static_cast<unsigned char>(s[i]))) {
            return true;
        }
    }
    return false;
}

// Copies the first length bytes of s into out (size bytes, NUL included),
// control bytes written as \n, \r or \xNN; a text that does not fit is cut.
// Returns the bytes written before the NUL.
inline int escapeInto(char *out, int size, const char *s, size_t length) {
    int n = 0;
    for (size_t i = 0; i < length && n + 4 < size; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!isControl(c)) {
            out[n++] = static_cast<char>(c);
        } else if (c == '\n' || c == '\r') {
            out[n++] = '\\';
            out[n++] = c == '\n' ? 'n' : 'r';
        } else {
            n += std::snprintf(out + n, static_cast<size_t>(size - n), "\\x%02x", c);
        }
    }
    if (size > 0) {
        out[n] = '\0';
    }
    return n;
}

// s itself when it holds no control byte (or is NULL), else its escaped copy
// in out.
inline const char *escapedText(char *out, int size, const char *s) {
    if (s == nullptr) {
        return s;
    }
    const size_t length = std::strlen(s);
    if (!hasControl(s, length)) {
        return s;
    }
    escapeInto(out, size, s, length);
    return out;
}

// Hands value to put (a callable taking a const char *) in pieces, as the
// text between the double quotes of a name="value" field: control bytes as
// escapeInto writes them, and a double quote or backslash after a
// backslash, so that a peer's name can neither close its field and forge
// the next nor end the line. A value with none of them is handed whole.
template <class Put> void putQuotedValue(const char *value, Put &&put) {
    const auto plain = [](unsigned char c) { return !isControl(c) && c != '"' && c != '\\'; };
    const char *p = value;
    while (*p != '\0' && plain(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '\0') {
        put(value);
        return;
    }
    char piece[64];
    int n = 0;
    for (p = value; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (n + 5 > static_cast<int>(sizeof piece)) {
            piece[n] = '\0';
            put(piece);
            n = 0;
        }
        if (plain(c)) {
            piece[n++] = static_cast<char>(c);
        } else if (c == '"' || c == '\\') {
            piece[n++] = '\\';
            piece[n++] = static_cast<char>(c);
        } else {
            n += escapeInto(piece + n, static_cast<int>(sizeof piece) - n, p, 1);
        }
    }
    piece[n] = '\0';
    put(piece);
}

} // namespace pavo
#endif
