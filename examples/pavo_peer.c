/* A live participant for checks against other RTPS implementations: it
 * builds a participant over UDPv4 or UDPv6 on loopback with the simple participant
 * and endpoint discovery plugins, prints what it discovers, and publishes
 * or subscribes to one topic.
 *
 *   pavo_peer idle [-t SECONDS] [-d DOMAIN] [-i INDEX] [-P PEER_IPV4]...
 *                  [--mcast] [--user-data TEXT] [-A ANNOUNCE_PERIOD_MS]
 *                  [-L LEASE_S] [--spdp2 [--rtps-peer IPV4]... [-R RTPS_PERIOD_MS]]
 *                  [--locator-ping PERIOD_MS [--ping-for MS] [--reports]]
 *   pavo_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB] [-k KEYS] [-p PERIOD_MS]
 *                  [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES]
 *                  [-w SETTLE_MS] [-l LINGER_MS] [-q] [--type sample|keyedseq|keywide]
 *                  [-i INDEX] [-P PEER_IPV4]... [--mcast] [--user-data TEXT] [--watch]
 *                  [--deadline MS [--redeadline MS]] [--restrength N] [--reuser-data TEXT]
 *                  [--repartition NAME] [--writers] [--from] [--durable]
 *                  [--liveliness automatic:LEASE_MS|manual:LEASE_MS]
 *                  [--persistent] [--history-db FILE] [--first SEQ] [--lifespan MS] [--hold]
 *                  [--unregister] [--strength N] [--persistence S]
 *                  [--coherent SET[:group]] [--snapshot] [--partition NAME]
 *                  [--qos KEY=VALUE[,KEY=VALUE]...] [--hb-retries N|-1]
 *                  [--max-blocking MS] [--keep-last DEPTH] [--retry-blocked] [--unkeyed]
 *                  [--take-delay MS] [--take-batch N] [--read-first] [--retry-rejected]
 *                  [--max-samples N] [--max-per-instance N] [--max-instances N]
 *                  [--dispose-every N] [--rewrite-after-dispose] [--unregister-at-end]
 *                  [--autodispose 0|1] [--states] [--stamps] [--take-after MS]
 *                  [--timestamp-skew MS] [--clock system|monotonic]
 *                  [--filter-class NAME] [--filter EXPR [--filter-param VALUE]...
 *                  [--refilter-param VALUE]...]
 *                  [--dispose-keys N] [--unregister-key K] [--builtin-values]
 *                  [--writer-encapsulations ID[,ID]...] [--compression KIND[:THRESHOLD]]
 *                  [--batch SAMPLES[:BYTES[:FLUSH_MS[:RESOLUTION_MS]]]]
 *   pavo_peer ping|pong [-r|-b] [-n COUNT] [-s BLOB] [-t TIMEOUT_S] [-T TOPIC]
 *                  [-m MATCHES] [-w SETTLE_MS] [--type sample|keyedseq]
 *                  [-i INDEX] [-P PEER_IPV4]... [--mcast]
 *
 * ping writes one sample at a time on "<TOPIC>Ping" (TOPIC "Peer" by
 * default) and times its round trip until pong's echo on "<TOPIC>Pong"
 * arrives; -n round trips (0: as many as -t allows), each echo waited for up
 * to 1 s. pong writes back every sample it reads, until its ping goes, -n
 * echoes or -t. Give both ends the same -s.
 * ping --rt-trace FILE [--rt-trace-max N]: each round trip to FILE at the
 * end (pavo_peer_rttrace.h).
 * --ifaces, --deny-ifaces and --mcast-ifaces give the UDP transports their
 * interface allow, deny and multicast allow lists (comma-separated names or
 * addresses); --announce-ifaces announces a unicast locator on each interface
 * the UDPv4 transport selected in place of 127.0.0.1. The transports do
 * not track interface changes unless --track-ifaces or --track-ifaces-poll
 * asks for it (pavo_peer_iftrack.h).
 * --transport picks the built-in transports: udpv4 (the default), udpv6 or
 * both, each on its loopback address; -P and --rtps-peer take IPv4 or IPv6
 * addresses ([::1] or ::1), and with UDPv6 --mcast uses the IPv6 group
 * --group6 (ff02::ffff:239.255.0.1 by default); with both, it listens on
 * the IPv4 group and announces itself to both. udpv4+shmem adds the
 * shared-memory transport: discovery stays on UDPv4 and user data goes over
 * shared memory (the endpoints announce only a shared-memory unicast
 * locator), so both ends must run on one host.
 * --liveliness creates the participant's liveliness channel and gives the
 * writer or reader that liveliness (manual: by participant).
 * pub --hold --assert participant|writer:MS asserts the liveliness of the
 * participant (PRESParticipant_assertLiveliness) or of the writer
 * (PRESPsWriter_assertLiveliness) every MS ms through the linger, and prints
 * "pub: <participant|writer> liveliness asserted|refused" after it.
 * pub --durable makes the writer transient local, --persistent persistent;
 * pub --lifespan gives its samples that lifespan; pub --strength gives the
 * writer that ownership strength and pub --persistence announces a persistence
 * of S seconds; pub --hold keeps the
 * writer through the linger (a late joiner then still finds its history).
 * --partition puts the publisher or subscriber into partition NAME.
 * pub --restrength and --reuser-data change the writer's ownership strength
 * and user data 1 s after its first match (with --redeadline, in one
 * change); pub --repartition moves its publisher into partition NAME then,
 * and back to its first partition 1.5 s later.
 * --qos sets the endpoint's deadline, latency budget, liveliness, ownership,
 * destination order and data representations and its group's presentation
 * (pavo_peer_qos.h lists the keys).
 * --response-delays sets a reader's heartbeat response delay range and
 * heartbeat suppression, a writer's NACK response delay range and NACK
 * suppression and, with a seventh value, a reader's round-trip time, in ms
 * (-1 keeps a value).
 * pub --hb-retries sets how many HEARTBEATs a reader may leave unanswered
 * before the writer takes it for inactive (and what it missed for
 * acknowledged); -1: never. --max-blocking sets the writer's max blocking
 * time (10 s by default). --keep-last gives the writer (or the reader) a
 * KEEP_LAST history of DEPTH samples a key instead of KEEP_ALL. pub
 * --retry-blocked writes a sample again when its write timed out waiting
 * for room, and prints "pub: <n> writes timed out".
 * A quiet sub (-q) takes in its reader's data-available listener, on the
 * receive thread, unless an option below, --states, --stamps, --take-after,
 * --filter, --durable, --topic-query or the keywide type shapes its take.
 * sub takes like a slow application with --take-delay (a pause after each
 * take that returned samples), --take-batch (at most N samples a take) and
 * --read-first (each round reads without taking, pauses, then takes);
 * --retry-rejected returns each take's loan asking the queue to commit again
 * what it rejected for room;
 * --max-samples, --max-per-instance and --max-instances limit its queue
 * (pub: the writer's history, over its KEEP_ALL or --keep-last one).
 * pub --dispose-keys N disposes, once every sample is written, the keys
 * below -k that are multiples of N, and prints "pub: disposed <n>
 * instances". A sub of --type keywide prints "key id=<id> instance=<key
 * hash> state=alive|disposed|no_writers" after each sample's recv line.
 * pub --unregister-key K then unregisters key K alone and prints "pub:
 * unregistered key K".
 * --builtin-values gives the participant, the endpoint, its group and its
 * topic a distinctive value on every announced policy (see builtinValuesFill),
 * for checks of what other implementations decode of the announcements.
 * --xtlive TYPE:VERSION[:WRITER_VERSION] takes one of the extensible types
 * of pavo_peer_xt.h in place of --type, serialized by the library's
 * interpreter from its TypeCode; a sub checks every value against the
 * writer's version (its own by default).
 * --unkeyed makes the writer or reader one of a topic without a key (its
 * queue then holds every sample as one instance).
 * pub --dispose-every N disposes the instance just written after every
 * N-th write; after the writes --rewrite-after-dispose writes each of the
 * -k keys once more (seq COUNT on) and --unregister-at-end unregisters
 * each key; --autodispose sets whether an unregister disposes too (the
 * service's default: no). sub --states prints every sample's states.
 * --filter-class registers pavo_peer's content filter class
 * (pavo_peer_filter.h) under NAME: a writer then filters for the remote
 * readers that announce a filter of that class. sub --filter makes the
 * reader one of a content-filtered topic with that expression ("id > 10",
 * "id = %0 AND seq < 50") and the --filter-param values, of the class
 * --filter-class names ("DDSSQL" without it); sample type only. sub
 * --refilter-param gives the filter these parameters in place of its
 * --filter-param ones 1 s after the reader's first match.
 * sub --take-after MS waits that long before its first take; --stamps
 * prints "stamp id=.. seq=.. text=".." src=<s>.<ns>" per sample, its
 * source timestamp. pub --timestamp-skew MS writes each sample with the
 * clock's time plus MS (below 0: behind) as its source timestamp. --clock
 * system gives the participant the system clock (by default the monotonic
 * one), so that its source timestamps are comparable with other hosts' and
 * implementations'.
 * At the end it prints "sub: rejected <n> (last reason <r>), lost <n>
 * (last reason <r>), reads <n>".
 * --history-db keeps the writer's history in the database file FILE
 * (through the ODBC SQLite driver), restoring what an earlier writer left
 * there. --first numbers the samples written from SEQ on.
 * --locator-ping creates the locator ping channel, pinging and checking
 * every PERIOD_MS; --ping-for suspends its pings MS after the start.
 * --reports adds the service request channel (pavo_peer_reports.h), which
 * carries the channel's reachability reports to the other participants,
 * and topic queries: pub --serve-queries lets the writer serve them (with
 * --durable), sub --topic-query SEQ sends one from the reader, once
 * matched, for the writers' samples numbered above SEQ.
 * --coherent gives the publisher coherent access (topic scope, or group
 * scope with ":group") and writes the samples in coherent sets of SET, the
 * last one shorter when -n is not a multiple.
 * Output lines:
 *   participant <prefix> vendor <vvvv> discovered
 *   participant <prefix> gone (disposed|lease)
 *   matched <n>, pub: wrote N samples, unmatched                  (pub)
 *   pub: ended N coherent sets                         (pub --coherent)
 *   snapshot: <line>  the writer's discovery snapshot of its compatible
 *                     readers, once matched                 (pub --snapshot)
 *   matches <n> (--watch: the count changed while writing)         (pub)
 *   incompatible <total> policy <id> (readers refused, on every change while
 *         waiting for the matches)                               (pub)
 *   incompatible <total> policy <id> (writers refused, on every change) (sub)
 *   deadline <ms> set|refused (--redeadline, re-announced)         (pub)
 *   strength <n> set|refused, user data <text> set|refused  (--restrength,
 *         --reuser-data; announced with the deadline change)         (pub)
 *   partition <name>|back set|refused (--repartition)              (pub)
 *   sub: filter parameters set|refused (--refilter-param)          (sub)
 *   matched writer <32 hex digits> (--writers, after the first sample) (sub)
 *   recv ... from=<32 hex digits>  the sample's writer           (sub --from)
 *   pub: unregistered   every key written was unregistered   (pub --unregister)
 *   recv id=.. seq=.. text=".." blob=N ok|BAD, sub: received ...  (sub)
 *   liveliness alive=<n> not_alive=<m>          (sub, on every change)
 *   deadline missed total=<n> instance=<key hash>  (sub: requested, pub:
 *         offered, on every change)
 *   instance <key hash> state=disposed|no_writers  (sub: a sample without data)
 *   state id=<key>|- valid=0|1 seq=<seq>|- view=new|not_new
 *         inst=alive|disposed|no_writers dgen=<n> nwgen=<n>  (sub --states:
 *         every sample taken, with or without data)
 *   pub: disposed <n> times, pub: rewrote <n> keys, pub: unregistered <n>
 *         keys           (pub --dispose-every, --rewrite-after-dispose,
 *                         --unregister-at-end)
 *   locator ping reachable=<n> unreachable=<m>  (idle --locator-ping: our
 *         locators the remote participants' pings reach, on every change)
 *   locator ping suspended                      (idle --ping-for)
 *   locator report from <prefix> reachable=<n>  (idle --reports: a remote
 *         participant's report of our locators its pings reach)
 *   topic query <guid> of reader <guid> sent     (sub --topic-query)
 *   topic query <guid> from <reader guid> expression="<text>"  (--reports:
 *         a topic query received and handed to the service)
 *   ping: <s> s size <BLOB> half round trip mean <x>us min <x>us 50% <x>us
 *         90% <x>us 99% <x>us max <x>us cnt <n>     (ping, every second)
 *   ping: <n> round trips (expected N), lost L, bad B, half round trip
 *         50% <x>us 99% <x>us                       (ping, at the end)
 *   pong: echoed <n> samples                        (pong, at the end)
 * Exit status 0; 1 on a bad command line, or when samples are missing, bad
 * or never matched; 2 on a setup failure. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "clock/clock_clock.h"
#include "disc/disc_pluginManager.h"
#include "disc/disc_simpleParticipantDiscovery.h"
#include "event/event_activeDatabase.h"
#include "event/event_timer.h"
#include "log/log_mask.h"
#include "netio/netio_configurator.h"
#include "pres/pres_participant.h"
#include "pres/pres_participantListener.h"
#include "pres/pres_psService.h"
#include "pres/pres_psServiceProperty.h"
#include "reda/reda_worker.h"
#include "transport/transport_shmem.h"
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"
#include "version/version_library.h"

#include "disc/disc_simpleEndpointDiscovery.h"
#include "pavo_peer_ackwait.h"
#include "pavo_peer_churn.h"
#include "pavo_peer_cycles.h"
#include "pavo_peer_filter.h"
#include "pavo_peer_iftrack.h"
#include "pavo_peer_memstat.h"
#include "pavo_peer_payload.h"
#include "pavo_peer_qos.h"
#include "pavo_peer_repair.h"
#include "pavo_peer_reports.h"
#include "pavo_peer_rttrace.h"
#include "pavo_peer_signals.h"
#include "pavo_peer_sizemix.h"
#include "pavo_peer_types.h"
#include "pavo_peer_xt.h"
#include "pres/pres_contentFilter.h"
#include "pres/pres_cstReaderCollator.h"
#include "pres/pres_flowController.h"
#include "pres/pres_interParticipant.h"
#include "pres/pres_locatorPing.h"
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_participantService.h"
#include "pres/pres_participantType.h"
#include "pres/pres_psGroupAccess.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psTopicQuery.h"
#include "pres/pres_psWriter.h"
#include "pres/pres_remoteParticipant.h"
#include "pres/pres_sampleInfo.h"
#include "pres/pres_topic.h"

#define PEER_MAX 64
/* The largest blob a sample carries, and what a subscriber accepts. */
#define PEER_BLOB_MAX (1024 * 1024)
/* The keyedseq type's fixed octets, which its -s counts. */
#define KEYEDSEQ_FIXED_SIZE 12
#define PEER_INDEX_COUNT 10

/* Entries of one --ifaces, --deny-ifaces or --mcast-ifaces list at most. */
#define PEER_IFACE_MAX 8

/* The built-in transports --transport selects. */
#define PEER_UDPV4 1
#define PEER_UDPV6 2
#define PEER_SHMEM 4

/* An address of -P or --rtps-peer: its transport's class id and its 16
 * bytes in network order (an IPv4 address in the last four). */
struct PeerAddress {
    int32_t kind;
    unsigned char bytes[16];
};

struct Options {
    const char *mode;
    int timeoutSeconds;
    int domain;
    int index;
    struct PeerAddress peers[PEER_MAX];
    int peerCount;
    /* --transport: PEER_UDPV4 and/or PEER_UDPV6, or PEER_UDPV4 with
     * PEER_SHMEM; --group6: the IPv6
     * multicast group of --mcast (ff02::ffff:239.255.0.1 by default) */
    int transports;
    struct PeerAddress group6;
    int multicast;
    const char *userData;
    int announcePeriodMs;
    int leaseSeconds;
    /* The two-sample participant discovery plugin, and its RTPS peers (the
     * metatraffic ports of every index at each address). */
    int spdp2;
    struct PeerAddress rtpsPeers[PEER_MAX];
    int rtpsPeerCount;
    int rtpsPeriodMs;
    /* pub and sub */
    int reliable;
    int count;
    int hasCount;
    int blobSize;
    int keys;
    int hasKeys;
    int periodMs;
    int matches;
    int settleMs;
    int lingerMs;
    /* pub --assert: 1 participant, 2 writer (0: none), every assertMs */
    int assertWhat;
    int assertMs;
    int quiet;
    /* pub: the matched count printed at every change while writing. */
    int watch;
    /* pub: the writer's offered deadline, and the one it changes to 1 s
     * after its first match (0: none). */
    int deadlineMs;
    int redeadlineMs;
    /* pub: the strength (-1: none) and user data (NULL: none) the writer
     * changes to then, and the partition its publisher moves into and out
     * of (NULL: none). */
    int restrength;
    const char *reuserData;
    const char *repartition;
    /* sub: the matched remote writers printed after the first sample. */
    int listWriters;
    /* sub --from: each recv line names the sample's writer (its GUID
     * handle); pub --unregister: the writer unregisters every key it wrote
     * before it waits for the acknowledgements. */
    int sampleWriters;
    int unregisterKeys;
    /* sub --durable: a transient-local reader that, once matched, first
     * waits for the historical data ("historical 1", or "historical 0
     * <reason>"). pub --durable: a transient-local writer; --persistent: a
     * persistent one. */
    int durable;
    int persistent;
    int builtinValues; /* --builtin-values */
    /* pub --lifespan: the samples' lifespan (0: infinite); --hold: the
     * writer lingers before it goes */
    int lifespanMs;
    int holdWriter;
    /* pub --strength: the writer's ownership strength (announced with an
     * exclusive ownership, --qos own=excl) */
    int strength;
    /* pub --persistence: the persistence the writer announces, in seconds */
    int persistenceSec;
    /* pub: the database file of the writer's history (NULL: in memory),
     * and the seq of its first sample. */
    const char *historyDatabase;
    int firstSeq;
    enum PeerTypeKind type;
    const char *topic;
    /* --liveliness: kind 0 automatic, 1 manual by participant; -1 none */
    int livelinessKind;
    int livelinessLeaseMs;
    /* --locator-ping PERIOD_MS (0: no channel), --ping-for MS (0: always) */
    int locatorPingMs;
    int pingForMs;
    /* --reports: the service request channel for the reachability reports */
    int reports;
    /* pub --serve-queries; sub --topic-query SEQ (NULL: none) */
    int serveQueries;
    const char *topicQueryAbove;
    /* pub --coalesce BYTES: back-to-back writes share datagrams of up to
     * that size (0: every write sends its own). */
    int coalesceBytes;
    /* --rcvbuf BYTES: the UDP receive sockets' buffer size (the transport's
     * recv_socket_buffer_size; 0 keeps its default). */
    int recvBufferBytes;
    /* --ifaces, --deny-ifaces, --mcast-ifaces LIST: the UDP transports'
     * interface allow, deny and multicast allow lists (names or addresses,
     * comma-separated; none by default). --announce-ifaces announces a
     * unicast locator on every interface the UDPv4 transport selected, not
     * the loopback address alone. */
    char *interfaceLists[3][PEER_IFACE_MAX];
    int interfaceListLengths[3];
    int announceInterfaces;
    /* pub --hb-retries N: HEARTBEATs a reader may leave unanswered before
     * the writer takes it for inactive (-1: never; 0 keeps the default).
     * --max-blocking MS: how long a write waits for room (default 10 s). */
    int heartbeatRetries;
    int maxBlockingMs;
    /* pub --keep-last DEPTH: a KEEP_LAST history of that depth a key
     * (0: KEEP_ALL). */
    int keepLastDepth;
    /* sub, an application that takes slowly: --take-delay MS between takes,
     * --take-batch N samples at most a take (0: all), --read-first reads
     * what is there (leaving it in the queue) before the take-delay and
     * takes it after. Resource limits: --max-samples, --max-per-instance,
     * --max-instances (0: the defaults). */
    int takeDelayMs;
    int takeBatch;
    int disposeKeys;
    /* pub --unregister-key K: after the writes (and the disposes of
     * --dispose-keys), the writer unregisters key K alone; -1: none. */
    int unregisterKey;
    int readFirst;
    /* sub --take-after MS: a pause before the first take; --stamps prints
     * each sample's source timestamp. pub --timestamp-skew MS: each write
     * carries the clock's time plus MS (may be below 0) as its source
     * timestamp. */
    int takeAfterMs;
    int printStamps;
    int timestampSkewMs;
    int hasTimestampSkew;
    /* --clock system: the participant's clock (and so the source
     * timestamps) is the system's, not the monotonic one. */
    int systemClock;
    /* --retry-rejected: each take's return asks the queue to commit again
     * what it rejected for room. */
    int retryRejected;
    int maxSamples;
    int maxSamplesPerInstance;
    int maxInstances;
    /* pub --retry-blocked: a write that timed out waiting for room is
     * counted and written again (otherwise the run ends there). */
    int retryBlocked;
    /* --unkeyed: the endpoint takes the topic for one without a key. */
    int unkeyed;
    /* pub --async: publication through the flow controller whatever the
     * size (otherwise only samples beyond one datagram). */
    int asynchronous;
    /* pub --flow BYTES_PER_TOKEN,TOKENS_PER_PERIOD,PERIOD_MS[,MAX_TOKENS[,LEAKED]]:
     * the writer publishes asynchronously through a flow controller that
     * paces it (reliable or best effort). MAX_TOKENS defaults to
     * TOKENS_PER_PERIOD, LEAKED to 0; -1 is unlimited (leaked: all). */
    int flowGiven;
    int flow[5];
    /* pub --coherent: samples per coherent set (0: none) and the access
     * scope (1 topic, 2 group). */
    int coherentSet;
    int coherentScope;
    /* pub --snapshot */
    int snapshot;
    /* --partition: the publisher's or subscriber's partition (NULL: the
     * default one) */
    const char *partition;
    /* --qos: the endpoint's and its group's policies beyond the defaults */
    struct PeerQos qos;
    /* The instance lifecycle: pub --dispose-every N disposes the instance
     * just written after every N-th write; --rewrite-after-dispose then
     * writes each key once more, --unregister-at-end unregisters each key;
     * --autodispose 0|1 (-1: the service's default). sub --states prints
     * every sample's states. */
    int disposeEvery;
    int rewriteAfterDispose;
    int unregisterAtEnd;
    int autodispose;
    int printStates;
    /* --filter-class: the name pavo_peer's filter class is registered
     * under (NULL: not registered, unless sub --filter registers it as
     * "DDSSQL"); sub --filter, --filter-param: the reader's content filter
     * (NULL: none) and its parameters. */
    const char *filterClass;
    const char *filterExpression;
    const char *filterParameters[PEER_FILTER_PARAMETER_MAX];
    int filterParameterCount;
    /* sub --refilter-param: the filter's parameters after the change */
    const char *refilterParameters[PEER_FILTER_PARAMETER_MAX];
    int refilterParameterCount;
    /* --response-delays HB_MIN,HB_MAX,HB_SUPPRESS,NACK_MIN,NACK_MAX,NACK_SUPPRESS[,RTT]
     * (ms, -1 keeps pavo_peer's value): a reader's heartbeat response delay
     * range and heartbeat suppression, a writer's NACK response delay range
     * and NACK suppression, and a reader's round-trip time. */
    int responseDelaysGiven;
    int responseDelaysMs[7];
};

