/* A Cyclone DDS writer or reader of pavo_peer's extensible types
 * (examples/pavo_peer_xt.h), built once per version of XtLiveV<N>.idl
 * (XT_VERSION), through that package's public C API; its network comes from
 * CYCLONEDDS_URI.
 *   cyclonedds_xt_peer_v<N> pub|sub TYPE [-n COUNT] [-k KEYS] [-t TIMEOUT_S]
 *                           [-x 1|2|12] [--from VERSION] [-w SETTLE_MS]
 * TYPE is app, mut, opt, nest or bag, on the topic pavo_peer gives it;
 * reliable, keep all, volatile. -x sets the data representations (12: both,
 * XCDR1 first; default: the package's own). A pub waits for a match, writes
 * COUNT samples (6 by default; mut's key seq % KEYS) with the values of seq,
 * waits for their acknowledgements and lingers. A sub checks each sample
 * against the values a writer of version --from (its own by default) gives
 * and prints "recv seq=<n> ok" or "recv seq=<n> BAD <member>", then "sub:
 * received X samples (expected N), bad B". Both print "matched <n>" and
 * "incompatible <total> policy <id>" on every change. Exit 0 when every
 * sample arrived intact or was acknowledged, 1 otherwise, 2 on a setup
 * failure. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dds/dds.h"

#if XT_VERSION == 2
#include "XtLiveV2.h"
/* XT_VERSION 2 selects the V2 members throughout this file, and another value builds the V1 types.
   XT_VERSION is also the default of --from, so a peer expects its own version's values unless told
   otherwise. */
#define V2 1
#else
#include "XtLiveV1.h"
#define V2 0
#endif

/* The values index kNames, kTopics and kDescriptors, so a new kind needs an entry at the same
   position in all three. KINDS is both the array size and parse's mark for a type name it did not
   find. */
enum Kind { APP, MUT, OPT, NEST, BAG, KINDS };
static const char *const kNames[KINDS] = {"app", "mut", "opt", "nest", "bag"};
static const char *const kTopics[KINDS] = {"XtApp", "XtMut", "XtOpt", "XtNest", "XtBag"};
static const dds_topic_descriptor_t *const kDescriptors[KINDS] = {
    &xt_App_desc, &xt_Mut_desc, &xt_Opt_desc, &xt_Outer_desc, &xt_Bag_desc};

#define TEXT 32
/* Room for the elements of one bag sample: fill makes at most 2 apps (seq % 3) and 3 words (seq %
   4). Larger moduli there need a larger BAG_MAX. */
#define BAG_MAX 4

/* The handler does nothing but set this flag, and the wait loops of runPub and runSub test it on
   each pass, so a signal ends them at the next poll with the usual summary line. */
static volatile sig_atomic_t g_stop = 0;
static void onSignal(int sig) {
    (void)sig;
    g_stop = 1;
}

/* Holds a sample of whichever kind the run uses. The kind is not stored here, so it has to travel
   beside the union, and reading another member than the one it names gives nonsense. */
union Any {
    xt_App app;
    xt_Mut mut;
    xt_Opt opt;
    xt_Outer nest;
    xt_Bag bag;
};

/* Backing memory for what a filled sample points to; it must live as long as the sample is used.
   texts[0] serves the kinds with a single string, texts[1] to texts[4] the bag's apps and texts[5]
   to texts[8] its words. */
struct Storage {
    char texts[2 * BAG_MAX + 1][TEXT];
    xt_App apps[BAG_MAX];
    char *words[BAG_MAX];
    int32_t b;
    double w;
};

