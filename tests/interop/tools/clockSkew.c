/* clockSkew: an LD_PRELOAD shim that moves a process's wall clock, for testing
 * how a participant and its peers live through a skewed or stepped clock. It
 * wraps clock_gettime, gettimeofday and time and, for the clocks it moves,
 * the calls that take an absolute deadline on them (sem_timedwait,
 * pthread_cond_timedwait on a condition of that clock, pthread_cond_clockwait,
 * pthread_mutex_timedlock,
 * pthread_rwlock_timed{rd,wr}lock, clock_nanosleep with TIMER_ABSTIME), so
 * that a wait behaves as it would under a real step: its deadline is judged by
 * the moved clock, re-read every few milliseconds while it waits.
 *   CLOCKSKEW_OFFSET_MS=N     moves the clock by N ms (below 0: behind) from
 *                             the start
 *   CLOCKSKEW_STEPS=T:D[,T:D] then steps it by D ms (below 0: back) once T ms
 *                             of the process have passed, each step in turn
 *   CLOCKSKEW_CLOCKS=wall     CLOCK_REALTIME and CLOCK_REALTIME_COARSE (the
 *                             default); "all" moves CLOCK_MONOTONIC(_RAW,
 *                             _COARSE) and CLOCK_BOOTTIME as well, which no
 *                             real system does (to see what relies on them;
 *                             a futex or timer deadline given to the kernel
 *                             directly is not moved)
 *   CLOCKSKEW_LOG=1           prints "clockSkew: step <D> ms at <T> ms" on
 *                             standard error when a step takes effect
 * The schedule runs on the kernel's CLOCK_MONOTONIC, read past the wrappers. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { CLOCKSKEW_STEPS_MAX = 16 };
/* A wait on a moved clock sleeps at most this long before reading it again. */
static const int64_t kSliceNs = 5 * 1000000;

struct ClockSkewStep {
    int64_t atNs;
    int64_t deltaNs;
};

struct ClockSkewState {
    int ready;
    int all;
    int log;
    int64_t offsetNs;
    int64_t startNs;
    int stepCount;
    struct ClockSkewStep steps[CLOCKSKEW_STEPS_MAX];
    int stepsLogged; /* how many steps were announced, under logMutex */
    pthread_mutex_t logMutex;
};

static struct ClockSkewState g_skew = {.logMutex = PTHREAD_MUTEX_INITIALIZER};

