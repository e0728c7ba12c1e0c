/* The live peer's own set-up code, compiled here as a part of the tests:
 * its main is renamed out of the way, and the process-wide discovery type
 * plugins, which its take-down drops, are dropped only when the last of the
 * peers made here goes. */
#define _GNU_SOURCE
#include "appPeers.h"

#include "disc/disc_simpleEndpointDiscovery.h"
#include "disc/disc_simpleParticipantDiscovery.h"

static int appPeersLive = 0;
static void appPeersFinalizeParticipantPlugins(void) {
    if (__atomic_load_n(&appPeersLive, __ATOMIC_ACQUIRE) == 0) {
        DISCSimpleParticipantDiscoveryPlugin_finalizePlugins();
    }
}
static void appPeersFinalizeEndpointPlugins(void) {
    if (__atomic_load_n(&appPeersLive, __ATOMIC_ACQUIRE) == 0) {
        DISCSimpleEndpointDiscoveryPlugin_finalizePlugins();
    }
}
/* An endpoint on a topic the participant already has takes that topic in
 * place of the one the peer's endpoint code would make. */
#include "pres/pres_topic.h"
static _Thread_local struct PRESTopic *appPeersGivenTopic = NULL;
static struct PRESTopic *appPeersCreateTopic(struct PRESParticipant *participant, int *failReason,
                                             int *autoenable, const char *topicName,
                                             const char *typeName, uint32_t objectId,
                                             const struct PRESTopicProperty *property,
                                             const struct PRESTopicListener *listener,
                                             uint32_t mask, struct REDAWorker *worker) {
    if (appPeersGivenTopic != NULL) {
        return appPeersGivenTopic;
    }
    return PRESParticipant_createTopic(participant, failReason, autoenable, topicName, typeName,
                                       objectId, property, listener, mask, worker);
}
/* An endpoint in a group the participant already has takes that group (as
 * it stands, enabled) in place of a new one. */
#include "pres/pres_participantEndpoint.h"
#include "pres/pres_psService.h"
static _Thread_local void *appPeersGivenGroup = NULL;
static void *appPeersCreateGroup(struct PRESParticipant *participant, int *failReason,
                                 int *autoEnable, void *word, int kind, const void *property,
                                 void *listener, int32_t listenerMask,
                                 struct REDAExclusiveArea *groupArea, struct REDAWorker *worker) {
    if (appPeersGivenGroup != NULL) {
        return appPeersGivenGroup;
    }
    return PRESParticipant_createGroup(participant, failReason, autoEnable, word, kind, property,
                                       listener, listenerMask, groupArea, worker);
}
static int appPeersEnableGroup(struct PRESService *service, int *failReason, void *group,
                               struct REDAWorker *worker) {
    if (group != NULL && group == appPeersGivenGroup) {
        return 1;
    }
    return PRESPsService_enableGroup(service, failReason, group, worker);
}
#define PRESParticipant_createTopic appPeersCreateTopic
#define PRESParticipant_createGroup appPeersCreateGroup
#define PRESPsService_enableGroup appPeersEnableGroup
#define DISCSimpleParticipantDiscoveryPlugin_finalizePlugins appPeersFinalizeParticipantPlugins
#define DISCSimpleEndpointDiscoveryPlugin_finalizePlugins appPeersFinalizeEndpointPlugins
#define main appPeersUnusedMain
#undef _GNU_SOURCE
#include "../../../examples/pavo_peer.c"
#undef main
#undef DISCSimpleParticipantDiscoveryPlugin_finalizePlugins
#undef PRESParticipant_createTopic
#undef PRESParticipant_createGroup
#undef PRESPsService_enableGroup
#undef DISCSimpleEndpointDiscoveryPlugin_finalizePlugins

#include "osapi/osapi_heap.h"
#include "pres/pres_contentFilter.h"

struct AppPeer {
    struct Peer peer;
    pthread_mutex_t mutex; /* the factory's workers are made under it */
    int filterRegistered;  /* under mutex */
    struct AppPeer *nextLeft;
};

