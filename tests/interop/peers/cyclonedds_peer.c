/* A Cyclone DDS reader or writer for the live interoperability tests,
 * through that package's public C API; its network comes from CYCLONEDDS_URI.
 *   cyclonedds_peer sub|pub [-r|-b] [-n COUNT] [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC]
 *                   [--durability volatile|transient-local|transient|persistent]
 *                   [--partition NAME] [--xcdr2] [-m MATCHES] [-w SETTLE_MS]
 *                   [--qos KEY=VALUE[,KEY=VALUE]...] [-k KEYS] [-p PERIOD_MS]
 *                   [--strength N] [--lifespan MS] [-l LINGER_MS] [-s BLOB]
 *                   [--take-delay MS] [--max-samples N] [--keep-last DEPTH]
 *                   [--dispose-every N] [--rewrite-after-dispose] [--unregister-at-end]
 *                   [--autodispose 0|1] [--states]
 *                   [--filter-id-above N]
 *                   [--unregister] [--from] [--strength-to N]
 *                   [--stamps] [--take-after MS] [--timestamp-skew MS]
 *                   [--type sample|keywide] [--dispose-keys N] [--unregister-key K]
 *                   [--unkeyed]
 * It reads or writes type "peers::Sample" {@key int32 id; uint32 seq; string
 * text; sequence<octet> blob} on topic "Square" (TOPIC with -T), keep all,
 * reliable (default) or best effort, with the durability asked for
 * (volatile by default). It prints "local participant <prefix>" first,
 * "matched <n>" at every change of its matched count, and a sub prints
 * "recv id=.. seq=.. text=".." blob=N ok|BAD" per sample (intact: text
 * "pavo #<seq>", "fastdds #<seq>" or "cyclonedds #<seq>", blob[i] = seq + i)
 * and at the end "sub: received X samples (expected N), bad B". A sub ends
 * after -n samples, at the timeout or on SIGTERM/SIGINT. A pub waits for -m
 * matches (default 1), pauses -w ms (default 500), writes -n samples (10 by
 * default; text "cyclonedds #<seq>", blob of 16 octets), waits for their
 * acknowledgements, prints "pub: wrote N samples" and lingers -w ms.
 * Exit 0 when every expected sample arrived intact (without -n: none bad)
 * or was written and acknowledged, 1 on a bad command line or when samples
 * are missing or bad or nothing matched, 2 on a setup failure.
 * --partition puts the endpoint's subscriber or publisher into partition
 * NAME; --xcdr2 makes the endpoint use XCDR2 only. "incompatible <total>
 * policy <id>" is printed at every change of its requested- (sub) or
 * offered- (pub) incompatible-QoS count.
 * --qos takes pavo_peer's keys (pavo_peer_qos.h).
 * For the QoS that act while data flows: a pub writes key seq % KEYS (-k,
 * default 1) and pauses -p ms after each write (default 0); --strength sets
 * its ownership strength, --lifespan its lifespan, and -l lingers that long
 * after the acknowledgements (default: -w); with --assert-participant MS
 * it asserts its participant's liveliness every MS ms through the linger
 * (manual liveliness messages, no data). Printed at each change:
 * "deadline missed total=<n> instance=<handle>" (sub: requested, pub:
 * offered), "liveliness alive=<n> not_alive=<m>" (sub), "liveliness lost
 * total=<n>" (pub), and for a sub's sample without data "instance id=<key>
 * state=<alive|disposed|no_writers>".
 * -s gives a pub's samples a blob of BLOB octets (16 by default). A sub
 * with --take-delay pauses that long after each take that returned
 * samples, like a slow application; --max-samples limits its reader's
 * samples, --keep-last gives it a KEEP_LAST history of DEPTH; it then also
 * prints "sub: rejected <n>, lost <n>" at the end.
 * The instance lifecycle, as pavo_peer's options of the same names: pub
 * --dispose-every N disposes the instance just written after every N-th
 * write; after the writes --rewrite-after-dispose writes each key once
 * more (seq COUNT on) and --unregister-at-end unregisters each key;
 * --autodispose sets the writer's autodispose_unregistered_instances
 * (default: the package's, true). sub --states prints "state id=<key>
 * valid=0|1 seq=<seq>|- view=new|not_new inst=alive|disposed|no_writers
 * dgen=<n> nwgen=<n>" for every sample taken. --keep-last also applies
 * to a pub, whose durability service history (what a transient-local
 * writer keeps for late joiners) it sets to the same depth.
 * sub --filter-id-above N sets the topic's filter function to pass only
 * the samples whose id is above N (a local filter: Cyclone DDS announces
 * none); -n then counts the samples it passes.
 * pub --unregister unregisters every key it wrote before it waits for the
 * acknowledgements ("pub: unregistered"); sub --from ends each recv line
 * with " from=<writer GUID, 32 hex digits>" (or the publication handle
 * when the writer is no longer known). pub --strength-to changes the
 * writer's ownership strength to N before it writes sample -n/2 and prints
 * "strength N set|refused".
 * For the time-based QoS: sub --take-after MS waits that long before its
 * first take, --stamps prints "stamp id=.. seq=.. text=".." src=<s>.<ns>"
 * per sample (its source timestamp), --qos tbf=MS gives the reader a
 * time-based filter; pub --timestamp-skew MS writes each sample with the
 * clock's time plus MS (below 0: behind) as its source timestamp.
 * --unkeyed takes the topic for one without a key (pavo_peer's --unkeyed).
 * --type keywide reads or writes "peers::KeyWide" (pavo_peer's keywide) on
 * topic "KeyWide" instead: its key members are checked against the ones
 * its id gives, and a sub prints "key id=<id> instance=<handle>
 * state=alive|disposed|no_writers" after each recv line. pub
 * --dispose-keys N disposes, after the writes, the keys below -k that are
 * multiples of N ("pub: disposed <n> instances"); its writer then leaves
 * the other instances alive when it goes (no dispose of what it
 * unregisters), so that only those disposes show. pub --unregister-key K
 * then unregisters key K alone, without disposing it ("pub: unregistered
 * key K"). --type keywide refuses
 * the other lifecycle, ownership, timestamp, filter and print options.
 * --endpoint-lives and --watch-matches: see parseEndpointLives.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <dds/dds.h>

#include "PeerSample.h"
#include "pavo_peer_qos.h"

static volatile sig_atomic_t g_stop = 0;

static void onSignal(int signal) {
    (void)signal;
    g_stop = 1;
}

struct Options {
    int pub;
    long matches;
    long settleMs;
    struct PeerQos qos;
    int reliable;
    long count;
    int hasCount;
    int timeoutSeconds;
    int domain;
    const char *topic;
    dds_durability_kind_t durability;
    const char *partition;
    int xcdr2;
    int unkeyed;
    long keys;
    long periodMs;
    long strength;
    int hasStrength;
    long strengthTo;
    int hasStrengthTo;
    long lifespanMs;
    long lingerMs;
    long assertParticipantMs;
    long blobSize;
    int hasFilter;
    long filterIdAbove;
    long takeDelayMs;
    int unregister;
    int from;
    long maxSamples;
    long keepLast;
    long disposeEvery;
    int rewriteAfterDispose;
    int unregisterAtEnd;
    long autodispose;
    int printStates;
    int printStamps;
    long takeAfterMs;
    long timestampSkewMs;
    int hasTimestampSkew;
    int wide;
    long disposeKeys;
    long unregisterKey;
};

static int parseLong(const char *text, long minimum, long *out) {
    char *end = NULL;
    const long value = text != NULL ? strtol(text, &end, 10) : 0;
    if (text == NULL || end == text || *end != '\0' || value < minimum || value > 0x7FFFFFFF) {
        return 0;
    }
    *out = value;
    return 1;
}

static int parseDurability(const char *text, dds_durability_kind_t *out) {
    static const struct {
        const char *name;
        dds_durability_kind_t kind;
    } kinds[] = {{"volatile", DDS_DURABILITY_VOLATILE},
                 {"transient-local", DDS_DURABILITY_TRANSIENT_LOCAL},
                 {"transient", DDS_DURABILITY_TRANSIENT},
                 {"persistent", DDS_DURABILITY_PERSISTENT}};
    for (size_t i = 0; text != NULL && i < sizeof(kinds) / sizeof(kinds[0]); ++i) {
        if (strcmp(text, kinds[i].name) == 0) {
            *out = kinds[i].kind;
            return 1;
        }
    }
    return 0;
}

/* --endpoint-lives N: the endpoint, with its publisher or subscriber, is
 * made, run as the mode runs once and deleted N times in the one
 * participant, each life followed by "endpoint life <i> status <s>"; the
 * exit status is the worst life's. --watch-matches: a pub also prints
 * "watch total=<n> current=<n>" at every change of its publication matched
 * status while it writes. */
