/* osapi/osapi_time.h: MOXNtpTime, the one time and duration type, with its
 * inline arithmetic (saturating, never failing), and the numeric services of
 * the platform layer: wall and raw monotonic clock readings, UTC text, random
 * numbers, integer log2, saturating integer arithmetic, linear rescaling,
 * float classification and the CRC-32 of zlib and Ethernet. */
#ifndef osapi_time_h
#define osapi_time_h
#include "osapi/osapi_export.h"
#include <stdint.h>
#include <time.h>
PAVO_BEGIN_C_DECLS

/* Seconds and a fraction in units of 2^-32 s. Finite values have seconds in
 * -0xFFFFFFFF..0xFFFFFFFE; seconds above 0xFFFFFFFE mean infinite. */
typedef struct MOXNtpTime {
    int64_t sec;
    uint32_t frac;
} MOXNtpTime;

#define MOX_NTP_TIME_SEC_MAX 0xFFFFFFFFll
#define MOX_NTP_TIME_SEC_MIN (-0xFFFFFFFFll)
#define MOX_NTP_TIME_FRAC_MAX 0xFFFFFFFFu
#define MOX_NTP_TIME_ZERO                                                                          \
    { 0, 0 }
#define MOX_NTP_TIME_INFINITE                                                                      \
    { 0xFFFFFFFFll, 0xFFFFFFFFu }
#define MOX_NTP_TIME_INVALID                                                                       \
    { -1, 0xFFFFFFFFu }
/* Printed form: seconds and fraction. */
#define MOX_NTP_TIME_PRINT_FORMAT "{%08llx,%08X}"

#define MOX_NTP_TIME_NSEC_PER_SEC 1000000000u
#define MOX_NTP_TIME_USEC_PER_SEC 1000000u

/* ---- inline helpers: arguments are MOXNtpTime values, results lvalues ---- */

#define MOXNtpTime_isInfinite(t) ((t).sec > 0xFFFFFFFEll)

static inline int MOXNtpTime_compareI(MOXNtpTime a, MOXNtpTime b) {
    if (a.sec != b.sec)
        return a.sec > b.sec ? 1 : -1;
    if (a.frac != b.frac)
        return a.frac > b.frac ? 1 : -1;
    return 0;
}
/* -1, 0 or 1: signed seconds first, then the unsigned fraction. */
#define MOXNtpTime_compare(a, b) MOXNtpTime_compareI((a), (b))

/* a + b (or a - b when negate) in 64 bits, clamped to the finite range and
 * +-0xFFFFFFFF, without intermediate overflow. */
static inline int64_t MOXNtpTime_clampedSecondsI(int64_t a, int64_t b, int negate) {
    int64_t r;
    if (negate) {
        if (b < 0 && a > INT64_MAX + b)
            return MOX_NTP_TIME_SEC_MAX;
        if (b > 0 && a < INT64_MIN + b)
            return MOX_NTP_TIME_SEC_MIN;
        r = a - b;
    } else {
        if (b > 0 && a > INT64_MAX - b)
            return MOX_NTP_TIME_SEC_MAX;
        if (b < 0 && a < INT64_MIN - b)
            return MOX_NTP_TIME_SEC_MIN;
        r = a + b;
    }
    return r > MOX_NTP_TIME_SEC_MAX ? MOX_NTP_TIME_SEC_MAX
                                    : (r < MOX_NTP_TIME_SEC_MIN ? MOX_NTP_TIME_SEC_MIN : r);
}

static inline MOXNtpTime MOXNtpTime_sumI(MOXNtpTime a, MOXNtpTime b) {
    MOXNtpTime r;
    if (MOXNtpTime_isInfinite(a) || MOXNtpTime_isInfinite(b)) {
        r.sec = MOX_NTP_TIME_SEC_MAX;
        r.frac = MOX_NTP_TIME_FRAC_MAX;
        return r;
    }
    r.sec = MOXNtpTime_clampedSecondsI(a.sec, b.sec, 0);
    r.frac = a.frac + b.frac;
    if (a.frac > (uint32_t)~b.frac) {
        if (r.sec <= 0xFFFFFFFEll)
            ++r.sec;
        else
            r.frac = MOX_NTP_TIME_FRAC_MAX;
    }
    return r;
}
/* r = a + b, saturating; infinite when either operand is. */
#define MOXNtpTime_add(r, a, b) ((r) = MOXNtpTime_sumI((a), (b)))

