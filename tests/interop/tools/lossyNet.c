/* lossyNet: an LD_PRELOAD shim that makes a process's outgoing UDP datagrams
 * travel a bad path, for testing reliable exchanges between any two
 * implementations without touching their locators. It wraps sendto, sendmsg
 * and sendmmsg and, per datagram, by a seeded random draw:
 *   LOSSY_DROP=F      drops a fraction F (0..1) of the datagrams
 *   LOSSY_DUP=F       sends a fraction F twice
 *   LOSSY_REORDER=F   holds a fraction F back and sends each one after the
 *                     next LOSSY_HOLD=K datagrams (default 3) have gone
 *   LOSSY_DELAY=F     holds a fraction F back for a random time of up to
 *                     LOSSY_DELAY_MS=T ms (default 20), sent then from a
 *                     thread of the shim's own, whatever else went since
 *   LOSSY_SEED=N      the seed (default 1)
 *   LOSSY_SCOPE=user  only datagrams with a submessage to or from a user
 *                     endpoint; "disc" only the others (participant and
 *                     endpoint discovery, liveliness); "all" (the default)
 *                     every UDP datagram
 *   LOSSY_AFTER_MS=T  passes everything for the first T ms of the process
 *   LOSSY_REPORT=FILE appends the counts there at exit (default: stderr):
 *                     datagrams by fate, and the user endpoints' DATA,
 *                     DATA_FRAG, HEARTBEAT(_FRAG), ACKNACK, NACK_FRAG,
 *                     GAP, DATA_BATCH, HEARTBEAT_BATCH and ACK_BATCH
 *                     submessages the process sent (before any drop)
 * A held or delayed datagram still waiting when the process ends is sent
 * then.
 * Only datagram sockets of the IPv4 and IPv6 families are touched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

typedef ssize_t (*SendtoFn)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
typedef ssize_t (*SendmsgFn)(int, const struct msghdr *, int);
typedef int (*SendmmsgFn)(int, struct mmsghdr *, unsigned int, int);

enum { LOSSY_SCOPE_ALL, LOSSY_SCOPE_USER, LOSSY_SCOPE_DISC };
enum { LOSSY_HELD_MAX = 64, LOSSY_DELAYED_MAX = 256, LOSSY_DATAGRAM_MAX = 65536 };

struct LossyHeld {
    int fd;
    int flags;
    int left;     /* datagrams still to go before this one */
    double dueMs; /* a delayed one: when it goes */
    size_t length;
    socklen_t addressLength;
    struct sockaddr_storage address;
    unsigned char *bytes;
};

struct LossyState {
    pthread_mutex_t mutex;
    int ready;
    SendtoFn sendto;
    SendmsgFn sendmsg;
    SendmmsgFn sendmmsg;
    double drop;
    double dup;
    double reorder;
    int hold;
    double delay;
    double delayMs;
    pthread_cond_t delayWake;
    int delayThread;
    struct LossyHeld delayed[LOSSY_DELAYED_MAX];
    int delayedCount;
    int scope;
    double afterMs;
    double startMs;
    uint64_t rng;
    const char *report;
    struct LossyHeld held[LOSSY_HELD_MAX];
    int heldCount;
    unsigned long seen;
    unsigned long passed;
    unsigned long dropped;
    unsigned long duplicated;
    unsigned long reordered;
    unsigned long delayedTotal;
    unsigned long exempt;
    /* submessages to or from user endpoints the process tried to send */
    unsigned long data;
    unsigned long dataFrag;
    unsigned long heartbeat;
    unsigned long heartbeatFrag;
    unsigned long acknack;
    unsigned long nackFrag;
    unsigned long gap;
    unsigned long dataBatch;
    unsigned long heartbeatBatch;
    unsigned long ackBatch;
};

static struct LossyState g_lossy = {.mutex = PTHREAD_MUTEX_INITIALIZER,
                                    .delayWake = PTHREAD_COND_INITIALIZER};
static pthread_once_t g_lossyOnce = PTHREAD_ONCE_INIT;

