/* pres/pres_interParticipant.h: the liveliness channel as the participant
 * tells it of its own liveliness. Both calls run under the participant's
 * exclusive area. */
#ifndef pres_interParticipant_h
#define pres_interParticipant_h
#include "osapi/osapi_export.h"
#include "osapi/osapi_time.h"
#include <stdint.h>
PAVO_BEGIN_C_DECLS

struct REDAWorker;

/* The participant's liveliness was refreshed after an assertion. */
PAVO_EXPORT void PRESInterParticipant_changeManualLivelinessAsserted(void *channel,
                                                                     struct REDAWorker *worker);
/* The automatic liveliness period of one kind (secure 0 or not) changed. */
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
struct PRESParticipantParameter;
/* The channels take a remote participant's announcement (previous: the
 * one before, or NULL); 1 or 0. */
PAVO_EXPORT int
PRESInterParticipant_assertRemoteParticipant(void *channel, int *failReason, const uint32_t *prefix,
                                             const struct PRESParticipantParameter *parameter,
                                             struct REDAWorker *worker);
PAVO_EXPORT int PRESLocatorPingChannel_assertRemoteParticipant(
    void *channel, const uint32_t *prefix, const struct PRESParticipantParameter *parameter,
    const struct PRESParticipantParameter *previous, struct REDAWorker *worker);

PAVO_END_C_DECLS
#endif
