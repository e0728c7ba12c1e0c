/* pavo_peer_cycles.c: the --cycles options (pavo_peer_cycles.h). */
#include "pavo_peer_cycles.h"

#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "osapi/osapi_heapMonitor.h"

/* Runs the bookkeeping around repeated lives of one peer: parsed options land in the file-scope
   variables below, and the per-life calls read them. The expected order is parse, PeerCycles_start
   once, then for each life PeerCycles_beginLife, the two mark calls and PeerCycles_endLife.
   beginLife may start a helper thread that sleeps until the drawn moment and then signals the
   target thread; endLife cancels and joins that thread before it measures what is left in the
   process. The lock, condition and cancel flag are shared between that helper and endLife. */
static int g_cycles = 1;
static int g_cyclesGiven;
/* Negative means that no --cycle-life was given; beginLife tests the minimum for this, since 0 is
   a valid life. */
static int g_lifeMinMs = -1;
static int g_lifeMaxMs = -1;
static unsigned long g_seed;
static int g_seedGiven;
static const char *g_snapPrefix;
static int g_lifeMs = -1;
static struct timespec g_downAt;
static struct timespec g_endpointsDownAt;
static int g_threadsDown;

static pthread_t g_ender;
static int g_enderStarted;
static pthread_mutex_t g_enderLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_enderWake;
/* Read and set under g_enderLock while the ender runs. beginLife clears it without the lock
   because no ender exists at that point. */
static int g_enderCancel;
static pthread_t g_enderTarget;

int PeerCycles_isOption(const char *a) {
    return strcmp(a, "--cycles") == 0 || strcmp(a, "--cycle-life") == 0 ||
           strcmp(a, "--cycle-seed") == 0 || strcmp(a, "--cycle-snap") == 0;
}

static int parseLong(const char *text, long minimum, long maximum, long *out) {
    char *end = NULL;
    errno = 0;
    const long v = strtol(text, &end, 10);
    /* Rejects overflow (errno), text without digits (end == text), trailing characters and values
       outside the inclusive range. So "12x" and "" both fail, and *out is left untouched. */
    if (errno != 0 || end == text || *end != '\0' || v < minimum || v > maximum) {
        return 0;
    }
    *out = v;
    return 1;
}

int PeerCycles_parse(int argc, char **argv, int *i) {
    const char *a = argv[*i];
    if (*i + 1 >= argc) {
        return 0;
    }
    /* Moves the caller's index onto the value, so the caller's own loop step then reaches the next
       option. */
    const char *value = argv[++*i];
    long v = 0;
    if (strcmp(a, "--cycles") == 0) {
        if (!parseLong(value, 1, 1000000, &v)) {
            return 0;
        }
        g_cycles = (int)v;
        g_cyclesGiven = 1;
        return 1;
    }
    if (strcmp(a, "--cycle-seed") == 0) {
        if (!parseLong(value, 0, 0x7FFFFFFF, &v)) {
            return 0;
        }
        g_seed = (unsigned long)v;
        g_seedGiven = 1;
        return 1;
    }
    if (strcmp(a, "--cycle-snap") == 0) {
        g_snapPrefix = value;
        return value[0] != '\0';
    }
    /* --cycle-life MIN_MS:MAX_MS */
    char text[64];
    /* The value is copied because the split below overwrites the colon. At most 63 characters fit
       beside the terminator; longer text is refused, not cut. */
    const size_t n = strlen(value);
    if (n >= sizeof(text)) {
        return 0;
    }
    memcpy(text, value, n + 1);
    char *colon = strchr(text, ':');
    if (colon == NULL) {
        return 0;
    }
    *colon = '\0';
    long minimum = 0;
    long maximum = 0;
    /* For "100:300" the two halves are "100" and "300". An empty half such as in "100:" fails in
       parseLong, while equal bounds are accepted and give a fixed life. */
    if (!parseLong(text, 0, 3600000, &minimum) || !parseLong(colon + 1, 0, 3600000, &maximum) ||
        maximum < minimum) {
        return 0;
    }
    g_lifeMinMs = (int)minimum;
    g_lifeMaxMs = (int)maximum;
    return 1;
}