static inline MOXNtpTime MOXNtpTime_differenceI(MOXNtpTime a, MOXNtpTime b) {
    MOXNtpTime r;
    r.sec = MOXNtpTime_clampedSecondsI(a.sec, b.sec, 1);
    r.frac = a.frac - b.frac;
    if (a.frac < b.frac) {
        if (r.sec == MOX_NTP_TIME_SEC_MIN)
            r.frac = 0;
        else
            --r.sec;
    }
    return r;
}
/* r = a - b, saturating at -0xFFFFFFFF; no test for infinite operands. */
#define MOXNtpTime_subtract(r, a, b) ((r) = MOXNtpTime_differenceI((a), (b)))

static inline MOXNtpTime MOXNtpTime_halfI(MOXNtpTime a) {
    MOXNtpTime r;
    r.sec = a.sec >> 1;
    r.frac = (a.frac >> 1) | ((uint32_t)(a.sec & 1) << 31);
    return r;
}
/* r = a / 2: the seconds and the fraction shifted right by one, the dropped
 * low bit of the seconds carried into the top of the fraction (INFINITE has
 * no special case). */
#define MOXNtpTime_half(r, a) ((r) = MOXNtpTime_halfI((a)))

static inline uint32_t MOXNtpTime_fracFromNanosecI(uint32_t ns) {
    return (uint32_t)(((uint64_t)ns * 0x89705F41ull) >> 29);
}
/* t = {s, ns} for ns below 10^9. */
#define MOXNtpTime_packFromNanosec(t, s, ns)                                                       \
    ((t).sec = (int64_t)(s), (t).frac = MOXNtpTime_fracFromNanosecI((uint32_t)(ns)))

/* The exact ceiling of frac in nanoseconds, carried into *sec at 10^9. */
static inline void MOXNtpTime_unpackToNanosecI(int64_t *sec, uint32_t *ns, MOXNtpTime t) {
    uint32_t n = (uint32_t)(((uint64_t)t.frac << 29) / 0x89705F41ull);
    if (t.frac != 0 && t.frac != 0x89705F41u)
        ++n;
    *sec = t.sec;
    if (n == MOX_NTP_TIME_NSEC_PER_SEC && t.sec < MOX_NTP_TIME_SEC_MAX) {
        ++*sec;
        n = 0;
    }
    *ns = n;
}
#define MOXNtpTime_unpackToNanosec(s, ns, t)                                                       \
    do {                                                                                           \
        int64_t mox_ntp_s_;                                                                        \
        uint32_t mox_ntp_n_;                                                                       \
        MOXNtpTime_unpackToNanosecI(&mox_ntp_s_, &mox_ntp_n_, (t));                                \
        (s) = mox_ntp_s_;                                                                          \
        (ns) = mox_ntp_n_;                                                                         \
    } while (0)

static inline uint32_t MOXNtpTime_fracFromUsecI(uint32_t us) {
    return us * 4294u + ((((us * 61u) >> 7) + us * 15u) >> 4);
}
/* t = {s, us} for us below 10^6. */
#define MOXNtpTime_packFromUsec(t, s, us)                                                          \
    ((t).sec = (int64_t)(s), (t).frac = MOXNtpTime_fracFromUsecI((uint32_t)(us)))

/* frac rounded to the nearest microsecond, carried into *sec at 10^6. */
static inline void MOXNtpTime_unpackToUsecI(int64_t *sec, uint32_t *us, MOXNtpTime t) {
    uint32_t f = t.frac;
    uint32_t v = f + 2048u - (f >> 5) - (f >> 7) - (f >> 8) - (f >> 9) - (f >> 10) - (f >> 12) -
                 (f >> 13) - (f >> 14);
    uint32_t u = v >> 12;
    *sec = t.sec;
    if (v > 0xF423FFFFu && t.sec < MOX_NTP_TIME_SEC_MAX) {
        ++*sec;
        u -= MOX_NTP_TIME_USEC_PER_SEC;
    }
    *us = u;
}
#define MOXNtpTime_unpackToUsec(s, us, t)                                                          \
    do {                                                                                           \
        int64_t mox_ntp_s_;                                                                        \
        uint32_t mox_ntp_u_;                                                                       \
        MOXNtpTime_unpackToUsecI(&mox_ntp_s_, &mox_ntp_u_, (t));                                   \
        (s) = mox_ntp_s_;                                                                          \
        (us) = mox_ntp_u_;                                                                         \
    } while (0)

/* t from an unsigned 32-bit count of milliseconds. */
#define MOXNtpTime_packFromMillisec(t, ms)                                                         \
    ((t).sec = (int64_t)((uint32_t)(ms) / 1000u), (t).frac = ((uint32_t)(ms) % 1000u) * 4294912u)

