/* pavo_peer_payload.c: see pavo_peer_payload.h. */
#include "pavo_peer_payload.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pres/pres_common.h"
#include "pres/pres_psWriter.h"

/* Turns the payload options of the command line into static settings, then copies those settings
   into writer, reader and publisher properties. The option values have to be parsed before the
   apply functions run, because these read the statics at that moment and change nothing for an
   option that was not given. A value is checked in full before it is stored, so a refused one
   leaves the earlier setting whole. Writing and flushing then work on the open batch of a writer
   made from those properties. */
static struct PRESTransportEncapsulationProperty g_payloadEncapsulations; /* count 0: not given */
static uint32_t g_payloadCompressionIds = 0;
static int32_t g_payloadCompressionThreshold = 0;
/* --batch: maxSamples, maxDataBytes, flush delay and timestamp resolution
 * in ms (-1: unlimited or infinite); enabled 0 when not given. */
static int g_batchEnabled = 0;
static long g_batchValues[4] = {-1, -1, 10, -1};

/* Clears errno first, because strtol sets it on overflow but does not reset it. *end is left at
   the first character not consumed, and the caller decides which separator may stand there. The
   range is checked on the long, so callers can narrow the result without loss. */
static int payloadNumber(const char *text, char **end, long low, long high, long *out) {
    errno = 0;
    *out = strtol(text, end, 10);
    return errno == 0 && *end != text && *out >= low && *out <= high;
}

/* Reads one id per turn: "1,7" stores 1 and 7 with a count of 2. The count is checked before the
   store, so the array is not overrun. "1," is refused, since no digits follow the comma. */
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

/* Compares length as well as characters, so "lz" does not pass for "lz4". "lz4:128" gives length 3
   and threshold 128; "lz4" alone gives threshold 0, and "lz4:" is refused. */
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

/* Fields left off at the end keep their defaults: "32:-1:5" gives {32, -1, 5, -1}. A colon after
   the fourth field is refused. */
static int payloadBatch(const char *value) {
    long values[4] = {-1, -1, 10, -1};
    const char *at = value;
    for (int k = 0; k < 4; ++k) {
        char *end = NULL;
        if (!payloadNumber(at, &end, -1, 0x7FFFFFFF, &values[k])) {
            return 0;
        }
        if (*end == '\0') {
            break;
        }
        if (*end != ':' || k == 3) {
            return 0;
        }
        at = end + 1;
    }
    memcpy(g_batchValues, values, sizeof(values));
    g_batchEnabled = 1;
    return 1;
}

/* A negative time stays infinite. Otherwise the fraction counts units of 1/2^32 second: 1500 ms
   gives sec 1 and frac 500 * 2^32 / 1000 = 0x80000000. The shift needs 64 bits. */
static struct MOXNtpTime payloadMs(long ms) {
    struct MOXNtpTime t = MOX_NTP_TIME_INFINITE;
    if (ms >= 0) {
        t.sec = ms / 1000;
        t.frac = (uint32_t)(((uint64_t)(ms % 1000) << 32) / 1000);
    }
    return t;
}

int PeerPayload_isOption(const char *a) {
    return strcmp(a, "--writer-encapsulations") == 0 || strcmp(a, "--compression") == 0 ||
           strcmp(a, "--batch") == 0;
}

/* Leaves *i on the value, so the caller's loop still has to step over it. An option that is
   neither of the two compared here is taken as the encapsulation list, so PeerPayload_isOption
   must have accepted it first. */
int PeerPayload_parse(int argc, char **argv, int *i) {
    if (*i + 1 >= argc) {
        return 0;
    }
    const char *option = argv[*i];
    const char *value = argv[++*i];
    if (strcmp(option, "--batch") == 0) {
        return payloadBatch(value);
    }
    return strcmp(option, "--compression") == 0 ? payloadCompression(value)
                                                : payloadEncapsulations(value);
}

void PeerPayload_applyWriter(struct PRESPsSrWriterProperty *w) {
    if (g_payloadEncapsulations.encapsulationCount > 0) {
        w->transportEncapsulationMax = 1;
        w->transportEncapsulationCount = 1;
        /* The property points at the static itself, not at a copy made here. */
        w->transportEncapsulations = &g_payloadEncapsulations;
    }
    if (g_payloadCompressionIds != 0) {
        w->dataRepresentation.compressionIds = g_payloadCompressionIds;
        w->dataRepresentation.writerCompressionThreshold = g_payloadCompressionThreshold;
    }
    if (g_batchEnabled) {
        w->batch.enable = 1;
        w->batch.maxSamples = (int32_t)g_batchValues[0];
        w->batch.maxDataBytes = (int32_t)g_batchValues[1];
        w->batch.maxFlushDelay = payloadMs(g_batchValues[2]);
        w->batch.sourceTimestampResolution = payloadMs(g_batchValues[3]);
        w->batch.threadSafeWrite = 1;
    }
}

void PeerPayload_applyPublisher(struct PRESPsWriterGroupProperty *g) {
    if (g_batchEnabled && g_batchValues[2] >= 0) {
        g->publisherSettings.disableAsynchronousBatch = 0;
    }
}

int PeerPayload_batching(void) {
    return g_batchEnabled;
}

int PeerPayload_write(struct PRESLocalEndpoint *writer, int *failReason, int32_t kind,
                      const void *sample, struct PRESWriteParams *params,
                      struct REDAWorker *worker) {
    /* Has to outlive the call below, since params may point at it. */
    struct PRESWriteParams defaults;
    if (params == NULL) {
        PRESWriteParams_initialize(&defaults);
        params = &defaults;
    }
    const int ok = PRESPsWriter_writeBatchInternal(writer, failReason, kind, -1, NULL, NULL, sample,
                                                   NULL, params, worker);
    /* A failed plain write (kind 0) prints nothing here; the caller learns of it from the result
       and *failReason. */
    if (!ok && kind != 0) {
        fprintf(stderr, "pavo_peer: batched %s failed (%d)\n", kind == 1 ? "unregister" : "dispose",
                *failReason);
    }
    return ok;
}

int PeerPayload_flush(struct PRESLocalEndpoint *writer, struct REDAWorker *worker) {
    int reason = 0;
    if (!g_batchEnabled || PRESPsWriter_flushBatchInternal(writer, &reason, 1, worker)) {
        return 1;
    }
    fprintf(stderr, "pavo_peer: batch flush failed (%d)\n", reason);
    return 0;
}

void PeerPayload_applyReader(struct PRESPsSrReaderProperty *r) {
    if (g_payloadCompressionIds != 0) {
        r->dataRepresentation.compressionIds = g_payloadCompressionIds;
    }
}
