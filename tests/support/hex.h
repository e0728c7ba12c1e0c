// Bytes as hex digits, two a byte: lowercase with nothing between them, as a
// digest or a captured payload is compared in tests, or in the style an SQL
// literal, an address or a filter wants.
#ifndef tests_support_hex_h
#define tests_support_hex_h
#include <cstddef>
#include <string>
#include <vector>

namespace pavo::test {

// How hex() writes the bytes.
struct HexStyle {
    bool upper = false;       // A-F rather than a-f
    const char *between = ""; // between two bytes' digits
    size_t perLine = 0;       // bytes a line (a newline in place of `between`); 0: one line
};

inline std::string hex(const void *data, size_t length, HexStyle style) {
    const char *digits = style.upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto *b = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        if (i != 0) {
            out += style.perLine != 0 && i % style.perLine == 0 ? "\n" : style.between;
        }
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0xF];
    }
    return out;
}
// The forms without a style are overloads of their own: a test's own
// one-argument hex, declared beside a using-declaration of these, stays the
// one its calls find.
inline std::string hex(const void *data, size_t length) {
    return hex(data, length, HexStyle{});
}
inline std::string hex(const std::string &bytes, HexStyle style) {
    return hex(bytes.data(), bytes.size(), style);
}
inline std::string hex(const std::string &bytes) {
    return hex(bytes.data(), bytes.size(), HexStyle{});
}
inline std::string hex(const std::vector<unsigned char> &bytes, HexStyle style) {
    return hex(bytes.data(), bytes.size(), style);
}
inline std::string hex(const std::vector<unsigned char> &bytes) {
    return hex(bytes.data(), bytes.size(), HexStyle{});
}
template <size_t N> std::string hex(const unsigned char (&bytes)[N], HexStyle style) {
    return hex(bytes, N, style);
}
template <size_t N> std::string hex(const unsigned char (&bytes)[N]) {
    return hex(bytes, N, HexStyle{});
}

} // namespace pavo::test

#endif