static long g_endpointLives = 1;
static int g_watchMatches = 0;

static int parseEndpointLives(int argc, char **argv, int *i, int *ok) {
    if (strcmp(argv[*i], "--watch-matches") == 0) {
        g_watchMatches = 1;
        return 1;
    }
    if (strcmp(argv[*i], "--endpoint-lives") != 0) {
        return 0;
    }
    char *end = NULL;
    const long n = *i + 1 < argc ? strtol(argv[*i + 1], &end, 10) : 0;
    *ok = end != NULL && *end == '\0' && n >= 1 && n <= 1000000;
    g_endpointLives = n;
    ++*i;
    return 1;
}

static void watchMatches(dds_entity_t writer) {
    static uint32_t total = 0;
    static uint32_t current = 0;
    dds_publication_matched_status_t m;
    if (dds_get_publication_matched_status(writer, &m) == DDS_RETCODE_OK &&
        (m.total_count != total || m.current_count != current)) {
        total = m.total_count;
        current = m.current_count;
        printf("watch total=%u current=%u\n", total, current);
    }
}

static int parseOptions(int argc, char **argv, struct Options *o) {
    memset(o, 0, sizeof(*o));
    o->reliable = 1;
    o->timeoutSeconds = 10;
    o->topic = "Square";
    o->durability = DDS_DURABILITY_VOLATILE;
    o->matches = 1;
    o->settleMs = 500;
    o->keys = 1;
    o->lingerMs = -1;
    o->blobSize = 16;
    o->autodispose = -1;
    o->unregisterKey = -1;
    PeerQos_initialize(&o->qos);
    if (argc < 2 || (strcmp(argv[1], "sub") != 0 && strcmp(argv[1], "pub") != 0)) {
        return 0;
    }
    o->pub = strcmp(argv[1], "pub") == 0;
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long number = 0;
        int ok = 1;
        if (parseEndpointLives(argc, argv, &i, &ok)) {
            if (!ok) {
                return 0;
            }
            continue;
        }
        if (strcmp(a, "-r") == 0 || strcmp(a, "-b") == 0) {
            o->reliable = a[1] == 'r';
            continue;
        }
        if (strcmp(a, "--xcdr2") == 0) {
            o->xcdr2 = 1;
            continue;
        }
        if (strcmp(a, "--unkeyed") == 0) {
            o->unkeyed = 1;
            continue;
        }
        if (strcmp(a, "--rewrite-after-dispose") == 0) {
            o->rewriteAfterDispose = 1;
            continue;
        }
        if (strcmp(a, "--unregister-at-end") == 0) {
            o->unregisterAtEnd = 1;
            continue;
        }
        if (strcmp(a, "--states") == 0) {
            o->printStates = 1;
            continue;
        }
        if (strcmp(a, "--unregister") == 0 || strcmp(a, "--from") == 0) {
            *(a[2] == 'u' ? &o->unregister : &o->from) = 1;
            continue;
        }
        if (strcmp(a, "--stamps") == 0) {
            o->printStamps = 1;
            continue;
        }
        if (strcmp(a, "-n") == 0) {
            ok = parseLong(value, 0, &o->count);
            o->hasCount = 1;
        } else if (strcmp(a, "-t") == 0) {
            ok = parseLong(value, 0, &number);
            o->timeoutSeconds = (int)number;
        } else if (strcmp(a, "-d") == 0) {
            ok = parseLong(value, 0, &number) && number <= 232;
            o->domain = (int)number;
        } else if (strcmp(a, "-T") == 0) {
            ok = value != NULL;
            o->topic = value;
        } else if (strcmp(a, "--durability") == 0) {
            ok = parseDurability(value, &o->durability);
        } else if (strcmp(a, "-m") == 0) {
            ok = parseLong(value, 0, &o->matches);
        } else if (strcmp(a, "-w") == 0) {
            ok = parseLong(value, 0, &o->settleMs);
        } else if (strcmp(a, "--qos") == 0) {
            ok = PeerQos_parse(value, &o->qos);
        } else if (strcmp(a, "-k") == 0) {
            ok = parseLong(value, 1, &o->keys);
        } else if (strcmp(a, "-p") == 0) {
            ok = parseLong(value, 0, &o->periodMs);
        } else if (strcmp(a, "--strength") == 0) {
            ok = parseLong(value, -0x7FFFFFFF, &o->strength);
            o->hasStrength = 1;
        } else if (strcmp(a, "--strength-to") == 0) {
            ok = parseLong(value, -0x7FFFFFFF, &o->strengthTo);
            o->hasStrengthTo = 1;
        } else if (strcmp(a, "-l") == 0) {
            ok = parseLong(value, 0, &o->lingerMs);
        } else if (strcmp(a, "--assert-participant") == 0) {
            ok = parseLong(value, 1, &o->assertParticipantMs);
        } else if (strcmp(a, "-s") == 0) {
            ok = parseLong(value, 0, &o->blobSize) && o->blobSize <= 1024 * 1024;
        } else if (strcmp(a, "--take-delay") == 0) {
            ok = parseLong(value, 0, &o->takeDelayMs);
        } else if (strcmp(a, "--max-samples") == 0) {
            ok = parseLong(value, 1, &o->maxSamples);
        } else if (strcmp(a, "--keep-last") == 0) {
            ok = parseLong(value, 1, &o->keepLast);
        } else if (strcmp(a, "--dispose-every") == 0) {
            ok = parseLong(value, 1, &o->disposeEvery);
        } else if (strcmp(a, "--autodispose") == 0) {
            ok = parseLong(value, 0, &o->autodispose) && o->autodispose <= 1;
        } else if (strcmp(a, "--lifespan") == 0) {
            ok = parseLong(value, 1, &o->lifespanMs);
        } else if (strcmp(a, "--take-after") == 0) {
            ok = parseLong(value, 0, &o->takeAfterMs);
        } else if (strcmp(a, "--timestamp-skew") == 0) {
            char *end = NULL;
            o->timestampSkewMs = value != NULL ? strtol(value, &end, 10) : 0;
            ok = value != NULL && end != value && *end == '\0' &&
                 o->timestampSkewMs >= -86400000L && o->timestampSkewMs <= 86400000L;
            o->hasTimestampSkew = 1;
        } else if (strcmp(a, "--type") == 0) {
            ok = value != NULL && (strcmp(value, "sample") == 0 || strcmp(value, "keywide") == 0);
            o->wide = ok && strcmp(value, "keywide") == 0;
        } else if (strcmp(a, "--dispose-keys") == 0) {
            ok = parseLong(value, 1, &o->disposeKeys);
        } else if (strcmp(a, "--unregister-key") == 0) {
            ok = parseLong(value, 0, &o->unregisterKey);
        } else if (strcmp(a, "--partition") == 0) {
            ok = value != NULL && value[0] != '\0';
            o->partition = value;
        } else if (strcmp(a, "--filter-id-above") == 0 && !o->pub) {
            ok = parseLong(value, 0, &o->filterIdAbove);
            o->hasFilter = 1;
        } else {
            ok = 0;
        }
        if (!ok) {
            return 0;
        }
        ++i;
    }
    /* The keywide loops write, dispose (--dispose-keys) and print only their
     * own lines: the sample type's other options are refused with them. */
    return !o->wide ||
           !(o->disposeEvery > 0 || o->rewriteAfterDispose || o->unregisterAtEnd || o->unregister ||
             o->unregisterKey >= 0 || o->hasTimestampSkew || o->hasStrengthTo || o->printStates ||
             o->printStamps || o->from || o->hasFilter);
}

