/* pres/pres_participantChannel.h: the participant channel, the base of the
 * built-in channels over which a participant publishes its own discovery
 * data, and the participant announcement channel as far as host-name
 * updates reach it.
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
 * The DNS tracker calls PRESParticipantAnnouncementChannel_onHostnameUpdated
 * when a peer's host name resolves to a new address; the channel moves its
 * destinations and pushes the changed destination list into its anonymous
 * announcement writer. */
#ifndef pres_participantChannel_h
#define pres_participantChannel_h
#include "mig/mig_rtps.h"
#include "netio/netio_destinationList.h"
#include "osapi/osapi_export.h"
#include "pres/pres_property.h"
#include "pres/pres_sampleInfo.h"
#include "reda/reda_weakReference.h"
#include "transport/transport_plugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;
struct PRESParticipant;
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

/* Pushes the channel's destination list (with its change list) into the
 * anonymous announcement writer; 1 or 0. */
typedef int (*PRESParticipantAnnouncementChannelUpdateFunction)(
    struct PRESParticipantAnnouncementChannel *channel, struct REDAWorker *worker);

struct PRESParticipantAnnouncementChannel {
    struct PRESParticipantChannel parent;    /* first: the channel's head */
    struct REDAExclusiveArea *exclusiveArea; /* the writer group's; above the list's own */
    struct MOXNetioDestinationList *destinationList;
    PRESParticipantAnnouncementChannelUpdateFunction updateAnonWriterProperty;
};

/* The DNS tracker's listener: ignored is not read, channelHolder points at
 * the channel pointer (the first word of the listener's parameter block).
 * Enters the channel's area, moves the locator's references to newAddress
 * and, when that changed the destinations, pushes them; 1, or 0 (logged). */
PAVO_EXPORT int PRESParticipantAnnouncementChannel_onHostnameUpdated(
    void *ignored, void *channelHolder, const struct MOXNetioLocator *locator,
    const PAVO_Transport_Address_t *newAddress, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
