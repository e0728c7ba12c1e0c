/* pres/pres_interParticipant.h: the liveliness channel, the participant's
 * built-in writer and reader of liveliness messages
 * (pres/pres_interParticipantData.h). It writes an automatic message at the
 * fastest automatic-liveliness period of the participant's writers and a
 * manual one whenever the participant's liveliness is asserted; it reads
 * the messages of remote participants and refreshes their liveliness. A
 * secure twin of each endpoint exists when the participant authenticates.
 *
 * The layer above creates, enables, shuts down and deletes the channel; the
 * participant tells it of its own liveliness under the participant's
 * exclusive area; the automatic messages go out from the facade's event
 * thread under the channel's exclusive area. */
#ifndef pres_interParticipant_h
#define pres_interParticipant_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include "pres/pres_psServiceProperty.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAExclusiveArea;
struct REDAWorker;
struct PRESParticipant;
struct PRESParticipantParameter;
struct PRESInterParticipant;
struct PRESInterParticipantReader;
struct PRESInterParticipantWriter;
struct MOXEventListener;
struct PRESSequenceOctet;

#define PRES_INTER_PARTICIPANT_TOPIC_NAME "PRESInterParticipantTopic"
#define PRES_INTER_PARTICIPANT_SECURE_TOPIC_NAME "PRESInterParticipantTopicSecure"
#define PRES_INTER_PARTICIPANT_WRITER_OID 0x000200C2u
#define PRES_INTER_PARTICIPANT_READER_OID 0x000200C7u
#define PRES_INTER_PARTICIPANT_SECURE_WRITER_OID 0xFF0200C2u
#define PRES_INTER_PARTICIPANT_SECURE_READER_OID 0xFF0200C7u
/* Built-in endpoint set bits, and the built-in endpoint QoS bit of a
 * best-effort participant message reader. */
#define PRES_INTER_PARTICIPANT_WRITER_MASK 0x00000400u
#define PRES_INTER_PARTICIPANT_READER_MASK 0x00000800u
#define PRES_INTER_PARTICIPANT_SECURE_WRITER_MASK 0x00100000u
#define PRES_INTER_PARTICIPANT_SECURE_READER_MASK 0x00200000u
#define PRES_INTER_PARTICIPANT_BEST_EFFORT_READER_QOS 0x00000001u

#define PRES_INTER_PARTICIPANT_TRANSPORT_SELECTION_MAX 8
struct PRESInterParticipantTransportSelection {
    int32_t count;
    unsigned char entries[PRES_INTER_PARTICIPANT_TRANSPORT_SELECTION_MAX][16];
    int32_t word;
};

/* Copied by the channel, which keeps its copy as its working property. */
struct PRESInterParticipantProperty {
    struct PRESPsSrReaderProperty readerProperty;
    struct PRESPsSrWriterProperty writerProperty;
    struct PRESInterParticipantTransportSelection transportSelection;
    int32_t dataMaxLength; /* octets a liveliness reader accepts */
    int32_t endpointSetting;
    int32_t reliable;                 /* else best effort */
    int32_t skipAutomaticAfterManual; /* no automatic message within a period of a manual one */
};

/* ---- the channel ---- */

/* NULL (logged) on a failure, with nothing left behind. */
PAVO_EXPORT struct PRESInterParticipant *PRESInterParticipant_new(
    struct PRESParticipant *participant, void *facade, struct REDAExclusiveArea *readerGroupArea,
    struct REDAExclusiveArea *exclusiveArea, const struct PRESInterParticipantProperty *property,
    struct REDAWorker *worker);
/* Enables topics and endpoints, announces the endpoints in the
 * participant's built-in endpoint set and registers the channel in the
 * participant; no automatic message goes out before the first rate change. */
PAVO_EXPORT int PRESInterParticipant_enable(struct PRESInterParticipant *channel,
                                            struct REDAWorker *worker);
