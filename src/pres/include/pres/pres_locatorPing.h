/* pres/pres_locatorPing.h: the locator ping message, which a participant
 * sends to each locator of a remote participant so that the receiver learns
 * which of its own locators that participant reaches, and its type plugin,
 * registered under the type name "PRESLocatorPingMessage".
 *
 * The key is the sender's GUID alone: every ping of one participant is one
 * instance. On the wire the GUID is big-endian whatever the encapsulation;
 * the locator's kind and port follow the encapsulation's byte order and its
 * address is raw. A serialized message is 44 bytes with its header. Nothing
 * here locks. */
#ifndef pres_locatorPing_h
#define pres_locatorPing_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_typePlugin.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct MOXCdrStream;
struct MOXEventListener;
struct REDABuffer;
struct REDAWorker;

#define PRES_LOCATOR_PING_TYPE_NAME "PRESLocatorPingMessage"
#define PRES_LOCATOR_PING_MESSAGE_SIZE 44

struct PRESLocatorPingMessage {
    struct MIGRtpsGuid guid;        /* the sending participant's */
    struct MOXNetioLocator locator; /* the locator the message was sent to */
};
/* The key holder has the message's layout; only guid is read. */
typedef struct PRESLocatorPingMessage PRESLocatorPingMessageKeyHolder;

/* Zero GUID, locator kind -1, every other locator field zero. */
PAVO_EXPORT void PRESLocatorPingMessage_initialize(struct PRESLocatorPingMessage *message);
PAVO_EXPORT void PRESLocatorPingMessage_finalize(struct PRESLocatorPingMessage *message);
/* The whole record. */
PAVO_EXPORT void PRESLocatorPingMessage_copy(struct PRESLocatorPingMessage *destination,
                                             const struct PRESLocatorPingMessage *source);

/* ---- the plugin record ---- */

/* NULL when memory is exhausted. */
PAVO_EXPORT struct PRESTypePlugin *PRESLocatorPingMessagePlugin_new(void);
PAVO_EXPORT void PRESLocatorPingMessagePlugin_delete(struct PRESTypePlugin *plugin);

/* ---- the support's constructors ---- */

PAVO_EXPORT void *PRESLocatorPingMessagePluginSupport_create_data(void);
PAVO_EXPORT void PRESLocatorPingMessagePluginSupport_destroy_data(void *message);
PAVO_EXPORT void *PRESLocatorPingMessagePluginSupport_create_key(void);
PAVO_EXPORT void PRESLocatorPingMessagePluginSupport_destroy_key(void *key);
PAVO_EXPORT int
PRESLocatorPingMessagePluginSupport_copy_data(struct PRESLocatorPingMessage *destination,
                                              const struct PRESLocatorPingMessage *source);
/* "%s:\n" (or "\n" without a title), the GUID and the locator one level
 * deeper; "NULL\n" for a missing message. */
PAVO_EXPORT void
PRESLocatorPingMessagePluginSupport_print_data(const struct PRESLocatorPingMessage *message,
                                               const char *title, int indent);

/* ---- the plugin's operations (the record's slots) ---- */

PAVO_EXPORT void *PRESLocatorPingMessagePlugin_on_participant_attached(
    void *registrationData, const void *participantInfo, int topLevelRegistration,
    void *containerContext, struct MOXCdrTypeCode *typeCode);
PAVO_EXPORT void PRESLocatorPingMessagePlugin_on_participant_detached(void *participantData);
/* The default endpoint data, or NULL with nothing left behind. */
PAVO_EXPORT void *PRESLocatorPingMessagePlugin_on_endpoint_attached(
    void *participantData, const struct PRESTypePluginEndpointInfo *endpointInfo,
    int topLevelRegistration, void *containerContext);
PAVO_EXPORT void PRESLocatorPingMessagePlugin_on_endpoint_detached(void *endpointData);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_copy_sample(void *endpointData, void *destination,
                                                         const void *source);
PAVO_EXPORT void PRESLocatorPingMessagePlugin_return_sample(void *endpointData, void *sample,
                                                            void *handle);
/* Identifiers 0, 2, 6, 8, 10 big-endian, 1, 3, 7, 9, 11 little-endian; any
 * other fails when the header is asked for. */
PAVO_EXPORT int PRESLocatorPingMessagePlugin_serialize(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeSample, void *endpointPluginQos);
/* Identifiers 0 to 3 and 6 to 11. Members past an end with at most 3 bytes
 * left keep their initial values; more bytes left fail. */
