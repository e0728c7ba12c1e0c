/* The simple endpoint discovery plugin: publication and subscription
 * announcements exchanged with every discovered participant over built-in
 * topics, fed to the endpoint discovery framework. */
#ifndef disc_simpleEndpointDiscovery_h
#define disc_simpleEndpointDiscovery_h
#include "disc/disc_pluginManager.h"
#include "osapi/osapi_export.h"
#include "pres/pres_psReader.h"
#include "pres/pres_psServiceProperty.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESParticipant;
struct PRESTopic;
struct DISCSimpleEndpointDiscoveryPlugin;
struct PRESLocalEndpoint;
struct REDAExclusiveArea;
struct REDAWorker;

#define DISC_SEDP_PUBLICATION_DETECTOR_ID 0x000003C7u
#define DISC_SEDP_SUBSCRIPTION_DETECTOR_ID 0x000004C7u
#define DISC_SEDP_SECURE_PUBLICATION_DETECTOR_ID 0xFF0003C7u
#define DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR_ID 0xFF0004C7u
#define DISC_SEDP_PUBLICATION_ANNOUNCER_ID 0x000003C2u
#define DISC_SEDP_SUBSCRIPTION_ANNOUNCER_ID 0x000004C2u
#define DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER_ID 0xFF0003C2u
#define DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER_ID 0xFF0004C2u

/* The built-in endpoint set bits this plugin owns. */
#define DISC_SEDP_BUILTIN_ENDPOINT_MASK 0x0000003Cu
#define DISC_SEDP_SECURE_BUILTIN_ENDPOINT_MASK 0x000F0000u

/* The limits that go into the built-in endpoints' property lists. */
struct DISCSimpleEndpointDiscoveryLimits {
    int32_t compressionClassId;            /* DiscLBID */
    int32_t topicDataMaxLength;            /* DiscBuiltinTopicDataMaxLength */
    int32_t publicationGroupDataMaxLength; /* DiscBuiltinTopicGroupDataMaxLength */
    int32_t publicationUserDataMaxLength;  /* DiscBuiltinUserDataMaxLength */
    int32_t subscriptionGroupDataMaxLength;
    int32_t subscriptionUserDataMaxLength;
    int32_t maxPartitions;                    /* DiscBuiltinMaxPartitions */
    int32_t partitionMaxLength;               /* DiscBuiltinPartitionMaxLength */
    int32_t typeCodeMaxLength;                /* DiscBuiltinTypeCodeMaxLength */
    int32_t typeObjectMaxSerializedLength;    /* DiscBTOMSL */
    int32_t typeObjectSerializedThreshold;    /* DiscBSTODAT */
    int32_t typeObjectMaxDeserializedLength;  /* DiscBTOMDL */
    int32_t typeObjectDeserializedThreshold;  /* DiscBDTODAT */
    int32_t typeObjectCompressionThreshold;   /* DiscBTOLST */
    int32_t contentFilterPropertyMaxLength;   /* DiscBuiltinCFTPropertyMaxLength */
    int32_t locatorFilterMaxCount;            /* DiscBuiltinLocatorFilterSeqMaxLength */
    int32_t locatorFilterExpressionMaxLength; /* DiscBuiltinLocatorFilterExpMaxLength */
    int32_t discoveryOptimization;            /* DiscBERDO */
};

/* The per-form limits of property and data-tag lists. */
struct DISCSimpleEndpointDiscoveryListLimits {
    int32_t propertyListMaxLength;   /* DiscBuiltinPropertyListMaxLength */
    int32_t propertyStringMaxLength; /* DiscBuiltinPropertyStringMaxLength */
    int32_t dataTagListMaxLength;    /* DiscBuiltinDataTagListMaxLength */
    int32_t dataTagStringMaxLength;  /* DiscBuiltinDataTagStringMaxLength */
};

struct DISCSimpleEndpointDiscoveryPluginProperty {
    uint32_t participantGuidPrefix[3];
    struct DISCSimpleEndpointDiscoveryLimits limits;
    int32_t selectiveAssertion;
    struct PRESPsSrReaderProperty publicationReader;
    struct PRESPsSrReaderProperty subscriptionReader;
    struct PRESPsSrWriterProperty publicationWriter;
    struct PRESPsSrWriterProperty subscriptionWriter;
    struct PRESPsWriterGroupProperty writerGroup;
    struct DISCSimpleEndpointDiscoveryListLimits publicationLists;
    struct DISCSimpleEndpointDiscoveryListLimits subscriptionLists;
};

/* The reader listener of one detector (the service calls its operations
 * with the record itself) and the plugin behind it. */
struct DISCSimpleEndpointDiscoveryReaderListener {
    struct PRESPsReaderListener listener;
    struct DISCSimpleEndpointDiscoveryPlugin *data;
};

