// Thread names, priority mapping, CPU sets and affinity, thread CPU time.
#include "osapi/osapi_thread.h"

#include "log/OsapiLog.h"
#include "log/log_common.h"
#include "osapi/osapi_file.h"
#include "osapi/osapi_utility.h"
#include "pavo/atomic.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kSub = MOX_OSAPI_SUBMODULE_MASK_THREAD;
constexpr int kNameSize = MOX_OSAPI_THREAD_NAME_SIZE;
// Written in place of a name that could not be formatted. It has 15 characters, the longest thread
// name Linux keeps besides the terminating zero.
constexpr char kUnknownName[] = "####unknown####";

// Shared last step of the name builders. A result of zero or more passes straight through; a
// negative one is logged with what, and out then gets the placeholder, so the caller still has a
// terminated name. The out buffer must hold kNameSize bytes.
int fallBack(char *out, int written, const char *what) {
    if (written >= 0) {
        return written;
    }
    MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                   &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s", what);
    const int again = MOXOsapiUtility_snprintf(out, kNameSize, "%s", kUnknownName);
    if (again < 0) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_INITIALIZE_TEMPLATE, "%s",
                                       "Unknown thread name.");
    }
    return again;
}

// Passing null to a %s conversion is undefined, so optional name parts go through here and print
// as nothing.
const char *orEmpty(const char *s) {
    return s != nullptr ? s : "";
}

// The native range of the calling thread's policy class.
bool nativeRange(int options, int &lo, int &hi) {
    int policy = SCHED_OTHER;
    // With the real-time option the range follows the calling thread's own policy if that is FIFO
    // or RR. If it is another policy, or the query fails, FIFO's range is used.
    if ((options & MOX_OSAPI_THREAD_OPTION_REALTIME_PRIORITY) != 0) {
        sched_param param;
        int current = 0;
        policy = SCHED_FIFO;
        if (pthread_getschedparam(pthread_self(), &current, &param) == 0 &&
            (current == SCHED_FIFO || current == SCHED_RR)) {
            policy = current;
        }
    }
    lo = sched_get_priority_min(policy);
    hi = sched_get_priority_max(policy);
    // Both scheduler calls report an error as -1, so that value can't be taken as a limit.
    return lo != -1 && hi != -1;
}

// a * b / c rounded to nearest, in 64 bits (c > 0).
int64_t scaleRounded(int64_t a, int64_t b, int64_t c) {
    const int64_t product = a * b;
    int64_t q = product / c;
    const int64_t r = product % c;
    if (r * 2 >= c) {
        ++q;
    }
    return q;
}

} // namespace

// The calling thread's kernel id.
extern "C" int MOXOsapiThreadI_gettid(void) {
    // The same number names the thread's directory under /proc/<pid>/task, which is where
    // getCpuInfo looks for its times.
    return static_cast<int>(syscall(SYS_gettid));
}

// Bitmap to set, then the set as a list text.
extern "C" int MOXOsapiCpuBitmap_toStringI(const MOXOsapiCpuBitmap *self, char *out, int size) {
    cpu_set_t set;
    MOXOsapiCpuBitmap_toCpuset(self, &set);
    return MOXOsapiCpuBitmap_cpusetToString(&set, out, size);
}