PAVO_EXPORT int
PRESLocatorPingMessagePlugin_deserialize(void *endpointData, void **sample, int *dropSample,
                                         struct MOXCdrStream *stream, int deserializeEncapsulation,
                                         int deserializeSample, void *endpointPluginQos);
/* The three sizes are equal; 1 for an unsupported identifier. */
PAVO_EXPORT uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_max_size(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_min_size(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
/* 0 for a missing sample. */
PAVO_EXPORT uint32_t PRESLocatorPingMessagePlugin_get_serialized_sample_size(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment, const void *sample);
/* 2: a user key. */
PAVO_EXPORT int PRESLocatorPingMessagePlugin_get_key_kind(void *endpointData);
PAVO_EXPORT uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size(
    void *endpointData, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT uint32_t PRESLocatorPingMessagePlugin_get_serialized_key_max_size_ex(
    void *endpointData, int *overflow, int includeEncapsulation, uint16_t encapsulationId,
    uint32_t currentAlignment);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_instance_to_key(void *endpointData, void *key,
                                                             const void *sample);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_key_to_instance(void *endpointData, void *sample,
                                                             const void *key);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_serialize_key(
    void *endpointData, const void *sample, struct MOXCdrStream *stream, int serializeEncapsulation,
    uint16_t encapsulationId, int serializeKey, void *endpointPluginQos);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_deserialize_key(
    void *endpointData, void **sample, int *dropSample, struct MOXCdrStream *stream,
    int deserializeEncapsulation, int deserializeKey, void *endpointPluginQos);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_deserialize_key_sample(
    void *endpointData, void *sample, struct MOXCdrStream *stream, int deserializeEncapsulation,
    int deserializeKey, void *endpointPluginQos);
/* The 16 GUID bytes, big-endian, length 16. */
PAVO_EXPORT int PRESLocatorPingMessagePlugin_instance_to_keyhash(void *endpointData,
                                                                 struct MIGRtpsKeyHash *keyHash,
                                                                 const void *sample,
                                                                 uint16_t encapsulationId);
/* A NULL stream succeeds without a hash. */
PAVO_EXPORT int PRESLocatorPingMessagePlugin_serialized_sample_to_keyhash(
    void *endpointData, struct MOXCdrStream *stream, struct MIGRtpsKeyHash *keyHash,
    int deserializeEncapsulation, void *endpointPluginQos);

/* ---- outside the record ---- */

/* buffer NULL: *length receives the size with a little-endian CDR header,
 * 1 when it is not zero. Else serializes into the length bytes of buffer and
 * stores the bytes written. A NULL length fails. */
PAVO_EXPORT int
PRESLocatorPingMessagePlugin_serialize_to_cdr_buffer(char *buffer, uint32_t *length,
                                                     const struct PRESLocatorPingMessage *message);
PAVO_EXPORT int
PRESLocatorPingMessagePlugin_deserialize_from_cdr_buffer(struct PRESLocatorPingMessage *message,
                                                         const char *buffer, uint32_t length);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_skip(void *endpointData, struct MOXCdrStream *stream,
                                                  int skipEncapsulation, int skipSample,
                                                  void *endpointPluginQos);
PAVO_EXPORT int PRESLocatorPingMessagePlugin_serialized_sample_to_key(void *endpointData, void *key,
                                                                      struct MOXCdrStream *stream,
                                                                      int deserializeEncapsulation,
                                                                      int deserializeKey,
                                                                      void *endpointPluginQos);

/* ---- the locator ping channel ----
 * Pings every locator of every remote participant that announced a ping
 * reader, keeps one reachability record per {remote participant, local
 * locator} in the participant's locator-participant table, and reports to
 * each remote participant whose records changed the local locators it
 * still reaches. Destinations and the ping event run under the channel's
 * exclusive area (the destination list's is entered from it); the check and
 * its reports walk the participant's tables outside it. */

struct REDAExclusiveArea;
struct PRESParticipant;
struct PRESParticipantParameter;
struct PRESLocatorQosPolicy;
struct PRESMulticastLocatorQosPolicy;
struct PRESLocatorPingChannel;

#define PRES_LOCATOR_PING_TOPIC_NAME "PRESLocatorPingMessageTopic"
#define PRES_LOCATOR_PING_WRITER_OID 0x00020182u
#define PRES_LOCATOR_PING_READER_OID 0x00020187u
/* Vendor built-in endpoint set bits of the ping writer and reader. */
#define PRES_LOCATOR_PING_WRITER_MASK 0x4u
#define PRES_LOCATOR_PING_READER_MASK 0x8u

struct PRESLocatorPingChannelProperty {
    struct MOXNtpTime pingPeriod;               /* infinite: no pings */
    struct MOXNtpTime checkLocalLocatorsPeriod; /* infinite: no checks */
    int32_t endpointSetting;
    int32_t readerSettings[7];
};

/* NULL (logged) on a failure, with nothing left behind. */
PAVO_EXPORT struct PRESLocatorPingChannel *PRESLocatorPingChannel_new(
    struct PRESParticipant *participant, void *facade, struct REDAExclusiveArea *readerGroupArea,
    struct REDAExclusiveArea *exclusiveArea, const struct PRESLocatorPingChannelProperty *property,
    struct REDAWorker *worker);
/* Enables the endpoints, announces them, starts the ping and check events
 * of finite periods and registers the channel in the participant. */
PAVO_EXPORT int PRESLocatorPingChannel_enable(struct PRESLocatorPingChannel *channel,
                                              struct REDAWorker *worker);
/* Ends the pending events and destroys the endpoints; the channel stays
 * registered. */
PAVO_EXPORT int PRESLocatorPingChannel_shutdown(struct PRESLocatorPingChannel *channel,
                                                struct REDAWorker *worker);
/* Clears the participant's reference when it still names this channel;
 * NULL is ignored. The events the channel posted keep pointing at it after
 * its shutdown: delete it only once the facade's event thread has stopped
 * (the participant's shutdown). */
PAVO_EXPORT void PRESLocatorPingChannel_delete(struct PRESLocatorPingChannel *channel,
                                               struct REDAWorker *worker);
/* The remote participant's four locator lists as destinations (replaced list
 * by list when previous is given) and, the first time, one reachability
 * record per local locator. */
PAVO_EXPORT int PRESLocatorPingChannel_assertRemoteParticipant(
    struct PRESLocatorPingChannel *channel, const uint32_t *prefix,
    const struct PRESParticipantParameter *remote, const struct PRESParticipantParameter *previous,
    struct REDAWorker *worker);
/* Reference-counted destinations; 1 or 0. */
PAVO_EXPORT int PRESLocatorPingChannel_addDestinations(struct PRESLocatorPingChannel *channel,
                                                       const struct MOXNetioLocator *locators,
                                                       int32_t count, struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorPingChannel_removeDestinations(struct PRESLocatorPingChannel *channel,
                                                          const struct MOXNetioLocator *locators,
                                                          int32_t count, struct REDAWorker *worker);
/* The explicit locators of a remote writer (endpointData a
 * PRESPsRemoteWriterData) or reader (a PRESPsRemoteReaderData) as
 * destinations: its unicast ones unless it uses its participant's, a
 * reader's multicast ones always; with previous (the record as it was), the
 * lists are replaced. 1, or 0 for another kind of endpoint or a failure. */
PAVO_EXPORT int PRESLocatorPingChannel_assertRemoteEndpointDestinations(
    struct PRESLocatorPingChannel *channel, const struct MIGRtpsGuid *guid,
    const void *endpointData, const void *previous, struct REDAWorker *worker);
/* Removes what only the old list has and adds what only the new one has. */
PAVO_EXPORT int PRESLocatorPingChannel_updateDestinations(struct PRESLocatorPingChannel *channel,
                                                          const struct MOXNetioLocator *oldLocators,
                                                          int32_t oldCount,
                                                          const struct MOXNetioLocator *newLocators,
                                                          int32_t newCount,
                                                          struct REDAWorker *worker);
/* One ping to every destination, naming it; 1 when every write succeeded. */
PAVO_EXPORT int PRESLocatorPingChannel_pingRemoteLocators(struct PRESLocatorPingChannel *channel,
                                                          struct REDAWorker *worker);
/* Expires the records of lapsed leases and reports to every remote
 * participant whose records changed. */
PAVO_EXPORT int PRESLocatorPingChannel_checkLocalLocators(struct PRESLocatorPingChannel *channel,
                                                          struct REDAWorker *worker);
/* While suspended every ping succeeds without being sent. */
PAVO_EXPORT void PRESLocatorPingChannel_suspendPingI(struct PRESLocatorPingChannel *channel);
PAVO_EXPORT void PRESLocatorPingChannel_resumePingI(struct PRESLocatorPingChannel *channel);
/* The events (storage: the epoch posted); 0 ends the event. */
PAVO_EXPORT int PRESLocatorPingEventGeneratorListener_onPingRemoteLocatorsEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorPingEventGeneratorListener_onCheckLocalLocatorsEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorPingEventGeneratorListener_onUpdateWriteDestinationsEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