static int64_t realNs(clockid_t id) {
    struct timespec ts;
    if (syscall(SYS_clock_gettime, id, &ts) != 0) {
        return 0;
    }
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void clockSkewLoad(void) {
    if (__atomic_load_n(&g_skew.ready, __ATOMIC_ACQUIRE)) {
        return;
    }
    pthread_mutex_lock(&g_skew.logMutex);
    if (!g_skew.ready) {
        g_skew.startNs = realNs(CLOCK_MONOTONIC);
        const char *offset = getenv("CLOCKSKEW_OFFSET_MS");
        if (offset != NULL) {
            g_skew.offsetNs = strtoll(offset, NULL, 10) * 1000000;
        }
        const char *clocks = getenv("CLOCKSKEW_CLOCKS");
        g_skew.all = clocks != NULL && strcmp(clocks, "all") == 0;
        const char *log = getenv("CLOCKSKEW_LOG");
        g_skew.log = log != NULL && atoi(log) != 0;
        const char *steps = getenv("CLOCKSKEW_STEPS");
        while (steps != NULL && *steps != '\0' && g_skew.stepCount < CLOCKSKEW_STEPS_MAX) {
            char *end = NULL;
            const long long at = strtoll(steps, &end, 10);
            if (end == steps || *end != ':') {
                break;
            }
            const char *deltaText = end + 1;
            const long long delta = strtoll(deltaText, &end, 10);
            if (end == deltaText) {
                break;
            }
            g_skew.steps[g_skew.stepCount].atNs = at * 1000000;
            g_skew.steps[g_skew.stepCount].deltaNs = delta * 1000000;
            ++g_skew.stepCount;
            steps = *end == ',' ? end + 1 : end;
        }
        __atomic_store_n(&g_skew.ready, 1, __ATOMIC_RELEASE);
    }
    pthread_mutex_unlock(&g_skew.logMutex);
}

__attribute__((constructor)) static void clockSkewInit(void) {
    clockSkewLoad();
}

static int moves(clockid_t id) {
    clockSkewLoad(); /* a read may come before the constructor has run */
    switch (id) {
    case CLOCK_REALTIME:
    case CLOCK_REALTIME_COARSE:
        return 1;
    case CLOCK_MONOTONIC:
    case CLOCK_MONOTONIC_RAW:
    case CLOCK_MONOTONIC_COARSE:
    case CLOCK_BOOTTIME:
        return g_skew.all;
    default:
        return 0;
    }
}

/* The shift now, with the steps that are due. */
static int64_t shiftNs(void) {
    clockSkewLoad();
    const int64_t elapsed = realNs(CLOCK_MONOTONIC) - g_skew.startNs;
    int64_t shift = g_skew.offsetNs;
    int due = 0;
    for (int i = 0; i < g_skew.stepCount && g_skew.steps[i].atNs <= elapsed; ++i) {
        shift += g_skew.steps[i].deltaNs;
        due = i + 1;
    }
    if (g_skew.log && due > __atomic_load_n(&g_skew.stepsLogged, __ATOMIC_RELAXED)) {
        pthread_mutex_lock(&g_skew.logMutex);
        for (; g_skew.stepsLogged < due; ++g_skew.stepsLogged) {
            const struct ClockSkewStep *s = &g_skew.steps[g_skew.stepsLogged];
            char line[96];
            const int n =
                snprintf(line, sizeof(line), "clockSkew: step %lld ms at %lld ms\n",
                         (long long)(s->deltaNs / 1000000), (long long)(elapsed / 1000000));
            if (n > 0) {
                (void)!write(2, line, (size_t)n);
            }
        }
        pthread_mutex_unlock(&g_skew.logMutex);
    }
    return shift;
}

static void addNs(struct timespec *ts, int64_t ns) {
    int64_t total = (int64_t)ts->tv_nsec + ns % 1000000000;
    ts->tv_sec += (time_t)(ns / 1000000000);
    if (total >= 1000000000) {
        total -= 1000000000;
        ts->tv_sec += 1;
    } else if (total < 0) {
        total += 1000000000;
        ts->tv_sec -= 1;
    }
    ts->tv_nsec = (long)total;
}

int clock_gettime(clockid_t id, struct timespec *ts) {
    if (syscall(SYS_clock_gettime, id, ts) != 0) {
        return -1;
    }
    if (moves(id)) {
        addNs(ts, shiftNs());
    }
    return 0;
}

int gettimeofday(struct timeval *restrict tv, void *restrict tz) {
    (void)tz;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        return -1;
    }
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

time_t time(time_t *out) {
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {
        return (time_t)-1;
    }
    if (out != NULL) {
        *out = ts.tv_sec;
    }
    return ts.tv_sec;
}

/* The kernel's deadline for one slice of a wait until `deadline` of the moved
 * clock `id`; 0 when the moved clock has reached it already. */
static int sliceDeadline(clockid_t id, const struct timespec *deadline, struct timespec *out) {
    struct timespec now;
    if (clock_gettime(id, &now) != 0) {
        return 0;
    }
    const int64_t left =
        ((int64_t)deadline->tv_sec - now.tv_sec) * 1000000000 + (deadline->tv_nsec - now.tv_nsec);
    if (left <= 0) {
        return 0;
    }
    (void)syscall(SYS_clock_gettime, id, out);
    addNs(out, left < kSliceNs ? left : kSliceNs);
    return 1;
}

#define CLOCKSKEW_NEXT(type, name) ((type)dlsym(RTLD_NEXT, name))

typedef int (*SemTimedwaitFn)(sem_t *, const struct timespec *);
int sem_timedwait(sem_t *sem, const struct timespec *deadline) {
    static SemTimedwaitFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(SemTimedwaitFn, "sem_timedwait");
    }
    if (!moves(CLOCK_REALTIME)) {
        return next(sem, deadline);
    }
    struct timespec slice;
    while (sliceDeadline(CLOCK_REALTIME, deadline, &slice)) {
        if (next(sem, &slice) == 0) {
            return 0;
        }
        if (errno != ETIMEDOUT) {
            return -1;
        }
    }
    if (sem_trywait(sem) == 0) {
        return 0;
    }
    errno = ETIMEDOUT;
    return -1;
}

typedef int (*MutexTimedlockFn)(pthread_mutex_t *, const struct timespec *);
int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *deadline) {
    static MutexTimedlockFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(MutexTimedlockFn, "pthread_mutex_timedlock");
    }
    if (!moves(CLOCK_REALTIME)) {
        return next(mutex, deadline);
    }
    struct timespec slice;
    while (sliceDeadline(CLOCK_REALTIME, deadline, &slice)) {
        const int rc = next(mutex, &slice);
        if (rc != ETIMEDOUT) {
            return rc;
        }
    }
    const int rc = pthread_mutex_trylock(mutex);
    return rc == EBUSY ? ETIMEDOUT : rc;
}

