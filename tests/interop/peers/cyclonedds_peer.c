/* A Cyclone DDS reader for the live interoperability tests, through that
 * package's public C API; its network comes from CYCLONEDDS_URI.
 *   cyclonedds_peer sub [-r|-b] [-n COUNT] [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC]
 *                   [--durability volatile|transient-local|transient|persistent]
 *                   [--partition NAME] [--xcdr2]
 * It reads type "peers::Sample" {@key int32 id; uint32 seq; string text;
 * sequence<octet> blob} on topic "Square" (TOPIC with -T), keep all, reliable
 * (default) or best effort, with the durability asked for (volatile by
 * default). It prints "local participant <prefix>" first, "matched <n>" at
 * every change of its matched writer count, "recv id=.. seq=.. text=".."
 * blob=N ok|BAD" per sample (intact: text "pavo #<seq>" or "fastdds
 * #<seq>", blob[i] = seq + i) and at the end "sub: received X samples
 * (expected N), bad B". It ends after -n samples, at the timeout or on
 * SIGTERM/SIGINT. Exit 0 when every expected sample arrived intact (without
 * -n: none bad), 1 on a bad command line or when samples are missing or bad,
 * 2 on a setup failure.
 * --partition puts the reader's subscriber into partition NAME; --xcdr2
 * makes the reader accept XCDR2 only. "incompatible <total> policy <id>"
 * is printed at every change of its requested-incompatible-QoS count. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <dds/dds.h>

#include "PeerSample.h"

static volatile sig_atomic_t g_stop = 0;

static void onSignal(int signal) {
    (void)signal;
    g_stop = 1;
}

struct Options {
    int reliable;
    long count;
    int hasCount;
    int timeoutSeconds;
    int domain;
    const char *topic;
    dds_durability_kind_t durability;
    const char *partition;
    int xcdr2;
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

static int parseOptions(int argc, char **argv, struct Options *o) {
    memset(o, 0, sizeof(*o));
    o->reliable = 1;
    o->timeoutSeconds = 10;
    o->topic = "Square";
    o->durability = DDS_DURABILITY_VOLATILE;
    if (argc < 2 || strcmp(argv[1], "sub") != 0) {
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        long number = 0;
        int ok = 1;
        if (strcmp(a, "-r") == 0 || strcmp(a, "-b") == 0) {
            o->reliable = a[1] == 'r';
            continue;
        }
        if (strcmp(a, "--xcdr2") == 0) {
            o->xcdr2 = 1;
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
        } else if (strcmp(a, "--partition") == 0) {
            ok = value != NULL && value[0] != '\0';
            o->partition = value;
        } else {
            ok = 0;
        }
        if (!ok) {
            return 0;
        }
        ++i;
    }
    return 1;
}

static int intact(const peers_Sample *s) {
    char text[64];
    char other[64];
    snprintf(text, sizeof(text), "pavo #%u", s->seq);
    snprintf(other, sizeof(other), "fastdds #%u", s->seq);
    if (s->text == NULL || (strcmp(s->text, text) != 0 && strcmp(s->text, other) != 0)) {
        return 0;
    }
    for (uint32_t i = 0; i < s->blob._length; ++i) {
        if (s->blob._buffer[i] != (uint8_t)(s->seq + i)) {
            return 0;
        }
    }
    return 1;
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

int main(int argc, char **argv) {
    struct Options o;
    if (!parseOptions(argc, argv, &o)) {
        fprintf(stderr, "usage: cyclonedds_peer sub [-r|-b] [-n COUNT] [-t TIMEOUT_S] "
                        "[-d DOMAIN] [-T TOPIC] "
                        "[--durability volatile|transient-local|transient|persistent] "
                        "[--partition NAME] [--xcdr2]\n");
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
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    if (o.xcdr2) {
        const dds_data_representation_id_t xcdr2[] = {DDS_DATA_REPRESENTATION_XCDR2};
        dds_qset_data_representation(qos, 1, xcdr2);
    }
    dds_entity_t subscriber = participant;
    if (o.partition != NULL) {
        dds_qos_t *group = dds_create_qos();
        dds_qset_partition1(group, o.partition);
        subscriber = dds_create_subscriber(participant, group, NULL);
        dds_delete_qos(group);
    }
    const dds_entity_t topic =
        dds_create_topic(participant, &peers_Sample_desc, o.topic, NULL, NULL);
    const dds_entity_t reader = topic < 0        ? topic
                                : subscriber < 0 ? subscriber
                                                 : dds_create_reader(subscriber, topic, qos, NULL);
    dds_delete_qos(qos);
    if (reader < 0) {
        fprintf(stderr, "cyclonedds_peer: reader: %s\n", dds_strretcode(reader));
        (void)dds_delete(participant);
        return 2;
    }
    long received = 0;
    long bad = 0;
    uint32_t matched = 0;
    uint32_t incompatible = 0;
    const dds_time_t end = dds_time() + DDS_SECS(o.timeoutSeconds);
    while (!g_stop && dds_time() < end && !(o.hasCount && received >= o.count)) {
        dds_subscription_matched_status_t status;
        if (dds_get_subscription_matched_status(reader, &status) == DDS_RETCODE_OK &&
            status.current_count != matched) {
            matched = status.current_count;
            printf("matched %u\n", matched);
        }
        dds_requested_incompatible_qos_status_t refused;
        if (dds_get_requested_incompatible_qos_status(reader, &refused) == DDS_RETCODE_OK &&
            refused.total_count != incompatible) {
            incompatible = refused.total_count;
            printf("incompatible %u policy %u\n", incompatible, (unsigned)refused.last_policy_id);
        }
        void *samples[16] = {NULL};
        dds_sample_info_t infos[16];
        const dds_return_t n = dds_take(reader, samples, infos, 16, 16);
        for (dds_return_t i = 0; i < n; ++i) {
            if (!infos[i].valid_data) {
                continue;
            }
            const peers_Sample *s = samples[i];
            const int ok = intact(s);
            ++received;
            bad += ok ? 0 : 1;
            printf("recv id=%d seq=%u text=\"%s\" blob=%u %s\n", s->id, s->seq,
                   s->text != NULL ? s->text : "", s->blob._length, ok ? "ok" : "BAD");
        }
        if (n > 0) {
            (void)dds_return_loan(reader, samples, n);
        } else {
            dds_sleepfor(DDS_MSECS(5));
        }
    }
    printf("sub: received %ld samples (expected %ld), bad %ld\n", received,
           o.hasCount ? o.count : 0L, bad);
    (void)dds_delete(participant);
    return bad == 0 && (!o.hasCount || received >= o.count) ? 0 : 1;
}