extern "C" {

// Up to index 0xffff the middle part takes four characters, so a name has at most 8 + 4 + 3 = 15.
// With prefix "abc" and role "Rx", index -1 gives "abc####Rx", 10 gives "abc##0aRx", 300 gives
// "abc#12cRx" and 4096 gives "abc1000Rx". Longer prefixes and roles are cut, not refused.
int MOXOsapiThread_createThreadName(char *out, const char *prefix, int32_t index,
                                    const char *role) {
    int n;
    prefix = orEmpty(prefix);
    role = orEmpty(role);
    if (index == -1) {
        n = MOXOsapiUtility_snprintf(out, kNameSize, "%.8s####%.3s", prefix, role);
    } else if (index <= 255) {
        n = MOXOsapiUtility_snprintf(out, kNameSize, "%.8s##%.02x%.3s", prefix,
                                     static_cast<unsigned int>(index), role);
    } else if (index <= 4095) {
        n = MOXOsapiUtility_snprintf(out, kNameSize, "%.8s#%x%.3s", prefix,
                                     static_cast<unsigned int>(index), role);
    } else {
        n = MOXOsapiUtility_snprintf(out, kNameSize, "%.8s%x%.3s", prefix,
                                     static_cast<unsigned int>(index), role);
    }
    return fallBack(out, n, "Thread name.");
}

int MOXOsapiThread_createParticipantThreadName(char *out, const char *prefix,
                                               const char *participantName, int32_t index,
                                               const char *role) {
    // Three characters of prefix, five of participant name and the terminating zero. The result
    // fits the eight characters that createThreadName takes from its prefix, so nothing of it is
    // cut there.
    char head[9];
    const int n = MOXOsapiUtility_snprintf(head, sizeof(head), "%.3s%.5s", orEmpty(prefix),
                                           orEmpty(participantName));
    if (n < 0) {
        return fallBack(out, n, "Participant thread name.");
    }
    const int written = MOXOsapiThread_createThreadName(out, head, index, role);
    return written;
}

int MOXOsapiThread_createTransportThreadName(char *out, const char *prefix,
                                             const char *transportTag, const char *role) {
    // Only a null prefix is replaced by the default; an empty one is used as it is. The limits 8 +
    // 4 + 3 keep the name within 15 characters.
    const int n = MOXOsapiUtility_snprintf(out, kNameSize, "%.8s%.4s%.3s",
                                           prefix != nullptr ? prefix : "kVx#####",
                                           orEmpty(transportTag), orEmpty(role));
    return fallBack(out, n, "Transport thread name.");
}

int MOXOsapiThread_createCustomThreadName(char *out, const char *prefix, const char *customPart,
                                          const char *role) {
    // The custom part gets nine characters here, leaving three each for prefix and role, again 15
    // in total.
    const int n = MOXOsapiUtility_snprintf(out, kNameSize, "%.3s%.9s%.3s", orEmpty(prefix),
                                           orEmpty(customPart), orEmpty(role));
    return fallBack(out, n, "Custom thread name.");
}

// Maps normal linearly from rangeMin..rangeMax onto the native range. For example, 5 in 0..10 with
// the FIFO range 1..99 gives 1 + 5 * 98 / 10 = 50. On Linux the default policy's range is 0..0, so
// without the real-time option the result is 0.
int MOXOsapiThread_getNativePriorityFromNormal(int32_t *out, int32_t normal, int32_t rangeMin,
                                               int32_t rangeMax, int32_t options) {
    // A range of one value would make the divisor in the scaling zero.
    if (rangeMin == rangeMax) {
        *out = 0;
        return 0;
    }
    // Rejected input leaves *out untouched, as does a failed range query below, so callers must
    // look at the result before using it.
    if (rangeMin > rangeMax || normal < rangeMin || normal > rangeMax) {
        return 0;
    }
    int lo = 0;
    int hi = 0;
    if (!nativeRange(options, lo, hi)) {
        return 0;
    }
    *out = static_cast<int32_t>(lo + scaleRounded(static_cast<int64_t>(normal) - rangeMin,
                                                  static_cast<int64_t>(hi) - lo,
                                                  static_cast<int64_t>(rangeMax) - rangeMin));
    return 1;
}

// The reverse mapping: native 50 in 1..99 becomes 49 * 10 / 98 = 5 in 0..10. Rounding means that a
// trip through a narrower range need not return the starting value.
int MOXOsapiThread_getNormalPriorityFromNative(int32_t *out, int32_t native, int32_t rangeMin,
                                               int32_t rangeMax, int32_t options) {
    if (rangeMin == rangeMax) {
        *out = rangeMin;
        return 0;
    }
    if (rangeMin > rangeMax) {
        return 0;
    }
    int lo = 0;
    int hi = 0;
    // Widened before subtracting, because the distance between two 32-bit limits may not fit in 32
    // bits.
    const int64_t span = static_cast<int64_t>(rangeMax) - rangeMin;
    // The default policy's 0..0 range on Linux fails hi > lo, which keeps a zero divisor out of
    // the scaling below.
    if (!nativeRange(options, lo, hi) || hi <= lo || native < lo || native > hi) {
        *out = static_cast<int32_t>(span / 2 + span % 2);
        return 1;
    }
    *out = static_cast<int32_t>(rangeMin + scaleRounded(static_cast<int64_t>(native) - lo, span,
                                                        static_cast<int64_t>(hi) - lo));
    return 1;
}

// Without rotation the whole bitmap is copied; with round robin a single CPU is picked from it by
// threadIndex. With another rotation value, or round robin with no CPUs counted, the set stays
// empty. The cpuset argument must point to a full cpu_set_t.
void MOXOsapiCpuBitmap_toCpuset(const MOXOsapiCpuBitmap *self, void *cpuset) {
    auto *set = static_cast<cpu_set_t *>(cpuset);
    CPU_ZERO(set);
    if (self->rotation == MOX_OSAPI_CPU_ROTATION_NONE) {
        for (int cpu = 0; cpu < MOX_OSAPI_CPU_BITMAP_WORDS * 32; ++cpu) {
            // CPU 37, for instance, is bit 5 of word 1.
            if ((self->bits[cpu / 32] >> (cpu % 32)) & 1u) {
                CPU_SET(cpu, set);
            }
        }
    } else if (self->rotation == MOX_OSAPI_CPU_ROTATION_ROUND_ROBIN && self->cpuCount > 0) {
        // A negative index would pick no CPU at all; count it from the end.
        int k = self->threadIndex % self->cpuCount;
        if (k < 0) {
            k += self->cpuCount;
        }
        for (int cpu = 0; cpu < MOX_OSAPI_CPU_BITMAP_WORDS * 32; ++cpu) {
            if ((self->bits[cpu / 32] >> (cpu % 32)) & 1u) {
                // k counts down over the set bits. With CPUs 2, 5 and 7, a cpuCount of 3 and
                // threadIndex 4, k starts at 1, skips CPU 2 and picks CPU 5; threadIndex -1 starts
                // at 2 and picks CPU 7.
                if (k == 0) {
                    CPU_SET(cpu, set);
                    break;
                }
                --k;
            }
        }
    }
}

// Writes runs as ranges, so CPUs 0, 1, 2 and 5 become "0-2,5". The result is the length of the
// piece written last, here 2 for ",5", not that of the whole text; it is 0 for an empty set or an
// unusable buffer.
int MOXOsapiCpuBitmap_cpusetToString(const void *cpuset, char *out, int size) {
    const auto *set = static_cast<const cpu_set_t *>(cpuset);
    if (out == nullptr || size <= 0) {
        return 0;
    }
    out[0] = '\0';
    int used = 0;
    int last = 0;
    bool first = true;
    const int avail = size - 4; // room kept for "..."
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, set)) {
            continue;
        }
        int end = cpu;
        while (end + 1 < CPU_SETSIZE && CPU_ISSET(end + 1, set)) {
            ++end;
        }
        char item[32];
        const int n = end > cpu ? snprintf(item, sizeof(item), first ? "%d-%d" : ",%d-%d", cpu, end)
                                : snprintf(item, sizeof(item), first ? "%d" : ",%d", cpu);
        // Keeping used at or below avail leaves four bytes for the dots and the terminating zero.
        // With size 10, avail is 6: after "0-2,5" a further ",7" would reach 7, so the text ends
        // as "0-2,5...". For a size below 4, snprintf cuts the dots themselves.
        if (used + n > avail) {
            snprintf(out + used, static_cast<size_t>(size - used), "...");
            return 3;
        }
        // The extra byte copies the terminating zero, so out is a complete string after each item.
        memcpy(out + used, item, static_cast<size_t>(n) + 1);
        used += n;
        last = n;
        first = false;
        // Resumes after the run just written; otherwise its other CPUs would be listed again.
        cpu = end;
    }
    return last;
}

