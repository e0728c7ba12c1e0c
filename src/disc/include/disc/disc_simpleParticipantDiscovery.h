/* disc/disc_simpleParticipantDiscovery.h: the simple participant discovery
 * plugins. The base plugin owns the participant announcement channel, the
 * destination list of discovery peers and the optional DNS tracker, and the
 * listener hooks both kinds share; the one-sample plugin announces the whole
 * local participant in one sample of "DISCParticipant", asserts every
 * remote participant from one such sample, and can be a client of an
 * external discovery service (a participant-state writer and a
 * participant-proxy reader).
 *
 * The outer layer creates a plugin after the participant, the pub/sub
 * service and the plugin manager, adds peers at any time, shuts it down and
 * deletes it before those. Operations take the calling worker last and
 * return 1 on success, 0 on failure (logged). */
#ifndef disc_simpleParticipantDiscovery_h
#define disc_simpleParticipantDiscovery_h
#include "disc/disc_pluginManager.h"
#include "event/event_generator.h"
#include "netio/netio_destinationList.h"
#include "osapi/osapi_export.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_psServiceProperty.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXNetioDnsTracker;
struct PRESLocalEndpoint;
struct PRESParticipant;
struct PRESTopic;
struct REDAExclusiveArea;
struct REDAWorker;

/* What the base's property carries of the endpoints' QoS: the endpoint-QoS
 * head and the opaque blocks, copied into the channel property. */
struct DISCSimpleParticipantDiscoveryQosTemplate {
    struct PRESParticipantChannelEndpointQosHead endpointQos;
    unsigned char readerBlock32[32];
    unsigned char readerBlock32b[32];
    unsigned char readerBlock192[192];
    unsigned char readerValue8[8];
};

struct DISCSimpleParticipantDiscoveryBasePluginProperty {
    /* The first three words are the local prefix; the object id is not
     * read. */
    struct MIGRtpsGuid participantGuid;
    int32_t builtinUserDataMaxLength;
    int32_t lengthLimits[5];
    int32_t builtinMaxPartitions;
    int32_t builtinPartitionMaxLength;
    int32_t words6[6];
    int32_t words3[3];
    int32_t builtinBERDO;
    int32_t word1;
    struct MOXNtpTime rtpsPeerAnnouncementPeriod;
    /* The lease every announcement carries. */
    struct MOXNtpTime announcedLeaseDuration;
    /* Infinite (seconds above 0xFFFFFFFE): no tracker. */
    struct MOXNtpTime dnsTrackerPollingPeriod;
    struct PRESParticipantAnnouncementChannelProperty announcementChannelProperty;
    struct DISCSimpleParticipantDiscoveryQosTemplate announcementQosTemplate;
    /* 1: the full participant data (one-sample plugin); 0: the bootstrap
     * form. */
    int32_t announceFullParticipantData;
};

/* The defaults of the base property (announceFullParticipantData 0). */
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePluginProperty_initialize(
    struct DISCSimpleParticipantDiscoveryBasePluginProperty *property);

/* The DNS tracker's listener: the channel, then the channel's host-name
 * update. */
struct DISCSimpleParticipantDiscoveryDnsTrackerListener {
    struct PRESParticipantAnnouncementChannel *channel;
    int (*onHostnameUpdated)(void *, void *, const struct MOXNetioLocator *,
                             const PAVO_Transport_Address_t *, struct REDAWorker *);
};

struct DISCSimpleParticipantDiscoveryBasePlugin {
    struct MIGRtpsGuid guid;
    struct PRESParticipant *participant;
    void *facade;
    struct PRESParticipantAnnouncementChannel *announcementChannel;
    struct DISCSimpleParticipantDiscoveryBasePluginProperty property;
    struct PRESPropertyQosPolicy participantProperties;
    struct DISCParticipantDiscoveryPlugin *discoveryPluginHandle;
    int32_t acceptUnknownPeers;
    struct MOXNetioDestinationList destinationList;
    int32_t destinationListReady;
    struct DISCCookieHandle cookie;
    struct DISCParticipantDiscoveryPDFListener listener;
    struct DISCSimpleParticipantDiscoveryDnsTrackerListener dnsTrackerListener;
    struct MOXNetioDnsTracker *dnsTracker;
    struct REDAExclusiveArea *writerGroupEA;
    struct REDAExclusiveArea *readerGroupEA;
    int32_t enabled;
    int32_t refCount;
};