static bool idAbove(const void *sample, void *arg) {
    return ((const peers_Sample *)sample)->id > *(const long *)arg;
}

static int intact(const peers_Sample *s) {
    char text[64];
    char other[64];
    char own[64];
    snprintf(text, sizeof(text), "pavo #%u", s->seq);
    snprintf(other, sizeof(other), "fastdds #%u", s->seq);
    snprintf(own, sizeof(own), "cyclonedds #%u", s->seq);
    if (s->text == NULL ||
        (strcmp(s->text, text) != 0 && strcmp(s->text, other) != 0 && strcmp(s->text, own) != 0)) {
        return 0;
    }
    for (uint32_t i = 0; i < s->blob._length; ++i) {
        if (s->blob._buffer[i] != (uint8_t)(s->seq + i)) {
            return 0;
        }
    }
    return 1;
}

/* keywide's key members from its key index, as pavo_peer derives them. */
static void wideKeyOf(int32_t id, peers_KeyWide *w, char *name, size_t nameSize) {
    w->id = id;
    w->big = (int64_t)(((uint64_t)(uint32_t)id << 32) | (uint32_t)(0xA5A5A5A5u ^ (uint32_t)id));
    for (int i = 0; i < 6; ++i) {
        w->tag[i] = (uint8_t)((uint32_t)id * 7u + (uint32_t)i);
    }
    snprintf(name, nameSize, "instance %d of the wide key", (int)id);
    w->name = name;
}

static int wideKeyIntact(const peers_KeyWide *w) {
    peers_KeyWide expected;
    char name[64];
    wideKeyOf(w->id, &expected, name, sizeof(name));
    return w->big == expected.big && memcmp(w->tag, expected.tag, sizeof(w->tag)) == 0 &&
           w->name != NULL && strcmp(w->name, name) == 0;
}

static int wideIntact(const peers_KeyWide *w) {
    peers_Sample s;
    memset(&s, 0, sizeof(s));
    s.seq = w->seq;
    s.text = w->text;
    return wideKeyIntact(w) && intact(&s);
}

static void printPrefix(dds_entity_t participant) {
    dds_guid_t guid;
    if (dds_get_guid(participant, &guid) != DDS_RETCODE_OK) {
        return;
    }
    printf("local participant ");
    for (int i = 0; i < 12; ++i) {
        printf("%02x", guid.v[i]);
    }
    printf("\n");
}

/* Now on the monotonic clock: the run's time limits are not moved by a step
 * of the wall clock (dds_time), which only stamps samples. */
static dds_time_t monotonicNow(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (dds_time_t)ts.tv_sec * DDS_NSECS_IN_SEC + ts.tv_nsec;
}

static dds_duration_t msOf(long ms) {
    return DDS_MSECS(ms);
}

static void applyEndpointQos(const struct PeerQos *q, dds_qos_t *qos) {
    if (q->deadlineMs > 0) {
        dds_qset_deadline(qos, msOf(q->deadlineMs));
    }
    if (q->latencyMs > 0) {
        dds_qset_latency_budget(qos, msOf(q->latencyMs));
    }
    if (q->leaseMs > 0 || q->livelinessKind >= 0) {
        dds_qset_liveliness(qos,
                            q->livelinessKind >= 0 ? (dds_liveliness_kind_t)q->livelinessKind
                                                   : DDS_LIVELINESS_AUTOMATIC,
                            q->leaseMs > 0 ? msOf(q->leaseMs) : DDS_INFINITY);
    }
    if (q->ownershipKind >= 0) {
        dds_qset_ownership(qos, (dds_ownership_kind_t)q->ownershipKind);
    }
    if (q->orderKind >= 0) {
        dds_qset_destination_order(qos, (dds_destination_order_kind_t)q->orderKind);
    }
    if (q->representationCount > 0) {
        dds_data_representation_id_t ids[2];
        for (int i = 0; i < q->representationCount; ++i) {
            ids[i] = (dds_data_representation_id_t)q->representations[i];
        }
        dds_qset_data_representation(qos, (uint32_t)q->representationCount, ids);
    }
}

/* The group's QoS when a partition or a presentation is asked for (NULL:
 * the participant is the group). */
static dds_qos_t *groupQos(const struct Options *o) {
    const struct PeerQos *q = &o->qos;
    if (o->partition == NULL && q->accessScope < 0 && q->coherent < 0 && q->ordered < 0) {
        return NULL;
    }
    dds_qos_t *group = dds_create_qos();
    if (o->partition != NULL) {
        dds_qset_partition1(group, o->partition);
    }
    if (q->accessScope >= 0 || q->coherent >= 0 || q->ordered >= 0) {
        dds_qset_presentation(group,
                              q->accessScope >= 0
                                  ? (dds_presentation_access_scope_kind_t)q->accessScope
                                  : DDS_PRESENTATION_INSTANCE,
                              q->coherent == 1, q->ordered == 1);
    }
    return group;
}

