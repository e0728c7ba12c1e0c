// Bytes as lowercase hex digits, two a byte with nothing between them, as a
// digest or a captured payload is compared in tests.
#ifndef tests_support_hex_h
#define tests_support_hex_h
#include <cstddef>
#include <string>
#include <vector>

namespace pavo::test {

inline std::string hex(const void *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const auto *b = static_cast<const unsigned char *>(data);
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0xF];
    }
    return out;
}
inline std::string hex(const std::string &bytes) {
    return hex(bytes.data(), bytes.size());
}
inline std::string hex(const std::vector<unsigned char> &bytes) {
    return hex(bytes.data(), bytes.size());
}
template <size_t N> std::string hex(const unsigned char (&bytes)[N]) {
    return hex(bytes, N);
}

} // namespace pavo::test

#endif
