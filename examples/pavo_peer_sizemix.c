/*
 * Turns one option into two process-wide numbers and computes from them the blob length of any
 * sequence number, without keeping state between samples.
 */
#include "pavo_peer_sizemix.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t g_sizeMixEvery; /* 0: every sample of -s */
static uint32_t g_sizeMixSmall;

int PeerSizeMix_isOption(const char *a) {
    return strcmp(a, "--size-mix") == 0;
}

int PeerSizeMix_parse(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    char *end = NULL;
    const unsigned long every = strtoul(value, &end, 10);
    if (end == value || *end != ':' || every == 0 || every > 1000000ul) {
        return 0;
    }
    const char *small = end + 1;
    const unsigned long size = strtoul(small, &end, 10);
    if (end == small || *end != '\0' || size > 16ul * 1024 * 1024) {
        return 0;
    }
    /* Stored after both numbers have passed, so a bad value leaves the earlier setting whole. */
    g_sizeMixEvery = (uint32_t)every;
    g_sizeMixSmall = (uint32_t)size;
    return 1;
}

uint32_t PeerSizeMix_length(uint32_t seq, uint32_t full) {
    if (g_sizeMixEvery == 0 || seq % g_sizeMixEvery == 0) {
        return full;
    }
    /* With 10:64 and full 1000, seq 20 gives 1000 and seq 21 gives 64; with full 32, seq 21 gives
       32. */
    return g_sizeMixSmall < full ? g_sizeMixSmall : full;
}