/* Exclusive area levels: an area is entered only inside those of lower
 * levels. The service's area is held while a group's record is made, so user
 * groups rank above it. The built-in groups of participant discovery share the
 * service's own area: a received announcement is handled inside the built-in
 * subscriber's area and from there enters the service's tables and the
 * built-in publisher's area, which with one area only count up. */
enum {
    LEVEL_SERVICE = 22,
    LEVEL_READER_GROUP = 23,
    LEVEL_WRITER_GROUP = 24,
    LEVEL_DISCOVERY = 25,
    LEVEL_PARTICIPANT = 26,
    LEVEL_TOPICS = 28,
    LEVEL_RECORDS = 30,
    LEVEL_SEMAPHORES = 35,
    LEVEL_CONFIGURATOR = 40,
    LEVEL_DATABASE = 100
};

struct Peer {
    struct Options options;
    struct REDAWorkerFactory *factory;
    struct REDAWorker *worker;
    struct REDAExclusiveArea *areas[12];
    int areaCount;
    /* the publisher's [1] and subscriber's [0] area, made once and shared by
     * the groups of later lives (--endpoint-lives) */
    struct REDAExclusiveArea *groupAreas[2];
    struct REDAExclusiveArea *serviceEA;
    struct REDAExclusiveArea *participantEA;
    struct MOXClock *clock;
    struct MOXEventTimer *timer;
    struct MOXEventActiveObjectListener databaseListener;
    struct MOXEventActiveDatabase *database;
    struct MOXNetioConfiguratorStoppedListener configuratorListener;
    struct MOXNetioConfigurator *configurator;
    int configuratorStopped;
    /* takeDown could not delete the database: its clean-up thread still
     * runs on the timer, the clock and the areas. */
    int databaseLeft;
    PAVO_Transport_Plugin *udp;
    PAVO_Transport_Plugin *udp6;
    PAVO_Transport_Plugin *shmem;
    struct MIGRtpsGuid guid;
    struct PRESParticipantProperty *participantProperty;
    struct PRESParticipant *participant;
    struct PRESPsService *service;
    struct DISCPluginManager *manager;
    struct DISCSimpleParticipantDiscoveryPlugin *plugin;
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin2;
    struct DISCEndpointDiscoveryPDFListener watcher;
    struct DISCSimpleEndpointDiscoveryPlugin *endpointPlugin;
    struct DISCSimpleEndpointDiscoveryPluginProperty *endpointProperty;
    unsigned char userData[256];
    /* pub and sub */
    struct PRESTypePlugin *typePlugin;
    struct PRESTopic *topic;
    /* sub --filter: the reader's content-filtered topic of topic */
    struct PRESContentFilteredTopic *filteredTopic;
    void *group;
    struct PRESLocalEndpoint *endpoint;
    struct PRESFlowController *flowController;
    /* The writer's property as created, for a change at run time. */
    struct PRESPsSrWriterProperty *writerProperty;
    /* The entries and texts of the writer's own property list. */
    _Alignas(8) unsigned char writerPropertySpace[256];
    struct PRESInterParticipant *liveliness;
    struct PRESLocatorPingChannel *locatorPing;
    /* ping and pong: the writer, set aside while the reader is built. */
    struct PRESTopic *echoTopic;
    void *echoGroup;
    struct PRESLocalEndpoint *echoWriter;
};

static volatile sig_atomic_t g_stop = 0;
/* Set before the take-down: our own removal of what we knew is no news. */
static int g_takingDown = 0;

/* --cycles: SIGTERM and SIGINT end every life, the SIGUSR1 that ends a
 * life only that one. */
static volatile sig_atomic_t g_stopAll = 0;

static void onSignal(int signal) {
    if (signal != SIGUSR1) {
        g_stopAll = 1;
    }
    g_stop = 1;
}

static void usage(void) {
    fprintf(stderr, "usage: pavo_peer idle [-t SECONDS] [-d DOMAIN] [-i INDEX] "
                    "[-P PEER_IPV4]... [--mcast] [--user-data TEXT] [-A ANNOUNCE_PERIOD_MS] "
                    "[-L LEASE_S] [--spdp2 [--rtps-peer IPV4]... [-R RTPS_PERIOD_MS]]\n"
                    "       [--transport udpv4|udpv6|both|udpv4+shmem] [--group6 IPV6_GROUP] "
                    "(every mode)\n"
                    "       pavo_peer pub|sub [-r|-b] [-n COUNT] [-s BLOB] [-k KEYS] "
                    "[-p PERIOD_MS] [-t TIMEOUT_S] [-d DOMAIN] [-T TOPIC] [-m MATCHES] "
                    "[-w SETTLE_MS] [-l LINGER_MS] [-q] [--type sample|keyedseq|keywide] "
                    "[--xtlive app|mut|opt|nest|bag:1|2[:1|2]] "
                    "[-i INDEX] [-P PEER_IPV4]... [--mcast] [--user-data TEXT] [--watch] "
                    "[--deadline MS [--redeadline MS]] [--restrength N] [--reuser-data TEXT] "
                    "[--repartition NAME] [--writers] [--from] [--durable] "
                    "[--liveliness automatic:LEASE_MS|manual:LEASE_MS] "
                    "[--assert participant|writer:MS] "
                    "[--persistent] "
                    "[--history-db FILE] [--first SEQ] [--lifespan MS] [--strength N] [--hold] "
                    "[--persistence S] [--unregister] "
                    "[--coherent SET[:group]] [--snapshot] "
                    "[--coalesce BYTES] [--async] [--rcvbuf BYTES] [--qos KEY=VALUE,...] "
                    "[--sigprof US[:int]]\n"
                    "         [--flow BYTES_PER_TOKEN,TOKENS_PER_PERIOD,PERIOD_MS"
                    "[,MAX_TOKENS[,LEAKED]]] (pub)\n"
                    "         [--ifaces LIST] [--deny-ifaces LIST] [--mcast-ifaces LIST] "
                    "[--announce-ifaces]\n"
                    "         [--hb-retries N|-1] [--max-blocking MS] [--keep-last DEPTH] "
                    "[--retry-blocked] [--unkeyed]\n"
                    "         [--dispose-every N] [--rewrite-after-dispose] [--unregister-at-end] "
                    "[--autodispose 0|1] [--states] [--stamps] [--take-after MS]\n"
                    "         [--timestamp-skew MS] [--clock system|monotonic]\n"
                    "         [--take-delay MS] [--take-batch N] [--read-first] [--retry-rejected] "
                    "[--max-samples N] "
                    "[--max-per-instance N] [--max-instances N] [--dispose-keys N] "
                    "[--unregister-key K]\n"
                    "         [--filter-class NAME] [--filter EXPR [--filter-param VALUE]... "
                    "[--refilter-param VALUE]...]\n"
                    "       [--locator-ping PERIOD_MS [--ping-for MS] [--reports]]\n"
                    "       [--response-delays HB_MIN,HB_MAX,HB_SUPPRESS,NACK_MIN,NACK_MAX,"
                    "NACK_SUPPRESS[,RTT]]\n"
                    "       [--reports [--serve-queries | --topic-query SEQ]]\n"
                    "       [--memstat PERIOD_S [--memstat-snap PREFIX]] [--memstat-purge] "
                    "[--memstat-tables PERIOD_S] "
                    "(pub|sub)\n"
                    "       [--ack-every N [--ack-wait-ms MS] [--ack-gap-ms MS]] (pub)\n"
                    "       [--match-log] [--endpoint-lives N] (pub|sub)\n"
                    "       [--repair-bytes N] (pub)\n"
                    "       [--batch SAMPLES[:BYTES[:FLUSH_MS[:RESOLUTION_MS]]]] (pub)\n"
                    "       [--track-ifaces | --track-ifaces-poll MS] [--track-ifaces-report]\n"
                    "       [--cycles N [--cycle-life MIN_MS:MAX_MS] [--cycle-seed SEED] "
                    "[--cycle-snap PREFIX]] (every mode)\n"
                    "       pavo_peer ping|pong [-r|-b] [-n COUNT] [-s BLOB] [-t TIMEOUT_S] "
                    "[-T TOPIC] [-m MATCHES] [-w SETTLE_MS] [--type sample|keyedseq] [-i INDEX] "
                    "[-P PEER_IPV4]... [--mcast]\n");
}

/* --write-threads (see writeThreadsStart); the main thread sets the stop
 * (the signal handlers run on it alone) once its share ends. */
static int g_writeThreads = 1;
static _Atomic int g_writeThreadsStop = 0;

static int parseInt(const char *text, int minimum, int *out) {
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < minimum || value > 0x7FFFFFFF) {
        return 0;
    }
    *out = (int)value;
    return 1;
}

/* A time in ms that may be below 0, within a day either way. */
static int parseSignedMs(const char *text, int *out) {
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < -86400000L || value > 86400000L) {
        return 0;
    }
    *out = (int)value;
    return 1;
}

/* An IPv4 address, or an IPv6 one bare or in brackets. */
static int parseAddress(const char *text, struct PeerAddress *out) {
    memset(out, 0, sizeof(*out));
    if (inet_pton(AF_INET, text, out->bytes + 12) == 1) {
        out->kind = PAVO_TRANSPORT_CLASSID_UDPv4;
        return 1;
    }
    char bare[INET6_ADDRSTRLEN];
    const size_t n = strlen(text);
    if (n >= 2 && text[0] == '[' && text[n - 1] == ']' && n - 2 < sizeof(bare)) {
        memcpy(bare, text + 1, n - 2);
        bare[n - 2] = '\0';
        text = bare;
    }
    out->kind = PAVO_TRANSPORT_CLASSID_UDPv6;
    return inet_pton(AF_INET6, text, out->bytes) == 1;
}

/* A comma-separated list of interface names or addresses; its entries
 * point into text, split in place. */
static int parseInterfaceList(char *text, char **list, int *length) {
    *length = 0;
    for (char *save = NULL, *entry = strtok_r(text, ",", &save); entry != NULL;
         entry = strtok_r(NULL, ",", &save)) {
        if (*length == PEER_IFACE_MAX) {
            return 0;
        }
        list[(*length)++] = entry;
    }
    return *length > 0;
}

/* --response-delays: six or seven comma-separated times in ms, each -1 or
 * more. */
static int parseResponseDelays(const char *text, struct Options *o) {
    const char *at = text;
    o->responseDelaysMs[6] = -1;
    for (int i = 0; i < 7; ++i) {
        char *end = NULL;
        errno = 0;
        const long value = strtol(at, &end, 10);
        if (errno != 0 || end == at || value < -1 || value > 86400000L ||
            (*end != ',' && *end != '\0') || (i < 5 && *end != ',') || (i == 6 && *end != '\0')) {
            return 0;
        }
        o->responseDelaysMs[i] = (int)value;
        if (*end == '\0') {
            break;
        }
        at = end + 1;
    }
    o->responseDelaysGiven = 1;
    return 1;
}

/* --flow: three to five comma-separated integers; bytes per token and the
 * tokens per period are positive or -1, the period 1 ms or more. */
static int parseFlow(const char *text, struct Options *o) {
    const char *at = text;
    int n = 0;
    for (; n < 5; ++n) {
        char *end = NULL;
        errno = 0;
        const long value = strtol(at, &end, 10);
        if (errno != 0 || end == at || value < -1 || value > 0x7FFFFFFF ||
            (*end != ',' && *end != '\0') || (n == 4 && *end != '\0')) {
            return 0;
        }
        o->flow[n] = (int)value;
        if (*end == '\0') {
            ++n;
            break;
        }
        at = end + 1;
    }
    if (n < 3 || o->flow[0] == 0 || o->flow[1] == 0 || o->flow[2] < 1) {
        return 0;
    }
    if (n < 4) {
        o->flow[3] = o->flow[1];
    }
    if (n < 5) {
        o->flow[4] = 0;
    }
    o->flowGiven = 1;
    o->asynchronous = 1;
    return 1;
}

/* sub --max-fragments N: the fragments a sample may have at the reader
 * (default 512), for samples cut finer than ours, e.g. 1 MiB in 1344-byte
 * fragments. 0: the default. */
static int g_maxFragmentsPerSample = 0;

static int parseMaxFragments(int argc, char **argv, int *i) {
    if (strcmp(argv[*i], "--max-fragments") != 0) {
        return 0;
    }
    char *end = NULL;
    const long n = *i + 1 < argc ? strtol(argv[*i + 1], &end, 10) : -1;
    if (end == NULL || *end != '\0' || n < 1 || n > 0x7FFFFFFF) {
        return -1;
    }
    g_maxFragmentsPerSample = (int)n;
    ++*i;
    return 1;
}

