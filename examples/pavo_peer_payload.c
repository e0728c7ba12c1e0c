/* pavo_peer_payload.c: see pavo_peer_payload.h. */
#include "pavo_peer_payload.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "pres/pres_common.h"

static struct PRESTransportEncapsulationProperty g_payloadEncapsulations; /* count 0: not given */
static uint32_t g_payloadCompressionIds = 0;
static int32_t g_payloadCompressionThreshold = 0;

static int payloadNumber(const char *text, char **end, long low, long high, long *out) {
    errno = 0;
    *out = strtol(text, end, 10);
    return errno == 0 && *end != text && *out >= low && *out <= high;
}

static int payloadEncapsulations(const char *value) {
    struct PRESTransportEncapsulationProperty e;
    memset(&e, 0, sizeof(e));
    e.transportKey.allTransports = 1;
    const char *at = value;
    for (;;) {
        char *end = NULL;
        long id = 0;
        if (e.encapsulationCount >= PRES_TRANSPORT_ENCAPSULATION_MAX_COUNT ||
            !payloadNumber(at, &end, 0, 0xFFFE, &id)) {
            return 0;
        }
        e.encapsulations[e.encapsulationCount++] = (uint16_t)id;
        if (*end == '\0') {
            break;
        }
        if (*end != ',') {
            return 0;
        }
        at = end + 1;
    }
    g_payloadEncapsulations = e;
    return 1;
}

static int payloadCompression(const char *value) {
    static const struct {
        const char *name;
        uint32_t id;
    } kinds[] = {{"zlib", PRES_COMPRESSION_ID_ZLIB},
                 {"lz4", PRES_COMPRESSION_ID_LZ4},
                 {"bzip2", PRES_COMPRESSION_ID_BZIP2}};
    const char *colon = strchr(value, ':');
    const size_t length = colon != NULL ? (size_t)(colon - value) : strlen(value);
    for (size_t k = 0; k < sizeof(kinds) / sizeof(kinds[0]); ++k) {
        if (strlen(kinds[k].name) != length || strncmp(kinds[k].name, value, length) != 0) {
            continue;
        }
        long threshold = 0;
        char *end = NULL;
        if (colon != NULL &&
            (!payloadNumber(colon + 1, &end, 0, 0x7FFFFFFF, &threshold) || *end != '\0')) {
            return 0;
        }
        g_payloadCompressionIds = kinds[k].id;
        g_payloadCompressionThreshold = (int32_t)threshold;
        return 1;
    }
    return 0;
}

int PeerPayload_isOption(const char *a) {
    return strcmp(a, "--writer-encapsulations") == 0 || strcmp(a, "--compression") == 0;
}

int PeerPayload_parse(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *option = argv[*i];
    const char *value = argv[++*i];
    return strcmp(option, "--compression") == 0 ? payloadCompression(value)
                                                : payloadEncapsulations(value);
}

void PeerPayload_applyWriter(struct PRESPsSrWriterProperty *w) {
    if (g_payloadEncapsulations.encapsulationCount > 0) {
        w->transportEncapsulationMax = 1;
        w->transportEncapsulationCount = 1;
        w->transportEncapsulations = &g_payloadEncapsulations;
    }
    if (g_payloadCompressionIds != 0) {
        w->dataRepresentation.compressionIds = g_payloadCompressionIds;
        w->dataRepresentation.writerCompressionThreshold = g_payloadCompressionThreshold;
    }
}

void PeerPayload_applyReader(struct PRESPsSrReaderProperty *r) {
    if (g_payloadCompressionIds != 0) {
        r->dataRepresentation.compressionIds = g_payloadCompressionIds;
    }
}
