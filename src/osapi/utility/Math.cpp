// Integer helpers, random numbers, float classification and CRC-32.
#include "osapi/osapi_time.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

#define UTILITY_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_UTILITY

void logOsFailure(const char *call, int error) {
    char text[128];
    MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_LOG_OS_FAILURE_sXs, call,
                          static_cast<unsigned>(error),
                          MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

// Entry i of slicing table k of the reflected CRC-32 polynomial.
constexpr uint32_t crcEntry(int k, uint32_t i) {
    if (k == 0) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        return c;
    }
    uint32_t prev = crcEntry(k - 1, i);
    return (prev >> 8) ^ crcEntry(0, prev & 0xFF);
}

uint32_t readLittleEndian32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

#define CRC_1(k, i) crcEntry(k, i)
#define CRC_4(k, i) CRC_1(k, i), CRC_1(k, i + 1), CRC_1(k, i + 2), CRC_1(k, i + 3)
#define CRC_16(k, i) CRC_4(k, i), CRC_4(k, i + 4), CRC_4(k, i + 8), CRC_4(k, i + 12)
#define CRC_64(k, i) CRC_16(k, i), CRC_16(k, i + 16), CRC_16(k, i + 32), CRC_16(k, i + 48)
#define CRC_256(k)                                                                                 \
    { CRC_64(k, 0u), CRC_64(k, 64u), CRC_64(k, 128u), CRC_64(k, 192u) }

extern "C" {

const uint32_t Crc32Lookup[8][256] = {CRC_256(0), CRC_256(1), CRC_256(2), CRC_256(3),
                                      CRC_256(4), CRC_256(5), CRC_256(6), CRC_256(7)};

int32_t MOXOsapiUtility_g_isRandInitialized = 0;
int32_t MOXOsapiUtility_g_seedState = 0;

uint32_t MOXOsapiUtility_pow2(int n) {
    if (n <= 0)
        return 1;
    return n >= 32 ? 0u : 1u << n; // doubling past bit 31 wraps to 0
}

int MOXOsapiUtility_log2(uint32_t value, int roundDown) {
    if (value == 0) {
        MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_LOG_PRECONDITION_FAILURE_s,
                              "log2 algorithm for an input of 0 is undefined");
        return 0;
    }
    int floorLog = 31 - __builtin_clz(value);
    if ((value & (value - 1)) == 0 || roundDown)
        return floorLog;
    return floorLog + 1;
}

void MOXOsapiUtility_srandWithSeed(int seed) {
    srandom(static_cast<unsigned int>(seed));
    MOXOsapiUtility_g_isRandInitialized = 1;
    MOXOsapiUtility_g_seedState = seed;
}

void MOXOsapiUtility_srand(void) {
    time_t now = time(nullptr);
    if (now < 0) {
        MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_LOG_GET_FAILURE_s, "epoch timestamp");
    }
    MOXOsapiUtility_srandWithSeed(static_cast<int>(static_cast<uint32_t>(now)));
}

int MOXOsapiUtility_rand(void) {
    if (!MOXOsapiUtility_g_isRandInitialized)
        MOXOsapiUtility_srand();
    return static_cast<int>(random() % 2147483647L) + 1;
}

int MOXOsapiUtility_randRange(int min, int max) {
    double x = MOXOsapiUtility_rand() / 2147483647.0 *
               static_cast<double>(static_cast<int64_t>(max) - static_cast<int64_t>(min));
    int64_t rounded = static_cast<int64_t>(x < 0 ? x - 0.5 : x + 0.5);
    return static_cast<int>(static_cast<int64_t>(min) + rounded);
}

int MOXOsapiUtility_randSecure(void *buffer) {
    FILE *f = fopen("/dev/urandom", "r");
    if (f == nullptr) {
        logOsFailure("fopen", errno);
        return -1;
    }
    int result = 0;
    if (fread(buffer, 4, 1, f) != 1) {
        logOsFailure("fread", errno);
        result = -1;
    }
    if (fclose(f) != 0) {
        logOsFailure("fclose", errno);
        result = -1;
    }
    return result;
}