/* Prints the matched count and the incompatible-QoS count when they changed. */
static void printStatus(dds_entity_t endpoint, int pub, uint32_t *matched, uint32_t *incompatible) {
    uint32_t current = *matched;
    uint32_t total = *incompatible;
    uint32_t policy = 0;
    if (pub) {
        dds_publication_matched_status_t m;
        dds_offered_incompatible_qos_status_t i;
        if (dds_get_publication_matched_status(endpoint, &m) == DDS_RETCODE_OK) {
            current = m.current_count;
        }
        if (dds_get_offered_incompatible_qos_status(endpoint, &i) == DDS_RETCODE_OK) {
            total = i.total_count;
            policy = i.last_policy_id;
        }
    } else {
        dds_subscription_matched_status_t m;
        dds_requested_incompatible_qos_status_t i;
        if (dds_get_subscription_matched_status(endpoint, &m) == DDS_RETCODE_OK) {
            current = m.current_count;
        }
        if (dds_get_requested_incompatible_qos_status(endpoint, &i) == DDS_RETCODE_OK) {
            total = i.total_count;
            policy = i.last_policy_id;
        }
    }
    if (current != *matched) {
        *matched = current;
        printf("matched %u\n", current);
    }
    if (total != *incompatible) {
        *incompatible = total;
        printf("incompatible %u policy %u\n", total, policy);
    }
}

/* The statuses of the QoS that act while data flows, printed when they
 * changed; the counts last printed are kept in counts[0..2]. */
static void printTimedStatus(dds_entity_t endpoint, int pub, uint32_t counts[3]) {
    if (pub) {
        dds_offered_deadline_missed_status_t d;
        if (dds_get_offered_deadline_missed_status(endpoint, &d) == DDS_RETCODE_OK &&
            d.total_count != counts[0]) {
            counts[0] = d.total_count;
            printf("deadline missed total=%u instance=%llx\n", d.total_count,
                   (unsigned long long)d.last_instance_handle);
        }
        dds_liveliness_lost_status_t l;
        if (dds_get_liveliness_lost_status(endpoint, &l) == DDS_RETCODE_OK &&
            l.total_count != counts[1]) {
            counts[1] = l.total_count;
            printf("liveliness lost total=%u\n", l.total_count);
        }
        return;
    }
    dds_requested_deadline_missed_status_t d;
    if (dds_get_requested_deadline_missed_status(endpoint, &d) == DDS_RETCODE_OK &&
        d.total_count != counts[0]) {
        counts[0] = d.total_count;
        printf("deadline missed total=%u instance=%llx\n", d.total_count,
               (unsigned long long)d.last_instance_handle);
    }
    dds_liveliness_changed_status_t l;
    if (dds_get_liveliness_changed_status(endpoint, &l) == DDS_RETCODE_OK &&
        (l.alive_count != counts[1] || l.not_alive_count != counts[2])) {
        counts[1] = l.alive_count;
        counts[2] = l.not_alive_count;
        printf("liveliness alive=%u not_alive=%u\n", l.alive_count, l.not_alive_count);
    }
}

static void fillSample(const struct Options *o, peers_Sample *s, uint32_t seq, char text[64],
                       uint8_t *blob) {
    memset(s, 0, sizeof(*s));
    s->seq = seq;
    s->id = (int32_t)(seq % (uint32_t)o->keys);
    snprintf(text, 64, "cyclonedds #%u", s->seq);
    s->text = text;
    for (uint32_t i = 0; i < (uint32_t)o->blobSize; ++i) {
        blob[i] = (uint8_t)(s->seq + i);
    }
    s->blob._buffer = blob;
    s->blob._length = (uint32_t)o->blobSize;
    s->blob._maximum = (uint32_t)o->blobSize;
}

/* After the writes: each key written once more, then unregistered, as
 * asked. 1, or 0 when one failed. */
static int endInstances(const struct Options *o, dds_entity_t writer, long count, char text[64],
                        uint8_t *blob) {
    peers_Sample s;
    for (long k = 0; o->rewriteAfterDispose && k < o->keys; ++k) {
        fillSample(o, &s, (uint32_t)(count + k), text, blob);
        if (dds_write(writer, &s) != DDS_RETCODE_OK) {
            return 0;
        }
    }
    if (o->rewriteAfterDispose) {
        printf("pub: rewrote %ld keys\n", o->keys);
    }
    for (long k = 0; o->unregisterAtEnd && k < o->keys; ++k) {
        fillSample(o, &s, (uint32_t)k, text, blob);
        if (dds_unregister_instance(writer, &s) != DDS_RETCODE_OK) {
            return 0;
        }
    }
    if (o->unregisterAtEnd) {
        printf("pub: unregistered %ld keys\n", o->keys);
    }
    return 1;
}

