// Keep-duration arithmetic of the session manager (private to the module):
// durations divided on their 48.16 fixed-point form, the spacing between the
// keep deadlines of consecutive samples, and the midpoint of the bounds.
#ifndef writer_history_memory_keepDuration_hpp
#define writer_history_memory_keepDuration_hpp
#include <cstdint>

#include "osapi/osapi_time.h"

namespace pavo::writer_history {

inline constexpr MOXNtpTime kTimeInfinite = MOX_NTP_TIME_INFINITE;
// 10 us and 100 us, the spacings without a divisor.
inline constexpr MOXNtpTime kSpacingAtCreation{0, 0xA7C5u};
inline constexpr MOXNtpTime kSpacingAfterChange{0, 0x68DB8u};

inline bool timeIsInfinite(const MOXNtpTime &t) {
    return MOXNtpTime_isInfinite(t);
}
inline MOXNtpTime timeSum(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_sumI(a, b);
}
inline MOXNtpTime timeMax(const MOXNtpTime &a, const MOXNtpTime &b) {
    return MOXNtpTime_compareI(a, b) >= 0 ? a : b;
}

// (low 32 bits of the seconds << 16 | top 16 bits of the fraction) / divisor,
// back to seconds and fraction. divisor 0 leaves the value as it is.
inline MOXNtpTime timeDivide48_16(const MOXNtpTime &k, uint64_t divisor) {
    const uint64_t fixed = (static_cast<uint64_t>(static_cast<uint32_t>(k.sec)) << 16) |
                           (static_cast<uint64_t>(k.frac) >> 16);
    const uint64_t q = divisor == 0 ? fixed : fixed / divisor;
    return MOXNtpTime{static_cast<int64_t>(q >> 16), static_cast<uint32_t>((q & 0xFFFFu) << 16)};
}

// K x factor x 655 / 65536 on K as a 32.32 number (low 32 bits of the
// seconds) truncated to 64 bits, the shifted-out bits dropped.
inline MOXNtpTime timeScale655(const MOXNtpTime &k, uint32_t factor) {
    const uint64_t fixed =
        (static_cast<uint64_t>(static_cast<uint32_t>(k.sec)) << 32) | static_cast<uint64_t>(k.frac);
    const unsigned __int128 product = static_cast<unsigned __int128>(fixed * factor) * 655u;
    const auto scaled = static_cast<uint64_t>(product >> 16);
    return MOXNtpTime{static_cast<int64_t>(scaled >> 32),
                      static_cast<uint32_t>(scaled & 0xFFFFFFFFu)};
}

struct SpacingInputs {
    int32_t batchingEnabled;
    int32_t batchSampleSpacingDivisor;
    int32_t historyDepth;
    int32_t maxSamplesPerBatch;
};

// The spacing for keep duration k; atCreation picks the default without a
// divisor.
inline MOXNtpTime keepDurationSpacing(const MOXNtpTime &k, const SpacingInputs &in,
                                      bool atCreation) {
    const MOXNtpTime fallback = atCreation ? kSpacingAtCreation : kSpacingAfterChange;
    if (!in.batchingEnabled) {
        return in.historyDepth >= 1 ? timeDivide48_16(k, static_cast<uint64_t>(in.historyDepth))
                                    : fallback;
    }
    if (in.batchSampleSpacingDivisor >= 1) {
        return timeDivide48_16(k, static_cast<uint64_t>(in.batchSampleSpacingDivisor));
    }
    if (in.historyDepth < 1) {
        return fallback;
    }
    const MOXNtpTime scaled = timeScale655(k, 100u * static_cast<uint32_t>(in.historyDepth));
    return timeDivide48_16(
        scaled, static_cast<uint64_t>(in.maxSamplesPerBatch < 1 ? 1 : in.maxSamplesPerBatch));
}

// min + (max - min) / 2: the difference clamped, halved on its 48.16 form and
// added back saturating; infinite when min is.
inline MOXNtpTime keepDurationMidpoint(const MOXNtpTime &min, const MOXNtpTime &max) {
    if (timeIsInfinite(min)) {
        return kTimeInfinite;
    }
    const MOXNtpTime difference = MOXNtpTime_differenceI(max, min);
    return timeSum(min, timeDivide48_16(difference, 2));
}

} // namespace pavo::writer_history

#endif