int MOXOsapiUtility_isnanf(float x) {
    return x != x;
}
int MOXOsapiUtility_isnan(double x) {
    return std::isnan(x) ? 1 : 0;
}
int MOXOsapiUtility_isinff(float x) {
    return fabsf(x) > FLT_MAX ? 1 : 0;
}
int MOXOsapiUtility_isinf(double x) {
    return std::isinf(x) ? 1 : 0;
}

uint32_t MOXOsapiUtility_getLeastSignificantEnabledBit(uint32_t x) {
    return x & (0u - x);
}

int MOXOsapiUtility_linearNormalization(int value, int inMin, int inMax, int outMin, int outMax) {
    if (inMin == inMax || value < inMin || value > inMax)
        return static_cast<int>((static_cast<int64_t>(outMin) + outMax) / 2);
    // The product of two 32-bit differences needs up to 64 bits plus a sign,
    // so it is taken in 128 bits; the quotient fits between outMin and outMax.
    __int128 p = static_cast<__int128>(static_cast<int64_t>(value) - inMin) *
                 (static_cast<int64_t>(outMax) - outMin);
    __int128 m = (p < 0 ? -p : p) / (static_cast<int64_t>(inMax) - inMin);
    return static_cast<int>(p > 0 ? outMin + m : outMin - m);
}

uint32_t MOXOsapiUtility_uInt32PlusN(uint32_t a, uint32_t b) {
    return (~b < a) ? 0xFFFFFFFFu : a + b;
}

uint32_t MOXOsapiUtility_uInt32MinusN(uint32_t a, uint32_t b) {
    return a < b ? 0 : a - b;
}

int32_t MOXOsapiUtility_int32PlusN(int32_t a, int32_t b) {
    if (b > 0 && a > INT32_MAX - b)
        return INT32_MAX;
    if (b < 0 && a < INT32_MIN - b)
        return INT32_MIN;
    return a + b;
}

int32_t MOXOsapiUtility_int32MinusN(int32_t a, int32_t b) {
    if (b > 0 && a < INT32_MIN + b)
        return INT32_MIN;
    if (b < 0 && a > INT32_MAX + b)
        return INT32_MAX;
    return a - b;
}

int64_t MOXOsapiUtility_int64PlusN(int64_t a, int64_t b) {
    if (b > 0 && a > INT64_MAX - b)
        return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b)
        return INT64_MIN;
    return a + b;
}

int64_t MOXOsapiUtility_int64MinusN(int64_t a, int64_t b) {
    if (b > 0 && a < INT64_MIN + b)
        return INT64_MIN;
    if (b < 0 && a > INT64_MAX + b)
        return INT64_MAX;
    return a - b;
}

uint64_t MOXOsapiUtility_uint64PlusN(uint64_t a, uint64_t b) {
    return (~b < a) ? UINT64_MAX : a + b;
}

uint32_t MOXOsapiUtility_crc32(const void *data, uint32_t length, uint32_t previous) {
    if (data == nullptr)
        return previous;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint32_t crc = ~previous;
    while (length >= 8) {
        uint32_t one = readLittleEndian32(p) ^ crc;
        uint32_t two = readLittleEndian32(p + 4);
        crc = Crc32Lookup[7][one & 0xFF] ^ Crc32Lookup[6][(one >> 8) & 0xFF] ^
              Crc32Lookup[5][(one >> 16) & 0xFF] ^ Crc32Lookup[4][one >> 24] ^
              Crc32Lookup[3][two & 0xFF] ^ Crc32Lookup[2][(two >> 8) & 0xFF] ^
              Crc32Lookup[1][(two >> 16) & 0xFF] ^ Crc32Lookup[0][two >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0)
        crc = (crc >> 8) ^ Crc32Lookup[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

} // extern "C"
