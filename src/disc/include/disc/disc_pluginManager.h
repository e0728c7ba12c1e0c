/* disc/disc_pluginManager.h: the discovery plugin manager, the hub between
 * one local participant and the participant (PDP) and endpoint (EDP)
 * discovery plugins that run in it, and the cookies under which plugins
 * group the remote entities they assert. Operations return 1 on success and
 * 0 on failure and take the calling worker last; an optional failReason is
 * set to 1 on entry. */
#ifndef disc_pluginManager_h
#define disc_pluginManager_h
#include "disc/disc_builtinParticipant.h"
#include "mig/mig_rtps.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_participantSecurity.h"
#include "reda/reda_weakReference.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct REDADatabase;
struct REDAExclusiveArea;
struct REDAWorker;
struct REDACursor;
struct DISCPluginManager;

/* At most this many plugins of each kind. */
#define DISC_PLUGIN_MANAGER_MAX_PLUGINS 8
#define DISC_LISTENER_STORAGE_SIZE 64
#define DISC_COOKIE_VALUE_SIZE 32
#define DISC_REMOTE_PARTICIPANT_INFO_SIZE 40
/* Failure reasons of the discovery operations. */
#define DISC_FAIL_REASON_OK 1
#define DISC_FAIL_REASON_OWN_ENTITY 3
#define DISC_FAIL_REASON_UNKNOWN_PARTICIPANT 4
/* Entity kinds of the built-in topic readers and the cookie lists. */
#define DISC_ENTITY_KIND_PARTICIPANT 0
#define DISC_ENTITY_KIND_WRITER 1
#define DISC_ENTITY_KIND_READER 2
#define DISC_ENTITY_KIND_COUNT 4

PAVO_EXPORT extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_PARTICIPANTS;
PAVO_EXPORT extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_WRITERS;
PAVO_EXPORT extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_REMOTE_READERS;
PAVO_EXPORT extern const char *const DISC_PLUGIN_MANAGER_TABLE_NAME_COOKIES;

struct DISCTableAllocation {
    int32_t initial;
    int32_t maximal;
    int32_t increment;
    int32_t bucketCount;
};

struct DISCPluginManagerProperty {
    uint32_t participantGuidPrefix[3];
    int32_t domainId;
    const char *domainTag; /* NULL reads as "" */
    int32_t edpRedundancy; /* -1: consult every EDP plugin */
    int32_t cookieEntityAllocation[3];
    struct DISCTableAllocation remoteParticipantTable;
    struct DISCTableAllocation remoteWriterTable;
    struct DISCTableAllocation remoteReaderTable;
    struct DISCTableAllocation cookieTable;
    int32_t filterDomainBroadcast;
    int32_t endpointDiscoveryEnabledForAll;
};

#define DISC_PLUGIN_MANAGER_PROPERTY_DEFAULT                                                       \
    {                                                                                              \
        {0, 0, 0}, 0, NULL, 1, {16, -1, 16}, {16, -1, 16, 32}, {64, -1, 64, 64}, {64, -1, 64, 64}, \
            {4, -1, 4, 1}, 0, 1                                                                    \
    }

/* What a plugin was told about a received discovery sample. */
struct DISCDiscoverySampleInfo {
    struct MIGRtpsGuid writerGuid;
    struct MOXNtpTime sourceTimestamp; /* all zero: none */
};

/* The handle of a registered plugin (both kinds share the layout); the
 * manager owns it. */
struct DISCPluginHandle;
typedef int (*DISCCompareCookiesFnc)(void *storage, const void *a, const void *b);
struct DISCPluginHandle {
    struct DISCPluginManager *manager;
    int32_t index;
    unsigned char listenerStorage[DISC_LISTENER_STORAGE_SIZE];
    DISCCompareCookiesFnc compareCookies;
    void *userData;
    void *listener;
};
struct DISCParticipantDiscoveryPlugin {
    struct DISCPluginHandle base;
};
struct DISCEndpointDiscoveryPlugin {
    struct DISCPluginHandle base;
};

/* A local entity as the plugins are told of it. */
struct DISCLocalEndpointRecord {
    struct MIGRtpsGuid participantGuid;
    struct MIGRtpsGuid guid;
    const void *property;
};

