// reda/sequenceNumber.hpp: the arithmetic of REDASequenceNumber, one spelling
// for each operation. A sequence number is the signed 64-bit value
// high * 2^32 + low; everything here works on that whole value, never on the
// low word alone. Adding wraps as the 64-bit value does (the callers keep
// their numbers in range).
#ifndef reda_sequenceNumber_hpp
#define reda_sequenceNumber_hpp
#include <cstdint>

#include "reda/reda_sequenceNumber.h"

namespace pavo::reda {

using Sn = REDASequenceNumber;

inline constexpr Sn kSnZero{0, 0};
inline constexpr Sn kSnOne{0, 1};
inline constexpr Sn kSnUnknown{-1, 0xFFFFFFFFu};
inline constexpr Sn kSnMax{0x7FFFFFFF, 0xFFFFFFFFu};

inline int64_t snToInt64(const Sn &sn) {
    return REDASequenceNumber_toInt64(&sn);
}

inline Sn snFromInt64(int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    return Sn{static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)),
              static_cast<uint32_t>(bits & 0xFFFFFFFFu)};
}

// Below, equal or above zero as a orders before, with or after b.
inline int snCompare(const Sn &a, const Sn &b) {
    return REDASequenceNumber_compare(&a, &b);
}
inline bool snEqual(const Sn &a, const Sn &b) {
    return a.high == b.high && a.low == b.low;
}
inline bool snLess(const Sn &a, const Sn &b) {
    return snCompare(a, b) < 0;
}
inline Sn snMax(const Sn &a, const Sn &b) {
    return snLess(a, b) ? b : a;
}

inline bool snIsZero(const Sn &sn) {
    return sn.high == 0 && sn.low == 0;
}
inline bool snIsUnknown(const Sn &sn) {
    return snEqual(sn, kSnUnknown);
}

// The highest number a reader takes from the wire: its position, window and
// loss arithmetic (the next number, a window's end, a batch's last number)
// then stays inside the signed range. A received number outside 0 to this
// is refused as malformed.
inline constexpr int64_t kSnUsableMax = 0x7FFFFFFF00000000ll;
inline bool snUsable(const Sn &sn) {
    return sn.high >= 0 && snToInt64(sn) <= kSnUsableMax;
}

inline Sn snPlus(const Sn &sn, int64_t n) {
    return snFromInt64(
        static_cast<int64_t>(static_cast<uint64_t>(snToInt64(sn)) + static_cast<uint64_t>(n)));
}

// Increment with carry into the high word, decrement with borrow from it.
inline Sn snPlusOne(Sn sn) {
    REDASequenceNumber_plusplus(&sn);
    return sn;
}
inline Sn snMinusOne(Sn sn) {
    REDASequenceNumber_minusminus(&sn);
    return sn;
}

} // namespace pavo::reda

#endif
