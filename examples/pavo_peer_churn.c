/* pavo_peer_churn.c: --match-log and --endpoint-lives (pavo_peer_churn.h). */
#include "pavo_peer_churn.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pres/pres_psService.h"

/* Logs how an endpoint's match counts move and carries the worst status across repeated endpoint
   lives. The writer and reader polls each fetch their own status type and hand its counts to one
   shared report step, which compares them with the last counts seen. That memory is a single pair
   for the process, so it serves one endpoint at a time and is reset at the start of each life,
   while the worst status is kept across lives. */
static int g_matchLog;
static int g_lives = 1;
static int g_worst;
/* -1 stands for no look yet, so the first look prints even when both counts are 0. */
static int32_t g_total = -1;
static int32_t g_current = -1;

int PeerChurn_isOption(const char *a) {
    return strcmp(a, "--match-log") == 0 || strcmp(a, "--endpoint-lives") == 0;
}

int PeerChurn_parse(int argc, char **argv, int *i) {
    if (strcmp(argv[*i], "--match-log") == 0) {
        g_matchLog = 1;
        return 1;
    }
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    char *end = NULL;
    errno = 0;
    const long n = strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || n < 1 || n > 1000000L) {
        return 0;
    }
    g_lives = (int)n;
    return 1;
}

int PeerChurn_lives(void) {
    return g_lives;
}

void PeerChurn_beginLife(void) {
    g_total = -1;
    g_current = -1;
}

static void report(int32_t total, int32_t current, int32_t peak, int32_t totalChange,
                   int32_t currentChange, int final) {
    /* The final line prints even when nothing has changed; other looks print only if total or
       current differs from the last look. A reader leaving, say total 2 current 2 to total 2
       current 1, prints because of current alone. */
    if (final) {
        printf("match final total=%d current=%d peak=%d\n", total, current, peak);
    } else if (total != g_total || current != g_current) {
        printf("match total=%d current=%d peak=%d changes=%d/%d\n", total, current, peak,
               totalChange, currentChange);
    }
    g_total = total;
    g_current = current;
}

static void pollWriter(struct PRESLocalEndpoint *writer, struct REDAWorker *worker, int final) {
    struct PRESPublicationMatchStatus status;
    memset(&status, 0, sizeof(status));
    /* The flag is tested first, so without --match-log the status is not fetched and its change
       counts are not consumed. A null endpoint or a failed fetch leaves the remembered counts as
       they were. */
    if (g_matchLog && writer != NULL &&
        PRESPsWriter_getPublicationMatchStatus(writer, &status, 1, worker)) {
        report(status.totalCount, status.currentCount, status.currentCountPeak,
               status.totalCountChange, status.currentCountChange, final);
    }
}

static void pollReader(struct PRESLocalEndpoint *reader, struct REDAWorker *worker, int final) {
    struct PRESSubscriptionMatchStatus status;
    memset(&status, 0, sizeof(status));
    if (g_matchLog && reader != NULL &&
        PRESPsReader_getSubscriptionMatchStatus((struct PRESPsReader *)(void *)reader, &status, 1,
                                                worker)) {
        report(status.totalCount, status.currentCount, status.currentCountPeak,
               status.totalCountChange, status.currentCountChange, final);
    }
}

void PeerChurn_pollWriter(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    pollWriter(writer, worker, 0);
}

void PeerChurn_pollReader(struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    pollReader(reader, worker, 0);
}

void PeerChurn_finalWriter(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    pollWriter(writer, worker, 1);
}

void PeerChurn_finalReader(struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    pollReader(reader, worker, 1);
}

int PeerChurn_endLife(int life, int status) {
    if (g_lives > 1) {
        printf("endpoint life %d status %d\n", life, status);
    }
    /* A larger status counts as worse, and the start value 0 is the floor: lives ending 0, 2, 1
       return 0, 2, 2. */
    if (status > g_worst) {
        g_worst = status;
    }
    return g_worst;
}