/* The values of seq as a writer of this version gives them. */
static void fill(enum Kind kind, uint32_t seq, int32_t key, union Any *u, struct Storage *st) {
    /* Clearing the whole union leaves the members not set below at zero or NULL, whatever sample
       it held before. */
    memset(u, 0, sizeof(*u));
    char *text = st->texts[0];
    switch (kind) {
    case APP:
        snprintf(text, TEXT, "app %u", seq);
        u->app.a = (int32_t)(seq * 3u + 1u);
        u->app.s = text;
#if V2
        /* The floating values (halves, quarters, multiples of 1.5) are exact in a double for any
           32-bit seq, which lets difference compare them with != and no tolerance. */
        u->app.extra = seq + 0.5;
#endif
        break;
    case MUT:
        snprintf(text, TEXT, "mut %u", seq);
        u->mut.k = key;
        u->mut.s = text;
        u->mut.d = seq / 4.0;
#if V2
        /* The V2 type has added where V1 has a, so each version lacks a member that the other one
           writes. */
        u->mut.added = (int16_t)(seq + 100u);
#else
        u->mut.a = (int32_t)(seq * 7u);
#endif
        break;
    case OPT:
        snprintf(text, TEXT, "opt %u", seq);
        st->b = (int32_t)(seq * 2u);
        u->opt.a = (int32_t)seq;
        /* Presence follows seq so that a short run meets several combinations: seq 0 has b and c,
           1 has neither, 2 has b alone and 3 has c alone. In V2, w is present exactly when b is
           absent. */
        u->opt.b = seq % 2u == 0 ? &st->b : NULL;
        u->opt.c = seq % 3u == 0 ? text : NULL;
        u->opt.z = -(int32_t)seq;
#if V2
        st->w = seq * 1.5;
        u->opt.w = seq % 2u == 1 ? &st->w : NULL;
#endif
        break;
    case NEST:
        snprintf(text, TEXT, "nest %u", seq);
        u->nest.id = (int32_t)seq;
        u->nest.n.x = (int16_t)seq;
        u->nest.n.t = text;
#if V2
        u->nest.n.more = (int32_t)(seq * 11u);
#endif
        u->nest.tail = (int32_t)(seq + 1000u);
        break;
    default:
        /* Seq 5 gives two apps, a = 16 with "app 5.0" and a = 17 with "app 5.1", and one word,
           "w0". Seq 0 gives two empty sequences. */
        for (uint32_t i = 0; i < seq % 3u; ++i) {
            snprintf(st->texts[1 + i], TEXT, "app %u.%u", seq, i);
            st->apps[i].a = (int32_t)(seq * 3u + 1u + i);
            st->apps[i].s = st->texts[1 + i];
#if V2
            st->apps[i].extra = seq + i + 0.5;
#endif
        }
        u->bag.apps._length = u->bag.apps._maximum = seq % 3u;
        /* The buffer is set even when the length is 0; it belongs to st, not to the sample. */
        u->bag.apps._buffer = st->apps;
        for (uint32_t i = 0; i < seq % 4u; ++i) {
            snprintf(st->texts[1 + BAG_MAX + i], TEXT, "w%u", i);
            st->words[i] = st->texts[1 + BAG_MAX + i];
        }
        u->bag.words._length = u->bag.words._maximum = seq % 4u;
        u->bag.words._buffer = st->words;
        snprintf(u->bag.label, sizeof(u->bag.label), "bag %u", seq);
#if V2
        u->bag.count = (int32_t)(seq * 5u);
#endif
        break;
    }
}

static int sameText(const char *a, const char *b) {
    /* Only the received text, a, may be NULL, and that counts as a difference; b must be a real
       string. */
    return a != NULL && strcmp(a, b) == 0;
}

/* The seq a sample carries, from the member every type derives from it. */
static uint32_t seqOf(enum Kind kind, const union Any *u) {
    switch (kind) {
    case APP:
        /* Undoes a = 3 * seq + 1: 16 gives 5. The division drops a remainder, so a damaged 17 also
           gives 5, and difference then reports it because 5 stands for 16. */
        return (uint32_t)(u->app.a - 1) / 3u;
    case MUT:
        /* The mutable type has no integer member common to both versions that holds seq, since k
           is the key and may repeat. The number is read from the text instead, past the four
           characters of "mut ". */
        return u->mut.s != NULL ? (uint32_t)strtoul(u->mut.s + 4, NULL, 10) : 0u;
    case OPT:
        return (uint32_t)u->opt.a;
    case NEST:
        return (uint32_t)u->nest.id;
    default:
        return (uint32_t)strtoul(u->bag.label + 4, NULL, 10);
    }
}

/* The first member of got that differs from what a writer of version from
 * gives for seq (a member that writer lacks: its default), or NULL. */