static int runPub(const struct Options *o, dds_entity_t writer) {
    uint32_t matched = 0;
    uint32_t incompatible = 0;
    const dds_time_t end = monotonicNow() + DDS_SECS(o->timeoutSeconds);
    while (!g_stop && monotonicNow() < end && matched < (uint32_t)o->matches) {
        printStatus(writer, 1, &matched, &incompatible);
        dds_sleepfor(DDS_MSECS(5));
    }
    if (matched < (uint32_t)o->matches) {
        printf("unmatched\n");
        return 1;
    }
    dds_sleepfor(DDS_MSECS(o->settleMs));
    const long count = o->hasCount ? o->count : 10;
    long written = 0;
    uint8_t *blob = malloc(o->blobSize > 0 ? (size_t)o->blobSize : 1u);
    char text[64];
    if (blob == NULL) {
        return 2;
    }
    uint32_t timed[3] = {0, 0, 0};
    char name[64];
    for (long n = 0; n < count && !g_stop && o->wide; ++n) {
        peers_KeyWide w;
        memset(&w, 0, sizeof(w));
        wideKeyOf((int32_t)(n % o->keys), &w, name, sizeof(name));
        w.seq = (uint32_t)n;
        snprintf(text, sizeof(text), "cyclonedds #%u", w.seq);
        w.text = text;
        if (dds_write(writer, &w) == DDS_RETCODE_OK) {
            ++written;
        }
        for (long slept = 0; slept < o->periodMs && !g_stop; slept += 5) {
            dds_sleepfor(DDS_MSECS(5));
        }
    }
    long disposed = 0;
    for (long n = 0; n < count && !g_stop && !o->wide; ++n) {
        if (o->hasStrengthTo && n == count / 2) {
            dds_qos_t *changed = dds_create_qos();
            dds_qset_ownership_strength(changed, (int32_t)o->strengthTo);
            const dds_return_t rc = dds_set_qos(writer, changed);
            dds_delete_qos(changed);
            printf("strength %ld %s\n", o->strengthTo, rc == DDS_RETCODE_OK ? "set" : "refused");
        }
        peers_Sample s;
        fillSample(o, &s, (uint32_t)n, text, blob);
        const dds_return_t wrote =
            o->hasTimestampSkew
                ? dds_write_ts(writer, &s, dds_time() + DDS_MSECS(o->timestampSkewMs))
                : dds_write(writer, &s);
        if (wrote == DDS_RETCODE_OK) {
            ++written;
        }
        if (o->disposeEvery > 0 && (n + 1) % o->disposeEvery == 0 &&
            dds_dispose(writer, &s) == DDS_RETCODE_OK) {
            ++disposed;
        }
        printTimedStatus(writer, 1, timed);
        if (g_watchMatches) {
            watchMatches(writer);
        }
        for (long slept = 0; slept < o->periodMs && !g_stop; slept += 5) {
            dds_sleepfor(DDS_MSECS(5));
            printTimedStatus(writer, 1, timed);
        }
    }
    for (long k = 0; o->unregister && k < o->keys && k < written; ++k) {
        peers_Sample key;
        memset(&key, 0, sizeof(key));
        key.id = (int32_t)k;
        key.text = text;
        if (dds_unregister_instance(writer, &key) != DDS_RETCODE_OK) {
            fprintf(stderr, "cyclonedds_peer: unregister of key %ld failed\n", k);
        }
    }
    if (o->unregister) {
        printf("pub: unregistered\n");
    }
    const int ended = written == count && endInstances(o, writer, count, text, blob);
    free(blob);
    if (o->disposeEvery > 0) {
        printf("pub: disposed %ld times\n", disposed);
    }
    if (o->disposeKeys > 0) {
        long disposed = 0;
        for (long key = 0; key < o->keys && !g_stop; key += o->disposeKeys) {
            peers_KeyWide w;
            peers_Sample s;
            memset(&w, 0, sizeof(w));
            memset(&s, 0, sizeof(s));
            wideKeyOf((int32_t)key, &w, name, sizeof(name));
            w.text = s.text = "";
            s.id = (int32_t)key;
            if (dds_dispose(writer, o->wide ? (const void *)&w : (const void *)&s) ==
                DDS_RETCODE_OK) {
                ++disposed;
            }
        }
        printf("pub: disposed %ld instances\n", disposed);
    }
    if (o->unregisterKey >= 0 && !g_stop) {
        peers_Sample s;
        memset(&s, 0, sizeof(s));
        s.id = (int32_t)o->unregisterKey;
        s.text = "";
        if (dds_unregister_instance(writer, &s) == DDS_RETCODE_OK) {
            printf("pub: unregistered key %ld\n", o->unregisterKey);
        }
    }
    const int acknowledged = dds_wait_for_acks(writer, DDS_SECS(10)) == DDS_RETCODE_OK;
    printf("pub: wrote %ld samples\n", written);
    printStatus(writer, 1, &matched, &incompatible);
    const long linger = o->lingerMs >= 0 ? o->lingerMs : o->settleMs;
    if (o->assertParticipantMs > 0) {
        int asserted = 1;
        for (long left = linger; left > 0; left -= o->assertParticipantMs) {
            asserted =
                asserted && dds_assert_liveliness(dds_get_participant(writer)) == DDS_RETCODE_OK;
            dds_sleepfor(DDS_MSECS(left < o->assertParticipantMs ? left : o->assertParticipantMs));
        }
        printf("pub: participant liveliness %s\n", asserted ? "asserted" : "refused");
    } else {
        dds_sleepfor(DDS_MSECS(linger));
    }
    return written == count && ended && acknowledged ? 0 : 1;
}

static const char *instanceStateName(dds_instance_state_t state) {
    return state == DDS_IST_ALIVE                ? "alive"
           : state == DDS_IST_NOT_ALIVE_DISPOSED ? "disposed"
                                                 : "no_writers";
}

/* sub --states: one line a sample (a sample without data has its key). */
static void printStates(const dds_sample_info_t *info, const void *sample) {
    const peers_Sample *s = sample;
    char seq[16] = "-";
    if (info->valid_data) {
        snprintf(seq, sizeof(seq), "%u", s->seq);
    }
    printf("state id=%d valid=%d seq=%s view=%s inst=%s dgen=%u nwgen=%u\n", s->id,
           info->valid_data ? 1 : 0, seq, info->view_state == DDS_VST_NEW ? "new" : "not_new",
           instanceStateName(info->instance_state), info->disposed_generation_count,
           info->no_writers_generation_count);
}

/* " from=<writer GUID>" for --from (the publication handle when the writer
 * is no longer matched), else "". */
static void writerOf(dds_entity_t reader, const dds_sample_info_t *info, char text[40],
                     int wanted) {
    text[0] = '\0';
    if (!wanted) {
        return;
    }
    dds_builtintopic_endpoint_t *writer =
        dds_get_matched_publication_data(reader, info->publication_handle);
    if (writer == NULL) {
        snprintf(text, 40, " from=%016llx", (unsigned long long)info->publication_handle);
        return;
    }
    memcpy(text, " from=", 6);
    for (int i = 0; i < 16; ++i) {
        snprintf(text + 6 + 2 * i, 3, "%02x", writer->key.v[i]);
    }
    dds_builtintopic_free_endpoint(writer);
}

