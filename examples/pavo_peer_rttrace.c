/* pavo_peer_rttrace.c: see pavo_peer_rttrace.h. */
#include "pavo_peer_rttrace.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* With a double, a float and a 32-bit seq an entry takes 16 octets on the usual ABIs, so the
   default of 2000000 entries sets aside 32 MB; a double for half would grow it to 24. */
struct RtTraceEntry {
    double sent;
    float half;
    uint32_t seq;
};

static const char *g_path;
static size_t g_max = 2000000;
static struct RtTraceEntry *g_entries;
static size_t g_count;

int PeerRtTrace_isOption(const char *a) {
    return strcmp(a, "--rt-trace") == 0 || strcmp(a, "--rt-trace-max") == 0;
}

int PeerRtTrace_parse(int argc, char **argv, int *i) {
    const char *a = argv[*i];
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    if (strcmp(a, "--rt-trace") == 0) {
        g_path = value;
        return value[0] != '\0';
    }
    char *end = NULL;
    errno = 0;
    const long long v = strtoll(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || v < 1 || v > 100000000) {
        return 0;
    }
    g_max = (size_t)v;
    return 1;
}

int PeerRtTrace_start(void) {
    if (g_path == NULL) {
        return 1;
    }
    g_entries = malloc(g_max * sizeof(*g_entries));
    if (g_entries == NULL) {
        return 0;
    }
    /* Writing the zeros brings the pages in now; calloc could hand out pages that fault at their
       first use, inside a measured round trip. */
    memset(g_entries, 0, g_max * sizeof(*g_entries));
    return 1;
}

void PeerRtTrace_record(uint32_t seq, double sent, double half) {
    /* Without --rt-trace there is no room and the call does nothing; once g_max entries are in,
       later round trips are dropped and the first ones stay. */
    if (g_entries != NULL && g_count < g_max) {
        struct RtTraceEntry *e = &g_entries[g_count++];
        e->sent = sent;
        e->half = (float)half;
        e->seq = seq;
    }
}

int PeerRtTrace_write(void) {
    if (g_path == NULL) {
        return 1;
    }
    FILE *f = fopen(g_path, "w");
    if (f == NULL) {
        return 0;
    }
    for (size_t i = 0; i < g_count; ++i) {
        fprintf(f, "%u %.9f %.3f\n", g_entries[i].seq, g_entries[i].sent,
                (double)g_entries[i].half);
    }
    const int ok = fclose(f) == 0;
    free(g_entries);
    /* A record call after this finds no room and returns. */
    g_entries = NULL;
    return ok;
}
