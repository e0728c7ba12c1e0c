/* A live participant for checks against other RTPS implementations: it
 * builds a participant over UDPv4 on loopback with the simple participant
 * discovery plugin, and prints what it discovers.
 *
 *   pavo_peer idle [-t SECONDS] [-d DOMAIN] [-i INDEX] [-P PEER_IPV4]...
 *                  [--mcast] [--user-data TEXT] [-A ANNOUNCE_PERIOD_MS]
 *                  [-L LEASE_S]
 *
 * Output lines:
 *   participant <prefix> vendor <vvvv> discovered
 *   participant <prefix> gone (disposed|lease)
 * Exit status 0, 1 on a bad command line, 2 on a setup failure. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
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
#include "transport/transport_udp.h"
#include "transport/transport_udpv4.h"

#define PEER_MAX 64
#define PEER_INDEX_COUNT 10

struct Options {
    const char *mode;
    int timeoutSeconds;
    int domain;
    int index;
    uint32_t peers[PEER_MAX]; /* host order */
    int peerCount;
    int multicast;
    const char *userData;
    int announcePeriodMs;
    int leaseSeconds;
};

/* Exclusive area levels: an area is entered only inside those of lower
 * levels. The service's area is held while a group's record is made, so user
 * groups rank above it. The built-in groups of participant discovery share the
 * service's own area: a received announcement is handled inside the built-in
 * subscriber's area and from there enters the service's tables and the
 * built-in publisher's area, which with one area only count up. */
enum {
    LEVEL_SERVICE = 22,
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
    struct REDAExclusiveArea *areas[10];
    int areaCount;
    struct REDAExclusiveArea *serviceEA;
    struct MOXClock *clock;
    struct MOXEventTimer *timer;
    struct MOXEventActiveObjectListener databaseListener;
    struct MOXEventActiveDatabase *database;
    struct MOXNetioConfiguratorStoppedListener configuratorListener;
    struct MOXNetioConfigurator *configurator;
    int configuratorStopped;
    PAVO_Transport_Plugin *udp;
    struct MIGRtpsGuid guid;
    struct PRESParticipantProperty *participantProperty;
    struct PRESParticipant *participant;
    struct PRESPsService *service;
    struct DISCPluginManager *manager;
    struct DISCSimpleParticipantDiscoveryPlugin *plugin;
    struct DISCEndpointDiscoveryPDFListener watcher;
    unsigned char userData[256];
};

static volatile sig_atomic_t g_stop = 0;
/* Set before the take-down: our own removal of what we knew is no news. */
static int g_takingDown = 0;

static void onSignal(int signal) {
    (void)signal;
    g_stop = 1;
}

static void usage(void) {
    fprintf(stderr, "usage: pavo_peer idle [-t SECONDS] [-d DOMAIN] [-i INDEX] "
                    "[-P PEER_IPV4]... [--mcast] [--user-data TEXT] [-A ANNOUNCE_PERIOD_MS] "
                    "[-L LEASE_S]\n");
}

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