static int runSub(const struct Options *o, dds_entity_t reader) {
    long received = 0;
    long bad = 0;
    uint32_t matched = 0;
    uint32_t incompatible = 0;
    uint32_t timed[3] = {0, 0, 0};
    const dds_time_t end = monotonicNow() + DDS_SECS(o->timeoutSeconds);
    dds_sleepfor(DDS_MSECS(o->takeAfterMs));
    while (!g_stop && monotonicNow() < end && !(o->hasCount && received >= o->count)) {
        printStatus(reader, 0, &matched, &incompatible);
        printTimedStatus(reader, 0, timed);
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
        for (dds_return_t i = 0; i < n && o->wide; ++i) {
            const peers_KeyWide *w = samples[i];
            if (!infos[i].valid_data) {
                printf("instance id=%d state=%s\n", w->id,
                       infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? "disposed"
                                                                             : "no_writers");
                continue;
            }
            const int ok = wideIntact(w);
            ++received;
            bad += ok ? 0 : 1;
            printf("recv id=%d seq=%u text=\"%s\" blob=0 %s\n", w->id, w->seq,
                   w->text != NULL ? w->text : "", ok ? "ok" : "BAD");
            printf("key id=%d instance=%016llx state=%s\n", w->id,
                   (unsigned long long)infos[i].instance_handle,
                   infos[i].instance_state == DDS_IST_ALIVE                ? "alive"
                   : infos[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED ? "disposed"
                                                                           : "no_writers");
        }
        for (dds_return_t i = 0; i < n && !o->wide; ++i) {
            if (o->printStates) {
                printStates(&infos[i], samples[i]);
            }
            if (!infos[i].valid_data) {
                printf("instance id=%d state=%s\n", ((const peers_Sample *)samples[i])->id,
                       instanceStateName(infos[i].instance_state));
                continue;
            }
            const peers_Sample *s = samples[i];
            const int ok = intact(s);
            ++received;
            bad += ok ? 0 : 1;
            if (o->printStamps) {
                printf("stamp id=%d seq=%u text=\"%s\" src=%lld.%09lld\n", s->id, s->seq,
                       s->text != NULL ? s->text : "",
                       (long long)(infos[i].source_timestamp / DDS_NSECS_IN_SEC),
                       (long long)(infos[i].source_timestamp % DDS_NSECS_IN_SEC));
            }
            char from[40];
            writerOf(reader, &infos[i], from, o->from);
            printf("recv id=%d seq=%u text=\"%s\" blob=%u %s%s\n", s->id, s->seq,
                   s->text != NULL ? s->text : "", s->blob._length, ok ? "ok" : "BAD", from);
        }
        if (n > 0) {
            (void)dds_return_loan(reader, samples, n);
            dds_sleepfor(DDS_MSECS(o->takeDelayMs));
        } else {
            dds_sleepfor(DDS_MSECS(5));
        }
    }
    printf("sub: received %ld samples (expected %ld), bad %ld\n", received,
           o->hasCount ? o->count : 0L, bad);
    if (o->takeDelayMs > 0 || o->maxSamples > 0 || o->keepLast > 0) {
        dds_sample_rejected_status_t rejected;
        dds_sample_lost_status_t lost;
        memset(&rejected, 0, sizeof(rejected));
        memset(&lost, 0, sizeof(lost));
        (void)dds_get_sample_rejected_status(reader, &rejected);
        (void)dds_get_sample_lost_status(reader, &lost);
        printf("sub: rejected %u, lost %u\n", rejected.total_count, lost.total_count);
    }
    return bad == 0 && (!o->hasCount || received >= o->count) ? 0 : 1;
}

/* ---- builtin-values: what Cyclone DDS decodes of the other side's discovery ----
 *   cyclonedds_peer builtin-values [-t SECONDS] [-d DOMAIN] [-T TOPIC] [--builtin-values-plain]
 *                               [--builtin-values-partition NAME]...
 * makes a participant, a writer and a reader on TOPIC (type peers::Sample)
 * with distinctive QoS values (none with --builtin-values-plain; each
 * --builtin-values-partition NAME replaces the partitions) and prints, for
 * every remote participant, publication and subscription its built-in
 * topics decode, one "values part|pub|sub ..." line of the values; ends
 * after SECONDS (5 by default). */
#define BUILTIN_VALUES_LONG_PARTITION 200
static unsigned char builtinValuesBytes[300];
static char builtinValuesLongPartition[BUILTIN_VALUES_LONG_PARTITION + 1];

static void builtinValuesFill(void) {
    for (size_t i = 0; i < sizeof(builtinValuesBytes); ++i) {
        builtinValuesBytes[i] = (unsigned char)((i * 7u) % 251u); /* zeros at 0 and every 251 */
    }
    for (int i = 0; i < BUILTIN_VALUES_LONG_PARTITION; ++i) {
        builtinValuesLongPartition[i] = (char)('a' + i % 26);
    }
    builtinValuesLongPartition[BUILTIN_VALUES_LONG_PARTITION] = '\0';
}

static void builtinValuesDuration(const char *name, dds_duration_t d) {
    if (d == DDS_INFINITY) {
        printf(" %s=inf", name);
    } else {
        printf(" %s=%lld", name, (long long)d);
    }
}

static void builtinValuesOctets(const char *name, int present, const void *value, size_t size) {
    if (!present) {
        printf(" %s=-", name);
        return;
    }
    printf(" %s=%zu:", name, size);
    for (size_t i = 0; i < size; ++i) {
        printf("%02x", ((const unsigned char *)value)[i]);
    }
}

static void builtinValuesPrintQos(const dds_qos_t *q) {
    void *v = NULL;
    size_t sz = 0;
    int present = dds_qget_userdata(q, &v, &sz);
    builtinValuesOctets("user", present, v, sz);
    dds_free(v);
    v = NULL;
    present = dds_qget_topicdata(q, &v, &sz);
    builtinValuesOctets("topicdata", present, v, sz);
    dds_free(v);
    v = NULL;
    present = dds_qget_groupdata(q, &v, &sz);
    builtinValuesOctets("groupdata", present, v, sz);
    dds_free(v);
    uint32_t n = 0;
    char **ps = NULL;
    if (dds_qget_partition(q, &n, &ps)) {
        printf(" partition=%u", n);
        for (uint32_t i = 0; i < n; ++i) {
            printf("%s%s", i == 0 ? ":" : "|", ps[i]);
            dds_free(ps[i]);
        }
        dds_free(ps);
    }
    dds_duration_t d;
    if (dds_qget_deadline(q, &d)) {
        builtinValuesDuration("deadline", d);
    }
    if (dds_qget_latency_budget(q, &d)) {
        builtinValuesDuration("latency", d);
    }
    if (dds_qget_lifespan(q, &d)) {
        builtinValuesDuration("lifespan", d);
    }
    if (dds_qget_time_based_filter(q, &d)) {
        builtinValuesDuration("tbf", d);
    }
    dds_liveliness_kind_t lk;
    if (dds_qget_liveliness(q, &lk, &d)) {
        printf(" live=%d", (int)lk);
        builtinValuesDuration("lease", d);
    }
    dds_reliability_kind_t rk;
    if (dds_qget_reliability(q, &rk, &d)) {
        printf(" rel=%d", (int)rk);
        builtinValuesDuration("blocking", d);
    }
    dds_durability_kind_t dk;
    if (dds_qget_durability(q, &dk)) {
        printf(" dur=%d", (int)dk);
    }
    dds_history_kind_t hk;
    int32_t depth, a, b, c;
    if (dds_qget_history(q, &hk, &depth)) {
        printf(" hist=%d:%d", (int)hk, depth);
    }
    if (dds_qget_resource_limits(q, &a, &b, &c)) {
        printf(" limits=%d:%d:%d", a, b, c);
    }
    dds_duration_t cleanup;
    int32_t sdepth;
    if (dds_qget_durability_service(q, &cleanup, &hk, &sdepth, &a, &b, &c)) {
        builtinValuesDuration("dsvc.cleanup", cleanup);
        printf(" dsvc=%d:%d:%d:%d:%d", (int)hk, sdepth, a, b, c);
    }
    dds_ownership_kind_t ok;
    if (dds_qget_ownership(q, &ok)) {
        printf(" own=%d", (int)ok);
    }
    if (dds_qget_ownership_strength(q, &a)) {
        printf(" strength=%d", a);
    }
    dds_destination_order_kind_t ord;
    if (dds_qget_destination_order(q, &ord)) {
        printf(" order=%d", (int)ord);
    }
    dds_presentation_access_scope_kind_t scope;
    bool coherent, ordered;
    if (dds_qget_presentation(q, &scope, &coherent, &ordered)) {
        printf(" pres=%d:%d:%d", (int)scope, coherent, ordered);
    }
    dds_data_representation_id_t *reps = NULL;
    if (dds_qget_data_representation(q, &n, &reps)) {
        printf(" rep=%u", n);
        for (uint32_t i = 0; i < n; ++i) {
            printf("%s%d", i == 0 ? ":" : "|", (int)reps[i]);
        }
        dds_free(reps);
    }
    char *name = NULL;
    if (dds_qget_entity_name(q, &name)) {
        printf(" name=%s", name);
        dds_free(name);
    }
    char **names = NULL;
    if (dds_qget_propnames(q, &n, &names)) {
        for (uint32_t i = 0; i < n; ++i) {
            char *value = NULL;
            if (dds_qget_prop(q, names[i], &value)) {
                printf(" prop[%s]=%s", names[i], value);
                dds_free(value);
            }
            dds_free(names[i]);
        }
        dds_free(names);
    }
}

static void builtinValuesGuid(const dds_guid_t *g, char out[33]) {
    for (int i = 0; i < 16; ++i) {
        snprintf(out + 2 * i, 3, "%02x", g->v[i]);
    }
}

/* Prints the samples not yet read of one built-in reader, skipping our own participant's. */
static void builtinValuesDrain(dds_entity_t reader, int kind, const dds_guid_t *self) {
    void *samples[8] = {NULL};
    dds_sample_info_t infos[8];
    for (;;) {
        const dds_return_t n = dds_take(reader, samples, infos, 8, 8);
        if (n <= 0) {
            return;
        }
        for (dds_return_t i = 0; i < n; ++i) {
            if (!infos[i].valid_data) {
                continue;
            }
            char key[33];
            if (kind == 0) {
                const dds_builtintopic_participant_t *p = samples[i];
                if (memcmp(p->key.v, self->v, 12) == 0) {
                    continue;
                }
                builtinValuesGuid(&p->key, key);
                printf("values part %s", key);
                builtinValuesPrintQos(p->qos);
            } else {
                const dds_builtintopic_endpoint_t *e = samples[i];
                if (memcmp(e->participant_key.v, self->v, 12) == 0) {
                    continue;
                }
                builtinValuesGuid(&e->key, key);
                printf("values %s %s topic=%s type=%s", kind == 1 ? "pub" : "sub", key,
                       e->topic_name, e->type_name);
                builtinValuesPrintQos(e->qos);
            }
            printf("\n");
        }
        (void)dds_return_loan(reader, samples, n);
    }
}

static void builtinValuesDistinctive(dds_qos_t *q, int writer) {
    dds_qset_userdata(q, builtinValuesBytes, writer ? 1 : 0);
    dds_qset_topicdata(q, builtinValuesBytes, 5);
    dds_qset_groupdata(q, builtinValuesBytes, 257);
    const char *parts[] = {"values.one", "two*", builtinValuesLongPartition};
    dds_qset_partition(q, 3, parts);
    dds_qset_deadline(q, writer ? 1 : 999999999);
    dds_qset_latency_budget(q, writer ? DDS_MSECS(1500) : DDS_SECS(2147483647LL));
    dds_qset_lifespan(q, 999999999);
    dds_qset_time_based_filter(q, writer ? 0 : 999999999);
    dds_qset_liveliness(
        q, writer ? DDS_LIVELINESS_MANUAL_BY_TOPIC : DDS_LIVELINESS_MANUAL_BY_PARTICIPANT,
        writer ? DDS_MSECS(1500) : DDS_SECS(2147483647LL));
    dds_qset_reliability(q, DDS_RELIABILITY_RELIABLE, writer ? 1 : 999999999);
    dds_qset_durability(q, DDS_DURABILITY_TRANSIENT_LOCAL);
    dds_qset_history(q, DDS_HISTORY_KEEP_LAST, 7);
    dds_qset_resource_limits(q, 100, 10, 9);
    dds_qset_durability_service(q, DDS_MSECS(1500), DDS_HISTORY_KEEP_LAST, 3, 50, 5, 10);
    dds_qset_ownership(q, DDS_OWNERSHIP_EXCLUSIVE);
    dds_qset_ownership_strength(q, 2147483647);
    dds_qset_destination_order(q, DDS_DESTINATIONORDER_BY_SOURCE_TIMESTAMP);
    dds_qset_presentation(q, DDS_PRESENTATION_GROUP, true, true);
    dds_qset_entity_name(q, writer ? "values writer" : "values reader");
}

static int builtinValuesMain(int argc, char **argv) {
    long seconds = 5, domain = 0;
    const char *topicName = "BuiltinValues";
    int plain = 0;
    const char *partitions[8];
    uint32_t partitionCount = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--builtin-values-plain") == 0) {
            plain = 1;
        } else if (i + 1 < argc && strcmp(argv[i], "-t") == 0) {
            seconds = strtol(argv[++i], NULL, 10);
        } else if (i + 1 < argc && strcmp(argv[i], "-d") == 0) {
            domain = strtol(argv[++i], NULL, 10);
        } else if (i + 1 < argc && strcmp(argv[i], "-T") == 0) {
            topicName = argv[++i];
        } else if (i + 1 < argc && partitionCount < 8 &&
                   strcmp(argv[i], "--builtin-values-partition") == 0) {
            partitions[partitionCount++] = argv[++i];
        } else {
            fprintf(stderr,
                    "usage: cyclonedds_peer builtin-values [-t SECONDS] [-d DOMAIN] [-T TOPIC] "
                    "[--builtin-values-plain] [--builtin-values-partition NAME]...\n");
            return 1;
        }
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    builtinValuesFill();
    dds_qos_t *pq = dds_create_qos();
    if (!plain) {
        dds_qset_userdata(pq, builtinValuesBytes, sizeof(builtinValuesBytes));
        dds_qset_entity_name(pq, "values participant");
    }
    const dds_entity_t participant = dds_create_participant((dds_domainid_t)domain, pq, NULL);
    dds_delete_qos(pq);
    if (participant < 0) {
        fprintf(stderr, "cyclonedds_peer: participant: %s\n", dds_strretcode(participant));
        return 2;
    }
    printPrefix(participant);
    dds_guid_t self;
    (void)dds_get_guid(participant, &self);
    const dds_entity_t builtin[3] = {
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, NULL, NULL),
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL),
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, NULL, NULL)};
    dds_qos_t *wq = dds_create_qos(), *rq = dds_create_qos();
    if (!plain) {
        builtinValuesDistinctive(wq, 1);
        builtinValuesDistinctive(rq, 0);
    }
    if (partitionCount > 0) {
        dds_qset_partition(wq, partitionCount, partitions);
        dds_qset_partition(rq, partitionCount, partitions);
    }
    const dds_entity_t topic =
        dds_create_topic(participant, &peers_Sample_desc, topicName, NULL, NULL);
    const dds_entity_t publisher = dds_create_publisher(participant, wq, NULL);
    const dds_entity_t subscriber = dds_create_subscriber(participant, rq, NULL);
    const dds_entity_t writer = dds_create_writer(publisher, topic, wq, NULL);
    const dds_entity_t reader = dds_create_reader(subscriber, topic, rq, NULL);
    dds_delete_qos(wq);
    dds_delete_qos(rq);
    if (builtin[0] < 0 || topic < 0 || writer < 0 || reader < 0) {
        fprintf(stderr, "cyclonedds_peer: builtin-values setup: %s %s %s %s\n",
                dds_strretcode(builtin[0]), dds_strretcode(topic), dds_strretcode(writer),
                dds_strretcode(reader));
        (void)dds_delete(participant);
        return 2;
    }
    const dds_time_t end = monotonicNow() + DDS_SECS(seconds);
    while (!g_stop && monotonicNow() < end) {
        for (int k = 0; k < 3; ++k) {
            builtinValuesDrain(builtin[k], k, &self);
        }
        dds_sleepfor(DDS_MSECS(50));
    }
    (void)dds_delete(participant);
    return 0;
}

