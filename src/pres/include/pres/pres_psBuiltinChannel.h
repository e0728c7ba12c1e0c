/* pres/pres_psBuiltinChannel.h: what the outer library hands the pub/sub
 * service from the participant's built-in request channels, and how the
 * service sends each sample on: topic queries, locator reachability reports
 * and instance-state requests on "DDSServiceRequest", and the security
 * messages of "[ParticipantGenericMessage]".
 *
 * Samples arrive in their outer form; the built-in channel forwarder turns
 * each into the service's form below. Work that needs the service's tables or
 * the security plugins is posted as an event. A message is attributed to the
 * participant whose GUID prefix is the first twelve bytes of its sample
 * info's publication handle: one that names another participant as its
 * source is ignored (logged at the remote-status level, result 1). */
#ifndef pres_psBuiltinChannel_h
#define pres_psBuiltinChannel_h
#include "mig/mig_rtps.h"
#include "netio/netio_locator.h"
#include "osapi/osapi_export.h"
#include "reda/reda_sequenceNumber.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct PRESService;
struct PRESPsService;
struct PRESParticipant;
struct REDAWorker;
struct PAVO_WriterHistory_InstanceStateDataResponse;

#define PRES_SERVICE_REQUEST_TOPIC_NAME "DDSServiceRequest"
#define PRES_PARTICIPANT_GENERIC_MESSAGE_TOPIC_NAME "[ParticipantGenericMessage]"

/* The service kinds of "DDSServiceRequest". */
#define PRES_SERVICE_REQUEST_KIND_TOPIC_QUERY 1
#define PRES_SERVICE_REQUEST_KIND_LOCATOR_REACHABILITY 2
#define PRES_SERVICE_REQUEST_KIND_INSTANCE_STATE 3

/* The service's form of a participant generic message. A destination
 * participant whose prefix is all zero means every participant. */
struct PRESParticipantGenericMessage {
    struct MIGRtpsGuid sourceGuid; /* of the message identity: the sender */
    struct REDASequenceNumber sequenceNumber;
    struct MIGRtpsGuid relatedSourceGuid;
    struct REDASequenceNumber relatedSequenceNumber;
    struct MIGRtpsGuid destinationParticipantGuid;
    struct MIGRtpsGuid destinationEndpointGuid;
    struct MIGRtpsGuid sourceEndpointGuid;
    int32_t messageClass;
    /* The class's data, the forwarder's; for the identity-token sample
     * (class -1) the token, a PRESDataHolder the sample holds. */
    void *messageData;
};

/* The service's form of a locator reachability report: the reporting
 * participant (its GUID prefix in the first three words) and the locators
 * it reached, lent from the service's locator pool. */
struct PRESLocatorReachabilitySample {
    struct MIGRtpsGuid participantGuid;
    struct MOXNetioLocatorInlineList locators;
};

/* The storage of the "DISPATCH SAMPLE" event of an endpoint crypto tokens
 * message: its class (4 writer tokens, 5 reader tokens) and the security
 * channel's tracked copy, given back by the event's handler. */
struct PRESPsServiceCryptoTokensEventStorage {
    int32_t messageClass;
    void *trackedSample;
};

/* Slot 23 (from PRESParticipant_dispatchBuiltinChannelSample, inside the
 * participant's exclusive area): 1 when the sample was handled or ignored,
 * 0 on failure. failReason reaches the topic-query dispatch only. */
PAVO_EXPORT int PRESPsService_dispatchBuiltinChannelSample(struct PRESService *service,
                                                           int *failReason, const char *topicName,
                                                           int32_t serviceKind, void *unused,
                                                           void *sample, void *sampleInfo,
                                                           struct REDAWorker *worker);
/* A "[ParticipantGenericMessage]" sample of that message class. */
PAVO_EXPORT int PRESPsService_dispatchParticipantGenericMessageSample(
    struct PRESPsService *service, void *unused, const char *topicName, int32_t messageClass,
    void *unused2, void *sample, void *sampleInfo, struct REDAWorker *worker);
/* A locator reachability sample (service kind 2): transformed, applied and
 * its loan given back whatever happened; without a locator ping channel, or
 * for a sample that is not alive or carries no data, only the loan goes
 * back. */
PAVO_EXPORT int PRESPsService_dispatchLocatorReachabilitySample(struct PRESPsService *service,
                                                                const char *topicName, void *sample,
                                                                void *sampleInfo,
                                                                struct REDAWorker *worker);
/* Applies the reachable locators to the remote participant and then to its
 * remote readers and writers. */
PAVO_EXPORT int PRESPsService_dispatchLocatorReachability(
    struct PRESPsService *service, const struct PRESLocatorReachabilitySample *sample,
    struct MOXNetioLocatorInlineList *locators, struct REDAWorker *worker);
/* A response that a subscriber's instance-state response reader received
 * from remoteWriterGuid for the local reader: the request's dispose is
 * scheduled and, when the writer is matched with the reader, a copy of the
 * response is queued on the reader and applied by an event. 1, or 0. */
PAVO_EXPORT int PRESPsService_dispatchInstanceStateResponse(
    struct PRESParticipant *participant,
    const struct PAVO_WriterHistory_InstanceStateDataResponse *response,
    const struct MIGRtpsGuid *localReaderGuid, const struct MIGRtpsGuid *remoteWriterGuid,
    struct REDAWorker *worker);

/* Applies a received endpoint crypto tokens message (its tracked copy in
 * tokensSample, which the caller gives back afterwards) to the match of its
 * sender and destination, or keeps it as a pending match. */
PAVO_EXPORT void
PRESPsService_processEndpointCryptoTokens(struct PRESPsService *service,
                                          const struct PRESParticipantGenericMessage *message,
                                          void *tokensSample, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
