// pavo/wrapping.hpp: arithmetic on a count that a signed 32-bit field keeps
// and that is meant to wrap (a serial count, a statistic, a generation). It
// is done in unsigned arithmetic, so passing 0x7FFFFFFF or 0xFFFFFFFF is
// defined and gives the value modulo 2^32.
#ifndef pavo_wrapping_hpp
#define pavo_wrapping_hpp
#include <cstdint>

namespace pavo {

inline constexpr int32_t wrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline constexpr int32_t wrappingSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline constexpr int32_t wrappingNext(int32_t a) {
    return wrappingAdd(a, 1);
}

} // namespace pavo
#endif