// threadIndex is not compared, so two equal round-robin bitmaps can still yield different CPUs in
// toCpuset.
int MOXOsapiCpuBitmap_equals(const MOXOsapiCpuBitmap *left, const MOXOsapiCpuBitmap *right) {
    return left->cpuCount == right->cpuCount && left->rotation == right->rotation &&
                   memcmp(left->bits, right->bits, sizeof(left->bits)) == 0
               ? 1
               : 0;
}

int MOXOsapiThread_getCpu(char *out) {
    cpu_set_t set;
    if (pthread_getaffinity_np(pthread_self(), sizeof(set), &set) != 0) {
        return 0;
    }
    // The size is fixed here, so the caller's buffer must have at least 256 bytes. It is left
    // untouched when the affinity can't be read.
    MOXOsapiCpuBitmap_cpusetToString(&set, out, 256);
    return 1;
}

// Counts the CPUs the calling thread may run on, which can be fewer than the machine has.
int MOXOsapiThread_getCpuCount(void) {
    cpu_set_t set;
    const int rc = pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    if (rc != 0) {
        char text[128];
        // The pthread call returns its error code instead of setting errno, so rc is what gets
        // logged and turned into text.
        MOXOsapiLog_exception(kSub, &MOX_LOG_OS_FAILURE_sXs, "pthread_getaffinity_np",
                              static_cast<unsigned>(rc),
                              MOXOsapiUtility_getErrorString(text, sizeof(text), rc));
        return -1;
    }
    return CPU_COUNT(&set);
}

// Affinity and kernel id are both those of the calling thread, so this has to run on the thread
// that threadName describes.
void MOXOsapiThread_logCpuAffinity(const char *threadName) {
    cpu_set_t set;
    const int rc = pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
    if (rc != 0) {
        char text[128];
        MOXOsapiLog_exception(kSub, &MOX_LOG_OS_FAILURE_sXs, "pthread_getaffinity_np",
                              static_cast<unsigned>(rc),
                              MOXOsapiUtility_getErrorString(text, sizeof(text), rc));
        return;
    }
    char list[256];
    MOXOsapiCpuBitmap_cpusetToString(&set, list, sizeof(list));
    MOXOsapiLog_local(kSub, &MOX_OSAPI_THREAD_LOG_AFFINITY_sus, orEmpty(threadName),
                      static_cast<unsigned int>(MOXOsapiThreadI_gettid()), list);
}