/* Peers whose database could not be deleted: its clean-up thread still
 * runs on their process objects, so they are kept to the process's end. */
static struct AppPeer *appPeersLeft = NULL;
static pthread_mutex_t appPeersLeftMutex = PTHREAD_MUTEX_INITIALIZER;

struct AppPeer *AppPeer_new(int domain, int index) {
    return AppPeer_newWith(domain, index, 1);
}

struct AppPeer *AppPeer_newWith(int domain, int index, int reliable) {
    struct AppPeer *a = calloc(1, sizeof(*a));
    if (a == NULL) {
        return NULL;
    }
    char domainText[16];
    char indexText[16];
    snprintf(domainText, sizeof(domainText), "%d", domain);
    snprintf(indexText, sizeof(indexText), "%d", index);
    /* pub: a reliable writer history bounded as the peer bounds it, room
     * for 100000 samples a run; a reader that leaves HEARTBEATs unanswered
     * for a while (a receive thread busy in its listeners on a loaded
     * machine) is never taken for inactive, which would count what it
     * missed as acknowledged. */
    char *argv[] = {"pavo_peer", "pub",          reliable ? "-r" : "-b",
                    "-d",        domainText,     "-i",
                    indexText,   "-n",           "100000",
                    "-s",        "16",           "-P",
                    "127.0.0.1", "--hb-retries", "-1",
                    NULL};
    pthread_mutex_init(&a->mutex, NULL);
    struct Peer *p = &a->peer;
    if (!parseOptions((int)(sizeof(argv) / sizeof(argv[0])) - 1, argv, &p->options)) {
        free(a);
        return NULL;
    }
    p->guid.hostId = 0x7F000001u;
    p->guid.appId = (uint32_t)getpid();
    p->guid.instanceId = randomWord() ^ (uint32_t)index;
    p->guid.objectId = 0x000001C1u;
    __atomic_add_fetch(&appPeersLive, 1, __ATOMIC_ACQ_REL);
    /* Both group areas exist before any thread makes a group. */
    if (!build(p) || groupArea(p, 0) == NULL || groupArea(p, 1) == NULL) {
        AppPeer_delete(a);
        return NULL;
    }
    /* The type is registered once, by the making thread. */
    int reason = 0;
    if ((p->typePlugin = PeerType_newPlugin(p->options.type, PEER_BLOB_MAX)) == NULL ||
        !PRESParticipant_registerType(p->participant, &reason, p->typePlugin,
                                      PeerType_typeName(p->options.type), NULL, p->worker)) {
        fprintf(stderr, "appPeers: cannot register the type (%d)\n", reason);
        AppPeer_delete(a);
        return NULL;
    }
    return a;
}

void AppPeer_setUnkeyed(struct AppPeer *a, int unkeyed) {
    a->peer.options.unkeyed = unkeyed;
}

void AppPeer_delete(struct AppPeer *a) {
    if (a == NULL) {
        return;
    }
    __atomic_sub_fetch(&appPeersLive, 1, __ATOMIC_ACQ_REL);
    takeDown(&a->peer);
    if (a->peer.databaseLeft) {
        pthread_mutex_lock(&appPeersLeftMutex);
        a->nextLeft = appPeersLeft;
        appPeersLeft = a;
        pthread_mutex_unlock(&appPeersLeftMutex);
        return;
    }
    cyclesDropProcessObjects(&a->peer);
    pthread_mutex_destroy(&a->mutex);
    free(a);
}

struct PRESParticipant *AppPeer_participant(struct AppPeer *a) {
    return a->peer.participant;
}
struct PRESPsService *AppPeer_service(struct AppPeer *a) {
    return a->peer.service;
}
struct REDAExclusiveArea *AppPeer_groupArea(struct AppPeer *a, int writer) {
    return a->peer.groupAreas[writer ? 1 : 0];
}
struct REDAExclusiveArea *AppPeer_newArea(struct AppPeer *a, int level, const char *name) {
    pthread_mutex_lock(&a->mutex);
    struct REDAExclusiveArea *made =
        a->peer.areaCount < (int)(sizeof(a->peer.areas) / sizeof(a->peer.areas[0]))
            ? area(&a->peer, level, name)
            : NULL;
    pthread_mutex_unlock(&a->mutex);
    return made;
}
struct REDAWorker *AppPeer_mainWorker(struct AppPeer *a) {
    return a->peer.worker;
}

