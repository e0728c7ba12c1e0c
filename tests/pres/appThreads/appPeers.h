/* Two whole participants of this library in one process, built as the live
 * peer (examples/pavo_peer.c) builds its one: UDPv4 on loopback, the simple
 * participant and endpoint discovery plugins, an active facade with its
 * event and receive threads. Endpoints are reliable (unless made best
 * effort), KEEP_ALL, of the peer's keyed "peers::Sample" type, and any
 * application thread may make, use and destroy them with a worker of its
 * own. C, for the C++ tests. */
#ifndef tests_pres_appThreads_appPeers_h
#define tests_pres_appThreads_appPeers_h
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct AppPeer;
struct PRESParticipant;
struct PRESPsService;
struct PRESTopic;
struct PRESLocalEndpoint;
struct PRESPsReaderListener;
struct REDAWorker;
struct REDAExclusiveArea;
struct PRESContentFilteredTopic;

struct AppEndpoint {
    struct PRESTopic *topic;       /* the topic it owns, or NULL */
    struct PRESTopic *sharedTopic; /* the topic it is on */
    void *group;
    /* the group is another endpoint's (not destroyed with this one) */
    int sharedGroup;
    struct PRESLocalEndpoint *endpoint;
    /* a writer's property as made, for changes */
    void *writerProperty;
    /* what the endpoint's property lists live in */
    void *owner;
    /* a filtered reader's content-filtered topic, or NULL */
    struct PRESContentFilteredTopic *filteredTopic;
};

/* A participant of the domain with participant index index, built and
 * enabled; NULL (with a line on stderr) when a part could not be made. */
struct AppPeer *AppPeer_new(int domain, int index);
/* The same, its endpoints best effort unless reliable. */
struct AppPeer *AppPeer_newWith(int domain, int index, int reliable);
/* The endpoints made from now on are of a topic without a key (unkeyed
 * 1) or of the keyed type (0). */
void AppPeer_setUnkeyed(struct AppPeer *peer, int unkeyed);
/* Everything in the reverse order of its making; the last peer to go also
 * drops the process's discovery type plugins. */
void AppPeer_delete(struct AppPeer *peer);
struct PRESParticipant *AppPeer_participant(struct AppPeer *peer);
struct PRESPsService *AppPeer_service(struct AppPeer *peer);
/* The area every subscriber (writer 0) or publisher (writer 1) of the
 * peer shares; a reader's listener runs inside its subscriber's. */
struct REDAExclusiveArea *AppPeer_groupArea(struct AppPeer *peer, int writer);
/* A new area of the peer's factory at that level (a wait set's). */
struct REDAExclusiveArea *AppPeer_newArea(struct AppPeer *peer, int level, const char *name);
/* The worker of the thread that made the peer. */
struct REDAWorker *AppPeer_mainWorker(struct AppPeer *peer);
/* A worker of the peer's factory for another thread (one a thread). */
struct REDAWorker *AppPeer_newWorker(struct AppPeer *peer, const char *name);
/* A topic (or the given one of the same name, which the endpoint then
 * does not own), a group of its own and one reliable writer (writer 1) or
 * reader on it, all enabled, a reader with listener for data available (or
 * none); 1, or 0 with nothing left made. */
int AppPeer_createEndpoint(struct AppPeer *peer, int writer, const char *topicName,
                           struct PRESTopic *topic, const struct PRESPsReaderListener *listener,
                           struct REDAWorker *worker, struct AppEndpoint *out);
/* The same in the given enabled group of the peer, of the endpoint's kind,
 * which the endpoint then does not own; or, with group NULL, in a group of
 * its own in the named partition (the default one when partition is
 * NULL). */
int AppPeer_createEndpointIn(struct AppPeer *peer, int writer, const char *topicName,
                             struct PRESTopic *topic, void *group, const char *partition,
                             const struct PRESPsReaderListener *listener, struct REDAWorker *worker,
                             struct AppEndpoint *out);
/* A reader without listener on a topic of its own, attached before its
 * enable to the content-filtered topic "<topic>Filtered" of the peer's
 * filter class (registered on first use) with the expression "id >= %0"
 * and the parameter 0; 1, or 0 with nothing left made. */
int AppPeer_createFilteredReader(struct AppPeer *peer, const char *topicName,
                                 struct REDAWorker *worker, struct AppEndpoint *out);
/* The filtered reader's parameter changed to value (its readers are told
 * of the new filter); the call's result. */
int AppPeer_setFilterParameter(struct AppEndpoint *reader, int32_t value, struct REDAWorker *worker,
                               int *failReason);
/* A writer's ownership strength changed through a property change; the
 * call's result. */
int AppPeer_setWriterStrength(struct AppPeer *peer, struct AppEndpoint *writer, int32_t strength,
                              struct REDAWorker *worker, int *failReason);
/* Endpoint, group and topic destroyed in that order; 1, or 0 with the
 * reason of the first that failed (the rest are left). */
int AppPeer_destroyEndpoint(struct AppPeer *peer, struct AppEndpoint *endpoint,
                            struct REDAWorker *worker, int *failReason);
/* A sample of key id and number seq written, disposed (op 1) or
 * unregistered (op 2): text and blob as the live peer's (a peer program
 * that checks those finds them intact). */
int AppPeer_write(struct PRESLocalEndpoint *writer, int op, int32_t id, uint32_t seq,
                  struct REDAWorker *worker, int *failReason);
/* The key and number of a taken sample. */
void AppPeer_sampleOf(const void *data, int32_t *id, uint32_t *seq);

#ifdef __cplusplus
}
#endif
#endif
