/* pres/pres_participantChannel.h: the participant channel, the base of the
 * built-in channels over which a participant publishes its own discovery
 * data, and the participant announcement channel's destinations.
 *
 * A participant channel owns a topic and its secure twin, a built-in writer
 * group and reader group, and up to four endpoints: a non-secure writer and
 * reader on the plain topic and a secure pair on the secure topic. The
 * derived channel says which pairs exist and creates each endpoint through
 * the four initializers of its property; the base creates the shared
 * entities, enables everything, writes and disposes the local participant's
 * one instance on both writers, removes the matching remote endpoints and
 * destroys it all again. The derived channel embeds PRESParticipantChannel
 * first, so a pointer to either is a pointer to the head.
 *
 * The announcement channel keeps the discovery peers its anonymous writer
 * sends to: remote participants' metatraffic locators, the domain broadcast
 * locator and host-name moves reported by the DNS tracker. Every change is
 * made inside the writer group's area and, when the list changed, pushed
 * into the anonymous writer with the list's change list. */
#ifndef pres_participantChannel_h
#define pres_participantChannel_h
#include "mig/mig_rtps.h"
#include "netio/netio_destinationList.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_property.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;
struct PRESParticipant;
struct PRESParticipantParameter;
struct PRESTopic;
struct PRESParticipantAnnouncementChannel;
struct PRESParticipantChannel;
struct PRESParticipantChannelWriter;
struct PRESParticipantChannelReader;

/* The reader listener record a channel reader is created with: the
 * listener's operation words in the service's reader-listener order, then
 * the listener's own words. */
struct PRESParticipantChannelReaderListener {
    void *words[12];
};

/* The initializers of a derived channel: each creates its local endpoint in
 * the channel's group and topic, stores it in the record and returns 1 or
 * 0. derived is the derived channel, channel its head. */