struct REDAWorker *AppPeer_newWorker(struct AppPeer *a, const char *name) {
    pthread_mutex_lock(&a->mutex);
    struct REDAWorker *w = REDAWorkerFactory_createWorker(a->peer.factory, name);
    pthread_mutex_unlock(&a->mutex);
    return w;
}

int AppPeer_createEndpoint(struct AppPeer *a, int writer, const char *topicName,
                           struct PRESTopic *topic, const struct PRESPsReaderListener *listener,
                           struct REDAWorker *worker, struct AppEndpoint *out) {
    return AppPeer_createEndpointIn(a, writer, topicName, topic, NULL, NULL, listener, worker, out);
}

/* A copy of the peer for one endpoint: the peer's settings with this
 * thread's worker and none of the peer's own endpoints. */
static void startLocalPeer(struct Peer *local, const struct AppPeer *a, struct REDAWorker *worker) {
    *local = a->peer;
    local->worker = worker;
    local->topic = NULL;
    local->filteredTopic = NULL;
    local->group = NULL;
    local->endpoint = NULL;
    local->flowController = NULL;
    local->writerProperty = NULL;
    local->echoTopic = NULL;
    local->echoGroup = NULL;
    local->echoWriter = NULL;
}

int AppPeer_createEndpointIn(struct AppPeer *a, int writer, const char *topicName,
                             struct PRESTopic *topic, void *group, const char *partition,
                             const struct PRESPsReaderListener *listener, struct REDAWorker *worker,
                             struct AppEndpoint *out) {
    /* The peer's own endpoint code, on a copy of the peer that holds this
     * thread's worker and none of the peer's endpoints. The copy stays with
     * the endpoint: a writer's property list lives in it. */
    struct Peer *local = malloc(sizeof(*local));
    memset(out, 0, sizeof(*out));
    if (local == NULL) {
        return 0;
    }
    startLocalPeer(local, a, worker);
    if (partition != NULL) {
        local->options.partition = partition;
    }
    appPeersGivenTopic = topic;
    appPeersGivenGroup = group;
    const int ok = buildUserEndpoint(local, writer, topicName, listener);
    appPeersGivenTopic = NULL;
    appPeersGivenGroup = NULL;
    out->topic = topic != NULL ? NULL : local->topic; /* only a topic of its own */
    out->sharedTopic = topic != NULL ? topic : local->topic;
    out->group = local->group;
    out->sharedGroup = group != NULL;
    out->endpoint = local->endpoint;
    out->writerProperty = local->writerProperty;
    out->owner = local;
    if (!ok) {
        int reason = 0;
        (void)AppPeer_destroyEndpoint(a, out, worker, &reason);
    }
    return ok;
}

int AppPeer_destroyEndpoint(struct AppPeer *a, struct AppEndpoint *e, struct REDAWorker *worker,
                            int *failReason) {
    struct PRESParticipant *participant = a->peer.participant;
    if (e->endpoint != NULL) {
        if (!PRESParticipant_destroyLocalEndpoint(participant, failReason, e->group, e->endpoint,
                                                  worker)) {
            return 0;
        }
        e->endpoint = NULL;
    }
    if (e->filteredTopic != NULL) {
        if (!PRESParticipant_destroyContentFilteredTopic(participant, failReason, e->filteredTopic,
                                                         worker)) {
            return 0;
        }
        e->filteredTopic = NULL;
    }
    if (e->group != NULL && !e->sharedGroup) {
        if (!PRESParticipant_destroyGroup(participant, failReason, e->group, worker)) {
            return 0;
        }
    }
    e->group = NULL;
    if (e->topic != NULL) {
        if (!PRESParticipant_destroyTopic(participant, failReason, e->topic, worker)) {
            return 0;
        }
        e->topic = NULL;
    }
    free(e->writerProperty);
    e->writerProperty = NULL;
    free(e->owner);
    e->owner = NULL;
    return 1;
}