int PeerCycles_count(void) {
    return g_cycles;
}

int PeerCycles_enabled(void) {
    return g_cyclesGiven;
}

int PeerCycles_start(void) {
    if (!g_cyclesGiven) {
        return 1;
    }
    /* Without a given seed, nanoseconds and process id are mixed so that runs differ. The seed is
       printed below, so a run's draws can be repeated with --cycle-seed. */
    if (!g_seedGiven) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        g_seed = (unsigned long)now.tv_nsec ^ (unsigned long)getpid();
    }
    srandom((unsigned)g_seed);
    printf("cycles %d seed %lu\n", g_cycles, g_seed);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    /* endLife computes its deadline on CLOCK_MONOTONIC, so the condition must wait on that clock
       too; the default is the realtime clock, against which the deadline would be meaningless. */
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&g_enderWake, &attributes);
    pthread_condattr_destroy(&attributes);
    /* --memstat-snap may have turned it on already. */
    if (!MOXOsapiHeap_enableMonitoring()) {
        fprintf(stderr, "cycles: heap monitoring could not be enabled\n");
        return 0;
    }
    return 1;
}

static void *endLife(void *unused) {
    (void)unused;
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    /* Turns the life into an absolute deadline. With 2500 ms and a current tv_nsec of 700000000, 2
       s and 500000000 ns are added; the sum of 1200000000 ns carries into one more second and
       200000000 ns, as timedwait refuses a tv_nsec of a full second. */
    at.tv_sec += g_lifeMs / 1000;
    at.tv_nsec += (long)(g_lifeMs % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_enderLock);
    int timedOut = 0;
    /* The flag is tested before the first wait, so a cancel that comes before this thread gets
       here is not lost. The loop also absorbs spurious wakeups. */
    while (!g_enderCancel && !timedOut) {
        timedOut = pthread_cond_timedwait(&g_enderWake, &g_enderLock, &at) == ETIMEDOUT;
    }
    /* Decided under the lock: if the deadline and a cancel coincide, the cancel wins and no signal
       is sent. */
    const int fire = !g_enderCancel;
    pthread_mutex_unlock(&g_enderLock);
    if (fire) {
        pthread_kill(g_enderTarget, SIGUSR1);
    }
    return NULL;
}

void PeerCycles_beginLife(pthread_t target) {
    g_lifeMs = -1;
    /* Cleared per life, so a build that fails before the endpoints exist prints 0 and not the
       previous life's time. */
    memset(&g_endpointsDownAt, 0, sizeof(g_endpointsDownAt));
    if (!g_cyclesGiven || g_lifeMinMs < 0) {
        return;
    }
    /* The + 1 makes the maximum reachable: for 100:300 the remainder of 201 is 0 to 200, giving
       100 to 300 ms. It also keeps the divisor at 1 when both bounds are equal. */
    g_lifeMs = g_lifeMinMs + (int)(random() % (long)(g_lifeMaxMs - g_lifeMinMs + 1));
    g_enderCancel = 0;
    g_enderTarget = target;
    g_enderStarted = pthread_create(&g_ender, NULL, endLife, NULL) == 0;
    if (!g_enderStarted) {
        fprintf(stderr, "cycles: no thread to end the life\n");
    }
}

static int countEntries(const char *path) {
    DIR *d = opendir(path);
    if (d == NULL) {
        return -1;
    }
    int n = 0;
    const struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        /* Skips "." and "..", leaving one entry per thread or descriptor in the /proc directories
           this is used on. */
        if (e->d_name[0] != '.') {
            ++n;
        }
    }
    closedir(d);
    return n;
}

void PeerCycles_markEndpointsDown(void) {
    clock_gettime(CLOCK_REALTIME, &g_endpointsDownAt);
}

void PeerCycles_markDown(void) {
    clock_gettime(CLOCK_REALTIME, &g_downAt);
    g_threadsDown = countEntries("/proc/self/task");
}