static int parseOptions(int argc, char **argv, struct Options *o) {
    memset(o, 0, sizeof(*o));
    o->timeoutSeconds = 10;
    o->index = 5;
    o->leaseSeconds = 180;
    o->announcePeriodMs = 3000;
    if (argc < 2) {
        return 0;
    }
    o->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const char *a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : NULL;
        int ok = 1;
        if (strcmp(a, "--mcast") == 0) {
            o->multicast = 1;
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
            struct in_addr address;
            ok = o->peerCount < PEER_MAX && inet_pton(AF_INET, value, &address) == 1;
            if (ok) {
                o->peers[o->peerCount++] = ntohl(address.s_addr);
            }
        } else if (strcmp(a, "--user-data") == 0) {
            o->userData = value;
            ok = strlen(value) < 256;
        } else if (strcmp(a, "-A") == 0) {
            ok = parseInt(value, 1, &o->announcePeriodMs);
        } else if (strcmp(a, "-L") == 0) {
            ok = parseInt(value, 1, &o->leaseSeconds);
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

static struct MOXNtpTime milliseconds(int ms) {
    struct MOXNtpTime t;
    t.sec = ms / 1000;
    t.frac = (uint32_t)(((uint64_t)(ms % 1000) << 32) / 1000u);
    return t;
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

/* ---- building and taking down ---- */

static struct REDAExclusiveArea *area(struct Peer *p, int level, const char *name) {
    struct REDAExclusiveArea *a = REDAWorkerFactory_createExclusiveAreaEx(p->factory, level, name);
    if (a != NULL) {
        p->areas[p->areaCount++] = a;
    }
    return a;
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

static int buildNetwork(struct Peer *p) {
    p->configuratorListener.onStopped = configuratorStopped;
    p->configuratorListener.param = &p->configuratorStopped;
    p->configurator = MOXNetioConfigurator_new(NULL, p->database->database,
                                               area(p, LEVEL_CONFIGURATOR, "configurator"),
                                               &p->configuratorListener, p->worker);
    if (p->configurator == NULL) {
        return fail("network configurator");
    }
    PAVO_Transport_UDP_Property udp = PAVO_TRANSPORT_UDPV4_PROPERTY_DEFAULT;
    udp.disable_interface_tracking = 1;
    udp.ignore_loopback_interface = 0;
    p->udp = PAVO_Transport_UDPv4_newI(&udp, NULL, NULL, NULL);
    if (p->udp == NULL) {
        return fail("UDPv4 transport");
    }
    struct MOXNetioAliasList aliases;
    memset(&aliases, 0, sizeof(aliases));
    strcpy(aliases.value, "udpv4");
    struct REDAWeakReference handle = REDA_WEAK_REFERENCE_INVALID;
    PAVO_Transport_Address_t any;
    memset(&any, 0, sizeof(any));
    if (!MOXNetioConfigurator_installTransportPlugin(p->configurator, &handle, p->udp, &aliases,
                                                     &any, p->worker) ||
        !MOXNetioConfigurator_addDestinationRoute(p->configurator, 0, NULL, &handle, NULL,
                                                  p->worker) ||
        !MOXNetioConfigurator_addEntryportRoute(p->configurator, NULL, &handle, p->worker)) {
        return fail("UDPv4 routes");
    }
    return 1;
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
    property->parameter.leaseDuration.sec = o->leaseSeconds;
    property->parameter.leaseDuration.frac = 0;
    property->parameter.remoteParticipantPurgeKind = 1;
    property->remoteParticipantCheckPeriod = milliseconds(250);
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
    p->participant =
        PRESParticipant_new(&p->guid, p->configurator, p->factory, p->database, p->clock, NULL,
                            area(p, LEVEL_PARTICIPANT, "participant"),
                            area(p, LEVEL_TOPICS, "topics"), area(p, LEVEL_RECORDS, "records"),
                            NULL, NULL, property, NULL, 0, NULL, NULL, NULL, NULL, p->worker);
    if (p->participant == NULL) {
        return fail("participant");
    }
    struct PRESPsServiceProperty service;
    PRESPsServiceProperty_getDefault(&service);
    service.workerFactory = p->factory;
    service.database = p->database->database;
    service.remoteEndpointRecordEA = p->areas[p->areaCount - 1]; /* the records' area */
    service.exclusiveArea = p->serviceEA = area(p, LEVEL_SERVICE, "service");
    service.semaphoreTableEA = area(p, LEVEL_SEMAPHORES, "semaphores");
    service.participant = p->participant;
    p->service = PRESPsService_new(&service, p->worker);
    if (p->service == NULL) {
        return fail("pub/sub service");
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
    p->manager =
        DISCPluginManager_new(p->participant, p->database->database,
                              area(p, LEVEL_DISCOVERY, "discovery"), NULL, &manager, p->worker);
    if (p->manager == NULL) {
        return fail("discovery plugin manager");
    }
    memset(&p->watcher, 0, sizeof(p->watcher));
    p->watcher.onAfterRemoteParticipantEnabled = watcherRemoteEnabled;
    p->watcher.onBeforeRemoteParticipantDeleted = watcherRemoteDeleted;
    p->watcher.data = p;
    if (DISCPluginManager_registerEndpointDiscoveryPlugin(p->manager, &p->watcher, NULL,
                                                          p->worker) == NULL) {
        return fail("participant watcher");
    }

    struct DISCSimpleParticipantDiscoveryPluginProperty property;
    DISCSimpleParticipantDiscoveryPluginProperty_initialize(&property);
    property.base.announceFullParticipantData = 1;
    property.base.participantGuid = p->guid;
    property.base.participantGuid.objectId = 0;
    property.base.announcedLeaseDuration.sec = o->leaseSeconds;
    property.base.announcedLeaseDuration.frac = 0;
    property.base.announcementChannelProperty.participantAnnouncementPeriod =
        milliseconds(o->announcePeriodMs);

    struct MOXNetioLocator peers[PEER_MAX * PEER_INDEX_COUNT + 1];
    int count = 0;
    for (int i = 0; i < o->peerCount; ++i) {
        for (int index = 0; index < PEER_INDEX_COUNT; ++index) {
            peers[count++] = ipv4Locator(o->peers[i], metatrafficUnicastPort(o, index));
        }
    }
    if (o->multicast) {
        peers[count++] = ipv4Locator(DOMAIN_BROADCAST, metatrafficMulticastPort(o));
    }
    p->plugin =
        DISCSimpleParticipantDiscoveryPlugin_new(NULL, p->participant, p->manager, peers, count,
                                                 p->serviceEA, p->serviceEA, &property, p->worker);
    if (p->plugin == NULL) {
        return fail("simple participant discovery plugin");
    }
    return 1;
}

static int enable(struct Peer *p) {
    const struct Options *o = &p->options;
    struct PRESLocatorQosPolicy *unicast = calloc(1, sizeof(*unicast));
    struct PRESLocatorQosPolicy *metatraffic = calloc(1, sizeof(*metatraffic));
    struct PRESLocatorQosPolicy *multicast = calloc(1, sizeof(*multicast));
    int ok = unicast != NULL && metatraffic != NULL && multicast != NULL;
    if (ok) {
        unicast->count = 1;
        unicast->locators[0] = ipv4Locator(LOOPBACK, userUnicastPort(o));
        metatraffic->count = 1;
        metatraffic->locators[0] = ipv4Locator(LOOPBACK, metatrafficUnicastPort(o, o->index));
        if (o->multicast) {
            multicast->count = 1;
            multicast->locators[0] = ipv4Locator(DOMAIN_BROADCAST, metatrafficMulticastPort(o));
        }
        (void)userMulticastPort;
        int32_t autoenable = 0;
        int reason = 0;
        PRESServiceLifecycleFnc enableService =
            (PRESServiceLifecycleFnc)p->service->parent.operations[PRES_SERVICE_SLOT_ENABLE];
        ok = PRESParticipant_enable(p->participant, &autoenable, unicast, metatraffic,
                                    o->multicast ? multicast : NULL, NULL, p->worker) &&
             enableService(&p->service->parent, &reason, p->worker) &&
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

static int build(struct Peer *p) {
    p->factory = REDAWorkerFactory_new(1024);
    if (p->factory == NULL ||
        (p->worker = REDAWorkerFactory_createWorker(p->factory, "main")) == NULL) {
        return fail("worker factory");
    }
    p->clock = MOXMonotonicClock_new();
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
    return buildNetwork(p) && buildParticipant(p) && buildDiscovery(p) && enable(p);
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
    if (p->plugin != NULL) {
        (void)DISCSimpleParticipantDiscoveryBasePlugin_shutdown(p->plugin->base, p->worker);
        DISCSimpleParticipantDiscoveryPlugin_delete(p->plugin);
    }
    if (p->manager != NULL) {
        (void)DISCPluginManager_delete(p->manager, p->worker);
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
    if (p->participant != NULL) {
        (void)PRESParticipant_shutdown(p->participant, &reason, p->worker);
        (void)PRESParticipant_delete(p->participant, &reason, p->worker);
    }
    DISCSimpleParticipantDiscoveryPlugin_finalizePlugins();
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
    for (int i = 0; p->database != NULL && i < 500; ++i) {
        if (MOXEventActiveDatabase_delete(p->database, p->worker)) {
            break;
        }
        pause10ms();
    }
    if (p->udp != NULL) {
        p->udp->delete_cEA(p->udp, NULL);
    }
    free(p->participantProperty);
}

static uint32_t randomWord(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (uint32_t)now.tv_nsec ^ ((uint32_t)now.tv_sec << 12) ^ (uint32_t)getpid() * 2654435761u;
}

static int runIdle(struct Peer *p) {
    const time_t end = time(NULL) + p->options.timeoutSeconds;
    while (!g_stop && time(NULL) < end) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    return 0;
}

int main(int argc, char **argv) {
    static struct Peer peer;
    if (!parseOptions(argc, argv, &peer.options) || strcmp(peer.options.mode, "idle") != 0) {
        usage();
        return 1;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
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
    if (build(&peer)) {
        char prefix[25];
        printPrefix(prefix, &peer.guid);
        printf("local participant %s\n", prefix);
        status = runIdle(&peer);
    }
    takeDown(&peer);
    return status;
}