// Adds up user and system CPU time from the thread's stat file in /proc, so it also works for a
// thread other than the caller. The time is zeroed first, and a failure to find, open or parse the
// data leaves it at zero.
void MOXOsapiThread_getCpuInfo(MOXOsapiThread *self, MOXOsapiThreadInfo *info) {
    info->thread = self;
    info->cpuTime.sec = 0;
    info->cpuTime.frac = 0;
    // Read once into a local, so that the check and the path below use the same id.
    const int32_t kernelId = self != nullptr ? pavo::loadAcquire(self->kernelId) : 0;
    if (kernelId == 0) {
        return;
    }
    char path[64];
    snprintf(path, sizeof(path), "/proc/%llu/task/%d/stat",
             static_cast<unsigned long long>(getpid()), kernelId);
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        MOXOsapiUtility_reportFileErrnoI("MOXOsapiThread_getCpuInfo", MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_OPEN_FILE_TEMPLATE.format, path);
        return;
    }
    char line[1024];
    const size_t got = fread(line, 1, sizeof(line) - 1, file);
    // fread adds no terminator. After a read that yields nothing, the empty line holds no ')' and
    // is reported as a parse failure.
    line[got] = '\0';
    // A failed close is only reported, since the data has already been read.
    if (fclose(file) != 0) {
        MOXOsapiUtility_reportFileErrnoI("MOXOsapiThread_getCpuInfo", MOX_LOG_BIT_EXCEPTION,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.id,
                                         MOX_LOG_FAILED_TO_CLOSE_FILE_TEMPLATE.format, path);
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) {
        MOXOsapiLog_exception(kSub, &MOX_LOG_GET_FAILURE_s, "clocksPerSecond");
        return;
    }
    // The name (field 2) may hold blanks and parentheses: count from its end.
    const char *rest = strrchr(line, ')');
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name come the state and ten numbers to skip, then user and system time in clock
    // ticks. Skipped fields don't count in sscanf's result, so full success is 2.
    if (rest == nullptr ||
        sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
               &system) != 2) {
        MOXOsapiLog_messageParamString(MOX_LOG_BIT_EXCEPTION, kSub,
                                       &MOX_LOG_FAILED_TO_PARSE_TEMPLATE, "%s", path);
        return;
    }
    // 4294967295 seconds and 999999 microseconds, the largest value whose whole seconds fit in 32
    // bits.
    constexpr unsigned long long kMaxUs = 4294967295999999ull;
    const auto toUs = [ticksPerSecond](unsigned long long ticks) {
        // The product is formed in 128 bits because a large tick count times a million can exceed
        // 64. At 100 ticks per second, 250 ticks give 2500000 microseconds.
        return static_cast<unsigned __int128>(ticks) * 1000000u /
               static_cast<unsigned long long>(ticksPerSecond);
    };
    const unsigned __int128 userUs128 = toUs(user);
    const unsigned __int128 sysUs128 = toUs(system);
    if (userUs128 > kMaxUs || sysUs128 > kMaxUs) {
        info->cpuTime.sec = 0xFFFFFFFFll;
        info->cpuTime.frac = 0xFFFFFFFFu;
        return;
    }
    const auto userUs = static_cast<unsigned long long>(userUs128);
    const auto sysUs = static_cast<unsigned long long>(sysUs128);
    auto toFrac = [](uint32_t f) -> uint32_t {
        // Turns microseconds into units of 1/2^32 second using 32-bit arithmetic only. The exact
        // factor is 4294.967296; the shifts supply about 0.96728 of the fraction. 500000 gives
        // 2147483642, six below 2^31, and the largest input, 999999, gives 4294962990, so nothing
        // overflows.
        return f * 4294u + ((f * 15u + ((f * 61u) >> 7)) >> 4);
    };
    unsigned long long sec = userUs / 1000000 + sysUs / 1000000;
    const uint64_t frac = static_cast<uint64_t>(toFrac(static_cast<uint32_t>(userUs % 1000000))) +
                          toFrac(static_cast<uint32_t>(sysUs % 1000000));
    // Two fractions can add up to more than a second, hence the 64-bit sum. 0.6 s twice gives
    // 5153960742, which carries one second and leaves 858993446, about 0.2 s.
    sec += frac >> 32;
    // Each time passed the limit on its own, but their sum may still exceed 32 bits of seconds.
    if (sec > 0xFFFFFFFFull) {
        sec = 0xFFFFFFFFull;
    }
    info->cpuTime.sec = static_cast<int64_t>(sec);
    info->cpuTime.frac = static_cast<uint32_t>(frac);
}

} // extern "C"