/* Unregisters the channel, ends its pending events and destroys its
 * endpoints, topics and remote endpoints. */
PAVO_EXPORT int PRESInterParticipant_shutdown(struct PRESInterParticipant *channel,
                                              struct REDAWorker *worker);
/* NULL is ignored. The events the channel posted keep pointing at it after
 * its shutdown: delete it only once the facade's event thread has stopped
 * (the participant's shutdown). */
PAVO_EXPORT void PRESInterParticipant_delete(struct PRESInterParticipant *channel);

/* One message {own prefix, kind} with a copy of data (may be NULL: empty)
 * through the non-secure and, when present, the secure writer; 1 only when
 * every attempted write succeeded. */
PAVO_EXPORT int PRESInterParticipant_write(struct PRESInterParticipant *channel, int nonSecure,
                                           int secure, uint32_t kind,
                                           const struct PRESSequenceOctet *data,
                                           struct REDAWorker *worker);
/* Ends that kind's automatic messages and destroys that writer only. */
PAVO_EXPORT int PRESInterParticipant_shutdownWriter(struct PRESInterParticipant *channel,
                                                    int secure, struct REDAWorker *worker);
/* The remote participant's built-in liveliness endpoints in the pub/sub
 * service; 0 with *failReason (may be NULL) at the first failure. */
PAVO_EXPORT int PRESInterParticipant_assertRemoteParticipant(
    struct PRESInterParticipant *channel, int *failReason, const uint32_t *prefix,
    const struct PRESParticipantParameter *remote, struct REDAWorker *worker);
/* The automatic assertion event (storage: the epoch posted and the secure
 * flag); 0 ends the event. */
PAVO_EXPORT int PRESInterParticipantEventGeneratorListener_onEvent(
    const struct MOXEventListener *listener, struct MOXNtpTime *newTime,
    struct MOXNtpTime *newSnooze, const struct MOXNtpTime *now, const struct MOXNtpTime *time,
    const struct MOXNtpTime *snooze, void *storage, struct REDAWorker *worker);
/* The channel's endpoint masks: 0x400/0x800 for the non-secure writer and
 * reader, plus 0x100000/0x200000 for the secure ones that exist. */
PAVO_EXPORT uint32_t
PRESInterParticipantWriter_getEndpointMask(const struct PRESInterParticipantWriter *writer);
PAVO_EXPORT uint32_t
PRESInterParticipantReader_getEndpointMask(const struct PRESInterParticipantReader *reader);

/* The participant's liveliness was refreshed after an assertion (under the
 * participant's exclusive area): a manual message. */
PAVO_EXPORT void PRESInterParticipant_changeManualLivelinessAsserted(void *channel,
                                                                     struct REDAWorker *worker);
/* The automatic liveliness period of one kind (secure 0 or not) changed
 * (under the participant's exclusive area); an infinite period stops that
 * kind's automatic messages. */
PAVO_EXPORT void PRESInterParticipant_changeAutomaticLivelinessRate(void *channel,
                                                                    const struct MOXNtpTime *period,
                                                                    int32_t secure,
                                                                    struct REDAWorker *worker);

struct PRESLocatorQosPolicy;
struct PRESMulticastLocatorQosPolicy;
/* The channels forget a remote participant that goes away; 1 or 0. */
PAVO_EXPORT int PRESInterParticipant_removeRemoteParticipant(void *channel, const uint32_t *prefix,
                                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorPingChannel_removeRemoteParticipant(
    void *channel, const uint32_t *prefix,
    const struct PRESMulticastLocatorQosPolicy *metatrafficMulticast,
    const struct PRESLocatorQosPolicy *metatrafficUnicast,
    const struct PRESMulticastLocatorQosPolicy *defaultMulticast,
    const struct PRESLocatorQosPolicy *defaultUnicast, struct REDAWorker *worker);
PAVO_END_C_DECLS
#endif