static const char *difference(enum Kind kind, int from, const union Any *got) {
    /* The expected values are built from the sample's own seq, so this judges whether a sample
       agrees with itself; gaps and order between samples are not looked at. */
    const uint32_t seq = seqOf(kind, got);
    union Any want;
    struct Storage st;
    /* The key is copied from the sample because a sub is not told the writer's key rule, so k is
       never reported as different. want points into st, while the names returned are string
       literals and outlive both. */
    fill(kind, seq, kind == MUT ? got->mut.k : 0, &want, &st);
    switch (kind) {
    case APP:
#if V2
        /* A version 1 writer does not send extra, so the reader must see the default: for seq 3
           the expected 3.5 becomes 0.0. */
        if (from == 1) {
            want.app.extra = 0.0;
        }
        if (got->app.extra != want.app.extra) {
            return "extra";
        }
#endif
        return got->app.a != want.app.a || !sameText(got->app.s, want.app.s) ? "a or s" : NULL;
    case MUT:
#if V2
        if (from == 1) {
            want.mut.added = 0;
        }
        if (got->mut.added != want.mut.added) {
            return "added";
        }
#else
        /* The reverse case: a version 2 writer has no a, so a version 1 reader must find 0 there. */
        if (from == 2) {
            want.mut.a = 0;
        }
        if (got->mut.a != want.mut.a) {
            return "a";
        }
#endif
        return got->mut.d != want.mut.d || !sameText(got->mut.s, want.mut.s) ? "d or s" : NULL;
    case OPT:
#if V2
        if (from == 1) {
            /* The default of a missing optional member is absence, not a zero value. */
            want.opt.w = NULL;
        }
        /* Presence is compared first; the values are read only when both sides have one. */
        if ((got->opt.w != NULL) != (want.opt.w != NULL) ||
            (got->opt.w != NULL && *got->opt.w != *want.opt.w)) {
            return "w";
        }
#endif
        if ((got->opt.b != NULL) != (want.opt.b != NULL) ||
            (got->opt.b != NULL && *got->opt.b != *want.opt.b)) {
            return "b";
        }
        if ((got->opt.c != NULL) != (want.opt.c != NULL) ||
            (got->opt.c != NULL && !sameText(got->opt.c, want.opt.c))) {
            return "c";
        }
        return got->opt.z != want.opt.z ? "z" : NULL;
    case NEST:
#if V2
        if (from == 1) {
            want.nest.n.more = 0;
        }
        if (got->nest.n.more != want.nest.n.more) {
            return "n.more";
        }
#endif
        return got->nest.n.x != want.nest.n.x || !sameText(got->nest.n.t, want.nest.n.t) ||
                       got->nest.tail != want.nest.tail
                   ? "n or tail"
                   : NULL;
    default:
#if V2
        if (from == 1) {
            want.bag.count = 0;
            /* The default applies inside the sequence elements too, so each expected app loses its
               extra as well as the bag its count. */
            for (uint32_t i = 0; i < want.bag.apps._length; ++i) {
                want.bag.apps._buffer[i].extra = 0.0;
            }
        }
        if (got->bag.count != want.bag.count) {
            return "count";
        }
#endif
        /* The lengths must agree before the loop, which indexes the received buffer by the
           expected length. */
        if (got->bag.apps._length != want.bag.apps._length) {
            return "apps.length";
        }
        for (uint32_t i = 0; i < want.bag.apps._length; ++i) {
            const xt_App *g = &got->bag.apps._buffer[i];
            const xt_App *w = &want.bag.apps._buffer[i];
            if (g->a != w->a || !sameText(g->s, w->s)
#if V2
                || g->extra != w->extra
#endif
            ) {
                return "apps[i]";
            }
        }
        if (got->bag.words._length != want.bag.words._length) {
            return "words.length";
        }
        for (uint32_t i = 0; i < want.bag.words._length; ++i) {
            if (!sameText(got->bag.words._buffer[i], want.bag.words._buffer[i])) {
                return "words[i]";
            }
        }
        return strcmp(got->bag.label, want.bag.label) != 0 ? "label" : NULL;
    }
}

/* parse fills this with a positional initializer, so a member added or moved here has to be
   matched there. */
struct Options {
    int pub;
    enum Kind kind;
    int count;
    int keys;
    int timeoutS;
    int representations; /* 0, 1, 2 or 12 */
    int from;
    int settleMs;
};