enum DISCSimpleEndpointDiscoveryEndpointIndex {
    DISC_SEDP_PUBLICATION_DETECTOR = 0,
    DISC_SEDP_SUBSCRIPTION_DETECTOR,
    DISC_SEDP_SECURE_PUBLICATION_DETECTOR,
    DISC_SEDP_SECURE_SUBSCRIPTION_DETECTOR,
    DISC_SEDP_PUBLICATION_ANNOUNCER,
    DISC_SEDP_SUBSCRIPTION_ANNOUNCER,
    DISC_SEDP_SECURE_PUBLICATION_ANNOUNCER,
    DISC_SEDP_SECURE_SUBSCRIPTION_ANNOUNCER,
    DISC_SEDP_ENDPOINT_COUNT
};

struct DISCSimpleEndpointDiscoveryPlugin {
    struct PRESParticipant *participant;
    void *facade;
    /* publication, subscription, secure publication, secure subscription */
    struct PRESTopic *topics[4];
    struct DISCSimpleEndpointDiscoveryReaderListener readerListeners[4];
    void *writerGroup;
    struct REDAExclusiveArea *writerGroupEA;
    void *readerGroup;
    struct REDAExclusiveArea *readerGroupEA;
    struct PRESLocalEndpoint *endpoints[DISC_SEDP_ENDPOINT_COUNT];
    struct DISCSimpleEndpointDiscoveryPluginProperty property;
    struct DISCEndpointDiscoveryPDFListener listener;
    struct DISCEndpointDiscoveryPlugin *handle;
    int32_t authentication;
    int32_t enabled;
};

PAVO_EXPORT struct DISCSimpleEndpointDiscoveryPlugin *
DISCSimpleEndpointDiscoveryPlugin_new(struct PRESParticipant *participant,
                                      struct REDAExclusiveArea *readerGroupEA,
                                      struct REDAExclusiveArea *writerGroupEA,
                                      struct DISCSimpleEndpointDiscoveryPluginProperty *property,
                                      struct DISCPluginManager *manager, struct REDAWorker *worker);
PAVO_EXPORT int
DISCSimpleEndpointDiscoveryPlugin_enable(struct DISCSimpleEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT int
DISCSimpleEndpointDiscoveryPlugin_shutdown(struct DISCSimpleEndpointDiscoveryPlugin *plugin);
/* Frees the record; the entities go with the local participant. */
PAVO_EXPORT void
DISCSimpleEndpointDiscoveryPlugin_delete(struct DISCSimpleEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPlugin_finalizePlugins(void);
PAVO_EXPORT struct PRESLocalEndpoint *DISCSimpleEndpointDiscoveryPlugin_getPublicationReader(
    struct DISCSimpleEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT struct PRESLocalEndpoint *DISCSimpleEndpointDiscoveryPlugin_getSubscriptionReader(
    struct DISCSimpleEndpointDiscoveryPlugin *plugin);
PAVO_EXPORT int
DISCSimpleEndpointDiscoveryPlugin_createDetectors(struct DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                  struct REDAWorker *worker);
PAVO_EXPORT int
DISCSimpleEndpointDiscoveryPlugin_createAnnouncers(struct DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleEndpointDiscoveryPlugin_deleteDetectors(struct DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                  struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleEndpointDiscoveryPlugin_deleteAnnouncers(struct DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                   struct REDAWorker *worker);
PAVO_EXPORT void
DISCSimpleEndpointDiscoveryPlugin_finalizeEntities(struct DISCSimpleEndpointDiscoveryPlugin *plugin,
                                                   struct REDAWorker *worker);

/* The detectors' data-available operations; listener is the detector's
 * DISCSimpleEndpointDiscoveryReaderListener. */
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPlugin_publicationReaderListenerOnDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPlugin_subscriptionReaderListenerOnDataAvailable(
    void *listener, struct PRESLocalEndpoint *reader, struct REDAWorker *worker);

/* The endpoint discovery listener's hooks. */
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_getPluginInformation(
    DISCEdpListener *listener, DISCEdpHandle *handle, int *information, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalParticipantEnabled(
    DISCEdpListener *listener, DISCEdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *participant, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeLocalParticipantDeleted(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct MIGRtpsGuid *guid, void *storage,
    struct REDAWorker *worker);
PAVO_EXPORT int DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterRemoteParticipantEnabled(
    DISCEdpListener *listener, DISCEdpHandle *handle,
    const struct DISCBuiltinTopicParticipantData *participant, void *remoteParticipantInfo,
    void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantUnregistered(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct MIGRtpsGuid *guid, int accepted,
    int fullyUnregistered, void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onBeforeRemoteParticipantDeleted(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct MIGRtpsGuid *guid, int accepted,
    void *remoteParticipantInfo, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterEnabled(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct DISCLocalEndpointRecord *record,
    int protectedFlag, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterChanged(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct DISCLocalEndpointRecord *record,
    int protectedFlag, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalWriterDeleted(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct MIGRtpsGuid *guid,
    int protectedFlag, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderEnabled(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct DISCLocalEndpointRecord *record,
    int protectedFlag, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderChanged(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct DISCLocalEndpointRecord *record,
    int protectedFlag, void *storage, struct REDAWorker *worker);
PAVO_EXPORT void DISCSimpleEndpointDiscoveryPluginPDFListener_onAfterLocalReaderDeleted(
    DISCEdpListener *listener, DISCEdpHandle *handle, const struct MIGRtpsGuid *guid,
    int protectedFlag, void *storage, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