/* "peers::Sample" as the type of a topic without a key (pavo_peer's
 * --unkeyed): the same members and layout, id an ordinary one, and no type
 * information (what it would say of the key no longer holds). */
static const uint32_t peersSampleUnkeyedOps[] = {
    DDS_OP_ADR | DDS_OP_FLAG_MU | DDS_OP_TYPE_4BY | DDS_OP_FLAG_SGN,
    offsetof(peers_Sample, id),
    DDS_OP_ADR | DDS_OP_TYPE_4BY,
    offsetof(peers_Sample, seq),
    DDS_OP_ADR | DDS_OP_TYPE_STR,
    offsetof(peers_Sample, text),
    DDS_OP_ADR | DDS_OP_TYPE_SEQ | DDS_OP_SUBTYPE_1BY,
    offsetof(peers_Sample, blob),
    DDS_OP_RTS,
};

static const dds_topic_descriptor_t peersSampleUnkeyedDesc = {
    .m_size = sizeof(peers_Sample),
    .m_align = dds_alignof(peers_Sample),
    .m_flagset = 0,
    .m_nkeys = 0,
    .m_typename = "peers::Sample",
    .m_keys = NULL,
    .m_nops = 5,
    .m_ops = peersSampleUnkeyedOps,
    .m_meta = "",
};