static int parseOptions(int argc, char **argv, struct Options *o) {
    memset(o, 0, sizeof(*o));
    o->timeoutSeconds = 10;
    o->index = 5;
    o->leaseSeconds = 180;
    o->announcePeriodMs = 3000;
    o->reliable = 1;
    o->count = 10;
    o->blobSize = 64;
    o->keys = 1;
    o->periodMs = 0;
    o->matches = 1;
    o->settleMs = 500;
    o->lingerMs = 500;
    o->type = PEER_TYPE_SAMPLE;
    o->livelinessKind = -1;
    o->coalesceBytes = 8192;
    o->transports = PEER_UDPV4;
    o->autodispose = -1;
    o->unregisterKey = -1;
    o->restrength = -1;
    (void)parseAddress("ff02::ffff:239.255.0.1", &o->group6);
    PeerQos_initialize(&o->qos);
    if (argc < 2) {
        return 0;
    }
    o->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        int ok = 1;
        if (PeerMemstat_isOption(a)) {
            if (!PeerMemstat_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerSignals_isOption(a)) {
            if (!PeerSignals_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerIftrack_isOption(a)) {
            if (!PeerIftrack_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerAckWait_isOption(a)) {
            if (!PeerAckWait_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerChurn_isOption(a)) {
            if (!PeerChurn_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerRepair_isOption(a)) {
            if (!PeerRepair_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerPayload_isOption(a)) {
            if (!PeerPayload_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (strcmp(a, "--write-threads") == 0) {
            if (i + 1 >= argc || !parseInt(argv[++i], 1, &g_writeThreads) || g_writeThreads > 64) {
                return 0;
            }
            continue;
        }
        if (PeerSizeMix_isOption(a)) {
            if (!PeerSizeMix_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerCycles_isOption(a)) {
            if (!PeerCycles_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        if (PeerRtTrace_isOption(a)) {
            if (!PeerRtTrace_parse(argc, argv, &i)) {
                return 0;
            }
            continue;
        }
        const int maxFragments = parseMaxFragments(argc, argv, &i);
        if (maxFragments != 0) {
            if (maxFragments < 0) {
                return 0;
            }
            continue;
        }
        if (strcmp(a, "--spdp2") == 0) {
            o->spdp2 = 1;
            continue;
        }
        if (strcmp(a, "--reports") == 0) {
            o->reports = 1;
            continue;
        }
        if (strcmp(a, "--serve-queries") == 0) {
            o->serveQueries = 1;
            continue;
        }
        if (strcmp(a, "--watch") == 0) {
            o->watch = 1;
            continue;
        }
        if (strcmp(a, "--writers") == 0) {
            o->listWriters = 1;
            continue;
        }
        if (strcmp(a, "--from") == 0) {
            o->sampleWriters = 1;
            continue;
        }
        if (strcmp(a, "--unregister") == 0) {
            o->unregisterKeys = 1;
            continue;
        }
        if (strcmp(a, "--hold") == 0) {
            o->holdWriter = 1;
            continue;
        }
        if (strcmp(a, "--durable") == 0) {
            o->durable = 1;
            continue;
        }
        if (strcmp(a, "--snapshot") == 0) {
            o->snapshot = 1;
            continue;
        }
        if (strcmp(a, "--async") == 0) {
            o->asynchronous = 1;
            continue;
        }
        if (strcmp(a, "--announce-ifaces") == 0) {
            o->announceInterfaces = 1;
            continue;
        }
        if (strcmp(a, "--read-first") == 0) {
            o->readFirst = 1;
            continue;
        }
        if (strcmp(a, "--retry-rejected") == 0) {
            o->retryRejected = 1;
            continue;
        }
        if (strcmp(a, "--retry-blocked") == 0) {
            o->retryBlocked = 1;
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
        if (strcmp(a, "--stamps") == 0) {
            o->printStamps = 1;
            continue;
        }
        if (strcmp(a, "--states") == 0) {
            o->printStates = 1;
            continue;
        }
        if (strcmp(a, "--builtin-values") == 0) {
            o->builtinValues = 1;
            continue;
        }
        if (strcmp(a, "--persistent") == 0) {
            o->persistent = 1;
            continue;
        }
        if (strcmp(a, "--mcast") == 0 || strcmp(a, "-r") == 0 || strcmp(a, "-b") == 0 ||
            strcmp(a, "-q") == 0) {
            o->multicast |= a[1] == '-';
            o->reliable = a[1] == 'r' ? 1 : a[1] == 'b' ? 0 : o->reliable;
            o->quiet |= a[1] == 'q';
            continue;
        }
        if (value == NULL) {
            return 0;
        }
        if (strcmp(a, "-t") == 0) {
            ok = parseInt(value, 0, &o->timeoutSeconds);
        } else if (strcmp(a, "-d") == 0) {
            ok = parseInt(value, 0, &o->domain) && o->domain <= 232;
        } else if (strcmp(a, "-i") == 0) {
            ok = parseInt(value, 0, &o->index) && o->index <= 119;
        } else if (strcmp(a, "-P") == 0) {
            ok = o->peerCount < PEER_MAX && parseAddress(value, &o->peers[o->peerCount++]);
        } else if (strcmp(a, "--user-data") == 0) {
            o->userData = value;
            ok = strlen(value) < 256;
        } else if (strcmp(a, "-A") == 0) {
            ok = parseInt(value, 1, &o->announcePeriodMs);
        } else if (strcmp(a, "-L") == 0) {
            ok = parseInt(value, 1, &o->leaseSeconds);
        } else if (strcmp(a, "--rtps-peer") == 0) {
            ok = o->rtpsPeerCount < PEER_MAX &&
                 parseAddress(value, &o->rtpsPeers[o->rtpsPeerCount++]);
        } else if (strcmp(a, "--transport") == 0) {
            o->transports = strcmp(value, "udpv4") == 0         ? PEER_UDPV4
                            : strcmp(value, "udpv6") == 0       ? PEER_UDPV6
                            : strcmp(value, "both") == 0        ? PEER_UDPV4 | PEER_UDPV6
                            : strcmp(value, "udpv4+shmem") == 0 ? PEER_UDPV4 | PEER_SHMEM
                                                                : 0;
            ok = o->transports != 0;
        } else if (strcmp(a, "--group6") == 0) {
            ok = parseAddress(value, &o->group6) &&
                 o->group6.kind == PAVO_TRANSPORT_CLASSID_UDPv6 && o->group6.bytes[0] == 0xFF;
        } else if (strcmp(a, "-R") == 0) {
            ok = parseInt(value, 1, &o->rtpsPeriodMs);
        } else if (strcmp(a, "-n") == 0) {
            ok = parseInt(value, 0, &o->count);
            o->hasCount = 1;
        } else if (strcmp(a, "-s") == 0) {
            ok = parseInt(value, 0, &o->blobSize) && o->blobSize <= PEER_BLOB_MAX;
        } else if (strcmp(a, "-k") == 0) {
            ok = parseInt(value, 1, &o->keys);
            o->hasKeys = 1;
        } else if (strcmp(a, "-p") == 0) {
            ok = parseInt(value, 0, &o->periodMs);
        } else if (strcmp(a, "-m") == 0) {
            ok = parseInt(value, 0, &o->matches);
        } else if (strcmp(a, "-w") == 0) {
            ok = parseInt(value, 0, &o->settleMs);
        } else if (strcmp(a, "-l") == 0) {
            ok = parseInt(value, 0, &o->lingerMs);
        } else if (strcmp(a, "--assert") == 0) {
            o->assertWhat = strncmp(value, "participant:", 12) == 0 ? 1
                            : strncmp(value, "writer:", 7) == 0     ? 2
                                                                    : 0;
            ok = o->assertWhat != 0 && parseInt(strchr(value, ':') + 1, 1, &o->assertMs);
        } else if (strcmp(a, "--lifespan") == 0) {
            ok = parseInt(value, 1, &o->lifespanMs);
        } else if (strcmp(a, "--strength") == 0) {
            ok = parseInt(value, 0, &o->strength);
        } else if (strcmp(a, "--persistence") == 0) {
            ok = parseInt(value, 0, &o->persistenceSec);
        } else if (strcmp(a, "--deadline") == 0) {
            ok = parseInt(value, 1, &o->deadlineMs);
        } else if (strcmp(a, "--redeadline") == 0) {
            ok = parseInt(value, 1, &o->redeadlineMs);
        } else if (strcmp(a, "--restrength") == 0) {
            ok = parseInt(value, 0, &o->restrength);
        } else if (strcmp(a, "--reuser-data") == 0) {
            o->reuserData = value;
            ok = strlen(value) < 256;
        } else if (strcmp(a, "--repartition") == 0) {
            o->repartition = value;
            ok = value[0] != '\0' && strlen(value) < 256;
        } else if (strcmp(a, "-T") == 0) {
            o->topic = value;
            ok = strlen(value) < 256;
        } else if (strcmp(a, "--qos") == 0) {
            ok = PeerQos_parse(value, &o->qos);
        } else if (strcmp(a, "--partition") == 0) {
            o->partition = value;
            ok = value[0] != '\0' && strlen(value) < 256;
        } else if (strcmp(a, "--history-db") == 0) {
            o->historyDatabase = value;
            ok = value[0] != '\0';
        } else if (strcmp(a, "--topic-query") == 0) {
            int above = 0;
            ok = parseInt(value, 0, &above);
            o->topicQueryAbove = value;
        } else if (strcmp(a, "--first") == 0) {
            ok = parseInt(value, 0, &o->firstSeq);
        } else if (strcmp(a, "--liveliness") == 0) {
            const char *lease = strchr(value, ':');
            o->livelinessKind = strncmp(value, "automatic:", 10) == 0 ? 0
                                : strncmp(value, "manual:", 7) == 0   ? 1
                                                                      : -1;
            ok = o->livelinessKind >= 0 && parseInt(lease + 1, 1, &o->livelinessLeaseMs);
        } else if (strcmp(a, "--coherent") == 0) {
            char set[16];
            const char *colon = strchr(value, ':');
            const size_t digits = colon != NULL ? (size_t)(colon - value) : strlen(value);
            ok = digits < sizeof(set) && (colon == NULL || strcmp(colon, ":group") == 0);
            if (ok) {
                memcpy(set, value, digits);
                set[digits] = '\0';
                ok = parseInt(set, 1, &o->coherentSet);
                o->coherentScope = colon != NULL ? 2 : 1;
            }
        } else if (strcmp(a, "--locator-ping") == 0) {
            ok = parseInt(value, 1, &o->locatorPingMs);
        } else if (strcmp(a, "--coalesce") == 0) {
            ok = parseInt(value, 0, &o->coalesceBytes);
        } else if (strcmp(a, "--rcvbuf") == 0) {
            ok = parseInt(value, 0, &o->recvBufferBytes);
        } else if (strcmp(a, "--ifaces") == 0 || strcmp(a, "--deny-ifaces") == 0 ||
                   strcmp(a, "--mcast-ifaces") == 0) {
            const int list = a[2] == 'i' ? 0 : a[2] == 'd' ? 1 : 2;
            ok = parseInterfaceList(argv[i + 1], o->interfaceLists[list],
                                    &o->interfaceListLengths[list]);
        } else if (strcmp(a, "--hb-retries") == 0) {
            ok = strcmp(value, "-1") == 0 ? (o->heartbeatRetries = -1, 1)
                                          : parseInt(value, 1, &o->heartbeatRetries);
        } else if (strcmp(a, "--max-blocking") == 0) {
            ok = parseInt(value, 1, &o->maxBlockingMs);
        } else if (strcmp(a, "--keep-last") == 0) {
            ok = parseInt(value, 1, &o->keepLastDepth);
        } else if (strcmp(a, "--dispose-every") == 0) {
            ok = parseInt(value, 1, &o->disposeEvery);
        } else if (strcmp(a, "--autodispose") == 0) {
            ok = parseInt(value, 0, &o->autodispose) && o->autodispose <= 1;
        } else if (strcmp(a, "--take-delay") == 0) {
            ok = parseInt(value, 0, &o->takeDelayMs);
        } else if (strcmp(a, "--clock") == 0) {
            ok = strcmp(value, "system") == 0 || strcmp(value, "monotonic") == 0;
            o->systemClock = strcmp(value, "system") == 0;
        } else if (strcmp(a, "--take-after") == 0) {
            ok = parseInt(value, 0, &o->takeAfterMs);
        } else if (strcmp(a, "--timestamp-skew") == 0) {
            ok = parseSignedMs(value, &o->timestampSkewMs);
            o->hasTimestampSkew = 1;
        } else if (strcmp(a, "--take-batch") == 0) {
            ok = parseInt(value, 0, &o->takeBatch);
        } else if (strcmp(a, "--max-samples") == 0) {
            ok = parseInt(value, 1, &o->maxSamples);
        } else if (strcmp(a, "--max-per-instance") == 0) {
            ok = parseInt(value, 1, &o->maxSamplesPerInstance);
        } else if (strcmp(a, "--max-instances") == 0) {
            ok = parseInt(value, 1, &o->maxInstances);
        } else if (strcmp(a, "--ping-for") == 0) {
            ok = parseInt(value, 1, &o->pingForMs);
        } else if (strcmp(a, "--filter-class") == 0) {
            o->filterClass = value;
            ok = value[0] != '\0' && strlen(value) < 256;
        } else if (strcmp(a, "--filter") == 0) {
            o->filterExpression = value;
        } else if (strcmp(a, "--filter-param") == 0) {
            ok = o->filterParameterCount < PEER_FILTER_PARAMETER_MAX;
            if (ok) {
                o->filterParameters[o->filterParameterCount++] = value;
            }
        } else if (strcmp(a, "--refilter-param") == 0) {
            ok = o->refilterParameterCount < PEER_FILTER_PARAMETER_MAX;
            if (ok) {
                o->refilterParameters[o->refilterParameterCount++] = value;
            }
        } else if (strcmp(a, "--response-delays") == 0) {
            ok = parseResponseDelays(value, o);
        } else if (strcmp(a, "--flow") == 0) {
            ok = parseFlow(value, o);
        } else if (strcmp(a, "--dispose-keys") == 0) {
            ok = parseInt(value, 1, &o->disposeKeys);
        } else if (strcmp(a, "--unregister-key") == 0) {
            ok = parseInt(value, 0, &o->unregisterKey);
        } else if (strcmp(a, "--xtlive") == 0) {
            /* An extensible type run by the library's interpreter; its
             * topic has a key only when the type has one. */
            ok = PeerXt_select(value);
            o->unkeyed = ok && !PeerXt_keyed();
        } else if (strcmp(a, "--type") == 0) {
            ok = strcmp(value, "sample") == 0 || strcmp(value, "keyedseq") == 0 ||
                 strcmp(value, "keywide") == 0;
            o->type = strcmp(value, "keyedseq") == 0  ? PEER_TYPE_KEYEDSEQ
                      : strcmp(value, "keywide") == 0 ? PEER_TYPE_KEYWIDE
                                                      : PEER_TYPE_SAMPLE;
        } else {
            ok = 0;
        }
        if (!ok) {
            return 0;
        }
        ++i;
    }
    /* The highest port of the participant, its user unicast one, must fit
     * 16 bits: in the last domains not every index has its ports (domain
     * 232 takes indices up to 62). */
    if (7411u + 250u * (uint32_t)o->domain + 2u * (uint32_t)o->index > 65535u) {
        fprintf(stderr, "pavo_peer: index %d of domain %d has ports past 65535\n", o->index,
                o->domain);
        return 0;
    }
    return 1;
}

/* ---- ports and locators ---- */

static uint32_t metatrafficUnicastPort(const struct Options *o, int index) {
    return 7400u + 250u * (uint32_t)o->domain + 10u + 2u * (uint32_t)index;
}
static uint32_t userUnicastPort(const struct Options *o) {
    return 7400u + 250u * (uint32_t)o->domain + 11u + 2u * (uint32_t)o->index;
}
static uint32_t metatrafficMulticastPort(const struct Options *o) {
    return 7400u + 250u * (uint32_t)o->domain;
}
static uint32_t userMulticastPort(const struct Options *o) {
    return 7401u + 250u * (uint32_t)o->domain;
}

static struct MOXNetioLocator ipv4Locator(uint32_t address, uint32_t port) {
    struct MOXNetioLocator l;
    memset(&l, 0, sizeof(l));
    l.kind = PAVO_TRANSPORT_CLASSID_UDPv4;
    l.address.network_ordered_value[12] = (unsigned char)(address >> 24);
    l.address.network_ordered_value[13] = (unsigned char)(address >> 16);
    l.address.network_ordered_value[14] = (unsigned char)(address >> 8);
    l.address.network_ordered_value[15] = (unsigned char)address;
    l.port = port;
    return l;
}

#define LOOPBACK 0x7F000001u
#define DOMAIN_BROADCAST 0xEFFF0001u /* 239.255.0.1 */

static struct MOXNetioLocator addressLocator(const struct PeerAddress *a, uint32_t port) {
    struct MOXNetioLocator l;
    memset(&l, 0, sizeof(l));
    l.kind = a->kind;
    memcpy(l.address.network_ordered_value, a->bytes, sizeof(a->bytes));
    l.port = port;
    return l;
}

static struct MOXNetioLocator ipv6Loopback(uint32_t port) {
    struct PeerAddress a;
    memset(&a, 0, sizeof(a));
    a.kind = PAVO_TRANSPORT_CLASSID_UDPv6;
    a.bytes[15] = 1;
    return addressLocator(&a, port);
}

/* The locators of each transport selected: on loopback (multicast: the
 * domain's group); at most two. */
static int localLocators(const struct Options *o, int multicast, uint32_t port,
                         struct MOXNetioLocator *out) {
    int n = 0;
    if (o->transports & PEER_UDPV4) {
        out[n++] = ipv4Locator(multicast ? DOMAIN_BROADCAST : LOOPBACK, port);
    }
    if (o->transports & PEER_UDPV6) {
        out[n++] = multicast ? addressLocator(&o->group6, port) : ipv6Loopback(port);
    }
    return n;
}

/* --announce-ifaces: a locator on each interface the UDPv4 transport
 * selected, at most max; 0 when it reports none. */
static int interfaceLocators(PAVO_Transport_Plugin *udp, uint32_t port, struct MOXNetioLocator *out,
                             int max) {
    PAVO_Transport_Interface_t interfaces[PRES_LOCATOR_LIST_MAX_COUNT];
    int32_t more = 0;
    int32_t count = 0;
    if (udp == NULL || max > PRES_LOCATOR_LIST_MAX_COUNT ||
        !udp->get_receive_interfaces_cEA(udp, &more, &count, interfaces, max)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        memset(&out[i], 0, sizeof(out[i]));
        out[i].kind = interfaces[i].transport_classid;
        out[i].address = interfaces[i].address;
        out[i].port = port;
    }
    return (int)count;
}

/* The user-data unicast locator of --transport udpv4+shmem: the port's
 * segment on this host (the address is the plugin's, all zero). */
static struct MOXNetioLocator shmemLocator(uint32_t port) {
    struct MOXNetioLocator l;
    memset(&l, 0, sizeof(l));
    l.kind = PAVO_TRANSPORT_CLASSID_SHMEM;
    l.port = port;
    return l;
}

static struct MOXNtpTime milliseconds(int ms) {
    struct MOXNtpTime t;
    t.sec = ms / 1000;
    t.frac = (uint32_t)(((uint64_t)(ms % 1000) << 32) / 1000u);
    return t;
}

/* ---- --builtin-values: distinctive values on every announced policy ----
 * For checks of what another implementation decodes of our announcements:
 * binary user data with zeros (participant 300 octets, writer 1, reader
 * 300), topic data 5 and group data 257 octets, three partitions (one of
 * 200 characters), times at awkward values (1 ns, 999999999 ns, 1.5 s,
 * 2^31-1 s), keep last 7, a durability service, exclusive ownership,
 * source order, group presentation, XCDR2 then XCDR, entity names. */
static unsigned char builtinValuesOctets[300];
static char builtinValuesPartitions[300];

static void builtinValuesFill(void) {
    for (size_t i = 0; i < sizeof(builtinValuesOctets); ++i) {
        builtinValuesOctets[i] = (unsigned char)((i * 7u) % 251u);
    }
    size_t at = (size_t)snprintf(builtinValuesPartitions, sizeof(builtinValuesPartitions),
                                 "values.one,two*,");
    for (int i = 0; i < 200; ++i) {
        builtinValuesPartitions[at++] = (char)('a' + i % 26);
    }
    builtinValuesPartitions[at] = '\0';
}

static struct PRESSequenceOctet builtinValuesSequence(uint32_t length) {
    const struct PRESSequenceOctet s = {length, length, builtinValuesOctets};
    return s;
}

static struct MOXNtpTime builtinValuesTime(int64_t sec, uint32_t ns) {
    struct MOXNtpTime t;
    MOXNtpTime_packFromNanosec(t, sec, ns);
    return t;
}

static void builtinValuesParticipant(struct PRESParticipantProperty *property) {
    builtinValuesFill();
    property->parameter.userDataQosPolicy = builtinValuesSequence(300);
    if (property->participantUserDataMax < 300) {
        property->participantUserDataMax = 300;
    }
    property->maxPartitionCumulativeCharacters = 1024;
    property->topicDataMax = 1024;
    property->parameter.participantName.name = (char *)(uintptr_t) "values participant";
    /* One property sent to remote participants, one kept local. */
    static struct PRESProperty properties[2] = {
        {(char *)(uintptr_t) "values.sent", (char *)(uintptr_t) "value with spaces, = and :", 1},
        {(char *)(uintptr_t) "values.kept", (char *)(uintptr_t) "local only", 0}};
    property->parameter.propertyQosPolicy.properties.maximum = 2;
    property->parameter.propertyQosPolicy.properties.length = 2;
    property->parameter.propertyQosPolicy.properties.properties = properties;
}

/* Room for every value above and for the peers' equivalents. */
static void builtinValuesLimits(struct DISCSimpleEndpointDiscoveryLimits *l) {
    int32_t *const lengths[] = {&l->topicDataMaxLength,
                                &l->publicationGroupDataMaxLength,
                                &l->publicationUserDataMaxLength,
                                &l->subscriptionGroupDataMaxLength,
                                &l->subscriptionUserDataMaxLength,
                                &l->partitionMaxLength};
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i) {
        *lengths[i] = 1024;
    }
}

static void builtinValuesServiceLimits(struct PRESPsServiceResourceProperty *r) {
    r->subscriberGroupDataMaxLength = 1024;
    r->publisherGroupDataMaxLength = 1024;
    r->readerUserDataMaxLength = 1024;
    r->writerUserDataMaxLength = 1024;
    r->topicDataMaxLength = 1024;
}

static void builtinValuesGroups(struct PRESPsWriterGroupProperty *publisher,
                                struct PRESPsReaderGroupProperty *subscriber,
                                struct PRESTopicProperty *topic) {
    const struct PRESPartitionQosPolicy names = {sizeof(builtinValuesPartitions),
                                                 (uint32_t)strlen(builtinValuesPartitions),
                                                 builtinValuesPartitions};
    publisher->partition = names;
    subscriber->partition = names;
    publisher->groupData = builtinValuesSequence(257);
    subscriber->groupData = builtinValuesSequence(257);
    topic->topicData = builtinValuesSequence(5);
    struct PRESPresentationQosPolicy *both[] = {&publisher->presentation.presentation,
                                                &subscriber->presentation.presentation};
    for (int i = 0; i < 2; ++i) {
        both[i]->accessScope = 2;
        both[i]->coherentAccess = 1;
        both[i]->orderedAccess = 1;
    }
}

static void builtinValuesWriter(struct PRESPsSrWriterProperty *w) {
    w->userData = builtinValuesSequence(1);
    w->deadlinePeriod = builtinValuesTime(0, 1);
    w->latencyBudget = builtinValuesTime(1, 500000000);
    w->lifespan = builtinValuesTime(0, 999999999);
    w->liveliness.kind = 2;
    w->liveliness.leaseDuration = builtinValuesTime(1, 500000000);
    w->reliability.maxBlockingTime = builtinValuesTime(0, 1);
    w->durability.kind = 1 /* transient local */;
    w->durabilityService.serviceCleanupDelay = builtinValuesTime(1, 500000000);
    w->durabilityService.history.kind = 0 /* keep last */;
    w->durabilityService.history.depth = 3;
    w->durabilityService.resourceLimits.sampleCount.maximal = 50;
    w->durabilityService.resourceLimits.instanceCount.maximal = 5;
    w->durabilityService.resourceLimits.maxSamplesPerInstance = 10;
    w->ownershipKind = 1;
    w->destinationOrder.kind = 1;
    w->dataRepresentation.length = 2;
    w->dataRepresentation.ids[0] = PEER_QOS_XCDR2;
    w->dataRepresentation.ids[1] = PEER_QOS_XCDR;
    w->publicationName.name = (char *)(uintptr_t) "values writer";
}

static void builtinValuesReader(struct PRESPsSrReaderProperty *r) {
    r->userData = builtinValuesSequence(300);
    r->deadlinePeriod = builtinValuesTime(0, 999999999);
    r->latencyBudget = builtinValuesTime(2147483647, 0);
    r->minimumSeparation = builtinValuesTime(0, 999999999);
    r->liveliness.kind = 1;
    r->liveliness.leaseDuration = builtinValuesTime(2147483647, 0);
    r->reliability.maxBlockingTime = builtinValuesTime(0, 999999999);
    r->durability.kind = 1 /* transient local */;
    r->ownershipKind = 1;
    r->destinationOrder.kind = 1;
    r->dataRepresentation.length = 2;
    r->dataRepresentation.ids[0] = PEER_QOS_XCDR2;
    r->dataRepresentation.ids[1] = PEER_QOS_XCDR;
    r->subscriptionName.name = (char *)(uintptr_t) "values reader";
}

/* --response-delays: the times given (not -1) replace the property's. */
static void setResponseDelay(struct MOXNtpTime *t, int ms) {
    if (ms >= 0) {
        *t = milliseconds(ms);
    }
}
static void readerResponseDelays(const struct Options *o, struct PRESPsReaderProtocolProperty *r) {
    if (o->responseDelaysGiven) {
        setResponseDelay(&r->readerMinDelay, o->responseDelaysMs[0]);
        setResponseDelay(&r->readerMaxDelay, o->responseDelaysMs[1]);
        setResponseDelay(&r->readerDuration2, o->responseDelaysMs[2]);
        setResponseDelay(&r->roundTripTime, o->responseDelaysMs[6]);
    }
}
static void writerResponseDelays(const struct Options *o, struct PRESPsWriterProtocolProperty *w) {
    if (o->responseDelaysGiven) {
        setResponseDelay(&w->protocolMinDelay, o->responseDelaysMs[3]);
        setResponseDelay(&w->protocolMaxDelay, o->responseDelaysMs[4]);
        setResponseDelay(&w->protocolDelay3, o->responseDelaysMs[5]);
    }
}

/* ---- what the peer prints ---- */

static void printPrefix(char out[25], const struct MIGRtpsGuid *guid) {
    snprintf(out, 25, "%08x%08x%08x", guid->hostId, guid->appId, guid->instanceId);
}

/* A removal seen on a receive thread follows the remote participant's own
 * dispose or unregistration; one on any other thread is the lease check. */
static const char *removalCause(void) {
    char name[32] = "";
    if (pthread_getname_np(pthread_self(), name, sizeof(name)) != 0) {
        return "lease";
    }
    const size_t n = strlen(name);
    return n >= 3 && strncmp(name + n - 3, "Evt", 3) == 0 ? "lease" : "disposed";
}

static int watcherRemoteEnabled(DISCEdpListener *listener, DISCEdpHandle *handle,
                                const struct DISCBuiltinTopicParticipantData *data,
                                void *remoteInfo, void *storage, struct REDAWorker *worker) {
    (void)listener, (void)handle, (void)remoteInfo, (void)storage, (void)worker;
    char prefix[25];
    printPrefix(prefix, &data->guid);
    const unsigned vendor = data->parameter != NULL ? data->parameter->vendorId : 0u;
    printf("participant %s vendor %04x discovered\n", prefix, vendor);
    fflush(stdout);
    return 1;
}

static void watcherRemoteDeleted(DISCEdpListener *listener, DISCEdpHandle *handle,
                                 const struct MIGRtpsGuid *guid, int accepted, void *remoteInfo,
                                 void *storage, struct REDAWorker *worker) {
    (void)listener, (void)handle, (void)accepted, (void)remoteInfo, (void)storage, (void)worker;
    if (__atomic_load_n(&g_takingDown, __ATOMIC_ACQUIRE)) {
        return;
    }
    char prefix[25];
    printPrefix(prefix, guid);
    printf("participant %s gone (%s)\n", prefix, removalCause());
    fflush(stdout);
}

/* A remote participant whose announcer lost its liveliness is unregistered
 * rather than removed. */
static void watcherRemoteUnregistered(DISCEdpListener *listener, DISCEdpHandle *handle,
                                      const struct MIGRtpsGuid *guid, int accepted,
                                      int fullyUnregistered, void *remoteInfo, void *storage,
                                      struct REDAWorker *worker) {
    if (fullyUnregistered) {
        watcherRemoteDeleted(listener, handle, guid, accepted, remoteInfo, storage, worker);
    }
}

/* ---- building and taking down ---- */

static struct REDAExclusiveArea *area(struct Peer *p, int level, const char *name) {
    struct REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(p->factory, level, name);
    if (a != NULL) {
        p->areas[p->areaCount++] = a;
    }
    return a;
}

static struct REDAExclusiveArea *groupArea(struct Peer *p, int writer) {
    if (p->groupAreas[writer] == NULL) {
        p->groupAreas[writer] = area(p, writer ? LEVEL_WRITER_GROUP : LEVEL_READER_GROUP,
                                     writer ? "publisher" : "subscriber");
    }
    return p->groupAreas[writer];
}

static void noEvent(void *object, void *param, struct REDAWorker *worker) {
    (void)object, (void)param, (void)worker;
}

static void configuratorStopped(struct MOXNetioConfigurator *configurator, void *param,
                                struct REDAWorker *worker) {
    (void)configurator, (void)worker;
    __atomic_store_n((int *)param, 1, __ATOMIC_RELEASE);
}

static int fail(const char *what) {
    fprintf(stderr, "pavo_peer: cannot create the %s\n", what);
    return 0;
}

/* One UDP transport over loopback, installed with its routes. */
static int installUdp(struct Peer *p, int v6, PAVO_Transport_Plugin **out) {
    PAVO_Transport_UDP_Property udp =
        v6 ? PAVO_TRANSPORT_UDPV6_PROPERTY_DEFAULT : PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    udp.disable_interface_tracking = 1;
    udp.ignore_loopback_interface = 0;
    if (p->options.recvBufferBytes > 0) {
        udp.recv_socket_buffer_size = p->options.recvBufferBytes;
    }
    /* The transport copies the lists. */
    udp.parent.allow_interfaces_list = p->options.interfaceLists[0];
    udp.parent.allow_interfaces_list_length = p->options.interfaceListLengths[0];
    udp.parent.deny_interfaces_list = p->options.interfaceLists[1];
    udp.parent.deny_interfaces_list_length = p->options.interfaceListLengths[1];
    udp.parent.allow_multicast_interfaces_list = p->options.interfaceLists[2];
    udp.parent.allow_multicast_interfaces_list_length = p->options.interfaceListLengths[2];
    PeerIftrack_apply(&udp);
    *out = v6 ? PAVO_Transport_UDPv6_newI(&udp, NULL, NULL, NULL)
              : PAVO_Transport_UDPv4_newI(&udp, NULL, NULL, NULL);
    if (*out == NULL) {
        return fail(v6 ? "UDPv6 transport" : "UDPv4 transport");
    }
    struct MOXNetioAliasList aliases;
    memset(&aliases, 0, sizeof(aliases));
    strcpy(aliases.value, v6 ? "udpv6" : "udpv4");
    struct REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    PAVO_Transport_Address_t any;
    memset(&any, 0, sizeof(any));
    if (!MOXNetioConfigurator_installTransportPlugin(p->configurator, &handle, *out, &aliases, &any,
                                                     p->worker) ||
        !MOXNetioConfigurator_addDestinationRoute(p->configurator, 0, NULL, &handle, NULL,
                                                  p->worker) ||
        !MOXNetioConfigurator_addEntryportRoute(p->configurator, NULL, &handle, p->worker)) {
        return fail(v6 ? "UDPv6 routes" : "UDPv4 routes");
    }
    return 1;
}

/* The shared-memory transport with its default keys, installed with its
 * routes. */
static int installShmem(struct Peer *p) {
    p->shmem = PAVO_Transport_Shmem_newI(&PAVO_TRANSPORT_SHMEM_PROPERTY_DEFAULT, NULL);
    if (p->shmem == NULL) {
        return fail("shared-memory transport");
    }
    struct MOXNetioAliasList aliases;
    memset(&aliases, 0, sizeof(aliases));
    strcpy(aliases.value, "shmem");
    struct REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    PAVO_Transport_Address_t any;
    memset(&any, 0, sizeof(any));
    if (!MOXNetioConfigurator_installTransportPlugin(p->configurator, &handle, p->shmem, &aliases,
                                                     &any, p->worker) ||
        !MOXNetioConfigurator_addDestinationRoute(p->configurator, 0, NULL, &handle, NULL,
                                                  p->worker) ||
        !MOXNetioConfigurator_addEntryportRoute(p->configurator, NULL, &handle, p->worker)) {
        return fail("shared-memory routes");
    }
    return 1;
}

static int buildNetwork(struct Peer *p) {
    p->configuratorListener.onStopped = configuratorStopped;
    p->configuratorListener.param = &p->configuratorStopped;
    p->configurator = MOXNetioConfigurator_new(NULL, p->database->database,
                                               area(p, LEVEL_CONFIGURATOR, "configurator"),
                                               &p->configuratorListener, p->worker);
    if (p->configurator == NULL) {
        return fail("network configurator");
    }
    return (!(p->options.transports & PEER_UDPV4) || installUdp(p, 0, &p->udp)) &&
           (!(p->options.transports & PEER_UDPV6) || installUdp(p, 1, &p->udp6)) &&
           (!(p->options.transports & PEER_SHMEM) || installShmem(p)) &&
           (PeerIftrack_start(p->udp) || fail("interface report thread"));
}

static int buildParticipant(struct Peer *p) {
    const struct Options *o = &p->options;
    p->participantProperty = calloc(1, sizeof(struct PRESParticipantProperty));
    if (p->participantProperty == NULL) {
        return fail("participant property");
    }
    struct PRESParticipantProperty *property = p->participantProperty;
    PRESParticipantProperty_getDefault(property);
    property->passiveFacade = 0;
    property->facadeProperty.guidPrefix[0] = p->guid.hostId;
    property->facadeProperty.guidPrefix[1] = p->guid.appId;
    property->facadeProperty.guidPrefix[2] = p->guid.instanceId;
    memcpy(property->facadeProperty.participantName, "peer", 5);
    property->parameter.domainId = o->domain;
    property->parameter.protocolVersion = 0x0205;
    property->parameter.vendorId = 0x0101;
    /* Announced with our vendor id, a product version below 6 would make
     * our own peers take us for an old release (zero-based fragment
     * numbers in NACK_FRAG among other things): the library's own. */
    property->parameter.productVersion.major = VERS_CORE_VERSION_MAJOR;
    property->parameter.productVersion.minor = VERS_CORE_VERSION_MINOR;
    property->parameter.productVersion.release = VERS_CORE_VERSION_RELEASE;
    property->parameter.productVersion.revision = VERS_CORE_VERSION_REVISION;
    property->parameter.leaseDuration.sec = o->leaseSeconds;
    property->parameter.leaseDuration.frac = 0;
    property->parameter.remoteParticipantPurgeKind = 1;
    property->remoteParticipantCheckPeriod = milliseconds(250);
    /* Room for remote endpoints' partitions (ddsperf puts its ping and
     * pong endpoints in one); without it they cannot be asserted. */
    property->maxPartitionCumulativeCharacters = 256;
    if (o->userData != NULL) {
        const size_t n = strlen(o->userData);
        memcpy(p->userData, o->userData, n);
        property->parameter.userDataQosPolicy.maximum = (uint32_t)sizeof(p->userData);
        property->parameter.userDataQosPolicy.length = (uint32_t)n;
        property->parameter.userDataQosPolicy.buffer = p->userData;
        if (property->participantUserDataMax < (int32_t)n) {
            property->participantUserDataMax = (int32_t)n;
        }
    }
    if (o->builtinValues) {
        builtinValuesParticipant(property);
    }
    p->participant =
        PRESParticipant_new(&p->guid, p->configurator, p->factory, p->database, p->clock, NULL,
                            p->participantEA = area(p, LEVEL_PARTICIPANT, "participant"),
                            area(p, LEVEL_TOPICS, "topics"), area(p, LEVEL_RECORDS, "records"),
                            NULL, NULL, property, NULL, 0, NULL, NULL, NULL, NULL, p->worker);
    if (p->participant == NULL) {
        return fail("participant");
    }
    struct PRESPsServiceProperty service;
    PRESPsServiceProperty_getDefault(&service);
    /* Matched remote writers, the remote participants' announcers among
     * them, are judged every 250 ms, as the participants' leases are. */
    service.resources.readerLeaseCheckPeriodMax = milliseconds(250);
    if (o->builtinValues) {
        builtinValuesServiceLimits(&service.resources);
    }
    service.workerFactory = p->factory;
    service.database = p->database->database;
    service.remoteEndpointRecordEA = p->areas[p->areaCount - 1]; /* the records' area */
    service.exclusiveArea = p->serviceEA = area(p, LEVEL_SERVICE, "service");
    service.semaphoreTableEA = area(p, LEVEL_SEMAPHORES, "semaphores");
    service.participant = p->participant;
    if (o->reports) {
        service.builtinChannelForwarder = PeerReports_forwarder();
    }
    p->service = PRESPsService_new(&service, p->worker);
    if (p->service == NULL) {
        return fail("pub/sub service");
    }
    const char *filterClass = o->filterClass != NULL        ? o->filterClass
                              : o->filterExpression != NULL ? "DDSSQL"
                                                            : NULL;
    if (filterClass != NULL && (o->type != PEER_TYPE_SAMPLE ||
                                !PeerFilter_register(p->participant, filterClass, p->worker))) {
        return fail("filter class");
    }
    return 1;
}

/* Unlimited samples and instances, one sample kept per instance. */
static void builtinLimits(struct PRESResourceLimitsQosPolicy *limits) {
    limits->sampleCount.initial = 16;
    limits->sampleCount.maximal = -1;
    limits->sampleCount.increment = -1;
    limits->instanceCount = limits->sampleCount;
    limits->maxSamplesPerInstance = 1;
}

/* The publication and subscription announcements, exchanged with every
 * participant discovered; the built-in groups share the service's area,
 * as participant discovery's do. */
static int buildEndpointDiscovery(struct Peer *p) {
    struct DISCSimpleEndpointDiscoveryPluginProperty *property = calloc(1, sizeof(*property));
    if (property == NULL) {
        return fail("endpoint discovery property");
    }
    p->endpointProperty = property;
    property->participantGuidPrefix[0] = p->guid.hostId;
    property->participantGuidPrefix[1] = p->guid.appId;
    property->participantGuidPrefix[2] = p->guid.instanceId;
    struct DISCSimpleEndpointDiscoveryLimits *l = &property->limits;
    l->topicDataMaxLength = 256;
    l->publicationGroupDataMaxLength = 256;
    l->publicationUserDataMaxLength = 256;
    l->subscriptionGroupDataMaxLength = 256;
    l->subscriptionUserDataMaxLength = 256;
    l->maxPartitions = 64;
    l->partitionMaxLength = 256;
    l->contentFilterPropertyMaxLength = 256;
    /* Our endpoints announce their type (the TypeCode, and the TypeObject
     * built from it) within the participant's limits, the TypeObject never
     * compressed; received ones are read within the same limits. */
    const struct PRESParticipantProperty *limits = p->participantProperty;
    l->typeCodeMaxLength = limits->typeCodeMaxSerializedLength;
    l->typeObjectMaxSerializedLength = limits->typeObjectMaxSerializedLength;
    l->typeObjectSerializedThreshold = limits->serializedTypeObjectDynamicAllocationThreshold;
    l->typeObjectMaxDeserializedLength = limits->typeObjectMaxDeserializedLength;
    l->typeObjectDeserializedThreshold = limits->deserializedTypeObjectDynamicAllocationThreshold;
    l->typeObjectCompressionThreshold = -1;
    if (p->options.builtinValues) {
        builtinValuesLimits(l);
    }
    struct DISCSimpleEndpointDiscoveryListLimits lists = {32, 1024, 0, 0};
    property->publicationLists = lists;
    property->subscriptionLists = lists;
    PRESPsSrReaderProperty_initialize(&property->publicationReader);
    PRESPsSrReaderProperty_initialize(&property->subscriptionReader);
    PRESPsSrWriterProperty_initialize(&property->publicationWriter);
    PRESPsSrWriterProperty_initialize(&property->subscriptionWriter);
    builtinLimits(&property->publicationReader.resourceLimits);
    builtinLimits(&property->subscriptionReader.resourceLimits);
    builtinLimits(&property->publicationWriter.resourceLimits);
    builtinLimits(&property->subscriptionWriter.resourceLimits);
    property->publicationWriter.vendorId = 0x0101;
    property->subscriptionWriter.vendorId = 0x0101;
    property->publicationReader.vendorId = 0x0101;
    property->subscriptionReader.vendorId = 0x0101;
    PRESPsWriterGroupProperty_getDefault(&property->writerGroup);
    p->endpointPlugin = DISCSimpleEndpointDiscoveryPlugin_new(
        p->participant, p->serviceEA, p->serviceEA, property, p->manager, p->worker);
    if (p->endpointPlugin == NULL) {
        return fail("simple endpoint discovery plugin");
    }
    return 1;
}

/* The two-sample plugin in place of the one-sample one. */
static int buildDiscovery2(struct Peer *p, const struct MOXNetioLocator *peers, int count) {
    const struct Options *o = &p->options;
    struct DISCSimpleParticipantDiscoveryPlugin2Property *property = calloc(1, sizeof(*property));
    if (property == NULL) {
        return fail("two-sample participant discovery property");
    }
    DISCSimpleParticipantDiscoveryPlugin2Property_initialize(property);
    property->base.participantGuid = p->guid;
    property->base.participantGuid.objectId = 0;
    property->base.announcedLeaseDuration.sec = o->leaseSeconds;
    property->base.announcedLeaseDuration.frac = 0;
    property->base.announcementChannelProperty.participantAnnouncementPeriod =
        milliseconds(o->announcePeriodMs);
    if (o->rtpsPeriodMs > 0) {
        property->base.rtpsPeerAnnouncementPeriod = milliseconds(o->rtpsPeriodMs);
    }
    p->plugin2 =
        DISCSimpleParticipantDiscoveryPlugin2_new(NULL, p->participant, p->manager, peers, count,
                                                  p->serviceEA, p->serviceEA, property, p->worker);
    free(property);
    if (p->plugin2 == NULL) {
        return fail("two-sample participant discovery plugin");
    }
    return 1;
}

static int buildDiscovery(struct Peer *p) {
    const struct Options *o = &p->options;
    struct DISCPluginManagerProperty manager = DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT;
    manager.participantGuidPrefix[0] = p->guid.hostId;
    manager.participantGuidPrefix[1] = p->guid.appId;
    manager.participantGuidPrefix[2] = p->guid.instanceId;
    manager.domainId = o->domain;
    /* The watcher and endpoint discovery both hear of every participant. */
    manager.edpRedundancy = -1;
    p->manager =
        DISCPluginManager_new(p->participant, p->database->database,
                              area(p, LEVEL_DISCOVERY, "discovery"), NULL, &manager, p->worker);
    if (p->manager == NULL) {
        return fail("discovery plugin manager");
    }
    memset(&p->watcher, 0, sizeof(p->watcher));
    p->watcher.onAfterRemoteParticipantEnabled = watcherRemoteEnabled;
    p->watcher.onBeforeRemoteParticipantDeleted = watcherRemoteDeleted;
    p->watcher.onBeforeRemoteParticipantUnregistered = watcherRemoteUnregistered;
    p->watcher.data = p;
    if (DISCPluginManager_registerEndpointDiscoveryPlugin(p->manager, &p->watcher, NULL,
                                                          p->worker) == NULL) {
        return fail("participant watcher");
    }
    if (!buildEndpointDiscovery(p)) {
        return 0;
    }

    struct DISCSimpleParticipantDiscoveryPluginProperty property;
    DISCSimpleParticipantDiscoveryPluginProperty_initialize(&property);
    property.base.announceFullParticipantData = 1;
    if (o->builtinValues) {
        property.base.builtinUserDataMaxLength = 1024;
    }
    property.base.participantGuid = p->guid;
    property.base.participantGuid.objectId = 0;
    property.base.announcedLeaseDuration.sec = o->leaseSeconds;
    property.base.announcedLeaseDuration.frac = 0;
    property.base.announcementChannelProperty.participantAnnouncementPeriod =
        milliseconds(o->announcePeriodMs);

    struct MOXNetioLocator peers[PEER_MAX * PEER_INDEX_COUNT + 2];
    int count = 0;
    for (int i = 0; i < o->peerCount; ++i) {
        for (int index = 0; index < PEER_INDEX_COUNT; ++index) {
            peers[count++] = addressLocator(&o->peers[i], metatrafficUnicastPort(o, index));
        }
    }
    if (o->multicast) {
        count += localLocators(o, 1, metatrafficMulticastPort(o), peers + count);
    }
    if (o->spdp2) {
        return buildDiscovery2(p, peers, count);
    }
    p->plugin =
        DISCSimpleParticipantDiscoveryPlugin_new(NULL, p->participant, p->manager, peers, count,
                                                 p->serviceEA, p->serviceEA, &property, p->worker);
    if (p->plugin == NULL) {
        return fail("simple participant discovery plugin");
    }
    return 1;
}

/* RTPS peers get the bootstrap announcement once the participant is enabled;
 * nothing without --rtps-peer. */
static int assertRtpsPeers(struct Peer *p) {
    const struct Options *o = &p->options;
    if (p->plugin2 == NULL || o->rtpsPeerCount == 0) {
        return 1;
    }
    struct MOXNetioLocator peers[PEER_MAX * PEER_INDEX_COUNT];
    int count = 0;
    for (int i = 0; i < o->rtpsPeerCount; ++i) {
        for (int index = 0; index < PEER_INDEX_COUNT; ++index) {
            peers[count++] = addressLocator(&o->rtpsPeers[i], metatrafficUnicastPort(o, index));
        }
    }
    if (!DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(p->plugin2, peers, count,
                                                              p->worker)) {
        return fail("RTPS peers");
    }
    return 1;
}

static int buildLiveliness(struct Peer *p);
static int buildLocatorPing(struct Peer *p);

/* The liveliness channel is enabled with the service and before the
 * discovery endpoints: a remote participant discovered before the channel
 * is registered would never get its liveliness endpoints asserted, and our
 * announcements would lack the channel's built-in endpoints. */
static int enable(struct Peer *p) {
    const struct Options *o = &p->options;
    struct PRESLocatorQosPolicy *unicast = calloc(1, sizeof(*unicast));
    struct PRESLocatorQosPolicy *metatraffic = calloc(1, sizeof(*metatraffic));
    struct PRESLocatorQosPolicy *multicast = calloc(1, sizeof(*multicast));
    int ok = unicast != NULL && metatraffic != NULL && multicast != NULL;
    if (ok) {
        unicast->count = localLocators(o, 0, userUnicastPort(o), unicast->locators);
        if (o->transports & PEER_SHMEM) {
            unicast->locators[0] = shmemLocator(userUnicastPort(o));
            unicast->count = 1;
        }
        metatraffic->count =
            localLocators(o, 0, metatrafficUnicastPort(o, o->index), metatraffic->locators);
        if (ok && o->announceInterfaces) {
            unicast->count = interfaceLocators(p->udp, userUnicastPort(o), unicast->locators,
                                               PRES_LOCATOR_LIST_MAX_COUNT);
            metatraffic->count =
                interfaceLocators(p->udp, metatrafficUnicastPort(o, o->index),
                                  metatraffic->locators, PRES_LOCATOR_LIST_MAX_COUNT);
            ok = unicast->count > 0 && metatraffic->count > 0;
            if (!ok) {
                fprintf(stderr, "pavo_peer: the UDPv4 transport selected no interface\n");
            }
        }
        if (o->multicast) {
            /* One group only: endpoints listen on the first multicast locator
             * alone, and a writer refuses a reader that announces more than
             * one. With both transports, the IPv4 one; announcements still go
             * to both groups. */
            multicast->count =
                localLocators(o, 1, metatrafficMulticastPort(o), multicast->locators) > 0;
        }
        (void)userMulticastPort;
        int32_t autoenable = 0;
        int reason = 0;
        PRESServiceLifecycleFnc enableService =
            (PRESServiceLifecycleFnc)p->service->parent.operations[PRES_SERVICE_SLOT_ENABLE];
        ok = PRESParticipant_enable(p->participant, &autoenable, unicast, metatraffic,
                                    o->multicast ? multicast : NULL, NULL, p->worker) &&
             enableService(&p->service->parent, &reason, p->worker) && buildLiveliness(p) &&
             (!o->reports ||
              PeerReports_create(p->participant, p->service, p->serviceEA, p->worker)) &&
             buildLocatorPing(p) &&
             PRESParticipant_enableAllEntities(p->participant, &reason, p->worker) &&
             PRESParticipant_postEnable(p->participant, p->worker);
    }
    free(unicast);
    free(metatraffic);
    free(multicast);
    if (!ok) {
        return fail("enabled participant");
    }
    return 1;
}

/* The participant's built-in writer and reader of liveliness messages; its
 * groups share the service's area, as discovery's built-in groups do. */
static int buildLiveliness(struct Peer *p) {
    if (p->options.livelinessKind < 0) {
        return 1;
    }
    struct PRESInterParticipantProperty *property = calloc(1, sizeof(*property));
    if (property == NULL) {
        return fail("liveliness channel property");
    }
    PRESPsSrReaderProperty_initialize(&property->readerProperty);
    PRESPsSrWriterProperty_initialize(&property->writerProperty);
    property->readerProperty.vendorId = 0x0101;
    property->writerProperty.vendorId = 0x0101;
    property->reliable = 1;
    property->dataMaxLength = 64;
    p->liveliness =
        PRESInterParticipant_new(p->participant, PRESParticipant_getFacade(p->participant),
                                 p->serviceEA, p->serviceEA, property, p->worker);
    free(property);
    if (p->liveliness == NULL || !PRESInterParticipant_enable(p->liveliness, p->worker)) {
        return fail("liveliness channel");
    }
    return 1;
}

/* The locator ping channel, in the service's area as the liveliness
 * channel; enabled before discovery for the same reason. */
static int buildLocatorPing(struct Peer *p) {
    const int ms = p->options.locatorPingMs;
    if (ms <= 0) {
        return 1;
    }
    struct PRESLocatorPingChannelProperty property;
    memset(&property, 0, sizeof(property));
    property.pingPeriod.sec = ms / 1000;
    property.pingPeriod.frac = (uint32_t)(((uint64_t)(ms % 1000) << 32) / 1000);
    property.checkLocalLocatorsPeriod = property.pingPeriod;
    p->locatorPing =
        PRESLocatorPingChannel_new(p->participant, PRESParticipant_getFacade(p->participant),
                                   p->serviceEA, p->serviceEA, &property, p->worker);
    if (p->locatorPing == NULL || !PRESLocatorPingChannel_enable(p->locatorPing, p->worker)) {
        return fail("locator ping channel");
    }
    return 1;
}

static int build(struct Peer *p) {
    p->factory = REDAWorkerFactory_new(1024);
    if (p->factory == NULL ||
        (p->worker = REDAWorkerFactory_createWorker(p->factory, "main")) == NULL) {
        return fail("worker factory");
    }
    p->clock = p->options.systemClock ? MOXSystemClock_new() : MOXMonotonicClock_new();
    p->timer = MOXEventSmartTimer_new();
    if (p->clock == NULL || p->timer == NULL) {
        return fail("clock");
    }
    p->databaseListener.onStarted = noEvent;
    p->databaseListener.onStopped = noEvent;
    p->database = MOXEventActiveDatabase_new(p->factory, area(p, LEVEL_DATABASE, "database"),
                                             p->timer, &p->databaseListener, NULL, NULL, p->worker);
    if (p->database == NULL) {
        return fail("database");
    }
    return buildNetwork(p) && buildParticipant(p) && buildDiscovery(p) && enable(p) &&
           assertRtpsPeers(p);
}

static void pause10ms(void) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

/* Everything in the reverse order of its making. The manager's shutdown
 * tells the discovery plugin that the local participant goes, and the
 * plugin disposes our announcement. */
static void takeDown(struct Peer *p) {
    int reason = 0;
    __atomic_store_n(&g_takingDown, 1, __ATOMIC_RELEASE);
    if (p->manager != NULL) {
        (void)DISCPluginManager_shutdown(p->manager, p->worker);
    }
    if (p->participant != NULL) {
        (void)PRESParticipant_preShutdown(p->participant, p->worker);
    }
    if (p->endpointPlugin != NULL) {
        (void)DISCSimpleEndpointDiscoveryPlugin_shutdown(p->endpointPlugin);
    }
    if (p->plugin != NULL) {
        (void)DISCSimpleParticipantDiscoveryBasePlugin_shutdown(p->plugin->base, p->worker);
        DISCSimpleParticipantDiscoveryPlugin_delete(p->plugin);
    }
    if (p->plugin2 != NULL) {
        (void)DISCSimpleParticipantDiscoveryBasePlugin_shutdown(p->plugin2->base, p->worker);
        DISCSimpleParticipantDiscoveryPlugin2_delete(p->plugin2);
    }
    if (p->manager != NULL) {
        (void)DISCPluginManager_delete(p->manager, p->worker);
    }
    /* The built-in channels shut down before the wake-up, which reports the
     * entry ports their readers still hold as left behind. Their memory
     * stays until the participant's shutdown has stopped the event thread:
     * the events they posted hold their listeners and still fire, finding
     * nothing to do. */
    if (p->liveliness != NULL) {
        (void)PRESInterParticipant_shutdown(p->liveliness, p->worker);
    }
    if (p->locatorPing != NULL) {
        (void)PRESLocatorPingChannel_shutdown(p->locatorPing, p->worker);
        if (p->participant != NULL) {
            (void)PRESParticipant_setLocatorPingChannel(p->participant, NULL);
        }
    }
    if (p->participant != NULL) {
        PeerReports_destroy(p->participant, p->worker);
    }
    if (p->participant != NULL) {
        (void)PRESParticipant_preShutdownWakeup(p->participant, &reason, p->worker);
    }
    if (p->service != NULL) {
        PRESServiceLifecycleFnc shutdown =
            (PRESServiceLifecycleFnc)p->service->parent.operations[PRES_SERVICE_SLOT_SHUTDOWN];
        PRESServiceDeleteFnc destroy =
            (PRESServiceDeleteFnc)p->service->parent.operations[PRES_SERVICE_SLOT_DELETE];
        (void)shutdown(&p->service->parent, &reason, p->worker);
        (void)PRESParticipant_setService(p->participant, NULL, p->worker);
        destroy(&p->service->parent, p->worker);
    }
    int eventsStopped = 1;
    if (p->participant != NULL) {
        eventsStopped = PRESParticipant_shutdown(p->participant, &reason, p->worker);
    }
    /* A failed shutdown may leave the event thread running: the channels
     * are then left to the process's end. */
    if (eventsStopped) {
        PRESInterParticipant_delete(p->liveliness);
        p->liveliness = NULL;
        PRESLocatorPingChannel_delete(p->locatorPing, p->worker);
        p->locatorPing = NULL;
    }
    if (p->participant != NULL) {
        (void)PRESParticipant_delete(p->participant, &reason, p->worker);
    }
    if (p->endpointPlugin != NULL) {
        DISCSimpleEndpointDiscoveryPlugin_delete(p->endpointPlugin);
    }
    DISCSimpleParticipantDiscoveryPlugin_finalizePlugins();
    DISCSimpleEndpointDiscoveryPlugin_finalizePlugins();
    if (p->configurator != NULL) {
        (void)MOXNetioConfigurator_shutdown(p->configurator, p->worker);
    }
    if (p->database != NULL) {
        /* The clean-up thread finalizes the removed tables, which stops the
         * configurator; the configurator goes before the database. */
        (void)MOXEventActiveDatabase_shutdown(p->database, p->worker);
        for (int i = 0; i < 500 && p->configurator != NULL &&
                        !__atomic_load_n(&p->configuratorStopped, __ATOMIC_ACQUIRE);
             ++i) {
            pause10ms();
        }
    }
    if (p->configurator != NULL) {
        MOXNetioConfigurator_delete(p->configurator, p->worker);
    }
    /* The delete refuses (and logs it) while the clean-up thread still runs:
     * give a loaded machine time to let it end first. */
    for (int i = 0; p->database != NULL && i < 500; ++i) {
        const int32_t state = __atomic_load_n(&p->database->state, __ATOMIC_ACQUIRE);
        if (state != MOX_EVENT_STATE_RUNNING && state != MOX_EVENT_STATE_STOPPING) {
            break;
        }
        pause10ms();
    }
    p->databaseLeft = p->database != NULL;
    for (int i = 0; p->database != NULL && i < 500; ++i) {
        if (MOXEventActiveDatabase_delete(p->database, p->worker)) {
            p->databaseLeft = 0;
            break;
        }
        pause10ms();
    }
    PeerIftrack_stop();
    if (p->udp != NULL) {
        p->udp->delete_cEA(p->udp, NULL);
    }
    if (p->udp6 != NULL) {
        p->udp6->delete_cEA(p->udp6, NULL);
    }
    if (p->shmem != NULL) {
        p->shmem->delete_cEA(p->shmem, NULL);
    }
    free(p->participantProperty);
    free(p->writerProperty);
    free(p->endpointProperty);
    PeerType_deletePlugin(p->typePlugin);
}

static uint32_t randomWord(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint32_t)now.tv_nsec ^ ((uint32_t)now.tv_sec << 12) ^ (uint32_t)getpid() * 2654435761u;
}

/* Counts the reachability records: our locators that remote participants'
 * pings reach, and those they no longer reach. */
static void printReachability(struct Peer *p, int *reachable, int *unreachable) {
    struct PRESLocatorParticipantIterator it;
    memset(&it, 0, sizeof(it));
    if (p->locatorPing == NULL ||
        !PRESLocatorParticipantTable_getIterator(p->participant, &it, p->worker)) {
        return;
    }
    int up = 0;
    int down = 0;
    while (PRESLocatorParticipantTable_getNextLocatorPing(&it)) {
        up += it.readWrite->status == PRES_LOCATOR_PARTICIPANT_STATUS_ACTIVE;
        down += it.readWrite->status == PRES_LOCATOR_PARTICIPANT_STATUS_INACTIVE;
    }
    PRESLocatorParticipantTable_returnIterator(&it);
    if (up != *reachable || down != *unreachable) {
        *reachable = up;
        *unreachable = down;
        printf("locator ping reachable=%d unreachable=%d\n", up, down);
    }
}

/* Runs for -t seconds of the monotonic clock: a step of the wall clock
 * neither ends the run early nor stretches it. */
static int runIdle(struct Peer *p) {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const long endMs = (long)p->options.timeoutSeconds * 1000;
    int reachable = 0;
    int unreachable = 0;
    int suspended = 0;
    for (long elapsedMs = 0; !g_stop && elapsedMs < endMs;) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (p->locatorPing != NULL && p->options.pingForMs > 0 && !suspended &&
            elapsedMs >= p->options.pingForMs) {
            PRESLocatorPingChannel_suspendPingI(p->locatorPing);
            suspended = 1;
            printf("locator ping suspended\n");
        }
        printReachability(p, &reachable, &unreachable);
    }
    return 0;
}

/* ---- pub and sub ---- */

#define KIND_USER_WRITER_KEYED 0x02
#define KIND_USER_READER_KEYED 0x07
#define KIND_USER_WRITER_UNKEYED 0x03
#define KIND_USER_READER_UNKEYED 0x04
#define KIND_USER_TOPIC 0x0A
#define KIND_PUBLISHER 0x08
#define KIND_SUBSCRIBER 0x09
#define HISTORY_KEEP_LAST 0
#define HISTORY_KEEP_ALL 1
#define DURABILITY_VOLATILE 0
#define DURABILITY_TRANSIENT_LOCAL 1
#define DURABILITY_PERSISTENT 3

static double nowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void lingerAsserting(struct Peer *p);

static void pauseMs(int ms) {
    if (ms <= 0) {
        return;
    }
    struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000 * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        /* the rest of it, after a signal (--sigprof) */
    }
}

/* A pause that a stop ends, also one that came before the pause began: a
 * single sleep is cut short only by a signal that lands during it. */
static void pauseUnlessStopped(int ms) {
    for (int left = ms; left > 0 && !g_stop; left -= 50) {
        pauseMs(left < 50 ? left : 50);
    }
}

/* The blob octets a sample of -s SIZE carries: keyedseq's -s counts its
 * fixed octets, as ddsperf's size does. */
static uint32_t blobLength(const struct Options *o) {
    if (o->type == PEER_TYPE_KEYWIDE) {
        return 0; /* keywide has no blob */
    }
    if (o->type == PEER_TYPE_KEYEDSEQ) {
        return o->blobSize > KEYEDSEQ_FIXED_SIZE ? (uint32_t)(o->blobSize - KEYEDSEQ_FIXED_SIZE)
                                                 : 0u;
    }
    return (uint32_t)o->blobSize;
}

static void keepAll(struct PRESHistoryQosPolicy *history,
                    struct PRESResourceLimitsQosPolicy *limits, int32_t maxSamples) {
    history->kind = HISTORY_KEEP_ALL;
    history->depth = 1;
    limits->sampleCount.initial = 64;
    limits->sampleCount.maximal = maxSamples;
    limits->sampleCount.increment = -1;
    limits->instanceCount.initial = 16;
    limits->instanceCount.maximal = -1;
    limits->instanceCount.increment = -1;
    limits->maxSamplesPerInstance = maxSamples;
}

/* --keep-last and the resource limits over the KEEP_ALL defaults (sub's
 * queue, or pub's history). */
static void readerLimits(const struct Options *o, struct PRESHistoryQosPolicy *history,
                         struct PRESResourceLimitsQosPolicy *limits) {
    if (o->keepLastDepth > 0) {
        history->kind = HISTORY_KEEP_LAST;
        history->depth = o->keepLastDepth;
    }
    if (o->maxSamples > 0) {
        limits->sampleCount.maximal = o->maxSamples;
        if (limits->sampleCount.initial > o->maxSamples) {
            limits->sampleCount.initial = o->maxSamples;
        }
        if (limits->maxSamplesPerInstance > o->maxSamples) {
            limits->maxSamplesPerInstance = o->maxSamples;
        }
    }
    if (o->maxSamplesPerInstance > 0) {
        limits->maxSamplesPerInstance = o->maxSamplesPerInstance;
    }
    if (o->maxInstances > 0) {
        limits->instanceCount.maximal = o->maxInstances;
        if (limits->instanceCount.initial > o->maxInstances) {
            limits->instanceCount.initial = o->maxInstances;
        }
    }
}

/* A volatile reliable writer keeps every sample until all readers have it
 * (KEEP_ALL), but no more than about PEER_UNACKED_BYTES of them (what a
 * reader's socket buffer takes at once): once its
 * history is full a write waits, up to the max blocking time, for
 * acknowledgements, so a flat-out publisher is paced by its slowest reader
 * instead of flooding that reader's socket and growing without end. A
 * HEARTBEAT goes with every eighth of the history, so that readers
 * acknowledge well before it is full. A repair answers a NACK with up to
 * four whole samples (never less than the default budget), so that a
 * reader that lost large samples gets more than one back per NACK.
 * A short run whose samples all fit in PEER_RUN_BYTES keeps them all: its
 * burst goes out at once, and a write never waits on a reader's
 * acknowledgement rhythm (on a loaded machine those waits made the last
 * samples of a 20 x 100,000-octet run miss the subscriber's time). */
#define PEER_UNACKED_BYTES (512 * 1024)
#define PEER_RUN_BYTES (4 * 1024 * 1024)
#define PEER_HISTORY_MIN 8
#define PEER_HISTORY_MAX 10000
#define PEER_REPAIR_SAMPLES 4
/* A reader whose socket overflowed asks again only when a HEARTBEAT comes:
 * a periodic one every PEER_HEARTBEAT_MS keeps the repair of a lost burst
 * (of fragments, mostly) within a fraction of a second. */
#define PEER_HEARTBEAT_MS 100
/* ping and pong have one sample in flight, echoed before the next goes, so
 * their history never paces anything: its size only sets how often the
 * reader is asked to acknowledge (every eighth of it). Each of those
 * answers costs the round trip it lands in a datagram both ways and the
 * removal of everything acknowledged on the writer's receive thread; at
 * PEER_UNACKED_BYTES that was one round trip in 60 at 1 KiB, more than the
 * one in a hundred that the 99th percentile reads. The echo's history
 * holds up to PEER_ECHO_BYTES (a thousand 1 KiB samples between two
 * answers). */
#define PEER_ECHO_BYTES (8 * 1024 * 1024)
static void boundedHistory(struct PRESPsSrWriterProperty *w, uint32_t blob, int count,
                           int64_t budget) {
    const int64_t bytes = (int64_t)blob + 64; /* header, key, sequence, text */
    int64_t depth = budget / bytes;
    depth = depth < PEER_HISTORY_MIN   ? PEER_HISTORY_MIN
            : depth > PEER_HISTORY_MAX ? PEER_HISTORY_MAX
                                       : depth;
    if (count > depth && count <= PEER_HISTORY_MAX && (int64_t)count * bytes <= PEER_RUN_BYTES) {
        depth = count;
    }
    keepAll(&w->history, &w->resourceLimits, (int32_t)depth);
    if (w->resourceLimits.sampleCount.initial > depth) {
        w->resourceLimits.sampleCount.initial = (int32_t)depth;
    }
    w->protocol.heartbeatsPerMaxSamples = 8;
    w->protocol.protocolPeriod = milliseconds(PEER_HEARTBEAT_MS);
    const int64_t repair = PEER_REPAIR_SAMPLES * bytes;
    if (repair > w->protocol.protocolWord2) {
        w->protocol.protocolWord2 = repair > INT32_MAX ? INT32_MAX : (int32_t)repair;
    }
}

/* Reliable samples larger than one datagram go out in fragments, which a
 * writer sends only from its publisher's thread, paced by a flow
 * controller. This one does not pace: its tokens are unlimited and never
 * leak, so a job is granted as it is scheduled and the publisher's thread
 * sends it at once. (Leaking them after each refill would hold every job,
 * a repair answering a NACK too, until the next period: one repair round
 * per period caps a writer that is repairing at its repair budget per
 * period.) */
#define SYNCHRONOUS_BLOB_MAX 60000

/* The writer's own properties: back-to-back writes share datagrams of up to
 * bytes octets. The list lives in the peer, as long as the writer. */
static int coalesce(struct Peer *p, struct PRESPsSrWriterProperty *w, int bytes) {
    PRESSequenceProperty_initializeFromBuffer(
        &w->property, 2, sizeof(p->writerPropertySpace) - 2 * sizeof(struct PRESProperty),
        p->writerPropertySpace);
    return PRESPropertyQosPolicy_addIntegerProperty(
        &w->property, "dds.data_writer.protocol.coalesce_max_bytes", bytes);
}
static struct PRESFlowController *asynchronousFlow(struct Peer *p, const struct Options *o) {
    struct PRESFlowControllerProperty property;
    memset(&property, 0, sizeof(property));
    property.schedulingPolicy = PRES_FLOW_CONTROLLER_SCHED_POLICY_EDF;
    property.tokenBucket.isPassive = 0;
    property.tokenBucket.bytesPerToken = o->flowGiven ? o->flow[0] : -1;
    property.tokenBucket.maxTokens = o->flowGiven ? o->flow[3] : -1;
    property.tokenBucket.tokensAddedPerPeriod = o->flowGiven ? o->flow[1] : -1;
    property.tokenBucket.tokensLeakedPerPeriod = o->flowGiven ? o->flow[4] : 0;
    property.tokenBucket.period = milliseconds(o->flowGiven ? o->flow[2] : 1000);
    int reason = 0;
    return PRESParticipant_createFlowController(p->participant, &reason, "peer", 0, &property,
                                                p->worker);
}

static void endpointLiveliness(const struct Options *o, struct PRESLivelinessQosPolicy *l) {
    if (o->livelinessKind >= 0) {
        l->kind = o->livelinessKind;
        l->leaseDuration = milliseconds(o->livelinessLeaseMs);
    }
}

/* The --qos fields of a writer or a reader property, through pointers to
 * the fields the two records share. */
struct EndpointQosFields {
    struct MOXNtpTime *deadline;
    struct MOXNtpTime *latencyBudget;
    struct PRESLivelinessQosPolicy *liveliness;
    int32_t *ownershipKind;
    struct PRESDestinationOrderQosPolicy *destinationOrder;
    struct PRESDataRepresentationQosPolicy *representation;
};

static void applyEndpointQos(const struct PeerQos *q, const struct EndpointQosFields *f) {
    if (q->deadlineMs > 0) {
        *f->deadline = milliseconds(q->deadlineMs);
    }
    if (q->latencyMs > 0) {
        *f->latencyBudget = milliseconds(q->latencyMs);
    }
    if (q->leaseMs > 0) {
        f->liveliness->leaseDuration = milliseconds(q->leaseMs);
    }
    if (q->livelinessKind >= 0) {
        f->liveliness->kind = q->livelinessKind;
    }
    if (q->ownershipKind >= 0) {
        *f->ownershipKind = q->ownershipKind;
    }
    if (q->orderKind >= 0) {
        f->destinationOrder->kind = q->orderKind;
    }
    if (q->representationCount > 0) {
        f->representation->length = q->representationCount;
        for (int i = 0; i < q->representationCount; ++i) {
            f->representation->ids[i] = q->representations[i];
        }
    }
}

static void applyGroupQos(const struct PeerQos *q, struct PRESPresentationQosPolicy *p) {
    if (q->accessScope >= 0) {
        p->accessScope = q->accessScope;
    }
    if (q->coherent >= 0) {
        p->coherentAccess = q->coherent;
    }
    if (q->ordered >= 0) {
        p->orderedAccess = q->ordered;
    }
}

/* The type, the topic, the publisher or subscriber and its one writer or
 * reader, all enabled; the endpoint discovery plugin announces the
 * endpoint. topic NULL: the type's own (or -T); a reader's listener, when
 * given, hears of its data. The type is registered once, for the first
 * endpoint. */
static int buildUserEndpoint(struct Peer *p, int writer, const char *topic,
                             const struct PRESPsReaderListener *listener) {
    const struct Options *o = &p->options;
    const char *typeName = PeerXt_selected() ? PeerXt_typeName() : PeerType_typeName(o->type);
    /* ddsperf's best-effort data goes on a topic of its own. */
    const char *topicName = topic != NULL       ? topic
                            : o->topic != NULL  ? o->topic
                            : PeerXt_selected() ? PeerXt_topicName()
                            : o->type == PEER_TYPE_KEYEDSEQ && !o->reliable
                                ? "DDSPerfUDataKS"
                                : PeerType_topicName(o->type);
    int reason = 0;
    if (p->typePlugin == NULL &&
        ((p->typePlugin =
              PeerXt_selected()
                  ? PeerXt_newPlugin()
                  : PeerType_newPlugin(o->type, writer ? blobLength(o) : PEER_BLOB_MAX)) == NULL ||
         !PRESParticipant_registerType(p->participant, &reason, p->typePlugin, typeName, NULL,
                                       p->worker))) {
        return fail("type");
    }
    struct PRESTopicProperty topicProperty;
    PRESTopicProperty_getDefault(&topicProperty);
    struct PRESPsWriterGroupProperty publisher;
    struct PRESPsReaderGroupProperty subscriber;
    PRESPsWriterGroupProperty_getDefault(&publisher);
    PRESPsReaderGroupProperty_getDefault(&subscriber);
    if (o->builtinValues) {
        builtinValuesGroups(&publisher, &subscriber, &topicProperty);
    }
    p->topic = PRESParticipant_createTopic(p->participant, &reason, NULL, topicName, typeName,
                                           KIND_USER_TOPIC, &topicProperty, NULL, 0, p->worker);
    if (p->topic == NULL ||
        (!PRESTopic_isEnabled(p->topic) && !PRESTopic_enable(p->topic, NULL, p->worker))) {
        return fail("topic");
    }
    publisher.publisherAutoEnable = 0;
    PeerPayload_applyPublisher(&publisher);
    if (writer && o->coherentSet > 0) {
        publisher.presentation.presentation.coherentAccess = 1;
        publisher.presentation.presentation.accessScope = o->coherentScope;
    }
    subscriber.subscriberAutoEnable = 0;
    applyGroupQos(&o->qos, &publisher.presentation.presentation);
    applyGroupQos(&o->qos, &subscriber.presentation.presentation);
    char partition[256];
    if (o->partition != NULL) {
        const struct PRESPartitionQosPolicy named = {sizeof(partition),
                                                     (uint32_t)strlen(o->partition), partition};
        strcpy(partition, o->partition);
        publisher.partition = named;
        subscriber.partition = named;
    }
    /* A filtered reader's subscriber shares the participant's area: attaching
     * the reader to its content-filtered topic enters the reader's record
     * from the participant's tables, while making the reader enters the
     * participant's area from the subscriber's. */
    const int filtered = !writer && listener == NULL && o->filterExpression != NULL;
    p->group = PRESParticipant_createGroup(
        p->participant, &reason, NULL, NULL, writer ? KIND_PUBLISHER : KIND_SUBSCRIBER,
        writer ? (const void *)&publisher : (const void *)&subscriber, NULL, 0,
        filtered ? p->participantEA : groupArea(p, writer), p->worker);
    if (p->group == NULL ||
        !PRESPsService_enableGroup(&p->service->parent, &reason, p->group, p->worker)) {
        return fail(writer ? "publisher" : "subscriber");
    }
    const struct MOXNtpTime maxBlocking =
        milliseconds(o->maxBlockingMs > 0 ? o->maxBlockingMs : 10000);
    const int32_t reliability = o->reliable ? PRES_PS_SERVICE_RELIABILITY_KIND_RELIABLE
                                            : PRES_PS_SERVICE_RELIABILITY_KIND_BEST_EFFORT;
    void *property = NULL;
    if (writer &&
        (o->flowGiven ||
         (o->reliable && (blobLength(o) > SYNCHRONOUS_BLOB_MAX || o->asynchronous))) &&
        (p->flowController = asynchronousFlow(p, o)) == NULL) {
        return fail("flow controller");
    }
    if (writer) {
        struct PRESPsSrWriterProperty *w = calloc(1, sizeof(*w));
        if (w != NULL) {
            PRESPsSrWriterProperty_initialize(w);
            w->reliability.kind = reliability;
            w->reliability.maxBlockingTime = maxBlocking;
            w->durability.kind = o->persistent ? DURABILITY_PERSISTENT
                                 : o->durable  ? DURABILITY_TRANSIENT_LOCAL
                                               : DURABILITY_VOLATILE;
            if (o->historyDatabase != NULL) {
                /* The record copies the name when the writer is made. */
                w->durability.storageSettings.enable = 1;
                w->durability.storageSettings.fileName = (char *)(uintptr_t)o->historyDatabase;
            }
            w->vendorId = 0x0101;
            w->flowController = p->flowController;
            keepAll(&w->history, &w->resourceLimits, -1);
            if (o->reliable && w->durability.kind == DURABILITY_VOLATILE) {
                const int echo = strcmp(o->mode, "ping") == 0 || strcmp(o->mode, "pong") == 0;
                boundedHistory(w, blobLength(o), o->count,
                               echo ? PEER_ECHO_BYTES : PEER_UNACKED_BYTES);
            }
            if (o->heartbeatRetries != 0) {
                w->protocol.protocolCount = o->heartbeatRetries;
            }
            writerResponseDelays(o, &w->protocol);
            PeerRepair_applyWriter(&w->protocol);
            PeerPayload_applyWriter(w);
            if (o->keepLastDepth > 0) {
                w->history.kind = HISTORY_KEEP_LAST;
                w->history.depth = o->keepLastDepth;
                if (w->resourceLimits.sampleCount.maximal >= 0 &&
                    w->resourceLimits.sampleCount.maximal < o->keepLastDepth) {
                    w->resourceLimits.sampleCount.maximal = o->keepLastDepth;
                }
                w->resourceLimits.maxSamplesPerInstance = o->keepLastDepth;
            }
            if (o->maxSamples > 0 || o->maxSamplesPerInstance > 0 || o->maxInstances > 0) {
                readerLimits(o, &w->history, &w->resourceLimits);
                const int32_t most = w->resourceLimits.sampleCount.maximal;
                if (most > 0 && w->protocol.heartbeatsPerMaxSamples > most) {
                    w->protocol.heartbeatsPerMaxSamples = most;
                }
            }
            if (o->autodispose >= 0) {
                w->autodisposeUnregisteredInstances = o->autodispose;
            }
            if (o->deadlineMs > 0) {
                w->deadlinePeriod = milliseconds(o->deadlineMs);
            }
            if (o->lifespanMs > 0) {
                w->lifespan = milliseconds(o->lifespanMs);
            }
            w->changeDetectedWord = o->strength;
            w->changeDetectedPair.value = o->persistenceSec;
            endpointLiveliness(o, &w->liveliness);
            const struct EndpointQosFields fields = {&w->deadlinePeriod,   &w->latencyBudget,
                                                     &w->liveliness,       &w->ownershipKind,
                                                     &w->destinationOrder, &w->dataRepresentation};
            applyEndpointQos(&o->qos, &fields);
            if (o->builtinValues) {
                builtinValuesWriter(w);
            }
            if (o->serveQueries) {
                w->topicQueryDispatch.enable = 1;
                w->topicQueryDispatch.publicationPeriod = milliseconds(10);
                w->topicQueryDispatch.samplesPerPeriod = -1;
            }
            if (strcmp(o->mode, "pub") == 0 && o->coalesceBytes > 0 &&
                !coalesce(p, w, o->coalesceBytes)) {
                free(w);
                w = NULL;
            }
            if (w != NULL) {
                PeerMemstat_applyWriterPurge(w); /* after coalesce, which sets the list */
            }
        }
        property = w;
    } else {
        struct PRESPsSrReaderProperty *r = calloc(1, sizeof(*r));
        if (r != NULL) {
            PRESPsSrReaderProperty_initialize(r);
            r->reliability.kind = reliability;
            r->reliability.maxBlockingTime = maxBlocking;
            r->durability.kind = o->durable ? DURABILITY_TRANSIENT_LOCAL : DURABILITY_VOLATILE;
            r->vendorId = 0x0101;
            keepAll(&r->history, &r->resourceLimits, 100000);
            readerLimits(o, &r->history, &r->resourceLimits);
            PeerPayload_applyReader(r);
            /* A sample in fragments is put together in a buffer of its own
             * size, not in one sized (and zero-filled) for the largest blob. */
            r->readerResourceLimits.fragmentation.words[6] = 1;
            if (g_maxFragmentsPerSample > 0) {
                r->readerResourceLimits.fragmentation.words[5] = g_maxFragmentsPerSample;
            }
            /* Every HEARTBEAT is answered: a writer repairs a long loss in
             * rounds (a repair budget, then a HEARTBEAT), and a round's
             * HEARTBEAT suppressed as too close to the last ACKNACK leaves
             * the repair waiting for the writer's periodic one. */
            r->protocol.readerDuration2 = milliseconds(0);
            /* A sample further ahead of the first missing one than the
             * receive window is dropped and has to be repaired: a window
             * as deep as a writer's history lets a reader that lost a
             * burst keep what follows it, so that only the lost samples
             * are repaired. */
            r->protocol.receiveWindowSize = PEER_HISTORY_MAX;
            readerResponseDelays(o, &r->protocol);
            endpointLiveliness(o, &r->liveliness);
            const struct EndpointQosFields fields = {&r->deadlinePeriod,   &r->latencyBudget,
                                                     &r->liveliness,       &r->ownershipKind,
                                                     &r->destinationOrder, &r->dataRepresentation};
            applyEndpointQos(&o->qos, &fields);
            if (o->qos.minSeparationMs > 0) {
                r->minimumSeparation = milliseconds(o->qos.minSeparationMs);
            }
            if (o->builtinValues) {
                builtinValuesReader(r);
            }
            PeerMemstat_applyReaderPurge(r);
        }
        property = r;
    }
    if (property == NULL) {
        return fail("endpoint property");
    }
    p->endpoint = PRESParticipant_createLocalEndpoint(
        p->participant, &reason, NULL, p->group, p->topic,
        writer ? (o->unkeyed ? KIND_USER_WRITER_UNKEYED : KIND_USER_WRITER_KEYED)
               : (o->unkeyed ? KIND_USER_READER_UNKEYED : KIND_USER_READER_KEYED),
        property, listener, 0, listener != NULL ? (int32_t)PRES_STATUS_DATA_AVAILABLE : 0,
        p->worker);
    if (writer) {
        free(p->writerProperty); /* an earlier life's (--endpoint-lives) */
        p->writerProperty = property;
    } else {
        free(property);
    }
    /* The filter goes on before the reader is enabled, so that its first
     * announcement carries it. */
    if (p->endpoint != NULL && filtered &&
        !PeerFilter_attachReader(p->participant, p->topic, p->endpoint,
                                 o->filterClass != NULL ? o->filterClass : "DDSSQL",
                                 o->filterExpression, o->filterParameters, o->filterParameterCount,
                                 &p->filteredTopic, p->worker)) {
        return fail("content filter");
    }
    if (p->endpoint == NULL ||
        !PRESPsService_enableLocalEndpoint(&p->service->parent, &reason, p->endpoint, p->worker)) {
        return fail(writer ? "writer" : "reader");
    }
    return 1;
}

static void destroyUserEndpoint(struct Peer *p) {
    int reason = 0;
    if (p->endpoint != NULL) {
        (void)PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->group, p->endpoint,
                                                   p->worker);
        p->endpoint = NULL;
    }
    if (p->filteredTopic != NULL) {
        (void)PRESParticipant_destroyContentFilteredTopic(p->participant, &reason, p->filteredTopic,
                                                          p->worker);
        p->filteredTopic = NULL;
    }
    if (p->group != NULL) {
        (void)PRESParticipant_destroyGroup(p->participant, &reason, p->group, p->worker);
        p->group = NULL;
    }
    if (p->topic != NULL) {
        (void)PRESParticipant_destroyTopic(p->participant, &reason, p->topic, p->worker);
        p->topic = NULL;
    }
    /* ping and pong: then the writer, before its flow controller. */
    if (p->echoWriter != NULL) {
        p->topic = p->echoTopic;
        p->group = p->echoGroup;
        p->endpoint = p->echoWriter;
        p->echoTopic = NULL;
        p->echoGroup = NULL;
        p->echoWriter = NULL;
        destroyUserEndpoint(p);
    }
    if (p->flowController != NULL) {
        (void)PRESParticipant_destroyFlowController(p->participant, &reason, p->flowController,
                                                    p->worker);
        p->flowController = NULL;
    }
}

static int currentMatches(struct Peer *p) {
    struct PRESPublicationMatchStatus status;
    memset(&status, 0, sizeof(status));
    return PRESPsWriter_getPublicationMatchStatus(p->endpoint, &status, 0, p->worker)
               ? status.currentCount
               : -1;
}

/* The remote readers our writer refused for their QoS, printed when the
 * count changed. */
static void printIncompatible(struct Peer *p, int32_t *total) {
    PRESOfferedIncompatibleQosStatus status;
    memset(&status, 0, sizeof(status));
    if (PRESPsWriter_getOfferedIncompatibleQosStatus(p->endpoint, &status, 0, p->worker) &&
        status.totalCount != *total) {
        *total = status.totalCount;
        printf("incompatible %d policy %d\n", status.totalCount, status.lastPolicyId);
    }
}

/* The writer's deadline changed at run time, which re-announces it. */
/* --redeadline, --restrength, --reuser-data: one change of the writer. */
static void changeWriter(struct Peer *p, const struct Options *o) {
    static unsigned char userData[256];
    if (o->redeadlineMs > 0) {
        p->writerProperty->deadlinePeriod = milliseconds(o->redeadlineMs);
    }
    if (o->restrength >= 0) {
        p->writerProperty->changeDetectedWord = o->restrength;
    }
    if (o->reuserData != NULL) {
        const size_t n = strlen(o->reuserData);
        memcpy(userData, o->reuserData, n);
        p->writerProperty->userData =
            (struct PRESSequenceOctet){(uint32_t)sizeof(userData), (uint32_t)n, userData};
    }
    int reason = 0;
    const int set = PRESPsService_setLocalEndpointProperty(
        &p->service->parent, &reason, p->endpoint, p->writerProperty, 1, p->worker);
    const char *result = set ? "set" : "refused";
    if (o->redeadlineMs > 0) {
        printf("deadline %d %s\n", o->redeadlineMs, result);
    }
    if (o->restrength >= 0) {
        printf("strength %d %s\n", o->restrength, result);
    }
    if (o->reuserData != NULL) {
        printf("user data %s %s\n", o->reuserData, result);
    }
}

/* --repartition: the publisher into partition name (NULL: its first). */
static void movePublisher(struct Peer *p, const struct Options *o, const char *name) {
    char names[256] = {0};
    unsigned char data[256];
    struct PRESPsWriterGroupProperty group;
    memset(&group, 0, sizeof(group));
    group.partition = (struct PRESPartitionQosPolicy){sizeof(names), 0, names};
    group.groupData = (struct PRESSequenceOctet){sizeof(data), 0, data};
    int set = PRESPsService_getGroupProperty(&p->service->parent, &group, p->group, p->worker);
    if (set) {
        const char *to = name != NULL ? name : (o->partition != NULL ? o->partition : "");
        strcpy(names, to);
        group.partition =
            (struct PRESPartitionQosPolicy){sizeof(names), (uint32_t)strlen(to), names};
        int reason = 0;
        set = PRESPsService_setGroupProperty(&p->service->parent, &reason, p->group, &group,
                                             p->worker);
    }
    printf("partition %s %s\n", name != NULL ? name : "back", set ? "set" : "refused");
}

static void fillSample(const struct Options *o, struct PeerSample *s, uint32_t seq) {
    s->seq = seq;
    s->id = (int32_t)(seq % (uint32_t)o->keys);
    if (o->type != PEER_TYPE_KEYEDSEQ) {
        snprintf(s->text, sizeof(s->text), "pavo #%u", seq);
    } else {
        s->text[0] = '\0';
    }
    /* The pattern repeats every 256 octets: the first 256 are written one
     * by one and then copied over the rest, doubling the run each time (a
     * byte loop over 128 KiB cost the publisher more than its write). */
    const uint32_t length = PeerSizeMix_length(seq, blobLength(o));
    unsigned char *blob = s->blob;
    s->blobLength = length;
    const uint32_t head = length < 256u ? length : 256u;
    /* Eight octets at a time: each octet of the word steps by 8 on its own
     * (no carry into its neighbour), so the bytes are those of the byte
     * loop that finishes the tail. */
    unsigned char first[8];
    for (uint32_t k = 0; k < 8u; ++k) {
        first[k] = (unsigned char)(seq + k);
    }
    uint64_t word;
    memcpy(&word, first, sizeof word);
    const uint64_t high = 0x8080808080808080ull;
    const uint64_t step = 0x0808080808080808ull;
    uint32_t i = 0;
    for (; i + 8u <= head; i += 8u) {
        memcpy(blob + i, &word, sizeof word);
        word = ((word & ~high) + step) ^ (word & high);
    }
    for (; i < head; ++i) {
        blob[i] = (unsigned char)(seq + i);
    }
    for (uint32_t done = head; done < length; done *= 2u) {
        memcpy(blob + done, blob, length - done < done ? length - done : done);
    }
}

/* The writer's snapshot of the compatible readers it discovered, a line of
 * output per line of text. */
static void printSnapshot(struct Peer *p) {
    uint32_t length = 0;
    int rc = PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(NULL, &length, p->endpoint,
                                                                         1, p->worker);
    char *text = rc == PRES_RETURN_OK ? calloc(1, (size_t)length + 1) : NULL;
    if (text != NULL) {
        rc = PRESPsReaderWriter_getRemoteEntityDiscoverySnapshotAsString(text, &length, p->endpoint,
                                                                         1, p->worker);
    }
    if (text == NULL || rc != PRES_RETURN_OK) {
        printf("snapshot: failed (%d)\n", rc);
        free(text);
        return;
    }
    for (char *line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        printf("snapshot: %s\n", line);
    }
    free(text);
}

static void keyHashText(const struct PRESInstanceHandle *handle, char text[33]) {
    for (int i = 0; i < 16; ++i) {
        snprintf(text + 2 * i, 3, "%02x", handle->keyHash[i]);
    }
}

/* The writer's offered deadline misses, printed when their count changed. */
static void printWriterDeadline(struct Peer *p, int32_t *total) {
    struct PRESOfferedDeadlineMissedStatus status;
    memset(&status, 0, sizeof(status));
    if (!PRESPsWriter_getOfferedDeadlineMissedStatus(p->endpoint, &status, 1, p->worker) ||
        status.totalCount == *total) {
        return;
    }
    *total = status.totalCount;
    char text[33];
    keyHashText(&status.lastInstanceHandle, text);
    printf("deadline missed total=%d instance=%s\n", (int)status.totalCount, text);
}

/* Disposes (or unregisters) the instance of the sample's key; 1, or 0 (told). */
static int endInstance(struct Peer *p, const struct PeerSample *sample, int unregister) {
    struct PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    int reason = 0;
    if (PeerPayload_batching()) {
        return PeerPayload_write(p->endpoint, &reason, unregister ? 1 : 2, sample, &params,
                                 p->worker);
    }
    const int ok = unregister ? PRESPsWriter_unregisterInstanceInternal(
                                    p->endpoint, &reason, NULL, sample, NULL, &params, p->worker)
                              : PRESPsWriter_disposeInternal(p->endpoint, &reason, NULL, NULL,
                                                             sample, &params, p->worker);
    if (!ok) {
        fprintf(stderr, "pavo_peer: %s of key %d failed (%d)\n",
                unregister ? "unregister" : "dispose", sample->id, reason);
    }
    return ok;
}

/* After the writes: each key written once more (--rewrite-after-dispose),
 * then unregistered (--unregister-at-end). 1, or 0 when one failed. */
static int endInstances(struct Peer *p, struct PeerSample *sample) {
    const struct Options *o = &p->options;
    int ok = 1;
    for (int k = 0; ok && o->rewriteAfterDispose && k < o->keys; ++k) {
        int reason = 0;
        fillSample(o, sample, (uint32_t)(o->firstSeq + o->count + k));
        ok = PeerPayload_batching()
                 ? PeerPayload_write(p->endpoint, &reason, 0, sample, NULL, p->worker)
                 : PRESPsWriter_writeInternal(p->endpoint, NULL, &reason, -1, NULL, NULL, sample,
                                              NULL, p->worker);
        if (!ok) {
            fprintf(stderr, "pavo_peer: rewrite of key %d failed (%d)\n", sample->id, reason);
        }
    }
    if (ok && o->rewriteAfterDispose) {
        printf("pub: rewrote %d keys\n", o->keys);
    }
    for (int k = 0; ok && o->unregisterAtEnd && k < o->keys; ++k) {
        fillSample(o, sample, (uint32_t)k);
        ok = endInstance(p, sample, 1);
    }
    if (ok && o->unregisterAtEnd) {
        printf("pub: unregistered %d keys\n", o->keys);
    }
    return ok;
}

/* --write-threads N: pub writes its -n samples from N application threads
 * at once on its one writer, each with a worker of its own: thread t writes
 * the seqs of index i % N == t, in order (with -k N, thread t writes key t
 * alone, so a sub's per-key order still holds). The main thread is thread
 * 0. Prints "pub: <n> threads wrote <m> samples" at the end. */
struct WriteThreadsArg {
    struct Peer *p;
    int index;
    int written;
    _Atomic int finished;
    pthread_t thread;
};
static void *writeThreadsRun(void *argument) {
    struct WriteThreadsArg *a = argument;
    struct Peer *p = a->p;
    const struct Options *o = &p->options;
    char name[32];
    snprintf(name, sizeof(name), "write%d", a->index);
    struct REDAWorker *worker = REDAWorkerFactory_createWorker(p->factory, name);
    struct PeerSample sample;
    memset(&sample, 0, sizeof(sample));
    if (worker == NULL || !PeerSample_reserve(&sample, blobLength(o) > 0 ? blobLength(o) : 1u)) {
        fprintf(stderr, "pavo_peer: write thread %d setup failed\n", a->index);
        free(sample.blob);
        atomic_store(&a->finished, 1);
        return NULL;
    }
    for (int i = a->index; i < o->count && !atomic_load(&g_writeThreadsStop); i += g_writeThreads) {
        fillSample(o, &sample, (uint32_t)(o->firstSeq + i));
        int reason = 0;
        if (!PRESPsWriter_writeInternal(p->endpoint, NULL, &reason, -1, NULL, NULL, &sample, NULL,
                                        worker)) {
            fprintf(stderr, "pavo_peer: thread %d write %d failed (%d)\n", a->index, i, reason);
            break;
        }
        ++a->written;
    }
    free(sample.blob);
    atomic_store(&a->finished, 1);
    return NULL;
}
/* Starts threads 1..N-1; NULL without --write-threads. */
static struct WriteThreadsArg *writeThreadsStart(struct Peer *p) {
    if (g_writeThreads <= 1) {
        return NULL;
    }
    struct WriteThreadsArg *args = calloc((size_t)g_writeThreads, sizeof(*args));
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before); /* the threads inherit it */
    for (int t = 1; args != NULL && t < g_writeThreads; ++t) {
        args[t].p = p;
        args[t].index = t;
        if (pthread_create(&args[t].thread, NULL, writeThreadsRun, &args[t]) != 0) {
            args[t].p = NULL;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, NULL);
    return args;
}
/* Joins them; returns what they wrote. */
static int writeThreadsJoin(struct WriteThreadsArg *args) {
    int written = 0;
    for (int t = 1; args != NULL && t < g_writeThreads; ++t) {
        while (args[t].p != NULL && !atomic_load(&args[t].finished)) {
            if (g_stop) {
                atomic_store(&g_writeThreadsStop, 1);
            }
            pauseMs(5);
        }
        if (args[t].p != NULL) {
            pthread_join(args[t].thread, NULL);
            written += args[t].written;
        }
    }
    free(args);
    return written;
}

static int runPub(struct Peer *p) {
    const struct Options *o = &p->options;
    if (!buildUserEndpoint(p, 1, NULL, NULL)) {
        return 2;
    }
    const double end = nowSeconds() + o->timeoutSeconds;
    int matched = currentMatches(p);
    int32_t refused = 0;
    while (!g_stop && matched < o->matches && nowSeconds() < end) {
        PeerChurn_pollWriter(p->endpoint, p->worker);
        PeerMemstat_pollTables(p->database->database, p->worker);
        printIncompatible(p, &refused);
        pauseMs(10);
        matched = currentMatches(p);
    }
    PeerChurn_pollWriter(p->endpoint, p->worker);
    if (matched < o->matches) {
        printIncompatible(p, &refused);
        printf("unmatched\n");
        return 1;
    }
    printf("matched %d\n", matched);
    if (o->snapshot) {
        printSnapshot(p);
    }
    pauseMs(o->settleMs);
    struct PeerSample sample;
    memset(&sample, 0, sizeof(sample));
    if (!PeerSample_reserve(&sample, blobLength(o) > 0 ? blobLength(o) : 1u)) {
        return 2;
    }
    int written = 0;
    long blocked = 0;
    int setsEnded = 0;
    int inSet = 0;
    const double redeadlineAt = nowSeconds() + 1.0;
    int redeadlined = o->redeadlineMs == 0 && o->restrength < 0 && o->reuserData == NULL;
    int repartitioned = o->repartition == NULL ? 2 : 0;
    int32_t missed = 0;
    int disposed = 0;
    struct WriteThreadsArg *writeThreads = writeThreadsStart(p);
    for (int i = 0; i < o->count && !g_stop; ++i) {
        if (g_writeThreads > 1 && i % g_writeThreads != 0) {
            continue; /* --write-threads: another thread's */
        }
        if (!redeadlined && nowSeconds() >= redeadlineAt) {
            changeWriter(p, o);
            redeadlined = 1;
        }
        if (repartitioned < 2 && nowSeconds() >= redeadlineAt + 1.5 * repartitioned) {
            movePublisher(p, o, repartitioned == 0 ? o->repartition : NULL);
            ++repartitioned;
        }
        fillSample(o, &sample, (uint32_t)(o->firstSeq + i));
        int reason = 0;
        if (o->coherentSet > 0 && !inSet) {
            if (!PRESPsWriterGroup_beginCoherentChanges(p->group, &reason, p->worker)) {
                fprintf(stderr, "pavo_peer: begin coherent changes failed (%d)\n", reason);
                break;
            }
            inSet = 1;
        }
        struct PRESWriteParams params;
        struct MOXNtpTime stamp = {0, 0};
        if (o->hasTimestampSkew) {
            PRESWriteParams_initialize(&params);
            (void)p->clock->getTime(p->clock, &stamp);
            const struct MOXNtpTime skew = milliseconds(abs(o->timestampSkewMs));
            if (o->timestampSkewMs >= 0) {
                MOXNtpTime_add(stamp, stamp, skew);
            } else {
                MOXNtpTime_subtract(stamp, stamp, skew);
            }
            params.sourceTimestamp = &stamp;
        }
        if (PeerPayload_batching()
                ? !PeerPayload_write(p->endpoint, &reason, 0, &sample,
                                     o->hasTimestampSkew ? &params : NULL, p->worker)
                : !PRESPsWriter_writeInternal(p->endpoint, NULL, &reason, -1, NULL, NULL, &sample,
                                              o->hasTimestampSkew ? &params : NULL, p->worker)) {
            if (o->retryBlocked && reason == PRES_RETURN_TIMEOUT && !g_stop && nowSeconds() < end) {
                ++blocked;
                --i;
                continue;
            }
            fprintf(stderr, "pavo_peer: write %d failed (%d)\n", i, reason);
            break;
        }
        ++written;
        if (o->disposeEvery > 0 && (i + 1) % o->disposeEvery == 0) {
            if (!endInstance(p, &sample, 0)) {
                break;
            }
            ++disposed;
        }
        if (inSet && ((i + 1) % o->coherentSet == 0 || i + 1 == o->count)) {
            inSet = 0;
            if (!PRESPsWriterGroup_endCoherentChanges(p->group, &reason, p->worker)) {
                fprintf(stderr, "pavo_peer: end coherent changes failed (%d)\n", reason);
                break;
            }
            ++setsEnded;
        }
        if (PeerAckWait_enabled()) {
            PeerAckWait_afterWrite(p->endpoint, written, (uint32_t)(o->firstSeq + i),
                                   i + 1 == o->count, currentMatches(p), p->worker);
        }
        for (int slept = 0; slept < o->periodMs; slept += 5) {
            pauseMs(o->periodMs - slept < 5 ? o->periodMs - slept : 5);
            printWriterDeadline(p, &missed);
        }
        if (o->watch && currentMatches(p) != matched) {
            matched = currentMatches(p);
            printf("matches %d\n", matched);
        }
        PeerChurn_pollWriter(p->endpoint, p->worker);
        PeerMemstat_pollTables(p->database->database, p->worker);
    }
    if (g_writeThreads > 1) {
        const int others = writeThreadsJoin(writeThreads);
        printf("pub: %d threads wrote %d samples\n", g_writeThreads, written + others);
        written += others;
    }
    if (o->disposeKeys > 0 && !g_stop) {
        int disposed = 0;
        for (int key = 0; key < o->keys; key += o->disposeKeys) {
            sample.id = key;
            int reason = 0;
            if (!PRESPsWriter_disposeInternal(p->endpoint, &reason, NULL, NULL, &sample, NULL,
                                              p->worker)) {
                fprintf(stderr, "pavo_peer: dispose of key %d failed (%d)\n", key, reason);
                break;
            }
            ++disposed;
        }
        printf("pub: disposed %d instances\n", disposed);
    }
    if (o->unregisterKey >= 0 && !g_stop) {
        sample.id = o->unregisterKey;
        if (endInstance(p, &sample, 1)) {
            printf("pub: unregistered key %d\n", o->unregisterKey);
        }
    }
    for (int k = 0; o->unregisterKeys && k < o->keys && k < written; ++k) {
        fillSample(o, &sample, (uint32_t)(o->firstSeq + k));
        int reason = 0;
        struct PRESWriteParams params;
        PRESWriteParams_initialize(&params);
        if (!PRESPsWriter_unregisterInstanceInternal(p->endpoint, &reason, NULL, &sample, NULL,
                                                     &params, p->worker)) {
            fprintf(stderr, "pavo_peer: unregister of key %d failed (%d)\n", (int)sample.id,
                    reason);
        }
    }
    if (o->unregisterKeys) {
        printf("pub: unregistered\n");
    }
    const int ended = written == o->count && endInstances(p, &sample);
    free(sample.blob);
    (void)PeerPayload_flush(p->endpoint, p->worker);
    if (o->disposeEvery > 0) {
        printf("pub: disposed %d times\n", disposed);
    }
    int acknowledged = 1;
    /* A writer under a flow controller may still have samples queued: they
     * go out before the writer is withdrawn. */
    if (p->flowController != NULL) {
        const double left = end - nowSeconds();
        const struct MOXNtpTime timeout = milliseconds(left > 1.0 ? (int)(left * 1000.0) : 1000);
        if (PRESPsWriter_waitForAsynchPub(p->endpoint, &timeout, p->worker) != PRES_RETURN_OK) {
            fprintf(stderr, "pavo_peer: the queued samples did not go out in time\n");
            acknowledged = 0;
        }
    }
    /* Nothing acknowledges a best-effort burst: a pause before the writer
     * goes, since its withdrawal reaches a reader on another port and may
     * be handled there before the last samples. */
    if (!o->reliable) {
        pauseMs(o->settleMs);
    }
    if (o->reliable) {
        const double left = end - nowSeconds();
        const struct MOXNtpTime timeout = milliseconds(left > 1.0 ? (int)(left * 1000.0) : 1000);
        acknowledged =
            PRESPsWriter_waitForAcknowledgments(p->endpoint, &timeout, p->worker) == PRES_RETURN_OK;
        if (!acknowledged) {
            fprintf(stderr, "pavo_peer: not every sample was acknowledged in time\n");
        }
    }
    printf("pub: wrote %d samples\n", written);
    const int ackWaitsEnded = PeerAckWait_report();
    if (o->retryBlocked) {
        printf("pub: %ld writes timed out\n", blocked);
    }
    if (o->coherentSet > 0) {
        printf("pub: ended %d coherent sets\n", setsEnded);
    }
    if (o->serveQueries || o->holdWriter) {
        /* The writer serves the topic queries that come while it lingers. */
        lingerAsserting(p);
    }
    PeerChurn_finalWriter(p->endpoint, p->worker);
    int reason = 0;
    (void)PRESParticipant_destroyLocalEndpoint(p->participant, &reason, p->group, p->endpoint,
                                               p->worker);
    p->endpoint = NULL;
    printf("unmatched\n");
    if (!o->serveQueries && !o->holdWriter) {
        pauseUnlessStopped(o->lingerMs);
    }
    return written == o->count && ended && acknowledged && ackWaitsEnded && !inSet ? 0 : 1;
}

/* The linger of a held writer, asserting the participant's or the
 * writer's liveliness every assertMs when --assert asked for it. */
static void lingerAsserting(struct Peer *p) {
    const struct Options *o = &p->options;
    if (o->assertWhat == 0) {
        pauseUnlessStopped(o->lingerMs);
        return;
    }
    /* A stop ends the asserting too, whenever it came. */
    int asserted = 1;
    for (int left = o->lingerMs; left > 0 && !g_stop; left -= o->assertMs) {
        int reason = 0;
        asserted =
            asserted && (o->assertWhat == 1
                             ? PRESParticipant_assertLiveliness(p->participant)
                             : PRESPsWriter_assertLiveliness(p->endpoint, &reason, p->worker)) != 0;
        pauseUnlessStopped(left < o->assertMs ? left : o->assertMs);
    }
    printf("pub: %s liveliness %s\n", o->assertWhat == 1 ? "participant" : "writer",
           asserted ? "asserted" : "refused");
}

/* Per-key previous sequence numbers for keyedseq's order check. */
#define ORDER_SLOTS 4096
struct KeyOrder {
    int used;
    int32_t key;
    uint32_t seq;
};

struct Received {
    long count;
    long bad;
    long outOfOrder;
    long gaps;
    double first;
    double last;
    double octets;
    struct KeyOrder keys[ORDER_SLOTS];
};

static int sampleIntact(const struct Options *o, const struct PeerSample *s) {
    /* The key is checked against -k only when it was given: a subscriber
     * need not know how many keys its publisher spreads over. */
    const int keyOk = !o->hasKeys || s->id == (int32_t)(s->seq % (uint32_t)o->keys);
    if (o->type == PEER_TYPE_KEYEDSEQ) {
        return keyOk;
    }
    char text[PEER_TEXT_MAX];
    char other[PEER_TEXT_MAX];
    snprintf(text, sizeof(text), "pavo #%u", s->seq);
    snprintf(other, sizeof(other), "%s #%u",
             strncmp(s->text, "cyclonedds", 10) == 0 ? "cyclonedds" : "fastdds", s->seq);
    if (!keyOk || (strcmp(s->text, text) != 0 && strcmp(s->text, other) != 0)) {
        return 0;
    }
    const uint32_t length = s->blobLength;
    const uint32_t seq = s->seq;
    const unsigned char *blob = s->blob;
    for (uint32_t i = 0; i < length; ++i) {
        if (blob[i] != (unsigned char)(seq + i)) {
            return 0;
        }
    }
    return 1;
}

/* Per key: a seq must grow past the previous seq of its key, or the sample
 * came out of order (or again). keyedseq's writer spreads consecutive seq
 * over its keys (key seq % keys, as sampleIntact checks), so the next seq of
 * a key is the previous + -k (1 by default: one key, ddsperf's case); one
 * further on is a gap, samples the reader never got (a best-effort reader's
 * losses, a keep-last reader's replaced samples), counted apart. sample's
 * seq are not checked for gaps. */
static void countOrder(const struct Options *o, struct Received *r, const struct PeerSample *s) {
    uint32_t slot = (uint32_t)s->id * 2654435761u % ORDER_SLOTS;
    for (int probe = 0; probe < ORDER_SLOTS; ++probe, slot = (slot + 1u) % ORDER_SLOTS) {
        struct KeyOrder *k = &r->keys[slot];
        if (!k->used) {
            *k = (struct KeyOrder){1, s->id, s->seq};
            return;
        }
        if (k->key == s->id) {
            if (s->seq <= k->seq) {
                ++r->outOfOrder;
            } else if (o->type == PEER_TYPE_KEYEDSEQ && s->seq != k->seq + (uint32_t)o->keys) {
                ++r->gaps;
            }
            k->seq = s->seq;
            return;
        }
    }
}

static void receive(struct Peer *p, struct Received *r, const struct PeerSample *s,
                    const struct PRESSampleInfo *info) {
    const struct Options *o = &p->options;
    const double now = nowSeconds();
    if (r->count == 0) {
        r->first = now;
    }
    r->last = now;
    ++r->count;
    const int ok = sampleIntact(o, s);
    if (!ok) {
        ++r->bad;
    }
    countOrder(o, r, s);
    r->octets += (double)s->blobLength + (o->type == PEER_TYPE_KEYEDSEQ ? KEYEDSEQ_FIXED_SIZE : 8);
    if (!o->quiet && o->sampleWriters) {
        char from[33];
        keyHashText(&info->publicationHandle, from);
        printf("recv id=%d seq=%u text=\"%s\" blob=%u %s from=%s\n", s->id, s->seq, s->text,
               s->blobLength, ok ? "ok" : "BAD", from);
    } else if (!o->quiet) {
        printf("recv id=%d seq=%u text=\"%s\" blob=%u %s\n", s->id, s->seq, s->text, s->blobLength,
               ok ? "ok" : "BAD");
    }
}

/* sub --read-first: how many samples a read without take found (returned
 * at once, left in the queue for the take that follows). */
static int32_t readSamples(struct Peer *p) {
    struct PRESPsReader *reader = (struct PRESPsReader *)(void *)p->endpoint;
    void **data = NULL;
    struct PRESLoanedSampleInfo **infos = NULL;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    const int32_t batch = p->options.takeBatch > 0 ? p->options.takeBatch : -1;
    if (!PRESPsReader_read(reader, &reason, &data, &dataCount, &infos, &count, batch, -1, -1, -1,
                           p->worker)) {
        return 0;
    }
    if (data != NULL || infos != NULL) {
        (void)PRESPsReader_finish(reader, data, infos, count, 0, p->worker);
    }
    return count;
}

/* sub --states: the key of a sample without data, as the reader gives it
 * for the sample's instance; 0 when there is none (an unkeyed topic, an
 * instance the reader no longer holds). The key hash is no key: a wide
 * key's hash is a digest. */
static int keyOfInstance(struct Peer *p, const struct PRESSampleInfo *info, int32_t *id) {
    if (p->options.unkeyed) {
        return 0;
    }
    struct PeerSample key;
    memset(&key, 0, sizeof(key));
    int32_t reason = 0;
    if (!PRESPsReader_getKey((struct PRESPsReader *)(void *)p->endpoint, &reason, &key,
                             &info->instanceHandle, p->worker)) {
        return 0;
    }
    *id = key.id;
    return 1;
}

/* sub --states: one line a sample; a sample without data prints its
 * instance's key, or "-" without one. */
static void printStates(struct Peer *p, const struct PRESSampleInfo *info,
                        const struct PeerSample *s) {
    char id[16] = "-";
    int32_t key = 0;
    if (s != NULL) {
        snprintf(id, sizeof(id), "%d", (int)s->id);
    } else if (keyOfInstance(p, info, &key)) {
        snprintf(id, sizeof(id), "%d", (int)key);
    }
    char seq[16] = "-";
    if (s != NULL) {
        snprintf(seq, sizeof(seq), "%u", s->seq);
    }
    printf("state id=%s valid=%d seq=%s view=%s inst=%s dgen=%d nwgen=%d\n", id,
           info->validData ? 1 : 0, seq, info->viewState == PRES_VIEW_STATE_NEW ? "new" : "not_new",
           info->instanceState == PRES_INSTANCE_STATE_ALIVE                ? "alive"
           : info->instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ? "disposed"
                                                                           : "no_writers",
           (int)info->disposedGenerationCount, (int)info->noWritersGenerationCount);
}

/* Takes what the reader holds (--take-batch samples at most) on worker's
 * thread; 0 when it held nothing. */
static int takeSamples(struct Peer *p, struct Received *r, struct REDAWorker *worker) {
    struct PRESPsReader *reader = (struct PRESPsReader *)(void *)p->endpoint;
    void **data = NULL;
    struct PRESLoanedSampleInfo **infos = NULL;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    const int32_t batch = p->options.takeBatch > 0 ? p->options.takeBatch : -1;
    if (!PRESPsReader_take(reader, &reason, &data, &dataCount, &infos, &count, batch, -1, -1, -1,
                           worker)) {
        return 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const int valid = i < dataCount && infos[i]->info.validData && data[i] != NULL;
        if (p->options.printStates) {
            printStates(p, &infos[i]->info, valid ? (const struct PeerSample *)data[i] : NULL);
        }
        if (valid && p->options.printStamps) {
            const struct PeerSample *s = data[i];
            printf("stamp id=%d seq=%u text=\"%s\" src=%lld.%09u\n", s->id, s->seq, s->text,
                   (long long)infos[i]->info.sourceTimestamp.sec,
                   infos[i]->info.sourceTimestamp.nanosec);
        }
        if (valid) {
            receive(p, r, data[i], &infos[i]->info);
            if (p->options.type == PEER_TYPE_KEYWIDE) {
                char text[33];
                keyHashText(&infos[i]->info.instanceHandle, text);
                const int32_t state = infos[i]->info.instanceState;
                printf("key id=%d instance=%s state=%s\n", ((const struct PeerSample *)data[i])->id,
                       text,
                       state == PRES_INSTANCE_STATE_ALIVE                ? "alive"
                       : state == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED ? "disposed"
                                                                         : "no_writers");
            }
        } else if (infos[i]->info.instanceState != PRES_INSTANCE_STATE_ALIVE) {
            char text[33];
            keyHashText(&infos[i]->info.instanceHandle, text);
            printf("instance %s state=%s\n", text,
                   infos[i]->info.instanceState == PRES_INSTANCE_STATE_NOT_ALIVE_DISPOSED
                       ? "disposed"
                       : "no_writers");
        }
    }
    if (data != NULL || infos != NULL) {
        (void)PRESPsReader_finish(reader, data, infos, count, p->options.retryRejected, worker);
    }
    return count > 0;
}

/* A quiet sub that takes as an application with no pace of its own takes in
 * its reader's data-available listener, on the receive thread that stored
 * the samples: a take loop on the main thread would contend with that thread
 * for the reader at every round. The options that shape the take (its pace,
 * batches, reads, the states and stamps printed, a filter, historical data)
 * keep the main thread's loop. */
struct SubTaker {
    struct PRESPsReaderListener base; /* first: the listener's argument */
    struct Peer *peer;
    pthread_mutex_t mutex;
    struct Received *received; /* NULL once the main thread has the counts */
    long taken;                /* received's count, for the main thread's loop (atomic) */
};

static int takesInListener(const struct Options *o) {
    return o->quiet && o->takeDelayMs == 0 && o->takeBatch == 0 && !o->readFirst &&
           !o->retryRejected && !o->printStates && !o->printStamps && o->takeAfterMs == 0 &&
           o->type != PEER_TYPE_KEYWIDE && o->filterExpression == NULL && !o->durable &&
           o->topicQueryAbove == NULL;
}

/* The sub's listener, on a receive thread; the main thread's loop only
 * waits and polls the statuses meanwhile. */
static void subOnData(void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker) {
    (void)reader;
    struct SubTaker *taker = listener;
    pthread_mutex_lock(&taker->mutex);
    if (taker->received != NULL && takeSamples(taker->peer, taker->received, worker)) {
        __atomic_store_n(&taker->taken, taker->received->count, __ATOMIC_RELAXED);
    }
    pthread_mutex_unlock(&taker->mutex);
}

/* The remote writers matched with our reader, as their GUID handles. */
static void printMatchedWriters(struct Peer *p) {
    struct PRESPsReader *reader = (struct PRESPsReader *)(void *)p->endpoint;
    struct REDACursor *iterator = NULL;
    int count = 0;
    if (!PRESPsReader_beginGetMatchingPsWriters(reader, &iterator, &count, p->worker)) {
        printf("matched writers unknown\n");
        return;
    }
    struct PRESInstanceHandle handle;
    int reason = 0;
    while (PRESPsReader_getNextMatchingPsWriter(reader, &reason, iterator, &handle, p->worker)) {
        char text[33];
        for (int i = 0; i < 16; ++i) {
            snprintf(text + 2 * i, 3, "%02x", handle.keyHash[i]);
        }
        printf("matched writer %s\n", text);
    }
    (void)PRESPsReader_endGetMatchingPsWriters(reader, iterator, p->worker);
}

/* The reader's requested deadline misses, printed when their count changed. */
static void printReaderDeadline(struct Peer *p, int32_t *total) {
    struct PRESPsServiceDeadlineMissedStatus status;
    memset(&status, 0, sizeof(status));
    if (!PRESPsReader_getRequestedDeadlineMissedStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                       &status, 1, p->worker) ||
        status.totalCount == *total) {
        return;
    }
    *total = status.totalCount;
    char text[33];
    keyHashText(&status.lastInstanceHandle, text);
    printf("deadline missed total=%d instance=%s\n", (int)status.totalCount, text);
}

/* The reader's liveliness counts, printed when they changed. */
static void printLiveliness(struct Peer *p, int32_t *alive, int32_t *notAlive) {
    struct PRESLivelinessChangedStatus status;
    memset(&status, 0, sizeof(status));
    if ((p->options.livelinessKind < 0 && p->options.qos.leaseMs <= 0 &&
         p->options.qos.livelinessKind < 0) ||
        !PRESPsReader_getLivelinessChangedStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                 &status, 1, p->worker) ||
        (status.aliveCount == *alive && status.notAliveCount == *notAlive)) {
        return;
    }
    *alive = status.aliveCount;
    *notAlive = status.notAliveCount;
    printf("liveliness alive=%d not_alive=%d\n", (int)*alive, (int)*notAlive);
}

/* The writers our reader refused for their QoS, printed when the count
 * changed. */
static void printRefused(struct Peer *p, int32_t *total) {
    struct PRESPsServiceIncompatibleQosStatus status;
    memset(&status, 0, sizeof(status));
    if (!PRESPsReader_getRequestedIncompatibleQosStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                        &status, 0, p->worker) ||
        status.totalCount == *total) {
        return;
    }
    *total = status.totalCount;
    printf("incompatible %d policy %d\n", (int)status.totalCount, (int)status.lastPolicyId);
}

/* The reader's rejected and lost counts, at the end of a run. */
static void printLossCounts(struct Peer *p, long reads) {
    struct PRESPsReader *reader = (struct PRESPsReader *)(void *)p->endpoint;
    struct PRESPsServiceSampleRejectedStatus rejected;
    struct PRESPsServiceSampleLostStatus lost;
    memset(&rejected, 0, sizeof(rejected));
    memset(&lost, 0, sizeof(lost));
    (void)PRESPsReader_getSampleRejectedStatus(reader, &rejected, 0, p->worker);
    (void)PRESPsReader_getSampleLostStatus(reader, &lost, 0, p->worker);
    printf("sub: rejected %d (last reason %d), lost %d (last reason %d), reads %ld\n",
           (int)rejected.totalCount, (int)rejected.lastReason, (int)lost.totalCount,
           (int)lost.lastReason, reads);
}

/* --refilter-param: the filter's new parameters 1 s after the first match. */
static void refilterReader(struct Peer *p, double *at, int *done) {
    const struct Options *o = &p->options;
    if (*at == 0.0) {
        struct PRESSubscriptionMatchStatus match;
        memset(&match, 0, sizeof(match));
        if (PRESPsReader_getSubscriptionMatchStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                    &match, 0, p->worker) &&
            match.currentCount >= 1) {
            *at = nowSeconds() + 1.0;
        }
        return;
    }
    if (nowSeconds() < *at) {
        return;
    }
    *done = 1;
    const int set = PeerFilter_setParameters(p->filteredTopic, o->refilterParameters,
                                             o->refilterParameterCount, p->worker);
    printf("sub: filter parameters %s\n", set ? "set" : "refused");
    fflush(stdout);
}

/* How often (in pauses of 1 ms) the main thread of a sub that takes in its
 * listener looks at the reader's statuses. */
#define SUB_LISTENER_STATUS_MS 20

static int runSub(struct Peer *p) {
    const struct Options *o = &p->options;
    struct Received *r = calloc(1, sizeof(*r));
    if (r == NULL) {
        return 2;
    }
    /* As long as the reader: an endpoint life's reader keeps it. */
    static struct SubTaker taker = {.mutex = PTHREAD_MUTEX_INITIALIZER};
    const int inListener = takesInListener(o);
    if (inListener) {
        pthread_mutex_lock(&taker.mutex);
        memset(&taker.base, 0, sizeof(taker.base));
        taker.base.onDataAvailable = subOnData;
        taker.peer = p;
        taker.received = r;
        __atomic_store_n(&taker.taken, 0, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&taker.mutex);
    }
    if (!buildUserEndpoint(p, 0, NULL, inListener ? &taker.base : NULL)) {
        free(r);
        return 2;
    }
    const double end = nowSeconds() + o->timeoutSeconds;
    int32_t refused = 0;
    if (o->durable || o->topicQueryAbove != NULL) {
        /* The wait counts the writers matched by then: first a match. */
        struct PRESSubscriptionMatchStatus match;
        memset(&match, 0, sizeof(match));
        while (!g_stop && nowSeconds() < end &&
               PRESPsReader_getSubscriptionMatchStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                       &match, 0, p->worker) &&
               match.currentCount < 1) {
            printRefused(p, &refused);
            pauseMs(1);
        }
    }
    if (o->durable) {
        int reason = 0;
        const struct MOXNtpTime wait = milliseconds(5000);
        if (PRESPsReader_waitForHistoricalData((struct PRESPsReader *)(void *)p->endpoint, &reason,
                                               &wait, p->worker)) {
            printf("historical 1\n");
        } else {
            printf("historical 0 %d\n", reason);
        }
    }
    if (o->topicQueryAbove != NULL &&
        !PeerReports_queryTopic(p->endpoint,
                                o->topic != NULL ? o->topic : PeerType_topicName(o->type),
                                o->topicQueryAbove, p->worker)) {
        free(r);
        return 2;
    }
    pauseMs(o->takeAfterMs);
    int listed = !o->listWriters;
    int32_t alive = 0;
    int32_t notAlive = 0;
    int32_t missed = 0;
    long reads = 0;
    double refilterAt = 0.0; /* 1 s after the first match (0: not matched yet) */
    int refiltered = o->refilterParameterCount == 0 || p->filteredTopic == NULL;
    long count = 0;
    int statusPauses = 0;
    while (!g_stop && nowSeconds() < end && !(o->hasCount && count >= o->count)) {
        if (!refiltered) {
            refilterReader(p, &refilterAt, &refiltered);
        }
        if (inListener) {
            pauseMs(1);
            count = __atomic_load_n(&taker.taken, __ATOMIC_RELAXED);
            /* The receive thread holds the reader's area while it takes in
             * a datagram, and each status call below waits for that area:
             * a wait that the receive thread ends with a wake-up on every
             * datagram until this thread gets in. The statuses are looked
             * at every SUB_LISTENER_STATUS_MS instead of every pause, and
             * on the first samples and the last round as before. */
            const int last = g_stop || nowSeconds() >= end || (o->hasCount && count >= o->count);
            if (++statusPauses < SUB_LISTENER_STATUS_MS && !last && (listed || count == 0)) {
                PeerChurn_pollReader(p->endpoint, p->worker);
                PeerMemstat_pollTables(p->database->database, p->worker);
                continue;
            }
            statusPauses = 0;
        } else {
            if (o->readFirst && readSamples(p) > 0) {
                ++reads;
                pauseMs(o->takeDelayMs);
            }
            if (!takeSamples(p, r, p->worker)) {
                pauseMs(1);
            } else if (!o->readFirst) {
                pauseMs(o->takeDelayMs);
            }
            count = r->count;
        }
        printRefused(p, &refused);
        if (!listed && count > 0) {
            printMatchedWriters(p);
            listed = 1;
        }
        printLiveliness(p, &alive, &notAlive);
        printReaderDeadline(p, &missed);
        PeerChurn_pollReader(p->endpoint, p->worker);
        PeerMemstat_pollTables(p->database->database, p->worker);
    }
    if (inListener) {
        /* The counts are this thread's from here on: the listener takes no
         * more. */
        pthread_mutex_lock(&taker.mutex);
        taker.received = NULL;
        pthread_mutex_unlock(&taker.mutex);
    }
    const double span = r->count > 1 ? r->last - r->first : 0.0;
    const double rate = span > 0.0 ? (double)(r->count - 1) / span : 0.0;
    const double mbits = span > 0.0 ? r->octets * 8.0 / span / 1e6 : 0.0;
    printf("sub: received %ld samples (expected %d), bad %ld, out of order %ld, gaps %ld, %.3f s "
           "first to last: %.0f samples/s, %.2f Mbit/s\n",
           r->count, o->hasCount ? o->count : 0, r->bad, r->outOfOrder, r->gaps, span, rate, mbits);
    printLossCounts(p, reads);
    const int status =
        r->bad == 0 && r->count > 0 && (!o->hasCount || r->count >= o->count) ? 0 : 1;
    free(r);
    if (o->topicQueryAbove != NULL) {
        int32_t reason = 0;
        (void)PRESPsReader_destroyAllTopicQueries((struct PRESPsReader *)(void *)p->endpoint,
                                                  &reason, p->worker);
    }
    pauseMs(o->lingerMs);
    PeerChurn_finalReader(p->endpoint, p->worker);
    return status;
}

/* ---- ping and pong ---- */

#define ECHO_WAIT_S 1.0

/* A reader's listener and what it shares with the main thread. */
struct Echo {
    struct PRESPsReaderListener base; /* first: the listener's argument */
    struct Peer *peer;
    pthread_mutex_t mutex;
    pthread_cond_t arrived;
    /* ping: the round trip under way (sent is 0 until its sample goes out),
     * whether it ended, and whether another may follow it */
    uint32_t awaited;
    int done;
    double sent;
    int running;
    int finished;
    int failed;
    double end;
    /* ping: half round trips (us) so far, those lost, and bad echoes */
    double *halves;
    size_t count;
    size_t capacity;
    long lost;
    long bad;
    /* ping: the samples, one per parity of seq, so that the next round
     * trip's is never the one a write still under way reads */
    struct PeerSample samples[2];
    /* pong */
    long echoed;
};

static void echoTopics(const struct Options *o, char ping[300], char pong[300]) {
    const char *prefix = o->topic != NULL ? o->topic : "Peer";
    snprintf(ping, 300, "%sPing", prefix);
    snprintf(pong, 300, "%sPong", prefix);
}

/* The writer on writeTopic, then the reader on readTopic with echo's
 * listener: the writer exists before the first sample reaches the reader. */
static int buildEcho(struct Peer *p, const char *writeTopic, const char *readTopic,
                     struct Echo *echo) {
    if (!buildUserEndpoint(p, 1, writeTopic, NULL)) {
        return 0;
    }
    p->echoTopic = p->topic;
    p->echoGroup = p->group;
    p->echoWriter = p->endpoint;
    p->topic = NULL;
    p->group = NULL;
    p->endpoint = NULL;
    return buildUserEndpoint(p, 0, readTopic, &echo->base);
}

static int readerMatches(struct Peer *p) {
    struct PRESSubscriptionMatchStatus status;
    memset(&status, 0, sizeof(status));
    return PRESPsReader_getSubscriptionMatchStatus((struct PRESPsReader *)(void *)p->endpoint,
                                                   &status, 0, p->worker)
               ? status.currentCount
               : -1;
}

static int writerMatches(struct Peer *p) {
    struct PRESPublicationMatchStatus status;
    memset(&status, 0, sizeof(status));
    return PRESPsWriter_getPublicationMatchStatus(p->echoWriter, &status, 0, p->worker)
               ? status.currentCount
               : -1;
}

/* pong's listener, on a receive thread: every sample goes straight back. */
static void pongOnData(void *listener, struct PRESLocalEndpoint *reader,
                       struct REDAWorker *worker) {
    struct Echo *echo = listener;
    void **data = NULL;
    struct PRESLoanedSampleInfo **infos = NULL;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    if (!PRESPsReader_take((struct PRESPsReader *)(void *)reader, &reason, &data, &dataCount,
                           &infos, &count, -1, -1, -1, -1, worker)) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        int writeReason = 0;
        if (i < dataCount && infos[i]->info.validData && data[i] != NULL &&
            PRESPsWriter_writeInternal(echo->peer->echoWriter, NULL, &writeReason, -1, NULL, NULL,
                                       data[i], NULL, worker)) {
            __atomic_add_fetch(&echo->echoed, 1, __ATOMIC_RELAXED);
        }
    }
    if (data != NULL || infos != NULL) {
        (void)PRESPsReader_finish((struct PRESPsReader *)(void *)reader, data, infos, count, 0,
                                  worker);
    }
}