static double lossyEnvFraction(const char *name) {
    const char *text = getenv(name);
    if (text == NULL) {
        return 0.0;
    }
    const double value = strtod(text, NULL);
    return value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value;
}

static double lossyNowMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec * 1e3 + (double)now.tv_nsec / 1e6;
}

static void lossyInit(void) {
    g_lossy.sendto = (SendtoFn)dlsym(RTLD_NEXT, "sendto");
    g_lossy.sendmsg = (SendmsgFn)dlsym(RTLD_NEXT, "sendmsg");
    g_lossy.sendmmsg = (SendmmsgFn)dlsym(RTLD_NEXT, "sendmmsg");
    g_lossy.drop = lossyEnvFraction("LOSSY_DROP");
    g_lossy.dup = lossyEnvFraction("LOSSY_DUP");
    g_lossy.reorder = lossyEnvFraction("LOSSY_REORDER");
    g_lossy.delay = lossyEnvFraction("LOSSY_DELAY");
    const char *delayMs = getenv("LOSSY_DELAY_MS");
    g_lossy.delayMs = delayMs != NULL ? strtod(delayMs, NULL) : 20.0;
    if (!(g_lossy.delayMs >= 0.0)) {
        g_lossy.delayMs = 0.0;
    }
    const char *hold = getenv("LOSSY_HOLD");
    g_lossy.hold = hold != NULL ? atoi(hold) : 3;
    if (g_lossy.hold < 1) {
        g_lossy.hold = 1;
    }
    const char *scope = getenv("LOSSY_SCOPE");
    g_lossy.scope = scope == NULL                ? LOSSY_SCOPE_ALL
                    : strcmp(scope, "user") == 0 ? LOSSY_SCOPE_USER
                    : strcmp(scope, "disc") == 0 ? LOSSY_SCOPE_DISC
                                                 : LOSSY_SCOPE_ALL;
    const char *after = getenv("LOSSY_AFTER_MS");
    g_lossy.afterMs = after != NULL ? strtod(after, NULL) : 0.0;
    g_lossy.startMs = lossyNowMs();
    const char *seed = getenv("LOSSY_SEED");
    g_lossy.rng = (seed != NULL ? strtoull(seed, NULL, 10) : 1u) * 0x9E3779B97F4A7C15ull + 1u;
    g_lossy.report = getenv("LOSSY_REPORT");
    g_lossy.ready = g_lossy.sendto != NULL && g_lossy.sendmsg != NULL;
}

/* splitmix64, in [0, 1) */
static double lossyDraw(void) {
    uint64_t z = (g_lossy.rng += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (double)(z >> 11) / 9007199254740992.0;
}

static int lossyIsUdp(int fd) {
    int type = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) {
        return 0;
    }
    int domain = 0;
    length = sizeof(domain);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0) {
        return 0;
    }
    return domain == AF_INET || domain == AF_INET6;
}

static void lossyCountSubmessage(unsigned id) {
    switch (id) {
    case 0x06:
        ++g_lossy.acknack;
        break;
    case 0x07:
        ++g_lossy.heartbeat;
        break;
    case 0x08:
        ++g_lossy.gap;
        break;
    case 0x12:
        ++g_lossy.nackFrag;
        break;
    case 0x13:
        ++g_lossy.heartbeatFrag;
        break;
    case 0x15:
        ++g_lossy.data;
        break;
    case 0x16:
        ++g_lossy.dataFrag;
        break;
    case 0x17:
        ++g_lossy.ackBatch;
        break;
    case 0x18:
        ++g_lossy.dataBatch;
        break;
    case 0x19:
        ++g_lossy.heartbeatBatch;
        break;
    default:
        break;
    }
}

/* Whether a datagram names a user endpoint in one of its submessages (an
 * entity id's kind byte with both top bits set is a built-in one); counts
 * those submessages by kind. */
