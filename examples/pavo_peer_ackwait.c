/* pavo_peer_ackwait.c: the --ack-every options (pavo_peer_ackwait.h). */
#include "pavo_peer_ackwait.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "pres/pres_psWriter.h"

/* Pauses a publishing loop at the end of each burst until its writes are acknowledged or a time
   limit passes, and totals those waits. Parsing fills the option values, the call after a write
   reads them and updates the counters, and the report turns the counters into a summary and a pass
   or fail result. All of it is static state, so parsing must come first and one set of totals
   covers the whole process. */
static int g_every;
static int g_waitMs = 30000;
static int g_gapMs;
static long g_waits;
static long g_timedOut;
static long g_overOneSecond;
static double g_longestMs;

int PeerAckWait_isOption(const char *a) {
    return strcmp(a, "--ack-every") == 0 || strcmp(a, "--ack-wait-ms") == 0 ||
           strcmp(a, "--ack-gap-ms") == 0;
}

int PeerAckWait_parse(int argc, char **argv, int *i) {
    const char *a = argv[*i];
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    char *end = NULL;
    errno = 0;
    const long n = strtol(value, &end, 10);
    /* The upper bound fits an int, so the casts below lose nothing; the end checks turn down an
       empty value and trailing text such as 10x. */
    if (errno != 0 || end == value || *end != '\0' || n < 0 || n > 86400000L) {
        return 0;
    }
    if (strcmp(a, "--ack-every") == 0) {
        g_every = (int)n;
        return n > 0;
    }
    if (strcmp(a, "--ack-wait-ms") == 0) {
        g_waitMs = (int)n;
        return n > 0;
    }
    g_gapMs = (int)n;
    return 1;
}

int PeerAckWait_enabled(void) {
    return g_every > 0;
}

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

void PeerAckWait_afterWrite(struct PRESLocalEndpoint *writer, int written, uint32_t seq, int last,
                            int matches, struct REDAWorker *worker) {
    /* With N = 4 and ten writes, the waits follow writes 4, 8 and 10; last closes the short burst. */
    if (g_every <= 0 || (written % g_every != 0 && !last)) {
        return;
    }
    struct MOXNtpTime timeout;
    timeout.sec = g_waitMs / 1000;
    /* The fraction is in units of 2^-32 s: 1500 ms gives sec 1 and frac 2147483648. The cast comes
       before the shift because the product needs 64 bits. */
    timeout.frac = (uint32_t)(((uint64_t)(g_waitMs % 1000) << 32) / 1000u);
    const double start = nowMs();
    const int rc = PRESPsWriter_waitForAcknowledgments(writer, &timeout, worker);
    const double took = nowMs() - start;
    ++g_waits;
    if (took > g_longestMs) {
        g_longestMs = took;
    }
    if (took > 1000.0) {
        ++g_overOneSecond;
    }
    if (rc != PRES_RETURN_OK) {
        ++g_timedOut;
        printf("ackwait timeout burst=%ld seq=%u matches=%d ms=%.0f rc=%d\n", g_waits, seq, matches,
               took, rc);
    }
    if (g_gapMs > 0) {
        const struct timespec gap = {g_gapMs / 1000, (long)(g_gapMs % 1000) * 1000000L};
        nanosleep(&gap, NULL);
    }
}

int PeerAckWait_report(void) {
    if (g_every <= 0) {
        return 1;
    }
    printf("pub: ack waits %ld, timed out %ld, longest %.0f ms, over 1 s %ld\n", g_waits,
           g_timedOut, g_longestMs, g_overOneSecond);
    return g_timedOut == 0;
}