/* Whether ping may start a round trip after seq at now (mutex held). */
static int pingMayFollow(const struct Echo *echo, uint32_t seq, double now) {
    const int count = echo->peer->options.count;
    return echo->running && now < echo->end && (count == 0 || seq + 1 < (uint32_t)count);
}

/* Ends the round trip under way without a next one (mutex held). */
static void pingFinish(struct Echo *echo) {
    echo->done = 1;
    echo->finished = 1;
    pthread_cond_signal(&echo->arrived);
}

/* Sends the sample of round trip seq, which the caller made the awaited
 * one (done 0, sent 0), and stamps its start. */
static void pingSend(struct Echo *echo, uint32_t seq, struct REDAWorker *worker) {
    struct PeerSample *sample = &echo->samples[seq & 1u];
    fillSample(&echo->peer->options, sample, seq);
    pthread_mutex_lock(&echo->mutex);
    echo->sent = nowSeconds();
    pthread_mutex_unlock(&echo->mutex);
    int reason = 0;
    if (!PRESPsWriter_writeInternal(echo->peer->echoWriter, NULL, &reason, -1, NULL, NULL, sample,
                                    NULL, worker)) {
        fprintf(stderr, "pavo_peer: ping %u failed (%d)\n", seq, reason);
        pthread_mutex_lock(&echo->mutex);
        echo->failed = 1;
        pingFinish(echo);
        pthread_mutex_unlock(&echo->mutex);
    }
}