static int lossyHasUserEndpoint(const unsigned char *d, size_t n) {
    int user = 0;
    if (n < 20 || memcmp(d, "RTPS", 4) != 0) {
        return 0;
    }
    size_t at = 20;
    while (at + 4 <= n) {
        const unsigned id = d[at];
        const int little = d[at + 1] & 1;
        size_t length = little ? (size_t)d[at + 2] | (size_t)d[at + 3] << 8
                               : (size_t)d[at + 2] << 8 | (size_t)d[at + 3];
        const size_t body = at + 4;
        if (length == 0 && id != 0x01 && id != 0x09) {
            length = n - body; /* the last submessage runs to the end */
        }
        if (length > n - body) {
            return 0;
        }
        size_t ids = 0; /* offset of readerId, writerId in the body */
        switch (id) {
        case 0x06: /* ACKNACK */
        case 0x07: /* HEARTBEAT */
        case 0x08: /* GAP */
        case 0x12: /* NACK_FRAG */
        case 0x13: /* HEARTBEAT_FRAG */
        case 0x17: /* ACK_BATCH */
        case 0x19: /* HEARTBEAT_BATCH */
            ids = 0;
            break;
        case 0x15: /* DATA */
        case 0x16: /* DATA_FRAG */
        case 0x18: /* DATA_BATCH */
            ids = 4;
            break;
        default:
            ids = SIZE_MAX;
            break;
        }
        if (ids != SIZE_MAX && length >= ids + 8) {
            const unsigned readerKind = d[body + ids + 3];
            const unsigned writerKind = d[body + ids + 7];
            const int readerUser = readerKind != 0 && (readerKind & 0xc0) != 0xc0;
            const int writerUser = (writerKind & 0xc0) != 0xc0;
            if (readerUser || writerUser) {
                user = 1;
                lossyCountSubmessage(id);
            }
        }
        at = body + length;
    }
    return user;
}

static ssize_t lossyRawSend(int fd, const void *bytes, size_t length, int flags,
                            const struct sockaddr *to, socklen_t toLength) {
    return g_lossy.sendto(fd, bytes, length, flags, to, toLength);
}

/* Sends the held datagrams whose turn came; under the mutex. */
static void lossyCountDown(void) {
    int kept = 0;
    for (int i = 0; i < g_lossy.heldCount; ++i) {
        struct LossyHeld *h = &g_lossy.held[i];
        if (--h->left <= 0) {
            (void)lossyRawSend(h->fd, h->bytes, h->length, h->flags | MSG_DONTWAIT,
                               h->addressLength > 0 ? (struct sockaddr *)&h->address : NULL,
                               h->addressLength);
            free(h->bytes);
        } else {
            g_lossy.held[kept++] = *h;
        }
    }
    g_lossy.heldCount = kept;
}

static void lossySendHeld(struct LossyHeld *h) {
    (void)lossyRawSend(h->fd, h->bytes, h->length, h->flags | MSG_DONTWAIT,
                       h->addressLength > 0 ? (struct sockaddr *)&h->address : NULL,
                       h->addressLength);
    free(h->bytes);
}

static void lossyFlushAll(void) {
    for (int i = 0; i < g_lossy.heldCount; ++i) {
        lossySendHeld(&g_lossy.held[i]);
    }
    g_lossy.heldCount = 0;
    for (int i = 0; i < g_lossy.delayedCount; ++i) {
        lossySendHeld(&g_lossy.delayed[i]);
    }
    g_lossy.delayedCount = 0;
}

/* The delay thread: sends each delayed datagram once its time came. */
static void *lossyDelayMain(void *unused) {
    (void)unused;
    pthread_mutex_lock(&g_lossy.mutex);
    for (;;) {
        const double now = lossyNowMs();
        double next = -1.0;
        int kept = 0;
        for (int i = 0; i < g_lossy.delayedCount; ++i) {
            struct LossyHeld *h = &g_lossy.delayed[i];
            if (h->dueMs <= now) {
                lossySendHeld(h);
            } else {
                next = next < 0.0 || h->dueMs < next ? h->dueMs : next;
                g_lossy.delayed[kept++] = *h;
            }
        }
        g_lossy.delayedCount = kept;
        if (next < 0.0) {
            pthread_cond_wait(&g_lossy.delayWake, &g_lossy.mutex);
            continue;
        }
        struct timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        const double wait = next - now;
        const long long ns = (long long)until.tv_nsec + (long long)(wait * 1e6);
        until.tv_sec += (time_t)(ns / 1000000000LL);
        until.tv_nsec = (long)(ns % 1000000000LL);
        pthread_cond_timedwait(&g_lossy.delayWake, &g_lossy.mutex, &until);
    }
    return NULL;
}