typedef int (*RwlockTimedFn)(pthread_rwlock_t *, const struct timespec *);
static int rwlockTimed(RwlockTimedFn next, int (*tryLock)(pthread_rwlock_t *),
                       pthread_rwlock_t *lock, const struct timespec *deadline) {
    if (!moves(CLOCK_REALTIME)) {
        return next(lock, deadline);
    }
    struct timespec slice;
    while (sliceDeadline(CLOCK_REALTIME, deadline, &slice)) {
        const int rc = next(lock, &slice);
        if (rc != ETIMEDOUT) {
            return rc;
        }
    }
    const int rc = tryLock(lock);
    return rc == EBUSY ? ETIMEDOUT : rc;
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t *lock, const struct timespec *deadline) {
    static RwlockTimedFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(RwlockTimedFn, "pthread_rwlock_timedrdlock");
    }
    return rwlockTimed(next, pthread_rwlock_tryrdlock, lock, deadline);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t *lock, const struct timespec *deadline) {
    static RwlockTimedFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(RwlockTimedFn, "pthread_rwlock_timedwrlock");
    }
    return rwlockTimed(next, pthread_rwlock_trywrlock, lock, deadline);
}

/* The clock a condition variable waits on: glibc keeps it in bit 1 of the
 * condition's __wrefs word (set by pthread_condattr_setclock). */
static clockid_t conditionClock(const pthread_cond_t *cond) {
    const unsigned int flags = __atomic_load_n(&cond->__data.__wrefs, __ATOMIC_RELAXED);
    return (flags & 2u) != 0 ? CLOCK_MONOTONIC : CLOCK_REALTIME;
}

typedef int (*CondTimedwaitFn)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *);
int pthread_cond_timedwait(pthread_cond_t *restrict cond, pthread_mutex_t *restrict mutex,
                           const struct timespec *restrict deadline) {
    static CondTimedwaitFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(CondTimedwaitFn, "pthread_cond_timedwait");
    }
    const clockid_t id = conditionClock(cond);
    if (!moves(id)) {
        return next(cond, mutex, deadline);
    }
    /* One slice: a wait that ends before the moved deadline is a spurious
     * wake-up to the caller, which tests its predicate and waits again. */
    struct timespec slice;
    if (!sliceDeadline(id, deadline, &slice)) {
        return ETIMEDOUT;
    }
    const int rc = next(cond, mutex, &slice);
    if (rc != ETIMEDOUT) {
        return rc;
    }
    struct timespec now;
    (void)clock_gettime(id, &now);
    const int reached = now.tv_sec > deadline->tv_sec ||
                        (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
    return reached ? ETIMEDOUT : 0;
}

typedef int (*CondClockwaitFn)(pthread_cond_t *, pthread_mutex_t *, clockid_t,
                               const struct timespec *);
int pthread_cond_clockwait(pthread_cond_t *restrict cond, pthread_mutex_t *restrict mutex,
                           clockid_t id, const struct timespec *restrict deadline) {
    static CondClockwaitFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(CondClockwaitFn, "pthread_cond_clockwait");
    }
    if (!moves(id)) {
        return next(cond, mutex, id, deadline);
    }
    struct timespec slice;
    if (!sliceDeadline(id, deadline, &slice)) {
        return ETIMEDOUT;
    }
    const int rc = next(cond, mutex, id, &slice);
    if (rc != ETIMEDOUT) {
        return rc;
    }
    struct timespec now;
    (void)clock_gettime(id, &now);
    const int reached = now.tv_sec > deadline->tv_sec ||
                        (now.tv_sec == deadline->tv_sec && now.tv_nsec >= deadline->tv_nsec);
    return reached ? ETIMEDOUT : 0;
}

typedef int (*ClockNanosleepFn)(clockid_t, int, const struct timespec *, struct timespec *);
int clock_nanosleep(clockid_t id, int flags, const struct timespec *request,
                    struct timespec *remaining) {
    static ClockNanosleepFn next;
    if (next == NULL) {
        next = CLOCKSKEW_NEXT(ClockNanosleepFn, "clock_nanosleep");
    }
    if ((flags & TIMER_ABSTIME) == 0 || !moves(id)) {
        return next(id, flags, request, remaining);
    }
    struct timespec slice;
    while (sliceDeadline(id, request, &slice)) {
        const int rc = next(id, TIMER_ABSTIME, &slice, NULL);
        if (rc != 0) {
            return rc;
        }
    }
    return 0;
}
