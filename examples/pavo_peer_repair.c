/* pavo_peer_repair.c: see pavo_peer_repair.h. */
#include "pavo_peer_repair.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Keeps the byte budget given on the command line and later writes it into a writer's protocol
   property, leaving that property alone when no budget was given. */
static int g_repairBytes = 0; /* 0: not given */

int PeerRepair_isOption(const char *a) {
    return strcmp(a, "--repair-bytes") == 0;
}

int PeerRepair_parse(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *value = argv[++*i];
    char *end = NULL;
    errno = 0;
    const long bytes = strtol(value, &end, 10);
    /* Refuses empty text, trailing characters and values that do not fit an int. */
    if (errno != 0 || end == value || *end != '\0' || bytes < 1 || bytes > 0x7FFFFFFF) {
        return 0;
    }
    g_repairBytes = (int)bytes;
    return 1;
}

void PeerRepair_applyWriter(struct PRESPsWriterProtocolProperty *protocol) {
    if (g_repairBytes > 0) {
        protocol->protocolWord2 = g_repairBytes;
    }
}