static int parse(int argc, char **argv, struct Options *o) {
    if (argc < 3 || (strcmp(argv[1], "pub") != 0 && strcmp(argv[1], "sub") != 0)) {
        return 0;
    }
    *o = (struct Options){strcmp(argv[1], "pub") == 0, KINDS, 6, 1, 10, 0, XT_VERSION, 500};
    /* An unknown name leaves kind at KINDS, which the final return turns into a failure. */
    for (int k = 0; k < KINDS; ++k) {
        if (strcmp(argv[2], kNames[k]) == 0) {
            o->kind = (enum Kind)k;
        }
    }
    /* Each option takes a value, so the arguments are read in pairs. */
    for (int i = 3; i + 1 < argc; i += 2) {
        const int v = atoi(argv[i + 1]);
        if (strcmp(argv[i], "-n") == 0) {
            o->count = v;
        } else if (strcmp(argv[i], "-k") == 0) {
            /* At least 1, because runPub takes seq modulo this number. */
            o->keys = v > 0 ? v : 1;
        } else if (strcmp(argv[i], "-t") == 0) {
            o->timeoutS = v;
        } else if (strcmp(argv[i], "-x") == 0) {
            o->representations = v;
        } else if (strcmp(argv[i], "--from") == 0) {
            o->from = v;
        } else if (strcmp(argv[i], "-w") == 0) {
            o->settleMs = v;
        } else {
            return 0;
        }
    }
    return o->kind != KINDS;
}

static void representationsOf(dds_qos_t *qos, int representations) {
    dds_data_representation_id_t ids[2];
    uint32_t n = 0;
    if (representations == 1 || representations == 12) {
        ids[n++] = DDS_DATA_REPRESENTATION_XCDR1;
    }
    if (representations == 2 || representations == 12) {
        ids[n++] = DDS_DATA_REPRESENTATION_XCDR2;
    }
    /* Any value other than 1, 2 or 12 sets nothing and leaves the package's default in force. */
    if (n > 0) {
        dds_qset_data_representation(qos, n, ids);
    }
}

/* Prints the matched and incompatible counts when they changed. */
static void report(dds_entity_t e, int pub, uint32_t *matched, uint32_t *incompatible) {
    /* The status is polled and compared with the counts the caller keeps, so a match gained and
       lost between two calls goes unprinted. matched can fall again, while the incompatible count
       is a running total. */
    uint32_t now = 0;
    uint32_t bad = 0;
    dds_qos_policy_id_t policy = 0;
    if (pub) {
        dds_publication_matched_status_t m;
        dds_offered_incompatible_qos_status_t q;
        if (dds_get_publication_matched_status(e, &m) == 0) {
            now = m.current_count;
        }
        if (dds_get_offered_incompatible_qos_status(e, &q) == 0) {
            bad = q.total_count;
            policy = q.last_policy_id;
        }
    } else {
        dds_subscription_matched_status_t m;
        dds_requested_incompatible_qos_status_t q;
        if (dds_get_subscription_matched_status(e, &m) == 0) {
            now = m.current_count;
        }
        if (dds_get_requested_incompatible_qos_status(e, &q) == 0) {
            bad = q.total_count;
            policy = q.last_policy_id;
        }
    }
    if (now != *matched) {
        *matched = now;
        printf("matched %u\n", now);
    }
    if (bad != *incompatible) {
        *incompatible = bad;
        printf("incompatible %u policy %d\n", bad, (int)policy);
    }
    fflush(stdout);
}

