// Process identity, liveness and resource use.
#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/times.h>
#include <unistd.h>

#define PROCESS_LOG(level, message, ...)                                                           \
    MOXOsapiLog_logAt(level, MOX_OSAPI_SUBMODULE_MASK_PROCESS, message, ##__VA_ARGS__)

namespace {

void ticksToNtp(MOXNtpTime *out, uint64_t ticks, uint64_t rate) {
    const uint64_t us = (ticks * 1000000u + rate / 2) / rate;
    const uint32_t f = static_cast<uint32_t>(us % 1000000u);
    out->sec = static_cast<int64_t>(us / 1000000u);
    out->frac = f * 4294u + ((f * 15u + ((f * 61u) >> 7)) >> 4);
}

} // namespace

extern "C" {

uint32_t MOXOsapiProcess_getId(void) {
    return static_cast<uint32_t>(getpid());
}

void MOXOsapiProcess_resetId(void) {}

int MOXOsapiProcess_getPartitionId(void) {
    return 0;
}

int MOXOsapiProcess_isAlive(int32_t pid) {
    // kill() with 0 or a negative pid would address process groups.
    if (pid <= 0) {
        return 0;
    }
    return kill(pid, 0) == 0 || errno != ESRCH ? 1 : 0;
}

int MOXOsapiProcess_getMemoryInfo(MOXOsapiProcessMemoryInfo *info) {
    char path[33];
    const int n = std::snprintf(path, sizeof(path), "/proc/%llu/statm",
                                static_cast<unsigned long long>(getpid()));
    if (n < 0 || n >= static_cast<int>(sizeof(path))) {
        PROCESS_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_ANY_s, "/proc/<pid>/statm too long");
        return 0;
    }
    FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        PROCESS_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_OPEN_FILE_FAILURE_ss, path, "r");
        return 0;
    }
    unsigned long long total = 0, resident = 0;
    if (std::fscanf(file, "%llu %llu", &total, &resident) != 2) {
        PROCESS_LOG(MOX_LOG_BIT_EXCEPTION, &MOX_LOG_GET_FAILURE_s, "process memory info");
        std::fclose(file);
        return 0;
    }
    std::fclose(file);
    const unsigned long long page = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    info->residentBytes = resident * page;
    info->virtualBytes = total * page;
    return 1;
}

int MOXOsapiProcess_getCpuInfo(MOXOsapiProcessCpuInfo *info) {
    info->userTime = MOXNtpTime{0, 0};
    info->systemTime = MOXNtpTime{0, 0};
    struct tms t;
    const long rate = sysconf(_SC_CLK_TCK);
    if (times(&t) == static_cast<clock_t>(-1) || rate <= 0) {
        return 0;
    }
    ticksToNtp(&info->userTime, static_cast<uint64_t>(t.tms_utime), static_cast<uint64_t>(rate));
    ticksToNtp(&info->systemTime, static_cast<uint64_t>(t.tms_stime), static_cast<uint64_t>(rate));
    return 1;
}

} // extern "C"