int AppPeer_createFilteredReader(struct AppPeer *a, const char *topicName,
                                 struct REDAWorker *worker, struct AppEndpoint *out) {
    memset(out, 0, sizeof(*out));
    pthread_mutex_lock(&a->mutex);
    const int registered =
        a->filterRegistered ||
        (a->filterRegistered = PeerFilter_register(a->peer.participant, "DDSSQL", worker));
    pthread_mutex_unlock(&a->mutex);
    struct Peer *local = registered ? malloc(sizeof(*local)) : NULL;
    if (local == NULL) {
        return 0;
    }
    startLocalPeer(local, a, worker);
    local->options.filterClass = "DDSSQL";
    local->options.filterExpression = "id >= %0";
    local->options.filterParameters[0] = "0";
    local->options.filterParameterCount = 1;
    const int ok = buildUserEndpoint(local, 0, topicName, NULL);
    out->topic = local->topic;
    out->sharedTopic = local->topic;
    out->group = local->group;
    out->endpoint = local->endpoint;
    out->filteredTopic = local->filteredTopic;
    out->owner = local;
    if (!ok) {
        int reason = 0;
        (void)AppPeer_destroyEndpoint(a, out, worker, &reason);
    }
    return ok;
}

int AppPeer_setFilterParameter(struct AppEndpoint *e, int32_t value, struct REDAWorker *worker,
                               int *failReason) {
    /* One aligned heap block, the pointers and then the text, as the
     * content-filtered topic keeps its parameters (it takes the block). */
    char text[16];
    const int n = snprintf(text, sizeof(text), "%d", (int)value) + 1;
    char **array = NULL;
    if (!MOXOsapiHeap_allocateBufferAligned(&array, 2 * sizeof(char *) + (size_t)n,
                                            sizeof(char *))) {
        return 0;
    }
    array[0] = (char *)(array + 2);
    memcpy(array[0], text, (size_t)n);
    array[1] = NULL;
    return PRESContentFilteredTopic_updateFilterParameters(e->filteredTopic, failReason, array, 1,
                                                           worker);
}

int AppPeer_setWriterStrength(struct AppPeer *a, struct AppEndpoint *e, int32_t strength,
                              struct REDAWorker *worker, int *failReason) {
    struct PRESPsSrWriterProperty *w = e->writerProperty;
    w->changeDetectedWord = strength;
    return PRESPsService_setLocalEndpointProperty(&a->peer.service->parent, failReason, e->endpoint,
                                                  w, 1, worker);
}

int AppPeer_write(struct PRESLocalEndpoint *writer, int op, int32_t id, uint32_t seq,
                  struct REDAWorker *worker, int *failReason) {
    unsigned char blob[16];
    struct PeerSample s;
    memset(&s, 0, sizeof(s));
    s.id = id;
    s.seq = seq;
    snprintf(s.text, sizeof(s.text), "pavo #%u", seq); /* as the peer writes it */
    for (unsigned i = 0; i < sizeof(blob); ++i) {
        blob[i] = (unsigned char)(seq + i);
    }
    s.blob = blob;
    s.blobLength = s.blobCapacity = (uint32_t)sizeof(blob);
    struct PRESWriteParams params;
    PRESWriteParams_initialize(&params);
    switch (op) {
    case 1:
        return PRESPsWriter_disposeInternal(writer, failReason, NULL, NULL, &s, &params, worker);
    case 2:
        return PRESPsWriter_unregisterInstanceInternal(writer, failReason, NULL, &s, NULL, &params,
                                                       worker);
    default:
        return PRESPsWriter_writeInternal(writer, NULL, failReason, -1, NULL, NULL, &s, NULL,
                                          worker);
    }
}

void AppPeer_sampleOf(const void *data, int32_t *id, uint32_t *seq) {
    const struct PeerSample *s = data;
    *id = s->id;
    *seq = s->seq;
}
