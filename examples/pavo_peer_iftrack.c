/* The interface tracking options of pavo_peer (pavo_peer_iftrack.h). */
#include "pavo_peer_iftrack.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "transport/transport_plugin.h"

/* Turns the interface tracking options into UDP transport settings and, on request, reports the
   receive interfaces from a thread of its own. PeerIftrack_apply writes the parsed settings into a
   transport property, while PeerIftrack_start hands the running transport to the watch thread.
   That thread reads the transport through iftrackUdp until PeerIftrack_stop sets the flag and
   joins it, so the transport has to outlive the stop call. */
enum { IFTRACK_MAX = 64 };

static int iftrackEnabled;
static int iftrackPollMs;
static int iftrackReport;
static PAVO_Transport_Plugin *iftrackUdp;
static pthread_t iftrackThread;
static int iftrackThreadStarted;
static int iftrackStopping;

int PeerIftrack_isOption(const char *a) {
    return strcmp(a, "--track-ifaces") == 0 || strcmp(a, "--track-ifaces-poll") == 0 ||
           strcmp(a, "--track-ifaces-report") == 0;
}

int PeerIftrack_parse(int argc, char **argv, int *i) {
    const char *a = argv[*i];
    if (strcmp(a, "--track-ifaces") == 0) {
        iftrackEnabled = 1;
        return 1;
    }
    if (strcmp(a, "--track-ifaces-report") == 0) {
        iftrackReport = 1;
        return 1;
    }
    if (*i + 1 >= argc) {
        return 0;
    }
    char *end = NULL;
    const long ms = strtol(argv[++*i], &end, 10);
    /* Trailing characters, zero, negative periods and periods above an hour are refused. An empty
       value yields 0 and fails the same test. */
    if (end == NULL || *end != '\0' || ms <= 0 || ms > 3600000) {
        return 0;
    }
    iftrackEnabled = 1;
    iftrackPollMs = (int)ms;
    return 1;
}

void PeerIftrack_apply(PAVO_Transport_UDP_Property *udp) {
    if (!iftrackEnabled) {
        return;
    }
    udp->disable_interface_tracking = 0;
    /* A period of 0 means that none was given, and the polling fields keep the values they came
       with. */
    if (iftrackPollMs > 0) {
        udp->force_interface_poll_detection = 1;
        udp->interface_poll_period = iftrackPollMs;
    }
}

static double iftrackSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* The receive interfaces as "A,B,..." (the IPv4 text of each address). */
static int iftrackList(char *text, size_t size) {
    PAVO_Transport_Interface_t interfaces[IFTRACK_MAX];
    int32_t more = 0;
    int32_t count = 0;
    text[0] = '\0';
    if (!iftrackUdp->get_receive_interfaces_cEA(iftrackUdp, &more, &count, interfaces,
                                                IFTRACK_MAX)) {
        return -1;
    }
    size_t used = 0;
    for (int32_t k = 0; k < count; ++k) {
        /* An IPv4 address occupies the last four of the 16 address bytes, hence the offset of 12. */
        const unsigned char *a = interfaces[k].address.network_ordered_value + 12;
        const int n = snprintf(text + used, size - used, "%s%u.%u.%u.%u", k > 0 ? "," : "", a[0],
                               a[1], a[2], a[3]);
        /* The callers' 1024 bytes just hold 64 addresses of full length: 64 * 15 characters, 63
           commas and the terminator. */
        if (n < 0 || used + (size_t)n >= size) {
            break;
        }
        used += (size_t)n;
    }
    return (int)count;
}

static void *iftrackWatch(void *unused) {
    (void)unused;
    const double start = iftrackSeconds();
    char last[1024] = "-";
    /* Neither a real count nor the -1 of a failed read, so the first pass prints a line in either
       case. */
    int lastCount = -2;
    while (!__atomic_load_n(&iftrackStopping, __ATOMIC_ACQUIRE)) {
        char now[1024];
        const int count = iftrackList(now, sizeof(now));
        if (count != lastCount || strcmp(now, last) != 0) {
            printf("ifaces t=%.1f n=%d %s\n", iftrackSeconds() - start, count, now);
            fflush(stdout);
            memcpy(last, now, sizeof(last));
            lastCount = count;
        }
        usleep(200000);
    }
    return NULL;
}

int PeerIftrack_start(PAVO_Transport_Plugin *udp) {
    if (!iftrackReport || udp == NULL) {
        return 1;
    }
    iftrackUdp = udp;
    if (pthread_create(&iftrackThread, NULL, iftrackWatch, NULL) != 0) {
        return 0;
    }
    iftrackThreadStarted = 1;
    return 1;
}

void PeerIftrack_stop(void) {
    if (!iftrackThreadStarted) {
        return;
    }
    /* Seen by the thread after its current pause, so the join can take about 200 ms. */
    __atomic_store_n(&iftrackStopping, 1, __ATOMIC_RELEASE);
    pthread_join(iftrackThread, NULL);
    iftrackThreadStarted = 0;
}