/* Records a half round trip (mutex held). */
static void pingRecord(struct Echo *echo, double half) {
    if (echo->count == echo->capacity) {
        const size_t capacity = echo->capacity > 0 ? 2 * echo->capacity : 4096;
        double *more = realloc(echo->halves, capacity * sizeof(*more));
        if (more == NULL) {
            return;
        }
        echo->halves = more;
        echo->capacity = capacity;
    }
    echo->halves[echo->count++] = half;
}

/* ping's listener, on a receive thread: the echo of the round trip under
 * way ends it and starts the next one at once, from this thread, as the
 * main thread would only add a wake-up to every round trip; a late echo of
 * an earlier one is dropped. */
static void pingOnData(void *listener, struct PRESLocalEndpoint *reader,
                       struct REDAWorker *worker) {
    const double now = nowSeconds();
    struct Echo *echo = listener;
    void **data = NULL;
    struct PRESLoanedSampleInfo **infos = NULL;
    int32_t dataCount = 0;
    int32_t count = 0;
    int32_t reason = 0;
    if (!PRESPsReader_take((struct PRESPsReader *)(void *)reader, &reason, &data, &dataCount,
                           &infos, &count, -1, -1, -1, -1, worker)) {
        return;
    }
    int next = 0;
    uint32_t nextSeq = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i >= dataCount || !infos[i]->info.validData || data[i] == NULL) {
            continue;
        }
        const struct PeerSample *s = data[i];
        const int intact = sampleIntact(&echo->peer->options, s);
        pthread_mutex_lock(&echo->mutex);
        if (s->seq == echo->awaited && !echo->done && echo->sent > 0.0) {
            pingRecord(echo, (now - echo->sent) * 1e6 / 2.0);
            PeerRtTrace_record(s->seq, echo->sent, (now - echo->sent) * 1e6 / 2.0);
            echo->bad += intact ? 0 : 1;
            if (pingMayFollow(echo, s->seq, now)) {
                next = 1;
                nextSeq = s->seq + 1;
                echo->awaited = nextSeq;
                echo->sent = 0.0;
            } else {
                pingFinish(echo);
            }
        }
        pthread_mutex_unlock(&echo->mutex);
    }
    if (data != NULL || infos != NULL) {
        (void)PRESPsReader_finish((struct PRESPsReader *)(void *)reader, data, infos, count, 0,
                                  worker);
    }
    if (next) {
        pingSend(echo, nextSeq, worker);
    }
}