struct DISCParticipantDiscoveryPDFListener;
struct DISCEndpointDiscoveryPDFListener;
typedef struct DISCParticipantDiscoveryPDFListener DISCPdpListener;
typedef struct DISCEndpointDiscoveryPDFListener DISCEdpListener;
typedef struct DISCParticipantDiscoveryPlugin DISCPdpHandle;
typedef struct DISCEndpointDiscoveryPlugin DISCEdpHandle;

struct DISCParticipantDiscoveryPDFListener {
    DISCCompareCookiesFnc compareCookies;
    void (*getPluginInformation)(DISCPdpListener *, DISCPdpHandle *, int *information,
                                 void *storage, struct REDAWorker *);
    void (*onAfterLocalParticipantEnabled)(DISCPdpListener *, DISCPdpHandle *,
                                           const struct DISCBuiltinTopicParticipantData *,
                                           void *storage, struct REDAWorker *);
    void (*onAfterRemoteParticipantEnabled)(DISCPdpListener *, DISCPdpHandle *,
                                            const struct DISCBuiltinTopicParticipantData *,
                                            const void *remoteParticipantInfo, void *storage,
                                            struct REDAWorker *);
    void (*onAfterRemoteParticipantAuthenticated)(DISCPdpListener *, DISCPdpHandle *,
                                                  const struct MIGRtpsGuid *,
                                                  const void *remoteParticipantInfo, void *storage,
                                                  struct REDAWorker *);
    void (*onAfterLocalParticipantChanged)(DISCPdpListener *, DISCPdpHandle *,
                                           const struct DISCBuiltinTopicParticipantData *,
                                           void *storage, uint32_t *change, struct REDAWorker *);
    void (*onAfterRemoteParticipantChanged)(DISCPdpListener *, DISCPdpHandle *,
                                            const struct DISCBuiltinTopicParticipantData *,
                                            const struct DISCBuiltinTopicParticipantData *change,
                                            void *remoteParticipantInfo, void *storage,
                                            struct REDAWorker *);
    void (*onBeforeRemoteParticipantIgnored)(DISCPdpListener *, DISCPdpHandle *,
                                             const struct MIGRtpsGuid *, void *storage,
                                             struct REDAWorker *);
    void (*onBeforeRemoteParticipantRemoved)(DISCPdpListener *, DISCPdpHandle *,
                                             const struct MIGRtpsGuid *, const void *multicast,
                                             const void *unicast, void *storage,
                                             struct REDAWorker *);
    void (*onBeforeLocalParticipantDeleted)(DISCPdpListener *, DISCPdpHandle *,
                                            const struct MIGRtpsGuid *, void *storage,
                                            struct REDAWorker *);
    void (*onAfterLocalParticipantDeleted)(DISCPdpListener *, DISCPdpHandle *,
                                           const struct MIGRtpsGuid *, void *storage,
                                           struct REDAWorker *);
    void (*onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved)(DISCPdpListener *,
                                                                        DISCPdpHandle *,
                                                                        const struct MIGRtpsGuid *,
                                                                        struct REDAWorker *);
    void *data;
};

struct DISCEndpointDiscoveryPDFListener {
    DISCCompareCookiesFnc compareCookies;
    void (*getPluginInformation)(DISCEdpListener *, DISCEdpHandle *, int *information,
                                 void *storage, struct REDAWorker *);
    void (*onAfterLocalParticipantEnabled)(DISCEdpListener *, DISCEdpHandle *,
                                           const struct DISCBuiltinTopicParticipantData *,
                                           void *storage, struct REDAWorker *);
    void (*onBeforeLocalParticipantDeleted)(DISCEdpListener *, DISCEdpHandle *,
                                            const struct MIGRtpsGuid *, void *storage,
                                            struct REDAWorker *);
    int (*onAfterRemoteParticipantEnabled)(DISCEdpListener *, DISCEdpHandle *,
                                           const struct DISCBuiltinTopicParticipantData *,
                                           void *remoteParticipantInfo, void *storage,
                                           struct REDAWorker *);
    void (*onBeforeRemoteParticipantUnregistered)(DISCEdpListener *, DISCEdpHandle *,
                                                  const struct MIGRtpsGuid *, int accepted,
                                                  int fullyUnregistered,
                                                  void *remoteParticipantInfo, void *storage,
                                                  struct REDAWorker *);
    void (*onBeforeRemoteParticipantDeleted)(DISCEdpListener *, DISCEdpHandle *,
                                             const struct MIGRtpsGuid *, int accepted,
                                             void *remoteParticipantInfo, void *storage,
                                             struct REDAWorker *);
    void (*onAfterLocalWriterEnabled)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct DISCLocalEndpointRecord *, int protectedFlag,
                                      void *storage, struct REDAWorker *);
    void (*onAfterLocalWriterChanged)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct DISCLocalEndpointRecord *, int protectedFlag,
                                      void *storage, struct REDAWorker *);
    void (*onAfterLocalWriterDeleted)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct MIGRtpsGuid *, int flag, void *storage,
                                      struct REDAWorker *);
    void (*onAfterLocalReaderEnabled)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct DISCLocalEndpointRecord *, int protectedFlag,
                                      void *storage, struct REDAWorker *);
    void (*onAfterLocalReaderChanged)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct DISCLocalEndpointRecord *, int protectedFlag,
                                      void *storage, struct REDAWorker *);
    void (*onAfterLocalReaderDeleted)(DISCEdpListener *, DISCEdpHandle *,
                                      const struct MIGRtpsGuid *, int flag, void *storage,
                                      struct REDAWorker *);
    void *data;
};

