// What a clock costs to read, and the calibration of a busy-wait loop.
#include "clock/clock_clock.h"

#include "log/ClockLog.h"
#include "log/log_common.h"

namespace {

// Measures a clock by reading it many times and dividing the elapsed time. The read cost comes
// from a loop of bare reads; the calibration puts a fixed amount of busy work after each read,
// takes off the measured read cost and turns the rest into spins per microsecond. Both end with 0
// at the first failed read.
constexpr int kSub = MOX_CLOCK_SUBMODULE_MASK_INFRASTRUCTURE;
constexpr int kReads = 100;
constexpr int kSpinsPerRead = 20000;

bool read(MOXClock *clock, MOXNtpTime *out) {
    if (!clock->getTime(clock, out)) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_TIME_FAILURE);
        return false;
    }
    return true;
}

// Words the compiler must keep in memory, so the spin unit is not folded away.
volatile int gSpinA;
volatile int gSpinB;
volatile int gSpinC;

void spinUnit(int counter) {
    gSpinA = 3;
    gSpinB = 1;
    const int a = gSpinA;
    const int b = gSpinB;
    gSpinC = (a / b) * counter;
}

bool isPositive(const MOXNtpTime &t) {
    // Seconds are signed, so a negative difference fails both tests; {0, 1} passes and {0, 0} does
    // not.
    return t.sec > 0 || (t.sec == 0 && t.frac > 0);
}

} // namespace

extern "C" {

int MOXClock_getTimeOverhead(MOXClock *clock, MOXNtpTime *out) {
    MOXNtpTime t0;
    MOXNtpTime t1;
    if (!read(clock, &t0)) {
        return 0;
    }
    t1 = t0;
    for (int i = 0; i < kReads; ++i) {
        if (!read(clock, &t1)) {
            return 0;
        }
    }
    // A clock that stepped back gives no usable cost. Equal times pass and yield a cost of zero.
    if (MOXNtpTime_compare(t1, t0) < 0) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE);
        out->sec = 0;
        out->frac = 0;
        return 0;
    }
    MOXNtpTime d;
    MOXNtpTime_subtract(d, t1, t0);
    // In units of 2^-16 s: 48 bits of seconds, 16 of fraction.
    const uint64_t v = ((static_cast<uint64_t>(d.sec) << 16) & 0xFFFFFFFFFFFFull) + (d.frac >> 16);
    // Dividing by 4 and then 25 divides by kReads: one second is 65536 units, which gives 16384,
    // then 655, about 10 ms per read. A total below 100 units, about 1.5 ms, gives zero.
    const uint64_t q = (v / 4) / 25;
    out->sec = static_cast<int64_t>(q >> 16);
    out->frac = static_cast<uint32_t>((q & 0xFFFFu) << 16);
    return 1;
}

int MOXClock_getSpinPerMicrosecond(MOXClock *clock, uint64_t *out) {
    MOXNtpTime t0;
    MOXNtpTime t1;
    if (!read(clock, &t0)) {
        return 0;
    }
    t1 = t0;
    for (int i = 0; i < kReads; ++i) {
        if (!read(clock, &t1)) {
            return 0;
        }
        for (int s = 0; s < kSpinsPerRead; ++s) {
            spinUnit(s);
        }
    }
    MOXNtpTime elapsed;
    MOXNtpTime_subtract(elapsed, t1, t0);
    if (!isPositive(elapsed)) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    MOXNtpTime overhead;
    if (!MOXClock_getTimeOverhead(clock, &overhead)) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_TIME_OVERHEAD_FAILURE);
        return 0;
    }
    MOXNtpTime_subtract(elapsed, elapsed, overhead);
    const MOXNtpTime hundredNs = {0, 430}; // 100 ns is 429.5 units of 2^-32 s
    if (!isPositive(elapsed) || MOXNtpTime_compare(elapsed, hundredNs) < 0) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    int64_t sec = 0;
    uint32_t ns = 0;
    MOXNtpTime_unpackToNanosec(sec, ns, elapsed);
    const uint64_t total = static_cast<uint64_t>(sec) * 1000000000ull + ns;
    // 100 rounds of 20000 spins are 2000000 spins, so the rate is 2 * 10^9 / total ns, with both
    // sides reduced by 100 here. For 10 ms the divisor is 100000 and the result 200 spins per
    // microsecond.
    const uint64_t divisor = (total / 4) / 25;
    if (divisor == 0) {
        MOXClockLog_exception(kSub, &MOX_CLOCK_LOG_GET_SPIN_PER_MICROSECOND_FAILURE);
        return 0;
    }
    *out = 20000000ull / divisor;
    return 1;
}

} // extern "C"