static int echoInit(struct Echo *echo, struct Peer *p) {
    memset(echo, 0, sizeof(*echo));
    echo->peer = p;
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) {
        return 0;
    }
    const int ok = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
                   pthread_cond_init(&echo->arrived, &attributes) == 0 &&
                   pthread_mutex_init(&echo->mutex, NULL) == 0;
    pthread_condattr_destroy(&attributes);
    return ok;
}

static int compareDoubles(const void *a, const void *b) {
    const double x = *(const double *)a;
    const double y = *(const double *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* The q-quantile of n sorted values (nearest rank). */
static double quantile(const double *sorted, size_t n, double q) {
    size_t rank = (size_t)(q * (double)n + 0.999999);
    rank = rank < 1 ? 1 : rank > n ? n : rank;
    return sorted[rank - 1];
}

/* One second's line, as ddsperf prints it, of half round trips in us. */
static void printSecond(const struct Options *o, double elapsed, const double *values, size_t n) {
    if (n == 0) {
        return;
    }
    double *sorted = malloc(n * sizeof(*sorted));
    if (sorted == NULL) {
        return;
    }
    memcpy(sorted, values, n * sizeof(*sorted));
    qsort(sorted, n, sizeof(*sorted), compareDoubles);
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sum += sorted[i];
    }
    printf("ping: %.3f s size %d half round trip mean %.3fus min %.3fus 50%% %.3fus 90%% %.3fus "
           "99%% %.3fus max %.3fus cnt %zu\n",
           elapsed, o->blobSize, sum / (double)n, sorted[0], quantile(sorted, n, 0.5),
           quantile(sorted, n, 0.9), quantile(sorted, n, 0.99), sorted[n - 1], n);
    free(sorted);
}

/* An absolute CLOCK_MONOTONIC time for pthread_cond_timedwait. */
static struct timespec monotonicAt(double at) {
    struct timespec t = {(time_t)at, (long)((at - (double)(time_t)at) * 1e9)};
    return t;
}

static int runPing(struct Peer *p) {
    const struct Options *o = &p->options;
    static struct Echo echo;
    char pingTopic[300];
    char pongTopic[300];
    echoTopics(o, pingTopic, pongTopic);
    if (!echoInit(&echo, p)) {
        return 2;
    }
    echo.base.onDataAvailable = pingOnData;
    echo.awaited = UINT32_MAX;
    echo.done = 1;
    if (!buildEcho(p, pingTopic, pongTopic, &echo)) {
        return 2;
    }
    const double end = nowSeconds() + o->timeoutSeconds;
    while (!g_stop && nowSeconds() < end &&
           (writerMatches(p) < o->matches || readerMatches(p) < o->matches)) {
        pauseMs(10);
    }
    if (writerMatches(p) < o->matches || readerMatches(p) < o->matches) {
        printf("unmatched\n");
        return 1;
    }
    printf("matched %d\n", writerMatches(p));
    pauseMs(o->settleMs);
    for (int i = 0; i < 2; ++i) {
        if (!PeerSample_reserve(&echo.samples[i], blobLength(o) > 0 ? blobLength(o) : 1u)) {
            return 2;
        }
    }
    if (!PeerRtTrace_start()) {
        return 2;
    }
    /* The round trips run in the listener, each sent as the previous one's
     * echo arrives; this thread starts the first, gives up on an echo that
     * took ECHO_WAIT_S (and starts the next), prints every second and ends
     * them. */
    const double start = nowSeconds();
    pthread_mutex_lock(&echo.mutex);
    echo.end = end;
    echo.running = start < end;
    echo.awaited = 0;
    echo.done = !echo.running;
    echo.finished = echo.done;
    echo.sent = 0.0;
    pthread_mutex_unlock(&echo.mutex);
    if (start < end) {
        pingSend(&echo, 0, p->worker);
    }
    size_t secondFrom = 0;
    double secondStart = start;
    double *second = NULL;
    size_t secondCapacity = 0;
    pthread_mutex_lock(&echo.mutex);
    for (;;) {
        double now = nowSeconds();
        if (echo.running && (g_stop || now >= end)) {
            echo.running = 0; /* the round trip under way still ends */
        }
        if (!echo.done && echo.sent > 0.0 && now - echo.sent >= ECHO_WAIT_S) {
            ++echo.lost;
            if (pingMayFollow(&echo, echo.awaited, now)) {
                const uint32_t seq = echo.awaited + 1;
                echo.awaited = seq;
                echo.sent = 0.0;
                pthread_mutex_unlock(&echo.mutex);
                pingSend(&echo, seq, p->worker);
                pthread_mutex_lock(&echo.mutex);
            } else {
                pingFinish(&echo);
            }
            continue;
        }
        if (echo.finished || (!echo.running && echo.done)) {
            break;
        }
        if (now - secondStart >= 1.0) {
            const size_t n = echo.count - secondFrom;
            if (n > secondCapacity) {
                double *more = realloc(second, n * sizeof(*more));
                if (more != NULL) {
                    second = more;
                    secondCapacity = n;
                }
            }
            const size_t copied = n <= secondCapacity ? n : 0;
            if (copied > 0) {
                memcpy(second, echo.halves + secondFrom, copied * sizeof(*second));
            }
            secondFrom = echo.count;
            pthread_mutex_unlock(&echo.mutex);
            printSecond(o, now - start, second, copied);
            secondStart = now;
            pthread_mutex_lock(&echo.mutex);
            continue;
        }
        /* Awake at the next second, the end, or when the echo is due; an
         * echo not sent yet is looked at again shortly. */
        double wake = secondStart + 1.0;
        if (echo.running && end < wake) {
            wake = end;
        }
        if (!echo.done) {
            const double due = echo.sent > 0.0 ? echo.sent + ECHO_WAIT_S : now + 0.01;
            wake = due < wake ? due : wake;
        }
        if (g_stop && wake > now + 0.01) {
            wake = now + 0.01;
        }
        const struct timespec deadline = monotonicAt(wake > now ? wake : now);
        (void)pthread_cond_timedwait(&echo.arrived, &echo.mutex, &deadline);
    }
    const size_t n = echo.count;
    const long lost = echo.lost;
    const long bad = echo.bad;
    const int failed = echo.failed;
    pthread_mutex_unlock(&echo.mutex);
    /* The listener writes no more: the halves are this thread's now. */
    double *halves = echo.halves;
    printSecond(o, nowSeconds() - start, halves + secondFrom, n - secondFrom);
    if (n > 0) {
        qsort(halves, n, sizeof(*halves), compareDoubles);
    }
    printf("ping: %zu round trips (expected %d), lost %ld, bad %ld, half round trip 50%% %.3fus "
           "99%% %.3fus\n",
           n, o->count, lost, bad, n > 0 ? quantile(halves, n, 0.5) : 0.0,
           n > 0 ? quantile(halves, n, 0.99) : 0.0);
    free(second);
    if (!PeerRtTrace_write()) {
        fprintf(stderr, "pavo_peer: --rt-trace: the file could not be written\n");
    }
    return !failed && n > 0 && lost == 0 && bad == 0 && (o->count == 0 || n == (size_t)o->count)
               ? 0
               : 1;
}

static int runPong(struct Peer *p) {
    const struct Options *o = &p->options;
    static struct Echo echo;
    char pingTopic[300];
    char pongTopic[300];
    echoTopics(o, pingTopic, pongTopic);
    if (!echoInit(&echo, p)) {
        return 2;
    }
    echo.base.onDataAvailable = pongOnData;
    if (!buildEcho(p, pongTopic, pingTopic, &echo)) {
        return 2;
    }
    const double end = nowSeconds() + o->timeoutSeconds;
    int matched = 0;
    while (!g_stop && nowSeconds() < end &&
           !(o->hasCount && __atomic_load_n(&echo.echoed, __ATOMIC_RELAXED) >= o->count)) {
        const int current = readerMatches(p);
        if (!matched && current >= o->matches) {
            printf("matched %d\n", current);
            matched = 1;
        } else if (matched && current == 0) {
            break; /* its ping went */
        }
        /* Once matched, a look every 100 ms: this thread shares the CPU of
         * the round trips it echoes (the latency runs pin both ends to
         * one), and each of its wakes holds up the one under way. */
        pauseMs(matched ? 100 : 10);
    }
    const long echoed = __atomic_load_n(&echo.echoed, __ATOMIC_RELAXED);
    printf("pong: echoed %ld samples\n", echoed);
    return echoed > 0 && (!o->hasCount || echoed >= o->count) ? 0 : 1;
}

/* --cycles: what takeDown leaves to the process's end (the worker
 * factory, its areas, the clock and the timer) goes too, so that a life
 * leaves nothing behind. The factory goes first: after a failed shutdown
 * its workers still hold cursors on tables that were not deleted, and
 * their release enters the tables' areas. */
static void cyclesDropProcessObjects(struct Peer *p) {
    /* A database whose delete was refused still runs its clean-up thread
     * on these: they stay for the process's end. */
    if (p->databaseLeft) {
        return;
    }
    if (p->factory != NULL) {
        REDAWorkerFactory_delete(p->factory);
        p->factory = NULL;
    }
    for (int i = p->areaCount - 1; i >= 0; --i) {
        REDAWorkerFactory_destroyExclusiveArea(NULL, p->areas[i]);
    }
    p->areaCount = 0;
    if (p->timer != NULL) {
        MOXEventSmartTimer_delete(p->timer);
    }
    if (p->clock != NULL) {
        if (p->options.systemClock) {
            MOXSystemClock_delete(p->clock);
        } else {
            MOXMonotonicClock_delete(p->clock);
        }
    }
}

/* --cycles: the next life starts from the options alone, as a participant
 * of a new GUID prefix. */
static void cyclesRenew(struct Peer *p) {
    const struct Options options = p->options;
    const struct MIGRtpsGuid guid = p->guid;
    memset(p, 0, sizeof(*p));
    p->options = options;
    p->guid = guid;
    p->guid.instanceId = randomWord();
    g_stop = 0;
    __atomic_store_n(&g_takingDown, 0, __ATOMIC_RELEASE);
}

int main(int argc, char **argv) {
    static struct Peer peer;
    if (!parseOptions(argc, argv, &peer.options) ||
        (strcmp(peer.options.mode, "idle") != 0 && strcmp(peer.options.mode, "pub") != 0 &&
         strcmp(peer.options.mode, "sub") != 0 && strcmp(peer.options.mode, "ping") != 0 &&
         strcmp(peer.options.mode, "pong") != 0)) {
        usage();
        return 1;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    if (!PeerMemstat_start() || !PeerCycles_start() || !PeerSignals_start()) {
        return 2;
    }
    /* The database history loads and unloads the ODBC driver manager, whose
     * own memory is reachable only from its globals: kept loaded for the
     * process, a leak check does not count that memory as lost. */
    if (peer.options.historyDatabase != NULL && dlopen("libodbc.so.2", RTLD_NOW) == NULL) {
        (void)dlopen("libodbc.so", RTLD_NOW);
    }
    peer.guid.hostId = 0x7F000001u;
    peer.guid.appId = (uint32_t)getpid();
    peer.guid.instanceId = randomWord();
    peer.guid.objectId = 0x000001C1u;
    setvbuf(stdout, NULL, _IOLBF, 0);
    /* PAVO_PEER_LOG: the instrumentation mask of every module, for a look
     * at what the library does. */
    const char *logMask = getenv("PAVO_PEER_LOG");
    if (logMask != NULL) {
        DISCLog_setDependencyInstrumentationMask((uint32_t)strtoul(logMask, NULL, 0));
    }
    int status = 2;
    signal(SIGUSR1, onSignal);
    for (int cycle = 0; cycle < PeerCycles_count() && !g_stopAll; ++cycle) {
        if (cycle > 0) {
            cyclesRenew(&peer);
        }
        PeerCycles_beginLife(pthread_self());
        status = 2;
        char prefix[25];
        printPrefix(prefix, &peer.guid);
        if (build(&peer)) {
            printf("local participant %s\n", prefix);
            const char *mode = peer.options.mode;
            const int endpointMode = strcmp(mode, "pub") == 0 || strcmp(mode, "sub") == 0;
            /* --endpoint-lives: the endpoint comes and goes in this one participant. */
            for (int life = 0; endpointMode && life < PeerChurn_lives() && !g_stop; ++life) {
                PeerChurn_beginLife();
                const int lived = strcmp(mode, "pub") == 0 ? runPub(&peer) : runSub(&peer);
                destroyUserEndpoint(&peer);
                PeerMemstat_lifeTables(life + 1, peer.database->database, peer.worker);
                status = PeerChurn_endLife(life, lived);
            }
            if (!endpointMode) {
                status = strcmp(mode, "ping") == 0   ? runPing(&peer)
                         : strcmp(mode, "pong") == 0 ? runPong(&peer)
                                                     : runIdle(&peer);
            }
            destroyUserEndpoint(&peer);
            PeerCycles_markEndpointsDown();
        }
        takeDown(&peer);
        PeerCycles_markDown();
        if (PeerCycles_enabled()) {
            cyclesDropProcessObjects(&peer);
        }
        PeerCycles_endLife(cycle, prefix, status);
    }
    PeerSignals_stop();
    PeerMemstat_stop();
    return status;
}