/* Copies a datagram into a held record; 0 when there is no room. */
static int lossyKeep(struct LossyHeld *h, int fd, const unsigned char *bytes, size_t length,
                     int flags, const struct sockaddr *to, socklen_t toLength) {
    *h = (struct LossyHeld){.fd = fd, .flags = flags, .length = length};
    h->addressLength = to != NULL ? toLength : 0;
    if (to != NULL) {
        memcpy(&h->address, to, toLength);
    }
    h->bytes = malloc(length ? length : 1);
    if (h->bytes == NULL) {
        return 0;
    }
    memcpy(h->bytes, bytes, length);
    return 1;
}

static int lossyStartDelayThread(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, lossyDelayMain, NULL) != 0) {
        return 0;
    }
    (void)pthread_detach(thread);
    return 1;
}

/* One datagram, gathered into bytes; returns what the caller's send
 * returns. */
static ssize_t lossySend(int fd, const unsigned char *bytes, size_t length, int flags,
                         const struct sockaddr *to, socklen_t toLength) {
    pthread_mutex_lock(&g_lossy.mutex);
    ++g_lossy.seen;
    const int early = g_lossy.afterMs > 0.0 && lossyNowMs() - g_lossy.startMs < g_lossy.afterMs;
    const int user = lossyHasUserEndpoint(bytes, length);
    const int inScope = g_lossy.scope == LOSSY_SCOPE_ALL    ? 1
                        : g_lossy.scope == LOSSY_SCOPE_USER ? user
                                                            : !user;
    if (early || !inScope) {
        ++g_lossy.exempt;
        pthread_mutex_unlock(&g_lossy.mutex);
        return lossyRawSend(fd, bytes, length, flags, to, toLength);
    }
    const double r = lossyDraw();
    ssize_t result = (ssize_t)length;
    if (r < g_lossy.drop) {
        ++g_lossy.dropped;
        lossyCountDown();
    } else if (r < g_lossy.drop + g_lossy.reorder && toLength <= sizeof(struct sockaddr_storage)) {
        /* the count down first: the held one waits for the next K */
        lossyCountDown();
        struct LossyHeld h = {.fd = fd, .flags = flags, .left = g_lossy.hold, .length = length};
        h.addressLength = to != NULL ? toLength : 0;
        if (to != NULL) {
            memcpy(&h.address, to, toLength);
        }
        h.bytes = g_lossy.heldCount < LOSSY_HELD_MAX ? malloc(length ? length : 1) : NULL;
        if (h.bytes != NULL) {
            memcpy(h.bytes, bytes, length);
            g_lossy.held[g_lossy.heldCount++] = h;
            ++g_lossy.reordered;
        } else {
            result = lossyRawSend(fd, bytes, length, flags, to, toLength);
            ++g_lossy.passed;
        }
    } else if (r < g_lossy.drop + g_lossy.reorder + g_lossy.delay &&
               toLength <= sizeof(struct sockaddr_storage) &&
               g_lossy.delayedCount < LOSSY_DELAYED_MAX &&
               (g_lossy.delayThread || (g_lossy.delayThread = lossyStartDelayThread())) &&
               lossyKeep(&g_lossy.delayed[g_lossy.delayedCount], fd, bytes, length, flags, to,
                         toLength)) {
        g_lossy.delayed[g_lossy.delayedCount++].dueMs =
            lossyNowMs() + lossyDraw() * g_lossy.delayMs;
        ++g_lossy.delayedTotal;
        pthread_cond_signal(&g_lossy.delayWake);
        lossyCountDown();
    } else {
        result = lossyRawSend(fd, bytes, length, flags, to, toLength);
        ++g_lossy.passed;
        if (result >= 0 && lossyDraw() < g_lossy.dup) {
            ++g_lossy.duplicated;
            (void)lossyRawSend(fd, bytes, length, flags | MSG_DONTWAIT, to, toLength);
        }
        lossyCountDown();
    }
    pthread_mutex_unlock(&g_lossy.mutex);
    return result;
}