#define MOXNtpTime_toDouble(t) ((double)(t).sec + (double)(t).frac * (1.0 / 4294967296.0))

/* ---- functions ---- */

PAVO_EXPORT void MOXNtpTime_packFromDouble(MOXNtpTime *t, double x);

/* Nanoseconds of the raw monotonic clock, or -1. */
PAVO_EXPORT int64_t MOXOsapiUtility_gethrtime(void);
/* The wall-clock time; 1 ok, 0 failed (also when the time is negative, in
 * which case *now is written). Failures are logged when logFailures is set. */
PAVO_EXPORT int MOXOsapiUtility_getTimeAdv(MOXNtpTime *now, int logFailures);
PAVO_EXPORT int MOXOsapiUtility_getTime(MOXNtpTime *now);
PAVO_EXPORT struct tm *MOXOsapiUtility_localtime(const time_t *t, struct tm *out);
/* UTC text of *time into buffer (size above 28); 1 ok, 0 failed. */
PAVO_EXPORT int MOXOsapiUtility_getUtcTime(char *buffer, unsigned int size, const MOXNtpTime *time,
                                           int withDate, int withUsec, int withSeparators);
/* "YYYY-MM-DD hh:mm:ss.uuuuuu"; on failure the buffer is emptied. */
PAVO_EXPORT int MOXOsapiUtility_getUtcTimeForLogging(char *buffer, int size,
                                                     const MOXNtpTime *time);

/* 2^n in 32 bits; 1 for n <= 0. */
PAVO_EXPORT uint32_t MOXOsapiUtility_pow2(int n);
/* The ceiling (or with roundDown the floor) of log2(value); 0 for 0 and 1. */
PAVO_EXPORT int MOXOsapiUtility_log2(uint32_t value, int roundDown);

/* Process-wide state of the pseudo-random generator. */
PAVO_EXPORT extern int32_t MOXOsapiUtility_g_isRandInitialized;
PAVO_EXPORT extern int32_t MOXOsapiUtility_g_seedState;
PAVO_EXPORT void MOXOsapiUtility_srandWithSeed(int seed);
PAVO_EXPORT void MOXOsapiUtility_srand(void);
/* 1..2147483647, seeded from the clock on first use. */
PAVO_EXPORT int MOXOsapiUtility_rand(void);
/* min..max inclusive. */
PAVO_EXPORT int MOXOsapiUtility_randRange(int min, int max);
/* 4 bytes from /dev/urandom; 0 ok, -1 failed. */
PAVO_EXPORT int MOXOsapiUtility_randSecure(void *buffer);

PAVO_EXPORT int MOXOsapiUtility_isnanf(float x);
PAVO_EXPORT int MOXOsapiUtility_isnan(double x);
PAVO_EXPORT int MOXOsapiUtility_isinff(float x);
PAVO_EXPORT int MOXOsapiUtility_isinf(double x);
/* x AND -x. */
PAVO_EXPORT uint32_t MOXOsapiUtility_getLeastSignificantEnabledBit(uint32_t x);
/* value mapped from [inMin, inMax] onto [outMin, outMax] (truncating); the
 * midpoint of the output range for a value outside or an empty input range. */
PAVO_EXPORT int MOXOsapiUtility_linearNormalization(int value, int inMin, int inMax, int outMin,
                                                    int outMax);

/* Saturating arithmetic. */
PAVO_EXPORT uint32_t MOXOsapiUtility_uInt32PlusN(uint32_t a, uint32_t b);
PAVO_EXPORT uint32_t MOXOsapiUtility_uInt32MinusN(uint32_t a, uint32_t b);
PAVO_EXPORT int32_t MOXOsapiUtility_int32PlusN(int32_t a, int32_t b);
PAVO_EXPORT int32_t MOXOsapiUtility_int32MinusN(int32_t a, int32_t b);
PAVO_EXPORT int64_t MOXOsapiUtility_int64PlusN(int64_t a, int64_t b);
PAVO_EXPORT int64_t MOXOsapiUtility_int64MinusN(int64_t a, int64_t b);
PAVO_EXPORT uint64_t MOXOsapiUtility_uint64PlusN(uint64_t a, uint64_t b);

/* Slicing-by-8 tables of the reflected polynomial 0xEDB88320. */
PAVO_EXPORT extern const uint32_t Crc32Lookup[8][256];
/* CRC-32 of length bytes, continuing from previous (0 for a first call). */
PAVO_EXPORT uint32_t MOXOsapiUtility_crc32(const void *data, uint32_t length, uint32_t previous);

PAVO_END_C_DECLS
#endif