/* ---- cookies ---- */

struct DISCCookieHandle {
    struct DISCPluginHandle *_plugin;
    struct REDAWeakReference cookieWR;
};
struct DISCCookieKey {
    struct DISCPluginHandle *plugin;
    unsigned char value[DISC_COOKIE_VALUE_SIZE];
};
struct DISCCookieAssertedEntity;
struct DISCCookieList {
    struct DISCCookieAssertedEntity *first;
    struct DISCCookieAssertedEntity *last;
    int32_t count;
};
struct DISCCookieAssertedEntity {
    struct DISCCookieList *list;
    struct DISCCookieAssertedEntity *next;
    struct DISCCookieAssertedEntity *previous;
    struct REDAWeakReference entity;
};
struct DISCCookieRW {
    struct DISCCookieList lists[DISC_ENTITY_KIND_COUNT];
};

/* ---- the remote records ---- */

struct DISCRemoteEndpointRO {
    struct REDAWeakReference reference;
};
struct DISCRemoteEndpointRW {
    uint32_t assertSequence;
    uint32_t assertingPluginCount;
    uint32_t assertedByPlugin[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
};
struct DISCRemoteParticipantRW {
    int32_t assertSequence;
    int32_t assertingPluginCount;
    int32_t assertedByPlugin[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    struct DISCCookieAssertedEntity *cookieEntityByPlugin[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t edpConsultedCount[DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t edpAccepted[DISC_PLUGIN_MANAGER_MAX_PLUGINS][DISC_PLUGIN_MANAGER_MAX_PLUGINS];
    int32_t ignored;
    int32_t endpointDiscoveryEnabled;
    int32_t pendingAuthentication;
    int32_t configured;
    struct DISCBuiltinTopicParticipantData participantData;
    unsigned char remoteParticipantInfo[DISC_REMOTE_PARTICIPANT_INFO_SIZE];
    int32_t reauthenticating;
};

/* A built-in topic reader's copy function (the user-visible readers). */
typedef int (*DISCBuiltinTopicCopyFnc)(void *destination, const void *source);

/* ---- the manager ---- */

PAVO_EXPORT struct DISCPluginManager *
DISCPluginManager_new(struct PRESParticipant *participant, struct REDADatabase *database,
                      struct REDAExclusiveArea *tableEA, void *context,
                      const struct DISCPluginManagerProperty *property, struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_shutdown(struct DISCPluginManager *manager,
                                           struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_delete(struct DISCPluginManager *manager,
                                         struct REDAWorker *worker);
PAVO_EXPORT struct DISCParticipantDiscoveryPlugin *
DISCPluginManager_registerParticipantDiscoveryPlugin(
    struct DISCPluginManager *manager, struct DISCParticipantDiscoveryPDFListener *listener,
    const void *listenerStorage, struct REDAWorker *worker);
PAVO_EXPORT struct DISCEndpointDiscoveryPlugin *DISCPluginManager_registerEndpointDiscoveryPlugin(
    struct DISCPluginManager *manager, struct DISCEndpointDiscoveryPDFListener *listener,
    const void *listenerStorage, struct REDAWorker *worker);
PAVO_EXPORT struct DISCParticipantDiscoveryPDFListener *
DISCPluginManager_getPdpListener(struct DISCPluginManager *manager, int index);
PAVO_EXPORT int DISCPluginManager_setPdpListenerStorage(struct DISCPluginManager *manager,
                                                        const void *storage, int index);
PAVO_EXPORT int DISCPluginManager_getNumberOfEndpointPlugins(struct DISCPluginManager *manager);
PAVO_EXPORT int DISCPluginManager_registerBuiltinTopic(struct DISCPluginManager *manager, int kind,
                                                       void *reader,
                                                       DISCBuiltinTopicCopyFnc copyFunction,
                                                       struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_resumeEndpointDiscovery(struct DISCPluginManager *manager,
                                                          const struct MIGRtpsGuid *remoteGuid,
                                                          struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_setRemoteParticipantIsReauthenticating(
    struct DISCPluginManager *manager, int *failReason, int *previousValue, int value,
    const uint32_t *remoteGuidPrefix, struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_unregisterRemoteEndpointsOfRemoteParticipant(
    struct DISCPluginManager *manager, int *failReason, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker);
/* The discovery forwarder's one slot, called by the participant as its
 * PRESParticipantDiscoveryForwarderFnc: the participant's GUID and parameter
 * serialized as the topic's sample into buffer (*size bytes), or with a NULL
 * buffer the exact size in *size; information gives the RTPS header fields
 * the serialization may leave out. */
PAVO_EXPORT int DISCPluginManager_transformSampleToCdr(
    const char *topicName, int32_t serviceId, const struct MIGRtpsGuid *guid, uint32_t *size,
    void *buffer, const struct PRESParticipantParameter *parameter, uint8_t littleEndian,
    const struct PRESParticipantDiscoveryInformation *information);
struct DISCPluginManagerDiscoveryForwarder {
    PRESParticipantDiscoveryForwarderFnc transformSampleToCdr;
};
PAVO_EXPORT extern const struct DISCPluginManagerDiscoveryForwarder
    DISC_PLUGIN_MANAGER_BUILTIN_CHANNEL_DISCOVERY_FORWARDER;

/* Used by the frameworks. */
PAVO_EXPORT int DISCPluginManager_activatePdpListenersForRemoteParticipant(
    struct DISCPluginManager *manager, const struct DISCBuiltinTopicParticipantData *participant,
    const void *remoteParticipantInfo, struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_activateEdpListenersForRemoteParticipant(
    struct DISCPluginManager *manager, struct DISCParticipantDiscoveryPlugin *pdp,
    struct DISCRemoteParticipantRW *rw, const struct DISCBuiltinTopicParticipantData *participant,
    void *remoteParticipantInfo, struct REDAWorker *worker);

/* Cookies. The cursor is the manager's first cookie cursor for PDP plugins
 * and its second for EDP plugins; NULL picks by the plugin's kind. */
PAVO_EXPORT int DISCPluginManager_assertCookie(struct DISCPluginManager *manager, int *failReason,
                                               struct DISCCookieHandle *cookieOut,
                                               struct REDACursor *cursor,
                                               struct DISCPluginHandle *plugin,
                                               const void *cookieValue, struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_addToCookie(struct DISCPluginManager *manager, int *failReason,
                                              struct DISCCookieAssertedEntity **nodeOut,
                                              struct REDACursor *cursor,
                                              struct DISCPluginHandle *plugin,
                                              const struct DISCCookieHandle *cookie, int kind,
                                              const struct REDAWeakReference *entity,
                                              struct REDAWorker *worker);
PAVO_EXPORT int32_t DISCPluginManager_getAssertedCookieEntityCount(
    struct DISCPluginManager *manager, int *failReason, struct DISCPluginHandle *plugin,
    const struct DISCCookieHandle *cookie, struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_removeCookie(struct DISCPluginManager *manager, int *failReason,
                                               struct REDACursor *cursor,
                                               struct DISCPluginHandle *plugin,
                                               const struct DISCCookieHandle *cookie,
                                               struct REDAWorker *worker);
PAVO_EXPORT int DISCPluginManager_removeCookieByValue(struct DISCPluginManager *manager,
                                                      int *failReason, struct REDACursor *cursor,
                                                      struct DISCPluginHandle *plugin,
                                                      const void *cookieValue,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
DISCParticipantDiscoveryPlugin_assertCookie(struct DISCParticipantDiscoveryPlugin *plugin,
                                            int *failReason, struct DISCCookieHandle *cookieOut,
                                            const void *cookieValue, struct REDAWorker *worker);
PAVO_EXPORT int
DISCParticipantDiscoveryPlugin_removeCookie(struct DISCParticipantDiscoveryPlugin *plugin,
                                            int *failReason, const struct DISCCookieHandle *cookie,
                                            struct REDAWorker *worker);
PAVO_EXPORT int
DISCParticipantDiscoveryPlugin_removeCookieByValue(struct DISCParticipantDiscoveryPlugin *plugin,
                                                   int *failReason, const void *cookieValue,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_assertCookie(struct DISCEndpointDiscoveryPlugin *plugin,
                                                         int *failReason,
                                                         struct DISCCookieHandle *cookieOut,
                                                         const void *cookieValue,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_removeCookie(struct DISCEndpointDiscoveryPlugin *plugin,
                                                         int *failReason,
                                                         const struct DISCCookieHandle *cookie,
                                                         struct REDAWorker *worker);
PAVO_EXPORT int
DISCEndpointDiscoveryPlugin_removeCookieByValue(struct DISCEndpointDiscoveryPlugin *plugin,
                                                int *failReason, const void *cookieValue,
                                                struct REDAWorker *worker);
/* The simple plugins' cookie compare: memcmp over the 32 bytes. */
PAVO_EXPORT int DISCSimpleDiscoveryPluginPDFListener_compareCookies(void *storage, const void *a,
                                                                    const void *b);

/* ---- the endpoint discovery framework ---- */

struct DISCBuiltinTopicPublicationData;
struct DISCBuiltinTopicSubscriptionData;
/* failReason: 1, or 3 for an assertion of the local participant's own
 * entity. The assertions need the sample info; the others accept NULL. */
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_assertRemoteWriter(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCBuiltinTopicPublicationData *writer,
    const struct DISCDiscoverySampleInfo *info, const struct DISCCookieHandle *cookie,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_assertRemoteReader(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCBuiltinTopicSubscriptionData *reader,
    const struct DISCDiscoverySampleInfo *info, const struct DISCCookieHandle *cookie,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_unregisterRemoteWriter(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_unregisterRemoteReader(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_removeRemoteWriter(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_removeRemoteReader(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_unregisterRemoteWritersByCookie(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_unregisterRemoteReadersByCookie(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_removeRemoteWritersByCookie(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_removeRemoteReadersByCookie(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
/* kind 2 readers, any other value writers. */
PAVO_EXPORT int DISCEndpointDiscoveryPlugin_unregisterParticipantRemoteEndpoints(
    struct DISCEndpointDiscoveryPlugin *plugin, int *failReason, int kind,
    const struct MIGRtpsGuid *participantGuid, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
PAVO_EXPORT int
DISCEndpointDiscoveryPlugin_isAuthenticationEnabled(struct DISCEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT void *
DISCEndpointDiscoveryPlugin_getUserData(struct DISCEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT void DISCEndpointDiscoveryPlugin_setUserData(struct DISCEndpointDiscoveryPlugin *plugin,
                                                         void *userData);

/* ---- the participant discovery framework ---- */

struct PRESSampleSignature;
struct MOXOsapiHash;

/* The bootstrap part of a remote participant: refuses (0, failReason
 * PRES_RETURN_ERROR) the local prefix, an object id other than 0x1C1 and a
 * zero prefix before anything is recorded; otherwise failReason is the
 * participant's reason (PRES_RETURN_IGNORED for another domain or tag).
 * existed: a record of the participant was there; kept: the participant
 * layer keeps it although the assertion failed. remoteParticipantInfo
 * (DISC_REMOTE_PARTICIPANT_INFO_SIZE bytes) may be NULL. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_assertRemoteParticipantBootstrap(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *existedOut, int *keptOut,
    const struct DISCBuiltinTopicParticipantData *participant,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    const void *remoteParticipantInfo, struct REDAWorker *worker);
/* The configuration part of a participant asserted before; kept is the
 * bootstrap's kept output. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_assertRemoteParticipantConfig(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason, int *firstConfigurationOut,
    const struct DISCBuiltinTopicParticipantData *participant,
    const struct DISCDiscoverySampleInfo *info, const struct DISCCookieHandle *cookie, int kept,
    struct REDAWorker *worker);
/* Both parts from one sample. 1 also when the participant layer ignores the
 * participant (*rejectedOut 1); 0 on an error. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_assertRemoteParticipantFull(
    struct DISCParticipantDiscoveryPlugin *plugin, int *existedOut, int *rejectedOut,
    const struct DISCBuiltinTopicParticipantData *participant,
    const struct DISCDiscoverySampleInfo *info, const struct DISCCookieHandle *cookie,
    const void *remoteParticipantInfo, struct REDAWorker *worker);
/* 1: the sample may be used. instanceState is the sample's (1 alive, 2
 * disposed, 4 no writers); signedSample the reader's full-data flag. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_verifyRemoteParticipantDiscoverySampleSignatureI(
    struct DISCParticipantDiscoveryPlugin *plugin, const struct MIGRtpsGuid *remoteGuid,
    const struct PRESSampleSignature *signature, const struct MOXOsapiHash *sampleHash,
    int instanceState, int signedSample, struct REDAWorker *worker);
/* Posts the participant's data to the user-visible participant reader when
 * there is one that takes samples. */
PAVO_EXPORT void DISCParticipantDiscoveryPlugin_addDataToParticipantVirtualReader(
    struct DISCParticipantDiscoveryPlugin *plugin,
    const struct DISCBuiltinTopicParticipantData *participant,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
/* The record's copy of the participant data (none while endpoint discovery
 * is enabled for all); the record's area is open. */
PAVO_EXPORT int DISCPluginManager_updateRemoteParticipantRW(
    struct DISCPluginManager *manager, struct DISCRemoteParticipantRW *rw,
    const struct DISCBuiltinTopicParticipantData *participant);

PAVO_EXPORT int DISCParticipantDiscoveryPlugin_removeRemoteParticipant(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_removeRemoteParticipantsByCookie(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
/* This plugin lets go of the participant; the last plugin to do so has its
 * endpoint discovery plugins unregister its endpoints and unregisters it in
 * the participant layer. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipant(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason, const struct MIGRtpsGuid *guid,
    const struct DISCDiscoverySampleInfo *info, struct REDAWorker *worker);
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_unregisterRemoteParticipantsByCookie(
    struct DISCParticipantDiscoveryPlugin *plugin, int *failReason,
    const struct DISCCookieHandle *cookie, const struct DISCDiscoverySampleInfo *info,
    struct REDAWorker *worker);
/* Fills participant's parameter with the immutable bootstrap fields the
 * participant layer keeps for its GUID; 0 (logged) when it keeps none. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_getRemoteParticipantImmutableBootstrapInfo(
    struct DISCParticipantDiscoveryPlugin *plugin,
    struct DISCBuiltinTopicParticipantData *participant, struct REDAWorker *worker);
/* 1: drop the announcement. */
PAVO_EXPORT int DISCParticipantDiscoveryPlugin_filterDomainBroadcastAnnouncements(
    struct DISCPluginManager *manager, const struct DISCBuiltinTopicParticipantData *participant);
PAVO_EXPORT int
DISCParticipantDiscoveryPlugin_getDomainId(struct DISCParticipantDiscoveryPlugin *plugin);
PAVO_EXPORT const char *
DISCParticipantDiscoveryPlugin_getDomainTag(struct DISCParticipantDiscoveryPlugin *plugin);
PAVO_EXPORT void *
DISCParticipantDiscoveryPlugin_getUserData(struct DISCParticipantDiscoveryPlugin *plugin);
PAVO_EXPORT void
DISCParticipantDiscoveryPlugin_setUserData(struct DISCParticipantDiscoveryPlugin *plugin,
                                           void *userData);
PAVO_EXPORT struct REDAExclusiveArea *
DISCParticipantDiscoveryPlugin_getTableEa(struct DISCParticipantDiscoveryPlugin *plugin);
PAVO_EXPORT struct PRESParticipant *
DISCParticipantDiscoveryPlugin_getParticipant(struct DISCParticipantDiscoveryPlugin *plugin);

PAVO_END_C_DECLS
#endif