static int runPub(dds_entity_t writer, const struct Options *o) {
    uint32_t matched = 0;
    uint32_t incompatible = 0;
    const dds_time_t end = dds_time() + DDS_SECS(o->timeoutS);
    /* The first match ends the wait; the time limit covers this phase and not the writing. */
    while (matched == 0 && dds_time() < end && !g_stop) {
        report(writer, 1, &matched, &incompatible);
        dds_sleepfor(DDS_MSECS(20));
    }
    if (matched == 0) {
        printf("pub: nothing matched\n");
        return 1;
    }
    /* The endpoints are volatile, so a sample written before the reader has matched the writer on
       its side would not reach it. The pause gives that side time to finish. */
    dds_sleepfor(DDS_MSECS(o->settleMs));
    union Any u;
    struct Storage st;
    int written = 0;
    for (uint32_t seq = 0; seq < (uint32_t)o->count; ++seq) {
        /* With -k 3 the keys run 0, 1, 2, 0, 1, 2. The same u and st are refilled for each sample,
           which relies on dds_write being done with them when it returns. */
        fill(o->kind, seq, (int32_t)(seq % (uint32_t)o->keys), &u, &st);
        if (dds_write(writer, &u) == DDS_RETCODE_OK) {
            ++written;
        }
    }
    /* Up to 5 seconds, whatever -t says. A timeout makes the exit status 1 even when all writes
       succeeded. */
    const int acked = dds_wait_for_acks(writer, DDS_SECS(5)) == DDS_RETCODE_OK;
    printf("pub: wrote %d samples%s\n", written, acked ? "" : " (not acknowledged)");
    dds_sleepfor(DDS_MSECS(o->settleMs));
    return written == o->count && acked ? 0 : 1;
}

static int runSub(dds_entity_t reader, const struct Options *o) {
    uint32_t matched = 0;
    uint32_t incompatible = 0;
    int received = 0;
    int bad = 0;
    const dds_time_t end = dds_time() + DDS_SECS(o->timeoutS);
    /* A NULL entry makes dds_take lend its own sample memory, which has to be handed back with
       dds_return_loan. */
    void *samples[1] = {NULL};
    dds_sample_info_t infos[1];
    while (received < o->count && dds_time() < end && !g_stop) {
        report(reader, 0, &matched, &incompatible);
        const int n = dds_take(reader, samples, infos, 1, 1);
        /* No data and an error are treated alike: sleep briefly and try again until the time
           limit. */
        if (n <= 0) {
            dds_sleepfor(DDS_MSECS(10));
            continue;
        }
        /* A sample without valid data reports an instance state change, such as its writer going
           away. It is not counted, but its loan is returned all the same. */
        if (infos[0].valid_data) {
            const union Any *u = samples[0];
            const char *d = difference(o->kind, o->from, u);
            /* A bad sample counts as received too, so it brings the loop nearer its end and fails
               the run through bad instead. */
            ++received;
            bad += d != NULL;
            printf("recv seq=%u %s%s\n", seqOf(o->kind, u), d == NULL ? "ok" : "BAD ",
                   d == NULL ? "" : d);
        }
        /* u points into the loan, so this comes after the last use of it. */
        dds_return_loan(reader, samples, n);
    }
    printf("sub: received %d samples (expected %d), bad %d\n", received, o->count, bad);
    return received == o->count && bad == 0 ? 0 : 1;
}

int main(int argc, char **argv) {
    struct Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr,
                "usage: %s pub|sub app|mut|opt|nest|bag [-n COUNT] [-k KEYS] "
                "[-t TIMEOUT_S] [-x 1|2|12] [--from VERSION] [-w SETTLE_MS]\n",
                argv[0]);
        return 1;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    /* Line buffering lets a process reading this through a pipe see each line as it is printed. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    const dds_entity_t participant = dds_create_participant(DDS_DOMAIN_DEFAULT, NULL, NULL);
    /* Cyclone DDS entity handles are positive and errors negative, so each step is tried only when
       the one before gave a positive handle. */
    const dds_entity_t topic = participant > 0 ? dds_create_topic(participant, kDescriptors[o.kind],
                                                                  kTopics[o.kind], NULL, NULL)
                                               : -1;
    dds_qos_t *qos = dds_create_qos();
    /* The 10 seconds bound how long a write may block when the writer cannot take another sample. */
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(10));
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    representationsOf(qos, o.representations);
    const dds_entity_t endpoint = topic <= 0 ? -1
                                  : o.pub    ? dds_create_writer(participant, topic, qos, NULL)
                                             : dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    if (endpoint <= 0) {
        fprintf(stderr, "setup failed: %s\n", dds_strretcode(endpoint));
        return 2;
    }
    const int rc = o.pub ? runPub(endpoint, &o) : runSub(endpoint, &o);
    /* Deleting the participant also deletes the topic and the endpoint made from it. */
    dds_delete(participant);
    return rc;
}