/* ---- the base ---- */

PAVO_EXPORT struct DISCSimpleParticipantDiscoveryBasePlugin *
DISCSimpleParticipantDiscoveryBasePlugin_new(
    struct PRESParticipant *participant, struct DISCPluginManager *manager,
    const struct MOXNetioLocator *initialPeers, int initialPeerCount,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryBasePluginProperty *property,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_registerPlugin(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, struct DISCPluginManager *manager,
    const struct DISCParticipantDiscoveryPDFListener *listener, struct REDAWorker *worker);
/* Drops one reference; the last frees the base. */
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePlugin_delete(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin);
/* Removes every participant of the cookie and the cookie, destroys the
 * channel's entities; 1. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, struct REDAWorker *worker);
/* Stops the DNS tracker's polling. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_shutdown(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, struct REDAWorker *worker);
/* Adds peers; new ones get initialPeerResendCount announcements at once
 * once the local participant is enabled (at most 4 multicast and 16
 * unicast locators of one call; the periodic announcement reaches the
 * others). */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_assertInitialDestinations(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_removeDestinations(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_assertDomainBroadcastDestination(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin,
    const struct MOXNetioLocator *destination, struct REDAWorker *worker);
/* NULL or infinite: no tracker. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_setDnsTrackerPeriod(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, const struct MOXNtpTime *period,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerPeriod(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, struct MOXNtpTime *periodOut,
    struct REDAWorker *worker);
/* nameOut holds 16 characters. */
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePlugin_getDnsTrackerThreadName(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, char *nameOut);
/* All destinations, or those not disabled (saturating); -1 when the list
 * cannot be walked. */
PAVO_EXPORT int
DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementChannelDestinationsCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, int countEnabledOnly,
    struct REDAWorker *worker);
PAVO_EXPORT const struct DISCSimpleParticipantDiscoveryBasePluginProperty *
DISCSimpleParticipantDiscoveryBasePlugin_getProperty(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin);
PAVO_EXPORT void *DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementReader(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin);
PAVO_EXPORT struct MOXNetioDestinationList *
DISCSimpleParticipantDiscoveryBasePlugin_getParticipantAnnouncementWriterDestinationList(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_getAnnouncementChannelDestinationCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, int *countOut,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_getRemainingParticipantWriterResendCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, int *countOut,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_setAnnouncementReaderListener(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, int *failReason,
    uint32_t readerObjectId, const struct PRESParticipantChannelReaderListener *listener,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_getAnnouncementReaderListener(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin,
    struct PRESParticipantChannelReaderListener *listenerOut, uint32_t readerObjectId);
PAVO_EXPORT int32_t DISCSimpleParticipantDiscoveryBasePlugin_getAssertedCookieEntityCount(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin, struct REDAWorker *worker);
/* The destination list's reference counts of the bootstrap kind. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryBasePlugin_getLocatorRefCount(
    void *participant, int32_t *countA, int32_t *countB, const struct MOXNetioLocator *locator,
    struct REDAWorker *worker);

/* The shared hooks; the listener's data word is the plugin kind's object,
 * whose first member points at the base. */
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *localParticipant, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *localParticipant, void *storage, uint32_t *change,
    struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantRemoved(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *multicastLocators, const void *unicastLocators, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryBasePluginPDFListener_onBeforeRemoteParticipantIgnored(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePluginPDFListener_onAfterLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryBasePlugin_remoteParticipantDiscovered(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const struct PRESParticipantParameter *remoteData, struct REDAWorker *worker);
PAVO_EXPORT int
DISCSimpleParticipantDiscoveryBasePlugin_assertRemoteParticipantLocatorsToAnnouncementChannel(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const struct PRESParticipantParameter *remoteData, struct REDAWorker *worker);
PAVO_EXPORT int
DISCSimpleParticipantDiscoveryBasePlugin_updateRemoteParticipantAnnouncementLocators(
    struct DISCSimpleParticipantDiscoveryBasePlugin *plugin,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const struct DISCBuiltinTopicParticipantData *previous, struct REDAWorker *worker);

/* ---- the one-sample plugin ---- */

struct DISCSimpleParticipantDiscoveryPluginProperty {
    struct DISCSimpleParticipantDiscoveryBasePluginProperty base;
    /* 1: be a client of the external discovery service. */
    int32_t useOvrinService;
    /* 1: learn participants only through the service. */
    int32_t ignorePeerParticipants;
    struct PRESPsSrReaderProperty proxyReaderProperty;
    struct PRESPsSrWriterProperty stateWriterProperty;
};

struct DISCSimpleParticipantDiscoveryPlugin {
    struct DISCSimpleParticipantDiscoveryBasePlugin *base; /* first: the hooks find it here */
    struct DISCSimpleParticipantDiscoveryPluginProperty property;
    int32_t enabled;
    struct PRESTopic *stateTopic;
    struct PRESTopic *proxyTopic;
    struct PRESParticipantChannelReaderListener proxyReaderListener;
    void *proxyReader;
    struct DISCCookieHandle ovrinCookie;
    void *stateWriter;
    /* read by the receive threads while the main thread sets or clears it:
     * atomic accesses */
    int32_t ovrinEndpointsCreated;
    int32_t ownsTypes;
};

PAVO_EXPORT void DISCSimpleParticipantDiscoveryPluginProperty_initialize(
    struct DISCSimpleParticipantDiscoveryPluginProperty *property);
/* base NULL creates one with this plugin's announcement reader listener,
 * else takes a reference on it. */
PAVO_EXPORT struct DISCSimpleParticipantDiscoveryPlugin *DISCSimpleParticipantDiscoveryPlugin_new(
    struct DISCSimpleParticipantDiscoveryBasePlugin *base, struct PRESParticipant *participant,
    struct DISCPluginManager *manager, const struct MOXNetioLocator *initialPeers,
    int initialPeerCount, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryPluginProperty *property, struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryPlugin_delete(struct DISCSimpleParticipantDiscoveryPlugin *plugin);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryPlugin *plugin, struct REDAWorker *worker);
/* Deletes the process-wide participant data and participant-state type
 * plugins that exist. */
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin_finalizePlugins(void);

PAVO_EXPORT void PRESParticipantAnnouncementChannelReaderListenerSpdp_onDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin_participantProxyReaderListenerOnDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin_assertRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *plugin, const struct MIGRtpsGuid *remotePrefix,
    const struct PRESParticipantParameter *remoteData, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin_removeRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *plugin, const struct MIGRtpsGuid *remotePrefix,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin_removeAllRemoteOvrinEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin *plugin, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin_signalPAServerAccepted(
    struct DISCSimpleParticipantDiscoveryPlugin *plugin, const struct MIGRtpsGuid *subjectGuid,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPluginPDFListener_getPluginInformation(
    DISCPdpListener *listener, DISCPdpHandle *handle, int *information, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *localParticipant, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantAuthenticated(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPluginPDFListener_onAfterRemoteParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const struct DISCBuiltinTopicParticipantData *previous, void *remoteParticipantInfo,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker);

/* ---- the two-sample plugin ---- */

/* The base's property (its bootstrap form), then the templates of the
 * configuration channel's writers and readers. */
struct DISCSimpleParticipantDiscoveryPlugin2Property {
    struct DISCSimpleParticipantDiscoveryBasePluginProperty base;
    struct PRESPsSrWriterProperty configWriterProperty;
    struct PRESPsSrReaderProperty configReaderProperty;
};

struct DISCSimpleParticipantDiscoveryPlugin2;

/* The RTPS peer event's listener: the event's operation, then the plugin. */
struct DISCSimpleParticipantDiscoveryPlugin2EventListener {
    struct MOXEventListener base;
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin;
};

struct DISCSimpleParticipantDiscoveryPlugin2 {
    struct DISCSimpleParticipantDiscoveryBasePlugin *base; /* first: the hooks find it here */
    struct PRESParticipantConfigChannel *configChannel;
    struct DISCPluginManager *manager;
    /* Set from the local participant's enable to its deletion; read by the
     * RTPS peer event (atomic). */
    int32_t enabled;
    /* Newest first, no duplicates; changed and walked only inside the
     * announcement channel's destination areas (the writer group's). */
    struct MOXNetioLocatorInlineList rtpsPeers;
    /* NULL while RTPS peer announcements are off (their period is not
     * shorter than the announcement period). */
    struct REDAFastBufferPool *rtpsPeerPool;
    struct DISCSimpleParticipantDiscoveryPlugin2EventListener rtpsPeerEventListener;
};

PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2Property_initialize(
    struct DISCSimpleParticipantDiscoveryPlugin2Property *property);
/* base NULL creates one with this plugin's bootstrap reader listener, else
 * takes a reference on it. A zero RTPS peer period is refused. */
PAVO_EXPORT struct DISCSimpleParticipantDiscoveryPlugin2 *DISCSimpleParticipantDiscoveryPlugin2_new(
    struct DISCSimpleParticipantDiscoveryBasePlugin *base, struct PRESParticipant *participant,
    struct DISCPluginManager *manager, const struct MOXNetioLocator *initialPeers,
    int initialPeerCount, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct DISCSimpleParticipantDiscoveryPlugin2Property *property,
    struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryPlugin2_delete(struct DISCSimpleParticipantDiscoveryPlugin2 *plugin);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_finalizeEntities(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin, struct REDAWorker *worker);
/* Adds RTPS peers (1 at once while RTPS peer announcements are off); the
 * first schedules the periodic bootstrap announcement to them. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_assertRTPSPeer(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin, const struct MOXNetioLocator *locators,
    int count, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_onSendRtpsPeerAnnouncementEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void *DISCSimpleParticipantDiscoveryPlugin2_getConfigReader(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_setConfigReaderListener(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin, int *failReason, uint32_t readerObjectId,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_getConfigReaderListener(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin,
    struct PRESParticipantChannelReaderListener *listenerOut, uint32_t readerObjectId);
/* instanceState 2 disposes, else unregisters; sourceTimestamp may be NULL.
 * A participant being reauthenticated keeps everything (its flag is
 * cleared); one the framework no longer knows counts as removed. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_removeRemoteParticipant(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin, const struct MIGRtpsGuid *remoteGuid,
    int instanceState, const struct MOXNtpTime *sourceTimestamp, uint32_t writerObjectId,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_removeNonSecureRemoteEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker);
/* The configuration endpoints the remote's identity status allows. */
PAVO_EXPORT int DISCSimpleParticipantDiscoveryPlugin2_assertRemoteConfigEndpoints(
    struct DISCSimpleParticipantDiscoveryPlugin2 *plugin,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant, struct REDAWorker *worker);

PAVO_EXPORT void DISCParticipantAnnouncementChannelReaderListenerSpdp2_onDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
PAVO_EXPORT void
DISCParticipantConfigChannelReader_onDataAvailable(void *listener, struct PRESLocalEndpoint *reader,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void DISCParticipantConfigChannelReader_onLivelinessChanged(
    void *listener, struct PRESLocalEndpoint *reader, const void *status,
    struct REDAWorker *worker);

PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_getPluginInformation(
    DISCPdpListener *listener, DISCPdpHandle *handle, int *information, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *localParticipant, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterLocalParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *localParticipant, void *storage,
    uint32_t *writeArgument, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantEnabled(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantAuthenticated(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onAfterRemoteParticipantChanged(
    DISCPdpListener *listener, DISCPdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *remoteParticipant,
    const struct DISCBuiltinTopicParticipantData *previous, void *remoteParticipantInfo,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeRemoteParticipantRemoved(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    const void *multicastLocators, const void *unicastLocators, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeLocalParticipantDeleted(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *localGuid,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleParticipantDiscoveryPlugin2PDFListener_onBeforeReauthenticatedRemoteParticipantConfigWriterRemoved(
    DISCPdpListener *listener, DISCPdpHandle *handle, const struct MIGRtpsGuid *remoteGuid,
    struct REDAWorker *worker);

/* ---- shared by the simple plugins ---- */

/* sourceTimestamp from the facade's clock, writerGuid {host, app, instance,
 * 0x1C1}. */
PAVO_EXPORT void
DISCSimpleDiscoveryPlugin_initializeSourceInfo(void *facade, uint32_t hostId, uint32_t appId,
                                               uint32_t instanceId,
                                               struct DISCDiscoverySampleInfo *info);
PAVO_EXPORT void
DISCSimpleDiscoveryPlugin_updateSourceTimestamp(void *facade, struct DISCDiscoverySampleInfo *info);
/* The built-in readers' status operations: warnings only. */
PAVO_EXPORT void
DISCSimpleDiscoveryPluginReaderListener_onSampleLost(void *listener,
                                                     struct PRESLocalEndpoint *reader,
                                                     const void *status, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleDiscoveryPluginReaderListener_onSampleRejected(
    void *listener, struct PRESLocalEndpoint *reader, const void *status,
    struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