int main(int argc, char **argv) {
    if (argc >= 2 && strcmp(argv[1], "builtin-values") == 0) {
        return builtinValuesMain(argc, argv);
    }
    struct Options o;
    if (!parseOptions(argc, argv, &o)) {
        fprintf(stderr, "usage: cyclonedds_peer sub|pub [-r|-b] [-n COUNT] [-t TIMEOUT_S] "
                        "[-d DOMAIN] [-T TOPIC] "
                        "[--durability volatile|transient-local|transient|persistent] "
                        "[--partition NAME] [--xcdr2] [-m MATCHES] [-w SETTLE_MS] "
                        "[--qos KEY=VALUE,...] [-k KEYS] [-p PERIOD_MS] [--strength N] "
                        "[--lifespan MS] [-l LINGER_MS] [--assert-participant MS] [-s BLOB] "
                        "[--take-delay MS] "
                        "[--max-samples N] [--keep-last DEPTH] [--dispose-every N] "
                        "[--rewrite-after-dispose] [--unregister-at-end] [--autodispose 0|1] "
                        "[--states] [--filter-id-above N] [--unregister] [--from] "
                        "[--strength-to N] [--stamps] [--take-after MS] [--timestamp-skew MS] "
                        "[--type sample|keywide] [--dispose-keys N] [--unregister-key K] "
                        "[--endpoint-lives N] "
                        "[--watch-matches] [--unkeyed]\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    const dds_entity_t participant = dds_create_participant((dds_domainid_t)o.domain, NULL, NULL);
    if (participant < 0) {
        fprintf(stderr, "cyclonedds_peer: participant: %s\n", dds_strretcode(participant));
        return 2;
    }
    printPrefix(participant);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, o.reliable ? DDS_RELIABILITY_RELIABLE : DDS_RELIABILITY_BEST_EFFORT,
                         DDS_SECS(10));
    dds_qset_durability(qos, o.durability);
    if (o.keepLast > 0) {
        dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, (int32_t)o.keepLast);
        /* A transient-local writer serves late joiners from its durability
         * service history, one sample a key unless told otherwise. */
        dds_qset_durability_service(qos, 0, DDS_HISTORY_KEEP_LAST, (int32_t)o.keepLast,
                                    DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED,
                                    DDS_LENGTH_UNLIMITED);
    } else {
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    }
    if (o.maxSamples > 0) {
        dds_qset_resource_limits(qos, (int32_t)o.maxSamples, DDS_LENGTH_UNLIMITED,
                                 DDS_LENGTH_UNLIMITED);
    }
    if (o.xcdr2) {
        const dds_data_representation_id_t xcdr2[] = {DDS_DATA_REPRESENTATION_XCDR2};
        dds_qset_data_representation(qos, 1, xcdr2);
    }
    applyEndpointQos(&o.qos, qos);
    if (o.hasStrength) {
        dds_qset_ownership_strength(qos, (int32_t)o.strength);
    }
    if (o.lifespanMs > 0) {
        dds_qset_lifespan(qos, msOf(o.lifespanMs));
    }
    if (!o.pub && o.qos.minSeparationMs > 0) {
        dds_qset_time_based_filter(qos, msOf(o.qos.minSeparationMs));
    }
    if (o.autodispose >= 0) {
        dds_qset_writer_data_lifecycle(qos, o.autodispose == 1);
    }
    if (o.disposeKeys > 0 || o.unregisterKey >= 0) {
        dds_qset_writer_data_lifecycle(qos, false);
    }
    const dds_entity_t topic = dds_create_topic(
        participant,
        o.wide      ? &peers_KeyWide_desc
        : o.unkeyed ? &peersSampleUnkeyedDesc
                    : &peers_Sample_desc,
        o.wide && strcmp(o.topic, "Square") == 0 ? "KeyWide" : o.topic, NULL, NULL);
    if (topic >= 0 && o.hasFilter) {
        (void)dds_set_topic_filter_and_arg(topic, idAbove, &o.filterIdAbove);
    }
    dds_qos_t *groupPolicies = groupQos(&o);
    int status = 0;
    for (long life = 0; life < g_endpointLives && (life == 0 || !g_stop); ++life) {
        dds_entity_t group = participant;
        if (groupPolicies != NULL) {
            group = o.pub ? dds_create_publisher(participant, groupPolicies, NULL)
                          : dds_create_subscriber(participant, groupPolicies, NULL);
        }
        const dds_entity_t endpoint = topic < 0   ? topic
                                      : group < 0 ? group
                                      : o.pub     ? dds_create_writer(group, topic, qos, NULL)
                                                  : dds_create_reader(group, topic, qos, NULL);
        if (endpoint < 0) {
            fprintf(stderr, "cyclonedds_peer: %s: %s\n", o.pub ? "writer" : "reader",
                    dds_strretcode(endpoint));
            status = 2;
            break;
        }
        const int lived = o.pub ? runPub(&o, endpoint) : runSub(&o, endpoint);
        (void)dds_delete(group != participant ? group : endpoint);
        if (g_endpointLives > 1) {
            printf("endpoint life %ld status %d\n", life, lived);
        }
        status = lived > status ? lived : status;
    }
    if (groupPolicies != NULL) {
        dds_delete_qos(groupPolicies);
    }
    dds_delete_qos(qos);
    (void)dds_delete(participant);
    return status;
}