/* The names of the threads other than the calling one, comma-separated. */
static void otherThreads(char *out, size_t size) {
    out[0] = '\0';
    DIR *d = opendir("/proc/self/task");
    if (d == NULL) {
        return;
    }
    /* On Linux the main thread's id equals the process id, which is why this comparison leaves out
       the main thread. */
    const long self = (long)getpid(); /* called on the main thread */
    size_t used = 0;
    const struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' || strtol(e->d_name, NULL, 10) == self) {
            continue;
        }
        char path[300];
        char name[32] = "?";
        snprintf(path, sizeof(path), "/proc/self/task/%s/comm", e->d_name);
        FILE *f = fopen(path, "r");
        if (f != NULL) {
            if (fgets(name, sizeof(name), f) == NULL) {
                name[0] = '\0';
            }
            fclose(f);
            name[strcspn(name, "\n")] = '\0';
        }
        const int n = snprintf(out + used, size - used, "%s%s", used > 0 ? "," : "", name);
        /* Stops once the list no longer fits. snprintf has already ended the cut text with a null,
           so out stays a valid string. */
        if (n < 0 || (size_t)n >= size - used) {
            break;
        }
        used += (size_t)n;
    }
    closedir(d);
}

static long residentKb(void) {
    FILE *f = fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = -1;
    if (f == NULL) {
        return -1;
    }
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    fclose(f);
    /* The second statm field counts pages: 250 pages of 4096 bytes give 1000 KB. */
    return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void PeerCycles_endLife(int cycle, const char *prefix, int status) {
    if (!g_cyclesGiven) {
        return;
    }
    /* The ender is woken and joined first, so that it neither shows up in the thread count below
       nor overlaps with the next life's ender. */
    if (g_enderStarted) {
        pthread_mutex_lock(&g_enderLock);
        g_enderCancel = 1;
        pthread_cond_signal(&g_enderWake);
        pthread_mutex_unlock(&g_enderLock);
        pthread_join(g_ender, NULL);
        g_enderStarted = 0;
    }
    struct MOXOsapiHeapStats stats;
    memset(&stats, 0, sizeof(stats));
    MOXOsapiHeap_statGet(&stats);
    /* A joined thread's entry may linger a moment after its join returned:
     * the count is taken once it stops falling (at most 100 ms). */
    int threads = countEntries("/proc/self/task");
    /* Samples every 10 ms until the count stops falling. Counts of 5, 3, 3 end the loop at the
       second pause with 3. */
    for (int i = 0; i < 10; ++i) {
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, NULL);
        const int again = countEntries("/proc/self/task");
        if (again >= threads) {
            break;
        }
        threads = again;
    }
    const int fds = countEntries("/proc/self/fd") - 1; /* less the listing's own */
    char others[256];
    otherThreads(others, sizeof(others));
    printf("cycle %d prefix %s life_ms=%d status=%d endpoints_down_at=%lld.%09ld "
           "down_at=%lld.%09ld threads_down=%d "
           "threads=%d fds=%d lib_blocks=%lld lib_bytes=%lld heap_inuse=%zu rss_kb=%ld others=%s\n",
           cycle, prefix, g_lifeMs, status, (long long)g_endpointsDownAt.tv_sec,
           g_endpointsDownAt.tv_nsec, (long long)g_downAt.tv_sec, g_downAt.tv_nsec, g_threadsDown,
           threads, fds, (long long)(stats.allocationCount - stats.releaseCount),
           (long long)stats.currentUsage, mallinfo2().uordblks, residentKb(),
           others[0] != '\0' ? others : "-");
    if (g_snapPrefix != NULL) {
        char path[4096];
        char caption[32];
        snprintf(path, sizeof(path), "%s.%d.csv", g_snapPrefix, cycle);
        snprintf(caption, sizeof(caption), "cycle %d", cycle);
        if (!MOXOsapiHeap_snapshot(path, 1, caption)) {
            fprintf(stderr, "cycles: no snapshot %s\n", path);
        }
    }
}
