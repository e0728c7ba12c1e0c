/* pavo_peer_qos.h: the --qos option that pavo_peer and the interop tests'
 * peers of other implementations share, so that one command line sets the
 * same QoS on either side of a matching check.
 *
 * --qos KEY=VALUE[,KEY=VALUE]...: deadline=MS, latency=MS, lease=MS
 * (liveliness lease, kind unchanged unless live= is given),
 * live=auto|part|topic, own=shared|excl, order=recv|src,
 * scope=inst|topic|group, coherent=0|1, ordered=0|1 (the group's
 * presentation), rep=x1|x2|x1x2|x2x1 (the representations, in order of
 * preference) and tbf=MS (a reader's time-based filter: its minimum
 * separation). A field below 0 (a time at 0) keeps the default.
 *
 * Header only, C and C++: each peer maps the fields onto its own API. */
#ifndef pavo_peer_qos_h
#define pavo_peer_qos_h

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The data representation ids rep= names (the wire's values). */
#define PEER_QOS_XCDR 0
#define PEER_QOS_XCDR2 2

struct PeerQos {
    int deadlineMs;
    int latencyMs;
    int leaseMs;
    int livelinessKind;
    int ownershipKind;
    int orderKind;
    int accessScope;
    int coherent;
    int ordered;
    int representationCount;
    int16_t representations[2];
    int minSeparationMs;
};

static inline void PeerQos_initialize(struct PeerQos *q) {
    memset(q, 0, sizeof(*q));
    q->livelinessKind = -1;
    q->ownershipKind = -1;
    q->orderKind = -1;
    q->accessScope = -1;
    q->coherent = -1;
    q->ordered = -1;
}

/* A time of at least 1 ms that fits an int. */
static inline int PeerQos_parseMs(const char *text, int *out) {
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 0x7FFFFFFF) {
        return 0;
    }
    *out = (int)value;
    return 1;
}

/* One KEY=VALUE; 0 when the key or its value is unknown. */
static inline int PeerQos_parseItem(const char *item, struct PeerQos *q) {
    static const struct {
        const char *key;
        const char *names[3];
    } kinds[] = {{"live", {"auto", "part", "topic"}}, {"own", {"shared", "excl", NULL}},
                 {"order", {"recv", "src", NULL}},    {"scope", {"inst", "topic", "group"}},
                 {"coherent", {"0", "1", NULL}},      {"ordered", {"0", "1", NULL}}};
    int *const kindFields[] = {&q->livelinessKind, &q->ownershipKind, &q->orderKind,
                               &q->accessScope,    &q->coherent,      &q->ordered};
    static const struct {
        const char *name;
        int count;
        int16_t ids[2];
    } lists[] = {{"x1", 1, {PEER_QOS_XCDR, 0}},
                 {"x2", 1, {PEER_QOS_XCDR2, 0}},
                 {"x1x2", 2, {PEER_QOS_XCDR, PEER_QOS_XCDR2}},
                 {"x2x1", 2, {PEER_QOS_XCDR2, PEER_QOS_XCDR}}};
    const char *equals = strchr(item, '=');
    if (equals == NULL) {
        return 0;
    }
    const size_t keyLength = (size_t)(equals - item);
    const char *value = equals + 1;
    for (size_t k = 0; k < sizeof(kinds) / sizeof(kinds[0]); ++k) {
        if (strlen(kinds[k].key) != keyLength || strncmp(item, kinds[k].key, keyLength) != 0) {
            continue;
        }
        for (int v = 0; v < 3; ++v) {
            if (kinds[k].names[v] != NULL && strcmp(value, kinds[k].names[v]) == 0) {
                *kindFields[k] = v;
                return 1;
            }
        }
        return 0;
    }
    if (strncmp(item, "deadline=", 9) == 0) {
        return PeerQos_parseMs(value, &q->deadlineMs);
    }
    if (strncmp(item, "latency=", 8) == 0) {
        return PeerQos_parseMs(value, &q->latencyMs);
    }
    if (strncmp(item, "lease=", 6) == 0) {
        return PeerQos_parseMs(value, &q->leaseMs);
    }
    if (strncmp(item, "tbf=", 4) == 0) {
        return PeerQos_parseMs(value, &q->minSeparationMs);
    }
    if (strncmp(item, "rep=", 4) == 0) {
        for (size_t l = 0; l < sizeof(lists) / sizeof(lists[0]); ++l) {
            if (strcmp(value, lists[l].name) == 0) {
                q->representationCount = lists[l].count;
                memcpy(q->representations, lists[l].ids, sizeof(q->representations));
                return 1;
            }
        }
    }
    return 0;
}

/* The whole option value, items separated by commas; 0 on the first
 * unknown item or a value too long. */
static inline int PeerQos_parse(const char *text, struct PeerQos *q) {
    char copy[256];
    if (text == NULL || strlen(text) >= sizeof(copy)) {
        return 0;
    }
    memcpy(copy, text, strlen(text) + 1);
    char *save = NULL;
    for (char *item = strtok_r(copy, ",", &save); item != NULL; item = strtok_r(NULL, ",", &save)) {
        if (!PeerQos_parseItem(item, q)) {
            return 0;
        }
    }
    return 1;
}

#endif