typedef int (*PRESParticipantChannelReaderInitializer)(
    struct PRESParticipantChannelReader *reader, void *derived,
    struct PRESParticipantChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
typedef int (*PRESParticipantChannelWriterInitializer)(struct PRESParticipantChannelWriter *writer,
                                                       void *derived,
                                                       struct PRESParticipantChannel *channel,
                                                       struct REDAWorker *worker);

/* What every endpoint of a channel copies into the leading member of its
 * QoS; the channel only carries it. */
struct PRESParticipantChannelEndpointQosHead {
    int32_t value;
    unsigned char bytes[128];
    unsigned char flag;
};

/* The part of a derived channel's property the base reads. */
struct PRESParticipantChannelProperty {
    struct PRESParticipantChannelEndpointQosHead endpointQos;
    PRESParticipantChannelReaderInitializer initializeNonSecureReader;
    PRESParticipantChannelReaderInitializer initializeSecureReader;
    PRESParticipantChannelWriterInitializer initializeNonSecureWriter;
    PRESParticipantChannelWriterInitializer initializeSecureWriter;
    int32_t createNonSecureEndpoints;
    int32_t createSecureEndpoints;
    /* These ids also name the matching endpoints of every remote
     * participant. */
    uint32_t nonSecureWriterObjectId;
    uint32_t secureWriterObjectId;
    uint32_t nonSecureReaderObjectId;
    uint32_t secureReaderObjectId;
    /* Nonzero: the groups are of topic scope, as every remote participant's
     * built-in pairs are asserted (otherwise of the default scope). */
    int32_t topicScopeGroups;
};

struct PRESParticipantChannelWriter {
    /* The local participant's instance, registered at enable. */
    struct PRESInstanceHandle instanceHandle;
    void *endpoint;
    uint64_t securityAttributes[2]; /* secure writers only */
    struct PRESParticipantChannel *channel;
};

struct PRESParticipantChannelReader {
    void *endpoint;
    /* What the reader was created with or last given. */
    struct PRESParticipantChannelReaderListener listener;
    uint64_t securityAttributes[2]; /* secure readers only */
    struct PRESParticipantChannel *channel;
};

/* The head of every participant channel. guid is the local participant's
 * (entity id 0x000001C1); its first 16 bytes are the key both writers
 * register their instance with. The names are the caller's and must
 * outlive the channel. */
struct PRESParticipantChannel {
    struct MIGRtpsGuid guid;
    struct PRESParticipant *participant;
    void *facade;
    void *writerGroup;
    struct PRESParticipantChannelWriter *nonSecureWriter;
    struct PRESParticipantChannelWriter *secureWriter;
    void *readerGroup;
    struct PRESParticipantChannelReader *nonSecureReader;
    struct PRESParticipantChannelReader *secureReader;
    struct PRESTopic *topic;
    struct PRESTopic *secureTopic;
    int32_t enabled;
    const char *topicName;
    const char *secureTopicName;
    const char *typeName;
    const struct PRESParticipantChannelProperty *property;
    struct PRESPropertyQosPolicy endpointPropertyList;
    PRESParticipantChannelReaderInitializer initializeNonSecureReader;
    PRESParticipantChannelReaderInitializer initializeSecureReader;
    PRESParticipantChannelWriterInitializer initializeNonSecureWriter;
    PRESParticipantChannelWriterInitializer initializeSecureWriter;
};

/* Creates the topics, the groups and the endpoints the property asks for;
 * on a failure everything made is destroyed again and 0 returned. */
PAVO_EXPORT int PRESParticipantChannel_initialize(
    struct PRESParticipantChannel *channel, struct PRESParticipant *participant,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    const struct PRESParticipantChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, void *derivedChannel,
    struct REDAWorker *worker);
/* Destroys what exists; 0 when a group or topic could not be destroyed
 * (what remains stays in place). */
PAVO_EXPORT int PRESParticipantChannel_finalize(struct PRESParticipantChannel *channel,
                                                struct REDAWorker *worker);
/* Idempotent. */
PAVO_EXPORT int PRESParticipantChannel_enable(struct PRESParticipantChannel *channel,
                                              struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantChannelWriter_enable(struct PRESParticipantChannelWriter *writer,
                                                    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantChannelReader_enable(struct PRESParticipantChannelReader *reader,
                                                    struct REDAWorker *worker);
/* Writes sample on the writers asked for that exist; a failing non-secure
 * write stops before the secure one. failReason may be NULL. */
PAVO_EXPORT int PRESParticipantChannel_write(struct PRESParticipantChannel *channel,
                                             int *failReason, int writeSecure, int writeNonSecure,
                                             void *sample, struct REDAWorker *worker);
/* Disposes the instance on the enabled writers and removes every matching
 * remote endpoint; 1 at once when the channel is not enabled. */
PAVO_EXPORT int PRESParticipantChannel_dispose(struct PRESParticipantChannel *channel,
                                               struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipantChannel_removeNonSecureRemoteWriter(struct PRESParticipantChannel *channel,
                                                   const struct MIGRtpsGuid *remoteGuidPrefix,
                                                   struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipantChannel_removeNonSecureRemoteEndpoints(struct PRESParticipantChannel *channel,
                                                      const struct MIGRtpsGuid *remoteGuidPrefix,
                                                      struct REDAWorker *worker);
PAVO_EXPORT int
PRESParticipantChannel_removeAllRemoteEndpoints(struct PRESParticipantChannel *channel,
                                                struct REDAWorker *worker);
/* failReason stays PRES_RETURN_NOT_FOUND for an id of neither reader. */
PAVO_EXPORT int PRESParticipantChannel_setReaderListener(
    struct PRESParticipantChannel *channel, int *failReason, uint32_t readerObjectId,
    const struct PRESParticipantChannelReaderListener *listener, uint32_t statusMask,
    struct REDAWorker *worker);
/* 1; an unknown id leaves listenerOut as it was. */
PAVO_EXPORT int
PRESParticipantChannel_getReaderListener(struct PRESParticipantChannel *channel,
                                         struct PRESParticipantChannelReaderListener *listenerOut,
                                         uint32_t readerObjectId);
PAVO_EXPORT void *PRESParticipantChannel_getNonsecureReader(struct PRESParticipantChannel *channel);
/* The listener of the secure (nonzero) or non-secure reader record. */
PAVO_EXPORT struct PRESParticipantChannelReaderListener *
PRESParticipantChannel_getListener(struct PRESParticipantChannel *channel, int secure);
PAVO_EXPORT struct REDAWeakReference
PRESParticipantChannel_getNonSecureWriterWR(struct PRESParticipantChannel *channel);

/* The anonymous writer's property: the members the announcement channel
 * fills. */
struct PRESPsAnonWriterProperty;

/* The participant announcement channel's property: the base's head, then
 * the channel's own members and those only the discovery plugin reads. */
struct PRESParticipantAnnouncementChannelProperty {
    struct PRESParticipantChannelProperty parent;
    /* Allocated with the anonymous writer and kept for pushes; owned by the
     * channel. */
    struct PRESPsAnonWriterProperty *anonWriterProperty;
    /* 0: remote participants' locators are not destinations. */
    int32_t acceptUnknownPeers;
    struct MOXNtpTime participantAnnouncementPeriod;
    struct MOXNtpTime minInitialAnnouncementPeriod;
    struct MOXNtpTime maxInitialAnnouncementPeriod;
    struct MOXNtpTime anonWriterSecondPeriod;
    int32_t initialAnnouncementCount;
    uint32_t anonReaderLimits[6];
    int32_t signDiscoverySamples;
    struct MOXNtpTime anonReaderPurgeDelay;
    unsigned char readerBlock32[32];
    unsigned char readerBlock192[192];
    unsigned char readerValue8[8];
    /* Read by the discovery plugin only. */
    int32_t initialPeerResendCount;
    int32_t newRemoteParticipantAnnouncementCount;
    int32_t builtinPropertyListMaxLength;
    int32_t builtinPropertyStringMaxLength;
    int32_t transportInfoListMaxLength;
    int32_t resendToAllDestinations;
};

struct PRESParticipantAnnouncementChannel {
    struct PRESParticipantChannel parent; /* first: the channel's head */
    /* Not owned: it lives in the discovery plugin's property copy. */
    struct PRESParticipantAnnouncementChannelProperty *property;
    /* Not owned: the discovery plugin makes and finalizes it. */
    struct MOXNetioDestinationList *destinationList;
    /* The writer group's: every change of the destination list made here
     * happens inside it, and the list's own area inside that. */
    struct REDAExclusiveArea *exclusiveArea;
    /* Fixed at enable: the local participant has metatraffic multicast
     * locators, so remote multicast locators are destinations and their
     * unicast locators of the same kind are not. */
    int32_t useMulticastDestinations;
    /* Read by the announcement readers' listeners on the receive threads
     * while enable and finalization write it: accessed atomically. */
    int32_t enabled;
};

/* Enters (and leaves) the areas every change of the destination list is
 * made in: the anonymous writer's service's, then the writer group's.
 * Destination changes made outside this channel's operations, and their
 * push, run between the two. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_enterDestinationsEA(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantAnnouncementChannel_leaveDestinationsEA(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);

/* Pushes the destination list with its change list into the anonymous
 * writer; on success the change list is emptied, on a failure (logged) it
 * is kept for the next push. 1 at once without a non-secure writer. The
 * caller holds the channel's areas (enterDestinationsEA). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_updateAnonWriterProperty(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);
/* The remote's metatraffic locators become destinations: its multicast
 * locators when useMulticastDestinations, and each unicast locator except,
 * then, those of a kind one of its multicast locators has. Pushes when the
 * list changed; 0 on the first failing assert (nothing pushed). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_assertRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *unicastLocators, int unicastCount,
    const struct MOXNetioLocator *multicastLocators, int multicastCount, struct REDAWorker *worker);
/* The reverse of the assertion; 1 at once when acceptUnknownPeers is 0. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_removeRemoteParticipantLocators(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *multicastLocators, int multicastCount,
    const struct MOXNetioLocator *unicastLocators, int unicastCount, struct REDAWorker *worker);
/* One discovered participant fewer (enable) or more (disable) at the
 * initial peers equivalent to locators. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_enableRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *locators, int count, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantAnnouncementChannel_disableRemoteParticipantDestinations(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct MOXNetioLocator *locators, int count, struct REDAWorker *worker);
/* Copies locator into the anonymous property and pushes. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_assertDomainBroadcastDestination(
    struct PRESParticipantAnnouncementChannel *channel, const struct MOXNetioLocator *locator,
    struct REDAWorker *worker);
/* Writes the local participant's sample on the non-secure writer, then asks
 * for initialAnnouncementCount - 1 resends to every destination at random
 * delays between the two initial announcement periods. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_startDiscovery(
    struct PRESParticipantAnnouncementChannel *channel, void *sample, struct REDAWorker *worker);
/* count resends of the announcement to the listed locators (both NULL:
 * every destination). failReason may be NULL. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_resend(
    struct PRESParticipantAnnouncementChannel *channel, int *failReason,
    const struct MOXNetioLocator *multicastLocators, int multicastCount,
    const struct MOXNetioLocator *unicastLocators, int unicastCount, int count,
    struct REDAWorker *worker);
/* The resends to every destination the anonymous writer still has to send. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_getParticipantAnnouncementResendCount(
    struct PRESParticipantAnnouncementChannel *channel, int *countOut, struct REDAWorker *worker);
/* The anonymous writer's destinations in its service. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_getDestinationCount(
    struct PRESParticipantAnnouncementChannel *channel, int *countOut, struct REDAWorker *worker);

/* Creates the channel's topics, groups and endpoints (through the four
 * initializers it installs in property) and asserts every initial peer in
 * destinationList (a failing one is logged and skipped). property and the
 * list are the caller's and must outlive the channel; NULL on failure. */
PAVO_EXPORT struct PRESParticipantAnnouncementChannel *PRESParticipantAnnouncementChannel_new(
    struct PRESParticipant *participant, struct MOXNetioDestinationList *destinationList,
    const struct MOXNetioLocator *initialPeers, int initialPeerCount,
    struct REDAExclusiveArea *readerGroupEA, struct REDAExclusiveArea *writerGroupEA,
    struct PRESParticipantAnnouncementChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker);
/* Enables the entities, fixes useMulticastDestinations, pushes the list into
 * the anonymous writer and starts the reader's purge; idempotent. */
PAVO_EXPORT int
PRESParticipantAnnouncementChannel_enable(struct PRESParticipantAnnouncementChannel *channel,
                                          struct REDAWorker *worker);
/* Destroys the entities and frees the anonymous property copy; NULL is 1. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_finalizeEntities(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);
PAVO_EXPORT void
PRESParticipantAnnouncementChannel_delete(struct PRESParticipantAnnouncementChannel *channel);
/* The remote participant's announcement writer, matched with the channel's
 * reader (1 without asserting when the remote runs the other discovery
 * plugin, with the warning). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_assertRemoteNonSecureWriter(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remoteParticipantData, struct REDAWorker *worker);
/* The remote's secure announcement reader and writer it announces. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_assertRemoteSecureEndpoints(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remoteParticipantData, struct REDAWorker *worker);
/* The initializers the channel installs in its property. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_initializeNonSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived,
    struct PRESParticipantChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantAnnouncementChannel_initializeSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived,
    struct PRESParticipantChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantAnnouncementChannel_initializeNonSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived,
    struct PRESParticipantChannel *channel, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantAnnouncementChannel_initializeSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived,
    struct PRESParticipantChannel *channel, struct REDAWorker *worker);
/* The warnings of a remote announcing only the other discovery plugin's
 * writer: 1 and *assertOut 0 when the remote's writer is not to be
 * asserted, *assertOut 1 when it is. */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_checkRemoteNonSecureWriter(
    struct PRESParticipantAnnouncementChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    uint32_t builtinEndpointSet, uint32_t vendorBuiltinEndpointMask, int *assertOut);

/* The DNS tracker's listener: ignored is not read, channelHolder points at
 * the channel pointer (the first word of the listener's parameter block).
 * Enters the channel's area, moves the locator's references to newAddress
 * and, when that changed the destinations, pushes them; 1, or 0 (logged). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_onHostnameUpdated(
    void *ignored, void *channelHolder, const struct MOXNetioLocator *locator,
    const PAVO_Transport_Address_t *newAddress, struct REDAWorker *worker);

/* The participant configuration channel: the configuration part of the
 * local participant's discovery data on reliable, transient-local
 * endpoints, a non-secure and a secure pair, matched explicitly with each
 * discovered participant that announces them in its vendor built-in
 * endpoint mask. */
struct PRESParticipantConfigChannelProperty {
    struct PRESParticipantChannelProperty parent;
    /* The writers' lease is twice this (a little less, saturating to
     * infinite where twice it does not fit). */
    struct MOXNtpTime writerLivelinessPeriod;
    /* The templates of both writers and both readers. */
    struct PRESPsSrWriterProperty writerQos;
    struct PRESPsSrReaderProperty readerQos;
};

struct PRESParticipantConfigChannel {
    struct PRESParticipantChannel parent; /* first: the channel's head */
    /* The channel's own copy of the creation's property. */
    struct PRESParticipantConfigChannelProperty property;
    /* Read by the config readers' listeners on the receive threads while
     * enable and finalization write it: accessed atomically. */
    int32_t enabled;
};

/* The writers' lease for a liveliness period: a little under twice it, or
 * infinite where twice it does not fit (the infinite period included). */
PAVO_EXPORT struct MOXNtpTime
PRESParticipantConfigChannel_writerLeaseDuration(const struct MOXNtpTime *period);
/* Copies property (the caller's may go) and creates the pairs it asks for;
 * NULL on failure with nothing left behind. */
PAVO_EXPORT struct PRESParticipantConfigChannel *PRESParticipantConfigChannel_new(
    struct PRESParticipant *participant, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct PRESParticipantConfigChannelProperty *property,
    const struct PRESPropertyQosPolicy *endpointPropertyList, const char *topicName,
    const char *secureTopicName, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker);
/* Idempotent. */
PAVO_EXPORT int PRESParticipantConfigChannel_enable(struct PRESParticipantConfigChannel *channel,
                                                    struct REDAWorker *worker);
/* Disposes the local instance and removes every matched remote endpoint. */
PAVO_EXPORT int PRESParticipantConfigChannel_shutdown(struct PRESParticipantConfigChannel *channel,
                                                      struct REDAWorker *worker);
/* Destroys the entities; NULL is 1. */
PAVO_EXPORT int
PRESParticipantConfigChannel_finalizeEntities(struct PRESParticipantConfigChannel *channel,
                                              struct REDAWorker *worker);
PAVO_EXPORT void PRESParticipantConfigChannel_delete(struct PRESParticipantConfigChannel *channel);
/* The remote's reader (when asked and we have a writer), then its writer
 * (when asked and we have a reader) with the given ids. */
PAVO_EXPORT int PRESParticipantConfigChannel_assertRemoteEndpoints(
    struct PRESParticipantConfigChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remoteParticipantData, int assertReader,
    int assertWriter, uint32_t readerObjectId, uint32_t writerObjectId, struct REDAWorker *worker);
/* The non-secure pair's remote endpoints the remote announces (vendor mask
 * 0x100 reader, 0x80 writer); nothing without the non-secure pair. */
PAVO_EXPORT int PRESParticipantConfigChannel_assertRemoteNonSecureEndpoints(
    struct PRESParticipantConfigChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remoteParticipantData, struct REDAWorker *worker);
/* The same for the secure pair (0x400 reader, 0x200 writer). */
PAVO_EXPORT int PRESParticipantConfigChannel_assertRemoteSecureEndpoints(
    struct PRESParticipantConfigChannel *channel, const struct MIGRtpsGuid *remoteGuidPrefix,
    const struct PRESParticipantParameter *remoteParticipantData, struct REDAWorker *worker);
/* The initializers the channel installs in its property copy, and the two
 * they call with the id of the endpoint. */
PAVO_EXPORT int
PRESParticipantConfigChannel_initializeWriter(struct PRESParticipantChannelWriter *writer,
                                              struct PRESParticipantConfigChannel *channel,
                                              uint32_t objectId, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantConfigChannel_initializeReader(
    struct PRESParticipantChannelReader *reader, struct PRESParticipantConfigChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, uint32_t objectId,
    struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantConfigChannel_initializeNonSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived,
    struct PRESParticipantChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantConfigChannel_initializeSecureReader(
    struct PRESParticipantChannelReader *reader, void *derived,
    struct PRESParticipantChannel *channel,
    const struct PRESParticipantChannelReaderListener *listener, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantConfigChannel_initializeNonSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived,
    struct PRESParticipantChannel *channel, struct REDAWorker *worker);
PAVO_EXPORT int PRESParticipantConfigChannel_initializeSecureWriter(
    struct PRESParticipantChannelWriter *writer, void *derived,
    struct PRESParticipantChannel *channel, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