__attribute__((destructor)) static void lossyReport(void) {
    if (!g_lossy.ready) {
        return;
    }
    pthread_mutex_lock(&g_lossy.mutex);
    lossyFlushAll();
    FILE *out = g_lossy.report != NULL ? fopen(g_lossy.report, "a") : stderr;
    if (out != NULL) {
        fprintf(
            out,
            "lossyNet pid=%d seen=%lu passed=%lu dropped=%lu duplicated=%lu reordered=%lu "
            "delayed=%lu exempt=%lu user: data=%lu data_frag=%lu heartbeat=%lu heartbeat_frag=%lu "
            "acknack=%lu nack_frag=%lu gap=%lu data_batch=%lu heartbeat_batch=%lu "
            "ack_batch=%lu\n",
            (int)getpid(), g_lossy.seen, g_lossy.passed, g_lossy.dropped, g_lossy.duplicated,
            g_lossy.reordered, g_lossy.delayedTotal, g_lossy.exempt, g_lossy.data, g_lossy.dataFrag,
            g_lossy.heartbeat, g_lossy.heartbeatFrag, g_lossy.acknack, g_lossy.nackFrag,
            g_lossy.gap, g_lossy.dataBatch, g_lossy.heartbeatBatch, g_lossy.ackBatch);
        if (out != stderr) {
            fclose(out);
        }
    }
    pthread_mutex_unlock(&g_lossy.mutex);
}

ssize_t sendto(int fd, const void *bytes, size_t length, int flags, const struct sockaddr *to,
               socklen_t toLength) {
    pthread_once(&g_lossyOnce, lossyInit);
    if (!g_lossy.ready) {
        errno = ENOSYS;
        return -1;
    }
    if (!lossyIsUdp(fd)) {
        return g_lossy.sendto(fd, bytes, length, flags, to, toLength);
    }
    return lossySend(fd, bytes, length, flags, to, toLength);
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
    pthread_once(&g_lossyOnce, lossyInit);
    if (!g_lossy.ready) {
        errno = ENOSYS;
        return -1;
    }
    if (!lossyIsUdp(fd) || message->msg_controllen > 0) {
        return g_lossy.sendmsg(fd, message, flags);
    }
    size_t length = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) {
        length += message->msg_iov[i].iov_len;
    }
    if (length > LOSSY_DATAGRAM_MAX) {
        return g_lossy.sendmsg(fd, message, flags);
    }
    unsigned char *bytes = malloc(length ? length : 1);
    if (bytes == NULL) {
        return g_lossy.sendmsg(fd, message, flags);
    }
    size_t at = 0;
    for (size_t i = 0; i < message->msg_iovlen; ++i) {
        memcpy(bytes + at, message->msg_iov[i].iov_base, message->msg_iov[i].iov_len);
        at += message->msg_iov[i].iov_len;
    }
    const ssize_t result =
        lossySend(fd, bytes, length, flags, (const struct sockaddr *)message->msg_name,
                  message->msg_name != NULL ? message->msg_namelen : 0);
    free(bytes);
    return result;
}

int sendmmsg(int fd, struct mmsghdr *messages, unsigned int count, int flags) {
    pthread_once(&g_lossyOnce, lossyInit);
    if (!g_lossy.ready || g_lossy.sendmmsg == NULL) {
        errno = ENOSYS;
        return -1;
    }
    if (!lossyIsUdp(fd)) {
        return g_lossy.sendmmsg(fd, messages, count, flags);
    }
    unsigned int sent = 0;
    for (; sent < count; ++sent) {
        const ssize_t n = sendmsg(fd, &messages[sent].msg_hdr, flags);
        if (n < 0) {
            return sent > 0 ? (int)sent : -1;
        }
        messages[sent].msg_len = (unsigned int)n;
    }
    return (int)sent;
}
