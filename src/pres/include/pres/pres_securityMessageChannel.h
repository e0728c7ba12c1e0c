/* pres/pres_securityMessageChannel.h: the participant's security message
 * endpoints and the security channel over them. A participant channel whose
 * plain pair is the stateless message writer and reader (0x000201C3 /
 * 0x000201C4, best effort, on "DCPSParticipantStatelessMessage") and whose
 * secure pair is the volatile secure message writer and reader (0xFF0202C3
 * / 0xFF0202C4, reliable, on "DCPSParticipantVolatileMessageSecure"), both
 * volatile and of one unkeyed type the layer above registered. Creation
 * also makes the security channel; enable binds it to the two writers and
 * registers it in the participant. The readers' listener is the caller's:
 * it takes the received messages and hands them to
 * PRESParticipant_dispatchBuiltinChannelSample. */
#ifndef pres_securityMessageChannel_h
#define pres_securityMessageChannel_h
#include "osapi/osapi_export.h"
#include "pres/pres_participantChannel.h"
#include "pres/pres_psServiceProperty.h"
#include "pres/pres_securityChannel.h"
PAVO_BEGIN_C_DECLS

#define PRES_SECURITY_MESSAGE_STATELESS_TOPIC_NAME "DCPSParticipantStatelessMessage"
#define PRES_SECURITY_MESSAGE_VOLATILE_TOPIC_NAME "DCPSParticipantVolatileMessageSecure"

/* parent's initializers, pair choice and ids are the channel's own (only
 * endpointQos is read); the templates give the endpoints' other QoS. */
struct PRESSecurityMessageChannelProperty {
    struct PRESParticipantChannelProperty parent;
    struct PRESPsSrWriterProperty writerQos;
    struct PRESPsSrReaderProperty readerQos;
    struct PRESSecurityChannelProperty securityChannel;
};

struct PRESSecurityMessageChannel {
    struct PRESParticipantChannel parent; /* first: the channel's head */
    struct PRESSecurityMessageChannelProperty property;
    struct PRESSecurityChannel *securityChannel;
    int32_t enabled;
};

/* NULL when an endpoint, the security channel (the service must have a
 * valid built-in channel forwarder) or memory is missing; what was made is
 * undone. */
PAVO_EXPORT struct PRESSecurityMessageChannel *PRESSecurityMessageChannel_new(
    struct PRESParticipant *participant, struct REDAExclusiveArea *readerGroupEA,
    struct REDAExclusiveArea *writerGroupEA,
    const struct PRESSecurityMessageChannelProperty *property, const char *typeName,
    const struct PRESParticipantChannelReaderListener *readerListener, struct REDAWorker *worker);
/* Enables the endpoints, then the security channel; idempotent. */
PAVO_EXPORT int PRESSecurityMessageChannel_enable(struct PRESSecurityMessageChannel *channel,
                                                  struct REDAWorker *worker);
/* Deletes the security channel (every sample it tracks or the participant
 * holds goes back) and the endpoints, groups and topics; 0 when one of
 * those could not be destroyed. */
PAVO_EXPORT int
PRESSecurityMessageChannel_finalizeEntities(struct PRESSecurityMessageChannel *channel,
                                            struct REDAWorker *worker);
PAVO_EXPORT void PRESSecurityMessageChannel_delete(struct PRESSecurityMessageChannel *channel);

PAVO_END_C_DECLS
#endif
