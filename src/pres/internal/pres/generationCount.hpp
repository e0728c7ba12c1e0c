// pres/generationCount.hpp: an instance's disposed and no-writers generation
// counts. Each goes up by one whenever the instance comes back to alive, so a
// remote writer that disposes and writes one instance again and again drives
// it without end. The counts wrap, and the ranks that readers are given are
// differences of them taken modulo 2^32, which stay exact across the wrap.
#ifndef pres_generationCount_hpp
#define pres_generationCount_hpp
#include <cstdint>

#include "pavo/wrapping.hpp"

namespace pavo::pres {

inline void nextGeneration(int32_t &count) {
    count = pavo::wrappingNext(count);
}

// disposed + noWriters, wrapping.
inline int32_t generationSum(int32_t disposed, int32_t noWriters) {
    return pavo::wrappingAdd(disposed, noWriters);
}

// How many generations later is than earlier, wrapping.
inline int32_t generationsBetween(int32_t later, int32_t earlier) {
    return pavo::wrappingSub(later, earlier);
}

} // namespace pavo::pres
#endif
