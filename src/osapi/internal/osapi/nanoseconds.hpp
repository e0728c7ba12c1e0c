// osapi/nanoseconds.hpp: a time's fraction (units of 2^-32 s) as the whole
// nanosecond nearest to it, the reading other implementations give a
// duration on the wire. 0..10^9: a fraction a hair below the next second
// rounds to 10^9.
#ifndef osapi_nanoseconds_hpp
#define osapi_nanoseconds_hpp
#include <cstdint>

namespace pavo::osapi {

inline constexpr uint64_t kNanosecondsPerSecond = 1000000000u;

constexpr uint64_t nearestNanoseconds(uint32_t fraction) {
    return (uint64_t{fraction} * kNanosecondsPerSecond + 0x80000000u) >> 32;
}

} // namespace pavo::osapi
#endif
