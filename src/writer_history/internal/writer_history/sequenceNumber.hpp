// The sequence-number arithmetic every writer history manager shares. A
// REDASequenceNumber is the signed 64-bit value high * 2^32 + low; everything
// here works on that whole value, never on the low word alone.
#ifndef writer_history_sequenceNumber_hpp
#define writer_history_sequenceNumber_hpp
#include "reda/reda_sequenceNumber.h"

#include <cstdint>

namespace pavo::writer_history {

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

inline int snCompare(const Sn &a, const Sn &b) {
    return REDASequenceNumber_compare(&a, &b);
}
inline bool snEqual(const Sn &a, const Sn &b) {
    return a.high == b.high && a.low == b.low;
}
inline bool snLess(const Sn &a, const Sn &b) {
    return snCompare(a, b) < 0;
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

} // namespace pavo::writer_history

#endif
