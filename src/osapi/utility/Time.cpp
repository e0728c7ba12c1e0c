// Clock readings and UTC text of MOXNtpTime values.
#include "osapi/osapi_time.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_utility.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/time.h>
#include <time.h>

namespace {

#define UTILITY_SUBMODULE MOX_OSAPI_SUBMODULE_MASK_UTILITY

void logOsFailure(const char *call, int error) {
    char text[128];
    MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_LOG_OS_FAILURE_sXs, call,
                          static_cast<unsigned>(error),
                          MOXOsapiUtility_getErrorString(text, sizeof(text), error));
}

} // namespace

extern "C" {

void MOXNtpTime_packFromDouble(MOXNtpTime *t, double x) {
    double integral = 0.0;
    double fraction = modf(x, &integral);
    // Values outside the 64-bit range (and NaN) have no defined conversion;
    // they saturate instead.
    if (std::isnan(x)) {
        t->sec = 0;
        t->frac = 0;
        return;
    }
    if (integral >= 9223372036854775807.0) {
        t->sec = INT64_MAX;
    } else if (integral <= -9223372036854775807.0) {
        t->sec = INT64_MIN;
    } else {
        t->sec = static_cast<int64_t>(integral);
    }
    t->frac = static_cast<uint32_t>(static_cast<int64_t>(fraction * 4294967296.0));
}

int64_t MOXOsapiUtility_gethrtime(void) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_RAW, &ts) != 0) {
        MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_FAILURE_GETHRTIME);
        return -1;
    }
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int MOXOsapiUtility_getTimeAdv(MOXNtpTime *now, int logFailures) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) {
        if (logFailures)
            logOsFailure("gettimeofday", errno);
        return 0;
    }
    MOXNtpTime_packFromUsec(*now, tv.tv_sec, tv.tv_usec);
    if (now->sec < 0) {
        if (logFailures) {
            MOXOsapiLog_exception(UTILITY_SUBMODULE, &MOX_OSAPI_UTILITY_LOG_NEGATIVE_NOW_xX,
                                  static_cast<unsigned int>(now->sec), now->frac);
        }
        return 0;
    }
    return 1;
}

int MOXOsapiUtility_getTime(MOXNtpTime *now) {
    return MOXOsapiUtility_getTimeAdv(now, 1);
}

struct tm *MOXOsapiUtility_localtime(const time_t *t, struct tm *out) {
    tzset();
    return localtime_r(t, out);
}

int MOXOsapiUtility_getUtcTime(char *buffer, unsigned int size, const MOXNtpTime *time,
                               int withDate, int withUsec, int withSeparators) {
    if (size <= 28 || time == nullptr || buffer == nullptr)
        return 0;
    int64_t sec = 0;
    uint32_t usec = 0;
    MOXNtpTime_unpackToUsec(sec, usec, *time);
    if (!withUsec && usec >= 500000 && sec <= 0x7FFFFFFE)
        ++sec;
    time_t seconds = static_cast<time_t>(sec);
    struct tm parts;
    if (gmtime_r(&seconds, &parts) == nullptr) {
        int error = errno;
        char text[128];
        MOXOsapiLog_messageParamString(
            MOX_LOG_BIT_EXCEPTION, UTILITY_SUBMODULE, &MOX_LOG_OS_FAILURE_TEMPLATE,
            "gmtime failed with error %#X (%s)", static_cast<unsigned>(error),
            MOXOsapiUtility_getErrorString(text, sizeof(text), error));
        return 0;
    }
    const char *format = withDate ? (withSeparators ? "%Y-%m-%d %H:%M:%S" : "%Y%m%d%H%M%S")
                                  : (withSeparators ? "%H:%M:%S" : "%H%M%S");
    if (strftime(buffer, size, format, &parts) == 0)
        return 0;
    if (withUsec) {
        size_t used = strlen(buffer);
        if (used + 1 < size) {
            char scratch[8];
            if (snprintf(scratch, sizeof(scratch), ".%06u", usec) != 7)
                return 0;
            strncat(buffer, scratch, size - 1 - used);
        }
    }
    return 1;
}

int MOXOsapiUtility_getUtcTimeForLogging(char *buffer, int size, const MOXNtpTime *time) {
    if (buffer == nullptr || size <= 0)
        return 0;
    if (!MOXOsapiUtility_getUtcTime(buffer, static_cast<unsigned int>(size), time, 1, 1, 1)) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

} // extern "C"
